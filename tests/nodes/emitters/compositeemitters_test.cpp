/*
 * Checks the emitters that combine others: the additive one, which sums its children, and the
 * linear blend, which a scalar shader moves along them. Children are attached under numbered
 * names, the composite is prepared, and its emission, sampling density and estimates are compared
 * with those of a plain emitter or with values worked out by hand. The vertices, sampler and
 * evaluation helpers come from EmitterTesting. The last test asks which emitters and composites
 * report emission along Dirac directions.
 */
#include <gtest/gtest.h>

#include <memory>

#include "nodes/emitters/additiveemitter.h"
#include "nodes/emitters/coneemitter.h"
#include "nodes/emitters/cosexpemitter.h"
#include "nodes/emitters/diracemitter.h"
#include "nodes/emitters/lambertianemitter.h"
#include "nodes/emitters/linearblendemitter.h"
#include "nodes/emitters/singaussianemitter.h"
#include "nodes/scalarshaders/uniformscalarshader.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/emitters/emittertesting.h"
#include "tests/support/logcapture.h"

using namespace EmitterTesting;

namespace {

class CompositeEmitters : public Fixture
{
};

// The flux passes through text, as it would from a document. A failure is recorded with EXPECT,
// since ASSERT cannot be used in a function that returns a value.
std::shared_ptr<LambertianEmitter> lambertian(const char* name, float lumens)
{
    auto e = std::make_shared<LambertianEmitter>(name);
    EXPECT_TRUE(e->setParameter("value", GableTypes::Value(std::to_string(lumens))));
    return e;
}

// ASSERT returns from this helper only, so after a refused child the calling test is marked as
// failed but runs on.
void append(const AbstractSceneNode& parent, const AbstractSceneNode::ConstPtr& child)
{
    ASSERT_TRUE(parent.setChild(child)) << child->name();
}

} // namespace

TEST_F(CompositeEmitters, AdditiveSumsItsChildren)
{
    AdditiveEmitter sum("sum");
    append(sum, lambertian("emitter1", 500.f));
    append(sum, lambertian("emitter2", 500.f));
    // The name would fit the numbered series, yet the child is refused for its type. The count of
    // two emitters below confirms that it was not kept.
    EXPECT_FALSE(sum.setChild(std::make_shared<UniformSpectrum>("emitter3", 1.f))); // not an emitter
    auto whole = lambertian("whole", 1000.f);
    ASSERT_TRUE(prepared(sum));
    ASSERT_TRUE(prepared(*whole));
    EXPECT_EQ(sum.emitters().size(), 2u);
    EXPECT_NEAR(sum.approxLuminousEmittance(2.f), whole->approxLuminousEmittance(2.f), 1e-2);
    EXPECT_NEAR(sum.approxPower(2.f), whole->approxPower(2.f), 1e-4);
    Bounce b = surfaceVertex(true, 2.f);
    setDirection(&b, 0.4, 1.0);
    const SSVec a = emitted(sum, b), w = emitted(*whole, b);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(a[i], w[i], 1e-5f * w[i]);
    TestSampler sampler(1);
    for (int i = 0; i < 100; ++i) {
        Bounce s = surfaceVertex(false);
        sum.samplePdf(&s, &sampler);
        // 1 / (2 pi), the uniform density over a hemisphere. Both children have it, and the mean
        // of two equal densities is that density again.
        ASSERT_FLOAT_EQ(s.lightPdfCache, 0.15915494f);
    }
}

// A mixture of a cone and a cosine lobe: its samples follow the mixture
// density it reports.
TEST_F(CompositeEmitters, AdditiveSamplesTheMixtureDensity)
{
    AdditiveEmitter sum("sum");
    append(sum, std::make_shared<ConeEmitter>("emitter1"));
    append(sum, std::make_shared<CosExpEmitter>("emitter2"));
    ASSERT_TRUE(prepared(sum));
    expectSamplesFollowPdf(sum, 11);

    // Lambertian and Dirac: after the Dirac child drew the normal the
    // density is (1 + 0) / 2.
    AdditiveEmitter mixed("mixed");
    append(mixed, std::make_shared<LambertianEmitter>("emitter1"));
    append(mixed, std::make_shared<DiracEmitter>("emitter2"));
    ASSERT_TRUE(prepared(mixed));
    TestSampler sampler(2);
    int dirac = 0;
    for (int i = 0; i < 200; ++i) {
        Bounce s = surfaceVertex(false);
        mixed.samplePdf(&s, &sampler);
        if (s.directionState == AbstractEmitter::DiracSample) {
            ++dirac;
            EXPECT_FLOAT_EQ(s.lightPdfCache, 0.5f);
            EXPECT_TRUE(s.hasFlag(Bounce::PureSpecular));
        } else {
            // A spread direction came from the Lambertian child, and the Dirac child has density 0
            // there: (1 / (2 pi) + 0) / 2.
            EXPECT_FLOAT_EQ(s.lightPdfCache, 0.5f * 0.15915494f);
        }
    }
    // Each child is drawn with probability 1/2, so 100 of 200 samples are expected, with a
    // standard deviation of about 7. The limits lie more than five deviations away.
    EXPECT_GT(dirac, 60);
    EXPECT_LT(dirac, 140);
}

TEST_F(CompositeEmitters, EmptyAdditiveEmitsNothing)
{
    AdditiveEmitter sum("sum");
    ASSERT_TRUE(prepared(sum));
    Bounce b = surfaceVertex(true);
    setDirection(&b, 0.5, 0.0);
    EXPECT_FALSE(sum.isNonZero(b.shaderContext()));
    EXPECT_EQ(sum.approxImportance(1.f), 0.f);
    EXPECT_EQ(sum.approxPower(1.f), 0.f);
    EXPECT_EQ(sum.approxLuminousEmittance(1.f), 0.f);
    EXPECT_EQ(emitted(sum, b).hmax(), 0.f);
    // Without children the density falls back to the uniform hemisphere, and sampling still gives
    // a valid direction on the front side. Callers thus get a usable sample and a density above
    // zero, with no emission to go with it.
    EXPECT_FLOAT_EQ(sum.pdf(b), 0.15915494f);
    TestSampler sampler(4);
    Bounce s = surfaceVertex(false);
    sum.samplePdf(&s, &sampler);
    EXPECT_EQ(s.directionState, AbstractEmitter::SpreadSample);
    EXPECT_GE(s.kEt.z, 0.f);
}

TEST_F(CompositeEmitters, LinearBlendPositions)
{
    // Three Lambertian children of 100, 200 and 400 lm on 1 m^2.
    LinearBlendEmitter blend("blend");
    // The blend value is stretched over the gaps between children, here two. For b = 0.75 the
    // position is 1.5, halfway between the second and third child: (200 + 400) / 2 = 300 lm. For b
    // = 0.25 it is 0.5, giving 150 lm. Values outside 0 to 1 stop at the first or last child.
    const float lumens[] = {100.f, 200.f, 400.f};
    for (int i = 0; i < 3; ++i)
        append(blend, lambertian(("emitter" + std::to_string(i + 1)).c_str(), lumens[i]));
    auto unit = lambertian("unit", 1.f);
    ASSERT_TRUE(prepared(*unit));
    Bounce b = surfaceVertex(true, 1.f);
    setDirection(&b, 0.7, 0.3);
    // Lambertian radiance is proportional to flux, so dividing by that of a 1 lm emitter at the
    // same vertex turns a radiance back into lumens.
    const float perLumen = emitted(*unit, b)[0];
    struct Case
    {
        float b;
        float lumens;
    };
    for (const Case& c : {Case{0.75f, 300.f}, Case{1.f, 400.f}, Case{2.f, 400.f}, Case{-1.f, 100.f},
                          Case{0.25f, 150.f}, Case{0.f, 100.f}}) {
        SCOPED_TRACE(c.b);
        // The new shader has the name of the last one and replaces it, after which the blend must
        // be prepared again.
        append(blend, std::make_shared<UniformScalarShader>("blend", c.b));
        ASSERT_TRUE(prepared(blend));
        EXPECT_NEAR(emitted(blend, b)[0] / perLumen, c.lumens, 1e-2);
        EXPECT_FLOAT_EQ(blend.pdf(b), 0.15915494f);
        EXPECT_TRUE(blend.isNonZero(b.shaderContext()));
        // The estimates are the brightest child's, whatever the blend shows.
        EXPECT_NEAR(blend.approxLuminousEmittance(1.f), 400.f, 1e-2);
    }

    // With one child there is nothing to blend, and a position of 0.6 must still give that child
    // at full strength.
    LinearBlendEmitter single("single");
    append(single, lambertian("emitter1", 250.f));
    append(single, std::make_shared<UniformScalarShader>("blend", 0.6f));
    ASSERT_TRUE(prepared(single));
    EXPECT_NEAR(emitted(single, b)[0] / perLumen, 250.f, 1e-2);
}

// Between two children the blend draws from each in its share: the density
// it records for a sample is the blend of theirs, the one it reports.
TEST_F(CompositeEmitters, LinearBlendSamplesTheBlendedDensity)
{
    // With two children b is the weight of the second: at 0.3 the density is 0.7 times the cone's
    // plus 0.3 times the cosine lobe's.
    for (float b : {0.3f, 0.8f}) {
        SCOPED_TRACE(b);
        LinearBlendEmitter blend("blend");
        append(blend, std::make_shared<ConeEmitter>("emitter1"));
        append(blend, std::make_shared<CosExpEmitter>("emitter2"));
        append(blend, std::make_shared<UniformScalarShader>("blend", b));
        ASSERT_TRUE(prepared(blend));
        expectSamplesFollowPdf(blend, 13);
    }
}

TEST_F(CompositeEmitters, LinearBlendNeedsChildrenAndABlendShader)
{
    LinearBlendEmitter empty("empty");
    {
        LogScope log;
        EXPECT_FALSE(prepared(empty));
        EXPECT_TRUE(log.containsPart("Linear Blend Emitter has no child emitter"));
    }
    LinearBlendEmitter noShader("noshader");
    append(noShader, lambertian("emitter1", 10.f));
    // The removal succeeds because a new blend already has a shader child. The emitter is given as
    // well, so the missing shader is the sole reason for the failure.
    ASSERT_TRUE(noShader.removeChild("blend"));
    LogScope log;
    EXPECT_FALSE(prepared(noShader));
    Bounce b = surfaceVertex(true);
    setDirection(&b, 0.5, 0.0);
    EXPECT_EQ(emitted(noShader, b).hmax(), 0.f); // unprepared: nothing, no crash
}

// Which emitters send light along Dirac directions only (light that only
// light paths carry), composites through any of their children.
TEST_F(CompositeEmitters, DiracEmissionOfEveryKindAndComposite)
{
    auto additive = [](AbstractSceneNode::ConstPtr a, AbstractSceneNode::ConstPtr b) {
        auto sum = std::make_shared<AdditiveEmitter>("sum");
        append(*sum, a);
        append(*sum, b);
        return sum;
    };
    auto blend = [](AbstractSceneNode::ConstPtr a, AbstractSceneNode::ConstPtr b) {
        auto mix = std::make_shared<LinearBlendEmitter>("mix");
        append(*mix, a);
        append(*mix, b);
        // At position 0 just the first child shows, yet a Dirac second child still has to be
        // reported: the answer depends on the children and not on the blend value.
        append(*mix, std::make_shared<UniformScalarShader>("blend", 0.f));
        return mix;
    };
    // The width is a shader child. At 0, or when too small to resolve, the lobe counts as a Dirac
    // direction; 0.1 and 0.3 are ordinary spread lobes.
    auto singauss = [](float sigma) {
        auto e = std::make_shared<SinGaussianEmitter>("emitter2");
        append(*e, std::make_shared<UniformScalarShader>("stddev", sigma));
        return e;
    };
    auto dirac = [] { return std::make_shared<DiracEmitter>("emitter2"); };
    struct Case
    {
        const char* name;
        std::shared_ptr<AbstractEmitter> emitter;
        bool dirac;
    };
    const Case cases[] = {
        {"lambertian", lambertian("e", 100.f), false},
        {"dirac", dirac(), true},
        {"singaussian 0.1", singauss(0.1f), false},
        {"singaussian 0", singauss(0.f), true},
        {"additive with a beam too narrow to resolve", additive(lambertian("emitter1", 1.f), singauss(1e-5f)), true},
        {"additive of two lambertians", additive(lambertian("emitter1", 1.f), lambertian("emitter2", 1.f)), false},
        {"additive with a dirac child", additive(lambertian("emitter1", 1.f), dirac()), true},
        {"linear blend with a dirac child", blend(lambertian("emitter1", 1.f), dirac()), true},
        {"linear blend of spread kinds", blend(lambertian("emitter1", 1.f), singauss(0.3f)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(prepared(*c.emitter));
        EXPECT_EQ(c.emitter->hasDiracEmission(), c.dirac);
    }
}
