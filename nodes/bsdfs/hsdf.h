#pragma once

#include "distributions/hsdfbase.h"

#include <memory>
#include <vector>

class AbstractSampler;
class AbstractSpectrum;
class DrawChoices;

// A tabulated hemispherical function (HsdfBase) together with what is needed
// to draw directions in proportion to it. prepare turns the filled values into
// one distribution per ring over the azimuth, a distribution over the ring
// coordinate 1 - cos(theta), the integral of the importance over the
// hemisphere (totalImportance, per steradian) and the largest directional
// albedo over the wavelengths (maxValue). Each channel belongs to one primary
// spectrum; the importance of a cell is its channels weighted by the
// spectra's averages.
//
// By default the importance is the table's value itself. Prepared with the
// cosine, each node's importance is weighted by the cosine of its ring
// (1 - v), so that a BSDF table draws directions in proportion to its value
// times the cosine, the factor a bounce carries; a constant table then draws
// the cosine law and every draw weighs its albedo. The albedo (maxValue)
// is the same either way.
class Hsdf : public HsdfBase
{
public:
    Hsdf() = default;
    Hsdf(unsigned channels, const std::vector<unsigned>& cellsPerRing, int symmetry,
         const std::vector<float>& ringPositions)
        : HsdfBase(channels, cellsPerRing, symmetry, ringPositions)
    {
    }

    // Builds the sampling data and the albedo from the current values. The
    // spectra give the spectrum of each channel in channel order; an empty
    // list weighs the channels equally. False when the list is neither empty
    // nor one spectrum per channel, or when the table is not a usable layout
    // (no ring, an empty ring, a mirrored ring of one cell). withCosine
    // weights the importance by the cosine (above).
    bool prepare(const std::vector<std::shared_ptr<const AbstractSpectrum>>& spectra, bool withCosine = false);

    // A unit direction with z >= 0 drawn with the density HsdfBase::pdf;
    // uniform over the hemisphere while the table has no importance. It
    // takes three numbers of the sampler, whatever it draws: one for its
    // choice of ring (DrawChoices) and two coordinates.
    GableMath::Vec3<float> sampleDirection(AbstractSampler* sampler) const;
    // The same draw with its choice of ring made by the choices of a larger
    // draw (which took their number), and two numbers of the sampler.
    GableMath::Vec3<float> sampleDirection(AbstractSampler* sampler, DrawChoices& choices) const;

    // The positions 1 - cos(theta) of `rings` >= 2 rings evenly spaced in
    // polar angle from the normal (0) to the horizon (exactly 1).
    static std::vector<float> cosineRingPositions(unsigned rings);
};
