#pragma once

// Small results for the output tests.

#include <string>
#include <vector>

#include "core/imagebuffer.h"

// A result whose channel c holds fill(c, x, y) at every pixel.
template <class F>
ImageBuffer makeResult(const std::vector<std::string>& names, int width, int height, F fill)
{
    std::vector<Gable::ChannelInfo> infos;
    for (const std::string& n : names)
        infos.emplace_back(0.f, n);
    ImageBuffer result(infos, width, height);
    for (int c = 0; c < static_cast<int>(names.size()); ++c)
        for (int y = 0; y < height; ++y) {
            float* row = result.line(c, y);
            for (int x = 0; x < width; ++x)
                row[x] = fill(c, x, y);
        }
    return result;
}

// A result of one value per channel everywhere.
inline ImageBuffer uniformResult(const std::vector<std::string>& names, const std::vector<float>& values, int width,
                                 int height)
{
    return makeResult(names, width, height, [&](int c, int, int) { return values[static_cast<size_t>(c)]; });
}
