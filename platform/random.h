#pragma once

#include <cstdint>

namespace platform {

// One 32-bit value from the system's non-deterministic random device.
uint32_t randomSeed();

} // namespace platform
