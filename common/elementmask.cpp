/*
 * Translates between kind names and bits through one static table: the constructors join the bits
 * of names, and toNames goes back from bits to names.
 */
#include "common/elementmask.h"

#include <map>
#include <stdexcept>

namespace Gable {

const std::unordered_map<std::string, std::uint64_t>& ElementMask::nameHash()
{
    // The values are 64 bits wide but byName and toNames use the low 32, where "all" becomes
    // 0xFFFFFFFF. Two names, "instance" and "group", share 0x4.
    static const std::unordered_map<std::string, std::uint64_t> table = {
        {"all", 0xFFFFFFFFFFFFFFFFull},
        {"instrument", 0x1},
        {"geometry", 0x2},
        {"instance", 0x4},
        {"group", 0x4},
        {"material", 0x10},
        {"environment", 0x20},
        {"medium", 0x40},
        {"layer", 0x80},
        {"bsdf", 0x100},
        {"emitter", 0x400},
        {"filter", 0x800},
        {"intlaw", 0x1000},
        {"output", 0x2000},
        {"roughness", 0x4000},
        {"scattering", 0x8000},
        {"sensor", 0x10000},
        {"filtershader", 0x20000},
        {"scalarshader", 0x40000},
        {"normalshader", 0x80000},
        {"spectrum", 0x100000},
        {"avspectrum", 0x200000},
        {"image", 0x400000},
        {"table2d", 0x800000},
        {"text", 0x1000000},
        {"setup", 0x2000000},
        {"colloid", 0x4000000},
        {"dielectricfunc", 0x8000000},
        {"rtf", 0x10000000},
    };
    return table;
}

std::uint32_t ElementMask::byName(const char* name)
{
    // Checked first, because building the lookup key from a null pointer is undefined behaviour.
    if (!name)
        throw std::logic_error("ElementMask::byName: null name");
    const auto& table = nameHash();
    auto it = table.find(name);
    return it == table.end() ? 0u : static_cast<std::uint32_t>(it->second & 0xFFFFFFFFu);
}

// The names {"geometry", "material"} give 0x2 | 0x10 = 0x12; a repeated name changes nothing.
ElementMask::ElementMask(std::initializer_list<const char*> names)
{
    for (const char* n : names)
        m_bits |= byName(n);
}

ElementMask::ElementMask(const std::vector<const char*>& names)
{
    for (const char* n : names)
        m_bits |= byName(n);
}

// Bits without a name in the table, such as 0x8, are left out, so the names need not give back the
// same mask.
std::vector<std::string> ElementMask::toNames() const
{
    // One name per value, in ascending value order; for the shared bit the
    // name met first in the table is kept.
    std::map<std::uint32_t, std::string> byValue;
    for (const auto& [name, value] : nameHash()) {
        auto v = static_cast<std::uint32_t>(value & 0xFFFFFFFFu);
        // Skips "all", which would otherwise appear for a full mask beside the single kinds.
        if (v == 0xFFFFFFFFu || (m_bits & v) != v)
            continue;
        // emplace keeps the entry already there. The table is unordered, so which name stands for
        // 0x4 is not fixed.
        byValue.emplace(v, name);
    }
    std::vector<std::string> names;
    names.reserve(byValue.size());
    for (auto& [value, name] : byValue)
        names.push_back(name);
    return names;
}

} // namespace Gable
