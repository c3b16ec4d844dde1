#include "intersectors/arbor/arborintersector.h"

#include "common/threadpool.h"
#include "core/instance.h"
#include "core/preparedata.h"
#include "core/ray.h"
#include "geometries/mesh.h"
#include "geometries/sphere.h"
#include "intersectors/arbor/bvhtree.h"
#include "intersectors/arbor/instancesources.h"
#include "tests/intersectors/arbor/hitrecords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using GableMath::Mat3;
using GableMath::Vec3;

namespace {

template <class M = Mesh>
std::shared_ptr<M> randomMesh(int count, unsigned seed, const PrepareData& context, double size = 0.3)
{
    auto m = std::make_shared<M>();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int t = 0; t < count; ++t) {
        Vec3<double> c(u(rng), u(rng), u(rng));
        for (int k = 0; k < 3; ++k) {
            m->addVertex(c + Vec3<double>(u(rng) - 0.5, u(rng) - 0.5, u(rng) - 0.5) * size);
            m->addNormal(Vec3<float>(0, 0, 1));
        }
        m->addTriangle(0, TriIndex(3 * t, 3 * t + 1, 3 * t + 2), TriIndex(3 * t, 3 * t + 1, 3 * t + 2),
                       TriIndex(3 * t, 3 * t + 1, 3 * t + 2));
    }
    m->prepare(context);
    return m;
}

std::unique_ptr<Instance> place(const std::shared_ptr<AbstractGeometry>& g, Vec3<double> scale, Vec3<double> at)
{
    auto i = std::make_unique<Instance>();
    i->setGeometry(g);
    i->transformation.leftMultiply(Mat3<double>::diagonal(scale.x, scale.y, scale.z));
    i->translation = at;
    return i;
}

// Every primitive of the source in a leaf of its own, tested one after another.
struct BruteForce
{
    std::vector<Arbor::Object> leaves;
    explicit BruteForce(const Arbor::ObjectSource& source)
    {
        for (uint32_t i = 0; i < source.primCount(); ++i)
            leaves.push_back(source.createLeaf({static_cast<int>(i)}));
    }
    bool collide(Ray* ray) const
    {
        bool hit = false;
        for (const auto& l : leaves)
            hit |= l.collide(ray);
        return hit;
    }
};

#if defined(__SANITIZE_ADDRESS__)
constexpr int kRays = 20000;
#else
constexpr int kRays = 200000;
#endif

} // namespace

TEST(ArborIntersector, AgreesWithBruteForceOverInstancedScenes)
{
    auto context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    auto shared = randomMesh(300, 1, *context);
    auto flat = randomMesh(200, 2, *context);
    flat->deinstanced = true;
    auto ball = std::make_shared<Sphere>();
    ball->setRadius(0.3f);
    ball->prepareType(*context);
    std::vector<std::unique_ptr<Instance>> instances;
    instances.push_back(place(shared, {1, 1, 1}, {0, 0, 0}));
    instances.push_back(place(shared, {2, 0.5, 1}, {1.5, 0, 0}));
    instances.push_back(place(shared, {0.5, 0.5, 0.5}, {0, 1.5, 0.2}));
    instances.push_back(place(flat, {1, 1, 1}, {0, 0, 1.2}));
    instances.push_back(place(flat, {1.5, 1, 2}, {1, 1, 1}));
    instances.push_back(place(ball, {1, 1, 1}, {2, 2, 2}));
    instances.push_back(place(ball, {1, 3, 1}, {0.5, 2.5, 0.5}));

    ArborIntersector intersector;
    ASSERT_TRUE(intersector.build(&instances, *context));
    Arbor::DeinstancingBvhObjectSource source(Arbor::Double, instances);
    EXPECT_EQ(source.instanceEntries().size(), 5u);
    EXPECT_EQ(source.triangleEntries().size(), 400u);
    BruteForce brute(source);

    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-0.5, 3.5);
    std::normal_distribution<double> g;
    const double inf = std::numeric_limits<double>::infinity();
    int hits = 0;
    for (int i = 0; i < kRays; ++i) {
        Vec3<double> o(u(rng), u(rng), u(rng)), d(g(rng), g(rng), g(rng));
        if (i % 7 == 3)
            d[rng() % 3] = 0.0;
        if (i % 97 == 5)
            d[rng() % 3] = (i % 2) ? inf : std::numeric_limits<double>::quiet_NaN();
        Ray a(o, d), b(o, d);
        if (i % 3 == 1) { // occlusion within a segment
            a.tNum = b.tNum = 0.5;
            a.hitDen = b.hitDen = 1.0;
        }
        Ray c = b;
        bool ha = brute.collide(&a), hb = intersector.collide(&b);
        SCOPED_TRACE(i);
        ASSERT_EQ(ha, hb);
        // The early-exit query sees a hit exactly when there is one in range,
        // and the hit it leaves lies within that range, never before the
        // nearest one.
        const double limit = c.hasHit() ? c.tNum / c.hitDen : inf;
        ASSERT_EQ(intersector.occluded(&c), ha);
        if (ha) {
            ASSERT_TRUE(c.hitInstance != nullptr);
            ASSERT_GE(c.tNum / c.hitDen, a.tNum / a.hitDen);
            ASSERT_LT(c.tNum / c.hitDen, limit);
        }
        if (!ha)
            continue;
        ++hits;
        ASSERT_EQ(a.tNum / a.hitDen, b.tNum / b.hitDen);
        if (a.hitInstance == b.hitInstance && a.hitPrimitive == b.hitPrimitive) {
            EXPECT_EQ(a.uNum / a.hitDen, b.uNum / b.hitDen);
        }
    }
    EXPECT_GT(hits, kRays / 10);
}

TEST(ArborIntersector, DeinstancedTrianglesLieWhereTheInstanceHasThem)
{
    // The same placed mesh, once through its own tree and once flattened into
    // the top-level tree, under a rotation and a shear: the same hits.
    auto context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    auto own = randomMesh(300, 3, *context);
    auto flat = randomMesh(300, 3, *context);
    flat->deinstanced = true;
    const Mat3<double> m(0.8, 0.6, 0.1, -0.6, 0.8, 0.0, 0.2, 0.0, 1.5);
    std::vector<std::unique_ptr<Instance>> a, b;
    a.push_back(place(own, {1, 1, 1}, {0.3, -0.2, 0.5}));
    b.push_back(place(flat, {1, 1, 1}, {0.3, -0.2, 0.5}));
    a.back()->transform(m);
    b.back()->transform(m);
    ArborIntersector ia, ib;
    ASSERT_TRUE(ia.build(&a, *context));
    ASSERT_TRUE(ib.build(&b, *context));
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> u(-1.0, 2.0);
    std::normal_distribution<double> g;
    int hits = 0, differ = 0;
    for (int i = 0; i < 20000; ++i) {
        Vec3<double> o(u(rng), u(rng), u(rng)), d(g(rng), g(rng), g(rng));
        Ray ra(o, d), rb(o, d);
        bool ha = ia.collide(&ra), hb = ib.collide(&rb);
        hits += ha ? 1 : 0;
        if (ha != hb || (ha && std::fabs(ra.tNum / ra.hitDen - rb.tNum / rb.hitDen) > 1e-9 * (1 + rb.tNum / rb.hitDen)))
            ++differ;
    }
    EXPECT_GT(hits, 1000);
    EXPECT_LE(differ, 2); // only rays within rounding of an edge may differ
}

TEST(ArborIntersector, UnplacedInstanceTakesTheRayAsItIs)
{
    // An instance placed by the identity hands the world ray to its
    // geometry without a mapped copy: the same hits, bit for bit, as the
    // mapped copy of Instance::collide gives, also for rays with zero
    // (and negative zero) direction components; a placement that only
    // translates keeps the copy.
    auto context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    auto mesh = randomMesh(300, 4, *context);
    auto ball = std::make_shared<Sphere>();
    ball->setRadius(0.3f);
    ball->prepareType(*context);
    std::vector<std::unique_ptr<Instance>> instances;
    instances.push_back(place(mesh, {1, 1, 1}, {0, 0, 0}));
    instances.push_back(place(ball, {1, 1, 1}, {0, 0, 0}));
    instances.push_back(place(mesh, {1, 1, 1}, {0, 0, 1e-300}));
    for (size_t k = 0; k < instances.size(); ++k) {
        Instance* one = instances[k].get();
        const Arbor::Object leaf = Arbor::newInstanceLeaf(&one, 1, Arbor::Double);
        ASSERT_EQ(leaf.kind(), Arbor::Object::SingleInstance);
        EXPECT_EQ(static_cast<const Arbor::PlacedInstance*>(leaf.payload())->identity, k < 2);
        std::mt19937 rng(11 + static_cast<unsigned>(k));
        std::uniform_real_distribution<double> u(-0.5, 1.5);
        std::normal_distribution<double> g;
        int hits = 0;
        for (int i = 0; i < 20000; ++i) {
            Vec3<double> o(u(rng), u(rng), u(rng)), d(g(rng), g(rng), g(rng));
            if (i % 5 == 2)
                d[rng() % 3] = (i % 2) ? 0.0 : -0.0;
            Ray a(o, d), b(o, d);
            const bool ha = one->collide(&a), hb = leaf.collide(&b);
            SCOPED_TRACE(i);
            ASSERT_EQ(ha, hb);
            if (!ha)
                continue;
            ++hits;
            ASSERT_EQ(b.hitInstance, one);
            ASSERT_EQ(a.tNum, b.tNum);
            ASSERT_EQ(a.hitDen, b.hitDen);
            ASSERT_EQ(a.uNum, b.uNum);
            ASSERT_EQ(a.vNum, b.vNum);
            ASSERT_EQ(a.hitPrimitive, b.hitPrimitive);
        }
        EXPECT_GT(hits, 500);
    }
}

TEST(ArborIntersector, PlacedInstanceMapsTheRayAsTheInstanceDoes)
{
    // A leaf of one placed instance maps the world ray into the instance's
    // space: the same hits and occlusions, bit for bit, as Instance's own
    // queries give, for placements that turn, shear, mirror, scale unevenly and
    // move far from the origin, over a mesh and over a sphere.
    auto context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    auto mesh = randomMesh(300, 7, *context);
    auto ball = std::make_shared<Sphere>();
    ball->setRadius(0.4f);
    ball->prepareType(*context);
    const double a = 0.7, b = 2.1;
    struct Placement
    {
        Mat3<double> linear; // applied after a scale of one (row-vector notation)
        Vec3<double> at;
    };
    const Placement placements[] = {
        {Mat3<double>(std::cos(a), std::sin(a), 0, -std::sin(a), std::cos(a), 0, 0, 0, 1), {0.2, -0.1, 0.3}},
        {Mat3<double>(1, 0.4, 0, 0, 1, 0, 0.3, 0, 1), {-0.3, 0.2, 0.1}},
        {Mat3<double>(-1, 0, 0, 0, 1, 0, 0, 0, 1), {1.0, 0, 0}},
        {Mat3<double>(2.5, 0, 0, 0, 0.3, 0, 0, 0, 1.7), {0.1, 0.2, -0.4}},
        {Mat3<double>(std::cos(b), 0, -std::sin(b), 0, 1, 0, std::sin(b), 0, std::cos(b)) * 1.3, {1e4, -2e3, 5e3}},
    };
    for (size_t p = 0; p < std::size(placements); ++p)
        for (const std::shared_ptr<AbstractGeometry>& geometry : {std::shared_ptr<AbstractGeometry>(mesh),
                                                                  std::shared_ptr<AbstractGeometry>(ball)}) {
            auto instance = place(geometry, {1, 1, 1}, placements[p].at);
            ASSERT_TRUE(instance->transform(placements[p].linear));
            instance->translation = placements[p].at;
            Instance* one = instance.get();
            const Arbor::Object leaf = Arbor::newInstanceLeaf(&one, 1, Arbor::Double);
            ASSERT_EQ(leaf.kind(), Arbor::Object::SingleInstance);
            const AABB<double> box = one->boundingBox();
            const Vec3<double> centre = (box.min + box.max) * 0.5, extent = box.max - box.min;
            std::mt19937 rng(23 + static_cast<unsigned>(p));
            std::uniform_real_distribution<double> u(-1.0, 1.0);
            std::normal_distribution<double> g;
            int hits = 0;
            for (int i = 0; i < 20000; ++i) {
                const Vec3<double> o(centre.x + extent.x * u(rng), centre.y + extent.y * u(rng),
                                     centre.z + extent.z * u(rng));
                Vec3<double> d(g(rng), g(rng), g(rng));
                if (i % 5 == 2)
                    d[rng() % 3] = 0.0;
                Ray r0(o, d), r1(o, d);
                if (i % 3 == 1) { // a segment
                    r0.tNum = r1.tNum = 0.3 * (extent.x + extent.y + extent.z);
                    r0.hitDen = r1.hitDen = 1.0;
                }
                Ray s0 = r0, s1 = r1;
                const bool h0 = one->collide(&r0), h1 = leaf.collide(&r1);
                SCOPED_TRACE(testing::Message() << "placement " << p << ", ray " << i);
                ASSERT_EQ(h0, h1);
                const bool o0 = Instance::occludedLocal(*geometry, one->transformation.matrix(true), one->translation, &s0);
                ASSERT_EQ(leaf.occluded(&s1), o0);
                ASSERT_EQ(o0, h0);
                if (o0) {
                    ASSERT_EQ(s0.tNum, s1.tNum);
                    ASSERT_EQ(s0.hitDen, s1.hitDen);
                    ASSERT_EQ(s1.hitInstance, one);
                }
                if (!h0)
                    continue;
                ++hits;
                ASSERT_EQ(r1.hitInstance, one);
                ASSERT_EQ(r0.tNum, r1.tNum);
                ASSERT_EQ(r0.hitDen, r1.hitDen);
                ASSERT_EQ(r0.uNum, r1.uNum);
                ASSERT_EQ(r0.vNum, r1.vNum);
                ASSERT_EQ(r0.hitPrimitive, r1.hitPrimitive);
            }
            EXPECT_GT(hits, 1000);
        }
}

TEST(ArborIntersector, EmptySceneAndLeaves)
{
    auto context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    std::vector<std::unique_ptr<Instance>> none;
    ArborIntersector intersector;
    EXPECT_TRUE(intersector.build(&none, *context));
    EXPECT_TRUE(intersector.boundingBox().isEmpty());
    Ray r(Vec3<double>(0, 0, 0), Vec3<double>(1, 0, 0));
    EXPECT_FALSE(intersector.collide(&r));

    // A leaf of whole instances and triangles: instances in lane 0, packs in lane 1.
    auto flat = randomMesh(3, 9, *context);
    flat->deinstanced = true;
    auto ball = std::make_shared<Sphere>();
    std::vector<std::unique_ptr<Instance>> instances;
    instances.push_back(place(ball, {1, 1, 1}, {0, 0, 0}));
    instances.push_back(place(flat, {1, 1, 1}, {0, 0, 0}));
    Arbor::DeinstancingBvhObjectSource source(Arbor::Single, instances);
    Arbor::Object mixed = source.createLeaf({0, 1, 2, 3});
    ASSERT_EQ(mixed.kind(), Arbor::Object::InnerFloat);
    auto* node = static_cast<const Arbor::InnerNode<float>*>(mixed.payload());
    EXPECT_EQ(node->children[0].kind(), Arbor::Object::SingleInstance);
    EXPECT_EQ(node->children[1].kind(), Arbor::Object::PacksFloat);
    EXPECT_EQ(node->children[2].kind(), Arbor::Object::Empty);
    EXPECT_EQ(source.createLeaf({0}).kind(), Arbor::Object::SingleInstance);

    Arbor::InstancesBvhObjectSource whole(instances);
    EXPECT_EQ(whole.numPacks(9), 9u);
    EXPECT_EQ(whole.costIntersection(3), 30000.0);
    Arbor::DeinstancingBvhObjectSource dbl(Arbor::Double, instances);
    EXPECT_EQ(dbl.numPacks(9), 3u);
    EXPECT_EQ(source.numPacks(9), 2u);
    EXPECT_EQ(source.numPacks(0), 0u);
}

TEST(ArborIntersector, SceneTreeTakesTheBoxOfTheTurnedMeshsVertices)
{
    // The scene tree's box of a whole instance is that of its placed
    // vertices, which for a mesh turned about z is narrower than the box of
    // its turned corners; taken on a pool's workers and without a pool
    // alike. The scene's bounds stay the union of the corners' boxes.
    auto context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    auto mesh = randomMesh(200, 11, *context);
    std::vector<std::unique_ptr<Instance>> instances;
    for (int k = 0; k < 3000; ++k) {
        const double a = 0.8 * k;
        instances.push_back(place(mesh, {1, 1, 1}, {4.0 * (k % 60), 4.0 * (k / 60), 0}));
        const Mat3<double> turn(std::cos(a), std::sin(a), 0, -std::sin(a), std::cos(a), 0, 0, 0, 1);
        ASSERT_TRUE(instances.back()->transform(turn));
    }
    std::vector<AABB<double>> expected;
    AABB<double> all;
    int narrower = 0;
    for (const auto& instance : instances) {
        AABB<double> box;
        for (const Vec3<double>& v : mesh->vertices)
            box.extend(instance->transformation.matrix() * v + instance->translation);
        const AABB<double> corners = instance->boundingBox();
        narrower += (box.max - box.min).x < 0.99 * (corners.max - corners.min).x;
        expected.push_back(box);
        all.extend(corners);
    }
    EXPECT_GT(narrower, 1000);
    ThreadPool workers(3);
    for (ThreadPool* pool : {&workers, static_cast<ThreadPool*>(nullptr)}) {
        SCOPED_TRACE(pool != nullptr);
        const Arbor::DeinstancingBvhObjectSource source(Arbor::Double, instances, pool);
        ASSERT_EQ(source.primCount(), instances.size());
        for (size_t i = 0; i < instances.size(); ++i) {
            const AABB<double> box = source.boundingBoxD(static_cast<int>(i));
            for (int axis = 0; axis < 3; ++axis) {
                ASSERT_NEAR(box.min[axis], expected[i].min[axis], 1e-9);
                ASSERT_NEAR(box.max[axis], expected[i].max[axis], 1e-9);
            }
        }
    }
    ArborIntersector intersector;
    ASSERT_TRUE(intersector.build(&instances, *context));
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(intersector.boundingBox().min[axis], all.min[axis], 1e-9);
        EXPECT_NEAR(intersector.boundingBox().max[axis], all.max[axis], 1e-9);
    }
    workers.sync();
}

TEST(ArborIntersector, LeavesOfSeveralInstancesGiveEachItsLane)
{
    // Leaves of 2 to 9 overlapping instances (more than four share lanes
    // in nested nodes): each lane's box is its instance's placed vertices'
    // box (closer than its box of placed corners, which the turn about z
    // widens), and rays find the same nearest hit (and occlusion) as the
    // instances one by one.
    auto context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    auto shared = randomMesh(100, 4, *context);
    std::vector<std::unique_ptr<Instance>> instances;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int k = 0; k < 9; ++k) {
        instances.push_back(place(shared, {1 + 0.5 * u(rng), 1 + 0.5 * u(rng), (k % 3 ? 1 : -1) * (1 + 0.5 * u(rng))},
                                  {0.5 * u(rng), 0.5 * u(rng), 0.5 * u(rng)}));
        const double a = 3.0 * u(rng);
        instances.back()->transform(Mat3<double>(std::cos(a), std::sin(a), 0, -std::sin(a), std::cos(a), 0, 0, 0, 1));
    }
    Arbor::DeinstancingBvhObjectSource source(Arbor::Double, instances);
    for (int count = 2; count <= 9; ++count) {
        std::vector<int> indices;
        for (int k = 0; k < count; ++k)
            indices.push_back(k);
        Arbor::Object leaf = source.createLeaf(indices);
        ASSERT_EQ(leaf.kind(), Arbor::Object::InnerDouble);
        EXPECT_EQ(leaf.leafSize(), 0);
        int lanes = 0;
        const auto* node = static_cast<const Arbor::InnerNode<double>*>(leaf.payload());
        for (int lane = 0; lane < 4; ++lane) {
            const Arbor::Object& child = node->children[lane];
            if (child.kind() == Arbor::Object::Empty)
                continue;
            ++lanes;
            if (count <= 4) {
                EXPECT_EQ(child.kind(), Arbor::Object::SingleInstance);
                const Instance& instance = *instances[static_cast<size_t>(lane)];
                AABB<double> box;
                for (const Vec3<double>& v : shared->vertices)
                    box.extend(instance.transformation.matrix() * v + instance.translation);
                const AABB<double> corners = instance.boundingBox();
                for (int axis = 0; axis < 3; ++axis) {
                    EXPECT_LE(node->boxes.lower(axis)[lane], box.min[axis]);
                    EXPECT_GE(node->boxes.upper(axis)[lane], box.max[axis]);
                    EXPECT_NEAR(node->boxes.lower(axis)[lane], box.min[axis], 1e-6);
                    EXPECT_NEAR(node->boxes.upper(axis)[lane], box.max[axis], 1e-6);
                    EXPECT_GE(box.min[axis], corners.min[axis]);
                    EXPECT_LE(box.max[axis], corners.max[axis]);
                }
                EXPECT_LT((box.max - box.min).x, 0.99 * (corners.max - corners.min).x);
            }
            EXPECT_EQ(child.leafSize(), child.kind() == Arbor::Object::SingleInstance ? 1 : 0);
        }
        EXPECT_EQ(lanes, std::min(count, 4));

        BruteForce brute(source);
        brute.leaves.resize(static_cast<size_t>(count));
        std::normal_distribution<double> g;
        for (int i = 0; i < 20000; ++i) {
            Vec3<double> o(3 * u(rng), 3 * u(rng), 3 * u(rng)), d(g(rng), g(rng), g(rng));
            Ray a(o, d), b(o, d);
            if (i % 2) {
                a.tNum = b.tNum = 2.0;
                a.hitDen = b.hitDen = 1.0;
            }
            Ray c = b;
            const bool ha = brute.collide(&a), hb = leaf.collide(&b);
            SCOPED_TRACE(testing::Message() << count << " instances, ray " << i);
            ASSERT_EQ(ha, hb);
            ASSERT_EQ(leaf.occluded(&c), ha);
            if (!ha)
                continue;
            ASSERT_EQ(a.tNum / a.hitDen, b.tNum / b.hitDen);
            ASSERT_EQ(a.hitInstance, b.hitInstance);
            ASSERT_EQ(a.hitPrimitive, b.hitPrimitive);
            ASSERT_TRUE(c.hitInstance != nullptr);
            ASSERT_GE(c.tNum / c.hitDen, a.tNum / a.hitDen);
            if (i % 2) {
                ASSERT_LT(c.tNum / c.hitDen, 2.0);
            }
        }
    }
}

TEST(ArborIntersector, FlattenedLeavesOfSeveralInstancesReportEachTrianglesInstance)
{
    // A double pack holds one instance for its lanes, or the list of its
    // lanes' instances when they differ: leaves across the triangles of three
    // overlapping placements of one flattened mesh, in orders that make packs
    // of one instance, of several and partly filled ones, report the
    // instance and triangle the triangles one by one report.
    auto context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    auto flat = randomMesh(8, 12, *context);
    flat->deinstanced = true;
    std::vector<std::unique_ptr<Instance>> instances;
    instances.push_back(place(flat, {1, 1, 1}, {0, 0, 0}));
    instances.push_back(place(flat, {1, -1, 1}, {0.05, 0.9, 0.1}));
    instances.push_back(place(flat, {0.8, 1, 1.2}, {0.1, 0.05, -0.05}));
    Arbor::DeinstancingBvhObjectSource source(Arbor::Double, instances);
    ASSERT_EQ(source.primCount(), 24u);
    ASSERT_EQ(source.triangleEntries()[8].instance, instances[1].get());
    struct Case
    {
        std::vector<int> indices;
        int mixedPacks;
    };
    const Case cases[] = {
        {{0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19}, 0}, // a pack per instance
        {{0, 8, 16, 1, 9, 17, 2, 10, 18, 3}, 3},          // interleaved, the last pack two lanes
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 16}, 1},             // one instance, then a partial pack of two
        {{20, 21, 22, 23, 4, 5, 6, 15, 7}, 1},            // one instance, a mixed pack, a lane alone
    };
    std::mt19937 rng(13);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> g;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.indices.size() << " triangles");
        Arbor::Object leaf = source.createLeaf(c.indices);
        ASSERT_EQ(leaf.kind(), Arbor::Object::PacksDouble);
        const auto* packs = static_cast<const PrebakedTrianglePack<double, 4>*>(leaf.payload());
        int mixed = 0;
        for (int k = 0; k < leaf.leafSize(); ++k)
            mixed += packs[k].mixed;
        EXPECT_EQ(mixed, c.mixedPacks);
        BruteForce brute(source);
        std::vector<Arbor::Object> subset;
        for (int i : c.indices)
            subset.push_back(std::move(brute.leaves[static_cast<size_t>(i)]));
        brute.leaves = std::move(subset);
        int hits = 0;
        for (int i = 0; i < 5000; ++i) {
            // Aimed at a point of one of the leaf's triangles (which a
            // nearer one may hide).
            Vec3<double> p[3];
            ASSERT_TRUE(source.triangleCorners(c.indices[rng() % c.indices.size()], p));
            double s = u(rng), t = u(rng);
            if (s + t > 1.0) {
                s = 1.0 - s;
                t = 1.0 - t;
            }
            const Vec3<double> d(g(rng), g(rng), g(rng)), o = p[0] + (p[1] - p[0]) * s + (p[2] - p[0]) * t - d * 2.0;
            Ray a(o, d), b(o, d), occ(o, d);
            const bool ha = brute.collide(&a), hb = leaf.collide(&b);
            ASSERT_EQ(ha, hb);
            ASSERT_EQ(leaf.occluded(&occ), ha);
            if (!ha)
                continue;
            ++hits;
            ASSERT_EQ(a.tNum / a.hitDen, b.tNum / b.hitDen);
            ASSERT_EQ(a.hitInstance, b.hitInstance);
            ASSERT_EQ(a.hitPrimitive, b.hitPrimitive);
            // The occlusion query's hit is one of the leaf's triangles, with
            // its own instance.
            bool known = false;
            for (int k : c.indices) {
                const auto& e = source.triangleEntries()[static_cast<size_t>(k)];
                known = known || (e.instance == occ.hitInstance && e.triangle == occ.hitPrimitive);
            }
            ASSERT_TRUE(known);
        }
        EXPECT_GT(hits, 4000);
    }
}

namespace {

// A mesh that notes, for each query its instance hands it, whether the ray
// came in marked coherent.
class CoherenceSpyMesh : public Mesh
{
public:
    bool collide(Ray* ray) const override
    {
        note(*ray);
        return Mesh::collide(ray);
    }
    bool occluded(Ray* ray) const override
    {
        note(*ray);
        return Mesh::occluded(ray);
    }
    mutable int coherentQueries = 0;
    mutable int otherQueries = 0;

private:
    void note(const Ray& ray) const { ++(ray.coherent ? coherentQueries : otherQueries); }
};

} // namespace

// A ray marked coherent (a camera's) takes the branching traversal of a
// large tree and an unmarked one the usual traversal: the same hits bit for
// bit and the same occlusions through the intersector, with the large mesh under
// a turned and scaled instance (its own tree, reached through the mapped
// ray, which keeps the mark) and with it deinstanced into the scene's tree,
// beside a small instanced mesh. The rays: a camera's fan over the scene and
// rays of random origins and directions, some along the axes.
TEST(ArborIntersector, CoherentRaysGiveTheSameHitsAsOthers)
{
    auto context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    const double a = 0.6;
    const Mat3<double> turn(std::cos(a), std::sin(a), 0, -std::sin(a), std::cos(a), 0, 0, 0, 1);
    for (bool deinstanced : {false, true}) {
        SCOPED_TRACE(deinstanced ? "deinstanced" : "instanced");
        // Above the size from which a tree takes the branching traversal.
        auto large = randomMesh<CoherenceSpyMesh>(70000, 11, *context, 0.04);
        large->deinstanced = deinstanced;
        auto small = randomMesh(200, 12, *context);
        std::vector<std::unique_ptr<Instance>> instances;
        instances.push_back(place(large, {1.5, 1, 0.8}, {0.2, -0.1, 0.1}));
        ASSERT_TRUE(instances.back()->transform(turn));
        instances.back()->translation = Vec3<double>(0.2, -0.1, 0.1);
        instances.push_back(place(small, {1, 1, 1}, {0.3, 0.3, 1.5}));
        ArborIntersector intersector;
        ASSERT_TRUE(intersector.build(&instances, *context));

        std::vector<Ray> rays;
        const Vec3<double> eye(0.5, 0.4, -2.0);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                rays.emplace_back(eye, Vec3<double>(-0.5 + 2.0 * (x + 0.5) / 100, -0.6 + 2.0 * (y + 0.5) / 100, 2.0));
        std::mt19937 rng(13);
        std::uniform_real_distribution<double> u(-0.5, 2.0);
        std::normal_distribution<double> g;
        for (int i = 0; i < 10000; ++i) {
            Vec3<double> d(g(rng), g(rng), g(rng));
            if (i % 7 == 3)
                d[rng() % 3] = 0.0;
            rays.emplace_back(Vec3<double>(u(rng), u(rng), u(rng)), d);
        }
        int hits = 0, occlusions = 0;
        for (size_t i = 0; i < rays.size(); ++i) {
            SCOPED_TRACE(i);
            // The mesh's queries that come in marked and those that do not,
            // around each of the two.
            auto queries = [&] { return std::pair(large->coherentQueries, large->otherQueries); };
            Ray plain = rays[i], marked = rays[i];
            marked.coherent = true;
            const auto q0 = queries();
            const bool h = intersector.collide(&plain);
            const auto q1 = queries();
            const bool hm = intersector.collide(&marked);
            const auto q2 = queries();
            ASSERT_NO_FATAL_FAILURE(expectSameRecord(plain, marked, h, hm));
            hits += h;
            // Within a segment: the first hit found in it.
            Ray plainSegment = rays[i];
            plainSegment.tNum = 0.5 * rays[i].direction.length();
            plainSegment.hitDen = 1.0;
            Ray markedSegment = plainSegment;
            markedSegment.coherent = true;
            const bool o = intersector.occluded(&plainSegment);
            const auto q3 = queries();
            const bool om = intersector.occluded(&markedSegment);
            const auto q4 = queries();
            // The two traversals take a blocked segment's lanes in orders
            // of their own, so each may report another of its hits.
            ASSERT_NO_FATAL_FAILURE(expectSameOcclusion(plain, h, 0.5 * rays[i].direction.length(), plainSegment,
                                                        markedSegment, o, om));
            occlusions += o;
            // The mark reaches the instanced mesh as it was given.
            ASSERT_EQ(q1.first, q0.first);
            ASSERT_EQ(q2.second, q1.second);
            ASSERT_EQ(q2.first - q1.first, q1.second - q0.second);
            ASSERT_EQ(q3.first, q2.first);
            ASSERT_EQ(q4.second, q3.second);
            ASSERT_EQ(q4.first - q3.first, q3.second - q2.second);
        }
        EXPECT_GT(hits, 5000);
        EXPECT_GT(occlusions, 1000);
        if (deinstanced) {
            EXPECT_EQ(large->coherentQueries + large->otherQueries, 0);
        } else {
            EXPECT_GT(large->coherentQueries, 5000);
            EXPECT_GT(large->otherQueries, 5000);
        }
    }
}
