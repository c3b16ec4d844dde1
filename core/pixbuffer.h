#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

// Pixel storage of one channel: rows padded to whole 32-byte blocks and 32-byte
// aligned for 8-wide vector code. Copies share the storage until make_unique.
template <class T>
class PixBuffer
{
public:
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    uint64_t size = 0;
    std::shared_ptr<T> data;

    PixBuffer() = default;

    PixBuffer(uint32_t w, uint32_t h, bool uninitialised = false)
        : width(w), height(h), stride(paddedStride(w)), size(static_cast<uint64_t>(h) * paddedStride(w))
    {
        allocate();
        if (data && !uninitialised)
            std::memset(data.get(), 0, static_cast<size_t>(size) * sizeof(T));
    }

    // Elements per stored row: the width rounded up to a whole number of 32-byte blocks.
    static uint32_t paddedStride(uint32_t w)
    {
        constexpr uint64_t perBlock = 32 / sizeof(T);
        return static_cast<uint32_t>((static_cast<uint64_t>(w) + perBlock - 1) / perBlock * perBlock);
    }

    // True when the buffer holds the storage its size asks for (a failed allocation
    // leaves a non-zero size without storage).
    bool isValid() const { return size == 0 || data != nullptr; }

    // Reading goes through a const buffer; writing needs a non-const one whose
    // storage no other copy shares (make_unique first, or a buffer made here).
    const T* ptr() const { return data.get(); }
    const T* row(uint32_t y) const { return data.get() + static_cast<size_t>(y) * stride; }
    T* ptr() { return data.get(); }
    T* row(uint32_t y) { return data.get() + static_cast<size_t>(y) * stride; }

    void make_unique()
    {
        if (!data || data.use_count() < 2)
            return;
        std::shared_ptr<T> old = data;
        allocate();
        if (data)
            std::memcpy(data.get(), old.get(), static_cast<size_t>(size) * sizeof(T));
    }

    static void destroy(T* p)
    {
        if (!p)
            return;
        void* block = nullptr;
        std::memcpy(&block, reinterpret_cast<char*>(p) - 8, sizeof(void*));
        std::free(block);
    }

    // Walks the pixels in row order, skipping the padding. It knows how many pixels
    // are left, so that a reader can stop at width x height values.
    class iterator
    {
    public:
        iterator() = default;
        explicit iterator(PixBuffer& b)
            : m_ptr(b.data.get()), m_left(b.width), m_width(b.width), m_pad(b.stride - b.width),
              m_remaining(b.data ? static_cast<uint64_t>(b.width) * b.height : 0)
        {
        }

        bool atEnd() const { return m_remaining == 0; }
        uint64_t remaining() const { return m_remaining; }
        T& operator*() const { return *m_ptr; }

        iterator& operator++()
        {
            if (m_remaining == 0)
                return *this;
            --m_remaining;
            ++m_ptr;
            if (--m_left == 0)
            {
                m_ptr += m_pad;
                m_left = m_width;
            }
            return *this;
        }

    private:
        T* m_ptr = nullptr;
        uint32_t m_left = 0;
        uint32_t m_width = 0;
        uint32_t m_pad = 0;
        uint64_t m_remaining = 0;
    };

    // Writes through the iterator: as ptr(), for storage no other copy shares.
    iterator begin() { return iterator(*this); }

private:
    void allocate()
    {
        data.reset();
        if (size == 0)
            return;
        const uint64_t bytes = size * sizeof(T) + 32;
        if (bytes / sizeof(T) < size)
            return;
        void* block = std::malloc(static_cast<size_t>(bytes));
        if (!block)
            return;
        const uintptr_t aligned = (reinterpret_cast<uintptr_t>(block) + 32) & ~static_cast<uintptr_t>(31);
        std::memcpy(reinterpret_cast<char*>(aligned) - 8, &block, sizeof(void*));
        data = std::shared_ptr<T>(reinterpret_cast<T*>(aligned), &PixBuffer::destroy);
    }
};
