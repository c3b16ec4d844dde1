#pragma once

#include <memory>
#include <string>
#include <vector>

namespace GableIO {

// The folders whose files a piece of work may open, for work done on behalf
// of someone who must not reach the rest of this machine's disk (a render
// server's client, whose scene names the files its server opens). A set of
// roots confines the thread that installs it (Scope) and the workers of the
// thread pools made on that thread, which share it while they live; every file the engine opens for reading
// or writing through its own streams is checked against it. A path counts as
// inside a root when its canonical form (links followed, "." and ".."
// resolved; for a file not yet made, that of its folder) lies in the root's
// canonical folder. An empty set lets nothing be opened.
class FileRoots
{
public:
    // `folders`: the allowed folders; a folder that does not exist is left
    // out with a warning.
    explicit FileRoots(const std::vector<std::string>& folders);
    // The folders of a semicolon-separated list (empty items skipped).
    static FileRoots fromList(const std::string& list);

    bool contains(const std::string& path) const;
    const std::vector<std::string>& folders() const { return m_folders; }

    // The roots that confine the calling thread, or null.
    static std::shared_ptr<const FileRoots> current();
    // True when the calling thread may open `path`; a refusal is logged as
    // a warning that names the path. A check by path only: what is opened
    // by path afterwards may no longer be what was checked (a link swapped
    // in between), so the engine's own files go through open below.
    static bool permits(const std::string& path);

    // Opens `path` as open(2) does with `flags` (always close-on-exec) and
    // returns the descriptor, or -1 with errno set (EACCES for a file that
    // lies outside the calling thread's roots, logged as permits does). A
    // confined thread's file is checked once open, by where the descriptor
    // leads, so that no link changed between a check and the opening lets
    // it out: a file to read is opened and then checked; one to write is
    // opened within its folder, itself opened and checked first, without
    // following a link in its last name (one that lies in the folder is
    // followed with neither creating nor truncating, and checked before the
    // truncation asked). Opening never blocks on a pipe or a device of a
    // confined thread, which then reads and writes as blocking as asked.
    static int open(const std::string& path, int flags, unsigned mode = 0666);
    // The folder of `path` opened (O_PATH) and checked against the calling
    // thread's roots (its real path at least, however reached), and the
    // last name of `path` in `name`; -1 with errno set when the folder
    // cannot be opened, lies outside (EACCES, logged) or `path` names no file.
    static int openFolderOf(const std::string& path, std::string& name);

    // Confines the calling thread to `roots` (null: lifts a confinement)
    // while the object lives.
    class Scope
    {
    public:
        explicit Scope(std::shared_ptr<const FileRoots> roots);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<const FileRoots> m_previous;
    };

private:
    // Whether a real (canonical, absolute) path lies in a root.
    bool holds(const std::string& real) const;
    static bool refuse(const std::string& path);

    std::vector<std::string> m_folders; // canonical, each ending in '/'
};

} // namespace GableIO
