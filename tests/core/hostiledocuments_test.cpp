// Scene documents that are wrong or hostile, read through the engine's scene:
// each fails with its message (or reads on with a warning where the setup
// says so) instead of rendering something else than it says.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "core/scene.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "nodes/environments/abstractenvironment.h"
#include "nodes/misc/basesetup.h"
#include "nodes/scenenode/linkednode.h"
#include "tests/support/childprocess.h"
#include "tests/support/gzipbomb.h"
#include "tests/support/logcapture.h"

namespace {

class HostileDocuments : public ::testing::Test
{
protected:
    // The registry has to be filled before a test creates or reads a node. EveryNewNodeReadsBack
    // also loops over it, and with an empty registry that test would pass without trying a single
    // type.
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// Leaves the root element open: whoever appends to it must also append the closing tag.
const std::string kHead = "<?xml version=\"1.0\"?>\n<lyricroot version=\"12.2.8\">\n";

// The scene belongs to the caller, so a test can look at what was stored after the read as well as
// at its result.
bool readScene(const std::string& bytes, Scene* scene)
{
    std::istringstream in(bytes);
    return scene->read(&in);
}

// For tests that need only the result and the log: the scene is gone on return.
bool readScene(const std::string& bytes)
{
    Scene scene;
    return readScene(bytes, &scene);
}

// Three vertices and three normals, so the valid indices of both lists are 0 to 2. The extra
// elements go in ahead of the triangles, so that a UV list precedes the triangles that index it.
std::string mesh(const std::string& tris, const std::string& extra = "")
{
    return kHead + R"(<geometry type="mesh" name="m"><data><vertices>0 0 0 1 0 0 0 1 0</vertices>
        <normals>0 0 1 0 0 1 0 0 1</normals>)" + extra + tris + "</data></geometry></lyricroot>";
}

} // namespace

TEST_F(HostileDocuments, MeshIndicesOutsideTheirListsAreAnError)
{
    struct Case {
        const char* what;
        std::string document;
        const char* error; // empty: the mesh reads
    };
    // Six numbers make three UV entries of one set: index 3 in the UV case below is the first one
    // outside.
    const std::string uvs = R"(<numuvsets value="1"/><uvs>0 0 1 0 0 1</uvs>)";
    // The index lists are grouped by kind, not by corner: in "0 1 2 0 1 99" of a 'vn' triangle the
    // first three are vertices and the last three normals, so 99 is reported as a normal index.
    // The older elements are checked too, and a simpletriangles error names the type 'vm'.
    const Case cases[] = {
        {"valid", mesh(R"(<tris type="v">0 1 2</tris>)"), ""},
        {"vertex index far out", mesh(R"(<tris type="v">0 1 2000000</tris>)"),
         "Vertex index 2000000 of a 'v' triangle is outside the 3 vertices"},
        {"negative vertex index", mesh(R"(<tris type="v">-1 1 2</tris>)"),
         "Vertex index -1 of a 'v' triangle is outside the 3 vertices"},
        {"normal index", mesh(R"(<tris type="vn">0 1 2 0 1 99</tris>)"),
         "Normal index 99 of a 'vn' triangle is outside the 3 normals"},
        {"UV index", mesh(R"(<tris type="vu">0 1 2 0 1 3</tris>)", uvs),
         "UV index 3 of a 'vu' triangle is outside the 3 UV entries"},
        {"older triangles, in range", mesh(R"(<triangles>0 1 2 0 1 2 0</triangles>)", uvs), ""},
        {"older triangles, vertex out", mesh(R"(<simpletriangles>0 1 3 0</simpletriangles>)"),
         "Vertex index 3 of a 'vm' triangle is outside the 3 vertices"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogScope log;
        Scene scene;
        // An empty error text doubles as the expected result: the read must succeed exactly when
        // no message is expected.
        EXPECT_EQ(readScene(c.document, &scene), *c.error == '\0');
        if (*c.error)
            EXPECT_TRUE(log.containsPart(c.error));
        else
            EXPECT_EQ(scene.geometries.count("m"), 1u);
    }
}

TEST_F(HostileDocuments, RefusedCameraParametersFailTheCamera)
{
    struct Case {
        const char* type;
        const char* attribute;
        const char* value;
    };
    // Values are kept as text, so each takes the path of a real document through number parsing.
    // 1e300 is a finite double but too large for a float. The lower bound depends on the camera
    // type: idealrectcam refuses focal length 0, which stdcam accepts below.
    const Case refused[] = {
        {"idealrectcam", "focallength", "nan"},  {"idealrectcam", "focallength", "inf"},
        {"idealrectcam", "focallength", "1e300"}, {"idealrectcam", "focallength", "-1"},
        {"idealrectcam", "focallength", "0"},    {"stdcam", "focallength", "-1"},
        {"stdcam", "sensor_width", "0"},         {"idealrectcam", "sensor_width", "-0.01"},
        {"stdcam", "wlmin", "nan"},              {"stdcam", "wlmin", "-5e-7"},
        {"stdcam", "fnumber", "nan"},            {"idealrectcam", "fnumber", "0"},
        {"stdcam", "xresolution", "0"},          {"stdcam", "yresolution", "-1"},
        {"stdcam", "sensor_shift_x", "12"},
    };
    for (const Case& c : refused) {
        // The same text goes into the document and into the expected message, so the message has
        // to repeat the name and the value as written, "1e300" included.
        const std::string attribute = std::string(c.attribute) + "=\"" + c.value + "\"";
        SCOPED_TRACE(std::string(c.type) + " " + attribute);
        LogScope log;
        EXPECT_FALSE(readScene(kHead + "<instrument type=\"" + c.type + "\" name=\"cam\" " + attribute +
                               "/></lyricroot>"));
        EXPECT_TRUE(log.containsPart("Bad parameter : " + attribute));
    }
    // Values inside the ranges read; the standard camera's focal length 0
    // means "from the sensor width".
    for (const char* good : {"focallength=\"0\"", "focallength=\"0.05\" fnumber=\"4\" wlmin=\"4e-7\" xresolution=\"1\""}) {
        SCOPED_TRACE(good);
        EXPECT_TRUE(readScene(kHead + "<instrument type=\"stdcam\" name=\"cam\" " + good + "/></lyricroot>"));
    }
    // A NaN carried as a binary float is refused the same way.
    std::ostringstream bytes;
    // The lybin writer takes the NaN as a float value, so this refusal does not rest on how the
    // text "nan" is parsed.
    auto writer = GableIO::Writer::createFromFormat(&bytes, "lybin");
    writer->openScene("lyricroot");
    writer->startElement("instrument");
    writer->addAttribute("type", GableTypes::Value("idealrectcam"));
    writer->addAttribute("name", GableTypes::Value("cam"));
    writer->addAttribute("focallength", GableTypes::Value(std::numeric_limits<float>::quiet_NaN()));
    writer->endElement();
    writer->closeScene();
    // Destroy the writer before taking the bytes, so that nothing it may still hold is missing
    // from them.
    writer.reset();
    EXPECT_FALSE(readScene(bytes.str()));
}

TEST_F(HostileDocuments, RefusedSetupSettingsAreWarningsAndKeepTheValue)
{
    struct Case {
        const char* attribute;
        const char* value;
    };
    // Unlike a refused camera parameter, none of these fails the read.
    const Case cases[] = {{"lightpathdepth", "-5"}, {"haltspp", "-1"}, {"haltspp", "nan"},
                          {"haltspp", "inf"},       {"halttime", "-3"}, {"xresolution", "-1"}};
    for (const Case& c : cases) {
        const std::string attribute = std::string(c.attribute) + "=\"" + c.value + "\"";
        SCOPED_TRACE(attribute);
        LogScope log;
        Scene scene;
        // Fatal on failure, because the lookup below throws when the scene has no such setup.
        ASSERT_TRUE(readScene(kHead + "<setup name=\"main\" " + attribute + "/></lyricroot>", &scene));
        EXPECT_TRUE(LogCapture::instance().contains(kWarning, "Bad parameter : " + attribute));
        auto setup = std::dynamic_pointer_cast<BaseSetup>(scene.objects.at({"setup", "main"}));
        ASSERT_TRUE(setup);
        // A new setup's values stay.
        EXPECT_EQ(setup->lightPathDepth, 16);
        // All four settings are checked in every case, so a refused attribute must not disturb the
        // others either. A -1 wrapped into an unsigned count would show up here as a huge number.
        EXPECT_EQ(setup->haltSpp, 0u);
        EXPECT_EQ(setup->haltTime, 0u);
        EXPECT_EQ(setup->xResolution, 0);
    }
}

TEST_F(HostileDocuments, UnknownTopLevelElementIsReported)
{
    LogScope log;
    // The read succeeds although the misspelt element has a child: the whole element is passed
    // over, not only its start tag.
    EXPECT_TRUE(readScene(kHead + "<materail name=\"typo\"><bsdf/></materail></lyricroot>"));
    EXPECT_TRUE(LogCapture::instance().contains(kWarning, "unknown element <materail>"));
}

TEST_F(HostileDocuments, CycleOfEnvironmentsIsReportedAsSuch)
{
    LogScope log;
    auto a = AbstractSceneNode::createLinked("environment", "a", "b");
    auto b = AbstractSceneNode::createLinked("environment", "b", "a");
    using Link = LinkedNode<AbstractEnvironment>;
    // The links are set by hand, without a document. Casting to a reference throws if createLinked
    // returned another node type, instead of yielding a null pointer.
    dynamic_cast<Link&>(*a).setTarget(std::dynamic_pointer_cast<AbstractEnvironment const>(b));
    dynamic_cast<Link&>(*b).setTarget(std::dynamic_pointer_cast<AbstractEnvironment const>(a));
    EXPECT_FALSE(a->checkCircRefs());
    EXPECT_TRUE(log.containsPart("Circular reference found for environment a > b > a"));
    dynamic_cast<Link&>(*a).setTarget(nullptr); // break the cycle
}

// 2 MB that inflate to a 2 GiB attribute, through the engine's scene.
TEST_F(HostileDocuments, GzipBombFailsFastWithAMessage)
{
    // One block of 1 MiB repeated 2048 times gives the 2 GiB. The bomb is built here, outside the
    // child, so that making it does not count in the child's time.
    const std::string bomb = gzipBomb(kHead + "<material name=\"m\" type=\"generic\" comment=\"",
                                      std::string(1 << 20, 'A'), 2048, "\"/></lyricroot>\n");
    // 64 * 2^20 = 67108864, the figure the message below must contain.
    const uint64_t valueCap = 64u << 20;
    // The limits are set through a static call, so the child keeps them from the other tests. Exit
    // code 0 means refused with the right message, 1 that the document was read, 2 that it failed
    // for another reason.
    const ChildRun run = runInChild([&] {
        GableIO::Reader::setLimits({valueCap, 512u << 20});
        LogCapture::instance().clear();
        if (readScene(bomb))
            return 1;
        return LogCapture::instance().contains(kError, "Value of more than 67108864 bytes is larger than the reader accepts")
            ? 0
            : 2;
    });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_LT(run.seconds, kQuickStepSeconds);
    // The growth is in KB, hence the division: the cap is 65536 KB, and the bound is a fixed
    // multiple of it, independent of the inflated size.
    EXPECT_LT(run.peakGrowthKb, static_cast<int64_t>(kHeldPerValueCap * valueCap / 1024));
}

// Every node as it is made is written with values its own reading accepts:
// no declared range excludes a value the node holds by default.
TEST_F(HostileDocuments, EveryNewNodeReadsBack)
{
    // Refusals are collected rather than asserted one by one, so a single run lists every type and
    // format that fails.
    std::vector<std::string> refused;
    for (const auto& [className, info] : AbstractSceneNode::registeredClasses) {
        for (const std::string& type : info.listedTypes) {
            // An image made without its bytes has nothing to read back.
            if (type == "linked" || (className == "image" && (type == "embedded" || type == "inline")))
                continue;
            AbstractSceneNode::Ptr node = AbstractSceneNode::createObject(className, type, "n");
            if (!node)
                continue;
            // Both formats are tried because they carry values differently: a number may survive
            // in binary and be refused as text, or the other way round.
            for (const char* format : {"lyxml", "lybin"}) {
                std::ostringstream out;
                auto writer = GableIO::Writer::createFromFormat(&out, format);
                writer->openScene("lyricroot");
                node->writeToScene(writer.get(), "");
                writer->closeScene();
                writer.reset();
                std::istringstream in(out.str());
                auto reader = GableIO::Reader::createFormatReader(&in, true);
                ASSERT_TRUE(reader && reader->openScene("lyricroot"));
                AbstractSceneNode::Ptr back;
                // Stops at the first node read. A refused node leaves the pointer null, and the
                // loop then runs on to the end of the input.
                while (!back && !reader->atEnd()) {
                    reader->readNext();
                    if (reader->isStartElement())
                        back = AbstractSceneNode::readNodeFromScene(reader.get());
                }
                // Only acceptance is tested: the values of the node read back are not compared
                // with the written ones.
                if (!back)
                    refused.push_back(className + "/" + type + " (" + format + "): " + reader->errorString());
            }
        }
    }
    EXPECT_TRUE(refused.empty()) << ::testing::PrintToString(refused);
}
