#include "geometries/mesh.h"

#include "geometries/meshencoding.h"

#include "common/threadpool.h"
#include "core/preparedata.h"
#include "core/ray.h"
#include "gabletypes/gablelog.h"
#include "intersectors/arbor/bvhtree.h"
#include "nodes/misc/basesetup.h"
#include "nodes/misc/layerset.h"

#include <immintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <sys/mman.h>

using GableMath::Mat3;
using GableMath::Vec2;
using GableMath::Vec3;

Mesh::Mesh() = default;
Mesh::~Mesh() = default;

// ---------------------------------------------------------------------------
// Building

bool Mesh::addVertex(const Vec3<double>& v)
{
    if (!(std::fabs(v.x) <= DBL_MAX && std::fabs(v.y) <= DBL_MAX && std::fabs(v.z) <= DBL_MAX))
        return false;
    vertices.push_back(v);
    bounds.extend(v);
    return true;
}

bool Mesh::addNormal(const Vec3<float>& n)
{
    if (!(std::fabs(n.x) <= FLT_MAX && std::fabs(n.y) <= FLT_MAX && std::fabs(n.z) <= FLT_MAX))
        return false;
    restoreWindingNormals();
    normals.push_back(n);
    return true;
}

void Mesh::addUvs(const std::vector<Vec2<float>>& uvs)
{
    const size_t n = uvs.size();
    if (n == 0 || n > 4) {
        GABLE_LOG_TRACE("Mesh::addUvs : The number of uv sets must be 1 to 4");
        return;
    }
    for (size_t k = 1; k < n; ++k)
        if (uvSets[k].empty() && !uvSets[0].empty())
            uvSets[k].resize(uvSets[0].size(), Vec2<float>(0.0f, 0.0f));
    for (size_t k = 0; k < n; ++k)
        uvSets[k].push_back(uvs[k]);
}

void Mesh::reserve(size_t vertexCount, size_t normalCount, size_t uvCount, int uvSets,
                   size_t triangleCount)
{
    MeshEncoding::reserveLists(*this, vertexCount, normalCount, uvCount, uvSets, triangleCount);
    if (m_ownNormals)
        ownNormalIndices.reserve(ownNormalIndices.size() + triangleCount);
    if (m_ownUvs)
        ownUvIndices.reserve(ownUvIndices.size() + triangleCount);
}

bool Mesh::addTriangle(int materialIndex, const TriIndex& v, const TriIndex& n, const TriIndex& uvIn)
{
    restoreWindingNormals();
    m_surfaceChecked = false;
    const int nv = static_cast<int>(vertices.size());
    for (int k = 0; k < 3; ++k)
        if (v.i[k] < 0 || v.i[k] >= nv)
            return false;
    if (v.i[0] == v.i[1] || v.i[1] == v.i[2] || v.i[0] == v.i[2])
        return false;
    const int nn = static_cast<int>(normals.size());
    for (int k = 0; k < 3; ++k)
        if (n.i[k] < 0 || n.i[k] >= nn)
            return false;
    TriIndex uvt = uvIn;
    const int nuv = static_cast<int>(uvSets[0].size());
    for (int k = 0; k < 3; ++k)
        if (uvt.i[k] < 0 || uvt.i[k] >= nuv)
            uvt.i[k] = 0;
    if (n != v || m_ownNormals) {
        if (!m_ownNormals) {
            ownNormalIndices.reserve(vertexIndices.capacity());
            ownNormalIndices.assign(vertexIndices.begin(), vertexIndices.end());
            m_ownNormals = true;
        }
        ownNormalIndices.push_back(n);
    }
    if (uvt != v || m_ownUvs) {
        if (!m_ownUvs) {
            ownUvIndices.reserve(vertexIndices.capacity());
            ownUvIndices.assign(vertexIndices.begin(), vertexIndices.end());
            m_ownUvs = true;
        }
        ownUvIndices.push_back(uvt);
    }
    vertexIndices.push_back(v);
    materialIndices.push_back(materialIndex);
    return true;
}

void Mesh::addTriangles(const int* vertex, const int* normal, const int* uvp, const int* material, unsigned stride,
                        unsigned count)
{
    for (unsigned t = 0; t < count; ++t) {
        TriIndex v = vertex ? TriIndex(vertex[0], vertex[1], vertex[2]) : TriIndex();
        TriIndex n = normal ? TriIndex(normal[0], normal[1], normal[2]) : v;
        TriIndex u = uvp ? TriIndex(uvp[0], uvp[1], uvp[2]) : v;
        addTriangle(material ? material[0] : 0, v, n, u);
        if (vertex)
            vertex += stride;
        if (normal)
            normal += stride;
        if (uvp)
            uvp += stride;
        if (material)
            material += stride;
    }
}

int Mesh::numUvSets() const
{
    const size_t n0 = uvSets[0].size();
    if (n0 < 2)
        return 0;
    int count = 0;
    for (const auto& set : uvSets) {
        if (set.size() < 2 || set.size() != n0)
            break;
        ++count;
    }
    return count;
}

Vec3<float> Mesh::areaVector(int t) const
{
    const TriIndex& tri = vtri(t);
    const Vec3<double>& p0 = vertices.at(static_cast<size_t>(tri.i[0]));
    Vec3<double> e1 = vertices.at(static_cast<size_t>(tri.i[1])) - p0;
    Vec3<double> e2 = vertices.at(static_cast<size_t>(tri.i[2])) - p0;
    return Vec3<float>(e1.cross(e2) * 0.5);
}

std::string Mesh::dataTypeString(int bits)
{
    return MeshEncoding::dataTypeString(bits);
}

std::string Mesh::stats() const
{
    return std::to_string(vertices.size()) + " vertices, " + std::to_string(vertexIndices.size()) + " triangles";
}

ParameterList Mesh::parameters() const
{
    ParameterList list;
    list.append(Parameter(Parameter::Bool_t(), "smoothing", smoothing));
    return list;
}

bool Mesh::setParameter(const std::string& paramName, const GableTypes::Value& value)
{
    restoreWindingNormals();
    m_surfaceChecked = false;
    if (paramName == "smoothing") {
        bool ok = false;
        bool v = value.toBool(&ok);
        if (ok)
            smoothing = v;
        return ok;
    }
    return AbstractGeometry::setParameter(paramName, value);
}

// ---------------------------------------------------------------------------
// Preparation

bool Mesh::prepareType(const PrepareData& data)
{
    // The setup decides the tolerance and the hierarchy; a stand-alone
    // context keeps the mesh's own settings.
    if (const std::shared_ptr<BaseSetup> setup = data.setup()) {
        intersectorChoice = setup->intersector;
        intersectorEpsilon = setup->intersectorEpsilon();
    }
    bounds = AABB<double>();
    restoreWindingNormals();
    m_surfaceChecked = false;
    warnIfInvisible();
    warnIfTooLarge();

    // Material indices whose layer is hidden lose their triangles for good.
    std::unordered_set<int32_t> hidden;
    for (const auto& [materialIndex, layerPath] : layerRefs())
        if (!data.inheritedLayerSettings(layerPath).visible)
            hidden.insert(materialIndex);

    std::unordered_set<int32_t> used;
    const size_t count = vertexIndices.size();
    size_t kept = 0;
    for (size_t t = 0; t < count; ++t) {
        if ((t & 0xFFFF) == 0 && data.stopRequested())
            return false;
        const int32_t materialIndex = materialIndices[t];
        if (!hidden.empty() && hidden.count(materialIndex))
            continue;
        used.insert(materialIndex);
        for (int k = 0; k < 3; ++k)
            bounds.extend(vertices[static_cast<size_t>(vertexIndices[t].i[k])]);
        if (kept != t) {
            vertexIndices[kept] = vertexIndices[t];
            materialIndices[kept] = materialIndex;
            if (m_ownNormals)
                ownNormalIndices[kept] = ownNormalIndices[t];
            if (m_ownUvs)
                ownUvIndices[kept] = ownUvIndices[t];
        }
        ++kept;
    }
    if (kept != count) {
        vertexIndices.resize(kept);
        materialIndices.resize(kept);
        if (m_ownNormals)
            ownNormalIndices.resize(kept);
        if (m_ownUvs)
            ownUvIndices.resize(kept);
    }
    usedMaterialIds.assign(used.begin(), used.end());
    double largest = 0.0;
    if (!bounds.isEmpty())
        for (int a = 0; a < 3; ++a)
            largest = std::max({largest, std::fabs(bounds.min[a]), std::fabs(bounds.max[a])});
    safeDistance = intersectorEpsilon * largest;

    ThreadPool* pool = data.threadPool();
    const bool ownTree = !deinstanced && (intersectorChoice == 0 || intersectorChoice == 1);
    if (!pool) {
        if (ownTree)
            buildAccelerationStructure(data);
        buildUvDifferentials();
        checkSurface();
        return true;
    }
    unsigned long long treeJob = ownTree ? pool->enqueue(&Mesh::buildAccelerationStructure, this, data) : 0;
    unsigned long long diffJob = pool->enqueue(&Mesh::buildUvDifferentials, this);
    if (treeJob)
        pool->syncJob(treeJob);
    pool->syncJob(diffJob);
    checkSurface();
    return true;
}

namespace {

// Moves a list of 4 MB or more onto huge pages where the system grants them
// on request: each hit reads a few entries at scattered places of lists
// tens of megabytes long (a million triangles), and with 4 kB pages nearly
// every such read also misses the address translation cache; one entry then
// covers 2 MB. The copy goes to memory not touched yet, whose pages become
// huge as they are first written; where the request fails the list stays.
template <class T>
void moveToHugePages(std::vector<T>& list)
{
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kPage = uintptr_t(2) << 20;
    if (list.size() * sizeof(T) < 2 * kPage)
        return;
    std::vector<T> fresh;
    fresh.reserve(list.size());
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(fresh.data()) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(fresh.data() + list.size()) & ~(kPage - 1);
    if (end <= begin || madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE) != 0)
        return;
    fresh.insert(fresh.end(), list.begin(), list.end());
    list.swap(fresh);
#else
    (void)list;
#endif
}

} // namespace

void Mesh::checkSurface()
{
    m_surfaceChecked = surfaceIndicesValid();
    m_negativeZeroVertex = std::any_of(vertices.begin(), vertices.end(), [](const Vec3<double>& v) {
        return (v.x == 0.0 && std::signbit(v.x)) || (v.y == 0.0 && std::signbit(v.y)) ||
               (v.z == 0.0 && std::signbit(v.z));
    });
    m_uvsZero = std::all_of(uvSets[0].begin(), uvSets[0].end(), [](const Vec2<float>& uv) {
        return uv.x == 0.0f && uv.y == 0.0f && !std::signbit(uv.x) && !std::signbit(uv.y);
    });
    keepFlatFrames();
    keepFlatFaces();
    dropWindingNormals();
    // What filling a hit's vertex reads. (The intersectors built after the
    // preparation take the lists where they are now.)
    moveToHugePages(vertices);
    moveToHugePages(normals);
    moveToHugePages(vertexIndices);
    moveToHugePages(ownNormalIndices);
    moveToHugePages(ownUvIndices);
    moveToHugePages(materialIndices);
    for (auto& set : uvSets)
        moveToHugePages(set);
    moveToHugePages(tangents);
    moveToHugePages(differentialIndices);
    moveToHugePages(uDifferentials);
    moveToHugePages(vDifferentials);
    moveToHugePages(m_flatFaces);
}

void Mesh::warnIfInvisible() const
{
    // Whatever its instances, a mesh without a triangle of some area shows
    // nothing: said once per preparation, since it is most likely wrong data.
    if (vertexIndices.empty()) {
        GABLE_LOG_WARN("Mesh \"{}\" has no triangles: its instances show nothing", name);
        return;
    }
    for (size_t t = 0; t < vertexIndices.size(); ++t)
        if (areaVector(static_cast<int>(t)).squareLength() > 0.0f)
            return;
    GABLE_LOG_WARN("Mesh \"{}\" : none of its {} triangles has an area: its instances show nothing", name,
                   vertexIndices.size());
}

namespace {

// Half the cross product of a triangle's edges, in double precision.
Vec3<double> doubleAreaVector(const Vec3<double>& p0, const Vec3<double>& p1, const Vec3<double>& p2)
{
    return (p1 - p0).cross(p2 - p0) * 0.5;
}

bool floatHolds(const Vec3<double>& area)
{
    return std::isfinite(Vec3<float>(area).squareLength());
}

} // namespace

void Mesh::warnIfTooLarge()
{
    // Normals and areas are kept in single precision: a triangle whose area
    // vector has a squared length beyond the float range has no normal, and
    // shades black (or vanishes) whatever the intersector. Such triangles
    // come of vertices far beyond any scene's size (1e30, say), so they are
    // counted here, once per preparation, rather than tested on every ray.
    size_t tooLarge = 0;
    m_largestArea = 0.0;
    for (const TriIndex& tri : vertexIndices) {
        const Vec3<double> area = doubleAreaVector(vertices.at(static_cast<size_t>(tri.i[0])),
                                                   vertices.at(static_cast<size_t>(tri.i[1])),
                                                   vertices.at(static_cast<size_t>(tri.i[2])));
        if (!floatHolds(area))
            ++tooLarge;
        else
            m_largestArea = std::max(m_largestArea, area.length());
    }
    if (tooLarge > 0)
        GABLE_LOG_WARN("Mesh \"{}\" : {} of its {} triangles have an area beyond {:.3g}, the largest whose normal "
                       "single precision holds: they render black or not at all",
                       name, tooLarge, vertexIndices.size(), std::sqrt(std::numeric_limits<float>::max()));
}

size_t Mesh::trianglesTooLargeWhenPlaced(const Mat3<double>& linear) const
{
    // A linear map scales areas by at most the product of its two largest
    // singular values, which half the squared Frobenius norm bounds.
    double frobenius = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            frobenius += linear(i, j) * linear(i, j);
    if (0.5 * frobenius * m_largestArea < 0.5 * std::sqrt(double(std::numeric_limits<float>::max())))
        return 0;
    auto place = [&linear](const Vec3<double>& v) {
        return Vec3<double>(v.x * linear(0, 0) + v.y * linear(1, 0) + v.z * linear(2, 0),
                            v.x * linear(0, 1) + v.y * linear(1, 1) + v.z * linear(2, 1),
                            v.x * linear(0, 2) + v.y * linear(1, 2) + v.z * linear(2, 2));
    };
    size_t count = 0;
    for (const TriIndex& tri : vertexIndices) {
        const Vec3<double>& p0 = vertices.at(static_cast<size_t>(tri.i[0]));
        const Vec3<double>& p1 = vertices.at(static_cast<size_t>(tri.i[1]));
        const Vec3<double>& p2 = vertices.at(static_cast<size_t>(tri.i[2]));
        if (floatHolds(doubleAreaVector(p0, p1, p2)) && !floatHolds(doubleAreaVector(place(p0), place(p1), place(p2))))
            ++count;
    }
    return count;
}

bool Mesh::buildAccelerationStructure(const PrepareData& data)
{
    auto tree = std::make_unique<Arbor::BvhTree>();
    const auto precision = static_cast<Arbor::Precision>(intersectorChoice % 2);
    Arbor::MeshBvhObjectSource source(precision, vertexIndices, vertices);
    tree->splitBuild(source, precision, data);
    m_tree = std::move(tree);
    if (data.stopRequested()) {
        m_tree.reset();
        return true;
    }
    GABLE_LOG_VERBOSE(spdlog::level::info, "Mesh \"{}\" : max depth={}, estimated memory={}k", name,
                      m_tree->maxDepth(0), m_tree->memSize() / 1024);
    return true;
}

AABB<double> Mesh::placedBoundingBox(const Mat3<double>& m, const Vec3<double>& t) const
{
    if (vertices.size() > kPlacedVertexLimit || bounds.isEmpty())
        return AbstractGeometry::placedBoundingBox(m, t);
    // A scene places a small mesh thousands of times: the placed vertices'
    // extremes as vectors of x, y, z (the fourth lanes zero), m * v + t per
    // vertex as the matrix product does it.
    const __m256d c0 = _mm256_loadu_pd(m.c[0].data()), c1 = _mm256_loadu_pd(m.c[1].data()),
                  c2 = _mm256_loadu_pd(m.c[2].data()), tv = _mm256_loadu_pd(t.data());
    __m256d lo = _mm256_set1_pd(HUGE_VAL), hi = _mm256_set1_pd(-HUGE_VAL);
    for (const Vec3<double>& v : vertices) {
        const __m256d p = _mm256_add_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c0, _mm256_set1_pd(v.x)), _mm256_mul_pd(c1, _mm256_set1_pd(v.y))),
                          _mm256_mul_pd(c2, _mm256_set1_pd(v.z))),
            tv);
        lo = _mm256_min_pd(lo, p);
        hi = _mm256_max_pd(hi, p);
    }
    alignas(32) double l[4], h[4];
    _mm256_store_pd(l, lo);
    _mm256_store_pd(h, hi);
    AABB<double> box(Vec3<double>(l[0], l[1], l[2]), Vec3<double>(h[0], h[1], h[2]));
    // Both hold the mesh; unused vertices may lie outside the corners' box.
    const AABB<double> corners = AbstractGeometry::placedBoundingBox(m, t);
    for (int a = 0; a < 3; ++a) {
        box.min[a] = std::max(box.min[a], corners.min[a]);
        box.max[a] = std::min(box.max[a], corners.max[a]);
    }
    return box;
}

bool Mesh::collide(Ray* ray) const
{
    return m_tree && m_tree->collide(ray);
}

bool Mesh::occluded(Ray* ray) const
{
    return m_tree && m_tree->occluded(ray);
}
