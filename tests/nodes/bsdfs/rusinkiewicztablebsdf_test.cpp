// The Rusinkiewicz table BSDF against physics: a Lambertian table gives its
// value everywhere and its albedo, evaluation is reciprocal, sampled
// directions follow the reported density and the sampling estimate of the
// albedo is the table's; sparse filling of a model reproduces it; the
// table checks, the decay lookup and both document layouts.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "nodes/bsdfs/rusinkiewicztablebsdf.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"
#include "tests/support/sphericalchi2.h"

using namespace BsdfTest;
using GableTypes::Value;

namespace {

constexpr double kPi = 3.14159265358979323846;

class RusinkiewiczTable : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// (theta_h, theta_d, primary) -> value, angles in radians.
using Model = std::function<float(double, double, unsigned)>;

// A table with half-vector knots every 90 / (nH - 1) degrees, cellsH cells
// on every ring but the first, difference rings every 90 / (nD - 1)
// degrees with up to 12 cells, filled from the model at the table's
// angles, one uniform primary per entry of primaryValues.
std::shared_ptr<RusinkiewiczTableBsdf> tableOf(unsigned nH, unsigned cellsH, unsigned nD, const Model& model,
                                               const std::vector<float>& primaryValues = {1.f})
{
    auto node = std::make_shared<RusinkiewiczTableBsdf>("table");
    std::vector<double> knots;
    std::vector<unsigned long long> numPhiH, numPhiD;
    for (unsigned i = 0; i < nH; ++i) {
        knots.push_back(90.0 * i / (nH - 1));
        numPhiH.push_back(i == 0 ? 1 : cellsH);
    }
    for (unsigned k = 0; k < nD; ++k)
        numPhiD.push_back(k == 0 ? 1 : std::min(12u, 4 * k));
    EXPECT_TRUE(node->setParameter("theta_h", column("theta_h", knots)));
    EXPECT_TRUE(node->setParameter("num_phi_h", column("num_phi_h", numPhiH)));
    EXPECT_TRUE(node->setParameter("num_phi_d", column("num_phi_d", numPhiD)));
    std::vector<double> values;
    for (unsigned i = 0; i < nH; ++i)
        for (unsigned j = 0; j < numPhiH[i]; ++j)
            for (unsigned k = 0; k < nD; ++k)
                for (unsigned m = 0; m < numPhiD[k]; ++m)
                    for (unsigned p = 0; p < primaryValues.size(); ++p)
                        values.push_back(model(knots[i] * kPi / 180.0, 0.5 * kPi * k / (nD - 1), p));
    EXPECT_TRUE(node->setParameter("values", column("values", values)));
    for (size_t p = 0; p < primaryValues.size(); ++p)
        EXPECT_TRUE(node->setChild(std::make_shared<UniformSpectrum>("primary" + std::to_string(p), primaryValues[p])));
    return node;
}

// E[f |cos| / pdf] over directions drawn from known.
double sampledAlbedo(const RusinkiewiczTableBsdf& node, const Vec3f& known, bool eyePath, int n)
{
    RandomSampler rng(99);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        Bounce b = vertex(known, eyePath);
        node.samplePdf(&b, &rng);
        const float p = pdfOf(node, b);
        if (p > 0.f)
            sum += double(node.getPackedValues(b.wavelengthCode & 0x1FFFFFFFu, b.kLt, b.kEt)[0]) *
                   std::fabs(toOf(b).z) / p;
    }
    return sum / n;
}

} // namespace

// Filled with rho / pi: that value for every pair on one side, nothing
// across the surface, a decay (directional albedo) of rho and a sampling
// estimate of the albedo of rho, also with an anisotropic half-vector grid.
TEST_F(RusinkiewiczTable, LambertianTableReflectsItsAlbedo)
{
    const float rho = 0.7f;
    for (unsigned cellsH : {1u, 6u}) {
        SCOPED_TRACE(cellsH);
        auto node = tableOf(7, cellsH, 7, [&](double, double, unsigned) { return float(rho / kPi); });
        ASSERT_TRUE(node->prepare(*context()));
        EXPECT_EQ(node->decayPhiCount, cellsH > 1 ? 18u : 1u);
        RandomSampler rng(4);
        for (int i = 0; i < 50; ++i) {
            const Vec3f a = dir(89.0 * rng.next(), 360.0 * rng.next());
            const Vec3f b = dir(89.0 * rng.next(), 360.0 * rng.next());
            EXPECT_NEAR(valueOf(*node, a, b), rho / kPi, 1e-6);
        }
        EXPECT_EQ(valueOf(*node, Vec3f(0.f, 0.6f, -0.8f), dir(30, 0)), 0.f);
        for (const Vec3f& in : {dir(0, 0), dir(40, 70), dir(75, 200)}) {
            EXPECT_NEAR(node->decay(Bounce(), in, false), rho, 0.05 * rho);
            EXPECT_NEAR(sampledAlbedo(*node, in, true, 40000), rho, 0.015);
        }
    }
}

// A bright Lambertian table draws after the cosine: every draw, on eye and
// light paths, isotropic or not, weighs (value times cosine over density)
// about its albedo: never past rho / (1 - the share drawn about half
// vectors), and below 0.9 rho only where that share's density peaks (about
// the mirror direction and the fold at the normal). Drawn after the
// half-vector table alone a bounce weighed up to 8 rho cos (h . k), and a
// room of such walls had paths of unbounded variance.
TEST_F(RusinkiewiczTable, LambertianTableDrawsWeighItsAlbedo)
{
    const double rho = 0.9;
    const double highestAllowed = rho / (1.0 - RusinkiewiczTableBsdf::halfVectorShare) * 1.005;
    for (unsigned cellsH : {1u, 6u}) {
        SCOPED_TRACE(cellsH);
        auto node = tableOf(7, cellsH, 7, [&](double, double, unsigned) { return float(rho / kPi); });
        ASSERT_TRUE(node->prepare(*context()));
        RandomSampler rng(23);
        const int n = 4000;
        expectDrawsWeigh(*node, n, &rng, {highestAllowed, 0.0, 0.9 * rho, n / 20});
    }
}

// Seen along the normal, the draws reflected about half vectors near the
// horizon fold back onto the normal, where the density grows as 1 / theta;
// those within a fraction of a milliradian of it hold a z rounded to 1, and
// the density must keep the folded term there, or their weights (the
// albedo's sampling estimate) read a part in a thousand high. Measured at
// normal incidence and, as a control, obliquely, to four standard errors.
TEST_F(RusinkiewiczTable, SamplingEstimateAlongTheNormalIsTheAlbedo)
{
    const double rho = 0.6;
    auto node = tableOf(4, 1, 4, [&](double, double, unsigned) { return float(rho / kPi); });
    ASSERT_TRUE(node->prepare(*context()));
    for (const Vec3f& known : {Vec3f(0.f, 0.f, 1.f), dir(60, 0)}) {
        SCOPED_TRACE(known.z);
        RandomSampler rng(7);
        const int n = 10000000;
        double sum = 0.0, sum2 = 0.0;
        for (int i = 0; i < n; ++i) {
            Bounce b = vertex(known, true);
            node->samplePdf(&b, &rng);
            const float p = pdfOf(*node, b);
            const double w = p > 0.f ? rho / kPi * std::fabs(toOf(b).z) / p : 0.0;
            sum += w;
            sum2 += w * w;
        }
        const double mean = sum / n, error = std::sqrt((sum2 / n - mean * mean) / n);
        EXPECT_NEAR(mean, rho, 4.0 * error);
    }
}

// Light and eye exchanged give the same value for any table, between the
// table's angles too; primaries add up with their spectra.
TEST_F(RusinkiewiczTable, EvaluationIsReciprocal)
{
    const Model model = [](double th, double td, unsigned p) {
        return float((0.05 + 2.0 * std::exp(-th * th / 0.08)) * (1.0 + 0.5 * std::cos(td)) * (p == 0 ? 1.0 : 0.3));
    };
    auto node = tableOf(10, 5, 9, model, {1.f, 2.f});
    ASSERT_TRUE(node->prepare(*context()));
    RandomSampler rng(5);
    for (int i = 0; i < 300; ++i) {
        const Vec3f a = dir(89.0 * rng.next(), 360.0 * rng.next());
        const Vec3f b = dir(89.0 * rng.next(), 360.0 * rng.next());
        const float ab = valueOf(*node, a, b), ba = valueOf(*node, b, a);
        EXPECT_NEAR(ab, ba, 2e-5f * ab);
    }
    // The normal pair: half vector and difference vector along z; the
    // primaries weigh 1 and 2.
    const Vec3f n(0.f, 0.f, 1.f);
    EXPECT_NEAR(valueOf(*node, n, n), model(0, 0, 0) + 2.0 * model(0, 0, 1), 1e-5);
    float weights[2];
    EXPECT_TRUE(node->getValues(weights, n, n));
    EXPECT_NEAR(weights[1], model(0, 0, 1), 1e-6);
}

// Directions drawn by samplePdf follow pdf on eye and light paths, the
// density integrates to one, and the sampling estimate of the albedo is
// the cosine-weighted integral of the values.
TEST_F(RusinkiewiczTable, SamplesFollowTheDensity)
{
    const Model glossy = [](double th, double, unsigned) { return float(0.03 + 1.5 * std::exp(-th * th / 0.05)); };
    // Isotropic, and with an anisotropic half-vector grid (drawn from a grid
    // of known directions in azimuth too).
    for (unsigned cellsH : {1u, 5u}) {
        SCOPED_TRACE(cellsH);
        auto node = tableOf(12, cellsH, 7, glossy);
        ASSERT_TRUE(node->prepare(*context()));
        DensityCheck check;
        check.grazingDegrees = 82.0;
        check.integralThetaSteps = 800;
        check.integralTolerance = 1e-2;
        check.zBins = 12;
        expectDrawsFollowTheDensity(*node, check, [&](const Vec3f& known, bool eyePath) {
            const double albedo = SphericalChi2::integrate(
                [&](const Vec3f& d) { return double(valueOf(*node, d, known)) * d.z; }, kPi / 2, 600, 256);
            EXPECT_NEAR(sampledAlbedo(*node, known, eyePath, 100000), albedo, 0.02 * albedo);
        });
    }
}

// Transmission: pairs across the surface only, drawn below it.
TEST_F(RusinkiewiczTable, TransmissionTable)
{
    auto node = tableOf(5, 1, 5, [](double, double, unsigned) { return 0.2f; });
    ASSERT_TRUE(node->setParameter("transmission", Value(true)));
    ASSERT_TRUE(node->prepare(*context()));
    EXPECT_EQ(node->sideSign, -1.f);
    EXPECT_FALSE(node->hasZeroTransmission(Bounce()));
    float w = -1.f;
    EXPECT_TRUE(node->getValues(&w, Vec3f(0.f, 0.f, 1.f), Vec3f(0.f, 0.f, -1.f)));
    EXPECT_NEAR(w, 0.2f, 1e-6);
    EXPECT_FALSE(node->getValues(&w, Vec3f(0.f, 0.f, 1.f), Vec3f(0.f, 0.f, 1.f)));
    EXPECT_EQ(w, 0.f);
    RandomSampler rng(8);
    for (int i = 0; i < 200; ++i) {
        Bounce b = vertex(dir(60, 10));
        node->samplePdf(&b, &rng);
        EXPECT_LE(b.kLt.z, 0.f);
        EXPECT_GT(pdfOf(*node, b), 0.f);
    }
    auto reflection = tableOf(3, 1, 3, [](double, double, unsigned) { return 0.2f; });
    EXPECT_TRUE(reflection->hasZeroTransmission(Bounce()));
    // Only scatterings have a density.
    EXPECT_EQ(pdfOf(*node, pair(dir(10, 0), -dir(20, 0), AbstractBsdf::SpecularReflection)), 0.f);
}

// The decay lookup: rounded cosine rows and azimuth columns that wrap.
TEST_F(RusinkiewiczTable, DecayLookup)
{
    RusinkiewiczTableBsdf node("n");
    node.decayThetaCount = 101;
    node.decayPhiCount = 18;
    node.decayTable.resize(101 * 18);
    for (size_t i = 0; i < node.decayTable.size(); ++i)
        node.decayTable[i] = float(i);
    const Bounce b;
    EXPECT_EQ(node.decay(b, Vec3f(1.f, 0.f, 0.f), false), 0.f);
    EXPECT_EQ(node.decay(b, Vec3f(0.f, 0.f, 1.f), false), 100.f * 18);
    EXPECT_EQ(node.decay(b, Vec3f(0.f, 0.f, -1.f), false), 100.f * 18);
    const float c = std::cos(float(kPi) / 3);
    EXPECT_EQ(node.decay(b, Vec3f(std::sin(float(kPi) / 3) * std::cos(355.f * float(kPi) / 180), std::sin(float(kPi) / 3) * std::sin(355.f * float(kPi) / 180), c), false),
              50.f * 18);
    EXPECT_EQ(node.decay(b, Vec3f(0.f, std::sin(float(kPi) / 3), c), false), 50.f * 18 + 5);
}

// Sparse filling: the layout startSparse makes, and a Lambertian model fed
// as scattered samples that reach only part of the grid comes out as that
// model everywhere once the gaps are filled.
TEST_F(RusinkiewiczTable, SparseFilling)
{
    const RusinkiewiczTableBsdf::SpectrumList one{std::make_shared<UniformSpectrum>("white", 1.f)};
    auto small = RusinkiewiczTableBsdf::startSparse("s", one, 3, 4, 1, 1.f, 5, 10);
    ASSERT_EQ(small->thetaH.size(), 3u);
    EXPECT_EQ(small->thetaH[0], 0.f);
    EXPECT_FLOAT_EQ(small->thetaH[1], float(1.0 - std::cos(kPi / 4)));
    EXPECT_FLOAT_EQ(small->thetaH[2], 1.f);
    EXPECT_EQ(small->numPhiH, (std::vector<uint32_t>{1, 3, 4}));
    EXPECT_EQ(small->numPhiD, (std::vector<uint32_t>{1, 4, 7, 9, 10}));
    EXPECT_EQ(small->diffHsdfs.size(), 8u);

    const float rho = 0.5f;
    auto node = RusinkiewiczTableBsdf::startSparse("sparse", one, 20, 12, 1, 2.f, 12, 10);
    RandomSampler rng(31);
    const float value = float(rho / kPi);
    for (int i = 0; i < 20000; ++i) {
        // Incidence up to 50 degrees only, and one sample below the plane
        // that must be ignored.
        node->addSparse(dir(50.0 * rng.next(), 360.0 * rng.next()), dir(85.0 * rng.next(), 360.0 * rng.next()),
                        &value);
    }
    const float huge = 1e6f;
    node->addSparse(Vec3f(0.f, 0.9949874f, -0.1f), Vec3f(0.f, 0.f, 1.f), &huge);
    {
        LogScope log;
        EXPECT_TRUE(node->finishSparse());
        EXPECT_TRUE(log.contains("Filled a whole theta-H row"));
    }
    ASSERT_TRUE(node->prepare(*context()));
    for (int i = 0; i < 100; ++i) {
        const Vec3f a = dir(89.0 * rng.next(), 360.0 * rng.next());
        const Vec3f b = dir(89.0 * rng.next(), 360.0 * rng.next());
        EXPECT_NEAR(valueOf(*node, a, b), value, 1e-5);
    }

    LogScope log;
    auto empty = RusinkiewiczTableBsdf::startSparse("empty", one, 4, 2, 1, 1.f, 3, 4);
    EXPECT_FALSE(empty->finishSparse());
    EXPECT_TRUE(log.contains("Error filling holes in Rusinkiewicz BSDF"));
}

// What preparation refuses, with its messages, without crashing.
TEST_F(RusinkiewiczTable, PreparationChecksTheTable)
{
    auto flat = [](double, double, unsigned) { return 0.1f; };
    LogScope log;
    {
        RusinkiewiczTableBsdf fresh("fresh");
        EXPECT_FALSE(fresh.isValid());
        EXPECT_TRUE(fresh.prepare(*context()));
        EXPECT_EQ(fresh.diffHsdfs.size(), 2u);
    }
    // Sum of half cells 2, of difference cells 2, one primary: 4 values.
    auto five = tableOf(2, 1, 2, flat);
    ASSERT_TRUE(five->setParameter("num_phi_d", column("num_phi_d", std::vector<unsigned long long>{1, 1})));
    ASSERT_TRUE(five->setParameter("values", column("values", std::vector<double>(5, 0.1))));
    EXPECT_FALSE(five->prepare(*context()));
    EXPECT_TRUE(log.contains("Wrong number of numerical values 5 != 4"));

    auto notANumber = tableOf(3, 1, 3, flat);
    std::vector<double> v(notANumber->values.size(), 0.1);
    v[4] = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(notANumber->setParameter("values", column("values", v)));
    EXPECT_FALSE(notANumber->prepare(*context()));
    EXPECT_TRUE(log.containsPart("is not a finite number"));
    // Small negative noise of a measurement is kept.
    v[4] = -0.001;
    ASSERT_TRUE(notANumber->setParameter("values", column("values", v)));
    EXPECT_TRUE(notANumber->prepare(*context()));

    auto many = tableOf(2, 1, 2, flat, std::vector<float>(257, 0.01f));
    EXPECT_FALSE(many->prepare(*context()));
    EXPECT_TRUE(log.contains("Tabulated Rusinkiewicz Brdf may have a maximum of 256 channels, 257 used"));

    auto knots = tableOf(3, 1, 2, flat);
    ASSERT_TRUE(knots->setParameter("theta_h", column("theta_h", std::vector<double>{0, 50, 50})));
    EXPECT_FALSE(knots->prepare(*context()));
    EXPECT_TRUE(log.contains("Invalid Rusinkiewicz Table Bsdf : first theta H value must be 0 and last must be 90"));
    ASSERT_TRUE(knots->setParameter("theta_h", column("theta_h", std::vector<double>{0, 0.5, 0.5, 90})));
    ASSERT_TRUE(knots->setParameter("num_phi_h", column("num_phi_h", std::vector<unsigned long long>{1, 1, 1, 1})));
    EXPECT_FALSE(knots->prepare(*context()));
    EXPECT_TRUE(log.containsPart("theta values not in strict increasing order"));
    // A zero cell count or counts that do not match the knots: refused
    // before any table is built.
    ASSERT_TRUE(knots->setParameter("theta_h", column("theta_h", std::vector<double>{0, 45, 90})));
    ASSERT_TRUE(knots->setParameter("num_phi_h", column("num_phi_h", std::vector<unsigned long long>{1, 0, 1})));
    EXPECT_FALSE(knots->prepare(*context()));
    ASSERT_TRUE(knots->setParameter("num_phi_h", column("num_phi_h", std::vector<unsigned long long>{1, 1})));
    EXPECT_FALSE(knots->prepare(*context()));
    // Counts whose product with no values wraps to 0 in 32 bits (2^16 half
    // cells times 2^17 difference cells): refused, not allocated.
    ASSERT_TRUE(knots->setParameter("num_phi_h", column("num_phi_h", std::vector<unsigned long long>{1, 32767, 32768})));
    ASSERT_TRUE(knots->setParameter("num_phi_d", column("num_phi_d", std::vector<unsigned long long>{65536, 65536})));
    ASSERT_TRUE(knots->setParameter("values", column("values", std::vector<double>{})));
    EXPECT_FALSE(knots->prepare(*context()));
    EXPECT_TRUE(log.contains("Wrong number of numerical values 0 != 8589934592"));

    // An all-zero table: every decay entry is the floor 0.01.
    auto zero = tableOf(3, 1, 3, [](double, double, unsigned) { return 0.f; });
    ASSERT_TRUE(zero->prepare(*context()));
    EXPECT_TRUE(log.contains("BRDF Material table has estimated max albedo of 0.000000"));
    EXPECT_EQ(zero->decay(Bounce(), dir(30, 0), false), 0.01f);
}

// Parameter conversions and the reported values.
TEST_F(RusinkiewiczTable, Parameters)
{
    RusinkiewiczTableBsdf node("n");
    const ParameterList fresh = node.parameters();
    EXPECT_FALSE(fresh.find("transmission").boolValue());
    EXPECT_EQ(fresh.find("phi_h_sym").intValue(), 1);
    EXPECT_EQ(fresh.find("values").value().toTableList()->numRows(), 0u);
    const Value::TablePtr knots = fresh.find("theta_h").value().toTableList();
    ASSERT_EQ(knots->numRows(), 2u);
    EXPECT_NEAR(knots->value(0u, 1).toNumber<double>(), 90.0, 1e-4);

    ASSERT_TRUE(node.setParameter("theta_h", column("theta_h", std::vector<double>{0, 45, 90})));
    EXPECT_FLOAT_EQ(node.thetaH[1], float(1.0 - std::cos(kPi / 4)));
    EXPECT_NEAR(node.parameters().find("theta_h").value().toTableList()->value(0u, 1).toNumber<double>(), 45.0, 1e-4);

    EXPECT_FALSE(node.setParameter("phi_h_sym", Value("two")));
    EXPECT_EQ(node.phiHSym, 0);
    EXPECT_TRUE(node.setParameter("phi_h_sym", Value(2.9)));
    EXPECT_EQ(node.phiHSym, 2);
    EXPECT_TRUE(node.setParameter("phi_h_sym", Value("-3")));
    EXPECT_EQ(node.phiHSym, -3);

    Value::Table counts{"num_phi_h"};
    counts.resizeRows(2);
    counts.set(0u, 0, Value(4));
    counts.set(0u, 1, Value("x"));
    EXPECT_FALSE(node.setParameter("num_phi_h", Value(counts)));
    EXPECT_EQ(node.numPhiH, (std::vector<uint32_t>{4, 0}));
    // A table without a column is refused, not thrown.
    Value::Table bare;
    bare.resizeRows(2);
    EXPECT_FALSE(node.setParameter("values", Value(bare)));
    EXPECT_FALSE(node.setParameter("values", Value(3.0)));
    EXPECT_FALSE(node.setParameter("other", Value(1)));
}

// The current layout round-trips through both encodings; a copy of a
// prepared node is prepared.
TEST_F(RusinkiewiczTable, DocumentsRoundTripAndCopies)
{
    const Model model = [](double th, double td, unsigned p) {
        return float(0.02 * (p + 1) + 0.3 * std::exp(-th * th / 0.1) * (1.0 + std::cos(td)));
    };
    auto node = tableOf(6, 3, 5, model, {0.5f, 1.5f});
    ASSERT_TRUE(node->setParameter("transmission", Value(true)));
    ASSERT_TRUE(node->setParameter("phi_h_sym", Value(2)));
    ASSERT_TRUE(node->prepare(*context()));
    const Vec3f a = dir(25, 40), b = -dir(61, 300);
    for (const char* format : {"lyxml", "lybin"}) {
        SCOPED_TRACE(format);
        auto back = std::dynamic_pointer_cast<RusinkiewiczTableBsdf>(readFirstNode(nodeDocument(*node, format)));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->sideSign, -1.f);
        EXPECT_EQ(back->phiHSym, 2);
        EXPECT_EQ(back->numPhiH, node->numPhiH);
        EXPECT_EQ(back->numPhiD, node->numPhiD);
        ASSERT_EQ(back->thetaH.size(), node->thetaH.size());
        for (size_t i = 0; i < node->thetaH.size(); ++i)
            EXPECT_NEAR(back->thetaH[i], node->thetaH[i], 1e-6);
        ASSERT_EQ(back->values.size(), node->values.size());
        EXPECT_EQ(back->getChildList<AbstractSpectrum>().size(), 2u);
        ASSERT_TRUE(back->prepare(*context()));
        EXPECT_NEAR(valueOf(*back, a, b), valueOf(*node, a, b), 1e-6);
    }
    std::unique_ptr<AbstractSceneNode> copy(node->clone());
    auto* table = dynamic_cast<RusinkiewiczTableBsdf*>(copy.get());
    ASSERT_TRUE(table);
    EXPECT_EQ(valueOf(*table, a, b), valueOf(*node, a, b));
    EXPECT_EQ(table->decay(Bounce(), a, true), node->decay(Bounce(), a, true));
}

// The older element layout: "prm" attributes, lists named by element or by
// their "name" attribute, spectra that become "prim_0", "prim_1"...; what
// does not fit that layout is read the current way (where it is an error).
TEST_F(RusinkiewiczTable, OlderLayout)
{
    auto document = [](const std::string& thetaH, const std::string& sym, bool withValues) {
        return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<lyricroot version="12.2.8">
<bsdf type="rusinkiewicztable" name="old">
<prm transmission="true"/>
<flist name="theta_h">)") + thetaH + R"(</flist>
<spectrum type="uniform" name="a" value="1"/>
<ilist name="num_phi_h">1 1 1</ilist>
<num_phi_d>1 2</num_phi_d>
<ilist name="phi_h_sym">)" + sym + R"(</ilist>
<spectrum type="uniform" name="b" value="2"/>
)" + (withValues ? "<values>0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1</values>\n" : "") +
               R"(</bsdf>
</lyricroot>
)";
    };
    auto node = std::dynamic_pointer_cast<RusinkiewiczTableBsdf>(readFirstNode(document("0 45 90", "1", true)));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->sideSign, -1.f);
    ASSERT_EQ(node->thetaH.size(), 3u);
    EXPECT_FLOAT_EQ(node->thetaH[1], float(1.0 - std::cos(kPi / 4)));
    EXPECT_EQ(node->thetaH[2], 1.f);
    EXPECT_EQ(node->numPhiD, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(node->values.size(), 18u);
    const auto primaries = node->getChildList<AbstractSpectrum>();
    ASSERT_EQ(primaries.size(), 2u);
    EXPECT_EQ(primaries[0]->name(), "prim_0");
    EXPECT_EQ(primaries[1]->name(), "prim_1");
    EXPECT_EQ(primaries[1]->average(), 2.f);
    EXPECT_TRUE(node->prepare(*context()));

    struct Bad
    {
        const char* name;
        const char* thetaH;
        const char* sym;
        bool values;
    };
    const Bad bad[] = {
        {"first knot 0.5", "0.5 45 90", "1", true},
        {"last knot not 90", "0 45 89.5", "1", true},
        {"two symmetry values", "0 45 90", "1 2", true},
        {"no values", "0 45 90", "1", false},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_FALSE(readFirstNode(document(b.thetaH, b.sym, b.values)));
    }
}
