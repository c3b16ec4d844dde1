#include "nodes/emitters/cosexpemitter.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/bounce.h"
#include "core/samplers/abstractsampler.h"
#include "nodes/scalarshaders/uniformscalarshader.h"

namespace {
constexpr double twoPi = 6.283185307179586;

// mu^n at the direction d. Near the normal from sin^2 theta, the components
// across the normal, which keep the precision that d.z loses there (it
// rounds to a multiple of 2^-24, a step that changes cos^n by e^-0.06 at
// n = 10^6). A cosine below the tangent plane (reached only on a vertex hit
// from behind) counts as 0 rather than giving the NaN of a fractional power
// of a negative number.
double cosinePower(float n, const GableMath::Vec3<float>& d, float sin2)
{
    if (!(d.z > 0.f))
        return n == 0.f ? 1.0 : 0.0;
    if (sin2 < 0.5f)
        return std::exp(0.5 * n * std::log1p(-static_cast<double>(sin2)));
    return std::pow(static_cast<double>(d.z), n);
}
} // namespace

// cos^n theta is about exp(-n sin^2 theta / 2): a lobe of spread 2 / n.
bool CosExpEmitter::isBeam(float n) { return isBeamBelowResolution(2.f / n); }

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

bool CosExpEmitter::hasDiracEmission() const
{
    const auto* uniform = dynamic_cast<const UniformScalarShader*>(m_exponent);
    return uniform && isBeam(std::fabs(uniform->storedValue()));
}

float CosExpEmitter::pdf(const Bounce& bounce) const
{
    if (!isEmittingSide(bounce))
        return 0.f;
    const float n = std::fabs(m_exponent->value(bounce.shaderContext()));
    if (isBeam(n))
        return isDiracDraw(bounce) ? 1.f : 0.f;
    if (!isSpreadEmission(bounce) || n != n)
        return 0.f;
    return static_cast<float>((n + 1.0) / twoPi * cosinePower(n, bounce.kEt, sinSquaredAcross(bounce.kEt)));
}

float CosExpEmitter::distribFunction(const Bounce& bounce) const
{
    if (!isEmittingSide(bounce))
        return 0.f;
    const float n = std::fabs(m_exponent->value(bounce.shaderContext()));
    if (isBeam(n))
        return isDiracDraw(bounce) ? 1.f : 0.f;
    if (!isSpreadEmission(bounce) || n != n)
        return 0.f;
    return static_cast<float>((n + 2.0) / twoPi * cosinePower(n, bounce.kEt, sinSquaredAcross(bounce.kEt)));
}

void CosExpEmitter::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const float n = std::fabs(m_exponent->value(bounce->shaderContext()));
    if (isBeam(n)) {
        sampleNormalDirac(bounce);
        return;
    }
    if (n != n) {
        // No lobe to draw from: the distribution is 0 everywhere.
        bounce->directionState = NoSample;
        bounce->lightPdfCache = 0.f;
        return;
    }
    const GableMath::Vec3<float> N = bounce->normal;
    const GableMath::Vec3<float> s = sampler->sampleUnitSphereF();
    const float g = s.dot(N);
    const GableMath::Vec3<float> p = s - N * g;
    const float h = std::fabs(g); // uniform in [0, 1]
    // mu = h^(1 / (n + 1)) = e^L, with 1 - mu formed without cancellation
    // so that the sine keeps its precision in a narrow lobe.
    const double L = std::log(static_cast<double>(h)) / (n + 1.0);
    const double u = -std::expm1(L);
    const float mu = static_cast<float>(1.0 - u);
    const float sinTheta = static_cast<float>(std::sqrt(std::max(0.0, u * (2.0 - u))));
    const double power = n == 0.f ? 1.0 : std::exp(n * L);
    bounce->setKE(aroundNormal(N, p, mu, sinTheta));
    bounce->directionState = SpreadSample;
    bounce->lightPdfCache = static_cast<float>((n + 1.0) / twoPi * power);
}
