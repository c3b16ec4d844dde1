#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Finds in a nondecreasing list of floats the last entry at or below x (the
// entry before std::upper_bound's) from a small uniform table over the
// list's range: each bucket holds the answer at its lower edge, and a
// look-up steps from there to the answer, rarely more than a step for a
// table of twice as many buckets as entries. The answer is upper_bound's
// whatever the rounding of the bucket's place (the steps go both ways): -1
// below the first entry, the last index at or above the last entry and for
// a NaN. Lists it was not built for (another length, a single entry, no
// spread, fewer than eight entries, where bisection takes no more steps, or
// more entries than it indexes) are searched by upper_bound.
class SortedBuckets
{
public:
    void build(const std::vector<float>& list) { build(list.data(), unsigned(list.size())); }
    void build(const float* p, unsigned n)
    {
        first.clear();
        count = n;
        if (n < kMinEntries || n > kMaxEntries || !(p[n - 1] > p[0]))
            return;
        lo = p[0];
        unsigned b = 8;
        while (b < 2 * n && b < kMaxBuckets)
            b *= 2;
        scale = float(b) / (p[n - 1] - lo);
        if (!std::isfinite(scale))
            return;
        lastBucket = int(b) - 1;
        first.resize(b);
        for (unsigned k = 0; k < b; ++k) {
            const float edge = lo + float(k) / scale;
            first[k] = uint16_t(std::max(int(std::upper_bound(p, p + n, edge) - p) - 1, 0));
        }
    }

    int lastAtOrBelow(const float* p, unsigned n, float x) const
    {
        if (first.empty() || n != count || !(x == x))
            return int(std::upper_bound(p, p + n, x) - p) - 1;
        const float y = (x - lo) * scale;
        const int b = y > 0.0f ? (y < float(lastBucket) ? int(y) : lastBucket) : 0;
        int i = first[std::size_t(b)];
        while (i >= 0 && p[i] > x)
            --i;
        while (i + 1 < int(n) && p[i + 1] <= x)
            ++i;
        return i;
    }

private:
    static constexpr unsigned kMinEntries = 8;
    static constexpr unsigned kMaxEntries = 65535;
    static constexpr unsigned kMaxBuckets = 1024;
    std::vector<uint16_t> first;
    unsigned count = 0;
    float lo = 0.0f;
    float scale = 0.0f;
    int lastBucket = 0;
};
