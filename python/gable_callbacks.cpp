// Forwarders of engine callbacks into the wrappers, the renderer wrapper's
// lifetime, and the process-wide message callback.

#include "gable_bindings.hpp"
#include "gable_wrappers.hpp"
#include "gablenode_c.h"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace py = pybind11;

namespace Gable
{
namespace
{

RendererCallbacks* callbacksOf(void* user) { return static_cast<RendererCallbacks*>(user); }

// The callbacks being called on this thread: a renderer released from
// inside one of its own callbacks must not be released on this thread.
thread_local const RendererCallbacks* servedHere = nullptr;

class Serving
{
public:
    explicit Serving(const RendererCallbacks* callbacks) : m_previous(servedHere) { servedHere = callbacks; }
    ~Serving() { servedHere = m_previous; }
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;

private:
    const RendererCallbacks* m_previous;
};

void forwardState(void* user, int state)
{
    if (!user)
        return;
    catchUpMessages();
    Serving serving(callbacksOf(user));
    if (auto callback = callbacksOf(user)->state.get())
        (*callback)(static_cast<GableRendererState_t>(state));
}

void forwardStatistics(void* user)
{
    if (!user)
        return;
    Serving serving(callbacksOf(user));
    if (auto callback = callbacksOf(user)->statistics.get())
        (*callback)();
}

void forwardMessage(void* user, const char* node, const char* text, int type)
{
    if (!user)
        return;
    Serving serving(callbacksOf(user));
    if (auto callback = callbacksOf(user)->message.get())
        (*callback)(copyText(node), copyText(text), static_cast<LogLevel_t>(type));
}

// The engine frees `result` when this returns: every Python object made for
// the call shares `lent`, whose handle is cleared before the lock is given up.
void forwardResult(const RendererCallbacks* callbacks, const CallbackSlot<GableRenderer::RawCallback>& slot,
                   gable_raw_t result)
{
    auto callback = slot.get();
    if (!callback || !Py_IsInitialized())
        return;
    Serving serving(callbacks);
    py::gil_scoped_acquire gil;
    auto lent = std::make_shared<GableRaw>(result, true);
    (*callback)(lent);
    // A thread the callback handed the result to may still be writing it.
    waitForUnlockedUses(*lent, true);
    lent->handle = gable_raw_t{nullptr};
    lent->lentAndGone = true;
}

void forwardUpdate(void* user, gable_raw_t result)
{
    if (user)
        forwardResult(callbacksOf(user), callbacksOf(user)->update, result);
}

void forwardFinished(void* user, gable_raw_t result)
{
    if (!user)
        return;
    catchUpMessages();
    forwardResult(callbacksOf(user), callbacksOf(user)->finished, result);
}

// Releases of engine objects handed over by their own callbacks: a thread
// of the module runs them once those callbacks have returned (a release
// joins the thread that called them).
class DeferredReleases
{
public:
    void add(std::function<void()> release)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(release));
        ++m_pending;
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_wake.notify_all();
    }

    // Waits until every release handed over has been done and ends the
    // thread (it starts again when another is handed over).
    void drain()
    {
        std::thread thread;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_done.wait(lock, [this] { return m_pending == 0; });
            m_stopping = true;
            m_wake.notify_all();
            thread = std::move(m_thread);
        }
        if (thread.joinable())
            thread.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = false;
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> release;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                if (m_queue.empty())
                    return;
                release = std::move(m_queue.front());
                m_queue.pop_front();
            }
            release();
            release = nullptr;
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_pending;
            m_done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<std::function<void()>> m_queue;
    size_t m_pending = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

// Never destroyed: renderers may be dropped during static destruction.
DeferredReleases& deferredReleases()
{
    static DeferredReleases* releases = new DeferredReleases();
    return *releases;
}

// Engine messages reach Python through one slot. A message logged on a
// thread that holds the interpreter lock is delivered at once; one logged on
// any other thread is queued and delivered by a thread of the module, so an
// engine thread never waits for the interpreter lock while it holds the
// logger's locks (the interpreter-lock holder may be waiting for those).
class MessageDelivery
{
public:
    CallbackSlot<void(const char*, LogLevel_t)> slot;
    bool sinkRegistered = false;

    void post(const char* text, int type)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped)
            return;
        ++m_posted;
        m_queue.emplace_back(text ? std::optional<std::string>(text) : std::nullopt, type);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_wake.notify_one();
    }

    // Waits until the messages posted before the call have been delivered,
    // for at most `limit`. Once a wait has run out, later calls do not wait
    // again until the callback has returned from the message it was in.
    void catchUp(std::chrono::milliseconds limit)
    {
        if (deliveringHere)
            return;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_delivered >= m_posted || m_stopped || m_delivered == m_stuckAt)
            return;
        const uint64_t target = m_posted;
        lock.unlock();
        // The delivery thread needs the interpreter lock for every message.
        InterpreterUnlocked release;
        lock.lock();
        if (!m_caughtUp.wait_for(lock, limit, [&] { return m_delivered >= target || m_stopped; }))
            m_stuckAt = m_delivered;
    }

    // Ends the delivery thread; messages still queued are dropped.
    void stop()
    {
        std::thread thread;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
            m_queue.clear();
            thread = std::move(m_thread);
            m_wake.notify_one();
            m_caughtUp.notify_all();
        }
        if (thread.joinable())
            thread.join();
    }

private:
    static thread_local bool deliveringHere;

    void run()
    {
        deliveringHere = true;
        for (;;) {
            std::pair<std::optional<std::string>, int> message;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopped || !m_queue.empty(); });
                if (m_stopped)
                    return;
                message = std::move(m_queue.front());
                m_queue.pop_front();
            }
            if (auto callback = slot.get())
                (*callback)(message.first ? message.first->c_str() : nullptr, static_cast<LogLevel_t>(message.second));
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_delivered;
            m_caughtUp.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_caughtUp;
    std::deque<std::pair<std::optional<std::string>, int>> m_queue;
    std::thread m_thread;
    uint64_t m_posted = 0;
    uint64_t m_delivered = 0;
    uint64_t m_stuckAt = UINT64_MAX; // m_delivered when a wait last ran out
    bool m_stopped = false;
};

thread_local bool MessageDelivery::deliveringHere = false;

// Never destroyed: engine threads may log while the process exits.
MessageDelivery& delivery()
{
    static MessageDelivery* instance = new MessageDelivery();
    return *instance;
}

void forwardLogMessage(uint64_t /*user*/, const char* text, int type)
{
    auto callback = delivery().slot.get();
    if (!callback) {
        // No callback set: warnings and errors still reach standard error.
        if (text && type >= LogWarning) {
            std::string line(text);
            line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
            std::fputs(line.c_str(), stderr);
        }
        return;
    }
    if (Py_IsInitialized() && PyGILState_Check())
        (*callback)(text, static_cast<LogLevel_t>(type));
    else
        delivery().post(text, type);
}

// Runs a blocking engine call without the interpreter lock, so that engine
// threads waiting for it in a callback can finish.
template <typename F>
void withoutInterpreterLock(F&& f)
{
    InterpreterUnlocked unlocked;
    f();
}

// The threads on their way back into the interpreter, and whether it exits.
struct ExitGate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool exiting = false;
    std::thread::id exitingThread;
    int returning = 0;
};

ExitGate& exitGate()
{
    static ExitGate* gate = new ExitGate(); // never destroyed: threads may wait on it at the very end
    return *gate;
}

} // namespace

GableRenderer::GableRenderer() : CHandler(gableRendererCreate(), false) { LiveSet<GableRenderer>::add(this); }

GableRenderer::~GableRenderer()
{
    LiveSet<GableRenderer>::remove(this);
    release();
}

void GableRenderer::releaseAll()
{
    // Runs under the interpreter lock, from the exit hook.
    LiveSet<GableRenderer>::releaseAll();
    drainDeferredReleases();
}

RendererCallbacks::Taken RendererCallbacks::take()
{
    return {update.take(), state.take(), finished.take(), statistics.take(), message.take()};
}

void GableRenderer::release()
{
    // The handle is taken out before the interpreter lock is given up, so
    // that no other thread can release it a second time meanwhile.
    gable_renderer_t owned = dontDelete ? gable_renderer_t{nullptr} : handle;
    handle = gable_renderer_t{nullptr};
    // No Python callable is called any more; one that runs now finishes.
    // They are dropped when this function returns, after its last use of
    // this object: a callable may hold the last reference to the Python
    // renderer that owns it, which then goes at once.
    const RendererCallbacks::Taken dropped = callbacks->take();
    if (!owned.ptr)
        return;
    if (servedHere == callbacks.get())
        // The callbacks stay until the engine renderer is gone.
        deferRelease([owned, kept = callbacks]() mutable {
            gableRendererRelease(&owned);
            kept.reset();
        });
    else
        withoutInterpreterLock([&owned] { gableRendererRelease(&owned); });
}

void GableRenderer::onUpdate(std::function<RawCallback> f)
{
    callbacks->update.set(std::move(f));
    gableRendererSetUpdateCallback(handle, callbacks.get(), forwardUpdate);
}

void GableRenderer::onChange(std::function<void(GableRendererState_t)> f)
{
    callbacks->state.set(std::move(f));
    gableRendererSetStateChangedCallback(handle, callbacks.get(), forwardState);
}

void GableRenderer::onFinish(std::function<RawCallback> f)
{
    callbacks->finished.set(std::move(f));
    gableRendererSetFinishedCallback(handle, callbacks.get(), forwardFinished);
}

void GableRenderer::onStatisticsUpdate(std::function<void()> f)
{
    callbacks->statistics.set(std::move(f));
    gableRendererSetStatisticsCallback(handle, callbacks.get(), forwardStatistics);
}

void GableRenderer::onMessage(std::function<void(const std::string&, const std::string&, LogLevel_t)> f)
{
    callbacks->message.set(std::move(f));
    gableRendererSetMessageCallback(handle, callbacks.get(), forwardMessage);
}

std::string version() { return copyText(gableGlobalGetVersionString()); }

bool init(bool oclSupport, const std::string& oclDevice)
{
    bool result = false;
    withoutInterpreterLock([&] { result = gableGlobalInitialize(oclSupport, oclDevice.c_str()); });
    // A False answer (a device name that no device has) comes after the
    // message that says why.
    catchUpMessages();
    return result;
}

std::string getWorkDir() { return copyText(gableGlobalGetWorkdir()); }

void setWorkDir(const std::string& workDir) { gableGlobalSetWorkdir(workDir.c_str()); }

std::vector<std::string> listOpenCLDevices()
{
    char* text = pyGableGlobalListOpenCLDevices();
    std::vector<std::string> devices;
    if (text && *text) {
        std::string all(text);
        size_t start = 0;
        for (;;) {
            const size_t bar = all.find('|', start);
            devices.push_back(all.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (bar == std::string::npos)
                break;
            start = bar + 1;
        }
    }
    freeCharArray(text);
    return devices;
}

void onMessage(std::function<void(const char*, LogLevel_t)> callback)
{
    MessageDelivery& d = delivery();
    d.slot.set(std::move(callback));
    if (!d.sinkRegistered) {
        d.sinkRegistered = true;
        addGableLogMessageCallbackSink(forwardLogMessage, 0, "");
        // The node library keeps a log of its own (documents it cannot read,
        // refused parameters): its messages take the same way.
        gableNode_addLogMessageCallbackSink(forwardLogMessage, 0, "");
    }
}

void deferRelease(std::function<void()> release) { deferredReleases().add(std::move(release)); }

void drainDeferredReleases()
{
    withoutInterpreterLock([] { deferredReleases().drain(); });
}

void catchUpMessages() { delivery().catchUp(std::chrono::seconds(2)); }

void clearMessageCallbackAtExit()
{
    MessageDelivery& d = delivery();
    d.slot.set({});
    GableRenderer::releaseAll();
    withoutInterpreterLock([&] { d.stop(); });
    holdThreadsAtExit();
}

InterpreterUnlocked::InterpreterUnlocked()
{
    if (Py_IsInitialized() && PyGILState_Check())
        m_state = PyEval_SaveThread();
}

InterpreterUnlocked::~InterpreterUnlocked()
{
    if (!m_state)
        return;
    ExitGate& gate = exitGate();
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        if (gate.exiting && std::this_thread::get_id() != gate.exitingThread)
            for (;;) // until the process ends
                gate.changed.wait(lock);
        ++gate.returning;
    }
    PyEval_RestoreThread(static_cast<PyThreadState*>(m_state));
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        --gate.returning;
    }
    gate.changed.notify_all();
}

void holdThreadsAtExit()
{
    ExitGate& gate = exitGate();
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.exiting = true;
        gate.exitingThread = std::this_thread::get_id();
    }
    // The threads that were already taking the lock back get it now and
    // leave their scopes; past this point none takes it inside one, so the
    // interpreter's end finds none there. Bounded: a thread that keeps the
    // lock for long only delays the exit.
    InterpreterUnlocked unlocked;
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.changed.wait_for(lock, std::chrono::seconds(5), [&] { return gate.returning == 0; });
}

} // namespace Gable
