// The specular BSDF: mirror, Snell refraction and thin-sheet pass-through,
// the branch floor "irtrmin_tweak", Fresnel-weighted energy and dispersion.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "nodes/bsdfs/specularbsdf.h"
#include "nodes/interfacelaws/simpleinterfacelaw.h"
#include "nodes/media/abstractmedium.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"
#include "tests/support/logcapture.h"

using namespace BsdfTest;
using GableTypes::Value;

namespace {

// Holds no per-test state; SetUpTestSuite runs once, before the first test, so built-in types are
// registered when the last test asks createObject for "specular". The tests build a vertex with
// interfaceVertex, let samplePdf choose an event on it, then question pdf and multiply about that
// same vertex.
class Specular : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// Gives the same index at every wavelength even when dispersive is set. A dispersion test
// therefore exercises the reaction to isDispersive() itself, not to indices that differ between
// lanes.
class IndexMedium : public AbstractMedium
{
public:
    IndexMedium(float index, bool dispersive = false) : AbstractMedium("m"), index(index), dispersive(dispersive) {}
    float n(unsigned int) const override { return index; }
    SSVec packedN(unsigned int) const override { return SSVec(index); }
    bool isDispersive() const override { return dispersive; }
    float index;
    bool dispersive;
};

// Both media are dereferenced, so neither may be null. The vertex stores the bare pointers, so the
// media must outlive it.
Bounce interfaceVertex(const Vec3f& known, const AbstractMedium* front, const AbstractMedium* back, bool eye = true)
{
    Bounce b = vertex(known, eye);
    b.frontMedium = front;
    b.backMedium = back;
    // The flag separates a real interface from a thin sheet: 1 against 1.5 sets it, 1.33 against
    // 1.33 does not. A dispersive medium sets it even when both sides share the index at argument
    // 0.
    if (front->n(0) != back->n(0) || front->isDispersive() || back->isDispersive())
        b.flags |= Bounce::IndexChange;
    return b;
}

// The law and the floor are set before prepare, so the node is prepared with its final settings.
// The checks are EXPECT because the ASSERT macros return without a value and cannot be used in a
// function that returns one.
std::unique_ptr<SpecularBsdf> prepared(float tweak = 0.f, bool schlick = false)
{
    auto b = std::make_unique<SpecularBsdf>("s");
    if (schlick) {
        EXPECT_TRUE(b->setChild(std::make_shared<SimpleInterfaceLaw>("intlaw")));
    }
    EXPECT_TRUE(b->setParameter("irtrmin_tweak", Value(tweak)));
    EXPECT_TRUE(b->prepare(*context()));
    return b;
}

// A sampler for events that leave no choice. ADD_FAILURE does not stop the test, so next() still
// returns a usable number after reporting the draw.
class NoDraws : public RandomSampler
{
public:
    double next() override
    {
        ADD_FAILURE() << "a number was drawn";
        return 0.5;
    }
};

TEST_F(Specular, MirrorRefractionAndFresnelEnergy)
{
    // Reflection is the exact mirror with kind 5, refraction obeys Snell's
    // law; the sampled frequency and the reported probability of each event
    // are the Fresnel reflectance, and multiply of each event times its
    // cosine over the event probability (the Monte Carlo weight) sums with
    // the other event to the unit energy a lossless interface keeps.
    auto glass = prepared();
    const IndexMedium air(1.f), dense(1.5f);
    struct Case
    {
        float sinI;
        const AbstractMedium* front;
        const AbstractMedium* back;
        bool eye;
    };
    // The cases cover both crossing directions and both path kinds, all short of total reflection.
    // The steepest from inside is 0.6, where the refracted sine is 0.6 * 1.5 = 0.9, still below 1.
    const Case cases[] = {{0.f, &air, &dense, true}, {0.5f, &air, &dense, true}, {0.9f, &air, &dense, false},
                          {0.3f, &dense, &air, false}, {0.6f, &dense, &air, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sinI);
        const float cosI = std::sqrt(1.f - c.sinI * c.sinI);
        const Vec3f d(c.sinI, 0.f, cosI);
        const double n1 = c.front->n(0), n2 = c.back->n(0);
        const double R = fresnelReflectance(cosI, n1, n2);
        RandomSampler sampler(7);
        int reflections = 0;
        const int N = 20000;
        // Zero marks an event whose weight has not been measured yet; the second loop runs until
        // both entries are filled or its 2000 draws are used up.
        double energy[2] = {0.0, 0.0};
        for (int i = 0; i < N; ++i) {
            Bounce b = interfaceVertex(d, c.front, c.back, c.eye);
            glass->samplePdf(&b, &sampler);
            // From is the known direction and to the sampled one, so the checks below read the
            // same for eye and light paths.
            const Vec3f& from = fromOf(b);
            const Vec3f& to = toOf(b);
            ASSERT_NEAR(to.length(), 1.f, 1e-5f);
            const float p = pdfOf(*glass, b);
            if (b.directionState == AbstractBsdf::SpecularReflection) {
                ++reflections;
                // Exact equality is possible because the mirror only flips the signs of x and y;
                // no rounding enters.
                ASSERT_EQ(to.x, -from.x);
                ASSERT_EQ(to.y, -from.y);
                ASSERT_EQ(to.z, from.z);
                ASSERT_NEAR(p, R, 2e-4);
            } else {
                ASSERT_EQ(b.directionState, AbstractBsdf::SpecularRefraction);
                const double sinT = std::sqrt(to.x * to.x + to.y * to.y);
                // From air at sine 0.5 into index 1.5, the refracted sine must be 0.5 / 1.5 =
                // 0.333.
                ASSERT_NEAR(n2 * sinT, n1 * c.sinI, 1e-5);
                ASSERT_LT(to.z * from.z, 0.f);
                ASSERT_NEAR(p, 1.0 - R, 2e-4);
            }
        }
        // The tolerance is four standard deviations of a binomial share. At normal incidence R is
        // 0.04, which gives 4 * sqrt(0.04 * 0.96 / 20000), about 0.0055. The 1e-9 keeps it above
        // zero if R were 0 or 1.
        EXPECT_NEAR(double(reflections) / N, R, 4.0 * std::sqrt(R * (1 - R) / N) + 1e-9);
        // The weighted values of the two events: R and 1 - R.
        for (int i = 0; i < 2000 && (energy[0] == 0.0 || energy[1] == 0.0); ++i) {
            Bounce b = interfaceVertex(d, c.front, c.back, c.eye);
            glass->samplePdf(&b, &sampler);
            // multiply scales the packet in place, so each draw needs a fresh unit packet.
            StokesVectors sv = unitStokes();
            glass->multiply(&sv, b);
            const bool refl = b.directionState == AbstractBsdf::SpecularReflection;
            // The event probability is not divided out here, so w is the event's share of the
            // energy, R or 1 - R, and not 1. For an eye path from air into index 1.5, the factor
            // put back below is 2.25.
            double w = intensity(sv) * std::fabs(toOf(b).z);
            // Light paths carry no radiance scaling; undo it on eye paths.
            if (c.eye && !refl)
                w *= (n2 / n1) * (n2 / n1);
            energy[refl ? 0 : 1] = w;
        }
        // An event that never came up leaves its entry at 0 and fails here.
        EXPECT_NEAR(energy[0], R, 2e-3);
        EXPECT_NEAR(energy[1], 1.0 - R, 2e-3);
        EXPECT_NEAR(energy[0] + energy[1], 1.0, 3e-3);
    }
}

TEST_F(Specular, TotalInternalReflectionAndGrazingInput)
{
    auto glass = prepared();
    const IndexMedium air(1.f), dense(1.5f);
    // The sine is 0.866 and 1.5 * 0.866 = 1.3 exceeds 1, so no refracted direction exists.
    // Reflection is the one event left: its probability is exactly 1 and it must be chosen without
    // a draw.
    Bounce b = interfaceVertex(Vec3f(std::sqrt(0.75f), 0.f, 0.5f), &dense, &air);
    NoDraws none;
    glass->samplePdf(&b, &none);
    EXPECT_EQ(b.directionState, AbstractBsdf::SpecularReflection);
    EXPECT_EQ(pdfOf(*glass, b), 1.f);
    // Only the event kind changes while the directions stay, which shows that the density depends
    // on directionState. A refraction that cannot happen and a non-specular event both have
    // density 0.
    b.directionState = AbstractBsdf::SpecularRefraction;
    EXPECT_EQ(pdfOf(*glass, b), 0.f);
    b.directionState = AbstractBsdf::NonSpecular;
    EXPECT_EQ(pdfOf(*glass, b), 0.f);

    // |z| a hair above 1 is normal incidence: the refraction goes straight down.
    Bounce n = interfaceVertex(Vec3f(0.f, 0.f, 1.f), &air, &dense);
    // Written straight into the field after the vertex is built. The literal rounds to the next
    // float above 1, so 1 - z * z is slightly negative and its square root would be NaN unless
    // clamped.
    n.kEt = Vec3f(0.f, 0.f, 1.0000001f);
    RandomSampler sampler(3);
    for (int i = 0; i < 50; ++i) {
        // Each draw starts from an untouched copy, so an earlier event leaves nothing behind in
        // the vertex.
        Bounce c = n;
        glass->samplePdf(&c, &sampler);
        if (c.directionState == AbstractBsdf::SpecularRefraction) {
            EXPECT_EQ(c.kLt.z, -1.f);
            EXPECT_NEAR(pdfOf(*glass, c), 1.0 - fresnelReflectance(1.0, 1.0, 1.5), 1e-5);
            break;
        }
    }
}

TEST_F(Specular, KnownDirectionBelowTheShadingPlaneRefractsAcross)
{
    auto glass = prepared();
    const IndexMedium air(1.f), dense(1.5f);
    RandomSampler sampler(11);
    int refractions = 0;
    for (int i = 0; i < 200; ++i) {
        // The known direction has negative z, so a refraction has to come out at positive z. A
        // result with a fixed sign of z would pass the other tests with known directions above the
        // plane and fail here.
        Bounce b = interfaceVertex(Vec3f(0.4f, 0.f, -0.8f), &air, &dense);
        glass->samplePdf(&b, &sampler);
        if (b.directionState != AbstractBsdf::SpecularRefraction)
            continue;
        ++refractions;
        ASSERT_GT(b.kLt.z, 0.f);
        ASSERT_NEAR(b.kLt.length(), 1.f, 1e-5f);
    }
    // Makes sure the loop did check some refractions, since reflections are skipped.
    EXPECT_GT(refractions, 0);
}

TEST_F(Specular, ThinSheetAndTheBranchFloor)
{
    // A Schlick law of r0 0.04 at normal incidence on a thin sheet: the
    // floor 0.1 lifts the reflection branch to 0.1.
    const IndexMedium same(1.33f);
    {
        auto sheet = prepared(0.1f, true);
        Bounce b = interfaceVertex(Vec3f(0.f, 0.f, 1.f), &same, &same);
        // Precondition of this block: with equal, non-dispersive media the surface acts as a thin
        // sheet, and the other event is Passthrough instead of SpecularRefraction.
        ASSERT_FALSE(b.hasFlag(Bounce::IndexChange));
        RandomSampler sampler(9);
        int reflections = 0;
        const int N = 20000;
        for (int i = 0; i < N; ++i) {
            Bounce c = b;
            sheet->samplePdf(&c, &sampler);
            if (c.directionState == AbstractBsdf::SpecularReflection) {
                ++reflections;
                ASSERT_NEAR(pdfOf(*sheet, c), 0.1f, 1e-6f);
            } else {
                ASSERT_EQ(c.directionState, AbstractBsdf::Passthrough);
                // A thin sheet does not bend the path, so the direction is the exact negation. Its
                // probability is the rest after the lifted branch, 1 - 0.1 = 0.9.
                ASSERT_EQ(c.kLt, -c.kEt);
                ASSERT_NEAR(pdfOf(*sheet, c), 0.9f, 1e-6f);
            }
        }
        // 0.09 is the variance 0.1 * 0.9 of one draw, so the tolerance is about 0.0085. An
        // unlifted share of 0.04 would fall well outside it.
        EXPECT_NEAR(double(reflections) / N, 0.1, 4.0 * std::sqrt(0.09 / N));
        EXPECT_NEAR(sheet->passthroughProba(b, b.kEt), 0.9f, 1e-6f);
        // The argument says whether the media differ: pass-through is possible for equal media and
        // ruled out otherwise.
        EXPECT_TRUE(sheet->mayHavePassthrough(false));
        EXPECT_FALSE(sheet->mayHavePassthrough(true));
    }
    struct Case
    {
        float tweak, r, expected;
    };
    // The floor t clamps r to [t, 1 - t]: with 0.1, 0.95 becomes 0.9 and 0.5 stays. Exactly 0 and
    // 1 are left alone, so an impossible event is never given a share, and a floor of 0 changes
    // nothing.
    const Case cases[] = {{0.5f, 0.04f, 0.5f}, {0.5f, 0.97f, 0.5f}, {0.5f, 0.f, 0.f}, {0.5f, 1.f, 1.f},
                          {0.1f, 0.95f, 0.9f}, {0.1f, 0.5f, 0.5f},  {0.f, 0.04f, 0.04f}};
    for (const Case& c : cases) {
        SpecularBsdf s("s");
        s.irtrmin_tweak = c.tweak;
        EXPECT_EQ(s.clampBranch(c.r), c.expected) << c.tweak << " " << c.r;
    }
    // A pass-through kind where the media differ is no event of this surface.
    auto glass = prepared();
    const IndexMedium air(1.f), dense(1.5f);
    Bounce b = interfaceVertex(Vec3f(0.f, 0.f, 1.f), &air, &dense);
    // The direction is a perfect straight pass, so the zeros below come from the index change and
    // not from a wrong direction.
    b.setKLt(Vec3f(0.f, 0.f, -1.f));
    b.directionState = AbstractBsdf::Passthrough;
    EXPECT_EQ(pdfOf(*glass, b), 0.f);
    EXPECT_EQ(glass->passthroughProba(b, b.kEt), 0.f);
    StokesVectors sv = unitStokes();
    glass->multiply(&sv, b);
    EXPECT_EQ(intensity(sv), 0.f);
}

TEST_F(Specular, ReflectionOffDispersiveGlassTakesEachWavelengthsIndex)
{
    // A reflected path keeps all eight wavelengths of its packet; each must
    // get the Fresnel share of its own index, not the lead wavelength's.
    expectLaneByLaneReflection(*prepared());
}

TEST_F(Specular, ThinSheetInDispersiveGlassPassesEachWavelengthWithItsIndex)
{
    // Passed on with its constructor defaults, without the prepare call that prepared() makes.
    SpecularBsdf smooth("s");
    expectLaneByLanePassthrough(smooth);
}

TEST_F(Specular, DispersionKeepsTheLeadWavelength)
{
    auto glass = prepared();
    const IndexMedium air(1.f), prism(1.5f, true);
    Bounce b = interfaceVertex(Vec3f(0.f, 0.f, 1.f), &air, &prism);
    // The top three bits hold the lead lane, here 5, which the loops below expect to survive.
    b.wavelengthCode = (5u << 29) | 0x123456u;
    b.setKLt(Vec3f(0.f, 0.f, -1.f));
    b.directionState = AbstractBsdf::SpecularRefraction;
    EXPECT_TRUE(glass->hasDispersedPdf(b));
    // Other wavelengths would refract into other directions, so the sampled direction has
    // probability 0 for them and 1 relative to itself for the lead lane.
    const SSVec r = glass->dispersionPdfRatios(b);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(r[k], k == 5 ? 1.f : 0.f);
    StokesVectors sv = unitStokes();
    // The packet gets the vertex's code so that both name the same lead lane.
    sv.wavelengthCode = b.wavelengthCode;
    glass->multiply(&sv, b);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(sv.vectors[0].x[k] > 0.f, k == 5) << k;
    // The same vertex is turned into a reflection. The mirror direction does not depend on the
    // index, so every lane keeps its light and the ratios are all 1.
    b.setKLt(Vec3f(0.f, 0.f, 1.f));
    b.directionState = AbstractBsdf::SpecularReflection;
    EXPECT_FALSE(glass->hasDispersedPdf(b));
    EXPECT_TRUE(glass->dispersionPdfRatios(b) == 1.f);
    StokesVectors sr = unitStokes();
    sr.wavelengthCode = b.wavelengthCode;
    glass->multiply(&sr, b);
    for (int k = 0; k < 8; ++k)
        EXPECT_GT(sr.vectors[0].x[k], 0.f) << k;
}

TEST_F(Specular, ParametersChildrenAndTypeName)
{
    SpecularBsdf b("b");
    struct Case
    {
        Value value;
        bool ok;
        float stored;
    };
    // Numbers are clamped to [0, 0.5], so 0.7 is stored as 0.5 and still accepted. A string is
    // refused, yet the field becomes 0 and does not keep its former value.
    const Case cases[] = {{Value(0.7f), true, 0.5f},
                          {Value(-1.f), true, 0.f},
                          {Value(0.2f), true, 0.2f},
                          {Value(std::string("x")), false, 0.f}};
    for (const Case& c : cases) {
        // Reset to a value that no case expects, so the stored result must come from the call.
        b.irtrmin_tweak = 0.3f;
        EXPECT_EQ(b.setParameter("irtrmin_tweak", c.value), c.ok);
        EXPECT_FLOAT_EQ(b.irtrmin_tweak, c.stored);
    }
    // "transparent" and "polarized" are accepted below but are not listed as parameters.
    ASSERT_EQ(b.parameters().size(), 1u);
    EXPECT_EQ(b.parameters()[0]->name(), "irtrmin_tweak");
    EXPECT_FALSE(b.setParameter("nosuch", Value(1.f)));
    {
        LogScope log;
        EXPECT_TRUE(b.setParameter("transparent", Value(true)));
        EXPECT_TRUE(b.setParameter("polarized", Value(true)));
        EXPECT_TRUE(log.taken().empty());
        EXPECT_TRUE(b.setParameter("transparent", Value(false)));
        EXPECT_TRUE(log.contains(
            "transparent=\"false\" for specular materials is not supported anymore, use Reflective BSDF instead"));
        // A string that is no boolean is accepted too and logs the same message as false.
        EXPECT_TRUE(b.setParameter("polarized", Value(std::string("maybe"))));
        EXPECT_TRUE(log.contains("polarized=\"false\" for specular materials is obsolete and not supported anymore"));
    }
    // No child was set on this node, so the constructor must supply the interface law; without it
    // prepare fails, as the bare node below shows.
    ASSERT_TRUE(b.prepare(*context()));
    EXPECT_TRUE(b.polarized());
    EXPECT_TRUE(b.isPureSpecular(Bounce()));
    EXPECT_FALSE(b.hasZeroTransmission(Bounce()));
    // clone hands over a raw pointer, which the unique_ptr takes into ownership; s below only
    // borrows it.
    std::unique_ptr<AbstractSceneNode> copy(b.clone());
    auto* s = dynamic_cast<SpecularBsdf*>(copy.get());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->intlaw, b.intlaw);
    EXPECT_FLOAT_EQ(s->irtrmin_tweak, b.irtrmin_tweak);
    SpecularBsdf bare("x");
    ASSERT_TRUE(bare.removeChild("intlaw"));
    EXPECT_FALSE(bare.prepare(*context()));
    auto made = AbstractSceneNode::createObject("bsdf", "specular", "m");
    ASSERT_TRUE(dynamic_cast<SpecularBsdf*>(made.get()));
    EXPECT_EQ(made->typeName(), "specular");
}

} // namespace
