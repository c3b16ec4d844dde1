#pragma once

#include "nodes/interfacelaws/abstractinterfacelaw.h"

class AbstractSpectrum;

// A Schlick curve shaped by artist controls and tinted by two colours, both
// spectra ("reflectioncolor", "transmissioncolor", white RGB by default).
// Of the light the Schlick curve does not reflect, the share `transmission`
// goes through and the rest is reflected too; `reflection` scales all that
// is reflected. It does not polarise. Also read under the type name
// "classic" of older documents.
class ArtisticInterfaceLaw : public DeclaredNode<ArtisticInterfaceLaw, AbstractInterfaceLaw>
{
public:
    static constexpr const char* typeNameStatic = "artistic";
    explicit ArtisticInterfaceLaw(const std::string& name);

    static void declareParameters(Declaration& d);
    bool assignParameter(const std::string& name, const GableTypes::Value& value);
    // Also the colours as parameters, as older documents stored them: three
    // numbers, made an RGB spectrum of gamma 2.2 (black when the value is
    // not three numbers, which returns false).
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    bool readsUnlistedParameter(const std::string& name) const override;

    // Binds the two colours; false when either is not a spectrum.
    bool prepareType(const PrepareData& data) const override;

    // r(x) = reflection (S + (1 - transmission)(1 - S)), t(x) = (1 - S)
    // transmission, S = S(r0, x).
    float r(float x) const;
    SSVec r(const SSVec& x) const;
    float t(float x) const;
    SSVec t(const SSVec& x) const;

    GableMath::MuellerMatrix muellerT(const SDParams& sd, const ShaderContext& ctx, bool exiting) const override;
    GableMath::MuellerMatrix muellerR(const SDParams& sd, const ShaderContext& ctx, bool exiting) const override;
    bool polarized() const override { return false; }
    float importanceRefTransRatio(const ShaderContext& ctx, float etaI, float etaT, float cosI, float cosT,
                                  bool exiting) const override;
    float importanceRefTransRatio(const ShaderContext& ctx, float eta, float cos, bool exiting) const override;
    float decay(const ShaderContext& ctx, bool withTransmission, float cos, bool exiting) const override;

    float r0 = 0.04f;
    float reflection = 1.f;
    float transmission = 1.f;

private:
    float ratio(float x) const;

    mutable const AbstractSpectrum* m_reflectionColor = nullptr;
    mutable const AbstractSpectrum* m_transmissionColor = nullptr;
};
