/*
 * Writes one document holding many kinds of value, reads it back, writes the events again and
 * compares the two results. writeDocument produces the calls, copyDocument turns reader events
 * into writer calls, and writeWith and rewrite run them over strings. The formats ending in z
 * carry the same content through a gzip layer, so their bytes are unpacked before comparison. The
 * later tests use the same document, or a large library file, to check saved positions, raw
 * content and jumps to indexed elements.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gableio/compressordevice.h"
#include "gableio/filestreams.h"
#include "gableio/gablebinaryreader.h"
#include "gableio/gablebinarywriter.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "gableio/gablexmlwriter.h"
#include "testsupport.h"

using GableIO::Reader;
using GableIO::Writer;
using GableTypes::TriColor;
using GableTypes::Value;
using namespace GableIOTest;

namespace {

// Every value kind that documents carry (a table list has no value form).
std::vector<Value> everyKind(bool withNull)
{
    // The product wraps at 256 and, 37 being odd, the 150 bytes all differ: index 7 gives 259,
    // stored as 3. Zero and values above 127 are among them.
    std::vector<char> blob(150);
    for (std::size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<char>(i * 37);
    // Runs from -3 to 8 in steps of a quarter, which floats hold exactly. At 45 entries the list
    // also spans several lines in XML.
    std::vector<float> floats(45);
    for (int i = 0; i < 45; ++i)
        floats[i] = 0.25f * float(i) - 3.0f;
    // The order matters: elements are named after the index here, and with the null in front the
    // float 0.5 is number 8, which a test below looks up as "p8".
    std::vector<Value> values = {
        Value("a string with <markup> & \"quotes\""),
        Value(true),
        Value(false),
        Value(42),
        Value(std::vector<int>{-1, 2, -3}),
        Value(18446744073709551615ull),
        Value(std::vector<unsigned long long>{1, 2, 3}),
        Value(0.5f),
        Value(floats),
        Value(0.125),
        Value(std::vector<double>{1.5, 2.5}),
        Value(blob),
        Value(TriColor(TriColor::Space::Lab, {50.0f, -10.5f, 20.25f})),
    };
    // A null value has an empty text form, which XML cannot tell from no
    // content at all.
    if (withNull)
        values.insert(values.begin(), Value());
    return values;
}

// The same calls go to every writer under test.
void writeDocument(Writer& w, bool nested, bool withNull)
{
    // ASSERT macros return from the current function, so they need a void one, and a failure here
    // ends this helper but not the test that called it.
    ASSERT_TRUE(w.openScene("lyricroot"));
    w.addAttribute("scene", Value("test"));
    w.addComment("every kind follows");
    std::vector<Value> values = everyKind(withNull);
    // The flat form puts the values directly under the root, without any element.
    if (!nested) {
        for (Value const& v : values)
            w.addValue(v);
        ASSERT_TRUE(w.closeScene());
        return;
    }
    // Each value is written twice, as an attribute of param and as the content of the nested
    // inner, since the two places are encoded separately in a document.
    for (std::size_t i = 0; i < values.size(); ++i) {
        w.startElement("param");
        w.addAttribute("name", Value("p" + std::to_string(i)));
        w.addAttribute("attr", values[i]);
        w.startElement("inner");
        w.addComment("line one\nline two");
        w.addValue(values[i]);
        w.endElement();
        w.endElement();
    }
    // An element with neither attributes nor content.
    w.startElement("empty");
    w.endElement();
    ASSERT_TRUE(w.closeScene());
}

// Reads a document and writes its events again through w.
void copyDocument(Reader& r, Writer& w)
{
    ASSERT_TRUE(r.openScene("lyricroot")) << r.errorString();
    ASSERT_TRUE(w.openScene("lyricroot"));
    // The writer's openScene adds a version attribute of its own, so the one that was read is not
    // passed on.
    for (auto const& a : r.attributes()) {
        if (a.name != "version")
            w.addAttribute(a.name, a.value);
    }
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            // Attributes follow their start element at once, before the next event is read,
            // because the writer accepts them only while the tag is open.
            w.startElement(r.name());
            for (auto const& a : r.attributes())
                w.addAttribute(a.name, a.value);
        } else if (r.isEndElement()) {
            w.endElement();
        } else if (r.isData()) {
            w.addValue(r.value());
        } else if (r.isComment()) {
            w.addComment(r.comment());
        }
    }
    // Tested after the loop, so a document that broke off with an error does not count as copied.
    ASSERT_FALSE(r.hasError()) << r.locationMessage();
    ASSERT_TRUE(w.closeScene());
}

std::string writeWith(std::string const& format, bool nested, bool withNull)
{
    std::ostringstream out;
    std::unique_ptr<Writer> w = Writer::createFromFormat(&out, format);
    writeDocument(*w, nested, withNull);
    // The writer still exists when the text is taken, so closeScene must already have put out
    // everything, including the end of a compressed stream.
    return out.str();
}

std::string rewrite(std::string const& doc, std::string const& format)
{
    std::istringstream in(doc);
    // Only the stream is passed in, so the reader has to recognise the format, compressed or not,
    // from the data.
    std::unique_ptr<Reader> r = Reader::createFormatReader(&in, false);
    EXPECT_NE(r, nullptr);
    // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a value, so
    // a missing reader is left here by hand.
    if (!r)
        return {};
    std::ostringstream out;
    std::unique_ptr<Writer> w = Writer::createFromFormat(&out, format);
    copyDocument(*r, *w);
    return out.str();
}

std::string gunzip(std::string const& data)
{
    std::istringstream in(data);
    GableIO::DecompressorStream unz(&in);
    // Reads until the decompressor reports its end, so the result is the complete inflated data.
    return std::string((std::istreambuf_iterator<char>(unz)), std::istreambuf_iterator<char>());
}

// An output stream that reports no positions, as a pipe.
class PipeBuf : public std::streambuf {
public:
    std::string data;

protected:
    // There is no buffer, so characters arrive here one at a time. The seek functions keep their
    // base versions, which report failure, and that is what makes tellp on such a stream return
    // -1.
    int overflow(int c) override
    {
        if (c != traits_type::eof())
            data.push_back(static_cast<char>(c));
        return c;
    }
};

} // namespace

TEST(RoundTrip, BinaryBytesEqualAfterRewrite)
{
    for (bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "nested" : "flat");
        std::string first = writeWith("lybin", nested, true);
        // Compared as hex so that a failure prints readable bytes.
        EXPECT_EQ(hex(rewrite(first, "lybin")), hex(first));
        // Compressed: the same through the gzip layer.
        std::string z = writeWith("lybinz", nested, true);
        // Comparing the unpacked data checks the content without depending on how it was
        // compressed.
        EXPECT_EQ(hex(gunzip(rewrite(z, "lybinz"))), hex(gunzip(z)));
    }
}

TEST(RoundTrip, XmlTextFormsEqual)
{
    for (bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "nested" : "flat");
        // Null values are left out for the XML comparisons, because reading the text back could
        // not restore them.
        std::string xml = writeWith("lyxml", nested, false);
        EXPECT_EQ(rewrite(xml, "lyxml"), xml);
        // Binary read back and written as XML gives the same text.
        EXPECT_EQ(rewrite(writeWith("lybin", nested, false), "lyxml"), xml);
        EXPECT_EQ(gunzip(rewrite(writeWith("lyxmlz", nested, false), "lyxmlz")), xml);
        EXPECT_EQ(gunzip(writeWith("lyxmlz", nested, false)), xml);
    }
}

TEST(RoundTrip, SystemGzipInflatesLybinz)
{
    std::filesystem::path dir = tempDir();
    for (bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "nested" : "flat");
        std::filesystem::path plain = dir / "doc.lybin", packed = dir / "doc.lybinz", unpacked = dir / "doc.out";
        {
            // Each file is written in its own block: the writer is destroyed first, then the
            // stream, and the file is complete before gzip or the comparison opens it.
            GableIO::FileOStream f(plain.string());
            std::unique_ptr<Writer> w = Writer::createFromFormat(&f, "lybin");
            writeDocument(*w, nested, true);
        }
        {
            GableIO::FileOStream f(packed.string());
            std::unique_ptr<Writer> w = Writer::createFromFormat(&f, "lybinz");
            writeDocument(*w, nested, true);
        }
        // Needs a shell and the gzip program on the machine. The quotes keep a folder name with
        // blanks together as one argument.
        std::string command = "gzip -dc '" + packed.string() + "' > '" + unpacked.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::ifstream in(unpacked, std::ios::binary);
        std::string inflated((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!nested) {
            std::ifstream p(plain, std::ios::binary);
            std::string lybin((std::istreambuf_iterator<char>(p)), std::istreambuf_iterator<char>());
            // With no elements below the root there are no skip offsets, so the file written with
            // positions and the inflated one must agree.
            EXPECT_EQ(hex(inflated), hex(lybin));
        } else {
            // Elements below the root carry skip offsets only where the
            // output reports positions; the compressor reports none, so the
            // inflated bytes are those of a positionless binary document.
            PipeBuf pipe;
            std::ostream out(&pipe);
            GableIO::BinaryWriter w(&out, false);
            writeDocument(w, nested, true);
            EXPECT_EQ(hex(inflated), hex(pipe.data));
        }
    }
}

TEST(RoundTrip, CompressedInputIsPositionable)
{
    std::string z = writeWith("lybinz", true, true);
    std::istringstream in(z);
    std::unique_ptr<Reader> r = Reader::createFormatReader(&in, false);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->openScene("lyricroot"));
    r->readNext(); // the comment
    r->readNext();
    ASSERT_TRUE(r->isStartElement("param"));
    // Saved on the first param. Its child is then entered and left, and after the restore the next
    // event must be the start of that same child again.
    r->saveState();
    r->readNext();
    ASSERT_TRUE(r->isStartElement("inner"));
    r->exitXmlElement();
    r->restoreState();
    r->readNext();
    EXPECT_TRUE(r->isStartElement("inner"));
    EXPECT_FALSE(r->hasError());

    // Indexing a compressed library, and jumping to one of its children.
    std::istringstream in2(z);
    std::unique_ptr<Reader> lib = Reader::createFormatReader(&in2, false);
    // Indexing belongs to BinaryReader and not to the Reader interface; the cast also proves that
    // compressed input was given to the binary reader.
    auto* binary = dynamic_cast<GableIO::BinaryReader*>(lib.get());
    ASSERT_NE(binary, nullptr);
    ASSERT_TRUE(binary->openAndIndexRootElements());
    // Fourteen param elements, null included, and the one named "empty".
    EXPECT_EQ(binary->indexMap().size(), 15u);
    ASSERT_TRUE(binary->jumpToRootElement("param", "p8"));
    // Entry 8 of everyKind with the null in front is the float 0.5.
    EXPECT_EQ(binary->attributes().value("attr").toString(), "0.5");

    // Raw content of a compressed XML document.
    std::ostringstream xz;
    {
        std::unique_ptr<Writer> w = Writer::createFromFormat(&xz, "lyxmlz");
        w->openScene("lyricroot");
        w->startElement("p");
        w->startElement("a");
        w->endElement();
        w->endElement();
        w->closeScene();
    }
    std::istringstream in3(xz.str());
    std::unique_ptr<Reader> x = Reader::createFormatReader(&in3, false);
    ASSERT_TRUE(x->openScene("lyricroot"));
    x->readNext();
    ASSERT_TRUE(x->isStartElement("p"));
    char* data = nullptr;
    std::size_t size = 0;
    ASSERT_TRUE(x->readRaw(&data, &size));
    // Raw content starts right after the opening tag, so the line feed and indentation before the
    // child belong to it, while the white space before the end tag does not.
    EXPECT_EQ(std::string(data, size), "\n\t\t<a/>");
    // readRaw hands over an array that the caller must free.
    delete[] data;
    x->readNext();
    EXPECT_TRUE(x->atEnd());
    EXPECT_FALSE(x->hasError());
}

TEST(RoundTrip, IndexedLibraryFile)
{
    std::filesystem::path path = tempDir() / "library.lybin";
    {
        GableIO::FileOStream f(path.string());
        GableIO::BinaryWriter w(&f, true);
        ASSERT_TRUE(w.openScene("lyricroot"));
        // Each element repeats its own number 20 times, so landing on a wrong one shows in the
        // values.
        for (int i = 0; i < 3000; ++i) {
            w.startElement("bsdf");
            w.addAttribute("name", Value("m" + std::to_string(i)));
            w.addValue(Value(std::vector<double>(20, double(i))));
            w.endElement();
        }
        ASSERT_TRUE(w.closeScene());
    }
    std::unique_ptr<Reader> r = Reader::createFormatReader(path.string(), false);
    auto* lib = dynamic_cast<GableIO::BinaryReader*>(r.get());
    ASSERT_NE(lib, nullptr);
    ASSERT_TRUE(lib->openAndIndexRootElements());
    EXPECT_EQ(lib->indexMap().size(), 3000u);
    // Last, first, then middle, so that the jumps go backwards as well as forwards through the
    // file.
    for (int i : {2999, 0, 1500}) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(lib->jumpToRootElement("bsdf", "m" + std::to_string(i)));
        // After the jump the reader stands at the element's content, and the list can be parsed
        // without another readNext.
        EXPECT_EQ(lib->parse_doublelist(), std::vector<double>(20, double(i)));
        EXPECT_FALSE(lib->hasError());
    }
}
