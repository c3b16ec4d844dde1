#pragma once

#include <string>

#include "nodes/bsdfs/abstractbsdf.h"

class AbstractInterfaceLaw;
class AbstractMedium;

// A perfectly smooth surface (type "specular"): every continuation is one
// direction, the mirror reflection, the refraction through the surface or,
// where the media on both sides have one index (a thin sheet), the straight
// pass-through. The split and the polarisation come from the interface law
// "intlaw" (Fresnel by default). "irtrmin_tweak" keeps every branch whose
// probability is strictly between 0 and 1 at least that likely, so that a
// faint reflection is still explored.
class SpecularBsdf : public DeclaredNode<SpecularBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "specular";

    explicit SpecularBsdf(const std::string& name);
    SpecularBsdf(const SpecularBsdf& other) = default;

    static void declareParameters(Declaration& d);
    // Also the obsolete "transparent" and "polarized", never listed: true is
    // taken silently, false with a warning; neither changes anything.
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;

    // Binds the interface law; false without one.
    bool prepareType(const PrepareData& data) const override;

    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    // The probability of the event kind in the bounce; `to` is not read.
    float pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const override;
    void multiply(StokesVectors* sv, const Bounce& bounce) const override;
    SSVec dispersionPdfRatios(const Bounce& bounce) const override;
    bool hasDispersedPdf(const Bounce& bounce) const override;
    bool polarized() const override;
    bool hasZeroTransmission(const Bounce&) const override { return false; }
    bool isPureSpecular(const Bounce&) const override { return true; }
    // At a refracting interface light never goes straight on.
    bool mayHavePassthrough(bool refracting) const override { return !refracting; }
    float passthroughProba(const Bounce& bounce, const Vec3f& v) const override;

    // The branch probability r with irtrmin_tweak applied (0 and 1 stay).
    float clampBranch(float r) const;

    // Always within [0, 0.5].
    float irtrmin_tweak = 0.f;
    // Non-owning; null until prepared.
    mutable const AbstractInterfaceLaw* intlaw = nullptr;

private:
    static float indexOf(const AbstractMedium* m, uint32_t code);
    static bool isDispersive(const Bounce& b);
    // The thin sheet's reflection probability for a from-direction.
    float sheetReflection(const Bounce& b, const Vec3f& from) const;
};
