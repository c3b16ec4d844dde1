/*
 * Evaluates and samples the Beckmann lobe from one scalar child. prepareType must succeed first,
 * because the other methods use m_roughness without a null test. Density and sampler both use
 * alpha squared, so the sign of the roughness has no effect.
 */
#include "nodes/roughnesses/beckmannroughness.h"

#include <cmath>

#include "gabletypes/gablelog.h"
#include "nodes/scalarshaders/abstractscalarshader.h"

BeckmannRoughness::BeckmannRoughness(const std::string& name) : DeclaredNode(name)
{
    addScalarChild("roughness", 0.1f);
}

bool BeckmannRoughness::prepareType(const PrepareData&) const
{
    m_roughness = scalarChild("roughness");
    if (float alpha = 0.f; uniformValue(m_roughness, &alpha) && alpha < 0.f)
        GABLE_LOG_WARN("Roughness \"{}\" (beckmann) : roughness {:g} is negative and acts as its absolute value",
                       name(), alpha);
    return m_roughness != nullptr;
}

float BeckmannRoughness::hpdf(const Vec3f& h, float, const ShaderContext& ctx) const
{
    const float alpha = m_roughness->value(ctx);
    const float a = alpha * alpha;
    // Guards the divisions by a and by powers of c below.
    if (h.z <= 0.f || a <= 0.f)
        return 0.f;
    const float c = h.z, c2 = c * c;
    const float t = (c2 - 1.f) / (a * c2); // -tan^2(theta) / alpha^2
    // At the pole t is 0, so alpha = 0.1 gives 1 / (pi * 0.01), about 31.8.
    return std::exp(t) * c / (piF * a * c2 * c2);
}

AbstractRoughness::Vec3f BeckmannRoughness::sampleHpdf(float u, float v, float, const ShaderContext& ctx) const
{
    const float alpha = m_roughness->value(ctx);
    const float phi = 6.2831855f * u;
    const float z0 = 1.f - v;
    const float r0 = std::sqrt(1.f - z0 * z0);
    const float x = r0 * std::cos(phi), y = r0 * std::sin(phi);
    const float s2 = x * x + y * y;
    // At the pole (v = 0) and at grazing (v = 1) the provisional vector is
    // the answer; the logarithm of 0 is never taken.
    if (!(s2 > 0.f && z0 > 0.f))
        return Vec3f(x, y, z0);
    const float l = std::log(z0);
    // From 1 / cos^2 = 1 + tan^2: alpha = 1 and v = 0.5 give z = 1 / sqrt(1.693), about 0.769. k
    // then stretches x and y so that the vector has unit length.
    const double z = 1.0 / std::sqrt(1.0 - static_cast<double>(alpha * alpha * l));
    const double k = std::sqrt((1.0 - z * z) / s2);
    return Vec3f(static_cast<float>(k * x), static_cast<float>(k * y), static_cast<float>(z));
}

bool BeckmannRoughness::isFlatSpecular(const ShaderContext& ctx) const { return m_roughness->value(ctx) == 0.f; }
