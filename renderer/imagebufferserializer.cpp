#include "renderer/imagebufferserializer.h"

#include "common/common.h"
#include "core/imagebuffer.h"
#include "files/lyric/bufferstream.h"
#include "gableio/gablebinarywriter.h"
#include "gabletypes/gablelog.h"

#include <asio/post.hpp>

#include <memory>

ThreadedImageBufferSerializer::ThreadedImageBufferSerializer(Sink sink)
    : m_sink(std::move(sink))
    , m_workGuard(asio::make_work_guard(m_ioContext))
    , m_workerThread([this] { m_ioContext.run(); })
{
}

ThreadedImageBufferSerializer::~ThreadedImageBufferSerializer()
{
    m_workGuard.reset();
    m_ioContext.stop();
    if (m_workerThread.joinable())
        m_workerThread.join();
}

void ThreadedImageBufferSerializer::finish()
{
    // Without its guard the loop runs out of work after the last job.
    m_workGuard.reset();
    if (m_workerThread.joinable())
        m_workerThread.join();
}

void ThreadedImageBufferSerializer::serializeImageBuffer(const ImageBuffer& buffer)
{
    auto copy = std::make_shared<ImageBuffer>(buffer);
    asio::post(m_ioContext, [this, copy] { serializeImageBufferPrivate(*copy); });
}

std::vector<char> ThreadedImageBufferSerializer::serialize(const ImageBuffer& buffer)
{
    BufferStream stream;
    bool ok;
    {
        GableIO::BinaryWriter writer(&stream, false);
        ok = writer.openScene("lyricroot");
        // Without a work folder there is no search folder to add; one that
        // has gone is reported by the writer itself.
        const std::string& workDir = Common::workDir();
        if (!workDir.empty())
            writer.addSearchPath(workDir);
        ok = ok && buffer.writeLyric(&writer);
        ok = writer.closeScene() && ok;
        ok = ok && !writer.outputFailed;
    }
    std::vector<char> bytes = stream.getBufferAndClear();
    if (!ok)
        bytes.clear();
    return bytes;
}

void ThreadedImageBufferSerializer::serializeImageBufferPrivate(const ImageBuffer& buffer)
{
    std::vector<char> bytes = serialize(buffer);
    // A half-written document would make the client drop the connection as
    // a bad packet; the result is left out instead and the next update
    // brings a whole one.
    if (bytes.empty())
        GABLE_LOG_ERROR("ThreadedImageBufferSerializer::serializeImageBufferPrivate : the result buffer could not be "
                        "written, it is not sent");
    else if (m_sink)
        m_sink(std::move(bytes));
    if (serializedCallback)
        serializedCallback();
}
