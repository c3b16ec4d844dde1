/*
 * Turns the two path directions at a shading point into a pair of table coordinates and reads the
 * image there. angularCoordinates computes the pair according to the mode, and value passes it to
 * the shared lookup, which must have been prepared first. A pair outside the table yields plain 0,
 * without the lookup's scale and offset.
 */
#include "nodes/scalarshaders/angularscalarshader.h"

#include <cmath>

#include "core/bounce.h"

namespace {

constexpr double kInvPi = 0.31830988618379067154;

// Maps a cosine in [-1, 1] to [0, 1]: 1 gives 0, 0 gives 0.5, -1 gives 1. A cosine outside that
// range gives NaN.
float acosOverPi(float c) { return static_cast<float>(double(std::acos(c)) * kInvPi); }

// The choice lists the modes as "cos", "angle", "halfspace".
int choiceOfMode(int mode) { return mode == AngularScalarShader::Cos ? 0 : mode == AngularScalarShader::Angle ? 1 : 2; }

} // namespace

AngularScalarShader::AngularScalarShader(const std::string& name) : DeclaredNode(name)
{
    addChild(AbstractSceneNode::createObject("image", "file", "image"), false);
}

void AngularScalarShader::declareParameters(Declaration& d)
{
    d.customValue(Parameter(Parameter::Choice_t{}, "angularscale", 1, {"cos", "angle", "halfspace"}),
                  [](const AngularScalarShader& s, Parameter& p) { p.assignChoiceIndex(choiceOfMode(s.m_mode)); },
                  [](AngularScalarShader& s, const GableTypes::Value& v) { return s.setMode(v); });
    declareImageScalarParameters<AngularScalarShader>(d);
}

bool AngularScalarShader::setParameter(const std::string& name, const GableTypes::Value& value)
{
    // Writes the same matrix as "uvtran", so whichever of the two is set last wins.
    if (name == "uvscale")
        return m_lookup.setUvScale(value);
    return DeclaredNode::setParameter(name, value);
}

bool AngularScalarShader::setMode(const GableTypes::Value& value)
{
    bool ok = false;
    const std::string text = value.toString(&ok);
    if (!ok)
        return false;
    if (text == "angle")
        m_mode = Angle;
    else if (text == "cos")
        m_mode = Cos;
    else if (text == "halfspace")
        m_mode = HalfSpace;
    else
        return false;
    return true;
}

// Preparation is const, yet it stores pointers and the channel index; m_lookup is mutable for this
// reason.
bool AngularScalarShader::prepareType(const PrepareData&) const { return m_lookup.prepare(*this); }

bool AngularScalarShader::angularCoordinates(const ShaderContext& ctx, float* x, float* y) const
{
    const GableMath::Vec3<float>& e = ctx.kEt();
    const GableMath::Vec3<float>& l = ctx.kLt();
    switch (m_mode) {
    case Cos:
        *x = l.z;
        *y = e.z;
        break;
    case HalfSpace: {
        const GableMath::Vec3<float> h(e.x + l.x, e.y + l.y, e.z + l.z);
        const float len = std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z);
        // Exactly opposite directions sum to a zero vector; skipping the division then gives c = 0
        // and x = 0.5 instead of NaN.
        const float c = len > 0.f ? h.z / len : h.z;
        *x = acosOverPi(c);
        // The path kind flips the sign, which turns y into 1 - y. With e.z = 1 and l.z = 0, d is
        // 0.5 and y is 1/3 on an eye path, otherwise d is -0.5 and y is 2/3.
        const float d = ctx.isEyePath() ? (e.z - l.z) * 0.5f : (l.z - e.z) * 0.5f;
        *y = acosOverPi(d);
        break;
    }
    default:
        *x = acosOverPi(l.z);
        *y = acosOverPi(e.z);
        break;
    }
    // Also false for NaN.
    return *x >= 0.f && *x <= 1.f && *y >= 0.f && *y <= 1.f;
}

float AngularScalarShader::value(const ShaderContext& ctx) const
{
    float x = 0.f, y = 0.f;
    if (!angularCoordinates(ctx, &x, &y))
        return 0.f;
    return m_lookup.lookup(x, y);
}
