/*
 * Gives every direction the same radiance: a spectrum's shape times one factor. The setters store
 * a value and a choice of the quantity it measures; prepareType then looks up the spectrum child,
 * turns the two into the factor and keeps it beside a raw pointer to the spectrum. The radiance
 * and importance queries read just that pair, so a change of value or normalize shows only after
 * the next prepareType.
 */
#include "nodes/environments/uniformenvironment.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/spectra/abstractspectrum.h"
#include "nodes/spectra/presetspectrum.h"

namespace {
// The position of a word here is its Normalize number: setNormalize stores the index and
// prepareType switches on it, so "avglum", at index 2, must stay level with AvgLum = 2. The units
// in parameters follow the same order.
const std::vector<std::string>& normalizeChoices()
{
    static const std::vector<std::string> choices = {"disabled", "hzillum", "avglum", "hzpower", "avgrad"};
    return choices;
}

constexpr float kMaxValue = 1e20f;
constexpr float kPi = 3.1415927f;
} // namespace

UniformEnvironment::UniformEnvironment(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<PresetSpectrum>("spectrum", "D65"), false);
}

ParameterList UniformEnvironment::parameters() const
{
    static const char* const units[] = {"", "lx", "cd/m\xc2\xb2", "W/m\xc2\xb2", "W/(sr.m\xc2\xb2)"};
    std::vector<ParameterList> lists(normalizeChoices().size());
    // List 0, that of "disabled", stays empty, since no value applies there.
    for (size_t i = 1; i < lists.size(); ++i)
        lists[i].append(Parameter(Parameter::Real_t{}, "value", value, 0.0, kMaxValue, 3, units[i], 0.0, 0.0));
    ParameterList list;
    list.append(Parameter(Parameter::Choice_t{}, "normalize", normalize, normalizeChoices(), std::move(lists)));
    return list;
}

bool UniformEnvironment::setParameter(const std::string& name, const GableTypes::Value& v)
{
    if (name == "value")
        return setValue(v);
    if (name == "normalize")
        return setNormalize(v);
    return false;
}

bool UniformEnvironment::setValue(const GableTypes::Value& v)
{
    bool ok = false;
    const float n = v.toNumber<float>(&ok, 0.f);
    if (!ok || std::isnan(n)) {
        value = 0.f;
        return false;
    }
    // A negative value leaves the sky dark, one above the range a sky
    // darker than asked for: the host is told of either.
    value = limitedNumber("value", n, 0.f, kMaxValue);
    return true;
}

bool UniformEnvironment::setNormalize(const GableTypes::Value& v)
{
    const std::string text = v.toString(nullptr, 0, "\n");
    const std::vector<std::string>& choices = normalizeChoices();
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i] == text) {
            normalize = static_cast<int>(i);
            return true;
        }
    return false;
}

bool UniformEnvironment::prepareType(const PrepareData&) const
{
    const auto s = getEffectiveChild<AbstractSpectrum>("spectrum");
    if (!s)
        return false;
    spectrum = s.get();
    // A negative spectral radiance is no light: the sensors add it as it
    // stands, which is worth telling (a colour outside the gamut of the
    // primaries that make it, say).
    if (const float nm = s->firstNegativeWavelength(); !std::isnan(nm))
        GABLE_LOG_WARN("The spectrum of environment \"{}\" is negative at {} nm: the negative part is rendered as it stands, taking light away", name(), nm);
    else if (!(s->power() > 0.f))
        GABLE_LOG_WARN("Environment \"{}\" stays dark: its spectrum \"{}\" has no positive value between {} nm and {} nm",
                       name(), s->name(), s->wavelengthMin() * 1e9f, s->wavelengthMax() * 1e9f);
    switch (normalize) {
    case Disabled:
        scale = 1.f;
        return true;
    case HzIllum:
        // A uniform radiance L lights a horizontal surface with pi L, hence the pi here and under
        // HzPower; the averages equal L itself and need none. With a luminous power of 2 and value
        // 1000 the scale is 1000 / 6.2832, about 159.2.
        scale = value / (spectrum->luminousPower() * kPi);
        break;
    case AvgLum:
        scale = value / spectrum->luminousPower();
        break;
    case HzPower:
        scale = value / (spectrum->power() * kPi);
        break;
    case AvgRad:
        scale = value / spectrum->power();
        break;
    default:
        break;
    }
    // A zero power gives infinity, or NaN when value is 0 too. NaN fails every ordered comparison,
    // so the negated test catches both, and the spectrum is then used unscaled.
    if (!(std::fabs(scale) <= std::numeric_limits<float>::max())) {
        GABLE_LOG_WARN("Failed to normalize uniform environment as spectrum has zero radiance");
        scale = 1.f;
    }
    return true;
}

void UniformEnvironment::addRadiance(StokesVectors* stokes, const Vec3f&, const Vec3f&) const
{
    SSVec radiance;
    if (radianceEverywhere(stokes->wavelengthCode, &radiance))
        stokes->addSource(0, radiance);
}

bool UniformEnvironment::radianceEverywhere(uint32_t code, SSVec* radiance) const
{
    // Null until prepareType has found a spectrum.
    if (!spectrum)
        return false;
    *radiance = spectrum->packedValues(code & 0x1FFFFFFFu) * scale;
    return true;
}

float UniformEnvironment::approxAverageRadiantImportance() const
{
    return spectrum ? spectrum->average() * scale : 0.f;
}
