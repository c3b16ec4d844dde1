#pragma once

#include "renderer/renderconfig.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

class NetworkServerSession;

// A render server: listens on a TCP port, serves one remote renderer at a
// time through a NetworkServerSession (which renders with a local core node)
// and tells its host when it becomes busy and available again. Connections
// that arrive while a client is served are told so in a "message" element
// (error level, node "server") and closed at once.
//
// The protocol carries no encryption, so the server listens on the loopback
// address unless the setting "server_listen_address" names another address
// (for example "0.0.0.0" for every IPv4 interface). When "server_secret" is
// set, a session closes the connection unless the client's first command
// carries the same secret (see NetworkServerSession); there is no built-in
// secret.
//
// Every public operation may be called from any host thread; the work runs on
// the server's own thread.
class NetworkServer
{
public:
    using BusyChangedCallback = std::function<void(bool busy)>;

    explicit NetworkServer(const RenderConfig& config);
    NetworkServer(const NetworkServer&) = delete;
    NetworkServer& operator=(const NetworkServer&) = delete;
    // Closes the port, ends the server thread and then the current session,
    // whose destructor stops its render node.
    ~NetworkServer();

    // Opens the listening port (0: a free port chosen by the system) on the
    // server thread and returns at once.
    void openAsync(uint16_t port);
    // Opens the port and waits for the attempt: the listening port, or 0
    // when opening failed (the reason is logged). An open while listening
    // changes nothing and returns the current port.
    uint16_t openBlocking(uint16_t port);
    // The listening port (its last value after a close; 0 before an open or
    // after a failed one).
    uint16_t tcp4Port() const;
    // Stops the current session's render node and waits until it has ended,
    // then closes the listening port and waits for that. Returns at once for
    // a server that never opened. The session itself ends when its client
    // has gone.
    void closeBlocking();
    // Stops the current session's render node and closes the listening port
    // on the server thread, without waiting.
    void closeAsync();

    // An empty value removes the key; running sessions keep their copy.
    void setParameter(const std::string& key, const std::string& value);
    // Hands a message to the current session's client; dropped when no
    // client is served.
    void sendMessage(const std::string& node, const std::string& text, int type);
    // Called on the server thread with true when a session starts and with
    // false when it has ended.
    void setBusyChangedCallback(BusyChangedCallback callback);
    // Whether the caller runs on the server thread (in the busy callback, or
    // in a log sink the server's messages reach): a wait for that thread
    // there would never end.
    bool onServerThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    void open(uint16_t port, uint64_t ticket);
    void close(uint64_t ticket);
    // The current session and a new ticket of a close, taken together.
    std::pair<std::shared_ptr<NetworkServerSession>, uint64_t> closeTicket();
    void acceptNext();
    void acceptHandler(const std::error_code& error);
    // Ends the session when it is still the current one: it is destroyed
    // (its thread joined, its connection and event loop closed) before the
    // host hears that the server is free.
    void sessionFinished(const std::weak_ptr<NetworkServerSession>& session);
    // Tells a client that arrives while another is served why it is not,
    // and closes its connection.
    static void refuseBusy(asio::ip::tcp::socket& socket);
    static constexpr std::chrono::milliseconds busyWriteLimit {200};
    void sendMessagePrivate(const std::string& node, const std::string& text, int type);

    BusyChangedCallback m_busyChanged;

    asio::io_context m_ioContext;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_workGuard;
    asio::ip::tcp::acceptor m_acceptor;
    std::unique_ptr<asio::io_context> m_nextContext;
    std::unique_ptr<asio::ip::tcp::socket> m_nextSocket;
    asio::ip::tcp::endpoint m_peer;

    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    std::shared_ptr<NetworkServerSession> m_session;
    uint16_t m_port = 0;
    RenderConfig m_config;
    // Completion marks of the blocking calls: each call takes a ticket and
    // waits until the server thread has finished at least that one.
    uint64_t m_ticketsIssued = 0;
    uint64_t m_openDone = 0;
    uint64_t m_closeDone = 0;

    // Last: started after every member above exists, joined first.
    std::thread m_thread;
};
