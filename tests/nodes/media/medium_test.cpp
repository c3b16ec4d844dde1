#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <sstream>

#include "core/mediumtracker.h"
#include "core/preparedata.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "nodes/dielectricfuncs/nadielectricfunc.h"
#include "nodes/dielectricfuncs/nkdielectricfunc.h"
#include "nodes/media/simplemedium.h"
#include "nodes/scatterings/hengreenscattering.h"
#include "nodes/scatterings/isotropicscattering.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"
#include "tests/support/sphericalchi2.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr float lo = 3.8e-7f, hi = 7.8e-7f;
using Vec3f = GableMath::Vec3<float>;

class Media : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AbstractSpectrum::registerTypes();
        AbstractDielectricFunc::registerTypes();
        AbstractScattering::registerTypes();
        AbstractMedium::registerTypes();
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

// Lane k of every packet holds 10 (k + 1), at the lead lane of a full code
// too: a coefficient that varies over every packet.
class LaneSpectrum : public DeclaredNode<LaneSpectrum, AbstractSpectrum>
{
public:
    static constexpr const char* typeNameStatic = "lanes";
    using DeclaredNode::DeclaredNode;
    float value(uint32_t code) const override { return 10.f * (float(code >> 29) + 1.f); }
    SSVec packedValues(uint32_t) const override { return SSVec::fromLanes(10, 20, 30, 40, 50, 60, 70, 80); }
};

bool prepared(const AbstractSceneNode& node)
{
    auto data = PrepareData::prepareNode(lo, hi);
    return node.prepare(*data);
}

// A simple medium whose dielectric function is given.
std::shared_ptr<SimpleMedium> medium(const AbstractSceneNode::Ptr& function)
{
    auto m = std::make_shared<SimpleMedium>("m");
    EXPECT_TRUE(m->setChild(function));
    EXPECT_TRUE(prepared(*m));
    return m;
}

// Two receptors of distinct polarised light, in a frame, at a wavelength code.
StokesVectors someLight(uint32_t code)
{
    StokesVectors sv(StokesVectors::Radiance, 2);
    sv.setZero(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
    sv.addSourceIQUV(0, SSVec(1.f), SSVec(0.5f), SSVec(0.25f), SSVec(-0.125f));
    sv.addSource(1, SSVec(3.f));
    sv.wavelengthCode = code;
    return sv;
}

// A simple medium with uniform absorption a (index 1) and the given
// scattering, whose coefficient spectrum "density" is set when given.
std::shared_ptr<SimpleMedium> scatteringMedium(float a, const std::shared_ptr<AbstractScattering>& scattering,
                                               const AbstractSceneNode::Ptr& density)
{
    if (density) {
        EXPECT_TRUE(scattering->setChild(density));
    }
    EXPECT_TRUE(prepared(*scattering));
    auto m = std::make_shared<SimpleMedium>("m");
    EXPECT_TRUE(m->setChild(std::make_shared<NADielectricFunc>("dielectricfunc", 1.f, a)));
    EXPECT_TRUE(m->setChild(scattering));
    EXPECT_TRUE(prepared(*m));
    return m;
}

std::shared_ptr<AbstractScattering> henyeyGreenstein(float g)
{
    auto s = std::make_shared<HenGreenScattering>("scattering");
    EXPECT_TRUE(s->setParameter("g", GableTypes::Value(g)));
    return s;
}

} // namespace

TEST_F(Media, DefaultMediumAndIds)
{
    const auto& d = AbstractMedium::defaultMedium();
    ASSERT_TRUE(d);
    EXPECT_EQ(d.get(), AbstractMedium::defaultMedium().get());
    EXPECT_EQ(d->key(), 0u);
    EXPECT_EQ(d->mediumId(), 0u);
    EXPECT_EQ(d->name(), "default");
    EXPECT_EQ(d->typeName(), "vacuum");
    EXPECT_EQ(d->className(), "medium");
    // Ids in construction order; the key of a new medium is its id.
    SimpleMedium a("a");
    LinkedNode<AbstractMedium> b("b");
    EXPECT_GE(a.mediumId(), 1u);
    EXPECT_EQ(b.mediumId(), a.mediumId() + 1);
    EXPECT_EQ(a.key(), a.mediumId());
    const auto& info = AbstractSceneNode::registeredClasses.at("medium");
    EXPECT_EQ(info.listedTypes, (std::vector<std::string>{"simple", "mie", "linked"}));
    EXPECT_FALSE(AbstractSceneNode::createObject("medium", "vacuum", "v"));
}

TEST_F(Media, PrecedenceOrdersTheKeys)
{
    SimpleMedium older("older"), newer("newer");
    EXPECT_GT(newer.key(), older.key()); // equal precedence: the later medium wins
    ASSERT_TRUE(older.setParameter("precedence", GableTypes::Value("1")));
    EXPECT_GT(older.key(), newer.key());
    EXPECT_EQ(older.key(), (1u << 24) + older.mediumId());
    ASSERT_TRUE(older.setParameter("precedence", GableTypes::Value(255)));
    EXPECT_EQ(older.key(), (255u << 24) + older.mediumId());
    for (const char* bad : {"256", "-1", "high", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(older.setParameter("precedence", GableTypes::Value(bad)));
        EXPECT_EQ(older.precedence(), 255u);
        EXPECT_EQ(older.key(), (255u << 24) + older.mediumId());
    }
    std::unique_ptr<AbstractSceneNode> copy(older.clone());
    auto* clone = dynamic_cast<SimpleMedium*>(copy.get());
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->key(), older.key());
    EXPECT_EQ(clone->mediumId(), older.mediumId());
    EXPECT_EQ(older.parameters().find("precedence").value().toNumber<int>(), 255);
    EXPECT_FALSE(older.setParameter("index", GableTypes::Value("1.5")));
}

// n 1, a 0 and no phase function: light passes unchanged whatever the
// distance, and scattering operations are those of the vacuum.
TEST_F(Media, TransparentMediumChangesNothing)
{
    SimpleMedium m("clear");
    ASSERT_TRUE(prepared(m));
    EXPECT_FALSE(m.isColoring());
    EXPECT_FALSE(m.isDispersive());
    EXPECT_FALSE(m.isScattering());
    EXPECT_EQ(m.n(5u), 1.f);
    const Vec3f dir(0.f, 0.6f, 0.8f);
    const Vec3f out = m.sampleScatterPdf(nullptr, dir, 0u);
    EXPECT_EQ(out.x, dir.x);
    EXPECT_EQ(out.y, dir.y);
    EXPECT_EQ(out.z, dir.z);
    const float inf = std::numeric_limits<float>::infinity();
    for (float d : {0.f, 1.f, -1.f, inf, std::numeric_limits<float>::quiet_NaN()}) {
        StokesVectors sv = someLight(1u << 21);
        m.attenuate(&sv, d);
        EXPECT_EQ(sv.vectors[0].y[3], 0.5f);
        EXPECT_EQ(sv.vectors[1].x[7], 3.f);
        EXPECT_EQ(sv.axisX.x, 1.f);
    }
}

// Beer-Lambert per wavelength lane with the absorption coefficient of the
// extinction coefficient, alpha = 4 pi k / lambda.
TEST_F(Media, BeerLambertFromExtinction)
{
    auto f = std::make_shared<NKDielectricFunc>("dielectricfunc");
    const float k = 4e-8f;
    f->setChild(std::make_shared<UniformSpectrum>("k", k));
    auto m = medium(f);
    EXPECT_TRUE(m->isColoring()); // alpha varies with wavelength
    const uint32_t packet = (51u << 22) | 999u;
    for (float d : {0.f, 0.05f, 0.3f, 2.f}) {
        SCOPED_TRACE(d);
        StokesVectors sv = someLight((5u << 29) | packet); // the lead-lane bits are ignored
        m->attenuate(&sv, d);
        for (int i = 0; i < 8; ++i) {
            const double lambda =
                lo + (static_cast<double>(hi) - lo) *
                         static_cast<double>((static_cast<uint32_t>(i) << 28) | (packet >> 1)) * 0x1p-31;
            const double t = std::exp(-4.0 * pi * k / lambda * d);
            EXPECT_NEAR(sv.vectors[0].x[i], t, 2e-6 * t) << i;
            EXPECT_NEAR(sv.vectors[0].w[i], -0.125 * t, 2e-6 * t) << i;
            EXPECT_NEAR(sv.vectors[1].x[i], 3.0 * t, 6e-6 * t) << i;
        }
    }
    // Uniform a = 100 per metre over 1 cm: exp(-1) in every lane.
    auto uniformA = medium(std::make_shared<NADielectricFunc>("dielectricfunc", 1.33f, 100.f));
    StokesVectors sv = someLight(0u);
    uniformA->attenuate(&sv, 0.01f);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(sv.vectors[0].x[i], std::exp(-1.0), 1e-6);
    EXPECT_EQ(uniformA->n(0u), 1.33f);
    EXPECT_EQ(uniformA->packedA(0u)[2], 100.f);
}

// An unbounded or invalid segment through absorbing matter lets nothing
// through, with no frame left.
TEST_F(Media, AbsorbingMediumEmptiesUnboundedSegments)
{
    auto m = medium(std::make_shared<NADielectricFunc>("dielectricfunc", 1.f, 2.f));
    const float inf = std::numeric_limits<float>::infinity();
    for (float d : {-1.f, -inf, inf, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(d);
        StokesVectors sv = someLight(0u);
        m->attenuate(&sv, d);
        for (int r = 0; r < 2; ++r)
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ(sv.vectors[r].x[i], 0.f);
                EXPECT_EQ(sv.vectors[r].y[i], 0.f);
            }
        EXPECT_EQ(sv.axisX.x, 0.f);
        EXPECT_EQ(sv.axisY.y, 0.f);
    }
}

TEST_F(Media, MissingDielectricFunctionOrLinkFailsPreparation)
{
    SimpleMedium m("m");
    ASSERT_TRUE(m.removeChild("dielectricfunc"));
    EXPECT_FALSE(prepared(m));

    LogScope log;
    LinkedNode<AbstractMedium> link("l");
    ASSERT_TRUE(link.setParameter("target", GableTypes::Value("water")));
    EXPECT_FALSE(link.setParameter("precedence", GableTypes::Value("2")));
    EXPECT_FALSE(prepared(link));
    EXPECT_TRUE(log.contains("Linked medium has no valid target \"water\""));
    EXPECT_EQ(link.n(0u), 1.f); // behaves as vacuum
    EXPECT_FALSE(link.isScattering());
}

TEST_F(Media, DocumentRoundTrip)
{
    SimpleMedium m("water");
    ASSERT_TRUE(m.setParameter("precedence", GableTypes::Value("7")));
    auto f = std::make_shared<NKDielectricFunc>("dielectricfunc");
    f->setChild(std::make_shared<UniformSpectrum>("n", 1.33f));
    f->setChild(std::make_shared<UniformSpectrum>("k", 1e-9f));
    ASSERT_TRUE(m.setChild(f));
    const std::string text = nodeDocument(m);
    auto read = std::dynamic_pointer_cast<SimpleMedium>(readFirstNode(text));
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(read->precedence(), 7u);
    EXPECT_NE(read->mediumId(), m.mediumId()); // a read medium is a new medium
    ASSERT_TRUE(prepared(*read));
    EXPECT_EQ(read->n(0u), 1.33f);
    EXPECT_EQ(read->k(0u), 1e-9f);
    EXPECT_EQ(nodeDocument(*read), text);
}

// Documents before 6.0.4 put the absorption spectrum into the medium itself;
// reading moves it into a dielectric function of the matching type.
TEST_F(Media, OlderDocumentsGetADielectricFunction)
{
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lyricroot version=\"6.0.0\">\n"
                             "<medium name=\"ink\" type=\"simple\">"
                             "<spectrum name=\"k\" type=\"uniform\" value=\"0.02\"/>"
                             "</medium>\n</lyricroot>\n";
    auto read = std::dynamic_pointer_cast<SimpleMedium>(readFirstNode(text));
    ASSERT_TRUE(read);
    auto f = read->getChild<AbstractDielectricFunc>("dielectricfunc");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->typeName(), "nk");
    ASSERT_TRUE(prepared(*read));
    EXPECT_FLOAT_EQ(read->k(1234u), 0.02f);
    EXPECT_EQ(read->n(1234u), 1.f);
}

// The tracker puts the medium with the largest key in force.
TEST_F(Media, TrackerFollowsPrecedenceThenConstructionOrder)
{
    SimpleMedium older("older"), newer("newer");
    MediumTrackerUnit unit;
    EXPECT_EQ(unit.currentMedium(), AbstractMedium::defaultMedium().get());
    EXPECT_FALSE(unit.enterMedium(AbstractMedium::defaultMedium().get())); // key 0 is never entered
    ASSERT_TRUE(unit.enterMedium(&newer));
    ASSERT_TRUE(unit.enterMedium(&older));
    EXPECT_EQ(unit.currentMedium(), &newer);

    ASSERT_TRUE(older.setParameter("precedence", GableTypes::Value("1")));
    MediumTrackerUnit raised;
    ASSERT_TRUE(raised.enterMedium(&newer));
    ASSERT_TRUE(raised.enterMedium(&older));
    EXPECT_EQ(raised.currentMedium(), &older);
}

// Beer-Lambert with out-scattering: exp(-(a + s) d) per lane, also with a
// medium that only scatters; a scattering child makes the medium colouring
// and scattering.
TEST_F(Media, ScatteringJoinsTheExtinction)
{
    struct Case
    {
        const char* label;
        float a, s;
    };
    for (const Case& c : {Case{"absorbs and scatters", 30.f, 70.f}, Case{"scatters only", 0.f, 45.f}}) {
        SCOPED_TRACE(c.label);
        auto m = scatteringMedium(c.a, std::make_shared<IsotropicScattering>("scattering"),
                                  std::make_shared<UniformSpectrum>("density", c.s));
        EXPECT_TRUE(m->isScattering());
        EXPECT_TRUE(m->isColoring());
        EXPECT_FALSE(m->isDispersive());
        EXPECT_EQ(m->packedScattering(77u)[4], c.s);
        for (float d : {0.f, 0.01f, 0.04f}) {
            StokesVectors sv = someLight((3u << 29) | 12345u);
            m->attenuate(&sv, d);
            const double t = std::exp(-(double(c.a) + c.s) * d);
            for (int i = 0; i < 8; ++i) {
                EXPECT_NEAR(sv.vectors[0].x[i], t, 2e-6 * t) << d << " lane " << i;
                EXPECT_NEAR(sv.vectors[0].z[i], 0.25 * t, 2e-6 * t) << d << " lane " << i;
                EXPECT_NEAR(sv.vectors[1].x[i], 3.0 * t, 6e-6 * t) << d << " lane " << i;
            }
        }
        // A scattering medium empties unbounded segments even when it does
        // not absorb.
        StokesVectors sv = someLight(0u);
        m->attenuate(&sv, std::numeric_limits<float>::infinity());
        EXPECT_EQ(sv.vectors[1].x[0], 0.f);
        EXPECT_EQ(sv.axisX.x, 0.f);
    }
}

// The distance to the next scattering is drawn with the density the medium
// reports; with no absorption, the chance of passing a distance d unscattered
// (exp(-sigma d)) is what the attenuation lets through, and the drawn
// distances have the mean 1/sigma.
TEST_F(Media, ScatteringDistanceFollowsTheExponential)
{
    const float s = 25.f;
    auto m = scatteringMedium(0.f, std::make_shared<IsotropicScattering>("scattering"),
                              std::make_shared<UniformSpectrum>("density", s));
    const uint32_t code = (2u << 29) | (40u << 22);
    const float sigma = m->scatterProbaDensity(code);
    EXPECT_FLOAT_EQ(sigma, s);
    std::mt19937_64 engine(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int n = 200000;
    double sum = 0.0;
    int beyond = 0;
    const float d = 0.05f;
    for (int i = 0; i < n; ++i) {
        const double t = -std::log(1.0 - u(engine)) / sigma;
        sum += t;
        beyond += t > d;
    }
    EXPECT_NEAR(sum / n, 1.0 / s, 4.0 / (s * std::sqrt(double(n))));
    StokesVectors sv = someLight(code);
    m->attenuate(&sv, d);
    const double pass = double(beyond) / n;
    EXPECT_NEAR(sv.vectors[0].x[2], pass, 4.0 * std::sqrt(pass * (1.0 - pass) / n));
    EXPECT_NEAR(sv.vectors[0].x[2], std::exp(-double(s) * d), 2e-6);
}

// The scattering operations are the phase function's: the Henyey-Greenstein
// density at cos = -(a.b), samples that follow it (chi-square), and the
// in-scattering product coefficient x phase.
TEST_F(Media, ScatterPdfIsThePhaseFunction)
{
    const double g = 0.6;
    const float s = 8.f;
    auto m = scatteringMedium(1.f, henyeyGreenstein(float(g)), std::make_shared<UniformSpectrum>("density", s));
    const uint32_t code = 4u << 29;
    const Vec3f v = Vec3f(0.2f, -0.4f, -0.9f).normalized();
    auto hg = [&](double c) { return (1.0 - g * g) / (4.0 * pi * std::pow(1.0 + g * g - 2.0 * g * c, 1.5)); };
    for (const Vec3f& w : {Vec3f(0.f, 0.f, 1.f), Vec3f(1.f, 0.f, 0.f), v * -1.f, v}) {
        const double c = -(double(v.x) * w.x + double(v.y) * w.y + double(v.z) * w.z);
        EXPECT_NEAR(m->scatterPdf(v, w, code), hg(c), 1e-5 * hg(c));
    }
    RandomSampler sampler(3);
    const auto r = SphericalChi2::test([&](const Vec3f& w) { return m->scatterPdf(v, w, code); },
                                       [&] { return m->sampleScatterPdf(&sampler, v, code); }, 100000, 48, 24, pi);
    EXPECT_NEAR(r.expectedTotal, 1.0, 3e-3);
    EXPECT_GT(r.pValue, 1e-3) << "chi2 " << r.chi2 << " dof " << r.dof;

    auto iso = scatteringMedium(0.f, std::make_shared<IsotropicScattering>("scattering"),
                                std::make_shared<UniformSpectrum>("density", s));
    StokesVectors sv = someLight(code);
    iso->multiplyScatterVbsdf(&sv, Vec3f(0.f, 0.f, 1.f), Vec3f(1.f, 0.f, 0.f));
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(sv.vectors[1].x[i] * sv.scale, 3.0 * s / (4.0 * pi), 1e-5) << i;
}

// A coefficient that differs between the lanes scatters each wavelength
// differently: the attenuation keeps only the lead lane, attenuated by its
// own a + s, and the dispersion operations drop the other lanes.
TEST_F(Media, DispersiveScatteringKeepsTheLeadLane)
{
    const float a = 5.f;
    auto m = scatteringMedium(a, std::make_shared<IsotropicScattering>("scattering"),
                              std::make_shared<LaneSpectrum>("density"));
    const uint32_t lead = 6u;
    const uint32_t code = (lead << 29) | (9u << 22);
    EXPECT_FLOAT_EQ(m->scatterProbaDensity(code), 10.f * (lead + 1));
    const float d = 0.02f;
    StokesVectors sv = someLight(code);
    m->attenuate(&sv, d);
    for (int i = 0; i < 8; ++i) {
        const double t = i == int(lead) ? std::exp(-(a + 10.0 * (i + 1)) * d) : 0.0;
        EXPECT_NEAR(sv.vectors[1].x[i], 3.0 * t, 1e-5) << i;
        EXPECT_NEAR(sv.spectralFactor[i] * 1.0, i == int(lead) ? 1.0 : 0.0, 1e-6) << i;
    }
    StokesVectors ratios = someLight(code);
    m->multDispersionPdfRatios(&ratios, code);
    EXPECT_EQ(ratios.spectralFactor[0], 0.f);
    EXPECT_EQ(ratios.spectralFactor[lead], 1.f);
    EXPECT_EQ(ratios.vectors[1].x[0], 3.f); // the vectors keep their lanes
    StokesVectors pass = someLight(code);
    m->multPassthroughSlaveWlFactors(&pass, d, code);
    EXPECT_EQ(pass.spectralFactor[1], 0.f);
    EXPECT_EQ(pass.vectors[1].x[1], 0.f);
    EXPECT_EQ(pass.vectors[1].x[lead], 3.f);
}

// The scattering child is written with the medium and read back into its
// slot.
TEST_F(Media, ScatteringChildRoundTrip)
{
    SimpleMedium m("fog");
    auto s = henyeyGreenstein(0.4f);
    ASSERT_TRUE(s->setChild(std::make_shared<UniformSpectrum>("density", 12.f)));
    ASSERT_TRUE(m.setChild(s));
    const std::string text = nodeDocument(m);
    auto read = std::dynamic_pointer_cast<SimpleMedium>(readFirstNode(text));
    ASSERT_TRUE(read) << text;
    ASSERT_TRUE(prepared(*read));
    EXPECT_TRUE(read->isScattering());
    EXPECT_FLOAT_EQ(read->scatterProbaDensity(0u), 12.f);
    const Vec3f a(0.f, 0.f, 1.f), b(0.f, 1.f, 0.f);
    ASSERT_TRUE(prepared(*s));
    EXPECT_FLOAT_EQ(read->scatterPdf(a, b, 0u), s->pdf(a, b, 0u));
    EXPECT_EQ(nodeDocument(*read), text);
}
