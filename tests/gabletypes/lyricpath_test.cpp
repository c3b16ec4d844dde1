/*
 * Runs the path helpers against real files, since canonicalPath and fileExists give answers that
 * depend on what is on disk. For each fixture test SetUp builds a private folder tree and stores
 * its link-free path in root, from which the expected strings are put together. It also saves the
 * working directory, which some tests change, and TearDown goes back there before it deletes the
 * tree. The name and suffix tests work on text alone and need no tree.
 */
#include "gabletypes/lyricpath.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

using namespace GableTypes;

namespace {

// A private folder tree for the test:
//   root/a/c.txt, root/x/, root/y/c.txt
class LyricPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty GABLE_TEST_TMP counts as unset, and TMPDIR is asked next. The result of mkdir
        // is ignored because the parent usually exists already.
        char const* base = std::getenv("GABLE_TEST_TMP");
        std::string parent = base && *base ? base : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        ::mkdir(parent.c_str(), 0700);
        std::string pattern = parent + "/lyricpath-XXXXXX";
        // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
        // buffer.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        char resolved[PATH_MAX];
        // Links in the temporary folder's path are resolved here; otherwise getcwd() could return
        // another spelling than root and the comparisons would fail.
        ASSERT_NE(::realpath(pattern.c_str(), resolved), nullptr);
        // Set after both calls succeeded, so a failed SetUp leaves root empty and TearDown deletes
        // nothing.
        root = resolved;
        for (char const* dir : {"/a", "/x", "/y"})
            ASSERT_EQ(::mkdir((root + dir).c_str(), 0700), 0);
        std::ofstream(root + "/a/c.txt") << "a";
        std::ofstream(root + "/y/c.txt") << "y";
        cwd = getcwd();
    }
    void TearDown() override
    {
        // Leave the tree first: a test may have ended with its working directory inside it.
        if (!cwd.empty())
            setcwd(cwd);
        if (!root.empty())
            std::system(("rm -rf '" + root + "'").c_str());
    }
    std::string root;
    std::string cwd;
};

} // namespace

TEST_F(LyricPath, CanonicalPathNormalisesAbsolutePaths)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    // An empty expected text means that no such path exists. Surplus ".." steps stop at the root:
    // for root "/tmp/q" the text "/../../tmp/q/a" still gives "/tmp/q/a".
    Case const cases[] = {
        {root + "/a/./b/../c.txt", root + "/a/c.txt"},
        {root + "\\a\\c.txt", root + "/a/c.txt"},
        {root + "//a///c.txt/", root + "/a/c.txt"},
        {root + "/a/missing.txt", ""},
        {"/..", "/"},
        {"/", "/"},
        {root + "/../../../../../../../../..", "/"},
        {"/../../" + root.substr(1) + "/a", root + "/a"},
        {"/" + root + "/y", root + "/y"}, // "//..." is the root too
        {"C:/a/c.txt", ""},               // a Windows drive does not exist here
        {"\\\\server\\share\\..\\d", ""},
        {"", ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(canonicalPath(c.text, {}, false), c.expected);
        // Paths of this file system keep "/" whatever output separator is asked.
        EXPECT_EQ(canonicalPath(c.text, {}, true), c.expected);
    }
}

TEST_F(LyricPath, CanonicalPathResolvesRelativeTextsAgainstBases)
{
    // The order matters: x has no c.txt, while y and a both do, so the first base that has the
    // file wins. The slash after y must not be doubled in the result.
    std::vector<std::string> bases{root + "/x", root + "/y/", root + "/a"};
    EXPECT_EQ(canonicalPath("c.txt", bases), root + "/y/c.txt");
    // No base holds a folder "sub", so ".." has to be folded in the text before the disk is asked.
    EXPECT_EQ(canonicalPath("./sub/../c.txt", bases), root + "/y/c.txt");
    EXPECT_EQ(canonicalPath("../a/c.txt", {root + "/x"}), root + "/a/c.txt");
    EXPECT_EQ(canonicalPath("c.txt", {}), "");
    EXPECT_EQ(canonicalPath("nothing.txt", bases), "");
    // A relative base is never resolved against the working directory.
    ASSERT_TRUE(setcwd(root));
    // From root, "a/c.txt" does exist, so a lookup through the working directory would be noticed.
    EXPECT_EQ(canonicalPath("c.txt", {"a"}), "");
    EXPECT_EQ(canonicalPath("c.txt", {""}), "");
    // An absolute text ignores the bases.
    EXPECT_EQ(canonicalPath(root + "/a/c.txt", {root + "/y"}), root + "/a/c.txt");
}

TEST_F(LyricPath, ParentsAndRelativity)
{
    EXPECT_EQ(parentPath(root + "/a/c.txt"), root + "/a");
    EXPECT_EQ(parentPath(root + "\\a\\c.txt", true), root + "/a");
    EXPECT_EQ(parentPath("c.txt"), "");
    EXPECT_EQ(parentPath("/"), "/");

    // The parent folders of both texts are compared after folding, and d.txt itself need not
    // exist.
    EXPECT_TRUE(isParentPath(root + "/a/c.txt", root + "/x/../a/d.txt"));
    EXPECT_TRUE(isParentPath(root + "/a/", root + "/a/c.txt"));
    EXPECT_FALSE(isParentPath(root + "/a/c.txt", root + "/y/c.txt"));
    EXPECT_TRUE(isParentPath("one/c.txt", "two/c.txt")); // neither normalises

    struct Case {
        char const* text;
        bool relative;
    };
    // The verdict rests on the text alone. A drive needs a separator after its colon to be
    // absolute, and a double backslash needs both host and share.
    Case const cases[] = {
        {"/tmp", false},   {"/", false},       {"//host/share", false}, {"C:\\", false},
        {"C:/x", false},   {"\\\\host\\s", false}, {"C:", true},        {"C:x", true},
        {"\\x", true},     {"x/y", true},      {"", true},              {"\\\\host", true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isRelativePath(c.text), c.relative);
    }
}

TEST_F(LyricPath, ExistenceAndWorkingDirectory)
{
    EXPECT_TRUE(fileExists(root + "/a/c.txt"));
    EXPECT_TRUE(fileExists(root + "/a"));
    EXPECT_FALSE(fileExists(root + "/a/none"));
    EXPECT_FALSE(fileExists(""));
    EXPECT_FALSE(fileExists(root + "/\xC3"));       // invalid UTF-8: no entry, no throw
    // The text ends at the first NUL, so the tail is ignored and c.txt is found.
    EXPECT_TRUE(fileExists(root + "/a/c.txt" + std::string(1, '\0') + "tail"));
    std::string utf8 = root + "/\xC3\xA9t\xC3\xA9";
    std::ofstream(utf8) << "";
    EXPECT_TRUE(fileExists(utf8));

    std::string before = getcwd();
    EXPECT_TRUE(setcwd(root + "/a"));
    EXPECT_EQ(getcwd(), root + "/a");
    // A failed change, here to a file and then to a missing folder, leaves the working directory
    // as it was.
    EXPECT_FALSE(setcwd(root + "/a/c.txt"));
    EXPECT_FALSE(setcwd(root + "/none"));
    EXPECT_EQ(getcwd(), root + "/a");
    EXPECT_TRUE(setcwd(before));
    EXPECT_EQ(toNativeSeparators("a\\b/c"), "a\\b/c");
}

// A suite name of its own is needed, because GoogleTest rejects TEST and TEST_F in one suite.
TEST(LyricPathNames, FilenameAndSuffix)
{
    struct Case {
        char const* text;
        char const* stem;
        char const* ext;
    };
    // The last dot splits the name, unless the name starts with its single dot or is "..". "name."
    // and "name" give the same two parts, so the parts can't always rebuild the name.
    Case const cases[] = {
        {"dir/archive.tar.gz", "archive.tar", "gz"},
        {"file", "file", ""},
        {"a.b.c", "a.b", "c"},
        {"name.", "name", ""},
        {".profile", ".profile", ""},
        {"/x/.", ".", ""},
        {"..", "..", ""},
        {"dir/", "", ""},
        {"C:\\dir\\pic.PNG", "pic", "PNG"},
        {"", "", ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(filename(c.text), c.stem);
        EXPECT_EQ(suffix(c.text), c.ext);
    }
}

TEST(LyricPathNames, RandomFilenamesUseAll62CharactersUniformly)
{
    std::string const set = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = generateRandomFilename("png", 8);
    ASSERT_EQ(name.size(), 12u);
    EXPECT_EQ(name.substr(8), ".png");
    for (char c : name.substr(0, 8))
        EXPECT_NE(set.find(c), std::string::npos) << c;
    EXPECT_EQ(generateRandomFilename("", 0), ".");

    // Chi-square of 62 000 draws against the uniform distribution (61
    // degrees of freedom; 110 lies beyond the 0.9999 quantile).
    std::string many = generateRandomFilename("x", 62000);
    // 62000 draws over 62 characters make 1000 the expected count; a character seen 1030 times
    // adds 900 / 1000 = 0.9 to the sum.
    std::map<char, int> counts;
    for (char c : many.substr(0, 62000))
        ++counts[c];
    ASSERT_EQ(counts.size(), 62u);
    double chi2 = 0;
    for (auto const& [c, n] : counts) {
        EXPECT_NE(set.find(c), std::string::npos);
        chi2 += (n - 1000.0) * (n - 1000.0) / 1000.0;
    }
    EXPECT_LT(chi2, 110.0);
    EXPECT_NE(generateRandomFilename("x", 16), generateRandomFilename("x", 16));
}

TEST_F(LyricPath, RandomFilesAreCreatedExclusivelyForTheOwner)
{
    std::string error;
    std::string path = createRandomFile(root + "/x", "tmp", 10, &error);
    ASSERT_FALSE(path.empty()) << error;
    // rfind with position 0 tests whether the path starts with the folder.
    EXPECT_EQ(path.rfind(root + "/x/", 0), 0u);
    EXPECT_EQ(suffix(path), "tmp");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);

    // Cleared so that the text checked below must come from the failing call.
    error.clear();
    EXPECT_EQ(createRandomFile(root + "/none", "tmp", 10, &error), "");
    EXPECT_FALSE(error.empty());
    // Length 0 is refused here, though generateRandomFilename accepts it.
    EXPECT_EQ(createRandomFile(root, "tmp", 0, &error), "");
}
