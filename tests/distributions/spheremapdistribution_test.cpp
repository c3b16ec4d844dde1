/*
 * Checks a density over directions, built from an image, against closed-form values, numerical
 * integrals and its own samples. A small synthetic image takes its texels from a lambda and gives
 * each total and spectrum kind its own factor, so a mix-up between them changes a checked number.
 * Each test builds distributions from an image, a projection and a texel window, then asks them
 * for coordinates, directions, densities or spectra. Random draws come from fixed seeds, so a
 * failure can be repeated.
 */
#include "distributions/spheremapdistribution.h"

#include "core/samplers/abstractsampler.h"
#include "tests/distributions/chisquare.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace {

using Vec3f = GableMath::Vec3<float>;
using Vec2f = GableMath::Vec2<float>;

// An image of one channel whose importance is the channel value.
class TestImage : public SphereMapImage
{
public:
    // Calls f once per texel, row by row, and does not keep it, so a lambda may capture locals by
    // reference. Texel (x, y) lands at y * w + x, the index getImportance reads.
    TestImage(unsigned w, unsigned h, std::function<float(unsigned, unsigned)> f) : w(w), h(h), texels(w * h)
    {
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
                texels[y * w + x] = f(x, y);
    }
    unsigned width() const override { return w; }
    unsigned height() const override { return h; }
    float getImportance(unsigned x, unsigned y) const override { return texels.at(y * w + x); }
    float getImportance(const BilinearCoords& c) const override
    {
        // The weights are used as given: a constant image returns its own value only if wx0 + wx1
        // and wy0 + wy1 are both 1.
        return c.wy0 * (c.wx0 * getImportance(c.x0, c.y0) + c.wx1 * getImportance(c.x1, c.y0)) +
               c.wy1 * (c.wx0 * getImportance(c.x0, c.y1) + c.wx1 * getImportance(c.x1, c.y1));
    }
    SSVec getPackedSpectrum(const BilinearCoords& c, unsigned code, unsigned kind) const override
    {
        // kind scales and code shifts, so both arguments show in the result: importance 2 with
        // kind 8 and code 3 gives 2 * 9 + 3 = 21.
        return SSVec(getImportance(c) * float(kind + 1) + float(code));
    }
    void accumulate(std::vector<double>& sums, unsigned x, unsigned y, double weight) const override
    {
        // An empty vector gets its one zeroed sum here; on later calls the resize changes nothing,
        // so the weighted importances add up.
        sums.resize(1, 0.0);
        sums[0] += weight * getImportance(x, y);
    }
    // The size test keeps s[0] from being read when nothing was accumulated; the total is then 0.
    float accumulatedDecay(const std::vector<double>& s) const override { return s.size() == 1 ? float(2 * s[0]) : 0; }
    float accumulatedImportance(const std::vector<double>& s) const override { return s.size() == 1 ? float(s[0]) : 0; }
    float accumulatedPower(const std::vector<double>& s) const override { return s.size() == 1 ? float(3 * s[0]) : 0; }
    float accumulatedLuminousPower(const std::vector<double>& s) const override
    {
        return s.size() == 1 ? float(4 * s[0]) : 0;
    }

private:
    unsigned w, h;
    std::vector<float> texels;
};

class RandomSampler : public AbstractSampler
{
public:
    explicit RandomSampler(unsigned seed) : rng(seed) {}
    // The distribution object is made anew for each draw, so the generator is the only state and
    // the seed alone fixes the sequence.
    double next() override { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); }
    bool metropolisType() const override { return false; }

protected:
    void nextVectorInternal() override {}

private:
    std::mt19937_64 rng;
};

const SphereMapDistribution::Projection kProjections[] = {
    SphereMapDistribution::Equidistant, SphereMapDistribution::Equisolid, SphereMapDistribution::Orthographic};

// Unit vector with its polar angle measured from +z. The fmax keeps a cosine that rounding has
// pushed just past 1 from giving the square root a negative operand and so a NaN.
Vec3f fromAngles(double cosTheta, double phi)
{
    const double s = std::sqrt(std::fmax(0.0, 1.0 - cosTheta * cosTheta));
    return Vec3f(float(s * std::cos(phi)), float(s * std::sin(phi)), float(cosTheta));
}

TEST(SphereMapDistribution, ProjectionsMapTheAxisHorizonAndCorners)
{
    TestImage image(8, 8, [](unsigned, unsigned) { return 1.0f; });
    for (auto p : kProjections) {
        SCOPED_TRACE(int(p));
        SphereMapDistribution d;
        // A window width and height of -1 take the rest of the image from the offset, here all 8 x
        // 8 texels.
        d.build(&image, p, 1.3f, 0, 0, -1, -1, false);
        const Vec2f axis = d.tangentSpaceToUv(Vec3f(0, 0, 1), nullptr);
        EXPECT_FLOAT_EQ(axis.x, 0.5f);
        EXPECT_FLOAT_EQ(axis.y, 0.5f);
        // Round trip inside the disc, with the same Jacobian both ways.
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> U(0.0f, 1.0f);
        for (int i = 0; i < 500; ++i) {
            const Vec2f uv(U(rng), U(rng));
            const float a = 2 * uv.x - 1, b = 2 * uv.y - 1;
            // Stays off the rim, where the orthographic Jacobian grows as 1 / cos(theta): at a
            // squared radius of 0.98 the cosine is already down to sqrt(0.02), about 0.14.
            if (a * a + b * b > 0.98f)
                continue;
            // If both calls left these at -1 they would agree, but the tolerance 1e-3f * j1 would
            // be negative and the comparison would still fail.
            float j1 = -1, j2 = -1;
            const Vec3f dir = d.uvToTangentSpace(uv, &j1);
            ASSERT_NEAR(dir.length(), 1.0f, 1e-5f);
            const Vec2f back = d.tangentSpaceToUv(dir, &j2);
            ASSERT_NEAR(back.x, uv.x, 2e-4f);
            ASSERT_NEAR(back.y, uv.y, 2e-4f);
            ASSERT_NEAR(j1, j2, 1e-3f * j1);
        }
    }
    SphereMapDistribution e;
    // The equisolid radius is sqrt(2) * sin(theta / 2). The horizon therefore lies at radius 1,
    // even with an angle argument of 0, and the uv corner, at radius sqrt(2), is the direction
    // opposite the axis.
    e.build(&image, SphereMapDistribution::Equisolid, 0.0f, 0, 0, -1, -1, false);
    const Vec2f rim = e.tangentSpaceToUv(fromAngles(0.0, 0.7), nullptr);
    EXPECT_NEAR(std::hypot(2 * rim.x - 1, 2 * rim.y - 1), 1.0, 1e-6);
    const Vec3f corner = e.uvToTangentSpace(Vec2f(0.0f, 0.0f), nullptr);
    EXPECT_NEAR(corner.z, -1.0f, 1e-6f);
    EXPECT_NEAR(corner.x, 0.0f, 1e-6f);
}

// Constant maps: the image integrated over projected solid angle is pi times
// its value in every projection (the hemisphere's integral of cos theta);
// texels outside the inscribed disc of an orthographic map show no direction.
TEST(SphereMapDistribution, ConstantMapsIntegrateToPi)
{
    const float value = 2.5f;
    TestImage image(257, 257, [&](unsigned, unsigned) { return value; });
    for (auto p : kProjections) {
        SCOPED_TRACE(int(p));
        SphereMapDistribution d;
        d.build(&image, p, float(M_PI / 2), 0, 0, -1, -1, true);
        EXPECT_NEAR(d.integratedImportance, M_PI * value, 0.01 * M_PI * value);
        EXPECT_FLOAT_EQ(d.integratedDecay, 2 * d.integratedImportance);
        EXPECT_FLOAT_EQ(d.integratedPower, 3 * d.integratedImportance);
        EXPECT_FLOAT_EQ(d.integratedLuminousPower, 4 * d.integratedImportance);
        // For a constant map this is the reciprocal of the value, 1 / 2.5 = 0.4, and not of the
        // integral above, which is about 7.85.
        EXPECT_NEAR(d.pdfNormalisation, 1.0f / value, 1e-5f);
    }
    SphereMapDistribution o;
    o.build(&image, SphereMapDistribution::Orthographic, 0.0f, 0, 0, -1, -1, true);
    // A constant map spreads its samples evenly over the square [-1, 1] x [-1, 1] of area 4, and a
    // solid angle covers cos(theta) times itself on the disc, hence cos(theta) / 4: 0.05 at cosine
    // 0.2. Over the hemisphere this sums to pi / 4, as the corners keep their share.
    for (double c : {1.0, 0.7, 0.2}) {
        const Vec3f dir = fromAngles(c, 1.1);
        EXPECT_NEAR(o.pdf(dir), dir.z / 4.0f, 1e-5f);
    }
    EXPECT_EQ(o.pdf(fromAngles(-0.3, 2.0)), 0.0f);
}

// Samples against the distribution's own pdf, in solid angle: 10^6 samples in
// bins of equal solid angle over the sphere, the pdf integrates to 1 and the
// density reported with each sample is the pdf of its direction.
TEST(SphereMapDistribution, ChiSquareInEachProjection)
{
    // Unequal sides, and an importance that is symmetric in neither a nor b, make swapped or
    // mirrored axes show up in the bins.
    const unsigned W = 64, H = 48;
    // Smooth importance, zero outside 0.95 of the inscribed disc.
    TestImage image(W, H, [&](unsigned x, unsigned y) {
        const float a = 2.0f * x / (W - 1) - 1.0f, b = 2.0f * y / (H - 1) - 1.0f;
        if (a * a + b * b > 0.95f * 0.95f)
            return 0.0f;
        return 1.0f + 3.0f * (a + 1) * (a + 1) + 2.0f * b + 4.0f * std::exp(-20.0f * ((a - 0.3f) * (a - 0.3f) + b * b));
    });
    for (auto p : kProjections) {
        SCOPED_TRACE(int(p));
        SphereMapDistribution d;
        d.build(&image, p, 1.2f, 0, 0, -1, -1, true);

        // 384 bins, each averaged over 24 x 24 midpoints.
        const int cBins = 24, pBins = 16, sub = 24;
        std::vector<double> expected(cBins * pBins, 0.0);
        double integral = 0.0;
        for (int ci = 0; ci < cBins; ++ci)
            for (int pi = 0; pi < pBins; ++pi) {
                double s = 0.0;
                for (int a = 0; a < sub; ++a)
                    for (int b = 0; b < sub; ++b) {
                        // Equal steps in the cosine cover equal solid angles. Midpoints stay off
                        // the poles: the first cosine is -1 + 2 * (0.5 / 24) / 24, about -0.9983.
                        const double c = -1.0 + 2.0 * (ci + (a + 0.5) / sub) / cBins;
                        const double phi = 2.0 * M_PI * (pi + (b + 0.5) / sub) / pBins;
                        s += d.pdf(fromAngles(c, phi));
                    }
                const double binSolidAngle = 4.0 * M_PI / (cBins * pBins);
                // Mean density times the bin's solid angle is the probability of the bin; it
                // becomes a count only after the sampling loop.
                expected[ci * pBins + pi] = s / (sub * sub) * binSolidAngle;
                integral += expected[ci * pBins + pi];
            }
        EXPECT_NEAR(integral, 1.0, 5e-3);

        RandomSampler sampler(11);
        const int samples = 1000000;
        std::vector<double> observed(cBins * pBins, 0.0);
        for (int i = 0; i < samples; ++i) {
            // A density left at -1 would bring the tolerance below to 0 and fail against a pdf
            // that is not negative.
            float pdf = -1;
            const Vec3f dir = d.sampleDirection(&sampler, &pdf);
            sampler.nextVector();
            ASSERT_NEAR(dir.length(), 1.0f, 1e-4f);
            if (i % 97 == 0) {
                ASSERT_NEAR(pdf, d.pdf(dir), 2e-3f * (1.0f + pdf)) << i;
            }
            // atan2 returns angles from -pi to pi, while the bins run from 0 to 2 pi: -pi / 2
            // becomes 3 pi / 2 and falls in bin 12 of 16.
            double phi = std::atan2(dir.y, dir.x);
            if (phi < 0)
                phi += 2 * M_PI;
            // A z of exactly 1 gives index 24, one past the end, and rounding in dir can overshoot
            // either way, so both ends are clamped.
            const int ci = std::min(std::max(int((dir.z + 1.0) / 2.0 * cBins), 0), cBins - 1);
            // Adding 2 pi to a tiny negative angle can round to 2 pi itself, which would give
            // index 16.
            const int pi = std::min(int(phi / (2 * M_PI) * pBins), pBins - 1);
            observed[ci * pBins + pi] += 1;
        }
        for (double& e : expected)
            e *= samples;
        const ChiSquareResult r = chiSquareTest(observed, expected);
        EXPECT_TRUE(r.passed) << r.describe();
    }
}

// An image lit up to its edges: the directions it shows (an equidistant
// map's reach beyond the inscribed disc into its corners) carry the whole
// density, and a direction past the image's edge has none and no colour
// (looked up clamped it would take the edge texel's). The orthographic
// projection's images hold nothing outside their disc.
TEST(SphereMapDistribution, NothingBeyondTheImage)
{
    TestImage image(32, 32, [](unsigned, unsigned) { return 1.0f; });
    // Orthographic is left out because its density on a map lit to the edges does not integrate to
    // 1: the corners hold importance but show no direction.
    for (auto p : {SphereMapDistribution::Equidistant, SphereMapDistribution::Equisolid}) {
        SCOPED_TRACE(int(p));
        SphereMapDistribution d;
        d.build(&image, p, 0.8f, 0, 0, -1, -1, true);
        const int n = 400;
        double integral = 0.0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                integral += d.pdf(fromAngles(-1.0 + 2.0 * (i + 0.5) / n, 2.0 * M_PI * (j + 0.5) / n));
        EXPECT_NEAR(integral * 4.0 * M_PI / (double(n) * n), 1.0, 5e-3);
    }
    SphereMapDistribution d;
    d.build(&image, SphereMapDistribution::Equidistant, 0.8f, 0, 0, -1, -1, true);
    // At 0.9 radians the equidistant radius is 0.9 / 0.8 = 1.125. Along the x axis that is past
    // the edge at 1; on the diagonal both coordinates are about 0.795, inside the image.
    const Vec3f along = fromAngles(std::cos(0.9), 0.0), corner = fromAngles(std::cos(0.9), M_PI / 4);
    EXPECT_EQ(d.pdf(along), 0.0f);
    EXPECT_EQ(d.packedIntensitySpectrum(along, 0).hmax(), 0.0f);
    EXPECT_GT(d.pdf(corner), 0.0f);
}

TEST(SphereMapDistribution, WindowsAndMissingImages)
{
    // The value names its texel, x in the units and y in the tens, so a lookup in the wrong place
    // gives a wrong number.
    TestImage image(10, 6, [](unsigned x, unsigned y) { return float(x + 10 * y); });
    SphereMapDistribution whole;
    whole.build(&image, SphereMapDistribution::Equisolid, 1.0f, 0, 0, -1, -1, false);
    EXPECT_EQ(whole.width, 10);
    EXPECT_EQ(whole.height, 6);

    SphereMapDistribution window;
    window.build(&image, SphereMapDistribution::Equisolid, 1.0f, 2, 1, 4, 3, true);
    EXPECT_EQ(window.width, 4);
    EXPECT_EQ(window.height, 3);
    // The window covers columns 2 to 5 and rows 1 to 3. Its right edge must repeat column 5 and
    // not reach into column 6, which the image has but the window does not.
    const SphereMapImage::BilinearCoords c = window.bilinearCoords(Vec2f(1.0f, 0.0f));
    EXPECT_EQ(c.x0, 5u);
    EXPECT_EQ(c.x1, 5u);
    EXPECT_EQ(c.y0, 1u);
    EXPECT_EQ(c.y1, 2u);
    EXPECT_FLOAT_EQ(c.wy0, 1.0f);
    // Spectra: kind 0 for the intensity, 8 for the coefficients.
    const Vec3f axis(0, 0, 1);
    // The window's centre lies midway between columns 3 and 4 on row 2, value 23.5, so the spectra
    // below are 26.5 and 214.5.
    const float centre = image.getImportance(window.bilinearCoords(Vec2f(0.5f, 0.5f)));
    EXPECT_FLOAT_EQ(window.packedIntensitySpectrum(axis, 3)[0], centre + 3.0f);
    EXPECT_FLOAT_EQ(window.packedCoefficientSpectrum(axis, 3)[0], 9.0f * centre + 3.0f);

    // Drops earlier messages, so that take() below returns just those of the next two builds, in
    // build order.
    LogCapture::instance().clear();
    SphereMapDistribution outside;
    // Only 10 - 8 = 2 columns and 6 - 4 = 2 rows remain. Two texels a side are still enough for a
    // distribution.
    outside.build(&image, SphereMapDistribution::Equisolid, 1.0f, 8, 4, 5, 5, true);
    EXPECT_EQ(outside.width, 2);
    EXPECT_EQ(outside.height, 2);
    SphereMapDistribution thin;
    // Offset 9 leaves a single column. The size was not asked for explicitly, so no clipping
    // message is expected, only the one about the size.
    thin.build(&image, SphereMapDistribution::Equisolid, 1.0f, 9, 0, -1, -1, true);
    EXPECT_EQ(LogCapture::instance().take(),
              (std::vector<std::string>{"SphereMapDistribution::build : window outside the image, clipped",
                                        "SphereMapDistribution::build : window of 1 x 6 texels is too small"}));
    RandomSampler sampler(1);
    float pdf = -1;
    EXPECT_EQ(thin.sampleDirection(&sampler, &pdf), Vec3f(0, 0, 0));
    EXPECT_EQ(pdf, 0.0f);

    // Never built, it must still answer every query here with zeros.
    SphereMapDistribution none;
    EXPECT_EQ(none.pdf(axis), 0.0f);
    EXPECT_EQ(none.sampleDirection(&sampler, &pdf), Vec3f(0, 0, 0));
    EXPECT_EQ(none.packedIntensitySpectrum(axis, 0)[0], 0.0f);
    // A null image is accepted and leaves an empty distribution of width 0.
    none.build(nullptr, SphereMapDistribution::Orthographic, 1.0f, 0, 0, -1, -1, true);
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.pdf(axis), 0.0f);
}

} // namespace
