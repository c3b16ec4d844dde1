// The scattering operations of a path vertex: the media on both sides of an
// interface, whether the vertex emits, pass-through, sampling, evaluation
// into Stokes vectors, the cached direction densities, halting and decays.
// Each dispatches on the kind of vertex: an irradiance receiver first, then
// an environment vertex, then a volume event, then a surface, which asks its
// material, or the material's "bsdf" child directly with the tangent-space
// directions when it has one.
//
// The irradiance receiver is the ideal cosine receiver of irradiance
// instruments: it scatters with value 1 on the side of kE and 0 through the
// surface, samples cosine-weighted (uniformly under Metropolis sampling),
// never emits and always halts the eye path.

#include "core/bounce.h"
#include "core/bouncelight.h"

#include "core/lightsample.h"
#include "core/mediumtracker.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "nodes/bsdfs/abstractbsdf.h"
#include "nodes/environments/abstractenvironment.h"
#include "nodes/materials/abstractmaterial.h"
#include "nodes/media/abstractmedium.h"

#include <algorithm>
#include <cmath>

using Vec3f = GableMath::Vec3<float>;

namespace {

// Whether light changes its optical medium between a and b.
bool indexChanges(const AbstractMedium* a, const AbstractMedium* b, uint32_t code)
{
    const uint32_t ia = a ? a->key() : 0u;
    const uint32_t ib = b ? b->key() : 0u;
    if (ia == ib)
        return false;
    if (!a || !b)
        return true;
    if (a->isDispersive() || b->isDispersive())
        return true;
    const float na = a->n(code);
    const float nb = b->n(code);
    return !(na == nb); // a NaN counts as different
}

constexpr float kInvTwoPi = 0.15915494f;
constexpr float kInvPi = 0.31830987f;

// The direct BSDF of the vertex's material, if it has one.
const AbstractBsdf* directBsdf(const AbstractMaterial* m)
{
    return m ? m->bsdf : nullptr;
}

} // namespace

void Bounce::setFrontAndBackMedium(const MediumTracker& tracker)
{
    frontMedium = tracker.unit.currentMedium();
    if (!interfaceMedium) {
        backMedium = frontMedium;
        flags &= ~uint32_t(IndexChange);
    } else {
        const Vec3f& d = hasFlag(EyePath) ? kEt : kLt;
        backMedium = hasFlag(BackFace) == (d.z > 0.f) ? tracker.unit.mediumIfExiting(interfaceMedium)
                                                       : tracker.unit.mediumIfEntering(interfaceMedium);
        if (indexChanges(frontMedium, backMedium, wavelengthCode))
            flags |= IndexChange;
        else
            flags &= ~uint32_t(IndexChange);
    }
    if (material && !hasFlag(IrradianceReceiver)) {
        if (!(material->fixedAnswers & AbstractBsdf::NeverPureSpecular) && material->isPureSpecular(*this))
            flags |= PureSpecular;
        else
            flags &= ~uint32_t(PureSpecular);
    }
}

bool Bounce::isLightSource() const
{
    if (hasFlag(IrradianceReceiver) || hasFlag(Volume))
        return false;
    if (hasFlag(Environment))
        return environment ? environment->isLightSource(shaderContext()) : false;
    // Most surfaces have no emitter: answered here without a call.
    return material && material->emitter && material->isLightSource(shaderContext());
}

bool Bounce::mayHavePassthrough() const
{
    if (hasFlag(IrradianceReceiver) || hasFlag(Volume))
        return false;
    if (!material || (material->fixedAnswers & AbstractBsdf::NeverPassthrough))
        return false;
    return material->mayHavePassthrough(hasFlag(IndexChange));
}

float Bounce::setPassthrough(StokesVectors& S)
{
    const Vec3f zero(0.f, 0.f, 0.f);
    if (hasFlag(IrradianceReceiver) || !material) {
        // Nothing passes an ideal receiver, nor a vertex without material.
        S.setZero(zero, zero);
        return 0.f;
    }
    directionState = 3;
    float pdf;
    float z;
    if (hasFlag(EyePath)) {
        kL = -kE;
        kLt = -kEt;
        lightPdfCache = -1.f;
        pdf = eyePdfCache = material->pdf(*this, true);
        z = kLt.z;
    } else {
        kE = -kL;
        kEt = -kLt;
        eyePdfCache = -1.f;
        pdf = lightPdfCache = material->pdf(*this, false);
        z = kEt.z;
    }
    S.scale *= std::fabs(z);
    material->multiplyBsdf(&S, *this);
    return pdf;
}

void Bounce::sampleBrdf(AbstractSampler* sampler)
{
    const bool eye = hasFlag(EyePath);
    if (hasFlag(IrradianceReceiver)) {
        const Vec3f& known = eye ? kE : kL;
        const Vec3f n = normal.dot(known) <= 0.f ? -normal : normal;
        Vec3f d = sampler->sampleUnitSphereF();
        if (sampler->metropolisType()) {
            // Uniform over the hemisphere of n.
            if (d.dot(n) < 0.f)
                d = -d;
        } else {
            d = AbstractSampler::cosineFromSphere(d, n);
        }
        if (eye)
            setKL(d);
        else
            setKE(d);
        directionState = 2;
        return;
    }
    if (hasFlag(Volume)) {
        if (!frontMedium) {
            directionState = 0;
            return;
        }
        const Vec3f d = frontMedium->sampleScatterPdf(sampler, eye ? kE : kL, wavelengthCode);
        if (eye)
            setKL(d);
        else
            setKE(d);
        directionState = 2;
        return;
    }
    if (!material) {
        directionState = 0;
        return;
    }
    // The density of the draw where the material hands it over; the cache
    // holds what eyePathPdf (lightPathPdf) would compute.
    const float p = material->sampleBrdfWithDensity(this, sampler);
    if (p >= 0.f) {
        if (eye)
            eyePdfCache = p;
        else
            lightPdfCache = p;
    }
}

void Bounce::sample_kE_EDF(AbstractSampler* sampler)
{
    if (hasFlag(IrradianceReceiver)) {
        setKL(sampler->sampleUnitHemisphereF(normal));
        eyePdfCache = -1.f;
        lightPdfCache = kInvTwoPi;
        return;
    }
    if (material)
        material->sampleEmissionPdf(this, sampler);
}

void Bounce::sampleWavelengths(LightSample* sample, float u) const
{
    if (hasFlag(Environment) && environment) {
        environment->sampleWavelengths(sample, u, kL);
        return;
    }
    sample->setUniformWavelengths(u);
}

void Bounce::multiplyBsdf(StokesVectors& S) const
{
    const Vec3f zero(0.f, 0.f, 0.f);
    if (hasFlag(IrradianceReceiver)) {
        if (kEt.z * kLt.z > 0.f)
            S.multiplyDepolarized(1.f);
        else
            S.setZero(zero, zero);
        return;
    }
    if (hasFlag(Volume)) {
        if (frontMedium)
            frontMedium->multiplyScatterVbsdf(&S, kL, kE);
        else
            S.setZero(zero, zero);
        return;
    }
    if (!material) {
        S.setZero(zero, zero);
        return;
    }
    if (const AbstractBsdf* bsdf = directBsdf(material)) {
        bsdf->multiplyAtVertex(&S, *this);
        return;
    }
    material->multiplyBsdf(&S, *this);
}

void Bounce::setEmission(StokesVectors& S, float w, bool projected) const
{
    const Vec3f zero(0.f, 0.f, 0.f);
    if (hasFlag(IrradianceReceiver)) {
        S.setZero(zero, zero);
        return;
    }
    if (hasFlag(Environment)) {
        // A sky of one radiance everywhere: set in one pass, without a frame.
        SSVec radiance;
        if (environment && environment->radianceEverywhere(S.wavelengthCode, &radiance)) {
            S.resetToSource(0, radiance);
            S.scale *= w;
            return;
        }
        // Unpolarised sky light needs no frame (finding one costs a few
        // cross products per path that leaves the scene).
        if (environment && !environment->polarized())
            S.resetZero(zero, zero);
        else
            S.resetZeroAndPolarization(*this);
        if (environment)
            environment->addRadiance(&S, kL, bitangent);
        S.scale *= w;
        return;
    }
    if (!material) {
        S.setZero(zero, zero);
        return;
    }
    material->setEmission(&S, *this, w);
    if (projected)
        S.scale *= std::fabs(kE.dot(geometricNormal) / kEt.z);
}

void Bounce::multDispersionPdfRatios(StokesVectors& S) const
{
    if (hasFlag(IrradianceReceiver))
        return;
    if (hasFlag(Volume)) {
        if (frontMedium)
            frontMedium->multDispersionPdfRatios(&S, wavelengthCode);
        return;
    }
    if (!material)
        return;
    if (const AbstractBsdf* bsdf = directBsdf(material)) {
        if (!(bsdf->fixedAnswers & AbstractBsdf::NeverDispersedPdf) && bsdf->hasDispersedPdf(*this))
            S.spectralFactor = S.spectralFactor * bsdf->dispersionPdfRatios(*this);
        return;
    }
    S.spectralFactor = S.spectralFactor * material->dispersionPdfRatios(*this);
}

float Bounce::eyePathPdf() const
{
    if (eyePdfCache >= 0.f)
        return eyePdfCache;
    float pdf = 0.f;
    if (hasFlag(IrradianceReceiver)) {
        if (directionState == 2) {
            const float b = kEt.z > 0.f ? kLt.z : -kLt.z;
            if (b > 0.f)
                pdf = hasFlag(Metropolis) ? kInvTwoPi : b * kInvPi;
        }
    } else if (hasFlag(Volume)) {
        if (frontMedium)
            pdf = frontMedium->scatterPdf(kE, kL, wavelengthCode) * frontMedium->scatterProbaDensity(wavelengthCode);
    } else if (const AbstractBsdf* bsdf = directBsdf(material)) {
        pdf = bsdf->pdf(*this, kEt, kLt, true);
    } else if (material) {
        pdf = material->pdf(*this, true);
    }
    eyePdfCache = pdf;
    return pdf;
}

float Bounce::lightPathPdf() const
{
    if (lightPdfCache >= 0.f)
        return lightPdfCache;
    float pdf = 0.f;
    if (hasFlag(Volume)) {
        if (frontMedium)
            pdf = frontMedium->scatterPdf(kL, kE, wavelengthCode) * frontMedium->scatterProbaDensity(wavelengthCode);
    } else if (const AbstractBsdf* bsdf = directBsdf(material)) {
        pdf = bsdf->pdf(*this, kLt, kEt, false);
    } else if (material) {
        pdf = material->pdf(*this, false);
    }
    lightPdfCache = pdf;
    return pdf;
}

float Bounce::emissionPdf() const
{
    if (hasFlag(IrradianceReceiver))
        return kEt.z > 0.f ? kInvTwoPi : 0.f;
    return material ? material->edf(*this) : 0.f;
}

float Bounce::eyeHaltProba() const
{
    if (hasFlag(InstrumentHit) || hasFlag(IrradianceReceiver))
        return 1.f;
    if (hasFlag(Volume))
        return frontMedium ? frontMedium->scatterProbaDensity(wavelengthCode) : 1.f;
    if (!material || (material->fixedAnswers & AbstractBsdf::NeverPassthrough))
        return 1.f;
    return 1.f - material->passthroughProba(*this, kEt);
}

float Bounce::lightHaltProba() const
{
    if (hasFlag(InstrumentHit))
        return 1.f;
    if (hasFlag(Volume))
        return frontMedium ? frontMedium->scatterProbaDensity(wavelengthCode) : 1.f;
    if (!material || (material->fixedAnswers & AbstractBsdf::NeverPassthrough))
        return 1.f;
    return 1.f - material->passthroughProba(*this, kLt);
}

float Bounce::eyePathDecay() const
{
    if (hasFlag(Environment) || hasFlag(IrradianceReceiver) || hasFlag(Volume))
        return 1.f;
    if (const AbstractBsdf* bsdf = directBsdf(material))
        return clampDecay(bsdf->decay(*this, kEt, true));
    // Materials read the direction in the shading frame, as BSDFs do (its z
    // the cosine to the shading normal, its sign the side of the surface).
    return material ? clampDecay(material->decay(*this, kEt, true)) : 1.f;
}

float Bounce::lightPathDecay() const
{
    if (hasFlag(Volume))
        return 1.f;
    if (const AbstractBsdf* bsdf = directBsdf(material))
        return clampDecay(bsdf->decay(*this, kLt, false));
    return material ? clampDecay(material->decay(*this, kLt, false)) : 1.f;
}

bool Bounce::matHasZeroTransmission() const
{
    if (hasFlag(IrradianceReceiver))
        return true;
    if (hasFlag(Volume))
        return false;
    if (!material || (material->fixedAnswers & AbstractBsdf::NeverTransmits))
        return true;
    return material->hasZeroTransmission(*this);
}

float Bounce::adjointBrdfFactor() const
{
    if (hasFlag(Volume))
        return 1.f;
    return std::fabs(geometricNormal.dot(kE) * kLt.z / (geometricNormal.dot(kL) * kEt.z));
}
