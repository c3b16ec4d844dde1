/*
 * Keeps one process-wide spdlog logger whose single sink distributes messages to the outputs added
 * at run time. Setup calls build a sink, choose its format and level, and pass it through addSink
 * to the distributing sink; a message then has to pass the logger's level first and the sink's own
 * level after it. The current logger is published through an atomic pointer, so logging reads it
 * without a lock, while m_setupMutex guards its replacement. Messages raised inside a host
 * callback are held per thread and replayed by deliverDeferred.
 */
#include "gabletypes/gablelog.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>

std::atomic<GableLog*> GableLog::m_instance{nullptr};
std::mutex GableLog::m_mutex;

GableLog* GableLog::getInstance()
{
    // Every log call comes here: once created, the instance is read without
    // taking the mutex.
    if (GableLog* instance = m_instance.load(std::memory_order_acquire))
        return instance;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Two threads can both miss the unlocked read above; the one that waited for the mutex finds
    // the instance here and builds no second one. Relaxed order is enough because the mutex
    // already orders this load after the store.
    GableLog* instance = m_instance.load(std::memory_order_relaxed);
    if (!instance) {
        instance = new GableLog(); // lives until the process ends
        m_instance.store(instance, std::memory_order_release);
    }
    return instance;
}

GableLog::GableLog()
{
    initLogger();
}

void GableLog::initLogger()
{
    std::lock_guard<std::mutex> lock(m_setupMutex);
    auto distSink = std::make_shared<spdlog::sinks::dist_sink_mt>();
    auto logger = std::make_shared<spdlog::logger>("GableLogger", distSink);
    logger->set_level(spdlog::level::info);
    // With the flush level off, no message triggers a flush through its level; flushLogger asks
    // for one explicitly.
    logger->flush_on(spdlog::level::off);
    if (m_loggerOwner)
        m_retired.push_back(m_loggerOwner);
    m_distSink = distSink;
    m_loggerOwner = logger;
    // Published last and with release order, so a thread that loads the pointer sees a logger
    // whose sink and levels are already set.
    m_logger.store(logger.get(), std::memory_order_release);
}

// A type is compared as a whole value, not as a mask: Warning and Error combined, 8 + 16 = 24,
// match no case and give trace.
spdlog::level::level_enum GableLog::levelFromType(GableMessageType_t type)
{
    switch (type) {
    case GableMessageType_t::Debug: return spdlog::level::debug;
    case GableMessageType_t::Info: return spdlog::level::info;
    case GableMessageType_t::Warning: return spdlog::level::warn;
    case GableMessageType_t::Error: return spdlog::level::err;
    case GableMessageType_t::Critcal: return spdlog::level::critical;
    default: return spdlog::level::trace; // None, 1, All, Default and others
    }
}

int GableLog::typeFromLevel(spdlog::level::level_enum level)
{
    return spdlog::sinks::gableMessageTypeOfLevel(level);
}

void GableLog::setGableLogLevelLogger(GableMessageType_t type)
{
    if (spdlog::logger* logger = m_logger.load(std::memory_order_acquire))
        logger->set_level(levelFromType(type));
}

void GableLog::setVerboseMode(VerboseMode_t mode)
{
    m_verboseMode.store(static_cast<int>(mode), std::memory_order_relaxed);
}

void GableLog::setGableLogPattern(std::string const& pattern)
{
    if (spdlog::logger* logger = m_logger.load(std::memory_order_acquire))
        logger->set_pattern(pattern, spdlog::pattern_time_type::local);
}

void GableLog::flushLogger()
{
    if (spdlog::logger* logger = m_logger.load(std::memory_order_acquire))
        logger->flush();
}

// The sink gets its level and pattern before it joins the distributing sink, so no message passes
// through it half set up. An empty pattern keeps the formatter the sink already has.
void GableLog::addSink(std::shared_ptr<spdlog::sinks::sink> sink, std::string const& pattern,
                       spdlog::level::level_enum level)
{
    std::shared_ptr<spdlog::sinks::dist_sink_mt> distSink;
    {
        // The lock covers just the copy of the pointer; the copy keeps this distributing sink
        // alive even if initLogger replaces it meanwhile.
        std::lock_guard<std::mutex> lock(m_setupMutex);
        distSink = m_distSink;
    }
    if (!distSink)
        return;
    if (!pattern.empty())
        sink->set_pattern(pattern);
    sink->set_level(level);
    distSink->add_sink(std::move(sink)); // under the distributing sink's mutex
}

void GableLog::addGableLogStderrSink(std::string const& pattern)
{
    addSink(std::make_shared<spdlog::sinks::stderr_sink_mt>(), pattern, spdlog::level::err);
}

void GableLog::addGableLogConsoleSink(std::string const& pattern, GableMessageType_t type)
{
    addSink(std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic),
            pattern, levelFromType(type));
}

void GableLog::addStderrFallbackSink(const std::atomic<bool>* hostHasSink)
{
    // The flag is read again for every message, so the fallback falls silent or speaks up as the
    // host's log comes and goes.
    addGableLogMessageCallbackSink(
        [hostHasSink](unsigned long long, const char* text, int) {
            if (hostHasSink->load() || !text)
                return;
            std::string line(text);
            line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
            std::fputs(line.c_str(), stderr);
        },
        0, "[%l] %v", GableMessageType_t::Warning);
}

void GableLog::addGableLogMessageCallbackSink(std::function<void(unsigned long long, char const*, int)> callback,
                                              unsigned long long userValue,
                                              std::string const& pattern, GableMessageType_t type)
{
    if (!callback)
        return;
    auto sink = std::make_shared<spdlog::sinks::GableLogCallbackSink_mt>(std::move(callback), userValue);
    if (pattern.empty())
        sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            spdlog::pattern_time_type::local, "\r\n"));
    else
        sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            pattern, spdlog::pattern_time_type::local, "\r\n"));
    // The empty pattern stops addSink from replacing the formatter chosen above, which carries the
    // CR LF line end.
    addSink(std::move(sink), std::string(), levelFromType(type));
}

bool GableLog::addGableLogFileSink(std::string const& fileName, std::string const& pattern,
                                   GableMessageType_t type)
{
    std::shared_ptr<spdlog::sinks::sink> sink;
    try {
        // The constructor opens the file and throws on failure, before the sink is added, so the
        // error below goes to the sinks already present.
        sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(fileName, true);
    } catch (std::exception const& e) {
        log(spdlog::level::err, VerboseNormal, __FILE__, __LINE__, __func__,
            "GableLog::addGableLogFileSink : cannot open {} : {}", fileName, e.what());
        return false;
    }
    addSink(std::move(sink), pattern, levelFromType(type));
    return true;
}

bool GableLog::addGableLogRotatingFileSink(std::string const& fileName, std::string const& pattern,
                                           GableMessageType_t type, std::size_t maxSize,
                                           std::size_t maxFiles)
{
    std::shared_ptr<spdlog::sinks::sink> sink;
    try {
        // Thrown inside the try block so that a zero size is logged and reported like a file that
        // cannot be opened.
        if (maxSize == 0)
            throw std::invalid_argument("maximum size 0");
        sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(fileName, maxSize, maxFiles);
    } catch (std::exception const& e) {
        log(spdlog::level::err, VerboseNormal, __FILE__, __LINE__, __func__,
            "GableLog::addGableLogRotatingFileSink : cannot open {} : {}", fileName, e.what());
        return false;
    }
    addSink(std::move(sink), pattern, levelFromType(type));
    return true;
}

void GableLog::deliverDeferred(spdlog::logger* logger)
{
    if (GableLogDetail::delivering)
        return;
    GableLogDetail::delivering = true;
    std::vector<GableLogDetail::Deferred> kept;
    // Swapping empties the thread's list before anything is logged, so the loop walks a vector
    // that no callback can change.
    kept.swap(GableLogDetail::deferred);
    // The text is passed as an argument to "{}" because it is already formatted; braces in it must
    // not be read as placeholders.
    for (const GableLogDetail::Deferred& message : kept)
        logger->log(spdlog::source_loc{message.file, message.line, message.function}, message.level, "{}",
                    message.text);
    GableLogDetail::delivering = false;
}
