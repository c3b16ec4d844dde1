#pragma once

#include <cstdint>
#include <string>

#include "gabletypes/vec.h"
#include "nodes/emitters/abstractemitter.h"
#include "nodes/emitters/iestable.h"

class AbstractSpectrum;
class TextNode;

// IES data emitted with the web fixed in world space ("forward", default
// (0, 0, -1): vertical angle 0 of type C data points down), so that every
// point of a light geometry (a sphere, typically) shares one orientation.
// The radiance is proportional to the interpolated intensity itself, 4 I / A
// for an emitter of area A (A = 1 per square metre), so that a sphere, which
// shows a quarter of its area to every direction, radiates the table's
// intensity; each point emits into its front hemisphere. The table covers the whole sphere
// (1025 rows uniform in the cosine to the web's pole by 1024 columns, or
// one column for data with one horizontal angle); drawn directions are
// turned into the front hemisphere, so the density of a direction counts
// its opposite as well. Parameters, children and messages are those of the
// planar IES emitter.
class SphericalIesEmitter : public DeclaredNode<SphericalIesEmitter, AbstractEmitter>
{
public:
    static constexpr const char* typeNameStatic = "spherical_ies";
    enum IesFluxMode : int32_t { Instance = 0, SquareMeter = 1 };
    static constexpr uint32_t tableRows = 1025;
    static constexpr uint32_t tableColumns = 1024;

    explicit SphericalIesEmitter(const std::string& name);

    ParameterList parameters() const override;
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    bool prepareType(const PrepareData& data) const override;
    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce) const override;
    void addEmission(StokesVectors* sv, const Bounce& bounce, float weight) const override;
    bool isNonZero(const ShaderContext& ctx) const override;
    float approxImportance(float area) const override;
    float approxPower(float area) const override;
    float approxLuminousEmittance(float area) const override;

    float emissionFactor(float area) const;
    // The table at azimuth fraction u and cosine c to the pole, in [-1, 1].
    float distributionTableValue(float u, float c) const { return m_table.value(u, rowCoordinate(c)); }
    float distributionTableValue(float c) const { return m_table.rowValue(rowCoordinate(c)); }
    float distributionValuePix(int column, int row) const
    {
        return m_table.pix(static_cast<uint32_t>(column), static_cast<uint32_t>(row));
    }
    float distributionValuePix(int row) const { return m_table.rowSums[static_cast<size_t>(row)]; }
    // The table at the world direction kE; 0 for kEt.z <= 0.
    float distributionEmittance(const Bounce& bounce) const;

    float multiplier() const { return m_multiplier; }
    float iesFlux() const { return m_iesFlux; }
    const IesTable& table() const { return m_table; }
    const GableMath::Vec3<float>& poleAxis() const { return m_poleAxis; }

private:
    static float rowCoordinate(float c) { return c > 1.f ? 1.f : (std::max(c, -1.f) + 1.f) * 0.5f; }
    // The table at a unit world direction.
    float tableAt(const GableMath::Vec3<float>& d) const;

    float m_multiplier = 1.f;
    IesFluxMode m_fluxMode = Instance;
    mutable const AbstractSpectrum* m_baseSpectrum = nullptr;
    mutable const TextNode* m_iesText = nullptr;
    mutable GableMath::Vec3<float> m_poleAxis{0.f, 0.f, 0.f};
    mutable GableMath::Vec3<float> m_azimuthZeroAxis{0.f, 0.f, 0.f};
    mutable GableMath::Vec3<float> m_azimuthQuarterAxis{0.f, 0.f, 0.f};
    mutable GableMath::Vec3<float> m_forward{0.f, 0.f, -1.f};
    mutable GableMath::Vec3<float> m_right{1.f, 0.f, 0.f};
    mutable IesTable m_table;
    mutable float m_iesFlux = 0.f;
    mutable bool m_built = false;
};
