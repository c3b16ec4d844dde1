/*
 * Derives a repeatable set of random numbers from the instance's seed and perturbs normals with
 * them. valueTS uses only the bump height, for a relief in texture space; shadeWS uses the tilt
 * and the ripple. Nothing is stored, so both calls recompute the set from the key.
 */
#include "nodes/normalshaders/testnormalshader.h"

#include <cfloat>
#include <cmath>

#include "core/instance.h"

TestNormalShader::Perturbation TestNormalShader::perturbation(uint32_t key)
{
    Perturbation p;
    p.bump = hash(key, 0xD6E83443u, 0x3624CFB7u) * 0.04f;
    p.tilt = static_cast<float>(static_cast<double>(hash(key, 0x7EF3034Fu, 0x27C71493u)) * 0.004);
    p.tiltCos = std::fma(2.f, hash(key, 0xBDF0CCA9u, 0x2A82AF85u), -1.f);
    p.tiltPhi = hash(key, 0x5D42E3D3u, 0x4BF59907u) * 6.2831855f;
    // The z part runs from 25 to 27 against at most 2.5 in x and y, so the ripple varies mainly
    // along z, with a period near 2 pi / 25 = 0.25.
    p.wave = Vec3f(std::fma(5.f, hash(key, 0xD1FF2A7Du, 0x48C53409u), -2.5f),
                   std::fma(5.f, hash(key, 0xB5339205u, 0x099A0971u), -2.5f),
                   std::fma(2.f, hash(key, 0x230BBA59u, 0x3ACAEE75u), 25.f));
    p.amplitude = static_cast<float>(static_cast<double>(hash(key, 0xB330E743u, 0x23DF36B7u)) * 1e-4 + 1e-4);
    p.phase = (2.f * hash(key, 0x1A22F5E5u, 0x3B36ADD1u)) * 3.1415927f;
    return p;
}

AbstractNormalShader::Vec3f TestNormalShader::valueTS(const ShaderContext& ctx) const
{
    const Bounce& b = ctx.bounce();
    if (!b.instance)
        return Vec3f(-0.f, -0.f, 1.f);
    const float e = perturbation(static_cast<uint32_t>(b.instance->seed)).bump;
    const GableMath::Vec2<float> uv = ctx.uv();
    const float fu = uv.x - std::floor(uv.x), fv = uv.y - std::floor(uv.y);
    // The height e fu (1 - fu) fv (1 - fv) over the cell, and its gradient.
    const float su = std::fma(-fu, fu, fu), sv = std::fma(-fv, fv, fv);
    // At fu = 0.25 the factor 1 - 2 fu is 0.5; at the cell's middle it is 0, so g.x vanishes
    // there.
    const GableMath::Vec2<float> g(std::fma(-2.f, fu, 1.f) * e * sv, std::fma(-2.f, fv, 1.f) * e * su);
    GableMath::Vec2<float> p = b.instance->uvDiffTS(b, g);
    // Keep the slopes of the order of the gradient whatever the scale of
    // the texture mapping.
    const float qx = std::fabs(p.x / g.x), qy = std::fabs(p.y / g.y);
    const float q = qy > qx ? qy : qx;
    // A zero component of g can make its ratio infinite or not-a-number; if q ends up so, or 0, p
    // stays unscaled.
    if (q > 0.f && q <= FLT_MAX) {
        const float k = 1.f / (q * q);
        p = GableMath::Vec2<float>(p.x * k, p.y * k);
    }
    return Vec3f(-p.x, -p.y, 1.f);
}

AbstractNormalShader::Vec3f TestNormalShader::shadeWS(const ShaderContext& ctx, const Vec3f& n) const
{
    const Bounce& b = ctx.bounce();
    const uint32_t key = b.instance ? static_cast<uint32_t>(b.instance->seed) : 0u;
    const Perturbation t = perturbation(key);
    // Sine of the polar angle; tiltCos stays within -1 and 1, so the root's argument is not
    // negative.
    const float s = std::sqrt(std::fma(-t.tiltCos, t.tiltCos, 1.f));
    const float tx = (std::cos(t.tiltPhi) * s) * t.tilt, ty = (std::sin(t.tiltPhi) * s) * t.tilt;
    const float tz = t.tilt * t.tiltCos;
    const float x = static_cast<float>(b.position.x), y = static_cast<float>(b.position.y),
                z = static_cast<float>(b.position.z);
    const float w = std::sin(((x * t.wave.x + y * t.wave.y) + z * t.wave.z) + t.phase);
    const Vec3f G = t.wave * (w * t.amplitude);
    const float d = std::fma(G.z, n.z, std::fma(G.y, n.y, G.x * n.x));
    // Adds the cross product of the tilt vector and n, a first-order rotation, then the ripple G
    // less its part along n. That removal is exact only for n of unit length.
    return Vec3f((n.x - tz * n.y + ty * n.z) + (G.x - d * n.x), (n.y + tz * n.x - tx * n.z) + (G.y - d * n.y),
                 (n.z + tx * n.y - ty * n.x) + (G.z - d * n.z));
}
