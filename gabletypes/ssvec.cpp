#include "gabletypes/ssvec.h"

#include <cstdio>
#include <cstdlib>

// Everything in this file is compiled for the baseline x86-64 instruction set,
// so that the check can run (and report) on a processor without AVX2. (Only
// GCC builds ship; the clang build exists for the fuzz targets.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC target("arch=x86-64")
#endif

bool ssvecCpuSupported()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

namespace {

// Runs before the ordinary static initialisers of the program or library.
__attribute__((constructor(101))) void ssvecCheckCpu()
{
    if (!ssvecCpuSupported()) {
        std::fputs("SSVec: this processor lacks AVX2 or FMA3, which the spectral vector code "
                   "requires; the program cannot run here.\n",
                   stderr);
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
}

} // namespace

bool ssvecCpuCheckLinked()
{
    return true;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif
