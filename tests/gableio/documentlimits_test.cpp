// The bounds on what an outside document may make a reader hold: one value,
// and the whole of a compressed document once inflated.
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "gableio/compressordevice.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "testsupport.h"
#include "tests/support/childprocess.h"
#include "tests/support/gzipbomb.h"

using GableIO::Reader;

namespace {

// Sets the bounds for one test and restores the defaults after it.
struct ScopedLimits {
    explicit ScopedLimits(Reader::Limits limits) { Reader::setLimits(limits); }
    ~ScopedLimits() { Reader::setLimits({0, 0}); }
};

// Reads the whole document; the reader's error text, empty when it read.
std::string readAll(const std::string& bytes)
{
    std::istringstream in(bytes);
    std::unique_ptr<Reader> reader = Reader::createFormatReader(&in, true);
    if (!reader)
        return "no reader";
    if (reader->openScene("lyricroot"))
        while (!reader->atEnd())
            reader->readNext();
    return reader->hasError() ? reader->errorString() : std::string();
}

std::string gzip(const std::string& data)
{
    std::ostringstream out;
    {
        GableIO::CompressorStream z(&out);
        z.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    return out.str();
}

std::string binaryDocument(const std::string& value)
{
    std::ostringstream out;
    auto writer = GableIO::Writer::createFromFormat(&out, "lybin");
    writer->openScene("lyricroot");
    writer->startElement("e");
    writer->addValue(GableTypes::Value(value));
    writer->endElement();
    writer->closeScene();
    return out.str();
}

const std::string kHead = "<?xml version=\"1.0\"?>\n<lyricroot version=\"12.2.8\">\n";
const std::string kValueTooLarge = "Value of more than 4096 bytes is larger than the reader accepts";
const std::string kInflatedTooLarge = "Compressed document inflates to more than 65536 bytes, the limit of the reader";

} // namespace

TEST(DocumentLimits, ValuesAndInflatedDocumentsAreBounded)
{
    ScopedLimits limits({4096, 65536});
    const std::string big(5000, 'a');
    const std::string small(3000, 'a');
    struct Case {
        const char* what;
        std::string document;
        std::string error; // empty: the document reads
    };
    const Case cases[] = {
        {"XML attribute at the bound", kHead + "<e a=\"" + small + "\"/></lyricroot>", ""},
        {"XML attribute", kHead + "<e a=\"" + big + "\"/></lyricroot>", kValueTooLarge},
        {"XML text", kHead + "<e>" + big + "</e></lyricroot>", kValueTooLarge},
        {"XML comment", kHead + "<!--" + big + "--></lyricroot>", kValueTooLarge},
        {"XML element name", kHead + "<" + big + "/></lyricroot>", kValueTooLarge},
        {"compressed XML attribute", gzip(kHead + "<e a=\"" + big + "\"/></lyricroot>"), kValueTooLarge},
        {"binary string", binaryDocument(big), "Value of 5000 bytes is larger than the reader accepts"},
        {"compressed binary string", gzip(binaryDocument(big)), "Value of 5000 bytes is larger than the reader accepts"},
        {"compressed, small values, large in all",
         gzip(kHead + [&] {
             std::string many;
             for (int i = 0; i < 40; ++i)
                 many += "<e a=\"" + small + "\"/>";
             return many;
         }() + "</lyricroot>"),
         kInflatedTooLarge},
        {"compressed, below the bound", gzip(kHead + "<e a=\"" + small + "\"/></lyricroot>"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readAll(c.document), c.error);
    }
}

TEST(DocumentLimits, BoundsComeFromTheSettings)
{
    EXPECT_EQ(Reader::limits().maxValueSize, Reader::defaultMaxValueSize);
    EXPECT_EQ(Reader::limits().maxInflatedSize, Reader::defaultMaxInflatedSize);
    std::istringstream in(kHead + "</lyricroot>");
    {
        ScopedLimits limits({123, 456});
        EXPECT_EQ(Reader::createFormatReader(&in, true)->maxValueSize(), 123u);
    }
    EXPECT_EQ(Reader::limits().maxInflatedSize, Reader::defaultMaxInflatedSize);
    // A process started with the environment variables takes them.
    const ChildRun run = runInChild([] {
        setenv("GABLE_DOCUMENT_MAX_VALUE_SIZE", "777", 1);
        setenv("GABLE_DOCUMENT_MAX_INFLATED_SIZE", "888", 1);
        // The settings are read once per process: only a fresh one sees them.
        return execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=DocumentLimits.DISABLED_EnvironmentSettingsProbe",
                     "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
    });
    EXPECT_EQ(run.exitCode, 0);
}

// Run by the test above in a fresh process with the environment set.
TEST(DocumentLimits, DISABLED_EnvironmentSettingsProbe)
{
    ASSERT_NE(std::getenv("GABLE_DOCUMENT_MAX_VALUE_SIZE"), nullptr);
    EXPECT_EQ(Reader::limits().maxValueSize, 777u);
    EXPECT_EQ(Reader::limits().maxInflatedSize, 888u);
}

// The probe of an unlucky user: 2 MB that inflate to a 2 GiB attribute.
TEST(DocumentLimits, GzipBombFailsFastInBoundedMemory)
{
    const std::string bomb = gzipBomb(kHead + "<material name=\"m\" type=\"generic\" comment=\"",
                                      std::string(1 << 20, 'A'), 2048, "\"/></lyricroot>\n");
    ASSERT_LT(bomb.size(), 4u << 20);
    const uint64_t valueCap = 64u << 20;
    const ChildRun run = runInChild([&] {
        Reader::setLimits({valueCap, 512u << 20});
        const std::string error = readAll(bomb);
        return error == "Value of more than 67108864 bytes is larger than the reader accepts" ? 0 : 1;
    });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_LT(run.seconds, kQuickStepSeconds);
    // The text held grows to the bound, no further.
    EXPECT_LT(run.peakGrowthKb, static_cast<int64_t>(kHeldPerValueCap * valueCap / 1024));
}
