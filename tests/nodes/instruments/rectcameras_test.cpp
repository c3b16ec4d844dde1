#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/mediumtracker.h"
#include "nodes/instruments/idealrectcaminstrument.h"
#include "nodes/instruments/irradperspviewinstrument.h"
#include "nodes/instruments/orthocaminstrument.h"
#include "nodes/instruments/realrectcaminstrument.h"
#include "tests/nodes/instruments/instrumenttesttools.h"

namespace
{
class RectCameras : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
    std::unique_ptr<PrepareData> data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
};

void expectNear(const V3& a, const V3& b, float tol)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Solid angle of the pyramid over a centred rectangle of half sides a, b at
// distance f.
double pyramidSolidAngle(double a, double b, double f)
{
    return 4.0 * std::asin(std::sin(std::atan(a / f)) * std::sin(std::atan(b / f)));
}
} // namespace

TEST_F(RectCameras, IdealLensArithmetic)
{
    IdealRectCamInstrument cam("c");
    EXPECT_NEAR(cam.m_lensRadius, 0.036 / 5.6, 1e-9);
    EXPECT_NEAR(cam.m_lensPdf, 1.0 / (std::numbers::pi * cam.m_lensRadius * cam.m_lensRadius), 1e-2);
    EXPECT_NEAR(cam.parameters().find("fnumber").realValue(), 2.8, 1e-6);
    EXPECT_FLOAT_EQ(cam.m_imageRect.xmin, -0.018f);
    EXPECT_FLOAT_EQ(cam.m_imageRect.ymax, 0.018f / 1.3333f);

    EXPECT_TRUE(cam.setParameter("focallength", GableTypes::Value(0.05)));
    EXPECT_FLOAT_EQ(cam.m_fNumber, 2.8f);
    EXPECT_NEAR(cam.m_lensRadius, 0.05 / 5.6, 1e-8);
    EXPECT_TRUE(cam.setParameter("aperture", GableTypes::Value(0.01)));
    EXPECT_NEAR(cam.m_fNumber, 0.05 / 0.02, 1e-6);
    // A lens radius that is no finite positive length is refused as the
    // f-number is; the lens stays as it was.
    for (const double bad : {0.0, -0.01, std::nan(""), HUGE_VAL}) {
        EXPECT_FALSE(cam.setParameter("aperture", GableTypes::Value(bad))) << bad;
        EXPECT_NEAR(cam.m_lensRadius, 0.01, 1e-9) << bad;
    }
    EXPECT_FALSE(cam.setParameter("fnumber", GableTypes::Value(0.0)));
    EXPECT_NEAR(cam.m_fNumber, 2.5, 1e-6);
    EXPECT_NEAR(cam.m_lensPdf, 1.0 / (std::numbers::pi * 1e-4), 1e-1);

    EXPECT_TRUE(cam.setParameter("sensor_shift_y", GableTypes::Value(0.5)));
    cam.postProcessParameters();
    EXPECT_NEAR(cam.m_imageRect.ymin, -0.036f / 1.3333f, 1e-7f);
    EXPECT_NEAR(cam.m_imageRect.ymax, 0.f, 1e-7f);
}

TEST_F(RectCameras, IdealPixelRaysFollowThePinholeProjection)
{
    IdealRectCamInstrument cam("c");
    cam.setParameter("pos", GableTypes::Value(std::array<float, 3>{1.f, 2.f, 3.f}));
    cam.setParameter("forwards", GableTypes::Value(std::array<float, 3>{0.f, 1.f, 0.f}));
    cam.m_resolution[0] = 8;
    cam.m_resolution[1] = 6;
    ASSERT_TRUE(prepareCamera(cam, *data));
    // D = +y, U = +z, so the right axis is D x U = +x.
    expectNear(cam.m_right, V3(1.f, 0.f, 0.f), 1e-7f);
    const float f = 0.036f, w = 0.036f, h = 0.036f / 1.3333f;
    for (int y : {0, 3, 5})
        for (int x : {0, 4, 7}) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const Ray r = cam.pixRay(x, y);
            // Column x counts from the left, row y from the top.
            const float sx = -w / 2 + (x + 0.5f) / 8.f * w;
            const float sy = h / 2 - (y + 0.5f) / 6.f * h;
            // Where the ray meets the plane 10 m ahead.
            const double t = 10.0 / r.direction.y;
            const V3 hit(static_cast<float>(r.origin.x + t * r.direction.x), static_cast<float>(r.origin.y + t * r.direction.y),
                         static_cast<float>(r.origin.z + t * r.direction.z));
            expectNear(hit, V3(1.f + 10.f * sx / f, 12.f, 3.f + 10.f * sy / f), 2e-5f);
        }
}

TEST_F(RectCameras, IdealLensSamplesInvertAndAgreeWithRayPdf)
{
    IdealRectCamInstrument cam("c");
    cam.setParameter("forwards", GableTypes::Value(std::array<float, 3>{1.f, 1.f, 0.2f}));
    cam.setFocus(2.0);
    ASSERT_TRUE(prepareCamera(cam, *data));
    RandomSampler sampler(7);
    MediumTracker tracker;
    for (int i = 0; i < 200; ++i) {
        InstrumentSample s;
        cam.sampleLens(&sampler, &s, &tracker);
        ASSERT_EQ(s.weight, 1.f);
        EXPECT_NEAR(s.directionPdf, cam.rayPdf(s.direction, V3(s.position)), 1e-3f * s.directionPdf);
        EXPECT_NEAR(s.positionPdf, cam.m_lensPdf, 1e-3f);
        // Rays through the aperture for one sensor point meet on the focus
        // plane, 2 m ahead: the chief ray of the same sensor point goes there.
        const V3 L(s.position);
        const float t = (2.f - (L - cam.m_pos).dot(cam.m_forwards)) / s.direction.dot(cam.m_forwards);
        const V3 q = L + s.direction * t;
        const Ray chief = cam.centerRay(s.sensorPoint);
        const V3 cd(chief.direction);
        const V3 qc = cam.m_pos + cd * (2.f / cd.dot(cam.m_forwards));
        expectNear(q, qc, 1e-5f);
        // setDirection maps the ray back to the sensor point it came from.
        InstrumentSample back = s;
        back.sensorPoint = V3(9.f, 9.f, 0.f);
        cam.setDirection(&back, s.direction);
        expectNear(back.sensorPoint, s.sensorPoint, 1e-6f);
        EXPECT_EQ(back.weight, 1.f);
    }
}

// From f-number 2^19 on the lens is a pinhole: every ray starts at its
// centre along the chief ray of its sensor point, with the lens's density
// still. It draws as many numbers as a lens of any size, so the numbers
// after it are the same; just below 2^19 the lens points spread.
TEST_F(RectCameras, IdealLensOfPinholeFNumberStartsEveryRayAtItsCentre)
{
    for (const double fNumber : {524288.0, 1048576.0, 262144.0}) {
        SCOPED_TRACE(fNumber);
        IdealRectCamInstrument cam("c"), wide("w");
        for (IdealRectCamInstrument* c : {&cam, &wide}) {
            c->setParameter("pos", GableTypes::Value(std::array<float, 3>{0.5f, -1.f, 2.f}));
            c->setParameter("forwards", GableTypes::Value(std::array<float, 3>{1.f, 1.f, 0.2f}));
            c->setFocus(2.0);
        }
        ASSERT_TRUE(cam.setParameter("fnumber", GableTypes::Value(fNumber)));
        ASSERT_TRUE(prepareCamera(cam, *data));
        ASSERT_TRUE(prepareCamera(wide, *data));
        const bool pinhole = fNumber >= 524288.0;
        RandomSampler sampler(11), wideSampler(11);
        MediumTracker tracker;
        int offCentre = 0;
        for (int i = 0; i < 100; ++i) {
            InstrumentSample s, w;
            cam.sampleLens(&sampler, &s, &tracker);
            wide.sampleLens(&wideSampler, &w, &tracker);
            ASSERT_EQ(sampler.next(), wideSampler.next());
            EXPECT_EQ(s.positionPdf, cam.m_lensPdf);
            EXPECT_NEAR(s.directionPdf, cam.rayPdf(s.direction, V3(s.position)), 1e-3f * s.directionPdf);
            offCentre += V3(s.position) != cam.m_pos;
            if (pinhole) {
                EXPECT_EQ(V3(s.position), cam.m_pos);
                expectNear(s.direction, V3(cam.centerRay(s.sensorPoint).direction), 1e-6f);
            }
        }
        EXPECT_EQ(offCentre > 0, !pinhole);
    }
}

TEST_F(RectCameras, IdealDirectionalPdfCoversTheFieldOfView)
{
    // E[1 / pdf] over the camera's own directions is the solid angle it
    // sees: the pyramid over the sensor at the focal distance.
    IdealRectCamInstrument cam("c");
    ASSERT_TRUE(prepareCamera(cam, *data));
    RandomSampler sampler(3);
    MediumTracker tracker;
    double sum = 0.0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        InstrumentSample s;
        cam.sampleLens(&sampler, &s, &tracker);
        sum += 1.0 / s.directionPdf;
    }
    const double expected = pyramidSolidAngle(0.018, 0.018 / 1.3333, 0.036);
    EXPECT_NEAR(sum / n, expected, 0.01 * expected);
}

TEST_F(RectCameras, IdealSetDirectionEdgeCases)
{
    IdealRectCamInstrument cam("c");
    ASSERT_TRUE(prepareCamera(cam, *data));
    InstrumentSample s;
    s.sensorPoint = V3(5.f, 5.f, 0.f);
    s.weight = 1.f;
    cam.setDirection(&s, V3(0.f, 0.f, 1.f)); // 90 degrees from the axis
    EXPECT_EQ(s.weight, 0.f);
    EXPECT_EQ(s.sensorPoint.x, 5.f);
    cam.setDirection(&s, V3(1.f, 0.f, 1.f).normalized()); // 45 degrees, off the sensor
    EXPECT_EQ(s.weight, 0.f);
    EXPECT_NEAR(s.sensorPoint.y, 0.036f, 1e-6f);

    // Focused at infinity every lens point gives the chief direction.
    cam.setParameter("focusdistance", GableTypes::Value(0.0));
    EXPECT_EQ(cam.m_invFocusDistance, 0.f);
    const V3 p(0.01f, -0.005f, 0.f);
    const V3 chief(cam.centerRay(p).direction);
    expectNear(cam.rayDirection(p, {0.6f, 0.f}, nullptr), chief, 1e-7f);
}

TEST_F(RectCameras, LensLengthsNoFloatCarriesThroughAreRefused)
{
    // A focal length outside 1e-5 to 1e6 m, or a lens whose f-number leaves
    // 2^-20 to 2^20, made a black or NaN picture without a word; such values
    // are refused and the lens stays as it was. Values at the ends are taken.
    IdealRectCamInstrument ideal("c");
    RealRectCamInstrument real("r");
    IrradPerspViewInstrument view("p");
    struct Case {
        AbstractCamInstrument* cam;
        const char* name;
        double bad, good;
    };
    const Case cases[] = {
        {&ideal, "focallength", 1e15, 1e6}, {&ideal, "focallength", 1e-30, 1e-5},
        {&real, "focallength", 1e30, 1e6},  {&real, "focallength", 1e-7, 1e-5},
        {&view, "focallength", 1e30, 1e6},  {&view, "focallength", 1e-30, 1e-5},
        {&real, "fnumber", 1e30, 1048576},  {&real, "fnumber", 1e-30, 0.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cam->typeName() << " " << c.name << " " << c.bad);
        ASSERT_TRUE(c.cam->setParameter(c.name, GableTypes::Value(c.good)));
        EXPECT_FALSE(c.cam->setParameter(c.name, GableTypes::Value(c.bad)));
        EXPECT_NEAR(c.cam->parameters().find(c.name).realValue(), c.good, 1e-6 * c.good);
    }
    // The ideal camera's lens radius, set directly: refused when the f-number
    // it gives (focal length / diameter) leaves the f-number's range.
    ASSERT_TRUE(ideal.setParameter("focallength", GableTypes::Value(0.05)));
    ASSERT_TRUE(ideal.setParameter("aperture", GableTypes::Value(0.01)));
    for (const double bad : {1e30, 1e-30, 0.05 / 2 / 2e-7, 0.05 / 2 * 2e6}) {
        EXPECT_FALSE(ideal.setParameter("aperture", GableTypes::Value(bad))) << bad;
        EXPECT_NEAR(ideal.m_lensRadius, 0.01, 1e-9) << bad;
    }
    EXPECT_TRUE(ideal.setParameter("aperture", GableTypes::Value(0.025 / 1e6)));
    EXPECT_NEAR(ideal.m_fNumber, 1e6, 1.0);
}

TEST_F(RectCameras, IdealQuantities)
{
    IdealRectCamInstrument cam("c");
    ASSERT_TRUE(prepareCamera(cam, *data));
    EXPECT_EQ(cam.quantityFactor(Gable::QuantitySensorIrradiance, 0, 0, 3, 3), 100.f);
    EXPECT_EQ(cam.quantityFactor(Gable::QuantitySensorExposure, 0, 0, 3, 3), 1.f);
    EXPECT_TRUE(std::isnan(cam.quantityFactor(Gable::QuantitySensorPower, 0, 0, 3, 3)));
    // The inverse cos^4 law of a thin lens, f^2 / (pi r^2 cos^4 shutter),
    // with cos^4 averaged over what the pixel collects (a midpoint sum
    // here): the pixel itself under the box filter, the tent over it and
    // half its neighbours (folded back at the border) under the bilinear
    // one, and over the lens, whose rays run from the lens disc towards
    // the chief ray's point on the focus plane 1 m away (a Gauss rule over
    // the disc). A uniform scene reads its radiance in pixels of any size.
    const double r = 0.036 / 5.6, f = 0.036, w = 0.036, h = 0.036 / 1.3333, focus = 1.0;
    const auto cos4 = [&](double x, double y) {
        // Two rings at the Gauss nodes of the squared radius, eight spokes.
        const double t[2] = {0.5 - 0.5 / std::sqrt(3.0), 0.5 + 0.5 / std::sqrt(3.0)};
        double sum = 0.0;
        for (const double u : t)
            for (int k = 0; k < 8; ++k) {
                const double a = std::numbers::pi * k / 4.0, d = r / focus * std::sqrt(u);
                const double X = x / f - d * std::cos(a), Y = y / f - d * std::sin(a);
                const double c2 = 1.0 / (1.0 + X * X + Y * Y);
                sum += c2 * c2;
            }
        return sum / 16.0;
    };
    // Column i of 3 (rows alike): the share of a point's sample the pixel
    // takes along one axis, t in pixel units from the first edge.
    const auto share = [](bool tent, int i, double t) {
        if (!tent)
            return t >= i && t < i + 1 ? 1.0 : 0.0;
        const double c = i + 0.5;
        if ((i == 0 && t < c) || (i == 2 && t > c))
            return 1.0;
        return std::max(0.0, 1.0 - std::fabs(t - c));
    };
    const auto mean = [&](bool tent, int i, int j) {
        const int n = 600;
        double sum = 0.0, weight = 0.0;
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b) {
                const double tx = 3.0 * (a + 0.5) / n, ty = 3.0 * (b + 0.5) / n;
                const double k = share(tent, i, tx) * share(tent, j, ty);
                sum += k * cos4(-w / 2 + w * tx / 3.0, h / 2 - h * ty / 3.0);
                weight += k;
            }
        return sum / weight;
    };
    const double k = f * f / (std::numbers::pi * r * r * 0.01);
    for (const bool tent : {true, false}) {
        SCOPED_TRACE(tent ? "bilinear" : "box");
        IdealRectCamInstrument c("c");
        c.m_pixelFilter = tent ? AbstractCamInstrument::FilterBilinear : AbstractCamInstrument::FilterBox;
        ASSERT_TRUE(prepareCamera(c, *data));
        EXPECT_NEAR(c.quantityFactor(Gable::QuantitySceneRadiance, 1, 1, 3, 3), k / mean(tent, 1, 1), 2e-5 * k);
        EXPECT_NEAR(c.quantityFactor(Gable::QuantitySceneRadiance, 2, 2, 3, 3), k / mean(tent, 2, 2), 2e-5 * k);
    }
    // A pixel small against the field: the law at its centre.
    const double sx = w / 2 - w / 2000, sy = -h / 2 + h / 2000;
    EXPECT_NEAR(cam.quantityFactor(Gable::QuantitySceneRadiance, 999, 999, 1000, 1000), k / cos4(sx, sy),
                1e-5 * k / cos4(sx, sy));
    float omega = 0.f;
    expectNear(cam.viewVector(1, 1, 3, 3, 1.f / 9.f, &omega), V3(0.f, 0.f, 1.f), 1e-7f);
    // The centre pixel's solid angle is close to its area over f^2.
    EXPECT_NEAR(omega, cam.sensorArea() / 9.f / (0.036f * 0.036f), 1e-6f);
}

TEST_F(RectCameras, OrthoRaysAreParallelAndConnectByProjection)
{
    OrthoCamInstrument cam("o");
    cam.m_resolution[0] = 2;
    cam.m_resolution[1] = 2;
    ASSERT_TRUE(prepareCamera(cam, *data));
    EXPECT_EQ(cam.sensorArea(), 1.f);
    const V3 X = cam.m_right, U = cam.m_up, D = cam.m_forwards;
    const Ray topLeft = cam.pixRay(0, 0);
    expectNear(V3(topLeft.origin), X * -0.25f + U * 0.25f, 1e-7f);
    RandomSampler sampler(5);
    MediumTracker tracker;
    for (int i = 0; i < 20; ++i) {
        InstrumentSample s;
        cam.sampleLens(&sampler, &s, &tracker);
        expectNear(s.direction, D, 0.f);
        EXPECT_EQ(s.directionPdf, -1.f);
        EXPECT_TRUE(s.atInfinity);
        EXPECT_EQ(cam.rayPdf(s.direction, V3(0.f, 0.f, 0.f)), 1.f);
    }
    InstrumentSample s;
    cam.setLightPoint(&s, D * 2.f + X * 0.3f - U * 0.2f);
    expectNear(s.sensorPoint, V3(0.3f, -0.2f, 0.f), 1e-6f);
    expectNear(V3(s.position), X * 0.3f - U * 0.2f, 1e-6f);
    EXPECT_EQ(s.weight, 1.f);
    cam.setLightPoint(&s, D * -2.f);
    EXPECT_EQ(s.weight, 0.f);
    s.weight = 1.f;
    cam.setDirection(&s, D);
    EXPECT_EQ(s.weight, 0.f);
    EXPECT_EQ(cam.quantityFactor(Gable::QuantitySceneRadiance, 0, 0, 2, 2), 100.f);
}

TEST_F(RectCameras, OrthoSizesStayPositive)
{
    OrthoCamInstrument cam("o");
    cam.setParameter("width", GableTypes::Value(-2.0));
    cam.setParameter("height", GableTypes::Value(0.0));
    EXPECT_GT(cam.sensorArea(), 0.f);
    cam.postProcessParameters();
    EXPECT_TRUE(std::isfinite(cam.sensorPdf()));
}

TEST_F(RectCameras, IrradOrthoViewMeasuresIrradiance)
{
    IrradOrthoViewInstrument view("v");
    EXPECT_EQ(view.typeName(), "irradorthoview");
    EXPECT_TRUE(view.sceneIrradianceView());
    EXPECT_EQ(view.quantities(), std::vector<Gable::Quantity>{Gable::QuantitySceneIrradiance});
    EXPECT_TRUE(std::isnan(view.quantityFactor(Gable::QuantitySceneRadiance, 0, 0, 1, 1)));
    EXPECT_EQ(view.quantityFactor(Gable::QuantitySceneIrradiance, 0, 0, 1, 1), 100.f);
    std::unique_ptr<AbstractSceneNode> copy(view.clone());
    EXPECT_EQ(copy->typeName(), "irradorthoview");
}
