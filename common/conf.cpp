/*
 * Resolves the settings file's path, loads the JSON document once at construction, then serves
 * reads from memory and rewrites the whole file after each merge. A path that cannot be resolved
 * stays empty, which turns loading and saving into no-ops, so the settings then live in memory
 * only. Both gets and set work under m_mutex; the load, save and path helpers take no lock
 * themselves and rely on their caller. Text handed out through the C-style calls comes from
 * malloc, so that a host can release it with free.
 */
#include "common/conf.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gabletypes/gablelog.h"

void (*Conf::s_beforeRename)(const std::string&) = nullptr;

namespace {

// Allocates size + 1 bytes so that the terminating zero is copied too: "ok" takes 3 bytes. Gives
// null when malloc fails, which callers have to check.
char* heapCopy(const std::string& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

void setError(char** error, const char* text)
{
    if (error)
        *error = heapCopy(text);
}

const char* checkedPath(const char* path, const char* function)
{
    if (!path)
        throw std::logic_error(std::string(function) + ": null path");
    return path;
}

// A relative HOME is ignored, since the result would then depend on the current directory; the
// password database is asked next. The strings of pw point into buffer, so the folder has to leave
// as a std::string copy.
std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    struct passwd pw;
    struct passwd* result = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result
        && result->pw_dir && result->pw_dir[0] == '/')
        return result->pw_dir;
    return std::string();
}

// The user's configuration folder: $XDG_CONFIG_HOME when it is absolute,
// else ~/.config.
std::string configFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    // An empty result means that no folder is known; getConfFilePath passes it on as an empty file
    // path.
    std::string home = homeFolder();
    return home.empty() ? std::string() : home + "/.config";
}

// One write may take only part of the text: if 60 of 100 bytes go out, p moves on by 60 and the
// loop goes round again for the other 40. On false, errno is still that of the failed write, and
// saveConfig puts it into its message.
bool writeAll(int fd, const std::string& text)
{
    const char* p = text.data();
    std::size_t left = text.size();
    while (left) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

Conf& Conf::getInstance()
{
    static Conf instance("lyric_core.json");
    return instance;
}

Conf::Conf(const std::string& fileName)
    : m_filePath(getConfFilePath(fileName))
{
    loadConfig();
}

// The buffer of a C-style get may still be held by a host; it is the
// host's to release.
Conf::~Conf() = default;

bool Conf::directoryExists(const std::string& path) const
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Conf::getConfFilePath(const std::string& fileName) const
{
    std::string base = configFolder();
    if (base.empty()) {
        std::cerr << "Failed to get AppData directory" << std::endl;
        return std::string();
    }
    std::string folder = base + "/Lyric";
    if (!directoryExists(folder)) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        // Another process may create the folder between the check and this call, so an error
        // counts only when the folder is still absent.
        if (ec && !directoryExists(folder)) {
            std::cerr << "Failed to create directory: " << ec.value() << std::endl;
            return std::string();
        }
        ::chmod(folder.c_str(), 0700);
    }
    return folder + "/" + fileName;
}

void Conf::loadConfig()
{
    if (m_filePath.empty())
        return;
    std::ifstream in(m_filePath);
    // An empty file counts like a missing one. Parsing it would raise an error and have it moved
    // aside as corrupt.
    if (!in.is_open() || in.peek() == std::ifstream::traits_type::eof())
        return;
    try {
        // Parsed into a local first, so m_document never holds a half-read document.
        nlohmann::json document;
        in >> document;
        m_document = std::move(document);
    } catch (const nlohmann::json::exception& e) {
        in.close();
        // Keep the unreadable file for the user instead of failing every call.
        std::string aside = m_filePath + ".corrupt";
        // The rename replaces the ".corrupt" file of an earlier failure, so only the latest
        // unreadable file is kept.
        bool moved = std::rename(m_filePath.c_str(), aside.c_str()) == 0;
        GABLE_LOG_ERROR("Conf::loadConfig : cannot parse {} ({}); {}{}", m_filePath, e.what(),
                        moved ? "moved it to " : "could not move it aside", moved ? aside : "");
        m_document = nlohmann::json();
    }
}

// Called by set with m_mutex held; the mutex is not recursive, so locking it here again would
// deadlock. Until the final rename the old file stays complete under its name, and a failure
// before that leaves it as it was.
bool Conf::saveConfig(std::string* error) const
{
    if (m_filePath.empty())
        return true;
    // With the replace handler, invalid UTF-8 in a string becomes the replacement character; the
    // default handler would throw and nothing would be saved.
    std::string text = m_document.dump(4, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

    auto fail = [&](const char* what) {
        std::string message = std::string("Conf::saveConfig : ") + what + " " + m_filePath + ": "
            + std::strerror(errno);
        GABLE_LOG_ERROR("{}", message);
        if (error)
            *error = message;
        return false;
    };

    // A link stands for the file it names: that file is replaced and the
    // link stays. A device or a pipe (/dev/null, /dev/full) is written in
    // place: renaming over it would replace the device with a plain file.
    std::string target = m_filePath;
    struct stat st;
    if (::lstat(m_filePath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* resolved = ::realpath(m_filePath.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    // A directory is left out here and goes on to the temporary file, where the final rename onto
    // it fails and is reported.
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        // Not blocking: a pipe that nobody reads fails at once instead of
        // holding the caller (and the configuration's lock) for ever.
        int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return fail("cannot open");
        if (!writeAll(fd, text)) {
            // close and unlink may overwrite errno, which fail turns into the message, so the
            // value of the failed call is kept across the clean-up. The branches below do the
            // same.
            int saved = errno;
            ::close(fd);
            errno = saved;
            return fail("cannot write");
        }
        if (::close(fd) != 0)
            return fail("cannot write");
        return true;
    }

    std::string folder = std::filesystem::path(target).parent_path().string();
    std::string name = std::filesystem::path(target).filename().string();
    // The temporary file has to be in the target's own folder, because rename cannot cross file
    // systems. For "/x/a.json" the pattern is "/x/.a.json.XXXXXX", for a bare "a.json" it is
    // "./.a.json.XXXXXX". mkostemp overwrites the six X in place, hence the writable,
    // zero-terminated buffer.
    std::string pattern = (folder.empty() ? std::string(".") : folder) + "/." + name + ".XXXXXX";
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');

    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail("cannot create a temporary file for");
    std::string tempPath(temp.data());
    // Synced before the rename; otherwise a crash could leave the new name on a file whose
    // contents never reached the disk.
    if (!writeAll(fd, text) || ::fsync(fd) != 0) {
        int saved = errno;
        ::close(fd);
        ::unlink(tempPath.c_str());
        errno = saved;
        return fail("cannot write");
    }
    if (::close(fd) != 0) {
        int saved = errno;
        ::unlink(tempPath.c_str());
        errno = saved;
        return fail("cannot write");
    }
    if (s_beforeRename)
        s_beforeRename(tempPath);
    if (::rename(tempPath.c_str(), target.c_str()) != 0) {
        int saved = errno;
        ::unlink(tempPath.c_str());
        errno = saved;
        return fail("cannot replace");
    }
    return true;
}

// Empty parts are dropped, so "/a//b/" gives "a" and "b", and an empty path or "/" gives no keys
// at all, which stands for the whole document.
std::vector<std::string> Conf::splitPath(const std::string& path)
{
    std::vector<std::string> keys;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start)
            keys.push_back(path.substr(start, end - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return keys;
}

// The result points into root and holds only until root changes, so the gets copy or serialise it
// before they give up the lock. Keys are looked up in objects only: an array on the way ends the
// search, even for a key such as "0".
const nlohmann::json* Conf::jsonPointer(const nlohmann::json& root, const std::string& path) const
{
    const nlohmann::json* current = &root;
    for (const std::string& key : splitPath(path)) {
        if (!current->is_object())
            return nullptr;
        auto it = current->find(key);
        if (it == current->end())
            return nullptr;
        current = &*it;
    }
    return current;
}

// Wraps value in one object per key: "a/b" with 1 becomes {"a":{"b":1}}. Each operator[] turns the
// null it meets into an object and adds the key, and current moves to that new slot.
nlohmann::json Conf::createNestedJson(const std::string& path, const nlohmann::json& value) const
{
    std::vector<std::string> keys = splitPath(path);
    if (keys.empty())
        return value;
    nlohmann::json result;
    nlohmann::json* current = &result;
    for (const std::string& key : keys)
        current = &(*current)[key];
    *current = value;
    return result;
}

// Unlike the other get, this one tells a stored null (the text "null") from a missing value (an
// error).
void Conf::get(const char* path, char** data, std::uint64_t* length, char** error) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string key(checkedPath(path, "Conf::get"));
    const nlohmann::json* value = jsonPointer(m_document, key);
    if (!value) {
        if (length)
            *length = 0;
        if (data)
            *data = nullptr;
        setError(error, "Conf::get => path does not exist");
        return;
    }
    std::string text = value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (length)
        *length = text.size();
    // One buffer can be out at a time. It counts as out even when data was null, so release has to
    // come before the next successful call.
    if (m_result) {
        setError(error, "Conf::get => private internal serialized Data not freed");
        return;
    }
    char* buffer = heapCopy(text);
    if (!buffer) {
        setError(error, "Conf::get => internal memory error");
        if (length)
            *length = 0;
        return;
    }
    m_result = buffer;
    if (data)
        *data = buffer;
}

nlohmann::json Conf::get(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const nlohmann::json* value = jsonPointer(m_document, path);
    return value ? *value : nlohmann::json();
}

void Conf::release()
{
    std::free(m_result);
    m_result = nullptr;
}

void Conf::set(const char* path, const char* text, std::uint64_t length, char** error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string key(checkedPath(path, "Conf::set"));
    // Starts as discarded, so a null text with a non-zero length ends in the parse error below. So
    // does a length of 0, as empty input is not JSON.
    nlohmann::json value = nlohmann::json::value_t::discarded;
    if (text || length == 0) {
        const char* begin = text ? text : "";
        value = nlohmann::json::parse(begin, begin + (text ? length : 0), nullptr, false);
    }
    if (value.is_discarded()) {
        setError(error, "Conf::set => JSON parsing error");
        return;
    }
    // The recursive merge keeps the neighbours: setting "a/b" to 1 in {"a":{"c":2}} gives
    // {"a":{"b":1,"c":2}}. Arrays and plain values are replaced whole. Memory changes before the
    // file does, so after a write error later gets still return the new value.
    m_document.update(createNestedJson(key, value), true);
    std::string writeError;
    if (!saveConfig(&writeError))
        setError(error, "Conf::set => unable to write configuration file");
}

void Conf::setFilePath(const char* path)
{
    m_filePath = checkedPath(path, "Conf::setFilePath");
}
