#include "gableio/atomicfile.h"
#include "gableio/fileroots.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "gableio/filestreams.h"

namespace GableIO {

namespace {

std::string systemText(int err)
{
    return std::generic_category().message(err);
}

// The folder part of a path ("." for a bare name) and the name part.
void splitPath(std::string const& path, std::string* folder, std::string* name)
{
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        *folder = ".";
        *name = path;
    } else {
        *folder = slash == 0 ? "/" : path.substr(0, slash);
        *name = path.substr(slash + 1);
    }
}

// A name no other writer picks at the same time: process, a running count
// and the clock.
std::string uniqueSuffix()
{
    static std::atomic<unsigned> counter{0};
    const auto ticks = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    char text[64];
    std::snprintf(text, sizeof(text), "%ld-%u-%llx", static_cast<long>(getpid()), counter.fetch_add(1), ticks & 0xFFFFFFull);
    return text;
}

} // namespace

AtomicFileWriter::AtomicFileWriter(std::string const& path, std::ios_base::openmode mode)
    : m_path(path), m_target(path)
{
    if (path.empty() || path.find('\0') != std::string::npos) {
        setError(ENOENT);
        return;
    }
    if (!FileRoots::permits(path)) {
        setError(EACCES);
        return;
    }
    // A link stands for the file it names: that file is replaced, the link stays.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* resolved = realpath(path.c_str(), nullptr)) {
            m_target = resolved;
            std::free(resolved);
        }
    }
    bool exists = false;
    mode_t permissions = 0;
    if (stat(m_target.c_str(), &st) == 0) {
        exists = true;
        if (S_ISDIR(st.st_mode)) {
            setError(EISDIR);
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            // A device or a pipe is written as it is; renaming over it would
            // replace it with a plain file.
            m_inPlace = true;
            m_stream = std::make_unique<FileOStream>(m_target, mode | std::ios_base::trunc);
            if (!m_stream->is_open()) {
                setError(m_stream->lastError() != 0 ? m_stream->lastError() : EIO);
                m_stream.reset();
            }
            return;
        }
        permissions = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        setError(errno);
        return;
    }

    // The temporary file is made, and later renamed, within the target's
    // folder opened once: no link swapped in the path meanwhile can move
    // the writing elsewhere, and a confined thread's folder is checked
    // once open.
    std::string folder, name;
    splitPath(m_target, &folder, &name);
    m_folder = FileRoots::openFolderOf(m_target, m_name);
    if (m_folder < 0) {
        setError(errno);
        return;
    }
    // Keep the temporary name within the usual 255 bytes of a file name.
    const std::string stem = name.size() > 180 ? name.substr(0, 180) : name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = "." + stem + "." + uniqueSuffix() + ".tmp";
        int fd = ::openat(m_folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            m_temporaryName = candidate;
            m_temporary = (folder == "/" ? std::string("/") : folder + "/") + candidate;
            m_descriptor = fd;
            break;
        }
        if (errno != EEXIST) {
            setError(errno);
            return;
        }
    }
    if (m_descriptor < 0) {
        setError(EEXIST);
        return;
    }
    if (exists)
        (void)fchmod(m_descriptor, permissions);
    m_stream = std::make_unique<FileOStream>(m_descriptor, mode);
    if (!m_stream->is_open()) {
        setError(m_stream->lastError() != 0 ? m_stream->lastError() : EIO);
        m_stream.reset();
        m_descriptor = -1;
        ::unlinkat(m_folder, m_temporaryName.c_str(), 0);
        m_temporary.clear();
    }
}

AtomicFileWriter::~AtomicFileWriter()
{
    discard();
    if (m_folder >= 0)
        ::close(m_folder);
}

std::ostream& AtomicFileWriter::stream()
{
    return *m_stream;
}

int AtomicFileWriter::lastStreamError() const
{
    return m_stream ? m_stream->lastError() : 0;
}

void AtomicFileWriter::setError(int err)
{
    m_error = systemText(err != 0 ? err : EIO);
}

void AtomicFileWriter::fail(std::string const& cause)
{
    if (m_error.empty())
        m_error = cause;
}

void AtomicFileWriter::discard()
{
    if (m_stream) {
        m_stream->close();
        m_stream.reset();
    }
    m_descriptor = -1;
    if (!m_temporary.empty()) {
        ::unlinkat(m_folder, m_temporaryName.c_str(), 0);
        m_temporary.clear();
    }
}

bool AtomicFileWriter::commit()
{
    if (!m_stream) {
        if (m_error.empty())
            setError(EBADF);
        return false;
    }
    bool ok = m_error.empty();
    int err = 0;
    if (ok) {
        m_stream->flush();
        if (!m_stream->good()) {
            ok = false;
            err = m_stream->lastError();
        }
    }
    // The bytes reach the disk before the name points at them.
    if (ok && m_descriptor >= 0 && fsync(m_descriptor) != 0) {
        ok = false;
        err = errno;
    }
    if (!m_stream->close() && ok) {
        ok = false;
        err = m_stream->lastError();
    }
    m_stream.reset();
    m_descriptor = -1;
    if (ok && !m_temporary.empty() && ::renameat(m_folder, m_temporaryName.c_str(), m_folder, m_name.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (ok) {
        m_temporary.clear();
        return true;
    }
    if (m_error.empty())
        setError(err);
    if (!m_temporary.empty()) {
        ::unlinkat(m_folder, m_temporaryName.c_str(), 0);
        m_temporary.clear();
    }
    return false;
}

} // namespace GableIO
