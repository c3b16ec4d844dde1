#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/bounce.h"
#include "core/lightsample.h"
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
    // Equisolid: sensor exposure = 1 / gain = cos at the centre of a pixel
    // small against the focal length, larger in the upper rows.
    const auto cosAt = [&](int x, int y) {
        const V3 p = cam.pixelCentre(x, y, 601, 1001);
        return cam.reverseLensFunction(std::hypot(p.x, p.y));
    };
    EXPECT_NEAR(cam.quantityFactor(Gable::QuantitySensorExposure, 300, 100, 601, 1001), cosAt(300, 100), 1e-5f);
    EXPECT_NEAR(cam.quantityFactor(Gable::QuantitySensorExposure, 300, 900, 601, 1001), cosAt(300, 900), 1e-5f);
    EXPECT_GT(cosAt(300, 100), cosAt(300, 900) + 0.1f);
    // The view vector of a pixel is its chief ray in the camera frame.
    for (int y : {0, 2, 4}) {
        const V3 v = cam.viewVector(2, y, 3, 5, 1.f, nullptr);
        const V3 d(cam.pixRay(2, y).direction);
        EXPECT_NEAR(v.x, d.dot(cam.m_right), 1e-5f);
        EXPECT_NEAR(v.y, d.dot(cam.m_up), 1e-5f);
        EXPECT_NEAR(v.z, d.dot(cam.m_forward), 1e-5f);
    }
}

TEST_F(StdCam, QuantityFactorsTakeTheResponseOverThePixel)
{
    // A pixel's raw value is the response integrated over its filter's
    // footprint, so under a uniform scene each quantity reads true when its
    // factor is the ratio of the quantity's and the response's integrals.
    // The camera equation with its vignetting correction, per unit scene
    // radiance and up to f^2 / (pi a^2 t): cos^4 for the rectilinear
    // projection, 1 inside the image circle (radius R) for the others; the
    // sensor's exposure per unit response is 1 / gain. The rectilinear law
    // is the mean over the lens of its rays' cos^4: they run from the lens
    // disc towards the chief ray's point on the focus plane (a Gauss rule
    // over the disc; a lens 30 cm across focused at 0.5 m reads a uniform
    // scene 8 % low by the chief ray's law alone).
    struct Law {
        const char* projection;
        double R;                        // over f
        double (*exposure)(double u);    // 1 / gain at radius u = r / f
        double focalLength = 0.0;        // 0: the projection's default
        double fNumber = 0.0;            // 0: the default
        double focus = 0.0;              // 0: the default (1 m)
    };
    std::vector<Law> laws = {
        {"rectilinear", INFINITY, [](double) { return 1.0; }},
        {"rectilinear", INFINITY, [](double) { return 1.0; }, 0.009}, // 127 degrees across
        {"rectilinear", INFINITY, [](double) { return 1.0; }, 0.3, 1.0, 0.5},
        {"rectilinear", INFINITY, [](double) { return 1.0; }, 0.036, 1.0, 0.1},
    };
    for (const CurvedProjection& p : curvedProjections())
        laws.push_back({p.projection, p.R, p.exposure});
    for (const Law& law : laws) {
        SCOPED_TRACE(law.projection);
        StdCamInstrument cam("c");
        ASSERT_TRUE(cam.setParameter("projection", GableTypes::Value(law.projection)));
        ASSERT_TRUE(cam.setParameter("focallength", GableTypes::Value(law.focalLength)));
        if (law.fNumber > 0.0) {
            ASSERT_TRUE(cam.setParameter("fnumber", GableTypes::Value(law.fNumber)));
        }
        if (law.focus > 0.0) {
            ASSERT_TRUE(cam.setParameter("autofocus", GableTypes::Value(false)));
            ASSERT_TRUE(cam.setParameter("focusdistance", GableTypes::Value(law.focus)));
        }
        ASSERT_TRUE(prepareCamera(cam, *data));
        const double f = cam.m_focalLength, a = f / (2.0 * cam.m_fNumber), t = cam.m_shutter;
        const double spread = a / (law.focus > 0.0 ? law.focus : 1.0);
        const bool rectilinear = std::string(law.projection) == "rectilinear";
        const auto response = [&](double x, double y) -> std::array<double, 2> {
            const double u = std::hypot(x, y) / f;
            if (!(u < law.R))
                return {0.0, 0.0};
            double rho = 1.0;
            if (rectilinear) {
                // Four rings at the Gauss nodes of the squared radius,
                // sixteen spokes.
                const double g[4] = {0.0694318442029737, 0.3300094782075719, 0.6699905217924281, 0.9305681557970263};
                const double gw[4] = {0.1739274225687269, 0.3260725774312731, 0.3260725774312731, 0.1739274225687269};
                rho = 0.0;
                for (int i = 0; i < 4; ++i)
                    for (int k = 0; k < 16; ++k) {
                        const double phi = std::numbers::pi * k / 8.0, d = spread * std::sqrt(g[i]);
                        const double X = x / f - d * std::cos(phi), Y = y / f - d * std::sin(phi);
                        const double c2 = 1.0 / (1.0 + X * X + Y * Y);
                        rho += gw[i] / 16.0 * c2 * c2;
                    }
            }
            return {rho, rho * law.exposure(u)};
        };
        const double k = f * f / (std::numbers::pi * a * a * t);
        struct Pixel {
            int x, y, w, h;
        };
        // One pixel over the field; corners and edges of small images
        // (across the image circle but for the rectilinear projection).
        for (const Pixel p : {Pixel{0, 0, 1, 1}, Pixel{0, 0, 3, 3}, Pixel{1, 1, 3, 3}, Pixel{1, 0, 2, 2},
                              Pixel{4, 2, 5, 5}}) {
            SCOPED_TRACE(::testing::Message() << p.x << "," << p.y << " of " << p.w << "x" << p.h);
            const auto sum = bilinearFootprintSum(cam.m_imageRect, p.x, p.y, p.w, p.h, 2 * (1000 / p.w), response);
            const double area = (double(cam.m_imageRect.xmax) - cam.m_imageRect.xmin) *
                                (double(cam.m_imageRect.ymax) - cam.m_imageRect.ymin) / (p.w * p.h);
            const double radiance = k * area / sum[0], exposure = sum[1] / sum[0];
            EXPECT_NEAR(cam.quantityFactor(Gable::QuantitySceneRadiance, p.x, p.y, p.w, p.h), radiance,
                        1e-4 * radiance);
            EXPECT_NEAR(cam.quantityFactor(Gable::QuantitySensorExposure, p.x, p.y, p.w, p.h), exposure,
                        1e-4 * exposure);
            EXPECT_NEAR(cam.quantityFactor(Gable::QuantitySensorIrradiance, p.x, p.y, p.w, p.h), exposure / t,
                        1e-4 * exposure / t);
        }
        // A pixel small against the focal length: the laws at its centre.
        const int W = 2001, H = 1501, x = 1500, y = 400;
        const V3 centre = cam.pixelCentre(x, y, W, H);
        const auto point = response(centre.x, centre.y);
        EXPECT_NEAR(cam.quantityFactor(Gable::QuantitySceneRadiance, x, y, W, H), k / point[0], 1e-5 * k / point[0]);
        EXPECT_NEAR(cam.quantityFactor(Gable::QuantitySensorExposure, x, y, W, H), point[1] / point[0],
                    1e-5 * point[1] / point[0]);
    }
}

TEST_F(StdCam, SensorExposureOfALensFocusedCloseTakesTheGainOfEachLensRay)
{
    // The curved projections correct each ray by the gain at its own angle,
    // so a uniform scene's response is flat and the sensor's exposure per
    // unit response is the mean over the lens of 1 / gain, taken here over
    // the rays the camera traces from a polar grid of lens points (a lens
    // 30 cm across focused 0.5 m away). On the axis of the equisolid
    // projection 1 / gain is the ray's cosine, whose mean over the lens is
    // 2 (sqrt(1 + rho^2) - 1) / rho^2 for rho the lens radius over the focus
    // distance (0.9785 here; the chief ray alone gives 1).
    for (const char* projection : {"equisolid", "orthographic", "equidistant", "stereographic"}) {
        SCOPED_TRACE(projection);
        StdCamInstrument cam("c");
        ASSERT_TRUE(cam.setParameter("projection", GableTypes::Value(projection)));
        ASSERT_TRUE(cam.setParameter("focallength", GableTypes::Value(0.3)));
        ASSERT_TRUE(cam.setParameter("sensor_width", GableTypes::Value(0.6)));
        ASSERT_TRUE(cam.setParameter("fnumber", GableTypes::Value(1.0)));
        ASSERT_TRUE(cam.setParameter("autofocus", GableTypes::Value(false)));
        ASSERT_TRUE(cam.setParameter("focusdistance", GableTypes::Value(0.5)));
        ASSERT_TRUE(prepareCamera(cam, *data));
        const double a = 0.15, rho = a / 0.5;
        const int W = 2001, H = 1501;
        for (const auto& [x, y] : {std::pair{1000, 750}, std::pair{1500, 400}}) {
            const V3 p = cam.pixelCentre(x, y, W, H);
            double sum = 0.0, weight = 0.0;
            constexpr int rings = 64, spokes = 64;
            for (int i = 0; i < rings; ++i)
                for (int k = 0; k < spokes; ++k) {
                    const double t = a * std::sqrt((i + 0.5) / rings);
                    const double phi = 2.0 * std::numbers::pi * (k + 0.5) / spokes;
                    const V3 L = cam.m_position + cam.m_right * float(t * std::cos(phi)) +
                                 cam.m_up * float(t * std::sin(phi));
                    float dAdOmega = 0.f, gain = 0.f;
                    cam.rayDirection(p, L, &dAdOmega, &gain);
                    ASSERT_GT(gain, 0.f);
                    sum += 1.0 / gain;
                    weight += 1.0;
                }
            const double exposure = sum / weight;
            if (x == 1000 && std::string(projection) == "equisolid") {
                EXPECT_NEAR(exposure, 2.0 * (std::sqrt(1.0 + rho * rho) - 1.0) / (rho * rho), 1e-4);
            }
            EXPECT_NEAR(cam.quantityFactor(Gable::QuantitySensorExposure, x, y, W, H), exposure, 1e-4 * exposure);
            EXPECT_NEAR(cam.quantityFactor(Gable::QuantitySensorIrradiance, x, y, W, H), exposure / cam.m_shutter,
                        1e-4 * exposure / cam.m_shutter);
        }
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

TEST_F(StdCam, SensorBehindAPolarisingFilterReadsWhatTheFilterLetsThrough)
{
    using Vec3f = GableMath::Vec3<float>;
    // The light passes the filter, then the sensor reads its intensity:
    // S_out = M S_in, reading row 0 of M applied to S_in. A circular
    // analyser (a quarter-wave plate before a linear polarizer, so its
    // matrix is not symmetric) passes all of one circular polarisation and
    // none of the other, and half of unpolarised or linear light.
    auto filter = AbstractSceneNode::createObject("intlaw", "polarizer", "filter");
    ASSERT_NE(filter, nullptr);
    const char* entries[16] = {"0.5", "0", "0", "0.5", "0.5", "0", "0", "0.5", "0", "0", "0", "0", "0", "0", "0", "0"};
    ASSERT_TRUE(filter->setParameter("subtype", GableTypes::Value("muellermatrix")));
    ASSERT_TRUE(filter->setParameter("axes", GableTypes::Value("sp")));
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(filter->setParameter("m" + std::to_string(i / 4 + 1) + std::to_string(i % 4 + 1),
                                         GableTypes::Value(entries[i])));
    ASSERT_TRUE(filter->prepare(*data));
    StdCamInstrument cam("c");
    cam.m_shutter = 1.f;
    ASSERT_TRUE(cam.setChild(filter));
    ASSERT_TRUE(prepareCamera(cam, *data));
    ASSERT_EQ(cam.sensorSpectra().size(), 3u);

    // The instrument vertex as the path tracer makes it: the eye path leaves
    // along kL, the light arrives along -kL.
    const Vec3f kL = Vec3f(0.2f, -0.3f, -1.f).normalized();
    Bounce v;
    v.normal = kL;
    v.geometricNormal = kL;
    v.tangent = Vec3f(1.f, 0.f, 0.2f).normalized();
    v.bitangent = v.normal.cross(v.tangent);
    v.setKL(kL);
    v.setKE(-kL);
    const uint32_t packet = 0x01234567u;
    StokesVectors eye(StokesVectors::Importance, 3);
    eye.wavelengthCode = packet;
    cam.setSensorStokes(&eye, v);

    // Light in a frame right-handed about its travel -kL.
    const Vec3f x = Vec3f(0.f, 1.f, 0.f).cross(kL).normalized();
    const Vec3f y = (-kL).cross(x);
    const struct
    {
        const char* name;
        float q, u, v, reading;
    } cases[] = {{"circular, passed", 0.f, 0.f, 1.f, 1.f},
                 {"circular, stopped", 0.f, 0.f, -1.f, 0.f},
                 {"unpolarised", 0.f, 0.f, 0.f, 0.5f},
                 {"linear", 0.6f, 0.8f, 0.f, 0.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StokesVectors light(StokesVectors::Radiance, 1);
        light.wavelengthCode = packet;
        light.resetZero(x, y);
        light.addSourceIQUV(0, SSVec(1.f), SSVec(c.q), SSVec(c.u), SSVec(c.v));
        LightSample sample(3, 3.8e-7f, 7.8e-7f);
        sample.setZero();
        sample.addStokesProduct(eye, light);
        for (size_t i = 0; i < 3; ++i) {
            const SSVec s = cam.sensorSpectra()[i]->packedValues(packet);
            for (int lane = 0; lane < 8; ++lane)
                EXPECT_NEAR(sample.values[i][lane], c.reading * s[lane], 1e-5f * (1.f + s[lane]))
                    << "channel " << i << " lane " << lane;
        }
    }
}
