#pragma once

#include <memory>
#include <string>

#include "core/mediumtracker.h"
#include "gabletypes/ssvec.h"
#include "gabletypes/vec.h"
#include "nodes/scenenode/noderegistration.h"

class AbstractMaterial;
class AbstractSampler;
class LightSample;
class ShaderContext;
class StokesVectors;

// The family of environments (class "environment"): everything infinitely
// far away. Directions point from the scene towards the environment (the
// way an escaping ray travels); densities are per steradian over the whole
// sphere.
//
// After preparation the family operations are const and called from every
// render thread at once; they must not allocate.
class AbstractEnvironment : public SceneNodeFamily<AbstractEnvironment>
{
public:
    static constexpr const char* classNameLiteral = "environment";
    using Vec3f = GableMath::Vec3<float>;

    explicit AbstractEnvironment(const std::string& name);
    // Shares the environment material, copies the medium tracker.
    AbstractEnvironment(const AbstractEnvironment& other) = default;

    // The registered types in their fixed order ("uniform" first, so it is
    // the class's default type), then "linked"; environmentregistration.cpp.
    static void registerTypes();

    // Prepares the environment material.
    bool prepareClass(const PrepareData& data) const override;

    // --- family operations ---------------------------------------------------
    // Adds (never overwrites) the radiance arriving from `direction` to
    // source 0 of `stokes`, at the packet `stokes` carries. Default: nothing.
    virtual void addRadiance(StokesVectors* stokes, const Vec3f& direction, const Vec3f& frameVector) const;
    // Whether addRadiance may give Q, U or V: light of one that never does
    // leaves without a polarisation frame, as an unpolarised emitter's.
    virtual bool polarized() const { return true; }
    // Where addRadiance adds the same unpolarised radiance along every
    // direction and in every frame: that radiance at the wavelengths of
    // `code` (a StokesVectors::wavelengthCode) in *radiance, and true, so a
    // caller may set it without a frame in one pass. Default: false, the
    // caller asks addRadiance.
    virtual bool radianceEverywhere(uint32_t code, SSVec* radiance) const;
    // The wavelengths of a path starting on the environment: uniform.
    virtual void sampleWavelengths(LightSample* sample, float u, const Vec3f& direction) const;
    // A non-negative measure of the average light; 0: never a light source.
    virtual float approxAverageRadiantImportance() const;
    // Whether light arrives along the direction of the context's vertex.
    virtual bool isLightSource(const ShaderContext& context) const;
    // Whether addRadiance gives the same unpolarised radiance along every
    // direction and isLightSource is true everywhere: a path's own draws,
    // made after the BSDF, then find the light as well as a connection to a
    // point drawn over the sphere would. Default: no.
    virtual bool sameRadianceEverywhere() const { return false; }
    // A unit direction from the sampling density, the density in *pdf.
    // Default: the uniform sphere, 1/(4 pi).
    virtual Vec3f sampleDirection(AbstractSampler* sampler, float* pdf) const;
    // The density with which sampleDirection returns `direction`.
    virtual float sampleProbability(const Vec3f& direction) const;
    // Whether the density sampleDirection gives is exactly sampleProbability
    // of the direction it returns, so that a caller that may not need the
    // density can draw the direction alone (sampleDirectionOnly) and ask for
    // it later. Default: no.
    virtual bool densityFromDirection() const { return false; }
    // The direction sampleDirection returns, from the same numbers, without
    // its density. Default: sampleDirection's.
    virtual Vec3f sampleDirectionOnly(AbstractSampler* sampler) const;
    // Whether sampleDirectionOnly takes exactly two numbers from the
    // sampler, one after the other, and makes its direction from them alone
    // (directionFromNumbers), while sampleWavelengths does not look at the
    // direction: a caller may then take the numbers and make the direction
    // when it is first needed. Default: no.
    virtual bool directionFromTwoNumbers() const { return false; }
    // Whether sampleDirection is the default's draw of the sampler's uniform
    // sphere direction: a caller whose sampler makes that direction of two
    // numbers (AbstractSampler::unitSphereFromNumbers) may then take the
    // numbers and make it when first needed, as under
    // directionFromTwoNumbers. Default: no.
    virtual bool directionFromSamplerSphere() const { return false; }
    // The direction sampleDirectionOnly makes of the numbers u1 and u2, in
    // the order it takes them; asked only where directionFromTwoNumbers.
    // Default: the pole (0, 0, 1).
    virtual Vec3f directionFromNumbers(double u1, double u2) const;

    // The material of environment vertices: a generic material with an empty
    // name whose BSDF is black; null while the material or BSDF family is
    // not part of the build. Shared between copies.
    const std::shared_ptr<AbstractMaterial const>& environmentMaterial() const { return material; }

    std::shared_ptr<AbstractMaterial const> material;
    // The media rays from the environment travel in: none entered, so the
    // current medium is the default one.
    MediumTrackerUnit mediumTracker;
};
