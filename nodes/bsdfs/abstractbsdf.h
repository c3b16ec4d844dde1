#pragma once

#include <cstdint>
#include <string>

#include "core/bounce.h"
#include "gabletypes/ssvec.h"
#include "gabletypes/vec.h"
#include "nodes/interfacelaws/abstractinterfacelaw.h"
#include "nodes/scenenode/noderegistration.h"

class AbstractSampler;
class StokesVectors;

// The base of the BSDFs (class "bsdf"): how light scatters at a surface.
// At a path vertex a BSDF samples the direction in which the path goes on,
// reports the density of that sampling and a scalar decay, and applies its
// scattering value to the Stokes vectors of the path. Materials hold BSDFs
// as children and forward to them; composite BSDFs forward to theirs.
//
// Conventions of the vertex. kE and kL point away from the vertex (eye side,
// light side); kEt and kLt are their tangent forms, z along the shading
// normal. On an eye-path vertex the from-direction is kE and a BSDF writes
// kL; on a light-path vertex the reverse. The kind of what samplePdf drew is
// the vertex's directionState (SampleKind); pdf and multiply read it, so the
// same pair of directions may be evaluated as a scattering or as a
// passthrough. multiply leaves out the cosine of the to-direction.
//
// All eleven operations are const: they read only what prepareType stored
// and the arguments, so every render thread calls them on one node at once.
class AbstractBsdf : public SceneNodeFamily<AbstractBsdf>
{
public:
    static constexpr const char* classNameLiteral = "bsdf";
    using Vec3f = GableMath::Vec3<float>;

    // The directionState values a BSDF writes.
    enum SampleKind : uint32_t {
        NotSampled = 0,
        Absorbed = 1,           // the path ends here
        NonSpecular = 2,        // a direction of a continuous lobe, with a density
        Passthrough = 3,        // straight through, to = -from
        SpecularReflection = 5, // a mirror event, with its probability
        SpecularRefraction = 6,
    };

    explicit AbstractBsdf(const std::string& name) : SceneNodeFamily(name) {}

    // Every type of the family, in its documented order, then "linked".
    static void registerTypes(); // bsdfregistration.cpp

    // No work of its own: a BSDF's preparation is its prepareType.
    bool prepareClass(const PrepareData& data) const override;

    // --- family operations, in this order ------------------------------------
    // Writes the to-direction and the kind into the bounce. Base: nothing.
    virtual void samplePdf(Bounce* bounce, AbstractSampler* sampler) const;
    // samplePdf, returning the density pdf gives the drawn direction
    // (eye path: of kLt from kEt; light path: of kEt from kLt) where the draw
    // knows it, or -1. Only a vertex's own BSDF is asked so (a composite
    // samples its members through samplePdf). Base: samplePdf, -1.
    virtual float sampleWithDensity(Bounce* bounce, AbstractSampler* sampler) const;
    // For the kind in the bounce, the density of drawing `to` from `from`
    // (solid angle for NonSpecular, the event's probability otherwise).
    // Materials pass (kEt, kLt) with eyePath true and (kLt, kEt) with false.
    // Base 0.
    virtual float pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const;
    // The share of light that goes on for direction v. Base 0.
    virtual float decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const;
    // Multiplies the Stokes vectors by the scattering value for the bounce's
    // directions and kind; a pair the BSDF cannot produce zeroes them. Base:
    // the vectors are left alone.
    virtual void multiply(StokesVectors* sv, const Bounce& bounce) const;
    // multiply as a material applies it at a vertex: a polarised BSDF sees
    // the vectors in the vertex's polarisation frame, and hands them on
    // from a reflection in the right-handed frame of the reflected ray.
    void multiplyAtVertex(StokesVectors* sv, const Bounce& bounce) const;
    // Per lane, that wavelength's sampling density over the lead lane's. Base 1.
    virtual SSVec dispersionPdfRatios(const Bounce& bounce) const;
    virtual bool hasDispersedPdf(const Bounce& bounce) const;
    // True when multiply applies a Mueller matrix that must see the vectors
    // in the vertex's polarisation frame: every BSDF with an interface law,
    // also one whose matrices are scalar, since the polarisation the light
    // keeps leaves a reflection in the reflected ray's frame. Base false.
    virtual bool polarized() const;
    // True when no light reaches the far side here. Base true.
    virtual bool hasZeroTransmission(const Bounce& bounce) const;
    // True when everything this BSDF can draw here is a discrete event.
    virtual bool isPureSpecular(const Bounce& bounce) const;
    // True when a passthrough can be drawn at all.
    virtual bool mayHavePassthrough(bool mediaDiffer) const;
    virtual float passthroughProba(const Bounce& bounce, const Vec3f& v) const;
    // The most numbers of a sampler that does not mutate one samplePdf
    // takes, its branching tests counted as one number (as a composite's
    // member draws them, see PaddedDraw). A composite pads its members' draws
    // to the largest of them, so that the numbers after the draw keep their
    // dimensions of the sequence whichever member drew. Base 3: a table's
    // choice number and two coordinates.
    virtual int drawNumbers() const { return 3; }

    // --- answers fixed at preparation ----------------------------------------
    // What a type knows at its preparation to hold at every vertex, so that
    // light transport need not ask: cleared before prepareType, set by the
    // types that can tell (a textured or mapped property leaves them clear).
    enum FixedAnswer : uint8_t {
        NeverPassthrough = 0x1,   // mayHavePassthrough false, passthroughProba 0
        NeverPureSpecular = 0x2,  // isPureSpecular false
        NeverTransmits = 0x4,     // hasZeroTransmission true
        Depolarizing = 0x8,       // polarized false
        NeverDispersedPdf = 0x10, // hasDispersedPdf false
    };
    mutable uint8_t fixedAnswers = 0;

protected:
    // --- steps shared by the diffuse types -----------------------------------
    // The known direction of the vertex (kEt on an eye path, else kLt) and the
    // written one.
    static const Vec3f& fromT(const Bounce& b) { return b.hasFlag(Bounce::EyePath) ? b.kEt : b.kLt; }
    static const Vec3f& toT(const Bounce& b) { return b.hasFlag(Bounce::EyePath) ? b.kLt : b.kEt; }
    // True when d lies behind the geometry: its side of the shading plane
    // tells front from back only together with the back-hit flag.
    static bool isBackSide(const Bounce& b, const Vec3f& d) { return (d.z > 0.f) == b.hasFlag(Bounce::BackFace); }
    // Zero vectors without a frame.
    static void setZero(StokesVectors* sv);
    // True when a coat's relative index of refraction `ior` is a finite
    // number above 0 (at least 1 where `atLeastOne`); otherwise false, with
    // an error naming the BSDF: no Fresnel reflectance has such an index.
    bool usableCoatIndex(const char* kind, float ior, bool atLeastOne) const;

    // to = -from in world space, kind Passthrough; nothing drawn.
    static void passthroughStep(Bounce* b);
    // A uniform direction on the from-side of the shading normal (reflection)
    // or on the other side (transmission), world space, kind NonSpecular.
    // Density 1 / (2 pi) per unit of lobe weight.
    static void metropolisHemisphereStep(Bounce* b, AbstractSampler* sampler, bool transmission);
    // A cosine-weighted direction above the tangent plane (below it for
    // transmission), tangent space, kind NonSpecular; density |z| / pi.
    // Drawn from the sampler's next two numbers: a mutating sampler takes
    // metropolisCosineStep instead (its callers ask it once).
    static void cosineStep(Bounce* b, AbstractSampler* sampler, bool transmission);
    // The same law drawn from a sphere direction of a mutating sampler,
    // folded about the shading normal in world space (its mutations move
    // the direction a little); density |z| / pi, as cosineStep's. A uniform
    // hemisphere here would weigh each bounce by 2 rho cos against the
    // roulette's survival of about rho: in a room of bright walls the
    // second moment of a path's weight would grow with every bounce.
    static void metropolisCosineStep(Bounce* b, AbstractSampler* sampler, bool transmission);
    // A uniform direction above the tangent plane, tangent space, kind
    // NonSpecular; density 1 / (2 pi).
    static void uniformHemisphereStep(Bounce* b, AbstractSampler* sampler);
    // Writes a tangent-space to-direction (kLt on an eye path, else kEt).
    static void setToT(Bounce* b, const Vec3f& v)
    {
        if (b->hasFlag(Bounce::EyePath))
            b->setKLt(v);
        else
            b->setKEt(v);
    }
    // The indices of the smooth interface of the vertex met by light along
    // its kLt, at the wavelengths of the packet code: lane by lane when
    // `laneByLane` (a reflection or a thin sheet's pass-through, which keep
    // every wavelength of the packet, each with its own Fresnel share), else
    // the lead wavelength's in every lane (a refraction, of which a
    // dispersive interface keeps only the lead wavelength). The tangential
    // components are kLt's times the light side's index; the lead
    // wavelength's indices of the light side and the other side go to
    // *nLight and *nOther.
    static AbstractInterfaceLaw::SDParams smoothInterface(const Bounce& b, uint32_t code, bool laneByLane,
                                                          float* nLight, float* nOther);

    static constexpr float invPi = 0.31830987f;
    static constexpr float invTwoPi = 0.15915494f;
};
