/*
 * Emits from a surface as measured IES data prescribe, coloured by a base spectrum. The
 * IesEmitterCommon functions convert parameters, check the parsed data and compute the scale.
 * prepareType turns the text into a table of intensity over cosine for the front hemisphere and
 * then drops the text. Sampling, density, emission and the area estimates all read that table, so
 * preparation has to succeed before they are used.
 */
#include "nodes/emitters/planariesemitter.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "core/bounce.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/fastmath.h"
#include "gabletypes/gablelog.h"
#include "nodes/spectra/blackbodyspectrum.h"
#include "platform/numeric.h"

namespace {
constexpr float pi = 3.1415927f;
} // namespace

// --- shared parameter handling ------------------------------------------------

bool IesEmitterCommon::setVector(const GableTypes::Value& v, GableMath::Vec3<float>* out)
{
    bool ok = false;
    const std::array<float, 3> a = v.toVec<float, 3>(&ok);
    GableMath::Vec3<float> d = ok ? GableMath::Vec3<float>(a[0], a[1], a[2]) : GableMath::Vec3<float>(0.f, 0.f, 0.f);
    const float len = d.length();
    // A vector already of unit length within rounding is kept as given, so
    // that writing and reading a document does not move its last bits.
    if (len > 0.f && std::fabs(len - 1.f) > 1e-6f)
        d = d * (1.f / len);
    *out = d;
    // Both a value that does not convert and a vector of length 0 leave the zero vector in *out
    // and report failure.
    return ok && len > 0.f;
}

// The modes are indices into the choice list built in parameters(), so the two orders must stay
// the same. An unknown word leaves *mode untouched.
bool IesEmitterCommon::setFlux(const GableTypes::Value& v, int32_t* mode)
{
    const std::string text = v.toString(nullptr, 0, "\n");
    if (text == "instance")
        *mode = 0;
    else if (text == "squaremeter")
        *mode = 1;
    else
        return false;
    return true;
}

bool IesEmitterCommon::setMultiplier(const AbstractSceneNode& node, const GableTypes::Value& v, float* out)
{
    using V = GableTypes::Value;
    float x = 0.f;
    bool ok = false;
    // A string needs only to begin with a number, so "2.5 x" reads as 2.5. A list must hold
    // exactly one element.
    switch (v.type()) {
    case V::String: {
        std::istringstream stream(v.stringData());
        ok = static_cast<bool>(stream >> x);
        break;
    }
    case V::Int32List:
        ok = v.int32Data().size() == 1;
        x = ok ? static_cast<float>(v.int32Data()[0]) : 0.f;
        break;
    case V::Uint64List:
        ok = v.uint64Data().size() == 1;
        x = ok ? static_cast<float>(v.uint64Data()[0]) : 0.f;
        break;
    case V::FloatList:
        ok = v.floatData().size() == 1;
        x = ok ? v.floatData()[0] : 0.f;
        break;
    case V::DoubleList: {
        bool conv = false;
        const std::vector<double> d = v.toDoubleList(&conv);
        ok = conv && d.size() == 1;
        x = ok ? static_cast<float>(d[0]) : 0.f;
        break;
    }
    default: break;
    }
    // A value that cannot be read does not keep the previous multiplier: it becomes 0 and the call
    // fails.
    if (!ok) {
        *out = 0.f;
        return false;
    }
    *out = node.limitedNumber("multiplier", x, 0.f, 1e20f);
    return true;
}

ParameterList IesEmitterCommon::parameters(const GableMath::Vec3<float>& forward, const GableMath::Vec3<float>& right,
                                           int32_t flux, float multiplier)
{
    ParameterList list;
    list.append(std::make_shared<Parameter>(Parameter::Vector_t{}, "forward", forward, true));
    list.append(std::make_shared<Parameter>(Parameter::Vector_t{}, "right", right, true));
    list.append(std::make_shared<Parameter>(Parameter::Choice_t{}, "flux", flux,
                                            std::vector<std::string>{"instance", "squaremeter"}));
    list.append(std::make_shared<Parameter>(Parameter::Real_t{}, "multiplier", multiplier, 0.0, 1e20, 3, ""));
    return list;
}

bool IesEmitterCommon::readValues(const std::string& emitter, const TextNode& text, IesValues* out)
{
    *out = text.parseIesValues();
    if (!out->valid) {
        GABLE_LOG_ERROR("Error parsing IES data \"{}\" of emitter \"{}\"", text.name(), emitter);
        return false;
    }
    // Values with trailing text are accepted with a warning that names one of them and gives the
    // count if there are more; they do not make the data fail.
    if (out->lenientCount > 0)
        GABLE_LOG_WARN("IES data \"{}\" of emitter \"{}\", line {}: \"{}\" is read as {:g}, the text after its "
                       "number ignored{}",
                       text.name(), emitter, out->lenientLine, out->lenientToken,
                       platform::strtodC(out->lenientToken.c_str(), nullptr),
                       out->lenientCount > 1
                           ? " (" + std::to_string(out->lenientCount) + " values of the data are read so)"
                           : std::string());
    // Two vertical angles are the least that span a range to interpolate over, while one
    // horizontal angle is enough.
    const size_t nV = out->verticalAngles.size(), nH = out->horizontalAngles.size();
    if (nV < 2 || nV > 65535 || nH < 1 || nH > 65535) {
        GABLE_LOG_ERROR("IES data must have at least 1 horizontal angle and 2 vertical angles, and at most 65535 "
                        "for both (data \"{}\" of emitter \"{}\": {} horizontal, {} vertical)",
                        text.name(), emitter, nH, nV);
        return false;
    }
    return true;
}

void IesEmitterCommon::reportTable(const std::string& emitter, const IesTable& table, bool refusedCells,
                                   const char* into)
{
    if (refusedCells)
        GABLE_LOG_WARN("IES emitter \"{}\": negative or non-finite candela values of its data are counted as 0",
                       emitter);
    // Independent of the warning above: data whose cells were all refused produce both messages.
    if (table.empty())
        GABLE_LOG_WARN("IES emitter \"{}\" stays dark: its data give no light {}", emitter, into);
}

// A multiplier of 1000 with a luminous power of 50 and an area of 2 gives 10. A zero, negative,
// NaN or infinite product gives 0, so the emitter goes dark instead of passing on an infinite or
// undefined scale.
float IesEmitterCommon::factor(float multiplier, float luminousPower, float area)
{
    const float d = luminousPower * area;
    return d > 0.f && std::isfinite(d) ? multiplier / d : 0.f;
}

// --- PlanarIesEmitter ---------------------------------------------------------

PlanarIesEmitter::PlanarIesEmitter(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<BlackbodySpectrum>("base"), false);
    addChild(std::make_shared<TextNode>("iesdata"), false);
}

ParameterList PlanarIesEmitter::parameters() const
{
    ParameterList list = AbstractEmitter::parameters();
    list.append(IesEmitterCommon::parameters(m_forward, m_right, m_fluxMode, m_multiplier));
    return list;
}

bool PlanarIesEmitter::setParameter(const std::string& name, const GableTypes::Value& v)
{
    return IesEmitterCommon::setParameter(*this, name, v, &m_forward, &m_right, &m_fluxMode, &m_multiplier);
}

bool PlanarIesEmitter::prepareType(const PrepareData&) const
{
    // Fetched on every preparation, even when the table is already built, because emission and the
    // estimates read the spectrum directly.
    m_baseSpectrum = getEffectiveChild<AbstractSpectrum>("base").get();
    m_iesText = getEffectiveChild<TextNode>("iesdata").get();
    if (!m_baseSpectrum)
        return false;
    if (!m_iesText)
        return m_built; // the text was consumed by the preparation that built the table
    IesValues values;
    if (!IesEmitterCommon::readValues(name(), *m_iesText, &values))
        return false;

    IesWeb web;
    // Must come before setData, which moves the values away. The axes are orthonormalised in
    // place, so parameters() returns the adjusted vectors afterwards.
    web.setAxes(values, &m_forward, &m_right);
    web.setData(std::move(values));
    // The azimuths are the same in every row, so their cosines and sines are computed once. Column
    // k stands at k / tableColumns of a turn, the fraction that the table lookup expects.
    std::vector<float> cosPhi(tableColumns), sinPhi(tableColumns);
    for (uint32_t k = 0; k < tableColumns; ++k) {
        const float phi = 2.f * static_cast<float>(k) * pi / static_cast<float>(tableColumns);
        cosPhi[k] = std::cos(phi);
        sinPhi[k] = std::sin(phi);
    }
    const float last = static_cast<float>(tableRows - 1);
    // The arguments 0 and 1 lay the rows evenly over cosines from the horizon to the normal. The
    // mu computed in the callback has to match that spacing.
    const bool refused = m_table.build(tableRows, tableColumns, 0.f, 1.f, [&](uint32_t i, uint32_t k) {
        const float mu = static_cast<float>(i) / last;
        if (!(mu > 0.f))
            return 0.f; // the horizon row: 1/cos theta has no finite value there
        const float s = std::sqrt(std::max(0.f, 1.f - mu * mu));
        // Division by the cosine turns intensity into emission per projected area: an intensity of
        // 100 at mu = 0.5 is stored as 200. Multiplying by the cosine later gives the intensity
        // back.
        return web.intensity(GableMath::Vec3<float>(s * cosPhi[k], s * sinPhi[k], mu), false) / mu;
    });
    IesEmitterCommon::reportTable(name(), m_table, refused, "in front of its surface");
    // With the cosine included, the integral is that of the intensity over the front hemisphere,
    // which is the flux the estimates below scale.
    m_iesFlux = static_cast<float>(m_table.projectedIntegral);
    removeChild("iesdata");
    m_iesText = nullptr;
    m_built = true;
    return true;
}

// Dividing by the base spectrum's luminous power leaves its colour but lets the data set the
// brightness. In the instance mode the flux is spread over the whole area, so doubling the area
// halves the factor; in the other mode the area has no effect.
float PlanarIesEmitter::emissionFactor(float area) const
{
    return IesEmitterCommon::factor(m_multiplier, m_baseSpectrum->luminousPower(),
                                    m_fluxMode == SquareMeter ? 1.f : area);
}

float PlanarIesEmitter::tableAt(const GableMath::Vec3<float>& d) const
{
    // A single column has no azimuth to interpolate, so the angle is not computed.
    if (m_table.columnCount <= 1)
        return m_table.rowValue(std::min(d.z, 1.f));
    return m_table.value(FastMath::atan2Turns(d.y, d.x), d.z);
}

float PlanarIesEmitter::distributionEmittance(const Bounce& bounce) const
{
    return bounce.kEt.z > 0.f ? tableAt(bounce.kEt) : 0.f;
}

float PlanarIesEmitter::pdf(const Bounce& bounce) const
{
    if (!isSpreadEmission(bounce))
        return 0.f;
    const GableMath::Vec3<float> d(bounce.kEt.x, bounce.kEt.y, std::fabs(bounce.kEt.z));
    return m_table.pdfScale * tableAt(d);
}

void PlanarIesEmitter::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    float u = 0.f, v = 0.f;
    // Fails only for an empty table; the bounce is then marked as carrying no sample, with density
    // 0.
    if (!m_table.sample(sampler, &u, &v)) {
        bounce->directionState = NoSample;
        bounce->lightPdfCache = 0.f;
        return;
    }
    // u is a fraction of a turn and v is already the cosine, because the rows span cosines 0 to 1.
    // For u = 0.25 and v = 0.6 the azimuth is pi / 2 and the sine is 0.8.
    const float phi = (u + u) * pi;
    const float s = std::sqrt(std::max(0.f, 1.f - v * v));
    bounce->setKEt(GableMath::Vec3<float>(s * std::cos(phi), s * std::sin(phi), v));
    bounce->directionState = SpreadSample;
    // Looked up at the drawn coordinates themselves, which avoids recovering the azimuth from the
    // direction as pdf() does.
    bounce->lightPdfCache = m_table.pdfScale * m_table.value(u, v);
}

void PlanarIesEmitter::addEmission(StokesVectors* sv, const Bounce& bounce, float weight) const
{
    if (!isSpreadEmission(bounce))
        return;
    sv->normalize();
    const SSVec S = m_baseSpectrum->packedValues(bounce.wavelengthCode & 0x1FFFFFFFu);
    const float D = distributionEmittance(bounce);
    // The bounce's emitterParameter is passed as the area, so it must hold the emitter's area when
    // the flux mode is instance.
    sv->addSource(0, S * ((emissionFactor(bounce.emitterParameter) * D) * weight));
}

// The answer is the same at every point of the surface, since the table does not depend on
// position.
bool PlanarIesEmitter::isNonZero(const ShaderContext&) const { return !m_table.empty(); }

// This estimate and the two below share flux and scale and differ only in how the spectrum is
// measured.
float PlanarIesEmitter::approxImportance(float area) const
{
    return m_baseSpectrum->average() * m_iesFlux * emissionFactor(area);
}

float PlanarIesEmitter::approxPower(float area) const
{
    return m_baseSpectrum->power() * m_iesFlux * emissionFactor(area);
}

float PlanarIesEmitter::approxLuminousEmittance(float area) const
{
    // The luminous power cancels against the one inside emissionFactor. With multiplier 1, a flux
    // of 1000 and an area of 2, the result is 500 in instance mode and 1000 per square metre in
    // the other.
    return m_baseSpectrum->luminousPower() * m_iesFlux * emissionFactor(area);
}
