#pragma once

// Helpers shared by the tests of the blend, AxF and ideal polarizer
// materials: a registered node world, a vertex in a given tangent frame, a
// deterministic sampler and scene-document round trips.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/bounce.h"
#include "core/preparedata.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "nodes/scenenode/abstractscenenode.h"

namespace MaterialTesting {

using Vec3f = GableMath::Vec3<float>;

class RegisteredMaterials : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

inline bool prepared(const AbstractSceneNode& node)
{
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    return node.prepare(*data);
}

// A vertex with the given frame (tangent, bitangent, normal) and world
// directions; the eye-path flag as asked.
inline Bounce vertex(const Vec3f& kE, const Vec3f& kL, bool eyePath = true, const Vec3f& t = Vec3f(1.f, 0.f, 0.f),
                     const Vec3f& b = Vec3f(0.f, 1.f, 0.f), const Vec3f& n = Vec3f(0.f, 0.f, 1.f))
{
    Bounce v;
    v.tangent = t;
    v.bitangent = b;
    v.normal = n;
    v.geometricNormal = n;
    v.flags = eyePath ? Bounce::EyePath : 0u;
    v.wavelengthCode = 0x10200000u;
    v.setKE(kE);
    v.setKL(kL);
    return v;
}

// Deterministic uniform numbers.
class SequenceSampler : public AbstractSampler
{
public:
    explicit SequenceSampler(unsigned long long seed = 12345) : m_state(seed) {}
    double next() override
    {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return double(m_state >> 11) * (1.0 / 9007199254740992.0);
    }
    bool metropolisType() const override { return false; }

protected:
    void nextVectorInternal() override {}

private:
    unsigned long long m_state;
};

// Unpolarised unit light in the given frame.
inline StokesVectors unitLight(StokesVectors::Type type, const Vec3f& x, const Vec3f& y)
{
    StokesVectors sv(type, 1);
    sv.resetOne(x, y);
    return sv;
}

// Lane 0 of the true intensity (the component times the pending scale).
inline float intensity(const StokesVectors& sv) { return sv.vectors[0].x[0] * sv.scale; }

} // namespace MaterialTesting
