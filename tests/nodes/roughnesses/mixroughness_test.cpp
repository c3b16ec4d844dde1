/*
 * Tests MixRoughness, a roughness that blends its child roughnesses by a "weights" table whose
 * rows pair with the children by position. The tests follow the same path: add children, set the
 * table, prepare the node, then query density, samples or flags. Preparation comes before those
 * queries because it checks the weights and settles which children take part. Expected values come
 * from the children's own densities or from closed forms such as 1/pi for a cosine lobe at the
 * pole, and failures are recognised by their logged messages.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

#include "nodes/roughnesses/ashikhminshirleyroughness.h"
#include "nodes/roughnesses/beckmannroughness.h"
#include "nodes/roughnesses/cosineroughness.h"
#include "nodes/roughnesses/flatroughness.h"
#include "nodes/roughnesses/mixroughness.h"
#include "nodes/roughnesses/phongroughness.h"
#include "tests/nodes/roughnesses/roughnesstesting.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"
#include "tests/support/sphericalchi2.h"

using namespace RoughnessTesting;
using GableTypes::Value;

namespace {

// Registers the built-in node types once, before the first test of the suite; the round trip test
// reads nodes back from documents by their type.
class MixRoughnessTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// A "weights" table of the given cells (null cells where the value is null).
Value weightTable(const std::vector<Value>& cells)
{
    // Only column 1, the weight, is filled. The names stay unset, so these tests also show that
    // rows are matched by position and not by name.
    Value::Table t{"name", "weight"};
    t.resizeRows(cells.size());
    for (size_t i = 0; i < cells.size(); ++i)
        t.set(1u, i, cells[i]);
    return Value(t);
}

// The text contains the node's name, so a mix checked against it has to be called "m".
const char* const noPositive = "mix roughness \"m\" has no child with positive weight";

} // namespace

TEST_F(MixRoughnessTest, WeightedMeanAndChildChoice)
{
    const Bounce b = vertexSeeing(Vec3f(0.f, 0.f, 1.f));
    const ShaderContext ctx(b);
    auto mix = std::make_shared<MixRoughness>("m");
    auto phong = std::make_shared<PhongRoughness>("roughness1");
    ASSERT_TRUE(phong->setChild(std::make_shared<UniformScalarShader>("exponent", 30.f)));
    auto beckmann = std::make_shared<BeckmannRoughness>("roughness2");
    ASSERT_TRUE(beckmann->setChild(std::make_shared<UniformScalarShader>("roughness", 0.4f)));
    ASSERT_TRUE(mix->setChild(phong));
    ASSERT_TRUE(mix->setChild(beckmann));
    ASSERT_TRUE(mix->setParameter("weights", weightTable({Value(1.f), Value(3.f)})));
    // The children are not prepared separately, although their densities are queried directly
    // below.
    ASSERT_TRUE(prepared(*mix));

    // Weights 1 and 3 normalise to 1/4 and 3/4, hence (phong + 3 * beckmann) / 4. The three
    // directions have unit length, for example 0.09 + 0.01 + 0.9 = 1.
    for (const Vec3f& h : {Vec3f(0.f, 0.f, 1.f), Vec3f(0.3f, 0.1f, std::sqrt(0.9f)), Vec3f(0.8f, 0.f, 0.6f)})
        EXPECT_NEAR(mix->hpdf(h, 0.f, ctx), (phong->hpdf(h, 0.f, ctx) + 3.f * beckmann->hpdf(h, 0.f, ctx)) / 4.f,
                    1e-5f * mix->hpdf(h, 0.f, ctx));
    EXPECT_FALSE(mix->isFlatSpecular(ctx));
    EXPECT_FALSE(mix->isAnisotropic());

    // The mixture's samples follow its density (the first number is reused
    // inside the chosen child's share).
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<float> uni(0.f, 1.f);
    // C++ leaves the evaluation order of the two uni(rng) arguments open, so the sample stream may
    // differ between compilers; the draws are independent and alike, so the distribution does not.
    // The limit pi / 2 restricts the test to the hemisphere.
    const auto r = SphericalChi2::test([&](const Vec3f& h) { return mix->hpdf(h, 0.f, ctx); },
                                       [&] { return mix->sampleHpdf(uni(rng), uni(rng), 0.f, ctx); }, 200000, 48, 16,
                                       SphericalChi2::pi / 2);
    EXPECT_NEAR(r.expectedTotal, 1.0, 2e-3);
    EXPECT_GT(r.pValue, 1e-3) << r.chi2 << " " << r.dof;
}

TEST_F(MixRoughnessTest, ShareOfAFlatChild)
{
    const Bounce b = vertexSeeing(Vec3f(0.f, 0.f, 1.f));
    const ShaderContext ctx(b);
    MixRoughness mix("m");
    ASSERT_TRUE(mix.setChild(std::make_shared<CosineRoughness>("roughness1")));
    ASSERT_TRUE(mix.setChild(std::make_shared<FlatRoughness>("roughness2")));
    ASSERT_TRUE(mix.setParameter("weights", weightTable({Value(1.f), Value(3.f)})));
    ASSERT_TRUE(prepared(mix));
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<float> uni(0.f, 1.f);
    int flat = 0;
    const int n = 40000;
    // The flat child returns exactly the pole, which a cosine sample hits only by rare chance, so
    // counting exact poles measures the flat child's share: 3 / (1 + 3) = 0.75. The standard
    // deviation over 40000 draws is about 0.002, well inside the tolerance of 0.01.
    for (int i = 0; i < n; ++i)
        flat += mix.sampleHpdf(uni(rng), uni(rng), 0.f, ctx) == Vec3f(0.f, 0.f, 1.f);
    EXPECT_NEAR(double(flat) / n, 0.75, 0.01);
    EXPECT_FALSE(mix.isFlatSpecular(ctx)); // even with only flat children
}

TEST_F(MixRoughnessTest, WeightParameter)
{
    // The cells are the input; stored is what weights() has to return after conversion.
    struct Case { const char* label; std::vector<Value> cells; std::vector<float> stored; };
    // A cell that gives no usable number becomes 1 and keeps its row, while an explicit 0 is kept
    // as 0 and so can switch a child off.
    const Case cases[] = {
        {"numbers", {Value(2.f), Value(0.f)}, {2.f, 0.f}},
        {"negative is the default", {Value(-2.f)}, {1.f}},
        {"text number", {Value(std::string("0.5"))}, {0.5f}},
        {"text", {Value(std::string("heavy"))}, {1.f}},
        {"null cell", {Value()}, {1.f}},
        {"double and integer", {Value(0.25), Value(3)}, {0.25f, 3.f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MixRoughness mix("m");
        // Setting succeeds even when a cell is replaced by the default, and it needs no children.
        EXPECT_TRUE(mix.setParameter("weights", weightTable(c.cells)));
        EXPECT_EQ(mix.weights(), c.stored);
    }
    MixRoughness mix("m");
    ASSERT_TRUE(mix.setParameter("weights", weightTable({Value(5.f)})));
    EXPECT_FALSE(mix.setParameter("weights", Value(2.f)));
    EXPECT_FALSE(mix.setParameter("Weights", weightTable({Value(1.f)})));
    // Both refused calls, a value that is no table and a key with the wrong case, leave the
    // earlier weight in place.
    EXPECT_EQ(mix.weights(), std::vector<float>{5.f});
}

TEST_F(MixRoughnessTest, PairingByPositionAndListing)
{
    const Bounce b = vertexSeeing(Vec3f(0.f, 0.f, 1.f));
    const ShaderContext ctx(b);
    MixRoughness mix("m");
    ASSERT_TRUE(mix.setChild(std::make_shared<CosineRoughness>("roughness1")));
    ASSERT_TRUE(mix.setChild(std::make_shared<AshikhminShirleyRoughness>("roughness2")));
    ASSERT_TRUE(mix.setChild(std::make_shared<FlatRoughness>("roughness3")));
    // Shorter than the list: the third child gets 1. The anisotropic child
    // has weight 0, so it is never asked and the mix is isotropic.
    ASSERT_TRUE(mix.setParameter("weights", weightTable({Value(2.f), Value(0.f)})));

    // Listed before preparation: the two stored weights are already filled up to one row per
    // child, with the names taken from the children.
    const ParameterList list = mix.parameters();
    ASSERT_EQ(list.size(), 1u);
    const Value::Table& table = list[0]->table();
    ASSERT_EQ(table.numRows(), 3u);
    EXPECT_EQ(table.value("name", 0).toString(), "roughness1");
    EXPECT_EQ(table.value("name", 2).toString(), "roughness3");
    EXPECT_EQ(table.value("weight", 0).toNumber<float>(), 2.f);
    EXPECT_EQ(table.value("weight", 1).toNumber<float>(), 0.f);
    EXPECT_EQ(table.value("weight", 2).toNumber<float>(), 1.f);
    EXPECT_TRUE(list[0]->tableData().extensible);

    ASSERT_TRUE(prepared(mix));
    EXPECT_FALSE(mix.isAnisotropic());
    const Vec3f h(0.f, 0.f, 1.f);
    // The weights 2, 0 and 1 sum to 3. The cosine child gives 1/pi at the pole and the flat
    // child's density is 0, which leaves 2/3 * 1/pi, about 0.212.
    EXPECT_FLOAT_EQ(mix.hpdf(h, 0.f, ctx), 2.f / 3.f * 0.31830987f);

    // A longer table: the surplus rows are dropped at preparation.
    ASSERT_TRUE(mix.setParameter("weights", weightTable({Value(1.f), Value(1.f), Value(1.f), Value(9.f)})));
    // The weights changed, so the mix is prepared again before it is queried.
    ASSERT_TRUE(prepared(mix));
    EXPECT_EQ(mix.weights().size(), 3u);
    // The Ashikhmin-Shirley child now has weight 1 instead of 0, which makes the whole mix
    // anisotropic.
    EXPECT_TRUE(mix.isAnisotropic());
}

TEST_F(MixRoughnessTest, PreparationFailuresAndWarnings)
{
    LogCapture& log = LogCapture::instance();
    log.clear();
    // A mix without children fails with the same message as one whose weights are all 0.
    EXPECT_FALSE(prepared(MixRoughness("m")));
    EXPECT_TRUE(log.contains(noPositive, kError));

    MixRoughness mix("m");
    ASSERT_TRUE(mix.setChild(std::make_shared<CosineRoughness>("roughness1")));
    ASSERT_TRUE(mix.setChild(std::make_shared<CosineRoughness>("roughness2")));
    ASSERT_TRUE(mix.setParameter("weights", weightTable({Value(0.f), Value(0.f)})));
    // Clearing the log keeps the message of the previous failure from satisfying the next check.
    log.clear();
    EXPECT_FALSE(prepared(mix));
    EXPECT_TRUE(log.contains(noPositive, kError));

    // Infinite weights are dropped by the distribution with its warning.
    ASSERT_TRUE(mix.setParameter("weights", weightTable({Value(std::numeric_limits<float>::infinity()), Value(2.f)})));
    log.clear();
    EXPECT_TRUE(prepared(mix));
    EXPECT_TRUE(log.contains("DiscreteDistribution::insertElement : ignoring NaN or inf importance value", kWarning));
    const Bounce b = vertexSeeing(Vec3f(0.f, 0.f, 1.f));
    // With the infinite weight dropped, the remaining weight 2 normalises to 1, so the result is
    // the plain cosine density 1/pi, finite and not scaled down.
    EXPECT_FLOAT_EQ(mix.hpdf(Vec3f(0.f, 0.f, 1.f), 0.f, ShaderContext(b)), 0.31830987f);
}

TEST_F(MixRoughnessTest, DocumentRoundTrip)
{
    MixRoughness mix("m");
    ASSERT_TRUE(mix.setChild(std::make_shared<CosineRoughness>("roughness1")));
    ASSERT_TRUE(mix.setChild(std::make_shared<FlatRoughness>("roughness2")));
    ASSERT_TRUE(mix.setParameter("weights", weightTable({Value(0.5f), Value(4.f)})));
    for (const char* format : {"lyxml", "lybin"}) {
        SCOPED_TRACE(format);
        auto back = std::dynamic_pointer_cast<MixRoughness>(readFirstNode(nodeDocument(mix, format)));
        ASSERT_TRUE(back);
        // 0.5 and 4 are exact in binary floating point, so exact comparison is fitting for the
        // text format too.
        EXPECT_EQ(back->weights(), (std::vector<float>{0.5f, 4.f}));
        ASSERT_EQ(back->listChildren().size(), 2u);
        // The order of the children has to survive as well, since the weights pair with them by
        // position.
        EXPECT_EQ(back->listChildren()[1]->typeName(), "flat");
        EXPECT_TRUE(prepared(*back));
    }
}
