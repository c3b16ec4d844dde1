/*
 * Tests the texture and angular scalar shaders, which turn coordinates or directions of a Bounce
 * into a number read from an image. A pixel store is built in memory, wrapped in an InlineImage
 * and attached as the shader's child by withImage; prepare() then has to succeed before value() is
 * read. rgbStore gives each pixel and channel its own number, so an expected value tells which
 * pixel was hit. The channel takes effect during preparation, so tests that change it prepare the
 * shader again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/bounce.h"
#include "core/preparedata.h"
#include "nodes/images/inlineimage.h"
#include "nodes/scalarshaders/angularscalarshader.h"
#include "nodes/scalarshaders/texturescalarshader.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"
#include "textures/mono32ftexturedata.h"
#include "textures/rgb32ftexturedata.h"

using GableTypes::Value;

namespace {

class ImageScalarShaders : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

bool prepared(const AbstractSceneNode& node)
{
    // The result is returned and not asserted, so that a test can also demand that preparation
    // fails.
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    return node.prepare(*data);
}

// A w x h RGB store whose pixel (x, y) is (r, g, b) = (10x + y, 100 + 10x + y, 200 + 10x + y) / 1000.
std::shared_ptr<Rgb32fTextureData> rgbStore(uint32_t w, uint32_t h)
{
    // Pixel (2, 1) holds 0.021, 0.121 and 0.221, for example. The numbers stay distinct as long as
    // neither side exceeds 10 pixels.
    auto store = std::make_shared<Rgb32fTextureData>();
    store->width = w;
    store->height = h;
    // allocate() takes a number of pixels. Widening w first makes the product 64-bit, so it cannot
    // wrap at 32 bits.
    store->allocate(uint64_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            float* s = store->samples(x, y);
            for (int c = 0; c < 3; ++c)
                s[c] = float(100 * c + 10 * x + y) / 1000.f;
        }
    // No loader is involved, so the store is marked as loaded by hand once its samples are filled.
    store->loaded = true;
    return store;
}

// With a single pixel each lookup lands on the same value, which takes the choice of pixel out of
// the test.
std::shared_ptr<Mono32fTextureData> uniformStore(float v)
{
    auto store = std::make_shared<Mono32fTextureData>();
    store->width = 1;
    store->height = 1;
    store->allocate(1);
    *store->samples(0, 0) = v;
    store->loaded = true;
    return store;
}

// The shader comes back unprepared, so the caller can set parameters first. EXPECT is used because
// ASSERT does not compile in a function that returns a value.
template <class Shader>
std::shared_ptr<Shader> withImage(const std::shared_ptr<AbstractTextureData>& store)
{
    auto shader = std::make_shared<Shader>("s");
    auto image = std::make_shared<InlineImage>("image");
    image->setTexture(store);
    EXPECT_TRUE(shader->setChild(image));
    return shader;
}

float textureAt(const TextureScalarShader& s, float u, float v)
{
    Bounce b;
    b.shadingCoords[Bounce::TexU] = u;
    b.shadingCoords[Bounce::TexV] = v;
    return s.value(ShaderContext(b));
}

// The vector must not be zero, as its length is the divisor.
GableMath::Vec3<float> unit(float x, float y, float z)
{
    const float n = std::sqrt(x * x + y * y + z * z);
    return GableMath::Vec3<float>(x / n, y / n, z / n);
}

} // namespace

TEST_F(ImageScalarShaders, RegistrationOrderAndDefaults)
{
    const auto& info = AbstractSceneNode::registeredClasses.at("scalarshader");
    const std::vector<std::string> expected{"uniform", "random", "texture", "angular", "linked"};
    EXPECT_EQ(info.listedTypes, expected);
    auto angular = AbstractSceneNode::createObject("scalarshader", "angular", "a");
    ASSERT_TRUE(angular);
    const ParameterList list = angular->parameters();
    ASSERT_EQ(list.size(), 6u);
    const char* names[] = {"angularscale", "channel", "scale", "offset", "greypt", "uvtran"};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(list[i]->name(), names[i]);
    // The parameter stores an index into its choice names, so the default has to be looked up
    // through the list.
    EXPECT_EQ(list.find("angularscale").choiceNames()[size_t(list.find("angularscale").choiceIndex())], "angle");
    EXPECT_EQ(list.find("channel").text(), "G");
    EXPECT_EQ(list.find("uvtran").mat3Value(), (Parameter::Mat3f{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    auto texture = AbstractSceneNode::createObject("scalarshader", "texture", "t");
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->parameters().size(), 5u);
    // The image child exists from creation on, which is why PreparationNeedsPixels has to remove
    // it to get a shader without one.
    EXPECT_TRUE(texture->getChild<AbstractImage>("image"));
}

TEST_F(ImageScalarShaders, TextureReadsGreenNearestAndWraps)
{
    auto s = withImage<TextureScalarShader>(rgbStore(4, 2));
    ASSERT_TRUE(prepared(*s));
    struct Case { float u, v; int x, y; };
    // Coordinates wrap into [0, 1) and are then multiplied by the size and rounded down. For
    // (-0.1, -0.4) that gives (0.9, 0.6), then (3.6, 1.2), hence pixel (3, 1); u = 2.6 wraps to
    // 0.6 and gives 2.4, column 2.
    const Case cases[] = {{0.1f, 0.1f, 0, 0}, {0.3f, 0.1f, 1, 0}, {0.9f, 0.6f, 3, 1}, {1.3f, 0.1f, 1, 0},
                          {-0.1f, -0.4f, 3, 1}, {2.6f, 3.2f, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.u << "," << c.v);
        EXPECT_FLOAT_EQ(textureAt(*s, c.u, c.v), float(100 + 10 * c.x + c.y) / 1000.f);
    }
    // Scale and offset act after the lookup; "R" picks the red channel.
    ASSERT_TRUE(s->setParameter("scale", Value("2")));
    ASSERT_TRUE(s->setParameter("offset", Value("0.5")));
    ASSERT_TRUE(s->setParameter("channel", Value("R")));
    ASSERT_TRUE(prepared(*s));
    // The red value of pixel (3, 1) is 0.031, so the result is 0.562.
    EXPECT_FLOAT_EQ(textureAt(*s, 0.9f, 0.6f), 2.f * 0.031f + 0.5f);
}

TEST_F(ImageScalarShaders, UnknownChannelWarnsAndReadsGreen)
{
    auto s = withImage<TextureScalarShader>(rgbStore(2, 2));
    ASSERT_TRUE(s->setParameter("channel", Value("Z")));
    // Opened after setParameter, which accepts the unknown name, so the warning has to come from
    // the preparation. The shader still prepares and reads green: (0.6, 0.6) hits pixel (1, 1) of
    // the 2 x 2 store, 0.111.
    LogScope log;
    ASSERT_TRUE(prepared(*s));
    EXPECT_TRUE(log.contains("Channel Z does not exist in this image, switching to a default fallback channel"));
    EXPECT_FLOAT_EQ(textureAt(*s, 0.6f, 0.6f), 0.111f);
}

TEST_F(ImageScalarShaders, PreparationNeedsPixels)
{
    // An image node without a store; and no image child at all.
    auto s = std::make_shared<TextureScalarShader>("s");
    EXPECT_TRUE(s->setChild(std::make_shared<InlineImage>("image")));
    LogScope log;
    EXPECT_FALSE(s->prepare(*PrepareData::prepareNode(3.8e-7f, 7.8e-7f)));
    auto a = std::make_shared<AngularScalarShader>("a");
    EXPECT_TRUE(a->removeChild("image"));
    EXPECT_FALSE(prepared(*a));
}

TEST_F(ImageScalarShaders, GreyPointCurve)
{
    // The curve passes through (0, 0), (0.5, g) and (1, 1); g is kept within [0.25, 0.9].
    struct Case { Value value; float g; bool ok; };
    // Values outside the range are clamped and accepted. The unreadable "x" is refused, yet it
    // still leaves 0.25 in the parameter.
    const Case cases[] = {{Value("0.95"), 0.9f, true}, {Value("0.1"), 0.25f, true}, {Value("0.25"), 0.25f, true},
                          {Value("0.5"), 0.5f, true},  {Value("0.7"), 0.7f, true},  {Value("x"), 0.25f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.g);
        for (float pixel : {0.f, 0.25f, 0.5f, 1.f}) {
            auto s = withImage<TextureScalarShader>(uniformStore(pixel));
            EXPECT_EQ(s->setParameter("greypt", c.value), c.ok);
            EXPECT_FLOAT_EQ(float(s->parameters().find("greypt").realValue()), c.g);
            ASSERT_TRUE(prepared(*s));
            const float got = textureAt(*s, 0.5f, 0.5f);
            // The three fixed points are checked for each g: 0.5 must give g, while 0 and 1 must
            // give themselves. At pixel 0.25 only two curves are checked, c^2 giving 0.0625 for g
            // = 0.25 and the straight line giving 0.25 for g = 0.5; for other g nothing is claimed
            // there.
            if (pixel == 0.5f) {
                EXPECT_NEAR(got, c.g, 2e-6f);
            } else if (pixel != 0.25f) {
                EXPECT_NEAR(got, pixel, 2e-6f);
            } else if (c.g == 0.25f) {
                EXPECT_NEAR(got, pixel * pixel, 2e-6f); // the darkest curve is c^2
            } else if (c.g == 0.5f) {
                EXPECT_NEAR(got, pixel, 2e-6f);
            }
        }
    }
}

TEST_F(ImageScalarShaders, UvTransformAndScale)
{
    auto s = withImage<TextureScalarShader>(rgbStore(4, 4));
    ASSERT_TRUE(s->setParameter("uvtran", Value("2 0 0 0 2 0 0 0 1")));
    ASSERT_TRUE(prepared(*s));
    // (0.2, 0.3) is read at (0.4, 0.6): pixel (1, 2).
    EXPECT_FLOAT_EQ(textureAt(*s, 0.2f, 0.3f), 0.112f);
    // Translation through a2, a5 (w = 1).
    ASSERT_TRUE(s->setParameter("uvtran", Value(std::vector<double>{1, 0, 0.5, 0, 1, 0.25, 0, 0, 1})));
    // Read without preparing again, so a new transform acts at once. (0.1, 0.1) moves to (0.6,
    // 0.35), which is pixel (2, 1) of the 4 x 4 store.
    EXPECT_FLOAT_EQ(textureAt(*s, 0.1f, 0.1f), 0.121f);

    struct Case { const char* name; Value value; bool ok; Parameter::Mat3f m; };
    // The cases run in order on one shader. A refused "uvtran" still overwrites the matrix: "2 0"
    // keeps its two numbers and zeroes the rest, and the int and float vectors leave all zeros.
    // "uvscale" writes the diagonal, where a single number fills the first two entries and leaves
    // the third at 1.
    const Case cases[] = {
        {"uvtran", Value("2 0"), false, {2, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"uvtran", Value(std::vector<int>{1, 0, 0, 0, 1, 0, 0, 0, 1}), false, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"uvtran", Value(std::vector<float>{1, 2, 3}), false, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"uvscale", Value("3"), true, {3, 0, 0, 0, 3, 0, 0, 0, 1}},
        {"uvscale", Value("2 4 5"), true, {2, 0, 0, 0, 4, 0, 0, 0, 5}},
        {"uvscale", Value(std::vector<int>{6, 7, 8}), true, {6, 0, 0, 0, 7, 0, 0, 0, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + (" " + c.value.toString()));
        EXPECT_EQ(s->setParameter(c.name, c.value), c.ok);
        EXPECT_EQ(s->parameters().find("uvtran").mat3Value(), c.m);
    }
    // An unreadable scale leaves the transform as it was; "uvscale" is never listed.
    EXPECT_FALSE(s->setParameter("uvscale", Value("abc")));
    EXPECT_EQ(s->parameters().find("uvtran").mat3Value(), (Parameter::Mat3f{6, 0, 0, 0, 7, 0, 0, 0, 8}));
    // Looking up an unknown name gives a parameter with an empty name.
    EXPECT_TRUE(s->parameters().find("uvscale").name().empty());
    EXPECT_FALSE(s->setParameter("nosuch", Value("1")));
}

TEST_F(ImageScalarShaders, AngularCoordinates)
{
    AngularScalarShader s("a");
    const float pi = float(M_PI);
    struct Case { const char* mode; GableMath::Vec3<float> e, l; bool eye; bool inside; float x, y; };
    const GableMath::Vec3<float> up(0, 0, 1), tilted = unit(1, 0, 1), below = unit(0, 1, -1);
    // In angle mode x and y are the angles of l and e from the z axis, divided by pi: below lies
    // at 135 degrees, so 0.75. Cos mode uses the z components and refuses a negative one. In
    // halfspace mode, x is the angle of the half vector, 22.5 degrees or 0.125 for up and tilted,
    // and the expected y agrees with acos((e.z - l.z) / 2) / pi, with the sign swapped off the eye
    // path.
    const Case cases[] = {
        {"angle", up, up, true, true, 0.f, 0.f},
        {"angle", tilted, up, true, true, 0.f, 0.25f},
        {"angle", up, below, true, true, 0.75f, 0.f},
        {"cos", tilted, up, true, true, 1.f, std::sqrt(0.5f)},
        {"cos", up, below, true, false, 0, 0},
        {"cos", below, up, true, false, 0, 0},
        // h = 0: c = h.z = 0.
        {"halfspace", tilted, GableMath::Vec3<float>(-tilted.x, -tilted.y, -tilted.z), true, true, 0.5f,
         std::acos(tilted.z) / pi},
        {"halfspace", up, tilted, true, true, 0.125f, std::acos((1.f - tilted.z) * 0.5f) / pi},
        {"halfspace", up, tilted, false, true, 0.125f, std::acos((tilted.z - 1.f) * 0.5f) / pi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(s.setParameter("angularscale", Value(c.mode)));
        Bounce b;
        b.kEt = c.e;
        b.kLt = c.l;
        // A new Bounce counts as an eye-path vertex, so the flag only has to be cleared for the
        // other case.
        if (!c.eye)
            b.flags &= ~uint32_t(Bounce::EyePath);
        float x = -1, y = -1;
        EXPECT_EQ(s.angularCoordinates(ShaderContext(b), &x, &y), c.inside);
        if (c.inside) {
            EXPECT_NEAR(x, c.x, 1e-6f);
            EXPECT_NEAR(y, c.y, 1e-6f);
        }
    }
    // The upper hemisphere stays within [0, 0.5] in angle mode.
    ASSERT_TRUE(s.setParameter("angularscale", Value("angle")));
    // At i = 64 the float value of pi / 2 lies slightly above the true one, which makes the cosine
    // about -4e-8. The result must still not exceed 0.5, or a lookup would slip into the lower
    // half.
    for (int i = 0; i <= 64; ++i) {
        Bounce b;
        const float t = float(i) / 64.f * pi * 0.5f;
        b.kEt = GableMath::Vec3<float>(std::sin(t), 0, std::cos(t));
        b.kLt = b.kEt;
        float x, y;
        ASSERT_TRUE(s.angularCoordinates(ShaderContext(b), &x, &y));
        EXPECT_LE(y, 0.5f);
        EXPECT_GE(y, 0.f);
    }
    // Choice names are case-sensitive, and a refused name leaves the mode at Angle.
    EXPECT_FALSE(s.setParameter("angularscale", Value("Cos")));
    EXPECT_EQ(s.mode(), AngularScalarShader::Angle);
}

TEST_F(ImageScalarShaders, AngularValueOutsideIsZeroNotOffset)
{
    auto s = withImage<AngularScalarShader>(rgbStore(4, 4));
    ASSERT_TRUE(s->setParameter("angularscale", Value("cos")));
    ASSERT_TRUE(s->setParameter("offset", Value("1")));
    ASSERT_TRUE(prepared(*s));
    Bounce b;
    b.kEt = unit(0, 1, 1);     // y = 0.707: row 2
    b.kLt = unit(1, 0, 2.7f);  // x = 0.938: column 3
    // Columns come from kLt and rows from kEt: 0.938 * 4 = 3.75 and 0.707 * 4 = 2.83 select pixel
    // (3, 2), whose green value is 0.132.
    EXPECT_FLOAT_EQ(s->value(ShaderContext(b)), 1.f + 0.132f);
    b.kLt = unit(1, 0, -1);
    // An outside direction returns exactly 0 before the offset of 1 is added.
    EXPECT_EQ(s->value(ShaderContext(b)), 0.f);
}

TEST_F(ImageScalarShaders, DocumentRoundTrip)
{
    for (const char* format : {"lyxml", "lybin"}) {
        SCOPED_TRACE(format);
        auto s = withImage<AngularScalarShader>(rgbStore(2, 2));
        ASSERT_TRUE(s->setParameter("angularscale", Value("cos")));
        ASSERT_TRUE(s->setParameter("greypt", Value("0.7")));
        // Nine different numbers, so a transposed or shifted matrix would show after reading.
        ASSERT_TRUE(s->setParameter("uvtran", Value("1 2 3 4 5 6 7 8 9")));
        auto back = std::dynamic_pointer_cast<AngularScalarShader>(readFirstNode(nodeDocument(*s, format)));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->mode(), AngularScalarShader::Cos);
        EXPECT_FLOAT_EQ(back->lookupData().greyPoint(), 0.7f);
        EXPECT_EQ(back->lookupData().uvTransform(), (Parameter::Mat3f{1, 2, 3, 4, 5, 6, 7, 8, 9}));
        // No image is attached after reading, so this succeeds only if the pixels travelled in the
        // document.
        ASSERT_TRUE(prepared(*back));
        // A clone keeps the prepared store, shared through the image child.
        std::unique_ptr<AbstractSceneNode> copy(back->clone());
        EXPECT_EQ(static_cast<AngularScalarShader*>(copy.get())->lookupData().store(), back->lookupData().store());
    }
}
