/*
 * Tests FourierCamInstrument on a sensor square from -1 to 1 whose inscribed unit circle holds the
 * image. One test draws sensor points and directions through sampleLens and sends them back
 * through setDirection and rayPdf, so the forward and reverse paths check one another. The others
 * compare pixel factors with a numerical footprint sum, pin defaults and parameter ranges, and aim
 * at points ahead of and behind the lens. A camera goes through prepareCamera before it is sampled
 * or aimed.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "core/mediumtracker.h"
#include "nodes/instruments/fouriercaminstrument.h"
#include "tests/nodes/instruments/instrumenttesttools.h"

namespace
{
class FourierCam : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
    std::unique_ptr<PrepareData> data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
};

// Compares by component, so a failure names the axis. A tolerance of 0 asks for equal components.
void expectNear(const V3& a, const V3& b, float tol)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}
} // namespace

// The mean of cos / pdf over n draws estimates the integral of the cosine over the hemisphere, π.
// Draws outside the circle add 0 but still count in n, because directionPdf is a density over
// draws from the whole square; dividing by the inside count would give π / (π / 4) = 4.
TEST_F(FourierCam, SampledDirectionsCoverTheHemisphereWithTheirPdf)
{
    for (const std::string& projection : FourierCamInstrument::projectionNames()) {
        SCOPED_TRACE(projection);
        FourierCamInstrument cam("f");
        ASSERT_TRUE(cam.setParameter("projection", GableTypes::Value(projection)));
        // Differs from the default +x axis, so a hemisphere tied to x instead of m_forwards would
        // not pass.
        cam.setParameter("forwards", GableTypes::Value(std::array<float, 3>{0.f, 1.f, 0.f}));
        cam.setParameter("lensradius", GableTypes::Value(0.02));
        ASSERT_TRUE(prepareCamera(cam, *data));
        RandomSampler sampler(17);
        MediumTracker tracker;
        const int n = 200000;
        double projected = 0.0, inside = 0.0;
        for (int i = 0; i < n; ++i) {
            InstrumentSample s;
            cam.sampleLens(&sampler, &s, &tracker);
            const float rho = std::hypot(s.sensorPoint.x, s.sensorPoint.y);
            if (rho > 1.f) {
                ASSERT_EQ(s.weight, 0.f);
                ASSERT_EQ(s.direction.length(), 0.f);
                continue;
            }
            inside += 1.0;
            const float c = s.direction.dot(cam.m_forwards);
            ASSERT_NEAR(s.direction.length(), 1.f, 1e-5f);
            ASSERT_GT(c, 0.f);
            EXPECT_NEAR(s.directionPdf, cam.rayPdf(s.direction, V3(0.f, 0.f, 0.f)), 1e-4f * s.directionPdf);
            // The sample lands back where it came from, whatever its spot point.
            InstrumentSample back = s;
            back.position = GableMath::Vec3<double>(1.0, 2.0, 3.0);
            cam.setDirection(&back, s.direction);
            expectNear(back.sensorPoint, s.sensorPoint, 2e-4f);
            if (c > 1e-3f) {
                EXPECT_NEAR(back.weight, s.weight, 1e-3f * s.weight);
            }
            // E[cos / pdf] over the hemisphere's directions is π.
            projected += c / s.directionPdf;
        }
        // The circle covers π of the square's area 4, about 0.785 of the draws. For 200000
        // independent draws the standard error is near 0.0009, well under the tolerance.
        EXPECT_NEAR(inside / n, std::numbers::pi / 4.0, 0.01);
        EXPECT_NEAR(projected / n, std::numbers::pi, 0.02 * std::numbers::pi);
    }
}

TEST_F(FourierCam, CornersCentreAndFactors)
{
    for (const std::string& projection : FourierCamInstrument::projectionNames()) {
        SCOPED_TRACE(projection);
        FourierCamInstrument cam("f");
        cam.setParameter("projection", GableTypes::Value(projection));
        ASSERT_TRUE(prepareCamera(cam, *data));
        for (const V3 corner : {V3(1.f, 1.f, 0.f), V3(-1.f, 1.f, 0.f), V3(-1.f, -1.f, 0.f)}) {
            // Starting at -1 shows that the zeros are written by the call.
            float area = -1.f, weight = -1.f;
            const V3 d = cam.rayDirection(corner, &area, &weight);
            EXPECT_EQ(weight, 0.f);
            EXPECT_EQ(area, 0.f);
            EXPECT_EQ(d, V3(0.f, 0.f, 0.f));
        }
        float weight = 0.f;
        EXPECT_EQ(cam.rayDirection(V3(0.f, 0.f, 0.f), nullptr, &weight), cam.m_forwards);
        EXPECT_EQ(weight, 1.f);
        // Scene radiance: the centre pixel (on the axis) has the limit of
        // its neighbours, not 0.
        const float centre = cam.quantityFactor(Gable::QuantitySceneRadiance, 2, 2, 5, 5);
        EXPECT_TRUE(std::isfinite(centre) && centre > 0.f);
        // The middle of 999 rows is row 499, so row 500 lies about 0.002 off the axis, close
        // enough to stand for the limit there.
        const float near = cam.quantityFactor(Gable::QuantitySceneRadiance, 500, 500, 1001, 1001 - 2);
        EXPECT_NEAR(centre, near, 1e-3f * near);
        // The law is constant inside the unit image circle and a pixel takes
        // the response over its filter's footprint: one whose footprint
        // crosses the circle's edge reads the radiance of its inside part,
        // one wholly outside nothing.
        for (const auto [x, y, n] : {std::array<int, 3>{0, 0, 5}, {0, 0, 1}, {1, 0, 2}, {6, 1, 9}}) {
            SCOPED_TRACE(::testing::Message() << x << "," << y << " of " << n);
            // The first sum runs over the whole footprint, the second over its part inside the
            // circle. Pixel 0,0 of 5 has its centre at radius 0.8 √2 = 1.13, outside, yet still
            // collects response on its inner side.
            const auto sum = bilinearFootprintSum(cam.m_imageRect, x, y, n, n, 2 * (1000 / n), [](double u, double v) {
                return std::array<double, 2>{1.0, std::hypot(u, v) < 1.0 ? 1.0 : 0.0};
            });
            // The factor grows as the inside part shrinks: with a quarter of the footprint's
            // weight in the circle it is four times the centre's. This needs sum[1] above 0, so
            // the pixel wholly outside is tested apart.
            const double expected = centre * sum[0] / sum[1];
            EXPECT_NEAR(cam.quantityFactor(Gable::QuantitySceneRadiance, x, y, n, n), expected, 1e-4 * expected);
        }
        EXPECT_EQ(cam.quantityFactor(Gable::QuantitySceneRadiance, 0, 0, 41, 41), 0.f);
        EXPECT_GT(cam.rayPdf(cam.m_forwards, V3(0.f, 0.f, 0.f)), 0.f);
        // NaN marks a quantity the camera does not offer, while 0 marks a pixel without response.
        EXPECT_TRUE(std::isnan(cam.quantityFactor(Gable::QuantitySensorIrradiance, 2, 2, 5, 5)));
        EXPECT_TRUE(std::isnan(cam.quantityFactor(Gable::QuantitySensorExposure, 2, 2, 5, 5)));
        EXPECT_EQ(cam.quantityFactor(Gable::QuantityRaw, 2, 2, 5, 5), 1.f);
        // The radius mapping and its reverse agree.
        for (float c : {0.1f, 0.5f, 0.9f})
            EXPECT_NEAR(cam.reverseMappingFunction(cam.mappingFunction(c)), c, 1e-5f);
        EXPECT_NEAR(cam.mappingFunction(0.f), 1.f, 1e-6f);
    }
    // This camera is never prepared, so the values below hold from construction.
    FourierCamInstrument cam("f");
    EXPECT_FLOAT_EQ(cam.sensorArea(), 0.0004f);
    EXPECT_EQ(cam.m_imageRect.xmin, -1.f);
    EXPECT_EQ(cam.m_imageRect.ymax, 1.f);
    EXPECT_EQ(cam.quantities(), std::vector<Gable::Quantity>{Gable::QuantitySceneRadiance});
    EXPECT_EQ(cam.projection(), 0);
    EXPECT_FALSE(cam.setParameter("projection", GableTypes::Value("Equidistant")));
    // Outside their ranges: refused, not clamped.
    const float spot = cam.m_spotRadius, lens = cam.m_lensRadius;
    EXPECT_FALSE(cam.setParameter("spotradius", GableTypes::Value(0.0)));
    EXPECT_FLOAT_EQ(cam.m_spotRadius, spot);
    EXPECT_FALSE(cam.setParameter("lensradius", GableTypes::Value(1e7)));
    EXPECT_FLOAT_EQ(cam.m_lensRadius, lens);
    EXPECT_TRUE(cam.setParameter("lensradius", GableTypes::Value(0.5)));
    EXPECT_FLOAT_EQ(cam.m_lensRadius, 0.5f);
    float omega = 0.f;
    // Pixel 0,0 of 2 has its centre at radius 0.71, inside the circle, so the zero vector does not
    // come from falling outside it.
    EXPECT_EQ(cam.viewVector(0, 0, 2, 2, 1.f, &omega), V3(0.f, 0.f, 0.f));
    EXPECT_TRUE(std::isnan(omega));
}

TEST_F(FourierCam, LightPointsBehindWithinTheLensAreReversed)
{
    FourierCamInstrument cam("f"); // axis +x, lens radius 0.01
    ASSERT_TRUE(prepareCamera(cam, *data));
    InstrumentSample s;
    s.position = GableMath::Vec3<double>(0.0, 0.0, 0.0);
    cam.setLightPoint(&s, V3(-0.005f, 0.001f, 0.f)); // behind, within L
    EXPECT_GT(s.weight, 0.f);
    EXPECT_GT(s.direction.x, 0.f);
    // The sample is reused and still has a positive weight, so this call has to write the 0. The
    // point is about 1.005 away, against 0.0051 for the one before and a lens radius of 0.01.
    cam.setLightPoint(&s, V3(-1.f, 0.1f, 0.f)); // behind, beyond L
    EXPECT_EQ(s.weight, 0.f);
    cam.setLightPoint(&s, V3(1.f, 0.f, 0.f)); // straight ahead
    EXPECT_EQ(s.weight, 1.f);
    expectNear(s.sensorPoint, V3(0.f, 0.f, 0.f), 0.f);
}
