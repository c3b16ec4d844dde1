/*
 * Pins down the text that numToStr and to_memstr produce, and checks that CallbackOStream passes
 * each byte to its callback at once and stops at the first refusal.
 */
#include <gtest/gtest.h>

#include <limits>

#include "common/statictables.h"

TEST(StaticTables, NumToStr)
{
    EXPECT_EQ(numToStr<int>(7, 3), "007");
    EXPECT_EQ(numToStr<int>(1234, 2), "1234");
    EXPECT_EQ(numToStr<int>(0, 0), "0");
    // Zeros go in front of the sign, which counts towards the width.
    EXPECT_EQ(numToStr<int>(-5, 4), "00-5");
    EXPECT_EQ(numToStr<unsigned long long>(42, 3), "042");
    EXPECT_EQ(numToStr<unsigned long long>(18446744073709551615ull, 25), "0000018446744073709551615");
}

TEST(StaticTables, MemorySizes)
{
    struct Case {
        unsigned long long bytes;
        const char* text;
    };
    // A unit is kept up to 16384 and changes above that, rounding down: 17179869184 is still 16384
    // MB, while one MB more becomes 16 GB.
    const Case cases[] = {
        {0, "0 B"},
        {16384, "16384 B"},
        {16385, "16 kB"},
        {8589934592ull, "8192 MB"},
        {17179869184ull, "16384 MB"},
        {17180917760ull, "16 GB"},
        {20ull << 40, "20 TB"},
        {std::numeric_limits<unsigned long long>::max(), "16777215 TB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(std::string(to_memstr<unsigned long long>(c.bytes)), c.text);
    }
}

namespace {

struct Sink {
    std::string received;
    int calls = 0;
    // The default never matches, as calls is at least 1 when compared.
    int refuseAt = -1; // 1-based call that is refused
};

bool collect(void* user, char c)
{
    Sink* sink = static_cast<Sink*>(user);
    ++sink->calls;
    if (sink->calls == sink->refuseAt)
        return false;
    sink->received += c;
    return true;
}

} // namespace

TEST(StaticTables, CallbackStreamHandsOverEveryByte)
{
    Sink sink;
    {
        CallbackOStream out(&sink, &collect);
        // The explicit length carries the text past its embedded zero.
        std::string binary("a\0b\xff\r\n", 6);
        out << "text " << 42 << binary;
        out.write("xy", 2);
        EXPECT_TRUE(out.good());
        EXPECT_EQ(sink.received, "text 42" + binary + "xy");
    }
    // 7 + 6 + 2 bytes.
    EXPECT_EQ(sink.calls, 15); // nothing more at destruction

    Sink refusing;
    refusing.refuseAt = 3;
    CallbackOStream out(&refusing, &collect);
    out << "abcdef" << 123;
    out.write("more", 4);
    EXPECT_TRUE(out.fail());
    // The failed stream drops all later output without calling back.
    EXPECT_EQ(refusing.calls, 3);
    EXPECT_EQ(refusing.received, "ab");
}
