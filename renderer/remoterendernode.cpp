/*
 * Runs a rendering on a render server over one TCP connection and presents it to the host through
 * handlers and state changes. load keeps the scene and connects; the scene is sent once the
 * server's "hello" arrives. From then on asyncReceiveSome and dataReceived take turns:
 * processReceivedData cuts the byte stream into header lines and bodies, parseDocument joins
 * slices, and parsePacket acts on the elements of each document. Commands go the other way through
 * sendCommand, as blocking writes. m_connected is the shared switch: once it is false, sends,
 * timers and late completions do nothing, and m_remainingBytes tells whether the stream stands in
 * a body or at a header.
 */
#include "renderer/remoterendernode.h"

#include "core/imagebuffer.h"
#include "files/lyric/bufferstream.h"
#include "gableio/gablereader.h"
#include "gabletypes/gablelog.h"
#include "renderer/networkprotocol.h"
#include "renderer/socketwrite.h"
#include "renderer/networkserver.h"

#include <asio/connect.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>
#include <random>

namespace
{

// Taken from the steady clock, so a change of the system time cannot disturb the spacing of the
// progress reports.
int64_t nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Each digit takes the low four bits of one draw, so the 32 hexadecimal digits hold 128 bits.
std::string randomSecret()
{
    std::random_device device;
    static const char digits[] = "0123456789abcdef";
    std::string secret;
    for (int i = 0; i < 32; ++i)
        secret += digits[device() & 15u];
    return secret;
}

// Takes names and dotted IPv4 addresses. An empty text, a blank, an underscore or any character
// outside ASCII letters, digits, '-' and '.' is refused.
bool validHost(const std::string& host)
{
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

// These use the same scale as the "type" of a server's message element: parsePacket logs 8 and
// above as a warning, 16 and above as an error.
constexpr int32_t kInfoMessage = 4;
constexpr int32_t kWarningMessage = 8;
constexpr int32_t kErrorMessage = 16;

} // namespace

// Only reads the settings and, for a local server, opens its port. No connection is made before
// load, so an invalid address is remembered here and reported to the host then.
RemoteRenderNode::RemoteRenderNode(const RenderConfig& config)
    : m_disconnectTimer(eventLoop())
    , m_timeoutTimer(eventLoop())
    , m_reconnectTimer(eventLoop())
    , m_helloTimer(eventLoop())
    , m_socket(eventLoop())
{
    m_helloTimeout = std::chrono::milliseconds(int64_t(1000. * defaultHelloTimeout));
    const std::string helloText = config.getString("remote_hello_timeout", std::string());
    if (!helloText.empty())
    {
        double seconds = 0.;
        const auto result = std::from_chars(helloText.data(), helloText.data() + helloText.size(), seconds);
        // The whole text must be one number: "2.5" gives 2500 ms, while "5s" leaves the 's' unread
        // and falls back to the default. The upper bound keeps the conversion to milliseconds in
        // range, and a NaN fails both comparisons.
        if (result.ec == std::errc() && result.ptr == helloText.data() + helloText.size() && seconds > 0.
            && seconds <= 1e6)
            m_helloTimeout = std::chrono::milliseconds(int64_t(seconds * 1000.));
        else
            GABLE_LOG_WARN("RemoteRenderNode : \"remote_hello_timeout\" is \"{}\", no number of seconds above 0; {} s "
                           "are used",
                           helloText, defaultHelloTimeout);
    }
    if (config.getBool("local_remote_server"))
    {
        // The node's own server listens on the loopback address only and
        // takes nobody but this node.
        m_secret = randomSecret();
        RenderConfig serverConfig = config;
        // The server gets its own copy of the settings without this entry, so whatever reads that
        // copy does not find a request for yet another local server.
        serverConfig.erase("local_remote_server");
        serverConfig.erase("server_listen_address");
        serverConfig.set("server_secret", m_secret);
        m_localServer = std::make_unique<NetworkServer>(serverConfig);
        m_host = "localhost";
        // The port the server reports is the one to connect to. connectToServer takes 0 to mean
        // that no port could be opened.
        m_port = m_localServer->openBlocking(0);
        return;
    }
    // Reached only without a local server, which returned above; with one, "remote_secret", "seed"
    // and "remote_host" are not read and m_seed stays empty.
    m_secret = config.getString("remote_secret", std::string());
    const std::string seedText = config.getString("seed", std::string());
    int32_t seed = 0;
    const auto seedRead = std::from_chars(seedText.data(), seedText.data() + seedText.size(), seed);
    // The seed is kept as the number's plain decimal text, so "007" becomes "7". Text that is not
    // entirely a 32-bit integer leaves m_seed empty, and startNode then sends no seed.
    if (!seedText.empty() && seedRead.ec == std::errc() && seedRead.ptr == seedText.data() + seedText.size())
        m_seed = std::to_string(seed);
    const std::string text = config.getString("remote_host", std::string());
    std::vector<std::string> parts;
    // Splits at colons and drops empty parts: "render1:7000" gives two parts, "render1:" just one.
    // The step past the last part makes start exceed the text's size, which ends the loop.
    for (size_t start = 0; start <= text.size();)
    {
        size_t end = text.find(':', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    uint64_t port = NetworkProtocol::defaultPort;
    // A lone host name gets the default port. The limit of 65535 lets the port fit the 16-bit cast
    // below, and three or more parts, as in a written-out IPv6 address, are refused.
    bool ok = parts.size() == 1
        || (parts.size() == 2 && NetworkProtocol::readDecimal(parts[1], 65535, &port) && port > 0);
    if (ok)
    {
        m_host = parts[0];
        m_port = uint16_t(port);
    }
    if (!ok || !validHost(m_host))
    {
        // An empty m_host is the mark of an unusable address that connectToServer checks;
        // m_addressText keeps the original text for the message to the host.
        m_host.clear();
        m_addressText = text;
        GABLE_LOG_WARN("The server address \"{}\" is invalid", text);
    }
}

// The empty node name marks the message as coming from this node itself, not from one on the
// server. Without a handler the text is dropped, so callers log separately what must be kept.
void RemoteRenderNode::tellHost(int32_t type, const std::string& text)
{
    if (messageHandler)
        messageHandler(std::string(), text, type);
}

// The order matters: the thread ends first, then this side's socket closes, and only then is the
// local server shut down, so this node's connection is no longer open while closeBlocking waits.
RemoteRenderNode::~RemoteRenderNode()
{
    // No task or completion of this node may run while its parts go.
    shutdownThread();
    std::error_code ignored;
    m_socket.close(ignored);
    if (m_localServer)
    {
        m_localServer->closeBlocking();
        m_localServer.reset();
    }
    GABLE_LOG_TRACE("RemoteRenderNode destroyed");
}

// Works once per node, since nothing here returns the state to Idle. Loading must be set before
// connectToServer, which does nothing in another state, and the bytes stay in m_sceneData until
// the server's greeting.
void RemoteRenderNode::load(std::vector<uint8_t> bytes)
{
    if (state() != Idle)
        return;
    setState(Loading);
    m_sceneData = std::move(bytes);
    m_picksBeforeLoad.clear();
    connectToServer();
}

// The arguments are separated by blanks, with the seed as an optional third field: index 2 and
// seed 42 give "<address> 2 42", and without a seed "<address> 2".
void RemoteRenderNode::startNode(const std::string& address, int32_t index)
{
    // A server of an older version reads the node name and the index only.
    sendCommand("startnode", address + " " + std::to_string(index) + (m_seed.empty() ? "" : " " + m_seed), {});
    // The server renders from now on, although its first statistics come
    // only a second later: results may be asked for, and a stop fetches
    // what it rendered rather than dropping the connection.
    if (state() == Loading && m_connected && m_greeted)
        setState(Rendering);
}

void RemoteRenderNode::bufferUpdate()
{
    // One request is outstanding at a time. The flag falls when a "buffer" element arrives or when
    // the 3 s timeout expires, so an unanswered request does not block later ones for good.
    if (m_bufferUpdatePending || (state() != Rendering && state() != Paused))
        return;
    sendCommand("bufferupdate", std::string(), {});
    m_bufferUpdatePending = true;
    startTimeout();
}

// Only passes the wish on: state() is not changed here, and without a connection the command is
// dropped.
void RemoteRenderNode::pause()
{
    sendCommand("pause", std::string(), {});
}

void RemoteRenderNode::resume()
{
    sendCommand("resume", std::string(), {});
}

void RemoteRenderNode::pixelPick(int32_t x, int32_t y, uint64_t id)
{
    std::string args = std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(id);
    // A scene still held in m_sceneData has not been sent, so the server could not answer yet. The
    // pick waits and follows the "load" command; once the scene is out, picks go straight to the
    // server.
    if (state() == Loading && !m_sceneData.empty())
        m_picksBeforeLoad.push_back(std::move(args));
    else
        sendCommand("pickmat", args, {});
}

// Before rendering there is no result to wait for, so the connection is dropped at once. Later the
// node goes to Stopping and keeps receiving, so that the last result still comes in; the server
// closing the connection then completes the stop. A repeated call while Stopping or Stopped does
// nothing.
void RemoteRenderNode::stop()
{
    switch (state())
    {
    case Loading:
        if (m_connected)
        {
            sendCommand("stop", std::string(), {});
            disconnectFromServer();
        }
        setState(Stopped);
        break;
    case Rendering:
    case ConnectionLost:
    case Paused:
        if (m_connected)
        {
            armStoppingTimer();
            setState(Stopping);
            sendCommand("stop", std::string(), {});
        }
        else
            setState(Stopped);
        break;
    case Idle:
        setState(Stopped);
        break;
    default:
        break;
    }
}

// Writes the whole record before returning, so records keep the order of the calls. Callers are
// not told of a failure: without a connection the command is dropped, and a failed write shuts the
// socket down.
void RemoteRenderNode::sendCommand(const char* word, const std::string& args, const std::vector<uint8_t>& payload)
{
    if (!m_connected)
        return;
    const std::vector<char> record = NetworkProtocol::commandRecord(word, args, payload);
    std::error_code error;
    // Once the owner wants the node to stop, a server that takes no bytes
    // holds the node only briefly.
    if (!writeAllWithin(m_socket, record.data(), record.size(), networkWriteIdleLimit, error, &stopRequested(),
                        stoppingWriteLimit))
    {
        GABLE_LOG_WARN("Error sending command to server");
        // A record cut short leaves the server unable to find the next one:
        // the connection ends, and the failed receive ends the node.
        std::error_code ignored;
        m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    }
}

// Called by load and again by the reconnect timer. The state is checked because the node may have
// been stopped during the wait.
void RemoteRenderNode::connectToServer()
{
    if (state() != Loading)
        return;
    if (m_host.empty() || m_port == 0)
    {
        // The reason was logged when the node was made; the host hears it
        // now that it renders.
        tellHost(kErrorMessage, m_localServer ? std::string("The render server of this process could not open a port")
                                              : "The server address \"" + m_addressText + "\" is invalid");
        setState(Stopped);
        return;
    }
    asio::ip::tcp::resolver resolver(eventLoop());
    std::error_code error;
    // The lookup blocks the calling thread. The address_configured flag limits the results to
    // address families that this machine has configured.
    const auto results = resolver.resolve(m_host, std::to_string(m_port), asio::ip::resolver_base::address_configured,
                                          error);
    if (error)
    {
        GABLE_LOG_WARN("Host name \"{}\" resolve failed [{}:{}]", m_host, error.category().name(), error.value());
        tellHost(kErrorMessage, "The render server's host name \"" + m_host + "\" could not be resolved: "
                                    + error.message());
        setState(Stopped);
        return;
    }
    if (results.empty())
    {
        GABLE_LOG_WARN("Could not find host address for \"{}\"", m_host);
        tellHost(kErrorMessage, "Could not find host address for \"" + m_host + "\"");
        setState(Stopped);
        return;
    }
    asio::ip::tcp::endpoint endpoint = results.begin()->endpoint();
    for (const auto& entry : results)
        if (entry.endpoint().address().is_v4())
            endpoint = entry.endpoint();
    // Opened here rather than by connect, so that no program the host starts
    // inherits the connection.
    if (!m_socket.is_open())
        openKeptFromChildren(m_socket, endpoint.protocol(), error);
    if (!error)
        m_socket.connect(endpoint, error);
    // Covers a failed open as well as a failed connect. The state stays Loading, so the attempts
    // go on every 10 s until one succeeds or the node is stopped.
    if (error)
    {
        GABLE_LOG_WARN("Unable to connect to {} port {} ([{}:{}]), retrying", m_host, m_port,
                       error.category().name(), error.value());
        tellHost(kWarningMessage, "Unable to connect to the render server " + endpointText() + " (" + error.message()
                                      + "), retrying in 10 s");
        std::error_code ignored;
        // The next attempt opens the socket anew, since it may resolve to an endpoint of another
        // protocol.
        m_socket.close(ignored);
        m_connected = false;
        m_reconnectTimer.expires_after(std::chrono::seconds(10));
        m_reconnectTimer.async_wait([this](const std::error_code& e) {
            if (!e)
                connectToServer();
        });
        return;
    }
    GABLE_LOG_INFO("Connected to {} port {}", m_host, m_port);
    m_connected = true;
    // 64 KiB to begin with; asyncReceiveSome doubles it when unread bytes fill it.
    m_receiveBuffer.assign(65536, 0);
    m_readPos = m_writePos = 0;
    // A peer that takes the connection but never greets (no render server,
    // or one that has stopped working) must not keep the rendering waiting.
    m_helloTimer.expires_after(m_helloTimeout);
    m_helloTimer.async_wait([this](const std::error_code& e) {
        // Cancelling a timer cannot recall a completion that is already queued, so the conditions
        // are checked again here and a late one does nothing.
        if (e || m_greeted || !m_connected || state() != Loading)
            return;
        GABLE_LOG_WARN("RemoteRenderNode : the server {} sent no greeting within {} s", endpointText(),
                       double(m_helloTimeout.count()) / 1000.);
        tellHost(kErrorMessage, "The render server " + endpointText() + " did not answer within "
                                    + std::to_string(int64_t(m_helloTimeout.count() / 1000)) + " s");
        disconnectFromServer();
    });
    asyncReceiveSome();
}

// The receive still under way completes with an error afterwards; dataReceived then finds
// m_connected false and returns, so the host gets no additional message about a closed connection.
// A second call does nothing.
void RemoteRenderNode::disconnectFromServer()
{
    if (!m_connected)
        return;
    cancelTimeout();
    m_helloTimer.cancel();
    GABLE_LOG_WARN("Force disconnect...");
    std::error_code error;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, error);
    m_socket.close(error);
    m_connected = false;
    setState(Stopped);
}

// Limits silence, not the whole stop: setting a new expiry cancels the earlier wait, and
// processReceivedData calls this for every arrival while Stopping. A large last result may
// therefore take longer than stoppingSilence, as long as bytes keep coming.
void RemoteRenderNode::armStoppingTimer()
{
    m_disconnectTimer.expires_after(stoppingSilence);
    m_disconnectTimer.async_wait([this](const std::error_code& error) {
        if (error || !m_connected)
            return;
        // The server's last result (what it rendered since the last update)
        // never came: the host's result lacks it, and the host hears so.
        GABLE_LOG_WARN("RemoteRenderNode : the server {} sent nothing for {} s after it was asked to stop",
                       endpointText(), stoppingSilence.count());
        tellHost(kWarningMessage, "The render server " + endpointText() + " sent nothing for "
                                      + std::to_string(stoppingSilence.count())
                                      + " s after it was asked to stop; what it rendered since its last result "
                                        "is left out");
        disconnectFromServer();
    });
}

// Starting again replaces the earlier wait. While m_timeoutActive is set, any bytes received
// restart the 3 s, so a slow but moving transfer does not count as lost.
void RemoteRenderNode::startTimeout()
{
    m_timeoutTimer.expires_after(std::chrono::seconds(3));
    m_timeoutTimer.async_wait([this](const std::error_code& error) {
        if (error || (state() != Rendering && state() != Paused))
            return;
        setState(ConnectionLost);
        m_timeoutActive = false;
        // The request counts as given up, so bufferUpdate can ask again once the server has
        // answered and the state is back to Rendering.
        m_bufferUpdatePending = false;
        // The connection stays open and the node waits for the server; its
        // host would otherwise see a rendering that no longer progresses
        // and not know why.
        GABLE_LOG_WARN("RemoteRenderNode : the server {} does not answer", endpointText());
        tellHost(kWarningMessage, "The render server " + endpointText()
                                      + " does not answer; its part of the rendering waits for it");
    });
    m_timeoutActive = true;
}

void RemoteRenderNode::cancelTimeout()
{
    m_timeoutTimer.cancel();
    m_timeoutActive = false;
}

// Unread bytes move to the front first, for example 200 bytes at 100 to 300 go to 0 to 200. If the
// buffer is still full it doubles, so the read below always has room. Moving and resizing are
// possible because no other read is under way that points into the buffer.
void RemoteRenderNode::asyncReceiveSome()
{
    if (m_readPos > 0)
    {
        std::memmove(m_receiveBuffer.data(), m_receiveBuffer.data() + m_readPos, m_writePos - m_readPos);
        m_writePos -= m_readPos;
        m_readPos = 0;
    }
    if (m_writePos == m_receiveBuffer.size())
        m_receiveBuffer.resize(m_receiveBuffer.size() * 2);
    m_socket.async_read_some(asio::buffer(m_receiveBuffer.data() + m_writePos, m_receiveBuffer.size() - m_writePos),
                             [this](const std::error_code& error, size_t bytes) { dataReceived(error, bytes); });
}

void RemoteRenderNode::dataReceived(const std::error_code& error, size_t bytes)
{
    // Bytes that came along with an error are used before the error is handled. Processing them
    // may itself end the connection, hence the check of m_connected that follows.
    if (bytes > 0 && m_connected)
    {
        m_writePos += bytes;
        processReceivedData();
    }
    if (!m_connected)
        return;
    if (!error)
    {
        asyncReceiveSome();
        return;
    }
    // The closing is done here rather than through disconnectFromServer, which would set Stopped
    // before the message below could be chosen by the old state.
    cancelTimeout();
    m_helloTimer.cancel();
    std::error_code ignored;
    m_socket.close(ignored);
    m_connected = false;
    // After a stop the server closes the connection as the end of the job;
    // at any other time the host has lost its server.
    if (state() != Stopping)
    {
        GABLE_LOG_WARN("RemoteRenderNode : the server {} closed the connection", endpointText());
        // What the server rendered since its last result went with it.
        tellHost(kErrorMessage, "The render server " + endpointText() + " closed the connection"
                                    + (state() == Rendering || state() == ConnectionLost || state() == Paused
                                           ? "; what it rendered since its last result is left out"
                                           : ""));
    }
    setState(Stopped);
}

// Leaves the connection closed and the node Stopped, so a caller must return at once and not read
// on in the stream.
void RemoteRenderNode::protocolError(const std::string& what)
{
    GABLE_LOG_WARN("RemoteRendererPrivate::incomingData : {}", what);
    tellHost(kErrorMessage, "The render server " + endpointText() + " sent data this renderer cannot read (" + what
                                + "); the connection was ended");
    disconnectFromServer();
}

// Handles whatever has arrived, which may be part of a line, part of a body or several packets.
// What is incomplete stays in the buffer or in m_packetData, and the next call continues from
// there.
void RemoteRenderNode::processReceivedData()
{
    if (state() == Stopping)
        armStoppingTimer();
    if (state() == ConnectionLost)
    {
        cancelTimeout();
        setState(Rendering);
        tellHost(kInfoMessage, "The render server " + endpointText() + " answers again");
    }
    if (m_timeoutActive)
        startTimeout();

    while (m_connected && m_writePos > m_readPos)
    {
        if (m_remainingBytes > 0)
        {
            const size_t take = std::min<size_t>(size_t(m_remainingBytes), m_writePos - m_readPos);
            // m_packetData already has its full size, so the write position follows from what is
            // missing: with 600 of 1000 bytes remaining, the next bytes go to offset 400.
            std::memcpy(m_packetData.data() + (m_packetData.size() - size_t(m_remainingBytes)),
                        m_receiveBuffer.data() + m_readPos, take);
            m_readPos += take;
            m_remainingBytes -= int64_t(take);
            // With everything consumed, the next read starts at the front of the buffer without
            // moving anything.
            if (m_readPos == m_writePos)
                m_readPos = m_writePos = 0;
            if (m_remainingBytes > 0)
                return;
            if (!parseDocument())
                return;
            continue;
        }
        const char* start = m_receiveBuffer.data() + m_readPos;
        const char* end = static_cast<const char*>(std::memchr(start, '\n', m_writePos - m_readPos));
        // An unfinished line waits for more bytes. The limit keeps a peer that sends no newline
        // from making the buffer grow without end.
        if (!end)
        {
            if (m_writePos - m_readPos > NetworkProtocol::maxClientLine)
                protocolError("a header line is too long");
            return;
        }
        // The view points into m_receiveBuffer. It stays valid although the positions are reset
        // below, because nothing in this loop overwrites or resizes the buffer.
        std::string_view line(start, size_t(end - start) + 1);
        m_readPos += line.size();
        if (m_readPos == m_writePos)
            m_readPos = m_writePos = 0;
        // The cast is needed because isspace is undefined for negative char values. Trimming also
        // removes the newline and a carriage return before it.
        while (!line.empty() && std::isspace(uint8_t(line.front())))
            line.remove_prefix(1);
        while (!line.empty() && std::isspace(uint8_t(line.back())))
            line.remove_suffix(1);
        const std::vector<std::string_view> fields = NetworkProtocol::splitBlanks(line);
        uint64_t length = 0, id = 0;
        // A sliced packet of 1000 bytes may come as "DATA 1000 7", then "SLCE 600 7" with 600
        // bytes and "SLCE 400 7" with 400. A line with a single number announces a whole packet of
        // that length.
        if (fields.size() == 3 && (fields[0] == "DATA" || fields[0] == "SLCE"))
        {
            const bool data = fields[0] == "DATA";
            const uint64_t max = data ? NetworkProtocol::maxSlicedTotal : NetworkProtocol::maxSlice;
            // Ids are limited to the range of int32_t and are not negative, which leaves -1 free
            // in m_sliceId for "no slice".
            if (!NetworkProtocol::readDecimal(fields[1], max, &length)
                || !NetworkProtocol::readDecimal(fields[2], INT32_MAX, &id))
            {
                protocolError("bad " + std::string(fields[0]) + " header");
                return;
            }
            if (data)
            {
                if (length < 1)
                {
                    protocolError("empty sliced packet");
                    return;
                }
                // One sliced packet at a time: a new data header replaces
                // whatever was being assembled.
                m_chunks.clear();
                // Only the announced total is stored; memory for the data is taken as slices
                // arrive.
                m_chunks[int32_t(id)] = DataChunk {int64_t(length), {}};
                m_sliceId = -1;
                sendTransferProgress(0);
                m_lastProgressTime = nowNanoseconds();
            }
            else if (length < 1)
                GABLE_LOG_WARN("Wrong packet size");
            else
            {
                m_remainingBytes = int64_t(length);
                m_packetData.assign(length, 0);
                m_sliceId = int32_t(id);
            }
        }
        else if (fields.size() == 1)
        {
            if (!NetworkProtocol::readDecimal(fields[0], NetworkProtocol::maxPayload, &length))
            {
                protocolError("bad packet length");
                return;
            }
            // The body is a document of its own, so parseDocument must not add it to a sliced
            // packet.
            m_sliceId = -1;
            m_packetSize = int64_t(length);
            if (length < 1)
                GABLE_LOG_WARN("Wrong packet size");
            else
            {
                m_remainingBytes = int64_t(length);
                m_packetData.assign(length, 0);
            }
        }
        else
        {
            // A render server sends no other line: the stream is out of
            // step (or the peer is no render server), and what follows
            // cannot be framed.
            GABLE_LOG_WARN("Unknown packet header");
            protocolError("unknown packet header");
            return;
        }
    }
}

// Called when a body is complete. A slice that does not finish its packet is only stored, and the
// answer is true, meaning read on. False means that the connection has ended.
bool RemoteRenderNode::parseDocument()
{
    if (m_sliceId >= 0)
    {
        auto it = m_chunks.find(m_sliceId);
        if (it != m_chunks.end())
        {
            DataChunk& chunk = it->second;
            // Checked before the bytes are added, so the assembled data cannot exceed the total
            // its header announced.
            if (int64_t(chunk.data.size() + m_packetData.size()) > chunk.totalSize)
            {
                protocolError("slices exceed their packet's total");
                return false;
            }
            chunk.data.insert(chunk.data.end(), m_packetData.begin(), m_packetData.end());
            m_packetData.clear();
            m_sliceId = -1;
            if (int64_t(chunk.data.size()) < chunk.totalSize)
            {
                // Progress in ten-thousandths: 300000 of 1200000 bytes give 2500. The
                // multiplication comes first, as the division would otherwise round to 0, and it
                // is done in 64 bits.
                const int permyriad = int(int64_t(chunk.data.size()) * 10000 / chunk.totalSize);
                const int64_t now = nowNanoseconds();
                // Only packets above 102400 bytes report steps in between, at most one per 200 ms.
                // The values 0 and 10000 are left to the start and the end of the transfer.
                if (chunk.totalSize > 102400 && now - m_lastProgressTime > 200000000 && permyriad >= 1
                    && permyriad <= 9999)
                {
                    m_lastProgressTime = now;
                    sendTransferProgress(permyriad);
                }
                return true;
            }
            sendTransferProgress(10000);
            // chunk refers into the map, so its data is moved out before the entry is erased.
            m_packetData = std::move(chunk.data);
            m_packetSize = chunk.totalSize;
            m_chunks.erase(it);
        }
        m_sliceId = -1;
    }
    BufferStream stream(std::move(m_packetData));
    m_packetData.clear();
    std::unique_ptr<GableIO::Reader> reader = GableIO::Reader::createFormatReader(&stream, false);
    if (!reader)
    {
        protocolError("could not identify packet format");
        return false;
    }
    if (!parsePacket(reader.get()))
    {
        GABLE_LOG_WARN("{}", reader->errorString());
        tellHost(kErrorMessage, reader->errorString());
        protocolError("bad packet");
        return false;
    }
    return m_connected;
}

// Walks the elements below the root and calls the handlers as it goes, so elements before a faulty
// one have already taken effect. On false, parseDocument ends the connection.
bool RemoteRenderNode::parsePacket(GableIO::Reader* reader)
{
    if (!reader->openScene("lyricroot"))
        return false;
    // The version must match exactly; a document marked 12.2.9 is refused as well.
    if (reader->formatVersion != std::vector<int32_t> {12, 2, 8})
    {
        reader->raiseError("RemoteRendererPrivate::parsePacket : client and server have different software versions");
        return false;
    }
    // Start elements do not raise the depth, so the first end element met by this loop counts as
    // the root's and ends it. Every branch below must therefore consume its own element up to the
    // end tag, or the elements after it are skipped.
    int depth = 0;
    while (!reader->atEnd() && !reader->hasError())
    {
        reader->readNext();
        if (reader->hasError())
            return false;
        if (reader->isEndElement())
        {
            if (--depth < 0)
                break;
            continue;
        }
        if (!reader->isStartElement())
            continue;
        const std::string name = reader->name();
        if (name == "buffer")
        {
            ImageBuffer buffer = ImageBuffer::readLyric(reader);
            if (reader->hasError())
                return false;
            // The result answers the outstanding bufferupdate: the wait for it ends and the next
            // one may be sent.
            cancelTimeout();
            m_bufferUpdatePending = false;
            if (bufferHandler)
                bufferHandler(buffer);
        }
        else if (name == "message")
        {
            const GableTypes::Value typeValue = reader->attributes().value("type");
            bool ok = false;
            int type = typeValue.toNumber<int>(&ok, 0);
            const std::string node = reader->attributes().value("node").toString(nullptr, 0, "\n");
            const std::string text = reader->parse_text("\n\t");
            // The server's warnings and errors (a refusal, a scene it could
            // not load) belong in this side's log too, not only with a host
            // that listens to the renderer's messages.
            if (type >= 16)
                GABLE_LOG_ERROR("Render server {} : {}", endpointText(), text);
            else if (type >= 8)
                GABLE_LOG_WARN("Render server {} : {}", endpointText(), text);
            if (messageHandler)
                messageHandler(node, text, type);
        }
        else if (name == "feedback")
        {
            // For a rendering not begun through startNode, the first feedback is what shows that
            // the server is at work.
            if (state() == Loading)
                setState(Rendering);
            parseFeedback(reader);
            reader->exitXmlElement();
        }
        else if (name == "hello")
        {
            m_greeted = true;
            m_helloTimer.cancel();
            // Sending clears m_sceneData, so another greeting does not send the scene again. The
            // secret goes first because a server that has one accepts no other command before it.
            if (state() == Loading && !m_sceneData.empty())
            {
                if (!m_secret.empty())
                    sendCommand("auth", std::string(), std::vector<uint8_t>(m_secret.begin(), m_secret.end()));
                sendCommand("load", std::string(), m_sceneData);
                m_sceneData.clear();
                // The list is emptied before the sending starts, and the picks follow the scene in
                // the order they were asked.
                for (const std::string& pick : std::exchange(m_picksBeforeLoad, {}))
                    sendCommand("pickmat", pick, {});
            }
            reader->exitXmlElement();
        }
        else if (name == "nodeready")
        {
            const double haltTime = reader->attributes().value("halttime").toNumber<double>(nullptr, 0.);
            const double haltSpp = reader->attributes().value("haltspp").toNumber<double>(nullptr, 0.);
            const std::string address = reader->attributes().value("address").toString(nullptr, 0, "\n");
            if (nodeReadyHandler)
                nodeReadyHandler(haltTime, haltSpp, address);
            reader->exitXmlElement();
        }
        else
        {
            // An element this side does not know fails the whole document rather than being
            // skipped, and with it the connection.
            reader->raiseError("RemoteRendererPrivate::parsePacket : Unknown element in <" + name + ">");
            return false;
        }
    }
    return !reader->hasError();
}

// Each line reaches the host with the server's endpoint in front, and statistics a second time
// without the node's name: "core stats 1 2 3" from endpoint E gives "E/core stats 1 2 3" and then
// "E stats 1 2 3".
void RemoteRenderNode::parseFeedback(GableIO::Reader* reader)
{
    const std::string value = reader->attributes().value("value").toString(nullptr, 0, "\n");
    if (feedbackHandler)
        feedbackHandler(endpointText() + "/" + value);
    // The words are views into value, which must outlive them.
    std::vector<std::string_view> words = NetworkProtocol::splitBlanks(value);
    if (words.size() >= 5 && words[1] == "stats")
    {
        std::string joined = endpointText();
        for (size_t i = 1; i < words.size(); ++i)
        {
            joined += ' ';
            joined += words[i];
        }
        if (feedbackHandler)
            feedbackHandler(joined);
    }
}

// The amount is in ten-thousandths, so 2500 stands for a quarter of the packet.
void RemoteRenderNode::sendTransferProgress(int permyriad)
{
    if (feedbackHandler)
        feedbackHandler(endpointText() + " transfer " + std::to_string(permyriad));
}
