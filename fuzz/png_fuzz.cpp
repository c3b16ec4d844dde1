// PNG reader over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "files/images/lyricpng.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // The four passes cover the flag combinations of both decoders. A decode consumes the stream,
    // so each pass builds a new stream and reader.
    for (int mode = 0; mode < 4; ++mode)
    {
        std::istringstream in(bytes);
        PngReader reader(&in);
        if (!reader.readHeader() || reader.hasError())
            return 0;
        // Multiplying in 64 bits keeps large dimensions from wrapping below the limit of 2^20
        // pixels.
        if (static_cast<uint64_t>(reader.width()) * static_cast<uint64_t>(reader.height()) > (1u << 20))
            return 0;
        if (mode < 2)
            reader.readData8bit(mode == 1, mode == 1);
        else
            reader.readData16bit(mode == 3, mode == 2);
    }
    return 0;
}
