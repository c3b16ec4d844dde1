// Texture look-ups of a shading sample: the spectral value of a 512 x 512
// picture at random (u, v), nearest against bilinear, for the 8-bit sRGB store
// (decoding table), the float RGB store (checked chunks) and the mono store.
//
// "TextureShaderHit": what a path tracer asks of a textured Lambertian floor
// at one hit, through the "texture" filter shader over an opaque 8-bit sRGB
// picture and over a float RGB one: the decay for the roulette and the
// spectral factors twice (the connection to the light point and the next
// bounce), at random (u, v) and packets; on a
// 512 x 512 picture (the pixel reads miss the caches) and on a 32 x 32 one
// (a checker: the reads hit them).
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/bounce.h"
#include "core/preparedata.h"
#include "nodes/filtershaders/texturecolorshader.h"
#include "nodes/images/inlineimage.h"
#include "textures/mono32ftexturedata.h"
#include "textures/rgb32ftexturedata.h"
#include "textures/rgba8texturedata.h"

namespace
{

constexpr uint32_t kSide = 512;
constexpr int kLookups = 4096;
constexpr int kHits = 256;

std::vector<GableMath::Vec2<float>> coordinates()
{
    std::vector<GableMath::Vec2<float>> uv(kLookups);
    uint32_t x = 2463534242u;
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return static_cast<float>(x >> 8) * (1.f / 16777216.f);
    };
    for (auto& c : uv)
        c = GableMath::Vec2<float>(next() * 3.f - 1.f, next() * 3.f - 1.f);
    return uv;
}

std::shared_ptr<AbstractTextureData> rgba8()
{
    auto s = std::make_shared<Rgba8TextureData>();
    s->width = s->height = kSide;
    s->pixels.resize(static_cast<size_t>(kSide) * kSide * 4);
    for (size_t i = 0; i < s->pixels.size(); ++i)
        s->pixels[i] = static_cast<uint8_t>(i * 37);
    s->loaded = true;
    return s;
}

template <class Store>
std::shared_ptr<AbstractTextureData> floats(uint32_t side = kSide)
{
    auto s = std::make_shared<Store>();
    s->width = s->height = side;
    s->allocate(static_cast<uint64_t>(side) * side);
    for (auto& c : s->chunks)
        for (size_t i = 0; i < c.size(); ++i)
            c[i] = static_cast<float>(i % 97) / 97.f;
    s->loaded = true;
    return s;
}

void lookups(benchmark::State& state, const std::shared_ptr<AbstractTextureData>& store, int flags)
{
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    store->prepare(*data);
    const auto uv = coordinates();
    uint32_t packet = 12345;
    for (auto _ : state) {
        SSVec sum(0.f);
        for (const auto& c : uv)
            sum = sum + store->getPackedSpectrum(c, packet, flags);
        benchmark::DoNotOptimize(sum);
        packet = (packet * 1664525u + 1013904223u) & 0x1fffffffu;
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}

// An opaque 8-bit picture, as a file reader leaves a colour PNG.
struct OpaqueRgba8 : Rgba8TextureData
{
    explicit OpaqueRgba8(uint32_t side)
    {
        width = height = side;
        std::vector<unsigned char> samples(static_cast<size_t>(side) * side * 4);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = i % 4 == 3 ? 255 : static_cast<unsigned char>(i * 37);
        takePixels(std::move(samples));
    }
};

void shaderHits(benchmark::State& state, const std::shared_ptr<AbstractTextureData>& store)
{
    AbstractSceneNode::registerBuiltInTypes();
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    auto shader = std::make_shared<TextureColorShader>("t");
    auto image = std::make_shared<InlineImage>("image");
    image->setTexture(store);
    if (!shader->setChild(image) || !shader->prepare(*data)) {
        state.SkipWithError("the shader did not prepare");
        return;
    }
    // A tracer's few vertices stay in the caches: 256 of them (100 kB).
    const auto uv = coordinates();
    std::vector<Bounce> hits(kHits);
    uint32_t packet = 12345;
    for (size_t i = 0; i < hits.size(); ++i) {
        Bounce& b = hits[i];
        b.shadingCoords[Bounce::TexU] = b.shadingCoords[Bounce::TexU2] = uv[i].x;
        b.shadingCoords[Bounce::TexV] = b.shadingCoords[Bounce::TexV2] = uv[i].y;
        b.shadingCoords[Bounce::TexW] = 1.f;
        packet = (packet * 1664525u + 1013904223u) & 0x1fffffffu;
        b.wavelengthCode = packet;
    }
    for (auto _ : state) {
        SSVec sum(0.f);
        float decay = 0.f;
        for (const Bounce& b : hits) {
            const ShaderContext ctx = b.shaderContext();
            decay += shader->decay(ctx);
            sum = sum + shader->getPackedValues(ctx);
            sum = sum + shader->getPackedValues(ctx);
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(decay);
    }
    state.SetItemsProcessed(state.iterations() * kHits);
}

void BM_Rgba8Nearest(benchmark::State& state) { lookups(state, rgba8(), 3); }
void BM_Rgba8Bilinear(benchmark::State& state) { lookups(state, rgba8(), 7); }
void BM_Rgb32fNearest(benchmark::State& state) { lookups(state, floats<Rgb32fTextureData>(), 3); }
void BM_Rgb32fBilinear(benchmark::State& state) { lookups(state, floats<Rgb32fTextureData>(), 7); }
void BM_Mono32fNearest(benchmark::State& state) { lookups(state, floats<Mono32fTextureData>(), 3); }
void BM_Mono32fBilinear(benchmark::State& state) { lookups(state, floats<Mono32fTextureData>(), 7); }

void BM_TextureShaderHitRgba8(benchmark::State& state) { shaderHits(state, std::make_shared<OpaqueRgba8>(kSide)); }
void BM_TextureShaderHitRgb32f(benchmark::State& state) { shaderHits(state, floats<Rgb32fTextureData>()); }
void BM_TextureShaderHitRgba8Small(benchmark::State& state) { shaderHits(state, std::make_shared<OpaqueRgba8>(32)); }
void BM_TextureShaderHitRgb32fSmall(benchmark::State& state)
{
    shaderHits(state, floats<Rgb32fTextureData>(32));
}

} // namespace

BENCHMARK(BM_Rgba8Nearest);
BENCHMARK(BM_Rgba8Bilinear);
BENCHMARK(BM_Rgb32fNearest);
BENCHMARK(BM_Rgb32fBilinear);
BENCHMARK(BM_Mono32fNearest);
BENCHMARK(BM_Mono32fBilinear);
BENCHMARK(BM_TextureShaderHitRgba8);
BENCHMARK(BM_TextureShaderHitRgb32f);
BENCHMARK(BM_TextureShaderHitRgba8Small);
BENCHMARK(BM_TextureShaderHitRgb32fSmall);
BENCHMARK_MAIN();
