#pragma once

// Small stand-ins for the render-thread and render-loop tests: a sensor of
// one channel, an instrument that queues every light sample at the pixel of
// its image point and records what it was handed, and a tracer driven by a
// script.

#include "core/abstracttracer.h"
#include "core/lightsample.h"
#include "core/pixqueue.h"
#include "core/rendersensor.h"
#include "core/scene.h"
#include "nodes/instruments/abstractinstrument.h"
#include "nodes/sensors/abstractsensor.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class OneChannelSensor : public AbstractSensor
{
public:
    OneChannelSensor() : AbstractSensor("one") {}
    AbstractSceneNode* clone() const override { return new OneChannelSensor(*this); }
    std::string typeName() const override { return "onechannelsensor"; }
    uint32_t numChannels() const override { return 1; }
    SpectrumList channels() const override { return SpectrumList(1); }
    std::vector<Gable::ChannelInfo> channelInfos() const override
    {
        return {Gable::ChannelInfo(0.f, "c0", Gable::ResponseEnergy)};
    }
};

// Queues each light sample once at pixel (imagePoint.x, imagePoint.y) with
// its value times the weight, and records (weight, importance, x) of each
// call. With followsPoint it says its pixels follow the sensor point alone.
class PointInstrument : public DeclaredNode<PointInstrument, AbstractInstrument>
{
public:
    static constexpr const char* typeNameStatic = "pointinstrument";
    explicit PointInstrument(const std::string& name = "point") : DeclaredNode(name) {}

    void queuePixels(PixQueue* queue, const LightSample& sample, const Vec3f& p, const SSVec& factor) const override
    {
        float* slot = queue->getNewChannelValuesPtr();
        slot[0] = sample.receptorValue(0, factor);
        slot[1] = slot[0] * slot[0];
        queue->addPix(unsigned(p.x), unsigned(p.y), 1.f, 1.f);
        if (record) {
            std::lock_guard<std::mutex> lock(*m_lock);
            calls.push_back({factor[0], sample.importance(), p.x});
        }
    }

    bool pixelsFollowSensorPoint() const override { return followsPoint; }

    struct Call
    {
        float weight;
        float importance;
        float x; // the image point's x
    };
    bool record = false;
    bool followsPoint = false;
    mutable std::vector<Call> calls;

private:
    // Copies (clones) share the lock.
    std::shared_ptr<std::mutex> m_lock = std::make_shared<std::mutex>();
};

// A light sample of importance v at pixel (x, y): its one channel holds
// v / 8 in every lane, over a lane width of 1.
inline void setSample(LightSample& s, float v, float x = 0.f, float y = 0.f)
{
    s.wavelengthStep = 1.f;
    s.values[0] = SSVec(v / 8.f);
    s.imagePoint = GableMath::Vec3<float>(x, y, 0.f);
}

// A tracer whose estimate is whatever the script does with the array.
class ScriptTracer : public AbstractTracer
{
public:
    using Script = std::function<int(LightSample* samples, AbstractSampler* sampler)>;
    ScriptTracer(AbstractSampler* s, Script script) : m_sampler(s), m_script(std::move(script)) {}

    int estimateRadiance(LightSample* samples) override { return m_script(samples, m_sampler); }
    void setSampler(AbstractSampler* s) override { m_sampler = s; }
    void setDebugOutputMode(bool) override {}

private:
    AbstractSampler* m_sampler;
    Script m_script;
};

// A scene that holds only an instrument, and the render sensor of a small
// image for it.
struct LoopRig
{
    explicit LoopRig(int threads = 1, int width = 4, int height = 4)
        : renderSensor(width, height, 4e-7f, 7e-7f, threads, sensor)
    {
        scene.instrument = &instrument;
    }

    OneChannelSensor sensor;
    PointInstrument instrument;
    Scene scene;
    RenderSensor renderSensor;
};
