#pragma once

#include <cstdint>
#include <vector>

#include "distributions/discretedistribution.h"
#include "nodes/emitters/genericemitter.h"

class AbstractImage;

// An angular distribution tabulated from the image child "map": rows are
// elevations above the surface (the first row the horizon, the last the
// normal), columns azimuths about the normal in the tangent frame (one
// column: rotationally symmetric). The value is linear in cos theta between
// rows and linear in azimuth between columns, wrapping from the last column
// to the first. prepareType turns the image (channel 0) into tables and
// releases it.
//
// The test for emission is on the side of the present shading normal only:
// unlike the other generic kinds a map emitter hit from behind emits from
// its back face as well.
class MapEmitter : public DeclaredNode<MapEmitter, GenericEmitter>
{
public:
    static constexpr const char* typeNameStatic = "map";
    explicit MapEmitter(const std::string& name);

    // Builds the tables from "map" and removes the child. Without a map (a
    // repeated preparation, for instance) the tables already built are
    // kept. A map without pixel data fails; a map narrower than one column
    // or lower than two rows, or one that is black everywhere, leaves an
    // empty table that emits nothing.
    bool prepareType(const PrepareData& data) const override;
    // An empty table draws nothing (kind NoSample, density 0).
    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce) const override;
    float distribFunction(const Bounce& bounce) const override;

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    // The azimuth-independent value at a polar cosine (the row values).
    float valueG(float cosTheta) const;
    // The value at an azimuth fraction of a full turn and a polar cosine.
    float valueG(float azimuthFraction, float cosTheta) const;
    // The pixel weight of (column, row) as held by the row's distribution.
    float valuePix(int column, int row) const;
    float valuePix(int row) const { return m_rowValues[static_cast<size_t>(row)]; }
    // The tent inversion: u in [0, 1] to a column coordinate within one
    // column on each side of `column`.
    static float bilinearSamplingFunc(float u, int column);

private:
    float value(const GableMath::Vec3<float>& kEt) const;
    void clearTables() const;

    mutable uint32_t m_width = 0;
    mutable uint32_t m_height = 0;
    mutable std::vector<DiscreteDistribution<void>> m_rowDistributions;
    mutable DiscreteDistribution<void> m_bandDistribution;
    mutable std::vector<float> m_rowCosines;
    mutable std::vector<float> m_bandSlopes;
    mutable std::vector<float> m_rowValues;
    mutable float m_pdfFactor = 0.f;
    mutable float m_distributionFactor = 0.f;
    mutable const AbstractImage* m_map = nullptr;
};
