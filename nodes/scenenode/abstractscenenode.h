#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/parameter.h"
#include "gabletypes/gablevalue.h"

namespace GableIO {
class Reader;
class Writer;
} // namespace GableIO

class AbstractSceneNode;
class PrepareData;
class Scene;
class Library;

// What links are resolved against: a scene, else a library. The scene and
// library modules fill lookup with their own object query
// (Scene::getObject, Library::object); a resolver without lookup finds
// nothing.
struct LinkResolver
{
    using Lookup = std::function<std::shared_ptr<AbstractSceneNode const>(const std::string& className,
                                                                           const std::string& name)>;
    const Scene* scene = nullptr;
    const Library* library = nullptr;
    Lookup lookup;

    std::shared_ptr<AbstractSceneNode const> object(const std::string& className, const std::string& name) const
    {
        if (!lookup)
            return nullptr;
        return lookup(className, name);
    }
};

// How one registered type is made.
struct NodeTypeInfo
{
    std::shared_ptr<AbstractSceneNode> (*factory)(const std::string& name) = nullptr;
    std::shared_ptr<AbstractSceneNode> (*argumentFactory)(const std::string& name, const std::string& argument) =
        nullptr;
    std::string argument;
};

// One registered node class (a family) with its types.
struct NodeClassInfo
{
    std::unordered_map<std::string, NodeTypeInfo> types; // legacy type names included
    std::vector<std::string> listedTypes;                // registration order, legacy names never listed
    std::string defaultType;                             // type of the registration that created the class
};

// The base of every scene node, and the process-wide registry of node
// classes and types. Node classes are written on the pattern of
// "nodes/scenenode/noderegistration.h".
//
// A node's child structure (fixed children, child list) is mutable state of
// an otherwise const node, so a node held as shared_ptr<const> can still be
// given children while a scene is built; nodes are shared between parents.
class AbstractSceneNode
{
public:
    using ConstPtr = std::shared_ptr<AbstractSceneNode const>;
    using Ptr = std::shared_ptr<AbstractSceneNode>;

    enum RawDataType : int32_t {
        RawNone = 0,
        RawFloat = 1,
        RawDouble = 2,
        RawDoublePrecision = 3,
        RawInt = 4,
        RawBinary = 5,
        RawText = 6,
    };
    using RawDataTypes = std::unordered_map<std::string, RawDataType>;

    explicit AbstractSceneNode(const std::string& name);
    AbstractSceneNode(const AbstractSceneNode& other);
    AbstractSceneNode& operator=(const AbstractSceneNode&) = delete;
    virtual ~AbstractSceneNode();

    // --- virtual interface -------------------------------------------------
    // A new heap copy of the same dynamic type (children shared); the caller
    // owns it.
    virtual AbstractSceneNode* clone() const = 0;
    virtual const std::string& className() const = 0;
    virtual std::string typeName() const = 0;
    // A fresh snapshot of the node's parameters and their current values.
    virtual ParameterList parameters() const;
    // True when the node knows the name and took the value.
    virtual bool setParameter(const std::string& name, const GableTypes::Value& value);
    virtual void postProcessParameters();
    // Whether a parameter that setParameter refuses while a document is read
    // fails the node's element (true) or is a warning and reading goes on.
    virtual bool refusedParameterFailsRead() const { return true; }
    // Whether setParameter reads the name although parameters() does not
    // list it (an older spelling or an alias): a value refused for it is a
    // refused value, not an unknown attribute.
    virtual bool readsUnlistedParameter(const std::string& /*name*/) const { return false; }
    // The class's "type" entry of the node-class description.
    virtual void writeMetatype(GableIO::Writer* writer) const;
    // The node's parameters and children inside its element.
    virtual void writeToSceneInternal(GableIO::Writer* writer) const;
    // Reads the element's attributes and content, up to its end element.
    virtual bool readFromScene(GableIO::Reader* reader);
    virtual bool prepareClass(const PrepareData& data) const;
    virtual bool prepareType(const PrepareData& data) const;
    virtual bool resolveLinksType(const LinkResolver& resolver, const std::string& prefix);
    virtual RawDataTypes rawDataTypes() const;
    // The node this node stands for (link nodes), or null.
    virtual ConstPtr link() const;
    // Called by setChild for a child that no slot or list took; a family may
    // route it elsewhere (the generic material hands it to its BSDF).
    virtual bool setUnassignedChild(const ConstPtr& child);

    // A number given for a parameter, limited to [lo, hi] (NaN gives lo).
    // One that the limits change is told to the host as a warning naming the
    // node, the parameter, the range and the value taken instead, followed
    // by `note` in parentheses when there is one.
    float limitedNumber(const std::string& parameter, float given, float lo, float hi,
                        const char* note = nullptr) const;

    // --- data --------------------------------------------------------------
    const std::string& name() const { return m_name; }
    bool setName(const std::string& name);
    static bool isNameValid(const std::string& name);
    int32_t id() const { return m_id; }
    void setId(int32_t id) { m_id = id; }
    const std::string& comment() const { return m_comment; }
    void setComment(const std::string& comment) { m_comment = comment; }
    bool isListType() const { return !m_listClass.empty(); }
    const std::string& listClass() const { return m_listClass; }
    const std::string& listPrefix() const { return m_listPrefix; }
    bool isVoid() const { return typeName() == "void"; }

    // --- children ----------------------------------------------------------
    // A voidable fixed slot holding a "void" placeholder of that class.
    bool addChild(const std::string& className, const std::string& name) const;
    bool addChild(const ConstPtr& child, bool voidable) const;
    bool addChildList(const std::string& className, const std::string& prefix) const;
    bool setChild(const ConstPtr& child) const;
    bool removeChild(const std::string& name) const;
    // Fixed children, list members, then a placeholder for the next member.
    std::vector<ConstPtr> children() const;
    const std::vector<ConstPtr>& fixedChildren() const { return m_fixedChildren; }
    const std::vector<ConstPtr>& listChildren() const { return m_listChildren; }
    const std::vector<bool>& voidableFlags() const { return m_voidable; }
    std::string appendName() const;

    template <class T>
    std::shared_ptr<T const> getChild(const std::string& name) const
    {
        for (const ConstPtr& c : m_fixedChildren)
            if (c && c->name() == name)
                return std::dynamic_pointer_cast<T const>(c);
        return nullptr;
    }
    template <class T>
    std::shared_ptr<T const> getEffectiveChild(const std::string& name) const
    {
        for (const ConstPtr& c : m_fixedChildren)
            if (c && c->name() == name)
                return std::dynamic_pointer_cast<T const>(effectiveNode(c));
        return nullptr;
    }
    template <class T>
    std::vector<std::shared_ptr<T const>> getChildList() const
    {
        std::vector<std::shared_ptr<T const>> out;
        for (const ConstPtr& c : m_listChildren)
            if (auto t = std::dynamic_pointer_cast<T const>(c))
                out.push_back(std::move(t));
        return out;
    }
    template <class T>
    std::vector<std::shared_ptr<T const>> getEffectiveChildList() const
    {
        std::vector<std::shared_ptr<T const>> out;
        for (const ConstPtr& c : m_listChildren)
            if (auto t = std::dynamic_pointer_cast<T const>(effectiveNode(c)))
                out.push_back(std::move(t));
        return out;
    }
    template <class T>
    std::vector<T const*> getEffectiveChildPtrList() const
    {
        std::vector<T const*> out;
        for (const ConstPtr& c : m_listChildren)
            if (auto* t = dynamic_cast<T const*>(effectiveNode(c).get()))
                out.push_back(t);
        return out;
    }
    // Follows link() until a node that is not a resolved link.
    static ConstPtr effectiveNode(const ConstPtr& node);

    // --- copies and links --------------------------------------------------
    Ptr deepCopy() const;
    Ptr renamed(const std::string& name) const;
    bool resolveLinks(const LinkResolver& resolver, const std::string& prefix);
    // False (with "Circular reference found for <class> a > b > a") when the
    // subtree reaches a node again on one path.
    bool checkCircRefs() const;

    // --- preparation -------------------------------------------------------
    bool prepare(const PrepareData& data) const;
    bool prepareNode(const PrepareData& data) const;
    bool prepareScene(const PrepareData& data) const;
    bool prepareChildrenOnly(const PrepareData& data) const;

    // --- scene documents ---------------------------------------------------
    static Ptr readNodeFromScene(GableIO::Reader* reader);
    // The attributes of the current element as parameters; false, with
    // "Bad parameter" raised on the reader, at the first value refused for a
    // parameter the node has (unless refusedParameterFailsRead says
    // otherwise). An attribute the node has no parameter for is a warning.
    bool readSimpleParameters(GableIO::Reader* reader);
    bool readTableListParameter(GableIO::Reader* reader);
    bool readTableListRow(GableIO::Reader* reader, GableTypes::Value::Table& table);
    void writeToScene(GableIO::Writer* writer, const std::string& prefix) const;
    // The node alone as a binary scene document; false when writing failed
    // or the node (through its links) is circular.
    bool serialize(std::ostream* stream) const;
    // Deepest nesting of node elements that reading accepts.
    static constexpr int maxNestingDepth = 256;
    ParameterList getActiveParameters() const;
    std::string targetParameter() const;

    // The legacy reader of "emitter" elements of type "generic" in documents
    // older than 5.6.2; set by the emitter family. Without it such elements
    // are read as ordinary nodes.
    using LegacyEmitterReader = Ptr (*)(GableIO::Reader* reader);
    static LegacyEmitterReader legacyEmitterReader;

    // --- registry ----------------------------------------------------------
    static std::unordered_map<std::string, NodeClassInfo> registeredClasses;
    static std::unordered_map<std::string, std::string> registeredClassAliases;

    static bool registerClassType(const std::string& className, const std::string& typeName,
                                  const NodeTypeInfo& info, bool listed);
    static void registerClassAlias(const std::string& alias, const std::string& className);
    // Defined in "nodes/scenenode/noderegistration.h".
    template <class T>
    static void registerType();
    // Every node class of the system; repeated calls add nothing.
    static void registerBuiltInTypes();
    static bool isValidClass(const std::string& className);
    static Ptr createObject(const std::string& className, const std::string& typeName, const std::string& name);
    template <class P>
    static P createObject(const std::string& typeName, const std::string& name)
    {
        using F = typename P::element_type;
        return std::dynamic_pointer_cast<F>(createObject(F::classNameStatic(), typeName, name));
    }
    static Ptr createLinked(const std::string& className, const std::string& name, const std::string& target);
    template <class P>
    static P createLinked(const std::string& name, const std::string& target)
    {
        using F = typename P::element_type;
        return std::dynamic_pointer_cast<F>(createLinked(F::classNameStatic(), name, target));
    }
    static ConstPtr createVoidNodeIfNull(const ConstPtr& node, const std::string& className,
                                         const std::string& name);
    static Ptr createDeleter(const std::string& className, const std::string& name);

    // The whole node-class description, XML ("lyxml") or binary ("lybin").
    static void writeAllMetatypes(std::ostream* stream, bool xml);

protected:
    // Drops the child structure the constructor declared (link nodes).
    void clearChildStructure() const;

private:
    bool checkCircRefs(std::vector<const AbstractSceneNode*>& path) const;
    void writeElement(GableIO::Writer* writer, const std::string& name) const;
    bool readChildNode(GableIO::Reader* reader, const std::string& element);

    std::string m_name;
    int32_t m_id = -1;
    std::string m_comment;
    mutable std::vector<ConstPtr> m_fixedChildren;
    mutable std::vector<ConstPtr> m_listChildren;
    mutable std::vector<bool> m_voidable;
    mutable std::string m_listClass;
    mutable std::string m_listPrefix;
};

// The empty placeholder of a class (type "void"); writes nothing.
class VoidPlaceholderSceneNode : public AbstractSceneNode
{
public:
    VoidPlaceholderSceneNode(const std::string& name, const std::string& className);
    AbstractSceneNode* clone() const override;
    const std::string& className() const override { return m_className; }
    std::string typeName() const override { return "void"; }
    void writeToSceneInternal(GableIO::Writer* writer) const override;

private:
    std::string m_className;
};

// The marker that deletes a list child when it is set (type "delete").
class DeleterSceneNode : public AbstractSceneNode
{
public:
    DeleterSceneNode(const std::string& name, const std::string& className);
    AbstractSceneNode* clone() const override;
    const std::string& className() const override { return m_className; }
    std::string typeName() const override { return "delete"; }

private:
    std::string m_className;
};
