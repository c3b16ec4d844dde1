// The "buffer" element of raw results, as files and render-node peers deliver it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "core/imagebuffer.h"
#include "gableio/gablereader.h"

namespace
{

// The declared size of the first "buffer" element, so that the fuzzer skips inputs
// whose (legitimate) allocation would pass its memory limit.
bool smallEnough(const std::string& bytes)
{
    std::istringstream in(bytes);
    std::unique_ptr<GableIO::Reader> reader = GableIO::Reader::createFormatReader(&in, true);
    if (!reader || !reader->openScene("lyricroot"))
        return false;
    while (!reader->atEnd() && !reader->hasError())
    {
        reader->readNext();
        if (reader->isStartElement() && reader->name() == "buffer")
        {
            const double w = reader->attributes().value("width").toNumber<double>(nullptr, 0.);
            const double h = reader->attributes().value("height").toNumber<double>(nullptr, 0.);
            return w * h <= 262144.;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (!smallEnough(bytes))
        return 0;
    std::istringstream in(bytes);
    std::unique_ptr<GableIO::Reader> reader = GableIO::Reader::createFormatReader(&in, true);
    if (!reader || !reader->openScene("lyricroot"))
        return 0;
    while (!reader->atEnd() && !reader->hasError())
    {
        reader->readNext();
        if (reader->isStartElement() && reader->name() == "buffer")
        {
            ImageBuffer result = ImageBuffer::readLyric(reader.get());
            result.generateSNR();
            break;
        }
    }
    return 0;
}
