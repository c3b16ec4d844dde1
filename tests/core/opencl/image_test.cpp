/*
 * Checks the image and buffer wrappers by handing them host data at creation and comparing what
 * comes back from the device. The first two tests need no working context; the others take theirs,
 * with its queue, from the OpenclContextTest fixture. Errors take two ways: a failed creation
 * raises cl::Error with the name of the CL call, while a failed image read is only logged.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "core/opencl/opencl.h"
#include "tests/support/logcapture.h"
#include "openclfixture.h"

TEST(OpenclImage, FormatsConvertByTable)
{
    using O = opencl::ChannelOrder;
    using T = opencl::ChannelType;
    struct Case {
        O order;
        T type;
        cl_channel_order clOrder;
        cl_channel_type clType;
    };
    // Integer types map to the unnormalised CL types, so a kernel reads a UInt8 of 200 as 200 and
    // not as about 0.78.
    const Case cases[] = {
        {O::R, T::Int8, CL_R, CL_SIGNED_INT8},        {O::RG, T::UInt8, CL_RG, CL_UNSIGNED_INT8},
        {O::RGB, T::Int16, CL_RGB, CL_SIGNED_INT16},  {O::RGBA, T::UInt16, CL_RGBA, CL_UNSIGNED_INT16},
        {O::R, T::Int32, CL_R, CL_SIGNED_INT32},      {O::R, T::UInt32, CL_R, CL_UNSIGNED_INT32},
        {O::RGBA, T::Half, CL_RGBA, CL_HALF_FLOAT},   {O::RGBA, T::Float, CL_RGBA, CL_FLOAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clType);
        cl::ImageFormat f = opencl::ImageFormat(c.order, c.type).tocl();
        EXPECT_EQ(f.image_channel_order, c.clOrder);
        EXPECT_EQ(f.image_channel_data_type, c.clType);
    }
}

TEST(OpenclImage, DefaultImagesAndTheEmptyContext)
{
    EXPECT_FALSE(opencl::Image2D().isValid());
    EXPECT_FALSE(opencl::Image1D().isValid());
    opencl::Image2DArray array;
    EXPECT_FALSE(array.created);
    EXPECT_EQ(array.width + array.height + array.layers, 0u);

    opencl::Context empty;
    opencl::ImageFormat format(opencl::ChannelOrder::R, opencl::ChannelType::Float);
    // Caught by hand because the name of the failing call is checked as well as the type of the
    // error.
    try {
        opencl::Image2D image(empty, 4, 4, format);
        FAIL() << "expected cl::Error";
    } catch (const cl::Error& e) {
        EXPECT_STREQ(e.what(), "clCreateImage");
    }
    // One element, so that the error comes from the empty context and not from an empty list.
    std::vector<float> data{1.0f};
    EXPECT_THROW(opencl::Buffer<float>(empty, data), cl::Error);
}

TEST_F(OpenclContextTest, ImagesWrittenAtCreationReadBackEqual)
{
    opencl::ImageFormat format(opencl::ChannelOrder::R, opencl::ChannelType::Float);
    // Three different sizes, so that swapped dimensions cannot go unnoticed.
    const std::uint64_t w = 13, h = 7, layers = 3;
    std::vector<float> data(w * h * layers);
    // Gives 273 different values from -20.25 to 251.75, all exact as floats, so plain equality is
    // enough and a misplaced value shows.
    std::iota(data.begin(), data.end(), -20.25f);

    opencl::Image2D image(context, w, h, format, data.data());
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.width, w);
    EXPECT_EQ(image.height, h);
    std::vector<float> back(w * h, 0.0f);
    // The region is the origin x, y, z followed by width, height and depth. Zero pitches mean that
    // rows and slices are packed tightly in host memory.
    image.readToHost(back.data(), {0, 0, 0, w, h, 1}, 0, 0);
    EXPECT_EQ(back, std::vector<float>(data.begin(), data.begin() + w * h));

    opencl::Image2DArray array(context, w, h, layers, format, data.data());
    EXPECT_TRUE(array.created);
    std::vector<float> all(w * h * layers, 0.0f);
    array.readToHost(all.data(), {0, 0, 0, w, h, layers}, 0, 0);
    EXPECT_EQ(all, data);
    // One layer, one row, through explicit pitches.
    std::vector<float> row(w, 0.0f);
    // Layer 1, row 2 starts at value 91 + 26 = 117. The pitches describe the host side: a row of
    // 13 floats is 52 bytes, and a slice is no longer because the region is one row high.
    array.readToHost(row.data(), {0, 2, 1, w, 1, 1}, w * sizeof(float), w * sizeof(float));
    EXPECT_EQ(row, std::vector<float>(data.begin() + w * h + 2 * w, data.begin() + w * h + 3 * w));

    opencl::Image1D line(context, w, format, data.data());
    std::vector<float> lineBack(w, 0.0f);
    line.readToHost(lineBack.data(), {0, 0, 0, w, 1, 1}, 0, 0);
    EXPECT_EQ(lineBack, std::vector<float>(data.begin(), data.begin() + w));

    // RGBA bytes survive unchanged too.
    opencl::ImageFormat rgba(opencl::ChannelOrder::RGBA, opencl::ChannelType::UInt8);
    // Five by four pixels of four channels make 80 bytes, so the count from 0 to 79 does not wrap.
    std::vector<std::uint8_t> bytes(4 * 5 * 4);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t(0));
    opencl::Image2D colour(context, 5, 4, rgba, bytes.data());
    std::vector<std::uint8_t> bytesBack(bytes.size(), 0);
    colour.readToHost(bytesBack.data(), {0, 0, 0, 5, 4, 1}, 0, 0);
    EXPECT_EQ(bytesBack, bytes);

    // An image made without data is valid; the array is created whatever its sizes.
    EXPECT_TRUE(opencl::Image2D(context, 2, 2, format).isValid());
    EXPECT_TRUE(opencl::Image2DArray(context, 2, 2, 1, format).created);
}

TEST_F(OpenclContextTest, ReadingOutsideTheImageIsLoggedNotRaised)
{
    opencl::ImageFormat format(opencl::ChannelOrder::R, opencl::ChannelType::Float);
    opencl::Image2D image(context, 4, 4, format);
    // Large enough for the 8 by 8 region, so only the 4 by 4 image is exceeded.
    std::vector<float> big(64, -1.0f);
    LogCapture& log = LogCapture::instance();
    log.clear();
    EXPECT_NO_THROW(image.readToHost(big.data(), {0, 0, 0, 8, 8, 1}, 0, 0));
    std::vector<LogCapture::Entry> entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, kError);
    EXPECT_EQ(entries[0].text, "clEnqueueReadImage CL_INVALID_VALUE");
}

TEST_F(OpenclContextTest, BuffersHoldTheirList)
{
    std::vector<float> values(100, 0.5f);
    opencl::Buffer<float> buffer(context, values);
    EXPECT_EQ(buffer.byteSize, 400u);
    EXPECT_EQ(buffer.count, 100u);
    values.assign(100, 9.0f); // the device copy is independent
    std::vector<float> back(100, 0.0f);
    // The blocking read returns once the data has arrived, so back can be compared at once.
    context.queue.enqueueReadBuffer(buffer.handle, CL_TRUE, 0, buffer.byteSize, back.data());
    EXPECT_EQ(back, std::vector<float>(100, 0.5f));

    std::vector<std::uint32_t> none;
    // OpenCL refuses a buffer of size zero and the wrapper passes that on, so callers have to deal
    // with empty lists themselves.
    try {
        opencl::Buffer<std::uint32_t> empty(context, none);
        FAIL() << "expected cl::Error";
    } catch (const cl::Error& e) {
        EXPECT_STREQ(e.what(), "clCreateBuffer");
    }
}
