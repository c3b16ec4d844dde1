/*
 * Implements input and output streams over C file handles, each with a buffer of its own, while
 * the handle itself is left unbuffered. For reading, m_filePos is the file offset of the end of
 * the get area; for writing, it is the offset of the start of the put area. Positions and short
 * seeks are therefore worked out in memory, and a seek that leaves the buffer goes to the file.
 * The buffer is attached once the file is open, and is detached and deleted before the handle
 * closes.
 */
#include "gableio/filestreams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gableio/fileroots.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/lyricstring.h"

namespace GableIO {

namespace {

// Opens a file named by UTF-8 text; text that is not valid UTF-8 names no
// file. On Linux the bytes are the file name itself. The descriptor is
// close-on-exec, so that a program the host starts while a file is
// open does not inherit it.
FILE* openUtf8(std::string const& path, char const* mode)
{
    // C file calls end a name at its first NUL, so a path holding one would reach a different file
    // than the text says.
    if (path.empty() || GableTypes::utf8_to_utf16(path).empty() || path.find('\0') != std::string::npos) {
        errno = ENOENT;
        return nullptr;
    }
    // Only "r" and "w" (with or without "b") are asked here. The opened file
    // is what the calling thread's roots are checked against.
    const bool writing = mode[0] == 'w';
    const int fd = FileRoots::open(path, writing ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY);
    if (fd < 0)
        return nullptr;
    FILE* file = ::fdopen(fd, mode);
    if (!file) {
        // close() may change errno, and the constructors report the value that fdopen left.
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file;
}

} // namespace

// ---------------------------------------------------------------------------
// FileIStream::StreamBuf

FileIStream::StreamBuf::StreamBuf(FILE* file, std::size_t bufferSize, std::size_t putbackSize)
    : m_file(file), m_putbackSize(std::max<std::size_t>(putbackSize, 1))
{
    // Asked for 65536 and 8, this makes 65544 bytes: 8 in front for bytes that can be put back,
    // the rest for fresh data.
    m_buffer.assign(m_putbackSize + std::max(bufferSize, m_putbackSize), 0);
    char* end = m_buffer.data() + m_buffer.size();
    // An empty get area at the very end makes the first read call underflow(), and because eback()
    // is not the buffer's start, nothing is kept for putback.
    setg(end, end, end);
}

FileIStream::StreamBuf::~StreamBuf() = default;

FileIStream::StreamBuf::int_type FileIStream::StreamBuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    char* base = m_buffer.data();
    char* end = base + m_buffer.size();
    std::size_t keep = 0;
    // Only after an earlier fill does the area begin at the buffer's start. The last bytes, up to
    // 8 as the stream is set up here, then move to the front so that unget() still works across
    // the refill.
    if (eback() == base) {
        keep = std::min<std::size_t>(m_putbackSize, static_cast<std::size_t>(egptr() - eback()));
        std::memmove(base, egptr() - keep, keep);
    }
    std::size_t want = static_cast<std::size_t>(end - (base + keep));
    std::size_t got = std::fread(base + keep, 1, want, m_file);
    m_filePos += static_cast<int64_t>(got);
    if (got == 0 || std::ferror(m_file)) {
        // The get area is left as it was (the kept bytes were only copied).
        return traits_type::eof();
    }
    setg(base, base + keep, base + keep + got);
    return traits_type::to_int_type(*gptr());
}

FileIStream::StreamBuf::pos_type FileIStream::StreamBuf::curPos() const
{
    if (m_filePos < 0)
        return pos_type(off_type(-1));
    pos_type p(off_type(m_filePos - (egptr() - gptr())));
    p.state(m_state);
    return p;
}

FileIStream::StreamBuf::pos_type
FileIStream::StreamBuf::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode mode)
{
    pos_type failed(off_type(-1));
    if (!(mode & std::ios_base::in) || m_filePos < 0)
        return failed;
    int64_t cur = m_filePos - (egptr() - gptr());
    if (cur < 0)
        return failed;
    // Offsets come from files (positions read from them): any value, the
    // extremes too, fails without overflowing.
    if (dir == std::ios_base::beg) {
        if (off < 0)
            return failed;
        // Turns an absolute position into a distance; both numbers are non-negative here, so the
        // subtraction cannot overflow.
        off = off - cur;
    } else if (dir != std::ios_base::cur) {
        return failed;
    }
    if (off == 0)
        return curPos();
    // A target strictly inside the get area only moves the read pointer; one exactly at either end
    // goes through the file below.
    if ((off > 0 && off < egptr() - gptr()) || (off < 0 && off > eback() - gptr())) {
        gbump(static_cast<int>(off));
        return curPos();
    }
    // Drops the buffered bytes. With eback() away from the buffer's start, the next fill keeps
    // none of them as putback, which would belong to another place in the file.
    char* end = m_buffer.data() + m_buffer.size();
    setg(end, end, end);
    // As cur is not negative, -cur and the maximum minus cur both fit, so the range is tested
    // before anything is added.
    const bool outside = off < 0 ? off < -cur : off > std::numeric_limits<int64_t>::max() - cur;
    const int64_t target = outside ? -1 : cur + off;
    if (target < 0 || fseeko(m_file, static_cast<off_t>(target), SEEK_SET) != 0) {
        m_filePos = -1;
        m_state = std::mbstate_t{};
        return failed;
    }
    m_filePos = target;
    return curPos();
}

FileIStream::StreamBuf::pos_type FileIStream::StreamBuf::seekpos(pos_type pos, std::ios_base::openmode mode)
{
    return seekoff(off_type(pos), std::ios_base::beg, mode);
}

// ---------------------------------------------------------------------------
// FileIStream

FileIStream::FileIStream(std::string const& path, std::ios_base::openmode)
    : std::istream(nullptr)
{
    errno = 0;
    m_file = openUtf8(path, "rb");
    if (m_file) {
        // The stream buffer below is the only buffer.
        std::setvbuf(m_file, nullptr, _IONBF, 0);
        m_buf = new StreamBuf(m_file, 65536, 8);
        // Also clears the badbit that the null buffer given to std::istream had set; a stream
        // whose file did not open keeps it.
        rdbuf(m_buf);
    } else {
        int err = errno;
        GABLE_LOG_DEBUG("FileIStream::FileIStream : could not open {}, in {} mode", path, "rb");
        GABLE_LOG_DEBUG("FileIStream::FileIStream : errno = {}, _doserrno = {}", err, 0);
    }
}

FileIStream::~FileIStream()
{
    if (m_file) {
        rdbuf(nullptr);
        delete m_buf;
        std::fclose(m_file);
    }
}

int64_t FileIStream::fileSize() const
{
    if (!m_file)
        return -1;
    struct stat st;
    // Pipes and devices have no meaningful size; BinaryReader takes -1 as not known.
    if (fstat(fileno(m_file), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<int64_t>(st.st_size);
}

// ---------------------------------------------------------------------------
// FileOStream::StreamBuf

FileOStream::StreamBuf::StreamBuf(FILE* file, std::size_t bufferSize)
    : m_file(file), m_buffer(std::max<std::size_t>(bufferSize, 1), 0)
{
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    // Marks the furthest byte written since the last write-out, as a seek can move pptr() back
    // before it.
    m_highWater = pbase();
}

FileOStream::StreamBuf::~StreamBuf() = default;

bool FileOStream::StreamBuf::writeOut(bool* wrote)
{
    if (wrote)
        *wrote = false;
    // Plain writing moves pptr() past the mark without updating it, so the larger of the two is
    // the true end.
    char* last = std::max(pptr(), m_highWater);
    std::size_t n = static_cast<std::size_t>(last - pbase());
    if (n == 0)
        return true;
    errno = 0;
    std::size_t done = std::fwrite(pbase(), 1, n, m_file);
    if (done < n || std::ferror(m_file)) {
        // When errno is still 0, EIO stands in so that lastError() cannot read as success.
        m_error = errno != 0 ? errno : EIO;
        m_filePos = -1;
        m_state = std::mbstate_t{};
        return false;
    }
    m_filePos += static_cast<int64_t>(n);
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    m_highWater = pbase();
    if (wrote)
        *wrote = true;
    return true;
}

int FileOStream::StreamBuf::overflow(int c)
{
    if (!writeOut())
        return traits_type::eof();
    if (c != traits_type::eof()) {
        if (pptr() == epptr())
            return traits_type::eof();
        *pptr() = static_cast<char>(c);
        pbump(1);
    }
    return c;
}

int FileOStream::StreamBuf::sync()
{
    if (std::max(pptr(), m_highWater) == pbase())
        return 0;
    if (!writeOut())
        return -1;
    if (std::fflush(m_file) != 0) {
        m_error = errno != 0 ? errno : EIO;
        return -1;
    }
    return 0;
}

bool FileOStream::StreamBuf::writeToFile(bool flushFile)
{
    bool wrote = false;
    if (!writeOut(&wrote))
        return false;
    if (flushFile && wrote && std::fflush(m_file) != 0) {
        m_error = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

FileOStream::StreamBuf::pos_type FileOStream::StreamBuf::curPos() const
{
    if (m_filePos < 0)
        return pos_type(off_type(-1));
    pos_type p(off_type(m_filePos + (pptr() - pbase())));
    p.state(m_state);
    return p;
}

FileOStream::StreamBuf::pos_type
FileOStream::StreamBuf::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode mode)
{
    pos_type failed(off_type(-1));
    if (!(mode & std::ios_base::out) || m_filePos < 0)
        return failed;
    int64_t cur = m_filePos + (pptr() - pbase());
    if (cur < 0)
        return failed;
    if (dir == std::ios_base::beg)
        off = off - cur;
    else if (dir != std::ios_base::cur)
        return failed;
    if (off == 0)
        return curPos();
    char* last = std::max(pptr(), m_highWater);
    int64_t target = cur + off;
    int64_t inBufferFrom = m_filePos;
    int64_t inBufferTo = m_filePos + (last - pbase());
    // With m_filePos at 1000 and 200 bytes waiting, targets 1000 to 1200 stay in memory. The end
    // is included, so a writer can go back to 1004, patch four bytes and return to 1200.
    if (target >= inBufferFrom && target <= inBufferTo) {
        m_highWater = last;
        // pbump takes an int; the buffer is far smaller than that.
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
        pbump(static_cast<int>(target - m_filePos));
        return curPos();
    }
    // The waiting bytes belong at the old file position and must go out before the handle moves.
    if (!writeOut())
        return failed;
    if (target < 0 || fseeko(m_file, static_cast<off_t>(target), SEEK_SET) != 0) {
        m_filePos = -1;
        m_state = std::mbstate_t{};
        return failed;
    }
    m_filePos = target;
    return curPos();
}

FileOStream::StreamBuf::pos_type FileOStream::StreamBuf::seekpos(pos_type pos, std::ios_base::openmode mode)
{
    return seekoff(off_type(pos), std::ios_base::beg, mode);
}

// ---------------------------------------------------------------------------
// FileOStream

FileOStream::FileOStream(std::string const& path, std::ios_base::openmode mode)
    : std::ostream(nullptr)
{
    char const* modeText = (mode & std::ios_base::binary) ? "wb" : "w";
    errno = 0;
    FILE* file = openUtf8(path, modeText);
    if (file) {
        attach(file);
    } else {
        m_error = errno != 0 ? errno : ENOENT;
        GABLE_LOG_DEBUG("FileOStream::FileOStream : could not open {}, in {} mode", path, modeText);
        GABLE_LOG_DEBUG("FileOStream::FileOStream : errno = {}, _doserrno = {}", m_error, 0);
    }
}

FileOStream::FileOStream(int descriptor, std::ios_base::openmode mode)
    : std::ostream(nullptr)
{
    errno = 0;
    FILE* file = descriptor >= 0 ? fdopen(descriptor, (mode & std::ios_base::binary) ? "wb" : "w") : nullptr;
    if (file) {
        attach(file);
    } else {
        // fdopen leaves the descriptor open when it fails; the stream owns it, so it is closed,
        // after errno has been kept.
        m_error = errno != 0 ? errno : EBADF;
        if (descriptor >= 0)
            ::close(descriptor);
    }
}

void FileOStream::attach(FILE* file)
{
    m_file = file;
    // The stream buffer below is the only buffer: a write error shows at the
    // write-out that meets it.
    std::setvbuf(m_file, nullptr, _IONBF, 0);
    m_buf = new StreamBuf(m_file, 65536);
    rdbuf(m_buf);
}

int FileOStream::lastError() const
{
    // An error kept by the stream, from opening or closing, comes before the buffer's.
    if (m_error != 0)
        return m_error;
    return m_buf ? m_buf->lastError() : 0;
}

FileOStream::~FileOStream()
{
    // The result is dropped here; a caller that must know whether the data was written calls
    // close() first.
    close();
}

bool FileOStream::close()
{
    if (!m_file)
        return true;
    // bad() tells of earlier failed writes and has to be asked now, since rdbuf(nullptr) below
    // sets badbit itself.
    bool ok = m_buf->pubsync() == 0 && !bad();
    if (m_buf->lastError() != 0)
        m_error = m_buf->lastError();
    rdbuf(nullptr);
    delete m_buf;
    m_buf = nullptr;
    errno = 0;
    if (std::fclose(m_file) != 0) {
        if (m_error == 0)
            m_error = errno != 0 ? errno : EIO;
        ok = false;
    }
    m_file = nullptr;
    // Later writes fail: the stream has no buffer any more.
    if (!ok)
        setstate(std::ios_base::badbit);
    return ok;
}

} // namespace GableIO
