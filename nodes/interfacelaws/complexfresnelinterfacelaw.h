#pragma once

#include "nodes/interfacelaws/abstractinterfacelaw.h"

class AbstractDielectricFunc;

// The boundary between the incident medium and a conductor or absorbing
// material of complex index n + ik, given by the dielectric-function child
// "dielectricfunc" (an "na" function with n 1, a 0 by default). It only
// reflects: light entering the material is absorbed.
class ComplexFresnelInterfaceLaw : public DeclaredNode<ComplexFresnelInterfaceLaw, AbstractInterfaceLaw>
{
public:
    static constexpr const char* typeNameStatic = "cfresnel";
    explicit ComplexFresnelInterfaceLaw(const std::string& name);

    // Binds the dielectric function (false when there is none) and estimates
    // the average normal-incidence reflectance from an index of 1 over 4096
    // packets of a fixed random sequence, so every run gets the same value.
    bool prepareType(const PrepareData& data) const override;

    // The zero matrix.
    GableMath::MuellerMatrix muellerT(const SDParams& sd, const ShaderContext& ctx, bool exiting) const override;
    // Against n + ik at the vertex's packet; etaT is not used.
    GableMath::MuellerMatrix muellerR(const SDParams& sd, const ShaderContext& ctx, bool exiting) const override;
    // 1: always reflect.
    float importanceRefTransRatio(const ShaderContext& ctx, float etaI, float etaT, float cosI, float cosT,
                                  bool exiting) const override;
    float importanceRefTransRatio(const ShaderContext& ctx, float eta, float cos, bool exiting) const override;
    // Schlick's curve of the average reflectance (1 before preparation).
    float decay(const ShaderContext& ctx, bool withTransmission, float cos, bool exiting) const override;
    // Needs a prepared law.
    bool isWavelengthIndependent() const override;

    const AbstractDielectricFunc* dielectricFunc() const { return m_dielectricFunc; }
    float averageReflectance() const { return m_averageReflectance; }

private:
    mutable const AbstractDielectricFunc* m_dielectricFunc = nullptr;
    mutable float m_averageReflectance = 1.f;
};
