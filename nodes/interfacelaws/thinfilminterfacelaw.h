#pragma once

#include "gabletypes/ssveccomplex.h"
#include "nodes/interfacelaws/abstractinterfacelaw.h"

class AbstractDielectricFunc;

// An interface carrying one homogeneous, possibly absorbing film whose
// thickness is comparable to the wavelength (oil, soap, anti-reflection
// coatings): the waves reflected back and forth in the film add coherently,
// by the characteristic matrix of a single layer. s and p are computed
// separately; the matrices carry their intensities only (no retardance).
// The film's optical constants are the dielectric-function child
// "dielectricfunc" (vacuum by default). The film is the same from both
// sides, so `exiting` is not used.
class ThinFilmInterfaceLaw : public DeclaredNode<ThinFilmInterfaceLaw, AbstractInterfaceLaw>
{
public:
    static constexpr const char* typeNameStatic = "thinfilm";
    explicit ThinFilmInterfaceLaw(const std::string& name);

    static void declareParameters(Declaration& d);
    bool assignParameter(const std::string& name, const GableTypes::Value& value);

    // Binds the film function, stores the wavelength range, and prepares
    // the reference film matrix (normal incidence, eight wavelengths near
    // the middle of each eighth of the range) and the mean normal-incidence
    // transmittance and reflectance in vacuum over 1024 wavelengths.
    bool prepareType(const PrepareData& data) const override;

    GableMath::MuellerMatrix muellerT(const SDParams& sd, const ShaderContext& ctx, bool exiting) const override;
    GableMath::MuellerMatrix muellerR(const SDParams& sd, const ShaderContext& ctx, bool exiting) const override;
    float importanceRefTransRatio(const ShaderContext& ctx, float etaI, float etaT, float cosI, float cosT,
                                  bool exiting) const override;
    float importanceRefTransRatio(const ShaderContext& ctx, float eta, float cos, bool exiting) const override;
    float decay(const ShaderContext& ctx, bool withTransmission, float cos, bool exiting) const override;
    bool isWavelengthIndependent() const override { return false; }

    float thickness = 2e-7f; // metres

    float meanTransmittance() const { return m_meanT; }
    float meanReflectance() const { return m_meanR; }

private:
    // The s and p denominators (D) and reflection numerators (U) of the film
    // at the vertex's packet, and the cosines the transmittances need.
    struct Film
    {
        SSVecComplex ds, us, dp, up;
        SSVec cos1;
        SSVecComplex cos2;
    };
    Film film(const SDParams& sd, const ShaderContext& ctx) const;
    static float importance(float r, float cos);

    mutable const AbstractDielectricFunc* m_function = nullptr;
    // The reference film matrix: diagonal C, and S N, S / N.
    mutable SSVecComplex m_c, m_c2, m_sn, m_sOverN;
    mutable float m_meanT = 0.f;
    mutable float m_meanR = 0.f;
    mutable float m_lo = 0.f;
    mutable float m_hi = 0.f;
};
