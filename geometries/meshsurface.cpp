// Surface queries of the triangle mesh and its smoothed UV differentials.
#include "geometries/mesh.h"

#include "geometries/meshencoding.h"
#include "intersectors/arbor/prebakedtrianglepack.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

using GableMath::Mat2;
using GableMath::Mat3;
using GableMath::Vec2;
using GableMath::Vec3;

namespace {

// Lays the three vectors out as matrix rows, so buildUvDifferentials can read the second back as
// elements (1, 0) to (1, 2).
Mat3<float> rows(const Vec3<float>& a, const Vec3<float>& b, const Vec3<float>& c)
{
    return Mat3<float>(a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z);
}

// Swaps two components and negates one, which makes the dot product with n cancel. The smaller of
// x and y is the one dropped, so the result is zero only for a zero n: (0, 0, 2) gives (-2, 0, 0),
// normalised to (-1, 0, 0). The length of n does not matter, which lets callers pass normals that
// are not normalised.
Vec3<float> perpendicular(const Vec3<float>& n)
{
    Vec3<float> t = n.y * n.y > n.x * n.x ? Vec3<float>(0.0f, -n.z, n.y) : Vec3<float>(-n.z, 0.0f, n.x);
    float l = t.length();
    return l > 0.0f ? t / l : t;
}

} // namespace

// Masking keeps the set number within 0 to 3 (5 reads set 1). An index outside the list gives (0,
// 0) instead of throwing, so a mesh without UVs can be queried, and surfaceIndicesValid need not
// check the values of the UV indices.
Vec2<float> Mesh::uvAt(int set, int index) const
{
    const auto& s = uvSets[static_cast<size_t>(set & 3)];
    if (index < 0 || static_cast<size_t>(index) >= s.size())
        return Vec2<float>(0.0f, 0.0f);
    return s[static_cast<size_t>(index)];
}

// uv holds the weights of corners 1 and 2, and corner 0 takes the rest: (0.25, 0.5) weighs the
// corners 0.25, 0.25 and 0.5. The sum stays in double, as the vertices are.
Vec3<double> Mesh::pos(int t, const Vec2<float>& uv) const
{
    const TriIndex& tri = vtri(t);
    const Vec3<double>& p0 = vertices.at(static_cast<size_t>(tri.i[0]));
    const Vec3<double>& p1 = vertices.at(static_cast<size_t>(tri.i[1]));
    const Vec3<double>& p2 = vertices.at(static_cast<size_t>(tri.i[2]));
    return p0 + (p1 - p0) * static_cast<double>(uv.x) + (p2 - p0) * static_cast<double>(uv.y);
}

// Not a unit vector: its length is the triangle's area, which primitiveArea relies on. It is
// constant over the face, so the point is ignored.
Vec3<float> Mesh::geometricNormal(int t, const Vec2<float>&) const
{
    return areaVector(t);
}

// The length of the result depends on the branch taken: an area vector, a unit winding normal or a
// blend of corner normals. Callers must use its direction alone or normalise it.
Vec3<float> Mesh::unnormalizedShadingNormal(int t, const Vec2<float>& uv) const
{
    if (!smoothing)
        return areaVector(t);
    // dropWindingNormals has emptied the normal lists in this state, so the normal has to be made
    // from the corners before anything below indexes those lists.
    if (m_windingNormals) {
        const TriIndex& tri = vtri(t);
        return MeshEncoding::windingNormal(vertices.at(static_cast<size_t>(tri.i[0])),
                                           vertices.at(static_cast<size_t>(tri.i[1])),
                                           vertices.at(static_cast<size_t>(tri.i[2])));
    }
    const TriIndex& nt = ntri(t);
    const float w0 = 1.0f - uv.x - uv.y;
    const Vec3<float>& a = normals.at(static_cast<size_t>(nt.i[0]));
    const Vec3<float>& b = normals.at(static_cast<size_t>(nt.i[1]));
    const Vec3<float>& c = normals.at(static_cast<size_t>(nt.i[2]));
    // A flat face: its normal, not a weighted sum that rounds differently
    // from point to point.
    if (a == b && b == c)
        return a;
    return a * w0 + b * uv.x + c * uv.y;
}

Vec3<float> Mesh::shadingNormal(int t, const Vec2<float>& uv) const
{
    return unnormalizedShadingNormal(t, uv).normalized();
}

// The argument uv is the point's barycentric pair, not a texture coordinate; the result is the
// texture coordinate in set 0.
Vec2<float> Mesh::uv(int t, const Vec2<float>& uv) const
{
    const TriIndex& ut = uvtri(t);
    const float w0 = 1.0f - uv.x - uv.y;
    return uvAt(0, ut.i[0]) * w0 + uvAt(0, ut.i[1]) * uv.x + uvAt(0, ut.i[2]) * uv.y;
}

// Holds the two UV edges from corner 0: the u differences first, then the v differences. Its
// determinant is twice the signed UV area, negative where the mapping is mirrored.
Mat2<float> Mesh::triangleUvMatrix(int t, int set) const
{
    const TriIndex& ut = uvtri(t);
    Vec2<float> a = uvAt(set, ut.i[0]), b = uvAt(set, ut.i[1]), c = uvAt(set, ut.i[2]);
    return Mat2<float>(b.x - a.x, c.x - a.x, b.y - a.y, c.y - a.y);
}

// The same determinant as triangleUvMatrix's, but in double, because isNormalShadingSmooth
// multiplies two of them and needs the sign. UV edges of 1e-12 give 1e-24, and the product 1e-48
// would vanish in float.
double Mesh::uvDeterminant(int t, int set) const
{
    const TriIndex& ut = uvtri(t);
    Vec2<float> a = uvAt(set, ut.i[0]), b = uvAt(set, ut.i[1]), c = uvAt(set, ut.i[2]);
    double du1 = double(b.x) - a.x, du2 = double(c.x) - a.x, dv1 = double(b.y) - a.y, dv2 = double(c.y) - a.y;
    return du1 * dv2 - du2 * dv1;
}

// Returns the unit face normal and two in-plane vectors as rows. With edges (1, 0, 0) and (0, 1,
// 0) and UV edges (1, 0) and (0, 1), the rows are (0, 0, 1), (0, 1, 0) and (-1, 0, 0). Doubling
// the UVs doubles the last two rows; doubling the triangle's size halves them, so their lengths
// measure UV change per unit of distance.
Mat3<float> Mesh::uvDifferentialSpace(int t, int set) const
{
    const TriIndex& tri = vtri(t);
    const Vec3<double>& p0 = vertices.at(static_cast<size_t>(tri.i[0]));
    Vec3<float> e1(vertices.at(static_cast<size_t>(tri.i[1])) - p0);
    Vec3<float> e2(vertices.at(static_cast<size_t>(tri.i[2])) - p0);
    Mat2<float> m = triangleUvMatrix(t, set);
    Vec3<float> c = e1.cross(e2);
    float r = 1.0f / c.length();
    // A triangle of no area makes r infinite. Zero turns the rows into zero vectors, where
    // infinity times zero would put NaN into the sums of buildUvDifferentials.
    if (!std::isfinite(r))
        r = 0.0f;
    return rows(c * r, (e2 * m(0, 0) - e1 * m(0, 1)) * r, (e2 * m(1, 0) - e1 * m(1, 1)) * r);
}

Vec3<float> Mesh::tangentVector(int t, int set) const
{
    const TriIndex& tri = vtri(t);
    const Vec3<double>& p0 = vertices.at(static_cast<size_t>(tri.i[0]));
    Vec3<float> e1(vertices.at(static_cast<size_t>(tri.i[1])) - p0);
    Vec3<float> e2(vertices.at(static_cast<size_t>(tri.i[2])) - p0);
    Mat2<float> m = triangleUvMatrix(t, set);
    // The factor of the determinant cancels the sign a mirrored mapping brings in. With edges (1,
    // 0, 0) and (0, 1, 0), UV edges (1, 0) and (0, 1) give (-1, 0, 0); turning the first into (-1,
    // 0) gives (1, 0, 0), so the tangent keeps its relation to the direction of u.
    Vec3<float> T = (e2 * m(1, 0) - e1 * m(1, 1)) * m.determinant();
    return T.normalized();
}

// Decides whether two triangles may share smoothed differentials. It looks at indices and UV
// orientation, not at the normals: at least two corners must agree in both vertex and UV index, so
// a UV seam along the common edge separates them.
bool Mesh::isNormalShadingSmooth(int t1, int t2, int set) const
{
    const TriIndex& a = vtri(t1);
    const TriIndex& b = vtri(t2);
    const TriIndex& ua = uvtri(t1);
    const TriIndex& ub = uvtri(t2);
    int shared = 0;
    for (int k = 0; k < 3; ++k) {
        int j = b.indexSearch(a.i[k]);
        if (j >= 0 && ua.i[k] == ub.i[j])
            ++shared;
    }
    if (shared < 2)
        return false;
    // A positive product means both triangles map with the same orientation. A mirrored neighbour
    // gives a negative one and a triangle without UV area gives zero, and both are kept apart.
    double p = uvDeterminant(t1, set) * uvDeterminant(t2, set);
    return !(p <= 0.0);
}

// Smoothed counterpart of the per-triangle version, reading what buildUvDifferentials stored.
// Without stored differentials it returns a default-constructed matrix.
Mat3<float> Mesh::uvDifferentialSpace(int t, const Vec2<float>& uv) const
{
    if (uDifferentials.empty())
        return Mat3<float>();
    const Vec3<float> N = shadingNormal(t, uv);
    const TriIndex& d = differentialIndices.at(static_cast<size_t>(t));
    const float w[3] = {1.0f - uv.x - uv.y, uv.x, uv.y};
    // Direction and length are blended separately, since blending directions that differ shortens
    // the vector. The direction is made perpendicular to N and then scaled to the blended length:
    // corner lengths 1, 1 and 4 at (0.25, 0.5) give 0.25 + 0.25 + 2 = 2.5.
    auto smooth = [&](const std::vector<std::array<float, 4>>& list) {
        Vec3<float> dir;
        float len = 0.0f;
        for (int k = 0; k < 3; ++k) {
            const auto& e = list.at(static_cast<size_t>(d.i[k]));
            dir += Vec3<float>(e[0], e[1], e[2]) * w[k];
            len += e[3] * w[k];
        }
        Vec3<float> p = dir - N * dir.dot(N);
        float l = p.length();
        return l > 0.0f ? p * (len / l) : p;
    };
    return rows(N, smooth(uDifferentials), smooth(vDifferentials));
}

// Blends the corner tangents and normalises the result without making it perpendicular to the
// shading normal. When the corner tangents cancel out, or there are none, it falls through to the
// normal's perpendicular.
Vec3<float> Mesh::tangentVector(int t, const Vec2<float>& uv) const
{
    if (!tangents.empty()) {
        const TriIndex& d = differentialIndices.at(static_cast<size_t>(t));
        const float w[3] = {1.0f - uv.x - uv.y, uv.x, uv.y};
        Vec3<float> T;
        for (int k = 0; k < 3; ++k)
            T += tangents.at(static_cast<size_t>(d.i[k])) * w[k];
        float l = T.length();
        if (l > 0.0f)
            return T / l;
    }
    // The perpendicular depends only on the normal's direction: taken from
    // the normal before it is normalised, so that the two normalisations do
    // not wait on each other.
    return perpendicular(unnormalizedShadingNormal(t, uv));
}

namespace {

// An element of a list, bounds-checked unless the mesh's preparation has
// checked every index the surface queries read.
template <bool Checked, class T>
const T& item(const std::vector<T>& list, int index)
{
    // A negative index cast to size_t becomes huge, so at() throws for it as well. The other
    // branch has no guard at all; its use depends on surfaceIndicesValid having accepted the lists
    // as they now stand.
    if constexpr (Checked)
        return list.at(static_cast<size_t>(index));
    else
        return list[static_cast<size_t>(index)];
}

// Only the first `count` triples are examined, and the list of triples may be longer. A shorter
// one is refused before it is indexed.
template <class L>
bool triplesWithin(const std::vector<TriIndex>& triples, size_t count, const L& list)
{
    if (triples.size() < count)
        return false;
    for (size_t t = 0; t < count; ++t)
        for (int k = 0; k < 3; ++k)
            if (triples[t].i[k] < 0 || static_cast<size_t>(triples[t].i[k]) >= list.size())
                return false;
    return true;
}

} // namespace

// Covers what the unchecked paths index: vertices, normals when smoothing, and tangents when there
// are some. For UV indices and materials the list sizes are enough, because uvAt bounds its own
// index and a material index is merely copied out. Changing one of these lists afterwards
// invalidates the answer.
bool Mesh::surfaceIndicesValid() const
{
    const size_t count = vertexIndices.size();
    if (materialIndices.size() < count || uvIndices().size() < count)
        return false;
    if (!triplesWithin(vertexIndices, count, vertices))
        return false;
    if (smoothing && !triplesWithin(normalIndices(), count, normals))
        return false;
    return tangents.empty() || triplesWithin(differentialIndices, count, tangents);
}

// m_flatFaceCount is either zero or the whole triangle count, so a prepared mesh goes entirely one
// way or the other. An unprepared mesh or a triangle number out of range takes the checked
// version, whose at() throws on a bad index.
void Mesh::surfacePoint(int t, const Vec2<float>& st, SurfacePoint* out) const
{
    if (m_surfaceChecked && t >= 0 && static_cast<size_t>(t) < m_flatFaceCount)
        flatFacePoint(static_cast<size_t>(t), st, nullptr, out);
    else if (m_surfaceChecked && t >= 0 && static_cast<size_t>(t) < vertexIndices.size())
        surfacePointImpl<false>(t, st, nullptr, out);
    else
        surfacePointImpl<true>(t, st, nullptr, out);
}

// Meshes of up to kFlatFrameLimit triangles answer false; those are the ones for which
// keepFlatFrames may store whole frames. Above the limit, a deinstanced mesh also needs to be
// placed as it is and to have no negative-zero vertex, while any other needs a tree.
bool Mesh::takesHitLanes(bool placedAsIs) const
{
    return m_surfaceChecked && vertexIndices.size() > kFlatFrameLimit &&
           (deinstanced ? placedAsIs && !m_negativeZeroVertex : m_tree != nullptr);
}

void Mesh::surfacePointAtHit(int t, const Vec2<float>& st, uintptr_t hitLane, SurfacePoint* out) const
{
    // A lane of another triangle (a hit record not of this mesh's tree)
    // takes the lists.
    Vec3<double> corners[3];
    // The order of the tests matters: the lane is read only once the mesh is prepared and t is in
    // range. laneCorners fills the corners and returns the triangle they belong to, which must be
    // t before they may stand in for the vertex lists.
    if (!m_surfaceChecked || t < 0 || static_cast<size_t>(t) >= vertexIndices.size() ||
        ArborDetail::laneCorners(hitLane, corners) != t) {
        surfacePoint(t, st, out);
        return;
    }
    if (static_cast<size_t>(t) < m_flatFaceCount)
        flatFacePoint(static_cast<size_t>(t), st, corners, out);
    else
        surfacePointImpl<false>(t, st, corners, out);
}

// Null corners mean that the vertex lists are read. Checked = false requires m_surfaceChecked and
// t in range. There is no branch for dropped winding normals: they are dropped only when
// keepFlatFaces has covered the whole mesh, and flatFacePoint answers then. A change to the
// arithmetic of the single queries has to be repeated here and in flatFacePoint, or their results
// drift apart.
template <bool Checked>
void Mesh::surfacePointImpl(int t, const Vec2<float>& st, const Vec3<double>* corners, SurfacePoint* out) const
{
    // The same arithmetic as pos, geometricNormal, shadingNormal,
    // tangentVector, uv and matId, with the triangle's corners read once.
    Vec3<double> listed[3];
    if (!corners) {
        const TriIndex& tri = item<Checked>(vertexIndices, t);
        for (int k = 0; k < 3; ++k)
            listed[k] = item<Checked>(vertices, tri.i[k]);
        corners = listed;
    }
    const Vec3<double>& p0 = corners[0];
    const Vec3<double>& p1 = corners[1];
    const Vec3<double>& p2 = corners[2];
    const Vec3<double> e1 = p1 - p0;
    const Vec3<double> e2 = p2 - p0;
    out->position = p0 + e1 * static_cast<double>(st.x) + e2 * static_cast<double>(st.y);
    // The cross product is taken in double and rounded once at the end. Edges (2, 0, 0) and (0, 2,
    // 0) give (0, 0, 4), halved to (0, 0, 2), whose length is the area 2.
    const Vec3<float> area(e1.cross(e2) * 0.5);
    out->geometricNormal = area;

    const float w0 = 1.0f - st.x - st.y;
    // A flat face whose frame the preparation kept: the unit normal as
    // shadingNormal makes it from its corner normal, and the tangent as
    // tangentVector makes it (without smoothed tangents) or the smoothed
    // tangent made perpendicular to the normal (with them).
    const bool keptFrame =
        !Checked && !m_flatTriangles.empty() && m_flatTriangles[static_cast<size_t>(t)];
    // Stays unset for a kept frame, so later uses of n must remain behind the !keptFrame tests.
    Vec3<float> n;
    if (keptFrame) {
        const FlatFrame& f = m_flatFrames[static_cast<size_t>(t)];
        out->shadingNormal = f.normal;
        out->tangent = f.tangent;
        out->unitGeometricNormal = f.geometric;
        // The other branches leave this flag as it came in, as flatFacePoint does.
        out->unitGeometricNormalSet = true;
    } else if (smoothing) {
        const TriIndex& nt = item<Checked>(normalIndices(), t);
        const Vec3<float>& a = item<Checked>(normals, nt.i[0]);
        const Vec3<float>& b = item<Checked>(normals, nt.i[1]);
        const Vec3<float>& c = item<Checked>(normals, nt.i[2]);
        // The comparison of corner normals is skipped when the preparation found no flat face. The
        // checked version cannot rely on that finding and compares every time.
        n = (Checked || m_anyFlatFace) && a == b && b == c ? a : a * w0 + b * st.x + c * st.y;
    } else {
        n = area;
    }
    if (!keptFrame)
        out->shadingNormal = n.normalized();

    bool tangentSet = false;
    if (!keptFrame && !tangents.empty()) {
        const TriIndex& d = item<Checked>(differentialIndices, t);
        const float w[3] = {w0, st.x, st.y};
        Vec3<float> T;
        for (int k = 0; k < 3; ++k)
            T += item<Checked>(tangents, d.i[k]) * w[k];
        const float l = T.length();
        if (l > 0.0f) {
            out->tangent = T / l;
            tangentSet = true;
        }
    }
    // The perpendicular of the unit normal completes an orthonormal frame,
    // as a kept frame's tangent does; an interpolated tangent is not
    // perpendicular to the normal.
    out->orthonormalFrame = keptFrame || !tangentSet;
    if (!tangentSet && !keptFrame)
        out->tangent = perpendicular(n);

    if (!Checked && m_uvsZero) {
        // What the weighted sum of three (+0, +0) corners gives.
        out->uv = Vec2<float>(0.0f, 0.0f);
    } else {
        const TriIndex& ut = item<Checked>(uvIndices(), t);
        out->uv = uvAt(0, ut.i[0]) * w0 + uvAt(0, ut.i[1]) * st.x + uvAt(0, ut.i[2]) * st.y;
    }
    out->matId = item<Checked>(materialIndices, t);
}

// Reached only when keepFlatFaces accepted the mesh, which guarantees zero UVs, no smoothed
// tangents and, with smoothing, equal normals at a face's three corners. The constants written
// below depend on those conditions.
void Mesh::flatFacePoint(size_t t, const Vec2<float>& st, const Vec3<double>* corners, SurfacePoint* out) const
{
    // What surfacePointImpl computes for such a triangle, with its normal and
    // material index from its record, or, given its corners or without
    // records, from its corners and the mesh's one material index when the
    // records hold nothing else.
    const FlatFace* r = (corners && m_windingFaces) || m_flatFaces.empty() ? nullptr : &m_flatFaces[t];
    Vec3<double> listed[3];
    if (!corners) {
        const TriIndex& tri = vertexIndices[t];
        for (int k = 0; k < 3; ++k)
            listed[k] = vertices[static_cast<size_t>(tri.i[k])];
        corners = listed;
    }
    const Vec3<double>& p0 = corners[0];
    const Vec3<double> e1 = corners[1] - p0;
    const Vec3<double> e2 = corners[2] - p0;
    out->position = p0 + e1 * static_cast<double>(st.x) + e2 * static_cast<double>(st.y);
    const Vec3<float> area(e1.cross(e2) * 0.5);
    out->geometricNormal = area;
    // A null r is possible only with m_windingFaces set, since the records are released in no
    // other case. That is what makes the winding normal and m_facesMatId valid replacements for a
    // record.
    Vec3<float> n = area;
    if (smoothing)
        n = r ? Vec3<float>(r->normal[0], r->normal[1], r->normal[2])
              : MeshEncoding::windingNormal(corners[0], corners[1], corners[2]);
    out->shadingNormal = n.normalized();
    out->tangent = perpendicular(n);
    out->orthonormalFrame = true;
    out->uv = Vec2<float>(0.0f, 0.0f);
    out->matId = r ? r->matId : m_facesMatId;
}

// Must run after keepFlatFrames, whose m_anyFlatFace and m_flatTriangles it reads, and before
// dropWindingNormals, which reads m_windingFaces. The old state is cleared first, so each early
// return leaves the mesh on the general path.
void Mesh::keepFlatFaces()
{
    m_flatFaces.clear();
    m_flatFaces.shrink_to_fit();
    m_flatFaceCount = 0;
    m_windingFaces = false;
    const size_t count = vertexIndices.size();
    if (!m_surfaceChecked || !m_uvsZero || !tangents.empty() || count <= kFlatFrameLimit || !m_flatTriangles.empty()
        || (smoothing && !m_anyFlatFace))
        return;
    const std::vector<TriIndex>& indices = normalIndices();
    // Filled locally and moved into the member at the end: a single face with differing corner
    // normals abandons the whole mesh, and no partial records may remain.
    std::vector<FlatFace> records(count);
    for (size_t t = 0; t < count; ++t) {
        FlatFace& r = records[t];
        r.normal[0] = r.normal[1] = r.normal[2] = 0.0f;
        if (smoothing) {
            const Vec3<float>& a = normals[static_cast<size_t>(indices[t].i[0])];
            if (!(a == normals[static_cast<size_t>(indices[t].i[1])] && a == normals[static_cast<size_t>(indices[t].i[2])]))
                return;
            r.normal[0] = a.x;
            r.normal[1] = a.y;
            r.normal[2] = a.z;
        }
        r.matId = materialIndices[t];
    }
    m_flatFaces = std::move(records);
    // Element 0 exists because count is above kFlatFrameLimit here.
    m_facesMatId = m_flatFaces[0].matId;
    m_windingFaces = true;
    // Tests whether the corners alone could reproduce every record: one material for the whole
    // mesh and, with smoothing, normals equal to the winding's. It stops at the first face that
    // fails.
    for (size_t t = 0; t < count && m_windingFaces; ++t) {
        const FlatFace& r = m_flatFaces[t];
        const TriIndex& tri = vertexIndices[t];
        m_windingFaces = r.matId == m_facesMatId;
        if (smoothing && m_windingFaces) {
            const Vec3<float> n = MeshEncoding::windingNormal(vertices[static_cast<size_t>(tri.i[0])],
                                                              vertices[static_cast<size_t>(tri.i[1])],
                                                              vertices[static_cast<size_t>(tri.i[2])]);
            // Compares bits, not values: -0 and +0 are equal under == but would give hits whose
            // normals differ in sign bits once the record is replaced. It relies on x, y and z of
            // n lying next to each other in memory.
            m_windingFaces = std::memcmp(r.normal, &n.x, sizeof(r.normal)) == 0;
        }
    }
    m_flatFaceCount = count;
    // Records that hold nothing the corners do not give are not kept where
    // the hits name their tree's lane, whose corners are at hand. Embree's
    // hits name none: without the records, making each hit's normal from its
    // corners rendered render_bench's spheres 0.9 % slower there (5 of 6
    // alternating rounds), so they stay.
    if (m_windingFaces && intersectorChoice != 2)
        std::vector<FlatFace>().swap(m_flatFaces);
}

// Without smoothing nothing is dropped, because keepFlatFaces did not compare the normals with the
// winding then. Until restoreWindingNormals is called, code that indexes the normals directly,
// such as buildUvDifferentials, finds them empty.
void Mesh::dropWindingNormals()
{
    if (!m_windingFaces || !smoothing || m_windingNormals)
        return;
    // Swapping with an empty vector frees the memory, which clear() would keep as capacity.
    std::vector<Vec3<float>>().swap(normals);
    std::vector<TriIndex>().swap(ownNormalIndices);
    m_ownNormals = false;
    m_windingNormals = true;
}

// Brings back one normal per triangle, not the earlier indexing: twelve triangles that shared six
// normals come back with twelve.
void Mesh::restoreWindingNormals()
{
    if (!m_windingNormals)
        return;
    m_windingNormals = false;
    windingNormalLists(&normals, &ownNormalIndices);
    m_ownNormals = true;
}

// Appends to the lists, so the new triples count from the current size: with 4 normals already
// there, the first triangle gets (4, 4, 4). Vertex indices are not checked here and must be valid.
void Mesh::windingNormalLists(std::vector<Vec3<float>>* normalList, std::vector<TriIndex>* triples) const
{
    const size_t count = vertexIndices.size();
    normalList->reserve(normalList->size() + count);
    triples->reserve(triples->size() + count);
    for (const TriIndex& tri : vertexIndices) {
        const int n = static_cast<int>(normalList->size());
        normalList->push_back(MeshEncoding::windingNormal(vertices[static_cast<size_t>(tri.i[0])],
                                                          vertices[static_cast<size_t>(tri.i[1])],
                                                          vertices[static_cast<size_t>(tri.i[2])]));
        triples->emplace_back(n, n, n);
    }
}

// True means the frame can be kept, and *tangent is then either replaced or left at the caller's
// perpendicular. False sends the face back to the blend at each point. It needs
// differentialIndices already checked against the tangents.
bool Mesh::flatFaceTangent(size_t t, const Vec3<float>& normal, Vec3<float>* tangent) const
{
    // Corner tangents that agree to a few units of the last place blend to
    // the same direction everywhere on the face, to the rounding of the
    // blend itself: the face takes their mean, as a point's tangent is made
    // (normalised), and then the part of it perpendicular to the unit
    // normal, normalised, as the instance's filler would make it at every
    // point. Corners that disagree (a face across which the tangents turn)
    // keep their per-point blend.
    const TriIndex& d = differentialIndices[t];
    const Vec3<float>& a = tangents[static_cast<size_t>(d.i[0])];
    const Vec3<float>& b = tangents[static_cast<size_t>(d.i[1])];
    const Vec3<float>& c = tangents[static_cast<size_t>(d.i[2])];
    // Relative to the first tangent's length: a length of 2 allows 2e-6 per component, and a zero
    // tangent matches only exact zeros.
    const float tolerance = 1e-6f * a.length();
    const auto close = [tolerance](const Vec3<float>& p, const Vec3<float>& q) {
        return std::fabs(p.x - q.x) <= tolerance && std::fabs(p.y - q.y) <= tolerance &&
               std::fabs(p.z - q.z) <= tolerance;
    };
    if (!close(a, b) || !close(a, c))
        return false;
    // Equal tangents are taken as they are, since summing and multiplying by a third could change
    // the last digits.
    const Vec3<float> T = a == b && a == c ? a : (a + b + c) * (1.0f / 3.0f);
    const float l = T.length();
    // A face without a tangent takes the normal's perpendicular, as its
    // points do.
    if (!(l > 0.0f))
        return true;
    const Vec3<float> u = T / l;
    const Vec3<float> n = AbstractGeometry::unitNormal(normal);
    const Vec3<float> p = AbstractGeometry::unitNormal(u - n * u.dot(n));
    // A tangent along the normal leaves no perpendicular part.
    if (!(p.squareLength() > 0.5f))
        return false;
    *tangent = p;
    return true;
}

// Up to kFlatFrameLimit triangles, stores a complete frame for each flat face whose tangent is
// settled. Above it, only finds out whether a flat face exists. Needs m_surfaceChecked to be
// decided first, as the lists are indexed without bounds checks.
void Mesh::keepFlatFrames()
{
    m_flatTriangles.clear();
    m_flatFrames.clear();
    m_anyFlatFace = false;
    if (!m_surfaceChecked)
        return;
    const size_t count = vertexIndices.size();
    // Without smoothing every face is flat, its normal the area vector's.
    const std::vector<TriIndex>& indices = normalIndices();
    const auto flatFace = [&](size_t t) {
        if (!smoothing)
            return true;
        const TriIndex& nt = indices[t];
        const Vec3<float>& a = normals[static_cast<size_t>(nt.i[0])];
        return a == normals[static_cast<size_t>(nt.i[1])] && a == normals[static_cast<size_t>(nt.i[2])];
    };
    if (count > kFlatFrameLimit) {
        // Without smoothing the loop does not run and m_anyFlatFace stays false; keepFlatFaces and
        // surfacePointImpl consult the flag only when smoothing.
        for (size_t t = 0; smoothing && t < count && !m_anyFlatFace; ++t)
            m_anyFlatFace = flatFace(t);
        return;
    }
    std::vector<uint8_t> flat(count, 0);
    std::vector<FlatFrame> frames(count);
    bool anyKept = false;
    for (size_t t = 0; t < count; ++t) {
        if (!flatFace(t))
            continue;
        m_anyFlatFace = true;
        const Vec3<float> area = areaVector(static_cast<int>(t));
        const Vec3<float> a = smoothing ? normals[static_cast<size_t>(indices[t].i[0])] : area;
        const Vec3<float> normal = a.normalized();
        // Made from the normal before normalisation, as surfacePointImpl does, so a kept frame and
        // a computed one round alike.
        Vec3<float> tangent = perpendicular(a);
        // The face stays unmarked, and surfacePointImpl blends its tangent at each point. Its
        // entry in frames keeps the default and is not read.
        if (!tangents.empty() && !flatFaceTangent(t, normal, &tangent))
            continue;
        flat[t] = 1;
        frames[t] = FlatFrame{normal, tangent, AbstractGeometry::unitNormal(area)};
        anyKept = true;
    }
    // Leaving both lists empty lets surfacePointImpl rule out kept frames with one test.
    if (!anyKept)
        return;
    m_flatTriangles = std::move(flat);
    m_flatFrames = std::move(frames);
}

// areaVector's length is the area, so the transformed vector's length is the placed area. A
// uniform scale by 2 has cofactors of 4, and the area quadruples.
float Mesh::primitiveArea(int t, const GableMath::Transformation& tr) const
{
    // The cofactor matrix carries area vectors as it carries normals (C a,
    // C applying to column vectors); its transpose would measure the area of
    // another parallelogram under any placement that is neither symmetric
    // nor a rotation.
    return (tr.coMatrix() * areaVector(t)).length();
}

// The square root spreads the points evenly over the area instead of crowding them at a corner. r1
// = 0.75 and r2 = 0.5 give s = 0.5 and the point (0.5, 0.25), leaving 0.25 for corner 0. r1 must
// not exceed 1. The density is one over the placed area, infinite for a triangle of no area.
Vec2<float> Mesh::samplePrimitiveArea(int t, float r1, float r2, const GableMath::Transformation& tr, float* pdf) const
{
    const float s = std::sqrt(1.0f - r1);
    if (pdf)
        *pdf = 1.0f / primitiveArea(t, tr);
    return Vec2<float>(1.0f - s, s * r2);
}

// Ratio of UV area to placed area: a UV triangle of 0.5 on a placed triangle of area 2 gives 0.25.
// A placed area of zero makes the result infinite or NaN.
float Mesh::dUVdS(int t, const Vec2<float>&, const GableMath::Transformation& tr, int set) const
{
    return std::fabs(triangleUvMatrix(t, set).determinant()) * 0.5f / primitiveArea(t, tr);
}

// Returns minimum x, minimum y, maximum x, maximum y. The offset is added before M, which is
// applied to row vectors with its translation in row 2. An affine map keeps a triangle's extremes
// at its corners, so three points suffice.
std::array<float, 4> Mesh::primitiveUvBBox(int t, const Mat3<float>& M, const Vec2<float>& offset) const
{
    const TriIndex& ut = uvtri(t);
    std::array<float, 4> r = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
    for (int k = 0; k < 3; ++k) {
        Vec2<float> p = uvAt(0, ut.i[k]) + offset;
        float X = p.x * M(0, 0) + p.y * M(1, 0) + M(2, 0);
        float Y = p.x * M(0, 1) + p.y * M(1, 1) + M(2, 1);
        r[0] = std::min(r[0], X);
        r[1] = std::min(r[1], Y);
        r[2] = std::max(r[2], X);
        r[3] = std::max(r[3], Y);
    }
    return r;
}

// Groups the triangles around each vertex, gives each group one slot of differentials, then
// averages the triangles' values into the slots. Vertex indices must be valid and the normals
// present, as neither is tested up front.
bool Mesh::buildUvDifferentials()
{
    // An empty set gets a single zero entry, so a mesh without UVs has fewer than two in set 0 and
    // leaves just below.
    for (auto& set : uvSets)
        if (set.empty())
            set.emplace_back(0.0f, 0.0f);
    const size_t nv = vertices.size(), nt = vertexIndices.size();
    if (nv == 0 || nt == 0 || uvSets[0].size() < 2)
        return true;

    // Incidence: the triangles of every vertex, in increasing order.
    std::vector<uint32_t> offsets(nv + 1, 0);
    // Counted one place ahead, so that the running sum turns the counts into start positions:
    // counts 2, 1, 3 become offsets 0, 2, 3, 6, and vertex 1 owns entry 2 alone.
    for (const TriIndex& t : vertexIndices)
        for (int k = 0; k < 3; ++k)
            ++offsets[static_cast<size_t>(t.i[k]) + 1];
    for (size_t v = 0; v < nv; ++v)
        offsets[v + 1] += offsets[v];
    std::vector<uint32_t> incident(offsets[nv]);
    // A separate write position per vertex; offsets itself must stay intact, since the grouping
    // below reads its ranges.
    std::vector<uint32_t> fill(offsets.begin(), offsets.end() - 1);
    for (size_t t = 0; t < nt; ++t)
        for (int k = 0; k < 3; ++k)
            incident[fill[static_cast<size_t>(vertexIndices[t].i[k])]++] = static_cast<uint32_t>(t);

    differentialIndices.assign(nt, TriIndex());
    int counter = 0;
    std::vector<char> assigned, expanded;
    // Flood fill over the triangles at vertex n, linked by isNormalShadingSmooth. A vertex on a UV
    // seam or mirror line thus gets several slots, and smoothing does not cross it.
    for (size_t n = 0; n < nv; ++n) {
        const uint32_t* list = incident.data() + offsets[n];
        const size_t k = offsets[n + 1] - offsets[n];
        assigned.assign(k, 0);
        expanded.assign(k, 0);
        size_t numAssigned = 0;
        bool joined = false;
        while (numAssigned < k) {
            // A new group starts only after a sweep that added nothing. With links 0-2, 2-1 and
            // 1-3, the first sweep reaches 2 and then 1, but has already passed 3; the next sweep
            // must extend the same group from 1, not open another. Each pass assigns at least one
            // triangle, so the loop ends.
            if (!joined) {
                for (size_t i = 0; i < k; ++i) {
                    if (!assigned[i]) {
                        int corner = vertexIndices[list[i]].indexSearch(static_cast<int>(n));
                        differentialIndices[list[i]].setIndex(corner, counter++);
                        assigned[i] = 1;
                        ++numAssigned;
                        break;
                    }
                }
            }
            joined = false;
            for (size_t a = 0; a < k; ++a) {
                if (!assigned[a] || expanded[a])
                    continue;
                expanded[a] = 1;
                const int ta = static_cast<int>(list[a]);
                // The group's slot number is read back from this triangle's own corner at n, so
                // groups need no list of their own.
                const int g = differentialIndices[list[a]].index(vertexIndices[list[a]].indexSearch(static_cast<int>(n)));
                for (size_t b = 0; b < k; ++b) {
                    if (assigned[b])
                        continue;
                    const int tb = static_cast<int>(list[b]);
                    if (!isNormalShadingSmooth(ta, tb, 0))
                        continue;
                    differentialIndices[list[b]].setIndex(vertexIndices[list[b]].indexSearch(static_cast<int>(n)), g);
                    assigned[b] = 1;
                    ++numAssigned;
                    joined = true;
                }
            }
        }
    }

    const size_t nd = static_cast<size_t>(counter);
    uDifferentials.assign(nd, {0.0f, 0.0f, 0.0f, 0.0f});
    vDifferentials.assign(nd, {0.0f, 0.0f, 0.0f, 0.0f});
    tangents.assign(nd, Vec3<float>());
    std::vector<int> counts(nd, 0);
    for (size_t t = 0; t < nt; ++t) {
        const Mat3<float> space = uvDifferentialSpace(static_cast<int>(t), 0);
        const Vec3<float> U(space(1, 0), space(1, 1), space(1, 2));
        const Vec3<float> V(space(2, 0), space(2, 1), space(2, 2));
        // Unit length or zero, so large and small triangles count alike in a slot's tangent.
        const Vec3<float> T = tangentVector(static_cast<int>(t), 0);
        const TriIndex& nt3 = normalIndices()[t];
        for (int k = 0; k < 3; ++k) {
            const Vec3<float>& N = normals.at(static_cast<size_t>(nt3.i[k]));
            // Takes out the part along the corner normal and normalises the rest. The subtraction
            // removes that part exactly only when N has unit length.
            auto project = [&N](const Vec3<float>& x) {
                Vec3<float> p = x - N * N.dot(x);
                float l2 = p.squareLength();
                float l = std::sqrt(l2);
                return (l2 > 0.0f && l > 0.0f) ? p / l : p;
            };
            const Vec3<float> Up = project(U), Vp = project(V);
            const size_t d = static_cast<size_t>(differentialIndices[t].i[k]);
            auto& ue = uDifferentials[d];
            auto& ve = vDifferentials[d];
            // The first three elements sum unit directions; the fourth sums the lengths from
            // before the projection, so tilting against the normal does not shrink the stored
            // scale.
            ue[0] += Up.x; ue[1] += Up.y; ue[2] += Up.z; ue[3] += U.length();
            ve[0] += Vp.x; ve[1] += Vp.y; ve[2] += Vp.z; ve[3] += V.length();
            tangents[d] += T;
            ++counts[d];
        }
    }
    for (size_t d = 0; d < nd; ++d) {
        const float c = static_cast<float>(std::max(counts[d], 1));
        // The summed direction is normalised and the length becomes a mean: triangles with lengths
        // 1 and 3 leave a slot of length 2, the form in which uvDifferentialSpace at a point
        // expects it.
        for (auto* e : {&uDifferentials[d], &vDifferentials[d]}) {
            Vec3<float> dir((*e)[0], (*e)[1], (*e)[2]);
            float l2 = dir.squareLength();
            float l = std::sqrt(l2);
            if (l2 > 0.0f && l > 0.0f)
                dir = dir / l;
            (*e)[0] = dir.x;
            (*e)[1] = dir.y;
            (*e)[2] = dir.z;
            (*e)[3] /= c;
        }
        // Averaged but not normalised: two unit tangents at right angles leave a length of about
        // 0.71, and so less weight in the blend. tangentVector and surfacePointImpl normalise
        // after blending.
        tangents[d] *= 1.0f / c;
    }
    return true;
}
