/*
 * Checks how contexts are created and how programs are built from source strings or a stream, then
 * asked for their kernels. Failure is mostly carried by invalid objects: an empty context gives an
 * invalid program, which in turn gives no names and no valid kernels, so callers test isValid. The
 * build log is the exception and raises cl::Error when there is no program. Tests that inspect the
 * shared log clear it first.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "core/opencl/opencl.h"
#include "tests/support/logcapture.h"
#include "openclfixture.h"

namespace {

// The two kernels take one and two arguments, which gives the total of 3 checked below.
const char* twoKernels = R"(
__kernel void a(__global float* x) { x[get_global_id(0)] += 1.0f; }
__kernel void b(__global float* x, float y) { x[get_global_id(0)] *= y; }
)";

} // namespace

TEST(OpenclProgram, EmptyContextAndEmptySourcesGiveInvalidPrograms)
{
    opencl::Context empty;
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(empty.device().type, 3);
    EXPECT_FALSE(empty.buildProgram(std::vector<std::string>{}).isValid());
    EXPECT_FALSE(empty.buildProgram(std::vector<std::string>{"", ""}).isValid());
    // The whole chain runs inside the macro, so an exception from whichever step fails the test.
    EXPECT_NO_THROW({
        opencl::Program p = empty.buildProgram(std::vector<std::string>{twoKernels});
        EXPECT_FALSE(p.isValid());
        EXPECT_TRUE(p.getKernelNames().empty());
        EXPECT_FALSE(p.createKernel("a").isValid());
        EXPECT_TRUE(p.createKernels().empty());
    });
}

TEST(OpenclProgram, CreateWithUnmatchedMaskIsInvalidAndSilent)
{
    LogCapture& log = LogCapture::instance();
    log.clear();
    // An accelerator from a vendor that names itself in three ways at once.
    opencl::Context c = opencl::Context::create(opencl::Accelerator | opencl::Intel, {"cl_no_such_extension"});
    EXPECT_FALSE(c.isValid());
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(OpenclContextTest, CreateUsesTheSearchedDevice)
{
    LogCapture& log = LogCapture::instance();
    log.clear();
    // Searching with the same mask and extensions gives the reference: create must settle on the
    // same device handle, not merely on one of the same name.
    opencl::Device searched = opencl::Device::search(0, {});
    opencl::Context c = opencl::Context::create(0, {});
    ASSERT_TRUE(c.isValid());
    EXPECT_EQ(c.device().handle(), searched.handle());
    EXPECT_EQ(c.device().name, searched.name);
    EXPECT_TRUE(log.contains(kTrace, "Selected device : " + searched.name));
}

TEST_F(OpenclContextTest, BuildsAndNamesKernels)
{
    opencl::Program p = context.buildProgram(std::vector<std::string>{"", twoKernels});
    ASSERT_TRUE(p.isValid());
    EXPECT_EQ(p.getKernelNames(), (std::vector<std::string>{"a", "b"}));
    EXPECT_NO_THROW(p.getBuildLog());
    std::vector<opencl::Kernel> kernels = p.createKernels();
    ASSERT_EQ(kernels.size(), 2u);
    // Compares the sum 1 + 2 rather than each count, so the test does not depend on the order in
    // which createKernels returns the kernels.
    EXPECT_EQ(kernels[0].arguments.size() + kernels[1].arguments.size(), 3u);

    opencl::Program fromStream = context.buildProgram(std::istringstream(twoKernels));
    EXPECT_TRUE(fromStream.isValid());
    // A program outlives the context object that built it.
    opencl::Program kept;
    {
        // The copy is destroyed at the closing brace, before a kernel is asked for; the program
        // must not refer back to that object. The fixture's own context stays alive throughout.
        opencl::Context copy = context;
        kept = copy.buildProgram(std::vector<std::string>{twoKernels});
    }
    EXPECT_TRUE(kept.createKernel("b").isValid());
}

TEST_F(OpenclContextTest, SyntaxErrorGivesInvalidProgramWithoutRaising)
{
    LogCapture& log = LogCapture::instance();
    log.clear();
    // Declared outside the macro because the checks after it still need the program.
    opencl::Program p;
    EXPECT_NO_THROW(p = context.buildProgram(std::vector<std::string>{"__kernel void broken( { oops }"}));
    EXPECT_FALSE(p.isValid());
    EXPECT_TRUE(log.entries().empty());
    // A failed build leaves no program to ask for its log.
    try {
        // Unlike getKernelNames and createKernel, which answer an invalid program with empty
        // results, this call raises, so check isValid before asking for the log.
        p.getBuildLog();
        FAIL() << "expected cl::Error";
    } catch (const cl::Error& e) {
        EXPECT_STREQ(e.what(), "clGetProgramBuildInfo");
    }
}
