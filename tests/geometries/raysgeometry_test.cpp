/*
 * Checks ray-bundle geometry in three ways: a write and read back through scene XML, rejection of
 * malformed data, and the queries it answers once prepared. The first test serialises through a
 * shared helper and counts XML elements in the text, while the second feeds hand-written documents
 * to the reader. The last builds its rays in memory and needs preparation to run before the
 * queries.
 */
#include "geometries/raysgeometry.h"

#include "core/preparedata.h"
#include "core/ray.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"

#include <gtest/gtest.h>

#include <sstream>

using GableMath::Vec2;
using GableMath::Vec3;

namespace {

// Writes the geometry into an in-memory scene, then reads forward to the first geometry element
// and parses that. The result is null if there is no such element or parsing fails. Both output
// pointers are dereferenced unconditionally, so neither may be null.
std::unique_ptr<AbstractGeometry> roundTrip(const AbstractGeometry& g, std::string* xml, std::string* error)
{
    std::ostringstream out;
    auto writer = GableIO::Writer::createFromFormat(&out, "lyxml");
    writer->openScene("lyricroot");
    g.writeToScene(writer.get());
    writer->closeScene();
    *xml = out.str();
    std::istringstream in(*xml);
    auto reader = GableIO::Reader::createFormatReader(&in, true);
    reader->openScene("lyricroot");
    std::unique_ptr<AbstractGeometry> r;
    while (!reader->atEnd()) {
        reader->readNext();
        if (reader->isStartElement("geometry")) {
            r = AbstractGeometry::readFromScene(reader.get());
            break;
        }
    }
    *error = reader->hasError() ? reader->errorString() : "";
    return r;
}

size_t count(const std::string& text, const std::string& what)
{
    // Searching for an opening such as "<origins" skips closing tags, where a slash follows the
    // bracket, and still matches elements that carry attributes.
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(RaysGeometry, LongListsRoundTripInChunks)
{
    RaysGeometry g;
    g.name = "beam";
    // 21847 rays make 65541 coordinates, expected to spill into a second element for origins and
    // for directions, while the 21847 intensities fit in one. The values are exact in binary, the
    // last x being 10923, so they can be compared for equality after the trip through text.
    for (int i = 0; i < 21847; ++i) {
        g.origins.emplace_back(i * 0.5f, 1.0f, -2.0f);
        g.directions.emplace_back(0.0f, 0.0f, 1.0f);
        g.intensities.push_back(0.25f * (i % 7));
    }
    std::string xml, error;
    auto back = roundTrip(g, &xml, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(count(xml, "<origins"), 2u);
    EXPECT_EQ(count(xml, "<directions"), 2u);
    EXPECT_EQ(count(xml, "<intensities"), 1u);
    auto* r = dynamic_cast<RaysGeometry*>(back.get());
    ASSERT_EQ(r->numPrimitives(), 21847);
    EXPECT_EQ(r->origins.back(), g.origins.back());
    EXPECT_EQ(r->intensities[6], g.intensities[6]);
}

TEST(RaysGeometry, ReadingErrors)
{
    struct Case
    {
        const char* data;
        const char* message;
    };
    const Case cases[] = {
        {"<origins>1 2 3 4 5 6 7</origins>", "Number of origin coordinates must be a multiple of 3"},
        {"<directions>1 2</directions>", "Number of normal directions must be a multiple of 3"},
        {"<origins>0 0 0 1 1 1</origins><directions>0 0 1 0 0 1</directions><intensities>1 2 3</intensities>",
         "Mismatching number of origins, directions and intensities in data"},
        {"<rays/>", "Unknown element in <data> : <rays>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        std::string doc = std::string("<?xml version=\"1.0\"?>\n<lyricroot version=\"12.2.8\"><geometry type=\"rays\" name=\"r\"><data>") +
                          c.data + "</data></geometry></lyricroot>";
        std::istringstream in(doc);
        auto reader = GableIO::Reader::createFormatReader(&in, true);
        ASSERT_TRUE(reader->openScene("lyricroot"));
        std::unique_ptr<AbstractGeometry> g;
        while (!reader->atEnd()) {
            reader->readNext();
            if (reader->isStartElement("geometry")) {
                g = AbstractGeometry::readFromScene(reader.get());
                break;
            }
        }
        EXPECT_FALSE(g);
        // A substring match, so the reader may put other text around the message.
        EXPECT_NE(reader->errorString().find(c.message), std::string::npos) << reader->errorString();
    }
}

TEST(RaysGeometry, PreparationAndQueries)
{
    RaysGeometry g;
    g.origins = {Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1)};
    g.directions = {Vec3<float>(0, 0, 1), Vec3<float>(0, 1, 0)};
    g.intensities = {-2.0f, 3.0f};
    auto context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    ASSERT_TRUE(g.prepareType(*context));
    // Preparation drops the sign of -2, so the total is 2 + 3 = 5.
    EXPECT_EQ(g.intensities[0], 2.0f);
    EXPECT_EQ(g.totalIntensity(), 5.0f);
    GableMath::Transformation id;
    EXPECT_EQ(g.primitiveArea(0, id), -2.0f);
    float pdf = 0;
    g.samplePrimitiveArea(0, 0.5f, 0.5f, id, &pdf);
    // The density is the reciprocal of the negative area: 1 / -2 = -0.5.
    EXPECT_EQ(pdf, -0.5f);
    EXPECT_EQ(g.tangentVector(0, {}), Vec3<float>(-1, 0, 0));
    EXPECT_EQ(g.tangentVector(1, {}), Vec3<float>(0, 0, 1));
    // This ray runs straight through the first origin along its direction, yet must not hit.
    Ray r(Vec3<double>(0, 0, -1), Vec3<double>(0, 0, 1));
    EXPECT_FALSE(g.collide(&r));
    EXPECT_TRUE(g.boundingBox().isEmpty());
    // Three intensities against two origins must make preparation fail.
    g.intensities.push_back(1.0f);
    EXPECT_FALSE(g.prepareType(*context));
}
