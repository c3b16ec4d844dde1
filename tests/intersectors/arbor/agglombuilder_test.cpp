#include "intersectors/arbor/agglombuilder.h"

#include "core/preparedata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using GableMath::Vec3;

namespace {

// Boxes given directly; the builder's cluster tree is all these tests read.
class BoxSource : public Arbor::ObjectSource
{
public:
    std::vector<AABB<double>> boxes;
    unsigned numPacks(unsigned n) const override { return n; }
    double costIntersection(unsigned n) const override { return n; }
    uint32_t primCount() const override { return static_cast<uint32_t>(boxes.size()); }
    AABB<float> boundingBoxF(int i) const override { return toFloatBox(boxes[static_cast<size_t>(i)]); }
    AABB<float> boundingBoxF(int i, const AABB<float>&) const override { return boundingBoxF(i); }
    AABB<double> boundingBoxD(int i) const override { return boxes[static_cast<size_t>(i)]; }
    AABB<double> boundingBoxD(int i, const AABB<double>&) const override { return boundingBoxD(i); }
    Arbor::Object createLeaf(const std::vector<int>&) const override { return Arbor::Object(); }
};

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

TEST(AgglomBuilder, WorkOnCopiesOfOneBoxGrowsLikeNLogN)
{
    expectNLogNOnCopies<float>();
    expectNLogNOnCopies<double>();
}
