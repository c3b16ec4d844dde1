#pragma once

// Shared helpers of the sky environment tests: a seeded sampler and the
// spectral integral of a radiance that an environment adds.

#include <cstdint>
#include <random>

#include "core/preparedata.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "nodes/environments/abstractenvironment.h"
#include "nodes/spectra/abstractspectrum.h"

namespace SkyTest {

class RandomSampler : public AbstractSampler
{
public:
    explicit RandomSampler(uint64_t seed = 777) : m_engine(seed) {}
    double next() override { return m_uniform(m_engine); }
    bool metropolisType() const override { return false; }

protected:
    void nextVectorInternal() override {}

private:
    std::mt19937_64 m_engine;
    std::uniform_real_distribution<double> m_uniform{0.0, 1.0};
};

struct Radiance
{
    double I = 0.0;       // integral of I over wavelength (W/(sr m2))
    double Q = 0.0;       // integral of Q over wavelength
    double luminance = 0.0; // integral of I against the luminous measure (cd/m2)
    bool finite = true;
};

// The radiance from one direction, integrated over the context's range by
// the 1024 cell centres (128 packets of eight lanes).
inline Radiance integrateRadiance(const AbstractEnvironment& env, const GableMath::Vec3<float>& d,
                                  const PrepareData& data)
{
    Radiance r;
    const double cell = (data.maxWavelength() - data.minWavelength()) / 1024.0;
    for (uint32_t b = 0; b < 128; ++b) {
        const uint32_t code = (b << 22) | (1u << 21);
        StokesVectors stokes(StokesVectors::Radiance, 1);
        stokes.resetZero({1.f, 0.f, 0.f}, {0.f, 1.f, 0.f});
        stokes.wavelengthCode = code;
        env.addRadiance(&stokes, d, {1.f, 0.f, 0.f});
        const SSVec lm = data.luminousMeasure()->packedValues(code);
        for (int l = 0; l < 8; ++l) {
            const double i = double(stokes.vectors[0].x[l]) * stokes.scale;
            const double q = double(stokes.vectors[0].y[l]) * stokes.scale;
            if (!std::isfinite(i) || !std::isfinite(q))
                r.finite = false;
            r.I += i * cell;
            r.Q += q * cell;
            r.luminance += i * double(lm[l]) * cell;
        }
    }
    return r;
}

} // namespace SkyTest
