#pragma once

#include "nodes/interfacelaws/abstractinterfacelaw.h"

class AbstractDielectricFunc;

// What the foil and half-foil laws share: a homogeneous, possibly absorbing
// layer much thicker than the wavelength (no interference: intensities add),
// its dielectric-function child "dielectricfunc" (vacuum by default) and its
// "thickness" (1 mm by default).
class LayerInterfaceLaw : public AbstractInterfaceLaw
{
public:
    explicit LayerInterfaceLaw(const std::string& name);

    template <class Node>
    static void declareThickness(NodeDeclaration<Node>& d)
    {
        d.customValue(Parameter(Parameter::Real_t{}, "thickness", 0.001, 0.0, 1e12, 3, "m", 0.0, 0.0),
                      [](const Node& n, Parameter& p) { p.assignReal(n.thickness); },
                      [](Node& n, const GableTypes::Value& v) { return n.assignThickness(v); });
    }
    // The value as one number; a NaN or a negative thickness (which would
    // turn absorption into gain) means no layer.
    bool assignThickness(const GableTypes::Value& value);

    // Binds the layer function; false when there is none.
    bool prepareType(const PrepareData& data) const override;
    // True when the layer function is neither dispersive nor colouring.
    bool isWavelengthIndependent() const override;

    float thickness = 0.001f; // metres

protected:
    // Per lane, the real cosine on a side of index n.
    static SSVec cosine(const SSVec& s2, const SSVec& n);
    // exp(-a d / cosF) per lane: one pass along the refracted direction.
    SSVec attenuation(uint32_t packet, const SSVec& cosF) const;
    // The normal-incidence style estimate of a face between an outer index
    // (squared: n2Outer) and the mean layer index at cosine c; q is the
    // squared cosine inside the layer (> 0).
    static float faceReflectance(float nOuter, float nLayer, float c, float q);
    // One pass through the layer at the squared inner cosine q, from the
    // mean absorption.
    float meanAttenuation(float q) const;

    mutable const AbstractDielectricFunc* m_function = nullptr;
};

// A slab with two parallel faces (a sheet of glass or plastic): the
// intensities reflected back and forth between the faces are summed as a
// geometric series, the layer absorbing along the refracted path. The same
// from both sides (`exiting` is not used).
class FoilInterfaceLaw : public DeclaredNode<FoilInterfaceLaw, LayerInterfaceLaw>
{
public:
    static constexpr const char* typeNameStatic = "foil";
    explicit FoilInterfaceLaw(const std::string& name) : DeclaredNode(name) {}
    static void declareParameters(Declaration& d) { declareThickness(d); }

    GableMath::MuellerMatrix muellerT(const SDParams& sd, const ShaderContext& ctx, bool exiting) const override;
    GableMath::MuellerMatrix muellerR(const SDParams& sd, const ShaderContext& ctx, bool exiting) const override;
    float importanceRefTransRatio(const ShaderContext& ctx, float etaI, float etaT, float cosI, float cosT,
                                  bool exiting) const override;
    float importanceRefTransRatio(const ShaderContext& ctx, float eta, float cos, bool exiting) const override;
    float decay(const ShaderContext& ctx, bool withTransmission, float cos, bool exiting) const override;

private:
    struct Faces
    {
        SSVec r1s, r1p, r2s, r2p, a, cosF, cos2;
    };
    Faces faces(const SDParams& sd, const ShaderContext& ctx) const;
};
