/*
 * Decides whether a thread may open a path, by comparing canonical paths with a list of canonical
 * root folders. Scope installs a set of roots in a thread-local pointer, which permits,
 * openFolderOf and open consult; without one they let everything through. contains judges a path
 * by name, while the opening functions ask the system where an already open descriptor leads and
 * judge that. Both ways end in holds, and refusals go through refuse, which logs them and sets
 * errno.
 */
#include "gableio/fileroots.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gabletypes/gablelog.h"

namespace GableIO {

namespace {

// Null means that the thread is not confined, which differs from a set without folders, as that
// one refuses every path.
thread_local std::shared_ptr<const FileRoots> confining;

std::string realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The canonical form of `path`, or of its folder followed by its last name
// when the file does not exist yet; empty when neither resolves.
std::string canonical(const std::string& path)
{
    // For a missing "/srv/a/../b/new.png" the folder resolves to "/srv/b" and the result is
    // "/srv/b/new.png". A last name of "." or ".." is turned down, since appending it would give a
    // path that is not canonical.
    std::string found = realPath(path);
    if (!found.empty())
        return found;
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return std::string();
    const std::string folder = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
    found = realPath(folder);
    if (found.empty())
        return std::string();
    return (found.back() == '/' ? found : found + "/") + name;
}

// Where an open descriptor leads: its real path, "" when the system does not
// tell (a file deleted since is named with a " (deleted)" mark, which no root holds).
std::string descriptorPath(int fd)
{
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    char target[PATH_MAX + 1];
    const ssize_t n = ::readlink(link, target, PATH_MAX);
    // readlink writes no terminating zero, hence the explicit length below. Things without a path,
    // such as an anonymous pipe, give a text that does not start with a slash and count as
    // unknown.
    if (n <= 0 || target[0] != '/')
        return std::string();
    return std::string(target, static_cast<std::size_t>(n));
}

// A descriptor as blocking as asked once its opening was made non-blocking.
void restoreBlocking(int fd, int flags)
{
    if (flags & O_NONBLOCK)
        return;
    const int now = ::fcntl(fd, F_GETFL);
    if (now >= 0)
        (void)::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
}

void closeKeepingErrno(int fd)
{
    // close may change errno, and the callers still have to report the error of the call before
    // it.
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

} // namespace

FileRoots::FileRoots(const std::vector<std::string>& folders)
{
    for (const std::string& folder : folders) {
        std::string found = folder.empty() ? std::string() : realPath(folder);
        if (found.empty()) {
            GABLE_LOG_WARN("The file root \"{}\" is no folder; it is left out", folder);
            continue;
        }
        // The closing slash makes the prefix test in holds stop at whole names; the root "/"
        // already has it.
        if (found.back() != '/')
            found += '/';
        m_folders.push_back(found);
    }
}

FileRoots FileRoots::fromList(const std::string& list)
{
    std::vector<std::string> folders;
    std::size_t begin = 0;
    // For "/a;;/b" the items begin at 0, 3 and 4: the middle one is empty and skipped, and the
    // last ends at the list's size, 6, so begin becomes 7 and the loop stops.
    while (begin <= list.size()) {
        std::size_t end = list.find(';', begin);
        if (end == std::string::npos)
            end = list.size();
        if (end > begin)
            folders.push_back(list.substr(begin, end - begin));
        begin = end + 1;
    }
    return FileRoots(folders);
}

bool FileRoots::contains(const std::string& path) const
{
    // System calls stop at a zero byte, so such a path would be checked and opened under a shorter
    // name than the string shows.
    if (path.empty() || path.find('\0') != std::string::npos)
        return false;
    return holds(canonical(path));
}

bool FileRoots::holds(const std::string& found) const
{
    if (found.empty())
        return false;
    // With the root "/srv/a/", "/srv/a/x" matches and "/srv/ab" does not; the second test admits
    // "/srv/a" itself. The path must already be canonical, because ".." is not interpreted here.
    for (const std::string& folder : m_folders)
        if (found.compare(0, folder.size(), folder) == 0 || found + "/" == folder)
            return true;
    return false;
}

std::shared_ptr<const FileRoots> FileRoots::current() { return confining; }

bool FileRoots::permits(const std::string& path)
{
    const FileRoots* roots = confining.get();
    if (!roots || roots->contains(path))
        return true;
    return refuse(path);
}

bool FileRoots::refuse(const std::string& path)
{
    const FileRoots* roots = confining.get();
    GABLE_LOG_WARN("The file \"{}\" lies outside the folders this rendering may open{}", path,
                   roots && roots->m_folders.empty() ? " (none are set; a render server names them in \"server_file_roots\")" : "");
    // Set after the logging, which may itself change errno.
    errno = EACCES;
    return false;
}

int FileRoots::openFolderOf(const std::string& path, std::string& name)
{
    if (path.empty() || path.find('\0') != std::string::npos) {
        errno = ENOENT;
        return -1;
    }
    const std::size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        errno = EISDIR;
        return -1;
    }
    const std::string folder =
        slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
    const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    const FileRoots* roots = confining.get();
    if (roots) {
        const std::string real = descriptorPath(dir);
        // An unknown real path stays empty, and holds refuses that. The last name is only
        // appended, not resolved, so a link under that name is not followed here.
        if (!roots->holds(real.empty() ? real : (real.back() == '/' ? real : real + "/") + name)) {
            ::close(dir);
            refuse(path);
            return -1;
        }
    }
    return dir;
}

int FileRoots::open(const std::string& path, int flags, unsigned mode)
{
    flags |= O_CLOEXEC;
    const FileRoots* roots = confining.get();
    if (!roots)
        return ::open(path.c_str(), flags, static_cast<mode_t>(mode));
    if (path.empty() || path.find('\0') != std::string::npos) {
        errno = ENOENT;
        return -1;
    }
    // Creating and truncating change the disk even with read-only access, so they take the
    // stricter way through the folder.
    const bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC));
    int fd = -1;
    if (!writes) {
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY);
    } else {
        std::string name;
        const int dir = openFolderOf(path, name);
        if (dir < 0)
            return -1;
        // O_TRUNC is held back until the file has passed the check, so a file outside the roots
        // keeps its content.
        const int opening = (flags & ~O_TRUNC) | O_NONBLOCK | O_NOCTTY;
        fd = ::openat(dir, name.c_str(), opening | O_NOFOLLOW, static_cast<mode_t>(mode));
        if (fd < 0 && errno == ELOOP) // a link: followed, creating and truncating nothing before the check
            fd = ::openat(dir, name.c_str(), opening & ~(O_CREAT | O_EXCL));
        closeKeepingErrno(dir);
    }
    if (fd < 0)
        return -1;
    if (!roots->holds(descriptorPath(fd))) {
        ::close(fd);
        refuse(path);
        return -1;
    }
    struct stat st;
    // Does the truncation held back above, for regular files only, as O_TRUNC means nothing for a
    // pipe or a terminal.
    if ((flags & O_TRUNC) && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        closeKeepingErrno(fd);
        return -1;
    }
    restoreBlocking(fd, flags);
    return fd;
}

// Keeps the earlier roots so that scopes can nest. They must end in reverse order and on the
// thread that made them, because the destructor puts the saved roots back into its own thread's
// pointer.
FileRoots::Scope::Scope(std::shared_ptr<const FileRoots> roots) : m_previous(confining)
{
    confining = std::move(roots);
}

FileRoots::Scope::~Scope() { confining = std::move(m_previous); }

} // namespace GableIO
