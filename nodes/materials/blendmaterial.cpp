#include "nodes/materials/blendmaterial.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "core/bounce.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/bsdfs/drawchoices.h"
#include "nodes/materials/nullmaterial.h"
#include "nodes/scalarshaders/uniformscalarshader.h"

namespace {

using Vec3f = GableMath::Vec3<float>;

Vec3f unitIfPositive(const Vec3f& v)
{
    const float length = v.length();
    return length > 0.f ? v * (1.f / length) : v;
}

// The vertex as a member material with a normal shader of its own sees it:
// its shading normal in place of the vertex's (made as the instance makes
// it for such a material alone, before a back face turns it), the frame
// rebuilt around it and both directions in that frame. A member without a
// normal shader sees the vertex itself.
class MemberVertex
{
public:
    MemberVertex(const AbstractMaterial* m, const Bounce& b) : m_vertex(&b)
    {
        if (!m->hasNormalShading())
            return;
        Bounce& v = m_own.emplace(b);
        const bool back = b.hasFlag(Bounce::BackFace);
        const Vec3f front = back ? b.normal * -1.f : b.normal;
        const Vec3f ts = m->shadedNormalTS(b);
        Vec3f shaded = unitIfPositive(b.tangent * ts.x + b.bitangent * ts.y + front * ts.z);
        shaded = unitIfPositive(m->shadedNormalWS(b, shaded));
        const float length = shaded.length();
        if (length > 0.5f && length < 2.f) {
            v.normal = back ? shaded * -1.f : shaded;
            v.bitangent = unitIfPositive(shaded.cross(b.tangent));
            v.tangent = v.bitangent.cross(shaded);
            v.cacheNormalsCosine();
        }
        v.setKE(b.kE);
        v.setKL(b.kL);
        m_vertex = &v;
    }

    const Bounce& operator*() const { return *m_vertex; }
    Bounce* get() { return m_own ? &*m_own : nullptr; }
    bool ownFrame() const { return m_own.has_value(); }

    // A direction known in the vertex's tangent frame, in the member's.
    Vec3f tangentForm(const Bounce& b, const Vec3f& known) const
    {
        if (!m_own)
            return known;
        return m_own->toTangent(b.tangent * known.x + b.bitangent * known.y + b.normal * known.z);
    }

    // Light transport weighs a vertex's product by the cosine of the light
    // direction to the vertex's shading normal; a member's product wants
    // its own normal's. A direction that the member's normal and the
    // surface put on different sides carries nothing through that member,
    // as light transport refuses it at a vertex of that material alone.
    float cosineRatio(const Bounce& b) const
    {
        if (!m_own)
            return 1.f;
        if (m_own->isRayForbidden(b.kL) || m_own->isRayForbidden(b.kE))
            return 0.f;
        const float at = std::fabs(b.kLt.z);
        return at > 0.f ? std::fabs(m_own->kLt.z) / at : 0.f;
    }

private:
    const Bounce* m_vertex;
    std::optional<Bounce> m_own;
};

} // namespace

BlendMaterial::BlendMaterial(const std::string& name) : DeclaredNode(name)
{
    clearChildStructure();
    addChild(std::make_shared<NullMaterial>("material_a"), false);
    addChild(std::make_shared<NullMaterial>("material_b"), false);
    addChild(std::make_shared<UniformScalarShader>("blend", 0.5f), false);
}

void BlendMaterial::declareParameters(Declaration& d)
{
    d.customValue(Parameter(Parameter::Bool_t{}, "forcestep", false),
                  [](const BlendMaterial& n, Parameter& p) { p.assignBool(n.forcestep); },
                  [](BlendMaterial& n, const GableTypes::Value& v) {
                      n.forcestep = v.toBool(nullptr);
                      return true;
                  });
}

bool BlendMaterial::prepareType(const PrepareData&) const
{
    materialA = getEffectiveChild<AbstractMaterial>("material_a").get();
    materialB = getEffectiveChild<AbstractMaterial>("material_b").get();
    weightShader = getEffectiveChild<AbstractScalarShader>("blend").get();
    if (!materialA || !materialB || !weightShader)
        return false;
    bulkMedium = materialA->bulkMedium;
    normalShader = nullptr;
    emitter = nullptr;
    if (materialB->bulkMedium) {
        GABLE_LOG_ERROR("Blend material with bulk medium on sub material B is not supported");
        return false;
    }
    if (materialA->bulkMedium)
        GABLE_LOG_WARN("Using bulk medium with blend material is error prone and not advised");
    GABLE_LOG_WARN("Blend material is deprecated, you should use blend or switch BSDF instead");
    evenDraw = weightShader->readsDirections();
    return true;
}

BlendMaterial::Choice BlendMaterial::choose(const Bounce& bounce) const
{
    const float w = weightShader->value(bounce.shaderContext());
    if (w < 0.f)
        return {materialA, 0.f};
    if (w > 1.f)
        return {materialB, 1.f};
    if (forcestep)
        return w > 0.5f ? Choice{materialB, 1.f} : Choice{materialA, 0.f};
    if (w == 0.f)
        return {materialA, 0.f};
    if (w == 1.f)
        return {materialB, 1.f};
    if (!(w == w)) // a weight that is not a number mixes nothing in
        return {materialA, 0.f};
    return {nullptr, w};
}

BlendMaterial::Choice BlendMaterial::drawChoice(const Bounce& bounce) const
{
    return evenDraw ? Choice{nullptr, 0.5f} : choose(bounce);
}

void BlendMaterial::sampleBrdfPdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const float w = evenDraw ? 0.5f : weightShader->value(bounce->shaderContext());
    double p = w;
    if (evenDraw)
        p = 0.5;
    else if (w < 0.f)
        p = 0.0;
    else if (w > 1.f)
        p = 1.0;
    else if (forcestep)
        p = w > 0.5f ? 1.0 : 0.0;
    if (sampler->metropolisType()) {
        // A number of its own for the choice, whatever the weight.
        DrawChoices choice(sampler);
        sampleMember(choice.choose(p) ? materialB : materialA, bounce, sampler);
        return;
    }
    DrawChoices choice(sampler->offSequence());
    PaddedDraw draw(sampler, drawNumbers());
    sampleMember(choice.choose(p) ? materialB : materialA, bounce, &draw);
    draw.pad();
}

void BlendMaterial::sampleMember(const AbstractMaterial* m, Bounce* bounce, AbstractSampler* sampler)
{
    MemberVertex member(m, *bounce);
    Bounce* own = member.get();
    if (!own) {
        m->sampleBrdfPdf(bounce, sampler);
        return;
    }
    // The member draws in its own frame; the vertex keeps its frame and
    // takes what the draw set, its directions put back into that frame.
    m->sampleBrdfPdf(own, sampler);
    const Vec3f normal = bounce->normal, tangent = bounce->tangent, bitangent = bounce->bitangent;
    const float normalsCosine = bounce->normalsCosine;
    *bounce = *own;
    bounce->normal = normal;
    bounce->tangent = tangent;
    bounce->bitangent = bitangent;
    bounce->normalsCosine = normalsCosine;
    bounce->setKE(own->kE);
    bounce->setKL(own->kL);
}

int BlendMaterial::drawNumbers() const { return std::max(materialA->drawNumbers(), materialB->drawNumbers()); }

float BlendMaterial::pdf(const Bounce& bounce, bool eyePath) const
{
    const Choice c = drawChoice(bounce);
    if (c.alone)
        return c.alone->pdf(*MemberVertex(c.alone, bounce), eyePath);
    return std::fma(1.f - c.w, materialA->pdf(*MemberVertex(materialA, bounce), eyePath),
                    c.w * materialB->pdf(*MemberVertex(materialB, bounce), eyePath));
}

float BlendMaterial::decay(const Bounce& bounce, const Vec3f& known, bool eyePath) const
{
    const auto of = [&](const AbstractMaterial* m) {
        const MemberVertex member(m, bounce);
        return m->decay(*member, member.tangentForm(bounce, known), eyePath);
    };
    if (evenDraw)
        return std::max(of(materialA), of(materialB));
    const Choice c = choose(bounce);
    if (c.alone)
        return of(c.alone);
    return std::fma(1.f - c.w, of(materialA), c.w * of(materialB));
}

float BlendMaterial::passthroughProba(const Bounce& bounce, const Vec3f& known) const
{
    const auto of = [&](const AbstractMaterial* m) {
        const MemberVertex member(m, bounce);
        return m->passthroughProba(*member, member.tangentForm(bounce, known));
    };
    const Choice c = drawChoice(bounce);
    if (c.alone)
        return of(c.alone);
    return std::fma(1.f - c.w, of(materialA), c.w * of(materialB));
}

void BlendMaterial::multiplyBsdf(StokesVectors* sv, const Bounce& bounce) const
{
    const auto multiply = [&](const AbstractMaterial* m, StokesVectors* into) {
        const MemberVertex member(m, bounce);
        m->multiplyBsdf(into, *member);
        into->scale *= member.cosineRatio(bounce);
    };
    const Choice c = choose(bounce);
    if (c.alone) {
        multiply(c.alone, sv);
        return;
    }
    StokesVectors a(*sv);
    multiply(materialA, &a);
    a.scale *= 1.f - c.w;
    multiply(materialB, sv);
    sv->scale *= c.w;
    *sv += a;
}

SSVec BlendMaterial::dispersionPdfRatios(const Bounce& bounce) const
{
    const Choice c = drawChoice(bounce);
    if (c.alone)
        return c.alone->dispersionPdfRatios(*MemberVertex(c.alone, bounce));
    const bool eye = bounce.hasFlag(Bounce::EyePath);
    const MemberVertex a(materialA, bounce), b(materialB, bounce);
    const float pa = (1.f - c.w) * materialA->pdf(*a, eye);
    const float pb = c.w * materialB->pdf(*b, eye);
    const float total = pa + pb;
    // Neither material could have sampled the direction: nothing to correct.
    if (!(total != 0.f) || !std::isfinite(total))
        return SSVec(1.f);
    return (materialA->dispersionPdfRatios(*a) * pa + materialB->dispersionPdfRatios(*b) * pb) / total;
}

bool BlendMaterial::hasZeroTransmission(const Bounce& bounce) const
{
    const Choice c = drawChoice(bounce);
    if (c.alone)
        return c.alone->hasZeroTransmission(bounce);
    return materialA->hasZeroTransmission(bounce) && materialB->hasZeroTransmission(bounce);
}

bool BlendMaterial::mayHavePassthrough(bool mediaDiffer) const
{
    return materialA->mayHavePassthrough(mediaDiffer) || materialB->mayHavePassthrough(mediaDiffer);
}

bool BlendMaterial::isPureSpecular(const Bounce& bounce) const
{
    const Choice c = drawChoice(bounce);
    if (c.alone)
        return c.alone->isPureSpecular(bounce);
    return materialA->isPureSpecular(bounce) && materialB->isPureSpecular(bounce);
}

AbstractMaterial::Vec3f BlendMaterial::shadedNormalTS(const Bounce& bounce) const
{
    const Choice c = choose(bounce);
    if (c.alone)
        return c.alone->shadedNormalTS(bounce);
    const Vec3f a = materialA->shadedNormalTS(bounce), b = materialB->shadedNormalTS(bounce);
    return a * (1.f - c.w) + b * c.w;
}

AbstractMaterial::Vec3f BlendMaterial::shadedNormalWS(const Bounce& bounce, const Vec3f& n) const
{
    const Choice c = choose(bounce);
    if (c.alone)
        return c.alone->shadedNormalWS(bounce, n);
    const Vec3f a = materialA->shadedNormalWS(bounce, n), b = materialB->shadedNormalWS(bounce, n);
    return a * (1.f - c.w) + b * c.w;
}
