#include "intersectors/embree/embreeintersector.h"

#include "core/ray.h"
#include "gabletypes/gablelog.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#define EMBREE_LOG(level, function, ...) \
    GableLog::getInstance()->log(level, VerboseNormal, "intersectors/embree", __LINE__, function, __VA_ARGS__)

namespace
{

constexpr float invPi = 0.318309886183790671538f;

using Vec3f = GableMath::Vec3<float>;
using Vec3d = GableMath::Vec3<double>;

// Row vector times matrix: component j is sum over i of p_i * M(i, j).
template <class T>
GableMath::Vec3<T> rowTimes(const GableMath::Vec3<T>& p, const GableMath::Mat3<T>& m)
{
    return GableMath::Vec3<T>(p.x * m(0, 0) + p.y * m(1, 0) + p.z * m(2, 0),
                              p.x * m(0, 1) + p.y * m(1, 1) + p.z * m(2, 1),
                              p.x * m(0, 2) + p.y * m(1, 2) + p.z * m(2, 2));
}

void writeBounds(const EmbreeAnalyticData& data, float hx, float hy, float zlo, float zhi, RTCBounds* out)
{
    float lo[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                   std::numeric_limits<float>::max()};
    float hi[3] = {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
                   std::numeric_limits<float>::lowest()};
    for (int k = 0; k < 8; ++k) {
        Vec3f c((k & 1) ? hx : -hx, (k & 2) ? hy : -hy, (k & 4) ? zhi : zlo);
        Vec3f w = rowTimes(c, data.matrix) + data.translation;
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], w[a]);
            hi[a] = std::max(hi[a], w[a]);
        }
    }
    out->lower_x = lo[0];
    out->lower_y = lo[1];
    out->lower_z = lo[2];
    out->upper_x = hi[0];
    out->upper_y = hi[1];
    out->upper_z = hi[2];
    out->align0 = out->align1 = 0.0f;
}

// One ray of a packet in the shape's own space (direction not normalised,
// so distances stay those of the world ray).
struct LocalRay
{
    Vec3f o;
    Vec3f d;
    float tnear;
    float tfar;
};

LocalRay localRay(const EmbreeAnalyticData& data, RTCRayN* ray, unsigned N, unsigned i)
{
    Vec3f O(RTCRayN_org_x(ray, N, i), RTCRayN_org_y(ray, N, i), RTCRayN_org_z(ray, N, i));
    Vec3f D(RTCRayN_dir_x(ray, N, i), RTCRayN_dir_y(ray, N, i), RTCRayN_dir_z(ray, N, i));
    LocalRay r;
    r.d = rowTimes(D, data.inverse);
    r.o = rowTimes(Vec3f(O - data.translation), data.inverse);
    r.tnear = RTCRayN_tnear(ray, N, i);
    r.tfar = RTCRayN_tfar(ray, N, i);
    return r;
}

// The query of a callback's context, or null when the ray has no positive
// lower bound (nothing to hold a hit to).
const EmbreeQuery* checkedQuery(RTCIntersectContext* context)
{
    const auto* q = reinterpret_cast<const EmbreeQuery*>(context);
    return q && q->ray && q->lower > 0.0 ? q : nullptr;
}

// The sphere's roots for the engine's ray in double precision: the
// distances where it crosses the surface, nearest first.
struct SphereRoots
{
    double near = std::numeric_limits<double>::quiet_NaN();
    double far = std::numeric_limits<double>::quiet_NaN();
};

SphereRoots sphereRoots(const EmbreeAnalyticData& data, const Ray& ray)
{
    const Vec3d o = rowTimes(Vec3d(ray.origin - data.translationDouble), data.inverseDouble);
    const Vec3d d = rowTimes(ray.direction, data.inverseDouble);
    const double a = d.dot(d), b = o.dot(d), c = o.dot(o) - double(data.radius) * data.radius;
    const double disc = b * b - c * a;
    SphereRoots roots;
    if (!(disc >= 0.0) || !(a > 0.0))
        return roots;
    const double sq = std::sqrt(disc);
    roots.near = (-b - sq) / a;
    roots.far = (sq - b) / a;
    return roots;
}

// The sphere test: the distance t of the nearest root beyond tnear and
// before tfar, or false. With a query, a root counts only where the ray
// crosses the sphere past its lower bound in double precision too.
bool sphereHit(const LocalRay& r, float radius, float* t, const EmbreeAnalyticData* data = nullptr,
               const EmbreeQuery* query = nullptr)
{
    float a = r.d.dot(r.d);
    float b = r.o.dot(r.d);
    float c = r.o.dot(r.o) - radius * radius;
    float disc = b * b - c * a;
    if (!(disc >= 0.0f))
        return false;
    float sq = std::sqrt(disc);
    SphereRoots roots;
    if (query)
        roots = sphereRoots(*data, *query->ray);
    const auto past = [&](double root) { return !query || root > query->lower; };
    float s = -b - sq;
    if (!(s > r.tnear * a) || !past(roots.near)) {
        s = sq - b;
        if (!(s > r.tnear * a) || !past(roots.far))
            return false;
    }
    if (!(s < r.tfar * a))
        return false;
    *t = s / a;
    return true;
}

// The cone test on the lateral surface between z = -1 (radius 1) and
// z = +1 (radius rtop): the nearest usable root. The quadratic is solved in
// double: its coefficients cancel badly near the silhouette.
bool coneHit(const LocalRay& r, float rtop, float* t)
{
    const double g = (1.0 - rtop) * 0.5;
    const double h = 1.0 - g;
    const GableMath::Vec3<double> O(r.o), D(r.d);
    const double A = D.x * D.x + D.y * D.y - g * g * D.z * D.z;
    const double B = 2.0 * (O.x * D.x + O.y * D.y - g * g * D.z * O.z + h * g * D.z);
    const double C = O.x * O.x + O.y * O.y - g * g * O.z * O.z + 2.0 * h * g * O.z - h * h;
    double roots[2];
    int n = 0;
    if (A == 0.0) {
        // A ray parallel to a generator line meets the surface once.
        if (B == 0.0)
            return false;
        roots[n++] = -C / B;
    } else {
        const double disc = B * B - 4.0 * A * C;
        if (!(disc > 0.0))
            return false;
        const double sq = std::sqrt(disc);
        const double t1 = (-B - sq) / (2.0 * A), t2 = (sq - B) / (2.0 * A);
        roots[n++] = std::min(t1, t2);
        roots[n++] = std::max(t1, t2);
    }
    for (int k = 0; k < n; ++k) {
        const float tk = static_cast<float>(roots[k]);
        if (!(tk > 0.0f) || !(tk > r.tnear) || !(tk < r.tfar))
            continue;
        if (std::fabs(O.z + roots[k] * D.z) <= 1.0) {
            *t = tk;
            return true;
        }
    }
    return false;
}

void reportHit(const RTCIntersectFunctionNArguments* args, unsigned i, float t, const Vec3f& ng, float u, float v)
{
    RTCRayN* ray = RTCRayHitN_RayN(args->rayhit, args->N);
    RTCHitN* hit = RTCRayHitN_HitN(args->rayhit, args->N);
    const unsigned N = args->N;
    RTCRayN_tfar(ray, N, i) = t;
    RTCHitN_Ng_x(hit, N, i) = ng.x;
    RTCHitN_Ng_y(hit, N, i) = ng.y;
    RTCHitN_Ng_z(hit, N, i) = ng.z;
    RTCHitN_u(hit, N, i) = u;
    RTCHitN_v(hit, N, i) = v;
    RTCHitN_primID(hit, N, i) = 0;
    RTCHitN_geomID(hit, N, i) = args->geomID;
    RTCHitN_instID(hit, N, i, 0) = args->context->instID[0];
}

// Whether the engine's ray crosses the plane of triangle `primitive` of the
// mesh past the query's lower bound, in double precision: the triangle's
// corners as the mesh holds them, placed as Embree places them.
bool crossesPast(const EmbreeQuery& q, const EmbreeShape& shape, unsigned primitive)
{
    if (!shape.triangles || !shape.vertices || primitive >= shape.triangles->size())
        return true;
    const TriIndex& tri = (*shape.triangles)[primitive];
    Vec3d p[3];
    for (int k = 0; k < 3; ++k) {
        p[k] = (*shape.vertices)[static_cast<size_t>(tri.i[k])];
        if (shape.placed)
            p[k] = rowTimes(p[k], shape.matrix) + shape.translation;
    }
    const Vec3d n = (p[1] - p[0]).cross(p[2] - p[0]);
    // A ray in the plane (0 / 0) crosses it nowhere.
    const double t = (p[0] - q.ray->origin).dot(n) / q.ray->direction.dot(n);
    return t > q.lower;
}

// The distance across the surface from the ray's origin to a hit at t whose
// geometric normal, in the shape's own space, is ng: the height of the
// origin over the plane of the hit. A plane through the origin (the surface
// the ray leaves) lies within the origin's rounding to float of it, which
// the ray's lower bound, the self-intersection offset of the surface it
// left, is made to exceed many times: a hit farther across than the bound
// is never that surface.
float heightAcross(const EmbreeShape& shape, const Ray& ray, float t, const Vec3f& ng)
{
    Vec3f n = ng;
    if (shape.placed && !shape.deinstanced) {
        // Normals go to world space by the transpose of the inverse.
        const GableMath::Mat3<float>& m = shape.inverseFloat;
        n = Vec3f(m(0, 0) * ng.x + m(0, 1) * ng.y + m(0, 2) * ng.z, m(1, 0) * ng.x + m(1, 1) * ng.y + m(1, 2) * ng.z,
                  m(2, 0) * ng.x + m(2, 1) * ng.y + m(2, 2) * ng.z);
    }
    const float length = n.length();
    return length > 0.0f ? t * std::fabs(ray.directionF.dot(n)) / length : 0.0f;
}

// The filter of the triangle geometries, for hits and for occlusion alike:
// a hit near the plane through the origin counts only where the ray crosses
// the triangle's plane past its lower bound.
void meshRangeFilter(const RTCFilterFunctionNArguments* args)
{
    const EmbreeQuery* q = checkedQuery(args->context);
    if (!q || !q->shapes)
        return;
    for (unsigned i = 0; i < args->N; ++i) {
        if (args->valid[i] == 0)
            continue;
        const unsigned inst = RTCHitN_instID(args->hit, args->N, i, 0);
        const unsigned index = inst != RTC_INVALID_GEOMETRY_ID ? inst : RTCHitN_geomID(args->hit, args->N, i);
        if (index >= q->shapes->size())
            continue;
        const EmbreeShape& shape = (*q->shapes)[index];
        // The candidate's distance is in the ray's far end while the filter runs.
        const Vec3f ng(RTCHitN_Ng_x(args->hit, args->N, i), RTCHitN_Ng_y(args->hit, args->N, i),
                       RTCHitN_Ng_z(args->hit, args->N, i));
        if (heightAcross(shape, *q->ray, RTCRayN_tfar(args->ray, args->N, i), ng) > q->lower)
            continue;
        if (!crossesPast(*q, shape, RTCHitN_primID(args->hit, args->N, i)))
            args->valid[i] = 0;
    }
}

} // namespace

RTCDevice embreeDevice()
{
    static RTCDevice device = rtcNewDevice(nullptr);
    return device;
}

void sphereBoundsFunction(const RTCBoundsFunctionArguments* args)
{
    auto* data = static_cast<const EmbreeAnalyticData*>(args->geometryUserPtr);
    if (!data)
        return;
    float r = data->radius;
    writeBounds(*data, r, r, -r, r, args->bounds_o);
}

void sphereIntersectFunction(const RTCIntersectFunctionNArguments* args)
{
    auto* data = static_cast<const EmbreeAnalyticData*>(args->geometryUserPtr);
    RTCRayN* ray = RTCRayHitN_RayN(args->rayhit, args->N);
    for (unsigned i = 0; i < args->N; ++i) {
        if (args->valid[i] == 0)
            continue;
        LocalRay r = localRay(*data, ray, args->N, i);
        float t;
        if (!sphereHit(r, data->radius, &t, data, checkedQuery(args->context)))
            continue;
        Vec3f X = r.o + r.d * t;
        float len = X.length();
        Vec3f ng = len > 0.0f ? X * (1.0f / len) : X;
        float u = std::atan2(X.y, X.x) * 0.5f * invPi;
        if (u < 0.0f)
            u += 1.0f;
        float z = X.z / data->radius;
        float v = z > 1.0f ? 1.0f : std::asin(std::max(-1.0f, z)) * invPi + 0.5f;
        reportHit(args, i, t, ng, u, v);
    }
}

void sphereOccludedFunction(const RTCOccludedFunctionNArguments* args)
{
    auto* data = static_cast<const EmbreeAnalyticData*>(args->geometryUserPtr);
    for (unsigned i = 0; i < args->N; ++i) {
        if (args->valid[i] == 0)
            continue;
        float t;
        if (sphereHit(localRay(*data, args->ray, args->N, i), data->radius, &t, data, checkedQuery(args->context)))
            RTCRayN_tfar(args->ray, args->N, i) = -std::numeric_limits<float>::infinity();
    }
}

void coneBoundsFunction(const RTCBoundsFunctionArguments* args)
{
    auto* data = static_cast<const EmbreeAnalyticData*>(args->geometryUserPtr);
    if (!data)
        return;
    writeBounds(*data, 1.0f, 1.0f, -1.0f, 1.0f, args->bounds_o);
}

void coneIntersectFunction(const RTCIntersectFunctionNArguments* args)
{
    auto* data = static_cast<const EmbreeAnalyticData*>(args->geometryUserPtr);
    RTCRayN* ray = RTCRayHitN_RayN(args->rayhit, args->N);
    for (unsigned i = 0; i < args->N; ++i) {
        if (args->valid[i] == 0)
            continue;
        LocalRay r = localRay(*data, ray, args->N, i);
        float t;
        if (!coneHit(r, data->rtop, &t))
            continue;
        Vec3f X = r.o + r.d * t;
        float u = std::atan2(X.y, X.x) * 0.5f * invPi;
        if (u < 0.0f)
            u += 1.0f;
        float v = (X.z + 1.0f) * 0.5f;
        // Outward normal of the lateral surface: radial part and the slope.
        float rho = std::sqrt(X.x * X.x + X.y * X.y);
        Vec3f ng = rho > 0.0f ? Vec3f(X.x / rho, X.y / rho, (1.0f - data->rtop) * 0.5f) : Vec3f(0.0f, 0.0f, 1.0f);
        reportHit(args, i, t, ng, u, v);
    }
}

void coneOccludedFunction(const RTCOccludedFunctionNArguments* args)
{
    auto* data = static_cast<const EmbreeAnalyticData*>(args->geometryUserPtr);
    for (unsigned i = 0; i < args->N; ++i) {
        if (args->valid[i] == 0)
            continue;
        float t;
        if (coneHit(localRay(*data, args->ray, args->N, i), data->rtop, &t))
            RTCRayN_tfar(args->ray, args->N, i) = -std::numeric_limits<float>::infinity();
    }
}

EmbreeIntersector::EmbreeIntersector()
{
    embreeDevice();
}

EmbreeIntersector::~EmbreeIntersector()
{
    if (scene)
        rtcReleaseScene(scene);
    for (RTCScene s : scenes)
        rtcReleaseScene(s);
    for (RTCGeometry g : geometries)
        rtcReleaseGeometry(g);
}

bool EmbreeIntersector::buildShapes(std::vector<EmbreeShape> list)
{
    if (built)
        return false;
    built = true;
    RTCDevice device = embreeDevice();
    scene = rtcNewScene(device);
    shapes = std::move(list);
    if (shapes.size() > maxInstances) {
        EMBREE_LOG(spdlog::level::err, "EmbreeIntersector::build", "Embree supports a maximum of {} instances",
                   maxInstances);
        return false;
    }
    meshScenes.clear();
    for (size_t i = 0; i < shapes.size(); ++i) {
        RTCGeometry g = createEmbreeGeometry(device, shapes[i]);
        if (!g)
            continue;
        rtcCommitGeometry(g);
        rtcAttachGeometryByID(scene, g, static_cast<unsigned>(i));
    }
    rtcSetSceneFlags(scene, RTC_SCENE_FLAG_ROBUST);
    rtcCommitScene(scene);
    meshScenes.clear();
    bounds = AABB<double>();
    for (const EmbreeShape& s : shapes)
        bounds.extend(s.bounds);
    return true;
}

RTCGeometry EmbreeIntersector::createTriangleGeometry(RTCDevice device, const EmbreeShape& shape, bool toWorld)
{
    if (!shape.triangles || !shape.vertices)
        return nullptr;
    const auto& tris = *shape.triangles;
    const auto& verts = *shape.vertices;
    for (const TriIndex& t : tris)
        for (int k = 0; k < 3; ++k)
            if (t.i[k] < 0 || static_cast<size_t>(t.i[k]) >= verts.size()) {
                EMBREE_LOG(spdlog::level::err, "EmbreeIntersector::createEmbreeGeometry",
                           "Triangle corner {} out of the {} vertices of the mesh", t.i[k], verts.size());
                return nullptr;
            }
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    // Embree reads indices as unsigned and past the end of a zero-length
    // buffer only when there is a triangle; an empty mesh gets none.
    if (!tris.empty())
        rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, tris.data(), 0, sizeof(TriIndex),
                                   tris.size());
    else
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, sizeof(TriIndex), 0);
    auto* out = static_cast<float*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), verts.size()));
    for (size_t k = 0; k < verts.size(); ++k) {
        Vec3d p = toWorld ? rowTimes(verts[k], shape.matrix) + shape.translation : verts[k];
        out[3 * k] = static_cast<float>(p.x);
        out[3 * k + 1] = static_cast<float>(p.y);
        out[3 * k + 2] = static_cast<float>(p.z);
    }
    rtcSetGeometryIntersectFilterFunction(g, meshRangeFilter);
    rtcSetGeometryOccludedFilterFunction(g, meshRangeFilter);
    geometries.push_back(g);
    rtcCommitGeometry(g);
    return g;
}

RTCGeometry EmbreeIntersector::createAnalyticGeometry(RTCDevice device, const EmbreeShape& shape)
{
    EmbreeAnalyticData& data = analytic.emplace_back();
    data.radius = static_cast<float>(shape.radius);
    data.rtop = shape.rtop;
    data.matrix = shape.matrixFloat;
    data.inverse = shape.inverseFloat;
    data.translation = Vec3f(shape.translation);
    data.inverseDouble = shape.matrix.inverted();
    data.translationDouble = shape.translation;
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_USER);
    rtcSetGeometryUserPrimitiveCount(g, 1);
    rtcSetGeometryUserData(g, &data);
    if (shape.kind == EmbreeShape::Sphere) {
        rtcSetGeometryBoundsFunction(g, sphereBoundsFunction, &data);
        rtcSetGeometryIntersectFunction(g, sphereIntersectFunction);
        rtcSetGeometryOccludedFunction(g, sphereOccludedFunction);
    } else {
        rtcSetGeometryBoundsFunction(g, coneBoundsFunction, &data);
        rtcSetGeometryIntersectFunction(g, coneIntersectFunction);
        rtcSetGeometryOccludedFunction(g, coneOccludedFunction);
    }
    geometries.push_back(g);
    rtcCommitGeometry(g);
    return g;
}

RTCGeometry EmbreeIntersector::createEmbreeGeometry(RTCDevice device, const EmbreeShape& shape)
{
    switch (shape.kind) {
    case EmbreeShape::Mesh: {
        if (shape.deinstanced || !shape.placed)
            return createTriangleGeometry(device, shape, shape.placed);
        RTCScene meshScene = nullptr;
        auto found = meshScenes.find(shape.geometryKey);
        if (found != meshScenes.end()) {
            meshScene = found->second;
        } else {
            RTCGeometry mesh = createTriangleGeometry(device, shape, false);
            if (!mesh)
                return nullptr;
            meshScene = rtcNewScene(device);
            scenes.push_back(meshScene);
            rtcAttachGeometry(meshScene, mesh);
            rtcSetSceneFlags(meshScene, RTC_SCENE_FLAG_ROBUST);
            rtcCommitScene(meshScene);
            meshScenes.emplace(shape.geometryKey, meshScene);
        }
        RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
        rtcSetGeometryInstancedScene(g, meshScene);
        const GableMath::Mat3<float>& L = shape.matrixFloat;
        Vec3f T(shape.translation);
        // Embree's column-vector matrix is the transpose of L, with T as the
        // fourth column: the same placement as p·L + T.
        const float xfm[12] = {L(0, 0), L(1, 0), L(2, 0), T.x, L(0, 1), L(1, 1),
                               L(2, 1), T.y,     L(0, 2), L(1, 2), L(2, 2), T.z};
        rtcSetGeometryTransform(g, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, xfm);
        geometries.push_back(g);
        rtcCommitGeometry(g);
        return g;
    }
    case EmbreeShape::Sphere:
    case EmbreeShape::Cone:
        return createAnalyticGeometry(device, shape);
    case EmbreeShape::Unsupported:
        break;
    }
    EMBREE_LOG(spdlog::level::warn, "EmbreeIntersector::createEmbreeGeometry",
               "Geometry type \"{}\" is not supported by Embree", shape.typeName);
    return nullptr;
}

namespace {

// The smallest float above a ray's lower bound, or 0 for one that is below
// 0 or not a number: what std::nextafter towards infinity gives there
// (clamped at 0), without a call into the mathematical library per ray.
float tnearAbove(float tmin)
{
    if (!(tmin >= 0.0f))
        return 0.0f;
    if (tmin == std::numeric_limits<float>::infinity())
        return tmin;
    // A zero of either sign steps to the smallest subnormal.
    return std::bit_cast<float>((std::bit_cast<uint32_t>(tmin) & 0x7fffffffu) + 1u);
}

// The ray as Embree takes it, with its range; false when Embree must not
// see it (components beyond its range or not numbers, a NaN far end).
bool embreeRay(const Ray& ray, RTCRay* r)
{
    // Embree takes only rays whose origin and direction components are
    // within its range (and not NaN); anything else stops the library.
    constexpr float largest = 1.844e18f;
    for (int a = 0; a < 3; ++a)
        if (!(std::fabs(ray.originF[a]) <= largest) || !(std::fabs(ray.directionF[a]) <= largest))
            return false;
    r->org_x = ray.originF.x;
    r->org_y = ray.originF.y;
    r->org_z = ray.originF.z;
    r->dir_x = ray.directionF.x;
    r->dir_y = ray.directionF.y;
    r->dir_z = ray.directionF.z;
    r->tnear = tnearAbove(static_cast<float>(ray.tMinNum / ray.tMinDen));
    float tfar = ray.hitDen != 0.0 ? static_cast<float>(ray.tNum / ray.hitDen) : std::numeric_limits<float>::infinity();
    if (std::isnan(tfar))
        return false;
    r->tfar = tfar;
    r->time = 0.0f;
    r->mask = 0xFFFFFFFFu; // every geometry (masking is off in the library's default build)
    r->id = 0;
    r->flags = 0;
    return true;
}

} // namespace

EmbreeQuery EmbreeIntersector::query(const Ray& ray) const
{
    EmbreeQuery q;
    rtcInitIntersectContext(&q.context);
    q.ray = &ray;
    q.shapes = &shapes;
    q.lower = ray.tMinDen != 0.0 ? ray.tMinNum / ray.tMinDen : 0.0;
    return q;
}

bool EmbreeIntersector::collide(Ray* ray) const
{
    if (!scene || !ray)
        return false;
    EmbreeQuery query = this->query(*ray);
    RTCRayHit rh;
    if (!embreeRay(*ray, &rh.ray))
        return false;
    const float tfar = rh.ray.tfar;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.primID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &query.context, &rh);
    if (!(rh.ray.tfar < tfar) || rh.hit.geomID == RTC_INVALID_GEOMETRY_ID)
        return false;
    unsigned index = rh.hit.instID[0] != RTC_INVALID_GEOMETRY_ID ? rh.hit.instID[0] : rh.hit.geomID;
    if (index >= shapes.size())
        return false;
    ray->tNum = rh.ray.tfar;
    ray->hitDen = 1.0;
    ray->uNum = rh.hit.u;
    ray->vNum = rh.hit.v;
    ray->hitInstance = shapes[index].instance;
    ray->hitPrimitive = static_cast<int32_t>(rh.hit.primID);
    ray->hitLane = 0;
    return true;
}

bool EmbreeIntersector::occluded(Ray* ray) const
{
    if (!scene || !ray)
        return false;
    EmbreeQuery query = this->query(*ray);
    RTCRay r;
    if (!embreeRay(*ray, &r))
        return false;
    // Embree counts hits at the far end, collide only those before it.
    r.tfar = std::nextafter(r.tfar, 0.0f);
    if (!(r.tfar >= r.tnear))
        return false;
    rtcOccluded1(scene, &query.context, &r);
    // A hit sets the far end to minus infinity.
    return r.tfar < 0.0f;
}
