#include <gtest/gtest.h>

#include "core/samplers/metropolissampler.h"
#include "renderer/metropolisrenderloop.h"
#include "tests/renderer/rendertesttools.h"
#include "tests/support/logcapture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace {

// The loop over a scripted tracer: before each iterate the test says how
// many samples the proposal fills and with which importance each.
struct MltRig
{
    MltRig()
        : internals(&rig.scene, &rig.renderSensor, 0, 1, RenderThread::MLT, 1, 8, 0, {})
        , sampler(0, 1, 0)
        , tracer(&sampler,
                 [this](LightSample* samples, AbstractSampler*) {
                     for (int i = 0; i < count; ++i)
                         setSample(samples[i], importance);
                     return count;
                 })
        , loop(internals, sampler, tracer)
    {
    }

    // One iteration proposing `n` samples of importance `v` each.
    void propose(int n, float v)
    {
        count = n;
        importance = v;
        loop.iterate();
    }

    // Large steps of importance v (small steps in between too) until the
    // bootstrap is over.
    void bootstrap(float v)
    {
        while (loop.largeSteps < MetropolisRenderLoop::bootstrapLength)
            propose(1, v);
    }

    // After the bootstrap, the chain in a state of importance 1e6 and the
    // instrument recording what is splatted.
    void enterBrightState()
    {
        rig.instrument.record = true;
        bootstrap(1.f);
        propose(1, 1e6f);
    }

    // Estimates counted so far, merged into the sensor or still queued.
    uint64_t counted() const { return uint64_t(internals.queue.sampleCount) + rig.renderSensor.sampleCounter.load(); }

    LoopRig rig;
    RenderThread::Internals internals;
    MetropolisSampler sampler;
    ScriptTracer tracer;
    MetropolisRenderLoop loop;
    int count = 1;
    float importance = 1.f;
};

} // namespace

// The bootstrap only gathers b, the mean importance of the large steps:
// empty estimates count as 0, importances of 1e20 and more or not numbers do
// not count. Nothing reaches the sensor or the instrument meanwhile.
TEST(MetropolisRenderLoop, BootstrapGathersTheMeanLargeStepImportanceOnly)
{
    auto rig = std::make_unique<MltRig>();
    rig->rig.instrument.record = true;
    LogCapture::instance().clear();
    double sum = 0.0;
    int counted = 0;
    int large = 0;
    while (rig->loop.largeSteps < MetropolisRenderLoop::bootstrapLength - 1) {
        const bool isLarge = rig->sampler.largeStep;
        int n = 1;
        float v = 5.f; // small steps: never part of b
        if (isLarge) {
            switch (large++ % 5) {
            case 0: v = 2.f; break;
            case 1: n = 0; v = 0.f; break;
            case 2: v = 3e20f; break;
            case 3: v = std::numeric_limits<float>::quiet_NaN(); break;
            default: v = 7.f; break;
            }
            if (n == 0 || (std::isfinite(v) && v < 1e20f)) {
                sum += n == 0 ? 0.0 : double(v);
                ++counted;
            }
        }
        rig->propose(n, v);
        ASSERT_EQ(rig->loop.largeSteps, counted);
    }
    EXPECT_NEAR(rig->internals.normalization, sum / counted, 1e-12);
    EXPECT_TRUE(rig->rig.instrument.calls.empty());
    EXPECT_EQ(rig->internals.queue.sampleCount, 0u);
    EXPECT_EQ(rig->internals.queue.entryCount, 0u);
    EXPECT_EQ(rig->loop.iterations, 0u);
    rig->loop.finish();
    EXPECT_FALSE(LogCapture::instance().containsPart("Average acceptance"));
    // Every large step in this rig is 2 or 7 when it counts.
    EXPECT_GT(rig->internals.normalization, 1.0);
    EXPECT_LT(rig->internals.normalization, 7.0);
}

// After the bootstrap, the expected-value weights: the chain starts from a
// large step of the bootstrap (nothing splatted, nothing counted, the
// iteration that ended the bootstrap not judged); a proposal of importance
// 0 is splatted with weight 1 after a large step and 0 after a small one;
// negative and non-numeric ones are rejected unsplatted and counted wrong;
// the state that is finally replaced carries 1 - a for every proposal
// judged against it, and those estimates are counted then.
TEST(MetropolisRenderLoop, ExpectedValueWeightsAfterTheBootstrap)
{
    auto rig = std::make_unique<MltRig>();
    MltRig& r = *rig;
    r.rig.instrument.record = true;
    r.bootstrap(1.f);
    ASSERT_EQ(r.loop.acceptances, 0u);
    EXPECT_EQ(r.loop.iterations, 0u);
    EXPECT_TRUE(r.rig.instrument.calls.empty());
    EXPECT_EQ(r.internals.queue.sampleCount, 0u);
    EXPECT_EQ(r.loop.currentCount, 1);
    EXPECT_EQ(r.loop.currentImportance, 1.f);
    EXPECT_EQ(r.loop.currentWeight, 0.f);
    EXPECT_EQ(r.loop.pending, 0u);
    const double b0 = r.internals.normalization;
    EXPECT_FLOAT_EQ(r.loop.current[0].importance(), float(b0 / (1.0 + 0.2 * b0)));
    float expectedWeight = 0.f;

    // Importance 0: rejected, splatted with its own weight.
    const bool zeroLarge = r.sampler.largeStep;
    r.propose(1, 0.f);
    ASSERT_EQ(r.rig.instrument.calls.size(), 1u);
    EXPECT_EQ(r.rig.instrument.calls[0].weight, zeroLarge ? 1.f : 0.f);
    EXPECT_EQ(r.rig.instrument.calls[0].importance, 0.f);
    expectedWeight += 1.f;

    // Negative and not a number: rejected, not splatted, one wrong each.
    r.propose(2, -1.f);
    r.propose(1, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(r.rig.instrument.calls.size(), 1u);
    EXPECT_EQ(r.rig.renderSensor.wrongSampleCounter.load(), 2u);
    expectedWeight += 2.f;
    EXPECT_EQ(r.loop.rejections, 3u);
    EXPECT_EQ(r.loop.pending, 3u);
    EXPECT_EQ(r.loop.acceptances, 0u);

    // Brighter than the state: accepted (a = 1). The old state is splatted
    // with its accumulated weight and the three estimates are counted.
    const double b = r.internals.normalization;
    const bool brightLarge = r.sampler.largeStep;
    r.propose(1, 4.f);
    EXPECT_EQ(r.loop.acceptances, 1u);
    ASSERT_EQ(r.rig.instrument.calls.size(), 2u);
    EXPECT_FLOAT_EQ(r.rig.instrument.calls[1].weight, expectedWeight);
    EXPECT_FLOAT_EQ(r.rig.instrument.calls[1].importance, float(b0 / (1.0 + 0.2 * b0)));
    EXPECT_EQ(r.internals.queue.sampleCount, 3u);
    EXPECT_EQ(r.loop.pending, 1u);
    EXPECT_EQ(r.loop.rejections, 0u);
    EXPECT_EQ(r.loop.currentWeight, brightLarge ? 2.f : 1.f);
    const double bNow = r.internals.normalization;
    EXPECT_FLOAT_EQ(r.loop.current[0].importance(), float(4.0 * bNow / (4.0 + 0.2 * bNow)));
    (void)b;

    // An empty small-step estimate is rejected (a = 0); an empty large step
    // has importance 0 and is rejected too.
    const uint64_t before = r.loop.iterations;
    r.propose(0, 0.f);
    EXPECT_EQ(r.loop.iterations, before + 1);
    EXPECT_EQ(r.loop.acceptances, 1u);

    LogCapture::instance().clear();
    r.loop.finish();
    EXPECT_TRUE(LogCapture::instance().containsPart("Average acceptance : "));
}

// A chain in a state far brighter than its proposals stays there, however
// long (until its segment ends, which the number of large steps decides):
// forcing a proposal in after a run of rejections would take the chain off
// its stationary distribution. Meanwhile the state gathers 1 - a
// for every proposal judged against it and splats it all when a proposal
// finally replaces it.
TEST(MetropolisRenderLoop, ABrightStateKeepsTheChainWithoutForcedMoves)
{
    auto rig = std::make_unique<MltRig>();
    MltRig& r = *rig;
    r.enterBrightState();
    const uint64_t accepted = r.loop.acceptances;
    ASSERT_EQ(r.loop.currentImportance, 1e6f);
    const double start = r.loop.currentWeight;
    // Ratio 1e-12: practically never accepted by chance. About 600 large
    // steps: the segment (1000 more) does not end.
    constexpr int run = 3000;
    for (int i = 0; i < run; ++i)
        r.propose(1, 1e-6f);
    EXPECT_EQ(r.loop.acceptances, accepted);
    EXPECT_EQ(r.loop.rejections, uint64_t(run));
    EXPECT_NEAR(r.loop.currentWeight, start + run, 1e-3 * run);
    r.rig.instrument.calls.clear();
    r.propose(1, 2e6f);
    EXPECT_EQ(r.loop.acceptances, accepted + 1);
    ASSERT_FALSE(r.rig.instrument.calls.empty());
    EXPECT_NEAR(r.rig.instrument.calls.front().weight, start + run, 1e-3 * run);
}

// A stop or a pause settles the chain: the state's gathered weight is
// splatted and the estimates judged against it are counted then, so that
// the image holds every judged estimate with the whole of its weight, 1 (a
// for the proposal, 1 - a for the state) and 1 more for a large step. A
// chain that goes on gathers the state's weight anew: its two splats add to
// what one would have been. Without settling, a rendering stopped while its
// chain sat in a bright state lost that state's weight and the count of the
// estimates judged against it.
TEST(MetropolisRenderLoop, SettlingHandsOverEveryJudgedEstimateWithItsWholeWeight)
{
    auto rig = std::make_unique<MltRig>();
    MltRig& r = *rig;
    r.rig.instrument.record = true;
    r.bootstrap(1.f);
    ASSERT_EQ(r.loop.iterations, 0u);
    r.loop.nextRestart = std::numeric_limits<int64_t>::max();
    uint64_t large = 0;
    auto expectSettled = [&](const char* when) {
        SCOPED_TRACE(when);
        const uint64_t judged = r.loop.iterations;
        ASSERT_GT(r.loop.pending, 10u);
        EXPECT_EQ(r.counted(), judged - r.loop.pending);
        r.loop.settle();
        EXPECT_EQ(r.loop.pending, 0u);
        EXPECT_EQ(r.counted(), judged);
        double weights = 0.0;
        for (const auto& call : r.rig.instrument.calls)
            weights += call.weight;
        EXPECT_NEAR(weights, double(judged + large), 1e-4 * double(judged));
    };
    // A bright state that dim proposals (a = 1e-6) practically never leave.
    for (int i = 0; i < 200; ++i) {
        large += r.sampler.largeStep ? 1 : 0;
        r.propose(1, i == 0 ? 1e6f : 1.f);
    }
    expectSettled("a stop");
    // Going on after a pause: more proposals against the same state, then
    // a brighter one replaces it, and the next state is settled in turn.
    for (int i = 0; i < 200; ++i) {
        large += r.sampler.largeStep ? 1 : 0;
        r.propose(1, i == 100 ? 2e6f : 1.f);
    }
    expectSettled("after a pause");
    // Settling twice splats nothing more.
    const std::size_t calls = r.rig.instrument.calls.size();
    r.loop.settle();
    EXPECT_EQ(r.rig.instrument.calls.size(), calls);
}

// A state kept for 2^32 proposals (an hour of one thread in a bright
// corner that its proposals rarely leave) still gathers and counts every
// proposal judged against it: a single-precision weight stops growing at
// 2^24, and below that rounds each 1 - a to its last place, so a state kept
// long would be splatted with too little or too much of the weight it is
// owed; a 32-bit count of its proposals would wrap.
TEST(MetropolisRenderLoop, AStateKeptBillionsOfTimesIsOwedEveryProposal)
{
    auto rig = std::make_unique<MltRig>();
    MltRig& r = *rig;
    r.enterBrightState();
    ASSERT_EQ(r.loop.currentImportance, 1e6f);
    r.loop.nextRestart = std::numeric_limits<int64_t>::max();
    const uint64_t before = r.counted();
    for (const double kept : {std::ldexp(1.0, 24), std::ldexp(1.0, 32)}) {
        r.loop.currentWeight = kept;
        r.loop.pending = uint64_t(kept);
        constexpr int run = 64;
        for (int i = 0; i < run; ++i)
            r.propose(1, 0.f); // a = 0: rejected, 1 each
        EXPECT_EQ(r.loop.currentWeight, kept + run);
        EXPECT_EQ(r.loop.pending, uint64_t(kept) + run);
    }
    r.rig.instrument.calls.clear();
    r.propose(1, 2e6f);
    ASSERT_FALSE(r.rig.instrument.calls.empty());
    EXPECT_EQ(r.rig.instrument.calls.front().weight, float(std::ldexp(1.0, 32) + 64));
    EXPECT_EQ(r.counted() - before, (uint64_t(1) << 32) + 64);
}

// A thread takes some 3 * 10^5 large steps a second (0.2 of its estimates):
// past 2^31 within a night's rendering. The chain goes on with the same
// normalisation and every estimate is still splatted and counted.
TEST(MetropolisRenderLoop, LargeStepsPastTwoToTheThirtyOneGoOnCounting)
{
    auto rig = std::make_unique<MltRig>();
    MltRig& r = *rig;
    r.bootstrap(1.f);
    r.propose(1, 1.f);
    // As after 2^31 - 8 large steps of importance 1, inside a segment.
    r.loop.largeSteps = int64_t(std::numeric_limits<int32_t>::max()) - 8;
    r.loop.largeStepSum = double(r.loop.largeSteps);
    r.loop.nextRestart = 2 * r.loop.largeSteps;
    const uint64_t before = r.counted();
    constexpr int run = 400; // some 80 large steps
    for (int i = 0; i < run; ++i)
        r.propose(1, 1.f);
    EXPECT_GT(r.loop.largeSteps, int64_t(std::numeric_limits<int32_t>::max()));
    EXPECT_EQ(r.internals.normalization, 1.0);
    // Every proposal is accepted (a = 1) and counts its predecessor.
    EXPECT_EQ(r.counted() - before, uint64_t(run));
}

namespace {

// The loop's image of a scripted tracer whose samples land in pixel column
// 0 or 1 (their image x): per column, the splatted weights times the
// (scaled) importances over the estimates the loop counted, for `iterations`
// estimates after the bootstrap.
std::array<double, 2> loopImage(uint32_t seed, const ScriptTracer::Script& script, uint64_t iterations)
{
    LoopRig rig;
    rig.instrument.record = true;
    RenderThread::Internals internals(&rig.scene, &rig.renderSensor, 0, 1, RenderThread::MLT, 1, 8, 0, {});
    MetropolisSampler sampler(0, 1, 0, seed);
    ScriptTracer tracer(&sampler, script);
    MetropolisRenderLoop loop(internals, sampler, tracer);
    std::array<double, 2> sum = {0.0, 0.0};
    auto gather = [&] {
        for (const PointInstrument::Call& c : rig.instrument.calls)
            sum[c.x > 0.5f ? 1 : 0] += double(c.weight) * double(c.importance);
        rig.instrument.calls.clear();
    };
    while (loop.iterations < iterations) {
        loop.iterate();
        if (rig.instrument.calls.size() >= 4096)
            gather();
    }
    gather();
    const double counted = double(rig.renderSensor.sampleCounter.load()) + double(internals.queue.sampleCount);
    for (double& v : sum)
        v = counted > 0.0 ? v / counted : 0.0;
    return sum;
}

// The loop's estimate of the integral of `f` over primary sample space.
double loopIntegral(uint32_t seed, const std::function<float(AbstractSampler*)>& f, uint64_t iterations)
{
    const std::array<double, 2> image = loopImage(
        seed,
        [&f](LightSample* samples, AbstractSampler* s) {
            setSample(samples[0], f(s));
            return 1;
        },
        iterations);
    return image[0] + image[1];
}

// Mean and standard error of `count` values.
struct MeanError
{
    double mean;
    double error;
};
template <typename F>
MeanError meanError(int count, F value)
{
    double m = 0.0, m2 = 0.0;
    for (int k = 1; k <= count; ++k) {
        const double e = value(k);
        m += e;
        m2 += e * e;
    }
    m /= count;
    return {m, std::sqrt(std::max(0.0, m2 / count - m * m) / (count - 1))};
}

} // namespace

// The loop is consistent: over independent chains its image of an integrand
// with a known integral is that integral, within 4 standard errors of the
// chains' spread. The integrands use the sampler as the tracers do: a cut
// that loses light, branches that use different numbers afterwards (and so
// paths of different lengths), directions, roulette and the wavelength.
TEST(MetropolisRenderLoop, ImageOfKnownIntegrandsIsTheirIntegral)
{
    struct Case
    {
        const char* name;
        double integral;
        std::function<float(AbstractSampler*)> f;
    };
    const Case cases[] = {
        {"cut", 0.88, [](AbstractSampler* s) { return s->next() < 0.12 ? 0.f : 1.f; }},
        // 0.75 + 0.25 (0.5 * 0.8 + 0.5 * 1.6 / 4)
        {"branches", 0.9,
         [](AbstractSampler* s) {
             if (s->branchingTest(0.75))
                 return 1.f;
             if (s->branchingTest(0.5))
                 return float(1.6 * s->next());
             const GableMath::Vec3<double> d = s->sampleUnitSphereD();
             return d.z > 0.0 ? float(1.6 * d.z) : 0.f;
         }},
        // Up to six bounces, each 2 z+ (mean 1/2), continued with probability 0.6.
        {"roulette",
         0.2 + 0.06 + 0.018 + 0.0054 + 0.00162 + 0.07776 / 64.0,
         [](AbstractSampler* s) {
             float v = 1.f;
             for (int k = 0; k < 6; ++k) {
                 const GableMath::Vec3<double> d = s->sampleUnitSphereD();
                 v *= d.z > 0.0 ? float(2.0 * d.z) : 0.f;
                 if (!s->branchingTest(0.6))
                     break;
             }
             return v;
         }},
        {"wavelength", 1.0,
         [](AbstractSampler* s) { return float(2.0 * s->specialSample(AbstractSampler::Wavelength)); }},
    };
    constexpr int chains = 16;
    constexpr uint64_t iterations = 20000;
    for (const Case& c : cases) {
        const MeanError e = meanError(chains, [&c](int k) { return loopIntegral(uint32_t(k), c.f, iterations); });
        EXPECT_NEAR(e.mean, c.integral, 4.0 * e.error + 1e-6) << c.name << " (standard error " << e.error << ")";
    }
}

// Short chains read a small bright spot right beside a dim light that fills
// the rest of primary sample space. The spot is reached as the path tracer
// reaches a lamp through a glass ball (a caustic): through a narrow cone of
// directions and two branches after it, and it holds 65 % of the light, but
// the large steps find it about once in 5500 estimates, a handful of times
// per chain here. A chain started from an arbitrary state spends its first
// part finding it (the spot read 20 % low at this length); with a b that
// took in every large step at once, each rare find raised b together with
// the chain's stay on the spot (it read 5 % high, and the dim light low).
TEST(MetropolisRenderLoop, ShortChainsReadARareBrightSpotRight)
{
    constexpr double cone = 0.999, through = 0.96, bright = 2000.0;
    auto script = [](LightSample* samples, AbstractSampler* s) {
        for (int k = 0; k < 4; ++k) // lens, light point, roulette
            s->next();
        s->specialSample(AbstractSampler::Wavelength);
        const GableMath::Vec3<double> d = s->sampleUnitSphereD();
        setSample(samples[0], 1.f, 0.f);
        if (std::fabs(d.z) <= cone || !s->branchingTest(through) || !s->branchingTest(through))
            return 1;
        setSample(samples[1], float(bright), 1.f);
        return 2;
    };
    const double spot = (1.0 - cone) * through * through * bright;
    constexpr int chains = 500;
    constexpr uint64_t iterations = 8000;
    std::vector<std::array<double, 2>> images;
    for (int k = 1; k <= chains; ++k)
        images.push_back(loopImage(uint32_t(k), script, iterations));
    const char* names[] = {"dim light", "bright spot"};
    const double expected[] = {1.0, spot};
    for (int c = 0; c < 2; ++c) {
        const MeanError e = meanError(chains, [&](int k) { return images[std::size_t(k - 1)][std::size_t(c)]; });
        EXPECT_NEAR(e.mean, expected[c], 4.0 * e.error + 0.02 * expected[c])
            << names[c] << " (standard error " << e.error << ")";
    }
}

// An infinite importance sum is counted wrong and kept out of the chain: it
// would scale its samples to not-a-number and make every later ratio 0.
TEST(MetropolisRenderLoop, InfiniteImportanceIsRejectedNotSplatted)
{
    auto rig = std::make_unique<MltRig>();
    MltRig& r = *rig;
    r.rig.instrument.record = true;
    r.bootstrap(1.f);
    const double b = r.internals.normalization;
    const std::size_t calls = r.rig.instrument.calls.size();
    r.propose(1, std::numeric_limits<float>::infinity());
    EXPECT_EQ(r.loop.acceptances, 0u);
    EXPECT_EQ(r.rig.instrument.calls.size(), calls);
    EXPECT_EQ(r.rig.renderSensor.wrongSampleCounter.load(), 1u);
    EXPECT_EQ(r.internals.normalization, b);
    EXPECT_TRUE(std::isfinite(r.loop.currentImportance));
}

// The estimates judged while the chain is still in the empty state it
// starts in (a bootstrap that found no light) found no light: they are
// counted when the first proposal with light replaces that state, or the
// image would be brighter by their share.
TEST(MetropolisRenderLoop, EstimatesJudgedAgainstTheEmptyStartAreCounted)
{
    auto rig = std::make_unique<MltRig>();
    MltRig& r = *rig;
    // The iteration that ends a bootstrap without light is judged: no start.
    while (r.loop.largeSteps < MetropolisRenderLoop::bootstrapLength)
        r.propose(1, 0.f);
    ASSERT_EQ(r.loop.acceptances, 0u);
    ASSERT_EQ(r.loop.currentCount, 0);
    EXPECT_EQ(r.loop.pending, 1u);
    // Dark estimates until the next proposal is a small step (a large step
    // with light would start the chain from itself).
    uint64_t dark = 1;
    for (int i = 0; i < 5 || r.sampler.largeStep; ++i, ++dark)
        r.propose(1, 0.f);
    EXPECT_EQ(r.loop.acceptances, 0u);
    EXPECT_EQ(r.counted() + r.loop.pending, dark);
    r.propose(1, 2.f);
    ASSERT_EQ(r.loop.acceptances, 1u);
    EXPECT_EQ(r.counted(), dark);
    EXPECT_EQ(r.loop.pending, 1u);
}

// A scene whose light no path reaches: the chain never leaves its empty
// state, and its estimates still count as they go (at the large steps), so
// that a rendering halted at a sample count ends, black.
TEST(MetropolisRenderLoop, AChainThatNeverFindsLightCountsItsEstimates)
{
    auto rig = std::make_unique<MltRig>();
    MltRig& r = *rig;
    while (r.loop.largeSteps < MetropolisRenderLoop::bootstrapLength)
        r.propose(1, 0.f);
    constexpr uint64_t judged = 20000;
    for (uint64_t i = 1; i < judged; ++i)
        r.propose(1, 0.f);
    EXPECT_EQ(r.loop.acceptances, 0u);
    EXPECT_EQ(r.counted() + r.loop.pending, judged);
    // Only those since the last large step wait (one in five is large).
    EXPECT_LT(r.loop.pending, 100u);
    EXPECT_GT(r.rig.renderSensor.sampleCounter.load(), 0u);
}
