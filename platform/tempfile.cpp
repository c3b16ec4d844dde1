/*
 * Creates a new file for writing that only its owner may read or write, refusing any path that
 * already exists; the caller owns the returned descriptor and hands it to closeFile.
 */
#include "platform/tempfile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

int createExclusiveFile(std::string const& path, std::string* error, bool* exists)
{
    if (exists)
        *exists = false;
    if (path.empty() || path.find('\0') != std::string::npos) {
        if (error)
            *error = "invalid file name";
        return -1;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    S_IRUSR | S_IWUSR);
    if (fd < 0) {
        // Saved at once, since later calls may overwrite errno.
        int e = errno;
        if (exists)
            *exists = (e == EEXIST);
        if (error)
            *error = std::strerror(e);
        return -1;
    }
    // The umask may only have removed bits; make the mode exact.
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    return fd;
}

void closeFile(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace platform
