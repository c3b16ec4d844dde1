#include "renderer/socketwrite.h"

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>

bool writeAllWithin(asio::ip::tcp::socket& socket, const void* data, size_t size,
                    std::chrono::milliseconds idleLimit, std::error_code& error)
{
    error.clear();
    if (!socket.is_open()) {
        error = std::make_error_code(std::errc::not_connected);
        return false;
    }
    const int fd = socket.native_handle();
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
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
        int ready;
        do
            ready = ::poll(&entry, 1, static_cast<int>(idleLimit.count()));
        while (ready < 0 && errno == EINTR);
        if (ready < 0) {
            error = std::error_code(errno, std::system_category());
            return false;
        }
        if (ready == 0) {
            error = std::make_error_code(std::errc::timed_out);
            return false;
        }
        if (entry.revents & (POLLERR | POLLNVAL)) {
            error = std::make_error_code(std::errc::connection_reset);
            return false;
        }
    }
    return true;
}
