#pragma once

#include "nodes/interfacelaws/abstractinterfacelaw.h"

// Schlick's approximation of Fresnel reflectance from one number, the
// reflectance at normal incidence "r0"; it does not polarise. Usable right
// after construction (the default law of the reflective BSDFs).
class SimpleInterfaceLaw : public DeclaredNode<SimpleInterfaceLaw, AbstractInterfaceLaw>
{
public:
    static constexpr const char* typeNameStatic = "simple";
    explicit SimpleInterfaceLaw(const std::string& name) : DeclaredNode(name) {}

    static void declareParameters(Declaration& d);
    bool assignParameter(const std::string& name, const GableTypes::Value& value);

    // S(r0, c) = r0 + (1 - r0) (1 - c)^5.
    static float schlicks(float r0, float c);
    static SSVec schlicks(float r0, const SSVec& c);
    // The cosine on the side of the smaller index, where the angle is the
    // larger one: 0 beyond the critical angle.
    static SSVec smallerIndexCosine(const SDParams& sd);

    GableMath::MuellerMatrix muellerT(const SDParams& sd, const ShaderContext& ctx, bool exiting) const override;
    GableMath::MuellerMatrix muellerR(const SDParams& sd, const ShaderContext& ctx, bool exiting) const override;
    bool polarized() const override { return false; }
    float importanceRefTransRatio(const ShaderContext& ctx, float etaI, float etaT, float cosI, float cosT,
                                  bool exiting) const override;
    float importanceRefTransRatio(const ShaderContext& ctx, float eta, float cos, bool exiting) const override;
    float decay(const ShaderContext& ctx, bool withTransmission, float cos, bool exiting) const override;
    bool isWavelengthIndependent() const override { return true; }

    float r0 = 0.04f;
};

// No interface at all: light passes unchanged wherever it can propagate
// into the far medium, and nothing is reflected.
class NullInterfaceLaw : public DeclaredNode<NullInterfaceLaw, AbstractInterfaceLaw>
{
public:
    static constexpr const char* typeNameStatic = "null";
    explicit NullInterfaceLaw(const std::string& name) : DeclaredNode(name) {}

    // The total-reflection mask of etaT on the diagonal.
    GableMath::MuellerMatrix muellerT(const SDParams& sd, const ShaderContext& ctx, bool exiting) const override;
    // Zero, also where the light is totally reflected (it is lost there).
    GableMath::MuellerMatrix muellerR(const SDParams& sd, const ShaderContext& ctx, bool exiting) const override;
    bool polarized() const override { return false; }
    float importanceRefTransRatio(const ShaderContext& ctx, float etaI, float etaT, float cosI, float cosT,
                                  bool exiting) const override;
    float importanceRefTransRatio(const ShaderContext& ctx, float eta, float cos, bool exiting) const override;
    float decay(const ShaderContext& ctx, bool withTransmission, float cos, bool exiting) const override;
    bool isWavelengthIndependent() const override { return true; }
};
