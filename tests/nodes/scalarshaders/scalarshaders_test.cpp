/*
 * Tests the uniform, random and linked scalar shaders. Most values are read by calling value() on
 * a context around a bare Bounce, without preparing the shader. The random shader depends only on
 * its seed and the key of the Bounce's instance, and is compared with expectedRandom, which
 * repeats the hash independently. A linked shader passes preparation only once it has been given a
 * target node.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/bounce.h"
#include "core/instance.h"
#include "core/preparedata.h"
#include "nodes/scalarshaders/pseudorandom.h"
#include "nodes/scalarshaders/randomscalarshader.h"
#include "nodes/scalarshaders/uniformscalarshader.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"

using GableTypes::Value;

namespace {

class ScalarShaders : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

bool prepared(const AbstractSceneNode& node)
{
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    return node.prepare(*data);
}

// The value of the random shader computed here from its definition: one
// step of the C library's LCG on the key, times the channel's prime, the
// low 31 bits as a fraction of 2^31.
float expectedRandom(const Instance* inst, uint32_t seed)
{
    // A missing instance hashes like key 0. The key is made unsigned first and the product is
    // formed in 64 bits, so it cannot overflow before the mask reduces it modulo 2^32.
    uint64_t r = inst ? (uint64_t(uint32_t(inst->seed)) * 1103515245u + 12345u) & 0xFFFFFFFFu : 12345u;
    r = (r * ShadingRandom::randomChannelMult[seed % 256]) & 0xFFFFFFFFu;
    // The largest fraction, 1 - 2^-31, lies closer to 1 than to the next lower float, so the
    // conversion can return exactly 1.
    return float(double(r & 0x7FFFFFFFu) / 2147483648.0);
}

} // namespace

TEST_F(ScalarShaders, Registration)
{
    const auto& info = AbstractSceneNode::registeredClasses.at("scalarshader");
    EXPECT_EQ(info.defaultType, "uniform");
    // A lower bound leaves room for further types between the second entry and the last; only the
    // first two and the last position are fixed here.
    ASSERT_GE(info.listedTypes.size(), 3u);
    EXPECT_EQ(info.listedTypes.front(), "uniform");
    EXPECT_EQ(info.listedTypes[1], "random");
    EXPECT_EQ(info.listedTypes.back(), "linked");
    for (const char* type : {"uniform", "random", "linked"}) {
        SCOPED_TRACE(type);
        auto node = AbstractSceneNode::createObject("scalarshader", type, "s");
        ASSERT_TRUE(node);
        EXPECT_EQ(node->typeName(), type);
        EXPECT_EQ(node->className(), "scalarshader");
        EXPECT_TRUE(std::dynamic_pointer_cast<AbstractScalarShader>(node));
    }
}

TEST_F(ScalarShaders, UniformValueAndParameter)
{
    Bounce b;
    const ShaderContext ctx(b);
    EXPECT_EQ(UniformScalarShader("u").value(ctx), 0.f);
    EXPECT_EQ(UniformScalarShader("u", 0.5f).value(ctx), 0.5f);

    struct Case { Value value; bool ok; float stored; };
    // Reading a number skips leading blanks and ignores trailing text, so " 0.25 x" is accepted.
    // Text without a number and an empty Value are refused but still store 0.
    const Case cases[] = {
        {Value(3e12f), true, 3e12f},          // beyond the declared range, not clamped
        {Value(std::string(" 0.25 x")), true, 0.25f},
        {Value(-7.f), true, -7.f},
        {Value(std::string("abc")), false, 0.f},
        {Value(), false, 0.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString());
        // Starts at 9 so that a stored 0 can only come from the refused call.
        UniformScalarShader u("u", 9.f);
        EXPECT_EQ(u.setParameter("value", c.value), c.ok);
        EXPECT_EQ(u.value(ctx), c.stored);
    }
    UniformScalarShader u("u", 2.f);
    // Parameter names are case-sensitive; unlike an unreadable value, an unknown name leaves the
    // stored number alone.
    EXPECT_FALSE(u.setParameter("Value", Value(1.f)));
    EXPECT_EQ(u.value(ctx), 2.f);

    const ParameterList list = u.parameters();
    ASSERT_EQ(list.size(), 1u);
    const Parameter& p = *list[0];
    EXPECT_EQ(p.name(), "value");
    EXPECT_EQ(p.type(), Parameter::Real);
    // The list reports the current value 2, not the default 0.
    EXPECT_EQ(p.realValue(), 2.0);
    EXPECT_EQ(p.realMin(), -1e10);
    EXPECT_EQ(p.realMax(), 1e10);
    EXPECT_EQ(p.decimals(), 2u);
    EXPECT_EQ(p.unit(), "");
}

TEST_F(ScalarShaders, RandomValues)
{
    Bounce b;
    const ShaderContext ctx(b);
    RandomScalarShader r("r");
    EXPECT_EQ(r.seed(), 64u);
    // No instance: 12345 * 15149 = 187014405, over 2^31.
    EXPECT_FLOAT_EQ(r.value(ctx), 187014405.0f / 2147483648.0f);
    EXPECT_NEAR(r.value(ctx), 0.0870854f, 1e-7f);

    Instance inst;
    // ctx was built before this assignment yet has to see it, so the context refers to the Bounce
    // and does not copy it.
    b.instance = &inst;
    inst.seed = 0; // the same hash as no instance
    EXPECT_EQ(r.value(ctx), 187014405.0f / 2147483648.0f);

    // Over many instance keys and seeds: the definition, [0, 1], seeds equal
    // modulo 256, and values spread over the interval.
    std::set<float> distinct;
    double sum = 0.0;
    int n = 0;
    for (uint32_t k = 0; k < 2000; ++k) {
        // The unsigned product wraps modulo 2^32, and as the multiplier is odd, each k gives a
        // different key. The cast makes many of the keys negative, which covers that case too.
        inst.seed = static_cast<int32_t>(k * 2654435761u);
        for (uint32_t seed : {0u, 1u, 64u, 255u}) {
            RandomScalarShader s("s");
            ASSERT_TRUE(s.setParameter("seed", Value(float(seed))));
            const float v = s.value(ctx);
            ASSERT_EQ(v, expectedRandom(&inst, seed));
            ASSERT_GE(v, 0.f);
            ASSERT_LE(v, 1.f);
            RandomScalarShader t("t");
            ASSERT_TRUE(t.setParameter("seed", Value(float(seed + 256))));
            ASSERT_EQ(t.value(ctx), v);
            distinct.insert(v);
            sum += v;
            ++n;
        }
    }
    // There are 2000 * 4 = 8000 values, so fewer than 100 may coincide.
    EXPECT_GT(distinct.size(), 7900u);
    // The mean of 8000 uniform values scatters by about 0.003, so 0.02 is a wide margin.
    EXPECT_NEAR(sum / n, 0.5, 0.02);

    // Deterministic: the same vertex gives the same value every call.
    EXPECT_EQ(r.value(ctx), r.value(ctx));
}

TEST_F(ScalarShaders, RandomCanReachOne)
{
    // A masked product of 2^31 - 1 rounds to 1 in float: find a key whose
    // hash times the prime lands there (the prime is odd, so it is
    // invertible modulo 2^32).
    const uint32_t m = ShadingRandom::randomChannelMult[64];
    // An odd number is its own inverse modulo 8, so the start has 3 correct bits. Each step
    // doubles them: 6, 12, 24, 48, which passes 32 before the loop ends.
    uint32_t inv = m; // Newton iteration for the inverse modulo 2^32
    for (int i = 0; i < 5; ++i)
        inv *= 2u - m * inv;
    ASSERT_EQ(m * inv, 1u);
    // Multiplying this by m gives 0x7FFFFFFF modulo 2^32, the largest value the 31-bit mask lets
    // through.
    const uint32_t hashed = 0x7FFFFFFFu * inv;
    // key * 1103515245 + 12345 = hashed; 1103515245 is odd too.
    const uint32_t a = 1103515245u;
    uint32_t ainv = a;
    for (int i = 0; i < 5; ++i)
        ainv *= 2u - a * ainv;
    Instance inst;
    // Undoes the generator step backwards, first the addition and then the multiplication. The
    // subtraction may wrap below zero, which is correct modulo 2^32.
    inst.seed = static_cast<int32_t>((hashed - 12345u) * ainv);
    Bounce b;
    b.instance = &inst;
    EXPECT_EQ(RandomScalarShader("r").value(ShaderContext(b)), 1.f);
}

TEST_F(ScalarShaders, RandomSeedParameter)
{
    RandomScalarShader r("r");
    EXPECT_FALSE(r.setParameter("seed", Value(std::string("not a number"))));
    // The refused text replaces the default 64 by 0 instead of keeping it.
    EXPECT_EQ(r.seed(), 0u);
    EXPECT_TRUE(r.setParameter("seed", Value(std::string("300"))));
    // value() reduces the seed modulo 256, so 300 acts like 44.
    EXPECT_EQ(r.seed(), 300u); // not clamped to the declared range
    EXPECT_FALSE(r.setParameter("Seed", Value(1.f)));
    EXPECT_EQ(r.seed(), 300u);

    const ParameterList list = RandomScalarShader("r").parameters();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->name(), "seed");
    EXPECT_EQ(list[0]->type(), Parameter::Integer);
    EXPECT_EQ(list[0]->intValue(), 64);
    EXPECT_EQ(list[0]->intMin(), 0);
    EXPECT_EQ(list[0]->intMax(), 255);
}

TEST_F(ScalarShaders, DocumentRoundTrip)
{
    Bounce b;
    const ShaderContext ctx(b);
    for (const char* format : {"lyxml", "lybin"}) {
        SCOPED_TRACE(format);
        // 0.75 is exact in binary and differs from the default 0, so the comparison can be exact
        // and a lost parameter would show. The seed 17 below likewise differs from its default 64.
        UniformScalarShader u("u", 0.75f);
        auto back = std::dynamic_pointer_cast<UniformScalarShader>(readFirstNode(nodeDocument(u, format)));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->name(), "u");
        EXPECT_EQ(back->value(ctx), 0.75f);

        RandomScalarShader r("r");
        ASSERT_TRUE(r.setParameter("seed", Value(17.f)));
        auto rb = std::dynamic_pointer_cast<RandomScalarShader>(readFirstNode(nodeDocument(r, format)));
        ASSERT_TRUE(rb);
        EXPECT_EQ(rb->seed(), 17u);
    }
    // Clones keep the fields.
    UniformScalarShader u("u", 4.f);
    std::unique_ptr<AbstractSceneNode> c(u.clone());
    EXPECT_EQ(static_cast<UniformScalarShader&>(*c).value(ctx), 4.f);
}

TEST_F(ScalarShaders, LinkedShader)
{
    Bounce b;
    LinkedNode<AbstractScalarShader> link("l");
    // Naming a target is accepted even though nothing has been connected. Until then the link
    // evaluates to 0, and only preparation reports the problem.
    EXPECT_TRUE(link.setParameter("target", Value(std::string("elsewhere"))));
    EXPECT_EQ(link.value(ShaderContext(b)), 0.f);
    LogCapture::instance().clear();
    EXPECT_FALSE(prepared(link));
    EXPECT_TRUE(LogCapture::instance().contains("Linked scalarshader has no valid target \"elsewhere\""));

    auto target = std::make_shared<UniformScalarShader>("t", 3.f);
    link.setTarget(target);
    EXPECT_TRUE(prepared(link));
    // effectiveNode is given a shared pointer, so the link is copied into one. The copy keeps the
    // target, and the result is the target object itself.
    EXPECT_EQ(AbstractSceneNode::effectiveNode(std::make_shared<LinkedNode<AbstractScalarShader>>(link)), target);
}
