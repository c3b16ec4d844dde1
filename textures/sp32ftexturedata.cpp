/*
 * Stores a picture with one float sample per wavelength and treats each pixel as a weighted sum of
 * basis spectra. A store is filled from an OpenEXR stream, an inline document or a render result,
 * and each way settles the channels and the stride before it places pixels. The channels map is
 * sorted by wavelength, and this order is shared by the samples of a pixel, the bases and the
 * cached factors. prepareType builds the bases from the channels, and before its first run
 * spectra, importance and power are 0.
 */
#include "textures/sp32ftexturedata.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <limits>
#include <new>

#include <ImfAttribute.h>
#include <ImfChannelList.h>
#include <ImfDoubleAttribute.h>
#include <ImfFloatAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfThreading.h>

#include "core/preparedata.h"
#include "core/renderercontrol.h"
#include "files/images/exrstreams.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "gabletypes/color.h"
#include "gabletypes/gablelog.h"
#include "nodes/spectra/tabulatedspectrum.h"
#include "textures/floattexturedata.h"
#include "textures/textureresult.h"

// ---------------------------------------------------------------------------
// Pixels

void Sp32fTextureData::allocate(uint64_t count)
{
    // Each chunk takes chunkPixels pixels and the last one the remainder: pixels for two and a
    // half chunks make three vectors, the third half as long. stride must be set before, and a
    // count of 0 leaves no chunk.
    chunks.clear();
    for (uint64_t start = 0; start < count; start += chunkPixels)
        chunks.emplace_back(static_cast<size_t>(std::min<uint64_t>(chunkPixels, count - start)) * stride, 0.f);
}

// Shift and mask find the chunk and the place in it, which works only while chunkPixels equals 2
// to the power chunkShift. A pixel never spans two chunks, so its samples can be read as a plain
// array.
const float* Sp32fTextureData::samples(uint32_t x, uint32_t y) const
{
    // Stays within 32 bits for pictures that pass the maxPixels test.
    const uint32_t p = x + y * width;
    const std::vector<float>& chunk = chunks.at(p >> chunkShift);
    const size_t offset = static_cast<size_t>(p & (chunkPixels - 1)) * stride;
    // With no samples per pixel the pointer only marks a place and must not be read.
    if (channelCount == 0)
        return chunk.data() + std::min(offset, chunk.size());
    // at() tests the last sample of the pixel and the pointer then steps back, so one check covers
    // them all. With 3 channels and offset 6, index 8 is tested and the address of index 6
    // returned. A pixel past the end throws std::out_of_range.
    return &chunk.at(offset + channelCount - 1) - (channelCount - 1);
}

std::vector<float> Sp32fTextureData::blended(const BilinearCoords& b) const
{
    const float* a00 = samples(b.x0, b.y0);
    const float* a01 = samples(b.x0, b.y1);
    const float* a10 = samples(b.x1, b.y0);
    const float* a11 = samples(b.x1, b.y1);
    // This vector is allocated on every call. getDecay and getImportance avoid it by blending four
    // finished numbers.
    std::vector<float> out(channelCount);
    for (uint32_t i = 0; i < channelCount; ++i)
        out[i] = b.blend(a00[i], a01[i], a10[i], a11[i]);
    return out;
}

int Sp32fTextureData::channelIndex(const std::string& name) const
{
    // The position in the sorted map is the position of the sample in a pixel: with channels at
    // 650 and 450, the one at 450 has index 0.
    int i = 0;
    for (const auto& entry : channels) {
        if (entry.second == name)
            return i;
        ++i;
    }
    return -1;
}

float Sp32fTextureData::getChannel(uint32_t x, uint32_t y, int c) const
{
    const float* v = samples(x, y);
    if (channelCount == 0)
        return 0.f;
    // An index out of range, including the -1 for an unknown name, reads the first channel.
    return v[c >= 0 && static_cast<uint32_t>(c) < channelCount ? c : 0];
}

float Sp32fTextureData::getChannel(const BilinearCoords& b, int c) const
{
    if (channelCount == 0)
        return 0.f;
    const int k = c >= 0 && static_cast<uint32_t>(c) < channelCount ? c : 0;
    return b.blend(samples(b.x0, b.y0)[k], samples(b.x0, b.y1)[k], samples(b.x1, b.y0)[k], samples(b.x1, b.y1)[k]);
}

GableMath::Vec3<float> Sp32fTextureData::getRgbPix(uint32_t x, uint32_t y) const
{
    // The colour forms use only the sample of the shortest wavelength, as a grey value; nothing is
    // integrated over the spectrum.
    return GableMath::Vec3<float>(getChannel(x, y, 0));
}

GableMath::Vec3<float> Sp32fTextureData::getXyzPix(uint32_t x, uint32_t y) const
{
    return clampedPositive(srgbToXyzMatrix() * GableMath::Vec3<float>(getChannel(x, y, 0)));
}

SSVec Sp32fTextureData::spectrumOf(const float* v, uint32_t packet) const
{
    SSVec out(0.f);
    // The smaller count limits the loop, so a store without bases gives 0 instead of reading past
    // a vector.
    const size_t n = std::min<size_t>(channelCount, basis.size());
    for (size_t i = 0; i < n; ++i)
        out.addMul(basis[i]->packedValues(packet), v[i]);
    return out;
}

SSVec Sp32fTextureData::getPackedSpectrum(uint32_t x, uint32_t y, uint32_t packet, int) const
{
    return spectrumOf(samples(x, y), packet);
}

SSVec Sp32fTextureData::getPackedSpectrum(const BilinearCoords& b, uint32_t packet, int) const
{
    // The temporary vector lives until the end of the full expression, so the pointer stays valid
    // during the call.
    return spectrumOf(blended(b).data(), packet);
}

float Sp32fTextureData::getDecay(uint32_t x, uint32_t y, int) const
{
    const float* v = samples(x, y);
    // Starting from 0 means a pixel with only negative samples gives 0. A NaN sample is passed
    // over, because comparing with it is false.
    float m = 0.f;
    for (uint32_t i = 0; i < channelCount; ++i)
        m = std::max(m, v[i]);
    return m;
}

float Sp32fTextureData::getDecay(const BilinearCoords& b, int flags) const
{
    // Blends the four maxima, which can exceed the maximum of the blend: half way between samples
    // (1, 0) and (0, 1) this gives 1, not 0.5.
    return b.blend(getDecay(b.x0, b.y0, flags), getDecay(b.x0, b.y1, flags), getDecay(b.x1, b.y0, flags),
                   getDecay(b.x1, b.y1, flags));
}

float Sp32fTextureData::dot(const float* v, const std::vector<float>& factors) const
{
    const size_t n = std::min<size_t>(channelCount, factors.size());
    float sum = 0.f;
    for (size_t i = 0; i < n; ++i)
        sum += factors[i] * v[i];
    return sum;
}

float Sp32fTextureData::getImportance(uint32_t x, uint32_t y) const
{
    return dot(samples(x, y), importanceFactors);
}

float Sp32fTextureData::getImportance(const BilinearCoords& b) const
{
    // Weighting is linear, so blending four weighted results equals weighting the blended samples,
    // apart from rounding.
    return b.blend(getImportance(b.x0, b.y0), getImportance(b.x0, b.y1), getImportance(b.x1, b.y0),
                   getImportance(b.x1, b.y1));
}

float Sp32fTextureData::getPower(uint32_t x, uint32_t y) const
{
    return dot(samples(x, y), powerFactors);
}

float Sp32fTextureData::getLuminousPower(uint32_t x, uint32_t y) const
{
    return dot(samples(x, y), luminousFactors);
}

void Sp32fTextureData::accumulate(std::vector<double>* acc, uint32_t x, uint32_t y, float w) const
{
    const float* v = samples(x, y);
    // The length follows the bases, because the accumulated functions accept no other. Without
    // bases nothing is summed, and a vector of another length loses its contents.
    if (acc->size() != basis.size())
        acc->assign(basis.size(), 0.0);
    const size_t n = std::min<size_t>(basis.size(), channelCount);
    for (size_t i = 0; i < n; ++i)
        (*acc)[i] += w * v[i];
}

template <class F>
float Sp32fTextureData::accumulated(const std::vector<double>& acc, F&& term) const
{
    // Sums of another length do not belong to these bases and count as 0.
    if (basis.empty() || acc.size() != basis.size())
        return 0.f;
    float sum = 0.f;
    // Each product is formed in double, but the running sum is rounded to float at every step.
    for (size_t i = 0; i < basis.size(); ++i)
        sum = static_cast<float>(sum + acc[i] * static_cast<double>(term(*basis[i])));
    return sum;
}

float Sp32fTextureData::accumulatedDecay(const std::vector<double>& acc) const
{
    if (basis.empty() || acc.size() != basis.size())
        return 0.f;
    // Sums below 0 cannot win, as in getDecay for a single pixel.
    double m = 0.0;
    for (double a : acc)
        m = std::max(m, a);
    return static_cast<float>(m);
}

float Sp32fTextureData::accumulatedImportance(const std::vector<double>& acc) const
{
    return accumulated(acc, [](const AbstractSpectrum& s) { return s.average(); });
}

float Sp32fTextureData::accumulatedPower(const std::vector<double>& acc) const
{
    return accumulated(acc, [](const AbstractSpectrum& s) { return s.power(); });
}

float Sp32fTextureData::accumulatedLuminousPower(const std::vector<double>& acc) const
{
    return accumulated(acc, [](const AbstractSpectrum& s) { return s.luminousPower(); });
}

float Sp32fTextureData::accumulatedIntegral(const std::vector<double>& acc, SpectrumPtr s1, SpectrumPtr s2) const
{
    return accumulated(acc, [&](const AbstractSpectrum& b) {
        // Without s1 the result is the power, even when s2 is given.
        if (!s1)
            return b.power();
        if (s2)
            return s1->productIntegral(*s2, b);
        return s1->productIntegral(b);
    });
}

bool Sp32fTextureData::prepareType(const PrepareData& data)
{
    // One basis spectrum per channel, also when prepared again.
    basis.clear();
    // Coming from the map, the wavelengths are distinct and ascending, so the points of each basis
    // below ascend too.
    std::vector<float> wavelengths;
    std::vector<std::string> names;
    for (const auto& [wl, name] : channels) {
        wavelengths.push_back(wl);
        names.push_back(name);
    }
    for (size_t i = 0; i < wavelengths.size(); ++i) {
        // For 400, 500 and 600 the points are (200, 1) (400, 1) (500, 0), then (400, 0) (500, 1)
        // (600, 0), then (500, 0) (600, 1) (601, 1). Each basis is 1 at its own wavelength and 0
        // at its neighbours, so the spectrum of a pixel equals its samples there.
        auto spectrum = std::make_shared<TabulatedSpectrum>(names[i]);
        // The first basis holds 1 below its wavelength: from half of it
        // (a spectrum keeps its end values beyond its points), not from 0,
        // which a tabulated spectrum reads as no wavelength and warns of.
        const GableMath::Vec2<float> first = i == 0 ? GableMath::Vec2<float>(0.5f * wavelengths[0], 1.f)
                                                    : GableMath::Vec2<float>(wavelengths[i - 1], 0.f);
        // The extra point at 1 keeps the last basis at 1 beyond its wavelength. A single channel
        // gets 1 at all three points and is constant.
        const GableMath::Vec2<float> last = i + 1 == wavelengths.size()
                                                ? GableMath::Vec2<float>(wavelengths[i] + 1.f, 1.f)
                                                : GableMath::Vec2<float>(wavelengths[i + 1], 0.f);
        spectrum->set({first, GableMath::Vec2<float>(wavelengths[i], 1.f), last});
        // Private to this store: prepared directly, outside the scene's node states.
        if (!spectrum->prepareNode(data))
            return false;
        basis.push_back(spectrum);
    }
    // One number per basis reduces the per-pixel queries to a dot product, so these vectors must
    // keep the order of the bases.
    importanceFactors.assign(basis.size(), 0.f);
    powerFactors.assign(basis.size(), 0.f);
    luminousFactors.assign(basis.size(), 0.f);
    for (size_t i = 0; i < basis.size(); ++i) {
        importanceFactors[i] = basis[i]->average();
        powerFactors[i] = basis[i]->power();
        luminousFactors[i] = basis[i]->luminousPower();
    }
    return true;
}

// ---------------------------------------------------------------------------
// OpenEXR

std::map<float, std::string> Sp32fTextureData::readChannelList(const Imf::Header& header)
{
    std::map<float, std::string> out;
    const Imf::ChannelList& list = header.channels();
    for (auto it = list.begin(); it != list.end(); ++it) {
        // A channel named X needs a float or double attribute X.wavelength. One channel without it
        // empties the whole result, and load then gives up.
        const std::string attribute = std::string(it.name()) + ".wavelength";
        float wl = 0.f;
        if (const auto* f = header.findTypedAttribute<Imf::FloatAttribute>(attribute))
            wl = f->value();
        else if (const auto* d = header.findTypedAttribute<Imf::DoubleAttribute>(attribute))
            wl = static_cast<float>(d->value());
        else
            return {};
        // Written as a negation so that NaN is refused as well as 0 and negative values.
        if (!(wl > 0.f))
            return {};
        // When two channels share a wavelength, the later one replaces the earlier, so the map can
        // be smaller than the channel list.
        out[wl] = it.name();
    }
    return out;
}

bool Sp32fTextureData::load(std::istream* stream, const RendererControl& control)
{
    if (loaded)
        return true;
    if (!stream)
        return false;
    try {
        ExrIStream exrStream(*stream, sourceName());
        Imf::InputFile file(exrStream, Imf::globalThreadCount());
        const Imath::Box2i window = file.header().dataWindow();
        // Unsigned arithmetic wraps where int would overflow. A window from -10 to 9 gives 20, and
        // one over the whole int range gives 0, which is refused below.
        const uint32_t w = static_cast<uint32_t>(window.max.x) - static_cast<uint32_t>(window.min.x) + 1u;
        const uint32_t h = static_cast<uint32_t>(window.max.y) - static_cast<uint32_t>(window.min.y) + 1u;
        // Each side at most 2^20, and the picture addressable by 32-bit pixel indexes.
        if (w > 0x100000u || h > 0x100000u || w == 0 || h == 0 || static_cast<uint64_t>(w) * h > maxPixels) {
            GABLE_LOG_WARN("OpenEXR image size too large : {}", sourceName());
            return false;
        }
        checkTileSize(file, sourceName());
        checkUncompressedScanLines(file, sourceName());
        width = w;
        height = h;
        channels = readChannelList(file.header());
        channelCount = static_cast<uint32_t>(channels.size());
        if (channelCount == 0)
            return false;
        stride = channelCount;
        if (!floatStoreFits(w, h, channelCount, sourceName()))
            return false;
        allocate(static_cast<uint64_t>(w) * h);
        // Holds one decoded line with the channels interleaved. It is copied pixel by pixel,
        // because a chunk can end in the middle of a line.
        std::vector<float> row(static_cast<size_t>(w) * channelCount, 0.f);
        const size_t xStride = sizeof(float) * channelCount;
        const size_t yStride = xStride * w;
        for (int y = window.min.y; y <= window.max.y; ++y) {
            // Asked once per line, so a stop takes effect inside a large picture; loaded then
            // stays false.
            if (control.stopRequested())
                return false;
            Imf::FrameBuffer frame;
            uint32_t k = 0;
            for (const auto& entry : channels) {
                // OpenEXR finds pixel (x, y) at base + x * xStride + y * yStride, so the offsets
                // of the window's left edge and of this line are subtracted to land in row. With 2
                // channels and a left edge of 10, the first of these is 80 bytes. The sum is done
                // on integers because base itself lies outside the buffer, and it depends on y, so
                // the frame is rebuilt for each line.
                const intptr_t base = reinterpret_cast<intptr_t>(row.data() + k) -
                                      static_cast<intptr_t>(window.min.x) * static_cast<intptr_t>(xStride) -
                                      static_cast<intptr_t>(y) * static_cast<intptr_t>(yStride);
                frame.insert(entry.second,
                             Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(base), xStride, yStride, 1, 1, 0.0));
                ++k;
            }
            file.setFrameBuffer(frame);
            file.readPixels(y);
            const uint32_t storeRow = static_cast<uint32_t>(window.max.y - y);
            for (uint32_t x = 0; x < w; ++x)
                std::copy_n(row.data() + static_cast<size_t>(x) * channelCount, channelCount, samples(x, storeRow));
        }
    } catch (const Iex::BaseExc& e) {
        GABLE_LOG_ERROR("OpenEXR - {}", e.what());
        return false;
    } catch (const std::bad_alloc&) {
        GABLE_LOG_ERROR("OpenEXR - not enough memory for a {} x {} picture of {} channels : {}", width, height,
                        channelCount, sourceName());
        // Gives back the chunks that were already allocated before the memory ran out.
        chunks.clear();
        return false;
    }
    bool infinite = false;
    for (const std::vector<float>& c : chunks) {
        // Infinite samples stay in the store and only cause a warning. NaN is not reported,
        // because its comparison is false.
        for (float f : c)
            if (std::fabs(f) > std::numeric_limits<float>::max()) {
                infinite = true;
                break;
            }
        if (infinite)
            break;
    }
    if (infinite)
        GABLE_LOG_WARN("Warning : EXR contains infinite values");
    loaded = true;
    return true;
}

// ---------------------------------------------------------------------------
// Inline payload

bool Sp32fTextureData::writeInline(GableIO::Writer* writer) const
{
    writer->addAttribute("format", GableTypes::Value("sp32f"));
    writer->addAttribute("width", GableTypes::Value(static_cast<int32_t>(width)));
    writer->addAttribute("height", GableTypes::Value(static_cast<int32_t>(height)));
    std::vector<float> wavelengths;
    // Only the wavelengths are written, not the channel names; readInlineInternal makes up new
    // names.
    for (const auto& entry : channels)
        wavelengths.push_back(entry.first);
    writer->addAttribute("wavelengths", GableTypes::Value(wavelengths));
    // One value is written per chunk, in storage order. The reader accepts the floats in lists of
    // any length, so it does not depend on this division.
    for (const std::vector<float>& c : chunks)
        writer->addValue(GableTypes::Value(c));
    return true;
}

bool Sp32fTextureData::readInlineInternal(GableIO::Reader* reader)
{
    if (loaded) {
        reader->exitXmlElement();
        return false;
    }
    const GableIO::Attributes& attributes = reader->attributes();
    bool ok = false;
    const std::vector<float> wavelengths = attributes.value("wavelengths").toFloatList(&ok);
    channels.clear();
    // A repeated wavelength is dropped, and names count the distinct ones in order of arrival:
    // 400, 400, 500 gives wl0 and wl1, and two samples per pixel.
    for (float wl : wavelengths)
        if (channels.find(wl) == channels.end()) {
            const std::string name = "wl" + std::to_string(channels.size());
            channels.emplace(wl, name);
        }
    channelCount = static_cast<uint32_t>(channels.size());
    if (!ok || channels.empty()) {
        reader->raiseError("no wavelengths found");
        reader->exitXmlElement();
        return false;
    }
    const int w = attributes.value("width").toNumber<int>(nullptr, 0);
    const int h = attributes.value("height").toNumber<int>(nullptr, 0);
    // Negative sizes are refused as well: their product could look valid
    // while every later pixel index would fall outside the store.
    if (w <= 0 || h <= 0) {
        reader->exitXmlElement();
        return false;
    }
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    const uint64_t t = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    if (t > maxPixels) {
        reader->exitXmlElement();
        return false;
    }
    stride = channelCount;
    // The chunks grow with the floats that arrive, so a document that
    // announces a large picture holds only as much memory as it carries.
    chunks.clear();
    // Counted in 64 bits, since pixels times channels can exceed 32 bits even when the pixel count
    // does not.
    const uint64_t total = t * channelCount;
    const uint64_t perChunk = static_cast<uint64_t>(chunkPixels) * channelCount;
    uint64_t copied = 0;
    reader->readNext();
    while (!reader->hasError() && reader->isData()) {
        const std::vector<float> list = reader->peekValue().peekFloatList();
        // Tested before copying, so surplus floats are never stored. The break leaves the reader
        // on the refused value, and the code after the loop then fails.
        if (list.empty() || copied + list.size() > total)
            break;
        for (float f : list) {
            // Builds the same layout as allocate: chunk k takes the floats from k * perChunk up to
            // the next multiple, wherever the incoming lists happen to end.
            const size_t k = static_cast<size_t>(copied / perChunk);
            if (k >= chunks.size())
                chunks.emplace_back();
            chunks[k].push_back(f);
            ++copied;
        }
        reader->readNext();
    }
    if (reader->isBinary() && reader->isComment())
        reader->readNext();
    if (!reader->hasError() && reader->isEndElement()) {
        // Only a complete picture counts as loaded. The reader already stands at the end of the
        // element here, so neither result calls exitXmlElement.
        if (copied == total) {
            loaded = true;
            return true;
        }
        GABLE_LOG_ERROR("Missing pixel data in inline image");
        return false;
    }
    GABLE_LOG_ERROR("Unexpected data at the end of inline image");
    // The element has not ended yet, so the rest of it is left behind, unless the reader has
    // already failed.
    if (!reader->hasError())
        reader->exitXmlElement();
    return false;
}

// ---------------------------------------------------------------------------
// Render results

ImageBuffer Sp32fTextureData::toImageBuffer() const
{
    std::vector<Gable::ChannelInfo> infos;
    for (const auto& [wl, name] : channels)
        infos.emplace_back(wl, name, Gable::ResponseUnknown);
    ImageBuffer buffer(infos, static_cast<int32_t>(width), static_cast<int32_t>(height));
    buffer.gain = 1.0;
    std::vector<std::shared_ptr<AbstractSceneNode>> spectra;
    for (const auto& entry : channels)
        spectra.push_back(AbstractSceneNode::createObject("spectrum", "uniform", entry.second));
    TextureResult::attachNodes(buffer, "custom", spectra, TextureResult::Output::SpectralToXyzThenGain);
    // A store without a picture still returns a buffer with its channels and nodes, but no pixels
    // are written.
    if (!TextureResult::holds(buffer, channelCount) || !loaded)
        return buffer;
    for (uint32_t i = 0; i < height; ++i)
        for (uint32_t j = 0; j < channelCount; ++j) {
            float* line = buffer.line(static_cast<int>(j), static_cast<int>(i));
            // Rows are taken from the last stored one downwards, which restores the line order
            // that load reversed.
            for (uint32_t k = 0; k < width; ++k)
                line[k] = samples(k, height - 1 - i)[j];
        }
    return buffer;
}

std::shared_ptr<Sp32fTextureData> Sp32fTextureData::fromImageBufferImp(const ImageBuffer& buffer, int x0, int y0,
                                                                       int w, int h)
{
    // Both maps share their keys and so iterate alike; source tells which buffer channel feeds
    // each sample position. Channel 0 at 600 and channel 1 at 450 are read in the order 1, 0.
    // Channels without a spectral response are skipped, and of equal wavelengths the first is
    // kept.
    std::map<float, std::string> map;
    std::map<float, int> source;
    for (int i = 0; i < buffer.channelCount(); ++i) {
        const Gable::ChannelInfo info = buffer.channelInfo(i);
        if (info.response != Gable::ResponseSpectral || map.count(info.wavelength))
            continue;
        map.emplace(info.wavelength, info.name);
        source.emplace(info.wavelength, i);
    }
    if (map.empty())
        return nullptr;
    // A window must lie inside the result: outside pixels have no value.
    if (w <= 0 || h <= 0 || x0 < 0 || y0 < 0 || static_cast<int64_t>(x0) + w > buffer.width ||
        static_cast<int64_t>(y0) + h > buffer.height)
        return nullptr;
    auto store = std::make_shared<Sp32fTextureData>();
    store->channels = map;
    store->channelCount = static_cast<uint32_t>(map.size());
    // Set before allocate, which multiplies by stride, and before samples, which needs both
    // numbers.
    store->stride = store->channelCount;
    store->width = static_cast<uint32_t>(w);
    store->height = static_cast<uint32_t>(h);
    store->allocate(static_cast<uint64_t>(w) * static_cast<uint64_t>(h));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            float* out = store->samples(static_cast<uint32_t>(c), static_cast<uint32_t>(r));
            uint32_t k = 0;
            for (const auto& entry : source)
                out[k++] = buffer.pixelValue(entry.second, x0 + c, y0 + r);
        }
    store->loaded = true;
    return store;
}
