// Numbers in documents, IES data, profiles and the values hosts set read and
// write with a decimal point whatever locale the host gave the process.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "gablebase/custominstrumenttools.h"
#include "gabletypes/gablevalue.h"
#include "gabletypes/mat.h"
#include "nodelib/nodenumbers.h"
#include "nodes/filters/spectraltohumanvision.h"
#include "nodes/misc/textnode.h"
#include "nodes/outputs/outputparameters.h"
#include "nodes/scenenode/valuenumbers.h"
#include "platform/numeric.h"
#include "tests/support/commalocale.h"

namespace {

// Formats with the C library's own snprintf, which takes its decimal separator from the locale in
// force. The result therefore shows which locale is active: 0.5 gives "0,5" under a comma locale
// and "0.5" under the C locale.
std::string printfG(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

} // namespace

TEST(NumbersInACommaLocale, ReadAndWriteWithADecimalPoint)
{
    // Stays in scope to the end of the test, so the cases below run under it.
    TestSupport::CommaNumericLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "no decimal-comma locale can be made here (localedef or the de_DE sources missing)";
    // The process's own printf writes a comma now.
    ASSERT_EQ(printfG(0.5), "0,5");

    // The checks are stored as functions so that each runs inside its own trace. A failing ASSERT
    // in a check returns from that function alone, and the later cases still run.
    struct Case {
        const char* name;
        std::function<void()> check;
    };
    // The process id keeps test processes that run side by side from sharing the file.
    const std::string profile = testing::TempDir() + "profile_" + std::to_string(getpid()) + ".csv";
    const Case cases[] = {
        {"IES data",
         [] {
             TextNode t("t");
             // The multiplier 0.5 halves the candela values, so 10 becomes 5 and 60.5 becomes
             // 30.25. A reader that stopped at the point would take the multiplier as 0.
             t.setText("IESNA:LM-63-2002\nTILT=NONE\n"
                       "1 1000 0.5 3 2 1 2 0 0 0\n1 1 100\n0 22.5 90\n0 180\n10 20 30 40 50 60.5\n");
             const IesValues v = t.parseIesValues();
             ASSERT_TRUE(v.valid);
             EXPECT_EQ(v.lenientCount, 0u) << v.lenientToken;
             EXPECT_EQ(v.verticalAngles, (std::vector<float>{0.f, 22.5f, 90.f}));
             EXPECT_EQ(v.candelas, (std::vector<float>{5.f, 10.f, 15.f, 20.f, 25.f, 30.25f}));
         }},
        {"numbers of a node's text value",
         [] {
             float v[2] = {0.f, 0.f};
             ASSERT_TRUE(ValueNumbers::read(GableTypes::Value("0.25 1.5"), v, 2));
             EXPECT_EQ(v[0], 0.25f);
             EXPECT_EQ(v[1], 1.5f);
             float w[2] = {0.f, 0.f};
             EXPECT_EQ(NodeLib::leadingNumbers("0.25 1.5", 2, w), 2u);
             EXPECT_EQ(w[1], 1.5f);
         }},
        {"an output's white",
         [] {
             GableMath::Vec2<float> white{0.f, 0.f};
             ASSERT_TRUE(OutputParameters::readWhite(GableTypes::Value("0.3127 0.329"), &white));
             EXPECT_EQ(white.x, 0.3127f);
             EXPECT_EQ(white.y, 0.329f);
         }},
        {"a tabulated adaptation illuminance",
         [] {
             SpectralToHumanVisionFilter f("f");
             ASSERT_TRUE(f.setIlluminance("0.01"));
             EXPECT_EQ(f.illuminance, 0.01f);
         }},
        {"an illumination profile",
         [&profile] {
             // The temporary stream closes at the end of this statement, so the file is complete
             // before the import opens it. The comma separates columns here: "0.5,0.75" is yInput
             // 0.5 and iInput 0.75.
             std::ofstream(profile) << "0.5,0.75\n1.25,2\n";
             bool ok = false;
             const auto t = CustomInstrumentTools::importIlluminationFilter(profile, &ok);
             ASSERT_TRUE(ok);
             ASSERT_EQ(t.numRows(), 2u);
             EXPECT_EQ(t.value("yInput", 0).toNumber<double>(), 0.5);
             EXPECT_EQ(t.value("iInput", 0).toNumber<double>(), 0.75);
             EXPECT_EQ(t.value("yInput", 1).toNumber<double>(), 1.25);
         }},
        {"matrix and number texts",
         [] {
             EXPECT_EQ(GableMath::Mat3<float>(1.5f, 2, 3, 4, 5, 6, 7, 8, 0.25f).toString(), "1.5 2 3 4 5 6 7 8 0.25");
             EXPECT_EQ(platform::formatG(0.5), "0.5");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The locale is probed again after each case, so a locale left switched is reported under
        // the case that caused it.
        c.check();
        // A reader or writer that switched the thread to the C locale gave it back.
        EXPECT_EQ(printfG(0.5), "0,5");
    }
    std::remove(profile.c_str());
}
