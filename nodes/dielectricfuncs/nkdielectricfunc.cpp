/*
 * Optical constants from the spectra of n and k, with a derived from k by dividing by the
 * wavelength. A uniform k therefore still gives an absorption that varies over the range, which
 * decides how preparation sets the flags.
 */
#include "nodes/dielectricfuncs/nkdielectricfunc.h"

#include <memory>

#include "nodes/spectra/uniformspectrum.h"

NKDielectricFunc::NKDielectricFunc(const std::string& name) : DeclaredNode(name)
{
    // These names are the ones bindSpectra looks up, so they must match its arguments.
    addChild(std::make_shared<UniformSpectrum>("n", 1.f), false);
    addChild(std::make_shared<UniformSpectrum>("k", 0.f), false);
}

bool NKDielectricFunc::prepareType(const PrepareData& data) const
{
    if (!bindSpectra(data, "k") || !checkConstants("the extinction coefficient k"))
        return false;
    // a = 4 pi k / lambda varies with wavelength as soon as k is non-zero,
    // so a uniform non-zero k colours; a dispersive n alone does not.
    m_absorbing = !isUniformZero(*m_second);
    m_coloring = m_absorbing;
    return true;
}

float NKDielectricFunc::n(unsigned int w) const { return m_n->value(w); }
float NKDielectricFunc::k(unsigned int w) const { return m_second->value(w); }
// For k = 0.01 at 500 nm, a is 0.01 * 4 pi / 5e-7, about 251000 per metre.
float NKDielectricFunc::a(unsigned int w) const { return (m_second->value(w) * fourPi) / wavelength(w); }
SSVec NKDielectricFunc::packedN(unsigned int code) const { return m_n->packedValues(code); }
SSVec NKDielectricFunc::packedK(unsigned int code) const { return m_second->packedValues(code); }
SSVec NKDielectricFunc::packedA(unsigned int code) const
{
    return (m_second->packedValues(code) * fourPi) / SSVec::packetWavelengths(code, m_lo, m_hi);
}
float NKDielectricFunc::averageN() const { return m_n->average(); }
// Converts the average k at the single reference wavelength of 555 nm instead of averaging a over
// the range; k = 0.01 gives about 226000 per metre.
float NKDielectricFunc::averageAbsorbance() const { return m_second->average() * fourPiOverReference; }
