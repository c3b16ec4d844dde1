// Radiance HDR reader over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "files/images/radiancehdr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream in(bytes);
    RadianceHdr::Image image;
    if (!image.loadHeader(in))
        return 0;
    // Keep the picture small enough for the fuzzer's memory limit.
    if (static_cast<uint64_t>(image.width) * image.height > (1u << 22))
        return 0;
    image.loadData(in, RendererControl());
    GableMath::Vec3<float> table[256];
    image.getExpLUT256(table);
    return 0;
}
