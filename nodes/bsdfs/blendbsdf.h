#pragma once

#include <string>
#include <vector>

#include "nodes/bsdfs/abstractbsdf.h"

class AbstractScalarShader;
class DrawChoices;

// An ordered list of member BSDFs ("bsdf1", "bsdf2", ...) blended by a
// scalar shader (type "blend"; fixed child "blend", 0.5 by default): the
// value, clamped to [0, 1], is spread over the list, and at (N - 1) * value
// the neighbouring members i and i + 1 mix with the weights 1 - f and f.
// Sampling picks one of them with those probabilities; densities, decays and
// products are the mixtures. A list without members gets a black member
// named "default" at preparation.
//
// A blend shader that reads the path's directions (an angular one) gives
// its value only once the direction to draw is known, so it cannot choose
// the member that draws it: such a blend draws from every member evenly,
// its density and pass-through are those of that draw, its decay the
// largest of the members' (a path goes on wherever a member may take it),
// and only the product weighs the members by the value at the two
// directions.
class BlendBsdf : public DeclaredNode<BlendBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "blend";

    explicit BlendBsdf(const std::string& name);
    BlendBsdf(const BlendBsdf& other) = default;

    // Only the obsolete "forcestep": false is taken silently, true is refused
    // with an error (step blending is the switch BSDF's).
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;

    // Binds the blend shader and the members; false without the shader or
    // without any member.
    bool prepareType(const PrepareData& data) const override;

    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const override;
    void multiply(StokesVectors* sv, const Bounce& bounce) const override;
    SSVec dispersionPdfRatios(const Bounce& bounce) const override;
    bool hasDispersedPdf(const Bounce& bounce) const override;
    bool polarized() const override { return m_polarized; }
    // The most any member takes (the choice of the member takes none).
    int drawNumbers() const override { return m_drawNumbers; }
    bool hasZeroTransmission(const Bounce& bounce) const override;
    bool isPureSpecular(const Bounce& bounce) const override;
    bool mayHavePassthrough(bool mediaDiffer) const override { return m_passthrough[mediaDiffer ? 1 : 0]; }
    float passthroughProba(const Bounce& bounce, const Vec3f& v) const override;

    // The two neighbouring members at the vertex and the weight of the second.
    struct Ratio
    {
        const AbstractBsdf* lower;
        const AbstractBsdf* upper;
        float f;
    };
    Ratio getRatio(const ShaderContext& ctx) const;

    // Non-owning; filled by prepareType.
    mutable std::vector<const AbstractBsdf*> members;
    mutable const AbstractScalarShader* blend = nullptr;

private:
    // The member that draws, for a value known before the draw.
    const AbstractBsdf* drawingMember(const Bounce& bounce, DrawChoices* choice) const;

    mutable bool m_polarized = false;
    // Members drawn evenly: the blend value reads the directions.
    mutable bool m_evenDraw = false;
    mutable bool m_passthrough[2] = {false, false};
    mutable int m_drawNumbers = 0;
};
