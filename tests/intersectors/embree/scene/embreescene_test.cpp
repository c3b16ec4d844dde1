// Embree against the engine's own intersection over real geometries placed by
// instances: shared and flattened meshes, spheres and cones, with rotations,
// non-uniform scales and mirrors.
#include "intersectors/embree/embreeintersector.h"

#include "common/threadpool.h"
#include "core/instance.h"
#include "core/preparedata.h"
#include "core/ray.h"
#include "core/renderercontrol.h"
#include "geometries/cone.h"
#include "geometries/mesh.h"
#include "geometries/raysgeometry.h"
#include "geometries/sphere.h"
#include "intersectors/arbor/arborintersector.h"
#include "tests/support/spheremesh.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cmath>
#include <random>
#include <thread>

namespace
{

using Vec3d = GableMath::Vec3<double>;
using Mat3d = GableMath::Mat3<double>;

// Traces the same rays through Embree, the engine's own hierarchy and a plain loop over the
// instances, and compares the nearest hits. Points and directions are row vectors multiplied from
// the left, so in a product of matrices the leftmost one acts first. The fixture owns the
// geometries and the instances that place them; a scene has to be prepared and placed before an
// intersector is built from its instance list. Each tracer gets its own copy of a ray, because a
// hit is written into the ray itself. Distances are compared as the quotient of tNum and hitDen.
Vec3d rowTimes(const Vec3d& p, const Mat3d& m)
{
    return Vec3d(p.x * m(0, 0) + p.y * m(1, 0) + p.z * m(2, 0), p.x * m(0, 1) + p.y * m(1, 1) + p.z * m(2, 1),
                 p.x * m(0, 2) + p.y * m(1, 2) + p.z * m(2, 2));
}

// Turns about x first, then y, then z, as the row-vector product reads from left to right. Angles
// are in radians.
Mat3d rotation(double ax, double ay, double az)
{
    Mat3d x(1, 0, 0, 0, std::cos(ax), std::sin(ax), 0, -std::sin(ax), std::cos(ax));
    Mat3d y(std::cos(ay), 0, -std::sin(ay), 0, 1, 0, std::sin(ay), 0, std::cos(ay));
    Mat3d z(std::cos(az), std::sin(az), 0, -std::sin(az), std::cos(az), 0, 0, 0, 1);
    return x * y * z;
}

// A closed tessellated unit sphere and a few loose triangles.
std::shared_ptr<Mesh> makeMesh(int rings, int segments, bool loose)
{
    auto mesh = tessellatedUnitSphere(rings, segments);
    if (loose) {
        // The fixed seed gives the same 50 triangles on each run. Their corners reach 1.5 along
        // each axis, so some can stick out of the unit sphere.
        std::mt19937 rng(21);
        std::uniform_real_distribution<double> U(-1.5, 1.5);
        for (int t = 0; t < 50; ++t) {
            // Taken before the three corners are added, so it is the index of the first of them.
            // With 100 vertices present the new triangle is 100, 101, 102.
            int base = static_cast<int>(mesh->vertices.size());
            for (int k = 0; k < 3; ++k) {
                mesh->addVertex(Vec3d(U(rng), U(rng), U(rng)));
                mesh->addNormal(GableMath::Vec3<float>(0, 0, 1));
            }
            TriIndex tri(base, base + 1, base + 2);
            mesh->addTriangle(0, tri, tri, tri);
        }
    }
    return mesh;
}

struct Fixture
{
    // Declaration order matters here: control keeps the address of stop, and data is prepared with
    // the addresses of control and pool, so each must exist before its user and outlive it.
    std::atomic<bool> stop{false};
    RendererControl control{&stop};
    ThreadPool pool{4};
    std::unique_ptr<PrepareData> data;
    std::vector<std::shared_ptr<AbstractGeometry>> geometries;
    std::vector<std::unique_ptr<Instance>> instances;

    Fixture() { data = PrepareData::prepareScene(nullptr, nullptr, nullptr, 0.0f, 0.0f, &control, &pool); }
    ~Fixture()
    {
        // The pool is synced before data goes, and both steps run while pool and control are still
        // alive.
        pool.sync();
        data.reset();
    }

    void place(const std::shared_ptr<AbstractGeometry>& g, const Mat3d& L, const Vec3d& T)
    {
        auto instance = std::make_unique<Instance>();
        instance->transform(L);
        // Set after the linear part, so the translation ends up as T whatever transform did to it.
        // A local point p lands at p * L + T, which referenceCollide undoes.
        instance->translation = T;
        instance->setGeometry(g);
        instances.push_back(std::move(instance));
    }
};

// The engine's own nearest hit: every instance in turn, the ray carried
// into its space and handed to its geometry.
bool referenceCollide(const std::vector<std::unique_ptr<Instance>>& instances, Ray* ray)
{
    bool any = false;
    for (const auto& instance : instances) {
        // Undoes the placement: subtract the translation, then apply the inverse. The direction is
        // not normalized again, so the ray parameter means the same in both spaces. For scale 2 at
        // x = 10, a ray from x = 20 along -x becomes origin 5 and direction -0.5; it meets the
        // unit sphere at parameter 8, which is x = 12 in the world.
        const Mat3d inv = instance->linear().inverted();
        Ray local(rowTimes(ray->origin - instance->translation, inv), rowTimes(ray->direction, inv));
        // Carries over the range and the best hit so far, so a later instance counts only when it
        // is nearer.
        local.tMinNum = ray->tMinNum;
        local.tMinDen = ray->tMinDen;
        local.tNum = ray->tNum;
        local.hitDen = ray->hitDen;
        if (!instance->geometry->collide(&local))
            continue;
        // The distance is a fraction, so numerator and denominator have to be copied together.
        ray->tNum = local.tNum;
        ray->hitDen = local.hitDen;
        ray->uNum = local.uNum;
        ray->vNum = local.vNum;
        ray->hitPrimitive = local.hitPrimitive;
        ray->hitInstance = instance.get();
        any = true;
    }
    return any;
}

// Returns void because ASSERT_TRUE can only be used in functions that do.
void buildScene(Fixture& s)
{
    auto shared = makeMesh(24, 48, true);
    auto flat = makeMesh(8, 16, false);
    // Set before prepareType runs on the mesh in the loop below.
    flat->deinstanced = true;
    auto ball = std::make_shared<Sphere>();
    ball->setRadius(0.8f);
    auto cylinder = std::make_shared<Cone>();
    cylinder->setParameter("rtop", GableTypes::Value(1.0));
    auto frustum = std::make_shared<Cone>();
    frustum->setParameter("rtop", GableTypes::Value(0.4));
    auto apex = std::make_shared<Cone>();
    apex->setParameter("rtop", GableTypes::Value(0.0));
    auto rays = std::make_shared<RaysGeometry>();
    s.geometries = {shared, flat, ball, cylinder, frustum, apex, rays};
    for (const auto& g : s.geometries)
        ASSERT_TRUE(g->prepareType(*s.data));
    // The flattened mesh has no tree of its own; the reference needs one.
    flat->buildAccelerationStructure(*s.data);

    std::mt19937 rng(5);
    std::uniform_real_distribution<double> P(-6.0, 6.0), A(0.0, 6.283185307179586), Sc(0.4, 1.6);
    // 28 instances over seven geometries place each one four times. Every fifth is mirrored in z:
    // 0, 5, 10, 15, 20 and 25, which reaches each geometry except the ball.
    for (int i = 0; i < 28; ++i) {
        const auto& g = s.geometries[i % s.geometries.size()];
        // The rotation acts first and the scale then works along the world axes, so uneven factors
        // skew the shape as well as stretch it.
        Mat3d L = rotation(A(rng), A(rng), A(rng)) * Mat3d::diagonal(Sc(rng), Sc(rng), (i % 5 == 0 ? -1 : 1) * Sc(rng));
        s.place(g, L, Vec3d(P(rng), P(rng), P(rng)));
    }
}

} // namespace

// The same closest hit (instance, primitive, distance within single-precision
// rounding) for a million random rays, from several threads: Embree against
// the engine's own hierarchy (and against the instances one by one).
TEST(EmbreeScene, ClosestHitsAgreeWithTheEngineOverInstancedAndAnalyticGeometry)
{
    Fixture s;
    buildScene(s);
    EmbreeIntersector embree;
    ASSERT_TRUE(embree.build(&s.instances, *s.data));
    // A second build on the same intersector must be refused.
    EXPECT_FALSE(embree.build(&s.instances, *s.data));
    ArborIntersector arbor;
    ASSERT_TRUE(arbor.build(&s.instances, *s.data));
    EXPECT_EQ(arbor.boundingBox(), embree.boundingBox());

    const int threads = 8, perThread = 125000;
    struct Tally
    {
        long hits = 0, misses = 0, disagreements = 0, nearTies = 0, arborOff = 0;
        double worst = 0;
    };
    // Each worker writes only to its own tally, so no lock is needed; the sums are formed after
    // the joins.
    std::vector<Tally> tallies(threads);
    std::vector<std::thread> workers;
    for (int w = 0; w < threads; ++w)
        workers.emplace_back([&, w] {
            Tally& t = tallies[w];
            std::mt19937_64 rng(1000 + w);
            std::uniform_real_distribution<double> U(-8.0, 8.0), D(-1.0, 1.0);
            for (int i = 0; i < perThread; ++i) {
                Vec3d o(U(rng), U(rng), U(rng));
                // With unit directions the ray parameter is the distance itself, which the
                // tolerances below rely on.
                Vec3d d = Vec3d(D(rng), D(rng), D(rng)).normalized();
                Ray own(o, d), ref(o, d), emb(o, d);
                bool a = arbor.collide(&ref);
                bool b = embree.collide(&emb);
                // The hierarchy against the instances one by one.
                bool c = referenceCollide(s.instances, &own);
                // Both answers come from the engine's own geometry code, so the distance limit is
                // far tighter than the one for Embree.
                if (c != a || (a && (own.hitInstance != ref.hitInstance || own.hitPrimitive != ref.hitPrimitive ||
                                     std::fabs(own.tNum / own.hitDen - ref.tNum / ref.hitDen) > 1e-9)))
                    ++t.arborOff;
                if (!a && !b) {
                    ++t.misses;
                    continue;
                }
                // A miss counts as infinitely far. Rays missed by both have left already, so the
                // smaller distance is finite.
                double ta = a ? ref.tNum / ref.hitDen : INFINITY, tb = b ? emb.tNum / emb.hitDen : INFINITY;
                // Grows with the distance: a hit at 4 may differ by 2e-5 * 20 = 4e-4.
                const double tolerance = 2e-5 * (16.0 + std::min(ta, tb));
                if (a && b && ref.hitInstance == emb.hitInstance && ref.hitPrimitive == emb.hitPrimitive &&
                    std::fabs(ta - tb) <= tolerance) {
                    ++t.hits;
                    t.worst = std::max(t.worst, std::fabs(ta - tb));
                    continue;
                }
                // Two surfaces within rounding of each other, or a ray
                // grazing an edge or silhouette, may go either way in single
                // precision.
                ++t.disagreements;
                // Prints the geometry type and distance from the engine, then from Embree, with a
                // dash for a miss.
                if (getenv("EMBREE_SCENE_DEBUG"))
                    std::printf("%s %g / %s %g\n", a ? ref.hitInstance->geometry->typeName().c_str() : "-", ta,
                                b ? emb.hitInstance->geometry->typeName().c_str() : "-", tb);
                if (a && b && std::fabs(ta - tb) <= tolerance)
                    ++t.nearTies;
            }
        });
    for (auto& th : workers)
        th.join();
    Tally total;
    for (const Tally& t : tallies) {
        total.hits += t.hits;
        total.misses += t.misses;
        total.disagreements += t.disagreements;
        total.nearTies += t.nearTies;
        total.worst = std::max(total.worst, t.worst);
        total.arborOff += t.arborOff;
    }
    // Guards against a scene that is hardly hit: more than 100000 of the million rays must agree
    // on a hit, and more than 50000 must miss.
    EXPECT_GT(total.hits, threads * perThread / 10);
    std::printf("%ld agreeing hits, %ld misses, %ld disagreements (%ld near ties), worst distance gap %g; "
                "hierarchy off the instance-by-instance answer %ld times\n",
                total.hits, total.misses, total.disagreements, total.nearTies, total.worst, total.arborOff);
    EXPECT_GT(total.misses, threads * perThread / 20);
    // Allows 10 in the million rays; near ties are included in this count.
    EXPECT_LE(total.disagreements, threads * perThread / 100000)
        << total.disagreements << " disagreements, " << total.nearTies << " near ties";
    EXPECT_LT(total.worst, 1e-3);
    EXPECT_LE(total.arborOff, threads * perThread / 100000);
    RecordProperty("disagreements", static_cast<int>(total.disagreements));
}

TEST(EmbreeScene, SharedMeshesGetOneSceneAndUnsupportedGeometriesAreLeftOut)
{
    Fixture s;
    auto mesh = makeMesh(4, 8, false);
    ASSERT_TRUE(mesh->prepareType(*s.data));
    ASSERT_EQ(mesh->numPrimitives(), 4 * 8 * 2);
    auto rays = std::make_shared<RaysGeometry>();
    s.place(mesh, Mat3d(), Vec3d(0, 0, 0));
    // Placed between the two meshes on purpose: it takes slot 1, so the second mesh is instance 2
    // although it is only the second one Embree can hold.
    s.place(rays, Mat3d(), Vec3d(0, 0, 0));
    s.place(mesh, Mat3d::diagonal(2, 2, 2), Vec3d(10, 0, 0));
    EmbreeIntersector embree;
    ASSERT_TRUE(embree.build(&s.instances, *s.data));
    EXPECT_EQ(embree.meshSceneCount(), 1u);
    // A ray through both instances reports the nearer one, by its own index.
    Ray r(Vec3d(20, 0, 0), Vec3d(-1, 0, 0));
    ASSERT_TRUE(embree.collide(&r));
    EXPECT_EQ(r.hitInstance, s.instances[2].get());
    // The larger sphere spans x = 8 to 12, so a ray from 20 enters it near distance 8.
    EXPECT_NEAR(r.tNum / r.hitDen, 8.0, 0.2); // the tessellation lies inside the sphere of radius 2
    // Starts in the gap between the spheres, with the larger one behind it, so only the first may
    // be reported.
    Ray back(Vec3d(5, 0, 0), Vec3d(-1, 0, 0));
    ASSERT_TRUE(embree.collide(&back));
    EXPECT_EQ(back.hitInstance, s.instances[0].get());
    const AABB<double>& box = embree.boundingBox();
    // The union of the unit sphere at the origin and the sphere of radius 2 at x = 10; the
    // geometry left out adds nothing.
    EXPECT_EQ(box.min, Vec3d(-1, -2, -2));
    EXPECT_EQ(box.max, Vec3d(12, 2, 2));
}
