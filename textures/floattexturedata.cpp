/*
 * Moves float pictures in and out of a chunked store of interleaved samples. Pixels come in
 * through loadExr or readInlinePayload and go out through writeInlinePayload or exportBuffer. Both
 * loaders set width and height before any pixel is stored and set loaded last, so a load that
 * fails or is stopped after that can leave a size and some chunks behind while loaded stays false.
 * loadExr stores the rows bottom up and exportBuffer turns them back, while the inline payload
 * keeps the stored order.
 */
#include "textures/floattexturedata.h"

#include <cmath>
#include <istream>
#include <limits>
#include <new>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfThreading.h>

#include "core/renderercontrol.h"
#include "files/images/exrstreams.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/systemmemory.h"
#include "textures/textureresult.h"

// Drops the old content first. The last chunk gets only the pixels that remain: a count of 2^20 +
// 5 gives one full chunk and one of 5 * N floats, and a count of 0 gives none.
template <unsigned N>
void FloatTextureData<N>::allocate(uint64_t count)
{
    chunks.clear();
    for (uint64_t start = 0; start < count; start += chunkPixels) {
        const uint64_t pixels = std::min<uint64_t>(chunkPixels, count - start);
        chunks.emplace_back(static_cast<size_t>(pixels) * N, 0.f);
    }
}

// The product is taken in 64 bits because it can exceed 32. A picture of 1000 x 500 with 3 samples
// needs (500000 + 1000) * 3 * 4 = 6012000 bytes.
bool floatStoreFits(uint32_t width, uint32_t height, uint64_t samples, const std::string& name)
{
    // The store and one row of the file beside it.
    const uint64_t bytes = (uint64_t(width) * height + width) * samples * sizeof(float);
    uint64_t available = 0;
    if (GableTypes::memoryFits(bytes, &available))
        return true;
    GABLE_LOG_ERROR("OpenEXR image {} of {} x {} pixels with {} channel{} {}", name, width, height, samples,
                    samples == 1 ? "" : "s", GableTypes::memoryShortfall(bytes, available));
    return false;
}

template <unsigned N>
bool FloatTextureData<N>::writeInlinePayload(GableIO::Writer* writer, const char* format) const
{
    writer->addAttribute("format", GableTypes::Value(format));
    writer->addAttribute("width", GableTypes::Value(static_cast<int32_t>(width)));
    writer->addAttribute("height", GableTypes::Value(static_cast<int32_t>(height)));
    // The reader joins the lists by a running count, so it does not depend on where one list ends
    // and the next begins.
    for (const std::vector<float>& c : chunks)
        writer->addValue(GableTypes::Value(c));
    return true;
}

template <unsigned N>
bool FloatTextureData<N>::readInlinePayload(GableIO::Reader* reader)
{
    // A store is filled only once. The element is still left, as on the refusal for a bad size
    // below.
    if (loaded) {
        reader->exitXmlElement();
        return false;
    }
    const GableIO::Attributes& attributes = reader->attributes();
    const int w = attributes.value("width").toNumber<int>(nullptr, 0);
    const int h = attributes.value("height").toNumber<int>(nullptr, 0);
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    const uint64_t t = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // A negative side is refused even when its product with the other looks
    // like a valid size.
    if (w <= 0 || h <= 0 || t > maxPixels) {
        reader->exitXmlElement();
        return false;
    }
    // The chunks grow as the data arrives: a document that announces a large
    // picture holds no more memory than the floats it really carries.
    const uint64_t total = t * N;
    chunks.clear();
    uint64_t copied = 0;
    auto put = [&](const std::vector<float>& list) {
        for (float f : list) {
            // The position follows from the number of floats copied so far. With N = 3 and copied
            // = 3145732, pixel is 1048577 and k is 1, so the float goes to index 3145732 - 3145728
            // = 4 of the second chunk, which is sample 1 of that chunk's pixel 1.
            const uint64_t pixel = copied / N;
            const size_t k = static_cast<size_t>(pixel >> chunkShift);
            if (k >= chunks.size()) {
                const uint64_t start = static_cast<uint64_t>(k) << chunkShift;
                chunks.emplace_back(static_cast<size_t>(std::min<uint64_t>(chunkPixels, t - start)) * N, 0.f);
            }
            chunks[k][static_cast<size_t>(copied - (static_cast<uint64_t>(k) << chunkShift) * N)] = f;
            ++copied;
        }
    };
    reader->readNext();
    while (!reader->hasError() && reader->isData()) {
        const std::vector<float> list = reader->peekValue().peekFloatList();
        // Checking the whole list before put keeps every pixel index below t; otherwise t - start
        // could wrap and a write could land past the last chunk. The refused list stays unread, so
        // the end element test below fails.
        if (list.empty() || copied + list.size() > total)
            break;
        put(list);
        reader->readNext();
    }
    if (reader->isBinary() && reader->isComment())
        reader->readNext();
    // The reader already stands on the end element here, so neither result needs exitXmlElement.
    if (!reader->hasError() && reader->isEndElement()) {
        if (copied == total) {
            loaded = true;
            return true;
        }
        GABLE_LOG_ERROR("Missing pixel data in inline image");
        return false;
    }
    GABLE_LOG_ERROR("Unexpected data at the end of inline image");
    if (!reader->hasError())
        reader->exitXmlElement();
    return false;
}

template <unsigned N>
bool FloatTextureData<N>::loadExr(std::istream* stream, const RendererControl& control, const ChannelChooser& choose)
{
    if (loaded)
        return true;
    if (!stream)
        return false;
    try {
        ExrIStream exrStream(*stream, sourceName());
        Imf::InputFile file(exrStream, Imf::globalThreadCount());
        const Imath::Box2i window = file.header().dataWindow();
        // Unsigned subtraction keeps this defined for any corners: -5 to 10 gives 16. A window
        // spanning the full int range wraps to 0, which the test below also refuses.
        const uint32_t w = static_cast<uint32_t>(window.max.x) - static_cast<uint32_t>(window.min.x) + 1u;
        const uint32_t h = static_cast<uint32_t>(window.max.y) - static_cast<uint32_t>(window.min.y) + 1u;
        // Each side at most 2^20, and the whole picture addressable by the
        // stores' 32-bit pixel indexes.
        if (h > (1u << 20) || w > (1u << 20) || static_cast<uint64_t>(w) * h > maxPixels || w == 0 || h == 0) {
            GABLE_LOG_WARN("OpenEXR image size too large : {}", sourceName());
            return false;
        }
        checkTileSize(file, sourceName());
        checkUncompressedScanLines(file, sourceName());
        width = w;
        height = h;
        std::vector<std::string> names;
        if (!choose(file.header(), &names))
            return false;
        // This must come before allocate, which writes zeros to the whole store at once.
        if (!floatStoreFits(w, h, N, sourceName()))
            return false;
        allocate(static_cast<uint64_t>(w) * h);
        std::vector<float> row(static_cast<size_t>(w) * N, 0.f);
        const size_t xStride = N * sizeof(float);
        const size_t yStride = static_cast<size_t>(w) * xStride;
        for (int y = window.min.y; y <= window.max.y; ++y) {
            // Asked before each row, so a stop takes effect after at most one more row is read.
            if (control.stopRequested())
                return false;
            // Rebuilt for each row because base depends on y: subtracting y * yStride makes every
            // file row land in the same one-row buffer. With w = 4, N = 3, min x = 2 and y = 7,
            // pixel (3, 7) ends at byte 36 - 24 = 12, the fourth float. The sum is done on
            // integers since base itself may lie outside row.
            Imf::FrameBuffer frame;
            for (unsigned k = 0; k < N; ++k) {
                // File pixel (x, y) of channel k lands at row[(x - min x) N + k].
                const intptr_t base = reinterpret_cast<intptr_t>(row.data() + k) -
                                      static_cast<intptr_t>(window.min.x) * static_cast<intptr_t>(xStride) -
                                      static_cast<intptr_t>(y) * static_cast<intptr_t>(yStride);
                frame.insert(names[k], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(base), xStride, yStride, 1, 1, 0.0));
            }
            file.setFrameBuffer(frame);
            file.readPixels(y);
            // Flips the picture: with rows 0 to 99, file row 0 goes to store row 99.
            const uint32_t storeRow = static_cast<uint32_t>(window.max.y - y);
            for (uint32_t x = 0; x < w; ++x) {
                float* out = samples(x, storeRow);
                for (unsigned k = 0; k < N; ++k)
                    out[k] = row[static_cast<size_t>(x) * N + k];
            }
        }
    } catch (const Iex::BaseExc& e) {
        GABLE_LOG_ERROR("OpenEXR - {}", e.what());
        return false;
    } catch (const std::bad_alloc&) {
        GABLE_LOG_ERROR("OpenEXR - not enough memory for a {} x {} picture : {}", width, height, sourceName());
        // Gives back the chunks that were allocated before memory ran out.
        chunks.clear();
        return false;
    }
    for (const std::vector<float>& c : chunks) {
        bool infinite = false;
        // Only infinities exceed the largest float; a NaN compares false and passes without a
        // warning. The picture is accepted either way, and the warning appears at most once.
        for (float f : c)
            if (std::fabs(f) > std::numeric_limits<float>::max()) {
                infinite = true;
                break;
            }
        if (infinite) {
            GABLE_LOG_WARN("Warning : EXR contains infinite values");
            break;
        }
    }
    loaded = true;
    return true;
}

template <unsigned N>
ImageBuffer FloatTextureData<N>::exportBuffer(const std::vector<std::string>& names) const
{
    ImageBuffer buffer(TextureResult::channels(names), static_cast<int32_t>(width), static_cast<int32_t>(height));
    buffer.gain = 1.0;
    // An unloaded store still yields a buffer of its size, but no pixels are copied into it.
    if (!TextureResult::holds(buffer, N) || !loaded)
        return buffer;
    for (uint32_t i = 0; i < height; ++i)
        for (unsigned k = 0; k < N; ++k) {
            // The buffer has a separate line per channel, so the interleaved samples are split
            // here.
            float* line = buffer.line(static_cast<int>(k), static_cast<int>(i));
            for (uint32_t j = 0; j < width; ++j)
                line[j] = samples(j, height - 1 - i)[k];
        }
    return buffer;
}

// The header declares these two instances extern, so the members defined here are emitted only for
// N = 1 and N = 3. Another N needs its own line here, or its uses will not link.
template class FloatTextureData<1>;
template class FloatTextureData<3>;
