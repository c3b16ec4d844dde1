#include "nodes/filtershaders/angletableshader.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "nodes/images/abstractimage.h"
#include "textures/texturedata.h"

namespace {
// The packet of a wavelength code: its low 29 bits.
constexpr uint32_t packetMask = 0x1fffffffu;
constexpr int repeatUV = AbstractTextureData::RepeatU | AbstractTextureData::RepeatV;
constexpr double halfPi = std::numbers::pi / 2.0;
} // namespace

AngleTableShader::AngleTableShader(const std::string& name) : DeclaredNode(name)
{
    addChild(AbstractSceneNode::createObject("image", "file", "image"), false);
}

bool AngleTableShader::prepareType(const PrepareData&) const
{
    image = getEffectiveChild<AbstractImage>("image").get();
    texture = image ? image->textureData() : nullptr;
    maxDecay = 0.f;
    if (texture)
        for (uint32_t y = 0; y < texture->height; ++y)
            for (uint32_t x = 0; x < texture->width; ++x)
                maxDecay = std::max(maxDecay, texture->getDecay(x, y, repeatUV));
    return texture != nullptr;
}

GableMath::Vec2<float> AngleTableShader::tableCoords(const ShaderContext& ctx)
{
    const GableMath::Vec3<float>& e = ctx.kEt();
    const GableMath::Vec3<float>& l = ctx.kLt();
    const float hx = e.x + l.x, hy = e.y + l.y, hz = e.z + l.z;
    const float len = std::sqrt(hx * hx + hy * hy + hz * hz);
    float cosH = len > 0.f ? hz / len : hz;
    // The direction the path reached the vertex from.
    float cosI = ctx.isEyePath() ? e.z : l.z;
    cosH = std::clamp(cosH, 0.f, 1.f);
    cosI = std::clamp(cosI, 0.f, 1.f);
    // Single-precision arc cosines over a double quarter turn: at a cosine of
    // 0 y lands just below 0, which the repeating lookup wraps to the top row,
    // and tables are authored against exactly that.
    const float x = static_cast<float>(double(std::acos(cosH)) / halfPi);
    const float y = static_cast<float>(1.0 - double(std::acos(cosI)) / halfPi);
    return GableMath::Vec2<float>(x, y);
}

SSVec AngleTableShader::getPackedValues(const ShaderContext& ctx) const
{
    if (!texture)
        return SSVec(0.f);
    return texture->getPackedSpectrum(tableCoords(ctx), ctx.wavelengthCode() & packetMask, repeatUV);
}

float AngleTableShader::decay(const ShaderContext& ctx) const
{
    (void)ctx;
    // A decay is asked before the path's next direction is drawn, so one of
    // the two directions the table reads is not known yet (the vertex holds
    // a stale one): the chance to go on is the table's largest, which never
    // ends a path the table would carry on. Read at the stale direction it
    // ended every path there (a table white only about the normal rendered
    // black).
    return texture ? maxDecay : 0.f;
}
