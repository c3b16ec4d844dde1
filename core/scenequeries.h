#pragma once

#include "gabletypes/vec.h"
#include "intersectors/arbor/aabb.h"

#include <vector>

// The arithmetic of the scene's light-transport queries that does not depend
// on path vertices: choosing an emitting instance, weighing a hit on an
// emitter, the environment's share of light samples, the media around a
// point and the placement of environment light on the scene's box. The
// scene's queries call these; they are kept apart so that each rule lives in
// one place.
namespace SceneQueries {

// The share of light samples drawn from the environment: 0.5 when both the
// environment and instances emit, 1 when only the environment does, 0 when
// only instances do (and when nothing emits).
double environmentProbability(bool environmentEmits, bool instancesEmit);

// The factor that turns the density of a hit on an emitting instance into
// the density with which light sampling chooses that point: the instance's
// light weight over the scene's total, times the instance share 1 - pE.
// A scene whose instances carry no light weight at all (lit only by its
// environment) gives 0, never 0/0. Inline: every hit of a path asks it.
inline float lightWeightFactor(float instanceWeight, float lightsTotal, double environmentProbability)
{
    if (!(lightsTotal != 0.0f))
        return 0.0f;
    const float share = static_cast<float>(static_cast<double>(instanceWeight) / static_cast<double>(lightsTotal));
    return static_cast<float>(share * (1.0 - environmentProbability));
}

// One emitting instance chosen from the cumulative table of the scene's
// light weights (first value 0, one more value than instances) with a
// uniform number u. Returns the index of the instance, its probability and
// the number left over for sampling inside the instance, or -1 when the
// table's total is 0 (or the table is empty). A number outside [0, 1) (also
// NaN) picks as 0 does.
int pickLight(const std::vector<float>& cumulative, double u, float* probability, float* leftover);

// The point rays from the environment toward p start from: back along d
// by the distance to the farthest corner of the box on each axis.
GableMath::Vec3<double> environmentRayOrigin(const AABB<double>& box, const GableMath::Vec3<double>& p,
                                             const GableMath::Vec3<float>& d);

// The density (per unit area) of entry points of environment light that
// travels along -kL: one over the box's area projected along that direction.
float environmentIncidentProbability(const AABB<double>& box, const GableMath::Vec3<float>& kL);

// An entry point of environment light travelling along kE on the face of the
// box that faces against it, 0.001 before the face; returns its density per
// unit area (the reciprocal of the projected area).
float sampleEnvironmentIncidentPoint(const AABB<double>& box, const GableMath::Vec3<float>& kE, double u1,
                                     double u2, GableMath::Vec3<double>* position);

// Logs the warning of a medium search that met too many surfaces.
void warnLongMediumLoop();

// The largest number of surfaces followed when looking for the media around
// a point.
constexpr int maxMediumHits = 100001;

// Finds the media that contain the origin of a ray by following it to
// infinity. next(&medium, &backFace) moves the ray to its next surface and
// answers false when there is none; medium is that surface's medium (null
// for none) and backFace whether the ray hit it from behind, leaving the
// medium. A medium the ray leaves contains the origin and is entered into
// unit; a medium the ray enters is remembered and, at the end, exited from
// unit again (so a medium entered and left further along cancels out).
// After maxMediumHits surfaces unit is emptied and false returned.
template <class Unit, class Medium, class NextHit>
bool traceOriginMedia(Unit* unit, NextHit&& next)
{
    std::vector<Medium*> pending;
    for (int hits = 0; hits < maxMediumHits; ++hits) {
        Medium* medium = nullptr;
        bool backFace = false;
        if (!next(&medium, &backFace)) {
            for (Medium* m : pending)
                unit->exitMedium(m);
            return true;
        }
        if (!medium)
            continue;
        if (backFace)
            unit->enterMedium(medium);
        else
            pending.push_back(medium);
    }
    warnLongMediumLoop();
    *unit = Unit();
    return false;
}

} // namespace SceneQueries
