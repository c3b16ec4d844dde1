/*
 * Checks the 4x4 Mueller matrices, which act on Stokes vectors and carry eight independent lanes
 * in each entry. Matrices come from the setMueller functions or from seeded random numbers, are
 * rotated, multiplied and inverted, and are then held against algebraic identities and Malus's
 * law. Results are compared exactly where no rounding should show and within a tolerance
 * elsewhere. The last test repeats the operations with SSVecScalar entries and demands the same
 * bits.
 */
#include "gabletypes/mueller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

using GableMath::Mat4;
using GableMath::MuellerMatrix;
using GableMath::StokesVector;
using GableMath::Vec2;

// Relative error allowed for the reciprocal estimate, about 3.7e-4; the bounds for inverted
// matrices are multiples of it.
constexpr float kRcpError = 1.5f / 4096.0f;

// Gives the lanes different values, such as 0, 0.125 up to 0.875, so that mixed-up lanes show.
SSVec lanes8(float base, float step)
{
    float v[8];
    for (int i = 0; i < 8; ++i)
        v[i] = base + step * i;
    return SSVec(v);
}

// Compares bytes, so 0 and -0 differ here while they are equal under ==.
bool sameBits(SSVec const& a, SSVec const& b)
{
    float x[8], y[8];
    a.store(x);
    b.store(y);
    return std::memcmp(x, y, sizeof x) == 0;
}

void expectEntriesEqual(MuellerMatrix const& a, MuellerMatrix const& b)
{
    // The comparison with == takes all eight lanes together and accepts -0 for 0, which a
    // multiplication by zero may leave behind.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_TRUE(a(r, c) == b(r, c)) << "entry " << r << "," << c;
}

MuellerMatrix randomMatrix(std::mt19937& rng)
{
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    MuellerMatrix m;
    // Each lane gets its own numbers, so one matrix stands for eight unrelated ones. The draws
    // advance the caller's generator, so the order of calls decides the values.
    for (auto& e : m.e) {
        float v[8];
        for (float& x : v)
            x = d(rng);
        e = SSVec(v);
    }
    return m;
}

TEST(Mueller, ConstructorsOfTheCommonMatrices)
{
    SSVec s = lanes8(0.0f, 0.125f);
    MuellerMatrix m, f;
    // With s equal to p the matrix scales all four Stokes components alike, which is what
    // setMuellerF builds.
    m.setMuellerSP(s, s);
    f.setMuellerF(s);
    expectEntriesEqual(m, f);

    SSVecComplex a(lanes8(-0.5f, 0.2f), lanes8(0.3f, -0.1f));
    m.setMuellerComplexSP(a, a);
    // The complex form takes amplitudes, and intensity goes with the squared magnitude, hence
    // norm().
    f.setMuellerF(a.norm());
    expectEntriesEqual(m, f);

    // Intensity coefficients s and p: unpolarised light keeps (s + p) / 2 and
    // gains the degree of polarisation (s - p) / (s + p).
    m.setMuellerSP(SSVec(0.8f), SSVec(0.2f));
    StokesVector out = m.multiply(StokesVector(SSVec(1.0f), SSVec(0.0f), SSVec(0.0f), SSVec(0.0f)));
    // (0.8 + 0.2) / 2 = 0.5 and (0.8 - 0.2) / 2 = 0.3, a degree of polarisation of 0.6.
    EXPECT_FLOAT_EQ(out.x[0], 0.5f);
    EXPECT_FLOAT_EQ(out.y[0], 0.3f);
    EXPECT_TRUE(out.z == 0.0f);
    EXPECT_TRUE(out.w == 0.0f);

    m.setMuellerDepolarized(SSVec(0.7f));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_TRUE(m(r, c) == (r == 0 && c == 0 ? 0.7f : 0.0f));
}

TEST(Mueller, RotationsOfTheStokesFrame)
{
    std::mt19937 rng(3);
    MuellerMatrix m = randomMatrix(rng);
    MuellerMatrix r = m;
    // The argument is the cosine and sine of the frame's angle, so (1, 0) is no rotation and must
    // change nothing.
    r.rotateMuellerLeft(Vec2<float>(1.0f, 0.0f));
    expectEntriesEqual(r, m);
    r.rotateMuellerRight(Vec2<float>(1.0f, 0.0f));
    expectEntriesEqual(r, m);

    r = m;
    // Stokes components turn by twice the frame's angle. At 90 degrees the doubled cosine is -1
    // and the doubled sine 0, so the left rotation negates rows 1 and 2, and the right one below
    // does the same to columns 1 and 2.
    r.rotateMuellerLeft(Vec2<float>(0.0f, 1.0f));
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_TRUE(r(i, j) == ((i == 1 || i == 2) ? -m(i, j) : m(i, j))) << i << "," << j;
    r = m;
    r.rotateMuellerRight(Vec2<float>(0.0f, 1.0f));
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_TRUE(r(i, j) == ((j == 1 || j == 2) ? -m(i, j) : m(i, j))) << i << "," << j;
}

TEST(Mueller, ProductsAndInverse)
{
    std::mt19937 rng(11);
    MuellerMatrix sym;
    // This matrix equals its own transpose, so both products must agree exactly.
    sym.setMuellerSP(lanes8(0.1f, 0.1f), lanes8(0.9f, -0.1f));
    StokesVector v(lanes8(1.0f, 0.1f), lanes8(0.2f, -0.05f), lanes8(-0.3f, 0.02f), lanes8(0.1f, 0.01f));
    StokesVector a = sym.multiply(v), b = sym.transposedMultiply(v);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(a[i] == b[i]);

    // (A B) v = A (B v) and A^T v against the transposed matrix.
    MuellerMatrix A = randomMatrix(rng), B = randomMatrix(rng);
    MuellerMatrix AB = A * B;
    StokesVector lhs = AB.multiply(v), rhs = A.multiply(B.multiply(v));
    MuellerMatrix At;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            At(r, c) = A(c, r);
    StokesVector t1 = A.transposedMultiply(v), t2 = At.multiply(v);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 8; ++k) {
            // The two sides round in a different order and need a tolerance; the transposed
            // product adds the same terms and gets none.
            EXPECT_NEAR(lhs[i][k], rhs[i][k], 1e-5);
            EXPECT_EQ(t1[i][k], t2[i][k]);
        }

    MuellerMatrix f;
    f.setMuellerF(SSVec(2.0f));
    MuellerMatrix inv = f.inverted();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 8; ++k)
                EXPECT_NEAR(inv(r, c)[k], r == c ? 0.5f : 0.0f, 0.5f * kRcpError);

    // A random matrix times its inverse is the identity within the error of
    // the reciprocal estimate.
    MuellerMatrix Ai = A.inverted();
    MuellerMatrix I = A * Ai;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 8; ++k)
                EXPECT_NEAR(I(r, c)[k], r == c ? 1.0f : 0.0f, 4 * kRcpError) << r << "," << c << " lane " << k;

    // One entry is set and the rest are zero, so the determinant is zero. The inverse then holds
    // infinities or NaN, which a caller has to look for.
    MuellerMatrix d;
    d.setMuellerDepolarized(SSVec(1.0f));
    MuellerMatrix di = d.inverted();
    bool nonFinite = false;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            nonFinite = nonFinite || !std::isfinite(di(r, c)[0]);
    EXPECT_TRUE(nonFinite);
}

// Ideal linear polariser along the frame's x axis: s = 1, p = 0.
MuellerMatrix polarizer(float angle)
{
    MuellerMatrix m;
    m.setMuellerSP(SSVec(1.0f), SSVec(0.0f));
    // R(-angle) M R(angle): the polariser turned by angle.
    m.rotateMuellerRight(Vec2<float>(std::cos(angle), std::sin(angle)));
    m.rotateMuellerLeft(Vec2<float>(std::cos(angle), -std::sin(angle)));
    return m;
}

TEST(Mueller, PolarisersFollowMalusLaw)
{
    const StokesVector unpolarised(SSVec(1.0f), SSVec(0.0f), SSVec(0.0f), SSVec(0.0f));
    MuellerMatrix first = polarizer(0.0f);
    StokesVector once = first.multiply(unpolarised);
    // An ideal polariser passes half of unpolarised light: (1 + 0) / 2.
    EXPECT_TRUE(once.x == 0.5f);

    // Steps of 5 degrees from 0 to 180. At i = 12, which is 60 degrees, the expected intensity is
    // 0.5 * 0.25 = 0.125.
    for (int i = 0; i <= 36; ++i) {
        float theta = float(i) * 3.14159265f / 36.0f;
        SCOPED_TRACE(theta);
        StokesVector twice = polarizer(theta).multiply(once);
        double expected = 0.5 * std::cos(double(theta)) * std::cos(double(theta));
        for (int k = 0; k < 8; ++k)
            ASSERT_NEAR(twice.x[k], expected, 1e-6);
        // The light leaving a polariser is fully polarised.
        float I = twice.x[0], Q = twice.y[0], U = twice.z[0];
        // Linear polarisation is full when Q and U together are as long as I.
        EXPECT_NEAR(std::sqrt(double(Q) * Q + double(U) * U), I, 1e-6);
    }
}

TEST(Mueller, VectorAndScalarEntriesAgreeBitForBit)
{
    std::mt19937 rng(5);
    for (int n = 0; n < 200; ++n) {
        MuellerMatrix A = randomMatrix(rng), B = randomMatrix(rng);
        Mat4<SSVecScalar> As, Bs;
        // Both sides start from the same lanes, so a difference later must come from the
        // arithmetic.
        for (int i = 0; i < 16; ++i) {
            As.e[i] = SSVecScalar(A.e[i]);
            Bs.e[i] = SSVecScalar(B.e[i]);
        }
        StokesVector v(A.e[0], A.e[5], B.e[3], B.e[9]);
        GableMath::Vec4<SSVecScalar> vs(As.e[0], As.e[5], Bs.e[3], Bs.e[9]);
        StokesVector o = A.multiply(v), ot = A.transposedMultiply(v);
        GableMath::Vec4<SSVecScalar> os = As.multiply(vs), ots = As.transposedMultiply(vs);
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(sameBits(o[i], os[i].toSSVec()));
            ASSERT_TRUE(sameBits(ot[i], ots[i].toSSVec()));
        }
        float ang = float(n) * 0.1f;
        // Product, two rotations and inverse are chained on both sides, so a differing bit in an
        // early step is carried into the later ones.
        MuellerMatrix C = A * B;
        Mat4<SSVecScalar> Cs = As * Bs;
        C.rotateMuellerLeft(Vec2<float>(std::cos(ang), std::sin(ang)));
        Cs.rotateMuellerLeft(Vec2<float>(std::cos(ang), std::sin(ang)));
        C.rotateMuellerRight(Vec2<float>(std::cos(ang), -std::sin(ang)));
        Cs.rotateMuellerRight(Vec2<float>(std::cos(ang), -std::sin(ang)));
        MuellerMatrix Ci = C.inverted();
        Mat4<SSVecScalar> Cis = Cs.inverted();
        for (int i = 0; i < 16; ++i) {
            ASSERT_TRUE(sameBits(C.e[i], Cs.e[i].toSSVec()));
            ASSERT_TRUE(sameBits(Ci.e[i], Cis.e[i].toSSVec()));
        }
    }
}

} // namespace
