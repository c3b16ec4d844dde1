#pragma once

#include "distributions/discretedistribution.h"
#include "gabletypes/vec.h"

#include <cstdint>

// What the area distribution needs of a placed geometry of the scene: its
// receptor indexes, its primitives, their areas in scene units squared (with
// the instance's transformation applied) and their uv bounding boxes. Scene
// instances implement it.
class ReceptorSurface
{
public:
    virtual ~ReceptorSurface() = default;

    // Whether the instance carries the receptor index.
    virtual bool hasReceptorIndex(int receptorIndex) const = 0;
    virtual uint32_t numPrimitives() const = 0;
    // Whether the primitive has a material and that material's receptor
    // index is receptorIndex.
    virtual bool primitiveHasReceptor(uint32_t primitive, int receptorIndex) const = 0;
    virtual double primitiveArea(uint32_t primitive) const = 0;
    // (min u, min v, max u, max v).
    virtual GableMath::Vec4<float> primitiveUvBBox(uint32_t primitive) const = 0;
};

// One primitive of one instance; the zero value is a null instance and
// primitive 0.
struct ReceptorPrimitive
{
    const ReceptorSurface* instance = nullptr;
    uint32_t primitive = 0;
};

// A discrete distribution over the primitives of the scene that carry one
// receptor index, each weighted by its area, with the bounding box of their
// uv coordinates. Instruments that measure light on surfaces choose their
// receptor points from it uniformly by area.
class AreaDistribution
{
public:
    AreaDistribution();

    void addInstance(const ReceptorSurface& instance, int receptorIndex);

    ReceptorPrimitive sample(double* u, float* probability) const { return distribution.sample(u, probability); }
    bool boxIsEmpty() const { return uvMin.x > uvMax.x; }

    DiscreteDistribution<ReceptorPrimitive> distribution;
    GableMath::Vec2<float> uvMin;
    GableMath::Vec2<float> uvMax;
};
