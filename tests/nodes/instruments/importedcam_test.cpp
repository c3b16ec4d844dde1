#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/mediumtracker.h"
#include "nodes/filters/illuminancefilter.h"
#include "nodes/instruments/importedcaminstrument.h"
#include "nodes/rtf/rawdatartf.h"
#include "tests/nodes/filters/filtertestutil.h"
#include "tests/nodes/instruments/instrumenttesttools.h"
#include "tests/support/logcapture.h"

namespace
{
using CustomInstrumentTools::CameraNodeInfo;
using CustomInstrumentTools::Vignetting;

// A thin lens of focal length f (mm) at z = 0 with the input plane f in
// front of it: the ray reaches the lens at (f dx, y + f dy) and leaves with
// the direction components (0 + dx (1 - f/f), -y / f): every ray from one
// sensor height leaves in the same direction, as from a sensor in the
// focal plane.
std::shared_ptr<RawDataRtf> focalPlaneLens(double f)
{
    auto rtf = std::make_shared<RawDataRtf>("lens");
    CameraNodeInfo& c = rtf->editableCameraNodeInfo();
    c.terms["termr"] = {0, 0, 1};
    c.terms["termdx"] = {1, 0, 0};
    c.terms["termdy"] = {0, 1, 0};
    c.coefficients["outx"] = {f, 0.0, 0.0};
    c.coefficients["outy"] = {0.0, f, 1.0};
    c.coefficients["outdx"] = {0.0, 0.0, 0.0};
    c.coefficients["outdy"] = {0.0, 0.0, -1.0 / f};
    c.isPlanar = false;
    c.zInput = -f;
    c.isOutputDirZUniformByPart = {0};
    // One polynomial for every height; the keys match the vignetting rows.
    c.thresholdRtf = {0.0, 10.0, 20.0};
    c.vignetting = Vignetting{{4.0, 4.0, 4.0}, {4.0, 4.0, 4.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 10.0, 20.0}};
    c.yMaxInput = 10.0;
    c.passPlaneDistance = f;
    c.parseCoeffs();
    return rtf;
}

class ImportedCam : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
    std::unique_ptr<PrepareData> data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
};
} // namespace

TEST_F(ImportedCam, FocalPlaneSensorImagesDirectionsRectilinearly)
{
    const double f = 50.0;
    ImportedCamInstrument cam("c");
    auto lens = focalPlaneLens(f);
    lens->setName("rtfs");
    cam.setChild(lens);
    ASSERT_TRUE(cam.setParameter("sensor_offset", GableTypes::Value(0.05))); // on the input plane
    ASSERT_TRUE(prepareCamera(cam, *data));
    EXPECT_EQ(cam.systemInfo().imageRadius, 10.0);
    EXPECT_EQ(cam.pupilDistance(), f);
    // The image circle (radius 10 mm) lies inside the 36 mm sensor.
    EXPECT_FLOAT_EQ(cam.sensorArea(), 3.14159265f * 1e-4f);

    RandomSampler sampler(3);
    MediumTracker tracker;
    for (int i = 0; i < 500; ++i) {
        InstrumentSample s;
        cam.sampleLens(&sampler, &s, &tracker);
        ASSERT_EQ(s.weight, 1.f);
        ASSERT_LE(std::hypot(s.sensorPoint.x, s.sensorPoint.y), 0.010f + 1e-7f);
        ASSERT_GT(s.directionPdf, 0.f);
        ASSERT_TRUE(std::isfinite(s.directionPdf));
        // The direction's components across the axis are the (inverted)
        // sensor point over the focal length: a distant point's image.
        EXPECT_NEAR(s.direction.length(), 1.f, 1e-5f);
        EXPECT_NEAR(s.direction.dot(cam.m_right), s.sensorPoint.x * 1000.f / f, 1e-5f);
        EXPECT_NEAR(s.direction.dot(cam.m_up), s.sensorPoint.y * 1000.f / f, 1e-5f);
        // The ray leaves from the lens plane (z = 0 of the lens frame).
        EXPECT_NEAR(s.position.dot(GableMath::Vec3<double>(cam.m_forwards)), 0.0, 1e-9);
    }

    // Factors: a corner pixel lies outside the image circle, the centre
    // pixel inside.
    EXPECT_EQ(cam.quantityFactor(Gable::QuantityRaw, 0, 0, 9, 9), 0.f);
    EXPECT_EQ(cam.quantityFactor(Gable::QuantitySensorIrradiance, 0, 0, 9, 9), 0.f);
    EXPECT_EQ(cam.quantityFactor(Gable::QuantityRaw, 4, 4, 9, 9), 1.f);
    EXPECT_EQ(cam.quantityFactor(Gable::QuantitySensorIrradiance, 4, 4, 9, 9), 100.f);
    // A quantity the camera does not offer has no factor, inside the circle
    // or outside it.
    for (const Gable::Quantity q : {Gable::QuantitySceneIrradiance, Gable::QuantitySensorPower,
                                    Gable::QuantitySensorExposure, Gable::QuantityBsdf})
        for (const int at : {0, 4})
            EXPECT_TRUE(std::isnan(cam.quantityFactor(q, at, at, 9, 9))) << q << " at " << at;
    // On the axis: pupil area density times D² (cos 1), over the shutter.
    EXPECT_NEAR(cam.quantityFactor(Gable::QuantitySceneRadiance, 4, 4, 9, 9),
                1.0 / (std::numbers::pi * 16.0) * f * f / 0.01, 1e-2);
    EXPECT_EQ(cam.bidirTMin(), 2);
    LogScope log;
    EXPECT_EQ(cam.rayPdf(V3(1.f, 0.f, 0.f), V3(0.f, 0.f, 0.f)), 1.f);
    EXPECT_TRUE(log.containsPart("RayPdf called for wideAngleCam tmin=2"));
}

// A sample adds value x rowFactor to its pixel and the result is divided by
// the number of samples; with the samples drawn from the image circle (their
// value carries 1 / sensorPdf) a pixel reads the irradiance there only when
// rowFactor is the number of pixels per unit area of the sensor rectangle
// they tile, whether the circle lies inside the sensor, covers it or cuts it.
//
// sensorArea is the area the sensor points come from: the image circle
// (radius 10 mm) when it lies inside the rectangle, the rectangle when the
// circle covers it, the smaller of the two when they cut each other; a
// sensor that is not square is the rectangle of its width and height.
TEST_F(ImportedCam, PixelsTakeSamplesAtTheirDensityOverTheSensor)
{
    const double circle = 3.14159265 * 1e-4;
    struct Case
    {
        double width, aspect, sampledArea;
        bool cut; // some points of the sampled area lie outside the other one
    };
    for (const Case& k : {Case{0.036, 1.0, circle, false}, Case{0.012, 1.0, 0.012 * 0.012, false},
                          Case{0.017, 1.0, 0.017 * 0.017, true}, Case{0.024, 1.5, circle, true},
                          Case{0.012, 1.5, 0.012 * 0.008, false}, Case{0.030, 1.2, circle, false}}) {
        SCOPED_TRACE(testing::Message() << k.width << " / " << k.aspect);
        ImportedCamInstrument cam("c");
        auto lens = focalPlaneLens(50.0);
        lens->setName("rtfs");
        cam.setChild(lens);
        ASSERT_TRUE(cam.setParameter("sensor_offset", GableTypes::Value(0.05)));
        ASSERT_TRUE(cam.setParameter("sensor_width", GableTypes::Value(k.width)));
        ASSERT_TRUE(cam.setParameter("sensor_ar", GableTypes::Value(k.aspect)));
        cam.m_resolution[0] = 40;
        cam.m_resolution[1] = 30;
        ASSERT_TRUE(prepareCamera(cam, *data));
        EXPECT_NEAR(cam.sensorArea(), k.sampledArea, 1e-6 * k.sampledArea);
        const double rectangle = k.width * k.width / k.aspect;
        ASSERT_EQ(cam.m_rowFactors.size(), 30u);
        for (const float f : cam.m_rowFactors)
            EXPECT_FLOAT_EQ(f, static_cast<float>(40.0 * 30.0 / rectangle));

        // Every sensor point with a weight lies in both the circle and the
        // rectangle; only a cut loses points.
        RandomSampler sampler(7);
        int kept = 0;
        const int n = 4000;
        for (int i = 0; i < n; ++i) {
            float weight = 1.f;
            const auto p = cam.sampleSensorPos(&sampler, &weight);
            if (weight == 0.f)
                continue;
            ++kept;
            ASSERT_LE(std::hypot(p.x, p.y), 10.0 + 1e-9);
            ASSERT_LE(std::fabs(p.x), 500.0 * k.width + 1e-9);
            ASSERT_LE(std::fabs(p.y), 500.0 * k.width / k.aspect + 1e-9);
        }
        if (k.cut) {
            EXPECT_LT(kept, n);
        } else {
            EXPECT_EQ(kept, n);
        }
    }
}

TEST_F(ImportedCam, RefusedLensesAndSensorPlacements)
{
    {
        ImportedCamInstrument cam("c"); // the default "rtfs" holds no lens
        LogScope log;
        EXPECT_FALSE(prepareCamera(cam, *data));
        EXPECT_TRUE(log.containsPart("Can't compute camera information no camera information"));
        // It names the lens and the camera, which a scene of several cameras needs.
        EXPECT_TRUE(log.containsPart("the lens \"rtfs\" of the imported camera \"c\" holds no ray-transfer function"));
    }
    {
        // A lens whose description cannot be evaluated would render black.
        ImportedCamInstrument cam("c");
        auto lens = focalPlaneLens(50.0);
        lens->editableCameraNodeInfo().coefficients.erase("outdx");
        lens->editableCameraNodeInfo().parseCoeffs();
        lens->setName("rtfs");
        cam.setChild(lens);
        ASSERT_TRUE(cam.setParameter("sensor_offset", GableTypes::Value(0.05)));
        LogScope log;
        EXPECT_FALSE(prepareCamera(cam, *data));
        EXPECT_TRUE(log.containsPart("ImportedCamInstrument::readLyricPrepareType : lens \"rtfs\" of \"c\" cannot be "
                                     "evaluated: no \"outdx\" coefficients"));
    }
    for (const double offset : {0.05, 0.06}) {
        // No image height: no sensor point to draw (on the input plane), and
        // nothing to scale the exit bounds by (behind it).
        SCOPED_TRACE(offset);
        ImportedCamInstrument cam("c");
        auto lens = focalPlaneLens(50.0);
        lens->editableCameraNodeInfo().yMaxInput = 0.0;
        lens->setName("rtfs");
        cam.setChild(lens);
        ASSERT_TRUE(cam.setParameter("sensor_offset", GableTypes::Value(offset)));
        LogScope log;
        EXPECT_FALSE(prepareCamera(cam, *data));
        EXPECT_TRUE(log.containsPart("lens \"rtfs\" of \"c\" cannot be evaluated: its largest input height "
                                     "(yMaxInput) is 0, not a positive number"));
    }
    struct Case
    {
        double offset;
        const char* message;
    };
    for (const Case& k : {Case{1.0, "Sensor placed too far of rear lens"}, Case{2.0, "Sensor placed too far of rear lens"}}) {
        ImportedCamInstrument cam("c");
        auto lens = focalPlaneLens(50.0);
        lens->setName("rtfs");
        cam.setChild(lens);
        cam.setParameter("sensor_offset", GableTypes::Value(k.offset));
        LogScope log;
        EXPECT_FALSE(prepareCamera(cam, *data));
        EXPECT_TRUE(log.containsPart(k.message));
        EXPECT_TRUE(log.containsPart("Input plane and sensor do not coincide: recomputing exit bounds"));
    }
    ImportedCamInstrument cam("c");
    EXPECT_FALSE(cam.setParameter("xresolution", GableTypes::Value("wide")));
    EXPECT_EQ(cam.resolution().first, 500);
    EXPECT_TRUE(cam.setParameter("theta", GableTypes::Value(3.0)));
    EXPECT_FALSE(cam.setParameter("sensor_offset", GableTypes::Value("x")));
    EXPECT_EQ(cam.systemInfo().sensorOffset, 0.0);
    EXPECT_FALSE(cam.setParameter("sensor_offset", GableTypes::Value(-3.0)));
    EXPECT_EQ(cam.systemInfo().sensorOffset, 0.0);
    EXPECT_EQ(cam.m_aspectRatio, 1.f);
    EXPECT_EQ(cam.quantities(), (std::vector<Gable::Quantity>{Gable::QuantitySensorIrradiance, Gable::QuantitySceneRadiance}));
}

TEST_F(ImportedCam, IlluminanceFilterUndoesTheCosineFourthFallOff)
{
    auto cam = std::make_shared<ImportedCamInstrument>("c");
    auto lens = focalPlaneLens(50.0);
    lens->setName("rtfs");
    cam->setChild(lens);
    cam->setParameter("sensor_offset", GableTypes::Value(0.05));
    cam->setParameter("sensor_width", GableTypes::Value(0.02)); // 1 mm per pixel on 20 pixels
    ASSERT_TRUE(prepareCamera(*cam, *data));

    IlluminanceFilter f("i");
    GableTypes::Value::Table flat{"yInput", "iInput"};
    flat.resizeRows(2);
    flat.set("yInput", 0, GableTypes::Value(0.0));
    flat.set("iInput", 0, GableTypes::Value(1.0));
    flat.set("yInput", 1, GableTypes::Value(10.5));
    flat.set("iInput", 1, GableTypes::Value(1.0));
    ASSERT_TRUE(f.setParameter("illuminance", GableTypes::Value(flat)));
    ImageBuffer r = FilterTest::uniform({"R", "G", "B"}, 20, 20, 2.f);
    r.instrument = cam;
    ASSERT_TRUE(f.filter(&r, Gable::QuantityRaw, false));
    // A constant pass ellipse: the only fall-off left is cos⁴ of the angle
    // to the pupil centre, which the filter divides out for a flat target.
    const double cos2 = 2500.0 / (2500.0 + 25.0); // 5 mm off axis, pupil 50 mm away
    EXPECT_FLOAT_EQ(FilterTest::at(r, 0, 10, 10), 2.f);
    EXPECT_NEAR(FilterTest::at(r, 1, 15, 10), 2.0 / (cos2 * cos2), 1e-5);
}
