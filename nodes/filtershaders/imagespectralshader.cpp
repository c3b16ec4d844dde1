#include "nodes/filtershaders/imagespectralshader.h"

#include <cstdlib>
#include <vector>

#include "nodes/images/abstractimage.h"
#include "nodes/scenenode/valuenumbers.h"
#include "textures/texturedata.h"

namespace {
// The packet of a wavelength code: its low 29 bits.
constexpr uint32_t packetMask = 0x1fffffffu;
// Nearest pixel, repeating in u and in v.
constexpr int repeatUV = AbstractTextureData::RepeatU | AbstractTextureData::RepeatV;

} // namespace

ImageSpectralShader::ImageSpectralShader(const std::string& name) : DeclaredNode(name)
{
    addChild(AbstractSceneNode::createObject("image", "file", "image"), false);
}

void ImageSpectralShader::declareParameters(Declaration& d)
{
    d.customValue(Parameter(Parameter::Vector_t{}, "uvscale", Parameter::Vec3f{1.f, 1.f, 1.f}, false),
                  [](const ImageSpectralShader& s, Parameter& p) { p.assignVec(s.uvScale); },
                  [](ImageSpectralShader& s, const GableTypes::Value& v) { return s.setParameter("uvscale", v); });
}

bool ImageSpectralShader::setParameter(const std::string& name, const GableTypes::Value& v)
{
    if (name != "uvscale")
        return DeclaredNode::setParameter(name, v);
    // A refused value keeps the scale the shader had rather than collapsing
    // every lookup onto one pixel.
    float s[3];
    if (!ValueNumbers::readUvScale(v, s, false))
        return false;
    uvScale = {s[0], s[1], s[2]};
    return true;
}

bool ImageSpectralShader::prepareType(const PrepareData&) const
{
    image = getEffectiveChild<AbstractImage>("image").get();
    texture = image ? image->textureData() : nullptr;
    // An image prepared without texture data would leave nothing to sample.
    return texture != nullptr;
}

SSVec ImageSpectralShader::getPackedValues(const ShaderContext& ctx) const
{
    if (!texture)
        return SSVec(0.f);
    const GableMath::Vec2<float> uv = ctx.uv();
    return texture->getPackedSpectrum(GableMath::Vec2<float>(uv.x * uvScale[0], uv.y * uvScale[1]),
                                      ctx.wavelengthCode() & packetMask, repeatUV);
}

float ImageSpectralShader::decay(const ShaderContext& ctx) const
{
    if (!texture)
        return 0.f;
    const GableMath::Vec2<float> uv = ctx.uv();
    return texture->getDecay(GableMath::Vec2<float>(uv.x * uvScale[0], uv.y * uvScale[1]), repeatUV);
}
