/*
 * Turns a user's angle and density rows into one distribution over cos(theta_h), which evaluation
 * and sampling both read. Assignment only stores the rows; prepareType checks their order, re-keys
 * them by cosine, closes both ends of the range and builds the distribution. It has to succeed
 * before hpdf or sampleHpdf is used, and has to run again after the rows change.
 */
#include "nodes/roughnesses/isotableroughness.h"

#include <cmath>
#include <map>

#include "gabletypes/gablelog.h"
#include "nodes/scenenode/valuenumbers.h"

using GableTypes::Value;

void IsoTableRoughness::declareParameters(Declaration& d)
{
    ParameterList columns{Parameter(Parameter::Real_t{}, "angle", 0.0, 0.0, 90.0, 2),
                          Parameter(Parameter::Real_t{}, "pdf", 1.0, 0.0, 1e30, 2)};
    d.customValue(Parameter(Parameter::TableList_t{}, "distribution", columns, true),
                  [](const IsoTableRoughness& r, Parameter& p) { p.assignTable(r.distributionTable()); },
                  [](IsoTableRoughness& r, const Value& v) { return r.assignDistribution(v); });
}

Value::Table IsoTableRoughness::distributionTable() const
{
    return ValueNumbers::pairTable("angle", "pdf", m_rows);
}

bool IsoTableRoughness::assignDistribution(const Value& value)
{
    return ValueNumbers::readPairs(
        value, "angle", "pdf", [](float angle, float pdf) { return pdf >= 0.f && angle >= 0.f && angle <= 90.f; },
        &m_rows);
}

bool IsoTableRoughness::prepareType(const PrepareData&) const
{
    std::map<float, float> points;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const auto [angle, pdf] = m_rows[i];
        if (!(pdf >= 0.f)) {
            GABLE_LOG_ERROR("Negative values in angle distribution");
            return false;
        }
        // Angles must rise strictly, so 0, 30, 30 is refused at its third row. The negated
        // comparisons refuse NaN as well.
        if (!(angle >= 0.f) || !(angle <= 90.f) || (i > 0 && m_rows[i - 1].first >= angle)) {
            GABLE_LOG_ERROR("Wrong angle values");
            return false;
        }
        // In float, the cosine of 90 degrees comes out slightly below 0. The clamp makes that key
        // exactly 0, which the end test below looks for.
        float x = std::cos(angle * 3.1415927f / 180.f);
        x = x < 0.f ? 0.f : (x > 1.f ? 1.f : x);
        // Distinct angles can share a key: the cosines of 0 and 0.01 degrees both round to 1.
        points.emplace(x, pdf); // the first row of a key wins
    }
    // Rows (10, 2) and (40, 1) gain the ends (0, 0) and (1, 2). Adding 0 first also leaves
    // rbegin() an element to read when the table is empty.
    if (!points.count(0.f))
        points.emplace(0.f, 0.f);
    if (!points.count(1.f))
        points.emplace(1.f, points.rbegin()->second);
    std::vector<float> abscissae, values;
    abscissae.reserve(points.size());
    values.reserve(points.size());
    for (const auto& [x, p] : points) {
        abscissae.push_back(x);
        values.push_back(p);
    }
    m_cosThetaDistribution = TableDistribution1DEx(abscissae, values);
    if (!(static_cast<float>(m_cosThetaDistribution.totalIntegral()) > 0.f)) {
        GABLE_LOG_ERROR("IsoTableRoughness : Null distribution");
        return false;
    }
    return true;
}

float IsoTableRoughness::hpdf(const Vec3f& h, float, const ShaderContext&) const
{
    // The factor is 1 / (2 pi): it spreads the density in cosine evenly over the azimuth.
    return m_cosThetaDistribution.pdf(h.z) * 0.15915494f;
}

AbstractRoughness::Vec3f IsoTableRoughness::sampleHpdf(float u, float v, float w, const ShaderContext&) const
{
    float pdf = 0.f, fraction = 0.f;
    unsigned segment = 0;
    const float c = m_cosThetaDistribution.sampleBilinear(v, &pdf, &segment, &fraction);
    const float s2 = 1.f - c * c;
    const float s = s2 > 0.f ? std::sqrt(s2) : 0.f;
    const float phi = std::fma(u, 6.2831855f, w);
    return Vec3f(s * std::cos(phi), s * std::sin(phi), c);
}
