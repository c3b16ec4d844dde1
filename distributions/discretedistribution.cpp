#include "distributions/discretedistribution.h"

#include "gabletypes/gablelog.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>

#include <immintrin.h>

namespace DiscreteDistributionDetail {

WeightCheck checkWeight(float weight)
{
    if (weight < 0.0f) {
        GableLog::getInstance()->log(spdlog::level::warn, VerboseNormal, __FILE__, __LINE__, "insertElement",
                                     "DiscreteDistribution::insertElement : ignoring negative importance value");
        return WeightCheck::Rejected;
    }
    if (!(std::fabs(weight) <= FLT_MAX)) {
        GableLog::getInstance()->log(spdlog::level::warn, VerboseNormal, __FILE__, __LINE__, "insertElement",
                                     "DiscreteDistribution::insertElement : ignoring NaN or inf importance value");
        return WeightCheck::Rejected;
    }
    return weight == 0.0f ? WeightCheck::Zero : WeightCheck::Valid;
}

bool scaleNumber(const std::vector<float>& cumulative, double u, float* b)
{
    const float a = cumulative.back();
    if (a == 0.0f)
        return false;
    float v = float(double(a) * u);
    // Numbers outside [0, 1), not-a-number included, select from the start.
    if (!(v >= 0.0f && v < a))
        v = 0.0f;
    *b = v;
    return true;
}

int search(const float* cumulative, int n, float b)
{
    // The largest i in [0, n - 1] with cumulative[i] <= b. The table is
    // non-decreasing, starts with 0 and b lies in [0, cumulative[n]), so that
    // i also satisfies b < cumulative[i + 1]: the entries of zero-weight
    // items are equal and never chosen. Branch-free halving.
    const float* base = cumulative;
    int len = n;
    while (len > 1) {
        const int half = len / 2;
        base = base[half] <= b ? base + half : base;
        len -= half;
    }
    return int(base - cumulative);
}

int searchShort(const float* cumulative, int n, float b)
{
    if (n > 64)
        return search(cumulative, n, b);
    // The table does not fall and starts with 0: the largest i in [0, n - 1]
    // with cumulative[i] <= b is the count of such entries after the first.
    const __m256 v = _mm256_set1_ps(b);
    int count = 0;
    int i = 1;
    for (; i + 8 <= n; i += 8)
        count += std::popcount(
            unsigned(_mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(cumulative + i), v, _CMP_LE_OQ))));
    for (; i < n; ++i)
        count += cumulative[i] <= b ? 1 : 0;
    return count;
}

double leftover(float b, float f, float e)
{
    float r = (b - f) / (e - f);
    if (r >= 1.0f)
        r = std::nextafter(1.0f, 0.0f);
    else if (!(r >= 0.0f))
        r = 0.0f;
    return double(r);
}

} // namespace DiscreteDistributionDetail

DiscreteDistribution<void>::DiscreteDistribution(int capacity) : total(0.0)
{
    cumulative.reserve(capacity > 0 ? std::size_t(capacity) + 1 : 1);
    cumulative.push_back(0.0f);
}

void DiscreteDistribution<void>::insertElement(float weight)
{
    using DiscreteDistributionDetail::WeightCheck;
    if (DiscreteDistributionDetail::checkWeight(weight) == WeightCheck::Rejected)
        weight = 0.0f;
    total += double(weight);
    cumulative.push_back(float(total));
    guide.clear();
}

void DiscreteDistribution<void>::buildGuide()
{
    guide.clear();
    const int n = size();
    if (n < 8 || !(cumulative.back() > 0.0f))
        return;
    // A share of about four entries: the pick's neighbourhood spans a cache
    // line or two, and the table a quarter of the cumulative one.
    const int shares = (n + 3) / 4;
    guideStep = double(cumulative.back()) / double(shares);
    guideScale = double(shares) / double(cumulative.back());
    guide.resize(std::size_t(shares) + 1);
    for (int k = 0; k < shares; ++k)
        guide[std::size_t(k)] = DiscreteDistributionDetail::search(cumulative.data(), n, guideBound(k));
    guide[std::size_t(shares)] = n - 1;
}

int DiscreteDistribution<void>::sample(double* u, float* probability) const
{
    float b = 0.0f;
    if (!DiscreteDistributionDetail::scaleNumber(cumulative, *u, &b))
        return 0;
    int i = 0;
    if (guide.empty()) {
        i = DiscreteDistributionDetail::search(cumulative.data(), size(), b);
    } else {
        // The share whose bounds hold b (b stays below the total); the pick,
        // the last entry not above b, lies between the picks at its bounds.
        const int shares = int(guide.size()) - 1;
        int k = std::min(int(double(b) * guideScale), shares - 1);
        while (k > 0 && guideBound(k) > b)
            --k;
        while (k + 1 < shares && guideBound(k + 1) <= b)
            ++k;
        const int lo = guide[std::size_t(k)];
        i = lo + DiscreteDistributionDetail::search(cumulative.data() + lo, guide[std::size_t(k) + 1] - lo + 1, b);
    }
    const float f = cumulative[i];
    const float e = cumulative[i + 1];
    if (probability)
        *probability = float((double(e) - double(f)) / total);
    *u = DiscreteDistributionDetail::leftover(b, f, e);
    return i;
}

int DiscreteDistribution<void>::sample(float* u, float* probability) const
{
    double v = *u;
    const int i = sample(&v, probability);
    *u = float(v);
    return i;
}

int DiscreteDistribution<void>::sample(float u, float* probability) const
{
    double v = u;
    return sample(&v, probability);
}
