#pragma once

#include "core/samplers/abstractsampler.h"
#include "gabletypes/cachelinealloc.h"
#include "gabletypes/vec.h"

#include <cstdint>
#include <vector>

// The 64-bit linear congruential generator of the Metropolis sampler and its
// channels; the uniform number is the new state times 2^-64 (states within
// 2^10 of 2^64 round to 1.0).
struct MetropolisLcg
{
    static constexpr uint64_t multiplier = 0x27BB2EE687B0B0FDULL;
    static constexpr uint64_t increment = 0xB504F32DULL;

    static double step(uint64_t* state)
    {
        *state = *state * multiplier + increment;
        return double(*state) * 5.421010862427522e-20; // 2^-64
    }
};

// One stream of primary-sample-space coordinates of the Metropolis sampler,
// over doubles or over unit directions. Mutations are lazy: a coordinate that
// a proposal does not use keeps the iteration at which it was last brought up
// to date, and the committed small steps it missed are replayed, with their
// recorded sizes, the next time it is used.
template <typename T>
class MetropolisChannel
{
public:
    explicit MetropolisChannel(uint64_t seed = 0) : lcgState(seed) {}

    T largeStepRandom();
    T mutate(const T& value, double size);
    T next();
    // Commits the current proposal; nextSize >= 0 makes the next proposal a
    // small step of that size, a negative size a large step. True when the
    // next proposal is a large step.
    bool accept(double nextSize);
    // Forgets the current proposal and sets the mode of the next one.
    void discard(double nextSize);
    // The coordinates the current proposal has used so far.
    std::vector<T> proposed() const { return std::vector<T>(proposal.begin(), proposal.begin() + coordinate); }
    // Makes `coordinates` the current proposal, as a large step that drew
    // them (coordinates past them are drawn afresh when next used).
    void replaceProposal(const std::vector<T>& coordinates)
    {
        proposal.assign(coordinates.begin(), coordinates.end());
        coordinate = uint32_t(coordinates.size());
        largeStep = true;
    }

    double uniform() { return MetropolisLcg::step(&lcgState); }

    double mutationSize = 0.0;
    uint32_t coordinate = 0;
    uint64_t iteration = 1;
    uint64_t lastLargeStep = 0;
    LineVector<uint64_t> lastModified;
    LineVector<T> values;
    LineVector<T> proposal;
    LineVector<double> sizeHistory;
    bool largeStep = true;
    uint64_t lcgState;

private:
    void setNextMode(double nextSize)
    {
        if (nextSize >= 0.0) {
            mutationSize = nextSize;
            largeStep = false;
        } else {
            largeStep = true;
        }
    }
};

// The sampler of the Metropolis render loop: each vector is a proposal
// derived from the last accepted one, by a large step (every number afresh)
// or a small step (every number used perturbed a little).
class MetropolisSampler : public AbstractSampler
{
public:
    // Seeds select independent streams (seed 0: the plain ones).
    MetropolisSampler(int threadIndex, int threadCount, int nodeIndex, uint32_t seed = 0);
    ~MetropolisSampler() override;

    void startMutations() { mutating = true; }
    double c_rand() { return MetropolisLcg::step(&lcgState); }
    bool acceptOrReject(float a);

    // The numbers of a proposal, channel by channel.
    struct Vector
    {
        std::vector<double> values;
        std::vector<GableMath::Vec3<double>> directions;
        std::vector<double> special;
    };
    // The numbers the current proposal has used so far.
    Vector proposalVector() const;
    // Replaces the current proposal by `v`, a large step's vector, and
    // accepts it: the next vector is derived from `v` (a restart of the
    // chain from a state of its choice).
    void restartFrom(const Vector& v);

    double next() override { return valueChannel.next(); }
    bool metropolisType() const override { return true; }
    GableMath::Vec3<float> sampleUnitSphereF() override;
    GableMath::Vec3<float> sampleUnitHemisphereF(const GableMath::Vec3<float>& normal) override;
    GableMath::Vec3<float> sampleUnitHemisphereF() override;
    GableMath::Vec3<double> sampleUnitSphereD() override { return directionChannel.next(); }
    bool branchingTest(double p) override;
    double specialSample(SpecialSample which) override;

    double specialValue;
    bool largeStep;
    bool accepted;
    bool mutating;
    double mutationScale;
    double largeStepProbability;
    MetropolisChannel<double> valueChannel;
    MetropolisChannel<GableMath::Vec3<double>> directionChannel;
    MetropolisChannel<double> specialChannel;
    uint64_t lcgState;

protected:
    void nextVectorInternal() override;
};
