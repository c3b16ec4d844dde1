#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "core/mediumtracker.h"
#include "nodes/instruments/irradperspviewinstrument.h"
#include "nodes/instruments/irradsphereviewinstrument.h"
#include "nodes/instruments/spherecaminstrument.h"
#include "nodes/outputs/abstractoutput.h"
#include "tests/nodes/instruments/instrumenttesttools.h"

namespace
{
class SphereCameras : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
    std::unique_ptr<PrepareData> data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
};
constexpr double pi = std::numbers::pi;
} // namespace

TEST_F(SphereCameras, Defaults)
{
    SphereCamInstrument cam("s");
    EXPECT_NEAR(cam.m_lensPdf, 1.0 / (4 * pi * 1e-4), 1e-2);
    EXPECT_NEAR(cam.sensorArea(), 4 * pi * 0.056 * 0.056, 1e-6);
    EXPECT_NEAR(cam.quantityFactor(Gable::QuantitySceneRadiance, 0, 0, 1, 1), 4 * 2.8 * 2.8 / (pi * 0.01), 0.01);
    EXPECT_TRUE(std::isnan(cam.quantityFactor(Gable::QuantitySceneIrradiance, 0, 0, 1, 1)));
    EXPECT_FLOAT_EQ(cam.rayPdf(V3(1.f, 0.f, 0.f), V3(0.f, 0.f, 0.f)), static_cast<float>(1 / (4 * pi)));
    EXPECT_FALSE(cam.setParameter("radius", GableTypes::Value(-1.0)));
    EXPECT_EQ(cam.m_radius, 0.01f);
}

TEST_F(SphereCameras, RowFactorsAreInversePixelAreas)
{
    // Each pixel of row i covers 2 pi (cos(i pi/H) - cos((i+1) pi/H)) / W
    // steradian, G^2 times that on the sensor sphere.
    for (int filter : {0, 1}) {
        SCOPED_TRACE(filter);
        SphereCamInstrument cam("s");
        cam.m_pixelFilter = filter;
        cam.m_resolution[0] = 16;
        cam.m_resolution[1] = 9;
        ASSERT_TRUE(prepareCamera(cam, *data));
        ASSERT_EQ(cam.m_rowFactors.size(), 9u);
        const double G = 0.056;
        double area = 0.0;
        for (int i = 0; i < 9; ++i) {
            const double omega = 2 * pi * (std::cos(i * pi / 9) - std::cos((i + 1) * pi / 9)) / 16;
            area += 16.0 / cam.m_rowFactors[i];
            if (filter == 0) {
                EXPECT_NEAR(1.0 / cam.m_rowFactors[i], G * G * omega, 1e-6 * G * G * omega);
            }
        }
        // The pixels tile the sensor sphere (the tent footprint only nearly).
        EXPECT_NEAR(area, cam.sensorArea(), (filter == 0 ? 1e-5 : 0.05) * cam.sensorArea());
    }
}

TEST_F(SphereCameras, SampledDirectionsCoverTheSphereUniformly)
{
    SphereCamInstrument cam("s");
    ASSERT_TRUE(prepareCamera(cam, *data));
    RandomSampler sampler(9);
    MediumTracker tracker;
    const int bands = 6, n = 60000;
    int counts[bands] = {};
    for (int i = 0; i < n; ++i) {
        InstrumentSample s;
        cam.sampleLens(&sampler, &s, &tracker);
        ASSERT_EQ(s.weight, 0.5f);
        ASSERT_NEAR(s.directionPdf, 1 / (4 * pi), 1e-7);
        // Focused at infinity the image point is the direction itself.
        const V3 d = SphereCamInstrument::sphereDirection(s.sensorPoint.x, s.sensorPoint.y, cam.m_forwards,
                                                          cam.m_right, cam.m_up);
        ASSERT_NEAR((d - s.direction).length(), 0.f, 1e-5f);
        const double polar = pi / 2 - s.sensorPoint.y;
        counts[std::min(bands - 1, static_cast<int>(polar / pi * bands))]++;
    }
    // Chi-square of the latitude bands against their share of the sphere.
    double chi2 = 0.0;
    for (int b = 0; b < bands; ++b) {
        const double expected = n * (std::cos(b * pi / bands) - std::cos((b + 1) * pi / bands)) / 2;
        chi2 += (counts[b] - expected) * (counts[b] - expected) / expected;
    }
    EXPECT_LT(chi2, 20.5); // 5 degrees of freedom, p = 0.001
}

// A uniform direction has the density 1 / (4 pi) per solid angle whatever
// the lens sphere's radius and f-number (the sensor sphere's area per solid
// angle cancels its area density), also after either changes, focused at
// infinity and nearer.
TEST_F(SphereCameras, DirectionDensityFollowsRadiusAndFNumber)
{
    const struct
    {
        double radius, fnumber, focus;
    } cases[] = {{0.01, 2.8, 0.0}, {0.5, 16.0, 0.0}, {1e-4, 0.5, 0.0}, {0.05, 8.0, 3.0}};
    for (const auto& c : cases) {
        SphereCamInstrument cam("s");
        ASSERT_TRUE(cam.setParameter("radius", GableTypes::Value(c.radius)));
        ASSERT_TRUE(cam.setParameter("fnumber", GableTypes::Value(c.fnumber)));
        if (c.focus > 0.0) {
            ASSERT_TRUE(cam.setParameter("focusdistance", GableTypes::Value(c.focus)));
        }
        ASSERT_TRUE(prepareCamera(cam, *data));
        RandomSampler sampler(3);
        MediumTracker tracker;
        InstrumentSample s;
        cam.sampleLens(&sampler, &s, &tracker);
        EXPECT_NEAR(s.directionPdf, 1 / (4 * pi), 1e-6 / (4 * pi)) << c.radius << " " << c.fnumber;
        cam.setDirection(&s, cam.m_up);
        EXPECT_NEAR(s.directionPdf, 1 / (4 * pi), 1e-6 / (4 * pi)) << c.radius << " " << c.fnumber;
    }
}

// The render threads walk the picture in squares when the first two numbers
// lay it out: the longitude across from the first, the sine of the latitude
// up from the second, the lens point after them. Focused nearer, the image
// point lies next to the direction's.
TEST_F(SphereCameras, FirstTwoNumbersLayOutThePicture)
{
    // Gives the numbers of its list in turn, then 0.5.
    class ListSampler : public AbstractSampler
    {
    public:
        explicit ListSampler(std::vector<double> u) : numbers(std::move(u)) {}
        double next() override { return taken < numbers.size() ? numbers[taken++] : 0.5; }
        bool metropolisType() const override { return false; }
        std::vector<double> numbers;
        size_t taken = 0;

    protected:
        void nextVectorInternal() override {}
    };
    for (double focus : {0.0, 3.0}) {
        SCOPED_TRACE(focus);
        SphereCamInstrument cam("s");
        cam.setDirections(V3(0.f, 1.f, 0.f), V3(1.f, 0.f, 1.f));
        cam.setParameter("focusdistance", GableTypes::Value(focus));
        ASSERT_TRUE(prepareCamera(cam, *data));
        ASSERT_TRUE(cam.imagePositionFromFirstNumbers());
        MediumTracker tracker;
        for (const auto& [u1, u2] : {std::pair{0.1, 0.2}, {0.5, 0.5}, {0.93, 0.71}, {0.0, 0.999}, {0.37, 0.01}}) {
            ListSampler sampler({u1, u2, 0.3, 0.8});
            InstrumentSample s;
            cam.sampleLens(&sampler, &s, &tracker);
            EXPECT_EQ(sampler.taken, 4u);
            // The direction of the numbers, and that of the image point.
            const V3 e = SphereCamInstrument::sphereDirection(float((2 * u1 - 1) * pi), float(std::asin(2 * u2 - 1)),
                                                              cam.m_forwards, cam.m_right, cam.m_up);
            const V3 v = SphereCamInstrument::sphereDirection(s.sensorPoint.x, s.sensorPoint.y, cam.m_forwards,
                                                              cam.m_right, cam.m_up);
            EXPECT_NEAR((s.direction - e).length(), 0.f, 1e-5f);
            // Refocused, by at most the lens radius over the focus distance.
            EXPECT_NEAR((v - e).length(), 0.f, focus > 0.0 ? 1.01f * cam.m_radius / float(focus) : 1e-5f);
            // The lens point from the numbers after them.
            const V3 n = (V3(s.position) - cam.m_pos) / cam.m_radius;
            EXPECT_NEAR(n.z, 2 * 0.3 - 1, 1e-4f);
        }
    }
}

TEST_F(SphereCameras, RefocusedRaysMeetOnTheFocusSphere)
{
    SphereCamInstrument cam("s");
    cam.setParameter("radius", GableTypes::Value(0.05));
    cam.setParameter("focusdistance", GableTypes::Value(2.0));
    ASSERT_TRUE(prepareCamera(cam, *data));
    RandomSampler sampler(4);
    MediumTracker tracker;
    for (int i = 0; i < 100; ++i) {
        InstrumentSample s;
        cam.sampleLens(&sampler, &s, &tracker);
        const V3 L(s.position);
        // Where the ray meets the sphere of radius 2 around the centre ...
        const V3 o = L - cam.m_pos;
        const float b = o.dot(s.direction);
        const float t = -b + std::sqrt(b * b - o.dot(o) + 4.f);
        const V3 q = o + s.direction * t;
        // ... is where the image point looks from the centre.
        const V3 v = SphereCamInstrument::sphereDirection(s.sensorPoint.x, s.sensorPoint.y, cam.m_forwards,
                                                          cam.m_right, cam.m_up);
        EXPECT_NEAR((q - v * 2.f).length(), 0.f, 1e-4f);
    }
    // A focus sphere inside the lens sphere is never reached by some rays.
    cam.setFocus(0.01);
    InstrumentSample s;
    s.position = GableMath::Vec3<double>(cam.m_pos + cam.m_forwards * 0.05f);
    cam.setDirection(&s, cam.m_right);
    EXPECT_EQ(s.weight, 0.f);
}

TEST_F(SphereCameras, SensorPointsOfAxes)
{
    SphereCamInstrument cam("s");
    cam.m_resolution[0] = 5;
    cam.m_resolution[1] = 3;
    ASSERT_TRUE(prepareCamera(cam, *data));
    InstrumentSample s;
    s.position = GableMath::Vec3<double>(cam.m_pos + cam.m_forwards * cam.m_radius);
    cam.setDirection(&s, cam.m_forwards);
    EXPECT_NEAR(s.sensorPoint.x, 0.f, 1e-7f);
    EXPECT_NEAR(s.sensorPoint.y, 0.f, 1e-7f);
    cam.setDirection(&s, cam.m_up);
    EXPECT_NEAR(s.sensorPoint.y, std::numbers::pi_v<float> / 2, 1e-6f);
    cam.setDirection(&s, -cam.m_forwards);
    EXPECT_NEAR(std::fabs(s.sensorPoint.x), std::numbers::pi_v<float>, 1e-6f);
    const Ray centre = cam.pixRay(2, 1);
    EXPECT_NEAR((V3(centre.direction) - cam.m_forwards).length(), 0.f, 1e-6f);
    EXPECT_NEAR((V3(centre.origin) - cam.m_forwards * cam.m_radius).length(), 0.f, 1e-7f);
}

TEST_F(SphereCameras, PerspectiveIrradianceView)
{
    IrradPerspViewInstrument view("p");
    EXPECT_TRUE(view.setParameter("focusdistance", GableTypes::Value(5.0)));
    EXPECT_FALSE(view.setParameter("focallength", GableTypes::Value(-1.0)));
    EXPECT_EQ(view.m_focalLength, 0.036f);
    ASSERT_TRUE(prepareCamera(view, *data));
    const float f2 = 0.036f * 0.036f;
    InstrumentSample s;
    view.setDirection(&s, view.m_forwards);
    EXPECT_FLOAT_EQ(s.weight, f2);
    const V3 corner(0.99f * view.m_imageRect.xmax, 0.99f * view.m_imageRect.ymax, 0.f);
    const V3 d(view.centerRay(corner).direction);
    const float c = d.dot(view.m_forwards);
    view.setDirection(&s, d);
    EXPECT_NEAR(s.weight, f2 / (c * c * c * c), 1e-3f * s.weight);
    EXPECT_NEAR(s.sensorPoint.x, corner.x, 1e-6f);
    RandomSampler sampler(2);
    MediumTracker tracker;
    for (int i = 0; i < 50; ++i) {
        view.sampleLens(&sampler, &s, &tracker);
        EXPECT_NEAR(s.directionPdf, view.rayPdf(s.direction, V3(0.f, 0.f, 0.f)), 1e-4f * s.directionPdf);
    }
    EXPECT_EQ(view.quantityFactor(Gable::QuantitySceneIrradiance, 0, 0, 1, 1), 100.f);
    EXPECT_TRUE(std::isnan(view.quantityFactor(Gable::QuantitySceneRadiance, 0, 0, 1, 1)));
}

TEST_F(SphereCameras, SphericalIrradianceView)
{
    IrradSphereViewInstrument view("v");
    view.m_resolution[0] = 8;
    view.m_resolution[1] = 4;
    ASSERT_TRUE(prepareCamera(view, *data));
    RandomSampler sampler(6);
    MediumTracker tracker;
    InstrumentSample s;
    view.sampleLens(&sampler, &s, &tracker);
    EXPECT_EQ(s.positionPdf, -1.f);
    EXPECT_FLOAT_EQ(s.directionPdf, static_cast<float>(1 / (4 * pi)));
    EXPECT_EQ(s.weight, 1.f);
    view.setDirection(&s, -view.m_up);
    EXPECT_NEAR(s.sensorPoint.y, -std::numbers::pi_v<float> / 2, 1e-6f);
    EXPECT_EQ(view.sensorArea(), 12.566371f);
    double area = 0.0;
    for (float rf : view.m_rowFactors)
        area += 8.0 / rf;
    EXPECT_NEAR(area, 4 * pi, 0.05 * 4 * pi);
    EXPECT_TRUE(view.sceneIrradianceView());
}

TEST_F(SphereCameras, DefaultOutputChains)
{
    ASSERT_TRUE(AbstractSceneNode::createObject("output", "channelimage", "probe"));
    for (const AbstractInstrument* view :
         {static_cast<const AbstractInstrument*>(new IrradPerspViewInstrument("p")),
          static_cast<const AbstractInstrument*>(new IrradSphereViewInstrument("s"))}) {
        std::unique_ptr<const AbstractInstrument> owner(view);
        const auto out = view->defaultOutput();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->typeName(), "channelimage");
        EXPECT_EQ(out->name(), "default");
        EXPECT_EQ(out->parameters().find("channel").value().toString(), "Y");
        // A fresh chain every time.
        EXPECT_NE(view->defaultOutput(), out);
    }
}
