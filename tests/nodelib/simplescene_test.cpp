/*
 * Builds small scenes in memory, writes them to strings, loads those strings into other scenes and
 * compares the two sides by node, geometry, instance and group. The helpers carry the data: fill
 * makes the reference scene, writeScene turns a scene into bytes, loadScene reads bytes back, and
 * document wraps a fragment in a valid root. Tests on the SimpleSceneTest fixture rely on the
 * schema being registered before the first of them runs, while the mesh and instance tests work on
 * bare objects. The node log is shared between tests, so those that read messages call
 * startNodeLog first. Several expectations depend on the order and numbers in fill and
 * triangleMesh, so change these together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "gableio/gablewriter.h"
#include "nodelib/nodelyricfactory.h"
#include "nodelib/simplescene.h"
#include "tests/nodelib/nodecompare.h"
#include "tests/nodelib/nodelog.h"
#include "tests/nodelib/testschema.h"

using GableMath::Vec2;
using GableMath::Vec3;
using GableTypes::Value;

namespace {

// The schema is registered once for the suite, not per test, so the tests here can create and load
// nodes by class and type name without any setup of their own.
class SimpleSceneTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { registerTestSchema(); }
};

// The bytes are taken while the writer still exists, so scene.write has to have pushed out
// everything by the time it returns, compressed formats included. A failed write is recorded with
// EXPECT and still returns whatever was written.
std::string writeScene(SimpleScene& scene, const char* format)
{
    std::ostringstream out;
    auto writer = GableIO::Writer::createFromFormat(&out, format);
    EXPECT_TRUE(scene.write(writer.get()));
    return out.str();
}

// The string may hold binary data, so it is passed with its length and never as a C string.
// Standard output is captured around the load and thrown away to keep the test output readable;
// the result is stored first because the capture must be ended before returning, as gtest allows
// one capture at a time.
bool loadScene(SimpleScene& scene, const std::string& bytes)
{
    std::istringstream in(bytes);
    testing::internal::CaptureStdout();
    const bool ok = scene.load(&in);
    testing::internal::GetCapturedStdout();
    return ok;
}

// Cases that need a damaged header or a missing end tag spell out their own bytes instead of
// calling this.
std::string document(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lyricroot version=\"12.2.8\">\n" + body + "\n</lyricroot>\n";
}

// The four vertices are the corners of a 2 by 2 square at z = 0, split into two triangles. They
// share vertices 1 and 2 but use different normals and material indices, which lets the flat array
// test see which corner's normal wins.
std::shared_ptr<NodeLib::Mesh> triangleMesh(const char* name)
{
    auto mesh = std::make_shared<NodeLib::Mesh>();
    mesh->name = name;
    mesh->addVertex({0, 0, 0});
    mesh->addVertex({2, 0, 0});
    mesh->addVertex({0, 2, 0});
    mesh->addVertex({2, 2, 0});
    mesh->addNormal({0, 0, 1});
    mesh->addNormal({0, 1, 0});
    mesh->addUvs({Vec2<float>(0, 0)});
    mesh->addUvs({Vec2<float>(1, 0)});
    mesh->addUvs({Vec2<float>(0, 1)});
    mesh->addUvs({Vec2<float>(1, 1)});
    // The arguments are material index, then vertex, normal and UV indices. Both triangles run
    // counter-clockwise seen from +z, so their geometric normals point along +z whatever stored
    // normals they name.
    mesh->addTriangle(0, TriIndex(0, 1, 2), TriIndex(0, 0, 0), TriIndex(0, 1, 2));
    mesh->addTriangle(1, TriIndex(1, 3, 2), TriIndex(1, 1, 1), TriIndex(1, 3, 2));
    mesh->setParameter("material", Value("glass"));
    return mesh;
}

// The geometry is referred to by name alone, so tests about grouping can use names such as "i1"
// that no geometry carries.
std::shared_ptr<Instance> instanceOf(const char* geometry, double x)
{
    auto instance = std::make_shared<Instance>();
    instance->geometryName = geometry;
    instance->translation = Vec3<double>(x, 0, 0);
    return instance;
}

// A scene with every kind of content.
void fill(SimpleScene& scene)
{
    // Order matters from here on: the round trip test expects mesh, sphere and cone at geometry
    // positions 0, 1 and 2, and the instance of "ball" at position 1.
    GableNode::Ptr material = GableNode::createObject("material", "generic", "glass", true);
    material->setParameter("ior", Value(1.33));
    scene.add(material);
    GableNode::Ptr out = GableNode::createObject("output", "rgb", "out", true);
    // The filter hangs below the output and is not added itself, so the scene holds three
    // top-level nodes and the comparison also has a nested one to check.
    out->setChild(GableNode::createObject("filter", "gain", "filter1", true));
    scene.add(out);
    scene.add(GableNode::createObject("setup", "standard", "default", true));
    scene.add(triangleMesh("tri"));
    auto sphere = std::make_shared<NodeLib::Sphere>();
    sphere->name = "ball";
    sphere->setParameter("radius", Value(2.5));
    sphere->setParameter("reverse", Value(true));
    scene.add(sphere);
    auto cone = std::make_shared<NodeLib::Cone>();
    cone->name = "cone";
    cone->setParameter("rtop", Value(0.25));
    scene.add(cone);
    // An empty list of group paths places the instance outside the groups, so it is listed ahead
    // of the grouped ones.
    scene.add(instanceOf("tri", 1), {});
    std::shared_ptr<Instance> placed = instanceOf("ball", 2);
    // Row by row, with the translation in the fourth column: scale 2, 3, 4 and offset 5, 6, 7.
    // Setting it replaces the x offset of 2 that instanceOf gave.
    const double m[16] = {2, 0, 0, 5, 0, 3, 0, 6, 0, 0, 4, 7, 0, 0, 0, 1};
    setTransform4x4(*placed, m);
    placed->material = NodeLyricFactory::toOpaque(GableNode::createLinked("material", "material", "glass"));
    scene.add(placed, {{"A"}});
    // Each inner list is one path from the outermost group down. This instance sits in both A and
    // A/B, yet the round trip expects four instances in all, so it counts once.
    scene.add(instanceOf("cone", 3), {{"A"}, {"A", "B"}});
    scene.add(instanceOf("tri", 4), {{"C"}});
}

} // namespace

TEST_F(SimpleSceneTest, ANewSceneWritesOnlyTheRoot)
{
    SimpleScene scene("empty");
    const std::string xml = writeScene(scene, "lyxml");
    // The names are left open at the end so that they match an element with or without attributes.
    for (const char* element : {"<import", "<group", "<prm", "<instance", "<geometry"})
        EXPECT_EQ(xml.find(element), std::string::npos) << element;
    EXPECT_NE(xml.find("lyricroot"), std::string::npos);
}

TEST_F(SimpleSceneTest, ScenesRoundTripWithGeometriesInstancesAndGroups)
{
    SimpleScene scene("full");
    fill(scene);
    for (const char* format : {"lyxml", "lybin", "lyxmlz", "lybinz"}) {
        SCOPED_TRACE(format);
        const std::string first = writeScene(scene, format);
        SimpleScene back("back");
        ASSERT_TRUE(loadScene(back, first));
        // Equal sizes are asserted before the loop, since it indexes both lists with the same i.
        ASSERT_EQ(back.getNodes().size(), scene.getNodes().size());
        for (std::size_t i = 0; i < scene.getNodes().size(); ++i)
            expectSameNode(*scene.getNodes()[i], *back.getNodes()[i]);
        EXPECT_EQ(back.activeSetup, "default");

        const auto geometries = back.getGeometries();
        ASSERT_EQ(geometries.size(), 3u);
        const auto* mesh = dynamic_cast<const NodeLib::Mesh*>(geometries[0].get());
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->vertices.size(), 4u);
        EXPECT_EQ(mesh->numPrimitives(), 2);
        EXPECT_EQ(mesh->materialIndices, (std::vector<int32_t>{0, 1}));
        EXPECT_EQ(mesh->numUvSets(), 1);
        // This name comes from the "material" parameter that triangleMesh set as a plain string.
        EXPECT_EQ(mesh->getLinkedMatName(), "glass");
        const auto* sphere = dynamic_cast<const NodeLib::Sphere*>(geometries[1].get());
        ASSERT_TRUE(sphere);
        EXPECT_DOUBLE_EQ(sphere->radius, 2.5);
        EXPECT_TRUE(sphere->reverse);
        const auto* cone = dynamic_cast<const NodeLib::Cone*>(geometries[2].get());
        ASSERT_TRUE(cone);
        EXPECT_FLOAT_EQ(cone->rtop, 0.25f);

        unsigned long long count = 0;
        Instance** instances = back.getInstances(count);
        ASSERT_EQ(count, 4u);
        EXPECT_EQ(instances[1]->geometryName, "ball");
        const std::array<double, 16> m = getTransform4x4(*instances[1]);
        EXPECT_EQ(m, (std::array<double, 16>{2, 0, 0, 5, 0, 3, 0, 6, 0, 0, 4, 7, 0, 0, 0, 1}));
        ASSERT_TRUE(instances[1]->material);
        EXPECT_EQ(NodeLyricFactory::fromOpaque(instances[1]->material)->targetParameter(), "glass");

        // What was read writes the same document again.
        EXPECT_EQ(writeScene(back, "lyxml"), writeScene(scene, "lyxml"));
    }
}

TEST_F(SimpleSceneTest, InstancesAreListedAndWrittenGroupByGroupInPreOrder)
{
    SimpleScene scene("groups");
    // The instances are added out of listing order on purpose. The walk visits the ungrouped level
    // (i2), then A (i1, i3, i4), then A/B, where i4 has already been listed, then C (i5).
    scene.add(instanceOf("i1", 0), {{"A"}});
    scene.add(instanceOf("i2", 0), {});
    scene.add(instanceOf("i3", 0), {{"A"}});
    scene.add(instanceOf("i4", 0), {{"A"}, {"A", "B"}});
    scene.add(instanceOf("i5", 0), {{"C"}});
    unsigned long long count = 0;
    Instance** list = scene.getInstances(count);
    std::vector<std::string> order;
    for (unsigned long long i = 0; i < count; ++i)
        order.push_back(list[i]->geometryName);
    EXPECT_EQ(order, (std::vector<std::string>{"i2", "i1", "i3", "i4", "i5"}));

    const std::string xml = writeScene(scene, "lyxml");
    // The quotes belong to the searched text, so a name matches only as a whole attribute value.
    const auto at = [&xml](const std::string& s) { return xml.find(s); };
    EXPECT_LT(at("\"i2\""), at("<group l0=\"A\">"));
    EXPECT_LT(at("<group l0=\"A\">"), at("\"i1\""));
    EXPECT_LT(at("\"i3\""), at("<group l0=\"A\" l1=\"B\">"));
    EXPECT_LT(at("\"i4\""), at("<group l0=\"C\">"));

    // Groups stay when their instances go; a copy leaves out empty groups.
    EXPECT_TRUE(scene.remove(list[4]));
    // The cast picks the overload that takes an identifier; one that belongs to no object gives
    // false. The call before it removed i5, the only instance in C, by pointer.
    EXPECT_FALSE(scene.remove(static_cast<unsigned long long>(12345)));
    scene.clearInstances();
    const std::string empty = writeScene(scene, "lyxml");
    EXPECT_NE(empty.find("<group l0=\"C\"/>"), std::string::npos) << empty;
    SimpleScene copy(scene);
    EXPECT_EQ(writeScene(copy, "lyxml").find("<group"), std::string::npos);
}

TEST_F(SimpleSceneTest, TheActiveSetupIsWrittenWhenItsNodeExistsOrAFileItImportsMayHoldIt)
{
    SimpleScene scene("setup");
    // Parameter names are case sensitive: this spelling is refused, while the lower-case one below
    // is accepted.
    EXPECT_FALSE(scene.setParameter("DefaultSetup", Value("x")));
    GableNode::Ptr holder = GableNode::createObject("output", "rgb", "holder", true);
    scene.add(GableNode::createObject("setup", "standard", "default", true));
    EXPECT_NE(writeScene(scene, "lyxml").find("<prm defaultsetup=\"default\"/>"), std::string::npos);
    // Naming a setup that has no node is accepted; the name is only left out when the scene is
    // written.
    EXPECT_TRUE(scene.setParameter("defaultsetup", Value("night")));
    EXPECT_EQ(writeScene(scene, "lyxml").find("<prm"), std::string::npos);
    // A setup of a file the scene imports without loading it stays named.
    SimpleScene importing(scene);
    // With false as second argument the file is recorded but not opened, so it need not exist. The
    // copied scene still carries the name "night".
    EXPECT_TRUE(importing.addImport("setups.lyxml", false, 0, ""));
    EXPECT_NE(writeScene(importing, "lyxml").find("<prm defaultsetup=\"night\"/>"), std::string::npos);

    GableNode* first = scene.add(holder);
    EXPECT_EQ(scene.add(holder), first) << "one object is listed once";
    EXPECT_EQ(scene.getNodes().size(), 2u);
    EXPECT_TRUE(scene.findNodes("", "", "").empty());
    EXPECT_EQ(scene.findNodes("setup", "", "").size(), 1u);
    // The node's address, as an integer, serves as its identifier. The setup node remains.
    EXPECT_TRUE(scene.remove(reinterpret_cast<unsigned long long>(first)));
    EXPECT_EQ(scene.getNodes().size(), 1u);
}

TEST_F(SimpleSceneTest, BadDocumentsFailToLoadAndKeepWhatWasRead)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        // Top-level nodes completed before the error stay in the scene. In "broken node" the
        // closed spectrum counts and the bsdf does not, giving 1; in "truncated" the spectrum is
        // never closed, giving 0. Geometries are not part of this count.
        std::size_t nodesKept;
    };
    const Case cases[] = {
        {"unknown render parameter",
         document("<spectrum type=\"uniform\" name=\"s\"/>\n<prm foo=\"1\"/>"), 1},
        {"top-level void node", document("<spectrum type=\"void\" name=\"v\"/>"), 0},
        {"truncated", "<?xml version=\"1.0\"?>\n<lyricroot version=\"12.2.8\">\n<spectrum type=\"uniform\" name=\"s\">",
         0},
        {"not a document", "\x07garbage", 0},
        {"broken node", document("<spectrum type=\"uniform\" name=\"s\"/><bsdf name=\"b\" id=\"x\"/>"), 1},
        {"bad geometry", document("<geometry type=\"torus\" name=\"t\"/>"), 0},
        {"bad mesh data", document("<geometry type=\"mesh\" name=\"m\"><data><vertices>1 2</vertices></data></geometry>"),
         0},
        {"unknown triangle column",
         document("<geometry type=\"mesh\" name=\"m\"><data><vertices>0 0 0 1 0 0 0 1 0</vertices>"
                  "<tris type=\"vx\">0 1 2 3</tris></data></geometry>"),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new scene for each case keeps nodes from an earlier one out of the count.
        SimpleScene scene("bad");
        EXPECT_FALSE(loadScene(scene, c.bytes));
        EXPECT_EQ(scene.getNodes().size(), c.nodesKept);
    }

    // A child that no slot takes is reported, and the load goes on.
    SimpleScene lenient("lenient");
    EXPECT_TRUE(loadScene(lenient, document("<material name=\"m\"><filter type=\"gain\" name=\"x\"/></material>")));
    EXPECT_EQ(lenient.getNodes().size(), 1u);
}

// Two top-level nodes of one class and name (a luminaire copied and left
// unrenamed) are both kept, and the reading says so: a script that looks
// the name up finds the first, a rendering uses the last. Nodes of another
// class may share the name, and a second load counts what the scene holds.
TEST_F(SimpleSceneTest, ANodeDefinedTwiceIsKeptAndTold)
{
    SimpleScene scene("twice");
    startNodeLog();
    ASSERT_TRUE(loadScene(scene, document("<spectrum type=\"uniform\" name=\"lamp\"/>\n"
                                          "<material type=\"generic\" name=\"lamp\"/>\n"
                                          "<material type=\"generic\" name=\"lamp\"/>")));
    EXPECT_EQ(scene.getNodes().size(), 3u);
    const std::string told = "material \"lamp\" is defined more than once: the scene keeps both, and a rendering "
                             "uses the last definition";
    // The spectrum shares its name with the materials but not its class, so only the material pair
    // may be reported.
    std::string log = nodeLog();
    EXPECT_NE(log.find(told), std::string::npos) << log;
    EXPECT_EQ(log.find("spectrum \"lamp\""), std::string::npos) << log;
    ASSERT_TRUE(loadScene(scene, document("<spectrum type=\"uniform\" name=\"lamp\"/>")));
    log = nodeLog();
    EXPECT_NE(log.find("spectrum \"lamp\" is defined more than once"), std::string::npos) << log;
}

TEST_F(SimpleSceneTest, EachLoadDrawsInstanceIdentifiersFromTheSameSequence)
{
    SimpleScene scene("twice");
    // The instance gives no seed, so the loader has to draw one.
    const std::string doc = document("<instance geometry=\"g\"/>");
    ASSERT_TRUE(loadScene(scene, doc));
    ASSERT_TRUE(loadScene(scene, doc));
    unsigned long long count = 0;
    Instance** list = scene.getInstances(count);
    ASSERT_EQ(count, 2u);
    // 5489 is the default seed of std::mt19937. Each load starts the generator afresh, so the
    // first instance of either load gets its first output. The cast compares the seed as unsigned,
    // since outputs can exceed the signed 32-bit range.
    std::mt19937 reference(5489u);
    EXPECT_EQ(static_cast<uint32_t>(list[0]->seed), reference());
    EXPECT_EQ(list[0]->seed, list[1]->seed);
}

TEST_F(SimpleSceneTest, ImportsAreRecordedOrReadIn)
{
    SimpleScene scene("imports");
    EXPECT_TRUE(scene.addImport("", false, 0, ""));
    // A file to read now that cannot be opened is refused, and says so.
    startNodeLog();
    EXPECT_FALSE(scene.addImport("/nonexistent/dir/scene.lyxml", true, 2, "p_"));
    EXPECT_NE(nodeLog().find("cannot open \"/nonexistent/dir/scene.lyxml\""), std::string::npos);
    // The refused import is still recorded and written with its elements and prefix, so the scene
    // now lists two.
    const std::string xml = writeScene(scene, "lyxml");
    EXPECT_NE(xml.find("<import path=\"/nonexistent/dir/scene.lyxml\" elements=\"2\" prefix=\"p_\"/>"),
              std::string::npos)
        << xml;
    EXPECT_EQ(scene.imports().size(), 2u);

    // A document's own imports are read into the scene with their prefix.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "nodelib_import_test";
    std::filesystem::create_directories(dir);
    {
        // The inner scope closes the file, so its contents are on disk before another scene reads
        // it. Binary mode keeps the bytes as written on platforms that translate line ends.
        SimpleScene part("part");
        part.add(GableNode::createObject("spectrum", "uniform", "s", true));
        std::ofstream file(dir / "part.lyxml", std::ios::binary);
        file << writeScene(part, "lyxml");
    }
    SimpleScene outer("outer");
    // The document names the file by a relative path, which is resolved through this directory.
    outer.searchPaths.push_back(dir.string());
    EXPECT_TRUE(loadScene(outer, document("<import path=\"part.lyxml\" prefix=\"lib_\"/>")));
    ASSERT_EQ(outer.getNodes().size(), 1u);
    EXPECT_EQ(outer.getNodes()[0]->name, "lib_s");
    SimpleScene direct("direct");
    EXPECT_TRUE(direct.addImport((dir / "part.lyxml").string(), true, 0, ""));
    EXPECT_EQ(direct.getNodes().size(), 1u);
    // An import read in successfully leaves its nodes in the scene and no import record, so
    // writing this scene would not bring the same nodes in twice.
    EXPECT_TRUE(direct.imports().empty());
    // One that opens but holds no document names the file.
    {
        std::ofstream file(dir / "words.lyxml", std::ios::binary);
        file << "no scene here";
    }
    startNodeLog();
    EXPECT_FALSE(direct.addImport((dir / "words.lyxml").string(), true, 0, ""));
    EXPECT_NE(nodeLog().find("words.lyxml\" could not be read"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST_F(SimpleSceneTest, CopiesDeepCopyNodesAndShareGeometryMaterials)
{
    SimpleScene scene("source");
    fill(scene);
    SimpleScene copy(scene);
    // Different addresses with equal content show a deep copy.
    EXPECT_NE(copy.getNodes()[0], scene.getNodes()[0]);
    expectSameNode(*copy.getNodes()[0], *scene.getNodes()[0]);
    // Here the pointers themselves are compared: the geometry is copied, as the rename below
    // shows, but its material object is shared.
    EXPECT_EQ(copy.getGeometries()[0]->material, scene.getGeometries()[0]->material);
    copy.getGeometries()[0]->name = "renamed";
    EXPECT_EQ(scene.getGeometries()[0]->name, "tri");
    // "renamed" is four characters longer than "tri". Instances keep their own geometry name, so
    // the rename changes a single place in the output.
    EXPECT_EQ(writeScene(copy, "lyxml").size(), writeScene(scene, "lyxml").size() + 4);
}

TEST(NodeLibMesh, FlatArraysFollowTheTriangles)
{
    auto mesh = triangleMesh("m");
    const float* tn = mesh->getTriangleNormals();
    // Half the cross product of the edges: the triangle's area along +z.
    EXPECT_FLOAT_EQ(tn[0], 0.f);
    EXPECT_FLOAT_EQ(tn[1], 0.f);
    // Edges (2,0,0) and (0,2,0) have the cross product (0,0,4); half of it is (0,0,2). The vector
    // is not normalized, so its length is the area.
    EXPECT_FLOAT_EQ(tn[2], 2.f);
    const int32_t* tris = mesh->getTriangles();
    EXPECT_EQ(std::vector<int32_t>(tris, tris + 6), (std::vector<int32_t>{0, 1, 2, 1, 3, 2}));
    // Pointers are compared, not contents: a second call returns the same array.
    EXPECT_EQ(mesh->getVertices(), mesh->getVertices());
    const float* vn = mesh->getVertexNormals();
    // Vertex 1 is used by both triangles: the later corner's normal wins.
    EXPECT_EQ(std::vector<float>(vn + 3, vn + 6), (std::vector<float>{0, 1, 0}));
    EXPECT_EQ(std::vector<float>(vn, vn + 3), (std::vector<float>{0, 0, 1}));
    const float* uv = mesh->getUvs(0);
    ASSERT_TRUE(uv);
    // Two floats per vertex put vertex 3 at offset 6. The mesh holds one UV set, so asking for set
    // 1 gives null.
    EXPECT_EQ(std::vector<float>(uv + 6, uv + 8), (std::vector<float>{1, 1}));
    EXPECT_EQ(mesh->getUvs(1), nullptr);

    // A mesh whose triangles name normals it does not hold gives zeros there.
    NodeLib::Mesh bare;
    bare.addVertex({0, 0, 0});
    bare.addVertex({1, 0, 0});
    bare.addVertex({0, 1, 0});
    bare.addNormal({0, 0, 1});
    // Only normal 0 exists, so indices 1 and 2 are out of range. The refused triangle leaves
    // nothing behind: even vertex 0, whose normal index is valid, reads as zero below.
    EXPECT_FALSE(bare.addTriangle(0, TriIndex(0, 1, 2), TriIndex(0, 1, 2), TriIndex(0, 1, 2)));
    EXPECT_FALSE(bare.addVertex({std::nan(""), 0, 0}));
    EXPECT_FALSE(bare.addTriangle(0, TriIndex(0, 0, 2), TriIndex(0, 0, 0), TriIndex(0, 0, 0)));
    EXPECT_EQ(bare.getUvs(0), nullptr);
    const float* zeros = bare.getVertexNormals();
    EXPECT_EQ(std::vector<float>(zeros, zeros + 9), std::vector<float>(9, 0.f));

    NodeLib::Sphere sphere;
    // A refused value leaves the default radius of 1 in place.
    EXPECT_FALSE(sphere.setParameter("radius", Value(0.0)));
    EXPECT_DOUBLE_EQ(sphere.radius, 1.0);
    NodeLib::Cone cone;
    // Too large a value is accepted here and clamped: 3 becomes 1.
    EXPECT_TRUE(cone.setParameter("rtop", Value(3.0)));
    EXPECT_FLOAT_EQ(cone.rtop, 1.f);
    EXPECT_FALSE(cone.setParameter("height", Value(3.0)));
}

TEST(NodeLibInstance, TheFourByFourViewReplacesThePlacement)
{
    Instance instance;
    EXPECT_EQ(getTransform4x4(instance), (std::array<double, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    // The last row holds nines to show that it is ignored; it reads back as 0, 0, 0, 1.
    const double m[16] = {2, 0, 0, 5, 0, 3, 0, 6, 0, 0, 4, 7, 9, 9, 9, 9};
    setTransform4x4(instance, m);
    // The second call must give the same placement as the first. If it were combined with the
    // existing one, the scales would become 4, 9 and 16.
    setTransform4x4(instance, m);
    EXPECT_EQ(getTransform4x4(instance), (std::array<double, 16>{2, 0, 0, 5, 0, 3, 0, 6, 0, 0, 4, 7, 0, 0, 0, 1}));
    // The linear part and the translation are stored separately, so a point needs both: 2 + 5 = 7,
    // 3 + 6 = 9, 4 + 7 = 11.
    const Vec3<double> placed = instance.transformation.matrix(false) * Vec3<double>(1, 1, 1) + instance.translation;
    EXPECT_EQ(placed, Vec3<double>(7, 9, 11));
}

TEST_F(SimpleSceneTest, TruncatedDocumentsFailWithoutCrashing)
{
    SimpleScene scene("full");
    fill(scene);
    for (const char* format : {"lyxml", "lybin", "lybinz"}) {
        SCOPED_TRACE(format);
        const std::string whole = writeScene(scene, format);
        // Spreads roughly 97 cuts over the document; the lower bound of 1 keeps the loop moving
        // when it is shorter than that. With 970 bytes the step is 10 and the cuts run from 0 to
        // 950.
        const std::size_t step = std::max<std::size_t>(1, whole.size() / 97);
        // Cut 0 is an empty input, which must fail as well. The 16 is added on the left because
        // subtracting it from an unsigned size below 16 would wrap around.
        for (std::size_t cut = 0; cut + 16 < whole.size(); cut += step) {
            SimpleScene partial("partial");
            EXPECT_FALSE(loadScene(partial, whole.substr(0, cut))) << "cut at " << cut;
        }
    }
}
