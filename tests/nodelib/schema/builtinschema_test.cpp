#include <gtest/gtest.h>

#include <sstream>

#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "nodelib/gablenode.h"
#include "nodelib/gablenodeschema.h"
#include "tests/nodelib/nodecompare.h"

namespace {

struct Counts
{
    std::size_t classes = 0;
    std::size_t types = 0;
    bool operator==(const Counts&) const = default;
};

Counts registryCounts()
{
    Counts c;
    for (const auto& [name, info] : GableNode::registeredClasses) {
        ++c.classes;
        c.types += info.types.size();
    }
    return c;
}

// The class and type elements of the description text itself.
std::vector<std::pair<std::string, std::string>> describedTypes()
{
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(GABLE_NODE_SCHEMA);
    auto reader = GableIO::Reader::createFormatReader(&in, true);
    EXPECT_TRUE(reader && reader->openScene("lyricroot"));
    std::string cls;
    int depth = 0;
    while (reader && !reader->atEnd()) {
        reader->readNext();
        if (reader->isStartElement()) {
            ++depth;
            if (depth == 1 && reader->name() == "class") {
                cls = reader->attributes().value("name").toString();
                if (reader->attributes().value("mask").toNumber<double>() == 0)
                    cls.clear();
            } else if (depth == 2 && reader->name() == "type" && !cls.empty()) {
                out.emplace_back(cls, reader->attributes().value("name").toString());
            }
        } else if (reader->isEndElement()) {
            --depth;
        }
    }
    return out;
}

class BuiltInDescription : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        testing::internal::CaptureStdout();
        GableNode::registerGableNodes();
        startupOutput = testing::internal::GetCapturedStdout();
    }
    static std::string startupOutput;
};

std::string BuiltInDescription::startupOutput;

} // namespace

TEST_F(BuiltInDescription, EveryDescribedTypeIsRegisteredOnceAndAgainChangesNothing)
{
    EXPECT_EQ(startupOutput, "") << "the engine's listing reads without a message";
    const auto described = describedTypes();
    ASSERT_FALSE(described.empty());
    for (const auto& [cls, type] : described)
        EXPECT_TRUE(GableNode::isRegistered(cls, type)) << cls << " " << type;

    const Counts before = registryCounts();
    GableNode::registerGableNodes();
    EXPECT_EQ(registryCounts(), before);
}

TEST_F(BuiltInDescription, EveryTypeRoundTripsThroughBothEncodings)
{
    for (const std::string& cls : GableNode::allClassesNames()) {
        for (const std::string& type : GableNode::visibleClassTypes(cls)) {
            SCOPED_TRACE(cls + " " + type);
            GableNode::Ptr node = GableNode::createObject(cls, type, "probe", false);
            ASSERT_TRUE(node);
            // Some described defaults lie outside their own range (or are not
            // of unit length); a value set once holds to the rules, and that
            // is what a document carries.
            for (const GableParameter& p : node->getActiveParameters())
                node->setParameter(p.name(), p.value());
            for (const char* format : {"lyxml", "lybin"}) {
                std::ostringstream out;
                {
                    auto writer = GableIO::Writer::createFromFormat(&out, format);
                    writer->openScene("lyricroot");
                    node->writeToScene(writer.get(), "");
                    ASSERT_TRUE(writer->closeScene());
                }
                std::istringstream in(out.str());
                auto reader = GableIO::Reader::createFormatReader(&in, true);
                ASSERT_TRUE(reader && reader->openScene("lyricroot"));
                GableNode::Ptr back;
                while (!reader->atEnd() && !back) {
                    reader->readNext();
                    if (reader->isStartElement())
                        back = GableNode::readNodeFromScene(reader.get(), nullptr);
                }
                ASSERT_TRUE(back) << format << ": " << reader->errorString();
                expectSameNode(*node, *back);
            }
        }
    }
}

TEST_F(BuiltInDescription, ClassesOfTheEngineListingBehaveAsDescribed)
{
    EXPECT_EQ(GableNode::classMask("postprocessing"), GableNode::classMask("output"));
    EXPECT_TRUE(GableNode::isValidClass("postprocessing"));
    EXPECT_FALSE(GableNode::isRegistered("postprocessing", "rgbimage"));
    EXPECT_EQ(GableNode::classMask("geometry"), 2u);

    // A spectrum set where a material is expected becomes a generic material
    // holding a Lambertian BSDF whose diffuse filter shader holds the spectrum.
    GableNode::Ptr spectrum = GableNode::createObject("spectrum", "", "red", false);
    ASSERT_TRUE(spectrum);
    GableNode::ConstPtr material = GableNode::smartConversion(spectrum, GableNode::classMask("material"));
    ASSERT_TRUE(material);
    EXPECT_EQ(material->typeName, "generic");
    GableNode::ConstPtr bsdf = material->getChild("bsdf", "bsdf");
    ASSERT_TRUE(bsdf);
    EXPECT_EQ(bsdf->typeName, "lambertian");
    GableNode::ConstPtr diffuse = bsdf->getChild("filtershader", "diffuse");
    ASSERT_TRUE(diffuse);
    GableNode::ConstPtr inner = diffuse->getChild("spectrum", "spectrum");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->typeName, spectrum->typeName);
}
