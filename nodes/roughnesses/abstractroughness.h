#pragma once

#include <string>

#include "core/bounce.h"
#include "gabletypes/vec.h"
#include "nodes/scenenode/noderegistration.h"

class AbstractScalarShader;

// The family base of the microfacet distributions (class "roughness"): how
// the half vectors of a surface are spread around its shading normal.
// Vectors are in the tangent frame of the shading point (z the shading
// normal, x the first tangent direction, azimuths from x toward y).
//
// How BSDFs use a roughness:
//  1. isFlatSpecular: true means a perfect mirror / refraction here, and
//     the microfacet path is skipped.
//  2. isAnisotropic: true means the caller fetches its rotation angle
//     (radians), otherwise it passes 0.
//  3. sampleHpdf(u, v, angle): a half vector h; the caller keeps h or its
//     azimuthal mirror (-h.x, -h.y, h.z) in proportion to max(0, k.h), so a
//     sampler may cover half of the circle of azimuths only.
//  4. hpdf(h, angle) with h.z >= 0: (doubled and weighted by the same
//     choice) the density of what was sampled; hvalue(h, angle): the
//     microfacet term of the scattering value, which is hpdf times the
//     masking of both directions of the vertex for the models that mask
//     (Trowbridge-Reitz, Ward: Smith's G1(kE) G1(kL), the same for a path
//     traced from either end), hpdf itself for the others.
// Every model's density is therefore the same for h and its mirror, and
// hpdf is exactly the density of what sampleHpdf draws.
//
// Settings are scalar-shader children looked up in prepareType and kept as
// plain pointers; after preparation every operation is const, lock-free,
// allocation-free and called from all render threads at once.
class AbstractRoughness : public SceneNodeFamily<AbstractRoughness>
{
public:
    using Vec3f = GableMath::Vec3<float>;
    static constexpr const char* classNameLiteral = "roughness";

    explicit AbstractRoughness(const std::string& name) : SceneNodeFamily(name) {}

    // "ashikhminshirley" (the default type), "beckmann", "cosine", "flat"
    // (also read as "zero"), "mix", "phong", "ward", "trowbridge", "linked".
    static void registerTypes(); // roughnessregistration.cpp

    // Density of h per unit solid angle of half vectors, the one sampleHpdf
    // draws with; 0 at and below the tangent plane.
    virtual float hpdf(const Vec3f& h, float angle, const ShaderContext& ctx) const
    {
        (void)h, (void)angle, (void)ctx;
        return 0.f;
    }
    // The microfacet term of the scattering value at h: hpdf times the
    // masking of the vertex's two directions (1 for models without
    // masking, which keep this default).
    virtual float hvalue(const Vec3f& h, float angle, const ShaderContext& ctx) const
    {
        return hpdf(h, angle, ctx);
    }
    // A unit half vector (z >= 0 up to rounding) from two uniform numbers
    // in [0, 1) and the rotation angle.
    virtual Vec3f sampleHpdf(float u, float v, float w, const ShaderContext& ctx) const
    {
        (void)u, (void)v, (void)w, (void)ctx;
        return Vec3f(0.f, 0.f, 0.f);
    }
    virtual bool isFlatSpecular(const ShaderContext& ctx) const
    {
        (void)ctx;
        return false;
    }
    virtual bool isAnisotropic() const { return false; }

    // 1/pi and pi in the single-precision forms the models use.
    static constexpr float invPi = 0.31830987f;
    static constexpr float piF = 3.1415927f;

protected:
    // A default child: a uniform scalar shader of that name and value.
    void addScalarChild(const std::string& name, float value) const;
    // The effective scalar-shader child of that name, links followed; null
    // when absent, empty or of another class.
    const AbstractScalarShader* scalarChild(const std::string& name) const;
    // The value of a child that is a uniform shader, one value over the
    // whole surface (a texture's values are only known where it is looked
    // up); false for any other shader.
    static bool uniformValue(const AbstractScalarShader* shader, float* value);
    // Warns, naming the node, the child and its value, when a uniform child
    // lies outside [lo, hi]; `acts` says what such a value renders as.
    void warnOutside(const AbstractScalarShader* shader, const char* child, float lo, float hi,
                     const char* acts) const;
    // (x cos a - y sin a, x sin a + y cos a, z): h turned by +a about z.
    static Vec3f turned(const Vec3f& h, float a);
};
