#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gabletypes/gablevalue.h"
#include "nodelib/gableparameter.h"

namespace GableIO {
class Reader;
class Writer;
} // namespace GableIO

class GableNode;

// One node type of the registry: the template of every node of that type.
// Copies share the fixed children.
struct NodeTypeInfo
{
    std::string className;
    std::string typeName;
    std::string listChildrenClass;
    std::string listChildrenPrefix;
    std::vector<std::shared_ptr<GableNode>> fixedChildren;
    std::vector<std::pair<std::string, std::string>> rawData; // (name, type word)
    GableParamList parameters;

    // A new node of this type, with its own copies of the fixed children, or
    // empty when the record names no class or no type.
    std::shared_ptr<GableNode> factory(const std::string& name) const;
    // Reads a "fixedchildren" element of the node-class description.
    bool parseFixedChildren(GableIO::Reader* reader);
};

// One node class of the registry.
struct NodeClassInfo
{
    std::unordered_map<std::string, NodeTypeInfo> types; // legacy names included
    std::vector<std::string> visibleTypes;
    std::string defaultType;
    uint64_t mask = 0;
};

// The one class of the node library that stands for every scene node. Its
// class, type, parameters, children and raw data come from the type
// registry, which the built-in node-class description fills; the node
// keeps to what its type declares. Children are shared const nodes and are
// replaced, never changed in place. The type names "void", "delete" and
// "linked" mean no node, removal of a list child and a reference by name.
//
// Nodes held by shared pointers (children, the nodes of a scene, materials)
// can tell so through weak_from_this(): the C API uses it to refuse freeing
// a node that such an owner holds, and to let a host watch one. A node's
// parent link is null or names a live node that holds it: a node clears the
// links of the children it lets go, and a copy starts without a parent.
class GableNode : public std::enable_shared_from_this<GableNode>
{
public:
    using Ptr = std::shared_ptr<GableNode>;
    using ConstPtr = std::shared_ptr<const GableNode>;

    // --- construction and copies ---------------------------------------------
    GableNode(const std::string& className, const std::string& typeName, const std::string& name);
    GableNode(const std::string& name, const NodeTypeInfo& type);
    // Shares the children; the copy has no parent until a node takes it.
    GableNode(const GableNode& other);
    GableNode& operator=(const GableNode&) = delete;
    ~GableNode();

    static Ptr createObject(const std::string& className, const std::string& typeName, const std::string& name,
                            bool silent);
    static Ptr createLinked(const std::string& className, const std::string& name, const std::string& target);
    static ConstPtr createVoidNodeIfNull(const ConstPtr& node, const std::string& className, const std::string& name);
    GableNode* clone() const;
    Ptr renamed(const std::string& name) const;
    Ptr deepCopy() const;
    void trySetChildrenAndParameters(const Ptr& target, bool children, bool parameters) const;
    static ConstPtr smartConversion(const ConstPtr& node, uint64_t mask);

    // --- names ---------------------------------------------------------------
    bool setName(const std::string& name);
    static bool isNameValid(const std::string& name);
    std::string appendName() const;

    // --- children --------------------------------------------------------------
    bool isListType() const { return !listClass.empty(); }
    bool addChildList(const std::string& className, const std::string& prefix);
    bool addChild(const ConstPtr& child);
    bool setChild(const ConstPtr& child);
    bool insertChild(const ConstPtr& child, const ConstPtr& position);
    bool renameChild(std::size_t index, const std::string& name);
    ConstPtr getChild(const std::string& name) const;
    ConstPtr getChild(const std::string& className, const std::string& name) const;
    ConstPtr getListChild(const std::string& name) const;
    // Fixed children, list children and, for a list node, the placeholder:
    // a void node of the list class named appendName().
    std::vector<ConstPtr> children() const;
    static std::vector<ConstPtr> findChild(const ConstPtr& node, const std::string& className,
                                           const std::string& typeName, const std::string& name);
    const std::vector<ConstPtr>& fixedChildren() const { return m_fixedChildren; }
    const std::vector<ConstPtr>& listChildren() const { return m_listChildren; }
    const std::vector<bool>& optionalChildren() const { return m_optional; }

    // --- parameters and raw data ------------------------------------------------
    // False when the parameter refused the value. *toldWhy (when given) is
    // set when the node itself logged why (a vector that gives no
    // direction), so that a caller adds no second message for it.
    bool setParameter(const std::string& name, const GableTypes::Value& value, bool* toldWhy = nullptr);
    std::string targetParameter() const;
    GableParamList getActiveParameters() const;
    const GableParamList& parameters() const { return m_parameters; }
    const GableTypes::Value& getRawValue(const std::string& name) const;
    bool setRawValue(GableTypes::Value&& value, const std::string& name);
    bool appendRawValue(GableTypes::Value&& value, const std::string& name);
    bool setRawData(const std::string& name, GableTypes::Value&& value);
    const std::unordered_map<std::string, GableTypes::Value>& rawData() const { return m_rawData; }

    // --- scene documents ------------------------------------------------------------
    static Ptr readNodeFromScene(GableIO::Reader* reader, const char* expectedClass);
    bool readFromScene(GableIO::Reader* reader);
    bool readSimpleParameters(const GableIO::Reader* reader);
    bool readTableListParameter(GableIO::Reader* reader);
    bool readTableListRow(GableIO::Reader* reader, GableTypes::Value::Table* table);
    bool readDataBlock(GableIO::Reader* reader);
    void writeToScene(GableIO::Writer* writer, const std::string& prefix) const;
    void writeRawData(GableIO::Writer* writer) const;
    void serialize(std::ostream* stream) const;

    // --- the registry ---------------------------------------------------------------
    static bool registerType(const NodeTypeInfo& type, bool visible);
    static bool registerClassType(const std::string& className, const std::string& typeName,
                                  const NodeTypeInfo& type, bool visible);
    static uint64_t classMask(const std::string& className);
    static bool isValidClass(const std::string& className);
    static bool isRegistered(const std::string& className, const std::string& typeName);
    static std::vector<std::string> visibleClassTypes(const std::string& className);
    static std::vector<std::string> allClassesNames();

    static std::unordered_map<std::string, NodeClassInfo> registeredClasses;
    static std::unordered_map<std::string, std::string> registeredClassAliases;

    // --- the node-class description ------------------------------------------------
    // Fills the registry from the built-in description.
    static void registerGableNodes();
    // Fills the registry from a description text; the built-in one goes
    // through here. Passes until one registers nothing.
    static void registerGableNodes(const std::string& description);
    static int registerGableClass(GableIO::Reader* reader);
    static bool registerGableType(const std::string& className, GableIO::Reader* reader);

    // --- generated sources of the script bindings (gablenodegenerators.cpp) ---------
    // One binding source per class and the downcaster header, in folder.
    static void generatePythonBindings(const std::string& folder);
    // The header of typed wrapper classes, one per type. Throws
    // std::runtime_error for a raw data block without an accessor form.
    static void generateCppWrapperNodes(const std::string& path);
    // motherChoices: the choices of the mother parameter that hold the
    // parameter (empty for a node's own parameters).
    static void generateCppWrapperNodeParameter(std::ostream& out, const GableParameter& parameter,
                                                const std::string& motherName,
                                                const std::vector<std::string>& motherChoices = {});
    static void generateCppWrapperNodeRawData(std::ostream& out, const GableNode& prototype);
    static void generateCppWrapperNodeChild(std::ostream& out, const GableNode& child);

    // --- fields the host reads (and, for id and comments, writes) -------------------
    std::string name;
    int32_t id = -1;
    std::string comments;
    std::string className;
    std::string typeName;
    uint64_t mask = 0;
    const GableNode* parent = nullptr;
    std::string listClass;
    std::string listPrefix;

private:
    bool accepts(uint64_t maskBits) const { return (mask & maskBits) != 0; }
    // Whether a child of this node may be renamed so (a warning says why not).
    bool childMayTakeName(const GableNode* child, const std::string& newName) const;
    bool isVoid() const { return typeName == "void"; }
    // Takes a child: its parent link names this node.
    void adopt(const ConstPtr& child);
    // Lets a child go: a link that names this node is cleared.
    void letGo(const ConstPtr& child) const;
    void rebuildTabulatedData();
    void restoreTabulatedTable();
    bool readChildElement(GableIO::Reader* reader);
    // A generic material read from a document hands a child that fits none
    // of its own slots to its BSDF, as the engine's material does.
    bool setIntoBsdf(const ConstPtr& child);
    void writeAngularSpectrum(GableIO::Writer* writer) const;

    std::vector<ConstPtr> m_fixedChildren;
    std::vector<ConstPtr> m_listChildren;
    std::vector<bool> m_optional;
    GableParamList m_parameters;
    std::unordered_map<std::string, GableTypes::Value> m_rawData;
};

// Replaces every character that cannot stand in an identifier of the
// generated sources by an underscore.
void removeIllegalChars(std::string& text);
