// The sparklify BSDF: samples against the reported density, the Beckmann
// lobe's normalisation, the particles of the cells, the value as a scale on
// the base, and the parameters.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "nodes/bsdfs/sparklifybsdf.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"
#include "tests/nodes/bsdfs/directionchi2.h"
#include "tests/support/logcapture.h"

using namespace BsdfTest;
using GableTypes::Value;

namespace {

class Sparklify : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

Value rows(const std::vector<std::pair<Value, Value>>& cells)
{
    Value::Table t{"angle", "value"};
    t.resizeRows(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        t.set(0u, i, cells[i].first);
        t.set(1u, i, cells[i].second);
    }
    return Value(t);
}

std::unique_ptr<SparklifyBsdf> sparkle(const std::vector<std::pair<Value, Value>>& roughness)
{
    auto b = std::make_unique<SparklifyBsdf>("s");
    EXPECT_TRUE(b->setParameter("density", Value(400.0)));
    EXPECT_TRUE(b->setParameter("roughness", rows(roughness)));
    EXPECT_TRUE(b->prepare(*context()));
    return b;
}

Bounce at(const Vec3f& from, const GableMath::Vec3<double>& position, bool eye = true)
{
    Bounce b = vertex(from, eye);
    b.position = position;
    return b;
}

TEST_F(Sparklify, BeckmannLobeIsNormalised)
{
    // The density of half vectors integrates to 1 over the hemisphere.
    for (float m : {0.1f, 0.3f, 0.7f}) {
        double total = 0.0;
        constexpr int nz = 4000;
        for (int i = 0; i < nz; ++i) {
            const double z = (i + 0.5) / nz;
            const double r = std::sqrt(1 - z * z);
            total += SparklifyBsdf::beckmannHpdf(Vec3f(float(r), 0.f, float(z)), m) * 2 * M_PI / nz;
        }
        EXPECT_NEAR(total, 1.0, 2e-3) << m;
    }
    EXPECT_EQ(SparklifyBsdf::beckmannHpdf(Vec3f(0.f, 0.f, 1.f), 0.f), 0.f);
    EXPECT_EQ(SparklifyBsdf::beckmannHpdf(Vec3f(0.f, 0.6f, -0.8f), 0.3f), 0.f);
    // v = 0 gives the normal itself; v = 1 a horizontal vector.
    EXPECT_NEAR((SparklifyBsdf::sampleBeckmannHpdf(0.3f, 0.f, 0.3f) - Vec3f(0.f, 0.f, 1.f)).length(), 0.f, 1e-6f);
    EXPECT_NEAR(SparklifyBsdf::sampleBeckmannHpdf(0.3f, 1.f, 0.3f).z, 0.f, 1e-6f);
}

TEST_F(Sparklify, SamplesFollowTheReportedDensity)
{
    auto bsdf = sparkle({{Value(0.25), Value(1.0)}, {Value(0.5), Value(2.0)}});
    const GableMath::Vec3<double> position(1.3e-4, -2.2e-4, 0.0);
    for (bool eye : {true, false}) {
        SCOPED_TRACE(eye);
        const Vec3f from(0.5f, 0.2f, 0.84f);
        // The particle's roughness is fixed per cell: the density is the
        // one lobe of that cell, sampled with the path's own numbers.
        RandomSampler sampler(23);
        const Chi2Result r = sampledAgainstPdf(*bsdf, at(from, position, eye), sampler, 100000);
        EXPECT_GT(r.cells, 5);
        EXPECT_LT(r.chi2, r.threshold) << r.cells << " cells";
    }
}

TEST_F(Sparklify, ParticlesOfTheCells)
{
    auto bsdf = sparkle({{Value(0.3), Value(1.0)}, {Value(0.6), Value(1.0)}});
    const double cell = bsdf->cellSize;
    const Vec3f from(0.f, 0.f, 1.f);
    const auto p0 = bsdf->getParticleProperties(at(from, {10.2 * cell, 3.3 * cell, 0.0}));
    const auto same = bsdf->getParticleProperties(at(from, {10.2 * cell + 1e-4 * cell, 3.3 * cell, 0.0}));
    EXPECT_EQ(p0.normal, same.normal);
    EXPECT_EQ(p0.roughness, same.roughness);
    int differ = 0, rough3 = 0;
    const int count = 400;
    for (int i = 0; i < count; ++i) {
        const auto p = bsdf->getParticleProperties(at(from, {(5.0 * i + 0.5) * cell, 0.25 * cell, 0.0}));
        EXPECT_NEAR(p.normal.length(), 1.f, 1e-5f);
        EXPECT_GT(p.normal.z, 0.f);
        differ += !(p.normal == p0.normal);
        rough3 += p.roughness == 0.3f;
    }
    EXPECT_GT(differ, count - 5);
    // Equal weights: half the particles of each roughness.
    EXPECT_NEAR(rough3 / double(count), 0.5, 0.1);

    // Without rows the particles are ideal mirrors: nothing is evaluated,
    // yet sampling mirrors about the particle normal.
    auto mirror = sparkle({});
    Bounce b = at(Vec3f(0.3f, 0.1f, 0.95f), {1e-4, 2e-4, 0.0});
    const auto particle = mirror->getParticleProperties(b);
    EXPECT_EQ(particle.roughness, 0.f);
    RandomSampler sampler(1);
    mirror->samplePdf(&b, &sampler);
    const Vec3f expected = particle.normal * (2.f * b.kEt.dot(particle.normal)) - b.kEt;
    EXPECT_NEAR((b.kLt - expected).length(), 0.f, 1e-5f);
    if (b.directionState == AbstractBsdf::NonSpecular) {
        EXPECT_EQ(pdfOf(*mirror, b), 0.f);
        StokesVectors sv = unitStokes();
        mirror->multiply(&sv, b);
        EXPECT_EQ(intensity(sv), 0.f);
    }
}

TEST_F(Sparklify, ValueScalesTheBase)
{
    // Where both directions face the particle, the value is the base's own
    // value times the lobe over the base's density of that normal; opposite
    // sides or a particle seen from behind carry nothing.
    auto bsdf = sparkle({{Value(0.4), Value(1.0)}});
    const GableMath::Vec3<double> position(3e-4, 1e-4, 0.0);
    const Bounce probe = at(Vec3f(0.f, 0.f, 1.f), position);
    const Vec3f n = bsdf->getParticleProperties(probe).normal;
    const Vec3f kE = Vec3f(0.2f, 0.f, 0.98f).normalized();
    const Vec3f kL = (n * (2.f * kE.dot(n)) - kE).normalized(); // the particle's mirror pair
    Bounce b = pair(kE, kL, AbstractBsdf::NonSpecular);
    b.position = position;
    StokesVectors base = unitStokes(), sparkled = unitStokes();
    bsdf->baseBsdf->multiply(&base, b);
    bsdf->multiply(&sparkled, b);
    const Vec3f r(2.f * n.z * n.x, 2.f * n.z * n.y, 2.f * n.z * n.z - 1.f);
    const double P = bsdf->baseBsdf->pdf(b, Vec3f(0.f, 0.f, 1.f), r, false);
    const double G = SparklifyBsdf::beckmannHpdf(Vec3f(0.f, 0.f, 1.f), 0.4f) * 0.25;
    ASSERT_GT(intensity(base), 0.f);
    EXPECT_NEAR(intensity(sparkled), intensity(base) * G / P, 1e-3 * intensity(sparkled));

    StokesVectors opposite = unitStokes();
    Bounce wrong = pair(kE, Vec3f(0.f, 0.3f, -0.9f), AbstractBsdf::NonSpecular);
    wrong.position = position;
    bsdf->multiply(&opposite, wrong);
    EXPECT_EQ(intensity(opposite), 0.f);
    EXPECT_EQ(bsdf->pdf(wrong, kE, Vec3f(0.f, 0.3f, -0.9f).normalized(), true), 0.f);
    EXPECT_EQ(bsdf->decay(wrong, kE, true), 1.f);
}

TEST_F(Sparklify, ParametersAndPreparation)
{
    // A fresh node has no density: its preparation fails, and says why.
    SparklifyBsdf fresh("f");
    {
        LogScope log;
        EXPECT_FALSE(fresh.prepare(*context()));
        EXPECT_TRUE(log.containsPart("Sparklify BSDF f has no particle density"));
    }
    // Without roughness rows every particle is a perfect mirror, which
    // renders black: a warning; with a row of positive weight none.
    {
        SparklifyBsdf mirrors("m");
        ASSERT_TRUE(mirrors.setParameter("density", Value(25.0)));
        LogScope log;
        EXPECT_TRUE(mirrors.prepare(*context()));
        EXPECT_TRUE(log.containsPart("it renders black"));
        log.taken();
        ASSERT_TRUE(mirrors.setParameter("roughness", rows({{Value(0.2), Value(1.0)}})));
        EXPECT_TRUE(mirrors.prepare(*context()));
        EXPECT_FALSE(log.containsPart("it renders black"));
    }
    struct Case
    {
        const char* name;
        Value value;
        float density;
        bool accepted;
    };
    const Case cases[] = {{"density", Value(0.0), 400.f, true},       {"density", Value(-3.0), 400.f, true},
                          {"density", Value("lots"), 400.f, false},   {"density", Value(25.0), 25.f, true},
                          {"particlesize", Value(5e-5), 400.f, true}, {"particlesize", Value(1e-4), 100.f, true},
                          {"particlesize", Value(0.0), 400.f, true},  {"particlesize", Value("x"), 400.f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SparklifyBsdf b("b");
        EXPECT_EQ(b.setParameter(c.name, c.value), c.accepted);
        EXPECT_NEAR(b.density, c.density, 1e-3f * c.density);
    }
    SparklifyBsdf sized("s");
    ASSERT_TRUE(sized.setParameter("particlesize", Value(5e-5)));
    ASSERT_TRUE(sized.prepare(*context()));
    EXPECT_NEAR(sized.cellSize, 5e-5f, 1e-9f);

    // A table with one bad row is refused whole.
    SparklifyBsdf t("t");
    ASSERT_TRUE(t.setParameter("roughness", rows({{Value(10.0), Value(1.0)}})));
    const std::vector<std::vector<std::pair<Value, Value>>> bad = {
        {{Value(5.0), Value(1.0)}, {Value(6.0), Value(-1.0)}},
        {{Value(5.0), Value("x")}},
        {{Value("x"), Value(1.0)}},
        {{Value(95.0), Value(1.0)}},
    };
    for (const auto& table : bad) {
        EXPECT_FALSE(t.setParameter("roughness", rows(table)));
        ASSERT_EQ(t.roughnessRows.size(), 1u);
        EXPECT_EQ(t.roughnessRows[0].first, 10.f);
    }
    EXPECT_FALSE(t.setParameter("roughness", Value(3.0)));
    EXPECT_FALSE(t.setParameter("other", Value(3.0)));
    ASSERT_EQ(t.parameters().size(), 2u);

    // Zero weights add nothing; preparing again neither grows the
    // distribution nor changes the particles.
    auto b = sparkle({{Value(0.2), Value(0.0)}, {Value(0.4), Value(1.0)}, {Value(0.6), Value(3.0)}});
    EXPECT_EQ(b->particleDistribution.size(), 2);
    const Bounce v = at(Vec3f(0.f, 0.f, 1.f), {2e-4, 7e-4, 0.0});
    const auto before = b->getParticleProperties(v);
    ASSERT_TRUE(b->prepare(*context()));
    EXPECT_EQ(b->particleDistribution.size(), 2);
    EXPECT_EQ(b->getParticleProperties(v).roughness, before.roughness);
}

} // namespace
