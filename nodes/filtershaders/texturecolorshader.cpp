/*
 * Turns a picture's pixels into spectral values, a decay and an opacity for a surface. Parameter
 * setters fill the scale, offset, grey point, saturation and coordinate matrix, and prepareType
 * then binds the texture and the primaries that the look-ups read. At a hit, transformed gives the
 * coordinates, texel the pixel, and colour the adjusted RGB, which getPackedValues and decay both
 * use. The colour is kept in the bounce, so the second request there costs only a comparison.
 * Alpha takes its own path to the texture and skips the colour adjustments.
 */
#include "nodes/filtershaders/texturecolorshader.h"

#include <algorithm>
#include <cstring>

#include "core/preparedata.h"
#include "gabletypes/color.h"
#include "nodes/images/abstractimage.h"
#include "nodes/scenenode/valuenumbers.h"
#include "nodes/spectra/abstractspectrum.h"
#include "nodes/spectra/basespectra.h"
#include "textures/rgba8texturedata.h"
#include "textures/texturedata.h"

using GableTypes::Value;

namespace {
// The packet of a wavelength code: its low 29 bits.
constexpr uint32_t packetMask = 0x1fffffffu;
// Nearest pixel, repeating in u and in v.
constexpr int repeatUV = AbstractTextureData::RepeatU | AbstractTextureData::RepeatV;
} // namespace

TextureColorShader::TextureColorShader(const std::string& name) : DeclaredNode(name)
{
    addChild(AbstractSceneNode::createObject("image", "file", "image"), false);
    recalc();
}

void TextureColorShader::declareParameters(Declaration& d)
{
    using S = TextureColorShader;
    d.customValue(Parameter(Parameter::Rgb_t{}, "scale", Parameter::Vec3f{1.f, 1.f, 1.f}),
                  [](const S& s, Parameter& p) { p.assignVec(s.m_scale); },
                  [](S& s, const Value& v) { return s.setTriple(&s.m_scale, v); });
    d.customValue(Parameter(Parameter::Rgb_t{}, "offset", Parameter::Vec3f{0.f, 0.f, 0.f}),
                  [](const S& s, Parameter& p) { p.assignVec(s.m_offset); },
                  [](S& s, const Value& v) { return s.setTriple(&s.m_offset, v); });
    // The setter must end with recalc, because curve reads the coefficients as well as the grey
    // point. Values are held to 0.25 to 0.9, even when the result is false. A NaN fails the first
    // comparison and, as the second argument of std::max, loses to 0.25.
    d.customValue(Parameter(Parameter::Real_t{}, "greypt", 0.5, 0.25, 0.9, 2, std::string(), 0.0, 0.01),
                  [](const S& s, Parameter& p) { p.assignReal(s.m_greyPoint); },
                  [](S& s, const Value& v) {
                      bool ok = false;
                      const float g = v.toNumber<float>(&ok, 0.f);
                      s.m_greyPoint = g > 0.9f ? 0.9f : std::max(0.25f, g);
                      s.recalc();
                      return ok;
                  });
    d.customValue(Parameter(Parameter::Real_t{}, "saturation", 1.0, 0.0, 1.0, 2, std::string(), 0.0, 0.01),
                  [](const S& s, Parameter& p) { p.assignReal(s.m_saturation); },
                  [](S& s, const Value& v) {
                      bool ok = false;
                      s.m_saturation = std::clamp(v.toNumber<float>(&ok, 0.f), 0.f, 1.f);
                      return ok;
                  });
    d.customValue(Parameter(Parameter::Bool_t{}, "stepalpha", false),
                  [](const S& s, Parameter& p) { p.assignBool(s.m_stepAlpha); },
                  [](S& s, const Value& v) {
                      bool ok = false;
                      s.m_stepAlpha = v.toBool(&ok);
                      return ok;
                  });
    d.customValue(Parameter(Parameter::Mat3_t{}, "uvtran",
                            Parameter::Mat3f{1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f}),
                  [](const S& s, Parameter& p) { p.assignMat3(s.m_uv); },
                  [](S& s, const Value& v) {
                      // Replaced in every case: numbers that are not given
                      // are 0.
                      Parameter::Mat3f m{};
                      const bool ok = ValueNumbers::read(v, m.data(), 9, false);
                      s.m_uv = m;
                      return ok;
                  });
}

// The older "uvscale" becomes a diagonal matrix: scales 2 and 3 map (u, v) to (2u, 3v). It
// replaces the whole matrix, so of "uvscale" and "uvtran" the one set last holds. Reading into a
// local array first leaves the matrix as it was when the value is refused.
bool TextureColorShader::setParameter(const std::string& name, const Value& value)
{
    if (name != "uvscale")
        return DeclaredNode::setParameter(name, value);
    float s[3];
    if (!ValueNumbers::readUvScale(value, s, false))
        return false;
    m_uv = {s[0], 0.f, 0.f, 0.f, s[1], 0.f, 0.f, 0.f, s[2]};
    return true;
}

// Accepts three numbers, or one number that is spread over the three channels: 0.5 gives (0.5,
// 0.5, 0.5). The field is overwritten in the second case even when the number cannot be read and
// the result is false.
bool TextureColorShader::setTriple(Parameter::Vec3f* field, const Value& v)
{
    bool ok = false;
    const std::array<float, 3> three = v.toVec<float, 3>(&ok);
    if (ok) {
        *field = three;
        return true;
    }
    const float s = v.toNumber<float>(&ok, 0.f);
    *field = {s, s, s};
    return ok;
}

// Solves f(0.5) = g with a + b = 1, which also keeps f(1) = 1. Above 0.5 the curve mixes sqrt(c)
// and c, and 4.8284273 is 1 / (sqrt(0.5) - 0.5): g = 0.9 gives a = 1.931 and b = -0.931, so f(0.5)
// = 1.366 - 0.466 = 0.9. Below 0.5 it mixes c squared and c: g = 0.25 gives a = 1 and b = 0, so
// f(0.5) = 0.25.
void TextureColorShader::recalc()
{
    const float g = m_greyPoint;
    if (g > 0.5f) {
        m_a = (g - 0.5f) * 4.8284273f;
        m_b = 1.f - m_a;
    } else if (g < 0.5f) {
        m_a = 2.f - 4.f * g;
        m_b = 1.f - m_a;
    } else {
        m_a = 0.f;
        m_b = 1.f;
    }
}

// The branches must split at the same grey point as recalc, since m_a weighs a square root in one
// and a square in the other.
float TextureColorShader::curve(float c) const
{
    if (m_greyPoint > 0.5f)
        return m_a * std::sqrt(c) + m_b * c;
    if (m_greyPoint < 0.5f)
        return (m_a * c + m_b) * c;
    return c;
}

bool TextureColorShader::prepareType(const PrepareData& data) const
{
    // Counts up from PrimaryR, so the red, green and blue identifiers must stay consecutive and in
    // that order.
    for (int i = 0; i < 3; ++i)
        m_primaries[static_cast<size_t>(i)] = data.commonSpectrum(BaseSpectra::PrimaryR + i);
    m_luminance = GableTypes::vectorRGBtoY(GableTypes::ColorSpaceSRGB);
    m_image = getEffectiveChild<AbstractImage>("image").get();
    m_rgba8 = nullptr;
    for (size_t i = 0; i < 3; ++i)
        m_tables[i] = dynamic_cast<const TableSpectrumBase*>(m_primaries[i].get());
    // All three tables or none: getPackedValues tests only the first pointer before it reads all
    // of them.
    if (!m_tables[0] || !m_tables[1] || !m_tables[2])
        m_tables = {};
    // The result for a channel value of 1, which the tone curve leaves at 1.
    m_maximum = std::max({m_scale[0] + m_offset[0], m_scale[1] + m_offset[1], m_scale[2] + m_offset[2]});
    const float g = m_greyPoint;
    // Estimates the mean from a mid-grey pixel: 0.5 leaves the curve as g, and saturation does not
    // change a grey. The weights add up to 1, so scale 1 and offset 0 give g itself.
    m_average = 0.2126f * (m_scale[0] * g + m_offset[0]) + 0.7152f * (m_scale[1] * g + m_offset[1]) +
                0.0722f * (m_scale[2] * g + m_offset[2]);
    if (!m_image)
        return false;
    m_texture = m_image->textureData();
    // A prepared image always has its data; one without would leave nothing
    // to sample.
    if (!m_texture)
        return false;
    m_rgba8 = dynamic_cast<const Rgba8TextureData*>(m_texture);
    // A picture that is opaque everywhere is read as one without alpha: no
    // look-up per hit, and no passthrough for the material to weigh.
    m_alphaChannel = m_texture->isOpaque() ? -1 : m_texture->channelIndex("A");
    // Checked once here so that a hit can use the primaries without testing them.
    for (const auto& p : m_primaries)
        if (!p)
            return false;
    return true;
}

// The third column multiplies w and so acts as a shift where w is 1: a first row of (2, 0, 0.5)
// takes u = 0.25 to 0.5 + 0.5 = 1. The third row is not used.
GableMath::Vec2<float> TextureColorShader::transformed(const ShaderContext& ctx) const
{
    const GableMath::Vec3<float> t = ctx.uvw();
    return GableMath::Vec2<float>(m_uv[0] * t.x + m_uv[1] * t.y + m_uv[2] * t.z,
                                  m_uv[3] * t.x + m_uv[4] * t.y + m_uv[5] * t.z);
}

// Expects a bound texture; getPackedValues and decay test for it before they ask for a colour.
GableMath::Vec3<float> TextureColorShader::texel(const ShaderContext& ctx) const
{
    const GableMath::Vec2<float> uv = transformed(ctx);
    if (m_rgba8) {
        const auto [x, y] = m_rgba8->getNearestCoords(uv, repeatUV);
        return m_rgba8->getRgbPix(x, y);
    }
    return m_texture->getRgbNearest(uv, repeatUV);
}

GableMath::Vec3<float> TextureColorShader::colour(const ShaderContext& ctx) const
{
    // A vertex asks for its colour more than once (the decay, the value of
    // each scattering): the colour depends on the shading coordinates
    // alone, so the vertex keeps it with the coordinates it came from.
    const Bounce& b = ctx.bounce();
    const float* at = b.shadingCoords + Bounce::TexU2;
    static_assert(Bounce::TexV2 == Bounce::TexU2 + 1 && Bounce::TexW == Bounce::TexU2 + 2,
                  "uvw reads three consecutive shading coordinates");
    // The owner is part of the key because another texture shader may have left its colour in the
    // same bounce. The coordinates are compared bit by bit, so 0 and -0 differ, which only costs a
    // new look-up.
    if (b.keptColourOwner == this && std::memcmp(b.keptColourAt, at, sizeof b.keptColourAt) == 0)
        return GableMath::Vec3<float>(b.keptColour[0], b.keptColour[1], b.keptColour[2]);
    GableMath::Vec3<float> c = texel(ctx);
    if (m_greyPoint != 0.5f)
        c = GableMath::Vec3<float>(curve(c.x), curve(c.y), curve(c.z));
    // The luminance is taken after the tone curve and before scale and offset. With saturation
    // 0.5, y = 0.2 and a red of 1, red becomes 0.1 + 0.5 = 0.6 before it is scaled.
    const float y = m_luminance.x * c.x + m_luminance.y * c.y + m_luminance.z * c.z;
    const float keep = m_saturation, grey = (1.f - m_saturation) * y;
    const GableMath::Vec3<float> result((grey + keep * c.x) * m_scale[0] + m_offset[0],
                                        (grey + keep * c.y) * m_scale[1] + m_offset[1],
                                        (grey + keep * c.z) * m_scale[2] + m_offset[2]);
    b.keptColourOwner = this;
    std::memcpy(b.keptColourAt, at, sizeof b.keptColourAt);
    b.keptColour[0] = result.x;
    b.keptColour[1] = result.y;
    b.keptColour[2] = result.z;
    return result;
}

SSVec TextureColorShader::getPackedValues(const ShaderContext& ctx) const
{
    if (!m_texture)
        return SSVec(0.f);
    const GableMath::Vec3<float> c = colour(ctx);
    const uint32_t p = ctx.wavelengthCode() & packetMask;
    if (m_tables[0])
        return m_tables[0]->packedValues(p) * c.x + m_tables[1]->packedValues(p) * c.y +
               m_tables[2]->packedValues(p) * c.z;
    return m_primaries[0]->packedValues(p) * c.x + m_primaries[1]->packedValues(p) * c.y +
           m_primaries[2]->packedValues(p) * c.z;
}

// The largest channel of the adjusted colour. Scale and offset can push it out of range, hence the
// clamp: a channel of 1.5 counts as 1.
float TextureColorShader::decay(const ShaderContext& ctx) const
{
    if (!m_texture)
        return 0.f;
    const GableMath::Vec3<float> c = colour(ctx);
    return std::clamp(std::max({c.x, c.y, c.z}), 0.f, 1.f);
}

// A negative channel index marks a picture that is opaque or has no alpha, and gives 1 without a
// look-up. The coordinates and the repeat mode match those of texel, so opacity and colour stay
// aligned. With the step, exactly 0.5 counts as transparent.
float TextureColorShader::alpha(const ShaderContext& ctx) const
{
    if (m_alphaChannel < 0 || !m_texture)
        return 1.f;
    const float a = m_texture->getChannel(transformed(ctx), m_alphaChannel, repeatUV);
    if (m_stepAlpha)
        return a > 0.5f ? 1.f : 0.f;
    return a;
}
