// Arbitrary bytes through the XML scene document reader: events, raw
// content, look-ahead and the content parsers.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "gableio/gablexmlreader.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    std::string bytes(reinterpret_cast<char const*>(data), size);
    std::istringstream in(bytes);
    GableIO::XmlReader reader(&in);
    reader.permissive = true;
    if (!reader.openScene("lyricroot"))
        return 0;
    int events = 0;
    // The loop ends at the end of the document or after 100000 turns, so input that yields events
    // without end still returns.
    while (!reader.atEnd() && events++ < 100000) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        // The first byte of the element's name picks the action, so the input steers the reader:
        // 'a' is 97 and 97 % 6 = 1, the look-ahead case.
        unsigned choice = reader.name().empty() ? 0 : static_cast<unsigned char>(reader.name()[0]);
        switch (choice % 6) {
        case 0: {
            char* raw = nullptr;
            std::size_t length = 0;
            // On success the array belongs to the caller and is released with delete[].
            if (reader.readRaw(&raw, &length))
                delete[] raw;
            break;
        }
        case 1:
            // Looking ahead may throw on malformed input. That counts as a normal outcome here,
            // and the loop goes on from wherever the reader stands.
            try {
                reader.saveState();
                reader.readNext();
                reader.readNext();
                reader.restoreState();
            } catch (std::exception const&) {
            }
            break;
        case 2:
            reader.parse_floatlist();
            break;
        case 3:
            reader.parse_double();
            break;
        case 4:
            reader.parse_stringlist();
            break;
        default:
            reader.exitXmlElement();
            break;
        }
    }
    reader.locationMessage();
    return 0;
}
