/*
 * Turns the bytes a client sends into calls on a Target. feed passes them to the record reader,
 * which hands each command back to take. While the secret is outstanding, take accepts nothing but
 * a matching "auth"; after that it gives every command to run, which picks the Target call by the
 * command word and parses the arguments. A refusal is kept in m_refusal, so the session stays
 * refused for good once one is set.
 */
#include "renderer/sessioncommands.h"

#include <charconv>
#include <string_view>
#include <utility>

namespace
{

// Equal length and equal bytes, in a time that does not depend on where the
// first difference lies.
bool sameSecret(const std::vector<uint8_t>& given, const std::string& secret)
{
    // A length mismatch sets a bit that no later OR can clear, so input that merely begins with
    // the secret still fails.
    unsigned difference = given.size() == secret.size() ? 0u : 1u;
    // Runs over the secret's length and reads 0 past the end of shorter input: "ab" against "abc"
    // starts at 1 and ORs in 0x63 for the missing byte.
    for (size_t i = 0; i < secret.size(); ++i)
        difference |= unsigned(uint8_t(secret[i]) ^ (i < given.size() ? given[i] : 0u));
    return difference == 0;
}

// Skips leading blanks, then wants nothing but one decimal number that fits T: " 12" gives 12,
// while "+5", "12 " and a minus sign for an unsigned T fail.
template <typename T>
bool readInteger(std::string_view text, T* value)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    if (text.empty())
        return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), *value, 10);
    // "12x" has already stored 12 when this returns false, so a caller must not use the value
    // after a failure.
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Empty fields are dropped, so "3,,4" gives "3" and "4". The fields are views into text and must
// not outlive it.
std::vector<std::string_view> splitAt(std::string_view text, char separator)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            fields.push_back(text.substr(start, end - start));
        // Past the last field this gives size + 1, which ends the loop: "a,b" is scanned from 0, 2
        // and then stops at 4.
        start = end + 1;
    }
    return fields;
}

// A word of the client's for a log line: at most a line's worth, nothing
// that is not printable.
std::string printableWord(const std::string& word)
{
    std::string text;
    for (char c : word.substr(0, 64))
        text += (c >= 0x20 && c < 0x7f) ? c : '?';
    return text;
}

} // namespace

// m_authenticated tests the member, since the parameter has been moved from by then; this relies
// on m_secret being declared before it.
SessionCommands::SessionCommands(std::string secret) : m_secret(std::move(secret)), m_authenticated(m_secret.empty())
{
    if (!m_authenticated)
        m_reader.setPayloadLimit(maxUntrustedPayload, "before the secret");
}

bool SessionCommands::trusted() const
{
    // Without a secret m_authenticated is true from construction, so only the header count tells
    // whether the client has sent anything.
    return needsSecret() ? m_authenticated : m_reader.headersRead() > 0;
}

SessionCommands::Refusal SessionCommands::feed(const char* data, size_t size, Target& target)
{
    if (m_refusal)
        return m_refusal;
    const bool framed =
        m_reader.feed(data, size, [&](NetworkProtocol::CommandReader::Command&& c) { return take(std::move(c), target); });
    // A refusal set by take gives the real reason and is kept; the reader's own error is used only
    // when there is none.
    if (!framed && !m_refusal)
        m_refusal = {"The render server closed the connection: " + m_reader.error(), m_reader.error()};
    return m_refusal;
}

bool SessionCommands::take(NetworkProtocol::CommandReader::Command&& command, Target& target)
{
    if (!m_authenticated)
    {
        if (command.word != "auth")
        {
            m_refusal = {"The render server requires a secret, and the client sent none",
                         "\"" + printableWord(command.word) + "\" before the secret"};
            return false;
        }
        if (!sameSecret(command.payload, m_secret))
        {
            m_refusal = {"The render server refused the secret", "wrong secret"};
            return false;
        }
        m_authenticated = true;
        // Replaces the constructor's small limit, which would otherwise go on applying to scenes
        // sent after the secret.
        m_reader.setPayloadLimit(NetworkProtocol::maxPayload, std::string());
        return true;
    }
    run(command, target);
    return true;
}

void SessionCommands::run(const NetworkProtocol::CommandReader::Command& command, Target& target)
{
    const std::string& word = command.word;
    if (word == "load")
        target.load(command.payload);
    else if (word == "startnode")
    {
        const std::vector<std::string_view> fields = NetworkProtocol::splitBlanks(command.args);
        const std::string name = fields.empty() ? std::string() : std::string(fields[0]);
        // Every field is parsed before the target is called, so a bad seed starts nothing. A
        // missing index stays 0, and a missing seed makes no seed call.
        int32_t index = 0, seed = 0;
        if (fields.size() > 1 && !readInteger(fields[1], &index))
            return;
        if (fields.size() > 2 && !readInteger(fields[2], &seed))
            return;
        if (fields.size() > 2)
            target.seed(seed);
        target.startNode(name, index);
    }
    else if (word == "bufferupdate")
        target.bufferUpdate();
    else if (word == "stop")
        target.stop();
    else if (word == "pause")
        target.pause();
    else if (word == "resume")
        target.resume();
    else if (word == "pickmat")
    {
        // "10, 20" is accepted because readInteger skips the blank; without a third field the id
        // stays 0.
        const std::vector<std::string_view> fields = splitAt(command.args, ',');
        int32_t x = 0, y = 0;
        uint64_t id = 0;
        if (fields.size() < 2 || !readInteger(fields[0], &x) || !readInteger(fields[1], &y))
            return;
        if (fields.size() > 2 && !readInteger(fields[2], &id))
            return;
        target.pixelPick(x, y, id);
    }
    // Any other word (a second "auth" among them) is ignored.
}
