#pragma once

#include "geometries/abstractgeometry.h"

// A sphere of radius r around the origin; (u, v) are longitude and latitude
// in [0, 1].
class Sphere : public AbstractGeometry
{
public:
    Sphere();

    void setRadius(float x);
    double radius() const { return m_radius; }

    std::string typeName() const override { return "sphere"; }
    GableMath::Vec3<double> pos(int prim, const GableMath::Vec2<float>& uv) const override;
    GableMath::Vec3<float> shadingNormal(int prim, const GableMath::Vec2<float>& uv) const override;
    GableMath::Vec3<float> geometricNormal(int prim, const GableMath::Vec2<float>& uv) const override
    {
        return shadingNormal(prim, uv);
    }
    GableMath::Vec2<float> uv(int, const GableMath::Vec2<float>& uv) const override { return uv; }
    // The answers of pos, shadingNormal (also the geometric normal),
    // tangentVector, uv and matId, each angle's sine and cosine taken once.
    void surfacePoint(int prim, const GableMath::Vec2<float>& uv, SurfacePoint* out) const override;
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
    // The self-intersection offset grows with the radius: a point on the
    // surface is only as exact as its coordinates, and the root of a ray
    // leaving it comes out of |O|^2 - r^2, whose rounding is relative to r^2.
    double safeDist(int) const override { return m_safeDistance; }
    bool uniformSafeDist() const override { return true; }
    const AABB<double>& boundingBox() const override { return m_bounds; }
    bool prepareType(const PrepareData& data) override;
    int32_t numPrimitives() const override { return hidden ? 0 : 1; }
    ParameterList parameters() const override;
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;

    bool hidden = false;
    bool reverse = false;

private:
    double m_radius = 1.0;
    double m_inverseRadius = 1.0;
    // The intersector's tolerance times the radius (fixed by prepare).
    double m_safeDistance = 2.220446049250313e-12;
    AABB<double> m_bounds{GableMath::Vec3<double>(-1, -1, -1), GableMath::Vec3<double>(1, 1, 1)};
};

// |n C|: the length of the unit normal n carried by the cofactor matrix C as a
// row vector, the area scale of a transformation at that point.
float areaScale(const GableMath::Vec3<float>& n, const GableMath::Transformation& tr);
