#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "nodes/environments/hosekenvironment.h"
#include "nodes/environments/preethamenvironment.h"
#include "tests/nodes/environments/skytestsupport.h"
#include "tests/support/logcapture.h"

using GableTypes::Value;
using Vec3f = GableMath::Vec3<float>;

// The direction and model parameters of the skies and suns as documents
// give them. A direction that is no direction (a component not a finite
// number; a sun of no length) is refused, so that the reading fails naming
// it: taken, it made the Hosek and Preetham skies black everywhere without
// a word, and the CIE and Perez skies fail for another reason.
namespace {

class SkyParameters : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

AbstractSceneNode::Ptr sky(const char* type)
{
    auto node = AbstractSceneNode::createObject("environment", type, "sky");
    EXPECT_TRUE(node) << type;
    return node;
}

} // namespace

TEST_F(SkyParameters, DirectionsThatAreNoDirectionsAreRefused)
{
    struct Case
    {
        const char* type;
        const char* name;
        const char* value;
        bool taken;
    };
    const Case cases[] = {
        {"hosek", "sunpos", "nan 0 1", false},     {"hosek", "zenith", "0 inf 1", false},
        {"hosek", "sunpos", "0 0 0", false},       {"hosek", "zenith", "0 0 0", true},
        {"preetham", "sunpos", "0 -inf 1", false}, {"preetham", "zenith", "nan 0 1", false},
        {"preetham", "sunpos", "0 0 0", false},    {"ciesky", "sunpos", "nan 0 1", false},
        {"ciesky", "zenith", "0 0 inf", false},    {"ciesky", "sunpos", "0 0 0", false},
        {"perezsky", "sunpos", "0 nan 1", false},  {"perezsky", "zenith", "0 0 0", true},
        {"directsun", "sunpos", "nan 0 1", false}, {"directsun", "direction", "0 inf 1", false},
        {"disc", "direction", "0 0 nan", false},
        // Still a direction: long, or given in any scale.
        {"hosek", "sunpos", "3e38 3e38 3e38", true}, {"ciesky", "sunpos", "0 0 1e-30", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.name + "=" + c.value);
        auto node = sky(c.type);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->setParameter(c.name, Value(c.value)), c.taken);
    }

    // A long vector keeps its direction.
    HosekEnvironment hosek("sky");
    ASSERT_TRUE(hosek.setParameter("sunpos", Value("3e38 0 3e38")));
    EXPECT_NEAR(hosek.m_sunPosition.x, std::sqrt(0.5f), 1e-7f);
    EXPECT_NEAR(hosek.m_sunPosition.z, std::sqrt(0.5f), 1e-7f);
}

TEST_F(SkyParameters, TurbidityOutsideTheModelIsTakenAtItsEndWithAWarning)
{
    struct Case
    {
        const char* value;
        float hosek, preetham;
        bool warned;
    };
    const Case cases[] = {{"12", 10.f, 6.f, true}, {"0.5", 1.f, 2.f, true}, {"3", 3.f, 3.f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        LogScope log;
        HosekEnvironment hosek("h");
        PreethamEnvironment preetham("p");
        ASSERT_TRUE(hosek.setParameter("turbidity", Value(c.value)));
        ASSERT_TRUE(preetham.setParameter("turbidity", Value(c.value)));
        EXPECT_EQ(hosek.m_turbidity, c.hosek);
        EXPECT_EQ(preetham.m_turbidity, c.preetham);
        const std::string used = c.hosek == 10.f ? "10" : "1";
        EXPECT_EQ(log.containsPart("Sky \"h\" : turbidity " + std::string(c.value) + " is outside [1, 10]; " + used +
                                   " is used"),
                  c.warned);
        EXPECT_EQ(log.containsPart("Sky \"p\" : turbidity"), c.warned);
    }
    // Not a number is no turbidity at all.
    HosekEnvironment hosek("h");
    EXPECT_FALSE(hosek.setParameter("turbidity", Value(std::nan(""))));
    EXPECT_EQ(hosek.m_turbidity, 2.f);
}
