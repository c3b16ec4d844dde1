#include "nodes/scatterings/tabulatedscattering.h"

#include <algorithm>

#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/spectra/angularspectrum.h"

TabulatedScattering::TabulatedScattering(const std::string& name)
    : DeclaredNode(name, std::make_shared<AngularSpectrum>("phasefunc"))
{
}

bool TabulatedScattering::prepareType(const PrepareData& data) const
{
    const bool density = DensityScattering::prepareType(data);
    m_phasefunc = getEffectiveChild<AngularSpectrum>("phasefunc").get();
    if (!density || !m_phasefunc)
        return false;
    if (!(m_phasefunc->maxValue > 0.f)) {
        GABLE_LOG_ERROR("Error : Negative values for phase function");
        return false;
    }
    return true;
}

float TabulatedScattering::pdf(const Vec3f& a, const Vec3f& b, uint32_t code) const
{
    return m_phasefunc->value(code, -a.dot(b));
}

AbstractScattering::Vec3f TabulatedScattering::samplePdf(AbstractSampler* sampler, const Vec3f& v,
                                                         uint32_t code) const
{
    const Vec3f s = sampler->sampleUnitSphereF();
    const float e = s.dot(v);
    const float xi = std::clamp((1.f - e) * 0.5f, 0.f, 1.f);
    const float c = m_phasefunc->isUniform() ? m_phasefunc->samplePdf(xi) : m_phasefunc->spectralSamplePdf(xi, code);
    return composeScatteredDirection(s, v, e, c);
}

void TabulatedScattering::multiplyVBsdf(StokesVectors* sv, const Vec3f& a, const Vec3f& b) const
{
    multiplyDepolarizedPhase(sv, pdf(a, b, sv->wavelengthCode));
}

bool TabulatedScattering::phaseVaries(uint32_t) const { return !m_phasefunc->isUniform(); }
