#include "renderer/corerendernode.h"

#include "common/logcollector.h"
#include "core/bounce.h"
#include "core/imagebuffer.h"
#include "core/ray.h"
#include "core/renderercontrol.h"
#include "core/rendersensor.h"
#include "core/samplers/hybridsobolsampler.h"
#include "core/scene.h"
#include "gableio/fileroots.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/lyricstring.h"
#include "nodes/instruments/abstractinstrument.h"
#include "nodes/misc/basesetup.h"
#include "nodes/outputs/abstractoutput.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>

// Under the address and thread sanitizers the sanitizer's allocator owns the
// heap and glibc's is never started: there is nothing of glibc's to trim, and
// its lazy start-up inside malloc_trim is not safe when two nodes trim at once.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define GABLE_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GABLE_SANITIZER_HEAP 1
#endif

#if defined(__GLIBC__) && !defined(GABLE_SANITIZER_HEAP)
#define GABLE_TRIM_HEAP 1
#include <malloc.h>
#endif

namespace {

double secondsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// The message type of errors.
constexpr int32_t kWarningMessage = 8;
constexpr int32_t kErrorMessage = 16;

// Hands the memory that reading and preparing freed (above all the work
// arrays of a large mesh's tree build, some hundred bytes a triangle) back to
// the system, rather than leaving it resident in the allocator's arenas for
// the whole rendering; likewise after a scene is dropped.
void releaseFreedMemory()
{
#if defined(GABLE_TRIM_HEAP)
    malloc_trim(0);
#endif
}

int hardwareThreads()
{
    return std::max(1, int(std::thread::hardware_concurrency()));
}

} // namespace

CoreRenderNode::CoreRenderNode(const RenderConfig& config)
    : m_statusTimer(eventLoop())
    , m_scene(std::make_unique<Scene>())
    , m_config(config)
{
    try {
        m_threadCount = m_config.getInt("num_threads", -1);
    } catch (const std::exception&) {
        GABLE_LOG_WARN("CoreRenderNode::CoreRenderNode : \"num_threads\" is not a number, using the hardware "
                       "concurrency (it reads \"{}\")",
                       m_config.getString("num_threads", ""));
        m_threadCount = -1;
    }
    m_requestedThreads = m_threadCount;
    if (m_threadCount < 1)
        m_threadCount = hardwareThreads();
    // Renderings with different seeds sample independently of each other.
    try {
        m_seed = static_cast<uint32_t>(m_config.getInt("seed", 0));
    } catch (const std::exception&) {
        GABLE_LOG_WARN("CoreRenderNode::CoreRenderNode : \"seed\" is not a number, using 0 (it reads \"{}\"; a "
                       "seed is a whole number from -2147483648 to 2147483647)",
                       m_config.getString("seed", ""));
        m_seed = 0;
    }
}

CoreRenderNode::~CoreRenderNode()
{
    // No queued task may run while the node's own parts are torn down.
    shutdownThread();
    m_stopRequested.store(true);
    if (m_loaderThread.joinable())
        m_loaderThread.join();
    GABLE_LOG_TRACE("CoreRenderNode destroyed");
    // Threads before the sensor and the scene they use.
    m_threads.clear();
    m_sensor.reset();
    m_loadedSensor.reset();
    m_scene.reset();
    m_depthBuffer = PixBuffer<float>();
    m_statusTimer.cancel();
}

void CoreRenderNode::setSeedAsync(uint32_t seed)
{
    post([this, seed] { m_seed = seed; });
}

void CoreRenderNode::load(std::vector<uint8_t> bytes)
{
    if (state() != Idle)
        return;
    m_stopRequested.store(false);
    m_samplesAtLastStatus = 0;
    m_samplesFetched = 0;
    setState(Loading);

    const int h = int(std::thread::hardware_concurrency());
    if (m_threadCount < 1 || m_threadCount > h)
        m_threadCount = std::max(h, 1);
    // -1 is the count a host leaves to the node; any other number it cannot
    // take is what the host mistyped, and it hears what is taken instead.
    if (m_requestedThreads != -1 && m_requestedThreads != m_threadCount)
        GABLE_LOG_WARN("CoreRenderNode::load : \"num_threads\" is {}, outside 1 to {} (the hardware threads): "
                       "rendering on {} threads",
                       m_requestedThreads, std::max(h, 1), m_threadCount);
    GABLE_LOG_INFO("Thread count set to {}", m_threadCount);

    m_statusTimer.expires_at(std::chrono::steady_clock::now());
    m_statusTimer.async_wait([this](const std::error_code& e) { updateStatus(e); });

    m_initFinished = false;
    m_picksWhileLoading.clear();
    m_loaderThread = std::thread([this, b = std::move(bytes)]() mutable { loadPrepareAndPostResult(std::move(b)); });
}

void CoreRenderNode::loadPrepareAndPostResult(std::vector<uint8_t> bytes)
{
    LogCollector told;
    // A render server's node opens only the files of the folders its
    // session allows (file_roots_confined, file_roots).
    std::shared_ptr<const GableIO::FileRoots> roots;
    if (m_config.getBool("file_roots_confined"))
        roots = std::make_shared<const GableIO::FileRoots>(
            GableIO::FileRoots::fromList(m_config.getString("file_roots", std::string())));
    GableIO::FileRoots::Scope confined(roots);
    const bool ok = loadAndPrepare(std::move(bytes));
    releaseFreedMemory();
    post([this, ok, entries = told.entries()] { setInitFinishedAsync(ok, entries); });
}

bool CoreRenderNode::loadAndPrepare(std::vector<uint8_t> bytes)
{
    GABLE_LOG_INFO("Reading scene files");
    const auto t0 = std::chrono::steady_clock::now();
    {
        // One copy of the document while it is read: the bytes become the
        // stream's own string, and the host's copy goes before the reading.
        std::string text(bytes.begin(), bytes.end());
        std::vector<uint8_t>().swap(bytes);
        std::istringstream in(std::move(text));
        if (!m_scene->read(&in, &m_stopRequested)) {
            m_scene = std::make_unique<Scene>();
            return false;
        }
    }
    GABLE_LOG_INFO("Scene load time : {}",
                   GableTypes::prettyDouble(float(secondsBetween(t0, std::chrono::steady_clock::now())), 3, "s"));
    const auto t1 = std::chrono::steady_clock::now();

    const bool ok = m_scene->prepareForRendering(m_threadCount, m_config, RendererControl(&m_stopRequested));
    if (!ok) {
        if (m_stopRequested.load())
            GABLE_LOG_INFO("Stopped during scene initialization");
        else
            GABLE_LOG_ERROR("Scene initialization failed");
        return false;
    }
    GABLE_LOG_INFO("Scene initialization successful!");
    std::unique_ptr<RenderSensor> sensor;
    if (m_scene->instrument) {
        try {
            sensor = m_scene->instrument->createRenderSensor(m_threadCount);
        } catch (const std::bad_alloc&) {
            sensor.reset();
        }
    }
    // A sensor too large for a result or for the machine's memory said why
    // and holds nothing: the rendering fails.
    if (sensor && !sensor->isValid())
        sensor.reset();
    m_loadedSensor = std::move(sensor);
    if (!m_loadedSensor) {
        GABLE_LOG_ERROR("Could not create render sensor");
        return false;
    }
    warnOfUnreachableLights(*m_scene, lightDepth());
    const auto now = std::chrono::steady_clock::now();
    GABLE_LOG_INFO("Scene init time : {}", GableTypes::prettyDouble(float(secondsBetween(t1, now)), 3, "s"));
    GABLE_LOG_INFO("Total startup time : {}", GableTypes::prettyDouble(float(secondsBetween(t0, now)), 3, "s"));
    return true;
}

void CoreRenderNode::destroySceneAndSensor()
{
    m_scene.reset();
    m_sensor.reset();
    m_loadedSensor.reset();
    releaseFreedMemory();
}

void CoreRenderNode::setInitFinishedAsync(bool ok, const std::vector<LogCollector::Entry>& told)
{
    // The loader's last act was to post this task.
    if (m_loaderThread.joinable())
        m_loaderThread.join();
    // What reading and preparing the document said (a mended or refused
    // value, a missing reference, why it failed) goes to the node's owner,
    // and through a render server to its client.
    if (!m_stopRequested.load() && messageHandler) {
        bool error = false;
        for (const LogCollector::Entry& e : told) {
            messageHandler(std::string(), e.text, e.type);
            error = error || e.type >= kErrorMessage;
        }
        if (!ok && !error)
            messageHandler(std::string(), "The scene could not be loaded", kErrorMessage);
    }
    if (m_stopRequested.load() || state() != Loading || !ok) {
        m_picksWhileLoading.clear();
        destroySceneAndSensor();
        setState(Stopped);
        return;
    }
    if (m_initFinished)
        return;
    m_sensor = std::move(m_loadedSensor);
    m_initFinished = true;
    if (nodeReadyHandler) {
        const BaseSetup* setup = m_scene->setup.get();
        nodeReadyHandler(setup ? double(setup->haltTime) : 0.0, setup ? double(setup->haltSpp) : 0.0, std::string());
    }
    for (const PendingPick& pick : std::exchange(m_picksWhileLoading, {}))
        pixelPick(pick.x, pick.y, pick.id);
}

void CoreRenderNode::computeDepthMap()
{
    const AbstractInstrument* instrument = m_scene->instrument;
    const uint32_t w = m_sensor->width;
    const uint32_t h = m_sensor->height;
    m_depthBuffer = PixBuffer<float>(w, h);
    if (!m_depthBuffer.isValid() || !instrument) {
        m_depthBuffer = PixBuffer<float>();
        return;
    }
    const uint32_t stride = std::min(m_depthBuffer.stride, m_sensor->paddedWidth);
    for (uint32_t y = 0; y < h; ++y) {
        float* row = m_depthBuffer.ptr() + std::size_t(y) * stride;
        for (uint32_t x = 0; x < w; ++x) {
            Ray ray = instrument->pixRay(int(x), int(y));
            Bounce vertex;
            m_scene->collide(&vertex, &ray);
            row[x] = vertex.material ? float(ray.tNum / ray.hitDen - ray.tMinNum / ray.tMinDen) : 0.f;
        }
    }
}

unsigned CoreRenderNode::lightDepthFor(int32_t setting, int32_t limit)
{
    if (setting <= 0)
        return 1u;
    return unsigned(std::max(1, std::min(limit, setting)));
}

unsigned CoreRenderNode::lightDepth() const
{
    const BaseSetup* setup = m_scene ? m_scene->setup.get() : nullptr;
    return lightDepthFor(setup ? setup->lightPathDepth : 0,
                         setup ? setup->maxLightPathDepth() : AbstractInstrument::defaultMaxLightPathDepth);
}

void CoreRenderNode::warnOfUnreachableLights(const Scene& scene, unsigned lightDepth)
{
    if (!RenderThread::usesPathTracer(lightDepth))
        return;
    for (const std::string& name : scene.diracLightMaterials())
        GABLE_LOG_WARN("The light of material \"{}\" leaves along single directions only (a Dirac emitter, or a beam "
                       "narrower than single precision resolves): the path tracer cannot reach it and renders it "
                       "black; a \"lightpathdepth\" of 2 or more in the setup renders it with the bidirectional tracer",
                       name);
}

void CoreRenderNode::startNode(const std::string&, int32_t index)
{
    if (state() != Loading || m_nodeIndex >= 0 || index < 0)
        return;
    if (!m_initFinished) {
        GABLE_LOG_ERROR("startnode command received before init is finished");
        return;
    }
    if (!m_sensor || !m_scene)
        return;
    m_nodeIndex = index;
    GABLE_LOG_INFO("Node index is {}", m_nodeIndex);

    const BaseSetup* setup = m_scene->setup.get();
    const RenderThread::Sampler kind = setup && setup->metropolis ? RenderThread::MLT : RenderThread::QMC;
    const unsigned lightDepth = this->lightDepth();
    const unsigned eyeDepth = setup ? unsigned(std::max(0, setup->backPathDepth)) : 0u;

    m_renderStart = std::chrono::steady_clock::now();
    m_lastStatusTime = m_renderStart;
    m_accumulatedTime = 0.0;

    computeDepthMap();

    GABLE_LOG_INFO("Starting render threads...");
    m_threads.reserve(std::size_t(m_threadCount));
    // The threads take the sample sequence's runs one after the other from
    // one counter, so that the rows drawn form the sequence's start however
    // unevenly the threads progress.
    auto runs = std::make_shared<std::atomic<uint64_t>>(0);
    for (int i = 0; i < m_threadCount; ++i) {
        m_threads.emplace_back(m_scene.get(), m_sensor.get(), i, m_threadCount, kind, lightDepth, eyeDepth,
                               m_nodeIndex);
        RenderThread& t = m_threads.back();
        t.setSeed(m_seed);
        t.shareSampleRuns(runs);
        t.shareWholeRuns(m_wholeRuns);
        t.start();
        t.setPriority(RenderThread::BelowNormal);
        GABLE_LOG_INFO("\tThread {} seed={}", i, t.getThreadIndex());
    }
    setState(Rendering);
}

void CoreRenderNode::bufferUpdate()
{
    const State s = state();
    if (s != Rendering && s != Paused && s != Stopping)
        return;
    if (m_sensor && m_sensor->sampleCounter.load() != 0) {
        ImageBuffer result = m_sensor->fetchAndClearBuffer();
        if (m_scene && m_scene->instrument) {
            std::shared_ptr<AbstractInstrument> clone(
                dynamic_cast<AbstractInstrument*>(m_scene->instrument->clone()));
            if (clone) {
                clone->setParameter("xresolution", GableTypes::Value(int(result.width)));
                clone->setParameter("yresolution", GableTypes::Value(int(result.height)));
                result.instrument = clone;
                const auto outputs = clone->outputs();
                if (!outputs.empty())
                    result.output = std::const_pointer_cast<AbstractOutput>(outputs.front());
            }
        }
        m_samplesFetched += uint64_t(std::max(0.0, result.samples));
        if (m_depthBuffer.data)
            result.setDepthInfo(m_depthBuffer);
        if (bufferHandler)
            bufferHandler(result);
        return;
    }
    if (bufferHandler)
        bufferHandler(ImageBuffer());
}

void CoreRenderNode::stop()
{
    const bool atHalt = takeStopAtHalt();
    switch (state()) {
    case Loading:
        m_stopRequested.store(true);
        if (m_initFinished) {
            destroySceneAndSensor();
            setState(Stopped);
        }
        return;
    case Idle:
        setState(Stopped);
        return;
    case Stopping:
    case Stopped:
        return;
    case Rendering:
    case Paused:
    case ConnectionLost:
        break;
    }

    m_accumulatedTime = renderTime();
    setState(Stopping);
    m_wholeRuns->store(atHalt);
    for (std::size_t i = 0; i < m_threads.size(); ++i) {
        GABLE_LOG_INFO("Asking thread {} to stop...", i);
        m_threads[i].stop();
    }
    const auto deadline = std::chrono::system_clock::now() + stopTimeout +
                          (atHalt ? RenderThread::wholeRunsLimit - RenderThread::tailLimit : std::chrono::seconds(0));
    bool stuck = false;
    uint64_t firstRays = 0, backHits = 0;
    uint64_t trapped = 0;
    float firstTrapped = 0.f;
    bool withinRun = false;
    for (std::size_t i = 0; i < m_threads.size(); ++i) {
        if (m_threads[i].waitUntil(deadline)) {
            GABLE_LOG_INFO("Thread {} stopped", i);
            // The thread has ended: its queue and counts can be read.
            if (const RenderThread::Internals* in = m_threads[i].internals()) {
                if (in->queue.trappedSamples) {
                    if (trapped == 0)
                        firstTrapped = in->queue.firstTrappedValue;
                    trapped += in->queue.trappedSamples;
                }
                firstRays += in->firstHits.rays;
                backHits += in->firstHits.backs;
                withinRun = withinRun || in->endedWithinRun;
            }
        } else {
            GABLE_LOG_ERROR("Thread {} did not stop", i);
            stuck = true;
        }
    }
    // A meter inside a solid reads little or nothing: its rays meet the
    // inside of the surfaces around it. Said once a rendering, when most
    // rays did (a few hundred at least, so that a handful proves nothing).
    if (firstRays >= minimumFirstRays && backHits * 2 > firstRays) {
        const std::string text =
            fmt::format("{:.0f} % of the sensor's rays first hit the back of a surface: is it inside a solid?",
                        100.0 * double(backHits) / double(firstRays));
        GABLE_LOG_WARN("{}", text);
        // The node's owner hears it beside the scene's own messages (through
        // a render server, its client).
        if (messageHandler)
            messageHandler(std::string(), text, kWarningMessage);
    }
    // The image's pixels are read against the samples of the whole image:
    // where a run was left unfinished, the squares it reached read brighter
    // and the rest darker.
    if (withinRun) {
        const std::string text = fmt::format(
            "The rendering stopped within a run of samples, whose rest took over {} s to finish (a busy machine, "
            "or a scene slow per sample): squares of the image hold up to {} samples a pixel more than the rest "
            "and read brighter, the rest darker (the image's mean is right)",
            (m_wholeRuns->load() ? RenderThread::wholeRunsLimit : RenderThread::tailLimit).count(),
            HybridSobolSampler::maxRunSamples);
        GABLE_LOG_WARN("{}", text);
        if (messageHandler)
            messageHandler(std::string(), text, kWarningMessage);
    }
    m_wholeRuns->store(false);
    if (trapped)
        GABLE_LOG_INFO("Numerical Error trapped : {:f} ({} light samples dropped in this rendering)", firstTrapped,
                       trapped);
    bufferUpdate();
    if (!stuck) {
        GABLE_LOG_INFO("{}", statusString());
        m_threads.clear();
        m_sensor.reset();
    } else {
        // The stuck threads may still use them: given up, never destroyed.
        (void)m_sensor.release();
        (void)m_scene.release();
        GABLE_LOG_ERROR("Some threads are stuck and did not terminate. You should save your work and quit the "
                        "application");
        for (RenderThread& t : m_threads)
            if (t.isRunning())
                t.detach();
        m_threads.clear();
    }
    setState(Stopped);
}

void CoreRenderNode::shortenStop()
{
    m_wholeRuns->store(false);
}

void CoreRenderNode::pause()
{
    if (state() != Rendering)
        return;
    m_accumulatedTime = renderTime();
    setState(Paused);
    for (RenderThread& t : m_threads)
        t.setPaused(true);
}

void CoreRenderNode::resume()
{
    if (state() != Paused)
        return;
    m_renderStart = std::chrono::steady_clock::now();
    setState(Rendering);
    for (RenderThread& t : m_threads)
        t.setPaused(false);
}

double CoreRenderNode::renderTime() const
{
    switch (state()) {
    case Rendering:
        return double(float(secondsBetween(m_renderStart, std::chrono::steady_clock::now()))) + m_accumulatedTime;
    case Paused:
    case Stopping:
    case Stopped:
        return m_accumulatedTime;
    default:
        return 0.0;
    }
}

uint64_t CoreRenderNode::totalSamples() const
{
    return m_samplesFetched + (m_sensor ? uint64_t(m_sensor->sampleCounter.load()) : 0u);
}

double CoreRenderNode::secondsSinceLastStatus() const
{
    return secondsBetween(m_lastStatusTime, std::chrono::steady_clock::now());
}

void CoreRenderNode::updateStatus(const std::error_code& error)
{
    if (error || state() == Stopped)
        return;
    m_statusTimer.expires_at(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    m_statusTimer.async_wait([this](const std::error_code& e) { updateStatus(e); });
    if (!m_sensor)
        return;
    const uint64_t total = totalSamples();
    const double seconds = secondsSinceLastStatus();
    // Two reports within the clock's resolution give no rate rather than a
    // division by zero.
    const double rate = seconds > 0.0 ? double(total - std::min(total, m_samplesAtLastStatus)) / seconds : 0.0;
    std::ostringstream line;
    line << "core stats " << total << ' ' << float(renderTime()) << ' ' << float(rate);
    if (feedbackHandler)
        feedbackHandler(line.str());
    m_samplesAtLastStatus = total;
    m_lastStatusTime = std::chrono::steady_clock::now();
}

std::string CoreRenderNode::statusString() const
{
    if (!m_sensor)
        return std::string();
    const uint64_t total = totalSamples();
    const double seconds = secondsSinceLastStatus();
    const double time = renderTime();
    const double pixels = double(m_sensor->width) * double(m_sensor->height);
    const double spp = pixels > 0.0 ? double(total) / pixels : 0.0;
    const double avg = time > 0.0 ? double(total) / time : 0.0;
    const double cur = seconds > 0.0 ? double(total - std::min(total, m_samplesAtLastStatus)) / seconds : 0.0;
    std::string s = GableTypes::prettyTimeSec(time) + " - " + GableTypes::prettyDouble(float(spp), 2, "") +
                    " spp - Avg " + GableTypes::prettyDouble(float(avg), 2, "") + " sps - Cur " +
                    GableTypes::prettyDouble(float(cur), 2, "") + " sps";
    const float samples = float(m_sensor->sampleCounter.load());
    const float wrong = float(m_sensor->wrongSampleCounter.load());
    if (samples > 0.f && wrong / samples > 0.f)
        s += " - " + GableTypes::prettyFraction(double(wrong / samples)) + " errors";
    return s;
}
