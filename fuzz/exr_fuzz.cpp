// Arbitrary bytes as an OpenEXR file, read the two ways the engine reads
// one: as a texture or environment map (format detection, then the store
// detection picked) and as an imported spectral result (from a file, as the
// result import reads it).
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/imagebuffer.h"
#include "core/renderercontrol.h"
#include "gabletypes/gablelog.h"
#include "textures/texturedata.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    static const std::string path = [] {
        GableLog::getInstance()->setGableLogLevelLogger(GableMessageType_t::Critcal);
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/exr_fuzz-" + std::to_string(getpid()) + ".exr";
    }();
    static const bool cleanup = (std::atexit([] { std::remove(path.c_str()); }), true);
    (void)cleanup;
    // Only the EXR magic number: the other formats have targets of their own.
    if (size < 4 || data[0] != 0x76 || data[1] != 0x2f || data[2] != 0x31 || data[3] != 0x01)
        return 0;
    const std::string bytes(reinterpret_cast<char const*>(data), size);
    {
        std::istringstream in(bytes);
        AbstractTextureData::Ptr store = AbstractTextureData::initializeFromHeader(&in, path);
        if (store) {
            std::istringstream again(bytes);
            if (store->load(&again, RendererControl()))
                store->toImageBuffer();
        }
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ImageBuffer result = ImageBuffer::readEXR(path);
    (void)result;
    return 0;
}
