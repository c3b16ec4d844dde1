#include "nodes/emitters/coneemitter.h"

#include <cmath>
#include <memory>

#include "core/bounce.h"
#include "core/samplers/abstractsampler.h"
#include "nodes/scalarshaders/uniformscalarshader.h"

namespace {
constexpr float invTwoPi = 0.15915494f;
constexpr float invPi = 0.31830987f;

float cosineOfTangent(float t) { return std::sqrt(1.f / (1.f + t * t)); }
} // namespace

ConeEmitter::ConeEmitter(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<UniformScalarShader>("tanangle", 1.f), false);
}

bool ConeEmitter::prepareType(const PrepareData& data) const
{
    m_tanAngle = getEffectiveChild<AbstractScalarShader>("tanangle").get();
    if (!m_tanAngle)
        return false;
    return GenericEmitter::prepareType(data);
}

float ConeEmitter::pdf(const Bounce& bounce) const
{
    if (!isSpreadEmission(bounce))
        return 0.f;
    const float cosA = cosineOfTangent(m_tanAngle->value(bounce.shaderContext()));
    return bounce.kEt.z > cosA ? invTwoPi / (1.f - cosA) : 0.f;
}

float ConeEmitter::distribFunction(const Bounce& bounce) const
{
    if (!isSpreadEmission(bounce))
        return 0.f;
    const float cosA = cosineOfTangent(m_tanAngle->value(bounce.shaderContext()));
    // The projected solid angle of the cone is pi sin^2 A.
    return bounce.kEt.z > cosA ? invPi / (1.f - cosA * cosA) : 0.f;
}

void ConeEmitter::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const float cosA = cosineOfTangent(m_tanAngle->value(bounce->shaderContext()));
    if (!(cosA < 1.f)) {
        bounce->directionState = NoSample;
        bounce->lightPdfCache = 0.f;
        return;
    }
    const GableMath::Vec3<float> N = bounce->normal;
    const GableMath::Vec3<float> s = sampler->sampleUnitHemisphereF(N);
    const float h = s.dot(N);
    const GableMath::Vec3<float> p = s - N * h;
    // The uniform cosine of the hemisphere, mapped onto (cosA, 1].
    const float mu = h * (1.f - cosA) + cosA;
    const float sinTheta = std::sqrt(std::max(0.f, 1.f - mu * mu));
    bounce->setKE(aroundNormal(N, p, mu, sinTheta));
    bounce->directionState = SpreadSample;
    bounce->lightPdfCache = invTwoPi / (1.f - cosA);
}
