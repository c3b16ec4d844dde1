#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/imagebuffer.h"
#include "core/opencl/opencl.h"

// Small results made by the tests themselves.
namespace FilterTest {

// A result with the named channels (no wavelength) whose pixels are
// value(channel, x, y).
inline ImageBuffer makeResult(const std::vector<std::string>& names, int w, int h,
                              const std::function<float(int, int, int)>& value)
{
    std::vector<Gable::ChannelInfo> infos;
    for (const std::string& n : names)
        infos.emplace_back(0.f, n);
    ImageBuffer r(infos, w, h);
    for (int c = 0; c < static_cast<int>(names.size()); ++c)
        for (int y = 0; y < h; ++y) {
            float* row = r.line(c, y);
            for (int x = 0; x < w; ++x)
                row[x] = value(c, x, y);
        }
    return r;
}

inline ImageBuffer uniform(const std::vector<std::string>& names, int w, int h, float v)
{
    return makeResult(names, w, h, [v](int, int, int) { return v; });
}

inline float at(const ImageBuffer& r, int c, int x, int y) { return r.line(c, y)[x]; }

// A context on the first OpenCL device (pocl on a machine without a GPU),
// one for every test of the process: the filters build their programs once,
// on the context of their first device run. Null without a device.
inline opencl::Context* sharedDevice()
{
    static opencl::Context* context = []() -> opencl::Context* {
        std::vector<opencl::NamedDevice> named = opencl::Device::getNamedDevices();
        if (named.empty())
            return nullptr;
        return new opencl::Context(named.front().second);
    }();
    return context;
}

} // namespace FilterTest
