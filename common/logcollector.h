#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// Keeps the texts of the messages logged at warning level or above by the
// threads it watches, so that a failure (or a document the reader had to
// mend) can be told to whoever asked for the work (a render node's owner, a
// render server's client) and not only to the log. A collector watches the
// thread that made it, for as long as it lives; a thread pool made on a
// watched thread has its workers watched too. Only the first maxMessages
// texts of each kind (warnings, errors) are kept.
class LogCollector
{
public:
    static constexpr std::size_t maxMessages = 32;

    LogCollector();
    ~LogCollector();
    LogCollector(const LogCollector&) = delete;
    LogCollector& operator=(const LogCollector&) = delete;

    struct Entry
    {
        int type = 0; // the message type (GableMessageType_t)
        std::string text;
    };

    // The error texts (error level and above) collected so far, in the
    // order they were logged, without their line ends; repeated texts are
    // kept once.
    std::vector<std::string> messages() const;
    // Every text collected, warnings and errors, in the order logged.
    std::vector<Entry> entries() const;

    // The collector that watches the calling thread, or null.
    static LogCollector* current();

    // Makes the calling thread report to collector (null: to none) while
    // the object lives.
    class Watch
    {
    public:
        explicit Watch(LogCollector* collector);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

    private:
        LogCollector* m_previous;
    };

private:
    void add(std::string text, int type);
public:
    // Hands a logged text of the given message type to the collector of the
    // calling thread (the logger's sink calls it).
    static void deliver(const char* text, int type);

private:

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    std::size_t m_errors = 0;
    LogCollector* m_previous;
};
