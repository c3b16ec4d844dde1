#pragma once

#include "renderer/abstractrendernode.h"
#include "renderer/renderconfig.h"

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class NetworkServer;
namespace GableIO {
class Reader;
}

// The render node that drives a render server over TCP: requests become
// command records, the server's documents become handler calls. The server
// is "remote_host" ("host" or "host:port", port 11878 by default); with
// "local_remote_server" the node runs a server of its own on the loopback
// address and connects to it. "remote_secret" is sent to the server before
// the scene when set (the server's "server_secret"); the node's own server
// gets a fresh random secret.
//
// What ends the node or keeps it from the server (an invalid address, a
// host name that does not resolve, a refused connection and its retries, a
// server that does not greet within "remote_hello_timeout" seconds, data it
// cannot read, a connection the server closes before it was asked to stop)
// reaches the owner's message handler at warning or error level, with an
// empty node name, as well as the log. So does a server that stops
// answering a result request within 3 s (the node then reports
// ConnectionLost and keeps the connection; it is told at info level when
// the server answers again), and one that sends nothing for 3 s after it
// was asked to stop (its last result is then missing).
//
// The node renders (and a stop waits for the server's last result) from the
// moment it has told its server to start, not only once the server's first
// statistics have come.
//
// Everything a server announces is bounded (document length, slice length,
// sliced-packet total, header line, one packet assembled at a time); a
// server that breaks a bound loses the connection.
class RemoteRenderNode : public AbstractRenderNode
{
public:
    explicit RemoteRenderNode(const RenderConfig& config);
    ~RemoteRenderNode() override;

    void startNode(const std::string& address, int32_t index) override;
    void load(std::vector<uint8_t> bytes) override;
    void bufferUpdate() override;
    void stop() override;
    void pause() override;
    void resume() override;
    void pixelPick(int32_t x, int32_t y, uint64_t id) override;

    const std::string& host() const { return m_host; }
    uint16_t port() const { return m_port; }
    std::string endpointText() const { return m_host + ":" + std::to_string(m_port); }

    // Seconds between the connection and the server's greeting, by default.
    static constexpr double defaultHelloTimeout = 30.;
    // After the owner asked the node to stop, how long a command write
    // waits for a server that takes no bytes.
    static constexpr std::chrono::milliseconds stoppingWriteLimit{2000};
    // After the stop, how long a server may send nothing before the node
    // gives up on its last result and ends the connection.
    static constexpr std::chrono::seconds stoppingSilence{3};

private:
    struct DataChunk
    {
        int64_t totalSize = 0;
        std::vector<char> data;
    };

    void sendCommand(const char* word, const std::string& args, const std::vector<uint8_t>& payload);
    void connectToServer();
    void disconnectFromServer();
    void armStoppingTimer();
    void startTimeout();
    void cancelTimeout();
    void asyncReceiveSome();
    void dataReceived(const std::error_code& error, size_t bytes);
    void processReceivedData();
    // False when the server broke the framing (the connection is then gone).
    bool parseDocument();
    bool parsePacket(GableIO::Reader* reader);
    void parseFeedback(GableIO::Reader* reader);
    void sendTransferProgress(int permyriad);
    void protocolError(const std::string& what);
    // A message for the owner (type: the message type flags).
    void tellHost(int32_t type, const std::string& text);

    asio::steady_timer m_disconnectTimer;
    asio::steady_timer m_timeoutTimer;
    asio::steady_timer m_reconnectTimer;
    asio::steady_timer m_helloTimer;
    std::chrono::milliseconds m_helloTimeout;
    bool m_greeted = false;
    // The "remote_host" text when it was invalid.
    std::string m_addressText;
    asio::ip::tcp::socket m_socket;
    bool m_connected = false;
    bool m_timeoutActive = false;
    bool m_bufferUpdatePending = false;
    int64_t m_lastProgressTime = 0;
    int64_t m_remainingBytes = -1;
    int64_t m_packetSize = -1;
    int32_t m_sliceId = -1;
    std::vector<char> m_receiveBuffer;
    size_t m_readPos = 0;
    size_t m_writePos = 0;
    std::vector<char> m_packetData;
    std::vector<uint8_t> m_sceneData;
    // Pixel picks asked before the scene went to the server: a server
    // ignores commands that come before the load, so they follow it.
    std::vector<std::string> m_picksBeforeLoad;
    std::unordered_map<int32_t, DataChunk> m_chunks;
    std::unique_ptr<NetworkServer> m_localServer;
    std::string m_host;
    uint16_t m_port = 0;
    std::string m_secret;
    // The host's "seed", handed to the server with the start so that a
    // farm's renderings with different seeds sample independently on every
    // node; empty when the host set none (or none that reads).
    std::string m_seed;
};
