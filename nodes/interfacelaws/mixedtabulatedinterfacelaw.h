#pragma once

#include <string>

#include "nodes/interfacelaws/abstractinterfacelaw.h"

class AngularSpectrum;

// An unpolarised (fully depolarising) interface given by three tables over
// the angle of incidence and the wavelength: external reflection "er"
// (light arriving from outside), internal reflection "ir" (from the
// object's own medium) and transmission "t" (either direction, looked up at
// the angle on the outside). Values are intensity fractions; values outside
// [0, 1] are warned about at preparation and clamped when evaluated.
class MixedTabulatedInterfaceLaw : public DeclaredNode<MixedTabulatedInterfaceLaw, AbstractInterfaceLaw>
{
public:
    static constexpr const char* typeNameStatic = "mixtabulated";

    // Three default tables, zero everywhere: nothing reflected or transmitted.
    explicit MixedTabulatedInterfaceLaw(const std::string& name);
    MixedTabulatedInterfaceLaw(const MixedTabulatedInterfaceLaw& other) = default;

    // Binds the three tables (false when one is missing or not an angular
    // spectrum, or holds a value that is not a finite number) and warns
    // about values outside [0, 1].
    bool prepareType(const PrepareData& data) const override;

    GableMath::MuellerMatrix muellerT(const SDParams& sd, const ShaderContext& ctx, bool exiting) const override;
    GableMath::MuellerMatrix muellerR(const SDParams& sd, const ShaderContext& ctx, bool exiting) const override;
    bool polarized() const override { return false; }
    float importanceRefTransRatio(const ShaderContext& ctx, float etaI, float etaT, float cosI, float cosT,
                                  bool exiting) const override;
    float importanceRefTransRatio(const ShaderContext& ctx, float eta, float cos, bool exiting) const override;
    float decay(const ShaderContext& ctx, bool withTransmission, float cos, bool exiting) const override;

    // Non-owning; null until prepared. The child list keeps them alive.
    mutable const AngularSpectrum* er = nullptr;
    mutable const AngularSpectrum* ir = nullptr;
    mutable const AngularSpectrum* t = nullptr;
};
