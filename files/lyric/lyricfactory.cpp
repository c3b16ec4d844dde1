/*
 * Keeps the process-wide pointer to the installed factory and supplies the answers given when
 * there is none. current returns the installed factory or else a shared base object, so callers
 * need no null check. The base hooks report nothing known and nothing made, and those given a
 * reader for a node, geometry or old settings element still move it past that element. Installed
 * factories are not owned here and must outlive their use.
 */
#include "files/lyric/lyricfactory.h"

#include <atomic>

#include "gableio/gablereader.h"
#include "gabletypes/gablelog.h"

namespace {

const LyricFactory& baseFactory()
{
    // Function-local statics are built on first use, so install and current also work while other
    // static objects are still being initialised.
    static const LyricFactory base;
    return base;
}

std::atomic<const LyricFactory*>& installed()
{
    static std::atomic<const LyricFactory*> factory{nullptr};
    return factory;
}

} // namespace

LyricFactory::~LyricFactory() = default;

const LyricFactory& LyricFactory::current()
{
    const LyricFactory* f = installed().load(std::memory_order_acquire);
    return f ? *f : baseFactory();
}

const LyricFactory* LyricFactory::install(const LyricFactory* factory)
{
    // The release half publishes the finished factory to threads that load the pointer with
    // acquire in current. A walker keeps the factory it found at construction, so a later install
    // does not reach it.
    return installed().exchange(factory, std::memory_order_acq_rel);
}

bool LyricFactory::installIfNone(const LyricFactory* factory)
{
    const LyricFactory* expected = nullptr;
    // On failure the exchange writes the factory in force into expected, so installing the same
    // one twice still returns true.
    if (installed().compare_exchange_strong(expected, factory, std::memory_order_acq_rel))
        return true;
    return expected == factory;
}

uint32_t LyricFactory::elementKind(const std::string&) const
{
    return 0;
}

bool LyricFactory::isNodeClass(const std::string&) const
{
    return false;
}

std::string LyricFactory::workDir() const
{
    return std::string();
}

LyricFactory::NodePtr LyricFactory::readNode(GableIO::Reader* reader) const
{
    // The element is skipped even though no node results, so that the walk can go on behind it.
    if (reader)
        reader->exitXmlElement();
    return nullptr;
}

std::string LyricFactory::className(const AbstractSceneNode&) const
{
    return std::string();
}

std::string LyricFactory::nodeName(const AbstractSceneNode&) const
{
    return std::string();
}

bool LyricFactory::setNodeName(AbstractSceneNode&, const std::string&) const
{
    return false;
}

LyricFactory::NodePtr LyricFactory::renamedCopy(const AbstractSceneNode&, const std::string&) const
{
    return nullptr;
}

std::vector<LyricFactory::NodePtr> LyricFactory::legacyCompanions(const NodePtr&, const GableIO::Reader*) const
{
    return {};
}

bool LyricFactory::isMaterial(const AbstractSceneNode&) const
{
    return false;
}

LyricFactory::NodePtr LyricFactory::createMaterialLink(const std::string&) const
{
    return nullptr;
}

bool LyricFactory::linkTarget(const AbstractSceneNode&, std::string*) const
{
    return false;
}

void LyricFactory::writeNode(GableIO::Writer*, const AbstractSceneNode&) const {}

AbstractGeometry* LyricFactory::readGeometry(GableIO::Reader* reader) const
{
    if (reader) {
        reader->exitXmlElement();
        // An error met while skipping is kept; the general one is raised only if there is none.
        if (!reader->hasError())
            reader->raiseError("Wrong geometry type");
    }
    return nullptr;
}

std::string LyricFactory::geometryName(const AbstractGeometry&) const
{
    return std::string();
}

void LyricFactory::setGeometryName(AbstractGeometry&, const std::string&) const {}

void LyricFactory::destroyGeometry(AbstractGeometry* geometry) const
{
    if (geometry)
        GABLE_LOG_ERROR("LyricFactory::destroyGeometry : no geometry owner installed, geometry leaked");
}

bool LyricFactory::readLegacyElement(const NodePtr&, GableIO::Reader* reader, bool) const
{
    if (reader)
        reader->exitXmlElement();
    return false;
}

bool LyricFactory::runImporter(ImportKind kind, const std::string& path, LyricReader*, uint32_t,
                               const std::atomic<bool>*, const std::string&) const
{
    // The false result makes the walker raise its import error on the reader.
    GABLE_LOG_ERROR("LyricFactory::runImporter : no {} importer available for \"{}\"",
                    kind == ImportKind::Cad ? "CAD" : "SketchUp", path);
    return false;
}
