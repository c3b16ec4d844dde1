#pragma once

#include <string>

#include "nodes/materials/abstractmaterial.h"

// The everyday material (type "generic"): one BSDF child, "bsdf", does all
// the scattering and the material passes every scattering operation on to
// it. Parameters and children the material does not know itself go to that
// BSDF, so a document can write them on the material.
//
// A new generic material's "bsdf" child is a Lambertian BSDF (diffuse grey
// of 0.18) made through the registry; should no "lambertian" type be
// registered it is an empty placeholder of class "bsdf", and the material
// does not prepare until a document gives it a BSDF.
class GenericMaterial : public DeclaredNode<GenericMaterial, AbstractMaterial>
{
public:
    static constexpr const char* typeNameStatic = "generic";

    explicit GenericMaterial(const std::string& name);
    GenericMaterial(const GenericMaterial& other) = default;

    // Unknown to the material: asked of the "bsdf" child (links followed);
    // false without one.
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    // Hands the child to the "bsdf" child (links followed); false without one.
    bool setBsdfChild(const ConstPtr& child) const;
    bool setUnassignedChild(const ConstPtr& child) override { return setBsdfChild(child); }

    // True exactly when a BSDF is bound.
    bool prepareType(const PrepareData& data) const override;

    void sampleBrdfPdf(Bounce* bounce, AbstractSampler* sampler) const override;
    // The BSDF's sampleWithDensity.
    float sampleBrdfWithDensity(Bounce* bounce, AbstractSampler* sampler) const override;
    // The BSDF's; none without one.
    int drawNumbers() const override;
    float pdf(const Bounce& bounce, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& known, bool eyePath) const override;
    void multiplyBsdf(StokesVectors* sv, const Bounce& bounce) const override;
    SSVec dispersionPdfRatios(const Bounce& bounce) const override;
    bool hasZeroTransmission(const Bounce& bounce) const override;
    bool mayHavePassthrough(bool mediaDiffer) const override;
    float passthroughProba(const Bounce& bounce, const Vec3f& known) const override;
    bool isPureSpecular(const Bounce& bounce) const override;

    // Multiplies the vectors' per-wavelength weight by the BSDF's ratios.
    void multDispersionPdfRatios(StokesVectors* sv, const Bounce& bounce) const;

private:
    // The "bsdf" child with links followed, whatever its kind; null without one.
    ConstPtr bsdfNode() const;
};
