#include "core/pathtracer.h"

#include "core/bouncelight.h"
#include "core/freeflight.h"
#include "core/instrumentvertex.h"
#include "core/lightsample.h"
#include "core/samplers/abstractsampler.h"
#include "core/scene.h"
#include "nodes/media/abstractmedium.h"

#include <cmath>
#include <limits>
#include <utility>

using Vec3f = GableMath::Vec3<float>;
using Vec3d = GableMath::Vec3<double>;

namespace {

constexpr float kLargest = std::numeric_limits<float>::max();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

bool eitherFixed(const Bounce& a, const Bounce& b)
{
    return a.hasFlag(Bounce::FixedDirection) || b.hasFlag(Bounce::FixedDirection);
}

// Squared distance between two vertices, 1 when either lies at infinity
// (densities are then per solid angle on both sides).
float squaredDistance(const Bounce& a, const Bounce& b)
{
    if (eitherFixed(a, b))
        return 1.f;
    return static_cast<float>((a.position - b.position).squareLength());
}

// The scattering density of the medium the path is in; 0 without a medium.
// A medium's density is fixed for the wavelengths of an estimate, so it is
// asked once per change of medium rather than at every vertex.
class ScatterDensity
{
public:
    ScatterDensity(const MediumTracker& tracker, uint32_t code) : m_tracker(tracker), m_code(code) {}
    float operator()()
    {
        const AbstractMedium* m = m_tracker.unit.currentMedium();
        if (!m_known || m != m_medium) {
            m_medium = m;
            m_sigma = m ? m->scatterProbaDensity(m_code) : 0.f;
            m_known = true;
        }
        return m_sigma;
    }

private:
    const MediumTracker& m_tracker;
    const uint32_t m_code;
    const AbstractMedium* m_medium = nullptr;
    float m_sigma = 0.f;
    bool m_known = false;
};

// What a connection changes on an eye vertex that the path then leaves from:
// the light-side direction, its direction state and the density caches.
// Given back when the guard goes, so the connection can be made from the
// vertex itself instead of from a copy of it.
class OpenDirectionGuard
{
public:
    explicit OpenDirectionGuard(Bounce& b)
        : m_b(b), m_kL(b.kL), m_kLt(b.kLt), m_state(b.directionState), m_eyePdf(b.eyePdfCache),
          m_lightPdf(b.lightPdfCache)
    {
    }
    ~OpenDirectionGuard()
    {
        m_b.kL = m_kL;
        m_b.kLt = m_kLt;
        m_b.directionState = m_state;
        m_b.eyePdfCache = m_eyePdf;
        m_b.lightPdfCache = m_lightPdf;
    }
    OpenDirectionGuard(const OpenDirectionGuard&) = delete;
    OpenDirectionGuard& operator=(const OpenDirectionGuard&) = delete;

private:
    Bounce& m_b;
    Vec3f m_kL;
    Vec3f m_kLt;
    uint32_t m_state;
    float m_eyePdf;
    float m_lightPdf;
};

// Distance along the ray to its hit or upper bound; infinite without one.
double hitDistance(const Ray& r)
{
    return r.hitDen != 0.0 ? r.tNum / r.hitDen : std::numeric_limits<double>::infinity();
}

} // namespace

PathTracerEnhanced::PathTracerEnhanced(AbstractSampler* s, const Scene* scene, unsigned maxPathDepth,
                                       unsigned long long receptorCount, unsigned long long lightChannelCount,
                                       bool trackUnpolarisedLight)
    : sampler(s), scene(scene), maxPathDepth(maxPathDepth),
      lightStokes(StokesVectors::Radiance, lightChannelCount, trackUnpolarisedLight),
      eyeStokes(StokesVectors::Importance, receptorCount, trackUnpolarisedLight),
      connectionStokes(StokesVectors::Importance, receptorCount, trackUnpolarisedLight)
{
    const bool metropolis = s && s->metropolisType();
    for (Bounce* b : {&eyeVertices[0], &eyeVertices[1], &connectionVertex, &lightVertex}) {
        if (metropolis)
            b->flags |= Bounce::Metropolis;
        else
            b->flags &= ~uint32_t(Bounce::Metropolis);
    }
    lightVertex.flags &= ~uint32_t(Bounce::EyePath);
}

PathTracerEnhanced::~PathTracerEnhanced() {}

float PathTracerEnhanced::decay(float d, unsigned depth)
{
    if (depth <= 2 && d > 0.f)
        return 1.f;
    return d * 0.99f;
}

int PathTracerEnhanced::newSample(LightSample* samples, int count, const StokesVectors& eye, const Vec3f& imagePoint,
                                  const Vec3f& envDir)
{
    if (count >= sampleCapacity) {
        // The caller's array is full: the light still counts, with the
        // connections (whose environment direction samples[0] carries).
        settleLightPoint(samples);
        samples[0].addStokesProduct(eye, lightStokes);
        return count;
    }
    LightSample& s = samples[count];
    s.setZeroAndWavelengths(samples[0]);
    s.imagePoint = imagePoint;
    s.environmentDirection = envDir;
    s.addStokesProduct(eye, lightStokes);
    return count + 1;
}

void PathTracerEnhanced::settleLightPoint(LightSample* samples)
{
    if (!lightPending.any())
        return;
    scene->settleLightSource(&lightVertex, &lightPending);
    samples[0].environmentDirection =
        lightVertex.hasFlag(Bounce::Environment) ? lightVertex.kL : GableMath::Vec3<float>(0.f, 0.f, 0.f);
}

int PathTracerEnhanced::estimateRadiance(LightSample* samples)
{
    samples[0].setZero();
    int count = 1;
    if (!sampler || !scene || !scene->instrument)
        return count;
    const AbstractInstrument& instrument = *scene->instrument;
    InstrumentSample& IS = instrumentSample;
    StokesVectors& E = eyeStokes;
    StokesVectors& S = lightStokes;
    StokesVectors& K = connectionStokes;
    Bounce& C = connectionVertex;
    Bounce& Lv = lightVertex;
    const Vec3f zero(0.f, 0.f, 0.f);

    // --- start: the instrument vertex and the light point of the estimate --
    // The instrument sets the media it starts in; one that does not starts
    // the path outside every medium rather than where the last path ended.
    mediumTracker.unit.reset();
    instrument.sampleLens(sampler, &IS, &mediumTracker);
    samples[0].imagePoint = IS.sensorPoint;
    // Where the eye path's light lands: the direct connection below moves
    // the instrument sample to the light point's image.
    const Vec3f eyeImagePoint = IS.sensorPoint;

    Bounce& V0 = eyeVertices[0];
    setInstrumentVertex(V0, IS, true);
    V0.environment = nullptr;
    V0.lightSourcePdf = 0.f;

    // A scene without any light leaves the vertex as it is: clear it so that
    // no point of an earlier estimate is used again.
    Lv.reset();
    Lv.lightSourcePdf = 0.f;
    // What the light point lets wait (on an environment: its density, and
    // its direction, drawn from two numbers) waits for its first use: a path
    // that ends before any connection (an eye ray straight into the
    // environment) needs the point for its wavelengths only. The numbers are
    // taken now, so the path's later ones stay where they are.
    scene->sampleLightSource(&Lv, sampler, nullptr, &lightPending);

    const float u = static_cast<float>(sampler->specialSample(AbstractSampler::Wavelength));
    Lv.sampleWavelengths(&samples[0], u);
    const uint32_t code = samples[0].wavelengthCode;
    Lv.wavelengthCode = code;
    lightEmission.prepare(Lv);
    V0.wavelengthCode = code;
    E.wavelengthCode = code;
    S.wavelengthCode = code;
    samples[0].environmentDirection = Lv.hasFlag(Bounce::Environment) ? Lv.kL : zero;

    instrument.setSensorStokes(&E, V0);
    if (IS.positionPdf > 0.f)
        E.scale *= 1.f / IS.positionPdf;
    const double uRR = sampler->next();

    // --- the light point straight into the instrument ----------------------
    const float W = IS.weight;
    const bool weighted = instrument.bidirS1T1Hint() && maxPathDepth != 0;
    if (weighted) {
        settleLightPoint(samples);
        connectInstrumentTo(C, V0, instrument, &IS, Lv);
        if (IS.weight > 0.f && !Lv.isRayForbidden(Lv.kE)) {
            K = E;
            K.scale *= std::fabs(C.kLt.z) * IS.weight;
            mediumTracker.save();
            const float t = scene->occlusion(C, Lv, &K, &mediumTracker);
            mediumTracker.restore();
            // A light point of density 0 cannot be weighed (it would divide
            // by 0); negative densities mark points only light sampling finds.
            const float lightPdf = std::fabs(Lv.lightSourcePdf);
            if (t > 0.f && lightPdf > 0.f) {
                const float d2 = squaredDistance(Lv, C);
                // Weighed against the eye path's hit on the same point, which
                // only a path of two vertices or more can make.
                float w = 1.f;
                if (Lv.lightSourcePdf > 0.f && maxPathDepth >= 2) {
                    const float cosL =
                        Lv.hasFlag(Bounce::Volume) ? 1.f : std::fabs(Lv.geometricNormal.dot(Lv.kE));
                    const float pI = instrument.rayPdf(C.kL, Vec3f(IS.position)) * eyeHaltProbaAt(Lv) * cosL / d2;
                    w = Lv.lightSourcePdf / (t * pI + Lv.lightSourcePdf);
                }
                if (w > 0.f) {
                    Lv.setKL(-Lv.kE);
                    lightEmission.set(S, Lv, 1.f / lightPdf, true);
                    S.scale *= std::fabs(Lv.kEt.z) * w / d2;
                    count = newSample(samples, count, K, IS.sensorPoint, samples[0].environmentDirection);
                }
            }
        }
    }

    if (!(W > 0.f) || W > kLargest)
        return count;
    E.scale *= W;
    if (maxPathDepth < 2)
        return count;

    // --- the eye path --------------------------------------------------------
    ScatterDensity scatterDensity(mediumTracker, code);
    // The environment is the one light and the same from every direction:
    // a draw after the BSDF (or phase function) weighs its light by the
    // vertex's own factors, which a connection to a point drawn over the
    // whole sphere does no better, at the cost of a shadow ray.
    // A receiver of scene irradiance keeps its connection: its draw after
    // the cosine gives each direction that finds the sky the same weight,
    // where the connection weighs a grazing one by its small cosine.
    const bool hitsOnly = scene->environmentByHitsOnly;
    const auto drawsOnlyAt = [&](const Bounce& v) { return hitsOnly && !v.hasFlag(Bounce::IrradianceReceiver); };
    // The two vertices of the segment, swapped at each bounce: the path
    // leaves cur, and next is where it lands.
    Bounce* curVertex = &eyeVertices[0];
    Bounce* nextVertex = &eyeVertices[1];
    const bool cameraRays = !scene->sceneReceptors;
    unsigned depth = 0;
    float rr = 1.f;
    float survival = 1.f;
    for (;;) {
        Bounce& cur = *curVertex;
        Bounce& next = *nextVertex;

        next.wavelengthCode = code;
        float sigma = scatterDensity();
        Ray ray = cur.safeRay(cur.kL);
        // A camera's rays (the instrument's own, not a receptor's in the
        // scene) follow one another closely, sample after sample.
        ray.coherent = depth == 0 && cameraRays;
        // The one use of an environment vertex's density is the weight of
        // its light against the connection to a light point. A path that
        // goes on from a vertex made no connection there under a light
        // found by hits only: its hits keep their full weight.
        const bool segmentWeighted = depth == 0 ? weighted : !drawsOnlyAt(cur);
        const bool environmentDensity = segmentWeighted && cur.directionState == 2;
        float tau;
        if (sigma > 0.f) {
            tau = FreeFlight::drawDepth(sampler);
            scene->collideWithScatter(&next, &ray, tau / sigma);
        } else {
            tau = -1.f;
            scene->collide(&next, &ray, environmentDensity);
        }
        if (depth == 0) {
            ++firstHits.rays;
            firstHits.backs += next.hasFlag(Bounce::BackFace) ? 1u : 0u;
        }
        if (next.isRayForbidden(next.kE))
            return count;
        if (depth == 0 && instrument.sceneIrradianceView())
            next.flags |= Bounce::IrradianceReceiver;
        // An environment vertex past this test is known to be a light
        // source; the test below takes that answer instead of asking again.
        bool environmentLight = next.hasFlag(Bounce::Environment);
        if (environmentLight && !next.isLightSource())
            return count;

        const float pdf = eyePathPdfAt(cur) * rr;
        // A direction of density 0 was not sampled: nothing to divide by.
        if (!(pdf > 0.f))
            return count;
        if (depth > 0) {
            multiplyBsdfAt(cur, E);
            multDispersionPdfRatiosAt(cur, E);
        }
        E.scale *= std::fabs(cur.kLt.z) / pdf;

        // The segment's length serves only a medium: the attenuation below
        // (inside media) and the optical depth it spends (a scattering one).
        // Outside every medium it is not measured.
        float d = 0.f;
        if (sigma > 0.f || mediumTracker.unit.activeEntries() > 0)
            d = eitherFixed(next, cur) ? kInfinity : static_cast<float>((next.position - cur.position).length());
        float T = 1.f;
        bool sampledThrough = false;
        for (;;) {
            if (mediumTracker.unit.activeEntries() > 0 && !next.hasFlag(Bounce::IrradianceReceiver)) {
                const AbstractMedium* m = mediumTracker.unit.currentMedium();
                if (m) {
                    m->attenuate(&E, d);
                    if (sigma > 0.f) {
                        const float t = std::exp(-sigma * d);
                        if (segmentWeighted)
                            T *= t;
                        E.scale *= 1.f / t;
                        m->multPassthroughSlaveWlFactors(&E, d, code);
                    }
                }
            }
            // The path ends at an environment vertex: none of its media
            // is read.
            const bool escaped = next.hasFlag(Bounce::Environment);
            if (!escaped)
                setFrontAndBackMediumAt(next, mediumTracker);

            if ((escaped && environmentLight) || isLightSourceAt(next)) {
                float w = 1.f;
                if (segmentWeighted && cur.directionState == 2) {
                    const float pL = eyeHaltProbaAt(cur) * next.lightSourcePdf;
                    const float cosL = next.hasFlag(Bounce::Volume) ? 1.f : std::fabs(next.geometricNormal.dot(next.kE));
                    float pB = pdf * cosL * T;
                    if (!eitherFixed(next, cur))
                        pB /= static_cast<float>((next.position - cur.position).squareLength());
                    w = pB / (pB + pL);
                }
                if (w > 0.f) {
                    next.setEmission(S, w, false);
                    count = newSample(samples, count, E, eyeImagePoint, next.hasFlag(Bounce::Environment) ? next.kL : zero);
                }
            }
            if (next.hasFlag(Bounce::Environment))
                return count;

            sampledThrough = false;
            if (mayHavePassthroughAt(next)) {
                next.sampleBrdf(sampler);
                sampledThrough = true;
            }
            if (next.directionState != 3)
                break;

            // Straight through the surface: the same ray goes on.
            const float p = eyePathPdfAt(next);
            if (!(p > 0.f))
                return count;
            E.scale *= std::fabs(next.kLt.z) / p;
            multiplyBsdfAt(next, E);
            if (segmentWeighted)
                T *= p;
            mediumTracker.unit.enterExitMedium(next);
            FreeFlight::spendDepth(tau, sigma, d);
            sigma = scatterDensity();

            const double previous = hitDistance(ray);
            ray.tMinNum = ray.tNum;
            ray.tMinDen = ray.hitDen;
            ray.tNum = 1.0;
            ray.hitDen = 0.0;
            ray.hitInstance = nullptr;
            if (sigma > 0.f) {
                if (tau < 0.f)
                    tau = FreeFlight::drawDepth(sampler);
                scene->collideWithScatter(&next, &ray, tau / sigma);
            } else {
                scene->collide(&next, &ray, environmentDensity);
            }
            if (next.isRayForbidden(next.kE))
                return count;
            environmentLight = false;
            d = next.hasFlag(Bounce::FixedDirection) ? kInfinity : static_cast<float>(hitDistance(ray) - previous);
        }

        // Roulette: one number per path against the product of the factors.
        const unsigned nextDepth = depth + 1;
        rr = decay(eyePathDecayAt(next), nextDepth);
        survival *= rr;

        // Next-event estimation toward the light point of the estimate; under
        // a light found by hits only, at the last vertex alone, from which no
        // draw goes on to find it.
        if (!next.hasFlag(Bounce::PureSpecular) && !(drawsOnlyAt(next) && nextDepth + 1 < maxPathDepth)) {
            settleLightPoint(samples);
            // Connected from next itself (C names it here); next gets its
            // own open direction back at the end of the block.
            const OpenDirectionGuard keepOpenDirection(next);
            Bounce& C = next;
            C.connect(&Lv);
            const float d2 = squaredDistance(Lv, C);
            const float a = std::fabs(Lv.lightSourcePdf) * eyeHaltProbaAt(C);
            // Both densities of the light point times d2: the eye path's
            // (its area density p d2, times the roulette's factor) and the
            // connection's, a d2. The weight w = a d2 / (q d2 + a d2) and
            // the light's factor, whose 1 / (a d2) times w is
            // 1 / (q d2 + a d2), then take one division each, side by side,
            // instead of a chain of three.
            float pd2 = 0.f;
            bool skip = false;
            if (Lv.lightSourcePdf > 0.f) {
                pd2 = eyePathPdfAt(C) * eyeHaltProbaAt(Lv) * Lv.kEt.z;
                skip = !(pd2 > 0.f);
                // Only an eye path that may go on can reach the light point
                // by itself: at the last vertex the connection is the one
                // way to this light and keeps the full weight.
                if (nextDepth + 1 >= maxPathDepth)
                    pd2 = 0.f;
            }
            const float ad2 = a * d2;
            const float qd2 = pd2 * rr;
            const float den = qd2 + ad2;
            const float w = ad2 / den;
            skip = skip || !(w > 0.f) || !(a > 0.f) || (matHasZeroTransmissionAt(C) && C.kLt.z <= 0.f) ||
                   C.isRayForbidden(C.kL) || Lv.isRayForbidden(Lv.kE);
            if (!skip) {
                // A vertex without an interface medium (every vertex of a
                // scene without media) crosses nothing: no crossing to make
                // for the connection nor to undo after it.
                const bool crosses = C.interfaceMedium != nullptr;
                if (crosses)
                    mediumTracker.unit.temporaryEnterExitMedium(C);
                const int h = scene->occlusionHint(C, Lv, mediumTracker);
                if (h == 1) {
                    lightEmission.set(S, Lv, std::fabs(C.kLt.z) * Lv.kEt.z / den, true);
                    if (mediumTracker.unit.activeEntries() > 0) {
                        const float distance = eitherFixed(Lv, C)
                                                   ? kInfinity
                                                   : static_cast<float>((Lv.position - C.position).length());
                        if (const AbstractMedium* m = mediumTracker.unit.currentMedium())
                            m->attenuate(&S, distance);
                    }
                    multiplyBsdfAt(C, S);
                    samples[0].addStokesProduct(E, S);
                } else if (h == 2) {
                    K = E;
                    multiplyBsdfAt(C, K);
                    mediumTracker.save();
                    const float t = scene->occlusion(C, Lv, &K, &mediumTracker);
                    mediumTracker.restore();
                    if (t > 0.f) {
                        const float den2 = qd2 * t + ad2;
                        if (ad2 / den2 > 0.f) {
                            lightEmission.set(S, Lv, std::fabs(C.kLt.z) * Lv.kEt.z / den2, true);
                            samples[0].addStokesProduct(K, S);
                        }
                    }
                }
                if (crosses)
                    mediumTracker.unit.revertTemporary();
            }
        }

        if (uRR > survival || !(std::fabs(survival) <= kLargest))
            return count;
        E.normalize();
        if (depth + 2 >= maxPathDepth)
            return count;
        if (!sampledThrough)
            next.sampleBrdf(sampler);
        if (next.directionState == 1 || next.isRayForbidden(next.kL))
            return count;
        if (next.interfaceMedium)
            mediumTracker.unit.enterExitMedium(next);
        depth = nextDepth;
        std::swap(curVertex, nextVertex);
    }
}
