/*
 * Checks that an ImageBuffer can move its channels between host memory and OpenCL images without
 * changing a bit, and that it stays usable on the host when the move can't happen. The round-trip
 * tests build a patterned buffer with sample(), keep a host copy as reference, switch to the
 * device and back, and compare through expectSameChannels(). Tests that need a device share one
 * lazily made context from testContext(), or set up the process-wide one, and skip themselves when
 * there is none.
 */
#include "core/imagebuffer.h"

#include <cstring>

#include <gtest/gtest.h>

#include "common/common.h"
#include "core/opencl/context.h"
#include "core/opencl/device.h"

namespace
{

// A context on the first OpenCL device (PoCL's CPU device on the build machines).
opencl::Context* testContext()
{
    // The static initialiser runs once, on the first call, so all callers share one context and a
    // failed creation is remembered as null instead of being retried. Nothing deletes the context;
    // it lives until the process ends.
    static opencl::Context* context = [] {
        opencl::Context* c = nullptr;
        try
        {
            const auto devices = opencl::Device::getNamedDevices();
            if (!devices.empty())
                c = new opencl::Context(devices.front().second);
        }
        catch (const cl::Error&)
        {
            c = nullptr;
        }
        return c;
    }();
    return context && context->isValid() ? context : nullptr;
}

ImageBuffer sample()
{
    ImageBuffer b(std::vector<Gable::ChannelInfo>{Gable::ChannelInfo(5e-7f, "A"), Gable::ChannelInfo(0.f, "B"),
                                                 Gable::ChannelInfo(0.f, "C")},
                  13, 5);
    // Negative indices address the meta channels, 0 to 2 the colour channels. An index without
    // storage yields null and is skipped.
    for (int c = -4; c < 3; ++c)
    {
        PixBuffer<float>* p = b.writableChannel(c);
        if (!p)
            continue;
        // The values differ by channel, row and column, so swapped or shifted data shows up. For c
        // = 1, y = 2, x = 3 the value is -(1.003 * 2^5) = -32.096; odd columns are negative.
        // Channel -2 holds 1 + x instead, the same in every row.
        for (uint32_t y = 0; y < p->height; ++y)
            for (uint32_t x = 0; x < p->width; ++x)
                p->row(y)[x] = (c == -2) ? 1.f + x : std::ldexp(1.f + 0.001f * x, c * 3 + static_cast<int>(y)) * (x % 2 ? -1.f : 1.f);
    }
    b.samples = 3;
    b.gain = 1. / 3.;
    return b;
}

// The order of arguments matters: only the padding of b is checked for zeros, so the buffer that
// came back from the device goes second. A failed ASSERT leaves this helper only, and the calling
// test runs on.
void expectSameChannels(const ImageBuffer& a, const ImageBuffer& b)
{
    for (int c : {0, 1, 2, -1, -2, -3, -4})
    {
        SCOPED_TRACE(c);
        const PixBuffer<float>* pa = a.constChannel(c);
        const PixBuffer<float>* pb = b.constChannel(c);
        ASSERT_TRUE(pa && pb);
        ASSERT_EQ(pa->stride, pb->stride);
        for (uint32_t y = 0; y < pa->height; ++y)
        {
            // Comparing bytes instead of floats also tells -0 from 0. It stops at the width
            // because the padding of a may differ.
            ASSERT_EQ(0, std::memcmp(pa->row(y), pb->row(y), pa->width * sizeof(float))) << y;
            for (uint32_t x = pa->width; x < pb->stride; ++x)
                ASSERT_EQ(pb->row(y)[x], 0.f); // padding comes back as zeros
        }
    }
}

} // namespace

TEST(ImageBufferOpenCL, MoveToDeviceAndBackIsBitExact)
{
    opencl::Context* ctx = testContext();
    if (!ctx)
        GTEST_SKIP() << "no OpenCL device";
    const ImageBuffer original = sample();
    ImageBuffer b = original;
    ASSERT_TRUE(b.generateSNR());
    // Taken after generateSNR() and before the switch, so the reference holds the same meta
    // channels as the buffer that travels.
    ImageBuffer reference = b;
    b.switchToOpencl(*ctx);
    ASSERT_TRUE(b.onDevice());
    EXPECT_TRUE(b.channelData.empty());
    EXPECT_TRUE(b.metaChannels.empty());
    EXPECT_TRUE(b.hasOpenCLMetaChannel(ImageBuffer::MetaSnr));
    EXPECT_TRUE(b.hasOpenCLMetaChannel(ImageBuffer::MetaDepth));
    EXPECT_TRUE(b.hasNoiseInfo());
    EXPECT_TRUE(b.getOpenclSNR().isValid());
    EXPECT_EQ(b.constChannel(0), nullptr); // host lookups see no storage

    // A host copy leaves the result on the device.
    const ImageBuffer copy = b.copyToHost();
    EXPECT_TRUE(b.onDevice());
    EXPECT_FALSE(copy.onDevice());
    EXPECT_EQ(copy.samples, 3.);
    expectSameChannels(reference, copy);

    // A copy of a device result has its own device images.
    ImageBuffer second(b);
    ASSERT_TRUE(second.onDevice());
    EXPECT_NE(second.getOpenclImage().memoryObject(), b.getOpenclImage().memoryObject());

    // Switched back before the second buffer, which must then still deliver its pixels from its
    // own images.
    b.switchToHost();
    EXPECT_FALSE(b.onDevice());
    expectSameChannels(reference, b);
    second.switchToHost();
    expectSameChannels(reference, second);
}

TEST(ImageBufferOpenCL, HostOnlyEdgeCases)
{
    ImageBuffer b = sample();
    EXPECT_FALSE(b.getOpenclImage().created);
    EXPECT_FALSE(b.getOpenclSNR().isValid());
    // An array that was never created changes nothing.
    b.setOpenclImage(opencl::Image2DArray());
    EXPECT_FALSE(b.onDevice());
    EXPECT_EQ(b.channelData.size(), 3u);
    // Without a valid context the result stays on the host, whole.
    opencl::Context none;
    b.switchToOpencl(none);
    EXPECT_FALSE(b.onDevice());
    EXPECT_EQ(b.channelData.size(), 3u);
    b.switchToHost();
    EXPECT_EQ(b.channelData.size(), 3u);
    ImageBuffer dummy = ImageBuffer::createDummy(b.channelInfos, 4, 4);
    if (opencl::Context* ctx = testContext())
        dummy.switchToOpencl(*ctx);
    EXPECT_FALSE(dummy.onDevice());
}

TEST(ImageBufferOpenCL, ZeroChannelsOnDeviceDropMetaImages)
{
    opencl::Context* ctx = testContext();
    if (!ctx)
        GTEST_SKIP() << "no OpenCL device";
    ImageBuffer b = sample();
    b.switchToOpencl(*ctx);
    ASSERT_TRUE(b.onDevice());
    // Reduced while the data is on the device, so the switch back has no colour channels to fetch
    // and must leave no meta channels either.
    b.reduceChannels(0);
    b.switchToHost();
    EXPECT_FALSE(b.onDevice());
    EXPECT_TRUE(b.metaChannels.empty());
    EXPECT_FALSE(b.hasOpenCLMetaChannel(ImageBuffer::MetaSpp));
}

TEST(ImageBufferOpenCL, FailedTransferKeepsTheHostCopy)
{
    opencl::Context* ctx = testContext();
    if (!ctx)
        GTEST_SKIP() << "no OpenCL device";
    // Wider than any device image: creating the mirror fails.
    ImageBuffer b(std::vector<Gable::ChannelInfo>{Gable::ChannelInfo(0.f, "A")}, 65536, 1);
    // The last pixel of the row is marked, so a host copy that was cut short or reallocated would
    // be noticed below.
    b.line(0, 0)[65535] = 7.f;
    b.switchToOpencl(*ctx);
    EXPECT_FALSE(b.onDevice());
    ASSERT_EQ(b.channelData.size(), 1u);
    EXPECT_EQ(b.pixelValue(0, 65535, 0), 7.f);
    EXPECT_TRUE(b.hasMetaChannel(ImageBuffer::MetaSpp));
}

TEST(ImageBufferOpenCL, ProcessWideContext)
{
    const auto devices = opencl::Device::getNamedDevices();
    if (devices.empty())
        GTEST_SKIP() << "no OpenCL device";
    // The engine takes a CPU device only by its exact label.
    if (!Common::initialize(true, devices.front().first) || !Common::clContext().isValid())
        GTEST_SKIP() << "no process-wide OpenCL context";
    ImageBuffer b = sample();
    ASSERT_TRUE(b.generateSNR());
    const ImageBuffer reference = b;
    b.switchToOpencl();
    ASSERT_TRUE(b.onDevice());
    // Copied while on the device, so both buffers are read back separately and compared with the
    // same host reference.
    ImageBuffer copy = b;
    b.switchToHost();
    copy.switchToHost();
    expectSameChannels(reference, b);
    expectSameChannels(reference, copy);
}
