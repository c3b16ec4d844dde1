// Arbitrary bytes read as a scene document and, when the read succeeds,
// prepared for rendering as a render node does before its first sample:
// links, layers, circular references, every node's and instance's
// preparation, the intersector and the light sources. Values that reading
// lets through meet the code that uses them here.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "common/common.h"
#include "core/renderercontrol.h"
#include "core/scene.h"
#include "gableio/gablereader.h"
#include "gabletypes/gablelog.h"
#include "renderer/renderconfig.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    static const bool initialised = [] {
        // Base spectra, node classes and formats; no OpenCL device.
        Common::initialize(false, "");
        GableLog::getInstance()->setGableLogLevelLogger(GableMessageType_t::Critcal);
        // A document may hold what it likes, but one run stays far below the
        // fuzzer's memory limit.
        GableIO::Reader::setLimits({uint64_t(16) << 20, uint64_t(64) << 20});
        return true;
    }();
    (void)initialised;

    std::istringstream in(std::string(reinterpret_cast<char const*>(data), size));
    Scene scene;
    if (!scene.read(&in))
        return 0;
    RenderConfig config;
    RendererControl control;
    scene.prepareForRendering(1, config, control);
    return 0;
}
