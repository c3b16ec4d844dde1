#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <system_error>

#include <asio/ip/tcp.hpp>

// Writes all of a buffer to a connected socket, giving up when the peer has
// taken nothing for `idleLimit`: a peer that stops reading must not hold a
// writing thread (and with it a render server that serves one client at a
// time) for ever. Works whatever mode asio keeps the socket in, and never
// raises SIGPIPE. False with the error set (timed_out for a stalled peer)
// when not everything was written.
//
// Once `hurry` (when given) becomes true, also while a write is waiting,
// the limit shrinks to `hurryLimit`: an owner that is shutting down (a host
// closing its render server) is not held for the whole idle limit by a
// peer that stopped reading, while a peer that keeps reading still gets
// everything.
bool writeAllWithin(asio::ip::tcp::socket& socket, const void* data, size_t size,
                    std::chrono::milliseconds idleLimit, std::error_code& error,
                    const std::atomic<bool>* hurry = nullptr,
                    std::chrono::milliseconds hurryLimit = std::chrono::milliseconds(0));

// Sockets that no program the host starts inherits: a listening port the
// child would hold after the server closed it, a connection whose end the
// peer would never see because the child keeps it open. asio opens and
// accepts its sockets without close-on-exec, so marking them afterwards
// leaves a window in which another thread of the host may start a program;
// these make them close-on-exec from the start.
//
// Opens `socket` (a socket or an acceptor) for `protocol`, close-on-exec.
template <typename Socket>
void openKeptFromChildren(Socket& socket, const asio::ip::tcp& protocol, std::error_code& error);
// Takes one connection waiting on `acceptor` into `socket` (closed), close-on-exec,
// with its peer's address. Never blocks: false with would_block when none is
// waiting (one that went away before it was taken included).
bool acceptKeptFromChildren(asio::ip::tcp::acceptor& acceptor, asio::ip::tcp::socket& socket,
                            asio::ip::tcp::endpoint& peer, std::error_code& error);

// How long the network writers wait for a peer that takes no bytes.
constexpr std::chrono::milliseconds networkWriteIdleLimit{60000};
