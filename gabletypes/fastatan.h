#pragma once

#include <algorithm>

// The arctangent in single precision without a library call, in turns
// (1 turn = 2 pi): the ratio of the smaller to the larger of two
// non-negative numbers lies in [0, 1], where an odd minimax polynomial of
// degree 15 (8 coefficients, Horner's scheme) gives atan(t) / (2 pi) within
// 3e-8 turns including the rounding of the evaluation; the octant is then
// unfolded by reflections, which are exact at 0, 1/4 and 1/2 turn.
namespace FastAtan {

// atan(t) / (2 pi) for t in [0, 1].
inline float atanTurnsUnit(float t)
{
    const float s = t * t;
    float p = -0.00064530416f;
    p = p * s + 0.0034795972f;
    p = p * s - 0.008898722f;
    p = p * s + 0.015346033f;
    p = p * s - 0.022136271f;
    p = p * s + 0.031745944f;
    p = p * s - 0.053046122f;
    p = p * s + 0.15915483f;
    return p * t;
}

// atan2(y, x) / (2 pi) for y >= 0 and x >= 0, in [0, 1/4]; 0 when both are 0.
inline float atan2TurnsQuadrant(float y, float x)
{
    const float lo = std::min(y, x), hi = std::max(y, x);
    const float a = hi > 0.f ? atanTurnsUnit(lo / hi) : 0.f;
    return y > x ? 0.25f - a : a;
}

} // namespace FastAtan
