#pragma once

// A standard header before the first asio header: asio picks its aligned
// allocation from the standard library's configuration macros, and every
// translation unit must see the same choice.
#include <cstddef>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class ImageBuffer;

// Base of every render node. A node is a small actor: its own command thread
// runs its event loop, every request is posted to that loop and carried out
// there one at a time in posting order, and the node reports upward only
// through the five handlers its owner installs before runThread.
class AbstractRenderNode
{
public:
    enum State : int32_t
    {
        Idle = 0,
        Loading = 1,
        Rendering = 2,
        ConnectionLost = 3,
        Paused = 4,
        Stopping = 5,
        Stopped = 6,
    };

    using BufferHandler = std::function<void(const ImageBuffer&)>;
    using MessageHandler = std::function<void(const std::string& node, const std::string& text, int32_t type)>;
    using FeedbackHandler = std::function<void(const std::string& line)>;
    using NodeReadyHandler = std::function<void(double haltTime, double haltSpp, const std::string& address)>;
    using StateChangedHandler = std::function<void(State state)>;

    // Installed by the owner after construction and before runThread, and
    // never changed afterwards (the command thread reads them unlocked).
    // The buffer passed to bufferHandler holds only what was gathered since
    // the node's previous delivery and is valid only during the call.
    BufferHandler bufferHandler;
    MessageHandler messageHandler;
    FeedbackHandler feedbackHandler;
    NodeReadyHandler nodeReadyHandler;
    StateChangedHandler stateChangedHandler;

    AbstractRenderNode();
    AbstractRenderNode(const AbstractRenderNode&) = delete;
    AbstractRenderNode& operator=(const AbstractRenderNode&) = delete;
    // Drops what is still queued and joins the command thread. The most
    // derived destructor must call shutdownThread() first, so that no task
    // runs while the derived parts are being torn down.
    virtual ~AbstractRenderNode();

    virtual bool isCore() const { return false; }

    // The operations; they run only on the command thread. Owners call the
    // posting forms below.
    virtual void startNode(const std::string& address, int32_t index) = 0;
    virtual void load(std::vector<uint8_t> bytes) = 0;
    virtual void bufferUpdate() = 0;
    virtual void stop() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void pixelPick(int32_t x, int32_t y, uint64_t id) = 0;

    // Starts the command thread; call exactly once, after the handlers are
    // installed. Tasks posted before it wait and run once the thread starts.
    void runThread();

    // Posting forms: copy the arguments into a task, queue it and return.
    void startNodeAsync(const std::string& address, int32_t index);
    void loadAsync(const std::vector<uint8_t>& bytes);
    void bufferUpdateAsync();
    // `atHalt`: the stop ends the rendering at its halt condition, whose
    // image is the result the host set it for; core nodes then let their
    // threads finish the runs of samples they are in for longer.
    void stopAsync(bool atHalt = false);
    // A stop asked for while a stop at the halt condition is under way: the
    // threads' finishing of their runs goes back to the host's stop's
    // limit. Safe from any thread (the command thread is then busy in stop).
    virtual void shortenStop() {}
    void pauseAsync();
    void resumeAsync();
    void pixelPickAsync(int32_t x, int32_t y, uint64_t id);

    State state() const { return m_state.load(std::memory_order_acquire); }
    // Stores a changed state atomically and reports it through
    // stateChangedHandler on the calling thread; an unchanged state is not
    // reported.
    void setState(State state);

    // True on the node's own command thread.
    bool onCommandThread() const { return std::this_thread::get_id() == m_commandThreadId.load(); }

protected:
    // The node's event loop: node kinds post their own tasks and arm their
    // timers on it (asio::steady_timer timer(eventLoop())).
    asio::io_context& eventLoop() { return m_eventLoop; }
    // Posts any task to the command thread.
    void post(std::function<void()> task);
    // Raised by stopAsync and shutdownThread on the owner's thread, before
    // the stop reaches the command thread: a node whose command thread is
    // held by a blocking operation can cut it short.
    const std::atomic<bool>& stopRequested() const { return m_stopRequested; }
    // Whether the stop that stop() carries out was asked for at the halt
    // condition (stopAsync's atHalt); taking it clears it.
    bool takeStopAtHalt() { return std::exchange(m_stopAtHalt, false); }

    // Stops the event loop (dropping queued tasks), waits for the task that
    // is running, and joins the command thread. Idempotent. Must not be
    // called from the command thread itself.
    void shutdownThread();

private:
    asio::io_context m_eventLoop;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_workGuard;
    std::thread m_commandThread;
    std::atomic<std::thread::id> m_commandThreadId {};
    std::atomic<State> m_state {Idle};
    std::atomic<bool> m_stopRequested {false};
    // The atHalt of the stopAsync whose stop() runs; set and taken on the
    // command thread.
    bool m_stopAtHalt {false};
};
