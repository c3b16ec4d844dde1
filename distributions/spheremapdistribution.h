#pragma once

#include "distributions/spheremapimage.h"
#include "distributions/tabledistribution1d.h"
#include "gabletypes/ssvec.h"
#include "gabletypes/vec.h"

#include <vector>

class AbstractSampler;

// A distribution over directions built from an image that shows the
// directions around an axis through a fisheye projection. Directions are in
// the map's tangent frame (z along the axis); the unit disc of the projection
// plane maps to the disc inscribed in the image.
class SphereMapDistribution
{
public:
    enum Projection : int { Equidistant = 0, Equisolid = 1, Orthographic = 2 };

    using BilinearCoords = SphereMapImage::BilinearCoords;

    SphereMapDistribution();
    ~SphereMapDistribution();

    void build(const SphereMapImage* data, Projection projection, float maxAngle, int originX, int originY,
               int width, int height, bool buildTables);

    GableMath::Vec2<float> tangentSpaceToUv(GableMath::Vec3<float> direction, float* jacobian) const;
    // Whether image coordinates lie on the image. A direction further from
    // the axis than the image reaches (an equidistant map's beyond its
    // corners, or along an edge beyond the inscribed disc's rim) maps off
    // it: the map shows nothing there, and the sampler never draws it.
    static bool onImage(const GableMath::Vec2<float>& uv)
    {
        return uv.x >= 0.0f && uv.x <= 1.0f && uv.y >= 0.0f && uv.y <= 1.0f;
    }
    GableMath::Vec3<float> uvToTangentSpace(GableMath::Vec2<float> uv, float* jacobian) const;
    BilinearCoords bilinearCoords(const GableMath::Vec2<float>& uv) const;
    float pdf(const GableMath::Vec3<float>& direction) const;
    GableMath::Vec3<float> sampleDirection(AbstractSampler* sampler, float* pdf) const;
    SSVec packedIntensitySpectrum(const GableMath::Vec3<float>& direction, unsigned packet) const;
    SSVec packedCoefficientSpectrum(const GableMath::Vec3<float>& direction, unsigned packet) const;

    Projection projection;
    const SphereMapImage* data;
    std::vector<TableDistribution1D> rows;
    TableDistribution1D marginal;
    float maxAngle;
    float inverseMaxAngle;
    float pdfNormalisation;
    unsigned originX;
    unsigned originY;
    int width;
    int height;
    float integratedImportance;
    float integratedPower;
    float integratedDecay;
    float integratedLuminousPower;
};
