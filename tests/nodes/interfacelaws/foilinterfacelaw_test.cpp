#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "nodes/dielectricfuncs/nadielectricfunc.h"
#include "nodes/interfacelaws/fresnelinterfacelaw.h"
#include "nodes/interfacelaws/foilinterfacelaw.h"
#include "nodes/interfacelaws/halffoilinterfacelaw.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/interfacelaws/lawtesting.h"
#include "tests/support/nodedocuments.h"

using namespace LawTesting;

namespace {

class Foils : public RegisteredLaws
{
};

// A prepared layer law of type L over a uniform n and absorption a (1/m).
template <class L>
std::shared_ptr<L> layer(float n, float a, float d)
{
    auto f = std::make_shared<NADielectricFunc>("dielectricfunc", n, a);
    auto law = std::make_shared<L>("intlaw");
    EXPECT_TRUE(law->setChild(f));
    law->thickness = d;
    EXPECT_TRUE(prepared(*law));
    return law;
}

float Xs(const Mueller& m, int k) { return m(0, 0)[k] + m(0, 1)[k]; }
float Xp(const Mueller& m, int k) { return m(0, 0)[k] - m(0, 1)[k]; }

double cosIn(double n1, double n, double theta)
{
    const double s = n1 * std::sin(theta) / n;
    return std::sqrt(1.0 - s * s);
}

} // namespace

// A clear slab in vacuum: the incoherent sum of the two faces gives
// R = 2r / (1 + r) and T = (1 - r) / (1 + r) with r the face reflectance,
// whatever the thickness.
TEST_F(Foils, ClearSlabAtNormalIncidence)
{
    Vertex v;
    const double r = 0.04;
    for (float d : {1e-6f, 1e-3f, 1.f}) {
        auto law = layer<FoilInterfaceLaw>(1.5f, 0.f, d);
        expectDiagonal(law->muellerT(incidence(1.f, 1.f, 0.0), v.ctx(), false), (1 - r) / (1 + r), 1e-6);
        expectDiagonal(law->muellerR(incidence(1.f, 1.f, 0.0), v.ctx(), true), 2 * r / (1 + r), 1e-6);
    }
}

// Clear layers conserve energy at every angle where light gets through, for
// each polarisation, and the exiting flag changes nothing.
TEST_F(Foils, ClearSlabConservesEnergy)
{
    Vertex v;
    auto law = layer<FoilInterfaceLaw>(1.6f, 0.f, 2e-3f);
    for (auto [n1, n2] : {std::pair{1.f, 1.f}, {1.f, 1.33f}, {1.33f, 1.f}, {1.7f, 1.f}}) {
        for (double theta = 0.0; theta < 1.56; theta += 0.05) {
            const double cos2 = 1.0 - std::pow(n1 * std::sin(theta) / n2, 2);
            const double cosF = 1.0 - std::pow(n1 * std::sin(theta) / 1.6, 2);
            if (cos2 <= 1e-4 || cosF <= 1e-4)
                continue;
            const SD s = incidence(n1, n2, theta);
            const Mueller r = law->muellerR(s, v.ctx(), false), t = law->muellerT(s, v.ctx(), false);
            const Mueller re = law->muellerR(s, v.ctx(), true), te = law->muellerT(s, v.ctx(), true);
            for (int k = 0; k < 8; ++k) {
                EXPECT_NEAR(Xs(r, k) + Xs(t, k), 1.0, 2e-6) << n1 << " " << theta;
                EXPECT_NEAR(Xp(r, k) + Xp(t, k), 1.0, 2e-6) << n1 << " " << theta;
            }
            for (int i = 0; i < 16; ++i) {
                EXPECT_EQ(r.e[i][0], re.e[i][0]);
                EXPECT_EQ(t.e[i][0], te.e[i][0]);
            }
        }
    }
}

// Index-matched faces reflect nothing, and the layer follows Beer-Lambert
// along the refracted path: T = exp(-a d / cos_f).
TEST_F(Foils, BeerLambertAlongTheRefractedPath)
{
    Vertex v;
    const float a = 800.f, d = 1e-3f, n = 1.4f;
    auto foil = layer<FoilInterfaceLaw>(n, a, d);
    auto half = layer<HalfFoilInterfaceLaw>(n, a, d);
    for (double theta : {0.0, 0.5, 1.0}) {
        const double tau = a * d / cosIn(n, n, theta);
        const double expected = std::exp(-tau);
        // The path length is the thickness times the processor's reciprocal
        // estimate of the cosine.
        const double tol = (tau * SSVec::rcpRelativeError + 1e-5) * expected;
        const SD s = incidence(n, n, theta);
        expectDiagonal(foil->muellerT(s, v.ctx(), false), expected, tol);
        expectDiagonal(half->muellerT(s, v.ctx(), false), expected, tol);
        expectDiagonal(foil->muellerR(s, v.ctx(), false), 0.0, 1e-7);
    }
    // Absorbing layers are passive.
    auto glass = layer<FoilInterfaceLaw>(1.5f, 300.f, 2e-3f);
    for (double theta = 0.0; theta < 1.5; theta += 0.1) {
        const Mueller r = glass->muellerR(incidence(1.f, 1.f, theta), v.ctx(), false);
        const Mueller t = glass->muellerT(incidence(1.f, 1.f, theta), v.ctx(), false);
        for (int k = 0; k < 8; ++k) {
            EXPECT_LT(Xs(r, k) + Xs(t, k), 1.f);
            EXPECT_LT(Xp(r, k) + Xp(t, k), 1.f);
        }
    }
}

TEST_F(Foils, TotalReflectionAndGrazing)
{
    Vertex v;
    auto clear = layer<FoilInterfaceLaw>(1.5f, 0.f, 1e-3f);
    // Exit face beyond its critical angle (glass to air at kx 1.2).
    const SD exitFace = sd(SSVec(1.5f), SSVec(1.f), SSVec(1.2f));
    expectDiagonal(clear->muellerT(exitFace, v.ctx(), false), 0.0, 0.0);
    expectEntry(clear->muellerR(exitFace, v.ctx(), false), 0, 0, 1.0, 1e-6);
    // A layer of lower index than the incident medium, beyond its critical
    // angle: nothing enters.
    auto low = layer<FoilInterfaceLaw>(1.2f, 50.f, 1e-3f);
    const SD entry = sd(SSVec(1.5f), SSVec(1.5f), SSVec(1.3f));
    expectDiagonal(low->muellerT(entry, v.ctx(), false), 0.0, 0.0);
    expectDiagonal(low->muellerR(entry, v.ctx(), false), 1.0, 0.0);
    auto lowHalf = layer<HalfFoilInterfaceLaw>(1.2f, 50.f, 1e-3f);
    expectDiagonal(lowHalf->muellerT(entry, v.ctx(), false), 0.0, 0.0);
    // Grazing in vacuum: both faces are mirrors; total reflection, no NaN.
    const SD graze = sd(SSVec(1.f), SSVec(1.f), SSVec(1.f));
    expectDiagonal(clear->muellerR(graze, v.ctx(), false), 1.0, 0.0);
    expectDiagonal(clear->muellerT(graze, v.ctx(), false), 0.0, 0.0);
    // No thickness at the layer's critical angle: finite.
    auto thin = layer<HalfFoilInterfaceLaw>(1.2f, 50.f, 0.f);
    const SD critical = sd(SSVec(1.5f), SSVec(1.5f), SSVec(1.2f));
    for (const Mueller& m : {thin->muellerR(critical, v.ctx(), true), thin->muellerT(critical, v.ctx(), true)})
        for (int i = 0; i < 16; ++i)
            EXPECT_TRUE(std::isfinite(m.e[i][0])) << i;
}

// One face between equal media: Fresnel at that face, one pass of the
// layer through, two passes back for light from the object's side.
TEST_F(Foils, HalfFoilFace)
{
    Vertex v;
    auto clear = layer<HalfFoilInterfaceLaw>(1.5f, 0.f, 1e-3f);
    FresnelInterfaceLaw face("face");
    for (double theta = 0.0; theta < 1.5; theta += 0.1) {
        const SD s = incidence(1.f, 1.f, theta);
        const Mueller r = clear->muellerR(s, v.ctx(), false), t = clear->muellerT(s, v.ctx(), false);
        const Mueller fr = face.muellerR(incidence(1.f, 1.5f, theta), v.ctx(), false);
        for (int k = 0; k < 8; ++k) {
            EXPECT_NEAR(Xs(r, k) + Xs(t, k), 1.0, 2e-6);
            EXPECT_NEAR(Xp(r, k) + Xp(t, k), 1.0, 2e-6);
            EXPECT_NEAR(Xs(r, k), Xs(fr, k), 2e-6);
            EXPECT_NEAR(Xp(r, k), Xp(fr, k), 2e-6);
        }
    }
    // m22 = rs rp changes sign at the face's Brewster angle; m00 does not.
    const double brewster = std::atan(1.5);
    const Mueller before = clear->muellerR(incidence(1.f, 1.f, brewster - 0.1), v.ctx(), false);
    const Mueller after = clear->muellerR(incidence(1.f, 1.f, brewster + 0.1), v.ctx(), false);
    EXPECT_GT(before(2, 2)[0] * after(2, 2)[0], -1.f);
    EXPECT_LT(before(2, 2)[0] * after(2, 2)[0], 0.f);
    EXPECT_GT(before(0, 0)[0], 0.f);
    EXPECT_GT(after(0, 0)[0], 0.f);

    const float a = 400.f, d = 1e-3f;
    auto absorbing = layer<HalfFoilInterfaceLaw>(1.5f, a, d);
    for (double theta : {0.0, 0.6, 1.2}) {
        const double pass = std::exp(-a * d / cosIn(1.0, 1.5, theta));
        const SD s = incidence(1.f, 1.f, theta);
        const Mueller r = absorbing->muellerR(s, v.ctx(), true), t = absorbing->muellerT(s, v.ctx(), true);
        const Mueller r0 = clear->muellerR(s, v.ctx(), false);
        for (int k = 0; k < 8; ++k) {
            EXPECT_NEAR(Xs(r, k), Xs(r0, k) * pass * pass, 1e-4 * pass);
            EXPECT_NEAR(Xp(r, k), Xp(r0, k) * pass * pass, 1e-4 * pass);
            EXPECT_NEAR(Xs(t, k), (1 - Xs(r0, k)) * pass, 1e-3 * pass);
        }
        // From outside the face reflects before the layer.
        const Mueller outside = absorbing->muellerR(s, v.ctx(), false);
        EXPECT_NEAR(outside(0, 0)[0], r0(0, 0)[0], 1e-6);
    }
    // Different media on the two sides, even on one lane: no result.
    const SSVec eta2 = SSVec::fromLanes(1.f, 1.f, 1.f, 1.f, 1.f, 1.f, 1.f, 1.01f);
    const SD mixed = sd(SSVec(1.f), eta2, SSVec(0.3f));
    expectDiagonal(clear->muellerR(mixed, v.ctx(), false), 0.0, 0.0);
    expectDiagonal(clear->muellerT(mixed, v.ctx(), false), 0.0, 0.0);
    // The four-float ratio looks at the side the light comes from.
    const float in = clear->importanceRefTransRatio(v.ctx(), 1.f, 1.33f, 0.9f, 0.4f, false);
    const float out = clear->importanceRefTransRatio(v.ctx(), 1.f, 1.33f, 0.9f, 0.4f, true);
    const auto schlick = [](float n, float c) {
        const float r = (n - 1.5f) / (n + 1.5f);
        return r * r + (1 - r * r) * std::pow(1 - c, 5.f);
    };
    EXPECT_NEAR(in, schlick(1.f, 0.9f), 1e-6);
    EXPECT_NEAR(out, schlick(1.33f, 0.4f), 1e-6);
    EXPECT_EQ(clear->importanceRefTransRatio(v.ctx(), 1.f, 1.33f, 0.9f, 0.f, true), 1.f);
}

TEST_F(Foils, ScalarEstimates)
{
    Vertex v;
    auto clear = layer<FoilInterfaceLaw>(1.5f, 0.f, 1e-3f);
    // The estimates keep the first inner bounce of the series: at normal
    // incidence the clear-slab reflectance 2r / (1 + r) to within r^2 (1 - r).
    EXPECT_NEAR(clear->importanceRefTransRatio(v.ctx(), 1.f, 1.f, false), 0.08 / 1.04, 0.04 * 0.04);
    EXPECT_NEAR(clear->decay(v.ctx(), true, 1.f, false), 1.0, 0.04 * 0.04);
    EXPECT_NEAR(clear->decay(v.ctx(), false, 1.f, false), 0.08 / 1.04, 0.04 * 0.04);
    EXPECT_EQ(clear->importanceRefTransRatio(v.ctx(), 1.f, 1.5f, 0.5f, 0.f, false), 1.f);
    // A layer of index below 1 totally reflects at grazing angles.
    auto low = layer<FoilInterfaceLaw>(0.5f, 0.f, 1e-3f);
    auto lowHalf = layer<HalfFoilInterfaceLaw>(0.5f, 0.f, 1e-3f);
    EXPECT_EQ(low->decay(v.ctx(), true, 0.2f, false), 1.f);
    EXPECT_EQ(lowHalf->decay(v.ctx(), false, 0.2f, true), 1.f);
    EXPECT_EQ(low->importanceRefTransRatio(v.ctx(), 1.f, 0.2f, false), 1.f);
    auto dark = layer<FoilInterfaceLaw>(1.f, 1e9f, 1.f);
    auto darkHalf = layer<HalfFoilInterfaceLaw>(1.f, 1e9f, 1.f);
    for (auto law : {std::static_pointer_cast<AbstractInterfaceLaw>(clear), std::static_pointer_cast<AbstractInterfaceLaw>(dark),
                     std::static_pointer_cast<AbstractInterfaceLaw>(darkHalf),
                     std::static_pointer_cast<AbstractInterfaceLaw>(layer<HalfFoilInterfaceLaw>(2.f, 30.f, 1e-2f))}) {
        for (float c = 0.f; c <= 1.f; c += 0.1f) {
            for (bool t : {false, true}) {
                for (bool e : {false, true}) {
                    const float d = law->decay(v.ctx(), t, c, e);
                    EXPECT_GE(d, 0.f);
                    EXPECT_LE(d, 1.f);
                    const float p = law->importanceRefTransRatio(v.ctx(), 1.f, c, e);
                    EXPECT_GE(p, 0.f) << law->typeName() << " " << c;
                    EXPECT_LE(p, 1.f) << law->typeName() << " " << c;
                }
            }
        }
    }
}

TEST_F(Foils, ParametersChildAndDocuments)
{
    for (const char* type : {"foil", "halffoil"}) {
        SCOPED_TRACE(type);
        auto law = AbstractSceneNode::createObject<std::shared_ptr<LayerInterfaceLaw>>(type, "l");
        ASSERT_TRUE(law);
        EXPECT_EQ(law->thickness, 0.001f);
        ASSERT_TRUE(prepared(*law));
        EXPECT_TRUE(law->isWavelengthIndependent());
        EXPECT_FALSE(law->setParameter("thickness", GableTypes::Value("thick")));
        EXPECT_EQ(law->thickness, 0.f);
        EXPECT_FALSE(law->setParameter("thickness", GableTypes::Value("-2")));
        EXPECT_EQ(law->thickness, 0.f);
        ASSERT_TRUE(law->setParameter("thickness", GableTypes::Value("0.0025")));
        EXPECT_EQ(law->parameters().size(), 1u);
        ASSERT_TRUE(law->setChild(std::make_shared<NADielectricFunc>("dielectricfunc", 1.45f, 12.f)));
        for (const char* format : {"lyxml", "lybin"}) {
            auto back = std::dynamic_pointer_cast<LayerInterfaceLaw>(readFirstNode(nodeDocument(*law, format)));
            ASSERT_TRUE(back) << format;
            EXPECT_EQ(back->typeName(), type);
            EXPECT_EQ(back->thickness, 0.0025f);
            ASSERT_TRUE(prepared(*back));
            auto f = back->getEffectiveChild<AbstractDielectricFunc>("dielectricfunc");
            ASSERT_TRUE(f);
            EXPECT_FLOAT_EQ(f->averageN(), 1.45f);
        }
        // A dispersive layer depends on the wavelength.
        auto dispersive = std::make_shared<NADielectricFunc>("dielectricfunc", 1.f, 0.f);
        auto cauchy = AbstractSceneNode::createObject("spectrum", "cauchy", "n");
        ASSERT_TRUE(cauchy);
        ASSERT_TRUE(cauchy->setParameter("c", GableTypes::Value("0.004")));
        ASSERT_TRUE(dispersive->setChild(cauchy));
        ASSERT_TRUE(law->setChild(dispersive));
        ASSERT_TRUE(prepared(*law));
        EXPECT_FALSE(law->isWavelengthIndependent());
        ASSERT_TRUE(law->removeChild("dielectricfunc"));
        EXPECT_FALSE(prepared(*law));
    }
}
