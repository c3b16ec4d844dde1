#pragma once

#include <cstdint>
#include <string>

#include "gabletypes/mat.h"
#include "gabletypes/ssvec.h"
#include "gabletypes/vec.h"
#include "nodes/scenenode/noderegistration.h"

class AbstractBsdf;
class AbstractEmitter;
class AbstractMedium;
class AbstractNormalShader;
class AbstractSampler;
class Bounce;
class LightSample;
class ShaderContext;
class StokesVectors;

// The family base of the materials (class "material"): what a surface does
// to light at a path vertex. A material scatters (through a BSDF or a model
// of its own), may emit (its "emitter" child), may perturb the shading
// normal (its "bump" child) and names the medium that fills the body it
// bounds (its "bulk" child).
//
// Light transport calls the family operations through the path vertex.
// The "known" direction of a vertex is its eye-side direction (kE, kEt) on
// an eye path and its light-side direction (kL, kLt) on a light path; the
// direction a material samples is the other one. Tangent-space directions
// have z along the shading normal. The kind of the last sampled event is
// the vertex's directionState (see SampledKind).
//
// Preparation (prepareClass) binds the children once as plain non-owning
// pointers: no child lookup, link walk or reference counting happens while
// rendering. After preparation every operation is const and called from all
// render threads at once without locks; the only thing written later is
// receptorIndex, by the instruments during their own preparation.
//
// When bsdf is set, light transport calls that BSDF directly instead of the
// material's pdf, decay, multiplyBsdf and dispersionPdfRatios, so a type
// that binds a "bsdf" child must answer those slots as its BSDF does.
class AbstractMaterial : public SceneNodeFamily<AbstractMaterial>
{
public:
    static constexpr const char* classNameLiteral = "material";
    using Vec3f = GableMath::Vec3<float>;

    // The vertex's directionState after a material sampled it.
    enum SampledKind : uint32_t {
        Transmission = 1, // through the surface; also "no continuation" on an opaque double-sided surface
        Absorbed = 1,     // the path ends here
        Scattered = 2,
        Passthrough = 3, // straight on, unchanged
        MirrorReflection = 5,
        ClearcoatReflection = 8,
    };

    // Declares the empty "bulk" (medium), "bump" (normalshader) and
    // "emitter" (emitter) children.
    explicit AbstractMaterial(const std::string& name);
    // Member-wise: children shared, prepared pointers, receptor index and
    // uv transform copied, so a copy points at the same prepared children.
    AbstractMaterial(const AbstractMaterial& other) = default;

    // The material types that exist, in their documented order, "linked"
    // among them; "tabulatedbsdf" reads as "bsdf".
    static void registerTypes();

    // --- preparation -----------------------------------------------------
    // Binds bulkMedium, normalShader, emitter and bsdf from the children
    // "bulk", "bump", "emitter" and "bsdf" (links followed; a missing or
    // mistyped child leaves its pointer null). Never fails.
    bool prepareClass(const PrepareData& data) const override;

    // --- family operations (all const) -----------------------------------
    // Samples the continuing direction into the vertex (setKL/setKLt on an
    // eye path, setKE/setKEt otherwise) and sets its directionState.
    virtual void sampleBrdfPdf(Bounce* bounce, AbstractSampler* sampler) const = 0;
    // sampleBrdfPdf at the vertex's own material, returning the density pdf
    // gives the drawn direction where the draw knows it, or -1. Members of
    // composite materials are sampled through sampleBrdfPdf. Base:
    // sampleBrdfPdf, -1.
    virtual float sampleBrdfWithDensity(Bounce* bounce, AbstractSampler* sampler) const;
    // The most numbers one sampleBrdfPdf takes, as AbstractBsdf::drawNumbers
    // counts them (a blend material pads its members' draws to the larger).
    // Base 3.
    virtual int drawNumbers() const { return 3; }
    // Samples the direction in which light leaves an emitting vertex. Without
    // an emitter: a uniform direction in the hemisphere of the shading
    // normal into kL, light-path density 1/(2 pi).
    virtual void sampleEmissionPdf(Bounce* bounce, AbstractSampler* sampler) const;
    // Density of the vertex's emission direction; 0 without an emitter.
    virtual float edf(const Bounce& bounce) const;
    // Density of the sampled direction given the known one; eyePath selects
    // the eye-path density (kE known) or the light-path density (kL known).
    virtual float pdf(const Bounce& bounce, bool eyePath) const = 0;
    // Share of energy kept at the vertex for the known tangent-space
    // direction. Base 0.
    virtual float decay(const Bounce& bounce, const Vec3f& known, bool eyePath) const;
    // Multiplies the path's Stokes vectors by the scattering between the
    // vertex's two directions, polarisation included.
    virtual void multiplyBsdf(StokesVectors* sv, const Bounce& bounce) const = 0;
    // Sets the vectors to the light emitted at the vertex, times scale.
    // Without an emitter: zero vectors in the vertex's frame, pending scale 1.
    // A type that overrides it answers false to emitsThroughEmitter.
    virtual void setEmission(StokesVectors* sv, const Bounce& bounce, float scale) const;
    // Whether setEmission is the family's own: the vectors reset as
    // resetZeroAndPolarization does, the emitter's addEmission with weight
    // 1, then the pending scale times scale. Callers that split the
    // emission of one point over many directions rely on it. Base true.
    virtual bool emitsThroughEmitter() const;
    // Per wavelength, the ratio of that wavelength's sampling density to the
    // density the direction was drawn with. Base: all ones.
    virtual SSVec dispersionPdfRatios(const Bounce& bounce) const;
    // True when no light crosses the surface here. Base true.
    virtual bool hasZeroTransmission(const Bounce& bounce) const;
    // mediaDiffer: the vertex's media differ in index or one is dispersive.
    // Base false.
    virtual bool mayHavePassthrough(bool mediaDiffer) const;
    // Probability of going straight on, for the known direction in the
    // vertex's tangent frame (z the cosine to the shading normal), as the
    // BSDFs read it. Base 0.
    virtual float passthroughProba(const Bounce& bounce, const Vec3f& known) const;
    // True when the material scatters only into discrete directions. Base false.
    virtual bool isPureSpecular(const Bounce& bounce) const;
    // True for the null material only.
    virtual bool isNull() const;
    // The concrete material a primitive with this material index uses; null
    // lets the caller fall back to its next material source. Base: itself.
    virtual const AbstractMaterial* effectiveMaterial(int index) const;
    // Whether the instance must ask for shaded normals: a normal shader is
    // bound (a clone copies its source's). Asked per path vertex, so no
    // virtual call.
    bool hasNormalShading() const { return normalShader != nullptr; }
    // The shading normal in tangent space; (0, 0, 1) without a normal shader.
    virtual Vec3f shadedNormalTS(const Bounce& bounce) const;
    // The shading normal in world space; n unchanged without a normal shader.
    virtual Vec3f shadedNormalWS(const Bounce& bounce, const Vec3f& n) const;

    // --- non-virtual helpers ---------------------------------------------
    // Wavelengths of a light sample that starts on this material (uniform in u).
    void sampleWavelengths(LightSample* ls, float u, const Bounce& bounce) const;
    void sampleWavelengths(LightSample* ls, float u) const;
    // The emitter's isNonZero; false without an emitter.
    bool isLightSource(const ShaderContext& ctx) const;
    // The emitter's estimates per unit area for the material's total
    // emitting area; 0 without an emitter.
    float approxImportance(float area) const;
    float approxPower(float area) const;
    float approxLuminousEmittance(float area) const;

    // The instruments' receptor assignment (during their preparation).
    void setReceptorIndex(int32_t index) const { receptorIndex = index; }

    // --- prepared state (read by instances, geometries and light transport)
    // Non-owning; null before preparation and when the child is absent.
    mutable const AbstractMedium* bulkMedium = nullptr;
    mutable const AbstractNormalShader* normalShader = nullptr;
    mutable const AbstractEmitter* emitter = nullptr;
    mutable const AbstractBsdf* bsdf = nullptr;
    // The BSDF's fixed answers (AbstractBsdf::FixedAnswer) when the type
    // passes those operations on to its BSDF unchanged; cleared before
    // prepareType, so 0 for every other type. Bounce reads them instead of
    // asking per vertex.
    mutable uint8_t fixedAnswers = 0;
    // -1: the material is no receptor of an instrument.
    mutable int32_t receptorIndex = -1;
    // Applied to the vertex's texture coordinates (with the instance's own
    // transform) before any shader child is evaluated. Identity.
    GableMath::Mat3<float> uvTransform;
};
