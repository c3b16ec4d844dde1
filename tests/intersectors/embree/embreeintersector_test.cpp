#include "intersectors/embree/embreeintersector.h"

#include "core/ray.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <thread>

namespace
{

using Vec3d = GableMath::Vec3<double>;
using Mat3d = GableMath::Mat3<double>;

// Distinct hit-instance tokens; the intersector only hands them back.
Instance* token(int i)
{
    alignas(16) static char slots[64][16];
    return reinterpret_cast<Instance*>(&slots[i][0]);
}

Vec3d rowTimes(const Vec3d& p, const Mat3d& m)
{
    return Vec3d(p.x * m(0, 0) + p.y * m(1, 0) + p.z * m(2, 0), p.x * m(0, 1) + p.y * m(1, 1) + p.z * m(2, 1),
                 p.x * m(0, 2) + p.y * m(1, 2) + p.z * m(2, 2));
}

void place(EmbreeShape& s, const Mat3d& L, const Vec3d& T, const AABB<double>& local)
{
    s.matrix = L;
    s.matrixFloat = GableMath::Mat3<float>(L);
    s.inverseFloat = GableMath::Mat3<float>(L.inverted());
    s.translation = T;
    s.bounds = AABB<double>();
    for (int k = 0; k < 8; ++k) {
        Vec3d c((k & 1) ? local.max.x : local.min.x, (k & 2) ? local.max.y : local.min.y,
                (k & 4) ? local.max.z : local.min.z);
        s.bounds.extend(rowTimes(c, L) + T);
    }
}

EmbreeShape sphere(int id, double r, const Mat3d& L, const Vec3d& T)
{
    EmbreeShape s;
    s.kind = EmbreeShape::Sphere;
    s.typeName = "sphere";
    s.instance = token(id);
    s.radius = r;
    place(s, L, T, AABB<double>(Vec3d(-r), Vec3d(r)));
    return s;
}

EmbreeShape cone(int id, float rtop, const Mat3d& L, const Vec3d& T)
{
    EmbreeShape s;
    s.kind = EmbreeShape::Cone;
    s.typeName = "cone";
    s.instance = token(id);
    s.rtop = rtop;
    place(s, L, T, AABB<double>(Vec3d(-1.0), Vec3d(1.0)));
    return s;
}

// A unit square in z = 0 from (0, 0) to (1, 1), two triangles.
struct Quad
{
    std::vector<TriIndex> tris{TriIndex(0, 1, 2), TriIndex(0, 2, 3)};
    std::vector<Vec3d> verts{Vec3d(0, 0, 0), Vec3d(1, 0, 0), Vec3d(1, 1, 0), Vec3d(0, 1, 0)};
};

EmbreeShape mesh(int id, const Quad& q, bool deinstanced, const Mat3d& L, const Vec3d& T)
{
    EmbreeShape s;
    s.kind = EmbreeShape::Mesh;
    s.typeName = "mesh";
    s.instance = token(id);
    s.geometryKey = &q;
    s.triangles = &q.tris;
    s.vertices = &q.verts;
    s.deinstanced = deinstanced;
    place(s, L, T, AABB<double>(Vec3d(0, 0, 0), Vec3d(1, 1, 0)));
    return s;
}

Ray ray(const Vec3d& o, const Vec3d& d)
{
    return Ray(o, d);
}

double hitT(const Ray& r)
{
    return r.tNum / r.hitDen;
}

} // namespace

TEST(EmbreeIntersector, SphereHitsAtAnalyticDistanceAndSurfaceParameters)
{
    EmbreeIntersector ei;
    std::vector<EmbreeShape> shapes{sphere(0, 1.0, Mat3d(), Vec3d(0, 0, 0)),
                                    sphere(1, 2.0, Mat3d::diagonal(1, 1, 0.5), Vec3d(10, 0, 0))};
    ASSERT_TRUE(ei.buildShapes(shapes));

    struct Case
    {
        const char* name;
        Vec3d o, d;
        int instance;
        double t, u, v;
    };
    const double pi = 3.14159265358979323846;
    const Case cases[] = {
        {"south pole", {0, 0, -5}, {0, 0, 1}, 0, 4.0, 0.0, 0.0},
        {"equator from +x", {5, 0, 0}, {-1, 0, 0}, 0, 4.0, 0.0, 0.5},
        {"equator from +y", {0, 5, 0}, {0, -1, 0}, 0, 4.0, 0.25, 0.5},
        {"unnormalised direction keeps world distances", {0, 0, -5}, {0, 0, 2}, 0, 2.0, 0.0, 0.0},
        // The flattened sphere: along z its half height is 2 * 0.5 = 1.
        {"placed sphere along z", {10, 0, 5}, {0, 0, -1}, 1, 4.0, 0.0, 1.0},
        {"from the inside", {0, 0, 0}, {1, 0, 0}, 0, 1.0, 0.0, 0.5},
        // Latitude 30 degrees on the unit sphere.
        {"latitude", {5, 0, 0.5}, {-1, 0, 0}, 0, 5.0 - std::sqrt(0.75), 0.0, (pi / 6) / pi + 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ray r = ray(c.o, c.d);
        ASSERT_TRUE(ei.collide(&r));
        EXPECT_EQ(r.hitInstance, token(c.instance));
        EXPECT_EQ(r.hitPrimitive, 0);
        EXPECT_NEAR(hitT(r), c.t, 1e-5);
        EXPECT_NEAR(r.uNum / r.hitDen, c.u, 1e-5);
        EXPECT_NEAR(r.vNum / r.hitDen, c.v, 1e-5);
    }
    // From the inside the far side is found; rays that pass by miss.
    Ray inside = ray(Vec3d(0, 0, 0), Vec3d(0, 0, 1));
    ASSERT_TRUE(ei.collide(&inside));
    EXPECT_NEAR(hitT(inside), 1.0, 1e-6);
    Ray past = ray(Vec3d(0, 3, -5), Vec3d(0, 0, 1));
    EXPECT_FALSE(ei.collide(&past));
    EXPECT_FALSE(past.hasHit());
}

TEST(EmbreeIntersector, ConesAndCylindersHitTheirLateralSurface)
{
    EmbreeIntersector ei;
    std::vector<EmbreeShape> shapes{cone(0, 1.0f, Mat3d(), Vec3d(0, 0, 0)),
                                    cone(1, 0.0f, Mat3d(), Vec3d(0, 10, 0))};
    ASSERT_TRUE(ei.buildShapes(shapes));
    struct Case
    {
        const char* name;
        Vec3d o, d;
        bool hit;
        int instance;
        double t, v;
    };
    const Case cases[] = {
        {"cylinder side", {5, 0, 0}, {-1, 0, 0}, true, 0, 4.0, 0.5},
        {"cylinder near the top", {5, 0, 0.9}, {-1, 0, 0}, true, 0, 4.0, 0.95},
        {"cylinder above its end", {5, 0, 1.5}, {-1, 0, 0}, false, 0, 0, 0},
        {"cylinder along its axis", {0, 0, -5}, {0, 0, 1}, false, 0, 0, 0},
        // Radius 0.5 at z = 0 for the cone with its apex at z = 1.
        {"cone middle", {5, 10, 0}, {-1, 0, 0}, true, 1, 4.5, 0.5},
        {"cone base", {5, 10, -0.999}, {-1, 0, 0}, true, 1, 5.0 - 0.9995, 0.0005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ray r = ray(c.o, c.d);
        ASSERT_EQ(ei.collide(&r), c.hit);
        if (!c.hit)
            continue;
        EXPECT_EQ(r.hitInstance, token(c.instance));
        EXPECT_NEAR(hitT(r), c.t, 1e-5);
        EXPECT_NEAR(r.vNum / r.hitDen, c.v, 1e-5);
    }
    // Starting on the inner wall with tmin just above 0 finds the opposite wall.
    Ray wall = ray(Vec3d(1, 0, 0), Vec3d(-1, 0, 0));
    wall.tMinNum = 1e-4;
    ASSERT_TRUE(ei.collide(&wall));
    EXPECT_NEAR(hitT(wall), 2.0, 1e-5);
}

TEST(EmbreeIntersector, InstancedAndFlattenedMeshesGiveTheSameHits)
{
    Quad quad;
    const Mat3d rot(0, 1, 0, -1, 0, 0, 0, 0, 2); // quarter turn about z, z scaled by 2
    EmbreeIntersector ei;
    std::vector<EmbreeShape> shapes{mesh(0, quad, false, Mat3d(), Vec3d(0, 0, 3)),
                                    mesh(1, quad, false, rot, Vec3d(5, 0, 0)),
                                    mesh(2, quad, true, rot, Vec3d(5, 0, 4))};
    ASSERT_TRUE(ei.buildShapes(shapes));
    // (0.25, 0.5) on the first quad: triangle 1 (0, 2, 3) with weights of
    // corners 2 and 3 being u = 0.25 and v = 0.25.
    Ray a = ray(Vec3d(0.25, 0.5, 0), Vec3d(0, 0, 1));
    ASSERT_TRUE(ei.collide(&a));
    EXPECT_EQ(a.hitInstance, token(0));
    EXPECT_EQ(a.hitPrimitive, 1);
    EXPECT_NEAR(hitT(a), 3.0, 1e-6);
    EXPECT_NEAR(a.uNum, 0.25, 1e-6);
    EXPECT_NEAR(a.vNum, 0.25, 1e-6);
    EXPECT_EQ(a.hitDen, 1.0);

    // The rotated instance maps local (x, y) to (-y, x): local (0.5, 0.25)
    // lies at world (4.75, 0.5). The flattened copy above it, at z = 4,
    // reports the same primitive and surface parameters.
    Ray b = ray(Vec3d(4.75, 0.5, -1), Vec3d(0, 0, 1));
    ASSERT_TRUE(ei.collide(&b));
    EXPECT_EQ(b.hitInstance, token(1));
    EXPECT_NEAR(hitT(b), 1.0, 1e-6);
    Ray c = ray(Vec3d(4.75, 0.5, 2), Vec3d(0, 0, 1));
    ASSERT_TRUE(ei.collide(&c));
    EXPECT_EQ(c.hitInstance, token(2));
    EXPECT_NEAR(hitT(c), 2.0, 1e-6);
    EXPECT_EQ(b.hitPrimitive, c.hitPrimitive);
    EXPECT_NEAR(b.uNum, c.uNum, 1e-6);
    EXPECT_NEAR(b.vNum, c.vNum, 1e-6);

    EXPECT_EQ(ei.boundingBox().min, Vec3d(0, 0, 0));
    EXPECT_EQ(ei.boundingBox().max, Vec3d(5, 1, 4));
}

TEST(EmbreeIntersector, RangeEndsAreExclusive)
{
    Quad quad;
    EmbreeIntersector ei;
    ASSERT_TRUE(ei.buildShapes({mesh(0, quad, true, Mat3d(), Vec3d(0, 0, 2)),
                                mesh(1, quad, true, Mat3d(), Vec3d(0, 0, 4))}));
    const Vec3d o(0.5, 0.25, 0), d(0, 0, 1);

    Ray fresh = ray(o, d); // den 0: unbounded
    ASSERT_TRUE(ei.collide(&fresh));
    EXPECT_NEAR(hitT(fresh), 2.0, 1e-6);

    Ray atTmin = ray(o, d); // a hit at tmin itself is not reported
    atTmin.tMinNum = 4.0;
    atTmin.tMinDen = 2.0;
    ASSERT_TRUE(ei.collide(&atTmin));
    EXPECT_EQ(atTmin.hitInstance, token(1));

    Ray beyond = ray(o, d); // nothing nearer than the current hit
    beyond.tNum = 3.0;
    beyond.hitDen = 2.0;
    beyond.hitInstance = token(9);
    EXPECT_FALSE(ei.collide(&beyond));
    EXPECT_EQ(beyond.hitInstance, token(9));
    EXPECT_EQ(beyond.tNum, 3.0);

    // Embree's own distances carry single-precision rounding: a surface at
    // the current distance may come back a float step nearer, never farther.
    Ray atEnd = ray(o, d);
    atEnd.tMinNum = 2.0;
    atEnd.tNum = 4.0;
    atEnd.hitDen = 1.0;
    if (ei.collide(&atEnd)) {
        EXPECT_NEAR(hitT(atEnd), 4.0, 4.0 * 1e-6);
    }
    EXPECT_LE(hitT(atEnd), 4.0);
}

TEST(EmbreeIntersector, UnsupportedShapesAreReportedAndNeverHit)
{
    LogCapture::instance().clear();
    Quad quad;
    EmbreeShape rays;
    rays.typeName = "rays";
    rays.instance = token(1);
    EmbreeShape bad = mesh(2, quad, true, Mat3d(), Vec3d(0, 0, 0));
    std::vector<TriIndex> wrong{TriIndex(0, 1, 7)};
    bad.triangles = &wrong;
    EmbreeIntersector ei;
    ASSERT_TRUE(ei.buildShapes({rays, mesh(0, quad, true, Mat3d(), Vec3d(0, 0, 1)), bad}));
    std::vector<std::string> logged = LogCapture::instance().take();
    const char* const expected[] = {"Geometry type \"rays\" is not supported by Embree",
                                    "Triangle corner 7 out of the 4 vertices of the mesh"};
    for (const char* text : expected) {
        SCOPED_TRACE(text);
        EXPECT_NE(std::find(logged.begin(), logged.end(), text), logged.end());
    }
    Ray r = ray(Vec3d(0.5, 0.25, -1), Vec3d(0, 0, 1));
    ASSERT_TRUE(ei.collide(&r));
    EXPECT_EQ(r.hitInstance, token(0)); // geometry IDs keep their instance index

    EXPECT_FALSE(ei.buildShapes({}));
}

TEST(EmbreeIntersector, EmptySceneMissesEverything)
{
    EmbreeIntersector ei;
    ASSERT_TRUE(ei.buildShapes({}));
    EXPECT_TRUE(ei.boundingBox().isEmpty());
    Ray r = ray(Vec3d(0, 0, 0), Vec3d(0, 0, 1));
    EXPECT_FALSE(ei.collide(&r));
    EXPECT_FALSE(ei.occluded(&r));
    EmbreeIntersector unbuilt;
    EXPECT_FALSE(unbuilt.collide(&r));
    EXPECT_FALSE(unbuilt.occluded(&r));
}

// Random rays against a brute-force reference in double precision over
// spheres, cones and both kinds of mesh placement, from several threads;
// the occlusion query against the closest-hit query.
TEST(EmbreeIntersector, RandomRaysAgreeWithReference)
{
    Quad quad;
    const Mat3d rot(0.8, 0.6, 0, -0.6, 0.8, 0, 0, 0, 1);
    std::vector<EmbreeShape> shapes{
        mesh(0, quad, false, rot * 3.0, Vec3d(-1, -1, 0.5)),  mesh(1, quad, true, rot, Vec3d(0.2, -0.4, -0.7)),
        sphere(2, 0.6, Mat3d(), Vec3d(0.8, 0.8, 0)),           sphere(3, 0.4, rot, Vec3d(-0.9, 0.2, -0.3)),
        cone(4, 0.3f, Mat3d::diagonal(0.3, 0.3, 0.5), Vec3d(0, -1, 0)),
    };
    EmbreeIntersector ei;
    ASSERT_TRUE(ei.buildShapes(shapes));

    // Reference distance to each shape (infinite when missed).
    auto reference = [&](const Vec3d& o, const Vec3d& d, int* which) {
        double best = std::numeric_limits<double>::infinity();
        *which = -1;
        for (size_t s = 0; s < shapes.size(); ++s) {
            const EmbreeShape& sh = shapes[s];
            Mat3d inv = sh.matrix.inverted();
            Vec3d lo = rowTimes(o - sh.translation, inv), ld = rowTimes(d, inv);
            double t = std::numeric_limits<double>::infinity();
            if (sh.kind == EmbreeShape::Sphere) {
                double a = ld.dot(ld), b = lo.dot(ld), c = lo.dot(lo) - sh.radius * sh.radius;
                double disc = b * b - a * c;
                if (disc >= 0) {
                    double t1 = (-b - std::sqrt(disc)) / a, t2 = (-b + std::sqrt(disc)) / a;
                    t = t1 > 0 ? t1 : (t2 > 0 ? t2 : t);
                }
            } else if (sh.kind == EmbreeShape::Cone) {
                double g = (1.0 - sh.rtop) / 2, h = 1 - g;
                double A = ld.x * ld.x + ld.y * ld.y - g * g * ld.z * ld.z;
                double B = 2 * (lo.x * ld.x + lo.y * ld.y - g * g * ld.z * lo.z + h * g * ld.z);
                double C = lo.x * lo.x + lo.y * lo.y - g * g * lo.z * lo.z + 2 * h * g * lo.z - h * h;
                double disc = B * B - 4 * A * C;
                if (disc > 0) {
                    double r1 = (-B - std::sqrt(disc)) / (2 * A), r2 = (-B + std::sqrt(disc)) / (2 * A);
                    for (double tk : {std::min(r1, r2), std::max(r1, r2)})
                        if (tk > 0 && std::fabs(lo.z + tk * ld.z) <= 1 && tk < t) {
                            t = tk;
                            break;
                        }
                }
            } else {
                for (const TriIndex& tri : quad.tris) {
                    Vec3d p0 = quad.verts[tri.i[0]], e1 = quad.verts[tri.i[1]] - p0, e2 = quad.verts[tri.i[2]] - p0;
                    Vec3d pv = ld.cross(e2);
                    double det = e1.dot(pv);
                    if (det == 0)
                        continue;
                    Vec3d tv = lo - p0;
                    double u = tv.dot(pv) / det;
                    Vec3d qv = tv.cross(e1);
                    double v = ld.dot(qv) / det;
                    double tt = e2.dot(qv) / det;
                    if (u >= 0 && v >= 0 && u + v <= 1 && tt > 0 && tt < t)
                        t = tt;
                }
            }
            if (t < best) {
                best = t;
                *which = static_cast<int>(s);
            }
        }
        return best;
    };

    const int threads = 4, perThread = 20000;
    std::vector<int> mismatches(threads, 0), hits(threads, 0), occlusionMismatches(threads, 0);
    std::vector<std::thread> workers;
    for (int w = 0; w < threads; ++w)
        workers.emplace_back([&, w] {
            std::mt19937_64 rng(1234 + w);
            std::uniform_real_distribution<double> U(-1.0, 1.0);
            for (int i = 0; i < perThread; ++i) {
                Vec3d o(3 * U(rng), 3 * U(rng), 3 * U(rng));
                Vec3d target(U(rng), U(rng), U(rng));
                Vec3d d = (target - o).normalized();
                int which;
                double t = reference(o, d, &which);
                Ray r(o, d);
                bool hit = ei.collide(&r);
                if (hit)
                    ++hits[w];
                // The occlusion query answers exactly as collide does, over
                // the whole ray and over a range that ends at its nearest hit
                // (which that range excludes).
                Ray whole(o, d);
                if (ei.occluded(&whole) != hit)
                    ++occlusionMismatches[w];
                if (hit) {
                    Ray toHit(o, d);
                    toHit.tNum = r.tNum;
                    toHit.hitDen = r.hitDen;
                    Ray closest = toHit;
                    if (ei.occluded(&toHit) != ei.collide(&closest))
                        ++occlusionMismatches[w];
                }
                // Grazing rays may go either way in single precision.
                bool agree = hit == std::isfinite(t) &&
                             (!hit || (r.hitInstance == token(which) && std::fabs(hitT(r) - t) < 1e-4 * (1 + t)));
                if (!agree)
                    ++mismatches[w];
            }
        });
    for (auto& t : workers)
        t.join();
    int total = 0, totalHits = 0;
    for (int w = 0; w < threads; ++w) {
        total += mismatches[w];
        totalHits += hits[w];
        EXPECT_EQ(occlusionMismatches[w], 0);
    }
    EXPECT_GT(totalHits, threads * perThread / 4);
    EXPECT_LE(total, threads * perThread / 2000); // edge and silhouette grazes only
}

TEST(EmbreeIntersector, RaysWithNonFiniteComponentsReportNothing)
{
    Quad quad;
    EmbreeIntersector ei;
    ASSERT_TRUE(ei.buildShapes({mesh(0, quad, false, Mat3d(), Vec3d(0, 0, 1)), sphere(1, 1.0, Mat3d(), Vec3d(5, 0, 0)),
                                cone(2, 0.5f, Mat3d(), Vec3d(-5, 0, 0))}));
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        Vec3d o, d;
    };
    const Case cases[] = {
        {"NaN origin", {nan, 0, 0}, {0, 0, 1}},
        {"NaN direction", {0.5, 0.25, 0}, {nan, nan, nan}},
        {"zero direction", {0.5, 0.25, 0}, {0, 0, 0}},
        {"infinite origin", {0, 0, -inf}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ray r = ray(c.o, c.d);
        EXPECT_FALSE(ei.collide(&r));
        EXPECT_FALSE(r.hasHit());
    }
    Ray nanRange = ray(Vec3d(0.5, 0.25, 0), Vec3d(0, 0, 1));
    nanRange.tMinNum = nan;
    EXPECT_TRUE(ei.collide(&nanRange)); // an undefined lower bound counts as 0
    Ray infiniteMin = ray(Vec3d(0.5, 0.25, 0), Vec3d(0, 0, 1));
    infiniteMin.tMinNum = 1.0;
    infiniteMin.tMinDen = 0.0;
    EXPECT_FALSE(ei.collide(&infiniteMin));
}

namespace
{

// A closed UV sphere of radius 0.4 about the origin, `rings` x `segments`
// planar quads of two triangles each, as the white furnace's balls are drawn.
struct Ball
{
    static constexpr double radius = 0.4;
    std::vector<TriIndex> tris;
    std::vector<Vec3d> verts;
    explicit Ball(int rings = 25, int segments = 50)
    {
        const double pi = 3.14159265358979323846;
        for (int i = 0; i <= rings; ++i)
            for (int j = 0; j < segments; ++j) {
                const double t = pi * i / rings, p = 2.0 * pi * j / segments;
                verts.emplace_back(radius * std::sin(t) * std::cos(p), radius * std::cos(t),
                                   radius * std::sin(t) * std::sin(p));
            }
        for (int i = 0; i < rings; ++i)
            for (int j = 0; j < segments; ++j) {
                const int a = i * segments + j, b = i * segments + (j + 1) % segments;
                tris.emplace_back(a, a + segments, b);
                tris.emplace_back(b, a + segments, b + segments);
            }
    }
};

EmbreeShape ballShape(const Ball& ball, bool deinstanced, const Mat3d& L, const Vec3d& T)
{
    EmbreeShape s;
    s.kind = EmbreeShape::Mesh;
    s.typeName = "mesh";
    s.instance = token(0);
    s.geometryKey = &ball;
    s.triangles = &ball.tris;
    s.vertices = &ball.verts;
    s.deinstanced = deinstanced;
    place(s, L, T, AABB<double>(Vec3d(-Ball::radius), Vec3d(Ball::radius)));
    return s;
}

// A direction about the unit normal n at the angle of cosine c from it.
Vec3d around(const Vec3d& n, double c, double phi)
{
    Vec3d e1 = std::fabs(n.x) < 0.9 ? Vec3d(1, 0, 0).cross(n) : Vec3d(0, 1, 0).cross(n);
    e1 = e1 / e1.length();
    const Vec3d e2 = n.cross(e1);
    const double s = std::sqrt(1.0 - c * c);
    return n * c + e1 * (s * std::cos(phi)) + e2 * (s * std::sin(phi));
}

// The float intersectors' relative safe distance: 10 float epsilons.
constexpr double floatEpsilon = 10.0 * std::numeric_limits<float>::epsilon();

} // namespace

// Rays that leave a closed convex surface outwards, from its safe distance
// on, meet nothing of it. Rounded to float, a ray's origin lies up to half a
// unit in the last place off the surface, on either side: one that leaves
// nearly along the surface from just behind it would meet the surface it
// starts on again, from within, beyond its lower bound (at the origin's
// depth over the ray's cosine), and a path that went on from there would be
// lost inside the body. Mostly grazing directions here (cosines from 1e-3
// to 0.1; a Lambertian bounce draws such ones one time in a hundred), from
// balls away from the origin, where floats are coarse: a mesh ball
// flattened into world space, one placed by an instance and one by an
// instance that turns and stretches it (its normals in world space are the
// inverse transpose's), and an analytic sphere, whose rays from the inside
// must meet its far side.
TEST(EmbreeIntersector, RaysLeavingASurfaceDoNotMeetItAgainAtTheirStart)
{
    const double pi = 3.14159265358979323846;
    const Ball ball;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const auto grazing = [&] { return std::pow(10.0, -3.0 + 2.0 * uniform(rng)); };
    // Turned 30 degrees about z after a stretch of 1.5, 0.7 and 1.2.
    const double c30 = std::sqrt(3.0) / 2.0;
    const Mat3d stretched = Mat3d::diagonal(1.5, 0.7, 1.2) * Mat3d(c30, 0.5, 0, -0.5, c30, 0, 0, 0, 1);
    const struct
    {
        const char* name;
        bool deinstanced;
        Mat3d L;
        double scale;
        Vec3d centre;
    } meshes[] = {{"flattened", true, Mat3d(), 1.0, {5.5, 0.45, -4.5}},
                  {"instanced", false, Mat3d(), 1.0, {-3.5, 0.45, 5.5}},
                  {"turned and stretched", false, stretched, 1.5, {4.5, -2.0, 5.5}}};
    for (const auto& m : meshes) {
        EmbreeIntersector ei;
        ASSERT_TRUE(ei.buildShapes({ballShape(ball, m.deinstanced, m.L, m.centre)}));
        // The mesh's safe distance (of the world box when flattened, of its
        // own box at the largest scale and the instance's translation when
        // placed).
        const double safe = m.deinstanced ? floatEpsilon * (m.centre.length() + Ball::radius)
                                          : floatEpsilon * (Ball::radius * m.scale + m.centre.length());
        int collided = 0, occluded = 0, rays = 0;
        for (int k = 0; k < 40000; ++k) {
            // A point inside a triangle of the middle rings, away from its
            // edges (each barycentric weight at least 0.1): the float
            // corners of the next triangle, up to half a unit off the double
            // ones, cannot then reach over the ray.
            const size_t tri = ball.tris.size() / 4 + static_cast<size_t>(k) % (ball.tris.size() / 2);
            const TriIndex& t = ball.tris[tri];
            const Vec3d A = rowTimes(ball.verts[t.i[0]], m.L) + m.centre,
                        B = rowTimes(ball.verts[t.i[1]], m.L) + m.centre,
                        C = rowTimes(ball.verts[t.i[2]], m.L) + m.centre;
            Vec3d n = (B - A).cross(C - A);
            n = n / n.length();
            if (n.dot(A - m.centre) < 0.0)
                n = n * -1.0;
            const double u = 0.1 + 0.35 * uniform(rng), v = 0.1 + 0.35 * uniform(rng);
            const Vec3d P = A + (B - A) * u + (C - A) * v;
            const Vec3d d = around(n, grazing(), 2.0 * pi * uniform(rng));
            Ray r(P, d);
            r.tMinNum = safe;
            collided += ei.collide(&r) ? 1 : 0;
            Ray o(P, d);
            o.tMinNum = safe;
            occluded += ei.occluded(&o) ? 1 : 0;
            ++rays;
        }
        EXPECT_EQ(collided, 0) << m.name << ", of " << rays;
        EXPECT_EQ(occluded, 0) << m.name << ", of " << rays;
    }

    const Vec3d centre(-4.5, 0.45, 5.5);
    const double radius = 1.0;
    EmbreeIntersector ei;
    ASSERT_TRUE(ei.buildShapes({sphere(0, radius, Mat3d(), centre)}));
    // The sphere's safe distance, its radius's and its translation's.
    const double safe = floatEpsilon * radius + floatEpsilon * centre.length();
    int outwards = 0, blocked = 0, inwards = 0;
    for (int k = 0; k < 40000; ++k) {
        const double z = 2.0 * uniform(rng) - 1.0, phi = 2.0 * pi * uniform(rng);
        const Vec3d n(std::sqrt(1.0 - z * z) * std::cos(phi), std::sqrt(1.0 - z * z) * std::sin(phi), z);
        const Vec3d P = centre + n * radius;
        const double c = grazing();
        const Vec3d d = around(n, c, 2.0 * pi * uniform(rng));
        Ray out(P, d), shadow(P, d);
        out.tMinNum = shadow.tMinNum = safe;
        outwards += ei.collide(&out) ? 1 : 0;
        blocked += ei.occluded(&shadow) ? 1 : 0;
        // From the inside the ray meets the far side, 2 r c away (a chord
        // that the float test, which cancels badly at such cosines, finds
        // within a few per cent).
        Ray in(P, d * -1.0);
        in.tMinNum = safe;
        inwards += ei.collide(&in) && std::fabs(hitT(in) - 2.0 * radius * c) < 0.5 * radius * c ? 1 : 0;
    }
    EXPECT_EQ(outwards, 0);
    EXPECT_EQ(blocked, 0);
    EXPECT_EQ(inwards, 40000);
}
