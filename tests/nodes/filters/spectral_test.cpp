/*
 * Checks the filters that integrate spectral channels over wavelength into X, Y and Z, into custom
 * curves, or into a model of human vision. Most inputs are constant spectra, for which the
 * expected integral is known in closed form or from the CIE tables. The XYZ conversion is tested
 * first and then serves as the reference for photopic vision. Refusals are recognised by their
 * logged warning and by the channels being left alone. Tests run in the Spectral fixture, which
 * registers the spectrum types beforehand.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "nodes/filters/spectraltocustomfilter.h"
#include "nodes/filters/spectraltohumanvision.h"
#include "nodes/filters/spectraltoxyzfilter.h"
#include "nodes/spectra/abstractspectrum.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/filters/filtertestutil.h"
#include "tests/support/logcapture.h"

using FilterTest::at;
using GableTypes::Value;

namespace {

// Messages of the spectral conversions.
const char* const kMessages[] = {
    "Spectral to XYZ filter : at least 3 channels needed. Filter failed.",
    "Spectral to XYZ filter : at least 2 input wavelengths needed. Filter failed.",
    "Spectral to CUSTOM filter : no output spectrum. Filter failed.",
    "Spectral to Human Vision filter : at least 3 channels needed. Filter failed.",
};

// Channels every 10 nm from 380 to 780 nm, each pixel value(channel).
ImageBuffer spectral(int w, int h, float value, std::vector<int> order = {})
{
    std::vector<Gable::ChannelInfo> infos;
    // 41 channels with wavelengths in metres: index 7, for example, is 450 nm.
    for (int i = 0; i <= 40; ++i)
        infos.emplace_back((380.f + 10.f * static_cast<float>(i)) * 1e-9f, "w" + std::to_string(i),
                           Gable::ResponseSpectral);
    // The order lists indices from 0 to 40, which are not checked. It may permute, repeat or leave
    // out channels, and its length becomes the channel count.
    if (!order.empty()) {
        std::vector<Gable::ChannelInfo> shuffled;
        for (int i : order)
            shuffled.push_back(infos[static_cast<size_t>(i)]);
        infos = shuffled;
    }
    ImageBuffer r(infos, w, h);
    for (int c = 0; c < r.channelCount(); ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                r.line(c, y)[x] = value;
    return r;
}

// Google Test calls SetUpTestSuite() once, before the first test of the fixture, so the
// registration is shared by all of them.
class Spectral : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSpectrum::registerTypes(); }
};

} // namespace

TEST_F(Spectral, EqualEnergyGivesTheCieIntegrals)
{
    SpectralToXYZFilter f("x");
    ImageBuffer r = spectral(5, 3, 2.f);
    ASSERT_TRUE(f.filter(&r, 4, true)); // quantity and fast do not matter
    ASSERT_EQ(r.channelCount(), 3);
    // The outputs are no longer tied to a wavelength, so it is 0, and Y alone is marked as
    // luminous.
    EXPECT_EQ(r.channelInfo(0), Gable::ChannelInfo(0.f, "X", Gable::ResponseUnknown));
    EXPECT_EQ(r.channelInfo(1), Gable::ChannelInfo(0.f, "Y", Gable::ResponseLuminous));
    EXPECT_EQ(r.channelInfo(2), Gable::ChannelInfo(0.f, "Z", Gable::ResponseUnknown));
    // Equal energy is the white point of the CIE 1931 functions; Y is
    // 683 lm/W times the area under ybar (106.86 nm) times the value.
    const float y = at(r, 1, 4, 2);
    // About 1.46e-4; the tolerance allows for an error of 0.3 nm in the area under ybar, as the
    // sum has only one sample every 10 nm.
    EXPECT_NEAR(y, 2.0 * 683.0 * 106.86e-9, 2.0 * 683.0 * 0.3e-9);
    EXPECT_NEAR(at(r, 0, 4, 2) / y, 1.0, 3e-3);
    EXPECT_NEAR(at(r, 2, 4, 2) / y, 1.0, 3e-3);
    // The noise estimate belongs to the spectral channels and goes with them, while depth depends
    // on the pixel alone and stays.
    EXPECT_FALSE(r.hasMetaChannel(ImageBuffer::MetaVariance));
    EXPECT_TRUE(r.hasMetaChannel(ImageBuffer::MetaDepth));

    // The channel order does not matter; a repeated wavelength counts once.
    std::vector<int> order;
    // Gives 42 channels: 780 nm down to 380 nm, then 450 nm a second time.
    for (int i = 40; i >= 0; --i)
        order.push_back(i);
    order.push_back(7);
    ImageBuffer reversed = spectral(5, 3, 2.f, order);
    ASSERT_TRUE(f.filter(&reversed, 0, false));
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(at(reversed, c, 0, 0), at(r, c, 0, 0), 1e-6f * at(r, c, 0, 0));
}

TEST_F(Spectral, XyzRefusalsAndDummies)
{
    LogScope log;
    SpectralToXYZFilter f("x");
    // Two distinct wavelengths would do, but two channels cannot hold X, Y and Z, so the channel
    // count is what refuses this one.
    ImageBuffer two({{5e-7f, "a"}, {6e-7f, "b"}}, 2, 2);
    EXPECT_FALSE(f.filter(&two, 0, false));
    EXPECT_EQ(two.channelCount(), 2);
    // Three channels pass the first check. The repeated 550 nm counts once and wavelength 0 is not
    // an input, which leaves a single wavelength and nothing to integrate over.
    ImageBuffer one({{5.5e-7f, "a"}, {5.5e-7f, "b"}, {0.f, "c"}}, 2, 2);
    EXPECT_FALSE(f.filter(&one, 0, false));
    EXPECT_TRUE(one.hasMetaChannel(ImageBuffer::MetaVariance));
    EXPECT_TRUE(LogCapture::instance().contains(kWarning, kMessages[0]));
    EXPECT_TRUE(LogCapture::instance().contains(kWarning, kMessages[1]));

    // Four channels must shrink to three here too, so that a dummy announces the same channels as
    // a real result.
    ImageBuffer dummy = ImageBuffer::createDummy({{4e-7f, "a"}, {5e-7f, "b"}, {6e-7f, "c"}, {7e-7f, "d"}}, 8, 8);
    EXPECT_TRUE(f.filter(&dummy, 0, false));
    ASSERT_EQ(dummy.channelCount(), 3);
    EXPECT_STREQ(dummy.channelName(1), "Y");
}

TEST_F(Spectral, CustomCurvesIntegrateTheSpectrum)
{
    LogScope log;
    SpectralToCustomFilter f("c");
    ImageBuffer r = spectral(3, 2, 1.5f);
    EXPECT_FALSE(f.filter(&r, 0, false)); // no curves: refused, nothing lost
    EXPECT_EQ(r.channelCount(), 41);
    EXPECT_TRUE(LogCapture::instance().contains(kWarning, kMessages[2]));

    auto flat = std::make_shared<UniformSpectrum>("flat", 1.f);
    auto half = std::make_shared<UniformSpectrum>("half", 0.5f);
    ASSERT_TRUE(f.setChild(flat));
    ASSERT_TRUE(f.setChild(half));
    // Filtering replaces the channels in place, so it works on a copy of the 41 spectral ones.
    ImageBuffer two = r;
    ASSERT_TRUE(f.filter(&two, 0, false));
    ASSERT_EQ(two.channelCount(), 2);
    // Output channels take the names of the curves, in the order they were added.
    EXPECT_STREQ(two.channelName(0), "flat");
    EXPECT_STREQ(two.channelName(1), "half");
    // A flat curve integrates the constant spectrum over 380..780 nm.
    EXPECT_NEAR(at(two, 0, 2, 1), 1.5 * 400e-9, 1.5 * 400e-9 * 1e-3);
    // Halving the curve must halve the integral; this is compared far more tightly than the
    // integral itself, since both share the same sampling error.
    EXPECT_NEAR(at(two, 1, 2, 1), 0.5 * at(two, 0, 2, 1), 1e-6 * at(two, 0, 2, 1));
    // The children are not prepared or changed by filtering.
    EXPECT_EQ(f.getChildList<AbstractSpectrum>().size(), 2u);

    // More curves than channels: outputs are appended.
    SpectralToCustomFilter many("m");
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(many.setChild(std::make_shared<UniformSpectrum>("u" + std::to_string(i), 1.f)));
    // The channels span 400 to 600 nm, so each flat curve of 1 over a spectrum of 1 gives 200e-9.
    ImageBuffer small({{4e-7f, "a"}, {5e-7f, "b"}, {6e-7f, "c"}}, 2, 2);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                small.line(c, y)[x] = 1.f;
    ASSERT_TRUE(many.filter(&small, 0, false));
    ASSERT_EQ(small.channelCount(), 5);
    for (int c = 0; c < 5; ++c)
        EXPECT_NEAR(at(small, c, 1, 1), 200e-9, 200e-9 * 1e-3) << c;
}

TEST_F(Spectral, HumanVisionSensitivities)
{
    SpectralToHumanVisionFilter f("h");
    struct Case
    {
        uint32_t age;
        double photopic, scotopic;
    };
    // The sensitivity is flat up to 25 and then falls by a power of ten: at 30 the photopic value
    // is 683 * 10^-0.04 = 622.90 and the scotopic one 1700 * 10^-0.08 = 1414.00. In each row the
    // scotopic exponent is twice the photopic one.
    const Case cases[] = {{19, 683, 1700}, {25, 683, 1700}, {30, 622.9034, 1413.9984},
                          {45, 568.0947, 1176.1127}, {120, 271.9072, 269.4319}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age);
        f.age = c.age;
        EXPECT_NEAR(f.gainSensitivity(Photopic), c.photopic, 1e-3);
        EXPECT_NEAR(f.gainSensitivity(Scotopic), c.scotopic, 1e-3);
    }
    // Mesopic vision has no single peak sensitivity to scale by, so the gain is neutral.
    EXPECT_EQ(f.gainSensitivity(Mesopic), 1.0);
    struct Time
    {
        SpectralToHumanVisionFilter::Environement env;
        float minutes;
        float factor;
    };
    // Times are in minutes, so 1/60 is one second. Light adaptation starts high, with 1000
    // standing in at time 0, and comes down towards 1, dipping below it on the way; dark
    // adaptation climbs from 0 to 1 at 20 minutes.
    const Time times[] = {{SpectralToHumanVisionFilter::LightAdaptation, 1.f / 60, 2.8610f},
                          {SpectralToHumanVisionFilter::LightAdaptation, 1.5f, 0.6685f},
                          {SpectralToHumanVisionFilter::LightAdaptation, 12.f, 0.9973f},
                          {SpectralToHumanVisionFilter::LightAdaptation, 0.f, 1000.f},
                          {SpectralToHumanVisionFilter::DarkAdaptation, 10.f, 0.0601f},
                          {SpectralToHumanVisionFilter::DarkAdaptation, 19.5f, 0.9616f},
                          {SpectralToHumanVisionFilter::DarkAdaptation, 20.f, 1.f},
                          {SpectralToHumanVisionFilter::DarkAdaptation, 0.f, 0.f}};
    for (const Time& t : times) {
        SCOPED_TRACE(t.minutes);
        f.setEnvironement(t.env);
        f.setTime(t.minutes);
        // The tolerance is absolute up to a factor of 1 and relative above it, which allows 0.1 at
        // 1000.
        EXPECT_NEAR(f.timeAdaptationFactor, t.factor, 1e-4 * std::max(1.f, t.factor));
    }
}

TEST_F(Spectral, HumanVisionParameters)
{
    SpectralToHumanVisionFilter f("h");
    ParameterList top = f.parameters();
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[1]->name(), "time_adaptation");
    // Most settings sit inside groups, so the list is flattened before they are looked up by name.
    top.flatten();
    EXPECT_EQ(top.find("luminance").value().toString(), "photopic");
    EXPECT_EQ(top.find("age").intValue(), 20);

    // The parameter is in seconds but the field is in minutes: 90 becomes 1.5. 5000 s would be
    // over 83 minutes and is held at 20, which reads back as 1200 s.
    EXPECT_TRUE(f.setParameter("time", Value(90)));
    EXPECT_FLOAT_EQ(f.time, 1.5f);
    EXPECT_TRUE(f.setParameter("time", Value(5000)));
    EXPECT_FLOAT_EQ(f.time, 20.f);
    EXPECT_TRUE(f.setParameter("time_adaptation", Value(std::string("dark adaptation"))));
    ParameterList dark = f.parameters();
    dark.flatten();
    EXPECT_EQ(dark.find("time").intValue(), 1200);
    EXPECT_TRUE(f.setParameter("age", Value(200)));
    EXPECT_EQ(f.age, 120u);
    EXPECT_FALSE(f.setParameter("luminance", Value(std::string("Photopic"))));
    EXPECT_EQ(f.luminance, Photopic);
    EXPECT_TRUE(f.setParameter("luminance", Value(std::string("mesopic"))));
    EXPECT_TRUE(f.setParameter("illuminance", Value(std::string("100"))));
    EXPECT_FLOAT_EQ(f.illuminance, 100.f);
    EXPECT_FALSE(f.setParameter("illuminance", Value(std::string("bright"))));
    // Being a number is not enough: illuminance accepts listed choices, and a refusal keeps the
    // earlier 100.
    EXPECT_FALSE(f.setParameter("illuminance", Value(std::string("42"))));
    EXPECT_FLOAT_EQ(f.illuminance, 100.f);
    ParameterList meso = f.parameters();
    meso.flatten();
    EXPECT_EQ(meso.find("illuminance").value().toString(), "100");
    EXPECT_FALSE(f.setParameter("time_adaptation", Value(std::string("sunset"))));
    // Still the value set further up, since the unknown name was refused.
    EXPECT_EQ(f.environement, SpectralToHumanVisionFilter::DarkAdaptation);
}

TEST_F(Spectral, HumanVisionRegimes)
{
    // Photopic at age 20 is the XYZ conversion; age 30 scales it by 10^-0.04.
    ImageBuffer ref = spectral(4, 2, 1.f);
    SpectralToXYZFilter xyz("x");
    ASSERT_TRUE(xyz.filter(&ref, 0, false));
    SpectralToHumanVisionFilter f("h");
    ImageBuffer photopic = spectral(4, 2, 1.f);
    ASSERT_TRUE(f.filter(&photopic, 0, false));
    ASSERT_EQ(photopic.channelCount(), 3);
    // The ratio of 1 also requires the default time adaptation to leave the result unscaled.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(at(photopic, c, 3, 1) / at(ref, c, 3, 1), 1.0, 1e-5);
    f.age = 30;
    ImageBuffer older = spectral(4, 2, 1.f);
    ASSERT_TRUE(f.filter(&older, 0, false));
    EXPECT_NEAR(at(older, 1, 0, 0) / at(photopic, 1, 0, 0), std::pow(10.0, -0.04), 1e-5);

    // Scotopic: the rod response in all three channels.
    ASSERT_TRUE(f.setParameter("luminance", Value(std::string("scotopic"))));
    ImageBuffer night = spectral(4, 2, 1.f);
    ASSERT_TRUE(f.filter(&night, 0, false));
    // Exact equality is meant: the three channels hold one and the same value, not three separate
    // integrals.
    EXPECT_EQ(at(night, 0, 1, 1), at(night, 1, 1, 1));
    EXPECT_EQ(at(night, 2, 1, 1), at(night, 1, 1, 1));
    EXPECT_GT(at(night, 1, 1, 1), 0.f);

    // Mesopic at 1000 lux ignores the rods: A = K (L + M) / (Lw + Mw) with L + M = Y.
    ASSERT_TRUE(f.setParameter("luminance", Value(std::string("mesopic"))));
    ASSERT_TRUE(f.setParameter("illuminance", Value(std::string("1000"))));
    // Age goes back to 20 because yPhot below comes from the photopic result at that age; at 30
    // the factor 10^-0.04 would enter the ratio.
    f.age = 20;
    ImageBuffer meso = spectral(4, 2, 1.f);
    ASSERT_TRUE(f.filter(&meso, 0, false));
    const double yPhot = at(photopic, 1, 0, 0);
    // With K = 0.01 the quotient is 0.01 / 0.0072980951, so the mesopic value is about 1.3702
    // times the photopic Y.
    EXPECT_NEAR(at(meso, 1, 0, 0) / (0.01 * yPhot / (0.0048563196 + 0.0024417755)), 1.0, 1e-4);

    LogScope log;
    ImageBuffer two({{5e-7f, "a"}, {6e-7f, "b"}}, 2, 2);
    EXPECT_FALSE(f.filter(&two, 0, false));
    EXPECT_TRUE(LogCapture::instance().contains(kWarning, kMessages[3]));
    // The channel of wavelength 0 does not get in the way: three real wavelengths remain, and the
    // dummy still ends up with X, Y and Z.
    ImageBuffer dummy = ImageBuffer::createDummy({{4e-7f, "a"}, {5e-7f, "b"}, {6e-7f, "c"}, {0.f, "d"}}, 8, 8);
    EXPECT_TRUE(f.filter(&dummy, 0, false));
    ASSERT_EQ(dummy.channelCount(), 3);
    EXPECT_STREQ(dummy.channelName(0), "X");
}
