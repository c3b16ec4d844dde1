/*
 * Implements an in-memory stream over a single vector that serves as both get and put area. Writes
 * go straight into the vector until its room is used up; overflow then grows it, and underflow
 * lets the reader catch up with what was written. The stream buffer pointers lead into the vector,
 * so whatever reallocates or replaces it must call repoint before the next read or write. The put
 * position doubles as the count of valid bytes.
 */
#include "files/lyric/bufferstream.h"

#include <algorithm>
#include <climits>

namespace
{
constexpr size_t initialSize = 16;
}

BufferStream::StreamBuf::StreamBuf()
{
    reset();
}

BufferStream::StreamBuf::StreamBuf(const std::vector<char>& bytes) : m_data(bytes)
{
    repoint(0, m_data.size(), m_data.size());
}

BufferStream::StreamBuf::StreamBuf(std::vector<char>&& bytes) : m_data(std::move(bytes))
{
    repoint(0, m_data.size(), m_data.size());
}

void BufferStream::StreamBuf::reset()
{
    m_data.assign(initialSize, 0);
    repoint(0, 0, 0);
}

// setp puts the write position back at the start, so it has to be advanced again by the written
// count. Offsets are passed instead of pointers because old pointers are dead after a
// reallocation.
void BufferStream::StreamBuf::repoint(size_t readOffset, size_t readEnd, size_t written)
{
    char* first = m_data.data();
    setg(first, first + readOffset, first + readEnd);
    setp(first, first + m_data.size());
    // pbump takes an int: advance in steps for very large buffers.
    size_t remaining = written;
    while (remaining > 0) {
        const int step = static_cast<int>(std::min<size_t>(remaining, INT_MAX));
        pbump(step);
        remaining -= static_cast<size_t>(step);
    }
}

size_t BufferStream::StreamBuf::bytesWritten() const
{
    return static_cast<size_t>(pptr() - pbase());
}

std::vector<char> BufferStream::StreamBuf::getBufferAndClear()
{
    // The count comes from pointers into m_data, so it is taken before the move; reset then gives
    // the areas a new vector to point at.
    const size_t written = bytesWritten();
    std::vector<char> result = std::move(m_data);
    result.resize(written, 0);
    reset();
    return result;
}

BufferStream::StreamBuf::int_type BufferStream::StreamBuf::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return c;
    // Both positions are saved as offsets because the growth below may move the bytes. With 16
    // bytes full, the capacity becomes at least 32, the new byte is number 17, and read end and
    // put position both become 17.
    const size_t readOffset = static_cast<size_t>(gptr() - eback());
    const size_t written = bytesWritten();
    // Only the bytes written count; anything beyond the put position is
    // free room (it may hold stale bytes after a backward seek).
    m_data.resize(written);
    if (m_data.size() == m_data.capacity())
        m_data.reserve(std::max<size_t>(1, m_data.size() * 2));
    m_data.push_back(traits_type::to_char_type(c));
    if (m_data.capacity() > m_data.size())
        m_data.resize(m_data.capacity(), 0);
    repoint(std::min(readOffset, written + 1), written + 1, written + 1);
    return c;
}

BufferStream::StreamBuf::int_type BufferStream::StreamBuf::underflow()
{
    // Writes advance only the put position. After three bytes are written to a fresh buffer the
    // read end is still 0, and it is moved to 3 here on the first read.
    if (gptr() < pptr()) {
        setg(eback(), gptr(), pptr());
        return traits_type::to_int_type(*gptr());
    }
    return traits_type::eof();
}

BufferStream::StreamBuf::pos_type BufferStream::StreamBuf::seekTo(off_type target,
                                                                   std::ios_base::openmode which)
{
    if (which == std::ios_base::in) {
        // Bring the read end up to the bytes written before checking.
        if (pptr() > egptr())
            setg(eback(), gptr(), pptr());
        if (target < 0 || target > egptr() - eback())
            return pos_type(off_type(-1));
        setg(eback(), eback() + target, egptr());
        return pos_type(target);
    }
    // A write seek may go anywhere in the present room, even past the bytes written, but never
    // enlarges it: a fresh buffer takes 0 to 16 and refuses 17. Seeking back also lowers
    // bytesWritten.
    if (target < 0 || target > epptr() - pbase())
        return pos_type(off_type(-1));
    const size_t readOffset = static_cast<size_t>(gptr() - eback());
    const size_t readEnd = static_cast<size_t>(egptr() - eback());
    repoint(readOffset, readEnd, static_cast<size_t>(target));
    return pos_type(target);
}

BufferStream::StreamBuf::pos_type BufferStream::StreamBuf::seekoff(off_type offset,
                                                                    std::ios_base::seekdir direction,
                                                                    std::ios_base::openmode which)
{
    // Exactly one area must be named; in and out together are refused, as is seeking from the end.
    if (which != std::ios_base::in && which != std::ios_base::out)
        return pos_type(off_type(-1));
    off_type base = 0;
    if (direction == std::ios_base::beg)
        base = 0;
    else if (direction == std::ios_base::cur)
        base = which == std::ios_base::in ? gptr() - eback() : pptr() - pbase();
    else
        return pos_type(off_type(-1));
    return seekTo(base + offset, which);
}

BufferStream::StreamBuf::pos_type BufferStream::StreamBuf::seekpos(pos_type position,
                                                                    std::ios_base::openmode which)
{
    if (which != std::ios_base::in && which != std::ios_base::out)
        return pos_type(off_type(-1));
    return seekTo(off_type(position), which);
}

BufferStream::BufferStream() : std::iostream(nullptr)
{
    // The iostream base is constructed before m_buffer exists, so it starts with a null buffer.
    // init attaches the real one and clears the bad state that null left.
    init(&m_buffer);
}

BufferStream::BufferStream(const std::vector<char>& bytes) : std::iostream(nullptr), m_buffer(bytes)
{
    init(&m_buffer);
}

BufferStream::BufferStream(std::vector<char>&& bytes) : std::iostream(nullptr), m_buffer(std::move(bytes))
{
    init(&m_buffer);
}
