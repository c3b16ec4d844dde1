// Scene::prepareForRendering over small scenes built in code: a setup with a
// test camera and a test environment, meshes with emitting and plain
// materials, instances on visible and hidden layers.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/threadpool.h"
#include "core/instance.h"
#include "core/preparedata.h"
#include "core/ray.h"
#include "core/renderercontrol.h"
#include "core/scene.h"
#include "distributions/areadistribution.h"
#include "geometries/mesh.h"
#include "geometries/sphere.h"
#include "intersectors/arbor/abstractintersector.h"
#include "intersectors/arbor/arborintersector.h"
#include "intersectors/embree/embreeintersector.h"
#include "nodes/emitters/abstractemitter.h"
#include "nodes/environments/abstractenvironment.h"
#include "nodes/environments/uniformenvironment.h"
#include "nodes/instruments/abstractinstrument.h"
#include "nodes/materials/abstractmaterial.h"
#include "nodes/misc/basesetup.h"
#include "nodes/misc/layerset.h"
#include "renderer/renderconfig.h"
#include "tests/support/logcapture.h"

namespace {

class PrepCamera : public DeclaredNode<PrepCamera, AbstractInstrument>
{
public:
    static constexpr const char* typeNameStatic = "prepcamera";
    using DeclaredNode::DeclaredNode;
    bool prepareClass(const PrepareData&) const override { return true; }
    void postInit(const Scene&) override { ++postInits; }
    int postInits = 0;
};

// An environment whose light share is driven by one number. PrepScene writes the field directly,
// while the document test sets it through the declared "importance" parameter, so both ways in end
// at the same value.
class PrepSky : public DeclaredNode<PrepSky, AbstractEnvironment>
{
public:
    static constexpr const char* typeNameStatic = "prepsky";
    using DeclaredNode::DeclaredNode;
    static void declareParameters(Declaration& d) { d.real("importance", &PrepSky::importance).range(0.0, 10.0); }
    bool prepareClass(const PrepareData&) const override { return true; }
    float approxAverageRadiantImportance() const override { return importance; }
    float importance = 0.f;
};

// An emitter that always counts as non-zero and reports the same importance whatever argument it
// is given, so a test scene's emission does not depend on sizes or wavelengths.
class PrepEmitter : public DeclaredNode<PrepEmitter, AbstractEmitter>
{
public:
    static constexpr const char* typeNameStatic = "prepemitter";
    using DeclaredNode::DeclaredNode;
    bool isNonZero(const ShaderContext&) const override { return true; }
    float approxImportance(float) const override { return 2.f; }
};

// A material that keeps the emitter the test gives it.
class PrepMaterial : public DeclaredNode<PrepMaterial, AbstractMaterial>
{
public:
    static constexpr const char* typeNameStatic = "prepmaterial";
    using DeclaredNode::DeclaredNode;
    // The sampling and shading overrides do nothing because these tests stop at preparation and at
    // plain ray hits. Nothing here asks the material for a bounce.
    void sampleBrdfPdf(Bounce*, AbstractSampler*) const override {}
    float pdf(const Bounce&, bool) const override { return 0.f; }
    void multiplyBsdf(StokesVectors*, const Bounce&) const override {}
    bool prepareClass(const PrepareData&) const override { return true; }
};

// Makes the node types known by type name before a scene asks for them. It must run before
// createObject and before a document is read; the linked variants serve the type="linked" children
// in the document test.
void registerPrepTypes()
{
    // PrepScene's constructor and several tests all call this function, so the flag keeps the
    // registration to one run per process however many scenes are built.
    static std::once_flag once;
    std::call_once(once, [] {
        AbstractSceneNode::registerType<BaseSetup>();
        AbstractSceneNode::registerType<LinkedNode<BaseSetup>>();
        AbstractSceneNode::registerType<BaseLayerSet>();
        AbstractSceneNode::registerType<LinkedNode<AbstractLayerSet>>();
        AbstractSceneNode::registerType<BlackEnvironment>();
        AbstractSceneNode::registerType<PrepSky>();
        AbstractSceneNode::registerType<LinkedNode<AbstractEnvironment>>();
        AbstractSceneNode::registerType<PrepCamera>();
        AbstractSceneNode::registerType<LinkedNode<AbstractInstrument>>();
    });
}

// A quad of two triangles at height z: material 0 on the first, material 1
// on the second.
Mesh* quad(const std::string& name, double z)
{
    auto* mesh = new Mesh();
    mesh->name = name;
    using V = GableMath::Vec3<double>;
    // The corners run counterclockwise as seen from +z, which agrees with the single normal (0, 0,
    // 1) that all corners share.
    for (const V& v : {V(0, 0, z), V(1, 0, z), V(1, 1, z), V(0, 1, z)})
        mesh->addVertex(v);
    mesh->addNormal(GableMath::Vec3<float>(0.f, 0.f, 1.f));
    // Both triangles share the diagonal from corner 0 to corner 2. Material 0 therefore covers the
    // half with x > y and material 1 the half with x < y, which is how the ray tests choose the
    // half they aim at.
    mesh->addTriangle(0, TriIndex(0, 1, 2), TriIndex(0, 0, 0), TriIndex(0, 1, 2));
    mesh->addTriangle(1, TriIndex(0, 2, 3), TriIndex(0, 0, 0), TriIndex(0, 2, 3));
    return mesh;
}

// The knobs a test may turn. The defaults give a scene that prepares successfully: a camera, a
// black sky and emitting instances.
struct SceneRecipe
{
    bool instrument = true;
    float skyImportance = 0.f;
    bool emittingInstances = true;
    std::string intersector = "arbordouble";
};

// A scene with a camera, a sky, a layer "off" that is hidden, and instances:
// "lamp" (visible, emitting unless asked otherwise), "hiddenlamp" on the
// hidden layer, one of a missing geometry and one of an empty mesh.
struct PrepScene
{
    explicit PrepScene(const SceneRecipe& recipe)
    {
        registerPrepTypes();
        setup = std::dynamic_pointer_cast<BaseSetup>(AbstractSceneNode::createObject("setup", "default", "default"));
        // A non-fatal check is used since ASSERT macros return from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(setup->setParameter("intersector", GableTypes::Value(recipe.intersector)));
        scene.setObject(setup);
        if (recipe.instrument) {
            // The camera goes into the scene and is not linked from the setup. Preparation has to
            // pick it as the default instrument.
            camera = std::make_shared<PrepCamera>("cam");
            scene.setObject(camera);
        }
        auto sky = std::make_shared<PrepSky>("environment");
        sky->importance = recipe.skyImportance;
        setup->setChild(sky);
        auto off = std::make_shared<BaseLayerSet>("off");
        off->visible = false;
        // Only "off" is entered in the layer set. "on" is never declared and still counts as
        // visible, because a layer the set does not name is visible.
        setup->layerSetChild()->setChild(off);

        emitter = std::make_shared<PrepEmitter>("light");
        glowing = std::make_shared<PrepMaterial>("material");
        // The material is handed a bare pointer, so the emitter member of this struct has to keep
        // the emitter alive for as long as the scene uses the material.
        if (recipe.emittingInstances)
            glowing->emitter = emitter.get();

        scene.addGeometry(quad("lamp", 0.0));
        scene.addGeometry(new Mesh()); // no triangles, named ""
        Mesh* layered = quad("layered", 2.0);
        // Ties material id 1 to the hidden layer, so only the second triangle of this quad
        // disappears. The instance itself is on "on" and stays, with one triangle left.
        layered->addLayerRef(1, {"off"});
        scene.addGeometry(layered);
        add("lamp", {{"on"}});
        add("lamp", {{"off"}});
        add("nowhere", {{"on"}});
        add("", {{"on"}});
        add("layered", {{"on"}});
    }

    // Queues one instance by geometry name. The name is not resolved until preparation, which is
    // why a test can add an instance of a geometry that does not exist.
    void add(const std::string& geometry, const LayerPaths& paths)
    {
        Instance i;
        i.geometryName = geometry;
        i.material = glowing;
        scene.addInstance(std::move(i), paths);
    }

    bool prepare(int threads = 2)
    {
        RenderConfig config;
        // The control only refers to the stop member, so a test can set the flag before this call
        // and have preparation see it. The temporary control lives until the call returns.
        return scene.prepareForRendering(threads, config, RendererControl(&stop));
    }

    Scene scene;
    std::shared_ptr<BaseSetup> setup;
    std::shared_ptr<PrepCamera> camera;
    std::shared_ptr<PrepEmitter> emitter;
    std::shared_ptr<PrepMaterial> glowing;
    std::atomic<bool> stop{false};
};

TEST(PrepareForRendering, ReadySceneKeepsVisibleInstancesWithPrimitives)
{
    // The log is one shared instance, so messages from earlier tests must be cleared before any
    // check on its content.
    LogCapture::instance().clear();
    PrepScene s(SceneRecipe{});
    ASSERT_TRUE(s.prepare());
    // The default instrument is the scene's only one.
    EXPECT_TRUE(LogCapture::instance().contains("Set default instrument : cam"));
    EXPECT_EQ(s.scene.instrument, s.camera.get());
    EXPECT_EQ(s.camera->postInits, 1);
    EXPECT_TRUE(LogCapture::instance().contains("Geometry nowhere used in instance does not exist"));
    // Left: the lamp and the layered quad without its hidden triangle; the
    // hidden instance, the missing geometry and the empty mesh are gone.
    ASSERT_EQ(s.scene.instances.size(), 2u);
    EXPECT_EQ(s.scene.instanceCount, 2);
    // Two triangles of the lamp plus the one visible triangle of the layered quad.
    EXPECT_EQ(s.scene.faceCount, 3);
    EXPECT_TRUE(LogCapture::instance().contains("\t3 faces"));
    // Preparation consumes the scene's input: objects, geometries and pending instances are all
    // used up. This is why the second preparation below fails.
    EXPECT_TRUE(s.scene.objects.empty());
    EXPECT_TRUE(s.scene.geometries.empty());
    EXPECT_TRUE(s.scene.pendingInstances.empty());
    EXPECT_EQ(s.scene.environmentProbability, 0.0);
    // One entry for each of the two remaining instances, not one for each of the three triangles.
    EXPECT_EQ(s.scene.lights.size(), 2);
    // A second preparation finds no setup any more.
    LogCapture::instance().clear();
    // The log was cleared first, so the messages checked next can come only from this second call.
    EXPECT_FALSE(s.prepare());
    EXPECT_TRUE(LogCapture::instance().containsPart("No setup defined or wrong setup name: the active setup is "));
    EXPECT_TRUE(LogCapture::instance().containsPart("the scene's setups: none"));
}

TEST(PrepareForRendering, HiddenLayerTrianglesAreGoneBeforeEitherIntersectorIsBuilt)
{
    // Both intersector families are covered, and the arbor one in double and in float, since each
    // must be built from geometry already stripped of its hidden triangles.
    for (const char* choice : {"arbordouble", "arborfloat", "embreefloat"}) {
        SCOPED_TRACE(choice);
        SceneRecipe recipe;
        recipe.intersector = choice;
        PrepScene s(recipe);
        ASSERT_TRUE(s.prepare());
        const bool embree = dynamic_cast<const EmbreeIntersector*>(s.scene.intersector.get()) != nullptr;
        const bool arbor = dynamic_cast<const ArborIntersector*>(s.scene.intersector.get()) != nullptr;
        EXPECT_EQ(embree, std::string(choice) == "embreefloat");
        EXPECT_EQ(arbor, !embree);
        const Instance* layered = nullptr;
        for (const auto& i : s.scene.instances)
            if (i->geometryName == "layered")
                layered = i.get();
        ASSERT_NE(layered, nullptr);
        EXPECT_EQ(layered->numPrimitives(), 1);
        // Only material id 0 is left, which shows that the triangle was removed from the mesh and
        // not just skipped when rays are traced.
        EXPECT_EQ(layered->geometry->allMatIds(), std::vector<int32_t>{0});
        // Straight down through each half of the layered quad (z = 2): the
        // visible triangle (x > y) is hit, the hidden one (x < y) lets the ray
        // through to the lamp at z = 0.
        struct Case
        {
            double x, y, t;
        };
        // From z = 3 going down, the layered quad at z = 2 lies at distance 1 and the lamp at z =
        // 0 at distance 3. A result of 1 for the second ray would mean the hidden triangle is
        // still there.
        for (const Case& c : {Case{0.7, 0.2, 1.0}, Case{0.2, 0.7, 3.0}}) {
            Ray ray(GableMath::Vec3<double>(c.x, c.y, 3.0), GableMath::Vec3<double>(0.0, 0.0, -1.0));
            ASSERT_TRUE(s.scene.intersector->collide(&ray));
            // The hit distance is kept as a fraction, so it has to be divided out before
            // comparing. The tolerance leaves room for the float intersectors.
            EXPECT_NEAR(ray.tNum / ray.hitDen, c.t, 1e-5);
        }
    }
}

TEST(PrepareForRendering, SpheresOnHiddenLayersHaveNoPrimitives)
{
    PrepScene s(SceneRecipe{});
    auto* hidden = new Sphere();
    hidden->name = "hiddenball";
    // The layer reference for id 0 hides the entire sphere. Its instance is added on "on", so a
    // missing "hiddenball" is due to the geometry's own layer and not to the instance's.
    hidden->addLayerRef(0, {"off"});
    auto* shown = new Sphere();
    shown->name = "ball";
    shown->addLayerRef(0, {"on"});
    s.scene.addGeometry(hidden);
    s.scene.addGeometry(shown);
    s.add("hiddenball", {{"on"}});
    s.add("ball", {{"on"}});
    ASSERT_TRUE(s.prepare());
    std::vector<std::string> names;
    for (const auto& i : s.scene.instances)
        names.push_back(i->geometryName);
    EXPECT_EQ(std::count(names.begin(), names.end(), "hiddenball"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "ball"), 1);
    // The three triangles of the basic scene plus one for the visible sphere, which counts as a
    // single primitive.
    EXPECT_EQ(s.scene.faceCount, 3 + 1);
}

TEST(PrepareForRendering, LightSourcesDecideTheEnvironmentShare)
{
    struct Case
    {
        float sky;
        bool instances;
        bool ok;
        double share;
    };
    // Sky alone takes the whole share, instances alone leave it none, and both together split it
    // evenly, although the emitter reports importance 2 and the sky 1. With neither, preparation
    // fails.
    for (const Case& c : {Case{1.f, false, true, 1.0}, Case{0.f, true, true, 0.0}, Case{1.f, true, true, 0.5},
                          Case{0.f, false, false, 0.0}}) {
        SCOPED_TRACE(testing::Message() << c.sky << " " << c.instances);
        SceneRecipe recipe;
        recipe.skyImportance = c.sky;
        recipe.emittingInstances = c.instances;
        PrepScene s(recipe);
        // Cleared after the scene is built, so the checks see only what preparation itself logs.
        LogCapture::instance().clear();
        EXPECT_EQ(s.prepare(), c.ok);
        if (c.ok)
            EXPECT_EQ(s.scene.environmentProbability, c.share);
        else
            EXPECT_TRUE(LogCapture::instance().contains("No light source in scene"));
        // The intersector is built before the light check.
        EXPECT_NE(s.scene.intersector, nullptr);
    }
}

TEST(PrepareForRendering, FailuresBeforePreparationAreReported)
{
    {
        SceneRecipe recipe;
        recipe.instrument = false;
        PrepScene s(recipe);
        LogCapture::instance().clear();
        EXPECT_FALSE(s.prepare());
        EXPECT_TRUE(LogCapture::instance().contains("No valid instrument in setup"));
    }
    {
        PrepScene s(SceneRecipe{});
        // The scene still holds its setup, but under another name than the one now sought. This
        // reaches the same message as a scene with no setups, with a different list at its end.
        s.scene.defaultSetupName = "other";
        LogCapture::instance().clear();
        EXPECT_FALSE(s.prepare());
        // The message names the setup sought and those the scene holds.
        EXPECT_TRUE(LogCapture::instance().containsPart(
            "No setup defined or wrong setup name: the active setup is \"other\", the scene's setups: \""));
    }
    {
        PrepScene s(SceneRecipe{});
        // Raised before preparation begins. The call then returns false with no intersector built,
        // unlike the failure for lack of light, which comes after the build.
        s.stop = true;
        LogCapture::instance().clear();
        EXPECT_FALSE(s.prepare());
        EXPECT_EQ(s.scene.intersector, nullptr);
        EXPECT_FALSE(LogCapture::instance().contains(kError, ""));
    }
}

// A document read by the walker and prepared: its own setup (named by the
// "defaultsetup" render parameter), the instrument it links, its sky, and
// instances of which the ones on a hidden layer are gone.
TEST(PrepareForRendering, ReadDocumentPrepares)
{
    registerPrepTypes();
    Scene scene;
    // Two instruments are declared and the setup links the second, so taking the first one found
    // would fail the name check below. The "prm" element comes last and selects the setup by its
    // name.
    std::istringstream in(R"(<?xml version="1.0"?><lyricroot version="10.0.0">
        <instrument type="prepcamera" name="first"/>
        <instrument type="prepcamera" name="second"/>
        <environment type="prepsky" name="sky" importance="0.5"/>
        <setup type="default" name="main" intersector="embreefloat">
          <instrument type="linked" name="instrument" target="second"/>
          <environment type="linked" name="environment" target="sky"/>
          <layer type="generic" name="layers"><layer type="generic" name="child0" visible="true"/></layer>
        </setup>
        <geometry type="sphere" name="ball" radius="2"/>
        <instance geometry="ball"><transform type="translate" values="0 0 -5"/></instance>
        <group layer="hidden"><instance geometry="ball"/></group>
        <prm defaultsetup="main"/>
        </lyricroot>)");
    ASSERT_TRUE(scene.read(&in));
    // Layers not named in the layer set are visible: hide "hidden" by code.
    auto hidden = std::make_shared<BaseLayerSet>("hidden");
    hidden->visible = false;
    // The setup has to be fetched and changed now, because preparation empties scene.objects. The
    // node is shared with the scene, so hiding a layer here takes effect there.
    auto setup = std::dynamic_pointer_cast<BaseSetup>(scene.objects.at({"setup", "main"}));
    ASSERT_NE(setup, nullptr);
    setup->layerSetChild()->setChild(hidden);
    auto material = std::make_shared<PrepMaterial>("material");
    // Pending instances are grouped by their layer paths, so both the outer and the inner loop are
    // needed to reach every one. The material has no emitter, which leaves the sky as the only
    // light and gives the environment probability of 1 expected below.
    for (auto& [paths, group] : scene.pendingInstances)
        for (auto& i : group)
            i->material = material;

    RenderConfig config;
    ASSERT_TRUE(scene.prepareForRendering(3, config, RendererControl()));
    ASSERT_NE(scene.instrument, nullptr);
    EXPECT_EQ(scene.instrument->name(), "second");
    EXPECT_EQ(scene.environmentProbability, 1.0);
    // The sphere is instanced twice, and the one inside the group on layer "hidden" is dropped.
    // The translation check confirms that the right one was kept.
    ASSERT_EQ(scene.instances.size(), 1u);
    EXPECT_EQ(scene.instances[0]->translation.z, -5.0);
    // A ray from above meets the sphere of radius 2 around (0, 0, -5).
    Ray ray(GableMath::Vec3<double>(0.0, 0.0, 10.0), GableMath::Vec3<double>(0.0, 0.0, -1.0));
    ASSERT_TRUE(scene.intersector->collide(&ray));
    // The top of the sphere is at z = -5 + 2 = -3, and the ray starts at z = 10, so the distance
    // is 13.
    EXPECT_NEAR(ray.tNum / ray.hitDen, 13.0, 1e-4);
}

// An instrument's receptor distribution covers the receptor primitives of
// every instance, by world area, each instance once it is prepared.
TEST(PrepareForRendering, ReceptorDistributionWeighsReceptorPrimitivesByArea)
{
    registerPrepTypes();
    Scene scene;
    auto receptor = std::make_shared<PrepMaterial>("material");
    receptor->setReceptorIndex(4);
    auto other = std::make_shared<PrepMaterial>("material");
    // Two quads with different materials: the one at scale 1 is a receptor with area 1, the one at
    // scale 3 has area 9 and must be left out.
    for (double scale : {1.0, 3.0}) {
        auto i = std::make_unique<Instance>();
        i->setGeometry(std::shared_ptr<AbstractGeometry>(quad("q", 0.0)));
        i->material = scale == 1.0 ? receptor : other;
        i->transform(GableMath::Mat3<double>::diagonal(scale, scale, 1.0));
        // Instances go straight into the scene's final list with their geometry already set,
        // skipping the pending list and the lookup by name that prepareForRendering goes through.
        scene.instances.push_back(std::move(i));
    }
    auto twice = std::make_unique<Instance>();
    twice->setGeometry(std::shared_ptr<AbstractGeometry>(quad("q2", 1.0)));
    twice->material = receptor;
    twice->transform(GableMath::Mat3<double>::diagonal(2.0, 2.0, 1.0));
    scene.instances.push_back(std::move(twice));

    ThreadPool pool(3);
    RendererControl control;
    auto context = PrepareData::prepareScene(&scene, nullptr, nullptr, 3.8e-7f, 7.8e-7f, &control, &pool);
    AreaDistribution distribution;
    context->buildReceptorDistribution(&distribution, 4);
    // Two receptor quads of two triangles each. This 4 is a count and matches the receptor index 4
    // only by coincidence.
    EXPECT_EQ(distribution.distribution.size(), 4);
    // Scaling by 2 in x and y turns the unit quad into area 4. The total is 1 + 4 = 5; counting
    // the non-receptor quad as well would give 14.
    EXPECT_NEAR(distribution.distribution.totalWeight(), 1.0 + 4.0, 1e-5);
    AreaDistribution none;
    // No material carries index 5, so the distribution stays empty.
    context->buildReceptorDistribution(&none, 5);
    EXPECT_EQ(none.distribution.size(), 0);
    EXPECT_TRUE(pool.sync());
}

// The same scene prepared on pools of 1, 3 and 8 workers gives the same
// instances, light table and statistics.
TEST(PrepareForRendering, DeterministicOnAnyPool)
{
    // Plain copies of what is compared, since the scene itself is destroyed when each run returns.
    struct Result
    {
        std::vector<std::string> names;
        std::vector<float> lights;
        int64_t faces = 0;
    };
    auto run = [](int threads) {
        PrepScene s(SceneRecipe{});
        // Even k adds a layered quad and odd k a lamp, ten of each. The numbered second path gives
        // each one a different set of layer paths, so the instances do not all fall into one
        // group.
        for (int k = 0; k < 20; ++k)
            s.add(k % 2 ? "lamp" : "layered", {{"on"}, {std::to_string(k)}});
        EXPECT_TRUE(s.prepare(threads));
        Result r;
        for (const auto& i : s.scene.instances)
            r.names.push_back(i->geometryName);
        r.lights = s.scene.lights.cumulativeTable();
        r.faces = s.scene.faceCount;
        return r;
    };
    const Result one = run(1);
    // 3 from the basic scene, 10 lamps with 2 triangles and 10 layered quads with 1 visible
    // triangle: 3 + 20 + 10 = 33.
    EXPECT_EQ(one.faces, 3 + 20 / 2 * 2 + 20 / 2);
    for (int threads : {3, 8}) {
        SCOPED_TRACE(threads);
        const Result other = run(threads);
        // Vectors are compared element by element, so the order of the instances must match too,
        // not just the set of names.
        EXPECT_EQ(other.names, one.names);
        // An exact comparison of floats. Summing the light weights in an order that depends on the
        // worker count could break it through rounding alone.
        EXPECT_EQ(other.lights, one.lights);
        EXPECT_EQ(other.faces, one.faces);
    }
}

} // namespace
