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

// cos A, sin^2 A and 1 - cos A, the last two without the cancellation of
// 1 - cos A (cos A rounds to 1 for a tangent below about 3e-4, where sin^2 A
// keeps its precision; a tangent whose square overflows is the hemisphere).
ConeEmitter::Cone::Cone(float t)
{
    const float cos2A = 1.f / (1.f + t * t);
    cosA = std::sqrt(cos2A);
    sin2A = std::fabs(t) < 1.f ? t * t * cos2A : 1.f - cos2A;
    oneMinusCos = sin2A / (1.f + cosA);
}

// Whether the tangent-space direction d lies strictly inside. A narrow cone
// is tested by the components across the normal, which keep their precision
// near it where d.z rounds to a multiple of 2^-24.
bool ConeEmitter::Cone::contains(const GableMath::Vec3<float>& d) const
{
    if (sin2A < 0.5f)
        return d.z > 0.f && sinSquaredAcross(d) < sin2A;
    return d.z > cosA;
}

// 0 < sin^2 A below what single precision resolves about the normal.
bool ConeEmitter::Cone::isBeam() const { return sin2A > 0.f && isBeamBelowResolution(sin2A); }

float ConeEmitter::Cone::density() const { return invTwoPi / oneMinusCos; }

// The projected solid angle of the cone is pi sin^2 A.
float ConeEmitter::Cone::inside() const { return invPi / sin2A; }

ConeEmitter::Shape ConeEmitter::shape(const ShaderContext& ctx) const
{
    if (m_uniformShape)
        return m_shape;
    const Cone cone(m_tanAngle->value(ctx));
    return Shape{cone, cone.density(), cone.inside()};
}

ConeEmitter::ConeEmitter(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<UniformScalarShader>("tanangle", 1.f), false);
}

bool ConeEmitter::prepareType(const PrepareData& data) const
{
    m_tanAngle = getEffectiveChild<AbstractScalarShader>("tanangle").get();
    if (!m_tanAngle)
        return false;
    // A uniform tangent gives the same cone at every point: made once here
    // instead of at every draw and connection (the same arithmetic, so the
    // same bits).
    const auto* uniform = dynamic_cast<const UniformScalarShader*>(m_tanAngle);
    m_uniformShape = uniform != nullptr;
    if (uniform) {
        const Cone cone(uniform->storedValue());
        m_shape = Shape{cone, cone.density(), cone.inside()};
    }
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
    const Shape k = shape(bounce.shaderContext());
    if (k.cone.isBeam())
        return isDiracDraw(bounce) ? 1.f : 0.f;
    if (!isSpreadEmission(bounce))
        return 0.f;
    return k.cone.contains(bounce.kEt) ? k.density : 0.f;
}

float ConeEmitter::distribFunction(const Bounce& bounce) const
{
    if (!isEmittingSide(bounce))
        return 0.f;
    const Shape k = shape(bounce.shaderContext());
    if (k.cone.isBeam())
        return isDiracDraw(bounce) ? 1.f : 0.f;
    if (!isSpreadEmission(bounce))
        return 0.f;
    return k.cone.contains(bounce.kEt) ? k.inside : 0.f;
}

void ConeEmitter::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const Shape k = shape(bounce->shaderContext());
    const Cone& cone = k.cone;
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
    bounce->lightPdfCache = k.density;
}
