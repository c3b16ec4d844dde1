#include "distributions/hsdfbase.h"

#include "tests/distributions/chisquare.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

using Vec3f = GableMath::Vec3<float>;

Vec3f direction(double azimuthDegrees, double v)
{
    const double phi = azimuthDegrees * M_PI / 180.0;
    const double z = 1.0 - v;
    const double r = std::sqrt(std::fmax(0.0, 1.0 - z * z));
    return Vec3f(float(r * std::cos(phi)), float(r * std::sin(phi)), float(z));
}

TEST(HsdfBase, LayoutAndDefaultRingCoordinates)
{
    HsdfBase t(3, {1, 4, 6}, 0, {});
    EXPECT_EQ(t.ringCount, 3u);
    EXPECT_EQ(t.ringStart, (std::vector<unsigned>{0, 1, 5, 11}));
    EXPECT_EQ(t.values.size(), 33u);
    EXPECT_EQ(t.getIndex(2, 3), 8u);
    ASSERT_EQ(t.ringCoordinates.size(), 3u);
    EXPECT_FLOAT_EQ(t.ringCoordinates[0], 0.0f);
    EXPECT_NEAR(t.ringCoordinates[1], 1.0 - std::cos(M_PI / 4), 1e-7);
    EXPECT_FLOAT_EQ(t.ringCoordinates[2], 1.0f);
    // Small angles use the series, capped at 1 - cos(0.01).
    HsdfBase fine(1, std::vector<unsigned>(200, 2), 0, {});
    EXPECT_NEAR(fine.ringCoordinates[1], 1.0 - std::cos(M_PI / 2 / 199), 1e-9);
    EXPECT_LE(fine.ringCoordinates[1], 4.999958333473664e-05f);
    HsdfBase single(1, {5}, 0, {});
    EXPECT_EQ(single.ringCoordinates, std::vector<float>{0.0f});
    // Layouts that cannot be a table leave an empty one, and look-ups stay safe.
    for (const std::vector<unsigned>& rings : {std::vector<unsigned>{3, 0, 2}, std::vector<unsigned>{1u << 30, 1u << 30}}) {
        HsdfBase bad(4, rings, 0, {});
        EXPECT_EQ(bad.nodeCount(), 0u);
        float out[4] = {0, 0, 0, 0};
        bad.addValues(out, Vec3f(0, 0, 1), 1.0f);
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_EQ(bad.getValuesPacked(Vec3f(0, 0, 1), 0)[0], 0.0f);
    }
}

// Node values of a function linear in v and in the folded azimuth are
// reproduced exactly by the bilinear look-up everywhere.
TEST(HsdfBase, BilinearLookUpReproducesALinearFunction)
{
    struct Case { int symmetry; };
    for (const Case& c : {Case{-1}, Case{-3}}) {
        SCOPED_TRACE(c.symmetry);
        const std::vector<float> rings = {0.0f, 0.2f, 0.45f, 0.7f, 1.0f};
        HsdfBase t(10, {1, 5, 7, 9, 4}, c.symmetry, rings);
        auto f = [](float v, float a, unsigned k) { return 2.0f + 3.0f * v + 5.0f * a + float(k); };
        for (unsigned r = 0; r < t.ringCount; ++r) {
            const unsigned n = t.nodesInRing(r);
            for (unsigned j = 0; j < n; ++j)
                for (unsigned k = 0; k < 10; ++k)
                    t.setValue(f(rings[r], n > 1 ? float(j) / float(n - 1) : 0.0f, k), r, j, k);
        }
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> U(0.0, 1.0);
        for (int i = 0; i < 2000; ++i) {
            const double v = 0.2 + 0.8 * U(rng); // off the single-node pole ring
            const Vec3f d = direction(360.0 * U(rng), v);
            const GableMath::Vec2<float> uv = t.sphericalToUv(d);
            const float s = float(std::abs(c.symmetry)) * uv.x;
            float a = 2.0f * (s - std::floor(s));
            if (a >= 1.0f)
                a = 2.0f - a;
            float out[10] = {};
            t.addValues(out, d, 2.0f);
            for (unsigned k = 0; k < 10; ++k)
                ASSERT_NEAR(out[k], 2.0f * f(uv.y, a, k), 2e-4f) << i;
            const SSVec packed = t.getValuesPacked(d, 1);
            EXPECT_NEAR(packed[0], f(uv.y, a, 8), 1e-4f);
            EXPECT_NEAR(packed[1], f(uv.y, a, 9), 1e-4f);
            EXPECT_EQ(packed[2], 0.0f);
        }
    }
}

TEST(HsdfBase, SymmetryPoleAndHorizon)
{
    HsdfBase four(1, {1, 8, 8}, 4, {0.0f, 0.5f, 1.0f});
    HsdfBase::BilinearIndices ref, b;
    four.getBilinearIndices(&ref, direction(20.0, 0.7));
    for (double az : {110.0, 200.0, 290.0}) {
        SCOPED_TRACE(az);
        four.getBilinearIndices(&b, direction(az, 0.7));
        EXPECT_EQ(b.lower0, ref.lower0);
        EXPECT_EQ(b.lower1, ref.lower1);
        EXPECT_EQ(b.upper0, ref.upper0);
        EXPECT_NEAR(b.lowerFraction, ref.lowerFraction, 1e-4f);
    }
    for (double az : {0.0, 90.0, 180.0, 270.0})
        EXPECT_EQ(four.getIndex(direction(az, 0.5)), four.getIndex(direction(0.0, 0.5))) << az;

    HsdfBase mirrored(1, {1, 6, 6}, -4, {0.0f, 0.5f, 1.0f});
    EXPECT_EQ(mirrored.getIndex(direction(10.0, 0.6)), mirrored.getIndex(direction(80.0, 0.6)));
    mirrored.getBilinearIndices(&ref, direction(10.0, 0.6));
    mirrored.getBilinearIndices(&b, direction(80.0, 0.6));
    EXPECT_EQ(b.lower0, ref.lower0);
    EXPECT_NEAR(b.lowerFraction, ref.lowerFraction, 1e-4f);

    // The pole has azimuth 0; below the horizon is the last ring.
    EXPECT_EQ(four.sphericalToUv(Vec3f(0, 0, 1)).x, 0.0f);
    EXPECT_EQ(four.getIndex(Vec3f(0.3f, 0.1f, -0.9f)).x, 2u);
    four.getBilinearIndices(&b, Vec3f(0.3f, 0.1f, -0.9f));
    EXPECT_EQ(b.ringFraction, 1.0f);
    // A ring of one node reports it twice with fraction 0.
    four.getBilinearIndices(&b, direction(33.0, 0.1));
    EXPECT_EQ(b.lower0, 0u);
    EXPECT_EQ(b.lower1, 0u);
    EXPECT_EQ(b.lowerFraction, 0.0f);
}

// The azimuth is the arctangent's to within a float rounding of a turn, all
// round the circle and on the axes, whose signed zeros keep u in [0, 1).
TEST(HsdfBase, AzimuthIsTheArctangentsAllRound)
{
    HsdfBase t(1, {1, 8}, 1, {0.0f, 1.0f});
    const float ulp = std::nextafter(1.0f, 2.0f) - 1.0f;
    double worst = 0.0;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> U(-1.0f, 1.0f);
    for (int i = 0; i < 400000; ++i) {
        const Vec3f d = i < 200000 ? direction(360.0 * i / 200000.0, 0.5) : Vec3f(U(rng), U(rng), 0.3f);
        const double exact = std::atan2(double(d.y), double(d.x)) / (2.0 * M_PI);
        const float u = t.sphericalToUv(d).x;
        ASSERT_TRUE(u >= 0.0f && u < 1.0f) << i;
        const double e = std::fabs(u - (exact < 0.0 ? exact + 1.0 : exact));
        worst = std::max(worst, std::min(e, 1.0 - e));
    }
    EXPECT_LE(worst, ulp);
    for (float z : {0.0f, -0.0f})
        for (const Vec3f& c : {Vec3f(1, z, 0), Vec3f(-1, z, 0), Vec3f(z, 1, 0), Vec3f(z, -1, 0)}) {
            const double exact = std::atan2(double(c.y), double(c.x)) / (2.0 * M_PI);
            EXPECT_NEAR(t.sphericalToUv(c).x, exact < 0.0 ? exact + 1.0 : exact, ulp) << c.x << " " << c.y;
        }
}

TEST(HsdfBase, NodeSolidAnglesCoverTheHemisphere)
{
    for (int symmetry : {0, 3, -2}) {
        SCOPED_TRACE(symmetry);
        HsdfBase t(1, {1, 6, 9, 12, 15}, symmetry, {0.0f, 0.1f, 0.3f, 0.65f, 1.0f});
        double sum = 0.0;
        for (unsigned r = 0; r < t.ringCount; ++r)
            for (unsigned j = 0; j < t.nodesInRing(r); ++j)
                sum += t.indexSolidAngle(GableMath::Vec2<unsigned int>(r, j));
        EXPECT_NEAR(sum, 2.0 * M_PI, 1e-5);
        // Node directions lie on their ring, inside the stored span.
        const Vec3f kt = t.getKt(3, 2);
        EXPECT_NEAR(kt.length(), 1.0f, 1e-6f);
        EXPECT_NEAR(1.0f - kt.z, 0.65f, 1e-6f);
        EXPECT_EQ(t.getIndex(kt), GableMath::Vec2<unsigned int>(3, 2));
    }
}

TEST(HsdfBase, PdfBeforeAndAfterTheOwnerBuildsTables)
{
    HsdfBase t(1, {1, 4, 4}, 1, {0.0f, 0.5f, 1.0f});
    for (const Vec3f& d : {Vec3f(0, 0, 1), direction(77.0, 0.4), direction(300.0, 0.99)})
        EXPECT_FLOAT_EQ(t.pdf(d), 0.31830987f);

    // Importance 1 + 2v + 2u: per ring (v = 0, 0.5, 1) a table over the period.
    t.ringDistributions.clear();
    for (int r = 0; r < 3; ++r) {
        TableDistribution1D ring(5);
        for (int j = 0; j < 5; ++j)
            ring.appendValue(1.0f + float(r) + 2.0f * float(j) / 4.0f);
        t.ringDistributions.push_back(ring);
    }
    t.ringDistribution = TableDistribution1DEx({0.0f, 0.5f, 1.0f}, {1.0f, 1.0f, 1.0f});
    t.totalImportance = float(2.0 * M_PI * 3.0); // 2 pi times the integral over u and v
    // Integral over the hemisphere: d omega = 2 pi du dv.
    const int n = 400;
    double integral = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double u = (i + 0.5) / n, v = (j + 0.5) / n;
            integral += t.pdf(direction(360.0 * u, v)) * 2.0 * M_PI / (double(n) * n);
        }
    EXPECT_NEAR(integral, 1.0, 1e-3);
    EXPECT_NEAR(t.pdf(direction(90.0, 0.5)), (1.0 + 1.0 + 0.5) / (2.0 * M_PI * 3.0), 1e-4);
}

// The sampling tables an owner builds over a table: per ring the importance
// along its span (closing the turn for positive symmetries), and over the
// rings their integrals. Directions are then drawn from these tables and
// checked against the table's pdf in solid angle (chi-square, 10^6 samples),
// and the pdf integrates to 1 over the hemisphere.
TEST(HsdfBase, ChiSquareOfOwnerTablesAgainstPdf)
{
    const std::vector<float> rings = {0.0f, 0.1f, 0.3f, 0.6f, 1.0f};
    const std::vector<unsigned> nodes = {1, 6, 8, 10, 12};
    for (int symmetry : {1, 3, -2}) {
        SCOPED_TRACE(symmetry);
        HsdfBase t(1, nodes, symmetry, rings);
        std::vector<float> ringTotals;
        for (unsigned r = 0; r < t.ringCount; ++r) {
            const unsigned n = t.nodesInRing(r);
            TableDistribution1D ring(int(n) + 1);
            auto f = [&](unsigned j) { return 1.0f + float(r) + 3.0f * float((j * 7 + r) % 5) * float(j % 3); };
            for (unsigned j = 0; j < n; ++j) {
                t.setValue(f(j), r, j, 0);
                ring.appendValue(f(j));
            }
            if (symmetry > 0 && n > 1)
                ring.appendValue(f(0));
            const int segments = ring.valueCount() - 1;
            ringTotals.push_back(segments > 0 ? ring.totalImportance() / float(segments) : ring.totalImportance());
            t.ringDistributions.push_back(ring);
        }
        t.ringDistribution = TableDistribution1DEx(rings, ringTotals);
        t.totalImportance = float(2.0 * M_PI * t.ringDistribution.totalIntegral());

        // The table's importance is what its nodes hold.
        EXPECT_NEAR(t.valueImportance(t.sphericalToUv(t.getKt(2, 3))), t.nodeValues(t.getIndex(2, 3))[0], 1e-3f);

        const int vBins = 20, uBins = 24, sub = 16;
        std::vector<double> expected(vBins * uBins, 0.0);
        double integral = 0.0;
        for (int vi = 0; vi < vBins; ++vi)
            for (int ui = 0; ui < uBins; ++ui) {
                double sum = 0.0;
                for (int a = 0; a < sub; ++a)
                    for (int b = 0; b < sub; ++b) {
                        const double v = (vi + (a + 0.5) / sub) / vBins;
                        const double u = (ui + (b + 0.5) / sub) / uBins;
                        sum += t.pdf(direction(360.0 * u, v));
                    }
                // Bins of equal v and u have equal solid angle 2 pi / (vBins uBins).
                expected[vi * uBins + ui] = sum / (sub * sub) * 2.0 * M_PI / (vBins * uBins);
                integral += expected[vi * uBins + ui];
            }
        EXPECT_NEAR(integral, 1.0, 2e-3);

        std::mt19937_64 rng(21);
        std::uniform_real_distribution<float> U(0.0f, 1.0f);
        const int samples = 1000000;
        std::vector<double> observed(vBins * uBins, 0.0);
        for (int i = 0; i < samples; ++i) {
            unsigned s = 0;
            float frac = 0.0f;
            const float v = t.ringDistribution.sampleBilinear(U(rng), nullptr, &s, &frac);
            const unsigned s1 = std::min(s + 1, t.ringCount - 1);
            const float r0 = ringTotals[s], r1 = ringTotals[s1];
            const float p = frac * r1 / ((1.0f - frac) * r0 + frac * r1);
            const TableDistribution1D& ring = U(rng) < p ? t.ringDistributions[s1] : t.ringDistributions[s];
            const float g = ring.sampleBilinear(U(rng), nullptr, nullptr, nullptr);
            // Unfold the span coordinate into one of the symmetric copies.
            const int k = std::abs(symmetry);
            double u;
            if (symmetry > 0) {
                u = (g + std::min(int(U(rng) * k), k - 1)) / double(k);
            } else {
                const int m = std::min(int(U(rng) * 2 * k), 2 * k - 1);
                const double x = m % 2 == 0 ? g / 2.0 : 1.0 - g / 2.0;
                u = (m / 2 + x) / k;
            }
            const int vi = std::min(int(v * vBins), vBins - 1);
            const int ui = std::min(int(u * uBins), uBins - 1);
            observed[vi * uBins + ui] += 1;
        }
        for (double& e : expected)
            e *= samples;
        const ChiSquareResult r = chiSquareTest(observed, expected);
        EXPECT_TRUE(r.passed) << r.describe();
    }
}

TEST(HsdfBase, SettersAndAddOther)
{
    HsdfBase t(2, {1, 3}, 0, {0.0f, 1.0f});
    const std::vector<float> before = t.values;
    t.setValue(5.0f, 2, 0, 0);
    t.setValue(5.0f, 1, 3, 0);
    EXPECT_EQ(t.values, before);
    const float src[4] = {1, 2, 3, 4};
    EXPECT_EQ(t.setValues(src, 1, 1), src + 2);
    EXPECT_EQ(t.setValues(src, 1, 7), src);
    EXPECT_EQ(t.values[4], 1.0f);
    EXPECT_EQ(t.values[5], 2.0f);
    HsdfBase u = t;
    t.addOther(u, 0.5f);
    EXPECT_EQ(t.values[5], 3.0f);
}

// --- sparse filling ---------------------------------------------------------

TEST(HsdfSparse, OneMeasurementFillsItsRing)
{
    HsdfBase t(2, {1, 6, 6}, 0, {0.0f, 0.5f, 1.0f});
    const float sample[2] = {3.0f, 7.0f};
    t.setSparseValue(sample, t.getKt(1, 2), 1.0f);
    ASSERT_TRUE(t.finalizeSparse());
    EXPECT_TRUE(t.weights.empty());
    // Every node of every ring takes the values, by interpolation along the
    // ring and from the nearest measured ring.
    for (unsigned n = 0; n < t.nodeCount(); ++n) {
        EXPECT_NEAR(t.nodeValues(n)[0], 3.0f, 1e-4f) << n;
        EXPECT_NEAR(t.nodeValues(n)[1], 7.0f, 1e-4f) << n;
    }
}

TEST(HsdfSparse, EmptyRingsBlendTheirNeighbours)
{
    // Rings 1 (4 nodes) and 3 (4 nodes) are measured node by node; ring 2 (8
    // nodes) between them and rings 0 and 4 outside receive nothing.
    const std::vector<float> rings = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    HsdfBase t(1, {1, 4, 8, 4, 2}, 0, rings);
    for (unsigned j = 0; j < 4; ++j) {
        const float a = float(j), b = 10.0f + 2.0f * float(j);
        t.setSparseValue(&a, direction(90.0 * j, 0.25), 1.0f);
        t.setSparseValue(&b, direction(90.0 * j, 0.75), 2.0f);
    }
    ASSERT_TRUE(t.finalizeSparse());
    auto at = [&](unsigned ring, unsigned node) { return t.nodeValues(t.getIndex(ring, node))[0]; };
    for (unsigned j = 0; j < 4; ++j) {
        EXPECT_NEAR(at(1, j), float(j), 1e-3f);
        EXPECT_NEAR(at(3, j), 10.0f + 2.0f * j, 1e-3f);
    }
    // Ring 2 node j sits at 45 j degrees: the rings' values there, half each.
    for (unsigned j = 0; j < 8; ++j) {
        const float x = 4.0f * float(j) / 8.0f;
        const unsigned r0 = unsigned(x) % 4, r1 = (r0 + 1) % 4;
        const float f = x - std::floor(x);
        const float ring1 = (1 - f) * at(1, r0) + f * at(1, r1);
        const float ring3 = (1 - f) * at(3, r0) + f * at(3, r1);
        EXPECT_NEAR(at(2, j), 0.5f * ring1 + 0.5f * ring3, 1e-3f) << j;
    }
    EXPECT_NEAR(at(0, 0), at(1, 0), 1e-4f);
    EXPECT_NEAR(at(4, 1), at(3, 2), 1e-3f); // half a turn on both rings
}

TEST(HsdfSparse, MirroredRingTakesItsOnlyMeasurement)
{
    HsdfBase t(1, {5}, -2, {0.0f});
    const float v = 4.0f;
    t.setSparseValue(&v, t.getKt(0, 0), 0.5f);
    ASSERT_TRUE(t.finalizeSparse());
    for (unsigned j = 0; j < 5; ++j)
        EXPECT_NEAR(t.nodeValues(j)[0], 4.0f, 1e-5f);
}

TEST(HsdfSparse, FailuresAndNormalisation)
{
    HsdfBase t(1, {1, 4}, 0, {0.0f, 1.0f});
    EXPECT_FALSE(t.finalizeSparse()); // nothing splatted
    const float v = 1.0f;
    t.setSparseValue(&v, direction(10.0, 0.3), 0.0f);
    EXPECT_FALSE(t.weights.empty());
    EXPECT_FALSE(t.finalizeSparse()); // only zero weights
    EXPECT_TRUE(t.weights.empty());

    LogCapture::instance().clear();
    t.setSparseValue(&v, direction(10.0, 0.3), std::nanf(""));
    t.setSparseValue(&v, direction(10.0, 0.3), -1.0f);
    EXPECT_EQ(LogCapture::instance().take(),
              (std::vector<std::string>{"HsdfBase::setSparseValue : ignoring negative, NaN or inf weight",
                                        "HsdfBase::setSparseValue : ignoring negative, NaN or inf weight"}));

    HsdfBase n(1, {2}, 0, {0.5f});
    const float w = 6.0f;
    n.setSparseValue(&w, n.getKt(0, 1), 3.0f);
    n.normalizeWeights();
    EXPECT_NEAR(n.nodeValues(1)[0], 6.0f, 1e-4f);
    EXPECT_FALSE(n.weights.empty());
}

TEST(HsdfSparse, SubtractDiffuseReportsSuccess)
{
    HsdfBase a(1, {1, 2}, 0, {0.0f, 1.0f});
    HsdfBase d(1, {1, 2}, 0, {0.0f, 1.0f});
    a.values = {5.0f, 1.0f, 3.0f};
    d.values = {2.0f, 4.0f, 3.0f};
    EXPECT_TRUE(a.substractSparseDiffuse(&d));
    EXPECT_EQ(a.values, (std::vector<float>{3.0f, 0.0f, 0.0f}));
    EXPECT_EQ(d.values, (std::vector<float>{2.0f, 1.0f, 3.0f}));

    HsdfBase other(1, {1, 3}, 0, {0.0f, 1.0f});
    const std::vector<float> keepA = a.values, keepOther = other.values;
    EXPECT_FALSE(a.substractSparseDiffuse(&other));
    EXPECT_FALSE(a.substractSparseDiffuse(nullptr));
    EXPECT_EQ(a.values, keepA);
    EXPECT_EQ(other.values, keepOther);
}

} // namespace

// A smooth function on the hemisphere that is not bilinear in (v, azimuth),
// cos theta + sin^2 theta cos 2 phi / 2, is interpolated within the table's
// resolution: the largest error falls about fourfold when rings and nodes
// are doubled.
TEST(HsdfBase, SmoothFunctionErrorShrinksWithResolution)
{
    auto f = [](const Vec3f& d) {
        return double(d.z) + 0.5 * (double(d.x) * d.x - double(d.y) * d.y);
    };
    auto maxError = [&](unsigned rings, unsigned nodes) {
        HsdfBase t(1, std::vector<unsigned>(rings, nodes), 0, {});
        for (unsigned r = 0; r < rings; ++r)
            for (unsigned j = 0; j < nodes; ++j)
                t.setValue(float(f(t.getKt(r, j))), r, j, 0);
        std::mt19937 rng(9);
        std::uniform_real_distribution<double> U(0.0, 1.0);
        double worst = 0.0;
        for (int i = 0; i < 20000; ++i) {
            const Vec3f d = direction(360.0 * U(rng), U(rng));
            float out = 0.0f;
            t.addValues(&out, d, 1.0f);
            worst = std::max(worst, std::fabs(double(out) - f(d)));
        }
        return worst;
    };
    // Linear interpolation errs by at most h^2/8 times the second derivative:
    // 2 sin^2 theta <= 2 along the azimuth (step 2 pi / nodes), and at most 1
    // along v, whose steps are below the ring spacing in theta.
    auto bound = [](unsigned rings, unsigned nodes) {
        const double ha = 2.0 * M_PI / nodes, hv = M_PI / 2.0 / (rings - 1);
        return 1.05 * (ha * ha / 8.0 * 2.0 + hv * hv / 8.0);
    };
    const double coarse = maxError(9, 16), fine = maxError(17, 32);
    EXPECT_LT(coarse, bound(9, 16));
    EXPECT_LT(fine, bound(17, 32));
    EXPECT_GT(coarse / fine, 3.0);

    // A constant is reproduced exactly everywhere.
    HsdfBase c(2, {1, 7, 11}, -2, {});
    for (unsigned r = 0; r < c.ringCount; ++r)
        for (unsigned j = 0; j < c.nodesInRing(r); ++j) {
            c.setValue(0.75f, r, j, 0);
            c.setValue(2.0f, r, j, 1);
        }
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> U(0.0, 1.0);
    for (int i = 0; i < 500; ++i) {
        float out[2] = {0.0f, 0.0f};
        c.addValues(out, direction(360.0 * U(rng), U(rng)), 1.0f);
        ASSERT_FLOAT_EQ(out[0], 0.75f);
        ASSERT_FLOAT_EQ(out[1], 2.0f);
    }
}
