/*
 * Evaluates and samples the light of a clear sky, its sun disc and the ground below. Preparation
 * must come first: it blends the model's tables in turbidity, sun elevation and albedo into one
 * value per wavelength sample, then runs the node's own sampling in a Monte Carlo integral to get
 * the ground's irradiance and the share of light from the sun. After that addRadiance reads the
 * baked tables for a direction, while sampleDirection picks sun or sky by that share. The sampling
 * and its density must describe the same mixture, since the integral divides by it too.
 */
#include "nodes/environments/hosekenvironment.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "common/resources.h"
#include "core/samplers/hybridsobolsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/environments/preethamenvironment.h"
#include "nodes/environments/skydirection.h"
#include "nodes/spectra/tabulatedspectrum.h"
#include "nodes/spectra/uniformspectrum.h"

using GableTypes::Value;

namespace {
constexpr int kChannels = 11; // 320, 360, ..., 720 nm
// Counted in floats. 1320 is 2 albedos x 10 turbidities x 6 control points x 11 channels, 11880 is
// that times 9 coefficients, and 19800 is 10 turbidities x 45 elevation segments x 4 polynomial
// terms x 11 channels. The line formulas in prepareType rely on this nesting.
constexpr size_t kRadCount = 1320, kCoefCount = 11880, kSolarCount = 19800;
constexpr int kSamples = 16384;
constexpr float kPiF = 3.1415927f;
constexpr float kInvPi = 0.31830987f;
constexpr float kInvTwoPi = 0.15915494f;

// The limb-darkening coefficients of the solar model: row j holds the
// coefficient of mu^j for the 11 channels.
constexpr float kLimbDarkening[6][kChannels] = {
    {0.087657f, 0.122953f, 0.123511f, 0.158489f, 0.198587f, 0.23695f, 0.26892f, 0.299804f, 0.33551f, 0.364007f, 0.389704f},
    {0.767174f, 1.01278f, 1.08444f, 1.23346f, 1.30507f, 1.29927f, 1.34319f, 1.36718f, 1.30791f, 1.27316f, 1.2448f},
    {0.658123f, 0.238687f, -0.405598f, -0.875754f, -1.25998f, -1.28034f, -1.58427f, -1.80884f, -1.79382f, -1.73824f, -1.69708f},
    {-1.02953f, -1.12208f, 0.370629f, 0.857812f, 1.49727f, 1.37760f, 1.91271f, 2.29294f, 2.44646f, 2.28535f, 2.14061f},
    {0.703297f, 1.17087f, -0.240567f, -0.484919f, -1.04047f, -0.85054f, -1.31350f, -1.60595f, -1.89082f, -1.70203f, -1.51803f},
    {-0.186735f, -0.424947f, 0.0674778f, 0.110895f, 0.299516f, 0.21706f, 0.37295f, 0.454874f, 0.594769f, 0.517758f, 0.440004f},
};

std::shared_ptr<TabulatedSpectrum> channelSpectrum(const char* name, const std::vector<float>& values)
{
    auto s = std::make_shared<TabulatedSpectrum>(name);
    s->set(3.2e-7, 7.2e-7, values, TabulatedSpectrum::Meter);
    return s;
}

// Prepares a spectrum of this node's own: it is no node of the scene, so it
// is prepared directly and leaves no state in a scene's preparation.
bool prepareOwn(const TabulatedSpectrum& s, const PrepareData& data)
{
    return s.prepareClass(data) && s.prepareType(data);
}

// Bits 22 to 28 of the wavelength code w are the bin number, 0 to 127, and the mask drops higher
// bits, so the read stays within the 1024 floats. Code 3 << 22 loads entries 24 to 31.
SSVec bin(const HosekEnvironment::Table& t, uint32_t w)
{
    return SSVec(t.data() + 8u * ((w >> 22) & 127u));
}
} // namespace

HosekEnvironment::HosekEnvironment(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<UniformSpectrum>("albedo", 0.5f), false);
}

void HosekEnvironment::declareParameters(Declaration& decl)
{
    // The returned lambda holds its own copy of the name, as it may be called after the string
    // passed in here is gone.
    auto setter = [](const std::string& name) {
        return [name](HosekEnvironment& n, const Value& v) { return n.assignParameter(name, v); };
    };
    auto real = [&](const char* name, float HosekEnvironment::*field, double min, double max) {
        decl.customValue(Parameter(Parameter::Real_t{}, name, 0.0, min, max, 2, "", 0.0, 0.0),
                         [field](const HosekEnvironment& n, Parameter& p) { p.assignReal(double(n.*field)); },
                         setter(name));
    };
    declareSkyDirection(decl, "sunpos", &HosekEnvironment::m_sunPosition);
    real("turbidity", &HosekEnvironment::m_turbidity, 1.0, 10.0);
    declareSkyDirection(decl, "zenith", &HosekEnvironment::m_zenith);
    // The lower limit is the float 0.1f widened, a little above the double 0.1, so that it equals
    // the limit assignParameter applies.
    real("sunscale", &HosekEnvironment::m_sunScale, double(0.1f), 10.0);
}

bool HosekEnvironment::assignParameter(const std::string& name, const Value& v)
{
    if (name == "sunpos" || name == "zenith") {
        bool ok = false;
        (name == "sunpos" ? m_sunPosition : m_zenith) = skyDirection(v, &ok, name == "sunpos");
        return ok;
    }
    if (name == "turbidity" || name == "sunscale") {
        bool ok = false;
        // A NaN compares false with both limits, so a range test cannot be relied on to stop it.
        // Refusing it here leaves the old value in place.
        const float x = v.toNumber<float>(&ok);
        if (!ok || std::isnan(x))
            return false;
        if (name == "turbidity")
            m_turbidity = skyNumberInRange(this->name(), name, x, 1.f, 10.f);
        else
            m_sunScale = skyNumberInRange(this->name(), name, x, 0.1f, 10.f);
        return true;
    }
    return false;
}

bool HosekEnvironment::insideSunDisc(const Vec3f& d) const
{
    return SunDisc::inside(d, m_sunDirection, m_cosSunRadius);
}

// Needs c >= 0 for the root and g within [-1, 1] for the arc cosine; callers clamp both first. The
// 0.01 keeps the inverse finite at the horizon, where it is 100.
HosekEnvironment::SkyPoint::SkyPoint(float c, float g)
    : cosTheta(c), cosGamma(g), gamma(std::acos(g)), inverseHeight(1.f / (c + 0.01f)), rootCosTheta(std::sqrt(c))
{
}

SSVec HosekEnvironment::getRadianceInternal(uint32_t w, const SkyPoint& p) const
{
    const SSVec A = bin(m_coefficients[0], w), B = bin(m_coefficients[1], w), C = bin(m_coefficients[2], w),
                D = bin(m_coefficients[3], w), E = bin(m_coefficients[4], w), F = bin(m_coefficients[5], w),
                G = bin(m_coefficients[6], w), H = bin(m_coefficients[7], w), I = bin(m_coefficients[8], w);
    const float g = p.cosGamma;
    // This is (I - g)^2 + 1 - g^2, which is never negative for |g| <= 1, so the root below is
    // defined up to rounding. The power 3/2 of it is formed as base times its root.
    const SSVec base = I * I + (1.f - 2.f * g * I);
    const SSVec chi = (1.f + g * g) / (base * SSVec::sqrt(base));
    return (1.f + A * SSVec::exp(B * p.inverseHeight)) *
           (C + D * SSVec::exp(E * p.gamma) + F * (g * g) + G * chi + H * p.rootCosTheta);
}

// The scale table carries the absolute level and the distribution the shape. The factor 1e9 turns
// a density per nanometre into one per metre.
SSVec HosekEnvironment::diffuseRadiance(uint32_t w, const SkyPoint& p) const
{
    return getRadianceInternal(w, p) * bin(m_radianceScale, w) * 1e9f;
}

// Segments are evenly spaced in the cube root of the elevation, so they are narrowest near the
// horizon. At 30 degrees, e = 0.5236 gives cbrt(1/3) * 45 = 31.2, hence segment 31, which starts
// at 0.5135 rad, and x = 0.0101. The zenith would give 45 and is clamped to 44; a negative
// elevation ends at segment 0 with x = 0.
HosekEnvironment::SunPoint HosekEnvironment::sunPoint(float c, const Vec3f& direction) const
{
    const float e = std::asin(std::clamp(c, -1.f, 1.f));
    const int s = std::clamp(int(std::floor(std::cbrt(e * 0.63661975f) * 45.f)), 0, 44);
    const float f = float(s) / 45.f;
    const float x = std::clamp(e - f * f * f * 1.5707964f, 0.f, 1.f);
    // mu^2 = (cos^2 gamma - cos^2 R) / (1 - cos^2 R) = 1 - sin^2 gamma / sin^2 R.
    // The disc spans 1 - cos R ~ 1e-5, some 170 steps of a single-precision
    // cosine near 1: a float cos gamma put the limb darkening of every
    // direction a few percent of the disc's radius off (the sun delivered
    // up to 0.25 % more or less than its model, by where it stands). The
    // sine of gamma from the cross product in double precision resolves it.
    const GableMath::Vec3<double> d(direction.x, direction.y, direction.z);
    const double dl2 = d.squareLength();
    // Divides by the length of d alone, so m_sunDirection must be of unit length. The sine is the
    // same for the point opposite the sun, so mu has a meaning just for directions already found
    // inside the disc. A zero direction counts as a right angle and gives mu = 0.
    const double sin2Gamma = dl2 > 0.0 ? d.cross(m_sunDirection).squareLength() / dl2 : 1.0;
    const double sin2R = 1.0 - m_cosSunRadius * m_cosSunRadius;
    const float mu2 = std::clamp(float(1.0 - sin2Gamma / sin2R), 0.f, 1.f);
    return SunPoint{s, x, std::sqrt(mu2)};
}

// Multiplies a cubic in the position within the segment by a fifth-degree polynomial in mu, both
// with the lowest power first. The inverse square of the sun scale keeps the power: at scale 2 the
// disc covers about four times the solid angle at a quarter of the radiance.
SSVec HosekEnvironment::directRadiance(uint32_t w, const SunPoint& p) const
{
    SSVec S(0.f);
    float xi = 1.f;
    for (int i = 0; i < 4; ++i) {
        S = S + m_solarCoefficients[size_t(p.segment)][size_t(i)]->packedValues(w) * xi;
        xi *= p.x;
    }
    SSVec D(0.f);
    float mj = 1.f;
    for (int j = 0; j < 6; ++j) {
        D = D + m_limbDarkening[size_t(j)]->packedValues(w) * mj;
        mj *= p.mu;
    }
    return S * (D * (1e9f * m_invSunScale * m_invSunScale));
}

// Lambertian reflection: radiance is albedo times irradiance over pi. The albedo is clamped here
// as it is in the baking, so the ground never returns more than it receives.
SSVec HosekEnvironment::groundRadiance(uint32_t w) const
{
    return m_albedo->packedValues(w).clamped01() * bin(m_groundIrradiance, w) * kInvPi;
}

// Uses the flat area pi r^2 for the solid angle of the cone, which is less than 0.02 % off even at
// sun scale 10. At scale 1 the density is about 16070 per steradian. sampleProbability uses the
// same expression and has to change with it.
HosekEnvironment::Vec3f HosekEnvironment::sampleDirect(AbstractSampler* sampler, float* pdf) const
{
    *pdf = 1.f / (kPiF * m_sunRadius * m_sunRadius);
    return SunDisc::sampleCone(sampler, m_sunDirection, m_cosSunRadius);
}

HosekEnvironment::Vec3f HosekEnvironment::sampleDiffuse(AbstractSampler* sampler, float* pdf) const
{
    *pdf = kInvTwoPi;
    return sampler->sampleUnitHemisphereF(m_zenith);
}

// The steps depend on each other: the sun's direction, radius and all tables must be in place
// before the integral at the end, which calls sampleDirection and the radiance methods of this
// object. The tables are written in place, so no other thread may evaluate the node meanwhile.
bool HosekEnvironment::prepareType(const PrepareData& data) const
{
    const auto albedo = getEffectiveChild<AbstractSpectrum>("albedo");
    if (!albedo)
        return false;
    // A plain pointer that owns nothing: the child has to outlive every later call that reads the
    // albedo.
    m_albedo = albedo.get();

    const std::vector<float> rad = ResourceStream::loadTable<float>("/data/hosek-rad.txt", kRadCount);
    const std::vector<float> coef = ResourceStream::loadTable<float>("/data/hosek-coef.txt", kCoefCount);
    const std::vector<float> solar = ResourceStream::loadTable<float>("/data/hosek-solar.txt", kSolarCount);
    // A short dataset would be read past its end: it counts as missing.
    if (rad.size() < kRadCount || coef.size() < kCoefCount || solar.size() < kSolarCount) {
        GABLE_LOG_ERROR("Unable to load Hosek environnment coefficients");
        return false;
    }

    // m_zenith is not mutable, hence the cast. The unit vector is written back because later dot
    // products with it are taken as cosines.
    auto* self = const_cast<HosekEnvironment*>(this);
    self->m_zenith = unitZenith(m_zenith);
    const float cosSun = m_zenith.dot(m_sunPosition);
    warnSunBelowHorizon(name(), cosSun,
                        "the model's daylight ends there: the sky is that of the sun on the horizon at its "
                        "azimuth, and the ground hides the sun");
    warnAlbedoOutOfRange(name(), *m_albedo);
    m_skySun = skyModelSun(m_sunPosition, m_zenith);

    // The control points of the model are spread over the cube root of the
    // elevation. The data end at the horizon: a sun below it is taken as on
    // it (the weights would extrapolate to negative skies).
    double x;
    // Rounding can push the cosine just above 1, where the arc sine would be NaN.
    if (cosSun > 1.f)
        x = 1.0;
    else
        x = std::cbrt(std::max(0.0, std::asin(double(std::max(cosSun, -1.f)))) * 2.0 / M_PI);
    // Bernstein weights of degree 5, which sum to 1. With the sun on the horizon (x = 0) the first
    // control point counts alone, at the zenith (x = 1) the last; x = 0.5 gives 1, 5, 10, 10, 5
    // and 1 over 32.
    const double bern[6] = {std::pow(1.0 - x, 5),           5.0 * x * std::pow(1.0 - x, 4),
                            10.0 * x * x * std::pow(1.0 - x, 3), 10.0 * x * x * x * (1.0 - x) * (1.0 - x),
                            5.0 * std::pow(x, 4) * (1.0 - x),    std::pow(x, 5)};

    // Normalised: the cone samples around it are returned as directions.
    m_sunDirection = GableMath::Vec3<double>(m_sunPosition.x, m_sunPosition.y, m_sunPosition.z);
    if (m_sunDirection.length() > 0.0)
        m_sunDirection = m_sunDirection / m_sunDirection.length();
    m_sunRadius = m_sunScale * 0.008901179f * 0.5f;
    // Kept in double: 1 - cos is about 1e-5 at scale 1, and sunPoint divides by a difference of
    // that size.
    m_cosSunRadius = std::cos(double(m_sunRadius));
    m_invSunScale = 1.f / m_sunScale;

    // Turbidity 1 to 10 maps to levels 0 to 9. For 2.5, K = 1 and r = 0.5, the mean of levels 1
    // and 2; for 10, K = 9 and r = 0, and the clamp keeps hi from pointing past the last level.
    const float tm1 = m_turbidity - 1.f;
    const int K = int(std::floor(tm1));
    const double r = double(tm1) - double(K);
    const int lo = std::clamp(K, 0, 9), hi = std::clamp(K + 1, 0, 9);

    // One value per channel of a dataset blended over the control points
    // and the two turbidity levels; line(a, t, j) gives the dataset line.
    auto blend = [&](const std::vector<float>& set, auto line, int a) {
        std::vector<float> out(kChannels);
        for (int ch = 0; ch < kChannels; ++ch) {
            double sum = 0.0;
            for (int j = 0; j < 6; ++j)
                sum += bern[j] * ((1.0 - r) * double(set[size_t(line(a, lo, j)) * kChannels + size_t(ch)]) +
                                  r * double(set[size_t(line(a, hi, j)) * kChannels + size_t(ch)]));
            out[size_t(ch)] = float(sum);
        }
        return out;
    };
    const double wlLo = data.minWavelength(), wlHi = data.maxWavelength();
    // The albedo blend of the two albedo datasets onto the 1024 samples.
    auto bake = [&](Table* table, const std::vector<float>& c0, const std::vector<float>& c1) {
        // These two are never prepared, which is why they are read through valueUnprepared. The
        // first belongs to albedo 0, the second to albedo 1.
        auto s0 = channelSpectrum("tmp", c0), s1 = channelSpectrum("tmp", c1);
        for (uint32_t i = 0; i < 1024; ++i) {
            const float rho = std::clamp(m_albedo->value(AbstractSpectrum::cellCode(i)), 0.f, 1.f);
            const float lambda = AbstractSpectrum::cellWavelength(i, wlLo, wlHi);
            (*table)[i] = (1.f - rho) * s0->valueUnprepared(lambda) + rho * s1->valueUnprepared(lambda);
        }
    };
    auto radLine = [](int a, int t, int j) { return (a * 10 + t) * 6 + j; };
    bake(&m_radianceScale, blend(rad, radLine, 0), blend(rad, radLine, 1));
    for (int p = 0; p < 9; ++p) {
        // One turbidity level takes 54 lines: 6 control points with the 9 coefficients of each
        // side by side.
        auto coefLine = [p](int a, int t, int j) { return (a * 10 + t) * 54 + j * 9 + p; };
        bake(&m_coefficients[size_t(p)], blend(coef, coefLine, 0), blend(coef, coefLine, 1));
    }

    for (int s = 0; s < 45; ++s)
        for (int i = 0; i < 4; ++i) {
            // The dataset lists the highest power first. Reversing it puts the factor of x^i in
            // slot i, the order directRadiance sums in.
            const int q = 3 - i;
            std::vector<float> values(kChannels);
            for (int ch = 0; ch < kChannels; ++ch)
                values[size_t(ch)] =
                    float((1.0 - r) * double(solar[size_t((lo * 45 + s) * 4 + q) * kChannels + size_t(ch)]) +
                          r * double(solar[size_t((hi * 45 + s) * 4 + q) * kChannels + size_t(ch)]));
            auto spectrum = channelSpectrum("pcoefs", values);
            // directRadiance reads these through packedValues, so they are prepared here, before
            // the integral uses them.
            if (!prepareOwn(*spectrum, data))
                return false;
            m_solarCoefficients[size_t(s)][size_t(i)] = std::move(spectrum);
        }
    for (int j = 0; j < 6; ++j) {
        auto spectrum = channelSpectrum("ldark", std::vector<float>(kLimbDarkening[j], kLimbDarkening[j] + kChannels));
        if (!prepareOwn(*spectrum, data))
            return false;
        m_limbDarkening[size_t(j)] = std::move(spectrum);
    }

    // The ground's irradiance and the shares of sky and sun, by a Monte
    // Carlo integral over this node's own sampling.
    m_groundIrradiance.fill(0.f);
    SpectrumBuffer bSky{}, bSun{};
    auto sampler = std::make_unique<HybridSobolSampler>(2, 0, 1, 0, 0);
    for (int n = 0; n < kSamples; ++n) {
        // Has to be set before sampleDirection, which reads it. Half the samples go to the tiny
        // disc, which uniform sampling of the hemisphere would hardly ever hit; the true share is
        // not known until the loop is done.
        m_sunProbability = 0.5f;
        float pdf = 0.f;
        const Vec3f d = sampleDirection(sampler.get(), &pdf);
        float cosTheta = d.dot(m_zenith);
        const float cosGamma = std::clamp(d.dot(m_skySun), -1.f, 1.f);
        if (cosTheta > 1.f)
            cosTheta = 1.f;
        // The sky model needs a cosine that is not negative, so samples below the horizon add
        // nothing. A disc that straddles the horizon thus counts with its upper part alone.
        if (cosTheta > 0.f && pdf > 0.f) {
            // The solid angle this sample stands for. Outside the disc the density is 0.5 / (2 pi)
            // = 0.0796, which gives about 0.00077 sr.
            const float omega = 1.f / (float(kSamples) * pdf);
            const bool sun = insideSunDisc(d);
            // What the direction gives every bin alike, taken once.
            const SkyPoint skyPoint(cosTheta, cosGamma);
            const SunPoint sunAt = sun ? sunPoint(cosTheta, d) : SunPoint{0, 0.f, 0.f};
            for (uint32_t b = 0; b < 128; ++b) {
                // The bin number goes into the upper bits, and bit 21 puts the code halfway
                // through the bin.
                const uint32_t w = (b << 22) | (1u << 21);
                const SSVec sky = diffuseRadiance(w, skyPoint);
                const SSVec direct = sun ? directRadiance(w, sunAt) : SSVec(0.f);
                // The cosine belongs to irradiance on the ground. The sky and sun sums below leave
                // it out, as they measure radiance over all directions.
                const SSVec ground = (sky + direct) * (cosTheta * omega);
                for (int l = 0; l < 8; ++l) {
                    bSky[8 * b + size_t(l)] += sky[l] * omega;
                    bSun[8 * b + size_t(l)] += direct[l] * omega;
                    m_groundIrradiance[8 * b + size_t(l)] += ground[l];
                }
            }
        }
        // Runs for skipped samples as well, so that each pass moves on to a new point of the
        // sequence.
        sampler->nextVector();
    }
    const auto& average = data.average();
    const float avgIntegral = average ? average->integral() : 0.f;
    // 0.0796 is 1 / (4 pi), making this the mean over the whole sphere, weighted by the average
    // spectrum. Without such a spectrum both parts are 0.
    const float iSky = avgIntegral > 0.f ? average->productIntegral(bSky) / avgIntegral * 0.07957747f : 0.f;
    const float iSun = avgIntegral > 0.f ? average->productIntegral(bSun) / avgIntegral * 0.07957747f : 0.f;
    m_averageImportance = iSky + iSun;
    // Sky 1 and sun 3 give 0.75. A sun wholly below the horizon collected nothing and gets 0, so
    // its disc is no longer sampled. When both parts are 0 the even split avoids dividing by zero.
    m_sunProbability = m_averageImportance > 0.f ? iSun / m_averageImportance : 0.5f;
    return true;
}

void HosekEnvironment::addRadiance(StokesVectors* stokes, const Vec3f& d, const Vec3f&) const
{
    const uint32_t w = stokes->wavelengthCode & 0x1FFFFFFFu;
    const float cosTheta = d.dot(m_zenith), cosGamma = d.dot(m_skySun);
    float c, g, v;
    if (cosTheta > 1.f) {
        c = 1.f;
        g = cosGamma > 1.f ? 1.f : std::max(cosGamma, -1.f);
    } else {
        c = std::max(cosTheta, -1.f);
        // Written as a negation so that a NaN also ends at the ground instead of entering the sky
        // model. Returning here, before the disc test, is what lets the ground hide the sun.
        if (!(c >= 0.f)) {
            stokes->addSource(0, groundRadiance(w));
            return;
        }
        g = std::clamp(cosGamma, -1.f, 1.f);
    }
    // Degree of polarisation of Rayleigh scattering: 0 towards the sun, 1 at a right angle to it,
    // and 0.6 for g = 0.5.
    v = (1.f - g * g) / (1.f + g * g);

    const Vec3f x = d.cross(m_skySun).normalized();
    const Vec3f y = x.cross(d).normalized();
    // Must precede addSourceIQ, because Q is given relative to this frame, whose x axis is normal
    // to the plane of sun and view.
    stokes->baseChange(x, y);

    const SSVec sky = diffuseRadiance(w, c, g);
    SSVec I = sky;
    // The disc is added to the intensity alone; the polarised part below is taken from the sky, so
    // direct sunlight stays unpolarised.
    if (insideSunDisc(d))
        I = I + directRadiance(w, c, d);
    // The exponential is c^0.001: still 0.995 at c = 0.01, but 0 on the horizon, where the
    // logarithm is minus infinity. Haze weakens the effect: v = 0.6 at turbidity 4 gives about
    // 0.3. As turbidity is at least 1, P does not exceed 1.
    const float P = std::exp(0.001f * std::log(c)) * v / std::sqrt(m_turbidity);
    // The sky's part is polarised across the plane of the sun and the view
    // (the frame's x axis, Q positive), as scattered skylight is.
    stokes->addSourceIQ(0, I, sky * P);
}

// Sums the densities of both branches, since a direction in the disc above the horizon can come
// from either. Below the horizon and outside the disc the result is 0: the ground shines but is
// not sampled.
float HosekEnvironment::sampleProbability(const Vec3f& d) const
{
    float pdf = 0.f;
    if (insideSunDisc(d))
        pdf += m_sunProbability / (kPiF * m_sunRadius * m_sunRadius);
    if (d.dot(m_zenith) >= 0.f)
        pdf += (1.f - m_sunProbability) * kInvTwoPi;
    return pdf;
}

HosekEnvironment::Vec3f HosekEnvironment::sampleDirection(AbstractSampler* sampler, float* pdf) const
{
    // Filled by the branch taken but not passed on, as one branch's density would ignore the
    // chance that the other drew the same direction.
    float branchPdf = 0.f;
    const Vec3f d = sampler->branchingTest(m_sunProbability) ? sampleDirect(sampler, &branchPdf)
                                                              : sampleDiffuse(sampler, &branchPdf);
    // The mixture density, whichever branch drew the direction.
    *pdf = sampleProbability(d);
    return d;
}
