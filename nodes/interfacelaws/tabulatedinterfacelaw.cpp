/*
 * Stateless helpers that turn tabulated intensities into Mueller matrices and vet the tables
 * beforehand. For evaluation, cosine gives the per-lane angle on one side, lookUp reads a table at
 * it, and sp combines an s and a p result into a matrix. For preparation, finiteTable rejects a
 * table while checkRanges only logs, so values outside [0, 1] can still reach sp.
 */
#include "nodes/interfacelaws/tabulatedinterfacelaw.h"

#include <cmath>

#include "core/bounce.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/mueller.h"
#include "nodes/spectra/angularspectrum.h"

namespace TabulatedLaw {

SSVec cosine(const AbstractInterfaceLaw::SDParams& sd, const SSVec& n)
{
    const SSVec sin2 = sd.sin2TimesEta2() / (n * n);
    // Total reflection makes sin2 exceed 1; clamping yields cosine 0, which propagatingMask maps
    // to 0 because its comparison is strict.
    return SSVec::sqrt((SSVec(1.f) - sin2).clamped01());
}

SSVec propagatingMask(const SSVec& c) { return SSVec::muxGreater(c, SSVec(0.f), SSVec(1.f), SSVec(0.f)); }

SSVec lookUp(const AngularSpectrum& table, const ShaderContext& ctx, const SSVec& c)
{
    // Only the low 29 bits of the wavelength code select the packet; the top three are cleared
    // first.
    return table.packedValuesMultipleAngles(ctx.wavelengthCode() & 0x1FFFFFFFu, c);
}

float maxAt(const AngularSpectrum& table, float c) { return table.max(c); }

float clamp01(float x) { return x < 0.f ? 0.f : (x > 1.f ? 1.f : x); }

GableMath::MuellerMatrix sp(const SSVec& s, const SSVec& p)
{
    GableMath::MuellerMatrix m;
    m.setMuellerSP(s, p);
    // The root is the product of the s and p amplitudes, which keeps the matrix non-depolarising:
    // s = 0.64 and p = 0.25 give 0.8 * 0.5 = 0.4. It must be written after setMuellerSP to replace
    // that call's entries.
    const SSVec root = SSVec::sqrt(SSVec::max(s * p, SSVec(0.f)));
    m(2, 2) = root;
    m(3, 3) = root;
    return m;
}

void checkRanges(const AngularSpectrum* er, const AngularSpectrum* erB, const AngularSpectrum* ir,
                 const AngularSpectrum* irB, const AngularSpectrum* t, const AngularSpectrum* tB)
{
    // A null table counts as in range, and values of exactly 0 or 1 raise no warning.
    auto below = [](const AngularSpectrum* a, const AngularSpectrum* b) {
        return (a && a->minValue < 0.f) || (b && b->minValue < 0.f);
    };
    auto above = [](const AngularSpectrum* a, const AngularSpectrum* b) {
        return (a && a->maxValue > 1.f) || (b && b->maxValue > 1.f);
    };
    if (below(er, erB))
        GABLE_LOG_WARN("External reflection is negative");
    if (below(ir, irB))
        GABLE_LOG_WARN("Internal reflection is negative");
    if (below(t, tB))
        GABLE_LOG_WARN("Transmission is negative");
    if (above(er, erB))
        GABLE_LOG_WARN("External reflection is higher than 1");
    if (above(ir, irB))
        GABLE_LOG_WARN("Internal reflection is higher than 1");
    if (above(t, tB))
        GABLE_LOG_WARN("Transmission is higher than 1");
}

bool finiteTable(const AngularSpectrum& table, const std::string& lawClass, const std::string& lawName,
                 const std::string& childName)
{
    bool finite = true;
    for (float v : table.rawValues())
        finite = finite && std::isfinite(v);
    // The angles are checked as well as the values, since look-ups depend on both.
    for (double a : table.rawIncidences())
        finite = finite && std::isfinite(a);
    {
        if (!finite) {
            // Logged after both scans, so a table gives one error however many bad numbers it
            // holds.
            GABLE_LOG_ERROR("{}::prepareType : table \"{}\" of \"{}\" holds a value that is not a finite number",
                            lawClass, childName, lawName);
            return false;
        }
    }
    return true;
}

} // namespace TabulatedLaw
