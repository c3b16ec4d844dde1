/*
 * Each call constructs its own std::random_device and draws one value.
 */
#include "platform/random.h"

#include <random>

namespace platform {

uint32_t randomSeed()
{
    std::random_device device("default");
    return static_cast<uint32_t>(device());
}

} // namespace platform
