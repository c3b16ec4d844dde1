#pragma once

#include <string>

#include "nodes/bsdfs/abstractbsdf.h"

// A perfect absorber (type "black"): every path ends on it. The default
// side of the double-sided BSDF and the BSDF of the environments' material.
class BlackBsdf : public DeclaredNode<BlackBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "black";
    using DeclaredNode::DeclaredNode;

    // Nothing passes it, nothing it draws is specular, nothing reaches its
    // far side, and it neither polarises nor disperses, at every vertex:
    // light transport need not ask (an emitter's surface is asked at every
    // connection to it).
    bool prepareType(const PrepareData&) const override
    {
        fixedAnswers = NeverPassthrough | NeverPureSpecular | NeverTransmits | Depolarizing | NeverDispersedPdf;
        return true;
    }

    // Records Absorbed; no direction is written and nothing is drawn.
    void samplePdf(Bounce* bounce, AbstractSampler*) const override { bounce->directionState = Absorbed; }
    int drawNumbers() const override { return 0; }
    float pdf(const Bounce&, const Vec3f&, const Vec3f&, bool) const override { return 0.f; }
    float decay(const Bounce&, const Vec3f&, bool) const override { return 0.f; }
    void multiply(StokesVectors* sv, const Bounce&) const override { setZero(sv); }
};
