// The engine's embedded resources: OpenCL sources, spectral data tables, ICC
// profiles, images and colour scales, looked up by path ("/icc/srgb.icc").
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

// An input stream over a private copy of one embedded resource. A path that is
// not in the table gives an empty stream whose first read fails.
class ResourceStream : public std::istringstream {
public:
    // text selects the recorded open mode (input, or input and binary); both
    // deliver the bytes unchanged. The third argument has no effect.
    explicit ResourceStream(const std::string& path, bool text = false, bool unused = false);
    ~ResourceStream() override;

    // Fills the table (once per process); true when it holds an entry.
    static bool init();
    // Whether the table holds the path. Does not fill the table: false until
    // the first stream has been opened or init has run.
    static bool hasResource(const std::string& path);

    // Reads numbers separated by white space from the resource, up to count
    // of them (0: no limit). Stops at the end or at the first token that is
    // not a number; an unknown path gives an empty vector.
    template <class T> static std::vector<T> loadTable(const std::string& path, std::uint64_t count);
};

template <class T> std::vector<T> ResourceStream::loadTable(const std::string& path, std::uint64_t count)
{
    ResourceStream stream(path, true, false);
    std::vector<T> values;
    if (count > 0 && count <= (std::uint64_t(1) << 24))
        values.reserve(static_cast<size_t>(count));
    T v;
    while (stream >> v) {
        values.push_back(v);
        if (count > 0 && values.size() >= count)
            break;
    }
    return values;
}
