#pragma once

#include <istream>
#include <streambuf>
#include <vector>

// An iostream whose bytes live in a growable byte vector in memory. Used
// wherever a scene document, an image buffer or a network message is built
// or read in memory instead of a file.
//
// The get and put areas share the vector: what is written can be read back
// from the same stream without seeking (the read end follows the writes).
class BufferStream : public std::iostream
{
public:
    class StreamBuf : public std::streambuf
    {
    public:
        StreamBuf();
        explicit StreamBuf(const std::vector<char>& bytes);
        explicit StreamBuf(std::vector<char>&& bytes);
        StreamBuf(const StreamBuf&) = delete;
        StreamBuf& operator=(const StreamBuf&) = delete;

        // The bytes written so far; afterwards the buffer is as new (empty,
        // 16 zero bytes of room, both positions at the start).
        std::vector<char> getBufferAndClear();

        // Number of bytes written (put position - start).
        size_t bytesWritten() const;

    protected:
        int_type overflow(int_type c) override;
        int_type underflow() override;
        pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                         std::ios_base::openmode which) override;
        pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

    private:
        void reset();
        // Points both areas at the vector: read position readOffset, read end
        // and put position at written bytes, put end at the vector's end.
        void repoint(size_t readOffset, size_t readEnd, size_t written);
        pos_type seekTo(off_type target, std::ios_base::openmode which);

        std::vector<char> m_data;
    };

    BufferStream();
    explicit BufferStream(const std::vector<char>& bytes);
    explicit BufferStream(std::vector<char>&& bytes);
    BufferStream(const BufferStream&) = delete;
    BufferStream& operator=(const BufferStream&) = delete;

    StreamBuf* buffer() { return &m_buffer; }
    std::vector<char> getBufferAndClear() { return m_buffer.getBufferAndClear(); }

private:
    StreamBuf m_buffer;
};
