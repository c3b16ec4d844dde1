/*
 * Turns a base spectrum, a position modulation and a user-chosen quantity into emitted light,
 * leaving the angular shape to the distribFunction of the concrete kind. setParameter stores the
 * number and its meaning, and prepareType then caches the child nodes and the powers of the
 * spectrum. From these emissionFactor computes the scale that addEmission, pointEmission and the
 * approx methods share. The cached pointers and powers are read without checks, so prepareType
 * must have succeeded before any emission or estimate is asked for.
 */
#include "nodes/emitters/genericemitter.h"

#include <cmath>
#include <sstream>

#include "core/bounce.h"
#include "core/preparedata.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "nodes/interfacelaws/abstractinterfacelaw.h"
#include "nodes/media/abstractmedium.h"
#include "nodes/spectra/presetspectrum.h"

namespace {
constexpr float invPi = 0.31830987f;

// The number of a "value" or "multiplier": a text read by stream extraction
// (leading blanks skipped, anything after the number ignored), or a numeric
// list of exactly one element.
bool readNumber(const GableTypes::Value& v, float* out)
{
    using V = GableTypes::Value;
    // The output is written only on success, so the caller's number survives a failed read. The
    // text "2.5 lm" gives 2.5, while "lm" fails.
    switch (v.type()) {
    case V::String: {
        std::istringstream stream(v.stringData());
        float x = 0.f;
        if (!(stream >> x))
            return false;
        *out = x;
        return true;
    }
    case V::Int32List:
        if (v.int32Data().size() != 1)
            return false;
        *out = static_cast<float>(v.int32Data()[0]);
        return true;
    case V::Uint64List:
        if (v.uint64Data().size() != 1)
            return false;
        *out = static_cast<float>(v.uint64Data()[0]);
        return true;
    case V::FloatList:
        if (v.floatData().size() != 1)
            return false;
        *out = v.floatData()[0];
        return true;
    case V::DoubleList: {
        bool ok = false;
        const std::vector<double> d = v.toDoubleList(&ok);
        if (!ok || d.size() != 1)
            return false;
        *out = static_cast<float>(d[0]);
        return true;
    }
    default:
        return false;
    }
}

// NaN fails the comparison, and infinity needs the second test.
bool positiveFinite(float d) { return d > 0.f && std::isfinite(d); }
} // namespace

GenericEmitter::GenericEmitter(const std::string& name) : AbstractEmitter(name)
{
    addChild(std::make_shared<PresetSpectrum>("base", "D65"), false);
    addChild(std::make_shared<ConstantFilterShader>("posmod", 1.f), false);
    // Only "filter" is declared without a default node; prepareType accepts its absence but fails
    // without the other two.
    addChild("intlaw", "filter");
}

ParameterList GenericEmitter::parameters() const
{
    const bool lambertian = isLambertian();
    // "value" and "multiplier" both show m_value: one stored number serves both metrics.
    auto valueParameter = [this](const char* unit) {
        ParameterList l;
        l.append(std::make_shared<Parameter>(Parameter::Real_t{}, "value", m_value, 0.0, 1e20, 3, unit));
        return l;
    };

    // The enumerator's number is used as the index into these names, so their order must follow
    // the enumerators, with the radiances last because only Lambertian kinds append them.
    std::vector<std::string> customNames = {"lumflux", "lumemit", "enerflux", "eneremit"};
    std::vector<ParameterList> customLists = {valueParameter("lm"), valueParameter("lm/m\u00b2"),
                                              valueParameter("W"), valueParameter("W/m\u00b2")};
    std::vector<std::string> baseNames = {"specflux", "specemit"};
    if (lambertian) {
        customNames.insert(customNames.end(), {"luminance", "enerrad"});
        customLists.push_back(valueParameter("cd/m\u00b2"));
        customLists.push_back(valueParameter("W/m\u00b2/sr"));
        baseNames.push_back("specrad");
    }
    // A stored quantity beyond the list falls back to entry 0. This keeps the index valid when a
    // kind that is not Lambertian offers four names and the stored number is 4 or more.
    const int32_t customIndex = static_cast<int32_t>(m_quantity) < static_cast<int32_t>(customNames.size())
                                    ? static_cast<int32_t>(m_quantity)
                                    : 0;
    const int32_t baseIndex = static_cast<int32_t>(m_baseQuantity) < static_cast<int32_t>(baseNames.size())
                                  ? static_cast<int32_t>(m_baseQuantity)
                                  : 0;

    ParameterList custom;
    custom.append(std::make_shared<Parameter>(Parameter::Choice_t{}, "quantity", customIndex, customNames,
                                              customLists));
    ParameterList base;
    base.append(std::make_shared<Parameter>(Parameter::Choice_t{}, "quantity", baseIndex, baseNames));
    base.append(std::make_shared<Parameter>(Parameter::Real_t{}, "multiplier", m_value, 0.0, 1e20, 3, ""));

    ParameterList list = AbstractEmitter::parameters();
    list.append(std::make_shared<Parameter>(Parameter::Choice_t{}, "metric", static_cast<int32_t>(m_metric),
                                            std::vector<std::string>{"custom", "basespectrum"},
                                            std::vector<ParameterList>{custom, base}));
    return list;
}

bool GenericEmitter::setParameter(const std::string& name, const GableTypes::Value& v)
{
    if (name == "value" || name == "multiplier") {
        float x = 0.f;
        if (!readNumber(v, &x)) {
            // An unreadable number does not keep the old value: the emitter goes dark and the
            // failure is reported.
            m_value = 0.f;
            return false;
        }
        // Negative (and NaN) values emit nothing, larger ones than the range
        // holds emit less than asked for: the host is told of either.
        m_value = limitedNumber(name, x, 0.f, maxValue);
        return true;
    }
    const std::string text = v.toString(nullptr, 0, "\n");
    if (name == "metric") {
        if (text == "custom")
            m_metric = Custom;
        else if (text == "basespectrum")
            m_metric = BaseSpectrum;
        else
            return false;
        return true;
    }
    if (name == "quantity") {
        // The quantities of the two metrics are stored apart, and the metric itself is left alone
        // here. "metric" and "quantity" can therefore be set in either order, and a quantity of
        // the inactive metric waits until that metric is chosen.
        const bool lambertian = isLambertian();
        // A radiance belongs to a Lambertian distribution alone; the other
        // kinds take the exitance that goes with it, and say so.
        if (!lambertian && (text == "specrad" || text == "luminance" || text == "enerrad"))
            GABLE_LOG_WARN("Emitter \"{}\" of type \"{}\": quantity=\"{}\" (a radiance) is given only by a "
                           "Lambertian emitter; it is taken as the exitance \"{}\"",
                           this->name(), typeName(), text,
                           text == "specrad" ? "specemit" : text == "luminance" ? "lumemit" : "eneremit");
        if (text == "specflux")
            m_baseQuantity = SpecFlux;
        else if (text == "specemit")
            m_baseQuantity = SpecEmit;
        else if (text == "specrad")
            m_baseQuantity = lambertian ? SpecRad : SpecEmit;
        else if (text == "lumflux")
            m_quantity = LumFlux;
        else if (text == "lumemit")
            m_quantity = LumEmit;
        else if (text == "enerflux")
            m_quantity = EnerFlux;
        else if (text == "eneremit")
            m_quantity = EnerEmit;
        else if (text == "luminance")
            m_quantity = lambertian ? Luminance : LumEmit;
        else if (text == "enerrad")
            m_quantity = lambertian ? EnerRad : EnerEmit;
        else
            return false;
        return true;
    }
    if (name == "photometry") {
        // The setting of older documents.
        if (text == "onelumen") {
            // One old setting stands for both the metric and its quantity, so each branch sets the
            // pair.
            m_metric = Custom;
            m_quantity = LumFlux;
        } else if (text == "onelux") {
            m_metric = Custom;
            m_quantity = LumEmit;
        } else if (text == "baselambertianintensity") {
            m_metric = BaseSpectrum;
            m_baseQuantity = SpecFlux;
        } else if (text == "baselambertianradiance") {
            m_metric = BaseSpectrum;
            m_baseQuantity = SpecEmit;
        } else {
            return false;
        }
        return true;
    }
    // Settings of older documents that no longer mean anything.
    if (name == "theta" || name == "trans" || name == "polarized" || name == "Polarized")
        return true;
    return false;
}

bool GenericEmitter::prepareType(const PrepareData&) const
{
    // These pointers own nothing and are as current as the last prepareType: replacing a child
    // calls for another run before rendering.
    m_baseSpectrum = getEffectiveChild<AbstractSpectrum>("base").get();
    m_positionModulation = getEffectiveChild<AbstractFilterShader>("posmod").get();
    // A void law is stored as null, so that addEmission takes its short path and pointEmission can
    // still split the emission.
    m_filterLaw = getEffectiveChild<AbstractInterfaceLaw>("filter").get();
    if (m_filterLaw && m_filterLaw->isVoid())
        m_filterLaw = nullptr;
    // Has to come before the spectrum is asked for its powers, which would go through a null
    // pointer.
    if (!m_baseSpectrum || !m_positionModulation)
        return false;
    // What emissionFactor divides by, asked once here rather than at every
    // light point.
    m_luminousPower = m_baseSpectrum->luminousPower();
    m_power = m_baseSpectrum->power();
    // A negative spectral radiance is no light: the sensors add it as it
    // stands, which is worth telling (a colour outside the gamut of the
    // primaries that make it, say).
    const float negativeAt = m_baseSpectrum->firstNegativeWavelength();
    // NaN stands for a spectrum without a negative wavelength.
    if (!std::isnan(negativeAt))
        GABLE_LOG_WARN("The base spectrum of emitter \"{}\" is negative at {} nm: the negative part is rendered as it stands, taking light away", name(), negativeAt);
    // Under the base spectrum metric both flags are false: no power divides the value there, so a
    // missing one is not reported.
    const bool photometric = m_metric == Custom && (m_quantity == LumFlux || m_quantity == LumEmit ||
                                                    m_quantity == Luminance);
    const bool radiometric = m_metric == Custom && !photometric;
    // A base spectrum that is nowhere positive over the band (a table of no
    // points, a line outside the band) leaves the emitter black; beside
    // other lights that would go unseen.
    if (std::isnan(negativeAt) && !(m_baseSpectrum->power() > 0.f))
        GABLE_LOG_WARN("Emitter \"{}\" stays dark: its base spectrum \"{}\" has no positive value between {} nm and "
                       "{} nm",
                       name(), m_baseSpectrum->name(), m_baseSpectrum->wavelengthMin() * 1e9f,
                       m_baseSpectrum->wavelengthMax() * 1e9f);
    else if ((photometric && !positiveFinite(m_baseSpectrum->luminousPower())) ||
             (radiometric && !positiveFinite(m_baseSpectrum->power())))
        GABLE_LOG_WARN("GenericEmitter::prepareType : the base spectrum of \"{}\" has no {} power, the emitter "
                       "emits nothing",
                       name(), photometric ? "luminous" : "radiant");
    return true;
}

// Finds the scale that gives the requested quantity, by dividing the value by what the unscaled
// spectrum would yield. For EnerFlux with a value of 100, an area of 2 and a power of 5, d is 10
// and the factor 10. The area matters only for the two flux quantities.
float GenericEmitter::emissionFactor(float area) const
{
    float d = 1.f;
    if (m_metric == Custom) {
        const float L = m_luminousPower;
        const float P = m_power;
        switch (m_quantity) {
        case LumFlux: d = area * L; break;
        case LumEmit: d = L; break;
        case EnerFlux: d = area * P; break;
        case EnerEmit: d = P; break;
        // Radiance is exitance over pi for a Lambertian source, hence the extra factor in the
        // divisor here and in the other radiance cases.
        case Luminance: d = L * invPi; break;
        case EnerRad: d = P * invPi; break;
        }
    } else {
        switch (m_baseQuantity) {
        case SpecFlux: d = area; break;
        case SpecEmit: d = 1.f; break;
        case SpecRad: d = invPi; break;
        }
    }
    // A zero area under a flux quantity, or a spectrum without usable power, gives no light
    // instead of an infinite or NaN factor.
    if (!positiveFinite(d))
        return 0.f;
    return m_value / d;
}

void GenericEmitter::addEmission(StokesVectors* sv, const Bounce& bounce, float weight) const
{
    // The direction is tested first, so that the spectrum and the modulation are not evaluated
    // where nothing is emitted. The negated test stops a NaN as well.
    const float d = distribFunction(bounce);
    if (!(d > 0.f))
        return;
    // The mask clears the top three bits of the code for the spectrum; packedN below receives the
    // code whole.
    const SSVec S = m_baseSpectrum->packedValues(bounce.wavelengthCode & 0x1FFFFFFFu);
    const SSVec M = m_positionModulation->getPackedValues(bounce.shaderContext());
    const float s = d * emissionFactor(bounce.emitterParameter) * weight;
    const SSVec E = (S * M) * s;
    if (!m_filterLaw) {
        sv->addSource(0, E);
        return;
    }
    // The law sees a crossing between two media of the index on the side
    // the light leaves to, at the angle of kE.
    const AbstractMedium* medium = bounce.kEt.z > 0.f ? bounce.frontMedium : bounce.backMedium;
    // Without a medium on that side the index is 1.
    const SSVec n = medium ? medium->packedN(bounce.wavelengthCode) : SSVec(1.f);
    AbstractInterfaceLaw::SDParams sd;
    // Equal indices on both sides mean that the crossing does not bend the light. The tangential
    // components scale with the index: n = 1.5 and kEt.x = 0.5 give kx = 0.75.
    sd.etaI = n;
    sd.etaT = n;
    sd.kx = n * bounce.kEt.x;
    sd.ky = n * bounce.kEt.y;
    const GableMath::MuellerMatrix T = m_filterLaw->muellerT(sd, bounce.shaderContext(), true);
    // E is unpolarised, with intensity alone, so only the first column of the Mueller matrix
    // contributes to the four Stokes components.
    sv->addSourceIQUV(0, T(0, 0) * E, T(1, 0) * E, T(2, 0) * E, T(3, 0) * E);
}

bool GenericEmitter::pointEmission(const Bounce& bounce, PointEmission* out) const
{
    // A filter law depends on the direction and may polarise, which a spectrum and one factor
    // cannot express. The caller gets false, with the output untouched, and needs addEmission
    // instead.
    if (m_filterLaw)
        return false;
    // The same products as addEmission forms, so that a split emission is
    // the same to the last bit.
    const SSVec S = m_baseSpectrum->packedValues(bounce.wavelengthCode & 0x1FFFFFFFu);
    const SSVec M = m_positionModulation->getPackedValues(bounce.shaderContext());
    // Neither the distribution nor a weight is included: angularFactor supplies the part that
    // depends on direction.
    out->spectrum = S * M;
    out->factor = emissionFactor(bounce.emitterParameter);
    return true;
}

// Resolves to the distribution of the concrete kind; a kind that overrides it must return the same
// value as distribFunction, or split and direct emission would differ.
float GenericEmitter::angularFactor(const Bounce& bounce) const { return distribFunction(bounce); }

// Answers without looking at the value or the spectrum, so true does not promise light.
bool GenericEmitter::isNonZero(const ShaderContext&) const { return true; }

float GenericEmitter::approxImportance(float area) const
{
    // Like the two estimates below, this uses the average modulation and leaves out the angular
    // distribution and the filter law.
    return emissionFactor(area) * (m_baseSpectrum->average() * m_positionModulation->approxAverage());
}

float GenericEmitter::approxPower(float area) const
{
    // The spectrum's power cancels against the one in emissionFactor for the radiometric
    // quantities. An EnerFlux of 10 over an area of 2 gives 5 times the average modulation, which
    // is a figure per unit area.
    return emissionFactor(area) * (m_baseSpectrum->power() * m_positionModulation->approxAverage());
}

float GenericEmitter::approxLuminousEmittance(float area) const
{
    // In the same way, a LumEmit of 10 gives 10 times the average modulation, whatever the area.
    return emissionFactor(area) * (m_baseSpectrum->luminousPower() * m_positionModulation->approxAverage());
}

// Reads the law cached by prepareType, so a void law counts as not polarising.
bool GenericEmitter::polarized() const { return m_filterLaw && m_filterLaw->polarized(); }

// Builds a direction from its cosine and sine about n, taking only the azimuth from p. The result
// has unit length if n is a unit vector, p is perpendicular to it and the squares of mu and
// sinTheta add up to 1. For n = (0, 0, 1), p = (0.3, 0.4, 0), mu = 0.8 and sinTheta = 0.6 it is
// (0.36, 0.48, 0.8).
GableMath::Vec3<float> GenericEmitter::aroundNormal(const GableMath::Vec3<float>& n, const GableMath::Vec3<float>& p,
                                                    float mu, float sinTheta)
{
    // A p of length zero has no azimuth and is kept as it is, which avoids a division by zero and
    // leaves n * mu.
    const float len = p.length();
    const GableMath::Vec3<float> q = len > 0.f ? p * (1.f / len) : p;
    return n * mu + q * sinTheta;
}
