#pragma once

#include <string>

#include "nodes/bsdfs/abstractbsdf.h"

// One BSDF on the geometry's front side ("front") and another on its back
// ("back"), both black by default (type "doublesided"). The side is that of
// the from-direction, told by its side of the shading plane together with
// the back-hit flag. No light gets through: whatever a side lets through to
// the far side ends the path.
class DoubleSidedBsdf : public DeclaredNode<DoubleSidedBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "doublesided";

    explicit DoubleSidedBsdf(const std::string& name);
    DoubleSidedBsdf(const DoubleSidedBsdf& other) = default;

    // Binds both sides; false when either is missing or not a BSDF.
    bool prepareType(const PrepareData& data) const override;

    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const override;
    void multiply(StokesVectors* sv, const Bounce& bounce) const override;
    SSVec dispersionPdfRatios(const Bounce& bounce) const override;
    bool hasDispersedPdf(const Bounce& bounce) const override;
    bool polarized() const override;
    bool hasZeroTransmission(const Bounce&) const override { return true; }
    bool isPureSpecular(const Bounce& bounce) const override;
    bool mayHavePassthrough(bool) const override { return false; }
    float passthroughProba(const Bounce&, const Vec3f&) const override { return 0.f; }

    // Non-owning; null until prepared.
    mutable const AbstractBsdf* front = nullptr;
    mutable const AbstractBsdf* back = nullptr;

private:
    const AbstractBsdf* side(const Bounce& b, const Vec3f& d) const { return isBackSide(b, d) ? back : front; }
};
