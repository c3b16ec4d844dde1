#pragma once

#include <functional>
#include <memory>

class AbstractRenderNode;
class RenderConfig;

// Makes the render nodes of a rendering from the configuration of one node
// entry. The render client and the multi render node build every node
// through one, so a host (or a test) can hand in its own node kinds. The
// standard factory makes local core nodes and remote nodes (which drive a
// render server); without a maker of a kind, an entry of that kind is refused
// with an error and no node is made.
class RenderNodeFactory
{
public:
    using Maker = std::function<std::unique_ptr<AbstractRenderNode>(const RenderConfig&)>;

    Maker local;
    Maker remote;

    // Local core nodes and remote render nodes.
    static RenderNodeFactory standard();

    // The node, or null (with an error logged) when this kind cannot be made.
    std::unique_ptr<AbstractRenderNode> makeLocal(const RenderConfig& config) const;
    std::unique_ptr<AbstractRenderNode> makeRemote(const RenderConfig& config) const;
};
