// Arbitrary bytes as an OpenEXR file, read the two ways the engine reads
// one: as a texture or environment map (format detection, then the store
// detection picked) and as an imported spectral result (from a file, as the
// result import reads it).
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfThreading.h>

#include "core/imagebuffer.h"
#include "files/images/exrstreams.h"
#include "core/renderercontrol.h"
#include "gabletypes/gablelog.h"
#include "textures/texturedata.h"

namespace {

// Pictures larger than this are left out: the readers allocate what a header
// declares before they read it, legitimately (a small compressed file may
// hold a large picture), and a declared 2^29 pixels is 2 GB, the fuzzer's
// memory limit, with no fault in the reading.
constexpr uint64_t kMostSamples = uint64_t(1) << 24;

bool declaresTooLarge(const std::string& bytes)
{
    try {
        std::istringstream in(bytes);
        ExrIStream stream(in, "fuzz.exr");
        Imf::InputFile file(stream, 1);
        const Imath::Box2i window = file.header().dataWindow();
        const uint64_t w = uint64_t(int64_t(window.max.x) - window.min.x + 1);
        const uint64_t h = uint64_t(int64_t(window.max.y) - window.min.y + 1);
        uint64_t channels = 0;
        for (auto c = file.header().channels().begin(); c != file.header().channels().end(); ++c)
            ++channels;
        // A texture store keeps up to four samples a pixel, the result import one a channel.
        channels = std::max<uint64_t>(4, channels);
        return w > kMostSamples || h > kMostSamples || w * h > kMostSamples / channels;
    } catch (...) {
        return false; // what the library refuses is the readers' to refuse
    }
}

} // namespace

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
    if (declaresTooLarge(bytes))
        return 0;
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
