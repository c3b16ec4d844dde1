// A render server's session as a client's bytes reach it, without a socket:
// the framing of the command records, the secret and the payload bound
// before it, and the reading of each command's arguments. Every input runs
// twice: whole against a server that demands the secret of the recorded
// sessions, and in pieces against one that demands none.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "renderer/sessioncommands.h"

namespace
{

// Checks what reaches the render node: nothing before the client is
// trusted, and nothing after the connection was refused.
class CheckingTarget : public SessionCommands::Target
{
public:
    explicit CheckingTarget(const SessionCommands& commands) : m_commands(commands) {}
    bool refused = false;

    void load(std::vector<uint8_t> scene) override
    {
        check();
        if (scene.size() > 67108864u)
            std::abort();
    }
    void startNode(const std::string&, int32_t) override { check(); }
    void bufferUpdate() override { check(); }
    void stop() override { check(); }
    void pause() override { check(); }
    void resume() override { check(); }
    void pixelPick(int32_t, int32_t, uint64_t) override { check(); }

private:
    void check() const
    {
        if (!m_commands.trusted() || refused)
            std::abort();
    }
    const SessionCommands& m_commands;
};

void run(const char* data, size_t size, const std::string& secret, size_t piece)
{
    SessionCommands commands(secret);
    CheckingTarget target(commands);
    for (size_t pos = 0; pos < size; pos += piece)
    {
        const SessionCommands::Refusal refusal = commands.feed(data + pos, std::min(piece, size - pos), target);
        if (refusal)
        {
            if (refusal.log.empty())
                std::abort();
            target.refused = true;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    run(bytes, size, "between-us", size > 0 ? size : 1);
    // Piece sizes from 1 to 64 bytes, chosen by the input itself.
    const size_t piece = size > 0 ? 1 + data[size / 2] % 64 : 1;
    run(bytes, size, std::string(), piece);
    return 0;
}
