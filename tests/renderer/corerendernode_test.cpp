#include <gtest/gtest.h>

#include "core/imagebuffer.h"
#include "core/renderercontrol.h"
#include "core/samplers/hybridsobolsampler.h"
#include "core/scene.h"
#include "gableio/gablereader.h"
#include "nodes/instruments/abstractinstrument.h"
#include "nodes/scenenode/abstractscenenode.h"
#include "renderer/corerendernode.h"
#include "tests/support/logcapture.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using State = AbstractRenderNode::State;

// A camera at the origin looking down -z at a grey ball of radius 1 around
// (0, 0, -5) under a uniform sky of average radiance `radiance`
// (W m^-2 sr^-1 over the instrument's band). `ball` false leaves only the sky.
std::string sceneDocument(bool ball, double radiance, int width = 9, int height = 7, double focal = 0.036,
                          bool metropolis = false)
{
    std::ostringstream s;
    s << R"(<?xml version="1.0"?><lyricroot version="10.0.0">
        <instrument type="idealrectcam" name="cam" pos="0 0 0" forwards="0 0 -1" up="0 1 0"
                    sensor_width="0.036" focallength=")"
      << focal << R"(" fnumber="16" shutter="0.01">
          <sensor type="energy" name="sensor"/>
        </instrument>
        <environment type="uniform" name="sky" normalize="avgrad" value=")"
      << radiance << R"("/>
        <material type="generic" name="grey"/>
        <setup type="default" name="main" xresolution=")"
      << width << R"(" yresolution=")" << height << R"(" halttime="7" haltspp="9" lightpathdepth="0" metropolis=")"
      << (metropolis ? "true" : "false") << R"(">
          <instrument type="linked" name="instrument" target="cam"/>
          <environment type="linked" name="environment" target="sky"/>
        </setup>)";
    if (ball)
        s << R"(<geometry type="sphere" name="ball" radius="1"/>
        <instance geometry="ball" material="grey"><transform type="translate" values="0 0 -5"/></instance>)";
    s << R"(<prm defaultsetup="main"/></lyricroot>)";
    return s.str();
}

std::vector<uint8_t> bytesOf(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A core node whose handlers record into this harness; `run` executes a
// function on the node's command thread and waits for it.
class TestNode : public CoreRenderNode
{
public:
    explicit TestNode(const RenderConfig& config = RenderConfig()) : CoreRenderNode(config)
    {
        stateChangedHandler = [this](State s) {
            std::lock_guard<std::mutex> lock(mutex);
            states.push_back(s);
            cv.notify_all();
        };
        nodeReadyHandler = [this](double t, double spp, const std::string& address) {
            std::lock_guard<std::mutex> lock(mutex);
            ready.push_back({t, spp, address});
            cv.notify_all();
        };
        feedbackHandler = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            feedback.push_back(line);
            cv.notify_all();
        };
        messageHandler = [this](const std::string&, const std::string& text, int32_t type) {
            std::lock_guard<std::mutex> lock(mutex);
            messages.push_back({text, type});
        };
        bufferHandler = [this](const ImageBuffer& b) {
            std::lock_guard<std::mutex> lock(mutex);
            buffers.push_back(b);
            bufferStates.push_back(state());
            cv.notify_all();
        };
        runThread();
    }
    ~TestNode() override { shutdownThread(); }

    template <class F>
    auto run(F f)
    {
        std::packaged_task<decltype(f())()> task(f);
        auto result = task.get_future();
        post([&task] { task(); });
        return result.get();
    }

    template <class Pred>
    bool waitUntil(Pred pred, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return pred(); });
    }
    // The feedback lines that start with prefix, copied under the lock.
    std::vector<std::string> lines(const std::string& prefix)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (const std::string& l : feedback)
            if (l.compare(0, prefix.size(), prefix) == 0)
                out.push_back(l);
        return out;
    }
    bool waitState(State s, std::chrono::milliseconds timeout = 20s)
    {
        return waitUntil([&] { return !states.empty() && states.back() == s; }, timeout);
    }

    struct Ready
    {
        double haltTime, haltSpp;
        std::string address;
    };
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<State> states;
    std::vector<Ready> ready;
    std::vector<std::string> feedback;
    std::vector<ImageBuffer> buffers;
    std::vector<State> bufferStates;
    std::vector<std::pair<std::string, int32_t>> messages;
};

class CoreRenderNodeTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

std::vector<char> fromHex(const std::string& text)
{
    std::vector<char> bytes;
    std::string digits;
    for (char c : text)
        if (c != '\n')
            digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(char(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

} // namespace

TEST_F(CoreRenderNodeTest, ThreadCountFromTheConfiguration)
{
    const int h = std::max(1, int(std::thread::hardware_concurrency()));
    // A count the node does not take as given is warned about at the load,
    // with the count it takes; -1 leaves the choice to the node.
    struct Case { const char* value; int atConstruction; int atLoad; bool warned; };
    const std::string more = std::to_string(h + 3);
    const Case cases[] = {
        {nullptr, h, h, false}, {"-1", h, h, false},          {"0", h, h, true}, {"-5", h, h, true},
        {"abc", h, h, false},   {more.c_str(), h + 3, h, true}, {"1", 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "absent");
        LogCapture::instance().clear();
        RenderConfig config;
        if (c.value)
            config.set("num_threads", c.value);
        TestNode node(config);
        EXPECT_TRUE(node.isCore());
        EXPECT_EQ(node.run([&] { return node.threadCount(); }), c.atConstruction);
        // An unreadable document still sets the count, then ends the node.
        node.loadAsync(bytesOf("not a scene document"));
        ASSERT_TRUE(node.waitState(State::Stopped));
        EXPECT_EQ(node.run([&] { return node.threadCount(); }), c.atLoad);
        EXPECT_EQ(LogCapture::instance().containsPart(std::string("\"num_threads\" is ") + (c.value ? c.value : "")
                                                      + ", outside 1 to " + std::to_string(h)
                                                      + " (the hardware threads): rendering on " + std::to_string(h)
                                                      + " threads"),
                  c.warned);
        EXPECT_TRUE(node.ready.empty());
        EXPECT_EQ(node.states, (std::vector<State>{State::Loading, State::Stopped}));
    }
}

TEST(CoreRenderNodeDepth, LightPathDepthFromTheSetupAndTheInstrumentCap)
{
    struct Case { int setting, limit; unsigned depth; };
    for (const Case& c : {Case{0, 999, 1}, Case{-3, 999, 1}, Case{1, 999, 1}, Case{16, 999, 16},
                          Case{1200, 999, 999}, Case{16, 4, 4}}) {
        SCOPED_TRACE(testing::Message() << c.setting << " " << c.limit);
        EXPECT_EQ(CoreRenderNode::lightDepthFor(c.setting, c.limit), c.depth);
    }
}

// A lamp whose light leaves along its normal only (a Dirac emitter) above
// a grey floor, and a Lambertian one beside it: the path tracer cannot reach
// the first, and the owner is told so when the load ends; the bidirectional
// tracer carries it on its light paths and nothing is said.
TEST_F(CoreRenderNodeTest, TellsTheOwnerOfLightThePathTracerCannotReach)
{
    LogCapture::instance().clear(); // a logger whose warnings the load collects
    auto document = [](int lightPathDepth) {
        std::ostringstream s;
        s << R"(<?xml version="1.0"?><lyricroot version="12.2.8">
            <instrument type="orthocam" name="cam" pos="0 0 2" forwards="0 0 -1" up="0 1 0" width="1" height="1"/>
            <environment type="black" name="sky"/>
            <material type="generic" name="grey"/>
            <material type="generic" name="beam"><bsdf type="black" name="bsdf"/>
              <emitter type="dirac" name="emitter"/></material>
            <material type="generic" name="bulb"><bsdf type="black" name="bsdf"/>
              <emitter type="lambertian" name="emitter"/></material>
            <geometry type="sphere" name="ball" radius="0.1"/>
            <geometry type="mesh" name="square"><data><vertices>-1 -1 0 1 -1 0 1 1 0 -1 1 0</vertices>
              <normals>0 0 1 0 0 1 0 0 1 0 0 1</normals><tris type="v">0 1 2 0 2 3</tris></data></geometry>
            <instance geometry="square" material="grey"/>
            <instance geometry="square" material="beam"><transform type="scale" values="0.2"/>
              <transform type="translate" values="0 0 1"/></instance>
            <instance geometry="ball" material="bulb"><transform type="translate" values="3 0 1"/></instance>
            <setup type="default" name="main" xresolution="2" yresolution="2" lightpathdepth=")"
          << lightPathDepth << R"(">
              <instrument type="linked" name="instrument" target="cam"/>
              <environment type="linked" name="environment" target="sky"/>
            </setup><prm defaultsetup="main"/></lyricroot>)";
        return s.str();
    };
    struct Case { int lightPathDepth; bool told; };
    for (const Case c : {Case{1, true}, Case{2, false}, Case{8, false}}) {
        SCOPED_TRACE(c.lightPathDepth);
        RenderConfig config;
        config.set("num_threads", 1);
        TestNode node(config);
        node.loadAsync(bytesOf(document(c.lightPathDepth)));
        ASSERT_TRUE(node.waitUntil([&] { return !node.ready.empty(); }, 20s));
        std::vector<std::pair<std::string, int32_t>> told;
        {
            std::lock_guard<std::mutex> lock(node.mutex);
            for (const auto& m : node.messages)
                if (m.first.find("path tracer") != std::string::npos)
                    told.push_back(m);
        }
        if (c.told) {
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].second, kWarning);
            EXPECT_NE(told[0].first.find("material \"beam\""), std::string::npos) << told[0].first;
            EXPECT_NE(told[0].first.find("lightpathdepth"), std::string::npos) << told[0].first;
        } else {
            EXPECT_TRUE(told.empty()) << told.front().first;
        }
        node.stopAsync();
        ASSERT_TRUE(node.waitState(State::Stopped));
    }
}

// A start that arrives while the loader still works is refused with an
// error; the node stays loading and starts once it has reported ready.
TEST_F(CoreRenderNodeTest, StartBeforeTheLoadFinishedIsRefused)
{
    LogCapture::instance().clear();
    RenderConfig config;
    config.set("num_threads", 1);
    TestNode node(config);
    // Posted together from the command thread, so both run before the
    // loader can post the end of the load.
    node.run([&] {
        node.loadAsync(bytesOf(sceneDocument(false, 1.0, 3, 3)));
        node.startNodeAsync("", 0);
        return 0;
    });
    node.run([] { return 0; });
    EXPECT_TRUE(LogCapture::instance().contains(kError, "startnode command received before init is finished"));
    ASSERT_TRUE(node.waitUntil([&] { return !node.ready.empty(); }, 20s));
    EXPECT_EQ(node.states, std::vector<State>{State::Loading});
    node.startNodeAsync("", -1); // refused: no negative index
    node.startNodeAsync("", 2);
    ASSERT_TRUE(node.waitState(State::Rendering));
    EXPECT_EQ(node.run([&] { return node.nodeIndex(); }), 2);
    node.stopAsync();
    ASSERT_TRUE(node.waitState(State::Stopped));
}

TEST_F(CoreRenderNodeTest, StopBeforeTheLoadFinishedEndsWithoutAReadyReport)
{
    TestNode node;
    // Posted together from the command thread: both run before the loader
    // can post the end of the load.
    node.run([&] {
        node.loadAsync(bytesOf(sceneDocument(true, 1.0)));
        node.stopAsync();
        return 0;
    });
    ASSERT_TRUE(node.waitState(State::Stopped));
    EXPECT_TRUE(node.ready.empty());
    EXPECT_EQ(node.states, (std::vector<State>{State::Loading, State::Stopped}));
}

TEST_F(CoreRenderNodeTest, StopBeforeAnyLoadAndOperationsOutOfTurnChangeNothing)
{
    TestNode node;
    node.pauseAsync();
    node.resumeAsync();
    node.startNodeAsync("", 0);
    node.bufferUpdateAsync();
    node.pixelPickAsync(1, 1, 1);
    node.stopAsync();
    ASSERT_TRUE(node.waitState(State::Stopped));
    EXPECT_EQ(node.states, std::vector<State>{State::Stopped});
    EXPECT_TRUE(node.buffers.empty());
    EXPECT_TRUE(node.feedback.empty());
    // A node is loaded at most once, and never after it stopped.
    node.loadAsync(bytesOf(sceneDocument(false, 1.0)));
    node.run([] { return 0; });
    EXPECT_EQ(node.states, std::vector<State>{State::Stopped});
}

// The whole life of a rendering: ready report, start, statistics, results
// with the depth map only in the first, pause and resume, and a stop whose
// last result comes in the stopping state.
TEST_F(CoreRenderNodeTest, RendersPausesResumesAndStops)
{
    LogCapture::instance().clear();
    RenderConfig config;
    config.set("num_threads", 2);
    TestNode node(config);
    node.loadAsync(bytesOf(sceneDocument(true, 1.0)));
    ASSERT_TRUE(node.waitUntil([&] { return !node.ready.empty(); }, 20s));
    // A second load while loading or rendering does nothing.
    node.loadAsync(bytesOf(sceneDocument(false, 1.0)));
    node.run([] { return 0; });
    ASSERT_EQ(node.ready.size(), 1u);
    EXPECT_EQ(node.ready[0].haltTime, 7.0);
    EXPECT_EQ(node.ready[0].haltSpp, 9.0);
    EXPECT_EQ(node.ready[0].address, "");
    EXPECT_EQ(node.run([&] { return node.state(); }), State::Loading);
    EXPECT_EQ(node.run([&] { return node.renderTime(); }), 0.0);

    node.startNodeAsync("", 3);
    ASSERT_TRUE(node.waitState(State::Rendering));
    EXPECT_EQ(node.run([&] { return node.nodeIndex(); }), 3);
    // A second start is ignored.
    node.startNodeAsync("", 5);
    EXPECT_EQ(node.run([&] { return node.nodeIndex(); }), 3);

    // Results: the first with samples carries the depth map, later ones not.
    auto fetch = [&] {
        const std::size_t before = node.run([&] { return node.buffers.size(); });
        node.bufferUpdateAsync();
        EXPECT_TRUE(node.waitUntil([&] { return node.buffers.size() > before; }));
        std::lock_guard<std::mutex> lock(node.mutex);
        return node.buffers.back();
    };
    ImageBuffer first;
    for (int i = 0; i < 200 && first.channelCount() == 0; ++i) {
        std::this_thread::sleep_for(10ms);
        first = fetch();
    }
    ASSERT_EQ(first.channelCount(), 1);
    EXPECT_EQ(first.width, 9);
    EXPECT_EQ(first.height, 7);
    EXPECT_GT(first.samples, 0.0);
    EXPECT_TRUE(first.hasMetaChannel(ImageBuffer::MetaDepth));
    ASSERT_NE(first.instrument, nullptr);
    EXPECT_EQ(first.instrument->name(), "cam");
    std::this_thread::sleep_for(20ms);
    const ImageBuffer second = fetch();
    EXPECT_FALSE(second.hasMetaChannel(ImageBuffer::MetaDepth));

    // Statistics once a second: "core stats <samples> <time> <rate>".
    ASSERT_TRUE(node.waitUntil([&] { return !node.feedback.empty(); }, 5s));
    {
        std::istringstream line(node.lines("core stats ").back());
        std::string origin, keyword;
        double samples = -1, time = -1, rate = -1;
        line >> origin >> keyword >> samples >> time >> rate;
        EXPECT_EQ(origin, "core");
        EXPECT_EQ(keyword, "stats");
        EXPECT_GE(samples, 0.0);
        EXPECT_GE(time, 0.0);
        EXPECT_GE(rate, 0.0);
        EXPECT_TRUE(line.eof() || line.peek() == EOF);
    }

    // Pause: render time stands still; twice is once; resume goes on.
    node.pauseAsync();
    node.pauseAsync();
    ASSERT_TRUE(node.waitState(State::Paused));
    const double pausedAt = node.run([&] { return node.renderTime(); });
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(node.run([&] { return node.renderTime(); }), pausedAt);
    EXPECT_FALSE(node.run([&] { return node.statusString(); }).empty());
    node.resumeAsync();
    node.resumeAsync();
    ASSERT_TRUE(node.waitState(State::Rendering));
    std::this_thread::sleep_for(20ms);
    EXPECT_GT(node.run([&] { return node.renderTime(); }), pausedAt);

    node.stopAsync();
    ASSERT_TRUE(node.waitState(State::Stopped));
    const std::vector<State> expected = {State::Loading, State::Rendering, State::Paused, State::Rendering,
                                         State::Stopping, State::Stopped};
    EXPECT_EQ(node.states, expected);
    EXPECT_EQ(node.bufferStates.back(), State::Stopping);
    EXPECT_TRUE(LogCapture::instance().containsPart("Thread 1 stopped"));
}

// The depth map against the geometry: the centre pixel's ray meets the ball
// of radius 1 at distance 5 - 1 = 4; the corner rays miss it and leave the
// scene (positive infinity under a sky with a material, else 0).
TEST_F(CoreRenderNodeTest, DepthMapHoldsTheDistanceToTheFirstSurface)
{
    RenderConfig config;
    config.set("num_threads", 1);
    TestNode node(config);
    node.loadAsync(bytesOf(sceneDocument(true, 1.0)));
    ASSERT_TRUE(node.waitUntil([&] { return !node.ready.empty(); }, 20s));
    node.startNodeAsync("", 0);
    ASSERT_TRUE(node.waitState(State::Rendering));
    ImageBuffer first;
    for (int i = 0; i < 500 && first.channelCount() == 0; ++i) {
        std::this_thread::sleep_for(10ms);
        node.bufferUpdateAsync();
        node.run([] { return 0; });
        std::lock_guard<std::mutex> lock(node.mutex);
        first = node.buffers.back();
    }
    ASSERT_TRUE(first.hasMetaChannel(ImageBuffer::MetaDepth));
    const PixBuffer<float>& depth = first.metaChannels.at(ImageBuffer::MetaDepth);
    // Pixel centre (4, 3) of 9 x 7 lies on the axis.
    EXPECT_NEAR(depth.row(3)[4], 4.0f, 1e-3f);
    const float corner = depth.row(0)[0];
    EXPECT_TRUE(corner == 0.f || (std::isinf(corner) && corner > 0.f)) << corner;
    node.stopAsync();
    ASSERT_TRUE(node.waitState(State::Stopped));
}

// A camera that sees only a uniform sky of radiance L measures L in every
// pixel: the scene radiance of the result, from a path-traced rendering.
// Rendered until the node has merged about `samples` estimates, then
// stopped: the sum of every result it delivered.
// `meanwhile` runs between the fetches.
ImageBuffer renderAndSum(TestNode& node, double samples, const std::function<void()>& meanwhile = {})
{
    node.startNodeAsync("", 0);
    EXPECT_TRUE(node.waitState(State::Rendering));
    double merged = 0.0;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (merged < samples && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
        if (meanwhile)
            meanwhile();
        node.bufferUpdateAsync();
        node.run([] { return 0; });
        std::lock_guard<std::mutex> lock(node.mutex);
        merged = 0.0;
        for (const ImageBuffer& b : node.buffers)
            merged += b.samples;
    }
    node.stopAsync();
    EXPECT_TRUE(node.waitState(State::Stopped));
    ImageBuffer total;
    std::lock_guard<std::mutex> lock(node.mutex);
    for (const ImageBuffer& b : node.buffers) {
        if (b.channelCount() == 0)
            continue;
        if (total.channelCount() == 0)
            total = b;
        else
            EXPECT_TRUE(total.add(b));
    }
    return total;
}

// A camera that sees only a uniform sky of radiance L measures L in every
// pixel, with the quasi-Monte-Carlo loop and with the Metropolis loop (whose
// expected-value weights and normalisation must cancel to the same image).
TEST_F(CoreRenderNodeTest, UniformSkyGivesItsRadianceInEveryPixel)
{
    const double L = 2.5;
    // Each estimate lands in one pixel at random, so a pixel's value has a
    // relative deviation of about 1 / sqrt(estimates per pixel) (more for
    // the correlated Metropolis chains, by `spread`); the image mean has
    // none of that scatter.
    struct Case { bool metropolis; double spread; };
    for (const Case& c : {Case{false, 5.0}, Case{true, 15.0}}) {
        SCOPED_TRACE(c.metropolis ? "metropolis" : "quasi-Monte-Carlo");
        RenderConfig config;
        config.set("num_threads", 2);
        TestNode node(config);
        node.loadAsync(bytesOf(sceneDocument(false, L, 5, 3, 0.36, c.metropolis)));
        ASSERT_TRUE(node.waitUntil([&] { return !node.ready.empty(); }, 20s));
        const ImageBuffer total = renderAndSum(node, 4e5);
        ASSERT_EQ(total.channelCount(), 1);
        ASSERT_GT(total.samples, 1000.0);
        ASSERT_NE(total.instrument, nullptr);
        // The thin-lens camera equation: a pixel's exposure is
        // H = L t pi (r / f)^2 cos^4(theta), with r / f = 1 / (2 N) (small
        // aperture), averaged over the pixel; the instrument's radiance
        // factor inverts it. On the axis (the centre pixel of an odd image,
        // whose cos^4 over what it collects stays within 1e-3 of 1 in this narrow field) that
        // factor is close to 4 N^2 / (pi t).
        const double N = 16.0, t = 0.01;
        EXPECT_NEAR(total.instrument->quantityFactor(Gable::QuantitySceneRadiance, 2, 1, 5, 3),
                    4.0 * N * N / (std::numbers::pi * t), 1e-3 * 4.0 * N * N / (std::numbers::pi * t));
        const double pixels = double(total.width) * total.height;
        const double tolerance = c.spread / std::sqrt(total.samples / pixels) + 0.005;
        double mean = 0.0;
        for (int y = 0; y < total.height; ++y)
            for (int x = 0; x < total.width; ++x) {
                SCOPED_TRACE(testing::Message() << x << "," << y);
                const double radiance = double(total.pixelValue(0, x, y)) *
                                        total.instrument->quantityFactor(Gable::QuantitySceneRadiance, x, y,
                                                                         total.width, total.height);
                EXPECT_NEAR(radiance, L, tolerance * L);
                mean += radiance / pixels;
            }
        EXPECT_NEAR(mean, L, 0.005 * L);
    }
}

// Threads that walk the image stop and pause on whole runs of the sample
// sequence: a 64 x 64 image at two threads walks 4^7 cells, 4 a pixel, so
// a stopped image holds a whole number of runs of 4^7 samples (each pixel
// 4 samples a run), also after a pause lifted while the threads were still
// finishing their runs, and the last estimates merged.
TEST_F(CoreRenderNodeTest, WalkingThreadsStopOnWholeRuns)
{
    const double L = 2.5;
    const int cellBits = HybridSobolSampler::cellBitsFor(64, 64, 2);
    ASSERT_EQ(cellBits, 7);
    const double run = std::ldexp(1.0, 2 * cellBits);
    RenderConfig config;
    config.set("num_threads", 2);
    TestNode node(config);
    // The path tracer (a light-path depth of 0 is the setup's default).
    std::string document = sceneDocument(false, L, 64, 64, 0.36);
    const std::string depth = R"(lightpathdepth="0")";
    document.replace(document.find(depth), depth.size(), R"(lightpathdepth="1")");
    node.loadAsync(bytesOf(document));
    ASSERT_TRUE(node.waitUntil([&] { return !node.ready.empty(); }, 20s));
    int pauses = 0;
    const ImageBuffer total = renderAndSum(node, 3 * run, [&] {
        if (pauses++ < 3) {
            node.pauseAsync();
            node.resumeAsync();
        }
    });
    ASSERT_EQ(total.channelCount(), 1);
    ASSERT_GE(total.samples, 3 * run);
    EXPECT_EQ(std::fmod(total.samples, run), 0.0) << total.samples << " samples";
    // The image's mean radiance is the sky's (every pixel equally sampled).
    double mean = 0.0;
    for (int y = 0; y < total.height; ++y)
        for (int x = 0; x < total.width; ++x)
            mean += double(total.pixelValue(0, x, y)) *
                    total.instrument->quantityFactor(Gable::QuantitySceneRadiance, x, y, total.width, total.height) /
                    (64.0 * 64.0);
    EXPECT_NEAR(mean, L, 0.01 * L);
}

TEST_F(CoreRenderNodeTest, PixelPickReportsEntryAndExitOfTheBall)
{
    RenderConfig config;
    config.set("num_threads", 1);
    TestNode node(config);
    // A pick before any load is not answered; one asked while the scene
    // loads (posted with the load, so it runs before the loader ends) is
    // answered once the scene is prepared.
    node.pixelPickAsync(4, 3, 1);
    node.run([&] {
        node.loadAsync(bytesOf(sceneDocument(true, 1.0)));
        node.pixelPickAsync(4, 3, 99);
        return 0;
    });
    ASSERT_TRUE(node.waitUntil([&] { return !node.ready.empty(); }, 20s));
    node.run([] { return 0; });
    const std::string head = "core geominfo ";
    ASSERT_EQ(node.lines(head).size(), 1u);
    {
        const std::vector<char> doc = fromHex(node.lines(head)[0].substr(head.size()));
        std::istringstream in(std::string(doc.begin(), doc.end()));
        auto reader = GableIO::Reader::createFormatReader(&in, true);
        ASSERT_TRUE(reader && reader->openScene("pixelpick"));
        EXPECT_EQ(reader->attributes().value("ref").toUint64List(), std::vector<unsigned long long>{99});
    }

    struct Case { int x, y; uint64_t id; int hits; };
    for (const Case& c : {Case{4, 3, 18446744073709551615ull, 2}, Case{0, 0, 42, 0}}) {
        SCOPED_TRACE(c.x);
        const std::size_t before = node.lines(head).size();
        node.pixelPickAsync(c.x, c.y, c.id);
        node.run([] { return 0; });
        const std::vector<std::string> answers = node.lines(head);
        ASSERT_EQ(answers.size(), before + 1);
        const std::string line = answers.back();
        const std::vector<char> doc = fromHex(line.substr(head.size()));
        std::istringstream in(std::string(doc.begin(), doc.end()));
        auto reader = GableIO::Reader::createFormatReader(&in, true);
        ASSERT_TRUE(reader && reader->openScene("pixelpick"));
        EXPECT_EQ(reader->attributes().value("x").toIntList(), std::vector<int>{c.x});
        EXPECT_EQ(reader->attributes().value("y").toIntList(), std::vector<int>{c.y});
        EXPECT_EQ(reader->attributes().value("ref").toUint64List(), std::vector<unsigned long long>{c.id});
        std::vector<double> distances;
        std::vector<bool> backs;
        while (!reader->atEnd() && !reader->hasError()) {
            reader->readNext();
            if (!reader->isStartElement("hit"))
                continue;
            const GableIO::Attributes& a = reader->attributes();
            distances.push_back(a.value("distance").toDoubleList().at(0));
            backs.push_back(a.value("back").toBool());
            EXPECT_EQ(a.value("material").toString(), "grey");
            EXPECT_EQ(a.value("geometry").toString(), "ball");
            const std::vector<double> p = a.value("worldpos").toDoubleList();
            ASSERT_EQ(p.size(), 3u);
            // On the ball's surface.
            EXPECT_NEAR(std::hypot(p[0], p[1], p[2] + 5.0), 1.0, 1e-3);
            const std::vector<float> n = a.value("normal").toFloatList();
            ASSERT_EQ(n.size(), 3u);
            EXPECT_GT(n[2], 0.9f); // turned toward the camera
        }
        EXPECT_FALSE(reader->hasError());
        ASSERT_EQ(int(distances.size()), c.hits);
        if (c.hits == 2) {
            EXPECT_NEAR(distances[0], 4.0, 1e-3);
            EXPECT_NEAR(distances[1], 6.0, 1e-3);
            EXPECT_EQ(backs, (std::vector<bool>{false, true}));
        }
    }
    node.stopAsync();
    ASSERT_TRUE(node.waitState(State::Stopped));
}

// Twenty concentric spheres of radii 1..20 around (0, 0, -50): the axis ray
// crosses 40 surfaces, entering each at 50 - r and leaving at 50 + r; the
// answer holds the nearest 30, in order.
TEST_F(CoreRenderNodeTest, PixelPickReportsTheNearestThirtySurfaces)
{
    std::ostringstream doc;
    doc << R"(<?xml version="1.0"?><lyricroot version="10.0.0">
        <instrument type="idealrectcam" name="cam" pos="0 0 0" forwards="0 0 -1" up="0 1 0">
          <sensor type="energy" name="sensor"/>
        </instrument>
        <environment type="uniform" name="sky"/>
        <material type="generic" name="grey"/>
        <setup type="default" name="main" xresolution="9" yresolution="7">
          <instrument type="linked" name="instrument" target="cam"/>
          <environment type="linked" name="environment" target="sky"/>
        </setup>)";
    for (int r = 1; r <= 20; ++r)
        doc << "<geometry type=\"sphere\" name=\"s" << r << "\" radius=\"" << r << "\"/>"
            << "<instance geometry=\"s" << r << "\" material=\"grey\">"
            << "<transform type=\"translate\" values=\"0 0 -50\"/></instance>";
    doc << R"(<prm defaultsetup="main"/></lyricroot>)";
    Scene scene;
    std::istringstream in(doc.str());
    ASSERT_TRUE(scene.read(&in));
    ASSERT_TRUE(scene.prepareForRendering(1, RenderConfig(), RendererControl()));

    const std::vector<char> answer = CoreRenderNode::pixelPickDocument(scene, 4, 3, 7);
    std::istringstream bytes(std::string(answer.begin(), answer.end()));
    auto reader = GableIO::Reader::createFormatReader(&bytes, true);
    ASSERT_TRUE(reader && reader->openScene("pixelpick"));
    EXPECT_EQ(reader->attributes().value("ref").toUint64List(), std::vector<unsigned long long>{7});
    std::vector<double> distances;
    std::vector<std::string> geometries;
    while (!reader->atEnd() && !reader->hasError()) {
        reader->readNext();
        if (reader->isStartElement("hit")) {
            distances.push_back(reader->attributes().value("distance").toDoubleList().at(0));
            geometries.push_back(reader->attributes().value("geometry").toString());
        }
    }
    ASSERT_EQ(distances.size(), 30u);
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        const int r = i < 20 ? 20 - i : i - 19;
        EXPECT_NEAR(distances[std::size_t(i)], i < 20 ? 50.0 - r : 50.0 + r, 1e-3);
        EXPECT_EQ(geometries[std::size_t(i)], "s" + std::to_string(r));
    }
}

TEST(CoreRenderNodeLine, GeominfoCarriesTheDocumentAsHexWithALineFeedEvery64Bytes)
{
    std::vector<char> doc(65);
    for (std::size_t i = 0; i < doc.size(); ++i)
        doc[i] = char(i * 7 + 1);
    const std::string line = CoreRenderNode::geominfoLine(doc);
    const std::string head = "core geominfo ";
    ASSERT_EQ(line.compare(0, head.size(), head), 0);
    const std::string body = line.substr(head.size());
    ASSERT_EQ(body.size(), 128u + 1u + 2u);
    EXPECT_EQ(body[128], '\n');
    EXPECT_EQ(body.substr(0, 4), "0108");
    EXPECT_EQ(body.substr(129), "c1");
    EXPECT_EQ(body.find_first_not_of("0123456789abcdef\n"), std::string::npos);
    EXPECT_EQ(fromHex(body), doc);
}

// A seed or thread count the node cannot read is warned about with the text
// it was given, and the node falls back to 0 or the hardware's count.
TEST_F(CoreRenderNodeTest, UnreadableSeedAndThreadCountAreNamedInTheirWarnings)
{
    for (const char* seed : {"abc", "1180591620717411303424"}) {
        SCOPED_TRACE(seed);
        LogCapture::instance().clear();
        RenderConfig config;
        config.set("seed", seed);
        config.set("num_threads", "many");
        TestNode node(config);
        EXPECT_TRUE(LogCapture::instance().containsPart(std::string("\"seed\" is not a number, using 0 (it reads \"") +
                                                        seed + "\""));
        EXPECT_TRUE(LogCapture::instance().containsPart("\"num_threads\" is not a number, using the hardware "
                                                        "concurrency (it reads \"many\")"));
    }
}
