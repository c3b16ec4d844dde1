#pragma once

#include "core/samplers/abstractsampler.h"

// The discrete choices of one direction draw (which table, which ring, which
// neighbour), all made from one number of the sampler taken when the draw
// starts. A choice of probability p keeps u / p of the number u when it is
// taken and (u - p) / (1 - p) when it is not, a number uniform again for the
// next choice, as the sampler's branching test does; but that test keeps its
// number across draws and draws a fresh one once the choices taken have
// become unlikely enough, so that how many numbers a draw consumes would
// depend on the branches taken before it, and every later number of the
// sample vector would move to another dimension of the sequence. A draw made
// with this type always takes one number for its choices whatever it
// chooses, and its continuous coordinates come from the sampler as before.
class DrawChoices
{
public:
    explicit DrawChoices(AbstractSampler* sampler) : u(sampler->next()) {}
    explicit DrawChoices(double number) : u(number) {}

    // True with probability p: false for p <= 0 (or not a number), true for
    // p >= 1, neither touching the number.
    bool choose(double p)
    {
        if (!(p > 0.0))
            return false;
        if (p >= 1.0)
            return true;
        // The largest double below 1: the quotients may round up to 1.
        constexpr double kBelowOne = 1.0 - 0x1p-53;
        if (p > u) {
            u = std::min(u / p, kBelowOne);
            return true;
        }
        u = std::min((u - p) / (1.0 - p), kBelowOne);
        return false;
    }

    // What is left of the number, uniform in [0, 1) for the next choice.
    double remainder() const { return u; }

private:
    double u;
};

// The sampler a composite hands to the member it chose, so that the draw
// takes `budget` numbers of the sample vector whatever the member is: it
// counts the numbers the member takes and pad() takes the rest. Its
// branching test splits one number of the draw's own, drawn at the first
// test, as the sampler's does (within one draw; the chain does not go on
// into later draws), so that a member that makes its choices by that test
// takes at most one number for them. A member that takes more than the
// budget takes what it takes. Only for a sampler that does not mutate: a
// mutating sampler's own maps and tests are not to be bypassed.
class PaddedDraw final : public AbstractSampler
{
public:
    PaddedDraw(AbstractSampler* inner, int budget) : inner(inner), budget(budget)
    {
        pathStream = inner->pathStream;
        separateStreams = inner->separateStreams;
    }
    double next() override
    {
        ++taken;
        return inner->next();
    }
    bool metropolisType() const override { return false; }
    double offSequence() override { return inner->offSequence(); }
    // The numbers the draw left of its budget.
    void pad()
    {
        for (; taken < budget; ++taken)
            inner->next();
    }
    int numbersTaken() const { return taken; }

protected:
    void nextVectorInternal() override {}

private:
    AbstractSampler* inner;
    int budget;
    int taken = 0;
};
