#pragma once

#include <string>

namespace platform {

// Creates the file at path exclusively: it fails when any entry (a file, a
// folder, a symbolic link) already has that name. The new file is empty and
// readable and writable by its owner only. Returns an open descriptor, or -1
// with *error (when given) describing the failure; *exists tells whether the
// name was taken.
int createExclusiveFile(std::string const& path, std::string* error = nullptr,
                        bool* exists = nullptr);
// Closes a descriptor returned above.
void closeFile(int fd);

} // namespace platform
