/*
 * Computes a daylight sky, a sun disc and a lit ground from a sun direction and a turbidity.
 * prepareType does the costly work once and leaves the results in mutable members: first the unit
 * zenith, then the attenuated sun spectrum, the zenith scale of the sky, its hemisphere integrals
 * and last the values derived from these. skyYxy is used both there and in addRadiance, and
 * depends on the zenith scale being set. Sampling mixes the sun disc and the upper hemisphere by
 * the illuminance share found in preparation, so the rendering methods need a successful
 * prepareType first.
 */
#include "nodes/environments/preethamenvironment.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "common/resources.h"
#include "core/samplers/hybridsobolsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/fastmath.h"
#include "gabletypes/gablelog.h"
#include "nodes/environments/skydirection.h"
#include "nodes/spectra/abstractspectrum.h"
#include "nodes/spectra/uniformspectrum.h"

using GableTypes::Value;

namespace {
constexpr double kPi = 3.14159265358979323846;
// One entry per 10 nm from 380 to 780 nm: (780 - 380) / 10 + 1 = 41.
constexpr size_t kTableSize = 41;

// The Perez coefficients A .. E of the model, linear in the turbidity:
// {slope, offset} each.
struct Perez
{
    double a[2], b[2], c[2], d[2], e[2];
};
// At turbidity 2 the luminance row gives A = 0.1787 * 2 - 1.4630 = -1.1056 and B = -0.3554 * 2 +
// 0.4275 = 0.4275 - 0.7108 = -0.2833.
constexpr Perez kPerezY = {{0.1787, -1.4630}, {-0.3554, 0.4275}, {-0.0227, 5.3251}, {0.1206, -2.5771}, {-0.0670, 0.3703}};
constexpr Perez kPerezX = {{-0.0193, -0.2592}, {-0.0665, 0.0008}, {-0.0004, 0.2125}, {-0.0641, -0.8989}, {-0.0033, 0.0452}};
constexpr Perez kPerezYc = {{-0.0167, -0.2608}, {-0.0950, 0.0092}, {-0.0079, 0.2102}, {-0.0441, -1.6537}, {-0.0109, 0.0529}};

// The zenith chromaticity: rows T^2, T, 1; columns theta^3, theta^2, theta, 1.
constexpr double kZenithX[3][4] = {
    {0.00166, -0.00375, 0.00209, 0.0}, {-0.02903, 0.06377, -0.03202, 0.00394}, {0.11693, -0.21196, 0.06052, 0.25886}};
constexpr double kZenithY[3][4] = {
    {0.00275, -0.00610, 0.00317, 0.0}, {-0.04214, 0.08970, -0.04153, 0.00516}, {0.15346, -0.26756, 0.06670, 0.26688}};

// Evaluates row vector times matrix times column vector; theta is the sun's zenith angle in
// radians. With t = 2 and theta = 0 only the last column counts: kZenithX gives 2 * 0.00394 +
// 0.25886 = 0.26674.
double zenithChromaticity(const double (&m)[3][4], double t, double theta)
{
    const double th[4] = {theta * theta * theta, theta * theta, theta, 1.0};
    const double tt[3] = {t * t, t, 1.0};
    double sum = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            sum += tt[i] * m[i][j] * th[j];
    return sum;
}

// The distribution relative to no particular direction; skyYxy scales it. g must be the cosine of
// gamma, and cPrime must be above 0 because it divides B.
float perezF(const Perez& p, double t, float cPrime, float gamma, float g)
{
    const float A = float(p.a[0] * t + p.a[1]), B = float(p.b[0] * t + p.b[1]), C = float(p.c[0] * t + p.c[1]),
                D = float(p.d[0] * t + p.d[1]), E = float(p.e[0] * t + p.e[1]);
    return (1.f + A * std::exp(B / cPrime)) * (1.f + C * std::exp(D * gamma) + E * g * g);
}

// The CIE daylight weights M1, M2 of a chromaticity.
void daylightWeights(double x, double y, float* m1, float* m2)
{
    // Both weights are often negative: x = 0.3127, y = 0.3290 gives den = -0.1373 and weights of
    // about -0.29 and -0.67. A mix made with them can lose its positive luminous power, which
    // callers test before dividing by it.
    const double den = 0.0241 + 0.2562 * x - 0.7341 * y;
    *m1 = float((-1.3515 - 1.7703 * x + 5.9114 * y) / den);
    *m2 = float((0.03 - 31.4424 * x + 30.0717 * y) / den);
}

// Prepares a spectrum of this node's own: it is no node of the scene, so it
// is prepared directly and leaves no state in a scene's preparation.
bool prepareOwn(const TabulatedSpectrum& s, const PrepareData& data)
{
    // The order matters: prepareType runs only after prepareClass has succeeded.
    return s.prepareClass(data) && s.prepareType(data);
}

// A pairs table (wavelength in metres, value) of a resource, every line.
std::vector<GableMath::Vec2<float>> loadPairs(const std::string& path)
{
    const std::vector<float> numbers = ResourceStream::loadTable<float>(path, 0);
    std::vector<GableMath::Vec2<float>> pairs;
    // The bound i + 1 drops an unpaired last number: five numbers give two pairs.
    for (size_t i = 0; i + 1 < numbers.size(); i += 2)
        pairs.emplace_back(numbers[i], numbers[i + 1]);
    return pairs;
}
} // namespace

PreethamEnvironment::PreethamEnvironment(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<UniformSpectrum>("albedo", 0.5f), false);
}

void PreethamEnvironment::declareParameters(Declaration& decl)
{
    auto setter = [](const std::string& name) {
        return [name](PreethamEnvironment& n, const Value& v) { return n.assignParameter(name, v); };
    };
    declareSkyDirection(decl, "sunpos", &PreethamEnvironment::m_sunPosition);
    decl.customValue(Parameter(Parameter::Real_t{}, "turbidity", 2.0, 2.0, 6.0, 2, "", 0.0, 0.0),
                     [](const PreethamEnvironment& n, Parameter& p) { p.assignReal(double(n.m_turbidity)); },
                     setter("turbidity"));
    declareSkyDirection(decl, "zenith", &PreethamEnvironment::m_zenith);
    decl.customValue(Parameter(Parameter::Bool_t{}, "atmosphere", true),
                     [](const PreethamEnvironment& n, Parameter& p) { p.assignBool(n.m_atmosphere); },
                     setter("atmosphere"));
}

bool PreethamEnvironment::assignParameter(const std::string& name, const Value& v)
{
    if (name == "sunpos" || name == "zenith") {
        bool ok = false;
        (name == "sunpos" ? m_sunPosition : m_zenith) = skyDirection(v, &ok, name == "sunpos");
        return ok;
    }
    if (name == "turbidity") {
        bool ok = false;
        const float t = v.toNumber<float>(&ok);
        // NaN is refused here because it fails both comparisons in skyNumberInRange and would come
        // back unchanged. Finite values outside the range are accepted and clamped, so 10 is
        // stored as 6.
        if (!ok || std::isnan(t))
            return false;
        m_turbidity = skyNumberInRange(this->name(), name, t, 2.f, 6.f);
        return true;
    }
    if (name == "atmosphere") {
        m_atmosphere = v.toBool(nullptr);
        return true;
    }
    return false;
}

PreethamEnvironment::Vec3f PreethamEnvironment::skyYxy(float c, float g) const
{
    const float gamma = FastMath::acos(g);
    // Softened near the horizon; the divisor 1 + sqrt(1.001) keeps c' = 1 at
    // the zenith.
    const float cp = float((double(c) + std::sqrt(double(c) * c + 0.001)) / 2.000499875062461);
    // The softened cosine stays above 0 even for a cosine of 0 or less, which keeps perezF's
    // division defined. On the horizon it is sqrt(0.001) / 2.0005 = 0.0158.
    const double t = m_turbidity;
    return Vec3f(m_zenithYxy[0] * perezF(kPerezY, t, cp, gamma, g), m_zenithYxy[1] * perezF(kPerezX, t, cp, gamma, g),
                 m_zenithYxy[2] * perezF(kPerezYc, t, cp, gamma, g));
}

bool PreethamEnvironment::prepareType(const PrepareData& data) const
{
    const auto albedo = getEffectiveChild<AbstractSpectrum>("albedo");
    if (!albedo)
        return false;
    m_albedo = albedo.get();

    auto* self = const_cast<PreethamEnvironment*>(this);
    // Normalised before anything else, since the sun's elevation, the model sun, the hemisphere
    // samples and the horizon test in addRadiance all take dot products with this field.
    self->m_zenith = unitZenith(m_zenith);
    // Kept in double precision: the cosine at the disc's edge differs from 1 by only about 9.5e-6,
    // close enough to the resolution of a float to blur the edge.
    m_sunDirection = GableMath::Vec3<double>(m_sunPosition.x, m_sunPosition.y, m_sunPosition.z);
    if (m_sunDirection.length() > 0.0)
        m_sunDirection = m_sunDirection / m_sunDirection.length();

    const std::vector<float> sun = ResourceStream::loadTable<float>("/data/preetham_sun.txt", 0);
    const std::vector<float> ko = ResourceStream::loadTable<float>("/data/preetham_ko.txt", 0);
    const std::vector<float> kwa = ResourceStream::loadTable<float>("/data/preetham_kwa.txt", 0);
    const std::vector<float> kg = ResourceStream::loadTable<float>("/data/preetham_kg.txt", 0);
    // The daylight components are read whole: their resources carry no
    // header line, so every line is a row.
    m_daylightS0.set(loadPairs("/data/preetham_S0.txt"));
    m_daylightS1.set(loadPairs("/data/preetham_S1.txt"));
    m_daylightS2.set(loadPairs("/data/preetham_S2.txt"));
    // The loop below indexes the first four tables up to entry 40, so short ones must end the
    // preparation here.
    if (sun.size() < kTableSize || ko.size() < kTableSize || kwa.size() < kTableSize || kg.size() < kTableSize ||
        m_daylightS0.tableData().size() < kTableSize || m_daylightS1.tableData().size() < kTableSize ||
        m_daylightS2.tableData().size() < kTableSize) {
        GABLE_LOG_ERROR("Unable to load Preetham sky data tables");
        return false;
    }

    // This and the cosine below describe one disc and must change together: 2 pi * (1 -
    // 0.9999904807) = 5.981e-5 sr, a radius of about 0.25 degrees.
    m_sunSolidAngle = 5.9811493e-5f;
    m_cosSunRadius = 0.9999904807207345;

    // Relative air mass (Kasten). A sun below the horizon is attenuated as
    // on it: the formula has no value beyond 93.885 degrees.
    const float cosSun = m_zenith.dot(m_sunPosition);
    m_modelCosSun = std::clamp(cosSun, 0.f, 1.f);
    m_skySun = skyModelSun(m_sunPosition, m_zenith);
    if (m_atmosphere) {
        warnSunBelowHorizon(name(), cosSun,
                            "the model's daylight ends there: the sky is that of the sun on the horizon at its "
                            "azimuth, and the ground hides the sun");
        warnAlbedoOutOfRange(name(), *m_albedo);
    }
    double thetaS, u;
    // Rounding can push the cosine above 1, where acos has no value. The constant is what the
    // other branch yields at 0 degrees: 0.15 * 93.885^-1.253 = 0.000506.
    if (cosSun > 1.f) {
        thetaS = 0.0;
        u = 0.0005063236426909472;
    } else {
        thetaS = std::acos(double(std::max(cosSun, 0.f)));
        u = 0.15 * std::pow(93.885 - thetaS * 180.0 / kPi, -1.253);
    }
    // The air mass is about 1 for a sun at the zenith and 1 / 0.0274 = 36.5 on the horizon, where
    // u alone keeps the quotient finite.
    const double m = 1.0 / (double(m_modelCosSun) + u);

    std::vector<float> values(kTableSize);
    // At turbidity 2 this is 0.0463; the lower limit of the parameter keeps it positive, so tauA
    // can only weaken the sun.
    const double beta = 0.04608 * double(m_turbidity) - 0.04586;
    for (size_t i = 0; i < kTableSize; ++i) {
        if (!m_atmosphere) {
            values[i] = sun[i];
            continue;
        }
        // The wavelength in micrometres, 0.38 to 0.78, as the power laws below expect. The
        // constants used for i == 0 are those powers at 0.38.
        const double lambda = (380.0 + 10.0 * double(i)) * 1e-3;
        const double p408 = i == 0 ? 51.81827193616874 : std::pow(lambda, -4.08);
        const double p13 = i == 0 ? 3.5178824579315044 : std::pow(lambda, -1.3);
        // Each factor falls as the air mass m grows, and this one hits short wavelengths hardest.
        // With the sun at the zenith it passes exp(-0.452) = 0.64 at 380 nm but 0.98 at 780 nm,
        // which is what reddens a low sun.
        const double tauR = std::exp(-0.008735 * p408 * m);
        const double tauA = std::exp(-beta * p13 * m);
        const double tauO = std::exp(-double(ko[i]) * 0.35 * m);
        const double kgm = double(kg[i]) * m;
        const double tauG = std::exp(-1.41 * kgm / std::pow(1.0 + 118.93 * kgm, 0.45));
        const double kwm = 0.2385 * double(kwa[i]) * 2.0 * m;
        const double tauWA = std::exp(-kwm / std::pow(1.0 + 20.07 * double(kwa[i]) * 2.0 * m, 0.45));
        values[i] = float(double(sun[i]) * tauR * tauA * tauO * tauG * tauWA);
    }
    m_sunSpectrum.set(3.8e-7, 7.8e-7, values, TabulatedSpectrum::Meter);
    // The luminous powers and averages taken below come from these four spectra, so they are
    // prepared first.
    if (!prepareOwn(m_daylightS0, data) || !prepareOwn(m_daylightS1, data) || !prepareOwn(m_daylightS2, data) ||
        !prepareOwn(m_sunSpectrum, data))
        return false;

    if (m_atmosphere) {
        // With a scale of 1, skyYxy returns the bare distribution. Its value at the zenith, where
        // the angle to the sun equals the sun's zenith angle, divides the model's zenith values,
        // so that skyYxy afterwards reproduces exactly those at the zenith.
        m_zenithYxy[0] = m_zenithYxy[1] = m_zenithYxy[2] = 1.f;
        const Vec3f f0 = skyYxy(1.f, m_modelCosSun);
        const double T = m_turbidity;
        const double th = std::acos(double(m_modelCosSun));
        // At turbidity 2 with the sun at the zenith, chi = 0.4278 * pi = 1.344 and its tangent is
        // 4.33, so yz = (3.1196 * 4.33 + 1.988) * 1000, about 15500 cd/m2. On the horizon chi is 0
        // and about 1990 remains.
        const double chi = (4.0 / 9.0 - T / 120.0) * (kPi - 2.0 * th);
        const double yz = ((4.0453 * T - 4.9710) * double(std::tan(float(chi))) - 0.2155 * T + 2.4192) * 1000.0;
        const double xz = zenithChromaticity(kZenithX, T, th);
        const double yzc = zenithChromaticity(kZenithY, T, th);
        m_zenithYxy[0] = float(yz / f0.x);
        m_zenithYxy[1] = float(xz / f0.y);
        m_zenithYxy[2] = float(yzc / f0.z);

        auto sampler = std::make_unique<HybridSobolSampler>(2, 0, 1, 0, 0);
        const float twoPi = float(2.0 * kPi);
        float sy = 0.f, sx = 0.f, sz = 0.f;
        double se = 0.0;
        for (int i = 0; i < 10000; ++i) {
            // The samples are uniform over the hemisphere, with density 1 / (2 pi), hence the
            // weight twoPi on each term.
            const Vec3f d = sampler->sampleUnitHemisphereF(m_zenith);
            const float cosTheta = d.dot(m_zenith);
            const Vec3f yxy = skyYxy(cosTheta, d.dot(m_skySun));
            sampler->nextVector();
            sy += twoPi * yxy.x * cosTheta;
            // Chromaticity cannot be averaged directly, so each sample is turned into X = x Y / y
            // and Z = (1 - x - y) Y / y, and the sums are turned back into x and y after the loop.
            sx += twoPi * (yxy.y * yxy.x / yxy.z) * cosTheta;
            sz += twoPi * ((1.f - yxy.y - yxy.z) * yxy.x / yxy.z) * cosTheta;
            // Without the cosine, unlike the three sums above: a uniform luminance of 1000 gives
            // 6283 here and about 3142 in sy. The average importance below relies on this plain
            // integral over solid angle.
            se += double(twoPi * yxy.x);
        }
        m_skyIlluminance = float(se / 10000.0);
        sy *= 1e-4f;
        sx *= 1e-4f;
        sz *= 1e-4f;
        const double xm = double(sx) / double(sx + sy + sz), ym = double(sy) / double(sx + sy + sz);
        daylightWeights(xm, ym, &m_skyM1, &m_skyM2);
    } else {
        m_skyIlluminance = 0.f;
        m_skyM1 = m_skyM2 = 0.f;
    }
    GABLE_LOG_VERBOSE(spdlog::level::info, "Sky Illuminance : {:.0f} lumen/m\xc2\xb2", m_skyIlluminance);
    m_sunIlluminance = m_sunSolidAngle * m_sunSpectrum.luminousPower();
    GABLE_LOG_VERBOSE(spdlog::level::info, "Sun Illuminance : {:.0f} lumen/m\xc2\xb2", m_sunIlluminance);

    // Luminous power is linear, so that of the mixed daylight spectrum is the same mix of the
    // three powers. Dividing by it converts a photometric amount into a factor on the spectrum.
    const float lumD =
        m_daylightS0.luminousPower() + m_skyM1 * m_daylightS1.luminousPower() + m_skyM2 * m_daylightS2.luminousPower();
    const float avgD = m_daylightS0.average() + m_skyM1 * m_daylightS1.average() + m_skyM2 * m_daylightS2.average();
    const float invPi = 0.31830987f;
    // The factor 0.25 / pi is 1 / (4 pi): the disc's light, and the sky's below, spread over the
    // full sphere.
    m_averageImportance = 0.25f * m_sunSolidAngle * invPi * m_sunSpectrum.average();
    if (m_skyIlluminance > 0.f && lumD > 0.f)
        m_averageImportance += 0.25f * invPi * m_skyIlluminance * avgD / lumD;
    const float total = m_sunIlluminance + m_skyIlluminance;
    // Without an atmosphere the sky part is 0, so the probability is 1 and sampling draws from the
    // sun disc alone.
    m_sunProbability = total > 0.f ? m_sunIlluminance / total : 0.f;

    if (m_atmosphere) {
        const float ySun = skyYxy(m_modelCosSun, 1.f).x;
        // The point 90 degrees from the sun on its vertical circle, whose zenith cosine is the
        // sine of the sun's zenith angle. For a sun 30 degrees up, sqrt(1 - 0.25) = 0.866, a point
        // 60 degrees up on the other side.
        const float y90 = skyYxy(std::sqrt(std::max(0.f, 1.f - m_modelCosSun * m_modelCosSun)), 0.f).x;
        m_invSunLuminance = 1.f / ySun;
        // Chosen so that (1 / Y - 1 / ySun) times this is 0 at the sun and 1 at that point.
        m_polarizationScale = 1.f / (1.f / y90 - 1.f / ySun);
    }
    return true;
}

void PreethamEnvironment::addRadiance(StokesVectors* stokes, const Vec3f& d, const Vec3f&) const
{
    const uint32_t w = stokes->wavelengthCode & 0x1FFFFFFFu;
    if (m_atmosphere) {
        // The frame has x across the plane of sun and view and y within it. It is set before any
        // light is added because the Q of the sky below refers to it.
        Vec3f x = d.cross(m_skySun).normalized();
        Vec3f y = x.cross(d).normalized();
        stokes->baseChange(x, y);
        const SSVec s0 = m_daylightS0.packedValues(w), s1 = m_daylightS1.packedValues(w),
                    s2 = m_daylightS2.packedValues(w);
        const float cosTheta = d.dot(m_zenith);
        if (cosTheta < 0.f) {
            const float lumD = m_daylightS0.luminousPower() + m_skyM1 * m_daylightS1.luminousPower() +
                               m_skyM2 * m_daylightS2.luminousPower();
            const float L = lumD > 0.f ? m_skyIlluminance / lumD : 0.f;
            // A sun below the horizon lights the ground no more.
            const float N = m_modelCosSun * 0.31830987f;
            // The ground uses the daylight mix of the whole sky's mean colour, since it receives
            // light from all of it. The sun's share is radiance times solid angle times cosine
            // over pi, the reflection of a matt surface.
            SSVec sky = s0;
            sky.addMul2(s1, m_skyM1, s2, m_skyM2);
            const SSVec ground = m_albedo->packedValues(w).clamped01() *
                                 (sky * (L * N) + m_sunSpectrum.packedValues(w) * (N * m_sunSolidAngle));
            stokes->addSource(0, ground);
        } else {
            // Directions more than 90 degrees from the sun are evaluated as if at 90.
            const float c = std::clamp(d.dot(m_skySun), 0.f, 1.f);
            const float absCos = std::fabs(cosTheta);
            const Vec3f yxy = skyYxy(absCos, c);
            // Besides dropping a negative or undefined luminance, this guards the division by
            // yxy.x in the polarisation term.
            if (yxy.x > 0.f && std::isfinite(yxy.x)) {
                float m1 = 0.f, m2 = 0.f;
                daylightWeights(yxy.y, yxy.z, &m1, &m2);
                SSVec D = s0;
                D.addMul2(s1, m1, s2, m2);
                const float lum = m_daylightS0.luminousPower() + m1 * m_daylightS1.luminousPower() +
                                  m2 * m_daylightS2.luminousPower();
                if (lum > 0.f) {
                    // Scales the mix so that its luminous power equals the luminance the model
                    // gives for this direction.
                    const float s = yxy.x / lum;
                    // In P the leading factor is 1.308 * exp(-0.35) = 0.92 at turbidity 2 and 0.34
                    // at 6, so haze weakens polarisation. The factor in c is 0 towards the sun and
                    // 1 at 90 degrees from it.
                    const float cos2 = cosTheta * cosTheta;
                    // The second term measures how much darker than at the
                    // sun the sky is, on the scale from the sun to the point
                    // 90 degrees from it. A high sun puts that point near the
                    // bright horizon, about as bright as the sun's own part
                    // of the sky, and the scale grows without bound or turns
                    // negative: with the sun 85 degrees up the degree of
                    // polarisation reached 20 (|Q| = 20 I). It is kept to
                    // what light can have, [0, 1].
                    const float P = std::clamp(1.308f * std::exp(-(m_turbidity - 0.6f) / 4.f) * (1.f - c * c) /
                                                   (1.f + c * c) *
                                                   (absCos * (1.f - cos2) +
                                                    (1.f / yxy.x - m_invSunLuminance) * m_polarizationScale * cos2),
                                               0.f, 1.f);
                    // Scattered skylight is polarised across the plane of
                    // the sun and the view: along the frame's x axis, so Q
                    // is positive.
                    const SSVec I = D * s;
                    stokes->addSourceIQ(0, I, I * P);
                }
            }
        }
    }
    // The ground hides a sun below the horizon; without an atmosphere
    // there is no ground and the bare sun shines wherever it stands.
    if (insideSunDisc(d) && !(m_atmosphere && d.dot(m_zenith) < 0.f))
        stokes->addSource(0, m_sunSpectrum.packedValues(w));
}

float PreethamEnvironment::sampleProbability(const Vec3f& d) const
{
    double pdf = 0.0;
    if (insideSunDisc(d))
        pdf += double(m_sunProbability) / double(m_sunSolidAngle);
    // Where disc and hemisphere overlap both densities add up. With a sun probability of 0.8 that
    // is 0.8 / 5.981e-5 = 13375 from the disc plus 0.2 / 6.283 = 0.03 from the sky.
    if (d.dot(m_zenith) >= 0.f)
        pdf += (1.0 - double(m_sunProbability)) / 6.283185307179586;
    return float(pdf);
}

PreethamEnvironment::Vec3f PreethamEnvironment::sampleDirection(AbstractSampler* sampler, float* pdf) const
{
    Vec3f d;
    // The cone uses the same axis and cosine as insideSunDisc, so that a direction drawn from the
    // disc is also counted as inside it by sampleProbability.
    if (sampler->branchingTest(m_sunProbability))
        d = SunDisc::sampleCone(sampler, m_sunDirection, m_cosSunRadius);
    else
        d = sampler->sampleUnitHemisphereF(m_zenith);
    // Both branches report the mixture density, which is that of the
    // direction whichever branch drew it.
    *pdf = sampleProbability(d);
    return d;
}
