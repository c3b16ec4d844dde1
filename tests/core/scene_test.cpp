/*
 * Tests how a Scene is filled from documents, written back, and used afterwards for lookups and
 * deinstancing. A read sorts what it meets into objects, geometries and pendingInstances, the last
 * keyed by layer paths; writeScene turns these back into a document, and contents turns them into
 * a map of texts, so two scenes can be compared item by item. Tests that read documents register
 * the node types first, as elements name their type as a string. Messages go to a shared log
 * capture, through which the tests tell a reported failure from a silent one.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/library.h"
#include "core/scene.h"
#include "nodes/misc/basesetup.h"
#include "nodes/misc/layerset.h"
#include "geometries/abstractgeometry.h"
#include "geometries/mesh.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "nodes/scenenode/abstractscenenode.h"
#include "gabletypes/lyricstring.h"
#include "tests/core/scenetestnodes.h"
#include "tests/support/logcapture.h"

namespace {

// The version in the root element is newer than those the legacy tests below use, so bodies
// wrapped here are read without the conversions for old documents. Those tests write their own
// root element.
std::string document(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lyricroot version=\"12.2.8\">\n" + body + "\n</lyricroot>\n";
}

void writeFile(const std::string& path, const std::string& content)
{
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a scene opens it.
    std::ofstream(path, std::ios::binary) << content;
}

float gray(const AbstractSceneNode::ConstPtr& node)
{
    // effectiveNode looks through links, so a linked material gives the gray of its target. The
    // result -1 stands for "no gray material here" and differs from every gray used in these
    // tests.
    auto* m = dynamic_cast<const SceneTestGrayMaterial*>(AbstractSceneNode::effectiveNode(node).get());
    return m ? m->gray : -1.f;
}

// Writes what a scene holds as one document: nodes, geometries, then the
// instances, those with layer paths inside nested groups.
std::string writeScene(const Scene& scene, const char* format)
{
    std::ostringstream out;
    auto writer = GableIO::Writer::createFromFormat(&out, format);
    writer->openScene("lyricroot");
    for (const auto& [key, node] : scene.objects)
        if (node)
            node->writeToScene(writer.get(), "");
    for (const auto& [name, geometry] : scene.geometries)
        geometry->writeToScene(writer.get());
    for (const auto& [paths, list] : scene.pendingInstances) {
        // One group is opened for each path of the key, and each carries its whole path as l0, l1
        // and so on. The key {walls}, {walls, inner} gives a group with l0="walls" and inside it
        // one with l0="walls" l1="inner". The empty key opens none, which leaves its instances at
        // the top level.
        for (const LayerPath& path : paths) {
            writer->startElement("group");
            for (size_t i = 0; i < path.size(); ++i)
                writer->addAttribute("l" + std::to_string(i), GableTypes::Value(path[i]));
        }
        for (const auto& instance : list)
            instance->writeToScene(writer.get());
        // As many groups are closed as were opened above; with one too few, the instances of the
        // next key would land inside this one.
        for (size_t i = 0; i < paths.size(); ++i)
            writer->endElement();
    }
    writer->closeScene();
    // The writer points to the local stream, so it is destroyed before the text is taken from it.
    writer.reset();
    return out.str();
}

template <class F>
std::string asXml(F&& write)
{
    // The text format is fixed here, whatever encoding a scene was read from, so a scene read from
    // "lybin" can be compared with one read from "lyxml".
    std::ostringstream out;
    auto writer = GableIO::Writer::createFromFormat(&out, "lyxml");
    writer->openScene("lyricroot");
    write(writer.get());
    writer->closeScene();
    writer.reset();
    return out.str();
}

// Everything of a scene as comparable text, item by item.
std::map<std::string, std::string> contents(const Scene& scene)
{
    std::map<std::string, std::string> out;
    // The kind of item starts each key, so a node and a geometry of the same name stay apart. The
    // captures rename the structured bindings because C++17 lambdas cannot capture those directly.
    for (const auto& [key, node] : scene.objects)
        if (node)
            out["node " + key.first + " " + key.second] =
                asXml([&n = node](GableIO::Writer* w) { n->writeToScene(w, ""); });
    for (const auto& [name, geometry] : scene.geometries)
        out["geometry " + name] = asXml([&g = geometry](GableIO::Writer* w) { g->writeToScene(w); });
    for (const auto& [paths, list] : scene.pendingInstances) {
        std::string key = "instances";
        // The key reads like "instances [walls] [walls/inner]". The instances of one key share one
        // text, so their order counts in a comparison.
        for (const LayerPath& p : paths)
            key += " [" + GableTypes::join(p, '/') + "]";
        out[key] = asXml([&l = list](GableIO::Writer* w) {
            for (const auto& instance : l)
                instance->writeToScene(w);
        });
    }
    return out;
}

// Gives each test a folder and a library "lib" with one material, "glass", which documents reach
// as lib::glass.
class SceneReading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Has to come first: createObject below finds the type by its name.
        registerSceneTestNodes();
        folder = sceneTestFolder("scene");
        libraries = folder + "/libraries";
        std::filesystem::create_directories(libraries);
        auto glass = AbstractSceneNode::createObject("material", "scenetestgray", "glass");
        // The gray 0.875 occurs in no document here, so a test that finds it knows the material
        // came from the library. The cast to a reference throws if the factory made another type.
        dynamic_cast<SceneTestGrayMaterial&>(*glass).gray = 0.875f;
        ASSERT_TRUE(Library::create(libraries + "/lib.lylib", {{glass, ""}}, nullptr));
    }

    std::string folder;
    std::string libraries;
};

TEST_F(SceneReading, HandWrittenSceneReadsItemByItemAndRoundTrips)
{
    // This file is imported with the prefix "imp_", which is put before the names it defines and
    // the names it refers to within itself.
    writeFile(folder + "/second.lyxml", document(R"(
        <material type="scenetestgray" name="red" gray="0.125"/>
        <geometry type="sphere" name="ball2" radius="0.5"/>
        <instance geometry="ball2" material="red"/>
        <instance geometry="ball2" material="lib::glass"/>)"));
    const std::string main = document(R"(
        <material type="scenetestgray" name="paint" gray="0.25"/>
        <spectrum type="scenetestvalue" name="white" value="2"/>
        <geometry type="mesh" name="tri" material="paint">
          <data><vertices>0 0 0 1 0 0 0 1 0</vertices><normals>0 0 1 0 0 1 0 0 1</normals>
            <tris type="v">0 1 2</tris></data>
        </geometry>
        <geometry type="sphere" name="ball" radius="2"/>
        <instance geometry="tri" material="paint">
          <transform type="scale" values="2"/><transform type="translate" values="1 2 3"/>
        </instance>
        <instance geometry="ball" matfb="true">
          <material type="scenetestgray" name="material" gray="0.75"/>
          <transform type="matrix" values="0 1 0 -1 0 0 0 0 1"/>
          <uvtransform type="matrix" values="2 0 0.5 0 2 0 0 0 1"/>
          <uvtransform type="translate" values="0.25 0"/>
        </instance>
        <group layer="walls">
          <instance geometry="tri" material="lib::glass"/>
          <group layer="inner"><instance geometry="ball"/></group>
        </group>
        <import path=")" + folder + R"(/second.lyxml" prefix="imp_"/>
        <prm defaultsetup="main"/>)");

    Scene scene;
    // Set before the read, although reading does not open the library: that waits until a link
    // into it is resolved.
    scene.libraryPaths = {libraries};
    std::istringstream in(main);
    ASSERT_TRUE(scene.read(&in));

    // Nodes.
    ASSERT_EQ(scene.objects.size(), 3u);
    // The three nodes are paint, white and imp_red. The material written inside the ball instance
    // stays with that instance, and the library's glass has not been loaded.
    EXPECT_EQ(gray(scene.objects.at({"material", "paint"})), 0.25f);
    EXPECT_EQ(gray(scene.objects.at({"material", "imp_red"})), 0.125f);
    auto* white = dynamic_cast<SceneTestUniformSpectrum*>(scene.objects.at({"spectrum", "white"}).get());
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(white->value, 2.f);
    EXPECT_EQ(scene.defaultSetupName, "main");

    // Geometries.
    ASSERT_EQ(scene.geometries.size(), 3u);
    EXPECT_EQ(scene.geometries.at("tri")->typeName(), "mesh");
    EXPECT_EQ(scene.geometries.at("tri")->numPrimitives(), 1);
    EXPECT_EQ(scene.geometries.at("ball")->typeName(), "sphere");
    EXPECT_EQ(scene.geometries.at("imp_ball2")->typeName(), "sphere");

    // Instances, grouped by layer paths, in arrival order.
    ASSERT_EQ(scene.pendingInstances.size(), 3u);
    // The empty key holds the instances outside any group: the two written in the main document
    // and the two that the import adds after them.
    const auto& top = scene.pendingInstances.at(LayerPaths{});
    ASSERT_EQ(top.size(), 4u);
    const Instance& tri = *top[0];
    EXPECT_EQ(tri.geometryName, "tri");
    // Transforms apply in document order. The translation 1 2 3 comes after the scale and stays as
    // written; in the opposite order the scale would have made it 2 4 6.
    EXPECT_EQ(tri.linear(), GableMath::Mat3<double>::diagonal(2.0, 2.0, 2.0));
    EXPECT_EQ(tri.translation.x, 1.0);
    EXPECT_EQ(tri.translation.z, 3.0);
    // A material given as an attribute becomes a link that keeps the name; nothing is looked up
    // during the read.
    EXPECT_EQ(tri.material->typeName(), "linked");
    EXPECT_EQ(tri.material->targetParameter(), "paint");
    // The first instance gets the first output of MT19937 from its default seed.
    EXPECT_EQ(static_cast<uint32_t>(tri.seed), 3499211612u);

    const Instance& ball = *top[1];
    EXPECT_EQ(ball.materialFallback, 1);
    EXPECT_EQ(gray(ball.material), 0.75f);
    // The first index runs fastest through the nine values: the second value, 1, ends up at (1, 0)
    // and the fourth, -1, at (0, 1). The uv matrix follows the same order, which puts its third
    // value, 0.5, at (2, 0).
    EXPECT_EQ(ball.linear()(0, 1), -1.0);
    EXPECT_EQ(ball.linear()(1, 0), 1.0);
    EXPECT_EQ(ball.uvMatrix(0, 0), 2.f);
    EXPECT_EQ(ball.uvMatrix(2, 0), 0.5f);
    EXPECT_EQ(ball.uvOffset.x, 0.25f);

    EXPECT_EQ(top[2]->geometryName, "imp_ball2");
    EXPECT_EQ(top[2]->material->targetParameter(), "imp_red");
    // A library-qualified name is never prefixed.
    EXPECT_EQ(top[3]->material->targetParameter(), "lib::glass");

    const auto& walls = scene.pendingInstances.at(LayerPaths{{"walls"}});
    ASSERT_EQ(walls.size(), 1u);
    EXPECT_EQ(walls[0]->material->targetParameter(), "lib::glass");
    // The key collects the path of every enclosing group, and each path is complete from the
    // outermost layer on. That is why the inner group adds {walls, inner} and not just {inner}.
    const auto& inner = scene.pendingInstances.at(LayerPaths{{"walls"}, {"walls", "inner"}});
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner[0]->geometryName, "ball");

    // The library reference resolves through the scene, on demand.
    EXPECT_TRUE(scene.libraries.empty());
    // Resolving is what opens the library: the map of libraries was empty just before and has the
    // entry "lib" afterwards.
    ASSERT_TRUE(walls[0]->material->resolveLinks(scene.linkResolver(), ""));
    EXPECT_EQ(gray(walls[0]->material), 0.875f);
    ASSERT_EQ(scene.libraries.count("lib"), 1u);

    // Written back and read again, in both encodings: the same scene.
    const auto before = contents(scene);
    for (const char* format : {"lyxml", "lybin"}) {
        SCOPED_TRACE(format);
        // The new scene gets no library paths and needs none for reading, as links are kept by
        // name until they are resolved.
        Scene again;
        std::istringstream bytes(writeScene(scene, format));
        ASSERT_TRUE(again.read(&bytes));
        EXPECT_EQ(contents(again), before);
    }
}

TEST_F(SceneReading, SelfImportAndDeepNestingFailWithAClearError)
{
    LogScope log;
    const std::string self = folder + "/self.lyxml";
    // The file names itself by its full path, so the import inside it leads back to a file that is
    // still being read.
    writeFile(self, document("<import path=\"" + self + "\"/>"));
    Scene scene;
    std::istringstream in(document("<import path=\"" + self + "\"/>"));
    EXPECT_FALSE(scene.read(&in));
    // The walker of the imported file meets it again, and the scene's own
    // walker reports the failed import.
    EXPECT_TRUE(log.containsPart("Recursive import of \"" + self + "\""));
    EXPECT_TRUE(log.containsPart("Error while importing \"" + self + "\""));

    // Every element opened 10000 times is closed as often, so the nesting depth is what these
    // documents test, not broken markup. A reader that recursed without a limit could exhaust the
    // stack here.
    std::string groups, nodes;
    for (int i = 0; i < 10000; ++i) {
        groups += "<group>";
        nodes += "<material type=\"generic\" name=\"m\">";
    }
    for (int i = 0; i < 10000; ++i) {
        groups += "</group>";
        nodes += "</material>";
    }
    for (const std::string& body : {groups, nodes}) {
        Scene deep;
        std::istringstream bytes(document(body));
        EXPECT_FALSE(deep.read(&bytes));
    }
}

TEST(SceneGeometryErrors, HalfReadGeometriesEndTheRead)
{
    registerSceneTestNodes();
    struct Case
    {
        const char* what;
        const char* geometry;
    };
    // Each geometry breaks in one child and has a further child, a layer, after it. The read has
    // to end at the fault instead of going on with that layer.
    const Case cases[] = {
        {"non-finite vertex", R"(<geometry type="mesh" name="m"><data><vertices>0 0 0 1 0 nan 0 1 0</vertices>
            <normals>0 0 1 0 0 1 0 0 1</normals><tris type="v">0 1 2</tris></data><layer l0="x"/></geometry>)"},
        {"non-finite normal", R"(<geometry type="mesh" name="m"><data><vertices>0 0 0 1 0 0 0 1 0</vertices>
            <normals>0 0 1 0 0 inf 0 0 1</normals><tris type="v">0 1 2</tris></data><layer l0="x"/></geometry>)"},
        {"material child that cannot be read", R"(<geometry type="sphere" name="s" radius="1">
            <material type="nosuch" name="material"/><layer l0="x"/></geometry>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        // The spectrum follows the broken geometry. Its absence from the objects below shows that
        // the walk did not continue past the failure.
        std::istringstream in(document(std::string(c.geometry) + R"(<spectrum type="scenetestvalue" name="after"/>)"));
        EXPECT_FALSE(scene.read(&in));
        EXPECT_TRUE(scene.geometries.empty());
        EXPECT_EQ(scene.objects.count({"spectrum", "after"}), 0u);
    }
}

// Hands out its bytes a few at a time and raises the stop flag once the
// reader has taken the first `stopAt` of them.
class StoppingBuffer : public std::streambuf
{
public:
    StoppingBuffer(std::string bytes, size_t stopAt, std::atomic<bool>* stop)
        : m_bytes(std::move(bytes)), m_stopAt(stopAt), m_stop(stop)
    {
        // The readable area starts empty, so the very first read calls underflow and a stopAt of 0
        // already takes effect there. The pointers refer to the member string, which must not be
        // changed afterwards.
        setg(m_bytes.data(), m_bytes.data(), m_bytes.data());
    }

protected:
    int_type underflow() override
    {
        // Called when the reader has used up the bytes handed out, so this is the number it has
        // consumed. With stopAt 12 the calls come at 0, 5, 10 and 15 bytes, and the flag goes up
        // at 15.
        const size_t taken = static_cast<size_t>(gptr() - m_bytes.data());
        if (taken >= m_stopAt)
            m_stop->store(true);
        if (taken >= m_bytes.size())
            return traits_type::eof();
        // Extends the area by up to five bytes and keeps the read position, so the count above
        // stays measured from the start of the string.
        setg(m_bytes.data(), gptr(), m_bytes.data() + std::min(m_bytes.size(), taken + 5));
        return traits_type::to_int_type(*gptr());
    }

private:
    std::string m_bytes;
    size_t m_stopAt;
    std::atomic<bool>* m_stop;
};

// A stop that comes anywhere in a document, in the middle of a mesh's lists
// as well, ends the read as stopped: false, and without a message (a mesh
// cut short must not pass for whole and let the walk go on inside it); a
// read that succeeds has the whole scene.
TEST(SceneStop, AStopAnywhereEndsTheReadQuietly)
{
    registerSceneTestNodes();
    Scene source;
    // The mesh has vertices, normals, uvs and two triangles of nine indices each, with a node
    // before it and an instance and a node after it. The stops therefore fall into lists, between
    // elements and near the end.
    std::istringstream text(document(R"(<spectrum type="scenetestvalue" name="before"/>
        <geometry type="mesh" name="m"><data><vertices>0 0 0 1 0 0 0 1 0 1 1 0</vertices>
        <normals>0 0 1 0 0 1 0 0 1 0 0 1</normals><numuvsets value="1"/><uvs>0 0 1 0 0 1 1 1</uvs>
        <tris type="vnu">0 1 2 0 1 2 0 1 2 1 3 2 1 3 2 1 3 2</tris></data></geometry>
        <instance geometry="m"/><spectrum type="scenetestvalue" name="after"/>)"));
    ASSERT_TRUE(source.read(&text));
    for (const char* format : {"lyxml", "lybin"}) {
        const std::string bytes = writeScene(source, format);
        // Tries every byte position with a fresh buffer, flag and scene, in both encodings. A read
        // that still succeeds has to hold the complete scene; a stopped one may hold a part, which
        // is not compared.
        for (size_t at = 0; at < bytes.size(); ++at) {
            SCOPED_TRACE(std::string(format) + " stopped after byte " + std::to_string(at));
            LogScope log;
            std::atomic<bool> stop{false};
            StoppingBuffer buffer(bytes, at, &stop);
            std::istream in(&buffer);
            Scene scene;
            // A stop after the last byte the read needed stops nothing.
            if (scene.read(&in, &stop)) {
                EXPECT_EQ(contents(scene), contents(source));
            }
            EXPECT_EQ(LogCapture::instance().countFrom(static_cast<int>(GableMessageType_t::Warning)), 0u)
                << ::testing::PrintToString(log.taken());
        }
    }
}

TEST(SceneLegacy, OldMediaBringTheirDielectricFunctions)
{
    registerSceneTestNodes();
    const std::string body = R"(
        <medium type="simple" name="water"><dielectricfunc type="scenetestnk" name="dielectricfunc"/></medium>
        <medium type="linked" name="sea" target="water"/>)";
    struct Case
    {
        const char* version;
        size_t objects;
    };
    // The change lies between the two versions. Up to 6.0.3 the function inside a medium also
    // becomes an object of its own, named after the medium, and the linked medium brings a link to
    // it: two media and two functions. From 6.0.4 on just the two media are stored.
    for (const Case& c : {Case{"6.0.3", 4u}, Case{"6.0.4", 2u}}) {
        SCOPED_TRACE(c.version);
        Scene scene;
        std::istringstream in("<?xml version=\"1.0\"?><lyricroot version=\"" + std::string(c.version) + "\">" + body +
                              "</lyricroot>");
        ASSERT_TRUE(scene.read(&in));
        EXPECT_EQ(scene.objects.size(), c.objects);
        if (c.objects == 4u) {
            EXPECT_EQ(scene.objects.at({"dielectricfunc", "water"})->typeName(), "scenetestnk");
            const auto& link = scene.objects.at({"dielectricfunc", "dielectricfunc"});
            EXPECT_EQ(link->typeName(), "linked");
            EXPECT_EQ(link->targetParameter(), "water");
        }
    }
}

// Documents older than 5.0.1 keep render settings in "globalsettings" and
// the layers at the top level: both go into the scene's "default" setup, and
// the walk goes on after them.
TEST(SceneLegacy, GlobalSettingsAndLayersGoIntoTheSetup)
{
    registerSceneTestNodes();
    // The read puts old settings and layers into a setup, so these two types have to be registered
    // as well before it starts.
    AbstractSceneNode::registerType<BaseSetup>();
    AbstractSceneNode::registerType<BaseLayerSet>();
    Scene scene;
    std::istringstream in(R"(<?xml version="1.0"?><lyricroot version="4.2.0">
        <globalsettings type="default" intersector="embreefloat" lightpathdepth="7"/>
        <layer visible="false"><child name="x"/></layer>
        <material type="scenetestgray" name="after" gray="0.25"/>
        </lyricroot>)");
    ASSERT_TRUE(scene.read(&in));
    const std::shared_ptr<BaseSetup> setup = scene.legacySetup();
    ASSERT_NE(setup, nullptr);
    // The name "embreefloat" is stored as the number 2 of its choice, while the depth is taken
    // over as written.
    EXPECT_EQ(setup->intersector, 2);
    EXPECT_EQ(setup->lightPathDepth, 7);
    // This material comes after both old elements, so finding it shows that the walk left the
    // layer and its child at the right place.
    EXPECT_EQ(scene.objects.count({"material", "after"}), 1u);
    // The same setup again, not a new one.
    EXPECT_EQ(scene.legacySetup(), setup);
}

// The "void" placeholder of an empty material slot is no material: neither
// an instance nor a geometry takes it as its material.
TEST(SceneGeometryErrors, VoidMaterialChildIsRefused)
{
    registerSceneTestNodes();
    struct Case
    {
        const char* element;
        const char* message;
    };
    for (const Case& c :
         {Case{R"(<instance geometry="g"><material type="void" name="material"/></instance>)",
               "Invalid instance material"},
          Case{R"(<geometry type="sphere" name="g"><material type="void" name="material"/></geometry>)",
               "Material expected in <geometry name=\"g\">"}}) {
        SCOPED_TRACE(c.element);
        Scene scene;
        LogCapture::instance().clear();
        std::istringstream in(std::string(R"(<?xml version="1.0"?><lyricroot version="10.0.0">)") + c.element +
                              "</lyricroot>");
        EXPECT_FALSE(scene.read(&in));
        EXPECT_TRUE(LogCapture::instance().containsPart(c.message));
        // A refused instance may already be in the list when its material child fails; its
        // material must then still be null. The geometry case has no instance, so there the list
        // is empty.
        EXPECT_TRUE(scene.pendingInstances.empty() || scene.pendingInstances.begin()->second.front()->material == nullptr);
    }
}

// A mesh of n triangles over n + 2 vertices.
std::shared_ptr<Mesh> fan(int n)
{
    auto mesh = std::make_shared<Mesh>();
    for (int i = 0; i < n + 2; ++i) {
        // The points lie on the unit circle, 0.001 radians apart, so neighbours differ and no
        // triangle collapses to a line.
        mesh->addVertex(GableMath::Vec3<double>(std::cos(i * 0.001), std::sin(i * 0.001), 0.0));
        mesh->addNormal(GableMath::Vec3<float>(0.f, 0.f, 1.f));
    }
    // The centre is added after the rim vertices 0 to n + 1, so its index is n + 2. For n = 10 it
    // is vertex 12, and the last triangle is (12, 9, 10).
    mesh->addVertex(GableMath::Vec3<double>(0.0, 0.0, 0.0));
    mesh->addNormal(GableMath::Vec3<float>(0.f, 0.f, 1.f));
    for (int i = 0; i < n; ++i) {
        // Every vertex was added together with its normal, so one index triple can serve for all
        // three arguments below.
        const TriIndex t(n + 2, i, i + 1);
        mesh->addTriangle(0, t, t, t);
    }
    return mesh;
}

TEST(SceneDeinstancing, CopiesWithinTheBudget)
{
    LogScope log;
    Scene scene;
    auto small = fan(10);
    auto empty = std::make_shared<Mesh>();
    ASSERT_EQ(small->numPrimitives(), 10);
    for (int i = 0; i < 3; ++i) {
        scene.instances.push_back(std::make_unique<Instance>());
        scene.instances.back()->setGeometry(small);
    }
    scene.instances.push_back(std::make_unique<Instance>());
    scene.instances.back()->setGeometry(empty);
    scene.markMeshesForDeinstancing();
    EXPECT_TRUE(small->deinstanced);
    EXPECT_TRUE(empty->deinstanced);
    // Three copies of 10 triangles make 30. The instance of the empty mesh adds no triangles but
    // is counted as the fourth instance.
    EXPECT_TRUE(log.contains("Deinstanced 4 instances, 30 polys"));

    // 1000 triangles placed 10000 times would copy 10^7 > 2^23 triangles.
    Scene crowded;
    auto shared = fan(1000);
    for (int i = 0; i < 10000; ++i) {
        crowded.instances.push_back(std::make_unique<Instance>());
        crowded.instances.back()->setGeometry(shared);
    }
    crowded.markMeshesForDeinstancing();
    // The flag belongs to the mesh, not to an instance, so a mesh over the budget stays shared by
    // all its instances instead of being copied for some of them.
    EXPECT_FALSE(shared->deinstanced);
}

TEST(SceneObjects, StoreLookupAndReportOnce)
{
    registerSceneTestNodes();
    LogScope log;
    Scene scene;
    auto a = AbstractSceneNode::createObject("material", "scenetestgray", "a");
    auto a2 = AbstractSceneNode::createObject("material", "scenetestgray", "a");
    EXPECT_TRUE(scene.setObject(a));
    // Storing a second node with the same type and name succeeds and replaces the first, as the
    // lookup below shows.
    EXPECT_TRUE(scene.setObject(a2));
    EXPECT_EQ(scene.getObject("material", "a"), a2);

    EXPECT_FALSE(scene.setObject(nullptr));
    EXPECT_FALSE(scene.setObject(AbstractSceneNode::createObject("material", "scenetestgray", "")));
    EXPECT_TRUE(log.contains("Object must have a name"));

    // A deleter is stored like a node but removes the entry of its type and name. Deleting a name
    // that does not exist also counts as success.
    EXPECT_TRUE(scene.setObject(AbstractSceneNode::createDeleter("material", "a")));
    EXPECT_EQ(scene.objects.count({"material", "a"}), 0u);
    EXPECT_TRUE(scene.setObject(AbstractSceneNode::createDeleter("material", "never")));

    EXPECT_EQ(scene.getObject("material", "missing"), nullptr);
    // The second lookup gives null again without another message, so a name used by many instances
    // does not flood the log.
    EXPECT_EQ(scene.getObject("material", "missing"), nullptr);
    EXPECT_EQ(log.count("material \"missing\" not found"), 1);
    auto fallback = AbstractSceneNode::createObject("material", "scenetestgray", "default");
    // Defaults are kept by node type. From here on an unknown material name gives this node
    // instead of null, and the message says so.
    scene.defaultObjects["material"] = fallback;
    EXPECT_EQ(scene.getObject("material", "other"), fallback);
    EXPECT_EQ(log.count("material \"other\" not found, replacing by default"), 1);

    EXPECT_TRUE(scene.setParameter("defaultsetup", GableTypes::Value("s2")));
    EXPECT_EQ(scene.defaultSetupName, "s2");
    // A scene parameter with an unknown name is refused by the return value.
    EXPECT_FALSE(scene.setParameter("other", GableTypes::Value("x")));
}

} // namespace
