#pragma once

#include <string>
#include <unordered_map>
#include <vector>

// The string settings of one rendering: a map from key to text. Typed setters
// write text and typed getters parse it on every read, so what a host stored
// reads back the same through getString. Not locked: each rendering owns its
// copy.
class RenderConfig
{
public:
    void set(const std::string& key, const std::string& value);
    void set(const std::string& key, const char* value) { set(key, std::string(value)); }
    void set(const std::string& key, int value);
    void set(const std::string& key, bool value);
    void erase(const std::string& key) { m_values.erase(key); }
    void clear() { m_values.clear(); }
    bool contains(const std::string& key) const { return m_values.count(key) != 0; }

    // The stored text, or the caller's fallback itself when the key is absent.
    const std::string& getString(const std::string& key, const std::string& fallback) const;
    // The fallback when the key is absent; otherwise the leading base-10
    // integer of the text (std::stoi: blanks skipped, trailing text ignored).
    // Throws std::invalid_argument for text with no number in front and
    // std::out_of_range beyond 32 bits.
    int getInt(const std::string& key, int fallback) const;
    // False when absent; otherwise GableTypes::toBool of the text.
    bool getBool(const std::string& key) const;

    // Logs every entry at trace level under the title.
    void print(const std::string& title) const;

    // The keys that the render client, the render nodes and scene
    // preparation read from a rendering's settings; a render server also
    // reads its own keys (listen address, secret) from its settings.
    static const std::vector<std::string>& renderKeys();
    static const std::vector<std::string>& serverKeys();
    // For a key that nothing reads (none of the render keys, nor for a
    // server one of its own keys: it hands the render keys on to the
    // renderings it runs), the text that names it and lists the keys read;
    // empty for a key that is read.
    static std::string unreadKeyNote(const std::string& key, bool server);

private:
    std::unordered_map<std::string, std::string> m_values;
};
