/*
 * Replaces the global operator new and delete so that the sizes of plain and array allocations
 * pass through note, which keeps the largest in a shared atomic while at least one watch is alive.
 * Under the thread sanitizer the same function is fed from its allocation hook instead. The test
 * holds a watch over a 1 MiB string and checks that its size was seen.
 */
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "allocationwatch.h"

// The replacements below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace GableIOTest {
std::atomic<std::size_t> g_largestAllocation{0};
std::atomic<int> g_allocationWatches{0};
} // namespace GableIOTest

namespace {

void note(std::size_t size)
{
    if (GableIOTest::g_allocationWatches.load(std::memory_order_relaxed) > 0) {
        std::size_t seen = GableIOTest::g_largestAllocation.load(std::memory_order_relaxed);
        // A failed exchange reloads seen with the stored maximum, so the loop ends once another
        // thread has recorded something as large.
        while (size > seen && !GableIOTest::g_largestAllocation.compare_exchange_weak(seen, size)) {
        }
    }
}

} // namespace

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define GABLE_TEST_THREAD_SANITIZER 1
#endif
#endif

#ifdef GABLE_TEST_THREAD_SANITIZER
// The thread sanitizer's runtime defines the global operator new itself and
// calls this hook after every allocation it makes, operator new's too.
extern "C" void __sanitizer_malloc_hook(const volatile void*, std::size_t size) { note(size); }
extern "C" void __sanitizer_free_hook(const volatile void*) {}
#else
void* operator new(std::size_t size)
{
    note(size);
    // malloc(0) may return null, which would pass for exhausted memory, so a request for no bytes
    // asks for one.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    note(size);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

TEST(AllocationWatch, SeesLargeAllocations)
{
    GableIOTest::AllocationWatch watch;
    std::string big(std::size_t(1) << 20, 'x');
    EXPECT_EQ(big[12345], 'x');
    EXPECT_GE(watch.largest(), std::size_t(1) << 20);
}
