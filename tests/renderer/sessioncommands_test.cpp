#include <gtest/gtest.h>

#include "renderer/sessioncommands.h"

#include <string>
#include <vector>

namespace
{

// Writes down what reaches the render node, one text per command.
struct Recorder : SessionCommands::Target
{
    std::vector<std::string> calls;
    void load(std::vector<uint8_t> scene) override { calls.push_back("load " + std::to_string(scene.size())); }
    void startNode(const std::string& name, int32_t index) override
    {
        calls.push_back("startnode " + name + " " + std::to_string(index));
    }
    void seed(int32_t value) override { calls.push_back("seed " + std::to_string(value)); }
    void bufferUpdate() override { calls.push_back("bufferupdate"); }
    void stop() override { calls.push_back("stop"); }
    void pause() override { calls.push_back("pause"); }
    void resume() override { calls.push_back("resume"); }
    void pixelPick(int32_t x, int32_t y, uint64_t id) override
    {
        calls.push_back("pickmat " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(id));
    }
};

} // namespace

TEST(SessionCommands, TrustComesFirstAndCommandsReadTheirArguments)
{
    struct Case
    {
        const char* name;
        const char* secret;
        std::string bytes;
        std::vector<std::string> calls;
        const char* refusedForClient; // nullptr: the connection goes on
        const char* logged;
    };
    const Case cases[] = {
        {"secret then commands", "s3", "auth 2\r\ns3load 3\r\nabcstartnode core/ 7 0\r\npickmat 4,-2,99 0\r\n",
         {"load 3", "startnode core/ 7", "pickmat 4 -2 99"}, nullptr, nullptr},
        {"no secret asked", "", "pause 0\r\nresume 0\r\nstop 0\r\n", {"pause", "resume", "stop"}, nullptr, nullptr},
        {"command before the secret", "s3", "load 3\r\nabc", {},
         "The render server requires a secret, and the client sent none", "\"load\" before the secret"},
        {"wrong secret", "s3", "auth 2\r\nxxpause 0\r\n", {}, "The render server refused the secret", "wrong secret"},
        {"large payload before the secret", "s3", "auth 67108864\r\n", {},
         "The render server closed the connection: the payload length \"67108864\" is more than the 4096 bytes "
         "accepted before the secret",
         "more than the 4096 bytes accepted before the secret"},
        {"large payload after the secret", "s3", "auth 2\r\ns3load 5000\r\n", {}, nullptr, nullptr},
        {"broken framing", "", "pause 0\r\nload ten\r\n", {"pause"},
         "The render server closed the connection: the payload length \"ten\" is no decimal number up to 67108864",
         "is no decimal number"},
        // Arguments that do not read are ignored, and so are unknown words.
        {"unreadable arguments", "", "startnode core/ 99999999999 0\r\npickmat 1 0\r\npickmat a,2 0\r\nhello 0\r\n",
         {}, nullptr, nullptr},
        {"missing index", "", "startnode core/ 0\r\n", {"startnode core/ 0"}, nullptr, nullptr},
        // The client's seed after the index comes before the start; one
        // that does not read drops the start like a bad index.
        {"seed", "", "startnode core/ 3 -7 0\r\nstartnode core/ 4 seven 0\r\nstartnode core/ 5 4294967296 0\r\n",
         {"seed -7", "startnode core/ 3"}, nullptr, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SessionCommands commands(c.secret);
        Recorder node;
        // Fed byte by byte: a record may end a read anywhere.
        SessionCommands::Refusal refusal;
        for (char byte : c.bytes)
            if (!refusal)
                refusal = commands.feed(&byte, 1, node);
        EXPECT_EQ(node.calls, c.calls);
        if (c.refusedForClient)
        {
            EXPECT_EQ(refusal.client, c.refusedForClient);
            EXPECT_NE(refusal.log.find(c.logged), std::string::npos) << refusal.log;
            // Nothing more is read once refused.
            const std::string more = "pause 0\r\n";
            EXPECT_TRUE(commands.feed(more.data(), more.size(), node));
            EXPECT_EQ(node.calls, c.calls);
        }
        else
            EXPECT_FALSE(refusal) << refusal.log;
    }
}

TEST(SessionCommands, TrustedOnceTheSecretOrAFirstLineHasCome)
{
    Recorder node;
    SessionCommands withSecret("s3");
    EXPECT_FALSE(withSecret.trusted());
    withSecret.feed("auth 2\r\ns", 9, node);
    EXPECT_FALSE(withSecret.trusted());
    withSecret.feed("3", 1, node);
    EXPECT_TRUE(withSecret.trusted());

    // Without a secret the first header line is enough: the scene of a
    // "load" may take long to arrive.
    SessionCommands open("");
    EXPECT_FALSE(open.trusted());
    open.feed("load 100000\r\n", 13, node);
    EXPECT_TRUE(open.trusted());
    EXPECT_TRUE(node.calls.empty());
}
