/*
 * Runs one rendering over several child nodes, local and remote, and shows them to the owner as a
 * single node. What the children report from outside is posted to this node's own loop, where the
 * handlers without the Async suffix take it up by child index. Results are gathered in passes: one
 * child at a time is asked for its delta, and an answer, a lost connection or a timeout moves the
 * pass to the next, until the merged buffer goes up. Commands fan out to all children, and the
 * node is Stopped only once each child has reported Stopped.
 */
#include "renderer/multirendernode.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <locale>
#include <sstream>
#include <utility>

#include "gabletypes/gablelog.h"
#include "gabletypes/lyricstring.h"
#include "renderer/renderconfig.h"

namespace
{

// The wait applies to each child in turn, so a pass over three children that all stay silent takes
// three minutes to end.
constexpr std::chrono::milliseconds kChildWait {60000};
constexpr std::chrono::milliseconds kStatisticsPeriod {1000};
constexpr int32_t kErrorType = 16;

// The leading number of a token, or false when it does not start with one.
template <typename T>
bool leadingNumber(const std::string& token, T& value)
{
    // A leading plus sign is skipped because std::from_chars does not accept one. It reads
    // independently of the locale and stops at the first character that does not fit, so "12.5x"
    // read as a double gives 12.5, while "x12" or a number out of range gives false and leaves
    // value as it was.
    const char* first = token.data();
    const char* last = first + token.size();
    if (first != last && *first == '+')
        ++first;
    const auto [ptr, error] = std::from_chars(first, last, value);
    return error == std::errc() && ptr != first;
}

// These are the states in which the statistics timer keeps itself going and in which stop has
// something to end; in Idle, Stopping and Stopped neither applies.
bool working(AbstractRenderNode::State state)
{
    return state == AbstractRenderNode::Loading || state == AbstractRenderNode::Rendering
        || state == AbstractRenderNode::ConnectionLost || state == AbstractRenderNode::Paused;
}

} // namespace

MultiRenderNode::MultiRenderNode(RenderNodeFactory nodeFactory)
    : factory(std::move(nodeFactory)), childWaitTimer(eventLoop()), statisticsTimer(eventLoop())
{
}

MultiRenderNode::~MultiRenderNode()
{
    // No task of this node may run while its parts go: stop the own loop
    // first. Children still report while they end; those reports are queued
    // on the stopped loop and dropped with it.
    shutdownThread();
    GABLE_LOG_TRACE("MultiRenderNode destroyed");
    mergedBuffer = ImageBuffer();
    subnodeIndex.clear();
    // The handlers of each child hold this, and a child may still call them while it ends, so the
    // children are destroyed here, while the members of this node still exist.
    for (Subnode& child : subnodes)
        child.node.reset();
    subnodes.clear();
}

bool MultiRenderNode::addCoreNode(const RenderConfig& config)
{
    const std::string name = "loc:" + std::to_string(coreNodeCounter);
    // The counter moves on even when the call is refused below, so the numbers in the names can
    // have gaps but never repeat.
    ++coreNodeCounter;
    if (state() != Idle || subnodeIndex.count(name))
        return false;
    return addChild(name, factory.makeLocal(config));
}

// The name is built from the host alone, so a second node for the same "remote_host" is refused as
// a duplicate.
bool MultiRenderNode::addTcpNode(const RenderConfig& config)
{
    static const std::string none;
    const std::string name = "net:" + config.getString("remote_host", none);
    if (state() != Idle || subnodeIndex.count(name))
        return false;
    return addChild(name, factory.makeRemote(config));
}

bool MultiRenderNode::addChild(const std::string& name, std::unique_ptr<AbstractRenderNode> node)
{
    if (!node)
        return false;
    // The handlers keep the child's index, not a pointer into subnodes, because push_back may move
    // the elements. The index stays valid since children are only appended, and removed in the
    // destructor alone.
    const std::size_t i = subnodes.size();
    node->bufferHandler = [this, i](const ImageBuffer& delta) { addChildBufferAsync(i, delta); };
    node->stateChangedHandler = [this, i](State s) { childStateChangedAsync(i, s); };
    node->messageHandler = [this, i](const std::string& n, const std::string& text, int32_t type) {
        forwardChildMessageAsync(i, n, text, type);
    };
    node->feedbackHandler = [this, i](const std::string& line) { forwardChildFeedbackAsync(i, line); };
    node->nodeReadyHandler = [this, i](double haltTime, double haltSpp, const std::string& address) {
        relayChildNodeReadyAsync(i, haltTime, haltSpp, address);
    };
    // The handlers must be set before the child's thread starts, otherwise its first reports could
    // find them empty or race with their assignment.
    node->runThread();
    Subnode child;
    child.node = std::move(node);
    child.name = name;
    subnodes.push_back(std::move(child));
    subnodeIndex[name] = i;
    return true;
}

int64_t MultiRenderNode::totalSamples() const
{
    int64_t total = 0;
    for (const Subnode& child : subnodes)
        total += child.samples;
    return total;
}

// The children render side by side, so their times overlap and are not summed: one child at 10 s
// and another at 8 s give 10 s, whereas samples and rates do add up.
float MultiRenderNode::renderTime() const
{
    float longest = 0.f;
    for (const Subnode& child : subnodes)
        longest = std::max(longest, child.renderTime);
    return longest;
}

float MultiRenderNode::currentSPS() const
{
    float total = 0.f;
    for (const Subnode& child : subnodes)
        total += child.sps;
    return total;
}

void MultiRenderNode::load(std::vector<uint8_t> bytes)
{
    if (state() != Idle)
        return;
    // The handler arms the timer again only while the node is working, so this one call keeps the
    // statistics running until the state leaves that set.
    statisticsTimer.arm(kStatisticsPeriod, [this] { statisticsTimerHandler(); });
    resultShape.reset();
    setState(Loading);
    for (Subnode& child : subnodes)
        child.node->loadAsync(bytes);
}

void MultiRenderNode::statisticsTimerHandler()
{
    if (!working(state()))
        return;
    // Armed before the handler check, so the ticking goes on even while no feedback handler is
    // set.
    statisticsTimer.arm(kStatisticsPeriod, [this] { statisticsTimerHandler(); });
    if (!feedbackHandler)
        return;
    std::ostringstream line;
    // The classic locale keeps a point as decimal sign and puts no grouping into the numbers. A
    // line such as "multi stats 4096 12.5 800" then has the five tokens that forwardChildFeedback
    // expects of a child.
    line.imbue(std::locale::classic());
    line << "multi stats " << totalSamples() << ' ' << renderTime() << ' ' << currentSPS();
    feedbackHandler(line.str());
}

// Takes the first part of the address as the child's name and hands on the rest, undoing the
// prefix that relayChildNodeReady adds: "loc:0/b/c" starts child "loc:0" with "b/c". An unknown
// name is ignored.
void MultiRenderNode::startNode(const std::string& address, int32_t index)
{
    const std::vector<std::string> parts = GableTypes::split(address, '/');
    if (parts.empty())
        return;
    const auto it = subnodeIndex.find(parts.front());
    if (it == subnodeIndex.end())
        return;
    std::string rest;
    for (std::size_t k = 1; k < parts.size(); ++k)
    {
        if (k > 1)
            rest += '/';
        rest += parts[k];
    }
    subnodes[it->second].node->startNodeAsync(rest, index);
}

void MultiRenderNode::pause()
{
    for (Subnode& child : subnodes)
        child.node->pauseAsync();
}

void MultiRenderNode::resume()
{
    for (Subnode& child : subnodes)
        child.node->resumeAsync();
}

void MultiRenderNode::pixelPick(int32_t x, int32_t y, uint64_t id)
{
    // A rendering child answers first, a core child before a remote one. A
    // paused child still holds its prepared scene, and a loading one answers
    // once it has prepared it, so while the whole rendering is paused or
    // still loading the pick goes to such a child rather than being lost.
    // Right after the load a child may not have taken its load up yet: it
    // takes the pick after it, in the order both were posted.
    AbstractRenderNode* target = nullptr;
    // States are tried in order of preference, and within each state the core children first. The
    // second round accepts any child, but a core one would already have been found in the first,
    // so a remote child that renders still wins over a core child that is paused.
    for (State wanted : {Rendering, Paused, Loading, Idle})
    {
        for (bool core : {true, false})
            for (Subnode& child : subnodes)
                if (!target && child.node->state() == wanted && (!core || child.node->isCore()))
                    target = child.node.get();
        if (target)
            break;
    }
    if (target)
        target->pixelPickAsync(x, y, id);
}

void MultiRenderNode::bufferUpdate()
{
    // While a pass waits for a child, nextInterface is that child's index, so a request that comes
    // meanwhile is dropped instead of starting the pass over.
    if (nextInterface < subnodes.size() || state() != Rendering || updateInProgress)
        return;
    startUpdate(true);
}

void MultiRenderNode::startUpdate(bool force)
{
    if (updateInProgress && !force)
        return;
    updateInProgress = true;
    // One past the last child means that no child is awaited; the next call wraps it to 0. With
    // three children the value runs 3, 0, 1, 2 and back to 3, where the pass ends.
    nextInterface = subnodes.size();
    updateNextInterfaceBuffer();
}

void MultiRenderNode::updateNextInterfaceBuffer()
{
    // The timer of the child just dealt with must not fire later, as it would skip the child asked
    // next.
    childWaitTimer.cancel();
    if (!updateInProgress)
        return;
    if (nextInterface >= subnodes.size())
        nextInterface = 0;
    else
        ++nextInterface;
    while (nextInterface < subnodes.size())
    {
        AbstractRenderNode& child = *subnodes[nextInterface].node;
        // During a stop the child is told to stop instead of being asked for an update, and the
        // pass then waits for the delta it delivers or for the timeout.
        if (state() == Stopping)
        {
            child.stopAsync();
            childWaitTimer.arm(kChildWait, [this] { bufferUpdateTimerHandler(); });
            return;
        }
        const State childState = child.state();
        if (childState == Rendering || childState == Paused)
        {
            child.bufferUpdateAsync();
            childWaitTimer.arm(kChildWait, [this] { bufferUpdateTimerHandler(); });
            return;
        }
        // A child that neither renders nor is paused is passed over without a wait.
        ++nextInterface;
    }
    handUpMergedBuffer();
    updateInProgress = false;
}

void MultiRenderNode::handUpMergedBuffer()
{
    if (bufferHandler)
        bufferHandler(mergedBuffer);
    // The deltas gathered so far belong to the owner now; starting empty keeps the same samples
    // from going up twice.
    mergedBuffer = ImageBuffer();
}

void MultiRenderNode::bufferUpdateTimerHandler()
{
    updateNextInterfaceBuffer();
}

// Merging does not depend on whose turn it is: a delta that arrives after its child's timeout is
// still added, it just does not move the pass.
void MultiRenderNode::addChildBuffer(std::size_t index, const ImageBuffer& delta)
{
    // The pass moves on before the delta is looked at, so an invalid or empty answer cannot hold
    // it up. For the last child this hands the merged buffer up first, and its delta stays in the
    // new one for the next hand-up.
    if (index == nextInterface)
        updateNextInterfaceBuffer();
    if (!delta.isValid())
    {
        GABLE_LOG_ERROR("A result update from the render node {} is lost: {}",
                        index < subnodes.size() ? subnodes[index].name : std::to_string(index), delta.storageFailure());
        return;
    }
    // Such a delta counts as an answer but carries nothing to merge, and it must not fix the
    // result shape either.
    if (delta.channelInfos.empty() || delta.dummy)
        return;
    if (!fitsResultShape(index, delta))
        return;
    if (!mergedBuffer.add(delta))
        GABLE_LOG_WARN("Error while adding buffer update to multiplex buffer");
}

bool MultiRenderNode::fitsResultShape(std::size_t index, const ImageBuffer& delta)
{
    ResultShape shape {delta.width, delta.height, {}};
    for (const Gable::ChannelInfo& channel : delta.channelInfos)
        shape.channels.push_back(channel.name);
    if (!resultShape)
    {
        // The first delta with content since the load sets the shape that all later ones are
        // measured against, whichever child it comes from.
        resultShape = std::move(shape);
        return true;
    }
    if (shape == *resultShape)
        return true;
    // A server that renders another version of the scene (other files
    // under the same paths, other settings): its samples cannot be merged,
    // and are not dropped without a word.
    if (index < subnodes.size() && !subnodes[index].misfitTold)
    {
        // Set once per child, so the owner is told a single time although each further delta that
        // does not fit is left out too.
        subnodes[index].misfitTold = true;
        const std::string text = "The results of the render node " + subnodes[index].name + " ("
            + std::to_string(shape.width) + " x " + std::to_string(shape.height) + " pixels, "
            + std::to_string(shape.channels.size()) + " channels) do not fit the rendering ("
            + std::to_string(resultShape->width) + " x " + std::to_string(resultShape->height) + " pixels, "
            + std::to_string(resultShape->channels.size()) + " channels); its samples are left out";
        GABLE_LOG_ERROR("MultiRenderNode : {}", text);
        if (messageHandler)
            messageHandler(subnodes[index].name + "/", text, kErrorType);
    }
    return false;
}

void MultiRenderNode::childStateChanged(std::size_t index, State childState)
{
    if (childState == Paused || index >= subnodes.size())
        return;
    // The last reported rate no longer holds in the new state; the child's next statistics line
    // sets it again. Samples and time stay, since they count what was already rendered.
    subnodes[index].sps = 0.f;
    if (childState == ConnectionLost)
    {
        // A child that lost its connection will not answer now, so the pass goes on at once
        // instead of waiting for the timeout.
        if (index == nextInterface)
            updateNextInterfaceBuffer();
    }
    else if (childState == Stopped)
    {
        subnodes[index].stopHandled = true;
        for (const Subnode& child : subnodes)
            if (!child.stopHandled)
                return;
        // A child may report Stopped again after the node has finished; the buffer and the state
        // must not go up a second time.
        if (state() == Stopped)
            return;
        // Every child has ended, so no delta is still on its way: what the
        // children delivered while stopping goes up before the owner learns
        // it may destroy this node, whether or not the stop pass is done.
        childWaitTimer.cancel();
        updateInProgress = false;
        nextInterface = subnodes.size();
        if (!mergedBuffer.channelInfos.empty() && !mergedBuffer.dummy)
            handUpMergedBuffer();
        setState(Stopped);
    }
    else if (childState == Rendering)
    {
        // The first child that renders takes the whole node to Rendering, while the others may
        // still be loading.
        if (state() == Loading)
            setState(Rendering);
    }
}

void MultiRenderNode::stop()
{
    const bool atHalt = takeStopAtHalt();
    if (working(state()))
    {
        for (Subnode& child : subnodes)
        {
            GABLE_LOG_TRACE("MultiRenderNode:: Sending async stop command to : {}", child.name);
            child.node->stopAsync(atHalt);
        }
        // The state has to change before startUpdate, because the pass reads it to choose between
        // stopping a child and asking it for an update.
        setState(Stopping);
        statisticsTimer.cancel();
        // Starts over from the first child even when an ordinary update pass is under way.
        startUpdate(true);
    }
    // Without children no Stopped report would ever arrive to end the stop.
    if (subnodes.empty())
        setState(Stopped);
}

void MultiRenderNode::shortenStop()
{
    // The children are added only while the node is idle.
    for (Subnode& child : subnodes)
        child.node->shortenStop();
}

void MultiRenderNode::forwardChildFeedback(std::size_t index, const std::string& line)
{
    const std::vector<std::string> tokens = GableTypes::split(line, ' ');
    // A slash in the first token marks a line the child itself forwarded from a node below it,
    // such as "0/core stats ...". Taking its numbers would replace the child's own totals with
    // those of one of its parts.
    if (index < subnodes.size() && tokens.size() >= 5 && tokens[1] == "stats"
        && tokens[0].find('/') == std::string::npos)
    {
        int64_t samples = 0;
        double time = 0.;
        double sps = 0.;
        // A line whose numbers do not read changes nothing.
        if (leadingNumber(tokens[2], samples) && leadingNumber(tokens[3], time) && leadingNumber(tokens[4], sps))
        {
            Subnode& child = subnodes[index];
            child.samples = samples;
            child.renderTime = static_cast<float>(time);
            child.sps = static_cast<float>(sps);
        }
    }
    // Feedback is prefixed with the child's index, while messages and ready reports carry its
    // name.
    if (feedbackHandler)
        feedbackHandler(std::to_string(index) + "/" + line);
}

void MultiRenderNode::forwardChildMessage(std::size_t index, const std::string& node, const std::string& text,
                                          int32_t type)
{
    if (messageHandler && index < subnodes.size())
        messageHandler(subnodes[index].name + "/" + node, text, type);
}

void MultiRenderNode::relayChildNodeReady(std::size_t index, double haltTime, double haltSpp,
                                          const std::string& address)
{
    if (nodeReadyHandler && index < subnodes.size())
        nodeReadyHandler(haltTime, haltSpp, subnodes[index].name + "/" + address);
}

void MultiRenderNode::addChildBufferAsync(std::size_t index, const ImageBuffer& delta)
{
    // The task runs after the caller's reference may have gone, so it carries its own copy. As
    // tasks run in the order they were posted, a delta sent before the child's Stopped report is
    // merged before that report is handled.
    post([this, index, copy = ImageBuffer(delta)] { addChildBuffer(index, copy); });
}

void MultiRenderNode::childStateChangedAsync(std::size_t index, State childState)
{
    post([this, index, childState] { childStateChanged(index, childState); });
}

void MultiRenderNode::forwardChildMessageAsync(std::size_t index, const std::string& node, const std::string& text,
                                               int32_t type)
{
    post([this, index, node, text, type] { forwardChildMessage(index, node, text, type); });
}

void MultiRenderNode::forwardChildFeedbackAsync(std::size_t index, const std::string& line)
{
    post([this, index, line] { forwardChildFeedback(index, line); });
}

void MultiRenderNode::relayChildNodeReadyAsync(std::size_t index, double haltTime, double haltSpp,
                                               const std::string& address)
{
    post([this, index, haltTime, haltSpp, address] { relayChildNodeReady(index, haltTime, haltSpp, address); });
}
