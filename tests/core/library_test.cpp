/*
 * Tests node libraries on disk: splitting qualified names, writing a library file, finding it in a
 * list of folders, reading nodes on demand, and refusing bad input. Tests that need a file write
 * it with Library::create into the folder obtained in SetUp, then read it back through a new
 * Library or through a Scene whose libraryPaths names that folder. A material's gray value tells
 * which node came back: material() puts it in and gray() reads it out.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/library.h"
#include "core/scene.h"
#include "nodes/scenenode/abstractscenenode.h"
#include "tests/core/scenetestnodes.h"

namespace {

std::shared_ptr<const AbstractSceneNode> material(const std::string& name, float g)
{
    // The type scenetestgray comes from the test nodes, so SetUp registers them before a test body
    // gets here.
    auto node = AbstractSceneNode::createObject("material", "scenetestgray", name);
    dynamic_cast<SceneTestGrayMaterial&>(*node).gray = g;
    return node;
}

float gray(const AbstractSceneNode::ConstPtr& node)
{
    // If the effective node is no SceneTestGrayMaterial the result is -1, which equals none of the
    // grays used here (0.1 to 0.9), so the comparison fails with a readable value.
    auto* m = dynamic_cast<const SceneTestGrayMaterial*>(AbstractSceneNode::effectiveNode(node).get());
    return m ? m->gray : -1.f;
}

std::string readAll(const std::string& path)
{
    // Binary mode keeps line ends untranslated, so two reads compare byte for byte. A file that
    // does not open gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Libraries : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerSceneTestNodes();
        folder = sceneTestFolder("library");
    }
    std::string folder;
};

TEST_F(Libraries, QualifiedNamesAndLibraryNames)
{
    struct Case
    {
        const char* q;
        const char* library;
        const char* node;
    };
    // The first "::" splits, so a::b::c gives a and b::c. With nothing before it there is no
    // library and the whole string stays the node name. A library part with a dot or a single
    // colon empties both results.
    const std::vector<Case> cases = {
        {"", "", ""},
        {"glass::clear", "glass", "clear"},
        {"a::b::c", "a", "b::c"},
        {"::x", "", "::x"},
        {"::a::b", "", "::a::b"},
        {"glass::", "glass", ""},
        {"my.lib::x", "", ""},
        {"a:b::c", "", ""},
        {"plain", "", "plain"},
        {"my lib-2_b::n", "my lib-2_b", "n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.q);
        auto [library, node] = Library::splitLibraryQualifiedName(c.q);
        EXPECT_EQ(library, c.library);
        EXPECT_EQ(node, c.node);
    }
    for (const char* bad : {"a/b", "a.b", "a:b", "tab\there"})
        EXPECT_FALSE(Library::isValidLibName(bad)) << bad;
    EXPECT_TRUE(Library::isValidLibName(""));
}

TEST_F(Libraries, CreateLoadOnDemandAndFindByQualifiedName)
{
    const std::string path = folder + "/glass.lylib";
    // The second member of each pair is the folder inside the library and goes before the node
    // name: spot is found later as lamps/ceiling/spot.
    ASSERT_TRUE(Library::create(path, {{material("clear", 0.25f), ""}, {material("spot", 0.5f), "lamps/ceiling/"}},
                                nullptr));

    Library lib;
    // The first folder does not hold the library, so the search has to go on to the second.
    ASSERT_TRUE(lib.load("glass", {folder + "/none", folder}));
    EXPECT_EQ(lib.name(), "glass");
    EXPECT_EQ(lib.objectCount(), 0u); // nothing read before it is asked for
    auto spot = lib.object("material", "lamps/ceiling/spot");
    ASSERT_NE(spot, nullptr);
    EXPECT_EQ(gray(spot), 0.5f);
    EXPECT_EQ(lib.object("material", "lamps/ceiling/spot"), spot); // the same node, read once
    EXPECT_EQ(lib.object("material", "nosuch"), nullptr);
    // The node class is part of the key: clear exists, but as a material.
    EXPECT_EQ(lib.object("spectrum", "clear"), nullptr);
    // Failed lookups add nothing, and clear is still unread, so spot alone counts.
    EXPECT_EQ(lib.objectCount(), 1u);
    EXPECT_FALSE(lib.load("glass", {folder})); // never twice

    Scene scene;
    // The scene loads the library by itself at the first glass:: name; the second name reuses it,
    // which leaves one entry.
    scene.libraryPaths = {folder};
    EXPECT_EQ(gray(scene.getObject("material", "glass::clear")), 0.25f);
    EXPECT_EQ(gray(scene.getObject("material", "glass::lamps/ceiling/spot")), 0.5f);
    EXPECT_EQ(scene.libraries.size(), 1u);
    EXPECT_EQ(scene.getObject("material", "glass::"), nullptr);
    EXPECT_EQ(scene.getObject("material", "nolib::x"), nullptr);
}

TEST_F(Libraries, LoadFailures)
{
    LogScope log;
    struct Case
    {
        const char* name;
        std::vector<std::string> folders;
        const char* message;
    };
    std::ofstream(folder + "/broken.lylib") << "not a scene document";
    // The folder "good" does not exist yet, so this must fail: create makes no missing
    // directories. The same call succeeds once the folder is there.
    ASSERT_TRUE(Library::create(folder + "/good/broken.lylib", {{material("x", 0.1f), ""}}, nullptr) == false);
    std::filesystem::create_directories(folder + "/good");
    ASSERT_TRUE(Library::create(folder + "/good/broken.lylib", {{material("x", 0.1f), ""}}, nullptr));
    const std::vector<Case> cases = {
        {"glass", {}, "Library \"glass\" could not be loaded"},
        {"my/lib", {folder}, "Library name \"my/lib\" contains invalid characters"},
        {"my.lib", {folder}, "Library name \"my.lib\" contains invalid characters"},
        // The search ends at the first file that opens, whatever it holds.
        {"broken", {folder, folder + "/good"}, "Library \"broken\" could not be loaded"},
    };
    // One log spans all the cases; each message holds its own library name, so an earlier case
    // cannot satisfy a later one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        EXPECT_FALSE(lib.load(c.name, c.folders));
        EXPECT_TRUE(log.contains(c.message));
        EXPECT_FALSE(lib.isLoaded());
    }
}

TEST_F(Libraries, CreateReplacesOnlyOnSuccess)
{
    const std::string path = folder + "/safe.lylib";
    ASSERT_TRUE(Library::create(path, {{material("old", 0.1f), ""}}, nullptr));
    const std::string before = readAll(path);

    // A cancel at the third node leaves the old library as it was.
    int calls = 0;
    // The callback gets the node index and cancels by returning false: 0 and 1 go on, 2 stops,
    // hence three calls.
    EXPECT_FALSE(Library::create(path,
                                 {{material("a", 0.2f), ""}, {material("b", 0.3f), ""}, {material("c", 0.4f), ""}},
                                 [&](int i) {
                                     ++calls;
                                     return i < 2;
                                 }));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(readAll(path), before);

    // An unwritable target leaves nothing behind either.
    EXPECT_FALSE(Library::create(folder + "/no/such/folder/x.lylib", {{material("a", 0.2f), ""}}, nullptr));

    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files += entry.path().filename().string().rfind("safe.lylib", 0) == 0;
    EXPECT_EQ(files, 1u); // no temporary file left

    Library lib;
    ASSERT_TRUE(lib.load("safe", {folder}));
    EXPECT_NE(lib.object("material", "old"), nullptr);
    EXPECT_EQ(lib.object("material", "a"), nullptr);
}

TEST_F(Libraries, CreateFromDocumentKeepsNodesWithFolders)
{
    // Doubled and trailing slashes are dropped from names: lamps//ceiling/spot/ is looked up below
    // as lamps/ceiling/spot.
    std::istringstream in(R"(<?xml version="1.0" encoding="UTF-8"?>
<lyricroot version="12.2.8">
  <material type="scenetestgray" name="lamps//ceiling/spot/" gray="0.5"/>
  <spectrum type="scenetestvalue" name="white" value="3"/>
  <geometry type="sphere" name="ball" radius="1"/>
</lyricroot>)");
    const std::string path = folder + "/fromdoc.lylib";
    ASSERT_TRUE(Library::create(path, &in, nullptr));
    Library lib;
    ASSERT_TRUE(lib.load("fromdoc", {folder}));
    EXPECT_EQ(gray(lib.object("material", "lamps/ceiling/spot")), 0.5f);
    EXPECT_NE(lib.object("spectrum", "white"), nullptr);

    // A well-formed document without nodes is refused too.
    std::istringstream empty("<?xml version=\"1.0\"?><lyricroot version=\"12.2.8\"></lyricroot>");
    EXPECT_FALSE(Library::create(folder + "/empty.lylib", &empty, nullptr));
}

TEST_F(Libraries, AddObjectRules)
{
    LogScope log;
    Library lib;
    EXPECT_FALSE(lib.addObject(nullptr));
    EXPECT_TRUE(log.contains("Trying to add an invalid library object"));
    EXPECT_FALSE(lib.addObject(AbstractSceneNode::createObject("material", "scenetestgray", "")));
    EXPECT_TRUE(log.contains("Object name cannot be empty"));
    auto first = std::const_pointer_cast<AbstractSceneNode>(material("m", 0.1f));
    EXPECT_TRUE(lib.addObject(first));
    // A second node of the same name is accepted with true, yet the first one, with gray 0.1,
    // stays the one found.
    EXPECT_TRUE(lib.addObject(std::const_pointer_cast<AbstractSceneNode>(material("m", 0.9f))));
    EXPECT_EQ(lib.object("material", "m"), first);
}

} // namespace
