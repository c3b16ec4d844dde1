/*
 * Tests RemoteRenderNode as its owner sees it: reading the server address, rendering through its
 * own loopback server, assembling sliced results, the order of commands and the report of
 * failures. TestRemote records what the handlers are given under a mutex, and the tests poll these
 * records or the node's state with a time limit. For exact byte sequences a ScriptedServer plays
 * the other end: it sends a fixed script and keeps what the node sent. The full rendering is
 * compared with a known radiance instead, converted with the instrument that localResult obtains
 * from a local node.
 */
#include <gtest/gtest.h>

#include "core/imagebuffer.h"
#include "gableio/gablewriter.h"
#include "gabletypes/gablevalue.h"
#include "nodes/instruments/abstractinstrument.h"
#include "nodes/scenenode/abstractscenenode.h"
#include "renderer/imagebufferserializer.h"
#include "renderer/corerendernode.h"
#include "renderer/networkprotocol.h"
#include "renderer/remoterendernode.h"
#include "tests/renderer/fakerendernode.h"
#include "tests/renderer/networktesttools.h"
#include "tests/support/logcapture.h"

#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using State = AbstractRenderNode::State;

// A remote node whose handlers record what arrives.
class TestRemote : public RemoteRenderNode
{
public:
    explicit TestRemote(const RenderConfig& config) : RemoteRenderNode(config)
    {
        stateChangedHandler = [this](State s) {
            std::lock_guard<std::mutex> lock(mutex);
            states.push_back(s);
        };
        nodeReadyHandler = [this](double, double, const std::string& address) {
            std::lock_guard<std::mutex> lock(mutex);
            readyAddress.push_back(address);
        };
        feedbackHandler = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            feedback.push_back(line);
        };
        bufferHandler = [this](const ImageBuffer& b) {
            std::lock_guard<std::mutex> lock(mutex);
            buffers.push_back(b);
        };
        messageHandler = [this](const std::string& node, const std::string& text, int32_t type) {
            std::lock_guard<std::mutex> lock(mutex);
            messages.push_back({node, text, type});
        };
        // Started last: from here on the handlers can be called on another thread, so they must
        // all be in place.
        runThread();
    }
    // The handlers write the members below: the command thread ends before
    // they are destroyed.
    ~TestRemote() override { shutdownThread(); }

    // Polls the current state, not the recorded list, so a state the node merely passes through
    // can be missed. Use it for states that last, and the list for the sequence.
    bool waitState(State s, std::chrono::milliseconds limit = 20s)
    {
        return waitFor([&] { return state() == s; }, limit);
    }
    // Runs f under the mutex and returns its result by value, so a list is copied out and can be
    // read after the lock is released. The mutex is not recursive: f must not call locked or told.
    template <typename F>
    auto locked(F f)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return f();
    }

    // Guards the recorded lists below, which the handlers fill while a test reads them.
    std::mutex mutex;
    std::vector<State> states;
    std::vector<std::string> readyAddress;
    std::vector<std::string> feedback;
    std::vector<ImageBuffer> buffers;
    struct Message
    {
        std::string node, text;
        int32_t type;
    };
    std::vector<Message> messages;

    // A message to the owner at `type` that holds `part`.
    bool told(int32_t type, const std::string& part)
    {
        return locked([&] {
            for (const Message& m : messages)
                if (m.node.empty() && m.type == type && m.text.find(part) != std::string::npos)
                    return true;
            return false;
        });
    }
};

RenderConfig remoteAt(const std::string& host)
{
    RenderConfig config;
    config.set("remote_host", host);
    return config;
}

// A camera that sees only a uniform sky of radiance `radiance`.
std::string skyScene(double radiance)
{
    // With only 5 by 3 pixels a short rendering already gives each pixel many samples.
    std::ostringstream s;
    s << R"(<?xml version="1.0"?><lyricroot version="10.0.0">
        <instrument type="idealrectcam" name="cam" pos="0 0 0" forwards="0 0 -1" up="0 1 0"
                    sensor_width="0.036" focallength="0.36" fnumber="16" shutter="0.01">
          <sensor type="energy" name="sensor"/>
        </instrument>
        <environment type="uniform" name="sky" normalize="avgrad" value=")"
      << radiance << R"("/>
        <setup type="default" name="main" xresolution="5" yresolution="3" lightpathdepth="0">
          <instrument type="linked" name="instrument" target="cam"/>
          <environment type="linked" name="environment" target="sky"/>
        </setup>
        <prm defaultsetup="main"/></lyricroot>)";
    return s.str();
}

// A server that accepts one connection, sends `script` and then reads until
// the node closes the connection.
class ScriptedServer
{
public:
    explicit ScriptedServer(std::string script) : m_script(std::move(script))
    {
        // The socket listens before the constructor returns, so port is valid and a node can
        // connect at once, even if the thread has not reached its accept yet. Port 0 leaves the
        // choice to the system.
        m_acceptor.open(asio::ip::tcp::v4());
        m_acceptor.bind(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
        m_acceptor.listen();
        port = m_acceptor.local_endpoint().port();
        m_thread = std::thread([this] {
            std::error_code error;
            m_acceptor.accept(m_socket, error);
            if (error)
                return;
            // The script goes out right after the accept, whatever the node sends. The node's
            // commands wait in the socket until the loop below reads them.
            asio::write(m_socket, asio::buffer(m_script), error);
            char chunk[4096];
            for (;;)
            {
                // The read blocks outside the lock, so received() can be called meanwhile. On an
                // error n is 0 and the append adds nothing.
                const size_t n = m_socket.read_some(asio::buffer(chunk), error);
                std::lock_guard<std::mutex> lock(m_mutex);
                m_received.append(chunk, n);
                if (error)
                    break;
            }
        });
    }
    // The shutdown ends the read in which the thread waits for more commands; without it the join
    // would last until the node closed the connection. The join has to come before the members are
    // destroyed, since the thread uses them and a joinable std::thread ends the program in its
    // destructor.
    ~ScriptedServer()
    {
        shutdownSocket(m_socket);
        std::error_code ignored;
        m_acceptor.close(ignored);
        m_thread.join();
    }
    std::string received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

    uint16_t port = 0;

private:
    // Declared before the acceptor and the socket, which are built on it and must be destroyed
    // first.
    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor {m_io};
    asio::ip::tcp::socket m_socket {m_io};
    std::string m_script;
    std::mutex m_mutex;
    std::string m_received;
    std::thread m_thread;
};

// The result of a short local rendering of the scene: the reference for
// the remote one (result documents carry no instrument).
ImageBuffer localResult(const std::string& scene)
{
    RenderConfig config;
    config.set("num_threads", 1);
    CoreRenderNode node(config);
    std::mutex mutex;
    std::vector<ImageBuffer> buffers;
    bool ready = false;
    node.nodeReadyHandler = [&](double, double, const std::string&) {
        std::lock_guard<std::mutex> lock(mutex);
        ready = true;
    };
    node.bufferHandler = [&](const ImageBuffer& b) {
        std::lock_guard<std::mutex> lock(mutex);
        // Buffers without channels or without an instrument are passed over, since the caller
        // needs the instrument to convert pixel values.
        if (b.channelCount() > 0 && b.instrument)
            buffers.push_back(b);
    };
    node.runThread();
    node.loadAsync(std::vector<uint8_t>(scene.begin(), scene.end()));
    const auto locked = [&](auto f) {
        std::lock_guard<std::mutex> lock(mutex);
        return f();
    };
    // The ASSERT macros return without a value and cannot be used in a function that has a result.
    // A timeout is therefore recorded and the function goes on; without a buffer it returns an
    // empty one.
    EXPECT_TRUE(waitFor([&] { return locked([&] { return ready; }); }, 30s));
    node.startNodeAsync("", 0);
    EXPECT_TRUE(waitFor(
        [&] {
            // Each poll asks for an update again, so one that yields no usable buffer does not end
            // the wait.
            node.bufferUpdateAsync();
            return locked([&] { return !buffers.empty(); });
        },
        30s));
    node.stopAsync();
    EXPECT_TRUE(waitFor([&] { return node.state() == State::Stopped; }, 30s));
    return locked([&] { return buffers.empty() ? ImageBuffer() : buffers[0]; });
}

std::string packet(const std::vector<char>& document)
{
    // A document packet is its length in decimal on a line of its own, then the bytes: 42 bytes
    // follow "42\r\n".
    return NetworkProtocol::documentHeader(document.size()) + std::string(document.begin(), document.end());
}

} // namespace

TEST(RemoteRenderNode, ServerAddressFromTheSettings)
{
    struct Case
    {
        const char* text;
        const char* host; // empty: invalid
        uint16_t port;
    };
    // Without a port, or with nothing after the colon, the port is 11878. Refused are a second
    // colon, an underscore in the host, an empty text, and a port that is 0, above 65535 or
    // followed by other characters.
    const Case cases[] = {
        {"render1", "render1", 11878},    {"render1:5000", "render1", 5000}, {"render1:", "render1", 11878},
        {"10.0.0.7:80", "10.0.0.7", 80},  {"a:b:c", "", 0},                  {"my_host", "", 0},
        {"", "", 0},                      {"render1:99999", "", 0},          {"render1:50x", "", 0},
        {"render1:0", "", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        LogScope log;
        TestRemote node(remoteAt(c.text));
        EXPECT_EQ(node.host(), c.host);
        if (*c.host)
        {
            EXPECT_EQ(node.port(), c.port);
            continue;
        }
        EXPECT_TRUE(log.contains(std::string("The server address \"") + c.text + "\" is invalid"));
        // An invalid address does not make the constructor fail. The load is still taken, passes
        // through Loading and ends in Stopped, and the reason reaches the owner as a message of
        // type 16.
        node.loadAsync({1, 2, 3});
        ASSERT_TRUE(node.waitState(State::Stopped));
        EXPECT_TRUE(node.told(16, std::string("The server address \"") + c.text + "\" is invalid"));
        EXPECT_EQ(node.locked([&] { return node.states; }), (std::vector<State> {State::Loading, State::Stopped}));
    }
}

TEST(RemoteRenderNode, OwnServerRendersAUniformSkyToItsRadiance)
{
    // The whole network path in one process: the node's own loopback server
    // renders with a core node, the results come back as sliced packets.
    // A camera seeing only a uniform sky of radiance L measures L in every
    // pixel: the remote result, read through the instrument of a local
    // rendering of the same scene (whose radiance factor inverts the camera
    // equation), shows L.
    AbstractSceneNode::registerBuiltInTypes();
    LogScope log;
    const double L = 2.5;
    RenderConfig config;
    config.set("local_remote_server", true);
    config.set("num_threads", 2);
    TestRemote node(config);
    EXPECT_EQ(node.host(), "localhost");
    // The port belongs to the server the node opened for itself, so it is known only now.
    ASSERT_NE(node.port(), 0);
    const std::string scene = skyScene(L);
    node.loadAsync(std::vector<uint8_t>(scene.begin(), scene.end()));
    ASSERT_TRUE(waitFor([&] { return node.locked([&] { return !node.readyAddress.empty(); }); }, 30s));
    EXPECT_EQ(node.locked([&] { return node.readyAddress[0]; }), "core/");
    node.startNodeAsync("core/", 0);
    ASSERT_TRUE(node.waitState(State::Rendering));

    double merged = 0.0;
    const auto end = std::chrono::steady_clock::now() + 30s;
    // The results are shares that are added up, here by their sample counts and below by their
    // pixels. 2e5 samples on 15 pixels are about 13300 for each. The deadline keeps the loop from
    // running on when nothing arrives; the checks on the total then fail.
    while (merged < 2e5 && std::chrono::steady_clock::now() < end)
    {
        node.bufferUpdateAsync();
        std::this_thread::sleep_for(50ms);
        merged = node.locked([&] {
            double sum = 0.0;
            for (const ImageBuffer& b : node.buffers)
                sum += b.samples;
            return sum;
        });
    }
    node.stopAsync();
    ASSERT_TRUE(node.waitState(State::Stopped));
    // A stop the owner asked for must end the connection in good order, without the forced
    // disconnect that a bad server causes.
    EXPECT_FALSE(log.containsPart("Force disconnect..."));
    // Each result came as a sliced packet, reported from 0 to 10000.
    const std::vector<std::string> feedback = node.locked([&] { return node.feedback; });
    const std::string endpoint = node.endpointText();
    EXPECT_NE(std::find(feedback.begin(), feedback.end(), endpoint + " transfer 0"), feedback.end());
    EXPECT_NE(std::find(feedback.begin(), feedback.end(), endpoint + " transfer 10000"), feedback.end());

    ImageBuffer total;
    // The loop runs over a copy made under the lock, so the merging does not hold up the handlers.
    for (const ImageBuffer& b : node.locked([&] { return node.buffers; }))
    {
        if (b.channelCount() == 0)
            continue;
        // The first buffer with channels becomes the base and the others are added to it. add
        // reports whether the two could be merged, which must hold for results of one scene.
        if (total.channelCount() == 0)
            total = b;
        else
            EXPECT_TRUE(total.add(b));
    }
    ASSERT_EQ(total.channelCount(), 1);
    ASSERT_EQ(total.width, 5);
    ASSERT_EQ(total.height, 3);
    // A slow machine may miss the 2e5 samples, but the tolerance below widens as they get fewer:
    // 1000 samples are 67 for each pixel and would allow about 62 percent.
    ASSERT_GT(total.samples, 1000.0);
    const ImageBuffer local = localResult(scene);
    ASSERT_NE(local.instrument, nullptr);
    ASSERT_EQ(local.width, total.width);
    ASSERT_EQ(local.height, total.height);
    const double pixels = double(total.width) * total.height;
    // Five times the relative spread of a random count, 1 / sqrt(n), plus half a percent. With
    // 13300 samples in a pixel this is 0.043 + 0.005, so a pixel may be off by about 0.12 at a
    // radiance of 2.5.
    const double tolerance = 5.0 / std::sqrt(total.samples / pixels) + 0.005;
    double mean = 0.0;
    for (int y = 0; y < total.height; ++y)
        for (int x = 0; x < total.width; ++x)
        {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const double radiance = double(total.pixelValue(0, x, y))
                * local.instrument->quantityFactor(Gable::QuantitySceneRadiance, x, y, total.width, total.height);
            EXPECT_NEAR(radiance, L, tolerance * L);
            mean += radiance / pixels;
        }
    // The mean over all pixels is held to half a percent, 0.0125 here, far closer than a single
    // pixel, because the spread between pixels largely cancels out.
    EXPECT_NEAR(mean, L, 0.005 * L);
}

TEST(RemoteRenderNode, NoSocketOfTheServerOrTheConnectionPassesToChildPrograms)
{
    // A program the host starts while a remote rendering runs must not
    // inherit the listening port (it would hold it after the server closed)
    // nor either end of the connection (the peer would never see it close).
    AbstractSceneNode::registerBuiltInTypes();
    LogScope log;
    RenderConfig config;
    config.set("local_remote_server", true);
    config.set("num_threads", 1);
    TestRemote node(config);
    ASSERT_NE(node.port(), 0);
    const std::string scene = skyScene(1.0);
    node.loadAsync(std::vector<uint8_t>(scene.begin(), scene.end()));
    // Once the node is reported ready, the scene has crossed the connection, so the listener and
    // both ends exist.
    ASSERT_TRUE(waitFor([&] { return node.locked([&] { return !node.readyAddress.empty(); }); }, 30s));

    // The listener and the server's end have the port as their own, the
    // node's end as its peer's. Everything is read from /proc, so that the
    // look at the process's descriptors touches none of them (the render
    // threads open and close theirs meanwhile).
    struct Ends
    {
        int local = -1, remote = -1;
    };
    // Maps the link text of a socket descriptor to its ports. The table also lists sockets of
    // other processes; they drop out below because no descriptor of this process points to them.
    std::map<std::string, Ends> byInode;
    {
        std::ifstream table("/proc/self/net/tcp");
        std::string line;
        std::getline(table, line); // the heading
        while (std::getline(table, line))
        {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // Columns are separated by blanks, and the pairs joined by a colon count as one, which
            // makes the inode the tenth.
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto port = [](const std::string& address) {
                // The port follows the colon in hexadecimal: "0100007F:2E66" gives 0x2E66, which
                // is 11878.
                return int(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
            };
            byInode["socket:[" + inode + "]"] = {port(local), port(remote)};
        }
    }
    int listening = 0, connected = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        std::error_code error;
        // The overload with an error code is needed because another thread may close the
        // descriptor after it was listed; such an entry is skipped instead of throwing.
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        const auto found = byInode.find(target);
        if (error || found == byInode.end())
            continue;
        // A listening socket has no peer and shows the remote port 0, which tells it from the
        // server's end of the connection with the same local port.
        const bool local = found->second.local == node.port(), peer = found->second.remote == node.port();
        if (!local && !peer)
            continue;
        (local && found->second.remote == 0 ? listening : connected) += 1;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string key, flags;
        // The file consists of pairs of a name and a value. The loop stops at the pair named
        // "flags:", or at the end of the file, which the check below then reports.
        while (info >> key >> flags && key != "flags:")
            ;
        ASSERT_EQ(key, "flags:");
        // The flags are written in octal, close-on-exec included.
        EXPECT_TRUE(std::stoul(flags, nullptr, 8) & O_CLOEXEC)
            << "socket " << entry.path().filename() << (local ? " of the server" : " of the node");
    }
    // The exact counts make sure that the loop has really seen all three sockets; had it matched
    // none, the flag check would have passed without testing anything.
    EXPECT_EQ(listening, 1);
    EXPECT_EQ(connected, 2);
}

TEST(RemoteRenderNode, SlicedBuffersAreAssembledAroundDocumentPackets)
{
    ImageBuffer buffer({Gable::ChannelInfo(550.f, "green")}, 200, 100);
    for (int y = 0; y < buffer.height; ++y)
        for (int x = 0; x < buffer.width; ++x)
            buffer.line(0, y)[x] = float(x + 1000 * y);
    buffer.samples = 77.;
    const std::vector<char> document = ThreadedImageBufferSerializer::serialize(buffer);
    // More than two slices are needed, because the loop below puts the feedback packet before the
    // third.
    ASSERT_GT(document.size(), 2 * NetworkProtocol::maxSlice);
    const std::string doc(document.begin(), document.end());
    const size_t s = NetworkProtocol::maxSlice;
    std::string script = packet(NetworkProtocol::helloDocument(std::string()));
    script += NetworkProtocol::dataHeader(doc.size(), 0);
    // The last slice is shorter: substr stops at the end of the document, and the slice header
    // takes the length that is really there.
    for (size_t at = 0, slice = 0; at < doc.size(); at += s, ++slice)
    {
        // A document packet may come between two slices.
        if (slice == 2)
            script += packet(NetworkProtocol::feedbackDocument("core stats 1 2 3"));
        const std::string bytes = doc.substr(at, s);
        script += NetworkProtocol::sliceHeader(bytes.size(), 0) + bytes;
    }

    ScriptedServer server(script);
    TestRemote node(remoteAt("localhost:" + std::to_string(server.port)));
    node.loadAsync({'s', 'c', 'e', 'n', 'e'});
    ASSERT_TRUE(waitFor([&] { return node.locked([&] { return node.buffers.size() == 1; }); }));
    EXPECT_EQ(node.state(), State::Rendering); // set by the feedback
    const ImageBuffer got = node.locked([&] { return node.buffers[0]; });
    // Serializing the received buffer again and comparing the bytes covers everything the document
    // carries in one check.
    EXPECT_EQ(ThreadedImageBufferSerializer::serialize(got), document);
    const std::string endpoint = node.endpointText();
    // The order shows that the feedback packet was handled while the buffer was still incomplete,
    // between the start and the end of the transfer. Its one line is passed on twice, once with
    // "/core" after the endpoint and once without.
    EXPECT_EQ(node.locked([&] { return node.feedback; }),
              (std::vector<std::string> {endpoint + " transfer 0", endpoint + "/core stats 1 2 3",
                                         endpoint + " stats 1 2 3", endpoint + " transfer 10000"}));
    // The scene went out once, after the greeting.
    EXPECT_TRUE(waitFor([&] { return server.received() == "load 5\r\nscene"; }));
}

// A pick asked before the server has the scene would reach a server that
// ignores it: it follows the scene instead.
TEST(RemoteRenderNode, APickAskedWhileConnectingFollowsTheScene)
{
    ScriptedServer server(packet(NetworkProtocol::helloDocument(std::string())));
    TestRemote node(remoteAt("localhost:" + std::to_string(server.port)));
    node.loadAsync({'s'});
    // Asked right after the load, without waiting for the connection or the greeting.
    node.pixelPickAsync(3, 4, 77);
    const std::vector<char> pick = NetworkProtocol::commandRecord("pickmat", "3,4,77", {});
    const std::string expected = "load 1\r\ns" + std::string(pick.begin(), pick.end());
    // The whole stream is compared, which proves the order and also that neither command is sent
    // twice.
    EXPECT_TRUE(waitFor([&] { return server.received() == expected; }, 10s)) << server.received();
}

TEST(RemoteRenderNode, ABadServerLosesTheConnection)
{
    // The document itself is well formed, so only the check of its element name can refuse it.
    const std::vector<char> bogus = NetworkProtocol::buildDocument([](GableIO::Writer* w) {
        return w->startElement("bogus") && w->endElement();
    });
    struct Case
    {
        const char* name;
        std::string script;
        const char* logged;
    };
    // Each script breaks one rule and keeps the others. The slice of 65537 bytes would fit its
    // total of 100000, and the slice of 20 is small enough but exceeds its total of 10. "abcde"
    // has the announced length but is no document. The 70000 digits never end their line, so the
    // node must give up without seeing an end.
    const Case cases[] = {
        {"sliced total over the limit", "DATA 99999999999 0\r\n", "bad DATA header"},
        {"slice over 65536 bytes", "DATA 100000 0\r\nSLCE 65537 0\r\n", "bad SLCE header"},
        {"length with trailing text", "12abc\r\n", "bad packet length"},
        {"document over the limit", "67108865\r\n", "bad packet length"},
        {"slices beyond the total", "DATA 10 0\r\nSLCE 20 0\r\n" + std::string(20, 'x'),
         "slices exceed their packet's total"},
        {"header line without end", std::string(70000, '1'), "a header line is too long"},
        {"no scene document", "5\r\nabcde", "could not identify packet format"},
        {"unknown element", packet(bogus), "bad packet"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogScope log;
        ScriptedServer server(c.script);
        TestRemote node(remoteAt("localhost:" + std::to_string(server.port)));
        node.loadAsync({1});
        ASSERT_TRUE(node.waitState(State::Stopped));
        EXPECT_TRUE(log.containsPart(c.logged));
        EXPECT_TRUE(log.containsPart("Force disconnect..."));
    }
    // The unknown element once more, for the log line that names it.
    LogScope log;
    ScriptedServer server(packet(bogus));
    TestRemote node(remoteAt("localhost:" + std::to_string(server.port)));
    node.loadAsync({1});
    ASSERT_TRUE(node.waitState(State::Stopped));
    EXPECT_TRUE(log.containsPart("RemoteRendererPrivate::parsePacket : Unknown element in <bogus>"));
}

// Whatever keeps the node from its server or ends the connection before the
// owner stopped it reaches the owner's message handler, and the node ends
// (or, for a refused connection, keeps retrying) instead of waiting.
TEST(RemoteRenderNode, FailuresReachTheOwner)
{
    {
        SCOPED_TRACE("a peer that never greets");
        LogScope log;
        // An empty script: the connection is accepted and then stays silent.
        ScriptedServer server("");
        RenderConfig config = remoteAt("localhost:" + std::to_string(server.port));
        config.set("remote_hello_timeout", "0.3");
        TestRemote node(config);
        node.loadAsync({1});
        ASSERT_TRUE(node.waitState(State::Stopped, 10s));
        EXPECT_TRUE(node.told(16, "did not answer within"));
        EXPECT_EQ(server.received(), "");  // no scene for a peer that did not greet
    }
    {
        SCOPED_TRACE("a server that closes while loading");
        LogScope log;
        // Held by a pointer so that the server can be destroyed while the node lives on.
        std::unique_ptr<ScriptedServer> server =
            std::make_unique<ScriptedServer>(packet(NetworkProtocol::helloDocument(std::string())));
        TestRemote node(remoteAt("localhost:" + std::to_string(server->port)));
        node.loadAsync({1});
        // The scene is the single byte 1. Its arrival shows that the greeting was handled and the
        // scene sent, so the close that follows falls into the loading and not into the
        // connecting.
        ASSERT_TRUE(waitFor([&] { return server->received() == "load 1\r\n\x01"; }, 10s));
        server.reset();
        ASSERT_TRUE(node.waitState(State::Stopped, 10s));
        EXPECT_TRUE(node.told(16, "closed the connection"));
    }
    {
        SCOPED_TRACE("data the node cannot read");
        LogScope log;
        ScriptedServer server("12abc\r\n");
        TestRemote node(remoteAt("localhost:" + std::to_string(server.port)));
        node.loadAsync({1});
        ASSERT_TRUE(node.waitState(State::Stopped, 10s));
        // The owner's message carries the same reason in parentheses that the log gives for this
        // script.
        EXPECT_TRUE(node.told(16, "cannot read (bad packet length)"));
    }
    {
        SCOPED_TRACE("nobody listens");
        LogScope log;
        // The system picks a free port for the probe, and the end of the block closes it again, so
        // a connection to it is refused.
        uint16_t port;
        {
            asio::io_context io;
            asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
            port = probe.local_endpoint().port();
        }
        TestRemote node(remoteAt("127.0.0.1:" + std::to_string(port)));
        node.loadAsync({1});
        // Type 8 instead of the 16 of the cases above: this failure does not end the node.
        ASSERT_TRUE(waitFor([&] { return node.told(8, "Unable to connect to the render server"); }, 10s));
        EXPECT_EQ(node.state(), State::Loading);  // it tries again later
        // A stop must also take effect while the node has no connection and is between two
        // attempts.
        node.stopAsync();
        ASSERT_TRUE(node.waitState(State::Stopped, 10s));
    }
}
