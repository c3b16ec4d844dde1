#pragma once

#include <functional>
#include <vector>

#include "gabletypes/vec.h"
#include "nodes/bsdfs/hsdf.h"

class AbstractSampler;
class DrawChoices;

// Draws the second direction of a pair, given the first, in proportion to a
// scattering function's value times the cosine at the drawn direction: the
// factor a bounce carries. For each direction of a grid of known directions
// (rows evenly spaced in polar angle, columns evenly spaced in azimuth; one
// column for a function that only depends on the azimuth difference) an
// Hsdf over the drawn direction, relative to the known one's azimuth, holds
// the function at its nodes and is prepared with the cosine. A known
// direction between grid directions draws from one of its neighbours, picked
// with its interpolation weight times its albedo, and the density is the
// same mixture. Directions are on the upper hemisphere (z >= 0); callers
// fold theirs.
class CosineDrawTable
{
public:
    using Vec3f = GableMath::Vec3<float>;
    // The function's importance (a scalar, >= 0) for the pair.
    using Importance = std::function<float(const Vec3f& known, const Vec3f& drawn)>;

    // rows >= 2 polar rows from the normal to the horizon, columns >= 1 over
    // the full turn, each table of rings >= 2 rings (evenly spaced in polar
    // angle) of cells >= 1 cells. False (and empty) for a layout outside
    // these bounds.
    bool build(unsigned rows, unsigned columns, unsigned rings, unsigned cells, const Importance& importance);
    bool empty() const { return tables.empty(); }
    void clear() { tables.clear(); }

    // A drawn direction (z >= 0) for the known one, with the density pdf.
    // It takes three numbers of the sampler whatever it draws: one for its
    // choices of neighbour and ring, two coordinates.
    Vec3f sample(const Vec3f& known, AbstractSampler* sampler) const;
    // The same draw with its choices made by those of a larger draw, and
    // two numbers of the sampler.
    Vec3f sample(const Vec3f& known, AbstractSampler* sampler, DrawChoices& choices) const;
    float pdf(const Vec3f& known, const Vec3f& drawn) const;

private:
    struct Neighbours
    {
        unsigned count = 0;
        unsigned index[4] = {0, 0, 0, 0};
        float weight[4] = {0.f, 0.f, 0.f, 0.f};
    };
    void neighbours(const Vec3f& known, Neighbours* out) const;

    unsigned rowCount = 0;
    unsigned columnCount = 0;
    std::vector<Hsdf> tables;
};
