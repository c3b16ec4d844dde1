#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Arbor {

// The storage of one tree's nodes and leaves. Every thread that makes parts
// of the tree fills a chunk of its own, in the order it makes them, so that
// a node sits next to the first part of its subtree and a tree of a million
// triangles takes a few hundred chunks instead of a few hundred thousand
// heap blocks; all of it is freed at once with the arena. Chunks grow with
// the tree's expected size, so a small mesh takes a few kilobytes.
class TreeArena
{
public:
    explicit TreeArena(size_t expectedBytes);
    ~TreeArena();
    TreeArena(const TreeArena&) = delete;
    TreeArena& operator=(const TreeArena&) = delete;

    // Thread safe; throws std::bad_alloc like new.
    void* allocate(size_t bytes, size_t alignment);
    size_t reservedBytes() const;

private:
    void* newChunk(size_t bytes);

    const uint64_t m_id;
    const size_t m_chunkSize;
    mutable std::mutex m_mutex;
    std::vector<void*> m_chunks;
    size_t m_reserved = 0;
};

// Makes an arena the storage of the tree parts made on this thread for as
// long as the scope lives (nested scopes restore the outer one).
class ArenaScope
{
public:
    explicit ArenaScope(TreeArena* arena);
    ~ArenaScope();
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;

private:
    TreeArena* m_previous;
};

// Storage from the arena in scope on this thread, or null when none is.
void* arenaAllocate(size_t bytes, size_t alignment);

// The size of a huge page.
constexpr size_t kHugePageBytes = size_t(2) << 20;

// Memory for std::free: with `huge`, `bytes` (a multiple of kHugePageBytes)
// aligned to and on huge pages where the system grants them, else aligned
// to `alignment`. Throws std::bad_alloc.
void* allocateBlock(size_t bytes, size_t alignment, bool huge);

} // namespace Arbor
