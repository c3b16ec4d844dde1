/*
 * Fills the shared format registry with mixed-case names and checks that it lists them per file
 * type in lower case, sorted and without duplicates.
 */
#include <gtest/gtest.h>

#include "gableio/filesformats.h"

using GableIO::FileType;
using GableIO::SupportedFormats;

TEST(SupportedFormats, RegistersLowerCaseSortedNames)
{
    // The instance is one for the whole process, so the names registered here outlast this test,
    // and the exact list below holds only if no other code has added scene formats.
    SupportedFormats* formats = SupportedFormats::instance();
    EXPECT_EQ(formats, SupportedFormats::instance());
    formats->registerFormats(FileType::Scene, {"lyxml", "lybin", "lyxmlz", "lybinz"});
    formats->registerFormat(FileType::Scene, "skp");
    formats->registerFormats(FileType::Scene,
                             {"3dm", "sat", "prt", "asm", "igs", "iges", "jt", "vda", "CATPart", "CATProduct", "model",
                              "x_t", "x_b", "xmt", "par", "sldprt", "sldasm", "step", "stp", "ipt", "iam", "dwg",
                              "3dxml", "cgr", "gltf"});
    formats->registerFormat(FileType::Scene, "LYXML"); // once more, other case
    // 4 + 1 + 25 names went in, and the repeated LYXML adds none, which leaves these 30.
    std::list<std::string> expect = {"3dm", "3dxml", "asm", "catpart", "catproduct", "cgr", "dwg", "gltf",
                                     "iam", "iges", "igs", "ipt", "jt", "lybin", "lybinz", "lyxml",
                                     "lyxmlz", "model", "par", "prt", "sat", "skp", "sldasm", "sldprt",
                                     "step", "stp", "vda", "x_b", "x_t", "xmt"};
    EXPECT_EQ(formats->getSupportedFormats(FileType::Scene), expect);
    struct Case {
        char const* name;
        bool supported;
    };
    // Only registration folds case: CATPart is found as catpart, but not under its own spelling. A
    // leading dot is not stripped either.
    Case cases[] = {{"lyxml", true}, {"catpart", true}, {"LYXML", false}, {".lyxml", false}, {"CATPart", false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formats->isFormatSupported(FileType::Scene, c.name), c.supported);
    }
    EXPECT_TRUE(formats->getSupportedFormats(FileType::Image).empty());
    EXPECT_FALSE(formats->isFormatSupported(FileType::Image, "lyxml"));
}
