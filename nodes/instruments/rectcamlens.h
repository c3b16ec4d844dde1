#pragma once

#include <cmath>

#include "core/samplers/abstractsampler.h"
#include "gabletypes/vec.h"

// The point of the rectilinear cameras' round lens of radius m_lensRadius
// about m_pos, in the plane of m_right and m_up, at the point g of the unit
// disc (uniform over the lens for g uniform over the disc); *pdf := the
// lens's area density m_lensPdf.
template <class Cam>
GableMath::Vec3<float> rectCamLensPoint(const Cam& cam, const GableMath::Vec2<float>& g, float* pdf)
{
    const float r = static_cast<float>(cam.m_lensRadius);
    if (pdf)
        *pdf = cam.m_lensPdf;
    return cam.m_pos + cam.m_right * (r * g.x) + cam.m_up * (r * g.y);
}

// The mean of cos^4 of the lens rays of the sensor point (X, Y) f, over the
// lens: they run from the lens disc towards the chief ray's point on the
// focus plane, so over the focus distance their directions are (X, Y, 1)
// less a disc of radius rho (the lens radius over the focus distance), and
// the mean of cos^4 over it is the projected solid angle of that disc seen
// from unit height over its area, 2 / (B (B + A)) in the point-to-disc view
// factor's terms (1 / (1 + X^2 + Y^2)^2 for rho 0, focus at infinity).
inline double lensMeanCos4(double X, double Y, double rho)
{
    const double a2 = X * X + Y * Y, rho2 = rho * rho;
    const double A = 1.0 + a2 - rho2;
    const double B = std::sqrt((1.0 + a2 + rho2) * (1.0 + a2 + rho2) - 4.0 * a2 * rho2);
    return 2.0 / (B * (B + A));
}
