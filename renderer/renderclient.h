#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/interprocesslock.h"
#include "core/imagebuffer.h"
#include "renderer/abstractrendernode.h"
#include "renderer/oneshottimer.h"
#include "renderer/renderconfig.h"
#include "renderer/rendernodefactory.h"

// The renderer a host drives. It keeps the renderer parameters, the list of
// render nodes to use, the machine-wide render lock and the host's callbacks;
// for each rendering it builds a tree of render nodes (one core node, one
// remote node, or a multi node over several), feeds it the scene, adds up the
// result deltas that climb out of the tree and reports progress, state and
// the final result. All its work runs on its own event thread; the host's
// calls only post to it.
class RenderClient
{
public:
    enum State : int32_t
    {
        Idle = 0,
        Rendering = 1,
        Paused = 2,
        Stopping = 3,
        // A rendering that failed passes through this state on its way to
        // Idle: its nodes ended before it was stopped (a scene that did not
        // load, a render server that refused or went away). The cause was
        // handed to messageCallback at error level.
        Failed = 4,
    };

    // What a reached halt condition does; Unchanged keeps the previous choice.
    enum HaltAction : int32_t
    {
        Pause = 0,
        Stop = 1,
        Unchanged = 2,
    };

    struct NodeEntry
    {
        bool remote = false;
        std::string host;     // server address, empty for a local node
        int32_t threads = -1; // thread count of a local node, -1 for all
    };

    // The key of the machine-wide render lock that every renderer shares.
    static constexpr const char* kRenderLockKey = "06959b10-70f7-4466-ae34-94dc6a98835f";

    // Set by the host while the client is Idle. All run on the event thread,
    // except messageCallback, which runs on the thread of the root node that
    // emitted the message. The result handed to updateCallback and
    // finishedCallback is valid only during the call.
    std::function<void(State state)> stateChangedCallback;
    std::function<void(const std::vector<uint8_t>& bytes)> pixelPickedCallback;
    std::function<void(const std::string& address, int32_t percent)> transferProgressCallback;
    std::function<void(const std::string& node, const std::string& text, int32_t type)> messageCallback;
    std::function<void(const ImageBuffer& result)> updateCallback;
    std::function<void(const ImageBuffer& result)> finishedCallback;
    std::function<void()> statisticsCallback;
    // A node has loaded the scene and is about to render it.
    std::function<void()> sceneLoadedCallback;

    explicit RenderClient(RenderNodeFactory factory = RenderNodeFactory::standard(),
                          const std::string& lockKey = kRenderLockKey);
    RenderClient(const RenderClient&) = delete;
    RenderClient& operator=(const RenderClient&) = delete;
    // Stops a rendering that still runs and waits (a bounded time) for its
    // nodes to end before the event thread is joined.
    virtual ~RenderClient();

    // An empty value erases the key.
    void setParameter(const std::string& key, const std::string& value);
    void setParameter(const std::string& key, int32_t value);
    // Appends a local node with the current "num_threads" (all threads when
    // absent). False, with nothing appended, when "num_threads" is no number.
    bool addLocalNode();
    // Appends a remote node for the current "remote_host".
    void addRemoteNode();
    void clearNodes();
    // The node list as the event thread holds it (waits for it; not for use
    // from the callbacks).
    std::vector<NodeEntry> nodes();

    // Takes the render lock and posts the start of a rendering of a binary
    // scene document. False, with an error logged, when another rendering
    // holds the lock or this client is rendering already (a start from its
    // finished or state callbacks is taken: the rendering has ended then).
    bool start(const std::vector<uint8_t>& bytes);
    // Wraps the scene file into a small document that imports it; a
    // relative path is looked up in the work folder (of the node that
    // renders it); with no work folder set and only local nodes, in the
    // current folder.
    bool start(const std::string& path);
    // Frees the render lock at once and posts the stop.
    void stop();
    // Stops a rendering that still runs and waits (a bounded time) until its
    // nodes have ended and the client is idle; false, with a warning, when
    // they did not end in time. Not for use from the callbacks.
    bool stopAndWait();
    // Pauses (freeing the lock) or resumes (taking it again; false when
    // another rendering holds it).
    bool pauseToggle(bool pause);
    // Hands what has arrived to updateCallback, when anything new arrived.
    void updateBuffer();
    void pixelPick(int32_t x, int32_t y, uint64_t id);

    // Halt conditions: from now on they win over the halt values of scenes.
    // Non-positive values switch a condition off.
    void setHaltCondition(double time, double spp, HaltAction action);

    State state() const { return m_state.load(std::memory_order_acquire); }
    // Seconds rendered, pauses left out; 0 while Idle.
    double renderTime() const;
    // One line: render time, spp, average and current samples per second,
    // and the rate of wrong samples when there are any.
    std::string statusString() const;
    // The statistic of the given index, as the engine's C API hands it out:
    // 0 render time, 1 samples, 2 spp, 3 average sps, 4 current sps, 5 wrong
    // sample rate, 6 halt time, 7 halt spp, 8 estimated seconds until a
    // halt condition is met (-1 when none applies or no rate is known yet);
    // -1 for any other index.
    double statistic(int index) const;
    static constexpr int statisticCount = 9;

    // Seconds between two progress lines in the log while rendering (the
    // first comes with the first samples).
    static constexpr double progressLogInterval = 3.;

protected:
    void startPrivate(std::vector<uint8_t> bytes, RenderConfig config);
    // `atHalt`: the stop ends the rendering at its halt condition (the
    // nodes then finish the runs of samples they are in, see stopAsync).
    void stopPrivate(bool atHalt = false);
    void pauseTogglePrivate(bool pause);
    void serverStateNotify(AbstractRenderNode::State nodeState);
    void startNode(double reportedHaltTime, double reportedHaltSpp, const std::string& address);
    void incomingBuffer(const ImageBuffer& delta);
    void incomingFeedback(const std::string& line);
    void setState(State state);
    void autoSave();
    // The rendering ends as failed: the host hears why (unless a node told
    // it at error level already), then the client goes through Failed.
    void failRendering(const std::string& reason);
    // Tells the host when many estimates of the ended rendering were left out.
    void reportWrongSamples();
    // The published figures back to those of a rendering that has not begun.
    void resetStatistics();

    // Timer work: statistics and halt conditions once a second, the host's
    // image updates at growing intervals, and the requests for deltas.
    void updateStatus();
    void statusTimerHandler();
    void imageUpdateTimerHandler();
    void askBufferFlushTimerHandler();
    void askBufferFlush();

private:
    // The path the start document imports (see start(path)).
    std::string importedPath(const std::string& path);
    void post(std::function<void()> task);
    // Runs task for a report of the current root only: reports of a root that
    // has been replaced are dropped.
    void postFromRoot(uint64_t rendering, std::function<void()> task);
    std::unique_ptr<AbstractRenderNode> buildRoot();
    void armBufferFlush(int32_t milliseconds);
    void teardown();
    // Seconds until the halt conditions stop the rendering at the current
    // rate; -1 when no condition applies or there is no rate yet.
    double remainingTime(double spp, double time) const;

    RenderNodeFactory factory;
    RenderConfig apiConfig;
    asio::io_context eventLoop;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> workGuard;
    std::thread eventThread;
    OneShotTimer statusTimer;
    OneShotTimer imageUpdateTimer;
    OneShotTimer bufferFlushTimer;
    InterprocessLock renderLock;
    // The host's threads take and free the render lock; the event thread
    // frees it when a rendering ends by itself (a halt, a failed load).
    std::mutex renderLockMutex;
    std::atomic<State> m_state {Idle};
    int32_t nodeStartCounter = 0;
    ImageBuffer accumulatedResult;
    RenderConfig runConfig;
    int32_t imageUpdateInterval = 500;
    std::unique_ptr<AbstractRenderNode> rootNode;
    std::vector<NodeEntry> nodeList;
    // Steady-clock nanoseconds of the last start or resume.
    std::atomic<int64_t> startTime {0};

    std::atomic<double> statRenderTime {0.};
    std::atomic<uint64_t> statSamples {0};
    std::atomic<double> statSpp {0.};
    std::atomic<double> statAverageSps {0.};
    std::atomic<double> statCurrentSps {0.};
    std::atomic<double> statWrongRate {0.};
    std::atomic<double> haltTime {0.};
    std::atomic<double> haltSpp {0.};
    std::atomic<double> statRemaining {-1.};

    // The root's last status line (its samples, and the render time at
    // which it came) and its first one, between which the average rate is
    // taken: by the lines' own arrival, not by the status timer, which ticks
    // out of step with the root's and would see no samples in one second
    // and two seconds' worth in the next.
    double reportedSamples = 0.;
    double reportedTime = 0.;
    double baselineTime = 0.;
    double baselineSamples = 0.;
    std::atomic<double> accumulatedTime {0.};

    std::atomic<bool> haltConditionSet {false};
    // The host's halt values as it set them (event thread): haltTime and
    // haltSpp are those of the current rendering, which a condition that
    // fired with the pause action switches off.
    double hostHaltTime = 0.;
    double hostHaltSpp = 0.;
    bool newData = false;
    bool waitingForBuffer = false;
    std::atomic<bool> pauseOnHalt {false};
    // From a start until the end of its rendering begins (host threads read
    // it to refuse a second start).
    std::atomic<bool> m_busy {false};
    // A node of the current rendering told the host of an error.
    std::atomic<bool> m_errorReported {false};
    bool m_failed = false;
    double m_lastProgressLog = 0.;

    // Counts the renderings, so that reports of an old root are told apart.
    uint64_t rendering = 0;
    std::mutex idleMutex;
    std::condition_variable idleChanged;
};
