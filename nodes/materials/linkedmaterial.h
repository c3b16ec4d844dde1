#pragma once

#include <memory>
#include <string>

#include "nodes/materials/abstractmaterial.h"

// The link node of the material family (type "linked"): stands for the
// material named by its "target" parameter, found when links are resolved.
// It is never the material of a path vertex: instances and geometries go to
// its target through effectiveMaterial, children are read through
// getEffectiveChild, which follows link(). Its own scattering slots are
// inert, should a vertex ever carry it: nothing sampled, scattered or
// emitted. It has no children.
class LinkedMaterial : public DeclaredNode<LinkedMaterial, AbstractMaterial>
{
public:
    static constexpr const char* typeNameStatic = "linked";

    explicit LinkedMaterial(const std::string& name);
    LinkedMaterial(const LinkedMaterial& other) = default;

    // "target": the name of the target material (link parameter).
    static void declareParameters(Declaration& d);
    // Also accepts "softlink" of older documents, which keeps nothing.
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;

    // Looks the target up (prefix "::" target under a non-empty prefix);
    // an unknown name leaves the link empty. Never fails.
    bool resolveLinksType(const LinkResolver& resolver, const std::string& prefix) override;
    ConstPtr link() const override { return resolvedTarget; }
    // Succeeds also without a resolved target.
    bool prepareType(const PrepareData& data) const override;

    // The target's answer; null without a resolved target.
    const AbstractMaterial* effectiveMaterial(int index) const override;

    void sampleBrdfPdf(Bounce*, AbstractSampler*) const override {}
    void sampleEmissionPdf(Bounce*, AbstractSampler*) const override {}
    float edf(const Bounce&) const override { return 0.f; }
    float pdf(const Bounce&, bool) const override { return 0.f; }
    float decay(const Bounce&, const Vec3f&, bool) const override { return 0.f; }
    void multiplyBsdf(StokesVectors* sv, const Bounce& bounce) const override;
    void setEmission(StokesVectors* sv, const Bounce& bounce, float scale) const override;
    bool emitsThroughEmitter() const override { return false; }

    std::shared_ptr<AbstractMaterial const> resolvedTarget;
    std::string target;
};
