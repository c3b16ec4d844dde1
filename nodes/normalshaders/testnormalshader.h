#pragma once

#include <cstdint>

#include "nodes/normalshaders/abstractnormalshader.h"

// A procedural normal shader for checking normal shading (type "test",
// registered but not listed): a shallow relief over every unit cell of the
// texture coordinates (a dent, with the sign of Instance::uvDiffTS), a small tilt of the whole instance and a faint spatial
// ripple, all drawn from the instance's random key, so that instances of
// one geometry look different while a document read again looks the same.
// No parameters, no children.
class TestNormalShader : public DeclaredNode<TestNormalShader, AbstractNormalShader>
{
public:
    static constexpr const char* typeNameStatic = "test";
    using DeclaredNode::DeclaredNode;

    // The relief, unnormalised: (-p.x, -p.y, 1) for p = uvDiffTS of the
    // cell height's gradient; (-0, -0, 1) on no instance.
    Vec3f valueTS(const ShaderContext& ctx) const override;
    // n turned about the instance's tilt axis plus the ripple's part
    // tangential to n, unnormalised.
    Vec3f shadeWS(const ShaderContext& ctx, const Vec3f& n) const override;

    // The number in [0, 1) of a key for one (multiplier, offset) pair:
    // (key * m + b) mod 2^32, its low 31 bits over 2^31.
    static float hash(uint32_t key, uint32_t m, uint32_t b)
    {
        return static_cast<float>(static_cast<double>((key * m + b) & 0x7FFFFFFFu) * 0x1p-31);
    }

    // The perturbation of a key.
    struct Perturbation
    {
        float bump;      // e, the height amplitude over a texture cell
        float tilt;      // c, the length of the tilt vector
        float tiltCos;   // h, the cosine of the tilt axis' polar angle
        float tiltPhi;   // its azimuth
        Vec3f wave;      // the ripple's wave vector (a0, a1, R)
        float amplitude; // Q
        float phase;     // P
    };
    static Perturbation perturbation(uint32_t key);
};
