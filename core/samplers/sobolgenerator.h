#pragma once

#include <cstddef>
#include <cstdint>
#include <immintrin.h>

// Points of a Sobol' low-discrepancy sequence in up to 1024 dimensions, in
// Gray-code order, with random access (jumpTo) and stepping (skipRows).
// The object keeps all 1024 x 62 direction numbers inside itself (about half a
// megabyte): allocate it, or whatever holds it, on the heap.
class SobolGenerator
{
public:
    static constexpr int maxDimensions = 1024;
    static constexpr int maxBits = 62;

    // One initial direction number m of dimension d at bit j.
    struct Record
    {
        unsigned short d;
        unsigned short j;
        unsigned short m;
    };

    // Primitive polynomial of each dimension: bit k is the coefficient of x^k.
    static const unsigned long long sobol_poly[maxDimensions];
    // Initial direction numbers of every dimension.
    static const Record sobol_v[];
    static const int sobol_v_count;

    explicit SobolGenerator(int dimensions);
    ~SobolGenerator();
    SobolGenerator(const SobolGenerator&) = delete;
    SobolGenerator& operator=(const SobolGenerator&) = delete;

    void jumpTo(unsigned long long i);
    void skipRows(int count);
    // skipRows(1): the step of every sample vector.
    void nextRow()
    {
        // The lowest bit that is 0 in the index is the one whose Gray code
        // bit flips.
        const unsigned long long zeros = ~index;
        const int b = zeros != 0 ? __builtin_ctzll(zeros) : 64;
        if (b >= bitCount) {
            skipRows(1); // reports the end of the index range
            return;
        }
        xorRow(b);
        ++index;
    }

    // Makes the point of row `next` current (any row of the index range),
    // XORing the direction rows of the bits in which the two rows' Gray
    // codes differ.
    void moveTo(unsigned long long next)
    {
        for (unsigned long long g = (index ^ (index >> 1)) ^ (next ^ (next >> 1)); g != 0; g &= g - 1)
            xorRow(__builtin_ctzll(g));
        index = next;
    }
    // XORs `delta` (tableWidth() words, 32-byte aligned, zero from the
    // dimension count on: a combination of direction rows) into the point,
    // which the caller knows to be the point of row `next` then.
    void applyDelta(const uint32_t* delta, unsigned long long next)
    {
        xorWords(delta);
        index = next;
    }
    // Words per direction row: the dimension count rounded up to eight.
    int tableWidth() const { return tableStride; }

    double value(int d) const
    {
        if (d < 0 || d >= dimensions)
            return 0.0;
        return point[d] * scale;
    }
    double value(int d, const unsigned char* permutation) const;

    int dimensionCount() const { return dimensions; }
    unsigned long long currentIndex() const { return index; }
    // Direction number j of dimension d, scaled to 62 bits; 0 outside the
    // dimensions in use and the bits.
    unsigned long long directionNumber(int d, int j) const
    {
        return d >= 0 && d < dimensions && j >= 0 && j < maxBits ? directionNumbers[d][j] : 0ULL;
    }
    // The current point as 32-bit integers.
    uint32_t rawValue(int d) const { return (d < 0 || d >= dimensions) ? 0u : point[d]; }
    // The current point's maxDimensions 32-bit integers, in place: they
    // follow every jumpTo and skipRows.
    const uint32_t* rawValues() const { return point; }

    static int i8_bit_hi1(unsigned long long a);
    static int i8_bit_lo0(unsigned long long a);

private:
    // XORs direction row `row` into the point. Entries at and beyond the
    // dimension count are zero in both, so whole groups of eight can be
    // combined.
    void xorRow(int row) { xorWords(directionTable + std::size_t(row) * std::size_t(tableStride)); }
    void xorWords(const uint32_t* src)
    {
        const int groups = (dimensions + 7) / 8;
        for (int g = 0; g < groups; ++g) {
            __m256i p = _mm256_load_si256(reinterpret_cast<const __m256i*>(point) + g);
            __m256i t = _mm256_load_si256(reinterpret_cast<const __m256i*>(src) + g);
            _mm256_store_si256(reinterpret_cast<__m256i*>(point) + g, _mm256_xor_si256(p, t));
        }
    }

    int dimensions;
    unsigned long long index;
    // Rows at and beyond the dimension count are never written or read.
    unsigned long long directionNumbers[maxDimensions][maxBits];
    // Entries per row of directionTable: the dimension count rounded up to
    // whole groups of eight.
    int tableStride;
    uint32_t* directionTable; // maxBits rows of tableStride, 32-byte aligned
    uint32_t* point;          // maxDimensions entries, 32-byte aligned
    int bitCount;
    double scale;
};
