/*
 * Evaluates and samples a cosine-power lobe, reading the exponent from its shader at each call.
 * prepareType caches the shader pointer that hpdf and sampleHpdf dereference, so it has to succeed
 * first.
 */
#include "nodes/roughnesses/phongroughness.h"

#include <cmath>

#include "gabletypes/gablelog.h"
#include "nodes/scalarshaders/abstractscalarshader.h"

PhongRoughness::PhongRoughness(const std::string& name) : DeclaredNode(name)
{
    addScalarChild("exponent", 5000.f);
}

bool PhongRoughness::prepareType(const PrepareData&) const
{
    m_exponent = scalarChild("exponent");
    // (n + 1) cos^n / (2 pi) is a density of half vectors only for n > -1:
    // at or below -1 the surface would render black.
    if (float n = 0.f; uniformValue(m_exponent, &n) && !(n > -1.f)) {
        GABLE_LOG_ERROR("Roughness \"{}\" (phong) : exponent {:g} must be greater than -1", name(), n);
        return false;
    }
    return m_exponent != nullptr;
}

float PhongRoughness::hpdf(const Vec3f& h, float, const ShaderContext& ctx) const
{
    const float n = m_exponent->value(ctx);
    // The power is computed through log(h.z), which needs a positive cosine.
    if (h.z <= 0.f)
        return 0.f;
    return (n + 1.f) * std::exp(n * std::log(h.z)) * 0.5f * invPi;
}

AbstractRoughness::Vec3f PhongRoughness::sampleHpdf(float u, float v, float, const ShaderContext& ctx) const
{
    const float n = m_exponent->value(ctx);
    const float phi = 6.2831855f * u;
    const float z0 = 1.f - v;
    const float r0 = std::sqrt(1.f - z0 * z0);
    const float x = r0 * std::cos(phi), y = r0 * std::sin(phi);
    const float s2 = x * x + y * y;
    // v = 0 gives the normal, where s2 is 0 and k undefined; v = 1 gives z0 = 0, which has no
    // logarithm.
    if (!(s2 > 0.f && z0 > 0.f))
        return Vec3f(x, y, z0);
    // Raises the cosine, then rescales x and y to unit length: v = 0.75 and n = 1 give z0 = 0.25,
    // z = 0.5 and k = 0.894.
    const float z = std::exp(std::log(z0) / (n + 1.f));
    const double k = std::sqrt((1.0 - static_cast<double>(z) * z) / s2);
    return Vec3f(static_cast<float>(k * x), static_cast<float>(k * y), z);
}
