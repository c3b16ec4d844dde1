#pragma once

#include <string>

#include "nodes/materials/abstractmaterial.h"

// A surface that light passes straight through unchanged (type "null"): the
// path continues along its line with density 1 and no loss. It has no
// children, so it neither emits nor shades normals. An instance whose
// materials are all null (and no receptors) counts no primitives.
class NullMaterial : public DeclaredNode<NullMaterial, AbstractMaterial>
{
public:
    static constexpr const char* typeNameStatic = "null";

    explicit NullMaterial(const std::string& name);
    NullMaterial(const NullMaterial& other) = default;

    // The known direction reversed; directionState Passthrough.
    void sampleBrdfPdf(Bounce* bounce, AbstractSampler* sampler) const override;
    int drawNumbers() const override { return 0; }
    // 1 after a pass-through, else 0.
    float pdf(const Bounce& bounce, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& known, bool eyePath) const override;
    // Zero after any other event; the pending scale divided by |cos| of the
    // continuing direction in every case, which undoes the cosine light
    // transport applies to a pass-through.
    void multiplyBsdf(StokesVectors* sv, const Bounce& bounce) const override;
    bool hasZeroTransmission(const Bounce& bounce) const override;
    bool mayHavePassthrough(bool mediaDiffer) const override;
    float passthroughProba(const Bounce& bounce, const Vec3f& known) const override;
    bool isPureSpecular(const Bounce& bounce) const override;
    bool isNull() const override;
};
