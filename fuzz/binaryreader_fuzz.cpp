// Arbitrary bytes through the binary scene document reader: plain reading,
// skipping through skip offsets, look-ahead, indexing and jumping.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "gableio/gablebinaryreader.h"

// Runs the bytes through two readers in turn, each with a stream of its own, since the first walk
// uses its stream up. The input steers that walk: the first byte of an element's name, modulo 3,
// picks what happens, so "c" (99) is skipped, "a" (97) is looked ahead into and "b" (98) is just
// read on.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    std::string bytes(reinterpret_cast<char const*>(data), size);
    {
        std::istringstream in(bytes);
        GableIO::BinaryReader reader(&in);
        reader.permissive = true;
        if (reader.openScene("lyricroot")) {
            int events = 0;
            // The cap ends the walk after 100000 events even if the reader has not come to its
            // end.
            while (!reader.atEnd() && events++ < 100000) {
                reader.readNext();
                if (reader.isStartElement()) {
                    unsigned choice = reader.name().empty() ? 0 : static_cast<unsigned char>(reader.name()[0]);
                    if (choice % 3 == 0) {
                        reader.exitXmlElement();
                    } else if (choice % 3 == 1) {
                        try {
                            // A throw in the look-ahead is swallowed and the walk goes on.
                            reader.saveState();
                            reader.readNext();
                            reader.restoreState();
                        } catch (std::exception const&) {
                        }
                    }
                } else if (reader.isData()) {
                    reader.value().toString();
                }
            }
            reader.locationMessage();
        }
    }
    {
        std::istringstream in(bytes);
        GableIO::BinaryReader reader(&in);
        auto list = reader.openAndGetRootElementList();
        for (auto const& entry : list) {
            if (reader.jumpToRootElement(entry.first, entry.second))
                reader.exitXmlElement();
        }
    }
    return 0;
}
