#pragma once

#include "nodes/interfacelaws/foilinterfacelaw.h"

// A layer with one reflecting face between two media of the same index; the
// layer lies on the side of the bounded object, its face toward the outside.
// Light crossing it meets the face and passes once through the layer; light
// reflected when it comes from the object's side (`exiting`) crosses the
// layer on its way to the face and back. Between media of different indices
// both matrices are zero.
class HalfFoilInterfaceLaw : public DeclaredNode<HalfFoilInterfaceLaw, LayerInterfaceLaw>
{
public:
    static constexpr const char* typeNameStatic = "halffoil";
    explicit HalfFoilInterfaceLaw(const std::string& name) : DeclaredNode(name) {}
    static void declareParameters(Declaration& d) { declareThickness(d); }

    GableMath::MuellerMatrix muellerT(const SDParams& sd, const ShaderContext& ctx, bool exiting) const override;
    // The face's real amplitudes keep their signs (m22 = m33 = r_s r_p).
    GableMath::MuellerMatrix muellerR(const SDParams& sd, const ShaderContext& ctx, bool exiting) const override;
    float importanceRefTransRatio(const ShaderContext& ctx, float etaI, float etaT, float cosI, float cosT,
                                  bool exiting) const override;
    float importanceRefTransRatio(const ShaderContext& ctx, float eta, float cos, bool exiting) const override;
    float decay(const ShaderContext& ctx, bool withTransmission, float cos, bool exiting) const override;
};
