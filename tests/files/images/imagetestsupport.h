#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "gabletypes/gablelog.h"

namespace ImageTest
{

// A per-suite temporary folder (GABLE_TEST_TMP when ctest sets it).
inline std::filesystem::path tempDir()
{
    const char* env = std::getenv("GABLE_TEST_TMP");
    std::filesystem::path dir = env && *env ? std::filesystem::path(env)
                                            : std::filesystem::temp_directory_path() / "gable_files_images_test";
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::vector<char> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string bytes(const std::ostringstream& out) { return out.str(); }

// Collects every log message (debug and above) of the process.
class LogCapture
{
public:
    static LogCapture& instance()
    {
        static LogCapture capture;
        return capture;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

    bool contains(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& l : m_lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    LogCapture()
    {
        GableLog* log = GableLog::getInstance();
        log->setGableLogLevelLogger(GableMessageType_t::Debug);
        log->addGableLogMessageCallbackSink(&LogCapture::callback, 0, "%v", GableMessageType_t::Debug);
    }

    static void callback(unsigned long long, const char* text, int)
    {
        LogCapture& c = instance();
        std::lock_guard<std::mutex> lock(c.m_mutex);
        c.m_lines.emplace_back(text ? text : "");
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace ImageTest
