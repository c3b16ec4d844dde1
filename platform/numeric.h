#pragma once

#include <string>

// Number text in the C locale whatever locale the host process has set, so
// that documents read and write the same everywhere.
namespace platform {

double strtodC(char const* text, char** end);
float strtofC(char const* text, char** end);
// printf's "%g" (six significant digits).
std::string formatG(double value);
// Text that reads back as the same number of that type: "%g" when that
// does, else the shortest text that does ("0.1" for the float nearest 0.1,
// "1.2345678901234567" for that double).
std::string formatExact(double value);
std::string formatExact(float value);

} // namespace platform
