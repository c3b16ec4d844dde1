/*
 * Measures glare in a square fisheye image: it turns the picture's Y channel into luminance, finds
 * the bright areas, rates each one and the whole view, and leaves a coloured picture and a JSON
 * table in the shared instance. The path runs from compute through computeUnlocked to cached
 * per-pixel angle matrices, then compute_source, compute_glare_map, global_glare and
 * update_table_glare, each reading members the earlier steps filled. The per-source results sit in
 * parallel lists, where one index means the same source in each list. A recursive mutex guards
 * that state, because compute already holds it when it calls steps that lock it again.
 */
#include "nodes/outputs/glaremap_utils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>
#include <numeric>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "core/imagebuffer.h"
#include "gablebase/opencv_utils.h"
#include "gabletypes/gablelog.h"
#include "nodes/scenenode/abstractscenenode.h"

namespace {

constexpr double kDegrees = 57.29577951308232; // 180 / pi
constexpr double kPi = std::numbers::pi;
// Floor for the square roots and offset for the radii in the solid angle code, so that neither a
// denominator nor a radius there becomes exactly zero.
constexpr float kTiny = 1e-16f;

// Half away from zero, as the glare table rounds its numbers.
double roundTo(double value, int decimals)
{
    // With value 0.125 and 2 decimals the scale is 100, 12.5 rounds to 13 and the result is 0.13;
    // -0.125 gives -0.13.
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

float toDegreesF(float radians)
{
    return static_cast<float>(radians * kDegrees);
}

// Ratings may be NaN: order them after every number so the sort stays a
// strict weak ordering.
bool ratedHigher(float a, float b)
{
    const bool aNan = std::isnan(a), bNan = std::isnan(b);
    // A number goes before a NaN, and two NaNs compare as equal because both orders return false.
    if (aNan || bNan)
        return !aNan && bNan;
    return a > b;
}

// A width x height matrix (the swapped layout) of angle(x, y) at every point,
// x and y measured from the image centre along the width and the height.
template <class Angle>
cv::Mat centredAngleMatrix(const cv::Size& size, Angle angle)
{
    // Negative sizes become an empty matrix. Rows run along the width and columns along the
    // height, the reverse of the usual cv::Mat order.
    const int w = std::max(0, size.width), h = std::max(0, size.height);
    cv::Mat m = cv::Mat::zeros(w, h, CV_32F);
    for (int j = 0; j < w; ++j) {
        float* row = m.ptr<float>(j);
        // For a width of 4 the rows stand for x = -2, -1, 0 and 1, so the zero lies on index width
        // / 2.
        const float x = static_cast<float>(j - size.width * 0.5);
        for (int i = 0; i < h; ++i)
            row[i] = angle(x, static_cast<float>(i - size.height * 0.5));
    }
    return m;
}

} // namespace

// --- glare levels ------------------------------------------------------------

namespace Glare {

// Indexed by the result of glare_level_number. Entry 0 means "no level" and supplies the black
// used when a rating has none. Colours are stored blue, green, red to suit the 8-bit picture, so
// {0, 0, 255} is red. Levels 2 and 3 share a colour and differ in name alone.
const std::array<Level, 7> levels = {{
    {{0, 0, 0}, ""},
    {{46, 167, 78}, "Imperceptible"},
    {{213, 155, 91}, "Perceptible"},
    {{213, 155, 91}, "Noticeable"},
    {{201, 86, 135}, "Just Admissible"},
    {{49, 125, 237}, "Disturbing"},
    {{0, 0, 255}, "Intolerable"},
}};

// Maps a rating to an index into levels. Upper bounds are exclusive: a UGR of 21.9 is level 2,
// while 22.0 is already level 5. The scales skip some entries, as UGR and DGP never give 3 or 4
// and GR never gives 2. A NaN fails each comparison and ends in level 6.
int glare_level_number(GlIdx kind, double x)
{
    switch (kind) {
    case UGR:
        if (x < 13.0) return 1;
        if (x < 22.0) return 2;
        if (x < 28.0) return 5;
        return 6;
    case DGP:
        if (x < 0.35) return 1;
        if (x < 0.40) return 2;
        if (x < 0.45) return 5;
        return 6;
    case GR:
        if (x < 30.0) return 1;
        if (x < 50.0) return 3;
        if (x < 70.0) return 4;
        if (x < 90.0) return 5;
        return 6;
    }
    // Reached by a kind outside the three cases; glare_level turns this 0 into an empty optional.
    return 0;
}

std::optional<std::pair<Color, std::string>> glare_level(GlIdx kind, double value)
{
    const int level = glare_level_number(kind, value);
    if (level == 0)
        return std::nullopt;
    // The name is copied into a string, so the caller may keep the pair without regard to the
    // table.
    return std::make_pair(levels[level].color, std::string(levels[level].name));
}

} // namespace Glare

// --- instance ----------------------------------------------------------------

GlareMapUtils& GlareMapUtils::getInstance()
{
    // Built on the first call, and the language makes that construction happen once even if
    // several threads arrive together. All callers therefore share the same cached matrices and
    // results.
    static GlareMapUtils instance;
    return instance;
}

// --- geometry ----------------------------------------------------------------

cv::Mat GlareMapUtils::compute_radial_angle_matrix(ProjectionType projection, const cv::Size& size)
{
    const int rows = std::max(0, size.height), cols = std::max(0, size.width);
    const double R = size.width * 0.5;
    cv::Mat d = cv::Mat::zeros(rows, cols, CV_32F);
    for (int i = 0; i < rows; ++i) {
        float* row = d.ptr<float>(i);
        const double dy = size.height * 0.5 - i;
        for (int j = 0; j < cols; ++j) {
            const double dx = j - R;
            row[j] = static_cast<float>(std::sqrt(dx * dx + dy * dy));
        }
    }
    cv::Mat theta = cv::Mat::zeros(rows, cols, CV_32F);
    if (projection < 0 || projection > 3) {
        // An unknown projection yields zeros here and an empty matrix from
        // compute_solid_angle_matrix, after which compute_source fails its geometry test and
        // reports no sources.
        GABLE_LOG_WARN("GlareMap : no valid projection");
        return theta;
    }
    if (theta.empty())
        return theta;
    // forEach may run on several threads; that works because each call writes its own element and
    // merely reads d.
    theta.forEach<float>([&d, R, projection](float& t, const int* p) {
        const double r = d.at<float>(p[0], p[1]);
        // Beyond the rim the arcsine forms have no valid angle. The negated test also rejects a
        // NaN distance.
        if (!(r <= R))
            return;
        double angle = 0.0;
        // The cases invert the equisolid, orthographic, equidistant and stereographic projections.
        // Each reaches pi / 2 at r = R, so the disc covers a half sphere. With R = 100 and r = 50
        // they give about 41.4, 30, 45 and 53.1 degrees.
        switch (projection) {
        case 0: angle = 2.0 * std::asin(r / (1.4142135623730951 * R)); break;
        case 1: angle = std::asin(r / R); break;
        case 2: angle = r * kPi / (2.0 * R); break;
        default: angle = 2.0 * std::atan(r / R); break;
        }
        t = static_cast<float>(angle);
    });
    return theta;
}

// Gives each pixel the solid angle it covers, in steradians, and 0 from the rim outwards. Theta
// must come from compute_radial_angle_matrix for the same projection and size, since its sine is
// combined with the derivative of that same mapping. An empty matrix is returned on a mismatch or
// an unknown projection.
cv::Mat GlareMapUtils::compute_solid_angle_matrix(ProjectionType projection, const cv::Size& size,
                                                  const cv::Mat& theta)
{
    const int rows = std::max(0, size.height), cols = std::max(0, size.width);
    if (theta.rows != rows || theta.cols != cols || (!theta.empty() && theta.type() != CV_32FC1)) {
        GABLE_LOG_ERROR("GlareMapUtils::compute_solid_angle_matrix : the angle matrix does not match the size {}x{}",
                        size.width, size.height);
        return {};
    }
    // Integer division: an odd width of 101 gives a radius of 50 here, while the angle matrix uses
    // 50.5.
    const int Ri = size.width / 2;
    const float Rf = static_cast<float>(Ri);
    if (projection < 0 || projection > 3) {
        if (rows > 0 && cols > 0 && Ri > 0)
            GABLE_LOG_WARN("No valid projection");
        return {};
    }
    // A pixel of unit area at distance r from the centre spans dr = 1 and
    // dphi = 1 / r, so it covers sin(theta) * dtheta/dr / r steradians. Near
    // the centre sin(theta) / r tends to dtheta/dr.
    auto dThetaDr = [projection, Ri, Rf](float r) {
        // Derivatives of the formulas in compute_radial_angle_matrix, in the same case order; a
        // change to one switch needs the matching change in the other. For case 0 the product with
        // sin(theta) / r is 2 / R^2 at every radius: with R = 100 that is 0.0002 steradians a
        // pixel, and the disc's roughly 31416 pixels add up to 2 pi.
        switch (projection) {
        case 0: return 2.f / std::sqrt(std::max(kTiny, Rf * (Rf + Rf) - r * r));
        case 1: return 1.f / std::sqrt(std::max(kTiny, static_cast<float>(Ri * Ri) - r * r));
        case 2: return static_cast<float>(kPi / (2.0 * Ri));
        default: return 2.f * Rf / (r * r + static_cast<float>(Ri * Ri) + kTiny);
        }
    };
    cv::Mat omega = cv::Mat::zeros(rows, cols, CV_32F);
    for (int i = 0; i < rows; ++i) {
        float* out = omega.ptr<float>(i);
        const float* th = theta.ptr<float>(i);
        const float dy = static_cast<float>(i - size.height * 0.5);
        for (int j = 0; j < cols; ++j) {
            const float dx = static_cast<float>(j - size.width * 0.5);
            const float r = std::sqrt(dx * dx + dy * dy) + kTiny;
            // Strictly inside the rim, because the derivative of case 1 grows without bound as r
            // nears the radius. A radius of 0 lets no pixel through.
            if (!(r < Rf))
                continue;
            const float derivative = dThetaDr(r);
            // Within half a pixel of the centre the limit replaces the quotient, which would
            // otherwise divide two numbers near zero.
            const float sinOverR = r < 0.5f ? derivative : std::sin(th[j]) / r;
            out[j] = std::fabs(derivative) * sinOverR;
        }
    }
    return omega;
}

// Zenith and azimuth are stored in the swapped layout (row x, column y_up);
// for a non-square size the matrix is width rows by height columns so that
// every point of the image has its element.
cv::Mat GlareMapUtils::compute_zenith_angle_matrix(const cv::Size& size)
{
    // With atan2(x, y) the angle starts at the direction of growing column index, so it is 0
    // there, pi / 2 to either side and pi opposite. The absolute value makes left and right equal,
    // as the position index formulas need.
    return centredAngleMatrix(size, [](float x, float y) { return std::fabs(std::atan2(x, y)); });
}

cv::Mat GlareMapUtils::compute_azimuth_angle_matrix(const cv::Size& size)
{
    // Here the arguments are the other way round: 0 points along growing x, and the sign follows y
    // over the range -pi to pi.
    return centredAngleMatrix(size, [](float x, float y) { return std::atan2(y, x); });
}

// Returns each pixel's share of the illuminance at the eye, luminance times solid angle times
// cosine; computeUnlocked sums the matrix into m_ev. Theta is 0 outside the disc, so the cosine is
// 1 there, but omega is 0 and those pixels add nothing.
cv::Mat GlareMapUtils::compute_vertical_illuminance_matrix(const cv::Mat& luminance, const cv::Mat& theta,
                                                           const cv::Mat& omega)
{
    if (luminance.empty() || luminance.size() != theta.size() || luminance.size() != omega.size() ||
        luminance.channels() != 1 || theta.channels() != 1 || omega.channels() != 1) {
        GABLE_LOG_ERROR("GlareMapUtils::compute_vertical_illuminance_matrix : the matrices are empty or of "
                        "different sizes");
        return {};
    }
    // NaNs are cleared in 32-bit floats, the format patchNaNs takes, and widened afterwards so
    // that the products and the later sum are formed in doubles. All three matrices need one type
    // for mul.
    auto prepared = [](const cv::Mat& m) {
        cv::Mat f;
        m.convertTo(f, CV_32F);
        cv::patchNaNs(f, 0.0);
        cv::Mat d;
        f.convertTo(d, CV_64F);
        return d;
    };
    const cv::Mat l = prepared(luminance), t = prepared(theta), w = prepared(omega);
    cv::Mat cosTheta = cv::Mat::zeros(t.size(), CV_64F);
    apply_func<double>(t, cosTheta, [](double v) { return std::cos(v); });
    return l.mul(w).mul(cosTheta);
}

// --- source detection ----------------------------------------------------------

float GlareMapUtils::compute_median_luminance(const cv::Mat& luminance) const
{
    std::vector<float> values;
    if (luminance.type() == CV_32FC1) {
        // Only the overlap of image and mask is read, so a difference in size cannot run past
        // either one.
        const int rows = std::min(luminance.rows, m_circle_mask.rows);
        const int cols = std::min(luminance.cols, m_circle_mask.cols);
        values.reserve(static_cast<size_t>(std::max(0, rows)) * std::max(0, cols));
        for (int i = 0; i < rows; ++i) {
            const float* l = luminance.ptr<float>(i);
            const unsigned char* m = m_circle_mask.ptr<unsigned char>(i);
            for (int j = 0; j < cols; ++j)
                if (m[j] != 0 && l[j] > 0.f)
                    values.push_back(l[j]);
        }
    } else if (!luminance.empty()) {
        GABLE_LOG_ERROR("GlareMapUtils::compute_median_luminance : the luminance image must hold 32-bit floats");
    }
    if (values.empty())
        return 0.f;
    const size_t n = values.size();
    auto upper = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
    // A full sort isn't needed: this puts the upper middle value in place with nothing larger
    // before it, so for an even count the other middle value is the maximum of the front part. {4,
    // 1, 3, 2} gives 3 and 2, hence 2.5.
    std::nth_element(values.begin(), upper, values.end());
    const double hi = *upper;
    if (n % 2 == 1)
        return static_cast<float>(hi);
    const double lo = *std::max_element(values.begin(), upper);
    return static_cast<float>((lo + hi) / 2.0);
}

// Marks pixels with a luminance of at least c * d, smooths the mask and hands it on for labelling.
// The caller passes either an absolute limit times 1 or the median times a factor: a median of 200
// with a factor of 5 gives 1000. *labels is set to 0 first, so it also holds on the error returns.
cv::Mat GlareMapUtils::thresholdingImageIndex(const cv::Mat& yChanMat, float c, float d, int minArea, int* labels)
{
    if (labels)
        *labels = 0;
    const float t = c * d;
    // Another type is reported but still processed; only an empty or multi-channel image stops the
    // method.
    if (yChanMat.type() != CV_32FC1 && !yChanMat.empty())
        GABLE_LOG_WARN("Warning: yChanMat is not of type CV_32F. Current type: {}", yChanMat.type());
    if (yChanMat.empty() || yChanMat.channels() != 1) {
        GABLE_LOG_ERROR("Error: Binary image is empty after inRange operation.");
        return {};
    }
    double minValue = 0., maxValue = 0.;
    cv::minMaxLoc(yChanMat, &minValue, &maxValue);
    cv::Mat mask;
    // Both bounds are inclusive and the upper one is the image's own maximum, so just the lower
    // one selects. If the threshold exceeds the maximum, nothing is marked.
    cv::inRange(yChanMat, cv::Scalar(t), cv::Scalar(maxValue), mask);
    if (mask.empty()) {
        GABLE_LOG_ERROR("Error: Binary image is empty after inRange operation.");
        return {};
    }
    cv::Mat binary;
    // inRange already writes 0 or 255, and the scaled value saturates at 255, so the mask stays
    // two-valued.
    mask.convertTo(binary, CV_8U, 255.0);
    cv::Mat blurred;
    // The blur spreads non-zero values up to two pixels beyond the mask and the 5x5 minimum below
    // takes two pixels off again. Together they close small gaps and holes while the outline stays
    // roughly in place, because findContours later counts any non-zero value as set.
    cv::GaussianBlur(binary, blurred, cv::Size(5, 5), 0.0, 0.0, cv::BORDER_REFLECT_101);
    cv::Mat eroded;
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5));
    // With the default border value, pixels beyond the edge never lower the minimum, so a source
    // touching the image edge isn't eaten away from that side.
    cv::erode(blurred, eroded, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    return extractClosedAreasIndex(eroded, minArea, labels);
}

// Gives each sufficiently large connected area its own label, 1 upwards without gaps, in an 8-bit
// matrix the size of the mask; 0 is background. *labels receives the number of labels used, at
// most 255.
cv::Mat GlareMapUtils::extractClosedAreasIndex(const cv::Mat& mask, int minArea, int* labels)
{
    if (labels)
        *labels = 0;
    if (mask.empty() || mask.channels() != 1) {
        GABLE_LOG_ERROR("GlareMapUtils::extractClosedAreasIndex : the mask must be a non-empty one-channel matrix");
        return {};
    }
    cv::Mat m;
    if (mask.type() != CV_8UC1)
        mask.convertTo(m, CV_8U);
    else
        m = mask.clone();
    // Only outer outlines are fetched and they are drawn filled, so a dark hole inside a bright
    // ring counts as part of that source.
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(m, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    cv::Mat index = cv::Mat::zeros(m.size(), CV_8U);
    // Labels are bytes: areas beyond the 255th are left out rather than
    // merged into one source.
    int next = 1;
    size_t skipped = 0;
    for (size_t k = 0; k < contours.size(); ++k) {
        // contourArea measures the polygon through the centres of the outline pixels, not the
        // pixel count: a solid 10x10 block has area 81, and a line one pixel wide has 0. The label
        // advances only for accepted areas, so rejected ones leave no gap.
        if (!(cv::contourArea(contours[k]) >= minArea))
            continue;
        if (next > 255) {
            ++skipped;
            continue;
        }
        cv::drawContours(index, contours, static_cast<int>(k), cv::Scalar(next), cv::FILLED, cv::LINE_8);
        ++next;
    }
    if (skipped > 0)
        GABLE_LOG_WARN("GlareMapUtils::extractClosedAreasIndex : more than 255 glare sources, {} left out", skipped);
    if (labels)
        *labels = next - 1;
    return index;
}

// Returns the mean position of the non-zero pixels as (column, row), with the fraction cut off:
// columns 3 and 4 average to 3. An empty mask gives (-1, -1), which callers must test before using
// it as an index.
std::pair<int, int> GlareMapUtils::computeCenterPosition(const cv::Mat& mask)
{
    float sumX = 0.f, sumY = 0.f, count = 0.f;
    if (mask.rows > 0 && mask.channels() == 1) {
        cv::Mat nonZero = mask != 0;
        for (int i = 0; i < nonZero.rows; ++i) {
            const unsigned char* row = nonZero.ptr<unsigned char>(i);
            for (int j = 0; j < nonZero.cols; ++j) {
                if (row[j] != 0) {
                    sumX += static_cast<float>(j);
                    sumY += static_cast<float>(i);
                    count += 1.f;
                }
            }
        }
    }
    if (count == 0.f) {
        GABLE_LOG_WARN("GlareMapUtils::computeCenterPosition: No true values in mask");
        return {-1, -1};
    }
    return {static_cast<int>(sumX / count), static_cast<int>(sumY / count)};
}

// Finds the sources and fills the per-source lists. It expects m_ymed to hold the median of the
// whole picture, m_ev to be summed and the angle matrices to match size. On return m_ymed is the
// background median, which the global ratings use. All lists are cleared first, so an early return
// leaves no sources from an earlier analysis.
void GlareMapUtils::compute_source(const cv::Mat& luminance, const Glare::Settings& settings, const cv::Size& size)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_source_ids.clear();
    m_source_pos_list.clear();
    m_source_xy_list.clear();
    m_theta_list.clear();
    m_pos_index_list.clear();
    m_omega_list.clear();
    m_intensity_list.clear();
    m_background_list.clear();
    m_sum_l_omega_list.clear();
    m_sum_l2_omega_list.clear();
    m_glare_list.clear();
    m_level_list.clear();
    m_color_list.clear();
    m_sources_count = 0;

    int labels = 0;
    if (settings.method == 1)
        m_indexmap = thresholdingImageIndex(luminance, settings.value, 1.f, settings.minarea, &labels);
    else
        m_indexmap = thresholdingImageIndex(luminance, m_ymed, settings.value, settings.minarea, &labels);

    const cv::Size image(size.width, size.height);
    const cv::Size swapped(size.height, size.width); // cv::Size is (columns, rows)
    // The loops below take row pointers and use at, which make no bounds checks in release builds,
    // so sizes and types are settled here once. The zenith matrix is expected with its dimensions
    // swapped.
    const bool geometryFits = luminance.type() == CV_32FC1 && luminance.size() == image &&
                              m_indexmap.size() == image && m_circle_mask.size() == image &&
                              m_theta_matrix.size() == image && m_theta_matrix.type() == CV_32FC1 &&
                              m_omega_matrix.size() == image && m_omega_matrix.type() == CV_32FC1 &&
                              m_zenith_matrix.size() == swapped && m_zenith_matrix.type() == CV_32FC1;
    if (!geometryFits) {
        if (!luminance.empty())
            GABLE_LOG_ERROR("GlareMapUtils::compute_source : the luminance image or the view geometry does not "
                            "match the size {}x{}",
                            size.width, size.height);
        if (!m_indexmap.empty())
            m_indexmap.setTo(0);
        return;
    }

    // From here on the median is that of the background alone.
    {
        cv::Mat background = cv::Mat::zeros(luminance.size(), CV_32F);
        // Source pixels stay 0 in the copy, and the median skips zeros.
        luminance.copyTo(background, m_indexmap == 0);
        m_ymed = compute_median_luminance(background);
    }

    // One pass gathers every source's pixels (row by row, as the sums and
    // the centre are formed) and the luminances inside the view disc; each
    // source's local background is then an order statistic of the disc
    // without the source's own pixels.
    struct Pixels
    {
        // L and w cover all pixels of the source, while inDisc holds only those that also went
        // into the shared disc list. It is therefore a subset of disc, and the subtraction of
        // sizes below can't wrap around.
        std::vector<float> L, w, inDisc;
        float sumX = 0.f, sumY = 0.f, count = 0.f;
    };
    // One slot more than the labels, so a label indexes its source directly and slot 0 stays
    // unused.
    std::vector<Pixels> sources(static_cast<size_t>(labels) + 1);
    std::vector<float> disc;
    for (int i = 0; i < luminance.rows; ++i) {
        const unsigned char* m = m_indexmap.ptr<unsigned char>(i);
        const unsigned char* circle = m_circle_mask.ptr<unsigned char>(i);
        const float* l = luminance.ptr<float>(i);
        const float* o = m_omega_matrix.ptr<float>(i);
        for (int j = 0; j < luminance.cols; ++j) {
            // NaNs are kept out because the sorting and binary searches below need values with a
            // consistent order.
            const bool inDisc = circle[j] != 0 && !std::isnan(l[j]);
            if (inDisc)
                disc.push_back(l[j]);
            if (m[j] == 0 || m[j] > labels)
                continue;
            Pixels& p = sources[m[j]];
            p.L.push_back(l[j]);
            p.w.push_back(o[j]);
            if (inDisc)
                p.inDisc.push_back(l[j]);
            p.sumX += static_cast<float>(j);
            p.sumY += static_cast<float>(i);
            p.count += 1.f;
        }
    }
    // Sorted once and shared by all sources, so each local background costs a sort of that
    // source's own pixels and a few binary searches rather than another pass over the image.
    std::sort(disc.begin(), disc.end());

    for (int k = 1; k <= labels; ++k) {
        Pixels& p = sources[static_cast<size_t>(k)];
        const std::vector<float>& L = p.L;
        const std::vector<float>& w = p.w;
        // Skipping guards the divisions by the pixel count. Because a label may be skipped,
        // m_source_ids stores the label itself instead of relying on the list position.
        if (L.empty())
            continue;

        float Lb = 0.f;
        std::sort(p.inDisc.begin(), p.inDisc.end());
        const size_t n = disc.size() - p.inDisc.size();
        if (n == 0) {
            GABLE_LOG_DEBUG("Warning: No background luminance data for source {}", k - 1);
        } else {
            // The element of rank n / 2 of disc minus the source: the first
            // disc value v with more than n / 2 background values up to v.
            const size_t rank = n / 2;
            auto backgroundUpTo = [&](float v) {
                const size_t all = static_cast<size_t>(std::upper_bound(disc.begin(), disc.end(), v) - disc.begin());
                const size_t own =
                    static_cast<size_t>(std::upper_bound(p.inDisc.begin(), p.inDisc.end(), v) - p.inDisc.begin());
                return all - own;
            };
            // For disc {1, 2, 3, 8, 9} and source {8, 9}, n is 3 and rank is 1. Up to 3 there are
            // three background values and up to 2 there are two, both above 1; up to 1 there is
            // just one. The search stops at index 1, so Lb is 2.
            size_t lo = 0, hi = disc.size() - 1;
            while (lo < hi) {
                const size_t mid = lo + (hi - lo) / 2;
                if (backgroundUpTo(disc[mid]) > rank)
                    hi = mid;
                else
                    lo = mid + 1;
            }
            Lb = disc[lo];
        }

        const std::pair<int, int> centre = {static_cast<int>(p.sumX / p.count), static_cast<int>(p.sumY / p.count)};
        const std::pair<int, int> xy = convertPxToXY(centre, size.height);
        // Theta depends only on the distance from the centre, so in the square images compute
        // accepts it can be read with x first, the order the zenith matrix demands.
        const float sigma = m_theta_matrix.at<float>(xy.first, xy.second);
        const float tau = m_zenith_matrix.at<float>(xy.first, xy.second);
        const double P = computePositionIndex(settings.positionindex, sigma, tau);

        float omega = 0.f, sumL = 0.f, s1 = 0.f, s2 = 0.f;
        for (float v : w)
            omega += v;
        for (float v : L)
            sumL += v;
        const size_t pairs = std::min(L.size(), w.size());
        for (size_t q = 0; q < pairs; ++q) {
            // s1 adds up L * omega for the glare rating, and s2 adds up L * L * omega for UGR and
            // DGP. Both are stored per source so the global ratings need not visit the pixels
            // again.
            s1 += L[q] * w[q];
            s2 = static_cast<float>(s2 + static_cast<double>(w[q]) * L[q] * L[q]);
        }
        // A plain mean over the pixels, not weighted by solid angle.
        const float mean = sumL / static_cast<float>(L.size());

        double G = 0.0;
        switch (settings.glareindex) {
        case Glare::UGR: G = compute_ugr_source(Lb, s2, static_cast<float>(P)); break;
        case Glare::DGP: G = compute_dgp_source(static_cast<float>(m_ev), s2, static_cast<float>(P)); break;
        // The glare rating takes the line of sight 2 degrees below the view's
        // axis: a source in the lower half of the picture is 2 degrees
        // nearer to it, one in the upper half 2 degrees farther. The centre
        // goes in with its row counted from the top, as the global rating
        // takes it, so that one source rates alike in both.
        case Glare::GR: G = compute_gr_source(Lb, s1, sigma, centre, size); break;
        }
        const auto level = Glare::glare_level(settings.glareindex, G);

        // These pushes must stay together: a push missing from one list would shift its entries
        // against all the others.
        m_source_ids.push_back(k);
        m_source_pos_list.push_back(centre);
        m_source_xy_list.push_back(xy);
        m_theta_list.push_back(sigma);
        m_pos_index_list.push_back(P);
        m_omega_list.push_back(omega);
        m_intensity_list.push_back(mean);
        m_background_list.push_back(Lb);
        m_sum_l_omega_list.push_back(s1);
        m_sum_l2_omega_list.push_back(s2);
        m_glare_list.push_back(static_cast<float>(G));
        m_level_list.push_back(level ? level->second : std::string());
        m_color_list.push_back(level ? level->first : Glare::levels[0].color);
    }
    m_sources_count = static_cast<int>(m_source_ids.size());
}

// --- ratings -------------------------------------------------------------------

double Glare::guth_position_index_above(double s, double t)
{
    return std::exp((35.2 - 0.31889 * t - 1.22 * std::exp(-2.0 * t / 9.0)) * 0.001 * s +
                    (21.0 + 0.26667 * t - 0.002963 * t * t) * 0.00001 * s * s);
}

double Glare::guth_position_index_below(double s, double t)
{
    const double ct = std::cos(t / kDegrees);
    // Stretches the angle from the line of sight by direction before it enters the exponent. For s
    // = 10 and t = 180 the factor is sqrt(1.3225) = 1.15, R becomes about 11.46 degrees and the
    // index about 1.11. It also starts at 1 for s = 0.
    const double R = std::atan(std::tan(s / kDegrees) * std::sqrt(1.0 + 0.3225 * ct * ct)) * kDegrees;
    return std::exp(0.00649 * R + 0.00021 * R * R);
}

// Weights a source by its place in the field of view; the ratings divide by the square, so a large
// index means less glare. Angles come in as radians and the formulas want degrees. A kind outside
// the two cases returns -1.
double GlareMapUtils::computePositionIndex(Glare::PosIdx kind, double sigma, double tau)
{
    const double s = sigma * kDegrees;
    const double t = tau * kDegrees;
    switch (kind) {
    case Glare::KIM:
        // This form has no upper limit and isn't 1 on the axis: with both angles 0 it is
        // exp(-21.663 / 8.772), about 0.085.
        return std::exp((s - (21.663 + 0.0866 * t + 0.0014 * t * t - 0.000009 * std::pow(t, 3))) /
                        (8.772 + 0.0853 * t + 0.0013 * t * t - 0.000009 * std::pow(t, 3)));
    case Glare::GUTH: {
        // Up to 90 degrees from the vertical the source is level with or above the line of sight;
        // beyond that the other formula applies. The result is capped at 16.
        const double P = std::fabs(t) <= 90.0 ? Glare::guth_position_index_above(s, t)
                                              : Glare::guth_position_index_below(s, t);
        return P > 16.0 ? 16.0 : P;
    }
    }
    return -1.0;
}

cv::Mat GlareMapUtils::computePositionIndexMatrix(const std::string& kind, cv::Size size, const cv::Mat& sigma,
                                                  const cv::Mat& tau)
{
    const cv::Size image(size.width, size.height);
    // An unrecognised name returns an empty matrix without a log message, unlike a size or type
    // mismatch.
    if (kind != "kim" && kind != "guth")
        return {};
    if (sigma.size() != image || tau.size() != image || sigma.type() != CV_32FC1 || tau.type() != CV_32FC1) {
        GABLE_LOG_ERROR("GlareMapUtils::computePositionIndexMatrix : the angle matrices do not match the size {}x{}",
                        size.width, size.height);
        return {};
    }
    cv::Mat result = cv::Mat::zeros(image, CV_32F);
    const bool kim = kind == "kim";
    for (int i = 0; i < image.height; ++i) {
        const float* sr = sigma.ptr<float>(i);
        const float* tr = tau.ptr<float>(i);
        float* out = result.ptr<float>(i);
        for (int j = 0; j < image.width; ++j) {
            const float s = static_cast<float>(sr[j] * kDegrees);
            const float t = static_cast<float>(tr[j] * kDegrees);
            if (kim) {
                out[j] = std::exp((s - (21.663f + 0.0866f * t + 0.0014f * t * t - 0.000009f * t * t * t)) /
                                  (8.772f + 0.0853f * t + 0.0013f * t * t - 0.000009f * t * t * t));
            } else {
                out[j] = static_cast<float>(Glare::guth_position_index_above(s, t));
            }
        }
    }
    if (kim)
        return result;
    if (image.height > 1) {
        for (int i = 0; i < image.height / 2; ++i) {
            const float* sr = sigma.ptr<float>(i);
            const float* tr = tau.ptr<float>(i);
            float* out = result.ptr<float>(i);
            for (int j = 0; j < image.width; ++j) {
                out[j] = static_cast<float>(Glare::guth_position_index_below(sr[j] * kDegrees, tr[j] * kDegrees));
            }
        }
    }
    // The cap at 16 matches computePositionIndex. The Kim branch has already returned, so its
    // values stay unlimited here as well.
    cv::min(result, 16.0, result);
    cv::max(result, 0.0, result);
    return result;
}

double GlareMapUtils::compute_ugr_source(float background, float s2, float position_index)
{
    // With a background of 25, s2 of 10000 and an index of 1, x is 0.01 * 10000 = 100 and the
    // rating 8 * 2 = 16, which is level 2. Below x = 1 the rating is negative.
    const float x = (0.25f / background) * s2 / (position_index * position_index);
    // The logarithm needs a positive argument; zero, negative and NaN values are rated 0.
    return x > 0.f ? 8.f * std::log10(x) : 0.f;
}

double GlareMapUtils::compute_dgp_source(float ev, float s2, float position_index)
{
    const float x = s2 / (position_index * std::pow(ev, 1.87f) * position_index);
    // Keeps the argument of the logarithm positive, and sends a NaN to 0 too.
    if (!(x > -1.f))
        return 0.f;
    // Adds a term for the brightness of the whole view to one for the source. For ev = 1000 and x
    // = 9 that is 0.0587 + 0.0918 + 0.16 = 0.3105, level 1.
    return std::fma(0.0000587f, ev, 0.0918f * std::log10(x + 1.f) + 0.16f);
}

double GlareMapUtils::compute_gr_source(float background, float s1, float sigma, const std::pair<int, int>& xy,
                                        cv::Size size)
{
    if (!(background > 0.f))
        return 0.f;
    constexpr double shift = 0.03490658503988659, lo = 0.026179938779914945, hi = 1.0471975511965976;
    // The row counts from the top, so a row beyond half the height is in the lower half; the
    // middle row itself counts as upper. A source 10 degrees off the axis is taken as 8 degrees in
    // the lower half and 12 in the upper.
    double a = size.height / 2 < xy.second ? sigma - shift : sigma + shift;
    // In degrees the limits are 1.5 and 60. The lower one keeps the division by the squared angle
    // finite for a source on the line of sight.
    a = std::clamp(a, lo, hi);
    const float af = static_cast<float>(a);
    const float degrees = toDegreesF(af);
    const float b = static_cast<float>(s1 * std::cos(af) * 10.f * std::pow(static_cast<double>(degrees), -2.0));
    if (!(b > 0.f))
        return 0.f;
    // When b is ten times the background term the logarithm is 1 and the rating 51, level 4. Both
    // arguments are known to be positive here because of the two early returns.
    return 24.f * std::log10(b / std::pow(0.035f * background, 0.9f)) + 27.f;
}

// Adds the sources up inside the logarithm, so the result isn't the sum of the single ratings: two
// equal sources rate 8 * log10(2), about 2.4, above one of them. If the lists differ in length,
// the surplus entries are ignored.
double GlareMapUtils::compute_ugr_global(float background, const std::vector<float>& s2,
                                         const std::vector<double>& position_index)
{
    const size_t n = std::min(s2.size(), position_index.size());
    if (n == 0)
        return 0.;
    float sum = 0.f;
    for (size_t i = 0; i < n; ++i) {
        const float p2 = static_cast<float>(position_index[i] * position_index[i]);
        sum += (0.25f / background) * s2[i] / p2;
    }
    return sum > 0.f ? 8.f * std::log10(sum) : 0.f;
}

double GlareMapUtils::compute_dgp_global(double ev, const std::vector<float>& s2,
                                         const std::vector<double>& position_index)
{
    const size_t n = std::min(s2.size(), position_index.size());
    // Without a source there is no glare to rate: 0, as the other global
    // ratings (a view's table and level read "no source" from it).
    if (n == 0)
        return 0.;
    // Raised once, since the illuminance belongs to the whole view and is the same for each
    // source.
    const double a = std::pow(ev, static_cast<double>(1.87f));
    float S = 0.f;
    for (size_t i = 0; i < n; ++i) {
        const float p2 = static_cast<float>(position_index[i] * position_index[i]);
        S += static_cast<float>(s2[i] / (p2 * a));
    }
    if (!(1.f + S > 0.f))
        return 0.;
    // The constant and the illuminance term enter once; only the part inside the logarithm grows
    // with the number of sources.
    return 0.16f + 0.0000587f * ev + 0.0918f * std::log10(1.f + S);
}

double GlareMapUtils::compute_gr_global(float background, const std::vector<float>& s1, const std::vector<float>& sigma,
                                        const std::vector<std::pair<int, int>>& xy, cv::Size size)
{
    const size_t n = std::min({s1.size(), sigma.size(), xy.size()});
    if (!(background > 0.f) || n == 0)
        return 0.;
    constexpr float shift = 0.03490658503988659f, lo = 0.026179938779914945f, hi = 1.0471975511965976f;
    float c = 0.f;
    for (size_t i = 0; i < n; ++i) {
        // The same shift and limits as in compute_gr_source, written as floats. Change them
        // together, or a view with one source would no longer rate like that source.
        float a = size.height / 2 < xy[i].second ? sigma[i] - shift : sigma[i] + shift;
        a = std::clamp(a, lo, hi);
        const float degrees = toDegreesF(a);
        c += std::cos(a) * s1[i] * 10.f / (degrees * degrees);
    }
    if (!(c > 0.f))
        return 0.;
    return 24.f * std::log10(c / std::pow(0.035f * background, 0.9f)) + 27.f;
}

// --- driver --------------------------------------------------------------------

bool GlareMapUtils::check_conditions(const ImageBuffer& result) const
{
    const std::shared_ptr<AbstractInstrument>& instrument = result.instrument;
    if (!instrument) {
        GABLE_LOG_WARN("GlareMapUtils::check_conditions : No instrument found");
        return false;
    }
    const auto sensor = instrument->getEffectiveChild<AbstractSceneNode>("sensor");
    if (!sensor) {
        GABLE_LOG_WARN("GlareMapUtils::check_conditions : No sensor found");
        return false;
    }
    if (instrument->typeName() != "fisheyecam") {
        GABLE_LOG_WARN("GlareMapUtils::check_conditions : Instrument type must be 'fisheyecam', '{}' found.",
                       instrument->typeName());
        return false;
    }
    if (sensor->typeName() != "ciexyz") {
        GABLE_LOG_WARN("GlareMapUtils::check_conditions : Sensor type needs to be 'ciexyz', '{}' found.",
                       sensor->typeName());
        return false;
    }
    const auto resolution = instrument->resolution();
    if (resolution.first != resolution.second) {
        GABLE_LOG_WARN("GlareMapUtils::check_conditions : Resolution must be square (ratio 1:1)");
        return false;
    }
    // The analysis reads every pixel of the luminance channel of a square
    // image: a placeholder without pixels, or a result of another size than
    // the instrument's, cannot be analysed.
    if (result.dummy || result.width <= 0 || result.width != result.height || !result.constChannel("Y") ||
        !result.constChannel("Y")->data) {
        GABLE_LOG_WARN("GlareMapUtils::check_conditions : Result must hold a square image with a 'Y' channel");
        return false;
    }
    return true;
}

bool GlareMapUtils::compute(const ImageBuffer& result, const Glare::Settings& settings)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // OpenCV reports what it cannot do (memory, matrix limits) by throwing;
    // the analysis reports it as a failed analysis instead.
    try {
        return computeUnlocked(result, settings);
    } catch (const cv::Exception& e) {
        GABLE_LOG_ERROR("GlareMapUtils::compute : {}", e.what());
    } catch (const std::bad_alloc&) {
        GABLE_LOG_ERROR("GlareMapUtils::compute : out of memory");
    }
    return false;
}

// Does the analysis for compute, which holds the mutex and catches what OpenCV throws. The steps
// depend on their order, since each reads members set by the one before.
bool GlareMapUtils::computeUnlocked(const ImageBuffer& result, const Glare::Settings& settings)
{
    const int channel = result.channelIndex("Y");
    if (result.width <= 0 || result.width != result.height || channel < 0 || result.dummy) {
        GABLE_LOG_ERROR("GlareMapUtils::compute : the result must be a square image with a 'Y' channel");
        return false;
    }
    // Gain and samples together form the divisor for the luminances, so zero and non-finite gains
    // are refused; the negated test also catches a NaN sample count.
    if (!(result.samples > 0.) || !(result.gain != 0.) || !std::isfinite(result.gain)) {
        GABLE_LOG_ERROR("GlareMapUtils::compute : the result holds no samples");
        return false;
    }
    const ProjectionType projection = result.instrument ? result.instrument->projection()
                                                        : AbstractInstrument::noProjection;
    const cv::Size size(result.width, result.height);

    const bool sizeChanged = size != last_size;
    const bool projectionChanged = projection != last_proj;
    // The matrices depend only on size and projection, so repeated analyses of the same view reuse
    // them.
    if (sizeChanged || projectionChanged) {
        if (sizeChanged && projectionChanged)
            GABLE_LOG_DEBUG("GlareMapUtils::compute - Recomputing matrices due to change in both size and projection.");
        else if (sizeChanged)
            GABLE_LOG_DEBUG("GlareMapUtils::compute - Recomputing matrices due to change in size.");
        else
            GABLE_LOG_DEBUG("GlareMapUtils::compute - Recomputing matrices due to change in projection.");
        m_theta_matrix = compute_radial_angle_matrix(projection, size);
        // Needs the new theta, so it must follow the line above.
        m_omega_matrix = compute_solid_angle_matrix(projection, size, m_theta_matrix);
        // Mask, azimuth and zenith depend on the size alone and survive a change of projection.
        if (sizeChanged) {
            m_circle_mask = gableBase::compute_circle_mask_matrix(size);
            m_phi_matrix = compute_azimuth_angle_matrix(size);
            m_zenith_matrix = compute_zenith_angle_matrix(size);
        }
        // The keys are stored after the matrices, so if a step above throws, a retry with the same
        // new size or projection builds them again.
        last_size = size;
        last_proj = projection;
    }

    cv::Mat luminance(size.height, size.width, CV_32F);
    // Dividing by gain and sample count turns the accumulated pixel values into luminances that
    // don't depend on how long the image was sampled.
    const double scale = result.gain * result.samples;
    for (int y = 0; y < size.height; ++y) {
        float* row = luminance.ptr<float>(y);
        for (int x = 0; x < size.width; ++x)
            row[x] = static_cast<float>(result.lightQuantity(channel, x, y, Gable::QuantitySceneRadiance) / scale);
    }

    // Median of the whole picture, needed by compute_source when its threshold is a multiple of
    // it.
    m_ymed = compute_median_luminance(luminance);

    // Must be ready before compute_source, whose DGP ratings use it. It stays 0 if the matrices
    // don't match, for instance after an unknown projection.
    m_ev = 0.;
    const cv::Mat ev = compute_vertical_illuminance_matrix(luminance, m_theta_matrix, m_omega_matrix);
    if (!ev.empty())
        m_ev = cv::sum(ev)[0];
    if (std::isnan(m_ev))
        GABLE_LOG_ERROR("Warning: Sum of ev_matrix is NaN!");
    else
        GABLE_LOG_DEBUG("first channel value : {}", m_ev);

    compute_source(luminance, settings, size);
    compute_glare_map(size);
    global_glare(settings, size);
    update_table_glare();
    return true;
}

void GlareMapUtils::compute_glare_map(const cv::Size& size)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The picture is rebuilt on every analysis, so that an analysis without
    // sources does not show the sources of an earlier one.
    cv::Mat map = cv::Mat::zeros(std::max(0, size.height), std::max(0, size.width), CV_8UC3);
    const bool indexFits = m_indexmap.size() == map.size() && m_indexmap.type() == CV_8UC1;
    for (size_t k = 0; k < m_color_list.size(); ++k) {
        const Glare::Color& c = m_color_list[k];
        GABLE_LOG_DEBUG("Color[{}]: R={}, G={}, B={}", k, c[2], c[1], c[0]);
        if (!indexFits)
            continue;
        // The stored label ties a colour to its area even if a label was skipped while the lists
        // were filled.
        const int label = k < m_source_ids.size() ? m_source_ids[k] : static_cast<int>(k) + 1;
        map.setTo(cv::Scalar(c[0], c[1], c[2]), m_indexmap == label);
    }
    // Assigning swaps in a new buffer, so a cv::Mat header someone took earlier keeps showing the
    // old picture.
    m_glaremap = map;
}

// Rates the whole view from the sums kept per source. It has to run after compute_source, when
// m_ymed is the background median. Without sources the rating is 0, which reads as level 1.
void GlareMapUtils::global_glare(const Glare::Settings& settings, const cv::Size& size)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Glare::GlIdx kind = settings.glareindex;
    switch (kind) {
    case Glare::UGR: m_global_glare = compute_ugr_global(m_ymed, m_sum_l2_omega_list, m_pos_index_list); break;
    case Glare::DGP: m_global_glare = compute_dgp_global(m_ev, m_sum_l2_omega_list, m_pos_index_list); break;
    case Glare::GR:
        m_global_glare = compute_gr_global(m_ymed, m_sum_l_omega_list, m_theta_list, m_source_pos_list, size);
        break;
    // For an unlisted kind the previous rating and its name remain as they were.
    default: return;
    }
    if (const auto level = Glare::glare_level(kind, m_global_glare))
        m_global_glare_level = level->second;
    if (kind == Glare::UGR)
        GABLE_LOG_DEBUG("# Global UGR GLARE : {} {}", m_global_glare, m_global_glare_level);
    else if (kind == Glare::DGP)
        GABLE_LOG_DEBUG("# Global DGP GLARE : {} {}", m_global_glare, m_global_glare_level);
    else
        GABLE_LOG_DEBUG("# Global GR GLARE : {} {}", m_global_glare, m_global_glare_level);
}

std::vector<int> GlareMapUtils::create_sorted_index_array(const std::vector<float>& values)
{
    std::vector<int> indices(values.size());
    std::iota(indices.begin(), indices.end(), 0);
    // Sorts positions instead of values, so one order serves all the parallel lists. {10, NaN, 25}
    // gives {2, 0, 1}. Equal ratings may come out in either order.
    std::sort(indices.begin(), indices.end(), [&values](int a, int b) { return ratedHigher(values[a], values[b]); });
    return indices;
}

// Writes the results to m_json with the sources keyed "0", "1" and so on from the strongest down.
// A source that fails a bounds check is left out, so its key is missing while sources_count still
// includes it.
void GlareMapUtils::update_table_glare()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_sorted_indices = create_sorted_index_array(m_glare_list);
    if (static_cast<int>(m_sorted_indices.size()) < m_sources_count) {
        GABLE_LOG_INFO("Insufficient sorted indices. Expected: {}, Got: {}", m_sources_count, m_sorted_indices.size());
        // The earlier table stays in m_json in this case.
        return;
    }
    nlohmann::json table = nlohmann::json::object();
    for (int j = 0; j < m_sources_count; ++j) {
        const int i = m_sorted_indices[static_cast<size_t>(j)];
        const size_t u = static_cast<size_t>(i);
        if (i < 0 || u >= m_source_pos_list.size()) {
            GABLE_LOG_WARN("Index {} out of bounds for m_source_pos_list with size {}", i, m_source_pos_list.size());
            continue;
        }
        const int x = m_source_pos_list[u].first;
        const int y = m_source_pos_list[u].second;
        // Turns the row counted from the top into a column counted from the bottom, the order of
        // the swapped layout: in a 100-pixel image row 10 becomes column 89.
        const int cTheta = m_theta_matrix.rows - 1 - y;
        if (x < 0 || cTheta < 0 || x >= m_theta_matrix.rows || cTheta >= m_theta_matrix.cols ||
            m_theta_matrix.type() != CV_32FC1) {
            GABLE_LOG_WARN("Point theta out of matrix bounds: ({}, {})", x, cTheta);
            continue;
        }
        const int cPhi = m_phi_matrix.rows - 1 - y;
        if (x < 0 || cPhi < 0 || x >= m_phi_matrix.rows || cPhi >= m_phi_matrix.cols ||
            m_phi_matrix.type() != CV_32FC1) {
            GABLE_LOG_WARN("Point phi out of matrix bounds: ({}, {})", x, cPhi);
            continue;
        }
        if (u >= m_intensity_list.size() || u >= m_background_list.size()) {
            GABLE_LOG_WARN("Index {} out of bounds for intensity or background list.", i);
            continue;
        }
        if (u >= m_omega_list.size() || u >= m_pos_index_list.size()) {
            GABLE_LOG_WARN("Index {} out of bounds for omega or pos index list.", i);
            continue;
        }
        nlohmann::json source = nlohmann::json::object();
        source["posX"] = x;
        source["posY"] = y;
        source["theta"] = roundTo(toDegreesF(m_theta_matrix.at<float>(x, cTheta)), 2);
        source["phi"] = roundTo(toDegreesF(m_phi_matrix.at<float>(x, cPhi)), 2);
        source["omega"] = roundTo(m_omega_list[u], 5);
        source["intensity"] = roundTo(m_intensity_list[u], 3);
        // Mean luminance over local background. If the background is 0 the quotient isn't finite,
        // and nlohmann::json writes such a number as null.
        source["contrast"] = m_intensity_list[u] / m_background_list[u];
        source["posIdx"] = m_pos_index_list[u];
        source["glare"] = u < m_glare_list.size() ? m_glare_list[u] : 0.f;
        source["level"] = u < m_level_list.size() ? m_level_list[u] : std::string();
        table[std::to_string(j)] = std::move(source);
    }
    table["indexmap"] = gableBase::matrixToBase64(m_indexmap);
    table["glaremap"] = gableBase::matrixToBase64(m_glaremap);
    table["ymed"] = m_ymed;
    table["ev"] = m_ev;
    table["sources_count"] = m_sources_count;
    table["global_glare"] = m_global_glare;
    table["global_glare_level"] = m_global_glare_level;
    m_json = table.dump();
}

// Rebuilds the picture, the global rating and the table from the sources already stored, without
// looking at an image again. Of the settings only glareindex has an effect; the ratings of the
// single sources stay as the last compute_source left them.
void GlareMapUtils::bake_glare_map(const Glare::Settings& settings, const cv::Size& size)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    compute_glare_map(size);
    global_glare(settings, size);
    update_table_glare();
}
