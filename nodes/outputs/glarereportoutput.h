#pragma once

#include <iosfwd>
#include <string>

#include "nodes/outputs/abstractoutput.h"

// Reports the unified glare rating (the CIE formula with the Guth position
// index) of a result taken with an ideal rectangular or a fisheye camera,
// with the average and the background luminance, as an HTML fragment or as
// comma- or tab-separated text. Glare sources are simply the pixels at least
// ten times brighter than the average; the glare-map analysis is not used.
class GlareReportOutput : public DeclaredNode<GlareReportOutput, AbstractOutput>
{
public:
    static constexpr const char* typeNameStatic = "glarereport";

    // What unifiedGlareRating finds; every value is NaN until it is known.
    struct Rating
    {
        float rating;
        float average;    // cd/m², solid-angle weighted over the rectangle
        float background; // cd/m², the same over the pixels that are no glare source
    };

    explicit GlareReportOutput(const std::string& name);

    // The rating of the pixels from (x0, y0) to (x1, y1), both corners
    // included; the corners are clamped to the picture and may come in any
    // order. NaN values for a result without a "Y" channel or without a
    // camera of a supported type; (0, NaN, 0) for a result without pixels.
    static Rating unifiedGlareRating(const ImageBuffer& result, int x0, int y0, int x1, int y1);

    // The report of the whole picture in "csv", "txt", "htm" or "html".
    bool writeResult(const ImageBuffer& result, std::ostream* stream, const std::string& format) const override;
    // Luminances: the filters see scene radiance.
    int quantity() const override { return Gable::QuantitySceneRadiance; }
};
