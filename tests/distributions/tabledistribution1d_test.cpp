/*
 * Checks two samplers of piecewise linear densities on [0, 1], one with evenly spaced values and
 * one with its own abscissae. Small tables are compared with results worked out by hand, bad input
 * is checked for its fallback and, in the evenly spaced class, its log message. A shared routine
 * then compares a million samples with the density the same object reports. It sees both classes
 * through a pair of callables, so the statistics are written once.
 */
#include "distributions/tabledistribution1d.h"

#include "tests/distributions/chisquare.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace {

const char* const kNegativeValue = "TableDistribution1D::appendValue : ignoring negative importance value";
const char* const kBadValue = "TableDistribution1D::appendValue : ignoring NaN or inf importance value";

// The constructor is told the number of values, but a negative one is skipped by appendValue, so
// the finished table can be shorter than that.
TableDistribution1D makeTable(const std::vector<float>& values)
{
    TableDistribution1D t(int(values.size()));
    for (float v : values)
        t.appendValue(v);
    return t;
}

TEST(TableDistribution1D, WorkedExamples)
{
    TableDistribution1D flat = makeTable({1, 1});
    EXPECT_FLOAT_EQ(flat.pdfScaleFactor(), 1.0f);
    for (float x : {0.0f, 0.3f, 1.0f})
        EXPECT_FLOAT_EQ(flat.pdf(x), 1.0f);
    float pdf = 0, fraction = 0;
    // A segment no table here has, so the check for 0 shows that the call wrote it.
    unsigned segment = 9;
    EXPECT_FLOAT_EQ(flat.sampleBilinear(0.3f, &pdf, &segment, &fraction), 0.3f);
    EXPECT_FLOAT_EQ(pdf, 1.0f);
    EXPECT_EQ(segment, 0u);
    EXPECT_FLOAT_EQ(fraction, 0.3f);

    // The density is 2x and its integral x * x, so u = 0.25 gives x = 0.5 with density 1.
    TableDistribution1D ramp = makeTable({0, 2});
    EXPECT_FLOAT_EQ(ramp.sampleBilinear(0.25f, &pdf, &segment, &fraction), 0.5f);
    EXPECT_FLOAT_EQ(pdf, 1.0f);

    // One value makes a constant density: 3 scaled by 1 / 3 is 1 everywhere, and u comes back
    // unchanged.
    TableDistribution1D single = makeTable({3});
    EXPECT_FLOAT_EQ(single.pdfScaleFactor(), 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(single.pdf(0.7f), 1.0f);
    EXPECT_FLOAT_EQ(single.totalImportance(), 3.0f);
    EXPECT_FLOAT_EQ(single.sampleBilinear(0.42f, &pdf, &segment, &fraction), 0.42f);
    EXPECT_FLOAT_EQ(pdf, 1.0f);

    // u = 1 or more samples like u = 0.
    TableDistribution1D t = makeTable({1, 3, 2});
    EXPECT_EQ(t.sampleBilinear(1.0f, nullptr, nullptr, nullptr), t.sampleBilinear(0.0f, nullptr, nullptr, nullptr));
    EXPECT_EQ(t.sampleBilinear(3.0f, nullptr, nullptr, nullptr), 0.0f);
    // NaN counts with u = 1 and above and gives 0, not a NaN abscissa.
    EXPECT_EQ(t.sampleBilinear(std::numeric_limits<float>::quiet_NaN(), nullptr, nullptr, nullptr), 0.0f);

    // A table without importance samples to 0 and says so in its outputs.
    TableDistribution1D zeros = makeTable({0, 0, 0});
    pdf = -1;
    segment = 9;
    fraction = -1;
    EXPECT_EQ(zeros.sampleBilinear(0.6f, &pdf, &segment, &fraction), 0.0f);
    EXPECT_EQ(pdf, 0.0f);
    EXPECT_EQ(segment, 0u);
    EXPECT_EQ(fraction, 0.0f);
    EXPECT_EQ(zeros.pdf(0.5f), 0.0f);

    float f = 0;
    // Three values make two segments. The right end belongs to the last one with fraction 1 rather
    // than opening a segment 2; 0.25 is halfway through segment 0.
    EXPECT_EQ(t.segmentIndex(1.0f, &f), 1u);
    EXPECT_FLOAT_EQ(f, 1.0f);
    EXPECT_EQ(t.segmentIndex(0.25f, &f), 0u);
    EXPECT_FLOAT_EQ(f, 0.5f);
}

TEST(TableDistribution1D, BadValuesAreLogged)
{
    // expectedPdf holds the density at x = 0, 0.5 and 1. A bad value counted as 0 leaves the table
    // 1, 0, 1 with area 0.5, so its ends rise to 1 / 0.5 = 2.
    struct Case { float value; const char* message; std::vector<float> expectedPdf; };
    // Table 1, bad, 1 at x = 0, 0.5, 1.
    const Case cases[] = {
        {-1.0f, kNegativeValue, {1.0f, 1.0f, 1.0f}},  // skipped: table 1, 1
        {std::numeric_limits<float>::quiet_NaN(), kBadValue, {2.0f, 0.0f, 2.0f}},  // counted as 0
        {std::numeric_limits<float>::infinity(), kBadValue, {2.0f, 0.0f, 2.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        LogCapture::instance().clear();
        TableDistribution1D t = makeTable({1.0f, c.value, 1.0f});
        const std::vector<std::string> seen = LogCapture::instance().take();
        // Must stop the test on a mismatch, since seen[0] does not exist when nothing was logged.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], c.message);
        EXPECT_FLOAT_EQ(t.pdf(0.0f), c.expectedPdf[0]);
        EXPECT_FLOAT_EQ(t.pdf(0.5f), c.expectedPdf[1]);
        EXPECT_FLOAT_EQ(t.pdf(1.0f), c.expectedPdf[2]);
        EXPECT_TRUE(std::isfinite(t.sampleBilinear(0.3f, nullptr, nullptr, nullptr)));
    }
}

TEST(TableDistribution1DEx, WorkedExamples)
{
    // A triangle of height 1 over the unit interval has area 0.5, so its peak density is 1 / 0.5 =
    // 2. Outside the abscissae the density is 0.
    TableDistribution1DEx hat({0.0f, 0.5f, 1.0f}, {0.0f, 1.0f, 0.0f});
    EXPECT_DOUBLE_EQ(hat.totalIntegral(), 0.5);
    EXPECT_FLOAT_EQ(hat.pdf(0.5f), 2.0f);
    EXPECT_FLOAT_EQ(hat.pdf(1.0f), 0.0f);
    EXPECT_FLOAT_EQ(hat.pdf(-0.1f), 0.0f);
    EXPECT_FLOAT_EQ(hat.pdf(1.1f), 0.0f);
    float fraction = 0;
    EXPECT_EQ(hat.segmentIndex(1.0f, &fraction), 1);
    EXPECT_FLOAT_EQ(fraction, 1.0f);
    float pdf = -1;
    unsigned segment = 9;
    EXPECT_FLOAT_EQ(hat.sampleBilinear(0.0f, &pdf, &segment, &fraction), 0.0f);
    EXPECT_FLOAT_EQ(pdf, 0.0f);
    // As in the evenly spaced class, u = 1 samples like u = 0.
    EXPECT_EQ(hat.sampleBilinear(1.0f, nullptr, nullptr, nullptr), 0.0f);

    // Without a table the density is uniform and sampling returns u itself.
    TableDistribution1DEx uniform;
    EXPECT_FLOAT_EQ(uniform.pdf(0.3f), 1.0f);
    EXPECT_FLOAT_EQ(uniform.sampleBilinear(0.3f, &pdf, nullptr, nullptr), 0.3f);
    EXPECT_FLOAT_EQ(pdf, 1.0f);
}

TEST(TableDistribution1DEx, MalformedTablesFallBackToUniform)
{
    struct Case { const char* what; std::vector<float> x, v; };
    // NaN compares false with everything, so a test for descending neighbours alone could let it
    // through; it has a case of its own.
    const Case cases[] = {
        {"sizes differ", {0.0f, 1.0f}, {1.0f}},
        {"empty", {}, {}},
        {"descending", {0.0f, 0.7f, 0.3f, 1.0f}, {1, 1, 1, 1}},
        {"nan abscissa", {0.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TableDistribution1DEx t(c.x, c.v);
        float pdf = 0;
        EXPECT_FLOAT_EQ(t.sampleBilinear(0.25f, &pdf, nullptr, nullptr), 0.25f);
        EXPECT_FLOAT_EQ(pdf, 1.0f);
        EXPECT_FLOAT_EQ(t.pdf(0.6f), 1.0f);
    }
    // A single value has no integral: uniform with density 1 as well.
    TableDistribution1DEx one({0.0f}, {2.0f});
    float pdf = 0;
    // Starts at a value other than 0 to show that the uniform fallback writes the segment too.
    unsigned segment = 7;
    EXPECT_FLOAT_EQ(one.sampleBilinear(0.25f, &pdf, &segment, nullptr), 0.25f);
    EXPECT_FLOAT_EQ(pdf, 1.0f);
    EXPECT_EQ(segment, 0u);
}

// For both classes: the reported density is the evaluated pdf at the sample,
// the pdf integrates to 1, and 10^6 samples follow the pdf (chi-square).
struct Sampled
{
    // Maps u to an abscissa and writes the density there through the pointer.
    std::function<float(float, float*)> sample;
    std::function<float(float)> pdf;
};

// A failed ASSERT here returns from this function only, so the calling test goes on to its next
// table.
void checkDistribution(const Sampled& d)
{
    // The tolerance leaves room for kinks and the step in the tables, where Simpson's rule loses
    // accuracy.
    EXPECT_NEAR(simpson([&](double x) { return double(d.pdf(float(x))); }, 0.0, 1.0, 4096), 1.0, 2e-3);

    const int bins = 64;
    const int samples = 1000000;
    std::vector<double> observed(bins, 0.0), expected(bins, 0.0);
    std::mt19937 rng(987);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (int s = 0; s < samples; ++s) {
        float pdf = -1;
        const float x = d.sample(uniform(rng), &pdf);
        // The range is asserted before x is used as an index; x = 1 passes and is clamped from 64
        // to bin 63.
        ASSERT_GE(x, 0.0f);
        ASSERT_LE(x, 1.0f);
        if (s % 97 == 0) {
            ASSERT_NEAR(pdf, d.pdf(x), 1e-3f * (1.0f + pdf));
        }
        observed[std::min(int(x * bins), bins - 1)] += 1;
    }
    // Each bin is integrated, not taken at its centre, as the density can bend or jump inside it.
    // For the table 0, 2 the first bin has probability 1 / 4096, about 244 samples.
    for (int b = 0; b < bins; ++b)
        expected[b] = samples * simpson([&](double x) { return double(d.pdf(float(x))); }, double(b) / bins,
                                        double(b + 1) / bins, 1024);
    const ChiSquareResult r = chiSquareTest(observed, expected);
    EXPECT_TRUE(r.passed) << r.describe();
}

TEST(TableDistribution1D, ChiSquareAgainstOwnPdf)
{
    // Zeros at the ends and in runs inside a table give stretches without probability, where no
    // sample may land.
    const std::vector<std::vector<float>> tables = {
        {1, 1}, {0, 2}, {2, 0}, {1, 4, 0, 0, 3, 7, 2}, {0, 0, 5, 0, 0}, {0.1f, 10, 0.1f, 10, 0.1f, 10, 0.1f, 10, 0.1f},
    };
    for (const auto& values : tables) {
        SCOPED_TRACE(values.size());
        TableDistribution1D t = makeTable(values);
        checkDistribution({[&](float u, float* pdf) { return t.sampleBilinear(u, pdf, nullptr, nullptr); },
                           [&](float x) { return t.pdf(x); }});
    }
}

TEST(TableDistribution1DEx, ChiSquareAgainstOwnPdf)
{
    struct Case { std::vector<float> x, v; };
    // In the last case the repeated 0.3 adds no area, so the total is 0.3 + 0.7 * 2.25 = 1.875 and
    // the density jumps there from about 0.53 to 2.13.
    const Case cases[] = {
        {{0.0f, 0.5f, 1.0f}, {0.0f, 1.0f, 0.0f}},
        {{0.0f, 0.1f, 0.15f, 0.6f, 1.0f}, {3.0f, 0.0f, 1.0f, 5.0f, 2.0f}},
        {{0.0f, 0.3f, 0.3f, 1.0f}, {1.0f, 1.0f, 4.0f, 0.5f}},  // step at a repeated abscissa
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x.size());
        TableDistribution1DEx t(c.x, c.v);
        checkDistribution({[&](float u, float* pdf) { return t.sampleBilinear(u, pdf, nullptr, nullptr); },
                           [&](float x) { return t.pdf(x); }});
    }
}

} // namespace
