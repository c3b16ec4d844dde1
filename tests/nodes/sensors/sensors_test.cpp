/*
 * Checks that sensors turn their settings into channel spectra that measure what they should. The
 * usual path is to set parameters or children, prepare the sensor for a wavelength range, fetch
 * its channels and integrate them against a spectrum of known value. The channel descriptions are
 * compared too, and these follow the settings even before a preparation. Further tests read
 * sensors from documents, look for the messages of failed ones and prepare many of them as jobs on
 * a thread pool.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/threadpool.h"
#include "core/preparedata.h"
#include "nodes/sensors/ciexyzsensor.h"
#include "nodes/sensors/customsensor.h"
#include "nodes/sensors/energysensor.h"
#include "nodes/sensors/spectralboxsensor.h"
#include "nodes/spectra/basespectra.h"
#include "nodes/spectra/squarespectrum.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/spectra/spectrumtestdata.h"

using GableTypes::Value;
using Gable::ChannelInfo;

namespace {

// The messages sensors log.
const char* const messages[] = {
    "No sensor channels defined, adding default CIE 1931 2\u00b0 XYZ colorspace",
    "Spectral Box interval must be greater than 0.01nm",
    "Bad parameter : numpoints=\"many\"",
    "Linked sensor has no valid target \"nosuch\"",
};

class Sensors : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Spectra are needed as well as sensors, because a custom sensor takes them as channels
        // and the documents below name them by type.
        AbstractSpectrum::registerTypes();
        AbstractSensor::registerTypes();
    }
    // Each call gives a new context covering 380 to 780 nm, written in metres. Expected values
    // below build on that width of 400 nm.
    static std::unique_ptr<PrepareData> context() { return PrepareData::prepareNode(3.8e-7f, 7.8e-7f); }
};

} // namespace

TEST_F(Sensors, RegistryDefaultIsCustom)
{
    auto node = AbstractSceneNode::createObject("sensor", "", "s");
    ASSERT_TRUE(node);
    EXPECT_EQ(node->typeName(), "custom");
    const std::vector<std::string> listed = {"custom", "ciexyz", "spectralbox", "energy", "linked"};
    EXPECT_EQ(AbstractSceneNode::registeredClasses.at("sensor").listedTypes, listed);
    auto link = AbstractSceneNode::createLinked<std::shared_ptr<AbstractSensor>>("l", "x");
    ASSERT_TRUE(link);
    // A link that has not been resolved answers with no channels instead of failing.
    EXPECT_EQ(link->numChannels(), 0u);
    EXPECT_TRUE(link->channels().empty());
}

TEST_F(Sensors, CieXyzMeasuresEqualEnergyAsEqualXYZ)
{
    CieXYZSensor sensor("sensor");
    auto data = context();
    ASSERT_TRUE(sensor.prepare(*data));
    const auto channels = sensor.channels();
    ASSERT_EQ(channels.size(), 3u);
    // With the value 1 everywhere, the product integral is simply the area under each channel.
    UniformSpectrum white("E", 1.f);
    ASSERT_TRUE(white.prepare(*data));
    float xyz[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(channels[static_cast<size_t>(i)]);
        xyz[i] = white.productIntegral(channels[static_cast<size_t>(i)]);
    }
    // Equal energy is the white point of the CIE 1931 functions, and Y is
    // 683 lm/W times the area under ybar (106.86 nm).
    EXPECT_NEAR(xyz[0] / xyz[1], 1.0, 3e-3);
    EXPECT_NEAR(xyz[2] / xyz[1], 1.0, 3e-3);
    // Wavelengths are in metres, so the area is 106.86e-9 and the expected value about 7.3e-5. The
    // tolerance allows 0.2 nm of area.
    EXPECT_NEAR(xyz[1], 683.0 * 106.86e-9, 683.0 * 0.2e-9);
    EXPECT_EQ(sensor.channelInfos(), (std::vector<ChannelInfo>{{0.f, "X", Gable::ResponseUnknown},
                                                               {0.f, "Y", Gable::ResponseLuminous},
                                                               {0.f, "Z", Gable::ResponseUnknown}}));
    // The setting takes effect at once: the channels are fetched again without another prepare.
    ASSERT_TRUE(sensor.setParameter("y_only", Value(true)));
    EXPECT_EQ(sensor.numChannels(), 1u);
    ASSERT_EQ(sensor.channels().size(), 1u);
    EXPECT_EQ(sensor.channels()[0]->name(), "Y");
    EXPECT_EQ(sensor.channelInfos(), (std::vector<ChannelInfo>{{0.f, "Y", Gable::ResponseLuminous}}));
}

TEST_F(Sensors, SpectralBoxChannelsPartitionTheRange)
{
    SpectralBoxSensor sensor("s");
    auto data = context();
    ASSERT_TRUE(sensor.prepare(*data)); // 41 boxes of 10 nm from 380 to 780 nm
    const auto boxes = sensor.channels();
    ASSERT_EQ(boxes.size(), 41u);
    // The width of one box. Each box has the height 1/h, so value times h is 1 inside it and 0
    // outside.
    const double h = 1e-8;
    // At every cell centre exactly one box answers, with 1/h.
    for (uint32_t i = 0; i < 1024; ++i) {
        const uint32_t code = AbstractSpectrum::cellCode(i);
        double sum = 0;
        int hits = 0;
        for (const auto& b : boxes) {
            sum += b->value(code) * h;
            // The comparison adds 0 or 1. Counting the boxes matters besides the sum, because two
            // overlapping boxes of half the height would also add up to 1.
            hits += b->value(code) != 0.f;
        }
        ASSERT_EQ(hits, 1) << i;
        ASSERT_NEAR(sum, 1.0, 1e-6) << i;
    }
    // Each box has unit area (to the resolution of a cell), the two end boxes
    // reach half outside the range; together they hold range / h.
    UniformSpectrum one("one", 1.f);
    ASSERT_TRUE(one.prepare(*data));
    double total = 0;
    for (const auto& b : boxes)
        total += one.productIntegral(b);
    // 39 inner boxes of area 1 and two halves at the ends make 40, which is 400 nm divided by 10
    // nm.
    EXPECT_NEAR(total, 40.0, 40.0 * 1e-5);
    // Centred on 380 nm, the first box reaches from 375 to 385 nm and half of it is cut off. The
    // tolerance covers one cell, 400 nm / 1024 or about 0.39 nm, which is 4 % of a box.
    EXPECT_NEAR(one.productIntegral(boxes.front()), 0.5, 0.05);
    EXPECT_NEAR(one.productIntegral(boxes[20]), 1.0, 0.05);
}

TEST_F(Sensors, SpectralBoxBoundsAndParameters)
{
    SpectralBoxSensor s("s");
    // Three points from 400 to 600 nm lie (600 - 400) / (3 - 1) = 100 nm apart, which gives the
    // centres 400, 500 and 600 nm.
    ASSERT_TRUE(s.setParameter("numpoints", Value(3)));
    ASSERT_TRUE(s.setParameter("firstwl", Value(4e-7)));
    ASSERT_TRUE(s.setParameter("lastwl", Value(6e-7)));
    const std::vector<ChannelInfo> infos = {{4e-7f, "wl0", Gable::ResponseSpectral},
                                            {5e-7f, "wl1", Gable::ResponseSpectral},
                                            {6e-7f, "wl2", Gable::ResponseSpectral}};
    // Ascending, and given the other way round: the same boxes.
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        if (reversed) {
            // Between these two calls both ends are 600 nm. That does no harm, as the interval is
            // checked only when the sensor is prepared.
            s.setParameter("firstwl", Value(6e-7));
            s.setParameter("lastwl", Value(4e-7));
        }
        EXPECT_EQ(s.channelInfos(), infos);
        auto data = context();
        ASSERT_TRUE(s.prepare(*data));
        const auto boxes = s.channels();
        ASSERT_EQ(boxes.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            auto box = std::dynamic_pointer_cast<SquareSpectrum const>(boxes[static_cast<size_t>(i)]);
            ASSERT_TRUE(box);
            EXPECT_EQ(box->name(), "wl" + std::to_string(i));
            // Half a step to either side of the centre: box 0 spans 350 to 450 nm, box 1 450 to
            // 550 nm.
            EXPECT_NEAR(box->m_min, 3.5e-7 + 1e-7 * i, 1e-13);
            EXPECT_NEAR(box->m_max, 4.5e-7 + 1e-7 * i, 1e-13);
            // One over the width of 1e-7 m, so that the box has unit area.
            EXPECT_NEAR(box->m_top, 1e7, 1.0);
            EXPECT_EQ(box->m_base, 0.f);
        }
    }

    LogScope log;
    // The reversed pass left firstwl at 600 nm, so both ends are now equal and the interval is 0,
    // below the smallest one allowed.
    s.setParameter("lastwl", Value(6e-7));
    auto data = context();
    EXPECT_FALSE(s.prepare(*data));
    // Messages are picked by their position in the array, so a new one belongs at its end.
    EXPECT_TRUE(log.contains(messages[1]));
    // The boxes of the earlier successful preparation must not survive a failed one.
    EXPECT_TRUE(s.channels().empty());

    // A row with points set checks the count, and one with 0 there checks the wavelength instead.
    // The comparison is exact, so wl takes float values widened to double.
    struct Case { const char* name; Value value; bool ok; int points; double wl; };
    // Numbers out of range are clamped and accepted: 1 becomes 2, 5000 becomes 1024. A refused
    // value does not keep what was there: after 1024, "many" leaves 16, which is not the 41 points
    // of a new sensor either, and "blue" leaves 380 nm although the row before set 1 nm.
    const Case cases[] = {
        {"numpoints", Value(1), true, 2, 0},        {"numpoints", Value(5000), true, 1024, 0},
        {"numpoints", Value("many"), false, 16, 0}, {"firstwl", Value(1.0), true, 0, 0.001f},
        {"firstwl", Value(0.0), true, 0, 1e-9f},    {"firstwl", Value("blue"), false, 0, 3.8e-7f},
        {"lastwl", Value(NAN), false, 0, 7.8e-7f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.setParameter(c.name, c.value), c.ok);
        if (c.points)
            EXPECT_EQ(s.m_numPoints, c.points);
        else
            EXPECT_EQ(std::string(c.name) == "firstwl" ? s.m_first : s.m_last, c.wl);
    }
}

TEST_F(Sensors, CustomChannelsAndTheirDefaults)
{
    // Without channels: a warning and X, Y, Z, which stay.
    CustomSensor empty("s");
    {
        // Opened in a block of its own, so the count covers this one preparation.
        LogScope log;
        auto data = context();
        ASSERT_TRUE(empty.prepare(*data));
        EXPECT_EQ(log.count(messages[0]), 1u);
    }
    EXPECT_EQ(empty.channelInfos(), (std::vector<ChannelInfo>{{0.f, "X", Gable::ResponseUnknown},
                                                              {0.f, "Y", Gable::ResponseLuminous},
                                                              {0.f, "Z", Gable::ResponseUnknown}}));

    CustomSensor s("s");
    // For a band the channel info gives its middle, here (400 + 500) / 2 = 450 nm, while the
    // uniform spectra report 0.
    auto band = std::make_shared<SquareSpectrum>("Y");
    band->setParameter("min", Value(4e-7));
    band->setParameter("max", Value(5e-7));
    ASSERT_TRUE(s.setChild(band));
    // Differs from the band's name only in case. The response is taken from the exact name, so "Y"
    // is luminous and "y" is unknown.
    ASSERT_TRUE(s.setChild(std::make_shared<UniformSpectrum>("y", 1.f)));
    ASSERT_TRUE(s.setChild(std::make_shared<UniformSpectrum>("E", 1.f)));
    auto target = std::make_shared<UniformSpectrum>("flat", 3.f);
    auto link = AbstractSceneNode::createLinked<std::shared_ptr<AbstractSpectrum>>("linked", "flat");
    ASSERT_TRUE(s.setChild(link));
    const std::vector<ChannelInfo> infos = {{(4e-7f + 5e-7f) * 0.5f, "Y", Gable::ResponseLuminous},
                                            {0.f, "y", Gable::ResponseUnknown},
                                            {0.f, "E", Gable::ResponseEnergy},
                                            {0.f, "linked", Gable::ResponseUnknown}};
    EXPECT_EQ(s.channelInfos(), infos);
    EXPECT_EQ(s.numChannels(), 4u);

    // A linked channel measures with its target.
    LinkResolver resolver;
    // The class argument is ignored and only the name decides. Any name but "flat" finds nothing.
    resolver.lookup = [&](const std::string&, const std::string& name) -> AbstractSceneNode::ConstPtr {
        return name == "flat" ? target : nullptr;
    };
    ASSERT_TRUE(s.resolveLinks(resolver, ""));
    const auto channels = s.channels();
    ASSERT_EQ(channels.size(), 4u);
    // The channel is the target itself and not the link node, so the value 3 below comes straight
    // from it.
    EXPECT_EQ(channels[3], target);
    EXPECT_EQ(channels[3]->value(0), 3.f);
}

TEST_F(Sensors, EnergyHasOneFlatChannel)
{
    EnergySensor e("e");
    auto data = context();
    ASSERT_TRUE(e.prepare(*data));
    ASSERT_EQ(e.channels().size(), 1u);
    // An arbitrary code, since a flat channel gives 1 at all of them.
    EXPECT_EQ(e.channels()[0]->value(12345), 1.f);
    // The value 1 over the 400 nm of the context.
    EXPECT_FLOAT_EQ(e.channels()[0]->integral(), 4e-7f);
    EXPECT_EQ(e.channelInfos(), (std::vector<ChannelInfo>{{0.f, "E", Gable::ResponseEnergy}}));
}

TEST_F(Sensors, ReadFromDocuments)
{
    std::string error;
    // Without a type attribute the element becomes the default, a custom sensor, and its child
    // spectra become the channels in document order.
    auto node = SpectrumTest::readFirst("<sensor name=\"s\"><spectrum type=\"uniform\" name=\"E\" value=\"1\"/>"
                                        "<spectrum type=\"peak\" name=\"Y\" min=\"4e-7\" max=\"6e-7\"/></sensor>",
                                        &error);
    ASSERT_TRUE(node) << error;
    auto sensor = std::dynamic_pointer_cast<CustomSensor>(node);
    ASSERT_TRUE(sensor);
    EXPECT_EQ(sensor->channelInfos(), (std::vector<ChannelInfo>{{0.f, "E", Gable::ResponseEnergy},
                                                               {5e-7f, "Y", Gable::ResponseLuminous}}));
    // The older type name reads as a square spectrum.
    EXPECT_EQ(sensor->channels()[1]->typeName(), "square");

    LogScope log;
    // A count that is no number fails the sensor: it would measure with another.
    node = SpectrumTest::readFirst("<sensor type=\"spectralbox\" name=\"b\" numpoints=\"many\"/>", &error);
    EXPECT_FALSE(node);
    // The refused parameter ends the reading, and its message reaches the caller through the error
    // string.
    EXPECT_EQ(error, messages[2]);

    // An unresolved sensor link fails with its own error.
    auto link = AbstractSceneNode::createLinked<std::shared_ptr<AbstractSensor>>("l", "nosuch");
    auto data = context();
    // Nothing has resolved the link, so preparing it must fail and log the name it was looking
    // for.
    EXPECT_FALSE(link->prepare(*data));
    EXPECT_TRUE(log.contains(messages[3]));
}

TEST_F(Sensors, PreparedOnAScenePool)
{
    // Sensors sharing channel spectra, prepared as jobs of a scene context.
    ThreadPool pool(4);
    // The pool is declared before the context that is given its address, so it is destroyed after
    // it.
    auto scene = PrepareData::prepareScene(nullptr, nullptr, nullptr, 4e-7f, 7e-7f, nullptr, &pool);
    BaseSpectra::fillStandaloneContext(*scene);
    auto shared = std::make_shared<UniformSpectrum>("E", 1.f);
    std::vector<std::shared_ptr<AbstractSensor>> sensors;
    for (int i = 0; i < 16; ++i) {
        auto custom = std::make_shared<CustomSensor>("c" + std::to_string(i));
        // All 16 custom sensors hold this one spectrum, so several jobs may need it prepared at
        // the same time.
        custom->setChild(shared);
        sensors.push_back(custom);
        sensors.push_back(std::make_shared<CieXYZSensor>("x" + std::to_string(i)));
        sensors.push_back(std::make_shared<SpectralBoxSensor>("b" + std::to_string(i)));
    }
    for (const auto& s : sensors)
        scene->prepareNodeAsync(s);
    // Waiting starts only after all 48 sensors are queued. Waiting inside the first loop would
    // prepare them one by one and test no overlap.
    for (const auto& s : sensors) {
        SCOPED_TRACE(s->name());
        // The channels are read only after this wait, when the job of that sensor has finished.
        ASSERT_TRUE(scene->waitNodePrepare(s));
        const auto channels = s->channels();
        ASSERT_EQ(channels.size(), s->channelInfos().size());
        for (const auto& c : channels) {
            ASSERT_TRUE(c);
            // The lower end of the scene's range, which shows that the channel was prepared for
            // this context and not for the 380 nm of the other tests.
            EXPECT_EQ(c->wavelengthMin(), 4e-7f);
        }
    }
    EXPECT_TRUE(pool.sync());
}
