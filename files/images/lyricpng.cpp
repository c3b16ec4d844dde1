/*
 * Decodes PNG streams into 8- or 16-bit samples and encodes RGB or RGBA rows back to PNG, with
 * libpng doing the format work. Reader and writer share one scheme: libpng calls that can fail run
 * inside a guard, and a failure jumps back to it, sets an error flag and makes later guarded calls
 * return false at once. Reading goes header first, then pixels, since the header step also sets up
 * part of the pixel conversion. Writing goes image info and colour description, then header,
 * pixels and end. Callbacks connect libpng to the caller's streams, which are borrowed and must
 * outlive these objects.
 */
#include "files/images/lyricpng.h"

#include <csetjmp>
#include <cstring>
#include <istream>
#include <ostream>

#include <png.h>

#include "gabletypes/systemmemory.h"


namespace
{

// Upper limit for rowBytes * height; a picture of exactly this size still passes. With four bytes
// per pixel, 23170 x 23170 needs 2147395600 bytes and fits, while 23171 x 23171 needs 2147580964
// and is refused.
constexpr uint64_t kMaxDecodedBytes = 2147483648ull;

// Shared by reader and writer: the error state that libpng's callbacks fill.
struct PngState
{
    png_structp pngStruct = nullptr;
    png_infop pngInfo = nullptr;
    // Sticky: nothing here sets it back to 0, so after one failure the object can do no more work.
    int errorFlag = 0;
    int warningCount = 0;
    std::string errorMessage;
    std::string warningMessage;
};

// libpng needs its error callback not to return: it jumps back to the guarded call.
void errorCallback(png_structp png, png_const_charp message)
{
    // The cast from void* is right only because both constructors register the pointer as
    // PngState*, not as the derived class.
    PngState* s = static_cast<PngState*>(png_get_error_ptr(png));
    s->errorMessage = message ? message : "";
    s->errorFlag = 1;
    // Lands at the setjmp in guarded, so libpng calls that may fail must run while a guarded call
    // is still on the stack.
    png_longjmp(png, 1);
}

void warningCallback(png_structp png, png_const_charp message)
{
    PngState* s = static_cast<PngState*>(png_get_error_ptr(png));
    s->warningMessage = message ? message : "";
    ++s->warningCount;
}

// Runs f under libpng's jump buffer; false when libpng (or a stream callback) failed.
// f must hold no object with a destructor of its own.
template <class F>
bool guarded(PngState& s, F&& f)
{
    // Besides stopping after an earlier failure, this covers a struct that could not be created,
    // whose jump buffer must not be touched.
    if (s.errorFlag != 0 || !s.pngStruct)
        return false;
    // setjmp returns 0 when first called, so f runs; after a jump it returns again with 1 and
    // control enters this branch.
    if (setjmp(png_jmpbuf(s.pngStruct)))
    {
        s.errorFlag = 1;
        return false;
    }
    f();
    return s.errorFlag == 0;
}

} // namespace

class PngReaderPrivate : public PngState
{
public:
    std::istream* stream = nullptr;
    bool headerRead = false;
    uint32_t width = 0;
    uint32_t height = 0;
    int bitDepth = -1;
    int colorType = -1;
    int outputBitDepth = 0;
    bool grayscale = false;
    bool alpha = false;
    std::vector<uint8_t> buffer;
    std::vector<png_bytep> rows;
    // Why the decoded picture was refused before it was allocated (kept
    // here: libpng's error jump skips the destructors of locals).
    std::string refusal;

    // False, with the reason, when `bytes` of decoded picture would not fit
    // in the memory the system has left.
    bool memoryFor(uint64_t bytes)
    {
        uint64_t available = 0;
        if (GableTypes::memoryFits(bytes, &available))
            return true;
        refusal = std::to_string(width) + " x " + std::to_string(height) + " picture " +
                  GableTypes::memoryShortfall(bytes, available);
        return false;
    }

    static void readCallback(png_structp png, png_bytep data, size_t length)
    {
        // The io pointer was registered as PngReaderPrivate*, unlike the error pointer, which is a
        // PngState*.
        PngReaderPrivate* p = static_cast<PngReaderPrivate*>(png_get_io_ptr(png));
        if (p->stream)
            p->stream->read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(length));
        // A short read sets failbit, so a truncated file ends here. Reading exactly up to the last
        // byte leaves the stream good.
        if (!p->stream || !p->stream->good())
        {
            // Fills the error state itself and jumps directly, without passing through
            // errorCallback.
            p->errorMessage = "Error reading from input stream";
            p->errorFlag = 1;
            png_longjmp(png, 1);
        }
    }

    // The common part of readData8bit and readData16bit; the transformations are
    // set by the caller. Fills buffer, bottom row first.
    bool readRows(bool sixteen, bool rgb, bool wantAlpha)
    {
        return guarded(*this, [this, sixteen, rgb, wantAlpha] {
            if (sixteen)
            {
                png_set_expand_16(pngStruct);
                // PNG stores 16-bit samples high byte first; the swap gives the little-endian
                // order the header promises.
                png_set_swap(pngStruct);
            }
            else
                png_set_scale_16(pngStruct);
            // The filler value is full opacity and applies only to pictures without alpha;
            // existing alpha values are kept.
            if (wantAlpha)
                png_set_add_alpha(pngStruct, sixteen ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
            else
                png_set_strip_alpha(pngStruct);
            // The two weights are for red and green, and blue gets the remainder, 0.0722.
            // PNG_ERROR_ACTION_NONE converts coloured pixels without a warning or an error.
            if (rgb)
                png_set_gray_to_rgb(pngStruct);
            else
                png_set_rgb_to_gray(pngStruct, PNG_ERROR_ACTION_NONE, 0.2126, 0.7152);
            // Must follow all the transformations and precede png_get_rowbytes, which then gives
            // the size of converted rows: 100 pixels of 16-bit RGBA make 800 bytes, whatever the
            // file's own format.
            png_read_update_info(pngStruct, pngInfo);
            const uint64_t rowBytes = png_get_rowbytes(pngStruct, pngInfo);
            // Both size checks come before the allocation, and png_error does not return, so a
            // refused picture never reaches buffer.assign.
            if (rowBytes * height > kMaxDecodedBytes)
                png_error(pngStruct, "Image too large");
            if (!memoryFor(rowBytes * height))
                png_error(pngStruct, refusal.c_str());
            buffer.assign(static_cast<size_t>(rowBytes * height), 0);
            rows.assign(height, nullptr);
            // libpng delivers the top row first, so the row pointers run backwards through the
            // buffer. With height 3 and 10 bytes per row, row 0 goes to offset 20, row 1 to 10 and
            // row 2 to 0.
            for (uint32_t k = 0; k < height; ++k)
                rows[k] = buffer.data() + static_cast<size_t>(height - 1 - k) * rowBytes;
            png_read_image(pngStruct, rows.data());
            // Reads on to the end of the PNG data, so a file cut off after its pixels also counts
            // as a failure.
            png_read_end(pngStruct, nullptr);
        });
    }

    bool canReadData()
    {
        // Calling out of order is recorded as a lasting error, not just refused: a later
        // readHeader fails too.
        if (!headerRead)
        {
            errorMessage = "Header must be read first";
            errorFlag = 1;
            return false;
        }
        return errorFlag == 0;
    }
};

// A null stream is accepted here and turns into a read error when libpng first asks for data.
PngReader::PngReader(std::istream* stream) : d(std::make_unique<PngReaderPrivate>())
{
    d->stream = stream;
    d->pngStruct = png_create_read_struct(PNG_LIBPNG_VER_STRING, static_cast<PngState*>(d.get()), errorCallback, warningCallback);
    if (d->pngStruct)
        d->pngInfo = png_create_info_struct(d->pngStruct);
    if (!d->pngStruct || !d->pngInfo)
    {
        d->errorFlag = 1;
        return;
    }
    png_set_read_fn(d->pngStruct, d.get(), PngReaderPrivate::readCallback);
}

PngReader::~PngReader()
{
    if (d->pngStruct)
        png_destroy_read_struct(&d->pngStruct, d->pngInfo ? &d->pngInfo : nullptr, nullptr);
}

// Works in two guarded steps: the first reads the chunks before the pixel data, the second records
// the format and requests the conversions that depend on it. A second call is an error and also
// blocks reading the pixels.
bool PngReader::readHeader()
{
    PngReaderPrivate* p = d.get();
    if (p->errorFlag != 0)
        return false;
    if (p->headerRead)
    {
        p->errorMessage = "Header already read";
        p->errorFlag = 1;
        return false;
    }
    if (!guarded(*p, [p] { png_read_info(p->pngStruct, p->pngInfo); }))
        return false;
    p->headerRead = true;
    return guarded(*p, [p] {
        png_uint_32 w = 0, h = 0;
        int depth = 0, type = 0;
        png_get_IHDR(p->pngStruct, p->pngInfo, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
        p->width = w;
        p->height = h;
        p->bitDepth = depth;
        p->colorType = type;
        switch (type)
        {
        case PNG_COLOR_TYPE_GRAY:
            // Samples of 1, 2 or 4 bits are scaled up to whole bytes, so that a row holds at least
            // one byte per pixel.
            if (depth < 8)
                png_set_expand_gray_1_2_4_to_8(p->pngStruct);
            p->outputBitDepth = depth < 8 ? 8 : depth;
            p->grayscale = true;
            p->alpha = false;
            break;
        case PNG_COLOR_TYPE_RGB:
            p->outputBitDepth = depth;
            p->grayscale = false;
            p->alpha = false;
            break;
        case PNG_COLOR_TYPE_PALETTE:
            png_set_palette_to_rgb(p->pngStruct);
            p->outputBitDepth = 8;
            p->grayscale = false;
            p->alpha = false;
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            p->outputBitDepth = depth;
            p->grayscale = true;
            p->alpha = true;
            break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            p->outputBitDepth = depth;
            p->grayscale = false;
            p->alpha = true;
            break;
        default:
            break;
        }
        // Grey, RGB and palette files can carry transparency in a tRNS chunk instead of an alpha
        // channel. It is expanded to real alpha, so hasAlpha is true for them as well.
        if (png_get_valid(p->pngStruct, p->pngInfo, PNG_INFO_tRNS))
        {
            png_set_tRNS_to_alpha(p->pngStruct);
            p->alpha = true;
        }
    });
}

std::vector<uint8_t> PngReader::readData8bit(bool rgb, bool alpha)
{
    PngReaderPrivate* p = d.get();
    if (!p->canReadData())
        return {};
    // Rows decoded before a failure are dropped; the caller gets an empty vector, never part of a
    // picture.
    if (!p->readRows(false, rgb, alpha))
    {
        p->buffer.clear();
        return {};
    }
    // Without std::move a member would be copied, briefly doubling the memory for the picture.
    return std::move(p->buffer);
}

std::vector<uint16_t> PngReader::readData16bit(bool rgb, bool alpha)
{
    PngReaderPrivate* p = d.get();
    if (!p->canReadData())
        return {};
    if (!p->readRows(true, rgb, alpha))
    {
        p->buffer.clear();
        return {};
    }
    // The samples are a copy of the bytes, held beside them for a moment.
    if (!p->memoryFor(p->buffer.size()))
    {
        p->buffer.clear();
        // The error is set by hand because the guarded call has already returned, and png_error
        // would jump into a stack frame that is gone.
        p->errorMessage = p->refusal;
        p->errorFlag = 1;
        return {};
    }
    // Two bytes per sample: an 800-byte row gives 400 values. The bytes are copied unchanged, as
    // readRows has already put them in little-endian order.
    std::vector<uint16_t> samples(p->buffer.size() / 2);
    std::memcpy(samples.data(), p->buffer.data(), samples.size() * 2);
    p->buffer.clear();
    return samples;
}

int PngReader::width() const { return static_cast<int>(d->width); }
int PngReader::height() const { return static_cast<int>(d->height); }
// The depth stored in the file, not that of the returned samples: a 1-bit grey file gives 1. It is
// -1 until the header has been read.
int PngReader::bitDepth() const { return d->bitDepth; }
bool PngReader::isGrayscale() const { return d->grayscale; }
bool PngReader::hasAlpha() const { return d->alpha; }
bool PngReader::hasError() const { return d->errorFlag != 0; }
const std::string& PngReader::errorMessage() const { return d->errorMessage; }
int PngReader::warningCount() const { return d->warningCount; }

class PngWriterPrivate : public PngState
{
public:
    // Never null when a callback runs: the constructor flags a null stream as an error, which
    // stops every guarded call.
    std::ostream* stream = nullptr;

    // A failed write or flush (full disk, closed stream) is an error, so that the
    // picture is never reported as written.
    static void writeCallback(png_structp png, png_bytep data, size_t length)
    {
        PngWriterPrivate* p = static_cast<PngWriterPrivate*>(png_get_io_ptr(png));
        p->stream->write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
        // png_error goes through errorCallback, which stores the message and jumps back to
        // guarded.
        if (!p->stream->good())
            png_error(png, "Error writing to output stream");
    }

    static void flushCallback(png_structp png)
    {
        PngWriterPrivate* p = static_cast<PngWriterPrivate*>(png_get_io_ptr(png));
        p->stream->flush();
        if (!p->stream->good())
            png_error(png, "Error writing to output stream");
    }
};

PngWriter::PngWriter(std::ostream* stream) : d(std::make_unique<PngWriterPrivate>())
{
    d->stream = stream;
    d->pngStruct = png_create_write_struct(PNG_LIBPNG_VER_STRING, static_cast<PngState*>(d.get()), errorCallback, warningCallback);
    if (d->pngStruct)
        d->pngInfo = png_create_info_struct(d->pngStruct);
    if (!d->pngStruct || !d->pngInfo || !stream)
    {
        d->errorFlag = 1;
        return;
    }
    png_set_write_fn(d->pngStruct, d.get(), PngWriterPrivate::writeCallback, PngWriterPrivate::flushCallback);
}

PngWriter::~PngWriter()
{
    if (d->pngStruct)
        png_destroy_write_struct(&d->pngStruct, d->pngInfo ? &d->pngInfo : nullptr);
}

// The file is declared as RGB or RGBA, never grey or palette, so the rows given to writePixels
// must have matching samples. Call it before writeHeader, which writes these values out.
bool PngWriter::setImageInfo(uint32_t width, uint32_t height, int bitDepth, bool alpha)
{
    PngWriterPrivate* p = d.get();
    return guarded(*p, [p, width, height, bitDepth, alpha] {
        png_set_IHDR(p->pngStruct, p->pngInfo, width, height, bitDepth, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    });
}

bool PngWriter::setSrgbAll(int renderingIntent)
{
    PngWriterPrivate* p = d.get();
    return guarded(*p, [p, renderingIntent] { png_set_sRGB_gAMA_and_cHRM(p->pngStruct, p->pngInfo, renderingIntent); });
}

bool PngWriter::setChroma(const GableMath::Vec2<float>& white, const GableMath::Vec2<float>& red,
                          const GableMath::Vec2<float>& green, const GableMath::Vec2<float>& blue)
{
    PngWriterPrivate* p = d.get();
    // The order is white, red, green, blue, as png_set_cHRM expects. The array lives in this
    // frame, so the pointer stays valid throughout the guarded call.
    const double v[8] = {white.x, white.y, red.x, red.y, green.x, green.y, blue.x, blue.y};
    const double* pv = v;
    return guarded(*p, [p, pv] {
        png_set_cHRM(p->pngStruct, p->pngInfo, pv[0], pv[1], pv[2], pv[3], pv[4], pv[5], pv[6], pv[7]);
    });
}

bool PngWriter::setGamma(double gamma)
{
    PngWriterPrivate* p = d.get();
    return guarded(*p, [p, gamma] { png_set_gAMA(p->pngStruct, p->pngInfo, gamma); });
}

bool PngWriter::setIccProfile(const std::string& name, const std::vector<char>& profile)
{
    PngWriterPrivate* p = d.get();
    // Capturing raw pointers keeps destructors out of the guarded function. libpng makes its own
    // copy of name and profile, so the caller may free both afterwards.
    const char* n = name.c_str();
    const std::vector<char>* prof = &profile;
    return guarded(*p, [p, n, prof] {
        png_set_iCCP(p->pngStruct, p->pngInfo, n, PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(prof->data()), static_cast<png_uint_32>(prof->size()));
    });
}

// Value 0 is described by the sRGB chunks alone. Other values get an ICC profile if there is one,
// plus chromaticities and gamma for programs that ignore profiles. Results of the inner calls are
// not tested, because the sticky error flag carries any failure to the final return.
bool PngWriter::setColorSpace(GableTypes::ColorSpace colorSpace)
{
    if (d->errorFlag != 0)
        return false;
    const int cs = static_cast<int>(colorSpace);
    if (cs == 0)
        return setSrgbAll(PNG_sRGB_INTENT_ABSOLUTE);
    const std::vector<char> profile = ImageCodecs::iccProfile(colorSpace);
    if (!profile.empty())
        setIccProfile(ImageCodecs::prettyName(colorSpace), profile);
    if (d->errorFlag == 0)
    {
        const auto xyz = ImageCodecs::chromaticities(colorSpace);
        GableMath::Vec2<float> xy[4];
        for (int i = 0; i < 4; ++i)
        {
            // Projects XYZ to xy by dividing by the sum. For example, (0.95, 1.00, 1.09) has the
            // sum 3.04 and gives x = 0.3125, y = 0.3289. Entry 0 is passed on as white, then red,
            // green and blue.
            const float sum = xyz[i].x + xyz[i].y + xyz[i].z;
            xy[i] = GableMath::Vec2<float>(xyz[i].x / sum, xyz[i].y / sum);
        }
        setChroma(xy[0], xy[1], xy[2], xy[3]);
    }
    // gAMA holds the encoding exponent, the inverse of the display gamma: about 0.5556 for value 2
    // and 0.4545 for the others.
    if (d->errorFlag == 0)
        setGamma(cs == 2 ? 1.0 / 1.8 : 1.0 / 2.2);
    return d->errorFlag == 0;
}

// Image info and colour settings must be in place by now, since this writes the chunks that
// precede the pixels.
bool PngWriter::writeHeader()
{
    PngWriterPrivate* p = d.get();
    return guarded(*p, [p] { png_write_info(p->pngStruct, p->pngInfo); });
}

bool PngWriter::writePixels(const uint8_t* const* rows, int layout)
{
    PngWriterPrivate* p = d.get();
    // Null rows are refused without touching the error state, so only the return value tells of
    // it.
    if (!rows)
        return false;
    return guarded(*p, [p, rows, layout] {
        // The layout flags are independent bits and may be combined; each describes how the rows
        // in memory differ from PNG order.
        if (layout & LayoutBgr)
            png_set_bgr(p->pngStruct);
        // Meant for 16-bit samples held low byte first, as PNG wants the high byte first.
        if (layout & LayoutSwapBytes)
            png_set_swap(p->pngStruct);
        // The rows hold four samples per pixel and the fourth is dropped on writing; the filler
        // value 0 plays no part in that direction.
        if (layout & LayoutFiller)
            png_set_filler(p->pngStruct, 0, PNG_FILLER_AFTER);
        // The const_cast only satisfies libpng's signature: it copies each row into its own buffer
        // before transforming it.
        png_write_image(p->pngStruct, reinterpret_cast<png_bytepp>(const_cast<uint8_t**>(rows)));
    });
}

bool PngWriter::writeEnd()
{
    PngWriterPrivate* p = d.get();
    return guarded(*p, [p] {
        png_write_end(p->pngStruct, p->pngInfo);
        // Bytes may still sit in the stream's buffer, where a full disk goes unnoticed; flushing
        // before the check brings such a failure into the return value.
        p->stream->flush();
        if (!p->stream->good())
            png_error(p->pngStruct, "Error writing to output stream");
    });
}

bool PngWriter::hasError() const { return d->errorFlag != 0; }
const std::string& PngWriter::errorMessage() const { return d->errorMessage; }
