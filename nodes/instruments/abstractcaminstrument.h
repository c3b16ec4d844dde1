#pragma once

#include <array>

#include <cmath>
#include <string>
#include <vector>

#include "core/mediumtracker.h"
#include "nodes/instruments/abstractinstrument.h"
#include "nodes/instruments/pixelmean.h"

class AbstractTextureData;

// The base of the instruments that form an image on a flat sensor
// rectangle. It owns the sensor side of the camera: the rectangle the image
// covers and the one sensor points are drawn from, the mapping between
// sensor points and pixels in both directions (pixRay, and queuePixels with
// its box, bilinear and Mitchell-Netravali filters), the optional mask
// image, focus with autofocus and the medium the camera sits in. The
// concrete camera maps sensor points to rays.
//
// Sensor coordinates: (x, y, 0), x to the right and y up as seen along the
// view direction. Pixel column 0 is on the left (smallest x), row 0 at the
// top (largest y).
class AbstractCamInstrument : public AbstractInstrument
{
public:
    // xmin, ymin, xmax, ymax.
    struct Rect
    {
        float xmin = 0.f;
        float ymin = 0.f;
        float xmax = 1.f;
        float ymax = 1.f;

        // Bounds inclusive; a NaN coordinate is outside.
        bool contains(float x, float y) const { return x >= xmin && x <= xmax && y >= ymin && y <= ymax; }
        bool contains(const Vec3f& p) const { return contains(p.x, p.y); }
    };

    enum PixelFilter : int32_t { FilterBox = 0, FilterBilinear = 1, FilterMitchellNetravali = 2 };

    explicit AbstractCamInstrument(const std::string& name);
    AbstractCamInstrument(const AbstractCamInstrument& other) = default;

    ParameterList parameters() const override;
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    void postProcessParameters() override;
    bool prepareType(const PrepareData& data) const override;
    Ray pixRay(int x, int y) const override;
    void queuePixels(PixQueue* queue, const LightSample& sample, const Vec3f& sensorPoint,
                     const SSVec& factor) const override;
    bool pixelsFollowSensorPoint() const override { return true; }
    void postInit(const Scene& scene) override;

    // --- camera operations -----------------------------------------------------
    // Each stores a positive value and ignores anything else (NaN included).
    virtual void setAspectRatio(double ratio);
    virtual void setSensorWidth(double width);
    // Places m_imageRect and m_sampleRect from the sensor fields; nothing
    // here.
    virtual void computeSensorRect();
    // Area density of sensor points drawn uniformly from m_sampleRect; an
    // empty rectangle gives +infinity.
    virtual float sensorPdf() const;

    // --- non-virtual -------------------------------------------------------------
    // The point at the fractions (u across, v up) of m_sampleRect.
    Vec3f sampleSensorPoint(float u, float v) const;
    // The mask's transmittance at the point: the luminance of its nearest
    // texel, white 1 and black 0 (texture v grows upwards on the sensor); 1
    // without a mask.
    float getMaskValue(const Vec3f& sensorPoint) const;
    // The centre of pixel (x, y) of a width x height result on the image
    // rectangle, the point pixRay traces and queuePixels fills (rows from
    // the top); the per-pixel quantity factors and view vectors use it too.
    Vec3f pixelCentre(int x, int y, int width, int height) const;
    // The part of the image rectangle that pixel (x, y) covers, as xmin,
    // ymin, xmax, ymax (double: a small pixel's size is a difference of
    // nearby coordinates).
    std::array<double, 4> pixelRect(int x, int y, int width, int height) const;
    // The footprint of pixel (x, y) under the pixel filter: the sensor
    // points whose samples it takes, as a bounding rectangle, and the
    // integrals of f(x, y) = {a, b} weighted by the share of each point's
    // sample the pixel takes (integrating to the pixel's area), over the
    // part of the footprint inside the disc of radius R about the axis
    // (infinite: all of it), n Gauss-Legendre points per direction and
    // piece. Box: the pixel itself; bilinear: the tent over the pixel and
    // half its neighbours, folded back at the image's border;
    // Mitchell-Netravali: the kernel over the pixel and a pixel and a half
    // around it, cut at the image's border.
    std::array<double, 4> pixelFootprint(int x, int y, int width, int height) const;
    template <class F>
    std::array<double, 2> integrateOverPixel(int x, int y, int width, int height, double R, int n, F&& f) const;
    void setFocus(double distance);

    // The pixels a sensor point covers under the pixel filter, as
    // add(column, row, rowFactor, weight); the point must lie in
    // m_imageRect. Logs and queues nothing for a bilinear footprint whose
    // rows all fall outside the image.
    template <class Add>
    void forEachPixel(const Vec3f& p, Add&& add) const;
    // The fractions of the image a sensor point lies at (u across from the
    // left, v down from the top); false without an image (no resolution,
    // no row factors, a degenerate rectangle).
    bool imageFractions(const Vec3f& p, float* u, float* v) const;
    // The box filter's pixel at image fractions u, v; false outside.
    bool boxPixel(float u, float v, int* col, int* row) const;

    // The camera frame from a view direction and an up vector: D unit (the
    // zero vector becomes (1, 0, 0)), X = D x U normalised with a fallback
    // when D is parallel to U, then U = X x D.
    static void buildFrame(Vec3f* forwards, Vec3f* right, Vec3f* up);
    // The sensor parameters that the concrete cameras list but the camera
    // base converts ("sensor_ar", "sensor_width", "sensor_shift_x",
    // "sensor_shift_y"); false for other names.
    bool setSensorParameter(const std::string& name, const GableTypes::Value& value, bool* handled);

    // --- fields --------------------------------------------------------------------
    int32_t m_pixelFilter = FilterBilinear;
    bool m_autofocus = false;
    float m_aspectRatio = 1.3333f;
    float m_sensorWidth = 0.036f;
    float m_sensorShiftX = 0.f;
    float m_sensorShiftY = 0.f;
    float m_focusDistance = 0.f;
    // Orthonormalised by the concrete camera's preparation.
    mutable Vec3f m_up{0.f, 0.f, 1.f};
    Rect m_imageRect;
    mutable Rect m_sampleRect;
    MediumTrackerUnit m_mediumTracker;
    mutable std::vector<float> m_rowFactors;
    mutable const AbstractTextureData* m_mask = nullptr;

    // 1 over the integral of the Mitchell-Netravali kernel (B = C = 1/3) of
    // pixel `index` over the sample positions of an image `count` pixels
    // wide; 1 for pixels two or more away from both borders.
    static float mitchellNetravaliBorderFactor(int index, int count);
    // The Mitchell-Netravali kernel (B = C = 1/3) at the distance d (0 to 2
    // pixels) from a pixel's centre.
    static double mitchellNetravaliKernel(double d)
    {
        return d <= 1.0 ? d * d * (7.0 / 6.0 * d - 2.0) + 8.0 / 9.0
                        : ((-7.0 / 18.0 * d + 2.0) * d - 10.0 / 3.0) * d + 16.0 / 9.0;
    }

private:
    // getMaskValue with a mask.
    float maskTransmittance(const Vec3f& sensorPoint) const;
    static void logSkippedSample();
    // queuePixels' entries for a filter other than the box.
    [[gnu::noinline]] void queueFilteredPixels(PixQueue* queue, const Vec3f& p) const;
    // Warns when a flat sensor's shape makes pixels that are not square.
    void warnOnPixelShape() const;
};

inline float AbstractCamInstrument::sensorPdf() const
{
    const float w = std::max(m_sampleRect.xmax - m_sampleRect.xmin, 0.f);
    const float h = std::max(m_sampleRect.ymax - m_sampleRect.ymin, 0.f);
    return std::fabs(1.f / (w * h));
}

inline AbstractInstrument::Vec3f AbstractCamInstrument::sampleSensorPoint(float u, float v) const
{
    const Rect& r = m_sampleRect;
    return Vec3f(r.xmin * (1.f - u) + r.xmax * u, r.ymin * (1.f - v) + r.ymax * v, 0.f);
}

inline float AbstractCamInstrument::getMaskValue(const Vec3f& p) const
{
    return m_mask ? maskTransmittance(p) : 1.f;
}

template <class F>
std::array<double, 2> AbstractCamInstrument::integrateOverPixel(int x, int y, int width, int height, double R, int n,
                                                                F&& f) const
{
    // The filter's weight along one axis, in pixel units t from the
    // image's first edge: pieces [lo, hi] with the weight at both ends
    // (linear between), or, for the Mitchell-Netravali filter, the kernel
    // about the pixel's centre times the pixel's border factor.
    struct Piece {
        double lo, hi, klo, khi;
        bool cubic = false;
        double centre = 0.0, scale = 0.0;
    };
    const auto pieces = [this](int i, int count, std::array<Piece, 4>* out) {
        const double c = i + 0.5;
        if (m_pixelFilter == FilterMitchellNetravali) {
            // The kernel's four cubic pieces, cut to the image.
            const double scale = mitchellNetravaliBorderFactor(i, count);
            int k = 0;
            for (int step = -2; step < 2; ++step) {
                const double lo = std::max(c + step, 0.0), hi = std::min(c + step + 1, static_cast<double>(count));
                if (hi > lo)
                    (*out)[k++] = Piece{lo, hi, 0.0, 0.0, true, c, scale};
            }
            return k;
        }
        if (m_pixelFilter != FilterBilinear) {
            (*out)[0] = Piece{c - 0.5, c + 0.5, 1.0, 1.0};
            return 1;
        }
        int k = 0;
        if (i == 0)
            (*out)[k++] = Piece{0.0, 0.5, 1.0, 1.0};
        else
            (*out)[k++] = Piece{c - 1.0, c, 0.0, 1.0};
        if (i == count - 1)
            (*out)[k++] = Piece{c, c + 0.5, 1.0, 1.0};
        else
            (*out)[k++] = Piece{c, c + 1.0, 1.0, 0.0};
        return k;
    };
    std::array<Piece, 4> px{}, py{};
    const int nx = pieces(x, width, &px), ny = pieces(y, height, &py);
    const Rect& r = m_imageRect;
    const double sx = (static_cast<double>(r.xmax) - r.xmin) / width;
    const double sy = (static_cast<double>(r.ymax) - r.ymin) / height;
    // Columns run from xmin, rows from ymax down.
    const auto X = [&](double t) { return r.xmin + sx * t; };
    const auto Y = [&](double t) { return r.ymax - sy * t; };
    std::array<double, 2> sum{0.0, 0.0};
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j) {
            const Piece a = px[i], b = py[j];
            const double xa = X(a.lo), xb = X(a.hi), ya = Y(b.hi), yb = Y(b.lo);
            const auto weighted = [&](double u, double v) {
                const double ka = a.cubic ? a.scale * mitchellNetravaliKernel(std::fabs((u - r.xmin) / sx - a.centre))
                                          : a.klo + (a.khi - a.klo) * (xb > xa ? (u - xa) / (xb - xa) : 0.0);
                const double kb = b.cubic ? b.scale * mitchellNetravaliKernel(std::fabs((r.ymax - v) / sy - b.centre))
                                          : b.klo + (b.khi - b.klo) * (yb > ya ? (yb - v) / (yb - ya) : 0.0);
                const auto value = f(u, v);
                return std::array<double, 2>{ka * kb * value[0], ka * kb * value[1]};
            };
            const auto s = PixelMean::integrate({std::min(xa, xb), std::min(ya, yb), std::max(xa, xb), std::max(ya, yb)},
                                                R, n, weighted);
            sum[0] += s[0];
            sum[1] += s[1];
        }
    return sum;
}

inline bool AbstractCamInstrument::imageFractions(const Vec3f& p, float* u, float* v) const
{
    const int W = m_resolution[0];
    const int H = m_resolution[1];
    if (W <= 0 || H <= 0 || m_rowFactors.size() < static_cast<size_t>(H))
        return false;
    const Rect& r = m_imageRect;
    *u = (p.x - r.xmin) / std::max(r.xmax - r.xmin, 0.f);
    *v = (r.ymax - p.y) / std::max(r.ymax - r.ymin, 0.f);
    // A degenerate rectangle gives NaN or infinite fractions; nothing to
    // splat then.
    return std::isfinite(*u) && std::isfinite(*v);
}

inline bool AbstractCamInstrument::boxPixel(float u, float v, int* col, int* row) const
{
    const float W = static_cast<float>(m_resolution[0]);
    const float H = static_cast<float>(m_resolution[1]);
    const float cx = std::floor(W * u);
    const float cy = std::floor(H * v);
    if (!(cx >= 0.f && cx < W && cy >= 0.f && cy < H))
        return false;
    *col = static_cast<int>(cx);
    *row = static_cast<int>(cy);
    return true;
}

template <class Add>
void AbstractCamInstrument::forEachPixel(const Vec3f& p, Add&& add) const
{
    float u = 0.f, v = 0.f;
    if (!imageFractions(p, &u, &v))
        return;
    const int W = m_resolution[0];
    const int H = m_resolution[1];
    switch (m_pixelFilter) {
    case FilterBox: {
        int col = 0, row = 0;
        if (boxPixel(u, v, &col, &row))
            add(col, row, m_rowFactors[row], 1.f);
        return;
    }
    case FilterBilinear: {
        const float fx = u * static_cast<float>(W) - 0.5f;
        const float flx = std::floor(fx);
        if (flx + 1.f < 0.f || flx >= static_cast<float>(W))
            return;
        const int x0i = static_cast<int>(flx);
        int x0 = x0i;
        int x1 = 0;
        if (x0i == -1)
            x0 = 0;
        else
            x1 = std::min(x0i + 1, W - 1);
        const float fy = v * static_cast<float>(H) - 0.5f;
        const float fly = std::floor(fy);
        if (fly >= static_cast<float>(H) || fly + 1.f < 0.f) {
            logSkippedSample();
            return;
        }
        const int t = static_cast<int>(fly);
        const int y0 = std::max(t, 0);
        const int y1 = std::min(t + 1, H - 1);
        if (y0 >= H || y1 < 0) {
            logSkippedSample();
            return;
        }
        const float a = fx - flx;
        const float b = fy - fly;
        add(x0, y0, m_rowFactors[y0], (1.f - a) * (1.f - b));
        add(x1, y0, m_rowFactors[y0], a * (1.f - b));
        add(x0, y1, m_rowFactors[y1], (1.f - a) * b);
        add(x1, y1, m_rowFactors[y1], a * b);
        return;
    }
    case FilterMitchellNetravali: {
        // B = C = 1/3.
        auto weight = [](float d) {
            if (d <= 1.f)
                return d * d * (1.1666666f * d - 2.f) + 0.8888889f;
            return ((-0.38888887f * d + 2.f) * d - 3.3333333f) * d + 1.7777778f;
        };
        const float fx = u * static_cast<float>(W) - 0.5f;
        const float fy = v * static_cast<float>(H) - 0.5f;
        const float cx0 = std::max(0.f, std::floor(fx) - 1.f);
        const float cx1 = std::min(static_cast<float>(W - 1), std::ceil(fx) + 1.f);
        const float cy0 = std::max(0.f, std::floor(fy) - 1.f);
        const float cy1 = std::min(static_cast<float>(H - 1), std::ceil(fy) + 1.f);
        if (cx0 > cx1 || cy0 > cy1)
            return;
        const int c0 = static_cast<int>(cx0);
        const int c1 = static_cast<int>(cx1);
        const int r0 = static_cast<int>(cy0);
        const int r1 = static_cast<int>(cy1);
        float wx[4];
        float wy[4];
        // A pixel within two of the border takes the kernel's weight of the
        // samples inside the image only: divided by that share, every pixel
        // of a uniform scene reads the scene (the border rows read 12 % low
        // without it).
        for (int j = c0; j <= c1; ++j)
            wx[j - c0] = weight(std::fabs(fx - static_cast<float>(j))) * mitchellNetravaliBorderFactor(j, W);
        for (int i = r0; i <= r1; ++i)
            wy[i - r0] = weight(std::fabs(fy - static_cast<float>(i))) * mitchellNetravaliBorderFactor(i, H);
        for (int i = r0; i <= r1; ++i)
            for (int j = c0; j <= c1; ++j)
                add(j, i, m_rowFactors[i], wy[i - r0] * wx[j - c0]);
        return;
    }
    default: return;
    }
}
