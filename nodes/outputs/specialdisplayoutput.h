#pragma once

#include <iosfwd>
#include <string>

#include "nodes/outputs/abstractoutput.h"

// Encodes a result for a high-dynamic-range display that takes an 8-bit RGB
// signal carrying a logarithmic luminance and, alternating from pixel to
// pixel, one of the two CIE 1976 chromaticity coordinates ("sim2hdr").
// Written as PNG.
class SpecialDisplayOutput : public DeclaredNode<SpecialDisplayOutput, AbstractOutput>
{
public:
    static constexpr const char* typeNameStatic = "special";

    explicit SpecialDisplayOutput(const std::string& name);
    static void declareParameters(Declaration& d);

    bool writeResult(const ImageBuffer& result, std::ostream* stream, const std::string& format) const override;
    int quantity() const override { return Gable::QuantityRaw; }

    // The encoded image, 4 bytes a pixel (see the file's layout in the .cpp);
    // empty for a result without channels or a placeholder.
    OutputBuffer imageBytes(const ImageBuffer& result) const;
    bool writeResultImagePNG(const ImageBuffer& result, std::ostream* stream) const;

    int m_mode = 0; // 0 "sim2hdr"
};
