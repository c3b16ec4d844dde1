/*
 * Lets a path go straight on, with its weight unchanged once the cosine is counted.
 */
#include "nodes/bsdfs/nullbsdf.h"

#include <cmath>

#include "core/stokesvectors.h"

void NullBsdf::samplePdf(Bounce* bounce, AbstractSampler*) const { passthroughStep(bounce); }

float NullBsdf::pdf(const Bounce& bounce, const Vec3f&, const Vec3f&, bool) const
{
    return bounce.directionState == Passthrough ? 1.f : 0.f;
}

void NullBsdf::multiply(StokesVectors* sv, const Bounce& bounce) const
{
    const float z = std::fabs(toT(bounce).z);
    // A grazing passthrough carries nothing (and must not divide by 0).
    if (bounce.directionState != Passthrough || z == 0.f) {
        setZero(sv);
        return;
    }
    // Cancels the cosine factor of the light transport integral: at z = 0.5 the scale doubles, and
    // 2 * 0.5 = 1.
    sv->scale /= z;
}
