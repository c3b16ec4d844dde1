// The bidirectional tracer against analytic light transport: the balance
// weights of all the strategies that can produce one path sum to 1, a
// closed emitting Lambertian enclosure (a furnace) gives the radiance
// Le / (1 - a) everywhere, and a small square emitter gives the irradiance
// of its exact form factor, falling with the square of the distance. Also:
// a scene without light, and a light path with more connections to the
// instrument than the caller's array of samples holds.
//
// The fixtures are small node types of this file: a Lambertian material
// whose decay is its albedo, a two-sided Lambertian emitter and a point
// meter whose receptor is one unit source and which samples directions
// uniformly over its upper hemisphere.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/bidirectionnaltracer.h"
#include "core/bounce.h"
#include "core/instance.h"
#include "core/lightsample.h"
#include "core/mediumtracker.h"
#include "core/renderercontrol.h"
#include "core/samplers/abstractsampler.h"
#include "core/scene.h"
#include "core/stokesvectors.h"
#include "geometries/mesh.h"
#include "nodes/emitters/abstractemitter.h"
#include "nodes/environments/abstractenvironment.h"
#include "nodes/environments/uniformenvironment.h"
#include "nodes/instruments/abstractinstrument.h"
#include "nodes/materials/abstractmaterial.h"
#include "nodes/media/abstractmedium.h"
#include "nodes/misc/basesetup.h"
#include "renderer/renderconfig.h"

namespace {

using Vec3f = GableMath::Vec3<float>;
using Vec3d = GableMath::Vec3<double>;
constexpr float kPi = 3.14159265358979f;

// Numbers from a fixed seed, in [0, 1).
class SeededSampler : public AbstractSampler
{
public:
    explicit SeededSampler(uint64_t seed) : engine(seed) {}
    double next() override { return static_cast<double>(engine() >> 11) * 0x1.0p-53; }
    bool metropolisType() const override { return false; }

protected:
    void nextVectorInternal() override {}

private:
    std::mt19937_64 engine;
};

// A cosine-weighted direction around +z of the tangent frame.
Vec3f cosineDirection(double u1, double u2)
{
    const float r = std::sqrt(static_cast<float>(u1));
    const float phi = 2.f * kPi * static_cast<float>(u2);
    return Vec3f(r * std::cos(phi), r * std::sin(phi), std::sqrt(std::max(0.f, 1.f - r * r)));
}

// A uniform direction in the hemisphere of +z.
Vec3f uniformDirection(double u1, double u2)
{
    const float z = static_cast<float>(u1);
    const float r = std::sqrt(std::max(0.f, 1.f - z * z));
    const float phi = 2.f * kPi * static_cast<float>(u2);
    return Vec3f(r * std::cos(phi), r * std::sin(phi), z);
}

// Lambertian reflection of the given albedo on the side of the known
// direction; the albedo is also its decay.
class BdtLambert : public DeclaredNode<BdtLambert, AbstractMaterial>
{
public:
    static constexpr const char* typeNameStatic = "bdtlambert";
    using DeclaredNode::DeclaredNode;
    bool prepareClass(const PrepareData&) const override { return true; }
    void sampleBrdfPdf(Bounce* b, AbstractSampler* s) const override
    {
        const bool eye = b->hasFlag(Bounce::EyePath);
        const Vec3f& known = eye ? b->kEt : b->kLt;
        const double u1 = s->next();
        const double u2 = s->next();
        Vec3f d = cosineDirection(u1, u2);
        if (known.z < 0.f)
            d.z = -d.z;
        if (eye)
            b->setKLt(d);
        else
            b->setKEt(d);
        b->directionState = 2;
    }
    float pdf(const Bounce& b, bool eyePath) const override
    {
        const Vec3f& known = eyePath ? b.kEt : b.kLt;
        const Vec3f& open = eyePath ? b.kLt : b.kEt;
        return known.z * open.z > 0.f ? std::fabs(open.z) / kPi : 0.f;
    }
    float decay(const Bounce&, const Vec3f&, bool) const override { return albedo; }
    void multiplyBsdf(StokesVectors* sv, const Bounce& b) const override
    {
        if (b.kEt.z * b.kLt.z > 0.f)
            sv->multiplyDepolarized(albedo / kPi);
        else
            sv->setZero(Vec3f(0.f, 0.f, 0.f), Vec3f(0.f, 0.f, 0.f));
    }
    // An opaque surface is connected only on the side of its shading normal;
    // a light point's normal is not turned toward the light it sends, so
    // walls that emit from their back say they are not opaque.
    bool hasZeroTransmission(const Bounce&) const override { return opaque; }
    float albedo = 0.5f;
    bool opaque = true;
};

// A sheet that lets light pass straight through with probability `pass`
// and otherwise reflects it diffusely on either side with albedo
// (1 - pass) albedo: a uniform radiance field crosses it unchanged.
class BdtVeil : public DeclaredNode<BdtVeil, AbstractMaterial>
{
public:
    static constexpr const char* typeNameStatic = "bdtveil";
    using DeclaredNode::DeclaredNode;
    bool prepareClass(const PrepareData&) const override { return true; }
    bool mayHavePassthrough(bool) const override { return true; }
    float passthroughProba(const Bounce&, const Vec3f&) const override { return pass; }
    bool hasZeroTransmission(const Bounce&) const override { return false; }
    void sampleBrdfPdf(Bounce* b, AbstractSampler* s) const override
    {
        const bool eye = b->hasFlag(Bounce::EyePath);
        if (s->next() < pass) {
            if (eye) {
                b->setKL(-b->kE);
                b->eyePdfCache = pass;
            } else {
                b->setKE(-b->kL);
                b->lightPdfCache = pass;
            }
            b->directionState = Passthrough;
            return;
        }
        const Vec3f& known = eye ? b->kEt : b->kLt;
        const double u1 = s->next();
        const double u2 = s->next();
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
        if (b.directionState == Passthrough)
            return pass;
        const Vec3f& known = eyePath ? b.kEt : b.kLt;
        const Vec3f& open = eyePath ? b.kLt : b.kEt;
        return known.z * open.z > 0.f ? (1.f - pass) * std::fabs(open.z) / kPi : 0.f;
    }
    float decay(const Bounce&, const Vec3f&, bool) const override { return albedo; }
    void multiplyBsdf(StokesVectors* sv, const Bounce& b) const override
    {
        if (b.directionState == Passthrough) {
            const Vec3f& open = b.hasFlag(Bounce::EyePath) ? b.kLt : b.kEt;
            sv->scale *= pass / std::fabs(open.z);
        } else if (b.kEt.z * b.kLt.z > 0.f) {
            sv->multiplyDepolarized((1.f - pass) * albedo / kPi);
        } else {
            sv->setZero(Vec3f(0.f, 0.f, 0.f), Vec3f(0.f, 0.f, 0.f));
        }
    }
    float pass = 0.5f;
    float albedo = 0.5f;
};

// A medium that scatters isotropically with coefficient sigma and absorbs
// nothing.
class BdtFog : public DeclaredNode<BdtFog, AbstractMedium>
{
public:
    static constexpr const char* typeNameStatic = "bdtfog";
    using DeclaredNode::DeclaredNode;
    float scatterProbaDensity(unsigned int) const override { return sigma; }
    bool isScattering() const override { return true; }
    void attenuate(StokesVectors* sv, float d) const override
    {
        if (d >= 0.f && d <= 3.4e38f)
            sv->scale *= std::exp(-sigma * d);
        else
            sv->setZero(Vec3f(0.f, 0.f, 0.f), Vec3f(0.f, 0.f, 0.f));
    }
    Vec3f sampleScatterPdf(AbstractSampler* s, const Vec3f&, unsigned int) const override
    {
        const float z = static_cast<float>(2.0 * s->next() - 1.0);
        const float r = std::sqrt(std::max(0.f, 1.f - z * z));
        const float phi = 2.f * kPi * static_cast<float>(s->next());
        return Vec3f(r * std::cos(phi), r * std::sin(phi), z);
    }
    float scatterPdf(const Vec3f&, const Vec3f&, unsigned int) const override { return 1.f / (4.f * kPi); }
    void multiplyScatterVbsdf(StokesVectors* sv, const Vec3f&, const Vec3f&) const override
    {
        sv->multiplyDepolarized(sigma / (4.f * kPi));
    }
    float sigma = 1.f;
};

// Lambertian emission of radiance `radiance` from both sides; a sampled
// direction picks its side with the first number.
class BdtGlow : public DeclaredNode<BdtGlow, AbstractEmitter>
{
public:
    static constexpr const char* typeNameStatic = "bdtglow";
    using DeclaredNode::DeclaredNode;
    void samplePdf(Bounce* b, AbstractSampler* s) const override
    {
        const bool front = s->next() < 0.5;
        const double u1 = s->next();
        const double u2 = s->next();
        Vec3f d = cosineDirection(u1, u2);
        if (!front)
            d.z = -d.z;
        b->setKEt(d);
        b->lightPdfCache = undefinedDensity ? 0.f : std::fabs(d.z) / (2.f * kPi);
        b->directionState = SpreadSample;
    }
    float pdf(const Bounce& b) const override { return std::fabs(b.kEt.z) / (2.f * kPi); }
    void addEmission(StokesVectors* sv, const Bounce&, float weight) const override
    {
        sv->addSource(0, SSVec(radiance * weight));
    }
    bool isNonZero(const ShaderContext&) const override { return true; }
    float approxImportance(float area) const override { return radiance * area; }
    float radiance = 1.f;
    // Draws directions but reports no density for them.
    bool undefinedDensity = false;
};

// A point meter at the origin facing +z: one receptor of unit response, the
// ray's weight 1 over the upper hemisphere (or every direction with
// fullSphere), directions drawn uniformly over that hemisphere.
class BdtMeter : public DeclaredNode<BdtMeter, AbstractInstrument>
{
public:
    static constexpr const char* typeNameStatic = "bdtmeter";
    using DeclaredNode::DeclaredNode;
    bool prepareClass(const PrepareData&) const override { return true; }
    void sampleLens(AbstractSampler* s, InstrumentSample* is, MediumTracker* tracker) const override
    {
        const double u1 = s->next();
        const double u2 = s->next();
        is->position = Vec3d(0.0, 0.0, 0.0);
        is->normal = Vec3f(0.f, 0.f, 1.f);
        is->tangent = Vec3f(1.f, 0.f, 0.f);
        is->direction = uniformDirection(u1, u2);
        is->directionPdf = 1.f / (2.f * kPi);
        is->positionPdf = pointDensity;
        is->weight = 1.f;
        is->atInfinity = false;
        is->offSurface = false;
        is->instance = nullptr;
        is->sensorPoint = Vec3f(0.5f, 0.5f, 0.f);
        if (tracker) {
            tracker->unit = MediumTrackerUnit();
            if (surrounding)
                tracker->unit.enterMedium(surrounding);
        }
    }
    void setSensorStokes(StokesVectors* sv, const Bounce& b) const override
    {
        sv->resetZeroAndPolarization(b);
        sv->addSource(0, SSVec(1.f));
    }
    void setDirection(InstrumentSample* is, const Vec3f& d) const override
    {
        is->direction = d;
        is->weight = (fullSphere || d.z > 0.f) ? 1.f : 0.f;
    }
    float rayPdf(const Vec3f& d, const Vec3f&) const override { return d.z > 0.f ? 1.f / (2.f * kPi) : 0.f; }
    int bidirTMin() const override { return tMinValue; }
    bool bidirS1T1Hint() const override { return s1t1Value; }
    bool sceneIrradianceView() const override { return irradianceView; }

    int tMinValue = 1;
    bool irradianceView = false;
    bool s1t1Value = true;
    bool fullSphere = false;
    float pointDensity = 0.f;
    // The medium around the meter.
    const AbstractMedium* surrounding = nullptr;
};

// A light map of the inside of the cube [-1, 1]^3: points drawn uniformly
// over its six walls (density 1/24), directions uniformly over the inward
// hemisphere, weight 1 for light arriving from inside. Light paths that hit
// a wall are seen by it (strategies without eye vertices).
class BdtWallMap : public DeclaredNode<BdtWallMap, AbstractInstrument>
{
public:
    static constexpr const char* typeNameStatic = "bdtwallmap";
    using DeclaredNode::DeclaredNode;
    bool prepareClass(const PrepareData&) const override { return true; }
    void sampleLens(AbstractSampler* s, InstrumentSample* is, MediumTracker* tracker) const override
    {
        const double pick = s->next() * 6.0;
        const int face = std::min(5, static_cast<int>(pick));
        const double u1 = s->next();
        const double u2 = s->next();
        Vec3f n, e1;
        faceFrame(face, &n, &e1);
        const Vec3f e2 = n.cross(e1);
        const Vec3f p = -n + e1 * static_cast<float>(2.0 * u1 - 1.0) + e2 * static_cast<float>(2.0 * u2 - 1.0);
        const Vec3f d = uniformDirection(s->next(), s->next());
        is->position = Vec3d(p);
        is->normal = n;
        is->tangent = e1;
        is->direction = e1 * d.x + e2 * d.y + n * d.z;
        is->directionPdf = 1.f / (2.f * kPi);
        is->positionPdf = 1.f / 24.f;
        is->weight = 1.f;
        is->atInfinity = false;
        is->offSurface = false;
        is->instance = receptor;
        is->sensorPoint = p;
        if (tracker)
            tracker->unit = MediumTrackerUnit();
    }
    void setSensorStokes(StokesVectors* sv, const Bounce& b) const override
    {
        sv->resetZeroAndPolarization(b);
        sv->addSource(0, SSVec(1.f));
    }
    void setBounce(InstrumentSample* is, const Bounce& b) const override
    {
        is->position = b.position;
        is->normal = inwardNormal(Vec3f(b.position));
        is->direction = b.kL;
        is->weight = b.kL.dot(is->normal) > 0.f ? 1.f : 0.f;
        is->sensorPoint = Vec3f(b.position);
    }
    void setDirection(InstrumentSample* is, const Vec3f& d) const override
    {
        is->direction = d;
        is->weight = d.dot(is->normal) > 0.f ? 1.f : 0.f;
    }
    float rayPdf(const Vec3f& d, const Vec3f& point) const override
    {
        return d.dot(inwardNormal(point)) > 0.f ? 1.f / (2.f * kPi) : 0.f;
    }
    bool isInstrumentBounce(const Bounce& b) const override { return b.instance != nullptr; }
    bool hasSceneReceptors() const override { return true; }
    float receptorSamplingProbability(const Bounce&) const override { return 1.f / 24.f; }
    int bidirTMin() const override { return 0; }
    bool bidirS1T1Hint() const override { return s1t1Value; }

    bool s1t1Value = true;
    Instance* receptor = nullptr;

private:
    // Face k: inward normal n and first tangent e1.
    static void faceFrame(int k, Vec3f* n, Vec3f* e1)
    {
        const float sign = (k % 2) ? -1.f : 1.f;
        const int axis = k / 2;
        Vec3f a(0.f, 0.f, 0.f), b(0.f, 0.f, 0.f);
        (axis == 0 ? a.x : axis == 1 ? a.y : a.z) = sign;
        (axis == 0 ? b.y : axis == 1 ? b.z : b.x) = 1.f;
        *n = a;
        *e1 = b;
    }
    // The inward normal of the wall a point lies on (its largest coordinate).
    static Vec3f inwardNormal(const Vec3f& p)
    {
        const float ax = std::fabs(p.x), ay = std::fabs(p.y), az = std::fabs(p.z);
        if (ax >= ay && ax >= az)
            return Vec3f(p.x > 0.f ? -1.f : 1.f, 0.f, 0.f);
        if (ay >= az)
            return Vec3f(0.f, p.y > 0.f ? -1.f : 1.f, 0.f);
        return Vec3f(0.f, 0.f, p.z > 0.f ? -1.f : 1.f);
    }
};

// A sky of uniform radiance sampled uniformly over the sphere; with
// `broken` its sampling reports a density of 0 for the directions it draws.
class BdtSky : public DeclaredNode<BdtSky, AbstractEnvironment>
{
public:
    static constexpr const char* typeNameStatic = "bdtsky";
    using DeclaredNode::DeclaredNode;
    void addRadiance(StokesVectors* sv, const Vec3f&, const Vec3f&) const override
    {
        sv->addSource(0, SSVec(radiance));
    }
    bool isLightSource(const ShaderContext&) const override { return true; }
    Vec3f sampleDirection(AbstractSampler* s, float* pdf) const override
    {
        *pdf = density();
        const float z = static_cast<float>(2.0 * s->next() - 1.0);
        const float r = std::sqrt(std::max(0.f, 1.f - z * z));
        const float phi = 2.f * kPi * static_cast<float>(s->next());
        return Vec3f(r * std::cos(phi), r * std::sin(phi), z);
    }
    float sampleProbability(const Vec3f&) const override { return density(); }
    float density() const { return broken ? 0.f : 1.f / (4.f * kPi); }
    float radiance = 2.f;
    bool broken = false;
};

void registerTracerTestTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        AbstractSceneNode::registerBuiltInTypes();
        AbstractSceneNode::registerType<BdtLambert>();
        AbstractSceneNode::registerType<BdtGlow>();
        AbstractSceneNode::registerType<BdtVeil>();
        AbstractSceneNode::registerType<BdtFog>();
        AbstractSceneNode::registerType<BdtMeter>();
        AbstractSceneNode::registerType<BdtWallMap>();
    });
}

// One quad of the mesh: centre c, half-axes e1 and e2; its geometric and
// shading normal is e1 x e2.
void addQuad(Mesh* mesh, const Vec3d& c, const Vec3d& e1, const Vec3d& e2)
{
    const int base = static_cast<int>(mesh->vertices.size());
    mesh->addVertex(c - e1 - e2);
    mesh->addVertex(c + e1 - e2);
    mesh->addVertex(c + e1 + e2);
    mesh->addVertex(c - e1 + e2);
    const int n = static_cast<int>(mesh->normals.size());
    mesh->addNormal(Vec3f(e1.cross(e2).normalized()));
    mesh->addTriangle(0, TriIndex(base, base + 1, base + 2), TriIndex(n, n, n), TriIndex(0, 1, 2));
    mesh->addTriangle(0, TriIndex(base, base + 2, base + 3), TriIndex(n, n, n), TriIndex(0, 2, 3));
}

// A prepared scene: a black environment, one mesh of one material and the
// meter, or the instrument given.
struct TracerScene
{
    TracerScene(Mesh* mesh, float albedo, float radiance, std::shared_ptr<AbstractInstrument> instrument = nullptr)
    {
        registerTracerTestTypes();
        setup = std::dynamic_pointer_cast<BaseSetup>(AbstractSceneNode::createObject("setup", "default", "default"));
        setup->setParameter("intersector", GableTypes::Value(std::string("arbordouble")));
        scene.setObject(setup);
        meter = std::make_shared<BdtMeter>("meter");
        scene.setObject(instrument ? instrument : meter);
        setup->setChild(std::make_shared<BlackEnvironment>("environment"));
        material = std::make_shared<BdtLambert>("walls");
        material->albedo = albedo;
        glow = std::make_shared<BdtGlow>("glow");
        glow->radiance = radiance;
        if (radiance > 0.f)
            material->emitter = glow.get();
        add(mesh, "walls", material);
    }

    void add(Mesh* mesh, const std::string& name, const std::shared_ptr<AbstractMaterial>& m)
    {
        mesh->name = name;
        scene.addGeometry(mesh);
        Instance i;
        i.geometryName = name;
        i.material = m;
        scene.addInstance(std::move(i), {{"on"}});
    }

    bool prepare()
    {
        RenderConfig config;
        return scene.prepareForRendering(1, config, RendererControl(&stop));
    }

    Scene scene;
    std::shared_ptr<BaseSetup> setup;
    std::shared_ptr<BdtMeter> meter;
    std::shared_ptr<BdtLambert> material;
    std::shared_ptr<BdtGlow> glow;
    std::atomic<bool> stop{false};
};

// The cube [-1, 1]^3, normals inward, or outward (the cube then encloses
// the medium of its material).
Mesh* closedBox(bool outward = false)
{
    auto* mesh = new Mesh();
    const Vec3d x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
    auto face = [&](const Vec3d& c, const Vec3d& e1, const Vec3d& e2) {
        if (outward)
            addQuad(mesh, c, e2, e1);
        else
            addQuad(mesh, c, e1, e2);
    };
    face(-z, x, y); // floor, inward normal +z
    face(z, y, x);  // ceiling, inward normal -z
    face(-x, y, z); // inward normal +x
    face(x, z, y);  // inward normal -x
    face(-y, z, x); // inward normal +y
    face(y, x, z);  // inward normal -y
    return mesh;
}

struct Estimate
{
    double mean = 0.0;
    double standardError = 0.0;
    bool finite = true;
};

// The mean over n estimates of the light the meter's receptor gathers (every
// sample of an estimate counts: a meter has no image), lane average.
Estimate measure(BidirectionnalTracer& tracer, int n)
{
    std::vector<LightSample> samples(BidirectionnalTracer::sampleCapacity, LightSample(1, 3.8e-7f, 7.8e-7f));
    double sum = 0.0, sum2 = 0.0;
    Estimate e;
    for (int i = 0; i < n; ++i) {
        const int count = tracer.estimateRadiance(samples.data());
        double x = 0.0;
        for (int k = 0; k < count; ++k)
            for (int lane = 0; lane < 8; ++lane)
                x += samples[static_cast<size_t>(k)].values[0][lane] / 8.0;
        if (!std::isfinite(x))
            e.finite = false;
        sum += x;
        sum2 += x * x;
    }
    e.mean = sum / n;
    e.standardError = std::sqrt(std::max(0.0, sum2 / n - e.mean * e.mean) / n);
    return e;
}

} // namespace

// In a closed enclosure whose walls all emit Le and reflect a fraction a
// diffusely, the radiance is Le / (1 - a) everywhere and in every direction,
// so the meter reads the irradiance pi Le / (1 - a), whatever strategies the
// instrument allows.
TEST(BidirectionnalTracer, FurnaceGivesRadianceOverOneMinusAlbedo)
{
    struct Case
    {
        const char* name;
        bool s1t1;
        int tMin;
        float albedo;
        unsigned lightDepth;
        unsigned eyeDepth;
    };
    const Case cases[] = {
        {"direct instrument connection", true, 1, 0.5f, 24, 24},
        {"no direct instrument connection", false, 1, 0.5f, 24, 24},
        {"no connection at the first eye vertex", false, 2, 0.5f, 24, 24},
        {"bright walls", true, 1, 0.8f, 24, 24},
        {"no light path: eye paths hitting the walls", false, 1, 0.5f, 0, 24},
        {"the light point alone", true, 1, 0.5f, 1, 24},
        {"the meter alone: light vertices to the meter", true, 1, 0.5f, 24, 1},
        {"short paths on both sides", true, 1, 0.3f, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TracerScene s(closedBox(), c.albedo, 1.f);
        s.meter->s1t1Value = c.s1t1;
        s.meter->tMinValue = c.tMin;
        ASSERT_TRUE(s.prepare());
        SeededSampler sampler(7);
        BidirectionnalTracer tracer(&sampler, &s.scene, c.lightDepth, c.eyeDepth, 1, 1);
        const Estimate e = measure(tracer, 20000);
        // Paths of more than lightDepth + eyeDepth vertices are out of reach;
        // the light they would add is a^(lightDepth + eyeDepth - 1) of the
        // emission's share, which "short paths on both sides" accounts for.
        const double reach = 1.0 - std::pow(c.albedo, static_cast<double>(c.lightDepth + c.eyeDepth - 1));
        const double expected = kPi * 1.0 / (1.0 - c.albedo) * reach;
        EXPECT_TRUE(e.finite);
        EXPECT_NEAR(e.mean, expected, 4.0 * e.standardError + 0.005 * expected);
    }
}

// The same furnace seen by a light map of its walls, which also takes the
// light paths hitting them: every wall point receives the irradiance
// pi Le / (1 - a), so the map gathers 24 pi Le / (1 - a) over its 24 m^2.
TEST(BidirectionnalTracer, FurnaceLightMapGathersTheIrradianceOfEveryWall)
{
    for (const bool s1t1 : {true, false}) {
        SCOPED_TRACE(s1t1 ? "light point to the map" : "no light point to the map");
        const float albedo = 0.5f;
        auto map = std::make_shared<BdtWallMap>("map");
        map->s1t1Value = s1t1;
        TracerScene s(closedBox(), albedo, 1.f, map);
        ASSERT_TRUE(s.prepare());
        ASSERT_EQ(s.scene.instrument, map.get());
        ASSERT_EQ(s.scene.instances.size(), 1u);
        map->receptor = s.scene.instances[0].get();
        SeededSampler sampler(17);
        BidirectionnalTracer tracer(&sampler, &s.scene, 24, 24, 1, 1);
        const Estimate e = measure(tracer, 20000);
        const double expected = 24.0 * kPi / (1.0 - albedo);
        EXPECT_TRUE(e.finite);
        EXPECT_NEAR(e.mean, expected, 4.0 * e.standardError + 0.005 * expected);
    }
}

// The furnace with a sheet across it that passes half the light straight
// through, reflects (1 - 1/2) a of it and emits (1 - 1/2) Le: the radiance
// field stays Le / (1 - a), while eye paths, light paths and connections
// now cross the sheet, their densities carrying its pass-through factor and
// its halting probability.
TEST(BidirectionnalTracer, FurnaceWithAPassThroughSheetKeepsItsRadiance)
{
    for (const bool s1t1 : {true, false}) {
        SCOPED_TRACE(s1t1 ? "direct instrument connection" : "no direct instrument connection");
        const float albedo = 0.5f;
        TracerScene s(closedBox(), albedo, 1.f);
        s.meter->s1t1Value = s1t1;
        auto veil = std::make_shared<BdtVeil>("veil");
        veil->pass = 0.5f;
        veil->albedo = albedo;
        auto veilGlow = std::make_shared<BdtGlow>("veilglow");
        veilGlow->radiance = 1.f - veil->pass;
        veil->emitter = veilGlow.get();
        auto* sheet = new Mesh();
        addQuad(sheet, Vec3d(0, 0, 0.3), Vec3d(1, 0, 0), Vec3d(0, 1, 0));
        s.add(sheet, "veil", veil);
        ASSERT_TRUE(s.prepare());
        SeededSampler sampler(19);
        BidirectionnalTracer tracer(&sampler, &s.scene, 24, 24, 1, 1);
        const Estimate e = measure(tracer, 20000);
        const double expected = kPi / (1.0 - albedo);
        EXPECT_TRUE(e.finite);
        EXPECT_NEAR(e.mean, expected, 4.0 * e.standardError + 0.005 * expected);
    }
}

// The furnace filled with a medium that only scatters: the radiance field
// stays Le / (1 - a), while paths now scatter inside the volume (distances
// drawn from the medium, volume vertices in the connections and weights)
// and every connection carries the medium's transmission. The walls face
// outward so that they enclose the medium, and emit from their back.
TEST(BidirectionnalTracer, FurnaceFilledWithAScatteringMediumKeepsItsRadiance)
{
    for (const bool s1t1 : {true, false}) {
        SCOPED_TRACE(s1t1 ? "direct instrument connection" : "no direct instrument connection");
        const float albedo = 0.5f;
        TracerScene s(closedBox(true), albedo, 1.f);
        s.meter->s1t1Value = s1t1;
        auto fog = std::make_shared<BdtFog>("fog");
        fog->sigma = 0.8f;
        s.material->opaque = false;
        s.material->bulkMedium = fog.get();
        s.meter->surrounding = fog.get();
        ASSERT_TRUE(s.prepare());
        SeededSampler sampler(23);
        BidirectionnalTracer tracer(&sampler, &s.scene, 24, 24, 1, 1);
        const Estimate e = measure(tracer, 20000);
        const double expected = kPi / (1.0 - albedo);
        EXPECT_TRUE(e.finite);
        EXPECT_NEAR(e.mean, expected, 4.0 * e.standardError + 0.005 * expected);
    }
}

// An irradiance view of the furnace: the surface each ray of the meter
// meets first becomes an ideal cosine receiver, so the meter gathers the
// irradiance pi Le / (1 - a) of the walls it sees, weighted by its own
// cosine: pi^2 Le / (1 - a).
TEST(BidirectionnalTracer, IrradianceViewOfTheFurnaceSeesTheIrradianceOfItsWalls)
{
    for (const bool s1t1 : {true, false}) {
        SCOPED_TRACE(s1t1 ? "light vertices to the meter" : "light vertices but the light point to the meter");
        const float albedo = 0.5f;
        TracerScene s(closedBox(), albedo, 1.f);
        s.meter->s1t1Value = s1t1;
        s.meter->irradianceView = true;
        ASSERT_TRUE(s.prepare());
        SeededSampler sampler(29);
        BidirectionnalTracer tracer(&sampler, &s.scene, 24, 24, 1, 1);
        const Estimate e = measure(tracer, 20000);
        const double expected = kPi * kPi / (1.0 - albedo);
        EXPECT_TRUE(e.finite);
        EXPECT_NEAR(e.mean, expected, 4.0 * e.standardError + 0.005 * expected);
    }
}

// A square of side w emitting Le toward the meter from the distance D on its
// axis: the irradiance is pi Le times the form factor of the square,
// 4 Le X / sqrt(1 + X^2) atan(X / sqrt(1 + X^2)) with X = w / (2 D), close to
// Le w^2 / D^2: a quarter at twice the distance.
TEST(BidirectionnalTracer, SmallEmitterFollowsTheInverseSquareLaw)
{
    const double w = 0.2;
    const float radiance = 3.f;
    struct Case
    {
        const char* name;
        double distance;
        bool s1t1;
    };
    const Case cases[] = {
        {"near, light point to instrument", 1.0, true},
        {"far, light point to instrument", 2.0, true},
        {"near, eye path only", 1.0, false},
        {"far, eye path only", 2.0, false},
    };
    double near = 0.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* mesh = new Mesh();
        addQuad(mesh, Vec3d(0, 0, c.distance), Vec3d(w / 2, 0, 0), Vec3d(0, -w / 2, 0));
        TracerScene s(mesh, 0.f, radiance);
        s.meter->s1t1Value = c.s1t1;
        ASSERT_TRUE(s.prepare());
        SeededSampler sampler(11);
        BidirectionnalTracer tracer(&sampler, &s.scene, 4, 4, 1, 1);
        const Estimate e = measure(tracer, c.s1t1 ? 20000 : 400000);
        const double X = w / (2.0 * c.distance);
        const double q = X / std::sqrt(1.0 + X * X);
        const double expected = 4.0 * radiance * q * std::atan(q);
        EXPECT_TRUE(e.finite);
        EXPECT_NEAR(e.mean, expected, 4.0 * e.standardError + 0.005 * expected);
        if (c.distance == 1.0)
            near = e.mean;
        else
            EXPECT_NEAR(near / e.mean, 4.0, 0.15);
    }
}

// For one fixed path of n vertices (meter x0, surfaces, light point x(n-1)),
// every strategy (s light vertices, t eye vertices, s + t = n) the tracer can
// use gets a weight from the densities the two sub-paths of that strategy
// record; the weights of all of them sum to 1. The densities below are
// computed here from the fixtures' laws: uniform meter directions 1/(2 pi),
// Lambertian cos/pi, two-sided emission |cos|/(2 pi), area densities
// pdf * cos / d^2, and the roulette factor 0.99 decay from the fourth vertex
// of either sub-path on.
TEST(BidirectionnalTracer, WeightsOfAllStrategiesOfOnePathSumToOne)
{
    struct Case
    {
        const char* name;
        int n;
        int tMin;
        bool s1t1;
        unsigned lightDepth;
        unsigned eyeDepth;
    };
    const Case cases[] = {
        {"light seen directly", 2, 1, true, 8, 8},
        {"light seen directly, no direct connection", 2, 1, false, 8, 8},
        {"light seen directly, light maps", 2, 0, true, 8, 8},
        {"light seen directly, light maps, no direct connection", 2, 0, false, 8, 8},
        {"one bounce", 3, 1, true, 8, 8},
        {"one bounce, light maps", 3, 0, true, 8, 8},
        {"one bounce, no first-vertex connection", 3, 2, false, 8, 8},
        {"three bounces", 5, 1, true, 8, 8},
        {"three bounces, light maps", 5, 0, true, 8, 8},
        {"six bounces, roulette on both sub-paths", 8, 1, true, 9, 9},
        {"six bounces, light maps", 8, 0, true, 9, 9},
        {"six bounces, no first-vertex connection", 8, 2, true, 9, 9},
        {"short light paths", 6, 1, true, 2, 9},
        {"short eye paths", 6, 1, true, 9, 3},
        {"short both", 6, 0, true, 3, 4},
    };
    const float albedo = 0.6f;
    const float lightArea = 0.37f;  // area density of the light point
    const float meterArea = 0.23f;  // area density of the meter's points (light maps)

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = c.n;
        registerTracerTestTypes();
        BdtMeter meter("meter");
        meter.tMinValue = c.tMin;
        meter.s1t1Value = c.s1t1;
        Scene scene;
        scene.instrument = &meter;
        BdtLambert material("m");
        material.albedo = albedo;
        BdtGlow glow("g");
        BdtLambert lamp("lamp");
        lamp.albedo = albedo;
        lamp.emitter = &glow;
        SeededSampler sampler(3);
        BidirectionnalTracer tracer(&sampler, &scene, c.lightDepth, c.eyeDepth, 1, 1);

        // The path: a zig-zag rising from the meter (which sees its upper
        // hemisphere), each surface facing the bisector of its two
        // neighbours (tilted), so every cosine is positive and different.
        std::vector<Vec3d> x(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k)
            x[static_cast<size_t>(k)] = Vec3d(0.9 * k, (k % 2) ? 0.8 + 0.1 * k : -0.2 * k, 0.4 * k + 0.1 * k * k);
        std::vector<Vec3f> normal(static_cast<size_t>(n));
        auto dir = [&](int a, int b) { return Vec3f((x[static_cast<size_t>(b)] - x[static_cast<size_t>(a)]).normalized()); };
        for (int k = 0; k < n; ++k) {
            Vec3f m(0.f, 0.f, 0.f);
            if (k > 0)
                m = m + dir(k, k - 1);
            if (k + 1 < n)
                m = m + dir(k, k + 1);
            normal[static_cast<size_t>(k)] = (m + Vec3f(0.1f, 0.2f, -0.15f) * m.length()).normalized();
        }
        auto cosine = [&](int a, int b) { return std::fabs(normal[static_cast<size_t>(a)].dot(dir(a, b))); };
        auto dist2 = [&](int a, int b) {
            return static_cast<float>((x[static_cast<size_t>(a)] - x[static_cast<size_t>(b)]).squareLength());
        };
        auto roulette = [&](int index) { return index >= 3 ? albedo * 0.99f : 1.f; };
        // Directional densities of the fixtures, from vertex a toward b.
        auto eyeDirectional = [&](int a, int b) { return a == 0 ? 1.f / (2.f * kPi) : cosine(a, b) / kPi; };
        auto lightDirectional = [&](int a, int b) {
            return a == n - 1 ? cosine(a, b) / (2.f * kPi) : cosine(a, b) / kPi;
        };

        // A vertex of the path with its directions toward its neighbours.
        auto vertex = [&](int k, bool eyeSide) {
            Bounce b;
            if (!eyeSide)
                b.flags &= ~uint32_t(Bounce::EyePath);
            b.position = x[static_cast<size_t>(k)];
            b.normal = normal[static_cast<size_t>(k)];
            b.geometricNormal = b.normal;
            const Vec3f helper = std::fabs(b.normal.x) < 0.9f ? Vec3f(1.f, 0.f, 0.f) : Vec3f(0.f, 1.f, 0.f);
            b.bitangent = b.normal.cross(helper).normalized();
            b.tangent = b.bitangent.cross(b.normal);
            b.material = (k == n - 1) ? static_cast<const AbstractMaterial*>(&lamp)
                                      : (k == 0 ? nullptr : static_cast<const AbstractMaterial*>(&material));
            if (k == 0) {
                b.flags |= Bounce::InstrumentHit | Bounce::NoSafeDistance;
                b.areaPdfFactor = meterArea;
            }
            if (k == n - 1)
                b.lightSourcePdf = lightArea;
            if (k > 0)
                b.setKE(dir(k, k - 1));
            if (k + 1 < n)
                b.setKL(dir(k, k + 1));
            b.directionState = 2;
            return b;
        };

        double sum = 0.0;
        int strategies = 0;
        for (int t = 0; t <= n; ++t) {
            const int s = n - t;
            // The strategies the tracer uses.
            bool used;
            if (s == 0)
                used = t >= 2 && t >= c.tMin && t <= static_cast<int>(c.eyeDepth);
            else if (t == 0)
                used = c.tMin == 0 && s <= static_cast<int>(c.lightDepth);
            else if (t == 1)
                used = c.tMin < 2 && s >= (c.s1t1 ? 1 : 2) && s <= static_cast<int>(c.lightDepth);
            else
                used = t >= c.tMin && s <= static_cast<int>(c.lightDepth) && t <= static_cast<int>(c.eyeDepth);
            if (!used)
                continue;

            // The eye sub-path x0 .. x(t-1).
            BidirectionnalTracer::EyeArrays& eye = tracer.eyeArrays();
            if (t >= 1) {
                eye.areaPdf[0] = meterArea;
                eye.halt[0] = eye.otherHalt[0] = 1.f;
                eye.delta[0] = 0;
            }
            for (int k = 1; k < t; ++k) {
                const size_t i = static_cast<size_t>(k);
                eye.areaPdf[i] = eyeDirectional(k - 1, k) * roulette(k - 1) * cosine(k, k - 1) / dist2(k - 1, k);
                eye.reverseGeometry[i] = cosine(k - 1, k) / dist2(k - 1, k);
                eye.reversePdf[i] = cosine(k, k - 1) / kPi;
                eye.reverseDecay[i] = albedo;
                eye.delta[i] = 0;
                eye.halt[i] = eye.otherHalt[i] = 1.f;
            }
            // The light sub-path x(n-1) .. x(t), light vertex j at x(n-1-j).
            BidirectionnalTracer::LightArrays& light = tracer.lightArrays();
            if (s >= 1) {
                light.areaPdf[0] = lightArea;
                light.halt[0] = light.otherHalt[0] = 1.f;
                light.delta[0] = 0;
            }
            for (int j = 1; j < s; ++j) {
                const size_t i = static_cast<size_t>(j);
                const int at = n - 1 - j;
                const int from = at + 1;
                light.areaPdf[i] = lightDirectional(from, at) * roulette(j - 1) * cosine(at, from) / dist2(from, at);
                light.reverseGeometry[i] = cosine(from, at) / dist2(from, at);
                light.reversePdf[i] = cosine(at, at + 1) / kPi;
                light.reverseDecay[i] = albedo;
                light.delta[i] = 0;
                light.halt[i] = light.otherHalt[i] = 1.f;
            }

            float w;
            if (s == 0) {
                const Bounce z = vertex(n - 1, true);
                w = tracer.bidirWeight(0, t, z, z, 1.f);
            } else if (t == 0) {
                const Bounce y = vertex(0, false);
                w = tracer.bidirWeight(s, 0, y, y, 1.f);
            } else {
                const Bounce y = vertex(t, false);
                const Bounce z = vertex(t - 1, true);
                w = tracer.bidirWeight(s, t, y, z, 1.f);
            }
            EXPECT_GT(w, 0.f) << "s = " << s << ", t = " << t;
            sum += w;
            ++strategies;
        }
        EXPECT_GE(strategies, 1);
        EXPECT_NEAR(sum, 1.0, 1e-4);
    }
}

// Under a sky of uniform radiance L the meter reads the irradiance pi L,
// whether the sky is reached by the eye path or by light points on the sky
// connected to the meter. A sky whose sampling reports a density of 0 gives
// light points without a density: they contribute nothing (nothing is
// divided by that 0) and the eye path alone measures the sky.
TEST(BidirectionnalTracer, UniformSkyGivesPiTimesItsRadiance)
{
    struct Case
    {
        const char* name;
        bool broken;
        bool s1t1;
    };
    const Case cases[] = {
        {"light points on the sky to the meter", false, true},
        {"eye path only", false, false},
        {"light points without density", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        registerTracerTestTypes();
        BdtMeter meter("meter");
        meter.s1t1Value = c.s1t1;
        BdtSky sky("sky");
        sky.broken = c.broken;
        // A scene of nothing but the sky, as light transport sees it.
        Scene scene;
        scene.instrument = &meter;
        scene.environment = &sky;
        scene.environmentProbability = 1.0;
        SeededSampler sampler(5);
        BidirectionnalTracer tracer(&sampler, &scene, 4, 4, 1, 1);
        const Estimate e = measure(tracer, 20000);
        EXPECT_TRUE(e.finite);
        const double expected = kPi * sky.radiance;
        EXPECT_NEAR(e.mean, expected, 4.0 * e.standardError + 0.005 * expected);
    }
}

// A light whose emission sampling reports no density for the direction it
// drew: the light path stops at the light point instead of carrying light
// divided by 0, and every estimate stays finite.
TEST(BidirectionnalTracer, EmissionWithoutDensityEndsTheLightPath)
{
    TracerScene s(closedBox(), 0.5f, 1.f);
    s.glow->undefinedDensity = true;
    ASSERT_TRUE(s.prepare());
    SeededSampler sampler(31);
    BidirectionnalTracer tracer(&sampler, &s.scene, 8, 8, 1, 1);
    const Estimate e = measure(tracer, 2000);
    EXPECT_TRUE(e.finite);
    EXPECT_GT(e.mean, 0.0);
}

// A light path of thousands of vertices in a closed box, each connected to
// a meter that sees every direction, wants more samples than the caller's
// array holds: the tracer fills the array and writes nothing past it.
TEST(BidirectionnalTracer, InstrumentConnectionsStopAtTheSampleArray)
{
    // Numbers from a seed, except that the light point's emission goes into
    // the box (its first number 0) and every branching test of the light
    // path passes, its roulette's among them, so that the light path goes on
    // to its full depth.
    class EndlessLightSampler : public SeededSampler
    {
    public:
        using SeededSampler::SeededSampler;
        double specialSample(SpecialSample) override
        {
            const double u = SeededSampler::next();
            step = pathStream == 1 ? 0 : -1;
            return u;
        }
        double next() override
        {
            if (step < 0)
                return SeededSampler::next();
            step = -1;
            return 0.0;
        }
        bool branchingTest(double p) override
        {
            return pathStream == 1 ? p > 0.0 : SeededSampler::branchingTest(p);
        }

    private:
        int step = -1;
    };

    TracerScene s(closedBox(), 1.f, 1.f);
    s.meter->fullSphere = true;
    ASSERT_TRUE(s.prepare());
    EndlessLightSampler sampler(13);
    BidirectionnalTracer tracer(&sampler, &s.scene, 3000, 2, 1, 1);
    std::vector<LightSample> samples(BidirectionnalTracer::sampleCapacity, LightSample(1, 3.8e-7f, 7.8e-7f));
    const int count = tracer.estimateRadiance(samples.data());
    EXPECT_EQ(count, BidirectionnalTracer::sampleCapacity);
}
