#pragma once

#include <string>

#include "nodes/materials/abstractmaterial.h"

// A material that behaves exactly like another one, its source, named by
// its "target" child (a linked material), but is a node of its own with its
// own receptor index: an instrument that measures the clone measures the
// surfaces that use the clone, not those that use the source.
//
// effectiveMaterial answers with the clone itself, so it stays the vertex
// material; every per-vertex operation is the source's. The source's bulk
// medium, normal shader and emitter are copied at preparation, so the
// emission helpers and hasNormalShading answer as the source's do.
class CloneMaterial : public DeclaredNode<CloneMaterial, AbstractMaterial>
{
public:
    static constexpr const char* typeNameStatic = "clone";

    explicit CloneMaterial(const std::string& name);
    CloneMaterial(const CloneMaterial& other) = default;

    // "target": a new "target" child naming that material; "softlink" of
    // older documents: accepted and ignored, answers the value as a bool.
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;

    // Binds the source; false when the "target" child gives no material.
    bool prepareType(const PrepareData& data) const override;

    void sampleBrdfPdf(Bounce* bounce, AbstractSampler* sampler) const override;
    void sampleEmissionPdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float edf(const Bounce& bounce) const override;
    float pdf(const Bounce& bounce, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& known, bool eyePath) const override;
    void multiplyBsdf(StokesVectors* sv, const Bounce& bounce) const override;
    void setEmission(StokesVectors* sv, const Bounce& bounce, float scale) const override;
    bool emitsThroughEmitter() const override { return false; }
    SSVec dispersionPdfRatios(const Bounce& bounce) const override;
    bool hasZeroTransmission(const Bounce& bounce) const override;
    bool mayHavePassthrough(bool mediaDiffer) const override;
    float passthroughProba(const Bounce& bounce, const Vec3f& known) const override;
    bool isPureSpecular(const Bounce& bounce) const override;
    bool isNull() const override;
    Vec3f shadedNormalTS(const Bounce& bounce) const override;
    Vec3f shadedNormalWS(const Bounce& bounce, const Vec3f& n) const override;

    // Non-owning; set by prepareType.
    mutable const AbstractMaterial* source = nullptr;
};
