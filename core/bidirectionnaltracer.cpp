#include "core/bidirectionnaltracer.h"

#include "core/instrumentvertex.h"
#include "core/lightsample.h"
#include "core/samplers/abstractsampler.h"
#include "core/scene.h"

#include <algorithm>
#include <cmath>
#include <limits>

// The estimate of the bidirectional tracer: the light path, the instrument
// vertex, the light vertices connected to the instrument, then the eye path
// with its connections to every light vertex. The sub-paths and the weights
// are in core/bidirsubpaths.cpp.

using Vec3f = GableMath::Vec3<float>;

namespace {

constexpr float kLargest = 3.4028235e38f;

bool within(float v) { return std::fabs(v) <= kLargest; }

} // namespace

BidirectionnalTracer::BidirectionnalTracer(AbstractSampler* s, const Scene* sc, unsigned lightDepthIn,
                                           unsigned eyeDepthIn, unsigned long long receptorCount,
                                           unsigned long long lightChannelCount, bool trackUnpolarisedLight)
    : sampler(s), scene(sc), instrument(sc ? sc->instrument : nullptr), lightDepth(lightDepthIn),
      tMin(instrument ? std::max(0, instrument->bidirTMin()) : 1), eyeDepth(eyeDepthIn),
      s1t1(instrument ? instrument->bidirS1T1Hint() : false),
      eyeStokes(StokesVectors::Importance, receptorCount, trackUnpolarisedLight),
      connectionStokes(StokesVectors::Importance, receptorCount, trackUnpolarisedLight),
      lightStokes(StokesVectors::Radiance, lightChannelCount, trackUnpolarisedLight),
      lightPathStokes(lightDepthIn, StokesVectors(StokesVectors::Radiance, lightChannelCount, trackUnpolarisedLight)),
      lightVertices(lightDepthIn)
{
    const bool metropolis = s && s->metropolisType();
    auto setMetropolis = [metropolis](Bounce& b) {
        if (metropolis)
            b.flags |= Bounce::Metropolis;
        else
            b.flags &= ~uint32_t(Bounce::Metropolis);
    };
    for (Bounce& b : lightVertices) {
        b.flags &= ~uint32_t(Bounce::EyePath);
        setMetropolis(b);
    }
    for (Bounce& b : eyeVertices)
        setMetropolis(b);
    setMetropolis(connectionVertex);

    auto size = [](EyeArrays& a, unsigned n) {
        a.areaPdf.assign(n, 0.f);
        a.reverseGeometry.assign(n, 0.f);
        a.reversePdf.assign(n, 0.f);
        a.reverseDecay.assign(n, 0.f);
        a.delta.assign(n, 0);
        a.halt.assign(n, 0.f);
        a.otherHalt.assign(n, 0.f);
    };
    size(eye, eyeDepth);
    size(light, lightDepth);
}

BidirectionnalTracer::~BidirectionnalTracer() = default;

float BidirectionnalTracer::decay(float d, int depth)
{
    if (depth <= 2 && d > 0.f)
        return 1.f;
    return d * 0.99f;
}

float BidirectionnalTracer::squaredDistance(const Bounce& a, const Bounce& b)
{
    if (a.hasFlag(Bounce::FixedDirection) || b.hasFlag(Bounce::FixedDirection))
        return 1.f;
    return static_cast<float>((a.position - b.position).squareLength());
}

void BidirectionnalTracer::connectionLight(StokesVectors& S, const Bounce& y, const Bounce& c, int s, float w) const
{
    if (s == 1) {
        y.setEmission(S, 1.f / std::fabs(y.lightSourcePdf), true);
    } else {
        S = lightPathStokes[static_cast<size_t>(s - 1)];
        y.multiplyBsdf(S);
        S.scale *= y.adjointBrdfFactor() / y.lightHaltProba();
    }
    S.scale *= std::fabs(y.kEt.z) * w / squaredDistance(c, y);
}

void BidirectionnalTracer::crossing(const Bounce& b)
{
    // A vertex without an interface medium (every vertex of a scene without
    // media) crosses nothing.
    if (b.interfaceMedium)
        mediumTracker.unit.enterExitMedium(b);
}

bool BidirectionnalTracer::newSample(LightSample* samples, int* count, const StokesVectors& eyeSet,
                                     const StokesVectors& lightSet, float f)
{
    // The caller's array is never written past its end; a contribution that
    // would need one more sample is dropped.
    if (*count >= sampleCapacity)
        return false;
    LightSample& sample = samples[*count];
    sample.setZeroAndWavelengths(samples[0]);
    sample.imagePoint = instrumentSample.sensorPoint;
    sample.addStokesProduct(eyeSet, lightSet);
    if (f != 1.f)
        sample *= f;
    ++*count;
    return true;
}

int BidirectionnalTracer::estimateRadiance(LightSample* samples)
{
    const Vec3f zero(0.f, 0.f, 0.f);
    StokesVectors& E = eyeStokes;
    StokesVectors& S = lightStokes;
    StokesVectors& K = connectionStokes;
    InstrumentSample& IS = instrumentSample;

    // A fresh estimate: samples[0] gathers the connections.
    samples[0].setZero();
    int count = 1;
    eyeVertices[0].reset();
    eyeVertices[1].reset();
    E.resetOne(zero, zero);

    // The light path, on the sampler's light stream; without one the
    // wavelengths come from the wavelength sample alone.
    int nL = 0;
    sampler->separateStreams = lightDepth > 0 && eyeDepth > 0;
    if (lightDepth > 0) {
        sampler->pathStream = 1;
        nL = traceLightPath(samples, &count);
        sampler->pathStream = 0;
    } else {
        samples[0].setUniformWavelengths(static_cast<float>(sampler->specialSample(AbstractSampler::Wavelength)));
    }

    // The wavelengths of the estimate.
    const uint32_t code = samples[0].wavelengthCode;
    E.wavelengthCode = code;
    S.wavelengthCode = code;

    // The instrument vertex.
    if (instrument)
        instrument->sampleLens(sampler, &IS, &mediumTracker);
    Bounce& V0 = eyeVertices[0];
    setInstrumentVertex(V0, IS, false);
    if (eyeDepth > 0) {
        eye.areaPdf[0] = IS.positionPdf;
        eye.delta[0] = 0;
        eye.halt[0] = 1.f;
        eye.otherHalt[0] = 1.f;
    }
    samples[0].imagePoint = IS.sensorPoint;
    V0.wavelengthCode = code;
    if (instrument)
        instrument->setSensorStokes(&E, V0);

    if (eyeDepth == 0)
        return count;
    if (IS.positionPdf > 0.f)
        E.scale *= 1.f / IS.positionPdf;

    const bool irradianceView = instrument && instrument->sceneIrradianceView();

    // Light vertices connected to the instrument (one eye vertex); each
    // lands on an image point of its own.
    if (tMin < 2 && !V0.hasFlag(Bounce::PureSpecular) && instrument) {
        const InstrumentSample startSample = IS;
        for (int s = s1t1 ? 1 : 2; s <= nL; ++s) {
            Bounce& y = lightVertices[static_cast<size_t>(s - 1)];
            if (s == 1 && !lightPointUsable)
                continue;
            if (irradianceView)
                y.flags |= Bounce::IrradianceReceiver;
            else if (y.hasFlag(Bounce::PureSpecular) && s != 1)
                continue;
            IS = startSample;
            Bounce& C = connectionVertex;
            connectInstrumentTo(C, V0, *instrument, &IS, y);
            const bool open = !y.isRayForbidden(y.kE) && !C.isRayForbidden(C.kL) &&
                              (!y.matHasZeroTransmission() || y.kEt.z > 0.f) && IS.weight > 0.f;
            if (open) {
                K = E;
                K.scale *= std::fabs(C.kLt.z) * IS.weight;
                mediumTracker.save();
                const float x = scene->occlusion(C, y, &K, &mediumTracker);
                mediumTracker.restore();
                if (x > 0.f) {
                    const float w = bidirWeight(s, 1, y, C, x);
                    connectionLight(S, y, C, s, w);
                    newSample(samples, &count, K, S, 1.f);
                }
            }
            y.flags &= ~uint32_t(Bounce::IrradianceReceiver);
        }
        // The eye path starts from the instrument's own sample.
        IS = startSample;
    }

    // The eye path.
    if (eyeDepth <= 1)
        return count;
    const float w0 = std::fabs(V0.kLt.z) * IS.weight / V0.eyePdfCache;
    if (!(w0 > 0.f) || w0 > kLargest)
        return count;
    E.scale *= w0;
    int t = 2;
    float rr = 1.f;
    float survival = 1.f;
    Bounce* cur = &eyeVertices[0];
    Bounce* next = &eyeVertices[1];

    // Segment by segment, every light vertex connected to the new eye
    // vertex.
    for (;;) {
        next->wavelengthCode = code;
        const float r = collideSampledThrough(cur, next, rr, E, samples[0], t - 2);
        if (r == 0.f)
            break;

        if (t >= tMin) {
            for (int s = 1; s <= nL; ++s) {
                Bounce& y = lightVertices[static_cast<size_t>(s - 1)];
                if (s == 1 && !lightPointUsable)
                    continue;
                Bounce& C = connectionVertex;
                C = *next;
                if (C.hasFlag(Bounce::PureSpecular) || (y.hasFlag(Bounce::PureSpecular) && s > 1))
                    continue;
                C.connect(&y);
                const bool crosses = C.interfaceMedium != nullptr;
                if (crosses)
                    mediumTracker.unit.temporaryEnterExitMedium(C);
                const bool open = (!y.matHasZeroTransmission() || y.kEt.z > 0.f) &&
                                  (!C.matHasZeroTransmission() || C.kLt.z > 0.f) && !y.isRayForbidden(y.kE) &&
                                  !C.isRayForbidden(C.kL);
                if (open) {
                    K = E;
                    C.multiplyBsdf(K);
                    mediumTracker.save();
                    const float x = scene->occlusion(C, y, &K, &mediumTracker);
                    mediumTracker.restore();
                    if (x > 0.f) {
                        K.scale *= std::fabs(C.kLt.z) / C.eyeHaltProba();
                        const float w = bidirWeight(s, t, y, C, x);
                        connectionLight(S, y, C, s, w);
                        samples[0].addStokesProduct(K, S);
                    }
                }
                if (crosses)
                    mediumTracker.unit.revertTemporary();
            }
        }

        // Roulette, none on the first vertices. Each vertex's test takes the
        // sampler's branching number, which the scattering choices of the
        // path share: a number of its own, compared with the running product,
        // would be a coordinate of its own, and the pairs of such coordinates
        // are not uniform over the narrow strips of the branching coordinate
        // that paths through several interfaces take (a layer over glass read
        // 1e-3 bright).
        const float d = next->eyePathDecay();
        if (t <= 3 && d > 0.f) {
            rr = 1.f;
        } else {
            rr = d * 0.99f;
            survival *= rr;
            if (!within(survival) || !sampler->branchingTest(rr))
                break;
        }

        if (t >= static_cast<int>(eyeDepth))
            break;
        E.normalize();
        ++t;
        std::swap(cur, next);
    }
    return count;
}
