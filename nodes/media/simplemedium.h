#pragma once

#include "nodes/media/abstractmedium.h"

class AbstractDielectricFunc;

// A homogeneous medium whose optical constants come from its dielectric
// function child "dielectricfunc" (n 1, a 0 by default). Light crossing it
// over a distance d is attenuated by exp(-a d) per wavelength lane
// (Beer-Lambert).
//
// The child slot "scattering" (class "scattering") is declared so that
// documents keep their structure, but no phase-function family exists in
// the engine yet: the medium never scatters and every scattering operation
// gives the vacuum answer.
class SimpleMedium : public DeclaredNode<SimpleMedium, AbstractMedium>
{
public:
    static constexpr const char* typeNameStatic = "simple";
    explicit SimpleMedium(const std::string& name);

    // False when "dielectricfunc" holds no dielectric function.
    bool prepareType(const PrepareData& data) const override;

    float n(unsigned int w) const override;
    float a(unsigned int w) const override;
    float k(unsigned int w) const override;
    SSVec packedN(unsigned int code) const override;
    SSVec packedA(unsigned int code) const override;
    SSVec packedK(unsigned int code) const override;
    float averageN() const override;
    float averageAbsorbance() const override;
    bool isDispersive() const override { return m_dispersive; }
    bool isColoring() const override { return m_coloring; }

    // Unchanged when nothing is absorbed; zero vectors (zero axes) for a
    // negative, NaN or infinite distance; otherwise exp(-a d) per lane.
    void attenuate(StokesVectors* sv, float d) const override;

    const AbstractDielectricFunc* dielectricFunc() const { return m_function; }

private:
    mutable const AbstractDielectricFunc* m_function = nullptr;
    mutable bool m_dispersive = false;
    mutable bool m_coloring = false;
};
