#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace GableIO {
class Reader;
class Writer;
} // namespace GableIO

class AbstractSceneNode;
class AbstractGeometry;
class LyricReader;

// What the scene-document walker and the instance element need of the code
// that owns nodes and geometries.
//
// The walker (files/lyric/lyricreader) and the instance element
// (core/instance) are compiled once, into the static library gable_scenedoc,
// and linked into both the engine and the node library. Neither calls node,
// geometry, setup or importer code directly: they reach it through the
// factory installed for the process. The engine installs its own
// (core/scenefactory); the node library installs one over its generic
// nodes. Nodes and geometries stay opaque here: the walker only passes the
// pointers on to its hooks.
//
// Without an installed factory the base class answers: no element kind is
// known, nothing can be read, no importer exists.
class LyricFactory
{
public:
    using NodePtr = std::shared_ptr<AbstractSceneNode>;

    enum class ImportKind { Cad, Sketchup };

    virtual ~LyricFactory();

    // The factory in force; never null.
    static const LyricFactory& current();
    // Makes factory the one in force (null restores the base) and returns
    // the one it replaces. Called at initialisation, before any walk.
    static const LyricFactory* install(const LyricFactory* factory);
    // Installs factory when none is installed yet; true when it is (now)
    // the one in force.
    static bool installIfNone(const LyricFactory* factory);

    // --- vocabulary -------------------------------------------------------
    // The element-kind bits of an element or class name (0: unknown).
    virtual uint32_t elementKind(const std::string& name) const;
    // True when name is a registered node class.
    virtual bool isNodeClass(const std::string& name) const;
    // The folder searched after a document's own folder; empty for none.
    virtual std::string workDir() const;

    // --- nodes ------------------------------------------------------------
    // Reads the node element the reader stands on (up to its end), or null.
    virtual NodePtr readNode(GableIO::Reader* reader) const;
    virtual std::string className(const AbstractSceneNode& node) const;
    virtual std::string nodeName(const AbstractSceneNode& node) const;
    virtual bool setNodeName(AbstractSceneNode& node, const std::string& name) const;
    // A copy of the node under another name.
    virtual NodePtr renamedCopy(const AbstractSceneNode& node, const std::string& name) const;
    // The extra nodes that older documents imply after a node was stored
    // (the dielectric function of a pre-6.0.4 medium), in order.
    virtual std::vector<NodePtr> legacyCompanions(const NodePtr& node, const GableIO::Reader* reader) const;
    // Materials of instances.
    virtual bool isMaterial(const AbstractSceneNode& node) const;
    virtual NodePtr createMaterialLink(const std::string& target) const;
    // True with the target when node is a link node.
    virtual bool linkTarget(const AbstractSceneNode& node, std::string* target) const;
    virtual void writeNode(GableIO::Writer* writer, const AbstractSceneNode& node) const;

    // --- geometries ---------------------------------------------------------
    // Reads the geometry element the reader stands on; null (with an error
    // raised on the reader) when none was made.
    virtual AbstractGeometry* readGeometry(GableIO::Reader* reader) const;
    virtual std::string geometryName(const AbstractGeometry& geometry) const;
    virtual void setGeometryName(AbstractGeometry& geometry, const std::string& name) const;
    virtual void destroyGeometry(AbstractGeometry* geometry) const;

    // --- settings of old documents -------------------------------------------
    // Reads a "globalsettings" (layer false) or top-level "layer" element
    // into the setup node; false when it could not.
    virtual bool readLegacyElement(const NodePtr& setup, GableIO::Reader* reader, bool layer) const;

    // --- importers ----------------------------------------------------------
    // Runs the importer of that kind over path; it delivers through the
    // walker's hooks. False when the file could not be imported.
    virtual bool runImporter(ImportKind kind, const std::string& path, LyricReader* walker, uint32_t mask,
                             const std::atomic<bool>* abortFlag, const std::string& prefix) const;
};
