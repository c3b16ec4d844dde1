#include "intersectors/arbor/bvhtree.h"

#include "common/threadpool.h"
#include "core/preparedata.h"
#include "core/renderercontrol.h"
#include "gabletypes/gablelog.h"
#include "intersectors/arbor/agglombuilder.h"

#include <cmath>
#include <limits>

namespace Arbor {

namespace {

constexpr size_t kFallbackThreshold = 500;
constexpr size_t kParallelThreshold = 65536;
constexpr int kParallelDepth = 8;
constexpr int kMaxBins = 65536;

template <class T>
struct SplitTraits;
template <>
struct SplitTraits<float>
{
    static constexpr double factor = 524288.0; // 2^19
    static constexpr float eps = 1.0f / 8388608.0f; // 2^-23
};
template <>
struct SplitTraits<double>
{
    static constexpr double factor = 281474976710656.0; // 2^48
    static constexpr double eps = 1.0 / 4503599627370496.0; // 2^-52
};

const RendererControl& controlOf(const PrepareData& context)
{
    static const RendererControl none;
    const RendererControl* c = context.rendererControl();
    return c ? *c : none;
}

void logFallback()
{
    GABLE_LOG_INFO("The mesh acceleration tree build failed, falling back to the alternate builder");
}

template <class T>
Object agglomerate(const AABB<T>& box, const std::vector<int>& list, const ObjectSource& source,
                   const PrepareData& context)
{
    logFallback();
    auto clusters = AgglomBuilder<T>::build(box, list, source, context);
    if (!clusters)
        return Object();
    return clusters->build(source);
}

template <class T>
Object makeInner(const AABB<T>* boxes, Object* children)
{
    auto* node = new InnerNode<T>();
    for (int i = 0; i < 4; ++i) {
        node->boxes.setLane(i, boxes[i]);
        node->children[i] = std::move(children[i]);
    }
    return Object(node, InnerNode<T>::kind);
}

// The primitives' unclipped boxes of one precision, computed once per build;
// everything else goes to the wrapped source.
class BoxCache : public ObjectSource
{
public:
    BoxCache(const ObjectSource& source, Precision precision) : m_source(source), m_precision(precision) {}

    unsigned numPacks(unsigned n) const override { return m_source.numPacks(n); }
    double costIntersection(unsigned n) const override { return m_source.costIntersection(n); }
    uint32_t primCount() const override { return m_source.primCount(); }
    AABB<float> boundingBoxF(int i) const override
    {
        return m_precision == Single ? m_float[static_cast<size_t>(i)] : m_source.boundingBoxF(i);
    }
    AABB<float> boundingBoxF(int i, const AABB<float>& clip) const override { return m_source.boundingBoxF(i, clip); }
    AABB<double> boundingBoxD(int i) const override
    {
        return m_precision == Double ? m_double[static_cast<size_t>(i)] : m_source.boundingBoxD(i);
    }
    AABB<double> boundingBoxD(int i, const AABB<double>& clip) const override { return m_source.boundingBoxD(i, clip); }
    Object createLeaf(const std::vector<int>& indices) const override { return m_source.createLeaf(indices); }

    // Stores box i (the double box, and the float box in single precision).
    void resize(size_t n)
    {
        if (m_precision == Single)
            m_float.resize(n);
        else
            m_double.resize(n);
    }
    void set(size_t i, const AABB<double>& box)
    {
        if (m_precision == Single)
            m_float[i] = m_source.boundingBoxF(static_cast<int>(i));
        else
            m_double[i] = box;
    }

private:
    const ObjectSource& m_source;
    Precision m_precision;
    std::vector<AABB<float>> m_float;
    std::vector<AABB<double>> m_double;
};

} // namespace

template <class T>
BvhTree::SplitResult<T> BvhTree::split(const AABB<T>& box, const std::vector<int>& indices, const ObjectSource& source,
                                       const RendererControl& control)
{
    return split<T>(box, indices, source, control, nullptr);
}

namespace {

// One slice of a large list: fetches its primitives' boxes and bins them on
// the three axes into bins of its own.
template <class T>
struct BinSlice
{
    const std::vector<int>* indices;
    const ObjectSource* source;
    const RendererControl* control;
    std::vector<AABB<T>>* boxes;
    std::vector<GableMath::Vec3<T>>* centres;
    size_t begin, end;
    // Per axis: B, lo, ext and the bin starts (null: the axis is skipped).
    const int* binCount;
    const T* lo;
    const T* ext;
    const std::vector<T>* starts;
    std::vector<AABB<T>> binBoxes[3];
    std::vector<int> binCounts[3];
    bool stopped = false;

    bool fetch()
    {
        for (size_t k = begin; k < end; ++k) {
            if ((k & 0xFFFF) == 0 && control->stopRequested()) {
                stopped = true;
                return false;
            }
            (*boxes)[k] = source->template primBoundingBox<T>((*indices)[k]);
            (*centres)[k] = (*boxes)[k].center();
        }
        return true;
    }
    bool bin()
    {
        for (int axis = 0; axis < 3; ++axis) {
            const int B = binCount[axis];
            if (B <= 0)
                continue;
            binBoxes[axis].assign(static_cast<size_t>(B), AABB<T>());
            binCounts[axis].assign(static_cast<size_t>(B), 0);
            const std::vector<T>& st = starts[axis];
            for (size_t k = begin; k < end; ++k) {
                if ((k & 0xFFFF) == 0 && control->stopRequested()) {
                    stopped = true;
                    return false;
                }
                const T F = (*centres)[k][axis];
                T g = std::floor((F - lo[axis]) * T(B) / ext[axis]);
                int G = g >= T(B - 1) ? B - 1 : (g > T(0) ? static_cast<int>(g) : 0);
                if (F < st[static_cast<size_t>(G)])
                    G = std::max(G - 1, 0);
                else if (G < B - 1 && F >= st[static_cast<size_t>(G + 1)])
                    G = G + 1;
                binBoxes[axis][static_cast<size_t>(G)].extend((*boxes)[k]);
                binCounts[axis][static_cast<size_t>(G)] += 1;
            }
        }
        return true;
    }
};

constexpr size_t kParallelBinning = 1u << 18;

} // namespace

template <class T>
BvhTree::SplitResult<T> BvhTree::split(const AABB<T>& box, const std::vector<int>& indices, const ObjectSource& source,
                                       const RendererControl& control, ThreadPool* pool)
{
    SplitResult<T> result;
    const size_t n = indices.size();
    if (source.numPacks(static_cast<unsigned>(n)) <= 1)
        return result;
    const T area = box.surfaceArea();
    const double leafCost = source.costIntersection(static_cast<unsigned>(n));
    double best = leafCost;
    int bestAxis = -1;
    T bestPos = T(0);

    // The primitive boxes, fetched once for the three axes and the partition.
    std::vector<AABB<T>> boxes(n);
    std::vector<GableMath::Vec3<T>> centres(n);
    // A large list is fetched and binned in slices on the pool; unions and
    // sums of bins do not depend on the order, so neither does the result.
    const size_t sliceCount =
        pool && n >= kParallelBinning ? std::min<size_t>({8, std::max<size_t>(1, pool->threadCount()), n / 65536}) : 1;
    int binCount[3] = {0, 0, 0};
    T binLo[3] = {0, 0, 0}, binExt[3] = {1, 1, 1};
    std::vector<T> starts[3];
    std::vector<BinSlice<T>> slices(sliceCount);
    for (size_t s = 0; s < sliceCount; ++s) {
        BinSlice<T>& sl = slices[s];
        sl.indices = &indices;
        sl.source = &source;
        sl.control = &control;
        sl.boxes = &boxes;
        sl.centres = &centres;
        sl.begin = n * s / sliceCount;
        sl.end = n * (s + 1) / sliceCount;
        sl.binCount = binCount;
        sl.lo = binLo;
        sl.ext = binExt;
        sl.starts = starts;
    }
    auto runSlices = [&](bool (BinSlice<T>::*step)()) {
        if (sliceCount == 1) {
            (slices[0].*step)();
        } else {
            std::vector<unsigned long long> jobs;
            for (auto& sl : slices)
                jobs.push_back(pool->enqueue(step, &sl));
            for (auto id : jobs)
                pool->syncJob(id);
        }
        for (const auto& sl : slices)
            if (sl.stopped)
                return false;
        return true;
    };
    if (!runSlices(&BinSlice<T>::fetch))
        return SplitResult<T>();
    for (int axis = 0; axis < 3; ++axis) {
        const T hi = box.max[axis], lo = box.min[axis];
        const T ext = hi - lo;
        const T rel = ext / std::max(std::fabs(hi), std::fabs(lo));
        const double scaled = static_cast<double>(rel) * SplitTraits<T>::factor;
        const int nrel = scaled > kMaxBins ? kMaxBins : static_cast<int>(std::max(1.0, scaled));
        if (!(ext > T(0)))
            continue;
        const int B = static_cast<int>(std::min<size_t>(static_cast<size_t>(nrel), n + 1));
        if (rel < T(16) * T(B) * SplitTraits<T>::eps)
            continue;
        binCount[axis] = B;
        binLo[axis] = lo;
        binExt[axis] = ext;
        starts[axis].resize(static_cast<size_t>(B));
        const T step = ext * (T(1) / T(B));
        for (int k = 0; k < B; ++k)
            starts[axis][static_cast<size_t>(k)] = std::fma(T(k), step, lo);
    }
    if (!runSlices(&BinSlice<T>::bin))
        return SplitResult<T>();

    std::vector<AABB<T>> binBoxes;
    std::vector<int> binCounts;
    std::vector<AABB<T>> suffix;
    for (int axis = 0; axis < 3; ++axis) {
        const int B = binCount[axis];
        if (B <= 0)
            continue;
        const std::vector<T>& binStarts = starts[axis];
        binBoxes = std::move(slices[0].binBoxes[axis]);
        binCounts = std::move(slices[0].binCounts[axis]);
        for (size_t sl = 1; sl < sliceCount; ++sl)
            for (int k = 0; k < B; ++k) {
                binBoxes[static_cast<size_t>(k)].extend(slices[sl].binBoxes[axis][static_cast<size_t>(k)]);
                binCounts[static_cast<size_t>(k)] += slices[sl].binCounts[axis][static_cast<size_t>(k)];
            }
        if (B == 1)
            continue;
        suffix.assign(static_cast<size_t>(B + 1), AABB<T>());
        for (int k = B - 1; k >= 0; --k)
            suffix[static_cast<size_t>(k)] = AABB<T>::unite(suffix[static_cast<size_t>(k + 1)], binBoxes[static_cast<size_t>(k)]);
        AABB<T> left;
        size_t nL = 0;
        for (int k = 1; k < B; ++k) {
            if (control.stopRequested())
                return SplitResult<T>();
            left.extend(binBoxes[static_cast<size_t>(k - 1)]);
            nL += static_cast<size_t>(binCounts[static_cast<size_t>(k - 1)]);
            const size_t nR = n - nL;
            double cost = 0.0;
            if (nL > 0)
                cost += static_cast<double>(left.surfaceArea() / area) *
                        (source.costIntersection(static_cast<unsigned>(nL)) + 1.0);
            if (nR > 0)
                cost += static_cast<double>(suffix[static_cast<size_t>(k)].surfaceArea() / area) *
                        (source.costIntersection(static_cast<unsigned>(nR)) + 1.0);
            if (best < 0 || cost < best) {
                best = cost;
                bestAxis = axis;
                bestPos = binStarts[static_cast<size_t>(k)];
            }
        }
    }
    if (best < leafCost && bestAxis >= 0) {
        for (size_t k = 0; k < n; ++k) {
            if ((k & 0xFFFF) == 0 && control.stopRequested())
                break;
            if (bestPos > centres[k][bestAxis]) {
                result.low.push_back(indices[k]);
                result.lowBox.extend(boxes[k]);
            } else {
                result.high.push_back(indices[k]);
                result.highBox.extend(boxes[k]);
            }
        }
    }
    return result;
}

template <class T>
bool BvhTree::Splitter<T>::doHalf(const AABB<T>& box, std::vector<int>& list, int child)
{
    SplitResult<T> s = split<T>(box, list, source, controlOf(context), context.threadPool());
    if (context.stopRequested())
        return false;
    if (s.low.empty() || s.high.empty()) {
        childBoxes[child] = box;
        if (list.size() > kFallbackThreshold)
            children[child] = agglomerate<T>(box, list, source, context);
        else
            children[child] = source.createLeaf(list);
        std::vector<int>().swap(list);
    } else {
        std::vector<int>().swap(list);
        childBoxes[child] = s.lowBox;
        childBoxes[child + 1] = s.highBox;
        children[child] = splitBuildNode<T>(s.lowBox, std::move(s.low), source, context, depth + 1);
        children[child + 1] = splitBuildNode<T>(s.highBox, std::move(s.high), source, context, depth + 1);
    }
    return !context.stopRequested();
}

template <class T>
Object BvhTree::splitBuildNode(const AABB<T>& box, std::vector<int>&& indices, const ObjectSource& source,
                               const PrepareData& context, int depth)
{
    std::vector<int> list = std::move(indices);
    const size_t n = list.size();
    if (context.stopRequested() || n == 0)
        return Object();
    SplitResult<T> r = split<T>(box, list, source, controlOf(context), context.threadPool());
    if (r.low.empty() || r.high.empty()) {
        if (context.stopRequested())
            return Object();
        if (n > kFallbackThreshold)
            return agglomerate<T>(box, list, source, context);
        return source.createLeaf(list);
    }
    std::vector<int>().swap(list);
    Splitter<T> splitter(source, context, depth, std::move(r));
    ThreadPool* pool = context.threadPool();
    if (depth > kParallelDepth || n <= kParallelThreshold || !pool) {
        splitter.doLoSplit();
        splitter.doHiSplit();
    } else {
        auto lo = pool->enqueue(&Splitter<T>::doLoSplit, &splitter);
        auto hi = pool->enqueue(&Splitter<T>::doHiSplit, &splitter);
        pool->syncJob(lo);
        pool->syncJob(hi);
    }
    return makeInner<T>(splitter.childBoxes, splitter.children);
}

void BvhTree::splitBuild(const ObjectSource& source, Precision precision, const PrepareData& context)
{
    root.reset();
    bounds = AABB<double>();
    const uint32_t n = source.primCount();
    if (n == 0)
        return;
    std::vector<int> indices(n);
    BoxCache cache(source, precision);
    if (precision == Single || precision == Double)
        cache.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        indices[i] = static_cast<int>(i);
        const AABB<double> box = source.boundingBoxD(static_cast<int>(i));
        bounds.extend(box);
        if (precision == Single || precision == Double)
            cache.set(i, box);
        if ((i & 0xFFFF) == 0 && context.stopRequested())
            return;
    }
    if (precision == Double)
        root = splitBuildNode<double>(bounds, std::move(indices), cache, context, 0);
    else if (precision == Single)
        root = splitBuildNode<float>(toFloatBox(bounds), std::move(indices), cache, context, 0);
}

void BvhTree::agglomerativeBuild(const ObjectSource& source, Precision precision, const PrepareData& context)
{
    root.reset();
    if (source.primCount() == 0)
        return;
    if (precision == Double) {
        auto clusters = AgglomBuilder<double>::build(source, context);
        if (!clusters) {
            bounds = AABB<double>();
            return;
        }
        bounds = clusters->box;
        root = clusters->build(source);
    } else if (precision == Single) {
        auto clusters = AgglomBuilder<float>::build(source, context);
        if (!clusters) {
            bounds = AABB<double>();
            return;
        }
        bounds = toDoubleBox(clusters->box);
        root = clusters->build(source);
    }
}

template BvhTree::SplitResult<float> BvhTree::split<float>(const AABB<float>&, const std::vector<int>&,
                                                           const ObjectSource&, const RendererControl&);
template BvhTree::SplitResult<float> BvhTree::split<float>(const AABB<float>&, const std::vector<int>&,
                                                           const ObjectSource&, const RendererControl&, ThreadPool*);
template BvhTree::SplitResult<double> BvhTree::split<double>(const AABB<double>&, const std::vector<int>&,
                                                             const ObjectSource&, const RendererControl&, ThreadPool*);
template BvhTree::SplitResult<double> BvhTree::split<double>(const AABB<double>&, const std::vector<int>&,
                                                             const ObjectSource&, const RendererControl&);
template Object BvhTree::splitBuildNode<float>(const AABB<float>&, std::vector<int>&&, const ObjectSource&,
                                               const PrepareData&, int);
template Object BvhTree::splitBuildNode<double>(const AABB<double>&, std::vector<int>&&, const ObjectSource&,
                                                const PrepareData&, int);

} // namespace Arbor
