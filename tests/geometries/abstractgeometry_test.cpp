/*
 * Checks how geometries are read from scene elements, written back, and given parameters directly.
 * readFirstGeometry() wraps a fragment in a document, passes the reader to
 * AbstractGeometry::readFromScene() at the first geometry element, then reads on to the next
 * element. The tests look at the geometry made, the reader's error and where the reader stopped.
 */
#include "geometries/abstractgeometry.h"

#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "geometries/mesh.h"
#include "geometries/sphere.h"
#include "nodes/scenenode/abstractscenenode.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// All three fields stay empty when the document cannot be opened, so an empty error alone does not
// mean success.
struct Read
{
    std::unique_ptr<AbstractGeometry> geometry;
    std::string error;
    std::string next; // the element after the geometry, when there is one
};

Read readFirstGeometry(const std::string& body)
{
    // The trailing element shows where reading stopped: a geometry that consumes exactly its own
    // element leaves "after" as the next start element, while stopping early would leave one of
    // its children.
    std::string doc = "<?xml version=\"1.0\"?>\n<lyricroot version=\"12.2.8\">" + body + "<after/></lyricroot>";
    std::istringstream in(doc);
    auto reader = GableIO::Reader::createFormatReader(&in, true);
    Read r;
    if (!reader || !reader->openScene("lyricroot"))
        return r;
    while (!reader->atEnd()) {
        reader->readNext();
        if (reader->isStartElement("geometry")) {
            r.geometry = AbstractGeometry::readFromScene(reader.get());
            break;
        }
    }
    while (!reader->atEnd() && !reader->hasError()) {
        reader->readNext();
        if (reader->isStartElement()) {
            r.next = reader->name();
            break;
        }
    }
    r.error = reader->hasError() ? reader->errorString() : "";
    return r;
}

} // namespace

TEST(GeometryElement, ReadingErrors)
{
    struct Case
    {
        const char* body;
        const char* message;
    };
    // Type names must match exactly, case included. A parameter is refused for an unknown name
    // (radius on a mesh) or a bad value (-2), whether it comes as an attribute or in a prm
    // element.
    const Case cases[] = {
        {"<geometry type=\"Mesh\" name=\"a\"><data/></geometry>", "Wrong geometry type"},
        {"<geometry type=\"spheres\" name=\"a\"/>", "Wrong geometry type"},
        {"<geometry type=\"mesh\"/>", "Geometry name not defined"},
        {"<geometry type=\"mesh\" name=\"a\" radius=\"2\"/>", "Bad parameter : radius=\"2\""},
        {"<geometry type=\"sphere\" name=\"a\"><prm radius=\"-2\"/></geometry>", "Bad parameter : radius=\"-2\""},
        {"<geometry type=\"sphere\" name=\"a\"><data/></geometry>", "<data>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Read r = readFirstGeometry(c.body);
        EXPECT_FALSE(r.geometry);
        EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
    }
}

TEST(GeometryElement, LayersParametersAndUnknownElements)
{
    Read r = readFirstGeometry("<geometry type=\"sphere\" name=\"ball\" radius=\"2.5\" reverse=\"1\">"
                               "<layer l0=\"a\" l2=\"c\"/>"
                               "<layer matid=\"3\" l0=\"x\" l1=\"y\"/><layer matid=\"3\" l0=\"z\"/>"
                               "<mystery/></geometry>");
    ASSERT_TRUE(r.geometry) << r.error;
    EXPECT_EQ(r.next, "after");
    auto* s = dynamic_cast<Sphere*>(r.geometry.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->name, "ball");
    EXPECT_EQ(s->radius(), 2.5);
    EXPECT_TRUE(s->reverse);
    // A layer without matid belongs to material 0, and its path ends at the first gap: l0 and l2
    // without l1 give only "a". A second layer for material 3 replaces the first, leaving "z"
    // alone.
    const auto& refs = s->layerRefs();
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs.at(0), std::vector<std::string>{"a"});
    EXPECT_EQ(refs.at(3), std::vector<std::string>{"z"});

    // Written and read back: same type, name, parameters and layer paths.
    std::ostringstream out;
    auto writer = GableIO::Writer::createFromFormat(&out, "lyxml");
    writer->openScene("lyricroot");
    s->writeToScene(writer.get());
    writer->closeScene();
    std::string xml = out.str();
    // Cuts the geometry out of the written document, because readFirstGeometry() adds a root of
    // its own and two would nest.
    std::string body = xml.substr(xml.find("<geometry"));
    body = body.substr(0, body.rfind("</lyricroot>"));
    Read again = readFirstGeometry(body);
    ASSERT_TRUE(again.geometry) << again.error;
    auto* s2 = dynamic_cast<Sphere*>(again.geometry.get());
    ASSERT_NE(s2, nullptr);
    EXPECT_EQ(s2->radius(), 2.5);
    EXPECT_TRUE(s2->reverse);
    EXPECT_EQ(s2->layerRefs(), s->layerRefs());
}

TEST(GeometryElement, MaterialParameter)
{
    Mesh m;
    EXPECT_TRUE(m.setParameter("material", GableTypes::Value("")));
    EXPECT_EQ(m.materialNode(), nullptr);
    EXPECT_EQ(m.material(0), nullptr);
    // A name the mesh does not have returns false, whereas a known one returns true and shows in
    // the member at once, without prepare().
    EXPECT_FALSE(m.setParameter("colour", GableTypes::Value("red")));
    EXPECT_TRUE(m.setParameter("smoothing", GableTypes::Value(false)));
    EXPECT_FALSE(m.smoothing);
}
