// The engine's C API, used as a host uses it: through the shared library's
// exported functions only.
#include "api/gable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <thread>
#include <sstream>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

namespace
{

std::string tmpDir()
{
    const char* base = std::getenv("GABLE_TEST_TMP");
    std::string dir = base ? base : "/tmp";
    ::mkdir(dir.c_str(), 0700);
    dir += "/api";
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

// The configuration is read from the user's folder on first use: point it
// at a folder of the test's own before any test runs.
class ConfigurationFolder : public ::testing::Environment
{
public:
    void SetUp() override
    {
        const std::string dir = tmpDir() + "/config";
        ::mkdir(dir.c_str(), 0700);
        ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        // The machine-wide render lock lives in the runtime folder: one of
        // the test's own, so that other processes' renderings do not meet it.
        // One for each test process: the test runner starts several at once.
        const std::string runtime = tmpDir() + "/runtime-" + std::to_string(::getpid());
        ::mkdir(runtime.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ASSERT_TRUE(gableGlobalInitialize(false, ""));
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ConfigurationFolder);

bool collect(void* user, char c)
{
    static_cast<std::string*>(user)->push_back(c);
    return true;
}

bool refuse(void* user, char c)
{
    static_cast<std::string*>(user)->push_back(c);
    return false;
}

std::string instrumentDocument(int width, int height, const char* outputs = "")
{
    std::ostringstream s;
    s << R"(<?xml version="1.0"?><lyricroot version="10.0.0">)"
      << R"(<instrument type="idealrectcam" name="cam" xresolution=")" << width << R"(" yresolution=")" << height
      << R"("><sensor type="energy" name="sensor"/>)" << outputs << "</instrument></lyricroot>";
    return s.str();
}

gable_node_t createNode(const std::string& document)
{
    return gableNodeCreate(document.data(), document.size());
}

// A result shaped by an ideal camera of the given resolution.
gable_raw_t dummyResult(int width, int height, const char* outputs = "")
{
    gable_node_t node = createNode(instrumentDocument(width, height, outputs));
    gable_raw_t raw = gableRawDummyFromInstrument(node);
    gableNodeRelease(&node);
    return raw;
}

// A real result: a flat Radiance picture of the given size, every pixel
// the same colour, read back through the API.
gable_raw_t pictureResult(int width, int height)
{
    const std::string path = tmpDir() + "/picture-" + std::to_string(width) + "x" + std::to_string(height) + ".hdr";
    std::ofstream out(path, std::ios::binary);
    out << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " << height << " +X " << width << "\n";
    for (int i = 0; i < width * height; ++i)
        out.write("\x80\x40\x20\x81", 4);
    out.close();
    return gableRawReadHdr(path.c_str());
}

std::string nodeBytes(gable_node_t node)
{
    std::string bytes;
    EXPECT_TRUE(gableNodeSerialize(node, &bytes, collect));
    return bytes;
}

// A picture result measured by an ideal camera that has the given outputs.
gable_raw_t measuredResult(int width, int height, const char* outputs = "")
{
    gable_raw_t raw = pictureResult(width, height);
    gable_node_t camera = createNode(instrumentDocument(width, height, outputs));
    const std::string bytes = nodeBytes(camera);
    EXPECT_TRUE(gableRawSetInstrument(raw, bytes.data(), bytes.size()));
    gableNodeRelease(&camera);
    return raw;
}

} // namespace

TEST(GableApiGlobal, VersionFormatsAndNodeDescription)
{
    const char* version = gableGlobalGetVersionString();
    ASSERT_NE(version, nullptr);
    EXPECT_GT(std::strlen(version), 0u);
    EXPECT_EQ(gableGlobalGetVersionString(), version);
    EXPECT_EQ(gableGetChangelog(), gableGetChangelog());

    struct Case { const char* name; bool scene; };
    for (const Case& c : {Case{"lybin", true}, Case{"lyxml", true}, Case{".lybin", false}, Case{"LYBIN", false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gableIsFormatSceneSupported(c.name), c.scene);
        EXPECT_FALSE(gableIsFormatImageSupported(c.name));
    }
    std::string scenes, images;
    gableListSupportedSceneFormats(&scenes, collect);
    gableListSupportedImageFormats(&images, collect);
    EXPECT_NE(scenes.find("lybin\n"), std::string::npos);
    EXPECT_TRUE(images.empty());

    // A callback that refuses its first character receives exactly one.
    std::string one;
    gableListSupportedSceneFormats(&one, refuse);
    EXPECT_EQ(one.size(), 1u);

    std::string xml, binary;
    gableGlobalGetNodesInfo(&xml, collect, true);
    gableGlobalGetNodesInfo(&binary, collect, false);
    EXPECT_EQ(xml.rfind("<?xml", 0), 0u);
    ASSERT_FALSE(binary.empty());
    EXPECT_EQ(static_cast<unsigned char>(binary[0]), 0xFE);
    gableGlobalGetNodesInfo(nullptr, nullptr, true); // no callback: nothing happens
}

// The devices as the OpenCL runtime itself lists them: "name #k;gpu", k
// counting the devices of one name, gpu 1 for a device of the GPU type.
static std::vector<std::string> devicesFromTheRuntime()
{
    std::vector<std::string> entries;
    cl_uint platformCount = 0;
    if (clGetPlatformIDs(0, nullptr, &platformCount) != CL_SUCCESS || platformCount == 0)
        return entries;
    std::vector<cl_platform_id> platforms(platformCount);
    clGetPlatformIDs(platformCount, platforms.data(), nullptr);
    std::map<std::string, int> counts;
    for (cl_platform_id platform : platforms) {
        cl_uint deviceCount = 0;
        if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &deviceCount) != CL_SUCCESS)
            continue;
        std::vector<cl_device_id> devices(deviceCount);
        clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, deviceCount, devices.data(), nullptr);
        for (cl_device_id device : devices) {
            char name[1024] = {};
            clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof(name) - 1, name, nullptr);
            cl_device_type type = 0;
            clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof(type), &type, nullptr);
            const int k = ++counts[name];
            entries.push_back(std::string(name) + " #" + std::to_string(k) + ";" +
                              (type == CL_DEVICE_TYPE_GPU ? "1" : "0"));
        }
    }
    return entries;
}

TEST(GableApiGlobal, OpenCLDeviceListsAgreeWithTheRuntime)
{
    const std::vector<std::string> devices = devicesFromTheRuntime();
    std::string lines, joinedExpected;
    for (const std::string& d : devices) {
        lines += d + "\n";
        joinedExpected += (joinedExpected.empty() ? "" : "|") + d;
    }
    std::string listed;
    gableGlobalListOpenCLDevices(&listed, collect);
    EXPECT_EQ(listed, lines);
    char* joined = pyGableGlobalListOpenCLDevices();
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(std::string(joined), joinedExpected);
    std::free(joined);
}

TEST(GableApiGlobal, D65IsNormalisedAt560nm)
{
    // The CIE tabulates D65 relative to 100 at 560 nm.
    EXPECT_NEAR(gableGetD65Value(5.6e-7), 100.0, 1e-3);
    EXPECT_GT(gableGetD65Value(4.6e-7), gableGetD65Value(6.6e-7));
    // Re-initialising keeps answering.
    ASSERT_TRUE(gableGlobalInitialize(false, ""));
    EXPECT_NEAR(gableGetD65Value(5.6e-7), 100.0, 1e-3);
}

namespace
{
struct LogRecord
{
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> messages;
};
LogRecord g_log;

void logCallback(uint64_t user, const char* text, int type)
{
    EXPECT_EQ(user, 42u);
    std::lock_guard<std::mutex> lock(g_log.mutex);
    g_log.messages.emplace_back(text, type);
}

// Logged messages for the tests that read them, whatever ran before in the process.
void ensureLogSink()
{
    static const bool added = [] {
        addGableLogMessageCallbackSink(logCallback, 42, "%v");
        return true;
    }();
    (void)added;
}

int typeOfMessageContaining(const std::string& piece)
{
    std::lock_guard<std::mutex> lock(g_log.mutex);
    for (const auto& [text, type] : g_log.messages)
        if (text.find(piece) != std::string::npos)
            return type;
    return -1;
}
} // namespace

TEST(GableApiLog, CallbackSinkReceivesTypesAndTheLoggerLevelFilters)
{
    addGableLogMessageCallbackSink(logCallback, 42, "%v");
    const std::string dir = tmpDir();
    gable_raw_t raw = pictureResult(4, 2);
    ASSERT_GT(gableRawChannelCount(raw), 0);

    setGableLogLevelLogger(3); // not a level of its own: everything passes
    const std::string written = dir + "/log-result.lyraw";
    ASSERT_EQ(gableRawWriteRaw(raw, written.c_str(), "lyraw"), 0);
    gable_raw_t missing = gableRawReadLyraw((dir + "/no-such-file.lyraw").c_str());
    EXPECT_EQ(typeOfMessageContaining("ImageBuffer::readLyric : File format error"), 16);

    // Only errors pass now: a later info message is dropped.
    setGableLogLevelLogger(16);
    gable_raw_t withOutput = measuredResult(4, 2, R"(<output type="rgbimage" name="rgb"/>)");
    ASSERT_EQ(gableRawImportOutput(withOutput, withOutput, "rgb"), 0);
    const std::string png = dir + "/filtered.png";
    EXPECT_EQ(gableRawWriteResult(withOutput, png.c_str(), "png"), 0);
    EXPECT_EQ(typeOfMessageContaining("Result successfully saved to : " + png), -1);
    setGableLogLevelLogger(4);
    const std::string png2 = dir + "/shown.png";
    EXPECT_EQ(gableRawWriteResult(withOutput, png2.c_str(), "png"), 0);
    EXPECT_EQ(typeOfMessageContaining("Result successfully saved to : " + png2), 4);

    gableRawRelease(&raw);
    gableRawRelease(&missing);
    gableRawRelease(&withOutput);
    EXPECT_EQ(raw.ptr, nullptr);
    gableRawRelease(&raw); // a null handle is left alone
}

// A result file that cannot be read gives an empty result, and the host
// hears which file it was and why: missing, not a result file, or cut off.
TEST(GableApiRaw, AResultFileThatCannotBeReadIsNamedWithItsCause)
{
    ensureLogSink();
    const std::string dir = tmpDir();
    gable_raw_t raw = pictureResult(4, 2);
    const std::string whole = dir + "/whole-result.lyraw";
    ASSERT_EQ(gableRawWriteRaw(raw, whole.c_str(), "lyraw"), 0);
    std::string bytes;
    {
        std::ifstream in(whole, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), 64u);
    const std::string cut = dir + "/cut-result.lyraw", text = dir + "/not-a-result.lyraw";
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::ofstream(text, std::ios::binary) << "a line of text, no scene document\n";
    const std::string missing = dir + "/no-such-result.lyraw";
    std::remove(missing.c_str());
    const std::pair<std::string, std::string> cases[] = {
        {missing, "could not be opened (No such file or directory)"},
        {text, "is no result file"},
        {cut, "could not be read : "},
    };
    for (const auto& [path, why] : cases) {
        gable_raw_t read = gableRawReadLyraw(path.c_str());
        EXPECT_NE(read.ptr, nullptr) << path;
        EXPECT_EQ(gableRawWidth(read), 0) << path;
        EXPECT_EQ(gableRawChannelCount(read), 0) << path;
        EXPECT_EQ(typeOfMessageContaining("ImageBuffer::readLyric : File format error : " + path + " " + why), 16)
            << path;
        gableRawRelease(&read);
    }
    gable_raw_t back = gableRawReadLyraw(whole.c_str());
    EXPECT_EQ(gableRawWidth(back), 4);
    gableRawRelease(&back);
    gableRawRelease(&raw);
}

TEST(GableApiConf, GetSetReleaseAndErrors)
{
    const std::string file = tmpDir() + "/conf-test.json";
    std::remove(file.c_str());
    gableConfSetFilePath(file.c_str());

    auto set = [](const char* pointer, const std::string& json) {
        const char* error = nullptr;
        gableConfSet(pointer, json.data(), json.size(), &error);
        std::string text = error ? error : "";
        std::free(const_cast<char*>(error));
        return text;
    };
    EXPECT_EQ(set("/x/y", "1"), "");
    EXPECT_EQ(set("x/z", R"("two")"), "");

    const char* data = nullptr;
    size_t length = 0;
    const char* error = nullptr;
    gableConfGet("//x", &data, &length, &error);
    ASSERT_EQ(error, nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, length), R"({"y":1,"z":"two"})");

    // A second get before the release reports it and gives the new length.
    const char* again = data;
    gableConfGet("/x/y", &again, &length, &error);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, "Conf::get => private internal serialized Data not freed");
    EXPECT_EQ(length, 1u);
    std::free(const_cast<char*>(error));
    gableConfRelease();

    error = nullptr;
    gableConfGet("/x/missing", &data, &length, &error);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, "Conf::get => path does not exist");
    std::free(const_cast<char*>(error));

    // Malformed JSON changes nothing, in memory or on disk.
    std::ifstream before(file);
    const std::string saved((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
    EXPECT_EQ(set("/x/y", "{not json"), "Conf::set => JSON parsing error");
    std::ifstream after(file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()), saved);
    // A path through a plain value is refused, not thrown across the API.
    EXPECT_FALSE(set("/x/y/deeper", "3").empty());
    error = nullptr;
    gableConfGet("/x/y", &data, &length, &error);
    ASSERT_EQ(error, nullptr);
    EXPECT_EQ(std::string(data, length), "1");
    gableConfRelease();
}

TEST(GableApiRaw, NullHandlesGiveNeutralValues)
{
    const gable_raw_t none{nullptr};
    EXPECT_EQ(gableRawWidth(none), 0);
    EXPECT_EQ(gableRawSPP(none), 0.0);
    EXPECT_EQ(gableRawChannelIndex(none, "x"), -1);
    EXPECT_STREQ(gableRawChannelName(none, 0), "");
    EXPECT_STREQ(gableRawChannelResponse(none, 0), "unknown");
    EXPECT_EQ(gableRawGetInstrumentOutput(none, 0), nullptr);
    EXPECT_EQ(gableRawGetAutoRangeValue(none), -1.0);
    EXPECT_EQ(gableRawGetUGR(none, 0, 0, 1, 1), -2.0);
    EXPECT_EQ(gableRawGetQuantityCount(none), 0);
    EXPECT_FALSE(gableRawIsCompatible(none, none));
    EXPECT_EQ(gableRawCopy(none).ptr, nullptr);
    EXPECT_STREQ(gableRawGetDefaultFormat(none), "lyraw");
    EXPECT_EQ(gableRawWriteResult(none, "/dev/null", ""), 1);
    int size = 7;
    char* bytes = gableRawWriteResultBytes(none, &size, "");
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(bytes[0], '\0');
    std::free(bytes);
    EXPECT_FALSE(gableRawFilter(none, true));
    EXPECT_EQ(gableRawImportOutput(none, none, ""), 1);
    // A result read from no file holds no pixels: nothing to filter.
    gable_raw_t empty = gableRawReadLyraw("/nonexistent-folder/none.lyraw");
    ASSERT_NE(empty.ptr, nullptr);
    EXPECT_FALSE(gableRawFilter(empty, false));
    gableRawRelease(&empty);
}

TEST(GableApiRaw, QuantityNamesAndChannels)
{
    struct Case { int quantity; const char* name; };
    for (const Case& c : {Case{0, "raw"}, Case{3, "sceneirradiance"}, Case{6, "bsdf"}, Case{7, "raw"}, Case{-1, ""}}) {
        SCOPED_TRACE(c.quantity);
        EXPECT_STREQ(gableRawGetQuantityName(c.quantity), c.name);
    }
    EXPECT_EQ(gableRawGetQuantityID("sceneradiance"), 2);
    EXPECT_EQ(gableRawGetQuantityID("Raw"), -1);

    gable_raw_t raw = pictureResult(5, 3);
    ASSERT_NE(raw.ptr, nullptr);
    EXPECT_EQ(gableRawWidth(raw), 5);
    EXPECT_EQ(gableRawHeight(raw), 3);
    EXPECT_STREQ(gableRawGetInstrumentName(raw), "");
    const int channels = gableRawChannelCount(raw);
    ASSERT_GT(channels, 0);
    const std::string first = gableRawChannelName(raw, 0);
    EXPECT_EQ(gableRawChannelIndex(raw, first.c_str()), 0);
    EXPECT_TRUE(gableRawHasChannel(raw, first.c_str()));
    EXPECT_EQ(gableRawChannelIndex(raw, ""), -1);
    EXPECT_EQ(gableRawChannelIndex(raw, "no such channel"), channels);
    EXPECT_STREQ(gableRawChannelName(raw, -3), "snr");
    EXPECT_STREQ(gableRawChannelName(raw, channels), "");
    EXPECT_STREQ(gableRawChannelResponse(raw, channels), "unknown");
    EXPECT_EQ(gableRawChannelWavelength(raw, channels), 0.0);

    // Without instrument only raw values exist.
    EXPECT_EQ(gableRawGetQuantityCount(raw), 1);
    EXPECT_FALSE(std::isnan(gableRawGetLightQuantity(raw, 0, 4, 2, 0)));
    EXPECT_TRUE(std::isnan(gableRawGetLightQuantity(raw, 0, 4, 2, 3)));

    // Light quantities: NaN outside the image; the instrument's factor
    // inside; the quantity list is the instrument's.
    EXPECT_TRUE(std::isnan(gableRawGetLightQuantity(raw, 0, 5, 0, 0)));
    gable_node_t camera = createNode(instrumentDocument(5, 3));
    const std::string bytes = nodeBytes(camera);
    ASSERT_TRUE(gableRawSetInstrument(raw, bytes.data(), bytes.size()));
    gableNodeRelease(&camera);
    EXPECT_STREQ(gableRawGetInstrumentName(raw), "cam");
    const int quantities = gableRawGetQuantityCount(raw);
    ASSERT_GE(quantities, 1);
    for (int i = 0; i < quantities; ++i) {
        const int q = gableRawGetQuantity(raw, i);
        SCOPED_TRACE(gableRawGetQuantityName(q));
        EXPECT_FALSE(std::isnan(gableRawGetLightQuantity(raw, 0, 2, 1, q)));
    }
    EXPECT_EQ(gableRawGetQuantity(raw, quantities), 0);

    gable_raw_t copy = gableRawCopy(raw);
    const double before = gableRawGetLightQuantity(raw, 0, 1, 1, 0);
    EXPECT_TRUE(gableRawIsCompatible(raw, copy));
    EXPECT_TRUE(gableRawAdd(raw, copy));
    gable_raw_t other = pictureResult(6, 3);
    EXPECT_FALSE(gableRawIsCompatible(raw, other));
    ensureLogSink();
    EXPECT_FALSE(gableRawAdd(raw, other));
    EXPECT_EQ(typeOfMessageContaining("Incompatible buffers"), 8); // a warning says why
    EXPECT_TRUE(std::isfinite(before));
    gableRawRemoveChannels(copy);
    EXPECT_EQ(gableRawChannelCount(copy), 0);
    EXPECT_EQ(gableRawWidth(copy), 5);
    EXPECT_STREQ(gableRawGetInstrumentName(copy), "cam");
    // An empty result takes what is added to it whole: renderings can be
    // added up from nothing.
    gable_raw_t sum = gableRawReadLyraw("/nonexistent/no-such-result.lyraw");
    ASSERT_EQ(gableRawChannelCount(sum), 0);
    EXPECT_TRUE(gableRawAdd(sum, other));
    EXPECT_EQ(gableRawWidth(sum), 6);
    EXPECT_EQ(gableRawChannelCount(sum), gableRawChannelCount(other));
    EXPECT_EQ(gableRawGetLightQuantity(sum, 0, 2, 1, 0), gableRawGetLightQuantity(other, 0, 2, 1, 0));
    gableRawRelease(&sum);

    ASSERT_TRUE(gableRawSetInstrument(copy, nullptr, 0));
    EXPECT_STREQ(gableRawGetInstrumentName(copy), "");
    gableRawRelease(&raw);
    gableRawRelease(&copy);
    gableRawRelease(&other);
}

TEST(GableApiRaw, DisplayImageStride)
{
    struct Case { int width; int stride; };
    for (const Case& c : {Case{1, 32}, Case{8, 32}, Case{9, 64}}) {
        SCOPED_TRACE(c.width);
        gable_raw_t raw = dummyResult(c.width, 2);
        int w = 0, h = 0, stride = 0, alignment = 0;
        ASSERT_TRUE(gableRawGetImage8bitInfo(raw, &w, &h, &stride, &alignment));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, 2);
        EXPECT_EQ(stride, c.stride);
        EXPECT_EQ(alignment, 32);
        gableRawRelease(&raw);
    }
}

// A BSDF output shows a preview of its own size, whatever the size of the
// result: the info tells it first, and memory sized from the info receives
// the preview and nothing beyond it.
TEST(GableApiRaw, BsdfPreviewSizeIsKnownBeforeTheCopy)
{
    gable_node_t capture = createNode(
        R"(<?xml version="1.0"?><lyricroot version="10.0.0"><instrument type="bsdfcapture" name="capture" )"
        R"(resolution="tiny"><sensor type="energy" name="sensor"/><output type="bsdf" name="bsdf"/>)"
        R"(</instrument></lyricroot>)");
    int width = 0, height = 0;
    ASSERT_TRUE(gableNodeGetInstrActiveResolution(capture, &width, &height, 0, 0));
    gable_raw_t raw = pictureResult(width, height);
    const std::string bytes = nodeBytes(capture);
    gableNodeRelease(&capture);
    ASSERT_TRUE(gableRawSetInstrument(raw, bytes.data(), bytes.size()));
    ASSERT_EQ(gableRawImportOutput(raw, raw, "bsdf"), 0);
    int w = 0, h = 0, stride = 0, alignment = 0;
    ASSERT_TRUE(gableRawGetImage8bitInfo(raw, &w, &h, &stride, &alignment));
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 512);
    EXPECT_EQ(stride, 4096);
    const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(h);
    std::vector<unsigned char> memory(size + 256, 0x5a);
    ASSERT_TRUE(gableRawGetImage8bit(raw, memory.data()));
    for (size_t k = size; k < memory.size(); ++k)
        ASSERT_EQ(memory[k], 0x5a) << k;
    EXPECT_EQ(memory[3], 0);                                  // a corner: outside the discs
    EXPECT_EQ(memory[256 * static_cast<size_t>(stride) + 4 * 256 + 3], 255); // the centre of the upper disc
    gableRawRelease(&raw);
}

TEST(GableApiRaw, OutputsWritingAndNodeExchange)
{
    gable_raw_t raw = measuredResult(4, 3, R"(<output type="rgbimage" name="rgb"/><output type="rgbimage" name="second"/>)");
    ASSERT_NE(raw.ptr, nullptr);
    EXPECT_STREQ(gableRawGetInstrumentOutput(raw, 1), "second");
    EXPECT_EQ(gableRawGetInstrumentOutput(raw, 2), nullptr);

    // The result takes an output of its own instrument by name.
    // A refused import leaves the output the picture was read with.
    EXPECT_EQ(gableRawImportOutput(raw, raw, "no such output"), 1);
    EXPECT_STREQ(gableRawGetOutputName(raw), "output");
    ASSERT_EQ(gableRawImportOutput(raw, raw, "second"), 0);
    EXPECT_STREQ(gableRawGetOutputName(raw), "second");
    ASSERT_GT(gableRawGetOutputFormatSize(raw), 0);
    EXPECT_STREQ(gableRawGetDefaultFormat(raw), gableRawGetOutputFormat(raw, 0));
    EXPECT_EQ(gableRawGetOutputFormat(raw, static_cast<unsigned>(gableRawGetOutputFormatSize(raw))), nullptr);
    EXPECT_TRUE(gableRawFilter(raw, true));

    int size = 0;
    char* png = gableRawWriteResultBytes(raw, &size, "png");
    ASSERT_GT(size, 8);
    EXPECT_EQ(std::string(png + 1, 3), "PNG");
    std::free(png);
    char* refused = gableRawWriteResultBytes(raw, &size, "no-such-format");
    EXPECT_EQ(size, 0);
    EXPECT_EQ(refused[0], '\0');
    std::free(refused);
    std::string streamed;
    EXPECT_EQ(gableRawWriteResultStream(raw, &streamed, collect, "png"), 0);
    EXPECT_EQ(streamed.substr(1, 3), "PNG");

    int w = 0, h = 0, stride = 0, alignment = 0;
    ASSERT_TRUE(gableRawGetImage8bitInfo(raw, &w, &h, &stride, &alignment));
    std::vector<unsigned char> image(static_cast<size_t>(stride) * h, 0xAB);
    EXPECT_TRUE(gableRawGetImage8bit(raw, image.data()));

    // Node bytes go out and come back; an output's bytes are no instrument.
    std::string instrumentBytes, outputBytes;
    ASSERT_TRUE(gableRawGetInstrument(raw, &instrumentBytes, collect));
    ASSERT_TRUE(gableRawGetOutput(raw, &outputBytes, collect));
    EXPECT_FALSE(gableRawSetInstrument(raw, outputBytes.data(), outputBytes.size()));
    EXPECT_STREQ(gableRawGetInstrumentName(raw), "cam");
    EXPECT_TRUE(gableRawSetInstrument(raw, instrumentBytes.data(), instrumentBytes.size()));
    EXPECT_STREQ(gableRawGetInstrumentName(raw), "cam");

    ASSERT_TRUE(gableRawSetOutput(raw, nullptr, 0));
    EXPECT_STREQ(gableRawGetDefaultFormat(raw), "lyraw");
    EXPECT_EQ(gableRawGetOutputFormatSize(raw), 0);
    EXPECT_EQ(gableRawWriteResult(raw, "/dev/null", ""), 1);
    ASSERT_TRUE(gableRawSetOutput(raw, outputBytes.data(), outputBytes.size()));
    EXPECT_STREQ(gableRawGetOutputName(raw), "second");

    char* json = reinterpret_cast<char*>(1);
    size_t length = 9;
    EXPECT_FALSE(gableRawGetOutputJsonResult(raw, &json, &length));
    EXPECT_EQ(json, nullptr);
    EXPECT_EQ(length, 0u);
    gableRawRelease(&raw);
}

TEST(GableApiRaw, RawFilesRoundTripAndFailedReadsGiveEmptyResults)
{
    const std::string dir = tmpDir();
    gable_raw_t raw = pictureResult(3, 2);
    struct Case { const char* format; const char* file; };
    for (const Case& c : {Case{"lyraw", "a.lyraw"}, Case{"EXR", "b.lyraw"}, Case{"exr", "c.exr"}}) {
        SCOPED_TRACE(c.format);
        const std::string path = dir + "/" + c.file;
        ASSERT_EQ(gableRawWriteRaw(raw, path.c_str(), c.format), 0);
        // Format names are exact: "EXR" wrote a raw result file.
        gable_raw_t back = std::string(c.format) == "exr" ? gableRawReadOpenExr(path.c_str())
                                                          : gableRawReadLyraw(path.c_str());
        ASSERT_NE(back.ptr, nullptr);
        EXPECT_EQ(gableRawWidth(back), 3);
        EXPECT_EQ(gableRawHeight(back), 2);
        EXPECT_EQ(gableRawChannelCount(back), gableRawChannelCount(raw));
        gableRawRelease(&back);
    }
    gable_raw_t missing = gableRawReadLyraw((dir + "/missing.lyraw").c_str());
    ASSERT_NE(missing.ptr, nullptr);
    EXPECT_EQ(gableRawChannelCount(missing), 0);
    EXPECT_EQ(gableRawSPP(missing), 0.0); // no pixels: no samples per pixel
    gableRawRelease(&missing);
    gableRawRelease(&raw);
}

// A result that holds nothing (a failed read or rendering gives one) is
// neither written nor drawn, and every refusal says why; so does an output
// asked for a format it cannot write into memory.
TEST(GableApiRaw, RefusedWritesOfAResultSayWhy)
{
    ensureLogSink();
    const std::string dir = tmpDir();
    gable_raw_t empty = gableRawReadLyraw((dir + "/missing-for-writes.lyraw").c_str());
    ASSERT_EQ(gableRawChannelCount(empty), 0);
    const std::string target = dir + "/empty-result.lyraw";
    EXPECT_EQ(gableRawWriteRaw(empty, target.c_str(), "lyraw"), 1);
    EXPECT_EQ(typeOfMessageContaining("gableRawWriteRaw : the result is empty, nothing written to " + target), 16);
    struct stat info{};
    EXPECT_NE(::stat(target.c_str(), &info), 0) << "a file that holds no result was written";
    EXPECT_EQ(gableRawWriteResult(empty, (dir + "/empty.png").c_str(), "png"), 1);
    EXPECT_EQ(typeOfMessageContaining("gableRawWriteResult : the result has no output node"), 16);
    int size = 5;
    char* bytes = gableRawWriteResultBytes(empty, &size, "png");
    EXPECT_EQ(size, 0);
    std::free(bytes);
    EXPECT_EQ(typeOfMessageContaining("gableRawWriteResultBytes : the result has no output node"), 16);
    unsigned char pixel[32] = {};
    EXPECT_FALSE(gableRawGetImage8bit(empty, pixel));
    EXPECT_EQ(typeOfMessageContaining("gableRawGetImage8bit : the result has no output node"), 16);

    gable_raw_t raw = measuredResult(4, 3, R"(<output type="rgbimage" name="rgb"/>)");
    ASSERT_EQ(gableRawImportOutput(raw, raw, "rgb"), 0);
    std::string streamed;
    EXPECT_EQ(gableRawWriteResultStream(raw, &streamed, collect, "no-such-format"), 1);
    EXPECT_TRUE(streamed.empty());
    EXPECT_EQ(typeOfMessageContaining(
                  "gableRawWriteResultStream : the output could not write the result in the format \"no-such-format\""),
              16);
    EXPECT_EQ(gableRawWriteResult(raw, nullptr, "png"), 1);
    EXPECT_EQ(typeOfMessageContaining("gableRawWriteResult : no path, nothing written"), 16);
    gableRawRelease(&raw);
    gableRawRelease(&empty);
}

// A picture read from an EXR or HDR file comes with an RGB image output and
// its gain filter, so that it filters and gives 8-bit pictures and files.
TEST(GableApiRaw, ImportedPicturesHaveAnOutputWithAGainFilter)
{
    const std::string dir = tmpDir();
    gable_raw_t picture = pictureResult(3, 2); // every pixel (1, 0.5, 0.25)
    const std::string exr = dir + "/imported.exr";
    ASSERT_EQ(gableRawWriteRaw(picture, exr.c_str(), "exr"), 0);
    gableRawRelease(&picture);
    struct Case { const char* name; gable_raw_t raw; };
    for (Case c : {Case{"hdr", pictureResult(3, 2)}, Case{"exr", gableRawReadOpenExr(exr.c_str())}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(gableRawChannelCount(c.raw), 3);
        EXPECT_STREQ(gableRawGetOutputName(c.raw), "output");
        std::string output;
        ASSERT_TRUE(gableRawGetOutput(c.raw, &output, collect));
        // The node's bytes: an RGB image output holding a filter of type and name "gain".
        const size_t filter = output.find("filter");
        EXPECT_NE(output.find("rgbimage"), std::string::npos);
        ASSERT_NE(filter, std::string::npos);
        EXPECT_NE(output.find("gain", filter), std::string::npos);
        EXPECT_TRUE(gableRawFilter(c.raw, false));

        int w = 0, h = 0, stride = 0, alignment = 0;
        ASSERT_TRUE(gableRawGetImage8bitInfo(c.raw, &w, &h, &stride, &alignment));
        std::vector<unsigned char> image(static_cast<size_t>(stride) * h, 0);
        ASSERT_TRUE(gableRawGetImage8bit(c.raw, image.data()));
        // B, G, R, A: red at full scale, green and blue below it in order.
        EXPECT_EQ(image[2], 255);
        EXPECT_GT(image[2], image[1]);
        EXPECT_GT(image[1], image[0]);
        EXPECT_GT(image[0], 0);
        int size = 0;
        char* png = gableRawWriteResultBytes(c.raw, &size, "png");
        ASSERT_GT(size, 8);
        EXPECT_EQ(std::string(png + 1, 3), "PNG");
        std::free(png);
        gableRawRelease(&c.raw);
    }
}

namespace
{
void pairCollect(void* user, double key, double value)
{
    static_cast<std::vector<std::pair<double, double>>*>(user)->emplace_back(key, value);
}
} // namespace

TEST(GableApiNode, FragmentsSerialiseAndQueries)
{
    EXPECT_EQ(gableNodeCreate("x", 0).ptr, nullptr);
    EXPECT_EQ(createNode("not a scene document").ptr, nullptr);
    EXPECT_EQ(createNode(R"(<?xml version="1.0"?><lyricroot version="10.0.0"><geometry type="sphere" name="ball" radius="1"/></lyricroot>)").ptr,
              nullptr);

    // Two nodes: the handle holds the first.
    gable_node_t spectrum = createNode(R"(<?xml version="1.0"?><lyricroot version="10.0.0">)"
                                       R"(<spectrum type="uniform" name="flat" value="0.25"/>)"
                                       R"(<material type="generic" name="grey"/></lyricroot>)");
    ASSERT_NE(spectrum.ptr, nullptr);
    EXPECT_EQ(gableNodeGetSpectrumWlMin(spectrum), static_cast<double>(3.8e-7f));
    EXPECT_EQ(gableNodeGetSpectrumWlMax(spectrum), static_cast<double>(7.8e-7f));
    EXPECT_NEAR(gableNodeGetSpectrumValue(spectrum, 5e-7), 0.25, 1e-7);
    std::vector<std::pair<double, double>> pairs;
    gableNodeGetAVSpectrumByAngle(spectrum, 1.0, &pairs, pairCollect);
    EXPECT_TRUE(pairs.empty());
    gableNodeGetAVSpectrumByWavelength(spectrum, 5e-7, &pairs, pairCollect);
    EXPECT_TRUE(pairs.empty());

    // An angular spectrum, 0 then 2 at normal incidence and 90 then 92 at
    // grazing, linear in the angle: its spectrum at 45 degrees keyed by
    // wavelength, its profile at 500 nm keyed by angle.
    gable_node_t angular = createNode(R"(<?xml version="1.0"?><lyricroot version="10.0.0">)"
                                      R"(<avspectrum type="table" name="a" numwl="2">4e-7 6e-7 0 0 2 90 90 92</avspectrum>)"
                                      R"(</lyricroot>)");
    ASSERT_NE(angular.ptr, nullptr);
    gableNodeGetAVSpectrumByAngle(angular, std::cos(M_PI / 4.0), &pairs, pairCollect);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_NEAR(pairs[0].first, 4e-7, 1e-12);
    EXPECT_NEAR(pairs[0].second, 45.0, 0.2);
    EXPECT_NEAR(pairs[1].first, 6e-7, 1e-12);
    EXPECT_NEAR(pairs[1].second, 47.0, 0.2);
    pairs.clear();
    gableNodeGetAVSpectrumByWavelength(angular, 5e-7, &pairs, pairCollect);
    ASSERT_GT(pairs.size(), 2u);
    EXPECT_NEAR(pairs.front().second, 1.0, 0.05);
    EXPECT_NEAR(pairs.back().second, 91.0, 0.2);
    EXPECT_LT(pairs.front().first, pairs.back().first);
    gableNodeRelease(&angular);
    int w = -5, h = -5;
    EXPECT_FALSE(gableNodeGetInstrActiveResolution(spectrum, &w, &h, 10, 10));
    EXPECT_EQ(w, -5);

    // Serialised bytes make the same node again.
    std::string bytes;
    ASSERT_TRUE(gableNodeSerialize(spectrum, &bytes, collect));
    gable_node_t again = gableNodeCreate(bytes.data(), bytes.size());
    ASSERT_NE(again.ptr, nullptr);
    std::string bytesAgain;
    ASSERT_TRUE(gableNodeSerialize(again, &bytesAgain, collect));
    EXPECT_EQ(bytesAgain, bytes);
    EXPECT_NEAR(gableNodeGetSpectrumValue(again, 6e-7), 0.25, 1e-7);

    gable_node_t material = createNode(R"(<?xml version="1.0"?><lyricroot version="10.0.0"><material type="generic" name="grey"/></lyricroot>)");
    ASSERT_NE(material.ptr, nullptr);
    EXPECT_TRUE(std::isnan(gableNodeGetSpectrumWlMin(material)));
    EXPECT_TRUE(std::isnan(gableNodeGetSpectrumValue(material, 5e-7)));

    gable_node_t camera = createNode(instrumentDocument(64, 32));
    ASSERT_TRUE(gableNodeGetInstrActiveResolution(camera, &w, &h, -1, -1));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);

    for (gable_node_t* n : {&spectrum, &again, &material, &camera}) {
        gableNodeRelease(n);
        EXPECT_EQ(n->ptr, nullptr);
    }
    gableNodeRelease(&spectrum);
}

// What a host asks for and does not get, it hears the reason of.
TEST(GableApiNode, RefusedFragmentsAndQueriesSayWhy)
{
    ensureLogSink();
    EXPECT_EQ(createNode("not a scene document").ptr, nullptr);
    EXPECT_EQ(typeOfMessageContaining("gableNodeCreate : the data hold no node that could be read"), 16);
    EXPECT_EQ(gableRawFromImageNode("no document", 11).ptr, nullptr);
    EXPECT_EQ(typeOfMessageContaining("gableRawFromImageNode : the data hold no image node"), 16);

    gable_node_t spectrum = createNode(R"(<?xml version="1.0"?><lyricroot version="10.0.0">)"
                                       R"(<spectrum type="uniform" name="flat" value="0.25"/></lyricroot>)");
    ASSERT_NE(spectrum.ptr, nullptr);
    EXPECT_EQ(gableRawDummyFromInstrument(spectrum).ptr, nullptr);
    EXPECT_EQ(typeOfMessageContaining("gableRawDummyFromInstrument : node \"flat\" is a spectrum, no instrument"), 16);
    EXPECT_EQ(gableRawDummyFromInstrument(gable_node_t{nullptr}).ptr, nullptr);
    EXPECT_EQ(typeOfMessageContaining("gableRawDummyFromInstrument : a null node handle"), 16);
    gableNodeRelease(&spectrum);

    // D65 has no value at no wavelength (its table gave the value of a row).
    EXPECT_TRUE(std::isnan(gableGetD65Value(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_EQ(typeOfMessageContaining("gableGetD65Value : the wavelength nan is no finite number"), 16);

    // An output the other result lacks: the outputs it has are named.
    gable_raw_t raw = dummyResult(2, 2);
    gable_raw_t outputs = measuredResult(2, 2, R"(<output type="rgbimage" name="rgb"/>)");
    gable_raw_t picture = pictureResult(2, 2);
    EXPECT_EQ(gableRawImportOutput(raw, outputs, "nosuch"), 1);
    EXPECT_EQ(typeOfMessageContaining("gableRawImportOutput : the other result's instrument has no output \"nosuch\" "
                                      "(its outputs: \"rgb\")"),
              16);
    EXPECT_EQ(gableRawImportOutput(raw, picture, "rgb"), 1);
    EXPECT_EQ(typeOfMessageContaining("gableRawImportOutput : the other result has no instrument, so no output "
                                      "\"rgb\""),
              16);
    EXPECT_EQ(gableRawImportOutput(raw, outputs, "rgb"), 0);
    for (gable_raw_t* r : {&raw, &outputs, &picture})
        gableRawRelease(r);
}

namespace
{
// A camera that sees only a uniform sky of radiance `radiance`.
std::string skyScene(double radiance, int width, int height)
{
    std::ostringstream s;
    s << R"(<?xml version="1.0"?><lyricroot version="10.0.0">
        <instrument type="idealrectcam" name="cam" pos="0 0 0" forwards="0 0 -1" up="0 1 0"
                    sensor_width="0.036" focallength="0.36" fnumber="16" shutter="0.01">
          <sensor type="energy" name="sensor"/>
        </instrument>
        <environment type="uniform" name="sky" normalize="avgrad" value=")"
      << radiance << R"("/>
        <setup type="default" name="main" xresolution=")"
      << width << R"(" yresolution=")" << height << R"(" halttime="60" haltspp="100000" lightpathdepth="0">
          <instrument type="linked" name="instrument" target="cam"/>
          <environment type="linked" name="environment" target="sky"/>
        </setup><prm defaultsetup="main"/></lyricroot>)";
    return s.str();
}

struct RenderRecord
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> states;
    std::vector<void*> updates;
    gable_raw_t finished{nullptr};

    bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, done);
    }
};

void onState(void* user, int state)
{
    auto* r = static_cast<RenderRecord*>(user);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->states.push_back(state);
    r->changed.notify_all();
}

void onUpdate(void* user, gable_raw_t result)
{
    auto* r = static_cast<RenderRecord*>(user);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->updates.push_back(result.ptr);
}

void onFinished(void* user, gable_raw_t result)
{
    auto* r = static_cast<RenderRecord*>(user);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->finished = gableRawCopy(result); // the handle itself lives only during the call
    r->changed.notify_all();
}
} // namespace

TEST(GableApiRenderer, NullHandleAndStatisticNumbers)
{
    const gable_renderer_t none{nullptr};
    EXPECT_FALSE(gableRendererStart(none, "scene.lyxml"));
    EXPECT_FALSE(gableRendererTogglePause(none, true));
    EXPECT_EQ(gableRendererGetStatistic(none, 0), -1.0);
    gableRendererStop(none);
    gable_renderer_t nothing{nullptr};
    gableRendererRelease(&nothing);

    gable_renderer_t renderer = gableRendererCreate();
    ASSERT_NE(renderer.ptr, nullptr);
    EXPECT_EQ(gableRendererGetStatistic(renderer, 8), -1.0);
    EXPECT_EQ(gableRendererGetStatistic(renderer, 0), 0.0);
    gableRendererRelease(&renderer);
    EXPECT_EQ(renderer.ptr, nullptr);
}

// A render through the API measures the sky's radiance in every pixel; the
// render lock keeps a second renderer out until the first has stopped.
TEST(GableApiRenderer, UniformSkyRenderMeasuresItsRadiance)
{
    const double L = 3.0;
    const std::string scene = skyScene(L, 5, 3);
    RenderRecord record;
    gable_renderer_t renderer = gableRendererCreate();
    gableRendererSetStateChangedCallback(renderer, &record, onState);
    gableRendererSetUpdateCallback(renderer, &record, onUpdate);
    gableRendererSetFinishedCallback(renderer, &record, onFinished);
    gableRendererSetParameterInt(renderer, "num_threads", 2);
    gableRendererAddLocalNode(renderer);
    gableRendererSetHaltCondition(renderer, 0.0, 4000.0, 1);
    ASSERT_TRUE(gableRendererStartData(renderer, scene.data(), static_cast<unsigned>(scene.size())));

    gable_renderer_t second = gableRendererCreate();
    ASSERT_TRUE(record.waitFor([&] { return !record.states.empty(); }));
    EXPECT_FALSE(gableRendererStartData(second, scene.data(), static_cast<unsigned>(scene.size())));

    ASSERT_TRUE(record.waitFor([&] { return record.finished.ptr != nullptr; }, std::chrono::seconds(120)));
    ASSERT_TRUE(record.waitFor([&] { return !record.states.empty() && record.states.back() == 0; }));
    EXPECT_EQ(record.states.front(), 1);
    {
        std::lock_guard<std::mutex> lock(record.mutex);
        ASSERT_FALSE(record.updates.empty());
    }

    gable_raw_t result = record.finished;
    ASSERT_EQ(gableRawWidth(result), 5);
    ASSERT_EQ(gableRawHeight(result), 3);
    const double spp = gableRawSPP(result);
    EXPECT_GT(spp, 4000.0);
    double mean = 0.0;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            mean += gableRawGetLightQuantity(result, 0, x, y, 2) / 15.0;
    // Each estimate lands in one pixel: the mean over the image has a
    // relative error of about 1 / sqrt(samples).
    EXPECT_NEAR(mean, L, 0.02 * L);
    gableRawRelease(&result);

    // A rendering that ended by its halt condition has freed the lock.
    RenderRecord other;
    gableRendererSetStateChangedCallback(second, &other, onState);
    gableRendererSetHaltCondition(second, 0.0, 50.0, 1);
    EXPECT_TRUE(gableRendererStartData(second, scene.data(), static_cast<unsigned>(scene.size())));
    EXPECT_TRUE(other.waitFor([&] { return !other.states.empty() && other.states.back() == 0; },
                              std::chrono::seconds(120)));
    gableRendererRelease(&second);
    gableRendererRelease(&renderer);
}

namespace
{
struct BusyRecord
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> states;
};

void onBusy(void* user, bool busy)
{
    auto* r = static_cast<BusyRecord*>(user);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->states.push_back(busy);
    r->changed.notify_all();
}

// A bare TCP client on the loopback address: connects, then hangs up.
bool connectAndHangUp(unsigned short port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::close(fd);
    return connected;
}
} // namespace

TEST(GableApiServer, OpensReportsBusyAndCloses)
{
    gable_server_t none{nullptr};
    EXPECT_EQ(gableServerOpenBlocking(none, 0), 0);
    gableServerRelease(&none);

    gable_server_t server = gableServerCreate();
    ASSERT_NE(server.ptr, nullptr);
    BusyRecord busy;
    gableServerSetBusyChangedCallback(server, &busy, onBusy);
    gableServerSetParameter(server, "num_threads", "1");
    gableServerSetParameter(server, "num_threads", ""); // removed again

    // Port 0 lets the system choose; a second open changes nothing.
    const unsigned short port = gableServerOpenBlocking(server, 0);
    ASSERT_NE(port, 0);
    EXPECT_EQ(gableServerOpenBlocking(server, 0), port);
    gableServerSendMessage(server, "node", "nobody listens", 4); // no client: dropped

    ASSERT_TRUE(connectAndHangUp(port));
    {
        std::unique_lock<std::mutex> lock(busy.mutex);
        ASSERT_TRUE(busy.changed.wait_for(lock, std::chrono::seconds(20), [&] { return busy.states.size() >= 2; }));
        EXPECT_EQ(busy.states, (std::vector<bool>{true, false}));
    }
    gableServerCloseBlocking(server);
    gableServerRelease(&server);
    EXPECT_EQ(server.ptr, nullptr);
}

// Releasing a renderer that still renders stops it first: its event thread
// may call the host's callbacks until it has been joined.
TEST(GableApiRenderer, ReleasingARunningRendererStopsIt)
{
    const std::string scene = skyScene(1.0, 5, 3);
    for (int round = 0; round < 3; ++round) {
        RenderRecord record;
        gable_renderer_t renderer = gableRendererCreate();
        gableRendererSetStateChangedCallback(renderer, &record, onState);
        gableRendererSetUpdateCallback(renderer, &record, onUpdate);
        gableRendererSetFinishedCallback(renderer, &record, onFinished);
        ASSERT_TRUE(gableRendererStartData(renderer, scene.data(), static_cast<unsigned>(scene.size())));
        ASSERT_TRUE(record.waitFor([&] { return !record.states.empty(); }));
        gableRendererRelease(&renderer);
        EXPECT_EQ(renderer.ptr, nullptr);
        gableRawRelease(&record.finished);
    }
    // The lock went with the renderers.
    gable_renderer_t next = gableRendererCreate();
    EXPECT_TRUE(gableRendererStartData(next, scene.data(), static_cast<unsigned>(scene.size())));
    gableRendererRelease(&next);
}

namespace
{
struct MessageRecord
{
    std::mutex mutex;
    std::vector<std::string> messages; // "node|text|type"
};

void onMessage(void* user, const char* node, const char* text, int type)
{
    auto* r = static_cast<MessageRecord*>(user);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->messages.push_back(std::string(node) + "|" + text + "|" + std::to_string(type));
}


// Renders a start of the renderer to its end; the states it went through.
std::vector<int> renderToTheEnd(gable_renderer_t renderer, RenderRecord& record,
                                const std::function<bool()>& start)
{
    gableRendererSetStateChangedCallback(renderer, &record, onState);
    gableRendererSetFinishedCallback(renderer, &record, onFinished);
    EXPECT_TRUE(start());
    EXPECT_TRUE(record.waitFor([&] { return !record.states.empty() && record.states.back() == 0; },
                               std::chrono::seconds(120)));
    std::lock_guard<std::mutex> lock(record.mutex);
    return record.states;
}
} // namespace

// A scene file in the work folder renders by its relative name and by its
// absolute path; a relative output file name lands in the work folder.
TEST(GableApiRenderer, ScenesAndResultsOfTheWorkFolder)
{
    ensureLogSink();
    const std::string work = tmpDir() + "/workfolder";
    ::mkdir(work.c_str(), 0700);
    {
        std::ofstream file(work + "/sky.lyxml");
        file << skyScene(2.0, 4, 2);
    }
    struct Case
    {
        const char* name;
        std::string workDir;
        std::string path;
        std::string output; // "" leaves the parameter unset
        std::string written;
    };
    const Case cases[] = {
        {"relative name", work, "sky.lyxml", "relative.lyraw", work + "/relative.lyraw"},
        {"absolute path", work, work + "/sky.lyxml", "", ""},
        {"no work folder", "", work + "/sky.lyxml", work + "/absolute.lyraw", work + "/absolute.lyraw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gableGlobalSetWorkdir(c.workDir.c_str());
        ASSERT_EQ(std::string(gableGlobalGetWorkdir()), c.workDir);
        {
            std::lock_guard<std::mutex> lock(g_log.mutex);
            g_log.messages.clear();
        }
        RenderRecord record;
        gable_renderer_t renderer = gableRendererCreate();
        gableRendererSetHaltCondition(renderer, 0.0, 20.0, 1);
        if (!c.output.empty())
            gableRendererSetParameter(renderer, "output_file_name", c.output.c_str());
        const std::vector<int> states =
            renderToTheEnd(renderer, record, [&] { return gableRendererStart(renderer, c.path.c_str()); });
        EXPECT_EQ(states, (std::vector<int>{1, 3, 0}));
        EXPECT_EQ(gableRawWidth(record.finished), 4);
        EXPECT_GT(gableRawSPP(record.finished), 20.0);
        if (!c.written.empty()) {
            struct stat info{};
            EXPECT_EQ(::stat(c.written.c_str(), &info), 0) << c.written;
            ::unlink(c.written.c_str());
        }
        // Neither the start nor the results complain of a missing folder.
        EXPECT_EQ(typeOfMessageContaining("Error adding search directory"), -1);
        gableRawRelease(&record.finished);
        gableRendererRelease(&renderer);
    }
    // A folder that is no absolute existing one sets none, and says so.
    gableGlobalSetWorkdir("relative/folder");
    EXPECT_EQ(std::string(gableGlobalGetWorkdir()), "");
    EXPECT_EQ(typeOfMessageContaining("\"relative/folder\" is no existing absolute folder"), 8);
}

// A scene that cannot be read ends its rendering through the failed state,
// and the host hears why from the renderer's message callback.
TEST(GableApiRenderer, AFailedLoadReachesTheHost)
{
    ensureLogSink();
    gableGlobalSetWorkdir(tmpDir().c_str());
    RenderRecord record;
    MessageRecord told;
    gable_renderer_t renderer = gableRendererCreate();
    gableRendererSetMessageCallback(renderer, &told, onMessage);
    const std::vector<int> states =
        renderToTheEnd(renderer, record, [&] { return gableRendererStart(renderer, "no-such-scene.lyxml"); });
    EXPECT_EQ(states, (std::vector<int>{1, 3, 4, 0}));
    EXPECT_EQ(gableRawWidth(record.finished), 0); // the finished callback still came
    {
        std::lock_guard<std::mutex> lock(told.mutex);
        ASSERT_FALSE(told.messages.empty());
        const std::string& first = told.messages[0];
        // Told by the name and the folder, not by a place in the document
        // the renderer wrote to start the file.
        EXPECT_NE(first.find("File not found in <import> : <no-such-scene.lyxml> (looked for in " + tmpDir()),
                  std::string::npos)
            << first;
        EXPECT_EQ(first.find("At offset"), std::string::npos) << first;
        EXPECT_EQ(first.substr(first.size() - 3), "|16") << first;
    }
    // The renderer takes the next start once the failed one has ended.
    EXPECT_FALSE(gableRendererStartData(renderer, nullptr, 100));
    EXPECT_EQ(typeOfMessageContaining("gableRendererStartData : no scene document given"), 16);
    gableRawRelease(&record.finished);
    gableRendererRelease(&renderer);
    gableGlobalSetWorkdir("");
}
