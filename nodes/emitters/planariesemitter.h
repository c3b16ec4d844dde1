#pragma once

#include <cstdint>
#include <string>

#include "gabletypes/vec.h"
#include "nodes/emitters/abstractemitter.h"
#include "nodes/emitters/iestable.h"

class AbstractSpectrum;
class TextNode;

// A surface that emits the measured intensity distribution of a luminaire,
// given as IES data (LM-63) in the text child "iesdata", with the web
// oriented in each point's tangent frame ("forward" the web's first axis,
// "right" its rotation about it). The radiance is the interpolated
// intensity over cos theta, so that the whole emitting surface ("flux"
// "instance") or each square metre of it ("squaremeter") radiates the data's
// intensities times "multiplier"; the colour is the "base" spectrum (a
// blackbody), scaled to unit luminous power. Light leaves only through the
// front hemisphere.
//
// prepareType resamples the web once onto 513 rows uniform in cos theta by
// 1024 azimuth columns and drops the text child; evaluation and sampling
// read the table only.
class PlanarIesEmitter : public DeclaredNode<PlanarIesEmitter, AbstractEmitter>
{
public:
    static constexpr const char* typeNameStatic = "planar_ies";
    enum IesFluxMode : int32_t { Instance = 0, SquareMeter = 1 };
    static constexpr uint32_t tableRows = 513;
    static constexpr uint32_t tableColumns = 1024;

    explicit PlanarIesEmitter(const std::string& name);

    ParameterList parameters() const override;
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    // Builds the table; false when a child is missing or the data are
    // refused (logged). Prepared again after the text was dropped, it keeps
    // the table it built.
    bool prepareType(const PrepareData& data) const override;
    // An empty table (data dark over the front hemisphere) draws nothing.
    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce) const override;
    void addEmission(StokesVectors* sv, const Bounce& bounce, float weight) const override;
    // False on an empty table.
    bool isNonZero(const ShaderContext& ctx) const override;
    float approxImportance(float area) const override;
    float approxPower(float area) const override;
    float approxLuminousEmittance(float area) const override;

    // multiplier / (luminous power of the base * A), A the area for
    // "instance" and 1 for "squaremeter"; 0 for a non-positive divisor.
    float emissionFactor(float area) const;
    float distributionTableValue(float u, float v) const { return m_table.value(u, v); }
    float distributionTableValue(float v) const { return m_table.rowValue(v); }
    float distributionValuePix(int column, int row) const
    {
        return m_table.pix(static_cast<uint32_t>(column), static_cast<uint32_t>(row));
    }
    float distributionValuePix(int row) const { return m_table.rowSums[static_cast<size_t>(row)]; }
    // The table in kEt; 0 for kEt.z <= 0.
    float distributionEmittance(const Bounce& bounce) const;

    float multiplier() const { return m_multiplier; }
    IesFluxMode fluxMode() const { return m_fluxMode; }
    const GableMath::Vec3<float>& forward() const { return m_forward; }
    const GableMath::Vec3<float>& right() const { return m_right; }
    float iesFlux() const { return m_iesFlux; }
    const IesTable& table() const { return m_table; }

private:
    float tableAt(const GableMath::Vec3<float>& d) const;

    float m_multiplier = 1.f;
    IesFluxMode m_fluxMode = Instance;
    mutable const AbstractSpectrum* m_baseSpectrum = nullptr;
    mutable const TextNode* m_iesText = nullptr;
    mutable GableMath::Vec3<float> m_forward{0.f, 0.f, 1.f};
    mutable GableMath::Vec3<float> m_right{1.f, 0.f, 0.f};
    mutable IesTable m_table;
    mutable float m_iesFlux = 0.f;
    mutable bool m_built = false;
};

// Shared by the two IES emitters: parameter handling and the data checks.
namespace IesEmitterCommon {
bool setVector(const GableTypes::Value& v, GableMath::Vec3<float>* out);
bool setFlux(const GableTypes::Value& v, int32_t* mode);
// A number outside 0 to 1e20 is taken at the nearest end, which `node`
// tells the host of.
bool setMultiplier(const AbstractSceneNode& node, const GableTypes::Value& v, float* out);
// The setParameter of both emitters: "forward", "right", "flux" and
// "multiplier"; false for any other name or a refused value.
template <class FluxMode>
bool setParameter(const AbstractSceneNode& node, const std::string& name, const GableTypes::Value& v,
                  GableMath::Vec3<float>* forward, GableMath::Vec3<float>* right, FluxMode* fluxMode,
                  float* multiplier)
{
    if (name == "forward")
        return setVector(v, forward);
    if (name == "right")
        return setVector(v, right);
    if (name == "flux") {
        int32_t mode = *fluxMode;
        const bool ok = setFlux(v, &mode);
        *fluxMode = static_cast<FluxMode>(mode);
        return ok;
    }
    if (name == "multiplier")
        return setMultiplier(node, v, multiplier);
    return false;
}
ParameterList parameters(const GableMath::Vec3<float>& forward, const GableMath::Vec3<float>& right, int32_t flux,
                         float multiplier);
// Parses and checks the text; false (logged, naming the emitter and the
// text node) when it is refused.
bool readValues(const std::string& emitter, const TextNode& text, IesValues* out);
// Warns about a built table: cells of the data that were negative or not
// finite, and a table without light in any direction the emitter sends
// light into (`into` says which).
void reportTable(const std::string& emitter, const IesTable& table, bool refusedCells, const char* into);
float factor(float multiplier, float luminousPower, float area);
} // namespace IesEmitterCommon
