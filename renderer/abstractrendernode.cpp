/*
 * Turns calls from the owner's thread into tasks on an asio loop that one command thread runs, so
 * derived nodes need no locks between their operations. Stop requests and state changes go through
 * atomics instead, visible to other threads at once.
 */
#include "renderer/abstractrendernode.h"

#include <asio/post.hpp>

#include <utility>

AbstractRenderNode::AbstractRenderNode()
    : m_workGuard(asio::make_work_guard(m_eventLoop))
{
}

AbstractRenderNode::~AbstractRenderNode()
{
    shutdownThread();
    // Tasks of a node whose thread never ran are destroyed unrun here.
}

void AbstractRenderNode::runThread()
{
    if (m_commandThread.joinable())
        return;
    m_commandThread = std::thread([this] {
        // Stored before the loop runs, so onCommandThread() already holds in the first task.
        m_commandThreadId.store(std::this_thread::get_id());
        m_eventLoop.run();
    });
}

void AbstractRenderNode::shutdownThread()
{
    m_stopRequested = true;
    m_workGuard.reset();
    // Releasing the guard alone would let run() work through the queue first; stop() makes it
    // return after the current task.
    m_eventLoop.stop();
    if (m_commandThread.joinable())
        m_commandThread.join();
}

void AbstractRenderNode::post(std::function<void()> task)
{
    asio::post(m_eventLoop, std::move(task));
}

void AbstractRenderNode::startNodeAsync(const std::string& address, int32_t index)
{
    post([this, address, index] { startNode(address, index); });
}

void AbstractRenderNode::loadAsync(const std::vector<uint8_t>& bytes)
{
    post([this, bytes]() mutable { load(std::move(bytes)); });
}

void AbstractRenderNode::bufferUpdateAsync()
{
    post([this] { bufferUpdate(); });
}

void AbstractRenderNode::stopAsync(bool atHalt)
{
    // Raised here rather than in the task, which may wait behind a long operation.
    m_stopRequested = true;
    post([this, atHalt] {
        m_stopAtHalt = atHalt;
        stop();
    });
}

void AbstractRenderNode::pauseAsync()
{
    post([this] { pause(); });
}

void AbstractRenderNode::resumeAsync()
{
    post([this] { resume(); });
}

void AbstractRenderNode::pixelPickAsync(int32_t x, int32_t y, uint64_t id)
{
    post([this, x, y, id] { pixelPick(x, y, id); });
}

void AbstractRenderNode::setState(State state)
{
    if (m_state.load(std::memory_order_acquire) == state)
        return;
    // Two threads may both pass the check above: if both set Stopped while Rendering, the first
    // exchange returns Rendering and reports, the second returns Stopped and stays silent.
    if (m_state.exchange(state, std::memory_order_acq_rel) == state)
        return;
    if (stateChangedHandler)
        stateChangedHandler(state);
}
