// The two sub-paths of the bidirectional tracer and the weights of its
// strategies. Tracing a segment records, for the vertex it leaves and the
// vertex it reaches, every density the weights need: the area density of
// the new vertex (crossing factors of pass-through surfaces and media
// included), the geometry factor that turns a density at the new vertex
// back toward the old one into an area density there, the reverse
// direction density and decay of the old vertex, whether its direction was
// drawn from a density, and its halting probabilities. The weight of a
// strategy is then the balance heuristic 1 / h, h summing the ratios of the
// densities with which the strategies that move the connection along the
// same path would have produced it.

#include "core/bidirectionnaltracer.h"
#include "core/bouncelight.h"

#include "core/freeflight.h"
#include "core/lightsample.h"
#include "core/samplers/abstractsampler.h"
#include "core/scene.h"
#include "nodes/media/abstractmedium.h"

#include <cmath>
#include <limits>

using Vec3f = GableMath::Vec3<float>;

namespace {

constexpr float kLargest = 3.4028235e38f;
constexpr float kInvTwoPi = 0.15915494f;
// The most surfaces one segment passes straight through before it is given
// up (as the scene's occlusion test does).
constexpr int maxPassthroughs = 10002;

bool within(float v) { return std::fabs(v) <= kLargest; }

// False for 0, negative values and NaN: a ratio that ends a side of the
// weight sum.
bool positive(float v) { return v > 0.f; }

// The cosine between a vertex's geometric normal and a direction, 1 on
// volume events (no surface).
float cosineAt(const Bounce& b, const Vec3f& d)
{
    return b.hasFlag(Bounce::Volume) ? 1.f : std::fabs(b.geometricNormal.dot(d));
}

// The distance at which the ray's lower bound lies (0 without one).
double lowerBound(const Ray& ray) { return ray.tMinDen != 0.0 ? ray.tMinNum / ray.tMinDen : 0.0; }

// The distance of the ray's hit (+inf when nothing was hit).
double hitDistance(const Ray& ray)
{
    return ray.hitDen != 0.0 ? ray.tNum / ray.hitDen : std::numeric_limits<double>::infinity();
}

// The same ray continues past its last hit: lower bound at that hit, no
// upper bound, nothing hit yet.
void continuePastHit(Ray* ray)
{
    ray->tMinNum = ray->tNum;
    ray->tMinDen = ray->hitDen;
    ray->tNum = 1.0;
    ray->hitDen = 0.0;
    ray->hitInstance = nullptr;
}

// The next surface along the ray or, in a medium that scatters (sigma > 0),
// a scattering event before it. The optical depth tau of the event is drawn
// on the first piece of a segment (tau < 0) and then carries what is left
// of it past surfaces that were passed through.
void collideNext(const Scene& scene, AbstractSampler* sampler, Bounce* next, Ray* ray, float sigma, float& tau)
{
    if (sigma > 0.f) {
        if (tau < 0.f)
            tau = FreeFlight::drawDepth(sampler);
        scene.collideWithScatter(next, ray, tau / sigma);
    } else {
        scene.collide(next, ray);
    }
}

// The roulette factor a strategy would have applied at a vertex of decay d:
// d * 0.99 when the vertex lies deeper than the roulette-free vertices
// (n > m) or when its decay is not positive, else 1.
float rouletteOf(float d, int n, int m) { return (n > m || d <= 0.f) ? d * 0.99f : 1.f; }

// The medium in force over one piece of a segment: the piece's length (the
// whole segment on the first pass, to the hit after a surface that was
// passed through), its attenuation of the carried light and, in a medium
// that scatters, the transmission that the segment's density takes (the
// carried light is divided by it, so that scattering and passing agree).
// Returns the piece's length.
float crossMedia(const Bounce& prev, const Bounce& next, bool firstPiece, const Ray& ray, double start,
                 const MediumTracker& mediumTracker, float sigma, uint32_t code, StokesVectors& stokes, float& factor)
{
    float d;
    if (firstPiece) {
        d = (prev.hasFlag(Bounce::FixedDirection) || next.hasFlag(Bounce::FixedDirection))
                ? std::numeric_limits<float>::infinity()
                : static_cast<float>((next.position - prev.position).length());
    } else {
        d = static_cast<float>(hitDistance(ray) - start);
    }
    if (mediumTracker.unit.activeEntries() == 0 || next.hasFlag(Bounce::IrradianceReceiver))
        return d;
    const AbstractMedium* m = mediumTracker.unit.currentMedium();
    m->attenuate(&stokes, d);
    if (sigma > 0.f) {
        const float transmission = std::exp(-sigma * d);
        factor *= transmission;
        stokes.scale *= 1.f / transmission;
        m->multPassthroughSlaveWlFactors(&stokes, d, code);
    }
    return d;
}


} // namespace

int BidirectionnalTracer::traceLightPath(LightSample* samples, int* count)
{
    const Vec3f zero(0.f, 0.f, 0.f);
    Bounce& L0 = lightVertices[0];

    // The light point. A scene that offers no light leaves the vertex
    // as it was: clear what an earlier estimate left in it.
    light.halt[0] = 1.f;
    light.otherHalt[0] = 1.f;
    L0.reset();
    L0.lightSourcePdf = 0.f;
    L0.environment = nullptr;
    scene->sampleLightSource(&L0, sampler, &mediumTracker);
    light.areaPdf[0] = L0.lightSourcePdf > 0.f ? L0.lightSourcePdf : std::numeric_limits<float>::infinity();
    light.delta[0] = 0;
    // Contributions of the light point divide by |lightSourcePdf|: a point
    // without a density (nothing could be sampled) contributes nothing.
    lightPointUsable = std::fabs(L0.lightSourcePdf) > 0.f && within(L0.lightSourcePdf);

    // The wavelengths of the estimate come from the light point.
    const float u = static_cast<float>(sampler->specialSample(AbstractSampler::Wavelength));
    L0.sampleWavelengths(&samples[0], u);
    const uint32_t code = samples[0].wavelengthCode;
    L0.wavelengthCode = code;
    eyeStokes.wavelengthCode = code;
    lightPathStokes[0].wavelengthCode = code;
    lightPathStokes[0].setZero(zero, zero);

    if (lightDepth <= 1 || !lightPointUsable)
        return 1;

    // The emission direction.
    if (L0.hasFlag(Bounce::Environment))
        scene->sampleEnvironmentIncidentPoint(&L0, sampler);
    else
        L0.sample_kE_EDF(sampler);
    if (L0.directionState == 1)
        return 1;
    light.delta[0] = L0.directionState != 2;
    if (L0.interfaceMedium && L0.kEt.z < 0.f)
        mediumTracker.unit.enterMedium(L0.interfaceMedium);

    // The light leaving the light point along kE. A direction without a
    // density would make the light infinite: the path is the point alone.
    const float emissionDensity = L0.lightPathPdf();
    if (!positive(emissionDensity))
        return 1;
    StokesVectors& P1 = lightPathStokes[1];
    P1.wavelengthCode = code;
    L0.setEmission(P1, 1.f / std::fabs(L0.lightSourcePdf), true);
    P1.scale *= std::fabs(L0.kEt.z) / emissionDensity;
    lightVertices[1].wavelengthCode = code;
    int i = 0;
    float rr = 1.f;
    float survival = 1.f;

    // Vertex by vertex.
    for (;;) {
        Bounce& Li = lightVertices[static_cast<size_t>(i)];
        Bounce& Lnext = lightVertices[static_cast<size_t>(i + 1)];
        StokesVectors& P = lightPathStokes[static_cast<size_t>(i + 1)];
        if (i > 0)
            P = lightPathStokes[static_cast<size_t>(i)];
        float l = collideSampledThroughLight(&Li, &Lnext, rr, P, samples, i, count);
        if (l == 0.f)
            return i + 1;
        if (!Li.hasFlag(Bounce::Volume))
            l *= std::fabs(Li.geometricNormal.dot(Li.kE));
        if (!Li.hasFlag(Bounce::FixedDirection) && !Lnext.hasFlag(Bounce::FixedDirection))
            l /= static_cast<float>((Lnext.position - Li.position).squareLength());
        light.reverseGeometry[static_cast<size_t>(i + 1)] = l;

        // Roulette, none on the first two vertices after the light point;
        // each test takes the sampler's branching number, as the eye path's.
        const float decayValue = Lnext.lightPathDecay();
        if (i + 1 <= 2 && decayValue > 0.f) {
            rr = 1.f;
        } else {
            rr = decayValue * 0.99f;
            survival *= rr;
            if (!within(survival) || !sampler->branchingTest(rr))
                return i + 2;
        }
        if (i + 2 >= static_cast<int>(lightDepth))
            return i + 2;
        lightVertices[static_cast<size_t>(i + 2)].wavelengthCode = code;
        P.normalize();
        ++i;
    }
}

float BidirectionnalTracer::collideSampledThrough(Bounce* prev, Bounce* next, float rr, StokesVectors& E,
                                                  LightSample& sample0, int k)
{
    const size_t ks = static_cast<size_t>(k);
    // The direction leaving prev, and what the weights need of prev.
    if (k >= 1) {
        if (!prev->mayHavePassthrough())
            prev->sampleBrdf(sampler);
        if (prev->isRayForbidden(prev->kL) || prev->directionState == 1)
            return 0.f;
        eye.delta[ks] = prev->directionState != 2;
        crossing(*prev);
        eye.reversePdf[ks] = prev->lightPathPdf();
        eye.reverseDecay[ks] = prev->lightPathDecay();
        eye.halt[ks] = prev->eyeHaltProba();
        eye.otherHalt[ks] = prev->lightHaltProba();
    }

    Ray ray = prev->safeRay(prev->kL);
    float factor = 1.f;
    float tau = -1.f;
    bool bsdfApplied = false;
    const bool irradianceView = instrument && instrument->sceneIrradianceView();
    const uint32_t code = prev->wavelengthCode;

    // Surfaces that let light pass end no segment.
    for (int pass = 0; pass < maxPassthroughs; ++pass) {
        // The next surface, or a scattering event in a scattering medium.
        const AbstractMedium* medium = mediumTracker.unit.currentMedium();
        const float sigma = medium ? medium->scatterProbaDensity(code) : 0.f;
        const double start = lowerBound(ray);
        collideNext(*scene, sampler, next, &ray, sigma, tau);
        if (next->isRayForbidden(next->kE))
            return 0.f;
        // Irradiance views make the first hit an ideal cosine receiver.
        if (k == 0 && irradianceView)
            next->flags |= Bounce::IrradianceReceiver;
        else
            next->flags &= ~uint32_t(Bounce::IrradianceReceiver);
        if (next->hasFlag(Bounce::Environment) && !next->isLightSource())
            return 0.f;
        const float p = rr * prev->eyePathPdf();
        if (k >= 1 && !bsdfApplied) {
            prev->multiplyBsdf(E);
            E.scale *= std::fabs(prev->kLt.z) / p;
            prev->multDispersionPdfRatios(E);
        }
        bsdfApplied = true;

        // Media along the piece of ray just traced.
        const float d = crossMedia(*prev, *next, pass == 0, ray, start, mediumTracker, sigma, code, E, factor);

        // The densities of both ends of the segment.
        const float dist2 = squaredDistance(*prev, *next);
        eye.areaPdf[ks + 1] = factor * p * cosineAt(*next, next->kE) / dist2;
        eye.reverseGeometry[ks + 1] = factor * cosineAt(*prev, prev->kL) / dist2;

        next->setFrontAndBackMedium(mediumTracker);

        // The eye path hits a light.
        if (isLightSourceAt(*next) && k + 2 >= tMin) {
            const float w = bidirWeight(0, k + 2, *next, *next, 1.f);
            next->setEmission(lightStokes, w, false);
            sample0.addStokesProduct(E, lightStokes);
        }

        // An escape ends the path; a surface that may let light pass
        // chooses between passing and scattering.
        if (next->hasFlag(Bounce::Environment))
            return 0.f;
        if (next->mayHavePassthrough())
            next->sampleBrdf(sampler);
        if (next->directionState != 3)
            return factor;

        // Straight through the surface; the same ray goes on.
        const float q = next->eyePathPdf();
        E.scale *= std::fabs(next->kLt.z) / q;
        next->multiplyBsdf(E);
        next->multDispersionPdfRatios(E);
        factor *= q;
        crossing(*next);
        continuePastHit(&ray);
        FreeFlight::spendDepth(tau, sigma, d);
    }
    return 0.f;
}

float BidirectionnalTracer::collideSampledThroughLight(Bounce* prev, Bounce* next, float rr, StokesVectors& P,
                                                       LightSample* samples, int k, int* count)
{
    const size_t ks = static_cast<size_t>(k);
    // The direction leaving prev, and what the weights need of prev.
    if (k >= 1) {
        if (!prev->mayHavePassthrough())
            prev->sampleBrdf(sampler);
        light.delta[ks] = prev->directionState != 2;
        if (prev->isRayForbidden(prev->kE) || prev->directionState == 1)
            return 0.f;
        crossing(*prev);
        light.reversePdf[ks] = prev->eyePathPdf();
        light.reverseDecay[ks] = prev->eyePathDecay();
        light.halt[ks] = prev->lightHaltProba();
        light.otherHalt[ks] = prev->eyeHaltProba();
    }

    Ray ray = prev->safeRay(prev->kE);
    float factor = 1.f;
    float tau = -1.f;
    bool bsdfApplied = false;
    const uint32_t code = prev->wavelengthCode;

    for (int pass = 0; pass < maxPassthroughs; ++pass) {
        // The next surface, or a scattering event.
        const AbstractMedium* medium = mediumTracker.unit.currentMedium();
        const float sigma = medium ? medium->scatterProbaDensity(code) : 0.f;
        const double start = lowerBound(ray);
        collideNext(*scene, sampler, next, &ray, sigma, tau);
        // A forbidden direction (one the geometric and the shading normal
        // put on different sides), or the path left the scene. The
        // instrument's own surface still measures a forbidden arrival: it
        // measures over the hemisphere of the surface, as its own samples
        // and the other strategies' weights of this path take it; the path
        // then ends there.
        const bool forbidden = next->isRayForbidden(next->kL);
        if (forbidden && !next->hasFlag(Bounce::InstrumentHit))
            return 0.f;
        if (next->hasFlag(Bounce::FixedDirection) && !next->hasFlag(Bounce::InstrumentHit))
            return 0.f;
        // The scattering at prev, once per segment; the light point's
        // emission was applied when the path started.
        const float p = prev->lightPathPdf() * rr;
        if (k >= 1 && !bsdfApplied) {
            prev->multiplyBsdf(P);
            P.scale *= std::fabs(prev->kEt.z) * prev->adjointBrdfFactor() / p;
            prev->multDispersionPdfRatios(P);
        }
        bsdfApplied = true;

        // Media along the piece of ray just traced.
        const float d = crossMedia(*prev, *next, pass == 0, ray, start, mediumTracker, sigma, code, P, factor);

        // The area density of the new vertex.
        const float dist2 = squaredDistance(*prev, *next);
        light.areaPdf[ks + 1] = factor * p * cosineAt(*next, next->kL) / dist2;

        // The light path hits the instrument.
        if (tMin == 0 && next->hasFlag(Bounce::InstrumentHit) && instrument) {
            instrument->setBounce(&instrumentSample, *next);
            if (instrumentSample.weight > 0.f) {
                instrument->setSensorStokes(&eyeStokes, *next);
                light.reverseGeometry[ks + 1] = factor * cosineAt(*prev, prev->kE) / dist2;
                const float w = bidirWeight(k + 2, 0, *next, *next, 1.f);
                newSample(samples, count, eyeStokes, P, w * instrumentSample.weight);
            }
        }

        // Past the instrument's own surface the path ends at infinity, and
        // past a forbidden arrival on it, there.
        if (next->hasFlag(Bounce::FixedDirection) || forbidden)
            return 0.f;
        next->setFrontAndBackMedium(mediumTracker);
        if (next->mayHavePassthrough())
            next->sampleBrdf(sampler);
        if (next->directionState != 3)
            return factor;

        // Straight through the surface; the same ray goes on.
        const float q = next->lightPathPdf();
        P.scale *= std::fabs(next->kEt.z) * next->adjointBrdfFactor() / q;
        next->multiplyBsdf(P);
        next->multDispersionPdfRatios(P);
        factor *= q;
        crossing(*next);
        continuePastHit(&ray);
        FreeFlight::spendDepth(tau, sigma, d);
    }
    return 0.f;
}

float BidirectionnalTracer::bidirWeight(int s, int t, const Bounce& y, const Bounce& z, float x) const
{
    // Without the direct instrument connection the light point is never
    // connected to the instrument: the strategy (1, 1) is not among the
    // terms. An eye path of two vertices ending on a light is then the only
    // strategy for its path, unless light paths may hit the instrument
    // (tMin = 0), whose strategy (2, 0) shares that path with it.
    const bool withoutS1T1 = !s1t1 && s + t == 2;
    if (withoutS1T1 && s == 0 && tMin > 0)
        return 1.f;

    const int nL = static_cast<int>(lightDepth);
    const int nE = static_cast<int>(eyeDepth);
    const float d2 = squaredDistance(y, z);
    float h = 1.f;

    // The connection moved toward the eye (strategies s + 1, s + 2, ...).
    if (t - 1 >= tMin && s + 1 <= nL) {
        float l = t < 2 ? 1.f : eye.halt[static_cast<size_t>(t - 2)];
        float g;
        if (s >= 1) {
            float o;
            if (s == 1)
                o = (y.hasFlag(Bounce::Environment) ? scene->environmentIncidentProbability(z) : y.emissionPdf()) /
                    z.eyeHaltProba();
            else
                o = y.lightPathPdf() * rouletteOf(y.lightPathDecay(), s, 3) /
                    (z.eyeHaltProba() * y.lightHaltProba());
            const float c = x * cosineAt(z, z.kL);
            g = c / (d2 * eye.areaPdf[static_cast<size_t>(t - 1)]) * o;
            l *= z.lightHaltProba();
        } else {
            g = z.lightSourcePdf / eye.areaPdf[static_cast<size_t>(t - 1)];
        }
        if (!(t != 1 && eye.delta[static_cast<size_t>(t - 2)]) && !(withoutS1T1 && s == 0))
            h = 1.f + l * g;

        if (positive(g) && t - 2 >= tMin && s + 2 <= nL) {
            float f;
            if (s >= 1)
                f = z.lightPathPdf() * rouletteOf(z.lightPathDecay(), s, 2);
            else if (z.hasFlag(Bounce::FixedDirection))
                f = scene->environmentIncidentProbability(z);
            else
                f = z.emissionPdf();
            g = g * eye.reverseGeometry[static_cast<size_t>(t - 1)] / eye.areaPdf[static_cast<size_t>(t - 2)] * f;
            const float b =
                eye.otherHalt[static_cast<size_t>(t - 2)] * (t != 2 ? eye.halt[static_cast<size_t>(t - 3)] : 1.f);
            if (!eye.delta[static_cast<size_t>(t - 2)] && !(t != 2 && eye.delta[static_cast<size_t>(t - 3)]))
                h += g * b;
            if (positive(g)) {
                for (int i = t - 3, j = s + 3; i >= tMin && j <= nL; --i, ++j) {
                    const size_t n = static_cast<size_t>(i + 1);
                    const float dec = eye.reverseDecay[n];
                    const float r = (j > 4 || dec <= 0.f) ? dec * 0.99f : 1.f;
                    g = g * eye.reversePdf[n] * r * eye.reverseGeometry[n] / eye.areaPdf[static_cast<size_t>(i)];
                    if (i > 0) {
                        if (!eye.delta[static_cast<size_t>(i)] && !eye.delta[static_cast<size_t>(i - 1)])
                            h += g * eye.otherHalt[static_cast<size_t>(i)] * eye.halt[static_cast<size_t>(i - 1)];
                    } else if (!eye.delta[0]) {
                        h += g * eye.otherHalt[0];
                    }
                    if (!positive(g))
                        break;
                }
            }
        }
    }

    // The connection moved toward the light (strategies t + 1, t + 2, ...).
    if (s >= 1 && t + 1 <= nE) {
        float o = s < 2 ? 1.f : light.halt[static_cast<size_t>(s - 2)];
        const float a = light.areaPdf[static_cast<size_t>(s - 1)];
        float c;
        bool added = false;
        if (t >= 1) {
            c = x * cosineAt(y, y.kE) / (d2 * a);
            o *= y.eyeHaltProba();
            if (t == 1) {
                const float ray = instrument ? instrument->rayPdf(z.kL, Vec3f(z.position)) : 0.f;
                c *= ray / y.lightHaltProba();
            } else {
                c *= z.eyePathPdf() * rouletteOf(z.eyePathDecay(), t, 3) / z.eyeHaltProba();
                if (s > 1) {
                    c /= y.lightHaltProba();
                    if (!light.delta[static_cast<size_t>(s - 2)])
                        h += c * o;
                    added = true;
                }
            }
        } else {
            c = y.areaPdfFactor / a;
        }
        if (!added && (s == 1 || !light.delta[static_cast<size_t>(s - 2)]) && !(withoutS1T1 && t == 0))
            h += c * o;
        if (!positive(c))
            return 1.f / h;

        if (s >= 2 && t + 2 <= nE) {
            c = c * light.reverseGeometry[static_cast<size_t>(s - 1)] / light.areaPdf[static_cast<size_t>(s - 2)] *
                (t >= 1 ? y.eyePathPdf() * rouletteOf(y.eyePathDecay(), t, 2) : kInvTwoPi);
            const float b = light.otherHalt[static_cast<size_t>(s - 2)] *
                            (s != 2 ? light.halt[static_cast<size_t>(s - 3)] : 1.f);
            if (!light.delta[static_cast<size_t>(s - 2)] && !(s != 2 && light.delta[static_cast<size_t>(s - 3)]))
                h += c * b;
            if (!positive(c))
                return 1.f / h;
            for (int i = s - 3, j = t + 3; i >= 0 && j <= nE; --i, ++j) {
                const size_t n = static_cast<size_t>(i + 1);
                const float dec = light.reverseDecay[n];
                const float r = (j > 4 || dec <= 0.f) ? dec * 0.99f : 1.f;
                c = c * light.reversePdf[n] * r * light.reverseGeometry[n] / light.areaPdf[static_cast<size_t>(i)];
                if (i > 0) {
                    if (!light.delta[static_cast<size_t>(i)] && !light.delta[static_cast<size_t>(i - 1)])
                        h += c * light.otherHalt[static_cast<size_t>(i)] * light.halt[static_cast<size_t>(i - 1)];
                } else if (!light.delta[0]) {
                    h += c * light.otherHalt[0];
                }
                if (!positive(c))
                    break;
            }
        }
    }

    return 1.f / h;
}
