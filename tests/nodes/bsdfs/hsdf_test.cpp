#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <vector>

#include "bsdftestsupport.h"
#include "nodes/bsdfs/hsdf.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/support/sphericalchi2.h"

namespace {

using Vec3f = GableMath::Vec3<float>;
using SpectrumList = std::vector<std::shared_ptr<const AbstractSpectrum>>;
constexpr double pi = 3.14159265358979323846;

// Hands out the numbers it was given, then 0.5.
class ScriptedSampler : public AbstractSampler
{
public:
    explicit ScriptedSampler(std::deque<double> numbers) : m_numbers(std::move(numbers)) {}
    double next() override
    {
        ++drawn;
        if (m_numbers.empty())
            return 0.5;
        const double u = m_numbers.front();
        m_numbers.pop_front();
        return u;
    }
    bool metropolisType() const override { return false; }
    bool branchingTest(double p) override
    {
        ++tested;
        return AbstractSampler::branchingTest(p);
    }
    int drawn = 0;
    int tested = 0;

protected:
    void nextVectorInternal() override {}

private:
    std::deque<double> m_numbers;
};

// One channel, `rings` rings of `cells` cells (evenly spaced in theta),
// every cell given by f(ring position 1 - cos theta, azimuth fraction of the
// cell within the period).
template <class F>
Hsdf filled(unsigned rings, unsigned cells, int symmetry, F f)
{
    Hsdf h(1, std::vector<unsigned>(rings, cells), symmetry, {});
    for (unsigned r = 0; r < rings; ++r)
        for (unsigned k = 0; k < cells; ++k) {
            const float a = symmetry < 0 ? float(k) / float(cells - 1) : float(k) / float(cells);
            h.setValue(f(h.ringCoordinates[r], a), r, k, 0);
        }
    return h;
}

double azimuth(const Vec3f& d)
{
    double phi = std::atan2(double(d.y), double(d.x));
    return phi < 0.0 ? phi + 2.0 * pi : phi;
}

} // namespace

// Cosine-weighted hemisphere integrals of tables that the interpolation
// represents exactly (values linear in 1 - cos theta): a Lambertian table
// rho / pi reflects rho, a table cos(theta) gives the integral of cos^2,
// 2 pi / 3; the importance integrates to 2 pi V and the density is then
// 1 / (2 pi) everywhere.
TEST(Hsdf, AlbedoAndImportanceOfAnalyticTables)
{
    const float rho = 0.7f;
    Hsdf lambert = filled(9, 12, 1, [&](float, float) { return rho / float(pi); });
    ASSERT_TRUE(lambert.prepare({}));
    EXPECT_NEAR(lambert.maxValue, rho, 1e-5);
    EXPECT_NEAR(lambert.totalImportance, 2.0 * rho, 1e-5);
    for (const Vec3f& d : {Vec3f(0.f, 0.f, 1.f), Vec3f(0.6f, 0.f, 0.8f), Vec3f(-0.3f, -0.9f, 0.3162278f),
                           Vec3f(1.f, 0.f, 0.f)})
        EXPECT_NEAR(lambert.pdf(d), 1.0 / (2.0 * pi), 1e-6);

    Hsdf cosine = filled(7, 5, 1, [](float u, float) { return 1.f - u; });
    ASSERT_TRUE(cosine.prepare({}));
    EXPECT_NEAR(cosine.maxValue, 2.0 * pi / 3.0, 1e-5);
    EXPECT_NEAR(cosine.totalImportance, pi, 1e-5); // integral of cos over the hemisphere

    // A single ring stands for the whole hemisphere: its albedo is that of
    // a constant value, pi V, as with rings spanning it.
    Hsdf single = filled(1, 4, 1, [](float, float) { return 0.25f; });
    ASSERT_TRUE(single.prepare({}));
    EXPECT_NEAR(single.maxValue, pi * 0.25, 1e-5);
    EXPECT_NEAR(single.totalImportance, 2.0 * pi * 0.25, 1e-5);
}

// The albedo of a table with spectra is the largest over the wavelengths of
// the channels' albedos times their spectra; the importance weighs the
// channels by the spectra's averages.
TEST(Hsdf, SpectraWeighChannels)
{
    const auto data = BsdfTest::context();
    auto a = std::make_shared<UniformSpectrum>("a", 0.5f);
    auto b = std::make_shared<UniformSpectrum>("b", 2.0f);
    ASSERT_TRUE(a->prepare(*data));
    ASSERT_TRUE(b->prepare(*data));
    Hsdf h(2, std::vector<unsigned>(5, 6), 1, {});
    for (unsigned r = 0; r < 5; ++r)
        for (unsigned k = 0; k < 6; ++k) {
            h.setValue(0.1f, r, k, 0);
            h.setValue(0.05f, r, k, 1);
        }
    ASSERT_TRUE(h.prepare(SpectrumList{a, b}));
    // Each channel reflects pi V; the spectral albedo is 0.5 pi 0.1 + 2 pi 0.05.
    EXPECT_NEAR(h.maxValue, pi * (0.5 * 0.1 + 2.0 * 0.05), 1e-5);
    EXPECT_NEAR(h.totalImportance, 2.0 * pi * (0.5 * 0.1 + 2.0 * 0.05), 1e-5);

    // The wrong number of spectra is refused; the symmetry code 0 reads as 1.
    Hsdf wrong(2, std::vector<unsigned>(3, 4), 0, {});
    EXPECT_FALSE(wrong.prepare(SpectrumList{a}));
    EXPECT_EQ(wrong.symmetry, 1);
    EXPECT_TRUE(wrong.prepare(SpectrumList{a, b}));
}

// Layouts the sampling cannot stand on are refused instead of indexing past
// their rings.
TEST(Hsdf, UnusableLayoutsAreRefused)
{
    Hsdf empty;
    EXPECT_FALSE(empty.prepare({}));
    Hsdf mirroredSingle(1, {3, 1, 3}, -1, {});
    EXPECT_FALSE(mirroredSingle.prepare({}));
    Hsdf mirrored(1, {3, 2, 3}, -1, {});
    EXPECT_TRUE(mirrored.prepare({}));
}

// Without importance the table draws uniformly over the hemisphere and its
// density is the constant of the empty table.
TEST(Hsdf, ZeroTableDrawsUniformly)
{
    Hsdf zero = filled(5, 8, 1, [](float, float) { return 0.f; });
    ASSERT_TRUE(zero.prepare({}));
    EXPECT_EQ(zero.totalImportance, 0.f);
    BsdfTest::RandomSampler sampler(7);
    const auto r = SphericalChi2::test([](const Vec3f&) { return 1.0 / (2.0 * pi); },
                                       [&] { return zero.sampleDirection(&sampler); }, 40000, 8, 8, pi / 2);
    EXPECT_GT(r.pValue, 1e-3) << r.chi2 << " / " << r.dof;
}

// Sampled directions against the reported density, for the three kinds of
// azimuthal symmetry, a table that varies with the ring and the azimuth,
// and a measured-looking table with a slightly negative cell (read as 0,
// without shifting the ring's other cells in azimuth).
TEST(Hsdf, SamplesFollowTheDensity)
{
    struct Case
    {
        const char* name;
        int symmetry;
        unsigned cells;
        float negativeCell;
        bool withCosine;
    };
    const Case cases[] = {
        {"no repetition", 1, 12, 0.f, false},
        {"two periods", 2, 7, 0.f, false},
        {"mirrored", -1, 9, 0.f, false},
        {"mirrored three periods", -3, 5, 0.f, false},
        {"negative cell", 1, 12, -0.02f, false},
        {"with the cosine", 1, 12, 0.f, true},
        {"mirrored with the cosine", -3, 5, 0.f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rings near the normal peak at another azimuth than rings near the
        // horizon, so that the choice between two rings shows in the azimuth.
        Hsdf h = filled(6, c.cells, c.symmetry, [](float u, float a) {
            const float tau = 6.2831853f;
            return 0.05f + 2.f * (1.f - u) * (1.f + std::cos(tau * (a - 0.2f))) +
                   6.f * u * u * (1.f + std::cos(tau * (a - 0.7f)));
        });
        if (c.negativeCell != 0.f)
            h.setValue(c.negativeCell, 3, 4, 0);
        ASSERT_TRUE(h.prepare({}, c.withCosine));
        EXPECT_NEAR(SphericalChi2::integrate([&](const Vec3f& d) { return h.pdf(d); }, pi / 2, 600, 720), 1.0,
                    3e-3);
        BsdfTest::RandomSampler sampler(99);
        const auto r = SphericalChi2::test([&](const Vec3f& d) { return double(h.pdf(d)); },
                                           [&] { return h.sampleDirection(&sampler); }, 200000, 10, 24, pi / 2);
        EXPECT_GT(r.pValue, 1e-4) << r.chi2 << " / " << r.dof;
    }
}

// Prepared with the cosine, a constant table draws the cosine law, also
// as a single ring standing for the whole hemisphere (down to a small
// weight kept at the horizon), and keeps the albedo of its values.
TEST(Hsdf, CosineWeightedConstantTableDrawsTheCosineLaw)
{
    const float rho = 0.9f;
    for (unsigned rings : {9u, 1u}) {
        SCOPED_TRACE(rings);
        Hsdf h = filled(rings, 6, 1, [&](float, float) { return rho / float(pi); });
        ASSERT_TRUE(h.prepare({}, true));
        EXPECT_NEAR(h.maxValue, rho, 1e-5);
        for (const Vec3f& d : {Vec3f(0.f, 0.f, 1.f), Vec3f(0.6f, 0.f, 0.8f), Vec3f(-0.3f, -0.9f, 0.3162278f),
                               Vec3f(0.f, -0.9949874f, 0.1f)})
            EXPECT_NEAR(h.pdf(d), d.z / pi, 1e-3 * d.z / pi) << d.z;
        BsdfTest::RandomSampler sampler(11);
        const auto r = SphericalChi2::test([&](const Vec3f& d) { return double(h.pdf(d)); },
                                           [&] { return h.sampleDirection(&sampler); }, 200000, 10, 24, pi / 2);
        EXPECT_GT(r.pValue, 1e-4) << r.chi2 << " / " << r.dof;
    }
}

// The azimuth of a draw reflects the symmetry: a draw takes a number for
// its choices first, then the azimuth's coordinate and the ring's; with a
// mirrored period the second half of the azimuth's coordinate mirrors the
// first half; with two periods u1 and u1 + 1/2 give the same position in
// the two half-turns. With a single ring the ring coordinate is the last
// number itself, and no choice goes to the sampler's branching test.
TEST(Hsdf, DrawsRespectTheSymmetry)
{
    auto f = [](float, float a) { return 0.3f + a * a; };
    Hsdf mirrored = filled(1, 6, -1, f);
    ASSERT_TRUE(mirrored.prepare({}));
    Hsdf twice = filled(1, 6, 2, f);
    ASSERT_TRUE(twice.prepare({}));
    for (double u1 : {0.1, 0.3, 0.45}) {
        SCOPED_TRACE(u1);
        const double u2 = 0.37;
        // The first number is the draw's choices'.
        ScriptedSampler s1({0.5, u1, u2}), s2({0.5, 1.0 - u1, u2});
        const Vec3f a = mirrored.sampleDirection(&s1), b = mirrored.sampleDirection(&s2);
        EXPECT_NEAR(std::remainder(azimuth(a) + azimuth(b), 2.0 * pi), 0.0, 1e-4);
        EXPECT_NEAR(a.z, 1.0 - u2, 1e-6);
        EXPECT_NEAR(b.z, 1.0 - u2, 1e-6);
        EXPECT_EQ(s1.tested, 0);
        EXPECT_EQ(s1.drawn, 3);

        ScriptedSampler s3({0.5, u1, u2}), s4({0.5, u1 + 0.5, u2});
        const Vec3f c = twice.sampleDirection(&s3), d = twice.sampleDirection(&s4);
        EXPECT_LT(azimuth(c), pi);
        EXPECT_GE(azimuth(d), pi);
        EXPECT_NEAR(azimuth(d) - azimuth(c), pi, 1e-4);
    }
}

// A sparsely filled table holds the weighted averages of its samples after
// preparation, and keeps them when it is prepared again.
TEST(Hsdf, SparseSumsBecomeAveragesOnce)
{
    Hsdf h(1, std::vector<unsigned>(3, 4), 1, {});
    // Cell (ring 1, cell 0) sits at 1 - cos 45 degrees and azimuth 0.
    const Vec3f at(0.70710677f, 0.f, 0.70710677f);
    const float a = 0.2f, b = 0.6f;
    h.setSparseValue(&a, at, 1.f);
    h.setSparseValue(&b, at, 3.f);
    ASSERT_TRUE(h.prepare({}));
    const float cell = h.nodeValues(h.getIndex(1, 0))[0];
    EXPECT_NEAR(cell, (a + 3.f * b) / 4.f, 1e-5);
    const float albedo = h.maxValue;
    ASSERT_TRUE(h.prepare({}));
    EXPECT_EQ(h.nodeValues(h.getIndex(1, 0))[0], cell);
    EXPECT_EQ(h.maxValue, albedo);
}

// A copy carries the prepared sampling data.
TEST(Hsdf, CopyIsPrepared)
{
    Hsdf h = filled(4, 5, 1, [](float u, float) { return 1.f - u; });
    ASSERT_TRUE(h.prepare({}));
    const Hsdf copy = h;
    EXPECT_EQ(copy.totalImportance, h.totalImportance);
    EXPECT_EQ(copy.maxValue, h.maxValue);
    const Vec3f d(0.3f, 0.4f, 0.8660254f);
    EXPECT_EQ(copy.pdf(d), h.pdf(d));
    BsdfTest::RandomSampler s1(3), s2(3);
    const Vec3f a = h.sampleDirection(&s1), b = copy.sampleDirection(&s2);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.z, b.z);
}
