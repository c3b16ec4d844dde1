#pragma once

#include "gabletypes/vec.h"
#include "geometries/triindex.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace GableIO {
class Reader;
class Writer;
}

// The mesh's "data" element as numbers, before any of them is checked
// against the mesh: what the element's children held, in document order.
struct MeshDataRecord
{
    std::vector<double> vertexNumbers;
    std::vector<float> normalNumbers;
    std::vector<float> uvNumbers;
    int uvSets = 0;
    std::vector<std::string> materialRefs;
    std::map<std::string, std::vector<int>> tris; // by column types ("vnum")
};

// What a mesh writes into its "data" element.
struct MeshDataView
{
    const std::vector<GableMath::Vec3<double>>* vertices = nullptr;
    const std::vector<GableMath::Vec3<float>>* normals = nullptr;
    const std::array<std::vector<GableMath::Vec2<float>>, 4>* uvSets = nullptr;
    int numUvSets = 0;
    const std::vector<TriIndex>* vertexIndices = nullptr;
    const std::vector<TriIndex>* normalIndices = nullptr;
    const std::vector<TriIndex>* uvIndices = nullptr; // null without UVs
    const std::vector<int32_t>* materialIndices = nullptr;
};

// Where the numbers of a record go, one item at a time: the mesh's own
// building calls (a vertex or normal that is not taken fails the reading; a
// triangle that is not taken, one naming a vertex twice, is counted and
// reported as a warning). `name` names the mesh in messages.
struct MeshDataSink
{
    std::string name;
    // Told once, before the first item, how many vertices, normals (those
    // made for data without normals too), UV entries (each of that many
    // sets) and triangles at most follow, so that the mesh's lists are allocated once at their size
    // instead of grown by doubling (a million triangles: some 20 bytes a
    // triangle of spare capacity kept, and each list briefly twice over
    // while it grows). May be empty.
    std::function<void(size_t vertices, size_t normals, size_t uvs, int uvSets, size_t triangles)> reserve;
    std::function<bool(const GableMath::Vec3<double>&)> addVertex;
    std::function<bool(const GableMath::Vec3<float>&)> addNormal;
    std::function<void(const std::vector<GableMath::Vec2<float>>&)> addUvs;
    std::function<bool(int32_t material, const TriIndex& v, const TriIndex& n, const TriIndex& uv)> addTriangle;
};

namespace MeshEncoding {

// The unit normal of a triangle's winding, (p1 - p0) x (p2 - p0) over its
// length, rounded to float; zero for a triangle of no area (or a length that
// is not finite). The normal data without normals give their triangles.
inline GableMath::Vec3<float> windingNormal(const GableMath::Vec3<double>& p0, const GableMath::Vec3<double>& p1,
                                            const GableMath::Vec3<double>& p2)
{
    GableMath::Vec3<double> n = (p1 - p0).cross(p2 - p0);
    const double length = n.length();
    if (length > 0.0 && std::isfinite(length))
        n = n * (1.0 / length);
    else
        n = GableMath::Vec3<double>(0.0, 0.0, 0.0);
    return GableMath::Vec3<float>(static_cast<float>(n.x), static_cast<float>(n.y), static_cast<float>(n.z));
}

// The column types of a triangle record: 'v', 'n', 'u', 'm' for bits 1, 2, 4, 8.
std::string dataTypeString(int bits);
// Reads the children of the element the reader stands on (a "data" or
// "meshdata") up to its end; false with an error raised on the reader.
bool read(GableIO::Reader* reader, MeshDataRecord* record);
// Checks the record's counts and hands its vertices, normals, UV sets and
// triangles (normal and UV triples default to the vertex triple, the
// material to 0) to the sink, in that order. Data without any normal give
// every triangle the normal of its winding (flat shading). False with an
// error raised on
// the reader at the first count that does not fit or item the sink refuses.
// Material references are left to the caller.
bool decode(GableIO::Reader* reader, const MeshDataRecord& record, const MeshDataSink& sink);
// Writes the "data" element, every list in bounded chunks.
void write(GableIO::Writer* writer, const MeshDataView& mesh);

// Room in a mesh's lists of vertices, normals, first `uvSets` UV sets,
// vertex triples and material indices for that many more of each (any mesh
// class with those lists of this encoding).
template <class MeshT>
void reserveLists(MeshT& mesh, size_t vertexCount, size_t normalCount, size_t uvCount, int uvSets,
                  size_t triangleCount)
{
    mesh.vertices.reserve(mesh.vertices.size() + vertexCount);
    mesh.normals.reserve(mesh.normals.size() + normalCount);
    for (size_t k = 0; uvCount > 0 && k < mesh.uvSets.size() && k < static_cast<size_t>(std::max(uvSets, 0)); ++k)
        mesh.uvSets[k].reserve(mesh.uvSets[k].size() + uvCount);
    mesh.vertexIndices.reserve(mesh.vertexIndices.size() + triangleCount);
    mesh.materialIndices.reserve(mesh.materialIndices.size() + triangleCount);
}

// The view of a mesh's own lists (any mesh class with the vertex, normal,
// UV-set, triangle-index and material-index lists of this encoding).
template <class MeshT>
MeshDataView viewOf(const MeshT& mesh)
{
    MeshDataView view;
    view.vertices = &mesh.vertices;
    view.normals = &mesh.normals;
    view.uvSets = &mesh.uvSets;
    view.numUvSets = mesh.numUvSets();
    view.vertexIndices = &mesh.vertexIndices;
    view.normalIndices = &mesh.normalIndices();
    view.uvIndices = mesh.uvSets[0].empty() ? nullptr : &mesh.uvIndices();
    view.materialIndices = &mesh.materialIndices;
    return view;
}

} // namespace MeshEncoding
