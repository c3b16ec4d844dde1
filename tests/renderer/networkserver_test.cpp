/*
 * Runs a NetworkServer on the loopback address and talks to it over raw TCP connections. A typical
 * case opens the server, connects a RawPeer, waits for the greeting, sends bytes and then looks at
 * both sides: the message documents the peer received and the lines in the captured log. Sessions
 * end asynchronously on the server's side, and one client is served at a time, so tests that go on
 * with another client first wait for the log line that reports the disconnect.
 */
#include <gtest/gtest.h>

#include "renderer/networkprotocol.h"
#include "renderer/networkserver.h"
#include "renderer/networkserversession.h"
#include "tests/renderer/fakerendernode.h"
#include "tests/renderer/networktesttools.h"
#include "tests/support/logcapture.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;

// Used as the condition of readUntil, which asks again after each read. A packet that has arrived
// only in part is not among the documents, so this holds only once the whole greeting is there,
// with "hello" as its single element.
bool greeted(const std::string& received)
{
    const auto documents = documentElements(received);
    return !documents.empty() && documents[0] == std::vector<std::string> {"hello"};
}

RenderConfig oneThread()
{
    RenderConfig config;
    config.set("num_threads", 1);
    return config;
}

} // namespace

TEST(NetworkServer, OpensOnTheLoopbackAddressAndReportsItsPort)
{
    LogScope log;
    NetworkServer server(oneThread());
    server.closeBlocking(); // never opened: returns at once
    // Port 0 lets the system choose a free port, so test runs on one machine do not compete for a
    // fixed one.
    const uint16_t port = server.openBlocking(0);
    ASSERT_NE(port, 0);
    EXPECT_EQ(server.tcp4Port(), port);
    // Opening an open server is no failure: it logs a line and returns the port already in use,
    // whatever port is asked for.
    EXPECT_EQ(server.openBlocking(0), port);
    EXPECT_TRUE(log.containsPart("TCP server already listening on port " + std::to_string(port)));

    // The port is taken: a second server cannot bind it, and can once the
    // first one has closed.
    NetworkServer other(oneThread());
    // 0 is the failure result of openBlocking. A failed attempt must leave the server able to try
    // again, as the same object does below.
    EXPECT_EQ(other.openBlocking(port), 0);
    EXPECT_TRUE(log.containsPart("Failed to bind acceptor on port " + std::to_string(port)));
    server.closeBlocking();
    EXPECT_EQ(other.openBlocking(port), port);

    NetworkServer badAddress(oneThread());
    badAddress.setParameter("server_listen_address", "no address");
    EXPECT_EQ(badAddress.openBlocking(0), 0);
    EXPECT_TRUE(log.containsPart("the listen address \"no address\" is no IPv4 address"));
}

TEST(NetworkServer, ServesOneClientAtATime)
{
    LogScope log;
    NetworkServer server(oneThread());
    std::mutex mutex;
    std::vector<bool> busy;
    // The callback may run while the test looks at the list, hence the mutex.
    server.setBusyChangedCallback([&](bool b) {
        std::lock_guard<std::mutex> lock(mutex);
        busy.push_back(b);
    });
    const uint16_t port = server.openBlocking(0);
    ASSERT_NE(port, 0);

    auto first = std::make_unique<RawPeer>();
    ASSERT_TRUE(first->connect(port));
    // The greeting shows that the first client holds the session. Without this wait the second
    // connection could be the one that is served.
    ASSERT_TRUE(first->readUntil(greeted));
    // A second client is told why and closed at once, and the server stays
    // busy with the first.
    RawPeer second;
    ASSERT_TRUE(second.connect(port));
    EXPECT_TRUE(second.readUntilClosed(2s));
    EXPECT_EQ(messageTexts(second.received), std::vector<std::string> {"The render server is busy with another client"});
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Turning the second client away must neither report busy again nor report the server as
        // free.
        EXPECT_EQ(busy, std::vector<bool> {true});
    }
    // A host message reaches the served client in a batch.
    server.sendMessage("host", "hello from the host", 4);
    // Document 0 is the greeting, so the host's message is the second one.
    ASSERT_TRUE(first->readUntil([](const std::string& r) { return documentElements(r).size() >= 2; }));
    EXPECT_EQ(documentElements(first->received)[1], std::vector<std::string> {"message"});

    // Destroying the peer closes its socket, which is how the server learns that the client has
    // gone.
    first.reset();
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return busy.size() == 2;
    }));
    EXPECT_EQ(busy, (std::vector<bool> {true, false}));
    EXPECT_TRUE(log.containsPart("Disconnected from client 127.0.0.1"));
    // The session may outlive the busy report by a moment: its last owner
    // can be a handler still running on the server's thread.
    EXPECT_TRUE(waitFor([&] { return log.containsPart("Client session destroyed while renderer still active"); }));
}

TEST(NetworkServerSession, MalformedCommandsCloseTheConnection)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* logged;
    };
    // The overlong line has no line end: its 5000 bytes pass the limit of 4096 while the line is
    // still open, so the refusal cannot wait for the end. The overflowing length is ten times
    // 2^64, which would wrap to 0 in 64 bits.
    const Case cases[] = {
        {"overlong line", std::string(5000, 'a'), "a command line is longer than 4096 bytes"},
        {"length that is no number", "load ten\r\n", "the payload length \"ten\" is no decimal number"},
        {"negative length", "load -1\r\n", "the payload length \"-1\""},
        {"oversized payload", "load 67108865\r\n", "the payload length \"67108865\""},
        {"overflowing length", "load 184467440737095516160\r\n", "is no decimal number"},
    };
    // One server takes all cases in turn, so each later case also shows that the fault before it
    // left the server usable.
    NetworkServer server(oneThread());
    const uint16_t port = server.openBlocking(0);
    ASSERT_NE(port, 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The log is captured anew for each case, since the disconnect line awaited at the end has
        // to be the one of this connection.
        LogScope log;
        RawPeer peer;
        ASSERT_TRUE(peer.connect(port));
        ASSERT_TRUE(peer.readUntil(greeted));
        peer.send(c.bytes);
        EXPECT_TRUE(peer.readUntilClosed());
        EXPECT_TRUE(log.containsPart("closing the connection of 127.0.0.1"));
        EXPECT_TRUE(log.containsPart(c.logged));
        // The client hears the same reason.
        const std::vector<std::string> told = messageTexts(peer.received);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find(c.logged), std::string::npos) << told[0];
        // The server is available again for the next client.
        ASSERT_TRUE(waitFor([&] { return log.containsPart("Disconnected from client 127.0.0.1"); }));
    }
}

TEST(NetworkServerSession, ASecretMustComeFirst)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool kept;
        const char* logged;
    };
    // "sec" is the beginning of "secret", so a comparison over the shorter length would accept it.
    // The last case has no log text because its branch below does not read one.
    const Case cases[] = {
        {"no secret", "pause 0\r\n", false, "\"pause\" before the secret"},
        {"wrong secret", "auth 5\r\nwrong", false, "wrong secret"},
        {"shorter secret", "auth 3\r\nsec", false, "wrong secret"},
        // Announced, never sent: refused before anything is allocated.
        {"oversized secret", "auth 67108864\r\n", false, "more than the 4096 bytes accepted before the secret"},
        {"right secret", "auth 6\r\nsecret", true, nullptr},
    };
    NetworkServer server(oneThread());
    server.setParameter("server_secret", "secret");
    const uint16_t port = server.openBlocking(0);
    ASSERT_NE(port, 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogScope log;
        {
            RawPeer peer;
            ASSERT_TRUE(peer.connect(port));
            ASSERT_TRUE(peer.readUntil(greeted));
            peer.send(c.bytes);
            if (c.kept)
            {
                // Accepted: the connection stays, and a load of a bad scene
                // runs into the render node, which ends, tells the client
                // why and disconnects.
                EXPECT_FALSE(peer.readUntilClosed(300ms));
                peer.send("load 3\r\nxyz");
                EXPECT_TRUE(peer.readUntilClosed());
                EXPECT_TRUE(log.containsPart("Disconnecting from client at 127.0.0.1..."));
                EXPECT_FALSE(messageTexts(peer.received).empty());
            }
            else
            {
                // Refused at once, with the reason for the client.
                EXPECT_TRUE(peer.readUntilClosed(3s));
                EXPECT_TRUE(log.containsPart("closing the connection of 127.0.0.1: "));
                EXPECT_TRUE(log.containsPart(c.logged));
                EXPECT_EQ(messageTexts(peer.received).size(), 1u);
            }
        }
        ASSERT_TRUE(waitFor([&] { return log.containsPart("Disconnected from client 127.0.0.1"); }));
    }
}

TEST(NetworkServerSession, PeersThatDoNotComeForwardAreDroppedInTime)
{
    struct Case
    {
        const char* name;
        const char* secret;
        std::string bytes; // sent right after the greeting
        const char* logged;
    };
    // In the second case 6 bytes are announced and 3 sent, so the reader is left inside a payload:
    // a secret that has begun does not lift the limit. In the last case the secret is complete and
    // the idle limit of 1 second takes over.
    const Case cases[] = {
        {"silent before the secret", "secret", "", "no secret within 0.5"},
        {"half a secret", "secret", "auth 6\r\nsec", "no secret within 0.5"},
        {"silent without a secret", "", "", "no command within 0.5"},
        {"idle after the secret", "secret", "auth 6\r\nsecret", "nothing received for 1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogScope log;
        RenderConfig config = oneThread();
        config.set("server_auth_timeout", "0.5");
        config.set("server_idle_timeout", "1");
        if (*c.secret)
            config.set("server_secret", c.secret);
        NetworkServer server(config);
        const uint16_t port = server.openBlocking(0);
        ASSERT_NE(port, 0);
        RawPeer peer;
        ASSERT_TRUE(peer.connect(port));
        ASSERT_TRUE(peer.readUntil(greeted));
        const auto began = std::chrono::steady_clock::now();
        if (!c.bytes.empty())
            peer.send(c.bytes);
        // The limit, then at most the time a refused client is given to go.
        EXPECT_TRUE(peer.readUntilClosed(1s + NetworkServerSession::lingerTime + 1s));
        EXPECT_LT(std::chrono::steady_clock::now() - began, 1s + NetworkServerSession::lingerTime + 1s);
        EXPECT_TRUE(log.containsPart(c.logged));
        const std::vector<std::string> told = messageTexts(peer.received);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find("time limit"), std::string::npos) << told[0];
        // The server takes the next client.
        ASSERT_TRUE(waitFor([&] { return log.containsPart("Disconnected from client 127.0.0.1"); }));
        RawPeer next;
        ASSERT_TRUE(next.connect(port));
        EXPECT_TRUE(next.readUntil(greeted));
    }
}
