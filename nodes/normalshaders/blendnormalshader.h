#pragma once

#include <cstdint>
#include <vector>

#include "nodes/normalshaders/abstractnormalshader.h"

class AbstractScalarShader;

// Blends the normals of its list children "normalshader*" by the value of
// its scalar shader "blend" (uniform 0.5), clamped to [0, 1]: 0 is the
// first entry, 1 the last, values between interpolate linearly between
// neighbouring entries and normalise. Preparing a blend without entries
// gives it a uniform entry "default" (the unperturbed normal), which the
// node keeps from then on.
class BlendNormalShader : public DeclaredNode<BlendNormalShader, AbstractNormalShader>
{
public:
    static constexpr const char* typeNameStatic = "blend";
    explicit BlendNormalShader(const std::string& name);

    // False without a scalar shader "blend".
    bool prepareType(const PrepareData& data) const override;
    Vec3f valueTS(const ShaderContext& ctx) const override;
    Vec3f shadeWS(const ShaderContext& ctx, const Vec3f& n) const override;

    struct Ratio
    {
        uint64_t i0; // lower entry
        uint64_t i1; // upper entry
        float f;     // weight of the upper entry
    };
    Ratio getRatio(const ShaderContext& ctx) const;

private:
    template <class Eval>
    Vec3f blend(const ShaderContext& ctx, Eval eval) const;

    mutable const AbstractScalarShader* m_blend = nullptr;
    mutable std::vector<const AbstractNormalShader*> m_entries;
};
