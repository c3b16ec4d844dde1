// The Lambertian reflector and transmitter against the physics of an ideal
// diffuse surface: the cosine law of the sampled directions, densities that
// integrate to one, a white furnace that neither gains nor loses energy,
// reciprocity and depolarisation.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "nodes/bsdfs/lambertianbsdf.h"
#include "nodes/bsdfs/lambertiantransmitterbsdf.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"
#include "tests/support/logcapture.h"

using namespace BsdfTest;

namespace {

constexpr double kPi = 3.14159265358979323846;

class Lambertian : public ::testing::Test
{
protected:
    // Runs once, before the first test of this suite, so the types are registered by the time a
    // test builds its nodes.
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// A prepared BSDF of type T whose "diffuse" child is the given shader.
template <class T>
std::unique_ptr<T> prepared(const std::shared_ptr<AbstractFilterShader>& diffuse)
{
    auto bsdf = std::make_unique<T>("bsdf");
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile in a
    // function that returns one. A failure here is recorded, and the calling test goes on with the
    // BSDF as it is.
    EXPECT_TRUE(bsdf->setChild(diffuse));
    EXPECT_TRUE(bsdf->prepare(*context()));
    return bsdf;
}

template <class T>
std::unique_ptr<T> prepared(float rho)
{
    return prepared<T>(std::make_shared<ConstantFilterShader>("diffuse", rho));
}

// Pearson's statistic of directions against a distribution that is uniform
// in the azimuth and in F(|z|): F(c) = c^2 for the cosine law, c for a
// uniform hemisphere. 10 x 8 equiprobable cells.
double chiSquare(const std::vector<Vec3f>& dirs, bool cosineLaw)
{
    // With the total fixed by the number of directions, 80 cells leave 79 degrees of freedom, the
    // number behind the limit below. A change of either count needs a new limit.
    constexpr int nz = 10, nphi = 8;
    std::vector<double> counts(nz * nphi, 0.0);
    for (const Vec3f& d : dirs) {
        // The absolute value folds both hemispheres together, so reflected and transmitted
        // directions go through the same test. The side itself has to be checked by the caller.
        const double c = std::fabs(d.z);
        const double f = cosineLaw ? c * c : c;
        double phi = std::atan2(d.y, d.x) / (2.0 * kPi);
        // atan2 gives -0.5 to 0.5 of a turn; taking off the floor moves that to 0 to 1, so -0.25
        // becomes 0.75 and lands in azimuth cell 6.
        phi -= std::floor(phi);
        // A direction with |z| = 0.8 has f = 0.64 under the cosine law and falls in row 6. At |z|
        // = 1 the product is 10, one past the last row, hence the clamp. The azimuth needs the
        // same clamp, because a tiny negative angle can round up to a full turn.
        const int iz = std::min(nz - 1, int(f * nz));
        const int ip = std::min(nphi - 1, int(phi * nphi));
        counts[iz * nphi + ip] += 1.0;
    }
    // For 100000 directions this is 1250 per cell. An empty list gives 0, and the division below
    // then yields a NaN that fails any comparison with the limit, so callers must pass at least
    // one direction.
    const double expected = double(dirs.size()) / (nz * nphi);
    double chi2 = 0.0;
    for (double n : counts)
        chi2 += (n - expected) * (n - expected) / expected;
    return chi2;
}

// The 0.999 quantile of chi-square with 79 degrees of freedom is about 124.
constexpr double chi2Limit79 = 124.0;

TEST_F(Lambertian, SampledDirectionsFollowTheirDensity)
{
    struct Case
    {
        const char* name;
        bool transmitter;
        bool eyePath;
        bool metropolis;
        Vec3f known;
    };
    // The row with the known direction below the surface uses a mutating sampler and still expects
    // |z| / pi. DrawWithDensityHandsOverThePdfOfItsPair has such a direction under a sampler that
    // does not mutate, and expects 0 there.
    const Case cases[] = {
        {"reflection, eye path", false, true, false, Vec3f(0.3f, -0.2f, 0.9f)},
        {"reflection, light path", false, false, false, Vec3f(-0.5f, 0.1f, 0.4f)},
        {"reflection, mutating sampler", false, true, true, Vec3f(0.3f, -0.2f, 0.9f)},
        {"reflection, mutating sampler, known below", false, false, true, Vec3f(0.2f, 0.2f, -0.7f)},
        {"transmission, eye path", true, true, false, Vec3f(0.1f, 0.6f, 0.5f)},
        {"transmission, light path", true, false, false, Vec3f(0.f, 0.f, 1.f)},
        {"transmission, mutating sampler", true, true, true, Vec3f(0.1f, 0.6f, 0.5f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<AbstractBsdf> bsdf;
        if (c.transmitter)
            bsdf = prepared<LambertianTransmitterBsdf>(0.5f);
        else
            bsdf = prepared<LambertianBsdf>(0.5f);
        RandomSampler sampler(777, c.metropolis);
        Bounce b = vertex(c.known, c.eyePath, false, c.metropolis);
        // Both known directions are copied before the loop, because the samplePdf calls all write
        // into the same bounce. The copies are what the later comparisons hold it against.
        const Vec3f known = fromOf(b);
        const Vec3f knownWorld = c.eyePath ? b.kE : b.kL;
        // The sampled side: the known one for reflection, the other one for
        // transmission.
        const float side = (known.z > 0.f) != c.transmitter ? 1.f : -1.f;
        // For a known direction above the surface, a transmitter gives true != true, so the side
        // is -1; a reflector gives +1. With the known direction below, the reflector gives -1.
        std::vector<Vec3f> dirs;
        const int n = 100000;
        for (int i = 0; i < n; ++i) {
            bsdf->samplePdf(&b, &sampler);
            ASSERT_EQ(b.directionState, AbstractBsdf::NonSpecular);
            const Vec3f& to = toOf(b);
            ASSERT_NEAR(to.length(), 1.f, 1e-5f);
            // Zero is allowed, so a direction that lies exactly in the surface plane passes on
            // either side.
            ASSERT_GE(to.z * side, 0.f);
            // The known direction is never written.
            ASSERT_EQ(fromOf(b), known);
            ASSERT_EQ(c.eyePath ? b.kE : b.kL, knownWorld);
            // The reported density is the analytic one of the sampled law,
            // the cosine law also from a mutating sampler's sphere
            // directions.
            const float expected = float(std::fabs(to.z) / kPi);
            ASSERT_NEAR(pdfOf(*bsdf, b), expected, 1e-6f);
            dirs.push_back(to);
        }
        // The checks in the loop tie each reported density to its own direction. Only this
        // statistic shows that the directions really occur with that frequency.
        EXPECT_LT(chiSquare(dirs, true), chi2Limit79);
    }
}

TEST_F(Lambertian, DensitiesIntegrateToOneOverTheSphere)
{
    // Midpoint rule in (z, azimuth): the solid angle element is dz dphi.
    auto integral = [](const AbstractBsdf& bsdf, bool metropolis, float* upper) {
        const Vec3f from = Vec3f(0.3f, -0.2f, 0.9f).normalized();
        constexpr int nz = 400, nphi = 64;
        double total = 0.0, above = 0.0;
        for (int iz = 0; iz < nz; ++iz) {
            // The midpoints run from -0.9975 to 0.9975 in steps of 0.005. As nz is even, the two
            // middle rows lie at -0.0025 and 0.0025: no row falls on the horizon and each belongs
            // to one side.
            const double z = -1.0 + (iz + 0.5) * 2.0 / nz;
            const double r = std::sqrt(1.0 - z * z);
            for (int ip = 0; ip < nphi; ++ip) {
                const double phi = (ip + 0.5) * 2.0 * kPi / nphi;
                const Vec3f to(float(r * std::cos(phi)), float(r * std::sin(phi)), float(z));
                const Bounce b = pair(from, to, AbstractBsdf::NonSpecular, true, false, metropolis);
                // Each cell covers 0.005 x 2 pi / 64, about 4.9e-4 steradian. The midpoint rule is
                // exact for a density linear in z, such as |z| / pi on one side, so the tolerances
                // below only have to absorb rounding.
                const double p = bsdf.pdf(b, from, to, true) * (2.0 / nz) * (2.0 * kPi / nphi);
                total += p;
                if (z > 0.0)
                    above += p;
            }
        }
        *upper = float(above);
        return total;
    };
    auto reflector = prepared<LambertianBsdf>(0.5f);
    auto transmitter = prepared<LambertianTransmitterBsdf>(0.5f);
    for (bool metropolis : {false, true}) {
        SCOPED_TRACE(metropolis);
        float above = 0.f;
        EXPECT_NEAR(integral(*reflector, metropolis, &above), 1.0, 1e-3);
        EXPECT_NEAR(above, 1.f, 1e-3f);
        EXPECT_NEAR(integral(*transmitter, metropolis, &above), 1.0, 1e-3);
        // Exact zero, not a tolerance: the fixed direction is above the surface, so every term a
        // transmitter adds on that side must itself be 0. The call before has overwritten the
        // reflector's value in the same variable.
        EXPECT_EQ(above, 0.f);
    }
}

TEST_F(Lambertian, FurnaceConservesWhatTheAlbedoAllows)
{
    // The estimate f cos / pdf of one sample, passthroughs included, has the
    // mean albedo: 1 for a white surface, whether light is reflected,
    // transmitted or let through an alpha cut-out.
    struct Case
    {
        const char* name;
        bool transmitter;
        bool metropolis;
        std::shared_ptr<AbstractFilterShader> shader;
        double albedo;
        double passthroughShare;
    };
    // The expected albedo is (1 - alpha) + alpha * rho: the grey cut-out has 0.4 + 0.6 * 0.5 =
    // 0.7, and the white one 0.7 + 0.3 * 1 = 1. The passthrough share is 1 - alpha.
    const Case cases[] = {
        {"white reflector", false, false, std::make_shared<ConstantFilterShader>("diffuse", 1.f), 1.0, 0.0},
        {"white, uniform sampling", false, true, std::make_shared<ConstantFilterShader>("diffuse", 1.f), 1.0, 0.0},
        {"grey reflector", false, false, std::make_shared<ConstantFilterShader>("diffuse", 0.4f), 0.4, 0.0},
        {"white, alpha 0.3", false, false, std::make_shared<AlphaShader>("diffuse", 1.f, 0.3f), 1.0, 0.7},
        {"grey, alpha 0.6, uniform", false, true, std::make_shared<AlphaShader>("diffuse", 0.5f, 0.6f), 0.7, 0.4},
        {"white transmitter", true, false, std::make_shared<ConstantFilterShader>("diffuse", 1.f), 1.0, 0.0},
        {"white transmitter, uniform", true, true, std::make_shared<ConstantFilterShader>("diffuse", 1.f), 1.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<AbstractBsdf> bsdf;
        if (c.transmitter)
            bsdf = prepared<LambertianTransmitterBsdf>(c.shader);
        else
            bsdf = prepared<LambertianBsdf>(c.shader);
        RandomSampler sampler(4242, c.metropolis);
        Bounce b = vertex(Vec3f(0.2f, 0.4f, 0.8f), true, false, c.metropolis);
        const int n = 100000;
        double sum = 0.0, sumSq = 0.0;
        int passthroughs = 0;
        for (int i = 0; i < n; ++i) {
            bsdf->samplePdf(&b, &sampler);
            const float pdf = pdfOf(*bsdf, b);
            // The density divides the estimate below, so a zero has to stop the test before it can
            // spoil the sums.
            ASSERT_GT(pdf, 0.f);
            // Built anew for each sample, since multiply changes the vectors in place and a reused
            // one would pile up the factors of earlier samples.
            StokesVectors sv = unitStokes();
            bsdf->multiply(&sv, b);
            if (b.directionState == AbstractBsdf::Passthrough) {
                ++passthroughs;
                ASSERT_EQ(b.kL, -b.kE);
            }
            // For the opaque grey surface this is (0.4 / pi) * cos / (cos / pi) = 0.4 for each
            // draw. A passthrough gives 1, because the 1 / |cos| in its scale cancels the cosine
            // here. The index runs through 0 to 7, so all eight entries take part in the mean.
            const double e = double(intensity(sv, i % 8)) * std::fabs(toOf(b).z) / pdf;
            sum += e;
            sumSq += e * e;
        }
        const double mean = sum / n;
        // The standard error of the mean. When all estimates are equal, rounding can push the
        // difference slightly below 0, and without the max the root would be a NaN.
        const double sigma = std::sqrt(std::max(0.0, sumSq / n - mean * mean) / n);
        // An opaque surface of constant colour has a sigma of nearly 0, so the added 1e-5 leaves
        // room for single precision rounding.
        EXPECT_NEAR(mean, c.albedo, 5.0 * sigma + 1e-5);
        // The share of 100000 draws has a standard deviation of about 0.0015 for both cut-outs, so
        // 0.01 is more than six of them.
        EXPECT_NEAR(double(passthroughs) / n, c.passthroughShare, 0.01);
        // The decay is the same albedo, the share of the path that goes on.
        EXPECT_NEAR(bsdf->decay(b, fromOf(b), true), c.albedo, 1e-6);
    }
}

TEST_F(Lambertian, ReciprocalAndDepolarising)
{
    auto reflector = prepared<LambertianBsdf>(0.5f);
    auto transmitter = prepared<LambertianTransmitterBsdf>(0.5f);
    RandomSampler sampler(99);
    for (int i = 0; i < 200; ++i) {
        Vec3f a = sampler.sampleUnitSphereF();
        Vec3f c = sampler.sampleUnitSphereF();
        // Folds both directions to the upper side and lifts them at least 0.01 off the horizon,
        // where the value would be 0 and not rho / pi.
        a.z = std::fabs(a.z) + 0.01f;
        c.z = std::fabs(c.z) + 0.01f;
        // The transmitter needs its two directions on opposite sides; with c itself it would give
        // 0.
        const Vec3f below(c.x, c.y, -c.z);
        struct Pair
        {
            const AbstractBsdf* bsdf;
            Vec3f e, l;
        };
        for (const Pair& p : {Pair{reflector.get(), a, c}, Pair{transmitter.get(), a, below}}) {
            float values[4];
            int k = 0;
            // Two path kinds times two orders fill the four values. Reciprocity follows from all
            // four matching one constant, 0.5 / pi or about 0.1592, which also fixes the absolute
            // value.
            for (bool eye : {true, false})
                for (bool swapped : {false, true}) {
                    const Bounce b = swapped ? pair(p.l, p.e, AbstractBsdf::NonSpecular, eye)
                                             : pair(p.e, p.l, AbstractBsdf::NonSpecular, eye);
                    // Polarised input: its y component starts out non-zero, so the zeros checked
                    // below show that multiply removed the polarisation.
                    StokesVectors sv = unitStokes(true);
                    p.bsdf->multiply(&sv, b);
                    for (const auto& v : sv.vectors) {
                        ASSERT_EQ(v.y, 0.f);
                        ASSERT_EQ(v.z, 0.f);
                        ASSERT_EQ(v.w, 0.f);
                    }
                    values[k++] = intensity(sv, 3);
                }
            for (float v : values)
                ASSERT_NEAR(v, float(0.5 / kPi), 1e-7f);
        }
    }
}

TEST_F(Lambertian, DirectionsTheTypeCannotProduceGiveNothing)
{
    auto reflector = prepared<LambertianBsdf>(0.5f);
    auto transmitter = prepared<LambertianTransmitterBsdf>(0.5f);
    const Vec3f up(0.f, 0.6f, 0.8f), down(0.f, 0.6f, -0.8f), grazing(1.f, 0.f, 0.f);
    struct Case
    {
        const char* name;
        const AbstractBsdf* bsdf;
        Vec3f e, l;
        uint32_t kind;
    };
    // Two rows have directions that the type would accept, so that only the kind of event can make
    // the result 0: the unsampled reflector with both directions above, and the transmitter's
    // passthrough to the opposite side.
    const Case cases[] = {
        {"reflector, grazing", reflector.get(), up, grazing, AbstractBsdf::NonSpecular},
        {"reflector, opposite sides", reflector.get(), up, down, AbstractBsdf::NonSpecular},
        {"reflector, unsampled", reflector.get(), up, up, AbstractBsdf::NotSampled},
        {"transmitter, grazing", transmitter.get(), up, grazing, AbstractBsdf::NonSpecular},
        {"transmitter, same side", transmitter.get(), up, up, AbstractBsdf::NonSpecular},
        {"transmitter, passthrough", transmitter.get(), up, -up, AbstractBsdf::Passthrough},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bounce b = pair(c.e, c.l, c.kind);
        StokesVectors sv = unitStokes();
        // A scale other than 1 shows that multiply resets the pending factor even when the result
        // is black, as the check for 1 below demands.
        sv.scale = 3.f;
        c.bsdf->multiply(&sv, b);
        EXPECT_EQ(intensity(sv), 0.f);
        EXPECT_EQ(sv.scale, 1.f);
        EXPECT_EQ(sv.axisX.length(), 0.f);
        EXPECT_EQ(pdfOf(*c.bsdf, b), 0.f);
    }
    // On a path of a mutating sampler the density is the same cosine law.
    const Bounce same = pair(up, Vec3f(0.f, 0.99f, 0.1f).normalized(), AbstractBsdf::NonSpecular, true, false, true);
    // The normalised z is 0.1 / 0.995, about 0.1005, which gives a density of about 0.032. The
    // transmitter's direction has the same z with a minus sign, hence the negation in its check.
    EXPECT_FLOAT_EQ(pdfOf(*reflector, same), float(same.kLt.z / kPi));
    const Bounce across = pair(up, Vec3f(0.f, 0.99f, -0.1f).normalized(), AbstractBsdf::NonSpecular, true, false, true);
    EXPECT_FLOAT_EQ(pdfOf(*transmitter, across), float(-across.kLt.z / kPi));
}

// Counts the numbers drawn.
class CountingSampler : public RandomSampler
{
public:
    // Counts calls of next() and passes the base class's number on unchanged. Draws made through
    // another method of the sampler count only as far as that method calls next().
    double next() override
    {
        ++draws;
        return RandomSampler::next();
    }
    int draws = 0;
};

TEST_F(Lambertian, AlphaCutsTheSurfaceOut)
{
    // The default grey has no alpha: never a passthrough.
    auto plain = prepared<LambertianBsdf>(0.18f);
    const Bounce b = vertex(Vec3f(0.f, 0.f, 1.f));
    EXPECT_FALSE(plain->mayHavePassthrough(false));
    EXPECT_EQ(plain->passthroughProba(b, b.kE), 0.f);
    EXPECT_TRUE(plain->hasZeroTransmission(b));
    EXPECT_FALSE(plain->isPureSpecular(b));
    EXPECT_FLOAT_EQ(plain->decay(b, b.kEt, true), 0.18f);
    EXPECT_TRUE(plain->hasZeroTransmission(b));
    EXPECT_FALSE(plain->polarized());
    EXPECT_FALSE(plain->hasDispersedPdf(b));

    struct Case
    {
        float opacity;
        bool pureSpecular;
        bool zeroTransmission;
    };
    // The two ends and one value between: at 0 only the passthrough is left, at 1 nothing passes,
    // and at 0.25 both events occur, so neither flag is set.
    for (const Case& c : {Case{0.f, true, false}, Case{0.25f, false, false}, Case{1.f, false, true}}) {
        SCOPED_TRACE(c.opacity);
        auto cut = prepared<LambertianBsdf>(std::make_shared<AlphaShader>("diffuse", 0.5f, c.opacity));
        // Holds at opacity 1 too, where the passthrough probability is 0: a true answer only says
        // that a passthrough is possible, and passthroughProba gives the actual chance.
        EXPECT_TRUE(cut->mayHavePassthrough(false));
        EXPECT_EQ(cut->isPureSpecular(b), c.pureSpecular);
        EXPECT_EQ(cut->hasZeroTransmission(b), c.zeroTransmission);
        EXPECT_EQ(cut->passthroughProba(b, b.kE), 1.f - c.opacity);
        // At opacity 0.25 this is 0.75 + 0.25 * 0.5 = 0.875.
        EXPECT_FLOAT_EQ(cut->decay(b, b.kEt, true), (1.f - c.opacity) + c.opacity * 0.5f);
        // A passthrough: density 1 - alpha, the pending scale times
        // (1 - alpha) / |cos|, polarisation kept.
        Bounce through = pair(Vec3f(0.f, 0.6f, 0.8f), Vec3f(0.f, -0.6f, -0.8f), AbstractBsdf::Passthrough);
        EXPECT_FLOAT_EQ(pdfOf(*cut, through), 1.f - c.opacity);
        // With |cos| = 0.8 and opacity 0.25 the scale becomes 0.75 / 0.8 = 0.9375; at opacity 1 it
        // is 0. The attenuation sits in the scale alone, which is why the y component can be
        // compared with its starting value.
        StokesVectors sv = unitStokes(true);
        cut->multiply(&sv, through);
        EXPECT_FLOAT_EQ(sv.scale, (1.f - c.opacity) / 0.8f);
        EXPECT_EQ(sv.vectors[0].y[0], 0.6f);
    }
    // Fully transparent: every sample passes through without a draw.
    auto clear = prepared<LambertianBsdf>(std::make_shared<AlphaShader>("diffuse", 0.5f, 0.f));
    CountingSampler sampler;
    Bounce v = vertex(Vec3f(0.3f, 0.f, 0.9f));
    for (int i = 0; i < 10; ++i) {
        clear->samplePdf(&v, &sampler);
        EXPECT_EQ(v.directionState, AbstractBsdf::Passthrough);
        EXPECT_EQ(v.kL, -v.kE);
    }
    EXPECT_EQ(sampler.draws, 0);
}

TEST_F(Lambertian, ColoursAboveOneAreUsedWithAWarning)
{
    struct Case
    {
        bool transmitter;
        const char* warning;
    };
    const Case cases[] = {
        {false, "Lambertian BSDF may have unphysical diffuse values above 1"},
        {true, "Lambertian transmitter BSDF may have unphysical diffuse values above 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        LogScope log;
        std::unique_ptr<AbstractBsdf> bsdf;
        if (c.transmitter)
            bsdf = prepared<LambertianTransmitterBsdf>(1.5f);
        else
            bsdf = prepared<LambertianBsdf>(1.5f);
        // The scope is opened before the BSDF is built, because the warning comes while it is
        // being prepared. It must appear exactly once.
        EXPECT_EQ(log.count(c.warning), 1u);
        EXPECT_TRUE(LogCapture::instance().contains(c.warning, kWarning));
        const Bounce b = pair(Vec3f(0.f, 0.f, 1.f), Vec3f(0.f, 0.f, c.transmitter ? -1.f : 1.f),
                              AbstractBsdf::NonSpecular);
        StokesVectors sv = unitStokes();
        bsdf->multiply(&sv, b);
        // 1.5 / pi, so the colour is used as given and not clamped to 1.
        EXPECT_FLOAT_EQ(intensity(sv), float(1.5 / kPi));
    }
    // No warning at 1.
    LogScope log;
    // The BSDF is dropped at once; only what its preparation logs matters. The limit itself counts
    // as physical.
    prepared<LambertianBsdf>(1.f);
    EXPECT_EQ(log.count("Lambertian BSDF may have unphysical diffuse values above 1"), 0u);
    // Without a "diffuse" shader neither prepares.
    LambertianBsdf reflector("a");
    LambertianTransmitterBsdf transmitter("b");
    // The casts give both pointers one type, without which the braced list has no element type to
    // deduce.
    for (AbstractBsdf* bsdf : {static_cast<AbstractBsdf*>(&reflector), static_cast<AbstractBsdf*>(&transmitter)}) {
        // The removal must succeed although no shader was set on these two nodes here, so a new
        // node already has a child of that name.
        ASSERT_TRUE(bsdf->removeChild("diffuse"));
        EXPECT_FALSE(bsdf->prepare(*context()));
    }
}

// The draw that hands its density over (an opaque surface under a sampler
// that does not mutate) draws by the cosine law as samplePdf does, and hands
// over exactly what pdf gives the drawn pair: |z| / pi, or 0 where the known
// direction lies below the surface; a cut-out surface or a mutating sampler
// hands over none (-1).
TEST_F(Lambertian, DrawWithDensityHandsOverThePdfOfItsPair)
{
    struct Case
    {
        const char* name;
        bool eyePath;
        bool metropolis;
        bool cutOut;
        Vec3f known;
    };
    const Case cases[] = {
        {"eye path", true, false, false, Vec3f(0.3f, -0.2f, 0.9f)},
        {"light path", false, false, false, Vec3f(-0.5f, 0.1f, 0.4f)},
        {"known below", true, false, false, Vec3f(0.2f, 0.2f, -0.7f)},
        {"mutating sampler", true, true, false, Vec3f(0.3f, -0.2f, 0.9f)},
        {"cut out", true, false, true, Vec3f(0.3f, -0.2f, 0.9f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bsdf = c.cutOut ? prepared<LambertianBsdf>(std::make_shared<AlphaShader>("diffuse", 0.5f, 0.7f))
                             : prepared<LambertianBsdf>(0.5f);
        RandomSampler sampler(4242, c.metropolis);
        Bounce b = vertex(c.known, c.eyePath, false, c.metropolis);
        std::vector<Vec3f> dirs;
        for (int i = 0; i < 20000; ++i) {
            const float handed = bsdf->sampleWithDensity(&b, &sampler);
            if (c.metropolis || c.cutOut) {
                // In these cases only the refusal is checked, for all 20000 calls. The bounce is
                // not looked at, and dirs stays empty.
                ASSERT_EQ(handed, -1.f);
                continue;
            }
            ASSERT_EQ(b.directionState, AbstractBsdf::NonSpecular);
            const Vec3f& to = toOf(b);
            // Exact equality, since a caller may use the handed density in place of a call to pdf.
            // The next check then compares it with the formula, within a tolerance.
            ASSERT_EQ(handed, pdfOf(*bsdf, b));
            ASSERT_NEAR(handed, fromOf(b).z > 0.f ? float(std::fabs(to.z) / kPi) : 0.f, 1e-6f);
            dirs.push_back(to);
        }
        // Skips the cases that handed over no density, for which the statistic would be a NaN. The
        // known direction below the surface does take part: its density is 0, yet its draws still
        // follow the cosine law.
        if (!dirs.empty()) {
            EXPECT_LT(chiSquare(dirs, true), chi2Limit79);
        }
    }
}

} // namespace
