/*
 * Maps directions to points in a window of an image and back, under one of three projections, and
 * turns the image's importance into a sampling density over directions. A call to build comes
 * first: it sets the projection and window that the look-ups read and, on request, fills one table
 * per texel row and a marginal table over the rows. Sampling draws a uv point from these tables
 * and maps it to a direction, while pdf goes from direction to uv and evaluates the same density.
 * Spectrum look-ups need the window but not the tables.
 */
#include "distributions/spheremapdistribution.h"

#include "core/samplers/abstractsampler.h"
#include "gabletypes/fastmath.h"
#include "gabletypes/gablelog.h"

#include <algorithm>
#include <cmath>

namespace {

// The negated comparison also sends NaN to 0, so bilinearCoords never converts a NaN to an
// integer.
float clamp01(float x)
{
    if (!(x >= 0.0f))
        return 0.0f;
    return x > 1.0f ? 1.0f : x;
}

} // namespace

SphereMapDistribution::SphereMapDistribution()
    : projection(Equidistant)
    , data(nullptr)
    , maxAngle(0.0f)
    , inverseMaxAngle(0.0f)
    , pdfNormalisation(0.0f)
    , originX(0)
    , originY(0)
    , width(0)
    , height(0)
    , integratedImportance(0.0f)
    , integratedPower(0.0f)
    , integratedDecay(0.0f)
    , integratedLuminousPower(0.0f)
{
}

SphereMapDistribution::~SphereMapDistribution() = default;

// The jacobian is the uv area covered per unit of solid angle at d, so multiplying a density over
// uv by it gives one per solid angle. With Equidistant and a maximum angle of 90 degrees, a
// direction 45 degrees off the axis along x lands at radius 0.5, that is u = 0.75, v = 0.5.
GableMath::Vec2<float> SphereMapDistribution::tangentSpaceToUv(GableMath::Vec3<float> d, float* jacobian) const
{
    float cx = d.x, cy = d.y;
    switch (projection) {
    case Equidistant: {
        const float rho = std::sqrt(d.x * d.x + d.y * d.y);
        const float invMax2 = inverseMaxAngle * inverseMaxAngle;
        if (rho > 0.0f) {
            const float theta = FastMath::acos(d.z);
            const float k = theta / rho;
            cx = d.x * k * inverseMaxAngle;
            cy = d.y * k * inverseMaxAngle;
            if (jacobian)
                *jacobian = k * 0.25f * invMax2;
        } else {
            // On the axis theta / rho is 0 / 0; its limit for small angles is 1, so the factor
            // drops out here and in the jacobian.
            cx = d.x * inverseMaxAngle;
            cy = d.y * inverseMaxAngle;
            if (jacobian)
                *jacobian = 0.25f * invMax2;
        }
        break;
    }
    case Equisolid: {
        // The squared radius comes out as 1 - z, so the rim of the unit circle is 90 degrees off
        // the axis. The lower bound keeps the division finite for z = -1.
        const float k = 1.0f / std::sqrt(std::fmax(d.z + 1.0f, 1e-30f));
        cx = d.x * k;
        cy = d.y * k;
        if (jacobian)
            *jacobian = 0.125f;
        break;
    }
    case Orthographic:
        // Directions at or below the horizon share their x and y with ones above it; the zero
        // jacobian keeps their density at zero.
        if (jacobian)
            *jacobian = d.z > 0.0f ? 0.25f * d.z : 0.0f;
        break;
    default:
        break;
    }
    return GableMath::Vec2<float>(0.5f + 0.5f * cx, 0.5f + 0.5f * cy);
}

// Inverse of tangentSpaceToUv, with the same meaning of the jacobian: uv area per solid angle, not
// its reciprocal.
GableMath::Vec3<float> SphereMapDistribution::uvToTangentSpace(GableMath::Vec2<float> uv, float* jacobian) const
{
    const float a = 2.0f * uv.x - 1.0f;
    const float b = 2.0f * uv.y - 1.0f;
    const float s = a * a + b * b;
    switch (projection) {
    case Equisolid: {
        // In the corners of the square s reaches 2, where rounding could make the root's argument
        // negative.
        const float k = std::sqrt(std::fmax(0.0f, 2.0f - s));
        if (jacobian)
            *jacobian = 0.125f;
        return GableMath::Vec3<float>(a * k, b * k, 1.0f - s);
    }
    case Orthographic: {
        // Points outside the unit circle show no direction: z and the jacobian become 0, so a
        // density computed from them is 0.
        const float z = s > 1.0f ? 0.0f : std::sqrt(1.0f - s);
        if (jacobian)
            *jacobian = 0.25f * z;
        return GableMath::Vec3<float>(a, b, z);
    }
    case Equidistant: {
        const float rho = std::sqrt(s);
        const float invMax2 = inverseMaxAngle * inverseMaxAngle;
        if (!(rho > 0.0f)) {
            if (jacobian)
                *jacobian = 0.25f * invMax2;
            return GableMath::Vec3<float>(0.0f, 0.0f, 1.0f);
        }
        const float theta = rho * maxAngle;
        float sn, cs;
        FastMath::sincos(theta, &sn, &cs);
        if (jacobian)
            *jacobian = sn > 0.0f ? (theta / sn) * 0.25f * invMax2 : 0.25f * invMax2;
        return GableMath::Vec3<float>(a / rho * sn, b / rho * sn, cs);
    }
    // The jacobian is left untouched here, so callers set theirs to 0 beforehand.
    default:
        return GableMath::Vec3<float>(0.0f, 0.0f, 0.0f);
    }
}

// Texels sit on the ends of the uv range: 0 is the window's first texel and 1 its last. With a
// width of 5, u = 0.6 gives X = 2.4, so texels 2 and 3 with weights 0.6 and 0.4. At u = 1 both
// indices are texel 4 and its weight wx0 is 1. The indices returned include the window's origin.
SphereMapDistribution::BilinearCoords SphereMapDistribution::bilinearCoords(const GableMath::Vec2<float>& uv) const
{
    BilinearCoords c;
    const int w = std::max(width, 1), h = std::max(height, 1);
    const float X = float(w - 1) * clamp01(uv.x);
    const float Y = float(h - 1) * clamp01(uv.y);
    const int x0 = std::min(int(std::floor(X)), w - 1);
    const int y0 = std::min(int(std::floor(Y)), h - 1);
    const int x1 = std::min(x0 + 1, w - 1);
    const int y1 = std::min(y0 + 1, h - 1);
    c.x0 = unsigned(x0) + originX;
    c.x1 = unsigned(x1) + originX;
    c.y0 = unsigned(y0) + originY;
    c.y1 = unsigned(y1) + originY;
    c.wx1 = X - float(x0);
    c.wx0 = 1.0f - c.wx1;
    c.wy1 = Y - float(y0);
    c.wy0 = 1.0f - c.wy1;
    return c;
}

// The result is per solid angle. It stays 0 while pdfNormalisation is 0, as on an object whose
// tables were not built.
float SphereMapDistribution::pdf(const GableMath::Vec3<float>& direction) const
{
    if (!data || width < 1 || height < 1)
        return 0.0f;
    float j = 0.0f;
    const GableMath::Vec2<float> uv = tangentSpaceToUv(direction, &j);
    if (!onImage(uv))
        return 0.0f;
    return j * data->getImportance(bilinearCoords(uv)) * pdfNormalisation;
}

// The image is kept by pointer and read by later look-ups. A w or h below 1 means the rest of the
// image from the origin. Without buildTables the call ends after setting the window, and tables,
// totals and pdfNormalisation keep their earlier values.
void SphereMapDistribution::build(const SphereMapImage* image, Projection proj, float angle, int ox, int oy, int w,
                                  int h, bool buildTables)
{
    data = image;
    projection = proj;
    // The test also catches NaN and infinity. Only Equidistant uses the angle in its mapping, so
    // the other projections take the default without a warning.
    if (!(angle > 0.0f && std::isfinite(angle))) {
        if (proj == Equidistant)
            GableLog::getInstance()->log(spdlog::level::warn, VerboseNormal, __FILE__, __LINE__, "build",
                                         "SphereMapDistribution::build : invalid angle, using 90 degrees");
        angle = float(M_PI / 2.0);
    }
    maxAngle = angle;
    inverseMaxAngle = 1.0f / angle;

    // The window must lie inside the image.
    const long long iw = image ? (long long)image->width() : 0;
    const long long ih = image ? (long long)image->height() : 0;
    // The sums below are done in long long because origin plus size could overflow an int.
    long long x = std::max(ox, 0), y = std::max(oy, 0);
    if (x > iw)
        x = iw;
    if (y > ih)
        y = ih;
    long long ww = w >= 1 ? w : iw - x;
    long long hh = h >= 1 ? h : ih - y;
    // For an image 100 texels wide, an origin of 80 and a width of 50 end at 130, so the width is
    // cut to 20.
    if (ox < 0 || oy < 0 || x + ww > iw || y + hh > ih) {
        if (image)
            GableLog::getInstance()->log(spdlog::level::warn, VerboseNormal, __FILE__, __LINE__, "build",
                                         "SphereMapDistribution::build : window outside the image, clipped");
        ww = std::min(ww, iw - x);
        hh = std::min(hh, ih - y);
    }
    originX = unsigned(x);
    originY = unsigned(y);
    width = image ? int(std::max(ww, 0LL)) : 0;
    height = image ? int(std::max(hh, 0LL)) : 0;

    if (!buildTables)
        return;

    rows.clear();
    marginal = TableDistribution1D(height);
    pdfNormalisation = 0.0f;
    integratedImportance = integratedPower = integratedDecay = integratedLuminousPower = 0.0f;
    // The spacing between texels divides by width - 1 and height - 1. Returning here leaves rows
    // empty, which sampleDirection takes as nothing to sample.
    if (width < 2 || height < 2) {
        if (image)
            GableLog::getInstance()->log(spdlog::level::warn, VerboseNormal, __FILE__, __LINE__, "build",
                                         "SphereMapDistribution::build : window of {} x {} texels is too small",
                                         width, height);
        return;
    }
    rows.assign(std::size_t(height), TableDistribution1D(width));
    std::vector<double> sums;
    // Trapezoidal weights over the unit uv square: border texels count half and corners a quarter,
    // so they sum to 1. For 3 x 3 texels that is 1/4 for the centre, 4 x 1/8 for the edges and 4 x
    // 1/16 for the corners.
    const double base = 1.0 / (double(height - 1) * double(width - 1));
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            const GableMath::Vec2<float> uv(float(i) / float(width - 1), float(j) / float(height - 1));
            double wgt = base;
            if (j == 0 || j == height - 1)
                wgt *= 0.5;
            if (i == 0 || i == width - 1)
                wgt *= 0.5;
            float jac = 0.0f;
            const GableMath::Vec3<float> d = uvToTangentSpace(uv, &jac);
            // Importance enters the tables unweighted by the jacobian, since sampling happens in
            // uv; pdf and sampleDirection apply the jacobian afterwards.
            rows[j].appendValue(image->getImportance(originX + i, originY + j));
            double projected = 0.0;
            if (projection == Orthographic) {
                // Texels outside the inscribed disc show no direction.
                const float a = 2.0f * uv.x - 1.0f, b = 2.0f * uv.y - 1.0f;
                // Here z / jacobian is 4 everywhere inside the circle; using the constant avoids 0
                // / 0 on the rim, where both vanish.
                projected = a * a + b * b <= 1.0f ? wgt * 4.0 : 0.0;
            } else if (d.z > 0.0f && jac > 0.0f) {
                // Dividing by the jacobian turns the uv area into solid angle, and d.z adds the
                // cosine factor. Directions at or below the horizon add nothing to the integrals.
                projected = wgt * d.z / jac;
            }
            image->accumulate(sums, originX + i, originY + j, projected);
        }
        marginal.appendValue(rows[j].totalImportance());
    }
    integratedDecay = image->accumulatedDecay(sums);
    integratedImportance = image->accumulatedImportance(sums);
    integratedPower = image->accumulatedPower(sums);
    integratedLuminousPower = image->accumulatedLuminousPower(sums);
    const float total = marginal.totalImportance();
    // An all-black window has no importance to divide by, so its density becomes 0.
    pdfNormalisation = total > 0.0f ? float(std::max(height - 1, 1)) * float(std::max(width - 1, 1)) / total : 0.0f;
}

GableMath::Vec3<float> SphereMapDistribution::sampleDirection(AbstractSampler* sampler, float* pdfOut) const
{
    // Both numbers are drawn before the early return, so these two draws happen whether or not
    // there are tables.
    const float u1 = float(sampler->next());
    const float u2 = float(sampler->next());
    if (!data || rows.empty()) {
        if (pdfOut)
            *pdfOut = 0.0f;
        return GableMath::Vec3<float>(0.0f, 0.0f, 0.0f);
    }
    unsigned r = 0;
    float f = 0.0f;
    const float v = marginal.sampleBilinear(u2, nullptr, &r, &f);
    const unsigned r1 = rows.size() > 1 ? std::min<unsigned>(r + 1, unsigned(rows.size()) - 1) : 0;
    const float t0 = rows[r].totalImportance();
    const float t1 = rows[r1].totalImportance();
    // Between two rows the density along u is a blend of both, weighted by (1 - f) * t0 and f *
    // t1. Picking one row with that probability and sampling it alone reproduces the blend: t0 =
    // 1, t1 = 3 and f = 0.5 give den = 2 and p = 0.75 for the upper row.
    const float den = (1.0f - f) * t0 + t1 * f;
    const float p = den > 0.0f ? t1 * f / den : 0.0f;
    const TableDistribution1D& row = sampler->branchingTest(p) ? rows[r1] : rows[r];
    const float u = row.sampleBilinear(u1, nullptr, nullptr, nullptr);
    float jac = 0.0f;
    const GableMath::Vec2<float> uv(u, v);
    const GableMath::Vec3<float> d = uvToTangentSpace(uv, &jac);
    // Same formula as pdf, evaluated at the sampled uv, which saves mapping the direction back.
    if (pdfOut)
        *pdfOut = jac * data->getImportance(bilinearCoords(uv)) * pdfNormalisation;
    return d;
}

SSVec SphereMapDistribution::packedIntensitySpectrum(const GableMath::Vec3<float>& direction, unsigned packet) const
{
    if (!data || width < 1 || height < 1)
        return SSVec(0.0f);
    const GableMath::Vec2<float> uv = tangentSpaceToUv(direction, nullptr);
    if (!onImage(uv))
        return SSVec(0.0f);
    return data->getPackedSpectrum(bilinearCoords(uv), packet, 0);
}

// Differs from packedIntensitySpectrum only in the last argument passed to the image, 8 instead of
// 0.
SSVec SphereMapDistribution::packedCoefficientSpectrum(const GableMath::Vec3<float>& direction, unsigned packet) const
{
    if (!data || width < 1 || height < 1)
        return SSVec(0.0f);
    const GableMath::Vec2<float> uv = tangentSpaceToUv(direction, nullptr);
    if (!onImage(uv))
        return SSVec(0.0f);
    return data->getPackedSpectrum(bilinearCoords(uv), packet, 8);
}
