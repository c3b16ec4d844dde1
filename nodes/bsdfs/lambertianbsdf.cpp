#include "nodes/bsdfs/lambertianbsdf.h"

#include <cmath>
#include <memory>

#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/filtershaders/constantfiltershader.h"

LambertianBsdf::LambertianBsdf(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<ConstantFilterShader>("diffuse", ConstantFilterShader::defaultValue), false);
}

bool LambertianBsdf::prepareType(const PrepareData&) const
{
    diffuse = getEffectiveChild<AbstractFilterShader>("diffuse").get();
    cutOut = diffuse && diffuse->hasAlpha();
    // Its scattering is depolarised and its draw the same at every
    // wavelength, cut out or not.
    fixedAnswers = Depolarizing | NeverDispersedPdf;
    if (diffuse && !cutOut)
        fixedAnswers |= NeverPassthrough | NeverPureSpecular | NeverTransmits;
    if (!diffuse)
        return false;
    if (diffuse->max() > 1.f)
        GABLE_LOG_WARN("Lambertian BSDF may have unphysical diffuse values above 1");
    return true;
}

void LambertianBsdf::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const float p = cutOut ? diffuse->alpha(bounce->shaderContext()) : 1.f;
    if (!sampler->branchingTest(p)) {
        passthroughStep(bounce);
        return;
    }
    if (sampler->metropolisType())
        metropolisCosineStep(bounce, sampler, false);
    else
        cosineStep(bounce, sampler, false);
}

float LambertianBsdf::sampleWithDensity(Bounce* bounce, AbstractSampler* sampler) const
{
    if (cutOut || sampler->metropolisType() || bounce->hasFlag(Bounce::Metropolis)) {
        LambertianBsdf::samplePdf(bounce, sampler);
        return -1.f;
    }
    // Opaque under a sampler that does not mutate: samplePdf's branching
    // test passes without drawing, and the draw is the cosine step.
    // What pdf gives the drawn pair, a NonSpecular one of weight 1, without
    // its questions: |cos| / pi where both directions lie on one side.
    cosineStep(bounce, sampler, false);
    const Vec3f& from = fromT(*bounce);
    const Vec3f& to = toT(*bounce);
    if (!(from.z * to.z > 0.f))
        return 0.f;
    return std::fabs(to.z) * invPi;
}

float LambertianBsdf::pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool) const
{
    if (bounce.directionState == Passthrough)
        return 1.f - diffuse->alpha(bounce.shaderContext());
    if (bounce.directionState != NonSpecular || !(from.z * to.z > 0.f))
        return 0.f;
    const float w = cutOut ? diffuse->alpha(bounce.shaderContext()) : 1.f;
    return std::fabs(to.z) * w * invPi;
}

float LambertianBsdf::decay(const Bounce& bounce, const Vec3f&, bool) const
{
    const ShaderContext ctx = bounce.shaderContext();
    // Opaque: alpha is 1, and 0 + d is what the general form gives.
    if (!cutOut)
        return 0.f + diffuse->decay(ctx);
    const float a = diffuse->alpha(ctx);
    return (1.f - a) + a * diffuse->decay(ctx);
}

void LambertianBsdf::multiply(StokesVectors* sv, const Bounce& bounce) const
{
    const ShaderContext ctx = bounce.shaderContext();
    if (bounce.directionState == Passthrough) {
        const double z = std::fabs(double(toT(bounce).z));
        // A grazing passthrough carries nothing (and must not divide by 0).
        if (z == 0.0) {
            setZero(sv);
            return;
        }
        sv->scale = float(double(sv->scale) * (1.0 - double(diffuse->alpha(ctx))) / z);
        return;
    }
    if (bounce.directionState != NonSpecular || !(bounce.kLt.z * bounce.kEt.z > 0.f)) {
        setZero(sv);
        return;
    }
    if (cutOut)
        sv->scale *= diffuse->alpha(ctx);
    sv->scale *= invPi;
    sv->multiplyDepolarized(diffuse->getPackedValues(ctx));
}

bool LambertianBsdf::hasZeroTransmission(const Bounce& bounce) const
{
    return !cutOut || diffuse->alpha(bounce.shaderContext()) == 1.f;
}

bool LambertianBsdf::isPureSpecular(const Bounce& bounce) const
{
    return cutOut && diffuse->alpha(bounce.shaderContext()) == 0.f;
}

bool LambertianBsdf::mayHavePassthrough(bool) const { return cutOut; }

float LambertianBsdf::passthroughProba(const Bounce& bounce, const Vec3f&) const
{
    return cutOut ? 1.f - diffuse->alpha(bounce.shaderContext()) : 0.f;
}
