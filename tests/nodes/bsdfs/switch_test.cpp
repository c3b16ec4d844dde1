// The switch BSDF: which member the shader selects, that the member answers
// alone, and the flags, messages and defaults of the list.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "nodes/bsdfs/blackbsdf.h"
#include "nodes/bsdfs/lambertianbsdf.h"
#include "nodes/bsdfs/specularbsdf.h"
#include "nodes/bsdfs/switchbsdf.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "nodes/scalarshaders/uniformscalarshader.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"
#include "tests/support/logcapture.h"

using namespace BsdfTest;
using GableTypes::Value;

namespace {

// A Lambertian surface of reflectance rho has the value rho / pi, so 0.5 is expected as about
// 0.159.
constexpr float kInvPi = 0.31830987f;

// Registers the built-in types once, before the first test. The tests build a prepared switch with
// switchOf, whose constant shader value fixes the selected member, and tell members apart by
// reflectance or by sampled events.
class Switch : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

std::shared_ptr<LambertianBsdf> diffuse(const std::string& name, float rho)
{
    auto b = std::make_shared<LambertianBsdf>(name);
    b->setChild(std::make_shared<ConstantFilterShader>("diffuse", rho));
    return b;
}

// The order of members is the order of selection, so callers choose an index by position. The
// shader and the members go in before prepare, which has to see the complete list.
std::unique_ptr<SwitchBsdf> switchOf(const std::vector<AbstractSceneNode::ConstPtr>& members, float value)
{
    auto b = std::make_unique<SwitchBsdf>("switch");
    for (const auto& m : members)
        EXPECT_TRUE(b->setChild(m));
    EXPECT_TRUE(b->setChild(std::make_shared<UniformScalarShader>("switch", value)));
    EXPECT_TRUE(b->prepare(*context()));
    return b;
}

// The value a switch gives a reflected pair at normal incidence.
float reflected(const AbstractBsdf& b)
{
    // Both directions lie on the normal, so the result is the plain BSDF value of the selected
    // member.
    Bounce v = pair(Vec3f(0.f, 0.f, 1.f), Vec3f(0.f, 0.f, 1.f), AbstractBsdf::NonSpecular);
    StokesVectors sv = unitStokes();
    b.multiply(&sv, v);
    return intensity(sv);
}

TEST_F(Switch, ShaderValueSelectsOneMember)
{
    const std::vector<AbstractSceneNode::ConstPtr> three = {diffuse("bsdf1", 0.1f), diffuse("bsdf2", 0.5f),
                                                             diffuse("bsdf3", 0.9f)};
    struct Case
    {
        float value;
        int index;
    };
    // The index is the value times the member count, rounded down and kept in 0 to 2: 0.33 * 3 =
    // 0.99 gives 0, 0.34 * 3 = 1.02 gives 1, and 1 would give 3 but stays at 2. NaN selects the
    // first member. 1e30 does not fit an int, so the limit has to apply before the conversion,
    // which would otherwise be undefined.
    const Case cases[] = {{0.5f, 1},  {0.f, 0},   {0.33f, 0}, {0.34f, 1}, {0.99f, 2},
                          {1.f, 2},   {7.f, 2},   {-0.3f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
                          {1e30f, 2}, {-1e30f, 0}};
    const float rho[] = {0.1f, 0.5f, 0.9f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        auto s = switchOf(three, c.value);
        EXPECT_EQ(s->getBsdfIndex(Bounce().shaderContext()), c.index);
        // The selected member answers alone: no mixing of neighbours.
        EXPECT_NEAR(reflected(*s), rho[c.index] * kInvPi, 1e-7f);
        Bounce v = vertex(Vec3f(0.3f, 0.f, 0.9f));
        // For a diffuse member the decay is its reflectance, without the 1 / pi of the value.
        EXPECT_NEAR(s->decay(v, v.kEt, true), rho[c.index], 1e-6f);
    }
}

TEST_F(Switch, SamplingIsTheSelectedMembers)
{
    // A specular member: every sample is its mirror event with its density,
    // the same as asking the member itself.
    auto mirror = std::make_shared<SpecularBsdf>("bsdf2");
    // 0.75 * 2 = 1.5 selects index 1, the mirror.
    auto s = switchOf({diffuse("bsdf1", 0.5f), mirror}, 0.75f);
    // Equal seeds give both sides the same numbers. If the switch drew one of its own to pick a
    // member, the two streams would drift apart and the events would stop matching.
    RandomSampler a(4), b(4);
    for (int i = 0; i < 100; ++i) {
        Bounce v = vertex(Vec3f(0.3f, 0.1f, 0.9f));
        Bounce w = v;
        s->samplePdf(&v, &a);
        mirror->samplePdf(&w, &b);
        ASSERT_EQ(v.directionState, w.directionState);
        // Exact comparison, since the switch should hand on the member's result untouched.
        ASSERT_EQ(v.kLt, w.kLt);
        ASSERT_EQ(pdfOf(*s, v), pdfOf(*mirror, w));
    }
    EXPECT_TRUE(s->isPureSpecular(Bounce()));
    EXPECT_FALSE(s->hasZeroTransmission(Bounce()));
}

TEST_F(Switch, FlagsMessagesAndDefaults)
{
    // A specular and a black member: pass-through only where the media
    // agree; polarising since one member polarises.
    auto mixed = switchOf({std::make_shared<SpecularBsdf>("bsdf1"), std::make_shared<BlackBsdf>("bsdf2")}, 0.9f);
    // The value 0.9 selects the black member, yet pass-through and polarisation are reported:
    // these flags cover the whole list, because they are asked without a shading point.
    EXPECT_TRUE(mixed->mayHavePassthrough(false));
    EXPECT_FALSE(mixed->mayHavePassthrough(true));
    EXPECT_TRUE(mixed->polarized());
    auto plain = switchOf({diffuse("bsdf1", 0.5f), std::make_shared<BlackBsdf>("bsdf2")}, 0.f);
    EXPECT_FALSE(plain->polarized());
    EXPECT_FALSE(plain->mayHavePassthrough(false));

    {
        // Opened before the switch is built, because the messages appear during construction. The
        // comparison covers the full list, so an extra message or another order fails.
        LogScope log;
        auto swapped = switchOf({diffuse("bsdf2", 0.2f), diffuse("bsdf1", 0.8f)}, 0.2f);
        EXPECT_EQ(log.taken(), (std::vector<std::string>{
                                   "Switch BSDF first child is called \"bsdf2\" and second \"bsdf1\"",
                                   "This may be due to a file from a previous Lyric version written in the wrong order",
                                   "Please check if this is intentional"}));
        // List order still rules: 0.2 selects the member named "bsdf2".
        EXPECT_NEAR(reflected(*swapped), 0.2f * kInvPi, 1e-7f);
    }
    SwitchBsdf empty("e");
    // With no members, prepare adds a black one named "default", so there is something to select
    // and the result is 0. The shader comes from the constructor; without it prepare fails, as
    // noShader shows.
    ASSERT_TRUE(empty.prepare(*context()));
    ASSERT_EQ(empty.listChildren().size(), 1u);
    EXPECT_EQ(empty.listChildren()[0]->name(), "default");
    EXPECT_EQ(empty.listChildren()[0]->typeName(), "black");
    EXPECT_EQ(reflected(empty), 0.f);
    SwitchBsdf noShader("n");
    ASSERT_TRUE(noShader.removeChild("switch"));
    EXPECT_FALSE(noShader.prepare(*context()));

    LogScope log;
    SwitchBsdf b("b");
    EXPECT_TRUE(b.setParameter("forcestep", Value(true)));
    EXPECT_TRUE(log.taken().empty());
    // A value that is no true boolean is refused and logged as an error, while true passes
    // silently.
    EXPECT_FALSE(b.setParameter("forcestep", Value(std::string("no"))));
    EXPECT_TRUE(LogCapture::instance().contains(
        "Switch BSDF must have forcestep=\"true\" since version 5.4.0, use Blend BSDF instead", kError));
    EXPECT_FALSE(b.setParameter("other", Value(true)));
    // "forcestep" is understood by setParameter but is not listed as a parameter.
    EXPECT_TRUE(b.parameters().empty());
    auto made = AbstractSceneNode::createObject("bsdf", "switch", "m");
    ASSERT_TRUE(dynamic_cast<SwitchBsdf*>(made.get()));
    EXPECT_EQ(made->typeName(), "switch");
}

} // namespace
