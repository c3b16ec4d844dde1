#include "core/scene.h"

#include "core/bounce.h"
#include "core/mediumtracker.h"
#include "core/samplers/abstractsampler.h"
#include "core/scenequeries.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "intersectors/arbor/abstractintersector.h"
#include "nodes/environments/abstractenvironment.h"
#include "nodes/instruments/abstractinstrument.h"
#include "nodes/media/abstractmedium.h"

#include <cmath>

// The scene's queries for light transport. They are const on the prepared
// scene and run on every render thread at once; all per-sample state lives
// in the caller's vertices, rays, Stokes vectors and trackers.

using Vec3f = GableMath::Vec3<float>;
using Vec3d = GableMath::Vec3<double>;

void Ray::setBounceCollided(Bounce* bounce) const
{
    if (hitInstance)
        hitInstance->setBounceCollided(bounce, *this);
}

namespace {

// The largest number of pass-through surfaces followed between two vertices.
constexpr int maxOcclusionCrossings = 10002;

// The length of the ray's current segment, from its lower bound to its hit
// (or upper bound), in double and rounded to float. A lower bound with a
// zero denominator ("none", a vertex without safe distance) counts as the
// ray's origin, so the segment keeps its finite length.
float segmentLength(const Ray& ray)
{
    const double minNum = ray.tMinDen != 0.0 ? ray.tMinNum : 0.0;
    const double minDen = ray.tMinDen != 0.0 ? ray.tMinDen : 1.0;
    return static_cast<float>((minDen * ray.tNum - ray.hitDen * minNum) / (minDen * ray.hitDen));
}

bool scatters(const AbstractMedium* m) { return m && m->isScattering(); }

// The probability of crossing d through a scattering medium without
// scattering, with the packed exponential of the render code.
float noScatterProbability(const AbstractMedium* m, float d, uint32_t code)
{
    const float sigma = m->scatterProbaDensity(code);
    return SSVec::exp(SSVec(-d * sigma))[0];
}

void setTextureCoordinates(Bounce* b, float u, float v)
{
    b->shadingCoords[Bounce::TexU] = b->shadingCoords[Bounce::TexU2] = u;
    b->shadingCoords[Bounce::TexV] = b->shadingCoords[Bounce::TexV2] = v;
    b->shadingCoords[Bounce::TexW] = 1.f;
}

AABB<double> sceneBox(const Scene& scene)
{
    return scene.intersector ? scene.intersector->boundingBox() : AABB<double>();
}

// The weights of a hit on an instance: its light-sampling density becomes
// the density with which light sampling chooses the point (0 when no
// instance carries light weight), its receptor density that of the
// instrument's receptor sampling.
void applyHitWeights(const Scene& scene, Bounce* b, const Ray& ray)
{
    // A point light sampling never chooses (a surface that does not emit)
    // keeps its density of 0 without the factor's division.
    if (b->lightSourcePdf != 0.f) {
        const Instance* hit = ray.hitInstance;
        const float instanceWeight = static_cast<float>(hit->lightDistribution.totalWeight());
        const float lightsTotal = static_cast<float>(scene.lights.totalWeight());
        b->lightSourcePdf *= SceneQueries::lightWeightFactor(instanceWeight, lightsTotal, scene.environmentProbability);
    }
    b->areaPdfFactor *=
        scene.sceneReceptors && scene.instrument ? scene.instrument->receptorSamplingProbability(*b) : 0.f;
}

// The nearest hit along the ray fills the reset vertex, with the hit's
// weights; false (the vertex only reset) when nothing is hit. The hit
// instance resets the vertex it fills itself.
bool collideAndFill(const Scene& scene, Bounce* b, Ray* ray)
{
    ray->hitInstance = nullptr;
    if (scene.intersector)
        scene.intersector->collide(ray);
    if (!ray->hitInstance) {
        b->reset();
        return false;
    }
    ray->setBounceCollided(b);
    applyHitWeights(scene, b, *ray);
    return true;
}

// The media of a sampled light-source point from the tracker found around
// it, which becomes the unit of the caller's tracker when there is one.
void placeInMedia(Bounce* b, const MediumTrackerUnit& around, MediumTracker* tracker)
{
    const MediumTrackerUnit* unit = &around;
    if (tracker) {
        tracker->unit = around;
        unit = &tracker->unit;
    }
    const AbstractMedium* current = unit->currentMedium();
    b->frontMedium = current;
    b->backMedium = current;
    if (b->interfaceMedium)
        b->backMedium = unit->mediumIfEntering(b->interfaceMedium);
}

// The tracker of a point outside every medium, made once (its queries are
// const, so every render thread may read it).
const MediumTrackerUnit& outsideEveryMedium()
{
    static const MediumTrackerUnit unit;
    return unit;
}

// The environment vertex of a ray that hits nothing, from the reset vertex.
// Out of line: most rays of a closed scene hit, and their path through
// collide stays short.
[[gnu::noinline]] void fillEnvironmentVertex(const Scene& scene, Bounce* b, const Ray& ray, bool density)
{
    const bool eye = b->hasFlag(Bounce::EyePath);
    const Vec3f d = ray.directionF;
    // Every vector from the local values, none read back from the vertex
    // just written: a load that spans the parts of a vector stored apart
    // waits for both stores to land.
    const Vec3f back = -d;
    b->position = ray.origin;
    b->position.pad = 0.0;
    b->geometricNormal = back;
    b->normal = back;
    b->flags |= Bounce::NoSafeDistance | Bounce::FixedDirection | Bounce::Environment;
    if (eye) {
        b->setKE(back);
        b->setKL(d);
    } else {
        b->setKL(back);
        b->setKE(d);
    }
    const Vec3d n(back);
    setTextureCoordinates(b, static_cast<float>(1.0 + n.x / 2.0), static_cast<float>(1.0 + n.y / 2.0));
    b->environment = scene.environment;
    if (const AbstractEnvironment* environment = scene.environment) {
        b->lightSourcePdf =
            density ? static_cast<float>(environment->sampleProbability(d) * scene.environmentProbability) : 0.f;
        b->setMaterial(environment->material.get());
        b->interfaceMedium = environment->mediumTracker.currentMedium();
    } else {
        b->lightSourcePdf = 0.f;
        b->interfaceMedium = nullptr;
    }
}

} // namespace

void Scene::markInstrumentHit(Bounce* b) const
{
    if (sceneReceptors && instrument && instrument->isInstrumentBounce(*b))
        b->flags |= Bounce::InstrumentHit;
}

void Scene::collide(Bounce* b, Ray* ray, bool environmentDensity) const
{
    if (!collideAndFill(*this, b, ray))
        fillEnvironmentVertex(*this, b, *ray, environmentDensity);
    markInstrumentHit(b);
}

void Scene::collideWithScatter(Bounce* b, Ray* ray, float x) const
{
    if (ray->tMinDen != 0.0) {
        ray->tNum = ray->tMinNum + static_cast<double>(x) * ray->tMinDen;
        ray->hitDen = ray->tMinDen;
    } else {
        // No lower bound: the distance counts from the origin.
        ray->tNum = x;
        ray->hitDen = 1.0;
    }
    // A surface before the scattering event; a receptor among the scene's
    // surfaces is hit as the plain query finds it.
    if (collideAndFill(*this, b, ray)) {
        markInstrumentHit(b);
        return;
    }
    const Vec3f d = ray->directionF;
    b->position = ray->origin + ray->direction * (ray->tNum / ray->hitDen);
    b->position.pad = 0.0;
    b->interfaceMedium = nullptr;
    b->geometricNormal = -d;
    b->normal = -d;
    b->flags |= Bounce::Volume;
    if (b->hasFlag(Bounce::EyePath))
        b->setKE(-d);
    else
        b->setKL(-d);
    b->setMaterial(nullptr);
}

int Scene::occlusionHint(const Bounce& a, const Bounce& b, const MediumTracker& tracker) const
{
    Ray ray = a.connectingRay(b);
    if (!passthroughSurfaces) {
        // Whatever lies between blocks: any hit decides, and its vertex is
        // not needed.
        if (intersector && intersector->occluded(&ray))
            return 0;
        return scatters(tracker.unit.currentMedium()) ? 2 : 1;
    }
    if (intersector)
        intersector->collide(&ray);
    if (ray.hitInstance) {
        Bounce hit;
        ray.setBounceCollided(&hit);
        hit.setFrontAndBackMedium(tracker);
        return hit.mayHavePassthrough() ? 2 : 0;
    }
    return scatters(tracker.unit.currentMedium()) ? 2 : 1;
}

float Scene::occlusion(const Bounce& a, const Bounce& b, StokesVectors* S, MediumTracker* tracker) const
{
    float T = 1.f;
    const uint32_t w = S->wavelengthCode;
    Ray ray = a.connectingRay(b);
    const double endNum = ray.tNum;
    const double endDen = ray.hitDen;
    if (!passthroughSurfaces) {
        // Every surface blocks: any hit decides, and no vertex is filled.
        // Without one the ray is left as it is, with no hit, for the last
        // segment below.
        if (intersector && intersector->occluded(&ray))
            return 0.f;
    } else if (intersector) {
        intersector->collide(&ray);
    }
    for (int round = 0; round < maxOcclusionCrossings; ++round) {
        if (!ray.hitInstance) {
            // The last segment, from the last crossing to b.
            if (b.hasFlag(Bounce::IrradianceReceiver))
                return T;
            const AbstractMedium* medium = tracker->unit.currentMedium();
            if (b.hasFlag(Bounce::NoSafeDistance)) {
                if (scatters(medium))
                    T = 0.f;
                if (medium)
                    medium->attenuate(S, -1.f);
            } else {
                const float d = segmentLength(ray);
                if (scatters(medium))
                    T *= noScatterProbability(medium, d, w);
                if (medium)
                    medium->attenuate(S, d);
            }
            return T;
        }
        Bounce hit;
        ray.setBounceCollided(&hit);
        // The surface's index and transmission at the path's wavelengths.
        hit.wavelengthCode = w;
        if (hit.isRayForbidden(hit.kE) || b.hasFlag(Bounce::IrradianceReceiver))
            return 0.f;
        hit.setFrontAndBackMedium(*tracker);
        if (!hit.mayHavePassthrough())
            return 0.f;
        const AbstractMedium* medium = tracker->unit.currentMedium();
        const float d = segmentLength(ray);
        if (medium)
            medium->attenuate(S, d);
        if (scatters(medium))
            T *= noScatterProbability(medium, d, w);
        T *= hit.setPassthrough(*S);
        if (T == 0.f)
            return 0.f;
        tracker->unit.enterExitMedium(hit);
        ray.tMinNum = ray.tNum;
        ray.tMinDen = ray.hitDen;
        ray.hitInstance = nullptr;
        ray.tNum = endNum;
        ray.hitDen = endDen;
        if (intersector)
            intersector->collide(&ray);
    }
    GableLog::getInstance()->log(spdlog::level::warn, VerboseNormal, "core/scenelighttransport", __LINE__,
                                 "Scene::occlusion", "Warning : exited from an anormally long Scene::occlusion loop");
    return 0.f;
}

MediumTracker Scene::traceMediumTracker(Ray ray) const
{
    MediumTracker result;
    // Without a surface that bounds a medium every crossing leaves the
    // media as they are: nothing to follow.
    if (!surfaceMedia)
        return result;
    auto next = [&](const AbstractMedium** medium, bool* backFace) {
        ray.hitInstance = nullptr;
        if (intersector)
            intersector->collide(&ray);
        if (!ray.hitInstance)
            return false;
        Bounce hit;
        ray.setBounceCollided(&hit);
        *medium = hit.interfaceMedium;
        *backFace = hit.hasFlag(Bounce::BackFace);
        ray.tMinNum = ray.tNum;
        ray.tMinDen = ray.hitDen;
        ray.tNum = 1.0;
        ray.hitDen = 0.0;
        return true;
    };
    SceneQueries::traceOriginMedia<MediumTrackerUnit, const AbstractMedium>(&result.unit, next);
    return result;
}

namespace {

// The parts of an environment light point that follow from its direction.
void placeEnvironmentDirection(Bounce* b, const Vec3f& d)
{
    b->position = Vec3d(d);
    b->position.pad = 0.0;
    b->geometricNormal = -d;
    b->normal = -d;
    setTextureCoordinates(b, 1.f - d.x / 2.f, 1.f - d.y / 2.f);
    b->setKE(-d);
    b->setKL(d);
}

} // namespace

namespace {

// A point on an emitting instance, with the media around it: the part of
// Scene::sampleLightSource away from the environment, out of line so that a
// scene lit by its sky alone keeps the draw of its point short.
[[gnu::noinline]] void sampleInstancePoint(const Scene& scene, Bounce* b, AbstractSampler* sampler,
                                           MediumTracker* tracker)
{
    const __m128d u = sampler->nextPair();
    const double u1 = _mm_cvtsd_f64(u);
    const double u2 = _mm_cvtsd_f64(_mm_unpackhi_pd(u, u));
    float probability = 0.f, leftover = 0.f;
    const int i = SceneQueries::pickLight(scene.lights.cumulativeTable(), u1, &probability, &leftover);
    if (i < 0)
        return;
    const Instance* chosen = scene.lights.elementList()[i];
    chosen->sampleEmitter(b, leftover, u2);
    b->lightSourcePdf *= static_cast<float>(1.0 - scene.environmentProbability) * probability;

    // The media around the point, looked for just off the surface. Without
    // a surface that bounds a medium the search finds none: neither the
    // probe ray nor a tracker is made, the point lies outside every medium.
    if (scene.surfaceMedia) {
        const MediumTracker around = scene.traceMediumTracker(b->safeRay(b->normal));
        placeInMedia(b, around.unit, tracker);
    } else {
        placeInMedia(b, outsideEveryMedium(), tracker);
    }
}

} // namespace

Scene::EnvironmentPointDraw Scene::EnvironmentPointDraw::of(const AbstractEnvironment* e)
{
    EnvironmentPointDraw draw;
    draw.environment = e;
    if (e) {
        draw.density = e->densityFromDirection();
        draw.twoNumbers = e->directionFromTwoNumbers();
        draw.sphere = e->directionFromSamplerSphere();
    }
    return draw;
}

void Scene::sampleLightSource(Bounce* b, AbstractSampler* sampler, MediumTracker* tracker,
                              PendingLightPoint* pending) const
{
    const double pE = environmentProbability;
    if (pending)
        *pending = PendingLightPoint();
    if (!sampler->branchingTest(pE)) {
        sampleInstancePoint(*this, b, sampler, tracker);
        return;
    }
    b->reset();
    b->flags |= Bounce::Environment | Bounce::FixedDirection;
    float p = 0.f;
    Vec3f d(0.f, 0.f, 1.f);
    // What preparation asked of the environment, or of one set since.
    const EnvironmentPointDraw draw =
        environmentPointDraw.environment == environment ? environmentPointDraw : EnvironmentPointDraw::of(environment);
    if (environment && pending && draw.density) {
        pending->density = true;
        // The Metropolis sampler draws its sphere directions its own way.
        const bool sphereOfNumbers = draw.sphere && !sampler->metropolisType();
        if (draw.twoNumbers || sphereOfNumbers) {
            pending->direction = true;
            pending->sphere = sphereOfNumbers;
            _mm_storeu_pd(pending->numbers, sampler->nextPair());
        } else {
            d = environment->sampleDirectionOnly(sampler);
        }
    } else if (environment) {
        d = environment->sampleDirection(sampler, &p);
    }
    b->lightSourcePdf = static_cast<float>(pE * p);
    b->environment = environment;
    b->setMaterial(environment ? environment->material.get() : nullptr);
    b->interfaceMedium = nullptr;
    b->directionState = 2;
    const AbstractMedium* around = environment ? environment->mediumTracker.currentMedium() : nullptr;
    b->frontMedium = around;
    b->backMedium = around;
    if (!(pending && pending->direction))
        placeEnvironmentDirection(b, d);
    if (tracker && environment)
        tracker->unit = environment->mediumTracker;
}

void Scene::settleLightSource(Bounce* b, PendingLightPoint* pending) const
{
    if (pending->direction && environment)
        placeEnvironmentDirection(b, pending->sphere ? AbstractSampler::unitSphereFromNumbers(pending->numbers[0],
                                                                                             pending->numbers[1])
                                                     : environment->directionFromNumbers(pending->numbers[0],
                                                                                         pending->numbers[1]));
    if (pending->density)
        b->lightSourcePdf = lightSourceDensity(*b);
    *pending = PendingLightPoint();
}

float Scene::lightSourceDensity(const Bounce& b) const
{
    if (!environment || !b.hasFlag(Bounce::Environment))
        return b.lightSourcePdf;
    // The point keeps its direction in its position, converted from float.
    const Vec3f d(static_cast<float>(b.position.x), static_cast<float>(b.position.y),
                  static_cast<float>(b.position.z));
    return static_cast<float>(environmentProbability * environment->sampleProbability(d));
}

float Scene::sampleEnvironmentIncidentPoint(Bounce* b, AbstractSampler* sampler) const
{
    const double u1 = sampler->next();
    const double u2 = sampler->next();
    Vec3d position;
    const float density = SceneQueries::sampleEnvironmentIncidentPoint(sceneBox(*this), b->kE, u1, u2, &position);
    b->position = position;
    b->position.pad = 0.0;
    b->flags |= Bounce::NoSafeDistance;
    b->lightPdfCache = density;
    return density;
}

float Scene::environmentIncidentProbability(const Bounce& b) const
{
    return SceneQueries::environmentIncidentProbability(sceneBox(*this), b.kL);
}

Vec3d Scene::environmentRayOrigin(const Vec3d& p, const Vec3f& d) const
{
    return SceneQueries::environmentRayOrigin(sceneBox(*this), p, d);
}
