#pragma once

#include <atomic>
#include <cstddef>

namespace GableIOTest {

// The largest single allocation made through operator new while a watch is
// alive (the test binary replaces the global operator new to record it).
extern std::atomic<std::size_t> g_largestAllocation;
extern std::atomic<int> g_allocationWatches;

class AllocationWatch {
public:
    AllocationWatch()
    {
        g_largestAllocation = 0;
        ++g_allocationWatches;
    }
    ~AllocationWatch() { --g_allocationWatches; }
    std::size_t largest() const { return g_largestAllocation.load(); }
};

} // namespace GableIOTest
