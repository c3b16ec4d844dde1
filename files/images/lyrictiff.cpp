/*
 * Decodes a TIFF picture from a C++ input stream into plain 8-bit samples. The TiffReader
 * constructor opens libtiff over callbacks that turn its file access into reads and seeks on the
 * stream, readHeader fetches the tags, and readData8bit has libtiff fill a raster of packed RGBA
 * words that it then splits into bytes. They share one TiffReaderPrivate, whose error count never
 * goes back down, so after the first counted failure no more decoding is tried. The stream is only
 * borrowed and has to stay alive as long as the reader.
 */
#include "files/images/lyrictiff.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <istream>
#include <mutex>
#include <new>
#include <string>

#include <memory>

#include <tiffio.h>

#include "gabletypes/gablelog.h"
#include "gabletypes/systemmemory.h"

namespace
{

// Raster limit: 2 GiB of packed RGBA values, checked in 64 bits before allocating.
constexpr uint64_t kMaxRasterBytes = 2147483648ull;
// The largest single buffer libtiff may allocate for its own use (strips,
// tiles, decoder state): a crafted header can otherwise ask it for tens of
// gigabytes before a single pixel is read.
constexpr tmsize_t kMaxLibtiffAlloc = tmsize_t(1) << 30;

#define TIFF_LOG_DEBUG(function, ...) \
    GableLog::getInstance()->log(spdlog::level::debug, VerboseNormal, "files/images/lyrictiff", __LINE__, function, __VA_ARGS__)

// The stream glue behind libtiff's client interface: offsets are relative to the
// position at which the TIFF data starts.
struct StreamGlue
{
    std::istream* stream = nullptr;
    std::streamoff start = 0;
};

// Returns the number of bytes really read, which is short at the end of the data. Reading past the
// end sets eofbit and failbit, and they are cleared here because they would make later reads on
// the stream fail. Exceptions, which a stream may be set to throw, are caught since they must not
// pass through libtiff's C code.
tmsize_t glueRead(thandle_t h, void* buf, tmsize_t size)
{
    StreamGlue* g = static_cast<StreamGlue*>(h);
    if (size <= 0)
        return 0;
    try
    {
        g->stream->read(static_cast<char*>(buf), size);
        const tmsize_t n = static_cast<tmsize_t>(g->stream->gcount());
        if (!g->stream->good())
            g->stream->clear();
        return n;
    }
    catch (...)
    {
        return 0;
    }
}

tmsize_t glueWrite(thandle_t, void*, tmsize_t) { return 0; }

// Maps libtiff's offsets, counted from the start of the TIFF data, to stream positions and back.
// With start at 100, a SEEK_SET to 8 moves the stream to 108 and returns 8. Failure is reported as
// -1 cast to the unsigned toff_t.
toff_t glueSeek(thandle_t h, toff_t offset, int whence)
{
    StreamGlue* g = static_cast<StreamGlue*>(h);
    try
    {
        g->stream->clear();
        std::streamoff target = 0;
        const std::streamoff off = static_cast<std::streamoff>(offset);
        switch (whence)
        {
        case SEEK_SET:
            target = g->start + off;
            break;
        case SEEK_CUR:
            target = static_cast<std::streamoff>(g->stream->tellg()) + off;
            break;
        case SEEK_END:
            g->stream->seekg(0, std::ios::end);
            target = static_cast<std::streamoff>(g->stream->tellg()) + off;
            break;
        default:
            return static_cast<toff_t>(-1);
        }
        if (target < g->start)
            return static_cast<toff_t>(-1);
        g->stream->seekg(target, std::ios::beg);
        if (!g->stream->good())
        {
            g->stream->clear();
            return static_cast<toff_t>(-1);
        }
        return static_cast<toff_t>(target - g->start);
    }
    catch (...)
    {
        return static_cast<toff_t>(-1);
    }
}

// Nothing is closed, because the stream belongs to whoever passed it to the reader.
int glueClose(thandle_t) { return 0; }

// Measures by seeking to the end, then puts the read position back where it was. An end that
// cannot be told comes out as -1 and gives size 0.
toff_t glueSize(thandle_t h)
{
    StreamGlue* g = static_cast<StreamGlue*>(h);
    try
    {
        g->stream->clear();
        const std::streampos here = g->stream->tellg();
        g->stream->seekg(0, std::ios::end);
        const std::streamoff end = static_cast<std::streamoff>(g->stream->tellg());
        g->stream->seekg(here);
        return end > g->start ? static_cast<toff_t>(end - g->start) : 0;
    }
    catch (...)
    {
        return 0;
    }
}

int glueMap(thandle_t, void**, toff_t*) { return 0; }
void glueUnmap(thandle_t, void*, toff_t) {}

void customErrorHandler(const char* module, const char* format, va_list args)
{
    char buffer[1024];
    const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    if (n < 0)
    {
        TIFF_LOG_DEBUG("customErrorHandler", "TIFF : Failed to format error message from libtiff");
        return;
    }
    TIFF_LOG_DEBUG("customErrorHandler", "TIFF : TIFF Error in module {}: {}", module ? module : "", buffer);
}

// The handlers are process-wide and hold no state: install them once, so that
// readers created on several threads do not race on them.
void installHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(customErrorHandler);
        TIFFSetWarningHandler(customErrorHandler);
    });
}

} // namespace

// Holds the libtiff handle, the tag values and the error state of one reader. libtiff keeps the
// addresses of glue and of this object from setTiffPtr on, so the object must not be moved while
// the handle is open.
class TiffReaderPrivate
{
public:
    TIFF* tiffHandle = nullptr;
    // What went wrong first, for the reader's user to tell.
    std::string errorText;
    bool infoRead = false;
    uint32_t width = 0;
    uint32_t height = 0;
    // 65535 stands until the tag is read. For photometric it matches no tested kind, so
    // isGrayscale is then false and hasAlpha true.
    uint16_t bitsPerSample = 65535;
    uint16_t photometric = 65535;
    uint16_t samplesPerPixel = 0;
    int errorCount = 0;
    StreamGlue glue;

    // Keeps the first text and counts each call. Text that onError has already stored from libtiff
    // also wins over the general wording passed here.
    void fail(const std::string& text)
    {
        if (errorText.empty())
            errorText = text;
        ++errorCount;
    }

    // libtiff's errors on this reader's handle: kept as the reader's
    // message, and logged as the process-wide handler logs them.
    static int onError(TIFF*, void* user, const char* module, const char* format, va_list args)
    {
        char buffer[1024];
        if (std::vsnprintf(buffer, sizeof(buffer), format, args) < 0)
            return 0;
        // errorCount is left alone here: whether the libtiff call failed is judged by its result,
        // and fail() is called then.
        TiffReaderPrivate* self = static_cast<TiffReaderPrivate*>(user);
        if (self->errorText.empty())
            self->errorText = buffer;
        TIFF_LOG_DEBUG("customErrorHandler", "TIFF : TIFF Error in module {}: {}", module ? module : "", buffer);
        // A nonzero result tells libtiff the message is dealt with; with 0 it would go on to the
        // process-wide handler and be logged twice.
        return 1;
    }

    bool setTiffPtr(std::istream* stream)
    {
        try
        {
            glue.stream = stream;
            glue.start = static_cast<std::streamoff>(stream->tellg());
            if (glue.start < 0)
            {
                stream->clear();
                glue.start = 0;
            }
            std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                                TIFFOpenOptionsFree);
            if (options) {
                TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxLibtiffAlloc);
                TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &TiffReaderPrivate::onError, this);
            }
            // In the mode, r opens for reading and m switches off memory mapping, which a stream
            // cannot offer; glueMap refuses it as well.
            tiffHandle = TIFFClientOpenExt("tiff_image", "rm", static_cast<thandle_t>(&glue), glueRead, glueWrite,
                                           glueSeek, glueClose, glueSize, glueMap, glueUnmap, options.get());
            if (!tiffHandle)
            {
                TIFF_LOG_DEBUG("setTiffPtr", "TIFF : Error while reading TIFF, probably because of a bad TIFF file");
                fail("not a TIFF file that can be read");
                return false;
            }
            return true;
        }
        catch (const std::exception& e)
        {
            TIFF_LOG_DEBUG("setTiffPtr", "TIFF : Reading TIFF : {}", e.what());
        }
        catch (...)
        {
            TIFF_LOG_DEBUG("setTiffPtr", "TIFF : Error while reading TIFF file, unknown exception");
        }
        fail("the file could not be read");
        return false;
    }

    // A tag the file lacks leaves its member at the initial value, since TIFFGetField writes only
    // what it finds. A missing width or height therefore stays 0, which getImgBuffer refuses.
    bool readImageInfo()
    {
        try
        {
            TIFFGetField(tiffHandle, TIFFTAG_IMAGEWIDTH, &width);
            TIFFGetField(tiffHandle, TIFFTAG_IMAGELENGTH, &height);
            TIFFGetField(tiffHandle, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
            TIFFGetField(tiffHandle, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
            TIFFGetField(tiffHandle, TIFFTAG_PHOTOMETRIC, &photometric);
            infoRead = true;
            return true;
        }
        catch (...)
        {
            TIFF_LOG_DEBUG("readImageInfo", "TIFF : Error while reading TIFF info");
            fail("damaged header");
            infoRead = false;
            return false;
        }
    }

    // False, with the reason, when `bytes` would not fit in the memory the
    // system has left: a promised allocation would end the process when
    // its zeros are written.
    bool memoryFor(uint64_t bytes)
    {
        uint64_t available = 0;
        if (GableTypes::memoryFits(bytes, &available))
            return true;
        fail(std::to_string(width) + " x " + std::to_string(height) + " picture " +
             GableTypes::memoryShortfall(bytes, available));
        return false;
    }

    // Decodes the entire picture into one word per pixel, bottom row first, and hands ownership to
    // the caller. A null result goes with a call to fail(), so errorCount is raised too.
    std::unique_ptr<uint32_t[]> getImgBuffer()
    {
        if (!tiffHandle)
        {
            TIFF_LOG_DEBUG("getImgBuffer", "TIFF : Error while reading TIFF data, TIFF pointer is NULL");
            fail("not a TIFF file that can be read");
            return nullptr;
        }
        if (!infoRead && !readImageInfo())
            return nullptr;
        const uint64_t count = static_cast<uint64_t>(width) * height;
        std::unique_ptr<uint32_t[]> raster;
        if (count == 0 || count * 4 > kMaxRasterBytes)
        {
            TIFF_LOG_DEBUG("getImgBuffer", "TIFF : Can not allocate memory for image buffer");
            fail("image too large");
            return nullptr;
        }
        if (!memoryFor(count * 4))
            return nullptr;
        // The trailing parentheses zero the raster, so pixels that libtiff does not fill are
        // transparent black rather than stray memory. nothrow turns a refused allocation into a
        // null pointer, tested next.
        raster.reset(new (std::nothrow) uint32_t[static_cast<size_t>(count)]());
        if (!raster)
        {
            TIFF_LOG_DEBUG("getImgBuffer", "TIFF : Can not allocate memory for image buffer");
            fail("not enough memory for the image");
            return nullptr;
        }
        // The final 0 lets libtiff carry on past a strip or tile that fails to decode instead of
        // stopping there.
        if (TIFFReadRGBAImageOriented(tiffHandle, width, height, raster.get(), ORIENTATION_BOTLEFT, 0) != 1)
        {
            TIFF_LOG_DEBUG("getImgBuffer", "TIFF : Error while filling image buffer");
            fail("damaged image data");
            return nullptr;
        }
        if (hasStraightAlpha())
            unpremultiply(raster.get(), count);
        return raster;
    }

    // An RGB picture whose first extra sample is unassociated alpha: libtiff's
    // RGBA raster then holds its colours multiplied by alpha.
    bool hasStraightAlpha() const
    {
        uint16_t count = 0;
        uint16_t* kinds = nullptr;
        return photometric == PHOTOMETRIC_RGB && TIFFGetField(tiffHandle, TIFFTAG_EXTRASAMPLES, &count, &kinds) == 1 &&
               count >= 1 && kinds && kinds[0] == EXTRASAMPLE_UNASSALPHA;
    }

    // Gives back the colours as the file holds them: the picture's alpha is
    // returned on its own, and users apply it themselves.
    static void unpremultiply(uint32_t* raster, uint64_t count)
    {
        for (uint64_t i = 0; i < count; ++i)
        {
            const uint32_t v = raster[i];
            const uint32_t a = TIFFGetA(v);
            // With alpha 0 the colours were multiplied away and the division below would be by
            // zero; with 255 they are already as stored.
            if (a == 0 || a == 255)
                continue;
            // Divides by alpha, adding a / 2 to round to nearest. A colour of 50 with alpha 100
            // gives (12750 + 50) / 100 = 128. The cap at 255 is for a colour greater than its
            // alpha, which would spill into the neighbouring byte.
            auto undo = [a](uint32_t c) { return std::min<uint32_t>(255u, (c * 255u + a / 2u) / a); };
            raster[i] = undo(TIFFGetR(v)) | undo(TIFFGetG(v)) << 8 | undo(TIFFGetB(v)) << 16 | a << 24;
        }
    }
};

TiffReader::TiffReader(std::istream* stream) : d(std::make_unique<TiffReaderPrivate>())
{
    installHandlers();
    if (!stream)
    {
        d->fail("no input stream");
        TIFF_LOG_DEBUG("TiffReaderPrivate", "TIFF : Error while reading TIFF, input stream pointer in NULL");
        return;
    }
    d->setTiffPtr(stream);
}

// The handle goes first: TIFFClose may still use the callbacks, which work on glue inside d, and d
// is destroyed after this body.
TiffReader::~TiffReader()
{
    if (d->tiffHandle)
        TIFFClose(d->tiffHandle);
}

bool TiffReader::readHeader()
{
    if (d->errorCount != 0)
        return false;
    if (!d->tiffHandle)
    {
        d->fail("not a TIFF file that can be read");
        return false;
    }
    d->readImageInfo();
    return d->errorCount == 0;
}

// An empty result means failure, with the reason in errorMessage. Each call decodes the picture
// again, as the raster is not kept.
std::vector<uint8_t> TiffReader::readData8bit(bool rgb, bool alpha)
{
    if (d->errorCount != 0)
    {
        TIFF_LOG_DEBUG("readData8bit", "TIFF : TIFF reader has encountered errors before getting image buffer");
        return {};
    }
    std::unique_ptr<uint32_t[]> raster = d->getImgBuffer();
    if (d->errorCount != 0 || !raster)
    {
        TIFF_LOG_DEBUG("readData8bit", "TIFF : TIFF reader has encountered errors while getting image buffer");
        return {};
    }
    const size_t count = static_cast<size_t>(d->width) * d->height;
    const size_t perPixel = 1 + 2 * (rgb ? 1 : 0) + (alpha ? 1 : 0);
    // The raster is still held while the output is built, so this second block has to fit beside
    // it. For 1000 x 1000 pixels with rgb and alpha that is 4,000,000 bytes on top of the raster's
    // 4,000,000.
    if (!d->memoryFor(uint64_t(count) * perPixel))
        return {};
    std::vector<uint8_t> out;
    out.reserve(count * perPixel);
    for (size_t i = 0; i < count; ++i)
    {
        const uint32_t v = raster[i];
        // In the raster of a greyscale picture red, green and blue are equal, so the red byte
        // alone carries the grey value.
        out.push_back(static_cast<uint8_t>(TIFFGetR(v)));
        if (rgb)
        {
            out.push_back(static_cast<uint8_t>(TIFFGetG(v)));
            out.push_back(static_cast<uint8_t>(TIFFGetB(v)));
        }
        if (alpha)
            out.push_back(static_cast<uint8_t>(TIFFGetA(v)));
    }
    return out;
}

int TiffReader::width() const { return static_cast<int>(d->width); }
int TiffReader::height() const { return static_cast<int>(d->height); }
int TiffReader::bitDepth() const { return d->bitsPerSample; }
bool TiffReader::isGrayscale() const { return d->photometric < 2; }

// Judged by the number of samples: three colours plus one for RGB, one grey plus one for
// greyscale. Other kinds answer true.
bool TiffReader::hasAlpha() const
{
    if (d->photometric == PHOTOMETRIC_RGB)
        return d->samplesPerPixel == 4;
    if (d->photometric < 2)
        return d->samplesPerPixel == 2;
    return true;
}

bool TiffReader::hasError() const { return d->errorCount != 0; }
const std::string& TiffReader::errorMessage() const { return d->errorText; }
