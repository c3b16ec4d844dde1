#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>

#include "renderer/socketwrite.h"

#include <fcntl.h>

namespace {

// A connected pair of loopback sockets.
struct Pair
{
    asio::io_context io;
    asio::ip::tcp::socket writer{io}, reader{io};
    Pair()
    {
        asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
        reader.connect(acceptor.local_endpoint());
        acceptor.accept(writer);
    }
};

// Writes 8 MiB of a pattern to a peer that reads them all; whether the
// write succeeded without error and the peer got every byte in order.
bool peerGetsEveryByte(const std::atomic<bool>* hurry = nullptr,
                       std::chrono::milliseconds hurryLimit = std::chrono::milliseconds(0))
{
    Pair p;
    std::vector<char> data(8u << 20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + 3);
    std::vector<char> got(data.size());
    std::thread reading([&] {
        std::error_code e;
        asio::read(p.reader, asio::buffer(got), e);
    });
    std::error_code error;
    const bool written =
        writeAllWithin(p.writer, data.data(), data.size(), std::chrono::milliseconds(5000), error, hurry, hurryLimit);
    reading.join();
    return written && !error && got == data;
}

} // namespace

TEST(SocketWrite, APeerThatReadsGetsEveryByte)
{
    EXPECT_TRUE(peerGetsEveryByte());
}

// A peer that stops reading ends the write after the idle limit instead of
// holding the writer; a peer that went away is an error, not a signal.
TEST(SocketWrite, StalledOrClosedPeersEndTheWrite)
{
    Pair p;
    std::vector<char> data(64u << 20, 'x');
    const auto start = std::chrono::steady_clock::now();
    std::error_code error;
    EXPECT_FALSE(writeAllWithin(p.writer, data.data(), data.size(), std::chrono::milliseconds(200), error));
    EXPECT_EQ(error, std::make_error_code(std::errc::timed_out));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    Pair q;
    q.reader.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    error.clear();
    bool ok = true;
    for (int i = 0; i < 50 && ok; ++i) // the first sends may still land in the kernel's buffer
        ok = writeAllWithin(q.writer, data.data(), 1u << 20, std::chrono::milliseconds(200), error);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(error);

    asio::io_context io;
    asio::ip::tcp::socket unopened(io);
    EXPECT_FALSE(writeAllWithin(unopened, data.data(), 1, std::chrono::milliseconds(10), error));
}

// The hurry flag, raised while a write waits on a stalled peer, ends it
// after the short limit instead of the idle one; a peer that keeps reading
// still gets every byte although the flag is up from the start.
TEST(SocketWrite, HurryShortensTheWaitForAStalledPeerOnly)
{
    Pair p;
    std::vector<char> data(64u << 20, 'x');
    std::atomic<bool> hurry{false};
    std::thread raising([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        hurry = true;
    });
    const auto start = std::chrono::steady_clock::now();
    std::error_code error;
    EXPECT_FALSE(writeAllWithin(p.writer, data.data(), data.size(), std::chrono::seconds(60), error, &hurry,
                                std::chrono::milliseconds(100)));
    raising.join();
    EXPECT_EQ(error, std::make_error_code(std::errc::timed_out));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    EXPECT_TRUE(peerGetsEveryByte(&hurry, std::chrono::milliseconds(1000)));
}

// The sockets the server and the remote node open and accept are close-on-exec
// from the moment they exist (no later fix-up that a program started by
// another thread could slip before); a port with nothing waiting answers
// would_block at once instead of holding the thread.
TEST(SocketWrite, OpenedAndAcceptedSocketsAreKeptFromChildren)
{
    const auto closeOnExec = [](int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; };
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io);
    std::error_code error;
    openKeptFromChildren(acceptor, asio::ip::tcp::v4(), error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_TRUE(closeOnExec(acceptor.native_handle()));
    acceptor.bind(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0), error);
    ASSERT_FALSE(error);
    acceptor.listen(4, error);
    ASSERT_FALSE(error);

    asio::ip::tcp::socket accepted(io);
    asio::ip::tcp::endpoint peer;
    EXPECT_FALSE(acceptKeptFromChildren(acceptor, accepted, peer, error));
    EXPECT_EQ(error, asio::error::would_block);

    asio::ip::tcp::socket client(io);
    openKeptFromChildren(client, asio::ip::tcp::v4(), error);
    ASSERT_FALSE(error);
    EXPECT_TRUE(closeOnExec(client.native_handle()));
    client.connect(acceptor.local_endpoint(), error);
    ASSERT_FALSE(error);
    // The connection may reach the port's queue a moment after connect returns.
    for (int i = 0; i < 500 && !acceptKeptFromChildren(acceptor, accepted, peer, error); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(accepted.is_open()) << error.message();
    EXPECT_TRUE(closeOnExec(accepted.native_handle()));
    EXPECT_EQ(peer.port(), client.local_endpoint().port());
    EXPECT_EQ(peer.address().to_string(), "127.0.0.1");
    // The accepted socket carries bytes as any other.
    const char byte = 'x';
    EXPECT_TRUE(writeAllWithin(accepted, &byte, 1, std::chrono::milliseconds(5000), error));
    char got = 0;
    asio::read(client, asio::buffer(&got, 1), error);
    EXPECT_EQ(got, 'x');
}
