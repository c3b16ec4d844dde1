#pragma once

#include "gabletypes/gablelog.h"

#include <mutex>
#include <string>
#include <vector>

// Collects the messages logged through GableLog (text only, line ending
// removed). One callback sink is added on first use; `clear` forgets what was
// seen so far.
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
        std::lock_guard<std::mutex> lock(mutex);
        messages.clear();
    }

    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> result;
        result.swap(messages);
        return result;
    }

private:
    LogCapture()
    {
        GableLog* log = GableLog::getInstance();
        log->setGableLogLevelLogger(GableMessageType_t::All);
        log->addGableLogMessageCallbackSink(&LogCapture::callback, 0, "%v", GableMessageType_t::All);
    }

    static void callback(unsigned long long, const char* text, int)
    {
        std::string s(text);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        LogCapture& self = instance();
        std::lock_guard<std::mutex> lock(self.mutex);
        self.messages.push_back(s);
    }

    std::mutex mutex;
    std::vector<std::string> messages;
};
