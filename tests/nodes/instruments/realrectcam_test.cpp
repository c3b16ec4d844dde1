/*
 * Tests the aberrated rectangular camera against answers known by other means. With zero
 * coefficients it must match the ideal camera sample for sample; otherwise its polynomial is
 * checked against its own inverse, against a separately solved radial equation, and by sending
 * sampled rays back to their sensor points. The tests that trace rays set orientation and focus
 * first, then run prepareCamera, then sample. The last test reads the lens and sensor fields
 * directly after parameter changes, without preparing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/mediumtracker.h"
#include "nodes/instruments/idealrectcaminstrument.h"
#include "nodes/instruments/realrectcaminstrument.h"
#include "tests/nodes/instruments/instrumenttesttools.h"

namespace
{
class RealRectCam : public ::testing::Test
{
protected:
    // GoogleTest runs this once before the first test of the suite, while the fixture object, and
    // with it data, is built anew for each test.
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
    std::unique_ptr<PrepareData> data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
};

void expectNear(const V3& a, const V3& b, float tol)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// The expectations do not stop the test, so a refused coefficient is reported and the others are
// still set.
void setCoefficients(RealRectCamInstrument& cam, float radial, float spherical, float coma, float curvature)
{
    EXPECT_TRUE(cam.setParameter("aradial", GableTypes::Value(radial)));
    EXPECT_TRUE(cam.setParameter("aspherical", GableTypes::Value(spherical)));
    EXPECT_TRUE(cam.setParameter("acoma", GableTypes::Value(coma)));
    EXPECT_TRUE(cam.setParameter("acurvature", GableTypes::Value(curvature)));
}
} // namespace

TEST_F(RealRectCam, WithoutAberrationsItIsTheIdealCamera)
{
    RealRectCamInstrument real("r");
    IdealRectCamInstrument ideal("i");
    // The casts give the braced list one element type; pointers to two different classes would not
    // deduce.
    for (AbstractCamInstrument* cam : {static_cast<AbstractCamInstrument*>(&real), static_cast<AbstractCamInstrument*>(&ideal)}) {
        cam->setParameter("forwards", GableTypes::Value(std::array<float, 3>{1.f, 1.f, 0.2f}));
        cam->setParameter("fnumber", GableTypes::Value(2.0));
        cam->setParameter("autofocus", GableTypes::Value(false));
        cam->setFocus(2.0);
        ASSERT_TRUE(prepareCamera(*cam, *data));
    }
    // Set after prepareCamera, so the comparison below also needs the coefficients to act without
    // another preparation.
    setCoefficients(real, 0.f, 0.f, 0.f, 0.f);
    // Equal seeds give both cameras the same numbers. Two samplers are kept so that a camera
    // drawing more or fewer numbers than the other would drift apart from the next sample on.
    RandomSampler sr(11), si(11);
    MediumTracker tracker;
    for (int i = 0; i < 100; ++i) {
        InstrumentSample a, b;
        real.sampleLens(&sr, &a, &tracker);
        ideal.sampleLens(&si, &b, &tracker);
        expectNear(a.sensorPoint, b.sensorPoint, 1e-7f);
        expectNear(V3(a.position), V3(b.position), 1e-7f);
        expectNear(a.direction, b.direction, 1e-5f);
        // The tolerance is relative, as the size of the density depends on the lens and sensor
        // dimensions.
        EXPECT_NEAR(a.directionPdf, b.directionPdf, 1e-4f * b.directionPdf);
        EXPECT_EQ(a.positionPdf, b.positionPdf);
        EXPECT_EQ(a.weight, 1.f);
        // The chief rays agree as well.
        expectNear(V3(real.centerRay(a.sensorPoint).direction), V3(ideal.centerRay(a.sensorPoint).direction), 1e-6f);
        // setDirection writes into the sample it is given, so it works on copies. Both cameras get
        // the same a.direction, which keeps the small difference between a and b out of this
        // check.
        InstrumentSample ba = a, bb = b;
        real.setDirection(&ba, a.direction);
        ideal.setDirection(&bb, a.direction);
        expectNear(ba.sensorPoint, bb.sensorPoint, 1e-6f);
        EXPECT_EQ(ba.weight, bb.weight);
    }
}

TEST_F(RealRectCam, InverseUndoesTheAberrationPolynomial)
{
    RealRectCamInstrument cam("r"); // default coefficients
    for (float vx : {-0.7f, 0.f, 0.3f, 0.7f})
        for (float vy : {-0.7f, 0.2f, 0.7f})
            for (float ox : {-0.7f, 0.f, 0.6f})
                for (float oy : {-0.7f, 0.f, 0.5f}) {
                    SCOPED_TRACE(testing::Message() << vx << " " << vy << " " << ox << " " << oy);
                    const V3 v(vx, vy, 0.f), o(ox, oy, 0.f);
                    // The same lens point o goes into both calls, since the inverse undoes the
                    // polynomial for one fixed lens point. The grid makes 4 * 3 * 3 * 3 = 108
                    // cases, with negative and zero components among them.
                    expectNear(cam.aberateInverse(cam.aberate(v, o), o), v, 2e-6f);
                }
    // With every coefficient zero the polynomial is the identity.
    setCoefficients(cam, 0.f, 0.f, 0.f, 0.f);
    // Tolerance 0 asks for exact equality, not just closeness.
    expectNear(cam.aberate(V3(0.3f, -0.4f, 0.f), V3(0.5f, 0.5f, 0.f)), V3(0.3f, -0.4f, 0.f), 0.f);
}

TEST_F(RealRectCam, RadialDistortionBendsOnlyOffAxisChiefRays)
{
    RealRectCamInstrument cam("r");
    setCoefficients(cam, -0.2f, 0.f, 0.f, 0.f);
    ASSERT_TRUE(prepareCamera(cam, *data));
    // A sensor point on the axis has |s| = 0, so t = 0 solves the equation and the ray leaves
    // straight along m_forwards.
    expectNear(V3(cam.centerRay(V3(0.f, 0.f, 0.f)).direction), cam.m_forwards, 1e-7f);
    // For a sensor point s the chief ray's slope v across the axis solves
    // v + a |v|^2 v = s / f: it is parallel to s and its length t solves
    // t + a t^3 = |s| / f.
    const float f = cam.m_focalLength;
    for (const V3 s : {V3(0.015f, 0.f, 0.f), V3(-0.01f, 0.012f, 0.f), V3(0.018f, -0.0135f, 0.f)}) {
        const V3 d(cam.centerRay(s).direction);
        const float c = d.dot(cam.m_forwards);
        // Dividing by the forward component turns the unit direction into sideways distance per
        // unit of forward distance, which is the v of the equation above.
        const V3 slope(d.dot(cam.m_right) / c, d.dot(cam.m_up) / c, 0.f);
        const double w = std::hypot(s.x, s.y) / f;
        // For s = (0.015, 0) and f = 0.036, w is about 0.4167 and the root about 0.4329. The left
        // side t - 0.2 t^3 rises up to t = 1.29, where it is 0.86, so all three points have a root
        // and Newton climbs to it from w.
        double t = w;
        for (int i = 0; i < 50; ++i) // Newton on t + a t^3 - w
            t -= (t - 0.2 * t * t * t - w) / (1.0 - 0.6 * t * t);
        EXPECT_NEAR(slope.length(), t, 1e-6);
        EXPECT_GT(slope.length(), w); // barrel distortion pushes the field outwards
        // A zero cross product means that slope and s are parallel.
        EXPECT_NEAR(slope.x * s.y - slope.y * s.x, 0.f, 1e-7f);
    }
}

TEST_F(RealRectCam, AberratedSamplesMapBackToTheirSensorPoints)
{
    RealRectCamInstrument cam("r"); // default coefficients
    cam.setParameter("forwards", GableTypes::Value(std::array<float, 3>{0.f, 1.f, 0.f}));
    cam.setParameter("autofocus", GableTypes::Value(false));
    cam.setFocus(3.0);
    ASSERT_TRUE(prepareCamera(cam, *data));
    RandomSampler sampler(5);
    MediumTracker tracker;
    // Counts the samples that reach the checks. Without the count at the end, a camera returning
    // weight 0 throughout would pass by skipping the whole loop body.
    int valid = 0;
    for (int i = 0; i < 300; ++i) {
        InstrumentSample s;
        cam.sampleLens(&sampler, &s, &tracker);
        if (s.weight == 0.f)
            continue;
        ++valid;
        // The pdf is the unaberrated one of the direction drawn.
        EXPECT_NEAR(s.directionPdf, cam.rayPdf(s.direction, V3(s.position)), 1e-4f * s.directionPdf);
        // Change of variables: density per sensor area times sensor area per direction gives
        // density per direction.
        EXPECT_NEAR(s.directionPdf, cam.sensorPdf() * cam.dSensorArea_dDirection(s.direction), 1e-4f * s.directionPdf);
        InstrumentSample back = s;
        // A point far off the sensor, so the comparison fails if setDirection leaves it unwritten.
        back.sensorPoint = V3(1.f, 1.f, 0.f);
        cam.setDirection(&back, s.direction);
        expectNear(back.sensorPoint, s.sensorPoint, 2e-6f);
    }
    EXPECT_EQ(valid, 300);
    // A direction behind the lens plane reaches no sensor point.
    InstrumentSample s;
    s.position = GableMath::Vec3<double>(0.0, 0.0, 0.0);
    // Starts at 1, so the 0 expected below must come from setDirection.
    s.weight = 1.f;
    cam.setDirection(&s, V3(0.f, -1.f, 0.f));
    EXPECT_EQ(s.weight, 0.f);
}

TEST_F(RealRectCam, ParametersQuantitiesAndSensor)
{
    RealRectCamInstrument cam("r");
    // Radius = focal length / (2 * f-number): 0.036 / (2 * 2.8) is about 0.00643.
    EXPECT_NEAR(cam.m_lensRadius, 0.036 / 5.6, 1e-9);
    EXPECT_NEAR(cam.m_lensPdf, 1.0 / (std::numbers::pi * cam.m_lensRadius * cam.m_lensRadius), 1e-2);
    // Only values that are not finite and positive are refused, whatever the
    // listed minimum; the coefficients are taken as given.
    EXPECT_TRUE(cam.setParameter("fnumber", GableTypes::Value(0.4)));
    EXPECT_FLOAT_EQ(cam.m_fNumber, 0.4f);
    EXPECT_NEAR(cam.m_lensRadius, 0.036 / 0.8, 1e-7);
    EXPECT_FALSE(cam.setParameter("fnumber", GableTypes::Value(-1.0)));
    EXPECT_FALSE(cam.setParameter("fnumber", GableTypes::Value(std::nan(""))));
    EXPECT_FLOAT_EQ(cam.m_fNumber, 0.4f);
    EXPECT_FALSE(cam.setParameter("focallength", GableTypes::Value(0.0)));
    EXPECT_FLOAT_EQ(cam.m_focalLength, 0.036f);
    EXPECT_TRUE(cam.setParameter("focallength", GableTypes::Value(0.05)));
    // A new focal length keeps the f-number and recomputes the radius, 0.05 / (2 * 0.4) = 0.0625,
    // and the density over the lens disc with it.
    EXPECT_NEAR(cam.m_lensRadius, 0.05 / 0.8, 1e-7);
    EXPECT_NEAR(cam.m_lensPdf, 1.0 / (std::numbers::pi * 0.0625 * 0.0625), 1e-2);
    EXPECT_NEAR(cam.parameters().find("fnumber").realValue(), 0.4, 1e-6);
    EXPECT_TRUE(cam.setParameter("aradial", GableTypes::Value(3.0)));
    EXPECT_FLOAT_EQ(cam.m_aRadial, 3.f);
    // The ideal camera accepts this name; here the lens radius follows from focal length and
    // f-number.
    EXPECT_FALSE(cam.setParameter("aperture", GableTypes::Value(0.01)));
    EXPECT_FALSE(cam.setParameter("acoma", GableTypes::Value("x")));

    // The sensor stays centred whatever shift is stored.
    cam.setParameter("sensor_shift_x", GableTypes::Value(0.5));
    cam.postProcessParameters();
    EXPECT_FLOAT_EQ(cam.m_imageRect.xmin, -0.018f);
    EXPECT_FLOAT_EQ(cam.m_sampleRect.xmax, 0.018f);
    EXPECT_FLOAT_EQ(cam.m_imageRect.ymax, 0.018f / 1.3333f);
    EXPECT_NEAR(cam.sensorArea(), 0.036f * 0.036f / 1.3333f, 1e-9f);

    EXPECT_EQ(cam.quantities(), (std::vector<Gable::Quantity>{Gable::QuantitySensorIrradiance,
                                                              Gable::QuantitySensorExposure, Gable::QuantityRaw}));
    // Irradiance is exposure divided by shutter time, hence 1 / 0.5 = 2, while the exposure factor
    // stays 1. NaN answers for a quantity that is not in the list above.
    cam.m_shutter = 0.5f;
    EXPECT_EQ(cam.quantityFactor(Gable::QuantitySensorIrradiance, 0, 0, 4, 4), 2.f);
    EXPECT_EQ(cam.quantityFactor(Gable::QuantitySensorExposure, 0, 0, 4, 4), 1.f);
    EXPECT_TRUE(std::isnan(cam.quantityFactor(Gable::QuantitySceneRadiance, 0, 0, 4, 4)));
    float omega = 0.f;
    expectNear(cam.viewVector(1, 1, 4, 4, 0.1f, &omega), V3(0.f, 0.f, 0.f), 0.f);

    // clone returns a raw pointer that the caller owns, so it goes straight into a unique_ptr.
    std::unique_ptr<AbstractSceneNode> copy(cam.clone());
    auto* c = dynamic_cast<RealRectCamInstrument*>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->typeName(), "realrectcam");
    EXPECT_EQ(c->m_aRadial, 3.f);
    EXPECT_EQ(c->m_lensRadius, cam.m_lensRadius);
}
