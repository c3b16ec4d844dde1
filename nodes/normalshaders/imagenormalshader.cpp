#include "nodes/normalshaders/imagenormalshader.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "gabletypes/gablelog.h"
#include "nodes/images/abstractimage.h"
#include "nodes/scenenode/valuenumbers.h"
#include "textures/texturedata.h"

bool ImageNormalSource::prepare(const AbstractSceneNode& holder, const char* className)
{
    auto image = holder.getEffectiveChild<AbstractImage>("image");
    m_image = image.get();
    m_store = nullptr;
    if (!m_image)
        return false;
    m_store = m_image->textureData();
    if (!m_store) {
        // Every evaluation reads the pixels, so an image without any cannot
        // be used.
        GABLE_LOG_ERROR("{}::prepareType : the image \"{}\" of \"{}\" holds no texture data", className,
                        m_image->name(), holder.name());
        return false;
    }
    return true;
}

void UvTransformedMap::computeTangentMatrix(bool scaleByMultiplier, const char* className)
{
    const Parameter::Mat3f& a = m_uvTransform;
    const float det = a[0] * a[4] - a[1] * a[3];
    const float ad = std::fabs(det);
    if (!(ad > 0.f) || !std::isfinite(ad)) {
        GABLE_LOG_WARN("{}::prepareType : the texture transform has a singular 2x2 part, it is ignored for the "
                       "tangent matrix",
                       className);
        const float m = scaleByMultiplier ? m_multiplier : 1.f;
        m_k[0] = m;
        m_k[1] = 0.f;
        m_k[2] = 0.f;
        m_k[3] = m;
        m_kz = 1.f;
        return;
    }
    // k = 1 / (s |det|) with s = sqrt|det| (divided by the multiplier for a
    // normal map), formed without the division by the multiplier so that a
    // multiplier of 0 flattens the normal instead of making it NaN.
    const float k = (scaleByMultiplier ? m_multiplier : 1.f) / (std::sqrt(ad) * ad);
    m_k[0] = k * a[0];
    m_k[1] = k * a[3];
    m_k[2] = k * a[1];
    m_k[3] = k * a[4];
    m_kz = 1.f / ad;
}

bool UvTransformedMap::setMultiplier(const GableTypes::Value& v)
{
    bool ok = false;
    m_multiplier = v.toNumber<float>(&ok, 0.f);
    return ok;
}

bool UvTransformedMap::setUvTransform(const GableTypes::Value& v)
{
    Parameter::Mat3f m{};
    const bool ok = ValueNumbers::read(v, m.data(), 9, false);
    m_uvTransform = m;
    return ok;
}

bool UvTransformedMap::setUvScale(const GableTypes::Value& v)
{
    float s[3];
    if (!ValueNumbers::readUvScale(v, s, true))
        return false;
    m_uvTransform = Parameter::Mat3f{s[0], 0.f, 0.f, 0.f, s[1], 0.f, 0.f, 0.f, s[2]};
    return true;
}
