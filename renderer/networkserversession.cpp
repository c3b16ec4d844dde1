#include "renderer/networkserversession.h"

#include "core/imagebuffer.h"
#include "gabletypes/gablelog.h"
#include "renderer/corerendernode.h"
#include "renderer/imagebufferserializer.h"
#include "renderer/socketwrite.h"

#include <asio/post.hpp>
#include <asio/write.hpp>

#include <charconv>
#include <chrono>

namespace
{

// A client's scene names the files that its server opens (images, imported
// documents, libraries). They are confined to the folders of
// "server_file_roots" and "library_paths"; a server that listens beyond the
// loopback address and names no roots opens no file at all. A loopback
// server without roots opens files wherever they lie, as a local rendering
// does.
void confineFiles(RenderConfig& config)
{
    const std::string roots = config.getString("server_file_roots", std::string());
    const std::string listen = config.getString("server_listen_address", "127.0.0.1");
    std::error_code error;
    const asio::ip::address_v4 address = asio::ip::make_address_v4(listen, error);
    const bool loopbackOnly = !error && address.is_loopback();
    if (roots.empty() && loopbackOnly)
        return;
    const std::string libraries = config.getString("library_paths", std::string());
    config.set("file_roots_confined", "true");
    config.set("file_roots", roots + (roots.empty() || libraries.empty() ? "" : ";") + libraries);
}

// A time limit in seconds from the settings: the default when the setting
// is absent, not a positive number, or absurdly long.
std::chrono::milliseconds secondsSetting(const RenderConfig& config, const char* key, double fallback)
{
    const std::string text = config.getString(key, std::string());
    double seconds = fallback;
    if (!text.empty() && !NetworkServerSession::readSeconds(text, &seconds))
    {
        GABLE_LOG_WARN("NetworkServerSession : \"{}\" is \"{}\", no number of seconds above 0; {} s are used", key,
                       text, fallback);
        seconds = fallback;
    }
    return std::chrono::milliseconds(int64_t(seconds * 1000.));
}

constexpr int32_t kErrorMessage = 16;

} // namespace

bool NetworkServerSession::readSeconds(const std::string& text, double* seconds)
{
    double value = 0.;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !(value > 0.) || value > 1e6)
        return false;
    *seconds = value;
    return true;
}

// Hands the client's commands to the render node; without a node (before
// start, after it ended) they are dropped.
class NetworkServerSession::NodeTarget : public SessionCommands::Target
{
public:
    explicit NodeTarget(NetworkServerSession& session) : m_session(session) {}
    void load(std::vector<uint8_t> scene) override { with([&](AbstractRenderNode& n) { n.loadAsync(std::move(scene)); }); }
    void startNode(const std::string& name, int32_t index) override
    {
        with([&](AbstractRenderNode& n) { n.startNodeAsync(name, index); });
    }
    void seed(int32_t value) override
    {
        with([&](AbstractRenderNode& n) {
            if (auto* core = dynamic_cast<CoreRenderNode*>(&n))
                core->setSeedAsync(uint32_t(value));
        });
    }
    void bufferUpdate() override { with([](AbstractRenderNode& n) { n.bufferUpdateAsync(); }); }
    void stop() override { with([](AbstractRenderNode& n) { n.stopAsync(); }); }
    void pause() override { with([](AbstractRenderNode& n) { n.pauseAsync(); }); }
    void resume() override { with([](AbstractRenderNode& n) { n.resumeAsync(); }); }
    void pixelPick(int32_t x, int32_t y, uint64_t id) override
    {
        with([&](AbstractRenderNode& n) { n.pixelPickAsync(x, y, id); });
    }

private:
    template <typename F>
    void with(F&& f)
    {
        if (m_session.isSocketOk() && m_session.m_node)
            f(*m_session.m_node);
    }
    NetworkServerSession& m_session;
};

NetworkServerSession::NetworkServerSession(std::unique_ptr<asio::io_context> context,
                                           std::unique_ptr<asio::ip::tcp::socket> socket,
                                           const asio::ip::tcp::endpoint& peer, const RenderConfig& config)
    : m_context(std::move(context))
    , m_socket(std::move(socket))
    , m_peer(peer)
    , m_workGuard(asio::make_work_guard(*m_context))
    , m_timer(*m_context)
    , m_trustTimer(*m_context)
    , m_idleTimer(*m_context)
    , m_lingerTimer(*m_context)
    , m_endTimer(*m_context)
    , m_receiveBuffer(65536)
    , m_config(config)
{
    // The render node never sees the secret.
    m_commands = std::make_unique<SessionCommands>(m_config.getString("server_secret", std::string()));
    m_config.erase("server_secret");
    confineFiles(m_config);
    m_authTimeout = secondsSetting(m_config, "server_auth_timeout", defaultAuthTimeout);
    m_idleTimeout = secondsSetting(m_config, "server_idle_timeout", defaultIdleTimeout);
    m_serializer = std::make_unique<ThreadedImageBufferSerializer>(
        [this](std::vector<char>&& bytes) { queueData(std::move(bytes)); });
    m_serializer->serializedCallback = [this] { post([this] { sendQueuedData(); }); };
    m_thread = std::thread([this] { m_context->run(); });
}

NetworkServerSession::~NetworkServerSession()
{
    m_closing = true;
    m_workGuard.reset();
    m_context->stop();
    if (m_thread.joinable())
        m_thread.join();
    if (isSocketOk())
    {
        GABLE_LOG_WARN("Client session destroyed while socket open");
        closeSocket();
    }
    if (m_node)
    {
        GABLE_LOG_WARN("Client session destroyed while renderer still active");
        // The node goes first: its buffer handler feeds the serializer.
        m_node.reset();
    }
    m_serializer.reset();
}

void NetworkServerSession::post(std::function<void()> task)
{
    asio::post(*m_context, std::move(task));
}

std::string NetworkServerSession::peerAddress() const
{
    return m_peer.address().to_string();
}

void NetworkServerSession::start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_node)
        return;
    GABLE_LOG_INFO("NetworkServerSession : Starting a new local renderer");
    m_node = std::make_unique<CoreRenderNode>(m_config);
    ThreadedImageBufferSerializer* serializer = m_serializer.get();
    m_node->bufferHandler = [serializer](const ImageBuffer& buffer) { serializer->serializeImageBuffer(buffer); };
    m_node->messageHandler = [this](const std::string& node, const std::string& text, int32_t type) {
        sendMessage(node, text, type);
    };
    m_node->feedbackHandler = [this](const std::string& text) { post([this, text] { sendFeedback(text); }); };
    m_node->nodeReadyHandler = [this](double haltTime, double haltSpp, const std::string& address) {
        post([this, haltTime, haltSpp, address] { relayNodeReady(haltTime, haltSpp, address); });
    };
    m_node->stateChangedHandler = [this](AbstractRenderNode::State state) {
        post([this, state] { rendererStateChanged(int(state)); });
    };
    m_node->runThread();
    post([this] { startPrivate(); });
}

void NetworkServerSession::stop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_node)
        return;
    // The node's end reaches the session thread, which may be waiting to
    // write to a client that does not read.
    m_closing = true;
    m_node->stopAsync();
    if (!m_condition.wait_for(lock, std::chrono::seconds(30), [this] { return m_ended; }))
        GABLE_LOG_WARN("NetworkServerSession::stop : the render node did not end within 30 s");
}

void NetworkServerSession::sendMessage(const std::string& node, const std::string& text, int type)
{
    post([this, node, text, type] { sendMessagePrivate(node, text, type); });
}

void NetworkServerSession::queueData(std::vector<char>&& bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        // A client that takes its results more slowly than the render makes
        // them would let the queue grow without end: past the bound the
        // connection ends instead (a write blocked on that client ends by
        // its own time limit).
        if (m_queuedBytes + bytes.size() > maxQueuedBytes)
        {
            if (!m_queueOverflow)
                GABLE_LOG_ERROR("NetworkServerSession::queueData : the client does not take its results, "
                                "more than {} bytes wait; the connection ends",
                                maxQueuedBytes);
            m_queueOverflow = true;
            post([this] { closeSocket(); });
            return;
        }
        m_queuedBytes += bytes.size();
        m_queue.push_back(QueuedPacket {m_nextPacketId++, 0, std::move(bytes)});
    }
    post([this] { sendQueuedData(); });
}

void NetworkServerSession::startPrivate()
{
    sendData(NetworkProtocol::helloDocument(std::string()));
    // A peer that never presents itself must not keep the only session.
    m_trustTimer.expires_after(m_authTimeout);
    m_trustTimer.async_wait([this](const std::error_code& error) {
        if (error || m_refused || m_commands->trusted() || !isSocketOk())
            return;
        const std::string what = m_commands->needsSecret() ? "no secret" : "no command";
        refuse({"The render server closed the connection: " + what + " within its time limit",
                what + " within " + std::to_string(double(m_authTimeout.count()) / 1000.) + " s"});
    });
    armIdleTimer();
    asyncReceiveSome();
}

void NetworkServerSession::armIdleTimer()
{
    m_idleTimer.expires_after(m_idleTimeout);
    m_idleTimer.async_wait([this](const std::error_code& error) { idleTimerExpired(error); });
}

void NetworkServerSession::idleTimerExpired(const std::error_code& error)
{
    if (error || m_refused || !isSocketOk())
        return;
    // A client that waits for its rendering sends nothing for a while.
    const AbstractRenderNode::State state = m_node ? m_node->state() : AbstractRenderNode::Idle;
    if (state == AbstractRenderNode::Loading || state == AbstractRenderNode::Rendering
        || state == AbstractRenderNode::Paused || state == AbstractRenderNode::Stopping)
    {
        armIdleTimer();
        return;
    }
    refuse({"The render server closed the connection: nothing was received within its idle time limit",
            "nothing received for " + std::to_string(double(m_idleTimeout.count()) / 1000.) + " s"});
}

void NetworkServerSession::refuse(const SessionCommands::Refusal& refusal)
{
    if (m_refused || !isSocketOk())
        return;
    GABLE_LOG_WARN("NetworkServerSession : closing the connection of {}: {}", peerAddress(), refusal.log);
    // Pending messages first, then the reason, in one document.
    m_pending.push_back(NetworkProtocol::Message {"server", refusal.client, kErrorMessage});
    flushMessages(std::error_code());
    m_refused = true;
    m_trustTimer.cancel();
    m_idleTimer.cancel();
    if (m_node)
        m_node->stopAsync();
    // Our side ends now; the socket closes when the client has gone, so that
    // what it still sends cannot reset the connection before it has read
    // why.
    std::error_code ignored;
    m_socket->shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    m_lingerTimer.expires_after(lingerTime);
    m_lingerTimer.async_wait([this](const std::error_code& error) {
        if (!error && isSocketOk())
            closeSocket();
    });
}

void NetworkServerSession::asyncReceiveSome()
{
    // A socket that is gone before a receive was asked for (a client that
    // left before it was greeted makes the greeting fail) gives no receive
    // whose failure would end the session: it ends here, or the server
    // would stay busy with no client.
    if (!isSocketOk())
    {
        finish();
        return;
    }
    m_socket->async_read_some(asio::buffer(m_receiveBuffer),
                              [this](const std::error_code& error, size_t count) { dataReceived(error, count); });
}

void NetworkServerSession::dataReceived(const std::error_code& error, size_t count)
{
    if (count > 0 && isSocketOk() && !m_refused)
    {
        armIdleTimer();
        NodeTarget target(*this);
        const SessionCommands::Refusal refusal = m_commands->feed(m_receiveBuffer.data(), count, target);
        if (m_commands->trusted())
            m_trustTimer.cancel();
        if (refusal)
            refuse(refusal);
    }
    if (!error && isSocketOk())
    {
        asyncReceiveSome();
        return;
    }
    if (isSocketOk())
        closeSocket();
    finish();
}

void NetworkServerSession::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    if (finishedCallback)
        finishedCallback();
}

bool NetworkServerSession::write(const char* data, size_t size)
{
    // A refused client has been told why: nothing follows.
    if (!isSocketOk() || m_refused)
        return false;
    std::error_code error;
    if (writeAllWithin(*m_socket, data, size, networkWriteIdleLimit, error, &m_closing, closingWriteLimit))
        return true;
    GABLE_LOG_WARN("Socket write attempt of {} bytes failed [{}:{}]", size, error.category().name(),
                   error.value());
    // After a partial write the client could no longer find the packet
    // boundaries: the connection ends here, and the failed receive then ends
    // the session.
    closeSocket();
    return false;
}

void NetworkServerSession::sendData(const std::vector<char>& document)
{
    if (document.empty())
    {
        GABLE_LOG_ERROR("NetworkServerSession::sendData : a document could not be written, it is not sent");
        return;
    }
    const std::string header = NetworkProtocol::documentHeader(document.size());
    if (write(header.data(), header.size()))
        write(document.data(), document.size());
}

void NetworkServerSession::sendQueuedData()
{
    if (!isSocketOk())
        return;
    QueuedPacket* packet;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (m_queue.empty())
            return;
        packet = &m_queue.front();
    }
    if (packet->sent == 0)
    {
        const std::string header = NetworkProtocol::dataHeader(packet->bytes.size(), packet->id);
        if (!write(header.data(), header.size()))
            return;
    }
    const uint64_t length = std::min<uint64_t>(packet->bytes.size() - packet->sent, NetworkProtocol::maxSlice);
    const std::string header = NetworkProtocol::sliceHeader(length, packet->id);
    if (!write(header.data(), header.size()) || !write(packet->bytes.data() + packet->sent, length))
        return;
    bool more;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        packet->sent += length;
        if (packet->sent >= packet->bytes.size())
        {
            m_queuedBytes -= packet->bytes.size();
            m_queue.pop_front();
        }
        more = !m_queue.empty();
    }
    if (more)
        post([this] { sendQueuedData(); });
    else
        closeWhenSent();
}

void NetworkServerSession::closeWhenSent()
{
    if (!m_closeWhenSent || !isSocketOk())
        return;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (!m_queue.empty())
            return;
    }
    closeSocket();
}

void NetworkServerSession::sendFeedback(const std::string& text)
{
    if (!m_node)
        return;
    sendData(NetworkProtocol::feedbackDocument(text));
}

void NetworkServerSession::relayNodeReady(double haltTime, double haltSpp, const std::string& address)
{
    sendData(NetworkProtocol::nodeReadyDocument(haltTime, haltSpp, address));
}

void NetworkServerSession::sendMessagePrivate(const std::string& node, const std::string& text, int type)
{
    if (!isSocketOk() || m_refused)
        return;
    m_pending.push_back(NetworkProtocol::Message {node, text, type});
    if (m_pending.size() > 10000)
        flushMessages(std::error_code());
    else if (!m_flushArmed)
    {
        // Armed by the first message of a batch and not pushed back by the
        // next ones: messages that keep coming faster than the flush time
        // still go out every 100 ms, not only once they stop.
        m_flushArmed = true;
        m_timer.expires_after(std::chrono::milliseconds(100));
        m_timer.async_wait([this](const std::error_code& error) {
            m_flushArmed = false;
            flushMessages(error);
        });
    }
}

void NetworkServerSession::flushMessages(const std::error_code& error)
{
    if (error)
        return;
    const std::vector<char> document = NetworkProtocol::messageDocument(m_pending);
    m_pending.clear();
    sendData(document);
}

void NetworkServerSession::rendererStateChanged(int state)
{
    if (state != AbstractRenderNode::Stopped)
        return;
    m_trustTimer.cancel();
    m_idleTimer.cancel();
    std::unique_ptr<AbstractRenderNode> node;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        node = std::move(m_node);
    }
    // The node first: joining it guarantees its buffer handler no longer
    // reaches the serializer. The serializer then encodes what the node
    // delivered last (its final result) before it goes.
    node.reset();
    if (m_serializer)
        m_serializer->finish();
    m_serializer.reset();
    flushMessages(std::error_code());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
    }
    m_condition.notify_all();
    if (isSocketOk() && !m_refused)
    {
        GABLE_LOG_INFO("Disconnecting from client at {}...", peerAddress());
        // Results still queued go out first: a connection closed in the
        // middle of one would lose the samples of the node's last delta. A
        // client that stops reading ends the connection by the write time
        // limits.
        m_endTimer.expires_after(std::chrono::milliseconds(200));
        m_endTimer.async_wait([this](const std::error_code& error) {
            if (error)
                return;
            m_closeWhenSent = true;
            closeWhenSent();
        });
    }
}

void NetworkServerSession::closeSocket()
{
    std::error_code error;
    m_socket->shutdown(asio::ip::tcp::socket::shutdown_both, error);
    if (error)
        GABLE_LOG_DEBUG("Socket shutdown attempt [{}:{}]", error.category().name(), error.value());
    m_socket->close(error);
    if (error)
        GABLE_LOG_ERROR("Socket closing attempt [{}:{}]", error.category().name(), error.value());
}

bool NetworkServerSession::isSocketOk() const
{
    if (!m_socket)
    {
        GABLE_LOG_TRACE("Socket does not exist");
        return false;
    }
    return m_socket->is_open();
}
