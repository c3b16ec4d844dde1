#pragma once

#include <string>
#include <unordered_map>

// The text settings of one rendering: keys to values, both strings. Typed
// readers parse the text on each read.
class RenderConfig
{
public:
    void set(const std::string& key, const std::string& value) { m_values[key] = value; }
    void erase(const std::string& key) { m_values.erase(key); }

    // The text under the key, else the fallback.
    std::string getString(const std::string& key, const std::string& fallback) const
    {
        auto it = m_values.find(key);
        return it == m_values.end() ? fallback : it->second;
    }
    // True when the key exists and its text reads as true ("true", "yes",
    // "on" or a non-zero number).
    bool getBool(const std::string& key) const
    {
        auto it = m_values.find(key);
        if (it == m_values.end())
            return false;
        const std::string& v = it->second;
        if (v == "true" || v == "TRUE" || v == "True" || v == "yes" || v == "on")
            return true;
        try {
            return std::stod(v) != 0.0;
        } catch (...) {
            return false;
        }
    }

private:
    std::unordered_map<std::string, std::string> m_values;
};
