#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "gabletypes/ssvec.h"
#include "nodes/spectra/abstractspectrum.h"

// What the stores of R, G, B pictures share: a pixel's spectrum is the
// engine's three display primaries weighted by its linear r, g, b, and the
// sums they accumulate over an area (one per primary) turn into spectral
// quantities through the same primaries.
namespace RgbPrimaries {

using Spectrum = std::shared_ptr<AbstractSpectrum const>;

// The primaries' sample tables, read without a virtual call at every
// look-up; all three null unless every primary is a table spectrum.
struct Tables
{
    const TableSpectrumBase* t[3] = {nullptr, nullptr, nullptr};
};

inline Tables tablesOf(const Spectrum (&p)[3])
{
    Tables out;
    for (int k = 0; k < 3; ++k)
        out.t[k] = dynamic_cast<const TableSpectrumBase*>(p[k].get());
    if (!out.t[0] || !out.t[1] || !out.t[2])
        out = Tables{};
    return out;
}

// r p0 + g p1 + b p2 in the wavelength packet; 0 unless all three
// primaries are set. `tables` are tablesOf(p), or none.
inline SSVec spectrum(const Tables& tables, const Spectrum (&p)[3], float r, float g, float b, uint32_t packet)
{
    SSVec out;
    if (tables.t[0]) {
        out.setMul(tables.t[0]->packedValues(packet), r);
        out.addMul(tables.t[1]->packedValues(packet), g);
        out.addMul(tables.t[2]->packedValues(packet), b);
        return out;
    }
    if (!p[0] || !p[1] || !p[2])
        return SSVec(0.f);
    out.setMul(p[0]->packedValues(packet), r);
    out.addMul(p[1]->packedValues(packet), g);
    out.addMul(p[2]->packedValues(packet), b);
    return out;
}

// The sum of acc[k] f(primary k) over the primaries that are set; 0 unless
// acc holds three sums.
template <class F>
float weighted(const Spectrum (&p)[3], const std::vector<double>& acc, F&& f)
{
    if (acc.size() != 3)
        return 0.f;
    double sum = 0.0;
    for (int k = 0; k < 3; ++k)
        if (p[k])
            sum += acc[static_cast<size_t>(k)] * static_cast<double>(f(*p[k]));
    return static_cast<float>(sum);
}

// The largest of the three sums; 0 unless acc holds three.
inline float decay(const std::vector<double>& acc)
{
    if (acc.size() != 3)
        return 0.f;
    return static_cast<float>(std::max(acc[0], std::max(acc[1], acc[2])));
}

inline float importance(const Spectrum (&p)[3], const std::vector<double>& acc)
{
    return weighted(p, acc, [](const AbstractSpectrum& s) { return s.average(); });
}

inline float power(const Spectrum (&p)[3], const std::vector<double>& acc)
{
    return weighted(p, acc, [](const AbstractSpectrum& s) { return s.power(); });
}

inline float luminousPower(const Spectrum (&p)[3], const std::vector<double>& acc)
{
    return weighted(p, acc, [](const AbstractSpectrum& s) { return s.luminousPower(); });
}

// The sums' spectrum integrated against s1 (and s2 when given); its power
// without s1.
inline float integral(const Spectrum (&p)[3], const std::vector<double>& acc, const Spectrum& s1, const Spectrum& s2)
{
    return weighted(p, acc, [&](const AbstractSpectrum& q) {
        if (!s1)
            return q.power();
        if (s2)
            return s1->productIntegral(*s2, q);
        return s1->productIntegral(q);
    });
}

} // namespace RgbPrimaries
