#pragma once

#include <array>
#include <memory>
#include <string>

#include "core/parameter.h"
#include "nodes/filtershaders/abstractfiltershader.h"

class AbstractImage;
class AbstractSpectrum;
class AbstractTextureData;
class Rgba8TextureData;
class TableSpectrumBase;

// An RGB picture painted on a surface (type "texture"): the nearest pixel of
// the "image" child at the transformed texture coordinates, read as linear
// RGB, bent by a tone curve through the grey point (f(0) = 0, f(0.5) =
// grey point, f(1) = 1), blended towards its luminance by the saturation,
// scaled and offset per channel, and made spectral as the weighted sum of
// the display primaries. The picture's alpha channel, if any, is the
// surface's opacity, smooth or as a step at 0.5.
class TextureColorShader : public DeclaredNode<TextureColorShader, AbstractFilterShader>
{
public:
    static constexpr const char* typeNameStatic = "texture";

    explicit TextureColorShader(const std::string& name);

    // "scale", "offset", "greypt", "saturation", "stepalpha", "uvtran"; the
    // older "uvscale" is accepted but never written.
    static void declareParameters(Declaration& d);
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;

    // Binds the image, its texture and the primaries; false (silently)
    // without an image.
    bool prepareType(const PrepareData& data) const override;

    SSVec getPackedValues(const ShaderContext& ctx) const override;
    float decay(const ShaderContext& ctx) const override;
    float alpha(const ShaderContext& ctx) const override;
    float max() const override { return m_maximum; }
    float approxAverage() const override { return m_average; }
    bool hasAlpha() const override { return m_alphaChannel >= 0; }

    // The tone-curve coefficients from the grey point.
    void recalc();
    // The tone curve of one channel value.
    float curve(float c) const;

    const Parameter::Vec3f& scale() const { return m_scale; }
    const Parameter::Vec3f& offset() const { return m_offset; }
    float greyPoint() const { return m_greyPoint; }
    float saturation() const { return m_saturation; }
    bool stepAlpha() const { return m_stepAlpha; }
    // Row by row; the first two rows map (u, v, w).
    const Parameter::Mat3f& uvTransform() const { return m_uv; }

private:
    bool setTriple(Parameter::Vec3f* field, const GableTypes::Value& v);
    GableMath::Vec2<float> transformed(const ShaderContext& ctx) const;
    // The adjusted R, G, B at the vertex.
    GableMath::Vec3<float> colour(const ShaderContext& ctx) const;
    // The linear R, G, B of the nearest pixel at the transformed coordinates.
    GableMath::Vec3<float> texel(const ShaderContext& ctx) const;

    Parameter::Vec3f m_scale{1.f, 1.f, 1.f};
    Parameter::Vec3f m_offset{0.f, 0.f, 0.f};
    float m_greyPoint = 0.5f;
    float m_saturation = 1.f;
    float m_a = 0.f, m_b = 1.f;
    Parameter::Mat3f m_uv{1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f};
    bool m_stepAlpha = false;

    // Prepared; non-owning except the primaries, which the shader keeps
    // alive.
    mutable const AbstractImage* m_image = nullptr;
    mutable const AbstractTextureData* m_texture = nullptr;
    mutable int m_alphaChannel = 0;
    mutable std::array<std::shared_ptr<AbstractSpectrum const>, 3> m_primaries;
    // The same objects seen through their concrete kinds when they have
    // them (an 8-bit picture, tabulated primaries), else null: a hit then
    // reads them without virtual calls.
    mutable const Rgba8TextureData* m_rgba8 = nullptr;
    mutable std::array<const TableSpectrumBase*, 3> m_tables{};
    mutable GableMath::Vec3<float> m_luminance{0.f, 0.f, 0.f};
    mutable float m_maximum = 0.f;
    mutable float m_average = 0.f;
};
