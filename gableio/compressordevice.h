#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include <zlib.h>

namespace GableIO {

// Deflates everything written to it into a gzip stream (RFC 1952) on the
// target. The put area is a 64 KiB input buffer; each 64 KiB of compressed
// output goes to the target in one write. A sync (flush) finishes the gzip
// stream; writing after it fails.
class CompressorStreamBuf : public std::streambuf {
public:
    enum State { Closed = 0, Open = 1, Failed = 2 };

    explicit CompressorStreamBuf(std::ostream* target);
    ~CompressorStreamBuf() override;

    CompressorStreamBuf(CompressorStreamBuf const&) = delete;
    CompressorStreamBuf& operator=(CompressorStreamBuf const&) = delete;

    // Compresses the put area; finish ends the gzip stream. False on a zlib
    // error or when the target refuses the compressed bytes.
    bool deflateBuffer(bool finish);
    // Finishes the gzip stream (when open) and releases zlib's state.
    // True when the stream was completed and every byte reached the target.
    bool close();

    int compressorState() const { return m_compressorState; }
    std::ostream* target() const { return m_target; }

protected:
    int overflow(int c) override;
    int sync() override;

private:
    static constexpr std::size_t bufferSize = 65536;

    std::ostream* m_target;
    std::vector<char> m_inputBuffer;
    std::vector<char> m_outputBuffer;
    z_stream m_zstream;
    bool m_zstreamReady = false;
    bool m_finished = false;
    int m_compressorState = Closed;
};

// An output stream that compresses into another output stream. It cannot be
// positioned (tellp reports -1). Its destructor finishes the gzip stream;
// the target is neither flushed nor closed.
class CompressorStream : public std::ostream {
public:
    explicit CompressorStream(std::ostream* target);
    ~CompressorStream() override;

    // Finishes the gzip stream now; false when compressing or writing failed
    // at any point. Later writes fail.
    bool close();
    std::ostream* target() const { return m_buf->target(); }

private:
    CompressorStreamBuf* m_buf;
};

// An input stream that inflates another input stream (gzip, or zlib, header
// detected automatically). Unlike a plain pipe it reports and changes its
// position: tellg counts decompressed bytes, a seek forward inflates and
// drops bytes, a seek backward beyond the buffer starts inflating again from
// where the source stood at construction (which needs a positionable
// source). Data after the end of the compressed stream is ignored.
class DecompressorStream : public std::istream {
public:
    class StreamBuf : public std::streambuf {
    public:
        // limit: the most bytes inflating may produce (0: no bound); beyond
        // it the stream ends and limitExceeded() tells why.
        StreamBuf(std::istream* source, std::size_t bufferSize, std::size_t putbackSize, uint64_t limit = 0);
        ~StreamBuf() override;

        StreamBuf(StreamBuf const&) = delete;
        StreamBuf& operator=(StreamBuf const&) = delete;

        // False once inflating failed (corrupt data, memory).
        bool inflateFailed() const { return m_inflateFailed; }
        bool limitExceeded() const { return m_limitExceeded; }
        // Why inflating refused the data (zlib's own words, such as
        // "incorrect data check"); empty while the data inflate.
        std::string const& damage() const { return m_damage; }
        uint64_t limit() const { return m_limit; }
        // True once the source ended before the end of the compressed
        // stream (its end mark and, for gzip, its check sum and length):
        // the data were cut short, and what was inflated is unchecked.
        bool cutShort() const { return m_sourceEnded && !m_streamEnded; }

    protected:
        int_type underflow() override;
        pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                         std::ios_base::openmode which) override;
        pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

    private:
        static constexpr std::size_t inputSize = 65536;

        // Decompressed position of the end of the get area.
        int64_t endPosition() const { return m_produced; }
        int64_t currentPosition() const { return m_produced - (egptr() - gptr()); }
        bool restart();
        bool skipTo(int64_t target);
        int_type refuse(int rc);

        std::istream* m_source;
        std::size_t m_putbackSize;
        std::size_t m_bufferSize;
        std::vector<char> m_outputBuffer;
        std::vector<char> m_inputBuffer;
        z_stream m_zstream;
        bool m_inflateFailed = false;
        bool m_inflateReady = false;
        bool m_streamEnded = false;
        bool m_sourceEnded = false;
        bool m_limitExceeded = false;
        uint64_t m_limit = 0;
        std::string m_damage;
        int64_t m_produced = 0;      // decompressed bytes delivered so far
        std::streamoff m_sourceStart; // source position at construction, -1 unknown
    };

    // maxInflatedSize: the most bytes the stream delivers (0: no bound);
    // inflating further ends the stream, as a data error does.
    explicit DecompressorStream(std::istream* source, uint64_t maxInflatedSize = 0);
    ~DecompressorStream() override;

    bool limitExceeded() const { return m_buf->limitExceeded(); }
    uint64_t limit() const { return m_buf->limit(); }
    std::string const& damage() const { return m_buf->damage(); }
    bool cutShort() const { return m_buf->cutShort(); }

private:
    StreamBuf* m_buf;
};

} // namespace GableIO
