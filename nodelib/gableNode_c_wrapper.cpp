// The node family of the node library's C API: generic nodes, their
// children, parameters, raw data blocks and their scene-document form.
#include <algorithm>
#include <atomic>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "gableio/gablewriter.h"
#include "gabletypes/gablelog.h"
#include "nodelib/c_utils.h"
#include "nodelib/gablenode.h"
#include "nodelib/nodereading.h"

using namespace GableCApi;
using GableTypes::Value;

namespace {

uint64_t key(gable_onode_t node)
{
    return reinterpret_cast<uint64_t>(node);
}

// The arrays handed out by one array getter, one per node. An entry lives
// until the next call for the same node or the node's release. A node that
// a shared owner held may go without a release (its parent or scene let it
// go): such entries are swept once the map has doubled since the last sweep,
// so that the map stays as large as the nodes that are still alive.
template <typename H>
class NodeArrays
{
public:
    // The node's entry, emptied, for a new array.
    std::vector<H>& renew(gable_onode_t node)
    {
        if (m_entries.size() >= m_sweepAt) {
            for (auto it = m_entries.begin(); it != m_entries.end();)
                it = (it->second.watched && it->second.owner.expired()) ? m_entries.erase(it) : std::next(it);
            m_sweepAt = std::max<std::size_t>(64, 2 * m_entries.size());
        }
        Entry& entry = m_entries[key(node)];
        entry.owner = cptr(node)->weak_from_this();
        entry.watched = !entry.owner.expired();
        entry.handles.clear();
        return entry.handles;
    }
    void forget(const GableNode* node) { m_entries.erase(key(GableCApi::ref(node))); }

private:
    struct Entry
    {
        std::weak_ptr<const GableNode> owner;
        bool watched = false;
        std::vector<H> handles;
    };
    std::unordered_map<uint64_t, Entry> m_entries;
    std::size_t m_sweepAt = 64;
};

NodeArrays<gable_parameter_t> retrieved_params;
NodeArrays<gable_onode_t> retrieved_childrens;
NodeArrays<gable_onode_t> retrieved_listChildrens;

const std::string& emptyText()
{
    static const std::string empty;
    return empty;
}

// Points the parent links of a tree that only its root holds at their
// holders (a copy-constructed root records the source's parent otherwise).
void adoptChildren(GableNode* root)
{
    for (const GableNode::ConstPtr& c : root->fixedChildren())
        if (c && c->parent != root && c.use_count() <= 2)
            const_cast<GableNode*>(c.get())->parent = root;
    for (const GableNode::ConstPtr& c : root->listChildren())
        if (c && c->parent != root && c.use_count() <= 2)
            const_cast<GableNode*>(c.get())->parent = root;
}

// A heap node whose children are copies of the source's: nothing of it is
// shared with the source, the registry's prototypes or other nodes, so
// changes made through child handles stay inside it.
GableNode* heapDeepCopy(const GableNode& source)
{
    GableNode::Ptr deep = source.deepCopy();
    auto* node = new GableNode(*deep);
    deep.reset();
    adoptChildren(node);
    return node;
}

gable_onode_t* storeChildren(gable_onode_t node, const std::vector<GableNode::ConstPtr>& candidates,
                             NodeArrays<gable_onode_t>& cache, int32_t* count)
{
    if (candidates.empty()) {
        *count = 0;
        return nullptr;
    }
    std::vector<gable_onode_t>& entry = cache.renew(node);
    entry.reserve(candidates.size());
    for (const GableNode::ConstPtr& c : candidates)
        if (c && c->typeName != "void")
            entry.push_back(GableCApi::ref(c.get()));
    *count = static_cast<int32_t>(entry.size());
    return entry.empty() ? nullptr : entry.data();
}

// A host whose parameter was refused hears why: a name the node does not
// show (with the names it does) or a value the parameter did not take.
void noteRefusedParameter(const GableNode& node, const std::string& name, const Value& value)
{
    std::string names;
    bool shown = false;
    for (const GableParameter& p : node.getActiveParameters()) {
        shown = shown || p.name() == name;
        names += (names.empty() ? "\"" : ", \"") + p.name() + "\"";
    }
    if (shown)
        GABLE_LOG_WARN("gableNode_setParameter : {} \"{}\": {} refused the value \"{}\"", node.className, node.name,
                       name, NodeLib::attributeText(value));
    else
        GABLE_LOG_WARN("gableNode_setParameter : {} \"{}\" has no parameter \"{}\" ({})", node.className, node.name,
                       name, names.empty() ? std::string("it has none") : "its parameters: " + names);
}
} // namespace

namespace GableCApi {

void forgetNodeArrays(const GableNode* node)
{
    retrieved_childrens.forget(node);
    retrieved_params.forget(node);
    retrieved_listChildrens.forget(node);
}

} // namespace GableCApi

extern "C" {

GABLE_NODE_C_API void gableNode_register(void)
{
    GableNode::registerGableNodes();
}

} // extern "C"

namespace {

// The node library's warnings and errors (a document it cannot read, a file
// it cannot write, a refused parameter) go to standard error until the host
// adds a sink of its own, so that a host that set nothing still hears why a
// call answered false.
std::atomic<bool> hostHasNodeLogSink{false};

const bool kNodeStderrFallbackInstalled = [] {
    GableLog::getInstance()->addStderrFallbackSink(&hostHasNodeLogSink);
    return true;
}();

} // namespace

extern "C" {

GABLE_NODE_C_API void gableNode_addLogMessageCallbackSink(void (*callback)(uint64_t, const char*, int),
                                                          uint64_t user, const char* pattern)
{
    if (!callback)
        return;
    hostHasNodeLogSink.store(true);
    GableLog::getInstance()->addGableLogMessageCallbackSink(
        [callback](unsigned long long value, char const* text, int type) {
            callback(static_cast<uint64_t>(value), text, type);
        },
        user, pattern ? pattern : "", GableMessageType_t::Debug);
}

GABLE_NODE_C_API gable_onode_t gableNode_create(const char* className, const char* typeName, const char* name)
{
    if (!className || !typeName || !name)
        return nullptr;
    GableNode::Ptr created = GableNode::createObject(className, typeName, name, false);
    if (!created)
        return nullptr;
    // The created node shares its fixed children with its type's prototype;
    // the host's node gets its own.
    return GableCApi::ref(heapDeepCopy(*created));
}

GABLE_NODE_C_API gable_onode_t gableNode_clone(gable_onode_t node)
{
    if (!node)
        return nullptr;
    return GableCApi::ref(cptr(node)->clone());
}

GABLE_NODE_C_API gable_onode_t gableNode_copy(gable_onode_t node)
{
    if (!node)
        return nullptr;
    return GableCApi::ref(heapDeepCopy(*cptr(node)));
}

GABLE_NODE_C_API void gableNode_release(gable_onode_t* node)
{
    if (!node || !*node)
        return;
    GableNode* n = ptr(*node);
    *node = nullptr;
    // A node that a parent, a scene or a share holds is not the caller's to
    // free (the caller's handle was borrowed); children that survive the
    // node are let go by its destructor.
    if (!callerMayFree(n, "gableNode_release", "node", n->name))
        return;
    forgetNodeArrays(n);
    delete n;
}

GABLE_NODE_C_API const char* gableNode_name(gable_onode_t node)
{
    return node ? cptr(node)->name.c_str() : "ERROR INVALID NODE";
}

GABLE_NODE_C_API bool gableNode_setName(gable_onode_t node, const char* name)
{
    return node && name && ptr(node)->setName(name);
}

GABLE_NODE_C_API const char* gableNode_comments(gable_onode_t node)
{
    return node ? cptr(node)->comments.c_str() : "";
}

GABLE_NODE_C_API void gableNode_setComments(gable_onode_t node, const char* comments)
{
    if (node && comments)
        ptr(node)->comments = comments;
}

GABLE_NODE_C_API const char* gableNode_className(gable_onode_t node)
{
    return node ? cptr(node)->className.c_str() : "";
}

GABLE_NODE_C_API const char* gableNode_typeName(gable_onode_t node)
{
    return node ? cptr(node)->typeName.c_str() : "";
}

GABLE_NODE_C_API bool gableNode_isVoid(gable_onode_t node)
{
    return node && cptr(node)->typeName == "void";
}

GABLE_NODE_C_API bool gableNode_isDeleter(gable_onode_t node)
{
    return node && cptr(node)->typeName == "delete";
}

GABLE_NODE_C_API int32_t gableNode_getId(gable_onode_t node)
{
    return node ? cptr(node)->id : -1;
}

GABLE_NODE_C_API void gableNode_setId(gable_onode_t node, int32_t id)
{
    if (node)
        ptr(node)->id = id;
}

GABLE_NODE_C_API gable_onode_t gableNode_parentNode(gable_onode_t node)
{
    return node ? GableCApi::ref(cptr(node)->parent) : nullptr;
}

GABLE_NODE_C_API bool gableNode_isListType(gable_onode_t node)
{
    return node && cptr(node)->isListType();
}

GABLE_NODE_C_API const char* gableNode_listClass(gable_onode_t node)
{
    return node ? cptr(node)->listClass.c_str() : "";
}

GABLE_NODE_C_API gable_onode_t gableNode_getChild(gable_onode_t node, const char* name)
{
    if (!node || !name)
        return nullptr;
    return GableCApi::ref(cptr(node)->getChild(std::string(name)).get());
}

GABLE_NODE_C_API gable_onode_t gableNode_getListChild(gable_onode_t node, const char* name)
{
    if (!node || !name)
        return nullptr;
    return GableCApi::ref(cptr(node)->getListChild(name).get());
}

GABLE_NODE_C_API gable_onode_t* gableNode_children(gable_onode_t node, int32_t* count)
{
    int32_t ignored = 0;
    int32_t* out = count ? count : &ignored;
    if (!node) {
        *out = 0;
        return nullptr;
    }
    return storeChildren(node, cptr(node)->children(), retrieved_childrens, out);
}

GABLE_NODE_C_API gable_onode_t* gableNode_getChildList(gable_onode_t node, int32_t* count)
{
    int32_t ignored = 0;
    int32_t* out = count ? count : &ignored;
    if (!node) {
        *out = 0;
        return nullptr;
    }
    return storeChildren(node, cptr(node)->listChildren(), retrieved_listChildrens, out);
}

GABLE_NODE_C_API gable_onode_t gableNode_setChild(gable_onode_t parent, gable_onode_t child)
{
    if (!parent || !child)
        return nullptr;
    GableNode* holder = ptr(parent);
    GableNode::Ptr copy = cptr(child)->deepCopy();
    if (!holder->setChild(copy)) {
        // Said, naming the places the node has: a null handle alone would
        // leave the host guessing which of the two nodes was wrong.
        std::string places;
        for (const GableNode::ConstPtr& c : holder->fixedChildren())
            if (c)
                places += (places.empty() ? "" : ", ") + c->className + " \"" + c->name + "\"";
        if (holder->isListType())
            places += (places.empty() ? "" : ", ") + std::string("any ") + holder->listClass + " of a new name";
        GABLE_LOG_WARN("gableNode_setChild : {} \"{}\" has no place for the {} \"{}\" (its places: {}); it is "
                       "left as it was",
                       holder->className, holder->name, copy->className, copy->name,
                       places.empty() ? std::string("none") : places);
        return nullptr;
    }
    for (const GableNode::ConstPtr& c : holder->listChildren())
        if (c.get() == copy.get())
            return GableCApi::ref(c.get());
    for (std::size_t i = 0; i < holder->fixedChildren().size(); ++i) {
        const GableNode::ConstPtr& c = holder->fixedChildren()[i];
        if (c.get() == copy.get())
            return GableCApi::ref(c.get());
        if (c && c->className == copy->className && c->name == copy->name) {
            // A void copy reset the slot to a fresh default node, which
            // shares its children with the type's prototype: give the slot
            // a copy of its own before handing it out.
            GableNode::Ptr own = c->deepCopy();
            if (holder->setChild(own) && holder->fixedChildren()[i].get() == own.get())
                return GableCApi::ref(own.get());
            return nullptr;
        }
    }
    // A void or delete list child removed its namesake: nothing to hand out.
    return nullptr;
}

GABLE_NODE_C_API gable_parameter_t* gableNode_getParameters(gable_onode_t node, uint32_t* count)
{
    uint32_t ignored = 0;
    uint32_t* out = count ? count : &ignored;
    if (!node) {
        *out = 0;
        return nullptr;
    }
    std::vector<gable_parameter_t>& entry = retrieved_params.renew(node);
    const GableParamList& list = cptr(node)->parameters();
    *out = static_cast<uint32_t>(list.size());
    if (list.empty())
        return nullptr;
    entry.reserve(list.size());
    for (const GableParameter& p : list)
        entry.push_back(GableCApi::ref(&p));
    return entry.data();
}

GABLE_NODE_C_API bool gableNode_setParameter(gable_onode_t node, const char* name, gable_value_t value, bool release)
{
    bool toldWhy = false;
    bool done = node && name && value && ptr(node)->setParameter(name, *cptr(value), &toldWhy);
    if (!done && node && name && value && !toldWhy)
        noteRefusedParameter(*cptr(node), name, *cptr(value));
    if (release) {
        gable_value_t local = value;
        gableValue_release(&local);
    }
    return done;
}

GABLE_NODE_C_API uint32_t gableNode_getRawDataSize(gable_onode_t node)
{
    return node ? static_cast<uint32_t>(cptr(node)->rawData().size()) : 0u;
}

GABLE_NODE_C_API char* gableNode_getRawDataName(gable_onode_t node, uint32_t index)
{
    if (node) {
        uint32_t at = 0;
        for (const auto& [name, block] : cptr(node)->rawData()) {
            if (at == index)
                return newCharArray(name);
            ++at;
        }
    }
    return newCharArray(emptyText());
}

GABLE_NODE_C_API uint32_t gableNode_getRawDataType(gable_onode_t node, const char* name)
{
    if (!node || !name)
        return 0;
    const auto& blocks = cptr(node)->rawData();
    auto found = blocks.find(name);
    return found == blocks.end() ? 0u : static_cast<uint32_t>(found->second.type());
}

GABLE_NODE_C_API gable_value_t gableNode_getRawDataValue(gable_onode_t node, const char* name)
{
    static const Value none;
    if (!node || !name)
        return GableCApi::ref(&none);
    return GableCApi::ref(&cptr(node)->getRawValue(name));
}

GABLE_NODE_C_API bool gableNode_setRawDataValue(gable_onode_t node, const char* name, gable_value_t value)
{
    if (!node || !name || !value)
        return false;
    const auto& blocks = cptr(node)->rawData();
    auto found = blocks.find(name);
    // Only a block of the same kind takes the contents; otherwise the
    // caller's value stays as it was.
    if (found == blocks.end() || found->second.type() != cptr(value)->type())
        return false;
    return ptr(node)->setRawValue(std::move(*ptr(value)), name);
}

GABLE_NODE_C_API char* gableNode_serialize(gable_onode_t node, bool binary, int32_t* size)
{
    int32_t ignored = 0;
    int32_t* out = size ? size : &ignored;
    if (!node) {
        *out = 0;
        return newCharArray(emptyText());
    }
    std::ostringstream stream;
    {
        std::unique_ptr<GableIO::Writer> writer =
            GableIO::Writer::createFromFormat(&stream, binary ? ".lybin" : ".lyxml");
        writer->openScene("lyricroot");
        cptr(node)->writeToScene(writer.get(), std::string());
        writer->closeScene();
    }
    const std::string bytes = stream.str();
    *out = static_cast<int32_t>(bytes.size());
    return newCharArray(bytes);
}

GABLE_NODE_C_API void gableNode_generatePythonBindings(const char* folder)
{
    if (folder)
        GableNode::generatePythonBindings(folder);
}

GABLE_NODE_C_API void gableNode_generateCppWrapperNodes(const char* path)
{
    if (!path)
        return;
    try {
        GableNode::generateCppWrapperNodes(path);
    } catch (const std::runtime_error& error) {
        // The header ends where the generation stopped.
        std::cout << "gableNode_generateCppWrapperNodes : " << error.what() << std::endl;
    }
}

} // extern "C"
