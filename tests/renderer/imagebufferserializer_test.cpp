/*
 * Checks that image buffers turned into bytes read back unchanged, and that the queued path hands
 * out the same bytes as the direct one. The static serialize call encodes on the spot, so the
 * threaded tests use its result as their reference. Queued documents arrive through the function
 * given to the constructor, which appends them to a list owned by the test. That list is declared
 * before the serializer, so it outlives it, and is read only after a wait, a finish or the
 * serializer's destruction.
 */
#include <gtest/gtest.h>

#include "common/common.h"
#include "core/imagebuffer.h"
#include "files/lyric/bufferstream.h"
#include "gableio/gablereader.h"
#include "renderer/imagebufferserializer.h"
#include "tests/support/logcapture.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

// Every pixel of a channel gets its own value: with base 1.5 and width 5, channel 1 at x 3, y 2
// holds 1.5 + 0.25 + 13/7, about 3.607. Swapped channels, rows or columns therefore show up, and
// the sevenths have no exact binary form, so shortened digits would show too.
ImageBuffer sampleBuffer(float base, int width = 5, int height = 3)
{
    ImageBuffer buffer({Gable::ChannelInfo(550.f, "green"), Gable::ChannelInfo(600.f, "red")}, width, height);
    for (int c = 0; c < 2; ++c)
        for (int y = 0; y < height; ++y)
        {
            float* row = buffer.line(c, y);
            for (int x = 0; x < width; ++x)
                row[x] = base + 0.25f * float(c) + float(y * width + x) / 7.f;
        }
    buffer.samples = 123.5;
    return buffer;
}

// The "buffer" element of a document, read back.
ImageBuffer readBack(const std::vector<char>& document)
{
    // Declared before the reader that points to it, so that it is destroyed after it.
    BufferStream stream(document);
    std::unique_ptr<GableIO::Reader> reader = GableIO::Reader::createFormatReader(&stream, false);
    EXPECT_TRUE(reader);
    // EXPECT_TRUE does not end the function, so a null reader has to be caught again here.
    if (!reader || !reader->openScene("lyricroot"))
        return ImageBuffer();
    EXPECT_EQ(reader->formatVersion, (std::vector<int32_t> {12, 2, 8}));
    while (!reader->atEnd() && !reader->hasError())
    {
        reader->readNext();
        if (reader->isStartElement() && reader->name() == "buffer")
            return ImageBuffer::readLyric(reader.get());
    }
    ADD_FAILURE() << "no buffer element: " << reader->errorString();
    return ImageBuffer();
}

} // namespace

TEST(ImageBufferSerializer, AResultSurvivesTheRoundTripByteForByte)
{
    // Without a work folder there is nothing to report.
    LogScope log;
    Common::setWorkDir("");
    const ImageBuffer original = sampleBuffer(1.5f);
    const std::vector<char> document = ThreadedImageBufferSerializer::serialize(original);
    EXPECT_FALSE(log.containsPart("Error adding search directory"));
    ASSERT_FALSE(document.empty());
    const ImageBuffer reread = readBack(document);
    // The sizes are asserted because the pixel loops below index the reread buffer by the
    // original's dimensions.
    ASSERT_EQ(reread.width, original.width);
    ASSERT_EQ(reread.height, original.height);
    ASSERT_EQ(reread.channelCount(), 2);
    EXPECT_DOUBLE_EQ(reread.samples, original.samples);
    for (int c = 0; c < 2; ++c)
        for (int y = 0; y < original.height; ++y)
            for (int x = 0; x < original.width; ++x)
                EXPECT_EQ(reread.pixelValue(c, x, y), original.pixelValue(c, x, y));
    EXPECT_EQ(ThreadedImageBufferSerializer::serialize(reread), document);
}

TEST(ImageBufferSerializer, BuffersAreQueuedInOrderEvenWhenTheCallerDropsThemAtOnce)
{
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::vector<char>> documents;
    int callbacks = 0;
    std::vector<int> documentsAtCallback;
    {
        ThreadedImageBufferSerializer serializer([&](std::vector<char>&& bytes) {
            std::lock_guard<std::mutex> lock(mutex);
            documents.push_back(std::move(bytes));
        });
        // Set before the first buffer is handed in, so that no completed job goes uncounted.
        serializer.serializedCallback = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            ++callbacks;
            documentsAtCallback.push_back(int(documents.size()));
            cv.notify_all();
        };
        for (int i = 0; i < 3; ++i)
        {
            auto buffer = std::make_unique<ImageBuffer>(sampleBuffer(float(i)));
            serializer.serializeImageBuffer(*buffer);
            // The source is gone while its job may still be waiting, so the job cannot depend on
            // the caller's buffer.
            buffer.reset();
        }
        // Declared after the serializer, so the mutex is released before the serializer is
        // destroyed, and a callback still running can finish.
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return callbacks == 3; }));
    }
    ASSERT_EQ(documents.size(), 3u);
    // Each callback must come after its own document was handed over and before the next one.
    EXPECT_EQ(documentsAtCallback, (std::vector<int> {1, 2, 3}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(documents[size_t(i)], ThreadedImageBufferSerializer::serialize(sampleBuffer(float(i))));
}

TEST(ImageBufferSerializer, DestructionDropsJobsNotStartedAndQueuesNoPartialDocument)
{
    std::mutex mutex;
    std::vector<std::vector<char>> documents;
    {
        ThreadedImageBufferSerializer serializer([&](std::vector<char>&& bytes) {
            std::lock_guard<std::mutex> lock(mutex);
            documents.push_back(std::move(bytes));
        });
        const ImageBuffer buffer = sampleBuffer(2.f, 64, 64);
        for (int i = 0; i < 200; ++i)
            serializer.serializeImageBuffer(buffer);
    }
    // Whatever got out before the end is whole.
    ASSERT_LE(documents.size(), 200u);
    const std::vector<char> expected = ThreadedImageBufferSerializer::serialize(sampleBuffer(2.f, 64, 64));
    for (const std::vector<char>& document : documents)
        EXPECT_EQ(document, expected);
}

TEST(ImageBufferSerializer, FinishEncodesEveryBufferHandedIn)
{
    // The render server's session finishes its serializer once the node has
    // ended: the node's last result must not be dropped as destruction
    // drops it.
    std::vector<std::vector<char>> documents;
    // No lock here: the list is not read until finish has returned.
    ThreadedImageBufferSerializer serializer([&](std::vector<char>&& bytes) { documents.push_back(std::move(bytes)); });
    const ImageBuffer buffer = sampleBuffer(2.f, 64, 64);
    for (int i = 0; i < 50; ++i)
        serializer.serializeImageBuffer(buffer);
    serializer.finish();
    ASSERT_EQ(documents.size(), 50u);
    EXPECT_EQ(documents.back(), ThreadedImageBufferSerializer::serialize(buffer));
    // A second finish, with nothing left to encode, must also return.
    serializer.finish();
}
