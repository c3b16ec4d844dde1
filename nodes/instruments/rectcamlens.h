#pragma once

#include "core/mediumtracker.h"
#include "core/samplers/abstractsampler.h"
#include "nodes/instruments/abstractinstrument.h"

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

// The lens sample of the rectilinear cameras: a sensor point from the next
// two sampler numbers (the second across, the first up), a point on the
// lens, and the ray through both. direction(s, L, &factor, &valid) gives
// the ray's direction, its factor from sensor area to solid angle, and
// whether the lens lets the ray through (valid 1, else 0; it starts at 1
// for cameras that never refuse a ray). The sample looks along the
// camera's forwards axis from a point in space.
template <class Cam, class Direction>
void sampleRectCamLens(const Cam& cam, AbstractSampler* sampler, InstrumentSample* sample, MediumTracker* tracker,
                       Direction&& direction)
{
    using Vec3f = GableMath::Vec3<float>;
    if (tracker)
        tracker->unit = cam.m_mediumTracker;
    const float u1 = static_cast<float>(sampler->next());
    const float u2 = static_cast<float>(sampler->next());
    const Vec3f s = cam.sampleSensorPoint(u2, u1);
    sample->sensorPoint = s;
    const float ps = cam.sensorPdf();
    const Vec3f L = cam.sampleLensPoint(sampler, &sample->positionPdf);
    sample->position = GableMath::Vec3<double>(L);
    float factor = 0.f, valid = 1.f;
    sample->direction = direction(s, L, &factor, &valid);
    sample->directionPdf = ps * factor;
    sample->normal = cam.m_forwards;
    sample->tangent = cam.m_right;
    sample->atInfinity = false;
    sample->offSurface = false;
    sample->instance = nullptr;
    sample->weight = cam.getGain(s) * valid;
}
