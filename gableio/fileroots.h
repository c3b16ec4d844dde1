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
    // a warning that names the path.
    static bool permits(const std::string& path);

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
    std::vector<std::string> m_folders; // canonical, each ending in '/'
};

} // namespace GableIO
