#pragma once

#include <string>

namespace opencl {

/// The OpenCL 1.2 constant name of an error code ("CL_SUCCESS",
/// "CL_INVALID_VALUE", ...), or "Unknown" for a code it does not name.
std::string parse_err(int code);

} // namespace opencl
