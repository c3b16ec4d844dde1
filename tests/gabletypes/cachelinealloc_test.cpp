/*
 * Checks that the storage of a LineVector starts on a 64-byte line and shares no line with other
 * heap blocks, for element types of small and large alignment. A second test checks that growing,
 * copying and shrinking still behave as in a vector.
 */
#include "gabletypes/cachelinealloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Aligned to less than a line, yet its blocks must still start on a full one.
struct alignas(32) Packet
{
    float lanes[8];
};
// Aligned to more than a line, so here the type's own 128 bytes decide the start.
struct alignas(128) Wide
{
    char bytes[160];
};

template <typename T>
void checkBlocksKeepTheirLines()
{
    // Line-allocated blocks of many lengths interleaved with small blocks of
    // the default allocator: no small block may begin or end on a line that
    // holds an element of a line-allocated block.
    std::vector<LineVector<T>> blocks;
    // Both lists keep their blocks alive until the checks, so no address is used twice.
    std::vector<std::unique_ptr<char[]>> others;
    for (std::size_t n : {1u, 2u, 3u, 5u, 17u, 64u, 1000u}) {
        for (int repeat = 0; repeat < 20; ++repeat) {
            blocks.emplace_back(n);
            others.emplace_back(new char[8 + 8 * std::size_t(repeat % 5)]);
        }
    }
    const uintptr_t line = 64;
    for (const LineVector<T>& b : blocks) {
        const auto first = reinterpret_cast<uintptr_t>(b.data());
        EXPECT_EQ(first % std::max<uintptr_t>(line, alignof(T)), 0u);
        const uintptr_t firstLine = first / line;
        // Taken from the last byte in use: 17 floats are 68 bytes and reach into a second line.
        const uintptr_t lastLine = (first + b.size() * sizeof(T) - 1) / line;
        for (const auto& o : others) {
            const auto begin = reinterpret_cast<uintptr_t>(o.get());
            // Looks at the first byte and at the eighth, which is the end of the smallest block.
            for (uintptr_t at : {begin / line, (begin + 7) / line})
                EXPECT_TRUE(at < firstLine || at > lastLine) << "a block shares a line of " << b.size() << " elements";
        }
    }
}

} // namespace

TEST(CacheLineAllocator, BlocksStartOnALineAndShareNone)
{
    checkBlocksKeepTheirLines<uint8_t>();
    checkBlocksKeepTheirLines<float>();
    checkBlocksKeepTheirLines<Packet>();
    checkBlocksKeepTheirLines<Wide>();
}

TEST(CacheLineAllocator, GrowsAndCopiesLikeAVector)
{
    LineVector<int> v;
    for (int i = 0; i < 1000; ++i)
        v.push_back(i);
    LineVector<int> copy = v;
    // Shrinking may move the elements to a new block, which must be aligned as well.
    copy.resize(3);
    copy.shrink_to_fit();
    ASSERT_EQ(v.size(), 1000u);
    EXPECT_EQ(v[999], 999);
    EXPECT_EQ(copy, (LineVector<int>{0, 1, 2}));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(copy.data()) % 64, 0u);
}
