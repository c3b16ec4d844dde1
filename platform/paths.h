#pragma once

#include <string>

// The Linux layer under the path and folder helpers: UTF-8 paths go straight
// to the file system, "/" is the root.
namespace platform {

// Whether text is well-formed UTF-8 (no over-long forms, no surrogates).
bool isValidUtf8(std::string const& text);
// Whether the path names an entry of any kind; never throws.
bool statExists(std::string const& path);
bool isDirectory(std::string const& path);
// The working directory; throws std::system_error when it cannot be read.
std::string currentDir();
// Changes the working directory to an existing folder; false otherwise.
bool changeDir(std::string const& path);
// The temporary folder: TEMP, else TMPDIR, else "/tmp" (unset or empty
// variables are skipped).
std::string tempDir();

} // namespace platform
