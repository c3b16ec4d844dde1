#pragma once

#include "nodes/dielectricfuncs/abstractdielectricfunc.h"

// Optical constants given as the spectra "n" (index) and "a" (absorption
// coefficient, 1/m).
class NADielectricFunc : public DeclaredNode<NADielectricFunc, SpectralDielectricFunc>
{
public:
    static constexpr const char* typeNameStatic = "na";
    // Children "n" and "a": uniform spectra of the two values.
    NADielectricFunc(const std::string& name, float n, float a);
    // The registry's factory: n 1, a 0.
    explicit NADielectricFunc(const std::string& name) : NADielectricFunc(name, 1.f, 0.f) {}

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
