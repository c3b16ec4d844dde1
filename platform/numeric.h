#pragma once

#include <string>

// Number text in the C locale whatever locale the host process has set, so
// that documents read and write the same everywhere.
namespace platform {

double strtodC(char const* text, char** end);
float strtofC(char const* text, char** end);
// printf's "%g" (six significant digits).
std::string formatG(double value);

} // namespace platform
