/*
 * Checks how a blend material combines two child materials through a scalar weight. Stub materials
 * with constant answers reveal which child was asked and in what share, while real Lambertian and
 * null materials feed a Monte Carlo furnace test of sampling, density and value together. A blend
 * gets its children and parameters first, is then prepared, and is queried afterwards. Further
 * tests cover the count of random numbers taken per draw, the defaults, refused preparations and
 * the document round trip.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "nodes/filtershaders/constantfiltershader.h"
#include "nodes/materials/blendmaterial.h"
#include "nodes/materials/genericmaterial.h"
#include "nodes/materials/nullmaterial.h"
#include "nodes/media/abstractmedium.h"
#include "nodes/scalarshaders/uniformscalarshader.h"
#include "tests/nodes/materials/materialtesting.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"
#include "tests/support/sequencecounter.h"

using namespace MaterialTesting;
using GableTypes::Value;

namespace {

// Looked for in both directions: it must appear when preparation succeeds with defaults and must
// be absent when preparation is refused.
const std::string deprecated = "Blend material is deprecated, you should use blend or switch BSDF instead";

class Blend : public RegisteredMaterials
{
};

// A material whose every answer is its tag, to see what the blend asks.
class TaggedMaterial : public DeclaredNode<TaggedMaterial, AbstractMaterial>
{
public:
    static constexpr const char* typeNameStatic = "blendtesttagged";
    explicit TaggedMaterial(const std::string& name, float tag = 0.f, bool zeroTransmission = true)
        : DeclaredNode(name), tag(tag), zero(zeroTransmission)
    {
    }
    // Takes no numbers from the sampler and just counts the call, so the tests can see which child
    // the blend chose.
    void sampleBrdfPdf(Bounce* b, AbstractSampler*) const override
    {
        b->directionState = Scattered;
        ++samples;
    }
    float pdf(const Bounce&, bool) const override { return tag; }
    float decay(const Bounce&, const Vec3f&, bool) const override { return tag; }
    float passthroughProba(const Bounce&, const Vec3f&) const override { return tag; }
    // Scales unit light to the tag, so the resulting intensity can be read as the material's
    // answer.
    void multiplyBsdf(StokesVectors* sv, const Bounce&) const override { sv->multiplyDepolarized(tag); }
    SSVec dispersionPdfRatios(const Bounce&) const override { return SSVec(tag); }
    bool hasZeroTransmission(const Bounce&) const override { return zero; }
    float tag;
    bool zero;
    // Mutable because sampling is a const method; the count is the sole state it changes in the
    // material.
    mutable int samples = 0;
};

// The tags 0.2 and 0.6 differ, so a result tells the share of each child: 0.3 means a quarter of
// B. The children stay reachable through shared pointers, which lets a test read their counters or
// change their tags after preparation.
struct Mix
{
    std::shared_ptr<BlendMaterial> blend = std::make_shared<BlendMaterial>("blend");
    std::shared_ptr<TaggedMaterial> a = std::make_shared<TaggedMaterial>("material_a", 0.2f);
    std::shared_ptr<TaggedMaterial> b = std::make_shared<TaggedMaterial>("material_b", 0.6f, false);
    explicit Mix(float w, bool forcestep = false)
    {
        // The node names, not the order of these calls, decide which child is A, which is B and
        // which is the weight.
        EXPECT_TRUE(blend->setChild(a));
        EXPECT_TRUE(blend->setChild(b));
        EXPECT_TRUE(blend->setChild(std::make_shared<UniformScalarShader>("blend", w)));
        EXPECT_TRUE(blend->setParameter("forcestep", Value(forcestep)));
        EXPECT_TRUE(prepared(*blend));
    }
};

// A white Lambertian (or of another albedo) through the generic material.
std::shared_ptr<GenericMaterial> lambertian(const std::string& name, float albedo)
{
    // Returned unprepared: in a blend it is covered by preparing the blend, while a test that
    // queries it alone has to prepare it first.
    auto m = std::make_shared<GenericMaterial>(name);
    EXPECT_TRUE(m->setChild(std::make_shared<ConstantFilterShader>("diffuse", albedo)));
    return m;
}

} // namespace

// Which material answers, and how the answers mix, by weight.
TEST_F(Blend, WeightsSelectOrMix)
{
    // Weights outside 0 to 1 are clamped, so -0.2 gives A alone and 1.3 gives B alone. With
    // forcestep the weight becomes a choice, and B wins strictly above one half: 0.5 still gives
    // A, 0.51 gives B.
    const struct
    {
        float w;
        bool forcestep;
        float mixOfB; // the share of B in the answers
    } cases[] = {{-0.2f, false, 0.f}, {0.f, false, 0.f},  {0.25f, false, 0.25f}, {1.f, false, 1.f},
                 {1.3f, false, 1.f},  {0.5f, true, 0.f},  {0.51f, true, 1.f},    {0.75f, false, 0.75f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "weight " << c.w << " forcestep " << c.forcestep);
        Mix m(c.w, c.forcestep);
        Bounce v = vertex(Vec3f(0.f, 0.f, 1.f), Vec3f(0.f, 0.6f, 0.8f));
        // For a weight of 0.25 this is 0.75 * 0.2 + 0.25 * 0.6 = 0.3.
        const float expected = (1.f - c.mixOfB) * 0.2f + c.mixOfB * 0.6f;
        EXPECT_FLOAT_EQ(m.blend->pdf(v, true), expected);
        EXPECT_FLOAT_EQ(m.blend->decay(v, v.kEt, true), expected);
        EXPECT_FLOAT_EQ(m.blend->passthroughProba(v, v.kE), expected);
        StokesVectors sv = unitLight(StokesVectors::Radiance, Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
        m.blend->multiplyBsdf(&sv, v);
        EXPECT_NEAR(intensity(sv), expected, 1e-6);
        // The ratios are the density-weighted mean of the two materials'.
        const float pa = (1.f - c.mixOfB) * 0.2f, pb = c.mixOfB * 0.6f;
        // The shares are weighted by density, not by the blend weight alone. At 0.25 both products
        // are 0.15, so the ratio is (0.03 + 0.09) / 0.3 = 0.4, where a plain weighted mean would
        // give 0.3.
        EXPECT_NEAR(m.blend->dispersionPdfRatios(v)[0], (pa * 0.2f + pb * 0.6f) / (pa + pb), 1e-6);
        // Only one side has zero transmission: so has a pure choice of it.
        EXPECT_EQ(m.blend->hasZeroTransmission(v), c.mixOfB == 0.f);
        EXPECT_FALSE(m.blend->mayHavePassthrough(false));
    }
}

// Sampling picks B with the probability of the weight.
TEST_F(Blend, SamplingPicksByWeight)
{
    for (float w : {0.25f, -0.2f, 1.3f}) {
        Mix m(w);
        SequenceSampler sampler(7);
        const int n = 20000;
        for (int i = 0; i < n; ++i) {
            Bounce v = vertex(Vec3f(0.f, 0.f, 1.f), Vec3f(0.f, 0.f, 1.f));
            m.blend->sampleBrdfPdf(&v, &sampler);
        }
        const double p = std::clamp(double(w), 0.0, 1.0);
        // Each call must reach exactly one child; asking both or none would break the sum even if
        // the proportions looked right.
        EXPECT_EQ(m.a->samples + m.b->samples, n);
        // Four standard deviations of a binomial share, about 0.012 at a weight of 0.25. For the
        // clamped weights the deviation is zero, so the tiny constant demands that a single child
        // takes every draw.
        EXPECT_NEAR(double(m.b->samples) / n, p, 4.0 * std::sqrt(p * (1.0 - p) / n) + 1e-12) << w;
    }
}

// A material whose draw takes `numbers` numbers of the sequence.
class CountedDraw : public DeclaredNode<CountedDraw, AbstractMaterial>
{
public:
    static constexpr const char* typeNameStatic = "blendtestcounted";
    CountedDraw(const std::string& name, int numbers) : DeclaredNode(name), numbers(numbers) {}
    void sampleBrdfPdf(Bounce* b, AbstractSampler* sampler) const override
    {
        // Takes as many numbers as drawNumbers announces; the two have to agree for the count
        // checked on the blend to mean anything.
        for (int i = 0; i < numbers; ++i)
            sampler->next();
        b->directionState = Scattered;
    }
    int drawNumbers() const override { return numbers; }
    float pdf(const Bounce&, bool) const override { return 1.f; }
    float decay(const Bounce&, const Vec3f&, bool) const override { return 1.f; }
    void multiplyBsdf(StokesVectors*, const Bounce&) const override {}
    int numbers;
};
// A draw takes the larger member's count of numbers of the sequence, whichever
// member draws, and the choice none: the numbers after it keep their
// dimensions. The members still draw with the weight's probabilities.
TEST_F(Blend, DrawsTakeOneCountOfNumbersWhicheverMaterialDraws)
{
    // The members need two and three numbers, so the blend must report three and, when A draws,
    // use up one more than A takes itself.
    BlendMaterial blend("blend");
    EXPECT_TRUE(blend.setChild(std::make_shared<CountedDraw>("material_a", 2)));
    EXPECT_TRUE(blend.setChild(std::make_shared<CountedDraw>("material_b", 3)));
    EXPECT_TRUE(blend.setChild(std::make_shared<UniformScalarShader>("blend", 0.5f)));
    EXPECT_TRUE(prepared(blend));
    EXPECT_EQ(blend.drawNumbers(), 3);
    // Wraps the sequence and counts what is taken, so consumption is measured and not just read
    // from drawNumbers.
    SequenceCounter<SequenceSampler> sampler;
    for (int i = 0; i < 200; ++i) {
        Bounce v = vertex(Vec3f(0.f, 0.f, 1.f), Vec3f(0.f, 0.f, 1.f));
        const long before = sampler.taken;
        blend.sampleBrdfPdf(&v, &sampler);
        // Three are gone even when B, which needs three itself, is the one that draws, so the
        // choice between the members cannot cost a separate number.
        ASSERT_EQ(sampler.taken - before, 3);
    }
    // Generic materials report their BSDF's count: two for a Lambertian.
    auto white = lambertian("material_a", 1.f);
    EXPECT_TRUE(prepared(*white));
    EXPECT_EQ(white->drawNumbers(), 2);
}

// The blend of two lossless materials keeps a white furnace white, and of
// two grey ones gives the weighted mean of their albedos: each sample's
// value times cosine over density, averaged.
TEST_F(Blend, FurnaceGivesTheWeightedMeanOfAlbedos)
{
    // With the null material as B the albedo column is 1, since it passes light on without loss.
    // The expected means are 1, 1, 0.75 * 0.6 + 0.25 = 0.7 and 0.3 * 0.2 + 0.7 * 0.8 = 0.62.
    const struct
    {
        float albedoA, albedoB;
        bool nullB;
        float w;
    } cases[] = {{1.f, 1.f, true, 0.3f}, {1.f, 1.f, false, 0.5f}, {0.6f, 1.f, false, 0.25f}, {0.2f, 0.8f, false, 0.7f}};
    for (const auto& c : cases) {
        BlendMaterial blend("blend");
        ASSERT_TRUE(blend.setChild(lambertian("material_a", c.albedoA)));
        if (c.nullB)
            ASSERT_TRUE(blend.setChild(std::make_shared<NullMaterial>("material_b")));
        else
            ASSERT_TRUE(blend.setChild(lambertian("material_b", c.albedoB)));
        ASSERT_TRUE(blend.setChild(std::make_shared<UniformScalarShader>("blend", c.w)));
        ASSERT_TRUE(prepared(blend));
        SequenceSampler sampler(99);
        const int n = 40000;
        double sum = 0.0, sum2 = 0.0;
        for (int i = 0; i < n; ++i) {
            Bounce v = vertex(Vec3f(0.3f, 0.f, 0.9539392f), Vec3f(0.f, 0.f, 1.f));
            // Sampling comes first because it sets the outgoing direction and the kind of event in
            // the vertex, which the density and the value below then read.
            blend.sampleBrdfPdf(&v, &sampler);
            // This is the density of the blend, not of the child that drew; dividing by one
            // child's density would count directions both can produce too heavily.
            const float pdf = blend.pdf(v, true);
            StokesVectors sv = unitLight(StokesVectors::Radiance, Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
            blend.multiplyBsdf(&sv, v);
            // A sample of zero density counts as zero and stays in the average, which avoids a
            // division by zero without changing n.
            const double x = pdf > 0.f ? double(intensity(sv)) * std::fabs(v.kLt.z) / pdf : 0.0;
            sum += x;
            sum2 += x * x;
        }
        // Rounding can push the variance slightly below zero when the samples are nearly equal,
        // and the root would then be NaN.
        const double mean = sum / n, sd = std::sqrt(std::max(0.0, sum2 / n - mean * mean) / n);
        const double expected = (1.0 - c.w) * c.albedoA + c.w * c.albedoB;
        // The constant covers float rounding where the samples hardly vary and the statistical
        // bound shrinks to almost nothing.
        EXPECT_NEAR(mean, expected, 4.0 * sd + 1e-5) << c.albedoA << " " << c.albedoB << " w " << c.w;
    }
}

// The default: two null materials, half and half; a pass-through without
// loss, and the deprecation warning.
TEST_F(Blend, DefaultPassesLightThrough)
{
    BlendMaterial blend("blend");
    // The fixed children are material A, material B and the weight, in this order; the checks
    // below index into it.
    ASSERT_EQ(blend.fixedChildren().size(), 3u);
    EXPECT_EQ(blend.fixedChildren()[0]->typeName(), "null");
    EXPECT_EQ(blend.fixedChildren()[2]->name(), "blend");
    // Capturing starts before preparation, because that is when the warning is issued.
    LogScope log;
    ASSERT_TRUE(prepared(blend));
    EXPECT_TRUE(log.contains(deprecated));
    SequenceSampler sampler;
    Bounce v = vertex(Vec3f(0.f, 0.6f, 0.8f), Vec3f(0.f, 0.f, 1.f));
    blend.sampleBrdfPdf(&v, &sampler);
    EXPECT_EQ(v.directionState, AbstractMaterial::Passthrough);
    // Both halves pass the light straight through with density 1, so their mix is 1 again whatever
    // the weight.
    EXPECT_EQ(blend.pdf(v, true), 1.f);
    EXPECT_FALSE(blend.hasZeroTransmission(v));
    EXPECT_TRUE(blend.isPureSpecular(v));
    EXPECT_TRUE(blend.mayHavePassthrough(false));
    EXPECT_EQ(blend.emitter, nullptr);
}

// Preparation refuses what it cannot blend; a density of zero on both sides
// leaves the ratios at one.
TEST_F(Blend, RefusalsAndGuards)
{
    {
        BlendMaterial blend("blend");
        auto b = std::make_shared<GenericMaterial>("material_b");
        // A bulk medium is accepted on A, with a warning, but on B it makes preparation fail, and
        // it does so before the deprecation warning is issued.
        ASSERT_TRUE(b->setChild(AbstractSceneNode::createObject("medium", "simple", "bulk")));
        ASSERT_TRUE(blend.setChild(b));
        LogScope log;
        EXPECT_FALSE(prepared(blend));
        EXPECT_TRUE(log.contains("Blend material with bulk medium on sub material B is not supported"));
        EXPECT_FALSE(log.contains(deprecated));
    }
    {
        BlendMaterial blend("blend");
        auto a = std::make_shared<GenericMaterial>("material_a");
        ASSERT_TRUE(a->setChild(AbstractSceneNode::createObject("medium", "simple", "bulk")));
        ASSERT_TRUE(blend.setChild(a));
        LogScope log;
        EXPECT_TRUE(prepared(blend));
        EXPECT_TRUE(log.contains("Using bulk medium with blend material is error prone and not advised"));
        // The blend takes over A's medium itself: both point to the same object.
        EXPECT_EQ(blend.bulkMedium, a->bulkMedium);
    }
    {
        // A weight of another class where the shader belongs.
        struct Rebuilt : BlendMaterial
        {
            using BlendMaterial::BlendMaterial;
            // Makes clearChildStructure callable from the test, so that the default children can
            // be replaced by hand.
            void strip() const { clearChildStructure(); }
        };
        Rebuilt blend("blend");
        blend.strip();
        blend.addChild(std::make_shared<NullMaterial>("material_a"), false);
        blend.addChild(std::make_shared<NullMaterial>("material_b"), false);
        // Both materials are valid, so the refusal can come from the weight alone: the name fits,
        // but the node is a filter shader and not a scalar shader.
        blend.addChild(std::make_shared<ConstantFilterShader>("blend", 0.5f), false);
        LogScope log;
        EXPECT_FALSE(prepared(blend));
        EXPECT_FALSE(log.contains(deprecated));
    }
    Mix zero(0.5f);
    // The tags are cleared after preparation, since the stubs read them at each query. Both
    // densities are then 0 and the weighted mean would be 0 / 0, which is NaN, without a guard.
    zero.a->tag = 0.f;
    zero.b->tag = 0.f;
    Bounce v = vertex(Vec3f(0.f, 0.f, 1.f), Vec3f(0.f, 0.f, 1.f));
    EXPECT_TRUE(zero.blend->dispersionPdfRatios(v) == 1.f);
}

TEST_F(Blend, DocumentRoundTrips)
{
    BlendMaterial blend("paint");
    ASSERT_TRUE(blend.setParameter("forcestep", Value(true)));
    // Material B is left unset on purpose, so the reloaded blend must come back with the default
    // null material in its place.
    ASSERT_TRUE(blend.setChild(lambertian("material_a", 0.4f)));
    ASSERT_TRUE(blend.setChild(std::make_shared<UniformScalarShader>("blend", 0.8f)));
    for (const char* format : {"lyxml", "lybin"}) {
        auto back = std::dynamic_pointer_cast<BlendMaterial>(readFirstNode(nodeDocument(blend, format)));
        ASSERT_TRUE(back) << format;
        EXPECT_TRUE(back->forcestep);
        // The pointers materialA and materialB are read after this step, once the reloaded blend
        // has been prepared.
        ASSERT_TRUE(prepared(*back));
        EXPECT_EQ(back->materialA->typeName(), "generic");
        EXPECT_EQ(back->materialB->typeName(), "null");
        Bounce v = vertex(Vec3f(0.f, 0.f, 1.f), Vec3f(0.f, 0.f, 1.f));
        // forcestep with 0.8: B alone.
        EXPECT_TRUE(back->isPureSpecular(v));
    }
}
