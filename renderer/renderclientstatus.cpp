// The render client's timers, statistics and halt conditions.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include "gabletypes/gablelog.h"
#include "gabletypes/lyricstring.h"
#include "renderer/renderclient.h"

namespace
{

int64_t steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Samples per pixel of a result; 0 while it has no pixels, so that the host
// never sees a quotient of nothing and no halt condition is met.
double samplesPerPixel(const ImageBuffer& result, double samples)
{
    const int64_t pixels = static_cast<int64_t>(result.width) * static_cast<int64_t>(result.height);
    return pixels > 0 ? samples / static_cast<double>(pixels) : 0.;
}

} // namespace

void RenderClient::setHaltCondition(double time, double spp, HaltAction action)
{
    post([this, time, spp, action] {
        hostHaltTime = time;
        hostHaltSpp = spp;
        haltTime.store(time);
        haltSpp.store(spp);
        if (action == Pause)
            pauseOnHalt.store(true);
        else if (action == Stop)
            pauseOnHalt.store(false);
        haltConditionSet.store(true);
    });
}

void RenderClient::resetStatistics()
{
    statRenderTime.store(0.);
    statSamples.store(0);
    statSpp.store(0.);
    statAverageSps.store(0.);
    statCurrentSps.store(0.);
    statWrongRate.store(0.);
    statRemaining.store(-1.);
}

double RenderClient::renderTime() const
{
    switch (state())
    {
    case Paused:
    case Stopping:
    case Failed: return accumulatedTime.load();
    case Rendering: return static_cast<double>(steadyNanoseconds() - startTime.load()) * 1e-9 + accumulatedTime.load();
    default: return 0.;
    }
}

double RenderClient::statistic(int index) const
{
    switch (index)
    {
    case 0: return statRenderTime.load();
    case 1: return static_cast<double>(statSamples.load());
    case 2: return statSpp.load();
    case 3: return statAverageSps.load();
    case 4: return statCurrentSps.load();
    case 5: return statWrongRate.load();
    case 6: return haltTime.load();
    case 7: return haltSpp.load();
    case 8: return statRemaining.load();
    default: return -1.;
    }
}

std::string RenderClient::statusString() const
{
    // From the figures of the last refresh, so the host may ask from any
    // thread; the end of a rendering refreshes them just before it logs this.
    std::string text = GableTypes::prettyTimeSec(renderTime());
    text += " - ";
    text += GableTypes::prettyDouble(static_cast<float>(statSpp.load()), 2, "");
    text += " spp - Avg ";
    text += GableTypes::prettyDouble(static_cast<float>(statAverageSps.load()), 2, "");
    text += " sps - Cur ";
    text += GableTypes::prettyDouble(static_cast<float>(statCurrentSps.load()), 2, "");
    text += " sps";
    const double wrong = statWrongRate.load();
    if (wrong > 0.)
    {
        text += " - ";
        text += GableTypes::prettyFraction(wrong);
        text += " errors";
    }
    return text;
}

void RenderClient::statusTimerHandler()
{
    updateStatus();
}

void RenderClient::updateStatus()
{
    const State now = state();
    if (now == Rendering || now == Paused)
        statusTimer.arm(std::chrono::milliseconds(1000), [this] { statusTimerHandler(); });

    const double time = renderTime();
    // The samples rendered so far: the nodes' last status line (once a
    // second) runs ahead of the accumulated result, which grows only by
    // deltas, up to ten seconds apart; the spp figure and its halt condition
    // follow the rendering instead of the last delta.
    const double samples = std::max(accumulatedResult.samples, reportedSamples);
    statRenderTime.store(time);
    statSamples.store(samples > 0. ? static_cast<uint64_t>(samples) : 0u);
    // The average from the first status line to the last; until a second
    // one came, none (0).
    const double span = reportedTime - baselineTime;
    if (baselineSamples != 0. && span > 0.)
        statAverageSps.store((reportedSamples - baselineSamples) / span);
    const double spp = samplesPerPixel(accumulatedResult, samples);
    statSpp.store(spp);
    // Wrong samples come with the deltas: their share of the delivered ones.
    const double delivered = accumulatedResult.samples;
    statWrongRate.store(delivered > 0.
                            ? static_cast<double>(static_cast<float>(accumulatedResult.wrongsamples)
                                                  / static_cast<float>(delivered))
                            : 0.);
    const double remaining = now == Rendering || now == Paused ? remainingTime(spp, time) : -1.;
    statRemaining.store(remaining);
    if (statisticsCallback)
        statisticsCallback();

    // Progress in the log while samples come in, every few seconds.
    if (now == Rendering && samples > 0. && time - m_lastProgressLog >= progressLogInterval)
    {
        m_lastProgressLog = time;
        GABLE_LOG_INFO("Rendering : {} - {} remaining", statusString(),
                       remaining >= 0. ? GableTypes::prettyTimeSec(remaining) : std::string("unknown time"));
    }

    if (now != Rendering)
        return;
    const double sppLimit = haltSpp.load();
    const double timeLimit = haltTime.load();
    if (sppLimit > 0. && spp > sppLimit)
    {
        GABLE_LOG_INFO("Spp condition reached");
        if (pauseOnHalt.load())
        {
            haltSpp.store(-1.);
            pauseTogglePrivate(true);
        }
        else
            stopPrivate(true);
    }
    else if (timeLimit > 0. && renderTime() > timeLimit)
    {
        GABLE_LOG_INFO("Time condition reached");
        if (pauseOnHalt.load())
        {
            haltTime.store(-1.);
            pauseTogglePrivate(true);
        }
        else
            stopPrivate(true);
    }
}

double RenderClient::remainingTime(double spp, double time) const
{
    double remaining = -1.;
    const auto keep = [&remaining](double seconds) {
        seconds = std::max(0., seconds);
        remaining = remaining < 0. ? seconds : std::min(remaining, seconds);
    };
    const double timeLimit = haltTime.load();
    if (timeLimit > 0.)
        keep(timeLimit - time);
    // Samples per pixel per second at the average rate since the first
    // report.
    const double sppLimit = haltSpp.load();
    const double pixels = double(accumulatedResult.width) * double(accumulatedResult.height);
    const double sppRate = pixels > 0. ? statAverageSps.load() / pixels : 0.;
    if (sppLimit > 0. && sppRate > 0.)
        keep((sppLimit - spp) / sppRate);
    return remaining;
}

void RenderClient::imageUpdateTimerHandler()
{
    const State now = state();
    if (now != Rendering && now != Paused)
        return;
    if (newData && !accumulatedResult.channelInfos.empty() && !accumulatedResult.dummy)
    {
        if (updateCallback)
            updateCallback(accumulatedResult);
        newData = false;
    }
    // Grows by 1.6 each time; held at the largest interval the timer takes
    // (some 24 days) instead of leaving the 32-bit range.
    const int64_t next = static_cast<int64_t>(imageUpdateInterval) * 8 / 5;
    imageUpdateInterval = static_cast<int32_t>(std::min<int64_t>(next, std::numeric_limits<int32_t>::max()));
    imageUpdateTimer.arm(std::chrono::milliseconds(imageUpdateInterval), [this] { imageUpdateTimerHandler(); });
}

void RenderClient::armBufferFlush(int32_t milliseconds)
{
    bufferFlushTimer.arm(std::chrono::milliseconds(milliseconds), [this] { askBufferFlushTimerHandler(); });
}

void RenderClient::askBufferFlushTimerHandler()
{
    askBufferFlush();
}

void RenderClient::askBufferFlush()
{
    if (!rootNode || waitingForBuffer)
        return;
    const AbstractRenderNode::State rootState = rootNode->state();
    if (rootState == AbstractRenderNode::Rendering || rootState == AbstractRenderNode::Paused)
    {
        waitingForBuffer = true;
        rootNode->bufferUpdateAsync();
        armBufferFlush(60000);
    }
    else
        armBufferFlush(100);
}
