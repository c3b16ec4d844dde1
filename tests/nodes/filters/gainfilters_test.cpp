#include <gtest/gtest.h>

#include <cmath>

#include "nodes/filters/averageautogainfilter.h"
#include "nodes/filters/gainfilter.h"
#include "nodes/filters/histogramautogainfilter.h"
#include "nodes/filters/isosensitivityfilter.h"
#include "tests/nodes/filters/filtertestutil.h"

using GableTypes::Value;
using FilterTest::uniform;

TEST(GainFilters, GainAndIsoMultiplyTheGain)
{
    GainFilter gain("g");
    ImageBuffer r = uniform({"R", "G", "B"}, 3, 2, 0.5f);
    r.gain = 3.0;
    EXPECT_TRUE(gain.filter(&r, 0, false));
    EXPECT_EQ(r.gain, 3.0); // 2^0
    ASSERT_TRUE(gain.setParameter("gainev", Value(1.0)));
    EXPECT_TRUE(gain.filter(&r, 0, true));
    EXPECT_EQ(r.gain, 6.0);
    GainFilter two("h");
    ASSERT_TRUE(two.setParameter("gainev", Value(2.0)));
    EXPECT_TRUE(two.filter(&r, 0, false)); // a chain composes by multiplication
    EXPECT_EQ(r.gain, 24.0);
    EXPECT_EQ(r.line(0, 0)[0], 0.5f); // pixels untouched

    IsoSensitivityFilter iso("i");
    r.gain = 1.0;
    EXPECT_TRUE(iso.filter(&r, 0, false));
    EXPECT_DOUBLE_EQ(r.gain, 400.0 / 78.0);
    ASSERT_TRUE(iso.setParameter("iso", Value(78.0)));
    r.gain = 2.0;
    EXPECT_TRUE(iso.filter(&r, 0, false));
    EXPECT_DOUBLE_EQ(r.gain, 2.0);

    // Other quantities are refused, dummies accepted; neither changes the gain.
    ImageBuffer dummy = ImageBuffer::createDummy({{0.f, "R"}}, 4, 4);
    dummy.gain = 5.0;
    EXPECT_TRUE(gain.filter(&dummy, 0, false));
    EXPECT_TRUE(iso.filter(&dummy, 0, false));
    EXPECT_EQ(dummy.gain, 5.0);
    EXPECT_FALSE(gain.filter(&r, 1, false));
    EXPECT_FALSE(iso.filter(&r, 2, false));
    EXPECT_EQ(r.gain, 2.0);
}

TEST(GainFilters, ParametersClamp)
{
    struct Case
    {
        const char* name;
        double value;
        double stored;
    };
    const Case cases[] = {{"gainev", 40, 30}, {"gainev", -40, -30}, {"iso", 0, 1}, {"iso", 300000, 204800}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GainFilter g("g");
        IsoSensitivityFilter i("i");
        AbstractFilter& f = std::string(c.name) == "iso" ? static_cast<AbstractFilter&>(i) : g;
        EXPECT_TRUE(f.setParameter(c.name, Value(c.value)));
        EXPECT_DOUBLE_EQ(f.parameters().find(c.name).realValue(), c.stored);
    }
    GainFilter g("g");
    ASSERT_TRUE(g.setParameter("gainev", Value(2.0)));
    EXPECT_FALSE(g.setParameter("gainev", Value(std::string("bright"))));
    EXPECT_EQ(g.gainev, 2.f); // a value that is no number changes nothing
    const Parameter p = g.parameters().find("gainev");
    EXPECT_EQ(p.unit(), "EV");
    EXPECT_EQ(p.decimals(), 1u);
    EXPECT_DOUBLE_EQ(p.stepIncrement(), 0.5);
}

TEST(GainFilters, AverageAutoGainMapsTheMeanToMiddleGrey)
{
    AverageAutoGainFilter f("a");
    // Luminance 0.36 everywhere (R = G = B): gain 0.5; with one stop more, 1.
    ImageBuffer r = uniform({"R", "G", "B"}, 5, 3, 0.36f);
    r.gain = 7.0; // the previous gain plays no part
    EXPECT_TRUE(f.filter(&r, 0, false));
    EXPECT_NEAR(r.gain, 0.5, 1e-6);
    EXPECT_TRUE(f.filter(&r, 0, false));
    EXPECT_NEAR(r.gain, 0.5, 1e-6);
    ASSERT_TRUE(f.setParameter("evadjust", Value(1.0)));
    EXPECT_TRUE(f.filter(&r, 0, false));
    EXPECT_NEAR(r.gain, 1.0, 2e-6);

    // An XYZ result is measured on Y alone: half the pixels 0.09, half 0.27.
    AverageAutoGainFilter plain("p");
    ImageBuffer xyz = FilterTest::makeResult({"X", "Y", "Z"}, 4, 2, [](int c, int x, int) {
        return c == 1 ? (x < 2 ? 0.09f : 0.27f) : 100.f;
    });
    EXPECT_TRUE(plain.filter(&xyz, 0, false));
    EXPECT_NEAR(xyz.gain, 1.0, 1e-6);

    // Without colour channels (Y alone, an energy sensor's "E", spectral
    // bands) the picture outputs draw the first channel as a grey: that is
    // what is measured, 0.09 here, the other channel left out.
    for (const char* name : {"Y", "E", "a"}) {
        ImageBuffer grey = FilterTest::makeResult({name, "b"}, 2, 2, [](int c, int, int) { return c == 0 ? 0.09f : 100.f; });
        EXPECT_TRUE(plain.filter(&grey, 0, false)) << name;
        EXPECT_NEAR(grey.gain, 2.0, 2e-6) << name;
    }

    // Refusals: a quantity other than raw, a result without channels.
    ImageBuffer none;
    EXPECT_FALSE(plain.filter(&none, 0, false));
    EXPECT_FALSE(plain.filter(&r, 3, false));
    EXPECT_EQ(none.gain, 1.0);

    // A black result keeps its gain rather than getting an infinite one.
    ImageBuffer black = uniform({"R", "G", "B"}, 2, 2, 0.f);
    black.gain = 2.0;
    EXPECT_FALSE(plain.filter(&black, 0, false));
    EXPECT_EQ(black.gain, 2.0);
}

TEST(GainFilters, HistogramBins)
{
    struct Case
    {
        float l;
        int bin;
    };
    const Case cases[] = {{1.f, 3001},     {2.f, 3031},          {0.5f, 2971}, {std::ldexp(1.f, -120), 1},
                          {std::ldexp(1.f, 120), 6000}, {0.f, 0}, {-1.f, 0},    {INFINITY, 0},
                          {NAN, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.l);
        EXPECT_EQ(HistogramAutoGainFilter::bin(c.l), c.bin);
    }
}

TEST(GainFilters, HistogramAutoGainMovesTheDensestWindow)
{
    HistogramAutoGainFilter f("h");
    // Luminance 1 everywhere: the highest window holding bin 3001 wins, so the
    // pixels land at the low end of the target range (2^-7).
    ImageBuffer one = uniform({"R", "G", "B"}, 4, 4, 1.f);
    EXPECT_TRUE(f.filter(&one, 0, false));
    EXPECT_NEAR(one.gain, 0.0078125, 1e-7);
    EXPECT_TRUE(f.filter(&one, 0, false)); // the previous gain does not enter
    EXPECT_NEAR(one.gain, 0.0078125, 1e-7);
    ASSERT_TRUE(f.setParameter("evadjust", Value(7.0)));
    EXPECT_TRUE(f.filter(&one, 0, false));
    EXPECT_NEAR(one.gain, 1.0, 1e-6);

    // Swapped ends behave as the defaults; an all-black result gets 2^-99.
    HistogramAutoGainFilter swapped("s");
    ASSERT_TRUE(swapped.setParameter("low", Value(1.0)));
    ASSERT_TRUE(swapped.setParameter("high", Value(-7.0)));
    EXPECT_TRUE(swapped.filter(&one, 0, false));
    EXPECT_NEAR(one.gain, 0.0078125, 1e-7);
    ImageBuffer black = uniform({"X", "Y", "Z"}, 3, 3, 0.f);
    EXPECT_TRUE(swapped.filter(&black, 0, false));
    EXPECT_NEAR(black.gain / std::ldexp(1.0, -99), 1.0, 1e-6);

    // A one-bin window moves the most populated bin onto bin 3001: most
    // pixels at 4 (two stops up), gain 1/4.
    HistogramAutoGainFilter narrow("n");
    ASSERT_TRUE(narrow.setParameter("low", Value(0.0)));
    ASSERT_TRUE(narrow.setParameter("high", Value(0.0)));
    ImageBuffer mostly4 = FilterTest::makeResult({"X", "Y", "Z"}, 4, 4, [](int, int x, int y) {
        return x == 0 && y == 0 ? 0.01f : 4.f;
    });
    EXPECT_TRUE(narrow.filter(&mostly4, 0, false));
    EXPECT_NEAR(mostly4.gain, 0.25, 1e-6);

    // A result without colour channels is measured on its first channel,
    // the grey it is drawn as: 1 there gives the gain of luminance 1.
    ImageBuffer spectral = FilterTest::makeResult({"a", "b"}, 2, 2, [](int c, int, int) { return c == 0 ? 1.f : 64.f; });
    HistogramAutoGainFilter plain("p");
    EXPECT_TRUE(plain.filter(&spectral, 0, false));
    EXPECT_NEAR(spectral.gain, 0.0078125, 1e-7);

    EXPECT_FALSE(f.filter(&one, 1, false));
    ImageBuffer none;
    EXPECT_FALSE(f.filter(&none, 0, false));
}
