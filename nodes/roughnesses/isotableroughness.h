#pragma once

#include <utility>
#include <vector>

#include "distributions/tabledistribution1d.h"
#include "nodes/roughnesses/abstractroughness.h"

// An isotropic microfacet distribution tabulated by the user (type
// "isotable"): relative densities per unit solid angle over the angle in
// degrees between the half vector and the normal, interpolated linearly in
// cos(theta_h). The density falls to 0 at grazing unless the table gives a
// value at 90 degrees, and is held at the smallest angle's value up to the
// normal.
class IsoTableRoughness : public DeclaredNode<IsoTableRoughness, AbstractRoughness>
{
public:
    static constexpr const char* typeNameStatic = "isotable";

    explicit IsoTableRoughness(const std::string& name) : DeclaredNode(name) {}

    // "distribution": an extensible table of ("angle", "pdf").
    static void declareParameters(Declaration& d);
    GableTypes::Value::Table distributionTable() const;
    // The whole table or nothing: a row with an unreadable cell, a negative
    // pdf or an angle outside [0, 90] leaves the rows unchanged.
    bool assignDistribution(const GableTypes::Value& value);

    bool prepareType(const PrepareData& data) const override;
    float hpdf(const Vec3f& h, float angle, const ShaderContext& ctx) const override;
    Vec3f sampleHpdf(float u, float v, float w, const ShaderContext& ctx) const override;

    const std::vector<std::pair<float, float>>& rows() const { return m_rows; }
    const TableDistribution1DEx& cosThetaDistribution() const { return m_cosThetaDistribution; }

private:
    std::vector<std::pair<float, float>> m_rows;
    mutable TableDistribution1DEx m_cosThetaDistribution;
};
