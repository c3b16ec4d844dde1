/*
 * Tests how instruments are created by type name, linked, copied and given a render sensor, and
 * which types report receptors in the scene. Objects come from the AbstractSceneNode factory or
 * are built directly, and are then examined through dynamic_cast to the instrument classes. The
 * factory needs the built-in types registered first, which the fixture does once for the suite. A
 * render sensor needs a camera that has been through prepareCamera, and a copy of a prepared
 * camera must answer as its source does.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/bounce.h"
#include "core/rendersensor.h"
#include "nodes/materials/abstractmaterial.h"
#include "nodes/instruments/idealrectcaminstrument.h"
#include "nodes/sensors/abstractsensor.h"
#include "nodes/instruments/orthocaminstrument.h"
#include "nodes/instruments/spherecaminstrument.h"
#include "nodes/instruments/stdcaminstrument.h"
#include "tests/nodes/instruments/instrumenttesttools.h"
#include "tests/support/logcapture.h"

namespace
{
class InstrumentTypes : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
    std::unique_ptr<PrepareData> data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
};
} // namespace

TEST_F(InstrumentTypes, EveryTypeIsMadeByName)
{
    const char* types[] = {"idealrectcam", "irradorthoview", "irradperspview", "irradsphereview", "orthocam",
                           "spherecam",    "stdcam",         "defaultrawinstrument", "linked"};
    for (const char* type : types) {
        // Names the type in a failure message, as the same checks run for nine types.
        SCOPED_TRACE(type);
        const auto node = AbstractSceneNode::createObject("instrument", type, "n");
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->typeName(), type);
        EXPECT_EQ(node->className(), "instrument");
        EXPECT_NE(dynamic_cast<AbstractInstrument*>(node.get()), nullptr);
        const auto* instrument = dynamic_cast<AbstractInstrument*>(node.get());
        EXPECT_STREQ(instrument->xHeaderName(4, 1), "");
        const int projection = instrument->projection();
        // The std::string makes this a comparison of text; two const char pointers would be
        // compared by address.
        EXPECT_EQ(projection, std::string(type) == "stdcam" ? 4 : 5);
    }
    // The default type of the class.
    const auto node = AbstractSceneNode::createObject("instrument", "", "n");
    // An empty type name picks the default of the class.
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->typeName(), "idealrectcam");
}

TEST_F(InstrumentTypes, LinkedInstrumentHasNoChildren)
{
    // The link names a target "cam" that is never supplied here, so it has nothing to pass the
    // shutter on to and preparation must fail with a message.
    const auto link = AbstractSceneNode::createLinked("instrument", "l", "cam");
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->fixedChildren().empty());
    EXPECT_FALSE(link->isListType());
    EXPECT_FALSE(link->setParameter("shutter", GableTypes::Value(1.0)));
    // Opened before prepareType so that its message falls within the scope.
    LogScope log;
    EXPECT_FALSE(link->prepareType(*data));
    EXPECT_TRUE(log.containsPart("Linked instrument has no valid target \"cam\""));
}

TEST_F(InstrumentTypes, CamerasHaveSensorMaskAndOutputList)
{
    StdCamInstrument cam("c");
    ASSERT_NE(cam.getChild<AbstractSensor>("sensor"), nullptr);
    // The flags gather over the whole loop, so the order of the children does not matter.
    bool mask = false, distortion = false, filter = false;
    for (const auto& c : cam.fixedChildren()) {
        mask |= c->name() == "mask";
        distortion |= c->name() == "distortion";
        filter |= c->name() == "filter";
    }
    EXPECT_TRUE(mask && distortion && filter);
    EXPECT_EQ(cam.listClass(), "output");
}

TEST_F(InstrumentTypes, CopiesCarryThePreparedState)
{
    StdCamInstrument cam("c");
    cam.setParameter("projection", GableTypes::Value("stereographic"));
    cam.setParameter("forwards", GableTypes::Value(std::array<float, 3>{0.f, 0.f, -1.f}));
    // The resolution has to be in place before prepareCamera, since the prepared state compared
    // below is built for 32 by 24 pixels.
    cam.m_resolution[0] = 32;
    cam.m_resolution[1] = 24;
    ASSERT_TRUE(prepareCamera(cam, *data));
    std::unique_ptr<AbstractSceneNode> node(cam.clone());
    auto* copy = dynamic_cast<StdCamInstrument*>(node.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->name(), "c");
    EXPECT_EQ(copy->typeName(), "stdcam");
    EXPECT_EQ(copy->quantities(), cam.quantities());
    EXPECT_EQ(copy->sensorArea(), cam.sensorArea());
    EXPECT_EQ(copy->activeResolution(-1, -1), cam.activeResolution(-1, -1));
    EXPECT_EQ(copy->sensor(), cam.sensor());
    EXPECT_EQ(copy->sensorSpectra(), cam.sensorSpectra());
    // Equal contents in different buffers: the copy owns its row factors, so it stays usable if
    // the source is prepared again or destroyed. The check on data() also needs the vector to be
    // non-empty, as two empty ones may both return null.
    EXPECT_EQ(copy->m_rowFactors, cam.m_rowFactors);
    EXPECT_NE(copy->m_rowFactors.data(), cam.m_rowFactors.data());
    EXPECT_EQ(copy->m_focalLength, cam.m_focalLength);
    EXPECT_EQ(copy->m_right, cam.m_right);
    // Prepared answers without preparing again.
    for (int y : {0, 11, 23})
        EXPECT_EQ(copy->quantityFactor(Gable::QuantitySceneRadiance, 5, y, 32, 24),
                  cam.quantityFactor(Gable::QuantitySceneRadiance, 5, y, 32, 24));
    // Exact equality is expected, since both cameras compute from identical state.
    const Ray a = cam.pixRay(3, 4), b = copy->pixRay(3, 4);
    EXPECT_EQ(a.direction.x, b.direction.x);
    EXPECT_EQ(a.direction.z, b.direction.z);
    // Children are shared, parameters are not.
    ASSERT_EQ(copy->fixedChildren().size(), cam.fixedChildren().size());
    // Compares pointers, not contents, so a change made to a child through the copy shows in the
    // source as well.
    for (size_t i = 0; i < cam.fixedChildren().size(); ++i)
        EXPECT_EQ(copy->fixedChildren()[i].get(), cam.fixedChildren()[i].get());
    copy->setParameter("fnumber", GableTypes::Value(8.0));
    // The source keeps its f-number of 2.8 after the copy is set to 8.
    EXPECT_EQ(cam.m_fNumber, 2.8f);

    // This camera is cloned without being prepared: the copy has no row factors yet, but the lens
    // density is carried over.
    SphereCamInstrument sphere("s");
    std::unique_ptr<AbstractSceneNode> sphereCopy(sphere.clone());
    auto* sc = dynamic_cast<SphereCamInstrument*>(sphereCopy.get());
    ASSERT_NE(sc, nullptr);
    EXPECT_TRUE(sc->m_rowFactors.empty());
    EXPECT_EQ(sc->m_lensPdf, sphere.m_lensPdf);
}

TEST_F(InstrumentTypes, RenderSensorNeedsPreparedChannels)
{
    IdealRectCamInstrument cam("c");
    {
        LogScope log;
        // Without preparation there are no channels, so the result is null and the reason is
        // logged.
        EXPECT_EQ(cam.createRenderSensor(4), nullptr);
        EXPECT_TRUE(log.containsPart("No instrument sensor channels defined"));
    }
    cam.m_resolution[0] = 20;
    cam.m_resolution[1] = 10;
    ASSERT_TRUE(prepareCamera(cam, *data));
    const auto sensor = cam.createRenderSensor(4);
    ASSERT_NE(sensor, nullptr);
    EXPECT_TRUE(sensor->isValid());
}

// The scene skips the per-hit receptor questions of an instrument that says
// it has no receptors in the scene: a type that answers them must say so, and
// one that says not must answer no at the vertices receptor types accept (a
// receptor material's surface, an environment direction).
TEST_F(InstrumentTypes, OnlyReceptorTypesReceiveAtSceneVertices)
{
    using Vec3f = GableMath::Vec3<float>;
    // The node owns the material, while m and the surface bounce use plain pointers to it, so it
    // must stay alive until the loop at the end is done.
    const auto material = AbstractSceneNode::createObject("material", "generic", "receptor");
    ASSERT_NE(material, nullptr);
    const auto* m = dynamic_cast<const AbstractMaterial*>(material.get());
    ASSERT_NE(m, nullptr);
    // The index marks the material as a receptor. Without it, a "no" from an instrument would
    // prove little, as the surface would not be one that receptor types accept.
    m->setReceptorIndex(0);
    Bounce surface;
    surface.setMaterial(m);
    Bounce environment;
    environment.flags |= Bounce::Environment | Bounce::FixedDirection;

    const struct
    {
        const char* type;
        bool receptors;
    } cases[] = {{"idealrectcam", false}, {"stdcam", false},     {"orthocam", false},
                 {"spherecam", false},    {"irradsphereview", false}, {"defaultrawinstrument", false},
                 {"lightmap", true},      {"materialirrad", true},    {"bsdfcapture", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const auto node = AbstractSceneNode::createObject("instrument", c.type, "n");
        ASSERT_NE(node, nullptr);
        const auto* instrument = dynamic_cast<const AbstractInstrument*>(node.get());
        ASSERT_NE(instrument, nullptr);
        // The flag must match in both directions: a receptor type answering false would have its
        // hits skipped by the scene.
        EXPECT_EQ(instrument->hasSceneReceptors(), c.receptors);
        // Types with receptors may rightly accept these vertices, so the checks below are for the
        // others.
        if (c.receptors)
            continue;
        for (const Vec3f& d : {Vec3f(0.f, 0.f, 1.f), Vec3f(0.f, 0.f, -1.f), Vec3f(1.f, 0.f, 0.f)}) {
            // One bounce is reused for directions along +z, -z and +x; its environment flags stay
            // set and the direction alone changes.
            environment.setKL(d);
            EXPECT_FALSE(instrument->isInstrumentBounce(environment));
        }
        EXPECT_FALSE(instrument->isInstrumentBounce(surface));
        // Sampling must agree with the answer above: a vertex that is no receptor has probability
        // exactly 0.
        EXPECT_EQ(instrument->receptorSamplingProbability(surface), 0.f);
    }
}
