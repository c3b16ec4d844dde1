#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/bounce.h"
#include "core/mediumtracker.h"
#include "core/stokesvectors.h"
#include "nodes/spectra/abstractspectrum.h"
#include "nodes/instruments/stdcaminstrument.h"
#include "nodes/spectra/angularspectrum.h"
#include "tests/nodes/instruments/instrumenttesttools.h"

namespace
{
class StdCam : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
    std::unique_ptr<PrepareData> data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
};

const char* projectionNames[] = {"equisolid", "orthographic", "equidistant", "stereographic", "rectilinear"};
} // namespace

TEST_F(StdCam, DefaultsAndSetters)
{
    StdCamInstrument cam("c");
    EXPECT_TRUE(cam.m_autofocus);
    EXPECT_EQ(cam.m_invFocusDistance, 1.f);
    ASSERT_TRUE(prepareCamera(cam, *data));
    EXPECT_EQ(cam.projection(), 4);
    EXPECT_FLOAT_EQ(cam.m_focalLength, 0.036f);
    EXPECT_FLOAT_EQ(cam.m_imageRect.xmax, 0.018f);
    EXPECT_FLOAT_EQ(cam.m_imageRect.ymin, -0.018f / 1.3333f);
    EXPECT_NEAR(cam.sensorArea(), 0.036f * 0.036f / 1.3333f, 1e-9f);

    EXPECT_FALSE(cam.setParameter("projection", GableTypes::Value("fisheye")));
    EXPECT_EQ(cam.m_projection, 4);
    EXPECT_TRUE(cam.setParameter("projection", GableTypes::Value("equidistant")));
    cam.m_focalLength = 0.f;
    EXPECT_NEAR(cam.getFocalLength(), 0.036f / std::numbers::pi_v<float>, 1e-8f);
    EXPECT_FALSE(cam.setParameter("fnumber", GableTypes::Value("abc")));
    EXPECT_FLOAT_EQ(cam.m_fNumber, 9.5367431640625e-07f);
    // Outside their ranges: refused, the values set stay.
    EXPECT_FALSE(cam.setParameter("fnumber", GableTypes::Value(1e9)));
    EXPECT_FLOAT_EQ(cam.m_fNumber, 9.5367431640625e-07f);
    EXPECT_FALSE(cam.setParameter("focallength", GableTypes::Value(-3.0)));
    EXPECT_EQ(cam.m_focalLength, 0.f);
    EXPECT_TRUE(std::isnan(cam.quantityFactor(Gable::QuantitySceneIrradiance, 0, 0, 2, 2)));
    EXPECT_TRUE(std::isnan(cam.quantityFactor(Gable::QuantitySensorPower, 0, 0, 2, 2)));
}

TEST_F(StdCam, LensFunctionsInvertAndDifferentiate)
{
    StdCamInstrument cam("c");
    for (int proj = 0; proj < 5; ++proj) {
        SCOPED_TRACE(projectionNames[proj]);
        cam.m_projection = proj;
        cam.m_focalLength = 0.02f;
        for (float theta : {0.05f, 0.3f, 0.7f, 1.2f}) {
            const float c = std::cos(theta);
            const float r = cam.lensFunction(c);
            EXPECT_NEAR(cam.reverseLensFunction(r), c, 2e-5f);
            // dr / dtheta by central differences.
            const float h = 1e-3f;
            const float numeric = (cam.lensFunction(std::cos(theta + h)) - cam.lensFunction(std::cos(theta - h))) / (2 * h);
            EXPECT_NEAR(cam.lensFunctionDerivative(c), numeric, 1e-3f * std::fabs(numeric) + 1e-6f);
            // dA / dOmega = r (dr / dtheta) / sin theta.
            EXPECT_NEAR(cam.dSensorArea_dSolidAngle(c), r * numeric / std::sin(theta),
                        2e-3f * cam.dSensorArea_dSolidAngle(c));
        }
        EXPECT_GT(cam.dSensorArea_dSolidAngle(1.f), 0.f); // finite on the axis
        EXPECT_TRUE(std::isfinite(cam.vignettingCorrectionGain(1.f)));
        EXPECT_EQ(cam.vignettingCorrectionGain(0.f), 0.f);
    }
}

TEST_F(StdCam, SamplesRoundTripAndPdfMatchesTheSolidAngleSeen)
{
    for (int proj = 0; proj < 5; ++proj) {
        SCOPED_TRACE(projectionNames[proj]);
        StdCamInstrument cam("c");
        cam.m_projection = proj;
        cam.setParameter("forwards", GableTypes::Value(std::array<float, 3>{0.3f, -1.f, 0.5f}));
        cam.setFocus(3.0);
        ASSERT_TRUE(prepareCamera(cam, *data));
        RandomSampler sampler(11 + proj);
        MediumTracker tracker;
        double seen = 0.0;
        const int n = 20000;
        for (int i = 0; i < n; ++i) {
            InstrumentSample s;
            cam.sampleLens(&sampler, &s, &tracker);
            if (s.weight <= 0.f)
                continue;
            seen += 1.0 / s.directionPdf;
            if (i % 50)
                continue;
            EXPECT_NEAR(s.directionPdf, cam.rayPdf(s.direction, V3(s.position)), 1e-4f * s.directionPdf);
            InstrumentSample back = s;
            back.sensorPoint = V3(1.f, 1.f, 0.f);
            cam.setDirection(&back, s.direction);
            EXPECT_NEAR(back.sensorPoint.x, s.sensorPoint.x, 2e-6f);
            EXPECT_NEAR(back.sensorPoint.y, s.sensorPoint.y, 2e-6f);
            EXPECT_NEAR(back.weight, s.weight, 1e-4f * s.weight);
        }
        seen /= n;
        // The same solid angle counted from the other side: uniform
        // directions that land on the sensor through the lens centre, with
        // focus at infinity.
        cam.setFocus(0.0);
        int hits = 0;
        const int m = 200000;
        for (int i = 0; i < m; ++i) {
            InstrumentSample s;
            s.position = GableMath::Vec3<double>(cam.m_position);
            cam.setDirection(&s, sampler.sampleUnitSphereF());
            hits += s.weight > 0.f;
        }
        const double counted = 4.0 * std::numbers::pi * hits / m;
        EXPECT_NEAR(seen, counted, 0.03 * counted);
    }
}

TEST_F(StdCam, OrthographicProjectionOutsideItsImageCircle)
{
    StdCamInstrument cam("c");
    cam.setParameter("projection", GableTypes::Value("orthographic"));
    ASSERT_TRUE(prepareCamera(cam, *data));
    // f = W / 2: the sensor corners lie beyond the image circle.
    const V3 corner(cam.m_imageRect.xmax, cam.m_imageRect.ymax, 0.f);
    EXPECT_TRUE(std::isnan(cam.reverseLensFunction(corner.length())));
    const Ray r = cam.centerRay(corner);
    EXPECT_EQ(r.direction.x, 0.0);
    EXPECT_EQ(r.direction.y, 0.0);
    EXPECT_EQ(r.direction.z, 0.0);
    float dA = 1.f, weight = 1.f;
    const V3 d = cam.rayDirection(corner, cam.m_position, &dA, &weight);
    EXPECT_EQ(d.length(), 0.f);
    EXPECT_EQ(weight, 0.f);
}

TEST_F(StdCam, QuantityFactorsFollowThePixelRows)
{
    // With the sensor shifted down, the top row is nearer the axis than the
    // bottom row: its vignetting factor must be the smaller one.
    StdCamInstrument cam("c");
    cam.setParameter("projection", GableTypes::Value("equisolid"));
    cam.setParameter("sensor_shift_y", GableTypes::Value(0.2));
    cam.m_resolution[0] = 3;
    cam.m_resolution[1] = 5;
    ASSERT_TRUE(prepareCamera(cam, *data));
    const V3 top(cam.pixRay(1, 0).direction);
    const V3 bottom(cam.pixRay(1, 4).direction);
    ASSERT_GT(top.dot(cam.m_forward), bottom.dot(cam.m_forward));
    // Equisolid: sensor irradiance = exposure / shutter, gain 1 / cos.
    EXPECT_NEAR(cam.quantityFactor(Gable::QuantitySensorExposure, 1, 0, 3, 5), top.dot(cam.m_forward), 1e-5f);
    EXPECT_NEAR(cam.quantityFactor(Gable::QuantitySensorExposure, 1, 4, 3, 5), bottom.dot(cam.m_forward), 1e-5f);
    // The view vector of a pixel is its chief ray in the camera frame.
    for (int y : {0, 2, 4}) {
        const V3 v = cam.viewVector(2, y, 3, 5, 1.f, nullptr);
        const V3 d(cam.pixRay(2, y).direction);
        EXPECT_NEAR(v.x, d.dot(cam.m_right), 1e-5f);
        EXPECT_NEAR(v.y, d.dot(cam.m_up), 1e-5f);
        EXPECT_NEAR(v.z, d.dot(cam.m_forward), 1e-5f);
    }
}

TEST_F(StdCam, DistortionWidensTheSamplingRectangle)
{
    // A barrel distortion that pulls every point to 0.8 of its radius: the
    // undistorted points that land in the image reach 1 / 0.8 of it.
    auto distortion = std::make_shared<AngularSpectrum>("distortion");
    distortion->setInterp(AngularSpectrum::Cos);
    ASSERT_TRUE(distortion->set({0.0, 180.0}, {5e-7f}, {-0.2f, -0.2f}));
    ASSERT_TRUE(distortion->prepare(*data));
    StdCamInstrument cam("c");
    ASSERT_TRUE(cam.setChild(distortion));
    ASSERT_TRUE(prepareCamera(cam, *data));
    ASSERT_EQ(cam.m_distortion, distortion.get());
    const auto& img = cam.m_imageRect;
    const auto& smp = cam.m_sampleRect;
    // Grown along the corner diagonals, to within one angular step.
    EXPECT_NEAR(smp.xmax, img.xmax / 0.8f, 0.01f * img.xmax);
    EXPECT_NEAR(smp.ymin, img.ymin / 0.8f, 0.01f * -img.ymin);
    EXPECT_GT(cam.sensorPdf(), 0.f);
    EXPECT_LT(cam.sensorPdf(), 1.f / ((img.xmax - img.xmin) * (img.ymax - img.ymin)));
}

TEST_F(StdCam, FilterInFrontOfTheLensTransmitsEachChannel)
{
    // A non-polarising interface of normal reflectance r0 passes 1 - r0 of
    // unpolarised light at normal incidence.
    auto filter = AbstractSceneNode::createObject("intlaw", "simple", "filter");
    ASSERT_NE(filter, nullptr);
    ASSERT_TRUE(filter->setParameter("r0", GableTypes::Value(0.25)));
    ASSERT_TRUE(filter->prepare(*data));
    StdCamInstrument cam("c");
    cam.m_shutter = 0.5f;
    ASSERT_TRUE(cam.setChild(filter));
    ASSERT_TRUE(prepareCamera(cam, *data));
    ASSERT_NE(cam.m_filter, nullptr);
    StokesVectors stokes(StokesVectors::Importance, 3);
    const uint32_t packet = 0x01234567u;
    stokes.wavelengthCode = packet;
    Bounce bounce;
    bounce.kE = {1.f, 0.f, 0.f};
    cam.setSensorStokes(&stokes, bounce);
    ASSERT_EQ(cam.sensorSpectra().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_NE(cam.sensorSpectra()[i], nullptr);
        const SSVec s = cam.sensorSpectra()[i]->packedValues(packet);
        for (int lane = 0; lane < 8; ++lane) {
            EXPECT_NEAR(stokes.vectors[i].x[lane] * stokes.scale, 0.75f * 0.5f * s[lane], 1e-6f);
            EXPECT_EQ(stokes.vectors[i].y[lane], 0.f);
            EXPECT_EQ(stokes.vectors[i].w[lane], 0.f);
        }
    }
}
