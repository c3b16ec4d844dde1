#pragma once

#include "nodes/interfacelaws/abstractinterfacelaw.h"

// The boundary between two transparent dielectrics whose real indices the
// caller passes in SDParams: the Fresnel equations with polarisation.
// No parameters, no children, nothing to prepare: usable right after
// construction (the default law of the refractive BSDFs).
class FresnelInterfaceLaw : public DeclaredNode<FresnelInterfaceLaw, AbstractInterfaceLaw>
{
public:
    static constexpr const char* typeNameStatic = "fresnel";
    explicit FresnelInterfaceLaw(const std::string& name) : DeclaredNode(name) {}

    // s and p intensity transmittances (1 - r^2); zero on totally reflected
    // lanes.
    GableMath::MuellerMatrix muellerT(const SDParams& sd, const ShaderContext& ctx, bool exiting) const override;
    // Complex s and p amplitudes, so the phase shift of total reflection
    // shows in the U/V block.
    GableMath::MuellerMatrix muellerR(const SDParams& sd, const ShaderContext& ctx, bool exiting) const override;
    // The unpolarised reflectance; 1 when cosT is 0 (total reflection).
    float importanceRefTransRatio(const ShaderContext& ctx, float etaI, float etaT, float cosI, float cosT,
                                  bool exiting) const override;
    // 0: the same medium on both sides reflects nothing.
    float importanceRefTransRatio(const ShaderContext& ctx, float eta, float cos, bool exiting) const override;
    // 1: a lossless interface keeps all the energy.
    float decay(const ShaderContext& ctx, bool withTransmission, float cos, bool exiting) const override;
    bool isWavelengthIndependent() const override { return true; }

    // The unpolarised Fresnel reflectance of real cosines.
    static float unpolarizedReflectance(float etaI, float etaT, float cosI, float cosT);
};
