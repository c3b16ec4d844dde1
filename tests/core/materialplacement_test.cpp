// One scene, its materials placed in different ways: on the instances, on
// the geometries (attribute link, material element, multi material), through
// layer references of the geometries, in an imported document with a
// prefix, in a node library. Every placement that resolves to the same
// materials must render the same light: the same seeded estimates of the
// path tracer and of the bidirectional tracer, bit for bit.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/common.h"
#include "core/bidirectionnaltracer.h"
#include "core/lightsample.h"
#include "core/library.h"
#include "core/pathtracer.h"
#include "core/renderercontrol.h"
#include "core/scene.h"
#include "renderer/renderconfig.h"
#include "tests/core/scenetestnodes.h"
#include "tests/core/tracertestscenes.h"

namespace {

// The wavelength range of the samples in metres, 380 to 780 nm.
constexpr float kWlMin = 3.8e-7f;
constexpr float kWlMax = 7.8e-7f;

// Scene, library and imported part all get the same root element from here.
std::string document(const std::string& body)
{
    return "<?xml version=\"1.0\"?><lyricroot version=\"12.2.8\">" + body + "</lyricroot>";
}

// The materials: a white and a red Lambertian floor (material indices 0 and
// 1 of the floor mesh) and an emitting ball that reflects nothing.
const char* const kMaterials = R"(
    <material type="generic" name="white"><filtershader type="constant" name="diffuse" value="0.8"/></material>
    <material type="generic" name="red"><filtershader type="constant" name="diffuse" value="0.3"/></material>
    <material type="generic" name="lamp"><bsdf type="black" name="bsdf"/>
      <emitter type="lambertian" name="emitter" metric="basespectrum" quantity="specrad" multiplier="2">
        <spectrum type="uniform" name="base" value="1"/></emitter></material>
    <material type="generic" name="black"><filtershader type="constant" name="diffuse" value="0"/></material>)";

// The targets are bare names, so this text has to stand in the same document as kMaterials. Each
// id is the material index of the mesh that the child serves.
const char* const kMulti = R"(<material type="multi" name="floormulti">
      <material type="linked" name="m0" id="0" target="white"/>
      <material type="linked" name="m1" id="1" target="red"/></material>)";

// The floor: two triangles of a 2 m square at y = 0, facing up, with
// material indices 0 and 1; `extra` goes into the geometry element.
std::string floorGeometry(const std::string& name, const std::string& attributes, const std::string& extra)
{
    // Attributes follow a closing quote directly, so a non-empty string must begin with a space.
    // Each group of four numbers in tris is three vertex indices and a material index: 0 1 2 with
    // material 0, then 0 2 3 with material 1.
    return "<geometry type=\"mesh\" name=\"" + name + "\"" + attributes + ">" + extra +
           R"(<data><vertices>-1 0 -1 -1 0 1 1 0 1 1 0 -1</vertices>
              <normals>0 1 0 0 1 0 0 1 0 0 1 0</normals>
              <tris type="vm">0 1 2 0 0 2 3 1</tris></data></geometry>)";
}

std::string ballGeometry(const std::string& name, const std::string& attributes, const std::string& extra)
{
    return "<geometry type=\"sphere\" name=\"" + name + "\" radius=\"0.25\"" + attributes + ">" + extra +
           "</geometry>";
}

std::string instances(const std::string& prefix, const std::string& floorMaterial, const std::string& ballMaterial)
{
    // An empty name leaves the attribute out altogether, so the instance does not override what
    // the geometry brings.
    auto attribute = [](const std::string& m) { return m.empty() ? std::string() : " material=\"" + m + "\""; };
    // The prefix goes on the geometry names only; material names are used as given.
    return "<instance geometry=\"" + prefix + "floor\"" + attribute(floorMaterial) + "/><instance geometry=\"" +
           prefix + "ball\"" + attribute(ballMaterial) +
           "><transform type=\"translate\" values=\"0.3 0.6 0.2\"/></instance>";
}

// The camera looks down at the floor under a dim grey sky; `layers` is the
// content of the setup's layer set.
std::string setupAndCamera(const std::string& layers = "")
{
    // From (0, 2.5, 2.5) along (0, -1, -1) the view axis meets y = 0 at the origin, the middle of
    // the floor. The path depths 6 and 7 are the numbers renderDocument passes to its tracers.
    return R"(<instrument type="idealrectcam" name="cam" pos="0 2.5 2.5" forwards="0 -1 -1" up="0 1 0"
                  sensor_width="0.036" focallength="0.03" fnumber="16" shutter="0.01">
                <sensor type="energy" name="sensor"/></instrument>
              <environment type="uniform" name="sky" normalize="avgrad" value="0.25"/>
              <setup type="default" name="main" xresolution="6" yresolution="4" lightpathdepth="6" backpathdepth="7">
                <instrument type="linked" name="instrument" target="cam"/>
                <environment type="linked" name="environment" target="sky"/>
                <layer type="generic" name="layers">)" +
           layers + "</layer></setup><prm defaultsetup=\"main\"/>";
}

// The layer's name is what a geometry's l0 attribute refers to; its linked material is what that
// reference resolves to.
std::string layerWith(const std::string& name, const std::string& material)
{
    return "<layer type=\"generic\" name=\"" + name + "\"><material type=\"linked\" name=\"material\" target=\"" +
           material + "\"/></layer>";
}

struct Rendered
{
    std::vector<double> values; // every sample of every estimate, in order
    // The sum over both tracers, which shows that the compared values are not all zero.
    double light = 0.0;
    // Stays false when reading or preparing fails. The values are then empty, and two failed
    // renders would compare equal, so check this first.
    bool ok = false;
};

// n seeded estimates of each tracer over the prepared scene.
Rendered renderDocument(const std::string& text, const std::string& libraryFolder)
{
    Rendered r;
    Scene scene;
    std::istringstream in(text);
    if (!scene.read(&in))
        return r;
    RenderConfig config;
    // Set for every document, though only the one with lib:: names needs it.
    config.set("library_paths", libraryFolder);
    if (!scene.prepareForRendering(2, config, RendererControl()))
        return r;
    const unsigned long long receptors = 1;
    std::vector<LightSample> samples(PathTracerEnhanced::sampleCapacity, LightSample(receptors, kWlMin, kWlMax));
    // New samplers with fixed seeds in every call give each document the same random numbers.
    // Without that, a bitwise comparison between documents would mean nothing.
    TracerTest::Sampler pathSampler(11), bidirSampler(12);
    PathTracerEnhanced path(&pathSampler, &scene, 7, receptors, 1);
    BidirectionnalTracer bidir(&bidirSampler, &scene, 6, 7, receptors, 1);
    // Each tracer is paired with the sampler it was built on, because the loop has to advance that
    // very one.
    const std::pair<AbstractTracer*, AbstractSampler*> tracers[] = {{&path, &pathSampler}, {&bidir, &bidirSampler}};
    for (const auto& [tracer, sampler] : tracers)
        for (int k = 0; k < 3000; ++k) {
            sampler->nextVector();
            const int count = tracer->estimateRadiance(samples.data());
            // The count goes in before the samples, so an estimate without any still leaves a
            // trace. An estimate of two samples adds 1 + 2 * 3 = 7 values.
            r.values.push_back(count);
            for (int j = 0; j < count && j < PathTracerEnhanced::sampleCapacity; ++j) {
                // The wavelength lanes are summed to one number; the image point follows, so light
                // landing at another place on the image also shows as a difference.
                r.values.push_back(samples[j].values[0].sum());
                r.light += samples[j].values[0].sum();
                r.values.push_back(samples[j].imagePoint.x);
                r.values.push_back(samples[j].imagePoint.y);
            }
        }
    r.ok = true;
    return r;
}

class MaterialPlacement : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(Common::initialize(false, "")); }

    void SetUp() override
    {
        folder = sceneTestFolder("placement");
        // A library "lib" of the materials and the multi material.
        const std::string libraryDocument = document(std::string(kMaterials) + kMulti);
        // The multi material's links to white and red are resolved within the library, as the
        // scene that uses it defines neither.
        std::istringstream in(libraryDocument);
        ASSERT_TRUE(Library::create(folder + "/lib.lylib", &in, nullptr));
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string writeImport(const std::string& body)
    {
        const std::string path = folder + "/part.lyxml";
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before the path is handed to a scene. A further call overwrites the file.
        std::ofstream(path) << document(body);
        return path;
    }

    std::string folder;
};

TEST_F(MaterialPlacement, EveryPlacementRendersTheSameLight)
{
    const std::string materials = std::string(kMaterials) + kMulti;
    const std::string plainFloor = floorGeometry("floor", "", "");
    const std::string plainBall = ballGeometry("ball", "", "");

    struct Case
    {
        // The body is a function because the import case has to write its file first; it runs when
        // its turn comes in the loop.
        const char* name;
        std::function<std::string()> body;
    };
    const Case cases[] = {
        {"on the geometries, as attribute links",
         [&] {
             return materials + floorGeometry("floor", " material=\"floormulti\"", "") +
                    ballGeometry("ball", " material=\"lamp\"", "") + instances("", "", "");
         }},
        {"on the geometries, as material elements",
         [&] {
             // As a child element the material must be named "material" to take the place that the
             // attribute fills in the case before.
             const std::string multi = R"(<material type="multi" name="material">
                 <material type="linked" name="m0" id="0" target="white"/>
                 <material type="linked" name="m1" id="1" target="red"/></material>)";
             return materials + floorGeometry("floor", "", multi) +
                    ballGeometry("ball", "", "<material type=\"linked\" name=\"material\" target=\"lamp\"/>") +
                    instances("", "", "");
         }},
        {"through layer references of the geometries, over the geometry's own material",
         [&] {
             // The floor's own black material has to lose against the layers w and r of the setup,
             // picked by material index 0 and 1. The ball has no material of its own and gets the
             // lamp through l.
             return materials +
                    floorGeometry("floor", " material=\"black\"",
                                  "<layer matid=\"0\" l0=\"w\"/><layer matid=\"1\" l0=\"r\"/>") +
                    ballGeometry("ball", "", "<layer matid=\"0\" l0=\"l\"/>") + instances("", "", "");
         }},
        {"on the instances, over the geometries' own materials",
         [&] {
             // Black on both geometries makes a wrong precedence visible: the floor would reflect
             // nothing and the ball would not emit.
             return materials + floorGeometry("floor", " material=\"black\"", "") +
                    ballGeometry("ball", " material=\"black\"", "") + instances("", "floormulti", "lamp");
         }},
        {"in an imported document with a prefix",
         [&] {
             // Links inside the part use plain names, while the importing document sees its
             // geometries as p_floor and p_ball.
             const std::string part = writeImport(materials + floorGeometry("floor", " material=\"floormulti\"", "") +
                                                  ballGeometry("ball", " material=\"lamp\"", ""));
             return "<import path=\"" + part + "\" prefix=\"p_\"/>" + instances("p_", "", "");
         }},
        {"in a node library",
         [&] {
             // No materials stand in this body; the geometries reach them by qualified name
             // through library_paths.
             return floorGeometry("floor", " material=\"lib::floormulti\"", "") +
                    ballGeometry("ball", " material=\"lib::lamp\"", "") + instances("", "", "");
         }},
    };

    // The same layer set goes into every document, the reference included, so the documents differ
    // in placement alone.
    const std::string layers = layerWith("w", "white") + layerWith("r", "red") + layerWith("l", "lamp");
    const Rendered reference =
        renderDocument(document(materials + plainFloor + plainBall + instances("", "floormulti", "lamp") +
                                setupAndCamera(layers)),
                       folder);
    ASSERT_TRUE(reference.ok);
    // If everything were dark, equal results would prove nothing.
    ASSERT_GT(reference.light, 0.0);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rendered r = renderDocument(document(c.body() + setupAndCamera(layers)), folder);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.values.size(), reference.values.size());
        // Exact equality without tolerance: one differing bit in a sum, or one NaN, fails the
        // case.
        EXPECT_TRUE(r.values == reference.values);
    }
}

} // namespace
