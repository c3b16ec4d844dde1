#pragma once

#include <cstdint>
#include <string>

#include "core/bounce.h"
#include "gabletypes/ssvec.h"
#include "nodes/scenenode/noderegistration.h"

class AbstractSampler;
class ShaderContext;
class StokesVectors;

// The family base of the emitters (class "emitter"): how a light-source
// surface emits. A material with an emitter child forwards to it when a
// light path starts on its surface (samplePdf), when an eye path sees it
// (addEmission, pdf), and when the light tables of an instance ask for
// estimates of its power.
//
// Directions are those of the vertex: kE, the direction in which the light
// leaves, and its tangent form kEt (z along the shading normal). The vertex
// fields an emitter reads and writes:
//   - the sampled direction through Bounce::setKE, which also clears the
//     vertex's pdf caches; its density per unit solid angle then goes into
//     the light-path pdf cache (lightPdfCache);
//   - the kind of the draw in directionState: SpreadSample (2) for a
//     direction drawn from a spread distribution, DiracSample (4) for a
//     Dirac direction; a Dirac draw also sets the PureSpecular flag;
//   - the BackFace and EyePath flags, wavelengthCode, and emitterParameter
//     (the total emitting area of the instance's surfaces that carry the
//     material, in m^2).
// The emitting side: most kinds emit only from the front of a surface, the
// side of its geometric normal; a direction emits exactly when
// (kEt.z > 0) differs from the BackFace flag (isEmittingSide).
//
// The family defaults emit nothing; the link node keeps them (users reach
// its target through getEffectiveChild). After preparation every operation
// is const and reentrant and writes only the caller's vertex and vectors.
class AbstractEmitter : public SceneNodeFamily<AbstractEmitter>
{
public:
    static constexpr const char* classNameLiteral = "emitter";
    // Kinds of emission samples (directionState after samplePdf).
    static constexpr uint32_t SpreadSample = 2;
    static constexpr uint32_t DiracSample = 4;

    explicit AbstractEmitter(const std::string& name) : SceneNodeFamily(name) {}

    // The emitter types in their documented order, the link node last.
    static void registerTypes(); // emitterregistration.cpp

    // Draws an emission direction: setKE, then the density into
    // lightPdfCache and the kind into directionState. Default: nothing.
    virtual void samplePdf(Bounce* bounce, AbstractSampler* sampler) const;
    // Density per unit solid angle with which samplePdf would draw the
    // vertex's kE. Default 0.
    virtual float pdf(const Bounce& bounce) const;
    // Adds weight times the spectral radiance emitted along kE to receptor 0
    // of sv. Default: nothing.
    virtual void addEmission(StokesVectors* sv, const Bounce& bounce, float weight) const;
    // The emission of one point split into what the point fixes and what
    // the direction sets, for a caller that asks one point for many
    // directions: for every kE, addEmission(sv, bounce, weight) adds the
    // unpolarised radiance spectrum * (angularFactor(bounce) * factor *
    // weight) when that angular factor is positive, nothing otherwise.
    struct PointEmission
    {
        SSVec spectrum{0.f};
        float factor = 0.f;
    };
    // Fills the point's part for the vertex as it is (position, shading
    // coordinates, wavelengths, emitterParameter); false when the emitter
    // offers no such split (always where its light may be polarised), and
    // the caller asks addEmission. Default false.
    virtual bool pointEmission(const Bounce& bounce, PointEmission* out) const;
    // The direction's part of a split emission along the vertex's kE.
    // Default 0.
    virtual float angularFactor(const Bounce& bounce) const;
    // Whether anything is emitted at the shading point. Default false.
    virtual bool isNonZero(const ShaderContext& ctx) const;
    // Estimates per unit area for a total emitting area: a relative
    // importance for choosing lights, the radiant exitance (W/m^2) and the
    // luminous exitance (lm/m^2). Default 0.
    virtual float approxImportance(float area) const;
    virtual float approxPower(float area) const;
    virtual float approxLuminousEmittance(float area) const;
    // Whether the emitted light may be polarised. Default false.
    virtual bool polarized() const;
    // Whether some of the light leaves along Dirac directions only (all of
    // it along the shading normal, or in a beam about it narrower than
    // single-precision directions resolve). Such light reaches only light
    // paths that start with the emitter's own sample: an eye path that meets
    // the surface, or connects to a point of it, never receives it. Asked
    // once the emitter is prepared. Default false.
    virtual bool hasDiracEmission() const;

    // (kEt.z > 0) != BackFace. Inline (core/bounce.h), as isSpreadEmission:
    // every connection to a light point asks them.
    static bool isEmittingSide(const Bounce& bounce);
    // A direction drawn uniformly over the hemisphere of the shading normal,
    // density 1/(2 pi), kind SpreadSample.
    static void sampleUniformHemisphere(Bounce* bounce, AbstractSampler* sampler);
    // The condition under which a spread distribution emits along kE: the
    // emitting side, and an eye path or a direction drawn as SpreadSample.
    static bool isSpreadEmission(const Bounce& bounce);
    // The one direction of a Dirac distribution: kE along the shading
    // normal, PureSpecular set, kind DiracSample, density 1.
    static void sampleNormalDirac(Bounce* bounce);
    // Whether a light-path direction was drawn as that Dirac direction.
    static bool isDiracDraw(const Bounce& bounce);
    // Kind of a draw that produced no direction (an emitter with an empty
    // support); its density is recorded as 0 and kE is left as it was.
    static constexpr uint32_t NoSample = 1;
};

inline bool AbstractEmitter::isEmittingSide(const Bounce& bounce)
{
    return (bounce.kEt.z > 0.f) != bounce.hasFlag(Bounce::BackFace);
}

inline bool AbstractEmitter::isSpreadEmission(const Bounce& bounce)
{
    return isEmittingSide(bounce) && (bounce.hasFlag(Bounce::EyePath) || bounce.directionState == SpreadSample);
}
