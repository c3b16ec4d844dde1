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
