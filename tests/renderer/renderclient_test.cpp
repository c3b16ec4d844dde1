/*
 * Drives RenderClient through whole renderings and checks what the host is told: states, updates,
 * results, statistics, messages and log lines. Most tests use a ClientRig, which builds a client
 * over scripted fake nodes and records its callbacks under one mutex; the last two run real core
 * nodes on a small scene text. A test scripts the nodes first, then starts the client, polls with
 * waitFor until a node or the client reaches a state, and checks the records. State changes appear
 * as numbers: 0 idle, 1 rendering, 2 paused, 3 stopping, 4 failed. The clients share one lock key,
 * so a rendering left running by one client can make the start of another fail.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/interprocesslock.h"
#include "gableio/gablereader.h"
#include "nodes/instruments/abstractinstrument.h"
#include "nodes/scenenode/abstractscenenode.h"
#include "renderer/renderclient.h"
#include "tests/renderer/fakerendernode.h"
#include "tests/support/logcapture.h"

namespace
{

using namespace std::chrono_literals;

// A render lock of this test program only, so that renderings of other
// programs on the machine neither block these tests nor are blocked by them.
const std::string& testLockKey()
{
    // Built once per process, so two clients in one test compete for the same lock, while the
    // process id keeps a second run of this program on another key.
    static const std::string key = "render-client-test-" + std::to_string(::getpid());
    return key;
}

// Runs once after the last test and removes the file behind the lock key, whose name contains the
// process id and would otherwise pile up run after run.
class LockFileCleanup : public ::testing::Environment
{
public:
    void TearDown() override
    {
        InterprocessLock lock(testLockKey());
        // The file is removed only while this object holds the lock. If the lock can't be taken,
        // the file stays where it is.
        if (lock.init())
        {
            std::error_code error;
            std::filesystem::remove(lock.nativeKey(), error);
        }
    }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment and deletes it, so the pointer kept here must not be deleted.
const auto* const lockFileCleanup = ::testing::AddGlobalTestEnvironment(new LockFileCleanup);

// A render client over scripted nodes, with what it tells the host recorded.
struct ClientRig
{
    // Shared with the fake nodes, so a test can keep a copy and read the events after the rig is
    // gone.
    std::shared_ptr<EventList> events = std::make_shared<EventList>();
    // One script for each local node still to be made, taken from the front. When the queue is
    // empty, a node gets a default FakeScript.
    std::deque<FakeScript> localScripts;
    std::deque<FakeScript> remoteScripts;

    // Guards the records below, which the client's callbacks and the node factories write. A test
    // holds it while reading them and must not hold it while waiting for a callback, since the
    // callbacks take it too.
    std::mutex mutex;
    std::vector<FakeRenderNode*> made; // valid only while their rendering runs
    std::vector<std::string> madeConfigs;
    std::vector<int> states;
    std::size_t updates = 0;
    // The value of `updates` at the moment the client reports Stopping. Updates beyond it came
    // while the rendering was being ended.
    std::size_t updatesWhileRendering = 0;
    std::size_t statistics = 0;
    bool finished = false;
    // A copy of the image given to the finished callback, so it stays readable after the client
    // has gone on or been destroyed.
    ImageBuffer finishedResult;
    std::vector<std::vector<uint8_t>> picks;
    std::vector<std::string> transfers;
    std::vector<std::string> messages;

    std::unique_ptr<RenderClient> client;

    explicit ClientRig(bool withRemote = true)
    {
        // The factory and the callbacks all capture `this`, so a rig must stay at one address for
        // its whole life; the test that destroys one early holds it through a unique_ptr for that
        // reason.
        client = std::make_unique<RenderClient>(factory(withRemote), testLockKey());
        client->stateChangedCallback = [this](RenderClient::State s) {
            std::lock_guard<std::mutex> lock(mutex);
            states.push_back(static_cast<int>(s));
            if (s == RenderClient::Stopping)
                updatesWhileRendering = updates;
        };
        client->updateCallback = [this](const ImageBuffer& result) {
            std::lock_guard<std::mutex> lock(mutex);
            ++updates;
            // Checked on every update of every rig: the client may not send an image without
            // channels. The finished callback has no such check, because a failed rendering ends
            // with an empty result.
            EXPECT_FALSE(result.channelInfos.empty());
        };
        client->finishedCallback = [this](const ImageBuffer& result) {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
            finishedResult = result;
        };
        client->statisticsCallback = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            ++statistics;
        };
        client->pixelPickedCallback = [this](const std::vector<uint8_t>& bytes) {
            std::lock_guard<std::mutex> lock(mutex);
            picks.push_back(bytes);
        };
        client->transferProgressCallback = [this](const std::string& address, int32_t percent) {
            std::lock_guard<std::mutex> lock(mutex);
            transfers.push_back(address + " " + std::to_string(percent));
        };
        client->messageCallback = [this](const std::string& node, const std::string& text, int32_t type) {
            std::lock_guard<std::mutex> lock(mutex);
            messages.push_back(node + " " + text + " " + std::to_string(type));
        };
    }

    // Ends the client first, while the mutex, the records and the script queues that its callbacks
    // and factories reach through `this` still exist.
    ~ClientRig() { client.reset(); }

    RenderNodeFactory factory(bool withRemote)
    {
        RenderNodeFactory f;
        // Local and remote nodes draw from separate script queues, but both go through make() and
        // so share one numbering.
        f.local = [this](const RenderConfig& config) { return make("L", localScripts, config); };
        // Without this the `remote` function stays unset, which is how a test gets a client that
        // can't make remote nodes.
        if (withRemote)
            f.remote = [this](const RenderConfig& config) { return make("R", remoteScripts, config); };
        return f;
    }

    // Makes a fake node for the client and notes the configuration it was given. The node's name
    // is its kind plus its index over all nodes this rig has made, so a local node followed by a
    // remote one are "L0" and "R1", and a second rendering with two local nodes gets "L2" and
    // "L3".
    std::unique_ptr<AbstractRenderNode> make(const std::string& kind, std::deque<FakeScript>& scripts,
                                             const RenderConfig& config)
    {
        FakeScript script;
        if (!scripts.empty())
        {
            script = scripts.front();
            scripts.pop_front();
        }
        // A remote node never counts as a core node, whatever its script says.
        if (kind == "R")
            script.core = false;
        // Held from reading made.size() until the node is stored, so the number in the name and
        // the index in `made` are the same.
        std::lock_guard<std::mutex> lock(mutex);
        auto node = std::make_unique<FakeRenderNode>(kind + std::to_string(made.size()), script, events, config);
        // The default for a missing key, so a remote node without a thread count is recorded as "R
        // threads= host=farm:9000".
        static const std::string none;
        madeConfigs.push_back(kind + " threads=" + config.getString("num_threads", none)
                              + " host=" + config.getString("remote_host", none));
        // Only a plain pointer is kept; the returned unique_ptr gives the node to the client,
        // which decides when it dies.
        made.push_back(node.get());
        return node;
    }

    // Returns a copy, so the caller can compare it without holding the mutex.
    std::vector<int> seenStates()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return states;
    }

    bool waitState(RenderClient::State s, std::chrono::milliseconds limit = 10s)
    {
        // Polls the client's own state, not the recorded ones. A callback may still be on its way
        // when this returns, so tests that need the finished result wait for that as well.
        return waitFor([&] { return client->state() == s; }, limit);
    }

    // Waits until the n-th made node renders.
    bool waitRendering(std::size_t n)
    {
        // The index counts over all renderings of the rig, not just the current one. The size is
        // tested first because the node may not have been made yet.
        return waitFor([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return made.size() > n && made[n]->state() == AbstractRenderNode::Rendering;
        });
    }

    FakeRenderNode* node(std::size_t n)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Throws for a node that has not been made, so tests call waitRendering(n) first.
        return made.at(n);
    }

    // The indexes the nodes made from `first` on were started with.
    std::multiset<std::string> startEvents()
    {
        // A multiset leaves out the order in which the nodes started but keeps duplicates, so two
        // nodes given the same index would still show as different names with equal indexes.
        std::multiset<std::string> starts;
        for (const std::string& e : events->all())
            if (e.find(":start ") != std::string::npos)
                starts.insert(e);
        return starts;
    }
};

// Four bytes in place of a scene, used only with the scripted nodes. The tests on real core nodes
// send a scene text instead.
const std::vector<uint8_t> kScene = {1, 2, 3, 4};

} // namespace

// Fills the node list from short texts and compares the configurations the factory saw with those
// expected. The parameters are kept from one entry to the next: "local 2" followed by "remote
// farm" leaves both num_threads and remote_host set at the start, which is why the local node is
// also recorded with host=farm.
TEST(RenderClient, BuildsItsNodeTreeFromTheNodeList)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> entries; // "local N" or "remote HOST"
        std::vector<std::string> made;    // the configurations the nodes were made from, in order
        // The length of the node list after the start. For the empty list it is 1, because the
        // client adds an entry itself.
        std::size_t listAfter;
    };
    const Case cases[] = {
        {"empty list", {}, {"L threads=-1 host="}, 1},
        {"one local", {"local 3"}, {"L threads=3 host="}, 1},
        {"one remote", {"remote farm:9000"}, {"R threads= host=farm:9000"}, 1},
        // Each node is made from the host parameters with its own entry written over them.
        {"local and remote", {"local 2", "remote farm"}, {"L threads=2 host=farm", "R threads=2 host=farm"}, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogScope log;
        ClientRig rig;
        for (const std::string& entry : c.entries)
        {
            // Everything after the first blank, so "remote farm:9000" gives "farm:9000" with its
            // port.
            const std::string value = entry.substr(entry.find(' ') + 1);
            // rfind with position 0 can only match at the beginning, which makes it a prefix test.
            if (entry.rfind("local", 0) == 0)
            {
                rig.client->setParameter("num_threads", std::stoi(value));
                ASSERT_TRUE(rig.client->addLocalNode());
            }
            else
            {
                rig.client->setParameter("remote_host", value);
                rig.client->addRemoteNode();
            }
        }
        ASSERT_TRUE(rig.client->start(kScene));
        // All expected nodes must be rendering before the configurations are read; otherwise the
        // list might still be growing.
        for (std::size_t n = 0; n < c.made.size(); ++n)
            ASSERT_TRUE(rig.waitRendering(n));
        {
            std::lock_guard<std::mutex> lock(rig.mutex);
            EXPECT_EQ(rig.madeConfigs, c.made);
        }
        const std::vector<RenderClient::NodeEntry> list = rig.client->nodes();
        EXPECT_EQ(list.size(), c.listAfter);
        if (c.entries.empty())
        {
            // The entry a start adds to an empty list is local and has thread count -1, the same
            // count a local node gets when num_threads is unset.
            ASSERT_EQ(list.size(), 1u);
            EXPECT_FALSE(list[0].remote);
            EXPECT_EQ(list[0].threads, -1);
        }
        if (c.entries.size() == 1 && c.entries[0].rfind("remote", 0) == 0)
        {
            EXPECT_TRUE(log.contains("Starting a remote renderer Host:farm:9000"));
        }
        rig.client->stop();
        ASSERT_TRUE(rig.waitState(RenderClient::Idle));
    }
}

// Runs the same client twice, to show that the start indexes are counted afresh for each
// rendering: the second one must again hand out 0 and 1, not 2 and 3.
TEST(RenderClient, NodesOfOneRenderingGetTheirOwnStartIndexes)
{
    ClientRig rig;
    ASSERT_TRUE(rig.client->addLocalNode());
    ASSERT_TRUE(rig.client->addLocalNode());
    for (int rendering = 0; rendering < 2; ++rendering)
    {
        SCOPED_TRACE(rendering);
        // Drops the events of the rendering before, whose start lines would make both comparisons
        // fail in the second round.
        rig.events->clear();
        ASSERT_TRUE(rig.client->start(kScene));
        ASSERT_TRUE(rig.waitRendering(2 * rendering));
        ASSERT_TRUE(rig.waitRendering(2 * rendering + 1));
        // Node numbers run on over renderings: round 0 looks for L0 and L1, round 1 for L2 and L3.
        const std::string a = "L" + std::to_string(2 * rendering);
        const std::string b = "L" + std::to_string(2 * rendering + 1);
        const std::multiset<std::string> starts = rig.startEvents();
        // Either node may report ready first; between them they hold 0 and 1.
        const std::multiset<std::string> oneWay = {a + ":start '' 0", b + ":start '' 1"};
        const std::multiset<std::string> otherWay = {a + ":start '' 1", b + ":start '' 0"};
        EXPECT_TRUE(starts == oneWay || starts == otherWay);
        rig.client->stop();
        ASSERT_TRUE(rig.waitState(RenderClient::Idle));
    }
}

// Two clients with the same lock key. The second is refused while the first renders, and accepted
// as soon as stop() has returned, even though the first may not have reached Idle yet; that wait
// comes only at the end.
TEST(RenderClient, AStartedRenderingHoldsTheRenderLockUntilItIsStopped)
{
    LogScope log;
    ClientRig first;
    ClientRig second;
    ASSERT_TRUE(first.client->start(kScene));
    EXPECT_FALSE(second.client->start(kScene));
    EXPECT_TRUE(log.contains("Unable to start local rendering: Another rendering is already running"));
    first.client->stop();
    EXPECT_TRUE(second.client->start(kScene)); // the lock is free once stop returned
    ASSERT_TRUE(second.waitRendering(0));
    second.client->stop();
    ASSERT_TRUE(first.waitState(RenderClient::Idle));
    ASSERT_TRUE(second.waitState(RenderClient::Idle));
}

// Runs one scripted node per case until the client halts by itself, then checks which condition
// was logged and how many samples the result holds. With 6000 samples per delivery on 100 pixels,
// one delivery is 60 spp and two are 120, so a 100 spp limit is passed by the second.
TEST(RenderClient, HaltConditionsEndTheRendering)
{
    // Results of 10 x 10 pixels; a halt at 100 spp needs more than 10000
    // samples. A start holds a fixed number of samples per delivery.
    struct Case
    {
        const char* name;
        double samplesPerDelta;
        // A negative cap means the node goes on delivering; 10000 holds it at exactly 100 spp, so
        // a comparison with >= would halt there and fail the case.
        double cap;
        double haltTime;
        double haltSpp;
        bool sceneHalts; // the values come from the scene instead of the host
        const char* logged;
        const char* notLogged;
        double sceneSpp = 0.; // what the scene asks for besides the host's values
    };
    // In "both in one tick" the first delivery, 60 spp, is already above the 1 spp limit, and only
    // the spp condition may be logged. In "the host over the scene" the scene asks for 1 spp, but
    // the host's spp value of 0 replaces it, so only the 1.5 seconds count.
    const Case cases[] = {
        {"above the spp limit", 6000., -1., 0., 100., false, "Spp condition reached", "Time condition reached"},
        {"exactly at the spp limit", 6000., 10000., 2.5, 100., false, "Time condition reached",
         "Spp condition reached"},
        {"both in one tick", 6000., -1., 0.5, 1., false, "Spp condition reached", "Time condition reached"},
        {"from the scene", 6000., -1., 0., 100., true, "Spp condition reached", "Time condition reached"},
        {"the host over the scene", 6000., -1., 1.5, 0., false, "Time condition reached", "Spp condition reached",
         1.},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogScope log;
        ClientRig rig;
        FakeScript script;
        script.width = 10;
        script.height = 10;
        script.samplesPerDelta = c.samplesPerDelta;
        script.sampleCap = c.cap;
        if (c.sceneHalts)
        {
            script.haltTime = c.haltTime;
            script.haltSpp = c.haltSpp;
        }
        else
            script.haltSpp = c.sceneSpp;
        rig.localScripts = {script};
        if (!c.sceneHalts)
            rig.client->setHaltCondition(c.haltTime, c.haltSpp, RenderClient::Stop);
        // Taken before the start, so the measured time can't be shorter than the rendering and the
        // comparison with haltTime holds on a slow machine too.
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_TRUE(rig.client->start(kScene));
        ASSERT_TRUE(rig.waitState(RenderClient::Idle, 8s));
        // Idle is reported before the finished callback, so the result has to be waited for
        // separately.
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard<std::mutex> lock(rig.mutex);
            return rig.finished;
        }));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        EXPECT_TRUE(log.contains(c.logged));
        EXPECT_FALSE(log.contains(c.notLogged));
        {
            std::lock_guard<std::mutex> lock(rig.mutex);
            EXPECT_EQ(rig.states, (std::vector<int> {1, 3, 0}));
            // The image has 10 x 10 pixels, so 10000 samples are 100 spp.
            const double spp = rig.finishedResult.samples / 100.;
            if (c.cap < 0.)
            {
                EXPECT_GT(spp, c.haltSpp > 0. ? c.haltSpp : c.sceneSpp);
            }
            else
            {
                EXPECT_DOUBLE_EQ(spp, c.haltSpp); // the limit itself does not halt
            }
            // No update without a delta that brought samples.
            const double deltas = c.cap < 0. ? 1e9 : std::ceil(c.cap / c.samplesPerDelta);
            // With the cap, 10000 / 6000 rounds up to 2 deliveries and so at most 2 updates before
            // Stopping. Without a cap the bound is set so high that it doesn't matter.
            EXPECT_LE(static_cast<double>(rig.updatesWhileRendering), deltas);
        }
        if (c.haltTime > 0. && std::string(c.logged) == "Time condition reached")
        {
            EXPECT_GT(wall, c.haltTime);
        }
        // A rendering that ended by itself frees the render lock: another
        // client starts without this one being stopped.
        ClientRig other;
        EXPECT_TRUE(other.client->start(kScene));
        other.client->stop();
        ASSERT_TRUE(other.waitState(RenderClient::Idle));
    }
}

// A time halt that pauses instead of stopping. The test checks that the condition fires once, that
// the client keeps its lock, that the render time stands still during the pause, and that it goes
// on from there after resuming.
TEST(RenderClient, PausingHaltLeavesThePauseOutOfTheRenderTime)
{
    LogScope log;
    ClientRig rig;
    rig.client->setHaltCondition(1.2, 0., RenderClient::Pause);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig.client->start(kScene));
    ASSERT_TRUE(rig.waitState(RenderClient::Paused, 5s));
    const auto pausedAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(log.contains("Time condition reached"));
    EXPECT_EQ(rig.client->statistic(6), -1.); // the time condition is used up
    // The client reports Paused before its node need have followed, so the node's state is waited
    // for on its own.
    ASSERT_TRUE(waitFor([&] { return rig.node(0)->state() == AbstractRenderNode::Paused; }));

    // Paused by a halt condition, the client keeps the render lock.
    {
        ClientRig other;
        EXPECT_FALSE(other.client->start(kScene));
    }
    // Read once the node is paused as well; the value must be exactly the same after 1.5 seconds
    // of waiting.
    const double frozen = rig.client->renderTime();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(rig.client->renderTime(), frozen);

    const auto resumedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig.client->pauseToggle(false));
    ASSERT_TRUE(rig.waitState(RenderClient::Rendering));
    // The render time is already past 1.2 seconds here, so a condition still in force would halt
    // the rendering again on the next tick.
    std::this_thread::sleep_for(1500ms); // more status ticks: no second halt on time
    EXPECT_EQ(rig.client->state(), RenderClient::Rendering);
    EXPECT_EQ(log.count("Time condition reached"), 1u);

    const double seconds = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); }(
        begin, std::chrono::steady_clock::now());
    const double pause = std::chrono::duration<double>(resumedAt - pausedAt).count();
    const double rendered = rig.client->renderTime();
    // The render time must be the wall time without the pause. For 4.5 seconds in all with a pause
    // of 1.5, it has to lie between 2.5 and 3.05. The lower margin is wider because starting,
    // noticing the pause and resuming take time that isn't rendered.
    EXPECT_LE(rendered, seconds - pause + 0.05);
    EXPECT_GE(rendered, seconds - pause - 0.5);

    rig.client->stop();
    ASSERT_TRUE(rig.waitState(RenderClient::Idle));
}

// Stops a client that the host has paused. The state goes from Paused through Stopping to Idle
// without Rendering in between, and the samples gathered before the pause still reach the finished
// callback.
TEST(RenderClient, AStopWhilePausedEndsWithTheAccumulatedResult)
{
    ClientRig rig;
    ASSERT_TRUE(rig.client->start(kScene));
    ASSERT_TRUE(rig.waitRendering(0));
    ASSERT_TRUE(rig.client->pauseToggle(true));
    ASSERT_TRUE(rig.waitState(RenderClient::Paused));
    // Paused by the host, the lock is free for others.
    {
        ClientRig other;
        EXPECT_TRUE(other.client->start(kScene));
        other.client->stop();
        ASSERT_TRUE(other.waitState(RenderClient::Idle));
    }
    rig.client->stop();
    ASSERT_TRUE(rig.waitState(RenderClient::Idle));
    // Declared after the rig, so it is released before the rig's destructor ends the client, whose
    // callbacks take the same mutex.
    std::lock_guard<std::mutex> lock(rig.mutex);
    EXPECT_EQ(rig.states, (std::vector<int> {1, 2, 3, 0}));
    ASSERT_TRUE(rig.finished);
    EXPECT_GT(rig.finishedResult.samples, 0.); // at least the node's last delivery
    EXPECT_GT(rig.updates, rig.updatesWhileRendering); // the last update before the end
}

TEST(RenderClient, StatisticsAndResultAddUpOverSeveralNodes)
{
    // Two local nodes of different radiance and speed: the final result
    // holds all their samples, its mean is their sample-weighted mean, and
    // the statistics count the samples and wrong samples of both.
    ClientRig rig;
    FakeScript a, b;
    a.value = 2.f;
    a.samplesPerDelta = 100.;
    b.value = 5.f;
    b.samplesPerDelta = 300.;
    b.wrongPerDelta = 6.;
    // Scripts are handed out in the order the nodes are made, so L0 runs script a and L1 runs
    // script b.
    rig.localScripts = {a, b};
    ASSERT_TRUE(rig.client->addLocalNode());
    ASSERT_TRUE(rig.client->addLocalNode());
    ASSERT_TRUE(rig.client->start(kScene));
    ASSERT_TRUE(rig.waitRendering(0));
    ASSERT_TRUE(rig.waitRendering(1));
    // Waits for two updates before stopping, so that results are coming in. The exact totals are
    // read later from the nodes' own events and don't depend on how far each got.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(rig.mutex);
        return rig.updates >= 2;
    }));
    rig.client->stop();
    ASSERT_TRUE(rig.waitState(RenderClient::Idle));

    // Stays at -1 if a node never reported its total, which the two checks after the loop then
    // catch.
    double na = -1., nb = -1.;
    for (const std::string& e : rig.events->all())
    {
        // The prefix is 9 characters long, so substr(9) is the number. If a node reports more than
        // one total, the last one counts.
        if (e.rfind("L0:total ", 0) == 0)
            na = std::stod(e.substr(9));
        if (e.rfind("L1:total ", 0) == 0)
            nb = std::stod(e.substr(9));
    }
    ASSERT_GT(na, 0.);
    ASSERT_GT(nb, 0.);
    std::lock_guard<std::mutex> lock(rig.mutex);
    const ImageBuffer& result = rig.finishedResult;
    EXPECT_DOUBLE_EQ(result.samples, na + nb);
    // For 100 samples of value 2 and 300 of value 5 this is (200 + 1500) / 400 = 4.25, not the
    // plain mean of 3.5.
    const double mean = (a.value * na + b.value * nb) / (na + nb);
    for (int32_t y = 0; y < result.height; ++y)
        for (int32_t x = 0; x < result.width; ++x)
            EXPECT_NEAR(result.line(0, y)[x] * result.gain, mean, 1e-5 * mean);
    // Statistic 1 is the number of samples, 2 the samples per pixel and 5 the share of wrong
    // samples.
    EXPECT_DOUBLE_EQ(rig.client->statistic(1), na + nb);
    EXPECT_DOUBLE_EQ(rig.client->statistic(2), (na + nb) / (a.width * a.height));
    // Only b makes wrong samples, 6 in each delivery of 300. With nb = 300 and na = 100 that is 6
    // of 400, a share of 0.015.
    const double wrong = 6. * nb / b.samplesPerDelta;
    EXPECT_NEAR(rig.client->statistic(5), wrong / (na + nb), 1e-6);
    EXPECT_EQ(rig.client->statistic(8), -1.);
    const std::string status = rig.client->statusString();
    EXPECT_NE(status.find(" spp - Avg "), std::string::npos);
    // " errors" has 7 characters, so this holds when the status text ends with exactly that word.
    EXPECT_EQ(status.size() - status.rfind(" errors"), 7u) << status;
}

namespace
{
// Starts a rendering on one local node that sends no status lines of its
// own: the test speaks for it.
void startWithoutStatusLines(ClientRig& rig)
{
    // With statsLines off, the status reports come only from what the test passes to the node's
    // feedbackHandler, so the figures can be predicted.
    FakeScript script;
    script.statsLines = false;
    rig.localScripts = {script};
    ASSERT_TRUE(rig.client->start(kScene));
    ASSERT_TRUE(rig.waitRendering(0));
}
} // namespace

// Speaks through the feedback handler of the root node and checks what reaches the host: hex picks
// as bytes, transfer progress, messages and error counts. Lines that can't be read must be dropped
// without a callback.
TEST(RenderClient, FeedbackFromTheRootReachesTheHost)
{
    LogScope log;
    ClientRig rig;
    // A failed ASSERT only leaves the helper it stands in, so the call is wrapped to end this test
    // as well.
    ASSERT_NO_FATAL_FAILURE(startWithoutStatusLines(rig));
    // A first status tick has to pass, so that the zero average below is a computed figure and not
    // just the value from before any refresh.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(rig.mutex);
        return rig.statistics >= 1;
    }));
    EXPECT_EQ(rig.client->statistic(3), 0.); // no "stats" report yet: no average
    EXPECT_EQ(rig.client->statusString().find(" errors"), std::string::npos);

    rig.node(0)->run([](FakeRenderNode& n) {
        // Pairs of hex digits in either case, giving the bytes 0a, 0b and ff.
        n.feedbackHandler("core geominfo 0a0bFF");
        n.feedbackHandler("core geominfo 0a0"); // not whole bytes
        // The prefix "1/" marks a line from a node below the root. Had it been counted, statistic
        // 4 would become 5.
        n.feedbackHandler("1/core stats 999 1 5");
        // The address contains colons itself and is passed on whole; 42 is the percentage. The
        // next line has a word in place of the number and must not add a second transfer.
        n.feedbackHandler("net:farm:11878 transfer 42");
        n.feedbackHandler("net:farm:11878 transfer most");
        n.messageHandler("", "note", 4);
    });
    rig.client->pixelPick(1, 2, 3);
    ASSERT_TRUE(waitFor([&] { return rig.events->has("L0:pick 1 2 3"); }));
    // The message was sent after both transfer lines, so when it has arrived, a wrongly accepted
    // second transfer would show here.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(rig.mutex);
        return rig.transfers.size() == 1 && rig.messages.size() == 1;
    }));
    EXPECT_EQ(rig.client->statistic(4), 0.); // a line from below the root counts for nothing
    // The same kind of line from the root itself is taken: the last number, 42, becomes statistic
    // 4.
    rig.node(0)->run([](FakeRenderNode& n) { n.feedbackHandler("core stats 500 1 42"); });
    ASSERT_TRUE(waitFor([&] { return rig.client->statistic(4) == 42.; }));
    {
        std::lock_guard<std::mutex> lock(rig.mutex);
        ASSERT_EQ(rig.picks.size(), 1u);
        EXPECT_EQ(rig.picks[0], (std::vector<uint8_t> {0x0a, 0x0b, 0xff}));
        EXPECT_EQ(rig.transfers[0], "net:farm:11878 42");
        // The record is node name, text and type with blanks between; the empty node name leaves
        // the leading blank.
        EXPECT_EQ(rig.messages[0], " note 4");
    }
    rig.client->stop();
    ASSERT_TRUE(rig.waitState(RenderClient::Idle));
}

// Sends two status lines about 0.3 seconds apart and checks that the average rate appears and then
// stays the same over further ticks, until another line comes.
TEST(RenderClient, TheAverageRateIsTakenBetweenTheRootsStatusLines)
{
    // The status timer ticks out of step with the root's lines: the rate
    // comes from the lines and their arrival, and holds between them.
    LogScope log;
    ClientRig rig;
    ASSERT_NO_FATAL_FAILURE(startWithoutStatusLines(rig));
    rig.node(0)->run([](FakeRenderNode& n) { n.feedbackHandler("core stats 1000 1 5"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    rig.node(0)->run([](FakeRenderNode& n) { n.feedbackHandler("core stats 4000 2 5"); });
    ASSERT_TRUE(waitFor([&] { return rig.client->statistic(3) > 0.; }));
    // 3000 samples over the time between the lines' arrival (which a busy
    // machine can stretch or shorten).
    const double average = rig.client->statistic(3);
    EXPECT_TRUE(std::isfinite(average));
    std::size_t ticks = 0;
    {
        std::lock_guard<std::mutex> lock(rig.mutex);
        ticks = rig.statistics;
    }
    // Two more ticks, so that at least one refresh surely began after the average was read. A rate
    // computed from tick times would have changed by then.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(rig.mutex);
        return rig.statistics >= ticks + 2;
    }));
    // Compared exactly: without a new line from the root the figure may not be computed anew.
    EXPECT_EQ(rig.client->statistic(3), average);
    rig.client->stop();
    ASSERT_TRUE(rig.waitState(RenderClient::Idle));
}

// The limit of 50 spp on 100 pixels is 5000 samples. A report of 2000 gives 20 spp and must not
// halt; a report of 6000 gives 60 spp and must, although the deltas have brought far fewer
// samples.
TEST(RenderClient, TheSppHaltFollowsTheReportedSamplesAheadOfTheDeltas)
{
    // Deltas of 1 spp on 10 x 10 pixels, asked for at growing intervals: by
    // them alone a 50 spp halt would take minutes. The root's status line
    // says how far the rendering has come, and the halt follows it.
    LogScope log;
    ClientRig rig;
    FakeScript script;
    script.width = 10;
    script.height = 10;
    script.samplesPerDelta = 100.;
    script.statsLines = false;
    rig.localScripts = {script};
    rig.client->setHaltCondition(0., 50., RenderClient::Stop);
    ASSERT_TRUE(rig.client->start(kScene));
    ASSERT_TRUE(rig.waitRendering(0));
    ASSERT_TRUE(waitFor([&] { return rig.client->statistic(1) > 0.; })); // the first delta came
    rig.node(0)->run([](FakeRenderNode& n) { n.feedbackHandler("core stats 2000 1 10"); });
    ASSERT_TRUE(waitFor([&] { return rig.client->statistic(2) == 20.; })); // spp shown from the report
    // The reported 20 spp has been taken in by now, so the missing log line shows that the report
    // was weighed and found below the limit.
    EXPECT_FALSE(log.contains("Spp condition reached"));
    rig.node(0)->run([](FakeRenderNode& n) { n.feedbackHandler("core stats 6000 2 10"); });
    ASSERT_TRUE(rig.waitState(RenderClient::Idle, 5s));
    EXPECT_TRUE(log.contains("Spp condition reached"));
}

// Covers a node that fails to load, with and without a reason of its own, and a remote entry when
// no remote node can be made. In each case start() itself succeeds; the failure comes later
// through the states, one message and an empty final result.
TEST(RenderClient, RenderingsWithoutWorkingNodesFailAndGoBackToIdle)
{
    struct Case
    {
        const char* name;
        bool failLoad;
        const char* nodeSays; // what the node tells the host before it ends
        bool remote;
        const char* logged;
        const char* told; // the message the host gets
    };
    const Case cases[] = {
        {"the node fails to load", true, "", false, "All renderers disconnected, going to Idle state",
         " The render nodes ended before the rendering was stopped: the rendering failed 16"},
        // The node's own reason is all the host needs: no second message.
        {"the node says why", true, "File not found", false, "the rendering failed", " File not found 16"},
        {"no remote rendering", false, "", true, "RenderNodeFactory::makeRemote : remote rendering is not available",
         " No render node could be made for this rendering: the rendering failed 16"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogScope log;
        // The remote case builds the rig without a remote factory, so making its only node fails.
        ClientRig rig(!c.remote);
        FakeScript script;
        script.failLoad = c.failLoad;
        script.failMessage = c.nodeSays;
        rig.localScripts = {script};
        if (c.remote)
        {
            rig.client->setParameter("remote_host", "farm");
            rig.client->addRemoteNode();
        }
        ASSERT_TRUE(rig.client->start(kScene));
        // Waits for the recorded states, since Failed is passed on the way to Idle and polling the
        // client's state could miss it.
        ASSERT_TRUE(waitFor([&] { return rig.seenStates().size() == 4; }));
        // Failed comes between Stopping and Idle; the end of the rendering
        // (the finished callback) follows it.
        EXPECT_EQ(rig.seenStates(), (std::vector<int> {1, 3, 4, 0}));
        EXPECT_TRUE(log.containsPart(c.logged));
        std::lock_guard<std::mutex> lock(rig.mutex);
        EXPECT_TRUE(rig.finished);
        EXPECT_TRUE(rig.finishedResult.channelInfos.empty());
        // Comparing the whole list also proves that there is no second message. The leading blank
        // is the empty node name and 16 is the message type.
        EXPECT_EQ(rig.messages, std::vector<std::string> {c.told});
        rig.client->stop();
    }
}

// Tries to start a client that is rendering, then lets the finished callback start it again.
TEST(RenderClient, ASecondStartIsRefusedUntilTheRenderingHasEnded)
{
    LogScope log;
    ClientRig rig;
    // From its finished callback the rendering has ended: a new start is
    // taken there, and it holds the render lock.
    std::atomic<bool> again {false};
    std::atomic<int> ended {0};
    // Replaces the callback the rig had set, so `finished` and `finishedResult` stay untouched in
    // this test. The counter allows the restart only after the first end; otherwise the second
    // stop would bring a third rendering.
    rig.client->finishedCallback = [&](const ImageBuffer&) {
        if (ended++ == 0)
            again = rig.client->start(kScene);
    };
    ASSERT_TRUE(rig.client->start(kScene));
    EXPECT_FALSE(rig.client->start(kScene));
    EXPECT_TRUE(log.containsPart("RenderClient::start : this renderer is rendering already"));
    ASSERT_TRUE(rig.waitRendering(0));
    // Starting from a file path is refused just like starting from bytes.
    EXPECT_FALSE(rig.client->start(std::string("/scenes/room.lyxml")));
    rig.client->stop();
    // Node 1 can only come from the rendering started in the callback, as each rendering here
    // makes one node.
    ASSERT_TRUE(rig.waitRendering(1));
    EXPECT_TRUE(again);
    ClientRig other;
    // The restarted rendering must hold the render lock again, so another client is refused.
    EXPECT_FALSE(other.client->start(kScene));
    rig.client->stop();
    ASSERT_TRUE(rig.waitState(RenderClient::Idle));
    EXPECT_EQ(rig.seenStates(), (std::vector<int> {1, 3, 0, 1, 3, 0}));
}

// Checks the elapsed and remaining times against a 2.5 second halt, then the progress lines in the
// log and the values after the end.
TEST(RenderClient, ProgressReachesTheStatisticsAndTheLog)
{
    LogScope log;
    ClientRig rig;
    EXPECT_EQ(rig.client->statistic(8), -1.); // nothing to estimate while idle
    rig.client->setHaltCondition(2.5, 0., RenderClient::Stop);
    ASSERT_TRUE(rig.client->start(kScene));
    // Elapsed plus remaining time is the halt time, within one tick's
    // figures (both come from the same refresh).
    double elapsed = 0., remaining = -1.;
    // Reads both figures twice and accepts them only if they are unchanged, so they come from the
    // same refresh. After 1 second of rendering they would be 1.0 and 1.5.
    ASSERT_TRUE(waitFor([&] {
        elapsed = rig.client->statistic(0);
        remaining = rig.client->statistic(8);
        // Read again: a refresh between the two reads shows.
        return elapsed > 0. && rig.client->statistic(1) > 0. && elapsed == rig.client->statistic(0)
            && remaining == rig.client->statistic(8);
    }));
    EXPECT_NEAR(elapsed + remaining, 2.5, 1e-6);
    ASSERT_TRUE(rig.waitState(RenderClient::Idle, 8s));
    EXPECT_TRUE(log.containsPart("Rendering : "));
    EXPECT_TRUE(log.containsPart(" remaining"));
    {
        std::lock_guard<std::mutex> lock(rig.mutex);
        EXPECT_GE(rig.statistics, 2u); // once a second, and at the end
    }
    EXPECT_EQ(rig.client->statistic(8), -1.);
    // An index equal to the count is just past the last statistic and gives -1 rather than a
    // value.
    EXPECT_EQ(rig.client->statistic(RenderClient::statisticCount), -1.);
}

// A thread count that isn't a number makes addLocalNode return false at once, with a log line, and
// leaves the node list as it was.
TEST(RenderClient, BadThreadCountIsRefusedOnTheHostsThread)
{
    LogScope log;
    ClientRig rig;
    rig.client->setParameter("num_threads", "many");
    EXPECT_FALSE(rig.client->addLocalNode());
    EXPECT_TRUE(log.containsPart("RenderClient::addLocalNode : \"num_threads\" is not a number"));
    EXPECT_TRUE(rig.client->nodes().empty());
    rig.client->setParameter("num_threads", ""); // an empty value erases the key
    EXPECT_TRUE(rig.client->addLocalNode());
    ASSERT_EQ(rig.client->nodes().size(), 1u);
    EXPECT_EQ(rig.client->nodes()[0].threads, -1);
}

// A text read only up to a stray character is taken, and the host hears
// which count it gave.
TEST(RenderClient, PartlyReadThreadCountIsWarnedAbout)
{
    // Gives the text, the count read from it and whether a warning is due. Reading stops at the
    // first character that doesn't fit, so "1e6" gives 1 and "2.5" gives 2, both with a warning; a
    // leading blank or a sign is part of a whole number and gives none.
    struct Case { const char* text; int threads; bool warned; };
    for (const Case& c : {Case{"1e6", 1, true}, Case{"2.5", 2, true}, Case{"3x", 3, true}, Case{" 3", 3, false},
                          Case{"+4", 4, false}, Case{"-1", -1, false}}) {
        SCOPED_TRACE(c.text);
        LogScope log;
        ClientRig rig;
        rig.client->setParameter("num_threads", c.text);
        EXPECT_TRUE(rig.client->addLocalNode());
        ASSERT_EQ(rig.client->nodes().size(), 1u);
        EXPECT_EQ(rig.client->nodes()[0].threads, c.threads);
        // Compared with `warned` instead of just expected, so a needless warning fails the test as
        // well as a missing one.
        EXPECT_EQ(log.containsPart(std::string("\"num_threads\" is \"") + c.text + "\", no whole number: read as "
                                   + std::to_string(c.threads)),
                  c.warned);
    }
}

// Destroys the client in the middle of a rendering without calling stop() first.
TEST(RenderClient, DestroyingARenderingClientEndsItsNodes)
{
    auto rig = std::make_unique<ClientRig>();
    ASSERT_TRUE(rig->client->start(kScene));
    ASSERT_TRUE(rig->waitRendering(0));
    // Keeps the event list alive past the rig, so the node's last events can still be read.
    std::shared_ptr<EventList> events = rig->events;
    rig.reset();
    // There is no waiting here: the node must have been stopped by the time the destructor
    // returns.
    EXPECT_TRUE(events->has("L0:stop"));
    // The lock went with the client.
    ClientRig other;
    EXPECT_TRUE(other.client->start(kScene));
    other.client->stop();
    ASSERT_TRUE(other.waitState(RenderClient::Idle));
}

// Starts from a file path, takes the bytes the node received and parses them again, to see that
// they form a small document that names the file in an import element and, if set, the setup to
// use.
TEST(RenderClient, AStartFromAFileSendsADocumentThatImportsIt)
{
    struct Case
    {
        const char* name;
        const char* setup; // "" leaves the parameter unset
        std::vector<std::string> elements;
    };
    const Case cases[] = {
        {"without a setup", "", {"import path=/scenes/room.lyxml"}},
        {"with a setup", "night", {"import path=/scenes/room.lyxml", "prm defaultsetup=night"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ClientRig rig;
        rig.client->setParameter("setup", c.setup);
        ASSERT_TRUE(rig.client->start(std::string("/scenes/room.lyxml")));
        ASSERT_TRUE(rig.waitRendering(0));
        std::string document;
        for (const std::string& e : rig.events->all())
            if (e.rfind("L0:bytes ", 0) == 0)
                document = e.substr(9);
        // The document has been copied out of the events by now, so the rendering can end before
        // it is parsed.
        rig.client->stop();
        ASSERT_TRUE(rig.waitState(RenderClient::Idle));

        ASSERT_FALSE(document.empty());
        std::istringstream stream(document);
        std::unique_ptr<GableIO::Reader> reader = GableIO::Reader::createFormatReader(&stream, true);
        ASSERT_TRUE(reader);
        ASSERT_TRUE(reader->openScene("lyricroot"));
        std::vector<std::string> elements;
        int depth = 0;
        while (!reader->atEnd() && !reader->hasError())
        {
            reader->readNext();
            if (reader->isStartElement())
            {
                // Only direct children of the root are noted, and searchpath is passed over. For
                // one import element, its start takes depth from 0 to 1 and its end back to 0; the
                // root's own end then makes it -1 and leaves the loop.
                if (depth++ == 0 && reader->name() != "searchpath")
                {
                    std::string text = reader->name();
                    // Attributes are joined in the order they are read, so the expected texts
                    // depend on that order.
                    for (const GableIO::Attribute& a : reader->attributes())
                        text += " " + a.name + "=" + a.value.toString();
                    elements.push_back(text);
                }
            }
            else if (reader->isEndElement() && --depth < 0)
                break;
        }
        EXPECT_FALSE(reader->hasError()) << reader->errorString();
        EXPECT_EQ(elements, c.elements);
    }
}

namespace
{

// A camera that sees only a uniform sky of average radiance `radiance`.
std::string skyScene(double radiance, int width, int height)
{
    std::ostringstream s;
    // The only setup links the camera and the sky by name and is also the default, so a client can
    // start this scene without a "setup" parameter.
    s << R"(<?xml version="1.0"?><lyricroot version="10.0.0">
        <instrument type="idealrectcam" name="cam" pos="0 0 0" forwards="0 0 -1" up="0 1 0"
                    sensor_width="0.036" focallength="0.036">
          <sensor type="energy" name="sensor"/>
        </instrument>
        <environment type="uniform" name="sky" normalize="avgrad" value=")"
      << radiance << R"("/>
        <setup type="default" name="main" xresolution=")"
      << width << R"(" yresolution=")" << height << R"(" lightpathdepth="0">
          <instrument type="linked" name="instrument" target="cam"/>
          <environment type="linked" name="environment" target="sky"/>
        </setup>
        <prm defaultsetup="main"/></lyricroot>)";
    return s.str();
}

} // namespace

// Renders with real nodes, so the result varies from run to run and the pixels are compared within
// a margin, while the states and the sample counts are compared strictly.
TEST(RenderClient, CoreNodesRenderAUniformSkyToItsRadiance)
{
    // Two local core nodes under one multi node, halted by samples per pixel:
    // the merged result shows the sky's radiance in every pixel, holds more
    // samples than the halt asked for, and is saved where the host said.
    AbstractSceneNode::registerBuiltInTypes();
    const double L = 1.75;
    const int width = 6, height = 4;
    const std::string text = skyScene(L, width, height);
    const std::filesystem::path saved = std::filesystem::temp_directory_path()
        / ("render-client-test-" + std::to_string(::getpid()) + ".lyraw");

    RenderClient client(RenderNodeFactory::standard(), testLockKey());
    std::mutex mutex;
    ImageBuffer result;
    std::vector<int> states;
    client.finishedCallback = [&](const ImageBuffer& r) {
        std::lock_guard<std::mutex> lock(mutex);
        result = r;
    };
    client.stateChangedCallback = [&](RenderClient::State s) {
        std::lock_guard<std::mutex> lock(mutex);
        states.push_back(static_cast<int>(s));
    };
    client.setParameter("num_threads", 1);
    ASSERT_TRUE(client.addLocalNode());
    ASSERT_TRUE(client.addLocalNode());
    client.setParameter("output_file_name", saved.string());
    client.setHaltCondition(0., 200., RenderClient::Stop);
    ASSERT_TRUE(client.start(std::vector<uint8_t>(text.begin(), text.end())));
    // Waits for the last recorded state to be Idle. The list is empty until the first change, so
    // that is tested before back().
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return !states.empty() && states.back() == 0;
        },
        60s));

    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(states, (std::vector<int> {1, 3, 0}));
    ASSERT_EQ(result.width, width);
    ASSERT_EQ(result.height, height);
    // 200 spp on 6 x 4 pixels is 4800 samples, and the halt comes only above that.
    EXPECT_GT(result.samples, 200. * width * height);
    // The statistic gives whole samples, while the result may hold a fraction.
    EXPECT_DOUBLE_EQ(client.statistic(1), std::floor(result.samples));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            // The raw quantity of a pixel depends on the instrument; multiplying by the factor for
            // that pixel turns it into scene radiance, which can be compared with the sky.
            const float radiance = result.lightQuantity(0, x, y, Gable::QuantityRaw)
                * result.instrument->quantityFactor(Gable::QuantitySceneRadiance, x, y, width, height);
            // Within 3 percent, which for 1.75 is about 1.70 to 1.80.
            EXPECT_NEAR(radiance, L, 0.03 * L);
        }

    // Reads back the saved file, which must hold the same number of samples as the result given to
    // the callback.
    const ImageBuffer reread = ImageBuffer::readLyric(saved.string());
    EXPECT_DOUBLE_EQ(reread.samples, result.samples);
    std::error_code error;
    std::filesystem::remove(saved, error);
}

// Renders the same scene twice, with "output_raw" off and then on, and looks at which file
// appears: the .png through the output node, or the .lyraw with the raw result.
TEST(RenderClient, OutputRawSavesTheRawResultInsteadOfTheOutputNodes)
{
    // The camera has an image output, which a plain save writes through;
    // with "output_raw" the result is saved raw, under the name with the raw
    // file's extension.
    AbstractSceneNode::registerBuiltInTypes();
    std::string text = skyScene(1.0, 4, 3);
    const std::string sensor = R"(<sensor type="energy" name="sensor"/>)";
    // Puts the output element right behind the sensor, inside the camera. The searched text must
    // match the one in skyScene exactly.
    text.replace(text.find(sensor), sensor.size(), sensor + R"(<output type="rgbimage" name="rgb"/>)");
    const std::filesystem::path base = std::filesystem::temp_directory_path()
        / ("render-client-raw-" + std::to_string(::getpid()));
    for (const bool raw : {false, true})
    {
        SCOPED_TRACE(raw);
        RenderClient client(RenderNodeFactory::standard(), testLockKey());
        std::atomic<bool> finished{false};
        client.finishedCallback = [&](const ImageBuffer&) { finished = true; };
        client.setParameter("num_threads", 1);
        client.setParameter("output_raw", raw ? "true" : "false");
        client.setParameter("output_file_name", base.string() + ".png");
        ASSERT_TRUE(client.addLocalNode());
        client.setHaltCondition(0., 4., RenderClient::Stop);
        ASSERT_TRUE(client.start(std::vector<uint8_t>(text.begin(), text.end())));
        // The files are looked for as soon as the callback has come, so the client must have saved
        // them before it.
        ASSERT_TRUE(waitFor([&] { return finished.load(); }, 60s));
        std::error_code error;
        EXPECT_EQ(std::filesystem::exists(base.string() + ".png"), !raw);
        EXPECT_EQ(std::filesystem::exists(base.string() + ".lyraw"), raw);
        if (raw)
        {
            EXPECT_GT(ImageBuffer::readLyric(base.string() + ".lyraw").samples, 0.);
        }
        // Both files go after each round. A .png left from the first would make the second fail,
        // as it expects none. The error code keeps the missing one of the two from throwing.
        std::filesystem::remove(base.string() + ".png", error);
        std::filesystem::remove(base.string() + ".lyraw", error);
    }
}
