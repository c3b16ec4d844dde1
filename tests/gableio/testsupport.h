#pragma once

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "gabletypes/gablelog.h"

namespace GableIOTest {

// Collects every message of the process logger (all levels) so that tests
// can check the texts the library logs.
class LogCapture {
public:
    struct Entry {
        std::string text;
        int type;
    };

    static LogCapture& instance()
    {
        static LogCapture capture;
        return capture;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }

    std::vector<Entry> entries()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }

    bool contains(std::string const& text, int type = -1)
    {
        for (Entry const& e : entries()) {
            if (e.text == text && (type < 0 || e.type == type))
                return true;
        }
        return false;
    }

    // Messages of the given type or above.
    std::size_t countFrom(int type)
    {
        std::size_t n = 0;
        for (Entry const& e : entries())
            n += e.type >= type ? 1 : 0;
        return n;
    }

    std::size_t count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries.size();
    }

private:
    LogCapture()
    {
        GableLog* log = GableLog::getInstance();
        log->setGableLogLevelLogger(GableMessageType_t::All);
        log->addGableLogMessageCallbackSink(&LogCapture::callback, 0, "%v", GableMessageType_t::All);
    }

    static void callback(unsigned long long, char const* text, int type)
    {
        std::string t(text);
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
            t.pop_back();
        LogCapture& self = instance();
        std::lock_guard<std::mutex> lock(self.m_mutex);
        self.m_entries.push_back({t, type});
    }

    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// Message types handed to log callbacks.
constexpr int Trace = 1, Debug = 2, Info = 4, Warning = 8, Error = 16;

// A per-suite folder for files the tests write.
inline std::filesystem::path tempDir()
{
    static std::filesystem::path made = [] {
    char const* env = std::getenv("GABLE_TEST_TMP");
    std::filesystem::path dir;
    if (env && *env) {
        dir = env;
    } else {
        char const* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/gableio-XXXXXX";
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
    return "\xFE\x01\x09lyricroot\x04\x07version\x0E\x06" "12.2.8\x03";
}

} // namespace GableIOTest
