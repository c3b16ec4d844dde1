/*
 * Checks two laws that give reflection and transmission at an interface as Mueller matrices: one
 * follows Schlick's curve from a single reflectance r0, the other lets light pass with no
 * reflection. The curve is tested first as a plain function, against hand values and the Fresnel
 * reflectance. Later tests use it as the reference for the law's matrices, its sampling ratio and
 * its decay. The parameter and document tests then cover how r0 is limited, refused and kept
 * through writing and reading.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "nodes/interfacelaws/fresnelinterfacelaw.h"
#include "nodes/interfacelaws/simpleinterfacelaw.h"
#include "tests/nodes/interfacelaws/lawtesting.h"
#include "tests/support/nodedocuments.h"

using namespace LawTesting;

namespace {

class SimpleLaws : public RegisteredLaws
{
};

} // namespace

TEST_F(SimpleLaws, SchlickCurve)
{
    struct Case
    {
        float r0, c;
        double expected;
    };
    // The curve is r0 + (1 - r0)(1 - c)^5. For r0 = 0.04 and c = 0.5 that is 0.04 + 0.96 * 0.03125
    // = 0.07.
    for (const Case& c : {Case{0.04f, 1.f, 0.04}, {0.04f, 0.f, 1.0}, {0.04f, 0.5f, 0.07}, {0.5f, 0.25f, 0.5 + 0.5 * std::pow(0.75, 5)}}) {
        EXPECT_NEAR(SimpleInterfaceLaw::schlicks(c.r0, c.c), c.expected, 1e-6);
        EXPECT_NEAR(SimpleInterfaceLaw::schlicks(c.r0, SSVec(c.c))[5], c.expected, 1e-6);
    }
    // Schlick's curve approximates the dielectric Fresnel reflectance with
    // r0 = ((n - 1) / (n + 1))^2 to within four percent of the incident power (the worst near grazing).
    const double r0 = std::pow(0.5 / 2.5, 2);
    // Stops just short of pi / 2, so the incident cosine stays positive. The refracted cosine
    // follows from Snell's law with index 1.5.
    for (double theta = 0.0; theta < 1.57; theta += 0.05) {
        const double cosT = std::sqrt(1.0 - std::pow(std::sin(theta) / 1.5, 2));
        const double fresnel = FresnelInterfaceLaw::unpolarizedReflectance(1.f, 1.5f, std::cos(theta), cosT);
        EXPECT_NEAR(SimpleInterfaceLaw::schlicks(float(r0), float(std::cos(theta))), fresnel, 0.04) << theta;
    }
}

TEST_F(SimpleLaws, SimpleLawMatricesAndRatios)
{
    SimpleInterfaceLaw law("intlaw");
    Vertex v;
    // The law still has its initial r0 here, and 0.04 is also ((1.5 - 1) / (1.5 + 1))^2.
    expectDiagonal(law.muellerR(incidence(1.f, 1.5f, 0.0), v.ctx(), false), 0.04, 1e-7);
    expectDiagonal(law.muellerT(incidence(1.f, 1.5f, 0.0), v.ctx(), false), 0.96, 1e-7);
    // The cosine is taken on the side of the smaller index: from glass at
    // kx 1.2 the air side is beyond the critical angle.
    const SD tir = sd(SSVec(1.5f), SSVec(1.f), SSVec(1.2f));
    expectDiagonal(law.muellerR(tir, v.ctx(), false), 1.0, 0.0);
    expectDiagonal(law.muellerT(tir, v.ctx(), false), 0.0, 0.0);
    // R + T = 1 at every angle.
    for (double theta = 0.0; theta < 1.5; theta += 0.1) {
        const Mueller r = law.muellerR(incidence(1.f, 1.5f, theta), v.ctx(), false);
        const Mueller t = law.muellerT(incidence(1.f, 1.5f, theta), v.ctx(), false);
        EXPECT_NEAR(r(0, 0)[2] + t(0, 0)[2], 1.0, 1e-6);
    }
    // The two cosines differ widely to show which one enters the curve: 0.3 gives about 0.201,
    // while 0.9 would give about 0.040.
    EXPECT_NEAR(law.importanceRefTransRatio(v.ctx(), 1.f, 1.5f, 0.9f, 0.3f, false),
                SimpleInterfaceLaw::schlicks(0.04f, 0.3f), 1e-7);
    EXPECT_NEAR(law.importanceRefTransRatio(v.ctx(), 1.f, 0.6f, false), SimpleInterfaceLaw::schlicks(0.04f, 0.6f),
                1e-7);
    // With true the decay covers reflected and transmitted light together, hence 1; with false it
    // is the reflected share alone, about 0.355 at cosine 0.2.
    EXPECT_EQ(law.decay(v.ctx(), true, 0.2f, false), 1.f);
    EXPECT_NEAR(law.decay(v.ctx(), false, 0.2f, false), SimpleInterfaceLaw::schlicks(0.04f, 0.2f), 1e-7);
    EXPECT_FALSE(law.polarized());
    EXPECT_TRUE(law.isWavelengthIndependent());
}

TEST_F(SimpleLaws, SimpleLawParameter)
{
    SimpleInterfaceLaw law("intlaw");
    struct Case
    {
        const char* text;
        float stored;
        bool ok;
    };
    // Reflectances outside [0, 1] are limited to it: above 1 the transmitted
    // share would be negative.
    for (const Case& c : {Case{"0.25", 0.25f, true}, {"1", 1.f, true}, {"2", 1.f, true}, {"-0.5", 0.f, true},
                          {"glass", 0.f, false}, {"nan", 0.f, false}}) {
        SCOPED_TRACE(c.text);
        // Starting from 0.5 shows that refused text still changes the field: "glass" and "nan"
        // return false and leave r0 at 0, not at its previous value.
        law.r0 = 0.5f;
        EXPECT_EQ(law.setParameter("r0", GableTypes::Value(c.text)), c.ok);
        EXPECT_EQ(law.r0, c.stored);
    }
    EXPECT_FALSE(law.setParameter("r1", GableTypes::Value("0.1")));
    // At the upper limit nothing is left to transmit, so rounding must not push any lane below
    // zero.
    law.r0 = 1.f;
    Vertex v;
    for (int k = 0; k < 8; ++k)
        EXPECT_GE(law.muellerT(incidence(1.f, 1.5f, 0.4), v.ctx(), false)(0, 0)[k], 0.f);
}

TEST_F(SimpleLaws, SimpleLawDocumentRoundTrip)
{
    auto law = std::make_shared<SimpleInterfaceLaw>("intlaw");
    // 0.125 is exact in binary, which permits the exact comparison after reading, and it differs
    // from the initial r0, so a lost parameter would show.
    ASSERT_TRUE(law->setParameter("r0", GableTypes::Value("0.125")));
    for (const char* format : {"lyxml", "lybin"}) {
        auto back = std::dynamic_pointer_cast<SimpleInterfaceLaw>(readFirstNode(nodeDocument(*law, format)));
        ASSERT_TRUE(back) << format;
        EXPECT_EQ(back->r0, 0.125f);
    }
    const ParameterList p = law->parameters();
    ASSERT_EQ(p.size(), 1u);
}

TEST_F(SimpleLaws, NullLaw)
{
    NullInterfaceLaw law("intlaw");
    Vertex v;
    // s^2 = 0.64: lane 0 propagates into an index of 1, lane 1 not into 0.5.
    const SD s = sd(SSVec(1.f), SSVec::fromLanes(1.f, 0.5f, 1.f, 0.5f, 1.f, 0.5f, 1.f, 0.5f), SSVec(0.8f));
    const Mueller t = law.muellerT(s, v.ctx(), false);
    for (int k = 0; k < 8; ++k)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(t(i, i)[k], k % 2 == 0 ? 1.f : 0.f);
    // Reflection is zero in the odd lanes too: light that cannot propagate there is dropped, not
    // reflected.
    expectDiagonal(law.muellerR(s, v.ctx(), false), 0.0, 0.0);
    EXPECT_EQ(law.importanceRefTransRatio(v.ctx(), 1.f, 1.f, 0.5f, 0.5f, false), 0.f);
    // A transmitted cosine of 0 or NaN means no propagating direction, so the ratio becomes 1 and
    // transmission is never picked. NaN needs its own check because ordinary comparisons with it
    // are false.
    EXPECT_EQ(law.importanceRefTransRatio(v.ctx(), 1.f, 1.f, 0.5f, 0.f, false), 1.f);
    EXPECT_EQ(law.importanceRefTransRatio(v.ctx(), 1.f, 1.f, 0.5f, std::nanf(""), false), 1.f);
    EXPECT_EQ(law.importanceRefTransRatio(v.ctx(), 1.f, 0.5f, false), 0.f);
    EXPECT_EQ(law.decay(v.ctx(), true, 0.5f, false), 1.f);
    EXPECT_EQ(law.decay(v.ctx(), false, 0.5f, false), 0.f);
    EXPECT_FALSE(law.polarized());
    EXPECT_EQ(law.parameters().size(), 0u);
}
