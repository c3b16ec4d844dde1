#include "common/resources.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "resourceindex.inc"

namespace {

// Path to content; filled once by resourceInit and only read afterwards.
std::unordered_map<std::string, std::string>& resourceTable()
{
    static std::unordered_map<std::string, std::string> table;
    return table;
}

// Set once the table is complete, so that hasResource never reads it while
// another thread is still filling it.
std::atomic<bool> resourceTableFilled{false};

void resourceInit()
{
    auto& table = resourceTable();
    for (const auto& e : Gable::ResourceData::entries) {
        // try_emplace keeps the first value of a key that appears twice.
        table.try_emplace(std::string(e.path),
                          std::string(reinterpret_cast<const char*>(e.data), static_cast<size_t>(*e.size)));
    }
    resourceTableFilled.store(true, std::memory_order_release);
}

void fillOnce()
{
    static std::once_flag resourceInitFlag;
    std::call_once(resourceInitFlag, resourceInit);
}

} // namespace

ResourceStream::ResourceStream(const std::string& path, bool text, bool)
    : std::istringstream(text ? std::ios_base::in : std::ios_base::in | std::ios_base::binary)
{
    fillOnce();
    const auto& table = resourceTable();
    auto it = table.find(path);
    if (it != table.end())
        str(it->second);
}

ResourceStream::~ResourceStream() = default;

bool ResourceStream::init()
{
    fillOnce();
    return !resourceTable().empty();
}

bool ResourceStream::hasResource(const std::string& path)
{
    if (!resourceTableFilled.load(std::memory_order_acquire))
        return false;
    return resourceTable().count(path) != 0;
}
