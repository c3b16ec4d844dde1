/*
 * Checks the colour code against measured CIE tables from the test data folder and against the
 * geometry of a grid of 385 base spectra. The tables are loaded once and shared by the three
 * integration helpers, which differ in how they weigh samples, so each test has to use the one
 * that fits its data. The grid tests build up in steps: the stored table must meet its colour and
 * brightness properties, a lookup must return the right corners and weights, and a spectrum
 * blended from them must integrate back to the colour that asked for it. Random points come from
 * fixed seeds.
 */
#include "gabletypes/colortools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "common/resources.h"
#include "gabletypes/xyzspectrumgrid.h"

namespace {

using Gable::SpectrumTable;
using Gable::XyzSpectrumGenerator;
using GableMath::Vec3;
namespace Grid = Gable::XyzGrid;

// 81 samples: index 0 is 380 nm and index 80 is 780 nm.
constexpr int N = Grid::sampleCount;

// The measured CIE 1931 functions at 380..780 nm, 5 nm (shared data folder).
struct Observer {
    // Zero-filled, so a grid wavelength that a file does not list counts as 0.
    std::array<double, N> x{}, y{}, z{}, d65{};
    Observer()
    {
        // Reads pairs of wavelength in nm and value until the first token that is not a number or
        // the end of the stream.
        auto load = [](const char* file, std::array<double, N>& out) {
            std::ifstream in(std::string(GABLE_TEST_DATA_DIR) + "/" + file);
            double nm, v;
            while (in >> nm >> v) {
                // Rounding finds the nearest grid index, and the next check keeps only rows that
                // lie on the grid. 382 nm rounds to j = 0 but is 2 nm off and is dropped; 785 nm
                // gives j = 81 and is out of range.
                int j = int(std::lround((nm - 380.0) / 5.0));
                if (j >= 0 && j < N && std::fabs(nm - (380.0 + 5.0 * j)) < 1e-9)
                    out[size_t(j)] = v;
            }
        };
        load("cie1931_2deg_xbar_5nm.txt", x);
        load("cie1931_2deg_ybar_5nm.txt", y);
        load("cie1931_2deg_zbar_5nm.txt", z);
        load("cie_illuminant_d65_5nm.txt", d65);
    }
};

const Observer& observer()
{
    // A function-local static: the files are read at the first call, and later calls return the
    // same object.
    static const Observer o;
    return o;
}

// In metres, the unit the spectrum lookups take.
float wavelength(int j) { return float(380e-9 + 5e-9 * j); }

// CIE XYZ of a spectrum in W/(m^2 sr m) sampled at 380..780 nm (683 lm/W).
Vec3<double> tristimulus(const std::array<double, N>& spectrum)
{
    const auto& o = observer();
    // Plain sampling: each sample counts for a full 5 nm step, the first and last included.
    Vec3<double> r(0.0, 0.0, 0.0);
    for (int j = 0; j < N; ++j) {
        r.x += spectrum[size_t(j)] * o.x[size_t(j)];
        r.y += spectrum[size_t(j)] * o.y[size_t(j)];
        r.z += spectrum[size_t(j)] * o.z[size_t(j)];
    }
    // The step is given in metres because the spectrum is per metre of wavelength.
    return r * (683.0 * 5e-9);
}

// A CIE function weighed over the interpolation hat of sample j: what the
// sample counts for when the engine interpolates both linearly.
double hat(const std::array<double, N>& c, int j)
{
    // Over one interval, the hat t times the linear function a(1 - t) + bt integrates to a/6 +
    // b/3, which is (a + 2b) / 6. The result is in units of one step, so callers multiply by 5e-9
    // themselves.
    double sum = 0.0;
    if (j > 0)
        sum += (c[size_t(j - 1)] + 2.0 * c[size_t(j)]) / 6.0;
    // An inner sample gets both halves, (left + 4 * own + right) / 6, which is 1 for a constant
    // function of 1. The first and last samples have one half only and get 0.5.
    if (j + 1 < N)
        sum += (c[size_t(j + 1)] + 2.0 * c[size_t(j)]) / 6.0;
    return sum;
}

// As the engine integrates the 5-nm samples of a spectrum: interpolated
// linearly against the linearly interpolated CIE functions, so each sample
// weighs a function over its interpolation hat.
Vec3<double> tristimulusInterpolated(const std::array<double, N>& spectrum)
{
    // The same sum as in tristimulus with hat() in place of the bare CIE value. The two differ
    // wherever a CIE function curves between samples, and at both ends.
    const auto& o = observer();
    Vec3<double> r(0.0, 0.0, 0.0);
    for (int j = 0; j < N; ++j) {
        r.x += spectrum[size_t(j)] * hat(o.x, j);
        r.y += spectrum[size_t(j)] * hat(o.y, j);
        r.z += spectrum[size_t(j)] * hat(o.z, j);
    }
    return r * (683.0 * 5e-9);
}

TEST(ColorTools, D65WeighedWithTheObserverIsTheD65WhitePoint)
{
    bool okX = false, okY = false, okZ = false, okD = false;
    auto xbar = SpectrumTable::fromResource("/data/cie1931_xbar_2deg.txt", &okX);
    auto ybar = SpectrumTable::fromResource("/data/cie1931_ybar_2deg.txt", &okY);
    auto zbar = SpectrumTable::fromResource("/data/cie1931_zbar_2deg.txt", &okZ);
    auto d65 = SpectrumTable::fromResource("/data/illuminant_d65.txt", &okD);
    ASSERT_TRUE(okX && okY && okZ && okD);
    double X = 0, Y = 0, Z = 0;
    // An integer counter keeps rounding errors from adding up over the 95 steps.
    for (int nm = 360; nm <= 830; nm += 5) {
        float w = float(nm * 1e-9);
        double p = d65.valueUnprepared(w);
        X += p * xbar.valueUnprepared(w);
        Y += p * ybar.valueUnprepared(w);
        Z += p * zbar.valueUnprepared(w);
    }
    // Step width and the factor 683 cancel in these ratios, so the sums stay unscaled.
    EXPECT_NEAR(X / (X + Y + Z), 0.3127, 1e-4);
    EXPECT_NEAR(Y / (X + Y + Z), 0.3290, 1e-4);

    // Starts as true, so the check below proves that a failed load writes false rather than
    // leaving the flag alone.
    bool ok = true;
    EXPECT_TRUE(SpectrumTable::fromResource("/data/missing.txt", &ok).empty());
    EXPECT_FALSE(ok);
}

TEST(ColorTools, SpectrumTableInterpolatesInsideItsSamples)
{
    // The first table spreads three values evenly over 400 to 500 nm, the second names the same
    // wavelengths one by one; both must answer alike.
    const SpectrumTable even(400e-9, 500e-9, {1.0f, 3.0f, 2.0f});
    const SpectrumTable listed({4e-7f, 4.5e-7f, 5e-7f}, {1.0f, 3.0f, 2.0f});
    struct Case {
        float wavelength;
        float expected;
    };
    // 425 nm lies halfway between 1 and 3 and gives 2; 475 nm lies halfway between 3 and 2 and
    // gives 2.5. Both end samples belong to the table, while 1 nm beyond them, or NaN, gives 0.
    const Case cases[] = {{400e-9f, 1.0f}, {425e-9f, 2.0f}, {450e-9f, 3.0f}, {475e-9f, 2.5f},
                          {500e-9f, 2.0f}, {399e-9f, 0.0f}, {501e-9f, 0.0f}, {NAN, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wavelength);
        EXPECT_NEAR(even.valueUnprepared(c.wavelength), c.expected, 1e-5f);
        EXPECT_NEAR(listed.valueUnprepared(c.wavelength), c.expected, 1e-5f);
    }
    // Two wavelengths with one value do not pair up, and the table comes out empty.
    EXPECT_TRUE(SpectrumTable({1e-7f, 2e-7f}, {1.0f}).empty());
    EXPECT_EQ(SpectrumTable().valueUnprepared(5e-7f), 0.0f);
}

TEST(ColorTools, WavelengthXyzFollowsTheObserverTable)
{
    struct Case {
        double nm;
        double x, y, z;
    };
    const Case cases[] = {
        {555, 0.5121, 1.0, 0.005749},
        {600, 1.0622, 0.631, 0.0008},
        {445, 0.3481, 0.0298, 1.7826},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nm);
        // The table is in nm, the function takes metres.
        auto v = Gable::wavelengthXYZ(float(c.nm * 1e-9));
        EXPECT_NEAR(v.x, c.x, 1e-4);
        EXPECT_NEAR(v.y, c.y, 1e-4);
        EXPECT_NEAR(v.z, c.z, 1e-4);
    }
    // Halfway between samples: the mean of the neighbours.
    auto a = Gable::wavelengthXYZ(555e-9f), b = Gable::wavelengthXYZ(560e-9f), m = Gable::wavelengthXYZ(557.5e-9f);
    EXPECT_NEAR(m.y, 0.5 * (a.y + b.y), 1e-4);
    // Outside the table.
    EXPECT_EQ(Gable::wavelengthXYZ(300e-9f).y, 0.0f);
    // Exact zero is expected here, not a small value carried on from the last sample.
    EXPECT_EQ(Gable::wavelengthXYZ(900e-9f).x, 0.0f);
}

TEST(ColorTools, IccProfileOfEachColourSpace)
{
    // Opened in binary mode because the profiles are compared byte for byte.
    auto file = [](const char* name) {
        std::ifstream in(std::string(GABLE_TEST_DATA_DIR) + "/icc/" + name, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(Gable::colorSpaceICCProfile(GableTypes::ColorSpaceSRGB), file("iccfree_sRGB.icc"));
    EXPECT_EQ(Gable::colorSpaceICCProfile(GableTypes::ColorSpaceAdobeRGB), file("iccfree_compatibleWithAdobeRGB1998.icc"));
    EXPECT_EQ(Gable::colorSpaceICCProfile(GableTypes::ColorSpaceProPhotoRGB), file("argyll_ProPhoto.icm"));
    auto xyz = Gable::colorSpaceICCProfile(GableTypes::ColorSpaceXYZ);
    // An ICC header is 128 bytes long. The assertion stops the test before the signature is read
    // at byte 36 of a shorter buffer.
    ASSERT_GE(xyz.size(), 128u);
    EXPECT_EQ(std::string(xyz.data() + 36, 4), "acsp");
    // Casts to values beside the four colour spaces used above; each must give an empty profile.
    for (int outside : {-1, 4, 100})
        EXPECT_TRUE(Gable::colorSpaceICCProfile(GableTypes::ColorSpace(outside)).empty()) << outside;
}

// CIE XYZ of a spectrum given at every nm from 385 to 780 nm (a table's
// first row, 380 nm, is its header), with the CIE functions interpolated
// linearly between their 5-nm values.
Vec3<double> tristimulus1nm(const std::function<double(double nm)>& spectrum)
{
    const auto& o = observer();
    Vec3<double> r(0.0, 0.0, 0.0);
    for (int nm = 385; nm <= 780; ++nm) {
        // The cap keeps j + 1 inside the arrays. At 780 nm the division gives 80, the cap makes it
        // 79, and t becomes 1, so the last sample still counts in full.
        const int j = std::min((nm - 380) / 5, N - 2);
        // The fraction of the way from sample j to j + 1: 387 nm gives j = 1 and t = 0.4.
        const double t = (nm - 380 - 5 * j) / 5.0, v = spectrum(nm);
        r.x += v * (o.x[size_t(j)] * (1 - t) + o.x[size_t(j + 1)] * t);
        r.y += v * (o.y[size_t(j)] * (1 - t) + o.y[size_t(j + 1)] * t);
        r.z += v * (o.z[size_t(j)] * (1 - t) + o.z[size_t(j + 1)] * t);
    }
    // Neither 683 nor the step width is applied, so the result is good for ratios only, which is
    // how the test below uses it.
    return r;
}

// The primaries as the engine reads them (rows 385..780 nm): the sRGB
// primaries, smooth, in [0, 1], adding up to the chromaticity of D65 with
// the sRGB luminance ratio, and to about 1.2 at most (an RGB albedo of
// (1, 1, 1) reflects no more).
TEST(ColorTools, DisplayPrimariesAreTheSrgbPrimariesBalancedToD65)
{
    struct Case {
        const char* path;
        double x, y, luminanceShare;
    };
    // The luminance shares are the sRGB weights of Y and add up to 1.
    const Case cases[] = {{"/data/primary_r.txt", 0.64, 0.33, 0.2126},
                          {"/data/primary_g.txt", 0.30, 0.60, 0.7152},
                          {"/data/primary_b.txt", 0.15, 0.06, 0.0722}};
    std::vector<SpectrumTable> primaries;
    for (const auto& c : cases) {
        bool ok = false;
        primaries.push_back(SpectrumTable::fromResource(c.path, &ok));
        ASSERT_TRUE(ok) << c.path;
    }
    auto value = [&](size_t i, double nm) { return double(primaries[i].valueUnprepared(float(nm * 1e-9))); };
    // D65 goes through the same helper and the same wavelength range as the primaries, so range
    // and step affect both sides of the comparison alike.
    const Vec3<double> d65 = tristimulus1nm([](double nm) {
        const auto& o = observer();
        const int j = std::min(int(nm - 380) / 5, N - 2);
        const double t = (nm - 380 - 5 * j) / 5.0;
        return o.d65[size_t(j)] * (1 - t) + o.d65[size_t(j + 1)] * t;
    });
    Vec3<double> white(0.0, 0.0, 0.0);
    double luminance[3];
    for (size_t i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.path);
        // One sample fewer than the full grid, because the rows start at 385 nm; index N - 2 is
        // 780 nm.
        std::array<double, N - 1> s{};
        for (int j = 0; j < N - 1; ++j) {
            s[size_t(j)] = value(i, 385.0 + 5.0 * j);
            EXPECT_GE(s[size_t(j)], 0.0);
            EXPECT_LE(s[size_t(j)], 1.0);
            if (j >= 2) { // smooth: no kinks between neighbouring rows
                // The second difference is 0 on a straight ramp. A lone spike of 0, 0.3, 0 would
                // give 0.6 and fail.
                EXPECT_LE(std::fabs(s[size_t(j)] - 2 * s[size_t(j - 1)] + s[size_t(j - 2)]), 0.2) << j;
            }
        }
        const auto peak = std::max_element(s.begin(), s.end()) - s.begin();
        // The largest value must lie strictly inside the range, so a curve that merely rises or
        // falls to one end fails.
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, N - 2);
        const Vec3<double> t = tristimulus1nm([&](double nm) { return value(i, nm); });
        const double sum = t.x + t.y + t.z;
        EXPECT_NEAR(t.x / sum, c.x, 2e-3);
        EXPECT_NEAR(t.y / sum, c.y, 2e-3);
        // The sum of the three is the colour of all primaries at full strength.
        white = white + t;
        luminance[i] = t.y;
    }
    const double sum = white.x + white.y + white.z, d65sum = d65.x + d65.y + d65.z;
    EXPECT_NEAR(white.x / sum, d65.x / d65sum, 2e-3);
    EXPECT_NEAR(white.y / sum, d65.y / d65sum, 2e-3);
    // The tolerance is 1 % of each share, so the small blue share of 0.0722 is held to about
    // 0.0007.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(luminance[i] / white.y, cases[i].luminanceShare, 0.01 * cases[i].luminanceShare) << cases[i].path;
    // Half a percent of slack on the bound of 1.2 allows 1.206.
    for (int nm = 385; nm <= 780; ++nm)
        EXPECT_LE(value(0, nm) + value(1, nm) + value(2, nm), 1.2 * 1.005) << nm;
    EXPECT_GT(SpectrumTable::fromResource("/data/primary_g.txt").valueUnprepared(5.5e-7f), 0.0f);
}

// Chromaticity of a grid node (scaled coordinates).
std::array<double, 2> node(int index)
{
    // The third is rounded to float first, as in the other grid tests here, so all use the same
    // white point.
    const double w = double(1.0f / 3.0f);
    if (index == Grid::whiteIndex)
        return {w, w};
    // Rings follow one another with 64 spokes each: index 138 is ring 2, spoke 10. White, index
    // 384, comes after the six rings and has no spoke, hence the early return.
    int m = index / 64, k = index % 64;
    return {w + double(Grid::ringFraction[m] * Grid::spokeDx[k]), w + double(Grid::ringFraction[m] * Grid::spokeDy[k])};
}

TEST(ColorTools, BaseTableMeetsItsColourAndBrightnessProperties)
{
    // Read as raw text rather than with loadTable, so that line ends and the length of each row
    // can be checked too.
    ResourceStream s("/data/xyz-basepeaks.txt");
    std::string text((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
    std::vector<std::vector<float>> rows;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
        std::istringstream line(text.substr(start, end - start));
        std::vector<float> row;
        float v;
        while (line >> v)
            row.push_back(v);
        ASSERT_EQ(row.size(), size_t(N));
        rows.push_back(row);
        // Skips both characters of the line end. The last line needs one as well, otherwise the
        // assertion above stops the test.
        start = end + 2;
    }
    // One illuminant row, one white row and 6 * 64 ring nodes.
    ASSERT_EQ(rows.size(), 386u);
    const auto& o = observer();
    for (int j = 0; j < N; ++j) {
        // Row 0 is D65 times a constant, checked with a tolerance relative to each value.
        EXPECT_NEAR(rows[0][size_t(j)], 4.7315842e-4 * o.d65[size_t(j)], 1e-8 * o.d65[size_t(j)]);
        EXPECT_FLOAT_EQ(rows[1][size_t(j)], 0.333333333f);
    }
    // As the engine integrates: each sample weighs a function over its
    // interpolation hat.
    for (int n = 0; n < 385; ++n) {
        SCOPED_TRACE("base spectrum " + std::to_string(n));
        // White is the last node but the second row: node 0 reads row 2, node 383 reads row 385,
        // node 384 reads row 1.
        const auto& row = rows[n == Grid::whiteIndex ? 1 : size_t(n) + 2];
        double X = 0, Y = 0, Z = 0;
        for (int j = 0; j < N; ++j) {
            ASSERT_GE(row[size_t(j)], 0.0f);
            // Rows after the first hold factors on the illuminant, so an emitted intensity is the
            // product of both.
            double v = double(Grid::intensityScale * rows[0][size_t(j)]) * row[size_t(j)];
            // X and Z are scaled to match the coordinates node() returns, in which white has equal
            // shares.
            X += v * Grid::scaleX * hat(o.x, j);
            Y += v * hat(o.y, j);
            Z += v * Grid::scaleZ * hat(o.z, j);
        }
        double sum = X + Y + Z;
        auto c = node(n);
        // The outer ring lies on the spectral locus of the plainly sampled
        // observer, a little beyond what interpolated samples reach.
        const double tolerance = n < 64 * 5 || n == Grid::whiteIndex ? 3e-4 : 7e-3;
        EXPECT_NEAR(X / sum, c[0], tolerance);
        EXPECT_NEAR(Y / sum, c[1], tolerance);
        // One brightness for all, 1/683 integrated over metres within 0.05 %.
        EXPECT_NEAR(sum * 5e-9, 1.0 / 683.0, 5e-4 / 683.0);
        if (n < 64 * 5) {
            // Smooth: inside the outer ring no spectrum turns more than once.
            int turns = 0;
            // A turn is a change of sign between neighbouring differences: 1, 3, 2 gives 2 * -1
            // and counts. A level step gives 0 and does not.
            for (int j = 1; j + 1 < N; ++j)
                if ((row[size_t(j)] - row[size_t(j - 1)]) * (row[size_t(j + 1)] - row[size_t(j)]) < 0)
                    ++turns;
            EXPECT_LE(turns, 1);
        }
    }
}

TEST(ColorTools, LookupEdgeCases)
{
    struct Case {
        const char* name;
        float x, y;
        float u, v;
        std::array<int, 4> corners;
    };
    const float w = 1.0f / 3.0f;
    // Midway between spokes 10 and 11 at 0.8 of the full length, which falls 0.4 of the way from
    // ring 1 to ring 2.
    const float mx = w + 0.8f * (Grid::spokeDx[10] + Grid::spokeDx[11]) / 2, my = w + 0.8f * (Grid::spokeDy[10] + Grid::spokeDy[11]) / 2;
    // Corners are ordered inner pair, then outer pair, each as spoke and next spoke: 74 and 75 are
    // ring 1, 138 and 139 ring 2. Inside ring 0 white fills both inner corners. Spoke 63 is
    // followed by spoke 0, as the white case shows. Beyond the outer ring the radial weight stops
    // at 1, with corners from rings 4 and 5.
    const Case cases[] = {
        {"white", w, w, 0.0f, 0.0f, {384, 384, 63, 0}},
        {"between spokes 10 and 11", mx, my, 0.5f, 0.4f, {74, 75, 138, 139}},
        {"inside ring 0", w + 0.3f * (0.75f * Grid::spokeDx[40] + 0.25f * Grid::spokeDx[41]),
         w + 0.3f * (0.75f * Grid::spokeDy[40] + 0.25f * Grid::spokeDy[41]), 0.25f, 0.6f, {384, 384, 40, 41}},
        {"beyond the outer ring", w + 1.5f * Grid::spokeDx[20], w + 1.5f * Grid::spokeDy[20], 0.0f, 1.0f, {276, 277, 340, 341}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XyzSpectrumGenerator::LookupIndices li;
        XyzSpectrumGenerator::getLookupIndices(c.x, c.y, &li);
        EXPECT_NEAR(li.angularWeight, c.u, 2e-3);
        EXPECT_NEAR(li.radialWeight, c.v, 2e-3);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(li.corners[k], c.corners[size_t(k)]) << k;
    }
    // XYZ (-1, 0.5, 0): x = 0, y = 1, far outside: on the outer ring.
    auto far = XyzSpectrumGenerator::getLookupIndices(Vec3<float>(-1.0f, 0.5f, 0.0f));
    EXPECT_EQ(far.radialWeight, 1.0f);
    // The outer ring starts at index 5 * 64 = 320.
    EXPECT_GE(far.corners[3], 320);
    // Black and non-finite colours look up (0.33333, 0.33333), next to white.
    XyzSpectrumGenerator::LookupIndices nearWhite;
    XyzSpectrumGenerator::getLookupIndices(0.33333f, 0.33333f, &nearWhite);
    EXPECT_EQ(nearWhite.corners[0], 384);
    // Slightly off the float value of 1/3, so the radial weight is tiny but need not be 0. The
    // cases below are compared with this result instead of with exact white.
    EXPECT_LT(nearWhite.radialWeight, 1e-4f);
    for (auto xyz : {Vec3<float>(0, 0, 0), Vec3<float>(-1, -2, -3), Vec3<float>(NAN, 1, 1)}) {
        auto li = XyzSpectrumGenerator::getLookupIndices(xyz);
        EXPECT_EQ(li.radialWeight, nearWhite.radialWeight);
        EXPECT_EQ(li.angularWeight, nearWhite.angularWeight);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(li.corners[k], nearWhite.corners[k]);
    }
    XyzSpectrumGenerator::LookupIndices li;
    XyzSpectrumGenerator::getLookupIndices(INFINITY, NAN, &li);
    // For infinite or NaN coordinates no particular corner is expected, only indices that stay
    // inside the 385 nodes.
    for (auto c : li.corners)
        EXPECT_LT(c, 385);
}

// A random scaled chromaticity inside the covered gamut.
std::array<double, 2> randomInside(std::mt19937& rng)
{
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    // The remainder keeps the spoke within 0..63 even if the draw were to round up to 1.
    int k = int(uni(rng) * 64) % 64;
    int f = (k + 1) % 64;
    double r = uni(rng), t = uni(rng);
    const double w = double(1.0f / 3.0f);
    // Walks from white by the fraction r towards a point on the straight edge between two
    // neighbouring outer nodes, so the result stays inside the grid's outline.
    return {w + r * ((1 - t) * Grid::spokeDx[k] + t * Grid::spokeDx[f]),
            w + r * ((1 - t) * Grid::spokeDy[k] + t * Grid::spokeDy[f])};
}

TEST(ColorTools, LookupWeightsBlendTheNodesToTheColour)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        auto p = randomInside(rng);
        XyzSpectrumGenerator::LookupIndices li;
        XyzSpectrumGenerator::getLookupIndices(float(p[0]), float(p[1]), &li);
        const double u = li.angularWeight, v = li.radialWeight;
        // Bilinear weights in corner order. They add up to 1: u = 0.5 and v = 0.4 give 0.3, 0.3,
        // 0.2, 0.2. Where both inner corners are white, their weights simply add.
        const double wgt[4] = {(1 - u) * (1 - v), u * (1 - v), (1 - u) * v, u * v};
        double x = 0, y = 0;
        for (int c = 0; c < 4; ++c) {
            auto n = node(li.corners[c]);
            x += wgt[c] * n[0];
            y += wgt[c] * n[1];
        }
        // Single-precision lookup; the violet spokes are nearly parallel.
        ASSERT_NEAR(x, p[0], 5e-5) << i;
        // Assertions rather than expectations, so a broken lookup stops at its first bad point
        // instead of reporting thousands.
        ASSERT_NEAR(y, p[1], 5e-5) << i;
    }
}

TEST(ColorTools, GeneratedSpectraGiveBackTheirColour)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> lum(0.01, 10.0);
    double worstXy = 0, worstY = 0;
    for (int i = 0; i < 1000; ++i) {
        auto p = randomInside(rng);
        double Y = lum(rng);
        // The scaled sum X + Y + Z that gives luminance Y at this chromaticity. For p = (0.3, 0.4)
        // and Y = 2 it is 5, so scaled X and Z are 1.5 each; dividing by scaleX and scaleZ returns
        // to plain XYZ.
        double s = Y / p[1];
        Vec3<float> xyz(float(p[0] * s / Grid::scaleX), float(Y), float((1 - p[0] - p[1]) * s / Grid::scaleZ));
        auto li = XyzSpectrumGenerator::getLookupIndices(xyz);
        float x, y, scale;
        // The lookup result carries chromaticity only; brightness comes back through this scale,
        // which multiplies the blended value below.
        XyzSpectrumGenerator::scaledChromaticity(xyz, &x, &y, &scale);
        std::array<double, N> spectrum{};
        for (int j = 0; j < N; ++j)
            spectrum[size_t(j)] = scale * XyzSpectrumGenerator::getValue(li, wavelength(j), XyzSpectrumGenerator::Intensity);
        // Needs the interpolating sum, since the base spectra were checked for colour and
        // brightness under that rule.
        auto back = tristimulusInterpolated(spectrum);
        double in = xyz.x + xyz.y + xyz.z, out = back.x + back.y + back.z;
        // Only the largest errors are kept, so the limits are tested once for all 1000 colours.
        worstXy = std::max({worstXy, std::fabs(back.x / out - xyz.x / in), std::fabs(back.y / out - xyz.y / in)});
        worstY = std::max(worstY, std::fabs(back.y / xyz.y - 1));
    }
    EXPECT_LE(worstXy, 0.003);
    EXPECT_LE(worstY, 0.01);
}

TEST(ColorTools, WhiteGivesFlatCoefficientsAndTheIlluminantAsIntensity)
{
    const Vec3<float> white(0.9505f, 1.0f, 1.089f);
    auto li = XyzSpectrumGenerator::getLookupIndices(white);
    float x, y, s;
    XyzSpectrumGenerator::scaledChromaticity(white, &x, &y, &s);
    // White has scaled shares of 1/3 each, so Y = 1 means a sum of 3.
    EXPECT_NEAR(s, 3.0f, 1e-5);
    // Reads N values, which is just the first row, the illuminant.
    auto illuminant = ResourceStream::loadTable<float>("/data/xyz-basepeaks.txt", N);
    ASSERT_EQ(illuminant.size(), size_t(N));
    for (int j = 0; j < N; ++j) {
        SCOPED_TRACE(j);
        // The white row is a flat 1/3, and 3 * 1/3 gives a reflectance of 1.
        EXPECT_NEAR(s * XyzSpectrumGenerator::getValue(li, wavelength(j), XyzSpectrumGenerator::Coefficient), 1.0f, 1e-5);
        float f = Grid::intensityScale * illuminant[size_t(j)];
        EXPECT_NEAR(s * XyzSpectrumGenerator::getValue(li, wavelength(j), XyzSpectrumGenerator::Intensity), f, f * 1e-5);
    }
    // The flat coefficient spectrum reflects D65 light unchanged: its colour is
    // the white point.
    const auto& o = observer();
    std::array<double, N> lit{};
    for (int j = 0; j < N; ++j)
        lit[size_t(j)] = o.d65[size_t(j)] * s * XyzSpectrumGenerator::getValue(li, wavelength(j), XyzSpectrumGenerator::Coefficient);
    auto t = tristimulus(lit);
    // Comparing ratios to Y drops the unknown overall level of the D65 table.
    EXPECT_NEAR(t.x / t.y, 0.9505, 1e-3);
    EXPECT_NEAR(t.z / t.y, 1.089, 1e-3);
}

TEST(ColorTools, AccumulateAndLuminousPower)
{
    // One entry short and filled with ones on purpose: the call must bring the vector to 385
    // entries and clear the old contents, even when the colour is black.
    std::vector<double> weights(384, 1.0);
    XyzSpectrumGenerator::accumulate(weights, Vec3<float>(0, 0, 0));
    ASSERT_EQ(weights.size(), 385u);
    for (double w : weights)
        ASSERT_EQ(w, 0.0);

    // The last colour lies far outside the grid and must still add weights that are not negative.
    const Vec3<float> colours[] = {{0.2f, 0.3f, 0.1f}, {0.9505f, 1.0f, 1.089f}, {-1.0f, 0.5f, 0.0f}};
    double total = 0;
    for (const auto& c : colours) {
        XyzSpectrumGenerator::accumulate(weights, c);
        float x, y, s;
        XyzSpectrumGenerator::scaledChromaticity(c, &x, &y, &s);
        // The four corner weights of a colour add up to 1, so each call raises the sum of all
        // weights by that colour's scale.
        total += s;
    }
    double sum = 0;
    for (double w : weights) {
        EXPECT_GE(w, 0.0);
        sum += w;
    }
    EXPECT_NEAR(sum, total, 1e-5 * total);
    // Non-finite colours change nothing.
    auto before = weights;
    XyzSpectrumGenerator::accumulate(weights, Vec3<float>(NAN, 1, 1));
    XyzSpectrumGenerator::accumulate(weights, Vec3<float>(INFINITY, 1, 1));
    // Exact equality: a skipped colour must not even cause rounding.
    EXPECT_EQ(weights, before);

    struct Case {
        Vec3<float> xyz;
        float expected;
    };
    // The result is Y, with negative values cut to 0. X and Z play no part, so a NaN in X leaves
    // 0.4 as it is.
    const Case cases[] = {{{0.2f, 0.3f, 0.1f}, 0.3f}, {{0, 0, 0}, 0.0f}, {{1.0f, -0.5f, -1.0f}, 0.0f}, {{NAN, 0.4f, 0}, 0.4f}};
    for (const auto& c : cases)
        EXPECT_EQ(XyzSpectrumGenerator::getLuminousPower(c.xyz), c.expected);
}

} // namespace
