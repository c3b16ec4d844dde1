/*
 * Exercises MaterialIrradInstrument, which measures several target materials at once and gives
 * each a row of a one-column result. A list of names and weights is resolved to materials,
 * prepareReceptors then measures each target's area, and samples pick a target by weight and a
 * point on its surface. The tests check that sample weights, densities and queued pixels fit
 * together, how unusable lists and empty rows are reported, and how the areas are read back from
 * the node's comment.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/bounce.h"
#include "core/instance.h"
#include "core/lightsample.h"
#include "core/mediumtracker.h"
#include "core/pixqueue.h"
#include "core/renderercontrol.h"
#include "geometries/mesh.h"
#include "nodes/instruments/materialirradinstrument.h"
#include "nodes/materials/abstractmaterial.h"
#include "tests/nodes/instruments/instrumenttesttools.h"
#include "tests/support/logcapture.h"

namespace
{
using Value = GableTypes::Value;

// Rows keep the given order, which becomes the order of the targets and of the result's rows. The
// weight is a Value and not a number, so a test can also pass text in its place.
Value matlist(const std::vector<std::pair<std::string, Value>>& rows)
{
    Value::Table table{"mat", "weight"};
    table.resizeRows(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        table.set(0u, i, Value(rows[i].first));
        table.set(1u, i, rows[i].second);
    }
    return Value(table);
}

class MaterialIrrad : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
    void SetUp() override
    {
        floor = std::make_shared<ReceptorTestMaterial>("floor");
        wall = std::make_shared<ReceptorTestMaterial>("wall");
        // The areas, 2 and 6 m², stand in the ratio 1 to 3, so weights of 1 and 3 spread samples
        // evenly over both surfaces.
        floorInstance.setGeometry(uvRectangle(2.0, 1.0, 0.0)); // 2 m²
        floorInstance.material = floor;
        wallInstance.setGeometry(uvRectangle(3.0, 2.0, 5.0)); // 6 m²
        wallInstance.material = wall;
        context = PrepareData::prepareScene(nullptr, nullptr, nullptr, 3.8e-7f, 7.8e-7f, &control, nullptr);
    }
    LinkResolver resolver() { return materialResolver({floor, wall}); }
    bool prepare(MaterialIrradInstrument& m)
    {
        return m.resolveLinksType(resolver(), "") && m.prepareReceptors(*context, {&floorInstance, &wallInstance});
    }

    std::shared_ptr<ReceptorTestMaterial> floor, wall;
    Instance floorInstance, wallInstance;
    RendererControl control;
    std::unique_ptr<PrepareData> context;
};
} // namespace

TEST_F(MaterialIrrad, TargetsByWeightAndAreaSampleUniformlyOverAllTargets)
{
    MaterialIrradInstrument m("m");
    ASSERT_TRUE(m.setParameter("matlist", matlist({{"floor", Value(1.0)}, {"wall", Value(3.0)}})));
    // The sensor's three channels, as a scene preparation takes them.
    ASSERT_TRUE(m.prepareClass(*PrepareData::prepareNode(3.8e-7f, 7.8e-7f)));
    ASSERT_EQ(m.sensorSpectra().size(), 3u);
    ASSERT_TRUE(prepare(m));
    EXPECT_EQ(m.m_areas, (std::vector<float>{2.f, 6.f}));
    EXPECT_FLOAT_EQ(m.sensorArea(), 8.f);
    EXPECT_FLOAT_EQ(m.m_pixelFactor, 0.25f);
    EXPECT_EQ(m.comment(), "areas: 2 6");
    // The requested 640 x 480 is ignored: the result has one column and a row for each target.
    EXPECT_EQ(m.activeResolution(640, 480), std::make_pair(1, 2));
    // Header rows count from 1: 2 is the second target and 3 lies past the list.
    EXPECT_STREQ(m.yHeaderName(2, 1), "wall");
    EXPECT_STREQ(m.yHeaderName(3, 1), "");

    Bounce onFloor, onWall, elsewhere;
    onFloor.material = floor.get();
    onWall.material = wall.get();
    // Weights proportional to the areas: the same density everywhere.
    EXPECT_FLOAT_EQ(m.receptorSamplingProbability(onFloor), 0.125f);
    EXPECT_FLOAT_EQ(m.receptorSamplingProbability(onWall), 0.125f);
    EXPECT_EQ(m.receptorSamplingProbability(elsewhere), 0.f);
    EXPECT_TRUE(m.isInstrumentBounce(onWall));
    EXPECT_FALSE(m.isInstrumentBounce(elsewhere));

    RandomSampler sampler(5);
    MediumTracker tracker;
    const int n = 40000;
    int onFirst = 0;
    double irradiance = 0.0;
    PixQueue queue(3, 1);
    LightSample ls(3, 3.8e-7f, 7.8e-7f);
    for (auto& v : ls.values)
        v = SSVec(1.f);
    for (int i = 0; i < n; ++i) {
        InstrumentSample s;
        m.sampleLens(&sampler, &s, &tracker);
        // The x of the sensor point holds the target's index, not a place on a sensor; with one
        // column it is also the pixel index checked below.
        const int row = static_cast<int>(s.sensorPoint.x);
        ASSERT_TRUE(row == 0 || row == 1);
        EXPECT_EQ(s.instance, row == 0 ? &floorInstance : &wallInstance);
        EXPECT_NEAR(s.positionPdf, 0.125f, 1e-6f);
        // The wall receives three times as many samples, and a weight a third of the floor's makes
        // up for it: 0.667 against 2. The pixel factor 0.25 turns these into 1 / 6 and 1 / 2 per
        // m².
        EXPECT_NEAR(s.weight, row == 0 ? 2.f : 8.f / 12.f, 1e-6f);
        EXPECT_NEAR(s.weight * m.m_pixelFactor, row == 0 ? 0.5f : 1.f / 6.f, 1e-6f); // 1 / target area
        EXPECT_EQ(s.directionPdf, m.rayPdf(s.direction, V3(0.f, 0.f, 0.f)));
        ASSERT_GT(s.direction.z, 0.f);
        onFirst += row == 0;
        irradiance += s.direction.z / s.directionPdf; // unit uniform sky
        if (i < 10) {
            // Emptied each time so that the count of 1 belongs to this sample. The scale is 0.25
            // for both rows because the sample's own weight is not passed to queuePixels.
            queue.clear();
            m.queuePixels(&queue, ls, s.sensorPoint, SSVec(1.f));
            ASSERT_EQ(queue.entryCount, 1u);
            EXPECT_EQ(queue.entries[0].pixelIndex, static_cast<unsigned long long>(row));
            EXPECT_EQ(queue.entries[0].scale, 0.25f);
        }
    }
    // Weight 1 out of 1 + 3 gives 0.25; the standard error over 40000 draws is about 0.0022, well
    // inside 0.01.
    EXPECT_NEAR(static_cast<double>(onFirst) / n, 0.25, 0.01);
    EXPECT_NEAR(irradiance / n, std::numbers::pi, 0.01 * std::numbers::pi);

    // A point the instrument does not measure (lit from behind) keeps no
    // weight for the direction test of a connection to give back.
    InstrumentSample filled;
    Bounce front, behind;
    floorInstance.samplePrimitive(&front, 0, 0.5, 0.5);
    front.setKL(V3(0.f, 0.f, 1.f));
    m.setBounce(&filled, front);
    // Makes sure there is a weight to lose before the same sample is refilled with a point lit
    // from below.
    ASSERT_NEAR(filled.weight, 2.f, 1e-6f);
    floorInstance.samplePrimitive(&behind, 0, 0.5, 0.5);
    behind.setKL(V3(0.f, 0.6f, -0.8f));
    m.setBounce(&filled, behind);
    EXPECT_EQ(filled.weight, 0.f);
    m.setDirection(&filled, V3(0.f, 0.f, 1.f));
    EXPECT_EQ(filled.weight, 0.f);

    // A non-finite channel value drops the sample.
    ls.values[1] = SSVec(std::nanf(""));
    queue.clear();
    LogScope log;
    m.queuePixels(&queue, ls, V3(0.f, 0.f, 0.f), SSVec(1.f));
    EXPECT_EQ(queue.entryCount, 0u);
    EXPECT_EQ(queue.trappedSamples, 1u);
    EXPECT_TRUE(std::isnan(queue.firstTrappedValue));
    EXPECT_FALSE(log.containsPart("Numerical Error trapped"));
}

TEST_F(MaterialIrrad, AStopWhileTheSceneIsPreparedIsNoError)
{
    // Stopped before the targets' instances are prepared: no area is
    // measured and no row is reported empty.
    std::atomic<bool> stop{true};
    // The context holds on to control from SetUp, so the flag takes effect although it is set
    // after the context was built.
    control.stop = &stop;
    MaterialIrradInstrument m("m");
    ASSERT_TRUE(m.setParameter("matlist", Value("floor")));
    LogScope log;
    EXPECT_FALSE(prepare(m));
    EXPECT_EQ(LogCapture::instance().countFrom(static_cast<int>(GableMessageType_t::Warning)), 0u) << log.taken()[0];
}

TEST_F(MaterialIrrad, ListsDuplicatesAndRefusals)
{
    MaterialIrradInstrument plain("p");
    EXPECT_TRUE(plain.setParameter("matlist", Value("floor")));
    EXPECT_EQ(plain.m_materialNames, std::vector<std::string>{"floor"});
    EXPECT_EQ(plain.m_weights, std::vector<float>{1.f});
    // A negative weight and a text both fall back to 1 and the call still succeeds; a weight of 0
    // is kept, as a later case shows.
    EXPECT_TRUE(plain.setParameter("matlist", matlist({{"floor", Value(-2.0)}, {"wall", Value("x")}})));
    EXPECT_EQ(plain.m_weights, (std::vector<float>{1.f, 1.f}));
    EXPECT_EQ(plain.quantityFactor(Gable::QuantitySensorIrradiance, 0, 0, 1, 1), 1.f);
    EXPECT_FALSE(plain.setParameter("xresolution", Value(3)));

    {
        MaterialIrradInstrument m("m");
        LogScope log;
        // With no names to look up, resolving succeeds; the empty list is refused only at the next
        // step.
        EXPECT_TRUE(m.resolveLinksType(resolver(), ""));
        EXPECT_FALSE(m.prepareReceptors(*context, {&floorInstance}));
        EXPECT_TRUE(log.containsPart("materialirrad instrument has no target materials"));
    }
    {
        // The class preparation, which comes first, names the missing
        // targets rather than the empty result size that follows from them.
        MaterialIrradInstrument m("m");
        LogScope log;
        EXPECT_FALSE(m.prepareClass(*context));
        EXPECT_TRUE(log.containsPart("materialirrad instrument has no target materials"));
        EXPECT_FALSE(log.containsPart("Required image buffers too large"));
    }
    {
        // Rows that are never sampled would read 0: each is named.
        MaterialIrradInstrument m("m");
        m.setParameter("matlist", matlist({{"floor", Value(1.0)}, {"wall", Value(1.0)}}));
        LogScope log;
        ASSERT_TRUE(m.resolveLinksType(resolver(), ""));
        // Only the floor's instance is passed. One target with area is enough to succeed, so the
        // empty row shows up as a message and not as a failure.
        EXPECT_TRUE(m.prepareReceptors(*context, {&floorInstance}));
        EXPECT_TRUE(log.containsPart("no surface of the scene carries the target material \"wall\""));
        EXPECT_FALSE(log.containsPart("target material \"floor\""));
        MaterialIrradInstrument unweighted("m");
        unweighted.setParameter("matlist", matlist({{"floor", Value(1.0)}, {"wall", Value(0.0)}}));
        LogScope weights;
        ASSERT_TRUE(prepare(unweighted));
        EXPECT_TRUE(weights.containsPart("the target material \"wall\" has weight 0"));
    }
    {
        MaterialIrradInstrument m("m");
        m.setParameter("matlist", matlist({{"floor", Value(1.0)}, {"ceiling", Value(1.0)}}));
        LogScope log;
        // A single unknown name fails the whole list, even though "floor" can be found.
        EXPECT_FALSE(m.resolveLinksType(resolver(), ""));
        EXPECT_TRUE(log.containsPart("Instrument receptor material \"ceiling\" was not found in the scene"));
    }
    {
        // The same material twice: its second row stays empty.
        MaterialIrradInstrument m("m");
        m.setParameter("matlist", matlist({{"floor", Value(1.0)}, {"floor", Value(1.0)}}));
        LogScope log;
        ASSERT_TRUE(prepare(m));
        EXPECT_TRUE(log.containsPart("Duplicate target material in Material Irradiance Instrument"));
        // The surface counts for the first row that names its material, so its 2 m² are not added
        // twice and the power factor of the second row is 0.
        EXPECT_EQ(m.m_areas, (std::vector<float>{2.f, 0.f}));
        EXPECT_EQ(m.quantityFactor(Gable::QuantitySensorPower, 0, 1, 1, 2), 0.f);
        RandomSampler sampler(1);
        MediumTracker tracker;
        // Both rows have weight 1, so if the second were still drawn half the time, 100 samples
        // would all miss it with a chance of only 2^-100.
        for (int i = 0; i < 100; ++i) {
            InstrumentSample s;
            m.sampleLens(&sampler, &s, &tracker);
            EXPECT_EQ(s.sensorPoint.x, 0.f);
        }
    }
    {
        // Targets without surfaces.
        MaterialIrradInstrument m("m");
        m.setParameter("matlist", Value("wall"));
        LogScope log;
        ASSERT_TRUE(m.resolveLinksType(resolver(), ""));
        // Unlike the case above with one bare target out of two, no area at all is left to sample,
        // so preparation fails.
        EXPECT_FALSE(m.prepareReceptors(*context, {&floorInstance}));
        EXPECT_TRUE(log.containsPart("MaterialIrrad instrument has zero area"));
    }
}

TEST_F(MaterialIrrad, AreasCommentReadBack)
{
    struct Case
    {
        const char* comment;
        std::vector<float> areas;
        const char* warning;
    };
    // One unreadable entry discards the entire list: in "2 1e99" the valid 2 is dropped as well.
    // The singular prefix "area:", which the light map uses, is not accepted here.
    const Case cases[] = {
        {"areas: 2 6", {2.f, 6.f}, nullptr},
        {"areas: x 6", {}, "'x is not a valid float, skipping."},
        {"areas: 2 1e99", {}, "'1e99 is out of float range, skipping."},
        {"area: 2", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        MaterialIrradInstrument m("m");
        m.setComment(c.comment);
        LogScope log;
        const auto q = m.quantities();
        if (c.areas.empty()) {
            EXPECT_EQ(q, (std::vector<Gable::Quantity>{Gable::QuantitySensorIrradiance, Gable::QuantitySensorExposure}));
            EXPECT_TRUE(std::isnan(m.quantityFactor(Gable::QuantitySensorPower, 0, 0, 1, 2)));
        } else {
            EXPECT_EQ(q, (std::vector<Gable::Quantity>{Gable::QuantitySensorIrradiance, Gable::QuantitySensorExposure,
                                                       Gable::QuantitySensorPower}));
            // Power is irradiance times area, so the factor is the row's area in m². Row 7 lies
            // beyond the two areas and takes the last one, 6.
            EXPECT_EQ(m.quantityFactor(Gable::QuantitySensorPower, 0, 0, 1, 2), 2.f);
            EXPECT_EQ(m.quantityFactor(Gable::QuantitySensorPower, 0, 1, 1, 2), 6.f);
            EXPECT_EQ(m.quantityFactor(Gable::QuantitySensorPower, 0, 7, 1, 2), 6.f);
            EXPECT_FLOAT_EQ(m.sensorArea(), 8.f);
        }
        if (c.warning) {
            EXPECT_TRUE(log.containsPart(c.warning));
        }
    }
}
