/*
 * Collects the warnings and errors that the logger's sink passes to deliver, each going to the
 * collector watched by the thread on which deliver runs. LogCollector and Watch both remember the
 * previous watcher and put it back, so they nest and have to end in reverse order on the thread
 * that made them.
 */
#include "common/logcollector.h"

#include <algorithm>

#include "gabletypes/gablelog.h"

namespace
{

thread_local LogCollector* watching = nullptr;

// One sink of the process's logger hands warnings and errors to the collectors;
// a logger made anew (GableLog::initLogger) gets one of its own.
void ensureSink()
{
    // Without this lock two threads could both find the logger new and each add a sink.
    static std::mutex mutex;
    static const spdlog::logger* registeredOn = nullptr;
    GableLog* log = GableLog::getInstance();
    std::lock_guard<std::mutex> lock(mutex);
    const spdlog::logger* logger = log->logger();
    if (!logger || logger == registeredOn)
        return;
    registeredOn = logger;
    log->addGableLogMessageCallbackSink(
        [](unsigned long long, const char* text, int type) { LogCollector::deliver(text, type); }, 0, "%v",
        GableMessageType_t::Warning);
}

} // namespace

void LogCollector::deliver(const char* text, int type)
{
    if (LogCollector* collector = watching)
        collector->add(text ? std::string(text) : std::string(), type);
}

LogCollector::LogCollector() : m_previous(watching)
{
    ensureSink();
    watching = this;
}

LogCollector::~LogCollector()
{
    watching = m_previous;
}

LogCollector* LogCollector::current()
{
    return watching;
}

void LogCollector::add(std::string text, int type)
{
    // Stripped before the comparison, so "x\n" and "x" count as the same message.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const bool error = type >= int(GableMessageType_t::Error);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Each kind has its own limit, so many warnings cannot crowd out errors: 5 entries with 2
    // errors make 3 warnings. The same text is kept once as a warning and once as an error.
    const std::size_t ofKind = error ? m_errors : m_entries.size() - m_errors;
    if (ofKind >= maxMessages || std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
            return e.text == text && (e.type >= int(GableMessageType_t::Error)) == error;
        }))
        return;
    m_entries.push_back(Entry {type, std::move(text)});
    m_errors += error ? 1 : 0;
}

std::vector<std::string> LogCollector::messages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> texts;
    for (const Entry& e : m_entries)
        if (e.type >= int(GableMessageType_t::Error))
            texts.push_back(e.text);
    return texts;
}

std::vector<LogCollector::Entry> LogCollector::entries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
}

// Lets another thread report to an existing collector, which is why add locks; a null collector
// pauses collecting on this thread.
LogCollector::Watch::Watch(LogCollector* collector) : m_previous(watching)
{
    watching = collector;
}

LogCollector::Watch::~Watch()
{
    watching = m_previous;
}
