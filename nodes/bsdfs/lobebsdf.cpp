/*
 * Reflects light around the mirror direction with an angular lobe and measures how much that
 * reflects in total. Preparation binds the lobe and then runs a Monte Carlo estimate through the
 * class's own sampling and density, so the binding has to come first, and a change to either
 * method also changes the albedo that decay returns. Sampling, density and value all measure the
 * angle from the mirror image of the known direction.
 */
#include "nodes/bsdfs/lobebsdf.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/lightsample.h"
#include "core/preparedata.h"
#include "core/samplers/hybridsobolsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/spectra/angularspectrum.h"

namespace {

using Vec3f = GableMath::Vec3<float>;

// Keeps the low 29 bits of a wavelength code and drops the top three, in both places that look up
// the lobe's values.
constexpr uint32_t codeMask = 0x1fffffffu;
// Fixed so that the estimate is the same on every run.
constexpr unsigned long long albedoSeed = 76541981ull;
// With 101 angles the cosine of incidence runs from 0 to 1 in steps of 0.01, both ends included.
constexpr int albedoAngles = 101;
constexpr int albedoSamples = 1000;

// Rounding can carry the dot product of two unit vectors just past 1.
float clampCos(float c) { return std::clamp(c, -1.f, 1.f); }

} // namespace

LobeBsdf::LobeBsdf(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<AngularSpectrum>("lobe"), false);
}

bool LobeBsdf::prepareType(const PrepareData& data) const
{
    lobe = getEffectiveChild<AngularSpectrum>("lobe").get();
    if (!lobe)
        return false;
    estimateAlbedo(data);
    if (!(maxAlbedo > 0.f))
        GABLE_LOG_WARN("Lobe Material {} reflects nothing (its lobe has no positive value): it renders black",
                       name());
    else if (maxAlbedo > 1.f)
        GABLE_LOG_WARN("Lobe Material {} seems to be non energy conserving at some angles : albedo={:f}", name(),
                       maxAlbedo);
    else
        GABLE_LOG_INFO("Lobe Material {} has estimated max albedo of {:f}", name(), maxAlbedo);
    return true;
}

void LobeBsdf::estimateAlbedo(const PrepareData& data) const
{
    HybridSobolSampler sampler(3, 0, 1, 0, albedoSeed);
    LightSample light(1, float(data.minWavelength()), float(data.maxWavelength()));
    maxAlbedo = 0.f;

    // A light-path vertex in the canonical frame: world and tangent space
    // coincide, the known direction is kL and sampling writes kE.
    Bounce b;
    b.tangent = Vec3f(1.f, 0.f, 0.f);
    b.bitangent = Vec3f(0.f, 1.f, 0.f);
    b.normal = Vec3f(0.f, 0.f, 1.f);
    b.geometricNormal = b.normal;
    b.flags &= ~uint32_t(Bounce::EyePath);

    for (int i = 0; i < albedoAngles; ++i) {
        const float z = float(i) / float(albedoAngles - 1);
        b.setKLt(Vec3f(std::sqrt(std::max(0.f, 1.f - z * z)), 0.f, z));
        double acc = 0.0;
        for (int s = 0; s < albedoSamples; ++s) {
            light.setUniformWavelengths(float(sampler.next()));
            b.wavelengthCode = light.wavelengthCode;
            samplePdf(&b, &sampler);
            const SSVec value = lobe->packedValues(b.wavelengthCode & codeMask, clampCos(mirrorCosine(b.kLt, b.kEt))) *
                                invPi;
            const float p = pdf(b, b.kLt, b.kEt, false);
            if (p > 0.f) {
                double sum = 0.0;
                for (int l = 0; l < 8; ++l)
                    sum += value[l];
                // Importance sampling of the integral of value times cosine. Samples without
                // density add nothing but still count in the divisor. If eight wavelengths weigh
                // 0.5 each, the sum is 4, and 1000 such samples give 4000 / 8000 = 0.5.
                acc += sum * b.kEt.z / p;
            }
        }
        maxAlbedo = std::max(maxAlbedo, float(acc / (8.0 * albedoSamples)));
    }
}

void LobeBsdf::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const bool eye = bounce->hasFlag(Bounce::EyePath);
    const Vec3f k = eye ? bounce->kE : bounce->kL;
    Vec3f N = bounce->normal;
    // Turns the normal to the side of the known direction, so that either face of the surface
    // reflects.
    if (!(N.dot(k) > 0.f))
        N = -N;
    const Vec3f r = N * (2.f * N.dot(k)) - k;
    const Vec3f s = sampler->sampleUnitHemisphereF(r);
    // One hemisphere draw serves twice: its cosine to r becomes the number that picks the lobe
    // angle, and its part perpendicular to r gives the azimuth.
    const float u = s.dot(r);
    const float c = lobe->samplePdf(std::clamp(u, 0.f, 1.f));
    Vec3f t = s - r * u;
    const float len = t.length();
    if (len > 0.f)
        t = t / len;
    Vec3f d = t * float(std::sqrt(std::max(0.0, 1.0 - double(c) * double(c)))) + r * c;
    // A direction below the surface is mirrored upwards, for example from height -0.25 to 0.25,
    // which is why pdf needs its second term.
    if (d.dot(N) <= 0.f)
        d = d - N * (2.f * d.dot(N));
    if (eye)
        bounce->setKL(d);
    else
        bounce->setKE(d);
    bounce->directionState = bounce->kEt.z * bounce->kLt.z > 0.f ? NonSpecular : Absorbed;
}

float LobeBsdf::pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool) const
{
    if (bounce.directionState != NonSpecular || !(from.z * to.z > 0.f))
        return 0.f;
    // The second term reaches `to` through the fold of a sample that left
    // below the surface: its mirror image about the tangent plane.
    return lobe->pdf(clampCos(mirrorCosine(from, to))) + lobe->pdf(clampCos(-from.dot(to)));
}

float LobeBsdf::decay(const Bounce&, const Vec3f&, bool) const { return maxAlbedo; }

void LobeBsdf::multiply(StokesVectors* sv, const Bounce& bounce) const
{
    if (bounce.directionState != NonSpecular || !(bounce.kEt.z * bounce.kLt.z > 0.f)) {
        setZero(sv);
        return;
    }
    // Has to stay the same value that estimateAlbedo integrates, or decay no longer describes this
    // lobe.
    sv->scale *= invPi;
    sv->multiplyDepolarized(lobe->packedValues(bounce.wavelengthCode & codeMask,
                                               clampCos(mirrorCosine(bounce.kLt, bounce.kEt))));
}
