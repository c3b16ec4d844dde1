/*
 * Exercises meshes, spheres and cones through the C API, with their materials, layer references
 * and serialisation. Each test creates a geometry behind a gable_geom_t handle, reads it back
 * through the C getters or straight from the library's own object, and releases the handle at the
 * end. What the library says arrives by two ways that are checked apart: refused mesh data and the
 * serialiser's format line on stdout, which gtest captures, and warnings in the log read with
 * nodeLog(). Most expectations concern what is left after bad input, which is a usable object with
 * defaults rather than a null handle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "nodelib/gablenode_c.h"
#include "nodelib/nodegeometry.h"
#include "tests/nodelib/capi_helpers.h"
#include "tests/nodelib/nodelog.h"
#include "tests/nodelib/testschema.h"

namespace {

class GeometryCApiTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, not before each one. The fixture holds no
    // state of its own, so each test creates and releases its own handles.
    static void SetUpTestSuite() { registerTestSchema(); }
};

// Gives access to the index lists that the C getters do not show. Both casts are unchecked, so the
// handle must be that of a mesh, and the AbstractGeometry part must lie at the very address of the
// Mesh. The reference is borrowed and ends with the handle's geometry.
const NodeLib::Mesh& meshOf(gable_geom_t g)
{
    return *reinterpret_cast<const NodeLib::Mesh*>(reinterpret_cast<const NodeLib::AbstractGeometry*>(g));
}

// A unit square in z = 0 of two triangles, all normals +z.
struct Square
{
    // Flat arrays, three values to a vertex: vertex 2 is at indices 6 to 8, the point (1, 1, 0).
    std::vector<double> vertices{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    std::vector<float> normals{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    std::vector<float> uvs{0, 0, 1, 0, 1, 1, 0, 1};
    // The two triangles share the diagonal from vertex 0 to vertex 2.
    std::vector<int32_t> triangles{0, 1, 2, 0, 2, 3};
    // One id per triangle, not per vertex.
    std::vector<int32_t> materials{4, 5};
};

TEST_F(GeometryCApiTest, MeshCreationRefusesBadSizesWithTheirMessage)
{
    Square s;
    struct Case
    {
        int verticesSize;
        int trianglesSize;
        const char* message;
    };
    // Sizes count array elements, not vertices. Each case passes the checks before its own: 9 is a
    // multiple of 3, so the bad 4 is reached, and 0 passes both multiple-of-3 checks and is then
    // refused by the third message.
    for (const Case& c : {Case{7, 6, "Vertices size must be a multiple of 3\n"},
                          Case{9, 4, "Triangles size must be a multiple of 3\n"},
                          Case{0, 0, "Vertices and normals size differs\n"}}) {
        SCOPED_TRACE(c.message);
        // The capture encloses the creation alone. It must be ended by GetCapturedStdout before
        // the next turn of the loop starts another, as gtest allows one stdout capture at a time.
        testing::internal::CaptureStdout();
        gable_geom_t mesh = gableMesh_create("named", s.vertices.data(), s.normals.data(), nullptr, c.verticesSize,
                                             s.triangles.data(), nullptr, c.trianglesSize);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        // A refusal still hands out a mesh, named but empty, so the caller has to release it like
        // any other.
        ASSERT_NE(mesh, nullptr);
        EXPECT_STREQ(gableGeometry_name(mesh), "named");
        EXPECT_EQ(gableMesh_getVerticesSize(mesh), 0u);
        EXPECT_EQ(gableGeometry_numPrimitives(mesh), 0);
        // Release takes the address of the handle so that it can set the caller's variable to
        // null.
        gableGeometry_release(&mesh);
        EXPECT_EQ(mesh, nullptr);
    }
}

TEST_F(GeometryCApiTest, MeshArraysRoundTrip)
{
    Square s;
    // 12 is 4 vertices of 3 coordinates and 6 is 2 triangles of 3 corners. The uv array has no
    // size argument: its 8 values follow from 2 for each of the 4 vertices.
    gable_geom_t mesh = gableMesh_create("sq", s.vertices.data(), s.normals.data(), s.uvs.data(), 12,
                                         s.triangles.data(), s.materials.data(), 6);
    EXPECT_EQ(takeChars(gableGeometry_getType(mesh)), "mesh");
    EXPECT_EQ(gableGeometry_numPrimitives(mesh), 2);
    // Sizes count elements of the mesh's own lists, before and after the
    // arrays are built.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(gableMesh_getVerticesSize(mesh), 12u);
        EXPECT_EQ(gableMesh_getTrianglesSize(mesh), 6u);
        EXPECT_EQ(gableMesh_getVertexNormalsSize(mesh), 12u);
        // One normal of three floats for each triangle, 2 * 3 = 6, not one for each corner.
        EXPECT_EQ(gableMesh_getTriangleNormalsSize(mesh), 6u);
        EXPECT_EQ(gableMesh_getUvsSize(mesh), 8u);
        if (pass == 0) {
            // Begin and end come from two separate calls, which form a valid range only because
            // the getter returns the same block both times. The uv getter does not promise that,
            // so its pointer is fetched once below.
            EXPECT_EQ(std::vector<double>(gableMesh_getVertices(mesh), gableMesh_getVertices(mesh) + 12), s.vertices);
            EXPECT_EQ(std::vector<int32_t>(gableMesh_getTriangles(mesh), gableMesh_getTriangles(mesh) + 6), s.triangles);
            EXPECT_EQ(std::vector<float>(gableMesh_getVertexNormals(mesh), gableMesh_getVertexNormals(mesh) + 12),
                      s.normals);
            // Each call builds the uv array anew (freeing the one before).
            const float* uv = gableMesh_getUvs(mesh);
            ASSERT_NE(uv, nullptr);
            EXPECT_EQ(std::vector<float>(uv, uv + 8), s.uvs);
            // Both triangles lie in z = 0 with counter-clockwise corners: +z.
            const float* tn = gableMesh_getTriangleNormals(mesh);
            for (int t = 0; t < 2; ++t) {
                EXPECT_FLOAT_EQ(tn[3 * t], 0.f);
                EXPECT_FLOAT_EQ(tn[3 * t + 1], 0.f);
                // Only the sign of z is tested, which leaves the length of the normal open. For
                // the triangle (0, 1, 2) the edges (1, 0, 0) and (1, 1, 0) have the cross product
                // (0, 0, 1).
                EXPECT_GT(tn[3 * t + 2], 0.f);
            }
        }
    }
    // Four vertices with one normal store it once.
    const NodeLib::Mesh& m = meshOf(mesh);
    EXPECT_EQ(m.normals.size(), 1u);
    for (const TriIndex& n : m.normalIndices())
        EXPECT_EQ(n, TriIndex(0, 0, 0));
    EXPECT_EQ(m.materialIndices, s.materials);

    // The source is released before the copy is read, so the copy must own its arrays or keep them
    // alive. Element 3 is the x of vertex 1.
    gable_geom_t copy = gableGeometry_copy(mesh);
    gableGeometry_release(&mesh);
    EXPECT_EQ(gableMesh_getVerticesSize(copy), 12u);
    EXPECT_EQ(gableMesh_getVertices(copy)[3], 1.0);
    gableGeometry_release(&copy);
}

TEST_F(GeometryCApiTest, NormalsAreSharedByFloatEqualityAndDefaultsFillTheRest)
{
    Square s;
    // Vertices 0 and 1 have (0, 0, 1). Vertices 2 and 3 have (0, 1, 0), once with a negative zero,
    // which differs in its bits but compares equal.
    s.normals = {0, 0, 1, 0, 0, 1, 0, 1, -0.f, 0, 1, 0.f};
    s.triangles = {2, 0, 1, 0, 0, 1, 0, 2, 3};
    gable_geom_t mesh = gableMesh_create("sq", s.vertices.data(), s.normals.data(), nullptr, 12, s.triangles.data(),
                                         nullptr, 9);
    const NodeLib::Mesh& m = meshOf(mesh);
    // -0 and 0 are one normal; (0, 1, 0) differs from (0, 0, 1).
    EXPECT_EQ(m.normals.size(), 2u);
    // The triangle (0, 0, 1) is not stored; the one after it is.
    ASSERT_EQ(m.vertexIndices.size(), 2u);
    // The corners keep the order given and are not rotated to start at the lowest index.
    EXPECT_EQ(m.vertexIndices[0], TriIndex(2, 0, 1));
    EXPECT_EQ(m.vertexIndices[1], TriIndex(0, 2, 3));
    // Normals are numbered in the order of the vertices, not of their use by triangles: vertex 2
    // comes first in the first triangle, yet its normal has index 1. So the corners 0, 2, 3 give
    // 0, 1, 1.
    EXPECT_EQ(m.normalIndices()[1], TriIndex(0, 1, 1));
    // Without ids: id 0; without uvs there is no uv array.
    EXPECT_EQ(gableMesh_getUvs(mesh), nullptr);
    // Ids match the stored triangles: two of them, though three triangles were passed.
    EXPECT_EQ(m.materialIndices, (std::vector<int32_t>{0, 0}));
    gableGeometry_release(&mesh);
}

TEST_F(GeometryCApiTest, ARefusedVertexTakesItsTrianglesAlongAndTheRestKeepTheirPoints)
{
    Square s;
    s.vertices[4] = std::numeric_limits<double>::quiet_NaN(); // vertex 1
    s.normals[11] = std::numeric_limits<float>::infinity();   // normal of vertex 3
    // A fifth vertex, index 4, brings the size to 15. It gives the refused vertices 1 and 3 a good
    // neighbour on either side.
    s.vertices.insert(s.vertices.end(), {2, 2, 0});
    s.normals.insert(s.normals.end(), {0, 0, 1});
    s.triangles = {0, 1, 2, 0, 2, 4, 2, 3, 4};
    testing::internal::CaptureStdout();
    gable_geom_t mesh = gableMesh_create("m", s.vertices.data(), s.normals.data(), nullptr, 15, s.triangles.data(),
                                         nullptr, 9);
    const std::string out = testing::internal::GetCapturedStdout();
    // The message is printed once for each refused vertex, and a bad normal refuses its vertex
    // just as a bad coordinate does.
    EXPECT_EQ(out, "At least one vertex has a NaN or an Inf value\nAt least one vertex has a NaN or an Inf value\n");

    // Vertices 0, 2 and 4 remain; only the triangle (0, 2, 4) uses none of
    // the refused ones, and it still names the caller's points.
    ASSERT_EQ(gableMesh_getVerticesSize(mesh), 9u);
    ASSERT_EQ(gableMesh_getTrianglesSize(mesh), 3u);
    const double* v = gableMesh_getVertices(mesh);
    const int32_t* t = gableMesh_getTriangles(mesh);
    // Only three vertices remain, so the caller's index 4 would now point past the end and the
    // triangle must have been renumbered. The loop therefore compares the points reached through
    // the new indices with those the caller had at 0, 2 and 4.
    const int expectedCorner[3] = {0, 2, 4};
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(v[3 * t[k] + c], s.vertices[3 * expectedCorner[k] + c]) << "corner " << k;
    const float* n = gableMesh_getVertexNormals(mesh);
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(std::isfinite(n[i]));
    gableGeometry_release(&mesh);
}

// What the library does not make of its input it says: the triangles left
// out of a mesh (naming one vertex twice), a radius a sphere cannot take.
TEST_F(GeometryCApiTest, LeftOutTrianglesAndRefusedRadiiAreWarnedAbout)
{
    Square s;
    // The second triangle names vertex 0 twice and the third names vertex 3 three times, hence 2
    // of 3.
    s.triangles = {0, 1, 2, 0, 0, 2, 3, 3, 3};
    startNodeLog();
    gable_geom_t mesh = gableMesh_create("twice", s.vertices.data(), s.normals.data(), nullptr, 12, s.triangles.data(),
                                         nullptr, 9);
    EXPECT_EQ(gableGeometry_numPrimitives(mesh), 1);
    EXPECT_NE(nodeLog().find("Mesh \"twice\" : 2 of its 3 triangles"), std::string::npos);
    gableGeometry_release(&mesh);

    // A size of 3 passes only the first, sound triangle of the same array.
    mesh = gableMesh_create("fine", s.vertices.data(), s.normals.data(), nullptr, 12, s.triangles.data(), nullptr, 3);
    // No startNodeLog() comes between, so this holds only if reading the log above has also
    // emptied it.
    EXPECT_EQ(nodeLog(), "");
    gableGeometry_release(&mesh);

    for (float bad : {0.f, -2.f}) {
        gable_geom_t sphere = gableSphere_create("ball", bad, false);
        EXPECT_FLOAT_EQ(gableSphere_getRadius(sphere), 1.f);
        EXPECT_NE(nodeLog().find("Sphere \"ball\" : the radius"), std::string::npos) << bad;
        gableGeometry_release(&sphere);
    }
    gable_geom_t sphere = gableSphere_create("ball", 0.5f, false);
    EXPECT_EQ(nodeLog(), "");
    gableGeometry_release(&sphere);
}

TEST_F(GeometryCApiTest, SpheresAndConesKeepTheirParameterRules)
{
    gable_geom_t sphere = gableSphere_create("ball", 0.f, true);
    EXPECT_FLOAT_EQ(gableSphere_getRadius(sphere), 1.f);
    EXPECT_TRUE(gableSphere_getReverse(sphere));
    EXPECT_TRUE(gableSphere_setRadius(sphere, 2.5f));
    for (float bad : {0.f, -1.f}) {
        // Unlike creation, which falls back to a radius of 1, the setter reports the refusal and
        // leaves the radius as it was.
        EXPECT_FALSE(gableSphere_setRadius(sphere, bad));
        EXPECT_FLOAT_EQ(gableSphere_getRadius(sphere), 2.5f);
    }
    EXPECT_TRUE(gableSphere_setReverse(sphere, false));
    EXPECT_FALSE(gableSphere_getReverse(sphere));
    EXPECT_EQ(takeChars(gableGeometry_getType(sphere)), "sphere");

    gable_geom_t cone = gableCone_create("c", 0.25f, false);
    EXPECT_FLOAT_EQ(gableCone_getRtop(cone), 0.25f);
    EXPECT_TRUE(gableCone_setRtop(cone, 1.5f));
    // The top radius is clamped where a sphere's radius is refused: 1.5 becomes 1 and the setter
    // still returns true.
    EXPECT_FLOAT_EQ(gableCone_getRtop(cone), 1.f);
    EXPECT_TRUE(gableCone_setReverse(cone, true));
    EXPECT_TRUE(gableCone_getReverse(cone));

    gable_geom_t copy = gableGeometry_copy(cone);
    EXPECT_FLOAT_EQ(gableCone_getRtop(copy), 1.f);
    EXPECT_STREQ(gableGeometry_name(copy), "c");
    // The copy has its own name, so renaming it must not reach the source.
    gableGeometry_setName(copy, "c2");
    EXPECT_STREQ(gableGeometry_name(cone), "c");
    gableGeometry_release(&copy);
    gableGeometry_release(&cone);
    gableGeometry_release(&sphere);
    gable_geom_t none = nullptr;
    gableGeometry_release(&none);
    EXPECT_EQ(gableGeometry_copy(nullptr), nullptr);
}

TEST_F(GeometryCApiTest, MaterialsAreCopiedOrLinkedByName)
{
    gable_geom_t sphere = gableSphere_create("ball", 1.f, false);
    EXPECT_EQ(gableGeometry_getMaterial(sphere), nullptr);
    OwnedNode material(gableNode_create("material", "generic", "red"));
    gableGeometry_setMaterial(sphere, material.n);
    gable_onode_t held = gableGeometry_getMaterial(sphere);
    ASSERT_NE(held, nullptr);
    // The sphere holds a copy of the node, so the caller's node stays the caller's and OwnedNode
    // can release it.
    EXPECT_NE(held, material.n);
    EXPECT_STREQ(gableNode_name(held), "red");
    EXPECT_EQ(takeChars(gableGeometry_getMaterialName(sphere)), "");

    // A copy shares the material node.
    gable_geom_t copy = gableGeometry_copy(sphere);
    EXPECT_EQ(gableGeometry_getMaterial(copy), held);
    gableGeometry_release(&copy);

    gableGeometry_setMaterialName(sphere, "glass");
    EXPECT_EQ(takeChars(gableGeometry_getMaterialName(sphere)), "glass");
    gableGeometry_setMaterialName(sphere, "");
    // Neither the name link nor the node set at the start is left.
    EXPECT_EQ(gableGeometry_getMaterial(sphere), nullptr);
    gableGeometry_release(&sphere);
}

TEST_F(GeometryCApiTest, LayerReferencesAndSerialisation)
{
    gable_geom_t sphere = gableSphere_create("ball", 2.f, false);
    // The lists carry no count; a null pointer ends them.
    const char* first[] = {"a", "b", nullptr};
    const char* second[] = {"c", nullptr};
    gableGeometry_addLayerRef(sphere, 3, first);
    // A second list for the same key replaces the first and is not appended to it, so "a" and "b"
    // are gone.
    gableGeometry_addLayerRef(sphere, 3, second);
    // A null list is accepted and leaves an entry with no names, which is different from having no
    // entry.
    gableGeometry_addLayerRef(sphere, 4, nullptr);
    const auto& refs = reinterpret_cast<const NodeLib::AbstractGeometry*>(sphere)->layerRefs;
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs.at(3), (std::vector<std::string>{"c"}));
    EXPECT_TRUE(refs.at(4).empty());

    // Only the low byte of the flag counts.
    struct Case
    {
        int flag;
        const char* printed;
        bool binary;
    };
    // 256 has a low byte of 0 and so selects the text form, although as an int it is not zero.
    for (const Case& c : {Case{0, ".lyxml\n", false}, Case{256, ".lyxml\n", false}, Case{1, ".lybin\n", true}}) {
        SCOPED_TRACE(c.flag);
        int32_t size = -1;
        testing::internal::CaptureStdout();
        char* doc = gableGeometry_serialize(sphere, c.flag, &size);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        // The size starts at -1 to show whether it was written. takeChars would take a negative
        // count as "up to the zero byte".
        ASSERT_GT(size, 0);
        const std::string bytes = takeChars(doc, size);
        EXPECT_EQ(bytes.find("<lyricroot") != std::string::npos, !c.binary);
        EXPECT_NE(bytes.find("ball"), std::string::npos);
    }
    gableGeometry_release(&sphere);
}

} // namespace
