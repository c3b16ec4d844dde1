#include "nodes/emitters/cosexpemitter.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/bounce.h"
#include "core/samplers/abstractsampler.h"
#include "nodes/scalarshaders/uniformscalarshader.h"

namespace {
constexpr double twoPi = 6.283185307179586;

// (n + 1)/(2 pi) mu^n. A cosine below the tangent plane (reached only on a
// vertex hit from behind) counts as 0 rather than giving the NaN of a
// fractional power of a negative number.
float lobeDensity(float n, float mu)
{
    return static_cast<float>((n + 1.0) / twoPi * std::pow(std::max(mu, 0.f), n));
}
} // namespace

CosExpEmitter::CosExpEmitter(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<UniformScalarShader>("exponent", 10.f), false);
}

bool CosExpEmitter::prepareType(const PrepareData& data) const
{
    m_exponent = getEffectiveChild<AbstractScalarShader>("exponent").get();
    if (!m_exponent)
        return false;
    return GenericEmitter::prepareType(data);
}

float CosExpEmitter::pdf(const Bounce& bounce) const
{
    if (!isSpreadEmission(bounce))
        return 0.f;
    const float n = std::fabs(m_exponent->value(bounce.shaderContext()));
    return lobeDensity(n, bounce.kEt.z);
}

float CosExpEmitter::distribFunction(const Bounce& bounce) const
{
    if (!isSpreadEmission(bounce))
        return 0.f;
    const float n = std::fabs(m_exponent->value(bounce.shaderContext()));
    return static_cast<float>((n + 2.0) / twoPi * std::pow(std::max(bounce.kEt.z, 0.f), n));
}

void CosExpEmitter::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const float n = std::fabs(m_exponent->value(bounce->shaderContext()));
    const GableMath::Vec3<float> N = bounce->normal;
    const GableMath::Vec3<float> s = sampler->sampleUnitSphereF();
    const float g = s.dot(N);
    const GableMath::Vec3<float> p = s - N * g;
    const float h = std::fabs(g); // uniform in [0, 1]
    const float mu = std::min(1.f, std::exp(std::log(h) / (n + 1.f)));
    const float sinTheta = static_cast<float>(std::sqrt(1.0 - static_cast<double>(mu) * mu));
    bounce->setKE(aroundNormal(N, p, mu, sinTheta));
    bounce->directionState = SpreadSample;
    bounce->lightPdfCache = lobeDensity(n, mu);
}
