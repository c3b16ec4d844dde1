#pragma once

#include <string>

// Number text in the C locale whatever locale the host process has set, so
// that documents read and write the same everywhere.
namespace platform {

double strtodC(char const* text, char** end);
float strtofC(char const* text, char** end);
// printf's "%g" (six significant digits).
std::string formatG(double value);

// While it lives, the calling thread's printf family writes numbers in the C
// locale (a decimal point) whatever the process's locale; the thread's own
// locale comes back when it ends.
class CNumericScope
{
public:
    CNumericScope();
    ~CNumericScope();
    CNumericScope(CNumericScope const&) = delete;
    CNumericScope& operator=(CNumericScope const&) = delete;

private:
    void* m_previous = nullptr;
};

} // namespace platform
