/*
 * Reports how much memory is left by reading /proc/meminfo afresh on every query, capped by a
 * process-wide limit. The answer is a snapshot and reserves nothing.
 */
#include "gabletypes/systemmemory.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <limits>

#include <fmt/format.h>

namespace GableTypes
{

namespace
{
// Bytes, with 0 for no cap. Relaxed access suffices because no other data depends on its order.
std::atomic<uint64_t> g_limit{0};
}

uint64_t memoryAvailable()
{
    std::ifstream in("/proc/meminfo");
    uint64_t available = 0, swap = 0;
    bool known = false;
    std::string key;
    uint64_t kilobytes = 0;
    std::string unit;
    // Reading stops at the first line without a number after its key; getline drops the unit.
    while (in >> key >> kilobytes) {
        std::getline(in, unit);
        if (key == "MemAvailable:") {
            available = kilobytes * 1024;
            known = true;
        } else if (key == "SwapFree:") {
            swap = kilobytes * 1024;
        }
    }
    // Without a MemAvailable line, free swap is ignored too.
    const uint64_t system = known ? available + swap : std::numeric_limits<uint64_t>::max();
    const uint64_t limit = g_limit.load(std::memory_order_relaxed);
    return limit ? std::min(system, limit) : system;
}

bool memoryFits(uint64_t bytes, uint64_t* available)
{
    const uint64_t have = memoryAvailable();
    if (available)
        *available = have;
    return bytes <= have;
}

std::string memoryShortfall(uint64_t bytes, uint64_t available)
{
    return fmt::format("needs {:.3g} GB of memory, {:.3g} GB are available", double(bytes) * 1e-9,
                       double(available) * 1e-9);
}

void setMemoryLimit(uint64_t bytes)
{
    g_limit.store(bytes, std::memory_order_relaxed);
}

} // namespace GableTypes
