#pragma once

#include "core/samplers/abstractsampler.h"
#include "core/samplers/sobolgenerator.h"

#include <cstdint>

// The quasi-Monte-Carlo sampler: each sample vector is one row of a Sobol'
// sequence; the first `dimensions` numbers of a vector are the coordinates of
// that row and every further number comes from a linear congruential
// generator. Rows are spread over render nodes and threads so that no two
// threads of a rendering share a row: the threads of a node take aligned runs
// of `rowsPerRun` consecutive rows in turn, so that every thread on its own
// walks through whole nets of the sequence and covers the sample space (the
// image, the lens, the wavelengths) evenly however far it has come. About half
// a megabyte: allocate it on the heap.
class HybridSobolSampler : public AbstractSampler
{
public:
    // Rows of one node start here: node k owns the indexes from (k + 1) * 2^46.
    static constexpr unsigned long long nodeRowSpacing = 1ULL << 46;
    // Consecutive rows a thread takes before it moves on to its next run; a
    // power of two, so that a run is a net of the sequence.
    static constexpr int rowsPerRun = 4096;

    // Seeds select independent streams: seed s digitally shifts every Sobol'
    // point by the point of row s * 2^54 (seeds are taken modulo 256, node
    // indexes below 255 keep the streams apart) and starts the congruential
    // generator elsewhere. Seed 0 is the plain sequence.
    static constexpr int seedShift = 54;
    HybridSobolSampler(int dimensions, int threadIndex, int threadCount, int nodeIndex,
                       unsigned long long rowOffset, uint32_t seed = 0);
    ~HybridSobolSampler() override;

    double next() override;
    bool metropolisType() const override { return false; }
    double c_rand();

    const SobolGenerator& sobol() const { return generator; }

protected:
    void nextVectorInternal() override;

private:
    double lcgNext();

    int dimensions;
    int threadCount;
    int vectorCount; // vectors taken in the current run
    SobolGenerator generator;
    int cursor[2];
    int32_t lcgState;
};
