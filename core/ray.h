#pragma once

#include "gabletypes/vec.h"

#include <immintrin.h>

#include <cstdint>

class Bounce;
class Instance;

// A half-line with double-precision origin and direction, float copies of
// both, precomputed inverse directions and a hit record kept as ratios:
// the accepted range is tMinNum / tMinDen < t < tNum / hitDen, and a hit's
// surface parameters are uNum / hitDen and vNum / hitDen. A denominator of 0
// makes a bound infinite. Intersection routines compare by cross
// multiplication and never divide.
class Ray
{
public:
    GableMath::Vec3<double> origin;
    GableMath::Vec3<double> direction;
    GableMath::Vec3<double> inverseDirection;
    GableMath::Vec3<float> originF;
    GableMath::Vec3<float> directionF;
    GableMath::Vec3<float> inverseDirectionF;
    double tMinNum = 0.0;
    double tMinDen = 1.0;
    double uNum = 0.0;
    double vNum = 0.0;
    double tNum = 1.0;
    double hitDen = 0.0;
    Instance* hitInstance = nullptr;
    int32_t hitPrimitive = 0;
    // Set by a caller whose consecutive rays start close together and run
    // nearly parallel (a camera's, sample after sample of one pixel or its
    // neighbours): a large tree then picks the lanes to visit by branches,
    // which such rays train, instead of by selects. It changes no hit, only
    // the speed; a ray made anew is not coherent.
    bool coherent = false;
    // The tree leaf's lane whose test gave the hit (ArborDetail::packLane:
    // a double pack's address, its lane and its kind), so that the hit
    // geometry can read the triangle's corners from the leaf the test has
    // just read instead of from its own lists; 0 when the hit came from
    // elsewhere. Only a hit written by such a test sets it, so it is
    // meaningful only beside a triangle hit of the engine's own tree.
    uintptr_t hitLane = 0;

    Ray() = default;
    Ray(const GableMath::Vec3<double>& o, const GableMath::Vec3<double>& d) { set(o, d); }
    Ray(const GableMath::Vec3<double>& o, const GableMath::Vec3<float>& d)
    {
        set(o, GableMath::Vec3<double>(d));
    }
    Ray(const GableMath::Vec3<float>& o, const GableMath::Vec3<float>& d)
    {
        set(GableMath::Vec3<double>(o), GableMath::Vec3<double>(d));
    }

    // True once something was hit.
    bool hasHit() const { return hitDen != 0.0; }

    // Lets the hit instance fill the vertex from this ray's hit; nothing
    // happens without a hit instance.
    void setBounceCollided(Bounce* bounce) const;

    // query(&copy) on a copy of this ray with origin o and direction d (the
    // ray mapped into another space, with the same distances along it) and
    // this ray's range and hit record; a hit goes back into this ray's hit
    // record (its origin, direction and range stay).
    template <class Query>
    bool queryMapped(const GableMath::Vec3<double>& o, const GableMath::Vec3<double>& d, Query&& query)
    {
        Ray local(o, d);
        local.tMinNum = tMinNum;
        local.tMinDen = tMinDen;
        local.tNum = tNum;
        local.hitDen = hitDen;
        local.uNum = uNum;
        local.vNum = vNum;
        local.hitPrimitive = hitPrimitive;
        local.coherent = coherent;
        if (!query(&local))
            return false;
        tNum = local.tNum;
        hitDen = local.hitDen;
        uNum = local.uNum;
        vNum = local.vNum;
        hitPrimitive = local.hitPrimitive;
        hitLane = local.hitLane;
        return true;
    }

private:
    // Each vector made in one register and stored whole (the fourth lanes
    // zero): the intersectors load them two or four lanes at a time, and a
    // load that spans the stores of single components waits until they
    // have all left the store queue.
    void set(const GableMath::Vec3<double>& o, const GableMath::Vec3<double>& d)
    {
        const __m256d O = _mm256_setr_pd(o.x, o.y, o.z, 0.0);
        const __m256d D = _mm256_setr_pd(d.x, d.y, d.z, 0.0);
        // 1 / 1 in the fourth lane, so that no lane divides by zero, then 0.
        const __m256d I = _mm256_blend_pd(_mm256_div_pd(_mm256_set1_pd(1.0), _mm256_blend_pd(D, _mm256_set1_pd(1.0), 8)),
                                          _mm256_setzero_pd(), 8);
        _mm256_storeu_pd(&origin.x, O);
        _mm256_storeu_pd(&direction.x, D);
        _mm256_storeu_pd(&inverseDirection.x, I);
        _mm_store_ps(&originF.x, _mm256_cvtpd_ps(O));
        _mm_store_ps(&directionF.x, _mm256_cvtpd_ps(D));
        _mm_store_ps(&inverseDirectionF.x, _mm256_cvtpd_ps(I));
    }
};
