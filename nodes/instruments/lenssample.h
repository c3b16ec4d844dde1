#pragma once

#include "core/mediumtracker.h"
#include "core/samplers/abstractsampler.h"
#include "nodes/instruments/abstractinstrument.h"

#include <immintrin.h>
#include <type_traits>

// The lens sample of the cameras with a lens in space: a sensor point from
// the next two sampler numbers (the second across, the first up), a point
// on the lens from the unit-disc point of the two after them
// (cam.lensPoint, as AbstractSampler::sampleUnitDiscF maps them), and the
// ray through both. direction(s, L, &factor, &weight)
// gives the ray's direction from the sensor point s and the lens point L,
// its factor from sensor area to solid angle and the sample's weight; a
// direction that also takes the unit-disc point, direction(s, L, g,
// &factor, &weight), gets it after L (the lens offset without the
// cancellation of L less the lens centre). The sample looks along
// `forwards` from a point in space. A `pointLens` (a pinhole) takes the
// lens centre, the unit disc's centre, for every sample: its two numbers
// are drawn all the same, so that the later ones stay where they are.
template <class Cam, class Direction>
void sampleCamLens(const Cam& cam, const GableMath::Vec3<float>& forwards, AbstractSampler* sampler,
                   InstrumentSample* sample, MediumTracker* tracker, Direction&& direction, bool pointLens = false)
{
    using Vec3f = GableMath::Vec3<float>;
    if (tracker)
        tracker->unit = cam.m_mediumTracker;
    // The four numbers in two registers and made floats in one: written to
    // a buffer by the sampler and read back two at a time, each read would
    // wait for the two stores it spans.
    const __m128d lo = sampler->nextPair();
    const __m128d hi = sampler->nextPair();
    const __m128 u = _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
    const float u1 = _mm_cvtss_f32(u);
    const float u2 = _mm_cvtss_f32(_mm_movehdup_ps(u));
    const Vec3f s = cam.sampleSensorPoint(u2, u1);
    // Stored as one vector of its four lanes: built on the stack in two
    // halves and copied whole, the copy's load would wait for both stores.
    _mm_store_ps(&sample->sensorPoint.x, _mm_setr_ps(s.x, s.y, s.z, 0.f));
    const float ps = cam.sensorPdf();
    const __m128 u34 = _mm_movehl_ps(u, u);
    const auto disc = pointLens ? GableMath::Vec2<float>(0.f, 0.f)
                                : AbstractSampler::unitDiscF(_mm_cvtss_f32(u34), _mm_cvtss_f32(_mm_movehdup_ps(u34)));
    const Vec3f L = cam.lensPoint(disc, &sample->positionPdf);
    sample->position = GableMath::Vec3<double>(L);
    float factor = 0.f;
    if constexpr (std::is_invocable_v<Direction&, const Vec3f&, const Vec3f&, const GableMath::Vec2<float>&, float*,
                                      float*>)
        sample->direction = direction(s, L, disc, &factor, &sample->weight);
    else
        sample->direction = direction(s, L, &factor, &sample->weight);
    sample->directionPdf = ps * factor;
    sample->normal = forwards;
    sample->tangent = cam.m_right;
    sample->atInfinity = false;
    sample->offSurface = false;
    sample->instance = nullptr;
}
