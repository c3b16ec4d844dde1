/*
 * Checks the filter shaders at three levels: objects made by the factory, shaders called directly,
 * and shaders bound to an owning BSDF. Shaders that depend on a spectrum or a link are prepared
 * with a context for 380 to 780 nm and then evaluated through a Bounce's shader context, whose
 * wavelength code selects the eight wavelengths of a packet. The constant and bare shaders are
 * evaluated without preparation. The last test follows a shader through a link into its owner,
 * including the cases where preparation must fail.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/bounce.h"
#include "core/preparedata.h"
#include "nodes/bsdfs/lambertianbsdf.h"
#include "nodes/filtershaders/abstractfiltershader.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "nodes/filtershaders/uniformcolorshader.h"
#include "nodes/spectra/tabulatedspectrum.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/support/logcapture.h"

using GableTypes::Value;

namespace {

class FilterShaders : public ::testing::Test
{
protected:
    // Runs once before the suite's first test, because createObject() finds types by their
    // registered names.
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
    // Callers dereference the returned pointer inside the prepare() call, so the context is
    // destroyed when that statement ends, before the shaders are evaluated.
    static std::unique_ptr<PrepareData> context() { return PrepareData::prepareNode(3.8e-7f, 7.8e-7f); }

    // Compares exactly, so it suits only values that reach the lanes without rounding; the ramp
    // test uses a tolerance instead.
    static void expectLanes(const SSVec& v, float expected)
    {
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(v[k], expected) << "lane " << k;
    }
};

// A shader of the family that overrides nothing.
class BareShader : public DeclaredNode<BareShader, AbstractFilterShader>
{
public:
    static constexpr const char* typeNameStatic = "testbare";
    using DeclaredNode::DeclaredNode;
};

TEST_F(FilterShaders, RegisteredTypesAndTheirFactoryDefaults)
{
    auto constant = AbstractSceneNode::createObject("filtershader", "constant", "c");
    ASSERT_TRUE(dynamic_cast<ConstantFilterShader*>(constant.get()));
    // 0.18000001f and 0.18f round to the same float, so the exact comparison holds for either
    // spelling.
    EXPECT_EQ(dynamic_cast<ConstantFilterShader&>(*constant).value, 0.18000001f);
    EXPECT_EQ(constant->className(), "filtershader");

    auto uniform = AbstractSceneNode::createObject("filtershader", "uniform", "u");
    ASSERT_TRUE(dynamic_cast<UniformColorShader*>(uniform.get()));
    auto spectrum = uniform->getChild<UniformSpectrum>("spectrum");
    ASSERT_TRUE(spectrum);
    EXPECT_EQ(spectrum->max(), 0.f);
    EXPECT_TRUE(uniform->parameters().empty());
    // The colour lives in the spectrum child, so the shader itself has no number to set.
    EXPECT_FALSE(uniform->setParameter("value", Value(1.0)));
    // Until a document gives it a spectrum it answers 0 everywhere.
    ASSERT_TRUE(uniform->prepare(*context()));
    const auto& shader = dynamic_cast<const AbstractFilterShader&>(*uniform);
    Bounce b;
    expectLanes(shader.getPackedValues(b.shaderContext()), 0.f);

    auto link = AbstractSceneNode::createObject("filtershader", "linked", "l");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->typeName(), "linked");
    ASSERT_EQ(link->parameters().size(), 1u);
}

TEST_F(FilterShaders, BaseDefaults)
{
    BareShader bare("b");
    Bounce b;
    EXPECT_EQ(bare.decay(b.shaderContext()), 0.f);
    EXPECT_EQ(bare.alpha(b.shaderContext()), 1.f);
    // This default lies below the 0 that getPackedValues() returns, so it cannot be read as an
    // upper bound of the values.
    EXPECT_EQ(bare.max(), -1.f);
    EXPECT_EQ(bare.approxAverage(), 0.f);
    EXPECT_FALSE(bare.hasAlpha());
    expectLanes(bare.getPackedValues(b.shaderContext()), 0.f);
}

TEST_F(FilterShaders, ConstantTakesAnyNumberAndRefusesText)
{
    struct Case
    {
        Value value;
        bool ok;
        float stored;
    };
    const Case cases[] = {
        {Value(-0.5), true, -0.5f},
        {Value(2.0), true, 2.f},
        {Value(1e12), true, 1e12f}, // the declared range only describes it
        {Value("0.25"), true, 0.25f},
        {Value("abc"), false, 0.f},
    };
    Bounce b;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The start value 0.7 differs from every expected result. The "abc" row therefore shows
        // that a refused text leaves 0 behind, not the previous value.
        ConstantFilterShader shader("c", 0.7f);
        EXPECT_EQ(shader.setParameter("value", c.value), c.ok);
        EXPECT_EQ(shader.value, c.stored);
        expectLanes(shader.getPackedValues(b.shaderContext()), c.stored);
        EXPECT_EQ(shader.decay(b.shaderContext()), c.stored);
        EXPECT_EQ(shader.max(), c.stored);
        EXPECT_EQ(shader.approxAverage(), c.stored);
        EXPECT_EQ(shader.alpha(b.shaderContext()), 1.f);
        EXPECT_FALSE(shader.hasAlpha());
        ASSERT_EQ(shader.parameters().size(), 1u);
        // The parameter reports the stored float widened to double: for 1e12 that is 999999995904,
        // hence the cast on the expected side.
        EXPECT_EQ(shader.parameters()[0]->realValue(), double(c.stored));
    }
    ConstantFilterShader shader("c");
    EXPECT_FALSE(shader.setParameter("other", Value(1.0)));
    EXPECT_EQ(shader.value, 0.18000001f);
}

TEST_F(FilterShaders, UniformFollowsItsSpectrumPerPacket)
{
    // 0.5 everywhere.
    UniformColorShader flat("u", 0.5f);
    ASSERT_TRUE(flat.prepare(*context()));
    Bounce b;
    b.wavelengthCode = 0x12345678u;
    expectLanes(flat.getPackedValues(b.shaderContext()), 0.5f);
    EXPECT_EQ(flat.decay(b.shaderContext()), 0.5f);
    EXPECT_EQ(flat.max(), 0.5f);
    EXPECT_EQ(flat.approxAverage(), 0.5f);

    // A ramp from 0 at 380 nm to 1 at 780 nm: the value of each lane is its
    // wavelength's place in the range, and the decay is the maximum over the
    // whole range whatever the packet.
    UniformColorShader ramp("r");
    auto spectrum = std::make_shared<TabulatedSpectrum>("spectrum");
    spectrum->set({GableMath::Vec2<float>(3.8e-7f, 0.f), GableMath::Vec2<float>(7.8e-7f, 1.f)});
    ASSERT_TRUE(ramp.setChild(spectrum));
    ASSERT_TRUE(ramp.prepare(*context()));
    // The low 29 bits place the packet in the range: its start, almost its end, and the middle.
    // The third code also sets the top three bits, which must not shift the wavelengths.
    for (uint32_t code : {0x00000000u, 0x1ffffffeu, 0xe0000000u | 0x10000000u}) {
        SCOPED_TRACE(code);
        b.wavelengthCode = code;
        const SSVec v = ramp.getPackedValues(b.shaderContext());
        const SSVec l = SSVec::packetWavelengths(code & 0x1fffffffu, 3.8e-7f, 7.8e-7f);
        // For example, a lane at 580 nm expects (5.8e-7 - 3.8e-7) / 4e-7 = 0.5.
        for (int k = 0; k < 8; ++k)
            EXPECT_NEAR(v[k], (l[k] - 3.8e-7f) / 4e-7f, 2e-3f) << "lane " << k;
        EXPECT_NEAR(ramp.decay(b.shaderContext()), 1.f, 2e-3f);
    }
    EXPECT_NEAR(ramp.approxAverage(), 0.5f, 2e-3f);

    // Without a spectrum child it does not prepare.
    UniformColorShader bare("x");
    // A new shader already owns a spectrum, so the child has to be removed to reach this failure.
    ASSERT_TRUE(bare.removeChild("spectrum"));
    EXPECT_FALSE(bare.prepare(*context()));
}

TEST_F(FilterShaders, OwnersReachShadersThroughLinksAndRefuseOtherClasses)
{
    // An unresolved link fails its preparation, naming the family and target.
    {
        LogScope log;
        auto link = std::make_shared<LinkedNode<AbstractFilterShader>>("diffuse");
        ASSERT_TRUE(link->setParameter("target", Value("paint")));
        EXPECT_FALSE(link->prepare(*context()));
        EXPECT_TRUE(log.contains("Linked filtershader has no valid target \"paint\""));
    }
    // A resolved link hands its target to the owner, which evaluates it.
    {
        LambertianBsdf owner("b");
        auto target = std::make_shared<ConstantFilterShader>("paint", 0.625f);
        auto link = std::make_shared<LinkedNode<AbstractFilterShader>>("diffuse");
        link->setParameter("target", Value("paint"));
        // Sets the target directly, without a resolver; the name given above does not bind
        // anything by itself.
        link->setTarget(target);
        ASSERT_TRUE(owner.setChild(link));
        ASSERT_TRUE(owner.prepare(*context()));
        // The owner holds the target's own address, not the link's, so evaluation does not pass
        // through the link.
        EXPECT_EQ(owner.diffuse, target.get());
    }
    // A node of another class under the child's name binds nothing.
    {
        LambertianBsdf owner("b");
        // The owner starts with a diffuse child of its own; removing it keeps a valid shader from
        // answering to that name.
        ASSERT_TRUE(owner.removeChild("diffuse"));
        ASSERT_TRUE(owner.addChild(std::make_shared<UniformSpectrum>("diffuse", 0.5f), false));
        EXPECT_FALSE(owner.prepare(*context()));
        // Besides failing, prepare() must leave the pointer null, so that a spectrum is never used
        // as a shader.
        EXPECT_EQ(owner.diffuse, nullptr);
    }
}

} // namespace
