#pragma once

#include <immintrin.h>
#include <utility>
#include <vector>

#include "nodes/filters/ssemath.h"

// Eight-lane natural logarithm of the noise killer: -inf at 0, NaN below 0
// and for NaN, +inf at +inf (the four-lane routine on each half).
namespace NoiseKillerMath {

inline __m256 log8(__m256 x)
{
    const __m128 lo = FilterMath::sse_log_ps(_mm256_castps256_ps128(x));
    const __m128 hi = FilterMath::sse_log_ps(_mm256_extractf128_ps(x, 1));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

// The search offsets of the non-local means: (0, 0) and one of every pair
// {d, -d} of the (2a + 1)^2 window.
inline std::vector<std::pair<int, int>> searchOffsets(int a)
{
    std::vector<std::pair<int, int>> out;
    for (int dy = 0; dy <= a; ++dy)
        out.emplace_back(0, dy);
    for (int dx = 1; dx <= a; ++dx)
        for (int dy = -a; dy <= a; ++dy)
            out.emplace_back(dx, dy);
    return out;
}

} // namespace NoiseKillerMath
