/*
 * Gives the image tests a shared temporary folder and helpers that return a file or a string
 * stream as raw bytes.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/logcapture.h"

namespace ImageTest
{

// A per-suite temporary folder (GABLE_TEST_TMP when ctest sets it).
inline std::filesystem::path tempDir()
{
    const char* env = std::getenv("GABLE_TEST_TMP");
    // An empty variable counts as unset, so the path cannot end up empty.
    std::filesystem::path dir = env && *env ? std::filesystem::path(env)
                                            : std::filesystem::temp_directory_path() / "gable_files_images_test";
    std::filesystem::create_directories(dir);
    return dir;
}

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<char> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string bytes(const std::ostringstream& out) { return out.str(); }


} // namespace ImageTest
