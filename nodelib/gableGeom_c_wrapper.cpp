// The geometry, mesh, sphere and cone families of the node library's C
// API.
#include <cmath>
#include <iostream>
#include <map>
#include <sstream>
#include <tuple>
#include <utility>

#include "gableio/gablewriter.h"
#include "gabletypes/gablelog.h"
#include "nodelib/c_utils.h"
#include "nodelib/gablenode.h"
#include "nodelib/nodegeometry.h"

using namespace GableCApi;
using GableTypes::Value;
using NodeLib::AbstractGeometry;
using NodeLib::Cone;
using NodeLib::Mesh;
using NodeLib::Sphere;

namespace {

// Lets C callers make, read, change, copy, write out and free geometries through opaque handles.
// The creators hand back heap objects that the caller later gives to gableGeometry_release, which
// deletes them unless another owner holds them. Concrete classes are picked by the type name
// string, and the mesh getters pass through one such check before they cast. Sphere and cone
// accessors reach their values by parameter name instead. A null handle yields an empty, zero,
// false or null answer, or no action.
bool isKnownType(const AbstractGeometry* g)
{
    const std::string type = g->typeName();
    return type == "mesh" || type == "sphere" || type == "cone";
}

// The type name is compared before the static_cast, since the cast itself checks nothing. A sphere
// handle gives nullptr here, and the mesh getters turn that into a null pointer or a size of 0.
const Mesh* meshOf(gable_geom_t g)
{
    return g && cptr(g)->typeName() == "mesh" ? static_cast<const Mesh*>(cptr(g)) : nullptr;
}

// The lookup goes by name alone and does not look at the kind of geometry. A null handle gives a
// default Value, which the getters then convert like any other.
Value parameterValue(gable_geom_t g, const char* name)
{
    return g ? cptr(g)->parameters().find(name).value() : Value();
}

bool finite3(const float* v)
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Floats compared as floats: -0 and 0 are one key, as the normals they
// stand for are one.
struct FloatKeyLess
{
    // Compares component by component, and the first difference decides. {0, 1, 0} and {-0, 1, 0}
    // are not less either way, so a map holds them as one entry. Keys must be free of NaN: it is
    // less than nothing and would count as equal to any number, which breaks the map's order.
    // gableMesh_create filters such values out before it builds a key.
    bool operator()(const std::array<float, 3>& a, const std::array<float, 3>& b) const
    {
        for (int k = 0; k < 3; ++k) {
            if (a[k] < b[k])
                return true;
            if (b[k] < a[k])
                return false;
        }
        return false;
    }
};

} // namespace

extern "C" {

// --- any geometry ------------------------------------------------------------

GABLE_NODE_C_API void gableGeometry_release(gable_geom_t* geometry)
{
    // The handle is left untouched when its type name is not one of the three known kinds.
    if (!geometry || !*geometry || !isKnownType(cptr(*geometry)))
        return;
    // The caller's handle is cleared before ownership is tested, so it is null afterwards even
    // when the geometry is held elsewhere and lives on.
    AbstractGeometry* g = ptr(*geometry);
    *geometry = nullptr;
    // A geometry that a scene or a share holds is not the caller's to free.
    if (!callerMayFree(g, "gableGeometry_release", "geometry", g->name))
        return;
    delete g;
}

GABLE_NODE_C_API gable_geom_t gableGeometry_copy(gable_geom_t geometry)
{
    if (!geometry)
        return nullptr;
    const AbstractGeometry* source = cptr(geometry);
    // The copy must be made by the concrete class's copy constructor, so each kind has its own
    // branch. A new kind needs a branch here as well as a place in isKnownType; without them it
    // copies to nullptr and is not released.
    const std::string type = source->typeName();
    if (type == "mesh")
        return GableCApi::ref(new Mesh(*static_cast<const Mesh*>(source)));
    if (type == "sphere")
        return GableCApi::ref(new Sphere(*static_cast<const Sphere*>(source)));
    if (type == "cone")
        return GableCApi::ref(new Cone(*static_cast<const Cone*>(source)));
    return nullptr;
}

GABLE_NODE_C_API const char* gableGeometry_name(gable_geom_t geometry)
{
    // The pointer leads into the geometry's own string, so it goes stale once the name is set
    // again or the geometry is freed.
    return geometry ? cptr(geometry)->name.c_str() : "";
}

GABLE_NODE_C_API void gableGeometry_setName(gable_geom_t geometry, const char* name)
{
    if (geometry && name)
        ptr(geometry)->name = name;
}

GABLE_NODE_C_API char* gableGeometry_getType(gable_geom_t geometry)
{
    return newCharArray(geometry ? cptr(geometry)->typeName() : std::string());
}

GABLE_NODE_C_API int gableGeometry_numPrimitives(gable_geom_t geometry)
{
    return geometry ? cptr(geometry)->numPrimitives() : 0;
}

GABLE_NODE_C_API gable_onode_t gableGeometry_getMaterial(gable_geom_t geometry)
{
    // The handle is borrowed: the geometry's shared pointer still holds the node, and
    // gableGeometry_setMaterial replaces it.
    return geometry ? GableCApi::ref(cptr(geometry)->material.get()) : nullptr;
}

GABLE_NODE_C_API void gableGeometry_setMaterial(gable_geom_t geometry, gable_onode_t material)
{
    if (!geometry)
        return;
    // The geometry gets its own deep copy, so later changes to the caller's node do not reach it.
    // A null material clears the one in place.
    GableNode::Ptr copy = material ? cptr(material)->deepCopy() : nullptr;
    // The copy stands alone under the geometry and must not point to a parent node that does not
    // hold it.
    if (copy)
        copy->parent = nullptr;
    ptr(geometry)->material = copy;
}

GABLE_NODE_C_API char* gableGeometry_getMaterialName(gable_geom_t geometry)
{
    return newCharArray(geometry ? cptr(geometry)->getLinkedMatName() : std::string());
}

GABLE_NODE_C_API void gableGeometry_setMaterialName(gable_geom_t geometry, const char* name)
{
    // Turned into a std::string first, because C++ converts a raw char pointer to bool more
    // readily than to a string class.
    if (geometry && name)
        ptr(geometry)->setParameter("material", Value(std::string(name)));
}

GABLE_NODE_C_API void gableGeometry_addLayerRef(gable_geom_t geometry, int materialId, const char** layers)
{
    if (!geometry)
        return;
    std::vector<std::string> path;
    // The array must end with a null pointer, which is the only thing that stops the loop. A null
    // array gives an empty path.
    for (const char** at = layers; at && *at; ++at)
        path.emplace_back(*at);
    ptr(geometry)->addLayerRef(materialId, path);
}

GABLE_NODE_C_API char* gableGeometry_serialize(gable_geom_t geometry, int binary, int32_t* size)
{
    int32_t ignored = 0;
    int32_t* out = size ? size : &ignored;
    // Only the low byte of the flag counts: 1 selects ".lybin", while 0 and 256 both select
    // ".lyxml".
    const char* format = (binary & 0xFF) != 0 ? ".lybin" : ".lyxml";
    std::cout << format << std::endl;
    if (!geometry) {
        *out = 0;
        return newCharArray(std::string());
    }
    std::ostringstream stream;
    {
        // The writer lives in its own block so that it is destroyed before the stream's buffer is
        // taken; anything it writes on its way out is still included.
        std::unique_ptr<GableIO::Writer> writer = GableIO::Writer::createFromFormat(&stream, format);
        writer->openScene("lyricroot");
        cptr(geometry)->writeToScene(writer.get());
        writer->closeScene();
    }
    // The stream's buffer itself, not a copy of it (a large mesh's document
    // is tens of megabytes, and copied once more below).
    const std::string bytes = std::move(stream).str();
    *out = static_cast<int32_t>(bytes.size());
    // The length travels through the size argument, as binary content can contain zero bytes that
    // would end a C string early.
    return newCharArray(bytes);
}

// --- meshes -------------------------------------------------------------------

GABLE_NODE_C_API gable_geom_t gableMesh_create(const char* name, const double* vertices, const float* normals,
                                               const float* uvs, int verticesSize, const int32_t* triangles,
                                               const int32_t* materialIds, int trianglesSize)
{
    // Unusable input does not give a null handle: the caller gets a mesh that has its name but no
    // vertices or triangles.
    auto* mesh = new Mesh();
    mesh->name = name ? name : "";
    if (verticesSize < 0 || verticesSize % 3 != 0) {
        std::cout << "Vertices size must be a multiple of 3" << std::endl;
        return GableCApi::ref(mesh);
    }
    if (trianglesSize < 0 || trianglesSize % 3 != 0) {
        std::cout << "Triangles size must be a multiple of 3" << std::endl;
        return GableCApi::ref(mesh);
    }
    // Sizes count single numbers, not vertices or triangles: a verticesSize of 12 means 4
    // vertices. For each vertex, normals must hold 3 floats and uvs, if given, 2; materialIds, if
    // given, holds one entry per triangle. Those lengths cannot be checked here.
    const std::size_t n = static_cast<std::size_t>(verticesSize) / 3;
    const std::size_t t = static_cast<std::size_t>(trianglesSize) / 3;
    if (n == 0 || !vertices || !normals) {
        std::cout << "Vertices and normals size differs" << std::endl;
        return GableCApi::ref(mesh);
    }
    const std::vector<GableMath::Vec3<double>> points = toVectorOfVec3(vertices, n);
    // Without a triangle array the mesh gets its vertices only, whatever trianglesSize says.
    const std::vector<TriIndex> corners = triangles ? toVectorOfTriIndex(triangles, t) : std::vector<TriIndex>();

    // A vertex that the mesh refuses (a coordinate, normal or uv that is not
    // finite) is left out with its triangles, and the indices of the vertices
    // after it are moved down, so that every stored triangle still names the
    // vertices the caller meant.
    std::vector<int32_t> stored(n, -1);
    // The caller's numbers of the vertices kept, in order; stored is the reverse mapping. With 4
    // vertices of which number 1 is refused, accepted is {0, 2, 3} and stored is {0, -1, 1, 2}.
    std::vector<std::size_t> accepted;
    accepted.reserve(n);
    mesh->reserve(n, 0, 0, 0, corners.size());
    for (std::size_t v = 0; v < n; ++v) {
        const bool finiteUv = !uvs || (std::isfinite(uvs[2 * v]) && std::isfinite(uvs[2 * v + 1]));
        // addVertex has to come last: the earlier tests cut the condition short, so a vertex with
        // a bad normal or uv never enters the mesh. Otherwise it would take up a place that stored
        // does not count.
        if (!finite3(normals + 3 * v) || !finiteUv || !mesh->addVertex(points[v])) {
            std::cout << "At least one vertex has a NaN or an Inf value" << std::endl;
            continue;
        }
        stored[v] = static_cast<int32_t>(accepted.size());
        accepted.push_back(v);
    }

    // Normals and uv pairs are stored once per distinct value.
    std::vector<int32_t> normalIndex(n, 0);
    std::map<std::array<float, 3>, int32_t, FloatKeyLess> normalGroups;
    for (std::size_t v : accepted) {
        const float* nv = normals + 3 * v;
        const std::array<float, 3> keyOf{nv[0], nv[1], nv[2]};
        // The size is read before the insertion, so a new key gets the next free index, starting
        // at 0. Adding a normal only for a new key keeps these indices in step with the mesh's
        // list: normals A, B, A give the indices 0, 1, 0 and two stored normals.
        auto [at, added] = normalGroups.try_emplace(keyOf, static_cast<int32_t>(normalGroups.size()));
        if (added)
            mesh->addNormal(GableMath::Vec3<float>(nv[0], nv[1], nv[2]));
        normalIndex[v] = at->second;
    }
    std::vector<int32_t> uvIndex(n, 0);
    if (uvs) {
        std::map<std::array<float, 3>, int32_t, FloatKeyLess> uvGroups;
        for (std::size_t v : accepted) {
            // The third component is a constant 0 so that uv pairs can share the key type and
            // ordering used for normals.
            const std::array<float, 3> keyOf{uvs[2 * v], uvs[2 * v + 1], 0.f};
            auto [at, added] = uvGroups.try_emplace(keyOf, static_cast<int32_t>(uvGroups.size()));
            if (added)
                mesh->addUvs({GableMath::Vec2<float>(uvs[2 * v], uvs[2 * v + 1])});
            uvIndex[v] = at->second;
        }
    }

    std::size_t left = 0;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const TriIndex& c = corners[i];
        bool inside = true;
        // The range tests must precede the lookup in stored, which a negative or too large index
        // would read out of bounds. A value of -1 found there marks a refused vertex.
        for (int k = 0; k < 3; ++k)
            inside = inside && c[k] >= 0 && static_cast<std::size_t>(c[k]) < n && stored[c[k]] >= 0;
        if (!inside) {
            ++left;
            continue;
        }
        // Corners are still in the caller's numbering, and each table translates them to places in
        // the mesh. If vertex 1 was refused, the triangle (0, 2, 3) is stored as (0, 1, 2).
        const TriIndex v(stored[c[0]], stored[c[1]], stored[c[2]]);
        const TriIndex nrm(normalIndex[c[0]], normalIndex[c[1]], normalIndex[c[2]]);
        // Without uvs the vertex indices fill the uv slot.
        const TriIndex uv = uvs ? TriIndex(uvIndex[c[0]], uvIndex[c[1]], uvIndex[c[2]]) : v;
        // The material is looked up by the caller's triangle number, so triangles left out earlier
        // do not shift the materials of later ones.
        if (!mesh->addTriangle(materialIds ? materialIds[i] : 0, v, nrm, uv))
            ++left;
    }
    // Triangles outside the vertices or naming one vertex twice are not
    // made: the caller hears how many of its triangles the mesh lacks.
    if (left > 0)
        GABLE_LOG_WARN("Mesh \"{}\" : {} of its {} triangles name a vertex twice or one it lacks and are left out",
                       mesh->name, left, corners.size());
    return GableCApi::ref(mesh);
}

GABLE_NODE_C_API const double* gableMesh_getVertices(gable_geom_t mesh)
{
    const Mesh* m = meshOf(mesh);
    return m ? m->getVertices() : nullptr;
}

GABLE_NODE_C_API const int32_t* gableMesh_getTriangles(gable_geom_t mesh)
{
    const Mesh* m = meshOf(mesh);
    return m ? m->getTriangles() : nullptr;
}

GABLE_NODE_C_API const float* gableMesh_getVertexNormals(gable_geom_t mesh)
{
    const Mesh* m = meshOf(mesh);
    return m ? m->getVertexNormals() : nullptr;
}

GABLE_NODE_C_API const float* gableMesh_getTriangleNormals(gable_geom_t mesh)
{
    const Mesh* m = meshOf(mesh);
    return m ? m->getTriangleNormals() : nullptr;
}

GABLE_NODE_C_API const float* gableMesh_getUvs(gable_geom_t mesh)
{
    const Mesh* m = meshOf(mesh);
    return m ? m->getUvs(0) : nullptr;
}

GABLE_NODE_C_API uint32_t gableMesh_getVerticesSize(gable_geom_t mesh)
{
    const Mesh* m = meshOf(mesh);
    // Counts numbers, the same unit gableMesh_create takes: 4 vertices give 12.
    return m ? static_cast<uint32_t>(3 * m->vertices.size()) : 0u;
}

GABLE_NODE_C_API uint64_t gableMesh_getTrianglesSize(gable_geom_t mesh)
{
    const Mesh* m = meshOf(mesh);
    // Widened to 64 bits before the multiplication, so the product is not cut to 32 bits.
    return m ? 3u * static_cast<uint64_t>(m->vertexIndices.size()) : 0u;
}

GABLE_NODE_C_API uint32_t gableMesh_getVertexNormalsSize(gable_geom_t mesh)
{
    // Three floats per vertex, not per normal stored: gableMesh_create keeps equal normals once,
    // so that list can be shorter.
    return gableMesh_getVerticesSize(mesh);
}

GABLE_NODE_C_API uint64_t gableMesh_getTriangleNormalsSize(gable_geom_t mesh)
{
    // One normal of three floats per triangle gives the same count as three indices per triangle.
    return gableMesh_getTrianglesSize(mesh);
}

GABLE_NODE_C_API uint32_t gableMesh_getUvsSize(gable_geom_t mesh)
{
    const Mesh* m = meshOf(mesh);
    // Two floats per vertex, derived from the vertex count and not from the number of distinct uv
    // pairs.
    return m ? static_cast<uint32_t>(2 * m->vertices.size()) : 0u;
}

// --- spheres and cones ----------------------------------------------------------

GABLE_NODE_C_API gable_geom_t gableSphere_create(const char* name, float radius, bool reverse)
{
    auto* sphere = new Sphere();
    sphere->name = name ? name : "";
    // A radius the sphere cannot take leaves it at its default radius 1; the
    // caller hears that its sphere is not the one it asked for.
    if (!sphere->setParameter("radius", Value(radius)))
        GABLE_LOG_WARN("Sphere \"{}\" : the radius {} is not greater than 0, the sphere keeps the radius 1",
                       sphere->name, radius);
    sphere->setParameter("reverse", Value(reverse));
    return GableCApi::ref(sphere);
}

GABLE_NODE_C_API float gableSphere_getRadius(gable_geom_t sphere)
{
    return parameterValue(sphere, "radius").toNumber<float>();
}

GABLE_NODE_C_API bool gableSphere_setRadius(gable_geom_t sphere, float radius)
{
    // False means either a null handle or a value that setParameter did not accept.
    return sphere && ptr(sphere)->setParameter("radius", Value(radius));
}

GABLE_NODE_C_API bool gableSphere_getReverse(gable_geom_t sphere)
{
    return parameterValue(sphere, "reverse").toBool();
}

GABLE_NODE_C_API bool gableSphere_setReverse(gable_geom_t sphere, bool reverse)
{
    // Spheres and cones use the same parameter name for this flag.
    return sphere && ptr(sphere)->setParameter("reverse", Value(reverse));
}

GABLE_NODE_C_API gable_geom_t gableCone_create(const char* name, float rtop, bool reverse)
{
    auto* cone = new Cone();
    cone->name = name ? name : "";
    // Goes through the same named parameter that gableCone_setRtop and gableCone_getRtop use, so
    // the name must match in all three.
    cone->setParameter("rtop", Value(rtop));
    cone->setParameter("reverse", Value(reverse));
    return GableCApi::ref(cone);
}

GABLE_NODE_C_API float gableCone_getRtop(gable_geom_t cone)
{
    return parameterValue(cone, "rtop").toNumber<float>();
}

GABLE_NODE_C_API bool gableCone_setRtop(gable_geom_t cone, float rtop)
{
    return cone && ptr(cone)->setParameter("rtop", Value(rtop));
}

GABLE_NODE_C_API bool gableCone_getReverse(gable_geom_t cone)
{
    return parameterValue(cone, "reverse").toBool();
}

GABLE_NODE_C_API bool gableCone_setReverse(gable_geom_t cone, bool reverse)
{
    return cone && ptr(cone)->setParameter("reverse", Value(reverse));
}

} // extern "C"
