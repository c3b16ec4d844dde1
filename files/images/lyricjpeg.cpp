/*
 * Reads and writes 8-bit JPEG pictures by driving libjpeg over C++ streams. Fatal library errors
 * jump out of the C code back into guarded, and the wrapper turns them into an error count and a
 * message; once the count is set, further work is refused. A reader needs readHeader before
 * readData8bit, which returns the rows bottom up. A writer takes its size and colour settings
 * first and then produces the whole file in one writePixels call. The library's callbacks find
 * their object through client_data.
 */
#include "files/images/lyricjpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>

#include <jpeglib.h>
#include <jerror.h>

#include "gabletypes/gablelog.h"
#include "gabletypes/systemmemory.h"

namespace
{

constexpr size_t kBufferSize = 65536;
// A marker segment carries at most 65533 bytes of data; 14 of them go to the ICC header, which
// leaves 65519.
constexpr size_t kIccChunk = 65519;
constexpr uint64_t kMaxDecodedBytes = 2147483648ull;

#define JPEG_LOG_WARN(function, ...) \
    GableLog::getInstance()->log(spdlog::level::warn, VerboseNormal, "files/images/lyricjpeg", __LINE__, function, __VA_ARGS__)

// libjpeg's error manager with a way back into the wrapper.
struct ErrorManager
{
    // Must stay the first member: libjpeg knows only this part, and errorExit casts its address
    // back to the whole structure.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg does not expect this function to return. The text is formatted before the jump, because
// fail reads it from the manager afterwards. The jump lands in the latest guarded call, so library
// calls that can fail must be made while that call is still running.
void errorExit(j_common_ptr cinfo)
{
    ErrorManager* em = reinterpret_cast<ErrorManager*>(cinfo->err);
    em->message[0] = 0;
    (*cinfo->err->format_message)(cinfo, em->message);
    std::longjmp(em->jump, 1);
}

// Runs f with libjpeg's error exit pointing back here; false when the library failed.
// f must hold no object with a destructor of its own.
template <class F>
bool guarded(ErrorManager& em, F&& f)
{
    // setjmp gives 0 on the direct path and 1 when errorExit jumps back, with f left unfinished at
    // that point.
    if (setjmp(em.jump))
        return false;
    f();
    return true;
}

} // namespace

// State of one reader. libjpeg keeps pointers to the error manager, the source manager and this
// object itself, so it must not be moved or copied once set up; the unique_ptr in JpegReader keeps
// it at one address.
class JpegReaderPrivate
{
public:
    std::istream* stream = nullptr;
    jpeg_decompress_struct decompressInfo;
    ErrorManager errorManager;
    jpeg_source_mgr sourceManager;
    uint32_t width = 0;
    uint32_t height = 0;
    bool grayscale = false;
    JOCTET inputBuffer[kBufferSize];
    int errorCount = 0;
    std::string errorMessage;
    std::string warningMessage;
    bool created = false;
    bool endOfStream = false;
    // The entropy-coded data ended while pixels still needed it: the library
    // makes up the rest, so the picture is not the file's.
    bool dataCutShort = false;
    // Members rather than locals of the guarded code, because a jump out of libjpeg would skip the
    // destructors of locals.
    std::vector<uint8_t> output;
    std::vector<JSAMPROW> rowPointers;

    void fail(const char* function)
    {
        ++errorCount;
        errorMessage = errorManager.message;
        JPEG_LOG_WARN(function, "{}", errorMessage);
    }

    static JpegReaderPrivate* self(j_decompress_ptr cinfo) { return static_cast<JpegReaderPrivate*>(cinfo->client_data); }

    // The library's warnings (damaged data it recovers from) are kept rather
    // than printed: the first one's text, and whether pixels went missing.
    static void emitMessage(j_common_ptr cinfo, int level)
    {
        if (level >= 0)
            return; // trace output
        ++cinfo->err->num_warnings;
        JpegReaderPrivate* p = static_cast<JpegReaderPrivate*>(cinfo->client_data);
        if (!p)
            return;
        // A missing end-of-image marker alone raises another code, so a file whose pixels are
        // complete is still accepted.
        if (cinfo->err->msg_code == JWRN_HIT_MARKER)
            p->dataCutShort = true;
        if (p->warningMessage.empty())
        {
            char text[JMSG_LENGTH_MAX];
            (*cinfo->err->format_message)(cinfo, text);
            p->warningMessage = text;
        }
    }

    static void customInitSource(j_decompress_ptr cinfo)
    {
        JpegReaderPrivate* p = self(cinfo);
        p->sourceManager.next_input_byte = p->inputBuffer;
        p->sourceManager.bytes_in_buffer = 0;
    }

    static boolean customFillInputBuffer(j_decompress_ptr cinfo)
    {
        JpegReaderPrivate* p = self(cinfo);
        size_t n = 0;
        if (p->stream && p->stream->good())
        {
            // A short read at the end still counts through gcount: a stream of 100000 bytes
            // arrives as 65536 and 34464, and only the call after that gets none.
            p->stream->read(reinterpret_cast<char*>(p->inputBuffer), kBufferSize);
            n = static_cast<size_t>(p->stream->gcount());
        }
        if (n == 0)
        {
            // End of the stream: hand the library an end-of-image marker, as its own
            // file source does, so that a truncated picture ends instead of waiting.
            WARNMS(cinfo, JWRN_JPEG_EOF);
            p->inputBuffer[0] = 0xFF;
            p->inputBuffer[1] = JPEG_EOI;
            n = 2;
            p->endOfStream = true;
        }
        p->sourceManager.next_input_byte = p->inputBuffer;
        p->sourceManager.bytes_in_buffer = n;
        return TRUE;
    }

    static void customSkipInputData(j_decompress_ptr cinfo, long count)
    {
        JpegReaderPrivate* p = self(cinfo);
        if (count <= 0)
            return;
        // Skips inside the buffer when it can and refills otherwise: to skip 100000 bytes with
        // 60000 buffered, it drops those, loads up to 65536 more and passes over 40000 of them.
        size_t n = static_cast<size_t>(count);
        while (n > p->sourceManager.bytes_in_buffer)
        {
            n -= p->sourceManager.bytes_in_buffer;
            customFillInputBuffer(cinfo);
            if (p->endOfStream)
                return; // keep the end-of-image marker for the library
        }
        p->sourceManager.next_input_byte += n;
        p->sourceManager.bytes_in_buffer -= n;
    }

    // The stream is not closed here. Since it is read by whole buffers, its position may lie
    // beyond the end of the picture.
    static void customTermSource(j_decompress_ptr) {}
};

JpegReader::JpegReader(std::istream* stream) : d(std::make_unique<JpegReaderPrivate>())
{
    JpegReaderPrivate* p = d.get();
    p->stream = stream;
    std::memset(p->inputBuffer, 0, sizeof(p->inputBuffer));
    std::memset(&p->decompressInfo, 0, sizeof(p->decompressInfo));
    // The order matters: jpeg_std_error fills in the default handlers, so the wrapper's own
    // replace them afterwards, and creation follows because it reports its failures through them.
    // The default error_exit would end the process.
    p->decompressInfo.err = jpeg_std_error(&p->errorManager.pub);
    p->errorManager.pub.error_exit = errorExit;
    p->errorManager.pub.emit_message = JpegReaderPrivate::emitMessage;
    p->errorManager.message[0] = 0;
    const bool ok = guarded(p->errorManager, [p] { jpeg_create_decompress(&p->decompressInfo); });
    if (!ok)
    {
        p->fail("JpegReader");
        return;
    }
    p->created = true;
    p->decompressInfo.client_data = p;
    p->sourceManager.init_source = JpegReaderPrivate::customInitSource;
    p->sourceManager.fill_input_buffer = JpegReaderPrivate::customFillInputBuffer;
    p->sourceManager.skip_input_data = JpegReaderPrivate::customSkipInputData;
    p->sourceManager.resync_to_restart = jpeg_resync_to_restart;
    p->sourceManager.term_source = JpegReaderPrivate::customTermSource;
    p->sourceManager.next_input_byte = p->inputBuffer;
    p->sourceManager.bytes_in_buffer = 0;
    p->decompressInfo.src = &p->sourceManager;
    if (!stream)
    {
        ++p->errorCount;
        p->errorMessage = "JPEG input stream is null";
    }
}

JpegReader::~JpegReader()
{
    if (d->created)
        jpeg_destroy_decompress(&d->decompressInfo);
}

bool JpegReader::readHeader()
{
    JpegReaderPrivate* p = d.get();
    if (p->errorCount != 0)
        return false;
    int rc = JPEG_SUSPENDED;
    int* prc = &rc;
    // TRUE demands a picture, so a file that holds only tables is an error.
    const bool ok = guarded(p->errorManager, [p, prc] { *prc = jpeg_read_header(&p->decompressInfo, TRUE); });
    if (!ok)
    {
        p->fail("readHeader");
        jpeg_abort_decompress(&p->decompressInfo);
        return false;
    }
    p->grayscale = p->decompressInfo.num_components == 1;
    p->width = p->decompressInfo.image_width;
    p->height = p->decompressInfo.image_height;
    return rc == JPEG_HEADER_OK;
}

// Decodes the picture after readHeader has succeeded; alpha counts only together with rgb. After
// an error the returned bytes can still be there, partly filled, so callers must ask hasError
// rather than test for an empty result.
std::vector<uint8_t> JpegReader::readData8bit(bool rgb, bool alpha)
{
    JpegReaderPrivate* p = d.get();
    if (p->errorCount != 0 || !p->created)
        return {};
    p->decompressInfo.out_color_space = !rgb ? JCS_GRAYSCALE : (alpha ? JCS_EXT_RGBA : JCS_EXT_RGB);

    bool tooLarge = false;
    bool* ptooLarge = &tooLarge;
    uint64_t needed = 0, available = 0;
    uint64_t* pneeded = &needed;
    uint64_t* pavailable = &available;
    const bool ok = guarded(p->errorManager, [p, ptooLarge, pneeded, pavailable] {
        j_decompress_ptr ci = &p->decompressInfo;
        jpeg_start_decompress(ci);
        // Computed in 64 bits, as 65535 x 65535 pixels of 4 bytes come to about 17 GB. Both limits
        // are tested before the allocation, and the outcome leaves through the captured pointers
        // for the branches after the call.
        const uint64_t rowBytes = static_cast<uint64_t>(ci->output_width) * ci->output_components;
        const uint64_t total = rowBytes * ci->output_height;
        if (total > kMaxDecodedBytes)
        {
            *ptooLarge = true;
            return;
        }
        // Memory the system cannot give is refused before it is promised.
        if (!GableTypes::memoryFits(total, pavailable))
        {
            *pneeded = total;
            return;
        }
        p->output.assign(static_cast<size_t>(total), 0);
        const int batch = ci->rec_outbuf_height > 0 ? ci->rec_outbuf_height : 1;
        p->rowPointers.assign(static_cast<size_t>(batch), nullptr);
        while (ci->output_scanline < ci->output_height)
        {
            const JDIMENSION first = ci->output_scanline;
            JDIMENSION count = 0;
            for (int k = 0; k < batch && first + k < ci->output_height; ++k, ++count)
                p->rowPointers[k] = p->output.data() + static_cast<size_t>(ci->output_height - 1 - (first + k)) * rowBytes;
            // The library may deliver fewer lines than asked, and the next turn starts at the
            // output_scanline it reached. Without the break, a call that gives none would repeat
            // for ever.
            if (jpeg_read_scanlines(ci, p->rowPointers.data(), count) == 0)
                break;
        }
        jpeg_finish_decompress(ci);
    });
    if (!ok)
    {
        p->fail("readData8bit");
        jpeg_abort_decompress(&p->decompressInfo);
    }
    else if (needed != 0)
    {
        ++p->errorCount;
        p->errorMessage = "JPEG image of " + std::to_string(p->width) + " x " + std::to_string(p->height) +
                          " pixels " + GableTypes::memoryShortfall(needed, available);
        JPEG_LOG_WARN("readData8bit", "{}", p->errorMessage);
        jpeg_abort_decompress(&p->decompressInfo);
    }
    else if (tooLarge)
    {
        ++p->errorCount;
        p->errorMessage = "JPEG image is too large";
        JPEG_LOG_WARN("readData8bit", "{}", p->errorMessage);
        jpeg_abort_decompress(&p->decompressInfo);
    }
    else if (p->dataCutShort)
    {
        ++p->errorCount;
        p->errorMessage = "The JPEG data ends before the picture (" + p->warningMessage + ")";
        JPEG_LOG_WARN("readData8bit", "{}", p->errorMessage);
    }
    else if (!p->warningMessage.empty())
    {
        // Other warnings come from damage the library recovered from; they are logged and the
        // picture counts as read.
        JPEG_LOG_WARN("readData8bit", "{}", p->warningMessage);
    }
    return std::move(p->output);
}

int JpegReader::width() const { return static_cast<int>(d->width); }
int JpegReader::height() const { return static_cast<int>(d->height); }
bool JpegReader::isGrayscale() const { return d->grayscale; }
bool JpegReader::hasError() const { return d->errorCount != 0; }
const std::string& JpegReader::errorMessage() const { return d->errorMessage; }

class JpegWriterPrivate
{
public:
    std::ostream* stream = nullptr;
    jpeg_compress_struct compressInfo;
    ErrorManager errorManager;
    jpeg_destination_mgr destinationManager;
    JOCTET outputBuffer[kBufferSize];
    std::vector<char> iccProfile;
    int errorCount = 0;
    std::string errorMessage;
    std::string warningMessage;
    bool created = false;
    std::vector<uint8_t> marker;

    void fail(const char* function)
    {
        ++errorCount;
        errorMessage = errorManager.message;
        JPEG_LOG_WARN(function, "{}", errorMessage);
    }

    static JpegWriterPrivate* self(j_compress_ptr cinfo) { return static_cast<JpegWriterPrivate*>(cinfo->client_data); }

    static void customWriteInitFunc(j_compress_ptr cinfo)
    {
        JpegWriterPrivate* p = self(cinfo);
        p->destinationManager.next_output_byte = p->outputBuffer;
        p->destinationManager.free_in_buffer = kBufferSize;
    }

    // A failed write (full disk, closed stream) is a library error, so that the
    // picture is not reported as written.
    static boolean customWriteOutputFunc(j_compress_ptr cinfo)
    {
        JpegWriterPrivate* p = self(cinfo);
        // The library calls this when the buffer is full and expects all of it to be written;
        // free_in_buffer need not be 0 at this moment and must not be used for the length.
        p->stream->write(reinterpret_cast<const char*>(p->outputBuffer), kBufferSize);
        if (!p->stream->good())
            ERREXIT(cinfo, JERR_FILE_WRITE);
        p->destinationManager.next_output_byte = p->outputBuffer;
        p->destinationManager.free_in_buffer = kBufferSize;
        return TRUE;
    }

    static void customWriteFlushFunc(j_compress_ptr cinfo)
    {
        JpegWriterPrivate* p = self(cinfo);
        // Called from jpeg_finish_compress for the rest: with 65000 bytes free, 536 are written.
        // The flush comes before the test so that a failure of data buffered in the stream is
        // noticed too.
        const size_t used = kBufferSize - p->destinationManager.free_in_buffer;
        if (used > 0)
            p->stream->write(reinterpret_cast<const char*>(p->outputBuffer), static_cast<std::streamsize>(used));
        p->stream->flush();
        p->destinationManager.next_output_byte = p->outputBuffer;
        p->destinationManager.free_in_buffer = kBufferSize;
        if (!p->stream->good())
            ERREXIT(cinfo, JERR_FILE_WRITE);
    }
};

JpegWriter::JpegWriter(std::ostream* stream) : d(std::make_unique<JpegWriterPrivate>())
{
    JpegWriterPrivate* p = d.get();
    p->stream = stream;
    std::memset(p->outputBuffer, 0, sizeof(p->outputBuffer));
    std::memset(&p->compressInfo, 0, sizeof(p->compressInfo));
    // Same order as in the reader: defaults, own handler, creation, and only then the destination,
    // which creation would clear.
    p->compressInfo.err = jpeg_std_error(&p->errorManager.pub);
    p->errorManager.pub.error_exit = errorExit;
    p->errorManager.message[0] = 0;
    const bool ok = guarded(p->errorManager, [p] { jpeg_create_compress(&p->compressInfo); });
    if (!ok)
    {
        p->fail("JpegWriterPrivate");
        return;
    }
    p->created = true;
    p->compressInfo.client_data = p;
    p->destinationManager.init_destination = JpegWriterPrivate::customWriteInitFunc;
    p->destinationManager.empty_output_buffer = JpegWriterPrivate::customWriteOutputFunc;
    p->destinationManager.term_destination = JpegWriterPrivate::customWriteFlushFunc;
    p->compressInfo.dest = &p->destinationManager;
    if (!stream)
    {
        ++p->errorCount;
        p->errorMessage = "JPEG output stream is null";
    }
}

JpegWriter::~JpegWriter()
{
    if (d->created)
        jpeg_destroy_compress(&d->compressInfo);
}

bool JpegWriter::setImageInfo(uint32_t width, uint32_t height, int bitDepth)
{
    if (d->errorCount != 0)
        return false;
    if (bitDepth != 8)
    {
        d->errorMessage = "Only 8bit JPEG output is supported";
        d->errorCount = 1;
        return false;
    }
    d->compressInfo.image_width = width;
    d->compressInfo.image_height = height;
    return true;
}

bool JpegWriter::setIccProfile(const std::string&, const std::vector<char>& profile)
{
    if (d->errorCount != 0)
        return false;
    // Kept until writePixels embeds it. setColorSpace fills the same member, so the later of the
    // two calls decides.
    d->iccProfile = profile;
    return true;
}

bool JpegWriter::setColorSpace(GableTypes::ColorSpace colorSpace)
{
    if (d->errorCount != 0)
        return false;
    d->iccProfile = ImageCodecs::iccProfile(colorSpace);
    // Value 2 is Prophoto RGB in the table of prettyName and gets a gamma of 1.8; the other values
    // get 2.2.
    d->compressInfo.input_gamma = static_cast<int>(colorSpace) == 2 ? 1.0 / 1.8 : 1.0 / 2.2;
    return true;
}

// Neither this nor writeEnd writes anything: header, pixels and end marker all come from
// writePixels, and these two report whether an error is set.
bool JpegWriter::writeHeader() { return d->errorCount == 0; }

bool JpegWriter::writeEnd() { return d->errorCount == 0; }

// Needs one row pointer for each line of the height given to setImageInfo, top line first, with 3
// samples a pixel or 4 with the filler. LayoutSwapBytes has no effect here.
bool JpegWriter::writePixels(const uint8_t* const* rows, int layout)
{
    JpegWriterPrivate* p = d.get();
    if (p->errorCount != 0 || !p->created)
        return false;
    const bool bgr = (layout & LayoutBgr) != 0;
    const bool filler = (layout & LayoutFiller) != 0;
    p->compressInfo.input_components = filler ? 4 : 3;
    // Must agree with input_components and be set before jpeg_set_defaults, which derives the
    // file's colour space from it.
    p->compressInfo.in_color_space = filler ? (bgr ? JCS_EXT_BGRX : JCS_EXT_RGBX) : (bgr ? JCS_EXT_BGR : JCS_RGB);

    const size_t profileSize = p->iccProfile.size();
    // Rounded up: 100000 bytes give 2 chunks, an empty profile none. A chunk's number and the
    // count take one byte each in the marker, hence the limit of 255.
    const size_t chunks = (profileSize + kIccChunk - 1) / kIccChunk;
    if (chunks > 255)
    {
        JPEG_LOG_WARN("writePixels", "ICC profile to large for being embedded in JPEG file");
        return false;
    }
    if (!rows)
        return false;

    const double gamma = p->compressInfo.input_gamma;
    const bool ok = guarded(p->errorManager, [p, rows, chunks, profileSize, gamma] {
        j_compress_ptr ci = &p->compressInfo;
        jpeg_set_defaults(ci);
        ci->input_gamma = gamma;
        jpeg_set_quality(ci, 100, TRUE);
        jpeg_start_compress(ci, TRUE);
        // Markers must come after the start of compression and before the first scan line. Each
        // holds the name with its closing zero, the chunk's number from 1, the count and its part
        // of the profile: 65519 and 34481 bytes for a profile of 100000.
        for (size_t i = 0; i < chunks; ++i)
        {
            const size_t offset = i * kIccChunk;
            const size_t size = std::min(kIccChunk, profileSize - offset);
            p->marker.assign(14 + size, 0);
            std::memcpy(p->marker.data(), "ICC_PROFILE", 12);
            p->marker[12] = static_cast<uint8_t>(i + 1);
            p->marker[13] = static_cast<uint8_t>(chunks);
            std::memcpy(p->marker.data() + 14, p->iccProfile.data() + offset, size);
            jpeg_write_marker(ci, JPEG_APP0 + 2, p->marker.data(), static_cast<unsigned>(p->marker.size()));
        }
        jpeg_write_scanlines(ci, reinterpret_cast<JSAMPARRAY>(const_cast<uint8_t**>(rows)), ci->image_height);
        // Writes what is still buffered through customWriteFlushFunc, so a full disk can surface
        // as late as here.
        jpeg_finish_compress(ci);
    });
    if (!ok)
    {
        p->fail("writePixels");
        jpeg_abort_compress(&p->compressInfo);
        return false;
    }
    return p->errorCount == 0;
}

bool JpegWriter::hasError() const { return d->errorCount != 0; }
const std::string& JpegWriter::errorMessage() const { return d->errorMessage; }
