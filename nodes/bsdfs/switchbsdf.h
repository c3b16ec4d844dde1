#pragma once

#include <string>
#include <vector>

#include "nodes/bsdfs/abstractbsdf.h"

class AbstractScalarShader;

// One of an ordered list of member BSDFs ("bsdf1", "bsdf2", ...) per shading
// point (type "switch"): the scalar shader "switch" (0.5 by default) gives v
// and member floor(n v), clamped to the list, answers every question at that
// point. There is no blending: a textured switch makes a surface that is one
// BSDF here and another there. A list without members gets a black member
// named "default" at preparation.
//
// A switch shader that reads the path's directions (an angular one) selects
// only once the direction to draw is known: the members then draw evenly,
// the density and pass-through are those of that draw and the decay the
// largest of the members'; the product is the selected member's at the two
// directions.
class SwitchBsdf : public DeclaredNode<SwitchBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "switch";

    explicit SwitchBsdf(const std::string& name);
    SwitchBsdf(const SwitchBsdf& other) = default;

    // Only the obsolete "forcestep": true is taken silently, anything else is
    // refused with an error (blending is the blend BSDF's).
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;

    // Binds the switch shader and the members; false without the shader or
    // without any member.
    bool prepareType(const PrepareData& data) const override;

    // The member the shader selects at ctx.
    int getBsdfIndex(const ShaderContext& ctx) const;

    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const override;
    void multiply(StokesVectors* sv, const Bounce& bounce) const override;
    SSVec dispersionPdfRatios(const Bounce& bounce) const override;
    bool hasDispersedPdf(const Bounce& bounce) const override;
    bool polarized() const override { return m_polarized; }
    bool hasZeroTransmission(const Bounce& bounce) const override;
    bool isPureSpecular(const Bounce& bounce) const override;
    bool mayHavePassthrough(bool refracting) const override { return m_passthrough[refracting ? 1 : 0]; }
    float passthroughProba(const Bounce& bounce, const Vec3f& v) const override;
    // The members' most when they draw evenly, else the family's.
    int drawNumbers() const override { return m_evenDraw ? m_drawNumbers : AbstractBsdf::drawNumbers(); }

    // Non-owning; filled by prepareType.
    mutable std::vector<const AbstractBsdf*> bsdfs;
    mutable const AbstractScalarShader* switchShader = nullptr;

private:
    const AbstractBsdf& selected(const Bounce& bounce) const { return *bsdfs[getBsdfIndex(bounce.shaderContext())]; }

    mutable bool m_polarized = false;
    mutable bool m_passthrough[2] = {false, false};
    // Members drawn evenly: the switch value reads the directions.
    mutable bool m_evenDraw = false;
    mutable int m_drawNumbers = 0;
};
