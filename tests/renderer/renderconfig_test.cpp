/*
 * Checks that RenderConfig keeps each setting as text under a string key and converts it only when
 * read, so a value set as a number or bool can be read back as a string and the reverse.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "renderer/renderconfig.h"

TEST(RenderConfig, TypedSettersStoreTextThatReadsBack)
{
    RenderConfig config;
    config.set("num_threads", 8);
    config.set("offset", -3);
    config.set("metropolis", true);
    config.set("halt", false);
    EXPECT_EQ(config.getString("num_threads", ""), "8");
    EXPECT_EQ(config.getInt("num_threads", 1), 8);
    EXPECT_EQ(config.getString("offset", ""), "-3");
    EXPECT_EQ(config.getString("metropolis", ""), "true");
    EXPECT_TRUE(config.getBool("metropolis"));
    EXPECT_FALSE(config.getBool("halt"));
    EXPECT_FALSE(config.getBool("absent"));
    // Text set by hand is read as a bool too: "ON" shows that case is ignored, "12" that a number
    // other than 1 counts as true.
    config.set("halt", "off");
    EXPECT_FALSE(config.getBool("halt"));
    config.set("halt", "ON");
    EXPECT_TRUE(config.getBool("halt"));
    config.set("halt", "12");
    EXPECT_TRUE(config.getBool("halt"));
}

TEST(RenderConfig, IntegersParseTheirLeadingNumberOrFail)
{
    struct Case
    {
        const char* text;
        int value;     // when it parses
        int failure;   // 0 parses, 1 invalid argument, 2 out of range
    };
    // Leading blanks and trailing text are skipped, so " 12abc" gives 12. The lowest int is
    // written as a subtraction because 2147483648 alone does not fit a 32-bit int.
    const Case cases[] = {
        {" 12abc", 12, 0}, {"-3", -3, 0}, {"+7", 7, 0}, {"abc", 0, 1}, {"", 0, 1}, {"12345678901", 0, 2},
        {"-2147483648", -2147483647 - 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RenderConfig config;
        config.set("n", c.text);
        switch (c.failure) {
        case 0: EXPECT_EQ(config.getInt("n", 99), c.value); break;
        case 1: EXPECT_THROW(config.getInt("n", 99), std::invalid_argument); break;
        default: EXPECT_THROW(config.getInt("n", 99), std::out_of_range); break;
        }
    }
    // The default covers only an absent key; the empty text above throws instead of giving 99.
    RenderConfig empty;
    EXPECT_EQ(empty.getInt("n", 99), 99);
}

TEST(RenderConfig, AbsentKeysAndRemoval)
{
    RenderConfig config;
    const std::string fallback = "fallback";
    // Comparing addresses shows that the caller's own fallback comes back by reference, so it must
    // outlive the result.
    EXPECT_EQ(&config.getString("library_paths", fallback), &fallback);
    // Erasing an absent key and clearing an empty config must both be harmless.
    config.erase("nothing");
    config.clear();
    EXPECT_FALSE(config.contains("nothing"));
    config.set("library_paths", "/a;/b");
    EXPECT_TRUE(config.contains("library_paths"));
    config.set("library_paths", "/c");
    EXPECT_EQ(config.getString("library_paths", fallback), "/c");
    config.erase("library_paths");
    EXPECT_FALSE(config.contains("library_paths"));
    config.set("a", 1);
    config.set("b", 2);
    config.print("test");
    config.clear();
    EXPECT_FALSE(config.contains("a"));
    EXPECT_FALSE(config.contains("b"));
}
