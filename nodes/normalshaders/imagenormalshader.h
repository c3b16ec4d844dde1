#pragma once

#include <string>

#include "core/parameter.h"
#include "nodes/normalshaders/abstractnormalshader.h"

class AbstractImage;
class AbstractTextureData;

// What the image-driven normal shaders share: the fixed child "image" and
// its pixel store, found at preparation. Neither is owned here; the image
// child (shared by clones) keeps both alive.
class ImageNormalSource
{
public:
    // The image and its store; false (with a log line naming className) when
    // the child is missing or holds no pixels.
    bool prepare(const AbstractSceneNode& holder, const char* className);
    const AbstractTextureData* store() const { return m_store; }

private:
    const AbstractImage* m_image = nullptr;
    const AbstractTextureData* m_store = nullptr;
};

// The texture transform A and the multiplier of the bump and normal maps,
// and the tangent matrix K folded from them at preparation: K carries a
// tangent-space vector found in the transformed coordinates back to the
// surface's coordinates (the transpose of the 2x2 part of A) and scales z.
class UvTransformedMap
{
public:
    using Vec3f = GableMath::Vec3<float>;

    explicit UvTransformedMap(float multiplier) : m_multiplier(multiplier) {}

    // K for the bump map (scaleByMultiplier false) or the normal map (true).
    // A singular 2x2 part leaves K the identity with a warning.
    void computeTangentMatrix(bool scaleByMultiplier, const char* className);

    bool setMultiplier(const GableTypes::Value& v);
    bool setUvTransform(const GableTypes::Value& v);
    bool setUvScale(const GableTypes::Value& v);

    GableMath::Vec2<float> transformed(const GableMath::Vec2<float>& uv) const
    {
        const Parameter::Mat3f& a = m_uvTransform;
        return GableMath::Vec2<float>(a[0] * uv.x + a[1] * uv.y + a[2], a[3] * uv.x + a[4] * uv.y + a[5]);
    }
    Vec3f applyK(const Vec3f& t) const
    {
        return Vec3f(m_k[0] * t.x + m_k[1] * t.y, m_k[2] * t.x + m_k[3] * t.y, m_kz * t.z);
    }

    float multiplier() const { return m_multiplier; }
    // Row by row.
    const Parameter::Mat3f& uvTransform() const { return m_uvTransform; }

private:
    float m_multiplier;
    Parameter::Mat3f m_uvTransform{1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f};
    // K: x' = k0 x + k1 y, y' = k2 x + k3 y, z' = kz z.
    float m_k[4] = {1.f, 0.f, 0.f, 1.f};
    float m_kz = 1.f;
};

template <class Node, class Declaration>
void declareUvTransformedMapParameters(Declaration& d, double defaultMultiplier)
{
    d.customValue(Parameter(Parameter::Real_t{}, "multiplier", defaultMultiplier, -1e30, 1e30, 2),
                  [](const Node& n, Parameter& p) { p.assignReal(n.mapData().multiplier()); },
                  [](Node& n, const GableTypes::Value& v) { return n.mapData().setMultiplier(v); })
        .alias("zscale");
    d.customValue(Parameter(Parameter::Mat3_t{}, "uvtran", Parameter::Mat3f{1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f}),
                  [](const Node& n, Parameter& p) { p.assignMat3(n.mapData().uvTransform()); },
                  [](Node& n, const GableTypes::Value& v) { return n.mapData().setUvTransform(v); });
}
