// A configuration file is outside input: the user and other programs edit it.
// Whatever it holds, loading must not crash or throw, and a set of a value
// read back must give the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "common/conf.h"

namespace {

std::string folder()
{
    static std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/conf_fuzz.XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
        return pattern;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    const std::string file = folder() + "/Lyric/fuzz.json";
    {
        Conf probe("fuzz.json"); // creates the folder
    }
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));

    Conf conf("fuzz.json");
    nlohmann::json all = conf.get(std::string(""));
    char* text = nullptr;
    std::uint64_t length = 0;
    char* error = nullptr;
    conf.get("", &text, &length, &error);
    if (error) {
        std::free(error);
        error = nullptr;
    }
    if (text && all.is_object()) {
        // Setting the whole document onto itself changes nothing.
        std::string copy(text, length);
        conf.release();
        conf.set("", copy.data(), copy.size(), &error);
        std::free(error);
        if (conf.get(std::string("")) != all)
            std::abort();
    } else {
        conf.release();
    }
    // The input as the text of a value.
    error = nullptr;
    try {
        conf.set("fuzz/value", reinterpret_cast<const char*>(data), size, &error);
    } catch (const nlohmann::json::type_error&) {
        // "fuzz" held something that is not an object
    }
    std::free(error);
    ::unlink((file + ".corrupt").c_str());
    return 0;
}
