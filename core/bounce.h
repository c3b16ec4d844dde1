#pragma once

#include "core/ray.h"
#include "gabletypes/vec.h"

#include <cstdint>
#include <limits>

class Instance;
class AbstractEnvironment;
class AbstractMaterial;
class AbstractMedium;
class AbstractSampler;
class LightSample;
class Bounce;
class MediumTracker;
class StokesVectors;

// The shading view of one path vertex: shaders, BSDFs, interface laws and
// emitters read the vertex through it. It only refers to the vertex.
class ShaderContext
{
public:
    explicit ShaderContext(const Bounce& b) : m_bounce(&b) {}

    const Bounce& bounce() const { return *m_bounce; }
    const GableMath::Vec3<float>& kEt() const;
    const GableMath::Vec3<float>& kLt() const;
    // The texture coordinates as a pair and as the homogeneous triple.
    GableMath::Vec2<float> uv() const;
    GableMath::Vec3<float> uvw() const;
    uint32_t wavelengthCode() const;
    bool isEyePath() const;
    const GableMath::Vec3<double>& position() const;

private:
    const Bounce* m_bounce;
};

// One vertex of a light path. Both kE and kL point away from the vertex: kE
// toward the eye-side neighbour, kL toward the light-side one. On an eye-path
// vertex kE is known when the vertex is made and kL is sampled; on a
// light-path vertex the other way round. Directions are kept in world space
// and in the tangent frame (tangent, bitangent, normal), the direction
// setters keeping both in step. The vertex owns nothing: every pointer
// refers to scene objects that outlive the render.
class Bounce
{
public:
    using Vec3f = GableMath::Vec3<float>;
    using Vec3d = GableMath::Vec3<double>;

    enum Flag : uint32_t {
        BackFace = 0x2,
        Environment = 0x8,
        EyePath = 0x10,
        InstrumentHit = 0x20,
        IndexChange = 0x80,
        PureSpecular = 0x100,
        IrradianceReceiver = 0x200,
        Metropolis = 0x400,
        Volume = 0x800,
        FixedDirection = 0x1000,
        NoSafeDistance = 0x2000,
    };

    // Positions of the shading coordinates: two texture-coordinate pairs and
    // the homogeneous coordinate after them.
    enum ShadingCoordinate { TexU = 0, TexV = 1, TexU2 = 2, TexV2 = 3, TexW = 4 };

    // Every field zero or null, flags EyePath.
    Bounce();
    // Keeps only EyePath and Metropolis of the flags, clears the material,
    // the instance, the direction state and the cached normals cosine.
    // Called before a vertex is refilled.
    void reset()
    {
        flags &= (EyePath | Metropolis);
        material = nullptr;
        instance = nullptr;
        directionState = 0;
        normalsCosine = std::numeric_limits<float>::quiet_NaN();
        keptColourOwner = nullptr;
    }

    void setMaterial(const AbstractMaterial* m) { material = m; }
    ShaderContext shaderContext() const { return ShaderContext(*this); }

    bool hasFlag(uint32_t f) const { return (flags & f) != 0; }

    // World directions; the tangent form is (0, 0, 1) on a Volume vertex.
    // Inline: every vertex fill and connection sets them.
    void setKE(const Vec3f& v) { setDirection(kE, kEt, v, tangentOf(v)); }
    void setKL(const Vec3f& v) { setDirection(kL, kLt, v, tangentOf(v)); }
    // Tangent-space directions; the world form follows from the frame.
    // Inline: every BSDF draw sets one.
    void setKEt(const Vec3f& v) { setDirection(kE, kEt, fromTangent(v), v); }
    void setKLt(const Vec3f& v) { setDirection(kL, kLt, fromTangent(v), v); }
    // The tangent form of a world direction (no Volume test).
    Vec3f toTangent(const Vec3f& v) const { return Vec3f(v.dot(tangent), v.dot(bitangent), v.dot(normal)); }

    // True when v leaves on different sides of the geometric and the shading
    // surface; never on Environment or Volume vertices.
    bool isRayForbidden(const Vec3f& v) const
    {
        if (flags & (Environment | Volume))
            return false;
        // The cosine between the normals is fixed per vertex: taken from the
        // cache when the filler stored it, else measured here.
        const float gn = normalsCosine == normalsCosine ? normalsCosine : geometricNormal.dot(normal);
        return v.dot(geometricNormal) * v.dot(normal) * gn <= 0.f;
    }
    // Stores geometricNormal . normal for isRayForbidden. Called by fillers
    // once both normals are final; a later change of either normal must call
    // it again (reset() forgets the value).
    void cacheNormalsCosine() { normalsCosine = geometricNormal.dot(normal); }

    // Points this (eye side) and other (light side) at each other.
    void connect(Bounce* other);

    // The instance's self-intersection offset of the primitive, 0 without one.
    float safeDistance() const;
    // A ray from the vertex along d, starting past the safe distance (or
    // with no lower bound at a NoSafeDistance vertex).
    Ray safeRay(const Vec3f& d) const;
    // The ray from this vertex toward other, bounded at both ends.
    Ray connectingRay(const Bounce& other) const;

    // The s-polarisation direction of the vertex.
    Vec3f polVecS() const;
    // The s-direction polVecS takes when both directions lie along the
    // normal n (unit length, perpendicular to n).
    static Vec3f normalIncidenceS(const Vec3f& n);
    // (cos, sin) of the rotation from the vertex's s-direction to the
    // s-direction of the plane of kE (respectively kL) and v.
    GableMath::Vec2<float> polarizationRotationE(const Vec3f& v) const;
    GableMath::Vec2<float> polarizationRotationL(const Vec3f& v) const;

    // --- scattering at the vertex ------------------------------------------
    // The medium the path is in (the tracker's current one) and the one on
    // the other side of the interface, with IndexChange and PureSpecular.
    void setFrontAndBackMedium(const MediumTracker& tracker);
    bool isLightSource() const;
    bool mayHavePassthrough() const;
    // The straight continuation through the surface: sets the open
    // direction opposite to the known one, applies the surface's
    // transmission to S and returns the density of the continuation.
    float setPassthrough(StokesVectors& S);

    // Samples the open direction (kL on an eye path, kE otherwise) with its
    // tangent form, directionState and fresh pdf caches.
    void sampleBrdf(AbstractSampler* sampler);
    // Samples the direction in which a light path leaves the vertex.
    void sample_kE_EDF(AbstractSampler* sampler);
    // The wavelengths of a light sample whose path starts here.
    void sampleWavelengths(LightSample* sample, float u) const;
    // The scattering value of the vertex applied to S.
    void multiplyBsdf(StokesVectors& S) const;
    // S becomes the emission of the vertex toward kE, times w; with
    // projected, also the ratio of geometric to shading cosines.
    void setEmission(StokesVectors& S, float w, bool projected) const;
    void multDispersionPdfRatios(StokesVectors& S) const;
    // Solid-angle densities of kL given kE (eye path) and of kE given kL
    // (light path), cached in the vertex until a direction changes.
    float eyePathPdf() const;
    float lightPathPdf() const;
    // Density of the emission direction kE.
    float emissionPdf() const;
    // Probability that a path ends its segment here rather than passing on.
    float eyeHaltProba() const;
    float lightHaltProba() const;
    // Roulette factors in [0, 1] (a NaN is returned as is).
    float eyePathDecay() const;
    float lightPathDecay() const;
    bool matHasZeroTransmission() const;
    // The correction for shading normals on light paths.
    float adjointBrdfFactor() const;

    // --- fields --------------------------------------------------------------
    // The fourth component of position, of the normals and of the directions
    // is their pad lane.
    Vec3d position;
    Vec3f geometricNormal;
    Vec3f normal;
    Vec3f kE;
    Vec3f kL;
    Vec3f kEt;
    Vec3f kLt;
    GableMath::Vec2<float> uv;
    float shadingCoords[6] = {0.f, 0.f, 0.f, 0.f, 0.f, 0.f};
    Vec3f tangent;
    Vec3f bitangent;
    int32_t primitive = 0;
    // Density with which light-source sampling would choose this point.
    float lightSourcePdf = 0.f;
    // What the instance passes to the emitter's importance estimate (the
    // summed area of the material's emitting primitives on the instance).
    float emitterParameter = 0.f;
    // Cached direction densities, -1 when not computed. Written by const
    // queries, so one vertex belongs to one thread.
    mutable float eyePdfCache = -1.f;
    mutable float lightPdfCache = -1.f;
    // The primitive's area density at this point (the receptor density), as
    // filled by the instance and scaled by the scene.
    float areaPdfFactor = 0.f;
    // geometricNormal . normal as stored by cacheNormalsCosine; NaN when not
    // stored.
    float normalsCosine = std::numeric_limits<float>::quiet_NaN();
    const Instance* instance = nullptr;
    const AbstractEnvironment* environment = nullptr;
    // The medium the material here encloses (null: no medium changes).
    const AbstractMedium* interfaceMedium = nullptr;
    const AbstractMedium* frontMedium = nullptr;
    const AbstractMedium* backMedium = nullptr;
    uint32_t wavelengthCode = 0;
    // 0 not yet; 2 sampled or connected; 3 pass-through; 7 first eye vertex
    // whose instrument direction has a non-positive density.
    uint32_t directionState = 0;
    const AbstractMaterial* material = nullptr;
    uint32_t flags = EyePath;
    // A colour a shader made at the vertex, kept for its next ask there
    // (a texture's colour, asked for the decay and again for the value):
    // the shader, the shading coordinates it read and the colour. The
    // owner compares the coordinates, so a vertex refilled elsewhere
    // never reads another point's colour.
    mutable const void* keptColourOwner = nullptr;
    mutable float keptColourAt[3] = {0.f, 0.f, 0.f};
    mutable float keptColour[3] = {0.f, 0.f, 0.f};

private:
    // connectingRay where at most one of the two vertices has a fixed
    // direction.
    Ray boundedRayTo(const Bounce& other) const;
    void invalidatePdfs() const
    {
        eyePdfCache = -1.f;
        lightPdfCache = -1.f;
    }
    // Both forms of one direction, and fresh density caches.
    void setDirection(Vec3f& world, Vec3f& tangentForm, Vec3f w, Vec3f t)
    {
        world = w;
        tangentForm = t;
        invalidatePdfs();
    }
    Vec3f tangentOf(const Vec3f& v) const { return hasFlag(Volume) ? Vec3f(0.f, 0.f, 1.f) : toTangent(v); }
    Vec3f fromTangent(const Vec3f& v) const { return tangent * v.x + bitangent * v.y + normal * v.z; }
};

inline const GableMath::Vec3<float>& ShaderContext::kEt() const { return m_bounce->kEt; }
inline const GableMath::Vec3<float>& ShaderContext::kLt() const { return m_bounce->kLt; }
inline GableMath::Vec2<float> ShaderContext::uv() const
{
    return GableMath::Vec2<float>(m_bounce->shadingCoords[Bounce::TexU], m_bounce->shadingCoords[Bounce::TexV]);
}
inline GableMath::Vec3<float> ShaderContext::uvw() const
{
    return GableMath::Vec3<float>(m_bounce->shadingCoords[Bounce::TexU2], m_bounce->shadingCoords[Bounce::TexV2],
                                  m_bounce->shadingCoords[Bounce::TexW]);
}
inline uint32_t ShaderContext::wavelengthCode() const { return m_bounce->wavelengthCode; }
inline bool ShaderContext::isEyePath() const { return m_bounce->hasFlag(Bounce::EyePath); }
inline const GableMath::Vec3<double>& ShaderContext::position() const { return m_bounce->position; }
