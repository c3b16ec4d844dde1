/*
 * Checks how a table of values over incidence angle and wavelength is resampled, read, sampled and
 * stored. A test typically fills a node through set with incidences, wavelengths and row-by-row
 * values, then prepares it over one shared 380 to 780 nm band before it reads values or densities
 * by packet code and cosine. The inputs are mostly profiles linear in the cosine or in the angle,
 * so the expected numbers follow from short formulas. The later tests cover queries that work
 * without preparation, and the writing and parsing of documents, where the raw tables are compared
 * instead of the resampled ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "core/preparedata.h"
#include "nodes/spectra/angularspectrum.h"
#include "tests/nodes/spectra/spectrumtestdata.h"
#include "tests/support/nodedocuments.h"

namespace {

// Preparation and columnWavelength share these bounds. If they differed, the expected wavelengths
// would no longer belong to the columns being read.
constexpr float wlLo = 3.8e-7f, wlHi = 7.8e-7f;

bool prepared(const AngularSpectrum& s)
{
    auto data = PrepareData::prepareNode(wlLo, wlHi);
    return s.prepare(*data);
}

// Packs a column into a packet code: the lane (column % 8) in the top three bits, the group
// (column / 8) in the seven below. Bit 21 is half a cell, so the code points at the cell's middle
// and not at an edge. Column 29 gives lane 5 and group 3.
uint32_t codeOf(unsigned column) { return ((column % 8) << 29) | ((column / 8) << 22) | (1u << 21); }

double columnWavelength(unsigned column)
{
    return wlLo + (double(wlHi) - wlLo) * (128.0 * (column % 8) + column / 8 + 0.5) / 1024.0;
}

double degrees(double c) { return std::acos(c) * 180.0 / M_PI; }

// The registration runs once, before the first test of the suite, and not again for each test.
class Angular : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

} // namespace

// A node that was never given a table must still be valid and prepare. Its single value does not
// depend on wavelength, so it counts as uniform and the list of per-column distributions stays
// empty.
TEST_F(Angular, ConstructedNodePreparesToZeros)
{
    AngularSpectrum s("a");
    EXPECT_TRUE(s.isValid());
    EXPECT_EQ(s.getInterp(), "schlicks");
    ASSERT_TRUE(prepared(s));
    EXPECT_TRUE(s.isUniform());
    EXPECT_EQ(s.minValue, 0.f);
    EXPECT_EQ(s.maxValue, 0.f);
    // 1024 intervals have 1025 end points, so cosine -1 is bucket 0, cosine 0 is bucket 512 and
    // cosine 1 is bucket 1024.
    EXPECT_EQ(s.buckets().size(), 1025u);
    EXPECT_TRUE(s.spectralDistributionList().empty());
    for (float c : {-1.f, -0.3f, 0.f, 0.7f, 1.f})
        EXPECT_EQ(s.value(codeOf(100), c), 0.f);
}

// Cosines beyond -1 and 1 are held at the end buckets, so 1.5 reads the same as 1. Where lower and
// upper are the same bucket, the fraction has no effect on a blend; 0.5 is the value expected
// there.
TEST_F(Angular, BucketInterpolationAtTheEnds)
{
    struct Case
    {
        float c;
        unsigned long long lower, upper;
        float fraction;
    };
    const Case cases[] = {{1.5f, 1024, 1024, 0.5f}, {1.f, 1024, 1024, 0.5f}, {-2.f, 0, 0, 0.5f},
                          {-1.f, 0, 0, 0.5f},      {0.f, 512, 512, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.c);
        // This overload takes a cosine and returns buckets; the one without arguments returns the
        // name of the interpolation.
        const auto b = AngularSpectrum::getInterp(c.c);
        EXPECT_EQ(b.lower, c.lower);
        EXPECT_EQ(b.upper, c.upper);
        EXPECT_EQ(b.fraction, c.fraction);
    }
    // A cosine that is not a number still reads inside the table.
    const auto n = AngularSpectrum::getInterp(std::nanf(""));
    EXPECT_LE(n.lower, 1024u);
    EXPECT_LE(n.upper, 1024u);
}

// The three row values are the interpolation variable itself at 0, 90 and 180 degrees, so a blend
// linear in that variable must give the variable back. At 60 degrees that is 60 for angle, 0.5 for
// cos and 1 - 0.5^5 = 0.96875 for schlicks.
TEST_F(Angular, RowsBlendLinearlyInTheInterpolationVariable)
{
    struct Case
    {
        const char* what;
        AngularSpectrum::Interp interp;
        std::vector<float> rowValues; // at 0, 90 and 180 degrees
        double (*expected)(double c);
        double tolerance;
    };
    const Case cases[] = {
        {"angle: value in degrees", AngularSpectrum::Angle, {0.f, 90.f, 180.f}, [](double c) { return degrees(c); },
         0.05},
        {"cos: value is the cosine", AngularSpectrum::Cos, {1.f, 0.f, -1.f}, [](double c) { return c; }, 2e-4},
        {"schlicks: Schlick's variable", AngularSpectrum::Schlicks, {1.f, 0.f, -1.f},
         [](double c) { return (c < 0 ? -1.0 : 1.0) * (1.0 - std::pow(1.0 - std::fabs(c), 5.0)); }, 5e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AngularSpectrum s("a");
        s.setInterp(c.interp);
        ASSERT_TRUE(s.set({0.0, 90.0, 180.0}, {5e-7f}, c.rowValues));
        ASSERT_TRUE(prepared(s));
        EXPECT_TRUE(s.isUniform());
        // The step is 1/16, which binary floating point holds exactly, so the loop lands on -1, 0
        // and 1 without drift and includes both ends.
        for (double cosine = -1.0; cosine <= 1.0; cosine += 0.0625)
            EXPECT_NEAR(s.value(codeOf(7), float(cosine)), c.expected(cosine), c.tolerance) << cosine;
    }
}

// If the weights arriving at a bucket did not add up to 1, a profile constant over angle would
// come out brighter or darker there. The incidences are unevenly spaced so that buckets between
// near and distant rows are both covered.
TEST_F(Angular, AngleWeightsReachingABucketSumToOne)
{
    const std::vector<double> incidences{0.0, 12.5, 47.0, 90.0, 133.0, 180.0};
    for (auto interp : {AngularSpectrum::Cos, AngularSpectrum::Schlicks, AngularSpectrum::Angle}) {
        std::vector<double> sum(1025, 0.0);
        for (const auto& w : AngularSpectrum::resampleAngles(incidences, interp))
            sum[w.target] += w.weight;
        for (size_t i = 0; i < sum.size(); ++i)
            ASSERT_NEAR(sum[i], 1.0, 1e-5) << "interp " << interp << " bucket " << i;
    }
}

TEST_F(Angular, WavelengthsInterpolateAndHoldBeyondTheEnds)
{
    // 400 nm -> 0 and 700 nm -> 3, one row held from 0 to 180 degrees. The
    // duplicate 400 nm entry and the duplicate 30 degree row come second and
    // must be ignored.
    AngularSpectrum s("a");
    ASSERT_TRUE(s.set({30.0, 30.0}, {4e-7f, 7e-7f, 4e-7f}, {0.f, 3.f, 9.f, 5.f, 5.f, 5.f}));
    ASSERT_TRUE(prepared(s));
    EXPECT_FALSE(s.isUniform());
    EXPECT_EQ(s.spectralDistributionList().size(), 1024u);
    // Column 0 lies near 380 nm and is held at 0, column 1023 lies near 780 nm and is held at 3.
    // Column 29 lies near 631.4 nm, giving (631.4 - 400) / 300 * 3, about 2.31.
    for (unsigned column : {0u, 29u, 300u, 511u, 512u, 1023u}) {
        SCOPED_TRACE(column);
        const double l = columnWavelength(column);
        const double expected = std::clamp((l - 4e-7) / 3e-7, 0.0, 1.0) * 3.0;
        for (float c : {-1.f, 0.f, 0.4f, 1.f})
            EXPECT_NEAR(s.value(codeOf(column), c), expected, 1e-4);
        // The packet holds one value per lane, so the scalar result must reappear in the lane that
        // the column's own top bits name.
        const SSVec lanes = s.packedValues(codeOf(column), 0.4f);
        EXPECT_FLOAT_EQ(lanes[column % 8], s.value(codeOf(column), 0.4f));
    }
    // Lane bits 5 and group bits 3 select column 29.
    EXPECT_EQ(AngularSpectrum::column((5u << 29) | (3u << 22)), 29u);
    EXPECT_NEAR(s.minValue, 0.f, 1e-6);
    EXPECT_NEAR(s.maxValue, 3.f, 1e-6);

    // A second preparation rebuilds rather than appends.
    ASSERT_TRUE(prepared(s));
    EXPECT_EQ(s.spectralDistributionList().size(), 1024u);
}

// The profile equals the cosine, negative on the back half. Reads must return those negative
// values, but a probability density cannot be negative, so the back half has to count as zero when
// sampling.
TEST_F(Angular, NegativeValuesKeepTheirSignOutsideTheDistributions)
{
    AngularSpectrum s("a");
    s.setInterp(AngularSpectrum::Cos);
    ASSERT_TRUE(s.set({0.0, 180.0}, {5e-7f}, {1.f, -1.f}));
    ASSERT_TRUE(prepared(s));
    EXPECT_NEAR(s.value(codeOf(0), -1.f), -1.f, 1e-4);
    EXPECT_NEAR(s.min(-1.f), -1.f, 1e-4);
    EXPECT_NEAR(s.minValue, -1.f, 1e-4);
    // The back hemisphere has no density.
    EXPECT_EQ(s.pdf(-0.5f), 0.f);
    // The small margin below 0 allows for samples that fall in the interval next to the equator.
    for (float u : {0.01f, 0.3f, 0.7f, 0.99f})
        EXPECT_GE(s.samplePdf(u), -1e-3f);
}

TEST_F(Angular, DensityIsNormalisedAndMatchesItsSamples)
{
    // Profile 1 + c over the sphere: density (1 + c)/(4 pi) per steradian.
    AngularSpectrum s("a");
    s.setInterp(AngularSpectrum::Cos);
    ASSERT_TRUE(s.set({0.0, 180.0}, {5e-7f}, {2.f, 0.f}));
    ASSERT_TRUE(prepared(s));

    double integral = 0.0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        const double c = -1.0 + (i + 0.5) * 2.0 / n;
        // A band of the sphere of width dc in the cosine covers 2 pi dc steradians. The density is
        // per steradian, so that factor is needed for the sum to reach 1.
        integral += 2.0 * M_PI * s.pdf(float(c)) * 2.0 / n;
        EXPECT_NEAR(s.pdf(float(c)), (1.0 + c) / (4.0 * M_PI), 2e-3);
    }
    EXPECT_NEAR(integral, 1.0, 1e-3);
    EXPECT_EQ(s.pdf(1.5f), 0.f);
    EXPECT_EQ(s.pdf(-1.5f), 0.f);

    // Stratified samples against the density's own bin probabilities (chi-square).
    const int bins = 16, samples = 64000;
    std::vector<double> hist(bins, 0.0);
    for (int i = 0; i < samples; ++i) {
        const float c = s.samplePdf((i + 0.5f) / samples);
        ASSERT_GE(c, -1.f);
        ASSERT_LE(c, 1.f);
        // A sample of exactly 1 would give index 16, one past the last bin, so it is put in bin
        // 15.
        hist[std::min(bins - 1, int((c + 1.f) * 0.5f * bins))] += 1.0;
    }
    double chi2 = 0.0;
    for (int b = 0; b < bins; ++b) {
        const double c0 = -1.0 + 2.0 * b / bins, c1 = c0 + 2.0 / bins;
        // Integral of (1 + c)/2 dc/... over the bin, normalised to 1 over [-1, 1].
        const double p = ((c1 + 0.5 * c1 * c1) - (c0 + 0.5 * c0 * c0)) / 2.0;
        // The expected counts run from 250 in the first bin to 7750 in the last, so the division
        // below never meets a tiny number.
        const double e = p * samples;
        chi2 += (hist[b] - e) * (hist[b] - e) / e;
    }
    EXPECT_LT(chi2, 40.0); // 15 degrees of freedom; stratified samples sit far below
}

// The cumulative probability of (1 + c)/2 is (1 + c)^2 / 4, which reaches 0.5 at c = sqrt(2) - 1,
// about 0.414. The other profile is its mirror image, hence the opposite sign.
TEST_F(Angular, SpectralSamplingFollowsEachColumn)
{
    // Below 500 nm the profile is (1 + c)/2, above 600 nm (1 - c)/2; the
    // medians of those densities are +-(sqrt(2) - 1).
    AngularSpectrum s("a");
    s.setInterp(AngularSpectrum::Cos);
    ASSERT_TRUE(s.set({0.0, 180.0}, {5e-7f, 6e-7f}, {1.f, 0.f, 0.f, 1.f}));
    ASSERT_TRUE(prepared(s));
    // The profile must vary with wavelength here, as a uniform spectrum keeps no separate
    // distribution per column.
    ASSERT_FALSE(s.isUniform());
    const unsigned blue = 0, red = 7; // lane 0 is near 380 nm, lane 7 near 730 nm
    ASSERT_LT(columnWavelength(blue), 5e-7);
    ASSERT_GT(columnWavelength(red), 6e-7);
    EXPECT_NEAR(s.spectralSamplePdf(0.5f, codeOf(blue)), std::sqrt(2.0) - 1.0, 5e-3);
    EXPECT_NEAR(s.spectralSamplePdf(0.5f, codeOf(red)), 1.0 - std::sqrt(2.0), 5e-3);
}

TEST_F(Angular, ValidityAndUnpreparedQueries)
{
    {
        LogScope log;
        AngularSpectrum s("a");
        // An incidence out of range does not make set fail. The table is accepted, and the node
        // then reports itself invalid, refuses to prepare and answers queries with nothing.
        ASSERT_TRUE(s.set({0.0, 180.5}, {5e-7f}, {1.f, 2.f}));
        EXPECT_FALSE(s.isValid());
        EXPECT_TRUE(log.contains("Angle variable spectrum incidence 180.500000 is invalid, must be between 0° and 180°"));
        EXPECT_FALSE(prepared(s));
        EXPECT_TRUE(s.spectrumForAngleUnprepared(0.5f).empty());
    }
    AngularSpectrum s("a");
    // One incidence and one wavelength call for one value. Two are given, so the single value from
    // construction must remain.
    EXPECT_FALSE(s.set({0.0}, {5e-7f}, {1.f, 2.f})); // count mismatch: nothing changes
    EXPECT_EQ(s.rawValues().size(), 1u);

    s.setInterp(AngularSpectrum::Angle);
    // Values are stored row by row, so 0 degrees has 0 and 2, and 90 degrees has 90 and 92. The
    // result is the angle in degrees plus 0 at 400 nm and 2 at 600 nm, which makes 1 and 91 at 500
    // nm.
    ASSERT_TRUE(s.set({0.0, 90.0}, {4e-7f, 6e-7f}, {0.f, 2.f, 90.f, 92.f}));
    const auto profile = s.angularForWavelengthUnprepared(5e-7f);
    // Rows that stop at 90 degrees give just the front half, buckets 512 to 1024. A row beyond 90
    // degrees, as in the last check of this test, brings back all 1025.
    EXPECT_EQ(profile.size(), 513u);
    // The 0 degree bucket averages over its own small extent (0 to 0.08 degrees).
    EXPECT_NEAR(profile.begin()->second, 1.f, 0.05);     // 0 degrees
    EXPECT_NEAR(profile.rbegin()->second, 91.f, 0.2);    // 90 degrees
    const auto spectrum = s.spectrumForAngleUnprepared(std::cos(float(M_PI) / 4.f));
    ASSERT_EQ(spectrum.size(), 2u);
    EXPECT_NEAR(spectrum.begin()->second, 45.f, 0.2);
    EXPECT_NEAR(spectrum.rbegin()->second, 47.f, 0.2);

    ASSERT_TRUE(s.set({0.0, 120.0}, {5e-7f}, {0.f, 1.f}));
    EXPECT_EQ(s.angularForWavelengthUnprepared(5e-7f).size(), 1025u);
}

// The raw tables are compared for exact equality, so neither encoding may round a number or drop a
// sign.
TEST_F(Angular, DocumentsRoundTripInEveryEncoding)
{
    AngularSpectrum s("a");
    s.setInterp(AngularSpectrum::Cos);
    ASSERT_TRUE(s.set({0.0, 37.5, 180.0}, {4e-7f, 7e-7f}, {1.f, 2.f, 3.f, 4.f, -5.f, 6.25f}));
    for (const char* format : {"lyxml", "lybin"}) {
        SCOPED_TRACE(format);
        auto back = std::dynamic_pointer_cast<AngularSpectrum const>(readFirstNode(nodeDocument(s, format)));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->getInterp(), "cos");
        EXPECT_EQ(back->rawIncidences(), s.rawIncidences());
        EXPECT_EQ(back->rawWavelengths(), s.rawWavelengths());
        EXPECT_EQ(back->rawValues(), s.rawValues());
    }
    AngularSpectrum fresh("b");
    const std::string xml = nodeDocument(fresh);
    EXPECT_NE(xml.find("numwl=\"1\""), std::string::npos) << xml;
    // The interpolation has to be written even when it is the one a new node starts with, because
    // a document without it is read as angle.
    EXPECT_NE(xml.find("interp=\"schlicks\""), std::string::npos) << xml;
    auto back = std::dynamic_pointer_cast<AngularSpectrum const>(readFirstNode(xml));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getInterp(), "schlicks");
    EXPECT_EQ(back->rawIncidences(), std::vector<double>{1.0});
    EXPECT_EQ(back->rawValues(), std::vector<float>{0.f});

    const ParameterList p = fresh.parameters();
    ASSERT_EQ(p.size(), 2u);
}

// The list holds numwl wavelengths, then rows of one incidence and numwl values, so its length
// must be numwl + rows * (numwl + 1) with at least one row. For numwl 2, eight numbers make two
// rows, while seven, nine or a bare two are refused.
TEST_F(Angular, DocumentFormsAndTheirErrors)
{
    const char* wrongCount = "Wrong number of values in <flist>";
    struct Case
    {
        const char* what;
        std::string body;
        bool made;
        const char* error;
        const char* interp;
        size_t rows, wavelengths;
    };
    const Case cases[] = {
        {"two rows", "<avspectrum type=\"table\" name=\"a\" numwl=\"2\" interp=\"cos\">4e-7 7e-7 0 1 2 90 3 4</avspectrum>",
         true, "", "cos", 2, 2},
        {"no interp reads as angle", "<avspectrum type=\"table\" name=\"a\" numwl=\"1\">5e-7 0 1</avspectrum>", true, "",
         "angle", 1, 1},
        {"interp wins over scale",
         "<avspectrum type=\"table\" name=\"a\" numwl=\"1\" scale=\"cos\" interp=\"angle\">5e-7 0 1</avspectrum>", true,
         "", "angle", 1, 1},
        {"scale alone", "<avspectrum type=\"table\" name=\"a\" numwl=\"1\" scale=\"cos\">5e-7 0 1</avspectrum>", true, "",
         "cos", 1, 1},
        {"numwl 3.7 is 3",
         "<avspectrum type=\"table\" name=\"a\" numwl=\"3.7\">4e-7 5e-7 6e-7 0 1 2 3</avspectrum>", true, "", "angle", 1,
         3},
        {"seven numbers", "<avspectrum type=\"table\" name=\"a\" numwl=\"2\">4e-7 7e-7 0 1 2 90 3</avspectrum>", false,
         wrongCount, "", 0, 0},
        {"nine numbers", "<avspectrum type=\"table\" name=\"a\" numwl=\"2\">4e-7 7e-7 0 1 2 90 3 4 5</avspectrum>", false,
         wrongCount, "", 0, 0},
        {"no row", "<avspectrum type=\"table\" name=\"a\" numwl=\"2\">4e-7 7e-7</avspectrum>", false, wrongCount, "", 0,
         0},
        {"numwl 0", "<avspectrum type=\"table\" name=\"a\" numwl=\"0\">4e-7 0 1</avspectrum>", false,
         "Wrong or missing \"numwl\" attribute", "", 0, 0},
        {"bad interp", "<avspectrum type=\"table\" name=\"a\" numwl=\"1\" interp=\"sin\">4e-7 0 1</avspectrum>", false,
         "Wrong \"interp\" value, \"cos\", \"angle\" or \"schlicks\" expected", "", 0, 0},
        {"older form without rows", "<avspectrum type=\"table\" name=\"a\" interp=\"cos\"/>", true, "", "schlicks", 2,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogScope log;
        std::string error;
        auto node = std::dynamic_pointer_cast<AngularSpectrum const>(SpectrumTest::readFirst(c.body, &error));
        if (!c.made) {
            EXPECT_FALSE(node);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(node) << error;
        EXPECT_EQ(node->getInterp(), c.interp);
        EXPECT_EQ(node->rawIncidences().size(), c.rows);
        EXPECT_EQ(node->rawWavelengths().size(), c.wavelengths);
    }

    std::string error;
    // This and the older form further down are picked by their position in the table, so a case
    // inserted before them shifts the indices 0 and 10.
    auto two = std::dynamic_pointer_cast<AngularSpectrum const>(SpectrumTest::readFirst(cases[0].body, &error));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->rawIncidences(), (std::vector<double>{0.0, 90.0}));
    EXPECT_EQ(two->rawValues(), (std::vector<float>{1.f, 2.f, 3.f, 4.f}));

    auto old = std::dynamic_pointer_cast<AngularSpectrum const>(SpectrumTest::readFirst(cases[10].body, &error));
    ASSERT_TRUE(old);
    // The form without rows becomes two equal-standing rows at 0 and 90 degrees over the ends of
    // the 380 to 780 nm band, and its interp attribute is not taken over: cos is given, schlicks
    // results.
    EXPECT_EQ(old->rawIncidences()[0], 0.0);
    EXPECT_NEAR(old->rawIncidences()[1], 90.0, 1e-9);
    EXPECT_EQ(old->rawWavelengths(), (std::vector<float>{3.8e-7f, 7.8e-7f}));
    EXPECT_TRUE(old->children().empty() || old->listChildren().empty());

    auto blackbody = std::dynamic_pointer_cast<AngularSpectrum const>(SpectrumTest::readFirst(
        "<avspectrum type=\"table\" name=\"a\"><spectrum type=\"blackbody\" name=\"x\"/></avspectrum>", &error));
    ASSERT_TRUE(blackbody) << error;
    ASSERT_EQ(blackbody->rawWavelengths().size(), 81u);
    ASSERT_EQ(blackbody->rawIncidences().size(), 2u);
    // Entry 81 + k is the second row at the same wavelength as entry k. A child spectrum has no
    // angle of its own, so both rows must be identical.
    for (size_t k = 0; k < 81; ++k)
        EXPECT_EQ(blackbody->rawValues()[k], blackbody->rawValues()[81 + k]);
    EXPECT_GT(blackbody->rawValues()[40], 0.f);
}
