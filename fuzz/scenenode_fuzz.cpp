// Arbitrary bytes read as scene documents of nodes: every root element goes
// through the node reader; what it accepts is copied, checked for cycles and
// written back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "gableio/gablereader.h"
#include "nodes/scenenode/abstractscenenode.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    static const bool registered = (AbstractSceneNode::registerBuiltInTypes(), true);
    (void)registered;

    std::istringstream in(std::string(reinterpret_cast<char const*>(data), size));
    std::unique_ptr<GableIO::Reader> reader = GableIO::Reader::createFormatReader(&in, true);
    if (!reader)
        return 0;
    reader->permissive = true;
    if (!reader->openScene("lyricroot"))
        return 0;
    int events = 0;
    while (!reader->atEnd() && !reader->hasError() && events++ < 100000) {
        reader->readNext();
        if (!reader->isStartElement())
            continue;
        AbstractSceneNode::Ptr node = AbstractSceneNode::readNodeFromScene(reader.get());
        if (!node)
            continue;
        node->checkCircRefs();
        node->getActiveParameters();
        AbstractSceneNode::Ptr copy = node->deepCopy();
        std::ostringstream out;
        copy->serialize(&out);
    }
    return 0;
}
