#pragma once

#include <string>

#include "nodes/materials/abstractmaterial.h"

// A surface that looks different from its two sides (type "doublesided"):
// every per-vertex operation goes to the front material ("material_f") or
// the back material ("material_b"), by the side of the direction it is
// about. A direction on the side the geometric normal points to selects
// the front. No light crosses the surface.
//
// It has its own "bulk" child, no "bump" and no "emitter": it never emits,
// and its normal shader stays null, so the vertex keeps the surface's
// normal; a side material with a normal shader of its own answers in its
// own shading frame, as it would alone.
class DoubleSidedMaterial : public DeclaredNode<DoubleSidedMaterial, AbstractMaterial>
{
public:
    static constexpr const char* typeNameStatic = "doublesided";

    explicit DoubleSidedMaterial(const std::string& name);
    DoubleSidedMaterial(const DoubleSidedMaterial& other) = default;
    ~DoubleSidedMaterial() override = default;

    // Binds both sides; false when either is missing or not a material.
    bool prepareType(const PrepareData& data) const override;

    // The known direction's side samples; a continuation through the
    // surface becomes directionState Transmission.
    void sampleBrdfPdf(Bounce* bounce, AbstractSampler* sampler) const override;
    // 0 unless both directions are strictly on one side.
    float pdf(const Bounce& bounce, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& known, bool eyePath) const override;
    // Zero for directions on opposite sides.
    void multiplyBsdf(StokesVectors* sv, const Bounce& bounce) const override;
    SSVec dispersionPdfRatios(const Bounce& bounce) const override;
    bool hasZeroTransmission(const Bounce& bounce) const override;
    bool isPureSpecular(const Bounce& bounce) const override;
    Vec3f shadedNormalTS(const Bounce& bounce) const override;
    Vec3f shadedNormalWS(const Bounce& bounce, const Vec3f& n) const override;

    // The material on the side of a tangent-space direction at the vertex;
    // null before preparation.
    const AbstractMaterial* sideMaterial(const Bounce& bounce, const Vec3f& direction) const;

    // Non-owning; set by prepareType.
    mutable const AbstractMaterial* frontMaterial = nullptr;
    mutable const AbstractMaterial* backMaterial = nullptr;
};
