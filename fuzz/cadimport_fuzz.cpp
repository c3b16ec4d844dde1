// Arbitrary bytes as a model file the CAD and SketchUp importers read. The
// first byte picks the kind: a SketchUp model description (".skp") or a CAD
// kit scene (".cadkit"), imported by a scene document's <import> element and
// the scene prepared for rendering as a render node does; or a Wavefront OBJ
// (with the same bytes as its material library) or an STL file, walked by
// the CAD importer.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/common.h"
#include "core/instance.h"
#include "core/renderercontrol.h"
#include "core/scene.h"
#include "files/cad/cadreader.h"
#include "files/lyric/lyricreader.h"
#include "files/sketchup/sketchupreader.h"
#include "gableio/gablereader.h"
#include "gabletypes/gablelog.h"
#include "geometries/abstractgeometry.h"
#include "renderer/renderconfig.h"

namespace {

// Takes what an import delivers and drops it.
class DroppingWalker : public LyricReader
{
public:
    explicit DroppingWalker(std::istream* in) : LyricReader(in, Gable::ElementMask(0xFFFFFFFFu), nullptr, true) {}
    bool addObject(const std::shared_ptr<AbstractSceneNode>&) override { return true; }
    void addInstance(Instance&&, const LayerPaths&) override {}
    bool addGeometry(AbstractGeometry* geometry) override
    {
        std::unique_ptr<AbstractGeometry> owned(geometry);
        return true;
    }
    Gable::ElementMask doImports(Gable::ElementMask requested) const override { return requested; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    static const std::filesystem::path folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::filesystem::path f = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
                                  ("cadimport_fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(f);
        // The engine's configuration stays in the folder. (The working
        // folder stays: the fuzzer reads its corpus relative to it.)
        ::setenv("XDG_CONFIG_HOME", f.c_str(), 1);
        Common::initialize(false, "");
        GableLog::getInstance()->setGableLogLevelLogger(GableMessageType_t::Critcal);
        GableIO::Reader::setLimits({uint64_t(16) << 20, uint64_t(64) << 20});
        // Assemblies that place their parts billions of times over stop
        // well before the fuzzer's memory and time limits.
        CADReader::componentLimit = 1u << 14;
        SketchupReader::placementLimit = 1u << 14;
        return f;
    }();
    static const bool cleanup = (std::atexit([] {
                                     std::error_code ec;
                                     std::filesystem::remove_all(folder, ec);
                                 }),
                                 true);
    (void)cleanup;
    if (size < 1)
        return 0;
    static const char* const extensions[] = {"skp", "cadkit", "obj", "stl"};
    const unsigned kind = data[0] % 4u;
    const std::string bytes(reinterpret_cast<char const*>(data + 1), size - 1);
    const std::string path = (folder / (std::string("model.") + extensions[kind])).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    if (kind == 2)
        std::ofstream((folder / "model.mtl").string(), std::ios::binary | std::ios::trunc) << bytes;

    if (kind < 2) {
        std::istringstream in("<?xml version=\"1.0\"?>\n<lyricroot version=\"12.2.8\"><import path=\"" + path +
                              "\"/></lyricroot>\n");
        Scene scene;
        if (!scene.read(&in))
            return 0;
        RenderConfig config;
        RendererControl control;
        scene.prepareForRendering(1, config, control);
        return 0;
    }
    std::istringstream empty;
    DroppingWalker walker(&empty);
    CADReader reader(path, &walker, Gable::ElementMask(0xFFFFFFFFu), nullptr, "m_");
    reader.parse();
    return 0;
}
