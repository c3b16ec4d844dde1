#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

// Message types as hosts see them: they select sink and logger levels and tag
// every message handed to a host callback. Bit values; 1 tags trace messages.
enum class GableMessageType_t : int {
    None = 0,
    Debug = 2,
    Info = 4,
    Warning = 8,
    Error = 16,
    Critcal = 32,
    All = 63,
    Default = 60,
};

// As a message's mark: 0 normal, 1 verbose-only. As the logger's mode: 0 off,
// any other value on.
enum VerboseMode_t : int {
    VerboseNormal = 0,
    VerboseOnly = 1,
};

namespace GableLogDetail {
// Set while a host callback runs on this thread. A message logged from inside
// the callback would wait forever on the sink mutexes the thread already
// holds, so GableLog keeps it and logs it once the outer message is through.
inline thread_local int callbackDepth = 0;

// A message logged inside a host callback, waiting for the callback to end.
struct Deferred {
    spdlog::level::level_enum level;
    char const* file;
    int line;
    char const* function;
    std::string text;
};
// At most this many wait on one thread; more are dropped.
inline constexpr std::size_t maxDeferred = 64;
inline thread_local std::vector<Deferred> deferred;
// Set while the kept messages are logged: a callback answering one of them
// with another message would never end, so that one is dropped.
inline thread_local bool delivering = false;
} // namespace GableLogDetail

namespace spdlog {
namespace sinks {

// Hands every formatted message (ending in CR LF) to a host's C callback
// together with the user value and the message type of its level.
template <typename Mutex>
class GableLogCallbackSink : public base_sink<Mutex> {
public:
    using Callback = std::function<void(unsigned long long, char const*, int)>;

    GableLogCallbackSink(Callback callback, unsigned long long userValue)
        : m_callback(std::move(callback)), m_userValue(userValue)
    {
    }

protected:
    void sink_it_(details::log_msg const& msg) override;
    void flush_() override {}

private:
    Callback m_callback;
    unsigned long long m_userValue;
};

using GableLogCallbackSink_mt = GableLogCallbackSink<std::mutex>;

// Message type of an spdlog level: trace 1, debug 2, info 4, warn 8, err 16,
// critical 32, anything else 0.
inline int gableMessageTypeOfLevel(level::level_enum level)
{
    switch (level) {
    case level::trace: return 1;
    case level::debug: return 2;
    case level::info: return 4;
    case level::warn: return 8;
    case level::err: return 16;
    case level::critical: return 32;
    default: return 0;
    }
}

template <typename Mutex>
void GableLogCallbackSink<Mutex>::sink_it_(details::log_msg const& msg)
{
    memory_buf_t formatted; // 250 bytes in place, grows as needed
    base_sink<Mutex>::formatter_->format(msg, formatted);
    std::string text(formatted.data(), formatted.size());
    // Host texts end in CR LF whatever formatter the sink was given.
    if (text.empty() || text.back() != '\n')
        text += "\r\n";
    else if (text.size() < 2 || text[text.size() - 2] != '\r')
        text.insert(text.size() - 1, 1, '\r');
    if (!m_callback)
        return;
    struct Depth {
        Depth() { ++GableLogDetail::callbackDepth; }
        ~Depth() { --GableLogDetail::callbackDepth; }
    } depth;
    m_callback(m_userValue, text.c_str(), gableMessageTypeOfLevel(msg.level));
}

} // namespace sinks
} // namespace spdlog

// The process-wide logging front end: an spdlog logger "GableLogger" over a
// distributing sink to which output sinks are added at run time. Formats
// are constants checked at compile time; names and values from documents or
// peers are always arguments.
class GableLog {
public:
    static GableLog* getInstance();

    // Replaces the logger and its distributing sink by new ones (level info,
    // flush level off, no sinks).
    void initLogger();
    void setGableLogLevelLogger(GableMessageType_t type);
    void setVerboseMode(VerboseMode_t mode);
    VerboseMode_t verboseMode() const { return static_cast<VerboseMode_t>(m_verboseMode.load(std::memory_order_relaxed)); }
    // Sets the pattern of every sink added so far (local time).
    void setGableLogPattern(std::string const& pattern);
    void flushLogger();

    // Standard error, uncoloured, level error whatever the caller wants.
    void addGableLogStderrSink(std::string const& pattern);
    // Standard output, coloured when it is a terminal.
    void addGableLogConsoleSink(std::string const& pattern, GableMessageType_t type);
    // A plain function of that type converts; an empty callback adds nothing.
    void addGableLogMessageCallbackSink(std::function<void(unsigned long long, char const*, int)> callback,
                                        unsigned long long userValue, std::string const& pattern,
                                        GableMessageType_t type);
    // Warnings and errors on standard error, "[level] text", for as long as
    // `hostHasSink` (which must outlive the logger) is false: a host that
    // set no log of its own still hears why a call failed.
    void addStderrFallbackSink(const std::atomic<bool>* hostHasSink);
    // Truncates the file. False (and an error on the other sinks) when it
    // cannot be opened.
    bool addGableLogFileSink(std::string const& fileName, std::string const& pattern,
                             GableMessageType_t type);
    // A file that is rotated at maxSize bytes, keeping maxFiles old files.
    bool addGableLogRotatingFileSink(std::string const& fileName, std::string const& pattern,
                                     GableMessageType_t type, std::size_t maxSize,
                                     std::size_t maxFiles);

    // Logs one message with its source location; a verbose-only message is
    // logged at debug while the verbose mode is off.
    template <typename... Args>
    void log(spdlog::level::level_enum level, VerboseMode_t mode, char const* file, int line,
             char const* function, fmt::format_string<Args...> format, Args&&... args)
    {
        spdlog::logger* logger = m_logger.load(std::memory_order_acquire);
        if (!logger)
            return;
        if (m_verboseMode.load(std::memory_order_relaxed) == 0 && mode == VerboseOnly)
            level = spdlog::level::debug;
        if (!logger->should_log(level))
            return;
        if (GableLogDetail::callbackDepth > 0) {
            // A refusal made inside a host's log sink still reaches the
            // host: after the sink returns.
            if (GableLogDetail::delivering || GableLogDetail::deferred.size() >= GableLogDetail::maxDeferred)
                return;
            try {
                GableLogDetail::deferred.push_back(
                    {level, file, line, function, fmt::format(format, std::forward<Args>(args)...)});
            } catch (...) {
            }
            return;
        }
        logger->log(spdlog::source_loc{file, line, function}, level, format,
                    std::forward<Args>(args)...);
        if (!GableLogDetail::deferred.empty())
            deliverDeferred(logger);
    }

    // The current logger (null before initLogger); for call sites that log
    // through spdlog directly.
    spdlog::logger* logger() const { return m_logger.load(std::memory_order_acquire); }

    static spdlog::level::level_enum levelFromType(GableMessageType_t type);
    static int typeFromLevel(spdlog::level::level_enum level);

private:
    GableLog();
    // Logs the messages kept from inside host callbacks on this thread.
    static void deliverDeferred(spdlog::logger* logger);
    GableLog(GableLog const&) = delete;
    GableLog& operator=(GableLog const&) = delete;
    void addSink(std::shared_ptr<spdlog::sinks::sink> sink, std::string const& pattern,
                 spdlog::level::level_enum level);

    std::shared_ptr<spdlog::sinks::dist_sink_mt> m_distSink;
    std::shared_ptr<spdlog::logger> m_loggerOwner;
    std::atomic<spdlog::logger*> m_logger{nullptr};
    std::atomic<int> m_verboseMode{0};
    std::mutex m_setupMutex;
    // Loggers replaced by initLogger stay alive so that a message being
    // logged on another thread never reaches a destroyed logger.
    std::vector<std::shared_ptr<spdlog::logger>> m_retired;

    static std::atomic<GableLog*> m_instance;
    static std::mutex m_mutex;
};

// Call-site helpers: GABLE_LOG_ERROR("Class::method : cannot open {}", path);
#define GABLE_LOG(level, mode, ...) \
    ::GableLog::getInstance()->log((level), (mode), __FILE__, __LINE__, __func__, __VA_ARGS__)
#define GABLE_LOG_TRACE(...) GABLE_LOG(::spdlog::level::trace, ::VerboseNormal, __VA_ARGS__)
#define GABLE_LOG_DEBUG(...) GABLE_LOG(::spdlog::level::debug, ::VerboseNormal, __VA_ARGS__)
#define GABLE_LOG_INFO(...) GABLE_LOG(::spdlog::level::info, ::VerboseNormal, __VA_ARGS__)
#define GABLE_LOG_WARN(...) GABLE_LOG(::spdlog::level::warn, ::VerboseNormal, __VA_ARGS__)
#define GABLE_LOG_ERROR(...) GABLE_LOG(::spdlog::level::err, ::VerboseNormal, __VA_ARGS__)
#define GABLE_LOG_CRITICAL(...) GABLE_LOG(::spdlog::level::critical, ::VerboseNormal, __VA_ARGS__)
#define GABLE_LOG_VERBOSE(level, ...) GABLE_LOG((level), ::VerboseOnly, __VA_ARGS__)
