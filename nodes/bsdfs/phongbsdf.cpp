/*
 * Scatters light by choosing, for each sample, either a diffuse direction or a reflection about a
 * half vector drawn from a cosine-power lobe. The reflectance F drives both that choice and the
 * weights in decay and multiply. samplePdf leaves the direction and directionState in the bounce;
 * pdf and multiply then give zero unless that state is NonSpecular. prepareType has to succeed
 * first, since it binds the child pointers the other methods follow.
 */
#include "nodes/bsdfs/phongbsdf.h"

#include <cmath>
#include <memory>

#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/bsdfs/drawshaders.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "nodes/scalarshaders/uniformscalarshader.h"

namespace {

// 1 / (8 pi): the normalisation of the half-vector lobe seen from the
// reflected direction.
constexpr float invEightPi = 0.125f * 0.31830987f;

// Exactly opposite directions sum to a zero vector, which is returned unchanged; dividing it by
// its length would give NaN.
GableMath::Vec3<float> normalizedOrSelf(const GableMath::Vec3<float>& v)
{
    const float l = v.length();
    return l > 0.f ? v / l : v;
}

} // namespace

PhongBsdf::PhongBsdf(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<ConstantFilterShader>("diffuse", ConstantFilterShader::defaultValue), false);
    addChild(std::make_shared<ConstantFilterShader>("specular", 1.f), false);
    addChild(std::make_shared<UniformScalarShader>("exponent", 1000.f), false);
}

void PhongBsdf::declareParameters(Declaration& d)
{
    // Set through assignParameter: the range describes the value only.
    d.customValue(Parameter(Parameter::Real_t{}, "ior", 1.0, 1.0, 1000.0, 4),
                  [](const PhongBsdf& b, Parameter& p) { p.assignReal(b.ior); },
                  [](PhongBsdf& b, const GableTypes::Value& v) { return b.assignParameter("ior", v); });
}

bool PhongBsdf::assignParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name != "ior")
        return false;
    bool ok = false;
    const float v = value.toNumber<float>(&ok);
    ior = ok ? v : 1.f;
    return ok;
}

bool PhongBsdf::prepareType(const PrepareData&) const
{
    diffuse = getEffectiveChild<AbstractFilterShader>("diffuse").get();
    specular = getEffectiveChild<AbstractFilterShader>("specular").get();
    exponent = getEffectiveChild<AbstractScalarShader>("exponent").get();
    warnIfDrawReadsDirections(exponent, "Phong", name());
    if (!diffuse)
        return false;
    if (diffuse->max() > 1.f)
        GABLE_LOG_WARN("Phong BSDF may have unphysical diffuse values above 1");
    return specular && exponent && usableCoatIndex("Phong", ior, false);
}

float PhongBsdf::reflectionCoefficient(float c) const
{
    const float a = std::fabs(c);
    // At c = 1 an ior of 1.5 gives eta2 = 2.25 and g = 1.5, so rs = -0.5 / 2.5 and rp = -0.75 /
    // 3.75, both -0.2, and F = 0.04.
    const float eta2 = ior * ior;
    const float g2 = a * a + eta2 - 1.f;
    // Below the critical angle of an index under 1 everything is reflected.
    if (g2 < 0.f)
        return 1.f;
    const float g = std::sqrt(g2);
    // Grazing at an index of exactly 1: no interface, nothing reflected.
    if (a + g == 0.f)
        return 0.f;
    const float rs = (a - g) / (a + g);
    const float rp = (g - a * eta2) / (g + a * eta2);
    return 0.5f * (rs * rs + rp * rp);
}

float PhongBsdf::lobeExponent(const ShaderContext& ctx) const
{
    const float n = exponent->value(ctx);
    // An exponent of -5 becomes 5, while -0.5 passes unchanged because n + 1 is still positive.
    // samplePdf, pdf and multiply all read n here and so agree on one lobe.
    return n < -1.f ? -n : n;
}

float PhongBsdf::specularProbability(const ShaderContext& ctx, const Vec3f& from) const
{
    const float F = reflectionCoefficient(from.z);
    const float s = specular->decay(ctx);
    const float d = diffuse->decay(ctx);
    // These are the two terms decay adds up: F = 0.04, s = 1 and d = 0.18 give w = 0.2128 and a
    // probability of about 0.19. If both are zero, the diffuse branch is taken.
    const float w = (1.f - F) * d + F * s;
    return w > 0.f ? F * s / w : 0.f;
}

float PhongBsdf::decay(const Bounce& bounce, const Vec3f& v, bool) const
{
    const ShaderContext ctx = bounce.shaderContext();
    const double F = reflectionCoefficient(v.z);
    return float(F * specular->decay(ctx) + (1.0 - F) * diffuse->decay(ctx));
}

void PhongBsdf::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const ShaderContext ctx = bounce->shaderContext();
    const Vec3f from = fromT(*bounce);
    if (sampler->branchingTest(specularProbability(ctx, from))) {
        const float n = lobeExponent(ctx);
        const Vec3f v = sampler->sampleUnitHemisphereF();
        const float r2 = v.x * v.x + v.y * v.y;
        Vec3f h = v;
        if (v.z > 0.f && r2 > 0.f) {
            // The power turns a uniform height v.z into one with density proportional to cosH^n,
            // as pdf expects. k rescales x and y to keep h a unit vector: v = (0.6, 0, 0.8) with n
            // = 1 gives cosH = 0.894, k = 0.745 and h = (0.447, 0, 0.894).
            const float cosH = std::pow(v.z, 1.f / (n + 1.f));
            const float k = std::sqrt((1.f - cosH * cosH) / r2);
            h = Vec3f(v.x * k, v.y * k, cosH);
        }
        setToT(bounce, h * (2.f * h.dot(from)) - from);
    } else if (sampler->metropolisType()) {
        metropolisCosineStep(bounce, sampler, false);
    } else {
        cosineStep(bounce, sampler, false);
    }
    bounce->directionState = bounce->kEt.z * bounce->kLt.z > 0.f ? NonSpecular : Absorbed;
}

float PhongBsdf::pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool) const
{
    if (bounce.directionState != NonSpecular || !(bounce.kEt.z * bounce.kLt.z > 0.f))
        return 0.f;
    const ShaderContext ctx = bounce.shaderContext();
    const float ps = specularProbability(ctx, from);
    const float n = lobeExponent(ctx);
    const Vec3f h = normalizedOrSelf(from + to);
    const float specularPdf = (n + 1.f) * invEightPi * std::pow(std::fabs(h.z), n) / h.dot(from);
    const float diffusePdf = std::fabs(to.z) * invPi;
    // Either lobe could have produced this direction, so both densities count, mixed with the
    // probability samplePdf used for its choice.
    return (1.f - ps) * diffusePdf + ps * specularPdf;
}

void PhongBsdf::multiply(StokesVectors* sv, const Bounce& bounce) const
{
    if (bounce.directionState != NonSpecular || !(bounce.kEt.z * bounce.kLt.z > 0.f)) {
        setZero(sv);
        return;
    }
    const ShaderContext ctx = bounce.shaderContext();
    const float n = lobeExponent(ctx);
    const Vec3f h = normalizedOrSelf(bounce.kEt + bounce.kLt);
    const float cE = std::fabs(bounce.kEt.z), cL = std::fabs(bounce.kLt.z);
    // F is taken at the more grazing direction and S is divided by the larger cosine, so swapping
    // kEt and kLt leaves the value unchanged.
    const float F = reflectionCoefficient(cE < cL ? bounce.kEt.z : bounce.kLt.z);
    const float S = (n + 1.f) * F * invEightPi * std::pow(std::fabs(h.z), n) /
                    (std::max(cE, cL) * h.dot(fromT(bounce)));
    const SSVec value = diffuse->getPackedValues(ctx) * ((1.f - F) * invPi) + specular->getPackedValues(ctx) * S;
    sv->multiplyDepolarized(value);
}
