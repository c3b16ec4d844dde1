// The CAD import's records and rules that need no CAD file: image-file
// test, render info of a layer list, material selection and naming, the
// material trees, image names, generated cameras and the focus rule.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "files/cad/cadgeometry.h"
#include "files/cad/cadmaterials.h"
#include "files/cad/cadscene.h"
#include "gabletypes/gablevalue.h"
#include "nodes/instruments/idealrectcaminstrument.h"
#include "nodes/instruments/orthocaminstrument.h"
#include "nodes/scenenode/abstractscenenode.h"

namespace {

using Vec3f = GableMath::Vec3<float>;

class CadRules : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite: the tests below create nodes by type, which
    // needs the built-in types registered.
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// A colorId of -1 means the layer has no colour, and an empty renderInfo that it names no
// material.
CADHierarchyLayer layer(const std::string& name, int32_t colorId, const std::string& renderInfo = "",
                        const std::string& texture = "")
{
    CADHierarchyLayer l;
    l.name = name;
    l.colorId = colorId;
    l.renderInfoName = renderInfo;
    l.texturePath = texture;
    return l;
}

CADMaterial record(const std::string& name, const std::string& texture = "")
{
    CADMaterial m;
    m.name = name;
    m.texturePath = texture;
    return m;
}

// `name` must be a parameter the node has, since the result of find is used without a test.
std::array<float, 3> vec3(const AbstractSceneNode& node, const char* name)
{
    return node.parameters().find(name).value().toVec<float, 3>();
}

// Integer parameters such as the resolutions come through here too; as doubles they are still
// exact, so the tests compare them with EXPECT_EQ.
double number(const AbstractSceneNode& node, const char* name)
{
    return node.parameters().find(name).value().toNumber<double>();
}

TEST_F(CadRules, ImageFilesAreKnownByTheirExtensionInAnyCase)
{
    struct Case
    {
        const char* path;
        bool image;
    };
    // "x.tiff" counts as an image but "wall.tif" does not. The empty path, ".pn" and "x" are
    // shorter than any accepted extension and must be turned down without reading before their
    // start.
    const Case cases[] = {{"photo.jpeg", true}, {"C:\\Tex\\WOOD.Png", true}, {"x.tiff", true}, {"a.JPG", true},
                          {"b.bmp", true},      {"mixed.Jpeg", true},        {"wall.tif", false}, {"a.gif", false},
                          {"", false},          {".pn", false},              {"x", false},        {"tex.tga", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(isImageFile(c.path), c.image);
    }
    // Only ASCII letters change; the two bytes above 127 pass through, so UTF-8 text stays intact.
    EXPECT_EQ(toUppercase("aZ9_\xc3\xa9"), "AZ9_\xc3\xa9");
    EXPECT_EQ(value_or_empty(nullptr), "");
}

TEST_F(CadRules, RenderInfoOfLayersTakesColourAndNameSeparately)
{
    // Without layers the result is the "nothing found" record: colour -1 and no name.
    EXPECT_EQ(getHierarchyRenderInfo({}, false, true).colorId, -1);
    EXPECT_TRUE(getHierarchyRenderInfo({}, false, true).name.empty());

    // The list runs from the outermost layer to the innermost. "a" carries nothing, "b" only a
    // colour, "c" both, so each walk below ends differently.
    std::vector<CADHierarchyLayer> layers = {layer("a", -1), layer("b", 5), layer("c", 7, "Steel", "steel.png")};
    layers[2].textureTransform[0][2] = 0.5;
    struct Case
    {
        bool stopAtFirst, outermostFirst;
        int32_t colorId;
        const char* name;
    };
    // From the outside, colour 5 comes from "b" and the name from "c", as each is searched for on
    // its own. With stopAtFirst the walk ends at "b", the first layer that carries anything, so
    // the name stays empty. From the inside "c" gives both, 7 and "Steel".
    const Case cases[] = {{false, true, 5, "Steel"}, {true, true, 5, ""}, {false, false, 7, "Steel"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stopAtFirst) + std::to_string(c.outermostFirst));
        const CADRenderInfo info = getHierarchyRenderInfo(layers, c.stopAtFirst, c.outermostFirst);
        EXPECT_EQ(info.colorId, c.colorId);
        EXPECT_EQ(info.name, c.name);
        // The texture travels with the name.
        EXPECT_EQ(info.texturePath, info.name.empty() ? "" : "steel.png");
        EXPECT_EQ(info.textureTransform[0][2], info.name.empty() ? 0.0 : 0.5);
    }
}

TEST_F(CadRules, MaterialRecordsCompareAndHashByAllFields)
{
    CADMaterial a = record("Oak", "oak.png");
    CADMaterial b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(CADMaterialHash()(a), CADMaterialHash()(b));
    // 0.0 and -0.0 compare equal but differ in their bits. Equal records must hash alike, so a
    // hash over the raw bytes would fail here.
    b.textureTransform[1][1] = -0.0;
    a.textureTransform[1][1] = 0.0;
    EXPECT_EQ(a, b);
    EXPECT_EQ(CADMaterialHash()(a), CADMaterialHash()(b));
    // One matrix entry is enough to make records unequal. Their hashes are not compared, because
    // unequal records may collide.
    b.textureTransform[2][0] = 3.0;
    EXPECT_NE(a, b);
}

// The numbers live in the selection object, so the order of the calls matters: colour 7 comes
// first and gets #001, 3 gets #002, and 7 finds its old number again. Colour -1 takes no number
// and falls back to the default name.
TEST_F(CadRules, ColoursAreNumberedInOrderOfFirstUse)
{
    CADMaterialSettings settings;
    settings.importColorAsMaterial = true;
    CADMaterialSelection selection(settings);
    const std::string prefix = "CAD Materials/Generated/Colors/";
    EXPECT_EQ(selection.selectMaterial({}, 7, "dflt").name, prefix + "Color #001");
    EXPECT_EQ(selection.selectMaterial({}, 3, "dflt").name, prefix + "Color #002");
    EXPECT_EQ(selection.selectMaterial({}, 7, "dflt").name, prefix + "Color #001");
    EXPECT_EQ(selection.selectMaterial({}, -1, "dflt").name, "dflt");
    // A render info goes before the colour when materials are imported.
    const CADMaterial steel = selection.selectMaterial(record("Steel"), 7, "dflt");
    EXPECT_EQ(steel.name, "CAD Materials/Extracted/Steel");
    EXPECT_TRUE(steel.texturePath.empty());
}

TEST_F(CadRules, TexturedRecordsAreNumberedPerRenderInfoName)
{
    CADMaterialSelection selection;
    const CADMaterial first = record("Oak", "a/oak.png");
    const CADMaterial second = record("Oak", "b/oak2.png");
    EXPECT_EQ(selection.selectMaterial(first, -1, "d").name, "CAD Materials/Extracted/Oak");
    // Same name but another texture path, so this is a second material. The first one carries no
    // suffix and the count starts at (01) with the second.
    EXPECT_EQ(selection.selectMaterial(second, -1, "d").name, "CAD Materials/Extracted/Oak (01)");
    // Asking again for the first record must find its old entry and not use up a number.
    const CADMaterial again = selection.selectMaterial(first, -1, "d");
    EXPECT_EQ(again.name, "CAD Materials/Extracted/Oak");
    EXPECT_EQ(again.texturePath, "a/oak.png");

    // Without imported materials the default name is the prefix; the
    // numbering still counts per render-info name.
    selection.settings.importMaterials = false;
    // This is the third texture seen under "Oak", hence (02), although the visible prefix is now
    // "Geo/Bolt".
    EXPECT_EQ(selection.selectMaterial(record("Oak", "c/oak3.png"), -1, "Geo/Bolt").name, "Geo/Bolt (02)");

    // A texture path equal to the name, or textures off: the extracted name
    // with the path kept.
    CADMaterialSelection plain;
    EXPECT_EQ(plain.selectMaterial(record("x.png", "x.png"), -1, "d").texturePath, "x.png");
    plain.settings.importTextures = false;
    const CADMaterial untextured = plain.selectMaterial(record("Oak", "a/oak.png"), -1, "d");
    EXPECT_EQ(untextured.name, "CAD Materials/Extracted/Oak");
    EXPECT_EQ(untextured.texturePath, "a/oak.png");

    // All settings off: always the default name.
    CADMaterialSettings off;
    off.importMaterials = off.importColorAsMaterial = off.importTextures = false;
    CADMaterialSelection none(off);
    // Colour 4 and the texture are both given, to show that neither gets past its switch.
    EXPECT_EQ(none.selectMaterial(record("Oak", "a/oak.png"), 4, "d").name, "d");
}

TEST_F(CadRules, DefaultNamesJoinTheInnermostLevels)
{
    const std::vector<CADHierarchyLayer> layers = {layer("Car", -1), layer("Wheel", -1)};
    struct Case
    {
        int32_t level;
        bool dashes;
        const char* name;
    };
    // The level counts the layers kept in front of the object's name, from the innermost outwards:
    // 1 keeps only "Wheel", 0 none. A level beyond the depth, such as 9, keeps them all, and so
    // does -1. The flag changes only the separator, from "/" to " - ".
    const Case cases[] = {{2, false, "Car/Wheel/Bolt_2"}, {2, true, "Car - Wheel - Bolt_2"},
                          {1, false, "Wheel/Bolt_2"},     {0, false, "Bolt_2"},
                          {9, false, "Car/Wheel/Bolt_2"}, {-1, true, "Car - Wheel - Bolt_2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CADMaterialSettings s;
        s.hierarchyNamingLevel = c.level;
        s.useHierarchyAsNamePrefix = c.dashes;
        EXPECT_EQ(CADMaterialSelection(s).defaultMaterialName(layers, "Bolt_2"),
                  std::string("CAD Materials/Generated/Geometries/") + c.name);
    }
}

TEST_F(CadRules, LambertianColourIsLimitedToLengthOneHalf)
{
    struct Case
    {
        Vec3f in, out;
    };
    // Grey 0.8 has length 0.8 * sqrt(3), about 1.39, and is scaled down to length 0.5, which
    // leaves about 0.289 per channel. The second colour has length sqrt(0.14), about 0.37, and
    // must pass unchanged.
    const float k = 0.5f / std::sqrt(3.0f);
    const Case cases[] = {{Vec3f(0.8f, 0.8f, 0.8f), Vec3f(k, k, k)}, {Vec3f(0.2f, 0.3f, 0.1f), Vec3f(0.2f, 0.3f, 0.1f)}};
    for (const Case& c : cases) {
        auto material = make_lambertian("CAD Materials/Extracted/Steel", c.in);
        ASSERT_TRUE(material);
        EXPECT_EQ(material->className(), "material");
        EXPECT_EQ(material->typeName(), "generic");
        // Walks the tree from material to bsdf to diffuse shader to spectrum. Each step is an
        // ASSERT because the next line dereferences its result.
        auto bsdf = material->getChild<AbstractSceneNode>("bsdf");
        ASSERT_TRUE(bsdf);
        EXPECT_EQ(bsdf->typeName(), "lambertian");
        auto shader = bsdf->getChild<AbstractSceneNode>("diffuse");
        ASSERT_TRUE(shader);
        EXPECT_EQ(shader->typeName(), "uniform");
        auto spectrum = shader->getChild<AbstractSceneNode>("spectrum");
        ASSERT_TRUE(spectrum);
        EXPECT_EQ(spectrum->typeName(), "rgb");
        const auto rgb = vec3(*spectrum, "rgb");
        EXPECT_NEAR(rgb[0], c.out.x, 1e-5f);
        EXPECT_NEAR(rgb[1], c.out.y, 1e-5f);
        EXPECT_NEAR(rgb[2], c.out.z, 1e-5f);
    }
    // A name the node factory refuses gives no material, and no crash.
    EXPECT_FALSE(make_lambertian(std::string("bad\x01name"), Vec3f(0.1f, 0.1f, 0.1f)));
}

// The full path decides whether an image is new, while only the file name, cut at either kind of
// slash, goes into the result. So "/b/wood.png" is new but clashes with the earlier name, and its
// number follows the extension.
TEST_F(CadRules, ImageNamesAreNumberedPerFileName)
{
    CADImageNames names;
    bool isNew = false;
    EXPECT_EQ(names.nameFor("C:\\a\\wood.png", &isNew), "CAD Images/Extracted/wood.png");
    EXPECT_TRUE(isNew);
    EXPECT_EQ(names.nameFor("C:\\a\\wood.png", &isNew), "CAD Images/Extracted/wood.png");
    EXPECT_FALSE(isNew);
    EXPECT_EQ(names.nameFor("/b/wood.png", &isNew), "CAD Images/Extracted/wood.png (1)");
    EXPECT_TRUE(isNew);
    EXPECT_EQ(names.nameFor("plain.jpg", &isNew), "CAD Images/Extracted/plain.jpg");
}

TEST_F(CadRules, ColourSequenceRepeatsFromItsSeedWithinRange)
{
    // Two sequences with one seed must stay in step, which keeps generated colours the same from
    // run to run.
    CADColorSequence a(42), b(42);
    for (int i = 0; i < 100; ++i) {
        const int v = a.next();
        EXPECT_EQ(v, b.next());
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 32767);
    }
    // Each channel is held within 0.2 to 0.8, so a generated colour is neither near black nor near
    // white.
    const Vec3f c = CADColorSequence(42).nextColour();
    for (float x : {c.x, c.y, c.z}) {
        EXPECT_GE(x, 0.2f);
        EXPECT_LE(x, 0.8f);
    }
}

TEST_F(CadRules, DefaultCamerasFrameTheBox)
{
    const auto cameras = make_default_instruments(Vec3f(0, 0, 0), Vec3f(10, 20, 30), "CAD Instruments/Generated/");
    // An ASSERT, since the test indexes cameras 0 and 6 below.
    ASSERT_EQ(cameras.size(), 7u);
    for (size_t i = 0; i < cameras.size(); ++i) {
        ASSERT_TRUE(cameras[i]);
        EXPECT_EQ(cameras[i]->name(), "CAD Instruments/Generated/" + defaultViewNames()[i]);
        EXPECT_EQ(cameras[i]->typeName(), "orthocam");
    }
    const AbstractSceneNode& top = *cameras[0];
    // The box centre is (5, 10, 15), and the camera stands back from it by the sum of the sides,
    // 10 + 20 + 30 = 60, so z is 75.
    EXPECT_EQ(vec3(top, "pos"), (std::array<float, 3>{5, 10, 75}));
    // The picture is a quarter larger than the box: 1.25 * 10 wide and 1.25 * 20 high. The x
    // resolution is 1280 and y follows the aspect, 1280 * 25 / 12.5 = 2560.
    EXPECT_NEAR(number(top, "width"), 12.5, 1e-5);
    EXPECT_NEAR(number(top, "height"), 25.0, 1e-5);
    EXPECT_EQ(number(top, "xresolution"), 1280);
    EXPECT_EQ(number(top, "yresolution"), 2560);

    // The isometric camera looks along -(1,1,1) from C + (Sx+Sy+Sz)(1,1,1),
    // its width the box's extent across the view.
    const AbstractSceneNode& iso = *cameras[6];
    const auto pos = vec3(iso, "pos");
    EXPECT_NEAR(pos[0], 65.0f, 1e-3f);
    EXPECT_NEAR(pos[1], 70.0f, 1e-3f);
    EXPECT_NEAR(pos[2], 75.0f, 1e-3f);
    const auto up = vec3(iso, "up");
    // The up vector is the y axis with its part along the view taken out: (0,1,0) - (1,1,1)/3 =
    // (-1,2,-1)/3, then normalised.
    EXPECT_NEAR(up[0], -1.0f / std::sqrt(6.0f), 1e-5f);
    EXPECT_NEAR(up[1], 2.0f / std::sqrt(6.0f), 1e-5f);

    // A box without size still gives cameras, with a square picture.
    for (const auto& c : make_default_instruments(Vec3f(0, 0, 0), Vec3f(0, 0, 0), "p/")) {
        ASSERT_TRUE(c);
        // Width and height are both 0 here, so the aspect would be 0/0; the y resolution must fall
        // back to that of x.
        EXPECT_EQ(number(*c, "yresolution"), 1280);
    }
}

// The result is the sum of half side times absolute direction component over the axes, and the
// direction is not normalised. With half sides 1, 2, 3, the direction (0,2,0) gives 2 * 2 = 4 and
// (1,1,1) gives 1 + 2 + 3 = 6. A box that is a single point gives 0.
TEST_F(CadRules, BoxExtentAlongADirection)
{
    EXPECT_FLOAT_EQ(bbox_max(Vec3f(0, 0, 0), Vec3f(2, 4, 6), Vec3f(1, 0, 0)), 1.0f);
    EXPECT_FLOAT_EQ(bbox_max(Vec3f(0, 0, 0), Vec3f(2, 4, 6), Vec3f(0, 2, 0)), 4.0f);
    EXPECT_FLOAT_EQ(bbox_max(Vec3f(0, 0, 0), Vec3f(2, 4, 6), Vec3f(1, 1, 1)), 6.0f);
    EXPECT_FLOAT_EQ(bbox_max(Vec3f(1, 1, 1), Vec3f(1, 1, 1), Vec3f(1, 0, 0)), 0.0f);
}

TEST_F(CadRules, FocusLiesBetweenTheNearestAndFarthestCorner)
{
    // The camera stands 10 in front of the box and looks along +y at it. The last argument, 0.05,
    // returns squared in the f-number below.
    auto camera = make_camera("cam", Vec3f(0, -10, 0), Vec3f(0, 1, 0), Vec3f(0, 0, 1), 0.036f, 0.024f, 1.0f, 0.05f);
    ASSERT_TRUE(camera);
    CADBoundingBox box;
    box.min = GableMath::Vec3<double>(-1, 0, -1);
    box.max = GableMath::Vec3<double>(1, 2, 1);
    ASSERT_TRUE(adjustFocusToBox(*camera, box));
    // Nearest corners at y = 0: sqrt(1 + 100 + 1); farthest at y = 2: sqrt(1 + 144 + 1).
    const double nearest = std::sqrt(102.0), farthest = std::sqrt(146.0);
    // The focus is the harmonic mean of the two corner distances, about 10.10 and 12.08, which
    // gives about 11.00. It lies nearer to the close corner than the plain middle, 11.09.
    const double s = 2.0 * nearest * farthest / (nearest + farthest);
    EXPECT_NEAR(number(*camera, "focusdistance"), s, 1e-4 * s);
    // Depth of field over the box: f-number from the circle of confusion of
    // one pixel (the smaller pitch of the two axes).
    const double pitch = std::min(0.036 / 1.5 / 853.0, 0.036 / 1280.0);
    // Comes to about 0.73; a deeper box raises it, a greater focus distance lowers it.
    const double fNumber = (farthest - nearest) * 0.05 * 0.05 / (2.0 * s * s * pitch);
    EXPECT_NEAR(number(*camera, "fnumber"), fNumber, 1e-3 * fNumber);
    // adjustFocusToBox must also leave autofocus off, so that the distance it set is the one in
    // force.
    EXPECT_FALSE(camera->parameters().find("autofocus").value().toBool());
}

} // namespace
