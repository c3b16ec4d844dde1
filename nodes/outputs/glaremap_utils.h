#pragma once

// The glare computation behind the glare-map output: the per-pixel geometry
// of a fisheye view, the detection and measurement of glare sources in its
// luminance image, the UGR, DGP and GR ratings with their levels, and the
// JSON glare table that hosts read.
//
// Matrix layouts. "Image layout": element (row i, column j) is the pixel of
// row i (from the top) and column j. "Swapped layout": element (row r,
// column c) is the image point x = r, y_up = c, where y_up counts rows
// upwards from the bottom row (y_up = height - 1 - y). The zenith-angle and
// azimuth matrices are built in the swapped layout and the radial-angle
// matrix is read in it at a source's centre.

#include <array>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "nodes/instruments/abstractinstrument.h"

class ImageBuffer;

namespace Glare {

// Which rating the analysis computes (node parameter "glareindex").
enum GlIdx : int { UGR = 0, DGP = 1, GR = 2 };
// Which position-index model weighs a source (node parameter "positionindex").
enum PosIdx : int { KIM = 0, GUTH = 1 };

// A level colour: blue, green, red (the channel order of the 3-channel
// 8-bit pictures of the analysis).
using Color = std::array<int, 3>;

struct Level
{
    Color color;
    const char* name; // empty for level 0, which is never produced
};

// The seven glare levels, indexed by level number.
extern const std::array<Level, 7> levels;

// The level of a rating of the given kind: its colour and name; absent for a
// kind other than UGR, DGP and GR. A value that is not a number falls into
// the highest level.
std::optional<std::pair<Color, std::string>> glare_level(GlIdx kind, double value);
// The level number (1 to 6) of a rating, 0 for an unknown kind.
int glare_level_number(GlIdx kind, double value);

// What the source detection and the ratings take from the glare-map node.
struct Settings
{
    int method = 0;       // 0 "contrast": threshold = value x median; 1 "luminance": threshold = value
    float value = 20.f;
    int minarea = 200;    // smallest contour area of a source, pixels
    GlIdx glareindex = UGR;
    PosIdx positionindex = KIM;
};

// Guth's position index of a direction sigma degrees off the line of sight
// at the azimuth tau degrees from the vertical (0 above the line of sight,
// 180 below it), not yet held at 16. Guth's polynomial holds above the
// horizontal plane of the line of sight only (beyond tau = 90 it falls below
// 1, a source off the axis rated worse than one on it); below that plane the
// index grows with the angle R that stretches the vertical offset.
double guth_position_index_above(double sigma, double tau);
double guth_position_index_below(double sigma, double tau);

} // namespace Glare

// The process-wide glare analysis state, shared by every glare-map output.
// It keeps the geometry of the last image size and projection, and the
// sources, ratings, pictures and JSON table of the last analysis.
//
// The state is not reset between results. Callers that run an analysis and
// then read the pictures (or read them from another thread) hold mutex()
// for the whole sequence; compute() takes it as well (it is recursive).
class GlareMapUtils
{
public:
    using ProjectionType = AbstractInstrument::ProjectionType;

    static GlareMapUtils& getInstance();

    std::recursive_mutex& mutex() { return m_mutex; }

    // --- driver --------------------------------------------------------------
    // Whether the result can be analysed: a fisheye camera with a CIE XYZ
    // sensor, a square resolution and pixel data. Warns and returns false
    // otherwise.
    bool check_conditions(const ImageBuffer& result) const;
    // Runs the whole analysis (luminance image, geometry when the size or
    // projection changed, sources, vertical illuminance, global rating,
    // colour picture, JSON table). False (with an error) when the result has
    // no pixel data or no "Y" channel, or is not square.
    bool compute(const ImageBuffer& result, const Glare::Settings& settings);
    // The same with the settings of a node that offers glareSettings().
    template <class Node>
    bool compute(const ImageBuffer& result, const Node& node)
    {
        return compute(result, node.glareSettings());
    }
    // Builds m_glaremap from m_indexmap and m_color_list.
    void compute_glare_map(const cv::Size& size);
    // Sets m_global_glare and m_global_glare_level from the current sources.
    void global_glare(const Glare::Settings& settings, const cv::Size& size);
    template <class Node>
    void global_glare(const Node& node, const cv::Size& size)
    {
        global_glare(node.glareSettings(), size);
    }
    // Rebuilds m_json from the current state.
    void update_table_glare();
    // The colour picture, global rating and table of the current sources,
    // without detecting them again.
    void bake_glare_map(const Glare::Settings& settings, const cv::Size& size);
    template <class Node>
    void bake_glare_map(const Node& node, const cv::Size& size)
    {
        bake_glare_map(node.glareSettings(), size);
    }
    // Indices 0..n-1 by descending value.
    static std::vector<int> create_sorted_index_array(const std::vector<float>& values);

    // --- geometry (no state read) --------------------------------------------
    static cv::Mat compute_radial_angle_matrix(ProjectionType projection, const cv::Size& size);
    static cv::Mat compute_solid_angle_matrix(ProjectionType projection, const cv::Size& size, const cv::Mat& theta);
    static cv::Mat compute_zenith_angle_matrix(const cv::Size& size);
    static cv::Mat compute_azimuth_angle_matrix(const cv::Size& size);
    static cv::Mat compute_vertical_illuminance_matrix(const cv::Mat& luminance, const cv::Mat& theta,
                                                       const cv::Mat& omega);
    // dst = func(src) element by element; src must hold T, dst must match src.
    template <typename T, typename F>
    static void apply_func(const cv::Mat& src, cv::Mat& dst, F func)
    {
        CV_Assert(src.type() == cv::DataType<T>::type);
        CV_Assert(dst.size() == src.size() && dst.type() == src.type());
        src.forEach<T>([&dst, &func](const T& value, const int* position) {
            dst.at<T>(position[0], position[1]) = func(value);
        });
    }
    // (x, y) of a pixel to (x, height - 1 - y).
    static std::pair<int, int> convertPxToXY(const std::pair<int, int>& xy, int height)
    {
        return {xy.first, height - 1 - xy.second};
    }

    // --- source detection ----------------------------------------------------
    // Median of the positive luminances inside the circle mask; 0 for none.
    float compute_median_luminance(const cv::Mat& luminance) const;
    // Index image of the areas at or above the luminance c * d. *labels (when
    // given) receives the number of labels drawn.
    static cv::Mat thresholdingImageIndex(const cv::Mat& yChanMat, float c, float d, int minArea,
                                          int* labels = nullptr);
    // Index image (labels 1, 2, ...) of the outer areas of a mask whose
    // contour area reaches minArea; at most 255 labels. *labels (when given)
    // receives the number drawn.
    static cv::Mat extractClosedAreasIndex(const cv::Mat& mask, int minArea, int* labels = nullptr);
    // Mean column and row of the non-zero elements; (-1, -1) for none.
    static std::pair<int, int> computeCenterPosition(const cv::Mat& mask);
    // Detects and measures the sources of a square luminance image (32-bit
    // float, image layout) with the geometry matrices of its size.
    void compute_source(const cv::Mat& luminance, const Glare::Settings& settings, const cv::Size& size);
    template <class Node>
    void compute_source(const cv::Mat& luminance, const Node& node, const cv::Size& size)
    {
        compute_source(luminance, node.glareSettings(), size);
    }

    // --- ratings (no state read) ---------------------------------------------
    static double computePositionIndex(Glare::PosIdx kind, double sigma, double tau);
    static cv::Mat computePositionIndexMatrix(const std::string& kind, cv::Size size, const cv::Mat& sigma,
                                              const cv::Mat& tau);
    static double compute_ugr_source(float background, float s2, float position_index);
    static double compute_dgp_source(float ev, float s2, float position_index);
    // xy: the source's centre, its row counted from the top (the global
    // rating's convention): sources below the middle row are taken 2 degrees
    // nearer to the line of sight.
    static double compute_gr_source(float background, float s1, float sigma, const std::pair<int, int>& xy,
                                    cv::Size size);
    static double compute_ugr_global(float background, const std::vector<float>& s2,
                                     const std::vector<double>& position_index);
    // With no source: 0 (no glare to rate).
    static double compute_dgp_global(double ev, const std::vector<float>& s2,
                                     const std::vector<double>& position_index);
    static double compute_gr_global(float background, const std::vector<float>& s1, const std::vector<float>& sigma,
                                    const std::vector<std::pair<int, int>>& xy, cv::Size size);

    // --- state (read by the glare-map pictures) ------------------------------
    float m_ymed = 0.f;
    double m_ev = 0.;
    int m_sources_count = 0;
    double m_global_glare = 0.;
    std::string m_global_glare_level;
    cv::Mat m_circle_mask;   // 8-bit, image layout
    cv::Mat m_theta_matrix;  // radial angle, image layout
    cv::Mat m_phi_matrix;    // azimuth, swapped layout
    cv::Mat m_zenith_matrix; // angle from the upward vertical, swapped layout
    cv::Mat m_omega_matrix;  // solid angle per pixel, image layout
    cv::Mat m_indexmap;      // 8-bit source label per pixel, 0 = background
    std::vector<int> m_source_ids;
    std::vector<int> m_sorted_indices;
    cv::Mat m_glaremap;      // 8-bit, 3 channels blue, green, red
    std::vector<std::pair<int, int>> m_source_pos_list; // (x, y) from the top
    std::vector<std::pair<int, int>> m_source_xy_list;  // (x, y_up)
    std::vector<float> m_theta_list;
    std::vector<double> m_pos_index_list;
    std::vector<float> m_omega_list;
    std::vector<float> m_intensity_list;
    std::vector<float> m_background_list;
    std::vector<float> m_sum_l_omega_list;
    std::vector<float> m_sum_l2_omega_list;
    std::vector<float> m_glare_list;
    std::vector<std::string> m_level_list;
    std::vector<Glare::Color> m_color_list;
    std::string m_json;

    // The size and projection the geometry matrices were last built for.
    cv::Size last_size{0, 0};
    ProjectionType last_proj = AbstractInstrument::noProjection;

    GlareMapUtils() = default;
    GlareMapUtils(const GlareMapUtils&) = delete;
    GlareMapUtils& operator=(const GlareMapUtils&) = delete;

private:
    bool computeUnlocked(const ImageBuffer& result, const Glare::Settings& settings);

    std::recursive_mutex m_mutex;
};
