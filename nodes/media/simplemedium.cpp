#include "nodes/media/simplemedium.h"

#include <cmath>
#include <limits>

#include "core/stokesvectors.h"
#include "nodes/dielectricfuncs/nadielectricfunc.h"
#include "nodes/scatterings/abstractscattering.h"

SimpleMedium::SimpleMedium(const std::string& name) : DeclaredNode(name)
{
    // Made through the registry like any document node; the family's own
    // class stands in when the dielectric functions are not registered.
    Ptr function = createObject("dielectricfunc", "na", "dielectricfunc");
    if (!function)
        function = std::make_shared<NADielectricFunc>("dielectricfunc", 1.f, 0.f);
    addChild(function, false);
    addChild("scattering", "scattering");
}

bool SimpleMedium::prepareType(const PrepareData&) const
{
    // The constructor always provides a dielectric function; a document that
    // replaced it by something else fails here rather than at render time.
    m_function = getEffectiveChild<AbstractDielectricFunc>("dielectricfunc").get();
    if (!m_function)
        return false;
    // Null while the slot is empty (or holds another class).
    m_scattering = getEffectiveChild<AbstractScattering>("scattering").get();
    m_coloring = m_function->isColoring() || m_scattering;
    m_dispersive = m_function->isDispersive();
    return true;
}

float SimpleMedium::n(unsigned int w) const { return m_function->n(w); }
float SimpleMedium::a(unsigned int w) const { return m_function->a(w); }
float SimpleMedium::k(unsigned int w) const { return m_function->k(w); }
SSVec SimpleMedium::packedN(unsigned int code) const { return m_function->packedN(code); }
SSVec SimpleMedium::packedA(unsigned int code) const { return m_function->packedA(code); }
SSVec SimpleMedium::packedK(unsigned int code) const { return m_function->packedK(code); }
float SimpleMedium::averageN() const { return m_function->averageN(); }
float SimpleMedium::averageAbsorbance() const { return m_function->averageAbsorbance(); }

SSVec SimpleMedium::packedScattering(unsigned int code) const
{
    return m_scattering ? m_scattering->packedDensity(code) : SSVec(0.f);
}

float SimpleMedium::scatterProbaDensity(unsigned int code) const
{
    return m_scattering ? m_scattering->probaDensity(code) : 0.f;
}

void SimpleMedium::attenuate(StokesVectors* sv, float d) const
{
    if (!m_function->isAbsorbing() && !m_scattering)
        return;
    // An unbounded (or invalid) segment through absorbing or scattering
    // matter lets nothing through; this also keeps NaN and infinity out of
    // the vectors.
    if (!(d >= 0.f) || !(std::fabs(d) <= std::numeric_limits<float>::max())) {
        sv->setZero(Vec3f(0.f, 0.f, 0.f), Vec3f(0.f, 0.f, 0.f));
        return;
    }
    const unsigned int code = sv->wavelengthCode & 0x1FFFFFFFu;
    SSVec sigma = packedA(code);
    if (m_scattering) {
        sigma += m_scattering->packedDensity(code);
        m_scattering->attenuate(sv);
    }
    // One exponential per lane for absorption and out-scattering together.
    sv->multiply(SSVec::absorb(sigma, d));
}

SimpleMedium::Vec3f SimpleMedium::sampleScatterPdf(AbstractSampler* sampler, const Vec3f& direction,
                                                   unsigned int code) const
{
    return m_scattering ? m_scattering->samplePdf(sampler, direction, code) : direction;
}

float SimpleMedium::scatterPdf(const Vec3f& a, const Vec3f& b, unsigned int code) const
{
    return m_scattering ? m_scattering->pdf(a, b, code) : 0.f;
}

void SimpleMedium::multiplyScatterVbsdf(StokesVectors* sv, const Vec3f& kL, const Vec3f& kE) const
{
    if (m_scattering)
        m_scattering->multiplyVBsdf(sv, kL, kE);
}

void SimpleMedium::multDispersionPdfRatios(StokesVectors* sv, unsigned int code) const
{
    if (m_scattering)
        m_scattering->multDispersionPdfRatios(sv, code);
}

void SimpleMedium::multPassthroughSlaveWlFactors(StokesVectors* sv, float d, unsigned int code) const
{
    if (m_scattering)
        m_scattering->multPassthroughSlaveWlFactors(sv, d, code);
}
