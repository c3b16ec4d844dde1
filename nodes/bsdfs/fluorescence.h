#pragma once

#include "gabletypes/ssvec.h"

class AbstractSpectrum;
class PrepareData;
class StokesVectors;

// What the fluorescent BSDFs share: light absorbed in one of the eight
// bands of the prepared wavelength range (lane k of a packet always lies in
// the k-th eighth) is emitted again with the shape of an emission spectrum.
// The transfer is the 8 x 8 matrix F[k][j] = B[j] c E[k] N Q (hi - lo) / 8,
// B and E the band averages of the absorbance and the emission, c the
// concentration, N one over the emission's integral, Q the quantum yield:
// the rows together emit Q times the absorbed share c B[j] of band j.
//
// The emission is taken as its band average, not its value at the packet:
// the eight lanes of a packet share one offset within their bands, so the
// light a narrow excitation band brings in arrives only with packets of
// some offsets, and the emission read at the same packets would be weighted
// towards the part of each band those offsets fall on (a band half covered
// by the emission then read the half of its mean, whatever side it lies on).
struct Fluorescence
{
    float concentration = 1.f;
    float quantumYield = 0.f;
    float lo = 0.f;
    float hi = 0.f;
    float normaliser = 0.f;
    SSVec bands{0.f};
    SSVec emissionBands{0.f};

    // The mean of the spectrum over each eighth of [lo, hi], sampled every
    // nanometre; NaN in every lane for a range narrower than 8 nm.
    static SSVec discretizeSpectrum(const AbstractSpectrum* spectrum, float lo, float hi);
    // Stores the range, the band averages of both spectra and the emission
    // normaliser (0 for an emission of no integral). False, with an error
    // logged naming `owner`, for a spectrum that is negative somewhere in
    // the range; a warning when the surface cannot fluoresce there (it
    // absorbs nothing, or emits nothing) although its yield is above 0.
    bool prepare(const PrepareData& data, const AbstractSpectrum& absorption, const AbstractSpectrum& emission,
                 const char* owner);
    // The light emitted per lane from the intensities I: F I for
    // radiance-type vectors, F^T I for importance ones (the rule by which
    // Stokes vectors take a Mueller matrix).
    SSVec transfer(const SSVec& I, bool radiance) const;
};
