/*
 * Exercises the state reporting and command queue of AbstractRenderNode through a subclass whose
 * operations just log themselves. The Async calls post tasks from any thread, and after runThread
 * the command thread takes them and enters the overrides, which all end in record. Tests then
 * block in waitFor until enough entries exist and compare the log, while two flags tell whether
 * operations overlapped or ran on another thread.
 */
#include <gtest/gtest.h>

#include "renderer/abstractrendernode.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A node that records which operation ran, on which thread, and whether two
// ever overlapped.
class RecordingNode : public AbstractRenderNode
{
public:
    // The thread has to end here, before the members below are destroyed, because its tasks call
    // this class's overrides and use the mutex, the condition variable and the log.
    ~RecordingNode() override { shutdownThread(); }

    void startNode(const std::string& address, int32_t index) override
    {
        record("start " + address + " " + std::to_string(index));
    }
    void load(std::vector<uint8_t> bytes) override { record("load " + std::to_string(bytes.size())); }
    void bufferUpdate() override { record("buffer"); }
    void stop() override { record("stop"); }
    void pause() override { record("pause"); }
    void resume() override { record("resume"); }
    void pixelPick(int32_t x, int32_t y, uint64_t id) override
    {
        record("pick " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(id));
    }

    void record(const std::string& what)
    {
        // exchange returns the previous value, so true means another operation is still between
        // this line and the reset.
        if (inside.exchange(true))
            overlapped = true;
        if (!onCommandThread())
            offThread = true;
        // Stretches each operation so that a second one running at the same time would be caught
        // inside.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back(what);
        }
        inside = false;
        cv.notify_all();
        // Called with the mutex released, so a handler may itself read the log through waitFor.
        if (feedbackHandler)
            feedbackHandler(what);
    }

    // Waits until n operations ran (at most 5 s).
    std::vector<std::string> waitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // On a timeout the shorter log is returned, so the caller's comparison fails instead of
        // the test hanging.
        cv.wait_for(lock, std::chrono::seconds(5), [&] { return calls.size() >= n; });
        return calls;
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> calls;
    std::atomic<bool> inside{false};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> offThread{false};
};

} // namespace

TEST(AbstractRenderNode, SetStateReportsEveryChangeOnce)
{
    RecordingNode node;
    std::vector<AbstractRenderNode::State> seen;
    node.stateChangedHandler = [&](AbstractRenderNode::State s) { seen.push_back(s); };
    EXPECT_EQ(node.state(), AbstractRenderNode::Idle);
    EXPECT_FALSE(node.isCore());

    using S = AbstractRenderNode::State;
    // Four of the ten entries repeat the current state (the first Idle, then the second Loading,
    // Paused and Stopped), which leaves six reports.
    const S sequence[] = {S::Idle, S::Loading, S::Loading, S::Rendering, S::Paused, S::Paused, S::Rendering,
                          S::Stopping, S::Stopped, S::Stopped};
    for (S s : sequence)
        node.setState(s);
    const std::vector<S> expected = {S::Loading, S::Rendering, S::Paused, S::Rendering, S::Stopping, S::Stopped};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(node.state(), S::Stopped);
}

TEST(AbstractRenderNode, PostedTasksRunInOrderOneAtATimeOnTheCommandThread)
{
    RecordingNode node;
    // Posted before the thread runs: they wait in the queue.
    node.loadAsync({1, 2, 3});
    node.startNodeAsync("loc:0/x", 7);
    node.runThread();
    // Then one task from each of three other threads, one after the other.
    std::thread([&] { node.pauseAsync(); }).join();
    std::thread([&] { node.resumeAsync(); }).join();
    // The id is the largest 64-bit unsigned value, so narrowing or a signed conversion on the way
    // would change the logged text.
    std::thread([&] { node.pixelPickAsync(3, -4, 18446744073709551615ull); }).join();
    node.bufferUpdateAsync();
    node.stopAsync();

    const std::vector<std::string> expected = {
        "load 3", "start loc:0/x 7", "pause", "resume", "pick 3 -4 18446744073709551615", "buffer", "stop"};
    EXPECT_EQ(node.waitFor(expected.size()), expected);
    EXPECT_FALSE(node.overlapped);
    EXPECT_FALSE(node.offThread);
}

TEST(AbstractRenderNode, ManyPostersNeverOverlapAndLoseNothing)
{
    RecordingNode node;
    node.runThread();
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < 25; ++i)
                node.bufferUpdateAsync();
        });
    for (std::thread& t : posters)
        t.join();
    // Four posters with 25 tasks each make 100; a lost task would leave the count short when the
    // wait times out.
    EXPECT_EQ(node.waitFor(100).size(), 100u);
    EXPECT_FALSE(node.overlapped);
    EXPECT_FALSE(node.offThread);
}

TEST(AbstractRenderNode, LoadCopiesTheBytesWhenPosted)
{
    RecordingNode node;
    std::vector<uint8_t> bytes(10, 0);
    node.loadAsync(bytes);
    // Emptied before the thread starts, so a task that merely referred to the caller's vector
    // would log "load 0".
    bytes.clear();
    node.runThread();
    EXPECT_EQ(node.waitFor(1), std::vector<std::string>{"load 10"});
}

TEST(AbstractRenderNode, NodeNeverStartedIsDestroyedWithoutRunningItsTasks)
{
    const auto t0 = std::chrono::steady_clock::now();
    bool ran = false;
    {
        // The inner scope puts the node's destruction before the checks and inside the measured
        // time, while ran outlives the handler that refers to it.
        RecordingNode node;
        node.feedbackHandler = [&](const std::string&) { ran = true; };
        node.stopAsync();
        node.loadAsync({1});
    }
    EXPECT_FALSE(ran);
    // Destruction must not wait for queued tasks that no thread will ever take.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}
