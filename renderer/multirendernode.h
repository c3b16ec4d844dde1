#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/imagebuffer.h"
#include "renderer/abstractrendernode.h"
#include "renderer/oneshottimer.h"
#include "renderer/rendernodefactory.h"

class RenderConfig;

// Drives several render nodes as one: loads, starts, pauses, resumes, stops
// and pixel picks go down to the children; their result deltas are collected
// one child at a time into one merged delta; their statistics add up into
// this node's own "stats" line; their messages, feedback and ready reports
// climb with the child's address in front (the child's name for messages
// and ready reports, its index for feedback).
class MultiRenderNode : public AbstractRenderNode
{
public:
    struct Subnode
    {
        std::unique_ptr<AbstractRenderNode> node;
        std::string name;
        int64_t samples = 0;
        float renderTime = 0.f;
        float sps = 0.f;
        // Whether this node has handled the child's Stopped report. A child
        // posts its last delta before it reports Stopped, so once every
        // child's report is handled here, every last delta is too; the
        // child's own state may read Stopped while that delta still waits
        // in this node's queue.
        bool stopHandled = false;
        // Whether the host was told that a result of this child does not
        // fit the rendering (it hears it once).
        bool misfitTold = false;
    };

    explicit MultiRenderNode(RenderNodeFactory factory = RenderNodeFactory::standard());
    ~MultiRenderNode() override;

    // Children are added while the node is Idle, before its own thread runs.
    // A local child is named "loc:" and a running counter (which advances on
    // every call), a remote one "net:" and its "remote_host". A name already
    // present, a node that is not Idle, or a node kind the factory cannot
    // make adds nothing; the answer tells whether a child was added.
    bool addCoreNode(const RenderConfig& config);
    bool addTcpNode(const RenderConfig& config);

    void startNode(const std::string& address, int32_t index) override;
    void load(std::vector<uint8_t> bytes) override;
    void bufferUpdate() override;
    void stop() override;
    void shortenStop() override;
    void pause() override;
    void resume() override;
    void pixelPick(int32_t x, int32_t y, uint64_t id) override;

    // Sums over the children's last own "stats" reports (the time is the
    // largest). Command thread only, like everything below.
    int64_t totalSamples() const;
    float renderTime() const;
    float currentSPS() const;

    std::size_t childCount() const { return subnodes.size(); }
    const std::string& childName(std::size_t index) const { return subnodes[index].name; }

    // Posting forms of the children's reports, bound to the child's index.
    void addChildBufferAsync(std::size_t index, const ImageBuffer& delta);
    void childStateChangedAsync(std::size_t index, State state);
    void forwardChildMessageAsync(std::size_t index, const std::string& node, const std::string& text, int32_t type);
    void forwardChildFeedbackAsync(std::size_t index, const std::string& line);
    void relayChildNodeReadyAsync(std::size_t index, double haltTime, double haltSpp, const std::string& address);

protected:
    void addChildBuffer(std::size_t index, const ImageBuffer& delta);
    void childStateChanged(std::size_t index, State state);
    void forwardChildMessage(std::size_t index, const std::string& node, const std::string& text, int32_t type);
    void forwardChildFeedback(std::size_t index, const std::string& line);
    void relayChildNodeReady(std::size_t index, double haltTime, double haltSpp, const std::string& address);

    // One step of a merge pass: asks the next child that can answer for a
    // delta, or hands the merged delta up when every child was visited.
    void updateNextInterfaceBuffer();
    void bufferUpdateTimerHandler();
    void statisticsTimerHandler();
    // Starts a merge pass now; without force nothing happens while one runs.
    void startUpdate(bool force);

private:
    bool addChild(const std::string& name, std::unique_ptr<AbstractRenderNode> node);
    void handUpMergedBuffer();
    // Whether a child's result has the size and channels of the first
    // result of this rendering; one that has not is left out, and the host
    // is told which node delivered it.
    bool fitsResultShape(std::size_t index, const ImageBuffer& delta);

    struct ResultShape
    {
        int32_t width = 0;
        int32_t height = 0;
        std::vector<std::string> channels;
        bool operator==(const ResultShape&) const = default;
    };

    RenderNodeFactory factory;
    OneShotTimer childWaitTimer;
    OneShotTimer statisticsTimer;
    std::vector<Subnode> subnodes;
    std::map<std::string, std::size_t> subnodeIndex;
    uint64_t nextInterface = std::numeric_limits<uint64_t>::max();
    int32_t coreNodeCounter = 1;
    bool updateInProgress = false;
    ImageBuffer mergedBuffer;
    std::optional<ResultShape> resultShape;
};
