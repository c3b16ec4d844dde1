/*
 * Tests the normal shaders, which give a tangent-space normal through valueTS and correct a
 * world-space one through shadeWS. Most cases build a small node tree by hand, prepare it and
 * evaluate it with a ShaderContext around a Bounce. For switch and blend, the entries are markers
 * with recognisable vectors, so the result itself tells which entries took part and with what
 * weight. The test shader is checked against fixed numbers, against bounds on its deviation and
 * against a numerical height gradient. Registration and a document round trip cover how these
 * nodes are created by name and read back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/bounce.h"
#include "core/instance.h"
#include "core/preparedata.h"
#include "geometries/mesh.h"
#include "nodes/normalshaders/blendnormalshader.h"
#include "nodes/normalshaders/switchnormalshader.h"
#include "nodes/normalshaders/testnormalshader.h"
#include "nodes/normalshaders/uniformnormalshader.h"
#include "nodes/scalarshaders/uniformscalarshader.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"

using GableTypes::Value;
using Vec3f = GableMath::Vec3<float>;

namespace {

// Registration runs once before the first test, because createObject and reading documents look
// node types up by name.
class NormalShaders : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// Runs one preparation with data that lives for this call. Calling it twice on the same node
// therefore tests a second preparation, which the switch and blend tests rely on.
bool prepared(const AbstractSceneNode& node)
{
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    return node.prepare(*data);
}

// An entry whose tangent-space normal is its vector and whose world-space
// correction adds it, so that tests see which entries were asked.
class MarkerNormalShader : public DeclaredNode<MarkerNormalShader, AbstractNormalShader>
{
public:
    static constexpr const char* typeNameStatic = "marker";
    MarkerNormalShader(const std::string& name, const Vec3f& v = Vec3f(0.f, 0.f, 1.f)) : DeclaredNode(name), m_v(v) {}
    Vec3f valueTS(const ShaderContext&) const override { return m_v; }
    // The sum is left unnormalised, so a test can compare it exactly with n plus the entry's
    // vector.
    Vec3f shadeWS(const ShaderContext&, const Vec3f& n) const override { return n + m_v; }
    Vec3f m_v;
};

// A holder of type T with the given entries and a uniform scalar child.
template <class T>
std::shared_ptr<T> holder(const char* scalar, float value, const std::vector<Vec3f>& entries)
{
    // Children are attached by name: the scalar takes the name given in scalar ("switch" or
    // "blend"), the entries are normalshader1, normalshader2 and so on. Names count from 1 while
    // the indices checked in the tests count from 0. Preparation comes last, once the children are
    // in place. The checks are EXPECT because ASSERT needs a function returning void.
    auto h = std::make_shared<T>("h");
    EXPECT_TRUE(h->setChild(std::make_shared<UniformScalarShader>(scalar, value)));
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_TRUE(h->setChild(std::make_shared<MarkerNormalShader>("normalshader" + std::to_string(i + 1),
                                                                     entries[i])));
    EXPECT_TRUE(prepared(*h));
    return h;
}

// Each entry has its own axis and the lengths are 1, 2 and 3, so a result shows both which entry
// was used and whether it was normalised.
const std::vector<Vec3f> three = {Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 2.f, 0.f), Vec3f(0.f, 0.f, 3.f)};

} // namespace

TEST_F(NormalShaders, RegistrationHidesTheTestType)
{
    const auto& info = AbstractSceneNode::registeredClasses.at("normalshader");
    const std::vector<std::string> listed = {"bumpmap", "heightmap", "normalmap", "blend", "switch", "uniform", "linked"};
    // Vector equality also fixes the order of the list. "test" must be absent here, yet the loop
    // below still creates it by name: being unlisted does not make a type unavailable.
    EXPECT_EQ(info.listedTypes, listed);
    EXPECT_NE(info.defaultType, "test");
    for (const char* type : {"blend", "switch", "uniform", "linked", "test"}) {
        SCOPED_TRACE(type);
        auto n = AbstractSceneNode::createObject("normalshader", type, "n");
        ASSERT_TRUE(n);
        EXPECT_EQ(n->typeName(), type);
        EXPECT_EQ(n->className(), "normalshader");
    }
    EXPECT_TRUE(std::dynamic_pointer_cast<TestNormalShader>(AbstractSceneNode::createObject("normalshader", "test", "t")));
    // A document naming the type "test" reads.
    auto back = readFirstNode(nodeDocument(TestNormalShader("t")));
    EXPECT_TRUE(std::dynamic_pointer_cast<TestNormalShader>(back));
}

TEST_F(NormalShaders, UniformDirection)
{
    struct Case { const char* label; Value value; bool ok; Vec3f stored; };
    // Accepted values are stored at length 1: (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8).
    // The zero vector is accepted and stays zero instead of being divided by its length. A wrong
    // number of components is refused and leaves the direction as it was.
    const Case cases[] = {
        {"text", Value(std::string("0 0 2")), true, Vec3f(0.f, 0.f, 1.f)},
        {"zeros", Value(std::string("0 0 0")), true, Vec3f(0.f, 0.f, 0.f)},
        {"floats", Value(std::array<float, 3>{3.f, 0.f, 4.f}), true, Vec3f(0.6f, 0.f, 0.8f)},
        {"ints", Value(std::array<int, 3>{0, -5, 0}), true, Vec3f(0.f, -1.f, 0.f)},
        {"doubles", Value(std::array<double, 3>{0.0, 3.0, 4.0}), true, Vec3f(0.f, 0.6f, 0.8f)},
        {"two numbers", Value(std::string("1 2")), false, Vec3f(0.f, 1.f, 0.f)},
        {"one number", Value(1.f), false, Vec3f(0.f, 1.f, 0.f)},
        {"four numbers", Value(std::vector<float>{1.f, 2.f, 3.f, 4.f}), false, Vec3f(0.f, 1.f, 0.f)},
    };
    Bounce b;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new node for each case keeps earlier values out. Its start direction differs from the
        // default (0, 0, 1), so a refused value that reset the direction would be noticed.
        UniformNormalShader u("u", Vec3f(0.f, 1.f, 0.f));
        EXPECT_EQ(u.setParameter("direction", c.value), c.ok);
        // No preparation has run, so even zeros and (0, -1, 0) come back as stored. The next test
        // shows that preparing replaces such directions.
        const Vec3f d = u.valueTS(ShaderContext(b));
        EXPECT_NEAR(d.x, c.stored.x, 1e-7f);
        EXPECT_NEAR(d.y, c.stored.y, 1e-7f);
        EXPECT_NEAR(d.z, c.stored.z, 1e-7f);
    }
    UniformNormalShader u("u");
    EXPECT_EQ(u.direction(), Vec3f(0.f, 0.f, 1.f));
    // Parameter names are case-sensitive.
    EXPECT_FALSE(u.setParameter("Direction", Value(std::string("1 0 0"))));
    const Vec3f n(0.f, 0.6f, 0.8f);
    EXPECT_EQ(u.shadeWS(ShaderContext(b), n), n);
    const ParameterList list = u.parameters();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->type(), Parameter::Vector);
    EXPECT_TRUE(list[0]->normalized());
}

TEST_F(NormalShaders, UniformDirectionNotOutOfTheSurfaceKeepsTheGeometrysNormal)
{
    // Such a normal faces every point away from all light above it.
    struct Case { Vec3f direction; bool outward; };
    // What decides is the sign of z: 0.8 is kept, while 0, -0.8 and -1 are replaced by (0, 0, 1).
    // A direction lying exactly in the surface counts as not outward.
    const Case cases[] = {
        {Vec3f(0.6f, 0.f, 0.8f), true}, {Vec3f(0.f, -0.6f, 0.8f), true},  {Vec3f(0.f, 0.f, 0.f), false},
        {Vec3f(1.f, 0.f, 0.f), false},   {Vec3f(0.f, 0.6f, -0.8f), false}, {Vec3f(0.f, 0.f, -1.f), false},
    };
    Bounce b;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.direction.x << " " << c.direction.y << " " << c.direction.z);
        // The scope opens before the preparation that writes the message. Both parts, the node's
        // label and the reason, must appear for a replaced direction and stay away for a kept one.
        LogScope log;
        UniformNormalShader u("bump", c.direction);
        ASSERT_TRUE(prepared(u));
        EXPECT_EQ(u.valueTS(ShaderContext(b)), c.outward ? c.direction : Vec3f(0.f, 0.f, 1.f));
        EXPECT_EQ(u.direction(), c.direction); // the parameter reads back as given
        EXPECT_EQ(log.containsPart("normalshader \"bump\": direction=\""), !c.outward);
        EXPECT_EQ(log.containsPart("does not point out of the surface, the surface's own normal is used instead"),
                  !c.outward);
    }
}

TEST_F(NormalShaders, SwitchChoosesAnEntry)
{
    Bounce b;
    const ShaderContext ctx(b);
    const Vec3f n(0.f, 0.f, 1.f);
    struct Case { float value; int entry; };
    // The entries follow value times count, cut to an integer and held to 0..2: 0.34 * 3 = 1.02
    // gives 1, 0.999 * 3 = 2.997 gives 2, and 1 and 7 stop at 2. NaN falls back to entry 0, and so
    // does 1e10, so the upper limit does not hold for huge values.
    const Case cases[] = {{0.f, 0},  {0.34f, 1},          {1.f, 2}, {7.f, 2},
                          {-0.5f, 0}, {std::nanf(""), 0}, {1e10f, 0}, {0.999f, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        auto s = holder<SwitchNormalShader>("switch", c.value, three);
        EXPECT_EQ(s->choice(ctx), c.entry);
        EXPECT_EQ(s->valueTS(ctx), three[size_t(c.entry)]);
        EXPECT_EQ(s->shadeWS(ctx, n), n + three[size_t(c.entry)]);
    }
    // Without entries, or without a scalar shader, the normal stays.
    auto empty = holder<SwitchNormalShader>("switch", 0.5f, {});
    EXPECT_EQ(empty->valueTS(ctx), Vec3f(0.f, 0.f, 1.f));
    EXPECT_EQ(empty->shadeWS(ctx, Vec3f(0.f, 1.f, 0.f)), Vec3f(0.f, 1.f, 0.f));
    auto unswitched = holder<SwitchNormalShader>("switch", 0.5f, three);
    // The scalar goes after a first preparation, and preparing again must still succeed. A blend
    // without its scalar fails to prepare instead, see BlendPreparation.
    ASSERT_TRUE(unswitched->removeChild("switch"));
    EXPECT_TRUE(prepared(*unswitched));
    EXPECT_EQ(unswitched->valueTS(ctx), Vec3f(0.f, 0.f, 1.f));
}

TEST_F(NormalShaders, BlendInterpolatesNeighbours)
{
    Bounce b;
    const ShaderContext ctx(b);
    // Lengths 2 and 3 make normalisation visible: at either end the entry comes back untouched,
    // and -3 is clamped to 0 and gives the first one.
    const std::vector<Vec3f> two = {Vec3f(0.f, 0.f, 2.f), Vec3f(3.f, 0.f, 0.f)};
    EXPECT_EQ(holder<BlendNormalShader>("blend", 0.f, two)->valueTS(ctx), two[0]); // unnormalised
    EXPECT_EQ(holder<BlendNormalShader>("blend", 1.f, two)->valueTS(ctx), two[1]);
    EXPECT_EQ(holder<BlendNormalShader>("blend", -3.f, two)->valueTS(ctx), two[0]);
    // Halfway: the normalised mean (1.5, 0, 1).
    const Vec3f half = holder<BlendNormalShader>("blend", 0.5f, two)->valueTS(ctx);
    // (1.5, 0, 1) has length sqrt(2.25 + 1) = sqrt(3.25).
    EXPECT_NEAR(half.x, 1.5f / std::sqrt(3.25f), 1e-6f);
    EXPECT_NEAR(half.z, 1.f / std::sqrt(3.25f), 1e-6f);
    // Three entries at 0.25: between the first two, halfway.
    auto b3 = holder<BlendNormalShader>("blend", 0.25f, three);
    // Three entries span two intervals: 0.25 * 2 = 0.5, so the lower index is 0, the upper 1 and
    // the fraction 0.5.
    const BlendNormalShader::Ratio r = b3->getRatio(ctx);
    EXPECT_EQ(r.i0, 0u);
    EXPECT_EQ(r.i1, 1u);
    EXPECT_EQ(r.f, 0.5f);
    const Vec3f q = b3->valueTS(ctx);
    // The mean of (1, 0, 0) and (0, 2, 0) is (0.5, 1, 0), which normalises to (1, 2, 0) / sqrt(5).
    EXPECT_NEAR(q.x, 1.f / std::sqrt(5.f), 1e-6f);
    EXPECT_NEAR(q.y, 2.f / std::sqrt(5.f), 1e-6f);
    // shadeWS blends the entries' corrections of the same n.
    const Vec3f n(0.f, 0.f, 1.f);
    const Vec3f w = b3->shadeWS(ctx, n);
    // The corrected normals are (1, 0, 1) and (0, 2, 1). Their mean (0.5, 1, 1) has length 1.5, so
    // w.x is 1/3 and w.z is 2/3.
    const Vec3f expect = (n + three[0]) * 0.5f + (n + three[1]) * 0.5f;
    EXPECT_NEAR(w.x, expect.x / expect.length(), 1e-6f);
    EXPECT_NEAR(w.z, expect.z / expect.length(), 1e-6f);
    // Clamped above 1: the last entry as it is.
    EXPECT_EQ(holder<BlendNormalShader>("blend", 1.7f, three)->valueTS(ctx), three[2]);
    // Opposite normals cancel.
    EXPECT_EQ(holder<BlendNormalShader>("blend", 0.5f, {Vec3f(0.f, 0.f, 1.f), Vec3f(0.f, 0.f, -1.f)})->valueTS(ctx),
              Vec3f(0.f, 0.f, 0.f));
    // Not a number: the last entry for both and a NaN fraction.
    const BlendNormalShader::Ratio nan = holder<BlendNormalShader>("blend", std::nanf(""), three)->getRatio(ctx);
    // Both indices stay within the three entries even for NaN, so looking the entries up remains
    // valid. The switch answers NaN with its first entry instead.
    EXPECT_EQ(nan.i0, 2u);
    EXPECT_EQ(nan.i1, 2u);
    EXPECT_TRUE(std::isnan(nan.f));
}

TEST_F(NormalShaders, BlendPreparation)
{
    Bounce b;
    const ShaderContext ctx(b);
    BlendNormalShader empty("e");
    EXPECT_TRUE(prepared(empty));
    // The list counts entries and not the scalar: a new blend already has a "blend" child, which
    // the end of this test removes by name, yet the size here is 1.
    ASSERT_EQ(empty.listChildren().size(), 1u);
    EXPECT_EQ(empty.listChildren()[0]->name(), "default");
    EXPECT_EQ(empty.listChildren()[0]->typeName(), "uniform");
    EXPECT_EQ(empty.valueTS(ctx), Vec3f(0.f, 0.f, 1.f));
    // Prepared again it keeps its one entry.
    EXPECT_TRUE(prepared(empty));
    EXPECT_EQ(empty.listChildren().size(), 1u);

    BlendNormalShader unblended("u");
    ASSERT_TRUE(unblended.removeChild("blend"));
    EXPECT_FALSE(prepared(unblended));
}

TEST_F(NormalShaders, LinkedDefaults)
{
    Bounce b;
    // The link has no target. It then gives a zero vector rather than the (0, 0, 1) of an empty
    // switch, passes n through in shadeWS and refuses to prepare.
    LinkedNode<AbstractNormalShader> link("l");
    EXPECT_EQ(link.valueTS(ShaderContext(b)), Vec3f(0.f, 0.f, 0.f));
    EXPECT_EQ(link.shadeWS(ShaderContext(b), Vec3f(1.f, 0.f, 0.f)), Vec3f(1.f, 0.f, 0.f));
    EXPECT_FALSE(prepared(link));
}

TEST_F(NormalShaders, TestShaderPerturbationOfAKey)
{
    // The values for key 0 (no instance).
    const TestNormalShader::Perturbation p = TestNormalShader::perturbation(0);
    EXPECT_FLOAT_EQ(p.bump, 0.016919935f);
    EXPECT_FLOAT_EQ(p.tilt, 0.0012430517f);
    // The cosine is checked in two ways: the product gives its sign and size, -0.000417 / 0.001243
    // = -0.336, and the root gives the matching sine, sqrt(1 - 0.1127) = 0.942.
    EXPECT_FLOAT_EQ(p.tilt * p.tiltCos, -0.00041738394f);
    EXPECT_FLOAT_EQ(std::sqrt(1.f - p.tiltCos * p.tiltCos), 0.9419427f);
    EXPECT_FLOAT_EQ(p.tiltPhi, 3.7286468f);
    EXPECT_FLOAT_EQ(p.wave.x, 0.3425908f);
    EXPECT_FLOAT_EQ(p.wave.y, -2.1249332f);
    EXPECT_FLOAT_EQ(p.wave.z, 25.918636f);
    EXPECT_FLOAT_EQ(p.amplitude, 0.00012802494f);
    EXPECT_FLOAT_EQ(p.phase, 2.9066403f);

    Bounce b;
    const Vec3f v = TestNormalShader("t").valueTS(ShaderContext(b));
    // signbit also accepts a negative zero, which a comparison with 0 would miss.
    EXPECT_TRUE(std::signbit(v.x) && std::signbit(v.y));
    EXPECT_EQ(v.z, 1.f);
}

TEST_F(NormalShaders, TestShaderTiltsAndRipplesSlightly)
{
    TestNormalShader t("t");
    Instance inst;
    Bounce b;
    b.instance = &inst;
    b.position = GableMath::Vec3<double>(0.3, -1.2, 0.7);
    const Vec3f n = Vec3f(0.2f, -0.4f, 0.9f).normalized();
    std::vector<Vec3f> results;
    for (int32_t key : {0, 1, 77, -5}) {
        SCOPED_TRACE(key);
        // The seed is the key. It is set before the context is built, and -5 reaches perturbation
        // as the unsigned value 4294967291.
        inst.seed = key;
        const ShaderContext ctx(b);
        const Vec3f m = t.shadeWS(ctx, n);
        EXPECT_EQ(m, t.shadeWS(ctx, n)); // reproducible
        const TestNormalShader::Perturbation p = TestNormalShader::perturbation(uint32_t(key));
        // n + tau x n + (G - (G.n) n): a turn by at most the tilt length c
        // plus the ripple's part tangential to n.
        const Vec3f d = m - n;
        // For key 0 the bound is 0.00124 + 0.000128 * 26.0, about 0.0046. The extra 1e-6 is room
        // for float rounding.
        EXPECT_LE(d.length(), p.tilt + p.amplitude * p.wave.length() + 1e-6f);
        // This also requires that m is not scaled back to length 1: that would make the dot
        // product about minus half the squared length of d, up to 1e-5 for key 0.
        EXPECT_NEAR(d.dot(n), 0.f, 1e-6f); // both parts are tangential to n
        EXPECT_GT(d.length(), 0.f);
        results.push_back(m);
    }
    EXPECT_NE(results[1], results[2]);
    // On no instance the key is 0.
    Bounce none;
    none.position = b.position;
    // The loop left the seed at -5, so it must be set to 0 for the two bounces to share a key.
    inst.seed = 0;
    EXPECT_EQ(t.shadeWS(ShaderContext(none), n), t.shadeWS(ShaderContext(b), n));
}

TEST_F(NormalShaders, TestShaderBumpIsTheCellHeightGradient)
{
    // A unit square whose texture coordinates are its x and y.
    auto mesh = std::make_shared<Mesh>();
    using V = GableMath::Vec3<double>;
    for (const V& v : {V(0, 0, 0), V(1, 0, 0), V(1, 1, 0), V(0, 1, 0)})
        mesh->addVertex(v);
    mesh->addNormal(Vec3f(0.f, 0.f, 1.f));
    for (const GableMath::Vec2<float>& uv : {GableMath::Vec2<float>(0.f, 0.f), GableMath::Vec2<float>(1.f, 0.f),
                                             GableMath::Vec2<float>(1.f, 1.f), GableMath::Vec2<float>(0.f, 1.f)})
        mesh->addUvs({uv}); // one point, one set
    // Position and texture indices run in parallel, and the three corners share normal 0. One
    // triangle suffices, since the texture coordinates equal x and y across it.
    mesh->addTriangle(0, TriIndex(0, 1, 2), TriIndex(0, 0, 0), TriIndex(0, 1, 2));
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    ASSERT_TRUE(mesh->prepare(*data)); // its texture differentials
    Instance inst;
    inst.setGeometry(mesh);
    inst.seed = 12345;
    const float e = TestNormalShader::perturbation(12345u).bump;
    TestNormalShader t("t");
    // Taking the fraction repeats the cell, so 2.35 acts as 0.35 and -0.3 as 0.7. The height is
    // zero on the cell borders and peaks at e / 16 in the middle.
    auto height = [&](double u, double v) {
        const double fu = u - std::floor(u), fv = v - std::floor(v);
        return e * fu * (1 - fu) * fv * (1 - fv);
    };
    for (float u : {0.2f, 0.5f, 0.7f, 2.35f}) // at 0.5 the x quotient is 0/0: no rescaling
        for (float v : {0.1f, 0.55f, -0.3f}) {
            SCOPED_TRACE(std::to_string(u) + " " + std::to_string(v));
            Bounce b;
            b.primitive = 0;
            b.uv = GableMath::Vec2<float>(0.3f, 0.2f);
            inst.setBounceData(&b); // the instance's own tangent frame
            // Written after setBounceData, so these coordinates stand whatever that call stores.
            // They need not match the hit position, which stays the same for each case.
            b.shadingCoords[Bounce::TexU] = u;
            b.shadingCoords[Bounce::TexV] = v;
            const Vec3f m = t.valueTS(ShaderContext(b));
            // uvDiffTS gives the height's slopes with the sign that the
            // height map negates and this shader does not: the result is
            // the normal (-slope_T, -slope_B, 1) of the field -h, a shallow
            // dent over every cell of the square (texture coordinates x, y).
            const double h = 1e-4;
            // The height is quadratic in each coordinate, so a central difference is exact apart
            // from rounding as long as both samples lie in one cell, which holds for these points.
            // At (0.2, 0.1) the slopes are 0.054 e and 0.128 e.
            const double dx = (height(u + h, v) - height(u - h, v)) / (2 * h);
            const double dy = (height(u, v + h) - height(u, v - h)) / (2 * h);
            // The gradient is projected onto the bounce's own tangent and bitangent, so the check
            // does not depend on how that frame is turned within the surface.
            EXPECT_NEAR(m.x, dx * b.tangent.x + dy * b.tangent.y, 1e-6);
            EXPECT_NEAR(m.y, dx * b.bitangent.x + dy * b.bitangent.y, 1e-6);
            EXPECT_EQ(m.z, 1.f);
        }
}

TEST_F(NormalShaders, DocumentRoundTrip)
{
    Bounce b;
    auto blend = std::make_shared<BlendNormalShader>("b");
    auto u1 = std::make_shared<UniformNormalShader>("normalshader1", Vec3f(0.6f, 0.f, 0.8f));
    ASSERT_TRUE(blend->setChild(u1));
    ASSERT_TRUE(blend->setChild(std::make_shared<UniformNormalShader>("normalshader2")));
    // At 0 the blend returns normalshader1 alone. Since normalshader2 holds the default (0, 0, 1),
    // a lost scalar value or swapped entries would change the result below.
    ASSERT_TRUE(blend->setChild(std::make_shared<UniformScalarShader>("blend", 0.f)));
    for (const char* format : {"lyxml", "lybin"}) {
        SCOPED_TRACE(format);
        auto back = std::dynamic_pointer_cast<BlendNormalShader>(readFirstNode(nodeDocument(*blend, format)));
        ASSERT_TRUE(back);
        // A node read from a document must be prepared before it is evaluated. The count of 2
        // afterwards also shows that no default entry was added.
        ASSERT_TRUE(prepared(*back));
        ASSERT_EQ(back->listChildren().size(), 2u);
        const Vec3f v = back->valueTS(ShaderContext(b));
        EXPECT_NEAR(v.x, 0.6f, 1e-6f);
        EXPECT_NEAR(v.z, 0.8f, 1e-6f);
    }
}
