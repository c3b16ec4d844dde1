#pragma once

#include <memory>

#include "files/lyric/lyricfactory.h"
#include "nodelib/gablenode.h"
#include "nodelib/nodegeometry.h"

// What the shared scene-document walker and instance element need of the
// node library: its generic nodes and its geometries. The walker keeps them
// as opaque pointers; in the node library every node pointer it holds is a
// GableNode and every geometry pointer a NodeLib::AbstractGeometry, and
// the conversions below are the only place that says so.
class NodeLyricFactory : public LyricFactory
{
public:
    // The node library's factory, installed as the one in force.
    static const NodeLyricFactory& installed();

    static std::shared_ptr<AbstractSceneNode> toOpaque(const std::shared_ptr<GableNode>& node);
    static std::shared_ptr<GableNode> fromOpaque(const std::shared_ptr<AbstractSceneNode>& node);
    static const GableNode& node(const AbstractSceneNode& opaque);
    static ::AbstractGeometry* toOpaque(NodeLib::AbstractGeometry* geometry);
    static NodeLib::AbstractGeometry* fromOpaque(::AbstractGeometry* geometry);

    uint32_t elementKind(const std::string& name) const override;
    bool isNodeClass(const std::string& name) const override;
    NodePtr readNode(GableIO::Reader* reader) const override;
    std::string className(const AbstractSceneNode& node) const override;
    std::string nodeName(const AbstractSceneNode& node) const override;
    bool setNodeName(AbstractSceneNode& node, const std::string& name) const override;
    NodePtr renamedCopy(const AbstractSceneNode& node, const std::string& name) const override;
    bool isMaterial(const AbstractSceneNode& node) const override;
    NodePtr createMaterialLink(const std::string& target) const override;
    bool linkTarget(const AbstractSceneNode& node, std::string* target) const override;
    void writeNode(GableIO::Writer* writer, const AbstractSceneNode& node) const override;
    ::AbstractGeometry* readGeometry(GableIO::Reader* reader) const override;
    std::string geometryName(const ::AbstractGeometry& geometry) const override;
    void setGeometryName(::AbstractGeometry& geometry, const std::string& name) const override;
    void destroyGeometry(::AbstractGeometry* geometry) const override;
};
