/*
 * Passes messages of the OpenCL layer to the engine log, one function per severity, all at
 * VerboseNormal.
 */
#include "core/opencl/cllog.h"

#include "gabletypes/gablelog.h"

namespace opencl::detail {

void logError(const char* file, int line, const char* function, const std::string& text)
{
    // The text is an argument of a fixed "{}" pattern, so braces inside it are printed as they are
    // and not read as format fields.
    GableLog::getInstance()->log(spdlog::level::err, VerboseNormal, file, line, function, "{}", text);
}

void logTrace(const char* file, int line, const char* function, const std::string& text)
{
    GableLog::getInstance()->log(spdlog::level::trace, VerboseNormal, file, line, function, "{}", text);
}

void logWarning(const char* file, int line, const char* function, const std::string& text)
{
    GableLog::getInstance()->log(spdlog::level::warn, VerboseNormal, file, line, function, "{}", text);
}

void logInfo(const char* file, int line, const char* function, const std::string& text)
{
    GableLog::getInstance()->log(spdlog::level::info, VerboseNormal, file, line, function, "{}", text);
}

} // namespace opencl::detail
