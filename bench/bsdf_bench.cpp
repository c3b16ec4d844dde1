// One path vertex on a surface: sampling the continuing direction, its
// density and the product on the Stokes vectors of one receptor. The
// Lambertian BSDF called directly (light transport's shortcut through the
// material's bsdf) beside the same BSDF reached through its generic
// material, and the rougher models beside it. The velvet draws its height
// by inverting the law of its orders' lobes, which it weighs anew for each
// density: a narrow lobe (sigma 0.05) and the default one (1). The
// Rusinkiewicz table (a Lambertian one of four knots, isotropic) mixes the
// densities of neighbouring tables of drawn directions and those of its
// half vector.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/bounce.h"
#include "core/preparedata.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "nodes/bsdfs/blendbsdf.h"
#include "nodes/bsdfs/lambertianbsdf.h"
#include "nodes/bsdfs/orennayarbsdf.h"
#include "nodes/bsdfs/phongbsdf.h"
#include "nodes/bsdfs/rusinkiewicztablebsdf.h"
#include "nodes/bsdfs/velvetbsdf.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "nodes/materials/genericmaterial.h"
#include "nodes/scalarshaders/uniformscalarshader.h"
#include "nodes/spectra/uniformspectrum.h"

namespace
{

using Vec3f = GableMath::Vec3<float>;

class XorShiftSampler : public AbstractSampler
{
public:
    double next() override
    {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        return double((m_state * 0x2545F4914F6CDD1Dull) >> 11) * (1.0 / 9007199254740992.0);
    }
    bool metropolisType() const override { return false; }

protected:
    void nextVectorInternal() override {}

private:
    uint64_t m_state = 88172645463325252ull;
};

Bounce eyeVertex()
{
    Bounce b;
    b.tangent = Vec3f(1.f, 0.f, 0.f);
    b.bitangent = Vec3f(0.f, 1.f, 0.f);
    b.normal = Vec3f(0.f, 0.f, 1.f);
    b.geometricNormal = b.normal;
    b.setKE(Vec3f(0.3f, 0.2f, 0.9f).normalized());
    b.wavelengthCode = 0x10000000u;
    return b;
}

void registerOnce()
{
    static const bool done = [] {
        AbstractSceneNode::registerBuiltInTypes();
        return true;
    }();
    (void)done;
}

struct SameVertex
{
    void operator()(Bounce&, AbstractSampler&) const {}
};

// With `before`, called on the vertex and the sampler ahead of each bounce.
template <class Before = SameVertex>
void runBsdf(benchmark::State& state, const AbstractBsdf& bsdf, Before before = {})
{
    XorShiftSampler sampler;
    Bounce b = eyeVertex();
    StokesVectors sv(StokesVectors::Radiance, 1);
    float sum = 0.f;
    for (auto _ : state) {
        before(b, sampler);
        bsdf.samplePdf(&b, &sampler);
        sum += bsdf.pdf(b, b.kEt, b.kLt, true);
        sv.resetOne(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
        bsdf.multiply(&sv, b);
        sum += sv.vectors[0].x[0] * sv.scale;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void BM_LambertianDirect(benchmark::State& state)
{
    registerOnce();
    LambertianBsdf bsdf("b");
    bsdf.prepare(*PrepareData::prepareNode(3.8e-7f, 7.8e-7f));
    runBsdf(state, bsdf);
}

void BM_LambertianThroughGenericMaterial(benchmark::State& state)
{
    registerOnce();
    GenericMaterial material("m");
    material.prepare(*PrepareData::prepareNode(3.8e-7f, 7.8e-7f));
    XorShiftSampler sampler;
    Bounce b = eyeVertex();
    StokesVectors sv(StokesVectors::Radiance, 1);
    float sum = 0.f;
    for (auto _ : state) {
        material.sampleBrdfPdf(&b, &sampler);
        sum += material.pdf(b, true);
        sv.resetOne(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
        material.multiplyBsdf(&sv, b);
        sum += sv.vectors[0].x[0] * sv.scale;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void BM_OrenNayar(benchmark::State& state)
{
    registerOnce();
    OrenNayarBsdf bsdf("b");
    bsdf.prepare(*PrepareData::prepareNode(3.8e-7f, 7.8e-7f));
    runBsdf(state, bsdf);
}

void BM_Phong(benchmark::State& state)
{
    registerOnce();
    PhongBsdf bsdf("b");
    bsdf.setParameter("ior", GableTypes::Value(1.5));
    bsdf.setChild(std::make_shared<UniformScalarShader>("exponent", 50.f));
    bsdf.prepare(*PrepareData::prepareNode(3.8e-7f, 7.8e-7f));
    runBsdf(state, bsdf);
}

// Two Lambertian members half way: a copy of the Stokes vectors per product.
void BM_BlendOfTwo(benchmark::State& state)
{
    registerOnce();
    BlendBsdf bsdf("b");
    for (const char* name : {"bsdf1", "bsdf2"}) {
        auto member = std::make_shared<LambertianBsdf>(name);
        member->setChild(std::make_shared<ConstantFilterShader>("diffuse", 0.5f));
        bsdf.setChild(member);
    }
    bsdf.prepare(*PrepareData::prepareNode(3.8e-7f, 7.8e-7f));
    runBsdf(state, bsdf);
}

// range(0) is the first lobe's width in hundredths; with range(1) = 1 every
// bounce comes from a direction of its own (as along a path), not all from
// the one direction of the other cases.
void BM_Velvet(benchmark::State& state)
{
    registerOnce();
    VelvetBsdf bsdf("b");
    bsdf.setChild(std::make_shared<UniformScalarShader>("sigma", float(state.range(0)) / 100.f));
    bsdf.prepare(*PrepareData::prepareNode(3.8e-7f, 7.8e-7f));
    if (!state.range(1)) {
        runBsdf(state, bsdf);
        return;
    }
    runBsdf(state, bsdf, [](Bounce& b, AbstractSampler& sampler) {
        const float z = float(0.02 + 0.97 * sampler.next());
        b.setKE(Vec3f(std::sqrt(1.f - z * z), 0.f, z));
    });
}

template <class T>
GableTypes::Value column(const char* name, const std::vector<T>& rows)
{
    GableTypes::Value::Table table{name};
    table.resizeRows(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        table.set(0u, i, GableTypes::Value(rows[i]));
    return GableTypes::Value(table);
}

// With range(0) = 1 every bounce comes from a direction of its own.
void BM_RusinkiewiczTable(benchmark::State& state)
{
    registerOnce();
    RusinkiewiczTableBsdf bsdf("b");
    const std::vector<double> knots = {0.0, 30.0, 60.0, 90.0};
    const std::vector<unsigned long long> ones(knots.size(), 1);
    bsdf.setParameter("theta_h", column("theta_h", knots));
    bsdf.setParameter("num_phi_h", column("num_phi_h", ones));
    bsdf.setParameter("num_phi_d", column("num_phi_d", ones));
    bsdf.setParameter("values", column("values", std::vector<double>(knots.size() * knots.size(), 0.6 / M_PI)));
    bsdf.setChild(std::make_shared<UniformSpectrum>("primary0", 1.f));
    if (!bsdf.prepare(*PrepareData::prepareNode(3.8e-7f, 7.8e-7f))) {
        state.SkipWithError("table did not prepare");
        return;
    }
    if (!state.range(0)) {
        runBsdf(state, bsdf);
        return;
    }
    runBsdf(state, bsdf, [](Bounce& b, AbstractSampler& sampler) {
        const float z = float(0.02 + 0.97 * sampler.next());
        const float phi = float(6.283185307179586 * sampler.next());
        const float r = std::sqrt(1.f - z * z);
        b.setKE(Vec3f(r * std::cos(phi), r * std::sin(phi), z));
    });
}

} // namespace

BENCHMARK(BM_LambertianDirect);
BENCHMARK(BM_LambertianThroughGenericMaterial);
BENCHMARK(BM_OrenNayar);
BENCHMARK(BM_Phong);
BENCHMARK(BM_BlendOfTwo);
BENCHMARK(BM_Velvet)->ArgNames({"sigma%", "fresh"})->ArgsProduct({{5, 100}, {0, 1}});
BENCHMARK(BM_RusinkiewiczTable)->ArgName("fresh")->Arg(0)->Arg(1);
BENCHMARK_MAIN();
