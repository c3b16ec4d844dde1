#pragma once

#include "files/lyric/bufferstream.h"
#include "gableio/gablereader.h"
#include "renderer/networkprotocol.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// A bare TCP peer for the network tests: writes raw bytes and reads with a
// time limit, so that a peer that never answers fails the test instead of
// hanging it.
class RawPeer
{
public:
    asio::io_context io;
    asio::ip::tcp::socket socket {io};
    std::string received;
    bool closed = false;

    bool connect(uint16_t port)
    {
        std::error_code error;
        socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), error);
        return !error;
    }

    void send(const std::string& bytes)
    {
        std::error_code error;
        asio::write(socket, asio::buffer(bytes), error);
    }

    // Reads until `enough` holds for what was received, the peer closed, or
    // the time is up; true unless the time ran out.
    template <typename Enough>
    bool readUntil(Enough enough, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        char chunk[65536];
        while (!closed && !enough(received))
        {
            const auto left = end - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                return false;
            bool finished = false;
            socket.async_read_some(asio::buffer(chunk), [&](const std::error_code& error, size_t n) {
                received.append(chunk, n);
                // The server closed: so does this side, as a client does.
                if (error && error != asio::error::operation_aborted)
                {
                    closed = true;
                    std::error_code ignored;
                    socket.close(ignored);
                }
                finished = true;
            });
            io.restart();
            io.run_for(left);
            if (!finished)
            {
                socket.cancel();
                io.restart();
                io.run();
                return enough(received) || closed;
            }
        }
        return true;
    }

    bool readUntilClosed(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return readUntil([](const std::string&) { return false; }, limit) && closed;
    }
};

// Calls visit with a reader opened on each document of the document packets
// in a server's byte stream (sliced packets are skipped), in order; a
// document that does not open gets a null reader.
template <typename Visit>
void forEachDocument(const std::string& stream, Visit&& visit)
{
    size_t pos = 0;
    while (pos < stream.size())
    {
        const size_t lineEnd = stream.find('\n', pos);
        if (lineEnd == std::string::npos)
            break;
        const std::string line = stream.substr(pos, lineEnd - pos - 1);
        pos = lineEnd + 1;
        uint64_t length = 0;
        if (line.rfind("DATA ", 0) == 0)
            continue;
        if (line.rfind("SLCE ", 0) == 0)
        {
            NetworkProtocol::readDecimal(NetworkProtocol::splitBlanks(line)[1], UINT32_MAX, &length);
            pos += length;
            continue;
        }
        if (!NetworkProtocol::readDecimal(line, UINT32_MAX, &length) || pos + length > stream.size())
            break;
        BufferStream input(std::vector<char>(stream.begin() + long(pos), stream.begin() + long(pos + length)));
        pos += length;
        std::unique_ptr<GableIO::Reader> reader = GableIO::Reader::createFormatReader(&input, true);
        if (reader && !reader->openScene("lyricroot"))
            reader.reset();
        visit(reader.get());
    }
}

// The documents of the document packets in a server's byte stream, as the
// names of the root's elements.
inline std::vector<std::vector<std::string>> documentElements(const std::string& stream)
{
    std::vector<std::vector<std::string>> documents;
    forEachDocument(stream, [&](GableIO::Reader* reader) {
        std::vector<std::string> names;
        int depth = 0;
        while (reader && !reader->atEnd() && !reader->hasError())
        {
            reader->readNext();
            if (reader->isStartElement() && depth++ == 0)
                names.push_back(reader->name());
            else if (reader->isEndElement() && --depth < 0)
                break;
        }
        documents.push_back(names);
    });
    return documents;
}

// The texts of the "message" elements in a server's byte stream, in order.
inline std::vector<std::string> messageTexts(const std::string& stream)
{
    std::vector<std::string> texts;
    forEachDocument(stream, [&](GableIO::Reader* reader) {
        while (reader && !reader->atEnd() && !reader->hasError())
        {
            reader->readNext();
            if (reader->isStartElement() && reader->name() == "message")
                texts.push_back(reader->parse_text("\n"));
        }
    });
    return texts;
}

// Shuts a socket down from another thread (the system call is safe there),
// ending a blocking read on it.
inline void shutdownSocket(asio::ip::tcp::socket& socket)
{
    ::shutdown(socket.native_handle(), SHUT_RDWR);
}
