#pragma once

#include <array>
#include <string>

#include "nodes/filtershaders/abstractfiltershader.h"

class AbstractSpectrum;
class AbstractTextureData;
class EnvMapEnvironment;

// The ground of an environment map's photograph (type "envmapground", older
// documents "envgroundmatte"): the albedo that makes a surface lit by the
// map look like the ground the map shows, i.e. the map's radiance in the
// direction from the camera to the shading point, times pi, over the
// irradiance the map gives a horizontal surface facing +z, per wavelength
// cell, capped by the spectrum child "albedomax". The camera position and
// the map come from the scene's setup at preparation. Without an
// environment map (or without its picture) the shader is a constant grey
// of 0.18.
class EnvmapGroundFilterShader : public DeclaredNode<EnvmapGroundFilterShader, AbstractFilterShader>
{
public:
    using Vec3f = GableMath::Vec3<float>;
    static constexpr const char* typeNameStatic = "envmapground";
    static constexpr int rows = 128;
    static constexpr unsigned sampleCount = 1u << 20;

    explicit EnvmapGroundFilterShader(const std::string& name);

    // Only older parameters: "up", "front", "center" (ignored, with a notice
    // once), "rgbmax" and "albedomax" (both replace the "albedomax" child by
    // a uniform spectrum).
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    // Estimates the map's irradiance per wavelength cell (2^20 samples).
    bool prepareType(const PrepareData& data) const override;

    SSVec getPackedValues(const ShaderContext& ctx) const override;
    float decay(const ShaderContext& ctx) const override;
    float alpha(const ShaderContext&) const override { return 1.f; }
    float max() const override;
    float approxAverage() const override { return 1.f; }

    bool fallbackMode() const { return m_fallback; }
    const GableMath::Vec3<float>& projectionCentre() const { return m_centre; }
    // pi over the irradiance, per packet row and lane; 0 where no sample
    // reached or the irradiance is 0.
    const SSVec& groundFactors(int row) const { return m_factors[static_cast<size_t>(row)]; }
    float meanGroundFactor() const { return m_meanFactor; }

private:
    GableMath::Vec2<float> lookup(const ShaderContext& ctx) const;

    bool m_noticeGiven = false;
    mutable const AbstractTextureData* m_texture = nullptr;
    mutable const EnvMapEnvironment* m_environment = nullptr;
    mutable bool m_fallback = false;
    mutable GableMath::Vec3<float> m_centre{0.f, 0.f, 0.f};
    mutable std::array<SSVec, rows> m_factors{};
    mutable float m_meanFactor = 0.f;
    mutable const AbstractSpectrum* m_albedoMax = nullptr;
};
