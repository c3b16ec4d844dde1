#include "core/samplers/sobolgenerator.h"

#include "gabletypes/gablelog.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// On whole cache lines of their own: the render thread that owns the
// generator writes its point on every sample.
uint32_t* allocateAligned(std::size_t count)
{
    const std::size_t bytes = (count * sizeof(uint32_t) + 63) / 64 * 64;
    void* p = std::aligned_alloc(64, bytes);
    if (!p)
        throw std::bad_alloc();
    std::memset(p, 0, bytes);
    return static_cast<uint32_t*>(p);
}

} // namespace

SobolGenerator::SobolGenerator(int n)
    : dimensions(n < 1 ? 1 : n > maxDimensions ? maxDimensions : n)
    , index(0)
    , tableStride((dimensions + 7) / 8 * 8)
    , directionTable(allocateAligned(std::size_t(maxBits) * std::size_t(tableStride)))
    , point(allocateAligned(maxDimensions))
    , bitCount(maxBits)
    , scale(1.0 / 4294967296.0)
{
    if (n < 1 || n > maxDimensions) {
        GableLog::getInstance()->log(spdlog::level::trace, VerboseNormal, __FILE__, __LINE__, "SobolGenerator",
                                     "I8_SOBOL - Fatal error!");
        GableLog::getInstance()->log(spdlog::level::trace, VerboseNormal, __FILE__, __LINE__, "SobolGenerator",
                                     "The spatial dimension n should satisfy : 1 <= n <= {}", maxDimensions);
        // Every later access stays inside the tables (dimensions is clamped
        // above).
    }

    // Only the dimensions in use are built and touched: a render thread's
    // generator of 32 dimensions then faults in a few pages of its tables,
    // not three quarters of a megabyte, when the thread starts.
    std::memset(directionNumbers, 0, sizeof(directionNumbers[0]) * std::size_t(dimensions));
    for (int r = 0; r < sobol_v_count; ++r) {
        const Record& rec = sobol_v[r];
        if (rec.d < dimensions && rec.j < maxBits)
            directionNumbers[rec.d][rec.j] = rec.m;
    }

    for (int j = 0; j < bitCount; ++j)
        directionNumbers[0][j] = 1;

    for (int d = 1; d < dimensions; ++d) {
        const unsigned long long code = sobol_poly[d];
        const int s = i8_bit_hi1(code) - 1;
        for (int j = s; j < bitCount; ++j) {
            unsigned long long v = directionNumbers[d][j - s];
            for (int k = 1; k <= s; ++k) {
                if ((code >> (s - k)) & 1ULL)
                    v ^= directionNumbers[d][j - k] << k;
            }
            directionNumbers[d][j] = v;
        }
    }

    for (int d = 0; d < dimensions; ++d) {
        for (int j = 0; j < bitCount; ++j) {
            directionNumbers[d][j] <<= (61 - j);
            directionTable[std::size_t(j) * std::size_t(tableStride) + std::size_t(d)] =
                uint32_t(directionNumbers[d][j] >> 30);
        }
    }
}

SobolGenerator::~SobolGenerator()
{
    std::free(directionTable);
    std::free(point);
}

void SobolGenerator::jumpTo(unsigned long long i)
{
    std::memset(point, 0, sizeof(uint32_t) * maxDimensions);
    const unsigned long long g = i ^ (i >> 1);
    for (int j = 0; j < bitCount; ++j) {
        if ((g >> j) & 1ULL)
            xorRow(j);
    }
    index = i;
}

void SobolGenerator::skipRows(int count)
{
    // The point of row i is the XOR of the direction rows of the bits set in
    // i's Gray code, so moving from row i to row i + count XORs the rows of
    // the bits in which the two Gray codes differ: a few rows, where single
    // steps would take count of them (a render thread steps by the thread
    // count). Single steps near the end of the index range, which they
    // report.
    if (count > 1 && index < (1ULL << bitCount) - static_cast<unsigned long long>(count)) {
        moveTo(index + static_cast<unsigned long long>(count));
        return;
    }
    for (int c = 0; c < count; ++c) {
        const int b = i8_bit_lo0(index) - 1;
        if (b + 1 > bitCount) {
            GableLog::getInstance()->log(spdlog::level::trace, VerboseNormal, __FILE__, __LINE__, "skipRows",
                                         "ERROR : sobol sequence index too large!");
            return;
        }
        xorRow(b);
        ++index;
    }
}

double SobolGenerator::value(int d, const unsigned char* permutation) const
{
    if (d < 0 || d >= dimensions)
        return 0.0;
    const uint32_t p = point[d];
    const uint32_t permuted = (uint32_t(permutation[p >> 24]) << 24) | (p & 0x00FFFFFFu);
    return permuted * scale;
}

int SobolGenerator::i8_bit_hi1(unsigned long long a)
{
    return a == 0 ? 0 : 64 - __builtin_clzll(a);
}

int SobolGenerator::i8_bit_lo0(unsigned long long a)
{
    return ~a == 0 ? 65 : 1 + __builtin_ctzll(~a);
}
