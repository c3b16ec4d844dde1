/*
 * Emits at full strength inside an inner cone and ramps down to nothing at an outer one, working
 * throughout with the cosines of the two half-angles. prepareType caches the shader pointers, and
 * the cones too when both tangents are uniform; pdf, distribFunction and samplePdf then fetch the
 * cones through one helper, so they share the same limits. samplePdf draws in proportion to the
 * profile alone, without the cosine factor, and stores the density that pdf gives for that
 * direction.
 */
#include "nodes/emitters/softconeemitter.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/bounce.h"
#include "core/samplers/abstractsampler.h"
#include "nodes/scalarshaders/uniformscalarshader.h"

namespace {
constexpr float invTwoPi = 0.15915494f;
constexpr float threeOverPi = 0.9549296f;

float cosineOfTangent(float t) { return std::sqrt(1.f / (1.f + t * t)); }
} // namespace

SoftConeEmitter::SoftConeEmitter(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<UniformScalarShader>("tanfull", 0.5f), false);
    addChild(std::make_shared<UniformScalarShader>("tanfalloff", 1.f), false);
}

bool SoftConeEmitter::prepareType(const PrepareData& data) const
{
    m_tanFull = getEffectiveChild<AbstractScalarShader>("tanfull").get();
    m_tanFalloff = getEffectiveChild<AbstractScalarShader>("tanfalloff").get();
    if (!m_tanFull || !m_tanFalloff)
        return false;
    // Uniform tangents give the same cones at every point: made once here
    // instead of at every draw and connection (the same arithmetic, so the
    // same bits).
    const auto* full = dynamic_cast<const UniformScalarShader*>(m_tanFull);
    const auto* falloff = dynamic_cast<const UniformScalarShader*>(m_tanFalloff);
    m_uniformCones = full && falloff;
    if (m_uniformCones)
        m_cones = cones(full->storedValue(), falloff->storedValue());
    return GenericEmitter::prepareType(data);
}

SoftConeEmitter::Cones SoftConeEmitter::cones(float full, float falloff)
{
    Cones k;
    k.b = cosineOfTangent(full);
    k.c = std::min(k.b, cosineOfTangent(falloff));
    // sin^2 of the outer half-angle, from its tangent where cos rounds to 1.
    const float outer = std::max(std::fabs(full), std::fabs(falloff));
    const float sin2 = outer * outer / (1.f + outer * outer);
    // Two zero tangents give sin2 = 0, which is kept out of the beam case: the support is empty
    // there and samplePdf draws nothing.
    k.beam = sin2 > 0.f && isBeamBelowResolution(sin2);
    return k;
}

SoftConeEmitter::Cones SoftConeEmitter::cones(const ShaderContext& ctx) const
{
    if (m_uniformCones)
        return m_cones;
    const float full = m_tanFull->value(ctx);
    return cones(full, m_tanFalloff->value(ctx));
}

bool SoftConeEmitter::hasDiracEmission() const
{
    const auto* full = dynamic_cast<const UniformScalarShader*>(m_tanFull);
    const auto* falloff = dynamic_cast<const UniformScalarShader*>(m_tanFalloff);
    return full && falloff && cones(full->storedValue(), falloff->storedValue()).beam;
}

float SoftConeEmitter::pdf(const Bounce& bounce) const
{
    if (!isEmittingSide(bounce))
        return 0.f;
    const Cones k = cones(bounce.shaderContext());
    if (k.beam)
        return isDiracDraw(bounce) ? 1.f : 0.f;
    if (!isSpreadEmission(bounce))
        return 0.f;
    const float mu = bounce.kEt.z;
    // This also protects the division below: for two zero tangents c is 1, which no cosine
    // exceeds, so the zero normaliser is not reached. The negated form rejects a NaN as well.
    if (!(mu > k.c))
        return 0.f;
    // The profile integrates over solid angle to 2 pi * (1 - (b + c) / 2): the full cap plus half
    // of the ramp's band.
    return k.profile(mu) * invTwoPi / (1.f - (k.b + k.c) * 0.5f);
}

float SoftConeEmitter::distribFunction(const Bounce& bounce) const
{
    if (!isEmittingSide(bounce))
        return 0.f;
    const Cones k = cones(bounce.shaderContext());
    if (k.beam)
        return isDiracDraw(bounce) ? 1.f : 0.f;
    if (!isSpreadEmission(bounce))
        return 0.f;
    const float mu = bounce.kEt.z;
    if (!(mu > k.c))
        return 0.f;
    // Normalised with the cosine included, unlike pdf: profile times mu integrates to pi * (3 -
    // b^2 - c^2 - b * c) / 3.
    return k.profile(mu) * threeOverPi / (3.f - k.b * k.b - k.c * k.c - k.b * k.c);
}

void SoftConeEmitter::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const Cones k = cones(bounce->shaderContext());
    if (k.beam) {
        sampleNormalDirac(bounce);
        return;
    }
    if (!(k.c < 1.f)) {
        bounce->directionState = NoSample;
        bounce->lightPdfCache = 0.f;
        return;
    }
    const float r = 1.f / (1.f - (k.b + k.c) * 0.5f);
    // With the default tangents 0.5 and 1, b = 0.894 and c = 0.707, so T is about 0.47. A height h
    // of 0.7 lands in the full cone at mu = 0.940, and h = 0.1 on the ramp at mu = 0.794.
    const float T = (k.b - k.c) * r * 0.5f; // the probability of the ramp
    const GableMath::Vec3<float> N = bounce->normal;
    const GableMath::Vec3<float> s = sampler->sampleUnitHemisphereF(N);
    const float h = s.dot(N);
    const GableMath::Vec3<float> p = s - N * h;
    float mu = 0.f, density = 0.f;
    // For a hard cone b equals c and T is 0; the second test sends h = 0 here too, away from the 0
    // / 0 of the ramp branch.
    if (h > T || !(T > 0.f)) {
        mu = (1.f - k.b) * (h - T) / (1.f - T) + k.b;
        density = r * invTwoPi;
    } else {
        mu = k.c + (k.b - k.c) * std::sqrt(h / T);
        density = r * invTwoPi * (mu - k.c) / (k.b - k.c);
    }
    bounce->setKE(aroundNormal(N, p, mu, std::sqrt(std::max(0.f, 1.f - mu * mu))));
    bounce->directionState = SpreadSample;
    bounce->lightPdfCache = density;
}
