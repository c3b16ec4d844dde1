// Result files fail loudly and atomically: every writer of a result returns
// false with an error naming the file and the cause, leaves no partial file
// and no changed older one, and writes a device as it is.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/imagebuffer.h"
#include "files/images/filewriters.h"
#include "imagetestsupport.h"
#include "nodes/filters/gainfilter.h"
#include "nodes/outputs/rgbimageoutput.h"
#include "tests/support/childprocess.h"

namespace fs = std::filesystem;

namespace
{

fs::path freshDir(const std::string& name)
{
    const fs::path d = ImageTest::tempDir() / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

std::vector<std::string> entries(const fs::path& d)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string text(const fs::path& p)
{
    const auto v = ImageTest::readFile(p);
    return std::string(v.begin(), v.end());
}

// A colour result with an output node, so that every format is available.
ImageBuffer colourResult(int size)
{
    std::vector<Gable::ChannelInfo> infos{Gable::ChannelInfo(0.f, "R"), Gable::ChannelInfo(0.f, "G"),
                                          Gable::ChannelInfo(0.f, "B")};
    ImageBuffer b(infos, size, size);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                // Noise: no encoder packs it much below its raw size.
                b.line(c, y)[x] = static_cast<float>((static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u
                                                      ^ static_cast<uint32_t>(c) * 83492791u)
                                                     % 1000u)
                    / 1000.f;
    b.output = std::make_shared<RgbImageOutput>("output");
    return b;
}

struct Writer
{
    const char* name;
    std::function<bool(const ImageBuffer&, const std::string&)> write;
};

const std::vector<Writer>& writers()
{
    static const std::vector<Writer> list = {
        {"raw result file", [](const ImageBuffer& b, const std::string& p) { return b.writeLYRAW(p); }},
        {"result as png", [](const ImageBuffer& b, const std::string& p) { return b.writeResult(p, "png"); }},
        {"raw EXR", [](const ImageBuffer& b, const std::string& p) { return FileWriters::writeImageBufferToEXR(b, p); }},
        {"raw HDR", [](const ImageBuffer& b, const std::string& p) { return FileWriters::writeImageBufferToHDR(b, p); }},
        {"CSV", [](const ImageBuffer& b, const std::string& p) {
             ImageBuffer one(std::vector<Gable::ChannelInfo>{Gable::ChannelInfo(0.f, "L")}, b.width, b.height);
             return FileWriters::writeImageBufferToCSV(one, p);
         }},
    };
    return list;
}

// An error-level message that names the file and the cause.
bool reported(const std::string& path, const std::string& cause)
{
    for (const LogCapture::Entry& e : LogCapture::instance().entries())
        if (e.type == kError && e.text.find(path) != std::string::npos && e.text.find(cause) != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST(ResultFiles, FailedWritesReturnFalseWithTheCauseAndLeaveNoFile)
{
    const ImageBuffer b = colourResult(64);
    for (const Writer& w : writers())
    {
        SCOPED_TRACE(w.name);
        const fs::path d = freshDir("failing");
        fs::create_directory(d / "folder");
        struct Target
        {
            std::string path;
            std::string cause;
        };
        std::vector<Target> targets = {{(d / "folder").string(), "Is a directory"},
                                       {(d / "missing" / "out").string(), "No such file or directory"}};
        if (fs::exists("/dev/full"))
            targets.push_back({"/dev/full", "No space left on device"});
        for (const Target& t : targets)
        {
            SCOPED_TRACE(t.path);
            LogCapture::instance().clear();
            EXPECT_FALSE(w.write(b, t.path));
            EXPECT_TRUE(reported(t.path, t.cause));
        }
        EXPECT_EQ(entries(d), std::vector<std::string>{"folder"});
        EXPECT_TRUE(!fs::exists("/dev/full") || fs::is_character_file("/dev/full"));

        // A file size limit (a full disk for this process): false, the older file intact.
        const std::string target = (d / "result").string();
        std::ofstream(target) << "previous";
        const ChildRun run = runInChild([&] {
            limitFileSize(1024);
            LogCapture::instance().clear();
            if (w.write(b, target))
                return 1;
            return reported(target, "File too large") ? 0 : 2;
        });
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(text(target), "previous");
        EXPECT_EQ(entries(d), (std::vector<std::string>{"folder", "result"}));
    }
}

TEST(ResultFiles, DevicesStayDevices)
{
    if (!fs::exists("/dev/null"))
        GTEST_SKIP() << "no /dev/null";
    const ImageBuffer b = colourResult(8);
    for (const Writer& w : writers())
    {
        SCOPED_TRACE(w.name);
        EXPECT_TRUE(w.write(b, "/dev/null"));
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }
    // By extension: no name is made up beside the device.
    EXPECT_TRUE(b.writeAuto("/dev/null"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_FALSE(fs::exists("/dev/null.jpg"));
    if (fs::exists("/dev/full"))
    {
        LogCapture::instance().clear();
        EXPECT_FALSE(b.writeAuto("/dev/full"));
        EXPECT_TRUE(reported("/dev/full", "No space left on device"));
        EXPECT_FALSE(fs::exists("/dev/full.jpg"));
        EXPECT_FALSE(fs::exists("/dev/full.lyraw"));
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
}

TEST(ResultFiles, WriteAutoReportsWhatItDidNotWrite)
{
    const fs::path d = freshDir("auto-fallback");
    ImageBuffer noOutput = colourResult(16);
    noOutput.output.reset();

    // The fallback keeps the result, but the format asked for was not written.
    LogCapture::instance().clear();
    EXPECT_FALSE(noOutput.writeAuto((d / "a.png").string()));
    EXPECT_TRUE(fs::exists(d / "a.lyraw"));
    EXPECT_TRUE(reported((d / "a.png").string(), (d / "a.lyraw").string()));

    // A fallback that fails as well says so.
    const std::string target = (d / "b.png").string();
    const ChildRun run = runInChild([&] {
        limitFileSize(512);
        LogCapture::instance().clear();
        if (colourResult(64).writeAuto(target))
            return 1;
        return reported(target, "the result was not saved") && reported((d / "b.lyraw").string(), "File too large") ? 0 : 2;
    });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(entries(d), (std::vector<std::string>{"a.lyraw"}));

    // An empty result (a render that failed) writes nothing.
    LogCapture::instance().clear();
    EXPECT_FALSE(ImageBuffer().writeAuto((d / "c.png").string()));
    EXPECT_TRUE(reported((d / "c.png").string(), "empty"));
    EXPECT_EQ(entries(d), (std::vector<std::string>{"a.lyraw"}));

    // The format asked for, written: true.
    EXPECT_TRUE(colourResult(16).writeAuto((d / "d.png").string()));
    EXPECT_EQ(text(d / "d.png").substr(1, 3), "PNG");
}

TEST(ResultFiles, WriteAutoRefusesNamesThatNameNoFile)
{
    const fs::path d = freshDir("auto-names");
    // An empty name, a folder (a name ending in its separator), "." and "..":
    // each is refused with the name, and nothing lands in the folder (no
    // hidden ".jpg" after the default format).
    for (const std::string& name : {std::string(), d.string() + "/", d.string() + "/.", d.string() + "/.."})
    {
        LogCapture::instance().clear();
        EXPECT_FALSE(colourResult(8).writeAuto(name)) << "\"" << name << "\"";
        EXPECT_TRUE(reported("\"" + name + "\"", "names no file")) << "\"" << name << "\"";
    }
    EXPECT_TRUE(entries(d).empty());
    EXPECT_FALSE(fs::exists(".jpg"));
}

TEST(ResultFiles, WriteAutoTakesAFilteredResultAsItStands)
{
    // An output doubling the gain, at float depth: the EXR file holds the
    // channel values times 2 whether the host filtered the result before
    // saving it or left the filtering to the save, never times 4.
    const fs::path d = freshDir("auto-filtered");
    ImageBuffer result = colourResult(8);
    auto output = std::make_shared<RgbImageOutput>("output");
    ASSERT_TRUE(output->setParameter("depth", GableTypes::Value(std::string("32"))));
    auto gain = std::make_shared<GainFilter>("gain");
    gain->gainev = 1.f;
    output->setChild(gain);
    result.output = output;

    ImageBuffer filtered(result);
    filtered.filter(false);
    EXPECT_DOUBLE_EQ(filtered.gain, 2.0);
    for (const auto& [name, source] : {std::pair<std::string, const ImageBuffer*>{"saved.exr", &result},
                                       {"filtered.exr", &filtered}})
    {
        ASSERT_TRUE(source->writeAuto((d / name).string())) << name;
        const ImageBuffer back = ImageBuffer::readEXR((d / name).string());
        ASSERT_EQ(back.channelCount(), 3) << name;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_FLOAT_EQ(back.line(back.channelIndex("G"), y)[x], 2.f * result.line(1, y)[x]) << name;
    }
    // The host's result keeps its own state; saving filtered only a copy.
    EXPECT_DOUBLE_EQ(result.gain, 1.0);
    EXPECT_FALSE(result.filtered);
}
