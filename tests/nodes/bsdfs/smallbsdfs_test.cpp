// The null, black and double-sided BSDFs.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "nodes/bsdfs/blackbsdf.h"
#include "nodes/bsdfs/doublesidedbsdf.h"
#include "nodes/bsdfs/lambertianbsdf.h"
#include "nodes/bsdfs/nullbsdf.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"

using namespace BsdfTest;

namespace {

// Checks three small BSDFs by their answers: one passes light straight on, one absorbs it, one
// hands each path to one of two child BSDFs. A test prepares its node first, then samples a vertex
// or builds a direction pair by hand, and passes that same bounce to the product, density and
// decay queries, which have to agree with each other. The helpers at file level build prepared
// two-sided nodes from grey Lambertian sides, so the returned numbers reveal which side answered.
class SmallBsdfs : public ::testing::Test
{
protected:
    // GoogleTest runs this once, before the first test of the suite, so the node types are
    // registered before any test builds a node.
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

TEST_F(SmallBsdfs, NullLetsEverythingThroughUnchanged)
{
    NullBsdf null("n");
    ASSERT_TRUE(null.prepare(*context()));
    RandomSampler sampler;
    for (bool eye : {true, false}) {
        SCOPED_TRACE(eye);
        Bounce b = vertex(Vec3f(0.3f, 0.4f, 0.5f), eye);
        null.samplePdf(&b, &sampler);
        EXPECT_EQ(b.directionState, AbstractBsdf::Passthrough);
        // On an eye path kE is the known direction and kL the one written; on a light path the
        // roles swap. The written one must be the exact negation, so no tolerance is given.
        EXPECT_EQ(eye ? b.kL : b.kE, -(eye ? b.kE : b.kL));
        EXPECT_EQ(pdfOf(null, b), 1.f);
        // Only the pending scale changes, by 1 / |cos| of the written direction.
        StokesVectors sv = unitStokes(true);
        null.multiply(&sv, b);
        // The written direction lies on the other side of the surface, hence the absolute value: a
        // z of -0.5 gives a scale of 2.
        EXPECT_FLOAT_EQ(sv.scale, 1.f / std::fabs(toOf(b).z));
        EXPECT_EQ(sv.vectors[0].x[0], 1.f);
        EXPECT_EQ(sv.vectors[0].y[0], 0.6f);
        EXPECT_EQ(sv.vectors[0].w[0], 0.8f);
        EXPECT_EQ(null.decay(b, fromOf(b), eye), 1.f);
        EXPECT_FALSE(null.hasZeroTransmission(b));
        EXPECT_TRUE(null.isPureSpecular(b));
        EXPECT_TRUE(null.mayHavePassthrough(false));
        EXPECT_EQ(null.passthroughProba(b, b.kE), 1.f);
    }
    // Any other kind, or a grazing passthrough, carries nothing.
    for (const Bounce& b : {pair(Vec3f(0.f, 0.f, 1.f), Vec3f(0.f, 0.f, 1.f), AbstractBsdf::NonSpecular),
                            pair(Vec3f(1.f, 0.f, 0.f), Vec3f(-1.f, 0.f, 0.f), AbstractBsdf::Passthrough)}) {
        StokesVectors sv = unitStokes();
        null.multiply(&sv, b);
        EXPECT_EQ(intensity(sv), 0.f);
        // For the grazing pair z is 0 and 1 / |cos| would be infinite, so the zero has to come
        // from the vectors while the scale stays finite.
        EXPECT_EQ(sv.scale, 1.f);
    }
    EXPECT_EQ(pdfOf(null, pair(Vec3f(0.f, 0.f, 1.f), Vec3f(0.f, 0.f, 1.f), AbstractBsdf::NonSpecular)), 0.f);
}

TEST_F(SmallBsdfs, BlackEndsEveryPath)
{
    BlackBsdf black("b");
    ASSERT_TRUE(black.prepare(*context()));
    RandomSampler sampler;
    Bounce b = pair(Vec3f(0.f, 0.6f, 0.8f), Vec3f(0.8f, 0.f, 0.6f), AbstractBsdf::NotSampled);
    // Kept to show that an absorbed draw changes the state alone and leaves all four direction
    // fields as they were.
    const Bounce before = b;
    black.samplePdf(&b, &sampler);
    EXPECT_EQ(b.directionState, AbstractBsdf::Absorbed);
    EXPECT_EQ(b.kE, before.kE);
    EXPECT_EQ(b.kL, before.kL);
    EXPECT_EQ(b.kEt, before.kEt);
    EXPECT_EQ(b.kLt, before.kLt);
    for (uint32_t kind : {AbstractBsdf::NonSpecular, AbstractBsdf::Passthrough}) {
        b.directionState = kind;
        StokesVectors sv = unitStokes(true);
        // Starting from 2 makes the check for 1 below prove that multiply resets the pending scale
        // instead of merely leaving it.
        sv.scale = 2.f;
        black.multiply(&sv, b);
        EXPECT_EQ(intensity(sv), 0.f);
        EXPECT_EQ(sv.vectors[0].w[0], 0.f);
        EXPECT_EQ(sv.scale, 1.f);
        EXPECT_EQ(pdfOf(black, b), 0.f);
    }
    // The state is still Passthrough from the last turn of the loop, so these answers hold even
    // for a bounce marked as passing through.
    EXPECT_EQ(black.decay(b, b.kEt, true), 0.f);
    EXPECT_TRUE(black.hasZeroTransmission(b));
    EXPECT_FALSE(black.isPureSpecular(b));
    EXPECT_FALSE(black.mayHavePassthrough(true));
    EXPECT_EQ(black.passthroughProba(b, b.kE), 0.f);
    // The preparation tells light transport these answers, so that it does
    // not ask them at every vertex.
    EXPECT_EQ(black.fixedAnswers, AbstractBsdf::NeverPassthrough | AbstractBsdf::NeverPureSpecular |
                                      AbstractBsdf::NeverTransmits | AbstractBsdf::Depolarizing |
                                      AbstractBsdf::NeverDispersedPdf);
    EXPECT_FALSE(black.polarized());
    EXPECT_FALSE(black.hasDispersedPdf(b));
}

// A double-sided BSDF of the given sides, prepared.
std::unique_ptr<DoubleSidedBsdf> sided(const std::shared_ptr<AbstractBsdf>& front,
                                       const std::shared_ptr<AbstractBsdf>& back)
{
    auto d = std::make_unique<DoubleSidedBsdf>("d");
    // A null side leaves the node's default child in place, which is black. The callers name their
    // nodes "front" and "back", the names under which the sides are held.
    if (front) {
        EXPECT_TRUE(d->setChild(front));
    }
    if (back) {
        EXPECT_TRUE(d->setChild(back));
    }
    // Preparation comes after both children are set. The checks are EXPECT because GoogleTest's
    // ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(d->prepare(*context()));
    return d;
}

std::shared_ptr<LambertianBsdf> grey(const std::string& name, float rho)
{
    auto l = std::make_shared<LambertianBsdf>(name);
    // The constant filter is the albedo, so the BRDF is rho / pi: 0.2 gives about 0.0637.
    l->setChild(std::make_shared<ConstantFilterShader>("diffuse", rho));
    return l;
}

TEST_F(SmallBsdfs, DoubleSidedChoosesTheSideOfTheArrivingPath)
{
    RandomSampler sampler;
    // The default is black on both sides.
    {
        DoubleSidedBsdf d("d");
        ASSERT_TRUE(d.prepare(*context()));
        Bounce b = vertex(Vec3f(0.f, 0.f, 1.f));
        d.samplePdf(&b, &sampler);
        EXPECT_EQ(b.directionState, AbstractBsdf::Absorbed);
        StokesVectors sv = unitStokes();
        // Both directions lie on the normal, so the zero comes from the black side and not from
        // the rule for opposite sides.
        d.multiply(&sv, pair(Vec3f(0.f, 0.f, 1.f), Vec3f(0.f, 0.f, 1.f), AbstractBsdf::NonSpecular));
        EXPECT_EQ(intensity(sv), 0.f);
        EXPECT_FALSE(d.polarized());
    }
    // Front 0.2, back 0.6: the value and decay tell the side. On a vertex hit
    // from the back (shading normal flipped toward the ray) a from-direction
    // above the shading plane is on the back side.
    auto d = sided(grey("front", 0.2f), grey("back", 0.6f));
    struct Case
    {
        const char* name;
        bool backFace;
        bool eyePath;
        float expected;
    };
    const Case cases[] = {
        {"front hit, eye path", false, true, 0.2f},
        {"front hit, light path", false, false, 0.2f},
        {"back hit, eye path", true, true, 0.6f},
        {"back hit, light path", true, false, 0.6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bounce b = vertex(Vec3f(0.2f, 0.1f, 0.9f), c.eyePath, c.backFace);
        // Asked before sampling, since decay needs just the known direction.
        EXPECT_FLOAT_EQ(d->decay(b, fromOf(b), c.eyePath), c.expected);
        d->samplePdf(&b, &sampler);
        ASSERT_EQ(b.directionState, AbstractBsdf::NonSpecular);
        StokesVectors sv = unitStokes();
        d->multiply(&sv, b);
        EXPECT_FLOAT_EQ(intensity(sv), c.expected * 0.31830987f);
        // The density is cos / pi for either albedo, so value times cosine over density is the
        // albedo itself, 0.2 or 0.6.
        EXPECT_FLOAT_EQ(pdfOf(*d, b), std::fabs(toOf(b).z) * 0.31830987f);
    }
    const Bounce b = vertex(Vec3f(0.f, 0.f, 1.f));
    EXPECT_TRUE(d->hasZeroTransmission(b));
    EXPECT_FALSE(d->mayHavePassthrough(true));
    EXPECT_EQ(d->passthroughProba(b, b.kE), 0.f);
    // A grazing pair has density 0, while the product is the chosen side's
    // (a reflecting side gives nothing either).
    const Bounce graze = pair(Vec3f(0.f, 0.6f, 0.8f), Vec3f(1.f, 0.f, 0.f), AbstractBsdf::NonSpecular);
    EXPECT_EQ(pdfOf(*d, graze), 0.f);
    // Opposite sides: nothing, whatever the sides could do.
    StokesVectors sv = unitStokes();
    d->multiply(&sv, pair(Vec3f(0.f, 0.6f, 0.8f), Vec3f(0.f, 0.6f, -0.8f), AbstractBsdf::NonSpecular));
    EXPECT_EQ(intensity(sv), 0.f);
}

TEST_F(SmallBsdfs, DoubleSidedAbsorbsWhatASideLetsThrough)
{
    RandomSampler sampler;
    auto d = sided(std::make_shared<NullBsdf>("front"), nullptr);
    Bounce b = vertex(Vec3f(0.f, 0.3f, 0.9f));
    d->samplePdf(&b, &sampler);
    // The null front alone would answer Passthrough, as its own test shows; the two-sided node
    // turns that into absorption, and likewise reports zero transmission where the null BSDF
    // denies it.
    EXPECT_EQ(b.directionState, AbstractBsdf::Absorbed);
    EXPECT_TRUE(d->hasZeroTransmission(b));
    // The side's own answers otherwise pass on.
    EXPECT_TRUE(d->isPureSpecular(b));

    // A missing side fails the preparation.
    DoubleSidedBsdf broken("x");
    // A new node already has both sides, so one must be taken away to get a missing side.
    ASSERT_TRUE(broken.removeChild("back"));
    EXPECT_FALSE(broken.prepare(*context()));
}

} // namespace
