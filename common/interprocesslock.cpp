/*
 * Turns a key into a lock file in a folder that only the user can write to, and takes a
 * non-blocking exclusive flock on it. init has to succeed before lock can; m_fd records that the
 * file is open and m_held that this object has the lock. The lock belongs to the open file, so
 * closing the descriptor in the destructor gives it up as well.
 */
#include "common/interprocesslock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gabletypes/gablelog.h"

namespace {

// A folder we may keep lock files in: a real directory (not a link), owned by
// us and writable by nobody else.
bool isPrivateFolder(const std::string& path)
{
    // lstat looks at a link itself instead of its target, so a link fails the directory test. Mode
    // 0755 passes, 0775 does not.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
        && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// File names carry only letters, digits, '-', '_' and '.'.
std::string safeFileName(const std::string& key)
{
    // Each other byte becomes '_', so "a/b" and "a_b" name the same file and exclude each other.
    // An empty name or one with a leading dot gets a "k" in front: ".x" becomes "k.x".
    std::string name;
    for (char c : key) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '_' || c == '.';
        name += ok ? c : '_';
    }
    if (name.empty() || name[0] == '.')
        name.insert(0, "k");
    return name;
}

} // namespace

std::string InterprocessLock::runtimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && isPrivateFolder(runtime))
        return runtime;
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
    std::string folder = base + "/gable-" + std::to_string(::getuid());
    // For user 1000 without TMPDIR this is "/tmp/gable-1000". A folder that already exists may
    // belong to somebody else, so it still has to pass the check below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string();
    return isPrivateFolder(folder) ? folder : std::string();
}

InterprocessLock::InterprocessLock(const std::string& key)
    : m_key(key)
{
}

InterprocessLock::~InterprocessLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // also frees a lock still held
}

// May be called repeatedly: once attached, it keeps the open file and with it a lock already held.
bool InterprocessLock::init()
{
    if (isAttached()) {
        GABLE_LOG_TRACE("::init : process linked to segment '{}'", m_key);
        GABLE_LOG_TRACE("::init : process linked to segment '{}'", m_path);
        return true;
    }
    return createSharedMemory();
}

bool InterprocessLock::createSharedMemory()
{
    GABLE_LOG_TRACE("::createSharedMemory ...");
    if (m_key.empty()) {
        GABLE_LOG_TRACE("::createSharedMemory failed : '{}'", "empty key");
        return false;
    }
    std::string folder = runtimeFolder();
    if (folder.empty()) {
        GABLE_LOG_TRACE("::createSharedMemory failed : '{}'", "no private runtime folder");
        return false;
    }
    std::string path = folder + "/gable-render-" + safeFileName(m_key) + ".lock";
    // O_NOFOLLOW makes the open fail when the name is a link, and O_CLOEXEC keeps programs started
    // by exec from inheriting the descriptor and holding the lock on.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        GABLE_LOG_TRACE("::createSharedMemory failed : '{}'", std::strerror(errno));
        return false;
    }
    struct stat st;
    // Asks about the descriptor and not the path, so the answer is about the very file that was
    // opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(fd);
        GABLE_LOG_TRACE("::createSharedMemory failed : '{}'", "lock file is not ours");
        return false;
    }
    m_fd = fd;
    m_path = path;
    GABLE_LOG_TRACE("::createSharedMemory : process linked to segment '{}'", m_key);
    GABLE_LOG_TRACE("::createSharedMemory : process linked to segment '{}'", m_path);
    return true;
}

// Never waits for the holder. Calls are not counted: locking again while holding just returns
// true, and a single unlock then frees the lock.
bool InterprocessLock::lock(bool retry)
{
    if (!isAttached()) {
        GABLE_LOG_TRACE("::lock failed : trying to lock unattached segment");
        return false;
    }
    if (!m_held) {
        int r;
        do {
            r = ::flock(m_fd, LOCK_EX | LOCK_NB);
        } while (r != 0 && errno == EINTR);
        if (r != 0) {
            if (errno != EWOULDBLOCK) {
                GABLE_LOG_TRACE("::lock failed due to ignored false return from create/attach function");
                return false;
            }
            if (!retry)
                return false;
            // On an attached object init changes nothing, so retry amounts to one more immediate
            // attempt; passing false ends the recursion there.
            init();
            return lock(false);
        }
        m_held = true;
    }
    GABLE_LOG_TRACE("::lock segment '{}' acquired lock to object : {}", m_key, static_cast<const void*>(this));
    return true;
}

bool InterprocessLock::unlock()
{
    if (!isAttached()) {
        GABLE_LOG_TRACE("::lock failed : trying to unlock unattached segment");
        return false;
    }
    if (!m_held)
        return false;
    // When this fails, m_held stays true and unlock can be called again.
    if (::flock(m_fd, LOCK_UN) != 0) {
        GABLE_LOG_TRACE("::lock failed due to ignored false return from create/attach function");
        return false;
    }
    m_held = false;
    GABLE_LOG_TRACE("::lock segment '{}' released lock from object : {}", m_key, static_cast<const void*>(this));
    return true;
}
