/*
 * Does the socket work that asio is bypassed for, with direct system calls on the descriptors.
 * writeAllWithin sends a whole buffer and gives up once the peer has taken nothing for too long.
 * The other functions create or accept descriptors already marked close-on-exec, so that programs
 * started by this process do not inherit them, and then assign them to asio objects. A descriptor
 * belongs to its asio object only after assign succeeds; until then it has to be closed here.
 */
#include "renderer/socketwrite.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/error.hpp>

// The limit is on idle time, not on the whole write: with 10 s, a peer that takes a few bytes
// every 9 s never times out. After a failure part of the data may already be sent, and how much is
// not reported.
bool writeAllWithin(asio::ip::tcp::socket& socket, const void* data, size_t size,
                    std::chrono::milliseconds idleLimit, std::error_code& error,
                    const std::atomic<bool>* hurry, std::chrono::milliseconds hurryLimit)
{
    using Clock = std::chrono::steady_clock;
    // How often a waiting write looks at `hurry`.
    constexpr std::chrono::milliseconds hurryCheck{50};
    error.clear();
    if (!socket.is_open()) {
        error = std::make_error_code(std::errc::not_connected);
        return false;
    }
    const int fd = socket.native_handle();
    const char* p = static_cast<const char*>(data);
    Clock::time_point stalledSince = Clock::now();
    while (size > 0) {
        // MSG_DONTWAIT keeps the call from blocking whatever the socket's mode, so all waiting
        // happens in poll under the limits. MSG_NOSIGNAL turns a closed peer into an error instead
        // of a SIGPIPE.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            stalledSince = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            error = std::error_code(errno, std::system_category());
            return false;
        }
        // The peer's window is full: wait until it takes bytes again.
        pollfd entry{fd, POLLOUT, 0};
        int ready = 0;
        while (ready == 0) {
            // Read anew on each round, so a flag raised during the wait counts at once against the
            // time already stalled: 5 s into a 30 s limit, a hurry limit of 2 s ends the write.
            // The minimum means hurrying never lengthens the wait.
            const std::chrono::milliseconds limit =
                hurry && hurry->load() ? std::min(idleLimit, hurryLimit) : idleLimit;
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stalledSince);
            if (waited >= limit) {
                error = std::make_error_code(std::errc::timed_out);
                return false;
            }
            // At least 1 ms, since waited is below limit; poll therefore never gets a negative
            // timeout, which would wait forever.
            std::chrono::milliseconds wait = limit - waited;
            if (hurry)
                wait = std::min(wait, hurryCheck);
            ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
            // An interrupted poll counts as a round without result, so the limits are checked
            // again before the next wait.
            if (ready < 0 && errno == EINTR)
                ready = 0;
        }
        if (ready < 0) {
            error = std::error_code(errno, std::system_category());
            return false;
        }
        if (entry.revents & (POLLERR | POLLNVAL)) {
            error = std::make_error_code(std::errc::connection_reset);
            return false;
        }
    }
    return true;
}

namespace {

int newSocket(const asio::ip::tcp& protocol, std::error_code& error)
{
    // Setting the flag in the creating call leaves no moment in which another thread could fork
    // and exec with the descriptor still inheritable.
    const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
    if (fd < 0)
        error = std::error_code(errno, std::system_category());
    else
        error.clear();
    return fd;
}

} // namespace

template <typename Socket>
void openKeptFromChildren(Socket& socket, const asio::ip::tcp& protocol, std::error_code& error)
{
    const int fd = newSocket(protocol, error);
    if (fd < 0)
        return;
    socket.assign(protocol, fd, error);
    if (error)
        ::close(fd);
}

// The template's body is in this source file, so other files can link only against the socket
// types instantiated here.
template void openKeptFromChildren(asio::ip::tcp::socket&, const asio::ip::tcp&, std::error_code&);
template void openKeptFromChildren(asio::ip::tcp::acceptor&, const asio::ip::tcp&, std::error_code&);

// False with would_block means there is no connection to take now and the port is still good;
// other errors concern the port or the new socket.
bool acceptKeptFromChildren(asio::ip::tcp::acceptor& acceptor, asio::ip::tcp::socket& socket,
                            asio::ip::tcp::endpoint& peer, std::error_code& error)
{
    error.clear();
    if (!acceptor.is_open()) {
        error = asio::error::bad_descriptor;
        return false;
    }
    // The port waits for no connection: one that went away after the port
    // became readable must not hold the thread.
    if (!acceptor.non_blocking()) {
        acceptor.non_blocking(true, error);
        if (error)
            return false;
    }
    int fd;
    socklen_t length;
    do {
        // accept4 overwrites length with the address's real size, so each try starts again from
        // the full capacity.
        length = static_cast<socklen_t>(peer.capacity());
        fd = ::accept4(acceptor.native_handle(), peer.data(), &length, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A connection reset before it was taken is no failure of the port.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EPROTO)
            error = asio::error::would_block;
        else
            error = std::error_code(errno, std::system_category());
        return false;
    }
    peer.resize(length);
    // The kernel wrote the address straight into peer, whose family now tells whether the new
    // socket is IPv4 or IPv6.
    socket.assign(peer.protocol(), fd, error);
    if (error) {
        ::close(fd);
        return false;
    }
    return true;
}
