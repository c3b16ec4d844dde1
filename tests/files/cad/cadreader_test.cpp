// The CAD reader over the kit's own JSON documents: settings from the
// configuration, the walk of an assembly into geometries, placed instances,
// materials, cameras, an environment and a setup, and imports through the
// scene-document walker with their failures and aborts.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/conf.h"
#include "core/instance.h"
#include "core/renderercontrol.h"
#include "core/scene.h"
#include "core/scenefactory.h"
#include "files/cad/cadreader.h"
#include "files/lyric/lyricreader.h"
#include "geometries/mesh.h"
#include "nodes/instruments/idealrectcaminstrument.h"
#include "nodes/instruments/orthocaminstrument.h"
#include "nodes/scenenode/abstractscenenode.h"
#include "renderer/renderconfig.h"
#include "tests/support/logcapture.h"
#include "xcad/xcad.h"

namespace {

using Vec3d = GableMath::Vec3<double>;

// Builds a fresh, uniquely named folder under TMPDIR, falling back to /tmp when the variable is
// unset or empty. Returns an empty string when the folder can't be made, which SetUp turns into a
// fatal failure.
std::string makeFolder(const std::string& name)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer, and the pointer it returns points into templ. The path is therefore copied into a
    // new string before templ goes out of scope.
    char* made = mkdtemp(templ.data());
    return made ? std::string(made) : std::string();
}

// Replaces a file that already exists. Binary mode writes the bytes exactly as given.
void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// An assembly "Car" (units of 1 cm) with two instances of one wheel, one
// rotated by 90 degrees about z and moved by 100 units along x, the other
// moved by 200 along y and given the render info Steel; a body part whose
// construction tree has a colour, two coloured meshes and two cameras; a
// panel whose two meshes have no colour of their own.
const char* const carDocument = R"({
  "format": "cadkit", "version": 1,
  "prototypes": {
    "wheel": { "id": 10, "name": "Wheel", "kind": 1, "unitScale": 10, "infos": {},
      "nodes": { "id": 100, "name": "WheelRoot", "kind": "group", "infos": {},
        "children": [
          { "id": 101, "name": "Rim", "kind": "mesh", "infos": {},
            "mesh": { "vertices": [[0,0,0],[1,0,0],[0,1,0]],
                      "faces": [ { "triangles": [[0,1,2]], "colorIndex": 7 } ] } },
          { "id": 102, "name": "HiddenMesh", "kind": "mesh", "infos": { "blanked": 1 },
            "mesh": { "vertices": [[0,0,0],[5,0,0],[0,5,0]], "faces": [ { "triangles": [[0,1,2]] } ] } },
          { "id": 103, "name": "Axis", "kind": "body", "infos": { "infinite": 1 },
            "body": { "meshes": [ { "vertices": [[0,0,0],[9,0,0],[0,9,0]],
                                    "faces": [ { "triangles": [[0,1,2]] } ] } ] } },
          { "id": 104, "name": "HiddenBody", "kind": "body", "infos": { "blanked": 1 },
            "body": { "meshes": [ { "vertices": [[0,0,0],[8,0,0],[0,8,0]],
                                    "faces": [ { "triangles": [[0,1,2]] } ] } ] },
            "children": [
              { "id": 105, "name": "Hub", "kind": "body", "infos": {},
                "body": { "meshes": [ { "vertices": [[0,0,1],[1,0,1],[0,1,1]],
                                        "faces": [ { "triangles": [[0,1,2]], "colorIndex": 7 } ] } ] } } ] }
        ] } }
  },
  "root": { "id": 1, "name": "Car", "kind": 3, "infos": {},
    "children": [
      { "id": 2, "name": "FrontWheel", "kind": 0, "infos": {},
        "placement": { "x": [0,1,0], "y": [-1,0,0], "z": [0,0,1], "origin": [100,0,0] },
        "children": [ { "ref": "wheel" } ] },
      { "id": 3, "name": "RearWheel", "kind": 0, "infos": { "renderInfos": { "name": "Steel" } },
        "placement": { "origin": [0,200,0] },
        "children": [ { "ref": "wheel" } ] },
      { "id": 4, "name": "Body", "kind": 1, "unitScale": 10, "infos": {},
        "nodes": { "id": 200, "name": "Shell", "kind": "group", "infos": { "colorId": 3 },
          "children": [
            { "id": 201, "name": "Left", "kind": "mesh", "infos": {},
              "mesh": { "vertices": [[0,0,0],[1,0,0],[0,1,0],[1,1,0]],
                        "faces": [ { "triangles": [[0,1,2]], "colorIndex": 5 },
                                   { "triangles": [[1,3,2]], "colorIndex": 7 } ] } },
            { "id": 202, "name": "Right", "kind": "mesh", "infos": {},
              "mesh": { "vertices": [[0,0,2],[1,0,2],[0,1,2],[1,1,2]],
                        "faces": [ { "triangles": [[0,1,2]], "colorIndex": 7 },
                                   { "triangles": [[1,3,2]], "colorIndex": 9 } ] } },
            { "id": 210, "name": "* Front", "kind": "camera", "infos": {},
              "camera": { "projection": "perspective", "origin": [0,-500,0], "target": [0,0,0],
                          "up": [0,0,1], "semiWidth": 18, "semiHeight": 12, "focus": 50 } },
            { "id": 211, "name": "Side", "kind": "camera", "infos": {},
              "camera": { "projection": "parallel", "origin": [-500,0,0], "target": [0,0,0],
                          "up": [0,0,1], "semiWidth": 100, "semiHeight": 50, "focus": 500 } },
            { "id": 213, "name": "Flat", "kind": "camera", "infos": {},
              "camera": { "projection": "perspective", "origin": [0,-500,0], "target": [0,0,0],
                          "up": [0,0,1], "semiWidth": 18, "semiHeight": 0, "focus": 50 } },
            { "id": 212, "name": "Hidden camera", "kind": "camera", "infos": { "blanked": 1 },
              "camera": { "projection": "parallel", "origin": [1,0,0], "target": [0,0,0],
                          "up": [0,0,1], "semiWidth": 1, "semiHeight": 1, "focus": 1 } }
          ] } },
      { "id": 6, "name": "Panel", "kind": 1, "unitScale": 10, "infos": {},
        "nodes": { "id": 300, "name": "PanelRoot", "kind": "group", "infos": {},
          "children": [
            { "id": 301, "name": "A", "kind": "mesh", "infos": {},
              "mesh": { "vertices": [[0,0,0],[1,0,0],[0,1,0],[1,1,0]],
                        "faces": [ { "triangles": [[0,1,2]], "colorIndex": 5 },
                                   { "triangles": [[1,3,2]], "colorIndex": 7 } ] } },
            { "id": 302, "name": "B", "kind": "mesh", "infos": {},
              "mesh": { "vertices": [[0,0,0],[1,0,0],[0,1,0],[1,1,0]],
                        "faces": [ { "triangles": [[0,1,2]], "colorIndex": 7 },
                                   { "triangles": [[1,3,2]], "colorIndex": 9 } ] } }
          ] } }
    ] }
})";

// Keeps everything a CAD import delivers.
class RecordingWalker : public LyricReader
{
public:
    // The base class wants a stream, but these tests drive the walker only through its callbacks:
    // the reader opens the CAD file by path, and the stream handed in is an empty one.
    explicit RecordingWalker(std::istream* in) : LyricReader(in, Gable::ElementMask(0xFFFFFFFFu), nullptr, true) {}

    // Files each node under "class:name", for example "setup:default". A second node with the same
    // key replaces the first in the map, while the arrival list keeps both entries.
    bool addObject(const std::shared_ptr<AbstractSceneNode>& node) override
    {
        objects[node->className() + ":" + node->name()] = node;
        order.push_back(node->className() + ":" + node->name());
        // Runs after the node is recorded, so a hook that raises the abort flag still leaves the
        // node that triggered it in the map.
        if (onObject)
            onObject(*node);
        return true;
    }
    // Both vectors grow together, so layerPaths[i] always belongs to instances[i]; the tests index
    // them in parallel.
    void addInstance(Instance&& instance, const LayerPaths& paths) override
    {
        instances.push_back(std::move(instance));
        layerPaths.push_back(paths);
    }
    bool addGeometry(AbstractGeometry* geometry) override
    {
        // A refused geometry stays with the importer.
        if (refuseGeometries)
            return false;
        // Returning true means the walker has taken ownership of the raw pointer, hence the
        // unique_ptr. A second geometry of the same name would delete the first one.
        geometries[geometry->name].reset(dynamic_cast<Mesh*>(geometry));
        return true;
    }
    // Grants whatever is requested, so the mask passed to the CADReader alone decides what gets
    // generated in these tests.
    Gable::ElementMask doImports(Gable::ElementMask requested) const override { return requested; }

    // Gives null for an unknown key instead of failing, so that a test can check presence and
    // absence with plain EXPECT_TRUE and EXPECT_FALSE.
    std::shared_ptr<AbstractSceneNode> object(const std::string& key) const
    {
        auto it = objects.find(key);
        return it == objects.end() ? nullptr : it->second;
    }

    std::map<std::string, std::shared_ptr<AbstractSceneNode>> objects;
    // Keys in the order of delivery. The map sorts by key and can't show that order, so checks
    // about sequence must read this list.
    std::vector<std::string> order;
    std::vector<Instance> instances;
    std::vector<LayerPaths> layerPaths;
    std::map<std::string, std::unique_ptr<Mesh>> geometries;
    // Optional hook called for each delivered node; the abort test uses it to raise its flag while
    // an import is running.
    std::function<void(const AbstractSceneNode&)> onObject;
    // When set, every geometry is turned down, which makes the reader take its failure path.
    bool refuseGeometries = false;
};

// A template because the tests pass different pointer types: an instance's material and the result
// of getChild. A null pointer gives an empty string, so a missing link shows up as a failed
// comparison and not as a crash.
template <class P>
std::string linkTarget(const P& node)
{
    return node ? node->targetParameter() : std::string();
}

// Every test gets its own folder, configuration and reader, since GoogleTest builds a new fixture
// object per test. Tests either use importCar for the shared car document or construct a CADReader
// on a file they write themselves.
class CadReaderTest : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite. The node types and the lyric factory are
    // process-wide, so they are set up here and not per test.
    static void SetUpTestSuite()
    {
        AbstractSceneNode::registerBuiltInTypes();
        EngineLyricFactory::ensureInstalled();
    }

    // The order matters: the folder must exist before the environment variable and the working
    // directory can point to it, and both must be in place before the Conf is built.
    void SetUp() override
    {
        folder = makeFolder("cadreader");
        ASSERT_FALSE(folder.empty());
        // The engine's configuration and the kit's files stay in the test's
        // own folder.
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        // Remembered before the change, because TearDown has to leave the folder again before
        // deleting it.
        oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        conf = std::make_unique<Conf>("cadtest.json");
    }
    // Leaves the folder first, so that the process isn't sitting in a directory that is being
    // deleted. remove_all gets an error code and so doesn't throw on a failed clean-up.
    void TearDown() override
    {
        std::filesystem::current_path(oldCwd);
        std::filesystem::remove_all(folder, ec);
    }

    // The value is JSON text, not a plain string: "true" sets a boolean and "\"two\"" sets a
    // string. The wrong-type cases depend on this difference. A non-null error means that the
    // value was refused.
    void set(const char* key, const std::string& json)
    {
        char* error = nullptr;
        conf->set(key, json.c_str(), json.size(), &error);
        ASSERT_EQ(error, nullptr);
    }

    // Reads the car document with the given configuration.
    bool importCar(RecordingWalker* walker, Gable::ElementMask mask = Gable::ElementMask(0xFFFFFFFFu),
                   const std::atomic<bool>* abortFlag = nullptr, CADReader** keep = nullptr)
    {
        const std::string path = folder + "/car.cadkit";
        writeFile(path, carDocument);
        // The fixture owns the reader, so it is still there after this function returns, which is
        // what makes the pointer given out through keep usable. A second call in the same test
        // replaces the reader of the first.
        reader = std::make_unique<CADReader>(path, walker, mask, abortFlag, "car_");
        reader->setConfiguration(conf.get());
        // Handed out before parsing, so the caller has the pointer even when the import fails.
        if (keep)
            *keep = reader.get();
        return reader->parse();
    }

    std::string folder;
    std::filesystem::path oldCwd;
    std::error_code ec;
    std::unique_ptr<Conf> conf;
    std::unique_ptr<CADReader> reader;
    // Stream for the walkers' constructor; it stays empty because no test here feeds a document
    // through a RecordingWalker.
    std::istringstream empty;
};

// Calls init and release directly, without parsing, so the named file doesn't need to exist. Each
// row changes some settings and lists what the reader and the kit's tessellation state should then
// report.
TEST_F(CadReaderTest, SettingsComeFromTheConfigurationWithTheirDefaults)
{
    struct Case
    {
        const char* name;
        // Pairs of a configuration key and its JSON text. An empty list leaves all settings at
        // their defaults.
        std::vector<std::pair<const char*, const char*>> values;
        // Whether init is expected to succeed. For rows with false, the fields below are not
        // compared.
        bool starts;
        bool tessellation;
        bool colourAsMaterial;
        bool hierarchyPrefix;
        int32_t level;
        // Expected tessellation tolerances as the kit reports them after init. The row that
        // switches tessellation off expects zeros, since nothing is then handed to the kit.
        double linear, angular, ratio;
    };
    const Case cases[] = {
        {"defaults", {}, true, true, true, true, 0, 0.05, 0.174533, 2.0},
        {"level truncated", {{"settings/2024/HierarchyNamingLevel", "2.9"}}, true, true, true, true, 2, 0.05,
         0.174533, 2.0},
        {"level from a boolean", {{"settings/2024/HierarchyNamingLevel", "true"}}, true, true, true, true, 1, 0.05,
         0.174533, 2.0},
        {"negative level", {{"settings/2024/HierarchyNamingLevel", "-3"}}, true, true, true, true, -3, 0.05, 0.174533,
         2.0},
        {"tolerances",
         {{"settings/2024/tessellineartolerance", "0.5"},
          {"settings/2024/tesselangulartolerance", "0.25"},
          {"settings/2024/tesseltriangleratio", "4"},
          {"settings/2024/importColorAsMaterial", "false"},
          {"settings/2024/UseHierarchyAsNamePrefix", "false"}},
         true, true, false, false, 0, 0.5, 0.25, 4.0},
        {"no tessellation", {{"settings/2024/enableTesselation", "false"}}, true, false, true, true, 0, 0, 0, 0},
        {"level of the wrong type", {{"settings/2024/HierarchyNamingLevel", "\"two\""}}, false, false, true, true, 0,
         0, 0, 0},
        {"boolean of the wrong type", {{"settings/2024/importMaterials", "1"}}, false, false, true, true, 0, 0, 0, 0},
        {"tolerance of the wrong type", {{"settings/2024/tesseltriangleratio", "\"2\""}}, false, false, true, true, 0,
         0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One scope per row, so a message logged by an earlier row can't satisfy the check of a
        // later one.
        LogScope log;
        // The row's index, found by pointer subtraction, goes into the file name: the third row
        // uses cadtest_2.json. Settings of one row therefore don't carry over to the next.
        conf = std::make_unique<Conf>(std::string("cadtest_") + std::to_string(&c - cases) + ".json");
        for (const auto& [key, value] : c.values)
            set(key, value);
        RecordingWalker walker(&empty);
        CADReader r("x.cadkit", &walker, Gable::ElementMask(0xFFFFFFFFu), nullptr, "");
        r.setConfiguration(conf.get());
        // A fatal check, because the getters below say nothing useful when the start went
        // differently from what the row expects.
        ASSERT_EQ(r.init(), c.starts);
        if (!c.starts) {
            // The kit is not left running.
            EXPECT_TRUE(log.containsPart("CAD Importer: bad setting"));
            EXPECT_EQ(xcad_GetAPI(), nullptr);
            continue;
        }
        EXPECT_EQ(r.tessellationStarted(), c.tessellation);
        // No row that starts changes importMaterials or importTextures, so both are compared with
        // their default of true and not with a field of the row.
        EXPECT_EQ(r.materialSettings().importMaterials, true);
        EXPECT_EQ(r.materialSettings().importTextures, true);
        EXPECT_EQ(r.materialSettings().importColorAsMaterial, c.colourAsMaterial);
        EXPECT_EQ(r.materialSettings().useHierarchyAsNamePrefix, c.hierarchyPrefix);
        EXPECT_EQ(r.materialSettings().hierarchyNamingLevel, c.level);
        EXPECT_NEAR(xcad_tess_get_linear(), c.linear, 1e-12);
        EXPECT_NEAR(xcad_tess_get_angular(), c.angular, 1e-12);
        EXPECT_NEAR(xcad_tess_get_Ratio(), c.ratio, 1e-12);
        // Must come before the next row: the kit's state is global, and a ratio back at zero shows
        // that the tolerances of this row are gone.
        EXPECT_TRUE(r.release());
        EXPECT_EQ(xcad_tess_get_Ratio(), 0.0);
    }
}

// Follows the car document from file to scene: three prototypes become three geometries, and the
// two wheel placements plus body and panel become four instances, delivered in document order.
TEST_F(CadReaderTest, AssemblyBecomesPrefixedGeometriesAndPlacedInstances)
{
    LogScope log;
    RecordingWalker walker(&empty);
    ASSERT_TRUE(importCar(&walker));

    // One geometry per prototype that has vertices; the wheel is read once.
    ASSERT_EQ(walker.geometries.size(), 3u);
    ASSERT_TRUE(walker.geometries.count("car_Wheel"));
    ASSERT_TRUE(walker.geometries.count("car_Body"));
    ASSERT_TRUE(walker.geometries.count("car_Panel"));
    EXPECT_TRUE(log.contains("CAD Importer : Extracted 3 geometries"));
    EXPECT_TRUE(log.contains("CAD Importer : Extracted 4 instances"));

    // The wheel: the rim and the hub under a blanked body; the blanked mesh
    // and the infinite body are left out. Kit units of 1 cm become metres.
    const Mesh& wheel = *walker.geometries.at("car_Wheel");
    // Three vertices from the rim and three from the hub. The hub counts although its parent body
    // is blanked, so blanking a body drops its own meshes but not its children.
    ASSERT_EQ(wheel.vertices.size(), 6u);
    // One entry per triangle, not per corner: one triangle from the rim and one from the hub.
    EXPECT_EQ(wheel.vertexIndices.size(), 2u);
    // The bound also proves that the left-out parts are really missing: the blanked mesh reaches 5
    // units, which would be 0.05 m, and the infinite and blanked bodies reach 9 and 8 units.
    for (const auto& v : wheel.vertices)
        for (int k = 0; k < 3; ++k)
            EXPECT_LE(std::fabs(v[k]), 0.01 + 1e-12);
    // The document gives no normals, yet there is one for each vertex.
    EXPECT_EQ(wheel.normals.size(), 6u);

    ASSERT_EQ(walker.instances.size(), 4u);
    ASSERT_EQ(walker.layerPaths.size(), 4u);
    const Instance& front = walker.instances[0];
    const Instance& rear = walker.instances[1];
    EXPECT_EQ(front.geometryName, "car_Wheel");
    EXPECT_EQ(rear.geometryName, "car_Wheel");
    // The path joins the names from the root down to the prototype. The wheel's second placement
    // gets the suffix _2 on its last part, although the parent names already differ.
    EXPECT_EQ(walker.layerPaths[0], (LayerPaths{{"Car", "Car/FrontWheel", "Car/FrontWheel/Wheel"}}));
    EXPECT_EQ(walker.layerPaths[1], (LayerPaths{{"Car", "Car/RearWheel", "Car/RearWheel/Wheel_2"}}));

    // The rim's corner (1, 0, 0) cm: rotated by 90 degrees about z (x goes
    // to y) and moved by 100 cm along x, it lands at (1, 0.01, 0) m.
    auto world = [](const Instance& instance, const Vec3d& p) {
        const GableMath::Mat3<double> l = instance.linear();
        Vec3d w = instance.translation;
        // Row r of the linear part holds the image of local axis r, so the point is multiplied
        // from the left. For the front wheel row 0 is (0, 1, 0), and a point on the x axis ends up
        // on y.
        for (int c = 0; c < 3; ++c)
            w[c] += p.x * l(0, c) + p.y * l(1, c) + p.z * l(2, c);
        return w;
    };
    const Vec3d corner(0.01, 0.0, 0.0);
    // An exact comparison: the corner must be stored as precisely 0.01, the scaled value of 1
    // unit.
    ASSERT_NE(std::find(wheel.vertices.begin(), wheel.vertices.end(), corner), wheel.vertices.end());
    const Vec3d atFront = world(front, corner);
    EXPECT_NEAR(atFront.x, 1.0, 1e-12);
    EXPECT_NEAR(atFront.y, 0.01, 1e-12);
    EXPECT_NEAR(atFront.z, 0.0, 1e-12);
    // The rear wheel is only moved, by 200 units of 1 cm along y, so the corner keeps its x of
    // 0.01 and gets a y of 2.
    const Vec3d atRear = world(rear, corner);
    EXPECT_NEAR(atRear.x, 0.01, 1e-12);
    EXPECT_NEAR(atRear.y, 2.0, 1e-12);

    // Slots: a colour in the node layers gives every mesh slots of its own;
    // without one the meshes share the slots of equal face colours.
    const Mesh& body = *walker.geometries.at("car_Body");
    // Sorted because only the set of slots matters. Colour 7 occurs in both meshes of the body, so
    // sharing would give three slots; four different ones show that the meshes keep theirs apart.
    std::vector<int32_t> bodySlots = body.materialIndices;
    std::sort(bodySlots.begin(), bodySlots.end());
    EXPECT_EQ(bodySlots, (std::vector<int32_t>{0, 1, 2, 3}));
    const Mesh& panel = *walker.geometries.at("car_Panel");
    // One slot per triangle in reading order: the face colours 5, 7, 7, 9 give 0, 1, 1, 2, as the
    // 7 of the second mesh reuses the slot made by the first.
    EXPECT_EQ(panel.materialIndices, (std::vector<int32_t>{0, 1, 1, 2}));
}

// Checks where a material name comes from, using one instance for each source: a default name, a
// render info, a colour in the construction tree, and numbered defaults for a part with several
// slots.
TEST_F(CadReaderTest, MaterialsFollowColoursRenderInfosAndDefaultNames)
{
    RecordingWalker walker(&empty);
    ASSERT_TRUE(importCar(&walker));
    ASSERT_EQ(walker.instances.size(), 4u);

    // The front wheel has neither colour nor render info: the default name
    // (naming level 0) of its instance.
    EXPECT_EQ(linkTarget(walker.instances[0].material), "CAD Materials/Generated/Geometries/Wheel");
    // The rear wheel's render info.
    EXPECT_EQ(linkTarget(walker.instances[1].material), "CAD Materials/Extracted/Steel");
    // The body's four slots all take the colour of its construction tree.
    const auto& bodyMaterial = walker.instances[2].material;
    // With more than one slot the instance holds a "multi" node with one link per slot, where the
    // wheels above have a single link.
    ASSERT_TRUE(bodyMaterial);
    EXPECT_EQ(bodyMaterial->typeName(), "multi");
    EXPECT_EQ(bodyMaterial->name(), "material");
    const auto bodyLinks = bodyMaterial->listChildren();
    ASSERT_EQ(bodyLinks.size(), 4u);
    for (size_t i = 0; i < bodyLinks.size(); ++i) {
        // The link's id is the slot number which the mesh's materialIndices refer to, so ids and
        // positions must agree.
        EXPECT_EQ(bodyLinks[i]->id(), static_cast<int32_t>(i));
        // The tree's colour wins over the face colours 5, 7 and 9, which is why all four links
        // name the same material.
        EXPECT_EQ(bodyLinks[i]->targetParameter(), "CAD Materials/Generated/Colors/Color #001");
    }
    // The panel's three slots get numbered default names.
    const auto panelLinks = walker.instances[3].material->listChildren();
    ASSERT_EQ(panelLinks.size(), 3u);
    EXPECT_EQ(panelLinks[1]->targetParameter(), "CAD Materials/Generated/Geometries/Panel [#001]");
    EXPECT_EQ(panelLinks[2]->id(), 2);

    // One Lambertian material per used name, handed over in byte order.
    std::vector<std::string> materials;
    // Taken from the arrival list, since the map would be sorted whatever the reader did. rfind
    // with position 0 is a prefix test, and 9 is the length of "material:".
    for (const std::string& key : walker.order)
        if (key.rfind("material:", 0) == 0)
            materials.push_back(key.substr(9));
    // Six names for four instances: the body's four links share one colour material, while each of
    // the panel's three slots needs its own.
    EXPECT_EQ(materials, (std::vector<std::string>{"CAD Materials/Extracted/Steel",
                                                   "CAD Materials/Generated/Colors/Color #001",
                                                   "CAD Materials/Generated/Geometries/Panel [#000]",
                                                   "CAD Materials/Generated/Geometries/Panel [#001]",
                                                   "CAD Materials/Generated/Geometries/Panel [#002]",
                                                   "CAD Materials/Generated/Geometries/Wheel"}));

    // A second import draws the same colours.
    auto colour = [](const RecordingWalker& w) {
        // Walks down from the material through bsdf and diffuse to the spectrum that holds the rgb
        // value.
        auto m = w.object("material:CAD Materials/Extracted/Steel");
        auto spectrum = m->getChild<AbstractSceneNode>("bsdf")
                            ->getChild<AbstractSceneNode>("diffuse")
                            ->getChild<AbstractSceneNode>("spectrum");
        return spectrum->parameters().find("rgb").value().toVec<float, 3>();
    };
    // importCar replaces the fixture's reader here, but the nodes of the first import stay valid,
    // as the first walker holds shared pointers to them.
    RecordingWalker again(&empty);
    ASSERT_TRUE(importCar(&again));
    EXPECT_EQ(colour(walker), colour(again));
}

// Covers what is delivered besides geometry: the seven standard views, the cameras of the file,
// the environment and the setup that ties them together.
TEST_F(CadReaderTest, CamerasEnvironmentAndSetupAreGenerated)
{
    RecordingWalker walker(&empty);
    ASSERT_TRUE(importCar(&walker));
    for (const char* view : {"Top View", "Bottom View", "Left View", "Right View", "Front View", "Back View",
                                    "Isometric View"})
        EXPECT_TRUE(walker.object(std::string("instrument:CAD Instruments/Generated/") + view)) << view;
    EXPECT_TRUE(walker.object("instrument:CAD Instruments/Extracted/Side"));
    EXPECT_FALSE(walker.object("instrument:CAD Instruments/Extracted/Hidden camera"));
    // A perspective camera without height has no field of view: left out.
    EXPECT_FALSE(walker.object("instrument:CAD Instruments/Extracted/Flat"));
    // The document calls this camera "* Front"; the leading "* " is not part of the delivered
    // name.
    auto front = walker.object("instrument:CAD Instruments/Extracted/Front");
    ASSERT_TRUE(front);
    EXPECT_EQ(front->typeName(), "idealrectcam");
    auto number = [](const AbstractSceneNode& n, const char* name) {
        return n.parameters().find(name).value().toNumber<double>();
    };
    // Focal length: semi-width over tan(semi-angle), the focus distance of
    // 50 cm; the sensor 36 cm wide.
    EXPECT_NEAR(number(*front, "focallength"), 0.5, 1e-6);
    EXPECT_NEAR(number(*front, "sensor_width"), 0.36, 1e-6);
    // Its focus was set from the scene box after the walk.
    EXPECT_FALSE(front->parameters().find("autofocus").value().toBool());
    // The file's focus of 50 units would be 0.5 m. A different value shows that it was replaced
    // and not just copied.
    EXPECT_NE(number(*front, "focusdistance"), 0.5);

    auto environment = walker.object("environment:environment");
    ASSERT_TRUE(environment);
    EXPECT_EQ(environment->typeName(), "uniform");
    auto setup = walker.object("setup:default");
    ASSERT_TRUE(setup);
    // The setup keeps its active instrument and environment as links.
    EXPECT_EQ(linkTarget(setup->getChild<AbstractSceneNode>("instrument")), "CAD Instruments/Generated/Isometric View");
    EXPECT_EQ(linkTarget(setup->getChild<AbstractSceneNode>("environment")), "environment");
    // The setup comes after every other node, so the instrument and environment it links to by
    // name have already been delivered.
    EXPECT_EQ(walker.order.back(), "setup:default");
}

// The mask limits what is handed over, not whether the file is walked: without the geometry and
// instance bits the file's cameras still arrive.
TEST_F(CadReaderTest, ElementMaskChoosesWhatIsGenerated)
{
    RecordingWalker walker(&empty);
    // byName gives the bits of one class; they are joined as a plain integer and wrapped in an
    // ElementMask again for the call.
    const uint32_t mask = Gable::ElementMask::byName("instrument") | Gable::ElementMask::byName("setup");
    ASSERT_TRUE(importCar(&walker, Gable::ElementMask(mask)));
    EXPECT_TRUE(walker.geometries.empty());
    EXPECT_TRUE(walker.instances.empty());
    EXPECT_FALSE(walker.object("environment:environment"));
    // Cameras of the file are still read.
    EXPECT_TRUE(walker.object("instrument:CAD Instruments/Extracted/Side"));
    ASSERT_TRUE(walker.object("setup:default"));

    RecordingWalker bare(&empty);
    ASSERT_TRUE(importCar(&bare, Gable::ElementMask(Gable::ElementMask::byName("setup"))));
    // With only the setup requested there is no generated view to point to, so its instrument link
    // names "default" instead.
    EXPECT_EQ(linkTarget(bare.object("setup:default")->getChild<AbstractSceneNode>("instrument")), "default");
}

// A refused geometry makes parse return false, but it doesn't stop everything: the standard views
// are still delivered, while instances, environment and setup are not.
TEST_F(CadReaderTest, RefusedGeometriesFailTheGenerationButCamerasAreMade)
{
    LogScope log;
    RecordingWalker walker(&empty);
    walker.refuseGeometries = true;
    EXPECT_FALSE(importCar(&walker));
    EXPECT_TRUE(log.contains("could not add geometry to scene : car_Wheel"));
    EXPECT_TRUE(log.containsPart("CAD Importer: could not generate scene"));
    EXPECT_TRUE(walker.instances.empty());
    EXPECT_TRUE(walker.object("instrument:CAD Instruments/Generated/Top View"));
    EXPECT_FALSE(walker.object("setup:default"));
    EXPECT_FALSE(walker.object("environment:environment"));
}

// Tries the flag at two moments: set before the parse begins, and raised by the walker during it.
// The flag is atomic because the reader only holds a pointer to it and looks at it while working.
TEST_F(CadReaderTest, AbortStopsTheWalk)
{
    LogScope log;
    std::atomic<bool> abort{true};
    RecordingWalker walker(&empty);
    CADReader* r = nullptr;
    EXPECT_FALSE(importCar(&walker, Gable::ElementMask(0xFFFFFFFFu), &abort, &r));
    // Not even the standard views are made, unlike in the case of refused geometries.
    EXPECT_TRUE(walker.objects.empty());
    EXPECT_TRUE(log.containsPart("CAD Importer: could not import geometry : 1"));

    // Aborted in the middle (when the first camera arrives): nothing is
    // generated.
    abort = false;
    RecordingWalker middle(&empty);
    // The first node to arrive is a camera found while the tree is still being walked. Both wheels
    // come before it in the document, so the empty geometry map below shows that geometries are
    // handed over only after the walk has ended.
    middle.onObject = [&](const AbstractSceneNode&) { abort = true; };
    EXPECT_FALSE(importCar(&middle, Gable::ElementMask(0xFFFFFFFFu), &abort));
    EXPECT_TRUE(middle.geometries.empty());
    EXPECT_FALSE(middle.object("setup:default"));
}

// Here the root is itself a prototype and not an assembly, so the path has a single part. The file
// also covers texture coordinates and a texture path written on another system.
TEST_F(CadReaderTest, TexturedRootPrototypeGetsAnImageAndOneLayerPath)
{
    const std::string path = folder + "/plank.cadkit";
    writeFile(path, R"({"format":"cadkit","version":1,
      "root":{"id":1,"name":"Plank","kind":1,"unitScale":1000,"infos":{},
        "nodes":{"id":2,"name":"Board","kind":"mesh",
          "infos":{"renderInfos":{"name":"Oak","texture":{"path":"C:\\Tex\\oak.png",
                   "transform":[[2,0,0.5],[0,2,0],[0,0,1]]}}},
          "mesh":{"vertices":[[0,0,0],[1,0,0],[0,1,0]],"uvs":[[0,0],[1,0],[0,1]],
                  "faces":[{"triangles":[[0,1,2]]}]}}}})");
    // The author's folder is not here: the picture of that name beside
    // the file is taken instead.
    writeFile(folder + "/oak.png", "not read here");
    RecordingWalker walker(&empty);
    CADReader r(path, &walker, Gable::ElementMask(0xFFFFFFFFu), nullptr, "");
    r.setConfiguration(conf.get());
    ASSERT_TRUE(r.parse());
    ASSERT_EQ(walker.instances.size(), 1u);
    EXPECT_EQ(walker.layerPaths[0], (LayerPaths{{"Plank"}}));
    const Mesh& mesh = *walker.geometries.at("Plank");
    EXPECT_EQ(mesh.uvSets[0].size(), mesh.vertices.size());
    // A unitScale of 1000 makes one unit a metre, so the vertices keep their numbers; the car's
    // scale of 10 makes one unit a centimetre.
    EXPECT_EQ(mesh.vertices[1], Vec3d(1.0, 0.0, 0.0));
    EXPECT_EQ(linkTarget(walker.instances[0].material), "CAD Materials/Extracted/Oak");
    // The image is named after the last part of the stored path; the folder C:\Tex is dropped,
    // which requires backslashes to count as separators here.
    auto image = walker.object("image:CAD Images/Extracted/oak.png");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->parameters().find("path").value().toString(), folder + "/oak.png");
    EXPECT_TRUE(walker.object("material:CAD Materials/Extracted/Oak"));
}

// A whole scene document importing the car: through the engine's walker
// into a scene that prepares for rendering.
TEST_F(CadReaderTest, SceneDocumentImportsAndPrepares)
{
    const std::string path = folder + "/car.cadkit";
    writeFile(path, carDocument);
    // The prefix attribute does the job of the last constructor argument used in importCar, so the
    // geometry names come out the same.
    const std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lyricroot version=\"12.2.8\">\n"
                            "<import path=\"" + path + "\" prefix=\"car_\"/>\n</lyricroot>\n";
    Scene scene;
    std::istringstream in(doc);
    ASSERT_TRUE(scene.read(&in));
    EXPECT_TRUE(scene.geometries.count("car_Wheel"));
    EXPECT_TRUE(scene.getObject("setup", "default"));
    RenderConfig config;
    // Preparing goes further than reading: it needs the imported links, cameras and setup to work
    // together as a scene, and only then is the instance count compared.
    EXPECT_TRUE(scene.prepareForRendering(1, config, RendererControl()));
    EXPECT_EQ(scene.instanceCount, 4);
}

// Each file fails at a different stage: opening, parsing the JSON, and walking a well-formed tree
// whose part is marked as not available. The file missing.cadkit is deliberately not written.
TEST_F(CadReaderTest, MissingOrMalformedFilesFailTheImport)
{
    writeFile(folder + "/bad.cadkit", "{ \"format\": \"cadkit\", \"root\": ");
    writeFile(folder + "/unavailable.cadkit",
              R"({"format":"cadkit","version":1,"root":{"id":1,"kind":3,"children":[{"id":2,"name":"Gone","kind":1,"availability":0}]}})");
    struct Case
    {
        const char* file;
        const char* logged;
    };
    const Case cases[] = {{"missing.cadkit", "CAD Importer: File not found"},
                          {"bad.cadkit", "CAD Importer: The file is malformed"},
                          {"unavailable.cadkit", "CAD Importer: could not import geometry : -28"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        LogScope log;
        const std::string path = folder + "/" + c.file;
        const std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lyricroot version=\"12.2.8\">\n"
                                "<import path=\"" + path + "\"/>\n</lyricroot>\n";
        Scene scene;
        std::istringstream in(doc);
        EXPECT_FALSE(scene.read(&in));
        EXPECT_TRUE(log.containsPart(c.logged));
        // Two messages are expected per failure: the reader's own reason and the walker's line
        // naming the import, so the log tells both what went wrong and where.
        EXPECT_TRUE(log.containsPart("Error while importing \"" + path + "\""));
        EXPECT_TRUE(scene.geometries.empty());
    }
}

// Prototypes that each place the next twice, 12 levels deep, reach 8191
// components: beyond a limit of 1000 the walk fails with the reason; 8
// levels (511 components) import every path.
TEST_F(CadReaderTest, AssembliesBeyondTheComponentLimitFail)
{
    // Builds a chain of prototypes p0, p1 and so on. The text grows by one entry per level while
    // the number of placements doubles: p0 is placed once, p1 twice, p2 four times.
    auto document = [](int levels) {
        std::string prototypes;
        for (int i = 0; i < levels; ++i) {
            const std::string next = R"({"kind":0,"children":[{"ref":"p)" + std::to_string(i + 1) + R"("}]})";
            prototypes += std::string(i ? "," : "") + "\"p" + std::to_string(i) + R"(":{"id":)" + std::to_string(i + 1) +
                          R"(,"kind":1,"name":"P)" + std::to_string(i) + R"(","children":[)" +
                          (i + 1 < levels ? next + "," + next : "") +
                          R"(],"nodes":{"kind":"mesh","mesh":{"vertices":[[0,0,0],[1,0,0],[0,1,0]],"faces":[{"triangles":[[0,1,2]]}]}}})";
        }
        return R"({"format":"cadkit","version":1,"prototypes":{)" + prototypes +
               R"(},"root":{"kind":0,"children":[{"ref":"p0"}]}})";
    };
    // The limit is a static member shared by all readers in the process, so it is saved here and
    // put back below; otherwise later tests would run with 1000.
    const uint64_t limit = CADReader::componentLimit;
    CADReader::componentLimit = 1000;
    writeFile(folder + "/fine.cadkit", document(8));
    writeFile(folder + "/bomb.cadkit", document(12));
    std::istringstream empty;
    {
        RecordingWalker walker(&empty);
        CADReader reader(folder + "/fine.cadkit", &walker, Gable::ElementMask(0xFFFFFFFFu), nullptr, "");
        reader.setConfiguration(conf.get());
        EXPECT_TRUE(reader.parse());
        // Eight levels give 1 + 2 + 4 + ... + 128 = 255 placed parts with one mesh each. With a
        // placing component for each of them and the root, that makes 2 * 255 + 1 = 511
        // components, under the limit.
        EXPECT_EQ(walker.instances.size(), 255u);
    }
    RecordingWalker walker(&empty);
    LogScope log;
    CADReader reader(folder + "/bomb.cadkit", &walker, Gable::ElementMask(0xFFFFFFFFu), nullptr, "");
    reader.setConfiguration(conf.get());
    // The result is kept and checked only after the limit has been put back.
    const bool parsed = reader.parse();
    CADReader::componentLimit = limit;
    EXPECT_FALSE(parsed);
    // Exactly one message, although the walk is many levels deep when it stops: the reason must
    // not be repeated by each level on the way out.
    EXPECT_EQ(log.count("CAD Importer: \"" + folder + "/bomb.cadkit\" places more than 1000 components, the import stops"),
              1u);
}

// The byte 0xff can't occur in UTF-8, so the path can't be passed on as text. The failure must
// still shut the kit down, which the last check confirms.
TEST_F(CadReaderTest, PathThatIsNotUtf8FailsAndStopsTheKit)
{
    LogScope log;
    RecordingWalker walker(&empty);
    CADReader r(folder + "\\bad\xff.cadkit", &walker, Gable::ElementMask(0xFFFFFFFFu), nullptr, "");
    r.setConfiguration(conf.get());
    EXPECT_FALSE(r.parse());
    EXPECT_TRUE(log.containsPart("is not valid UTF-8"));
    // Backslash separators were turned into slashes.
    EXPECT_EQ(r.filePath(), folder + "/bad\xff.cadkit");
    EXPECT_EQ(xcad_GetAPI(), nullptr);
}

} // namespace

TEST_F(CadReaderTest, GeneratedCamerasPlaceTheirSensorsFromTheirParameters)
{
    // The cameras are made by parameter assignments, not read from a
    // document: their sensors must still span the width and height they
    // were given (a sensor left at the defaults framed a corner of the view).
    RecordingWalker walker(&empty);
    ASSERT_TRUE(importCar(&walker));
    for (const char* view : {"Top View", "Front View", "Isometric View"}) {
        // The cast gives null both for a missing node and for one of another type, so the
        // assertion below covers both.
        auto camera = std::dynamic_pointer_cast<const OrthoCamInstrument>(
            walker.object(std::string("instrument:CAD Instruments/Generated/") + view));
        ASSERT_TRUE(camera) << view;
        const double width = camera->parameters().find("width").value().toNumber<double>();
        const double height = camera->parameters().find("height").value().toNumber<double>();
        // The samples (0, 0) and (1, 1) are opposite corners of the sensor, so their difference is
        // its full extent in x and y.
        const auto low = camera->sampleSensorPoint(0.f, 0.f);
        const auto high = camera->sampleSensorPoint(1.f, 1.f);
        // The tolerance is scaled by the width, because the size of a generated view depends on
        // the scene and a fixed one would be too strict or too loose.
        EXPECT_NEAR(high.x - low.x, width, 1e-5 * width) << view;
        EXPECT_NEAR(high.y - low.y, height, 1e-5 * height) << view;
        // Corners that add up to zero mean that the sensor is centred on the camera's axis, which
        // the width alone wouldn't show.
        EXPECT_NEAR(high.x + low.x, 0.0, 1e-6 * width) << view;
    }
    auto front = std::dynamic_pointer_cast<const IdealRectCamInstrument>(
        walker.object("instrument:CAD Instruments/Extracted/Front"));
    ASSERT_TRUE(front);
    const auto low = front->sampleSensorPoint(0.f, 0.f);
    const auto high = front->sampleSensorPoint(1.f, 1.f);
    // The same corner check for a perspective camera read from the file, whose sensor is 0.36 m
    // wide.
    EXPECT_NEAR(high.x - low.x, front->parameters().find("sensor_width").value().toNumber<double>(), 1e-6);
}

TEST_F(CadReaderTest, PartsWithoutAttributeRecordsGetTheirDefaultMaterials)
{
    // Two placements of a part whose file gives no colour or render info at
    // all: each instance links to its own default material (the colour-as-
    // material setting is on by default), not to a colour material.
    const std::string path = folder + "/plain.cadkit";
    // The nodes have no "infos" entry at all, whereas the car document gives an empty one.
    writeFile(path, R"({"format": "cadkit", "version": 1,
        "prototypes": {"cube": {"id": 10, "name": "Cube", "kind": 1,
            "nodes": {"id": 100, "name": "Cube body", "kind": "mesh",
                "mesh": {"vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "faces": [{"triangles": [[0, 1, 2]]}]}}}},
        "root": {"id": 1, "name": "Assembly", "kind": 3, "children": [
            {"id": 2, "name": "Cube:1", "kind": 0, "children": [{"ref": "cube"}]},
            {"id": 3, "name": "Cube:2", "kind": 0, "placement": {"origin": [5, 0, 0]}, "children": [{"ref": "cube"}]}]}})");
    RecordingWalker walker(&empty);
    reader = std::make_unique<CADReader>(path, &walker, Gable::ElementMask(0xFFFFFFFFu), nullptr, "");
    reader->setConfiguration(conf.get());
    ASSERT_TRUE(reader->parse());
    ASSERT_EQ(walker.instances.size(), 2u);
    // The default names come from the prototype, "Cube", and not from the placements "Cube:1" and
    // "Cube:2"; the second is made unique with _2.
    EXPECT_EQ(linkTarget(walker.instances[0].material), "CAD Materials/Generated/Geometries/Cube");
    EXPECT_EQ(linkTarget(walker.instances[1].material), "CAD Materials/Generated/Geometries/Cube_2");
    // A link only stores a name, so the materials themselves are looked up too: both targets must
    // really have been delivered.
    EXPECT_TRUE(walker.object("material:CAD Materials/Generated/Geometries/Cube"));
    EXPECT_TRUE(walker.object("material:CAD Materials/Generated/Geometries/Cube_2"));
}
