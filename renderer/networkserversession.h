#pragma once

#include "renderer/networkprotocol.h"
#include "renderer/renderconfig.h"
#include "renderer/sessioncommands.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class AbstractRenderNode;
class ThreadedImageBufferSerializer;

// Serves one connection of a render server: reads the client's command
// records, drives one local core render node with the server's settings and
// sends the node's events back as documents ("hello", "feedback",
// "nodeready", batched "message" elements) and its result buffers as sliced
// packets. Runs on its own thread; when the node has ended it sends what is
// pending (its last result whole, however slowly the client reads it) and
// closes the connection 200 ms later at the earliest.
//
// Trust and time limits (settings in seconds):
//  - with "server_secret" in the settings, the first command must be an
//    "auth" record whose payload is that secret (SessionCommands);
//  - the secret, or without one the first command line, must arrive within
//    "server_auth_timeout" (default 10 s) of the connection;
//  - a session that receives nothing for "server_idle_timeout" (default
//    300 s) is closed, except while its node loads, renders, is paused or
//    stops.
// A client refused for any of these, or for breaking the framing (an
// overlong line, a bad or oversized length), is told why in a "message"
// element at error level from the node "server", then the server ends its
// side of the connection and closes it once the client has gone (at most
// lingerTime later). The server's log says the same.
class NetworkServerSession
{
public:
    NetworkServerSession(std::unique_ptr<asio::io_context> context, std::unique_ptr<asio::ip::tcp::socket> socket,
                         const asio::ip::tcp::endpoint& peer, const RenderConfig& config);
    NetworkServerSession(const NetworkServerSession&) = delete;
    NetworkServerSession& operator=(const NetworkServerSession&) = delete;
    ~NetworkServerSession();

    // Called once, on the session thread, when the connection has ended.
    // Set before start.
    std::function<void()> finishedCallback;

    // Creates the render node and greets the client; a second call does
    // nothing.
    void start();
    // Asks the render node to stop and waits until it has ended (at most
    // 30 s, then logs a warning and returns).
    void stop();
    // Any thread.
    void sendMessage(const std::string& node, const std::string& text, int type);
    // A serialized result buffer; any thread.
    void queueData(std::vector<char>&& bytes);

    std::string peerAddress() const;

    // The most result bytes that may wait for a slow client.
    static constexpr uint64_t maxQueuedBytes = uint64_t(1) << 30;
    static constexpr double defaultAuthTimeout = 10.;
    static constexpr double defaultIdleTimeout = 300.;
    // Whether a time-limit setting's text ("server_auth_timeout",
    // "server_idle_timeout") is a number of seconds a session takes: above
    // 0 and at most 10^6; `seconds` receives it.
    static bool readSeconds(const std::string& text, double* seconds);
    // How long a refused client may take to go after it was told why.
    static constexpr std::chrono::milliseconds lingerTime{2000};
    // Once the session is stopped or destroyed by its server's host, how
    // long a write waits for a client that takes no bytes.
    static constexpr std::chrono::milliseconds closingWriteLimit{2000};

private:
    struct QueuedPacket
    {
        int32_t id = 0;
        uint64_t sent = 0;
        std::vector<char> bytes;
    };

    class NodeTarget;

    void startPrivate();
    void asyncReceiveSome();
    void dataReceived(const std::error_code& error, size_t count);
    // Tells the server, once, that this session is over.
    void finish();
    // Tells the client why it is refused and ends the connection.
    void refuse(const SessionCommands::Refusal& refusal);
    void armIdleTimer();
    void idleTimerExpired(const std::error_code& error);
    bool write(const char* data, size_t size);
    void sendData(const std::vector<char>& document);
    void sendQueuedData();
    void sendFeedback(const std::string& text);
    void relayNodeReady(double haltTime, double haltSpp, const std::string& address);
    void flushMessages(const std::error_code& error);
    void sendMessagePrivate(const std::string& node, const std::string& text, int type);
    void rendererStateChanged(int state);
    // Once the node has ended: closes the connection when no result waits.
    void closeWhenSent();
    void closeSocket();
    bool isSocketOk() const;
    void post(std::function<void()> task);

    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_ended = false;
    // Set from the host's thread by stop and the destructor: the writes of
    // the session thread then give up on a stalled client soon.
    std::atomic<bool> m_closing{false};

    std::unique_ptr<asio::io_context> m_context;
    std::unique_ptr<asio::ip::tcp::socket> m_socket;
    asio::ip::tcp::endpoint m_peer;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_workGuard;

    std::unique_ptr<AbstractRenderNode> m_node;
    asio::steady_timer m_timer;
    asio::steady_timer m_trustTimer;
    asio::steady_timer m_idleTimer;
    asio::steady_timer m_lingerTimer;
    asio::steady_timer m_endTimer;
    // The node has ended and its results are queued: the connection closes
    // as soon as they are sent.
    bool m_closeWhenSent = false;
    std::vector<NetworkProtocol::Message> m_pending;
    // A flush of the pending messages is due.
    bool m_flushArmed = false;
    std::vector<char> m_receiveBuffer;
    RenderConfig m_config;
    std::unique_ptr<SessionCommands> m_commands;
    std::chrono::milliseconds m_authTimeout;
    std::chrono::milliseconds m_idleTimeout;
    // Told why and on its way out: what it still sends is dropped.
    bool m_refused = false;
    bool m_finished = false;

    std::unique_ptr<ThreadedImageBufferSerializer> m_serializer;
    std::mutex m_queueMutex;
    int32_t m_nextPacketId = 0;
    std::deque<QueuedPacket> m_queue;
    uint64_t m_queuedBytes = 0;
    bool m_queueOverflow = false;

    // Last: started once every member above exists.
    std::thread m_thread;
};
