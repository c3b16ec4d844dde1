/*
 * Checks how a reader is chosen from the first bytes of a document and a writer from a format
 * name. Detection skips a byte-order mark and white space before XML, and looks once inside gzip
 * data through a decompressor that the reader then owns. Tables pair inputs with the expected
 * kind, warnings and owned streams, and opening the scene afterwards proves that detection lost no
 * bytes. The remaining tests follow damaged data, real files and a full disk through the same
 * factories.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gableio/compressordevice.h"
#include "gableio/filestreams.h"
#include "gableio/gablebinaryreader.h"
#include "gableio/gablebinarywriter.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "gableio/gablexmlreader.h"
#include "gableio/gablexmlwriter.h"
#include "testsupport.h"

using GableIO::Reader;
using GableIO::Writer;
using GableTypes::Value;
using namespace GableIOTest;

namespace {

constexpr char const* undetected = "GableReader::createFormatReader Warning : Unable to detect file format";

std::string gz(std::string const& data)
{
    std::ostringstream out;
    {
        // The compressor has to be destroyed before out is read, as that writes the end of the
        // gzip data.
        GableIO::CompressorStream z(&out);
        z.write(data.data(), std::streamsize(data.size()));
    }
    return out.str();
}

std::string xmlDoc()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lyricroot version=\"12.2.8\">\n</lyricroot>\n";
}

void spit(std::filesystem::path const& p, std::string const& data)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
}

} // namespace

TEST(FormatDetection, Table)
{
    enum Kind { None, Xml, Binary };
    struct Case {
        char const* what;
        std::string bytes;
        Kind kind;
        bool warns;
    };
    // A binary document starts with one lead byte before the 0x01, so substr(1) gives the form
    // without it, and putting 0xFD in front gives the other accepted form.
    std::vector<Case> cases = {
        {"leading white space then <", "\r\n  " + xmlDoc(), Xml, false},
        {"<", xmlDoc(), Xml, false},
        {"0x01", smallestDocument().substr(1), Binary, false},
        {"0xFD", "\xFD" + smallestDocument().substr(1), Binary, false},
        {"0xFE", smallestDocument(), Binary, false},
        {"empty", "", None, false},
        {"letter", "hello", None, true},
        {"space before binary", " " + smallestDocument(), None, true},
        // A UTF-8 byte-order mark, as some editors write it, before XML only.
        {"byte-order mark then <", "\xEF\xBB\xBF" + xmlDoc(), Xml, false},
        {"byte-order mark, white space, <", "\xEF\xBB\xBF\n " + xmlDoc(), Xml, false},
        {"gzip of XML after a byte-order mark", gz("\xEF\xBB\xBF" + xmlDoc()), Xml, false},
        {"byte-order mark before binary", "\xEF\xBB\xBF" + smallestDocument(), None, true},
        {"half a byte-order mark", "\xEF\xBB<lyricroot version=\"12.2.8\"/>", None, true},
        {"gzip of XML", gz(xmlDoc()), Xml, false},
        {"gzip of binary", gz(smallestDocument()), Binary, false},
        {"gzip inside gzip", gz(gz(xmlDoc())), None, true},
        {"gzip of nothing useful", gz("plain text"), None, true},
    };
    for (Case const& c : cases) {
        // Both settings run over the same input, since silence may change the warning but not the
        // result.
        for (bool silent : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (silent ? " silent" : ""));
            // The capture is shared, so a warning from the previous round would otherwise count
            // for this one.
            LogCapture::instance().clear();
            std::istringstream in(c.bytes);
            std::unique_ptr<Reader> r = Reader::createFormatReader(&in, silent);
            // 0x1F is the first gzip byte, and no uncompressed case starts with it.
            bool compressed = !c.bytes.empty() && c.bytes[0] == '\x1F';
            // Detection inside a decompressor always warns.
            bool warned = LogCapture::instance().contains(undetected, Warning);
            // For example, the plain letters warn only when not silent, while the gzip of plain
            // text warns in both rounds.
            EXPECT_EQ(warned, c.warns && (!silent || compressed));
            if (c.kind == None) {
                EXPECT_EQ(r, nullptr);
                continue;
            }
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->isBinary(), c.kind == Binary);
            // The decompressor is the one stream the factory creates here; the input stream stays
            // with the caller and is not listed.
            EXPECT_EQ(r->ownedStreams.size(), compressed ? 1u : 0u);
            EXPECT_TRUE(r->openScene("lyricroot")) << r->errorString();
        }
    }
}

TEST(FormatDetection, DamagedCompressedDocumentsSayWhy)
{
    // A document whose compressed data fail their check reads as damaged,
    // not as cut short or as no scene document: the damage is named before
    // the encoding's own error, or warned of when nothing could be read.
    std::string const tail = "</lyricroot>\n";
    std::string body = "<?xml version=\"1.0\"?>\n<lyricroot version=\"12.2.8\">\n";
    // The multiplication scatters the values, so the text does not shrink to a few repeats. Each
    // line has at least 11 bytes, which makes the body longer than 220000.
    for (int i = 0; i < 20000; ++i)
        body += "<e a=\"" + std::to_string(i * 7919 % 10007) + "\"/>\n";
    auto badCheck = [](std::string gz) {
        // The check sum starts eight bytes before the end of a gzip member, so the deflate data
        // stay intact and only the final check fails.
        gz[gz.size() - 8] = static_cast<char>(gz[gz.size() - 8] ^ 0x5A);
        return gz;
    };
    for (std::string const& doc : {body + tail, xmlDoc()}) {
        SCOPED_TRACE(doc.size());
        LogCapture::instance().clear();
        std::istringstream in(badCheck(gz(doc)));
        std::unique_ptr<Reader> r = Reader::createFormatReader(&in, false);
        // The short document reaches its check sum within the first piece inflated, so no byte is
        // handed out and there is no reader. The long one gives its beginning first and meets the
        // damage only while it is read.
        if (doc.size() < 65536) {
            // Inflating failed at once: nothing to detect.
            EXPECT_EQ(r, nullptr);
            EXPECT_TRUE(LogCapture::instance().contains(
                "GableReader::createFormatReader Warning : Compressed data damaged (incorrect data check)", Warning));
            continue;
        }
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(r->openScene("lyricroot"));
        while (!r->atEnd())
            r->readNext();
        ASSERT_TRUE(r->hasError());
        // The damage comes first in the text and the XML reader's own complaint after it, because
        // the early end is only a result of the damage.
        EXPECT_EQ(r->errorString(),
                  "Compressed document is damaged (incorrect data check), its data end there: Unexpected end of file");
    }
}

TEST(FormatDetection, Files)
{
    LogCapture::instance().clear();
    std::string missing = (tempDir() / "missing.lyxml").string();
    EXPECT_EQ(Reader::createFormatReader(missing, true), nullptr);
    // Only the file stream's own debug lines.
    EXPECT_EQ(LogCapture::instance().countFrom(Info), 0u);
    EXPECT_EQ(Reader::createFormatReader(missing, false), nullptr);
    EXPECT_TRUE(LogCapture::instance().contains("File " + missing + " not found", Warning));

    std::filesystem::path text = tempDir() / "notes.txt";
    spit(text, "not a scene");
    LogCapture::instance().clear();
    EXPECT_EQ(Reader::createFormatReader(text.string(), true), nullptr);
    // Silence covers the missing file only: a file that opens but has no known format is warned of
    // even when silent was asked for.
    EXPECT_TRUE(LogCapture::instance().contains(undetected, Warning));

    std::filesystem::path scene = tempDir() / "scene.lyxmlz";
    spit(scene, gz(xmlDoc()));
    std::unique_ptr<Reader> r = Reader::createFormatReader(scene.string(), false);
    ASSERT_NE(r, nullptr);
    // The decompressor comes first and the file stream it reads from second. The reader owns both
    // because the caller passed only a name.
    ASSERT_EQ(r->ownedStreams.size(), 2u);
    EXPECT_NE(dynamic_cast<GableIO::DecompressorStream*>(r->ownedStreams[0]), nullptr);
    EXPECT_NE(dynamic_cast<GableIO::FileIStream*>(r->ownedStreams[1]), nullptr);
    EXPECT_TRUE(r->openScene("lyricroot"));
}

TEST(WriterFactory, FormatNames)
{
    enum Kind { Xml, XmlZ, Bin, BinZ };
    struct Case {
        char const* format;
        Kind kind;
    };
    // One leading dot is accepted, case matters, and any name not known, the empty one too, gives
    // plain XML.
    Case cases[] = {{"lybin", Bin},   {".lybin", Bin},   {"lybinz", BinZ}, {".lybinz", BinZ}, {"lyxmlz", XmlZ},
                    {".lyxmlz", XmlZ}, {"lyxml", Xml},    {"LYBIN", Xml},   {"", Xml},         {"other", Xml}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.format);
        std::ostringstream out;
        std::unique_ptr<Writer> w = Writer::createFromFormat(&out, c.format);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->isBinary(), c.kind == Bin || c.kind == BinZ);
        // Only the compressed formats need a stream of the writer's own, between it and the
        // target.
        EXPECT_EQ(w->ownedStream != nullptr, c.kind == XmlZ || c.kind == BinZ);
        ASSERT_TRUE(w->openScene("lyricroot"));
        ASSERT_TRUE(w->closeScene());
        // closeScene gives up the compressor, which completes the gzip data, so out can be read
        // while the writer still exists.
        EXPECT_EQ(w->ownedStream, nullptr);
        std::string doc = out.str();
        ASSERT_FALSE(doc.empty());
        char first = doc[0];
        // Plain XML starts with <, plain binary with 0xFE, and both compressed forms with the
        // first gzip byte.
        EXPECT_EQ(first, c.kind == Xml ? '<' : c.kind == Bin ? '\xFE' : '\x1F');
    }
}

TEST(WriterFactory, FullDiskIsNotSaved)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    for (char const* format : {"lybin", "lyxml", "lybinz", "lyxmlz"}) {
        SCOPED_TRACE(format);
        GableIO::FileOStream file("/dev/full");
        ASSERT_TRUE(file.is_open());
        std::unique_ptr<Writer> w = Writer::createFromFormat(&file, format);
        ASSERT_TRUE(w->openScene("lyricroot"));
        w->startElement("a");
        // The array is small beside the 64 KiB the file stream holds back, so the full disk may
        // come to light only when closeScene pushes the data out. Its result is therefore the one
        // that must be false.
        w->addValue(Value(std::vector<float>(1000, 1.0f)));
        w->endElement();
        EXPECT_FALSE(w->closeScene());
    }
}
