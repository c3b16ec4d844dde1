#pragma once

#include "nodes/media/abstractmedium.h"

class AbstractDielectricFunc;
class AbstractScattering;

// A homogeneous medium whose optical constants come from its dielectric
// function child "dielectricfunc" (n 1, a 0 by default). Light crossing it
// over a distance d is attenuated by exp(-a d) per wavelength lane
// (Beer-Lambert).
//
// The optional child "scattering" (class "scattering") adds volume
// scattering: its coefficient joins the absorption in the attenuation and
// the scattering operations forward to it. Without it every scattering
// operation gives the vacuum answer.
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
    bool isScattering() const override { return m_scattering != nullptr; }

    SSVec packedScattering(unsigned int code) const override;
    float scatterProbaDensity(unsigned int code) const override;

    // Unchanged when nothing is absorbed or scattered; zero vectors (zero
    // axes) for a negative, NaN or infinite distance; otherwise
    // exp(-(a + s) d) per lane, after the scattering's own change (the
    // dispersive lanes it drops).
    void attenuate(StokesVectors* sv, float d) const override;

    Vec3f sampleScatterPdf(AbstractSampler* sampler, const Vec3f& direction, unsigned int code) const override;
    float scatterPdf(const Vec3f& a, const Vec3f& b, unsigned int code) const override;
    void multiplyScatterVbsdf(StokesVectors* sv, const Vec3f& kL, const Vec3f& kE) const override;
    void multDispersionPdfRatios(StokesVectors* sv, unsigned int code) const override;
    void multPassthroughSlaveWlFactors(StokesVectors* sv, float d, unsigned int code) const override;

    const AbstractDielectricFunc* dielectricFunc() const { return m_function; }
    const AbstractScattering* scattering() const { return m_scattering; }

private:
    mutable const AbstractDielectricFunc* m_function = nullptr;
    mutable const AbstractScattering* m_scattering = nullptr;
    mutable bool m_dispersive = false;
    mutable bool m_coloring = false;
};
