#pragma once

#include <string>

#include "nodes/filters/abstractfilter.h"

// Stamps a user's JPEG or PNG image onto a raw XYZ result, once at a pixel
// position or repeated over the whole result, at a scale and a strength
// (ImageBuffer::userWatermark). The image is read anew on every call.
class CustomWatermarkFilter : public DeclaredNode<CustomWatermarkFilter, AbstractFilter>
{
public:
    static constexpr const char* typeNameStatic = "watermark";
    explicit CustomWatermarkFilter(const std::string& name) : DeclaredNode(name) {}

    static void declareParameters(Declaration& d);
    bool filter(ImageBuffer* result, int quantity, bool fast) const override;

    // False (with a warning) when the file at `path` is no regular file, or
    // when the image it holds, scaled by `scale`, would be larger than a
    // result may be. A file that cannot be read or decoded passes: the
    // stamping reports it.
    static bool watermarkFits(const std::string& path, float scale);

    std::string filePath;
    float strength = 0.5f;
    float scale = 1.f;
    int X = 0;
    int Y = 0;
    bool repeat = true;
};
