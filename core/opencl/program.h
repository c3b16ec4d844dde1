#pragma once

#include <string>
#include <vector>

#include "core/opencl/clhpp.h"
#include "core/opencl/kernel.h"

namespace opencl {

/// An OpenCL program built from source text for the device of a context.
class Program {
public:
    Program() = default;
    /// Creates and builds the program; any OpenCL failure leaves it invalid.
    Program(cl::Context context, cl::Device device, cl::CommandQueue queue,
            std::vector<std::string> sources);

    bool isValid() const;

    /// The kernel of that name; an invalid kernel when the program lacks it
    /// or is itself invalid. Never raises for OpenCL failures.
    Kernel createKernel(const std::string& name) const;
    /// Every kernel of the program, in the order OpenCL lists them.
    std::vector<Kernel> createKernels();
    std::vector<std::string> getKernelNames() const;
    std::string getBuildLog();

    cl::Context context;
    cl::Device device;
    cl::CommandQueue queue;
    cl::Program handle;
};

} // namespace opencl
