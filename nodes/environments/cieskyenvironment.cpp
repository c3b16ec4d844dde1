/*
 * Computes the luminance of a CIE sky from the directions of zenith and sun, colours it with a
 * base spectrum, and draws light directions from a tabulated copy of it. Setting parameters only
 * changes plain fields; prepareType then derives the scale factors, builds the map by calling
 * luminance() for each texel, and finds the factor for the base spectrum. Radiance comes from the
 * formula itself, while sampling densities come from the interpolated map. The factors must be
 * ready before the map is built, since luminance() reads them.
 */
#include "nodes/environments/cieskyenvironment.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/fastmath.h"
#include "gabletypes/gablelog.h"
#include "nodes/environments/skydirection.h"
#include "nodes/spectra/abstractspectrum.h"
#include "nodes/spectra/basespectra.h"

using GableTypes::Value;

namespace {
constexpr float kPi = 3.14159265358979f;
constexpr float kHalfPi = 1.57079632679490f;
constexpr float kTwoPi = 6.28318530717959f;

// NaN fails both comparisons, so it is refused together with zero, negative and infinite values.
bool isPositiveFinite(float v) { return v > 0.f && v <= std::numeric_limits<float>::max(); }

struct SkyPreset
{
    float a, b, c, d, e;
};
// The standard general sky types 1 to 15 (gradation a, b; indicatrix c, d,
// e), as the CIE standard tabulates them.
constexpr SkyPreset kPresets[15] = {
    {4.0f, -0.7f, 0.f, -1.0f, 0.f},      {4.0f, -0.7f, 2.f, -1.5f, 0.15f},    {1.1f, -0.8f, 0.f, -1.0f, 0.f},
    {1.1f, -0.8f, 2.f, -1.5f, 0.15f},    {0.f, -1.0f, 0.f, -1.0f, 0.f},       {0.f, -1.0f, 2.f, -1.5f, 0.15f},
    {0.f, -1.0f, 5.f, -2.5f, 0.3f},      {0.f, -1.0f, 10.f, -3.0f, 0.45f},    {-1.0f, -0.55f, 2.f, -1.5f, 0.15f},
    {-1.0f, -0.55f, 5.f, -2.5f, 0.3f},   {-1.0f, -0.55f, 10.f, -3.0f, 0.45f}, {-1.0f, -0.32f, 10.f, -3.0f, 0.45f},
    {-1.0f, -0.32f, 16.f, -3.0f, 0.3f},  {-1.0f, -0.15f, 16.f, -3.0f, 0.3f},  {-1.0f, -0.15f, 24.f, -2.8f, 0.15f},
};

// Limits that assignParameter hands to limitedNumber. declareParameters repeats the same bounds
// for the declared parameters, so a change here has to be made there as well.
struct Range
{
    const char* name;
    float min, max;
};
constexpr Range kRanges[] = {
    {"a", -5.f, 5.f}, {"b", -10.f, 10.f}, {"c", 0.f, 25.f}, {"d", -10.f, 0.f}, {"e", -1.f, 5.f}, {"lz", 1e-30f, 1e30f},
};

// Null means the name is not one of the plain numbers, and assignParameter goes on to the
// directions and choices.
float* numberField(CieSkyEnvironment& n, const std::string& name)
{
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
    if (name == "lz")
        return &n.zenithLuminance;
    return nullptr;
}

// A zero vector comes back unchanged instead of being divided by zero.
GableMath::Vec3<float> normalizedIfPositive(const GableMath::Vec3<float>& v)
{
    const float l = v.length();
    return l > 0.f ? v / l : v;
}
} // namespace

// --- the shared sky map ------------------------------------------------------

void SkyLuminanceMap::buildFrame(Vec3f* z, const Vec3f& sun)
{
    *z = unitZenith(*z);
    // The normalised zenith is both kept here and handed back through z, so that the caller can
    // use the very axis the map is built on.
    zenith = *z;
    // With y = zenith x sun, the x axis y x zenith is the sun's direction with its vertical part
    // removed. Azimuth 0, and with it column 0 of the map, therefore faces the sun.
    Vec3f y = zenith.cross(sun);
    if (y.length() > 0.f) {
        y = y / y.length();
    } else {
        // With the sun at the zenith or exactly opposite, the cross product vanishes and any
        // horizontal axis will do. Both candidates are perpendicular to the zenith, and the
        // comparison picks one that is not zero: a zenith of (0, 0, 1) gives y = (-1, 0, 0).
        y = zenith.x * zenith.x < zenith.y * zenith.y ? Vec3f(0.f, -zenith.z, zenith.y)
                                                      : Vec3f(-zenith.z, 0.f, zenith.x);
        y = normalizedIfPositive(y);
    }
    yAxis = y;
    xAxis = normalizedIfPositive(yAxis.cross(zenith));
}

SkyLuminanceMap::Vec3f SkyLuminanceMap::direction(float s, float phi) const
{
    // s is the sine of the elevation, so r is its cosine. The max keeps rounding just above s = 1
    // from giving the root of a negative number.
    const float r = std::sqrt(std::max(0.f, 1.f - s * s));
    return zenith * s + (xAxis * std::cos(phi) + yAxis * std::sin(phi)) * r;
}

double SkyLuminanceMap::build(const std::function<float(const Vec3f&)>& luminance)
{
    // Rows are evenly spaced in elevation, from the horizon at row 0 to the zenith at the last
    // row. Their sines are stored because equal steps in sine cover equal solid angles.
    rowSines.resize(mapHeight);
    for (uint32_t r = 0; r < mapHeight; ++r)
        rowSines[r] = r == 0 ? 0.f : float(std::sin(double(r) * (M_PI / 2.0) / double(mapHeight - 1)));

    rowDistributions.clear();
    rowDistributions.reserve(mapHeight);
    rowTotals.assign(mapHeight, 0.f);
    for (uint32_t r = 0; r < mapHeight; ++r) {
        rowDistributions.emplace_back(int(mapWidth));
        DiscreteDistribution<void>& row = rowDistributions.back();
        for (uint32_t k = 0; k < mapWidth; ++k) {
            const float phi = kTwoPi * float(k) / float(mapWidth);
            float l = luminance(direction(rowSines[r], phi));
            // One NaN or infinity would spoil every later entry of the row's cumulative table, so
            // such values, like negative ones, count as black.
            if (!(l >= 0.f && l <= std::numeric_limits<float>::max()))
                l = 0.f;
            row.insertElement(l);
        }
        rowTotals[r] = float(row.totalWeight());
    }

    bandSelector = DiscreteDistribution<void>(int(mapHeight - 1));
    bandSlopes.assign(mapHeight - 1, 0.f);
    for (uint32_t j = 0; j + 1 < mapHeight; ++j) {
        // A and B are the mean luminances of the two rows bounding the band. The band's weight is
        // its solid angle, 2 pi ds, times their mean, so the weights add up to the integral over
        // the hemisphere. A constant luminance of 1 gives 2 pi, and thus a densityFactor of 1 / (2
        // pi).
        const float A = rowTotals[j] / float(mapWidth);
        const float B = rowTotals[j + 1] / float(mapWidth);
        const float ds = rowSines[j + 1] - rowSines[j];
        bandSelector.insertElement(2.f * ds * kPi * (A + B) * 0.5f);
        // A band between two black rows is never chosen (weight 0); a flat
        // profile keeps its sampling defined all the same.
        bandSlopes[j] = A + B > 0.f ? (A - B) / (A + B) : 0.f;
    }
    const float total = float(bandSelector.totalWeight());
    densityFactor = isPositiveFinite(total) ? 1.f / total : 0.f;
    return bandSelector.totalWeight();
}

float SkyLuminanceMap::valuePix(int col, int row) const
{
    const DiscreteDistribution<void>& d = rowDistributions[static_cast<size_t>(row)];
    const double total = d.totalWeight();
    if (!(total > 0.0))
        return 0.f;
    // Takes a texel's luminance back out of the cumulative table as the difference of neighbouring
    // entries, so no second copy of the map is stored. The test above avoids 0 / 0 in a black row.
    const std::vector<float>& cum = d.cumulativeTable();
    const float weight = cum[static_cast<size_t>(col) + 1] - cum[static_cast<size_t>(col)];
    return float(double(rowTotals[static_cast<size_t>(row)]) * (double(weight) / total));
}

float SkyLuminanceMap::valueG(float u, float s) const
{
    s = std::clamp(s, 0.f, 1.f);
    // The row is only guessed from the elevation and then bracketed by the
    // rows' sines, so an approximate arc sine serves.
    const float elevation = s >= 1.f ? kHalfPi : FastMath::asin(s);
    int e = int(std::floor(float(mapHeight - 1) * elevation * (2.f / kPi)));
    e = std::clamp(e, 0, int(mapHeight - 1));
    // The float row index can land one row off the bracket of s.
    while (e > 0 && rowSines[size_t(e)] > s)
        --e;
    while (e + 1 < int(mapHeight) && rowSines[size_t(e + 1)] <= s)
        ++e;
    int e1 = e;
    float m = 0.f;
    // After the two walks, s lies at or above row e and strictly below row e + 1, so the divisor
    // is positive and m stays below 1. At the last row there is no upper neighbour, and m remains
    // 0.
    if (e + 1 < int(mapHeight)) {
        e1 = e + 1;
        m = (s - rowSines[size_t(e)]) / (rowSines[size_t(e1)] - rowSines[size_t(e)]);
    }
    // Only the fraction of u counts, so u = -0.25 reads the same place as 0.75. Column k sits at
    // exactly u = k / mapWidth, without a half-texel shift.
    const float w = (u - std::floor(u)) * float(mapWidth);
    const float fw = std::floor(w);
    // For a tiny negative u the fraction can round up to 1, which makes fw equal to mapWidth; the
    // modulo brings it back to column 0. Column c1 wraps likewise, closing the seam.
    const int c0 = int(fw) % int(mapWidth);
    const int c1 = (c0 + 1) % int(mapWidth);
    const float t = w - fw;
    return (1.f - t) * (1.f - m) * valuePix(c0, e) + t * (1.f - m) * valuePix(c1, e) +
           (1.f - t) * m * valuePix(c0, e1) + t * m * valuePix(c1, e1);
}

SkyLuminanceMap::Vec3f SkyLuminanceMap::sample(AbstractSampler* sampler, float* pdf) const
{
    if (!(densityFactor > 0.f)) {
        // A black sky is never chosen as a light; answer with a valid
        // direction of density 0.
        if (pdf)
            *pdf = 0.f;
        return zenith;
    }
    // One number serves twice: it selects the band, and what is then in r1 places the direction
    // within that band.
    float r1 = float(sampler->next());
    const int j = bandSelector.sample(&r1, nullptr);
    const float k = bandSlopes[size_t(j)];
    float t = r1;
    if (k != 0.f) {
        // Inverts the integral of a density running linearly from 1 + k at the lower row to 1 - k
        // at the upper one, by solving (1 + k) t - k t^2 = r1. Row means 3 and 1 give k = 0.5, and
        // r1 = 0.5 then gives t = (1.5 - sqrt(1.25)) / 1 = 0.38, nearer the brighter row. For k =
        // 0 the formula would divide by zero, and t is simply r1.
        const float kp = k + 1.f;
        t = (kp - std::sqrt(std::max(0.f, kp * kp - 4.f * k * r1))) / (2.f * k);
    }
    const float s = (1.f - t) * rowSines[size_t(j)] + t * rowSines[size_t(j + 1)];
    float r2 = float(sampler->next());
    const int row = sampler->branchingTest((k + 1.f) * 0.5f) ? j : j + 1;
    const int col = rowDistributions[size_t(row)].sample(&r2, nullptr);
    // For column 0 the result can be slightly negative; valueG wraps it, and the sine and cosine
    // in direction() are periodic anyway.
    const float u = CieSkyEnvironment::bilinearSamplingFunc(r2, col) / float(mapWidth);
    if (pdf)
        *pdf = valueG(u, s) * densityFactor;
    return direction(s, kTwoPi * u);
}

float SkyLuminanceMap::probability(const Vec3f& dir) const
{
    const float h = dir.dot(zenith);
    if (!(h > 0.f) || !(densityFactor > 0.f))
        return 0.f;
    // The azimuth uses the axes from buildFrame, and valueG wraps a negative fraction of a turn.
    const float u = FastMath::atan2Turns(dir.dot(yAxis), dir.dot(xAxis));
    return valueG(u, h) * densityFactor;
}

// --- the CIE sky ---------------------------------------------------------------

const std::vector<std::string>& CieSkyEnvironment::skyCodes()
{
    // The position in this list is the sky type number, and types 1 to 15 index kPresets after
    // subtracting 1. The order must not change.
    static const std::vector<std::string> codes = {"ms", "t1", "t2",  "t3",  "t4",  "t5",  "t6",  "t7",
                                                   "t8", "t9", "t10", "t11", "t12", "t13", "t14", "t15"};
    return codes;
}

CieSkyEnvironment::CieSkyEnvironment(const std::string& name) : DeclaredNode(name)
{
    std::shared_ptr<AbstractSceneNode> base;
    if (auto d65 = BaseSpectra::get(BaseSpectra::D65)) {
        // The spectrum is cloned so that renaming it to "base" leaves the one BaseSpectra handed
        // out untouched.
        base.reset(d65->clone());
        base->setName("base");
    }
    if (base)
        addChild(base, false);
    else
        addChild("spectrum", "base");
    // Brings a to e in line with the initial sky type.
    assignPreset();
}

void CieSkyEnvironment::declareParameters(Declaration& decl)
{
    // Each setter passes its own name to assignParameter, which keeps all checking of values in
    // one place.
    auto setter = [](const std::string& name) {
        return [name](CieSkyEnvironment& n, const Value& v) { return n.assignParameter(name, v); };
    };
    auto real = [&](const char* name, float CieSkyEnvironment::*field, double min, double max, uint32_t decimals) {
        decl.customValue(Parameter(Parameter::Real_t{}, name, 0.0, min, max, decimals, "", 0.0, 0.0),
                         [field](const CieSkyEnvironment& n, Parameter& p) { p.assignReal(double(n.*field)); },
                         setter(name));
    };
    declareSkyDirection(decl, "sunpos", &CieSkyEnvironment::sunDirection);
    declareSkyDirection(decl, "zenith", &CieSkyEnvironment::zenith);
    real("lz", &CieSkyEnvironment::zenithLuminance, 1e-30, 1e30, 2);
    decl.customValue(Parameter(Parameter::Choice_t{}, "mode", 0, {"preset", "tuned"}),
                     [](const CieSkyEnvironment& n, Parameter& p) { p.assignChoiceIndex(n.mode); }, setter("mode"))
        .conditional({{"skytype"}, {"a", "b", "c", "d", "e"}});
    decl.customValue(Parameter(Parameter::Choice_t{}, "skytype", 5, skyCodes()),
                     [](const CieSkyEnvironment& n, Parameter& p) { p.assignChoiceIndex(n.skyType); },
                     setter("skytype"));
    real("a", &CieSkyEnvironment::a, -5, 5, 3);
    real("b", &CieSkyEnvironment::b, -10, 10, 3);
    real("c", &CieSkyEnvironment::c, 0, 25, 3);
    real("d", &CieSkyEnvironment::d, -10, 0, 3);
    real("e", &CieSkyEnvironment::e, -1, 5, 3);
}

bool CieSkyEnvironment::assignParameter(const std::string& name, const Value& v)
{
    if (float* field = numberField(*this, name)) {
        bool ok = false;
        const float x = v.toNumber<float>(&ok);
        if (!ok || std::isnan(x))
            return false;
        for (const Range& r : kRanges)
            // A zenith luminance of 0 or less would leave the sky black
            // without a word.
            if (name == r.name)
                *field = limitedNumber(name, x, r.min, r.max);
        return true;
    }
    if (name == "sunpos" || name == "zenith") {
        bool ok = false;
        (name == "sunpos" ? sunDirection : zenith) = skyDirection(v, &ok, name == "sunpos");
        return ok;
    }
    // Stores the choice alone; a to e keep their values when the mode changes.
    if (name == "mode") {
        const std::string text = v.toString(nullptr, 0, "\n");
        if (text == "preset")
            mode = Preset;
        else if (text == "tuned")
            mode = Tuned;
        else
            return false;
        return true;
    }
    if (name == "skytype") {
        const std::string text = v.toString(nullptr, 0, "\n");
        const std::vector<std::string>& codes = skyCodes();
        for (size_t i = 0; i < codes.size(); ++i)
            if (codes[i] == text) {
                skyType = int(i);
                // Overwrites a to e in either mode, so tuned values have to be set after the sky
                // type: a = 2 followed by "t1" leaves a = 4.
                assignPreset();
                return true;
            }
        bool ok = false;
        long long index = -1;
        // A number is accepted as text or as a list of one element. "7" and 7.9 both select type
        // 7, while a longer list leaves ok false and is refused.
        if (v.type() == Value::String || v.size() == 1) {
            switch (v.type()) {
            case Value::String:
                index = v.toNumber<int>(&ok);
                break;
            case Value::Int32List:
            case Value::Uint64List:
            case Value::FloatList:
            case Value::DoubleList: {
                // Truncated towards zero, and only then converted: a
                // number beyond the sky types (1e300) is refused as one
                // just past them, without a conversion out of range.
                const double x = std::trunc(v.toNumber<double>(&ok));
                ok = ok && x >= 0. && x < 16.;
                if (ok)
                    index = static_cast<long long>(x);
                break;
            }
            default:
                break;
            }
        }
        if (ok && index >= 0 && index < 16) {
            skyType = int(index);
            assignPreset();
            return true;
        }
        skyType = 5;
        return false;
    }
    return false;
}

void CieSkyEnvironment::assignPreset()
{
    // Type 0 has its own formula in luminance() and no row in kPresets, so a to e stay as they
    // are.
    if (skyType < 1 || skyType > 15)
        return;
    const SkyPreset& p = kPresets[skyType - 1];
    a = p.a;
    b = p.b;
    c = p.c;
    d = p.d;
    e = p.e;
}

float CieSkyEnvironment::f(float x) const
{
    // x is the cosine of the angle chi to the sun. With m_indicatrixFactor = c exp(d pi/2), the
    // middle term equals c (exp(d chi) - exp(d pi/2)), which vanishes at 90 degrees from the sun.
    // prepareType must set that factor before the first call.
    const float chi = FastMath::acos(x);
    return 1.f + m_indicatrixFactor * (std::exp(d * (chi - kHalfPi)) - 1.f) + e * x * x;
}

float CieSkyEnvironment::phi(float x) const
{
    // Avoids dividing by zero at the horizon. For negative b, as in all presets, the exponential
    // tends to 0 there, so 1 is also the limit.
    if (x == 0.f)
        return 1.f;
    return 1.f + a * std::exp(b / x);
}

float CieSkyEnvironment::luminance(const Vec3f& dir) const
{
    float h = dir.dot(zenith);
    h = h > 1.f ? 1.f : std::max(-1.f, h);
    if (h < 0.f)
        return 0.f;
    float l;
    if (skyType == 0) {
        // Runs linearly in the sine of the elevation from a third of the zenith luminance at the
        // horizon to all of it overhead: with 3 at the zenith, it is 2 at an elevation of 30
        // degrees and 1 at the horizon.
        l = zenithLuminance * (h * (2.f / 3.f) + 1.f / 3.f);
    } else {
        float cosChi = dir.dot(sunDirection);
        cosChi = cosChi > 1.f ? 1.f : std::max(-1.f, cosChi);
        l = f(cosChi) * phi(h) * m_luminanceScale;
    }
    // Tuned parameters can make the model negative or overflow; such a sky
    // is black there.
    return l >= 0.f && l <= std::numeric_limits<float>::max() ? l : 0.f;
}

// Maps x from [0, 1] to a tent-shaped density centred on column i and reaching one column to each
// side, the weight that linear interpolation gives a texel. x = 0.125 gives i - 0.5, 0.5 gives i,
// and 0.875 gives i + 0.5.
float CieSkyEnvironment::bilinearSamplingFunc(float x, int i)
{
    if (x <= 0.5f)
        return float(i) + std::sqrt(2.f * x) - 1.f;
    return float(i) + 1.f - std::sqrt(2.f * (1.f - x));
}

bool CieSkyEnvironment::prepareType(const PrepareData&) const
{
    const auto base = getEffectiveChild<AbstractSpectrum>("base");
    if (!base)
        return false;
    m_base = base.get();
    // The zenith indicatrix below is taken at the sun's angle to the zenith.
    auto* self = const_cast<CieSkyEnvironment*>(this);
    // luminance() reads the dot product with this member as a sine, so it needs unit length. The
    // cast is there because preparation is const.
    self->zenith = unitZenith(zenith);

    // The overcast sky does not depend on the sun.
    if (skyType != 0)
        warnSunBelowHorizon(name(), sunDirection.dot(zenith),
                            "the CIE general skies are made for a sun above it, and this one follows its formula with "
                            "the sun where it stands");
    // These factors scale the model to zenithLuminance at the zenith. For type 1 the indicatrix is
    // 1 and the gradation 1 + 4 exp(-0.7) = 2.99, so the horizon, where phi() is 1, gets about
    // 0.33 of the zenith value. The first line must precede the second, as f() uses it.
    m_indicatrixFactor = c * std::exp(d * kHalfPi);
    m_zenithIndicatrix = f(sunDirection.dot(zenith));
    m_zenithGradation = 1.f + a * std::exp(b);
    const float norm = m_zenithIndicatrix * m_zenithGradation;
    m_luminanceScale = isPositiveFinite(norm) ? zenithLuminance / norm : 0.f;
    if (skyType != 0 && !isPositiveFinite(m_luminanceScale))
        GABLE_LOG_WARN("CIE sky parameters give no positive luminance at the zenith; the sky is black");

    Vec3f z = zenith;
    m_map.buildFrame(&z, sunDirection);
    self->zenith = z;
    const double total = m_map.build([this](const Vec3f& dir) { return luminance(dir); });
    if (!(total > 0.0))
        GABLE_LOG_WARN("CIE sky has no luminance above the horizon; it is not sampled as a light");

    // Dividing by the spectrum's luminous power makes the luminance alone set the brightness: with
    // a power of 200 and a luminance of 1000, the spectrum is multiplied by 5.
    const float lum = m_base->luminousPower();
    m_baseFactor = isPositiveFinite(lum) ? 1.f / lum : 0.f;
    if (m_baseFactor == 0.f)
        GABLE_LOG_WARN("CIE sky base spectrum has no luminous power; the sky is black");
    return true;
}

void CieSkyEnvironment::addRadiance(StokesVectors* stokes, const Vec3f& dir, const Vec3f&) const
{
    if (!m_base)
        return;
    const float l = luminance(dir) * m_baseFactor;
    if (l > 0.f)
        stokes->addSource(0, m_base->packedValues(stokes->wavelengthCode & 0x1FFFFFFFu) * l);
}

float CieSkyEnvironment::approxAverageRadiantImportance() const
{
    if (!m_base || !(m_map.densityFactor > 0.f))
        return 0.f;
    // The map's total is an integral over the hemisphere, and dividing it by 4 pi averages it over
    // the whole sphere, with the lower half black. A constant luminance of 1 gives 2 pi / (4 pi) =
    // 0.5 before the spectrum's average is applied.
    return float(m_map.bandSelector.totalWeight()) * 0.25f * (1.f / kPi) * m_base->average() * m_baseFactor;
}

CieSkyEnvironment::Vec3f CieSkyEnvironment::sampleDirection(AbstractSampler* sampler, float* pdf) const
{
    return m_map.sample(sampler, pdf);
}

float CieSkyEnvironment::sampleProbability(const Vec3f& dir) const
{
    return m_map.probability(dir);
}
