/*
 * Implements a diffuse reflector that also re-emits part of the light it absorbs. Preparation
 * looks up three child spectra by name, keeps plain pointers to them and hands two to the shared
 * fluorescence state, so it must succeed before multiply() runs. Sampling and density follow the
 * cosine alone; colour, absorption and re-emission enter only in multiply().
 */
#include "nodes/bsdfs/fluobsdf.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/spectra/uniformspectrum.h"

bool assignFluorescenceParameter(const AbstractSceneNode& node, const char* parameter, float* field,
                                 const GableTypes::Value& value)
{
    bool ok = false;
    const float v = value.toNumber<float>(&ok);
    // A failed conversion still overwrites the field, so the former value is lost; testing for a
    // finite number first keeps NaN and infinity away from the range limit.
    if (!ok || !std::isfinite(v)) {
        *field = 0.f;
        return false;
    }
    *field = node.limitedNumber(parameter, v, 0.f, 1.f);
    return true;
}

FluoBsdf::FluoBsdf(const std::string& name) : DeclaredNode(name)
{
    // These names must match the lookups in prepareType(), which fails if one of the three is not
    // found.
    addChild(std::make_shared<UniformSpectrum>("absorption", 0.5f), false);
    addChild(std::make_shared<UniformSpectrum>("emission", 0.5f), false);
    addChild(std::make_shared<UniformSpectrum>("diffusion", 0.5f), false);
}

void FluoBsdf::declareParameters(Declaration& d) { declareFluorescenceParameters(d); }

bool FluoBsdf::prepareType(const PrepareData& data) const
{
    // Values above 1 in these spectra only raise a warning and are used unclamped.
    diffusion = getEffectiveChild<AbstractSpectrum>("diffusion").get();
    if (diffusion && diffusion->max() > 1.f)
        GABLE_LOG_WARN("Fluorescent Lambertian BSDF may have unphysical diffusion values above 1");
    absorption = getEffectiveChild<AbstractSpectrum>("absorption").get();
    if (absorption && absorption->max() > 1.f)
        GABLE_LOG_WARN("Fluorescent Lambertian BSDF may have unphysical absorption values above 1");
    emission = getEffectiveChild<AbstractSpectrum>("emission").get();
    if (emission && emission->max() > 1.f)
        GABLE_LOG_WARN("Fluorescent Lambertian BSDF may have unphysical emission values above 1");
    // Evaluation reads all three spectra.
    if (!absorption || !emission || !diffusion)
        return false;
    return fluorescence.prepare(data, *absorption, *emission, "Fluorescent Lambertian BSDF");
}

void FluoBsdf::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    sampler->branchingTest(1.0);
    if (sampler->metropolisType())
        metropolisCosineStep(bounce, sampler, false);
    else
        cosineStep(bounce, sampler, false);
}

float FluoBsdf::pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool) const
{
    // The negated comparison also rejects NaN and directions lying exactly in the surface plane.
    if (bounce.directionState != NonSpecular || !(from.z * to.z > 0.f))
        return 0.f;
    return std::fabs(to.z) * invPi;
}

// Nothing is absorbed here, since multiply() applies the losses.
float FluoBsdf::decay(const Bounce&, const Vec3f&, bool) const { return 1.f; }

void FluoBsdf::multiply(StokesVectors* sv, const Bounce& bounce) const
{
    if (bounce.directionState == Passthrough) {
        const float z = std::fabs(toT(bounce).z);
        // A grazing passthrough carries nothing (and must not divide by 0).
        if (z == 0.f)
            setZero(sv);
        else
            sv->scale /= z;
        return;
    }
    if (bounce.directionState != NonSpecular || !(bounce.kEt.z * bounce.kLt.z > 0.f)) {
        setZero(sv);
        return;
    }
    sv->multiplyDepolarized(invPi);
    const uint32_t code = bounce.wavelengthCode & 0x1fffffffu;
    const SSVec a = absorption->packedValues(code);
    const SSVec d = diffusion->packedValues(code);
    // With a = 0.5, concentration 1 and d = 0.5, this keeps (1 - 0.5) * 0.5 = 0.25 of the light.
    const SSVec kept = (SSVec(1.f) - a * fluorescence.concentration) * d;
    const bool radiance = sv->type == StokesVectors::Radiance;
    // Both terms need the incoming v.x, so they are summed in one expression before it is
    // overwritten.
    for (auto& v : sv->vectors)
        v.x = kept * v.x + fluorescence.transfer(v.x, radiance);
}
