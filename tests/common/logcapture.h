#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "gabletypes/gablelog.h"

// Collects what the engine log delivers to a host callback, for tests that
// check messages. Installed once per process, at trace level.
class LogCapture {
public:
    struct Entry {
        int type;
        std::string text;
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

    bool contains(int type, const std::string& text)
    {
        for (const Entry& e : entries())
            if (e.type == type && e.text.find(text) != std::string::npos)
                return true;
        return false;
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
        LogCapture& self = instance();
        std::string line(text);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        std::lock_guard<std::mutex> lock(self.m_mutex);
        self.m_entries.push_back({type, line});
    }

    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// The message types of the engine log, as a host callback receives them.
enum : int { kTrace = 1, kDebug = 2, kInfo = 4, kWarning = 8, kError = 16 };
