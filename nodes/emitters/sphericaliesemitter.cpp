/*
 * Emits measured luminaire data from a surface so that the light sent in a direction depends on
 * that direction relative to the web's axes, not on the tangent frame. prepareType turns the text
 * child into a table over azimuth and pole cosine, stores the three axes, then drops the text; the
 * other methods read only the table, the axes and the base spectrum. samplePdf draws from the
 * whole sphere and mirrors directions that fall behind the surface, which is why the density adds
 * the table at a direction and at its opposite.
 */
#include "nodes/emitters/sphericaliesemitter.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/bounce.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/fastmath.h"
#include "nodes/emitters/planariesemitter.h"
#include "nodes/spectra/blackbodyspectrum.h"

namespace {
constexpr float pi = 3.1415927f;
// A sphere of area A shows A / 4 to every direction (so does any convex
// body on average over the directions): a radiance of 4 I / A in direction
// d makes it radiate the intensity I(d) of the table.
constexpr float projectedAreaShare = 0.25f;
} // namespace

SphericalIesEmitter::SphericalIesEmitter(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<BlackbodySpectrum>("base"), false);
    addChild(std::make_shared<TextNode>("iesdata"), false);
}

ParameterList SphericalIesEmitter::parameters() const
{
    ParameterList list = AbstractEmitter::parameters();
    list.append(IesEmitterCommon::parameters(m_forward, m_right, m_fluxMode, m_multiplier));
    return list;
}

bool SphericalIesEmitter::setParameter(const std::string& name, const GableTypes::Value& v)
{
    return IesEmitterCommon::setParameter(*this, name, v, &m_forward, &m_right, &m_fluxMode, &m_multiplier);
}

bool SphericalIesEmitter::prepareType(const PrepareData&) const
{
    m_baseSpectrum = getEffectiveChild<AbstractSpectrum>("base").get();
    m_iesText = getEffectiveChild<TextNode>("iesdata").get();
    if (!m_baseSpectrum)
        return false;
    if (!m_iesText)
        return m_built; // the text was consumed by the preparation that built the table
    IesValues values;
    if (!IesEmitterCommon::readValues(name(), *m_iesText, &values))
        return false;
    // A single horizontal angle means the data do not vary with azimuth, so one column is enough,
    // and tableAt then skips the azimuth. This has to be read before the values are moved into the
    // web.
    const uint32_t columns = values.horizontalAngles.size() == 1 ? 1u : tableColumns;
    IesWeb web;
    web.setAxes(values, &m_forward, &m_right);
    web.setData(std::move(values));
    m_poleAxis = web.P;
    m_azimuthZeroAxis = web.Z;
    m_azimuthQuarterAxis = web.Q;
    // In the web's own frame the horizontal angle of a column is its azimuth.
    std::vector<float> columnAngle(columns);
    for (uint32_t k = 0; k < columns; ++k)
        columnAngle[k] = static_cast<float>(k) * 360.f / static_cast<float>(tableColumns);
    const float last = static_cast<float>(tableRows - 1);
    const bool refused = m_table.build(tableRows, columns, -1.f, 2.f, [&](uint32_t j, uint32_t k) {
        const float c = (static_cast<float>(j) / last) * 2.f - 1.f;
        return web.intensity(columnAngle[k], c, true);
    });
    // Refused cells and a dark table are only reported: preparation still succeeds, and an empty
    // table shows up later through isNonZero.
    IesEmitterCommon::reportTable(name(), m_table, refused, "in any direction");
    m_iesFlux = static_cast<float>(m_table.integral);
    removeChild("iesdata");
    // The pointer was taken from the child just removed, so it must not be kept; being null, it
    // also leads the next preparation to the early return above.
    m_iesText = nullptr;
    m_built = true;
    return true;
}

float SphericalIesEmitter::emissionFactor(float area) const
{
    // The quarter sits in the divisor, so it raises the radiance fourfold. In "squaremeter" mode
    // the area is replaced by 1 and the result no longer depends on the size of the surface.
    return IesEmitterCommon::factor(m_multiplier, m_baseSpectrum->luminousPower(),
                                    (m_fluxMode == SquareMeter ? 1.f : area) * projectedAreaShare);
}

float SphericalIesEmitter::tableAt(const GableMath::Vec3<float>& d) const
{
    const float c = d.dot(m_poleAxis);
    if (m_table.columnCount <= 1)
        return m_table.rowValue(rowCoordinate(c));
    const float u = FastMath::atan2Turns(d.dot(m_azimuthQuarterAxis), d.dot(m_azimuthZeroAxis));
    return m_table.value(u, rowCoordinate(c));
}

float SphericalIesEmitter::distributionEmittance(const Bounce& bounce) const
{
    return bounce.kEt.z > 0.f ? tableAt(bounce.kE) : 0.f;
}

float SphericalIesEmitter::pdf(const Bounce& bounce) const
{
    if (!isSpreadEmission(bounce))
        return 0.f;
    // samplePdf reaches kE either directly or by mirroring -kE, so both densities count. If the
    // table holds 3 towards kE and 1 towards the opposite, the density is 4 * pdfScale, though
    // only the 3 is emitted.
    return m_table.pdfScale * (tableAt(bounce.kE) + tableAt(-bounce.kE));
}

void SphericalIesEmitter::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    float u = 0.f, v = 0.f;
    if (!m_table.sample(sampler, &u, &v)) {
        bounce->directionState = NoSample;
        bounce->lightPdfCache = 0.f;
        return;
    }
    const float c = v * 2.f - 1.f;
    // u counts turns from the zero axis towards the quarter axis: u = 0.25 with v = 0.5 gives c =
    // 0 and a direction along the quarter axis. tableAt uses the same axes, so it looks up the
    // place that was drawn.
    const float phi = (u + u) * pi;
    const float s = std::sqrt(std::max(0.f, 1.f - c * c));
    GableMath::Vec3<float> d = m_azimuthZeroAxis * (s * std::cos(phi)) + m_azimuthQuarterAxis * (s * std::sin(phi)) +
                               m_poleAxis * c;
    // The sum is the same for d and -d, so it can be taken before the flip and still match pdf.
    const float p = m_table.pdfScale * (tableAt(d) + tableAt(-d));
    if (d.dot(bounce->normal) < 0.f)
        d = -d;
    bounce->setKE(d);
    bounce->directionState = SpreadSample;
    bounce->lightPdfCache = p;
}

void SphericalIesEmitter::addEmission(StokesVectors* sv, const Bounce& bounce, float weight) const
{
    if (!isSpreadEmission(bounce))
        return;
    sv->normalize();
    const SSVec S = m_baseSpectrum->packedValues(bounce.wavelengthCode & 0x1FFFFFFFu);
    const float D = distributionEmittance(bounce);
    // emitterParameter carries the surface area here, as emissionFactor expects it.
    sv->addSource(0, S * ((emissionFactor(bounce.emitterParameter) * D) * weight));
}

bool SphericalIesEmitter::isNonZero(const ShaderContext&) const { return !m_table.empty(); }

float SphericalIesEmitter::approxImportance(float area) const
{
    // The quarter cancels the one in emissionFactor's divisor, leaving the table's total flux
    // spread over the area, or over one square metre in "squaremeter" mode. The two estimates
    // below follow the same pattern with another measure of the spectrum.
    return m_baseSpectrum->average() * m_iesFlux * emissionFactor(area) * projectedAreaShare;
}

float SphericalIesEmitter::approxPower(float area) const
{
    return m_baseSpectrum->power() * m_iesFlux * emissionFactor(area) * projectedAreaShare;
}

float SphericalIesEmitter::approxLuminousEmittance(float area) const
{
    return m_baseSpectrum->luminousPower() * m_iesFlux * emissionFactor(area) * projectedAreaShare;
}
