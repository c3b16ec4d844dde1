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
