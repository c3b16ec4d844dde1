#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "gabletypes/vec.h"
#include "nodes/outputs/abstractoutput.h"

class AbstractBsdf;

// Turns the result of a BSDF-capture instrument into a tabulated BSDF node:
// written as a scene document ("lybin", "lyxml") or shown as a preview of the
// two hemispheres of outgoing directions ("png").
class BsdfOutput : public DeclaredNode<BsdfOutput, AbstractOutput>
{
public:
    static constexpr const char* typeNameStatic = "bsdf";

    explicit BsdfOutput(const std::string& name);
    static void declareParameters(Declaration& d);

    // Unlike the other outputs, no name beyond its own is accepted.
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    bool writeResult(const ImageBuffer& result, std::ostream* stream, const std::string& format) const override;
    int quantity() const override { return Gable::QuantityBsdf; }
    bool getImage8bit(const ImageBuffer& result, unsigned char* memory) const override;

    // The BSDF measured by the result, named `name`; null (logged) when the
    // result does not come from a BSDF capture or does not convert.
    std::shared_ptr<AbstractBsdf const> getBsdf(const ImageBuffer& result, const std::string& name) const;
    // The 1024 x 512 preview of the result, or an empty buffer.
    OutputBuffer image8Bit(const ImageBuffer& result) const;
    // The BSDF for light from `light` over the outgoing directions, scaled
    // by 1 / range, as sRGB discs (blue, green, red, alpha 255; four zero
    // bytes outside the discs), the angle from the normal growing linearly
    // to 90 degrees at the rim. Empty for a BSDF of another class.
    // An equisolid table: 1024 x 512, reflection on the left, transmission
    // on the right.
    OutputBuffer image8BitEquisolid(const std::shared_ptr<AbstractBsdf const>& bsdf) const;
    // A Rusinkiewicz table: 512 x 512, the hemisphere on the table's own
    // side, its spectra weighted by D65 and the colour-matching functions
    // and divided by the white of range.
    OutputBuffer image8BitRusinkiewicz(const std::shared_ptr<AbstractBsdf const>& bsdf) const;

    // Preview size in bytes, which the caller's memory of getImage8bit must hold.
    static constexpr uint32_t previewWidth = 1024;
    static constexpr uint32_t previewHeight = 512;
    static constexpr uint32_t previewStride = 4096;

    GableMath::Vec3<float> m_light{0.f, -0.70710677f, 0.70710677f};
    float m_range = 1.f;
    std::string m_matname = "material";
};
