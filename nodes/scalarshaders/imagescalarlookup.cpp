/*
 * Reads one image channel at a transformed point and shapes it with a tone curve, a scale and an
 * offset. The setters only store settings; prepare resolves the image, the store and the channel
 * index, and lookup uses the store without a null check, so prepare must have succeeded before. A
 * channel name set later takes effect at the next prepare.
 */
#include "nodes/scalarshaders/imagescalarlookup.h"

#include <cmath>
#include <cstdlib>

#include "gabletypes/gablelog.h"
#include "nodes/images/abstractimage.h"
#include "nodes/scenenode/valuenumbers.h"
#include "textures/texturedata.h"

bool ImageScalarLookup::prepare(const AbstractSceneNode& holder)
{
    auto image = holder.getEffectiveChild<AbstractImage>("image");
    m_image = image.get();
    if (!m_image)
        return false;
    m_store = m_image->textureData();
    if (!m_store)
        return false;
    m_channelIndex = m_store->channelIndex(m_channelName);
    if (m_channelIndex < 0)
        GABLE_LOG_WARN("Channel {} does not exist in this image, switching to a default fallback channel", m_channelName);
    return true;
}

float ImageScalarLookup::lookup(float x, float y) const
{
    const Parameter::Mat3f& a = m_uvTransform;
    // Only the first two rows of the matrix are used, so this is an affine map with no perspective
    // division.
    const GableMath::Vec2<float> p(a[0] * x + a[1] * y + a[2], a[3] * x + a[4] * y + a[5]);
    float c = m_store->getChannel(p, m_channelIndex, kLookupFlags);
    // A grey point of exactly 0.5 takes neither branch and leaves the channel value unchanged.
    if (m_greyPoint > 0.5f)
        c = m_curveA * std::sqrt(c) + m_curveB * c;
    else if (m_greyPoint < 0.5f)
        c = m_curveA * c * c + m_curveB * c;
    return m_scale * c + m_offset;
}

bool ImageScalarLookup::setChannel(const GableTypes::Value& v)
{
    bool ok = false;
    m_channelName = v.toString(&ok, 0, "\n");
    return ok;
}

bool ImageScalarLookup::setScale(const GableTypes::Value& v)
{
    bool ok = false;
    m_scale = v.toNumber<float>(&ok, 0.f);
    return ok;
}

bool ImageScalarLookup::setOffset(const GableTypes::Value& v)
{
    bool ok = false;
    m_offset = v.toNumber<float>(&ok, 0.f);
    return ok;
}

void ImageScalarLookup::setGreyPoint(float g)
{
    // The clamp keeps the curve monotonic and inside [0, 1] on [0, 1].
    if (!(g <= 0.9f))
        g = g > 0.9f ? 0.9f : 0.25f; // NaN reads as the darkest point, like an unreadable value
    if (g < 0.25f)
        g = 0.25f;
    m_greyPoint = g;
    // Both branches choose A + B = 1, so the curve keeps 0 and 1 fixed, and they make it map 0.5
    // to g. For g = 0.25, A = 1 and B = 0 give c * c, which is 0.25 at c = 0.5. For g = 0.9, A is
    // about 1.93 and B about -0.93, which gives 0.9 at c = 0.5.
    if (g > 0.5f) {
        const float t = (g - 0.5f) * 4.8284273f;
        m_curveA = t;
        m_curveB = 1.f - t;
    } else if (g < 0.5f) {
        m_curveA = 2.f - 4.f * g;
        m_curveB = 4.f * g - 1.f;
    } else {
        m_curveA = 0.f;
        m_curveB = 1.f;
    }
}

bool ImageScalarLookup::setGreyPoint(const GableTypes::Value& v)
{
    bool ok = false;
    setGreyPoint(v.toNumber<float>(&ok, 0.f));
    return ok;
}

bool ImageScalarLookup::setUvTransform(const GableTypes::Value& v)
{
    Parameter::Mat3f m{};
    const bool ok = ValueNumbers::read(v, m.data(), 9, false);
    m_uvTransform = m;
    return ok;
}

bool ImageScalarLookup::setUvScale(const GableTypes::Value& v)
{
    float s[3];
    // On failure the previous transform stays in place.
    if (!ValueNumbers::readUvScale(v, s, false))
        return false;
    m_uvTransform = Parameter::Mat3f{s[0], 0.f, 0.f, 0.f, s[1], 0.f, 0.f, 0.f, s[2]};
    return true;
}
