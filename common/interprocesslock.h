#pragma once

#include <string>

/// The machine rule that one local rendering runs at a time, across
/// processes and renderers. On Linux the lock is an flock on a lock file in
/// the user's runtime folder ($XDG_RUNTIME_DIR, else a private folder under
/// the temp folder): the kernel frees it when the holding process ends.
/// Every object opens the file on its own, so two objects of one process
/// exclude each other too.
class InterprocessLock {
public:
    explicit InterprocessLock(const std::string& key);
    ~InterprocessLock();
    InterprocessLock(const InterprocessLock&) = delete;
    InterprocessLock& operator=(const InterprocessLock&) = delete;

    /// Opens the lock file, creating it when missing.
    bool init();
    bool createSharedMemory();
    /// Takes the lock for this object; true when this object holds it.
    bool lock(bool retry);
    /// Frees the lock if this object holds it.
    bool unlock();

    bool isAttached() const { return m_fd >= 0; }
    /// The lock file of this key.
    const std::string& nativeKey() const { return m_path; }

    /// The folder of the lock files (created 0700 when missing), or "" when
    /// no safe folder exists.
    static std::string runtimeFolder();

private:
    std::string m_key;
    std::string m_path;
    int m_fd = -1;
    bool m_held = false;
};
