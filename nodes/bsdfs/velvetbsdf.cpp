#include "nodes/bsdfs/velvetbsdf.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "nodes/scalarshaders/uniformscalarshader.h"

namespace {

constexpr float invSqrtPi = 0.5641896f;
constexpr float invSqrt2 = 0.70710677f;
constexpr double twoPiD = 6.283185307179586;
constexpr int orders = 4;

} // namespace

VelvetBsdf::VelvetBsdf(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<ConstantFilterShader>("diffuse", 0.18f), false);
    addChild(std::make_shared<UniformScalarShader>("sigma", 1.f), false);
}

void VelvetBsdf::declareParameters(Declaration& d)
{
    d.customValue(Parameter(Parameter::Real_t{}, "rebounce", 0.8, 0.0, 1.0, 2, "m", 0.05, 0.0),
                  [](const VelvetBsdf& b, Parameter& p) { p.assignReal(b.rebounce); },
                  [](VelvetBsdf& b, const GableTypes::Value& v) { return b.assignParameter("rebounce", v); });
    d.customValue(Parameter(Parameter::Real_t{}, "spread", 1.6, 1.0, 5.0, 2, "", 0.1, 0.0),
                  [](const VelvetBsdf& b, Parameter& p) { p.assignReal(b.spread); },
                  [](VelvetBsdf& b, const GableTypes::Value& v) { return b.assignParameter("spread", v); });
}

bool VelvetBsdf::assignParameter(const std::string& name, const GableTypes::Value& value)
{
    float* field = name == "rebounce" ? &rebounce : name == "spread" ? &spread : nullptr;
    if (!field)
        return false;
    bool ok = false;
    const float v = value.toNumber<float>(&ok);
    // NaN is no number either: it would pass the clamp.
    if (!ok || std::isnan(v)) {
        *field = 1.f;
        return false;
    }
    const double lo = field == &rebounce ? 0.0 : 1.0;
    const double hi = field == &rebounce ? 1.0 : 5.0;
    *field = double(v) < lo ? float(lo) : double(v) > hi ? float(hi) : v;
    return true;
}

bool VelvetBsdf::prepareType(const PrepareData&) const
{
    diffuse = getEffectiveChild<AbstractFilterShader>("diffuse").get();
    sigma = getEffectiveChild<AbstractScalarShader>("sigma").get();
    if (!diffuse)
        return false;
    if (diffuse->max() > 1.f)
        GABLE_LOG_WARN("Velvet BSDF may have unphysical diffuse values above 1");
    return sigma != nullptr;
}

std::array<float, 4> VelvetBsdf::brdf(float x, float y, float sigma0) const
{
    std::array<float, 4> c{0.f, 0.f, 0.f, 0.f};
    const float m = std::min(x, y);
    // A lobe of no width (or a width that is no number) has no value.
    if (!(m > 0.f) || !(sigma0 > 0.f))
        return c;
    auto e = [](float t, float s) { return std::exp(-(t * t) / (2.f * s * s)); };
    auto E = [](float t, float s) { return std::erf(t / s * invSqrt2); };
    float s = sigma0;
    double carried = 1.0;
    for (int k = 0; k < orders; ++k) {
        const float U = s * invSqrtPi * (e(m, s) - e(m - 1.f, s)) + m * 0.5f * (E(m, s) - E(m - 1.f, s));
        const float L = s * invSqrtPi * (e(m, s) - e(m + 1.f, s)) + m * 0.5f * (E(m, s) - E(m + 1.f, s));
        const float rho = U + L > 0.f ? rebounce * U / (U + L) : 0.f;
        const float G = std::exp(-((x + y) * (x + y)) / (2.f * s * s)) * invSqrtPi / s;
        const float kept = k < orders - 1 ? 1.f - rho : 1.f;
        const float weight = L > 0.f ? float(carried / (twoPiD * double(L))) : 0.f;
        c[size_t(k)] = weight * kept * G;
        carried = double(float(carried) * rho);
        s *= spread;
    }
    return c;
}

void VelvetBsdf::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const double p = diffuse->hasAlpha() ? double(diffuse->alpha(bounce->shaderContext())) : 1.0;
    if (!sampler->branchingTest(p)) {
        passthroughStep(bounce);
        return;
    }
    if (sampler->metropolisType())
        metropolisHemisphereStep(bounce, sampler, false);
    else
        uniformHemisphereStep(bounce, sampler);
}

float VelvetBsdf::pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool) const
{
    const float a = diffuse->alpha(bounce.shaderContext());
    if (bounce.directionState == Passthrough)
        return 1.f - a;
    if (bounce.directionState == NonSpecular && from.z * to.z > 0.f)
        return float(double(a) * 0.5 * double(invPi));
    return 0.f;
}

float VelvetBsdf::decay(const Bounce& bounce, const Vec3f&, bool) const
{
    const ShaderContext ctx = bounce.shaderContext();
    const float a = diffuse->alpha(ctx);
    return (1.f - a) + a * diffuse->decay(ctx);
}

void VelvetBsdf::multiply(StokesVectors* sv, const Bounce& bounce) const
{
    const ShaderContext ctx = bounce.shaderContext();
    const float cE = bounce.kEt.z, cL = bounce.kLt.z;
    if (bounce.directionState == Passthrough) {
        // A grazing passthrough carries nothing (and must not divide by 0).
        if (cE == 0.f) {
            setZero(sv);
            return;
        }
        sv->scale = float(double(sv->scale) * (1.0 - double(diffuse->alpha(ctx))) / std::fabs(double(cE)));
        return;
    }
    if (bounce.directionState != NonSpecular || !(cL * cE > 0.f)) {
        setZero(sv);
        return;
    }
    const std::array<float, 4> c = brdf(std::fabs(cL), std::fabs(cE), sigma->value(ctx));
    sv->scale *= diffuse->alpha(ctx);
    const SSVec R = diffuse->getPackedValues(ctx);
    sv->multiplyDepolarized(R * (SSVec(c[0]) + R * (SSVec(c[1]) + R * (SSVec(c[2]) + R * c[3]))));
}

bool VelvetBsdf::hasZeroTransmission(const Bounce& bounce) const
{
    return !diffuse->hasAlpha() || diffuse->alpha(bounce.shaderContext()) == 1.f;
}

bool VelvetBsdf::isPureSpecular(const Bounce& bounce) const
{
    return diffuse->hasAlpha() && diffuse->alpha(bounce.shaderContext()) == 0.f;
}

bool VelvetBsdf::mayHavePassthrough(bool) const { return diffuse->hasAlpha(); }

float VelvetBsdf::passthroughProba(const Bounce& bounce, const Vec3f&) const
{
    return diffuse->hasAlpha() ? 1.f - diffuse->alpha(bounce.shaderContext()) : 0.f;
}
