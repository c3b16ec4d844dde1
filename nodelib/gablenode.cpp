/*
 * Keeps a registry of node classes and types, and builds and edits trees of nodes from it.
 * createObject() looks a type up and its record builds the node, with deep copies of the default
 * children, empty raw blocks and the type's parameters. A node has fixed slots, matched by class
 * and name, and at most one list of children of a single class. Children are shared pointers,
 * while the parent link is a plain back pointer that adopt() and letGo() must keep in step with
 * both containers. The type names "void" and "delete" are markers for empty places and removals.
 * Classes must be registered before their types.
 */
#include "nodelib/gablenode.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_set>

#include "gabletypes/gablelog.h"
#include "nodelib/nodereading.h"

using GableTypes::Value;

// Shared by all nodes of the process and keyed by class name. Nodes take their mask from it when
// they are built, so a later change of a class's mask does not reach existing nodes.
std::unordered_map<std::string, NodeClassInfo> GableNode::registeredClasses;
// Maps another name for a class to the next name to try. classMask() follows such links
// repeatedly, while createObject() takes a single step.
std::unordered_map<std::string, std::string> GableNode::registeredClassAliases;

namespace {

// The node library's diagnostics go to the message channel.
void report(const std::string& text)
{
    GABLE_LOG_WARN("{}", text);
}

bool hasControlCharacter(const std::string& text)
{
    // The bytes are read as unsigned so that UTF-8 bytes of 128 and above are not negative and do
    // not count as below 32. An accented letter therefore passes, while a tab (9) does not.
    for (unsigned char c : text)
        if (c < 32 || c == 127)
            return true;
    return false;
}

// An empty value of the kind a raw-data type word names; false for a word
// that names none.
bool emptyRawValue(const std::string& word, Value* out)
{
    if (word == "float")
        *out = Value(std::vector<float>());
    else if (word == "double" || word == "doublePrecision")
        *out = Value(std::vector<double>());
    else if (word == "int")
        *out = Value(std::vector<int>());
    else if (word == "binary")
        *out = Value(std::vector<char>());
    else if (word == "text")
        *out = Value(std::string());
    else
        return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// the registry

std::shared_ptr<GableNode> NodeTypeInfo::factory(const std::string& name) const
{
    // A record without a class or type name cannot build a node. createObject() reports the
    // resulting null as a failure.
    if (className.empty() || typeName.empty())
        return nullptr;
    return std::make_shared<GableNode>(name, *this);
}

// Adds a type to a class that is already registered. The first registration of a name wins: a
// repeated one returns false and leaves the stored record as it was.
bool GableNode::registerClassType(const std::string& className, const std::string& typeName,
                                  const NodeTypeInfo& type, bool visible)
{
    // These two names are reserved, because setChild() reads them as an empty place or a removal
    // and createObject() builds them without a record.
    if (typeName == "void" || typeName == "delete")
        return false;
    auto cls = registeredClasses.find(className);
    if (cls == registeredClasses.end())
        return false;
    if (cls->second.types.count(typeName))
        return false;
    // The record is filed under typeName, which may differ from type.typeName. registerType()
    // relies on this for its older names.
    cls->second.types.emplace(typeName, type);
    if (visible)
        cls->second.visibleTypes.push_back(typeName);
    return true;
}

bool GableNode::registerType(const NodeTypeInfo& type, bool visible)
{
    const bool ok = registerClassType(type.className, type.typeName, type, visible);
    struct Legacy
    {
        const char* className;
        const char* typeName;
        const char* legacyName;
    };
    static const Legacy legacy[] = {
        {"bsdf", "refractive", "roughtransparent"}, {"spectrum", "square", "peak"},
        {"filtershader", "envmapground", "envgroundmatte"}, {"intlaw", "artistic", "classic"},
        {"roughness", "flat", "zero"}, {"environment", "preetham", "skylight"},
    };
    // The older name points to the same record, so a node asked for as "roughtransparent" is built
    // with the type name "refractive". It is registered as not visible, and so stays out of
    // visibleClassTypes().
    for (const Legacy& l : legacy)
        if (type.className == l.className && type.typeName == l.typeName)
            registerClassType(type.className, l.legacyName, type, false);
    return ok;
}

// Finds the class bits for a name: first the registry, then the built-in names, then one alias
// step and round again. An unknown name gives 0, which matches no mask in smartConversion().
uint64_t GableNode::classMask(const std::string& className)
{
    std::string current = className;
    // Aliases are followed; a cycle among them ends the search.
    std::unordered_set<std::string> seen;
    for (;;) {
        auto cls = registeredClasses.find(current);
        if (cls != registeredClasses.end())
            return cls->second.mask;
        if (current == "geometry")
            return 2;
        if (current == "instance" || current == "group")
            return 4;
        auto alias = registeredClassAliases.find(current);
        // insert() fails when the name was met before. With aliases "one" to "two" and "two" to
        // "one", the third round meets "one" again and returns 0 instead of looping forever.
        if (alias == registeredClassAliases.end() || !seen.insert(current).second)
            return 0;
        current = alias->second;
    }
}

bool GableNode::isValidClass(const std::string& className)
{
    // An alias counts by its mere presence; whether it leads to a registered class is not looked
    // at.
    return registeredClasses.count(className) != 0 || registeredClassAliases.count(className) != 0;
}

// Asks for the class under its own name and does not follow aliases. Types filed under an older
// name count as registered.
bool GableNode::isRegistered(const std::string& className, const std::string& typeName)
{
    auto cls = registeredClasses.find(className);
    return cls != registeredClasses.end() && cls->second.types.count(typeName) != 0;
}

// Names come in the order of registration, unlike allClassesNames(), whose order is that of an
// unordered map. An unknown class gives an empty list.
std::vector<std::string> GableNode::visibleClassTypes(const std::string& className)
{
    auto cls = registeredClasses.find(className);
    if (cls == registeredClasses.end())
        return {};
    return cls->second.visibleTypes;
}

std::vector<std::string> GableNode::allClassesNames()
{
    std::vector<std::string> names;
    names.reserve(registeredClasses.size());
    for (const auto& [n, info] : registeredClasses)
        names.push_back(n);
    return names;
}

// ---------------------------------------------------------------------------
// construction

GableNode::GableNode(const std::string& className, const std::string& typeName, const std::string& name)
    : name(name), className(className), typeName(typeName)
{
    auto cls = registeredClasses.find(className);
    mask = cls != registeredClasses.end() ? cls->second.mask : 0;
}

// A shallow copy: the children are shared with the other node and their parent links still point
// where they did. The copy itself has no parent, and the base is started afresh so that it gets
// its own shared ownership. m_optional must be copied together with m_fixedChildren, as the two
// are matched by index.
GableNode::GableNode(const GableNode& other)
    : std::enable_shared_from_this<GableNode>(), name(other.name), id(other.id), comments(other.comments),
      className(other.className), typeName(other.typeName), mask(other.mask), listClass(other.listClass),
      listPrefix(other.listPrefix), m_fixedChildren(other.m_fixedChildren), m_listChildren(other.m_listChildren),
      m_optional(other.m_optional), m_parameters(other.m_parameters), m_rawData(other.m_rawData)
{
}

// Children may outlive this node through other shared pointers, so their back pointers are cleared
// here or they would point to freed memory.
GableNode::~GableNode()
{
    for (const ConstPtr& child : m_fixedChildren)
        letGo(child);
    for (const ConstPtr& child : m_listChildren)
        letGo(child);
}

void GableNode::adopt(const ConstPtr& child)
{
    // The parent link is bookkeeping for the host; it never changes what the
    // child holds.
    const_cast<GableNode*>(child.get())->parent = this;
}

// Clears the link only if it points to this node. A child that has since been adopted by another
// node, or that is shared with a shallow copy, keeps its link to the other parent.
void GableNode::letGo(const ConstPtr& child) const
{
    if (child && child->parent == this)
        const_cast<GableNode*>(child.get())->parent = nullptr;
}

GableNode::GableNode(const std::string& name, const NodeTypeInfo& type)
    : name(name), className(type.className), typeName(type.typeName), mask(classMask(type.className))
{
    // The list class has to be known before the children are added, since addChild() refuses a
    // child of that class.
    if (!type.listChildrenClass.empty()) {
        listClass = type.listChildrenClass;
        listPrefix = type.listChildrenPrefix;
    }
    // The node gets copies of its type's default children: hosts change
    // children in place through their handles, and a document's reader hands
    // a generic material's stray shader to its BSDF, so a default child
    // shared with the type would carry one node's change into every other.
    for (const std::shared_ptr<GableNode>& child : type.fixedChildren)
        addChild(child->deepCopy());
    for (const auto& [rawName, word] : type.rawData) {
        Value empty;
        // Only words that emptyRawValue() knows create a block. setRawValue(), appendRawValue()
        // and setRawData() refuse names without one, so this loop settles which blocks they can
        // fill and of which kind.
        if (emptyRawValue(word, &empty))
            m_rawData[rawName] = std::move(empty);
    }
    m_parameters = type.parameters;
}

// Returns null on failure, with a report unless silent is set. An empty type name asks for the
// class's default type, and the node carries the registered class name even when an alias was
// given.
GableNode::Ptr GableNode::createObject(const std::string& className, const std::string& typeName,
                                       const std::string& name, bool silent)
{
    if (hasControlCharacter(name)) {
        if (!silent)
            report("Gable::Node::createObject : invalid name");
        return nullptr;
    }
    // Only a warning: the lookup below still runs, fails, and gives the second report.
    if (registeredClasses.empty() && !silent)
        report("Gable::Node::createObject : Warning : no registered classes");

    Ptr node;
    auto cls = registeredClasses.find(className);
    if (cls == registeredClasses.end()) {
        auto alias = registeredClassAliases.find(className);
        if (alias != registeredClassAliases.end())
            cls = registeredClasses.find(alias->second);
    }
    if (cls != registeredClasses.end()) {
        const std::string& registeredName = cls->first;
        if (typeName == "void" || typeName == "delete") {
            node = std::make_shared<GableNode>(registeredName, typeName, name);
        } else {
            const std::string& wanted = typeName.empty() ? cls->second.defaultType : typeName;
            auto type = cls->second.types.find(wanted);
            if (type != cls->second.types.end()) {
                const NodeTypeInfo record = type->second;
                node = record.factory(name);
            }
        }
    }
    if (!node && !silent)
        report("Gable::Node::createObject : class:'" + className + "', type:'" + typeName + "', name:'" + name +
              "' cannot be created");
    return node;
}

// Needs a type named "linked" in the class; without it the result is null and createObject() has
// reported it. The target is stored as text and is not looked up here.
GableNode::Ptr GableNode::createLinked(const std::string& className, const std::string& name,
                                       const std::string& target)
{
    Ptr node = createObject(className, "linked", name, false);
    if (node)
        node->setParameter("target", Value(target));
    return node;
}

GableNode::ConstPtr GableNode::createVoidNodeIfNull(const ConstPtr& node, const std::string& className,
                                                    const std::string& name)
{
    if (node)
        return node;
    return createObject(className, "void", name, false);
}

// The caller owns the bare pointer. It is the same shallow copy as in renamed(), with shared
// children.
GableNode* GableNode::clone() const
{
    return new GableNode(*this);
}

GableNode::Ptr GableNode::renamed(const std::string& newName) const
{
    Ptr copy = std::make_shared<GableNode>(*this);
    // The copy has no parent yet, so no sibling or slot can veto the name. Control characters are
    // still refused, and then the copy silently keeps the old name.
    copy->setName(newName);
    return copy;
}

// Starts from a shallow copy and replaces each child by its own deep copy. setChild() finds the
// place by class and name, which a copy keeps. The "void" placeholder at the end of children()
// matches no list child and changes nothing.
GableNode::Ptr GableNode::deepCopy() const
{
    Ptr copy = std::make_shared<GableNode>(*this);
    for (const ConstPtr& child : children())
        if (child)
            copy->setChild(child->deepCopy());
    return copy;
}

void GableNode::trySetChildrenAndParameters(const Ptr& target, bool withChildren, bool withParameters) const
{
    if (!target)
        return;
    if (withChildren)
        for (const ConstPtr& child : children())
            target->setChild(child);
    if (withParameters) {
        // Flattening works on a copy, so this node's own parameter list keeps its structure.
        GableParamList flat = m_parameters;
        flat.flatten();
        for (const GableParameter& p : flat)
            target->setParameter(p.name(), p.value());
    }
}

// Returns the node itself if its class fits the mask, else a new node of a fitting class wrapped
// around a renamed copy, or null if there is no way. The wrapper takes the original name, and the
// inner copy takes the name of the slot it is to fill, because setChild() matches by class and
// name.
GableNode::ConstPtr GableNode::smartConversion(const ConstPtr& node, uint64_t maskBits)
{
    if (!node)
        return nullptr;
    if (node->mask & maskBits)
        return node;
    auto acceptsClass = [maskBits](const char* cls) { return (classMask(cls) & maskBits) != 0; };
    auto wrap = [&node](const char* cls, const char* type, const ConstPtr& inner) -> ConstPtr {
        Ptr wrapper = createObject(cls, type, node->name, false);
        if (!wrapper)
            return nullptr;
        wrapper->setChild(inner);
        return wrapper;
    };
    const std::string& cls = node->className;
    if (cls == "bsdf" && acceptsClass("material"))
        return wrap("material", "", node->renamed("bsdf"));
    if (cls == "dielectricfunc" && acceptsClass("medium"))
        return wrap("medium", "", node->renamed("dielectricfunc"));
    if (cls == "image") {
        if (acceptsClass("filtershader"))
            return wrap("filtershader", "texture", node->renamed("image"));
        if (acceptsClass("scalarshader"))
            return wrap("scalarshader", "texture", node->renamed("image"));
        return nullptr;
    }
    if (cls == "spectrum") {
        if (acceptsClass("filtershader"))
            return wrap("filtershader", "", node->renamed("spectrum"));
        if (acceptsClass("bsdf"))
            return wrap("bsdf", "", smartConversion(node->renamed("diffuse"), classMask("filtershader")));
        // Works from the outside in. A spectrum "red" asked for as a material becomes a material
        // "red" holding a bsdf "bsdf", which holds a filtershader "diffuse", which holds the
        // spectrum under the name "spectrum".
        if (acceptsClass("material"))
            return wrap("material", "", smartConversion(node->renamed("bsdf"), classMask("bsdf")));
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// names

bool GableNode::setName(const std::string& newName)
{
    if (hasControlCharacter(newName))
        return false;
    if (newName != name && parent && !parent->childMayTakeName(this, newName))
        return false;
    name = newName;
    return true;
}

// A fixed child is found by the name of its slot, and list children by names
// of their own: a document that broke either would lose the child on reading.
bool GableNode::childMayTakeName(const GableNode* child, const std::string& newName) const
{
    for (const ConstPtr& c : m_fixedChildren)
        if (c.get() == child) {
            GABLE_LOG_WARN("{} \"{}\" keeps its name: it fills the slot \"{}\" of {} \"{}\"", child->className,
                           child->name, child->name, className, name);
            return false;
        }
    // A child in neither container falls through to true, as no slot or sibling depends on its
    // name here.
    const bool listed = std::any_of(m_listChildren.begin(), m_listChildren.end(),
                                    [child](const ConstPtr& c) { return c.get() == child; });
    for (const ConstPtr& c : m_listChildren)
        if (listed && c.get() != child && c->name == newName) {
            GABLE_LOG_WARN("{} \"{}\" keeps its name: {} \"{}\" already holds a child named \"{}\"",
                           child->className, child->name, className, name, newName);
            return false;
        }
    return true;
}

bool GableNode::isNameValid(const std::string& text)
{
    return !hasControlCharacter(text);
}

// Proposes a free name for the next list child: the prefix and one more than the highest number in
// use. With prefix "layer" and children "layer2" and "layer7" it gives "layer8"; with no children
// it gives "layer1". Gaps are not filled. Without a list the name is empty.
std::string GableNode::appendName() const
{
    if (listClass.empty())
        return std::string();
    const std::string& prefix = listPrefix;
    // Counted in 64 bits: a document may hold any number after the prefix,
    // and the next name must still be a larger one.
    long long highest = 0;
    for (const ConstPtr& child : m_listChildren) {
        const std::string& n = child->name;
        if (n.size() <= prefix.size() || n.compare(0, prefix.size(), prefix) != 0)
            continue;
        errno = 0;
        // Text after the prefix that does not start with a number reads as 0 and so does not raise
        // the highest. Numbers too large for 64 bits come back as LLONG_MAX.
        const long long number = std::strtoll(n.c_str() + prefix.size(), nullptr, 10);
        if (number > highest)
            highest = number;
    }
    // Adding 1 to LLONG_MAX would overflow a signed number, which is undefined, so the sum is held
    // at LLONG_MAX.
    if (highest == LLONG_MAX)
        highest = LLONG_MAX - 1;
    return prefix + std::to_string(highest + 1);
}

// Replaces in place, one character for one, so "my node/1" becomes "my_node_1". Different texts
// can end up equal, and callers that need unique names must check afterwards.
void removeIllegalChars(std::string& text)
{
    static const std::string illegal = "\\/:?\"<>|-%^{}[]&* ";
    for (char& c : text)
        if (illegal.find(c) != std::string::npos)
            c = '_';
}

// ---------------------------------------------------------------------------
// children

bool GableNode::addChildList(const std::string& cls, const std::string& prefix)
{
    if (!listClass.empty())
        return false;
    for (const ConstPtr& child : m_fixedChildren)
        if (child->className == cls)
            return false;
    listClass = cls;
    listPrefix = prefix;
    return true;
}

// Adds a new fixed slot, named after the child. Names must be unique across classes, since
// getChild() can search by name alone.
bool GableNode::addChild(const ConstPtr& child)
{
    if (!child || child->className == listClass)
        return false;
    for (const ConstPtr& existing : m_fixedChildren)
        if (existing->name == child->name)
            return false;
    adopt(child);
    m_fixedChildren.push_back(child);
    // A slot that starts out as "void" is optional and may be emptied again later. Each push here
    // must pair with the one above, as setChild() reads both by the same index.
    m_optional.push_back(child->typeName == "void");
    return true;
}

// Puts a child where its class and name say: into the list, replacing the one of that name or
// going to the end, or into a fixed slot that must already exist. False means that nothing was
// changed.
bool GableNode::setChild(const ConstPtr& child)
{
    if (!child)
        return false;
    if (!listClass.empty() && child->className == listClass) {
        auto same = std::find_if(m_listChildren.begin(), m_listChildren.end(),
                                 [&child](const ConstPtr& c) { return c->name == child->name; });
        // The marker itself is never stored. Passing a "void" node named "layer2" removes the list
        // child "layer2", and fails if there is none.
        if (child->typeName == "delete" || child->typeName == "void") {
            if (same == m_listChildren.end())
                return false;
            letGo(*same);
            m_listChildren.erase(same);
            return true;
        }
        adopt(child);
        if (same != m_listChildren.end()) {
            // Setting the same object again must not let it go, or the parent link that adopt()
            // has just set would be cleared.
            if (same->get() != child.get())
                letGo(*same);
            *same = child;
        } else
            m_listChildren.push_back(child);
        return true;
    }
    for (std::size_t i = 0; i < m_fixedChildren.size(); ++i) {
        const ConstPtr& slot = m_fixedChildren[i];
        if (slot->className != child->className || slot->name != child->name)
            continue;
        // A real child always fits its slot, but a "void" one may only enter a slot marked
        // optional when it was added.
        if (child->typeName != "void" || m_optional[i]) {
            if (slot.get() != child.get())
                letGo(slot);
            adopt(child);
            m_fixedChildren[i] = child;
            return true;
        }
        // A required slot cannot be emptied. If its child has list children, "void" instead resets
        // it to a newly built node of the same class, type and name; otherwise the request is
        // refused.
        if (!slot->m_listChildren.empty()) {
            Ptr fresh = createObject(slot->className, slot->typeName, slot->name, false);
            if (!fresh)
                return false;
            letGo(slot);
            adopt(fresh);
            m_fixedChildren[i] = fresh;
            return true;
        }
        return false;
    }
    return false;
}

// Places a child before the one named like position, or at the end if position is a "void" node
// that matches no name. A list child already using the new child's name is dropped, so this also
// moves a child: putting "layer3" before "layer1" in 1, 2, 3 gives 3, 1, 2.
bool GableNode::insertChild(const ConstPtr& child, const ConstPtr& position)
{
    if (!child || child->name.empty() || listClass.empty() || child->className != listClass || !position)
        return false;
    std::vector<ConstPtr> rebuilt;
    rebuilt.reserve(m_listChildren.size() + 1);
    bool placed = false;
    for (const ConstPtr& c : m_listChildren) {
        // Compared before the skip below, so that a child inserted at its own name still finds its
        // place.
        if (!placed && c->name == position->name) {
            rebuilt.push_back(child);
            placed = true;
        }
        if (c->name == child->name)
            continue;
        rebuilt.push_back(c);
    }
    if (!placed) {
        // The work so far went into the separate list, so failing here leaves the node unchanged.
        if (position->typeName != "void")
            return false;
        rebuilt.push_back(child);
    }
    for (const ConstPtr& c : m_listChildren)
        if (c->name == child->name && c.get() != child.get())
            letGo(c);
    adopt(child);
    m_listChildren = std::move(rebuilt);
    return true;
}

bool GableNode::renameChild(std::size_t index, const std::string& newName)
{
    // The index counts fixed children first and then the list, as in children(). Fixed children
    // cannot be renamed, and the placeholder at the end of children() lies outside the range.
    if (index < m_fixedChildren.size() || index >= m_fixedChildren.size() + m_listChildren.size())
        return false;
    if (hasControlCharacter(newName))
        return false;
    for (const ConstPtr& c : m_listChildren)
        if (c->name == newName)
            return false;
    ConstPtr& slot = m_listChildren[index - m_fixedChildren.size()];
    // The child is replaced by a renamed copy rather than changed, so others who hold the old node
    // still see the old name. Handles to the old node no longer refer to a child of this one.
    Ptr copy = std::make_shared<GableNode>(*slot);
    copy->name = newName;
    letGo(slot);
    adopt(copy);
    slot = copy;
    return true;
}

// Searches the fixed slots only; list children are found with getListChild().
GableNode::ConstPtr GableNode::getChild(const std::string& childName) const
{
    for (const ConstPtr& c : m_fixedChildren)
        if (c->name == childName)
            return c;
    return nullptr;
}

GableNode::ConstPtr GableNode::getChild(const std::string& cls, const std::string& childName) const
{
    for (const ConstPtr& c : m_fixedChildren)
        if (c->className == cls && c->name == childName)
            return c;
    return nullptr;
}

GableNode::ConstPtr GableNode::getListChild(const std::string& childName) const
{
    for (const ConstPtr& c : m_listChildren)
        if (c->name == childName)
            return c;
    return nullptr;
}

// Gives fixed children, then list children, then a "void" placeholder if the node has a list. The
// placeholder is built anew on each call under the next free name and is not adopted, so it has no
// parent and is not stored in the node.
std::vector<GableNode::ConstPtr> GableNode::children() const
{
    std::vector<ConstPtr> all;
    all.reserve(m_fixedChildren.size() + m_listChildren.size() + 1);
    all.insert(all.end(), m_fixedChildren.begin(), m_fixedChildren.end());
    all.insert(all.end(), m_listChildren.begin(), m_listChildren.end());
    if (!listClass.empty()) {
        if (Ptr placeholder = createObject(listClass, "void", appendName(), false))
            all.push_back(placeholder);
    }
    return all;
}

// Collects matches from the node itself and everything below it, parents before their children. An
// empty filter text matches anything, so a search by class alone also returns the "void"
// placeholders made by children().
std::vector<GableNode::ConstPtr> GableNode::findChild(const ConstPtr& node, const std::string& cls,
                                                      const std::string& type, const std::string& childName)
{
    std::vector<ConstPtr> found;
    if (!node)
        return found;
    if ((childName.empty() || node->name == childName) && (type.empty() || node->typeName == type) &&
        (cls.empty() || node->className == cls))
        found.push_back(node);
    for (const ConstPtr& child : node->children()) {
        std::vector<ConstPtr> below = findChild(child, cls, type, childName);
        found.insert(found.end(), below.begin(), below.end());
    }
    return found;
}

// ---------------------------------------------------------------------------
// parameters and raw data

bool GableNode::setParameter(const std::string& parameterName, const GableTypes::Value& value, bool* toldWhy)
{
    if (toldWhy)
        *toldWhy = false;
    const GableParameter& before = m_parameters.find(parameterName.c_str());
    // The old values are copied out before set(), since afterwards the parameter holds the new
    // ones.
    const double held = before.type() == GableParameter::Real      ? before.real()
                        : before.type() == GableParameter::Integer ? double(before.integer())
                                                                   : 0.0;
    const std::array<float, 3> heldVector = before.type() == GableParameter::Vector ? before.vec()
                                                                                  : std::array<float, 3>{};
    const bool ok = m_parameters.set(parameterName, value, false);
    // A direction refuses a vector without a length and keeps the one it
    // holds: said, or a zero sun or camera direction would go unheard
    // until a rendering fails on it.
    if (!ok) {
        const GableParameter& p = m_parameters.find(parameterName.c_str());
        // The held vector being unchanged is part of the test, so the message that the old
        // direction is kept is true when it is given.
        if (p.type() == GableParameter::Vector && p.normalized() && p.vec() == heldVector) {
            if (toldWhy)
                *toldWhy = true;
            GABLE_LOG_WARN("{} \"{}\": {}=\"{}\" gives no direction (it needs a finite length above 0); {} keeps "
                           "\"{}\"",
                           className, name, parameterName, NodeLib::attributeText(value), parameterName,
                           NodeLib::attributeText(p.value()));
        }
    }
    // A number is kept within its parameter's range: one that the range
    // changed is said, or the node would hold another value than it was
    // given without a word.
    if (ok) {
        const GableParameter& p = m_parameters.find(parameterName.c_str());
        const bool real = p.type() == GableParameter::Real;
        bool number = false;
        // Only numbers are read as numbers (a text or table value is not
        // parsed for nothing).
        const double given =
            real || p.type() == GableParameter::Integer ? value.toNumber<double>(&number, 0.0) : 0.0;
        if (number) {
            const double lo = real ? p.realMin() : p.intMin(), hi = real ? p.realMax() : p.intMax();
            // The engine keeps most reals in floats and writes them so: a
            // limit it held comes back up to one float step off the limit.
            const auto offLimit = [real](double v, double limit) {
                // Example for a limit of 1: the next float up is about 1.2e-7 away and the next
                // one down about 6e-8, so the step is 1.2e-7. A given 1.00000005 counts as the
                // limit and stays quiet, while 1.5 is reported. Integers have no such tolerance.
                const float f = std::fabs(static_cast<float>(limit));
                if (!real || !std::isfinite(f))
                    return true;
                const double up = double(std::nextafter(f, std::numeric_limits<float>::infinity())) - double(f);
                const double down = double(f) - double(std::nextafter(f, 0.f));
                // At the largest float the next one up is infinite, so the step down is used.
                const double step = std::isfinite(up) ? std::max(up, down) : down;
                return !(std::fabs(v - limit) <= step);
            };
            const bool outside = (given < lo && offLimit(given, lo)) || (given > hi && offLimit(given, hi));
            // Giving the number that was already held before the call is not reported.
            if (outside && given != held)
                GABLE_LOG_WARN("{} \"{}\": {}=\"{}\" lies outside {} to {}, {} is taken instead", className, name,
                               parameterName, NodeLib::attributeText(value), lo, hi,
                               real ? p.real() : double(p.integer()));
        }
    }
    // The raw block of a tabulated spectrum is derived from this table, so it must be rebuilt on
    // each successful change or the two would disagree.
    if (ok && className == "spectrum" && typeName == "tabulated" && parameterName == "data")
        rebuildTabulatedData();
    return ok;
}

// Flattens the first two columns into one float list, row by row: rows (400, 0.1) and (500, 0.2)
// become 400, 0.1, 500, 0.2. Cells that are not numbers count as 0. Without a table the block
// becomes empty, and it is created if the node had none.
void GableNode::rebuildTabulatedData()
{
    const Value::TablePtr table = m_parameters.find("data").value().toTableList();
    std::vector<float> pairs;
    if (table) {
        pairs.reserve(table->numRows() * 2);
        for (uint64_t row = 0; row < table->numRows(); ++row) {
            pairs.push_back(table->value(0u, row).toNumber<float>(nullptr, 0.f));
            pairs.push_back(table->value(1u, row).toNumber<float>(nullptr, 0.f));
        }
    }
    m_rawData[std::string()] = Value(std::move(pairs));
}

std::string GableNode::targetParameter() const
{
    return m_parameters.find("target").value().toString(nullptr, 0, "\n");
}

// Returns a flattened copy; changes to it do not reach the node.
GableParamList GableNode::getActiveParameters() const
{
    GableParamList flat = m_parameters;
    flat.flatten();
    return flat;
}

// A missing name gives a reference to one shared empty value, so the result can be read without a
// check.
const GableTypes::Value& GableNode::getRawValue(const std::string& rawName) const
{
    static const Value nullResult;
    auto it = m_rawData.find(rawName);
    return it != m_rawData.end() ? it->second : nullResult;
}

// Replaces a block that the node already has, and only with a value of the same kind. On false the
// value has not been moved from.
bool GableNode::setRawValue(GableTypes::Value&& value, const std::string& rawName)
{
    auto it = m_rawData.find(rawName);
    if (it == m_rawData.end() || it->second.type() != value.type())
        return false;
    it->second = std::move(value);
    return true;
}

bool GableNode::appendRawValue(GableTypes::Value&& value, const std::string& rawName)
{
    auto it = m_rawData.find(rawName);
    if (it == m_rawData.end() || it->second.type() != value.type())
        return false;
    // The kinds were compared above, so the value extends the block with data of its own kind.
    it->second.append(std::move(value));
    return true;
}

bool GableNode::setRawData(const std::string& rawName, GableTypes::Value&& value)
{
    auto it = m_rawData.find(rawName);
    if (it == m_rawData.end())
        return false;
    // Adds to the block's contents rather than replacing them. Unlike appendRawValue() it does not
    // compare kinds first, and the answer is that of append().
    return it->second.append(std::move(value));
}
