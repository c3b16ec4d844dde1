/*
 * Validates UTF-8 by decoding each sequence, and answers path questions with direct stat, getcwd
 * and chdir calls. A folder change tests its target with stat first and reports failure as false,
 * while an unreadable working directory throws.
 */
#include "platform/paths.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool isValidUtf8(std::string const& text)
{
    std::size_t i = 0;
    std::size_t const n = text.size();
    while (i < n) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        unsigned int cp;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            cp = b & 0x07;
        } else {
            // Continuation bytes 80 to BF, the leads C0 and C1, and anything above F4 cannot start
            // a sequence.
            return false;
        }
        // n - i - 1 bytes remain after the lead; this check keeps text[i + k] inside the string.
        if (extra > n - i - 1)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            unsigned char c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // The lead byte alone does not rule out these values: E0 80 AF decodes to 2F, which is
        // below 800, so it is rejected as over-long.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

bool statExists(std::string const& path)
{
    // c_str() ends the name at its first NUL byte, as the file system would.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(std::string const& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string currentDir()
{
    std::vector<char> buffer(256);
    while (true) {
        if (::getcwd(buffer.data(), buffer.size()))
            return std::string(buffer.data());
        // Only a too-small buffer is retried, doubling from 256 bytes; a failure at 2 MiB throws.
        if (errno != ERANGE || buffer.size() > (1u << 20))
            throw std::system_error(errno, std::generic_category(), "getcwd");
        buffer.resize(buffer.size() * 2);
    }
}

bool changeDir(std::string const& path)
{
    if (!isDirectory(path))
        return false;
    return ::chdir(path.c_str()) == 0;
}

std::string tempDir()
{
    for (char const* name : {"TEMP", "TMPDIR"}) {
        char const* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return "/tmp";
}

} // namespace platform
