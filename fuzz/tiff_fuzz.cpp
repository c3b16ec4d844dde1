// TIFF reader over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "files/images/lyrictiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream in(bytes);
    TiffReader reader(&in);
    if (!reader.readHeader() || reader.hasError())
        return 0;
    // The header has to be read before the dimensions mean anything. Their 64-bit product cannot
    // wrap, so oversized pictures stop here, before any pixel data is decoded.
    if (static_cast<uint64_t>(reader.width()) * static_cast<uint64_t>(reader.height()) > (1u << 20))
        return 0;
    reader.readData8bit(true, reader.hasAlpha());
    return 0;
}
