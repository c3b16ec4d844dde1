#pragma once

#include <string>

#include "nodes/materials/abstractmaterial.h"

class AbstractScalarShader;
class MemberVertex;

// Two materials mixed by a weight a scalar shader gives at each shading
// point (type "blend", deprecated in favour of the blend and switch BSDFs):
// weight 0 is "material_a" alone, 1 is "material_b" alone, weights outside
// [0, 1] count as the nearer end and "forcestep" rounds the weight to 0 or
// 1 (0.5 to A). In between every operation combines both answers linearly;
// sampling picks one material with probability of the weight. A blend
// never emits, and carries material A's bulk medium (material B may not
// have one). A weight that reads the path's directions (an angular shader)
// is known only once the direction to draw is: the two materials then draw
// evenly, the density and pass-through are those of that draw, the decay
// the larger of the two, and only the product weighs them by the weight.
// A member with a normal shader of its own answers in its own shading
// frame (the blend itself has no normal shader, so the vertex keeps the
// surface's normal): its product is weighed by the cosine of the light
// direction to its normal, as it would be alone.
class BlendMaterial : public DeclaredNode<BlendMaterial, AbstractMaterial>
{
public:
    static constexpr const char* typeNameStatic = "blend";

    // Two null materials and a uniform weight of 0.5.
    explicit BlendMaterial(const std::string& name);
    BlendMaterial(const BlendMaterial& other) = default;

    static void declareParameters(Declaration& d);

    // Binds the two materials and the weight shader (false, silently, when
    // one is missing or of another class); refuses a bulk medium on
    // material B, warns about one on material A and about the deprecation.
    bool prepareType(const PrepareData& data) const override;

    // The choice of the material from a number beside the sequence, and
    // the chosen material's draw padded to drawNumbers (see BlendBsdf).
    void sampleBrdfPdf(Bounce* bounce, AbstractSampler* sampler) const override;
    // The larger of the two materials'.
    int drawNumbers() const override;
    float pdf(const Bounce& bounce, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& known, bool eyePath) const override;
    void multiplyBsdf(StokesVectors* sv, const Bounce& bounce) const override;
    // The density-weighted mean of both materials' ratios; all ones where
    // neither material could have sampled the direction.
    SSVec dispersionPdfRatios(const Bounce& bounce) const override;
    bool hasZeroTransmission(const Bounce& bounce) const override;
    bool mayHavePassthrough(bool mediaDiffer) const override;
    float passthroughProba(const Bounce& bounce, const Vec3f& known) const override;
    bool isPureSpecular(const Bounce& bounce) const override;
    Vec3f shadedNormalTS(const Bounce& bounce) const override;
    Vec3f shadedNormalWS(const Bounce& bounce, const Vec3f& n) const override;

    bool forcestep = false;
    // Non-owning; set by prepareType.
    mutable const AbstractMaterial* materialA = nullptr;
    mutable const AbstractMaterial* materialB = nullptr;
    mutable const AbstractScalarShader* weightShader = nullptr;

private:
    // False where m is purely specular and the directions miss its own
    // delta lobe (the other member's drew them): it adds nothing there.
    bool answers(const AbstractMaterial* m, const MemberVertex& member) const;

    // Which material answers alone, or both with weights 1 - w and w.
    struct Choice
    {
        const AbstractMaterial* alone;
        float w;
    };
    Choice choose(const Bounce& bounce) const;
    // The choice of the material that draws: choose's, or half and half for
    // a weight that reads the directions.
    Choice drawChoice(const Bounce& bounce) const;
    mutable bool evenDraw = false;
};
