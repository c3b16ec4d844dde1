#include "nodes/roughnesses/ashikhminshirleyroughness.h"

#include <cmath>

#include "nodes/scalarshaders/abstractscalarshader.h"

namespace {
constexpr double invPiD = 0.3183098861837907;
}

AshikhminShirleyRoughness::AshikhminShirleyRoughness(const std::string& name) : DeclaredNode(name)
{
    addScalarChild("nu", 50000.f);
    addScalarChild("nv", 1000.f);
}

bool AshikhminShirleyRoughness::prepareType(const PrepareData&) const
{
    m_nu = scalarChild("nu");
    m_nv = scalarChild("nv");
    return m_nu && m_nv;
}

void AshikhminShirleyRoughness::exponents(const ShaderContext& ctx, float* nu, float* nv) const
{
    *nu = m_nu->value(ctx);
    *nv = m_nv->value(ctx);
    // Below -1 no lobe of the signed exponents has a finite integral (nor
    // the normalisation a value): the lobe of the absolute values stands for
    // it. From -1 up the signed lobe is a density of its own, which the
    // sampler draws as it is.
    if (*nu < -1.f || *nv < -1.f) {
        *nu = std::fabs(*nu);
        *nv = std::fabs(*nv);
    }
}

float AshikhminShirleyRoughness::hpdf(const Vec3f& hIn, float a, const ShaderContext& ctx) const
{
    float nu = 0.f, nv = 0.f;
    exponents(ctx, &nu, &nv);
    const Vec3f h = a != 0.f ? turned(hIn, a) : hIn;
    const float c = h.z;
    if (c <= 0.f)
        return 0.f;
    const float n = std::sqrt((nu + 1.f) * (nv + 1.f));
    if (c >= 1.f)
        return static_cast<float>(n * 0.5 * invPiD); // the pole, where the azimuth is undefined
    const float k = static_cast<float>(1.0 / (1.0 - static_cast<double>(c) * c));
    const float cos2 = h.x * h.x * k, sin2 = h.y * h.y * k;
    const float e = nu * cos2 + nv * sin2;
    return static_cast<float>(std::exp(e * std::log(c)) * n * 0.5 * invPiD);
}

AbstractRoughness::Vec3f AshikhminShirleyRoughness::sampleHpdf(float u, float v, float w,
                                                                const ShaderContext& ctx) const
{
    float nu = 0.f, nv = 0.f;
    exponents(ctx, &nu, &nv);
    const float phi0 = static_cast<float>(2.0 * u * 3.141592653589793);
    // tan(phi) = sqrt((nu + 1)/(nv + 1)) tan(phi0), over the whole circle
    // (phi0 itself where both exponents are -1, a lobe of no weight).
    float dx = std::sqrt(nv + 1.f) * std::cos(phi0), dy = std::sqrt(nu + 1.f) * std::sin(phi0);
    if (!(dx * dx + dy * dy > 0.f)) {
        dx = std::cos(phi0);
        dy = std::sin(phi0);
    }
    const float len = std::sqrt(dx * dx + dy * dy);
    const float cp = dx / len, sp = dy / len;
    float x = cp, y = sp, z = 0.f;
    if (v > 0.f) {
        const float e = nu * cp * cp + nv * sp * sp + 1.f;
        z = std::exp(std::log(v) / e);
        const float r = std::sqrt(std::fmax(0.f, 1.f - z * z));
        x = r * cp;
        y = r * sp;
    }
    if (w != 0.f) {
        const float c = std::cos(w), s = std::sin(w);
        return Vec3f(x * c + y * s, y * c - x * s, z);
    }
    return Vec3f(x, y, z);
}
