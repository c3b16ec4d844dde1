#pragma once

#include "files/lyric/lyricfactory.h"

// The engine's side of the scene-document walker: nodes through the node
// registry, geometries through AbstractGeometry, legacy settings through the
// setup, imports through the CAD and SketchUp importers.
class EngineLyricFactory : public LyricFactory
{
public:
    // The engine's factory; installed by the scene and the libraries
    // before they read, unless another one is in force.
    static const EngineLyricFactory& instance();
    static void ensureInstalled();

    uint32_t elementKind(const std::string& name) const override;
    bool isNodeClass(const std::string& name) const override;
    // The engine's work folder (Common::workDir).
    std::string workDir() const override;

    NodePtr readNode(GableIO::Reader* reader) const override;
    std::string className(const AbstractSceneNode& node) const override;
    std::string nodeName(const AbstractSceneNode& node) const override;
    bool setNodeName(AbstractSceneNode& node, const std::string& name) const override;
    NodePtr renamedCopy(const AbstractSceneNode& node, const std::string& name) const override;
    std::vector<NodePtr> legacyCompanions(const NodePtr& node, const GableIO::Reader* reader) const override;
    bool isMaterial(const AbstractSceneNode& node) const override;
    NodePtr createMaterialLink(const std::string& target) const override;
    bool linkTarget(const AbstractSceneNode& node, std::string* target) const override;
    void writeNode(GableIO::Writer* writer, const AbstractSceneNode& node) const override;

    AbstractGeometry* readGeometry(GableIO::Reader* reader) const override;
    std::string geometryName(const AbstractGeometry& geometry) const override;
    void setGeometryName(AbstractGeometry& geometry, const std::string& name) const override;
    void destroyGeometry(AbstractGeometry* geometry) const override;

    bool readLegacyElement(const NodePtr& setup, GableIO::Reader* reader, bool layer) const override;
    bool runImporter(ImportKind kind, const std::string& path, LyricReader* walker, uint32_t mask,
                     const std::atomic<bool>* abortFlag, const std::string& prefix) const override;
};
