#include "gabletypes/fastmath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

// Every bound here is the one fastmath.h states: the largest absolute error
// against the library's double-precision result over a dense sweep.

namespace {

constexpr double kPi = 3.14159265358979323846;

template <typename T>
double sinCosError(double lo, double hi, int steps)
{
    double worst = 0.0;
    for (int i = 0; i < steps; ++i) {
        const T phi = T(lo + (hi - lo) * i / steps);
        T s, c;
        FastMath::sincos(phi, &s, &c);
        if (!(s >= T(-1) && s <= T(1) && c >= T(-1) && c <= T(1)))
            return INFINITY;
        worst = std::max({worst, std::fabs(double(s) - std::sin(double(phi))),
                          std::fabs(double(c) - std::cos(double(phi)))});
    }
    return worst;
}

double halfTurnError(double lo, double hi, int steps, double* worstNorm)
{
    double worst = 0.0;
    for (int i = 0; i <= steps; ++i) {
        const double x = lo + (hi - lo) * i / steps;
        double s, c;
        FastMath::sincosHalfTurn(x, &s, &c);
        double ms, mc;
        FastMath::sincosHalfTurn(-x, &ms, &mc);
        // Odd and even as the functions are, the cosine never negative.
        if (!(c >= 0.0 && c <= 1.0 && ms == -s && mc == c))
            return INFINITY;
        worst = std::max({worst, std::fabs(s - std::sin(x)), std::fabs(c - std::cos(x))});
        *worstNorm = std::max(*worstNorm, std::fabs(std::sqrt(s * s + c * c) - 1.0));
    }
    return worst;
}

double turnsOf(double y, double x) { return std::atan2(y, x) / (2.0 * kPi); }

} // namespace

// Within a few ulp of the library over the turn, the folding into the first
// quadrant included (the largest errors stand where the folded angle is
// rounded): the double series must keep its last term, whose x^20/20! is
// 3.5e-15 at pi/2. Beyond the turn, negative angles too, the quadrant's signs
// still come out right.
TEST(FastMath, SineAndCosineMatchTheLibraryOverAndBeyondTheTurn)
{
    EXPECT_LT(sinCosError<double>(0.0, 2.0 * kPi, 400000), 2e-15);
    EXPECT_LT(sinCosError<float>(0.0, 2.0 * kPi, 400000), 6e-7);
    EXPECT_LT(sinCosError<double>(-4.0 * kPi, 8.0 * kPi, 400000), 4e-15);
    EXPECT_LT(sinCosError<float>(-4.0 * kPi, 8.0 * kPi, 400000), 3e-6);

    // A point made of the double pair lies on its circle to an ulp: the
    // sphere's surface points are.
    double worstNorm = 0.0;
    for (int i = 0; i < 400000; ++i) {
        double s, c;
        FastMath::sincos(-kPi + 3.0 * kPi * i / 400000, &s, &c);
        worstNorm = std::max(worstNorm, std::fabs(std::sqrt(s * s + c * c) - 1.0));
    }
    EXPECT_LT(worstNorm, 2.3e-16);

    // The quadrants' ends: the exact values at 0 and the signs at the
    // others, whatever the rounding of the angle.
    double s, c;
    FastMath::sincos(0.0, &s, &c);
    EXPECT_EQ(s, 0.0);
    EXPECT_EQ(c, 1.0);
    float sf, cf;
    FastMath::sincos(0.f, &sf, &cf);
    EXPECT_EQ(sf, 0.f);
    EXPECT_EQ(cf, 1.f);
    struct Case
    {
        double phi, s, c;
    };
    for (const Case& k : {Case{kPi / 2, 1, 0}, Case{kPi, 0, -1}, Case{1.5 * kPi, -1, 0}, Case{-kPi / 2, -1, 0},
                          Case{-kPi, 0, -1}, Case{2 * kPi, 0, 1}}) {
        FastMath::sincos(k.phi, &s, &c);
        EXPECT_NEAR(s, k.s, 1e-15) << k.phi;
        EXPECT_NEAR(c, k.c, 1e-15) << k.phi;
        FastMath::sincos(float(k.phi), &sf, &cf);
        EXPECT_NEAR(sf, k.s, 2e-7) << k.phi;
        EXPECT_NEAR(cf, k.c, 2e-7) << k.phi;
    }
}

// The arctangent in turns: over [0, 1] within 3e-8 turn; atan2 over every
// quadrant within 5e-8 turn, also next to the axes and the diagonals (where
// the octant is folded) and for lengths far from 1. On the axes and at the
// origin it gives the library's values exactly, signed zeros included
// (+-1/2 on the negative x axis by the sign of y).
TEST(FastMath, ArctangentInTurnsMatchesTheLibraryInEveryQuadrant)
{
    double worst = 0.0;
    for (int i = 0; i <= 1000000; ++i) {
        const float t = float(i / 1000000.0);
        worst = std::max(worst, std::fabs(FastMath::atanTurnsUnit(t) - std::atan(double(t)) / (2.0 * kPi)));
    }
    EXPECT_LT(worst, 3e-8);

    std::vector<double> angles;
    for (int i = 0; i < 200000; ++i)
        angles.push_back(-kPi + 2.0 * kPi * (i + 0.5) / 200000);
    for (int q = -4; q <= 4; ++q)
        for (double e : {1e-30, 1e-7, 1e-4})
            for (double sign : {-1.0, 1.0})
                angles.push_back(q * kPi / 4 + sign * e);
    worst = 0.0;
    for (double length : {1e-30, 1e-3, 1.0, 1e25})
        for (double a : angles) {
            const float y = float(length * std::sin(a)), x = float(length * std::cos(a));
            double e = std::fabs(FastMath::atan2Turns(y, x) - turnsOf(y, x));
            worst = std::max(worst, std::min(e, std::fabs(e - 1.0))); // +-1/2 at the cut alike
            if (y >= 0.f && x >= 0.f)
                worst = std::max(worst, std::fabs(FastMath::atan2TurnsQuadrant(y, x) - turnsOf(y, x)));
        }
    EXPECT_LT(worst, 5e-8);

    const float z = 0.f, nz = -0.f;
    struct Case
    {
        float y, x;
    };
    for (const Case& k : {Case{z, z}, Case{nz, z}, Case{z, nz}, Case{nz, nz}, Case{1, z}, Case{1, nz},
                          Case{-1, z}, Case{-1, nz}, Case{z, 1}, Case{nz, 1}, Case{z, -1}, Case{nz, -1},
                          Case{z, 3e-38f}, Case{7e30f, z}}) {
        const float f = FastMath::atan2Turns(k.y, k.x);
        const float ref = float(turnsOf(k.y, k.x));
        EXPECT_EQ(f, ref) << k.y << " " << k.x;
        EXPECT_EQ(std::signbit(f), std::signbit(ref)) << k.y << " " << k.x;
    }
    EXPECT_EQ(FastMath::atan2TurnsQuadrant(0.f, 0.f), 0.f);
    EXPECT_EQ(FastMath::atan2TurnsQuadrant(1.f, 0.f), 0.25f);
    EXPECT_EQ(FastMath::atan2TurnsQuadrant(0.f, 1.f), 0.f);
}

// The arc cosine and arc sine from pole to pole, densely next to +-1 where
// their slopes grow without bound: within 4e-7 and 3e-7. Exact at the
// ends and at 0 as far as float holds them, the arc sine odd, and numbers
// beyond [-1, 1] taken at the nearer end.
TEST(FastMath, ArcCosineAndArcSineMatchTheLibraryFromPoleToPole)
{
    std::vector<float> xs;
    for (int i = -2000000; i <= 2000000; ++i)
        xs.push_back(float(i / 2000000.0));
    for (int k = 1; k <= 200000; ++k)
        for (float sign : {-1.f, 1.f})
            xs.push_back(sign * (1.f - float(k) * 6e-8f));
    double worstCos = 0.0, worstSin = 0.0;
    for (float x : xs) {
        worstCos = std::max(worstCos, std::fabs(FastMath::acos(x) - std::acos(double(x))));
        worstSin = std::max(worstSin, std::fabs(FastMath::asin(x) - std::asin(double(x))));
        ASSERT_EQ(FastMath::asin(-x), -FastMath::asin(x)) << x;
    }
    EXPECT_LT(worstCos, 4e-7);
    EXPECT_LT(worstSin, 3e-7);

    const float pi = float(kPi), halfPi = float(kPi / 2);
    EXPECT_EQ(FastMath::acos(1.f), 0.f);
    EXPECT_EQ(FastMath::acos(-1.f), pi);
    EXPECT_EQ(FastMath::acos(0.f), halfPi);
    EXPECT_EQ(FastMath::asin(0.f), 0.f);
    EXPECT_EQ(FastMath::asin(1.f), halfPi);
    EXPECT_EQ(FastMath::asin(-1.f), -halfPi);
    EXPECT_EQ(FastMath::acos(1.5f), 0.f);
    EXPECT_EQ(FastMath::acos(-1.5f), pi);
    EXPECT_EQ(FastMath::asin(2.f), halfPi);
    EXPECT_EQ(FastMath::asin(-2.f), -halfPi);
}

// The latitude's form over [-pi/2, pi/2], its ends included, as close to the
// library as sincos and its pairs as close to unit length; beyond its range
// it is sincos.
TEST(FastMath, HalfTurnSineAndCosineMatchTheLibrary)
{
    double worstNorm = 0.0;
    EXPECT_LT(halfTurnError(0.0, kPi / 2, 400000, &worstNorm), 2e-15);
    EXPECT_LT(worstNorm, 2.3e-16);
    for (const double x : {2.0, -3.5, 7.0}) {
        double s, c, ls, lc;
        FastMath::sincosHalfTurn(x, &s, &c);
        FastMath::sincos(x, &ls, &lc);
        EXPECT_EQ(s, ls);
        EXPECT_EQ(c, lc);
    }
}
