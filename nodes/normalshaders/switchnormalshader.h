#pragma once

#include <vector>

#include "nodes/normalshaders/abstractnormalshader.h"

class AbstractScalarShader;

// Picks one of its list children "normalshader*" by the value s of its
// scalar shader "switch" (uniform 0.5): entry floor(count * s), clamped to
// the list (not-a-number and values beyond the integer range pick entry 0).
// Without entries or without a scalar shader it leaves the normal alone.
class SwitchNormalShader : public DeclaredNode<SwitchNormalShader, AbstractNormalShader>
{
public:
    static constexpr const char* typeNameStatic = "switch";
    explicit SwitchNormalShader(const std::string& name);

    // Always succeeds.
    bool prepareType(const PrepareData& data) const override;
    Vec3f valueTS(const ShaderContext& ctx) const override;
    Vec3f shadeWS(const ShaderContext& ctx, const Vec3f& n) const override;

    // The entry chosen at ctx, or -1 when there is none to choose.
    int choice(const ShaderContext& ctx) const;

private:
    mutable const AbstractScalarShader* m_switch = nullptr;
    mutable std::vector<const AbstractNormalShader*> m_entries;
};
