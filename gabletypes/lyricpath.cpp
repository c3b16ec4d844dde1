/*
 * Turns path text into absolute paths of this file system and creates files with random names. A
 * path is split into a root and a stack of components, rebuilt with "/" and checked for existence,
 * so a non-empty result named an entry at that moment. Parent lookup and folder comparison go
 * through the same function, while filename and suffix only cut text and never touch the disk.
 * Failure is reported as an empty string or false. No state is kept here between calls.
 */
#include "gabletypes/lyricpath.h"

#include <random>

#include "platform/paths.h"
#include "platform/random.h"
#include "platform/tempfile.h"

namespace GableTypes {

namespace {

bool isSep(char c)
{
    return c == '/' || c == '\\';
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Only Posix can lead to a result in canonicalPath. Drive and Network are kept apart from None so
// that such a text is refused at once instead of being tried under the base folders.
enum class Root {
    None,    // relative
    Posix,   // "/" of this file system
    Drive,   // "C:" of a Windows document
    Network, // "\\host" of a Windows document
};

// Splits text into its root and the normalised components after it.
// ".." removes the last kept component and never the root (nor the host).
Root normalise(std::string const& text, std::string& rootText, std::vector<std::string>& parts)
{
    Root root = Root::None;
    std::size_t pos = 0;
    bool expectHost = false;
    if (text.size() >= 2 && text[1] == ':' && isAsciiLetter(text[0])) {
        // No separator has to follow the colon: "C:song" is the drive "C:" with the component
        // "song".
        root = Root::Drive;
        rootText = text.substr(0, 2);
        pos = 2;
    } else if (text.size() >= 2 && text[0] == '\\' && text[1] == '\\') {
        root = Root::Network;
        expectHost = true;
        pos = 2;
    } else if (!text.empty() && text[0] == '/') {
        // POSIX: a leading slash (or several) is the root.
        root = Root::Posix;
        pos = 1;
    }
    std::size_t i = pos;
    // The bound includes text.size() so that an empty last piece passes through substr; i = j + 1
    // then goes beyond the size and ends the loop.
    while (i <= text.size()) {
        std::size_t j = i;
        while (j < text.size() && !isSep(text[j]))
            ++j;
        std::string part = text.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".")
            continue;
        // The first non-empty piece after the two backslashes is the host. It goes to rootText and
        // not to parts, so no later ".." can remove it.
        if (expectHost) {
            rootText = part;
            expectHost = false;
            continue;
        }
        // With "/a/../../b" the first ".." removes "a", the second finds nothing to remove, and
        // "b" remains.
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(std::move(part));
    }
    if (expectHost)
        return Root::None; // "\\" with no host names nothing
    return root;
}

// A text that ends in a separator has an empty last component.
std::string lastComponent(std::string const& text)
{
    std::size_t p = text.find_last_of("/\\");
    return p == std::string::npos ? text : text.substr(p + 1);
}

// The position of the dot that starts the extension, or npos.
std::size_t extensionDot(std::string const& name)
{
    if (name == "." || name == "..")
        return std::string::npos;
    // The last dot counts, so "song.tar.gz" splits into "song.tar" and "gz". A dot in first place
    // starts no extension: ".cache" is all name.
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::string::npos;
    return dot;
}

} // namespace

// ".." is resolved on the text alone, before the disk is asked, so a symbolic link in front of it
// is not followed.
std::string canonicalPath(std::string const& text, std::vector<std::string> const& bases,
                          bool backslash)
{
    std::string rootText;
    std::vector<std::string> parts;
    Root root = normalise(text, rootText, parts);
    if (root == Root::None) {
        // The first base under which the entry exists wins. The nested call gets no bases, so a
        // relative or empty base yields "" and the recursion ends one level down.
        for (std::string const& base : bases) {
            std::string combined = base;
            if (!combined.empty() && combined.back() != '/')
                combined.push_back('/');
            // Base "/songs" and text "../tabs/a" combine to "/songs/../tabs/a", which normalises
            // to "/tabs/a"; a relative text may thus leave its base folder.
            combined += text;
            // Only a base that is itself absolute can anchor a relative text.
            std::string r = canonicalPath(combined, {}, backslash);
            if (!r.empty())
                return r;
        }
        return std::string();
    }
    if (root != Root::Posix)
        return std::string(); // drives and network shares do not exist here
    // Paths of this file system always use "/".
    std::string candidate = "/";
    // The root slash is already there, so a separator goes before each component but the first.
    // Without components the candidate stays "/".
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0)
            candidate.push_back('/');
        candidate += parts[k];
    }
    return fileExists(candidate) ? candidate : std::string();
}

std::string parentPath(std::string const& text, bool backslash)
{
    // "/a/b" becomes "/a/b/.." and then "/a"; the root is its own parent. No bases are passed, so
    // a relative text gives "".
    return canonicalPath(text + "/..", {}, backslash);
}

bool isParentPath(std::string const& a, std::string const& b)
{
    auto folderOf = [](std::string const& t) {
        std::size_t p = t.find_last_of("/\\");
        // The separator is kept, so the folder of "/a" is "/" and not an empty text.
        std::string folder = p == std::string::npos ? std::string() : t.substr(0, p + 1);
        return canonicalPath(folder, {}, false);
    };
    return folderOf(a) == folderOf(b);
}

bool isRelativePath(std::string const& text)
{
    if (!text.empty() && text[0] == '/')
        return false; // POSIX root (also "//host/share")
    // A drive needs the separator to be absolute: "C:/song" is, while "C:song" is relative to a
    // folder on that drive.
    if (text.size() >= 3 && text[1] == ':' && isAsciiLetter(text[0]) && isSep(text[2]))
        return false;
    if (text.size() >= 3 && text[0] == '\\' && text[1] == '\\' && !isSep(text[2])) {
        std::size_t end = text.find_first_of("/\\", 2);
        return end == std::string::npos; // "\\host" alone has no root folder
    }
    return true;
}

bool fileExists(std::string const& text)
{
    if (!platform::isValidUtf8(text))
        return false;
    if (platform::statExists(text))
        return true;
    std::size_t nul = text.find('\0');
    return nul != std::string::npos && platform::statExists(text.substr(0, nul));
}

std::string filename(std::string const& text)
{
    std::string name = lastComponent(text);
    std::size_t dot = extensionDot(name);
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string suffix(std::string const& text)
{
    std::string name = lastComponent(text);
    std::size_t dot = extensionDot(name);
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string toNativeSeparators(std::string const& text)
{
    return text; // UTF-8 is the native form here
}

std::string getcwd()
{
    return platform::currentDir();
}

bool setcwd(std::string const& text)
{
    if (!platform::isValidUtf8(text))
        return false;
    return platform::changeDir(text);
}

std::string generateRandomFilename(std::string const& extension, unsigned long long count)
{
    static char const characters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // A new generator is seeded for each call, so two names differ only as far as
    // platform::randomSeed gives different seeds.
    std::mt19937 generator(platform::randomSeed());
    // Both bounds are inclusive. The table holds 62 characters, and index 62 would be its
    // terminating NUL.
    std::uniform_int_distribution<int> pick(0, 61);
    std::string name;
    name.reserve(static_cast<std::size_t>(count) + 1 + extension.size());
    for (unsigned long long i = 0; i < count; ++i)
        name.push_back(characters[pick(generator)]);
    name.push_back('.');
    name += extension;
    return name;
}

std::string createRandomFile(std::string const& folder, std::string const& extension,
                             unsigned long long count, std::string* error)
{
    // Without random characters each attempt would build the same name, so this is refused before
    // the disk is touched.
    if (count == 0) {
        if (error)
            *error = "empty name";
        return std::string();
    }
    // An empty folder stays empty, without a slash, so the file lands in the working directory and
    // not in the root.
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '/')
        prefix.push_back('/');
    std::string lastError = "no free name";
    // Only a name that is already taken leads to another attempt. The limit keeps a very small
    // count, whose names may all be in use, from looping for ever.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = prefix + generateRandomFilename(extension, count);
        bool exists = false;
        int fd = platform::createExclusiveFile(path, &lastError, &exists);
        if (fd >= 0) {
            // The file stays on disk after the close. The caller has to open it again by its path
            // and remove it when done.
            platform::closeFile(fd);
            return path;
        }
        if (!exists)
            break; // a missing folder or no permission: another name won't help
    }
    if (error)
        *error = lastError;
    return std::string();
}

} // namespace GableTypes
