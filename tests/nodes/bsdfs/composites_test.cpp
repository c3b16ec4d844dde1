// The blend and additive BSDFs: the mixtures they sample and evaluate, their
// member choice, and what they do with lists that are empty or too long.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "nodes/bsdfs/additivebsdf.h"
#include "nodes/bsdfs/blackbsdf.h"
#include "nodes/bsdfs/blendbsdf.h"
#include "nodes/bsdfs/glossybsdf.h"
#include "nodes/bsdfs/lambertianbsdf.h"
#include "nodes/bsdfs/lambertiantransmitterbsdf.h"
#include "nodes/bsdfs/nullbsdf.h"
#include "nodes/bsdfs/simpleisotablebsdf.h"
#include "nodes/bsdfs/specularbsdf.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "nodes/scalarshaders/uniformscalarshader.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"
#include "tests/support/logcapture.h"
#include "tests/support/sequencecounter.h"

using namespace BsdfTest;
using GableTypes::Value;

namespace {

constexpr float kInvPi = 0.31830987f;

class Composites : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

template <class T>
std::shared_ptr<T> diffuse(const std::string& name, float rho)
{
    auto b = std::make_shared<T>(name);
    b->setChild(std::make_shared<ConstantFilterShader>("diffuse", rho));
    return b;
}

// A BSDF that asks for the vertex's polarisation frame and does nothing else.
class PolarisingBsdf : public DeclaredNode<PolarisingBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "testpolarising";
    using DeclaredNode::DeclaredNode;
    bool polarized() const override { return true; }
};

std::unique_ptr<BlendBsdf> blendOf(const std::vector<AbstractSceneNode::ConstPtr>& members, float value)
{
    auto b = std::make_unique<BlendBsdf>("blend");
    for (const auto& m : members)
        EXPECT_TRUE(b->setChild(m));
    EXPECT_TRUE(b->setChild(std::make_shared<UniformScalarShader>("blend", value)));
    EXPECT_TRUE(b->prepare(*context()));
    return b;
}

// The value of a BSDF for a normal-incidence reflection pair.
float reflected(const AbstractBsdf& b)
{
    StokesVectors sv = unitStokes();
    b.multiply(&sv, pair(Vec3f(0.f, 0.f, 1.f), Vec3f(0.f, 0.f, 1.f), AbstractBsdf::NonSpecular));
    return intensity(sv);
}

TEST_F(Composites, BlendPositionSelectsNeighbouringMembers)
{
    auto a = diffuse<LambertianBsdf>("bsdf1", 0.1f);
    auto b = diffuse<LambertianBsdf>("bsdf2", 0.5f);
    auto c = diffuse<LambertianBsdf>("bsdf3", 0.9f);
    struct Case
    {
        std::vector<AbstractSceneNode::ConstPtr> members;
        float value;
        float expected; // albedo of the mixture
    };
    const Case cases[] = {
        {{a}, 0.7f, 0.1f},          {{a, b}, 0.25f, 0.2f},   {{a, b}, 1.f, 0.5f},  {{a, b, c}, 0.5f, 0.5f},
        {{a, b, c}, 0.75f, 0.7f},   {{a, b}, -0.3f, 0.1f},   {{a, b}, 7.f, 0.5f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.members.size() << " members at " << k.value);
        auto blend = blendOf(k.members, k.value);
        const Bounce v = vertex(Vec3f(0.f, 0.f, 1.f));
        EXPECT_NEAR(blend->decay(v, v.kEt, true), k.expected, 1e-6f);
        EXPECT_NEAR(reflected(*blend), k.expected * kInvPi, 1e-6f);
    }
    // One member: no number is drawn to choose it.
    auto single = blendOf({a}, 0.7f);
    RandomSampler numbers;
    CountingSampler sampler(&numbers);
    Bounce v = vertex(Vec3f(0.f, 0.f, 1.f));
    single->samplePdf(&v, &sampler);
    EXPECT_EQ(sampler.taken, 2); // the Lambertian's own sphere sample only
}

// A simple isotropic table of 0.5 / pi on polar angles of 0, 30, 60 and 90
// degrees.
std::shared_ptr<SimpleIsoTableBsdf> simpleTable(const std::string& name)
{
    auto table = std::make_shared<SimpleIsoTableBsdf>(name);
    auto column = [](const char* label, const std::vector<double>& rows) {
        Value::Table t{label};
        t.resizeRows(rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            t.set(0u, i, Value(rows[i]));
        return Value(t);
    };
    const std::vector<double> degrees{0.0, 30.0, 60.0, 90.0};
    EXPECT_TRUE(table->setParameter("theta_in", column("theta_in", degrees)));
    EXPECT_TRUE(table->setParameter("theta_out", column("theta_out", degrees)));
    EXPECT_TRUE(table->setParameter("num_phi_out", Value(1)));
    EXPECT_TRUE(table->setParameter("phi_out_sym", Value(1)));
    EXPECT_TRUE(table->setParameter("values", column("values", std::vector<double>(16, 0.5 * kInvPi))));
    EXPECT_TRUE(table->setChild(std::make_shared<UniformSpectrum>("primary0", 1.f)));
    return table;
}

TEST_F(Composites, BlendDrawsTakeOneCountOfNumbersWhicheverMemberDraws)
{
    // A Lambertian draw takes two numbers, a table's three and a specular
    // one's a branching test: the blend pads its member's draw to the most
    // any member takes, and chooses the member from a number beside the
    // sequence, so the numbers after the draw keep their dimensions
    // whichever member drew.
    struct Case
    {
        const char* name;
        std::vector<AbstractSceneNode::ConstPtr> members;
        int numbers;
    };
    const Case cases[] = {
        {"lambertian and table", {diffuse<LambertianBsdf>("bsdf1", 0.5f), simpleTable("bsdf2")}, 3},
        {"table and lambertian", {simpleTable("bsdf1"), diffuse<LambertianBsdf>("bsdf2", 0.5f)}, 3},
        {"lambertian and glossy", {diffuse<LambertianBsdf>("bsdf1", 0.5f), std::make_shared<GlossyBsdf>("bsdf2")}, 3},
        {"lambertian and specular",
         {diffuse<LambertianBsdf>("bsdf1", 0.5f), std::make_shared<SpecularBsdf>("bsdf2")}, 3},
        {"lambertian and black", {diffuse<LambertianBsdf>("bsdf1", 0.5f), std::make_shared<BlackBsdf>("bsdf2")}, 2},
        {"two lambertians", {diffuse<LambertianBsdf>("bsdf1", 0.5f), diffuse<LambertianBsdf>("bsdf2", 0.9f)}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto blend = blendOf(c.members, 0.5f);
        EXPECT_EQ(blend->drawNumbers(), c.numbers);
        SequenceCounter<RandomSampler> sampler;
        for (int i = 0; i < 400; ++i) {
            Bounce b = vertex(Vec3f(0.3f, 0.2f, 0.9f), i % 2 == 0);
            const long before = sampler.taken;
            blend->samplePdf(&b, &sampler);
            ASSERT_EQ(sampler.taken - before, c.numbers);
        }
    }
    // Nested: the inner blend's draw is padded within the outer one's.
    auto inner = std::make_shared<BlendBsdf>("bsdf2");
    EXPECT_TRUE(inner->setChild(diffuse<LambertianBsdf>("bsdf1", 0.5f)));
    EXPECT_TRUE(inner->setChild(simpleTable("bsdf2")));
    auto outer = blendOf({std::make_shared<BlackBsdf>("bsdf1"), inner}, 0.5f);
    EXPECT_EQ(outer->drawNumbers(), 3);
    SequenceCounter<RandomSampler> sampler;
    for (int i = 0; i < 200; ++i) {
        Bounce b = vertex(Vec3f(0.f, 0.6f, 0.8f));
        const long before = sampler.taken;
        outer->samplePdf(&b, &sampler);
        ASSERT_EQ(sampler.taken - before, 3);
    }
}

TEST_F(Composites, BlendSamplesAndEvaluatesTheSameMixture)
{
    // White Lambertian and black at 0.25: a quarter of the samples end on
    // the black member, and f cos / pdf of the rest is exactly 1.
    auto blend = blendOf({diffuse<LambertianBsdf>("bsdf1", 1.f), std::make_shared<BlackBsdf>("bsdf2")}, 0.25f);
    RandomSampler sampler(17);
    Bounce b = vertex(Vec3f(0.3f, 0.2f, 0.9f));
    const int n = 40000;
    double sum = 0.0;
    int absorbed = 0;
    for (int i = 0; i < n; ++i) {
        blend->samplePdf(&b, &sampler);
        if (b.directionState == AbstractBsdf::Absorbed) {
            ++absorbed;
            continue;
        }
        const float pdf = pdfOf(*blend, b);
        ASSERT_NEAR(pdf, 0.75f * b.kLt.z * kInvPi, 1e-6f);
        StokesVectors sv = unitStokes();
        blend->multiply(&sv, b);
        const double e = intensity(sv) * b.kLt.z / pdf;
        ASSERT_NEAR(e, 1.0, 1e-5);
        sum += e;
    }
    EXPECT_NEAR(double(absorbed) / n, 0.25, 0.01);
    EXPECT_NEAR(sum / n, 0.75, 0.01);
    // Where neither member has a density the ratios stay 1.
    const Bounce grazing = pair(Vec3f(0.f, 0.f, 1.f), Vec3f(1.f, 0.f, 0.f), AbstractBsdf::NonSpecular);
    EXPECT_TRUE(blend->dispersionPdfRatios(grazing) == 1.f);
}

TEST_F(Composites, BlendFlagsMessagesAndDefaults)
{
    // Polarising when any member is; a passthrough when any member may.
    auto mixed = blendOf({diffuse<LambertianBsdf>("bsdf1", 0.5f), std::make_shared<PolarisingBsdf>("bsdf2")}, 0.5f);
    EXPECT_TRUE(mixed->polarized());
    EXPECT_FALSE(mixed->mayHavePassthrough(true));
    auto clear = blendOf({diffuse<LambertianBsdf>("bsdf1", 0.5f), std::make_shared<NullBsdf>("bsdf2")}, 0.5f);
    EXPECT_FALSE(clear->polarized());
    EXPECT_TRUE(clear->mayHavePassthrough(true));
    EXPECT_TRUE(clear->mayHavePassthrough(false));
    const Bounce v = vertex(Vec3f(0.f, 0.f, 1.f));
    EXPECT_FLOAT_EQ(clear->passthroughProba(v, v.kE), 0.5f);
    EXPECT_FALSE(clear->hasZeroTransmission(v));
    EXPECT_FALSE(clear->isPureSpecular(v));

    // Members in the order "bsdf2", "bsdf1": three warnings, list order kept.
    {
        LogScope log;
        auto swapped = blendOf({diffuse<LambertianBsdf>("bsdf2", 0.2f), diffuse<LambertianBsdf>("bsdf1", 0.8f)}, 0.f);
        EXPECT_EQ(log.taken(), (std::vector<std::string>{
                                   "Blend BSDF first child is called \"bsdf2\" and second \"bsdf1\"",
                                   "This may be due to a file from a previous Lyric version written in the wrong order",
                                   "Please check if this is intentional"}));
        EXPECT_NEAR(reflected(*swapped), 0.2f * kInvPi, 1e-7f);
    }
    // No member: a black one named "default" joins at preparation.
    BlendBsdf empty("e");
    ASSERT_TRUE(empty.prepare(*context()));
    ASSERT_EQ(empty.listChildren().size(), 1u);
    EXPECT_EQ(empty.listChildren()[0]->name(), "default");
    EXPECT_EQ(empty.listChildren()[0]->typeName(), "black");
    EXPECT_EQ(reflected(empty), 0.f);
    // Without the blend shader it does not prepare.
    BlendBsdf noShader("n");
    ASSERT_TRUE(noShader.removeChild("blend"));
    EXPECT_FALSE(noShader.prepare(*context()));

    // The obsolete step mode.
    LogScope log;
    BlendBsdf b("b");
    EXPECT_TRUE(b.setParameter("forcestep", Value(false)));
    EXPECT_TRUE(log.taken().empty());
    EXPECT_FALSE(b.setParameter("forcestep", Value(true)));
    EXPECT_TRUE(LogCapture::instance().contains(
        "Blend BSDF must have forcestep=\"false\" since version 5.4.0, use Switch BSDF instead", kError));
    EXPECT_FALSE(b.setParameter("other", Value(true)));
    EXPECT_TRUE(b.parameters().empty());
}

std::unique_ptr<AdditiveBsdf> sumOf(const std::vector<AbstractSceneNode::ConstPtr>& members, bool ok = true)
{
    auto b = std::make_unique<AdditiveBsdf>("sum");
    for (const auto& m : members)
        EXPECT_TRUE(b->setChild(m));
    EXPECT_EQ(b->prepare(*context()), ok);
    return b;
}

TEST_F(Composites, AdditiveChoosesByDecayAndSumsTheProducts)
{
    // A reflector of 0.2 and a transmitter of 0.6: three quarters of the
    // samples are transmitted, and f cos / pdf averages to 0.8.
    auto sum = sumOf({diffuse<LambertianBsdf>("bsdf1", 0.2f), diffuse<LambertianTransmitterBsdf>("bsdf2", 0.6f)});
    RandomSampler sampler(23);
    Bounce b = vertex(Vec3f(-0.2f, 0.1f, 0.9f));
    const int n = 40000;
    double total = 0.0;
    int transmitted = 0;
    for (int i = 0; i < n; ++i) {
        sum->samplePdf(&b, &sampler);
        ASSERT_EQ(b.directionState, AbstractBsdf::NonSpecular);
        const float pdf = pdfOf(*sum, b);
        const bool through = b.kLt.z < 0.f;
        transmitted += through ? 1 : 0;
        ASSERT_NEAR(pdf, (through ? 0.75f : 0.25f) * std::fabs(b.kLt.z) * kInvPi, 1e-6f);
        StokesVectors sv = unitStokes();
        sum->multiply(&sv, b);
        total += intensity(sv) * std::fabs(b.kLt.z) / pdf;
    }
    EXPECT_NEAR(double(transmitted) / n, 0.75, 0.01);
    EXPECT_NEAR(total / n, 0.8, 1e-4);
    EXPECT_FALSE(sum->hasZeroTransmission(b));

    // Two reflectors add up, also beyond 1, and so do their decays.
    auto bright = sumOf({diffuse<LambertianBsdf>("bsdf1", 0.7f), diffuse<LambertianBsdf>("bsdf2", 0.6f)});
    EXPECT_NEAR(reflected(*bright), 1.3f * kInvPi, 1e-6f);
    EXPECT_FLOAT_EQ(bright->decay(b, b.kEt, true), 1.3f);
    // One member behaves as the member.
    auto one = sumOf({diffuse<LambertianBsdf>("bsdf1", 0.4f)});
    EXPECT_NEAR(reflected(*one), 0.4f * kInvPi, 1e-7f);
    const Bounce e = pair(Vec3f(0.f, 0.6f, 0.8f), Vec3f(0.f, 0.f, 1.f), AbstractBsdf::NonSpecular);
    EXPECT_FLOAT_EQ(pdfOf(*one, e), kInvPi);
    // Nothing to choose from: absorbed, density 0.
    auto dark = sumOf({diffuse<LambertianBsdf>("bsdf1", 0.f), diffuse<LambertianBsdf>("bsdf2", 0.f)});
    dark->samplePdf(&b, &sampler);
    EXPECT_EQ(b.directionState, AbstractBsdf::Absorbed);
    EXPECT_EQ(pdfOf(*dark, e), 0.f);
    EXPECT_TRUE(dark->dispersionPdfRatios(e) == 1.f);
}

TEST_F(Composites, AdditiveListLimits)
{
    // An empty list gets a black member.
    AdditiveBsdf empty("e");
    ASSERT_TRUE(empty.prepare(*context()));
    ASSERT_EQ(empty.listChildren().size(), 1u);
    EXPECT_EQ(empty.listChildren()[0]->typeName(), "black");
    EXPECT_EQ(reflected(empty), 0.f);
    // 32 members are fine, 33 are refused.
    for (unsigned count : {32u, 33u}) {
        SCOPED_TRACE(count);
        LogScope log;
        std::vector<AbstractSceneNode::ConstPtr> members;
        for (unsigned k = 0; k < count; ++k)
            members.push_back(diffuse<LambertianBsdf>("bsdf" + std::to_string(k + 1), 0.01f));
        auto sum = sumOf(members, count <= AdditiveBsdf::maxBsdfs);
        EXPECT_EQ(log.count("Additive BSDF cannot have more than 32 members"), count > 32 ? 1u : 0u);
        // A refused list is never sampled.
        RandomSampler sampler;
        Bounce b = vertex(Vec3f(0.f, 0.f, 1.f));
        sum->samplePdf(&b, &sampler);
        EXPECT_EQ(b.directionState, count > 32 ? AbstractBsdf::Absorbed : AbstractBsdf::NonSpecular);
    }
    // Flags: polarising or passing through when any member does.
    auto mixed = sumOf({std::make_shared<NullBsdf>("bsdf1"), std::make_shared<PolarisingBsdf>("bsdf2")});
    EXPECT_TRUE(mixed->polarized());
    EXPECT_TRUE(mixed->mayHavePassthrough(false));
    const Bounce v = vertex(Vec3f(0.f, 0.f, 1.f));
    EXPECT_FALSE(mixed->isPureSpecular(v));
    EXPECT_EQ(mixed->passthroughProba(v, v.kE), 1.f);
}

} // namespace
