/*
 * Pins the bytes that BinaryWriter puts out, and what it returns and logs when it is misused.
 * Expected documents are put together from rootHead(), le32() and le64() and compared in hex form,
 * so that a difference is readable. A document runs from openScene to closeScene; some failures in
 * between are sticky and make closeScene return false, others only refuse the one call. Log
 * messages gather in a shared LogCapture, which the tests that look at it clear first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "gableio/compressordevice.h"
#include "gableio/gablebinarywriter.h"
#include "testsupport.h"

using GableIO::BinaryWriter;
using GableTypes::Value;
using namespace GableIOTest;

namespace {

// Messages of the binary writer checked below.
struct Messages {
    static constexpr char const* alreadyRoot = "GableBinaryWriter::endElement error : already at scene root level";
    static constexpr char const* attributeAfterContent =
        "GableBinaryWriter::addAttributeName error : must be called after elementStart and before any content or elementEnd";
    static constexpr char const* stillOpen = "GableBinaryWriter::closeScene error : elements still opened";
    static constexpr char const* tableList = "GableBinaryWriter::writeValue error : cannot write table list directly";
    static constexpr char const* nameTooLong =
        "GableBinaryWriter::startElement warning : element name too long (max 255 bytes), truncated";
    static constexpr char const* alreadyOpen = "GableBinaryWriter::openScene error : scene already open";
    static constexpr char const* rawClosed = "GableBinaryWriter::writeRaw error : scene not open or already closed";
};

// Copies the bytes in host order, which on a little-endian machine is the order of a document
// marked FE.
std::string le64(uint64_t v)
{
    std::string s(8, '\0');
    std::memcpy(s.data(), &v, 8);
    return s;
}

std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}

// Leaves out the root's final 0x03, so that expected records can follow as content of the root.
std::string rootHead()
{
    std::string doc = smallestDocument();
    return doc.substr(0, doc.size() - 1);
}

} // namespace

TEST(BinaryWriter, SmallestDocumentAndNamedChild)
{
    {
        std::ostringstream out;
        BinaryWriter w(&out, false);
        ASSERT_TRUE(w.openScene("lyricroot"));
        ASSERT_TRUE(w.closeScene());
        EXPECT_EQ(hex(out.str()), hex(smallestDocument()));
    }
    {
        std::ostringstream out;
        BinaryWriter w(&out, false);
        w.openScene("lyricroot");
        ASSERT_TRUE(w.startElement("a"));
        ASSERT_TRUE(w.addAttribute("name", Value("x")));
        ASSERT_TRUE(w.endElement());
        ASSERT_TRUE(w.closeScene());
        // The eight bytes after 0xFF hold the distance from the 0xFF to the element's end byte: 9
        // for the 0xFF and the offset itself, 6 for the attribute name and 3 for its value make 18
        // = 0x12.
        std::string child = bytes({0x01, 0x01, 'a', 0xFF, 0x12, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x04, 'n', 'a', 'm', 'e',
                                   0x0E, 0x01, 'x', 0x03});
        EXPECT_EQ(hex(out.str()), hex(rootHead() + child + "\x03"));
    }
}

TEST(BinaryWriter, RootIndexVariant)
{
    std::ostringstream out;
    BinaryWriter w(&out, true);
    w.openScene("lyricroot");
    w.startElement("a");
    w.addAttribute("name", Value("x"));
    w.endElement();
    ASSERT_TRUE(w.closeScene());
    std::string doc = out.str();
    // FC announces a root index, and the eight bytes after it give the position of the index,
    // counted from the start of the document.
    std::string head = "\xFE\xFC";
    std::string root = smallestDocument().substr(1, smallestDocument().size() - 2);
    std::string child = bytes({0x01, 0x01, 'a', 0xFF, 0x12, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x04, 'n', 'a', 'm', 'e', 0x0E,
                               0x01, 'x', 0x03});
    // Two marker bytes, the eight-byte index position and the root's header come before the child.
    // Its own offset is still 0x12, because that one counts from the child's 0xFF.
    uint64_t childPos = 2 + 8 + root.size();
    std::string body = root + child + "\x03";
    uint64_t indexPos = 2 + 8 + body.size();
    // An entry is the child's position, the element name with a one-byte length and the name
    // attribute's value with a 32-bit length. Position 0 ends the list; no child can have it,
    // since the FE marker is there.
    std::string index = le64(childPos) + "\x01" "a" + le32(1) + "x" + le64(0);
    EXPECT_EQ(hex(doc), hex(head + le64(indexPos) + body + index));

    // No children: an empty index right after the root's end.
    std::ostringstream empty;
    BinaryWriter e(&empty, true);
    e.openScene("lyricroot");
    ASSERT_TRUE(e.closeScene());
    std::string expect = "\xFE\xFC" + le64(2 + 8 + root.size() + 1) + root + "\x03" + le64(0);
    EXPECT_EQ(hex(empty.str()), hex(expect));
}

TEST(BinaryWriter, ValueTagsAndLengthForms)
{
    struct Case {
        char const* what;
        Value value;
        std::string expect;
    };
    std::string s255(255, 'q'), s256(256, 'r'), s300(300, 's');
    // The empty values share the tag 0x17 with null, so their type is not kept. A length up to 255
    // takes one byte; a zero there announces a 32-bit length, so 300 = 0x012C becomes 00 2C 01 00
    // 00. A single number has no count, while two ints get another tag and the count 2.
    std::vector<Case> cases = {
        {"empty string", Value(std::string()), "\x17"},
        {"empty list", Value(std::vector<float>()), "\x17"},
        {"empty binary", Value(std::vector<char>()), "\x17"},
        {"null", Value(), "\x17"},
        {"bool true", Value(true), "\x09"},
        {"bool false", Value(false), "\x0A"},
        {"one int", Value(7), "\x08" + le32(7)},
        {"two ints", Value(std::vector<int>{1, 2}), "\x0D\x02" + le32(1) + le32(2)},
        {"one uint64", Value(5ull), "\x14" + le64(5)},
        {"string 255", Value(s255), "\x0E\xFF" + s255},
        {"string 256", Value(s256), std::string("\x0E\x00", 2) + le32(256) + s256},
        {"string 300", Value(s300), bytes({0x0E, 0x00, 0x2C, 0x01, 0x00, 0x00}) + s300},
        {"color", Value(GableTypes::TriColor(GableTypes::TriColor::Space::sRGB, {1.0f, 2.0f, 3.0f})),
         std::string("\x16\x02") + bytes({0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40})},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream out;
        BinaryWriter w(&out, false);
        w.openScene("lyricroot");
        ASSERT_TRUE(w.addValue(c.value));
        ASSERT_TRUE(w.closeScene());
        EXPECT_EQ(hex(out.str()), hex(rootHead() + c.expect + "\x03"));
    }
}

TEST(BinaryWriter, CommentsNamesAndRaw)
{
    LogCapture::instance().clear();
    std::ostringstream out;
    BinaryWriter w(&out, false);
    w.openScene("lyricroot");
    // Unlike an empty string value, an empty comment keeps its own record, with length 0 in the
    // long form.
    ASSERT_TRUE(w.addComment(""));
    std::string longName(300, 'n');
    // An element name has a one-byte length and no long form, so 300 characters are cut to 255.
    // The call still succeeds and only logs at Trace level.
    ASSERT_TRUE(w.startElement(longName));
    EXPECT_TRUE(w.writeRaw("x", 0));
    // Refusing the null pointer is not sticky: endElement and closeScene below still succeed.
    EXPECT_FALSE(w.writeRaw(nullptr, 3));
    ASSERT_TRUE(w.endElement());
    ASSERT_TRUE(w.closeScene());
    EXPECT_TRUE(LogCapture::instance().contains(Messages::nameTooLong, Trace));

    // A block whose length does not fit the 32-bit length field is refused
    // before a byte is read or written (the length would be cut otherwise).
    {
        std::ostringstream big;
        BinaryWriter b(&big, false);
        b.openScene("lyricroot");
        b.startElement("r");
        const std::size_t before = big.str().size();
        char one = 'x';
        // Cut to 32 bits, 2^32 + 1 would become 1 and pass for a valid block of one byte.
        EXPECT_FALSE(b.writeRaw(&one, (std::size_t(1) << 32) + 1));
        EXPECT_EQ(big.str().size(), before);
        EXPECT_TRUE(LogCapture::instance().containsPart("is larger than a document holds"));
        b.endElement();
        EXPECT_FALSE(b.closeScene()); // the failure stays
    }
    std::string doc = out.str();
    std::string expect = rootHead() + bytes({0xFB, 0, 0, 0, 0, 0}) + "\x01\xFF" + std::string(255, 'n');
    ASSERT_GE(doc.size(), expect.size());
    EXPECT_EQ(hex(doc.substr(0, expect.size())), hex(expect));
}

TEST(BinaryWriter, MisuseSetsStickyErrorAndCloseReportsIt)
{
    LogCapture::instance().clear();
    {
        std::ostringstream out;
        BinaryWriter w(&out, false);
        w.openScene("lyricroot");
        EXPECT_FALSE(w.openScene("lyricroot"));
        EXPECT_TRUE(LogCapture::instance().contains(Messages::alreadyOpen));
        EXPECT_FALSE(w.endElement());
        EXPECT_TRUE(LogCapture::instance().contains(Messages::alreadyRoot));
        // Once this flag is set, later calls are refused and write nothing, which is why the
        // output below equals the smallest document.
        EXPECT_TRUE(w.outputFailed);
        EXPECT_FALSE(w.startElement("a"));
        EXPECT_FALSE(w.addValue(Value(1)));
        // The root is still closed, but the document is not what was asked.
        EXPECT_FALSE(w.closeScene());
        EXPECT_EQ(hex(out.str()), hex(smallestDocument()));
    }
    {
        std::ostringstream out;
        BinaryWriter w(&out, false);
        w.openScene("lyricroot");
        w.startElement("a");
        EXPECT_TRUE(w.addAttribute("ok", Value(1)));
        // This value ends the attributes of a: "ok" came before it and is accepted, "late" is not.
        w.addValue(Value(2));
        EXPECT_FALSE(w.addAttribute("late", Value(3)));
        EXPECT_TRUE(LogCapture::instance().contains(Messages::attributeAfterContent));
    }
    {
        std::ostringstream out;
        BinaryWriter w(&out, false);
        w.openScene("lyricroot");
        w.startElement("a");
        w.startElement("b");
        // Both sizes are taken while the writer still exists, because its destructor can add end
        // bytes.
        std::size_t before = out.str().size();
        EXPECT_FALSE(w.closeScene());
        EXPECT_TRUE(LogCapture::instance().contains(Messages::stillOpen));
        EXPECT_EQ(out.str().size(), before);
    }
    {
        // A table list is refused at error level and writes nothing.
        std::ostringstream out;
        BinaryWriter w(&out, false);
        w.openScene("lyricroot");
        Value table{Value::Table({"c"})};
        // The call returns true although nothing is written, and closeScene succeeds too, so the
        // log is the only sign of the refusal.
        EXPECT_TRUE(w.addValue(table));
        EXPECT_TRUE(LogCapture::instance().contains(Messages::tableList, Error));
        EXPECT_TRUE(w.closeScene());
        EXPECT_EQ(hex(out.str()), hex(smallestDocument()));
    }
}

TEST(BinaryWriter, WriteRawEndsAttributePhaseAndIsRefusedWhenClosed)
{
    LogCapture::instance().clear();
    std::ostringstream out;
    BinaryWriter w(&out, false);
    EXPECT_FALSE(w.writeRaw("abc", 3));
    EXPECT_TRUE(LogCapture::instance().contains(Messages::rawClosed));

    std::ostringstream out2;
    BinaryWriter w2(&out2, false);
    w2.openScene("lyricroot");
    w2.startElement("a");
    ASSERT_TRUE(w2.writeRaw("abc", 3));
    // An attribute after content would be a record no reader accepts.
    EXPECT_FALSE(w2.addAttribute("late", Value(1)));
    EXPECT_TRUE(LogCapture::instance().contains(Messages::attributeAfterContent));
}

TEST(BinaryWriter, NoSkipOffsetsThroughCompressor)
{
    std::ostringstream target;
    {
        // Declared before the writer, so the writer is destroyed first and its stream still exists
        // then. The scene is closed before the compressor, and the compressor before target is
        // read.
        GableIO::CompressorStream z(&target);
        BinaryWriter w(&z, true);
        w.openScene("lyricroot");
        w.startElement("a");
        w.endElement();
        ASSERT_TRUE(w.closeScene());
        ASSERT_TRUE(z.close());
    }
    std::istringstream in(target.str());
    GableIO::DecompressorStream unz(&in);
    std::string doc((std::istreambuf_iterator<char>(unz)), std::istreambuf_iterator<char>());
    // No index marker either: the compressor reports no positions.
    std::string expect = rootHead() + "\x01\x01" "a\x03\x03";
    EXPECT_EQ(hex(doc), hex(expect));
}

TEST(BinaryWriter, FlopFloatListExampleAndDomain)
{
    std::ostringstream out;
    BinaryWriter w(&out, false);
    float values[] = {1.0f, 1.5f, 1.5f, 3.0f, -3.0f};
    // Works without an open scene and puts out the bare record. The five floats take 15 bytes
    // after tag and count, instead of 20.
    ASSERT_TRUE(w.writeFlopFloatList(values, 5));
    EXPECT_EQ(hex(out.str()), "18 05 E0 00 00 00 14 00 00 03 11 00 00 01 C0 00 00");

    std::ostringstream empty;
    BinaryWriter e(&empty, false);
    // A null pointer is accepted when the count is 0.
    ASSERT_TRUE(e.writeFlopFloatList(nullptr, 0));
    EXPECT_EQ(hex(empty.str()), "18 00 00 00 00 00");

    // Values the code cannot carry are refused instead of corrupted.
    struct Case {
        char const* what;
        float value;
    };
    Case bad[] = {{"zero", 0.0f}, {"inf", INFINITY}, {"nan", NAN}, {"subnormal", 1e-42f}};
    for (Case const& c : bad) {
        SCOPED_TRACE(c.what);
        std::ostringstream o;
        BinaryWriter b(&o, false);
        // The bad value stands second, so the empty output shows that nothing is written for the
        // good value before it either.
        float v[] = {1.0f, c.value};
        EXPECT_FALSE(b.writeFlopFloatList(v, 2));
        EXPECT_TRUE(o.str().empty());
    }
}

TEST(BinaryWriter, DestructorCompletesDocumentAndCountsBytes)
{
    std::ostringstream out;
    std::atomic<uint64_t> counter{0};
    {
        BinaryWriter w(&out, false);
        w.openScene("lyricroot");
        // Attached after openScene, so the header is not part of the 24 checked below. The writer
        // holds only the address, so the counter is declared outside its scope and outlives it.
        w.byteCounter = &counter;
        w.startElement("a");
        w.addAttribute("n", Value("abc"));
        w.addValue(Value(std::vector<float>(10, 1.0f)));
        w.addComment("hi");
        w.endElement();
        EXPECT_EQ(counter.load(), 6u + 6u + 10u + 2u);
    }
    std::string doc = out.str();
    ASSERT_FALSE(doc.empty());
    // closeScene was never called: the destructor wrote this last byte, the root's end. The 0x03
    // before it is the end of a.
    EXPECT_EQ(doc.back(), '\x03');
    EXPECT_EQ(doc[doc.size() - 2], '\x03');
}
