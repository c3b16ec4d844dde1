#include "nodes/emitters/gaussianemitter.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/bounce.h"
#include "core/samplers/hybridsobolsampler.h"
#include "gabletypes/gablelog.h"

namespace {
constexpr float invPi = 0.31830987f;
constexpr float largeSpread = 1000.f; // above this sigma^2 the first-order expansion is used
constexpr int normalizationSamples = 1000000;

// The density of the sin^2 Gaussian drawn by samplePdf, per unit solid
// angle, at the cosine mu and the sine squared s2 of the same direction.
float sinSquaredDensity(float a, float m, float mu, float s2)
{
    if (a > largeSpread)
        return ((mu * mu - 0.5f) / a + 1.f) * mu * invPi;
    return invPi / a * std::exp(-s2 / a) * mu / (1.f - m);
}

} // namespace

ParameterList GaussianEmitter::parameters() const
{
    ParameterList list = GenericEmitter::parameters();
    list.append(std::make_shared<Parameter>(Parameter::Real_t{}, "stddev", m_sigma, 0.0, 1e30, 3, ""));
    return list;
}

bool GaussianEmitter::setParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name != "stddev")
        return GenericEmitter::setParameter(name, value);
    bool ok = false;
    const float x = value.toNumber<float>(&ok, 0.f);
    m_sigma = x > maxStddev ? maxStddev : (x >= minStddev ? x : minStddev);
    return ok && std::isfinite(x);
}

bool GaussianEmitter::hasDiracEmission() const { return isBeamBelowResolution(m_sigma * m_sigma); }

bool GaussianEmitter::prepareType(const PrepareData& data) const
{
    const float a = m_sigma * m_sigma;
    m_m = std::exp(-1.f / a);
    // A beam too narrow to resolve is the Dirac beam: nothing to normalise.
    if (m_sigma > 0.f && !isBeamBelowResolution(a)) {
        // A deterministic estimate: the same spread gives the same factor in
        // every run.
        auto sampler = std::make_unique<HybridSobolSampler>(2, 0, 1, 0, 0);
        Bounce b;
        b.normal = GableMath::Vec3<float>(0.f, 0.f, 1.f);
        m_norm = 1.f;
        double sum = 0.0;
        for (int i = 0; i < normalizationSamples; ++i) {
            samplePdf(&b, sampler.get());
            float mu = b.kEt.z;
            const float p = b.lightPdfCache;
            if (a != 0.f) {
                const float theta = std::acos(std::min(mu, 1.f));
                const float f = mu > 0.f ? std::exp(-theta * theta / a) * invPi : 0.f;
                mu *= f;
            }
            sum += mu / p;
        }
        m_norm = static_cast<float>(normalizationSamples) / static_cast<float>(sum);
        GABLE_LOG_INFO("Gaussian normalization {}", m_norm);
    }
    return GenericEmitter::prepareType(data);
}

float GaussianEmitter::distribFunction(const Bounce& bounce) const
{
    if (!isEmittingSide(bounce))
        return 0.f;
    const float a = m_sigma * m_sigma;
    if (a != a)
        return 0.f;
    if (isBeamBelowResolution(a))
        return isDiracDraw(bounce) ? 1.f : 0.f;
    if (!isSpreadEmission(bounce))
        return 0.f;
    // The polar angle from the components across the normal as well, which
    // keep their precision near it (acos(mu) for a unit direction).
    const float theta = std::atan2(std::sqrt(sinSquaredAcross(bounce.kEt)), bounce.kEt.z);
    return invPi * m_norm * std::exp(-theta * theta / a);
}

float GaussianEmitter::pdf(const Bounce& bounce) const
{
    if (!isEmittingSide(bounce))
        return 0.f;
    const float a = m_sigma * m_sigma;
    if (a != a)
        return 0.f;
    if (isBeamBelowResolution(a))
        return isDiracDraw(bounce) ? 1.f : 0.f;
    if (!isSpreadEmission(bounce))
        return 0.f;
    return sinSquaredDensity(a, m_m, bounce.kEt.z, sinSquaredAcross(bounce.kEt));
}

void GaussianEmitter::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const float a = m_sigma * m_sigma;
    const GableMath::Vec3<float> N = bounce->normal;
    if (isBeamBelowResolution(a)) {
        sampleNormalDirac(bounce);
        return;
    }
    const GableMath::Vec3<float> s = sampler->sampleUnitSphereF();
    const float g = s.dot(N);
    const GableMath::Vec3<float> p = s - N * g;
    const float h = std::fabs(g);
    float mu = 0.f;
    if (a > largeSpread)
        mu = std::min(1.f, std::sqrt(((1.f - h) * 0.5f / a + 1.f) * h));
    else // the inverse of the CDF (1 - exp(-sin^2 theta / a)) / (1 - m) in sin^2 theta
        mu = std::min(1.f, std::sqrt(1.f + a * std::log(h * (1.f - m_m) + m_m)));
    const double s2 = std::max(0.0, 1.0 - static_cast<double>(mu) * mu);
    const float sinTheta = static_cast<float>(std::sqrt(s2));
    bounce->setKE(aroundNormal(N, p, mu, sinTheta));
    bounce->directionState = SpreadSample;
    bounce->lightPdfCache = sinSquaredDensity(a, m_m, mu, static_cast<float>(s2));
}
