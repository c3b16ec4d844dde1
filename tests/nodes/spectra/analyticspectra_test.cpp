#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/preparedata.h"
#include "nodes/spectra/blackbodyspectrum.h"
#include "nodes/spectra/cauchyspectrum.h"
#include "nodes/spectra/squarespectrum.h"
#include "nodes/spectra/trianglespectrum.h"
#include "nodes/spectra/tabulatedspectrum.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/support/logcapture.h"

using GableTypes::Value;

namespace {

// Planck's law with today's exact constants, in double precision.
double planck(double wavelength, double temperature)
{
    const double h = 6.62607015e-34, c = 299792458.0, k = 1.380649e-23;
    return 2.0 * h * c * c / std::pow(wavelength, 5) / std::expm1(h * c / (wavelength * k * temperature));
}

// The packet code of a wavelength of [lo, hi] (the inverse of the code's
// fixed-point fraction).
uint32_t codeOf(double wavelength, double lo, double hi)
{
    return static_cast<uint32_t>((wavelength - lo) / (hi - lo) * 4294967296.0);
}

bool prepared(const AbstractSpectrum& s, float lo = 3.8e-7f, float hi = 7.8e-7f)
{
    auto data = PrepareData::prepareNode(lo, hi);
    return s.prepare(*data);
}

} // namespace

TEST(PacketCode, TableLayoutCellsAndLanes)
{
    BlackbodySpectrum b("b");
    EXPECT_EQ(b.value(AbstractSpectrum::cellCode(5)), 0.f); // no table before preparation
    EXPECT_GT(b.valueUnprepared(5.5e-7f), 0.f);
    ASSERT_TRUE(prepared(b, 4e-7f, 7e-7f));
    for (uint32_t i = 0; i < 1024; ++i) {
        const uint32_t code = AbstractSpectrum::cellCode(i);
        ASSERT_EQ(AbstractSpectrum::tableIndex(code), i);
        // Entry 8 j + k lies at the centre of cell 128 k + j.
        const double centre = 4e-7 + 3e-7 * (128.0 * (i & 7) + (i >> 3) + 0.5) / 1024.0;
        ASSERT_NEAR(AbstractSpectrum::cellWavelength(i, 4e-7, 7e-7), centre, 4e-14); // rounded to float
    }
    // One value per cell: codes at both ends of a cell agree, the next cell differs.
    const uint32_t start = (3u << 29) | (17u << 22);
    EXPECT_EQ(b.value(start), b.value(start + (1u << 22) - 1));
    EXPECT_NE(b.value(start), b.value(start + (1u << 22)));
    // The eight lanes of a packet, with or without lane bits.
    const uint32_t u = (40u << 22) | 12345u;
    const SSVec lanes = b.packedValues(u);
    for (uint32_t k = 0; k < 8; ++k) {
        EXPECT_EQ(lanes[static_cast<int>(k)], b.value(u | (k << 29)));
        EXPECT_EQ(b.packedValues(u | (k << 29))[static_cast<int>(k)], lanes[static_cast<int>(k)]);
    }
}

TEST(Blackbody, PlancksLaw)
{
    BlackbodySpectrum b("b");
    // The recipe's check value, unprepared and through the table's recipe.
    EXPECT_NEAR(b.valueUnprepared(5.5e-7f), 4.306e13, 0.001e13);
    EXPECT_NEAR(BlackbodySpectrum::tableValue(5.5e-7f, 6500.f, 1.f), 4.306e13, 0.001e13);

    ASSERT_TRUE(b.setParameter("temp", Value(6000.0)));
    ASSERT_TRUE(b.setParameter("gain", Value(2.0)));
    ASSERT_TRUE(prepared(b));
    const double expected = 2.0 * planck(4.83e-7, 6000.0);
    EXPECT_NEAR(b.valueUnprepared(4.83e-7f), expected, expected * 1e-5);
    // The table at the cell that holds 483 nm, against that cell's centre.
    const uint32_t code = codeOf(4.83e-7, 3.8e-7, 7.8e-7);
    const uint32_t i = AbstractSpectrum::tableIndex(code);
    const double centre = AbstractSpectrum::cellWavelength(i, 3.8e-7, 7.8e-7);
    EXPECT_NEAR(b.value(code), 2.0 * planck(centre, 6000.0), expected * 1e-5);

    // Power against a fine numerical integral of Planck's law over the range.
    double sum = 0;
    const int n = 40000;
    for (int k = 0; k < n; ++k)
        sum += 2.0 * planck(3.8e-7 + (k + 0.5) * 4e-7 / n, 6000.0) * 4e-7 / n;
    EXPECT_NEAR(b.power(), sum, sum * 1e-4);

    // Numbers outside the range are taken at its nearest end, with a warning
    // naming the node and the number given (a gain of 0 or less would
    // otherwise give a black emitter without a word); a word is refused.
    struct Case { const char* parameter; const char* value; float stored; bool ok; const char* said; };
    const Case cases[] = {
        {"temp", "0", 1.f, true, "spectrum \"b\": temp=\"0\" lies outside 1 to 50000, 1 is taken instead"},
        {"temp", "60000", 50000.f, true,
         "spectrum \"b\": temp=\"60000\" lies outside 1 to 50000, 50000 is taken instead"},
        {"temp", "warm", 1.f, false, ""},
        {"temp", "300", 300.f, true, ""},
        {"gain", "0", 1e-30f, true, "spectrum \"b\": gain=\"0\" lies outside 1e-30 to 1e+30, 1e-30 is taken instead"},
        {"gain", "-2", 1e-30f, true, "spectrum \"b\": gain=\"-2\" lies outside 1e-30 to 1e+30, 1e-30 is taken instead"},
        {"gain", "3", 3.f, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.parameter) + "=" + c.value);
        LogScope log;
        EXPECT_EQ(b.setParameter(c.parameter, Value(c.value)), c.ok);
        EXPECT_EQ(std::string(c.parameter) == "temp" ? b.m_temperature : b.m_radianceGain, c.stored);
        const std::vector<std::string> said = log.taken();
        if (*c.said)
            EXPECT_EQ(said, std::vector<std::string>{c.said});
        else
            EXPECT_TRUE(said.empty()) << ::testing::PrintToString(said);
    }
    // At 1 K the exponential overflows: nothing is emitted in the visible range.
    b.setParameter("temp", Value(1.0));
    ASSERT_TRUE(prepared(b));
    EXPECT_EQ(b.max(), 0.f);
    EXPECT_EQ(b.valueUnprepared(5e-7f), 0.f);
}

TEST(Cauchy, AbbeNumberAndFormula)
{
    AbbeNumberSpectrum glass("bk7", 1.5168f, 64.17f);
    EXPECT_NEAR(glass.m_b, 1.504589, 2e-6);
    EXPECT_NEAR(glass.m_c, 0.0042157, 2e-7);
    EXPECT_NEAR(glass.valueUnprepared(5.875618e-7f), 1.5168, 1e-6);
    const double vd = (1.5168 - 1.0) / (glass.valueUnprepared(4.861e-7f) - glass.valueUnprepared(6.563e-7f));
    EXPECT_NEAR(vd, 64.17, 0.01);
    EXPECT_FALSE(glass.isUniform());
    // Only nd and Vd are listed.
    const ParameterList p = glass.parameters();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0]->name(), "nd");
    EXPECT_EQ(p[1]->name(), "Vd");
    EXPECT_TRUE(AbbeNumberSpectrum("d").isUniform()); // nd 1, Vd 25: the constant 1
    EXPECT_EQ(AbbeNumberSpectrum("d").valueUnprepared(5e-7f), 1.f);

    // Values with which the formula has no finite coefficients are refused
    // and change nothing: an Abbe number of 0 (infinite dispersion, or 0 / 0
    // for nd 1), one whose quotient overflows, numbers that are not finite.
    // A negative Abbe number is anomalous dispersion (the index rises toward
    // the red), and taken.
    struct Case
    {
        const char* label;
        float nd, vd; // before the setting
        const char* name;
        Value value;
        bool taken;
    };
    const Case cases[] = {
        {"Vd 0", 1.5168f, 64.17f, "Vd", Value(0.f), false},
        {"Vd 0 for nd 1", 1.f, 25.f, "Vd", Value("0"), false},
        {"Vd -0", 1.5168f, 64.17f, "Vd", Value(-0.f), false},
        {"Vd 1e-40 for nd 1.5", 1.5f, 25.f, "Vd", Value(1e-40f), false},
        {"nd 1e30 for Vd 1e-30", 1.5f, 1e-30f, "nd", Value(1e30f), false},
        {"Vd NaN", 1.5168f, 64.17f, "Vd", Value(std::nanf("")), false},
        {"Vd infinite", 1.5168f, 64.17f, "Vd", Value(INFINITY), false},
        {"Vd -30", 1.5168f, 64.17f, "Vd", Value(-30.f), true},
        {"Vd 1e-30 for nd 1", 1.f, 25.f, "Vd", Value(1e-30f), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        AbbeNumberSpectrum s("s", c.nd, c.vd);
        const float b = s.m_b, cc = s.m_c;
        ASSERT_TRUE(std::isfinite(b) && std::isfinite(cc));
        EXPECT_EQ(s.setParameter(c.name, c.value), c.taken);
        if (!c.taken) {
            EXPECT_EQ(s.m_nd, c.nd);
            EXPECT_EQ(s.m_vd, c.vd);
            EXPECT_EQ(s.m_b, b);
            EXPECT_EQ(s.m_c, cc);
            continue;
        }
        const float nd = s.m_nd, vd = s.m_vd;
        EXPECT_NEAR(s.valueUnprepared(5.875618e-7f), nd, 1e-6);
        if (nd != 1.f) { // the definition, Vd = (nd - 1) / (nF - nC)
            EXPECT_NEAR((nd - 1.0) / (s.valueUnprepared(4.861e-7f) - s.valueUnprepared(6.563e-7f)), vd,
                        1e-3 * std::fabs(vd));
        }
    }

    CauchySpectrum c("c", 1.5f, 0.01f);
    EXPECT_FALSE(c.setParameter("b", Value(INFINITY)));
    EXPECT_FALSE(c.setParameter("b", Value("glass")));
    EXPECT_EQ(c.m_b, 1.5f);
    ASSERT_TRUE(prepared(c, 4e-7f, 8e-7f));
    // The packet bounds: code 0 is the range's start, the top code its end.
    EXPECT_FLOAT_EQ(c.value(0), 1.5f + 0.01f / (0.4f * 0.4f));
    EXPECT_NEAR(c.value(0xffffffffu), 1.5 + 0.01 / (0.8 * 0.8), 1e-6);
    const SSVec lanes = c.packedValues(0);
    for (int k = 0; k < 8; ++k) {
        const double l = 0.4 + 0.4 * k / 8.0; // micrometres
        EXPECT_NEAR(lanes[k], 1.5 + 0.01 / (l * l), 1e-6);
    }
    EXPECT_NEAR(c.average(), 1.5 + 0.01 / (0.4 * 0.8), 1e-5); // mean of b + c / l^2 over the range
}

TEST(Cauchy, AbbeGlassWhoseIndexIsNotPositiveIsToldAtPreparation)
{
    // An Abbe number far too small beside nd - 1 (what a node editor makes
    // of 0: the least it takes, 1e-7) gives an index below 0 in the red; so
    // does nd 0. A glass, a negative Abbe number (anomalous dispersion) and
    // nd 1 (no dispersion whatever Vd) are positive over the band.
    struct Case
    {
        float nd, vd;
        const char* told; // a piece of the warning, or null
    };
    const Case cases[] = {
        {1.5f, 1e-7f, "the Abbe number Vd=\"1e-07\" with nd=\"1.5\" gives the refractive index -3279366.5 at 780.0 nm"},
        {0.f, 30.f, "the Abbe number Vd=\"30\" with nd=\"0\" gives the refractive index"},
        {1.5168f, 64.17f, nullptr},
        {1.5168f, -30.f, nullptr},
        {1.f, 1e-30f, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "nd " << c.nd << ", Vd " << c.vd);
        AbbeNumberSpectrum s("glass", c.nd, c.vd);
        LogScope log;
        // The spectrum itself prepares: what takes it as an index refuses it.
        EXPECT_TRUE(prepared(s));
        const std::vector<std::string> texts = log.taken();
        if (!c.told) {
            EXPECT_EQ(texts, std::vector<std::string>{});
            continue;
        }
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find(std::string("spectrum \"glass\": ") + c.told), std::string::npos) << texts[0];
    }
}

TEST(SquareAndTriangle, ValuesAtPacketBounds)
{
    SquareSpectrum sq("s");
    sq.setParameter("min", Value(4e-7));
    sq.setParameter("max", Value(5e-7));
    sq.setParameter("base", Value(0.5));
    sq.setParameter("top", Value(3.0));
    ASSERT_TRUE(prepared(sq));
    // The context's range is given in single precision.
    const double lo = 3.8e-7f, hi = 7.8e-7f;
    const uint32_t minCode = static_cast<uint32_t>((double(4e-7f) - lo) / (hi - lo) * 4294967295.0);
    const uint32_t maxCode = static_cast<uint32_t>((double(5e-7f) - lo) / (hi - lo) * 4294967295.0);
    EXPECT_EQ(sq.m_minCode, minCode);
    EXPECT_EQ(sq.m_maxCode, maxCode);
    EXPECT_EQ(sq.value(minCode - 1), 0.5f);
    EXPECT_EQ(sq.value(minCode), 3.f);
    EXPECT_EQ(sq.value(maxCode), 3.f);
    EXPECT_EQ(sq.value(maxCode + 1), 0.5f);
    EXPECT_FLOAT_EQ(sq.power(), 3.f * 1e-7f + 0.5f * 3e-7f);
    EXPECT_NEAR(sq.integral(), sq.power(), sq.power() * 2e-3); // cell-resolution of the band edges
    EXPECT_FLOAT_EQ(sq.centralWavelength(), 4.5e-7f);

    struct Case { const char* what; double min, max; float lowValue, power; };
    const Case cases[] = {
        {"below the range", 1e-7, 4e-7, 3.f, 3.f * 2e-8f + 0.5f * 3.8e-7f},
        {"min above max", 5e-7, 4e-7, 0.5f, 0.5f * 4e-7f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sq.setParameter("min", Value(c.min));
        sq.setParameter("max", Value(c.max));
        ASSERT_TRUE(prepared(sq));
        EXPECT_EQ(sq.value(0), c.lowValue);
        EXPECT_NEAR(sq.power(), c.power, c.power * 1e-5);
    }

    TriangleSpectrum tr("t", 4e-7f, 5e-7f, 7e-7f, 2.f);
    ASSERT_TRUE(prepared(tr));
    const uint32_t a = tr.m_minCode, c = tr.m_centerCode, b = tr.m_maxCode;
    EXPECT_EQ(tr.value(a), 0.f);
    EXPECT_EQ(tr.value(c), 2.f);
    EXPECT_EQ(tr.value(b), 0.f);
    const uint32_t p = a + (c - a) / 4, q = c + (b - c) / 4;
    EXPECT_FLOAT_EQ(tr.value(p), static_cast<float>(p - a) * 2.f / static_cast<float>(c - a));
    EXPECT_NEAR(tr.value(p), 0.5, 1e-6);
    EXPECT_NEAR(tr.value(q), 1.5, 1e-6);
    EXPECT_NEAR(tr.valueUnprepared(6e-7f), 1.0, 1e-6);
    EXPECT_NEAR(tr.power(), 0.5 * 2.0 * 3e-7, 3e-7 * 1e-3); // area of the triangle
    EXPECT_EQ(tr.max(), 2.f);
    EXPECT_EQ(tr.centralWavelength(), 5e-7f);
    tr.multiply(2.f);
    EXPECT_EQ(tr.valueUnprepared(5e-7f), 4.f);
    // No lower slope with min 0; a negative top becomes 0 at preparation.
    TriangleSpectrum open("o", 0.f, 5e-7f, 6e-7f, -1.f);
    ASSERT_TRUE(prepared(open));
    EXPECT_EQ(open.m_top, 0.f);
    open.setParameter("top", Value(1.0));
    EXPECT_EQ(open.valueUnprepared(3e-7f), 1.f);
}

TEST(SquareAndTriangle, ATriangleReachingPastTheBandKeepsItsSlopesInside)
{
    // 400 / 450 / 520 nm prepared over bands that cut it: inside each band
    // the prepared values are the triangle's own, and its power is the
    // area of the part inside.
    TriangleSpectrum tr("t", 4e-7f, 4.5e-7f, 5.2e-7f, 1.f);
    struct Case { double lo, hi, power; };
    const Case cases[] = {
        {5e-7, 6e-7, 0.5 * 2e-8 * (2.0 / 7.0)},                         // the falling tail, 500 to 520 nm
        {4.4e-7, 4.6e-7, 0.5 * (0.8 + 1.0) * 1e-8 + 0.5 * (1.0 + 6.0 / 7.0) * 1e-8}, // both sides of the top
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lo);
        ASSERT_TRUE(prepared(tr, static_cast<float>(c.lo), static_cast<float>(c.hi)));
        for (double f : {0.0, 0.1, 0.37, 0.5, 0.83, 1.0}) {
            const float l = static_cast<float>(c.lo + f * (c.hi - c.lo));
            EXPECT_NEAR(tr.value(static_cast<uint32_t>(f * 4294967295.0)), tr.valueUnprepared(l), 1e-5) << f;
        }
        EXPECT_NEAR(tr.power(), c.power, c.power * 1e-3);
    }
}

TEST(SquareAndTriangle, LinesNarrowerThanACellKeepTheirPower)
{
    // 0.1 nm around 589 nm: narrower than a cell of the 1024 over 380 to
    // 780 nm (0.39 nm), so that no cell centre need lie inside.
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    const float luminous = data->luminousMeasure()->valueUnprepared(5.89e-7f); // 683 ybar, lm/W per m
    SquareSpectrum sq("s");
    sq.setParameter("min", Value(5.8895e-7));
    sq.setParameter("max", Value(5.8905e-7));
    sq.setParameter("top", Value(1e9));
    TriangleSpectrum tr("t", 5.8895e-7f, 5.89e-7f, 5.8905e-7f, 2e9f);
    for (const AbstractSpectrum* s : {static_cast<const AbstractSpectrum*>(&sq), static_cast<const AbstractSpectrum*>(&tr)}) {
        SCOPED_TRACE(s->typeName());
        ASSERT_TRUE(s->prepare(*data));
        EXPECT_NEAR(s->power(), 0.1, 1e-4); // 1e9 per metre over 1e-10 m (the float bounds to 6e-14 m)
        EXPECT_NEAR(s->average(), 0.1 / 4e-7, 1e-4 / 4e-7);
        // The luminous measure is read per cell: within its change over a
        // cell (ybar falls about 1 % per nm there).
        EXPECT_NEAR(s->luminousPower(), 0.1 * luminous, 0.005 * 0.1 * luminous);
    }
}

TEST(Uniform, IntegralIsTheWidth)
{
    UniformSpectrum u("u", 2.5f);
    ASSERT_TRUE(prepared(u));
    EXPECT_FLOAT_EQ(u.integral(), 2.5f * 4e-7f);
    EXPECT_FLOAT_EQ(u.power(), 2.5f * 4e-7f);
    EXPECT_TRUE(u.isUniform());
    EXPECT_EQ(u.packedValues(77), SSVec(2.5f));
    EXPECT_FALSE(u.setParameter("b", Value(NAN)));
    EXPECT_TRUE(std::isnan(u.m_value));
    EXPECT_TRUE(u.setParameter("b", Value(4.0)));
    EXPECT_EQ(u.valueUnprepared(1.f), 4.f);

    // The base's maximum never goes below 0.
    TabulatedSpectrum negative("n");
    negative.set({{4e-7f, -1.f}, {6e-7f, -2.f}});
    ASSERT_TRUE(prepared(negative));
    EXPECT_EQ(negative.max(), 0.f);
}

TEST(Spectrum, RenamedMultipliedCopiesUnderANewName)
{
    UniformSpectrum u("u", 3.f);
    auto same = u.renamedMultiplied("v", 1.f);
    EXPECT_EQ(same->name(), "v");
    EXPECT_EQ(same->valueUnprepared(5e-7f), 3.f);
    auto doubled = u.renamedMultiplied("w", 2.f);
    EXPECT_EQ(doubled->valueUnprepared(5e-7f), 6.f);
    EXPECT_EQ(u.valueUnprepared(5e-7f), 3.f);
    EXPECT_EQ(doubled->typeName(), "uniform");
}
