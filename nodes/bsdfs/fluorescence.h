#pragma once

#include "gabletypes/ssvec.h"

class AbstractSpectrum;
class PrepareData;
class StokesVectors;

// What the fluorescent BSDFs share: light absorbed in one of the eight
// bands of the prepared wavelength range (lane k of a packet always lies in
// the k-th eighth) is emitted again with the shape of an emission spectrum.
// The transfer is the 8 x 8 matrix F[k][j] = B[j] c e_k N Q (hi - lo) / 8,
// B the band averages of the absorbance, c the concentration, e the
// emission at the packet, N one over the emission's integral, Q the quantum
// yield: for a flat emission the rows together emit Q times the absorbed
// share c B[j] of band j.
struct Fluorescence
{
    float concentration = 1.f;
    float quantumYield = 0.f;
    float lo = 0.f;
    float hi = 0.f;
    float normaliser = 0.f;
    SSVec bands{0.f};

    // The mean of the spectrum over each eighth of [lo, hi], sampled every
    // nanometre; NaN in every lane for a range narrower than 8 nm.
    static SSVec discretizeSpectrum(const AbstractSpectrum* spectrum, float lo, float hi);
    // Stores the range, the band averages of the absorbance and the
    // emission normaliser (0 for an emission of no integral).
    void prepare(const PrepareData& data, const AbstractSpectrum& absorption, const AbstractSpectrum& emission);
    // The light emitted per lane from the intensities I at a packet of
    // emission e: F I for radiance-type vectors, F^T I for importance ones
    // (the rule by which Stokes vectors take a Mueller matrix).
    SSVec transfer(const SSVec& I, const SSVec& emission, bool radiance) const;
};
