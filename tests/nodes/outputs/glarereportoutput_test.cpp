#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>

#include "core/preparedata.h"
#include "nodes/instruments/fisheyecaminstrument.h"
#include "nodes/instruments/idealrectcaminstrument.h"
#include "nodes/instruments/orthocaminstrument.h"
#include "nodes/outputs/glarereportoutput.h"
#include "tests/nodes/outputs/outputtestdata.h"
#include "tests/support/logcapture.h"

namespace
{
constexpr double kDeg = 180.0 / std::numbers::pi;

class GlareReport : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }

    template <class Camera>
    std::shared_ptr<Camera> camera()
    {
        auto cam = std::make_shared<Camera>("cam");
        cam->postProcessParameters();
        EXPECT_TRUE(cam->prepare(*data));
        return cam;
    }

    // A "Y" result through the camera whose scene luminance is lum(x, y).
    template <class F>
    static ImageBuffer luminanceResult(const std::shared_ptr<AbstractInstrument>& cam, int w, int h, F lum)
    {
        ImageBuffer r = makeResult({"X", "Y", "Z"}, w, h, [&](int, int x, int y) {
            const float f = cam->quantityFactor(Gable::QuantitySceneRadiance, x, y, w, h);
            return f > 0.f ? lum(x, y) / f : 0.f;
        });
        r.instrument = cam;
        return r;
    }

    std::unique_ptr<PrepareData> data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
};

// Solid angle of the rectangle [x1, x2] x [y1, y2] of a plane at distance f,
// seen from the origin.
double rectangleSolidAngle(double x1, double x2, double y1, double y2, double f)
{
    auto F = [f](double x, double y) { return std::atan(x * y / (f * std::sqrt(f * f + x * x + y * y))); };
    return F(x2, y2) - F(x1, y2) - F(x2, y1) + F(x1, y1);
}

// The Guth position index, CIE form: sigma off the line of sight, tau from
// the vertical, both in degrees. Below the horizontal plane of the line of
// sight (tau above 90) the polynomial does not hold; there the index grows
// with the angle R that stretches the vertical offset by 1 / 0.8 (Einhorn's
// form, as the glare map uses it).
double guth(double sigma, double tau)
{
    if (tau > 90.0) {
        const double c = std::cos(tau / kDeg);
        const double R = std::atan(std::tan(sigma / kDeg) * std::sqrt(1.0 + 0.3225 * c * c)) * kDeg;
        return std::exp(0.00649 * R + 0.00021 * R * R);
    }
    return std::exp((35.2 - 0.31889 * tau - 1.22 * std::exp(-2.0 * tau / 9.0)) * 1e-3 * sigma +
                    (21.0 + 0.26667 * tau - 0.002963 * tau * tau) * 1e-5 * sigma * sigma);
}
} // namespace

TEST_F(GlareReport, UniformLuminanceHasNoSource)
{
    const float L = 250.f;
    const std::shared_ptr<AbstractInstrument> cams[] = {camera<IdealRectCamInstrument>(), camera<FisheyeCamInstrument>()};
    for (const auto& cam : cams) {
        SCOPED_TRACE(cam->typeName());
        const ImageBuffer r = luminanceResult(cam, 64, 48, [&](int, int) { return L; });
        const GlareReportOutput::Rating g = GlareReportOutput::unifiedGlareRating(r, 0, 0, 63, 47);
        EXPECT_EQ(g.rating, 5.f);
        EXPECT_NEAR(g.average, L, 1e-4 * L);
        EXPECT_NEAR(g.background, L, 1e-4 * L);
        // Corners outside the picture and in any order rate the whole picture.
        const GlareReportOutput::Rating c = GlareReportOutput::unifiedGlareRating(r, 500, 500, -3, -3);
        EXPECT_EQ(c.rating, g.rating);
        EXPECT_EQ(c.average, g.average);
        EXPECT_EQ(c.background, g.background);
    }
}

TEST_F(GlareReport, BrightRectangleGivesTheCieRating)
{
    auto cam = camera<IdealRectCamInstrument>();
    const int W = 300, H = 225;
    const double f = cam->m_focalLength;
    const auto& rect = cam->m_imageRect;
    const double px = (rect.xmax - rect.xmin) / W, py = (rect.ymax - rect.ymin) / H;
    const double totalOmega = rectangleSolidAngle(rect.xmin, rect.xmax, rect.ymin, rect.ymax, f);
    const float Ls = 2000.f, Lb = 1.f;

    // A 2 x 2 source on the axis, one about 15 degrees up and to the right,
    // and one as far down and to the left (below the line of sight, where a
    // source is less glaring than on the axis: its index is above 1).
    struct Case
    {
        int x, y; // top left pixel of the source
    };
    for (const Case c : {Case{W / 2 - 1, H / 2 - 1}, Case{190, 30}, Case{W - 192, H - 32}}) {
        SCOPED_TRACE(c.x);
        const ImageBuffer r = luminanceResult(cam, W, H, [&](int x, int y) {
            return x >= c.x && x < c.x + 2 && y >= c.y && y < c.y + 2 ? Ls : Lb;
        });
        // Pixel columns run from xmin, rows down from ymax.
        const double x1 = rect.xmin + c.x * px, x2 = x1 + 2 * px;
        const double y2 = rect.ymax - c.y * py, y1 = y2 - 2 * py;
        const double omega = rectangleSolidAngle(x1, x2, y1, y2, f);
        const double cx = 0.5 * (x1 + x2), cy = 0.5 * (y1 + y2);
        const double sigma = std::atan(std::hypot(cx, cy) / f) * kDeg;
        const double tau = std::atan2(std::fabs(cx), cy) * kDeg;
        const double P = guth(sigma, tau);
        EXPECT_GE(P, 1.0);
        const double ugr = 8.0 * std::log10(0.25 / Lb * Ls * Ls * omega / (P * P));
        const double average = (Lb * (totalOmega - omega) + Ls * omega) / totalOmega;
        ASSERT_GE(Ls, 10.0 * average);

        const GlareReportOutput::Rating g = GlareReportOutput::unifiedGlareRating(r, 0, 0, W - 1, H - 1);
        EXPECT_NEAR(g.background, Lb, 1e-5);
        EXPECT_NEAR(g.average, average, 1e-3 * average);
        EXPECT_NEAR(g.rating, ugr, 0.05);
        EXPECT_GT(g.rating, 5.f);
        EXPECT_LT(g.rating, 40.f);

        // The picture's exposure is not the scene's: a rendered result's
        // gain is 1 / samples until a gain filter (or an automatic exposure)
        // multiplies it, and the rating stays that of the luminances.
        for (const double exposure : {1.0, 8.0, 0.01}) {
            SCOPED_TRACE(exposure);
            ImageBuffer exposed = r; // its values are those of one sample
            exposed.samples = 1.0;
            exposed.gain = exposure;
            const GlareReportOutput::Rating e = GlareReportOutput::unifiedGlareRating(exposed, 0, 0, W - 1, H - 1);
            EXPECT_NEAR(e.rating, g.rating, 1e-4);
            EXPECT_NEAR(e.average, g.average, 1e-5 * g.average);
            EXPECT_NEAR(e.background, g.background, 1e-5);
        }
    }
}

TEST_F(GlareReport, RatingLimitsAndUnratedResults)
{
    auto cam = camera<IdealRectCamInstrument>();
    const int W = 40, H = 30;
    // A huge source is held at 40, a faint one (a rating below 5) at 5.
    {
        const ImageBuffer r = luminanceResult(cam, W, H, [](int x, int y) { return x == 20 && y == 15 ? 1e12f : 1e-3f; });
        EXPECT_EQ(GlareReportOutput::unifiedGlareRating(r, 0, 0, W, H).rating, 40.f);
    }
    {
        const ImageBuffer r = luminanceResult(cam, W, H, [](int x, int y) { return x == 20 && y == 15 ? 1000.f : 1.f; });
        const auto g = GlareReportOutput::unifiedGlareRating(r, 0, 0, W, H);
        EXPECT_LT(g.average, 100.f);
        EXPECT_GT(g.rating, 5.f);
        EXPECT_NEAR(g.background, 1.f, 1e-5);
    }
    {
        const ImageBuffer r = luminanceResult(cam, W, H, [](int x, int y) { return x == 0 && y == 0 ? 11.f : 1.f; });
        EXPECT_EQ(GlareReportOutput::unifiedGlareRating(r, 0, 0, W, H).rating, 5.f);
    }
    // No lit pixel: no background.
    {
        const ImageBuffer r = luminanceResult(cam, W, H, [](int x, int) { return x % 2 ? 0.f : -5.f; });
        const auto g = GlareReportOutput::unifiedGlareRating(r, 0, 0, W, H);
        EXPECT_EQ(g.rating, 0.f);
        EXPECT_EQ(g.background, 0.f);
        GlareReportOutput out("o");
        std::ostringstream s;
        EXPECT_TRUE(out.writeResult(r, &s, "txt"));
        EXPECT_TRUE(s.str().empty());
    }
    // A result without pixels, without "Y", without a camera or with another camera.
    {
        ImageBuffer empty({Gable::ChannelInfo(0.f, "Y")}, 0, 0);
        empty.instrument = cam;
        const auto g = GlareReportOutput::unifiedGlareRating(empty, 0, 0, 10, 10);
        EXPECT_EQ(g.rating, 0.f);
        EXPECT_TRUE(std::isnan(g.average));
        EXPECT_EQ(g.background, 0.f);
    }
    ImageBuffer noY = uniformResult({"R", "G", "B"}, {1.f, 1.f, 1.f}, W, H);
    noY.instrument = cam;
    ImageBuffer noCamera = uniformResult({"Y"}, {1.f}, W, H);
    ImageBuffer ortho = uniformResult({"Y"}, {1.f}, W, H);
    ortho.instrument = camera<OrthoCamInstrument>();
    for (const ImageBuffer* r : {&noY, &noCamera, &ortho}) {
        const auto g = GlareReportOutput::unifiedGlareRating(*r, 0, 0, W, H);
        EXPECT_TRUE(std::isnan(g.rating) && std::isnan(g.average) && std::isnan(g.background));
    }
}

TEST_F(GlareReport, ReportForms)
{
    auto cam = camera<IdealRectCamInstrument>();
    const ImageBuffer r = luminanceResult(cam, 40, 30, [](int, int) { return 3.f; });
    GlareReportOutput out("o");
    EXPECT_EQ(out.formats(), (std::vector<std::string>{"csv", "txt", "htm", "html"}));
    EXPECT_EQ(out.quantity(), 2);
    EXPECT_TRUE(out.parameters().empty());
    const std::string unit = "cd/m\xC2\xB2";
    {
        std::ostringstream s;
        ASSERT_TRUE(out.writeResult(r, &s, "html"));
        EXPECT_EQ(s.str(), "<h2>Unified Glare Rating</h2>\n<table>\n"
                           "<tr><td>Average luminance</td><td>3</td><td>" + unit + "</td></tr>\n"
                           "<tr><td>Background luminance</td><td>3</td><td>" + unit + "</td></tr>\n"
                           "<tr><td>Unified Glare Rating</td><td><b>5</b></td><td></td></tr>\n</table>\n");
    }
    for (const char* format : {"txt", "csv"}) {
        SCOPED_TRACE(format);
        const std::string sep = format[0] == 't' ? "\t" : ",";
        std::ostringstream s;
        ASSERT_TRUE(out.writeResult(r, &s, format));
        EXPECT_EQ(s.str(), "Unified Glare Rating\nAverage luminance" + sep + "3" + sep + unit + "\nBackground luminance" + sep +
                               "3" + sep + unit + "\nUnified Glare Rating" + sep + "5\n");
    }
    LogCapture::instance().clear();
    std::ostringstream s;
    EXPECT_FALSE(out.writeResult(r, &s, "HTML"));
    EXPECT_TRUE(LogCapture::instance().contains(kWarning, "Wrong result file format for Glare Report Output"));
    const ImageBuffer dummy = ImageBuffer::createDummy({Gable::ChannelInfo(0.f, "Y")}, 4, 4);
    EXPECT_FALSE(out.writeResult(dummy, &s, "csv"));
    EXPECT_TRUE(LogCapture::instance().contains(kWarning, "Wrong buffer"));
    EXPECT_TRUE(s.str().empty());
    EXPECT_FALSE(out.writeResult(r, nullptr, "csv"));
}
