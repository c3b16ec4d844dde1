#pragma once

#include "core/ray.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

// The hit records of two rays, and whether each query reported a hit, bit
// for bit.
inline void expectSameRecord(const Ray& a, const Ray& b, bool ha, bool hb)
{
    ASSERT_EQ(ha, hb);
    auto bits = [](double v) { return std::bit_cast<uint64_t>(v); };
    EXPECT_EQ(bits(a.tNum), bits(b.tNum));
    EXPECT_EQ(bits(a.hitDen), bits(b.hitDen));
    EXPECT_EQ(bits(a.uNum), bits(b.uNum));
    EXPECT_EQ(bits(a.vNum), bits(b.vNum));
    EXPECT_EQ(a.hitPrimitive, b.hitPrimitive);
    EXPECT_EQ(a.hitInstance, b.hitInstance);
    EXPECT_EQ(a.hitLane, b.hitLane);
}

// Two occlusion queries over one segment ending at t = end, which may take
// its lanes in different orders and so report different hits: both answer
// alike, blocked exactly when the ray's nearest hit (`nearest`, found by
// closest-hit query `hadHit`) lies within the segment, and each reports a
// hit between the nearest and the end, of an instance where the nearest
// hit names one (a bare tree's hits name none).
inline void expectSameOcclusion(const Ray& nearest, bool hadHit, double end, const Ray& a, const Ray& b, bool ha,
                                bool hb)
{
    ASSERT_EQ(ha, hb);
    ASSERT_EQ(ha, hadHit && nearest.tNum / nearest.hitDen <= end);
    if (!ha)
        return;
    for (const Ray* r : {&a, &b}) {
        EXPECT_EQ(r->hitInstance != nullptr, nearest.hitInstance != nullptr);
        EXPECT_GT(r->hitDen, 0.0);
        // Up to the rounding of the quotients, which a single-precision
        // pack's hits (float numerator and denominator) carry.
        const double t0 = nearest.tNum / nearest.hitDen;
        EXPECT_GE(r->tNum / r->hitDen, t0 - 1e-6 * t0);
        EXPECT_LE(r->tNum / r->hitDen, end);
    }
}
