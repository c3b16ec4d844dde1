#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// The linear values of the encoded sRGB samples 0 .. maxSample: the linear
// segment below 0.04045, the 2.4 power above.
inline std::vector<float> srgbDecodingTable(uint32_t maxSample)
{
    std::vector<float> table(static_cast<size_t>(maxSample) + 1);
    for (uint32_t i = 0; i <= maxSample; ++i) {
        const float x = static_cast<float>(i) / static_cast<float>(maxSample);
        table[i] = static_cast<double>(x) < 0.04045 ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
    }
    return table;
}
