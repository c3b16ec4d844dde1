// The engine's C API in a process that never initialised the engine: work
// that needs it is refused with a message that says so, and with no log
// sink of the host's the messages go to standard error.
#include "api/gable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

std::mutex g_mutex;
std::vector<std::string> g_messages;

void collect(uint64_t, const char* text, int type)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_messages.push_back(std::to_string(type) + " " + text);
}

bool logged(const std::string& piece)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const std::string& m : g_messages)
        if (m.find(piece) != std::string::npos)
            return true;
    return false;
}

// What the call wrote to standard error.
template <typename F>
std::string standardErrorOf(F&& call)
{
    const char* base = std::getenv("GABLE_TEST_TMP");
    const std::string path = std::string(base ? base : "/tmp") + "/uninitialised-stderr-" + std::to_string(::getpid());
    std::fflush(stderr);
    const int saved = ::dup(2);
    FILE* file = std::fopen(path.c_str(), "w");
    ::dup2(::fileno(file), 2);
    call();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(file);
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return text;
}

const std::string kScene = R"(<?xml version="1.0"?><lyricroot version="12.2.8"><prm defaultsetup="main"/></lyricroot>)";

} // namespace

TEST(GableApiUninitialised, WorkIsRefusedWithAMessageThatSaysWhy)
{
    gable_renderer_t renderer = gableRendererCreate();
    ASSERT_NE(renderer.ptr, nullptr);

    // No sink of the host's yet: the refusal reaches standard error.
    const std::string shown = standardErrorOf([&] {
        EXPECT_FALSE(gableRendererStartData(renderer, kScene.data(), static_cast<unsigned>(kScene.size())));
    });
    EXPECT_NE(shown.find("gableRendererStartData : the engine is not initialised; call gableGlobalInitialize first"),
              std::string::npos)
        << shown;

    // Once the host has a sink of its own, standard error stays quiet.
    addGableLogMessageCallbackSink(collect, 0, "%v");
    std::string quiet = standardErrorOf([&] { EXPECT_FALSE(gableRendererStart(renderer, "scene.lyxml")); });
    EXPECT_EQ(quiet, "");
    EXPECT_TRUE(logged("16 gableRendererStart : the engine is not initialised"));

    EXPECT_FALSE(gableRendererStartData(renderer, nullptr, 100));
    EXPECT_TRUE(std::isnan(gableGetD65Value(5.5e-7)));
    EXPECT_TRUE(logged("gableGetD65Value : the engine is not initialised"));

    gable_server_t server = gableServerCreate();
    EXPECT_EQ(gableServerOpenBlocking(server, 0), 0);
    EXPECT_TRUE(logged("gableServerOpenBlocking : the engine is not initialised"));
    gableServerRelease(&server);

    // The renderer never started: it stays idle, with nothing to report.
    EXPECT_EQ(gableRendererGetStatistic(renderer, 0), 0.0);
    gableRendererRelease(&renderer);
}
