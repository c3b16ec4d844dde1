#include "nodes/bsdfs/coateddiffusebsdf.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/dielectricfuncs/nadielectricfunc.h"
#include "nodes/filtershaders/uniformcolorshader.h"
#include "nodes/interfacelaws/fresnelinterfacelaw.h"
#include "nodes/media/abstractmedium.h"
#include "nodes/spectra/uniformspectrum.h"

namespace {

using Vec3f = GableMath::Vec3<float>;

constexpr uint32_t codeMask = 0x1fffffffu;
constexpr float defaultCoatIndex = 1.52f;

SSVec clamp01(const SSVec& v) { return SSVec::min(SSVec(1.f), SSVec::max(SSVec(0.f), v)); }

} // namespace

CoatedDiffuseBsdf::CoatedDiffuseBsdf(const std::string& name) : DeclaredNode(name)
{
    auto coatFunction = std::make_shared<NADielectricFunc>("dielectricfunc", 1.f, 0.f);
    coatFunction->setChild(std::make_shared<UniformSpectrum>("n", defaultCoatIndex));
    addChild(coatFunction, false);
    addChild(std::make_shared<UniformColorShader>("diffuse", 0.5f), false);
    addChild(std::make_shared<FresnelInterfaceLaw>("intlaw"), false);
}

void CoatedDiffuseBsdf::declareParameters(Declaration& d)
{
    d.customValue(Parameter(Parameter::Real_t{}, "coatingthickness", 0.0, 0.0, maxThickness, 2, "m"),
                  [](const CoatedDiffuseBsdf& b, Parameter& p) { p.assignReal(b.thickness); },
                  [](CoatedDiffuseBsdf& b, const GableTypes::Value& v) { return b.assignThickness(v); });
}

bool CoatedDiffuseBsdf::assignThickness(const GableTypes::Value& value)
{
    bool ok = false;
    const float v = value.toNumber<float>(&ok);
    // A NaN would pass the clamp and poison every attenuation.
    if (!ok || std::isnan(v)) {
        thickness = 0.f;
        return false;
    }
    // A negative coat would amplify what crosses it: refused, no coat.
    thickness = std::clamp(v, 0.f, maxThickness);
    return v >= 0.f;
}

bool CoatedDiffuseBsdf::prepareType(const PrepareData&) const
{
    diffuse = getEffectiveChild<AbstractFilterShader>("diffuse").get();
    coat = getEffectiveChild<AbstractDielectricFunc>("dielectricfunc").get();
    intlaw = getEffectiveChild<AbstractInterfaceLaw>("intlaw").get();
    if (!diffuse || !coat || !intlaw)
        return false;
    if (diffuse->max() > 1.f)
        GABLE_LOG_WARN("Coated diffuse BSDF may have unphysical diffuse values above 1");
    fillTable();
    return true;
}

void CoatedDiffuseBsdf::fillTable() const
{
    // The base sends its light up as a Lambertian distribution inside the
    // coat, so the share the coat's surface sends back down is the cosine-
    // weighted mean over the whole inner hemisphere: total reflection
    // beyond the critical angle included (averaging over the escape cone
    // alone would lose the light trapped by it, more than half of what a
    // white base gives back under a coat of index 1.5), and the round trip
    // through an absorbing coat taken along the inner direction.
    const Bounce neutral;
    const ShaderContext ctx = neutral.shaderContext();
    constexpr int steps = 1024;
    for (int k = 0; k < tableSize; ++k) {
        const uint32_t q = (1u << 21) + uint32_t(k) * (1u << 22);
        const SSVec n = coat->packedN(q);
        SSVec acc(0.f);
        double sum = 0.0;
        for (int i = 0; i < steps; ++i) {
            const float mu = (float(i) + 0.5f) / float(steps);
            const float si = 1.f - mu * mu < 0.f ? 0.f : std::sqrt(1.f - mu * mu);
            const SSVec att = coat->packedAttenuation(q, SSVec(2.f * thickness / mu));
            // Light inside the coat meeting its surface at inner cosine mu:
            // its tangential wave vector is n sin.
            AbstractInterfaceLaw::SDParams sd;
            sd.etaI = n;
            sd.etaT = SSVec(1.f);
            sd.kx = n * si;
            sd.ky = SSVec(0.f);
            const GableMath::MuellerMatrix M = intlaw->muellerR(sd, ctx, true);
            acc = acc + M(0, 0) * att * SSVec(mu);
            sum += mu;
        }
        innerReflection[size_t(k)] = acc * SSVec(float(1.0 / sum));
    }
}

bool CoatedDiffuseBsdf::polarized() const { return intlaw != nullptr; }

float CoatedDiffuseBsdf::specularProbability(const Bounce& bounce, const Vec3f& from) const
{
    const ShaderContext ctx = bounce.shaderContext();
    const float a = std::fabs(from.z);
    const float c = std::min(a, 1.f);
    float s2 = a <= 1.f ? 1.f - a * a : 0.f;
    const float n = coat->n(bounce.wavelengthCode);
    s2 /= n * n;
    const float cosT = std::sqrt(1.f - std::min(1.f, s2));
    const float R = intlaw->importanceRefTransRatio(ctx, 1.f, n, c, cosT, false);
    const float d = diffuse->decay(ctx);
    const float w = R + (1.f - R) * d;
    return w > 0.f ? R / w : 0.f;
}

void CoatedDiffuseBsdf::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const Vec3f from = fromT(*bounce);
    const float ps = specularProbability(*bounce, from);
    if (sampler->branchingTest(ps)) {
        setToT(bounce, Vec3f(-from.x, -from.y, from.z));
        bounce->directionState = SpecularReflection;
        return;
    }
    // The base under the coat scatters nearly by the cosine law: drawn
    // uniformly over the hemisphere, a bounce would weigh about 2 rho cos
    // against the roulette's survival of about rho, and in a room of bright
    // walls the second moment of a path's weight would grow with every
    // bounce. The cosine law on the from-side, folded from the sphere under
    // a mutating sampler.
    if (sampler->metropolisType())
        metropolisCosineStep(bounce, sampler, false);
    else
        cosineStep(bounce, sampler, false);
    if (from.z < 0.f) {
        Vec3f to = toT(*bounce);
        to.z = -std::fabs(to.z);
        setToT(bounce, to);
    }
}

float CoatedDiffuseBsdf::pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool) const
{
    if (!(from.z * to.z > 0.f))
        return 0.f;
    const float ps = specularProbability(bounce, from);
    if (bounce.directionState == NonSpecular)
        return (1.f - ps) * std::fabs(to.z) * invPi;
    if (bounce.directionState == SpecularReflection)
        return ps;
    return 0.f;
}

float CoatedDiffuseBsdf::decay(const Bounce& bounce, const Vec3f& v, bool) const
{
    const ShaderContext ctx = bounce.shaderContext();
    const float c = std::min(std::fabs(v.z), 1.f);
    const float Rr = intlaw->decay(ctx, false, c, false);
    const float Rt = intlaw->decay(ctx, true, c, false);
    return Rr + diffuse->decay(ctx) * (Rt - Rr);
}

void CoatedDiffuseBsdf::multiply(StokesVectors* sv, const Bounce& bounce) const
{
    const ShaderContext ctx = bounce.shaderContext();
    const uint32_t code = bounce.wavelengthCode & codeMask;
    const SSVec nF = bounce.frontMedium ? bounce.frontMedium->packedN(code) : SSVec(1.f);
    const SSVec nC = coat->packedN(code);
    const Vec3f& kE = bounce.kEt;
    const Vec3f& kL = bounce.kLt;
    auto params = [&](const SSVec& n1, const SSVec& n2, const Vec3f& v) {
        AbstractInterfaceLaw::SDParams sd;
        sd.etaI = n1;
        sd.etaT = n2;
        sd.kx = nF * v.x;
        sd.ky = nF * v.y;
        sd.importance = sv->type == StokesVectors::Importance;
        return sd;
    };

    if (bounce.directionState == SpecularReflection) {
        sv->scale /= std::fabs(kL.z);
        sv->multiply(intlaw->muellerR(params(nF, nC, kL), ctx, false));
        return;
    }
    if (bounce.directionState != NonSpecular || !(kE.z * kL.z > 0.f)) {
        setZero(sv);
        return;
    }

    const uint32_t q = sv->wavelengthCode & codeMask;
    const SSVec r = nC.rcp();
    const SSVec cL = SSVec::sqrt(SSVec(1.f) - clamp01(r * r * (1.f - kL.z * kL.z)));
    const SSVec cE = SSVec::sqrt(SSVec(1.f) - clamp01(r * r * (1.f - kE.z * kE.z)));
    const SSVec L = SSVec(thickness) * (SSVec(1.f) / cL + SSVec(1.f) / cE);
    const SSVec att = coat->packedAttenuation(q, L);
    const SSVec rho = diffuse->getPackedValues(ctx);
    const SSVec T = innerReflection[q >> 22];
    const SSVec series = SSVec(1.f) - T * rho;
    // A base that gives back more than the coat lets through makes the
    // series of inner bounces diverge: such lanes carry nothing rather than
    // an infinity or a negative value.
    const SSVec safeSeries = SSVec::muxGreater(series, SSVec(0.f), series, SSVec(1.f));
    const SSVec D = SSVec::muxGreater(series, SSVec(0.f), ((rho * att * invPi) / safeSeries) / (nC * nC), SSVec(0.f));

    const bool radiance = sv->type == StokesVectors::Radiance;
    const Vec3f& in = radiance ? kL : kE;
    const Vec3f& out = radiance ? kE : kL;
    sv->multiply(intlaw->muellerT(params(nF, nC, in), ctx, false));
    sv->multiplyDepolarized(D);
    sv->multiply(intlaw->muellerT(params(nC, nF, out), ctx, true));
}

SSVec CoatedDiffuseBsdf::refractedCosTheta(float c, const SSVec& eta)
{
    return SSVec::sqrt(SSVec(1.f) - clamp01(eta * eta * (1.f - c * c)));
}

GableMath::Vec3<float> CoatedDiffuseBsdf::refractedRay(const Vec3f& v, float eta)
{
    const float c = std::fabs(v.z) > 1.f ? 1.f : std::fabs(v.z);
    const float sigma = v.z > 0.f ? 1.f : -1.f;
    // Under total reflection there is no refracted ray; the grazing one
    // stands for it rather than a NaN.
    const float s = std::sqrt(std::max(0.f, 1.f - eta * eta * (1.f - c * c)));
    return Vec3f(-eta * v.x, -eta * v.y, -eta * v.z + (eta * c - s) * sigma);
}
