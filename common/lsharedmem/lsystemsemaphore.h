#pragma once

#include <semaphore.h>

#include <string>

class LSystemSemaphorePrivate;

/// A counting semaphore shared by the processes of one user, named by a key.
/// An existing semaphore of that name is opened, a missing one created.
class LSystemSemaphore {
public:
    enum AccessMode { Open = 0, Create = 1 };

    enum SystemSemaphoreError {
        NoError = 0,
        PermissionDenied = 1,
        KeyError = 2,
        AlreadyExists = 3,
        NotFound = 4,
        OutOfResources = 5,
        UnknownError = 6,
    };

    LSystemSemaphore(const std::string& key, int initialValue = 0, AccessMode mode = Open);
    ~LSystemSemaphore();
    LSystemSemaphore(const LSystemSemaphore&) = delete;
    LSystemSemaphore& operator=(const LSystemSemaphore&) = delete;

    void setKey(const std::string& key, int initialValue = 0, AccessMode mode = Open);
    std::string key() const;

    /// Waits for one unit.
    bool acquire();
    /// Releases n units; 0 does nothing, a negative n is refused.
    bool release(int n = 1);

    SystemSemaphoreError error() const;
    std::string errorString() const;

    /// The name of the system object for a native key (scoped to the user).
    static std::string systemName(const std::string& nativeKey);

private:
    LSystemSemaphorePrivate* d;
};

class LSystemSemaphorePrivate {
public:
    std::string key;
    std::string nativeKey;
    int initialValue = 0;
    sem_t* semaphoreHandle = nullptr;
    std::string errorString;
    LSystemSemaphore::SystemSemaphoreError error = LSystemSemaphore::NoError;

    sem_t* handle(LSystemSemaphore::AccessMode mode = LSystemSemaphore::Open);
    void cleanHandle();
    bool modifySemaphore(int count);
    /// Records the thread's last system error (errno) under `function`.
    void setErrorString(const std::string& function);
};
