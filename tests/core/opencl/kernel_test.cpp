/*
 * Checks how work layouts are computed and printed, and how kernels are created, bound and run.
 * The layout and empty-kernel tests use plain objects and need no OpenCL device; the others take
 * the fixture's context, build the kernel source below, run it on small images and read the pixels
 * back. Binding errors arrive as cl::Error, while enqueue errors go to the log, so tests that look
 * at the shared LogCapture instance clear it first.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "core/opencl/opencl.h"
#include "tests/support/logcapture.h"
#include "openclfixture.h"

namespace {

// Sets only the group size on a default-constructed device, which is enough for createLayout and
// lets the layout tests run on machines without OpenCL.
opencl::Device deviceWithGroupSize(std::uint64_t w)
{
    opencl::Device d;
    d.maxWorkGroupSize = w;
    return d;
}

// Both kernels write one pixel per work item, so the global size must match the image size.
// filterBL has three arguments, the count that the binding test relies on. fill puts its value in
// the first channel, the one that the single-channel images of the tests keep.
const char* kernels = R"(
__kernel void filterBL(__read_only image2d_t in, __write_only image2d_t out, float gain)
{
    int2 p = (int2)(get_global_id(0), get_global_id(1));
    write_imagef(out, p, read_imagef(in, p) * gain);
}
__kernel void fill(__write_only image2d_t out, float value)
{
    int2 p = (int2)(get_global_id(0), get_global_id(1));
    write_imagef(out, p, (float4)(value, 0.0f, 0.0f, 1.0f));
}
)";

} // namespace

TEST(OpenclLayout, LocalSizesFromTheWorkGroupSize)
{
    struct Case {
        std::uint64_t w;
        std::uint32_t dims;
        opencl::vec4 global;
        opencl::vec4 local;
    };
    // One dimension gets the largest divisor of the global size that fits: 960 for 1920 under
    // 1024. Two dimensions are each bounded by the square root, 32 for 1024: 1920 gets 32, 1080
    // gets 30 as neither 32 nor 31 divides it, and the prime 37 is left with 1. A zero group size,
    // or a dimension count outside 1 to 3, gives zeros.
    const Case cases[] = {
        {1024, 1, {1920}, {960}},
        {1024, 2, {1920, 1080}, {32, 30}},
        {1024, 3, {64, 64, 3}, {8, 4, 3}},
        {256, 2, {1920, 1080}, {16, 15}},
        {64, 3, {64, 64, 8}, {2, 4, 8}},
        {512, 3, {7, 7, 7}, {7, 1, 7}},   // cube-root bound 7
        {1024, 2, {7, 13}, {7, 13}},      // primes that fit
        {1024, 2, {37, 13}, {1, 13}},     // a prime above the bound
        {1024, 1, {0}, {1024}},           // 0 divides by anything: the bound itself
        {0, 1, {1920}, {0}},
        {1024, 0, {5}, {0}},
        {1024, 5, {5, 5, 5, 5}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "W=" << c.w << " dims=" << c.dims << " g0=" << c.global[0]);
        opencl::vec4 offset{1, 2, 3, 4};
        opencl::Layout l = deviceWithGroupSize(c.w).createLayout(c.dims, c.global, offset);
        EXPECT_EQ(l.dimensions, c.dims);
        EXPECT_EQ(l.global, c.global);
        EXPECT_EQ(l.offset, offset);
        EXPECT_EQ(l.local, c.local);
        std::uint64_t product = 1;
        // Stops at three factors because the table also holds a count of 5, more than a vec4 has
        // components.
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(c.dims, 3); ++i)
            product *= l.local[i];
        if (c.dims >= 1 && c.dims <= 3) {
            EXPECT_LE(product, c.w);
        }
    }
}

TEST(OpenclLayout, PrintInfo)
{
    struct Case {
        opencl::Layout layout;
        const char* text;
    };
    // One dimension prints as a bare number, more print as a bracketed list, and a default layout
    // prints nothing. Four dimensions still print, although createLayout computes no local size
    // for them.
    const Case cases[] = {
        {deviceWithGroupSize(1024).createLayout(2, {1920, 1080}, {}),
         "work domain : [1920, 1080]\nlocal work item size : [32, 30]\n"},
        {opencl::Layout(100, 10), "work domain : 100\nlocal work item size : 10\n"},
        {opencl::Layout(3, {1, 2, 3}, {4, 5, 6}, {}), "work domain : [1, 2, 3]\nlocal work item size : [4, 5, 6]\n"},
        {opencl::Layout(4, {1, 2, 3, 4}, {5, 6, 7, 8}, {}),
         "work domain : [1, 2, 3, 4]\nlocal work item size : [5, 6, 7, 8]\n"},
        {opencl::Layout(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::ostringstream out;
        // The returned reference must be the stream passed in, so that calls can be chained.
        EXPECT_EQ(&c.layout.printInfo(out), &out);
        EXPECT_EQ(out.str(), c.text);
    }
}

TEST(OpenclKernel, EmptyKernel)
{
    opencl::Kernel k;
    EXPECT_FALSE(k.isValid());
    EXPECT_TRUE(k.name.empty());
    // 4294967295 is the largest 32-bit unsigned number and stands for "not found"; callers must
    // compare with it before using the index.
    EXPECT_EQ(k.get_argument_index(""), 4294967295u);
    EXPECT_THROW(k.get_argument(0), std::out_of_range);
    float f = 1.0f;
    EXPECT_THROW(k.bind(0, &f, sizeof f), cl::Error);

    LogCapture& log = LogCapture::instance();
    log.clear();
    // The two call forms must behave alike: each leaves one error entry and raises nothing, unlike
    // bind above.
    k.execute(opencl::Layout(1, 1));
    k(opencl::Layout(1, 1));
    std::vector<LogCapture::Entry> entries = log.entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const LogCapture::Entry& e : entries) {
        EXPECT_EQ(e.type, kError);
        // rfind from position 0 is a prefix test. It ends at CL_INVALID_, so the runtime may
        // choose which invalid-object code it reports.
        EXPECT_EQ(e.text.rfind("OpenCL error: clEnqueueNDRangeKernel CL_INVALID_", 0), 0u) << e.text;
    }
}

TEST_F(OpenclContextTest, KernelsByNameAndTheirBindings)
{
    opencl::Program program = context.buildProgram(std::vector<std::string>{kernels});
    ASSERT_TRUE(program.isValid());

    LogCapture& log = LogCapture::instance();
    log.clear();
    EXPECT_FALSE(program.createKernel("missing").isValid());
    EXPECT_TRUE(log.entries().empty());

    opencl::Kernel k = program.createKernel("filterBL");
    opencl::Kernel k2 = program.createKernel("filterBL");
    ASSERT_TRUE(k.isValid());
    // Each call makes a kernel object of its own, so arguments set on one do not reach the other.
    EXPECT_NE(k.handle(), k2.handle());
    EXPECT_EQ(k.name, "filterBL");
    ASSERT_EQ(k.arguments.size(), 3u);
    EXPECT_EQ(k.get_argument_index(""), 0u);
    // The source calls this parameter "in", yet a lookup by that name finds nothing here;
    // arguments have to be addressed by position.
    EXPECT_EQ(k.get_argument_index("in"), 4294967295u);
    EXPECT_THROW(k.get_argument(3), std::out_of_range);

    opencl::ImageFormat format(opencl::ChannelOrder::R, opencl::ChannelType::Float);
    std::vector<float> pixels(8 * 4, 2.0f);
    opencl::Image2D in(context, 8, 4, format, pixels.data());
    opencl::Image2D out(context, 8, 4, format);

    k.reset_bindings();
    opencl::Layout layout = context.device().createLayout(2, {8, 4}, {});
    // Binds the three arguments in order from index 0 and then enqueues, which leaves bindIndex at
    // 3. Each pixel becomes 2 * 3 = 6.
    k.execute(layout, in, out, 3.0f);
    EXPECT_EQ(k.bindIndex, 3u);
    EXPECT_EQ(k.get_argument(0).size, 0u);
    EXPECT_EQ(k.get_argument(2).size, 4u);

    std::vector<float> result(8 * 4, 0.0f);
    out.readToHost(result.data(), {0, 0, 0, 8, 4, 1}, 0, 0);
    for (float v : result)
        EXPECT_FLOAT_EQ(v, 6.0f);

    // Without reset the next call binds from index 3, past the three arguments.
    try {
        k.execute(layout, in, out, 3.0f);
        FAIL() << "expected cl::Error";
    } catch (const cl::Error& e) {
        EXPECT_STREQ(e.what(), "clSetKernelArg");
        EXPECT_EQ(e.err(), CL_INVALID_ARG_INDEX);
    }

    // A work-group size the device refuses is logged, not raised.
    log.clear();
    // The local height 3 does not divide the global height 4. No arguments are passed, so the
    // bindings of the first run stay in place and the size is the only thing to refuse.
    opencl::Layout tooBig(2, {8, 4}, {8, 3}, {});
    EXPECT_NO_THROW(k.execute(tooBig));
    EXPECT_TRUE(log.contains(kError, "OpenCL error: clEnqueueNDRangeKernel CL_INVALID_WORK_GROUP_SIZE"));
    log.clear();
    // Dimension counts outside 1 to 3 leave no log entry at all, unlike a size that the device
    // refuses.
    k.execute(opencl::Layout(0, {8}, {8}, {}));
    k.execute(opencl::Layout(5, {8}, {8}, {}));
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(OpenclContextTest, ImageCopiesShareDeviceMemory)
{
    opencl::Program program = context.buildProgram(std::vector<std::string>{kernels});
    opencl::Kernel fill = program.createKernel("fill");
    ASSERT_TRUE(fill.isValid());
    opencl::ImageFormat format(opencl::ChannelOrder::R, opencl::ChannelType::Float);
    opencl::Image2D image(context, 4, 4, format);
    // Copying the object copies no pixels: the kernel writes through the copy and the values are
    // read back through the original.
    opencl::Image2D copy = image;
    fill.reset_bindings();
    fill.execute(context.device().createLayout(2, {4, 4}, {}), copy, 7.5f);
    std::vector<float> result(16, 0.0f);
    image.readToHost(result.data(), {0, 0, 0, 4, 4, 1}, 0, 0);
    for (float v : result)
        EXPECT_FLOAT_EQ(v, 7.5f);
}
