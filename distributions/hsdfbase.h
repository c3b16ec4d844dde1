#pragma once

#include "distributions/sortedbuckets.h"
#include "distributions/tabledistribution1d.h"
#include "gabletypes/ssvec.h"
#include "gabletypes/vec.h"

#include <vector>

// A function over the hemisphere of directions held as a table of nodes on
// rings of constant polar angle, each node carrying valuesPerNode floats.
// Look-ups interpolate bilinearly between the two rings around a direction
// and the two nodes around its azimuth. An azimuthal symmetry lets the rings
// span one period (symmetry > 0) or one mirrored half period (symmetry < 0)
// of the turn. Coordinates: u = azimuth as a fraction of a turn, v = 1 - z.
class HsdfBase
{
public:
    struct BilinearIndices
    {
        unsigned lower0 = 0;
        unsigned lower1 = 0;
        unsigned upper0 = 0;
        unsigned upper1 = 0;
        float ringFraction = 0.0f;
        float lowerFraction = 0.0f;
        float upperFraction = 0.0f;
    };

    HsdfBase();
    HsdfBase(unsigned valuesPerNode, const std::vector<unsigned>& nodesPerRing, int symmetry,
             const std::vector<float>& ringCoordinates);
    virtual ~HsdfBase();

    unsigned getIndex(unsigned ring, unsigned node) const { return ringStart[ring] + node; }
    GableMath::Vec2<unsigned int> getIndex(const GableMath::Vec3<float>& direction) const;
    float indexSolidAngle(GableMath::Vec2<unsigned int> node) const;
    GableMath::Vec3<float> getKt(unsigned ring, unsigned node) const;
    void getBilinearIndices(BilinearIndices* out, const GableMath::Vec3<float>& direction) const;
    void addValues(float* out, const GableMath::Vec3<float>& direction, float factor) const;
    // The same at the place getBilinearIndices found, in this table or in
    // another of the same layout (rings, their positions and cells,
    // symmetry); nothing for indices beyond this table's nodes.
    void addValues(float* out, const BilinearIndices& place, float factor) const;
    SSVec getValuesPacked(const GableMath::Vec3<float>& direction, unsigned group) const;
    void setValue(float value, unsigned ring, unsigned node, unsigned k);
    const float* setValues(const float* source, unsigned ring, unsigned node);
    void addOther(const HsdfBase& other, float factor);
    GableMath::Vec2<float> sphericalToUv(const GableMath::Vec3<float>& direction) const;
    GableMath::Vec3<float> uvToSpherical(const GableMath::Vec2<float>& uv) const;
    float valueImportance(GableMath::Vec2<float> uv) const;
    // Where a point (u, v) falls among the rings and azimuths, with its
    // interpolation fractions: the part of valueImportance that depends on
    // the layout alone, so that tables of one layout (rings and their
    // positions, symmetry) can share it.
    struct UvCell
    {
        unsigned lower = 0;
        unsigned upper = 0;
        float ringFraction = 0.0f;
        float azimuth = 0.0f;
    };
    UvCell uvCell(GableMath::Vec2<float> uv) const;
    float cellImportance(const UvCell& cell) const;
    float pdf(const GableMath::Vec3<float>& direction) const;

    // Sparse filling from scattered measurements.
    float setSparseValue(const float* sample, const GableMath::Vec3<float>& direction, float weight);
    bool finalizeSparse();
    void normalizeWeights();
    bool substractSparseDiffuse(HsdfBase* diffuse);

    unsigned nodeCount() const { return ringStart.empty() ? 0 : ringStart.back(); }
    unsigned nodesInRing(unsigned ring) const { return ringStart[ring + 1] - ringStart[ring]; }
    const float* nodeValues(unsigned flatIndex) const { return values.data() + std::size_t(flatIndex) * valuesPerNode; }

    int symmetry;
    std::vector<float> ringCoordinates;
    unsigned valuesPerNode;
    unsigned ringCount;
    std::vector<float> values;
    std::vector<float> weights;
    std::vector<unsigned> ringStart;
    float maxValue;
    float totalImportance;
    std::vector<TableDistribution1D> ringDistributions;
    TableDistribution1DEx ringDistribution;

protected:
    float foldAzimuth(float u) const;
    float nodePosition(unsigned node, unsigned n) const;

private:
    int lowerRing(float v, float* fraction) const;
    // The ring look-up over ringCoordinates as the constructor set them
    // (lowerRing searches a list of another length by bisection).
    SortedBuckets ringBuckets;
    float interpolated(const BilinearIndices& b, unsigned k) const;
};
