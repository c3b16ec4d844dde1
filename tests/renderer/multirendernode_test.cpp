/*
 * Drives a MultiRenderNode over scripted fake children and checks what it hands down to them and
 * what it reports upward. MultiRig supplies the factory that makes the children, records the
 * node's reports under one mutex and starts its thread. Tests that need children add them before
 * run(), then load, start and ask for buffers or picks. Those calls are asynchronous, so results
 * are polled with waitFor() before they are checked. What reached the children is read from a
 * shared event list, in entries such as "L1:buffer".
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "renderer/multirendernode.h"
#include "renderer/renderconfig.h"
#include "tests/renderer/fakerendernode.h"
#include "tests/support/logcapture.h"

namespace
{

// A multi node over scripted children, with everything it reports upward
// recorded in arrival order.
struct MultiRig
{
    std::shared_ptr<EventList> events = std::make_shared<EventList>();
    // Each child made takes the front script of its kind; once the queue is empty, further
    // children get a default FakeScript.
    std::deque<FakeScript> localScripts;
    std::deque<FakeScript> remoteScripts;
    // Not owned: make() gives ownership away, so a pointer is good only while the new owner keeps
    // the child. Local and remote children share the one index.
    std::vector<FakeRenderNode*> children; // in the order they were made
    std::unique_ptr<MultiRenderNode> multi;

    // Guards the three lists below, which the handlers fill while the test reads them. These
    // members are declared after multi and would be destroyed before it, which is why the
    // destructor resets multi by hand.
    std::mutex mutex;
    std::vector<ImageBuffer> deltas;
    std::vector<std::string> lines;
    std::vector<std::string> reports; // "delta <samples>", "state <n>", "ready <address>", "message <node>"

    // The node goes first: its thread reports into the members below.
    ~MultiRig() { multi.reset(); }

    // The lambdas capture this, so the rig must stay in place while the node can still make
    // children. Without withRemote, f.remote stays empty, which the refused remote child in the
    // first test depends on.
    RenderNodeFactory factory(bool withRemote = true)
    {
        RenderNodeFactory f;
        f.local = [this](const RenderConfig& config) { return make("L", localScripts, config); };
        if (withRemote)
            f.remote = [this](const RenderConfig& config) { return make("R", remoteScripts, config); };
        return f;
    }

    // The name is the kind plus the number of children made so far, of either kind: a local child
    // followed by a remote one gives "L0" and "R1".
    std::unique_ptr<AbstractRenderNode> make(const std::string& kind, std::deque<FakeScript>& scripts,
                                             const RenderConfig& config)
    {
        FakeScript script;
        if (!scripts.empty())
        {
            script = scripts.front();
            scripts.pop_front();
        }
        // A remote child is never a core one, whatever its script says.
        if (kind == "R")
            script.core = false;
        auto node = std::make_unique<FakeRenderNode>(kind + std::to_string(children.size()), script, events, config);
        children.push_back(node.get());
        return node;
    }

    void create(bool withRemote = true) { multi = std::make_unique<MultiRenderNode>(factory(withRemote)); }

    // Handlers go in before runThread(), so the thread finds them set from its first report on and
    // none is replaced while it runs.
    void run()
    {
        multi->bufferHandler = [this](const ImageBuffer& delta) {
            std::lock_guard<std::mutex> lock(mutex);
            deltas.push_back(delta);
            reports.push_back("delta " + std::to_string(static_cast<long long>(delta.samples)));
        };
        multi->stateChangedHandler = [this](AbstractRenderNode::State s) {
            std::lock_guard<std::mutex> lock(mutex);
            reports.push_back("state " + std::to_string(static_cast<int>(s)));
        };
        // Feedback goes to a list of its own, so a late line cannot become the last entry of
        // reports, which one test expects to be the Stopped state.
        multi->feedbackHandler = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        };
        multi->nodeReadyHandler = [this](double, double, const std::string& address) {
            std::lock_guard<std::mutex> lock(mutex);
            reports.push_back("ready " + address);
        };
        multi->messageHandler = [this](const std::string& node, const std::string& text, int32_t type) {
            std::lock_guard<std::mutex> lock(mutex);
            reports.push_back("message " + node + " " + text + " " + std::to_string(type));
        };
        multi->runThread();
    }

    // Matches the whole entry, not a part. It takes the mutex, which is not recursive, so a caller
    // must not already hold it; the same goes for lineSeen() and deltaCount().
    bool reported(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& r : reports)
            if (r == text)
                return true;
        return false;
    }

    bool lineSeen(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& l : lines)
            if (l == text)
                return true;
        return false;
    }

    std::size_t deltaCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return deltas.size();
    }

    // Loads, then starts every child by the address it reported.
    void loadAndStartAll()
    {
        multi->loadAsync({1, 2, 3});
        for (std::size_t i = 0; i < multi->childCount(); ++i)
            ASSERT_TRUE(waitFor([&] { return reported("ready " + multi->childName(i) + "/"); }));
        // Starting begins only after every child has reported ready. The address is the child's
        // name plus a slash, as in "loc:1/", and the index follows the order of adding.
        for (std::size_t i = 0; i < multi->childCount(); ++i)
            multi->startNodeAsync(multi->childName(i) + "/", static_cast<int32_t>(i));
        // Waits for both levels, the children and the multi node itself, so that a test can ask
        // for buffers right after this returns.
        ASSERT_TRUE(waitFor([&] {
            for (FakeRenderNode* c : children)
                if (c->state() != AbstractRenderNode::Rendering)
                    return false;
            return multi->state() == AbstractRenderNode::Rendering;
        }));
    }
};

// The host, with its port if given, comes back in the child's name: "farm:11878" becomes
// "net:farm:11878".
RenderConfig remoteConfig(const std::string& host)
{
    RenderConfig config;
    config.set("remote_host", host);
    return config;
}

} // namespace

TEST(MultiRenderNode, ChildrenAreNamedByKindAndAddedOnceWhileIdle)
{
    LogScope log;
    MultiRig rig;
    rig.create();
    EXPECT_TRUE(rig.multi->addCoreNode(RenderConfig()));
    EXPECT_TRUE(rig.multi->addCoreNode(RenderConfig()));
    EXPECT_TRUE(rig.multi->addTcpNode(remoteConfig("farm:11878")));
    EXPECT_FALSE(rig.multi->addTcpNode(remoteConfig("farm:11878"))); // same server twice
    ASSERT_EQ(rig.multi->childCount(), 3u);
    EXPECT_EQ(rig.multi->childName(0), "loc:1");
    EXPECT_EQ(rig.multi->childName(1), "loc:2");
    EXPECT_EQ(rig.multi->childName(2), "net:farm:11878");
    // Core children do not make the multi node itself a core node.
    EXPECT_FALSE(rig.multi->isCore());

    rig.run();
    rig.multi->loadAsync({0});
    // loadAsync() may return before the state has changed, so without this wait the refusal below
    // could be tested while the node is still Idle.
    ASSERT_TRUE(waitFor([&] { return rig.multi->state() == AbstractRenderNode::Loading; }));
    EXPECT_FALSE(rig.multi->addCoreNode(RenderConfig())); // no longer Idle
    EXPECT_EQ(rig.multi->childCount(), 3u);

    // Without a way to reach render servers a remote child is refused
    // aloud; the local counter still runs on.
    MultiRig plain;
    plain.create(false);
    EXPECT_FALSE(plain.multi->addTcpNode(remoteConfig("farm")));
    EXPECT_TRUE(log.containsPart("RenderNodeFactory::makeRemote : remote rendering is not available"));
    EXPECT_TRUE(plain.multi->addCoreNode(RenderConfig()));
    EXPECT_EQ(plain.multi->childCount(), 1u);
    EXPECT_EQ(plain.multi->childName(0), "loc:1");
}

TEST(MultiRenderNode, RelaysWithTheChildAddressInFront)
{
    MultiRig rig;
    rig.create();
    rig.multi->addCoreNode(RenderConfig());
    rig.multi->addCoreNode(RenderConfig());
    rig.run();
    rig.multi->loadAsync({0});
    ASSERT_TRUE(waitFor([&] { return rig.reported("ready loc:1/") && rig.reported("ready loc:2/"); }));

    // Starting by address: the rest of the address and the index go down.
    rig.multi->startNodeAsync("loc:2/", 3);
    // Neither "loc:7/" nor the empty address names a child here. The indexes 4 and 5 differ from
    // the 3 above, so a start gone astray would show in the events.
    rig.multi->startNodeAsync("loc:7/", 4);
    rig.multi->startNodeAsync("", 5);
    ASSERT_TRUE(waitFor([&] { return rig.events->has("L1:start '' 3"); }));
    ASSERT_TRUE(waitFor([&] { return rig.multi->state() == AbstractRenderNode::Rendering; }));
    // An event that must not happen cannot be waited for; the pause gives a misrouted start time
    // to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(rig.events->has("L0:start '' 4"));
    EXPECT_FALSE(rig.events->has("L0:start '' 5"));
    // One rendering child is enough to make the multi node Rendering while this one is still
    // Loading.
    EXPECT_EQ(rig.children[0]->state(), AbstractRenderNode::Loading);

    // Messages carry the child's name, feedback its index.
    rig.children[1]->run([](FakeRenderNode& n) {
        n.messageHandler("", "hello", 4);
        // Names count from 1 but feedback prefixes from 0, so the same child is "loc:2/" in
        // messages and "1/" in feedback.
        n.feedbackHandler("core geominfo 00");
    });
    ASSERT_TRUE(waitFor([&] { return rig.reported("message loc:2/ hello 4"); }));
    ASSERT_TRUE(waitFor([&] { return rig.lineSeen("1/core geominfo 00"); }));
}

TEST(MultiRenderNode, StatisticsAddUpOverTheChildren)
{
    MultiRig rig;
    FakeScript quiet;
    // The expected totals hold only the lines fed in by hand below, so the fakes must add none of
    // their own.
    quiet.statsLines = false;
    rig.localScripts = {quiet, quiet};
    rig.create();
    rig.multi->addCoreNode(RenderConfig());
    rig.multi->addCoreNode(RenderConfig());
    rig.run();
    rig.multi->loadAsync({0});
    // A child's state change clears its rate: report after loading began.
    ASSERT_TRUE(waitFor([&] { return rig.reported("ready loc:1/") && rig.reported("ready loc:2/"); }));

    rig.children[0]->run([](FakeRenderNode& n) { n.feedbackHandler("core stats 100 2.5 50"); });
    rig.children[1]->run([](FakeRenderNode& n) {
        n.feedbackHandler("core stats 200 1.5 70");
        // Lines from further down, or with numbers that do not read, are
        // passed up but count for nothing.
        n.feedbackHandler("0/core stats 9000 99 9000");
        n.feedbackHandler("core stats many 1 1");
    });
    // The first and last numbers are sums, 100 + 200 = 300 and 50 + 70 = 120; the middle one is
    // the larger of 2.5 and 1.5, not their sum.
    ASSERT_TRUE(waitFor([&] { return rig.lineSeen("multi stats 300 2.5 120"); }, std::chrono::seconds(5)));
    EXPECT_TRUE(rig.lineSeen("0/core stats 100 2.5 50"));
    // The index goes in front of whatever prefix is there, so "1/0/" reads from the top down.
    EXPECT_TRUE(rig.lineSeen("1/0/core stats 9000 99 9000"));
    EXPECT_TRUE(rig.lineSeen("1/core stats many 1 1"));
}

TEST(MultiRenderNode, MergedDeltasConserveEveryChildsSamples)
{
    // Three children with different radiance and sample rates; the middle
    // one never starts. What climbs out of the node over a few passes and the
    // stop must add up to exactly what the rendering children delivered: the
    // same samples, and the sample-weighted mean of their radiance.
    MultiRig rig;
    // The values differ so that a wrong weight, or a share of b's 7, would shift the mean.
    FakeScript a, b, c;
    a.value = 2.f;
    a.samplesPerDelta = 100.;
    b.value = 7.f;
    c.value = 5.f;
    c.samplesPerDelta = 300.;
    c.wrongPerDelta = 3.;
    rig.localScripts = {a, b, c};
    rig.create();
    for (int i = 0; i < 3; ++i)
        rig.multi->addCoreNode(RenderConfig());
    rig.run();
    rig.multi->loadAsync({0});
    ASSERT_TRUE(waitFor([&] { return rig.reported("ready loc:3/"); }));
    rig.multi->startNodeAsync("loc:1/", 0);
    rig.multi->startNodeAsync("loc:3/", 1);
    ASSERT_TRUE(waitFor([&] {
        return rig.children[0]->state() == AbstractRenderNode::Rendering
            && rig.children[2]->state() == AbstractRenderNode::Rendering;
    }));

    for (std::size_t pass = 1; pass <= 3; ++pass)
    {
        // Each pass waits for its merged delta before the next begins, which makes the buffer
        // counts below exact.
        rig.multi->bufferUpdateAsync();
        ASSERT_TRUE(waitFor([&] { return rig.deltaCount() == pass; }));
    }
    // The loading child was never asked.
    EXPECT_EQ(rig.events->count("L0:buffer"), 3u);
    EXPECT_EQ(rig.events->count("L1:buffer"), 0u);
    EXPECT_EQ(rig.events->count("L2:buffer"), 3u);

    rig.multi->stopAsync();
    ASSERT_TRUE(waitFor([&] { return rig.multi->state() == AbstractRenderNode::Stopped; }));
    // Leaves time for a report that wrongly follows Stopped, so the check on the last entry can
    // catch it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    ImageBuffer total;
    std::vector<std::string> reports;
    {
        std::lock_guard<std::mutex> lock(rig.mutex);
        // Deltas without channels carry no image to add and are skipped.
        for (const ImageBuffer& d : rig.deltas)
            if (!d.channelInfos.empty())
            {
                ASSERT_TRUE(total.add(d));
            }
        reports = rig.reports;
    }
    const double na = rig.children[0]->delivered();
    const double nc = rig.children[2]->delivered();
    ASSERT_GT(na, 0.);
    ASSERT_GT(nc, 0.);
    EXPECT_EQ(rig.children[1]->delivered(), 0.);
    EXPECT_DOUBLE_EQ(total.samples, na + nc);
    // Only c contributes wrong samples, 3 for every 300 delivered: with nc = 900 that is three
    // deltas and 9 wrong samples.
    EXPECT_DOUBLE_EQ(total.wrongsamples, 3. * nc / c.samplesPerDelta);
    // With na = 300 and nc = 900 this gives (2 * 300 + 5 * 900) / 1200 = 4.25.
    const double weightedMean = (a.value * na + c.value * nc) / (na + nc);
    // A stored value has to be multiplied by the gain before it compares with the radiance. The
    // tolerance is relative to the mean.
    for (int32_t y = 0; y < total.height; ++y)
        for (int32_t x = 0; x < total.width; ++x)
            EXPECT_NEAR(total.line(0, y)[x] * total.gain, weightedMean, 1e-5 * weightedMean);

    // Stopped is the last report: every final delta went up before it.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), "state " + std::to_string(static_cast<int>(AbstractRenderNode::Stopped)));
}

TEST(MultiRenderNode, AChildWhoseResultsDoNotFitIsLeftOutAndNamedOnce)
{
    // The remote child renders another size: over several passes its
    // deltas never reach the merged result, the core child's samples all do,
    // and the owner hears once, at error level, which child it was.
    MultiRig rig;
    FakeScript other;
    // The core child keeps the default width, 4, which the merged deltas must show.
    other.width = 8;
    rig.remoteScripts = {other};
    rig.create();
    rig.multi->addCoreNode(RenderConfig());
    rig.multi->addTcpNode(remoteConfig("render1"));
    rig.run();
    rig.loadAndStartAll();
    for (std::size_t pass = 1; pass <= 3; ++pass)
    {
        rig.multi->bufferUpdateAsync();
        ASSERT_TRUE(waitFor([&] { return rig.deltaCount() == pass; }));
    }
    // Being left out of the result does not stop the remote child from being asked in each pass.
    EXPECT_EQ(rig.events->count("R1:buffer"), 3u);
    // Held to the end of the test, so no rig helper that locks may be called from here on.
    // Declared after rig, it is released before the rig's destructor ends the node.
    std::lock_guard<std::mutex> lock(rig.mutex);
    double samples = 0.;
    for (const ImageBuffer& delta : rig.deltas)
    {
        EXPECT_EQ(delta.width, 4);
        samples += delta.samples;
    }
    EXPECT_DOUBLE_EQ(samples, rig.children[0]->delivered());
    int told = 0;
    // rfind() with position 0 tests for a prefix, so the wording after the size is left open.
    for (const std::string& report : rig.reports)
        if (report.rfind("message net:render1/ The results of the render node net:render1 (8 x 2 pixels", 0) == 0)
        {
            ++told;
            EXPECT_EQ(report.substr(report.size() - 3), " 16");
        }
    EXPECT_EQ(told, 1);
}

TEST(MultiRenderNode, ALostChildIsPassedOverAtOnce)
{
    MultiRig rig;
    FakeScript silent;
    // This child records the request but delivers nothing, so the pass hangs on it.
    silent.answers = false;
    rig.localScripts = {silent, FakeScript()};
    rig.create();
    rig.multi->addCoreNode(RenderConfig());
    rig.multi->addCoreNode(RenderConfig());
    rig.run();
    rig.loadAndStartAll();

    rig.multi->bufferUpdateAsync();
    ASSERT_TRUE(waitFor([&] { return rig.events->has("L0:buffer"); }));
    // Children are asked one after another: L1 gets its request only once L0 has answered or is
    // lost.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(rig.events->has("L1:buffer")); // still waiting for the silent child

    // The change of state alone must move the pass on; the one delta then comes out without an
    // answer from L0.
    rig.children[0]->run([](FakeRenderNode& n) { n.setState(AbstractRenderNode::ConnectionLost); });
    ASSERT_TRUE(waitFor([&] { return rig.events->has("L1:buffer"); }));
    ASSERT_TRUE(waitFor([&] { return rig.deltaCount() == 1; }));
    EXPECT_EQ(rig.multi->state(), AbstractRenderNode::Rendering); // a lost child leaves the own state
}

// State ranks before kind, and core decides only between children in the same state. In "pr" the
// core child is paused and the remote one rendering, so the pick goes to R1; in "pp" it goes to
// the core child.
TEST(MultiRenderNode, PixelPicksGoToARenderingChildElseAPausedElseALoadingOneCoreFirst)
{
    // states needs one character for each entry of remote. expected is the fake's own name, kind
    // plus index, not the name the multi node gives it.
    struct Case
    {
        const char* name;
        std::vector<bool> remote;    // kind of each child, in order
        const char* states;          // per child: 'r' rendering, 'p' paused, '-' loading
        const char* expected;        // the child that gets the pick, or "" for none
    };
    const Case cases[] = {
        {"remote first, core second", {true, false}, "rr", "L1"},
        {"core not rendering", {true, false}, "r-", "R0"},
        {"both still loading: the first core child", {true, false}, "--", "L1"},
        {"a rendering child before a paused core", {false, true}, "pr", "R1"},
        {"everything paused: the core child", {true, false}, "pp", "L1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new rig for each case starts with an empty event list, so the picks counted below
        // belong to this case alone.
        MultiRig rig;
        rig.create();
        for (std::size_t i = 0; i < c.remote.size(); ++i)
        {
            // The index keeps the hosts apart, since the same server is refused a second time.
            if (c.remote[i])
                rig.multi->addTcpNode(remoteConfig("host" + std::to_string(i)));
            else
                rig.multi->addCoreNode(RenderConfig());
        }
        rig.run();
        rig.multi->loadAsync({0});
        ASSERT_TRUE(waitFor([&] { return rig.reported("ready " + rig.multi->childName(c.remote.size() - 1) + "/"); }));
        for (std::size_t i = 0; i < c.remote.size(); ++i)
            if (c.states[i] != '-')
            {
                rig.multi->startNodeAsync(rig.multi->childName(i) + "/", static_cast<int32_t>(i));
                ASSERT_TRUE(waitFor([&] { return rig.children[i]->state() == AbstractRenderNode::Rendering; }));
                // A paused child is first started like a rendering one and then set to Paused,
                // once its start has taken effect.
                if (c.states[i] == 'p')
                {
                    rig.children[i]->run([](FakeRenderNode& n) { n.setState(AbstractRenderNode::Paused); });
                    ASSERT_TRUE(waitFor([&] { return rig.children[i]->state() == AbstractRenderNode::Paused; }));
                }
            }
        rig.multi->pixelPickAsync(3, 4, 77);
        if (*c.expected)
        {
            ASSERT_TRUE(waitFor([&] { return rig.events->has(std::string(c.expected) + ":pick 3 4 77"); }));
        }
        // Allows time for a second pick to arrive, so the count proves that no other child got one
        // as well.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::size_t picks = 0;
        for (const std::string& e : rig.events->all())
            picks += e.find(":pick ") != std::string::npos ? 1 : 0;
        EXPECT_EQ(picks, *c.expected ? 1u : 0u);
    }
}

// With no child to report back, the node has to reach Stopped by itself, here without ever having
// loaded.
TEST(MultiRenderNode, StopWithoutChildrenEndsAtOnce)
{
    MultiRig rig;
    rig.create();
    rig.run();
    rig.multi->stopAsync();
    ASSERT_TRUE(waitFor([&] { return rig.multi->state() == AbstractRenderNode::Stopped; }));
}
