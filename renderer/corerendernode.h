#pragma once

#include "common/logcollector.h"

#include <cstddef>

#include "core/pixbuffer.h"
#include "renderer/abstractrendernode.h"
#include "renderer/renderconfig.h"
#include "renderer/renderthread.h"

#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

class RenderSensor;
class Scene;

// The render node that renders on this machine: it reads and prepares a
// scene document on a loader thread, creates the instrument's render
// sensor, waits for its owner to start it with a node index, then runs one
// render thread per configured thread, hands the sensor's increments to its
// buffer handler on request, reports statistics once a second, and stops,
// pauses and resumes its threads. Every operation runs on the node's command
// thread except loadAndPrepare, which runs on the loader thread. A load that
// fails tells the owner why: what it logged at error level reaches the
// message handler (type 16, the node's own empty address) before the node
// reports Stopped.
class CoreRenderNode : public AbstractRenderNode
{
public:
    // Render threads get this long after a stop before they count as stuck.
    static constexpr std::chrono::seconds stopTimeout{5};
    // The fewest rays of the instrument whose first hits tell whether it
    // sits inside a solid.
    static constexpr uint64_t minimumFirstRays = 256;
    // The most surfaces a pixel pick reports along one camera ray.
    static constexpr int maxPickedHits = 30;

    explicit CoreRenderNode(const RenderConfig& config);
    ~CoreRenderNode() override;

    bool isCore() const override { return true; }
    void startNode(const std::string& address, int32_t index) override;
    void load(std::vector<uint8_t> bytes) override;
    void bufferUpdate() override;
    void stop() override;
    void shortenStop() override;
    void pause() override;
    void resume() override;
    void pixelPick(int32_t x, int32_t y, uint64_t id) override;
    // Samples the next start with `seed` in place of the configured one (a
    // render server's node takes its client's seed so).
    void setSeedAsync(uint32_t seed);

    // Seconds rendered: the finished segments plus the running one.
    double renderTime() const;
    // One line of time, samples per pixel, average and current rate, and the
    // share of wrong samples when there are any; empty without a sensor.
    std::string statusString() const;

    // The "pixelpick" answer document for pixel (x, y) of the scene's
    // instrument: up to maxPickedHits surfaces along its camera ray, nearest
    // first.
    static std::vector<char> pixelPickDocument(const Scene& scene, int x, int y, uint64_t id);
    // The feedback line that carries a pixel-pick answer upward.
    static std::string geominfoLine(const std::vector<char>& document);

    // The light-path depth of the render threads for the setup's
    // "lightpathdepth" and the instrument's cap: 0 (or less) means the path
    // tracer (1), else the setting up to the cap.
    static unsigned lightDepthFor(int32_t setting, int32_t limit);
    // Warns (at warning level, so that the load's collector hands it to the
    // owner) of every emitting material of a prepared scene whose light the
    // tracer of that light-path depth cannot reach: the path tracer never
    // receives light sent along Dirac directions only, which renders black
    // without any fault in the scene.
    static void warnOfUnreachableLights(const Scene& scene, unsigned lightDepth);

    // For inspection by the owner's tests; valid on the command thread.
    int32_t threadCount() const { return m_threadCount; }
    int32_t nodeIndex() const { return m_nodeIndex; }

protected:
    // Reads and prepares the scene (loader thread).
    bool loadAndPrepare(std::vector<uint8_t> bytes);
    void loadPrepareAndPostResult(std::vector<uint8_t> bytes);
    // errors: what the load logged at error level, handed to the owner
    // through messageHandler when the load failed.
    void setInitFinishedAsync(bool ok, const std::vector<LogCollector::Entry>& told = {});
    void updateStatus(const std::error_code& error);

private:
    // lightDepthFor the prepared scene's setup.
    unsigned lightDepth() const;
    uint64_t totalSamples() const;
    double secondsSinceLastStatus() const;
    void computeDepthMap();
    void destroySceneAndSensor();

    asio::steady_timer m_statusTimer;
    std::thread m_loaderThread;
    PixBuffer<float> m_depthBuffer;
    std::unique_ptr<Scene> m_scene;
    std::chrono::steady_clock::time_point m_renderStart{};
    std::chrono::steady_clock::time_point m_lastStatusTime{};
    double m_accumulatedTime = 0.0;
    uint64_t m_samplesAtLastStatus = 0;
    uint64_t m_samplesFetched = 0;
    RenderConfig m_config;
    int32_t m_threadCount = -1;
    // "num_threads" as configured (-1 when absent or unreadable).
    int32_t m_requestedThreads = -1;
    uint32_t m_seed = 0;
    std::vector<RenderThread> m_threads;
    std::unique_ptr<RenderSensor> m_sensor;
    // The sensor the loader made; the command thread takes it over once the
    // load has finished, so the status timer never reads what the loader
    // writes.
    std::unique_ptr<RenderSensor> m_loadedSensor;
    int32_t m_nodeIndex = -1;
    bool m_initFinished = false;
    // Pixel picks asked while the scene loads, answered once it is prepared.
    struct PendingPick
    {
        int32_t x;
        int32_t y;
        uint64_t id;
    };
    std::vector<PendingPick> m_picksWhileLoading;
    std::atomic<bool> m_stopRequested{false};
    // True while a stop at the halt condition lets the threads finish their
    // runs for up to RenderThread::wholeRunsLimit; the host's stop that
    // comes meanwhile (shortenStop) sets it back. Shared with the threads,
    // which a stuck stop leaves running.
    const std::shared_ptr<std::atomic<bool>> m_wholeRuns = std::make_shared<std::atomic<bool>>(false);
};
