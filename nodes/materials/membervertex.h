#pragma once

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/bounce.h"
#include "nodes/materials/abstractmaterial.h"
#include "nodes/media/abstractmedium.h"

class AbstractSampler;

// The vertex as a member material of a composite one (a blend, a
// double-sided material) sees it. The composite has no normal shader, so
// the vertex keeps the surface's normal; a member with a normal shader of
// its own sees its shading normal there instead (made as the instance
// makes it for such a material alone, before a back face turns it), the
// frame rebuilt around it and both directions in that frame. A member
// without a normal shader sees the vertex itself.
class MemberVertex
{
public:
    using Vec3f = GableMath::Vec3<float>;

    MemberVertex(const AbstractMaterial* m, const Bounce& b) : m_vertex(&b)
    {
        if (!m->hasNormalShading())
            return;
        Bounce& v = m_own.emplace(b);
        const bool back = b.hasFlag(Bounce::BackFace);
        const Vec3f front = back ? b.normal * -1.f : b.normal;
        const Vec3f ts = m->shadedNormalTS(b);
        Vec3f shaded = unitIfPositive(b.tangent * ts.x + b.bitangent * ts.y + front * ts.z);
        shaded = unitIfPositive(m->shadedNormalWS(b, shaded));
        const float length = shaded.length();
        if (length > 0.5f && length < 2.f) {
            v.normal = back ? shaded * -1.f : shaded;
            v.bitangent = unitIfPositive(shaded.cross(b.tangent));
            v.tangent = v.bitangent.cross(shaded);
            v.cacheNormalsCosine();
        }
        v.setKE(b.kE);
        v.setKL(b.kL);
        m_vertex = &v;
    }

    // m's draw at the vertex, made in m's own frame: the vertex keeps its
    // frame and takes what the draw set, its directions in that frame.
    static void sample(const AbstractMaterial* m, Bounce* bounce, AbstractSampler* sampler);

    const Bounce& operator*() const { return *m_vertex; }
    Bounce* get() { return m_own ? &*m_own : nullptr; }
    bool ownFrame() const { return m_own.has_value(); }

    // A direction known in the vertex's tangent frame, in the member's.
    Vec3f tangentForm(const Bounce& b, const Vec3f& known) const
    {
        if (!m_own)
            return known;
        return m_own->toTangent(b.tangent * known.x + b.bitangent * known.y + b.normal * known.z);
    }

    // Light transport weighs a vertex's product by the cosine of the light
    // direction to the vertex's shading normal; a member's product wants
    // its own normal's. A direction that the member's normal and the
    // surface put on different sides carries nothing through that member,
    // as light transport refuses it at a vertex of that material alone.
    float cosineRatio(const Bounce& b) const
    {
        if (!m_own)
            return 1.f;
        if (m_own->isRayForbidden(b.kL) || m_own->isRayForbidden(b.kE))
            return 0.f;
        const float at = std::fabs(b.kLt.z);
        return at > 0.f ? std::fabs(m_own->kLt.z) / at : 0.f;
    }

    // Whether the directions lie where a member that only scatters
    // specularly sends light, seen in its own frame: their tangential
    // parts opposite (in one plane with its normal), a reflection's
    // cosines equal, a refraction's sines in the ratio of the indices on
    // the two sides (the front medium's where the normal points, 1 across
    // a sheet that changes no index). Members of a composite whose normals
    // differ have their mirror and refracted directions apart, and one
    // member's value at a direction the other's delta drew is zero.
    bool onSpecularLobe() const
    {
        const Vec3f& e = m_vertex->kEt;
        const Vec3f& l = m_vertex->kLt;
        constexpr float tolerance = 1e-4f;
        if (std::fabs(e.x * l.y - e.y * l.x) > tolerance || e.x * l.x + e.y * l.y > tolerance)
            return false;
        if (e.z * l.z > 0.f)
            return std::fabs(std::fabs(e.z) - std::fabs(l.z)) <= tolerance;
        float nFront = 1.f, nBack = 1.f;
        if (m_vertex->hasFlag(Bounce::IndexChange)) {
            nFront = indexOf(m_vertex->frontMedium);
            nBack = indexOf(m_vertex->backMedium);
        }
        const Vec3f& above = e.z > 0.f || (e.z == 0.f && l.z < 0.f) ? e : l;
        const Vec3f& below = &above == &e ? l : e;
        const float sinAbove = std::sqrt(above.x * above.x + above.y * above.y);
        const float sinBelow = std::sqrt(below.x * below.x + below.y * below.y);
        return std::fabs(nFront * sinAbove - nBack * sinBelow) <= tolerance * std::max(nFront, nBack);
    }

private:
    float indexOf(const AbstractMedium* medium) const
    {
        return medium ? medium->n(m_vertex->wavelengthCode) : 1.f;
    }

    static Vec3f unitIfPositive(const Vec3f& v)
    {
        const float length = v.length();
        return length > 0.f ? v * (1.f / length) : v;
    }

    const Bounce* m_vertex;
    std::optional<Bounce> m_own;
};

