/*
 * Evaluates a rough diffuse reflection whose shape depends on a roughness and on both directions,
 * mixed with a straight passthrough by the colour shader's alpha. Sampling first chooses between
 * the two events and records the choice in the bounce's direction state, which the density and the
 * value then read to answer for the same event. The roughness shapes only the value; directions
 * are drawn by the cosine law whatever it is. Both shaders have to be bound by preparation before
 * any sampling or evaluation.
 */
#include "nodes/bsdfs/orennayarbsdf.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "nodes/scalarshaders/uniformscalarshader.h"

namespace {

// 0 for a negative or non-finite factor, at most 1.
float limited(float r) { return std::isfinite(r) && r > 0.f ? std::min(r, 1.f) : 0.f; }

} // namespace

OrenNayarBsdf::OrenNayarBsdf(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<ConstantFilterShader>("diffuse", ConstantFilterShader::defaultValue), false);
    addChild(std::make_shared<UniformScalarShader>("sigma", 0.5f), false);
}

bool OrenNayarBsdf::prepareType(const PrepareData&) const
{
    diffuse = getEffectiveChild<AbstractFilterShader>("diffuse").get();
    sigma = getEffectiveChild<AbstractScalarShader>("sigma").get();
    if (!diffuse)
        return false;
    if (diffuse->max() > 1.f)
        GABLE_LOG_WARN("Oren-Nayar BSDF may have unphysical diffuse values above 1");
    return sigma != nullptr;
}

void OrenNayarBsdf::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    // A shader without alpha counts as fully covered, so the test gets probability 1.
    const float p = diffuse->hasAlpha() ? diffuse->alpha(bounce->shaderContext()) : 1.f;
    if (!sampler->branchingTest(p)) {
        passthroughStep(bounce);
        return;
    }
    // The cosine law, as the Lambertian lobe: drawn uniformly over the
    // hemisphere, a bounce would weigh about 2 rho cos against the
    // roulette's survival of about rho, and in a room of walls brighter
    // than some 0.74 the second moment of a path's weight would grow with
    // every bounce.
    if (sampler->metropolisType())
        metropolisCosineStep(bounce, sampler, false);
    else
        cosineStep(bounce, sampler, false);
}

float OrenNayarBsdf::pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool) const
{
    const float a = diffuse->alpha(bounce.shaderContext());
    if (bounce.directionState == Passthrough)
        return 1.f - a;
    if (bounce.directionState != NonSpecular || !(from.z * to.z > 0.f))
        return 0.f;
    return a * std::fabs(to.z) * invPi;
}

float OrenNayarBsdf::decay(const Bounce& bounce, const Vec3f&, bool) const
{
    const ShaderContext ctx = bounce.shaderContext();
    const float a = diffuse->alpha(ctx);
    // Light passing through loses nothing and the covered part keeps the colour's share: alpha 0.5
    // with a colour decay of 0.18 gives 0.5 + 0.09 = 0.59.
    return (1.f - a) + a * diffuse->decay(ctx);
}

OrenNayarBsdf::Factors OrenNayarBsdf::computeR1R2(const Bounce& bounce) const
{
    const Factors r = rawFactors(sigma->value(bounce.shaderContext()), bounce);
    return {limited(r.r1), limited(r.r2)};
}

// Swapping kE and kL leaves the result unchanged, since each term treats the two alike; an edit
// has to keep that symmetry for light and eye paths to agree.
OrenNayarBsdf::Factors OrenNayarBsdf::rawFactors(float s, const Bounce& bounce)
{
    float A, B, C, D;
    if (s < 0.f) {
        A = 1.f;
        B = C = D = 0.f;
    } else if (s > 1.f) {
        // The formulas below evaluated at sigma 1, for instance A = 1 - 0.5 / 1.33 and B = 0.45 /
        // 1.09, so the factors do not jump at the limit.
        A = 0.62406015f;
        B = 0.41284404f;
        C = 0.11467890f;
        D = 0.15044248f;
    } else {
        // A NaN sigma lands here and makes both factors NaN, hence 0.
        const float s2 = s * s;
        // At the default sigma 0.5, s2 is 0.25 and A = 1 - 0.125 / 0.58, about 0.784; with both
        // directions along the normal r1 is just A.
        A = 1.f - 0.5f * s2 / (s2 + 0.33f);
        const double d2 = s2;
        B = float(0.45 * d2 / (d2 + 0.09));
        C = float(0.125 * d2 / (d2 + 0.09));
        D = float(0.17 * d2 / (d2 + 0.13));
    }
    const float cE = std::fabs(bounce.kEt.z);
    const float cL = std::fabs(bounce.kLt.z);
    const float sE = std::sqrt(std::max(0.f, 1.f - bounce.kEt.z * bounce.kEt.z));
    const float sL = std::sqrt(std::max(0.f, 1.f - bounce.kLt.z * bounce.kLt.z));
    // With a direction along the normal the azimuth between the two is undefined, and these
    // defaults avoid dividing by a zero sine.
    float cosPhi = 0.f;
    float azimuth = 1.f;
    if (sE * sL > 0.f) {
        cosPhi = (bounce.kE.dot(bounce.kL) - cE * cL) / (sE * sL);
        azimuth = 1.f - std::fabs(cosPhi);
    }
    // Alpha is the larger of the two angles from the normal and beta the smaller, hence the larger
    // cosine for beta.
    const float sinAlpha = std::max(sE, sL);
    const float sinBeta = std::min(sE, sL);
    const float cosBeta = std::max(cE, cL);
    // The cosine of the sum of both angles, from which t is the tangent of half that sum: two
    // angles of 45 degrees give k = 0 and t = 1. Two grazing directions can make these terms
    // non-finite, which computeR1R2 turns into 0.
    const float k = cE * cL - sE * sL;
    const float t = std::sqrt((1.f - k) / (1.f + k));
    const float S = cosPhi >= 0.f ? sinAlpha : sinAlpha - std::sqrt(1.f - cosBeta) * (1.f - cosBeta);
    const float r1 = A + B * cosPhi * S * (sinBeta / cosBeta) + C * (1.f - cE) * (1.f - cL) * azimuth * t;
    const float r2 = D * (1.f - cosPhi * (1.f - cosBeta));
    return {r1, r2};
}

void OrenNayarBsdf::multiply(StokesVectors* sv, const Bounce& bounce) const
{
    const ShaderContext ctx = bounce.shaderContext();
    if (bounce.directionState == Passthrough) {
        const double z = std::fabs(double(toT(bounce).z));
        // A grazing passthrough carries nothing (and must not divide by 0).
        if (z == 0.0) {
            setZero(sv);
            return;
        }
        // Divided by the density 1 - alpha and multiplied by the cosine, this leaves a weight of
        // 1.
        sv->scale = float(double(sv->scale) * (1.0 - double(diffuse->alpha(ctx))) / z);
        return;
    }
    if (bounce.directionState != NonSpecular || !(bounce.kLt.z * bounce.kEt.z > 0.f)) {
        setZero(sv);
        return;
    }
    const SSVec rho = diffuse->getPackedValues(ctx);
    const Factors r = computeR1R2(bounce);
    const float a = diffuse->alpha(ctx);
    // The interreflection term takes the colour squared because that light meets two facets. At
    // sigma 0, r1 is 1 and r2 is 0, which leaves the Lambertian rho * alpha / pi.
    const SSVec f = rho * (r.r1 * invPi * a) + rho * rho * (r.r2 * invPi * a);
    sv->multiplyDepolarized(f);
}

bool OrenNayarBsdf::hasZeroTransmission(const Bounce& bounce) const
{
    return !diffuse->hasAlpha() || diffuse->alpha(bounce.shaderContext()) == 1.f;
}

bool OrenNayarBsdf::isPureSpecular(const Bounce& bounce) const
{
    return diffuse->hasAlpha() && diffuse->alpha(bounce.shaderContext()) == 0.f;
}

// Tests the pointer first, so it answers false before preparation, where the neighbouring queries
// would dereference null.
bool OrenNayarBsdf::mayHavePassthrough(bool) const { return diffuse && diffuse->hasAlpha(); }

float OrenNayarBsdf::passthroughProba(const Bounce& bounce, const Vec3f&) const
{
    return diffuse->hasAlpha() ? 1.f - diffuse->alpha(bounce.shaderContext()) : 0.f;
}
