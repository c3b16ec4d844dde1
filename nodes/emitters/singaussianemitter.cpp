/*
 * Emits a lobe around the normal that falls off with the squared sine of the angle, its width read
 * from a scalar child at the shading point. prepareType caches the child pointer that evaluation
 * and sampling dereference, so it must succeed first. distribFunction gives the lobe, pdf the lobe
 * times the cosine, and samplePdf inverts that density in closed form. These three test for a NaN
 * width, then the Dirac beam, then the spread lobe, so that draws and evaluations agree.
 */
#include "nodes/emitters/singaussianemitter.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/bounce.h"
#include "core/samplers/abstractsampler.h"
#include "nodes/scalarshaders/uniformscalarshader.h"

namespace {
constexpr float invPi = 0.31830987f;
// For large a, 1 - exp(-1 / a) is close to 1 / a and loses digits to cancellation: at a = 10000 it
// is about 1e-4, the difference of two floats near 1.
constexpr float largeSpread = 1000.f; // above this sigma^2 the first-order expansion is used

// The density per unit solid angle at the cosine mu and the sine squared s2
// of one direction; divided by mu it is the distribution.
float density(float a, float m, float mu, float s2)
{
    if (a > largeSpread)
        return ((mu * mu - 0.5f) / a + 1.f) * mu * invPi;
    // With t = sin^2, the hemisphere integral becomes that of exp(-t / a) over t from 0 to 1,
    // which is a * (1 - m); dividing by it makes the density integrate to 1.
    return invPi / a * std::exp(-s2 / a) * mu / (1.f - m);
}
} // namespace

SinGaussianEmitter::SinGaussianEmitter(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<UniformScalarShader>("stddev", 0.1f), false);
}

bool SinGaussianEmitter::prepareType(const PrepareData& data) const
{
    m_stddev = getEffectiveChild<AbstractScalarShader>("stddev").get();
    if (!m_stddev)
        return false;
    return GenericEmitter::prepareType(data);
}

float SinGaussianEmitter::distribFunction(const Bounce& bounce) const
{
    if (!isEmittingSide(bounce))
        return 0.f;
    const float sigma = m_stddev->value(bounce.shaderContext());
    const float a = sigma * sigma;
    if (a != a)
        return 0.f;
    if (isBeamBelowResolution(a))
        return isDiracDraw(bounce) ? 1.f : 0.f;
    if (!isSpreadEmission(bounce))
        return 0.f;
    const float mu = bounce.kEt.z;
    if (a > largeSpread)
        return ((mu * mu - 0.5f) / a + 1.f) * invPi;
    const float m = std::exp(-1.f / a);
    // sin^2 from the components across the normal (1 - mu^2 for a unit
    // direction), which keep their precision near it.
    return invPi / a * std::exp(-sinSquaredAcross(bounce.kEt) / a) / (1.f - m);
}

float SinGaussianEmitter::pdf(const Bounce& bounce) const
{
    const float sigma = m_stddev->value(bounce.shaderContext());
    if (!isEmittingSide(bounce))
        return 0.f;
    const float a = sigma * sigma;
    if (a != a)
        return 0.f;
    if (isBeamBelowResolution(a))
        return isDiracDraw(bounce) ? 1.f : 0.f;
    if (!isSpreadEmission(bounce))
        return 0.f;
    return density(a, std::exp(-1.f / a), bounce.kEt.z, sinSquaredAcross(bounce.kEt));
}

void SinGaussianEmitter::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const float sigma = m_stddev->value(bounce->shaderContext());
    const float a = sigma * sigma;
    const GableMath::Vec3<float> N = bounce->normal;
    if (a != a) {
        // No spread to draw from: the distribution is 0 everywhere.
        bounce->directionState = NoSample;
        bounce->lightPdfCache = 0.f;
        return;
    }
    if (isBeamBelowResolution(a)) {
        sampleNormalDirac(bounce);
        return;
    }
    // The height of a uniform point on the sphere is itself uniform, so h serves as the random
    // number in 0 to 1 and p, the part across the normal, gives the azimuth.
    const GableMath::Vec3<float> s = sampler->sampleUnitSphereF();
    const float g = s.dot(N);
    const GableMath::Vec3<float> p = s - N * g;
    const float h = std::fabs(g);
    const float m = std::exp(-1.f / a);
    float mu = 0.f, sinTheta = 0.f, pdf = 0.f;
    if (a > largeSpread) {
        // First-order solution for t = mu^2 of the cumulative t + (t^2 - t) / (2a) = h.
        const float w = h > 1.f ? 0.f : (1.f - h) * 0.5f;
        mu = std::min(1.f, std::sqrt((w / a + 1.f) * h));
        sinTheta = static_cast<float>(std::sqrt(std::max(0.0, 1.0 - static_cast<double>(mu) * mu)));
        pdf = ((mu * mu - 0.5f) / a + 1.f) * mu * invPi;
    } else {
        // x runs from m to 1, so mu^2 = 1 + a ln x runs from 0 at the horizon to 1 at the normal.
        // With a = 1 and h = 0.5, m is 0.368, x is 0.684 and mu is 0.787.
        const float x = std::min(h, 1.f) * (1.f - m) + m;
        const float P = std::fabs(1.f + a * std::log(x)); // rounding may make it slightly negative
        if (P > 1.f) {
            mu = 1.f;
            sinTheta = 0.f;
            pdf = invPi / a / (1.f - m);
        } else {
            mu = std::sqrt(P);
            const double s2 = std::max(0.0, 1.0 - static_cast<double>(mu) * mu);
            sinTheta = static_cast<float>(std::sqrt(s2));
            pdf = density(a, m, mu, static_cast<float>(s2));
        }
    }
    bounce->setKE(aroundNormal(N, p, mu, sinTheta));
    bounce->directionState = SpreadSample;
    bounce->lightPdfCache = pdf;
}

bool SinGaussianEmitter::hasDiracEmission() const
{
    const auto* uniform = dynamic_cast<const UniformScalarShader*>(m_stddev);
    if (!uniform)
        return false;
    const float sigma = uniform->storedValue();
    return isBeamBelowResolution(sigma * sigma);
}
