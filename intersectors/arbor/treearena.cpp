#include "intersectors/arbor/treearena.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <sys/mman.h>

namespace Arbor {

namespace {

constexpr size_t kMinChunk = size_t(4) << 10;
constexpr size_t kMaxChunk = kHugePageBytes;
constexpr size_t kChunkAlignment = 64;

std::atomic<uint64_t> g_nextArena{1};

// This thread's place in the chunk it fills. The arena's id (not its
// address, which a later arena may reuse) tells whether the place still
// belongs to the arena in scope.
struct Cursor
{
    TreeArena* arena = nullptr;
    uint64_t id = 0;
    char* next = nullptr;
    char* end = nullptr;
};
thread_local Cursor t_cursor;
thread_local TreeArena* t_scope = nullptr;

size_t alignUp(size_t v, size_t a) { return (v + a - 1) / a * a; }

} // namespace

TreeArena::TreeArena(size_t expectedBytes)
    : m_id(g_nextArena.fetch_add(1)),
      m_chunkSize(alignUp(std::clamp(expectedBytes / 16, kMinChunk, kMaxChunk), kMinChunk))
{
}

TreeArena::~TreeArena()
{
    for (void* c : m_chunks)
        std::free(c);
}

size_t TreeArena::reservedBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reserved;
}

void* allocateBlock(size_t bytes, size_t alignment, bool huge)
{
    void* block = std::aligned_alloc(huge ? kHugePageBytes : alignment, bytes);
    if (!block)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    if (huge)
        madvise(block, bytes, MADV_HUGEPAGE);
#endif
    return block;
}

void* TreeArena::newChunk(size_t bytes)
{
    // Full-size chunks go on huge pages where the system grants them:
    // random rays touch the whole tree, and one page-table entry then
    // covers a whole chunk.
    void* chunk = allocateBlock(bytes, kChunkAlignment, bytes == kMaxChunk);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_chunks.push_back(chunk);
    m_reserved += bytes;
    return chunk;
}

void* TreeArena::allocate(size_t bytes, size_t alignment)
{
    Cursor& c = t_cursor;
    if (c.arena != this || c.id != m_id)
        c = Cursor{this, m_id, nullptr, nullptr};
    auto fits = [&] {
        const uintptr_t p = alignUp(reinterpret_cast<uintptr_t>(c.next), alignment);
        return c.next && p + bytes <= reinterpret_cast<uintptr_t>(c.end);
    };
    if (!fits()) {
        if (bytes + alignment > m_chunkSize) {
            // Larger than a chunk: a chunk of its own, the cursor stays.
            char* own = static_cast<char*>(newChunk(alignUp(bytes + alignment, kChunkAlignment)));
            return reinterpret_cast<void*>(alignUp(reinterpret_cast<uintptr_t>(own), alignment));
        }
        c.next = static_cast<char*>(newChunk(m_chunkSize));
        c.end = c.next + m_chunkSize;
    }
    char* p = reinterpret_cast<char*>(alignUp(reinterpret_cast<uintptr_t>(c.next), alignment));
    c.next = p + bytes;
    return p;
}

ArenaScope::ArenaScope(TreeArena* arena) : m_previous(t_scope)
{
    t_scope = arena;
}

ArenaScope::~ArenaScope()
{
    t_scope = m_previous;
}

void* arenaAllocate(size_t bytes, size_t alignment)
{
    return t_scope ? t_scope->allocate(bytes, alignment) : nullptr;
}

} // namespace Arbor
