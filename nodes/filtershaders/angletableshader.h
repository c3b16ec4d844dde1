#pragma once

#include <string>

#include "gabletypes/vec.h"
#include "nodes/filtershaders/abstractfiltershader.h"

class AbstractImage;
class AbstractTextureData;

// A factor read from a table over two angles of the path at the vertex
// (type "angletable"), not from the surface position. The "image" child's
// picture is the table: x = thetaH / (pi/2), the angle between the (not
// normalised) half vector kEt + kLt and the shading normal, 0 at the left
// edge; y = 1 - thetaI / (pi/2), the angle of the direction the path arrived
// from, 1 (top) at normal incidence. The lookup is the nearest pixel,
// repeating in both directions, so x = 1 reads the left column and y = 1 the
// bottom row. No parameters.
class AngleTableShader : public DeclaredNode<AngleTableShader, AbstractFilterShader>
{
public:
    static constexpr const char* typeNameStatic = "angletable";

    explicit AngleTableShader(const std::string& name);
    AngleTableShader(const AngleTableShader& other) = default;

    // Binds the effective "image" child and its texture; false (silently)
    // without either.
    bool prepareType(const PrepareData& data) const override;

    SSVec getPackedValues(const ShaderContext& ctx) const override;
    // The largest decay of the table: asked before the next direction is
    // drawn, when the table's coordinates are not known.
    float decay(const ShaderContext& ctx) const override;
    float approxAverage() const override { return 1.f; }

    // The table coordinates of the vertex.
    static GableMath::Vec2<float> tableCoords(const ShaderContext& ctx);

    // Non-owning; null until prepared.
    mutable const AbstractImage* image = nullptr;
    mutable const AbstractTextureData* texture = nullptr;
    // The largest decay of the table's pixels, set by prepareType.
    mutable float maxDecay = 0.f;
};
