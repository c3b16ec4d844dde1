#pragma once

#include <string>

namespace opencl::detail {

// Messages of the OpenCL layer go to the engine log with the source
// location of the reporting method.
void logError(const char* file, int line, const char* function, const std::string& text);
void logTrace(const char* file, int line, const char* function, const std::string& text);
void logWarning(const char* file, int line, const char* function, const std::string& text);
void logInfo(const char* file, int line, const char* function, const std::string& text);

} // namespace opencl::detail
