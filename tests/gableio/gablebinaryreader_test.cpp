/*
 * Feeds BinaryReader with binary documents and checks the events, values, names and error texts
 * that come back. Some documents are spelled out byte by byte on top of rootHead(), others come
 * from BinaryWriter, which ties the two classes to one format. A test opens the root with
 * openScene or a root element call and steps with readNext until atEnd, which an error has to
 * reach as well. Several tests with broken input bound that loop with a guard counter and check
 * that the bound was not hit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "gableio/compressordevice.h"
#include "gableio/filestreams.h"
#include "gableio/gablebinaryreader.h"
#include "gableio/gablebinarywriter.h"
#include "allocationwatch.h"
#include "testsupport.h"

using GableIO::BinaryReader;
using GableIO::BinaryWriter;
using GableTypes::Value;
using namespace GableIOTest;

namespace {

// Drops the root's end byte 0x03 from the smallest document, so that a test can append records as
// content of the still open root. The name list then holds lyricroot at index 0 and version at
// index 1, and the first inline name a test adds gets index 2.
std::string rootHead()
{
    std::string doc = smallestDocument();
    return doc.substr(0, doc.size() - 1);
}

// A document with an indexable list of children, written by our writer.
std::string library(bool index)
{
    std::ostringstream out;
    BinaryWriter w(&out, index);
    w.openScene("lyricroot");
    char const* names[] = {"red", "green", "blue"};
    for (char const* n : names) {
        w.startElement("bsdf");
        w.addAttribute("name", Value(n));
        w.startElement("param");
        w.addValue(Value(std::vector<float>(50, 0.5f)));
        w.endElement();
        w.endElement();
    }
    // This element has no name attribute, so root element lists show it with an empty name.
    w.startElement("geometry");
    w.endElement();
    // The root index goes behind the root's end byte, so the text is complete only after
    // closeScene.
    w.closeScene();
    return out.str();
}

} // namespace

TEST(BinaryReader, SmallestDocument)
{
    // The header holds only one-byte lengths, so it reads the same without the marker, although
    // such a document is taken as big-endian.
    for (bool marker : {true, false}) {
        SCOPED_TRACE(marker ? "with FE" : "without marker");
        std::string doc = smallestDocument();
        if (!marker)
            doc.erase(0, 1);
        std::istringstream in(doc);
        BinaryReader r(&in);
        ASSERT_TRUE(r.openScene("lyricroot")) << r.errorString();
        EXPECT_EQ(r.attributes().value("version").toString(), "12.2.8");
        EXPECT_EQ(r.formatVersion, (std::vector<int32_t>{12, 2, 8}));
        // This call consumes the root's end byte, a regular end that closes the reader without an
        // error. Only the call after it, on the closed reader, sets one.
        r.readNext();
        EXPECT_FALSE(r.hasError());
        EXPECT_TRUE(r.atEnd());
        EXPECT_FALSE(r.isOpen());
        r.readNext();
        EXPECT_EQ(r.errorString(), "BinaryReader::readNext : Reader not open");
    }
}

TEST(BinaryReader, BigEndianNumbers)
{
    // FD takes the place of FE and turns the byte order round: 00 00 01 02 reads as 0x0102 = 258,
    // where little-endian order would give 0x02010000.
    std::string doc = "\xFD" + rootHead().substr(1) + bytes({0x08, 0, 0, 1, 2}) + "\x03";
    std::istringstream in(doc);
    BinaryReader r(&in);
    ASSERT_TRUE(r.openScene("lyricroot"));
    r.readNext();
    ASSERT_TRUE(r.isData());
    EXPECT_EQ(r.value().int32Data(), std::vector<int>{0x0102});
}

TEST(BinaryReader, ErrorTable)
{
    struct Case {
        char const* what;
        std::string content; // inserted before the root's end byte
        std::string error;
    };
    // The cases rely on the header from rootHead(): it leaves two names in the list, so index 3 is
    // too large, and its version 12.2.8 does not accept event 0 as a null value. In the attribute
    // case 0x09 is a complete value, so the attributes are over when 0x04 arrives.
    std::vector<Case> cases = {
        {"unassigned tag", "\x0F", "Unknown event type : 15"},
        {"no record byte", "\x19", "Unknown event type : 25"},
        {"attribute after content", "\x09\x04", "Unknown event type : 4"},
        {"header inside root", "\xFE", "Unexpected event type : 254"},
        {"null event in new document", std::string("\x00\x09", 2), "Unexpected event type : 0"},
        {"name index beyond list", bytes({0x02, 3, 0, 0, 0}), "Name index larger than name list"},
        {"document ends after a value", "\x09", "Unexpected end of Data"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string doc = rootHead() + c.content;
        // The last case must lack the root's end byte, since with it the document would be
        // complete and no error would come.
        if (std::string(c.what) != "document ends after a value")
            doc += "\x03";
        std::istringstream in(doc);
        BinaryReader r(&in);
        ASSERT_TRUE(r.openScene("lyricroot"));
        while (!r.atEnd())
            r.readNext();
        EXPECT_TRUE(r.hasError());
        EXPECT_EQ(r.errorString(), c.error);
    }
    // At the end of the data the position reads as -1.
    std::istringstream in(rootHead() + "\x09");
    BinaryReader r(&in);
    r.openScene("lyricroot");
    // The first call reads the value, the second finds no byte left.
    r.readNext();
    r.readNext();
    EXPECT_EQ(r.locationMessage(), "Binary Lyric Format - At offset -1 - Unexpected end of Data");
}

TEST(BinaryReader, NameIndexesAfterARestoreNameTheNamesReadAgain)
{
    // Inline names "first" (index 2, after the root's and its version's)
    // and "second" (3), then elements named by index 3 and 2. The state is
    // saved at "first" and restored after "second" was read: "second" is
    // read again, and the indexes still give the names.
    std::istringstream in(rootHead() + bytes({0x01, 5}) + "first" + bytes({0x03, 0x01, 6}) + "second" +
                          bytes({0x03, 0x02, 3, 0, 0, 0, 0x03, 0x02, 2, 0, 0, 0, 0x03}) + "\x03");
    BinaryReader r(&in);
    ASSERT_TRUE(r.openScene("lyricroot"));
    r.readNext();
    ASSERT_EQ(r.name(), "first");
    // Saved once and restored after each pass. The first restore happens when the reader has
    // already reached the end, so it has to undo atEnd as well as the position.
    r.saveState();
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        std::vector<std::string> starts;
        while (!r.atEnd()) {
            r.readNext();
            if (r.isStartElement())
                starts.push_back(r.name());
        }
        EXPECT_FALSE(r.hasError()) << r.errorString();
        EXPECT_EQ(starts, (std::vector<std::string>{"second", "second", "first"}));
        r.restoreState();
    }
}

TEST(BinaryReader, NameIndexAndOldNullRecords)
{
    // Index 0 names the first inline name of the document.
    std::istringstream in(rootHead() + bytes({0x02, 0, 0, 0, 0, 0, 0, 0x03}) + "\x03");
    BinaryReader r(&in);
    ASSERT_TRUE(r.openScene("lyricroot"));
    r.readNext();
    ASSERT_TRUE(r.isStartElement());
    EXPECT_EQ(r.name(), "lyricroot");

    // Event 0 is a null value in 3.2.6 and an error in 3.2.7, so the two documents differ in
    // nothing but the version string.
    for (char const* version : {"3.2.6", "3.2.7"}) {
        SCOPED_TRACE(version);
        // The tail is built with an explicit length, because a plain literal would end at its zero
        // byte.
        std::string doc = std::string("\xFE\x01\x09lyricroot\x04\x07version\x0E\x05") + version +
                          std::string("\x00\x03", 2);
        std::istringstream s(doc);
        BinaryReader b(&s);
        ASSERT_TRUE(b.openScene("lyricroot"));
        b.readNext();
        if (std::string(version) == "3.2.6") {
            EXPECT_TRUE(b.isData());
            EXPECT_TRUE(b.value().isNull());
        } else {
            EXPECT_EQ(b.errorString(), "Unexpected event type : 0");
        }
    }
}

TEST(BinaryReader, SkipOffsets)
{
    std::ostringstream out;
    BinaryWriter w(&out, false);
    w.openScene("lyricroot");
    w.startElement("a");
    w.startElement("b");
    w.addValue(Value(std::vector<int>(100, 3)));
    w.endElement();
    w.endElement();
    w.addComment("after");
    w.closeScene();
    std::string doc = out.str();

    std::istringstream in(doc);
    BinaryReader r(&in);
    ASSERT_TRUE(r.openScene("lyricroot"));
    r.readNext();
    ASSERT_TRUE(r.isStartElement("a"));
    // Called on the start of a, this leaves the reader on the end of a, past b and its 400 bytes
    // of ints.
    r.exitXmlElement();
    ASSERT_TRUE(r.isEndElement());
    EXPECT_EQ(r.name(), "a");
    r.readNext();
    ASSERT_TRUE(r.isComment());
    EXPECT_EQ(r.comment(), "after");

    // An offset that points at a start element instead of the end byte.
    std::string bad = doc;
    // An offset is stored as 0xFF and eight bytes, and counts from the 0xFF to the element's end
    // byte. The first 0xFF belongs to a, because the root's start carries no offset.
    std::size_t ff = bad.find('\xFF');
    ASSERT_NE(ff, std::string::npos);
    // The literal is split because the compiler would take the b as a further hex digit of the
    // escape.
    std::size_t bStart = bad.find("\x01\x01" "b");
    uint64_t wrong = bStart - ff;
    std::memcpy(&bad[ff + 1], &wrong, 8);
    std::istringstream in2(bad);
    BinaryReader r2(&in2);
    r2.openScene("lyricroot");
    r2.readNext();
    r2.exitXmlElement();
    EXPECT_EQ(r2.errorString(), "Wrong offset in file");

    // An offset that points backwards, or one never patched, must not loop.
    for (uint64_t offset : {uint64_t(1), ~uint64_t(0)}) {
        // Offset 1 leads from the 0xFF to the first byte of the offset itself, which the reader
        // has already passed. All ones lies far outside the document.
        std::string back = doc;
        std::memcpy(&back[ff + 1], &offset, 8);
        std::istringstream in3(back);
        BinaryReader r3(&in3);
        r3.openScene("lyricroot");
        r3.readNext();
        r3.exitXmlElement();
        // No error text is asked for here, only that reading comes to an end.
        int guard = 0;
        while (!r3.atEnd() && guard++ < 100)
            r3.readNext();
        EXPECT_LT(guard, 100);
    }
}

TEST(BinaryReader, FlopFloatList)
{
    // The first record has a one-byte count of 5. In the second the count byte 0 announces a
    // 32-bit count, which is 0 too; it reads as an empty FloatList and not as null.
    std::string doc = rootHead() + bytes({0x18, 0x05, 0xE0, 0, 0, 0, 0x14, 0, 0, 0x03, 0x11, 0, 0, 0x01, 0xC0, 0, 0}) +
                      bytes({0x18, 0, 0, 0, 0, 0}) + "\x03";
    std::istringstream in(doc);
    BinaryReader r(&in);
    ASSERT_TRUE(r.openScene("lyricroot"));
    r.readNext();
    ASSERT_TRUE(r.isData());
    EXPECT_EQ(r.value().floatData(), (std::vector<float>{1.0f, 1.5f, 1.5f, 3.0f, -3.0f}));
    r.readNext();
    ASSERT_TRUE(r.isData());
    EXPECT_EQ(r.value().type(), Value::FloatList);
    EXPECT_TRUE(r.value().floatData().empty());

    // Any list in the domain reads back bit for bit.
    std::vector<float> values;
    // The fixed seed gives the same values on each run. state >> 9 leaves 23 bits, as many as a
    // float's mantissa stores, so the sum lies from 1.0 to just below 2.0, and ldexp scales it by
    // 2^-30 to 2^29. No value is therefore zero, subnormal or infinite, which the writer would
    // refuse.
    uint32_t state = 12345;
    for (int i = 0; i < 2000; ++i) {
        state = state * 1664525u + 1013904223u;
        float v = std::ldexp(1.0f + float(state >> 9) / 8388608.0f, int(state % 60) - 30);
        values.push_back((state & 1) ? -v : v);
        // Every seventh value is repeated at once, so equal neighbours occur in the list.
        if (i % 7 == 0)
            values.push_back(values.back());
    }
    values.push_back(std::numeric_limits<float>::max());
    values.push_back(std::numeric_limits<float>::min());
    std::ostringstream out;
    BinaryWriter w(&out, false);
    w.openScene("lyricroot");
    ASSERT_TRUE(w.writeFlopFloatList(values.data(), int(values.size())));
    w.closeScene();
    std::istringstream in2(out.str());
    BinaryReader r2(&in2);
    ASSERT_TRUE(r2.openScene("lyricroot"));
    r2.readNext();
    ASSERT_TRUE(r2.isData());
    ASSERT_EQ(r2.value().floatData().size(), values.size());
    // Compares the bytes, because == on floats does not tell apart all bit patterns, such as 0.0
    // and -0.0.
    EXPECT_EQ(std::memcmp(r2.value().floatData().data(), values.data(), values.size() * 4), 0);
}

TEST(BinaryReader, RootIndexAndScan)
{
    for (bool index : {true, false}) {
        SCOPED_TRACE(index ? "root index" : "scan");
        std::istringstream in(library(index));
        BinaryReader r(&in);
        auto list = r.openAndGetRootElementList();
        ASSERT_FALSE(r.hasError()) << r.errorString();
        // Sorting leaves the order of the returned list open; only its content is checked.
        std::sort(list.begin(), list.end());
        using P = std::pair<std::string, std::string>;
        EXPECT_EQ(list, (std::vector<P>{{"bsdf", "blue"}, {"bsdf", "green"}, {"bsdf", "red"}, {"geometry", ""}}));
        // A failed jump must leave the reader able to jump again. The later jumps go to the
        // second, the last and the first child, so backwards in the document too.
        EXPECT_FALSE(r.jumpToRootElement("bsdf", "violet"));
        ASSERT_TRUE(r.jumpToRootElement("bsdf", "green"));
        EXPECT_EQ(r.attributes().value("name").toString(), "green");
        r.readNext();
        ASSERT_TRUE(r.isStartElement("param"));
        EXPECT_EQ(r.parse_floatlist(), std::vector<float>(50, 0.5f));
        ASSERT_TRUE(r.jumpToRootElement("geometry", ""));
        r.readNext();
        EXPECT_TRUE(r.isEndElement());
        ASSERT_TRUE(r.jumpToRootElement("bsdf", "red"));
        EXPECT_FALSE(r.hasError());
    }
}

TEST(BinaryReader, TruncatedOrWildIndexEnds)
{
    std::string doc = library(true);
    struct Case {
        char const* what;
        std::string bytes;
    };
    // The index ends with eight zero bytes, so this cut takes that end mark and four bytes of the
    // entry before it.
    std::string cut = doc.substr(0, doc.size() - 12);
    std::string wild = doc;
    // Bytes 2 to 9, behind FE and FC, hold the position of the index. 2^40 is far past the end of
    // the document, and 0 is the position of the FE marker.
    uint64_t far = uint64_t(1) << 40;
    std::memcpy(&wild[2], &far, 8);
    std::string zero = doc;
    uint64_t nothing = 0;
    std::memcpy(&zero[2], &nothing, 8);
    Case cases[] = {{"index cut short", cut}, {"index far away", wild}, {"index at zero", zero}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.bytes);
        BinaryReader r(&in);
        r.openAndIndexRootElements();
        int guard = 0;
        while (!r.atEnd() && guard++ < 1000)
            r.readNext();
        EXPECT_LT(guard, 1000);
    }
}

// A document cut anywhere after its header reads as cut, whatever the
// missing bytes were to be (an event type, a name, a value's payload).
TEST(BinaryReader, ADocumentCutAnywhereSaysItEndedEarly)
{
    const std::string doc = library(false);
    const std::string head = rootHead();
    // Starts with the bare root header and stops two bytes short of the whole document, where the
    // end bytes of geometry and of the root are missing.
    for (size_t length = head.size(); length + 1 < doc.size(); ++length) {
        SCOPED_TRACE(length);
        std::istringstream in(doc.substr(0, length));
        BinaryReader r(&in);
        if (!r.openScene("lyricroot"))
            continue; // the header itself is cut: the document is refused before any content
        int guard = 0;
        while (!r.atEnd() && guard++ < 10000)
            r.readNext();
        ASSERT_TRUE(r.hasError());
        EXPECT_EQ(r.errorString(), "Unexpected end of Data");
    }
}

TEST(BinaryReader, SaveAndRestore)
{
    std::istringstream in(library(false));
    BinaryReader r(&in);
    ASSERT_TRUE(r.openScene("lyricroot"));
    r.readNext();
    // Saved on the start of the first bsdf, so the three events are param, data and /param. The
    // slash tells an end from a start of the same name.
    r.saveState();
    std::vector<std::string> first;
    for (int i = 0; i < 3; ++i) {
        r.readNext();
        first.push_back(r.isStartElement() ? r.name() : r.isEndElement() ? "/" + r.name() : "data");
    }
    r.restoreState();
    for (int i = 0; i < 3; ++i) {
        r.readNext();
        EXPECT_EQ(first[i], r.isStartElement() ? r.name() : r.isEndElement() ? "/" + r.name() : "data");
    }

    // A stream that cannot tell its position cannot be saved.
    std::istringstream pipe(smallestDocument());
    BinaryReader p(&pipe);
    p.openScene("lyricroot");
    p.readNext(); // the root's end; the stream is now at its end
    std::istringstream gone;
    gone.setstate(std::ios_base::failbit);
    BinaryReader q(&gone);
    EXPECT_THROW(q.saveState(), std::runtime_error);
    EXPECT_EQ(q.errorString(), "Error binary reader: Failed to save stream position: Stream is not in a good state.");
}

TEST(BinaryReader, HugeDeclaredLengthsFailWithoutAllocating)
{
    // 12 bytes (no marker, so big-endian): a root "r" whose attribute is a
    // string that claims 4 GiB - 1 bytes.
    std::string doc = bytes({0x01, 0x01, 'r', 0x04, 0x01, 'v', 0x0E, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
    ASSERT_EQ(doc.size(), 12u);
    struct Case {
        char const* what;
        std::string bytes;
        char const* root;
    };
    // The zero after the tag announces a 32-bit length, so each record claims 4294967295 entries.
    // As doubles these would take about 32 GiB.
    std::string list = rootHead() + bytes({0x0C, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}) + "\x03";
    std::string flop = rootHead() + bytes({0x18, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}) + "\x03";
    std::string comment = rootHead() + bytes({0xFB, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}) + "\x03";
    Case cases[] = {{"string in 12 bytes", doc, "r"},
                    {"double list", list, "lyricroot"},
                    {"flop list", flop, "lyricroot"},
                    {"comment", comment, "lyricroot"}};
    for (Case const& c : cases) {
        // 2^40 is more than a 32-bit count of doubles can ask for (about 2^35 bytes), so with this
        // cap the reader has to notice by itself that the data ends.
        for (uint64_t cap : {BinaryReader::defaultMaxValueSize, uint64_t(1) << 40}) {
            SCOPED_TRACE(std::string(c.what) + (cap == BinaryReader::defaultMaxValueSize ? " default cap" : " no cap"));
            // Known size (memory) and unknown size (through a decompressor).
            std::ostringstream z;
            {
                // The compressor is destroyed at the end of this block, before z is read, so that
                // no output is left in its buffers.
                GableIO::CompressorStream cs(&z);
                cs.write(c.bytes.data(), std::streamsize(c.bytes.size()));
            }
            std::istringstream in(c.bytes);
            std::istringstream zin(z.str());
            GableIO::DecompressorStream unz(&zin);
            for (std::istream* s : {static_cast<std::istream*>(&in), static_cast<std::istream*>(&unz)}) {
                BinaryReader r(s);
                r.setMaxValueSize(cap);
                // Starts before openScene, because the string case sits in an attribute of the
                // root and is read there.
                AllocationWatch watch;
                r.openScene(c.root);
                while (!r.atEnd())
                    r.readNext();
                EXPECT_TRUE(r.hasError());
                EXPECT_LT(watch.largest(), std::size_t(8) << 20);
            }
        }
    }
}

TEST(BinaryReader, NestingLimit)
{
    std::string doc = rootHead();
    // 300 starts and no end. The root is level 1, so 255 of these elements are accepted and the
    // next one is refused, which leaves depth at 256.
    for (int i = 0; i < 300; ++i)
        doc += "\x01\x01" "e";
    std::istringstream in(doc);
    BinaryReader r(&in);
    ASSERT_TRUE(r.openScene("lyricroot"));
    int depth = 1;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement())
            ++depth;
    }
    EXPECT_EQ(depth, 256);
    EXPECT_EQ(r.errorString(), "Element nesting deeper than 256 levels");
}

TEST(BinaryReader, ReadRaw)
{
    std::ostringstream out;
    BinaryWriter w(&out, false);
    w.openScene("lyricroot");
    w.startElement("blob");
    w.writeRaw("\x01\x02\x03", 3);
    w.endElement();
    w.closeScene();
    std::istringstream in(out.str());
    BinaryReader r(&in);
    ASSERT_TRUE(r.openScene("lyricroot"));
    r.readNext();
    char* data = nullptr;
    std::size_t size = 0;
    // The refused call must not consume the block, as the next call still has to deliver it.
    EXPECT_FALSE(r.readRaw(nullptr, &size));
    ASSERT_TRUE(r.readRaw(&data, &size));
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(std::string(data, 3), "\x01\x02\x03");
    // The array belongs to the caller, who releases it with delete[].
    delete[] data;
}
