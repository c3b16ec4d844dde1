/*
 * Checks the shaders that bend a surface normal by an image: bump map, height map and normal map.
 * The helpers build small float images with known contents, hang them under a shader and supply a
 * flat square to shade. A test sets the parameters, prepares the shader and then asks valueTS for
 * a tangent space normal. For bump and height maps that normal is turned to world space and
 * compared with the slope worked out by hand. The remaining tests cover registration, setters,
 * refused preparation and the round trip through documents.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/bounce.h"
#include "core/instance.h"
#include "core/preparedata.h"
#include "geometries/mesh.h"
#include "nodes/images/inlineimage.h"
#include "nodes/normalshaders/bumpmapnormalshader.h"
#include "nodes/normalshaders/heightmapnormalshader.h"
#include "nodes/normalshaders/normalmapshader.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"
#include "textures/mono32ftexturedata.h"
#include "textures/rgb32ftexturedata.h"

using GableTypes::Value;
using Vec3f = GableMath::Vec3<float>;

namespace {

class ImageNormalShaders : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// Hands back the node's own verdict, so a test can expect success or refusal. The tests below call
// this before they ask a shader for valueTS.
bool prepared(const AbstractSceneNode& node)
{
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    return node.prepare(*data);
}

// A w x 1 mono store holding the ramp slope * (x + 0.5) / w: the value rises
// by slope per unit of u.
std::shared_ptr<Mono32fTextureData> ramp(uint32_t w, float slope)
{
    auto store = std::make_shared<Mono32fTextureData>();
    store->width = w;
    store->height = 1;
    store->allocate(w);
    // Values are taken at pixel centres. With w = 16 and slope 2 they run from 0.0625 to 1.9375 in
    // steps of 0.125, which is 2 per unit of u.
    for (uint32_t x = 0; x < w; ++x)
        *store->samples(x, 0) = slope * (float(x) + 0.5f) / float(w);
    // The samples are filled in by hand, so the loaded mark has to be set by hand too.
    store->loaded = true;
    return store;
}

// With a single pixel the shader reads the same colour wherever inside the image it looks, so the
// expected normal does not depend on the texture coordinates.
std::shared_ptr<Rgb32fTextureData> oneRgb(float r, float g, float b)
{
    auto store = std::make_shared<Rgb32fTextureData>();
    store->width = 1;
    store->height = 1;
    store->allocate(1);
    float* s = store->samples(0, 0);
    s[0] = r;
    s[1] = g;
    s[2] = b;
    store->loaded = true;
    return store;
}

// The child has to be named "image", the name under which a new bump map shader already holds its
// image. The shader comes back unprepared, so that parameters can still be set.
template <class Shader>
std::shared_ptr<Shader> withImage(const std::shared_ptr<AbstractTextureData>& store)
{
    auto shader = std::make_shared<Shader>("n");
    auto image = std::make_shared<InlineImage>("image");
    image->setTexture(store);
    EXPECT_TRUE(shader->setChild(image));
    return shader;
}

// A square of side `side` metres in the z = 0 plane whose texture coordinates
// are x / side and y / side.
struct Square {
    // The mesh is prepared before the instance receives it.
    explicit Square(double side)
    {
        auto mesh = std::make_shared<Mesh>();
        using V = GableMath::Vec3<double>;
        for (const V& v : {V(0, 0, 0), V(side, 0, 0), V(side, side, 0), V(0, side, 0)})
            mesh->addVertex(v);
        mesh->addNormal(Vec3f(0.f, 0.f, 1.f));
        for (const GableMath::Vec2<float>& uv : {GableMath::Vec2<float>(0.f, 0.f), GableMath::Vec2<float>(1.f, 0.f),
                                                 GableMath::Vec2<float>(1.f, 1.f), GableMath::Vec2<float>(0.f, 1.f)})
            mesh->addUvs({uv});
        // The triangle joins corners 0, 1 and 2, which all share normal 0. This half of the square
        // is enough, because vertex() always names primitive 0.
        mesh->addTriangle(0, TriIndex(0, 1, 2), TriIndex(0, 0, 0), TriIndex(0, 1, 2));
        auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
        EXPECT_TRUE(mesh->prepare(*data));
        inst.setGeometry(mesh);
    }
    Bounce vertex(float u, float v) const
    {
        Bounce b;
        b.primitive = 0;
        b.uv = GableMath::Vec2<float>(0.6f, 0.3f);
        // Has to come before the texture coordinates are written, so that the values chosen by the
        // test are the ones that stay. The looked-up point may differ from the hit point, since
        // the square is flat and its coordinates grow evenly.
        inst.setBounceData(&b);
        b.shadingCoords[Bounce::TexU] = u;
        b.shadingCoords[Bounce::TexV] = v;
        return b;
    }
    Instance inst;
};

// Sums the bounce's tangent, bitangent and normal, weighted by t, and scales the sum to length 1.
// Comparing in world space frees the tests from knowing how the tangent frame is turned. The sum
// must not be zero, as it is divided by its length.
Vec3f toWorld(const Bounce& b, const Vec3f& t)
{
    Vec3f w(t.x * b.tangent.x + t.y * b.bitangent.x + t.z * b.normal.x,
            t.x * b.tangent.y + t.y * b.bitangent.y + t.z * b.normal.y,
            t.x * b.tangent.z + t.y * b.bitangent.z + t.z * b.normal.z);
    const float n = std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z);
    return Vec3f(w.x / n, w.y / n, w.z / n);
}

// Scales the expected direction alone, so callers can pass a plain slope such as (-0.1, 0, 1),
// while got must already have length 1.
void expectDirection(const Vec3f& got, double x, double y, double z, double tol)
{
    const double n = std::sqrt(x * x + y * y + z * z);
    EXPECT_NEAR(got.x, x / n, tol);
    EXPECT_NEAR(got.y, y / n, tol);
    EXPECT_NEAR(got.z, z / n, tol);
}

} // namespace

TEST_F(ImageNormalShaders, RegistrationOrder)
{
    const auto& info = AbstractSceneNode::registeredClasses.at("normalshader");
    // The vectors are compared element by element, so the order of the listed types counts as well
    // as their names.
    const std::vector<std::string> listed = {"bumpmap", "heightmap", "normalmap", "blend", "switch", "uniform", "linked"};
    EXPECT_EQ(info.listedTypes, listed);
    EXPECT_EQ(info.defaultType, "bumpmap");
    auto height = AbstractSceneNode::createObject("normalshader", "heightmap", "h");
    ASSERT_TRUE(height);
    const ParameterList p = height->parameters();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0]->name(), "zscale");
    EXPECT_EQ(p[0]->unit(), "m");
    EXPECT_FLOAT_EQ(float(p[0]->realValue()), 0.001f);
    EXPECT_EQ(p[1]->name(), "uvscale");
    auto bump = AbstractSceneNode::createObject("normalshader", "bumpmap", "b");
    EXPECT_FLOAT_EQ(float(bump->parameters().find("multiplier").realValue()), 0.3f);
    // A newly created bump map shader comes with an image child of its own.
    EXPECT_TRUE(bump->getChild<AbstractImage>("image"));
}

TEST_F(ImageNormalShaders, BumpRampGivesTheSlopeNormal)
{
    // Height 0.01 * multiplier * t over the surface, t rising by a per unit u.
    const float a = 2.f, m = 5.f;
    for (double side : {1.0, 3.0}) {
        SCOPED_TRACE(side);
        Square sq(side);
        for (const char* uvscale : {"1", "2"}) {
            SCOPED_TRACE(uvscale);
            auto s = withImage<BumpMapNormalShader>(ramp(16, a));
            ASSERT_TRUE(s->setParameter("multiplier", Value(m)));
            ASSERT_TRUE(s->setParameter("uvscale", Value(uvscale)));
            ASSERT_TRUE(prepared(*s));
            const float k = std::stof(uvscale);
            // Dividing by k cancels the uv scale, so the ramp is read at 0.2 and 0.35 for both
            // scales, well away from the jump between its two ends.
            for (float u : {0.2f / k, 0.35f / k}) {
                Bounce b = sq.vertex(u, 0.4f);
                // With m = 5 and a = 2 the slope is 0.01 * 5 * 2 = 0.1. The normal leans away from
                // the rising side, hence the minus sign on x.
                const Vec3f n = toWorld(b, s->valueTS(ShaderContext(b)));
                // The strength follows neither the size of the surface nor the uv scale.
                expectDirection(n, -0.01 * m * a, 0.0, 1.0, 1e-5);
            }
        }
    }
    // Off an instance, and on a uniform image: the unperturbed normal.
    auto s = withImage<BumpMapNormalShader>(ramp(16, 0.f));
    ASSERT_TRUE(prepared(*s));
    // A default Bounce lies on no instance. The x component is then negative zero, which compares
    // equal to 0, so the sign bit needs its own check.
    const Vec3f off = s->valueTS(ShaderContext(Bounce()));
    EXPECT_EQ(off.x, 0.f);
    EXPECT_TRUE(std::signbit(off.x));
    EXPECT_EQ(off.z, 1.f);
    Square sq(1.0);
    Bounce b = sq.vertex(0.4f, 0.4f);
    expectDirection(toWorld(b, s->valueTS(ShaderContext(b))), 0, 0, 1, 1e-6);
}

TEST_F(ImageNormalShaders, HeightRampGivesTheSlopeOnTheActualSurface)
{
    // Height zscale * t(uvscale * u) metres: its slope shrinks with the size of the surface.
    const float a = 0.5f, z = 0.2f;
    for (double side : {1.0, 4.0})
        for (float uvscale : {1.f, 2.f}) {
            SCOPED_TRACE(testing::Message() << side << " " << uvscale);
            Square sq(side);
            auto s = withImage<HeightMapNormalShader>(ramp(16, a));
            ASSERT_TRUE(s->setParameter("zscale", Value(z)));
            ASSERT_TRUE(s->setParameter("uvscale", Value(uvscale)));
            ASSERT_TRUE(prepared(*s));
            // The division keeps the lookup at 0.3 on the ramp for both uv scales.
            Bounce b = sq.vertex(0.3f / uvscale, 0.5f);
            // For side 4 and uvscale 2 this is 0.2 * 0.5 * 2 / 4 = 0.05. For side 1 and uvscale 1
            // it is 0.1.
            const double slope = z * a * uvscale / side; // metres per metre along x
            expectDirection(toWorld(b, s->valueTS(ShaderContext(b))), -slope, 0.0, 1.0, 1e-5);
        }
    auto s = withImage<HeightMapNormalShader>(ramp(4, 1.f));
    ASSERT_TRUE(prepared(*s));
    const Vec3f off = s->valueTS(ShaderContext(Bounce()));
    EXPECT_TRUE(std::signbit(off.x) && std::signbit(off.y));
    EXPECT_EQ(off.z, 1.f);
}

TEST_F(ImageNormalShaders, NormalMapDecodesAndScales)
{
    // pixelNormal is what the pixel encodes, and expected is what valueTS returns after the
    // multiplier and uvtran. The multiplier scales x and y but not z, and the result is not
    // brought back to length 1: (0.1, 0.2, 0.9) times 2 gives (0.2, 0.4, 0.9).
    struct Case { const char* uvtran; float multiplier; Vec3f pixelNormal; Vec3f expected; };
    const Case cases[] = {
        {"1 0 0 0 1 0 0 0 1", 1.f, Vec3f(0.f, 0.f, 1.f), Vec3f(0.f, 0.f, 1.f)}, // flat map: the geometric normal
        {"1 0 0 0 1 0 0 0 1", 2.f, Vec3f(0.1f, 0.2f, 0.9f), Vec3f(0.2f, 0.4f, 0.9f)},
        {"-1 0 0 0 1 0 0 0 1", 1.f, Vec3f(0.1f, 0.2f, 0.9f), Vec3f(-0.1f, 0.2f, 0.9f)}, // mirrored u
        {"1 0 0 0 1 0 0 0 1", 0.f, Vec3f(0.1f, 0.2f, 0.9f), Vec3f(0.f, 0.f, 0.9f)},     // no normal mapping
        {"0 0 0 0 0 0 0 0 0", 1.f, Vec3f(0.1f, 0.2f, 0.9f), Vec3f(0.1f, 0.2f, 0.9f)},   // singular: ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.uvtran << " x" << c.multiplier);
        const Vec3f& n = c.pixelNormal;
        // The red channel stores x with its sign flipped, while green and blue store y and z
        // directly. The normal (0.1, 0.2, 0.9) becomes the colour (0.45, 0.6, 0.95), and the flat
        // normal becomes (0.5, 0.5, 1).
        auto s = withImage<NormalMapShader>(oneRgb((1.f - n.x) * 0.5f, (n.y + 1.f) * 0.5f, (n.z + 1.f) * 0.5f));
        ASSERT_TRUE(s->setParameter("uvtran", Value(c.uvtran)));
        ASSERT_TRUE(s->setParameter("multiplier", Value(c.multiplier)));
        LogScope log;
        ASSERT_TRUE(prepared(*s));
        // No instance is needed here. Unlike the bump and height shaders, the normal map shader
        // still applies its image to a bounce without one.
        Bounce b;
        b.shadingCoords[Bounce::TexU] = 0.3f;
        b.shadingCoords[Bounce::TexV] = 0.7f;
        const Vec3f got = s->valueTS(ShaderContext(b));
        EXPECT_NEAR(got.x, c.expected.x, 1e-6f);
        EXPECT_NEAR(got.y, c.expected.y, 1e-6f);
        EXPECT_NEAR(got.z, c.expected.z, 1e-6f);
    }
}

TEST_F(ImageNormalShaders, PreparationNeedsAnImageWithPixels)
{
    auto n = std::make_shared<NormalMapShader>("n");
    // This image has no texture set, so it is present but has no pixels, and preparation must
    // fail.
    EXPECT_TRUE(n->setChild(std::make_shared<InlineImage>("image")));
    {
        LogScope log;
        EXPECT_FALSE(n->prepare(*PrepareData::prepareNode(3.8e-7f, 7.8e-7f)));
    }
    auto b = std::make_shared<BumpMapNormalShader>("b");
    // The second way to fail: the default image is taken away, leaving the shader without an image
    // child.
    EXPECT_TRUE(b->removeChild("image"));
    EXPECT_FALSE(prepared(*b));
}

TEST_F(ImageNormalShaders, Setters)
{
    BumpMapNormalShader bump("b");
    // "zscale" is accepted as another name for the multiplier.
    EXPECT_TRUE(bump.setParameter("zscale", Value("0.7")));
    EXPECT_FLOAT_EQ(bump.mapData().multiplier(), 0.7f);
    EXPECT_FALSE(bump.setParameter("multiplier", Value("x")));
    // A refused text does not keep the former 0.7; the multiplier drops to 0.
    EXPECT_EQ(bump.mapData().multiplier(), 0.f);
    struct Case { const char* name; Value value; bool ok; Parameter::Mat3f m; };
    // The cases run in order on one shader, and m is the matrix after each call. A refused uvtran
    // still writes: seven numbers fill seven places and leave zeros in the last two. A refused
    // uvscale leaves the matrix as the case before set it. A single uvscale of 2 fills the whole
    // diagonal, while three numbers fill it one by one.
    const Case cases[] = {
        {"uvtran", Value(std::vector<int>{1, 0, 0, 0, 1, 0, 0, 0, 1}), false, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"uvtran", Value("1 2 3 4 5 6 7"), false, {1, 2, 3, 4, 5, 6, 7, 0, 0}},
        {"uvtran", Value(std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}), true, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"uvscale", Value("2"), true, {2, 0, 0, 0, 2, 0, 0, 0, 2}},
        {"uvscale", Value(std::vector<float>{1, 3, 5}), true, {1, 0, 0, 0, 3, 0, 0, 0, 5}},
        {"uvscale", Value("y"), false, {1, 0, 0, 0, 3, 0, 0, 0, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + (" " + c.value.toString()));
        EXPECT_EQ(bump.setParameter(c.name, c.value), c.ok);
        EXPECT_EQ(bump.parameters().find("uvtran").mat3Value(), c.m);
    }
    HeightMapNormalShader h("h");
    // "scale" and "multiplier" both write the z scale, so the later call replaces the earlier
    // value.
    EXPECT_TRUE(h.setParameter("scale", Value("0.5")));
    EXPECT_FLOAT_EQ(h.zScale(), 0.5f);
    EXPECT_TRUE(h.setParameter("multiplier", Value("0.25")));
    EXPECT_FLOAT_EQ(h.zScale(), 0.25f);
    EXPECT_TRUE(h.setParameter("uvscale", Value(std::vector<double>{2, 4, 8})));
    // The height map keeps one uv scale. From {2, 4, 8} it gets 3, the mean of the first two
    // numbers, and the third has no effect.
    EXPECT_FLOAT_EQ(h.uvScale(), 3.f);
    EXPECT_FALSE(h.setParameter("uvscale", Value("q")));
    // Here a refused uvscale resets the value to 0, whereas the bump map shader keeps its matrix.
    EXPECT_EQ(h.uvScale(), 0.f);
    EXPECT_FALSE(h.setParameter("uvtran", Value("1 0 0 0 1 0 0 0 1")));
}

TEST_F(ImageNormalShaders, DocumentRoundTrip)
{
    for (const char* format : {"lyxml", "lybin"}) {
        SCOPED_TRACE(format);
        auto s = withImage<NormalMapShader>(oneRgb(0.5f, 0.5f, 1.f));
        ASSERT_TRUE(s->setParameter("multiplier", Value("1.5")));
        // The 0.5 off the diagonal and the unequal 2 and 3 would reveal a matrix that came back
        // transposed or with its elements mixed up.
        ASSERT_TRUE(s->setParameter("uvtran", Value("2 0 0.5 0 3 0 0 0 1")));
        auto back = std::dynamic_pointer_cast<NormalMapShader>(readFirstNode(nodeDocument(*s, format)));
        ASSERT_TRUE(back);
        EXPECT_FLOAT_EQ(back->mapData().multiplier(), 1.5f);
        EXPECT_EQ(back->mapData().uvTransform(), (Parameter::Mat3f{2, 0, 0.5f, 0, 3, 0, 0, 0, 1}));
        // Preparation fails without pixels, so success shows that the image came back along with
        // the parameters.
        EXPECT_TRUE(prepared(*back));
    }
}
