#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Gable {

// A hash of a list of strings consistent with whole-list equality.
struct StringListHash
{
    std::size_t operator()(const std::vector<std::string>& key) const
    {
        std::size_t h = key.size();
        for (const std::string& s : key)
            h = h * 1000003u ^ std::hash<std::string>()(s);
        return h;
    }
};

// A tree whose every node is a TreeDict: children looked up by key, kept in
// creation order, each node holding a value. It only grows. Visiting is in
// pre-order: a node, then each child in creation order with its subtree.
template <class K, class V, class Hash = StringListHash>
class TreeDict
{
public:
    TreeDict() = default;
    TreeDict(const TreeDict&) = delete;
    TreeDict& operator=(const TreeDict&) = delete;
    ~TreeDict() = default; // children first, through their owners

    // The child of that key, made (empty value) when missing.
    TreeDict& child(const K& childKey)
    {
        auto it = index.find(childKey);
        if (it != index.end())
            return *children[it->second];
        auto node = std::make_unique<TreeDict>();
        node->parent = this;
        node->key = childKey;
        index.emplace(childKey, static_cast<uint64_t>(children.size()));
        children.push_back(std::move(node));
        for (TreeDict* t = this; t; t = t->parent)
            ++t->count;
        return *children.back();
    }

    // The keys from below the root down to this node; empty for the root.
    std::vector<K> path() const
    {
        std::vector<K> keys;
        for (const TreeDict* t = this; t->parent; t = t->parent)
            keys.insert(keys.begin(), t->key);
        return keys;
    }

    // Pre-order successor: the first child, else the next sibling of this
    // node or of its nearest ancestor that has one; null after the last.
    const TreeDict* next() const
    {
        if (!children.empty())
            return children.front().get();
        return nextSibling();
    }
    TreeDict* next() { return const_cast<TreeDict*>(static_cast<const TreeDict*>(this)->next()); }

    const TreeDict* nextSibling() const
    {
        for (const TreeDict* t = this; t->parent; t = t->parent) {
            const TreeDict* p = t->parent;
            const uint64_t at = p->index.at(t->key);
            if (at + 1 < p->children.size())
                return p->children[at + 1].get();
        }
        return nullptr;
    }

    // Calls fn on every node in pre-order.
    template <class Fn>
    void visit(Fn&& fn)
    {
        for (TreeDict* t = this; t; t = t->nextWithin(this))
            fn(*t);
    }
    template <class Fn>
    void visit(Fn&& fn) const
    {
        for (const TreeDict* t = this; t; t = t->nextWithin(this))
            fn(*t);
    }

    std::unordered_map<K, uint64_t, Hash> index;
    std::vector<std::unique_ptr<TreeDict>> children;
    V value{};
    uint64_t count = 1;
    TreeDict* parent = nullptr;
    K key{};

private:
    // The pre-order successor that stays inside the subtree of root.
    const TreeDict* nextWithin(const TreeDict* root) const
    {
        if (!children.empty())
            return children.front().get();
        for (const TreeDict* t = this; t != root && t->parent; t = t->parent) {
            const TreeDict* p = t->parent;
            const uint64_t at = p->index.at(t->key);
            if (at + 1 < p->children.size())
                return p->children[at + 1].get();
            if (p == root)
                return nullptr;
        }
        return nullptr;
    }
    TreeDict* nextWithin(const TreeDict* root)
    {
        return const_cast<TreeDict*>(static_cast<const TreeDict*>(this)->nextWithin(root));
    }
};

} // namespace Gable
