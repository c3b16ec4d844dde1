#pragma once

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
bool writeAllWithin(asio::ip::tcp::socket& socket, const void* data, size_t size,
                    std::chrono::milliseconds idleLimit, std::error_code& error);

// How long the network writers wait for a peer that takes no bytes.
constexpr std::chrono::milliseconds networkWriteIdleLimit{60000};
