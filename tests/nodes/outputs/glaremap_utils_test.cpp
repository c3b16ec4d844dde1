#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "core/imagebuffer.h"
#include "core/preparedata.h"
#include "gablebase/opencv_utils.h"
#include "nodes/instruments/fisheyecaminstrument.h"
#include "nodes/instruments/stdcaminstrument.h"
#include "nodes/outputs/glaremap_utils.h"
#include "nodes/sensors/energysensor.h"
#include "tests/support/logcapture.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDeg = 180.0 / kPi;

// Forward fisheye mapping: image radius of a direction at angle theta, for
// an image disc of radius R covering 90 degrees.
double imageRadius(int projection, double theta, double R)
{
    switch (projection) {
    case 0: return std::sqrt(2.0) * R * std::sin(theta / 2.0);
    case 1: return R * std::sin(theta);
    case 2: return R * theta / (kPi / 2.0);
    default: return R * std::tan(theta / 2.0);
    }
}

// The solid angle of the pixels of a mask, counted independently of the
// per-pixel model: directions spread evenly over the front hemisphere are
// projected into the image and counted where they land on the mask.
double maskSolidAngle(const cv::Mat& mask, int projection, int n = 1000000)
{
    const double R = mask.cols / 2;
    const double golden = kPi * (3.0 - std::sqrt(5.0));
    long hits = 0;
    for (int k = 0; k < n; ++k) {
        const double cosTheta = 1.0 - (k + 0.5) / n; // uniform in solid angle
        const double theta = std::acos(cosTheta);
        const double phi = golden * k;
        const double r = imageRadius(projection, theta, R);
        const int j = static_cast<int>(std::lround(mask.cols * 0.5 + r * std::cos(phi)));
        const int i = static_cast<int>(std::lround(mask.rows * 0.5 + r * std::sin(phi)));
        if (i >= 0 && j >= 0 && i < mask.rows && j < mask.cols && mask.at<unsigned char>(i, j) != 0)
            ++hits;
    }
    return 2.0 * kPi * static_cast<double>(hits) / n;
}

// A fresh analysis state with the geometry of a square view.
std::unique_ptr<GlareMapUtils> stateFor(int side, int projection)
{
    auto g = std::make_unique<GlareMapUtils>();
    const cv::Size size(side, side);
    g->m_theta_matrix = GlareMapUtils::compute_radial_angle_matrix(projection, size);
    g->m_omega_matrix = GlareMapUtils::compute_solid_angle_matrix(projection, size, g->m_theta_matrix);
    g->m_circle_mask = gableBase::compute_circle_mask_matrix(size);
    g->m_phi_matrix = GlareMapUtils::compute_azimuth_angle_matrix(size);
    g->m_zenith_matrix = GlareMapUtils::compute_zenith_angle_matrix(size);
    return g;
}

cv::Mat withDiscs(int side, float background, const std::vector<cv::Vec4f>& discs) // x, y, radius, luminance
{
    cv::Mat l(side, side, CV_32F, cv::Scalar(background));
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j)
            for (const cv::Vec4f& d : discs)
                if ((j - d[0]) * (j - d[0]) + (i - d[1]) * (i - d[1]) <= d[2] * d[2])
                    l.at<float>(i, j) = d[3];
    return l;
}

Glare::Settings byLuminance(float threshold, Glare::GlIdx kind = Glare::UGR, Glare::PosIdx pos = Glare::GUTH)
{
    Glare::Settings s;
    s.method = 1;
    s.value = threshold;
    s.glareindex = kind;
    s.positionindex = pos;
    return s;
}

} // namespace

// --- ratings ---------------------------------------------------------------------

TEST(GlareRatings, LevelsFollowTheBandsOfEachKind)
{
    const struct {
        Glare::GlIdx kind;
        double value;
        int level;
    } cases[] = {
        {Glare::UGR, 12.99, 1}, {Glare::UGR, 13.0, 2},  {Glare::UGR, 27.9, 5}, {Glare::UGR, 28.0, 6},
        {Glare::DGP, 0.34, 1},  {Glare::DGP, 0.4, 5},   {Glare::DGP, 0.45, 6}, {Glare::GR, 29.9, 1},
        {Glare::GR, 49.9, 3},   {Glare::GR, 69.9, 4},   {Glare::GR, 89.9, 5},  {Glare::GR, 90.0, 6},
        {Glare::UGR, std::nan(""), 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.value));
        const auto level = Glare::glare_level(c.kind, c.value);
        ASSERT_TRUE(level.has_value());
        EXPECT_EQ(level->second, Glare::levels[c.level].name);
        EXPECT_EQ(level->first, Glare::levels[c.level].color);
    }
    EXPECT_EQ(Glare::glare_level(Glare::UGR, 1.0)->first, (Glare::Color{46, 167, 78}));
    EXPECT_EQ(Glare::glare_level(Glare::UGR, 30.0)->first, (Glare::Color{0, 0, 255}));
    EXPECT_EQ(Glare::glare_level(Glare::GR, 80.0)->second, "Disturbing");
    EXPECT_FALSE(Glare::glare_level(static_cast<Glare::GlIdx>(3), 1.0).has_value());
}

TEST(GlareRatings, PositionIndices)
{
    EXPECT_DOUBLE_EQ(GlareMapUtils::computePositionIndex(Glare::KIM, 0, 0), std::exp(-21.663 / 8.772));
    EXPECT_EQ(GlareMapUtils::computePositionIndex(Glare::GUTH, 0, 0), 1.0);
    EXPECT_EQ(GlareMapUtils::computePositionIndex(static_cast<Glare::PosIdx>(2), 0.3, 0.3), -1.0);
    // Far from the line of sight the index saturates at 16.
    EXPECT_EQ(GlareMapUtils::computePositionIndex(Glare::GUTH, 80.0 / kDeg, 0.0), 16.0);

    // Above the horizontal (|tau| <= 90 deg) the first Guth form, below it the
    // second: compare both with the published expressions.
    const double sigma = 30.0 / kDeg;
    const double s = 30.0;
    auto upper = [s](double t) {
        return std::exp((35.2 - 0.31889 * t - 1.22 * std::exp(-2.0 * t / 9.0)) * 1e-3 * s +
                        (21.0 + 0.26667 * t - 0.002963 * t * t) * 1e-5 * s * s);
    };
    auto lower = [sigma](double tau) {
        const double R = std::atan(std::tan(sigma) * std::sqrt(1.0 + 0.3225 * std::cos(tau) * std::cos(tau))) * kDeg;
        return std::exp(0.00649 * R + 0.00021 * R * R);
    };
    EXPECT_NEAR(GlareMapUtils::computePositionIndex(Glare::GUTH, sigma, kPi / 2), upper(90.0), 1e-9);
    const double below = kPi / 2 + 1e-3;
    EXPECT_NEAR(GlareMapUtils::computePositionIndex(Glare::GUTH, sigma, below), lower(below), 1e-9);
    // Just below the horizontal the second form is taken, not the first.
    const double t91 = 91.0 / kDeg;
    EXPECT_NEAR(GlareMapUtils::computePositionIndex(Glare::GUTH, sigma, t91), lower(t91), 1e-9);
    EXPECT_GT(std::fabs(lower(t91) - upper(91.0)), 1e-3);

    // The matrix form: "kim" everywhere, "guth" bounded to [0, 16], other kinds empty.
    const cv::Size size(4, 4);
    cv::Mat sig(4, 4, CV_32F, cv::Scalar(0.2)), tau(4, 4, CV_32F, cv::Scalar(0.5));
    const cv::Mat kim = GlareMapUtils::computePositionIndexMatrix("kim", size, sig, tau);
    ASSERT_EQ(kim.size(), cv::Size(4, 4));
    EXPECT_NEAR(kim.at<float>(3, 3), GlareMapUtils::computePositionIndex(Glare::KIM, 0.2, 0.5), 1e-3);
    const cv::Mat guth = GlareMapUtils::computePositionIndexMatrix("guth", size, sig * 8.f, tau);
    double lo = 0, hi = 0;
    cv::minMaxLoc(guth, &lo, &hi);
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(hi, 16.0);
    EXPECT_TRUE(GlareMapUtils::computePositionIndexMatrix("other", size, sig, tau).empty());
}

TEST(GlareRatings, SingleSourcesMatchThePublishedFormulas)
{
    // One source of luminance L and solid angle w seen at position index P
    // over a background Lb, with a vertical illuminance Ev at the eye.
    const double L = 20000.0, w = 0.002, P = 1.7, Lb = 150.0, Ev = 1800.0;
    const float s2 = static_cast<float>(L * L * w), s1 = static_cast<float>(L * w);

    const double ugr = 8.0 * std::log10(0.25 / Lb * L * L * w / (P * P));
    EXPECT_NEAR(GlareMapUtils::compute_ugr_source(Lb, s2, P), ugr, 1e-4 * std::fabs(ugr));
    EXPECT_NEAR(GlareMapUtils::compute_ugr_global(Lb, {s2}, {P}), ugr, 1e-4 * std::fabs(ugr));
    // Two equal sources add 8 log10(2) to the global rating.
    EXPECT_NEAR(GlareMapUtils::compute_ugr_global(Lb, {s2, s2}, {P, P}), ugr + 8.0 * std::log10(2.0), 1e-3);

    const double dgp = 5.87e-5 * Ev + 0.0918 * std::log10(1.0 + L * L * w / (std::pow(Ev, 1.87) * P * P)) + 0.16;
    EXPECT_NEAR(GlareMapUtils::compute_dgp_source(Ev, s2, P), dgp, 1e-5);
    EXPECT_NEAR(GlareMapUtils::compute_dgp_global(Ev, {s2}, {P}), dgp, 1e-5);

    // Glare rating of a source 20 degrees off the line of sight, its centre's
    // row counted from the top: the line of sight is taken 2 degrees below
    // the axis, so a source in the lower half (row 80) is 2 degrees nearer to
    // it, one in the upper half (row 20) 2 degrees farther, alike in the
    // source's own rating and in the global one.
    const cv::Size size(100, 100);
    const double sigma = 20.0 / kDeg;
    auto gr = [&](double angleDeg) {
        const double veil = 10.0 * L * w * std::cos(angleDeg / kDeg) / (angleDeg * angleDeg);
        return 24.0 * std::log10(veil / std::pow(0.035 * Lb, 0.9)) + 27.0;
    };
    EXPECT_NEAR(GlareMapUtils::compute_gr_source(Lb, s1, sigma, {50, 80}, size), gr(18.0), 1e-3);
    EXPECT_NEAR(GlareMapUtils::compute_gr_source(Lb, s1, sigma, {50, 20}, size), gr(22.0), 1e-3);
    EXPECT_NEAR(GlareMapUtils::compute_gr_global(Lb, {s1}, {static_cast<float>(sigma)}, {{50, 20}}, size), gr(22.0),
                1e-3);
    EXPECT_NEAR(GlareMapUtils::compute_gr_global(Lb, {s1}, {static_cast<float>(sigma)}, {{50, 80}}, size), gr(18.0),
                1e-3);
    // On the line of sight the shifted angle is bounded below by 1.5 degrees.
    EXPECT_NEAR(GlareMapUtils::compute_gr_source(Lb, s1, 0.f, {50, 80}, size), gr(1.5), 1e-3);
    EXPECT_NEAR(GlareMapUtils::compute_gr_source(Lb, s1, 0.f, {50, 20}, size), gr(2.0), 1e-3);
}

TEST(GlareRatings, DegenerateInputs)
{
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(GlareMapUtils::compute_ugr_source(0.f, 10.f, 1.f), inf);
    EXPECT_EQ(Glare::glare_level(Glare::UGR, inf)->second, "Intolerable");
    EXPECT_EQ(GlareMapUtils::compute_ugr_source(0.f, 0.f, 1.f), 0.0);
    EXPECT_EQ(GlareMapUtils::compute_ugr_global(100.f, {}, {}), 0.0);
    EXPECT_EQ(GlareMapUtils::compute_dgp_global(1000.0, {}, {}), 0.0);
    EXPECT_EQ(GlareMapUtils::compute_gr_global(0.f, {1.f}, {0.3f}, {{1, 1}}, cv::Size(4, 4)), 0.0);
    EXPECT_EQ(GlareMapUtils::compute_gr_source(0.f, 1.f, 0.3f, {1, 1}, cv::Size(4, 4)), 0.0);
    // Lists of different lengths are read up to the shorter one.
    EXPECT_NEAR(GlareMapUtils::compute_ugr_global(100.f, {1e6f, 1e6f}, {1.0}),
                GlareMapUtils::compute_ugr_global(100.f, {1e6f}, {1.0}), 1e-6);
    // The sort of ratings puts the highest first and tolerates NaN.
    const std::vector<int> order =
        GlareMapUtils::create_sorted_index_array({5.f, std::nanf(""), 25.f, inf, 15.f});
    EXPECT_EQ(order, (std::vector<int>{3, 2, 4, 0, 1}));
}

// --- geometry --------------------------------------------------------------------

TEST(GlareGeometry, RadialAngleOfEachProjection)
{
    const cv::Size size(100, 100);
    for (int projection = 0; projection < 4; ++projection) {
        SCOPED_TRACE(projection);
        const cv::Mat theta = GlareMapUtils::compute_radial_angle_matrix(projection, size);
        ASSERT_EQ(theta.size(), size);
        ASSERT_EQ(theta.type(), CV_32FC1);
        EXPECT_EQ(theta.at<float>(50, 50), 0.f);
        // Distance 50 (the rim) looks at 90 degrees in every projection.
        EXPECT_NEAR(theta.at<float>(50, 0), kPi / 2, 1e-6);
        EXPECT_NEAR(theta.at<float>(0, 50), kPi / 2, 1e-6);
        EXPECT_EQ(theta.at<float>(0, 0), 0.f); // outside the disc
        // Halfway out, the forward mapping inverted.
        const double r = imageRadius(projection, theta.at<float>(50, 75), 50.0);
        EXPECT_NEAR(r, 25.0, 1e-4);
    }
    LogScope log;
    const cv::Mat none = GlareMapUtils::compute_radial_angle_matrix(5, size);
    EXPECT_EQ(cv::countNonZero(none), 0);
    EXPECT_TRUE(log.contains("GlareMap : no valid projection"));
    EXPECT_TRUE(GlareMapUtils::compute_solid_angle_matrix(5, size, none).empty());
    EXPECT_TRUE(log.contains("No valid projection"));
    // An angle matrix of another size is refused rather than read past its end.
    EXPECT_TRUE(GlareMapUtils::compute_solid_angle_matrix(2, cv::Size(200, 200), none).empty());
}

TEST(GlareGeometry, SolidAnglesCoverTheHemisphereAndLocalPatches)
{
    const int side = 400;
    const cv::Size size(side, side);
    for (int projection = 0; projection < 4; ++projection) {
        SCOPED_TRACE(projection);
        const cv::Mat theta = GlareMapUtils::compute_radial_angle_matrix(projection, size);
        const cv::Mat omega = GlareMapUtils::compute_solid_angle_matrix(projection, size, theta);
        ASSERT_EQ(omega.size(), size);
        double lo = 0, hi = 0;
        cv::minMaxLoc(omega, &lo, &hi);
        EXPECT_GE(lo, 0.0);
        EXPECT_EQ(omega.at<float>(0, 0), 0.f);
        // The whole disc is the front hemisphere. The orthographic mapping
        // packs the last 6 degrees into the outermost pixel ring, which the
        // disc only partly holds, so its sum falls short by a little more.
        EXPECT_NEAR(cv::sum(omega)[0], 2.0 * kPi, projection == 1 ? 0.12 : 0.02);
        // A small patch off the axis, away from the rim: the pixel model
        // agrees with directions counted through the forward mapping.
        for (const cv::Rect patch : {cv::Rect(250, 180, 30, 30), cv::Rect(90, 90, 30, 30)}) {
            cv::Mat mask = cv::Mat::zeros(size, CV_8U);
            mask(patch).setTo(1);
            const double model = cv::sum(omega(patch))[0];
            EXPECT_NEAR(model / maskSolidAngle(mask, projection), 1.0, 0.03);
        }
    }
}

TEST(GlareGeometry, ZenithAzimuthAndVerticalIlluminance)
{
    const int side = 200;
    const cv::Size size(side, side);
    const cv::Mat zenith = GlareMapUtils::compute_zenith_angle_matrix(size);
    const cv::Mat azimuth = GlareMapUtils::compute_azimuth_angle_matrix(size);
    // Swapped layout: row x, column y_up.
    EXPECT_NEAR(zenith.at<float>(100, 180), 0.f, 1e-6);        // straight above the centre
    EXPECT_NEAR(zenith.at<float>(100, 20), kPi, 1e-6);         // straight below
    EXPECT_NEAR(zenith.at<float>(180, 100), kPi / 2, 1e-6);    // to the right
    EXPECT_NEAR(azimuth.at<float>(180, 100), 0.f, 1e-6);       // right-hand direction
    EXPECT_NEAR(azimuth.at<float>(100, 180), kPi / 2, 1e-6);   // up: counter-clockwise
    // A non-square size keeps every image point inside the swapped matrix.
    const cv::Mat wide = GlareMapUtils::compute_zenith_angle_matrix(cv::Size(30, 10));
    EXPECT_EQ(wide.rows, 30);
    EXPECT_EQ(wide.cols, 10);

    // A uniform luminance L over the hemisphere gives pi L at the eye, in
    // every projection; a pixel that is not a number adds nothing.
    const float L = 250.f;
    for (int projection = 0; projection < 4; ++projection) {
        SCOPED_TRACE(projection);
        const cv::Mat theta = GlareMapUtils::compute_radial_angle_matrix(projection, cv::Size(400, 400));
        const cv::Mat omega = GlareMapUtils::compute_solid_angle_matrix(projection, cv::Size(400, 400), theta);
        cv::Mat lum(400, 400, CV_32F, cv::Scalar(L));
        const double ev = cv::sum(GlareMapUtils::compute_vertical_illuminance_matrix(lum, theta, omega))[0];
        EXPECT_NEAR(ev / (kPi * L), 1.0, projection == 1 ? 0.02 : 0.01);
        lum.at<float>(200, 210) = std::nanf("");
        const cv::Mat withNan = GlareMapUtils::compute_vertical_illuminance_matrix(lum, theta, omega);
        EXPECT_EQ(withNan.at<double>(200, 210), 0.0);
        EXPECT_NEAR(cv::sum(withNan)[0], ev - L * omega.at<float>(200, 210) * std::cos(theta.at<float>(200, 210)),
                    1e-6 * ev);
    }
    EXPECT_TRUE(GlareMapUtils::compute_vertical_illuminance_matrix(cv::Mat(), cv::Mat(), cv::Mat()).empty());

    // apply_func insists on the element type.
    cv::Mat f(2, 2, CV_32F, cv::Scalar(1)), d(2, 2, CV_64F);
    try {
        GlareMapUtils::apply_func<double>(f, d, [](double v) { return v; });
        ADD_FAILURE() << "no assertion";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
        EXPECT_NE(std::string(e.what()).find("src.type() == cv::DataType<T>::type"), std::string::npos);
    }
}

// --- source detection ------------------------------------------------------------

TEST(GlareSources, MedianAndCentre)
{
    auto g = stateFor(4, 2);
    g->m_circle_mask = cv::Mat::ones(2, 2, CV_8U);
    EXPECT_FLOAT_EQ(g->compute_median_luminance((cv::Mat_<float>(2, 2) << 1, 2, 3, 4)), 2.5f);
    EXPECT_FLOAT_EQ(g->compute_median_luminance((cv::Mat_<float>(2, 2) << 0, 5, -1, std::nanf(""))), 5.f);
    EXPECT_EQ(g->compute_median_luminance(cv::Mat::zeros(2, 2, CV_32F)), 0.f);

    cv::Mat mask = cv::Mat::zeros(10, 10, CV_8U);
    mask(cv::Rect(2, 4, 3, 5)).setTo(1); // columns 2..4, rows 4..8
    EXPECT_EQ(GlareMapUtils::computeCenterPosition(mask), std::make_pair(3, 6));
    LogScope log;
    EXPECT_EQ(GlareMapUtils::computeCenterPosition(cv::Mat::zeros(10, 10, CV_8U)), std::make_pair(-1, -1));
    EXPECT_TRUE(log.contains("GlareMapUtils::computeCenterPosition: No true values in mask"));
}

TEST(GlareSources, TwoBrightDiscsAreTwoSourcesWithTheirSolidAngles)
{
    const int side = 400, projection = 2;
    const float Lb = 100.f, Ls = 8000.f;
    auto g = stateFor(side, projection);
    const cv::Mat lum = withDiscs(side, Lb, {{200, 200, 30, Ls}, {300, 120, 22, Ls}});
    g->m_ymed = g->compute_median_luminance(lum);
    g->compute_source(lum, byLuminance(4000.f), cv::Size(side, side));

    ASSERT_EQ(g->m_sources_count, 2);
    ASSERT_EQ(g->m_source_ids, (std::vector<int>{1, 2}));
    EXPECT_FLOAT_EQ(g->m_ymed, Lb); // the background alone
    double uv = 0;
    cv::minMaxLoc(g->m_indexmap, nullptr, &uv);
    EXPECT_EQ(uv, 2.0);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const cv::Mat mask = g->m_indexmap == g->m_source_ids[k];
        // The source keeps the disc's shape: blur and erosion move its edge
        // by at most a pixel.
        const cv::Point2f centre = k == 0 ? cv::Point2f(200, 200) : cv::Point2f(300, 120);
        const float radius = k == 0 ? 30.f : 22.f;
        EXPECT_NEAR(cv::countNonZero(mask) / (kPi * radius * radius), 1.0, 0.08);
        EXPECT_NEAR(g->m_source_pos_list[k].first, centre.x, 1);
        EXPECT_NEAR(g->m_source_pos_list[k].second, centre.y, 1);
        EXPECT_EQ(g->m_source_xy_list[k].second, side - 1 - g->m_source_pos_list[k].second);
        EXPECT_FLOAT_EQ(g->m_intensity_list[k], Ls);
        EXPECT_FLOAT_EQ(g->m_background_list[k], Lb);
        // Solid angle against the directions that land on the source.
        const double expected = maskSolidAngle(mask, projection);
        EXPECT_NEAR(g->m_omega_list[k] / expected, 1.0, 0.03);
        EXPECT_NEAR(g->m_sum_l_omega_list[k], Ls * g->m_omega_list[k], 1e-3 * Ls * g->m_omega_list[k]);
        EXPECT_NEAR(g->m_sum_l2_omega_list[k], Ls * Ls * g->m_omega_list[k], 1e-3 * Ls * Ls * g->m_omega_list[k]);
        // The rating is that of the source itself, with its level.
        const double P = g->m_pos_index_list[k];
        const double ugr = 8.0 * std::log10(0.25 / Lb * Ls * Ls * g->m_omega_list[k] / (P * P));
        EXPECT_NEAR(g->m_glare_list[k], ugr, 1e-3);
        EXPECT_EQ(g->m_level_list[k], Glare::glare_level(Glare::UGR, ugr)->second);
    }
    // The centred disc is on the line of sight; the other sits 100 px right
    // and 80 px up of the centre: sqrt(100^2 + 80^2) px at 90/200 degrees per px.
    EXPECT_NEAR(g->m_theta_list[0], 0.0, 0.02);
    EXPECT_NEAR(g->m_pos_index_list[0], 1.0, 0.05);
    EXPECT_NEAR(g->m_theta_list[1] * kDeg, std::hypot(100.0, 80.0) * 90.0 / 200.0, 1.0);
}

// A source rates alike on its own and as the only source of the view, above
// and below the middle of the picture, in every kind of rating.
TEST(GlareSources, OneSourceRatesAsTheView)
{
    const int side = 200, projection = 2;
    const float Lb = 100.f, Ls = 8000.f;
    for (const Glare::GlIdx kind : {Glare::UGR, Glare::DGP, Glare::GR})
        for (const float row : {60.f, 140.f}) {
            SCOPED_TRACE(testing::Message() << kind << " row " << row);
            auto g = stateFor(side, projection);
            const cv::Mat lum = withDiscs(side, Lb, {{120, row, 15, Ls}});
            g->m_ev = 400.0;
            g->m_ymed = g->compute_median_luminance(lum);
            g->compute_source(lum, byLuminance(4000.f, kind), cv::Size(side, side));
            ASSERT_EQ(g->m_sources_count, 1);
            ASSERT_FLOAT_EQ(g->m_background_list[0], g->m_ymed);
            g->global_glare(byLuminance(4000.f, kind), cv::Size(side, side));
            EXPECT_NEAR(g->m_glare_list[0], g->m_global_glare, 1e-4 * std::fabs(g->m_global_glare));
        }
}

TEST(GlareSources, ThresholdsAndSmallAreas)
{
    const int side = 200;
    auto g = stateFor(side, 0);
    const cv::Size size(side, side);
    // A uniform image has no source by contrast; the median is its luminance.
    const cv::Mat uniform(side, side, CV_32F, cv::Scalar(42.f));
    g->m_ymed = g->compute_median_luminance(uniform);
    Glare::Settings contrast; // method 0, value 20
    g->compute_source(uniform, contrast, size);
    EXPECT_EQ(g->m_sources_count, 0);
    EXPECT_TRUE(g->m_glare_list.empty());
    EXPECT_FLOAT_EQ(g->m_ymed, 42.f);
    // ... and none by luminance above its maximum; at the threshold it is one.
    g->compute_source(uniform, byLuminance(42.5f), size);
    EXPECT_EQ(g->m_sources_count, 0);
    g->compute_source(uniform, byLuminance(42.f), size);
    EXPECT_EQ(g->m_sources_count, 1);

    // A disc of 5 px radius (area about 80 px) is below the default minimum
    // area of 200; with a minimum of 20 it is a source.
    const cv::Mat small = withDiscs(side, 10.f, {{100, 100, 5, 5000.f}});
    g->m_ymed = g->compute_median_luminance(small);
    g->compute_source(small, contrast, size);
    EXPECT_EQ(g->m_sources_count, 0);
    contrast.minarea = 20;
    g->compute_source(small, contrast, size);
    EXPECT_EQ(g->m_sources_count, 1);

    // Bad input: no crash, no source.
    LogScope log;
    EXPECT_TRUE(GlareMapUtils::thresholdingImageIndex(cv::Mat(), 1.f, 1.f, 200).empty());
    EXPECT_TRUE(log.contains("Error: Binary image is empty after inRange operation."));
    g->compute_source(cv::Mat(), contrast, size);
    EXPECT_EQ(g->m_sources_count, 0);
    g->compute_source(cv::Mat(50, 50, CV_32F, cv::Scalar(1e4)), byLuminance(1.f), size);
    EXPECT_EQ(g->m_sources_count, 0);
    cv::Mat wrongType(side, side, CV_64F, cv::Scalar(1e4));
    EXPECT_FALSE(GlareMapUtils::thresholdingImageIndex(wrongType, 1.f, 1.f, 20).empty());
    EXPECT_TRUE(log.containsPart("Warning: yChanMat is not of type CV_32F. Current type: 6"));
}

TEST(GlareSources, LocalBackgroundIsTheUpperMiddleValue)
{
    // The disc's left half at 10, its right half at 20 and a source centred
    // on the dividing line: an even count of background values, half of
    // each, whose upper middle is 20 (not the mean 15, nor 10).
    const int side = 200;
    auto g = stateFor(side, 2);
    cv::Mat lum(side, side, CV_32F, cv::Scalar(10.f));
    lum(cv::Rect(100, 0, 100, side)).setTo(20.f);
    lum(cv::Rect(80, 80, 40, 40)).setTo(5000.f);
    g->compute_source(lum, byLuminance(1000.f), cv::Size(side, side));
    ASSERT_EQ(g->m_sources_count, 1);
    EXPECT_EQ(cv::countNonZero(g->m_indexmap), 40 * 40);
    EXPECT_EQ(g->m_background_list[0], 20.f);
    EXPECT_EQ(g->m_intensity_list[0], 5000.f);
    // A source that fills the whole disc has no background.
    LogScope log;
    g->compute_source(cv::Mat(side, side, CV_32F, cv::Scalar(50.f)), byLuminance(1.f), cv::Size(side, side));
    ASSERT_EQ(g->m_sources_count, 1);
    EXPECT_EQ(g->m_background_list[0], 0.f);
    EXPECT_TRUE(log.contains("Warning: No background luminance data for source 0"));
}

TEST(GlareSources, AtMost255LabelsAndEveryLabelIsASource)
{
    // 400 separate bright squares: the byte labels stop at 255 instead of
    // merging the rest into one source.
    cv::Mat mask = cv::Mat::zeros(400, 400, CV_8U);
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j)
            mask(cv::Rect(j * 20 + 5, i * 20 + 5, 8, 8)).setTo(255);
    int labels = 0;
    LogScope log;
    const cv::Mat index = GlareMapUtils::extractClosedAreasIndex(mask, 10, &labels);
    EXPECT_EQ(labels, 255);
    for (int k = 1; k <= 255; ++k)
        ASSERT_EQ(cv::countNonZero(index == k), 64) << k;
    EXPECT_EQ(cv::countNonZero(index), 255 * 64);
    EXPECT_TRUE(log.containsPart("more than 255 glare sources"));
}

// --- driver and table ------------------------------------------------------------

namespace {

struct FisheyeResult
{
    std::shared_ptr<FisheyeCamInstrument> camera;
    ImageBuffer result;
};

// A fisheye result whose scene radiance is lum(x, y).
template <class F>
FisheyeResult fisheyeResult(int side, int projection, F lum)
{
    AbstractSceneNode::registerBuiltInTypes();
    FisheyeResult r;
    r.camera = std::make_shared<FisheyeCamInstrument>("fisheye");
    r.camera->m_projection = projection;
    r.camera->setParameter("sensor_ar", GableTypes::Value(1.0));
    r.camera->m_resolution[0] = side;
    r.camera->m_resolution[1] = side;
    r.camera->postProcessParameters();
    static std::unique_ptr<PrepareData> data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    EXPECT_TRUE(r.camera->prepare(*data));
    r.result = ImageBuffer({Gable::ChannelInfo(0.f, "X"), Gable::ChannelInfo(0.f, "Y"), Gable::ChannelInfo(0.f, "Z")},
                           side, side);
    r.result.instrument = r.camera;
    r.result.samples = 4.0;
    r.result.gain = 0.25;
    for (int y = 0; y < side; ++y) {
        float* row = r.result.line(1, y);
        for (int x = 0; x < side; ++x) {
            const float f = r.camera->quantityFactor(Gable::QuantitySceneRadiance, x, y, side, side);
            // Channels hold sums over the samples.
            row[x] = f > 0.f ? lum(x, y) * static_cast<float>(r.result.samples) / f : 0.f;
        }
    }
    return r;
}

} // namespace

TEST(GlareAnalysis, RefusesResultsItCannotAnalyse)
{
    AbstractSceneNode::registerBuiltInTypes();
    GlareMapUtils g;
    LogScope log;
    ImageBuffer none;
    EXPECT_FALSE(g.check_conditions(none));
    EXPECT_TRUE(log.contains("GlareMapUtils::check_conditions : No instrument found"));

    ImageBuffer std = ImageBuffer({Gable::ChannelInfo(0.f, "Y")}, 8, 8);
    std.instrument = std::make_shared<StdCamInstrument>("cam");
    EXPECT_FALSE(g.check_conditions(std));
    EXPECT_TRUE(log.contains("GlareMapUtils::check_conditions : Instrument type must be 'fisheyecam', 'stdcam' found."));

    FisheyeResult energy = fisheyeResult(16, 0, [](int, int) { return 1.f; });
    energy.camera->setChild(std::make_shared<EnergySensor>("sensor"));
    EXPECT_FALSE(g.check_conditions(energy.result));
    EXPECT_TRUE(log.contains("GlareMapUtils::check_conditions : Sensor type needs to be 'ciexyz', 'energy' found."));

    FisheyeResult wide = fisheyeResult(16, 0, [](int, int) { return 1.f; });
    wide.camera->m_resolution[0] = 640;
    wide.camera->m_resolution[1] = 480;
    EXPECT_FALSE(g.check_conditions(wide.result));
    EXPECT_TRUE(log.contains("GlareMapUtils::check_conditions : Resolution must be square (ratio 1:1)"));

    // A placeholder without pixels, and a result that is not square, are
    // refused as well, and compute does not run on them.
    FisheyeResult ok = fisheyeResult(16, 0, [](int, int) { return 1.f; });
    EXPECT_TRUE(g.check_conditions(ok.result));
    ImageBuffer dummy = ImageBuffer::createDummy({Gable::ChannelInfo(0.f, "Y")}, 16, 16);
    dummy.instrument = ok.camera;
    EXPECT_FALSE(g.check_conditions(dummy));
    ImageBuffer oblong({Gable::ChannelInfo(0.f, "Y")}, 16, 12);
    oblong.instrument = ok.camera;
    oblong.samples = 1;
    EXPECT_FALSE(g.check_conditions(oblong));
    EXPECT_FALSE(g.compute(oblong, Glare::Settings()));
    ImageBuffer noSamples = ok.result;
    noSamples.samples = 0;
    EXPECT_FALSE(g.compute(noSamples, Glare::Settings()));
    EXPECT_TRUE(g.m_json.empty());
}

TEST(GlareAnalysis, AnalysesAFisheyeResultIntoTheGlareTable)
{
    const int side = 300;
    const float Lb = 200.f, Ls = 30000.f;
    // A bright disc on the line of sight and a smaller one up and left.
    auto lum = [&](int x, int y) {
        if ((x - 150) * (x - 150) + (y - 150) * (y - 150) <= 20 * 20)
            return Ls;
        if ((x - 90) * (x - 90) + (y - 80) * (y - 80) <= 12 * 12)
            return Ls / 2;
        return Lb;
    };
    FisheyeResult fr = fisheyeResult(side, 2, lum);
    GlareMapUtils g;
    ASSERT_TRUE(g.check_conditions(fr.result));
    Glare::Settings settings; // contrast 20 x median, UGR
    settings.positionindex = Glare::GUTH;
    LogScope log;
    ASSERT_TRUE(g.compute(fr.result, settings));
    EXPECT_TRUE(log.contains("GlareMapUtils::compute - Recomputing matrices due to change in both size and projection."));

    ASSERT_EQ(g.m_sources_count, 2);
    EXPECT_NEAR(g.m_ymed, Lb, 1e-3 * Lb);
    // The eye sees pi Lb from the background plus the sources' excess.
    double excess = 0;
    for (int k = 0; k < 2; ++k)
        excess += (g.m_intensity_list[k] - Lb) * g.m_omega_list[k] * std::cos(g.m_theta_list[k]);
    EXPECT_NEAR(g.m_ev / (kPi * Lb + excess), 1.0, 0.01);
    // The global UGR sums both sources over the background median.
    double sum = 0;
    for (int k = 0; k < 2; ++k)
        sum += 0.25 / Lb * g.m_sum_l2_omega_list[k] / (g.m_pos_index_list[k] * g.m_pos_index_list[k]);
    EXPECT_NEAR(g.m_global_glare, 8.0 * std::log10(sum), 1e-3);
    EXPECT_EQ(g.m_global_glare_level, Glare::glare_level(Glare::UGR, g.m_global_glare)->second);

    // The colour picture paints each source in its level's colour (b, g, r).
    ASSERT_EQ(g.m_glaremap.type(), CV_8UC3);
    ASSERT_EQ(g.m_glaremap.size(), cv::Size(side, side));
    const cv::Vec3b centre = g.m_glaremap.at<cv::Vec3b>(150, 150);
    const int centreSource = g.m_indexmap.at<unsigned char>(150, 150) - 1;
    ASSERT_GE(centreSource, 0);
    EXPECT_EQ(centre[2], g.m_color_list[centreSource][2]);
    EXPECT_EQ(g.m_glaremap.at<cv::Vec3b>(5, 150), cv::Vec3b(0, 0, 0));

    const nlohmann::json table = nlohmann::json::parse(g.m_json);
    EXPECT_EQ(g.m_json.find(' '), std::string::npos);
    EXPECT_EQ(table["sources_count"], 2);
    EXPECT_EQ(table["global_glare_level"], g.m_global_glare_level);
    EXPECT_TRUE(table.contains("0") && table.contains("1"));
    // "0" is the source rated highest: the centred, brighter one.
    const auto& first = table["0"];
    EXPECT_NEAR(first["posX"].get<int>(), 150, 1);
    EXPECT_NEAR(first["posY"].get<int>(), 150, 1);
    EXPECT_NEAR(first["theta"].get<double>(), 0.0, 1.0);
    EXPECT_NEAR(first["contrast"].get<double>(), Ls / Lb, 1e-3);
    EXPECT_NEAR(first["intensity"].get<double>(), Ls, 1e-3);
    EXPECT_GE(first["glare"].get<double>(), table["1"]["glare"].get<double>());
    const auto& second = table["1"];
    EXPECT_NEAR(second["posX"].get<int>(), 90, 1);
    EXPECT_NEAR(second["posY"].get<int>(), 80, 1);
    // Up and to the left: azimuth between 90 and 180 degrees.
    EXPECT_GT(second["phi"].get<double>(), 90.0);
    EXPECT_LT(second["phi"].get<double>(), 180.0);
    const cv::Mat index = gableBase::base64ToMatrix(table["indexmap"].get<std::string>());
    EXPECT_EQ(cv::countNonZero(index != g.m_indexmap), 0);

    // Same size and projection: the geometry is kept.
    log.taken();
    const uchar* mask = g.m_circle_mask.data;
    ASSERT_TRUE(g.compute(fr.result, settings));
    EXPECT_FALSE(log.containsPart("Recomputing matrices"));
    // Another projection: only the projection-dependent matrices change.
    FisheyeResult other = fisheyeResult(side, 0, lum);
    ASSERT_TRUE(g.compute(other.result, settings));
    EXPECT_TRUE(log.contains("GlareMapUtils::compute - Recomputing matrices due to change in projection."));
    EXPECT_EQ(g.m_circle_mask.data, mask);
}

// Without a source every global rating is 0 and the level the lowest.
TEST(GlareAnalysis, NoSourceGivesNoRating)
{
    FisheyeResult fr = fisheyeResult(64, 0, [](int, int) { return 300.f; });
    GlareMapUtils g;
    for (const Glare::GlIdx kind : {Glare::UGR, Glare::DGP, Glare::GR}) {
        SCOPED_TRACE(kind);
        Glare::Settings s;
        s.glareindex = kind;
        ASSERT_TRUE(g.compute(fr.result, s));
        const nlohmann::json table = nlohmann::json::parse(g.m_json);
        EXPECT_EQ(table["sources_count"], 0);
        EXPECT_EQ(table["global_glare"], 0.0);
        EXPECT_EQ(table["global_glare_level"], "Imperceptible");
        EXPECT_FALSE(table.contains("0"));
        // No stale sources in the picture.
        EXPECT_EQ(cv::countNonZero(g.m_glaremap.reshape(1)), 0);
    }
}

TEST(GlareAnalysis, TableRanksSourcesAndWritesNonFiniteAsNull)
{
    GlareMapUtils g;
    const cv::Size size(64, 64);
    g.m_theta_matrix = GlareMapUtils::compute_radial_angle_matrix(2, size);
    g.m_phi_matrix = GlareMapUtils::compute_azimuth_angle_matrix(size);
    const int n = 12;
    g.m_sources_count = n;
    for (int k = 0; k < n; ++k) {
        g.m_source_pos_list.push_back({10 + 3 * k, 20});
        g.m_omega_list.push_back(0.001f);
        g.m_intensity_list.push_back(1000.f);
        g.m_background_list.push_back(k == 4 ? 0.f : 100.f);
        g.m_pos_index_list.push_back(1.0);
        g.m_glare_list.push_back(k == 4 ? std::numeric_limits<float>::infinity() : static_cast<float>(k));
        g.m_level_list.push_back("Imperceptible");
    }
    // One source centred outside the matrices is left out with a warning,
    // leaving a gap in the rank keys.
    g.m_source_pos_list[0] = {-1, -1};
    LogScope log;
    g.update_table_glare();
    EXPECT_TRUE(log.contains("Point theta out of matrix bounds: (-1, 64)"));
    const nlohmann::json table = nlohmann::json::parse(g.m_json);
    // Ranks by descending rating: the infinite one, then 11, 10, ...
    EXPECT_EQ(table["0"]["posX"], 10 + 3 * 4);
    EXPECT_TRUE(table["0"]["glare"].is_null());
    EXPECT_TRUE(table["0"]["contrast"].is_null());
    EXPECT_EQ(table["1"]["glare"], 11.0);
    EXPECT_EQ(table["2"]["glare"], 10.0);
    EXPECT_FALSE(table.contains("11")); // the left-out source rated 0
    EXPECT_TRUE(table.contains("10"));
    EXPECT_EQ(table["1"]["omega"], 0.001);
    // Keys in byte order: "0", "1", "10", "2", ... then the summary.
    const size_t k1 = g.m_json.find("\"1\":"), k10 = g.m_json.find("\"10\":"), k2 = g.m_json.find("\"2\":");
    const size_t ev = g.m_json.find("\"ev\":");
    EXPECT_LT(k1, k10);
    EXPECT_LT(k10, k2);
    EXPECT_LT(g.m_json.find("\"9\":"), ev);
    EXPECT_LT(ev, g.m_json.find("\"global_glare\":"));
    EXPECT_LT(g.m_json.find("\"indexmap\":"), g.m_json.find("\"sources_count\":"));
    EXPECT_LT(g.m_json.find("\"sources_count\":"), g.m_json.find("\"ymed\":"));
}
