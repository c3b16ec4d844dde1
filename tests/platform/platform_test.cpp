/*
 * Checks the platform helpers against the real file system and random device. Both tests that
 * touch files work in a new folder from makeTempFolder and delete it as their last file step. That
 * function reports failure as an empty string, so they assert on it before building paths: an
 * empty folder name would turn "/f" into a path at the root.
 */
#include "platform/paths.h"
#include "platform/random.h"
#include "platform/tempfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string makeTempFolder()
{
    char const* base = std::getenv("GABLE_TEST_TMP");
    // An unset or empty variable selects /tmp. The mkdir result is ignored because the parent may
    // already exist; if it could not be made, mkdtemp fails below.
    std::string parent = base && *base ? base : "/tmp";
    ::mkdir(parent.c_str(), 0700);
    std::string pattern = parent + "/platform-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer, and pattern then holds the real name.
    if (!::mkdtemp(pattern.data()))
        return std::string();
    return pattern;
}

} // namespace

TEST(Platform, Utf8Validation)
{
    struct Case {
        char const* name;
        std::string text;
        bool valid;
    };
    // The invalid rows each break a different rule: C0 AF would decode to 0x2F, which fits in one
    // byte, ED A0 80 to U+D800, and F4 90 80 80 to U+110000, one past the last code point.
    Case const cases[] = {
        {"ascii", "abc/def", true},
        {"two and four bytes", "\xC3\xA9\xF0\x9F\x98\x80", true},
        {"empty", "", true},
        {"lone continuation", "\x80", false},
        {"over-long", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"truncated", "\xE2\x82", false},
        {"above range", "\xF4\x90\x80\x80", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::isValidUtf8(c.text), c.valid);
    }
}

TEST(Platform, ExclusiveCreationRefusesEveryExistingName)
{
    std::string dir = makeTempFolder();
    ASSERT_FALSE(dir.empty());
    std::string file = dir + "/f";
    std::string error;
    // Starts as true so that the check for false below proves the call wrote it.
    bool exists = true;
    int fd = platform::createExclusiveFile(file, &error, &exists);
    ASSERT_GE(fd, 0) << error;
    EXPECT_FALSE(exists);
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    platform::closeFile(fd);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An existing file is neither opened nor truncated.
    EXPECT_EQ(platform::createExclusiveFile(file, &error, &exists), -1);
    EXPECT_TRUE(exists);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3);

    // A symbolic link planted under the name is not followed.
    std::string target = dir + "/target";
    std::string link = dir + "/link";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(platform::createExclusiveFile(link, &error, &exists), -1);
    EXPECT_TRUE(exists);
    // The link dangles, so the target would appear here if creation had gone through it.
    EXPECT_FALSE(platform::statExists(target));

    // A name with a NUL byte is refused rather than cut short.
    EXPECT_EQ(platform::createExclusiveFile(dir + "/g" + std::string(1, '\0') + "x", &error), -1);
    EXPECT_FALSE(platform::statExists(dir + "/g"));
    EXPECT_EQ(platform::createExclusiveFile(dir + "/missing/f", &error, &exists), -1);
    // The flag was still true from the symbolic link case, so a missing parent folder has to clear
    // it.
    EXPECT_FALSE(exists);
    EXPECT_FALSE(error.empty());

    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(Platform, FoldersAndRandomDevice)
{
    std::string dir = makeTempFolder();
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(platform::isDirectory(dir));
    EXPECT_TRUE(platform::statExists(dir));
    EXPECT_FALSE(platform::isDirectory(dir + "/none"));
    std::string before = platform::currentDir();
    EXPECT_TRUE(platform::changeDir(dir));
    EXPECT_FALSE(platform::changeDir(dir + "/none"));
    // The working directory belongs to the whole process; it is restored before the folder is
    // removed and later tests run.
    EXPECT_TRUE(platform::changeDir(before));
    EXPECT_EQ(platform::currentDir(), before);
    ::rmdir(dir.c_str());

    // Sixteen seeds from the device are not all equal.
    uint32_t first = platform::randomSeed();
    bool differs = false;
    // Two random seeds may coincide, so only sixteen repeats of the first one in a row fail.
    for (int i = 0; i < 16 && !differs; ++i)
        differs = platform::randomSeed() != first;
    EXPECT_TRUE(differs);
}
