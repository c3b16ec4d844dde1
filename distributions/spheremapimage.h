#pragma once

#include "gabletypes/ssvec.h"

#include <vector>

// What the sphere-map distribution reads of an image: its size, the
// importance of texels, blended spectra and the sums it integrates. The
// texture stores implement it.
class SphereMapImage
{
public:
    // Four texel indices (column x0, column x1, row y0, row y1) and the two
    // column and the two row weights.
    struct BilinearCoords
    {
        unsigned x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        float wx0 = 1.0f, wx1 = 0.0f, wy0 = 1.0f, wy1 = 0.0f;
    };

    virtual ~SphereMapImage() = default;

    virtual unsigned width() const = 0;
    virtual unsigned height() const = 0;
    // Non-negative weight derived from the texel's channels.
    virtual float getImportance(unsigned x, unsigned y) const = 0;
    // The bilinear blend of the importance of the four texels.
    virtual float getImportance(const BilinearCoords& coords) const = 0;
    // The blended spectrum for the eight wavelengths of the code; kind 0 the
    // intensity spectrum, kind 8 the coefficient spectrum.
    virtual SSVec getPackedSpectrum(const BilinearCoords& coords, unsigned wavelengthCode, unsigned kind) const = 0;
    // Grows the sums to the channel count (zero-filled) and adds weight times
    // each channel of texel (x, y).
    virtual void accumulate(std::vector<double>& sums, unsigned x, unsigned y, double weight) const = 0;
    // The channel sums weighted by each channel's quantity; 0 unless the list
    // holds exactly one sum per channel.
    virtual float accumulatedDecay(const std::vector<double>& sums) const = 0;
    virtual float accumulatedImportance(const std::vector<double>& sums) const = 0;
    virtual float accumulatedPower(const std::vector<double>& sums) const = 0;
    virtual float accumulatedLuminousPower(const std::vector<double>& sums) const = 0;
};
