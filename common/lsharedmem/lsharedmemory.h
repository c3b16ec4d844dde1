#pragma once

#include <cstdint>
#include <string>

#include "common/lsharedmem/lsystemsemaphore.h"

class LSharedMemoryPrivate;

/// A named segment of memory shared by the processes of one user, guarded by
/// a system semaphore named from the same key. The segment lives while any
/// object holds it attached.
class LSharedMemory {
public:
    enum AccessMode { ReadOnly = 0, ReadWrite = 1 };

    enum SharedMemoryError {
        NoError = 0,
        PermissionDenied = 1,
        InvalidSize = 2,
        KeyError = 3,
        AlreadyExists = 4,
        NotFound = 5,
        LockError = 6,
        OutOfResources = 7,
        UnknownError = 8,
    };

    LSharedMemory();
    explicit LSharedMemory(const std::string& key);
    ~LSharedMemory();
    LSharedMemory(const LSharedMemory&) = delete;
    LSharedMemory& operator=(const LSharedMemory&) = delete;

    void setKey(const std::string& key);
    void setNativeKey(const std::string& nativeKey);
    std::string key() const;
    std::string nativeKey() const;

    bool create(int size, AccessMode mode = ReadWrite);
    bool attach(AccessMode mode = ReadWrite);
    bool detach();
    bool isAttached() const;
    int size() const;

    void* data();
    const void* constData() const;
    const void* data() const;

    bool lock();
    bool unlock();

    SharedMemoryError error() const;
    std::string errorString() const;

private:
    LSharedMemoryPrivate* d;
};

/// The state of an LSharedMemory.
class LSharedMemoryPrivate {
public:
    void* memory = nullptr;
    std::int32_t size = 0;
    std::string key;
    std::string nativeKey;
    LSharedMemory::SharedMemoryError error = LSharedMemory::NoError;
    std::string errorString;
    LSystemSemaphore systemSemaphore{std::string(), 0, LSystemSemaphore::Open};
    bool lockedByMe = false;
    int mappingHandle = -1;
    std::size_t mappedLength = 0;

    /// prefix + a fixed 50-character text for a non-empty key; "" for "".
    static std::string makePlatformSafeKey(const std::string& key, const std::string& prefix);

    void setErrorString(const std::string& function);
    bool initKey();
    bool cleanHandle();
    int handle();
    bool create(int size);
    bool attach(LSharedMemory::AccessMode mode);
    bool detach();
};
