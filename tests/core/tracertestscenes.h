#pragma once

// Small prepared scenes for the tracer tests, built in code: Lambertian
// surfaces that may emit a constant radiance, a lossless surface that light
// may pass straight through, a non-absorbing isotropic fog, a uniform
// environment, and an omnidirectional radiance meter as the instrument.
// Every node answers with closed-form values, so the tests can compare
// estimates with analytic radiance (furnaces, geometric series).
//
// Spheres are the only shapes: an enclosure is a sphere whose normals point
// inward ("reverse"), so that its inner side is its front (the side light
// sampling emits from).

#include "common/threadpool.h"
#include "core/bounce.h"
#include "core/instance.h"
#include "core/mediumtracker.h"
#include "core/preparedata.h"
#include "core/renderercontrol.h"
#include "core/samplers/abstractsampler.h"
#include "core/scene.h"
#include "core/stokesvectors.h"
#include "geometries/sphere.h"
#include "intersectors/arbor/arborintersector.h"
#include "nodes/emitters/abstractemitter.h"
#include "nodes/environments/abstractenvironment.h"
#include "nodes/instruments/abstractinstrument.h"
#include "nodes/materials/abstractmaterial.h"
#include "nodes/media/abstractmedium.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace TracerTest {

using Vec3f = GableMath::Vec3<float>;
using Vec3d = GableMath::Vec3<double>;
constexpr float kPi = 3.14159265358979323846f;

// A direction around +z with density |z| / pi, from two uniform numbers.
inline Vec3f cosineDirection(double u1, double u2)
{
    const float r = static_cast<float>(std::sqrt(u1));
    const float phi = static_cast<float>(2.0 * 3.14159265358979323846 * u2);
    return Vec3f(r * std::cos(phi), r * std::sin(phi), static_cast<float>(std::sqrt(std::max(0.0, 1.0 - u1))));
}

// Two unit vectors completing d to a right-handed frame.
inline void frameOf(const Vec3f& d, Vec3f* t, Vec3f* b)
{
    const Vec3f a = std::fabs(d.x) > 0.5f ? Vec3f(0.f, 1.f, 0.f) : Vec3f(1.f, 0.f, 0.f);
    *t = a.cross(d).normalized();
    *b = d.cross(*t);
}

// Independent uniform numbers from a seeded generator.
class Sampler : public AbstractSampler
{
public:
    explicit Sampler(uint64_t seed = 1) : m_rng(seed) {}
    double next() override { return m_uniform(m_rng); }
    bool metropolisType() const override { return false; }

protected:
    void nextVectorInternal() override {}

private:
    std::mt19937_64 m_rng;
    std::uniform_real_distribution<double> m_uniform{0.0, 1.0};
};

// Emits the radiance `radiance` (every wavelength) from the front of the
// surface, with cosine-weighted emission sampling.
class Emitter : public AbstractEmitter
{
public:
    explicit Emitter(float radiance) : AbstractEmitter("tracertestemitter"), radiance(radiance) {}
    AbstractSceneNode* clone() const override { return new Emitter(*this); }
    std::string typeName() const override { return "tracertest"; }

    void samplePdf(Bounce* b, AbstractSampler* sampler) const override
    {
        const double u1 = sampler->next();
        const double u2 = sampler->next();
        Vec3f d = cosineDirection(u1, u2);
        if (b->hasFlag(Bounce::BackFace))
            d.z = -d.z;
        b->setKEt(d);
        b->lightPdfCache = std::fabs(d.z) / kPi;
        b->directionState = SpreadSample;
    }
    float pdf(const Bounce& b) const override { return isEmittingSide(b) ? std::fabs(b.kEt.z) / kPi : 0.f; }
    void addEmission(StokesVectors* sv, const Bounce& b, float weight) const override
    {
        if (isEmittingSide(b))
            sv->addSource(0, SSVec(radiance * weight));
    }
    bool isNonZero(const ShaderContext&) const override { return radiance > 0.f; }
    float approxImportance(float) const override { return radiance * kPi; }
    float approxPower(float) const override { return radiance * kPi; }
    float approxLuminousEmittance(float) const override { return radiance * kPi; }

    float radiance;
};

// A Lambertian reflector of albedo `albedo` on the side the known direction
// lies on; it transmits nothing. Sampling is cosine-weighted and the
// roulette keeps the albedo.
class LambertMaterial : public AbstractMaterial
{
public:
    explicit LambertMaterial(float albedo) : AbstractMaterial("tracertestlambert"), albedo(albedo) {}
    AbstractSceneNode* clone() const override { return new LambertMaterial(*this); }
    std::string typeName() const override { return "tracertest"; }
    bool prepareClass(const PrepareData&) const override { return true; }

    void sampleBrdfPdf(Bounce* b, AbstractSampler* sampler) const override
    {
        const bool eye = b->hasFlag(Bounce::EyePath);
        const Vec3f& known = eye ? b->kEt : b->kLt;
        const double u1 = sampler->next();
        const double u2 = sampler->next();
        Vec3f d = cosineDirection(u1, u2);
        if (known.z < 0.f)
            d.z = -d.z;
        if (eye)
            b->setKLt(d);
        else
            b->setKEt(d);
        b->directionState = Scattered;
    }
    float pdf(const Bounce& b, bool eyePath) const override
    {
        return b.kEt.z * b.kLt.z > 0.f ? std::fabs(eyePath ? b.kLt.z : b.kEt.z) / kPi : 0.f;
    }
    float decay(const Bounce&, const Vec3f&, bool) const override { return albedo; }
    void multiplyBsdf(StokesVectors* sv, const Bounce& b) const override
    {
        if (b.kEt.z * b.kLt.z > 0.f)
            sv->multiplyDepolarized(albedo / kPi);
        else
            sv->multiplyDepolarized(0.f);
    }

    float albedo;
};

// A lossless surface: light passes straight through with probability
// `through` and is otherwise reflected diffusely (albedo 1 - through), on
// either side. The tracers see the straight passage as the pass-through
// event (directionState 3) whose value, times the cosine, is `through`.
class ClearMaterial : public AbstractMaterial
{
public:
    explicit ClearMaterial(float through) : AbstractMaterial("tracertestclear"), through(through) {}
    AbstractSceneNode* clone() const override { return new ClearMaterial(*this); }
    std::string typeName() const override { return "tracertest"; }
    bool prepareClass(const PrepareData&) const override { return true; }

    void sampleBrdfPdf(Bounce* b, AbstractSampler* sampler) const override
    {
        const bool eye = b->hasFlag(Bounce::EyePath);
        const Vec3f known = eye ? b->kEt : b->kLt;
        if (sampler->next() < through) {
            if (eye)
                b->setKLt(-known);
            else
                b->setKEt(-known);
            b->directionState = Passthrough;
            return;
        }
        Vec3f d = cosineDirection(sampler->next(), sampler->next());
        if (known.z < 0.f)
            d.z = -d.z;
        if (eye)
            b->setKLt(d);
        else
            b->setKEt(d);
        b->directionState = Scattered;
    }
    float pdf(const Bounce& b, bool eyePath) const override
    {
        if (b.directionState == Passthrough)
            return through;
        const float sampled = eyePath ? b.kLt.z : b.kEt.z;
        return b.kEt.z * b.kLt.z > 0.f ? (1.f - through) * std::fabs(sampled) / kPi : 0.f;
    }
    float decay(const Bounce&, const Vec3f&, bool) const override { return 1.f; }
    void multiplyBsdf(StokesVectors* sv, const Bounce& b) const override
    {
        if (b.directionState == Passthrough) {
            const float c = std::fabs(b.kLt.z);
            sv->multiplyDepolarized(c > 0.f ? through / c : 0.f);
        } else if (b.kEt.z * b.kLt.z > 0.f) {
            sv->multiplyDepolarized((1.f - through) / kPi);
        } else {
            sv->multiplyDepolarized(0.f);
        }
    }
    bool hasZeroTransmission(const Bounce&) const override { return through <= 0.f; }
    bool mayHavePassthrough(bool) const override { return true; }
    float passthroughProba(const Bounce&, const Vec3f&) const override { return through; }

    float through;
};

// A medium that scatters isotropically with density `sigma` and absorbs
// with `absorption` (0 by default); its attenuation is the extinction
// exp(-(sigma + absorption) d) (0 over an unbounded segment).
class FogMedium : public AbstractMedium
{
public:
    explicit FogMedium(float sigma, float absorption = 0.f)
        : AbstractMedium("tracertestfog"), sigma(sigma), absorption(absorption)
    {
    }
    AbstractSceneNode* clone() const override { return new FogMedium(*this); }
    std::string typeName() const override { return "tracertest"; }

    bool isScattering() const override { return sigma > 0.f; }
    float scatterProbaDensity(unsigned int) const override { return sigma; }
    Vec3f sampleScatterPdf(AbstractSampler* s, const Vec3f&, unsigned int) const override
    {
        return s->sampleUnitSphereF();
    }
    float scatterPdf(const Vec3f&, const Vec3f&, unsigned int) const override { return 1.f / (4.f * kPi); }
    void multiplyScatterVbsdf(StokesVectors* sv, const Vec3f&, const Vec3f&) const override
    {
        sv->multiplyDepolarized(sigma / (4.f * kPi));
    }
    void attenuate(StokesVectors* sv, float d) const override
    {
        sv->multiplyDepolarized(d >= 0.f && std::isfinite(d) ? std::exp(-(sigma + absorption) * d) : 0.f);
    }

    float sigma;
    float absorption;
};

// The same radiance from every direction; `emits` false makes a dark sky.
class Environment : public AbstractEnvironment
{
public:
    explicit Environment(float radiance, bool emits = true)
        : AbstractEnvironment("tracertestenvironment"), radiance(radiance), emits(emits)
    {
    }
    AbstractSceneNode* clone() const override { return new Environment(*this); }
    std::string typeName() const override { return "tracertest"; }
    void addRadiance(StokesVectors* sv, const Vec3f&, const Vec3f&) const override
    {
        sv->addSource(0, SSVec(radiance));
    }
    float approxAverageRadiantImportance() const override { return emits ? radiance : 0.f; }
    bool isLightSource(const ShaderContext&) const override { return emits; }

    float radiance;
    bool emits;
};

// An omnidirectional radiance meter at `position`: directions uniform over
// the sphere, each sample weighted so that its expected value is the
// average radiance arriving at the point. Each receptor sees 1 at every
// wavelength. With `connectLights` set the tracers also connect light points
// straight to it; the image point of a sample is its direction.
class Meter : public AbstractInstrument
{
public:
    explicit Meter(const Vec3d& position, bool connectLights = false)
        : AbstractInstrument("tracertestmeter"), position(position), connectLights(connectLights)
    {
    }
    AbstractSceneNode* clone() const override { return new Meter(*this); }
    std::string typeName() const override { return "tracertest"; }

    void sampleLens(AbstractSampler* sampler, InstrumentSample* s, MediumTracker* tracker) const override
    {
        if (tracker)
            tracker->unit = startMedia;
        s->position = position;
        s->positionPdf = -1.f; // a point: no area to divide by
        s->atInfinity = atInfinity;
        s->offSurface = false;
        s->instance = nullptr;
        aim(s, sampler->sampleUnitSphereF());
    }
    void setSensorStokes(StokesVectors* stokes, const Bounce& b) const override
    {
        stokes->resetZeroAndPolarization(b);
        for (unsigned long long i = 0; i < stokes->size(); ++i)
            stokes->addSource(i, SSVec(1.f));
    }
    void setDirection(InstrumentSample* s, const Vec3f& d) const override { aim(s, d); }
    void setLightPoint(InstrumentSample* s, const Vec3f& p) const override
    {
        aim(s, (p - Vec3f(s->position)).normalized());
    }
    float rayPdf(const Vec3f&, const Vec3f&) const override { return 1.f / (4.f * kPi); }
    bool bidirS1T1Hint() const override { return connectLights; }

    // A ray along d: the sensor faces it, so its cosine is 1.
    static void aim(InstrumentSample* s, const Vec3f& d)
    {
        s->direction = d;
        s->normal = d;
        Vec3f b;
        frameOf(d, &s->tangent, &b);
        s->sensorPoint = d;
        s->uv = GableMath::Vec2<float>(0.f, 0.f);
        s->directionPdf = 1.f / (4.f * kPi);
        s->weight = 1.f / (4.f * kPi);
    }

    Vec3d position;
    bool connectLights;
    // Rays of fixed direction (as an orthographic camera's): the first
    // segment counts as unbounded.
    bool atInfinity = false;
    MediumTrackerUnit startMedia;
};

// A prepared scene of spheres with the arbor intersector, light weights
// from the emitting instances, an optional environment and an instrument
// set by the test.
struct SphereScene
{
    std::atomic<bool> stop{false};
    RendererControl control{&stop};
    ThreadPool pool{1};
    std::unique_ptr<PrepareData> data;
    Scene scene;
    std::shared_ptr<Sphere> outward = std::make_shared<Sphere>();
    std::shared_ptr<Sphere> inward = std::make_shared<Sphere>();

    SphereScene()
    {
        data = PrepareData::prepareScene(nullptr, nullptr, nullptr, 3.8e-7f, 7.8e-7f, &control, &pool);
        inward->reverse = true;
        outward->prepareType(*data);
        inward->prepareType(*data);
    }
    ~SphereScene()
    {
        pool.sync();
        scene.intersector.reset();
        data.reset();
    }

    // A sphere of the given radius; enclosure: normals inward.
    Instance* addSphere(const Vec3d& centre, double radius, const std::shared_ptr<AbstractMaterial>& material,
                        bool enclosure)
    {
        auto instance = std::make_unique<Instance>();
        instance->transform(GableMath::Mat3<double>::diagonal(radius, radius, radius));
        instance->translation = centre;
        instance->setGeometry(enclosure ? std::shared_ptr<AbstractGeometry>(inward) : outward);
        instance->material = material;
        if (!instance->prepare(*data))
            return nullptr;
        scene.instances.push_back(std::move(instance));
        return scene.instances.back().get();
    }

    // Builds the intersector and the light weights. Without lights the
    // emitting surfaces are found only by the paths that hit them.
    void finish(const AbstractInstrument* instrument, const AbstractEnvironment* environment = nullptr,
                bool sampleLights = true)
    {
        scene.intersector = std::make_unique<ArborIntersector>();
        scene.intersector->build(&scene.instances, *data);
        bool instancesEmit = false;
        if (sampleLights)
            for (const auto& i : scene.instances)
                if (static_cast<float>(i->lightWeight()) > 0.f) {
                    scene.lights.insertElement(i.get(), static_cast<float>(i->lightWeight()));
                    instancesEmit = true;
                }
        scene.environment = environment;
        const bool environmentEmits = environment && environment->approxAverageRadiantImportance() > 0.f;
        scene.environmentProbability = environmentEmits ? (instancesEmit ? 0.5 : 1.0) : 0.0;
        scene.instrument = instrument;
    }
};

// A Lambertian material of the given albedo, emitting `radiance` when it is
// positive; the emitter lives as long as the material.
struct LambertSurface
{
    std::shared_ptr<Emitter> emitter;
    std::shared_ptr<LambertMaterial> material;
    LambertSurface(float albedo, float radiance)
        : emitter(std::make_shared<Emitter>(radiance)), material(std::make_shared<LambertMaterial>(albedo))
    {
        if (radiance > 0.f)
            material->emitter = emitter.get();
    }
};

} // namespace TracerTest
