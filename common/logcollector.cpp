#include "common/logcollector.h"

#include <algorithm>

#include "gabletypes/gablelog.h"

namespace
{

thread_local LogCollector* watching = nullptr;

// One sink of the process's logger hands error messages to the collectors;
// a logger made anew (GableLog::initLogger) gets one of its own.
void ensureSink()
{
    static std::mutex mutex;
    static const spdlog::logger* registeredOn = nullptr;
    GableLog* log = GableLog::getInstance();
    std::lock_guard<std::mutex> lock(mutex);
    const spdlog::logger* logger = log->logger();
    if (!logger || logger == registeredOn)
        return;
    registeredOn = logger;
    log->addGableLogMessageCallbackSink([](unsigned long long, const char* text, int) { LogCollector::deliver(text); },
                                        0, "%v", GableMessageType_t::Error);
}

} // namespace

void LogCollector::deliver(const char* text)
{
    if (LogCollector* collector = watching)
        collector->add(text ? std::string(text) : std::string());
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

void LogCollector::add(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_messages.size() >= maxMessages || std::find(m_messages.begin(), m_messages.end(), text) != m_messages.end())
        return;
    m_messages.push_back(std::move(text));
}

std::vector<std::string> LogCollector::messages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

LogCollector::Watch::Watch(LogCollector* collector) : m_previous(watching)
{
    watching = collector;
}

LogCollector::Watch::~Watch()
{
    watching = m_previous;
}
