#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "textures/texturedata.h"

#include <ImfForward.h>

// True when a float picture of width x height pixels of `samples` floats
// (and one row beside it) fits in the memory the system has left; else logs
// why, naming the picture.
bool floatStoreFits(uint32_t width, uint32_t height, uint64_t samples, const std::string& name);

// The common part of the float stores: N interleaved samples per pixel in
// chunks of at most 2^20 pixels, every access checked on both levels (an
// index outside the store throws std::out_of_range), and the loaders that
// fill them: OpenEXR files, inline payloads, render results.
template <unsigned N>
class FloatTextureData : public AbstractTextureData
{
public:
    static constexpr uint32_t chunkShift = 20;
    static constexpr uint32_t chunkPixels = 1u << chunkShift;
    // Largest picture the loaders accept: pixel indexes are 32-bit.
    static constexpr uint64_t maxPixels = 1ull << 31;

    bool isLoaded() const override { return loaded; }

    // Samples of pixel p = x + y * width.
    const float* samples(uint32_t x, uint32_t y) const { return samplesAt(x + y * width); }
    float* samples(uint32_t x, uint32_t y) { return const_cast<float*>(samplesAt(x + y * width)); }
    const float* samplesAt(uint32_t p) const
    {
        const std::vector<float>& chunk = chunks.at(p >> chunkShift);
        const size_t offset = static_cast<size_t>(p & (chunkPixels - 1)) * N;
        return &chunk.at(offset + N - 1) - (N - 1);
    }
    // The interpolated samples of the four corners.
    std::array<float, N> blended(const BilinearCoords& b) const
    {
        const float* a00 = samples(b.x0, b.y0);
        const float* a01 = samples(b.x0, b.y1);
        const float* a10 = samples(b.x1, b.y0);
        const float* a11 = samples(b.x1, b.y1);
        std::array<float, N> out;
        for (unsigned k = 0; k < N; ++k)
            out[k] = b.blend(a00[k], a01[k], a10[k], a11[k]);
        return out;
    }

    // Chunks for count pixels, zero-filled, every one but the last full.
    void allocate(uint64_t count);
    size_t chunkCount() const { return chunks.size(); }
    const std::vector<float>& chunk(size_t i) const { return chunks.at(i); }

    std::vector<std::vector<float>> chunks;

protected:
    // The inline payload: "format", "width", "height", one float list per chunk.
    bool writeInlinePayload(GableIO::Writer* writer, const char* format) const;
    bool readInlinePayload(GableIO::Reader* reader);

    // Reads an OpenEXR picture; choose names the channels of samples 0 .. N-1
    // (it logs why when it cannot and returns false).
    using ChannelChooser = std::function<bool(const Imf::Header&, std::vector<std::string>*)>;
    bool loadExr(std::istream* stream, const RendererControl& control, const ChannelChooser& choose);

    // Copies the window of a render result (pixelValue of the given channels,
    // scaled) into a new store; rows are kept in the result's order.
    template <class Store>
    static std::shared_ptr<Store> importWindow(const ImageBuffer& buffer, const int* channels, const float* scales,
                                               int x0, int y0, int w, int h);

    // Buffer of the store's size with the named channels, top row first.
    ImageBuffer exportBuffer(const std::vector<std::string>& names) const;
};

extern template class FloatTextureData<1>;
extern template class FloatTextureData<3>;

template <unsigned N>
template <class Store>
std::shared_ptr<Store> FloatTextureData<N>::importWindow(const ImageBuffer& buffer, const int* channels,
                                                         const float* scales, int x0, int y0, int w, int h)
{
    // A window must lie inside the result: outside pixels have no value.
    if (w <= 0 || h <= 0 || x0 < 0 || y0 < 0 || static_cast<int64_t>(x0) + w > buffer.width ||
        static_cast<int64_t>(y0) + h > buffer.height)
        return nullptr;
    auto store = std::make_shared<Store>();
    store->width = static_cast<uint32_t>(w);
    store->height = static_cast<uint32_t>(h);
    store->allocate(static_cast<uint64_t>(w) * static_cast<uint64_t>(h));
    for (int r = 0; r < h; ++r)
        for (int s = 0; s < w; ++s) {
            float* out = store->samples(static_cast<uint32_t>(s), static_cast<uint32_t>(r));
            for (unsigned k = 0; k < N; ++k)
                out[k] = buffer.pixelValue(channels[k], x0 + s, y0 + r) * scales[k];
        }
    store->loaded = true;
    return store;
}
