#pragma once

#include <atomic>

// Handed by constant reference to long operations (scene preparation, texture and
// Radiance HDR loading). The stop flag belongs to the caller; the operation reads it at
// its own checkpoints and gives up with a false result once it is set.
struct RendererControl
{
    const std::atomic<bool>* stop = nullptr;

    RendererControl() = default;
    explicit RendererControl(const std::atomic<bool>* flag) : stop(flag) {}

    bool stopRequested() const { return stop && stop->load(std::memory_order_relaxed); }
};
