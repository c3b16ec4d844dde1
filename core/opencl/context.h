#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "core/opencl/clhpp.h"
#include "core/opencl/device.h"

namespace opencl {

class Program; // core/opencl/program.h

/// One OpenCL device with a context on it and one in-order command queue.
/// Copies share the OpenCL objects.
class Context {
public:
    /// An empty context: no device, not valid.
    Context() = default;
    /// A context and a command queue on `device`; raises cl::Error
    /// ("clCreateContext", "clCreateCommandQueue") on failure.
    explicit Context(const Device& device);

    /// A context on the device that `Device::search` chooses, or an empty
    /// context when none matches.
    static Context create(std::uint32_t mask, const std::vector<std::string>& extensions);

    bool isValid() const { return m_device.handle() != nullptr; }
    const Device& device() const { return m_device; }

    /// A program built from the non-empty sources; an invalid program when
    /// nothing remains or building fails. Never raises for OpenCL failures.
    Program buildProgram(const std::vector<std::string>& sources) const;
    /// The same from one source read to its end.
    Program buildProgram(std::istream&& source) const;

    cl::Context handle;
    cl::CommandQueue queue;

private:
    Device m_device;
};

} // namespace opencl
