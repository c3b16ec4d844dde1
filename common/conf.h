#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

/// The user's engine settings: one JSON document in "lyric_core.json" in the
/// folder "Lyric" of the user's configuration folder ($XDG_CONFIG_HOME, else
/// ~/.config). Read once, answered from memory, written back after every
/// change. Values are addressed by key paths: member names separated by "/".
class Conf {
public:
    /// The process-wide configuration over "lyric_core.json".
    static Conf& getInstance();

    /// A configuration over `fileName` in the configuration folder, loaded at once.
    explicit Conf(const std::string& fileName);
    Conf(const Conf&) = delete;
    Conf& operator=(const Conf&) = delete;
    ~Conf();

    /// C-style get: the compact JSON text of the value at `path` in a C-heap
    /// buffer that this object keeps until `release`. On failure `error`
    /// receives a C-heap text the caller frees. Any output may be null.
    void get(const char* path, char** data, std::uint64_t* length, char** error) const;
    /// A copy of the value at `path`, or null. Leaves the C-style buffer alone.
    nlohmann::json get(const std::string& path) const;
    /// Merges the JSON text at `path` into the document and writes the file.
    /// Parse and write failures go to `error` (a C-heap text). A merge onto a
    /// member that is not an object raises nlohmann::json::type_error.
    void set(const char* path, const char* text, std::uint64_t length, char** error);
    /// Frees the buffer of the last C-style get. Takes no lock.
    void release();
    /// Later writes go to `path` (no reload, no write now).
    void setFilePath(const char* path);
    const std::string& filePath() const { return m_filePath; }

    /// The file path of `fileName` in the configuration folder (created when
    /// missing), or the empty text when there is none.
    std::string getConfFilePath(const std::string& fileName) const;
    bool directoryExists(const std::string& path) const;

    /// Reads the file. A file that does not parse is moved aside (its name
    /// with ".corrupt" appended) and the document starts empty.
    void loadConfig();
    /// Writes the document through a temporary file in the same folder that
    /// then replaces the file. False, with `error` set, when writing failed.
    bool saveConfig(std::string* error = nullptr) const;

    static std::vector<std::string> splitPath(const std::string& path);
    const nlohmann::json* jsonPointer(const nlohmann::json& root, const std::string& path) const;
    nlohmann::json createNestedJson(const std::string& path, const nlohmann::json& value) const;

    /// Called between writing the temporary file and renaming it (tests).
    static void (*s_beforeRename)(const std::string& temporaryPath);

private:
    nlohmann::json m_document;
    std::string m_filePath;
    mutable char* m_result = nullptr;
    mutable std::mutex m_mutex;
};
