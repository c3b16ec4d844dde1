#include "geometries/mesh.h"

#include "common/threadpool.h"
#include "core/preparedata.h"
#include "core/ray.h"
#include "core/scene.h"
#include "intersectors/arbor/prebakedtrianglepack.h"
#include "nodes/misc/layerset.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <sstream>

using GableMath::Vec2;
using GableMath::Vec3;

namespace {

// Writes the geometry alone in a document of the given format.
std::string writeDocument(const AbstractGeometry& g, const char* format)
{
    std::ostringstream out;
    auto writer = GableIO::Writer::createFromFormat(&out, format);
    EXPECT_TRUE(writer->openScene("lyricroot"));
    g.writeToScene(writer.get());
    EXPECT_TRUE(writer->closeScene());
    return out.str();
}

struct ReadResult
{
    std::unique_ptr<AbstractGeometry> geometry;
    std::string error;
};

ReadResult readDocument(const std::string& bytes)
{
    std::istringstream in(bytes);
    auto reader = GableIO::Reader::createFormatReader(&in, true);
    ReadResult r;
    if (!reader || !reader->openScene("lyricroot")) {
        r.error = "no document";
        return r;
    }
    while (!reader->atEnd()) {
        reader->readNext();
        if (reader->isStartElement("geometry")) {
            r.geometry = AbstractGeometry::readFromScene(reader.get());
            break;
        }
    }
    if (reader->hasError())
        r.error = reader->errorString();
    return r;
}

// A document of one mesh "m" whose data element holds `data`.
std::string meshDocument(const std::string& data)
{
    return "<?xml version=\"1.0\"?>\n<lyricroot version=\"12.2.8\"><geometry type=\"mesh\" name=\"m\"><data>" +
           data + "</data></geometry></lyricroot>";
}

// Counts the elements of a name in an XML document and the numbers of their values.
std::vector<size_t> chunkSizes(const std::string& xml, const std::string& element)
{
    std::vector<size_t> sizes;
    size_t at = 0;
    const std::string open = "<" + element;
    while ((at = xml.find(open, at)) != std::string::npos) {
        size_t start = xml.find('>', at) + 1;
        size_t end = xml.find("</" + element, start);
        std::istringstream numbers(xml.substr(start, end - start));
        size_t n = 0;
        std::string word;
        while (numbers >> word)
            ++n;
        sizes.push_back(n);
        at = end;
    }
    return sizes;
}

std::unique_ptr<Mesh> grid(int side, bool withUvs)
{
    auto mp = std::make_unique<Mesh>();
    Mesh& m = *mp;
    m.name = "grid";
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            m.addVertex(Vec3<double>(x * 0.5, y * 0.25, (x * y) % 3));
            m.addNormal(Vec3<float>(0, 0, 1));
            if (withUvs)
                m.addUvs({Vec2<float>(x * 0.1f, y * 0.1f), Vec2<float>(y * 0.5f, x * 0.5f)});
        }
    for (int y = 0; y + 1 < side; ++y)
        for (int x = 0; x + 1 < side; ++x) {
            int a = y * side + x;
            m.addTriangle(0, TriIndex(a, a + 1, a + side + 1), TriIndex(a, a + 1, a + side + 1),
                          TriIndex(a, a + 1, a + side + 1));
            m.addTriangle((x + y) % 3, TriIndex(a, a + side + 1, a + side), TriIndex(a, a + side + 1, a + side),
                          TriIndex(a, a + side + 1, a + side));
        }
    return mp;
}

// The grid with every corner given one normal (flat faces), but for the
// first vertex's when oneCurvedFace; the normal not of unit length, so that
// the shading normal is normalised.
std::unique_ptr<Mesh> flatGrid(int side, bool withUvs, bool smoothing, bool oneCurvedFace)
{
    std::unique_ptr<Mesh> m = grid(side, withUvs);
    m->smoothing = smoothing;
    for (Vec3<float>& n : m->normals)
        n = Vec3<float>(0.3f, -0.2f, 0.7f);
    if (oneCurvedFace)
        m->normals[0] = Vec3<float>(0.f, 0.f, 1.f);
    return m;
}

void expectSameMesh(const Mesh& a, const Mesh& b)
{
    ASSERT_EQ(a.vertices.size(), b.vertices.size());
    for (size_t i = 0; i < a.vertices.size(); ++i)
        ASSERT_EQ(a.vertices[i], b.vertices[i]);
    ASSERT_EQ(a.normals.size(), b.normals.size());
    for (size_t i = 0; i < a.normals.size(); ++i)
        ASSERT_EQ(a.normals[i], b.normals[i]) << "normal " << i;
    ASSERT_EQ(a.numUvSets(), b.numUvSets());
    for (int s = 0; s < a.numUvSets(); ++s)
        ASSERT_EQ(a.uvSets[static_cast<size_t>(s)].size(), b.uvSets[static_cast<size_t>(s)].size());
    ASSERT_EQ(a.numPrimitives(), b.numPrimitives());
    // Groups of different record types may come back in another order: compare as sets.
    auto key = [](const Mesh& m, int t) {
        return std::to_string(m.vertexIndices[static_cast<size_t>(t)].i[0]) + "," +
               std::to_string(m.vertexIndices[static_cast<size_t>(t)].i[1]) + "," +
               std::to_string(m.vertexIndices[static_cast<size_t>(t)].i[2]) + "/" +
               std::to_string(m.normalIndices()[static_cast<size_t>(t)].i[0]) + "/" +
               std::to_string(m.uvIndices()[static_cast<size_t>(t)].i[0]) + "," +
               std::to_string(m.uvIndices()[static_cast<size_t>(t)].i[1]) + "/" + std::to_string(m.matId(t));
    };
    std::multiset<std::string> ka, kb;
    for (int t = 0; t < a.numPrimitives(); ++t) {
        ka.insert(key(a, t));
        kb.insert(key(b, t));
    }
    EXPECT_EQ(ka, kb);
}

} // namespace

TEST(MeshData, RoundTripsInEveryEncoding)
{
    auto mp = grid(30, true);
    Mesh& m = *mp;
    // A triangle whose UV triple is (0, 0, 0) and differs from its vertex triple.
    m.addTriangle(3, TriIndex(5, 6, 7), TriIndex(5, 6, 7), TriIndex(0, 0, 0));
    for (const char* format : {"lyxml", "lybin", "lybinz", "lyxmlz"}) {
        SCOPED_TRACE(format);
        ReadResult r = readDocument(writeDocument(m, format));
        ASSERT_TRUE(r.geometry) << r.error;
        auto* back = dynamic_cast<Mesh*>(r.geometry.get());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->name, "grid");
        expectSameMesh(m, *back);
    }
}

// Read, every list of a mesh is allocated once at its size, not grown by
// doubling (which keeps up to as much again spare): with normal and UV
// triples of its own, and for data without normals, whose triangles get one
// normal each.
TEST(MeshData, ReadListsHoldNoSpareRoom)
{
    auto mp = grid(30, true);
    mp->addTriangle(3, TriIndex(5, 6, 7), TriIndex(5, 6, 8), TriIndex(0, 0, 0));
    std::string withoutNormals = "<vertices>";
    for (int i = 0; i < 300; ++i)
        withoutNormals += std::to_string(i % 17) + " " + std::to_string(i / 17) + " " + std::to_string(i % 5) + " ";
    withoutNormals += "</vertices><tris type=\"v\">";
    for (int i = 0; i + 2 < 300; ++i)
        withoutNormals += std::to_string(i) + " " + std::to_string(i + 1) + " " + std::to_string(i + 2) + " ";
    withoutNormals += "</tris>";
    for (const std::string& document : {writeDocument(*mp, "lybin"), meshDocument(withoutNormals)}) {
        ReadResult r = readDocument(document);
        ASSERT_TRUE(r.geometry) << r.error;
        const auto& m = *dynamic_cast<Mesh*>(r.geometry.get());
        ASSERT_GT(m.numPrimitives(), 200);
        const auto tight = [](const auto& list) { return list.capacity() == list.size(); };
        EXPECT_TRUE(tight(m.vertices));
        EXPECT_TRUE(tight(m.normals));
        EXPECT_TRUE(tight(m.vertexIndices));
        EXPECT_TRUE(tight(m.materialIndices));
        EXPECT_TRUE(tight(m.ownNormalIndices));
        EXPECT_TRUE(tight(m.ownUvIndices));
        EXPECT_FALSE(m.ownNormalIndices.empty());
        for (const auto& set : m.uvSets)
            EXPECT_TRUE(tight(set));
    }
}

TEST(MeshData, ChunkSizesOfLargeLists)
{
    Mesh m;
    m.name = "big";
    for (int i = 0; i < 50000; ++i) {
        m.addVertex(Vec3<double>(i, 0.5, -i));
        m.addNormal(Vec3<float>(0, 1, 0));
    }
    for (int i = 0; i < 40000; ++i)
        m.addUvs({Vec2<float>(i * 1e-3f, 1), Vec2<float>(2, 3)});
    const std::string xml = writeDocument(m, "lyxml");
    EXPECT_EQ(chunkSizes(xml, "vertices"), (std::vector<size_t>{21846 * 3, 21846 * 3, 6308 * 3}));
    EXPECT_EQ(chunkSizes(xml, "normals"), (std::vector<size_t>{21846 * 3, 21846 * 3, 6308 * 3}));
    EXPECT_EQ(chunkSizes(xml, "uvs"), (std::vector<size_t>{16384 * 4, 16384 * 4, 7232 * 4}));
    ReadResult r = readDocument(xml);
    ASSERT_TRUE(r.geometry) << r.error;
    EXPECT_EQ(dynamic_cast<Mesh*>(r.geometry.get())->vertices.size(), 50000u);
}

TEST(MeshData, RecordTypes)
{
    auto m = grid(3, false);
    std::string xml = writeDocument(*m, "lyxml");
    // Normals equal to vertices, no UVs: only "v" and "vm" records.
    EXPECT_NE(xml.find("type=\"v\""), std::string::npos);
    EXPECT_NE(xml.find("type=\"vm\""), std::string::npos);
    EXPECT_EQ(xml.find("type=\"vn"), std::string::npos);
    for (int bits = 0; bits < 16; ++bits) {
        std::string s = Mesh::dataTypeString(bits);
        EXPECT_EQ(s.find('v') != std::string::npos, (bits & 1) != 0);
    }
    EXPECT_EQ(Mesh::dataTypeString(15), "vnum");
}

TEST(MeshData, ReadingErrors)
{
    struct Case
    {
        const char* data;
        const char* message;
    };
    const Case cases[] = {
        {"<tris type=\"vv\">0 1 2 0 1 2</tris>", "Wrong <tris> type : <vv>"},
        {"<tris>0 1 2</tris>", "Wrong <tris> type : <>"},
        {"<tris type=\"vx\">0 1 2</tris>", "Unknown item 'x' in tris type"},
        {"<tris type=\"vn\">0 1 2 0 1 2 0 1 2 0 1 2 0</tris>", "Number of 'vn' triangle coordinates must be a multiple of 6"},
        {"<uvs>0 1</uvs>", "The number of uv sets must be included between 1 and 4"},
        {"<numuvsets value=\"2\"/><uvs>0 1 2</uvs>", "Number of vertex coordinates must be a multiple of (2*number of uv sets)"},
        {"<faces/>", "Unknown element in <data> : <faces>"},
        {"<vertices>0 1</vertices>", "Number of vertex coordinates must be a multiple of 3"},
        {"<normals>0 1 2 3</normals>", "Number of normal coordinates must be a multiple of 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        std::string doc = std::string("<?xml version=\"1.0\"?>\n<lyricroot version=\"12.2.8\"><geometry type=\"mesh\" name=\"m\"><data>") +
                          c.data + "</data></geometry></lyricroot>";
        ReadResult r = readDocument(doc);
        EXPECT_FALSE(r.geometry);
        EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
    }
}

TEST(MeshData, NonFiniteCoordinatesAreReaderErrors)
{
    // The binary encoding carries any double; such a document is refused
    // with an error instead of loading without the geometry.
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        Vec3<double> vertex;
        Vec3<float> normal;
        const char* message;
    };
    const Case cases[] = {{Vec3<double>(0, std::nan(""), 0), Vec3<float>(0, 0, 1), "Invalid vertex coordinates"},
                          {Vec3<double>(inf, 0, 0), Vec3<float>(0, 0, 1), "Invalid vertex coordinates"},
                          {Vec3<double>(0, 0, 0), Vec3<float>(0, -std::numeric_limits<float>::infinity(), 1),
                           "Invalid normal coordinates"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Mesh m;
        m.name = "bad";
        m.vertices.push_back(c.vertex);
        m.normals.push_back(c.normal);
        ReadResult r = readDocument(writeDocument(m, "lybin"));
        EXPECT_FALSE(r.geometry);
        EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
    }
}

// Data without any normal shade flat: every triangle gets the unit normal
// of its winding (and a triangle of no area a zero one) instead of being
// left out.
TEST(MeshData, DataWithoutNormalsGiveTrianglesTheirWindingNormals)
{
    ReadResult r = readDocument(meshDocument("<vertices>0 0 0 2 0 0 0 2 0 0 0 3 4 0 0</vertices>"
                                             "<tris type=\"v\">0 1 2 0 3 1 0 1 4</tris><tris type=\"vm\">0 2 1 5</tris>"));
    ASSERT_TRUE(r.geometry) << r.error;
    auto* m = dynamic_cast<Mesh*>(r.geometry.get());
    ASSERT_EQ(m->numPrimitives(), 4);
    std::multiset<std::string> normals;
    for (int t = 0; t < 4; ++t) {
        const TriIndex& n = m->normalIndices()[static_cast<size_t>(t)];
        EXPECT_EQ(n.i[0], n.i[1]);
        EXPECT_EQ(n.i[0], n.i[2]);
        const Vec3<float> v = m->normals.at(static_cast<size_t>(n.i[0]));
        normals.insert(std::to_string(static_cast<int>(v.x)) + " " + std::to_string(static_cast<int>(v.y)) + " " +
                       std::to_string(static_cast<int>(v.z)) + " m" + std::to_string(m->matId(t)));
        EXPECT_EQ(m->shadingNormal(t, Vec2<float>(0.2f, 0.2f)), v);
    }
    EXPECT_EQ(normals, (std::multiset<std::string>{"0 0 1 m0", "0 1 0 m0", "0 0 0 m0", "0 0 -1 m5"}));
    // Written and read again, the mesh is the same. The normals it made are
    // not written: read again, the data make them again.
    const std::string written = writeDocument(*m, "lyxml");
    EXPECT_EQ(written.find("<normals"), std::string::npos) << written;
    EXPECT_EQ(written.find("type=\"vn"), std::string::npos) << written;
    ReadResult again = readDocument(written);
    ASSERT_TRUE(again.geometry) << again.error;
    expectSameMesh(*m, *dynamic_cast<Mesh*>(again.geometry.get()));
    // A normal given that is not its triangle's winding normal, bit for bit,
    // keeps every normal in the data.
    m->normals[static_cast<size_t>(m->normalIndices()[0].i[0])].z = 0.999f;
    const std::string kept = writeDocument(*m, "lyxml");
    EXPECT_NE(kept.find("<normals"), std::string::npos) << kept;
    ReadResult read = readDocument(kept);
    ASSERT_TRUE(read.geometry) << read.error;
    expectSameMesh(*m, *dynamic_cast<Mesh*>(read.geometry.get()));
}

// Triangles naming one vertex twice are left out and counted in a warning
// that names the mesh; a mesh left without triangles, or whose triangles
// have no area, is said to show nothing when it is prepared.
TEST(MeshData, LeftOutAndInvisibleTrianglesAreWarnedAbout)
{
    const std::string head = "<vertices>0 0 0 1 0 0 0 1 0 2 0 0</vertices><normals>0 0 1</normals><tris type=\"vn\">";
    auto context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    struct Case
    {
        const char* tris;
        int kept;
        const char* read;    // warning while reading, or ""
        const char* prepare; // warning while preparing, or ""
    };
    const Case cases[] = {
        {"0 1 2 0 0 0 0 0 1 0 0 0 1 1 2 0 0 0", 1, "\"m\" : 2 of its 3 triangles name one vertex twice", ""},
        {"0 0 1 0 0 0", 0, "\"m\" : 1 of its 1 triangles name one vertex twice", "\"m\" has no triangles"},
        {"0 1 3 0 0 0", 1, "", "\"m\" : none of its 1 triangles has an area"},
        {"", 0, "", "\"m\" has no triangles"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tris);
        LogCapture::instance().clear();
        ReadResult r = readDocument(meshDocument(head + c.tris + "</tris>"));
        ASSERT_TRUE(r.geometry) << r.error;
        EXPECT_EQ(r.geometry->numPrimitives(), c.kept);
        EXPECT_EQ(LogCapture::instance().contains(kWarning, "twice"), *c.read != '\0');
        if (*c.read) {
            EXPECT_TRUE(LogCapture::instance().contains(kWarning, c.read));
        }
        LogCapture::instance().clear();
        ASSERT_TRUE(r.geometry->prepare(*context));
        EXPECT_EQ(LogCapture::instance().contains(kWarning, "show nothing"), *c.prepare != '\0');
        if (*c.prepare) {
            EXPECT_TRUE(LogCapture::instance().contains(kWarning, c.prepare));
        }
    }
}

TEST(MeshData, LegacyFormsAndNumUvSets)
{
    ReadResult r = readDocument(
        meshDocument("<vertices>0 0 0 1 0 0 0 1 0 1 1 0</vertices><normals>0 0 1 0 0 1 0 0 1 0 0 1</normals>"
                     "<numuvsets value=\"2.9\"/><uvs>0 0 1 1 1 0 1 1 0 1 1 1 1 1 1 1</uvs>"
                     "<simpletriangles>0 1 2 0</simpletriangles><triangles>1 3 2 1 3 2 2</triangles>"));
    ASSERT_TRUE(r.geometry) << r.error;
    auto* m = dynamic_cast<Mesh*>(r.geometry.get());
    EXPECT_EQ(m->numUvSets(), 2);
    EXPECT_EQ(m->numPrimitives(), 2);
}

TEST(Mesh, BuildingRules)
{
    Mesh m;
    for (int i = 0; i < 4; ++i)
        m.addVertex(Vec3<double>(i, i * i, 0));
    // No normals yet: every triangle is dropped.
    m.addTriangle(0, TriIndex(0, 1, 2), TriIndex(0, 1, 2), TriIndex(0, 1, 2));
    EXPECT_EQ(m.numPrimitives(), 0);
    for (int i = 0; i < 4; ++i)
        m.addNormal(Vec3<float>(0, 0, 1));
    struct Case
    {
        TriIndex v;
        bool kept;
    };
    const Case cases[] = {{TriIndex(0, 0, 1), false}, {TriIndex(-1, 1, 2), false}, {TriIndex(1, 2, 4), false},
                          {TriIndex(1, 2, 3), true}};
    for (const Case& c : cases) {
        int before = m.numPrimitives();
        m.addTriangle(0, c.v, c.v, c.v);
        EXPECT_EQ(m.numPrimitives(), before + (c.kept ? 1 : 0));
    }
    EXPECT_TRUE(m.ownNormalIndices.empty());
    m.addTriangle(0, TriIndex(0, 1, 2), TriIndex(3, 1, 2), TriIndex(0, 1, 2));
    ASSERT_EQ(m.ownNormalIndices.size(), 2u);
    EXPECT_EQ(m.ownNormalIndices[0], TriIndex(1, 2, 3));
    EXPECT_FALSE(m.addVertex(Vec3<double>(0, std::numeric_limits<double>::infinity(), 0)));
    EXPECT_FALSE(m.addNormal(Vec3<float>(std::nanf(""), 0, 0)));
    EXPECT_EQ(Mesh().stats(), "0 vertices, 0 triangles");
    // A second UV set started late is aligned with the first.
    Mesh u;
    for (int i = 0; i < 10; ++i)
        u.addUvs({Vec2<float>(i, 0)});
    u.addUvs({Vec2<float>(1, 1), Vec2<float>(2, 2)});
    EXPECT_EQ(u.uvSets[1].size(), 11u);
    EXPECT_EQ(u.numUvSets(), 2);
    u.addUvs(std::vector<Vec2<float>>(5));
    EXPECT_EQ(u.uvSets[0].size(), 11u);
}

TEST(MeshSurface, UnitTriangleQueries)
{
    Mesh m;
    m.addVertex(Vec3<double>(0, 0, 0));
    m.addVertex(Vec3<double>(1, 0, 0));
    m.addVertex(Vec3<double>(0, 1, 0));
    for (int i = 0; i < 3; ++i)
        m.addNormal(Vec3<float>(0, 0, 1));
    m.addUvs({Vec2<float>(0, 0)});
    m.addUvs({Vec2<float>(1, 0)});
    m.addUvs({Vec2<float>(0, 1)});
    m.addTriangle(0, TriIndex(0, 1, 2), TriIndex(0, 1, 2), TriIndex(0, 1, 2));
    EXPECT_EQ(m.pos(0, Vec2<float>(1, 0)), Vec3<double>(1, 0, 0));
    EXPECT_EQ(m.pos(0, Vec2<float>(0, 1)), Vec3<double>(0, 1, 0));
    EXPECT_EQ(m.geometricNormal(0, {}), Vec3<float>(0, 0, 0.5f));
    auto s = m.uvDifferentialSpace(0, 0);
    EXPECT_EQ(Vec3<float>(s(0, 0), s(0, 1), s(0, 2)), Vec3<float>(0, 0, 1));
    EXPECT_EQ(Vec3<float>(s(1, 0), s(1, 1), s(1, 2)), Vec3<float>(0, 1, 0));
    EXPECT_EQ(Vec3<float>(s(2, 0), s(2, 1), s(2, 2)), Vec3<float>(-1, 0, 0));
    EXPECT_EQ(m.tangentVector(0, 0), Vec3<float>(-1, 0, 0));
    GableMath::Transformation id;
    EXPECT_FLOAT_EQ(m.dUVdS(0, {}, id, 0), 1.0f);
    float pdf = 0;
    EXPECT_EQ(m.samplePrimitiveArea(0, 1.0f, 0.3f, id, &pdf), Vec2<float>(1, 0));
    EXPECT_FLOAT_EQ(pdf, 2.0f);
    EXPECT_EQ(m.samplePrimitiveArea(0, 0.0f, 0.3f, id, nullptr), Vec2<float>(0, 0.3f));
}

// A triangle's area under a placement that is neither symmetric nor a
// rotation is the area of the placed triangle.
TEST(MeshSurface, AreaUnderAPlacementIsThePlacedTriangleArea)
{
    Mesh m;
    const Vec3<double> p[3] = {{0.2, -0.1, 0.3}, {1.5, 0.4, -0.2}, {-0.3, 1.1, 0.9}};
    for (const auto& v : p) {
        m.addVertex(v);
        m.addNormal(Vec3<float>(0, 0, 1));
    }
    m.addTriangle(0, TriIndex(0, 1, 2), TriIndex(0, 1, 2), TriIndex(0, 1, 2));
    ASSERT_EQ(m.numPrimitives(), 1);
    const GableMath::Mat3<double> placements[] = {
        GableMath::Mat3<double>(1, 0, 0, 0, 1, 0.5, 0, 0, 1),            // shear of y by z
        GableMath::Mat3<double>(2, 0.3, 0, -0.4, 0.5, 0, 0.1, 0.2, 1.5), // general
        GableMath::Mat3<double>(-1, 0, 0, 0, 0.6, -0.8, 0, 0.8, 0.6),    // mirror and turn
    };
    for (const auto& a : placements) {
        GableMath::Transformation tr;
        tr.leftMultiply(a);
        const double placed = 0.5 * (a * p[1] - a * p[0]).cross(a * p[2] - a * p[0]).length();
        EXPECT_NEAR(m.primitiveArea(0, tr), placed, 1e-5 * placed);
        float pdf = 0.f;
        m.samplePrimitiveArea(0, 0.3f, 0.6f, tr, &pdf);
        EXPECT_NEAR(pdf, 1.0 / placed, 1e-5 / placed);
    }
}

TEST(MeshSurface, UniformAreaSamplingPassesChiSquare)
{
    // A long thin triangle; the plane is cut into cells of equal area in
    // barycentric coordinates, each expecting the same count.
    Mesh m;
    m.addVertex(Vec3<double>(0, 0, 0));
    m.addVertex(Vec3<double>(5, 0.3, 0));
    m.addVertex(Vec3<double>(-1, 2, 1));
    for (int i = 0; i < 3; ++i)
        m.addNormal(Vec3<float>(0, 0, 1));
    m.addTriangle(0, TriIndex(0, 1, 2), TriIndex(0, 1, 2), TriIndex(0, 1, 2));
    GableMath::Transformation id;
    const int n = 10; // n*n congruent sub-triangles
    std::vector<int> counts(static_cast<size_t>(n * n), 0);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const int samples = 200000;
    for (int i = 0; i < samples; ++i) {
        Vec2<float> b = m.samplePrimitiveArea(0, u(rng), u(rng), id, nullptr);
        float x = b.x * n, y = b.y * n;
        int ix = std::min(n - 1, static_cast<int>(x)), iy = std::min(n - 1, static_cast<int>(y));
        if (ix + iy >= n)
            ix = n - 1 - iy;
        bool upper = (x - ix) + (y - iy) > 1.0f;
        int cell = iy * n + ix;
        // Lower cells: row iy has n - iy of them; upper cells n - iy - 1.
        counts[static_cast<size_t>(upper && ix + iy < n - 1 ? (n * n - 1 - cell) : cell)] += 1;
    }
    double chi2 = 0;
    const double expected = double(samples) / (n * n);
    for (int c : counts)
        chi2 += (c - expected) * (c - expected) / expected;
    // 99 degrees of freedom: the 0.999 quantile is about 148.
    EXPECT_LT(chi2, 148.0);
}

// The one-call surface query answers exactly what the single queries do, with
// and without smoothing, with smoothed tangents (prepared UVs) and without
// them (no UVs: a tangent made from the normal). The flat faces of a mesh
// without smoothed tangents also give their unit geometric normal, bit for
// bit the normalisation of the area vector.
TEST(MeshSurface, SurfacePointAnswersAsTheSingleQueries)
{
    auto context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    for (bool withUvs : {true, false})
        for (bool smoothing : {true, false}) {
            SCOPED_TRACE(testing::Message() << "uvs " << withUvs << " smoothing " << smoothing);
            std::unique_ptr<Mesh> m = grid(4, withUvs);
            m->smoothing = smoothing;
            ASSERT_TRUE(m->prepare(*context));
            EXPECT_EQ(m->tangents.empty(), !withUvs);
            for (int t = 0; t < m->numPrimitives(); ++t)
                for (const Vec2<float> st : {Vec2<float>(0.f, 0.f), Vec2<float>(0.25f, 0.5f), Vec2<float>(1.f, 0.f)}) {
                    AbstractGeometry::SurfacePoint p;
                    m->surfacePoint(t, st, &p);
                    EXPECT_EQ(p.position, m->pos(t, st));
                    EXPECT_EQ(p.shadingNormal, m->shadingNormal(t, st));
                    EXPECT_EQ(p.geometricNormal, m->geometricNormal(t, st));
                    EXPECT_EQ(p.tangent, m->tangentVector(t, st));
                    // Bit for bit, the sign of a zero included (a mesh
                    // without UVs answers without reading its corners).
                    const Vec2<float> uv = m->uv(t, st);
                    EXPECT_EQ(std::bit_cast<uint64_t>(p.uv), std::bit_cast<uint64_t>(uv));
                    EXPECT_EQ(p.matId, m->matId(t));
                    EXPECT_EQ(p.unitGeometricNormalSet, !withUvs);
                    if (p.unitGeometricNormalSet) {
                        EXPECT_EQ(p.unitGeometricNormal, AbstractGeometry::unitNormal(m->geometricNormal(t, st)));
                    }
                }
        }
}

// A mesh of more than 65536 flat faces without UVs (each face's corners
// given one normal, or smoothing off) answers surface points from records of
// its face normal and material kept per triangle: bit for bit what the
// single queries give.
// One face whose corner normals differ, or UVs, keep it on the index lists.
TEST(MeshSurface, LargeFlatMeshAnswersFromItsFaceRecords)
{
    auto context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    struct Case
    {
        bool withUvs, smoothing, oneCurvedFace, keeps;
    };
    for (const Case c : {Case{false, true, false, true}, Case{false, false, false, true},
                         Case{false, true, true, false}, Case{false, false, true, true},
                         Case{true, true, false, false}}) {
        SCOPED_TRACE(testing::Message() << "uvs " << c.withUvs << " smoothing " << c.smoothing << " curved "
                                        << c.oneCurvedFace);
        std::unique_ptr<Mesh> m = flatGrid(190, c.withUvs, c.smoothing, c.oneCurvedFace);
        ASSERT_GT(m->numPrimitives(), 65536);
        ASSERT_TRUE(m->prepare(*context));
        EXPECT_EQ(m->keepsFlatFaces(), c.keeps);
        for (int t = 0; t < m->numPrimitives(); t += 7)
            for (const Vec2<float> st : {Vec2<float>(0.f, 0.f), Vec2<float>(0.25f, 0.5f), Vec2<float>(0.1f, 0.8f)}) {
                AbstractGeometry::SurfacePoint p;
                m->surfacePoint(t, st, &p);
                ASSERT_EQ(p.position, m->pos(t, st)) << t;
                ASSERT_EQ(p.shadingNormal, m->shadingNormal(t, st)) << t;
                ASSERT_EQ(p.geometricNormal, m->geometricNormal(t, st)) << t;
                if (!c.withUvs) {
                    ASSERT_EQ(p.tangent, m->tangentVector(t, st)) << t;
                    ASSERT_TRUE(p.orthonormalFrame);
                }
                const Vec2<float> uv = m->uv(t, st);
                ASSERT_EQ(std::bit_cast<uint64_t>(p.uv), std::bit_cast<uint64_t>(uv)) << t;
                ASSERT_EQ(p.matId, m->matId(t)) << t;
            }
    }
}

// The same bits in every field a surface point gives, the sign of a zero
// included.
void expectSamePoint(const AbstractGeometry::SurfacePoint& a, const AbstractGeometry::SurfacePoint& b)
{
    const auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof(x)) == 0; };
    EXPECT_TRUE(same(a.position, b.position));
    EXPECT_TRUE(same(a.shadingNormal, b.shadingNormal));
    EXPECT_TRUE(same(a.geometricNormal, b.geometricNormal));
    EXPECT_TRUE(same(a.tangent, b.tangent));
    EXPECT_TRUE(same(a.uv, b.uv));
    EXPECT_EQ(a.matId, b.matId);
    EXPECT_EQ(a.orthonormalFrame, b.orthonormalFrame);
    EXPECT_EQ(a.unitGeometricNormalSet, b.unitGeometricNormalSet);
    if (a.unitGeometricNormalSet && b.unitGeometricNormalSet) {
        EXPECT_TRUE(same(a.unitGeometricNormal, b.unitGeometricNormal));
    }
}

// The mesh's hit of the ray, if any: its primitive, with the surface point
// filled from the hit's lane expected to be the one filled from the lists
// (with alsoAnother also for the next primitive, whose lane this is not).
// Returns the hit's lane, 0 for a miss.
uintptr_t expectLaneFillAsLists(const Mesh& m, Ray ray, int* primitive = nullptr, bool alsoAnother = false)
{
    if (!m.collide(&ray))
        return 0;
    if (primitive)
        *primitive = ray.hitPrimitive;
    const float den = static_cast<float>(ray.hitDen);
    const Vec2<float> st(static_cast<float>(ray.uNum) / den, static_cast<float>(ray.vNum) / den);
    const int other = alsoAnother ? (ray.hitPrimitive + 1) % m.numPrimitives() : -1;
    for (const int t : {ray.hitPrimitive, other}) {
        if (t < 0)
            continue;
        SCOPED_TRACE(t);
        AbstractGeometry::SurfacePoint fromLane, fromLists;
        m.surfacePointAtHit(t, st, ray.hitLane, &fromLane);
        m.surfacePoint(t, st, &fromLists);
        expectSamePoint(fromLane, fromLists);
    }
    return ray.hitLane;
}

// A hit of the mesh's own tree names the leaf's lane whose test gave it; the
// surface point filled from the corners there is the one filled from the
// lists, bit for bit: in leaves of packs of four (a small mesh) and of pairs,
// on the path of kept face records and on the general one (UVs, a curved
// face). A lane that is not the named triangle's is not taken.
TEST(MeshSurface, HitFilledFromItsTreeLaneAnswersAsTheLists)
{
    auto context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    struct Case
    {
        int side;
        bool withUvs, smoothing, oneCurvedFace, records;
    };
    for (const Case c : {Case{5, false, true, false, false}, Case{5, true, true, false, false},
                         Case{40, true, true, false, false}, Case{40, false, true, true, false},
                         Case{190, false, true, false, true}, Case{190, false, false, false, true},
                         Case{190, false, true, true, false}}) {
        SCOPED_TRACE(testing::Message() << "side " << c.side << " uvs " << c.withUvs << " smoothing " << c.smoothing
                                        << " curved " << c.oneCurvedFace);
        std::unique_ptr<Mesh> m = flatGrid(c.side, c.withUvs, c.smoothing, c.oneCurvedFace);
        ASSERT_TRUE(m->prepare(*context));
        ASSERT_EQ(m->keepsFlatFaces(), c.records);
        // Only a mesh of lists too large to stay in cache asks for lanes.
        EXPECT_EQ(m->takesHitLanes(false), c.side == 190);
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        const double extentX = 0.5 * (c.side - 1), extentY = 0.25 * (c.side - 1);
        int hits = 0, paired = 0;
        for (int i = 0; i < 3000; ++i) {
            // Straight down onto the height field: one triangle below.
            const Ray r(Vec3<double>(u(rng) * extentX, u(rng) * extentY, 10.0), Vec3<double>(0.0, 0.0, -1.0));
            int t = -1;
            const uintptr_t lane = expectLaneFillAsLists(*m, r, &t, true);
            if (t < 0)
                continue;
            ++hits;
            ASSERT_NE(lane, 0u);
            paired += (lane & ArborDetail::kPairedLane) ? 1 : 0;
            if (testing::Test::HasFailure())
                return;
        }
        EXPECT_GT(hits, 2500);
        // A small mesh's leaves keep packs of four, a larger one's pairs.
        EXPECT_EQ(paired > 0, c.side > 5);
    }
}

// A large mesh read without normals (each face given the normal of its
// winding) and of one material fills a hit given its corners without its
// face records, bit for bit as from them; with a second material, or with
// another normal on a face, it keeps reading them.
TEST(MeshSurface, WindingNormalFacesOfOneMaterialAnswerFromTheCornersAlone)
{
    auto context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    constexpr int side = 190;
    std::ostringstream data;
    data << "<vertices>";
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            data << x * 0.5 << ' ' << y * 0.25 << ' ' << 0.1 * std::sin(0.37 * x + 0.61 * y) << ' ';
    data << "</vertices><tris type=\"v\">";
    for (int y = 0; y + 1 < side; ++y)
        for (int x = 0; x + 1 < side; ++x) {
            const int a = y * side + x;
            data << a << ' ' << a + 1 << ' ' << a + side + 1 << ' ' << a << ' ' << a + side + 1 << ' ' << a + side
                 << ' ';
        }
    data << "</tris>";
    const std::string document = meshDocument(data.str());
    enum Change { None, NoSmoothing, SecondMaterial, OtherNormal };
    for (const Change change : {None, NoSmoothing, SecondMaterial, OtherNormal}) {
        SCOPED_TRACE(change);
        ReadResult r = readDocument(document);
        ASSERT_TRUE(r.geometry) << r.error;
        auto* m = dynamic_cast<Mesh*>(r.geometry.get());
        ASSERT_GT(m->numPrimitives(), 65536);
        m->smoothing = change != NoSmoothing;
        if (change == SecondMaterial)
            m->materialIndices[1000] = 2;
        if (change == OtherNormal)
            m->normals[m->normalIndices()[500].i[0]].z += 0.25f;
        ReadResult unprepared = readDocument(document);
        auto* listed = dynamic_cast<Mesh*>(unprepared.geometry.get());
        listed->smoothing = m->smoothing;
        listed->materialIndices = m->materialIndices;
        listed->normals = m->normals;
        ASSERT_TRUE(m->prepare(*context));
        ASSERT_TRUE(m->keepsFlatFaces());
        EXPECT_EQ(m->fillsFacesFromCorners(), change == None || change == NoSmoothing);
        std::mt19937 rng(4);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        int hits = 0;
        for (int i = 0; i < 4000; ++i) {
            const Ray ray(Vec3<double>(u(rng) * 0.5 * (side - 1), u(rng) * 0.25 * (side - 1), 10.0),
                          Vec3<double>(0.0, 0.0, -1.0));
            hits += expectLaneFillAsLists(*m, ray) ? 1 : 0;
            if (testing::Test::HasFailure())
                return;
        }
        EXPECT_GT(hits, 3500);
        // A point asked without a lane (another intersector's hit) answers
        // as the single queries of the same mesh unprepared do from its
        // normal and material lists, whether the prepared one took its normal
        // from the records or, having dropped them and its normals, from the
        // corners.
        EXPECT_EQ(m->windingNormals(), change == None);
        EXPECT_EQ(m->normals.empty(), change == None);
        const auto answersAsTheLists = [&] {
            for (int t = 0; t < m->numPrimitives(); t += 13)
                for (const Vec2<float> st :
                     {Vec2<float>(0.f, 0.f), Vec2<float>(0.25f, 0.5f), Vec2<float>(0.1f, 0.8f)}) {
                    AbstractGeometry::SurfacePoint p;
                    m->surfacePoint(t, st, &p);
                    ASSERT_EQ(p.position, listed->pos(t, st)) << t;
                    ASSERT_EQ(p.shadingNormal, listed->shadingNormal(t, st)) << t;
                    ASSERT_EQ(m->shadingNormal(t, st), listed->shadingNormal(t, st)) << t;
                    ASSERT_EQ(p.geometricNormal, listed->geometricNormal(t, st)) << t;
                    ASSERT_EQ(p.tangent, listed->tangentVector(t, st)) << t;
                    ASSERT_EQ(p.matId, listed->matId(t)) << t;
                }
        };
        answersAsTheLists();
        // What the mesh writes is what it read, dropped normals included
        // (with the UV entry (0, 0) a preparation gives a mesh without UVs).
        listed->buildUvDifferentials();
        EXPECT_EQ(writeDocument(*m, "lyxml"), writeDocument(*listed, "lyxml"));
        if (change == None) {
            // A parameter set makes the normals again, as they were read; the
            // next preparation drops them again.
            ASSERT_TRUE(m->setParameter("smoothing", GableTypes::Value(true)));
            EXPECT_FALSE(m->windingNormals());
            EXPECT_EQ(m->normalIndices(), listed->normalIndices());
            EXPECT_EQ(m->normals, listed->normals);
            ASSERT_TRUE(m->prepare(*context));
            EXPECT_TRUE(m->windingNormals());
            // For Embree, whose hits name no lane, the face records stay.
            m->intersectorChoice = 2;
            ASSERT_TRUE(m->prepare(*context));
            EXPECT_TRUE(m->keepsFlatFaces() && m->fillsFacesFromCorners() && m->windingNormals());
            answersAsTheLists();
        }
        // The faces the changes touched answer as their records say.
        for (const int t : {500, 1000}) {
            const Vec3<double> p = m->pos(t, Vec2<float>(0.3f, 0.3f));
            int hit = -1;
            EXPECT_NE(expectLaneFillAsLists(*m, Ray(Vec3<double>(p.x, p.y, 10.0), Vec3<double>(0.0, 0.0, -1.0)), &hit),
                      0u);
            EXPECT_EQ(hit, t);
        }
    }
}

// The corners a flattening tree holds are the mesh's own only under a
// placement that leaves them as they are, and only without a coordinate -0
// (placing adds zeros, which turn it into +0); the mesh's own tree holds
// them as they are. A small mesh, whose lists stay in cache, takes no lanes.
TEST(MeshSurface, HitLanesAreTakenOnlyWhereTheTreeHoldsTheVerticesOfALargeMesh)
{
    auto context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    for (int side : {5, 190})
        for (bool negativeZero : {false, true})
            for (bool deinstanced : {false, true}) {
                SCOPED_TRACE(testing::Message() << "side " << side << " -0 " << negativeZero << " deinstanced "
                                                << deinstanced);
                std::unique_ptr<Mesh> m = grid(side, false);
                if (negativeZero)
                    m->vertices[0].x = -0.0;
                m->deinstanced = deinstanced;
                ASSERT_TRUE(m->prepare(*context));
                EXPECT_EQ(m->takesHitLanes(true), side == 190 && (!deinstanced || !negativeZero));
                EXPECT_EQ(m->takesHitLanes(false), side == 190 && !deinstanced);
            }
}

// A flat face given the same normal at its three corners has that normal's
// direction at every point, before and after preparation, and one tangent
// across it; a face with differing corner normals still blends them. With
// UVs the prepared face's tangent is the smoothed one (equal at its
// corners) made perpendicular to the normal, once for the whole face: an
// orthonormal frame at every point.
TEST(MeshSurface, FlatFaceKeepsItsCornerNormalEverywhere)
{
    auto context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    // Not of unit length, and with components whose weighted sums round.
    const Vec3<float> flat(0.3f, -0.2f, 0.7f);
    const float length = std::sqrt(0.3f * 0.3f + 0.2f * 0.2f + 0.7f * 0.7f);
    const Vec3<float> unit = flat / length;
    const Vec2<float> points[] = {Vec2<float>(0.f, 0.f), Vec2<float>(0.1f, 0.7f), Vec2<float>(0.3f, 0.3f),
                                  Vec2<float>(0.6f, 0.2f), Vec2<float>(1.f, 0.f)};
    for (bool withUvs : {false, true}) {
        Mesh m;
        m.name = "faces";
        const Vec3<double> corners[] = {Vec3<double>(0, 0, 0), Vec3<double>(1, 0, 0), Vec3<double>(0, 1, 0),
                                        Vec3<double>(1, 1, 0)};
        for (const Vec3<double>& p : corners) {
            m.addVertex(p);
            if (withUvs)
                m.addUvs({Vec2<float>(float(p.x), float(p.y))});
        }
        m.addNormal(flat);
        m.addNormal(Vec3<float>(0.f, 0.f, 1.f));
        m.addNormal(Vec3<float>(0.6f, 0.f, 0.8f));
        m.addTriangle(0, TriIndex(0, 1, 2), TriIndex(0, 0, 0), TriIndex(0, 1, 2));
        m.addTriangle(0, TriIndex(1, 3, 2), TriIndex(1, 2, 1), TriIndex(1, 3, 2));
        for (bool prepared : {false, true}) {
            SCOPED_TRACE(testing::Message() << "uvs " << withUvs << (prepared ? " prepared" : " unprepared"));
            if (prepared) {
                ASSERT_TRUE(m.prepare(*context));
                EXPECT_EQ(m.tangents.empty(), !withUvs);
            }
            AbstractGeometry::SurfacePoint first;
            m.surfacePoint(0, points[0], &first);
            for (const Vec2<float> st : points) {
                AbstractGeometry::SurfacePoint p;
                m.surfacePoint(0, st, &p);
                EXPECT_EQ(p.shadingNormal, unit);
                EXPECT_EQ(m.shadingNormal(0, st), unit);
                if (m.tangents.empty()) {
                    EXPECT_EQ(m.tangentVector(0, st), first.tangent);
                } else if (prepared) {
                    // The smoothed tangent less its part along the normal.
                    const Vec3<float> smoothed = m.tangentVector(0, st);
                    const Vec3<float> across = (smoothed - unit * smoothed.dot(unit)).normalized();
                    EXPECT_NEAR((p.tangent - across).length(), 0.f, 1e-6f);
                } else {
                    continue;
                }
                EXPECT_EQ(p.tangent, first.tangent);
                EXPECT_TRUE(p.orthonormalFrame);
            }
            EXPECT_NEAR(first.tangent.length(), 1.f, 1e-6f);
            if (m.tangents.empty() || prepared) {
                EXPECT_NEAR(first.tangent.dot(unit), 0.f, 1e-6f);
            }
            // The other face blends its corners: (0, 0, 1) and (0.6, 0, 0.8)
            // half and half at the middle of its edge between them.
            AbstractGeometry::SurfacePoint q;
            m.surfacePoint(1, Vec2<float>(0.5f, 0.f), &q);
            const Vec3<float> half = Vec3<float>(0.3f, 0.f, 0.9f) / std::sqrt(0.9f);
            EXPECT_NEAR(q.shadingNormal.x, half.x, 1e-6f);
            EXPECT_NEAR(q.shadingNormal.z, half.z, 1e-6f);
        }
    }
}

TEST(MeshPreparation, TreeSafeDistanceAndDifferentials)
{
    ThreadPool pool(3);
    auto context = PrepareData::prepareScene(nullptr, {}, {}, 3.8e-7f, 7.8e-7f, nullptr, &pool);
    for (int choice : {0, 1}) {
        SCOPED_TRACE(choice);
        // Two triangles of a square sharing the edge 0-2, UVs continuous.
        Mesh m;
        m.intersectorChoice = choice;
        const Vec3<double> p[4] = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, -2}};
        for (const auto& v : p) {
            m.addVertex(v);
            m.addNormal(Vec3<float>(0, 0, 1));
            m.addUvs({Vec2<float>(static_cast<float>(v.x) / 4, static_cast<float>(v.y) / 4)});
        }
        m.addTriangle(1, TriIndex(0, 1, 2), TriIndex(0, 1, 2), TriIndex(0, 1, 2));
        m.addTriangle(2, TriIndex(0, 2, 3), TriIndex(0, 2, 3), TriIndex(0, 2, 3));
        ASSERT_TRUE(m.prepare(*context));
        ASSERT_NE(m.tree(), nullptr);
        EXPECT_DOUBLE_EQ(m.safeDist(0), m.intersectorEpsilon * 4.0);
        std::vector<int32_t> ids = m.allMatIds();
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<int32_t>{1, 2}));
        Ray r(Vec3<double>(3, 1, 5), Vec3<double>(0, 0, -1));
        ASSERT_TRUE(m.collide(&r));
        EXPECT_EQ(r.hitPrimitive, 0);
        EXPECT_DOUBLE_EQ(r.tNum / r.hitDen, 5.0);
        // Shared vertices 0 and 2 have one differential vertex each: 4 in all.
        EXPECT_EQ(m.uDifferentials.size(), 4u);
        EXPECT_EQ(m.differentialIndices[0].i[0], m.differentialIndices[1].i[0]);
        EXPECT_EQ(m.differentialIndices[0].i[2], m.differentialIndices[1].i[1]);
    }
}

TEST(MeshPreparation, MirroredUvsAndNoUvs)
{
    auto context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    Mesh m;
    const Vec3<double> p[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (const auto& v : p) {
        m.addVertex(v);
        m.addNormal(Vec3<float>(0, 0, 1));
    }
    // UV 3 mirrors the second triangle's chart across the shared edge.
    for (const auto& uv : {Vec2<float>(0, 0), Vec2<float>(1, 0), Vec2<float>(1, 1), Vec2<float>(2, 0)})
        m.addUvs({uv});
    m.addTriangle(0, TriIndex(0, 1, 2), TriIndex(0, 1, 2), TriIndex(0, 1, 2));
    m.addTriangle(0, TriIndex(0, 2, 3), TriIndex(0, 2, 3), TriIndex(0, 2, 3));
    ASSERT_TRUE(m.prepare(*context));
    EXPECT_EQ(m.uDifferentials.size(), 6u);

    Mesh plain;
    for (const auto& v : p) {
        plain.addVertex(v);
        plain.addNormal(Vec3<float>(0, 0, 1));
    }
    plain.addTriangle(0, TriIndex(0, 1, 2), TriIndex(0, 1, 2), TriIndex(0, 1, 2));
    ASSERT_TRUE(plain.prepare(*context));
    for (const auto& set : plain.uvSets)
        EXPECT_EQ(set.size(), 1u);
    EXPECT_EQ(plain.numUvSets(), 0);
    EXPECT_EQ(plain.uvDifferentialSpace(0, Vec2<float>(0.2f, 0.2f)), GableMath::Mat3<float>());
    EXPECT_EQ(plain.tangentVector(0, Vec2<float>(0.2f, 0.2f)), Vec3<float>(-1, 0, 0));
}

// Triangles whose material lies on a hidden layer are gone after
// preparation, with their own normal triples, and no longer count in the
// bounds or the material indices.
TEST(MeshPreparation, HiddenLayerTrianglesAreDropped)
{
    static const bool registered = (AbstractSceneNode::registerType<BaseLayerSet>(), true);
    (void)registered;
    auto root = std::make_shared<BaseLayerSet>("layers");
    auto off = std::make_shared<BaseLayerSet>("off");
    off->visible = false;
    root->setChild(off);
    Scene scene;
    scene.layerSet = root.get();
    auto context = PrepareData::prepareScene(&scene, {}, {}, 3.8e-7f, 7.8e-7f, nullptr, nullptr);

    Mesh m;
    for (const Vec3<double>& v : {Vec3<double>(0, 0, 0), Vec3<double>(1, 0, 0), Vec3<double>(1, 1, 0),
                                  Vec3<double>(0, 1, 0), Vec3<double>(10, 10, 10)})
        m.addVertex(v);
    for (const Vec3<float>& n : {Vec3<float>(0, 0, 1), Vec3<float>(0, 1, 0), Vec3<float>(1, 0, 0)})
        m.addNormal(n);
    m.addTriangle(0, TriIndex(0, 1, 2), TriIndex(0, 0, 0), TriIndex(0, 1, 2));
    m.addTriangle(1, TriIndex(2, 3, 4), TriIndex(1, 1, 1), TriIndex(2, 3, 4));
    m.addTriangle(2, TriIndex(0, 2, 3), TriIndex(2, 2, 2), TriIndex(0, 2, 3));
    m.addLayerRef(1, {"off"});
    m.addLayerRef(2, {"on"});
    ASSERT_TRUE(m.prepare(*context));

    EXPECT_EQ(m.numPrimitives(), 2);
    EXPECT_EQ(m.materialIndices, (std::vector<int32_t>{0, 2}));
    std::vector<int32_t> ids = m.allMatIds();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(m.bounds.max.z, 0.0);
    EXPECT_EQ(m.bounds.max.x, 1.0);
    // The kept second triangle brings its own normal triple along.
    EXPECT_EQ(m.shadingNormal(1, Vec2<float>(0.3f, 0.3f)).x, 1.f);
    EXPECT_EQ(m.vertexIndices[1].i[1], 2);
}

// A mesh whose lists run to megabytes (300 000 vertices, 4 of their normals
// per corner) answers every surface query after preparation as before it,
// and its tree finds each triangle where its corners are.
TEST(MeshPreparation, LargeListsAnswerAsBefore)
{
    auto context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    constexpr int side = 600, rows = 500;
    Mesh m;
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < side; ++i) {
            m.addVertex(Vec3<double>(i, j, 0.001 * ((i * 7 + j * 13) % 17)));
            m.addNormal(Vec3<float>(0.01f * float(i % 5), 0.01f * float(j % 3), 1.f));
        }
    std::mt19937 rng(5);
    for (int t = 0; t < 2000; ++t) {
        const int i = int(rng() % (side - 1)), j = int(rng() % (rows - 1));
        const int a = j * side + i;
        const TriIndex tri(a, a + 1, a + side + 1);
        m.addTriangle(t % 3, tri, tri, tri);
    }
    const Vec2<float> st(0.25f, 0.5f);
    std::vector<AbstractGeometry::SurfacePoint> before(2000);
    for (int t = 0; t < 2000; ++t)
        m.surfacePoint(t, st, &before[size_t(t)]);
    const std::vector<Vec3<double>> vertices = m.vertices;
    ASSERT_TRUE(m.prepare(*context));
    ASSERT_EQ(m.numPrimitives(), 2000);
    EXPECT_TRUE(m.vertices == vertices);
    for (int t = 0; t < 2000; ++t) {
        AbstractGeometry::SurfacePoint p;
        m.surfacePoint(t, st, &p);
        const AbstractGeometry::SurfacePoint& q = before[size_t(t)];
        ASSERT_EQ(p.position, q.position) << t;
        ASSERT_EQ(p.shadingNormal, q.shadingNormal) << t;
        ASSERT_EQ(p.geometricNormal, q.geometricNormal) << t;
        ASSERT_EQ(p.matId, t % 3) << t;
        // Straight down onto the point, from above every vertex.
        Ray r(Vec3<double>(p.position.x, p.position.y, 1.0), Vec3<double>(0, 0, -1));
        ASSERT_TRUE(m.collide(&r)) << t;
        AbstractGeometry::SurfacePoint h;
        m.surfacePoint(r.hitPrimitive, Vec2<float>(float(r.uNum / r.hitDen), float(r.vNum / r.hitDen)), &h);
        EXPECT_NEAR(h.position.z, p.position.z, 1e-6) << t;
    }
}

TEST(Mesh, PlacedBoundingBoxIsThatOfThePlacedVertices)
{
    // A diamond in the unit square turned by 45 degrees about z: its placed
    // vertices' box is half as wide as that of its box's placed corners. A
    // vertex no triangle uses (placed at x = 10, y = 9 sqrt 2) never widens
    // it beyond the corners' box.
    auto context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    Mesh m;
    for (Vec3<double> v : {Vec3<double>(0.5, 0, 0), Vec3<double>(1, 0.5, 0), Vec3<double>(0.5, 1, 0),
                           Vec3<double>(0, 0.5, 0), Vec3<double>(9, 9, 9)}) {
        m.addVertex(v);
        m.addNormal(Vec3<float>(0, 0, 1));
    }
    m.addTriangle(0, TriIndex(0, 1, 2), TriIndex(0, 1, 2), TriIndex(0, 1, 2));
    m.addTriangle(0, TriIndex(0, 2, 3), TriIndex(0, 2, 3), TriIndex(0, 2, 3));
    ASSERT_TRUE(m.prepare(*context));
    const double h = std::sqrt(0.5);
    const GableMath::Mat3<double> turn(h, -h, 0, h, h, 0, 0, 0, 1);
    const Vec3<double> t(10, 0, -1);
    const AABB<double> corners = m.AbstractGeometry::placedBoundingBox(turn, t);
    const AABB<double> close = m.placedBoundingBox(turn, t);
    const double eps = 1e-15;
    EXPECT_NEAR(close.min.x, 10 - h / 2, eps);
    EXPECT_NEAR(close.max.x, 10 + h / 2, eps);
    EXPECT_NEAR(close.min.y, h / 2, eps);
    EXPECT_EQ(close.max.y, corners.max.y);
    EXPECT_EQ(close.min.z, -1);
    EXPECT_EQ(close.max.z, -1);
    EXPECT_NEAR(corners.min.x, 10 - h, eps);
    EXPECT_NEAR(corners.max.x, 10 + h, eps);
    EXPECT_NEAR(corners.max.y - corners.min.y, 2 * h, eps);
}
