#pragma once

#include <cstdint>
#include <memory>
#include <random>

#include "core/preparedata.h"
#include "core/samplers/abstractsampler.h"
#include "nodes/instruments/abstractcaminstrument.h"

// A sampler of reproducible pseudo-random numbers.
class RandomSampler : public AbstractSampler
{
public:
    explicit RandomSampler(uint32_t seed = 1) : m_rng(seed) {}
    double next() override { return m_dist(m_rng); }
    bool metropolisType() const override { return false; }

protected:
    void nextVectorInternal() override {}

private:
    std::mt19937 m_rng;
    std::uniform_real_distribution<double> m_dist{0.0, 1.0};
};

// Places the sensor rectangles, then prepares the camera with its children
// (the sensor first) as a scene preparation would.
inline bool prepareCamera(const AbstractCamInstrument& cam, const PrepareData& data)
{
    const_cast<AbstractCamInstrument&>(cam).postProcessParameters();
    return cam.prepare(data);
}

using V3 = GableMath::Vec3<float>;
