/*
 * Checks the C interface of a scene: adding, listing, searching, copying and clearing its content,
 * and writing it out and reading it back. The fixture gives each test a fresh scene, and fill
 * loads it with a fixed set of nodes, geometries and instances whose counts and names the tests
 * rely on. Content is mostly compared by writing scenes as format 0 text, so two scenes count as
 * equal when their texts match. Added objects are stored as the scene's own, and the keep flag
 * decides whether the caller's handle stays valid. Failures are checked through return values
 * together with the captured log.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nodelib/gablenode_c.h"
#include "nodelib/simplescene.h"
#include "tests/nodelib/capi_helpers.h"
#include "tests/nodelib/nodelog.h"
#include "tests/nodelib/testschema.h"

namespace {

class SceneCApiTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { registerTestSchema(); }
    void SetUp() override { scene = gableScene_create("scene"); }
    // Takes the address of the handle, because release also sets it to null.
    void TearDown() override { gableScene_release(&scene); }

    gable_scene_t scene = nullptr;

    static std::filesystem::path tmpDir()
    {
        // The environment variable replaces the build's own temporary folder when it is set. The
        // subfolder keeps these files apart from those of other tests that use the same root.
        const char* env = std::getenv("GABLE_TEST_TMP");
        std::filesystem::path dir = std::filesystem::path(env ? env : GABLE_TEST_BINARY_DIR "/tmp") / "scene_capi";
        std::filesystem::create_directories(dir);
        return dir;
    }
};

std::string writeChars(gable_scene_t s, uint32_t format)
{
    // Starts at -1 so that a length the library failed to report would not pass for an empty
    // result. The length is passed on because binary output may hold zero bytes.
    int32_t length = -1;
    char* bytes = gableScene_writeToChar(s, format, &length);
    return takeChars(bytes, length);
}

std::vector<std::string> names(gable_onode_t* nodes, uint32_t count)
{
    // Gives each node as class:name, in array order, so that one vector comparison checks both the
    // hits and their order.
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count; ++i)
        out.push_back(std::string(gableNode_className(nodes[i])) + ":" + gableNode_name(nodes[i]));
    return out;
}

// A scene with every kind of content, built through the API only.
void fill(gable_scene_t s)
{
    // Adding with keep 0 gives up the caller's handle, so everything that belongs to a node has to
    // be set before it is added. The bsdf changed here is a child the new material already has.
    gable_onode_t material = gableNode_create("material", "generic", "red");
    gableNode_setParameter(gableNode_getChild(material, "bsdf"), "gain", gableValue_create_double(0.75), true);
    gableScene_addNode(s, &material, 0);
    gable_onode_t output = gableNode_create("output", "rgb", "out");
    // The filter hangs below the output and is not added to the scene itself. The scene therefore
    // lists three nodes at the top (red, out, night), while a search also reaches filter1.
    OwnedNode filter(gableNode_create("filter", "gain", "filter1"));
    gableNode_setChild(output, filter.n);
    gableScene_addNode(s, &output, 0);

    // One triangle in flat arrays, three numbers a vertex for positions and normals and two for
    // uv. The 9 passed below counts coordinates, not vertices, and the 3 counts indices.
    const double v[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const float n[] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    const float uv[] = {0, 0, 1, 0, 0, 1};
    const int32_t t[] = {0, 1, 2};
    gable_geom_t mesh = gableMesh_create("tri", v, n, uv, 9, t, nullptr, 3);
    gableGeometry_setMaterialName(mesh, "red");
    gableScene_addGeom(s, &mesh, 0);
    gable_geom_t sphere = gableSphere_create("ball", 2.f, true);
    gableScene_addGeom(s, &sphere, 0);

    gable_instance_t instance = gableInstance_create();
    gableInstance_setGeometryName(instance, "tri");
    // Stored row by row: a scale of 2 on the diagonal and the translation (1, 2, 3) at elements 3,
    // 7 and 11. The round-trip test looks at exactly these places.
    const double m[16] = {2, 0, 0, 1, 0, 2, 0, 2, 0, 0, 2, 3, 0, 0, 0, 1};
    gableInstance_setTransform(instance, m);
    // No counts are passed, so each list of names ends with a null pointer, and so does the list
    // of lists. This one holds two entries: A, and A with B. Leaving out a terminator would let
    // the reader run past the array.
    const char* a[] = {"A", nullptr};
    const char* ab[] = {"A", "B", nullptr};
    const char** layers[] = {a, ab, nullptr};
    gableScene_addInstance(s, &instance, layers, 0);
    gable_instance_t plain = gableInstance_create();
    gableInstance_setGeometryName(plain, "ball");
    gableScene_addInstance(s, &plain, nullptr, 0);
    // The active setup is written with its node.
    gable_onode_t setup = gableNode_create("setup", "standard", "night");
    gableScene_addNode(s, &setup, 0);
    gableScene_setActiveSetupName(s, "night");
}

TEST_F(SceneCApiTest, ScenesWrittenInEveryFormatReadBackEqual)
{
    fill(scene);
    // The reference is text even for the other formats: each scene read back is written as format
    // 0 again, so one string serves all comparisons.
    const std::string reference = writeChars(scene, 0);
    ASSERT_NE(reference.find("<lyricroot"), std::string::npos);
    for (uint32_t format : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(format);
        const std::string bytes = writeChars(scene, format);
        gable_scene_t back = gableScene_create("back");
        ASSERT_TRUE(gableScene_readFromChar(back, bytes.data(), static_cast<uint32_t>(bytes.size())));
        EXPECT_EQ(writeChars(back, 0), reference);

        int32_t count = 0;
        gableScene_getNodes(back, &count);
        EXPECT_EQ(count, 3);
        gable_geom_t* meshes = gableScene_getMeshes(back, &count);
        ASSERT_EQ(count, 1);
        const double* v = gableMesh_getVertices(meshes[0]);
        EXPECT_EQ(std::vector<double>(v, v + 9), (std::vector<double>{0, 0, 0, 1, 0, 0, 0, 1, 0}));
        EXPECT_EQ(takeChars(gableGeometry_getMaterialName(meshes[0])), "red");
        gable_instance_t* instances = gableScene_getInstances(back, &count);
        ASSERT_EQ(count, 2);
        bool placed = false;
        // Looks the instance up by its geometry name, so the check does not depend on the order in
        // which instances come back.
        for (int i = 0; i < count; ++i)
            if (std::string(gableInstance_geometryName(instances[i])) == "tri") {
                const double* m = gableInstance_getTransform(instances[i]);
                placed = m[0] == 2 && m[3] == 1 && m[7] == 2 && m[11] == 3 && m[15] == 1;
            }
        EXPECT_TRUE(placed);
        EXPECT_STREQ(gableScene_getActiveSetupName(back), "night");
        gableScene_release(&back);
    }
    // Binary: as many bytes as reported, then one zero byte; an unknown
    // code writes XML.
    int32_t length = 0;
    char* bin = gableScene_writeToChar(scene, 1, &length);
    ASSERT_GT(length, 0);
    EXPECT_EQ(bin[length], '\0');
    EXPECT_EQ(std::string(bin, 9).find("<lyricroot"), std::string::npos);
    freeCharArray(bin);
    EXPECT_EQ(writeChars(scene, 7), reference);
}

TEST_F(SceneCApiTest, KeepFlagsDecideWhetherTheCallersObjectIsReleased)
{
    struct Case
    {
        int keep;
        bool kept;
    };
    // Of the values tried, just 1 keeps the caller's handle. 2 behaves like 0, so the flag is not
    // a plain test for non-zero.
    for (const Case& c : {Case{1, true}, Case{0, false}, Case{2, false}}) {
        SCOPED_TRACE(c.keep);
        gable_onode_t node = gableNode_create("filter", "gain", "f");
        // Remembered because the add may set node to null. The stored handle must differ from it
        // in both cases, as the scene holds an object of its own.
        const gable_onode_t before = node;
        gable_onode_t stored = gableScene_addNode(scene, &node, c.keep);
        EXPECT_NE(stored, before);
        EXPECT_EQ(node != nullptr, c.kept);
        if (c.kept) {
            EXPECT_EQ(node, before);
        }
        gableNode_release(&node);
    }
    // The scene's copy of a child node stands at the top of the scene.
    gable_onode_t material0 = gableNode_create("material", "generic", "m0");
    // The child still belongs to its material, so it is added with keep 1. Releasing the material
    // before the checks shows that the stored node does not lean on the original or its parent.
    gable_onode_t child = gableNode_getChild(material0, "bsdf");
    gable_onode_t top = gableScene_addNode(scene, &child, 1);
    gableNode_release(&material0);
    EXPECT_EQ(gableNode_parentNode(top), nullptr);
    EXPECT_STREQ(gableNode_className(top), "bsdf");

    // A mesh handed over keeps its material in the scene's copy.
    const double v[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const float n[] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    const int32_t t[] = {0, 1, 2};
    gable_geom_t mesh = gableMesh_create("tri", v, n, nullptr, 9, t, nullptr, 3);
    OwnedNode material(gableNode_create("material", "generic", "m"));
    // The material is attached before the mesh is handed over, since mesh is null after the add
    // and the stored handle is the one left to ask.
    gableGeometry_setMaterial(mesh, material.n);
    gable_geom_t stored = gableScene_addGeom(scene, &mesh, 0);
    EXPECT_EQ(mesh, nullptr);
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(gableNode_name(gableGeometry_getMaterial(stored)), "m");

    gable_instance_t instance = gableInstance_create();
    gable_instance_t storedInstance = gableScene_addInstance(scene, &instance, nullptr, 1);
    EXPECT_NE(instance, nullptr);
    EXPECT_NE(storedInstance, instance);
    gableInstance_release(&instance);
}

TEST_F(SceneCApiTest, ListingsFilterByTypeAndRenewTheirArrays)
{
    for (const char* name : {"s1", "s2"}) {
        gable_geom_t sphere = gableSphere_create(name, 1.f, false);
        gableScene_addGeom(scene, &sphere, 0);
    }
    // An empty listing gives a null array and still writes the count. Starting from -1 shows that
    // the 0 really comes from the call.
    int32_t count = -1;
    EXPECT_EQ(gableScene_getMeshes(scene, &count), nullptr);
    EXPECT_EQ(count, 0);
    gable_geom_t* spheres = gableScene_getSpheres(scene, &count);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(gableGeometry_name(spheres[1]), "s2");
    EXPECT_EQ(gableScene_getCones(scene, &count), nullptr);
    gableScene_getGeometries(scene, &count);
    EXPECT_EQ(count, 2);

    EXPECT_TRUE(gableScene_removeGeom(scene, spheres[0]));
    // The array fetched earlier still holds the old handle, which no longer names anything in the
    // scene, so a second removal reports false.
    EXPECT_FALSE(gableScene_removeGeom(scene, spheres[0]));
    gable_geom_t* left = gableScene_getGeometries(scene, &count);
    ASSERT_EQ(count, 1);
    // The general remove takes the handle as an integer and is not told the kind of object.
    EXPECT_TRUE(gableScene_remove(scene, reinterpret_cast<uint64_t>(left[0])));
    gableScene_getGeometries(scene, &count);
    EXPECT_EQ(count, 0);

    count = -1;
    EXPECT_EQ(gableScene_getInstances(scene, &count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(SceneCApiTest, NodeSearchWalksTheRealTreeInPreOrderAndKeepsItsLastHit)
{
    fill(scene);
    gable_onode_t standalone = gableNode_create("bsdf", "refractive", "b2");
    gableScene_addNode(scene, &standalone, 0);

    // Starts at a value no search here should give, so the 0 below proves that the count is
    // written even when nothing is returned.
    uint32_t count = 7;
    EXPECT_EQ(gableScene_findNodes(scene, "", "", "", &count), nullptr);
    EXPECT_EQ(count, 0u);

    // The three strings select by class, type and name. The material was added before b2, so its
    // own bsdf child comes first in the result.
    gable_onode_t* found = gableScene_findNodes(scene, "bsdf", "", "", &count);
    EXPECT_EQ(names(found, count), (std::vector<std::string>{"bsdf:bsdf", "bsdf:b2"}));
    // Parents before children, fixed children before list children.
    found = gableScene_findNodes(scene, "", "", "filter1", &count);
    EXPECT_EQ(names(found, count), (std::vector<std::string>{"filter:filter1"}));
    // fill does not create this shader itself: it is a nested child that came with one of the
    // nodes, so finding it shows that the search goes below the top level.
    found = gableScene_findNodes(scene, "filtershader", "uniform", "", &count);
    EXPECT_EQ(names(found, count), (std::vector<std::string>{"filtershader:diffuse"}));

    // The list's append placeholder is not part of the scene.
    EXPECT_EQ(gableScene_findNodes(scene, "filter", "void", "", &count), nullptr);
    EXPECT_EQ(count, 0u);

    // A search that finds nothing leaves the last array in place.
    gable_onode_t* bsdfs = gableScene_findNodes(scene, "bsdf", "", "", &count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(gableScene_findNodes(scene, "bsdf", "", "nobody", &count), nullptr);
    EXPECT_EQ(names(bsdfs, 2), (std::vector<std::string>{"bsdf:bsdf", "bsdf:b2"}));

    // Geometry search by exact name, the empty name included.
    gable_geom_t unnamed = gableSphere_create("", 1.f, false);
    gableScene_addGeom(scene, &unnamed, 0);
    gable_geom_t* geoms = gableScene_findGeometries(scene, "", &count);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(gableGeometry_name(geoms[0]), "");
    geoms = gableScene_findGeometries(scene, "ball", &count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(gableScene_findGeometries(scene, "none", &count), nullptr);
    EXPECT_EQ(count, 0u);
}

TEST_F(SceneCApiTest, NamesSetupsAndClearing)
{
    EXPECT_STREQ(gableScene_name(scene), "scene");
    gableScene_setName(scene, "other");
    EXPECT_STREQ(gableScene_name(scene), "other");
    EXPECT_STREQ(gableScene_getActiveSetupName(scene), "default");
    // The name is accepted although no setup node called night has been added yet: fill comes
    // later.
    EXPECT_TRUE(gableScene_setActiveSetupName(scene, "night"));
    EXPECT_STREQ(gableScene_getActiveSetupName(scene), "night");

    fill(scene);
    // The copy has to be independent of its source: after the scene is cleared, the copy still
    // lists its three nodes.
    gable_scene_t copy = gableScene_copy(scene);
    gableScene_clear(scene);
    int32_t count = -1;
    EXPECT_EQ(gableScene_getNodes(scene, &count), nullptr);
    EXPECT_EQ(count, 0);
    gableScene_getNodes(copy, &count);
    EXPECT_EQ(count, 3);
    // Clearing the nodes leaves the instances alone, which is why two are still counted before
    // they are cleared in turn.
    gableScene_clearNodes(copy);
    gableScene_getNodes(copy, &count);
    EXPECT_EQ(count, 0);
    gableScene_getInstances(copy, &count);
    EXPECT_EQ(count, 2);
    gableScene_clearInstances(copy);
    gableScene_getInstances(copy, &count);
    EXPECT_EQ(count, 0);
    gableScene_release(&copy);
    EXPECT_EQ(copy, nullptr);
    // The handle is null by now. Releasing it again, or passing no address at all, must do
    // nothing.
    gableScene_release(&copy);
    gableScene_release(nullptr);
}

TEST_F(SceneCApiTest, FilesAreWrittenAndReadWithTheirFolderAsSearchPath)
{
    fill(scene);
    const std::filesystem::path dir = tmpDir();
    const std::string xmlPath = (dir / "a.lyxml").string();
    const std::string otherPath = (dir / "b.lyxml").string();
    EXPECT_TRUE(gableScene_writeToFile(scene, xmlPath.c_str(), 0));
    EXPECT_TRUE(gableScene_writeToFile(scene, otherPath.c_str(), 4));
    // Opened in binary mode so that no line-end translation changes the bytes. The file written
    // with code 4 must match the format 0 text exactly.
    std::ifstream in(otherPath, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, writeChars(scene, 0));

    gable_scene_t back = gableScene_create("back");
    EXPECT_TRUE(gableScene_readFromFile(back, xmlPath.c_str()));
    gable_scene_t again = gableScene_create("again");
    EXPECT_TRUE(gableScene_readFromFile(again, otherPath.c_str()));
    EXPECT_EQ(writeChars(again, 0), writeChars(scene, 0));
    gableScene_release(&again);
    // Reading again adds to the scene and adds the folder once more.
    EXPECT_TRUE(gableScene_readFromFile(back, otherPath.c_str()));
    // The handle is cast to the scene class behind it to look at the search paths. The reference
    // stays bound to that member, so later checks see its current state, but it must not be used
    // once back is released.
    const auto& paths = reinterpret_cast<const SimpleScene*>(back)->searchPaths;
    // Resolved to its canonical form because the stored paths are compared as plain strings.
    const std::string folder = std::filesystem::canonical(dir).string();
    EXPECT_EQ(paths, (std::vector<std::string>{folder, folder}));

    // Failures are told through the library's log.
    startNodeLog();
    EXPECT_FALSE(gableScene_readFromFile(back, (dir / "missing.lyxml").string().c_str()));
    // rfind with start position 0 matches at the beginning or not at all, so this is a test for a
    // prefix.
    EXPECT_EQ(nodeLog().rfind("gableScene_readFromFile : Error: ", 0), 0u);
    // The failed read must not add its folder to the search paths.
    EXPECT_EQ(paths.size(), 2u);
    gableScene_release(&back);

    // A file that cannot be opened is reported, not silently lost.
    EXPECT_FALSE(gableScene_writeToFile(scene, (dir / "no" / "such" / "dir.lyxml").string().c_str(), 1));
    EXPECT_EQ(nodeLog().rfind("gableScene_writeToFile : cannot open ", 0), 0u);

    const char garbage[] = "not a scene";
    // The size leaves out the literal's closing zero, so just the visible characters are parsed.
    EXPECT_FALSE(gableScene_readFromChar(scene, garbage, sizeof garbage - 1));
    EXPECT_NE(nodeLog(), "");

    // A format code none of the formats has writes lyxml, and says so.
    EXPECT_EQ(writeChars(scene, 7), writeChars(scene, 0));
    EXPECT_NE(nodeLog().find("gableScene_write : 7 is no scene format code"), std::string::npos);

    // A colour whose space name none of the spaces has is read as linear
    // RGB and warned of.
    const std::string colour =
        "<lyricroot version=\"12.2.8\"><output type=\"rgb\" name=\"c\" tint=\"1 2 3 srgb\"/></lyricroot>";
    gable_scene_t coloured = gableScene_create("coloured");
    // Reading still succeeds, because an unknown space name is a warning and not an error. Space
    // names are case-sensitive, so srgb is not taken for sRGB.
    EXPECT_TRUE(gableScene_readFromChar(coloured, colour.data(), static_cast<uint32_t>(colour.size())));
    EXPECT_NE(nodeLog().find("Colour tint=\"1 2 3 srgb\" (output \"c\"): \"srgb\" is no colour space name"),
              std::string::npos);
    gableScene_release(&coloured);

    // Nothing is written that reading would refuse: a placeholder node at the
    // top, or an instance that names no geometry.
    for (const char* type : {"void", "delete"}) {
        gable_onode_t placeholder = gableNode_create("filter", type, "p");
        EXPECT_EQ(gableScene_addNode(scene, &placeholder, 0), nullptr) << type;
        EXPECT_EQ(nodeLog().rfind("gableScene_addNode : node \"p\" is of the type ", 0), 0u);
        gableNode_release(&placeholder);
    }
    // Adding such an instance is not refused; the check comes when the scene is written.
    gable_instance_t unnamed = gableInstance_create();
    gableScene_addInstance(scene, &unnamed, nullptr, 0);
    const std::string refused = (dir / "refused.lyxml").string();
    // Removes what an earlier run may have left behind. Otherwise the check below, that a refused
    // write creates no file, could fail for the wrong reason.
    std::filesystem::remove(refused);
    EXPECT_FALSE(gableScene_writeToFile(scene, refused.c_str(), 0));
    EXPECT_FALSE(std::filesystem::exists(refused));
    EXPECT_NE(nodeLog().find("holds an instance that names no geometry"), std::string::npos) << nodeLog();
}

} // namespace
