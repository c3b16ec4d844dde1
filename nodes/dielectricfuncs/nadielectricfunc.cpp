/*
 * Optical constants from the spectra of n and a, with k derived from a at each wavelength.
 * Preparation binds and checks both spectra and then sets the flags; the value methods read the
 * bound spectra directly.
 */
#include "nodes/dielectricfuncs/nadielectricfunc.h"

#include <memory>

#include "nodes/spectra/uniformspectrum.h"

NADielectricFunc::NADielectricFunc(const std::string& name, float n, float a) : DeclaredNode(name)
{
    addChild(std::make_shared<UniformSpectrum>("n", n), false);
    addChild(std::make_shared<UniformSpectrum>("a", a), false);
}

bool NADielectricFunc::prepareType(const PrepareData& data) const
{
    // The order matters: checkConstants dereferences the pointers that bindSpectra has just found
    // to be non-null.
    if (!bindSpectra(data, "a") || !checkConstants("the absorption coefficient a"))
        return false;
    warnIndexBelowOne();
    // Either spectrum varying is enough to colour, so a dispersive n counts even where a is zero.
    m_coloring = !(m_second->isUniform() && m_n->isUniform());
    m_absorbing = !isUniformZero(*m_second);
    return true;
}

float NADielectricFunc::n(unsigned int w) const { return m_n->value(w); }
float NADielectricFunc::a(unsigned int w) const { return m_second->value(w); }
// For a = 1e6 per metre at 500 nm, k is 1e6 * 5e-7 / (4 pi), about 0.04.
float NADielectricFunc::k(unsigned int w) const { return (wavelength(w) * m_second->value(w)) * invFourPi; }
SSVec NADielectricFunc::packedN(unsigned int code) const { return m_n->packedValues(code); }
SSVec NADielectricFunc::packedA(unsigned int code) const { return m_second->packedValues(code); }
SSVec NADielectricFunc::packedK(unsigned int code) const
{
    return (m_second->packedValues(code) * SSVec::packetWavelengths(code, m_lo, m_hi)) * invFourPi;
}
float NADielectricFunc::averageN() const { return m_n->average(); }
float NADielectricFunc::averageAbsorbance() const { return m_second->average(); }
