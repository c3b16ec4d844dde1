/*
 * Small helpers for the reader and writer tests: a folder for files, byte strings built from
 * numbers, and a hex form that makes binary differences readable.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/logcapture.h"

namespace GableIOTest {

using ::LogCapture;

// Message types handed to log callbacks.
constexpr int Trace = kTrace, Debug = kDebug, Info = kInfo, Warning = kWarning, Error = kError;

// A per-suite folder for files the tests write.
inline std::filesystem::path tempDir()
{
    // Runs once per process, so later calls return the same folder. A non-empty GABLE_TEST_TMP
    // wins, then TMPDIR, then /tmp.
    static std::filesystem::path made = [] {
    char const* env = std::getenv("GABLE_TEST_TMP");
    std::filesystem::path dir;
    if (env && *env) {
        dir = env;
    } else {
        char const* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/gableio-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        char* made = mkdtemp(buf.data());
        dir = made ? made : "/tmp";
    }
    std::filesystem::create_directories(dir);
    return dir;
    }();
    return made;
}

inline std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

inline std::string hex(std::string const& data)
{
    static char const digits[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that bytes above 127 shift to an index from 0 to 15.
    for (unsigned char c : data) {
        if (!out.empty())
            out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// The smallest document this system writes.
inline std::string smallestDocument()
{
    // The literal is split because a hex escape would otherwise take in the digits "12" that
    // follow it.
    return "\xFE\x01\x09lyricroot\x04\x07version\x0E\x06" "12.2.8\x03";
}

} // namespace GableIOTest
