#include "nodes/scatterings/tabulatedscattering.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
    warnUnlessNormalised();
    return true;
}

// The table is used per steradian as it stands while the directions are
// drawn from its normalised shape, so a table whose integral over the
// sphere is not 1 brightens or darkens every scattering event. Its values
// are kept (documents rely on them); the user is told. The prepared table
// is linear in the cosine between bucket rows, so the trapezoidal sum over
// the rows is its exact integral.
void TabulatedScattering::warnUnlessNormalised() const
{
    const auto& rows = m_phasefunc->buckets();
    if (rows.size() < 2)
        return;
    const unsigned columns = m_phasefunc->isUniform() ? 1u : AngularSpectrum::columnCount;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (unsigned j = 0; j < columns; ++j) {
        double sum = 0.0;
        for (size_t i = 1; i < rows.size(); ++i) {
            const double dc = AngularSpectrum::cosThetaTable(i) - AngularSpectrum::cosThetaTable(i - 1);
            sum += 0.5 * (double(rows[i - 1][j]) + double(rows[i][j])) * dc;
        }
        const double integral = 2.0 * M_PI * sum;
        lo = std::min(lo, integral);
        hi = std::max(hi, integral);
    }
    constexpr double tolerance = 0.01;
    if (std::fabs(lo - 1.0) <= tolerance && std::fabs(hi - 1.0) <= tolerance)
        return;
    if (hi - lo <= tolerance * std::max(1.0, std::fabs(hi)))
        GABLE_LOG_WARN("Phase function \"{}\" integrates to {:.4g} over the sphere, not 1; its values are used "
                       "per steradian as they stand",
                       name(), 0.5 * (lo + hi));
    else
        GABLE_LOG_WARN("Phase function \"{}\" integrates to between {:.4g} and {:.4g} over the sphere across "
                       "the wavelengths, not 1; its values are used per steradian as they stand",
                       name(), lo, hi);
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
