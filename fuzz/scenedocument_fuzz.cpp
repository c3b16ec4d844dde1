// Arbitrary bytes read as a whole scene document into a Scene: groups,
// instances, imports and geometry elements through the walker; every
// instance read is written back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "core/scene.h"
#include "gableio/gablewriter.h"
#include "gabletypes/gablelog.h"
#include "nodes/scenenode/abstractscenenode.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    static const bool initialised = [] {
        AbstractSceneNode::registerBuiltInTypes();
        GableLog::getInstance()->setGableLogLevelLogger(GableMessageType_t::Critcal);
        return true;
    }();
    (void)initialised;

    std::istringstream in(std::string(reinterpret_cast<char const*>(data), size));
    Scene scene;
    scene.read(&in);
    std::ostringstream out;
    auto writer = GableIO::Writer::createFromFormat(&out, "lybin");
    writer->openScene("lyricroot");
    for (const auto& [paths, list] : scene.pendingInstances)
        for (const auto& instance : list)
            instance->writeToScene(writer.get());
    writer->closeScene();
    return 0;
}
