/*
 * Converts colours between the TriColor spaces by way of one stored form, chromaticity x, y plus
 * luminance Y. setValue brings the input to XYZ, or takes xyY directly, then moves the
 * chromaticity onto the spectral locus if it lies outside, and stores it. value rebuilds XYZ from
 * the stored form, converts it to the space asked for and rounds the result with roundedCoords.
 * Since both directions round, a colour read back in its own space may differ slightly from what
 * was given. The matrices, the sRGB curves and the locus come from color.h.
 */
#include "gabletypes/advcolor.h"

#include "gabletypes/color.h"
#include "gabletypes/gablelog.h"

#include <algorithm>
#include <cmath>

namespace GableTypes {

namespace {

using GableMath::Vec2;
using GableMath::Vec3;

// The decimal scale of m > 0: 1 for [1, 10], 10 for (10, 100], 0.1 for
// [0.1, 1), ...
float decimalScale(float m)
{
    // For m = 250, p grows from 1 to 100 and stops, as 250 is not above 1000; for m = 0.5 the
    // second loop takes p down to 0.1. Callers test m > 0 first, because for zero the second loop
    // would shrink p until it underflows.
    float p = 1.0f;
    while (m > 10.0f * p)
        p *= 10.0f;
    while (p > m)
        p *= 0.1f;
    return p;
}

// v rounded to a step q, half away from zero.
float roundTo(float v, float q)
{
    float r = v / q;
    // 0.49999997f is the float just below 0.5. An exact 0.5 still goes up to 1, because the sum
    // rounds to 1.0f, while 0.49999997 stays at 0; adding 0.5f would lift that one too.
    return q * std::trunc(r + (r < 0.0f ? -0.49999997f : 0.49999997f));
}

float nearestInteger(float v)
{
    return std::round(v);
}

double labInverse(double t)
{
    // The exact inverse of labForward: the cube undoes the cube root, and 0.128419 is 1 /
    // 7.787037. The limits match as well, 0.206897 cubed being 0.008856.
    return t > 0.20689655172413793 ? t * t * t : (t - 0.13793103448275862) * 0.12841854934601665;
}

double labForward(double t)
{
    // The straight part also covers t below zero, where a fractional power would give NaN.
    return t > 0.008856451679035631 ? std::pow(t, 1.0 / 3.0) : 7.787037037037037 * t + 0.13793103448275862;
}

// The u', v' of the white (0.9505, 1, 1.089): with d = 0.9505 + 15 + 3 * 1.089 = 19.2175, they are
// 4 * 0.9505 / d and 9 / d. They must change together with the white used in the L*a*b* branches.
constexpr double kUn = 0.19784050995186678;
constexpr double kVn = 0.46832314296864835;

bool finite(Vec3<float> const& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

} // namespace

AdvColor::AdvColor(TriColor::Space space, Vec3<float> const& coordinates)
    : m_x(0.0f), m_y(0.0f), m_Y(0.0f), m_space(space)
{
    // If the coordinates are refused, the zeros from the initialiser list remain, not the 0.3333
    // and 1 of a default colour.
    setValue(space, coordinates, nullptr);
}

AdvColor::AdvColor(TriColor const& color) : AdvColor(color.space(), Vec3<float>(color[0], color[1], color[2])) {}

Vec3<float> AdvColor::roundedCoords(TriColor::Space space, Vec3<float> const& v)
{
    Vec3<float> r = v;
    switch (space) {
    case TriColor::Space::XYZ:
    case TriColor::Space::RGB: {
        float m = std::max(v.x, std::max(v.y, v.z));
        if (!(m > 0.0f))
            return v;
        // The largest component sets one step for all three, giving it six significant digits: a
        // maximum of 0.5 has scale 0.1 and a step of 0.000001. Smaller components keep fewer
        // digits.
        float q = decimalScale(m) * 1e-5f;
        return Vec3<float>(roundTo(v.x, q), roundTo(v.y, q), roundTo(v.z, q));
    }
    case TriColor::Space::xyY:
        // Chromaticities keep four decimals: 0.31273 becomes 3127 steps, so 0.3127.
        r.x = nearestInteger(v.x * 10000.0f) * 0.0001f;
        r.y = nearestInteger(v.y * 10000.0f) * 0.0001f;
        r.z = v.z > 0.0f ? roundTo(v.z, decimalScale(v.z) * 1e-5f) : 0.0f;
        return r;
    case TriColor::Space::sRGB:
        return Vec3<float>(nearestInteger(v.x), nearestInteger(v.y), nearestInteger(v.z));
    case TriColor::Space::Lab:
    case TriColor::Space::Luv:
        // L* keeps four significant digits, so 53.237 has scale 10, a step of 0.01 and becomes
        // 53.24. The other two coordinates keep one decimal.
        r.x = v.x > 0.0f ? roundTo(v.x, decimalScale(v.x) * 0.001f) : 0.0f;
        r.y = nearestInteger(v.y * 10.0f) * 0.1f;
        r.z = nearestInteger(v.z * 10.0f) * 0.1f;
        return r;
    }
    return Vec3<float>();
}

void AdvColor::setValue(TriColor::Space space, Vec3<float> const& v, bool* changed)
{
    if (!finite(v)) {
        GABLE_LOG_WARN("AdvColor::setValue : non-finite colour coordinates ({}, {}, {}) ignored", v.x, v.y, v.z);
        if (changed)
            *changed = true;
        return;
    }
    bool stepChanged = false;
    bool haveXYZ = true;
    float X = 0.0f, Y = 0.0f, Z = 0.0f;
    // Starting from the stored chromaticity lets black, which has none of its own, keep the
    // previous one.
    float x = m_x, y = m_y;

    switch (space) {
    case TriColor::Space::XYZ: {
        Vec3<float> c(std::max(v.x, 0.0f), std::max(v.y, 0.0f), std::max(v.z, 0.0f));
        float m = std::max(c.x, std::max(c.y, c.z));
        if (m > 0.0f) {
            float q = decimalScale(m) * 1e-5f;
            c = Vec3<float>(roundTo(c.x, q), roundTo(c.y, q), roundTo(c.z, q));
        }
        stepChanged = c != v;
        X = c.x;
        Y = c.y;
        Z = c.z;
        break;
    }
    case TriColor::Space::xyY: {
        haveXYZ = false;
        Y = std::max(v.z, 0.0f);
        if (Y > 0.0f)
            Y = roundTo(Y, decimalScale(Y) * 1e-5f);
        x = nearestInteger(std::max(v.x, 0.0f) * 10000.0f) * 0.0001f;
        y = nearestInteger(std::max(v.y, 0.0f) * 10000.0f) * 0.0001f;
        // value divides by y, so a tiny y would blow up X and Z.
        if (y < 0.005f) {
            y = 0.005f;
            stepChanged = true;
        }
        break;
    }
    case TriColor::Space::sRGB: {
        Vec3<float> rgb;
        for (int i = 0; i < 3; ++i) {
            // Input runs from 0 to 255 and is rounded to whole steps before scaling. An input of
            // 300 gives about 1.18, is held at 1 and counts as changed.
            float c = nearestInteger(v[i]) * 0.003921569f;
            float k = std::min(std::max(c, 0.0f), 1.0f);
            stepChanged = stepChanged || k != c;
            rgb[i] = k;
        }
        Vec3<float> xyz = matrixXYZtoRGB(ColorSpaceSRGB).inverted() * unsRGBcurve(rgb);
        X = xyz.x;
        Y = xyz.y;
        Z = xyz.z;
        break;
    }
    case TriColor::Space::RGB: {
        Vec3<float> r = roundedCoords(TriColor::Space::RGB, v);
        // Only negative components are cut. Linear RGB has no upper limit here, so values above 1
        // pass through.
        r = Vec3<float>(std::max(r.x, 0.0f), std::max(r.y, 0.0f), std::max(r.z, 0.0f));
        stepChanged = r != v;
        Vec3<float> xyz = matrixXYZtoRGB(ColorSpaceSRGB).inverted() * r;
        X = xyz.x;
        Y = xyz.y;
        Z = xyz.z;
        break;
    }
    case TriColor::Space::Lab: {
        // The L*a*b* formulas solved backwards, 0.002 and 0.005 being 1/500 and 1/200. L* = 50
        // gives fy = 66 / 116 = 0.569 and Y = 0.184. X and Z are then scaled by the white.
        float fy = static_cast<float>((double(v.x) + 16.0) / 116.0);
        double fx = fy + double(v.y) * 0.002;
        double fz = fy - double(v.z) * 0.005;
        X = static_cast<float>(labInverse(fx) * 0.9505);
        Y = static_cast<float>(labInverse(fy));
        Z = static_cast<float>(labInverse(fz) * 1.089);
        break;
    }
    case TriColor::Space::Luv: {
        double L = v.x;
        double u = double(v.y) / (13.0 * L) + kUn;
        double w = double(v.z) / (13.0 * L) + kVn;
        double Yd = labInverse((L + 16.0) / 116.0);
        Y = static_cast<float>(Yd);
        // X = 9u / 4w times Y. With both colour coordinates at 0, u and w are those of the white
        // and the factor is 2.25 * 0.19784 / 0.46832 = 0.9505, the white's X.
        X = static_cast<float>(Yd * 2.25 * u / w);
        Z = static_cast<float>(Yd * (12.0 - 3.0 * u - 20.0 * w) / (4.0 * w));
        break;
    }
    default:
        Y = 0.0f;
        break;
    }

    if (haveXYZ) {
        if (!(std::isfinite(X) && std::isfinite(Y) && std::isfinite(Z))) {
            // An L*u*v* or L*a*b* input so far out that XYZ overflows.
            GABLE_LOG_WARN("AdvColor::setValue : colour ({}, {}, {}) has no finite XYZ, ignored", v.x, v.y, v.z);
            if (changed)
                *changed = true;
            return;
        }
        // Without luminance, or with Y alone, no new chromaticity is derived and the previous x
        // and y stay.
        if (Y != 0.0f && (X != 0.0f || Z != 0.0f)) {
            float sum = X + Y + Z;
            x = X / sum;
            y = Y / sum;
        }
    }
    // clampColor hands back an inside point untouched, so an exact comparison is enough to see
    // whether the point was moved.
    Vec2<float> clamped = clampColor(Vec2<float>(x, y));
    bool clampChanged = clamped != Vec2<float>(x, y);
    m_x = clamped.x;
    m_y = clamped.y;
    // A negative L* leads to a negative Y, which is stored as 0.
    m_Y = std::max(Y, 0.0f);
    m_space = space;
    if (changed)
        *changed = clampChanged || stepChanged;
}

Vec3<float> AdvColor::value(TriColor::Space space, bool* clipped) const
{
    float X = 0.0f, Y = 0.0f, Z = 0.0f;
    // Y / y is the sum X + Y + Z. For x = y = 0.25 and Y = 1 the sum is 4, so X = 1 and Z = 2. A y
    // of 0, left by a refused constructor input, reads as black.
    if (m_y > 0.0f) {
        Y = m_Y;
        X = Y / m_y * m_x;
        Z = Y / m_y - X - Y;
    }
    bool clip = false;
    Vec3<float> out;
    switch (space) {
    case TriColor::Space::XYZ:
        out = Vec3<float>(X, Y, Z);
        break;
    case TriColor::Space::xyY:
        out = Vec3<float>(m_x, m_y, m_Y);
        break;
    case TriColor::Space::sRGB: {
        Vec3<float> rgb = matrixXYZtoRGB(ColorSpaceSRGB) * Vec3<float>(X, Y, Z);
        Vec3<float> c(std::min(std::max(rgb.x, 0.0f), 1.0f), std::min(std::max(rgb.y, 0.0f), 1.0f),
                      std::min(std::max(rgb.z, 0.0f), 1.0f));
        if (c != rgb) {
            clip = true;
            Vec3<float> w = vectorRGBtoY(ColorSpaceSRGB);
            // Clamping shifts the luminance, so the channels are scaled back towards Y: if cutting
            // a negative channel raised it by a quarter, s is 0.8. Channels that scaling pushes
            // above 1 are held there, so Y is then met only in part.
            float s = Y / (w.x * c.x + w.y * c.y + w.z * c.z);
            if (s > 0.0f)
                for (int i = 0; i < 3; ++i)
                    c[i] = std::min(std::max(s * c[i], 0.0f), 1.0f);
        }
        out = sRGBcurve(c) * 255.0f;
        break;
    }
    case TriColor::Space::RGB: {
        Vec3<float> rgb = matrixXYZtoRGB(ColorSpaceSRGB) * Vec3<float>(X, Y, Z);
        Vec3<float> c(std::max(rgb.x, 0.0f), std::max(rgb.y, 0.0f), std::max(rgb.z, 0.0f));
        if (c != rgb) {
            clip = true;
            Vec3<float> w = vectorRGBtoY(ColorSpaceSRGB);
            float s = Y / (w.x * c.x + w.y * c.y + w.z * c.z);
            // With no upper limit in this space, scaling can restore the luminance in full.
            if (s > 0.0f)
                c = c * s;
        }
        out = c;
        break;
    }
    case TriColor::Space::Lab: {
        double fy = labForward(Y);
        out = Vec3<float>(static_cast<float>(116.0 * fy - 16.0), static_cast<float>(500.0 * (labForward(X / 0.9505) - fy)),
                          static_cast<float>(200.0 * (fy - labForward(Z / 1.089))));
        break;
    }
    case TriColor::Space::Luv: {
        double L = 116.0 * labForward(Y) - 16.0;
        double d = double(X) + 15.0 * Y + 3.0 * Z;
        out = Vec3<float>(static_cast<float>(L), static_cast<float>(13.0 * L * (4.0 * X / d - kUn)),
                          static_cast<float>(13.0 * L * (9.0 * Y / d - kVn)));
        break;
    }
    default:
        break;
    }
    if (clipped)
        *clipped = clip;
    return roundedCoords(space, out);
}

TriColor AdvColor::toTriColor(TriColor::Space space, bool* clipped) const
{
    Vec3<float> v = value(space, clipped);
    return TriColor(space, {v.x, v.y, v.z});
}

AdvColor& AdvColor::operator*=(float k)
{
    // Only Y changes, so the chromaticity needs no new clamping, and the absolute value keeps the
    // luminance from turning negative.
    m_Y = m_Y * std::fabs(k);
    return *this;
}

} // namespace GableTypes
