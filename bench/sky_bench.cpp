// The analytic skies at render time and at preparation: a sampled direction
// with its density, and the density and radiance of an escaping ray, for the
// CIE and Perez skies (a luminance map look-up) and the Preetham and
// Hosek-Wilkie skies (the model evaluated per direction, shared by eight
// wavelengths); and one preparation of each.
#include <memory>

#include <benchmark/benchmark.h>

#include "core/preparedata.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "nodes/environments/cieskyenvironment.h"
#include "nodes/environments/hosekenvironment.h"
#include "nodes/environments/perezskyenvironment.h"
#include "nodes/environments/preethamenvironment.h"

namespace
{

class XorSampler : public AbstractSampler
{
public:
    // The divisor is 2^53, so the top 53 bits of the state become a number in [0, 1). The
    // generator costs little beside a sky evaluation.
    double next() override
    {
        m_x ^= m_x << 13;
        m_x ^= m_x >> 7;
        m_x ^= m_x << 17;
        return double(m_x >> 11) * (1.0 / 9007199254740992.0);
    }
    bool metropolisType() const override { return false; }

protected:
    void nextVectorInternal() override {}

private:
    // Has to be non-zero, or the xorshift would return 0 forever.
    uint64_t m_x = 88172645463325252ull;
};

// Holds the four skies, prepared once with the same data, for all benchmarks of this program.
struct Fixture
{
    Fixture()
    {
        // Comes before the first node is created, as in any set-up of nodes here.
        AbstractSceneNode::registerBuiltInTypes();
        data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
        cie = std::make_shared<CieSkyEnvironment>("cie");
        // Set before prepare() below, so that the preparation takes it into account. The other
        // three skies keep their default parameters.
        cie->setParameter("skytype", GableTypes::Value("t12"));
        perez = std::make_shared<PerezSkyEnvironment>("perez");
        preetham = std::make_shared<PreethamEnvironment>("preetham");
        hosek = std::make_shared<HosekEnvironment>("hosek");
        // The casts to the common base give the list a single element type, so one loop can
        // prepare all four.
        for (AbstractEnvironment* e : {static_cast<AbstractEnvironment*>(cie.get()), static_cast<AbstractEnvironment*>(perez.get()),
                                       static_cast<AbstractEnvironment*>(preetham.get()), static_cast<AbstractEnvironment*>(hosek.get())})
            e->prepare(*data);
    }
    // Kept for the fixture's lifetime because the preparation benchmarks pass it to prepareType()
    // again.
    std::unique_ptr<PrepareData> data;
    std::shared_ptr<CieSkyEnvironment> cie;
    std::shared_ptr<PerezSkyEnvironment> perez;
    std::shared_ptr<PreethamEnvironment> preetham;
    std::shared_ptr<HosekEnvironment> hosek;
};

// Built on first use, while a benchmark's arguments are evaluated, so the first preparation is not
// timed. The preparation benchmarks work on these same shared objects.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Adds up the density and one component of the direction, so neither output can be optimised away.
void sampleDirection(benchmark::State& state, const AbstractEnvironment& env)
{
    XorSampler sampler;
    float sum = 0.f;
    for (auto _ : state) {
        float pdf = 0.f;
        const auto d = env.sampleDirection(&sampler, &pdf);
        sum += pdf + d.z;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void densityAndRadiance(benchmark::State& state, const AbstractEnvironment& env)
{
    XorSampler sampler;
    StokesVectors stokes(StokesVectors::Radiance, 1);
    // The reference axes are set once. The vectors are not reset between iterations, so the loop
    // times the lookups without a reset per ray.
    stokes.resetZero({1.f, 0.f, 0.f}, {0.f, 1.f, 0.f});
    float sum = 0.f;
    for (auto _ : state) {
        // One direction serves both calls, as an escaping ray needs its density and its radiance
        // for the same direction.
        const auto d = sampler.sampleUnitSphereF();
        // Spreads the codes over the full 32-bit range: 0.25 gives 1073741824. As next() stays
        // below 1, the product stays below 2^32 and the conversion cannot overflow. A new code per
        // ray varies the wavelengths along with the direction.
        stokes.wavelengthCode = uint32_t(sampler.next() * 4294967296.0);
        sum += env.sampleProbability(d);
        env.addRadiance(&stokes, d, d);
    }
    benchmark::DoNotOptimize(sum);
    // Keeps the accumulated radiance in use, as the sum covers only the densities.
    benchmark::DoNotOptimize(stokes.vectors[0].x);
    state.SetItemsProcessed(state.iterations());
}

// Repeats prepareType() on an already prepared sky with unchanged parameters, so each iteration
// does its work from the same inputs. Calling fixture() in the loop costs no more than a check
// that it exists.
template <class Sky>
void prepare(benchmark::State& state, const std::shared_ptr<Sky>& sky)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(sky->prepareType(*fixture().data));
    state.SetItemsProcessed(state.iterations());
}

// The sampling and density benchmarks take the sky as an AbstractEnvironment, so their calls go
// through the base class interface, as for any environment.
void BM_CieSkySampleDirection(benchmark::State& s) { sampleDirection(s, *fixture().cie); }
void BM_PerezSkySampleDirection(benchmark::State& s) { sampleDirection(s, *fixture().perez); }
void BM_PreethamSampleDirection(benchmark::State& s) { sampleDirection(s, *fixture().preetham); }
void BM_HosekSampleDirection(benchmark::State& s) { sampleDirection(s, *fixture().hosek); }
void BM_CieSkyDensityAndRadiance(benchmark::State& s) { densityAndRadiance(s, *fixture().cie); }
void BM_PerezSkyDensityAndRadiance(benchmark::State& s) { densityAndRadiance(s, *fixture().perez); }
void BM_PreethamDensityAndRadiance(benchmark::State& s) { densityAndRadiance(s, *fixture().preetham); }
void BM_HosekDensityAndRadiance(benchmark::State& s) { densityAndRadiance(s, *fixture().hosek); }
void BM_CieSkyPrepare(benchmark::State& s) { prepare(s, fixture().cie); }
void BM_PreethamPrepare(benchmark::State& s) { prepare(s, fixture().preetham); }
void BM_HosekPrepare(benchmark::State& s) { prepare(s, fixture().hosek); }

} // namespace

BENCHMARK(BM_CieSkySampleDirection);
BENCHMARK(BM_PerezSkySampleDirection);
BENCHMARK(BM_PreethamSampleDirection);
BENCHMARK(BM_HosekSampleDirection);
BENCHMARK(BM_CieSkyDensityAndRadiance);
BENCHMARK(BM_PerezSkyDensityAndRadiance);
BENCHMARK(BM_PreethamDensityAndRadiance);
BENCHMARK(BM_HosekDensityAndRadiance);
// Reported in milliseconds, unlike the per-direction benchmarks above, which keep the default
// nanoseconds.
BENCHMARK(BM_CieSkyPrepare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreethamPrepare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HosekPrepare)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
