#pragma once

#include <string>

#include "core/parameter.h"
#include "nodes/filtershaders/abstractfiltershader.h"

class AbstractImage;
class AbstractTextureData;

// The spectral value that the "image" child's texture holds at the vertex's
// texture coordinates, scaled per axis, with no colour adjustment (type
// "image"). Whatever the store holds (spectral, RGB through the display
// primaries, grey) is passed on at the vertex's eight wavelengths: the
// nearest pixel, repeating in u and v.
class ImageSpectralShader : public DeclaredNode<ImageSpectralShader, AbstractFilterShader>
{
public:
    static constexpr const char* typeNameStatic = "image";

    explicit ImageSpectralShader(const std::string& name);
    ImageSpectralShader(const ImageSpectralShader& other) = default;

    static void declareParameters(Declaration& d);
    // "uvscale": three numbers (a text or a list of three), or one number s
    // for (s, s, 1). A value that is neither is refused and leaves the scale.
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;

    // Binds the effective "image" child and its texture; false (silently)
    // without either.
    bool prepareType(const PrepareData& data) const override;

    SSVec getPackedValues(const ShaderContext& ctx) const override;
    float decay(const ShaderContext& ctx) const override;
    float approxAverage() const override { return 1.f; }

    // (su, sv, sw): su and sv multiply u and v; sw is kept but unused.
    Parameter::Vec3f uvScale{1.f, 1.f, 1.f};

    // Non-owning; null until prepared.
    mutable const AbstractImage* image = nullptr;
    mutable const AbstractTextureData* texture = nullptr;
};
