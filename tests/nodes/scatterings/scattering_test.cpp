#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/preparedata.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "nodes/scatterings/additivescattering.h"
#include "nodes/scatterings/gegenbauer.h"
#include "nodes/scatterings/hengreenscattering.h"
#include "nodes/scatterings/hengreenscatteringspec.h"
#include "nodes/scatterings/isotropicscattering.h"
#include "nodes/scatterings/rayleighscattering.h"
#include "nodes/scatterings/tabulatedscattering.h"
#include "nodes/spectra/angularspectrum.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"
#include "tests/support/sphericalchi2.h"

using GableTypes::Value;
using Vec3f = GableMath::Vec3<float>;

namespace {

constexpr double pi = 3.14159265358979323846;

class Scattering : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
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

// Hands out a fixed list of numbers, then 0.5.
class ListSampler : public AbstractSampler
{
public:
    explicit ListSampler(std::vector<double> v) : m_values(std::move(v)) {}
    double next() override { return m_next < m_values.size() ? m_values[m_next++] : 0.5; }
    bool metropolisType() const override { return false; }

protected:
    void nextVectorInternal() override {}

private:
    std::vector<double> m_values;
    size_t m_next = 0;
};

// A spectrum whose lane k holds k + 1 (1 .. 8), at the lead lane of a full
// code too: it varies over every packet.
class LaneSpectrum : public DeclaredNode<LaneSpectrum, AbstractSpectrum>
{
public:
    static constexpr const char* typeNameStatic = "lanes";
    using DeclaredNode::DeclaredNode;
    float value(uint32_t code) const override { return float(code >> 29) + 1.f; }
    SSVec packedValues(uint32_t) const override { return SSVec::fromLanes(1, 2, 3, 4, 5, 6, 7, 8); }
};

bool prepared(const AbstractSceneNode& node)
{
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    return node.prepare(*data);
}

template <class T>
std::shared_ptr<T> node(std::initializer_list<std::pair<const char*, float>> spectra = {})
{
    auto n = std::make_shared<T>("s");
    for (const auto& [slot, value] : spectra)
        EXPECT_TRUE(n->setChild(std::make_shared<UniformSpectrum>(slot, value))) << slot;
    EXPECT_TRUE(prepared(*n));
    return n;
}

std::shared_ptr<HenGreenScattering> hg(float g)
{
    auto n = std::make_shared<HenGreenScattering>("hg");
    EXPECT_TRUE(n->setParameter("g", Value(g)));
    EXPECT_TRUE(prepared(*n));
    return n;
}

// The analytic Henyey-Greenstein density at the scattering cosine c.
double henyeyGreenstein(double g, double c)
{
    return (1.0 - g * g) / (4.0 * pi * std::pow(1.0 + g * g - 2.0 * g * c, 1.5));
}

// A table of the phase value f(cos theta) at every degree, the same at
// every listed wavelength unless scale gives each wavelength its factor.
std::shared_ptr<AngularSpectrum> phaseTable(const std::function<double(double)>& f,
                                            std::vector<float> wavelengths = {5.8e-7f},
                                            std::vector<float> scale = {})
{
    std::vector<double> degrees;
    std::vector<float> values;
    for (int d = 0; d <= 180; ++d) {
        degrees.push_back(d);
        for (size_t w = 0; w < wavelengths.size(); ++w)
            values.push_back(float(f(std::cos(d * pi / 180.0)) * (scale.empty() ? 1.f : scale[w])));
    }
    auto t = std::make_shared<AngularSpectrum>("phasefunc");
    EXPECT_TRUE(t->set(degrees, wavelengths, values));
    t->setInterp(AngularSpectrum::Cos);
    return t;
}

std::shared_ptr<TabulatedScattering> tabulated(const std::shared_ptr<AngularSpectrum>& table)
{
    auto n = std::make_shared<TabulatedScattering>("tab");
    EXPECT_TRUE(n->setChild(table));
    EXPECT_TRUE(prepared(*n));
    return n;
}

struct Phase
{
    std::string label;
    std::shared_ptr<AbstractScattering> node;
};

std::vector<Phase> phases()
{
    return {
        {"isotropic", node<IsotropicScattering>()},
        {"rayleigh", node<RayleighScattering>()},
        {"hg 0", hg(0.f)},
        {"hg 0.5", hg(0.5f)},
        {"hg -0.7", hg(-0.7f)},
        {"hg 0.9", hg(0.9f)},
        {"hg spectral 0.8", node<HenGreenScatteringSpec>({{"g", 0.8f}})},
        {"hg spectral -0.2", node<HenGreenScatteringSpec>({{"g", -0.2f}})},
        {"gegenbauer 0.5/0.5", node<GegenBauer>()},
        {"gegenbauer 0.5/1", node<GegenBauer>({{"alpha", 1.f}})},
        {"gegenbauer -0.3/2", node<GegenBauer>({{"gGen", -0.3f}, {"alpha", 2.f}})},
        {"gegenbauer 0.8/-0.3", node<GegenBauer>({{"gGen", 0.8f}, {"alpha", -0.3f}})},
        // At the guards (alpha or g of 0 act as -1e-6), where single
        // precision would lose the density and the inversion.
        {"gegenbauer 0.6/0", node<GegenBauer>({{"gGen", 0.6f}, {"alpha", 0.f}})},
        {"gegenbauer 0/0.7", node<GegenBauer>({{"gGen", 0.f}, {"alpha", 0.7f}})},
        {"hg spectral 0", node<HenGreenScatteringSpec>({{"g", 0.f}})},
        {"hg 0.97", hg(0.97f)},
        {"tabulated uniform", tabulated(phaseTable([](double) { return 1.0 / (4.0 * pi); }))},
        {"tabulated hg 0.5", tabulated(phaseTable([](double c) { return henyeyGreenstein(0.5, c); }))},
    };
}

// The known direction of the tests: light arrives along +z, so forward
// scattering (w = -v) is +z, where the quadrature is densest.
const Vec3f down(0.f, 0.f, -1.f);

} // namespace

TEST_F(Scattering, Registration)
{
    const auto& info = AbstractSceneNode::registeredClasses.at("scattering");
    EXPECT_EQ(info.defaultType, "isotropic");
    const std::vector<std::string> listed = {"isotropic", "additive",           "henyeygreenstein",
                                             "henyeygreensteinspectral", "gegenbauerspectral", "rayleigh",
                                             "tabulated", "linked"};
    EXPECT_EQ(info.listedTypes, listed);
    for (const std::string& type : listed) {
        SCOPED_TRACE(type);
        auto n = AbstractSceneNode::createObject("scattering", type, "s");
        ASSERT_TRUE(n);
        EXPECT_EQ(n->typeName(), type);
        EXPECT_EQ(n->className(), "scattering");
    }
    auto geg = std::make_shared<GegenBauer>("g");
    ASSERT_EQ(geg->fixedChildren().size(), 3u);
    EXPECT_EQ(geg->fixedChildren()[0]->name(), "density");
    EXPECT_EQ(geg->fixedChildren()[1]->name(), "gGen");
    EXPECT_EQ(geg->fixedChildren()[2]->name(), "alpha");
    auto tab = std::make_shared<TabulatedScattering>("t");
    ASSERT_EQ(tab->fixedChildren().size(), 2u);
    EXPECT_EQ(tab->fixedChildren()[0]->name(), "phasefunc");
    EXPECT_EQ(tab->fixedChildren()[1]->name(), "density");
}

// The table is used per steradian as given: its default (all 0) and a table
// with no positive value fail; negative values somewhere do not. A table
// that varies over the wavelengths makes even a grey coefficient
// dispersive, one that does not leaves the lanes alone.
TEST_F(Scattering, TabulatedPreparationAndDispersion)
{
    TabulatedScattering plain("t");
    LogCapture::instance().clear();
    EXPECT_FALSE(prepared(plain));
    EXPECT_TRUE(LogCapture::instance().containsPart("Error : Negative values for phase function"));
    TabulatedScattering negative("n");
    ASSERT_TRUE(negative.setChild(phaseTable([](double) { return -1.0; })));
    EXPECT_FALSE(prepared(negative));
    TabulatedScattering mixed("m");
    ASSERT_TRUE(mixed.setChild(phaseTable([](double c) { return c; })));
    EXPECT_TRUE(prepared(mixed));

    const uint32_t code = (2u << 29) | (40u << 22);
    auto grey = tabulated(phaseTable([](double c) { return henyeyGreenstein(0.3, c); }));
    EXPECT_FALSE(grey->isDispersive(code));
    EXPECT_NEAR(grey->pdf(down, Vec3f(0.f, 0.f, 1.f), code), henyeyGreenstein(0.3, 1.0),
                2e-3 * henyeyGreenstein(0.3, 1.0));
    auto coloured = tabulated(phaseTable([](double c) { return henyeyGreenstein(0.3, c); },
                                         {4e-7f, 7e-7f}, {1.f, 2.f}));
    EXPECT_TRUE(coloured->isDispersive(code));
    EXPECT_EQ(coloured->probaDensity(code), 1.f); // the lead lane of the grey coefficient
    StokesVectors sv(StokesVectors::Radiance, 1);
    sv.setZero(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
    sv.addSource(0, SSVec(1.f));
    sv.wavelengthCode = code;
    coloured->attenuate(&sv);
    for (int lane = 0; lane < 8; ++lane)
        EXPECT_EQ(sv.spectralFactor[lane], lane == 2 ? 1.f : 0.f) << lane;

    // Through a document, table and coefficient intact.
    TabulatedScattering t("t");
    ASSERT_TRUE(t.setChild(phaseTable([](double c) { return henyeyGreenstein(0.3, c); })));
    ASSERT_TRUE(t.setChild(std::make_shared<UniformSpectrum>("density", 3.f)));
    auto back = std::dynamic_pointer_cast<TabulatedScattering>(readFirstNode(nodeDocument(t, "lybin")));
    ASSERT_TRUE(back);
    ASSERT_TRUE(prepared(*back));
    EXPECT_EQ(back->density(0), 3.f);
    EXPECT_EQ(back->pdf(down, Vec3f(0.f, 0.f, 1.f), code), grey->pdf(down, Vec3f(0.f, 0.f, 1.f), code));
}

// A table whose integral over the sphere is not 1 is kept as it stands
// (documents rely on its values) but prepared with a warning that names the
// node and the integral; a normalised table, also a measured-looking one,
// prepares quietly.
TEST_F(Scattering, TabulatedTableNotIntegratingToOneWarns)
{
    struct Case { const char* label; std::shared_ptr<AngularSpectrum> table; const char* warning; };
    const Case cases[] = {
        {"uniform 1/(4 pi)", phaseTable([](double) { return 1.0 / (4.0 * pi); }), nullptr},
        {"hg 0.5", phaseTable([](double c) { return henyeyGreenstein(0.5, c); }), nullptr},
        {"uniform 1", phaseTable([](double) { return 1.0; }), "integrates to 12.57 over the sphere, not 1"},
        {"half hg", phaseTable([](double c) { return 0.5 * henyeyGreenstein(0.3, c); }),
         "integrates to 0.5 over the sphere, not 1"},
        {"hg doubled at one end of the band",
         phaseTable([](double c) { return henyeyGreenstein(0.3, c); }, {4e-7f, 7e-7f}, {1.f, 2.f}),
         "integrates to between 1 and 2 over the sphere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto n = std::make_shared<TabulatedScattering>("haze");
        ASSERT_TRUE(n->setChild(c.table));
        LogCapture::instance().clear();
        ASSERT_TRUE(prepared(*n));
        EXPECT_EQ(LogCapture::instance().containsPart("Phase function \"haze\""), c.warning != nullptr);
        if (c.warning) {
            EXPECT_TRUE(LogCapture::instance().contains(kWarning, c.warning));
        }
    }
    // The values are used unchanged.
    auto one = tabulated(phaseTable([](double) { return 1.0; }));
    EXPECT_FLOAT_EQ(one->pdf(down, Vec3f(0.f, 0.f, 1.f), 0), 1.f);
}

// Every phase function integrates to 1 over the sphere, and the mean
// scattering cosine of Henyey-Greenstein is g.
TEST_F(Scattering, NormalisationAndMeanCosine)
{
    const uint32_t code = 3u << 29;
    for (const Phase& p : phases()) {
        SCOPED_TRACE(p.label);
        const double integral = SphericalChi2::integrate(
            [&](const Vec3f& w) { return p.node->pdf(down, w, code); }, pi, 6000, 64);
        EXPECT_NEAR(integral, 1.0, 1e-3);
    }
    for (float g : {-0.7f, 0.f, 0.3f, 0.9f}) {
        SCOPED_TRACE(g);
        auto h = hg(g);
        // w.(-v) is the scattering cosine; with v = -z it is w.z.
        const double mean = SphericalChi2::integrate([&](const Vec3f& w) { return h->pdf(down, w, 0) * w.z; }, pi,
                                                     6000, 16);
        EXPECT_NEAR(mean, g, 1e-3);
        // The density is the Henyey-Greenstein one.
        for (double c : {-1.0, -0.3, 0.2, 0.95}) {
            const Vec3f w(float(std::sqrt(1 - c * c)), 0.f, float(c));
            EXPECT_NEAR(h->pdf(down, w, 0), henyeyGreenstein(g, c), 2e-5 * henyeyGreenstein(g, c));
        }
        // Samples have that mean too.
        RandomSampler sampler(5);
        double sum = 0.0;
        const int n = 200000;
        for (int i = 0; i < n; ++i)
            sum += h->samplePdf(&sampler, down, 0).z;
        EXPECT_NEAR(sum / n, g, 5e-3);
    }
}

// Sampled directions follow the density the type reports (chi-square), for
// a known direction along the axis and an oblique one.
TEST_F(Scattering, SamplesFollowTheReportedDensity)
{
    const Vec3f oblique = Vec3f(0.3f, -0.5f, 0.8f).normalized();
    const uint32_t code = 6u << 29;
    for (const Phase& p : phases()) {
        for (const Vec3f& v : {down, oblique}) {
            SCOPED_TRACE(p.label + (v == down ? " axis" : " oblique"));
            RandomSampler sampler(11);
            const auto r = SphericalChi2::test([&](const Vec3f& w) { return p.node->pdf(v, w, code); },
                                               [&] { return p.node->samplePdf(&sampler, v, code); }, 200000, 64,
                                               24, pi);
            EXPECT_NEAR(r.expectedTotal, 1.0, 3e-3);
            EXPECT_GT(r.pValue, 1e-3) << "chi2 " << r.chi2 << " dof " << r.dof;
        }
    }
}

TEST_F(Scattering, GegenbauerReducesToHenyeyGreenstein)
{
    auto geg = node<GegenBauer>();
    auto h = hg(0.5f);
    for (double c = -1.0; c <= 1.0; c += 0.125) {
        const Vec3f w(float(std::sqrt(std::max(0.0, 1 - c * c))), 0.f, float(c));
        EXPECT_NEAR(geg->pdf(down, w, 0), h->pdf(down, w, 0), 1e-5f * h->pdf(down, w, 0)) << c;
    }
    // g = 0.5, alpha = 1, forward: alpha g (1 - g^2)^2 / (pi [(1+g)^2 - (1-g)^2] (1-g)^4).
    auto one = node<GegenBauer>({{"alpha", 1.f}});
    EXPECT_NEAR(one->pdf(down, -down, 0), 0.28125 / (2.0 * pi * 0.0625), 1e-5);
    // Clamps: a gGen of 2 acts as 0.999, an alpha of -3 as -0.499, zeros as -1e-6.
    struct Case { float g, alpha, gAs, alphaAs; };
    const Case cases[] = {{2.f, 0.5f, 0.999f, 0.5f}, {0.5f, -3.f, 0.5f, -0.499f}, {0.f, 0.5f, -1e-6f, 0.5f},
                          {0.5f, 0.f, 0.5f, -1e-6f}, {1e-7f, 0.5f, 1e-6f, 0.5f}};
    for (const Case& c : cases) {
        auto a = node<GegenBauer>({{"gGen", c.g}, {"alpha", c.alpha}});
        auto b = node<GegenBauer>({{"gGen", c.gAs}, {"alpha", c.alphaAs}});
        EXPECT_EQ(a->shape(0).g, c.gAs);
        EXPECT_EQ(a->shape(0).alpha, c.alphaAs);
        const Vec3f w = Vec3f(0.2f, 0.3f, 0.5f).normalized();
        EXPECT_EQ(a->pdf(down, w, 0), b->pdf(down, w, 0));
    }
    // The end points of the inversion: a sphere sample equal to v gives v
    // (backward), one equal to -v gives -v (forward).
    ListSampler atSouth({0.0, 0.0}); // z = 2 u - 1 = -1
    const Vec3f back = geg->samplePdf(&atSouth, down, 0);
    EXPECT_NEAR(back.z, -1.f, 1e-6f);
    ListSampler atSouthAgain({0.0, 0.0});
    const Vec3f fwd = geg->samplePdf(&atSouthAgain, Vec3f(0.f, 0.f, 1.f), 0);
    EXPECT_NEAR(fwd.z, -1.f, 1e-6f);
}

TEST_F(Scattering, ComposedDirections)
{
    const Vec3f v = Vec3f(0.2f, 0.4f, -0.7f).normalized();
    RandomSampler sampler(3);
    for (int i = 0; i < 1000; ++i) {
        const Vec3f s = sampler.sampleUnitSphereF();
        const float e = s.dot(v);
        const float c = float(2.0 * sampler.next() - 1.0);
        const Vec3f w = AbstractScattering::composeScatteredDirection(s, v, e, c);
        ASSERT_NEAR(w.length(), 1.f, 1e-5f);
        ASSERT_NEAR(-w.dot(v), c, 1e-5f);
        // The azimuth is that of the sphere sample.
        ASSERT_NEAR(v.cross(w).normalized().dot(v.cross(s).normalized()), 1.f, 1e-3f);
    }
    EXPECT_EQ(AbstractScattering::composeScatteredDirection(v, v, 1.f, 0.25f), v * -0.25f);
    EXPECT_EQ(AbstractScattering::composeScatteredDirection(v, v, 1.f, 3.f), -v);
}

TEST_F(Scattering, Rayleigh)
{
    auto r = node<RayleighScattering>();
    const Vec3f a(0.f, 0.f, 1.f);
    RandomSampler sampler(1);
    EXPECT_EQ(r->pdf(a, a, 0), 0.07957747f);
    // Directions ignore v, even the zero vector.
    const Vec3f s = r->samplePdf(&sampler, Vec3f(0.f, 0.f, 0.f), 0);
    EXPECT_NEAR(s.length(), 1.f, 1e-6f);

    // Unpolarised light of intensity 1 scattered between a and b.
    auto scatter = [&](const Vec3f& from, const Vec3f& to) {
        StokesVectors sv(StokesVectors::Radiance, 1);
        sv.setZero(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
        sv.addSource(0, SSVec(1.f));
        r->multiplyVBsdf(&sv, from, to);
        return sv;
    };
    // At right angles: fully polarised, I = 0.5, Q = -0.5 in the scattering plane's frame.
    const StokesVectors right = scatter(a, Vec3f(1.f, 0.f, 0.f));
    EXPECT_FLOAT_EQ(right.scale, 0.1193662f);
    EXPECT_FLOAT_EQ(right.vectors[0].x[0], 0.5f);
    EXPECT_FLOAT_EQ(right.vectors[0].y[0], -0.5f);
    EXPECT_FLOAT_EQ(right.vectors[0].z[0], 0.f);
    EXPECT_FLOAT_EQ(right.vectors[0].w[0], 0.f);

    // The intensity factor is 3/(16 pi)(1 + mu^2): symmetric between forward
    // and backward, the same with a and b exchanged, and a density over the
    // sphere (it integrates to 1).
    auto intensity = [&](const Vec3f& from, const Vec3f& to) {
        const StokesVectors sv = scatter(from, to);
        return double(sv.vectors[0].x[2]) * sv.scale;
    };
    for (double mu : {-0.9, -0.5, 0.1, 0.6, 0.99}) {
        const Vec3f b(float(std::sqrt(1 - mu * mu)), 0.f, float(mu));
        const Vec3f bBack(b.x, 0.f, -b.z);
        EXPECT_NEAR(intensity(a, b), 3.0 / (16.0 * pi) * (1.0 + mu * mu), 1e-6);
        EXPECT_NEAR(intensity(a, b), intensity(a, bBack), 1e-7);
        EXPECT_NEAR(intensity(a, b), intensity(b, a), 1e-7);
    }
    const double total =
        SphericalChi2::integrate([&](const Vec3f& w) { return intensity(a, w); }, pi, 400, 16);
    EXPECT_NEAR(total, 1.0, 1e-4);
    // Straight through and straight back: unpolarised, I = 1 (times 3/(8 pi)).
    for (const Vec3f& b : {a, -a}) {
        const StokesVectors sv = scatter(a, b);
        EXPECT_FLOAT_EQ(sv.vectors[0].x[0], 1.f);
        EXPECT_FLOAT_EQ(sv.vectors[0].y[0], 0.f);
    }
}

TEST_F(Scattering, DepolarisingTypesScaleIntensityByPhaseAndDensity)
{
    auto h = node<HenGreenScatteringSpec>({{"g", 0.4f}, {"density", 2.f}});
    auto iso = node<IsotropicScattering>({{"density", 3.f}});
    const Vec3f a(0.f, 0.f, 1.f), b = Vec3f(0.6f, 0.f, 0.8f);
    for (const AbstractScattering* s : {static_cast<const AbstractScattering*>(h.get()), static_cast<const AbstractScattering*>(iso.get())}) {
        SCOPED_TRACE(s->typeName());
        StokesVectors sv(StokesVectors::Radiance, 2);
        sv.setZero(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
        sv.addSourceIQUV(0, SSVec(1.f), SSVec(0.5f), SSVec(0.25f), SSVec(0.1f));
        sv.addSource(1, SSVec(4.f));
        sv.wavelengthCode = 2u << 29;
        s->multiplyVBsdf(&sv, a, b);
        const float f = s->pdf(a, b, sv.wavelengthCode) * s->density(sv.wavelengthCode);
        EXPECT_FLOAT_EQ(sv.vectors[0].x[4] * sv.scale, f);
        EXPECT_FLOAT_EQ(sv.vectors[1].x[4] * sv.scale, 4.f * f);
        EXPECT_EQ(sv.vectors[0].y[4], 0.f);
        EXPECT_EQ(sv.vectors[0].z[4], 0.f);
        EXPECT_EQ(sv.vectors[0].w[4], 0.f);
    }
}

TEST_F(Scattering, HenyeyGreensteinParameterAndSpectralEdges)
{
    struct Case { Value value; bool ok; float stored; };
    const Case cases[] = {{Value(2.f), true, 0.999f},    {Value(-5.f), true, -0.999f},
                          {Value(true), false, 0.f},      {Value(std::string("0.25")), true, 0.25f},
                          {Value(std::string("x")), false, 0.f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString());
        HenGreenScattering h("h");
        EXPECT_EQ(h.setParameter("g", c.value), c.ok);
        EXPECT_EQ(h.g(), c.stored);
    }
    HenGreenScattering h("h");
    EXPECT_EQ(h.g(), 0.5f);
    EXPECT_FALSE(h.setParameter("G", Value(0.1f)));
    EXPECT_EQ(h.g(), 0.5f);
    const ParameterList list = h.parameters();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->realMin(), -double(0.999f));
    EXPECT_EQ(list[0]->realMax(), double(0.999f));
    EXPECT_EQ(list[0]->decimals(), 3u);

    // g = 0: isotropic, and the sampled direction is the sphere sample.
    auto zero = hg(0.f);
    RandomSampler s1(9), s2(9);
    const Vec3f w = zero->samplePdf(&s1, down, 0);
    const Vec3f sphere = s2.sampleUnitSphereF();
    EXPECT_NEAR((w - sphere).length(), 0.f, 1e-6f);
    EXPECT_FLOAT_EQ(zero->pdf(down, Vec3f(0.6f, 0.f, 0.8f), 0), 0.07957747f);
    // g = 0.999 forward: (1 - g^2) / (4 pi (1 - g)^3).
    const double g = double(0.999f);
    EXPECT_NEAR(hg(0.999f)->pdf(down, -down, 0), (1 - g * g) / (4 * pi * std::pow(1 - g, 3)),
                2e-3 * (1 - g * g) / (4 * pi * std::pow(1 - g, 3)));

    // The spectral type takes a g beyond 0.999 as 0.999 for sampling and
    // for the density alike: the density of the directions it draws, and
    // never negative (g = 1.5 as given has 1 - g^2 < 0 everywhere, g = 1 an
    // infinite forward peak).
    const auto grey = hg(0.999f);
    const Vec3f side(1.f, 0.f, 0.f);
    for (const float g : {1.5f, 1.f, -3.f}) {
        SCOPED_TRACE(g);
        auto wild = node<HenGreenScatteringSpec>({{"g", g}});
        const float limit = g > 0.f ? 0.999f : -0.999f;
        RandomSampler a(4), b(4);
        EXPECT_EQ(wild->samplePdf(&a, down, 0), HenGreenScattering::sample(&b, down, limit));
        for (const Vec3f& to : {side, -down, down}) {
            EXPECT_GT(wild->pdf(down, to, 0), 0.f);
            EXPECT_EQ(wild->pdf(down, to, 0), HenGreenScattering::phase(limit, down, to));
        }
    }
    EXPECT_EQ(node<HenGreenScatteringSpec>({{"g", 1.5f}})->pdf(down, -down, 0), grey->pdf(down, -down, 0));
}

// A strong asymmetry puts the density's peak within a milliradian, where
// the scattering cosine differs from 1 by some 1e-6: the density reported
// for a direction is that of its angle, and the directions drawn follow it
// (Kolmogorov-Smirnov on 1 - cos), both taken from the float components
// in long double. Gegenbauer's alpha = 0.5 is Henyey-Greenstein's law.
TEST_F(Scattering, StrongAsymmetryDensityAndDrawsNearThePeak)
{
    using LD = long double;
    const auto oneMinusCos = [](const Vec3f& a, const Vec3f& b) {
        // 1 - cos(-a, b) = 1 + cos(a, b) = (|a + b|^2 - (|a| - |b|)^2) / (2 |a| |b|).
        const LD dx = LD(a.x) + b.x, dy = LD(a.y) + b.y, dz = LD(a.z) + b.z;
        const LD aa = LD(a.x) * a.x + LD(a.y) * a.y + LD(a.z) * a.z;
        const LD bb = LD(b.x) * b.x + LD(b.y) * b.y + LD(b.z) * b.z;
        const LD diff = std::sqrt(aa) - std::sqrt(bb);
        return (dx * dx + dy * dy + dz * dz - diff * diff) / (2 * std::sqrt(aa * bb));
    };
    const Vec3f v = Vec3f(0.3f, -0.5f, 0.8f).normalized();
    const Vec3f u = v.cross(Vec3f(1.f, 0.f, 0.f)).normalized();
    struct Case { std::string label; float g; std::shared_ptr<AbstractScattering> node; };
    const Case cases[] = {{"hg", 0.999f, hg(0.999f)},
                          {"hg", -0.999f, hg(-0.999f)},
                          {"hg", 0.99f, hg(0.99f)},
                          {"gegenbauer", 0.999f, node<GegenBauer>({{"gGen", 0.999f}, {"alpha", 0.5f}})},
                          {"gegenbauer", -0.999f, node<GegenBauer>({{"gGen", -0.999f}, {"alpha", 0.5f}})}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label + " " + std::to_string(c.g));
        const LD g = std::fabs(LD(c.g));
        // The peak lies along -v for g > 0 and along v for g < 0; -a is the peak.
        const Vec3f peak = c.g > 0.f ? -v : v;
        const Vec3f a = c.g > 0.f ? v : -v;
        for (const double theta : {0.0, 1e-4, 3e-4, 1e-3, 3e-3, 0.1}) {
            const Vec3f w = (peak * float(std::cos(theta)) + u * float(std::sin(theta))).normalized();
            const LD d = (1 - g) * (1 - g) + 2 * g * oneMinusCos(a, w);
            const LD expected = (1 - g * g) / (4 * LD(pi) * d * std::sqrt(d));
            EXPECT_NEAR(c.node->pdf(v, w, 0) / double(expected), 1.0, 1e-5) << theta;
        }
        // Draws: F(x) = 1 - (1 - g^2) / (2 g) (1 / sqrt((1 - g)^2 + 2 g x) - 1 / (1 + g))
        // for x = 1 - cos about the peak.
        const auto cdf = [&](LD x) {
            return 1 - (1 - g * g) / (2 * g) * (1 / std::sqrt((1 - g) * (1 - g) + 2 * g * x) - 1 / (1 + g));
        };
        RandomSampler sampler(21);
        const int n = 200000;
        std::vector<LD> xs(n);
        for (LD& x : xs)
            x = oneMinusCos(a, c.node->samplePdf(&sampler, v, 0));
        std::sort(xs.begin(), xs.end());
        LD ks = 0;
        for (int i = 0; i < n; ++i) {
            const LD f = cdf(xs[std::size_t(i)]);
            ks = std::max({ks, std::fabs(f - LD(i) / n), std::fabs(f - LD(i + 1) / n)});
        }
        // 1.95 / sqrt(n): the 0.1 % level of the statistic.
        EXPECT_LT(double(ks), 1.95 / std::sqrt(double(n)));
    }
}

// A scattering coefficient below 0 or not a number anywhere in the band
// fails the preparation with a message that says where.
TEST_F(Scattering, NegativeDensityFailsPreparation)
{
    struct Case { const char* label; std::shared_ptr<DensityScattering> node; float density; bool ok; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"isotropic 0", std::make_shared<IsotropicScattering>("s"), 0.f, true},
        {"isotropic -2", std::make_shared<IsotropicScattering>("s"), -2.f, false},
        {"hg -1", std::make_shared<HenGreenScattering>("s"), -1.f, false},
        {"rayleigh NaN", std::make_shared<RayleighScattering>("s"), nan, false},
        {"hg spectral inf", std::make_shared<HenGreenScatteringSpec>("s"),
         std::numeric_limits<float>::infinity(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(c.node->setChild(std::make_shared<UniformSpectrum>("density", c.density)));
        LogCapture::instance().clear();
        EXPECT_EQ(prepared(*c.node), c.ok);
        EXPECT_EQ(LogCapture::instance().containsPart("the scattering density is"), !c.ok);
    }
}

TEST_F(Scattering, DispersionKeepsTheLeadLane)
{
    const uint32_t code = (5u << 29) | 12345u;
    auto lanes = std::make_shared<LaneSpectrum>("density");
    auto lanesG = std::make_shared<LaneSpectrum>("g");
    auto dispersiveDensity = std::make_shared<IsotropicScattering>("d");
    ASSERT_TRUE(dispersiveDensity->setChild(lanes));
    ASSERT_TRUE(prepared(*dispersiveDensity));
    auto dispersiveG = node<HenGreenScatteringSpec>();
    ASSERT_TRUE(dispersiveG->setChild(lanesG));
    ASSERT_TRUE(prepared(*dispersiveG));
    auto dispersiveAlpha = node<GegenBauer>();
    ASSERT_TRUE(dispersiveAlpha->setChild(std::make_shared<LaneSpectrum>("alpha")));
    ASSERT_TRUE(prepared(*dispersiveAlpha));
    auto uniform = node<HenGreenScatteringSpec>({{"density", 2.f}, {"g", 0.3f}});

    auto light = [&] {
        StokesVectors sv(StokesVectors::Radiance, 2);
        sv.setZero(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
        sv.addSourceIQUV(0, SSVec(1.f), SSVec(0.5f), SSVec(0.25f), SSVec(0.1f));
        sv.addSource(1, SSVec(3.f));
        sv.spectralFactor = SSVec(2.f);
        sv.wavelengthCode = code;
        return sv;
    };
    auto onlyLead = [](const SSVec& v, float lead) {
        for (int k = 0; k < 8; ++k)
            if (v[k] != (k == 5 ? lead : 0.f))
                return false;
        return true;
    };

    // Not dispersive: nothing changes, and the distance density is the common value.
    {
        StokesVectors sv = light();
        uniform->attenuate(&sv);
        uniform->multDispersionPdfRatios(&sv, code);
        uniform->multPassthroughSlaveWlFactors(&sv, 1.f, code);
        EXPECT_TRUE(sv.spectralFactor == SSVec(2.f));
        EXPECT_TRUE(sv.vectors[0].y == SSVec(0.5f));
        EXPECT_TRUE(sv.vectors[1].x == SSVec(3.f));
        EXPECT_EQ(uniform->probaDensity(code), 2.f);
        EXPECT_FALSE(uniform->isDispersive(code));
    }
    for (const AbstractScattering* s : {static_cast<const AbstractScattering*>(dispersiveDensity.get()),
                                        static_cast<const AbstractScattering*>(dispersiveG.get()),
                                        static_cast<const AbstractScattering*>(dispersiveAlpha.get())}) {
        SCOPED_TRACE(s->typeName());
        EXPECT_TRUE(s->isDispersive(code));
        StokesVectors sv = light();
        s->attenuate(&sv);
        EXPECT_TRUE(onlyLead(sv.spectralFactor, 2.f));
        EXPECT_TRUE(onlyLead(sv.vectors[0].x, 1.f));
        EXPECT_TRUE(onlyLead(sv.vectors[0].y, 0.5f));
        EXPECT_TRUE(onlyLead(sv.vectors[0].z, 0.25f));
        EXPECT_TRUE(onlyLead(sv.vectors[0].w, 0.1f));
        EXPECT_TRUE(onlyLead(sv.vectors[1].x, 3.f));

        StokesVectors ratios = light();
        s->multDispersionPdfRatios(&ratios, code);
        EXPECT_TRUE(onlyLead(ratios.spectralFactor, 2.f));
        EXPECT_TRUE(ratios.vectors[0].x == SSVec(1.f));

        StokesVectors through = light();
        s->multPassthroughSlaveWlFactors(&through, 1.f, code);
        EXPECT_TRUE(onlyLead(through.spectralFactor, 2.f));
        EXPECT_TRUE(onlyLead(through.vectors[1].x, 3.f));
    }
    // The distance density of a dispersive scattering is its lead lane.
    EXPECT_EQ(dispersiveDensity->probaDensity(code), 6.f);
    EXPECT_EQ(dispersiveG->probaDensity(code), 1.f);
}

TEST_F(Scattering, PreparationAndLinks)
{
    struct Case { const char* label; std::shared_ptr<AbstractScattering> node; const char* child; };
    const Case cases[] = {
        {"isotropic", std::make_shared<IsotropicScattering>("s"), "density"},
        {"rayleigh", std::make_shared<RayleighScattering>("s"), "density"},
        {"hg", std::make_shared<HenGreenScattering>("s"), "density"},
        {"hg spectral density", std::make_shared<HenGreenScatteringSpec>("s"), "density"},
        {"hg spectral g", std::make_shared<HenGreenScatteringSpec>("s"), "g"},
        {"gegenbauer gGen", std::make_shared<GegenBauer>("s"), "gGen"},
        {"gegenbauer alpha", std::make_shared<GegenBauer>("s"), "alpha"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(prepared(*c.node));
        ASSERT_TRUE(c.node->removeChild(c.child));
        EXPECT_FALSE(prepared(*c.node));
    }
    LinkedNode<AbstractScattering> link("l");
    ASSERT_TRUE(link.setParameter("target", Value(std::string("fog"))));
    LogCapture::instance().clear();
    EXPECT_FALSE(prepared(link));
    EXPECT_TRUE(LogCapture::instance().contains("Linked scattering has no valid target \"fog\"", kError));
    RandomSampler sampler(1);
    EXPECT_EQ(link.pdf(down, down, 0), 0.f);
    EXPECT_EQ(link.samplePdf(&sampler, down, 0), Vec3f(0.f, 0.f, 0.f));
    EXPECT_EQ(link.probaDensity(0), 0.f);
}

TEST_F(Scattering, DocumentRoundTrip)
{
    HenGreenScattering h("h");
    ASSERT_TRUE(h.setParameter("g", Value(-0.35f)));
    ASSERT_TRUE(h.setChild(std::make_shared<UniformSpectrum>("density", 4.f)));
    GegenBauer geg("geg");
    ASSERT_TRUE(geg.setChild(std::make_shared<UniformSpectrum>("alpha", 1.5f)));
    for (const char* format : {"lyxml", "lybin"}) {
        SCOPED_TRACE(format);
        auto back = std::dynamic_pointer_cast<HenGreenScattering>(readFirstNode(nodeDocument(h, format)));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->g(), -0.35f);
        ASSERT_TRUE(prepared(*back));
        EXPECT_EQ(back->density(0), 4.f);
        auto gb = std::dynamic_pointer_cast<GegenBauer>(readFirstNode(nodeDocument(geg, format)));
        ASSERT_TRUE(gb);
        ASSERT_TRUE(prepared(*gb));
        EXPECT_EQ(gb->shape(0).alpha, 1.5f);
        EXPECT_EQ(gb->shape(0).g, 0.5f);
    }
}

namespace {
// An additive node of an isotropic child (density 1) and a Henyey-Greenstein
// one (density 2, g = 0.5), the second behind a link.
std::shared_ptr<AdditiveScattering> isoPlusHg(std::shared_ptr<HenGreenScattering>* hgOut)
{
    auto add = std::make_shared<AdditiveScattering>("add");
    EXPECT_TRUE(add->setChild(std::make_shared<IsotropicScattering>("scattering1")));
    auto h = std::make_shared<HenGreenScattering>("fog");
    EXPECT_TRUE(h->setChild(std::make_shared<UniformSpectrum>("density", 2.f)));
    auto link = std::make_shared<LinkedNode<AbstractScattering>>("scattering2");
    EXPECT_TRUE(link->setParameter("target", Value(std::string("fog"))));
    link->setTarget(h);
    EXPECT_TRUE(add->setChild(link));
    EXPECT_TRUE(prepared(*h));
    EXPECT_TRUE(prepared(*add));
    *hgOut = h;
    return add;
}
} // namespace

TEST_F(Scattering, AdditiveSumsItsChildren)
{
    std::shared_ptr<HenGreenScattering> h;
    auto add = isoPlusHg(&h);
    ASSERT_EQ(add->scatterings().size(), 2u);
    EXPECT_EQ(add->scatterings()[1], h.get()); // the link's target
    EXPECT_EQ(add->density(0), 3.f);
    EXPECT_TRUE(add->packedDensity(0) == SSVec(3.f));
    EXPECT_EQ(add->probaDensity(0), 3.f);
    const Vec3f a(0.f, 0.f, 1.f), b = Vec3f(0.6f, 0.f, -0.8f);
    const float pHg = h->pdf(a, b, 0);
    EXPECT_FLOAT_EQ(add->pdf(a, b, 0), 0.5f * (0.07957747f + pHg));

    // The contributions add up: I = 1/(4 pi) + 2 p_HG for unpolarised unit light.
    StokesVectors sv(StokesVectors::Radiance, 1);
    sv.setZero(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
    sv.addSource(0, SSVec(1.f));
    add->multiplyVBsdf(&sv, a, b);
    for (int k : {0, 7})
        EXPECT_FLOAT_EQ(sv.vectors[0].x[k] * sv.scale, 0.07957747f + 2.f * pHg);

    // The mixture's density integrates to 1 and is the one its samples follow.
    const double integral =
        SphericalChi2::integrate([&](const Vec3f& w) { return add->pdf(down, w, 0); }, pi, 4000, 32);
    EXPECT_NEAR(integral, 1.0, 1e-3);
    RandomSampler sampler(21);
    const auto r = SphericalChi2::test([&](const Vec3f& w) { return add->pdf(down, w, 0); },
                                       [&] { return add->samplePdf(&sampler, down, 0); }, 200000, 48, 24, pi);
    EXPECT_GT(r.pValue, 1e-3) << r.chi2 << " " << r.dof;

    // Prepared again: still one weight per child.
    EXPECT_TRUE(prepared(*add));
    EXPECT_EQ(add->scatterings().size(), 2u);
    EXPECT_FLOAT_EQ(add->pdf(a, b, 0), 0.5f * (0.07957747f + pHg));
}

TEST_F(Scattering, EmptyAdditiveScattersNothing)
{
    AdditiveScattering add("a");
    EXPECT_TRUE(prepared(add));
    EXPECT_EQ(add.density(0), 0.f);
    EXPECT_EQ(add.pdf(down, down, 0), 0.07957747f);
    RandomSampler sampler(2);
    EXPECT_NEAR(add.samplePdf(&sampler, down, 0).length(), 1.f, 1e-6f);
    StokesVectors sv(StokesVectors::Radiance, 1);
    sv.setZero(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
    sv.addSourceIQ(0, SSVec(1.f), SSVec(0.5f));
    add.multiplyVBsdf(&sv, down, -down);
    EXPECT_TRUE(sv.vectors[0].x == SSVec(1.f));
    EXPECT_TRUE(sv.vectors[0].y == SSVec(0.5f));
    EXPECT_EQ(sv.scale, 1.f);
}

TEST_F(Scattering, AdditiveDocumentRoundTrip)
{
    AdditiveScattering add("a");
    ASSERT_TRUE(add.setChild(std::make_shared<IsotropicScattering>("scattering1")));
    ASSERT_TRUE(add.setChild(std::make_shared<RayleighScattering>("scattering2")));
    for (const char* format : {"lyxml", "lybin"}) {
        SCOPED_TRACE(format);
        auto back = std::dynamic_pointer_cast<AdditiveScattering>(readFirstNode(nodeDocument(add, format)));
        ASSERT_TRUE(back);
        ASSERT_TRUE(prepared(*back));
        ASSERT_EQ(back->scatterings().size(), 2u);
        EXPECT_EQ(back->scatterings()[1]->typeName(), "rayleigh");
        EXPECT_EQ(back->density(0), 2.f);
    }
}
