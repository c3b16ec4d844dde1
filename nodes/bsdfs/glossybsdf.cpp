/*
 * Samples and evaluates a surface that reflects either at a dielectric coat or from a diffuse base
 * below it. samplePdf makes its choices in a fixed order: passthrough or surface, then coat or
 * base, then a direction; pdf has to weight the same choices with the same probabilities. multiply
 * gives the scattering value itself, coat and base together, whichever of the two drew the
 * direction. All of this reads the shader pointers that prepareType binds, so a successful
 * prepareType must come first.
 */
#include "nodes/bsdfs/glossybsdf.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/bsdfs/drawshaders.h"
#include "nodes/bsdfs/orennayarbsdf.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "nodes/roughnesses/phongroughness.h"
#include "nodes/scalarshaders/abstractscalarshader.h"

namespace {

using Vec3f = GableMath::Vec3<float>;

constexpr float twoPi = 6.2831855f;

Vec3f normalizedOrSelf(const Vec3f& v)
{
    // A zero vector comes back unchanged, which avoids 0 / 0 when two directions cancel exactly.
    const float l = v.length();
    return l > 0.f ? v / l : v;
}

// Turns h half a circle about the surface normal. Sampling picks between a drawn microfacet normal
// and this twin, so the densities must count both.
Vec3f twin(const Vec3f& h) { return Vec3f(-h.x, -h.y, h.z); }

// 0 for a negative or non-finite factor.
float positive(float k) { return std::isfinite(k) && k > 0.f ? k : 0.f; }

} // namespace

GlossyBsdf::GlossyBsdf(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<ConstantFilterShader>("diffuse", ConstantFilterShader::defaultValue), false);
    addChild(std::make_shared<PhongRoughness>("roughness"), false);
    addChild("scalarshader", "tsrotation");
    addChild("scalarshader", "sigma");
}

void GlossyBsdf::declareParameters(Declaration& d)
{
    // Set through assignParameter: the range describes the value only.
    d.customValue(Parameter(Parameter::Real_t{}, "ior", 1.52, 1.0, 1000.0, 4),
                  [](const GlossyBsdf& b, Parameter& p) { p.assignReal(b.ior); },
                  [](GlossyBsdf& b, const GableTypes::Value& v) { return b.assignParameter("ior", v); });
}

bool GlossyBsdf::assignParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name != "ior")
        return false;
    bool ok = false;
    const float v = value.toNumber<float>(&ok);
    // A value that does not convert still changes the index: at 1 the reflectances in sp come out
    // as 0, so the coat reflects nothing. Another parameter name leaves ior untouched.
    ior = ok ? v : 1.f;
    return ok;
}

bool GlossyBsdf::prepareType(const PrepareData&) const
{
    diffuse = getEffectiveChild<AbstractFilterShader>("diffuse").get();
    roughness = getEffectiveChild<AbstractRoughness>("roughness").get();
    rotation = getEffectiveChild<AbstractScalarShader>("tsrotation").get();
    sigma = getEffectiveChild<AbstractScalarShader>("sigma").get();
    if (roughness && roughness->isAnisotropic())
        warnIfDrawReadsDirections(rotation, "Glossy", name());
    warnIfRoughnessReadsDirections(roughness, "Glossy", name());
    // A missing diffuse shader has to end the function here, since the next check calls into it. A
    // missing roughness is reported by the final return, which then skips the index test.
    if (!diffuse)
        return false;
    if (diffuse->max() > 1.f)
        GABLE_LOG_WARN("Glossy BSDF may have unphysical diffuse values above 1");
    return roughness != nullptr && usableCoatIndex("Glossy", ior, false);
}

bool GlossyBsdf::isFlat(const ShaderContext& ctx) const { return roughness->isFlatSpecular(ctx); }

float GlossyBsdf::angle(const ShaderContext& ctx) const
{
    // The shader gives the rotation as a fraction of a full turn, so 0.25 means a quarter turn,
    // about 1.571 radians. An isotropic roughness ignores it.
    return rotation && roughness->isAnisotropic() ? twoPi * rotation->value(ctx) : 0.f;
}

void GlossyBsdf::sp(float c, float* rs, float* rp) const
{
    const float a = std::fabs(c);
    const float eta2 = ior * ior;
    // This is the squared index times the squared cosine inside the coat, so no angle needs
    // computing. At a = 1 and index 1.52, g is 1.52, and both reflectances are (0.52 / 2.52)^2,
    // about 0.043. The sign of c is dropped, so either side gives the same result.
    const float g2 = eta2 - 1.f + a * a;
    // Below the critical angle of an index under 1 everything is reflected.
    if (g2 < 0.f) {
        *rs = *rp = 1.f;
        return;
    }
    const float g = std::sqrt(g2);
    // Grazing at an index of exactly 1: no interface, nothing reflected.
    if (a + g == 0.f) {
        *rs = *rp = 0.f;
        return;
    }
    const float s = (a - g) / (a + g);
    const float p = (g - a * eta2) / (g + a * eta2);
    *rs = s * s;
    *rp = p * p;
}

float GlossyBsdf::reflectionCoefficient(float c) const
{
    float rs, rp;
    sp(c, &rs, &rp);
    return 0.5f * (rs + rp);
}

float GlossyBsdf::hpdf(const Bounce& bounce, const Vec3f& h, bool value) const
{
    const ShaderContext ctx = bounce.shaderContext();
    // A flat coat reflects into a single direction, which has no finite density; glossyPdf and
    // multiply treat that case separately through SpecularReflection.
    if (isFlat(ctx))
        return 0.f;
    const Vec3f up(h.x, h.y, std::fabs(h.z));
    return value ? roughness->hvalue(up, angle(ctx), ctx) : roughness->hpdf(up, angle(ctx), ctx);
}

float GlossyBsdf::pdfBase(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool value) const
{
    const Vec3f h = normalizedOrSelf(from + to);
    // Sampled microfacet normals lie above the tangent plane: a pair whose
    // half vector does not (the twin of a folded-up sample) has no density.
    if (!(h.z > 0.f))
        return 0.f;
    const float r1 = std::max(0.f, h.dot(from));
    const float r2 = std::max(0.f, twin(h).dot(from));
    if (r1 == 0.f)
        return 0.f;
    // The half vector h can arise from drawing h or from drawing its twin, hence the factor 2, and
    // it is then kept with probability r1 / (r1 + r2). Dividing by 4 r1 converts a density over
    // half vectors into one over reflected directions. With h along the normal the twin equals h,
    // the ratio is 1/2, and the result is hpdf / (4 r1).
    return 2.f * hpdf(bounce, h, value) * (r1 / (r1 + r2)) / (4.f * r1);
}

float GlossyBsdf::glossyPdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to) const
{
    if (bounce.directionState == SpecularReflection)
        return isFlat(bounce.shaderContext()) ? 1.f : 0.f;
    if (bounce.directionState != NonSpecular || !(from.z * to.z > 0.f))
        return 0.f;
    // samplePdf folds reflected directions from below the surface to above it, so a direction can
    // be reached in two ways: directly, or as the mirror image of one below. Dropping the second
    // term would make the density too small at grazing angles.
    return pdfBase(bounce, from, to) + pdfBase(bounce, from, Vec3f(to.x, to.y, -to.z));
}

float GlossyBsdf::diffusePdf(const Bounce& bounce, const Vec3f& v) const
{
    if (bounce.directionState != NonSpecular || !(bounce.kEt.z * bounce.kLt.z > 0.f))
        return 0.f;
    return std::fabs(v.z) * invPi;
}

float GlossyBsdf::coatProbability(const ShaderContext& ctx, const Vec3f& from) const
{
    // The coat is chosen in proportion to its share of the reflected light. With F = 0.04 and a
    // base decay of 0.5 this gives 0.04 / (0.04 + 0.48), about 0.077.
    const float F = reflectionCoefficient(from.z);
    const float w = F + (1.f - F) * diffuse->decay(ctx);
    // A clear coat over a black base: nothing to choose, no 0 / 0.
    return w > 0.f ? F / w : 0.f;
}

float GlossyBsdf::decay(const Bounce& bounce, const Vec3f& v, bool) const
{
    const ShaderContext ctx = bounce.shaderContext();
    const float a = diffuse->alpha(ctx);
    const float F = reflectionCoefficient(v.z);
    // The share that passes through the cut-out, 1 - a, counts as kept in full; only the covered
    // share a is reduced by the coat and the base.
    return a * (F + (1.f - F) * diffuse->decay(ctx)) + (1.f - a);
}

bool GlossyBsdf::hasZeroTransmission(const Bounce& bounce) const { return diffuse->alpha(bounce.shaderContext()) == 1.f; }

bool GlossyBsdf::isPureSpecular(const Bounce& bounce) const { return diffuse->alpha(bounce.shaderContext()) == 0.f; }

// The null test lets this be asked before prepareType has bound the shader.
bool GlossyBsdf::mayHavePassthrough(bool) const { return diffuse && diffuse->hasAlpha(); }

float GlossyBsdf::passthroughProba(const Bounce& bounce, const Vec3f&) const
{
    return 1.f - diffuse->alpha(bounce.shaderContext());
}

void GlossyBsdf::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const ShaderContext ctx = bounce->shaderContext();
    const float pa = diffuse->hasAlpha() ? diffuse->alpha(ctx) : 1.f;
    if (!sampler->branchingTest(pa)) {
        passthroughStep(bounce);
        return;
    }
    const Vec3f from = fromT(*bounce);
    if (sampler->branchingTest(coatProbability(ctx, from))) {
        if (isFlat(ctx)) {
            // The mirror direction about the normal: x and y change sign and z stays.
            setToT(bounce, Vec3f(-from.x, -from.y, from.z));
            bounce->directionState = SpecularReflection;
            return;
        }
        const float u1 = float(sampler->next());
        const float u2 = float(sampler->next());
        const Vec3f m = roughness->sampleHpdf(u1, u2, angle(ctx), ctx);
        const float r1 = std::max(0.f, m.dot(from));
        const float r2 = std::max(0.f, twin(m).dot(from));
        // Before clamping, the two dot products add up to 2 m.z from.z. With m and from both above
        // the surface at least one is therefore positive, and the ratio is defined.
        const Vec3f h = normalizedOrSelf(sampler->branchingTest(r1 / (r1 + r2)) ? m : twin(m));
        Vec3f to = h * (2.f * h.dot(from)) - from;
        // The reflection may point below the surface; folding it up keeps the sample, and
        // glossyPdf accounts for it with its mirrored term.
        to.z = std::fabs(to.z);
        setToT(bounce, to);
        bounce->directionState = NonSpecular;
        return;
    }
    if (sampler->metropolisType())
        metropolisCosineStep(bounce, sampler, false);
    else
        cosineStep(bounce, sampler, false);
}

float GlossyBsdf::pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool) const
{
    const ShaderContext ctx = bounce.shaderContext();
    const float a = diffuse->alpha(ctx);
    if (bounce.directionState == Passthrough)
        return 1.f - a;
    const float ps = coatProbability(ctx, from);
    // Passthrough is decided first, so the mixture of the two lobes carries the remaining
    // probability a. ps must come from the same function that samplePdf uses, or the weights of
    // the samples would be biased.
    return (ps * glossyPdf(bounce, from, to) + (1.f - ps) * diffusePdf(bounce, to)) * a;
}

SSVec GlossyBsdf::orenNayarColor(const Bounce& bounce) const
{
    const ShaderContext ctx = bounce.shaderContext();
    const SSVec rho = diffuse->getPackedValues(ctx);
    const float s = sigma ? sigma->value(ctx) : 0.f;
    // A missing sigma, a value of 0 or below and a NaN all leave the plain Lambertian colour.
    if (!(s > 0.f))
        return rho;
    const OrenNayarBsdf::Factors k = OrenNayarBsdf::rawFactors(s, bounce);
    return rho * positive(k.r1) + rho * rho * positive(k.r2);
}

void GlossyBsdf::multiply(StokesVectors* sv, const Bounce& bounce) const
{
    const ShaderContext ctx = bounce.shaderContext();
    const uint32_t kind = bounce.directionState;
    if (kind == Passthrough) {
        const double z = std::fabs(double(toT(bounce).z));
        // A grazing passthrough carries nothing (and must not divide by 0).
        if (z == 0.0) {
            setZero(sv);
            return;
        }
        sv->scale = float(double(sv->scale) * (1.0 - double(diffuse->alpha(ctx))) / z);
        return;
    }
    if (!(bounce.kEt.z * bounce.kLt.z > 0.f)) {
        setZero(sv);
        return;
    }
    const bool flat = isFlat(ctx);
    if (kind == NonSpecular) {
        const SSVec rhoON = orenNayarColor(bounce);
        const float FE = reflectionCoefficient(bounce.kEt.z), FL = reflectionCoefficient(bounce.kLt.z);
        // The base's light reflected back and forth under the coat sums to
        // 1 / (1 - rho F): a rough base's factor rises above 1 toward the
        // light near grazing, where F nears 1, and the sum would turn
        // infinite and then negative. Light that goes round under the coat
        // meets the base at every angle, none of which gives back more
        // than it receives: the factor is held to 1 there.
        const SSVec B = rhoON * ((1.f - FE) * (1.f - FL) * invPi) /
                        (SSVec(1.f) - SSVec::min(rhoON, SSVec(1.f)) * std::min(FE, FL));
        if (flat) {
            sv->multiplyDepolarized(B);
            return;
        }
        const Vec3f h = normalizedOrSelf(bounce.kEt + bounce.kLt);
        const float c = std::clamp(h.dot(bounce.kLt), 0.f, 1.f);
        const float r2 = std::clamp(twin(h).dot(bounce.kEt), 0.f, 1.f);
        // The same conversion as in pdfBase, but with the roughness's value term in place of its
        // density; the test on c prevents a division by 0.
        const float D = c > 0.f ? 2.f * hpdf(bounce, h, true) * (c / (c + r2)) / (4.f * c) : 0.f;
        float Rs, Rp;
        sp(c, &Rs, &Rp);
        // Light folded up from below the surface has its own half vector. It is added to the
        // depolarised part E, weighted by the larger of the two reflectances, and so takes no part
        // in the s and p reflection.
        const float P = pdfBase(bounce, bounce.kEt, Vec3f(bounce.kLt.x, bounce.kLt.y, -bounce.kLt.z), true);
        const float q = 1.f / std::fabs(bounce.kLt.z);
        const SSVec E = B + SSVec(std::max(FE, FL) * P * q);
        sv->multiplyMuellerSPD(SSVec(D * Rs * q), SSVec(D * Rp * q), E);
        return;
    }
    // Only a flat coat has a mirror reflection. On a rough one this state, like any state not
    // handled above, ends at the setZero below.
    if (kind == SpecularReflection && flat) {
        sv->scale /= std::fabs(bounce.kLt.z);
        float Rs, Rp;
        sp(fromT(bounce).z, &Rs, &Rp);
        sv->multiplyMuellerSP(SSVec(Rs), SSVec(Rp));
        return;
    }
    setZero(sv);
}
