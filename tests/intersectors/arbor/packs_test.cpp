#include "intersectors/arbor/agglombuilder.h"
#include "intersectors/arbor/objectsource.h"
#include "intersectors/arbor/packedaabb.h"
#include "intersectors/arbor/prebakedtrianglepack.h"

#include "core/preparedata.h"
#include "core/ray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <limits>
#include <type_traits>

using GableMath::Vec3;

TEST(PackedAABB, LaneOrderPutsTheNearestExitFirst)
{
    PackedAABB<float, 4>::BoxInt r{};
    const float exits[4] = {3, 1, 2, 0};
    for (int i = 0; i < 4; ++i) {
        r.exit[i] = exits[i];
        r.entry[i] = 0;
        r.order[i] = i;
    }
    ArborDetail::orderLanes<float, 4>(r);
    EXPECT_EQ(std::vector<int>(r.order, r.order + 4), (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(std::vector<float>(r.exit, r.exit + 4), (std::vector<float>{0, 2, 1, 3}));
}

// A double box in float: the nearest floats outside it, exact bounds kept,
// bounds beyond the float range at the infinity on their side.
TEST(PackedAABB, DoubleBoxesRoundOutwardsToFloat)
{
    const double big = 1e300;
    const float fmax = std::numeric_limits<float>::max();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        double lo, hi;
        float flo, fhi;
    };
    const Case cases[] = {
        {0.5, 2.0, 0.5f, 2.0f},
        {0.1, 0.2, std::nextafter(0.1f, 0.0f), 0.2f},
        {-0.2, -0.1, -0.2f, std::nextafter(-0.1f, 0.0f)},
        {3.1e6 + 1e-3, 3.1e6 + 2e-3, 3.1e6f, std::nextafter(3.1e6f, inf)},
        {-big, big, -inf, inf},
        {big, big, fmax, inf},
        {-double(fmax), double(fmax), -fmax, fmax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lo);
        const AABB<float> f = toOutwardFloatBox(AABB<double>(Vec3<double>(c.lo, 0, 0), Vec3<double>(c.hi, 0, 0)));
        EXPECT_EQ(f.min.x, c.flo);
        EXPECT_EQ(f.max.x, c.fhi);
        EXPECT_LE(double(f.min.x), c.lo);
        EXPECT_GE(double(f.max.x), c.hi);
    }
    EXPECT_TRUE(toOutwardFloatBox(AABB<double>()).isEmpty());
}

template <class T>
class PackedAABBTest : public ::testing::Test
{
};
using BoxTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(PackedAABBTest, BoxTypes);

TYPED_TEST(PackedAABBTest, EmptyLanesSlabPlanesAndRanges)
{
    using T = TypeParam;
    PackedAABB<T, 4> boxes;
    for (int i = 0; i < 4; ++i)
        boxes.setLane(i, AABB<T>());
    typename PackedAABB<T, 4>::BoxInt r;
    Ray ray(Vec3<double>(0, 0, -5), Vec3<double>(0, 0, 1));
    EXPECT_EQ(boxes.rayIntersection(r, ray), 0);
    EXPECT_EQ(std::vector<int>(r.order, r.order + 4), (std::vector<int>{-1, -1, -1, -1}));

    // The unit box in every lane.
    for (int i = 0; i < 4; ++i)
        boxes.setLane(i, AABB<T>(Vec3<T>(0, 0, 0), Vec3<T>(1, 1, 1)));
    struct Case
    {
        Vec3<double> o, d;
        int mask;
    };
    // The stored faces.
    const double xFace = double(boxes.planes[PackedAABB<T, 4>::MaxX][0]);
    const double yFace = double(boxes.planes[PackedAABB<T, 4>::MaxY][0]);
    const Case cases[] = {
        {{0.5, 0.5, -5}, {0, 0, 1}, 15},
        {{0.5, 1.0, -5}, {0, 0, 1}, 15},
        {{0.5, yFace, -5}, {0, 0, 1}, 15}, // on a y plane, parallel to it: y slab ignored
        {{xFace, 0.5, -5}, {0, 0, 1}, 0},  // on an x plane, parallel to it: a miss
        {{0.5, 0.5, -5}, {0, 0, -1}, 0}, // behind the origin
        {{2.5, 0.5, -5}, {0, 0, 1}, 0},
    };
    for (const Case& c : cases) {
        Ray q(c.o, c.d);
        EXPECT_EQ(boxes.rayIntersection(r, q), c.mask) << c.o.x << " " << c.o.y;
    }
    // A hit already nearer than the box hides it.
    Ray q(Vec3<double>(0.5, 0.5, -5), Vec3<double>(0, 0, 1));
    q.tNum = 2;
    q.hitDen = 1;
    EXPECT_EQ(boxes.rayIntersection(r, q), 0);
}

template <class Pack>
class PackTest : public ::testing::Test
{
};
using PackTypes = ::testing::Types<PrebakedTrianglePack<float, 8>, PrebakedTrianglePack<double, 4>,
                                   PrebakedTrianglePack<float, 4>, PrebakedTrianglePack<double, 2>>;
TYPED_TEST_SUITE(PackTest, PackTypes);

TYPED_TEST(PackTest, RangesEdgesAndBarycentrics)
{
    TypeParam pack;
    // The triangle (0,0,0), (1,0,0), (0,1,0) in lane 0.
    pack.setLane(0, 0, 0, 0, 1, 0, 0, 0, 1, 0, nullptr, 7);
    struct Case
    {
        Vec3<double> o;
        double tminNum, tNum, den;
        bool hit;
    };
    const Case cases[] = {
        {{0.25, 0.5, 2}, 0, 1, 0, true},  // nothing hit yet: any hit beyond tmin
        {{0.25, 0.5, 2}, 2, 1, 0, false}, // exactly at tmin
        {{0.25, 0.5, 2}, 0, 2, 1, false}, // exactly at the current hit
        {{0.25, 0.5, 2}, 0, 3, 1, true},
        {{0.5, 0.5, 2}, 0, 1, 0, true},   // on the hypotenuse
        {{0.0, 0.5, 2}, 0, 1, 0, true},   // on an edge
        {{0.6, 0.5, 2}, 0, 1, 0, false},
    };
    for (const Case& c : cases) {
        Ray r(c.o, Vec3<double>(0, 0, -1));
        r.tMinNum = c.tminNum;
        r.tNum = c.tNum;
        r.hitDen = c.den;
        EXPECT_EQ(pack.intersect(&r), c.hit) << c.o.x << " " << c.tminNum << " " << c.tNum;
        EXPECT_EQ(pack.intersectScalar(&r), false); // the hit just written is not nearer than itself
        if (c.hit) {
            EXPECT_EQ(r.hitPrimitive, 7);
            EXPECT_DOUBLE_EQ(r.tNum / r.hitDen, 2.0);
            // u weighs P1, v weighs P2: the hit point is (u, v, 0).
            EXPECT_DOUBLE_EQ(r.uNum / r.hitDen, c.o.x);
            EXPECT_DOUBLE_EQ(r.vNum / r.hitDen, c.o.y);
        }
    }
}

// The sheared frame of the watertight test: kz is the axis of the
// direction's largest magnitude (the lowest such axis on ties), kx and ky
// follow it in cyclic order, traded when the direction along kz has its
// sign bit set (so the frame stays right-handed as seen along the ray), and
// the shear divides by the direction along kz, in both precisions.
TEST(PackTest, ShearedFrameFollowsTheLargestAxis)
{
    struct Case
    {
        Vec3<double> d;
        int kx, ky, kz;
    };
    const Case cases[] = {
        {{1, 0, 0}, 1, 2, 0},      {{-1, 0, 0}, 2, 1, 0},     {{0, 1, 0}, 2, 0, 1},
        {{0, -1, 0}, 0, 2, 1},     {{0, 0, 1}, 0, 1, 2},      {{0, 0, -1}, 1, 0, 2},
        {{1, 1, 1}, 1, 2, 0},      {{-1, 1, -1}, 2, 1, 0},    {{0.5, -2, 2}, 0, 2, 1},
        {{0.5, 2, -2}, 2, 0, 1},   {{0.3, -0.2, 0.9}, 0, 1, 2}, {{-0.9, 0.91, 0.2}, 2, 0, 1},
        {{0.1, 0.2, -0.3}, 1, 0, 2},
    };
    for (const Case& c : cases) {
        const Ray r(Vec3<double>(0.25, -0.5, 2), c.d);
        const ArborDetail::ShearedRay<double> sd(r);
        const ArborDetail::ShearedRay<float> sf(r);
        const double dd[3] = {c.d.x, c.d.y, c.d.z};
        const float df[3] = {r.directionF.x, r.directionF.y, r.directionF.z};
        SCOPED_TRACE(testing::Message() << c.d.x << " " << c.d.y << " " << c.d.z);
        EXPECT_EQ(sd.kx, c.kx);
        EXPECT_EQ(sd.ky, c.ky);
        EXPECT_EQ(sd.kz, c.kz);
        EXPECT_EQ(sf.kx, c.kx);
        EXPECT_EQ(sf.ky, c.ky);
        EXPECT_EQ(sf.kz, c.kz);
        EXPECT_EQ(sd.rowX, 32 * c.kx);
        EXPECT_EQ(sd.rowY, 32 * c.ky);
        EXPECT_EQ(sd.rowZ, 32 * c.kz);
        EXPECT_EQ(sd.sz, 1.0 / dd[c.kz]);
        EXPECT_EQ(sd.sx, dd[c.kx] * sd.sz);
        EXPECT_EQ(sd.sy, dd[c.ky] * sd.sz);
        EXPECT_EQ(sf.sz, 1.0f / df[c.kz]);
        EXPECT_EQ(sf.sx, df[c.kx] * sf.sz);
    }
    // A zero direction along -0 is negative x; its shear is NaN.
    const ArborDetail::ShearedRay<double> zero(Ray(Vec3<double>(0, 0, 0), Vec3<double>(-0.0, 0, 0)));
    EXPECT_EQ(zero.kx, 2);
    EXPECT_EQ(zero.ky, 1);
    EXPECT_EQ(zero.kz, 0);
    // A NaN direction still names three distinct axes, and no lane hits.
    const Ray nan(Vec3<double>(0, 0, 0), Vec3<double>(std::numeric_limits<double>::quiet_NaN(), 0, 1));
    const ArborDetail::ShearedRay<double> sn(nan);
    EXPECT_EQ(sn.kx + sn.ky + sn.kz, 3);
    EXPECT_TRUE(sn.kx != sn.ky && sn.ky != sn.kz && sn.kx != sn.kz);
    PrebakedTrianglePack<double, 4> pack;
    pack.setLane(0, -1, -1, 1, 1, -1, 1, 0, 1, 1, nullptr, 0);
    Ray nanRay(Vec3<double>(0, 0, 0), Vec3<double>(std::numeric_limits<double>::quiet_NaN(), 0, 1));
    EXPECT_FALSE(pack.intersect(&nanRay));
}

TEST(PackTest, TiesFollowTheTournament)
{
    // Lanes 1 and 4 hold the same triangle: lane 4 survives against lane 0
    // (no hit) and keeps its place against lane 1.
    PrebakedTrianglePack<float, 8> pack;
    pack.setLane(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, nullptr, 1);
    pack.setLane(4, 0, 0, 0, 1, 0, 0, 0, 1, 0, nullptr, 4);
    Ray r(Vec3<double>(0.2, 0.2, 1), Vec3<double>(0, 0, -1));
    ASSERT_TRUE(pack.intersect(&r));
    EXPECT_EQ(r.hitPrimitive, 4);
    Ray s(Vec3<double>(0.2, 0.2, 1), Vec3<double>(0, 0, -1));
    ASSERT_TRUE(pack.intersectScalar(&s));
    EXPECT_EQ(s.hitPrimitive, 4);
}

// The vector test and the lane-by-lane one give the same hits bit for bit:
// packs of triangles on a coarse grid (corners and edges shared between
// lanes, a degenerate lane, an empty one), rays aimed at their corners, the
// midpoints of their edges and points inside, from either side, with open
// and closed ranges and a hit already found.
TYPED_TEST(PackTest, VectorFormGivesTheLaneByLaneHitsBitForBit)
{
    using T = std::remove_cv_t<std::remove_reference_t<decltype(TypeParam().p0x[0])>>;
    constexpr int N = sizeof(TypeParam().p0x) / sizeof(T);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> grid(-4, 4);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    auto bits = [](double v) {
        uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    int hits = 0, cases = 0;
    for (int round = 0; round < 200; ++round) {
        TypeParam pack;
        Vec3<double> corners[N][3];
        for (int i = 0; i < N; ++i) {
            for (int k = 0; k < 3; ++k)
                corners[i][k] = Vec3<double>(grid(rng), grid(rng), grid(rng)) * 0.25;
            if (i > 0 && i % 2 == 1) { // the edge of the lane before, reversed
                corners[i][0] = corners[i - 1][1];
                corners[i][1] = corners[i - 1][0];
            }
            if (i == N - 1 && round % 3 == 0) // degenerate: a corner twice
                corners[i][2] = corners[i][0];
            if (i == N - 2 && round % 4 == 0)
                continue; // an empty lane
            const auto& c = corners[i];
            pack.setLane(i, T(c[0].x), T(c[0].y), T(c[0].z), T(c[1].x), T(c[1].y), T(c[1].z), T(c[2].x), T(c[2].y),
                         T(c[2].z), nullptr, 10 * round + i);
        }
        for (int ray = 0; ray < 24; ++ray) {
            const auto& c = corners[rng() % N];
            Vec3<double> target;
            switch (ray % 3) {
            case 0: target = c[rng() % 3]; break;
            case 1: target = (c[0] + c[1]) * 0.5; break;
            default: {
                const double a = u(rng), b = u(rng) * (1 - a);
                target = c[0] + (c[1] - c[0]) * a + (c[2] - c[0]) * b;
            }
            }
            const Vec3<double> origin(u(rng) * 6 - 3, u(rng) * 6 - 3, ray % 2 ? 3.0 : -3.0);
            Ray r(origin, (target - origin).normalized());
            if (ray % 4 == 1)
                r.tMinNum = 4.0;
            if (ray % 4 == 2) {
                r.tNum = 5.0;
                r.hitDen = 1.0;
            }
            Ray s = r, whole = r;
            const bool hit = pack.intersect(&r);
            ASSERT_EQ(pack.intersectScalar(&s), hit) << round << " " << ray;
            // The vector test without its early return for missed packs.
            ASSERT_EQ(pack.intersect(&whole, ArborDetail::ShearedRay<T>(whole), false), hit);
            ++cases;
            if (!hit)
                continue;
            ++hits;
            for (const Ray* q : {&r, &whole}) {
                EXPECT_EQ(q->hitPrimitive, s.hitPrimitive);
                EXPECT_EQ(bits(q->tNum), bits(s.tNum));
                EXPECT_EQ(bits(q->hitDen), bits(s.hitDen));
                EXPECT_EQ(bits(q->uNum), bits(s.uNum));
                EXPECT_EQ(bits(q->vNum), bits(s.vNum));
            }
        }
    }
    // Both outcomes are common enough to have been compared.
    EXPECT_GT(hits, cases / 10);
    EXPECT_LT(hits, cases - cases / 10);
}

namespace {

// A grid of quads, each cut into two triangles that share its diagonal in
// one of two corner orders a mesh might use, its vertices jittered so that
// the quads are not flat.
struct QuadGrid
{
    std::vector<Vec3<double>> vertices;
    std::vector<TriIndex> triangles;

    explicit QuadGrid(int n, unsigned seed)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> jitter(-0.1, 0.1);
        for (int y = 0; y <= n; ++y)
            for (int x = 0; x <= n; ++x)
                vertices.emplace_back(x + jitter(rng), y + jitter(rng), jitter(rng));
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const int a = y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
                if ((x + y) % 2) {
                    triangles.emplace_back(a, b, c);
                    triangles.emplace_back(a, c, d);
                } else {
                    triangles.emplace_back(b, c, d);
                    triangles.emplace_back(d, a, b);
                }
            }
    }
};

} // namespace

// Leaves of a double mesh tree whose triangles pair up along shared edges
// hold them as pairs (four corners each), and a ray finds in them what it
// finds in a pack of four holding the same triangles: the same triangle at
// the same distance and barycentrics, bit for bit, in the vector form with
// and without its early return and in the lane-by-lane form.
TEST(PackTest, PairedTrianglesGiveTheHitsOfAPackOfFourBitForBit)
{
    const QuadGrid grid(8, 3);
    Arbor::MeshBvhObjectSource source(Arbor::Double, grid.triangles, grid.vertices);
    auto bits = [](double v) {
        uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    struct Case
    {
        std::vector<int> list;
        bool paired;
    };
    // Triangles 2q and 2q + 1 form quad q; quads q and q + 1 are neighbours
    // in a row, quads of one row have the same corner order every second
    // quad, and quads of different orders pair their triangles differently.
    const Case cases[] = {
        {{0, 1}, true},              // one pair
        {{5, 4, 16}, true},          // one pair, given second first, and one alone
        {{0, 1, 4, 5}, true},        // two pairs of one corner order
        {{1, 4, 0, 5}, true},        // the same, mixed up
        {{0, 1, 2, 3}, false},       // two pairs of different corner orders
        {{0, 2}, false},             // neighbours across no shared edge
        {{0, 20, 40}, false},        // no pair
        {{0}, false},                // one triangle
        {{0, 1, 4, 5, 8}, false},    // more than a pack
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.list));
        const Arbor::Object leaf = source.createLeaf(c.list);
        ASSERT_EQ(leaf.kind(), c.paired ? Arbor::Object::PairsDouble : Arbor::Object::PacksDouble);
        if (!c.paired)
            continue;
        const auto& pairs = *static_cast<const PairedTrianglePack*>(leaf.payload());
        // The pack of four with the pairs' lanes, as the plain leaves bake them.
        PrebakedTrianglePack<double, 4> four;
        std::vector<int> found;
        for (int i = 0; i < 4; ++i) {
            const int prim = pairs.primitive[i];
            const bool alone = i >= 2 && pairs.primitive[i] == pairs.primitive[i - 2];
            const bool empty = i % 2 == 1 && c.list.size() == 2;
            if (alone || empty)
                continue;
            found.push_back(prim);
            const TriIndex& t = grid.triangles[static_cast<size_t>(prim)];
            const Vec3<double>& p0 = grid.vertices[static_cast<size_t>(t.i[0])];
            const Vec3<double>& p1 = grid.vertices[static_cast<size_t>(t.i[1])];
            const Vec3<double>& p2 = grid.vertices[static_cast<size_t>(t.i[2])];
            four.setLane(i, p0.x, p0.y, p0.z, p1.x, p1.y, p1.z, p2.x, p2.y, p2.z, nullptr, prim);
        }
        // Every triangle of the list in the pack, once.
        std::sort(found.begin(), found.end());
        std::vector<int> listed = c.list;
        std::sort(listed.begin(), listed.end());
        ASSERT_EQ(found, listed);
        int hits = 0;
        for (int ray = 0; ray < 3000; ++ray) {
            const TriIndex& t = grid.triangles[static_cast<size_t>(c.list[rng() % c.list.size()])];
            const Vec3<double> p[3] = {grid.vertices[static_cast<size_t>(t.i[0])],
                                       grid.vertices[static_cast<size_t>(t.i[1])],
                                       grid.vertices[static_cast<size_t>(t.i[2])]};
            Vec3<double> target;
            switch (ray % 4) {
            case 0: target = p[rng() % 3]; break;                         // a corner
            case 1: target = (p[ray % 3] + p[(ray + 1) % 3]) * 0.5; break; // an edge, maybe the shared one
            default: {
                const double a = u(rng), b = u(rng) * (1 - a);
                target = p[0] + (p[1] - p[0]) * a + (p[2] - p[0]) * b;
            }
            }
            const Vec3<double> origin(u(rng) * 12 - 3, u(rng) * 12 - 3, ray % 2 ? 3.0 : -3.0);
            Ray base(origin, (target - origin).normalized());
            if (ray % 5 == 1) {
                base.tNum = 2.0;
                base.hitDen = 1.0;
            }
            Ray expected = base, vector = base, whole = base, scalar = base;
            const bool hit = four.intersectScalar(&expected);
            ASSERT_EQ(pairs.intersect(&vector), hit) << ray;
            ASSERT_EQ(pairs.intersect(&whole, ArborDetail::ShearedRay<double>(whole), false), hit) << ray;
            ASSERT_EQ(pairs.intersectScalar(&scalar), hit) << ray;
            if (!hit)
                continue;
            ++hits;
            for (const Ray* q : {&vector, &whole, &scalar}) {
                EXPECT_EQ(q->hitPrimitive, expected.hitPrimitive);
                EXPECT_EQ(q->hitInstance, nullptr);
                EXPECT_EQ(bits(q->tNum), bits(expected.tNum));
                EXPECT_EQ(bits(q->hitDen), bits(expected.hitDen));
                EXPECT_EQ(bits(q->uNum), bits(expected.uNum));
                EXPECT_EQ(bits(q->vNum), bits(expected.vNum));
            }
        }
        EXPECT_GT(hits, 1000);
    }
}

// Placed triangles (a scene's tree) pair up by their corners' bits, and
// only within one instance: a pair's pack names one instance for its lanes.
TEST(PackTest, PlacedTrianglesPairUpWithinOneInstance)
{
    const QuadGrid grid(2, 7);
    auto* one = reinterpret_cast<Instance*>(std::uintptr_t(64));
    auto* other = reinterpret_cast<Instance*>(std::uintptr_t(128));
    auto corners = [&](int t, Instance* instance, double shift = 0.0) {
        const TriIndex& i = grid.triangles[static_cast<size_t>(t)];
        auto at = [&](int c) { return grid.vertices[static_cast<size_t>(i.i[c])] + Vec3<double>(shift, 0, 0); };
        return Arbor::SourceDetail::Corners{at(0), at(1), at(2), instance, t};
    };
    struct Case
    {
        std::vector<Arbor::SourceDetail::Corners> triangles;
        bool pairs;
        int kind;
    };
    const Case cases[] = {
        {{corners(0, one), corners(1, one)}, true, Arbor::Object::PairsDouble},
        {{corners(0, one), corners(1, one)}, false, Arbor::Object::PacksDouble},         // not asked to
        {{corners(0, one), corners(1, other)}, true, Arbor::Object::PacksDouble},        // two instances
        {{corners(0, one), corners(1, one, 1e-9)}, true, Arbor::Object::PacksDouble},    // corners apart
        {{corners(2, other), corners(3, other), corners(0, other)}, true, Arbor::Object::PairsDouble},
    };
    for (const Case& c : cases) {
        const Arbor::Object leaf = Arbor::SourceDetail::makePackLeaf(Arbor::Double, c.triangles, c.pairs);
        ASSERT_EQ(leaf.kind(), c.kind);
        if (c.kind != Arbor::Object::PairsDouble)
            continue;
        // Each triangle found through its centre, with its instance.
        const auto& pack = *static_cast<const PairedTrianglePack*>(leaf.payload());
        for (const auto& t : c.triangles) {
            const Vec3<double> centre = (t.p0 + t.p1 + t.p2) * (1.0 / 3.0);
            const Vec3<double> origin = centre + Vec3<double>(0.01, 0.02, 2.0);
            Ray r(origin, (centre - origin).normalized());
            ASSERT_TRUE(pack.intersect(&r));
            EXPECT_EQ(r.hitPrimitive, t.primitive);
            EXPECT_EQ(r.hitInstance, t.instance);
        }
    }
}

namespace {

// Boxes given directly, for the agglomerative builder.
class BoxSource : public Arbor::ObjectSource
{
public:
    std::vector<AABB<double>> boxes;
    unsigned numPacks(unsigned n) const override { return n; }
    double costIntersection(unsigned n) const override { return n; }
    uint32_t primCount() const override { return static_cast<uint32_t>(boxes.size()); }
    AABB<float> boundingBoxF(int i) const override { return toFloatBox(boxes[static_cast<size_t>(i)]); }
    AABB<float> boundingBoxF(int i, const AABB<float>& clip) const override
    {
        AABB<float> b = boundingBoxF(i);
        for (int a = 0; a < 3; ++a) {
            b.min[a] = std::max(b.min[a], clip.min[a]);
            b.max[a] = std::min(b.max[a], clip.max[a]);
            if (b.min[a] > b.max[a])
                return AABB<float>();
        }
        return b;
    }
    AABB<double> boundingBoxD(int i) const override { return boxes[static_cast<size_t>(i)]; }
    AABB<double> boundingBoxD(int i, const AABB<double>&) const override { return boundingBoxD(i); }
    Arbor::Object createLeaf(const std::vector<int>& indices) const override
    {
        Arbor::Object leaf;
        Arbor::newSingleInstance(leaf);
        (void)indices;
        return leaf;
    }
};

AABB<double> unitAt(double x) { return AABB<double>(Vec3<double>(x, 0, 0), Vec3<double>(x + 1, 1, 1)); }

// n unit cubes, copies of one box at each of `spots` places along x, the
// spots taken in turn.
BoxSource copies(int n, int spots)
{
    BoxSource s;
    for (int i = 0; i < n; ++i) {
        const Vec3<double> c(3.0 * (i % spots) + 0.25, 1.5, -2.0);
        s.boxes.emplace_back(c - Vec3<double>(0.5), c + Vec3<double>(0.5));
    }
    return s;
}

template <class N>
void walk(const N* n, int depth, int& deepest, std::vector<int>& primitives)
{
    deepest = std::max(deepest, depth);
    if (n->isLeaf()) {
        primitives.push_back(n->primitive);
        return;
    }
    walk(n->left.get(), depth + 1, deepest, primitives);
    walk(n->right.get(), depth + 1, deepest, primitives);
}

template <class T>
void expectNLogNOnCopies()
{
    using B = Arbor::AgglomBuilder<T>;
    auto context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    for (int spots : {1, 16}) {
        SCOPED_TRACE(spots);
        double work[2];
        for (int k = 0; k < 2; ++k) {
            const int n = k == 0 ? 1 << 12 : 1 << 14;
            const BoxSource s = copies(n, spots);
            typename B::Work counted;
            auto tree = B::build(s, *context, &counted);
            ASSERT_NE(tree, nullptr);
            work[k] = static_cast<double>(counted.pops + counted.evaluations + counted.merges);
            EXPECT_EQ(counted.merges, static_cast<size_t>(n - 1));
            // Every primitive once, in a tree of logarithmic depth (a chain
            // of merges would be n deep, and recursion over it would run
            // out of stack at a few hundred thousand copies).
            int deepest = 0;
            std::vector<int> primitives;
            walk(tree.get(), 0, deepest, primitives);
            std::sort(primitives.begin(), primitives.end());
            ASSERT_EQ(primitives.size(), static_cast<size_t>(n));
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(primitives[static_cast<size_t>(i)], i);
            EXPECT_LE(deepest, 2 * static_cast<int>(std::log2(n)) + spots);
            // The clipped build (the split builder's fallback) alike.
            std::vector<int> list(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i)
                list[static_cast<size_t>(i)] = i;
            typename B::Work clipped;
            const AABB<T> all(GableMath::Vec3<T>(T(-100)), GableMath::Vec3<T>(T(100)));
            ASSERT_NE(B::build(all, list, s, *context, &clipped), nullptr);
            EXPECT_EQ(clipped.pops + clipped.evaluations + clipped.merges,
                      counted.pops + counted.evaluations + counted.merges);
        }
        // Four times the copies: about four times the work (n log n gives
        // 4.7), where re-pairing every copy after each merge gives 16.
        EXPECT_LT(work[1] / work[0], 6.0) << work[0] << " " << work[1];
    }
}

} // namespace

TEST(AgglomBuilder, MergesTheClosestPairFirst)
{
    auto context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    BoxSource s;
    s.boxes = {unitAt(0), unitAt(10), unitAt(1.5)}; // A, C, B: A and B closest
    using B = Arbor::AgglomBuilder<float>;
    EXPECT_EQ(B::build(AABB<float>(Vec3<float>(-100.f), Vec3<float>(100.f)), {}, s, *context), nullptr);
    auto one = B::build(AABB<float>(Vec3<float>(-100.f), Vec3<float>(100.f)), {1}, s, *context);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->primitive, 1);
    // A box outside the clip box leaves its primitive out.
    auto clipped = B::build(AABB<float>(Vec3<float>(-1.f), Vec3<float>(3.f)), {0, 1, 2}, s, *context);
    ASSERT_NE(clipped, nullptr);
    ASSERT_FALSE(clipped->isLeaf());
    EXPECT_TRUE(clipped->left->isLeaf() && clipped->right->isLeaf());

    auto tree = B::build(s, *context);
    ASSERT_NE(tree, nullptr);
    const B::Node* pair = tree->left->isLeaf() ? tree->right.get() : tree->left.get();
    const B::Node* single = tree->left->isLeaf() ? tree->left.get() : tree->right.get();
    EXPECT_EQ(single->primitive, 1);
    ASSERT_FALSE(pair->isLeaf());
    EXPECT_EQ(std::min(pair->left->primitive, pair->right->primitive), 0);
    EXPECT_EQ(std::max(pair->left->primitive, pair->right->primitive), 2);

    // Two leaves: lanes 0 and 2, lanes 1 and 3 empty.
    Arbor::Object node = pair->build(s);
    ASSERT_EQ(node.kind(), Arbor::Object::InnerFloat);
    auto* inner = static_cast<const Arbor::InnerNode<float>*>(node.payload());
    EXPECT_EQ(inner->children[0].kind(), Arbor::Object::SingleInstance);
    EXPECT_EQ(inner->children[1].kind(), Arbor::Object::Empty);
    EXPECT_EQ(inner->children[2].kind(), Arbor::Object::SingleInstance);
    EXPECT_EQ(inner->children[3].kind(), Arbor::Object::Empty);
    // The whole tree: the pair's two leaves in lanes 0 and 1, the single one in lane 2.
    Arbor::Object root = tree->build(s);
    EXPECT_EQ(root.maxDepth(0), 1);
    EXPECT_EQ(root.sumDepth(0), 3);
}

TEST(AgglomBuilder, WorkOnCopiesOfOneBoxGrowsLikeNLogN)
{
    expectNLogNOnCopies<float>();
    expectNLogNOnCopies<double>();
}

TEST(AgglomBuilder, BoxesOfManySizesAboutOneCentreAreNotAllComparedWithEachOther)
{
    // Primitives of many sizes centred on one spot (nested parts of a model,
    // luminaires of several sizes placed at one point) share a cell of the
    // kd tree, whose pruning by centres then leaves them all to compare, and
    // one bucket, out of which every merge takes two clusters.
    auto context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    for (bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "nested" : "random shapes");
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        double work[2];
        for (int k = 0; k < 2; ++k) {
            const int n = k == 0 ? 1 << 13 : 1 << 15;
            BoxSource s;
            for (int i = 0; i < n; ++i) {
                const double scale = 0.1 + 10.0 * u(rng);
                const Vec3<double> h = nested ? Vec3<double>(scale, 0.5 * scale, 2.0 * scale)
                                              : Vec3<double>(0.1 + u(rng), 0.1 + u(rng), 0.1 + u(rng));
                s.boxes.emplace_back(Vec3<double>(1, 2, 3) - h, Vec3<double>(1, 2, 3) + h);
            }
            Arbor::AgglomBuilder<double>::Work counted;
            auto tree = Arbor::AgglomBuilder<double>::build(s, *context, &counted);
            ASSERT_NE(tree, nullptr);
            EXPECT_EQ(counted.merges, static_cast<size_t>(n - 1));
            work[k] = static_cast<double>(counted.pops + counted.evaluations + counted.merges + counted.slots +
                                          counted.indexCells);
            // Centres that rounding leaves a few bits apart lie at the end
            // of a chain of kd cells as long as those bits (some 160 in
            // double, every search walked it: 160 to 510 nodes tested per
            // search); a search tests only the nodes where they part.
            EXPECT_LT(counted.kdNodes, 32 * counted.searches) << counted.kdNodes << " " << counted.searches;
        }
        // Four times the boxes: n log n gives 4.6 times the work, n^1.5 gives
        // 8, every cluster compared with the rest (or a bucket searched for
        // each cluster taken out of it) 16.
        EXPECT_LT(work[1] / work[0], 6.5) << work[0] << " " << work[1];
    }
}
