// BL mode of the noise killer on the host: non-local means over 7 x 7
// patches of logarithmic values. For every search offset d the whole
// image's dissimilarity with its copy shifted by d is computed once, box
// filtered and turned into patch weights, and both pixels of every pair gain
// the other's value (one offset serves d and -d).

#include <algorithm>
#include <cmath>
#include <vector>

#include "nodes/filters/noisekillerfilter.h"
#include "nodes/filters/noisekillermath.h"

namespace {

constexpr float kExpLimit = 88.3762589f;

// The overlap region of an offset: g and g + d both in the image.
struct Region
{
    int x0, x1, y0, y1;
};

Region overlap(int w, int h, int dx, int dy)
{
    return {std::max(-dx, 0), w - std::max(dx, 0), std::max(-dy, 0), h - std::max(dy, 0)};
}

// The part of a region whose pixels g have g + s in the region too.
Region shifted(const Region& r, int sx, int sy)
{
    return {sx > 0 ? r.x0 : r.x0 - sx, sx > 0 ? r.x1 - sx : r.x1, sy > 0 ? r.y0 : r.y0 - sy,
            sy > 0 ? r.y1 - sy : r.y1};
}

} // namespace

void NoiseKillerFilter::pixBufferXConvol(const PixBuffer<float>& in, PixBuffer<float>* out, int x0, int x1, int y0,
                                         int y1, int r)
{
    if (x1 <= x0 || y1 <= y0)
        return;
    const double f = static_cast<double>(1.f / static_cast<float>(2 * r + 1));
    for (int y = y0; y < y1; ++y) {
        const float* src = in.row(static_cast<uint32_t>(y));
        float* dst = out->row(static_cast<uint32_t>(y));
        double s = 0.0;
        for (int j = x0; j <= std::min(x0 + r, x1 - 1); ++j)
            s += src[j];
        for (int x = x0; x < x1; ++x) {
            dst[x] = static_cast<float>(s * f);
            if (x + r + 1 < x1)
                s += src[x + r + 1];
            if (x - r >= x0)
                s -= src[x - r];
        }
    }
}

void NoiseKillerFilter::pixBufferYConvol(const PixBuffer<float>& in, PixBuffer<float>* out, int x0, int x1, int y0,
                                         int y1, int r, double* rowSums)
{
    if (x1 <= x0 || y1 <= y0)
        return;
    const double f = static_cast<double>(1.f / static_cast<float>(2 * r + 1));
    std::fill(rowSums + x0, rowSums + x1, 0.0);
    for (int j = y0; j <= std::min(y0 + r, y1 - 1); ++j) {
        const float* src = in.row(static_cast<uint32_t>(j));
        for (int x = x0; x < x1; ++x)
            rowSums[x] += src[x];
    }
    for (int y = y0; y < y1; ++y) {
        float* dst = out->row(static_cast<uint32_t>(y));
        for (int x = x0; x < x1; ++x)
            dst[x] = static_cast<float>(rowSums[x] * f);
        if (y + r + 1 < y1) {
            const float* add = in.row(static_cast<uint32_t>(y + r + 1));
            for (int x = x0; x < x1; ++x)
                rowSums[x] += add[x];
        }
        if (y - r >= y0) {
            const float* sub = in.row(static_cast<uint32_t>(y - r));
            for (int x = x0; x < x1; ++x)
                rowSums[x] -= sub[x];
        }
    }
}

void NoiseKillerFilter::pixBufferExp(const PixBuffer<float>& in, PixBuffer<float>* out, int x0, int x1, int y0,
                                     int y1, float scale)
{
    for (int y = y0; y < y1; ++y) {
        const float* src = in.row(static_cast<uint32_t>(y));
        float* dst = out->row(static_cast<uint32_t>(y));
        for (int x = x0; x < x1; ++x) {
            const float a = scale * src[x];
            dst[x] = a > kExpLimit ? INFINITY : a < -kExpLimit ? 0.f : std::exp(a);
        }
    }
}

void NoiseKillerFilter::accumulateNLM(const ImageBuffer& in, ImageBuffer* out, PixBuffer<float>* weights,
                                      const PixBuffer<float>& coefficients, const PixBuffer<float>& bBuffer, int dx,
                                      int dy, float factor, int sx, int sy)
{
    const int w = in.width, h = in.height;
    const Region g = shifted(overlap(w, h, dx, dy), sx, sy);
    if (g.x1 <= g.x0 || g.y1 <= g.y0)
        return;
    const int n = std::min(in.channelCount(), out->channelCount());
    std::vector<const PixBuffer<float>*> src;
    std::vector<PixBuffer<float>*> dst;
    for (int c = 0; c < n; ++c) {
        src.push_back(in.constChannel(c));
        dst.push_back(out->writableChannel(c));
        if (!src.back() || !src.back()->data || !dst.back() || !dst.back()->data)
            return;
    }
    // Indices are written relative to g: the pixel p = g + s, its partner
    // p' = g + s + d.
    for (int y = g.y0; y < g.y1; ++y) {
        const uint32_t py = static_cast<uint32_t>(y + sy);
        const float* bp = bBuffer.row(py);
        float* wp = weights->row(py);
        if (dx == 0 && dy == 0) {
            for (int x = g.x0; x < g.x1; ++x)
                wp[x + sx] = std::fma(factor, bp[x + sx], wp[x + sx]);
            for (int c = 0; c < n; ++c) {
                const float* ip = src[static_cast<size_t>(c)]->row(py);
                float* sp = dst[static_cast<size_t>(c)]->row(py);
                for (int x = g.x0; x < g.x1; ++x)
                    sp[x + sx] = std::fma(factor * bp[x + sx], ip[x + sx], sp[x + sx]);
            }
            continue;
        }
        const uint32_t qy = static_cast<uint32_t>(y + sy + dy);
        const int qs = sx + dx;
        const float* cf = coefficients.row(static_cast<uint32_t>(y));
        const float* bq = bBuffer.row(qy);
        float* wq = weights->row(qy);
        for (int x = g.x0; x < g.x1; ++x) {
            const float c = factor * cf[x];
            wp[x + sx] = std::fma(c, bq[x + qs], wp[x + sx]);
            wq[x + qs] = std::fma(c, bp[x + sx], wq[x + qs]);
        }
        for (int ch = 0; ch < n; ++ch) {
            const float* ip = src[static_cast<size_t>(ch)]->row(py);
            const float* iq = src[static_cast<size_t>(ch)]->row(qy);
            float* sp = dst[static_cast<size_t>(ch)]->row(py);
            float* sq = dst[static_cast<size_t>(ch)]->row(qy);
            for (int x = g.x0; x < g.x1; ++x) {
                const float c = factor * cf[x];
                sp[x + sx] = std::fma(c * bq[x + qs], iq[x + qs], sp[x + sx]);
                sq[x + qs] = std::fma(c * bp[x + sx], ip[x + sx], sq[x + qs]);
            }
        }
    }
}

bool NoiseKillerFilter::filterBL(ImageBuffer* result) const
{
    const PixBuffer<float>* snr = result->constChannel(ImageBuffer::MetaSnr);
    if (!snr)
        return false;
    const int w = result->width, h = result->height, n = result->channelCount();
    // Strength 0 asks for no smoothing (its noise weights would be infinite).
    if (w <= 0 || h <= 0 || n <= 0 || !(strength > 0.f) || !snr->data || snr->width < static_cast<uint32_t>(w) ||
        snr->height < static_cast<uint32_t>(h))
        return true;
    for (int c = 0; c < n; ++c) {
        const PixBuffer<float>* b = result->constChannel(c);
        if (!b || !b->data || b->width < static_cast<uint32_t>(w) || b->height < static_cast<uint32_t>(h))
            return true;
    }
    const uint32_t uw = static_cast<uint32_t>(w), uh = static_cast<uint32_t>(h);

    // The sums S_c, one channel per channel of the result.
    ImageBuffer sums(result->channelInfos, w, h);
    if (sums.channelCount() != n)
        return true;
    PixBuffer<float> dis(uw, uh), xpass(uw, uh), coef(uw, uh), weights(uw, uh), noise(uw, uh);
    std::vector<double> rowSums(PixBuffer<double>::paddedStride(uw), 0.0);

    ImageBuffer logs(*result);
    logs.removeNoiseInfo();
    for (int c = 0; c < n; ++c) {
        PixBuffer<float>* b = logs.writableChannel(c);
        float* p = b->ptr();
        for (uint64_t i = 0; i < b->size; i += 8)
            _mm256_store_ps(p + i, NoiseKillerMath::log8(_mm256_max_ps(_mm256_load_ps(p + i), _mm256_set1_ps(1e-30f))));
    }

    // Noise weights: the snr over 0.75 strength, the snr held within
    // [1e-4, 1e6] so that a pixel without variance (infinite snr) weighs
    // much but finitely; 0 where the snr is not positive.
    const float k = 1.f / (0.75f * strength);
    for (uint32_t y = 0; y < uh; ++y) {
        const float* s = snr->row(y);
        float* b = noise.row(y);
        for (uint32_t x = 0; x < uw; ++x)
            b[x] = s[x] > 0.f ? std::min(std::max(s[x], 0.0001f), 1e6f) * k : 0.f;
    }

    const int a = quality == 2 ? 16 : quality == 3 ? 32 : 6;
    const int shifts[5][2] = {{0, 0}, {2, 2}, {2, -2}, {-2, 2}, {-2, -2}};
    for (const auto& [dx, dy] : NoiseKillerMath::searchOffsets(a)) {
        if (std::abs(dx) >= w || std::abs(dy) >= h)
            continue;
        const Region r = overlap(w, h, dx, dy);
        if (dx != 0 || dy != 0) {
            pixBufferSetZero(&dis);
            for (int c = 0; c < n; ++c) {
                const PixBuffer<float>* L = logs.constChannel(c);
                for (int y = r.y0; y < r.y1; ++y) {
                    const float* l0 = L->row(static_cast<uint32_t>(y));
                    const float* l1 = L->row(static_cast<uint32_t>(y + dy));
                    float* d = dis.row(static_cast<uint32_t>(y));
                    for (int x = r.x0; x < r.x1; ++x) {
                        const float diff = l0[x] - l1[x + dx];
                        const float sq = diff * diff;
                        d[x] += std::isnan(sq) ? 0.f : sq;
                    }
                }
            }
            for (int y = r.y0; y < r.y1; ++y) {
                const float* b0 = noise.row(static_cast<uint32_t>(y));
                const float* b1 = noise.row(static_cast<uint32_t>(y + dy));
                float* d = dis.row(static_cast<uint32_t>(y));
                for (int x = r.x0; x < r.x1; ++x) {
                    const float q = 2.f * b0[x] * b1[x + dx] / (b0[x] + b1[x + dx]);
                    const float q2 = q * q;
                    d[x] = q2 > 0.f ? d[x] * q2 : 0.f;
                }
            }
            pixBufferXConvol(dis, &xpass, r.x0, r.x1, r.y0, r.y1, 3);
            pixBufferYConvol(xpass, &coef, r.x0, r.x1, r.y0, r.y1, 3, rowSums.data());
            pixBufferExp(coef, &coef, r.x0, r.x1, r.y0, r.y1, -5.f);
        }
        accumulateNLM(*result, &sums, &weights, coef, noise, dx, dy, 1.f, 0, 0);
        if (r.x1 - r.x0 > 2 && r.y1 - r.y0 > 2 && quality > 0)
            for (int i = 1; i < 5; ++i)
                accumulateNLM(*result, &sums, &weights, coef, noise, dx, dy, 1.f, shifts[i][0], shifts[i][1]);
    }

    // The filtered values go into the result's own channels; its meta
    // channels (the depth among them) stay. A pixel without a noise weight
    // (no usable snr: in a rendering, black without variance) keeps its
    // value, as in SC mode: averaged from its neighbours it would take the
    // light of a lamp beside it into the dark around the lamp.
    for (int c = 0; c < n; ++c) {
        const PixBuffer<float>* S = sums.constChannel(c);
        PixBuffer<float>* out = result->writableChannel(c);
        for (uint32_t y = 0; y < uh; ++y) {
            const float* s = S->row(y);
            const float* wt = weights.row(y);
            const float* b = noise.row(y);
            float* o = out->row(y);
            for (uint32_t x = 0; x < uw; ++x)
                if (b[x] > 0.f)
                    o[x] = wt[x] > 0.f ? s[x] / wt[x] : s[x];
        }
    }
    return true;
}
