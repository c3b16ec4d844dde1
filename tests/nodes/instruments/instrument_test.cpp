/*
 * Checks the behaviour that instruments share, using TestInstrument and a subclass that records
 * its aim. Table-driven tests cover the choice of resolution, from the instrument's own size or
 * from the scene setup, and the cases in which prepareClass refuses to go on. The Stokes test runs
 * the full prepare instead, because it reads the spectra of the prepared sensor child. The
 * remaining tests read defaults from an unprepared instrument, aim at points and look at a link
 * whose target is not there.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/bounce.h"
#include "core/preparedata.h"
#include "core/scene.h"
#include "nodes/misc/basesetup.h"
#include "core/stokesvectors.h"
#include "nodes/sensors/abstractsensor.h"
#include "tests/nodes/instruments/testinstrument.h"
#include "tests/support/logcapture.h"

namespace
{
class Instruments : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
    // GoogleTest builds a new fixture object for each test, so no test sees data that another one
    // has used.
    std::unique_ptr<PrepareData> data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
};

// Remembers the direction it was aimed with.
class AimedInstrument : public TestInstrument
{
public:
    using TestInstrument::TestInstrument;
    // The aiming test calls setLightPoint and reads the result here, so it sees the direction
    // exactly as it was handed on.
    void setDirection(InstrumentSample* sample, const Vec3f& direction) const override
    {
        sample->direction = direction;
        sample->weight = 1.f;
    }
};
} // namespace

TEST_F(Instruments, ActiveResolutionKeepsTheAspectRatio)
{
    struct Case
    {
        int ownW, ownH, w, h, expectW, expectH;
    };
    // A requested side of 0 or less counts as not given and follows from the other: 640x480 asked
    // for height 100 gives 100 * 640 / 480 = 133.3, so 133. With both sides given the ratio is
    // dropped, as for 300x200. Own sides below 1 act as 1, so 0x-4 asked for width 50 gives 50x50,
    // and a result never falls below 1: 1x1000 at height 10 would be 0.01 wide. The last row needs
    // 65536 * 65536 = 2^32, which does not fit an int.
    const Case cases[] = {
        {640, 480, -1, -1, 640, 480}, {640, 480, 320, 0, 320, 240}, {640, 480, 0, 100, 133, 100},
        {640, 480, 1, 0, 1, 1},       {640, 480, 300, 200, 300, 200}, {0, 0, 0, 0, 1, 1},
        {0, -4, 50, 0, 50, 50},       {1, 1000, 0, 10, 1, 10},
        {65536, 1, 0, 65536, 2147483647, 65536}, // saturates, so preparation refuses it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ownW << "x" << c.ownH << " asked " << c.w << "x" << c.h);
        TestInstrument instrument("i");
        instrument.m_resolution[0] = c.ownW;
        instrument.m_resolution[1] = c.ownH;
        EXPECT_EQ(instrument.activeResolution(c.w, c.h), std::make_pair(c.expectW, c.expectH));
    }
}

TEST_F(Instruments, ClassPreparationChecksSensorSizeAndRange)
{
    TestInstrument good("i");
    // Asserted first because the checks below read the sensor that a successful preparation leaves
    // in place.
    ASSERT_TRUE(good.prepareClass(*data));
    ASSERT_NE(good.sensor(), nullptr);
    EXPECT_EQ(good.sensorSpectra().size(), 3u); // the CIE XYZ sensor
    EXPECT_EQ(good.resolution(), std::make_pair(640, 480));

    struct Case
    {
        const char* what;
        int w, h;
        float wlMin, wlMax;
        bool removeSensor;
        const char* error; // null: prepares
    };
    const char* tooLarge = "Required image buffers too large for instrument \"i\"";
    // The first two rows bracket the buffer limit: 16384 * 10922 * 3 = 536,838,144 values pass and
    // one row more gives 536,887,296, with 2^29 = 536,870,912 in between. 65537x1 needs few
    // values, so it shows a separate limit on a side. An empty range is refused like a reversed
    // one, and the negative bound is refused although the range is in order. NaN compares false
    // with everything, so a check written as a plain "min >= max" would let it through.
    const Case cases[] = {
        {"largest three-channel buffer", 16384, 10922, 3.8e-7f, 7.8e-7f, false, nullptr},
        {"one row more", 16384, 10923, 3.8e-7f, 7.8e-7f, false, tooLarge},
        {"too wide", 65537, 1, 3.8e-7f, 7.8e-7f, false, tooLarge},
        {"empty range", 640, 480, 5e-7f, 5e-7f, false, "Wrong wavelength range"},
        {"reversed range", 640, 480, 7e-7f, 4e-7f, false, "Wrong wavelength range"},
        {"negative bound", 640, 480, -1e-7f, 4e-7f, false, "Wrong wavelength range"},
        {"NaN bound", 640, 480, std::nanf(""), 4e-7f, false, "Wrong wavelength range"},
        {"no sensor", 640, 480, 3.8e-7f, 7.8e-7f, true, "No sensor defined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestInstrument instrument("i");
        instrument.m_resolution[0] = c.w;
        instrument.m_resolution[1] = c.h;
        instrument.m_wlMin = c.wlMin;
        instrument.m_wlMax = c.wlMax;
        if (c.removeSensor) {
            ASSERT_TRUE(instrument.removeChild("sensor"));
        }
        // Opened anew for each case, since several cases expect the same message.
        LogScope log;
        EXPECT_EQ(instrument.prepareClass(*data), c.error == nullptr);
        if (c.error) {
            EXPECT_TRUE(log.containsPart(c.error));
        }
    }
}

TEST_F(Instruments, FamilyDefaults)
{
    const TestInstrument instrument("i");
    EXPECT_EQ(instrument.className(), "instrument");
    EXPECT_EQ(instrument.quantities(), std::vector<Gable::Quantity>{Gable::QuantityRaw});
    EXPECT_EQ(instrument.quantityFactor(Gable::QuantityRaw, 0, 0, 4, 4), 1.f);
    // The family default for a quantity that is not offered is 0, not NaN, so an instrument that
    // wants NaN has to override it.
    EXPECT_EQ(instrument.quantityFactor(Gable::QuantitySensorIrradiance, 0, 0, 4, 4), 0.f);
    EXPECT_EQ(instrument.projection(), 5);
    EXPECT_EQ(instrument.sensorArea(), 1.f);
    EXPECT_EQ(instrument.maxLightPathDepth(), 999);
    EXPECT_EQ(instrument.bidirTMin(), 1);
    EXPECT_FALSE(instrument.bidirS1T1Hint());
    EXPECT_FALSE(instrument.sceneIrradianceView());
    EXPECT_FALSE(instrument.environmentOverride());
    Bounce bounce;
    EXPECT_FALSE(instrument.isInstrumentBounce(bounce));
    EXPECT_EQ(instrument.receptorSamplingProbability(bounce), 0.f);
    ASSERT_NE(instrument.xHeaderName(4, 0), nullptr);
    EXPECT_STREQ(instrument.xHeaderName(4, 0), "");
    EXPECT_STREQ(instrument.yHeaderName(4, 0), "");
    // Starts at 0 so that the NaN must come from viewVector.
    float solidAngle = 0.f;
    instrument.viewVector(0, 0, 4, 4, 1.f, &solidAngle);
    EXPECT_TRUE(std::isnan(solidAngle));
    EXPECT_TRUE(instrument.attributes().empty());
    EXPECT_EQ(instrument.m_shutter, 0.01f);
    EXPECT_EQ(instrument.wlMin(), 3.8e-7f);
    EXPECT_EQ(instrument.wlMax(), 7.8e-7f);

    // Needs no preparation: the size is the instrument's own and the three channels match its
    // default sensor.
    const ImageBuffer dummy = instrument.dummyRawBuffer();
    EXPECT_TRUE(dummy.dummy);
    EXPECT_EQ(dummy.width, 640);
    EXPECT_EQ(dummy.height, 480);
    EXPECT_EQ(dummy.channelCount(), 3);
}

TEST_F(Instruments, SensorStokesStartOneSourcePerChannelTimesTheShutter)
{
    TestInstrument instrument("i");
    instrument.m_shutter = 0.5f;
    ASSERT_TRUE(instrument.prepare(*data)); // the sensor child first
    for (const auto& s : instrument.sensorSpectra())
        ASSERT_TRUE(s);
    StokesVectors stokes(StokesVectors::Importance, 3);
    // What a previous path left (a pending scale, a frame, polarisation)
    // does not carry over.
    stokes.resetZero({1.f, 0.f, 0.f}, {0.f, 1.f, 0.f});
    stokes.addSourceIQUV(1, SSVec(2.f), SSVec(1.f), SSVec(0.5f), SSVec(0.25f));
    stokes.scale = 0.25f;
    stokes.spectralFactor = SSVec(3.f);
    // Lane bits above the 29-bit packet must not change the lookup.
    const uint32_t packet = 0x0ABCDEF1u;
    // The packet occupies bits 0 to 28, and 0xA0000000 sets bits 29 and 31. The expected spectra
    // below are looked up with the bare packet.
    stokes.wavelengthCode = packet | 0xA0000000u;
    Bounce bounce;
    bounce.kE = {0.f, 0.f, 1.f};
    instrument.setSensorStokes(&stokes, bounce);
    EXPECT_EQ(stokes.axisX.length(), 0.f);
    EXPECT_EQ(stokes.axisY.length(), 0.f);
    for (int lane = 0; lane < 8; ++lane)
        EXPECT_EQ(stokes.spectralFactor[lane], 1.f);
    for (size_t i = 0; i < 3; ++i) {
        const SSVec expected = instrument.sensorSpectra()[i]->packedValues(packet) * 0.5f;
        for (int lane = 0; lane < 8; ++lane) {
            // Compares the product with scale, so the shutter factor of 0.5 may sit in the vector
            // or in the scale. The polarised parts must be 0 themselves, also in channel 1, which
            // was given 1, 0.5 and 0.25 above.
            EXPECT_FLOAT_EQ(stokes.vectors[i].x[lane] * stokes.scale, expected[lane]) << i << " " << lane;
            EXPECT_EQ(stokes.vectors[i].y[lane], 0.f);
            EXPECT_EQ(stokes.vectors[i].z[lane], 0.f);
            EXPECT_EQ(stokes.vectors[i].w[lane], 0.f);
        }
    }
}

TEST_F(Instruments, AimingAtAPointGivesAUnitDirection)
{
    AimedInstrument instrument("i");
    InstrumentSample sample;
    sample.position = {1.0, 2.0, 3.0};
    // The offset is (0, 0, 4), which becomes (0, 0, 1). For the point itself the offset has no
    // length, and dividing by it would give NaN instead of the zero vector.
    instrument.setLightPoint(&sample, {1.f, 2.f, 7.f});
    EXPECT_FLOAT_EQ(sample.direction.x, 0.f);
    EXPECT_FLOAT_EQ(sample.direction.z, 1.f);
    instrument.setLightPoint(&sample, {1.f, 2.f, 3.f}); // the point itself: the zero vector
    EXPECT_EQ(sample.direction.length(), 0.f);

    TestInstrument plain("p");
    InstrumentSample untouched;
    plain.setBounce(&untouched, Bounce());
    EXPECT_EQ(untouched.weight, 0.f);
}

TEST_F(Instruments, LinkedInstrumentHasNoChildren)
{
    // "l" is the link's own name and "cam" its target. With no such target the link still answers
    // with the family defaults, but its preparation fails.
    auto link = AbstractSceneNode::createLinked<std::shared_ptr<AbstractInstrument>>("l", "cam");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->className(), "instrument");
    EXPECT_TRUE(link->fixedChildren().empty());
    EXPECT_FALSE(link->isListType());
    EXPECT_EQ(link->maxLightPathDepth(), 999);
    LogScope log;
    EXPECT_FALSE(link->prepareType(*data));
    EXPECT_TRUE(log.containsPart("Linked instrument has no valid target \"cam\""));
}

// In a scene preparation the setup's resolution overrides the instrument's
// own, keeping its aspect ratio when one side is left at 0.
TEST_F(Instruments, SceneSetupResolutionOverridesTheInstrument)
{
    struct Case
    {
        int x, y, expectW, expectH;
    };
    // One given side sets the other at 4:3: width 320 gives 320 * 480 / 640 = 240, height 960
    // gives 960 * 640 / 480 = 1280. Two zeros keep 640x480, and 100x100 is taken as it is.
    const Case cases[] = {{0, 0, 640, 480}, {320, 0, 320, 240}, {0, 960, 1280, 960}, {100, 100, 100, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "x" << c.y);
        Scene scene;
        scene.setup = std::make_shared<BaseSetup>("default");
        scene.setup->xResolution = c.x;
        scene.setup->yResolution = c.y;
        auto context = PrepareData::prepareScene(&scene, nullptr, nullptr, 3.8e-7f, 7.8e-7f, nullptr, nullptr);
        TestInstrument instrument("i");
        // The instrument is not part of the scene and meets the setup through the context alone.
        ASSERT_TRUE(instrument.prepareClass(*context));
        EXPECT_EQ(instrument.resolution(), std::make_pair(c.expectW, c.expectH));
    }
}
