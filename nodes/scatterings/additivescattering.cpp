/*
 * Combines child scatterings into one: coefficients and contributions are summed, while a
 * direction comes from a single child picked through the weight table. Preparation gathers the
 * children and gives each the weight 1, in list order, so an index drawn from the table is also an
 * index into the list. Sampling and density read the same table, which keeps the reported density
 * that of the mixture drawn from.
 */
#include "nodes/scatterings/additivescattering.h"

#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"

AdditiveScattering::AdditiveScattering(const std::string& name) : DeclaredNode(name)
{
    addChildList("scattering", "scattering");
}

bool AdditiveScattering::prepareType(const PrepareData&) const
{
    m_scatterings = getEffectiveChildPtrList<AbstractScattering>();
    m_weights = DiscreteDistribution<void>(static_cast<int>(m_scatterings.size()));
    for (size_t i = 0; i < m_scatterings.size(); ++i)
        m_weights.insertElement(1.f);
    return true;
}

float AdditiveScattering::density(uint32_t code) const
{
    float sum = 0.f;
    for (const AbstractScattering* s : m_scatterings)
        sum += s->density(code);
    return sum;
}

SSVec AdditiveScattering::packedDensity(uint32_t packet) const
{
    SSVec sum(0.f);
    for (const AbstractScattering* s : m_scatterings)
        sum += s->packedDensity(packet);
    return sum;
}

AbstractScattering::Vec3f AdditiveScattering::samplePdf(AbstractSampler* sampler, const Vec3f& v,
                                                        uint32_t code) const
{
    // With no children there is nothing to pick, so the direction is uniform over the sphere,
    // matching the constant returned by pdf.
    if (m_scatterings.empty())
        return sampler->sampleUnitSphereF();
    const int i = m_weights.sample(static_cast<float>(sampler->next()), nullptr);
    return m_scatterings[static_cast<size_t>(i)]->samplePdf(sampler, v, code);
}

float AdditiveScattering::pdf(const Vec3f& a, const Vec3f& b, uint32_t code) const
{
    if (m_scatterings.empty())
        return invFourPi;
    const std::vector<float>& c = m_weights.cumulativeTable();
    const double total = m_weights.totalWeight();
    float sum = 0.f;
    for (size_t i = 0; i < m_scatterings.size(); ++i) {
        // Neighbouring cumulative entries differ by one child's weight; with two children each
        // gets 1 / 2 = 0.5.
        const float w = total > 0.0 ? static_cast<float>((c[i + 1] - c[i]) / total) : 0.f;
        sum += m_scatterings[i]->pdf(a, b, code) * w;
    }
    return sum;
}

void AdditiveScattering::multiplyVBsdf(StokesVectors* sv, const Vec3f& a, const Vec3f& b) const
{
    if (m_scatterings.empty())
        return;
    // Each child must act on the vectors as they arrived; without this copy the second would
    // multiply the first one's result.
    const StokesVectors incoming(*sv);
    m_scatterings.front()->multiplyVBsdf(sv, a, b);
    for (size_t i = 1; i < m_scatterings.size(); ++i) {
        StokesVectors s(incoming);
        m_scatterings[i]->multiplyVBsdf(&s, a, b);
        *sv += s;
    }
}
