// The node library reads documents through the same bounded readers as the
// engine: a compressed document that inflates to gigabytes fails fast.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "gableio/gablereader.h"
#include "nodelib/simplescene.h"
#include "tests/nodelib/testschema.h"
#include "tests/support/childprocess.h"
#include "tests/support/gzipbomb.h"

TEST(NodeLibraryDocumentLimits, GzipBombFailsFastInBoundedMemory)
{
    registerTestSchema();
    const std::string bomb =
        gzipBomb("<?xml version=\"1.0\"?>\n<lyricroot version=\"12.2.8\">\n<material name=\"m\" type=\"generic\" comment=\"",
                 std::string(1 << 20, 'A'), 2048, "\"/></lyricroot>\n");
    const uint64_t valueCap = 64u << 20;
    const ChildRun run = runInChild([&] {
        GableIO::Reader::setLimits({valueCap, 512u << 20});
        SimpleScene scene("bomb");
        std::istringstream in(bomb);
        const bool loaded = scene.load(&in);
        return !loaded && scene.getNodes().empty() ? 0 : 1;
    });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_LT(run.seconds, kQuickStepSeconds);
    EXPECT_LT(run.peakGrowthKb, static_cast<int64_t>(kHeldPerValueCap * valueCap / 1024));
}
