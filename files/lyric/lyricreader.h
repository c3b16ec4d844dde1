#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/elementmask.h"
#include "core/instance.h"
#include "files/lyric/lyricfactory.h"
#include "gabletypes/gablevalue.h"

namespace GableIO {
class Reader;
} // namespace GableIO

class AbstractSceneNode;
class AbstractGeometry;

// A layer path: layer names, outermost first.
using LayerPath = std::vector<std::string>;
using LayerPaths = std::vector<LayerPath>;

// The scene-document walker: reads a document from its root to its end and
// hands every node, geometry, instance and render parameter to one of its
// hooks. It stores nothing itself; a subclass decides what to keep.
// Imported scene documents are walked by a LyricImportReader whose hooks
// forward to the walker that imported them, CAD files and SketchUp models by
// the importers, which deliver through the same hooks.
class LyricReader
{
public:
    // Walks a reader owned by the caller.
    LyricReader(GableIO::Reader* reader, Gable::ElementMask mask, bool quiet);
    // Opens the file; its folder and the work folder become search paths.
    LyricReader(const std::string& path, Gable::ElementMask mask, const std::atomic<bool>* abortFlag, bool quiet);
    // Reads from a stream owned by the caller; the work folder becomes a
    // search path.
    LyricReader(std::istream* in, Gable::ElementMask mask, const std::atomic<bool>* abortFlag, bool quiet);
    virtual ~LyricReader();

    LyricReader(const LyricReader&) = delete;
    LyricReader& operator=(const LyricReader&) = delete;

    // --- hooks, in slot order ------------------------------------------------
    virtual void beginImport(const std::string& absolutePath, Gable::ElementMask requested,
                             const std::string& prefix);
    virtual void endImport();
    // False stops the walk with "Error adding ...".
    virtual bool addObject(const std::shared_ptr<AbstractSceneNode>& node) = 0;
    virtual void addInstance(Instance&& instance, const LayerPaths& layerPaths) = 0;
    // Takes ownership of geometry.
    virtual bool addGeometry(AbstractGeometry* geometry) = 0;
    // False stops the walk with "Bad parameter : ...".
    virtual bool setParameter(const std::string& name, const GableTypes::Value& value);
    // The kinds the receiver accepts from an import that requests these.
    virtual Gable::ElementMask doImports(Gable::ElementMask requested) const = 0;
    // The setup node that legacy settings are read into; may be null.
    virtual std::shared_ptr<AbstractSceneNode> legacySetup();

    // --- walking ---------------------------------------------------------------
    void setPermissive(bool permissive);
    // p goes in front of the reader's current name prefix.
    void addPrefix(const std::string& p);
    bool parseScene(unsigned maxObjects);
    bool recursiveParseScene(unsigned maxObjects);
    void parse_group(LayerPaths* layerPaths);
    void parse_import(const Gable::ElementMask& mask, unsigned maxObjects);

    GableIO::Reader* reader() const { return m_reader; }
    int32_t warningCount() const { return m_warningCount; }
    Gable::ElementMask elementMask() const { return m_mask; }
    bool isQuiet() const { return m_quiet; }
    bool isLenient() const { return m_lenient; }
    const LyricFactory& factory() const { return *m_factory; }

    // The name under which an importer (CAD file, SketchUp model) hands over
    // a geometry it calls `wanted`: `wanted` itself, or, when a geometry of
    // that name reached this scene before (from the document or an earlier
    // import), `wanted` followed by "#2", "#3", ... The scene keeps one
    // geometry per name, so a second file's part of the same name would
    // otherwise replace the first file's mesh under the first file's
    // instances. Shared by every walker of one scene.
    std::string claimGeometryName(const std::string& wanted);

    // Deepest nesting of imported scene documents, and of groups.
    static constexpr int maxImportDepth = 64;
    static constexpr int maxGroupDepth = 256;

protected:
    // For walkers of imported documents: the parent's flags, the reader
    // made by the import step and the absolute path of the document.
    LyricReader(GableIO::Reader* reader, Gable::ElementMask mask, const LyricReader* parent,
                const std::string& documentPath);

private:
    bool isOpenDocument(const std::string& absolutePath) const;
    int importDepth() const;
    void parseNodeElement(unsigned maxObjects, unsigned* count);
    void parseRenderParameters();
    void parseLegacyElement(bool layer);
    void importSceneDocument(const std::string& pathAsWritten, const std::string& absolutePath,
                             Gable::ElementMask effective, const std::string& prefix, unsigned maxObjects);

    bool m_quiet = false;
    bool m_lenient = false;
    // The reader's error is that an imported document was not found.
    bool m_errorNamesMissingFile = false;
    // A top-level layer of an old document that was not taken has been
    // reported (once per document).
    bool m_legacyLayerReported = false;
    GableIO::Reader* m_reader = nullptr;
    int32_t m_warningCount = 0;
    std::unique_ptr<GableIO::Reader> m_ownedReader;
    Gable::ElementMask m_mask;
    const LyricFactory* m_factory = nullptr;
    // The walker whose import started this walk, and this document's
    // absolute path (empty for a stream): the chain of open documents.
    const LyricReader* m_parentWalker = nullptr;
    std::string m_documentPath;
    int m_groupDepth = 0;
    // Geometry names handed over so far (kept by the outermost walker).
    mutable std::unordered_set<std::string> m_geometryNames;
};

// Walks an imported scene document and hands everything to the walker that
// imported it.
class LyricImportReader : public LyricReader
{
public:
    LyricImportReader(GableIO::Reader* reader, Gable::ElementMask mask, LyricReader* parent,
                      const std::string& documentPath);

    void beginImport(const std::string& absolutePath, Gable::ElementMask requested,
                     const std::string& prefix) override;
    void endImport() override;
    bool addObject(const std::shared_ptr<AbstractSceneNode>& node) override;
    void addInstance(Instance&& instance, const LayerPaths& layerPaths) override;
    bool addGeometry(AbstractGeometry* geometry) override;
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    Gable::ElementMask doImports(Gable::ElementMask requested) const override;
    std::shared_ptr<AbstractSceneNode> legacySetup() override;

private:
    LyricReader* m_parent;
};

// A node of a library document, as a copy named by its leaf, and its folder
// ("lamps/ceiling/" for lamps/ceiling/spot, empty without one).
using LibraryNodeEntry = std::pair<std::shared_ptr<const AbstractSceneNode>, std::string>;

// Splits a node name into (folder with its final "/", leaf name); empty
// parts of the name are dropped. No part at all gives two empty texts.
std::pair<std::string, std::string> splitLibraryNodeName(const std::string& name);

// Walks a document that is to become a node library: keeps the nodes only,
// each with the folder part of its name, and writes them to out.
template <class It>
class LyricLibraryReader : public LyricReader
{
public:
    static constexpr uint32_t libraryMask = 0xFFFFFFF9u;

    LyricLibraryReader(std::istream* in, It out, const std::atomic<bool>* abortFlag = nullptr, bool quiet = false)
        : LyricReader(in, Gable::ElementMask(libraryMask), abortFlag, quiet), m_output(out),
          m_importMask(libraryMask)
    {
    }

    bool addObject(const std::shared_ptr<AbstractSceneNode>& node) override
    {
        if (!node)
            return true;
        const LyricFactory& f = factory();
        auto [folder, leaf] = splitLibraryNodeName(f.nodeName(*node));
        if (leaf.empty()) {
            *m_output = LibraryNodeEntry(node, std::string());
        } else {
            std::shared_ptr<AbstractSceneNode> copy = f.renamedCopy(*node, leaf);
            if (!copy)
                return true;
            *m_output = LibraryNodeEntry(copy, folder);
        }
        ++m_output;
        logAdded(folder, leaf);
        return true;
    }
    void addInstance(Instance&&, const LayerPaths&) override {}
    bool addGeometry(AbstractGeometry* geometry) override
    {
        factory().destroyGeometry(geometry);
        return true;
    }
    bool setParameter(const std::string&, const GableTypes::Value&) override { return true; }
    Gable::ElementMask doImports(Gable::ElementMask requested) const override
    {
        return Gable::ElementMask(requested.bits() & m_importMask.bits());
    }
    std::shared_ptr<AbstractSceneNode> legacySetup() override { return m_setup; }
    void setSetup(const std::shared_ptr<AbstractSceneNode>& setup) { m_setup = setup; }

private:
    static void logAdded(const std::string& folder, const std::string& leaf);

    It m_output;
    Gable::ElementMask m_importMask;
    std::shared_ptr<AbstractSceneNode> m_setup;
};

void logLibraryNodeAdded(const std::string& folder, const std::string& leaf);

template <class It>
void LyricLibraryReader<It>::logAdded(const std::string& folder, const std::string& leaf)
{
    logLibraryNodeAdded(folder, leaf);
}
