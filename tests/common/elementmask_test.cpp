/*
 * Checks the mapping between element names and mask bits in both directions: names are looked up
 * or combined into a mask, and a mask is listed as names again. Lookup is exact, so a different
 * case or a trailing space gives 0.
 */
#include <gtest/gtest.h>

#include "common/elementmask.h"

using Gable::ElementMask;

TEST(ElementMask, ByName)
{
    struct Case {
        const char* name;
        std::uint32_t bits;
    };
    const Case cases[] = {
        {"material", 0x10},  {"all", 0xFFFFFFFFu}, {"Material", 0},     {"", 0},
        {"instrument", 0x1}, {"instance", 0x4},    {"group", 0x4},       {"bsdf", 0x100},
        {"emitter", 0x400},  {"setup", 0x2000000}, {"rtf", 0x10000000}, {"material ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ElementMask::byName(c.name), c.bits);
    }
    EXPECT_THROW(ElementMask::byName(nullptr), std::logic_error);

    // 29 names over distinct bits, except the shared bit 2; bits 3, 9 and 29-31 unnamed.
    EXPECT_EQ(ElementMask::nameHash().size(), 29u);
    std::uint32_t named = 0;
    for (const auto& [name, value] : ElementMask::nameHash())
        if (name != "all")
            named |= static_cast<std::uint32_t>(value);
    // Bits 0 to 28 are 0x1FFFFFFF; without bit 3 (0x8) and bit 9 (0x200) that leaves 0x1FFFFDF7.
    EXPECT_EQ(named, 0x1FFFFDF7u);
}

TEST(ElementMask, NamesOfMasks)
{
    using Names = std::vector<std::string>;
    ElementMask twoKinds{"bsdf", "material"};
    EXPECT_EQ(twoKinds.bits(), 0x110u);
    // Names come out in bit order, 0x10 before 0x100, not in the order given.
    EXPECT_EQ(twoKinds.toNames(), (Names{"material", "bsdf"}));

    ElementMask shared{"instance", "group"};
    EXPECT_EQ(shared.bits(), 0x4u);
    ASSERT_EQ(shared.toNames().size(), 1u);
    EXPECT_TRUE(shared.toNames()[0] == "instance" || shared.toNames()[0] == "group");

    ElementMask all{"all"};
    EXPECT_EQ(all.bits(), 0xFFFFFFFFu);
    Names allNames = all.toNames();
    // One name for each named bit: 29 names, less "all" and one of the two that share bit 2.
    ASSERT_EQ(allNames.size(), 27u);
    EXPECT_EQ(allNames.front(), "instrument");
    EXPECT_EQ(allNames.back(), "rtf");

    EXPECT_EQ(ElementMask(std::vector<const char*>{}).bits(), 0u);
    ElementMask unknown{"nothing", "Bsdf"};
    EXPECT_EQ(unknown.bits(), 0u);
    EXPECT_TRUE(unknown.toNames().empty());
    // Bits without a name are kept but not reported.
    EXPECT_EQ(ElementMask(0x8u | 0x10u).toNames(), (Names{"material"}));
}
