#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <tuple>

#include "common/threadpool.h"
#include "core/preparedata.h"
#include "core/renderercontrol.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "nodes/dielectricfuncs/nadielectricfunc.h"
#include "nodes/dielectricfuncs/nkdielectricfunc.h"
#include "nodes/media/miemedium.h"
#include "nodes/misc/colloid.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"
#include "tests/support/sphericalchi2.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr float lo = 3.8e-7f, hi = 7.8e-7f;
using Vec3f = GableMath::Vec3<float>;

class Mie : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AbstractSpectrum::registerTypes();
        AbstractDielectricFunc::registerTypes();
        AbstractMedium::registerTypes();
        AbstractSceneNode::registerType<Colloid>();
    }
};

class RandomSampler : public AbstractSampler
{
public:
    explicit RandomSampler(uint64_t seed) : m_engine(seed) {}
    double next() override { return m_uniform(m_engine); }
    bool metropolisType() const override { return false; }

protected:
    void nextVectorInternal() override {}

private:
    std::mt19937_64 m_engine;
    std::uniform_real_distribution<double> m_uniform{0.0, 1.0};
};

// A host whose absorption varies with the wavelength (a = 4 pi k / lambda).
std::shared_ptr<AbstractDielectricFunc> colouredHost(float n, float k)
{
    auto f = std::make_shared<NKDielectricFunc>("Host");
    EXPECT_TRUE(f->setChild(std::make_shared<UniformSpectrum>("n", n)));
    EXPECT_TRUE(f->setChild(std::make_shared<UniformSpectrum>("k", k)));
    return f;
}

std::shared_ptr<MieMedium> mie(const AbstractSceneNode::Ptr& host, ThreadPool* pool = nullptr)
{
    auto m = std::make_shared<MieMedium>("mie");
    EXPECT_TRUE(m->setChild(host));
    auto data = pool ? PrepareData::prepareScene(nullptr, nullptr, nullptr, lo, hi, nullptr, pool)
                     : PrepareData::prepareNode(lo, hi);
    EXPECT_TRUE(host->prepare(*data));
    EXPECT_TRUE(m->prepare(*data));
    return m;
}

double lambdaAt(unsigned int w) { return lo + (static_cast<double>(hi) - lo) * w * 0x1p-32; }

} // namespace

// Without colloids the medium is its host, sampled at the bin centres, with
// the interleaved layout: lane i of a packet reads bin i * 128 + slot.
TEST_F(Mie, WithoutColloidsTheHostIsSampledPerBin)
{
    auto host = colouredHost(1.4f, 3e-8f);
    auto m = mie(host);
    EXPECT_EQ(m->typeName(), "mie");
    EXPECT_TRUE(m->isColoring());
    EXPECT_TRUE(m->isDispersive());
    EXPECT_FALSE(m->isScattering());
    EXPECT_EQ(m->volumeDensity(), 1.f);
    for (unsigned int i : {0u, 7u, 8u, 513u, 1023u}) {
        SCOPED_TRACE(i);
        const unsigned int w = MieMedium::binCentre(i);
        EXPECT_EQ(MieMedium::binOf(w), i);
        EXPECT_FLOAT_EQ(m->n(w), 1.4f);
        const double a = 4.0 * pi * 3e-8 / lambdaAt(w);
        EXPECT_NEAR(m->a(w), a, 1e-5 * a);
        EXPECT_NEAR(m->k(w), lambdaAt(w) * a / (4.0 * pi), 1e-5 * 3e-8);
        // Anywhere in the bin reads the bin.
        EXPECT_EQ(m->a(w - (1u << 21)), m->a(w));
        EXPECT_EQ(m->a(w + (1u << 21) - 1u), m->a(w));
    }
    const unsigned int slot = 37u, code = (5u << 29) | (slot << 22) | 12345u;
    const SSVec rowA = m->packedA(code), rowK = m->packedK(code & 0x1FFFFFFFu);
    for (int lane = 0; lane < 8; ++lane) {
        const unsigned int w = MieMedium::binCentre(slot * 8u + unsigned(lane));
        EXPECT_EQ(rowA[lane], m->a(w)) << lane;
        EXPECT_NEAR(rowK[lane], 3e-8, 1e-2 * 3e-8) << lane; // lambda within its bin
        EXPECT_EQ(m->packedScattering(code)[lane], 0.f);
    }
    EXPECT_EQ(m->scatterProbaDensity(code), 0.f);
    EXPECT_NEAR(m->averageN(), 1.4f, 5e-5); // 1024 float additions
}

// Beer-Lambert per lane; unbounded segments let nothing through.
TEST_F(Mie, AttenuationIsBeerLambert)
{
    auto m = mie(std::make_shared<NADielectricFunc>("Host", 1.33f, 100.f));
    StokesVectors sv(StokesVectors::Radiance, 1);
    sv.setZero(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
    sv.addSourceIQUV(0, SSVec(2.f), SSVec(1.f), SSVec(0.f), SSVec(0.f));
    sv.wavelengthCode = (3u << 29) | (90u << 22);
    StokesVectors through = sv;
    m->attenuate(&through, 0.01f);
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(through.vectors[0].x[i], 2.0 * std::exp(-1.0), 2e-6) << i;
        EXPECT_NEAR(through.vectors[0].y[i], std::exp(-1.0), 1e-6) << i;
        EXPECT_EQ(through.spectralFactor[i], 1.f) << i; // no scattering: no lane dropped
    }
    const float inf = std::numeric_limits<float>::infinity();
    for (float d : {-1.f, inf, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(d);
        StokesVectors empty = sv;
        m->attenuate(&empty, d);
        EXPECT_EQ(empty.vectors[0].x[0], 0.f);
        EXPECT_EQ(empty.axisX.x, 0.f);
    }
}

// With no particle the phase distribution is uniform: 1/(4 pi) both ways
// along a direction, and the sampled directions follow the reported density.
TEST_F(Mie, PhaseDensityAndSamplesAgree)
{
    auto m = mie(std::make_shared<NADielectricFunc>("Host", 1.f, 0.f));
    const Vec3f v = Vec3f(0.3f, 0.4f, -0.8f).normalized();
    EXPECT_NEAR(m->scatterPdf(v, v, 0u), 1.0 / (4.0 * pi), 1e-7);
    EXPECT_NEAR(m->scatterPdf(v, v * -1.f, 0u), 1.0 / (4.0 * pi), 1e-7);
    RandomSampler sampler(17);
    const auto r = SphericalChi2::test([&](const Vec3f& w) { return m->scatterPdf(v, w, 0u); },
                                       [&] { return m->sampleScatterPdf(&sampler, v, 0u); }, 100000, 32, 24, pi);
    EXPECT_NEAR(r.expectedTotal, 1.0, 3e-3);
    EXPECT_GT(r.pValue, 1e-3) << "chi2 " << r.chi2 << " dof " << r.dof;
    // In-scattering is coefficient x phase: nothing without particles.
    StokesVectors sv(StokesVectors::Radiance, 1);
    sv.setZero(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
    sv.addSource(0, SSVec(1.f));
    m->multiplyScatterVbsdf(&sv, v, v);
    EXPECT_EQ(sv.vectors[0].x[3] * sv.scale, 0.f);
}

// The slices on a thread pool fill the same tables as one after another; a
// stop request fails the preparation and leaves bins unevaluated (zero).
TEST_F(Mie, PoolSlicesAndStop)
{
    auto host = colouredHost(1.5f, 2e-8f);
    ThreadPool pool(3);
    auto serial = mie(host);
    auto parallel = mie(host, &pool);
    for (unsigned int i = 0; i < MieMedium::binCount; ++i) {
        const unsigned int w = MieMedium::binCentre(i);
        ASSERT_EQ(serial->a(w), parallel->a(w)) << i;
        ASSERT_EQ(serial->n(w), parallel->n(w)) << i;
    }

    std::atomic<bool> stop{true};
    const RendererControl control(&stop);
    MieMedium stopped("stopped");
    EXPECT_FALSE(stopped.prepareWavelengthSlice(control, {}, 0, 15));
    auto data = PrepareData::prepareScene(nullptr, nullptr, nullptr, lo, hi, &control, &pool);
    EXPECT_FALSE(stopped.prepare(*data));
    EXPECT_EQ(stopped.n(MieMedium::binCentre(100)), 0.f);
}

// A document that takes the host away fails the preparation.
TEST_F(Mie, MissingHostFailsPreparation)
{
    MieMedium m("m");
    ASSERT_TRUE(m.removeChild("Host"));
    auto data = PrepareData::prepareNode(lo, hi);
    EXPECT_FALSE(m.prepare(*data));
}

// Colloids that together fill more than the whole volume leave the host a
// negative share: the preparation fails with a message.
TEST_F(Mie, ColloidsFillingMoreThanTheVolumeFailPreparation)
{
    auto data = PrepareData::prepareNode(lo, hi);
    for (const auto& [first, second, ok] : {std::tuple{0.6f, 0.4f, true}, std::tuple{0.6f, 0.5f, false}}) {
        MieMedium m("m");
        for (float density : {first, second}) {
            auto c = std::make_shared<Colloid>(m.appendName());
            ASSERT_TRUE(c->setParameter("density", GableTypes::Value(density)));
            ASSERT_TRUE(m.setChild(c));
        }
        LogCapture::instance().clear();
        EXPECT_EQ(m.prepare(*data), ok) << first << " + " << second;
        EXPECT_EQ(LogCapture::instance().containsPart("their densities must sum to at most 1"), !ok);
    }
}

TEST_F(Mie, DocumentRoundTrip)
{
    MieMedium m("milk");
    ASSERT_TRUE(m.setParameter("precedence", GableTypes::Value("3")));
    ASSERT_TRUE(m.setChild(std::make_shared<NADielectricFunc>("Host", 1.2f, 5.f)));
    const std::string text = nodeDocument(m);
    auto read = std::dynamic_pointer_cast<MieMedium>(readFirstNode(text));
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(read->precedence(), 3u);
    auto data = PrepareData::prepareNode(lo, hi);
    ASSERT_TRUE(read->prepare(*data));
    EXPECT_FLOAT_EQ(read->n(MieMedium::binCentre(300)), 1.2f);
    EXPECT_FLOAT_EQ(read->a(MieMedium::binCentre(300)), 5.f);
    EXPECT_EQ(nodeDocument(*read), text);
}

// Clear spheres in a clear host: what the particles take out of a beam they
// scatter (extinction equals scattering, nothing is absorbed), the
// scattering coefficient is the number density times the sphere's cross
// section, and the phase distribution samples what it reports, with the
// mean cosine of the colloid's asymmetry averaged over the bins.
TEST_F(Mie, ColloidScattersWithoutAbsorbing)
{
    auto particle = colouredHost(1.5f, 0.f);
    particle->setName("Particle");
    auto colloid = std::make_shared<Colloid>("particle1");
    ASSERT_TRUE(colloid->setChild(particle));
    ASSERT_TRUE(colloid->setParameter("density", GableTypes::Value(1e-4f)));
    GableTypes::Value::Table rows{"size", "value"};
    rows.resizeRows(1);
    rows.set(0u, 0, GableTypes::Value(0.5f));
    rows.set(1u, 0, GableTypes::Value(1.f));
    ASSERT_TRUE(colloid->setParameter("sizedistribution", GableTypes::Value(rows)));

    auto m = std::make_shared<MieMedium>("milk");
    ASSERT_TRUE(m->setChild(colloid));
    ThreadPool pool(3);
    auto data = PrepareData::prepareScene(nullptr, nullptr, nullptr, lo, hi, nullptr, &pool);
    ASSERT_TRUE(m->prepare(*data));
    EXPECT_FLOAT_EQ(m->volumeDensity(), 1.f - 1e-4f);
    // It scatters: the tracers' connections through it weigh the chance
    // of a scattering event on the way, as its free flights do.
    EXPECT_TRUE(m->isScattering());
    // Particles that fill no volume scatter nothing.
    ASSERT_TRUE(colloid->setParameter("density", GableTypes::Value(0.f)));
    auto empty = std::make_shared<MieMedium>("water");
    ASSERT_TRUE(empty->setChild(colloid));
    ASSERT_TRUE(empty->prepare(*data));
    EXPECT_FALSE(empty->isScattering());
    ASSERT_TRUE(colloid->setParameter("density", GableTypes::Value(1e-4f)));

    const std::vector<float> cosines{1.f, 0.f, -1.f, 0.5f, 0.f, 0.f, 0.f, 0.f};
    NADielectricFunc vacuum("Host", 1.f, 0.f);
    ASSERT_TRUE(vacuum.prepare(*data));
    double meanG = 0.0;
    for (unsigned int i = 0; i < MieMedium::binCount; ++i) {
        const unsigned int w = MieMedium::binCentre(i);
        const float lambda = static_cast<float>(lambdaAt(w));
        const ColloidProperties p = colloid->getColloidProperties(vacuum, lambda, cosines);
        meanG += p.asymmetry / MieMedium::binCount;
        const float s = m->packedScattering(w)[static_cast<int>(w >> 29)];
        ASSERT_NEAR(s, p.scattering * 1e6, 1e-5 * s) << i;
        // N = density / (4/3 pi r^3), the cross-section at most twice the
        // geometric one for this size: a scale check in physical units.
        const double number = 1e-4 / (4.0 / 3.0 * pi * 0.125) * 1e18; // per m^3
        ASSERT_GT(s, 0.5 * number * pi * 0.25e-12) << i;
        ASSERT_LT(s, 4.5 * number * pi * 0.25e-12) << i;
        ASSERT_LE(m->a(w), 1e-3 * s) << i;
        ASSERT_GE(m->n(w), 1.f) << i;
    }

    const Vec3f v(0.f, 0.f, -1.f); // scattered forward means towards +z
    const double total = SphericalChi2::integrate([&](const Vec3f& d) { return m->scatterPdf(v, d, 0u); }, pi);
    EXPECT_NEAR(total, 1.0, 5e-3);
    const double meanCos =
        SphericalChi2::integrate([&](const Vec3f& d) { return m->scatterPdf(v, d, 0u) * d.z; }, pi);
    EXPECT_GT(meanG, 0.5);
    EXPECT_NEAR(meanCos, meanG, 0.02);
    RandomSampler sampler(5);
    const auto r = SphericalChi2::test([&](const Vec3f& d) { return m->scatterPdf(v, d, 0u); },
                                       [&] { return m->sampleScatterPdf(&sampler, v, 0u); }, 200000, 48, 16, pi);
    EXPECT_GT(r.pValue, 1e-3) << "chi2 " << r.chi2 << " dof " << r.dof;
}
