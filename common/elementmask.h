#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

namespace Gable {

/// A set of scene-element kinds, one bit per kind. The bit values are part
/// of the node-class description and of import elements: they never change.
class ElementMask {
public:
    ElementMask() = default;
    explicit ElementMask(std::uint32_t bits)
        : m_bits(bits)
    {
    }
    /// The union of the bits of the listed kind names; unknown names add nothing.
    ElementMask(std::initializer_list<const char*> names);
    explicit ElementMask(const std::vector<const char*>& names);

    /// Kind name to bit value, built once on first use.
    static const std::unordered_map<std::string, std::uint64_t>& nameHash();
    /// The bits of a kind name (exact, case-sensitive), 0 for an unknown
    /// name. A null name raises std::logic_error.
    static std::uint32_t byName(const char* name);

    /// The names of the kinds in the set, by ascending bit value; "all" never
    /// appears and bit 2 is reported once.
    std::vector<std::string> toNames() const;

    std::uint32_t bits() const { return m_bits; }
    operator std::uint32_t() const { return m_bits; }

private:
    std::uint32_t m_bits = 0;
};

} // namespace Gable
