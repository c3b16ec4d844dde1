#include "renderer/networkserver.h"

#include "gableio/fileroots.h"
#include "gabletypes/gablelog.h"
#include "renderer/networkprotocol.h"
#include "renderer/networkserversession.h"
#include "renderer/socketwrite.h"

#include <algorithm>
#include <asio/ip/address_v4.hpp>
#include <asio/post.hpp>

#include <charconv>
#include <cmath>
#include <optional>
#include <thread>

NetworkServer::NetworkServer(const RenderConfig& config)
    : m_workGuard(asio::make_work_guard(m_ioContext))
    , m_acceptor(m_ioContext)
    , m_config(config)
{
    m_thread = std::thread([this] { m_ioContext.run(); });
}

NetworkServer::~NetworkServer()
{
    // A session still rendering is stopped first, as a close stops it: its
    // render node ends in order instead of being destroyed under its threads.
    closeBlocking();
    m_workGuard.reset();
    m_ioContext.stop();
    if (m_thread.joinable())
        m_thread.join();
    GABLE_LOG_TRACE("NetworkServerPrivate : destroyed");
    // The session before the lock and the loop it may still refer to.
    m_session.reset();
}

void NetworkServer::openAsync(uint16_t port)
{
    uint64_t ticket;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ticket = ++m_ticketsIssued;
    }
    asio::post(m_ioContext, [this, port, ticket] { open(port, ticket); });
}

uint16_t NetworkServer::openBlocking(uint16_t port)
{
    uint64_t ticket;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ticket = ++m_ticketsIssued;
    }
    // On the server thread the open runs here: that thread would run it.
    if (onServerThread())
        open(port, ticket);
    else
        asio::post(m_ioContext, [this, port, ticket] { open(port, ticket); });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_condition.wait(lock, [&] { return m_openDone >= ticket; });
    return m_port;
}

uint16_t NetworkServer::tcp4Port() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_port;
}

std::pair<std::shared_ptr<NetworkServerSession>, uint64_t> NetworkServer::closeTicket()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_session, ++m_ticketsIssued};
}

void NetworkServer::closeBlocking()
{
    const auto issued = closeTicket();
    const std::shared_ptr<NetworkServerSession>& session = issued.first;
    const uint64_t ticket = issued.second;
    if (session)
        session->stop();
    if (onServerThread())
        close(ticket);
    else
        asio::post(m_ioContext, [this, ticket] { close(ticket); });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_condition.wait(lock, [&] { return m_closeDone >= ticket; });
}

void NetworkServer::closeAsync()
{
    auto issued = closeTicket();
    asio::post(m_ioContext, [this, ticket = issued.second, session = std::move(issued.first)] {
        if (session)
            session->stop();
        close(ticket);
    });
}

namespace {

// Whether the whole text reads as a number.
bool readNumber(const std::string& text, double* value)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// A setting the sessions would read as something else than the host meant
// is told when it is set, not only to the client of a later session.
void noteBadSetting(const std::string& key, const std::string& value)
{
    double number = 0.;
    if (key == "num_threads") {
        const int cores = std::max(int(std::thread::hardware_concurrency()), 1);
        if (!readNumber(value, &number) || number != std::floor(number) || number > 1e6)
            GABLE_LOG_WARN("NetworkServer : \"num_threads\" is \"{}\", no number of threads; the sessions render on "
                           "every core",
                           value);
        // -1 leaves the count to the sessions; any other count they cannot
        // take (0, a negative one, more than the cores) is a slip the host
        // hears of now rather than each session's client later.
        else if (number != -1. && (number < 1. || number > cores))
            GABLE_LOG_WARN("NetworkServer : \"num_threads\" is {}, outside 1 to {} (the hardware threads): the "
                           "sessions render on {} threads",
                           value, cores, cores);
    } else if (key == "server_auth_timeout" || key == "server_idle_timeout") {
        if (!NetworkServerSession::readSeconds(value, &number))
            GABLE_LOG_WARN("NetworkServer : \"{}\" is \"{}\", no number of seconds above 0; the default is used", key,
                           value);
    } else if (key == "server_listen_address") {
        std::error_code error;
        (void)asio::ip::make_address_v4(value, error);
        if (error)
            GABLE_LOG_WARN("NetworkServer : the listen address \"{}\" is no IPv4 address; the server will not open",
                           value);
    } else if (key == "server_file_roots") {
        (void)GableIO::FileRoots::fromList(value); // tells of each folder that does not exist
    }
}

} // namespace

void NetworkServer::setParameter(const std::string& key, const std::string& value)
{
    if (!value.empty())
        noteBadSetting(key, value);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (value.empty())
        m_config.erase(key);
    else
        m_config.set(key, value);
}

void NetworkServer::sendMessage(const std::string& node, const std::string& text, int type)
{
    asio::post(m_ioContext, [this, node, text, type] { sendMessagePrivate(node, text, type); });
}

void NetworkServer::setBusyChangedCallback(BusyChangedCallback callback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_busyChanged = std::move(callback);
}

void NetworkServer::open(uint16_t port, uint64_t ticket)
{
    // The acceptor is this thread's alone; the lock is taken only for the
    // settings and the outcome, never while logging: a host's log sink holds
    // the logger while it runs, and an open or a close asked from there
    // takes the lock to post its work.
    std::string listenAddress;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Loopback unless the host chose an address: the protocol is not
        // encrypted and, without a secret, lets anyone who reaches the port
        // render and read files through scenes.
        listenAddress = m_config.getString("server_listen_address", "127.0.0.1");
    }
    const auto finish = [&](std::optional<uint16_t> listening) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (listening)
            m_port = *listening;
        m_openDone = std::max(m_openDone, ticket);
        m_condition.notify_all();
    };
    GABLE_LOG_INFO("Opening server port...");
    if (m_acceptor.is_open())
    {
        std::error_code ignored;
        GABLE_LOG_WARN("TCP server already listening on port {}", m_acceptor.local_endpoint(ignored).port());
        finish(std::nullopt);
        return;
    }
    std::error_code error;
    const asio::ip::address_v4 address = asio::ip::make_address_v4(listenAddress, error);
    if (error)
    {
        GABLE_LOG_WARN("NetworkServer::open : the listen address \"{}\" is no IPv4 address", listenAddress);
        finish(0);
        return;
    }
    openKeptFromChildren(m_acceptor, asio::ip::tcp::v4(), error);
    if (error)
    {
        GABLE_LOG_WARN("Failed to open acceptor: [{}:{}]", error.category().name(), error.value());
        finish(0);
        return;
    }
    std::error_code ignored;
    m_acceptor.bind(asio::ip::tcp::endpoint(address, port), error);
    if (error)
    {
        // The host reads this as the reason its open returned 0 (for
        // example a port that another program uses).
        GABLE_LOG_WARN("Failed to bind acceptor on port {}: {} [{}:{}]", port, error.message(),
                       error.category().name(), error.value());
        m_acceptor.close(ignored);
        finish(0);
        return;
    }
    m_acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error)
    {
        GABLE_LOG_WARN("Failed to listen: [{}:{}]", error.category().name(), error.value());
        m_acceptor.close(ignored);
        finish(0);
        return;
    }
    const uint16_t listening = m_acceptor.local_endpoint(ignored).port();
    GABLE_LOG_INFO("Listening for connections on port {}", listening);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        acceptNext();
    }
    finish(listening);
}

void NetworkServer::acceptNext()
{
    if (!m_acceptor.is_open())
        return;
    m_nextSocket.reset();
    m_nextContext = std::make_unique<asio::io_context>();
    m_nextSocket = std::make_unique<asio::ip::tcp::socket>(*m_nextContext);
    m_peer = asio::ip::tcp::endpoint();
    // Waited for and then taken by hand, so that the connection is
    // close-on-exec from its first moment (asio's accept is not).
    m_acceptor.async_wait(asio::ip::tcp::acceptor::wait_read, [this](std::error_code error) {
        if (!error && !acceptKeptFromChildren(m_acceptor, *m_nextSocket, m_peer, error)
            && error == asio::error::would_block) {
            std::lock_guard<std::mutex> lock(m_mutex);
            acceptNext();
            return;
        }
        acceptHandler(error);
    });
}

void NetworkServer::acceptHandler(const std::error_code& error)
{
    if (!error)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_session)
        {
            lock.unlock();
            refuseBusy(*m_nextSocket);
        }
        else
        {
            auto session = std::make_shared<NetworkServerSession>(std::move(m_nextContext), std::move(m_nextSocket),
                                                                  m_peer, m_config);
            m_session = session;
            BusyChangedCallback callback = m_busyChanged;
            lock.unlock();
            GABLE_LOG_INFO("Accepting connection from {}", m_peer.address().to_string());
            std::weak_ptr<NetworkServerSession> weak = session;
            session->finishedCallback = [this, weak] {
                asio::post(m_ioContext, [this, weak] { sessionFinished(weak); });
            };
            session->start();
            if (callback)
                callback(true);
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    acceptNext();
}

void NetworkServer::refuseBusy(asio::ip::tcp::socket& socket)
{
    // The client is told why before the connection closes: a message it
    // reads like any message of a server. A peer that does not take these
    // few bytes at once is not waited for.
    static const std::vector<char> document = NetworkProtocol::messageDocument(
        {NetworkProtocol::Message {"server", "The render server is busy with another client", 16}});
    const std::string header = NetworkProtocol::documentHeader(document.size());
    std::error_code error;
    if (writeAllWithin(socket, header.data(), header.size(), busyWriteLimit, error))
        writeAllWithin(socket, document.data(), document.size(), busyWriteLimit, error);
    std::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

void NetworkServer::sessionFinished(const std::weak_ptr<NetworkServerSession>& session)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Compared without a reference of its own, so that the one released
    // below is the session's last (closeBlocking may hold another for a
    // moment; the session then ends when it lets go).
    if (!m_session || session.owner_before(m_session) || m_session.owner_before(session))
        return;
    const std::string address = m_session->peerAddress();
    std::shared_ptr<NetworkServerSession> ended = std::move(m_session);
    BusyChangedCallback callback = m_busyChanged;
    lock.unlock();
    ended.reset();
    GABLE_LOG_INFO("Disconnected from client {}", address);
    if (callback)
        callback(false);
}

void NetworkServer::close(uint64_t ticket)
{
    // Logged without the lock, as in open.
    if (m_acceptor.is_open())
    {
        GABLE_LOG_INFO("Closing server port...");
        std::error_code error;
        m_acceptor.cancel(error);
        if (error)
            GABLE_LOG_WARN("Error while canceling acceptor: [{}:{}]", error.category().name(), error.value());
        m_acceptor.close(error);
        if (error)
            GABLE_LOG_WARN("Error while closing acceptor: [{}:{}]", error.category().name(), error.value());
        GABLE_LOG_INFO("Server port closed");
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closeDone = std::max(m_closeDone, ticket);
    m_condition.notify_all();
}

void NetworkServer::sendMessagePrivate(const std::string& node, const std::string& text, int type)
{
    std::shared_ptr<NetworkServerSession> session;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        session = m_session;
    }
    if (session)
        session->sendMessage(node, text, type);
}
