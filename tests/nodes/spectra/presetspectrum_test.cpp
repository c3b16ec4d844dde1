#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/preparedata.h"
#include "nodes/spectra/ciexyzspectrum.h"
#include "nodes/spectra/presetspectrum.h"
#include "nodes/spectra/rgbspectrum.h"
#include "tests/nodes/spectra/spectrumtestdata.h"
#include "tests/support/logcapture.h"

using GableTypes::Value;

TEST(Preset, PreparedOverThePreparationsOwnRange)
{
    // The D65 table, read by the test itself, at the wavelengths of every
    // cell: a preset answers for the range it was prepared over.
    const SpectrumTest::Table d65 = SpectrumTest::readTable("cie_illuminant_d65_5nm.txt");
    ASSERT_FALSE(d65.empty());
    struct Case { float lo, hi; };
    for (const Case& c : {Case{3e-7f, 8.3e-7f}, Case{3.8e-7f, 7.8e-7f}}) {
        SCOPED_TRACE(c.lo);
        PresetSpectrum preset("p", "D65");
        auto data = PrepareData::prepareNode(c.lo, c.hi);
        ASSERT_TRUE(preset.prepare(*data));
        double worst = 0;
        for (uint32_t i = 0; i < 1024; ++i) {
            const double nm = AbstractSpectrum::cellWavelength(i, c.lo, c.hi) * 1e9;
            const double expected = SpectrumTest::interpolate(d65, nm);
            worst = std::max(worst, std::fabs(preset.value(AbstractSpectrum::cellCode(i)) - expected) /
                                        std::max(expected, 1.0));
        }
        EXPECT_LT(worst, 1e-4);
        // The eight lanes of a packet come from the same cells.
        const uint32_t u = 5u << 22;
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(preset.packedValues(u)[k], preset.value(u | (uint32_t(k) << 29)));
    }
}

TEST(Preset, ParametersAndGain)
{
    PresetSpectrum none("p");
    EXPECT_EQ(none.valueUnprepared(5.6e-7f), 0.f);
    EXPECT_EQ(none.parameters()[0]->choiceIndex(), 0);

    PresetSpectrum p("p");
    EXPECT_FALSE(p.setParameter("value", Value("d65")));
    EXPECT_EQ(p.presetName(), "");
    ASSERT_TRUE(p.setParameter("value", Value("D65")));
    EXPECT_EQ(p.parameters()[0]->choiceIndex(), 7);
    const float at560 = p.valueUnprepared(5.6e-7f);
    EXPECT_NEAR(at560, 100.0, 0.5); // D65 is normalised to 100 near 560 nm

    struct Case { Value value; bool ok; float gain; };
    // A value that is no finite number is refused and the gain stays (a
    // word or "nan" once gave a gain of 0, a black spectrum without a word
    // of why); numbers are clamped to the listed range.
    const Case cases[] = {{Value(2.0), true, 2.f},          {Value("bright"), false, 2.f}, {Value("nan"), false, 2.f},
                          {Value(INFINITY), false, 2.f},    {Value(-1.0), true, 1e-30f},   {Value(1e35), true, 1e30f},
                          {Value(0.5), true, 0.5f}};
    for (const Case& c : cases) {
        LogScope log;
        EXPECT_EQ(p.setParameter("gain", c.value), c.ok);
        EXPECT_EQ(p.presetGain(), c.gain);
        // A clamped gain is said, with the number given and the one taken.
        const bool clamped = c.ok && c.value.toNumber<float>() != c.gain;
        EXPECT_EQ(log.containsPart("spectrum \"p\": gain=\"" + c.value.toString() + "\" lies outside 1e-30 to 1e+30"),
                  clamped);
    }
    EXPECT_FLOAT_EQ(p.valueUnprepared(5.6e-7f), 0.5f * at560);
    p.multiply(4.f);
    EXPECT_FLOAT_EQ(p.valueUnprepared(5.6e-7f), 2.f * at560);

    // Statistics follow the gain; the luminous power of D65 against 683 ybar
    // is positive and the average lies between the extremes.
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    ASSERT_TRUE(p.prepare(*data));
    EXPECT_GT(p.luminousPower(), 0.f);
    EXPECT_GT(p.max(), p.average());
    EXPECT_NEAR(p.power(), p.integral(), 1e-6 * p.power());
}

TEST(Rgb, WeightsAreComponentsToTheGamma)
{
    RgbSpectrum s("c", 0.5f, 0.f, 0.f, 2.f);
    EXPECT_EQ(s.weight(0), 0.25f);
    s.multiply(4.f);
    EXPECT_FLOAT_EQ(s.red(), 1.f);
    EXPECT_FLOAT_EQ(s.weight(0), 1.f);

    struct Case { const char* what; const char* name; Value value; bool ok; float red; };
    const Case cases[] = {
        {"negative component", "red", Value(-0.5), false, 1.f},
        {"text of three, absolute values", "rgb", Value("-0.5 0.2 0.1"), true, 0.5f},
        {"text of two", "rgb", Value("0.3 0.2"), false, 0.5f},
        {"four floats", "rgb", Value(std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}), false, 0.5f},
        {"three doubles", "rgb", Value(std::vector<double>{0.25, 0.5, 1.0}), true, 0.25f},
        {"text with a NaN", "rgb", Value("0.5 nan 0.1"), false, 0.25f},
        {"an infinite double", "rgb", Value(std::vector<double>{std::numeric_limits<double>::infinity(), 0.5, 1.0}), false, 0.25f},
        {"gamma 0", "gamma", Value(0.0), false, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(s.setParameter(c.name, c.value), c.ok);
        EXPECT_FLOAT_EQ(s.red(), c.red);
    }
    EXPECT_FLOAT_EQ(s.weight(0), 0.0625f);

    // The sum of the primaries, prepared and unprepared.
    RgbSpectrum white("w", 1.f, 1.f, 1.f, 1.f);
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    ASSERT_TRUE(white.prepare(*data));
    double lum = 0;
    for (int i = 0; i < 3; ++i) {
        const auto& p = data->commonSpectrum(4 + i);
        ASSERT_TRUE(p);
        lum += p->luminousPower();
    }
    EXPECT_NEAR(white.luminousPower(), lum, lum * 1e-6);
    const uint32_t code = AbstractSpectrum::cellCode(500);
    const float sum = data->commonSpectrum(4)->value(code) + data->commonSpectrum(5)->value(code) +
                      data->commonSpectrum(6)->value(code);
    EXPECT_FLOAT_EQ(white.value(code), sum);
    EXPECT_NEAR(white.valueUnprepared(AbstractSpectrum::cellWavelength(500, 3.8e-7f, 7.8e-7f)), sum, 1e-5);
}

TEST(CieXyz, ColourToSpectrum)
{
    // The prepared spectrum of a colour, weighed with the CIE functions, has
    // the colour's chromaticity.
    CieXyzSpectrum s("c");
    ASSERT_TRUE(s.setParameter("xyz", Value(std::vector<float>{0.3f, 0.4f, 0.2f})));
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    ASSERT_TRUE(s.prepare(*data));
    double xyz[3];
    for (int i = 0; i < 3; ++i)
        xyz[i] = s.productIntegral(data->commonSpectrum(i));
    const double sum = xyz[0] + xyz[1] + xyz[2];
    ASSERT_GT(sum, 0.0);
    EXPECT_NEAR(xyz[0] / sum, 0.3 / 0.9, 3e-3);
    EXPECT_NEAR(xyz[1] / sum, 0.4 / 0.9, 3e-3);
    // Colours of one luminance give spectra of one luminance, whatever their
    // hue (white, a red, a blue).
    const std::vector<float> colours[] = {{0.9505f, 1.f, 1.089f}, {0.4f, 0.25f, 0.05f}, {0.25f, 0.2f, 0.9f}};
    double white = 0.0;
    for (const auto& c : colours) {
        CieXyzSpectrum t("t");
        ASSERT_TRUE(t.setParameter("xyz", Value(c)));
        ASSERT_TRUE(t.prepare(*data));
        const double luminance = t.productIntegral(data->commonSpectrum(1)) / c[1];
        if (white == 0.0)
            white = luminance;
        EXPECT_NEAR(luminance / white, 1.0, 5e-3) << c[0] << " " << c[1] << " " << c[2];
    }
    // The table holds the unprepared values at the cell wavelengths.
    for (uint32_t i : {0u, 333u, 1023u})
        EXPECT_EQ(s.value(AbstractSpectrum::cellCode(i)),
                  s.valueUnprepared(AbstractSpectrum::cellWavelength(i, 3.8e-7f, 7.8e-7f)));

    const float before = s.valueUnprepared(5.5e-7f);
    s.multiply(2.f);
    EXPECT_NEAR(s.valueUnprepared(5.5e-7f), 2.f * before, 1e-5 * before);
    EXPECT_FALSE(s.setParameter("mode", Value("Intensity")));
    EXPECT_TRUE(s.setParameter("mode", Value("coefficient")));
    EXPECT_EQ(s.mode(), Gable::XyzSpectrumGenerator::Coefficient);
    ASSERT_TRUE(s.setParameter("xyz", Value(std::vector<float>{0.f, 0.f, 0.f})));
    EXPECT_EQ(s.scale(), 0.f);
    EXPECT_EQ(s.valueUnprepared(5.5e-7f), 0.f);
}
