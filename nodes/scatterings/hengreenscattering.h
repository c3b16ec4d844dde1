#pragma once

#include "nodes/scatterings/abstractscattering.h"

// The Henyey-Greenstein phase function with a real asymmetry g (type
// "henyeygreenstein"), the mean cosine of the scattering angle: g > 0
// forward, g < 0 backward, 0 isotropic. Sampled exactly; depolarising.
class HenGreenScattering : public DeclaredNode<HenGreenScattering, DensityScattering>
{
public:
    static constexpr const char* typeNameStatic = "henyeygreenstein";
    static constexpr float gLimit = 0.999f;
    using DeclaredNode::DeclaredNode;

    // "g": real, -0.999 .. 0.999, stored clamped to that range (0 when the
    // value is not a number, and false).
    static void declareParameters(Declaration& d);
    bool assignG(const GableTypes::Value& value);
    float g() const { return m_g; }

    Vec3f samplePdf(AbstractSampler* sampler, const Vec3f& v, uint32_t code) const override;
    float pdf(const Vec3f& a, const Vec3f& b, uint32_t code) const override;
    void multiplyVBsdf(StokesVectors* sv, const Vec3f& a, const Vec3f& b) const override;

    // A direction for the known direction v with the Henyey-Greenstein
    // density of asymmetry g (|g| < 1), from one sphere sample: the
    // inversion of the cosine's distribution written without dividing by g.
    static Vec3f sample(AbstractSampler* sampler, const Vec3f& v, float g);
    // The density per steradian of that distribution between the
    // directions a and b (|g| < 1).
    static float phase(float g, const Vec3f& a, const Vec3f& b);

private:
    float m_g = 0.5f;
};
