#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "common/common.h"
#include "core/opencl/opencl.h"
#include "nodes/filters/hv-glare.h"
#include "nodes/instruments/idealrectcaminstrument.h"
#include "tests/nodes/filters/filtertestutil.h"
#include "tests/nodes/filters/parameterroundtrip.h"
#include "tests/support/logcapture.h"

using GableTypes::Value;

namespace {

// Simpson's rule with many panels: the integral of f over [a, b].
double integrate(const std::function<double(double)>& f, double a, double b)
{
    const int n = 20000;
    const double h = (b - a) / n;
    double s = f(a) + f(b);
    for (int i = 1; i < n; ++i)
        s += f(a + i * h) * (i % 2 ? 4.0 : 2.0);
    return s * h / 3.0;
}

std::shared_ptr<IdealRectCamInstrument> camera(double sensorWidth, double aspect, double focal, int rows)
{
    auto cam = std::make_shared<IdealRectCamInstrument>("cam");
    EXPECT_TRUE(cam->setParameter("sensor_width", Value(sensorWidth)));
    EXPECT_TRUE(cam->setParameter("sensor_ar", Value(aspect)));
    EXPECT_TRUE(cam->setParameter("focallength", Value(focal)));
    EXPECT_TRUE(cam->setParameter("yresolution", Value(rows)));
    return cam;
}

// An XYZ result seen through a camera whose pixels are 0.05 degrees tall.
ImageBuffer xyzResult(int w, int h, const std::function<float(int, int, int)>& value)
{
    ImageBuffer r = FilterTest::makeResult({"X", "Y", "Z"}, w, h, value);
    // 2 atan(0.5 * 0.036 / (1.5 * 0.0409)) is about 32.6 degrees over 652 rows.
    r.instrument = camera(0.036, 1.5, 0.0409, 652);
    return r;
}

cv::Mat channel(const cv::Mat& m, int c)
{
    std::vector<cv::Mat> ch;
    cv::split(m, ch);
    return ch[static_cast<size_t>(c)];
}

} // namespace

TEST(GlareFilter, PixelAngleIsTheVerticalFieldOfViewOverTheRows)
{
    GlareFilter glare("g");
    ImageBuffer r = xyzResult(4, 3, [](int, int, int) { return 0.f; });
    ASSERT_TRUE(glare.setThetaPerPix(&r));
    const double fov = 2.0 * std::atan(0.5 * 0.036 / (1.5 * 0.0409)) * 180.0 / M_PI;
    EXPECT_NEAR(glare.thetaPerPix, fov / 652.0, 1e-6 * fov / 652.0);

    // No instrument, or another kind of instrument: refused.
    LogScope log;
    ImageBuffer bare = FilterTest::uniform({"X", "Y", "Z"}, 4, 3, 1.f);
    bare.instrument.reset();
    EXPECT_FALSE(glare.setThetaPerPix(&bare));
    EXPECT_TRUE(log.contains("::filter : hv-glare only works with idealrectcam instrument "));
    ImageBuffer raw = FilterTest::uniform({"X", "Y", "Z"}, 4, 3, 1.f); // the default raw instrument
    EXPECT_FALSE(glare.setThetaPerPix(&raw));
}

TEST(GlareFilter, ParametersConvertAndRefuse)
{
    struct Case
    {
        const char* name;
        Value value;
        bool ok;
        uint32_t age;
        double threshold;
        LumRange luminance;
    };
    const Case cases[] = {
        {"age", Value("abc"), false, 0, 10.0, Mesopic},
        {"age", Value(-5), true, 120, 10.0, Mesopic},
        {"age", Value(250.7), true, 120, 10.0, Mesopic},
        {"age", Value(std::vector<int>{30, 40}), false, 0, 10.0, Mesopic},
        {"age", Value("45"), true, 45, 10.0, Mesopic},
        {"threshold", Value("many"), false, 20, 0.0, Mesopic},
        {"threshold", Value(1e15), true, 20, 1e15, Mesopic}, // stored unchanged
        {"luminance", Value("Photopic"), false, 20, 10.0, Mesopic},
        {"luminance", Value(2), false, 20, 10.0, Mesopic},
        {"luminance", Value("photopic"), true, 20, 10.0, Photopic},
        {"luminance", Value("scotopic"), true, 20, 10.0, Scotopic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value.toString(nullptr, 0, "\n"));
        GlareFilter glare("g");
        EXPECT_EQ(glare.setParameter(c.name, c.value), c.ok);
        EXPECT_EQ(glare.age, c.age);
        EXPECT_EQ(glare.threshold, c.threshold);
        EXPECT_EQ(glare.luminance, c.luminance);
    }
    GlareFilter glare("g");
    EXPECT_TRUE(glare.setParameter("dispersion", Value(false)));
    EXPECT_FALSE(glare.dispersion);
    EXPECT_TRUE(glare.setParameter("cl", Value(true)));
    EXPECT_FALSE(glare.setParameter("strength", Value(1.0)));

    // "dispersion" is listed under the two states that have a halo.
    const ParameterList list = glare.parameters();
    std::vector<std::string> names;
    for (size_t i = 0; i < list.size(); ++i)
        names.push_back(list[i]->name());
    EXPECT_EQ(names, (std::vector<std::string>{"enabled", "luminance", "age", "threshold"}));
    const auto& conditional = list[1]->conditionalLists();
    ASSERT_EQ(conditional.size(), 3u);
    EXPECT_EQ(conditional[0].size(), 1u);
    EXPECT_EQ(conditional[1].size(), 1u);
    EXPECT_EQ(conditional[2].size(), 0u);

    // A document keeps every setting, the sub-parameter of the state too.
    for (LumRange l : {Scotopic, Photopic}) {
        GlareFilter kept("k");
        kept.luminance = l;
        kept.dispersion = false;
        kept.age = 77;
        kept.threshold = 3.25;
        kept.enabled = false;
        FilterTest::expectParametersRoundTrip(kept);
    }
}

// The components hold the integrals of the glare model's functions over
// each pixel's ring of angles [r, r + 1] x pixel angle.
TEST(PSFHandler, ComponentsAreTheRingIntegralsOfTheEyeModel)
{
    PSFHandler* handler = PSFHandler::GetInstance();
    GlareFilter glare("g");
    glare.thetaPerPix = 0.013f;
    glare.luminance = Mesopic;
    glare.dispersion = true;
    ImageBuffer r = FilterTest::uniform({"X", "Y", "Z"}, 6, 2, 0.f);
    const cv::Mat psf = handler->getPSF(&glare, &r);
    ASSERT_EQ(psf.rows, 13);
    ASSERT_EQ(psf.cols, 13);
    const double d = static_cast<double>(glare.thetaPerPix);
    const auto f0 = [](double t) { return 2.6e6 * std::exp(-(t / 0.02) * (t / 0.02)); };
    const auto f1 = [](double t) { return 20.91 / std::pow(t + 0.02, 3); };
    const auto f2 = [](double t) { return 72.37 / std::pow(t + 0.02, 2); };
    struct Pixel
    {
        int i, j;
    };
    for (const Pixel p : {Pixel{6, 6}, Pixel{6, 7}, Pixel{8, 9}, Pixel{0, 0}}) {
        SCOPED_TRACE(std::to_string(p.i) + "," + std::to_string(p.j));
        const double radius = std::sqrt(double((p.i - 6) * (p.i - 6) + (p.j - 6) * (p.j - 6)));
        const double a = radius * d, b = a + d;
        const cv::Vec3d v = handler->f0f1f2Mat.at<cv::Vec3d>(p.i, p.j);
        EXPECT_NEAR(v[0], integrate(f0, a, b), 1e-7 * integrate(f0, 0, d));
        EXPECT_NEAR(v[1], integrate(f1, a, b), 1e-7 * v[1]);
        EXPECT_NEAR(v[2], integrate(f2, a, b), 1e-7 * v[2]);
        ASSERT_EQ(handler->f3Mat.channels(), 10);
        const double* h = handler->f3Mat.ptr<double>(p.i, p.j);
        for (int k = 0; k < 10; ++k) {
            const double lambda = PSFHandler::wavelengthsNm[k];
            const auto f3 = [lambda](double t) {
                const double x = t - 3.0 * lambda / 568.0;
                return 436.9 * (568.0 / lambda) * std::exp(-x * x);
            };
            EXPECT_NEAR(h[k], integrate(f3, a, b), 1e-6 * integrate(f3, a, b));
        }
    }
}

// Every channel of every PSF carries the whole energy of a source; without
// streaks (photopic vision) it is symmetric under reflections of the grid.
TEST(PSFHandler, NormalisedAndSymmetric)
{
    struct Case
    {
        LumRange luminance;
        bool dispersion;
        int channels;
    };
    const Case cases[] = {{Photopic, true, 1}, {Photopic, false, 1}, {Mesopic, false, 1},
                          {Scotopic, false, 1}, {Mesopic, true, 3},  {Scotopic, true, 3}};
    PSFHandler* handler = PSFHandler::GetInstance();
    ImageBuffer r = FilterTest::uniform({"X", "Y", "Z"}, 20, 3, 0.f);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.luminance) + (c.dispersion ? " dispersion" : ""));
        GlareFilter glare("g");
        glare.thetaPerPix = 0.02f;
        glare.luminance = c.luminance;
        glare.dispersion = c.dispersion;
        glare.age = 60;
        const cv::Mat psf = handler->getPSF(&glare, &r);
        ASSERT_EQ(psf.rows, 41);
        ASSERT_EQ(psf.cols, 41);
        ASSERT_EQ(psf.channels(), c.channels);
        ASSERT_EQ(psf.depth(), CV_64F);
        for (int ch = 0; ch < c.channels; ++ch) {
            const cv::Mat p = channel(psf, ch);
            EXPECT_NEAR(cv::sum(p)[0], 1.0, 1e-12);
            double lo = 0, hi = 0;
            cv::minMaxLoc(p, &lo, &hi);
            EXPECT_GE(lo, 0.0);
            EXPECT_TRUE(std::isfinite(hi));
            // The central peak is the brightest pixel.
            EXPECT_EQ(p.at<double>(20, 20), hi);
        }
        if (c.luminance == Photopic) {
            cv::Mat flipped, transposed;
            cv::flip(psf, flipped, -1);
            cv::transpose(psf, transposed);
            EXPECT_LE(cv::norm(psf, flipped, cv::NORM_INF), 1e-15);
            EXPECT_LE(cv::norm(psf, transposed, cv::NORM_INF), 1e-15);
        }
    }
}

// Age moves u = age^4 * 6.9e-9 of the weight from the peak to the wide
// scatter; at 120 years the peak weight is gone.
TEST(PSFHandler, AgeMovesWeightFromThePeakToTheScatter)
{
    PSFHandler* handler = PSFHandler::GetInstance();
    ImageBuffer r = FilterTest::uniform({"X", "Y", "Z"}, 5, 1, 0.f);
    GlareFilter glare("g");
    glare.thetaPerPix = 0.03f;
    glare.luminance = Photopic;
    glare.age = 0;
    const cv::Mat young = handler->getPSF(&glare, &r);
    std::vector<cv::Mat> f;
    cv::split(handler->f0f1f2Mat, f);
    const cv::Mat F0 = f[0] / cv::sum(f[0])[0], F1 = f[1] / cv::sum(f[1])[0], F2 = f[2] / cv::sum(f[2])[0];
    // Photopic weights add up to 1, so the moved weight keeps the sum.
    EXPECT_LE(cv::norm(young, 0.384 * F0 + 0.478 * F1 + 0.138 * F2, cv::NORM_INF), 1e-6);
    glare.age = 20;
    const cv::Mat twenty = handler->getPSF(&glare, &r);
    EXPECT_LE(cv::norm(twenty - young, 0.001104 * (F2 - F0), cv::NORM_INF), 2e-7);
    glare.age = 120;
    const cv::Mat old = handler->getPSF(&glare, &r);
    const double w2 = 0.138 + 1.430784;
    EXPECT_LE(cv::norm(old, (0.478 * F1 + w2 * F2) / (0.478 + w2), cv::NORM_INF), 1e-6);
}

// The components are rebuilt only when their inputs change.
TEST(PSFHandler, CacheRebuildsOnlyWhatChanged)
{
    PSFHandler* handler = PSFHandler::GetInstance();
    struct Step
    {
        const char* what;
        LumRange luminance;
        bool dispersion;
        float theta;
        unsigned flare, f0f1f2, f3;
        int f3Channels, psfChannels;
    };
    // A width no other test uses, so that the first step is a change of size.
    ImageBuffer r = FilterTest::uniform({"X", "Y", "Z"}, 7, 2, 0.f);
    const Step steps[] = {
        {"first request", Mesopic, true, 0.02f, 1, 1, 1, 10, 3},
        {"same again", Mesopic, true, 0.02f, 0, 0, 0, 10, 3},
        {"scotopic", Scotopic, true, 0.02f, 0, 0, 0, 10, 3},
        {"dispersion off", Scotopic, false, 0.02f, 0, 0, 1, 1, 1},
        {"photopic", Photopic, false, 0.02f, 0, 0, 0, 1, 1},
        {"back to mesopic", Mesopic, false, 0.02f, 1, 0, 1, 1, 1},
        {"photopic, dispersion on", Photopic, true, 0.02f, 0, 0, 1, 10, 1},
        {"photopic, new angle", Photopic, true, 0.025f, 0, 1, 0, 10, 1},
        {"mesopic", Mesopic, true, 0.025f, 1, 0, 1, 10, 3},
        {"new angle", Mesopic, true, 0.03f, 1, 1, 1, 10, 3},
    };
    cv::Mat previous;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        GlareFilter glare("g");
        glare.luminance = s.luminance;
        glare.dispersion = s.dispersion;
        glare.thetaPerPix = s.theta;
        const PSFHandler::BuildCounts before = handler->builds;
        const cv::Mat psf = handler->getPSF(&glare, &r);
        EXPECT_EQ(handler->builds.flare - before.flare, s.flare);
        EXPECT_EQ(handler->builds.f0f1f2 - before.f0f1f2, s.f0f1f2);
        EXPECT_EQ(handler->builds.f3 - before.f3, s.f3);
        EXPECT_EQ(handler->f3Mat.channels(), s.f3Channels);
        EXPECT_EQ(psf.channels(), s.psfChannels);
        if (std::string(s.what) == "same again") {
            EXPECT_EQ(cv::norm(psf, previous, cv::NORM_INF), 0.0);
        }
        if (std::string(s.what) == "scotopic") {
            EXPECT_GT(cv::norm(psf, previous, cv::NORM_INF), 0.0); // the weights alone differ
        }
        previous = psf;
    }
}

// The streak masks are drawn afresh whenever the size or angle changes:
// the same request gives the same PSF however many masks were drawn
// between, and the two masks of a pair differ.
TEST(PSFHandler, EqualRequestsGiveEqualStreaks)
{
    PSFHandler* handler = PSFHandler::GetInstance();
    GlareFilter glare("g");
    glare.luminance = Mesopic;
    glare.dispersion = false;
    glare.thetaPerPix = 0.02f;
    ImageBuffer r = FilterTest::uniform({"X", "Y", "Z"}, 9, 2, 0.f);
    const cv::Mat first = handler->getPSF(&glare, &r);
    const cv::Mat mask1 = handler->flareMat1.clone(), mask2 = handler->flareMat2.clone();
    EXPECT_GT(cv::norm(mask1, mask2, cv::NORM_INF), 0.0);
    for (float theta : {0.03f, 0.04f}) { // other masks in between
        glare.thetaPerPix = theta;
        handler->getPSF(&glare, &r);
    }
    cv::Mat scratch = cv::Mat::zeros(19, 19, CV_64FC1);
    handler->buildFlare(scratch, 200);
    glare.thetaPerPix = 0.02f;
    const unsigned before = handler->builds.flare;
    const cv::Mat again = handler->getPSF(&glare, &r);
    ASSERT_EQ(handler->builds.flare, before + 1);
    EXPECT_EQ(cv::norm(handler->flareMat1, mask1, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(handler->flareMat2, mask2, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(again, first, cv::NORM_INF), 0.0);
}

// Streaks further apart than the box that evens them out leave regions with
// a local mean of 0; the mask is 0 there, never a division by zero.
TEST(PSFHandler, SparseStreaksGiveAFiniteMask)
{
    PSFHandler* handler = PSFHandler::GetInstance();
    cv::Mat flare = cv::Mat::zeros(65, 65, CV_64FC1);
    handler->buildFlare(flare, 4);
    double lo = 0, hi = 0;
    cv::minMaxLoc(flare, &lo, &hi);
    EXPECT_GE(lo, 0.0);
    EXPECT_TRUE(std::isfinite(hi));
    EXPECT_GT(hi, 0.0);
    // A result one pixel wide: a 3 x 3 PSF and the smallest box.
    cv::Mat small = cv::Mat::zeros(3, 3, CV_64FC1);
    handler->buildFlare(small, 200);
    EXPECT_NEAR(cv::mean(small)[0], 1.0, 0.5);
    EXPECT_TRUE(cv::checkRange(small));
}

TEST(GlareFilter, RefusesWhatItCannotFilter)
{
    GlareFilter glare("g");
    const auto value = [](int c, int x, int y) { return 1.f + c + x + 10.f * y; };
    {
        LogScope log;
        ImageBuffer r = xyzResult(5, 4, value);
        EXPECT_FALSE(glare.filter(&r, 2, false));
        EXPECT_EQ(log.count("::GlareFilter : Not Filtering (quantity=!RAW)"), 1u);
        EXPECT_TRUE(r.hasMetaChannel(ImageBuffer::MetaVariance));
    }
    {
        LogScope log;
        ImageBuffer r = FilterTest::makeResult({"X", "Y", "W"}, 5, 4, value);
        r.instrument = camera(0.036, 1.5, 0.05, 480);
        EXPECT_FALSE(glare.filter(&r, 0, false));
        EXPECT_TRUE(log.contains("::GlareFilter : No XYZ Channels"));
    }
    {
        ImageBuffer d = ImageBuffer::createDummy({{0.f, "X"}, {0.f, "Y"}, {0.f, "Z"}}, 5, 4);
        EXPECT_TRUE(glare.filter(&d, 0, false));
        EXPECT_TRUE(d.dummy);
    }
    {
        // Another camera: refused, but the noise information is gone.
        LogScope log;
        ImageBuffer r = FilterTest::makeResult({"X", "Y", "Z"}, 5, 4, value);
        EXPECT_FALSE(glare.filter(&r, 0, false));
        EXPECT_TRUE(log.contains("::filter : hv-glare only works with idealrectcam instrument "));
        EXPECT_FALSE(r.hasMetaChannel(ImageBuffer::MetaVariance));
        EXPECT_FALSE(r.hasMetaChannel(ImageBuffer::MetaSpp));
        EXPECT_TRUE(r.hasMetaChannel(ImageBuffer::MetaDepth));
        EXPECT_EQ(FilterTest::at(r, 1, 2, 3), value(1, 2, 3));
    }
    for (int rows : {0, -4}) {
        // A camera without rows has no pixel angle: refused, pixels kept.
        SCOPED_TRACE(rows);
        LogScope log;
        ImageBuffer r = FilterTest::makeResult({"X", "Y", "Z"}, 5, 4, value);
        r.instrument = camera(0.036, 1.5, 0.05, 480);
        std::static_pointer_cast<IdealRectCamInstrument>(r.instrument)->m_resolution[1] = rows;
        EXPECT_FALSE(glare.filter(&r, 0, false));
        EXPECT_TRUE(log.containsPart("no usable pixel angle"));
        EXPECT_EQ(FilterTest::at(r, 1, 2, 3), value(1, 2, 3));
    }
}

TEST(GlareFilter, SourcesAreThePixelsAboveTheThreshold)
{
    // Uniform Y: no pixel is above 10 x the mean, so nothing changes.
    GlareFilter glare("g");
    glare.luminance = Photopic;
    ImageBuffer flat = xyzResult(6, 5, [](int c, int, int) { return 0.5f + c; });
    ASSERT_TRUE(glare.filter(&flat, 0, false));
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(FilterTest::at(flat, c, 3, 2), 0.5f + c);
    EXPECT_FALSE(flat.hasMetaChannel(ImageBuffer::MetaVariance));

    // Below 1 every pixel is a source; the PSF spreads a uniform image into
    // at most itself again (light near the edges falls outside).
    glare.threshold = 0.5;
    ImageBuffer all = xyzResult(6, 5, [](int, int, int) { return 1.f; });
    ASSERT_TRUE(glare.filter(&all, 0, false));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            EXPECT_GT(FilterTest::at(all, 1, x, y), 1.f);
            EXPECT_LE(FilterTest::at(all, 1, x, y), 2.f + 1e-6f);
        }
    // The centre gets more of its neighbours' light than a corner.
    EXPECT_GT(FilterTest::at(all, 1, 3, 2), FilterTest::at(all, 1, 0, 0));

    // A threshold that did not convert is 0: every pixel with Y > 0 counts.
    GlareFilter zero("z");
    zero.luminance = Photopic;
    EXPECT_FALSE(zero.setParameter("threshold", Value("x")));
    ImageBuffer faint = xyzResult(6, 5, [](int c, int x, int) { return c == 1 && x == 0 ? 0.f : 0.001f; });
    cv::Mat sources;
    zero.thresholdImageCPU(&faint, sources);
    EXPECT_EQ(sources.at<cv::Vec3f>(2, 0), cv::Vec3f(0.f, 0.f, 0.f)); // Y = 0 is no source
    EXPECT_EQ(sources.at<cv::Vec3f>(2, 1), cv::Vec3f(0.001f, 0.001f, 0.001f));
}

// One bright pixel in a black image keeps its light and adds the PSF's share
// of it around itself: the centre value on itself, the rest on the others,
// channel by channel (a coloured halo with dispersion outside photopic
// vision). The kernel is applied as a correlation centred on each pixel.
TEST(GlareFilter, BrightPixelIsSpreadByThePSF)
{
    const int W = 9, H = 7, sx = 4, sy = 3;
    const float v = 1000.f;
    const auto image = [&](int, int x, int y) { return x == sx && y == sy ? v : 0.f; };
    struct Case
    {
        LumRange luminance;
        int rows; // of the camera: 652 rows give 0.05 degree pixels, 20 rows 1.6 degrees
        int psfChannels;
    };
    for (const Case& c : {Case{Photopic, 652, 1}, Case{Scotopic, 20, 3}}) {
        SCOPED_TRACE(c.luminance);
        GlareFilter glare("g");
        glare.luminance = c.luminance;
        ImageBuffer r = xyzResult(W, H, image);
        r.instrument = camera(0.036, 1.5, 0.0409, c.rows);
        ASSERT_TRUE(glare.filter(&r, 0, false));
        const cv::Mat psf = PSFHandler::GetInstance()->getPSF(&glare, &r); // the cached one
        ASSERT_EQ(psf.rows, 2 * W + 1);
        ASSERT_EQ(psf.channels(), c.psfChannels);
        for (int ch = 0; ch < 3; ++ch) {
            const cv::Mat p = channel(psf, c.psfChannels == 3 ? ch : 0);
            double added = 0.0, inside = 0.0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const double k = p.at<double>(W + sy - y, W + sx - x);
                    EXPECT_NEAR(FilterTest::at(r, ch, x, y), image(ch, x, y) + v * k, 2e-3 + 1e-5 * v * k);
                    added += FilterTest::at(r, ch, x, y) - image(ch, x, y);
                    inside += k;
                }
            // Light is neither made nor lost: what is added is the source's
            // light times the part of the PSF that lands in the image.
            EXPECT_NEAR(added, v * inside, 1e-3 * v);
            EXPECT_LE(added, v * 1.0001);
        }
        if (c.psfChannels == 1) {
            // Photopic spreading is symmetric about the source.
            EXPECT_NEAR(FilterTest::at(r, 1, sx - 2, sy), FilterTest::at(r, 1, sx + 2, sy), 2e-3);
            EXPECT_NEAR(FilterTest::at(r, 1, sx, sy - 2), FilterTest::at(r, 1, sx, sy + 2), 2e-3);
        } else {
            // The halo's wavelengths weigh differently in X, Y and Z.
            EXPECT_GT(cv::norm(channel(psf, 0), channel(psf, 2), cv::NORM_L1), 1e-3);
            EXPECT_GT(cv::norm(channel(psf, 1), channel(psf, 2), cv::NORM_L1), 1e-3);
        }
    }
}

TEST(GlareFilter, DeviceResultsAreFilteredOnTheHost)
{
    std::vector<opencl::NamedDevice> named = opencl::Device::getNamedDevices();
    if (named.empty())
        GTEST_SKIP() << "no OpenCL device";
    opencl::Context saved = Common::clContext();
    Common::clContext() = opencl::Context(named.front().second);
    const auto image = [](int, int x, int y) { return x == 3 && y == 2 ? 500.f : 0.1f; };
    GlareFilter glare("g");
    glare.luminance = Photopic;
    ImageBuffer host = xyzResult(7, 5, image);
    ImageBuffer device = host;
    device.switchToOpencl();
    ASSERT_TRUE(device.onDevice());
    {
        // Refused after the host copy: the device result stays as it was.
        LogScope log;
        EXPECT_FALSE(glare.filter(&device, 1, false));
        std::vector<std::string> texts;
        for (const std::string& t : log.taken())
            if (t.rfind("::GlareFilter", 0) == 0)
                texts.push_back(t);
        EXPECT_EQ(texts, (std::vector<std::string>{"::GlareFilter does not support openCL. Switching to host...",
                                                   "::GlareFilter : Not Filtering (quantity=!RAW)"}));
        EXPECT_TRUE(device.onDevice());
    }
    ASSERT_TRUE(glare.filter(&host, 0, false));
    ASSERT_TRUE(glare.filter(&device, 0, false));
    ASSERT_TRUE(device.onDevice());
    const ImageBuffer back = device.copyToHost();
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                EXPECT_FLOAT_EQ(FilterTest::at(back, c, x, y), FilterTest::at(host, c, x, y));
    Common::clContext() = saved;
}
