#include "nodes/emitters/coneemitter.h"

#include <cmath>
#include <memory>

#include "core/bounce.h"
#include "core/samplers/abstractsampler.h"
#include "nodes/scalarshaders/uniformscalarshader.h"

namespace {
constexpr float invTwoPi = 0.15915494f;
constexpr float invPi = 0.31830987f;
} // namespace

// The cone of half-angle A from its tangent t: cos A, sin^2 A and 1 - cos A,
// the last two without the cancellation of 1 - cos A (cos A rounds to 1 for
// a tangent below about 3e-4, where sin^2 A keeps its precision; a
// tangent whose square overflows is the hemisphere).
struct ConeEmitter::Cone
{
    explicit Cone(float t)
    {
        const float cos2A = 1.f / (1.f + t * t);
        cosA = std::sqrt(cos2A);
        sin2A = std::fabs(t) < 1.f ? t * t * cos2A : 1.f - cos2A;
        oneMinusCos = sin2A / (1.f + cosA);
    }
    // Whether the tangent-space direction d lies strictly inside. A narrow
    // cone is tested by the components across the normal, which keep their
    // precision near it where d.z rounds to a multiple of 2^-24.
    bool contains(const GableMath::Vec3<float>& d) const
    {
        if (sin2A < 0.5f)
            return d.z > 0.f && sinSquaredAcross(d) < sin2A;
        return d.z > cosA;
    }
    // 0 < sin^2 A below what single precision resolves about the normal.
    bool isBeam() const { return sin2A > 0.f && isBeamBelowResolution(sin2A); }

    float cosA = 0.f, sin2A = 0.f, oneMinusCos = 0.f;
};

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

bool ConeEmitter::hasDiracEmission() const
{
    const auto* uniform = dynamic_cast<const UniformScalarShader*>(m_tanAngle);
    return uniform && Cone(uniform->storedValue()).isBeam();
}

float ConeEmitter::pdf(const Bounce& bounce) const
{
    if (!isEmittingSide(bounce))
        return 0.f;
    const Cone cone(m_tanAngle->value(bounce.shaderContext()));
    if (cone.isBeam())
        return isDiracDraw(bounce) ? 1.f : 0.f;
    if (!isSpreadEmission(bounce))
        return 0.f;
    return cone.contains(bounce.kEt) ? invTwoPi / cone.oneMinusCos : 0.f;
}

float ConeEmitter::distribFunction(const Bounce& bounce) const
{
    if (!isEmittingSide(bounce))
        return 0.f;
    const Cone cone(m_tanAngle->value(bounce.shaderContext()));
    if (cone.isBeam())
        return isDiracDraw(bounce) ? 1.f : 0.f;
    if (!isSpreadEmission(bounce))
        return 0.f;
    // The projected solid angle of the cone is pi sin^2 A.
    return cone.contains(bounce.kEt) ? invPi / cone.sin2A : 0.f;
}

void ConeEmitter::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const Cone cone(m_tanAngle->value(bounce->shaderContext()));
    if (cone.isBeam()) {
        sampleNormalDirac(bounce);
        return;
    }
    if (!(cone.sin2A > 0.f)) {
        bounce->directionState = NoSample;
        bounce->lightPdfCache = 0.f;
        return;
    }
    const GableMath::Vec3<float> N = bounce->normal;
    const GableMath::Vec3<float> s = sampler->sampleUnitHemisphereF(N);
    const float h = s.dot(N);
    const GableMath::Vec3<float> p = s - N * h;
    // The uniform cosine of the hemisphere, mapped onto (cosA, 1] through
    // u = 1 - mu, so that the sine keeps its precision in a narrow cone.
    const float u = std::min(1.f, std::max(0.f, 1.f - h)) * cone.oneMinusCos;
    const float mu = 1.f - u;
    const float sinTheta = std::sqrt(std::max(0.f, u * (2.f - u)));
    bounce->setKE(aroundNormal(N, p, mu, sinTheta));
    bounce->directionState = SpreadSample;
    bounce->lightPdfCache = invTwoPi / cone.oneMinusCos;
}
