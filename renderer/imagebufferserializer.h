#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

class ImageBuffer;

// Encodes result buffers as "lyricroot" documents holding one "buffer"
// element, on a worker thread of its own, so that the render node that
// delivers a buffer pays only for its copy. Jobs run one at a time in the
// order they were posted; each finished document goes to the sink, then the
// completion callback (if set) is called, both on the worker thread.
class ThreadedImageBufferSerializer
{
public:
    using Sink = std::function<void(std::vector<char>&& document)>;

    explicit ThreadedImageBufferSerializer(Sink sink);
    ThreadedImageBufferSerializer(const ThreadedImageBufferSerializer&) = delete;
    ThreadedImageBufferSerializer& operator=(const ThreadedImageBufferSerializer&) = delete;
    // A job already running completes; jobs not started are dropped.
    ~ThreadedImageBufferSerializer();

    // Set before the first buffer is handed in.
    std::function<void()> serializedCallback;

    // Encodes every buffer handed in so far, then ends the worker; call it
    // once nothing hands in buffers any more (what comes later is dropped).
    void finish();

    // Copies the buffer and returns; the copy is encoded on the worker.
    void serializeImageBuffer(const ImageBuffer& buffer);

    // The document for one buffer, empty when the writer failed.
    static std::vector<char> serialize(const ImageBuffer& buffer);

private:
    void serializeImageBufferPrivate(const ImageBuffer& buffer);

    Sink m_sink;
    asio::io_context m_ioContext;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_workGuard;
    std::thread m_workerThread;
};
