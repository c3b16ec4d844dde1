#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <type_traits>
#include <vector>

namespace GableIO {
class Writer;
}

// The wire format between a remote render node and a render server.
//
// Client to server: command records, "word[ args] length\r\n" followed by
// exactly length payload bytes. Server to client: document packets
// ("length\r\n" and one binary scene document) and sliced packets for result
// buffers ("DATA total id\r\n", then slices "SLCE length id\r\n" + bytes).
// Every document has the root "lyricroot".
//
// Both sides bound what a peer may make them allocate: header lines, payloads,
// slices and sliced-packet totals have hard limits, and a peer that exceeds
// one loses its connection.
namespace NetworkProtocol
{

constexpr uint16_t defaultPort = 11878;
// Largest command payload (a scene) and largest document the client takes.
constexpr uint64_t maxPayload = 67108864;
// Largest sliced packet (a result buffer) the client assembles.
constexpr uint64_t maxSlicedTotal = uint64_t(1) << 32;
constexpr uint64_t maxSlice = 65536;
// Longest header line either side keeps waiting for.
constexpr size_t maxServerLine = 4096;
constexpr size_t maxClientLine = 65536;

// A command record as the client writes it.
std::vector<char> commandRecord(std::string_view word, std::string_view args, const std::vector<uint8_t>& payload);

std::string documentHeader(uint64_t length);
std::string dataHeader(uint64_t total, int32_t id);
std::string sliceHeader(uint64_t length, int32_t id);

// Strict decimal: one or more ASCII digits, nothing else, at most max.
bool readDecimal(std::string_view text, uint64_t max, uint64_t* value);

// Splits at runs of blanks, dropping empty pieces.
std::vector<std::string_view> splitBlanks(std::string_view text);

// A binary document without index whose root "lyricroot" holds what fill
// writes; the bytes, or empty when the writer failed.
template <typename Fill>
std::vector<char> buildDocument(Fill&& fill);
std::vector<char> finishDocument(bool (*fill)(GableIO::Writer*, const void*), const void* context);

std::vector<char> helloDocument(const std::string& challenge);
std::vector<char> feedbackDocument(const std::string& value);
std::vector<char> nodeReadyDocument(double haltTime, double haltSpp, const std::string& address);

struct Message
{
    std::string node;
    std::string text;
    int32_t type = 0;
};
std::vector<char> messageDocument(const std::vector<Message>& messages);

// The server's reading of command records.
class CommandReader
{
public:
    struct Command
    {
        std::string word;
        std::string args;
        std::vector<uint8_t> payload;
    };

    // Takes received bytes; every command they complete is handed to take,
    // in order, as soon as it is complete; when take answers false the rest
    // of the bytes is left unread. False when the peer broke the framing (a
    // header line longer than maxServerLine, a length that is not a decimal
    // number or exceeds the payload limit); error() says why and the reader
    // takes nothing more. No payload is allocated before its length passed.
    template <typename Take>
    bool feed(const char* data, size_t size, Take&& take);
    // The same, appending every command to out.
    bool feed(const char* data, size_t size, std::vector<Command>* out)
    {
        return feed(data, size, [out](Command&& c) {
            out->push_back(std::move(c));
            return true;
        });
    }
    const std::string& error() const { return m_error; }

    // The largest payload the next header lines may announce (at most
    // maxPayload); what is refused above it is said to be so "when" (for
    // example "before the secret").
    void setPayloadLimit(uint64_t limit, std::string when);
    // Header lines read so far (lines with a command and a length).
    uint64_t headersRead() const { return m_headers; }

private:
    bool fail(std::string text);
    // Reads from data[*pos]: a finished command goes to *done (true).
    bool step(const char* data, size_t size, size_t* pos, bool* done);

    std::string m_line;
    Command m_current;
    size_t m_filled = 0;
    bool m_inPayload = false;
    std::string m_error;
    uint64_t m_limit = maxPayload;
    std::string m_limitWhen;
    uint64_t m_headers = 0;
};

} // namespace NetworkProtocol

template <typename Take>
bool NetworkProtocol::CommandReader::feed(const char* data, size_t size, Take&& take)
{
    if (!m_error.empty())
        return false;
    size_t pos = 0;
    while (pos < size)
    {
        bool done = false;
        if (!step(data, size, &pos, &done))
            return false;
        if (done)
        {
            Command command = std::move(m_current);
            m_current = Command();
            if (!take(std::move(command)))
                return true;
        }
    }
    return true;
}

template <typename Fill>
std::vector<char> NetworkProtocol::buildDocument(Fill&& fill)
{
    return finishDocument(
        [](GableIO::Writer* writer, const void* context) {
            return (*static_cast<const std::remove_reference_t<Fill>*>(context))(writer);
        },
        &fill);
}
