/*
 * Stores settings as text in one map and turns them back into typed values on each read. The
 * setters replace an earlier value under the same key, so the last write wins. The static key
 * lists are separate from the map; unreadKeyNote searches them to tell whether a key has any
 * effect.
 */
#include "renderer/renderconfig.h"

#include "gabletypes/gablelog.h"
#include "gabletypes/lyricstring.h"

void RenderConfig::set(const std::string& key, const std::string& value)
{
    m_values[key] = value;
}

void RenderConfig::set(const std::string& key, int value)
{
    m_values[key] = std::to_string(value);
}

void RenderConfig::set(const std::string& key, bool value)
{
    // Stored as a word, not as 1 or 0: getInt on such an entry throws, as std::stoi finds no
    // number in "true".
    m_values[key] = value ? "true" : "false";
}

const std::string& RenderConfig::getString(const std::string& key, const std::string& fallback) const
{
    auto it = m_values.find(key);
    // May return a reference to the fallback itself, so the caller must keep that object alive as
    // long as it uses the result.
    return it == m_values.end() ? fallback : it->second;
}

int RenderConfig::getInt(const std::string& key, int fallback) const
{
    auto it = m_values.find(key);
    if (it == m_values.end())
        return fallback;
    return std::stoi(it->second);
}

bool RenderConfig::getBool(const std::string& key) const
{
    auto it = m_values.find(key);
    return it != m_values.end() && GableTypes::toBool(it->second);
}

void RenderConfig::print(const std::string& title) const
{
    GABLE_LOG_TRACE("RenderConfig::printing '{}' :", title);
    for (const auto& [key, value] : m_values)
        GABLE_LOG_TRACE("\t'{}':'{}'", key, value);
}

const std::vector<std::string>& RenderConfig::renderKeys()
{
    static const std::vector<std::string> keys = {"library_paths", "local_remote_server", "num_threads",
                                                  "output_file_name", "output_raw", "remote_hello_timeout", "remote_host",
                                                  "remote_secret", "seed", "setup"};
    return keys;
}

const std::vector<std::string>& RenderConfig::serverKeys()
{
    static const std::vector<std::string> keys = {"server_auth_timeout", "server_file_roots", "server_idle_timeout",
                                                  "server_listen_address", "server_secret"};
    return keys;
}

std::string RenderConfig::unreadKeyNote(const std::string& key, bool server)
{
    // A copy, so that adding the server keys leaves the shared static list unchanged.
    std::vector<std::string> keys = renderKeys();
    if (server)
        keys.insert(keys.end(), serverKeys().begin(), serverKeys().end());
    std::string names;
    for (const std::string& known : keys) {
        if (known == key)
            return std::string();
        names += (names.empty() ? "" : ", ") + known;
    }
    return "\"" + key + "\" is no parameter that is read (" + names + "); it is kept, but has no effect";
}
