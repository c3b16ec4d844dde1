/*
 * Checks that a file written through AtomicFileWriter appears under its name whole or not at all.
 * Each test prepares a fresh folder or a device, writes through the writer's stream, then commits,
 * fails or drops the writer. Afterwards it compares the target's content and, for folders, the
 * full list of entries, so a forgotten temporary file fails the test as surely as wrong content
 * does.
 */
#include "gableio/atomicfile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testsupport.h"
#include "tests/support/childprocess.h"

using GableIO::AtomicFileWriter;
namespace fs = std::filesystem;

namespace {

fs::path freshDir(const std::string& name)
{
    const fs::path d = GableIOTest::tempDir() / name;
    // Files left by an earlier run would upset the exact comparisons with entries.
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const fs::path& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary) << text;
}

// Every entry of the folder; a leftover temporary file shows here.
std::vector<std::string> entries(const fs::path& d)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(AtomicFile, ReplacesWhatTheTargetIs)
{
    const fs::path d = freshDir("atomic-kinds");
    put(d / "old", "old content");
    // An uncommon mode, so that the check at the end can tell a carried-over mode from a default
    // one.
    chmod((d / "old").c_str(), 0640);
    put(d / "real", "real");
    fs::create_symlink(d / "real", d / "link");
    fs::create_directory(d / "folder");

    struct Case {
        const char* what;
        fs::path path;
        bool written;
        fs::path readBack; // where the new content must be
    };
    const Case cases[] = {
        {"new file", d / "new", true, d / "new"},
        {"existing file", d / "old", true, d / "old"},
        {"link: the file it names", d / "link", true, d / "real"},
        {"folder", d / "folder", false, {}},
        {"missing folder", d / "none" / "x", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The writer lives for one round only, so whatever it leaves behind is on disk before
        // entries is compared after the loop.
        AtomicFileWriter file(c.path.string());
        EXPECT_EQ(file.isOpen(), c.written);
        if (!c.written) {
            EXPECT_FALSE(file.error().empty());
            EXPECT_FALSE(file.commit());
            continue;
        }
        EXPECT_FALSE(file.inPlace());
        file.stream() << "fresh";
        // Nothing shows under the name before the commit.
        if (c.readBack == d / "new") {
            // Only the new file can be tested for absence; the other targets exist beforehand with
            // their old content.
            EXPECT_FALSE(fs::exists(c.readBack));
        }
        ASSERT_TRUE(file.commit()) << file.error();
        EXPECT_EQ(slurp(c.readBack), "fresh");
    }
    EXPECT_EQ(AtomicFileWriter((d / "folder").string()).error(), "Is a directory");
    // Writing through the link must replace the file it names and leave the link itself a link.
    EXPECT_TRUE(fs::is_symlink(d / "link"));
    struct stat st {};
    ASSERT_EQ(stat((d / "old").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(d), (std::vector<std::string>{"folder", "link", "new", "old", "real"}));
}

TEST(AtomicFile, DiscardedOrFailedWritesLeaveTheTarget)
{
    const fs::path d = freshDir("atomic-fail");
    put(d / "kept", "kept");
    {
        AtomicFileWriter file((d / "kept").string());
        file.stream() << "dropped";
    } // not committed
    {
        AtomicFileWriter file((d / "kept").string());
        file.stream() << "refused";
        // A failure reported by the caller makes commit refuse, and the caller's text is what
        // error returns.
        file.fail("the data could not be encoded");
        EXPECT_FALSE(file.commit());
        EXPECT_EQ(file.error(), "the data could not be encoded");
    }
    EXPECT_EQ(slurp(d / "kept"), "kept");
    EXPECT_EQ(entries(d), std::vector<std::string>{"kept"});
}

TEST(AtomicFile, DevicesAreWrittenInPlace)
{
    if (fs::exists("/dev/null")) {
        AtomicFileWriter null("/dev/null");
        ASSERT_TRUE(null.isOpen());
        EXPECT_TRUE(null.inPlace());
        null.stream() << "gone";
        EXPECT_TRUE(null.commit());
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }
    if (fs::exists("/dev/full")) {
        AtomicFileWriter full("/dev/full");
        ASSERT_TRUE(full.isOpen());
        full.stream() << std::string(100000, 'x');
        // The device refuses the data when they are written out, and commit has to report that
        // even if the stream took them earlier.
        EXPECT_FALSE(full.commit());
        EXPECT_EQ(full.error(), "No space left on device");
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
}

TEST(AtomicFile, FileSizeLimitFailsWithoutPartialFile)
{
    const fs::path d = freshDir("atomic-fsize");
    put(d / "result", "previous");
    const std::string target = (d / "result").string();
    // The limit is set in a child process so that it does not bind the tests that follow.
    const ChildRun run = runInChild([&] {
        limitFileSize(4096);
        AtomicFileWriter file(target);
        if (!file.isOpen())
            return 3;
        file.stream() << std::string(200000, 'x');
        if (file.commit())
            return 1;
        // The exit code tells the outcomes apart: 0 is the expected error, 1 a commit that
        // succeeded despite the limit, 2 another error text, 3 a writer that did not open.
        return file.error() == "File too large" ? 0 : 2;
    });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(slurp(d / "result"), "previous");
    EXPECT_EQ(entries(d), std::vector<std::string>{"result"});
}
