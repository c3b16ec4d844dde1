/*
 * Keeps rays in three parallel vectors and fits them to the interface made for surfaces, with the
 * ray index as the primitive index. Queries about a ray's place, direction or weight read the
 * vectors, while those about surface shape return constants. The vectors must have equal lengths,
 * which both reading and preparation check.
 */
#pragma once

#include "geometries/abstractgeometry.h"

#include <vector>

// A set of rays (origin, direction, intensity) read from the geometry's
// "data" element. Not a surface: never hit, no extent; where sampling asks
// for an area it answers the negated intensity.
class RaysGeometry : public AbstractGeometry
{
public:
    std::string typeName() const override { return "rays"; }
    GableMath::Vec3<double> pos(int i, const GableMath::Vec2<float>&) const override
    {
        // A bad index throws std::out_of_range; a negative one does too, since the cast makes it
        // huge.
        return GableMath::Vec3<double>(origins.at(static_cast<size_t>(i)));
    }
    GableMath::Vec3<float> shadingNormal(int i, const GableMath::Vec2<float>&) const override
    {
        return directions.at(static_cast<size_t>(i));
    }
    GableMath::Vec3<float> geometricNormal(int i, const GableMath::Vec2<float>& uv) const override
    {
        // A ray has one direction, so both normals are the same.
        return shadingNormal(i, uv);
    }
    GableMath::Vec2<float> uv(int, const GableMath::Vec2<float>&) const override { return GableMath::Vec2<float>(); }
    GableMath::Mat3<float> uvDifferentialSpace(int i, const GableMath::Vec2<float>&) const override;
    GableMath::Vec3<float> tangentVector(int i, const GableMath::Vec2<float>&) const override;
    GableMath::Vec2<float> samplePrimitiveArea(int i, float, float, const GableMath::Transformation&,
                                               float* pdf) const override;
    float primitiveAreaPdfFactor(int, const GableMath::Vec2<float>&, const GableMath::Transformation&) const override
    {
        return 1.0f;
    }
    float primitiveArea(int i, const GableMath::Transformation&) const override
    {
        // Minus the intensity, so the result is zero or below once prepareType has removed the
        // signs: intensity 4 gives -4.
        return -intensities.at(static_cast<size_t>(i));
    }
    float dUVdS(int, const GableMath::Vec2<float>&, const GableMath::Transformation&, int) const override { return 1.0f; }
    std::array<float, 4> primitiveUvBBox(int, const GableMath::Mat3<float>&, const GableMath::Vec2<float>&) const override
    {
        return {1.0f, 1.0f, 0.0f, 0.0f};
    }
    double safeDist(int) const override { return 0.0; }
    bool uniformSafeDist() const override { return true; }
    bool collide(Ray*) const override { return false; }
    const AABB<double>& boundingBox() const override { return m_bounds; }
    bool prepareType(const PrepareData& data) override;
    // Counts origins alone and relies on the other two vectors matching.
    int32_t numPrimitives() const override { return static_cast<int32_t>(origins.size()); }
    void writeData(GableIO::Writer* writer) const override;
    bool readData(GableIO::Reader* reader) override;

    // Zero until prepareType runs, and not updated when intensities change afterwards.
    float totalIntensity() const { return m_totalIntensity; }

    // Entry i of each vector belongs to ray i, so adding, removing or reordering has to be done in
    // all three.
    std::vector<GableMath::Vec3<float>> origins;
    std::vector<GableMath::Vec3<float>> directions;
    std::vector<float> intensities;

private:
    float m_totalIntensity = 0.0f;
    AABB<double> m_bounds;
};
