#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <system_error>
#include <utility>

// A one-shot steady-clock timer on an event loop whose completion runs only
// for the last arming. asio's own cancel cannot recall a completion that is
// already queued; the arming counter can, so a cancelled or re-armed timer
// never runs a stale completion. Used only from the loop's own thread.
class OneShotTimer
{
public:
    explicit OneShotTimer(asio::io_context& loop) : m_timer(loop) {}
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    // Replaces any pending arming: after `delay` the handler runs on the
    // loop's thread, unless the timer is cancelled or armed again first.
    void arm(std::chrono::milliseconds delay, std::function<void()> handler)
    {
        const uint64_t arming = ++m_arming;
        m_pending = true;
        m_timer.expires_after(delay);
        m_timer.async_wait([this, arming, handler = std::move(handler)](const std::error_code& error) {
            if (error || arming != m_arming)
                return;
            m_pending = false;
            handler();
        });
    }

    void cancel()
    {
        ++m_arming;
        m_pending = false;
        m_timer.cancel();
    }

    // Armed and neither run nor cancelled since.
    bool pending() const { return m_pending; }

private:
    asio::steady_timer m_timer;
    uint64_t m_arming = 0;
    bool m_pending = false;
};
