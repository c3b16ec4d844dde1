#pragma once

#include "nodes/interfacelaws/abstractinterfacelaw.h"

class AbstractDielectricFunc;
class AbstractScalarShader;

// A thin slab whose parts are children: the two faces are interface laws
// ("external", "internal"; Fresnel laws by default), the layer is a
// dielectric function ("dielectricfunc"), its thickness a scalar shader
// ("thickness", 1 mm by default), and three optional scalar shaders
// ("mx2", "my2", "mxy") make it birefringent in its own plane. The Mueller
// matrices sum the round trips inside the layer in one 4x4 inverse,
// attenuated along the oblique path and, when birefringent, retarded on each
// traversal; the scalar operations use one bounce over mean constants.
class AdvFoilInterfaceLaw : public DeclaredNode<AdvFoilInterfaceLaw, AbstractInterfaceLaw>
{
public:
    static constexpr const char* typeNameStatic = "advfoil";
    explicit AdvFoilInterfaceLaw(const std::string& name);

    // Only the "thickness" of older documents, a plain number that becomes a
    // uniform scalar shader child.
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    bool readsUnlistedParameter(const std::string& name) const override;
    // Caches the range and the children; false when a face, the layer or
    // the thickness is missing.
    bool prepareType(const PrepareData& data) const override;

    GableMath::MuellerMatrix muellerT(const SDParams& sd, const ShaderContext& ctx, bool exiting) const override;
    GableMath::MuellerMatrix muellerR(const SDParams& sd, const ShaderContext& ctx, bool exiting) const override;
    float importanceRefTransRatio(const ShaderContext& ctx, float etaI, float etaT, float cosI, float cosT,
                                  bool exiting) const override;
    float importanceRefTransRatio(const ShaderContext& ctx, float eta, float cos, bool exiting) const override;
    float decay(const ShaderContext& ctx, bool withTransmission, float cos, bool exiting) const override;
    bool isWavelengthIndependent() const override;
    bool isAnisotropic() const override { return true; }

    GableMath::MuellerMatrix mueller(bool reflect, const SDParams& sd, const ShaderContext& ctx, bool exiting) const;

private:
    // One pass through the layer at the inner cosine cF, from the mean
    // absorption.
    float meanAttenuation(float t, float cF) const;

    mutable const AbstractInterfaceLaw* m_externalLaw = nullptr;
    mutable const AbstractInterfaceLaw* m_internalLaw = nullptr;
    mutable const AbstractDielectricFunc* m_dielectricFunc = nullptr;
    mutable const AbstractScalarShader* m_thicknessShader = nullptr;
    mutable const AbstractScalarShader* m_mx2Shader = nullptr;
    mutable const AbstractScalarShader* m_my2Shader = nullptr;
    mutable const AbstractScalarShader* m_mxyShader = nullptr;
    mutable float m_lambdaMin = 0.f;
    mutable float m_lambdaMax = 0.f;
};
