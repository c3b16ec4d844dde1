// The simple isotropic table BSDF against the physics of the surfaces its
// tables are filled from: a Lambertian table reflects its albedo, a table
// of a reciprocal model stays reciprocal, sampled directions follow the
// reported density; its table checks, its parameters and both document
// layouts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nodes/bsdfs/simpleisotablebsdf.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"
#include "tests/support/sphericalchi2.h"

using namespace BsdfTest;
using GableTypes::Value;

namespace {

constexpr double kPi = 3.14159265358979323846;

class SimpleIsoTable : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// (theta_in, theta_out, relative azimuth, primary) -> BRDF value.
using Model = std::function<float(double, double, double, unsigned)>;

// A node whose angles are n steps from 0 to 90 degrees on both axes, filled
// from the model at the grid angles, with one uniform primary per entry of
// primaryValues.
std::shared_ptr<SimpleIsoTableBsdf> tableOf(unsigned n, unsigned numPhi, int sym, const Model& model,
                                            const std::vector<float>& primaryValues = {1.f})
{
    auto node = std::make_shared<SimpleIsoTableBsdf>("table");
    std::vector<double> degrees;
    for (unsigned i = 0; i < n; ++i)
        degrees.push_back(n > 1 ? 90.0 * i / (n - 1) : 0.0);
    EXPECT_TRUE(node->setParameter("theta_in", column("theta_in", degrees)));
    EXPECT_TRUE(node->setParameter("theta_out", column("theta_out", degrees)));
    EXPECT_TRUE(node->setParameter("num_phi_out", Value(int(numPhi))));
    EXPECT_TRUE(node->setParameter("phi_out_sym", Value(sym)));
    const double period = 2.0 * kPi / std::max(std::abs(sym), 1);
    std::vector<double> values;
    for (unsigned k = 0; k < n; ++k)
        for (unsigned l = 0; l < n; ++l)
            for (unsigned m = 0; m < numPhi; ++m) {
                const double dphi = sym >= 0 ? period * m / numPhi : 0.5 * period * m / std::max(numPhi - 1, 1u);
                for (unsigned p = 0; p < primaryValues.size(); ++p)
                    values.push_back(model(degrees[k] * kPi / 180.0, degrees[l] * kPi / 180.0, dphi, p));
            }
    EXPECT_TRUE(node->setParameter("values", column("values", values)));
    for (size_t p = 0; p < primaryValues.size(); ++p)
        EXPECT_TRUE(node->setChild(std::make_shared<UniformSpectrum>("primary" + std::to_string(p), primaryValues[p])));
    return node;
}

} // namespace

// A table filled with rho / pi: the value everywhere, the directional albedo
// (decay) rho, and the cosine-weighted integral of the evaluated values over
// the outgoing hemisphere rho as well (white furnace of the evaluation).
// Pairs across the surface give nothing.
TEST_F(SimpleIsoTable, LambertianTableReflectsItsAlbedo)
{
    const float rho = 0.6f;
    auto node = tableOf(7, 8, 1, [&](double, double, double, unsigned) { return float(rho / kPi); }, {1.f});
    ASSERT_TRUE(node->prepare(*context()));
    for (const Vec3f& in : {dir(0, 0), dir(33, 120), dir(80, -40)}) {
        EXPECT_NEAR(valueOf(*node, dir(50, 10), in), rho / kPi, 1e-6);
        EXPECT_NEAR(node->decay(Bounce(), in, true), rho, 1e-5);
        const double albedo = SphericalChi2::integrate(
            [&](const Vec3f& out) { return double(valueOf(*node, out, in)) * out.z; }, kPi / 2, 300, 64);
        EXPECT_NEAR(albedo, rho, 2e-3);
    }
    EXPECT_EQ(valueOf(*node, Vec3f(0.f, 0.6f, -0.8f), dir(30, 0)), 0.f);
    const Bounce across = pair(Vec3f(0.f, 0.6f, -0.8f), dir(30, 0), AbstractBsdf::NonSpecular);
    EXPECT_EQ(pdfOf(*node, across), 0.f);
    // Another kind than a scattering: nothing, with density 0.
    EXPECT_EQ(pdfOf(*node, pair(dir(10, 0), dir(20, 0), AbstractBsdf::SpecularReflection)), 0.f);
    StokesVectors sv = unitStokes();
    node->multiply(&sv, pair(dir(10, 0), dir(20, 0), AbstractBsdf::SpecularReflection));
    EXPECT_EQ(intensity(sv), 0.f);
}

// Every direction samplePdf draws from a Lambertian table weighs its
// albedo, value times cosine over density: drawn from the value alone (the
// uniform hemisphere), a draw would weigh up to twice the albedo and a
// bright closed room would not converge. Near the horizon the weight may
// fall below the albedo (the tables keep a small density there).
TEST_F(SimpleIsoTable, LambertianTableDrawsWeighItsAlbedo)
{
    const float rho = 0.9f;
    auto lambertian = [&](double, double, double, unsigned) { return float(rho / kPi); };
    for (unsigned angles : {7u, 1u}) {
        SCOPED_TRACE(angles);
        auto node = tableOf(angles, angles > 1 ? 8 : 1, 1, lambertian);
        ASSERT_TRUE(node->prepare(*context()));
        RandomSampler rng(23);
        expectDrawsWeigh(*node, 2000, &rng, {rho * (1.0 + 1e-3), rho * (1.0 - 2e-3)});
    }
}

// A table of a reciprocal model (symmetric in the two polar angles and in
// the relative azimuth) gives the same value with light and eye exchanged,
// between the grid angles too; several primaries add up with their spectra.
TEST_F(SimpleIsoTable, ReciprocalModelStaysReciprocal)
{
    const Model model = [](double ti, double to, double dphi, unsigned p) {
        const double base = 0.05 + 0.2 * std::cos(ti) * std::cos(to) + 0.15 * std::sin(ti) * std::sin(to) *
                                                                             (1.0 + std::cos(dphi));
        return float(p == 0 ? base : 0.5 * base);
    };
    auto node = tableOf(10, 18, -1, model, {1.f, 2.f});
    ASSERT_TRUE(node->prepare(*context()));
    RandomSampler rng(5);
    for (int i = 0; i < 200; ++i) {
        const Vec3f a = dir(89.0 * rng.next(), 360.0 * rng.next());
        const Vec3f b = dir(89.0 * rng.next(), 360.0 * rng.next());
        const float ab = valueOf(*node, a, b), ba = valueOf(*node, b, a);
        EXPECT_NEAR(ab, ba, 1e-5f * ab);
    }
    // On grid angles the value is the model's, the primaries weighted by
    // their spectra (1 and 2).
    const Vec3f on1 = dir(30, 0), on2 = dir(60, 180);
    EXPECT_NEAR(valueOf(*node, on2, on1), 2.0 * model(kPi / 6, kPi / 3, kPi, 0), 1e-5);
}

// Directions drawn by samplePdf follow the density pdf reports for them, on
// eye and light paths, and the density integrates to one.
TEST_F(SimpleIsoTable, SamplesFollowTheDensity)
{
    // A lobe about the mirror direction: reciprocal, and independent of the
    // relative azimuth when either direction is the normal.
    const Model model = [](double ti, double to, double dphi, unsigned) {
        const double mirror = std::cos(ti) * std::cos(to) - std::sin(ti) * std::sin(to) * std::cos(dphi);
        return float(0.1 + 2.0 * std::pow(std::max(0.0, mirror), 8.0));
    };
    auto node = tableOf(8, 12, 1, model);
    ASSERT_TRUE(node->prepare(*context()));
    DensityCheck check;
    check.grazingDegrees = 84.0;
    check.integralThetaSteps = 600;
    check.integralTolerance = 5e-3;
    check.zBins = 10;
    expectDrawsFollowTheDensity(*node, check);
    // A known direction below the plane draws below it.
    RandomSampler rng(3);
    Bounce below = vertex(Vec3f(0.3f, 0.f, -0.9539392f));
    node->samplePdf(&below, &rng);
    EXPECT_LT(below.kLt.z, 0.f);
}

// A light table of zeros beside a non-zero one: the draw and the density use
// only the non-zero table.
TEST_F(SimpleIsoTable, ZeroTableIsNeverDrawn)
{
    // Light angles 0 and 90 degrees; the light table at 90 degrees is zero.
    auto node = tableOf(2, 4, 1, [](double ti, double, double, unsigned) { return ti > 1.0 ? 0.f : 0.3f; });
    ASSERT_TRUE(node->prepare(*context()));
    EXPECT_EQ(node->lightHsdfs[1].maxValue, 0.f);
    const Vec3f known = dir(40, 0);
    SimpleIsoTableBsdf::VectorInterpCoords at;
    node->getLightInterpCoords(known, &at);
    ASSERT_GT(at.weight, 0.f);
    // The tables are constant: the density does not depend on the azimuth.
    const Vec3f other = dir(20, 70);
    EXPECT_NEAR(node->lightEyePdf(known, other), node->lightHsdfs[0].pdf(other), 1e-6);
}

// Positions on the angle axes: the normal and the horizon sit on the end
// entries with weight 0; a single entry serves every direction.
TEST_F(SimpleIsoTable, AngleAxisPositions)
{
    SimpleIsoTableBsdf node("n");
    ASSERT_TRUE(node.setParameter("theta_in", column("theta_in", {0, 30, 60, 90})));
    struct Case
    {
        Vec3f d;
        uint32_t lower, upper;
        float weight;
    };
    const double u45 = 1.0 - std::cos(kPi / 4), u30 = 1.0 - std::cos(kPi / 6), u60 = 0.5;
    const Case cases[] = {
        {Vec3f(0.f, 0.f, 1.f), 0, 1, 0.f},
        {Vec3f(1.f, 0.f, 0.f), 3, 3, 0.f},
        {Vec3f(0.f, 0.f, -1.f), 0, 1, 0.f},
        {dir(45, 0), 1, 2, float((u45 - u30) / (u60 - u30))},
    };
    for (const Case& c : cases) {
        SimpleIsoTableBsdf::VectorInterpCoords at;
        node.getLightInterpCoords(c.d, &at);
        EXPECT_EQ(at.lower, c.lower);
        EXPECT_EQ(at.upper, c.upper);
        EXPECT_NEAR(at.weight, c.weight, 2e-4);
    }
    ASSERT_TRUE(node.setParameter("theta_out", column("theta_out", {0})));
    SimpleIsoTableBsdf::VectorInterpCoords at;
    node.getEyeInterpCoords(dir(70, 0), &at);
    EXPECT_EQ(at.lower, 0u);
    EXPECT_EQ(at.upper, 0u);
    EXPECT_EQ(at.weight, 0.f);
}

// Tables that do not fit are refused with their messages; an albedo above
// one only warns.
TEST_F(SimpleIsoTable, PreparationChecksTheTable)
{
    LogScope log;
    SimpleIsoTableBsdf defaults("d");
    EXPECT_FALSE(defaults.prepare(*context()));
    EXPECT_TRUE(log.contains("empty brdf table"));

    auto flat = [](double, double, double, unsigned) { return 0.1f; };
    auto wrongSize = tableOf(3, 5, 1, flat, {1.f, 1.f});
    ASSERT_TRUE(wrongSize->setParameter("theta_out", column("theta_out", {0, 30, 60, 90})));
    std::vector<double> v(119, 0.1);
    ASSERT_TRUE(wrongSize->setParameter("values", column("values", v)));
    EXPECT_FALSE(wrongSize->prepare(*context()));
    EXPECT_TRUE(log.contains("number of values (119) must match primaries, thetain, thetaout and numphi (120)"));

    auto mirroredOne = tableOf(3, 1, -1, flat);
    EXPECT_FALSE(mirroredOne->prepare(*context()));
    EXPECT_TRUE(log.contains("num_phi_out cannot be 1 with a mirrored symmetry (phi_sym_out<0)"));
    EXPECT_TRUE(tableOf(3, 1, 1, flat)->prepare(*context()));

    // The evaluation holds at most 64 channel values per lookup.
    auto many = tableOf(2, 1, 1, flat, std::vector<float>(65, 0.01f));
    EXPECT_FALSE(many->prepare(*context()));
    EXPECT_TRUE(tableOf(2, 1, 1, flat, std::vector<float>(64, 0.01f))->prepare(*context()));

    // The lookup reads the angles as equal steps from 0 to 90 degrees: lists
    // of other angles are refused, naming the axis and the first angle off
    // the steps; so are values that are no BRDF values.
    struct AngleCase
    {
        const char* axis;
        std::vector<double> degrees;
        const char* message;
    };
    const AngleCase angleCases[] = {
        {"theta_in", {0, 30, 60}, "theta_in angle 1 is 30 degrees; the angles must run from 0 to 90 degrees in equal "
                                  "steps (45 here)"},
        {"theta_out", {0, 10, 30, 90}, "theta_out angle 1 is 10 degrees"},
        {"theta_in", {0, 60, 30, 90}, "theta_in angle 1 is 60 degrees"},
        {"theta_out", {10, 90}, "theta_out angle 0 is 10 degrees"},
        {"theta_in", {0, 100}, "theta_in angle 1 is 100 degrees"},
    };
    for (const AngleCase& c : angleCases) {
        auto node = tableOf(unsigned(c.degrees.size()), 1, 1, flat);
        ASSERT_TRUE(node->setParameter(c.axis, column(c.axis, c.degrees)));
        EXPECT_FALSE(node->prepare(*context())) << c.message;
        EXPECT_TRUE(log.containsPart(c.message)) << c.message;
    }
    for (const double bad : {-0.1, double(NAN), double(INFINITY)}) {
        auto node = tableOf(2, 1, 1, flat);
        node->values[2] = float(bad);
        EXPECT_FALSE(node->prepare(*context())) << bad;
        EXPECT_TRUE(log.containsPart("value 2 is")) << bad;
        EXPECT_TRUE(log.containsPart("BRDF values must be finite and not negative")) << bad;
    }

    auto bright = tableOf(4, 4, 1, [](double, double, double, unsigned) { return float(1.2 / kPi); });
    EXPECT_TRUE(bright->prepare(*context()));
    EXPECT_TRUE(log.contains("Forward BRDF seem to be non energy conserving : albedo min=1.200000 max=1.200000"));
    EXPECT_TRUE(log.contains("Reverse BRDF seem to be non energy conserving : albedo min=1.200000 max=1.200000"));
}

// Angles are set in degrees and held as 1 - cos(theta); the symmetry keeps
// its sign; a clone of a prepared node is prepared.
TEST_F(SimpleIsoTable, ParametersAndCopies)
{
    SimpleIsoTableBsdf node("n");
    ASSERT_TRUE(node.setParameter("theta_in", column("theta_in", {0, 45, 90})));
    ASSERT_EQ(node.thetaIn.size(), 3u);
    EXPECT_EQ(node.thetaIn[0], 0.f);
    EXPECT_FLOAT_EQ(node.thetaIn[1], float(1.0 - std::cos(kPi / 4)));
    EXPECT_FLOAT_EQ(node.thetaIn[2], 1.f);
    const Value::TablePtr back = node.parameters().find("theta_in").value().toTableList();
    ASSERT_EQ(back->numRows(), 3u);
    EXPECT_NEAR(back->value(0u, 1).toNumber<double>(), 45.0, 1e-4);
    EXPECT_NEAR(back->value(0u, 2).toNumber<double>(), 90.0, 1e-4);
    ASSERT_TRUE(node.setParameter("phi_out_sym", Value(-1)));
    EXPECT_EQ(node.parameters().find("phi_out_sym").intValue(), -1);
    EXPECT_FALSE(node.setParameter("values", Value("not a table")));
    // A word among the numbers is refused, wherever it stands.
    Value::Table words{"values"};
    words.resizeRows(3);
    words.set(0u, 0, Value(0.1));
    words.set(0u, 1, Value("abc"));
    words.set(0u, 2, Value(0.1));
    EXPECT_FALSE(node.setParameter("values", Value(words)));
    EXPECT_FALSE(node.setParameter("unknown", Value(1)));

    auto prepared = tableOf(4, 6, 1, [](double ti, double to, double, unsigned) { return float(0.1 + ti * to); });
    ASSERT_TRUE(prepared->prepare(*context()));
    std::unique_ptr<AbstractSceneNode> copy(prepared->clone());
    auto* table = dynamic_cast<SimpleIsoTableBsdf*>(copy.get());
    ASSERT_TRUE(table);
    EXPECT_EQ(table->lightHsdfs.size(), 4u);
    EXPECT_EQ(valueOf(*table, dir(20, 5), dir(70, 100)), valueOf(*prepared, dir(20, 5), dir(70, 100)));
}

// The current layout round-trips through both encodings and the node read
// back evaluates as the original.
TEST_F(SimpleIsoTable, DocumentsRoundTrip)
{
    const Model model = [](double ti, double to, double dphi, unsigned p) {
        return float(0.02 * (p + 1) + 0.1 * std::cos(ti) * std::cos(to) * (1.0 + 0.5 * std::cos(dphi)));
    };
    auto node = tableOf(5, 6, -2, model, {0.5f, 1.5f});
    ASSERT_TRUE(node->prepare(*context()));
    for (const char* format : {"lyxml", "lybin"}) {
        SCOPED_TRACE(format);
        auto back = std::dynamic_pointer_cast<SimpleIsoTableBsdf>(readFirstNode(nodeDocument(*node, format)));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->numPhiOut, 6u);
        EXPECT_EQ(back->phiOutSym, -2);
        ASSERT_EQ(back->values.size(), node->values.size());
        for (size_t i = 0; i < node->values.size(); ++i)
            EXPECT_NEAR(back->values[i], node->values[i], 1e-5f * node->values[i]);
        ASSERT_EQ(back->thetaOut.size(), 5u);
        for (size_t i = 0; i < 5; ++i)
            EXPECT_NEAR(back->thetaOut[i], node->thetaOut[i], 1e-6);
        EXPECT_EQ(back->getChildList<AbstractSpectrum>().size(), 2u);
        ASSERT_TRUE(back->prepare(*context()));
        EXPECT_NEAR(valueOf(*back, dir(25, 40), dir(61, 300)), valueOf(*node, dir(25, 40), dir(61, 300)), 1e-6);
    }
}

// The current layout written by hand, with the plain parameters as
// attributes of the element: the element is read again after the older
// layout was tried, and keeps its own attributes.
TEST_F(SimpleIsoTable, AttributesOfTheCurrentLayout)
{
    std::string rows;
    for (int i = 0; i < 8; ++i)
        rows += "<row values=\"0.1\"/>";
    const std::string document = R"(<?xml version="1.0" encoding="UTF-8"?>
<lyricroot version="12.2.8">
<bsdf type="simpleisotable" name="hand" num_phi_out="2" phi_out_sym="-1">
<param name="theta_in" type="list"><row theta_in="0"/><row theta_in="90"/></param>
<param name="theta_out" type="list"><row theta_out="0"/><row theta_out="90"/></param>
<param name="values" type="list">)" + rows + R"(</param>
<spectrum type="uniform" name="primary0" value="1"/>
</bsdf>
</lyricroot>
)";
    auto node = std::dynamic_pointer_cast<SimpleIsoTableBsdf>(readFirstNode(document));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->numPhiOut, 2u);
    EXPECT_EQ(node->phiOutSym, -1);
    EXPECT_EQ(node->values.size(), 8u);
    EXPECT_TRUE(node->prepare(*context()));
}

// The older element layout: lists named by their "name" attribute and
// spectra that become the primaries "prim_0", "prim_1"... in document
// order. Angle lists must run from exactly 0 to exactly 90; the element is
// otherwise read the current way (where these elements are errors).
TEST_F(SimpleIsoTable, OlderLayout)
{
    auto document = [](const std::string& thetaIn, const std::string& extra) {
        return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<lyricroot version="12.2.8">
<bsdf type="simpleisotable" name="old">
<spectrum type="uniform" name="a" value="1"/>
<flist name="theta_in">)") + thetaIn + R"(</flist>
<flist name="theta_out">0 90</flist>
<flist name="comment">1 2 3</flist>
<ilist name="num_phi_out">2</ilist>
<ilist name="phi_out_sym">1</ilist>
<spectrum type="uniform" name="b" value="2"/>
<spectrum type="uniform" name="c" value="3"/>
)" + extra + R"(<flist name="values">)" +
               std::string("0.1 0.2 0.3 0.1 0.2 0.3 0.1 0.2 0.3 0.1 0.2 0.3 0.1 0.2 0.3 0.1 0.2 0.3 "
                           "0.1 0.2 0.3 0.1 0.2 0.3 0.1 0.2 0.3 0.1 0.2 0.3 0.1 0.2 0.3 0.1 0.2 0.3") +
               R"(</flist>
</bsdf>
</lyricroot>
)";
    };
    auto node = std::dynamic_pointer_cast<SimpleIsoTableBsdf>(readFirstNode(document("0 45 90", "")));
    ASSERT_TRUE(node);
    ASSERT_EQ(node->thetaIn.size(), 3u);
    EXPECT_EQ(node->thetaIn[0], 0.f);
    EXPECT_FLOAT_EQ(node->thetaIn[1], float(1.0 - std::cos(kPi / 4)));
    EXPECT_EQ(node->thetaIn[2], 1.f);
    EXPECT_EQ(node->numPhiOut, 2u);
    const auto primaries = node->getChildList<AbstractSpectrum>();
    ASSERT_EQ(primaries.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(primaries[i]->name(), "prim_" + std::to_string(i));
        EXPECT_EQ(primaries[i]->id(), i);
        EXPECT_EQ(primaries[i]->average(), float(i + 1));
    }
    EXPECT_TRUE(node->prepare(*context()));

    // Refused by the older layout, then not readable the current way.
    struct Bad
    {
        const char* name;
        const char* thetaIn;
        const char* extra;
    };
    const Bad bad[] = {
        {"last angle not 90", "0 45 89", ""},
        {"unknown integer list", "0 45 90", "<ilist name=\"other\">1</ilist>\n"},
        {"two integers", "0 45 90", "<ilist name=\"num_phi_out\">1 2</ilist>\n"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_FALSE(readFirstNode(document(b.thetaIn, b.extra)));
    }
}

// A primary given as a link counts with its target's spectrum, in the
// evaluation as in the preparation.
TEST_F(SimpleIsoTable, LinkedPrimaryCountsThroughItsTarget)
{
    auto node = tableOf(3, 2, 1, [](double, double, double, unsigned) { return 0.1f; }, {});
    std::vector<double> values(3 * 3 * 2, 0.1);
    ASSERT_TRUE(node->setParameter("values", column("values", values)));
    auto link = std::make_shared<LinkedNode<AbstractSpectrum>>("primary0");
    link->setTarget(std::make_shared<UniformSpectrum>("paint", 3.f));
    ASSERT_TRUE(node->setChild(link));
    ASSERT_TRUE(node->prepare(*context()));
    EXPECT_NEAR(valueOf(*node, dir(30, 0), dir(40, 90)), 0.3f, 1e-6);
    EXPECT_NEAR(node->decay(Bounce(), dir(30, 0), false), 3.0 * 0.1 * kPi, 1e-4);
}
