#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "gabletypes/gablelog.h"

// The message types of the engine log, as a host callback receives them.
enum : int { kTrace = 1, kDebug = 2, kInfo = 4, kWarning = 8, kError = 16 };

// Collects every message the engine log delivers to a host callback (all
// levels, line ending removed), for tests that check what the engine logs.
// One callback sink is added per process, on first use.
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

    // Forgets what was seen so far.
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

    // The texts seen so far; the capture is empty afterwards.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> texts;
        texts.reserve(m_entries.size());
        for (Entry& e : m_entries)
            texts.push_back(std::move(e.text));
        m_entries.clear();
        return texts;
    }

    // A message of this type whose text contains `part`.
    bool contains(int type, const std::string& part)
    {
        for (const Entry& e : entries())
            if (e.type == type && e.text.find(part) != std::string::npos)
                return true;
        return false;
    }

    // A message with exactly this text, of this type unless `type` is negative.
    bool contains(const std::string& text, int type = -1)
    {
        for (const Entry& e : entries())
            if (e.text == text && (type < 0 || e.type == type))
                return true;
        return false;
    }

    // A message of any type whose text contains `part`.
    bool containsPart(const std::string& part)
    {
        for (const Entry& e : entries())
            if (e.text.find(part) != std::string::npos)
                return true;
        return false;
    }

    // Messages with exactly this text.
    std::size_t count(const std::string& text)
    {
        std::size_t n = 0;
        for (const Entry& e : entries())
            n += e.text == text ? 1 : 0;
        return n;
    }

    // Messages of the given type or above.
    std::size_t countFrom(int type)
    {
        std::size_t n = 0;
        for (const Entry& e : entries())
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

    static void callback(unsigned long long, const char* text, int type)
    {
        std::string line(text ? text : "");
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        LogCapture& self = instance();
        std::lock_guard<std::mutex> lock(self.m_mutex);
        self.m_entries.push_back({type, std::move(line)});
    }

    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// A view of the capture for one test: making one forgets what was logged
// before it.
class LogScope {
public:
    LogScope() { LogCapture::instance().clear(); }

    bool contains(const std::string& text) { return LogCapture::instance().contains(text); }
    bool containsPart(const std::string& part) { return LogCapture::instance().containsPart(part); }
    std::size_t count(const std::string& text) { return LogCapture::instance().count(text); }
    std::vector<std::string> taken() { return LogCapture::instance().take(); }
};
