#pragma once

#include <string>
#include <vector>

#include "nodes/bsdfs/abstractbsdf.h"

// The sum of up to maxBsdfs member BSDFs ("bsdf1", "bsdf2", ...; type
// "additive"): summed scattering, decays and products. Sampling picks one
// member in proportion to its decay at the from-direction, and the density
// is the same decay-weighted mixture of the members' densities. A list
// without members gets a black member named "default" at preparation.
class AdditiveBsdf : public DeclaredNode<AdditiveBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "additive";
    static constexpr unsigned maxBsdfs = 32;

    explicit AdditiveBsdf(const std::string& name);
    AdditiveBsdf(const AdditiveBsdf& other) = default;

    // Binds the members; false without any or with more than maxBsdfs.
    bool prepareType(const PrepareData& data) const override;

    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const override;
    // Summed, not clamped.
    float decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const override;
    void multiply(StokesVectors* sv, const Bounce& bounce) const override;
    SSVec dispersionPdfRatios(const Bounce& bounce) const override;
    bool hasDispersedPdf(const Bounce& bounce) const override;
    bool polarized() const override { return m_polarized; }
    bool hasZeroTransmission(const Bounce& bounce) const override;
    bool isPureSpecular(const Bounce& bounce) const override;
    bool mayHavePassthrough(bool mediaDiffer) const override { return m_passthrough[mediaDiffer ? 1 : 0]; }
    // Summed, not clamped.
    float passthroughProba(const Bounce& bounce, const Vec3f& v) const override;

    // Non-owning; filled by prepareType.
    mutable std::vector<const AbstractBsdf*> members;

private:
    mutable bool m_polarized = false;
    mutable bool m_passthrough[2] = {false, false};
};
