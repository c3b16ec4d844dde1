#pragma once

#include "core/samplers/abstractsampler.h"
#include "gabletypes/vec.h"

// A point drawn uniformly on the rectilinear cameras' round lens of radius
// m_lensRadius about m_pos, in the plane of m_right and m_up; *pdf := the
// lens's area density m_lensPdf.
template <class Cam>
GableMath::Vec3<float> sampleRectCamLensPoint(const Cam& cam, AbstractSampler* sampler, float* pdf)
{
    const auto g = sampler->sampleUnitDiscF();
    const float r = static_cast<float>(cam.m_lensRadius);
    if (pdf)
        *pdf = cam.m_lensPdf;
    return cam.m_pos + cam.m_right * (r * g.x) + cam.m_up * (r * g.y);
}
