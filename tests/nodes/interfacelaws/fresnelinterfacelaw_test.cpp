#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "nodes/interfacelaws/fresnelinterfacelaw.h"
#include "tests/nodes/interfacelaws/lawtesting.h"

using namespace LawTesting;

namespace {

// Reflectances and transmittances of a dielectric interface from Snell's
// law in the angle form of the Fresnel equations, in double precision.
struct Textbook
{
    double Rs, Rp, Ts, Tp;
};

Textbook textbook(double n1, double n2, double thetaI)
{
    const double thetaT = std::asin(n1 * std::sin(thetaI) / n2);
    if (thetaI == 0.0) {
        const double r = (n1 - n2) / (n1 + n2);
        const double t = 2.0 * n1 / (n1 + n2);
        return {r * r, r * r, n2 / n1 * t * t, n2 / n1 * t * t};
    }
    const double rs = -std::sin(thetaI - thetaT) / std::sin(thetaI + thetaT);
    const double rp = std::tan(thetaI - thetaT) / std::tan(thetaI + thetaT);
    const double ts = 2.0 * std::sin(thetaT) * std::cos(thetaI) / std::sin(thetaI + thetaT);
    const double tp = ts / std::cos(thetaI - thetaT);
    // Transmitted power carries the ratio of beam cross-sections and
    // impedances, n2 cos(thetaT) / (n1 cos(thetaI)).
    const double factor = n2 * std::cos(thetaT) / (n1 * std::cos(thetaI));
    return {rs * rs, rp * rp, factor * ts * ts, factor * tp * tp};
}

} // namespace

// Reflected and transmitted power against the textbook formulas, and
// R + T = 1 for each polarisation, over angles and both directions.
TEST(FresnelLaw, PowerAgainstTextbookAndConserved)
{
    FresnelInterfaceLaw law("intlaw");
    Vertex v;
    for (auto [n1, n2] : {std::pair{1.0, 1.5}, {1.5, 1.0}, {1.0, 2.4}, {1.33, 1.0}}) {
        const double critical = n1 > n2 ? std::asin(n2 / n1) : pi / 2;
        for (int i = 0; i < 40; ++i) {
            const double theta = critical * i / 40.0;
            SCOPED_TRACE(testing::Message() << n1 << " -> " << n2 << " at " << theta);
            const Textbook ref = textbook(n1, n2, theta);
            const SD s = incidence(float(n1), float(n2), theta);
            const Mueller r = law.muellerR(s, v.ctx(), false);
            const Mueller t = law.muellerT(s, v.ctx(), false);
            for (int k = 0; k < 8; ++k) {
                const float Rs = lane(r, 0, 0, k) + lane(r, 0, 1, k), Rp = lane(r, 0, 0, k) - lane(r, 0, 1, k);
                const float Ts = lane(t, 0, 0, k) + lane(t, 0, 1, k), Tp = lane(t, 0, 0, k) - lane(t, 0, 1, k);
                EXPECT_NEAR(Rs, ref.Rs, 2e-5);
                EXPECT_NEAR(Rp, ref.Rp, 2e-5);
                EXPECT_NEAR(Ts, ref.Ts, 2e-5);
                EXPECT_NEAR(Tp, ref.Tp, 2e-5);
                EXPECT_NEAR(Rs + Ts, 1.0, 1e-5);
                EXPECT_NEAR(Rp + Tp, 1.0, 1e-5);
            }
            // The sampling ratio is the unpolarised reflectance, the m00 of
            // the reflection matrix.
            const double cosT = std::sqrt(1.0 - std::pow(n1 * std::sin(theta) / n2, 2));
            EXPECT_NEAR(law.importanceRefTransRatio(v.ctx(), float(n1), float(n2), float(std::cos(theta)),
                                                    float(cosT), false),
                        r(0, 0)[0], 1e-5);
        }
    }
}

TEST(FresnelLaw, NormalIncidenceAndBrewster)
{
    FresnelInterfaceLaw law("intlaw");
    Vertex v;
    const Mueller r = law.muellerR(incidence(1.f, 1.5f, 0.0), v.ctx(), false);
    const Mueller t = law.muellerT(incidence(1.f, 1.5f, 0.0), v.ctx(), false);
    const double r0 = std::pow((1.0 - 1.5) / (1.0 + 1.5), 2);
    expectDiagonal(r, r0, 1e-6);
    expectDiagonal(t, 1.0 - r0, 1e-6);
    EXPECT_NEAR(law.importanceRefTransRatio(v.ctx(), 1.f, 1.5f, 1.f, 1.f, false), r0, 1e-7);

    // At Brewster's angle p-polarised light is not reflected: Rp = m00 - m01
    // vanishes, and the reflected light is fully s-polarised.
    for (auto [n1, n2] : {std::pair{1.0, 1.5}, {1.5, 1.0}, {1.0, 1.33}}) {
        const Mueller b = law.muellerR(incidence(float(n1), float(n2), std::atan(n2 / n1)), v.ctx(), false);
        for (int k = 0; k < 8; ++k) {
            EXPECT_NEAR(lane(b, 0, 0, k) - lane(b, 0, 1, k), 0.0, 1e-6);
            EXPECT_GT(lane(b, 0, 0, k), 0.01f);
            EXPECT_NEAR(lane(b, 2, 2, k), 0.0, 1e-6);
        }
    }
}

// Beyond the critical angle all the light is reflected, s and p with a
// relative phase: a pure retarder, with delta from the textbook
// tan(delta / 2) = cos(theta) sqrt(sin^2(theta) - n^2) / sin^2(theta).
// The law's p amplitude has the sign of the s amplitude at normal incidence
// (the textbook's has the opposite one), so m22 = m33 = -cos(delta).
TEST(FresnelLaw, TotalInternalReflection)
{
    FresnelInterfaceLaw law("intlaw");
    Vertex v;
    const double n1 = 1.5, n2 = 1.0, n = n2 / n1;
    for (double sinTheta : {0.7, 0.8, 0.9, 0.99}) {
        SCOPED_TRACE(sinTheta);
        const SD s = sd(SSVec(float(n1)), SSVec(float(n2)), SSVec(float(n1 * sinTheta)));
        const Mueller r = law.muellerR(s, v.ctx(), false);
        const Mueller t = law.muellerT(s, v.ctx(), false);
        expectDiagonal(t, 0.0, 0.0);
        const double cosTheta = std::sqrt(1.0 - sinTheta * sinTheta);
        const double delta = 2.0 * std::atan(cosTheta * std::sqrt(sinTheta * sinTheta - n * n) / (sinTheta * sinTheta));
        expectEntry(r, 0, 0, 1.0, 2e-6);
        expectEntry(r, 1, 1, 1.0, 2e-6);
        expectEntry(r, 0, 1, 0.0, 2e-6);
        expectEntry(r, 2, 2, -std::cos(delta), 2e-5);
        expectEntry(r, 3, 3, -std::cos(delta), 2e-5);
        for (int k = 0; k < 8; ++k) {
            EXPECT_NEAR(std::abs(lane(r, 2, 3, k)), std::sin(delta), 2e-5);
            EXPECT_EQ(lane(r, 2, 3, k), -lane(r, 3, 2, k));
        }
    }
    // The worked case: etaI 1.5, etaT 1, kx 1.2.
    const Mueller r = law.muellerR(sd(SSVec(1.5f), SSVec(1.f), SSVec(1.2f)), v.ctx(), false);
    expectEntry(r, 2, 2, -0.70667, 1e-4);
    expectEntry(r, 2, 3, 0.70755, 1e-4);
    expectEntry(r, 3, 2, -0.70755, 1e-4);
    EXPECT_EQ(law.importanceRefTransRatio(v.ctx(), 1.5f, 1.f, 0.6f, 0.f, false), 1.f);
}

TEST(FresnelLaw, SameIndexAndDegenerateLanes)
{
    FresnelInterfaceLaw law("intlaw");
    Vertex v;
    const SSVec eta = SSVec::fromLanes(1.f, 1.2f, 1.33f, 1.5f, 1.7f, 2.f, 2.4f, 3.f);
    const SD s = sd(eta, eta, SSVec(0.6f), SSVec(0.3f));
    expectDiagonal(law.muellerT(s, v.ctx(), false), 1.0, 0.0);
    expectDiagonal(law.muellerR(s, v.ctx(), false), 0.0, 0.0);
    // Grazing from the denser side: both cosines are 0, nothing is
    // transmitted and the amplitudes are 1 (no NaN).
    const SD graze = sd(SSVec(1.f), SSVec(1.f), SSVec(1.f));
    const Mueller t = law.muellerT(graze, v.ctx(), false);
    const Mueller r = law.muellerR(graze, v.ctx(), false);
    expectDiagonal(t, 0.0, 0.0);
    expectDiagonal(r, 1.0, 0.0);
    EXPECT_EQ(law.importanceRefTransRatio(v.ctx(), 1.3f, 0.2f, false), 0.f);
    EXPECT_EQ(law.decay(v.ctx(), true, 0.3f, false), 1.f);
    EXPECT_EQ(law.decay(v.ctx(), false, 0.9f, true), 1.f);
    EXPECT_TRUE(law.polarized());
    EXPECT_TRUE(law.isWavelengthIndependent());
    EXPECT_FALSE(law.isAnisotropic());
}

// Per-lane indices (a dispersive medium): each lane follows its own index.
TEST(FresnelLaw, LanesAreIndependent)
{
    FresnelInterfaceLaw law("intlaw");
    Vertex v;
    const SSVec etaT = SSVec::fromLanes(1.3f, 1.4f, 1.5f, 1.6f, 1.7f, 1.8f, 1.9f, 2.0f);
    const Mueller r = law.muellerR(sd(SSVec(1.f), etaT, SSVec(0.f)), v.ctx(), false);
    for (int k = 0; k < 8; ++k) {
        const double n = etaT[k];
        EXPECT_NEAR(lane(r, 0, 0, k), std::pow((n - 1) / (n + 1), 2), 1e-6) << k;
    }
}

// Reciprocity: light crossing the interface either way along the same pair
// of directions (the same tangential wave vector) is transmitted alike.
TEST(FresnelLaw, TransmissionIsReciprocal)
{
    FresnelInterfaceLaw law("intlaw");
    Vertex v;
    for (float kx = 0.f; kx < 0.99f; kx += 0.07f) {
        const Mueller in = law.muellerT(sd(SSVec(1.f), SSVec(1.5f), SSVec(kx)), v.ctx(), false);
        const Mueller out = law.muellerT(sd(SSVec(1.5f), SSVec(1.f), SSVec(kx)), v.ctx(), true);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(in.e[i][0], out.e[i][0], 2e-6) << kx << " entry " << i;
    }
}
