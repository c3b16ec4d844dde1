#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// Keeps the texts of the messages logged at error level or above by the
// threads it watches, so that a failure can be told to whoever asked for the
// work (a render node's owner, a render server's client) and not only to
// the log. A collector watches the thread that made it, for as long as it
// lives; a thread pool made on a watched thread has its workers watched too.
// Only the first maxMessages texts are kept.
class LogCollector
{
public:
    static constexpr std::size_t maxMessages = 32;

    LogCollector();
    ~LogCollector();
    LogCollector(const LogCollector&) = delete;
    LogCollector& operator=(const LogCollector&) = delete;

    // The texts collected so far, in the order they were logged, without
    // their line ends; repeated texts are kept once.
    std::vector<std::string> messages() const;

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
    void add(std::string text);
public:
    // Hands a logged text to the collector of the calling thread (the
    // logger's sink calls it).
    static void deliver(const char* text);

private:

    mutable std::mutex m_mutex;
    std::vector<std::string> m_messages;
    LogCollector* m_previous;
};
