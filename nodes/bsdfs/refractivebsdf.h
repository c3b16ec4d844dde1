#pragma once

#include <string>

#include "nodes/bsdfs/abstractbsdf.h"

class AbstractInterfaceLaw;
class AbstractMedium;
class AbstractRoughness;
class AbstractScalarShader;

// A smooth dielectric interface (type "refractive", also read as
// "roughtransparent") between the vertex's front and back media: light is
// reflected or refracted, split by the interface law "intlaw" (Fresnel by
// default), whose Mueller matrices change the polarisation. Where both media
// have the same index the surface is a thin sheet: light is reflected or
// passes straight through. A refraction through a dispersive interface keeps
// only the lead wavelength.
//
// The microfacet (rough) form is not part of the engine yet: a node with a
// roughness child that is not flat does not prepare, so no scene renders a
// rough interface as a smooth one.
class RefractiveBsdf : public DeclaredNode<RefractiveBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "refractive";

    explicit RefractiveBsdf(const std::string& name);
    RefractiveBsdf(const RefractiveBsdf& other) = default;

    static void declareParameters(Declaration& d);
    // Also the obsolete "polarized", never listed: true is taken silently,
    // false with a warning; neither changes anything.
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;

    // Binds the children; false without an interface law, and (with an
    // error) with a roughness that is not flat.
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

    bool rereflections = true;
    // Non-owning; null until prepared (rotation and roughness may stay null).
    mutable const AbstractScalarShader* rotation = nullptr;
    mutable const AbstractRoughness* roughness = nullptr;
    mutable const AbstractInterfaceLaw* intlaw = nullptr;

private:
    // The refractive index of a medium at the lead wavelength of code (1
    // without a medium).
    static float indexOf(const AbstractMedium* m, uint32_t code);
    static bool isDispersive(const Bounce& b);
    // The thin sheet's reflection probability for a from-direction.
    float sheetReflectance(const Bounce& b, const Vec3f& from) const;
};
