/*
 * Lets the shared document walker handle the node library's nodes and geometries without knowing
 * their types. Objects go out as opaque pointers, and each query casts them back and forwards to
 * GableNode or NodeLib::AbstractGeometry. The casts check nothing, so only pointers that came from
 * this factory's types may be passed in.
 */
#include "nodelib/nodelyricfactory.h"

// The static instance lives until the program ends, so the installed pointer stays valid. Each
// call also puts this factory back in force if another one was installed meanwhile.
const NodeLyricFactory& NodeLyricFactory::installed()
{
    static const NodeLyricFactory factory;
    if (&LyricFactory::current() != &factory)
        LyricFactory::install(&factory);
    return factory;
}

std::shared_ptr<AbstractSceneNode> NodeLyricFactory::toOpaque(const std::shared_ptr<GableNode>& node)
{
    // Shares ownership with the node; the walker never looks inside.
    return std::shared_ptr<AbstractSceneNode>(node, reinterpret_cast<AbstractSceneNode*>(node.get()));
}

// Reverses toOpaque while sharing the same reference count, so the node lives as long as either
// pointer does.
std::shared_ptr<GableNode> NodeLyricFactory::fromOpaque(const std::shared_ptr<AbstractSceneNode>& node)
{
    return std::shared_ptr<GableNode>(node, reinterpret_cast<GableNode*>(node.get()));
}

const GableNode& NodeLyricFactory::node(const AbstractSceneNode& opaque)
{
    return *reinterpret_cast<const GableNode*>(&opaque);
}

::AbstractGeometry* NodeLyricFactory::toOpaque(NodeLib::AbstractGeometry* geometry)
{
    return reinterpret_cast<::AbstractGeometry*>(geometry);
}

// Only the pointer's type changes and null stays null, so a failed read reaches the walker as
// null.
NodeLib::AbstractGeometry* NodeLyricFactory::fromOpaque(::AbstractGeometry* geometry)
{
    return reinterpret_cast<NodeLib::AbstractGeometry*>(geometry);
}

uint32_t NodeLyricFactory::elementKind(const std::string& name) const
{
    // "all" names every kind, as it does for the engine: an import may ask
    // for all="true" and leave kinds out after it.
    if (name == "all")
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(GableNode::classMask(name));
}

bool NodeLyricFactory::isNodeClass(const std::string& name) const
{
    return GableNode::isValidClass(name);
}

// A failed read gives null, with no opaque pointer made.
LyricFactory::NodePtr NodeLyricFactory::readNode(GableIO::Reader* reader) const
{
    GableNode::Ptr n = GableNode::readNodeFromScene(reader, nullptr);
    return n ? toOpaque(n) : nullptr;
}

std::string NodeLyricFactory::className(const AbstractSceneNode& n) const
{
    return node(n).className;
}

std::string NodeLyricFactory::nodeName(const AbstractSceneNode& n) const
{
    return node(n).name;
}

// Casting const away is allowed because the caller passed a non-const node; node() only hands out
// const references.
bool NodeLyricFactory::setNodeName(AbstractSceneNode& n, const std::string& name) const
{
    return const_cast<GableNode&>(node(n)).setName(name);
}

LyricFactory::NodePtr NodeLyricFactory::renamedCopy(const AbstractSceneNode& n, const std::string& name) const
{
    return toOpaque(node(n).renamed(name));
}

bool NodeLyricFactory::isMaterial(const AbstractSceneNode& n) const
{
    return node(n).className == "material";
}

LyricFactory::NodePtr NodeLyricFactory::createMaterialLink(const std::string& target) const
{
    GableNode::Ptr link = GableNode::createLinked("material", "material", target);
    return link ? toOpaque(link) : nullptr;
}

// A null target lets a caller ask only whether the node is a link. For any other node the target
// text is left untouched.
bool NodeLyricFactory::linkTarget(const AbstractSceneNode& n, std::string* target) const
{
    const GableNode& g = node(n);
    if (g.typeName != "linked")
        return false;
    if (target)
        *target = g.targetParameter();
    return true;
}

void NodeLyricFactory::writeNode(GableIO::Writer* writer, const AbstractSceneNode& n) const
{
    node(n).writeToScene(writer, std::string());
}

::AbstractGeometry* NodeLyricFactory::readGeometry(GableIO::Reader* reader) const
{
    return toOpaque(NodeLib::AbstractGeometry::readFromScene(reader));
}

std::string NodeLyricFactory::geometryName(const ::AbstractGeometry& geometry) const
{
    return reinterpret_cast<const NodeLib::AbstractGeometry*>(&geometry)->name;
}

void NodeLyricFactory::setGeometryName(::AbstractGeometry& geometry, const std::string& name) const
{
    reinterpret_cast<NodeLib::AbstractGeometry*>(&geometry)->name = name;
}

// The cast back is essential: deleting through the opaque type would run the wrong destructor. It
// is meant for geometries owned by a plain pointer, as readGeometry returns them, not for one held
// by a shared pointer.
void NodeLyricFactory::destroyGeometry(::AbstractGeometry* geometry) const
{
    delete fromOpaque(geometry);
}
