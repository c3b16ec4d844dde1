#pragma once

#include <string>

#include "gabletypes/ssvec.h"
#include "nodes/interfacelaws/abstractinterfacelaw.h"

class AngularSpectrum;

// What the laws whose reflection and transmission come from angular-spectrum
// tables share: the incidence cosine on one side of the interface, the
// per-lane table look-up, the range checks of a table triple and the
// refusal of tables that hold values that are not finite numbers.
namespace TabulatedLaw {

// Per lane, the cosine of the angle to the normal on a side of index n:
// sqrt(clamp01(1 - (kx^2 + ky^2) / n^2)).
SSVec cosine(const AbstractInterfaceLaw::SDParams& sd, const SSVec& n);

// 1 in the lanes whose cosine is above 0 (a wave propagates), else 0.
SSVec propagatingMask(const SSVec& cosine);

// The table's values at the eight wavelengths of the vertex's packet, lane k
// at the cosine of lane k.
SSVec lookUp(const AngularSpectrum& table, const ShaderContext& ctx, const SSVec& cosine);

// The largest value of the table over all wavelengths at that cosine.
float maxAt(const AngularSpectrum& table, float cosine);

float clamp01(float x);

// The s/p Mueller matrix of intensity coefficients s and p. A table may hold
// negative values (preparation only warns), so the retardance entries take
// the root of the product clamped at 0: a negative product would otherwise
// put NaN into the path.
GableMath::MuellerMatrix sp(const SSVec& s, const SSVec& p);

// The six warnings on a triple of tables (either table of a pair counts,
// for the laws that give s and p separately; b may be null): below 0, then
// above 1, for external reflection, internal reflection and transmission.
void checkRanges(const AngularSpectrum* er, const AngularSpectrum* erB, const AngularSpectrum* ir,
                 const AngularSpectrum* irB, const AngularSpectrum* t, const AngularSpectrum* tB);

// False, with an error naming the law and the child, when the table holds a
// value that is not a finite number; such a value would reach every pixel
// the interface is seen in.
bool finiteTable(const AngularSpectrum& table, const std::string& lawClass, const std::string& lawName,
                 const std::string& childName);

} // namespace TabulatedLaw
