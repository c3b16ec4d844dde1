/*
 * Checks Conf, a JSON store addressed by slash-separated key paths, against real files: a
 * successful set writes the document out, and a later instance loads it again. The fixture gives
 * each test a fresh folder and wraps the C-style calls, whose error texts must be freed and whose
 * data buffer must be released before the next such get. Later tests turn to harder targets: a
 * missing folder, pipes, links, corrupt input, and a process that dies between writing the
 * temporary file and renaming it. The last test covers path splitting and lookup without the
 * fixture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/conf.h"
#include "tests/support/logcapture.h"
#include "testtmp.h"

namespace {

// The texts Conf hands back through its error output.
const char* const kNoPath = "Conf::get => path does not exist";
const char* const kNotFreed = "Conf::get => private internal serialized Data not freed";
const char* const kParseError = "Conf::set => JSON parsing error";
const char* const kWriteError = "Conf::set => unable to write configuration file";

// A file that cannot be opened yields an empty string, not an error, so a missing file shows up as
// a failed comparison or a JSON parse exception.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream closes at the end of the statement, so the text is written out before the
// caller goes on to build a Conf that loads it.
void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The configuration folder of every Conf in these tests is a fresh temporary
// folder: XDG_CONFIG_HOME points there.
class ConfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This has to happen before a test builds its Conf, because the constructor already loads
        // the file.
        folder = makeTestFolder("conf");
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        file = folder + "/Lyric/test.json";
    }

    // Fetches a value as JSON text through the C-style get. On failure the result is "" and the
    // message goes to error, if given.
    std::string get(Conf& conf, const char* path, std::string* error = nullptr)
    {
        // Junk start values: the failure branch can then prove that get itself set the pointer to
        // null and the length to 0.
        char* data = reinterpret_cast<char*>(1);
        char* err = nullptr;
        std::uint64_t length = 99;
        conf.get(path, &data, &length, &err);
        std::string result;
        if (err) {
            if (error)
                *error = err;
            std::free(err);
            EXPECT_EQ(length, 0u);
            EXPECT_EQ(data, nullptr);
        } else {
            // Copy first, then release: the buffer belongs to conf, and as long as it is held the
            // next C-style get is refused with kNotFreed.
            result.assign(data, length);
            conf.release();
        }
        return result;
    }

    // Returns the error text, or "" on success. Exceptions from Conf::set pass through, which the
    // refused merge test relies on.
    std::string set(Conf& conf, const char* path, const std::string& text)
    {
        char* err = nullptr;
        conf.set(path, text.data(), text.size(), &err);
        std::string result = err ? err : "";
        std::free(err);
        return result;
    }

    std::string folder;
    std::string file;
};

} // namespace

TEST_F(ConfTest, FileLivesInTheLyricFolderOfTheConfigurationFolder)
{
    Conf conf("test.json");
    EXPECT_EQ(conf.filePath(), file);
    EXPECT_TRUE(conf.directoryExists(folder + "/Lyric"));
    EXPECT_FALSE(conf.directoryExists(file));

    // Without XDG_CONFIG_HOME, ~/.config is used (HOME points at the test folder).
    std::string home = folder + "/home";
    std::filesystem::create_directories(home);
    const char* oldHome = std::getenv("HOME");
    // Copied because the later setenv may invalidate the pointer that getenv returned.
    std::string savedHome = oldHome ? oldHome : "";
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(conf.getConfFilePath("x.json"), home + "/.config/Lyric/x.json");
    // Only home itself was created above, so getConfFilePath must have made .config/Lyric on the
    // way.
    EXPECT_TRUE(conf.directoryExists(home + "/.config/Lyric"));
    if (oldHome)
        ::setenv("HOME", savedHome.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
}

TEST_F(ConfTest, RoundTripsByKeyPath)
{
    {
        Conf conf("test.json");
        std::string error;
        EXPECT_EQ(get(conf, "settings", &error), "");
        EXPECT_EQ(error, kNoPath);

        EXPECT_EQ(set(conf, "a/b", "5"), "");
        // The file is indented by four spaces and ends in a newline, while get returns the same
        // value in compact form.
        EXPECT_EQ(readFile(file), "{\n    \"a\": {\n        \"b\": 5\n    }\n}\n");
        EXPECT_EQ(get(conf, "a"), "{\"b\":5}");
        EXPECT_EQ(get(conf, "/a//b/"), "5");

        // Setting a/c merges into the object at a: b stays beside the new c.
        EXPECT_EQ(set(conf, "a/c", "true"), "");
        EXPECT_EQ(get(conf, "a"), "{\"b\":5,\"c\":true}");
        EXPECT_EQ(set(conf, "settings/2024/tessellineartolerance", "0.25"), "");
        // An object is merged too, not swapped in: the tolerance of 0.25 set just before is still
        // there when the second instance reads it below.
        EXPECT_EQ(set(conf, "settings/2024", "{\"enableTesselation\": true, \"name\": \"é\"}"), "");
        EXPECT_EQ(get(conf, "settings/2024/name"), "\"é\"");
    }
    // A new instance reads what the first wrote.
    Conf again("test.json");
    EXPECT_EQ(again.get(std::string("settings/2024/tessellineartolerance")), nlohmann::json(0.25));
    EXPECT_EQ(again.get(std::string("settings/2024/enableTesselation")), nlohmann::json(true));
    EXPECT_EQ(again.get(std::string("a")), nlohmann::json::parse("{\"b\":5,\"c\":true}"));
    // This overload returns a JSON value and has no error output, so a missing path comes back as
    // null.
    EXPECT_TRUE(again.get(std::string("a/missing")).is_null());
    // An empty path has no keys and names the whole document.
    EXPECT_EQ(again.get(std::string("")), nlohmann::json::parse(readFile(file)));
}

TEST_F(ConfTest, ReplacingAndRefusedMerges)
{
    Conf conf("test.json");
    EXPECT_EQ(set(conf, "a/b", "5"), "");
    // A plain value does replace an object: {"b":5} is gone and a is 7.
    EXPECT_EQ(set(conf, "a", "7"), "");
    EXPECT_EQ(get(conf, "a"), "7");
    std::string before = readFile(file);
    // With a now the number 7, there is no object to merge b into. The JSON library's exception
    // leaves set instead of becoming an error text, and the file keeps its bytes.
    try {
        set(conf, "a/b", "1");
        FAIL() << "expected a type error";
    } catch (const nlohmann::json::type_error& e) {
        EXPECT_EQ(e.id, 312);
    }
    EXPECT_EQ(readFile(file), before);

    EXPECT_EQ(set(conf, "x", "{"), kParseError);
    EXPECT_EQ(set(conf, "x", ""), kParseError);
    // A second value after the first is an error in set, although the same kind of trailing text
    // is ignored when a file is loaded.
    EXPECT_EQ(set(conf, "x", "1 2"), kParseError);
    std::string error;
    get(conf, "x", &error);
    EXPECT_EQ(error, kNoPath);
    EXPECT_EQ(readFile(file), before);

    EXPECT_THROW(conf.get(nullptr, nullptr, nullptr, nullptr), std::logic_error);
    EXPECT_THROW(conf.setFilePath(nullptr), std::logic_error);
}

TEST_F(ConfTest, CStyleBufferIsHeldUntilReleased)
{
    Conf conf("test.json");
    set(conf, "a/b", "\"text\"");
    char* first = nullptr;
    std::uint64_t length = 0;
    char* err = nullptr;
    conf.get("a/b", &first, &length, &err);
    ASSERT_EQ(err, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first, length), "\"text\"");

    // A marker that is never dereferenced. The refused get must leave this pointer alone, yet it
    // still reports the length of the value asked for, here the 12 bytes of {"b":"text"}.
    char* second = reinterpret_cast<char*>(0x1234);
    conf.get("a", &second, &length, &err);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err, kNotFreed);
    std::free(err);
    EXPECT_EQ(second, reinterpret_cast<char*>(0x1234));
    EXPECT_EQ(length, std::string("{\"b\":\"text\"}").size());

    // The value-returning get leaves the host's buffer alone.
    EXPECT_EQ(conf.get(std::string("a/b")), nlohmann::json("text"));
    // Built without a length, so this also needs the held buffer to be null-terminated.
    EXPECT_EQ(std::string(first), "\"text\"");
    conf.release();
    EXPECT_EQ(get(conf, "a"), "{\"b\":\"text\"}");
}

TEST_F(ConfTest, NewFilePathGetsTheWholeDocument)
{
    Conf conf("test.json");
    set(conf, "a/b", "5");
    std::string other = folder + "/other.json";
    conf.setFilePath(other.c_str());
    // Changing the path writes nothing by itself; the next set creates the file with everything in
    // memory, a/b included, and the old file stays as it was.
    EXPECT_FALSE(std::filesystem::exists(other));
    set(conf, "c", "1");
    EXPECT_EQ(nlohmann::json::parse(readFile(other)), nlohmann::json::parse("{\"a\":{\"b\":5},\"c\":1}"));
    EXPECT_EQ(nlohmann::json::parse(readFile(file)), nlohmann::json::parse("{\"a\":{\"b\":5}}"));

    // A folder that is not there: the failure is reported, memory keeps the value.
    std::string missing = folder + "/no/such/folder/c.json";
    conf.setFilePath(missing.c_str());
    EXPECT_EQ(set(conf, "d", "2"), kWriteError);
    EXPECT_EQ(get(conf, "d"), "2");
}

// A configuration file that is a pipe or a device is written into, never
// replaced by a plain file (which, for /dev/null or /dev/full, would take the
// device away from every other program); one that is a link keeps its link.
TEST_F(ConfTest, PipesAndLinksStayWhatTheyAre)
{
    Conf conf("test.json");
    const std::string pipe = folder + "/conf.fifo";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

    // Nobody reads the pipe: refused at once, not waited on.
    conf.setFilePath(pipe.c_str());
    // Opening a pipe for writing normally blocks until a reader appears, which would hang the test
    // here.
    EXPECT_EQ(set(conf, "p", "1"), kWriteError);
    struct stat st;
    ASSERT_EQ(::stat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A reader takes the document through the pipe.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // The reader must be open before this call but reads only after it, so the small document
    // waits in the pipe's buffer meanwhile.
    EXPECT_EQ(set(conf, "p", "2"), "");
    std::string received(4096, '\0');
    const ssize_t n = ::read(reader, received.data(), received.size());
    ::close(reader);
    ASSERT_GT(n, 0);
    // Cut to the bytes received; the zero bytes left over from the 4096 would make the parse fail.
    received.resize(static_cast<size_t>(n));
    EXPECT_EQ(nlohmann::json::parse(received)["p"], nlohmann::json(2));
    ASSERT_EQ(::stat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A link: the file it names takes the document.
    const std::string real = folder + "/real.json", link = folder + "/link.json";
    writeFile(real, "{}");
    std::filesystem::create_symlink(real, link);
    conf.setFilePath(link.c_str());
    EXPECT_EQ(set(conf, "q", "3"), "");
    // Renaming a temporary file onto the link's own path would have put a plain file in its place.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(nlohmann::json::parse(readFile(real))["q"], nlohmann::json(3));
}

TEST_F(ConfTest, TrailingTextAfterTheDocumentIsIgnored)
{
    // No Conf has run yet to create the folder, so the test makes it before placing a file there.
    std::filesystem::create_directories(folder + "/Lyric");
    writeFile(file, "{\"k\": [1, 2]} trailing words");
    Conf conf("test.json");
    EXPECT_EQ(get(conf, "k"), "[1,2]");
    writeFile(file, "");
    // An empty file loads as a document without keys, so the lookup reports a missing path and not
    // a parse error.
    Conf empty("test.json");
    std::string error;
    get(empty, "k", &error);
    EXPECT_EQ(error, kNoPath);
}

TEST_F(ConfTest, CorruptFileIsSetAsideAndLaterCallsWork)
{
    std::filesystem::create_directories(folder + "/Lyric");
    const std::string corrupt = "{\"a\": {\"b\": 5}, \"c\": [1, 2";
    writeFile(file, corrupt);
    LogCapture& log = LogCapture::instance();
    // Cleared so that the message found below can only come from this load.
    log.clear();
    std::unique_ptr<Conf> conf;
    ASSERT_NO_THROW(conf = std::make_unique<Conf>("test.json"));
    EXPECT_TRUE(log.contains(kError, "Conf::loadConfig : cannot parse " + file));
    EXPECT_EQ(readFile(file + ".corrupt"), corrupt);
    // The bad file was moved, not copied, so its name is free and the next set starts a new
    // document holding only a/b.
    EXPECT_FALSE(std::filesystem::exists(file));

    std::string error;
    EXPECT_NO_THROW(get(*conf, "a", &error));
    EXPECT_EQ(error, kNoPath);
    EXPECT_EQ(set(*conf, "a/b", "6"), "");
    EXPECT_EQ(nlohmann::json::parse(readFile(file)), nlohmann::json::parse("{\"a\":{\"b\":6}}"));
}

TEST_F(ConfTest, CrashBetweenWriteAndRenameKeepsTheOldFile)
{
    {
        Conf conf("test.json");
        set(conf, "a/b", "5");
    }
    const std::string before = readFile(file);

    // The crash is played out in a child process: the hook is set in the child's memory only, and
    // _exit ends it at once without running destructors. Status 7 proves that the hook was
    // reached, as falling through would give 0.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Conf conf("test.json");
        Conf::s_beforeRename = [](const std::string&) { ::_exit(7); };
        char* err = nullptr;
        conf.set("a/b", "6", 1, &err);
        ::_exit(0); // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);

    EXPECT_EQ(readFile(file), before);
    Conf after("test.json");
    EXPECT_EQ(after.get(std::string("a/b")), nlohmann::json(5));
    // The unfinished temporary file was complete but never took the name.
    int temporaries = 0;
    // Temporary files sit in the same folder under names that begin with ".test.json."; rfind with
    // position 0 tests for that prefix.
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/Lyric"))
        if (entry.path().filename().string().rfind(".test.json.", 0) == 0) {
            ++temporaries;
            EXPECT_EQ(nlohmann::json::parse(readFile(entry.path().string())),
                      nlohmann::json::parse("{\"a\":{\"b\":6}}"));
        }
    EXPECT_EQ(temporaries, 1);
}

TEST(ConfPaths, SplitPointAndNest)
{
    using Keys = std::vector<std::string>;
    struct Case {
        const char* path;
        Keys keys;
    };
    // Empty parts vanish, so "a//b/" gives a and b. The "~1" stays as written, whereas JSON
    // Pointer syntax would read it as an escaped slash.
    const Case cases[] = {
        {"a/b", {"a", "b"}},   {"/a/b", {"a", "b"}}, {"a//b/", {"a", "b"}},
        {"", {}},              {"/", {}},            {"~1x/0", {"~1x", "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Conf::splitPath(c.path), c.keys);
    }

    ::setenv("XDG_CONFIG_HOME", makeTestFolder("confpaths").c_str(), 1);
    Conf conf("paths.json");
    nlohmann::json root = nlohmann::json::parse(R"({"a": {"b": 5, "l": [1, 2]}})");
    ASSERT_NE(conf.jsonPointer(root, "a/b"), nullptr);
    EXPECT_EQ(*conf.jsonPointer(root, "a/b"), 5);
    // The result points into root and is no copy; with no keys to follow it is root itself.
    EXPECT_EQ(conf.jsonPointer(root, ""), &root);
    EXPECT_EQ(conf.jsonPointer(root, "a/l/0"), nullptr); // an array index is an ordinary key
    EXPECT_EQ(conf.jsonPointer(root, "a/b/c"), nullptr);
    EXPECT_EQ(conf.createNestedJson("a/b", 5), nlohmann::json::parse(R"({"a": {"b": 5}})"));
    // With no keys there is nothing to wrap, so the value comes back bare.
    EXPECT_EQ(conf.createNestedJson("", 5), nlohmann::json(5));
}
