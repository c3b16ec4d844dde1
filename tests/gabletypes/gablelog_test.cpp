/*
 * Drives the process-wide logger through its macros and checks what comes out at callback, stderr
 * and file sinks. A message has to pass the logger's level and then the level of a sink; the tests
 * move both and read the result from a Collector, from captured stderr or from a file. Since the
 * logger is a singleton, the fixture resets it before and after a test, so sinks and levels don't
 * leak into the next one. The last tests log from inside a callback, where messages are kept back
 * until the callback returns and their number is bounded.
 */
#include "gabletypes/gablelog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Message {
    // Text as the callback sink hands it over, its "\r\n" included.
    std::string text;
    // The message type as a number: 1 trace, 2 debug, 4 info, 8 warning, 16 error, 32 critical.
    int type;
};

// Records what a callback sink delivers. The sink holds only the object's address as an integer,
// so the Collector must stay alive and in place for as long as messages can reach that sink.
struct Collector {
    std::mutex mutex;
    std::vector<Message> messages;
    static void callback(unsigned long long user, char const* text, int type)
    {
        auto* self = reinterpret_cast<Collector*>(user);
        // Several threads may log at once, so the vector grows under the lock. The tests read
        // messages without it, which holds only once the logging threads are joined.
        std::lock_guard<std::mutex> lock(self->mutex);
        self->messages.push_back({text, type});
    }
    unsigned long long user() { return reinterpret_cast<unsigned long long>(this); }
};

// Every test starts from a fresh logger without sinks, at level info, with
// verbose mode off.
class GableLogTest : public ::testing::Test {
protected:
    // Verbose mode is set back in a step of its own, next to initLogger, so that a test which
    // changed it can't alter the levels seen by the next one.
    void SetUp() override
    {
        log = GableLog::getInstance();
        log->initLogger();
        log->setVerboseMode(VerboseNormal);
    }
    // The sinks added by a test point at objects local to its body, which are gone by now.
    // Resetting here drops those sinks before anything else can log to them.
    void TearDown() override
    {
        log->initLogger();
        log->setVerboseMode(VerboseNormal);
    }
    // Makes a new folder under GABLE_TEST_TMP, or under /tmp if that is unset or empty. The result
    // of mkdir is ignored because the parent usually exists already; if it can't be made, mkdtemp
    // fails and the expectation reports it.
    std::string tempFolder()
    {
        char const* base = std::getenv("GABLE_TEST_TMP");
        std::string parent = base && *base ? base : "/tmp";
        ::mkdir(parent.c_str(), 0700);
        std::string pattern = parent + "/gablelog-XXXXXX";
        // mkdtemp replaces the XXXXXX in the string's own buffer, so afterwards pattern is the
        // name of the real folder.
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        folders.push_back(pattern);
        return pattern;
    }
    // Runs after TearDown, so the logger has been reset and its file sinks dropped before their
    // folders are removed.
    ~GableLogTest() override
    {
        for (auto const& f : folders)
            std::system(("rm -rf '" + f + "'").c_str());
    }
    GableLog* log = nullptr;
    std::vector<std::string> folders;
};

// Returns the file's bytes unchanged, so the size of the result is the size on disk. A file that
// can't be opened gives an empty string, which is why a check for non-empty text also proves that
// the file exists.
std::string readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

// Only the five single types from debug to critical have a level of their own. None, the bare
// value 1 and the combined masks fall through to trace, the most permissive level.
TEST_F(GableLogTest, SingletonAndTypeLevels)
{
    EXPECT_EQ(GableLog::getInstance(), log);
    struct Case {
        GableMessageType_t type;
        spdlog::level::level_enum level;
    };
    Case const cases[] = {
        {GableMessageType_t::Debug, spdlog::level::debug},
        {GableMessageType_t::Info, spdlog::level::info},
        {GableMessageType_t::Warning, spdlog::level::warn},
        {GableMessageType_t::Error, spdlog::level::err},
        {GableMessageType_t::Critcal, spdlog::level::critical},
        {GableMessageType_t::None, spdlog::level::trace},
        {static_cast<GableMessageType_t>(1), spdlog::level::trace},
        {GableMessageType_t::All, spdlog::level::trace},
        {GableMessageType_t::Default, spdlog::level::trace},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        EXPECT_EQ(GableLog::levelFromType(c.type), c.level);
    }
    // The masks are sums of the single types: 1+2+4+8+16+32 is 63, and Default leaves out trace
    // and debug, 4+8+16+32 being 60.
    EXPECT_EQ(static_cast<int>(GableMessageType_t::All), 63);
    EXPECT_EQ(static_cast<int>(GableMessageType_t::Default), 60);
    ASSERT_NE(log->logger(), nullptr);
    EXPECT_EQ(log->logger()->name(), "GableLogger");
    EXPECT_EQ(log->logger()->level(), spdlog::level::info);
    // No level flushes by itself, so a test that reads a file or stderr has to call flushLogger
    // first.
    EXPECT_EQ(log->logger()->flush_level(), spdlog::level::off);
}

TEST_F(GableLogTest, CallbackSinkTypesAndLineEndings)
{
    Collector c;
    log->addGableLogMessageCallbackSink(&Collector::callback, c.user(), "%l|%v",
                                        GableMessageType_t::Debug);
    // At the default logger level info, debug stops at the logger.
    GABLE_LOG_DEBUG("hidden");
    // Logger and sink now both stand at debug. Trace lies below that, and the five levels from
    // debug up come through.
    log->setGableLogLevelLogger(GableMessageType_t::Debug);
    GABLE_LOG_TRACE("filtered by the sink");
    GABLE_LOG_DEBUG("d {}", 1);
    GABLE_LOG_INFO("i");
    GABLE_LOG_WARN("w");
    GABLE_LOG_ERROR("e");
    GABLE_LOG_CRITICAL("c");
    struct Expected {
        char const* text;
        int type;
    };
    // A callback sink ends its lines with "\r\n", whereas the stderr and file sinks further down
    // end theirs with "\n".
    Expected const expected[] = {
        {"debug|d 1\r\n", 2}, {"info|i\r\n", 4},     {"warning|w\r\n", 8},
        {"error|e\r\n", 16},  {"critical|c\r\n", 32},
    };
    ASSERT_EQ(c.messages.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(c.messages[i].text, expected[i].text);
        EXPECT_EQ(c.messages[i].type, expected[i].type);
    }

    // Logger and sink at trace: trace messages arrive tagged 1.
    Collector t;
    log->addGableLogMessageCallbackSink(&Collector::callback, t.user(), "%v",
                                        GableMessageType_t::All);
    // Default is a mask and not a single type, so it turns into trace and opens the logger fully.
    // From here on only the sinks' own levels filter.
    log->setGableLogLevelLogger(GableMessageType_t::Default);
    GABLE_LOG_TRACE("t");
    ASSERT_EQ(t.messages.size(), 1u);
    EXPECT_EQ(t.messages[0].text, "t\r\n");
    EXPECT_EQ(t.messages[0].type, 1);
    EXPECT_EQ(c.messages.size(), std::size(expected)); // still filtered there
}

// The same warning arrives as type 2 with verbose mode off and as type 8 with it on. A message
// logged as VerboseNormal keeps its level even while the mode is off, as the fourth one shows.
TEST_F(GableLogTest, VerboseOnlyMessagesAreDemotedUnlessVerbose)
{
    Collector c;
    log->addGableLogMessageCallbackSink(&Collector::callback, c.user(), "%v",
                                        GableMessageType_t::Debug);
    log->setGableLogLevelLogger(GableMessageType_t::Debug);
    GABLE_LOG_VERBOSE(spdlog::level::warn, "v");
    log->setVerboseMode(VerboseOnly);
    GABLE_LOG_VERBOSE(spdlog::level::warn, "v");
    log->setVerboseMode(static_cast<VerboseMode_t>(5)); // any non-zero mode is on
    GABLE_LOG_VERBOSE(spdlog::level::err, "v");
    log->setVerboseMode(VerboseNormal);
    GABLE_LOG(spdlog::level::warn, VerboseNormal, "n");
    ASSERT_EQ(c.messages.size(), 4u);
    EXPECT_EQ(c.messages[0].type, 2);
    EXPECT_EQ(c.messages[1].type, 8);
    EXPECT_EQ(c.messages[2].type, 16);
    EXPECT_EQ(c.messages[3].type, 8);

    // Demoted to debug, a verbose-only message stops at a logger at info.
    log->setGableLogLevelLogger(GableMessageType_t::Info);
    GABLE_LOG_VERBOSE(spdlog::level::warn, "gone");
    EXPECT_EQ(c.messages.size(), 4u);
}

// A pattern set on the logger replaces that of the sinks already present but not of one added
// later: early changes from "%v" to "P %v", while late prints in the default format.
TEST_F(GableLogTest, PatternsAndArgumentsAreKeptApart)
{
    Collector early;
    log->addGableLogMessageCallbackSink(&Collector::callback, early.user(), "%v",
                                        GableMessageType_t::Info);
    log->setGableLogPattern("P %v");
    Collector late;
    log->addGableLogMessageCallbackSink(&Collector::callback, late.user(), "",
                                        GableMessageType_t::Info);
    // Text from a document is an argument: braces in it are not a format.
    std::string fromDocument = "{} {:x} %s";
    GABLE_LOG_INFO("name {}", fromDocument);
    ASSERT_EQ(early.messages.size(), 1u);
    EXPECT_EQ(early.messages[0].text, "P name {} {:x} %s\r\n");
    ASSERT_EQ(late.messages.size(), 1u);
    std::string const& text = late.messages[0].text;
    // spdlog's default format: time, logger name, level, source, text.
    EXPECT_NE(text.find("] [GableLogger] [info] [gablelog_test.cpp:"), std::string::npos) << text;
    // The time and the source line number vary, so the text is checked in pieces: its first
    // bracket, the part from the logger name to the file name, and this tail, which starts with
    // the bracket closing the source.
    std::string const tail = "] name {} {:x} %s\r\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.front(), '[');
}

// The logger is opened to trace, so the missing warning and info lines are the work of the sink,
// which takes no type and has its own fixed threshold.
TEST_F(GableLogTest, StderrSinkShowsOnlyErrors)
{
    log->setGableLogLevelLogger(GableMessageType_t::All);
    log->addGableLogStderrSink("%l:%v");
    testing::internal::CaptureStderr();
    GABLE_LOG_WARN("warn");
    GABLE_LOG_INFO("info");
    GABLE_LOG_ERROR("err");
    GABLE_LOG_CRITICAL("crit");
    // The sink's output has to be flushed before the capture ends, or the text could come out too
    // late to be compared.
    log->flushLogger();
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "error:err\ncritical:crit\n");
}

TEST_F(GableLogTest, FileSinksTruncateRotateAndReportFailures)
{
    std::string dir = tempFolder();
    std::string file = dir + "/log.txt";
    // The temporary stream closes at the end of this statement, so the old contents are on disk
    // before the sink opens the file and must truncate it.
    std::ofstream(file) << "old contents\n";
    ASSERT_TRUE(log->addGableLogFileSink(file, "%l %v", GableMessageType_t::Info));
    GABLE_LOG_INFO("first");
    log->flushLogger();
    EXPECT_EQ(readFile(file), "info first\n");

    std::string rotating = dir + "/rot.txt";
    ASSERT_TRUE(log->addGableLogRotatingFileSink(rotating, "%v", GableMessageType_t::Info, 100, 2));
    for (int i = 0; i < 40; ++i)
        GABLE_LOG_INFO("line {:02}", i);
    log->flushLogger();
    std::string current = readFile(rotating);
    EXPECT_LE(current.size(), 100u);
    EXPECT_NE(current.find("line 39\n"), std::string::npos);
    EXPECT_FALSE(readFile(dir + "/rot.1.txt").empty());
    EXPECT_FALSE(readFile(dir + "/rot.2.txt").empty());
    struct stat st;
    EXPECT_NE(::stat((dir + "/rot.3.txt").c_str(), &st), 0);

    // A file that cannot be opened is refused and reported on the other sinks.
    Collector c;
    log->addGableLogMessageCallbackSink(&Collector::callback, c.user(), "%v",
                                        GableMessageType_t::Error);
    struct Case {
        bool rotating;
        char const* prefix;
    };
    Case const cases[] = {
        {false, "GableLog::addGableLogFileSink : cannot open "},
        {true, "GableLog::addGableLogRotatingFileSink : cannot open "},
    };
    // The path runs through a regular file, so opening it fails whatever rights the user running
    // the test has.
    std::string blocked = file + "/inside.txt"; // a file is no folder
    for (Case const& k : cases) {
        SCOPED_TRACE(k.prefix);
        c.messages.clear();
        bool added = k.rotating ? log->addGableLogRotatingFileSink(blocked, "", GableMessageType_t::Info, 100, 1)
                                : log->addGableLogFileSink(blocked, "", GableMessageType_t::Info);
        EXPECT_FALSE(added);
        ASSERT_EQ(c.messages.size(), 1u);
        // rfind from position 0 matches only at the start, so this tests for a prefix and leaves
        // open what follows the path.
        EXPECT_EQ(c.messages[0].text.rfind(std::string(k.prefix) + blocked, 0), 0u);
        EXPECT_EQ(c.messages[0].type, 16);
    }
}

TEST_F(GableLogTest, NoSinkIsSilentAndManyThreadsLogSafely)
{
    GABLE_LOG_ERROR("nobody listens");
    Collector c;
    log->addGableLogMessageCallbackSink(&Collector::callback, c.user(), "%v",
                                        GableMessageType_t::Info);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                GABLE_LOG_INFO("thread {} message {}", t, i);
        });
    // Joining comes before the messages are read; 4 threads of 200 messages must give exactly 800,
    // none lost or doubled.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(c.messages.size(), 800u);
    for (auto const& m : c.messages)
        EXPECT_EQ(m.text.substr(m.text.size() - 2), "\r\n");
}

namespace {

// A host callback that logs again, as a script handling a message might.
struct Reentrant {
    // Takes no lock, as its test logs from a single thread. It logs on each call, its own message
    // included.
    static void callback(unsigned long long user, char const* text, int)
    {
        auto* self = reinterpret_cast<Reentrant*>(user);
        self->texts.push_back(text);
        GABLE_LOG_ERROR("from inside the callback");
    }
    std::vector<std::string> texts;
};

} // namespace

// What a callback logs reaches the sinks after it returns, once: the
// callback answers that message too, and what it logs then is dropped, so
// a callback that logs on every message ends.
TEST_F(GableLogTest, LoggingFromInsideACallbackDoesNotHang)
{
    Reentrant r;
    Collector c;
    log->addGableLogMessageCallbackSink(&Reentrant::callback, reinterpret_cast<unsigned long long>(&r),
                                        "%v", GableMessageType_t::Info);
    log->addGableLogMessageCallbackSink(&Collector::callback, c.user(), "%l|%v", GableMessageType_t::Info);
    GABLE_LOG_INFO("outer");
    GABLE_LOG_INFO("second");
    const std::string inner = "from inside the callback\r\n";
    EXPECT_EQ(r.texts, (std::vector<std::string>{"outer\r\n", inner, "second\r\n", inner}));
    // The Reentrant sink was added before the Collector, yet the inner message is second here:
    // "outer" reaches both sinks before the kept message is sent. Two outer messages with one
    // inner message each make four.
    ASSERT_EQ(c.messages.size(), 4u);
    EXPECT_EQ(c.messages[1].text, "error|" + inner);
    EXPECT_EQ(c.messages[1].type, 16);
}

namespace {

// Logs many messages, and below the sinks' level, from inside the callback.
struct Chatty {
    static void callback(unsigned long long user, char const* text, int)
    {
        auto* self = reinterpret_cast<Chatty*>(user);
        self->texts.push_back(text);
        // Only the first message sets off the burst; the kept ones, when delivered, are just
        // recorded.
        if (self->texts.size() == 1) {
            GABLE_LOG_DEBUG("below the level");
            for (int i = 0; i < 100; ++i)
                GABLE_LOG_WARN("kept {}", i);
        }
    }
    std::vector<std::string> texts;
};

} // namespace

TEST_F(GableLogTest, MessagesKeptInsideACallbackAreBoundedAndLevelled)
{
    Chatty chatty;
    log->addGableLogMessageCallbackSink(&Chatty::callback, reinterpret_cast<unsigned long long>(&chatty), "%v",
                                        GableMessageType_t::Info);
    GABLE_LOG_INFO("outer");
    // The outer message plus as many kept ones as the limit allows. The earliest are kept and the
    // rest dropped, so the last is numbered maxDeferred - 1. The debug message took no place,
    // since "kept 0" directly follows the outer one.
    ASSERT_EQ(chatty.texts.size(), 1u + GableLogDetail::maxDeferred);
    EXPECT_EQ(chatty.texts[1], "kept 0\r\n");
    EXPECT_EQ(chatty.texts.back(), "kept " + std::to_string(GableLogDetail::maxDeferred - 1) + "\r\n");
    // Nothing stays kept for a later message of the thread.
    GABLE_LOG_INFO("later");
    EXPECT_EQ(chatty.texts.back(), "later\r\n");
    EXPECT_EQ(chatty.texts.size(), 2u + GableLogDetail::maxDeferred);
}
