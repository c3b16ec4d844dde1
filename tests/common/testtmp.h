#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// A fresh private folder for one test, under $GABLE_TEST_TMP (set by ctest)
// or the temp folder.
inline std::string makeTestFolder(const std::string& name)
{
    const char* base = std::getenv("GABLE_TEST_TMP");
    std::string root = base && *base ? base : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    std::filesystem::create_directories(root);
    std::string pattern = root + "/" + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char* made = ::mkdtemp(buffer.data());
    EXPECT_NE(made, nullptr);
    return made ? std::string(made) : root;
}
