#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/mediumtracker.h"
#include "nodes/instruments/fisheyecaminstrument.h"
#include "tests/nodes/instruments/instrumenttesttools.h"
#include "tests/support/logcapture.h"

namespace
{
class Fisheye : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
    std::unique_ptr<PrepareData> data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
};
const char* names[] = {"equisolid", "orthographic", "equidistant", "stereographic"};
} // namespace

TEST_F(Fisheye, ImageCircleSpansTheSensorWidth)
{
    for (int proj = 0; proj < 4; ++proj) {
        SCOPED_TRACE(names[proj]);
        FisheyeCamInstrument cam("f");
        ASSERT_TRUE(cam.setParameter("projection", GableTypes::Value(names[proj])));
        EXPECT_NEAR(cam.mappingFunction(0.f), 0.018f, 1e-6f);
        EXPECT_NEAR(cam.reverseMappingFunction(0.018f), 0.f, 1e-5f);
        ASSERT_TRUE(prepareCamera(cam, *data));
        // The sensor centre looks along the axis with the full weight.
        const Ray axis = cam.centerRay(V3(0.f, 0.f, 0.f));
        EXPECT_NEAR((V3(axis.direction) - cam.m_forwards).length(), 0.f, 1e-7f);
        float weight = 0.f;
        cam.rayDirection(V3(0.f, 0.f, 0.f), cam.m_pos, nullptr, &weight);
        EXPECT_EQ(weight, 1.f);
        // A corner lies outside the image circle: no ray, never NaN.
        const V3 corner(cam.m_imageRect.xmax, cam.m_imageRect.ymax, 0.f);
        const V3 d = cam.rayDirection(corner, cam.m_pos, nullptr, &weight);
        EXPECT_EQ(d.length(), 0.f);
        EXPECT_EQ(weight, 0.f);
    }
    FisheyeCamInstrument cam("f");
    EXPECT_FALSE(cam.setParameter("projection", GableTypes::Value("Equisolid")));
    LogScope log;
    ASSERT_TRUE(prepareCamera(cam, *data));
    EXPECT_TRUE(log.containsPart("Fisheye lens focal length : 12.73mm"));
    // Default frame: a positive sensor x looks towards -y.
    EXPECT_NEAR((cam.m_right - V3(0.f, -1.f, 0.f)).length(), 0.f, 1e-7f);
}

TEST_F(Fisheye, SamplesRoundTripAndThePdfCountsTheHemisphere)
{
    for (int proj = 0; proj < 4; ++proj) {
        SCOPED_TRACE(names[proj]);
        FisheyeCamInstrument cam("f");
        cam.m_projection = proj;
        cam.setParameter("sensor_ar", GableTypes::Value(1.0)); // the whole image circle on the sensor
        cam.setFocus(2.0);
        ASSERT_TRUE(prepareCamera(cam, *data));
        RandomSampler sampler(21 + proj);
        MediumTracker tracker;
        double seen = 0.0;
        const int n = 40000;
        for (int i = 0; i < n; ++i) {
            InstrumentSample s;
            cam.sampleLens(&sampler, &s, &tracker);
            if (s.weight <= 0.f)
                continue;
            seen += 1.0 / s.directionPdf;
            if (i % 100)
                continue;
            EXPECT_NEAR(s.directionPdf, cam.rayPdf(s.direction, V3(0.f, 0.f, 0.f)), 1e-4f * s.directionPdf);
            InstrumentSample back = s;
            cam.setDirection(&back, s.direction);
            EXPECT_NEAR(back.sensorPoint.x, s.sensorPoint.x, 3e-6f);
            EXPECT_NEAR(back.sensorPoint.y, s.sensorPoint.y, 3e-6f);
        }
        // With focus at the lens the solid angle seen is nearly the front
        // hemisphere (the focus shift moves it slightly).
        EXPECT_NEAR(seen / n, 2 * std::numbers::pi, 0.03 * 2 * std::numbers::pi);
    }
}

TEST_F(Fisheye, QuantitiesInsideAndOutsideTheCircle)
{
    FisheyeCamInstrument cam("f");
    cam.setParameter("projection", GableTypes::Value("orthographic"));
    ASSERT_TRUE(prepareCamera(cam, *data));
    EXPECT_EQ(cam.quantities(), (std::vector<Gable::Quantity>{Gable::QuantitySceneRadiance,
                                                               Gable::QuantitySensorExposure,
                                                               Gable::QuantitySensorIrradiance}));
    EXPECT_EQ(cam.quantityFactor(Gable::QuantityRaw, 5, 5, 11, 11), 1.f);
    EXPECT_EQ(cam.quantityFactor(Gable::QuantitySensorExposure, 5, 5, 11, 11), 1.f);
    EXPECT_EQ(cam.quantityFactor(Gable::QuantityRaw, 0, 0, 11, 11), 0.f);
    float omega = -1.f;
    EXPECT_EQ(cam.viewVector(0, 0, 11, 11, 1.f, &omega).length(), 0.f);
    EXPECT_EQ(omega, 0.f);
    EXPECT_TRUE(std::isnan(cam.quantityFactor(Gable::QuantitySceneIrradiance, 5, 5, 11, 11)));
    // Outside the image circle too: only the quantities offered read 0 there.
    EXPECT_TRUE(std::isnan(cam.quantityFactor(Gable::QuantitySensorPower, 0, 0, 11, 11)));
}

TEST_F(Fisheye, QuantityFactorsTakeTheResponseOverThePixel)
{
    // A pixel's raw value is the response integrated over its filter's
    // footprint, so under a uniform scene each quantity reads true when its
    // factor is the ratio of the quantity's and the response's integrals.
    // With its vignetting correction the camera equation is constant,
    // f^2 / (pi a^2 t) per unit radiance, inside the image circle (radius
    // R f) and the sensor's exposure per unit response is 1 / gain: a pixel
    // across the circle's edge reads the radiance of its inside part.
    for (const CurvedProjection& law : curvedProjections()) {
        SCOPED_TRACE(law.projection);
        FisheyeCamInstrument cam("f");
        ASSERT_TRUE(cam.setParameter("projection", GableTypes::Value(law.projection)));
        ASSERT_TRUE(prepareCamera(cam, *data));
        const double f = cam.focalLength(), a = f / (2.0 * cam.m_fNumber), t = cam.m_shutter;
        const auto response = [&](double x, double y) -> std::array<double, 2> {
            const double u = std::hypot(x, y) / f;
            return u < law.R ? std::array<double, 2>{1.0, law.exposure(u)} : std::array<double, 2>{0.0, 0.0};
        };
        const double k = f * f / (std::numbers::pi * a * a * t);
        struct Pixel {
            int x, y, w, h;
        };
        for (const Pixel p : {Pixel{0, 0, 1, 1}, Pixel{0, 0, 3, 3}, Pixel{1, 1, 3, 3}, Pixel{1, 0, 2, 2},
                              Pixel{4, 2, 5, 5}, Pixel{3, 0, 7, 7}, Pixel{83, 0, 100, 75}, Pixel{85, 2, 100, 75},
                              Pixel{99, 37, 100, 75}}) {
            SCOPED_TRACE(::testing::Message() << p.x << "," << p.y << " of " << p.w << "x" << p.h);
            const auto sum = bilinearFootprintSum(cam.m_imageRect, p.x, p.y, p.w, p.h, std::max(400, 2 * (1000 / p.w)), response);
            const double area = (double(cam.m_imageRect.xmax) - cam.m_imageRect.xmin) *
                                (double(cam.m_imageRect.ymax) - cam.m_imageRect.ymin) / (p.w * p.h);
            const double radiance = k * area / sum[0], exposure = sum[1] / sum[0];
            // The midpoint sum over the circle's edge is good to about 1e-4 of
            // a pixel of 400 x 400 points.
            const double tolerance = p.w < 100 ? 1e-4 : 5e-4;
            EXPECT_NEAR(cam.quantityFactor(Gable::QuantitySceneRadiance, p.x, p.y, p.w, p.h), radiance,
                        tolerance * radiance);
            EXPECT_NEAR(cam.quantityFactor(Gable::QuantitySensorExposure, p.x, p.y, p.w, p.h), exposure,
                        tolerance * exposure);
            EXPECT_NEAR(cam.quantityFactor(Gable::QuantitySensorIrradiance, p.x, p.y, p.w, p.h), exposure / t,
                        tolerance * exposure / t);
        }
        // A pixel small against the focal length: the laws at its centre.
        const int W = 3001, H = 2251, x = 2000, y = 600;
        const V3 centre = cam.pixelCentre(x, y, W, H);
        const auto point = response(centre.x, centre.y);
        EXPECT_NEAR(cam.quantityFactor(Gable::QuantitySceneRadiance, x, y, W, H), k, 1e-5 * k);
        EXPECT_NEAR(cam.quantityFactor(Gable::QuantitySensorExposure, x, y, W, H), point[1], 1e-5 * point[1]);
    }
}

TEST_F(Fisheye, FocusAtInfinityIgnoresTheAperturePoint)
{
    FisheyeCamInstrument cam("f");
    cam.setParameter("focusdistance", GableTypes::Value(0.0));
    ASSERT_TRUE(prepareCamera(cam, *data));
    const V3 d = V3(1.f, 0.3f, -0.2f).normalized();
    InstrumentSample centre, off;
    centre.position = GableMath::Vec3<double>(cam.m_pos);
    off.position = GableMath::Vec3<double>(cam.m_pos + cam.m_right * 0.002f);
    cam.setDirection(&centre, d);
    cam.setDirection(&off, d);
    EXPECT_EQ(centre.sensorPoint, off.sensorPoint);
}
