#pragma once

#include <cstddef>
#include <new>
#include <vector>

// An allocator whose blocks start on a cache line and fill whole lines.
// Render threads keep what they write on every sample (light samples, Stokes
// sets, pixel queues, medium stacks) in such blocks: a block of the default
// allocator may share a line with data of the scene that every thread reads
// (the threads reuse the heap arenas the scene was prepared in), and each
// write would then take that line away from the other threads.
template <typename T>
class CacheLineAllocator
{
public:
    using value_type = T;
    static constexpr std::size_t lineSize = 64;

    CacheLineAllocator() noexcept = default;
    template <typename U>
    CacheLineAllocator(const CacheLineAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        if (n > (std::size_t(-1) - lineSize) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(::operator new(paddedBytes(n), std::align_val_t(alignment())));
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, std::align_val_t(alignment())); }

    template <typename U>
    bool operator==(const CacheLineAllocator<U>&) const noexcept
    {
        return true;
    }

private:
    static constexpr std::size_t alignment() { return alignof(T) > lineSize ? alignof(T) : lineSize; }
    static std::size_t paddedBytes(std::size_t n) { return (n * sizeof(T) + lineSize - 1) / lineSize * lineSize; }
};

// A vector whose elements lie on cache lines of their own.
template <typename T>
using LineVector = std::vector<T, CacheLineAllocator<T>>;
