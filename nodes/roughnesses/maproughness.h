#pragma once

#include <cstdint>
#include <vector>

#include "distributions/tabledistribution1d.h"
#include "nodes/roughnesses/abstractroughness.h"

// A microfacet-normal distribution given as an image (type "map"): pixel
// (x, y), channel 0, is the relative density per unit solid angle at azimuth
// pi x / width (period pi) and cos theta = y / (height - 1). The scalar
// shader "zscale" scales the heights of the microsurface: a half vector h
// of the actual surface stands for the map's normal normalize(h.x, h.y, a h.z).
// Preparation reads the pixels into tables and releases the "map" child.
class MapRoughness : public DeclaredNode<MapRoughness, AbstractRoughness>
{
public:
    static constexpr const char* typeNameStatic = "map";

    explicit MapRoughness(const std::string& name);

    bool prepareType(const PrepareData& data) const override;
    float hpdf(const Vec3f& h, float angle, const ShaderContext& ctx) const override;
    Vec3f sampleHpdf(float u, float v, float w, const ShaderContext& ctx) const override;
    bool isFlatSpecular(const ShaderContext& ctx) const override;
    bool isAnisotropic() const override { return m_mapWidth > 1; }

    // The map's joint density per unit solid angle at the azimuth fraction
    // phiN in [0, 1) and cos theta c; and the azimuth-independent form.
    float valueG(float phiN, float c) const;
    float valueG(float c) const;

    uint32_t mapWidth() const { return m_mapWidth; }
    uint32_t mapHeight() const { return m_mapHeight; }

private:
    // The height scale at the shading point; its sign does not matter, as
    // the map has period pi in azimuth.
    float heightScale(const ShaderContext& ctx) const;

    mutable uint32_t m_mapWidth = 0;
    mutable uint32_t m_mapHeight = 0;
    mutable std::vector<TableDistribution1D> m_azimuthDistributions;
    mutable TableDistribution1D m_cosThetaDistribution;
    mutable const AbstractScalarShader* m_zscaleShader = nullptr;
    // Whether the tables come from a map, so that a later preparation
    // (the map child is released by the first) keeps them.
    mutable bool m_tablesBuilt = false;
};
