#pragma once

#include "nodes/scalarshaders/abstractscalarshader.h"
#include "nodes/scalarshaders/imagescalarlookup.h"

// One channel of an image addressed by the directions of the path at the
// shading point (type "angular"): the image is a table over the angles (or
// cosines) of incidence and observation, x from the light side, y from the
// eye side. Coordinates outside [0, 1] give 0.
class AngularScalarShader : public DeclaredNode<AngularScalarShader, AbstractScalarShader>
{
public:
    static constexpr const char* typeNameStatic = "angular";

    enum Mode { Angle = 0, Cos = 1, HalfSpace = 2 };

    explicit AngularScalarShader(const std::string& name);

    static void declareParameters(Declaration& d);
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    bool prepareType(const PrepareData& data) const override;

    float value(const ShaderContext& ctx) const override;
    bool readsDirections() const override { return true; }

    bool setMode(const GableTypes::Value& value);
    int mode() const { return m_mode; }
    // The lookup coordinates before the uv transform; false outside [0, 1].
    bool angularCoordinates(const ShaderContext& ctx, float* x, float* y) const;

    ImageScalarLookup& lookupData() { return m_lookup; }
    const ImageScalarLookup& lookupData() const { return m_lookup; }

private:
    int m_mode = Angle;
    mutable ImageScalarLookup m_lookup;
};
