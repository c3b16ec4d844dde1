// The SketchUp reader over models in the JSON description the model
// interface of this build reads: meshes in metres, named by entity path,
// instances with composed placements and inherited materials, material and
// camera trees, the layer set, and models that cannot be read.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/instance.h"
#include "core/scenefactory.h"
#include "files/lyric/lyricreader.h"
#include "files/sketchup/sketchupp.h"
#include "files/sketchup/sketchupreader.h"
#include "geometries/mesh.h"
#include "nodes/instruments/orthocaminstrument.h"
#include "nodes/scenenode/abstractscenenode.h"
#include "tests/support/logcapture.h"

namespace {

class RecordingWalker : public LyricReader
{
public:
    explicit RecordingWalker(std::istream* in) : LyricReader(in, Gable::ElementMask(0xFFFFFFFFu), nullptr, true) {}

    bool addObject(const std::shared_ptr<AbstractSceneNode>& node) override
    {
        order.push_back(node->className() + ":" + node->name());
        objects[order.back()] = node;
        return true;
    }
    void addInstance(Instance&& instance, const LayerPaths& paths) override
    {
        instances.push_back(std::move(instance));
        layerPaths.push_back(paths);
    }
    bool addGeometry(AbstractGeometry* geometry) override
    {
        geometryOrder.push_back(geometry->name);
        geometries[geometry->name].reset(dynamic_cast<Mesh*>(geometry));
        return true;
    }
    Gable::ElementMask doImports(Gable::ElementMask requested) const override { return requested; }

    const AbstractSceneNode* object(const std::string& key) const
    {
        auto it = objects.find(key);
        return it == objects.end() ? nullptr : it->second.get();
    }
    const Instance* instance(const std::string& geometry) const
    {
        for (const Instance& i : instances)
            if (i.geometryName == geometry)
                return &i;
        return nullptr;
    }

    std::map<std::string, std::shared_ptr<AbstractSceneNode>> objects;
    std::vector<std::string> order;
    std::vector<Instance> instances;
    std::vector<LayerPaths> layerPaths;
    std::vector<std::string> geometryOrder;
    std::map<std::string, std::unique_ptr<Mesh>> geometries;
};

double number(const AbstractSceneNode& node, const char* name)
{
    return node.parameters().find(name).value().toNumber<double>();
}

std::string text(const AbstractSceneNode& node, const char* name)
{
    return node.parameters().find(name).value().toString();
}

const AbstractSceneNode* child(const AbstractSceneNode* node, const std::string& name)
{
    if (!node)
        return nullptr;
    for (const auto& c : node->children())
        if (c && c->name() == name && !c->isVoid())
            return c.get();
    return nullptr;
}

// Points are in inches. The top level holds three faces (a red one on layer
// Walls, one with a back material only, one without material), a hidden
// face, a group (id 7, no name, white, moved 10 in along x) holding a group
// (id 57 "Inner", moved 20 in along y) with a face, and two instances of
// Chair; Unused has no instance.
const char* const houseModel = R"({
  "sketchupModel": 1,
  "layers": [ { "name": "Layer0" }, { "name": "Walls" }, { "name": "Attic", "visible": false },
              { "name": "" } ],
  "materials": [
    { "name": "*2", "color": [255, 0, 0, 255] },
    { "name": "White", "color": [255, 255, 255, 255] },
    { "name": "Black", "color": [0, 0, 0, 255] },
    { "name": "Wood", "type": 1, "color": [10, 20, 30, 255],
      "texture": { "file": "C:\\Users\\someone\\maps\\wood.png", "image": "image bytes" } } ],
  "definitions": [
    { "name": "Chair", "entities": { "faces": [
        { "front": "Wood", "vertices": [[0,0,0],[10,0,0],[0,10,0]], "triangles": [[0,1,2]] } ] } },
    { "name": "Unused", "entities": { "faces": [
        { "vertices": [[0,0,0],[1,0,0],[0,1,0]], "triangles": [[0,1,2]] } ] } } ],
  "entities": {
    "faces": [
      { "id": 1, "front": "*2", "layer": "Walls",
        "vertices": [[0,0,0],[100,0,0],[100,100,0],[0,100,0]],
        "normals": [[0,0,1],[0,0,1],[0,0,1],[0,0,1]],
        "triangles": [[0,1,2],[0,2,3]] },
      { "id": 2, "back": "White", "vertices": [[0,0,10],[1,0,10],[0,1,10]],
        "frontSTQ": [[9,9,1],[9,9,1],[9,9,1]], "backSTQ": [[0,0,2],[2,0,2],[0,4,2]],
        "triangles": [[0,1,2]] },
      { "id": 3, "vertices": [[0,0,20],[1,0,20],[0,1,20]], "triangles": [[0,1,2]] },
      { "id": 4, "hidden": true, "front": "Black", "vertices": [[5,5,5],[6,5,5],[5,6,5]],
        "triangles": [[0,1,2]] } ],
    "groups": [
      { "id": 7, "name": "", "material": "White", "transform": { "translate": [10, 0, 0] },
        "entities": { "groups": [
          { "id": 57, "name": "Inner", "layer": "Attic", "transform": { "translate": [0, 20, 0] },
            "entities": { "faces": [ { "vertices": [[0,0,0],[1,0,0],[0,1,0]], "triangles": [[0,1,2]] } ] } } ] } },
      { "id": 8, "name": "Hidden group", "hidden": true,
        "entities": { "faces": [ { "vertices": [[0,0,0],[1,0,0],[0,1,0]], "triangles": [[0,1,2]] } ] } } ],
    "instances": [
      { "definition": "Chair", "layer": "Walls", "transform": { "translate": [0, 0, 100] } },
      { "definition": "Chair", "material": "Black",
        "transform": [0,1,0,0, -1,0,0,0, 0,0,1,0, 50,0,0,1] } ] },
  "camera": { "position": [0, -100, 50], "target": [0, 0, 50], "up": [0, 0, 1],
              "perspective": true, "fov": 90, "aspect": 0 },
  "scenes": [
    { "name": "Plan", "camera": { "position": [0, 0, 1000], "target": [0, 0, 0], "up": [0, 1, 0],
                                  "perspective": false, "orthoHeight": 100, "aspect": 2 } },
    { "name": "No camera" } ]
})";

class SketchupReaderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AbstractSceneNode::registerBuiltInTypes();
        EngineLyricFactory::ensureInstalled();
    }

    void SetUp() override
    {
        const char* tmp = std::getenv("GABLE_TEST_TMP");
        const std::string base = tmp && *tmp ? tmp : "/tmp";
        std::filesystem::create_directories(base);
        std::string templ = base + "/sketchup-XXXXXX";
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        folder = templ;
        std::filesystem::create_directories(folder + "/model");
        // The working directory is another folder than the model's: the
        // import resolves the model's relative names without changing it
        // (other threads resolve theirs against it meanwhile).
        oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(folder);
    }
    void TearDown() override
    {
        EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(folder));
        std::filesystem::current_path(oldCwd);
        std::filesystem::remove_all(folder);
    }

    std::string write(const std::string& name, const std::string& content) const
    {
        const std::string path = folder + "/model/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    bool import(RecordingWalker& walker, const std::string& path, uint32_t mask = 0xFFFFFFFFu)
    {
        SketchupReader reader(path, &walker, Gable::ElementMask(mask), nullptr, "pre/");
        return reader.parse();
    }

    std::istringstream empty;
    std::string folder;
    std::filesystem::path oldCwd;
};

TEST_F(SketchupReaderTest, ModelBecomesMeshesInMetresNamedByEntityPath)
{
    RecordingWalker walker(&empty);
    ASSERT_TRUE(import(walker, write("house.skp", houseModel)));

    const std::vector<std::string> expected = {"pre/root", "pre/root/group7-/group57-Inner", "pre/Chair", "pre/Unused"};
    EXPECT_EQ(walker.geometryOrder, expected);

    const Mesh& root = *walker.geometries.at("pre/root");
    // 4 + 3 + 3 vertices of the three visible faces; the hidden face is out.
    ASSERT_EQ(root.vertices.size(), 10u);
    EXPECT_DOUBLE_EQ(root.vertices[2].x, 2.54);
    EXPECT_DOUBLE_EQ(root.vertices[2].y, 2.54);
    EXPECT_DOUBLE_EQ(root.vertices[4].z, 0.254);
    ASSERT_EQ(root.vertexIndices.size(), 4u);
    EXPECT_EQ(root.vertexIndices[2][0], 4);  // second face starts at vertex 4
    EXPECT_EQ(root.vertexIndices[3][2], 9);
    // Material indices in order of first (material, layer) pair; the back
    // material and its coordinates (s/q, t/q) for the second face.
    EXPECT_EQ(root.materialIndices, (std::vector<int32_t>{0, 0, 1, 2}));
    EXPECT_FLOAT_EQ(root.uvSets[0][5].x, 1.f);
    EXPECT_FLOAT_EQ(root.uvSets[0][6].y, 2.f);
    EXPECT_EQ(root.layerRefs().at(0), std::vector<std::string>{"Walls"});
    EXPECT_EQ(root.layerRefs().at(1), std::vector<std::string>{"Layer0"});
    // Three pairs: a multi material with children for the two non-null ones.
    const AbstractSceneNode* multi = root.materialNode().get();
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(multi->typeName(), "multi");
    std::map<int32_t, std::string> byId;
    for (const auto& link : multi->listChildren())
        if (link && !link->isVoid())
            byId[link->id()] = link->targetParameter();
    EXPECT_EQ(byId, (std::map<int32_t, std::string>{{0, "Material2"}, {1, "White"}}));

    // One pair: a single link named "material".
    const Mesh& chair = *walker.geometries.at("pre/Chair");
    ASSERT_NE(chair.materialNode(), nullptr);
    EXPECT_EQ(chair.materialNode()->name(), "material");
    EXPECT_EQ(chair.materialNode()->targetParameter(), "Wood");
    // One pair with no material: no material at all.
    EXPECT_EQ(walker.geometries.at("pre/Unused")->materialNode(), nullptr);
}

TEST_F(SketchupReaderTest, InstancesComposePlacementsAndInheritMaterials)
{
    RecordingWalker walker(&empty);
    ASSERT_TRUE(import(walker, write("house.skp", houseModel)));

    // The root, the inner group (the outer group has no faces of its own)
    // and two chairs; the hidden group has none.
    ASSERT_EQ(walker.instances.size(), 4u);
    const Instance* root = walker.instance("pre/root");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->material, nullptr);

    const Instance* inner = walker.instance("pre/root/group7-/group57-Inner");
    ASSERT_NE(inner, nullptr);
    EXPECT_NEAR(inner->translation.x, 0.254, 1e-12);
    EXPECT_NEAR(inner->translation.y, 0.508, 1e-12);
    EXPECT_NEAR(inner->translation.z, 0.0, 1e-12);
    ASSERT_NE(inner->material, nullptr);  // the outer group's material
    EXPECT_EQ(inner->material->name(), "default");
    EXPECT_EQ(inner->material->targetParameter(), "White");
    EXPECT_EQ(inner->materialFallback, 1);

    std::vector<const Instance*> chairs;
    std::vector<LayerPaths> chairLayers;
    for (size_t k = 0; k < walker.instances.size(); ++k)
        if (walker.instances[k].geometryName == "pre/Chair") {
            chairs.push_back(&walker.instances[k]);
            chairLayers.push_back(walker.layerPaths[k]);
        }
    ASSERT_EQ(chairs.size(), 2u);
    EXPECT_NEAR(chairs[0]->translation.z, 2.54, 1e-12);
    EXPECT_EQ(chairs[0]->material, nullptr);
    EXPECT_EQ(chairLayers[0], (LayerPaths{{"Walls"}}));
    // Every named layer on the way down is one path, the default one too.
    EXPECT_EQ(chairLayers[1], (LayerPaths{{"Layer0"}}));
    // The quarter turn about z: the x axis goes to y.
    const GableMath::Mat3<double> L = chairs[1]->linear();
    const GableMath::Vec3<double> x(1, 0, 0);
    const GableMath::Vec3<double> image(x.x * L(0, 0) + x.y * L(1, 0) + x.z * L(2, 0),
                                        x.x * L(0, 1) + x.y * L(1, 1) + x.z * L(2, 1),
                                        x.x * L(0, 2) + x.y * L(1, 2) + x.z * L(2, 2));
    EXPECT_NEAR(image.x, 0.0, 1e-12);
    EXPECT_NEAR(image.y, 1.0, 1e-12);
    EXPECT_NEAR(chairs[1]->translation.x, 1.27, 1e-12);
    ASSERT_NE(chairs[1]->material, nullptr);
    EXPECT_EQ(chairs[1]->material->targetParameter(), "Black");
    // The inner group sits on layer Attic inside a group on the default layer.
    for (size_t k = 0; k < walker.instances.size(); ++k)
        if (walker.instances[k].geometryName == "pre/root/group7-/group57-Inner") {
            EXPECT_EQ(walker.layerPaths[k], (LayerPaths{{"Layer0"}, {"Attic"}}));
        }
}

TEST_F(SketchupReaderTest, MaterialsCamerasEnvironmentAndSetup)
{
    RecordingWalker walker(&empty);
    ASSERT_TRUE(import(walker, write("house.skp", houseModel)));

    auto spectrumOf = [&](const std::string& name) {
        return child(child(child(walker.object("material:" + name), "bsdf"), "diffuse"), "spectrum");
    };
    const AbstractSceneNode* red = spectrumOf("Material2");
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red->typeName(), "rgb");
    const auto rgb = red->parameters().find("rgb").value().toVec<float, 3>();
    EXPECT_FLOAT_EQ(rgb[0], 0.8f);
    EXPECT_FLOAT_EQ(rgb[1], 0.f);
    const AbstractSceneNode* white = spectrumOf("White");
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(white->typeName(), "uniform");
    EXPECT_FLOAT_EQ(static_cast<float>(number(*white, "value")), 0.8f);
    const AbstractSceneNode* black = child(walker.object("material:Black"), "bsdf");
    ASSERT_NE(black, nullptr);
    EXPECT_EQ(black->typeName(), "black");

    // The embedded image is written into the model's folder under its own
    // name, not at the path the model names.
    const AbstractSceneNode* image = child(child(child(walker.object("material:Wood"), "bsdf"), "diffuse"), "image");
    ASSERT_NE(image, nullptr);
    const std::string written = folder + "/model/wood.png";
    EXPECT_TRUE(std::filesystem::exists(written));
    EXPECT_EQ(text(*image, "path"), std::filesystem::canonical(written).string());
    const auto scale = child(child(walker.object("material:Wood"), "bsdf"), "diffuse")
                           ->parameters().find("scale").value().toVec<float, 3>();
    EXPECT_FLOAT_EQ(scale[0], 0.5f);  // a textured material reads as white

    // Perspective camera without aspect ratio: 1.5, 36 mm, 960 x 640.
    const AbstractSceneNode* camera = nullptr;
    for (const auto& [key, node] : walker.objects)
        if (node->name() == "default" && key.rfind("setup", 0) != 0)
            camera = node.get();
    ASSERT_NE(camera, nullptr);
    EXPECT_FLOAT_EQ(static_cast<float>(number(*camera, "sensor_ar")), 1.5f);
    EXPECT_NEAR(number(*camera, "sensor_width"), 0.036, 1e-7);
    EXPECT_NEAR(number(*camera, "focallength"), 0.012, 1e-7);
    EXPECT_EQ(number(*camera, "xresolution"), 960);
    EXPECT_EQ(number(*camera, "yresolution"), 640);
    const auto pos = camera->parameters().find("pos").value().toVec<float, 3>();
    EXPECT_FLOAT_EQ(pos[1], -2.54f);

    // Orthographic scene camera: 100 in high, aspect 2.
    const AbstractSceneNode* plan = nullptr;
    for (const auto& [key, node] : walker.objects)
        if (node->name() == "Plan")
            plan = node.get();
    ASSERT_NE(plan, nullptr);
    EXPECT_NEAR(number(*plan, "height"), 2.54, 1e-6);
    EXPECT_NEAR(number(*plan, "width"), 5.08, 1e-6);
    EXPECT_EQ(number(*plan, "xresolution"), 960);
    EXPECT_EQ(number(*plan, "yresolution"), 480);
    // Its sensor spans that width and height (the cameras are made by
    // parameter assignments, not read from a document).
    const auto* ortho = dynamic_cast<const OrthoCamInstrument*>(plan);
    ASSERT_NE(ortho, nullptr);
    const auto low = ortho->sampleSensorPoint(0.f, 0.f);
    const auto high = ortho->sampleSensorPoint(1.f, 1.f);
    EXPECT_NEAR(high.x - low.x, 5.08, 1e-5);
    EXPECT_NEAR(high.y - low.y, 2.54, 1e-5);
    // Only the scene with a camera of its own makes one.
    for (const auto& [key, node] : walker.objects)
        EXPECT_NE(node->name(), "No camera");

    // Environment and setup with the named, non-default layers.
    bool environment = false;
    const AbstractSceneNode* setup = nullptr;
    for (const auto& [key, node] : walker.objects) {
        if (node->name() == "environment")
            environment = true;
        if (key.rfind("setup", 0) == 0)
            setup = node.get();
    }
    EXPECT_TRUE(environment);
    ASSERT_NE(setup, nullptr);
    const AbstractSceneNode* active = child(setup, "instrument");
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->targetParameter(), "default");
    const AbstractSceneNode* layers = child(setup, "layers");
    ASSERT_NE(layers, nullptr);
    std::map<std::string, bool> visible;
    for (const auto& l : layers->listChildren())
        if (l && !l->isVoid())
            visible[l->name()] = l->parameters().find("visible").value().toBool();
    EXPECT_EQ(visible, (std::map<std::string, bool>{{"Walls", true}, {"Attic", false}}));
}

TEST_F(SketchupReaderTest, TextureFileNextToTheModelIsUsedAndNotRewritten)
{
    const std::string existing = write("wood.png", "already here");
    RecordingWalker walker(&empty);
    ASSERT_TRUE(import(walker, write("house.skp", houseModel), 16));
    std::ifstream in(existing);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "already here");
    const AbstractSceneNode* image = child(child(child(walker.object("material:Wood"), "bsdf"), "diffuse"), "image");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(text(*image, "path"), std::filesystem::canonical(existing).string());
    // Nothing was written anywhere else in the test's folder.
    size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2u);
}

TEST_F(SketchupReaderTest, AbortStopsTheImport)
{
    RecordingWalker walker(&empty);
    std::atomic<bool> abort{true};
    SketchupReader reader(write("house.skp", houseModel), &walker, Gable::ElementMask(0xFFFFFFFFu), &abort, "");
    EXPECT_FALSE(reader.parse());
    EXPECT_TRUE(walker.geometries.empty());
    EXPECT_TRUE(walker.instances.empty());
}

TEST_F(SketchupReaderTest, GeometryMaskMakesMeshesOnly)
{
    RecordingWalker walker(&empty);
    ASSERT_TRUE(import(walker, write("house.skp", houseModel), 2));
    EXPECT_EQ(walker.geometries.size(), 4u);
    EXPECT_TRUE(walker.instances.empty());
    EXPECT_TRUE(walker.objects.empty());
}

TEST_F(SketchupReaderTest, UnreadableModelsFailWithTheirMessage)
{
    std::string binary("\xff\xfe\xff\x0eS\0k\0e\0t\0c\0h\0U\0p\0 \0M\0o\0d\0e\0l\0", 30);
    binary.append(200, '\x01');
    const std::pair<const char*, std::string> cases[] = {
        {"binary.skp", binary},
        {"broken.skp", "{ \"sketchupModel\": 1, \"entities\": "},
        {"unknown.skp", R"({"sketchupModel": 1, "entities": {"faces": [{"front": "Nothing"}]}})"},
        {"range.skp", R"({"sketchupModel": 1, "entities": {"faces": [{"vertices": [[0,0,0]], "triangles": [[0,0,1]]}]}})"},
    };
    for (const auto& [name, content] : cases) {
        RecordingWalker walker(&empty);
        LogCapture::instance().clear();
        const std::string path = write(name, content);
        EXPECT_FALSE(import(walker, path)) << name;
        EXPECT_TRUE(walker.geometries.empty()) << name;
        bool logged = false;
        for (const auto& e : LogCapture::instance().entries())
            logged = logged || e.text.find("Failed loading Sketchup Model " + path) != std::string::npos;
        EXPECT_TRUE(logged) << name;
    }
    RecordingWalker walker(&empty);
    EXPECT_FALSE(import(walker, folder + "/model/missing.skp"));
}

// A definition placed inside itself, directly or through another, fails
// the import naming the model and the definition; one definition placed
// twice within another (no cycle) imports both instances.
TEST_F(SketchupReaderTest, DefinitionsPlacedWithinThemselvesFail)
{
    auto model = [](const std::string& a, const std::string& b) {
        const std::string face = R"("faces": [{"vertices": [[0,0,0],[1,0,0],[0,1,0]], "triangles": [[0,1,2]]}])";
        return R"({"sketchupModel": 1, "definitions": [{"name": "A", "entities": {)" + face + R"(, "instances": [)" + a +
               R"(]}}, {"name": "B", "entities": {)" + face + R"(, "instances": [)" + b +
               R"(]}}], "entities": {"instances": [{"definition": "A"}]}})";
    };
    const std::string inA = R"({"definition": "A"})", inB = R"({"definition": "B"})";
    const std::pair<std::string, std::string> cycles[] = {{model(inA, ""), "A"}, {model(inB, inA), "A"}};
    for (const auto& [content, name] : cycles) {
        RecordingWalker walker(&empty);
        LogScope log;
        const std::string path = write("cycle.skp", content);
        EXPECT_FALSE(import(walker, path)) << content;
        EXPECT_TRUE(log.contains("Sketchup Model " + path + " : component definition \"" + name +
                                 "\" holds an instance of itself"))
            << content;
    }
    RecordingWalker walker(&empty);
    ASSERT_TRUE(import(walker, write("twice.skp", model(inB + "," + inB, ""))));
    EXPECT_EQ(walker.instances.size(), 3u); // A, and B twice inside it
}

// Definitions that each place the next twice, 12 levels deep, make 4095
// placements: beyond a limit of 1000 the import fails with the reason; 8
// levels (255 placements) import.
TEST_F(SketchupReaderTest, PlacementsBeyondTheLimitFail)
{
    auto model = [](int levels) {
        std::string definitions;
        for (int i = 0; i < levels; ++i) {
            const std::string next = R"({"definition": "D)" + std::to_string(i + 1) + R"("})";
            definitions += std::string(i ? "," : "") + R"({"name": "D)" + std::to_string(i) +
                           R"(", "entities": {"faces": [{"vertices": [[0,0,0],[1,0,0],[0,1,0]], "triangles": [[0,1,2]]}],
                           "instances": [)" + (i + 1 < levels ? next + "," + next : "") + "]}}";
        }
        return R"({"sketchupModel": 1, "definitions": [)" + definitions +
               R"(], "entities": {"instances": [{"definition": "D0"}]}})";
    };
    const uint64_t limit = SketchupReader::placementLimit;
    SketchupReader::placementLimit = 1000;
    {
        RecordingWalker walker(&empty);
        ASSERT_TRUE(import(walker, write("fine.skp", model(8))));
        EXPECT_EQ(walker.instances.size(), 255u);
    }
    RecordingWalker walker(&empty);
    LogScope log;
    const std::string path = write("bomb.skp", model(12));
    EXPECT_FALSE(import(walker, path));
    SketchupReader::placementLimit = limit;
    EXPECT_TRUE(log.contains("Sketchup Model " + path +
                             " : more than 1000 groups and component instances to place, the import stops"));
}

TEST(SketchuPPTest, StringsAndTransformations)
{
    // Names with a leading asterisk and the UTF-8 copy of exactly the length.
    SketchuPP::String s;
    size_t length = 99;
    EXPECT_EQ(SUStringGetUTF8Length(*s.ref(), &length), SU_ERROR_NONE);
    EXPECT_EQ(length, 0u);
    bool ok = false;
    EXPECT_EQ(s.value(&ok), "");
    EXPECT_TRUE(ok);

    // A texture's embedded image through an image representation.
    {
        SketchuPP::ApiInitializer api;
        char templ[] = "/tmp/sketchupp-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        const std::string path = std::string(templ) + "/m.skp";
        std::ofstream(path) << R"({"sketchupModel": 1, "materials": [{"name": "*7", "type": 2,
            "color": [1, 2, 3, 4], "texture": {"file": "t.png", "image": "abc"}}]})";
        SketchuPP::Model model;
        ASSERT_TRUE(model.load(path));
        const std::vector<SketchuPP::Material> materials = model.materials();
        ASSERT_EQ(materials.size(), 1u);
        EXPECT_EQ(materials[0].name(&ok), "Material7");
        ok = true;
        EXPECT_EQ(materials[0].color(&ok), 0x04030201u);
        EXPECT_TRUE(ok);
        const SketchuPP::Texture texture = materials[0].texture();
        ASSERT_FALSE(texture.isNull());
        EXPECT_EQ(texture.width(), 0u);
        const SketchuPP::ImageRep rep = texture.createImageRep();
        EXPECT_EQ(rep.dataSize(), 3u);
        EXPECT_EQ(rep.getData(), (std::vector<uint8_t>{'a', 'b', 'c'}));
        model.free();
        EXPECT_TRUE(model.isInvalid());
        std::filesystem::remove_all(templ);
    }

    // this * other: the other applies first.
    SUTransformation a{}, b{};
    for (int k = 0; k < 4; ++k)
        a.values[5 * k] = b.values[5 * k] = 1.0;
    a.values[0] = 2.0;   // scale x by 2
    b.values[12] = 3.0;  // then translate by 3 along x first
    const SketchuPP::Transformation ab = SketchuPP::Transformation(a) * SketchuPP::Transformation(b);
    EXPECT_EQ(ab.values[12], 6.0);
    EXPECT_EQ(ab.values[0], 2.0);
    const SketchuPP::Transformation ba = SketchuPP::Transformation(b) * SketchuPP::Transformation(a);
    EXPECT_EQ(ba.values[12], 3.0);
}

} // namespace
