/*
 * Scatters light through a surface by the cosine law, in the colour of one bound shader.
 * Preparation has to bind that shader before decay or multiply dereferences it, while sampling and
 * density work from directions alone. The density and the value accept the same pairs of
 * directions, so dividing one by the other leaves just the colour and the cosine.
 */
#include "nodes/bsdfs/lambertiantransmitterbsdf.h"

#include <cmath>
#include <memory>

#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/filtershaders/constantfiltershader.h"

LambertianTransmitterBsdf::LambertianTransmitterBsdf(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<ConstantFilterShader>("diffuse", ConstantFilterShader::defaultValue), false);
}

bool LambertianTransmitterBsdf::prepareType(const PrepareData&) const
{
    diffuse = getEffectiveChild<AbstractFilterShader>("diffuse").get();
    if (!diffuse)
        return false;
    if (diffuse->max() > 1.f)
        GABLE_LOG_WARN("Lambertian transmitter BSDF may have unphysical diffuse values above 1");
    return true;
}

void LambertianTransmitterBsdf::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    if (sampler->metropolisType())
        metropolisCosineStep(bounce, sampler, true);
    else
        cosineStep(bounce, sampler, true);
}

float LambertianTransmitterBsdf::pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool) const
{
    // The strict test wants z of opposite signs, so a direction lying in the tangent plane gets
    // density 0.
    if (bounce.directionState != NonSpecular || !(from.z * to.z < 0.f))
        return 0.f;
    return std::fabs(to.z) * invPi;
}

float LambertianTransmitterBsdf::decay(const Bounce& bounce, const Vec3f&, bool) const
{
    return diffuse->decay(bounce.shaderContext());
}

void LambertianTransmitterBsdf::multiply(StokesVectors* sv, const Bounce& bounce) const
{
    if (bounce.directionState != NonSpecular || !(bounce.kLt.z * bounce.kEt.z < 0.f)) {
        setZero(sv);
        return;
    }
    // Against the density |cos| / pi, a colour of 0.18 weighs 0.18 / pi * |cos| / (|cos| / pi) =
    // 0.18 per bounce.
    sv->scale *= invPi;
    sv->multiplyDepolarized(diffuse->getPackedValues(bounce.shaderContext()));
}
