/*
 * Declares a surface whose one event is the passthrough, and answers most questions about it with
 * constants that need no preparation and no child.
 */
#pragma once

#include <string>

#include "nodes/bsdfs/abstractbsdf.h"

// An invisible surface (type "null"): every path passes straight through,
// its polarisation unchanged.
class NullBsdf : public DeclaredNode<NullBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "null";
    using DeclaredNode::DeclaredNode;

    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    // 1 for a passthrough, else 0.
    float pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const override;
    float decay(const Bounce&, const Vec3f&, bool) const override { return 1.f; }
    void multiply(StokesVectors* sv, const Bounce& bounce) const override;
    bool hasZeroTransmission(const Bounce&) const override { return false; }
    bool isPureSpecular(const Bounce&) const override { return true; }
    bool mayHavePassthrough(bool) const override { return true; }
    // Has to agree with samplePdf, which takes the passthrough without a branching test, and with
    // the density of 1 in pdf.
    float passthroughProba(const Bounce&, const Vec3f&) const override { return 1.f; }
};
