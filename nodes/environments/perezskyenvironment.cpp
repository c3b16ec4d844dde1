/*
 * Evaluates a sky formula per direction and scales it so that the light on a horizontal surface
 * matches a requested amount. prepareType must succeed before rendering: it settles the zenith,
 * tabulates luminance() into m_map, integrates that table and stores the scale and the average
 * importance. addRadiance then evaluates the formula itself again, times the scale and the base
 * spectrum, while sampling uses only the table. A changed parameter therefore needs a new
 * preparation before the two agree.
 */
#include "nodes/environments/perezskyenvironment.h"

#include <cmath>
#include <limits>

#include "core/stokesvectors.h"
#include "gabletypes/fastmath.h"
#include "gabletypes/gablelog.h"
#include "nodes/environments/skydirection.h"
#include "nodes/spectra/abstractspectrum.h"
#include "nodes/spectra/blackbodyspectrum.h"

using GableTypes::Value;

namespace {
constexpr float kHalfPi = 1.57079632679490f;
constexpr float kTwoPi = 6.28318530717959f;

// Maps a parameter name to its field, or to null for a name that is not a plain number. A new
// numeric parameter needs an entry here as well as in declareParameters, or assignParameter
// refuses it.
float* numberField(PerezSkyEnvironment& n, const std::string& name)
{
    if (name == "dhi")
        return &n.dhi;
    if (name == "a")
        return &n.a;
    if (name == "b")
        return &n.b;
    if (name == "c")
        return &n.c;
    if (name == "d")
        return &n.d;
    if (name == "e")
        return &n.e;
    return nullptr;
}
} // namespace

PerezSkyEnvironment::PerezSkyEnvironment(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<BlackbodySpectrum>("base"), false);
}

void PerezSkyEnvironment::declareParameters(Declaration& decl)
{
    auto setter = [](const std::string& name) {
        return [name](PerezSkyEnvironment& n, const Value& v) { return n.assignParameter(name, v); };
    };
    auto real = [&](const char* name, float PerezSkyEnvironment::*field, double min, double max) {
        decl.customValue(Parameter(Parameter::Real_t{}, name, 0.0, min, max, 2, "", 0.0, 0.0),
                         [field](const PerezSkyEnvironment& n, Parameter& p) { p.assignReal(double(n.*field)); },
                         setter(name));
    };
    declareSkyDirection(decl, "sunpos", &PerezSkyEnvironment::sunDirection);
    declareSkyDirection(decl, "zenith", &PerezSkyEnvironment::zenith);
    decl.customValue(Parameter(Parameter::Choice_t{}, "dhitype", 0, {"illuminance", "irradiance"}),
                     [](const PerezSkyEnvironment& n, Parameter& p) { p.assignChoiceIndex(n.dhiType); },
                     setter("dhitype"));
    // The ranges are the editor's; values outside them are kept.
    real("dhi", &PerezSkyEnvironment::dhi, 1e-30, 1e30);
    real("a", &PerezSkyEnvironment::a, -10, 10);
    real("b", &PerezSkyEnvironment::b, -100, 0);
    real("c", &PerezSkyEnvironment::c, 0, 100);
    real("d", &PerezSkyEnvironment::d, -10, 0);
    real("e", &PerezSkyEnvironment::e, 0, 100);
}

bool PerezSkyEnvironment::assignParameter(const std::string& name, const Value& v)
{
    // The field is written only after both checks pass, so a refused number leaves the previous
    // one in force.
    if (float* field = numberField(*this, name)) {
        bool ok = false;
        const float x = v.toNumber<float>(&ok);
        // A coefficient that is not a finite number would make the whole
        // sky undefined.
        if (!ok || !std::isfinite(x))
            return false;
        *field = x;
        return true;
    }
    if (name == "sunpos" || name == "zenith") {
        bool ok = false;
        (name == "sunpos" ? sunDirection : zenith) = skyDirection(v, &ok, name == "sunpos");
        return ok;
    }
    if (name == "dhitype") {
        const std::string text = v.toString(nullptr, 0, "\n");
        if (text == "illuminance")
            dhiType = Illuminance;
        else if (text == "irradiance")
            dhiType = Irradiance;
        else
            return false;
        return true;
    }
    return false;
}

float PerezSkyEnvironment::luminance(const Vec3f& dir) const
{
    float cosZ = dir.dot(zenith);
    cosZ = cosZ > 1.f ? 1.f : std::max(-1.f, cosZ);
    // Has to come before the division by cosZ: with a negative b, a cosine just below 0 would turn
    // the exponent into a huge positive number.
    if (cosZ < 0.f)
        return 0.f;
    float cosG = dir.dot(sunDirection);
    float gamma;
    // Past 90 degrees from the sun the angle is held at 90, so the second factor is constant over
    // the far half of the sky. With the default coefficients it is 1 + 12.957 + 0.231 = 14.19 at
    // the sun and 1 + 12.957 * exp(-5.421) = 1.057 from 90 degrees on.
    if (cosG < 0.f) {
        cosG = 0.f;
        gamma = kHalfPi;
    } else if (cosG > 1.f) {
        cosG = 1.f;
        gamma = 0.f;
    } else {
        gamma = FastMath::acos(cosG);
    }
    const float l = (1.f + a * std::exp(b / cosZ)) * (1.f + c * std::exp(d * gamma) + e * cosG * cosG);
    // Negative where the coefficients make the model so; not a number on
    // the horizon itself when b is 0.
    return l >= 0.f && l <= std::numeric_limits<float>::max() ? l : 0.f;
}

bool PerezSkyEnvironment::prepareType(const PrepareData&) const
{
    const auto base = getEffectiveChild<AbstractSpectrum>("base");
    if (!base)
        return false;
    // The node borrows the spectrum: the local handle ends with this function, so the child must
    // outlive later addRadiance calls.
    m_base = base.get();

    Vec3f z = zenith;
    // The frame comes first because luminance() reads the zenith field. The up vector that
    // buildFrame leaves in z is written back, so that the table and later lookups share it.
    m_map.buildFrame(&z, sunDirection);
    const_cast<PerezSkyEnvironment*>(this)->zenith = z;
    warnSunBelowHorizon(name(), sunDirection.dot(z),
                        "the Perez sky is made for a sun above it, and this one follows its formula with the sun where "
                        "it stands");
    m_map.build([this](const Vec3f& dir) { return luminance(dir); });

    // The selector's weights and the horizontal integral, both exact for a
    // luminance linear in the sine of elevation across each band.
    double S = 0.0, E = 0.0;
    const std::vector<float>& s = m_map.rowSines;
    for (uint32_t j = 0; j + 1 < SkyLuminanceMap::mapHeight; ++j) {
        // A row's mean times 2 pi is its integral over azimuth. A luminance of 1 everywhere gives
        // A = B = 2 pi, and over sines 0 to 1 the bands sum to S = 2 pi and E = pi.
        const float A = kTwoPi * m_map.rowTotals[j] / float(SkyLuminanceMap::mapWidth);
        const float B = kTwoPi * m_map.rowTotals[j + 1] / float(SkyLuminanceMap::mapWidth);
        const float s0 = s[j], s1 = s[j + 1], ds = s1 - s0;
        S += double((A + B) * 0.5f * ds);
        E += double((B - A) * (s1 * s1 * s1 - s0 * s0 * s0) / (3.f * ds) + 0.5f * (s1 + s0) * (s1 * A - s0 * B));
    }
    // The sky delivers dhi on a horizontal surface: none or less is no sky
    // (the scene then finds no light, or a negative one).
    if (!(dhi > 0.f))
        GABLE_LOG_WARN("Perez sky \"{}\": dhi=\"{}\" is no diffuse horizontal {} above 0, the sky gives no light",
                       name(), dhi, dhiType == Illuminance ? "illuminance" : "irradiance");
    const float F = dhiType == Illuminance ? m_base->luminousPower() : m_base->integral();
    const float denominator = F * float(E);
    if (denominator > 0.f && std::isfinite(denominator) && std::isfinite(dhi / denominator)) {
        m_scale = dhi / denominator;
    } else {
        GABLE_LOG_WARN("Failed to normalize Perez sky as it has zero radiance above the horizon");
        m_scale = 1.f;
    }
    // A mean over the full sphere, hence 4 pi although the lower half is dark.
    m_averageImportance = float(double(m_base->average()) * (double(m_scale) * S) / (4.0 * M_PI));
    if (!(m_map.densityFactor > 0.f))
        m_averageImportance = 0.f;
    return true;
}

void PerezSkyEnvironment::addRadiance(StokesVectors* stokes, const Vec3f& dir, const Vec3f&) const
{
    if (!m_base)
        return;
    // A negative dhi gives a negative scale, so the test below drops that sky instead of adding
    // negative light.
    const float l = m_scale * luminance(dir);
    if (l > 0.f)
        stokes->addSource(0, m_base->packedValues(stokes->wavelengthCode & 0x1FFFFFFFu) * l);
}

PerezSkyEnvironment::Vec3f PerezSkyEnvironment::sampleDirection(AbstractSampler* sampler, float* pdf) const
{
    return m_map.sample(sampler, pdf);
}

float PerezSkyEnvironment::sampleProbability(const Vec3f& dir) const
{
    // The same table as in sampleDirection, so this is the density of its draws. It holds unscaled
    // luminance, which is why dhi does not affect sampling.
    return m_map.probability(dir);
}
