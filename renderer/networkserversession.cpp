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

// Equal length and equal bytes, in a time that does not depend on where the
// first difference lies.
bool sameSecret(const std::vector<uint8_t>& given, const std::string& secret)
{
    unsigned difference = given.size() == secret.size() ? 0u : 1u;
    for (size_t i = 0; i < secret.size(); ++i)
        difference |= unsigned(uint8_t(secret[i]) ^ (i < given.size() ? given[i] : 0u));
    return difference == 0;
}

template <typename T>
bool readInteger(std::string_view text, T* value)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    if (text.empty())
        return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), *value, 10);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

std::vector<std::string_view> splitAt(std::string_view text, char separator)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

} // namespace

NetworkServerSession::NetworkServerSession(std::unique_ptr<asio::io_context> context,
                                           std::unique_ptr<asio::ip::tcp::socket> socket,
                                           const asio::ip::tcp::endpoint& peer, const RenderConfig& config)
    : m_context(std::move(context))
    , m_socket(std::move(socket))
    , m_peer(peer)
    , m_workGuard(asio::make_work_guard(*m_context))
    , m_timer(*m_context)
    , m_receiveBuffer(65536)
    , m_config(config)
{
    m_secret = m_config.getString("server_secret", std::string());
    m_config.erase("server_secret");
    m_authenticated = m_secret.empty();
    m_serializer = std::make_unique<ThreadedImageBufferSerializer>(
        [this](std::vector<char>&& bytes) { queueData(std::move(bytes)); });
    m_serializer->serializedCallback = [this] { post([this] { sendQueuedData(); }); };
    m_thread = std::thread([this] { m_context->run(); });
}

NetworkServerSession::~NetworkServerSession()
{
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
    asyncReceiveSome();
}

void NetworkServerSession::asyncReceiveSome()
{
    if (!isSocketOk())
        return;
    m_socket->async_read_some(asio::buffer(m_receiveBuffer),
                              [this](const std::error_code& error, size_t count) { dataReceived(error, count); });
}

void NetworkServerSession::dataReceived(const std::error_code& error, size_t count)
{
    if (count > 0 && isSocketOk())
    {
        std::vector<NetworkProtocol::CommandReader::Command> commands;
        const bool ok = m_reader.feed(m_receiveBuffer.data(), count, &commands);
        for (const auto& command : commands)
            if (isSocketOk())
                executeCommand(command);
        if (!ok)
        {
            GABLE_LOG_WARN("NetworkServerSession::dataReceived : closing the connection of {}: {}", peerAddress(),
                           m_reader.error());
            closeSocket();
        }
    }
    if (!error && isSocketOk())
    {
        asyncReceiveSome();
        return;
    }
    if (isSocketOk())
        closeSocket();
    if (!m_finished)
    {
        m_finished = true;
        if (finishedCallback)
            finishedCallback();
    }
}

void NetworkServerSession::executeCommand(const NetworkProtocol::CommandReader::Command& command)
{
    if (!m_authenticated)
    {
        if (command.word != "auth")
        {
            GABLE_LOG_WARN("NetworkServerSession::executeCommand : \"{}\" from {} before the secret, closing the "
                           "connection",
                           command.word, peerAddress());
            closeSocket();
            return;
        }
        if (sameSecret(command.payload, m_secret))
        {
            m_authenticated = true;
            return;
        }
        GABLE_LOG_WARN("NetworkServerSession::executeCommand : wrong secret from {}, closing the connection",
                       peerAddress());
        closeSocket();
        return;
    }
    if (!m_node)
        return;
    const std::string& word = command.word;
    if (word == "load")
        m_node->loadAsync(command.payload);
    else if (word == "startnode")
    {
        const std::vector<std::string_view> fields = NetworkProtocol::splitBlanks(command.args);
        const std::string name = fields.empty() ? std::string() : std::string(fields[0]);
        int32_t index = 0;
        if (fields.size() > 1 && !readInteger(fields[1], &index))
            return;
        m_node->startNodeAsync(name, index);
    }
    else if (word == "bufferupdate")
        m_node->bufferUpdateAsync();
    else if (word == "stop")
        m_node->stopAsync();
    else if (word == "pause")
        m_node->pauseAsync();
    else if (word == "resume")
        m_node->resumeAsync();
    else if (word == "pickmat")
    {
        const std::vector<std::string_view> fields = splitAt(command.args, ',');
        int32_t x = 0, y = 0;
        uint64_t id = 0;
        if (fields.size() < 2 || !readInteger(fields[0], &x) || !readInteger(fields[1], &y))
            return;
        if (fields.size() > 2 && !readInteger(fields[2], &id))
            return;
        m_node->pixelPickAsync(x, y, id);
    }
}

bool NetworkServerSession::write(const char* data, size_t size)
{
    if (!isSocketOk())
        return false;
    std::error_code error;
    if (writeAllWithin(*m_socket, data, size, networkWriteIdleLimit, error))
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
    if (!isSocketOk())
        return;
    m_pending.push_back(NetworkProtocol::Message {node, text, type});
    if (m_pending.size() <= 10000)
    {
        m_timer.expires_after(std::chrono::milliseconds(100));
        m_timer.async_wait([this](const std::error_code& error) { flushMessages(error); });
    }
    else
        flushMessages(std::error_code());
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
    std::unique_ptr<AbstractRenderNode> node;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        node = std::move(m_node);
    }
    // The node first: joining it guarantees its buffer handler no longer
    // reaches the serializer.
    node.reset();
    m_serializer.reset();
    flushMessages(std::error_code());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
    }
    m_condition.notify_all();
    if (isSocketOk())
    {
        GABLE_LOG_INFO("Disconnecting from client at {}...", peerAddress());
        m_timer.expires_after(std::chrono::milliseconds(200));
        m_timer.async_wait([this](const std::error_code&) {
            if (isSocketOk())
                closeSocket();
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
