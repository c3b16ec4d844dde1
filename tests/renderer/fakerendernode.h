#pragma once

// A scripted render node for the tests of the nodes' owners (the multi node
// and the render client). It behaves as the node contract asks: load reports
// Loading and then ready (or Stopped when the load is to fail), a start
// reports Rendering, every buffer update hands up a delta of a uniform
// result with a known value per sample, and a stop delivers the last delta
// before Stopped. Everything it is asked is written to a shared event list.

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/imagebuffer.h"
#include "renderer/abstractrendernode.h"
#include "renderer/renderconfig.h"

// Thread-safe list of what happened, as "name:event" texts.
class EventList
{
public:
    void add(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(text);
    }
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::size_t count(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<std::size_t>(std::count(m_events.begin(), m_events.end(), text));
    }
    bool has(const std::string& text) { return count(text) > 0; }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// Polls until the condition holds or the time is up; the answer is the last
// value of the condition.
inline bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct FakeScript
{
    double haltTime = 0.;      // what the "scene" asks for at the ready report
    double haltSpp = 0.;
    bool failLoad = false;     // the load ends in Stopped
    std::string failMessage;   // told to the owner at error level before a failed load ends
    bool core = true;          // isCore
    bool answers = true;       // hands up a delta when asked
    int32_t width = 4;
    int32_t height = 2;
    float value = 1.f;         // every pixel's value per sample
    double samplesPerDelta = 100.;
    double wrongPerDelta = 0.;
    double sampleCap = -1.;    // no more samples once this many were delivered (negative: no cap)
    bool statsLines = true;    // a "core stats" line after every delta
};

class FakeRenderNode : public AbstractRenderNode
{
public:
    FakeRenderNode(std::string name, FakeScript script, std::shared_ptr<EventList> events, RenderConfig config = {})
        : name(std::move(name)), script(script), config(std::move(config)), m_events(std::move(events))
    {
    }
    ~FakeRenderNode() override
    {
        shutdownThread();
        note("total " + std::to_string(static_cast<long long>(m_delivered)));
    }

    bool isCore() const override { return script.core; }

    void load(std::vector<uint8_t> bytes) override
    {
        note("load " + std::to_string(bytes.size()));
        note("bytes " + std::string(bytes.begin(), bytes.end()));
        setState(Loading);
        if (script.failLoad)
        {
            if (!script.failMessage.empty() && messageHandler)
                messageHandler("", script.failMessage, 16);
            setState(Stopped);
            return;
        }
        if (nodeReadyHandler)
            nodeReadyHandler(script.haltTime, script.haltSpp, "");
    }

    void startNode(const std::string& address, int32_t index) override
    {
        note("start '" + address + "' " + std::to_string(index));
        if (state() == Loading)
            setState(Rendering);
    }

    void bufferUpdate() override
    {
        note("buffer");
        if (!script.answers)
            return;
        if (state() == Rendering)
            deliver();
        else if (bufferHandler)
            bufferHandler(ImageBuffer());
    }

    void stop() override
    {
        note("stop");
        const State now = state();
        if (now == Rendering || now == Paused)
        {
            setState(Stopping);
            deliver();
            setState(Stopped);
        }
        else if (now == Idle || now == Loading)
            setState(Stopped);
    }

    void pause() override
    {
        note("pause");
        if (state() == Rendering)
            setState(Paused);
    }

    void resume() override
    {
        note("resume");
        if (state() == Paused)
            setState(Rendering);
    }

    void pixelPick(int32_t x, int32_t y, uint64_t id) override
    {
        note("pick " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(id));
    }

    // Runs work on the node's own command thread, as the node's own reports.
    // The work waits until the posting has returned: it may end the
    // rendering, and the client then destroys the node while the caller's
    // post could still be waking the command thread.
    void run(std::function<void(FakeRenderNode&)> work)
    {
        auto posted = std::make_shared<std::promise<void>>();
        post([this, work = std::move(work), done = posted->get_future().share()] {
            done.wait();
            work(*this);
        });
        posted->set_value();
    }

    double delivered() const { return m_delivered; }

    const std::string name;
    const FakeScript script;
    const RenderConfig config;

private:
    void note(const std::string& event) { m_events->add(name + ":" + event); }

    void deliver()
    {
        double samples = script.samplesPerDelta;
        if (script.sampleCap >= 0.)
            samples = std::min(samples, script.sampleCap - m_delivered);
        if (samples <= 0.)
        {
            if (bufferHandler)
                bufferHandler(ImageBuffer());
            return;
        }
        ImageBuffer delta({Gable::ChannelInfo(550e-9f, "Y")}, script.width, script.height);
        for (int32_t y = 0; y < script.height; ++y)
        {
            float* row = delta.line(0, y);
            for (int32_t x = 0; x < script.width; ++x)
                row[x] = script.value * static_cast<float>(samples);
        }
        delta.samples = samples;
        delta.wrongsamples = script.wrongPerDelta;
        delta.gain = 1. / samples;
        m_delivered += samples;
        if (bufferHandler)
            bufferHandler(delta);
        if (script.statsLines && feedbackHandler)
            feedbackHandler("core stats " + std::to_string(static_cast<long long>(m_delivered)) + " 1 10");
    }

    std::shared_ptr<EventList> m_events;
    double m_delivered = 0.;
};
