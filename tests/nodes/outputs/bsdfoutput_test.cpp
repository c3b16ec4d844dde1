#include <gtest/gtest.h>

#include <sstream>

#include "nodes/outputs/bsdfoutput.h"
#include "tests/nodes/outputs/outputtestdata.h"
#include "tests/support/logcapture.h"

using GableTypes::Value;

TEST(BsdfOutput, Parameters)
{
    BsdfOutput out("b");
    EXPECT_EQ(out.formats(), (std::vector<std::string>{"lybin", "lyxml", "png"}));
    EXPECT_EQ(out.quantity(), 6);
    EXPECT_EQ(out.quantityString(), "bsdf");
    struct Case
    {
        const char* text;
        GableMath::Vec3<float> light;
        bool ok;
    };
    const Case cases[] = {{"0 0 2", {0.f, 0.f, 1.f}, true}, {"0 0 0", {0.f, 0.f, 0.f}, true},
                          {"1 2", {0.4472136f, 0.8944272f, 0.f}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(out.setParameter("light", Value(c.text)), c.ok);
        EXPECT_NEAR(out.m_light.x, c.light.x, 1e-6f);
        EXPECT_NEAR(out.m_light.y, c.light.y, 1e-6f);
        EXPECT_NEAR(out.m_light.z, c.light.z, 1e-6f);
    }
    EXPECT_FALSE(out.setParameter("range", Value("abc")));
    EXPECT_EQ(out.m_range, 0.f);
    EXPECT_TRUE(out.setParameter("range", Value("2.5")));
    EXPECT_EQ(out.m_range, 2.5f);
    EXPECT_FALSE(out.setParameter("range", Value(std::vector<float>{1.f, 2.f})));
    EXPECT_EQ(out.m_range, 0.f);
    EXPECT_TRUE(out.setParameter("matname", Value("glass")));
    EXPECT_EQ(out.m_matname, "glass");
    // No fallback to the family's older names.
    EXPECT_FALSE(out.setParameter("filters", Value("x")));
    EXPECT_FALSE(out.setParameter("opencl", Value("x")));
}

TEST(BsdfOutput, RefusesResultsOfOtherInstruments)
{
    BsdfOutput out("b");
    const ImageBuffer r = uniformResult({"R"}, {1.f}, 4, 4);
    std::vector<unsigned char> memory(64, 0x5a);
    LogCapture::instance().clear();
    EXPECT_FALSE(out.getImage8bit(r, memory.data()));
    EXPECT_EQ(memory[0], 0x5a);
    for (const char* f : {"lybin", "png"}) {
        std::stringstream s;
        EXPECT_FALSE(out.writeResult(r, &s, f));
        EXPECT_TRUE(s.str().empty());
    }
    EXPECT_TRUE(LogCapture::instance().contains(kError, "BSDF output can only work with a BSDF Capture instrument"));
    LogCapture::instance().clear();
    for (const char* f : {"jpg", "LYXML", ""}) {
        std::stringstream s;
        EXPECT_FALSE(out.writeResult(r, &s, f));
    }
    EXPECT_TRUE(LogCapture::instance().entries().empty());
}
