/*
 * Tests the eight-lane float vector SSVec and its complex partner SSVecComplex. The first tests
 * check chosen points, special values such as NaN and signed zero, and the accuracy of the
 * functions against double precision. The last test feeds the same random lanes to the vector
 * types and to SSVecScalar and SSVecComplexScalar, and demands the same bits from both. A change
 * to the arithmetic of one side, even in the order of its rounding steps, therefore has to be made
 * on the other too.
 */
#include "gabletypes/ssvec.h"
#include "gabletypes/ssveccomplex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kRcpError = SSVec::rcpRelativeError;

// Copies the bytes, since reading a float through an integer pointer is undefined in C++. The
// pattern keeps 0 and -0 apart, which == does not.
uint32_t bitsOf(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Takes at most eight values; lanes that aren't given stay zero.
SSVec lanes(std::initializer_list<float> v)
{
    float a[8] = {};
    int i = 0;
    for (float x : v)
        a[i++] = x;
    return SSVec(a);
}

TEST(SSVec, ConstructionAndLanes)
{
    EXPECT_TRUE(ssvecCpuSupported()); // the tests run on an AVX2 + FMA machine
    float src[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    SSVec a(src + 1); // no alignment needed
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(a[i], float(i + 1));
    a[3] = -1.0f;
    a.setLane(4, -2.0f);
    float out[8];
    a.store(out);
    EXPECT_EQ(out[3], -1.0f);
    EXPECT_EQ(out[4], -2.0f);
    a.setZero();
    EXPECT_TRUE(a == 0.0f);
    a.setOne();
    EXPECT_TRUE(a == 1.0f);
    a.setUnif(2.5f);
    a.add(src);
    // 2.5 in all lanes plus src[7] = 7.
    EXPECT_EQ(a[7], 9.5f);
    EXPECT_EQ(alignof(SSVec) % 16, 0u);
}

TEST(SSVec, ExpAtItsPointsAndClamps)
{
    struct Case {
        float x;
        double expected; // NaN: the result must be NaN
    };
    // All eight cases go through one call, so an overflowing or NaN lane must not disturb its
    // neighbours. At 88.38 the true value, about 2.4e38, would still fit a float, yet infinity is
    // expected: the function clamps before the float range ends. At -88.38 it gives zero in the
    // same way.
    const Case cases[] = {
        {0.0f, 1.0},       {1.0f, std::exp(1.0)}, {-1.0f, std::exp(-1.0)}, {88.38f, HUGE_VAL},
        {-88.38f, 0.0},    {kNaN, NAN},           {100.0f, HUGE_VAL},      {-100.0f, 0.0},
    };
    float in[8];
    for (int i = 0; i < 8; ++i)
        in[i] = cases[i].x;
    SSVec r = SSVec::exp(SSVec(in));
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(cases[i].x);
        if (std::isnan(cases[i].expected))
            EXPECT_TRUE(std::isnan(r[i]));
        else if (std::isinf(cases[i].expected))
            EXPECT_EQ(r[i], kInf);
        else if (cases[i].expected == 0.0) {
            EXPECT_EQ(r[i], 0.0f);
            // The underflow result must be +0, which the equality above can't tell from -0.
            EXPECT_FALSE(std::signbit(r[i]));
        } else
            EXPECT_NEAR(r[i], cases[i].expected, cases[i].expected * 2e-7);
    }
    EXPECT_EQ(r[0], 1.0f);
}

TEST(SSVec, ExpWithinFloatAccuracyUpToTen)
{
    double worst = 0.0;
    // Walks from -10 to 10 in steps of 0.001, eight lanes at a time.
    for (int i = -10000; i <= 10000; i += 8) {
        float in[8];
        for (int k = 0; k < 8; ++k)
            in[k] = (i + k) * 1e-3f;
        SSVec r = SSVec::exp(SSVec(in));
        for (int k = 0; k < 8; ++k) {
            double ref = std::exp(double(in[k]));
            // The error is relative, as the values run from about 4.5e-5 to 22000.
            worst = std::max(worst, std::fabs(r[k] - ref) / ref);
        }
    }
    EXPECT_LT(worst, 3e-7);
}

TEST(SSVec, AbsorbIsTheExponentialOfMinusDistanceTimesCoefficient)
{
    SSVec v = lanes({0.0f, 0.5f, 1.0f, 2.0f, 10.0f, 1e-3f, 3.0f, 50.0f});
    // Coefficient 0 means no loss, and the result must be exactly 1 in all lanes.
    EXPECT_TRUE(SSVec::absorb(v, 0.0f) == 1.0f);
    SSVec a = SSVec::absorb(v, 0.7f);
    SSVec e = SSVec::exp(v * -0.7f);
    for (int i = 0; i < 8; ++i) {
        // Same bits, not just close values: absorb has to form the product and the exponential in
        // the same way as the separate steps.
        EXPECT_EQ(bitsOf(a[i]), bitsOf(e[i]));
        EXPECT_NEAR(a[i], std::exp(-0.7 * v[i]), 2e-7 * std::exp(-0.7 * v[i]) + 1e-30);
    }
}

TEST(SSVec, SineAndCosine)
{
    // The nearest floats to pi / 2 and pi, not the exact numbers, so the zeros of sine and cosine
    // there are checked within 1e-7.
    const float halfPi = 1.5707964f, pi = 3.1415927f;
    SSVec x = lanes({0.0f, halfPi, pi, 1.0f, -halfPi, -pi, 10.0f, -10.0f});
    SSVec s, c;
    x.sincos(&s, &c);
    EXPECT_EQ(s[0], 0.0f);
    EXPECT_EQ(c[0], 1.0f);
    EXPECT_NEAR(s[1], 1.0f, 1e-7);
    EXPECT_NEAR(c[1], 0.0f, 1e-7);
    EXPECT_NEAR(s[2], 0.0f, 1e-7);
    EXPECT_NEAR(c[2], -1.0f, 1e-7);
    EXPECT_NEAR(s[3], 0.8414710f, 1e-7);
    EXPECT_NEAR(c[3], 0.5403023f, 1e-7);
    for (int i = 0; i < 8; ++i) {
        // The single functions must not differ from the combined one, so that callers can swap
        // them.
        EXPECT_EQ(bitsOf(SSVec::sin(x)[i]), bitsOf(s[i]));
        EXPECT_EQ(bitsOf(SSVec::cos(x)[i]), bitsOf(c[i]));
    }

    // Near the zeros of the sine the error stays that of the reduced angle:
    // relative for small x, about 1e-7 near multiples of pi.
    SSVec small = lanes({1e-4f, -1e-4f, 1e-6f, 3.1416927f, 6.2830853f, -9.4247780f, 2e-3f, -5e-5f});
    SSVec ss = SSVec::sin(small);
    for (int i = 0; i < 8; ++i) {
        double ref = std::sin(double(small[i]));
        // The extra absolute term applies beyond 1. At 3.1416927 the sine is about -1e-4, and a
        // relative bound alone would ask for 3e-11, far below the spacing of floats near pi.
        EXPECT_NEAR(ss[i], ref, 3e-7 * std::fabs(ref) + (std::fabs(small[i]) > 1.0f ? 1.5e-7 : 0.0)) << small[i];
    }

    double worst = 0.0;
    for (int i = -100000; i <= 100000; i += 8) {
        float in[8];
        for (int k = 0; k < 8; ++k)
            in[k] = (i + k) * 1e-4f;
        SSVec v(in);
        v.sincos(&s, &c);
        for (int k = 0; k < 8; ++k) {
            // Absolute error here, because sine and cosine pass through zero within the range.
            worst = std::max(worst, std::fabs(s[k] - std::sin(double(in[k]))));
            worst = std::max(worst, std::fabs(c[k] - std::cos(double(in[k]))));
        }
    }
    EXPECT_LT(worst, 3e-7);
}

TEST(SSVec, PacketWavelengthsAreStratifiedOverTheEighths)
{
    // The span of 400 nm is cut into eight parts of 50 nm, one for each lane. Code 0 puts lane k
    // at the start of its part, 380 + 50k nm, and the largest 29-bit code puts it just short of
    // the end, 430 + 50k nm.
    const float lo = 380e-9f, hi = 780e-9f;
    SSVec w = SSVec::packetWavelengths(0, lo, hi);
    SSVec top = SSVec::packetWavelengths((1u << 29) - 1, lo, hi);
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(w[k], (380.0 + 50.0 * k) * 1e-9, 1.2e-7 * (380.0 + 50.0 * k) * 1e-9);
        EXPECT_NEAR(top[k], (430.0 + 50.0 * k) * 1e-9, 1.2e-7 * (430.0 + 50.0 * k) * 1e-9);
    }
    EXPECT_NEAR(top[7], 780e-9, 1e-13);

    std::mt19937 rng(7);
    for (int n = 0; n < 1000; ++n) {
        uint32_t u = rng() & ((1u << 29) - 1);
        SSVec p = SSVec::packetWavelengths(u, lo, hi);
        // The reference drops the lowest bit of the code, so u = 2 and u = 3 both give the
        // fraction 1 / 2^28.
        double frac = double(u >> 1) / double(1u << 28);
        for (int k = 0; k < 8; ++k) {
            double expected = lo + (k + frac) * (double(hi) - lo) / 8.0;
            ASSERT_NEAR(p[k], expected, 2.4e-7 * expected) << "u=" << u << " lane " << k;
            // Whatever the code, a lane stays inside its own eighth; 1e-13 leaves room for
            // rounding.
            ASSERT_GE(p[k], lo + k * (hi - lo) / 8.0 - 1e-13);
            ASSERT_LE(p[k], lo + (k + 1) * (hi - lo) / 8.0 + 1e-13);
        }
    }
}

TEST(SSVec, ComparisonsClampsAndSelection)
{
    SSVec a = lanes({0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f});
    SSVec b = a;
    // Only the sign of a zero changes, and the vectors must still count as equal.
    b.setLane(0, -0.0f);
    EXPECT_TRUE(a == b);
    SSVec n = a;
    n.setLane(5, kNaN);
    // A single NaN lane makes the whole comparison false, even against the vector itself.
    EXPECT_FALSE(n == n);
    EXPECT_FALSE(n == 5.0f);
    EXPECT_TRUE(SSVec(2.5f) == 2.5f);

    // NaN passes through the clamp instead of turning into a bound, while infinity is cut to 1.
    SSVec c = lanes({-1.0f, 0.5f, 2.0f, kNaN, -0.0f, 1.0f, 0.0f, kInf}).clamped01();
    const float expected[8] = {0.0f, 0.5f, 1.0f, kNaN, -0.0f, 1.0f, 0.0f, 1.0f};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        if (std::isnan(expected[i]))
            EXPECT_TRUE(std::isnan(c[i]));
        else
            EXPECT_EQ(c[i], expected[i]);
    }

    SSVec z = lanes({-2.0f, -0.0f, kNaN, 3.0f, -kInf, 0.0f, 1e-40f, -1e-40f});
    z.clamp0();
    EXPECT_EQ(z[0], 0.0f);
    // -0 isn't below zero, so it keeps its sign; the negative values, down to the tiny -1e-40,
    // become 0.
    EXPECT_TRUE(std::signbit(z[1]));
    EXPECT_TRUE(std::isnan(z[2]));
    EXPECT_EQ(z[3], 3.0f);
    EXPECT_EQ(z[4], 0.0f);
    EXPECT_EQ(z[7], 0.0f);

    // max/min take b where either input is NaN; the multiplexers take y.
    SSVec p = lanes({kNaN, 1.0f, 2.0f, 0.0f, 0, 0, 0, 0});
    SSVec q = lanes({1.0f, kNaN, 1.0f, 0.0f, 0, 0, 0, 0});
    // Lane 0 has NaN in the first argument and gives the second, 1. Lane 1 has it in the second
    // and gives NaN. Swapping the arguments therefore changes the result.
    EXPECT_EQ(SSVec::max(p, q)[0], 1.0f);
    EXPECT_TRUE(std::isnan(SSVec::max(p, q)[1]));
    EXPECT_EQ(SSVec::max(p, q)[2], 2.0f);
    EXPECT_EQ(SSVec::min(p, q)[2], 1.0f);
    SSVec mg = SSVec::muxGreater(p, q, SSVec(10.0f), SSVec(20.0f));
    SSVec mge = SSVec::muxGreaterOrEqual(p, q, SSVec(10.0f), SSVec(20.0f));
    // Comparisons with NaN are false, so lanes 0 and 1 take the second choice, 20. Lane 3 compares
    // 0 with 0 and tells the strict form, 20, from the other, 10.
    EXPECT_EQ(mg[0], 20.0f);
    EXPECT_EQ(mg[1], 20.0f);
    EXPECT_EQ(mg[2], 10.0f);
    EXPECT_EQ(mg[3], 20.0f);
    EXPECT_EQ(mge[3], 10.0f);
    EXPECT_EQ(mge[0], 20.0f);
}

TEST(SSVec, ReciprocalEstimateAndReductions)
{
    SSVec r = lanes({4.0f, 0.0f, -0.0f, 3.0f, 1e-20f, -7.0f, 1e20f, 0.1f}).rcp();
    EXPECT_NEAR(r[0], 0.25f, 0.25f * kRcpError);
    // The sign of the zero decides the sign of the infinity.
    EXPECT_EQ(r[1], kInf);
    EXPECT_EQ(r[2], -kInf);
    for (int i : {3, 4, 5, 6, 7}) {
        float x = lanes({4.0f, 0.0f, -0.0f, 3.0f, 1e-20f, -7.0f, 1e20f, 0.1f})[i];
        // An estimate with relative error d gives r * x = 1 + d, so one bound serves for all sizes
        // of x.
        EXPECT_NEAR(r[i] * x, 1.0, kRcpError) << i;
    }

    // The documented order of the horizontal sum shows in cancellation.
    SSVec s = lanes({1e8f, 1.0f, -1e8f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f});
    // Floats near 1e8 are 8 apart, so the ones added to it are lost and this order gives 0. Adding
    // from lane 0 to lane 7 would give 5, and the exact sum is 6.
    float expected = ((1e8f + 1.0f) + (1.0f + 1.0f)) + ((-1e8f + 1.0f) + (1.0f + 1.0f));
    EXPECT_EQ(s.sum(), expected);
    // Eight lanes of 2 * 3.
    EXPECT_EQ(SSVec(2.0f).sumProd(SSVec(3.0f)), 48.0f);
    SSVec h = lanes({3.0f, -8.0f, 5.0f, 9.5f, 0.0f, 2.0f, -1.0f, 4.0f});
    EXPECT_EQ(h.hmax(), 9.5f);
    EXPECT_EQ(h.hmin(), -8.0f);
    SSVec g = lanes({1, 2, 3, 4, 5, 6, 7, 8});
    // The product of 1 to 8 is 40320, and its eighth root is about 3.764.
    EXPECT_NEAR(g.geomAvg(), std::pow(40320.0, 1.0 / 8.0), 1e-5);
}

TEST(SSVec, ArithmeticUsesTheDocumentedFusedSteps)
{
    // (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24: the fused form keeps the 2^-24 term
    // that the rounded product loses, so the results tell the two apart.
    const float e = 1.0f + std::ldexp(1.0f, -12);
    // Starting at -1 cancels the leading 1 of the square, which leaves the small terms visible.
    SSVec acc(-1.0f);
    acc.addMul(SSVec(e), e);
    EXPECT_EQ(acc[0], std::fma(e, e, -1.0f));
    EXPECT_NE(acc[0], e * e - 1.0f);

    SSVec t;
    t.setAddMul2(SSVec(e), e, SSVec(-1.0f), 1.0f);
    EXPECT_EQ(t[0], std::fma(e, e, -1.0f));

    SSVec u(-1.0f);
    u.addMul2(SSVec(e), e, SSVec(1.0f), 1e-30f);
    // Two fused steps, one inside the other: the first product is added to the old value, then the
    // second to that result.
    EXPECT_EQ(u[0], std::fma(1.0f, 1e-30f, std::fma(e, e, -1.0f)));

    SSVec neg = -lanes({0.0f, 1.0f, kNaN, -2.0f, 0, 0, 0, 0});
    // Negation flips the sign bit; computing 0 - x would give +0 for this lane.
    EXPECT_TRUE(std::signbit(neg[0]));
    EXPECT_EQ(neg[1], -1.0f);
    EXPECT_TRUE(std::isnan(neg[2]));
    EXPECT_EQ(neg[3], 2.0f);
    // Division must be correctly rounded, so the reciprocal estimate can't stand in for it.
    EXPECT_EQ((SSVec(1.0f) / SSVec(3.0f))[0], 1.0f / 3.0f);
}

TEST(SSVecComplex, PartsOfTheComplexNumbers)
{
    // The lanes used are -4, 3 + 4i, 1 + i and -2i; the other four are zero and aren't checked.
    SSVecComplex z(lanes({-4.0f, 3.0f, 1.0f, 0.0f, 0, 0, 0, 0}), lanes({0.0f, 4.0f, 1.0f, -2.0f, 0, 0, 0, 0}));
    SSVecComplex r = z.sqrt();
    // The root with the non-negative real part is expected: sqrt(-4) = 2i and sqrt(3 + 4i) = 2 +
    // i.
    EXPECT_EQ(r.re[0], 0.0f);
    EXPECT_EQ(r.im[0], 2.0f);
    EXPECT_EQ(r.re[1], 2.0f);
    EXPECT_EQ(r.im[1], 1.0f);
    EXPECT_NEAR(r.re[3], 1.0f, 1e-7); // sqrt(-2i) = 1 - i
    EXPECT_NEAR(r.im[3], -1.0f, 1e-7);

    SSVecComplex inv = z.rcp();
    // 1 / (1 + i) = 0.5 - 0.5i, within the error of the estimate.
    EXPECT_NEAR(inv.re[2], 0.5f, 0.5f * kRcpError);
    EXPECT_NEAR(inv.im[2], -0.5f, 0.5f * kRcpError);

    // norm is the squared magnitude, 9 + 16 = 25, and abs its root.
    EXPECT_EQ(z.norm()[1], 25.0f);
    EXPECT_EQ(z.abs()[1], 5.0f);

    SSVecComplex w(lanes({2.0f, -1.0f, 0.5f, 3.0f, 0, 0, 0, 0}), lanes({1.0f, 2.0f, -0.5f, 0.25f, 0, 0, 0, 0}));
    SSVecComplex p = z * w;
    SSVecComplex e = w.exp();
    for (int i = 0; i < 4; ++i) {
        std::complex<double> zc(z.re[i], z.im[i]), wc(w.re[i], w.im[i]);
        EXPECT_NEAR(p.re[i], (zc * wc).real(), 1e-6);
        EXPECT_NEAR(p.im[i], (zc * wc).imag(), 1e-6);
        std::complex<double> ec = std::exp(wc);
        // The bound scales with the magnitude of the whole number, as one part may be close to
        // zero.
        EXPECT_NEAR(e.re[i], ec.real(), 1e-6 * std::abs(ec));
        EXPECT_NEAR(e.im[i], ec.imag(), 1e-6 * std::abs(ec));
    }
    // The test on the real part picks real and imaginary part together. Lane 0 has -4, not above
    // 0, and takes w; lane 1 has 3 and takes z.
    SSVecComplex m = SSVecComplex::muxGreater(z.re, SSVec(0.0f), z, w);
    EXPECT_EQ(m.re[0], 2.0f);
    EXPECT_EQ(m.re[1], 3.0f);
    EXPECT_EQ(m.im[1], 4.0f);
}

// Random lanes from several ranges, with the special values mixed in.
class LaneSource {
public:
    explicit LaneSource(uint32_t seed) : m_rng(seed) {}
    float next()
    {
        // Of 16 kinds, one gives a special value, one a random bit pattern, three a wide range of
        // magnitudes and eleven a number within 120 of zero.
        uint32_t kind = m_rng() % 16;
        switch (kind) {
        case 0: {
            // Besides zeros, infinities and NaN these are values too small for a normal float, one
            // near the largest float, and arguments just inside the 88.38 where exp is expected to
            // overflow or vanish.
            static const float specials[] = {0.0f, -0.0f, kInf, -kInf, kNaN, 1e-40f, -1e-40f, 1.0f, -1.0f,
                                             88.3762626f, -88.3762626f, 3.4e38f};
            return specials[m_rng() % (sizeof specials / sizeof specials[0])];
        }
        case 1: // any bit pattern
            // Can also yield infinities and NaNs with different payloads.
            return fromBits(static_cast<uint32_t>(m_rng()));
        case 2:
        case 3:
        case 4: // magnitudes over the whole range
            // The power of two runs from -100 to 99.
            return std::ldexp(std::uniform_real_distribution<float>(-1.0f, 1.0f)(m_rng), int(m_rng() % 200) - 100);
        default:
            // Reaches past both clamps of exp while staying mostly in its useful range.
            return std::uniform_real_distribution<float>(-120.0f, 120.0f)(m_rng);
        }
    }
    SSVec vec()
    {
        float v[8];
        for (float& x : v)
            x = next();
        return SSVec(v);
    }
    float scalar() { return next(); }

private:
    static float fromBits(uint32_t u)
    {
        float f;
        std::memcpy(&f, &u, sizeof f);
        return f;
    }
    std::mt19937 m_rng;
};

bool sameLane(float a, float b)
{
    // Two NaNs match whatever their bits, since sign and payload aren't part of the agreement.
    // Other values need equal bits, so 0 and -0 don't match.
    return bitsOf(a) == bitsOf(b) || (std::isnan(a) && std::isnan(b));
}

::testing::AssertionResult sameLanes(SSVec const& a, SSVecScalar const& b)
{
    // Stops at the first lane that differs and prints the bits too, because two neighbouring
    // floats can look the same in decimal.
    for (int i = 0; i < 8; ++i)
        if (!sameLane(a[i], b[i]))
            return ::testing::AssertionFailure() << "lane " << i << ": " << a[i] << " (0x" << std::hex << bitsOf(a[i])
                                                 << ") vs " << b[i] << " (0x" << bitsOf(b[i]) << ")";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameFloat(float a, float b)
{
    if (sameLane(a, b))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " vs " << b;
}

TEST(SSVec, VectorAndScalarPathsAgreeBitForBitOnAMillionLanes)
{
    LaneSource src(20261218);
    // 125000 rounds of eight lanes make the million.
    const int rounds = 1000000 / 8;
    for (int n = 0; n < rounds; ++n) {
        SSVec a = src.vec(), b = src.vec(), c = src.vec();
        // The scalar copies are taken from the vector lanes, not drawn again, so both paths see
        // identical input.
        SSVecScalar as(a), bs(b), cs(c);
        float s = src.scalar(), t = src.scalar();
        SCOPED_TRACE(n);

        ASSERT_TRUE(sameLanes(a + b, as + bs));
        ASSERT_TRUE(sameLanes(a - b, as - bs));
        ASSERT_TRUE(sameLanes(a * b, as * bs));
        ASSERT_TRUE(sameLanes(a / b, as / bs));
        ASSERT_TRUE(sameLanes(a * s, as * s));
        ASSERT_TRUE(sameLanes(-a, -as));
        // v and vs carry their result from addMul into addMul2, while setAddMul2 overwrites them.
        SSVec v = c;
        SSVecScalar vs = cs;
        v.addMul(a, s);
        vs.addMul(as, s);
        ASSERT_TRUE(sameLanes(v, vs));
        v.addMul2(a, s, b, t);
        vs.addMul2(as, s, bs, t);
        ASSERT_TRUE(sameLanes(v, vs));
        v.setAddMul2(a, s, b, t);
        vs.setAddMul2(as, s, bs, t);
        ASSERT_TRUE(sameLanes(v, vs));
        ASSERT_TRUE(sameLanes(a.rcp(), as.rcp()));
        ASSERT_TRUE(sameLanes(SSVec::sqrt(a), SSVecScalar::sqrt(as)));
        ASSERT_TRUE(sameLanes(SSVec::exp(a), SSVecScalar::exp(as)));
        ASSERT_TRUE(sameLanes(SSVec::absorb(a, s), SSVecScalar::absorb(as, s)));
        SSVec sv, cv;
        SSVecScalar svs, cvs;
        a.sincos(&sv, &cv);
        as.sincos(&svs, &cvs);
        ASSERT_TRUE(sameLanes(sv, svs));
        ASSERT_TRUE(sameLanes(cv, cvs));
        ASSERT_TRUE(sameLanes(a.clamped01(), as.clamped01()));
        // clamp0 works in place, so it gets copies; a and as are needed unchanged further down.
        v = a;
        vs = as;
        v.clamp0();
        vs.clamp0();
        ASSERT_TRUE(sameLanes(v, vs));
        ASSERT_TRUE(sameLanes(SSVec::max(a, b), SSVecScalar::max(as, bs)));
        ASSERT_TRUE(sameLanes(SSVec::min(a, b), SSVecScalar::min(as, bs)));
        ASSERT_TRUE(sameLanes(SSVec::muxGreater(a, b, c, a), SSVecScalar::muxGreater(as, bs, cs, as)));
        ASSERT_TRUE(sameLanes(SSVec::muxGreaterOrEqual(a, b, c, a), SSVecScalar::muxGreaterOrEqual(as, bs, cs, as)));
        ASSERT_TRUE(sameFloat(a.sum(), as.sum()));
        ASSERT_TRUE(sameFloat(a.sumProd(b), as.sumProd(bs)));
        ASSERT_TRUE(sameFloat(a.hmax(), as.hmax()));
        ASSERT_TRUE(sameFloat(a.hmin(), as.hmin()));
        ASSERT_TRUE(sameFloat(a.geomAvg(), as.geomAvg()));
        ASSERT_EQ(a == b, as == bs);
        // False when a lane holds NaN, and both paths have to agree on that as well.
        ASSERT_EQ(a == a, as == as);

        // Turns the random float's bits into a code within the 29-bit range used for
        // packetWavelengths above.
        uint32_t code = bitsOf(s) & ((1u << 29) - 1);
        ASSERT_TRUE(sameLanes(SSVec::packetWavelengths(code, 360e-9f, 830e-9f),
                              SSVecScalar::packetWavelengths(code, 360e-9f, 830e-9f)));

        // Reuses the same lanes as real and imaginary parts, so special values meet in the complex
        // formulas too.
        SSVecComplex z(a, b), w(c, a);
        SSVecComplexScalar zs(as, bs), ws(cs, as);
        SSVecComplex r = z * w;
        SSVecComplexScalar rs = zs * ws;
        ASSERT_TRUE(sameLanes(r.re, rs.re));
        ASSERT_TRUE(sameLanes(r.im, rs.im));
        ASSERT_TRUE(sameLanes(z.abs(), zs.abs()));
        r = z.rcp();
        rs = zs.rcp();
        ASSERT_TRUE(sameLanes(r.re, rs.re));
        ASSERT_TRUE(sameLanes(r.im, rs.im));
        r = z.sqrt();
        rs = zs.sqrt();
        ASSERT_TRUE(sameLanes(r.re, rs.re));
        ASSERT_TRUE(sameLanes(r.im, rs.im));
        r = z.exp();
        rs = zs.exp();
        ASSERT_TRUE(sameLanes(r.re, rs.re));
        ASSERT_TRUE(sameLanes(r.im, rs.im));
    }
}

} // namespace
