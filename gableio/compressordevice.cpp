/*
 * Compresses written bytes to gzip and inflates compressed ones while reading, as stream buffers
 * that run zlib over a caller's stream. Written characters gather in the put area; overflow, sync
 * and close send them through deflateBuffer, which passes the result to the target. Reading runs
 * the other way: underflow pulls source bytes into the input buffer and inflates them into the get
 * area, and seeking builds on it through skipTo and restart. The two stream classes own their
 * buffer but not the stream beneath, so a target must outlive its compressor, whose destructor may
 * still write to it.
 */
#include "gableio/compressordevice.h"

#include <algorithm>
#include <cstring>

#include "gabletypes/gablelog.h"

namespace GableIO {

// ---------------------------------------------------------------------------
// CompressorStreamBuf

CompressorStreamBuf::CompressorStreamBuf(std::ostream* target)
    : m_target(target), m_inputBuffer(bufferSize, 0), m_outputBuffer(bufferSize, 0)
{
    // Zeroed allocator pointers make zlib use its default allocation; the init call reads them, so
    // this has to come first.
    std::memset(&m_zstream, 0, sizeof(m_zstream));
    setp(m_inputBuffer.data(), m_inputBuffer.data() + m_inputBuffer.size());
    // 15 asks for the 32 KiB window, and the added 16 selects a gzip header and trailer instead of
    // zlib's own. The 9 is the memory level, the highest there is.
    int rc = deflateInit2(&m_zstream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    if (rc == Z_OK) {
        m_zstreamReady = true;
        // Without a target the state is Failed although zlib is ready, so nothing is ever written
        // through the null pointer, while close() still releases zlib's memory.
        m_compressorState = target ? Open : Failed;
    } else {
        m_compressorState = Failed;
        if (m_zstream.msg)
            GABLE_LOG_TRACE("CompressorStream::StreamBuf::StreamBuf error : zlib deflateInit returned error code {}, message : {}",
                         rc, std::string(m_zstream.msg));
        else
            GABLE_LOG_TRACE("CompressorStream::StreamBuf::StreamBuf error : zlib deflateInit returned error code {}", rc);
    }
}

CompressorStreamBuf::~CompressorStreamBuf()
{
    close();
}

// Feeds zlib directly from the put area and loops until zlib has nothing more to give. The put
// area is emptied on every way out, failures included, so the same characters are not compressed
// twice. Callers make sure the state is Open; they also turn a false result into Failed.
bool CompressorStreamBuf::deflateBuffer(bool finish)
{
    m_zstream.next_in = reinterpret_cast<Bytef*>(pbase());
    m_zstream.avail_in = static_cast<uInt>(pptr() - pbase());
    m_zstream.next_out = reinterpret_cast<Bytef*>(m_outputBuffer.data());
    m_zstream.avail_out = static_cast<uInt>(m_outputBuffer.size());
    auto emptyPutArea = [this]() { setp(m_inputBuffer.data(), m_inputBuffer.data() + m_inputBuffer.size()); };
    for (;;) {
        int rc = deflate(&m_zstream, finish ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_OK || rc == Z_STREAM_END) {
            // zlib counts the free space down, so with 65536 bytes of room and 65000 still free,
            // 536 bytes were produced.
            std::size_t produced = m_outputBuffer.size() - m_zstream.avail_out;
            if (produced > 0) {
                m_target->write(m_outputBuffer.data(), static_cast<std::streamsize>(produced));
                // A target that refuses the bytes (a full disk) makes the
                // compressed document incomplete: that is a failure.
                if (!m_target->good()) {
                    emptyPutArea();
                    return false;
                }
            }
            m_zstream.next_out = reinterpret_cast<Bytef*>(m_outputBuffer.data());
            m_zstream.avail_out = static_cast<uInt>(m_outputBuffer.size());
            if (rc == Z_STREAM_END) {
                m_finished = true;
                emptyPutArea();
                return true;
            }
            // Z_OK does not say that zlib is done. Without finish the loop normally ends one call
            // later, when no input is left and deflate answers Z_BUF_ERROR; with finish it goes on
            // until Z_STREAM_END.
            continue;
        }
        bool inputLeft = m_zstream.avail_in != 0;
        emptyPutArea();
        // Z_BUF_ERROR means no progress is possible; that is fine only when
        // all input was taken (otherwise bytes would be silently dropped).
        if (rc == Z_BUF_ERROR && !inputLeft)
            return true;
        if (!m_zstream.msg)
            GABLE_LOG_TRACE("Zlib deflate error : code {}", rc);
        return false;
    }
}

int CompressorStreamBuf::overflow(int c)
{
    if (m_compressorState != Open) {
        GABLE_LOG_TRACE("CompressorStream::StreamBuf::overflow : state is not Open");
        return traits_type::eof();
    }
    if (!deflateBuffer(false)) {
        m_compressorState = Failed;
        return traits_type::eof();
    }
    // The put area was just emptied, so there is room for the character that did not fit before.
    // It waits there for the next round of compression.
    if (c != traits_type::eof()) {
        *pptr() = static_cast<char>(c);
        pbump(1);
    }
    return c;
}

int CompressorStreamBuf::sync()
{
    if (m_compressorState != Open) {
        GABLE_LOG_TRACE("CompressorStream::StreamBuf::overflow : state is not Open");
        return -1;
    }
    // The state stays Open after the gzip stream is finished. A further sync or close without new
    // data just meets Z_STREAM_END again, whereas new characters make deflate return an error and
    // the state Failed.
    if (!deflateBuffer(true)) {
        m_compressorState = Failed;
        return -1;
    }
    return 0;
}

bool CompressorStreamBuf::close()
{
    bool ok = true;
    if (m_compressorState == Open) {
        if (!deflateBuffer(true)) {
            m_compressorState = Failed;
            ok = false;
        }
    } else if (m_compressorState == Failed) {
        ok = false;
    } else {
        // A repeated call reports the result of the first one, which m_finished holds from then
        // on.
        return m_finished;
    }
    // Reached from Open and from Failed alike, so zlib's memory is released after an error too,
    // and the flag keeps that to one time.
    if (m_zstreamReady) {
        deflateEnd(&m_zstream);
        m_zstreamReady = false;
    }
    ok = ok && m_finished;
    m_compressorState = Closed;
    m_finished = ok;
    return ok;
}

// ---------------------------------------------------------------------------
// CompressorStream

CompressorStream::CompressorStream(std::ostream* target)
    : std::ostream(nullptr), m_buf(new CompressorStreamBuf(target))
{
    // The base was built without a buffer, which sets badbit; installing the buffer here also
    // clears the state, and without that every write would fail.
    rdbuf(m_buf);
}

CompressorStream::~CompressorStream()
{
    // Finishing has to come before the delete, as it writes the remaining compressed bytes. A
    // failure here goes unreported, so a caller who needs the result calls close() first.
    m_buf->close();
    rdbuf(nullptr);
    delete m_buf;
}

bool CompressorStream::close()
{
    // good() brings in errors of earlier writes, which the buffer's own result need not show.
    bool ok = m_buf->close() && good();
    if (!ok)
        setstate(std::ios_base::badbit);
    return ok;
}

// ---------------------------------------------------------------------------
// DecompressorStream::StreamBuf

DecompressorStream::StreamBuf::StreamBuf(std::istream* source, std::size_t bufferSize,
                                         std::size_t putbackSize, uint64_t limit)
    : m_source(source),
      m_putbackSize(std::max<std::size_t>(putbackSize, 1)),
      m_bufferSize(std::max(bufferSize, m_putbackSize)),
      m_outputBuffer(m_bufferSize + m_putbackSize, 0),
      m_inputBuffer(inputSize, 0),
      m_limit(limit),
      m_sourceStart(-1)
{
    std::memset(&m_zstream, 0, sizeof(m_zstream));
    char* end = m_outputBuffer.data() + m_outputBuffer.size();
    // An empty get area at the very end of the buffer forces underflow on the first read. As
    // eback() is not at the start of the buffer, that call knows there are no old bytes to keep.
    setg(end, end, end);
    // 15 allows the largest window, and the added 32 turns on detection of the gzip or zlib
    // header.
    if (inflateInit2(&m_zstream, 15 + 32) == Z_OK)
        m_inflateReady = true;
    else
        m_inflateFailed = true;
    // A source that cannot tell its position may still be read forward: m_sourceStart stays -1,
    // which makes restart() refuse, and failbit is removed because it would stop the reads.
    if (m_source && m_source->good()) {
        std::streampos p = m_source->tellg();
        if (p != std::streampos(-1))
            m_sourceStart = p;
        else
            m_source->clear(m_source->rdstate() & ~std::ios_base::failbit);
    }
    if (!m_source)
        m_inflateFailed = true;
}

DecompressorStream::StreamBuf::~StreamBuf()
{
    if (m_inflateReady)
        inflateEnd(&m_zstream);
}

DecompressorStream::StreamBuf::int_type DecompressorStream::StreamBuf::underflow()
{
    if (m_inflateFailed)
        return traits_type::eof();
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (m_streamEnded)
        return traits_type::eof();

    char* base = m_outputBuffer.data();
    std::size_t keep = 0;
    if (eback() == base) {
        // Keep the last bytes of the previous get area for putting back.
        keep = std::min<std::size_t>(m_putbackSize, static_cast<std::size_t>(egptr() - eback()));
        std::memmove(base, egptr() - keep, keep);
    }
    char* newData = base + keep;
    // With the stream's sizes the buffer holds 65544 bytes, so 65536 are free once 8 are kept.
    // Under a limit of 100 the first fill gets a room of 101: if all 101 arrive, the limit is
    // crossed and 100 are delivered. The subtraction cannot wrap, since m_produced never passes
    // the limit.
    std::size_t room = m_outputBuffer.size() - keep;
    // Inflate at most one byte beyond the bound: enough to know it is crossed.
    if (m_limit != 0)
        room = static_cast<std::size_t>(std::min<uint64_t>(room, m_limit - static_cast<uint64_t>(m_produced) + 1));
    m_zstream.next_out = reinterpret_cast<Bytef*>(newData);
    m_zstream.avail_out = static_cast<uInt>(room);

    while (m_zstream.avail_out > 0) {
        // Input left over from the previous call stays in m_zstream and is used up before the
        // source is read again.
        if (m_zstream.avail_in == 0) {
            m_source->read(m_inputBuffer.data(), static_cast<std::streamsize>(m_inputBuffer.size()));
            // A short last read sets failbit on the source though it delivered bytes, so the count
            // decides and not the stream state.
            std::streamsize got = m_source->gcount();
            if (got <= 0) {
                m_sourceEnded = true;
                break;
            }
            m_zstream.next_in = reinterpret_cast<Bytef*>(m_inputBuffer.data());
            m_zstream.avail_in = static_cast<uInt>(got);
        }
        int rc = inflate(&m_zstream, Z_NO_FLUSH);
        if (rc == Z_OK)
            continue;
        if (rc == Z_STREAM_END) {
            // Whatever follows the compressed data is not decompressed.
            m_streamEnded = true;
            break;
        }
        if (rc == Z_BUF_ERROR)
            break;
        return refuse(rc);
    }
    std::size_t produced = room - m_zstream.avail_out;
    // When the previous fill ended for lack of room, zlib may still hold output whose input it has
    // already taken. The loop does not call inflate once the source is empty, so this call fetches
    // that rest or learns that the stream has ended.
    if (produced == 0 && !m_streamEnded) {
        int rc = inflate(&m_zstream, Z_SYNC_FLUSH);
        if (rc == Z_STREAM_END)
            m_streamEnded = true;
        else if (rc != Z_OK && rc != Z_BUF_ERROR)
            return refuse(rc);
        produced = room - m_zstream.avail_out;
    }
    if (produced == 0)
        return traits_type::eof();
    if (m_limit != 0 && static_cast<uint64_t>(m_produced) + produced > m_limit) {
        // A bomb: the data end at the bound, with the reason kept for the
        // reader; what lies within the bound is still delivered.
        m_limitExceeded = true;
        m_inflateFailed = true;
        produced = static_cast<std::size_t>(m_limit - static_cast<uint64_t>(m_produced));
        if (produced == 0)
            return traits_type::eof();
    }
    setg(base, newData, newData + produced);
    m_produced += static_cast<int64_t>(produced);
    return traits_type::to_int_type(*gptr());
}

// Inflating refused the data: they end here, and the reason is kept for the
// reader's message (a damaged file otherwise reads as one cut short).
DecompressorStream::StreamBuf::int_type DecompressorStream::StreamBuf::refuse(int rc)
{
    m_inflateFailed = true;
    if (m_damage.empty())
        m_damage = m_zstream.msg ? std::string(m_zstream.msg) : "zlib error " + std::to_string(rc);
    return traits_type::eof();
}

bool DecompressorStream::StreamBuf::restart()
{
    if (m_sourceStart < 0 || !m_inflateReady)
        return false;
    // The source has often been read to its end, and a seek fails while failbit is set.
    m_source->clear();
    m_source->seekg(m_sourceStart);
    if (!m_source->good())
        return false;
    // Resetting keeps zlib's memory and the header detection. The leftover input is dropped next,
    // because it belongs to the old source position.
    if (inflateReset(&m_zstream) != Z_OK)
        return false;
    m_zstream.avail_in = 0;
    m_zstream.next_in = nullptr;
    m_inflateFailed = false;
    m_limitExceeded = false;
    m_damage.clear();
    m_streamEnded = false;
    m_sourceEnded = false;
    m_produced = 0;
    char* end = m_outputBuffer.data() + m_outputBuffer.size();
    setg(end, end, end);
    return true;
}

bool DecompressorStream::StreamBuf::skipTo(int64_t target)
{
    while (currentPosition() < target) {
        if (gptr() == egptr() && traits_type::eq_int_type(underflow(), traits_type::eof()))
            return false;
        // The step never exceeds what the get area holds, so it fits an int. From position 10 in a
        // first fill of 65544 bytes to target 100000, the steps are 65534 and then, after a refill
        // of 65536, 34456.
        int64_t step = std::min<int64_t>(target - currentPosition(), egptr() - gptr());
        gbump(static_cast<int>(step));
    }
    return true;
}

DecompressorStream::StreamBuf::pos_type
DecompressorStream::StreamBuf::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which)
{
    pos_type failed(off_type(-1));
    if (!(which & std::ios_base::in))
        return failed;
    // Seeking from the end is refused below, as the inflated length is not known. A tellg arrives
    // as offset 0 from the current position and returns without moving anything.
    int64_t cur = currentPosition();
    int64_t target;
    if (dir == std::ios_base::beg)
        target = off;
    else if (dir == std::ios_base::cur)
        target = cur + off;
    else
        return failed;
    if (target < 0)
        return failed;
    if (target == cur)
        return pos_type(off_type(cur));
    // The kept putback bytes count as part of the buffer. After fills of 65544 and 65536 bytes
    // m_produced is 131080 and the area spans 65544, so first is 65536 and a seek to 65540 just
    // sets the read pointer to offset 4.
    int64_t first = m_produced - (egptr() - eback());
    if (target >= first && target <= m_produced) {
        setg(eback(), eback() + (target - first), egptr());
        return pos_type(off_type(target));
    }
    if (target < first && !restart())
        return failed;
    if (!skipTo(target))
        return failed;
    return pos_type(off_type(target));
}

DecompressorStream::StreamBuf::pos_type
DecompressorStream::StreamBuf::seekpos(pos_type pos, std::ios_base::openmode which)
{
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

// ---------------------------------------------------------------------------
// DecompressorStream

DecompressorStream::DecompressorStream(std::istream* source, uint64_t maxInflatedSize)
    : std::istream(nullptr), m_buf(new StreamBuf(source, 65536, 8, maxInflatedSize))
{
    rdbuf(m_buf);
}

DecompressorStream::~DecompressorStream()
{
    // Detaches the buffer before it is deleted, so the base class is not left with a dangling
    // pointer.
    rdbuf(nullptr);
    delete m_buf;
}

} // namespace GableIO
