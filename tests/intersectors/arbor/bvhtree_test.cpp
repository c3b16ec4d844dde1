#include "intersectors/arbor/bvhtree.h"

#include "common/threadpool.h"
#include "core/preparedata.h"
#include "core/ray.h"
#include "core/renderercontrol.h"
#include "intersectors/arbor/agglombuilder.h"
#include "tests/intersectors/arbor/hitrecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <random>

using GableMath::Vec3;

namespace {

struct Soup
{
    std::vector<Vec3<double>> vertices;
    std::vector<TriIndex> triangles;
};

// Random triangles of random sizes in the unit cube, some of them degenerate.
Soup randomSoup(int count, unsigned seed)
{
    Soup s;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int t = 0; t < count; ++t) {
        Vec3<double> c(u(rng), u(rng), u(rng));
        double size = 0.2 * u(rng) * u(rng);
        int base = static_cast<int>(s.vertices.size());
        for (int k = 0; k < 3; ++k)
            s.vertices.push_back(c + Vec3<double>(u(rng) - 0.5, u(rng) - 0.5, u(rng) - 0.5) * size);
        if (t % 50 == 7) // a zero-area triangle: two corners at one place
            s.vertices.back() = s.vertices[static_cast<size_t>(base)];
        if (t % 50 == 13) // collinear corners
            s.vertices.back() = (s.vertices[static_cast<size_t>(base)] + s.vertices[static_cast<size_t>(base + 1)]) * 0.5;
        s.triangles.emplace_back(base, base + 1, base + 2);
    }
    return s;
}

// A closed tessellated sphere: every edge shared by two triangles.
Soup closedSphere(int rings, int segments, double radius)
{
    Soup s;
    const double pi = 3.14159265358979323846;
    s.vertices.emplace_back(0, 0, -radius);
    for (int r = 1; r < rings; ++r) {
        double th = pi * r / rings - pi / 2;
        for (int k = 0; k < segments; ++k) {
            double ph = 2 * pi * k / segments;
            s.vertices.emplace_back(radius * std::cos(th) * std::cos(ph), radius * std::cos(th) * std::sin(ph),
                                    radius * std::sin(th));
        }
    }
    s.vertices.emplace_back(0, 0, radius);
    auto at = [segments](int r, int k) { return 1 + (r - 1) * segments + (k % segments); };
    const int top = static_cast<int>(s.vertices.size()) - 1;
    for (int k = 0; k < segments; ++k)
        s.triangles.emplace_back(0, at(1, k + 1), at(1, k));
    for (int r = 1; r < rings - 1; ++r)
        for (int k = 0; k < segments; ++k) {
            s.triangles.emplace_back(at(r, k), at(r, k + 1), at(r + 1, k + 1));
            s.triangles.emplace_back(at(r, k), at(r + 1, k + 1), at(r + 1, k));
        }
    for (int k = 0; k < segments; ++k)
        s.triangles.emplace_back(at(rings - 1, k), at(rings - 1, k + 1), top);
    return s;
}

// All triangles in leaves of whole packs, tested one after another without
// any box.
struct BruteForce
{
    std::vector<Arbor::Object> leaves;
    BruteForce(const Arbor::ObjectSource& source)
    {
        std::vector<int> list;
        for (uint32_t i = 0; i < source.primCount(); ++i) {
            list.push_back(static_cast<int>(i));
            if (list.size() == 32 || i + 1 == source.primCount()) {
                leaves.push_back(source.createLeaf(list));
                list.clear();
            }
        }
    }
    bool collide(Ray* ray) const
    {
        bool hit = false;
        for (const auto& l : leaves)
            hit |= l.collide(ray);
        return hit;
    }
};

// Sanitizer builds run a tenth of the rays.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRayDivisor = 10;
#else
constexpr int kRayDivisor = 1;
#endif

Ray randomRay(std::mt19937& rng, const Soup& soup, int mode)
{
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Vec3<double> o(u(rng) * 1.4 - 0.2, u(rng) * 1.4 - 0.2, u(rng) * 1.4 - 0.2);
    Vec3<double> d(u(rng) - 0.5, u(rng) - 0.5, u(rng) - 0.5);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    switch (mode) {
    case 1: { // starting on a surface
        const TriIndex& t = soup.triangles[rng() % soup.triangles.size()];
        double a = u(rng), b = u(rng) * (1 - a);
        o = soup.vertices[static_cast<size_t>(t.i[0])] * (1 - a - b) + soup.vertices[static_cast<size_t>(t.i[1])] * a +
            soup.vertices[static_cast<size_t>(t.i[2])] * b;
        break;
    }
    case 2: // grazing: along an axis or with a zero component
        d[rng() % 3] = 0.0;
        if (rng() % 2)
            d[rng() % 3] = -0.0;
        break;
    case 3: // aimed at a vertex
        d = soup.vertices[rng() % soup.vertices.size()] - o;
        break;
    case 4: // NaN or infinite components
        if (rng() % 2)
            d[rng() % 3] = (rng() % 2) ? nan : inf;
        else
            o[rng() % 3] = (rng() % 2) ? nan : -inf;
        break;
    default:
        break;
    }
    Ray r(o, d);
    if (mode == 1) {
        r.tMinNum = 1e-9;
    }
    return r;
}

void expectSameHit(const Ray& a, const Ray& b, bool ha, bool hb)
{
    ASSERT_EQ(ha, hb);
    if (!ha)
        return;
    // Same distance; the primitive may differ only where two tie exactly.
    double ta = a.tNum / a.hitDen, tb = b.tNum / b.hitDen;
    ASSERT_EQ(ta, tb);
    if (a.hitPrimitive != b.hitPrimitive)
        return;
    EXPECT_EQ(a.uNum, b.uNum);
    EXPECT_EQ(a.vNum, b.vNum);
}

std::unique_ptr<PrepareData> standalone() { return PrepareData::prepareNode(3.8e-7f, 7.8e-7f); }

// The tree's split build over a soup's triangles (the packs keep copies of
// the corners, so the source need not outlive the build).
void splitBuild(Arbor::BvhTree& tree, const Soup& soup, Arbor::Precision precision, const PrepareData& context)
{
    Arbor::MeshBvhObjectSource source(precision, soup.triangles, soup.vertices);
    tree.splitBuild(source, precision, context);
}

} // namespace

TEST(BvhTree, AgreesWithBruteForceOnClosestHitAndOcclusion)
{
    ThreadPool pool(4);
    std::atomic<bool> stop{false};
    RendererControl control(&stop);
    auto context = PrepareData::prepareScene(nullptr, {}, {}, 3.8e-7f, 7.8e-7f, &control, &pool);
    struct Scene
    {
        int triangles;
        int rays;
    };
    // A large soup with fewer rays, a small one with a million, and one small
    // enough for the build of tiny trees.
    for (const Scene& scene : {Scene{3000, 20000}, Scene{250, 500000}, Scene{40, 300000}})
    for (Arbor::Precision precision : {Arbor::Single, Arbor::Double}) {
        SCOPED_TRACE(precision == Arbor::Single ? "single" : "double");
        SCOPED_TRACE(scene.triangles);
        const Soup soup = randomSoup(scene.triangles, 7);
        Arbor::MeshBvhObjectSource source(precision, soup.triangles, soup.vertices);
        Arbor::BvhTree split, agglom;
        split.splitBuild(source, precision, *context);
        agglom.agglomerativeBuild(source, precision, *context);
        BruteForce brute(source);
        std::mt19937 rng(11);
        for (int i = 0; i < scene.rays / kRayDivisor; ++i) {
            int mode = i % 5;
            Ray base = randomRay(rng, soup, mode);
            // Closest hit.
            Ray r1 = base, r2 = base, r3 = base;
            bool h1 = brute.collide(&r1), h2 = split.collide(&r2), h3 = agglom.collide(&r3);
            SCOPED_TRACE(i);
            expectSameHit(r1, r2, h1, h2);
            expectSameHit(r1, r3, h1, h3);
            // Occlusion within a bounded segment.
            Ray o1 = base, o2 = base;
            o1.tNum = o2.tNum = 0.3;
            o1.hitDen = o2.hitDen = 1.0;
            Ray o3 = o2;
            const bool blocked = brute.collide(&o1);
            ASSERT_EQ(blocked, split.collide(&o2));
            // The early-exit query: the same answer, and a hit within range.
            ASSERT_EQ(blocked, split.occluded(&o3));
            if (blocked) {
                ASSERT_GE(o3.tNum / o3.hitDen, o1.tNum / o1.hitDen);
                ASSERT_LT(o3.tNum / o3.hitDen, 0.3);
            }
        }
    }
}

TEST(BvhTree, ClosedMeshHasNoLeaks)
{
    auto context = standalone();
    // Near the origin in both precisions, and far from it in double, where
    // the nodes' float boxes are rounded out to steps of a quarter of the
    // sphere's radius while its triangles keep their double corners.
    struct Case
    {
        Arbor::Precision precision;
        Vec3<double> centre;
    };
    for (const Case& c : {Case{Arbor::Single, Vec3<double>(0, 0, 0)}, Case{Arbor::Double, Vec3<double>(0, 0, 0)},
                          Case{Arbor::Double, Vec3<double>(3.1e6, -2.3e6, 1.7e6)}}) {
        SCOPED_TRACE(c.precision == Arbor::Single ? "single" : "double");
        SCOPED_TRACE(c.centre.x);
        Soup soup = closedSphere(40, 64, 1.0);
        for (auto& v : soup.vertices)
            v = v + c.centre;
        Arbor::BvhTree tree;
        splitBuild(tree, soup, c.precision, *context);
        std::mt19937 rng(3);
        std::normal_distribution<double> g;
        int leaks = 0;
        for (int i = 0; i < 100000; ++i) {
            // From points inside, aimed at edges and along random directions.
            Vec3<double> o = c.centre + Vec3<double>(g(rng) * 0.1, g(rng) * 0.1, g(rng) * 0.1);
            Vec3<double> d(g(rng), g(rng), g(rng));
            if (i % 2) {
                // Aimed at a point of a shared edge.
                const TriIndex& t = soup.triangles[rng() % soup.triangles.size()];
                int k = static_cast<int>(rng() % 3);
                double a = std::uniform_real_distribution<double>(0.01, 0.99)(rng);
                d = soup.vertices[static_cast<size_t>(t.i[k])] * (1 - a) +
                    soup.vertices[static_cast<size_t>(t.i[(k + 1) % 3])] * a - o;
            }
            Ray r(o, d);
            if (!tree.collide(&r))
                ++leaks;
        }
        EXPECT_EQ(leaks, 0);
    }
}

// Rays from far beyond the float range still find the triangles of a double
// tree, whose nodes keep float boxes and mark their unused lanes with the
// float range's ends.
TEST(BvhTree, RaysFromFarAwayFindTheTrianglesOfADoubleTree)
{
    auto context = standalone();
    for (int rows : {3, 400}) {
        SCOPED_TRACE(rows);
        // Rows of small triangles in planes x = const, facing the ray.
        Soup soup;
        for (int i = 0; i < rows; ++i) {
            const int base = static_cast<int>(soup.vertices.size());
            const double y = 2.0 * i, x = 0.25 * (i % 3);
            soup.vertices.emplace_back(x, y, 0.0);
            soup.vertices.emplace_back(x, y + 1.0, 0.0);
            soup.vertices.emplace_back(x, y, 1.0);
            soup.triangles.emplace_back(base, base + 1, base + 2);
        }
        Arbor::BvhTree tree;
        splitBuild(tree, soup, Arbor::Double, *context);
        for (double far : {1e3, 1e40, 1e60, 1e200})
            for (int i = 0; i < rows; ++i) {
                Ray r(Vec3<double>(far, 2.0 * i + 0.25, 0.25), Vec3<double>(-1, 0, 0));
                ASSERT_TRUE(tree.collide(&r)) << far << " row " << i;
                EXPECT_EQ(r.hitPrimitive, i);
                Ray o(Vec3<double>(far, 2.0 * i + 0.25, 0.25), Vec3<double>(-1, 0, 0));
                EXPECT_TRUE(tree.occluded(&o)) << far << " row " << i;
            }
    }
}

// A double tree's nodes keep float boxes, while its rays start from double
// origins. Rays that start a hair in front of small triangles, at origins no
// float holds (around powers of two, where the float step changes, and far
// from the origin, where it is coarse), find what testing every triangle
// finds: the boxes' test never drops a hit the double triangles hold (a box
// test from the nearest float origin would).
TEST(BvhTree, RaysFromOriginsNoFloatHoldsFindTheTrianglesJustInFront)
{
    auto context = standalone();
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (double place : {1.0, 1024.0, -2048.0, 3.1e6}) {
        SCOPED_TRACE(place);
        // Triangles of a thousandth of a float step to a few steps across,
        // scattered over a few steps around the place on every axis.
        const double step = std::fabs(place) * 0x1p-23;
        Soup soup;
        std::vector<Vec3<double>> centres;
        for (int i = 0; i < 300; ++i) {
            const Vec3<double> c(place + 8 * step * u(rng), place + 8 * step * u(rng), place + 8 * step * u(rng));
            const double size = step * std::pow(10.0, 2.0 * u(rng) - 1.5);
            const int base = static_cast<int>(soup.vertices.size());
            for (int k = 0; k < 3; ++k)
                soup.vertices.push_back(c + Vec3<double>(u(rng), u(rng), u(rng)) * size);
            soup.triangles.emplace_back(base, base + 1, base + 2);
            centres.push_back((soup.vertices[static_cast<size_t>(base)] + soup.vertices[static_cast<size_t>(base + 1)] +
                               soup.vertices[static_cast<size_t>(base + 2)]) /
                              3.0);
        }
        Arbor::MeshBvhObjectSource source(Arbor::Double, soup.triangles, soup.vertices);
        Arbor::BvhTree tree;
        tree.splitBuild(source, Arbor::Double, *context);
        BruteForce brute(source);
        int hits = 0;
        for (int i = 0; i < 20000 / kRayDivisor; ++i) {
            // At a triangle's centre from a point a small share of a float
            // step away, along an axis or obliquely.
            const Vec3<double>& target = centres[rng() % centres.size()];
            Vec3<double> d(u(rng), u(rng), u(rng));
            if (i % 3 == 0) {
                d = Vec3<double>(0, 0, 0);
                d[static_cast<int>(rng() % 3)] = u(rng) < 0 ? -1.0 : 1.0;
            }
            const double away = step * std::pow(10.0, 2.0 * u(rng) - 2.5);
            Ray base(target - d.normalized() * away, d);
            if (i % 2)
                base.tMinNum = away * 1e-3;
            Ray r1 = base, r2 = base;
            const bool h1 = brute.collide(&r1), h2 = tree.collide(&r2);
            SCOPED_TRACE(i);
            expectSameHit(r1, r2, h1, h2);
            Ray o = base;
            ASSERT_EQ(h1, tree.occluded(&o));
            hits += h1;
        }
        // Most rays meet their triangle (the others miss degenerate ones or
        // pass a shared point by a rounding).
        EXPECT_GT(hits, 20000 / kRayDivisor / 2);
    }
}

// A double tree's boxes are tested in float, where the inverse of a
// direction component below the float range's reciprocal is infinite: rays
// that run almost along an axis, from origins a subnormal away from a box's
// planes at zero, still find what testing every triangle finds (an infinite
// factor times the zero difference of an origin rounded onto a plane would
// make a NaN distance that misses the box).
TEST(BvhTree, RaysAlmostAlongAnAxisFindTheTrianglesOfADoubleTree)
{
    auto context = standalone();
    // Two rows of unit triangles facing +z, in the quadrant x, y >= 0 and in
    // the one of x <= 0, with corners on the planes x = 0 and y = 0.
    // More than a tree that stays in the first-level cache holds: such a
    // tree tests its boxes in double.
    Soup soup;
    for (int i = 0; i < 96; ++i) {
        const int base = static_cast<int>(soup.vertices.size());
        const double z = 1.0 + i, side = (i % 2) ? -1.0 : 1.0;
        soup.vertices.emplace_back(0.0, 0.0, z);
        soup.vertices.emplace_back(side, 0.0, z);
        soup.vertices.emplace_back(0.0, 1.0, z);
        soup.triangles.emplace_back(base, base + 1, base + 2);
    }
    Arbor::MeshBvhObjectSource source(Arbor::Double, soup.triangles, soup.vertices);
    Arbor::BvhTree tree;
    tree.splitBuild(source, Arbor::Double, *context);
    ASSERT_EQ(tree.rootObject().kind(), Arbor::Object::InnerDouble);
    BruteForce brute(source);
    const double tiny = std::numeric_limits<double>::denorm_min();
    int hits = 0;
    for (double ox : {-1e-45, -0x1p-149, -0x1p-150, -1e-300, -tiny, 0.0, tiny, 1e-45, 0x1p-149})
        for (double dx : {1e-40, -1e-40, 3e-39, -3e-39, 1e-300, -1e-300, 0.0, -0.0})
            for (double dy : {0.0, 1e-41})
                for (double oz : {0.0, 40.5}) {
                    SCOPED_TRACE(testing::Message() << ox << " " << dx << " " << dy << " " << oz);
                    const Ray base(Vec3<double>(ox, 0.25 * tiny, oz), Vec3<double>(dx, dy, 1.0));
                    Ray r1 = base, r2 = base, o = base;
                    const bool h1 = brute.collide(&r1), h2 = tree.collide(&r2);
                    expectSameHit(r1, r2, h1, h2);
                    ASSERT_EQ(h1, tree.occluded(&o));
                    hits += h1;
                }
    EXPECT_GT(hits, 100);
}

// A ray that runs along z in the plane of a box face (x or y a grid line,
// a zero direction component on that axis) touches that box: the boxes of
// a square grid of triangles all have faces on its lines, and rays along
// those lines hit the triangles' edges and corners there. For trees of both
// precisions, small (kept in the first-level cache, a double one testing its
// boxes in double) and large.
TEST(BvhTree, RaysInTheFacePlanesOfBoxesFindTheEdgesThere)
{
    auto context = standalone();
    for (int side : {4, 16})
        for (Arbor::Precision precision : {Arbor::Single, Arbor::Double}) {
            SCOPED_TRACE(testing::Message() << side << " squares a side, precision " << precision);
            // Unit squares in the plane z = 0, two triangles each, corners on
            // integer coordinates from -side / 2 to side / 2.
            Soup soup;
            const int n = side + 1;
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i)
                    soup.vertices.emplace_back(i - side / 2, j - side / 2, 0.0);
            for (int j = 0; j < side; ++j)
                for (int i = 0; i < side; ++i) {
                    const int a = j * n + i;
                    soup.triangles.emplace_back(a, a + 1, a + n + 1);
                    soup.triangles.emplace_back(a, a + n + 1, a + n);
                }
            Arbor::MeshBvhObjectSource source(precision, soup.triangles, soup.vertices);
            Arbor::BvhTree tree;
            tree.splitBuild(source, precision, *context);
            ASSERT_NE(tree.rootObject().kind(), Arbor::Object::PacksFloat);
            ASSERT_NE(tree.rootObject().kind(), Arbor::Object::PacksDouble);
            BruteForce brute(source);
            // On a line x = 1 (y = 0.25 and 1.5 inside squares), on a line
            // y = -1, and on a corner; from either side, with either sign of
            // the zero components.
            for (Vec3<double> at : {Vec3<double>(1.0, 0.25, 0.0), Vec3<double>(1.0, 1.5, 0.0),
                                    Vec3<double>(-0.5, -1.0, 0.0), Vec3<double>(-1.0, 1.0, 0.0)})
                for (double dz : {1.0, -1.0})
                    for (double zero : {0.0, -0.0}) {
                        SCOPED_TRACE(testing::Message() << at.x << " " << at.y << " " << dz << " " << zero);
                        const Ray base(Vec3<double>(at.x, at.y, -2.0 * dz), Vec3<double>(zero, zero, dz));
                        Ray r1 = base, r2 = base, o = base;
                        ASSERT_TRUE(brute.collide(&r1));
                        expectSameHit(r1, r2, true, tree.collide(&r2));
                        EXPECT_TRUE(tree.occluded(&o));
                    }
        }
}

TEST(BvhTree, EmptyTreesAndStatistics)
{
    auto context = standalone();
    Soup empty;
    Arbor::MeshBvhObjectSource none(Arbor::Double, empty.triangles, empty.vertices);
    Arbor::BvhTree tree;
    tree.splitBuild(none, Arbor::Double, *context);
    Ray r(Vec3<double>(0, 0, 0), Vec3<double>(1, 0, 0));
    Ray before = r;
    EXPECT_FALSE(tree.collide(&r));
    EXPECT_EQ(r.tNum, before.tNum);
    EXPECT_EQ(r.hitDen, before.hitDen);
    EXPECT_EQ(tree.maxDepth(0), 0);
    EXPECT_EQ(tree.memSize(), 0);

    // A handful of triangles is one leaf.
    Soup few = randomSoup(4, 1);
    Arbor::MeshBvhObjectSource small(Arbor::Double, few.triangles, few.vertices);
    tree.splitBuild(small, Arbor::Double, *context);
    EXPECT_EQ(tree.rootObject().kind(), Arbor::Object::PacksDouble);
    EXPECT_EQ(tree.maxDepth(0), 1);
    EXPECT_EQ(tree.rootObject().leafSize(), 1);

    // An unknown precision leaves the tree empty, replacing the earlier one.
    tree.splitBuild(small, static_cast<Arbor::Precision>(2), *context);
    EXPECT_EQ(tree.rootObject().kind(), Arbor::Object::Empty);
}

TEST(BvhTree, NodesAndLeavesLiveInTheTreesArena)
{
    auto context = standalone();
    // A small mesh takes one small chunk, not a large block.
    const Soup few = randomSoup(40, 2);
    Arbor::MeshBvhObjectSource small(Arbor::Single, few.triangles, few.vertices);
    Arbor::BvhTree tree;
    tree.splitBuild(small, Arbor::Single, *context);
    ASSERT_EQ(tree.rootObject().kind(), Arbor::Object::InnerFloat);
    EXPECT_TRUE(tree.rootObject().borrowed());
    EXPECT_GE(tree.reservedSize(), static_cast<size_t>(tree.memSize()));
    EXPECT_LE(tree.reservedSize(), size_t(16) << 10);

    // A large one packs its parts densely.
    const Soup many = randomSoup(100000, 3);
    Arbor::MeshBvhObjectSource large(Arbor::Single, many.triangles, many.vertices);
    tree.splitBuild(large, Arbor::Single, *context);
    EXPECT_GE(tree.reservedSize(), static_cast<size_t>(tree.memSize()));
    EXPECT_LE(tree.reservedSize(), static_cast<size_t>(tree.memSize()) * 5 / 4 + (size_t(2) << 20));
}

TEST(BvhTree, BorrowedNodesStillFreeWhatTheirChildrenOwn)
{
    // Parts made outside an arena scope are owned by their handles, also
    // below a node that lives in an arena.
    Arbor::TreeArena arena(1000);
    Arbor::Object root;
    {
        const Arbor::ArenaScope scope(&arena);
        Arbor::newInnerNode<float>(root);
    }
    ASSERT_TRUE(root.borrowed());
    auto* node = static_cast<Arbor::InnerNode<float>*>(root.payload());
    Arbor::newPacks<PrebakedTrianglePack<float, 8>>(2, Arbor::Object::PacksFloat, node->children[0]);
    Arbor::newSingleInstance(node->children[1]);
    EXPECT_FALSE(node->children[0].borrowed());
    EXPECT_FALSE(node->children[1].borrowed());
    root.reset(); // the leak checker reports the packs and the record if they stay
    EXPECT_EQ(root.kind(), Arbor::Object::Empty);
}

// A chain of inner nodes, alternately owned by their handles (made outside
// an arena) and borrowed from an arena, down to a leaf of one triangle per
// side of the chain's box: traversal takes both kinds of node the same way,
// in a tree small enough to stay in the cache and through the usual call.
template <class T, int N>
void expectMixedOwnershipChainHits()
{
    using Pack = PrebakedTrianglePack<T, N>;
    Arbor::TreeArena arena(1 << 16);
    Arbor::Object root;
    Arbor::Object* handle = &root;
    for (int level = 0; level < 6; ++level) {
        Arbor::InnerNode<T>* node;
        if (level % 2) {
            const Arbor::ArenaScope scope(&arena);
            node = Arbor::newInnerNode<T>(*handle);
        } else {
            node = Arbor::newInnerNode<T>(*handle);
        }
        ASSERT_EQ(handle->borrowed(), level % 2 == 1);
        for (int lane = 0; lane < 4; ++lane)
            node->boxes.clearLane(lane);
        // The chain goes on in lane 2 (the lower lanes stay empty, so the
        // pick of the lane to visit has to pass them over).
        node->boxes.setLane(2, AABB<T>(Vec3<T>(-1, -1, -1), Vec3<T>(1, 1, 1)));
        handle = &node->children[2];
    }
    Pack* pack = Arbor::newPacks<Pack>(1, sizeof(T) == 4 ? Arbor::Object::PacksFloat : Arbor::Object::PacksDouble,
                                       *handle);
    pack->last = 1;
    pack->setLane(N - 1, T(-1), T(-1), T(0.5), T(1), T(-1), T(0.5), T(0), T(1), T(0.5), nullptr, 41);
    for (const bool resident : {false, true}) {
        Ray r(Vec3<double>(0, 0, -3), Vec3<double>(0, 0, 1));
        ASSERT_TRUE(resident ? root.collideResident(&r) : root.collide(&r));
        EXPECT_EQ(r.hitPrimitive, 41);
        EXPECT_NEAR(r.tNum / r.hitDen, 3.5, 1e-6);
        Ray shadow(Vec3<double>(0, 0, -3), Vec3<double>(0, 0, 1));
        EXPECT_TRUE(resident ? root.occludedResident(&shadow) : root.occluded(&shadow));
        Ray beside(Vec3<double>(0.9, 0.9, -3), Vec3<double>(0, 0, 1));
        EXPECT_FALSE(resident ? root.collideResident(&beside) : root.collide(&beside));
    }
    root.reset();
}

TEST(BvhTree, NodesTheHeapOwnsTraverseLikeArenaNodes)
{
    expectMixedOwnershipChainHits<float, 8>();
    expectMixedOwnershipChainHits<double, 4>();
}

// One node over up to four one-triangle leaves stacked along a ray, for
// every set of filled lanes and with each lane in turn the nearest: the
// lanes a box test hits are picked (by selects in large trees, by branches
// in small ones) and visited nearest first, so the ray reports the nearest
// leaf's triangle and the far ones it passes through never replace it.
template <class T, int N>
void expectEveryLaneSetGivesTheNearestLeaf()
{
    using Pack = PrebakedTrianglePack<T, N>;
    constexpr int packKind = sizeof(T) == 4 ? Arbor::Object::PacksFloat : Arbor::Object::PacksDouble;
    for (unsigned lanes = 1; lanes < 16; ++lanes) {
        for (int turn = 0; turn < 4; ++turn) {
            Arbor::Object root;
            Arbor::InnerNode<T>* node = Arbor::newInnerNode<T>(root);
            int nearest = -1;
            double nearestZ = 0.0;
            for (int lane = 0; lane < 4; ++lane) {
                node->boxes.clearLane(lane);
                if (!((lanes >> lane) & 1u))
                    continue;
                const T z = T(1 + (lane + turn) % 4);
                node->boxes.setLane(lane, AABB<T>(Vec3<T>(-1, -1, z - T(0.25)), Vec3<T>(1, 1, z + T(0.25))));
                Pack* pack = Arbor::newPacks<Pack>(1, packKind, node->children[lane]);
                pack->last = 1;
                pack->setLane(lane % N, T(-1), T(-1), z, T(1), T(-1), z, T(0), T(1), z, nullptr, 10 + lane);
                if (nearest < 0 || z < nearestZ) {
                    nearest = lane;
                    nearestZ = z;
                }
            }
            for (const bool resident : {false, true}) {
                SCOPED_TRACE(testing::Message() << "lanes " << lanes << ", turn " << turn << ", resident " << resident);
                Ray r(Vec3<double>(0, 0, -3), Vec3<double>(0, 0, 1));
                ASSERT_TRUE(resident ? root.collideResident(&r) : root.collide(&r));
                EXPECT_EQ(r.hitPrimitive, 10 + nearest);
                EXPECT_NEAR(r.tNum / r.hitDen, nearestZ + 3.0, 1e-6);
                Ray shadow(Vec3<double>(0, 0, -3), Vec3<double>(0, 0, 1));
                EXPECT_TRUE(resident ? root.occludedResident(&shadow) : root.occluded(&shadow));
                // A ray from the far side meets the leaves in the other order.
                Ray back(Vec3<double>(0, 0, 8), Vec3<double>(0, 0, -1));
                ASSERT_TRUE(resident ? root.collideResident(&back) : root.collide(&back));
                int farthest = -1;
                for (int lane = 0; lane < 4; ++lane)
                    if (((lanes >> lane) & 1u) && (farthest < 0 || (lane + turn) % 4 > (farthest + turn) % 4))
                        farthest = lane;
                EXPECT_EQ(back.hitPrimitive, 10 + farthest);
                Ray beside(Vec3<double>(0.9, 0.9, -3), Vec3<double>(0, 0, 1));
                EXPECT_FALSE(resident ? root.collideResident(&beside) : root.collide(&beside));
            }
        }
    }
}

TEST(BvhTree, EveryLaneSetGivesTheNearestLeaf)
{
    expectEveryLaneSetGivesTheNearestLeaf<float, 8>();
    expectEveryLaneSetGivesTheNearestLeaf<double, 4>();
}

TEST(BvhTree, StopRequestGivesAnEmptyTree)
{
    std::atomic<bool> stop{true};
    RendererControl control(&stop);
    auto context = PrepareData::prepareScene(nullptr, {}, {}, 3.8e-7f, 7.8e-7f, &control, nullptr);
    const Soup soup = randomSoup(200, 5);
    Arbor::MeshBvhObjectSource source(Arbor::Single, soup.triangles, soup.vertices);
    Arbor::BvhTree tree;
    tree.splitBuild(source, Arbor::Single, *context);
    EXPECT_EQ(tree.rootObject().kind(), Arbor::Object::Empty);
}

TEST(BvhTree, CoincidentCentresFallBackToTheAgglomerativeBuilder)
{
    auto context = standalone();
    // 3000 copies of one triangle: no split exists.
    Soup s;
    s.vertices = {Vec3<double>(0, 0, 0), Vec3<double>(1, 0, 0), Vec3<double>(0, 1, 0)};
    for (int i = 0; i < 3000; ++i)
        s.triangles.emplace_back(0, 1, 2);
    Arbor::MeshBvhObjectSource source(Arbor::Single, s.triangles, s.vertices);
    Arbor::BvhTree tree;
    tree.splitBuild(source, Arbor::Single, *context);
    ASSERT_NE(tree.rootObject().kind(), Arbor::Object::Empty);
    Ray r(Vec3<double>(0.2, 0.2, 1), Vec3<double>(0, 0, -1));
    EXPECT_TRUE(tree.collide(&r));
    EXPECT_DOUBLE_EQ(r.tNum / r.hitDen, 1.0);
}

TEST(BvhTree, ThousandsOfCopiesAtAFewSpotsTraceLikeBruteForce)
{
    ThreadPool pool(3);
    std::atomic<bool> stop{false};
    RendererControl control(&stop);
    auto context = PrepareData::prepareScene(nullptr, {}, {}, 3.8e-7f, 7.8e-7f, &control, &pool);
    // Random triangles, and three of them copied 1500, 700 and 600 times
    // (copies of one object placed at one spot): more copies than a leaf
    // takes, so the split build hands them to the agglomerative builder.
    Soup soup = randomSoup(300, 5);
    const int copied[3] = {4, 9, 17}, times[3] = {1500, 700, 600};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < times[c]; ++k)
            soup.triangles.push_back(soup.triangles[static_cast<size_t>(copied[c])]);
    for (Arbor::Precision precision : {Arbor::Single, Arbor::Double}) {
        SCOPED_TRACE(precision == Arbor::Single ? "single" : "double");
        Arbor::MeshBvhObjectSource source(precision, soup.triangles, soup.vertices);
        Arbor::BvhTree split, agglom;
        split.splitBuild(source, precision, *context);
        agglom.agglomerativeBuild(source, precision, *context);
        BruteForce brute(source);
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        int onCopies = 0;
        for (int i = 0; i < 6000 / kRayDivisor; ++i) {
            Ray base = randomRay(rng, soup, i % 5);
            if (i % 2) {
                // Aimed at a point of one of the copied triangles.
                const TriIndex& t = soup.triangles[static_cast<size_t>(copied[i % 3])];
                const double a = u(rng), b = u(rng) * (1 - a);
                const Vec3<double> p = soup.vertices[static_cast<size_t>(t.i[0])] * (1 - a - b) +
                                       soup.vertices[static_cast<size_t>(t.i[1])] * a +
                                       soup.vertices[static_cast<size_t>(t.i[2])] * b;
                const Vec3<double> o(u(rng) * 1.4 - 0.2, u(rng) * 1.4 - 0.2, u(rng) * 1.4 - 0.2);
                base = Ray(o, p - o);
            }
            Ray r1 = base, r2 = base, r3 = base;
            const bool h1 = brute.collide(&r1), h2 = split.collide(&r2), h3 = agglom.collide(&r3);
            SCOPED_TRACE(i);
            expectSameHit(r1, r2, h1, h2);
            expectSameHit(r1, r3, h1, h3);
            onCopies += h1 && (r1.hitPrimitive >= 300 || std::count(copied, copied + 3, r1.hitPrimitive) > 0);
            Ray o1 = base, o2 = base;
            o1.tNum = o2.tNum = 0.3;
            o1.hitDen = o2.hitDen = 1.0;
            ASSERT_EQ(brute.collide(&o1), split.occluded(&o2));
        }
        // The copies were hit, often.
        EXPECT_GT(onCopies, 6000 / kRayDivisor / 10);
    }
}

// Walks a tree of packs, recording for each filled lane the box its
// primitive has there: the intersection of the boxes of all the lane's
// ancestors.
template <class T, class Pack>
void collectLanes(const Arbor::Object& o, const AABB<double>& within, std::vector<std::vector<AABB<double>>>& boxes)
{
    constexpr int node = sizeof(T) == 4 ? Arbor::Object::InnerFloat : Arbor::Object::InnerDouble;
    constexpr int lanes = sizeof(Pack::primitive) / sizeof(int32_t);
    if (o.kind() == node) {
        const auto* n = static_cast<const Arbor::InnerNode<T>*>(o.payload());
        for (int i = 0; i < 4; ++i) {
            if (n->children[i].kind() == Arbor::Object::Empty)
                continue;
            AABB<double> box = within;
            for (int a = 0; a < 3; ++a) {
                box.min[a] = std::max(box.min[a], static_cast<double>(n->boxes.lower(a)[i]));
                box.max[a] = std::min(box.max[a], static_cast<double>(n->boxes.upper(a)[i]));
            }
            collectLanes<T, Pack>(n->children[i], box, boxes);
        }
        return;
    }
    ASSERT_EQ(o.kind(), sizeof(T) == 4 ? Arbor::Object::PacksFloat : Arbor::Object::PacksDouble);
    for (const Pack* p = static_cast<const Pack*>(o.payload());; ++p) {
        for (int l = 0; l < lanes; ++l) {
            if (p->p0x[l] == 0 && p->p0y[l] == 0 && p->p0z[l] == 0 && p->p1x[l] == 0 && p->p1y[l] == 0 &&
                p->p1z[l] == 0 && p->p2x[l] == 0 && p->p2y[l] == 0 && p->p2z[l] == 0)
                continue; // an unused lane
            ASSERT_GE(p->primitive[l], 0);
            ASSERT_LT(static_cast<size_t>(p->primitive[l]), boxes.size());
            boxes[static_cast<size_t>(p->primitive[l])].push_back(within);
        }
        if (p->last)
            break;
    }
}

// Every primitive of the tree in at least one leaf, and every point of its
// triangle (in the tree's precision: the corners as the packs hold them) in
// the box of one of its leaves; spatial splits may put a triangle in several
// leaves, each box holding a part of it, but add at most a quarter more.
template <class T, class Pack>
void expectTrianglesCovered(const Arbor::BvhTree& tree, const Soup& soup)
{
    std::vector<std::vector<AABB<double>>> boxes(soup.triangles.size());
    AABB<double> all(Vec3<double>(-std::numeric_limits<double>::max()), Vec3<double>(std::numeric_limits<double>::max()));
    collectLanes<T, Pack>(tree.rootObject(), all, boxes);
    size_t lanes = 0;
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (size_t i = 0; i < soup.triangles.size(); ++i) {
        ASSERT_FALSE(boxes[i].empty()) << i;
        lanes += boxes[i].size();
        Vec3<double> c[3];
        for (int k = 0; k < 3; ++k)
            c[k] = Vec3<double>(Vec3<T>(soup.vertices[static_cast<size_t>(soup.triangles[i].i[k])]));
        for (int s = 0; s < 24; ++s) {
            // The corners, edge midpoints and the centre, then random points.
            double a = s < 3 ? (s == 0) : s < 6 ? 0.5 * (s != 3) : s == 6 ? 1.0 / 3 : u(rng);
            double b = s < 3 ? (s == 1) : s < 6 ? 0.5 * (s != 4) : s == 6 ? 1.0 / 3 : u(rng) * (1 - a);
            const Vec3<double> q = c[0] * a + c[1] * b + c[2] * (1 - a - b);
            bool inside = false;
            for (const auto& box : boxes[i])
                inside |= q.x >= box.min.x && q.x <= box.max.x && q.y >= box.min.y && q.y <= box.max.y &&
                          q.z >= box.min.z && q.z <= box.max.z;
            ASSERT_TRUE(inside) << "triangle " << i << " point " << s;
        }
    }
    EXPECT_LE(lanes, soup.triangles.size() * 5 / 4);
}

TEST(BvhTree, LargeTreesHoldEveryTriangleInsideTheBoxesOfItsLeaves)
{
    // Large lists are binned and partitioned in slices; the partition must
    // not lose a primitive and must bound each side.
    const Soup soup = randomSoup(90000, 5);
    ThreadPool pool(3);
    auto pooled = PrepareData::prepareScene(nullptr, {}, {}, 3.8e-7f, 7.8e-7f, nullptr, &pool);
    auto alone = standalone();
    for (const PrepareData* context : {pooled.get(), alone.get()})
        for (Arbor::Precision precision : {Arbor::Single, Arbor::Double}) {
            SCOPED_TRACE(precision == Arbor::Single ? "single" : "double");
            Arbor::BvhTree tree;
            splitBuild(tree, soup, precision, *context);
            if (precision == Arbor::Single)
                expectTrianglesCovered<float, PrebakedTrianglePack<float, 8>>(tree, soup);
            else
                expectTrianglesCovered<double, PrebakedTrianglePack<double, 4>>(tree, soup);
        }
}

namespace {

// A mesh whose leaf holding one given triangle cannot be made (memory
// running out).
class FailingSource : public Arbor::MeshBvhObjectSource
{
public:
    FailingSource(Arbor::Precision precision, const Soup& soup, int failing)
        : MeshBvhObjectSource(precision, soup.triangles, soup.vertices), m_failing(failing)
    {
    }
    Arbor::Object createLeaf(const std::vector<int>& indices) const override
    {
        if (std::find(indices.begin(), indices.end(), m_failing) != indices.end())
            throw std::bad_alloc();
        return MeshBvhObjectSource::createLeaf(indices);
    }

private:
    int m_failing;
};

} // namespace

// A leaf that cannot be made, on whichever thread builds it (the subtrees of
// a large tree are jobs of the pool), fails the whole build with its
// exception once every job has ended: no job outlives the build, and no tree
// comes out with a subtree missing. The same tree then builds whole.
TEST(BvhTree, AFailingLeafFailsTheWholeBuild)
{
    const Soup soup = randomSoup(60000, 9);
    ThreadPool pool(4);
    auto pooled = PrepareData::prepareScene(nullptr, {}, {}, 3.8e-7f, 7.8e-7f, nullptr, &pool);
    auto alone = standalone();
    std::mt19937 rng(3);
    for (const PrepareData* context : {pooled.get(), alone.get()})
        for (int k = 0; k < 6; ++k) {
            const int failing = static_cast<int>(rng() % soup.triangles.size());
            SCOPED_TRACE(testing::Message() << (context == alone.get() ? "alone" : "pooled") << ", triangle "
                                            << failing);
            FailingSource source(Arbor::Single, soup, failing);
            Arbor::BvhTree tree;
            EXPECT_THROW(tree.splitBuild(source, Arbor::Single, *context), std::bad_alloc);
            // Nothing of the build is left queued or running, and no job failed:
            // the exception carried the failure.
            EXPECT_TRUE(pool.sync());
        }
    Arbor::BvhTree tree;
    splitBuild(tree, soup, Arbor::Single, *pooled);
    expectTrianglesCovered<float, PrebakedTrianglePack<float, 8>>(tree, soup);
}

TEST(BvhTree, PoolDoesNotChangeTheTree)
{
    // Above 2^14 primitives the binning, and above 2^15 the partitions (by
    // object and spatial) and the moves of the room, run in slices on the
    // pool, and subtrees of 2048 or more are built as jobs: the tree must
    // come out the same on any number of workers and without a pool.
    const Soup soup = randomSoup(270000, 21);
    auto alone = standalone();
    for (Arbor::Precision precision : {Arbor::Single, Arbor::Double}) {
        SCOPED_TRACE(precision == Arbor::Single ? "single" : "double");
        Arbor::MeshBvhObjectSource source(precision, soup.triangles, soup.vertices);
        Arbor::BvhTree reference;
        reference.splitBuild(source, precision, *alone);
        for (unsigned workers : {1u, 4u, 7u}) {
            SCOPED_TRACE(workers);
            ThreadPool pool(workers);
            auto pooled = PrepareData::prepareScene(nullptr, {}, {}, 3.8e-7f, 7.8e-7f, nullptr, &pool);
            Arbor::BvhTree a;
            a.splitBuild(source, precision, *pooled);
            EXPECT_EQ(a.boundingBox(), reference.boundingBox());
            EXPECT_EQ(a.memSize(), reference.memSize());
            EXPECT_EQ(a.maxDepth(0), reference.maxDepth(0));
            EXPECT_EQ(a.rootObject().sumDepth(0), reference.rootObject().sumDepth(0));
            std::mt19937 rng(4);
            for (int i = 0; i < 2000; ++i) {
                Ray base = randomRay(rng, soup, i % 5);
                Ray ra = base, rb = base;
                bool ha = a.collide(&ra), hb = reference.collide(&rb);
                ASSERT_EQ(ha, hb);
                if (ha) {
                    // The same tree: even exact ties resolve alike.
                    ASSERT_EQ(ra.hitPrimitive, rb.hitPrimitive);
                    ASSERT_EQ(ra.tNum, rb.tNum);
                    ASSERT_EQ(ra.hitDen, rb.hitDen);
                }
            }
        }
    }
}

TEST(BvhTree, WallsOfASmallRoomAreLeavesOfTheirOwnAndHoldEveryRay)
{
    // The six walls of the unit cube, two triangles each (wall w holds
    // primitives 2w and 2w + 1). Any two walls span the whole cube, so no
    // surface-area split of them is cheaper than one leaf; as leaves of
    // their own (flat boxes) a ray from inside enters only the one it hits.
    using V = Vec3<double>;
    const V c[8] = {V(0, 0, 0), V(1, 0, 0), V(1, 1, 0), V(0, 1, 0), V(0, 0, 1), V(1, 0, 1), V(1, 1, 1), V(0, 1, 1)};
    const int quads[6][4] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 3, 7}, {1, 5, 6, 2}, {4, 5, 1, 0}, {3, 2, 6, 7}};
    Soup room;
    room.vertices.assign(c, c + 8);
    for (const auto& q : quads) {
        room.triangles.emplace_back(q[0], q[1], q[2]);
        room.triangles.emplace_back(q[0], q[2], q[3]);
    }
    auto context = standalone();
    for (Arbor::Precision precision : {Arbor::Single, Arbor::Double}) {
        SCOPED_TRACE(precision == Arbor::Single ? "single" : "double");
        Arbor::BvhTree tree;
        splitBuild(tree, room, precision, *context);
        if (precision == Arbor::Double) {
            // Every leaf holds the triangles of one wall (lanes of no
            // geometry fill its pack).
            int leaves = 0;
            std::vector<const Arbor::Object*> open{&tree.rootObject()};
            while (!open.empty()) {
                const Arbor::Object* o = open.back();
                open.pop_back();
                if (o->kind() == Arbor::Object::InnerDouble) {
                    for (const Arbor::Object& ch : static_cast<const Arbor::InnerNode<double>*>(o->payload())->children)
                        open.push_back(&ch);
                    continue;
                }
                if (o->kind() == Arbor::Object::Empty)
                    continue;
                ASSERT_EQ(o->kind(), Arbor::Object::PacksDouble);
                ASSERT_EQ(o->leafSize(), 1);
                ++leaves;
                const auto* pack = static_cast<const PrebakedTrianglePack<double, 4>*>(o->payload());
                int wall = -1;
                for (int l = 0; l < 4; ++l) {
                    const bool empty = pack->p0x[l] == 0 && pack->p0y[l] == 0 && pack->p0z[l] == 0 &&
                                       pack->p1x[l] == 0 && pack->p1y[l] == 0 && pack->p1z[l] == 0 &&
                                       pack->p2x[l] == 0 && pack->p2y[l] == 0 && pack->p2z[l] == 0;
                    if (empty)
                        continue;
                    if (wall < 0)
                        wall = pack->primitive[l] / 2;
                    EXPECT_EQ(pack->primitive[l] / 2, wall);
                }
            }
            EXPECT_EQ(leaves, 6);
        }
        // Rays from inside, half of them aimed at points of the edges two
        // walls share, all stay in.
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::normal_distribution<double> g;
        int leaks = 0;
        for (int i = 0; i < 200000 / kRayDivisor; ++i) {
            const V o(0.02 + 0.96 * u(rng), 0.02 + 0.96 * u(rng), 0.02 + 0.96 * u(rng));
            V d(g(rng), g(rng), g(rng));
            if (i % 2) {
                const TriIndex& t = room.triangles[rng() % room.triangles.size()];
                const int k = static_cast<int>(rng() % 3);
                const double a = u(rng);
                d = room.vertices[static_cast<size_t>(t.i[k])] * (1 - a) +
                    room.vertices[static_cast<size_t>(t.i[(k + 1) % 3])] * a - o;
            }
            Ray r(o, d), s(o, d);
            if (!tree.collide(&r) || !tree.occluded(&s))
                ++leaks;
        }
        EXPECT_EQ(leaks, 0);
    }
}

TEST(BvhTree, SmallRangesFillTheirNodesWhereThatCostsLess)
{
    // Two far groups of four touching unit cells, eight triangles each (a
    // leaf of one pack per cell). A ray that meets a group meets most of
    // it, so three nodes hold the eight leaves at less cost than opening
    // both groups at the root into four nodes of two leaves each (five).
    Soup s;
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (double group : {0.0, 100.0})
        for (int cell = 0; cell < 4; ++cell)
            for (int t = 0; t < 8; ++t) {
                const int base = static_cast<int>(s.vertices.size());
                for (int k = 0; k < 3; ++k)
                    s.vertices.emplace_back(group + cell + u(rng), u(rng), u(rng));
                s.triangles.emplace_back(base, base + 1, base + 2);
            }
    auto context = standalone();
    Arbor::MeshBvhObjectSource source(Arbor::Single, s.triangles, s.vertices);
    Arbor::BvhTree tree;
    tree.splitBuild(source, Arbor::Single, *context);
    int nodes = 0, leaves = 0;
    std::vector<const Arbor::Object*> open{&tree.rootObject()};
    while (!open.empty()) {
        const Arbor::Object* o = open.back();
        open.pop_back();
        if (o->kind() == Arbor::Object::InnerFloat) {
            ++nodes;
            for (const Arbor::Object& c : static_cast<const Arbor::InnerNode<float>*>(o->payload())->children)
                open.push_back(&c);
        } else if (o->kind() == Arbor::Object::PacksFloat) {
            ++leaves;
            EXPECT_EQ(o->leafSize(), 1);
        }
    }
    EXPECT_EQ(leaves, 8);
    EXPECT_EQ(nodes, 3);
}

TEST(BvhTree, TrianglesAcrossSpatialSplitPlanesKeepTheirHits)
{
    // Small triangles filling the unit cube, and large ones across it that
    // spatial splits cut: random ones, one lying in the plane x = 1/2 (a
    // plane of the root's bins) and one with an edge in it. Rays aimed at
    // the large ones, from both sides, at random points and at points of the
    // planes x, y or z = 1/2, find what testing every triangle finds.
    Soup soup;
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    auto add = [&](const Vec3<double>& a, const Vec3<double>& b, const Vec3<double>& c) {
        const int v = static_cast<int>(soup.vertices.size());
        soup.vertices.insert(soup.vertices.end(), {a, b, c});
        soup.triangles.emplace_back(v, v + 1, v + 2);
    };
    auto clamped = [](Vec3<double> p) {
        for (int a = 0; a < 3; ++a)
            p[a] = std::clamp(p[a], 0.0, 1.0);
        return p;
    };
    for (int t = 0; t < 30000; ++t) {
        const Vec3<double> c(u(rng), u(rng), u(rng));
        auto corner = [&] { return clamped(c + Vec3<double>(u(rng) - 0.5, u(rng) - 0.5, u(rng) - 0.5) * 0.03); };
        const Vec3<double> p = corner(), q = corner(), r = corner();
        add(p, q, r);
    }
    // The root box is the unit cube.
    add(Vec3<double>(0, 0, 0), Vec3<double>(0.01, 0, 0), Vec3<double>(0, 0.01, 0));
    add(Vec3<double>(1, 1, 1), Vec3<double>(0.99, 1, 1), Vec3<double>(1, 0.99, 1));
    const size_t large = soup.triangles.size();
    for (int t = 0; t < 40; ++t)
        add(Vec3<double>(u(rng), u(rng), u(rng)), Vec3<double>(u(rng), u(rng), u(rng)),
            Vec3<double>(u(rng), u(rng), u(rng)));
    add(Vec3<double>(0.5, 0.05, 0.05), Vec3<double>(0.5, 0.95, 0.1), Vec3<double>(0.5, 0.5, 0.95));
    add(Vec3<double>(0.5, 0.1, 0.2), Vec3<double>(0.5, 0.9, 0.3), Vec3<double>(0.9, 0.5, 0.8));
    auto context = standalone();
    for (Arbor::Precision precision : {Arbor::Single, Arbor::Double}) {
        SCOPED_TRACE(precision == Arbor::Single ? "single" : "double");
        Arbor::MeshBvhObjectSource source(precision, soup.triangles, soup.vertices);
        Arbor::BvhTree tree;
        tree.splitBuild(source, precision, *context);
        BruteForce brute(source);
        // The large triangles were cut: some lie in more than one leaf.
        std::vector<std::vector<AABB<double>>> boxes(soup.triangles.size());
        AABB<double> all(Vec3<double>(-1e300), Vec3<double>(1e300));
        if (precision == Arbor::Single)
            collectLanes<float, PrebakedTrianglePack<float, 8>>(tree.rootObject(), all, boxes);
        else
            collectLanes<double, PrebakedTrianglePack<double, 4>>(tree.rootObject(), all, boxes);
        size_t cut = 0;
        for (size_t i = large; i < soup.triangles.size(); ++i)
            cut += boxes[i].size() > 1;
        EXPECT_GT(cut, 10u);
        for (size_t i = large; i < soup.triangles.size(); ++i) {
            const TriIndex& t = soup.triangles[i];
            const Vec3<double> c[3] = {soup.vertices[static_cast<size_t>(t.i[0])], soup.vertices[static_cast<size_t>(t.i[1])],
                                       soup.vertices[static_cast<size_t>(t.i[2])]};
            const Vec3<double> normal = (c[1] - c[0]).cross(c[2] - c[0]).normalized();
            auto point = [&] {
                const double a = u(rng), b = u(rng) * (1 - a);
                return c[0] * (1 - a - b) + c[1] * a + c[2] * b;
            };
            for (int k = 0; k < 120; ++k) {
                Vec3<double> target = point();
                if (k % 2) {
                    // On a plane of the root's bins, between two points of
                    // the triangle on either side of it.
                    const int axis = k % 3;
                    const Vec3<double> p = point(), q = point();
                    if ((p[axis] - 0.5) * (q[axis] - 0.5) < 0) {
                        target = p + (q - p) * ((0.5 - p[axis]) / (q[axis] - p[axis]));
                        target[axis] = 0.5;
                    }
                }
                const double side = k % 4 < 2 ? 1.0 : -1.0;
                const Vec3<double> jitter(u(rng) - 0.5, u(rng) - 0.5, u(rng) - 0.5);
                const Vec3<double> origin = target + (normal * side + jitter * 0.5) * (0.05 + u(rng));
                Ray base(origin, target - origin);
                Ray r1 = base, r2 = base;
                const bool h1 = brute.collide(&r1), h2 = tree.collide(&r2);
                SCOPED_TRACE(i);
                SCOPED_TRACE(k);
                ASSERT_EQ(h1, h2);
                if (h1 && r1.hitPrimitive != r2.hitPrimitive) {
                    // Large triangles cross each other: a ray aimed at one
                    // can pass where another lies an ulp from it, and which
                    // of the two the tests report depends on how the packs
                    // group them (a few steps of the test's precision). A
                    // lost triangle would leave a gap far wider.
                    const double ta = r1.tNum / r1.hitDen, tb = r2.tNum / r2.hitDen;
                    EXPECT_NEAR(ta, tb, (precision == Arbor::Single ? 1e-6 : 1e-12) * ta);
                } else {
                    expectSameHit(r1, r2, h1, h2);
                }
                Ray o = base;
                ASSERT_EQ(h1, tree.occluded(&o));
            }
        }
    }
}

// The traversal that picks lanes by branches (for coherent rays, a
// camera's) visits the lanes of the usual one in the same order: the same
// hits bit for bit, ties included, for a camera's fan of rays and for rays
// of every awkward kind, in both precisions, in a soup and in a closed mesh
// far from the origin. Through the tree, a camera's rays marked coherent
// give the same hits too.
TEST(BvhTree, CoherentTraversalGivesTheSameHitsBitForBit)
{
    auto context = standalone();
    Soup sphere = closedSphere(40, 64, 1.0);
    for (auto& v : sphere.vertices)
        v = v * 0.5 + Vec3<double>(3.1e6 + 0.5, -2.3e6 + 0.5, 1.7e6 + 0.5);
    const Vec3<double> sphereShift(3.1e6, -2.3e6, 1.7e6);
    struct Case
    {
        const char* name;
        Soup soup;
        Vec3<double> shift; // the scene's offset from the unit cube
    };
    const Case cases[] = {{"soup", randomSoup(3000, 5), Vec3<double>(0.0)}, {"far sphere", sphere, sphereShift}};
    for (const Case& c : cases)
        for (Arbor::Precision precision : {Arbor::Single, Arbor::Double}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(precision == Arbor::Single ? "single" : "double");
            Arbor::BvhTree tree;
            splitBuild(tree, c.soup, precision, *context);
            const Arbor::Object& root = tree.rootObject();
            ASSERT_TRUE(root.kind() == Arbor::Object::InnerFloat || root.kind() == Arbor::Object::InnerDouble);
            std::vector<Ray> rays;
            // A camera in front of the unit cube, its pixels row by row.
            const Vec3<double> eye = c.shift + Vec3<double>(0.5, 0.5, -1.5);
            for (int y = 0; y < 120; ++y)
                for (int x = 0; x < 120; ++x)
                    rays.emplace_back(eye, c.shift + Vec3<double>((x + 0.5) / 120, (y + 0.5) / 120, 0.0) - eye);
            std::mt19937 rng(17);
            for (int i = 0; i < 20000 / kRayDivisor; ++i) {
                Ray r = randomRay(rng, c.soup, i % 5);
                if (i % 5 != 1 && i % 5 != 3)
                    r = Ray(r.origin + c.shift, r.direction);
                rays.push_back(r);
            }
            for (size_t i = 0; i < rays.size(); ++i) {
                SCOPED_TRACE(i);
                Ray a = rays[i], b = rays[i];
                const bool ha = root.collide(&a), hb = root.collideCoherent(&b);
                ASSERT_NO_FATAL_FAILURE(expectSameRecord(a, b, ha, hb));
                // Occlusion within a segment: the same answer, though each
                // traversal may find another of the segment's hits first.
                Ray oa = rays[i];
                const double end = 0.8 * std::sqrt(rays[i].direction.dot(rays[i].direction));
                oa.tNum = end;
                oa.hitDen = 1.0;
                Ray ob = oa;
                const bool hoa = root.occluded(&oa), hob = root.occludedCoherent(&ob);
                ASSERT_NO_FATAL_FAILURE(expectSameOcclusion(a, ha, end, oa, ob, hoa, hob));
                if (i < 120 * 120) {
                    Ray t = rays[i];
                    t.coherent = true;
                    ASSERT_NO_FATAL_FAILURE(expectSameRecord(a, t, ha, tree.collide(&t)));
                }
            }
        }
}
