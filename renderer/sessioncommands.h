#pragma once

#include "renderer/networkprotocol.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a render-server session makes of the bytes its client sends, without
// the socket: the framing of the command records, the trust rules and the
// reading of each command's arguments. The session feeds it what it
// receives and carries out what it answers.
//
// Trust: with a secret, the first command must be "auth" with the secret as
// its payload, and no header may announce more than maxUntrustedPayload
// bytes before it; without one, a client is trusted from its first command
// line. Until then no command reaches the target.
class SessionCommands
{
public:
    // What the client asks of the session's render node.
    class Target
    {
    public:
        virtual ~Target() = default;
        virtual void load(std::vector<uint8_t> scene) = 0;
        virtual void startNode(const std::string& name, int32_t index) = 0;
        // The client's seed, when its "startnode" gives one (after the
        // index): it comes before that start.
        virtual void seed(int32_t) {}
        virtual void bufferUpdate() = 0;
        virtual void stop() = 0;
        virtual void pause() = 0;
        virtual void resume() = 0;
        virtual void pixelPick(int32_t x, int32_t y, uint64_t id) = 0;
    };

    // Why the connection has to end: a sentence for the client, and the
    // same with the detail the server's log wants.
    struct Refusal
    {
        std::string client;
        std::string log;
        explicit operator bool() const { return !client.empty(); }
    };

    // The most payload bytes a header may announce before the client has
    // presented the secret.
    static constexpr uint64_t maxUntrustedPayload = 4096;

    explicit SessionCommands(std::string secret);

    // Takes received bytes and runs every command they complete on target.
    // An empty refusal while the connection may go on; otherwise why it
    // must end, and nothing more is read.
    Refusal feed(const char* data, size_t size, Target& target);

    // The client has presented the secret, or needs none and has sent a
    // command line.
    bool trusted() const;
    bool needsSecret() const { return !m_secret.empty(); }

private:
    bool take(NetworkProtocol::CommandReader::Command&& command, Target& target);
    static void run(const NetworkProtocol::CommandReader::Command& command, Target& target);

    NetworkProtocol::CommandReader m_reader;
    std::string m_secret;
    bool m_authenticated;
    Refusal m_refusal;
};
