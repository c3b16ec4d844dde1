/*
 * Scatters light in one of four ways at a vertex: straight through, mirrored by a clear coat,
 * reflected by a rough or mirror-like specular layer, or reflected diffusely. lobes turns the
 * child shaders into four weights, sampleBrdfPdf picks an outcome from them and records it in
 * directionState, and pdf and multiplyBsdf read that state to give the matching density and value.
 * A change to the weights or to the half-vector draw has to be made in sampling and density alike,
 * or the estimates become biased. prepareType must have succeeded before any of this runs.
 */
#include "nodes/materials/axfsvmaterial.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/bounce.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "nodes/filtershaders/uniformcolorshader.h"
#include "nodes/normalshaders/abstractnormalshader.h"
#include "nodes/roughnesses/beckmannroughness.h"
#include "nodes/scalarshaders/uniformscalarshader.h"

namespace {

using Vec3f = GableMath::Vec3<float>;

constexpr float invPi = 0.31830987f;
constexpr float twoPi = 6.2831855f;

// The Oren-Nayar coefficients with interreflection at sigma = 0.5 rad.
constexpr float C1 = 0.7844828f, C2 = 0.3308824f, C3 = 0.09191176f, C4 = 0.11184211f;

float pow5(float x) { return (x * x) * (x * x) * x; }

// NaN comes through unchanged because both comparisons are false, which is why getDiffuseColor
// tests isfinite before clamping.
float clamp01(float x) { return x < 0.f ? 0.f : (x > 1.f ? 1.f : x); }

// A zero vector is returned as it is instead of being divided by zero; the sum of two opposite
// directions is such a case.
Vec3f normalizedIfLong(const Vec3f& v)
{
    const float l = v.length();
    return l > 0.f ? v * (1.f / l) : v;
}

void setZero(StokesVectors* sv) { sv->setZero(Vec3f(0.f, 0.f, 0.f), Vec3f(0.f, 0.f, 0.f)); }

// The result refers into the bounce itself, so sampleBrdfPdf takes a copy before it writes
// directions there.
const Vec3f& known(const Bounce& b) { return b.hasFlag(Bounce::EyePath) ? b.kEt : b.kLt; }

} // namespace

AxfSVMaterial::AxfSVMaterial(const std::string& name) : DeclaredNode(name)
{
    // The slot list starts afresh here, which is why "bump" is declared again below although the
    // base constructor added it.
    clearChildStructure();
    addChild(std::make_shared<UniformColorShader>("diffuse", 0.f), false);
    addChild(std::make_shared<UniformScalarShader>("fresnel", 0.04f), false);
    addChild(std::make_shared<BeckmannRoughness>("roughness"), false);
    addChild("filtershader", "specular");
    addChild("scalarshader", "tsrotation");
    addChild("normalshader", "bump");
    addChild("scalarshader", "alpha");
    addChild("normalshader", "clearcoat-normal");
    addChild("scalarshader", "clearcoat-ior");
}

void AxfSVMaterial::declareParameters(Declaration& d)
{
    // assignChoiceIndex receives the enum value, so the order of these words must match the order
    // of the diffuseModel enumerators.
    d.customValue(Parameter(Parameter::Choice_t{}, "diffuse-model", 0, {"lambert", "oren-nayar"}),
                  [](const AxfSVMaterial& n, Parameter& p) { p.assignChoiceIndex(n.diffuseModel); },
                  [](AxfSVMaterial& n, const GableTypes::Value& v) {
                      // The model is matched by its text; an unknown word returns false before
                      // anything is assigned, so the previous model stays.
                      const std::string text = v.toString(nullptr, 0, "\n");
                      if (text == "lambert")
                          n.diffuseModel = Lambert;
                      else if (text == "oren-nayar")
                          n.diffuseModel = OrenNayar;
                      else
                          return false;
                      return true;
                  });
    // Nine numbers in the order the matrix parameters write them; anything
    // else leaves the transform unchanged.
    d.mat3("uvtran", static_cast<GableMath::Mat3<float> AxfSVMaterial::*>(&AbstractMaterial::uvTransform));
}

bool AxfSVMaterial::prepareType(const PrepareData&) const
{
    diffuse = getEffectiveChild<AbstractFilterShader>("diffuse").get();
    specular = getEffectiveChild<AbstractFilterShader>("specular").get();
    roughness = getEffectiveChild<AbstractRoughness>("roughness").get();
    fresnel = getEffectiveChild<AbstractScalarShader>("fresnel").get();
    tsrotation = getEffectiveChild<AbstractScalarShader>("tsrotation").get();
    alphaShader = getEffectiveChild<AbstractScalarShader>("alpha").get();
    clearcoatNormal = getEffectiveChild<AbstractNormalShader>("clearcoat-normal").get();
    clearcoatIor = getEffectiveChild<AbstractScalarShader>("clearcoat-ior").get();
    // These two are dereferenced elsewhere without a test, so preparation fails if either is
    // missing. The other children may be null, and their uses check for it.
    return diffuse && fresnel;
}

// --- helpers -----------------------------------------------------------------

float AxfSVMaterial::alpha(const ShaderContext& ctx) const { return alphaShader ? alphaShader->value(ctx) : 1.f; }

// Schlick's approximation: f0 at normal incidence, rising to 1 at grazing. For f0 = 0.04 and c =
// 0.5 the added part is 0.96 * 0.03125 = 0.03, giving 0.07. The sign of c is ignored, and a cosine
// rounded above 1 counts as normal incidence.
float AxfSVMaterial::specularReflectionCoefficient(const ShaderContext& ctx, float c) const
{
    const float f0 = fresnel->value(ctx);
    const float a = std::fabs(c);
    const float x = a <= 1.f ? 1.f - a : 0.f;
    return f0 == 1.f ? f0 : f0 + (1.f - f0) * pow5(x);
}

// The Fresnel reflectance of a dielectric, averaged over s and p. For n = 1.5 and c = 1, g is 1.5,
// rs and rp are both -0.2, and the result is 0.04.
float AxfSVMaterial::clearcoatReflectionCoefficient(const ShaderContext& ctx, float c) const
{
    if (!clearcoatIor)
        return 0.f;
    const float n = clearcoatIor->value(ctx);
    // Written as a negation so that NaN is refused too. With n above 1, g stays positive and
    // neither quotient below can divide by zero.
    if (!(n > 1.f))
        return 0.f;
    c = clamp01(c);
    const float n2 = n * n;
    const float g = std::sqrt(n2 - 1.f + c * c);
    const float rs = (c - g) / (c + g);
    const float rp = (g - c * n2) / (g + c * n2);
    return (rs * rs + rp * rp) * 0.5f;
}

float AxfSVMaterial::diffuseFresnelWeight(const Bounce& bounce) const
{
    return diffuseFresnelWeight(bounce.shaderContext(), known(bounce).z);
}

// What the specular layer leaves for the diffuse lobe. With f0 = 0.04 it is 1 - 0.04 * 0.96 =
// 0.9616 at normal incidence and falls to 0.04 at grazing, where the reflection coefficient is 1.
float AxfSVMaterial::diffuseFresnelWeight(const ShaderContext& ctx, float c) const
{
    return 1.f - specularReflectionCoefficient(ctx, c) * (1.f - fresnel->value(ctx));
}

// A missing roughness counts as a perfect mirror, so a caller that gets false may use the
// roughness pointer without testing it.
bool AxfSVMaterial::flat(const ShaderContext& ctx) const { return !roughness || roughness->isFlatSpecular(ctx); }

// The shader value is a fraction of a full turn: 0.25 becomes pi / 2. An isotropic roughness gets
// 0, as turning it changes nothing.
float AxfSVMaterial::rotation(const ShaderContext& ctx) const
{
    return roughness && roughness->isAnisotropic() && tsrotation ? twoPi * tsrotation->value(ctx) : 0.f;
}

// Chooses between the two roughness functions: multiplyBsdf asks for hvalue, specularPdfBase for
// hpdf. A flat surface gives 0, because its reflection is a discrete event handled through
// MirrorReflection. The half vector is folded to positive z first, so both sides of the surface
// look alike.
float AxfSVMaterial::hpdf(const Bounce& bounce, const Vec3f& h, bool value) const
{
    const ShaderContext ctx = bounce.shaderContext();
    if (flat(ctx))
        return 0.f;
    const Vec3f up(h.x, h.y, std::fabs(h.z));
    return value ? roughness->hvalue(up, rotation(ctx), ctx) : roughness->hpdf(up, rotation(ctx), ctx);
}

// The weights depend on the direction k alone, so pdf can evaluate them from either end of the
// path. decay returns the sum of these same four terms, and the two have to be kept in step.
AxfSVMaterial::Lobes AxfSVMaterial::lobes(const Bounce& bounce, const Vec3f& k) const
{
    const ShaderContext ctx = bounce.shaderContext();
    const float c = k.z;
    const float a = alpha(ctx);
    const float sigmaD = specular ? specular->decay(ctx) : 1.f;
    Lobes l;
    l.specular = a * specularReflectionCoefficient(ctx, c) * sigmaD;
    l.clearcoat = clearcoatReflectionCoefficient(ctx, c);
    l.diffuse = diffuse->decay(ctx) * a * diffuseFresnelWeight(ctx, c);
    l.passthrough = 1.f - a;
    return l;
}

float AxfSVMaterial::specularPdfBase(const Bounce& bounce, const Vec3f& a, const Vec3f& b) const
{
    const Vec3f h = normalizedIfLong(a + b);
    // Sampling draws half vectors above the tangent plane on the side of a:
    // one below it (the twin of a direction folded back above the surface,
    // for instance) is never drawn.
    if (!(a.z < 0.f ? h.z < 0.f : h.z > 0.f))
        return 0.f;
    const float ah = a.dot(h);
    const float p = std::max(ah, 0.f);
    const float q = std::max(Vec3f(-a.x, -a.y, a.z).dot(h), 0.f);
    // A half vector that neither of its two pre-images reaches from a has
    // no density (and must not divide by zero).
    if (!(p + q > 0.f) || !(ah > 0.f))
        return 0.f;
    // The draw keeps a half vector or swaps it for its twin turned by 180 degrees, so h arises
    // from two drawn vectors, each leading to it with probability p / (p + q); hence the factor 2.
    // Dividing by 4 ah converts a density over half vectors to one over directions. For a along
    // the normal p equals q, and what remains is hpdf / (4 ah).
    return hpdf(bounce, h) * 2.f * (p / (q + p)) / (4.f * ah);
}

float AxfSVMaterial::specularPdf(const Bounce& bounce, const Vec3f& a, const Vec3f& b) const
{
    if (bounce.directionState == MirrorReflection)
        return flat(bounce.shaderContext()) ? 1.f : 0.f;
    // Sampling folds a direction that falls below the surface back up by flipping z, so b can come
    // from itself or from its mirror image. Both densities are added; without the second term the
    // result would be too small.
    if (bounce.directionState == Scattered && a.z * b.z > 0.f)
        return specularPdfBase(bounce, a, b) + specularPdfBase(bounce, a, Vec3f(b.x, b.y, -b.z));
    return 0.f;
}

float AxfSVMaterial::diffusePdf(const Bounce& bounce, const Vec3f& b) const
{
    if (!(bounce.kEt.z * bounce.kLt.z > 0.f))
        return 0.f;
    // The cosine density that both diffuse draws in sampleBrdfPdf produce; it integrates to 1 over
    // the hemisphere.
    return std::fabs(b.z) * invPi;
}

SSVec AxfSVMaterial::getDiffuseColor(const Bounce& bounce) const
{
    const SSVec rho = diffuse->getPackedValues(bounce.shaderContext());
    if (diffuseModel != OrenNayar)
        return rho;
    const Vec3f& e = bounce.kEt;
    const Vec3f& l = bounce.kLt;
    const float ez = std::fabs(e.z), lz = std::fabs(l.z);
    const float se = std::sqrt(std::max(0.f, 1.f - e.z * e.z)), sl = std::sqrt(std::max(0.f, 1.f - l.z * l.z));
    const float s = se * sl;
    // Taking the normal components out of the dot product leaves se * sl * cosPhi. When either
    // direction lies along the normal the azimuth is undefined, and 0 is used.
    const float cosPhi = s > 0.f ? (bounce.kE.dot(bounce.kL) - ez * lz) / s : 0.f;
    // Beta is the smaller of the two polar angles, hence the larger cosine and smaller sine; alpha
    // is the larger angle.
    const float cosBeta = std::max(ez, lz);
    const float sinBeta = std::min(se, sl);
    const float sinAlpha = std::max(se, sl);
    const float tanBeta = sinBeta / cosBeta;
    const float u = ez * lz - s;
    // u is the cosine of the sum of the polar angles, so tau is the tangent of half that sum. For
    // two angles of 45 degrees u is 0 and tau is 1.
    const float tau = std::sqrt((1.f - u) / (1.f + u));
    const float a = cosPhi >= 0.f ? sinAlpha : sinAlpha - std::pow(1.f - cosBeta, 1.5f);
    float l1 = C1 + C2 * cosPhi * a * tanBeta + C3 * (1.f - lz) * (1.f - ez) * (1.f - std::fabs(cosPhi)) * tau;
    float l2 = C4 * (1.f - (1.f - cosBeta) * cosPhi);
    // When both directions graze the surface, cosBeta is 0 and tanBeta infinite, so the factor can
    // turn into infinity or NaN; it then counts as 0.
    l1 = std::isfinite(l1) ? clamp01(l1) : 0.f;
    l2 = std::isfinite(l2) ? clamp01(l2) : 0.f;
    // The squared colour belongs to light that met the surface twice, which is why a dark or
    // saturated colour gains little from l2.
    return rho * l1 + rho * rho * l2;
}

// --- family operations ---------------------------------------------------------

void AxfSVMaterial::sampleBrdfPdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const ShaderContext ctx = bounce->shaderContext();
    const bool eye = bounce->hasFlag(Bounce::EyePath);
    const Vec3f k = known(*bounce);
    const Lobes w = lobes(*bounce, k);
    const float pass = w.passProbability();
    const float reflecting = w.reflecting();
    // No lobe carries anything here: the vertex absorbs.
    if (!(pass > 0.f) && !(reflecting > 0.f)) {
        bounce->directionState = Absorbed;
        return;
    }
    // Writes the direction opposite to the known one, so the rest of the draw is the same for eye
    // and light paths.
    auto setTangent = [&](const Vec3f& v) {
        if (eye)
            bounce->setKLt(v);
        else
            bounce->setKEt(v);
    };
    if (sampler->branchingTest(pass)) {
        if (eye)
            bounce->setKL(-bounce->kE);
        else
            bounce->setKE(-bounce->kL);
        bounce->directionState = Passthrough;
        return;
    }
    if (!(reflecting > 0.f)) {
        bounce->directionState = Absorbed;
        return;
    }
    // The tests are nested, so their probabilities multiply: with pass 0.2, reflecting 0.5 and
    // clearcoat 0.1, this lobe is reached with 0.8 * 0.2 = 0.16. pdf gets the same from 0.1 * (0.8
    // / 0.5).
    if (sampler->branchingTest(w.clearcoat / reflecting)) {
        setTangent(Vec3f(-k.x, -k.y, k.z));
        bounce->directionState = ClearcoatReflection;
        return;
    }
    if (sampler->branchingTest(w.specular / (w.diffuse + w.specular))) {
        if (flat(ctx)) {
            setTangent(Vec3f(-k.x, -k.y, k.z));
            bounce->directionState = MirrorReflection;
            return;
        }
        // Separate declarators fix the order of the two draws; as arguments of one call they could
        // be evaluated in either order.
        const float u1 = float(sampler->next()), u2 = float(sampler->next());
        const Vec3f h = roughness->sampleHpdf(u1, u2, rotation(ctx), ctx);
        const Vec3f hm(-h.x, -h.y, h.z);
        const float p = std::max(k.dot(h), 0.f), q = std::max(k.dot(hm), 0.f);
        // Choosing between h and its twin in proportion to their cosines with k favours the facet
        // that faces k. The two dot products add up to 2 * k.z * h.z, so with both z positive at
        // least one is above zero and the quotient is defined.
        const Vec3f m = normalizedIfLong(sampler->branchingTest(p / (p + q)) ? h : hm);
        Vec3f out = m * (2.f * k.dot(m)) - k;
        // A steep half vector can send the reflection below the surface. It is folded up rather
        // than dropped, and specularPdf accounts for this with its second term.
        out.z = std::fabs(out.z);
        setTangent(out);
        bounce->directionState = Scattered;
        return;
    }
    if (sampler->metropolisType()) {
        const Vec3f& kw = eye ? bounce->kE : bounce->kL;
        // This branch works in world space, so the normal is first turned to the side of the known
        // direction.
        Vec3f n = bounce->normal;
        if (!(n.dot(kw) > 0.f))
            n = -n;
        const Vec3f s = sampler->sampleCosineHemisphereF(n);
        if (eye)
            bounce->setKL(s);
        else
            bounce->setKE(s);
    } else {
        // Turns a uniform point on the sphere into a cosine-distributed direction: |s.z| is
        // uniform in 0 to 1 and becomes the squared cosine. For s.z = 0.25 the new z is 0.5 and
        // the tangential length is sqrt(0.75) = 0.866, which again gives a unit vector.
        const Vec3f s = sampler->sampleUnitSphereF();
        const float z = std::fabs(s.z);
        const float d = 1.f - s.z * s.z;
        // At the poles the direction is the normal itself.
        const float q = d > 0.f ? std::sqrt((1.f - z) / d) : 0.f;
        setTangent(Vec3f(s.x * q, s.y * q, std::min(std::sqrt(z), 1.f)));
    }
    bounce->directionState = Scattered;
}

float AxfSVMaterial::pdf(const Bounce& bounce, bool eyePath) const
{
    // The density of a draw from the side eyePath names: its lobe weights
    // are those of that side's direction, whichever side the path came from.
    const Vec3f& a = eyePath ? bounce.kEt : bounce.kLt;
    const Vec3f& b = eyePath ? bounce.kLt : bounce.kEt;
    const Lobes w = lobes(bounce, a);
    const float pP = w.passProbability();
    const float reflecting = w.reflecting();
    // The lobes share what the pass-through leaves; with no lobe carrying
    // anything the vertex absorbs, whatever was drawn.
    const float share = reflecting > 0.f ? (1.f - pP) / reflecting : 0.f;
    const float pS = w.specular * share, pD = w.diffuse * share, pC = w.clearcoat * share;
    if (bounce.directionState == Passthrough)
        return pP;
    const float s = specularPdf(bounce, a, b);
    if (bounce.directionState == Scattered)
        return pS * s + pD * diffusePdf(bounce, b);
    if (bounce.directionState == ClearcoatReflection)
        return pS * s + pC;
    // For MirrorReflection s is 1 on a flat surface, so this is the discrete probability of that
    // lobe. In the other states that get here s is 0.
    return pS * s;
}

float AxfSVMaterial::decay(const Bounce& bounce, const Vec3f& k, bool) const
{
    const ShaderContext ctx = bounce.shaderContext();
    const float c = k.z;
    const float a = alpha(ctx);
    const float sigmaD = specular ? specular->decay(ctx) : 1.f;
    return clearcoatReflectionCoefficient(ctx, c) + a * specularReflectionCoefficient(ctx, c) * sigmaD +
           diffuse->decay(ctx) * a * diffuseFresnelWeight(ctx, c) + (1.f - a);
}

void AxfSVMaterial::multiplyBsdf(StokesVectors* sv, const Bounce& bounce) const
{
    const ShaderContext ctx = bounce.shaderContext();
    const bool eye = bounce.hasFlag(Bounce::EyePath);
    const Vec3f& e = bounce.kEt;
    const Vec3f& l = bounce.kLt;
    if (bounce.directionState == Passthrough) {
        const float z = std::fabs(eye ? l.z : e.z);
        // A grazing pass-through carries nothing (and must not divide by 0).
        if (!(z > 0.f)) {
            setZero(sv);
            return;
        }
        // The values set here leave out the cosine factor, so a discrete event divides by it to
        // cancel it later. With alpha 0.7 and z 0.5 the scale is multiplied by 0.3 / 0.5 = 0.6.
        sv->scale *= (alphaShader ? 1.f - alpha(ctx) : 0.f) / z;
        return;
    }
    // A reflection needs both directions on the same side; the negated test also sends zero
    // cosines and NaN this way.
    if (!(e.z * l.z > 0.f)) {
        setZero(sv);
        return;
    }
    sv->scale *= alpha(ctx);
    const bool isFlat = flat(ctx);
    const Vec3f h = normalizedIfLong(e + l);
    const float ho = h.dot(l);
    const float o = clamp01(ho);
    const float t = ho < 0.f ? 1.f : (ho > 1.f ? 0.f : 1.f - o);
    const float f0 = fresnel->value(ctx);
    // The facets act as small mirrors tilted towards h, so the Fresnel term takes the cosine to h
    // and not, as the lobe weights do, the one to the normal.
    const float F = f0 == 1.f ? f0 : f0 + (1.f - f0) * pow5(t);
    const float lz = std::fabs(l.z);
    switch (bounce.directionState) {
    case Scattered: {
        const SSVec rho = getDiffuseColor(bounce);
        // A flat specular layer reflects in the MirrorReflection state, so just the diffuse part
        // is left for Scattered.
        if (isFlat) {
            sv->multiplyDepolarized(rho * invPi);
            return;
        }
        const float D = hpdf(bounce, h, true);
        const SSVec sigma = specular ? specular->getPackedValues(ctx) : SSVec(1.f);
        const float spec = o > 0.f ? F * D / (4.f * o) / lz : 0.f;
        // What the specular term leaves to the diffuse lobe is that of the
        // eye-side direction, whichever end the path was traced from: the
        // value of a pair of directions is the same for eye and light paths.
        sv->multiplyMuellerSPD(sigma * spec, sigma * spec, rho * (diffuseFresnelWeight(ctx, e.z) * invPi));
        return;
    }
    case MirrorReflection:
        // Agrees with specularPdf, which gives this state a density just on a flat surface.
        if (isFlat)
            sv->scale *= F / lz;
        else
            setZero(sv);
        return;
    case ClearcoatReflection: {
        const float n = clearcoatIor ? clearcoatIor->value(ctx) : 1.f;
        // Without an index shader n2 is 1, so g equals c and both amplitudes vanish: no coat, no
        // reflection.
        const float n2 = clearcoatIor ? n * n : 1.f;
        sv->scale *= 1.f / lz;
        const float c = std::fabs(known(bounce).z);
        const float g = std::sqrt(c * c + n2 - 1.f);
        const float rs = (c - g) / (c + g);
        const float rp = (g - c * n2) / (g + c * n2);
        // s and p stay separate here, unlike the average used for the lobe weight, so the coat
        // polarises. For n = 1.5 and c = 0.5547, g is 1.248, rp is 0 and rs squared is 0.148.
        sv->multiplyMuellerSP(SSVec(rs * rs), SSVec(rp * rp));
        return;
    }
    default:
        setZero(sv);
        return;
    }
}

bool AxfSVMaterial::hasZeroTransmission(const Bounce& bounce) const
{
    return !alphaShader || alpha(bounce.shaderContext()) >= 1.f;
}

// Asked without a vertex, so it answers for the whole surface: a bound alpha shader is enough,
// even where its value is 1. hasZeroTransmission decides at the vertex.
bool AxfSVMaterial::mayHavePassthrough(bool) const { return alphaShader != nullptr; }

float AxfSVMaterial::passthroughProba(const Bounce& bounce, const Vec3f&) const
{
    // The clamp keeps this a probability when the alpha shader returns a value outside 0 to 1.
    return alphaShader ? clamp01(1.f - alpha(bounce.shaderContext())) : 0.f;
}
