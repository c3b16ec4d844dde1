#pragma once

#include "geometries/abstractgeometry.h"

// The lateral surface of a frustum around the z axis, radius 1 at z = -1 and
// rtop at z = +1 (rtop = 1 a cylinder, 0 a cone); no caps.
class Cone : public AbstractGeometry
{
public:
    Cone() = default;

    float rtop() const { return m_rtop; }

    std::string typeName() const override { return "cone"; }
    GableMath::Vec3<double> pos(int prim, const GableMath::Vec2<float>& uv) const override;
    GableMath::Vec3<float> shadingNormal(int prim, const GableMath::Vec2<float>& uv) const override;
    GableMath::Vec3<float> geometricNormal(int prim, const GableMath::Vec2<float>& uv) const override
    {
        return shadingNormal(prim, uv);
    }
    GableMath::Vec2<float> uv(int, const GableMath::Vec2<float>& uv) const override { return uv; }
    GableMath::Mat3<float> uvDifferentialSpace(int prim, const GableMath::Vec2<float>& uv) const override;
    GableMath::Vec3<float> tangentVector(int prim, const GableMath::Vec2<float>& uv) const override;
    GableMath::Vec2<float> samplePrimitiveArea(int prim, float a, float b, const GableMath::Transformation& tr,
                                               float* pdf) const override;
    float primitiveAreaPdfFactor(int prim, const GableMath::Vec2<float>& uv,
                                 const GableMath::Transformation& tr) const override;
    float primitiveArea(int prim, const GableMath::Transformation& tr) const override;
    float dUVdS(int prim, const GableMath::Vec2<float>& uv, const GableMath::Transformation& tr, int k) const override;
    std::array<float, 4> primitiveUvBBox(int, const GableMath::Mat3<float>& m,
                                         const GableMath::Vec2<float>& o) const override
    {
        return unitSquareUvBBox(m, o);
    }
    bool collide(Ray* ray) const override;
    const AABB<double>& boundingBox() const override { return m_bounds; }
    bool prepareType(const PrepareData& data) override;
    int32_t numPrimitives() const override { return hidden ? 0 : 1; }
    ParameterList parameters() const override;
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;

    bool hidden = false;
    bool reverse = false;

private:
    // The lateral area of the unit frustum: pi (1 + rtop) times the slant
    // length sqrt((1 - rtop)^2 + 4).
    double localArea() const;

    float m_rtop = 1.0f;
    AABB<double> m_bounds{GableMath::Vec3<double>(-1, -1, -1), GableMath::Vec3<double>(1, 1, 1)};
};
