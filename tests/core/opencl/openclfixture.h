#pragma once

#include <gtest/gtest.h>

#include "core/opencl/opencl.h"

// A context on the first OpenCL device of the machine (the CPU device here).
class OpenclContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<opencl::NamedDevice> named = opencl::Device::getNamedDevices();
        if (named.empty())
            GTEST_SKIP() << "no OpenCL device";
        context = opencl::Context(named.front().second);
        ASSERT_TRUE(context.isValid());
    }

    opencl::Context context;
};
