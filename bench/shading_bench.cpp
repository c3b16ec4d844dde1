// The shading sub-nodes on the hot path of glossy BSDFs and media: a
// half-vector draw followed by its density for every roughness model, and a
// scattered direction followed by its phase-function density for every
// phase function. Items are draw-and-evaluate pairs.
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/bounce.h"
#include "core/preparedata.h"
#include "core/samplers/abstractsampler.h"
#include "nodes/roughnesses/ashikhminshirleyroughness.h"
#include "nodes/roughnesses/beckmannroughness.h"
#include "nodes/roughnesses/phongroughness.h"
#include "nodes/roughnesses/trowbridgereitzroughness.h"
#include "nodes/roughnesses/wardroughness.h"
#include "nodes/scalarshaders/uniformscalarshader.h"
#include "nodes/scatterings/gegenbauer.h"
#include "nodes/scatterings/hengreenscattering.h"
#include "nodes/scatterings/isotropicscattering.h"
#include "nodes/spectra/uniformspectrum.h"

namespace
{

using Vec3f = GableMath::Vec3<float>;

// A xorshift sampler: the numbers cost next to nothing beside the models.
class XorShiftSampler : public AbstractSampler
{
public:
    // Three shift-and-xor steps advance the 64-bit state. The top 53 bits, as many as a double
    // holds exactly, are scaled by 2^-53, so results run from 0 to 1 - 2^-53 and never reach 1.
    double next() override
    {
        m_x ^= m_x << 13;
        m_x ^= m_x >> 7;
        m_x ^= m_x << 17;
        return static_cast<double>(m_x >> 11) * 0x1p-53;
    }
    bool metropolisType() const override { return false; }

protected:
    // Nothing to do: the state is a single running sequence with no notion of vectors.
    void nextVectorInternal() override {}

private:
    // Must not be zero, because shifts and xors of zero give zero and the sequence would never
    // leave it. The fixed start makes runs repeatable.
    uint64_t m_x = 88172645463325252ull;
};

// Builds a node ready for evaluation: the built-in types are registered first, each scalar is
// attached as a constant shader under its slot name, and prepare() comes last so that it sees all
// children. The PrepareData is released on return, so the node must not need it afterwards.
template <class T>
std::shared_ptr<T> prepared(std::initializer_list<std::pair<const char*, float>> scalars)
{
    AbstractSceneNode::registerBuiltInTypes();
    auto node = std::make_shared<T>("bench");
    for (const auto& [slot, value] : scalars)
        node->setChild(std::make_shared<UniformScalarShader>(slot, value));
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    node->prepare(*data);
    return node;
}

template <class T>
void roughness(benchmark::State& state, std::initializer_list<std::pair<const char*, float>> scalars, float angle)
{
    const auto model = prepared<T>(scalars);
    Bounce b;
    // A unit vector (0.09 + 0.01 + 0.9 = 1), set before the context is built from the vertex.
    b.kLt = Vec3f(0.3f, 0.1f, 0.9486833f);
    const ShaderContext ctx(b);
    XorShiftSampler sampler;
    float sum = 0.f;
    for (auto _ : state) {
        // Two declarators of one statement are evaluated in order, so u always gets the earlier
        // number.
        const float u = static_cast<float>(sampler.next()), v = static_cast<float>(sampler.next());
        const Vec3f h = model->sampleHpdf(u, v, angle, ctx);
        // The density is taken at the half-vector just drawn, with the same angle and context, so
        // each item is a matching pair. The running sum uses every result, so one DoNotOptimize
        // after the loop is enough.
        sum += model->hpdf(h, angle, ctx);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

// Does the same for phase functions, whose parameters are attached as constant spectra instead of
// scalar shaders.
template <class T>
void phase(benchmark::State& state, std::initializer_list<std::pair<const char*, float>> spectra)
{
    AbstractSceneNode::registerBuiltInTypes();
    auto node = std::make_shared<T>("bench");
    for (const auto& [slot, value] : spectra)
        node->setChild(std::make_shared<UniformSpectrum>(slot, value));
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    node->prepare(*data);
    XorShiftSampler sampler;
    // Unit length: 0.36 + 0.64 = 1.
    const Vec3f v(0.f, 0.6f, -0.8f);
    float sum = 0.f;
    for (auto _ : state) {
        // Both calls get the same wavelength code, so the density belongs to the distribution the
        // direction was drawn from.
        const Vec3f w = node->samplePdf(&sampler, v, 0x2000000u);
        sum += node->pdf(v, w, 0x2000000u);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void BM_Beckmann(benchmark::State& s) { roughness<BeckmannRoughness>(s, {{"roughness", 0.2f}}, 0.f); }
void BM_Phong(benchmark::State& s) { roughness<PhongRoughness>(s, {{"exponent", 200.f}}, 0.f); }
void BM_TrowbridgeIsotropic(benchmark::State& s) { roughness<TrowbridgeReitzRoughness>(s, {{"nu", 0.2f}}, 0.f); }
// Unequal nu and nv make the lobe depend on the azimuth, so this runs with a non-zero angle,
// unlike the isotropic case above.
void BM_TrowbridgeAnisotropic(benchmark::State& s)
{
    roughness<TrowbridgeReitzRoughness>(s, {{"nu", 0.2f}, {"nv", 0.4f}}, 0.7f);
}
void BM_WardAnisotropic(benchmark::State& s) { roughness<WardRoughness>(s, {{"nu", 0.2f}, {"nv", 0.4f}}, 0.7f); }
// An empty list attaches no children, so the model runs on its own defaults.
void BM_AshikhminShirley(benchmark::State& s) { roughness<AshikhminShirleyRoughness>(s, {}, 0.7f); }
void BM_Isotropic(benchmark::State& s) { phase<IsotropicScattering>(s, {}); }
void BM_HenyeyGreenstein(benchmark::State& s) { phase<HenGreenScattering>(s, {}); }
// In double precision (the inversion raises to powers up to 1e6).
void BM_Gegenbauer(benchmark::State& s) { phase<GegenBauer>(s, {{"alpha", 0.8f}}); }

} // namespace

BENCHMARK(BM_Beckmann);
BENCHMARK(BM_Phong);
BENCHMARK(BM_TrowbridgeIsotropic);
BENCHMARK(BM_TrowbridgeAnisotropic);
BENCHMARK(BM_WardAnisotropic);
BENCHMARK(BM_AshikhminShirley);
BENCHMARK(BM_Isotropic);
BENCHMARK(BM_HenyeyGreenstein);
BENCHMARK(BM_Gegenbauer);
BENCHMARK_MAIN();
