#pragma once

// The engine's OpenCL layer: devices, contexts, programs, kernels, layouts,
// images and buffers.
#include "core/opencl/buffer.h"
#include "core/opencl/context.h"
#include "core/opencl/device.h"
#include "core/opencl/errors.h"
#include "core/opencl/image.h"
#include "core/opencl/kernel.h"
#include "core/opencl/layout.h"
#include "core/opencl/program.h"
#include "core/opencl/vec.h"
