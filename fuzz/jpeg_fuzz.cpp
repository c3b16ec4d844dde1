// JPEG reader over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "files/images/lyricjpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // The flags go false/false, true/false, true/true, over a fresh stream for each mode; a header
    // that fails ends the run.
    for (int mode = 0; mode < 3; ++mode)
    {
        std::istringstream in(bytes);
        JpegReader reader(&in);
        if (!reader.readHeader() || reader.hasError())
            return 0;
        // The 64-bit product cannot wrap; 2048 x 2048 pixels, exactly 1 << 22, still pass.
        if (static_cast<uint64_t>(reader.width()) * static_cast<uint64_t>(reader.height()) > (1u << 22))
            return 0;
        reader.readData8bit(mode > 0, mode > 1);
    }
    return 0;
}
