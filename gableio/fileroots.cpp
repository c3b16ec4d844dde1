#include "gableio/fileroots.h"

#include <climits>
#include <cstdlib>

#include "gabletypes/gablelog.h"

namespace GableIO {

namespace {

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

} // namespace

FileRoots::FileRoots(const std::vector<std::string>& folders)
{
    for (const std::string& folder : folders) {
        std::string found = folder.empty() ? std::string() : realPath(folder);
        if (found.empty()) {
            GABLE_LOG_WARN("The file root \"{}\" is no folder; it is left out", folder);
            continue;
        }
        if (found.back() != '/')
            found += '/';
        m_folders.push_back(found);
    }
}

FileRoots FileRoots::fromList(const std::string& list)
{
    std::vector<std::string> folders;
    std::size_t begin = 0;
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
    if (path.empty() || path.find('\0') != std::string::npos)
        return false;
    const std::string found = canonical(path);
    if (found.empty())
        return false;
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
    GABLE_LOG_WARN("The file \"{}\" lies outside the folders this rendering may open{}", path,
                   roots->m_folders.empty() ? " (none are set; a render server names them in \"server_file_roots\")" : "");
    return false;
}

FileRoots::Scope::Scope(std::shared_ptr<const FileRoots> roots) : m_previous(confining)
{
    confining = std::move(roots);
}

FileRoots::Scope::~Scope() { confining = std::move(m_previous); }

} // namespace GableIO
