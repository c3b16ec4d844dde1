#pragma once

#include <string>
#include <vector>

namespace GableTypes {

// File paths held as UTF-8 text. Slash and backslash are both separators on
// input. An absolute path starts with "/", a drive ("C:") or a network prefix
// ("//host"); ".." never climbs above the root.

// The normalised absolute path of an existing entry, or "". A relative text
// is tried against each base folder in order. backslash selects the output
// separator.
std::string canonicalPath(std::string const& text, std::vector<std::string> const& bases = {},
                          bool backslash = false);
// The normalised parent folder of an absolute path when it exists, or "".
std::string parentPath(std::string const& text, bool backslash = false);
// Whether the folders of the two paths normalise to the same text.
bool isParentPath(std::string const& a, std::string const& b);
bool isRelativePath(std::string const& text);
// Whether the path names an existing entry of any kind (never throws).
bool fileExists(std::string const& text);
// The last component without its last extension.
std::string filename(std::string const& text);
// The last extension of the last component, without its dot.
std::string suffix(std::string const& text);
std::string toNativeSeparators(std::string const& text);
std::string getcwd();
bool setcwd(std::string const& text);
// count characters from [a-zA-Z0-9], a dot and the extension.
std::string generateRandomFilename(std::string const& extension, unsigned long long count);
// Creates a new file folder/<random name>.<extension> exclusively (never an
// existing one) with owner-only permissions; returns its path, or "" with
// *error set when no file could be created.
std::string createRandomFile(std::string const& folder, std::string const& extension,
                             unsigned long long count, std::string* error = nullptr);

} // namespace GableTypes
