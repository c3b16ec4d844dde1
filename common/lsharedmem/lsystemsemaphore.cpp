/*
 * Wraps a named POSIX semaphore that processes share by using the same key. Setting a key closes
 * the old handle and opens the new name at once; waiting and posting then both pass through
 * modifySemaphore, which tries the open again if there is no handle. Callers learn of a failed
 * open from error(), since setKey returns nothing.
 */
#include "common/lsharedmem/lsystemsemaphore.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

#include "common/lsharedmem/lsharedmemory.h"
#include "gabletypes/gablelog.h"

std::string LSystemSemaphore::systemName(const std::string& nativeKey)
{
    // Scoped to the user: another account never opens our semaphore.
    return "/" + nativeKey + ".u" + std::to_string(::getuid());
}

LSystemSemaphore::LSystemSemaphore(const std::string& key, int initialValue, AccessMode mode)
    : d(new LSystemSemaphorePrivate)
{
    setKey(key, initialValue, mode);
}

LSystemSemaphore::~LSystemSemaphore()
{
    d->cleanHandle();
    delete d;
}

void LSystemSemaphore::setKey(const std::string& key, int initialValue, AccessMode mode)
{
    // Create mode reopens even for an unchanged key; beyond this test the mode changes nothing, as
    // handle() ignores it.
    if (key == d->key && mode == Open)
        return;
    d->error = NoError;
    d->errorString.clear();
    // This closes just our handle: the semaphore and its count stay in the system for the next one
    // to open it.
    d->cleanHandle();
    d->key = key;
    d->initialValue = initialValue;
    d->nativeKey = LSharedMemoryPrivate::makePlatformSafeKey(key, "qipc_systemsem_");
    d->handle(mode);
}

std::string LSystemSemaphore::key() const
{
    return d->key;
}

bool LSystemSemaphore::acquire()
{
    return d->modifySemaphore(-1);
}

bool LSystemSemaphore::release(int n)
{
    if (n == 0)
        return true;
    // modifySemaphore takes a count of 0 or less as a wait, so a negative n passed on would take a
    // unit.
    if (n < 0) {
        GABLE_LOG_WARN("LSystemSemaphore::release: n is negative.");
        return false;
    }
    return d->modifySemaphore(n);
}

LSystemSemaphore::SystemSemaphoreError LSystemSemaphore::error() const
{
    return d->error;
}

std::string LSystemSemaphore::errorString() const
{
    return d->errorString;
}

void LSystemSemaphorePrivate::setErrorString(const std::string& function)
{
    int err = errno;
    if (err == 0)
        return;
    switch (err) {
    case EACCES:
    case EPERM:
        errorString = function + ": permission denied";
        error = LSystemSemaphore::PermissionDenied;
        break;
    case ENOMEM:
    case ENOSPC:
    case EMFILE:
    case ENFILE:
        errorString = function + ": out of resources";
        error = LSystemSemaphore::OutOfResources;
        break;
    default:
        errorString = function + ": unknown error " + std::to_string(err);
        error = LSystemSemaphore::UnknownError;
        GABLE_LOG_TRACE("{} key {}", errorString, key);
        break;
    }
}

sem_t* LSystemSemaphorePrivate::handle(LSystemSemaphore::AccessMode)
{
    if (key.empty())
        return nullptr;
    if (semaphoreHandle)
        return semaphoreHandle;
    // The permissions and the initial value count only when the semaphore is created; an existing
    // one keeps its current count.
    errno = 0;
    // An existing semaphore is opened, a missing one created.
    sem_t* sem = ::sem_open(LSystemSemaphore::systemName(nativeKey).c_str(), O_CREAT, 0600,
                            static_cast<unsigned>(initialValue < 0 ? 0 : initialValue));
    // Storing SEM_FAILED, which is not null, would break the null tests for "not open".
    if (sem == SEM_FAILED) {
        setErrorString("LSystemSemaphore::handle");
        return nullptr;
    }
    semaphoreHandle = sem;
    return semaphoreHandle;
}

void LSystemSemaphorePrivate::cleanHandle()
{
    if (semaphoreHandle && ::sem_close(semaphoreHandle) != 0)
        GABLE_LOG_TRACE("LSystemSemaphorePrivate::CloseHandle: sem failed");
    semaphoreHandle = nullptr;
}

bool LSystemSemaphorePrivate::modifySemaphore(int count)
{
    if (key.empty())
        return false;
    if (!semaphoreHandle) {
        handle();
        if (!semaphoreHandle) {
            setErrorString("LSystemSemaphore::handle");
            return false;
        }
    }
    errno = 0;
    // One unit is taken whatever the negative count is. A signal can interrupt the wait with
    // EINTR, which is no failure, so it starts again.
    if (count <= 0) {
        int r;
        do {
            r = ::sem_wait(semaphoreHandle);
        } while (r != 0 && errno == EINTR);
        if (r != 0) {
            setErrorString("LSystemSemaphore::modifySemaphore");
            GABLE_LOG_TRACE("LSystemSemaphore::modifySemaphore WaitForSingleObject failed");
            return false;
        }
    } else {
        // Units are posted one by one: if the third of 3 fails, the first 2 stay released.
        for (int i = 0; i < count; ++i) {
            if (::sem_post(semaphoreHandle) != 0) {
                setErrorString("LSystemSemaphore::modifySemaphore");
                GABLE_LOG_TRACE("LSystemSemaphore::modifySemaphore ReleaseSemaphore failed");
                return false;
            }
        }
    }
    error = LSystemSemaphore::NoError;
    errorString.clear();
    return true;
}
