/*
 * Builds render nodes through one replaceable maker per kind; a failed attempt is logged and
 * returned as null, so the caller has to check the result.
 */
#include "renderer/rendernodefactory.h"

#include "gabletypes/gablelog.h"
#include "renderer/abstractrendernode.h"
#include "renderer/corerendernode.h"
#include "renderer/remoterendernode.h"
#include "renderer/renderconfig.h"

RenderNodeFactory RenderNodeFactory::standard()
{
    RenderNodeFactory factory;
    factory.local = [](const RenderConfig& config) -> std::unique_ptr<AbstractRenderNode> {
        return std::make_unique<CoreRenderNode>(config);
    };
    factory.remote = [](const RenderConfig& config) -> std::unique_ptr<AbstractRenderNode> {
        return std::make_unique<RemoteRenderNode>(config);
    };
    return factory;
}

std::unique_ptr<AbstractRenderNode> RenderNodeFactory::makeLocal(const RenderConfig& config) const
{
    // Calling an empty std::function would throw std::bad_function_call, so an unset maker yields
    // null here and ends in the same error as a maker that returns null.
    std::unique_ptr<AbstractRenderNode> node = local ? local(config) : nullptr;
    if (!node)
        GABLE_LOG_ERROR("RenderNodeFactory::makeLocal : no local render node can be made");
    return node;
}

std::unique_ptr<AbstractRenderNode> RenderNodeFactory::makeRemote(const RenderConfig& config) const
{
    // getString may return this fallback by reference; being static, it outlives the call.
    static const std::string none;
    std::unique_ptr<AbstractRenderNode> node = remote ? remote(config) : nullptr;
    if (!node)
        GABLE_LOG_ERROR("RenderNodeFactory::makeRemote : remote rendering is not available, no render node for the "
                        "server \"{}\"",
                        config.getString("remote_host", none));
    return node;
}
