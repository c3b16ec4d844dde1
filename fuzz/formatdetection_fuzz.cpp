// Arbitrary bytes through format detection (plain, gzip-compressed or
// neither) and then through whichever reader it picked.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "gableio/gablereader.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    std::string bytes(reinterpret_cast<char const*>(data), size);
    std::istringstream in(bytes);
    std::unique_ptr<GableIO::Reader> reader = GableIO::Reader::createFormatReader(&in, true);
    if (!reader || !reader->openScene("lyricroot"))
        return 0;
    int events = 0;
    while (!reader->atEnd() && events++ < 100000) {
        reader->readNext();
        if (reader->isStartElement() && reader->attributes().size() % 2 == 1)
            reader->exitXmlElement();
    }
    return 0;
}
