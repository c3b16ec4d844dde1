/*
 * Checks a roughness whose half-vector density is given as a table of angles in degrees and
 * relative weights. Each test sets the "distribution" parameter and prepares the node, and only
 * then evaluates hpdf() or draws from sampleHpdf(). Expected densities come from closed formulas
 * per unit cosine, divided by 2 pi to give a density over solid angle. The last test separates
 * tables refused by setParameter() from those that are accepted and fail in prepare(), and sends
 * the rows through two document formats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "core/bounce.h"
#include "core/preparedata.h"
#include "nodes/roughnesses/isotableroughness.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"
#include "tests/support/sphericalchi2.h"

using GableTypes::Value;
using Vec3f = GableMath::Vec3<float>;

namespace {

class IsoTable : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

bool prepared(const AbstractSceneNode& node)
{
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    return node.prepare(*data);
}

// Takes cells as Value rather than float so that a test can also build a table holding text. The
// rows must be sized before they are set.
Value cellTable(const std::vector<std::pair<Value, Value>>& rows)
{
    Value::Table t{"angle", "pdf"};
    t.resizeRows(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        t.set(0u, i, rows[i].first);
        t.set(1u, i, rows[i].second);
    }
    return Value(t);
}

Value table(const std::vector<std::pair<float, float>>& rows)
{
    std::vector<std::pair<Value, Value>> v;
    for (const auto& [a, p] : rows)
        v.emplace_back(Value(a), Value(p));
    return cellTable(v);
}

constexpr double kPi = 3.14159265358979323846;

// Builds a unit vector about the z axis, the surface normal here; a cosine of 0.6 gives a radius
// of 0.8 in the xy plane.
Vec3f halfAt(double cosTheta, double phi)
{
    // Rounding could push the difference slightly below zero, and the square root would then be
    // NaN.
    const double s = std::sqrt(std::max(0.0, 1.0 - cosTheta * cosTheta));
    return Vec3f(float(s * std::cos(phi)), float(s * std::sin(phi)), float(cosTheta));
}

} // namespace

TEST_F(IsoTable, UniformInCosine)
{
    IsoTableRoughness r("r");
    ASSERT_TRUE(r.setParameter("distribution", table({{0.f, 1.f}, {90.f, 1.f}})));
    ASSERT_TRUE(prepared(r));
    const ShaderContext ctx{Bounce()};
    // Equal weights at 0 and 90 degrees give a constant density of 1 / (2 pi), about 0.159,
    // whatever the angle.
    for (double c : {0.0, 0.1, 0.5, 0.99, 1.0})
        EXPECT_NEAR(r.hpdf(halfAt(c, 0.3), 0.f, ctx), 1.0 / (2 * kPi), 1e-6) << c;
    // A half vector below the surface has a density of exactly zero.
    EXPECT_EQ(r.hpdf(Vec3f(0.f, 0.6f, -0.8f), 0.f, ctx), 0.f);
    EXPECT_FALSE(r.isAnisotropic());
    EXPECT_FALSE(r.isFlatSpecular(ctx));
}

TEST_F(IsoTable, SingleRowRampsFromGrazingToAPlateau)
{
    IsoTableRoughness r("r");
    // The weight 2 has no effect on the result, because normalisation divides it out.
    ASSERT_TRUE(r.setParameter("distribution", table({{30.f, 2.f}})));
    ASSERT_TRUE(prepared(r));
    const double c30 = std::cos(kPi / 6);
    // Density p(c) = k * min(c / c30, 1) per unit c, normalised over [0, 1].
    const double k = 1.0 / (c30 / 2 + (1 - c30));
    const ShaderContext ctx{Bounce()};
    for (double c : {0.0, 0.2, 0.5, 0.8, c30, 0.95, 1.0})
        EXPECT_NEAR(r.hpdf(halfAt(c, 1.0), 0.f, ctx), k * std::min(c / c30, 1.0) / (2 * kPi), 1e-5) << c;
    // Integrates to 1 over the hemisphere.
    const double total = SphericalChi2::integrate([&](const Vec3f& h) { return r.hpdf(h, 0.f, ctx); }, kPi / 2, 2000, 8);
    EXPECT_NEAR(total, 1.0, 1e-3);
}

TEST_F(IsoTable, SamplesFollowTheDensity)
{
    IsoTableRoughness r("r");
    ASSERT_TRUE(r.setParameter("distribution", table({{0.f, 5.f}, {20.f, 3.f}, {45.f, 0.5f}, {70.f, 1.f}})));
    ASSERT_TRUE(prepared(r));
    const ShaderContext ctx{Bounce()};
    // The fixed seed repeats the same draws on each run; with changing seeds, even a correct
    // sampler would fall below a p-value of 1e-3 about once in a thousand runs.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<float> uni(0.f, 1.f);
    // Density and sampler get different rotations, 0 and 0.4, which is valid only because this
    // distribution does not depend on azimuth.
    const auto result = SphericalChi2::test([&](const Vec3f& h) { return r.hpdf(h, 0.f, ctx); },
                                            [&] { return r.sampleHpdf(uni(rng), uni(rng), 0.4f, ctx); }, 200000, 32,
                                            16, kPi / 2);
    EXPECT_NEAR(result.expectedTotal, 1.0, 2e-3);
    EXPECT_GT(result.pValue, 1e-3) << "chi2 " << result.chi2 << " dof " << result.dof;
    // The rotation turns the sample about z; v = 0 starts at grazing without NaN.
    const Vec3f a = r.sampleHpdf(0.f, 0.3f, 0.f, ctx), b = r.sampleHpdf(0.f, 0.3f, 1.f, ctx);
    EXPECT_NEAR(b.x, a.x * std::cos(1.f) - a.y * std::sin(1.f), 1e-5f);
    EXPECT_NEAR(b.y, a.x * std::sin(1.f) + a.y * std::cos(1.f), 1e-5f);
    EXPECT_FLOAT_EQ(b.z, a.z);
    const Vec3f g = r.sampleHpdf(0.5f, 0.f, 0.f, ctx);
    EXPECT_FALSE(std::isnan(g.x) || std::isnan(g.y) || std::isnan(g.z));
    EXPECT_NEAR(g.z, 0.f, 1e-6f);
}

TEST_F(IsoTable, TablesAndErrors)
{
    struct Case { const char* label; std::vector<std::pair<float, float>> rows; const char* message; };
    const Case cases[] = {
        {"repeated angle", {{10.f, 1.f}, {10.f, 2.f}}, "Wrong angle values"},
        {"falling angle", {{20.f, 1.f}, {10.f, 1.f}}, "Wrong angle values"},
        {"empty", {}, "IsoTableRoughness : Null distribution"},
        {"all zero", {{0.f, 0.f}, {50.f, 0.f}}, "IsoTableRoughness : Null distribution"},
    };
    // setParameter() accepts all four tables; the order of the angles and the total weight are
    // checked in prepare(). The log scope opens after the parameter is set, so the message has to
    // come from prepare().
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        IsoTableRoughness r("r");
        ASSERT_TRUE(r.setParameter("distribution", table(c.rows)));
        LogScope log;
        EXPECT_FALSE(prepared(r));
        EXPECT_TRUE(log.contains(c.message));
    }
    // Refused tables leave the rows in force.
    IsoTableRoughness r("r");
    ASSERT_TRUE(r.setParameter("distribution", table({{5.f, 2.f}, {60.f, 1.f}})));
    // Refused in turn are an angle above 90, a negative weight, a text cell, a value that is not a
    // table and an unknown parameter name.
    EXPECT_FALSE(r.setParameter("distribution", table({{0.f, 1.f}, {91.f, 1.f}})));
    EXPECT_FALSE(r.setParameter("distribution", table({{0.f, -1.f}})));
    EXPECT_FALSE(r.setParameter("distribution", cellTable({{Value("x"), Value(1.f)}})));
    EXPECT_FALSE(r.setParameter("distribution", Value("0 1")));
    EXPECT_FALSE(r.setParameter("table", table({{0.f, 1.f}})));
    ASSERT_EQ(r.rows().size(), 2u);
    EXPECT_EQ(r.rows()[1], std::make_pair(60.f, 1.f));
    // Listed in order, cells as floats; and through a document.
    const Value::Table listed = r.parameters().find("distribution").table();
    ASSERT_EQ(listed.numRows(), 2u);
    EXPECT_EQ(listed.value("angle", 0).type(), Value::FloatList);
    EXPECT_FLOAT_EQ(listed.value("pdf", 0).toNumber<float>(), 2.f);
    for (const char* format : {"lyxml", "lybin"}) {
        // The cast yields null if the document gives back another node type, and the assertion
        // stops before back is used.
        auto back = std::dynamic_pointer_cast<IsoTableRoughness>(readFirstNode(nodeDocument(r, format)));
        ASSERT_TRUE(back) << format;
        EXPECT_EQ(back->rows(), r.rows());
    }
}
