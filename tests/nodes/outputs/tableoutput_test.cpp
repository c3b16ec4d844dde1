/*
 * Checks the text table that TableOutput writes from a result: which values each layout picks, how
 * cells are separated, and when writing is refused. sample() encodes channel, column and row in
 * every value, so a wrong index shows up directly in the expected text, and table() returns what
 * writeResult() put on the stream. Within a test one output object keeps its parameters from check
 * to check, so the order of the setParameter() calls matters. Warnings are read from a shared log
 * capture that is cleared before a message is looked for.
 */
#include <gtest/gtest.h>

#include <locale>
#include <sstream>

#include "nodes/outputs/tableoutput.h"
#include "tests/nodes/outputs/outputtestdata.h"
#include "tests/support/logcapture.h"

using GableTypes::Value;

namespace
{
const char* const kWrongFormat = "Wrong result file format for Table Output";

// Returns the stream's text even when writing failed, so callers can check that a refusal left
// nothing behind; the success flag goes to ok if it is given.
std::string table(const TableOutput& out, const ImageBuffer& r, const char* format = "csv", bool* ok = nullptr)
{
    std::ostringstream s;
    // A new stream takes the global locale; the classic one fixes the decimal point that the
    // expected strings rely on.
    s.imbue(std::locale::classic());
    const bool written = out.writeResult(r, &s, format);
    if (ok)
        *ok = written;
    return s.str();
}

// Values v = 10 * channel + x + 0.5 * y.
ImageBuffer sample(int w, int h, int channels)
{
    std::vector<std::string> names;
    for (int c = 0; c < channels; ++c)
        names.push_back(std::string(1, static_cast<char>('A' + c)));
    return makeResult(names, w, h, [](int c, int x, int y) { return 10.f * c + x + 0.5f * y; });
}
} // namespace

TEST(TableOutput, ParametersAndConditionalLists)
{
    TableOutput out("t");
    const ParameterList p = out.parameters();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0]->name(), "quantity");
    EXPECT_EQ(p[1]->name(), "layout");
    EXPECT_EQ(out.formats(), std::vector<std::string>{"csv"});

    struct Case
    {
        const char* name;
        Value value;
        bool ok;
        int x;
    };
    // Numbers out of range are clamped and still accepted: 70000 becomes 65535 and -3 becomes 0.
    // Text that is a number is converted, while "abc" is refused and m_x stays at the 0 left by
    // the case before it.
    const Case cases[] = {{"x", Value(70000), true, 65535}, {"x", Value(-3), true, 0}, {"x", Value("abc"), false, 0},
                          {"x", Value("12"), true, 12}};
    for (const Case& c : cases) {
        EXPECT_EQ(out.setParameter(c.name, c.value), c.ok);
        EXPECT_EQ(out.m_x, c.x);
    }
    // A refused layout leaves the index at 0, which shows that layout names are case-sensitive;
    // the last check below shows the same for parameter names.
    EXPECT_FALSE(out.setParameter("layout", Value("XY")));
    EXPECT_EQ(out.m_layout, 0);
    EXPECT_TRUE(out.setParameter("layout", Value("xc")));
    EXPECT_EQ(out.m_layout, 2);
    EXPECT_TRUE(out.setParameter("quantity", Value("sceneradiance")));
    EXPECT_EQ(out.quantity(), 2);
    EXPECT_FALSE(out.setParameter("quantity", Value("radiance")));
    EXPECT_TRUE(out.setParameter("filters", Value("x")));
    EXPECT_FALSE(out.setParameter("Layout", Value("xy")));
}

TEST(TableOutput, Layouts)
{
    TableOutput out("t");
    // "xy" of the named channel: H lines of W cells, no headers.
    out.setParameter("channel", Value("B"));
    // Channel B is index 1, so its cells start at 10 * 1 + 0 + 0 = 10, and the second line adds
    // 0.5 for y = 1.
    EXPECT_EQ(table(out, sample(3, 2, 2)), "10\t11\t12\n10.5\t11.5\t12.5\n");
    // An empty or unknown name is the first channel.
    out.setParameter("channel", Value(""));
    EXPECT_EQ(table(out, sample(2, 1, 2)), "0\t1\n");
    // Clearing first ensures that the message found below was logged by the next call.
    LogCapture::instance().clear();
    out.setParameter("channel", Value("nosuch"));
    EXPECT_EQ(table(out, sample(2, 1, 2)), "0\t1\n");
    EXPECT_TRUE(LogCapture::instance().contains(kWarning, "Output \"t\": the result has no channel \"nosuch\"; its first channel \"A\" is shown"));
    // A meta channel the result lacks: NaN cells, never a read of nothing.
    out.setParameter("channel", Value("snr"));
    EXPECT_EQ(table(out, sample(2, 1, 1)), "nan\tnan\n");

    // "cy": one line per row, one cell per channel, at column x.
    out.setParameter("layout", Value("cy"));
    out.setParameter("x", Value(5));
    // The channel is still "snr" here, yet all three channels appear: this layout ignores that
    // parameter. At x = 5 and y = 3 channel B gives 10 + 5 + 1.5 = 16.5.
    EXPECT_EQ(table(out, sample(10, 4, 3)), "5\t15\t25\n5.5\t15.5\t25.5\n6\t16\t26\n6.5\t16.5\t26.5\n");
    // "xc": one line per channel; a row beyond the image is NaN.
    out.setParameter("layout", Value("xc"));
    out.setParameter("y", Value(7));
    LogCapture::instance().clear();
    // The table keeps its shape when the row is missing: two channels give two lines, and a width
    // of 2 gives two cells per line.
    EXPECT_EQ(table(out, sample(2, 4, 2)), "nan\tnan\nnan\tnan\n");
    EXPECT_TRUE(LogCapture::instance().contains(kWarning, "Output \"t\": row y=7 lies outside the result (4 pixels high); its cells are NaN"));
    out.setParameter("layout", Value("cy"));
    // The width is 2, so x = 2 is the first column outside the image.
    out.setParameter("x", Value(2));
    LogCapture::instance().clear();
    EXPECT_EQ(table(out, sample(2, 1, 2)), "nan\tnan\n");
    EXPECT_TRUE(LogCapture::instance().contains(kWarning, "Output \"t\": column x=2 lies outside the result (2 pixels wide); its cells are NaN"));
    out.setParameter("layout", Value("xc"));
    out.setParameter("y", Value(1));
    EXPECT_EQ(table(out, sample(2, 4, 2)), "0.5\t1.5\n10.5\t11.5\n");

    // Gain applies to channel values.
    ImageBuffer r = sample(2, 1, 1);
    r.gain = 2.0;
    // Layout and channel must both be set back, since "xc" and "snr" are still in force from the
    // checks above.
    out.setParameter("layout", Value("xy"));
    out.setParameter("channel", Value("A"));
    EXPECT_EQ(table(out, r), "0\t2\n");
}

TEST(TableOutput, RefusalsAndLocale)
{
    TableOutput out("t");
    for (const char* f : {"CSV", "txt", ""}) {
        LogCapture::instance().clear();
        // Starting from true proves that the false seen below came from writeResult().
        bool ok = true;
        EXPECT_EQ(table(out, sample(2, 2, 1), f, &ok), "");
        EXPECT_FALSE(ok);
        EXPECT_TRUE(LogCapture::instance().contains(kWarning, kWrongFormat));
    }
    bool ok = true;
    // The format is right here, but a dummy buffer is refused and writes no text.
    EXPECT_EQ(table(out, ImageBuffer::createDummy({Gable::ChannelInfo(0.f, "A")}, 2, 2), "csv", &ok), "");
    EXPECT_FALSE(ok);

    // The caller's stream keeps its own locale afterwards.
    std::ostringstream s;
    s.imbue(std::locale::classic());
    ASSERT_TRUE(out.writeResult(sample(2, 1, 1), &s, "csv"));
    EXPECT_EQ(s.getloc().name(), std::locale::classic().name());

    // A stream that failed is no table written.
    std::ostringstream bad;
    // With the default exception mask, setting badbit does not throw, so the failure has to come
    // back through the return value.
    bad.setstate(std::ios::badbit);
    EXPECT_FALSE(out.writeResult(sample(2, 1, 1), &bad, "csv"));
}
