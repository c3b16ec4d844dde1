#pragma once

#include <cstddef>
#include <cstdlib>
#include <string>

#include "platform/numeric.h"

namespace NodeLib {

// How many numbers a text starts with (up to max), read one after the other
// in the C locale whatever the process's; each one read is stored in out (when given), the rest of out
// is left as it was.
inline std::size_t leadingNumbers(const std::string& s, std::size_t max, float* out)
{
    const char* p = s.c_str();
    std::size_t n = 0;
    while (n < max) {
        char* end = nullptr;
        const double d = platform::strtodC(p, &end);
        if (end == p)
            break;
        if (out)
            out[n] = static_cast<float>(d);
        ++n;
        p = end;
    }
    return n;
}

} // namespace NodeLib
