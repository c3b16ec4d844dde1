#pragma once

#include "nodes/dielectricfuncs/abstractdielectricfunc.h"

// Optical constants given as the spectra "n" (index) and "k" (extinction
// coefficient); a = 4 pi k / lambda.
class NKDielectricFunc : public DeclaredNode<NKDielectricFunc, SpectralDielectricFunc>
{
public:
    static constexpr const char* typeNameStatic = "nk";
    // Children "n" (uniform 1) and "k" (uniform 0).
    explicit NKDielectricFunc(const std::string& name);

    bool prepareType(const PrepareData& data) const override;

    float n(unsigned int w) const override;
    float a(unsigned int w) const override;
    float k(unsigned int w) const override;
    SSVec packedN(unsigned int code) const override;
    SSVec packedA(unsigned int code) const override;
    SSVec packedK(unsigned int code) const override;
    float averageN() const override;
    float averageAbsorbance() const override;
};
