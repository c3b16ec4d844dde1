#include "renderer/renderclient.h"

#include <asio/post.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <exception>
#include <future>
#include <sstream>
#include <utility>

#include "common/common.h"
#include "gableio/gablewriter.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/gablevalue.h"
#include "gabletypes/lyricpath.h"
#include "gabletypes/lyricstring.h"
#include "renderer/multirendernode.h"

namespace
{

// The message types of warnings and errors (critical is above them).
constexpr int32_t kWarningType = 8;
constexpr int32_t kErrorType = 16;

// The share of a rendering's estimates that were no finite, non-negative
// numbers above which the host is told: they are left out of the picture, so
// a light that overflows the single-precision range (a radiance above about
// 3e38) would leave it darker or black without a word. Rounding can make an
// odd estimate of a sound scene come out wrong; that stays below it.
constexpr double kWrongShareTold = 1e-3;

// How long a client that is destroyed while rendering waits for its nodes to
// end (a core node gives its threads 5 s) before it drops them.
constexpr std::chrono::seconds kDestroyWait {20};

int64_t steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

template <typename T>
bool leadingNumber(const std::string& token, T& value)
{
    const char* first = token.data();
    const char* last = first + token.size();
    if (first != last && *first == '+')
        ++first;
    const auto [ptr, error] = std::from_chars(first, last, value);
    return error == std::errc() && ptr != first;
}

} // namespace

RenderClient::RenderClient(RenderNodeFactory nodeFactory, const std::string& lockKey)
    : factory(std::move(nodeFactory)),
      workGuard(asio::make_work_guard(eventLoop)),
      statusTimer(eventLoop),
      imageUpdateTimer(eventLoop),
      bufferFlushTimer(eventLoop),
      renderLock(lockKey)
{
    if (!renderLock.init())
        GABLE_LOG_ERROR("RenderClient::RenderClient : the render lock cannot be attached");
    eventThread = std::thread([this] { eventLoop.run(); });
}

bool RenderClient::stopAndWait()
{
    // A start the event thread has not taken up yet is a rendering too: the
    // stop goes behind it, and the wait lasts until the stop has been taken
    // up and the client is idle again (left at once, the start would load
    // its scene while the host exits).
    if (state() == Idle && !m_busy.load())
        return true;
    auto taken = std::make_shared<bool>(false);
    post([this, taken] {
        stopPrivate();
        {
            std::lock_guard<std::mutex> lock(idleMutex);
            *taken = true;
        }
        idleChanged.notify_all();
    });
    std::unique_lock<std::mutex> lock(idleMutex);
    if (idleChanged.wait_for(lock, kDestroyWait, [this, &taken] { return *taken && state() == Idle; }))
        return true;
    GABLE_LOG_WARN("RenderClient : the renderers did not end in time, they are dropped");
    return false;
}

RenderClient::~RenderClient()
{
    stopAndWait();
    // The last task: no timer or root outlives it, and what is queued behind
    // it is dropped.
    post([this] { teardown(); });
    workGuard.reset();
    if (eventThread.joinable())
        eventThread.join();
    renderLock.unlock();
}

void RenderClient::teardown()
{
    statusTimer.cancel();
    imageUpdateTimer.cancel();
    bufferFlushTimer.cancel();
    ++rendering;
    rootNode.reset();
    eventLoop.stop();
}

void RenderClient::post(std::function<void()> task)
{
    asio::post(eventLoop, std::move(task));
}

void RenderClient::postFromRoot(uint64_t from, std::function<void()> task)
{
    post([this, from, task = std::move(task)] {
        if (from == rendering && rootNode)
            task();
    });
}

void RenderClient::setParameter(const std::string& key, const std::string& value)
{
    if (value.empty())
        apiConfig.erase(key);
    else
        apiConfig.set(key, value);
}

void RenderClient::setParameter(const std::string& key, int32_t value)
{
    apiConfig.set(key, static_cast<int>(value));
}

bool RenderClient::addLocalNode()
{
    static const std::string none;
    const std::string text = apiConfig.getString("num_threads", none);
    int threads = -1;
    std::size_t used = text.size();
    try
    {
        if (!text.empty())
            threads = std::stoi(text, &used);
    }
    catch (const std::exception&)
    {
        GABLE_LOG_ERROR("RenderClient::addLocalNode : \"num_threads\" is not a number: \"{}\"", text);
        return false;
    }
    // A text read only up to its first stray character ("1e6" reads 1,
    // "2.5" reads 2) is told with the count it gave.
    if (used != text.size())
        GABLE_LOG_WARN("RenderClient::addLocalNode : \"num_threads\" is \"{}\", no whole number: read as {}", text,
                       threads);
    post([this, threads] { nodeList.push_back({false, "", threads}); });
    return true;
}

void RenderClient::addRemoteNode()
{
    static const std::string none;
    std::string host = apiConfig.getString("remote_host", none);
    post([this, host = std::move(host)] { nodeList.push_back({true, host, -1}); });
}

void RenderClient::clearNodes()
{
    post([this] { nodeList.clear(); });
}

std::vector<RenderClient::NodeEntry> RenderClient::nodes()
{
    if (std::this_thread::get_id() == eventThread.get_id())
        return nodeList;
    std::promise<std::vector<NodeEntry>> answer;
    std::future<std::vector<NodeEntry>> result = answer.get_future();
    post([this, &answer] { answer.set_value(nodeList); });
    return result.get();
}

bool RenderClient::start(const std::vector<uint8_t>& bytes)
{
    bool idle = false;
    if (!m_busy.compare_exchange_strong(idle, true))
    {
        GABLE_LOG_ERROR("RenderClient::start : this renderer is rendering already; stop it and wait for the end of "
                        "its rendering before starting another");
        return false;
    }
    bool locked;
    {
        std::lock_guard<std::mutex> guard(renderLockMutex);
        locked = renderLock.lock(true);
    }
    if (!locked)
    {
        m_busy.store(false);
        GABLE_LOG_ERROR("Unable to start local rendering: Another rendering is already running");
        return false;
    }
    // The figures of the previous rendering are not this one's: a host that
    // reads them right after the start (or in the state callback that says
    // it runs) must not take them for its progress. No rendering of this
    // client publishes any now.
    resetStatistics();
    post([this, bytes, config = apiConfig]() mutable { startPrivate(std::move(bytes), std::move(config)); });
    return true;
}

std::string RenderClient::importedPath(const std::string& path)
{
    // Before the host sets a work folder, a relative name of a file in the
    // process's current folder (typed at a prompt or in a script) is taken
    // from there. A render server looks a relative name up in its own work
    // folder, so with a remote node the name goes out as written.
    if (!Common::workDir().empty() || !GableTypes::isRelativePath(path))
        return path;
    const std::vector<NodeEntry> list = nodes();
    if (std::any_of(list.begin(), list.end(), [](const NodeEntry& node) { return node.remote; }))
        return path;
    std::string here;
    try
    {
        here = GableTypes::getcwd();
    }
    catch (const std::exception&)
    {
        return path; // the current folder is gone
    }
    const std::string found = GableTypes::canonicalPath(path, {here}, false);
    if (!found.empty())
        return found;
    // Not there either: the name goes out as the file of the current folder
    // it was looked for as, so that the reader's message names where.
    return here.empty() || here.back() == '/' ? here + path : here + "/" + path;
}

bool RenderClient::start(const std::string& path)
{
    std::ostringstream stream;
    std::unique_ptr<GableIO::Writer> writer = GableIO::Writer::createFromFormat(&stream, "lybin");
    if (!writer || !writer->openScene("lyricroot"))
    {
        GABLE_LOG_ERROR("RenderClient::start : the start document for \"{}\" cannot be written", path);
        return false;
    }
    // A work folder that no longer exists is reported by the writer
    // ("Error adding search directory ..."); the import is written anyway.
    // Without a work folder there is nothing to add and nothing to report.
    if (!Common::workDir().empty())
        writer->addSearchPath(Common::workDir());
    writer->addImport(importedPath(path), 0, "");
    if (apiConfig.contains("setup"))
    {
        static const std::string none;
        writer->startElement("prm");
        writer->addAttribute("defaultsetup", GableTypes::Value(apiConfig.getString("setup", none)));
        writer->endElement();
    }
    if (!writer->closeScene())
    {
        GABLE_LOG_ERROR("RenderClient::start : the start document for \"{}\" cannot be written", path);
        return false;
    }
    writer.reset();
    const std::string text = stream.str();
    return start(std::vector<uint8_t>(text.begin(), text.end()));
}

void RenderClient::stop()
{
    {
        std::lock_guard<std::mutex> guard(renderLockMutex);
        renderLock.unlock();
    }
    post([this] { stopPrivate(); });
}

bool RenderClient::pauseToggle(bool pause)
{
    const State now = state();
    // A start the event thread has not taken up yet is a running rendering
    // to the host: paused at once, it gives up the lock like any other.
    const bool starting = now == Idle && m_busy.load();
    std::unique_lock<std::mutex> guard(renderLockMutex);
    if (pause && (now == Rendering || starting))
        renderLock.unlock();
    else if (!pause && (now == Paused || starting) && !renderLock.lock(false))
    {
        guard.unlock();
        GABLE_LOG_WARN("Unable to resume local rendering : Another rendering is already running");
        return false;
    }
    post([this, pause] { pauseTogglePrivate(pause); });
    return true;
}

void RenderClient::updateBuffer()
{
    post([this] {
        const State now = state();
        if ((now != Rendering && now != Paused) || !newData || accumulatedResult.channelInfos.empty()
            || accumulatedResult.dummy)
            return;
        if (updateCallback)
            updateCallback(accumulatedResult);
        newData = false;
    });
}

void RenderClient::pixelPick(int32_t x, int32_t y, uint64_t id)
{
    post([this, x, y, id] {
        const State now = state();
        if (rootNode && (now == Rendering || now == Paused))
            rootNode->pixelPickAsync(x, y, id);
    });
}

std::unique_ptr<AbstractRenderNode> RenderClient::buildRoot()
{
    if (nodeList.size() == 1)
    {
        const NodeEntry& entry = nodeList.front();
        if (entry.remote)
        {
            GABLE_LOG_INFO("Starting a remote renderer Host:{}", entry.host);
            runConfig.set("remote_host", entry.host);
            return factory.makeRemote(runConfig);
        }
        runConfig.set("num_threads", static_cast<int>(entry.threads));
        return factory.makeLocal(runConfig);
    }
    auto multi = std::make_unique<MultiRenderNode>(factory);
    for (const NodeEntry& entry : nodeList)
    {
        if (entry.remote)
        {
            GABLE_LOG_INFO("Starting a remote renderer Host:{}", entry.host);
            runConfig.set("remote_host", entry.host);
            multi->addTcpNode(runConfig);
        }
        else
        {
            runConfig.set("num_threads", static_cast<int>(entry.threads));
            multi->addCoreNode(runConfig);
        }
    }
    // A multi node without children would never report anything.
    if (multi->childCount() == 0)
        return nullptr;
    return multi;
}

void RenderClient::startPrivate(std::vector<uint8_t> bytes, RenderConfig config)
{
    if (state() != Idle)
        return;
    nodeStartCounter = 0;
    runConfig = std::move(config);
    accumulatedResult = ImageBuffer();
    baselineTime = 0.;
    baselineSamples = 0.;
    reportedSamples = 0.;
    reportedTime = 0.;
    // A condition the host set holds for every rendering: one that fired
    // with the pause action in the previous rendering (and was switched off
    // there so that its resume runs on) applies again.
    if (haltConditionSet.load())
    {
        haltTime.store(hostHaltTime);
        haltSpp.store(hostHaltSpp);
    }
    m_failed = false;
    m_errorReported.store(false);
    // The first progress line comes with the first samples.
    m_lastProgressLog = -progressLogInterval;
    statRemaining.store(-1.);
    if (nodeList.empty())
    {
        // "num_threads" counts only for the nodes added after it is set.
        static const std::string none;
        if (!runConfig.getString("num_threads", none).empty())
            GABLE_LOG_WARN("RenderClient::start : \"num_threads\" is \"{}\" but no local node was added "
                           "(addLocalNode reads it): rendering on one local node with every hardware thread",
                           runConfig.getString("num_threads", none));
        nodeList.push_back({false, "", -1});
    }
    waitingForBuffer = false;

    std::unique_ptr<AbstractRenderNode> root = buildRoot();
    ++rendering;
    std::unique_ptr<AbstractRenderNode> previous = std::move(rootNode);
    rootNode = std::move(root);
    previous.reset();

    if (!rootNode)
    {
        // No node could be made: the rendering ends at once, as one whose
        // nodes all failed to load.
        setState(Rendering);
        failRendering("no render node could be made for this rendering");
        return;
    }

    const uint64_t from = rendering;
    rootNode->stateChangedHandler = [this, from](AbstractRenderNode::State s) {
        postFromRoot(from, [this, s] { serverStateNotify(s); });
    };
    rootNode->bufferHandler = [this, from](const ImageBuffer& delta) {
        postFromRoot(from, [this, copy = ImageBuffer(delta)] { incomingBuffer(copy); });
    };
    rootNode->messageHandler = [this](const std::string& node, const std::string& text, int32_t type) {
        if (type >= kErrorType)
            m_errorReported.store(true);
        if (messageCallback)
            messageCallback(node, text, type);
    };
    rootNode->feedbackHandler = [this, from](const std::string& line) {
        postFromRoot(from, [this, line] { incomingFeedback(line); });
    };
    rootNode->nodeReadyHandler = [this, from](double time, double spp, const std::string& address) {
        postFromRoot(from, [this, time, spp, address] { startNode(time, spp, address); });
    };
    rootNode->runThread();
    setState(Rendering);

    statusTimer.arm(std::chrono::milliseconds(1000), [this] { statusTimerHandler(); });
    imageUpdateInterval = 500;
    imageUpdateTimer.arm(std::chrono::milliseconds(imageUpdateInterval), [this] { imageUpdateTimerHandler(); });
    newData = false;
    armBufferFlush(100);

    rootNode->loadAsync(bytes);
}

void RenderClient::startNode(double reportedHaltTime, double reportedHaltSpp, const std::string& address)
{
    if (!haltConditionSet.load())
    {
        haltTime.store(reportedHaltTime);
        haltSpp.store(reportedHaltSpp);
    }
    if (!rootNode)
        return;
    if (sceneLoadedCallback)
        sceneLoadedCallback();
    rootNode->startNodeAsync(address, nodeStartCounter);
    ++nodeStartCounter;
    // A pause that came while the node was loading found nothing to pause
    // (and gave up the render lock): the node starts paused, as the host
    // asked, and renders only once it is resumed.
    if (state() == Paused)
        rootNode->pauseAsync();
}

void RenderClient::incomingBuffer(const ImageBuffer& delta)
{
    waitingForBuffer = false;
    const State now = state();
    if (now == Rendering || now == Paused)
        armBufferFlush(std::clamp(imageUpdateInterval, 500, 10000));
    if (!delta.isValid())
    {
        // Not dropped as an empty delta would be: its samples are lost.
        GABLE_LOG_ERROR("A result update from the render nodes is lost: {}", delta.storageFailure());
        return;
    }
    if (delta.channelInfos.empty() || delta.dummy)
        return;
    if (accumulatedResult.add(delta))
        newData = true;
    else
        GABLE_LOG_WARN("Error while adding buffer update to main buffer");
    accumulatedResult.time = renderTime();
    accumulatedResult.sps = statAverageSps.load();
}

void RenderClient::incomingFeedback(const std::string& line)
{
    GABLE_LOG_TRACE("{}", line);
    const std::vector<std::string> tokens = GableTypes::split(line, ' ');
    if (tokens.size() >= 5 && tokens[1] == "stats" && tokens[0].find('/') == std::string::npos)
    {
        double samples = 0.;
        double sps = 0.;
        // A line whose numbers do not read changes nothing.
        if (leadingNumber(tokens[2], samples) && leadingNumber(tokens[4], sps))
        {
            reportedSamples = samples;
            reportedTime = renderTime();
            if (baselineSamples == 0. && samples != 0.)
            {
                baselineSamples = samples;
                baselineTime = reportedTime;
            }
            statCurrentSps.store(sps);
        }
        return;
    }
    if (tokens.size() < 3)
        return;
    if (tokens[1] == "geominfo")
    {
        bool ok = false;
        const std::vector<char> bytes = GableTypes::Value(tokens[2]).toBinary(&ok);
        if (ok && pixelPickedCallback)
            pixelPickedCallback(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    else if (tokens[1] == "transfer")
    {
        int32_t percent = 0;
        if (leadingNumber(tokens[2], percent) && transferProgressCallback)
            transferProgressCallback(tokens[0], percent);
    }
}

void RenderClient::serverStateNotify(AbstractRenderNode::State nodeState)
{
    if (nodeState == AbstractRenderNode::ConnectionLost)
    {
        waitingForBuffer = false;
    }
    else if (nodeState == AbstractRenderNode::Stopped)
    {
        ++rendering; // whatever the old root still reports is dropped
        rootNode.reset();
        const State now = state();
        if (now == Rendering || now == Paused)
            failRendering("the render nodes ended before the rendering was stopped");
        else if (now != Stopping)
            stopPrivate();
        else
        {
            GABLE_LOG_INFO("All renderers disconnected, going to idle state");
            setState(Idle);
        }
    }
}

void RenderClient::stopPrivate(bool atHalt)
{
    const State now = state();
    // A stop while the halt's stop lets the nodes finish their runs ends
    // that finishing as soon as the host's own stop would.
    if (now == Stopping && !atHalt && rootNode)
        rootNode->shortenStop();
    if (now != Rendering && now != Paused)
        return;
    statusTimer.cancel();
    imageUpdateTimer.cancel();
    bufferFlushTimer.cancel();
    setState(Stopping);
    if (!rootNode)
    {
        GABLE_LOG_INFO("All renderers disconnected, going to Idle state");
        if (m_failed)
            setState(Failed);
        setState(Idle);
        return;
    }
    GABLE_LOG_INFO("Sending stop command to renderers");
    rootNode->stopAsync(atHalt);
    GABLE_LOG_INFO("Waiting for renderers to terminate");
}

void RenderClient::pauseTogglePrivate(bool pause)
{
    if (!rootNode)
        return;
    const State now = state();
    if (pause && now == Rendering)
    {
        setState(Paused);
        rootNode->pauseAsync();
    }
    else if (!pause && now == Paused)
    {
        setState(Rendering);
        rootNode->resumeAsync();
    }
}

void RenderClient::setState(State next)
{
    const State previous = state();
    if (next == previous)
        return;
    if (next == Stopping || (next == Paused && previous == Rendering))
        accumulatedTime.store(renderTime());
    else if (next == Rendering && previous == Paused)
        startTime.store(steadyNow());
    else if (next == Rendering && previous == Idle)
    {
        accumulatedTime.store(0.);
        startTime.store(steadyNow());
    }
    if (next == Idle)
    {
        if (accumulatedResult.samples > 0 && !accumulatedResult.channelInfos.empty() && !accumulatedResult.dummy)
        {
            if (updateCallback)
                updateCallback(accumulatedResult);
            autoSave();
        }
        updateStatus();
        GABLE_LOG_INFO("{}", statusString());
        reportWrongSamples();
        {
            // A rendering that ended by itself (a halt that stops, a scene
            // that did not load) still holds the render lock: free it, or
            // no other rendering could start until this client is destroyed.
            // Freed before the finished callback, which may start the next.
            std::lock_guard<std::mutex> guard(renderLockMutex);
            renderLock.unlock();
        }
        m_busy.store(false);
        if (finishedCallback)
            finishedCallback(accumulatedResult);
        accumulatedResult = ImageBuffer();
    }
    {
        std::lock_guard<std::mutex> lock(idleMutex);
        m_state.store(next, std::memory_order_release);
    }
    idleChanged.notify_all();
    if (stateChangedCallback)
        stateChangedCallback(next);
}

void RenderClient::autoSave()
{
    static const std::string none;
    std::string path = runConfig.getString("output_file_name", none);
    if (path.empty())
        return;
    // A relative name belongs in the work folder, like the scene files.
    const std::string& workDir = Common::workDir();
    if (GableTypes::isRelativePath(path) && !workDir.empty())
        path = workDir + (workDir.back() == '/' ? "" : "/") + path;
    // "output_raw": the result is kept as it is, in a raw result file,
    // instead of through its output node; a name without one of the raw
    // forms' extensions takes ".lyraw" (the extension as writeAuto reads it).
    if (runConfig.getBool("output_raw"))
    {
        const std::string format = ImageBuffer::formatOfPath(path);
        if (format != "lyraw" && format != "rawexr" && format != "rawhdr")
            path = ImageBuffer::withExtension(path, "lyraw");
    }
    if (!accumulatedResult.writeAuto(path))
    {
        GABLE_LOG_ERROR("RenderClient::autoSave : the result could not be saved as \"{}\"", path);
        // The host hears it with the rendering's other messages, before the
        // state turns idle, not only in the engine's log.
        if (messageCallback)
            messageCallback(std::string(), "The result could not be saved as \"" + path + "\"", kErrorType);
    }
}

void RenderClient::reportWrongSamples()
{
    const double samples = accumulatedResult.samples;
    const double wrong = accumulatedResult.wrongsamples;
    if (accumulatedResult.dummy || !(samples > 0.) || !(wrong > kWrongShareTold * samples))
        return;
    const std::string text = GableTypes::prettyFraction(wrong / samples) +
                             " of the samples were no finite, non-negative numbers and were left out: the result "
                             "holds less light than the scene sends (a radiance or a value of the scene beyond "
                             "the range of single-precision numbers?)";
    GABLE_LOG_WARN("RenderClient : {}", text);
    if (messageCallback)
        messageCallback(std::string(), text, kWarningType);
}

void RenderClient::failRendering(const std::string& reason)
{
    m_failed = true;
    GABLE_LOG_ERROR("RenderClient : {}, the rendering failed", reason);
    // The nodes' own error messages name the cause; without one the host
    // hears at least this.
    if (!m_errorReported.exchange(true) && messageCallback)
    {
        std::string text = reason;
        text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
        messageCallback(std::string(), text + ": the rendering failed", kErrorType);
    }
    stopPrivate();
}
