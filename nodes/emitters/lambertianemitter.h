#pragma once

#include "nodes/emitters/genericemitter.h"

// The same radiance in every direction of the front hemisphere: a diffuse
// luminaire surface. Emission directions are drawn uniformly over the
// hemisphere of the shading normal (density 1/(2 pi) per unit solid angle).
class LambertianEmitter : public DeclaredNode<LambertianEmitter, GenericEmitter>
{
public:
    static constexpr const char* typeNameStatic = "lambertian";
    explicit LambertianEmitter(const std::string& name) : DeclaredNode(name) {}

    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    // 1/(2 pi) on the emitting side of an eye-path vertex or of a spread
    // sample; 0 otherwise.
    float pdf(const Bounce& bounce) const override;
    // 1/pi under the same condition.
    float distribFunction(const Bounce& bounce) const override;
    // distribFunction, without a second call.
    float angularFactor(const Bounce& bounce) const override { return LambertianEmitter::distribFunction(bounce); }
};
