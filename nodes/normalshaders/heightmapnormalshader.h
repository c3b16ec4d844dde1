#pragma once

#include "nodes/normalshaders/imagenormalshader.h"

// Reads an image as a height field in metres (type "heightmap") and gives
// the normal of that field on the actual surface: the result depends on the
// size of the surface and of its texture parametrisation.
class HeightMapNormalShader : public DeclaredNode<HeightMapNormalShader, AbstractNormalShader>
{
public:
    static constexpr const char* typeNameStatic = "heightmap";

    explicit HeightMapNormalShader(const std::string& name);

    static void declareParameters(Declaration& d);
    bool prepareType(const PrepareData& data) const override;
    Vec3f valueTS(const ShaderContext& ctx) const override;

    bool setZScale(const GableTypes::Value& v);
    bool setUvScale(const GableTypes::Value& v);
    float zScale() const { return m_zscale; }
    float uvScale() const { return m_uvscale; }

private:
    float m_zscale = 0.001f;
    float m_uvscale = 1.f;
    mutable ImageNormalSource m_source;
};
