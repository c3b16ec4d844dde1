#include "nodes/environments/directsunenvironment.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/bounce.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/environments/sundisc.h"
#include "nodes/spectra/tabulatedspectrum.h"

namespace {
constexpr float kInvPi = 0.31830987f;
} // namespace

ParameterList DirectSunEnvironment::parameters() const
{
    ParameterList list;
    list.append(Parameter(Parameter::Vector_t{}, "sunpos",
                          GableMath::Vec3<float>(static_cast<float>(m_sunDirection.x),
                                                 static_cast<float>(m_sunDirection.y),
                                                 static_cast<float>(m_sunDirection.z)),
                          true));
    list.append(Parameter(Parameter::Real_t{}, "airmass", m_airMass, 1.0, 100.0, 2, "", 0.0, 0.0));
    list.append(Parameter(Parameter::Real_t{}, "dni", m_dni, 0.0, 1e30, 2, "", 0.0, 0.0));
    return list;
}

bool DirectSunEnvironment::setParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name == "sunpos" || name == "direction")
        return SunDisc::readDirection(value, &m_sunDirection);
    if (name == "airmass") {
        bool ok = false;
        const float n = value.toNumber<float>(&ok, m_airMass);
        if (!ok || std::isnan(n))
            return false;
        // An air mass below 1 (a sun above the zenith) or above 100 (far
        // below the horizon) is no sun's: taken at the range's end, said.
        m_airMass = limitedNumber("airmass", n, 1.f, 100.f);
        return true;
    }
    if (name == "dni") {
        bool ok = false;
        const float n = value.toNumber<float>(&ok, m_dni);
        // An infinite irradiance would make every radiance infinite.
        if (!ok || !std::isfinite(n))
            return false;
        // 0 keeps the sun's own spectrum: a negative irradiance would give a
        // sun of about 900 W/m^2 without a word. Any finite irradiance above
        // it is taken as it is.
        m_dni = limitedNumber("dni", n, 0.f, std::numeric_limits<float>::infinity(), "the sun's unscaled spectrum");
        return true;
    }
    // Settings of older documents that no longer mean anything.
    return name == "theta" || name == "trans" || name == "polarized" || name == "Polarized";
}

bool DirectSunEnvironment::prepareType(const PrepareData& data) const
{
    if (!(m_sunDirection.squareLength() > 0.0)) {
        GABLE_LOG_ERROR("DirectSunEnvironment::prepareType : the sun direction of \"{}\" has zero length", name());
        return false;
    }
    TabulatedSpectrum am0("am0", "/data/sun-am0.txt");
    std::vector<GableMath::Vec2<float>> pairs = am0.tableData();
    if (pairs.size() < 2) {
        GABLE_LOG_ERROR("DirectSunEnvironment::prepareType : the extraterrestrial solar spectrum is missing");
        return false;
    }
    TabulatedSpectrum absorption("abs", "/data/sun-atm-abs.txt");
    for (GableMath::Vec2<float>& p : pairs)
        p.y = p.y * std::exp(-absorption.valueUnprepared(p.x) * m_airMass);

    double irradiance = 0.0;
    for (size_t i = 0; i + 1 < pairs.size(); ++i)
        irradiance += (double(pairs[i + 1].x) - double(pairs[i].x)) * (double(pairs[i].y) + double(pairs[i + 1].y)) * 0.5;
    GABLE_LOG_INFO("Unscaled DNI : {}", irradiance);

    float scale = 1.f;
    if (m_dni > 0.f && irradiance > 0.0)
        scale = m_dni / static_cast<float>(irradiance);

    // An irradiance whose spectral radiance through the sun's small disc
    // no float holds gives estimates of no number: the sun lights nothing,
    // which the host hears of with the largest irradiance that renders.
    double peak = 0.0;
    for (const GableMath::Vec2<float>& p : pairs)
        peak = std::max(peak, double(p.y));
    const double radiancePeak = peak * double(scale) / double(m_sunSolidAngle);
    if (!(radiancePeak <= double(std::numeric_limits<float>::max())))
        GABLE_LOG_WARN("environment \"{}\": dni=\"{}\" gives the sun a spectral radiance beyond the float range "
                       "({:.3g} W/(m^2 sr m)): it lights nothing, a dni up to {:.3g} does",
                       name(), m_dni, radiancePeak,
                       double(std::numeric_limits<float>::max()) * irradiance * double(m_sunSolidAngle) / peak);

    auto spectrum = std::make_shared<TabulatedSpectrum>("spectrum");
    spectrum->set(pairs);
    spectrum->multiply(scale / m_sunSolidAngle);
    if (!spectrum->prepare(data))
        return false;
    m_sunSpectrum = std::move(spectrum);
    m_averageImportance = 0.25f * m_sunSolidAngle * kInvPi * m_sunSpectrum->average();
    return true;
}

bool DirectSunEnvironment::insideSunDisc(const Vec3f& direction) const
{
    return SunDisc::inside(direction, m_sunDirection, m_cosSunRadius);
}

void DirectSunEnvironment::addRadiance(StokesVectors* stokes, const Vec3f& direction, const Vec3f&) const
{
    if (m_sunSpectrum && insideSunDisc(direction))
        stokes->addSource(0, m_sunSpectrum->packedValues(stokes->wavelengthCode & 0x1FFFFFFFu));
}

bool DirectSunEnvironment::isLightSource(const ShaderContext& context) const
{
    return insideSunDisc(context.bounce().kL);
}

DirectSunEnvironment::Vec3f DirectSunEnvironment::sampleDirection(AbstractSampler* sampler, float* pdf) const
{
    *pdf = 1.f / m_sunSolidAngle;
    return SunDisc::sampleCone(sampler, m_sunDirection, m_cosSunRadius);
}

float DirectSunEnvironment::sampleProbability(const Vec3f& direction) const
{
    return insideSunDisc(direction) ? 1.f / m_sunSolidAngle : 0.f;
}
