#pragma once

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
