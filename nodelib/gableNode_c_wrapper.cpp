// The node family of the node library's C API: generic nodes, their
// children, parameters, raw data blocks and their scene-document form.
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "gableio/gablewriter.h"
#include "nodelib/c_utils.h"
#include "nodelib/gablenode.h"

using namespace GableCApi;
using GableTypes::Value;

namespace {

// The arrays handed out by the array getters, one per node and function.
std::unordered_map<uint64_t, std::vector<gable_parameter_t>> retrieved_params;
std::unordered_map<uint64_t, std::vector<gable_onode_t>> retrieved_childrens;
std::unordered_map<uint64_t, std::vector<gable_onode_t>> retrieved_listChildrens;

uint64_t key(gable_onode_t node)
{
    return reinterpret_cast<uint64_t>(node);
}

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
    node->parent = nullptr;
    adoptChildren(node);
    return node;
}

gable_onode_t* storeChildren(gable_onode_t node, const std::vector<GableNode::ConstPtr>& candidates,
                             std::unordered_map<uint64_t, std::vector<gable_onode_t>>& cache, int32_t* count)
{
    if (candidates.empty()) {
        *count = 0;
        return nullptr;
    }
    std::vector<gable_onode_t> collected;
    collected.reserve(candidates.size());
    for (const GableNode::ConstPtr& c : candidates)
        if (c && c->typeName != "void")
            collected.push_back(ref(c.get()));
    *count = static_cast<int32_t>(collected.size());
    cache.erase(key(node));
    std::vector<gable_onode_t>& entry = cache[key(node)];
    entry = std::move(collected);
    return entry.empty() ? nullptr : entry.data();
}

} // namespace

extern "C" {

GABLE_NODE_C_API void gableNode_register(void)
{
    GableNode::registerGableNodes();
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
    return ref(heapDeepCopy(*created));
}

GABLE_NODE_C_API gable_onode_t gableNode_clone(gable_onode_t node)
{
    if (!node)
        return nullptr;
    GableNode* clone = cptr(node)->clone();
    // No node holds the clone.
    clone->parent = nullptr;
    return ref(clone);
}

GABLE_NODE_C_API gable_onode_t gableNode_copy(gable_onode_t node)
{
    if (!node)
        return nullptr;
    return ref(heapDeepCopy(*cptr(node)));
}

GABLE_NODE_C_API void gableNode_release(gable_onode_t* node)
{
    if (!node || !*node)
        return;
    retrieved_childrens.erase(key(*node));
    retrieved_params.erase(key(*node));
    retrieved_listChildrens.erase(key(*node));
    GableNode* n = ptr(*node);
    // Children that survive the node (shared with clones) must not point
    // at it any longer.
    for (const GableNode::ConstPtr& c : n->fixedChildren())
        if (c && c->parent == n)
            const_cast<GableNode*>(c.get())->parent = nullptr;
    for (const GableNode::ConstPtr& c : n->listChildren())
        if (c && c->parent == n)
            const_cast<GableNode*>(c.get())->parent = nullptr;
    delete n;
    *node = nullptr;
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
    return node ? ref(cptr(node)->parent) : nullptr;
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
    return ref(cptr(node)->getChild(std::string(name)).get());
}

GABLE_NODE_C_API gable_onode_t gableNode_getListChild(gable_onode_t node, const char* name)
{
    if (!node || !name)
        return nullptr;
    return ref(cptr(node)->getListChild(name).get());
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
    if (!holder->setChild(copy))
        return nullptr;
    for (const GableNode::ConstPtr& c : holder->listChildren())
        if (c.get() == copy.get())
            return ref(c.get());
    for (std::size_t i = 0; i < holder->fixedChildren().size(); ++i) {
        const GableNode::ConstPtr& c = holder->fixedChildren()[i];
        if (c.get() == copy.get())
            return ref(c.get());
        if (c && c->className == copy->className && c->name == copy->name) {
            // A void copy reset the slot to a fresh default node, which
            // shares its children with the type's prototype: give the slot
            // a copy of its own before handing it out.
            GableNode::Ptr own = c->deepCopy();
            if (holder->setChild(own) && holder->fixedChildren()[i].get() == own.get())
                return ref(own.get());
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
    retrieved_params.erase(key(node));
    const GableParamList& list = cptr(node)->parameters();
    *out = static_cast<uint32_t>(list.size());
    if (list.empty())
        return nullptr;
    std::vector<gable_parameter_t>& entry = retrieved_params[key(node)];
    entry.reserve(list.size());
    for (const GableParameter& p : list)
        entry.push_back(ref(&p));
    return entry.data();
}

GABLE_NODE_C_API bool gableNode_setParameter(gable_onode_t node, const char* name, gable_value_t value, bool release)
{
    bool done = node && name && value && ptr(node)->setParameter(name, *cptr(value));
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
        return ref(&none);
    return ref(&cptr(node)->getRawValue(name));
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
