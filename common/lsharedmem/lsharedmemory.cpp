/*
 * Gives the processes of one user a named block of memory through POSIX shared memory, with a
 * system semaphore as the lock around set-up and removal. The public class checks its state, takes
 * the semaphore and hands over to its private part, which goes from key to native name, to
 * descriptor, to mapping. An flock on the descriptor tracks the holders: shared while in use,
 * exclusive to find out that nobody else is left. Failures come back as false, with the reason in
 * error and errorString.
 */
#include "common/lsharedmem/lsharedmemory.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The system name of a segment, scoped to the user.
std::string segmentName(const std::string& nativeKey)
{
    return "/" + nativeKey + ".u" + std::to_string(::getuid());
}

std::int32_t pageRoundedSize(off_t size)
{
    // The size is rounded up to whole pages: with 4096-byte pages, 5000 gives 9095 / 4096 = 2
    // pages, so 8192. The sum is done in long long and capped at INT_MAX, because the result must
    // fit 32 bits.
    long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0)
        page = 4096;
    long long rounded = (static_cast<long long>(size) + page - 1) / page * page;
    return rounded > INT_MAX ? INT_MAX : static_cast<std::int32_t>(rounded);
}

// Every holder of a segment keeps a shared lock on it; the last one to close
// it (the only one that can take the exclusive lock) removes the name, so
// that the segment lives as long as someone holds it. Returns false when the
// name was replaced while we were opening it.
bool holdShared(int fd, const std::string& name)
{
    while (::flock(fd, LOCK_SH) != 0)
        if (errno != EINTR)
            return false;
    // The wait for the lock may have lasted until another holder removed the name, which would
    // leave fd on a segment nobody else can find. So the name is opened again and must lead to the
    // same inode on the same device.
    int check = ::shm_open(name.c_str(), O_RDONLY, 0);
    if (check < 0)
        return false;
    struct stat a, b;
    bool same = ::fstat(fd, &a) == 0 && ::fstat(check, &b) == 0 && a.st_ino == b.st_ino
        && a.st_dev == b.st_dev;
    ::close(check);
    return same;
}

} // namespace

std::string LSharedMemoryPrivate::makePlatformSafeKey(const std::string& key, const std::string& prefix)
{
    if (key.empty())
        return std::string();
    return prefix + "aebeafbabd6d2f9ee8a79f0614bf2530e22973d310e41c43b4";
}

void LSharedMemoryPrivate::setErrorString(const std::string& function)
{
    // A copy is taken before the string work, which may change errno. Zero leaves the earlier
    // error as it was, so callers clear or set errno first.
    int err = errno;
    if (err == 0)
        return;
    errorString = function;
    switch (err) {
    case EEXIST:
        errorString += ": already exists";
        error = LSharedMemory::AlreadyExists;
        break;
    case EACCES:
    case EPERM:
        errorString += ": permission denied";
        error = LSharedMemory::PermissionDenied;
        break;
    case ENOENT:
        errorString += ": doesn't exist";
        error = LSharedMemory::NotFound;
        break;
    case ENOMEM:
    case ENOSPC:
    case EMFILE:
    case ENFILE:
        errorString += ": out of resources";
        error = LSharedMemory::OutOfResources;
        break;
    case EFBIG:
        errorString += ": invalid size";
        error = LSharedMemory::InvalidSize;
        break;
    default:
        errorString += ": unknown error " + std::to_string(static_cast<unsigned>(err));
        error = LSharedMemory::UnknownError;
        break;
    }
}

bool LSharedMemoryPrivate::initKey()
{
    if (!cleanHandle())
        return false;
    // setKey returns early for an unchanged key, so the key is reset first to force a fresh open
    // of the semaphore. The initial value 1 makes it a mutex: one holder at a time gets past
    // lock().
    systemSemaphore.setKey(std::string(), 1, LSystemSemaphore::Open);
    systemSemaphore.setKey(key, 1, LSystemSemaphore::Open);
    if (systemSemaphore.error() == LSystemSemaphore::NoError) {
        errorString.clear();
        error = LSharedMemory::NoError;
        return true;
    }
    errorString = "LSharedMemoryPrivate::initKey: unable to set key on lock";
    // The two enums number their values differently, so a cast would not do: 4 is NotFound for the
    // semaphore but AlreadyExists here.
    switch (systemSemaphore.error()) {
    case LSystemSemaphore::PermissionDenied:
        error = LSharedMemory::PermissionDenied;
        break;
    case LSystemSemaphore::KeyError:
        error = LSharedMemory::KeyError;
        break;
    case LSystemSemaphore::AlreadyExists:
        error = LSharedMemory::AlreadyExists;
        break;
    case LSystemSemaphore::NotFound:
        error = LSharedMemory::NotFound;
        break;
    case LSystemSemaphore::OutOfResources:
        error = LSharedMemory::OutOfResources;
        break;
    default:
        error = LSharedMemory::UnknownError;
        break;
    }
    return false;
}

bool LSharedMemoryPrivate::cleanHandle()
{
    if (mappingHandle < 0)
        return true;
    // The exclusive lock is granted only when no other open descriptor holds the shared one, so
    // the last holder removes the name. nativeKey must still be the one the handle was opened
    // with. Without LOCK_NB the call would wait for the others to leave.
    if (::flock(mappingHandle, LOCK_EX | LOCK_NB) == 0)
        ::shm_unlink(segmentName(nativeKey).c_str());
    errno = 0;
    int r = ::close(mappingHandle);
    mappingHandle = -1;
    if (r != 0) {
        setErrorString("LSharedMemory::cleanHandle");
        return false;
    }
    return true;
}

int LSharedMemoryPrivate::handle()
{
    if (mappingHandle >= 0)
        return mappingHandle;
    if (nativeKey.empty()) {
        error = LSharedMemory::KeyError;
        errorString = "LSharedMemory::handle: unable to make key";
        return -1;
    }
    std::string name = segmentName(nativeKey);
    // Another process may remove or replace the name between the open and the lock; each round
    // opens it afresh, and after eight the segment is reported as not found.
    for (int attempt = 0; attempt < 8; ++attempt) {
        errno = 0;
        int fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            setErrorString("LSharedMemory::handle");
            return -1;
        }
        // A segment that nobody holds was left by a process that ended
        // without detaching: it is gone, as it would be with its last holder.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::shm_unlink(name.c_str());
            ::close(fd);
            errno = ENOENT;
            setErrorString("LSharedMemory::handle");
            return -1;
        }
        if (holdShared(fd, name)) {
            mappingHandle = fd;
            return fd;
        }
        ::close(fd);
    }
    errno = ENOENT;
    setErrorString("LSharedMemory::handle");
    return -1;
}

bool LSharedMemoryPrivate::create(int requested)
{
    if (nativeKey.empty()) {
        error = LSharedMemory::KeyError;
        errorString = "LSharedMemory::create: key error";
        return false;
    }
    std::string name = segmentName(nativeKey);
    errno = 0;
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        setErrorString("LSharedMemory::create");
        return false;
    }
    // On failure the error is recorded first, because the clean-up calls may change errno.
    if (::flock(fd, LOCK_SH) != 0 || ::ftruncate(fd, requested) != 0) {
        setErrorString("LSharedMemory::create");
        ::shm_unlink(name.c_str());
        ::close(fd);
        return false;
    }
    mappingHandle = fd;
    return true;
}

bool LSharedMemoryPrivate::attach(LSharedMemory::AccessMode mode)
{
    int fd = handle();
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        error = LSharedMemory::UnknownError;
        errorString = "LSharedMemory::attach: size query failed";
        return false;
    }
    int prot = mode == LSharedMemory::ReadOnly ? PROT_READ : (PROT_READ | PROT_WRITE);
    errno = 0;
    void* view = st.st_size > 0 ? ::mmap(nullptr, static_cast<size_t>(st.st_size), prot, MAP_SHARED, fd, 0)
                                : MAP_FAILED;
    // A segment of size 0 cannot be mapped and comes here without a call to mmap; EINVAL then ends
    // as UnknownError.
    if (view == MAP_FAILED) {
        if (st.st_size <= 0)
            errno = EINVAL;
        setErrorString("LSharedMemory::attach");
        cleanHandle();
        return false;
    }
    memory = view;
    // size is what callers see, in whole pages; mappedLength keeps the exact length for munmap.
    // After create(5000) with 4096-byte pages they are 8192 and 5000.
    size = pageRoundedSize(st.st_size);
    mappedLength = static_cast<std::size_t>(st.st_size);
    return true;
}

bool LSharedMemoryPrivate::detach()
{
    errno = 0;
    // If this fails, memory stays set and the object still counts as attached.
    if (::munmap(memory, mappedLength) != 0) {
        setErrorString("LSharedMemory::detach");
        return false;
    }
    memory = nullptr;
    size = 0;
    mappedLength = 0;
    return cleanHandle();
}

LSharedMemory::LSharedMemory()
    : d(new LSharedMemoryPrivate)
{
}

LSharedMemory::LSharedMemory(const std::string& key)
    : LSharedMemory()
{
    setKey(key);
}

LSharedMemory::~LSharedMemory()
{
    setKey(std::string());
    delete d;
}

void LSharedMemory::setKey(const std::string& key)
{
    // The native key is compared as well, because setNativeKey clears key: by the key alone,
    // setting an empty one would leave that native name in place.
    if (key == d->key && LSharedMemoryPrivate::makePlatformSafeKey(key, "qipc_sharedmemory_") == d->nativeKey)
        return;
    if (isAttached())
        detach();
    // This must come before the names change, since cleanHandle unlinks the segment by the old
    // nativeKey.
    d->cleanHandle();
    d->key = key;
    d->nativeKey = LSharedMemoryPrivate::makePlatformSafeKey(key, "qipc_sharedmemory_");
}

// An object named this way has an empty key, so create, attach and detach take no semaphore for
// it.
void LSharedMemory::setNativeKey(const std::string& nativeKey)
{
    if (nativeKey == d->nativeKey && d->key.empty())
        return;
    if (isAttached())
        detach();
    d->cleanHandle();
    d->key.clear();
    d->nativeKey = nativeKey;
}

std::string LSharedMemory::key() const
{
    return d->key;
}

std::string LSharedMemory::nativeKey() const
{
    return d->nativeKey;
}

bool LSharedMemory::create(int size, AccessMode mode)
{
    if (!d->initKey())
        return false;
    // Between its creation and its shared lock a new segment looks abandoned, and handle() in
    // another process would remove it. The semaphore keeps keyed objects out of that gap.
    if (!d->key.empty() && !lock()) {
        d->errorString = "LSharedMemory::create: unable to lock";
        d->error = LockError;
        return false;
    }
    bool result = false;
    if (size <= 0) {
        d->error = InvalidSize;
        d->errorString = "LSharedMemory::create: create size is less then 0";
    } else if (d->create(size)) {
        result = d->attach(mode);
    }
    unlock();
    return result;
}

bool LSharedMemory::attach(AccessMode mode)
{
    if (isAttached() || !d->initKey())
        return false;
    if (!d->key.empty() && !lock()) {
        d->errorString = "LSharedMemory::attach: unable to lock";
        d->error = LockError;
        return false;
    }
    bool result = false;
    if (!isAttached() && d->handle() >= 0)
        result = d->attach(mode);
    unlock();
    return result;
}

bool LSharedMemory::detach()
{
    if (!isAttached())
        return false;
    if (!d->key.empty() && !lock()) {
        d->errorString = "LSharedMemory::detach: unable to lock";
        d->error = LockError;
        return false;
    }
    bool result = d->detach();
    unlock();
    return result;
}

bool LSharedMemory::isAttached() const
{
    return d->memory != nullptr;
}

int LSharedMemory::size() const
{
    return d->size;
}

void* LSharedMemory::data()
{
    return d->memory;
}

const void* LSharedMemory::constData() const
{
    return d->memory;
}

const void* LSharedMemory::data() const
{
    return d->memory;
}

bool LSharedMemory::lock()
{
    // The lock is a flag, not a count: a second lock() succeeds at once and the first unlock()
    // frees the semaphore. The unlock() inside create, attach and detach likewise ends a lock the
    // caller took before.
    if (d->lockedByMe)
        return true;
    if (d->systemSemaphore.acquire()) {
        d->lockedByMe = true;
        return true;
    }
    d->errorString = "LSharedMemory::lock: unable to lock";
    d->error = LockError;
    return false;
}

bool LSharedMemory::unlock()
{
    if (!d->lockedByMe)
        return false;
    d->lockedByMe = false;
    if (d->systemSemaphore.release(1))
        return true;
    d->errorString = "LSharedMemory::unlock: unable to unlock";
    d->error = LockError;
    return false;
}

LSharedMemory::SharedMemoryError LSharedMemory::error() const
{
    return d->error;
}

std::string LSharedMemory::errorString() const
{
    return d->errorString;
}
