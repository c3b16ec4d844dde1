/*
 * Implements what scene nodes share: child slots and lists, copies, links, preparation and the
 * registry that makes nodes by class and type name. A node declares its structure with addChild
 * and addChildList; setChild then fills it, matching by class and name. resolveLinks and
 * checkCircRefs walk the resulting graph, and effectiveNode follows resolved links to the node
 * they stand for. Preparation runs children first, then class, then type; in a scene context
 * PrepareData also keeps a state per node, so that a node shared between parents need not be
 * prepared again. Types have to be registered before createObject can make them.
 */
#include "nodes/scenenode/abstractscenenode.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "core/preparedata.h"
#include "gabletypes/gablelog.h"

// Built during static initialisation, so a static initialiser in another source file may run
// before these maps exist and must not register types.
std::unordered_map<std::string, NodeClassInfo> AbstractSceneNode::registeredClasses;
std::unordered_map<std::string, std::string> AbstractSceneNode::registeredClassAliases;
AbstractSceneNode::LegacyEmitterReader AbstractSceneNode::legacyEmitterReader = nullptr;

// ---------------------------------------------------------------------------
// Construction and data

AbstractSceneNode::AbstractSceneNode(const std::string& name) : m_name(name)
{
}

// Copies the child pointers, not the children: both nodes share them, but each has its own slots,
// so a later setChild on one leaves the other alone. A new field has to be added to this list, or
// copies get its default value.
AbstractSceneNode::AbstractSceneNode(const AbstractSceneNode& other)
    : m_name(other.m_name), m_id(other.m_id), m_comment(other.m_comment),
      m_fixedChildren(other.m_fixedChildren), m_listChildren(other.m_listChildren),
      m_voidable(other.m_voidable), m_listClass(other.m_listClass), m_listPrefix(other.m_listPrefix)
{
}

AbstractSceneNode::~AbstractSceneNode() = default;

// An empty name passes; only control characters such as tab or newline are refused.
bool AbstractSceneNode::isNameValid(const std::string& name)
{
    // The cast matters where char is signed: bytes of 0x80 and above would be negative, which
    // iscntrl does not accept.
    for (char c : name)
        if (std::iscntrl(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// A refused name leaves the old one in place. Uniqueness among siblings is not checked here,
// although addChild and setChild tell children apart by name.
bool AbstractSceneNode::setName(const std::string& name)
{
    if (!isNameValid(name))
        return false;
    m_name = name;
    return true;
}

// ---------------------------------------------------------------------------
// Virtual defaults

ParameterList AbstractSceneNode::parameters() const
{
    return ParameterList();
}

float AbstractSceneNode::limitedNumber(const std::string& parameter, float given, float lo, float hi,
                                       const char* note) const
{
    // With limits 0 and 1, 1.5 gives 1 and -2 gives 0. NaN fails both comparisons, so it needs its
    // own test to end at lo.
    const float used = given > hi ? hi : (given < lo || std::isnan(given) ? lo : given);
    // NaN equals nothing, so a NaN input goes on to the warning.
    if (used == given)
        return used;
    if (note)
        GABLE_LOG_WARN("{} \"{}\": {}=\"{}\" lies outside {} to {}, {} is taken instead ({})", className(), name(),
                       parameter, given, lo, hi, used, note);
    else
        GABLE_LOG_WARN("{} \"{}\": {}=\"{}\" lies outside {} to {}, {} is taken instead", className(), name(),
                       parameter, given, lo, hi, used);
    return used;
}

bool AbstractSceneNode::setParameter(const std::string&, const GableTypes::Value&)
{
    return false;
}

void AbstractSceneNode::postProcessParameters()
{
}

bool AbstractSceneNode::prepareClass(const PrepareData&) const
{
    return true;
}

bool AbstractSceneNode::prepareType(const PrepareData&) const
{
    return true;
}

bool AbstractSceneNode::resolveLinksType(const LinkResolver&, const std::string&)
{
    return true;
}

AbstractSceneNode::RawDataTypes AbstractSceneNode::rawDataTypes() const
{
    return RawDataTypes();
}

AbstractSceneNode::ConstPtr AbstractSceneNode::link() const
{
    // Null marks a node that stands for itself; effectiveNode, checkCircRefs and prepareScene
    // branch on this.
    return nullptr;
}

bool AbstractSceneNode::setUnassignedChild(const ConstPtr&)
{
    return false;
}

// ---------------------------------------------------------------------------
// Children

bool AbstractSceneNode::addChild(const std::string& className, const std::string& name) const
{
    return addChild(std::make_shared<VoidPlaceholderSceneNode>(name, className), true);
}

// Names must be unique over all fixed slots, whatever their class, because getChild and
// removeChild search by name alone.
bool AbstractSceneNode::addChild(const ConstPtr& child, bool voidable) const
{
    // setChild sends every child of the list class to the list, so a fixed slot of that class
    // could never be filled.
    if (!child || child->className() == m_listClass)
        return false;
    for (const ConstPtr& c : m_fixedChildren)
        if (c && c->name() == child->name())
            return false;
    m_fixedChildren.push_back(child);
    // Runs parallel to m_fixedChildren, index by index. A slot that starts out void counts as
    // voidable even if the caller passed false.
    m_voidable.push_back(voidable || child->typeName() == "void");
    return true;
}

// A node has at most one list, and its class may not be that of a fixed slot; this is the
// counterpart of the test in addChild.
bool AbstractSceneNode::addChildList(const std::string& className, const std::string& prefix) const
{
    if (!m_listClass.empty())
        return false;
    for (const ConstPtr& c : m_fixedChildren)
        if (c && c->className() == className)
            return false;
    m_listClass = className;
    m_listPrefix = prefix;
    return true;
}

// Children of the list class go to the list, others to the fixed slot of the same class and name.
// What neither takes is offered to setUnassignedChild, whose answer becomes the result.
bool AbstractSceneNode::setChild(const ConstPtr& child) const
{
    if (!child)
        return false;
    const std::string childType = child->typeName();
    if (!m_listClass.empty() && child->className() == m_listClass) {
        if (childType == "delete" || childType == "void") {
            for (auto it = m_listChildren.begin(); it != m_listChildren.end(); ++it)
                if (*it && (*it)->name() == child->name()) {
                    m_listChildren.erase(it);
                    return true;
                }
            // No member of that name: nothing took the child.
        } else {
            for (ConstPtr& c : m_listChildren)
                if (c && c->name() == child->name()) {
                    // Replacing in place keeps the member's position; only a new name is appended.
                    c = child;
                    return true;
                }
            m_listChildren.push_back(child);
            return true;
        }
    } else {
        for (size_t i = 0; i < m_fixedChildren.size(); ++i) {
            ConstPtr& slot = m_fixedChildren[i];
            if (!slot || slot->className() != child->className() || slot->name() != child->name())
                continue;
            if (childType != "void") {
                slot = child;
                return true;
            }
            if (m_voidable[i]) {
                slot = child;
                return true;
            }
            // A slot that is neither voidable nor holding a list node refuses to be emptied and
            // keeps its child.
            if (!slot->isListType())
                return false;
            // A slot that may not be emptied gets a fresh node of its type,
            // without list members.
            Ptr fresh = createObject(slot->className(), slot->typeName(), slot->name());
            if (!fresh)
                return false;
            slot = fresh;
            return true;
        }
    }
    return const_cast<AbstractSceneNode*>(this)->setUnassignedChild(child);
}

// Removes the slot itself, not just its content, so a later setChild of that name no longer finds
// it. List members are not searched.
bool AbstractSceneNode::removeChild(const std::string& name) const
{
    for (size_t i = 0; i < m_fixedChildren.size(); ++i)
        if (m_fixedChildren[i] && m_fixedChildren[i]->name() == name) {
            m_fixedChildren.erase(m_fixedChildren.begin() + static_cast<std::ptrdiff_t>(i));
            // Must be erased at the same index, or the flags of all later slots would shift onto
            // the wrong children.
            m_voidable.erase(m_voidable.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    return false;
}

std::vector<AbstractSceneNode::ConstPtr> AbstractSceneNode::children() const
{
    std::vector<ConstPtr> out(m_fixedChildren);
    out.insert(out.end(), m_listChildren.begin(), m_listChildren.end());
    if (!m_listClass.empty()) {
        // Gives null when the list class is not registered; the placeholder is then made directly,
        // so a node with a list still ends with one.
        ConstPtr next = createObject(m_listClass, "void", appendName());
        if (!next)
            next = std::make_shared<VoidPlaceholderSceneNode>(appendName(), m_listClass);
        out.push_back(next);
    }
    return out;
}

// Takes one more than the highest number in use and does not fill gaps: with prefix "c", members
// "c2" and "c7" give "c8". A rest that does not start with a number counts as 0, so a list without
// numbered members starts at 1.
std::string AbstractSceneNode::appendName() const
{
    if (m_listClass.empty())
        return std::string();
    long highest = 0;
    const size_t n = m_listPrefix.size();
    for (const ConstPtr& c : m_listChildren) {
        if (!c || c->name().size() <= n)
            continue;
        if (c->name().compare(0, n, m_listPrefix) != 0)
            continue;
        const std::string rest = c->name().substr(n);
        errno = 0;
        const long number = std::strtol(rest.c_str(), nullptr, 10);
        if (number > highest)
            highest = number;
    }
    // A member numbered at the very top leaves no next number; saturate.
    if (highest == LONG_MAX)
        return m_listPrefix + std::to_string(highest);
    return m_listPrefix + std::to_string(highest + 1);
}

void AbstractSceneNode::clearChildStructure() const
{
    m_fixedChildren.clear();
    m_listChildren.clear();
    m_voidable.clear();
    m_listClass.clear();
    m_listPrefix.clear();
}

// A null node gives null, and an unresolved link is returned itself, so callers that cast the
// result must expect the cast to fail.
AbstractSceneNode::ConstPtr AbstractSceneNode::effectiveNode(const ConstPtr& node)
{
    ConstPtr current = node;
    // A chain of links ends at its first node that is not a resolved link; a
    // cycle of links (refused by checkCircRefs) stops after a bounded walk.
    for (int steps = 0; current && steps < 1024; ++steps) {
        ConstPtr next = current->link();
        if (!next)
            return current;
        current = next;
    }
    return current;
}

// ---------------------------------------------------------------------------
// Copies and links

AbstractSceneNode::Ptr AbstractSceneNode::deepCopy() const
{
    // The clone starts with the original's children in its slots; each setChild below finds the
    // slot by class and name and swaps in a copy. A node shared by two parents in the subtree ends
    // up as two separate copies.
    Ptr copy(clone());
    for (const ConstPtr& child : children())
        if (child)
            copy->setChild(child->deepCopy());
    return copy;
}

// The children stay shared with the original. An invalid name is refused by setName, and the copy
// then keeps the old one.
AbstractSceneNode::Ptr AbstractSceneNode::renamed(const std::string& name) const
{
    Ptr copy(clone());
    copy->setName(name);
    return copy;
}

// Works depth first, children before the node itself, and stops at the first failure, leaving
// links resolved so far as they are. A node shared by several parents is visited once for each.
bool AbstractSceneNode::resolveLinks(const LinkResolver& resolver, const std::string& prefix)
{
    for (const ConstPtr& c : m_fixedChildren)
        if (c && !const_cast<AbstractSceneNode*>(c.get())->resolveLinks(resolver, prefix))
            return false;
    for (const ConstPtr& c : m_listChildren)
        if (c && !const_cast<AbstractSceneNode*>(c.get())->resolveLinks(resolver, prefix))
            return false;
    return resolveLinksType(resolver, prefix);
}

bool AbstractSceneNode::checkCircRefs() const
{
    std::vector<const AbstractSceneNode*> path;
    return checkCircRefs(path);
}

// The path holds only the nodes between the start and this one, so a node shared by two branches
// is no cycle; only meeting it again below itself is.
bool AbstractSceneNode::checkCircRefs(std::vector<const AbstractSceneNode*>& path) const
{
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != this)
            continue;
        std::string text;
        // Starts at the first visit, leaving out what led there: path root, a, b reaching a again
        // reads "a > b > a".
        for (size_t j = i; j < path.size(); ++j)
            text += path[j]->name() + " > ";
        text += name();
        // Named by the class of the node that closes the cycle: a cycle of
        // environments is not one of materials.
        GABLE_LOG_ERROR("Circular reference found for {} {}", className(), text);
        return false;
    }
    path.push_back(this);
    for (const ConstPtr& c : m_fixedChildren)
        if (c && !c->checkCircRefs(path))
            return false;
    for (const ConstPtr& c : m_listChildren)
        if (c && !c->checkCircRefs(path))
            return false;
    // Links count as steps too, but only resolved ones have a target, so cycles through links show
    // up only after resolveLinks.
    if (ConstPtr target = link())
        if (!target->checkCircRefs(path))
            return false;
    path.pop_back();
    return true;
}

// ---------------------------------------------------------------------------
// Preparation

bool AbstractSceneNode::prepareNode(const PrepareData& data) const
{
    // Children come first because a type may read their prepared data, as TabulatedScattering does
    // with its table; the first failure skips the rest.
    return prepareChildrenOnly(data) && prepareClass(data) && prepareType(data);
}

bool AbstractSceneNode::prepare(const PrepareData& data) const
{
    if (data.isSceneContext())
        return prepareScene(data);
    return prepareNode(data);
}

bool AbstractSceneNode::prepareChildrenOnly(const PrepareData& data) const
{
    // The mode is passed down the subtree, so a scene preparation does its per-node bookkeeping at
    // every level.
    const bool scene = data.isSceneContext();
    auto prepareChild = [&](const ConstPtr& c) {
        return scene ? c->prepareScene(data) : c->prepareNode(data);
    };
    // A child that gives up because the rendering was stopped has not failed:
    // a stop ends the preparation without an error.
    for (const ConstPtr& c : m_fixedChildren)
        if (c && !prepareChild(c)) {
            if (!data.stopRequested())
                GABLE_LOG_ERROR("Error preparing {} \"{}\" child \"{}\"", className(), name(), c->name());
            return false;
        }
    for (const ConstPtr& c : m_listChildren)
        if (c && !prepareChild(c)) {
            if (!data.stopRequested())
                GABLE_LOG_ERROR("Error preparing {} \"{}\" list child \"{}\"", className(), name(), c->name());
            return false;
        }
    return true;
}

bool AbstractSceneNode::prepareScene(const PrepareData& data) const
{
    // A refused claim means waiting for whoever holds the node; a nonzero low byte in its state
    // then counts as prepared, and nothing is done twice.
    if (!data.trySetNodePreparing(this)) {
        data.waitUntilNodePreparedOrNotPreparing(this);
        const uint16_t state = data.getNodePrepareStateLocked(this);
        if (state & 0x00ff)
            return true;
        // A previous attempt failed: try once more to take the node.
        if (!data.trySetNodePreparing(this))
            return false;
    }
    if (!prepareChildrenOnly(data)) {
        // Once the node is claimed, each way out has to report a result, or threads waiting for
        // this node would not learn that the attempt is over.
        data.setNodePrepared(this, false);
        return false;
    }
    bool ok = false;
    // A link succeeds or fails with its target; its own class and type steps are skipped.
    if (ConstPtr target = link())
        ok = data.waitNodePrepare(target);
    else
        ok = prepareClass(data) && prepareType(data);
    data.setNodePrepared(this, ok);
    return ok;
}

// ---------------------------------------------------------------------------
// Registry

bool AbstractSceneNode::registerClassType(const std::string& className, const std::string& typeName,
                                          const NodeTypeInfo& info, bool listed)
{
    // createObject handles these two names before it looks up types, so a type registered under
    // them could never be made.
    if (typeName == "void" || typeName == "delete")
        return false;
    auto found = registeredClasses.find(className);
    if (found == registeredClasses.end()) {
        NodeClassInfo created;
        // The first type registered for a class becomes its default, even if it is not listed.
        created.defaultType = typeName;
        found = registeredClasses.emplace(className, std::move(created)).first;
    }
    NodeClassInfo& cls = found->second;
    // A repeated registration changes nothing: the first entry stays, and the type is not listed
    // twice.
    if (cls.types.count(typeName))
        return false;
    cls.types.emplace(typeName, info);
    if (listed)
        cls.listedTypes.push_back(typeName);
    return true;
}

// A later alias of the same name replaces the earlier one. Only one step is followed, so className
// must be a registered class, not another alias.
void AbstractSceneNode::registerClassAlias(const std::string& alias, const std::string& className)
{
    registeredClassAliases[alias] = className;
}

bool AbstractSceneNode::isValidClass(const std::string& className)
{
    return registeredClasses.count(className) > 0 || registeredClassAliases.count(className) > 0;
}

// Looks for a registered class first and for an alias second. Null means an invalid name, an
// unknown class or type, or an entry without a factory.
AbstractSceneNode::Ptr AbstractSceneNode::createObject(const std::string& className, const std::string& typeName,
                                                       const std::string& name)
{
    if (!isNameValid(name))
        return nullptr;
    auto cls = registeredClasses.find(className);
    if (cls == registeredClasses.end()) {
        auto alias = registeredClassAliases.find(className);
        if (alias == registeredClassAliases.end())
            return nullptr;
        cls = registeredClasses.find(alias->second);
        if (cls == registeredClasses.end())
            return nullptr;
    }
    // Placeholders and deleters get the registered name rather than the alias, since setChild
    // compares class names literally.
    const std::string& canonical = cls->first;
    if (typeName == "void")
        return std::make_shared<VoidPlaceholderSceneNode>(name, canonical);
    if (typeName == "delete")
        return std::make_shared<DeleterSceneNode>(name, canonical);
    auto type = cls->second.types.find(typeName);
    if (type == cls->second.types.end()) {
        // Only an empty type name falls back to the default: for scatterings it gives "isotropic",
        // while a misspelt type gives null.
        if (!typeName.empty())
            return nullptr;
        type = cls->second.types.find(cls->second.defaultType);
        if (type == cls->second.types.end())
            return nullptr;
    }
    const NodeTypeInfo& info = type->second;
    if (info.factory)
        return info.factory(name);
    if (info.argumentFactory)
        return info.argumentFactory(name, info.argument);
    return nullptr;
}

AbstractSceneNode::Ptr AbstractSceneNode::createLinked(const std::string& className, const std::string& name,
                                                       const std::string& target)
{
    // Null when the class has no "linked" type. The node is given just the target's name; finding
    // the target is left to resolveLinks.
    Ptr node = createObject(className, "linked", name);
    if (node)
        node->setParameter("target", GableTypes::Value(target));
    return node;
}

AbstractSceneNode::ConstPtr AbstractSceneNode::createVoidNodeIfNull(const ConstPtr& node,
                                                                    const std::string& className,
                                                                    const std::string& name)
{
    if (node)
        return node;
    // Can still be null, when the class is unknown or the name is invalid.
    return createObject(className, "void", name);
}

AbstractSceneNode::Ptr AbstractSceneNode::createDeleter(const std::string& className, const std::string& name)
{
    // Unlike createObject, this accepts no alias.
    if (!registeredClasses.count(className))
        return nullptr;
    return std::make_shared<DeleterSceneNode>(name, className);
}

// ---------------------------------------------------------------------------
// Special nodes

VoidPlaceholderSceneNode::VoidPlaceholderSceneNode(const std::string& name, const std::string& className)
    : AbstractSceneNode(name), m_className(className)
{
}

// The caller owns the raw pointer; deepCopy and renamed put it into a shared pointer at once.
AbstractSceneNode* VoidPlaceholderSceneNode::clone() const
{
    return new VoidPlaceholderSceneNode(*this);
}

void VoidPlaceholderSceneNode::writeToSceneInternal(GableIO::Writer*) const
{
}

// Matched by class and name in setChild, which erases the list member and does not store the
// marker in the list.
DeleterSceneNode::DeleterSceneNode(const std::string& name, const std::string& className)
    : AbstractSceneNode(name), m_className(className)
{
}

AbstractSceneNode* DeleterSceneNode::clone() const
{
    return new DeleterSceneNode(*this);
}
