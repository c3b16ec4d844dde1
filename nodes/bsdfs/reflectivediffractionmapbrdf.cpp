/*
 * Reflects light about half vectors drawn from an image, whose window grows or shrinks with
 * wavelength. prepareType turns the pixels into one table per row and a marginal table over the
 * rows, and has to succeed before the other scattering methods run. samplePdf picks a wavelength
 * lane, draws a half vector through mapSampleHpdf and mirrors the from-direction about it. pdf
 * averages the density over the lanes that could have been picked, while multiply weighs each lane
 * by its own density and then applies the interface law.
 */
#include "nodes/bsdfs/reflectivediffractionmapbrdf.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/preparedata.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/images/abstractimage.h"
#include "nodes/interfacelaws/simpleinterfacelaw.h"
#include "nodes/media/abstractmedium.h"
#include "textures/texturedata.h"

using GableTypes::Value;

namespace {

using Vec3f = GableMath::Vec3<float>;

Vec3f normalizedOrSelf(const Vec3f& v)
{
    const float l = v.length();
    return l > 0.f ? v / l : v;
}

// Ties a parameter name to its member, so that declaring and assigning share one table. fallback
// is both the declared default and the value restored on bad input; it has to agree with the
// member's initialiser in the class.
struct Real
{
    const char* name;
    float ReflectiveDiffractionMapBrdf::*field;
    float fallback;
};

constexpr Real reals[] = {
    {"theta_max", &ReflectiveDiffractionMapBrdf::thetaMax, 10.f},
    {"dispersion_power", &ReflectiveDiffractionMapBrdf::dispersionPower, 1.f},
    {"lambda_map", &ReflectiveDiffractionMapBrdf::lambdaMap, 3.9e-7f},
    {"lambda_min", &ReflectiveDiffractionMapBrdf::lambdaMin, 2.5e-7f},
    {"lambda_max", &ReflectiveDiffractionMapBrdf::lambdaMax, 2.5e-6f},
};

} // namespace

ReflectiveDiffractionMapBrdf::ReflectiveDiffractionMapBrdf(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<SimpleInterfaceLaw>("intlaw"), false);
    addChild("image", "map");
}

void ReflectiveDiffractionMapBrdf::declareParameters(Declaration& d)
{
    // Matched to reals by index, so a new parameter needs an entry at the same place in both
    // tables. The wavelength limits pass through float so that a float member set to 2.5e-7f
    // equals its limit exactly.
    const struct
    {
        double min, max;
        uint32_t decimals;
        const char* unit;
    } ranges[] = {{0.5, 89.0, 3, "deg"},
                  {0.0, 1e20, 4, ""},
                  {double(2.5e-7f), double(2.5e-6f), 4, "m"},
                  {double(2.5e-7f), double(2.5e-6f), 4, "m"},
                  {double(2.5e-7f), double(2.5e-6f), 4, "m"}};
    for (size_t i = 0; i < std::size(reals); ++i) {
        // A copy, because the lambdas capture it by value and are used after this loop pass ends.
        const Real r = reals[i];
        d.customValue(Parameter(Parameter::Real_t{}, r.name, double(r.fallback), ranges[i].min, ranges[i].max,
                                ranges[i].decimals, ranges[i].unit),
                      [r](const ReflectiveDiffractionMapBrdf& b, Parameter& p) { p.assignReal(b.*(r.field)); },
                      [r](ReflectiveDiffractionMapBrdf& b, const Value& v) { return b.assignParameter(r.name, v); });
    }
}

bool ReflectiveDiffractionMapBrdf::assignParameter(const std::string& name, const Value& value)
{
    for (const Real& r : reals) {
        if (name != r.name)
            continue;
        bool ok = false;
        const float v = value.toNumber<float>(&ok);
        this->*(r.field) = ok ? v : r.fallback;
        return ok;
    }
    return false;
}

bool ReflectiveDiffractionMapBrdf::setParameter(const std::string& name, const Value& value)
{
    if (name != "polarized")
        return DeclaredNode::setParameter(name, value);
    if (!value.toBool())
        GABLE_LOG_WARN("polarized=\"false\" for specular materials is obsolete and not supported anymore");
    return true;
}

bool ReflectiveDiffractionMapBrdf::prepareType(const PrepareData& data) const
{
    intlaw = getEffectiveChild<AbstractInterfaceLaw>("intlaw").get();
    if (!intlaw)
        return false;
    sceneLo = float(data.minWavelength());
    sceneHi = float(data.maxWavelength());
    const auto image = getEffectiveChild<AbstractImage>("map");
    const AbstractTextureData* store = image ? image->textureData() : nullptr;
    width = store ? store->width : 0;
    height = store ? store->height : 0;
    if (width == 0 || height == 0) {
        // Both sizes are cleared even if only one was zero, because valueG tests width alone to
        // recognise an empty map.
        width = height = 0;
        GABLE_LOG_ERROR("Reflective diffraction map BRDF {} has no \"map\" image with pixels", name());
        return false;
    }
    marginal = TableDistribution1D(int(height));
    // The tables start afresh on each preparation; appending to the old ones would mix in the
    // previous pixels.
    rows.assign(height, TableDistribution1D(int(width)));
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x)
            rows[y].appendValue(store->getChannel(x, y, 0));
        marginal.appendValue(rows[y].totalImportance());
    }
    // The map stays a child: a scene written after rendering keeps its
    // pattern, and preparing it again builds the same tables.
    halfX = float(std::tan(double(thetaMax) * 3.141592653589793 / 180.0 * 0.5));
    // The window keeps the map's aspect ratio: 10 degrees gives halfX = tan(5 degrees) = 0.0875,
    // and a map of 200 by 100 pixels then has halfY = 0.0437.
    halfY = halfX * float(height) / float(width);
    return true;
}

bool ReflectiveDiffractionMapBrdf::polarized() const { return intlaw != nullptr; }

float ReflectiveDiffractionMapBrdf::decay(const Bounce& bounce, const Vec3f& v, bool) const
{
    return intlaw->decay(bounce.shaderContext(), false, std::min(std::fabs(v.z), 1.f), false);
}

float ReflectiveDiffractionMapBrdf::spreadFactor(float lambda) const
{
    // At twice lambda_map a power of 1 gives 0.5, and dividing the window by that doubles its
    // width. A power of 0 gives 1 at every wavelength.
    return std::pow(lambdaMap / lambda, dispersionPower);
}

bool ReflectiveDiffractionMapBrdf::isRayToBeKilled(float lambda) const
{
    // Only multiply applies this. samplePdf can still pick such a lane, so pdf has to keep
    // counting it.
    return dispersionPower != 0.f && (lambda < lambdaMin || lambda > lambdaMax);
}

float ReflectiveDiffractionMapBrdf::laneWavelength(const Bounce& bounce, int k) const
{
    // The lane number fills the top three bits, and the shared lower 29 place every lane at the
    // same offset within its eighth of the scene range. From 380 to 780 nm, lane 4 with lower bits
    // of 0 lies halfway, at 580 nm.
    const uint32_t c = k < 0 ? bounce.wavelengthCode : (uint32_t(k) << 29) + (bounce.wavelengthCode & 0x1fffffffu);
    return float(double(sceneLo) + (double(sceneHi) - double(sceneLo)) * double(float(c)) * (1.0 / 4294967296.0));
}

float ReflectiveDiffractionMapBrdf::upperRowWeight(unsigned i, float f, unsigned* j) const
{
    *j = std::min(i + 1, height - 1);
    const float Ti = rows[i].totalImportance();
    const float Tj = rows[*j].totalImportance();
    // The blend is weighted by row totals as well as by f: totals of 1 and 3 at f = 0.5 give w =
    // 1.5 / 2 = 0.75. On the last row j equals i, so the row blends with itself.
    const float d = (1.f - f) * Ti + f * Tj;
    return d != 0.f ? f * Tj / d : 0.f;
}

float ReflectiveDiffractionMapBrdf::valueG(float x, float y) const
{
    if (width == 0)
        return 0.f;
    float f = 0.f;
    const unsigned i = marginal.segmentIndex(y, &f);
    unsigned j = 0;
    const float Ti = rows[i].totalImportance();
    const float Tj = rows[std::min(i + 1, height - 1)].totalImportance();
    if ((1.f - f) * Ti + f * Tj == 0.f)
        return 0.f;
    const float w = upperRowWeight(i, f, &j);
    return ((1.f - w) * rows[i].pdf(x) + w * rows[j].pdf(x)) * marginal.pdf(y);
}

GableMath::Vec3<float> ReflectiveDiffractionMapBrdf::mapSampleHpdf(float u1, float u2, const ShaderContext&,
                                                                   float spread) const
{
    unsigned i = 0, j = 0;
    float f = 0.f;
    const float y = marginal.sampleBilinear(u2, nullptr, &i, &f);
    const float w = upperRowWeight(i, f, &j);
    float x;
    // u1 first picks the row and is then stretched back over the unit interval to pick the column.
    // With w = 0.75, 0.3 goes to row j as 0.4, and 0.9 goes to row i as 0.6.
    if (w > 0.f && u1 < w)
        x = rows[j].sampleBilinear(u1 / w, nullptr, nullptr, nullptr);
    else
        x = rows[i].sampleBilinear(w < 1.f ? (u1 - w) / (1.f - w) : 0.f, nullptr, nullptr, nullptr);
    Vec3f h;
    h.x = (2.f * x - 1.f) * halfX / spread;
    h.y = (2.f * y - 1.f) * halfY / spread;
    h.z = std::sqrt(1.f - h.x * h.x - h.y * h.y); // NaN outside the unit disc: no half vector
    return h;
}

float ReflectiveDiffractionMapBrdf::hpdf(const Bounce&, const Vec3f& h, float lambda) const
{
    const float s = spreadFactor(lambda);
    const float bX = halfX / s, bY = halfY / s;
    if (!(bX > 0.f) || !(bY > 0.f))
        return 0.f;
    const float x = h.x / bX, y = h.y / bY;
    if (!(x >= -1.f && x <= 1.f && y >= -1.f && y <= 1.f))
        return 0.f;
    // valueG is a density over the unit square; dividing by the window's area, 4 bX bY, converts
    // it to one over h.x and h.y.
    return valueG(0.5f * x + 0.5f, 0.5f * y + 0.5f) / (4.f * bX * bY);
}

void ReflectiveDiffractionMapBrdf::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const float u1 = float(sampler->next());
    const float u2 = float(sampler->next());
    float lambda;
    if (dispersionPower != 0.f) {
        // Three even choices give each of the eight lanes a probability of 1/8, the factor pdf
        // averages with. Without dispersion all lanes share one window, so one wavelength is
        // enough.
        int k = 0;
        for (int bit = 0; bit < 3; ++bit)
            k |= sampler->branchingTest(0.5) ? (1 << bit) : 0;
        lambda = laneWavelength(*bounce, k);
    } else {
        lambda = laneWavelength(*bounce, -1);
    }
    const Vec3f h = mapSampleHpdf(u1, u2, bounce->shaderContext(), spreadFactor(lambda));
    const Vec3f from = fromT(*bounce);
    const Vec3f to = h * (2.f * h.dot(from)) - from;
    // A NaN half vector from mapSampleHpdf makes to.z NaN as well; the comparison is then false
    // and the sample is absorbed.
    if (to.z > 0.f) {
        setToT(bounce, to);
        bounce->directionState = NonSpecular;
    } else {
        bounce->directionState = Absorbed;
    }
}

float ReflectiveDiffractionMapBrdf::pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool) const
{
    if (bounce.directionState != NonSpecular)
        return 0.f;
    const Vec3f h = normalizedOrSelf(from + to);
    const float o = std::max(0.f, h.dot(from));
    if (!(o > 0.f) || !(from.z * to.z > 0.f))
        return 0.f;
    // hpdf is a density over the (h.x, h.y) plane, where sampling draws the
    // half vector; over solid angle it gains the factor h.z.
    const float toSolidAngle = std::fabs(h.z) / (4.f * o);
    if (dispersionPower == 0.f)
        return hpdf(bounce, h, laneWavelength(bounce, -1)) * toSolidAngle;
    float sum = 0.f;
    for (int k = 0; k < 8; ++k)
        sum += hpdf(bounce, h, laneWavelength(bounce, k));
    return sum * 0.125f * toSolidAngle;
}

void ReflectiveDiffractionMapBrdf::multiply(StokesVectors* sv, const Bounce& bounce) const
{
    if (bounce.directionState != NonSpecular || !(bounce.kEt.z * bounce.kLt.z > 0.f)) {
        setZero(sv);
        return;
    }
    const Vec3f h = normalizedOrSelf(bounce.kEt + bounce.kLt);
    const float c = std::clamp(h.dot(bounce.kLt), 0.f, 1.f);
    if (!(c > 0.f)) {
        setZero(sv);
        return;
    }
    // The larger of the two cosines is used so that swapping kEt and kLt leaves this factor
    // unchanged.
    sv->scale /= std::max(std::fabs(bounce.kEt.z), std::fabs(bounce.kLt.z));
    SSVec value(0.f);
    for (int k = 0; k < 8; ++k) {
        const float lambda = laneWavelength(bounce, k);
        // Lanes have windows of different sizes under dispersion, so the same h may fall inside
        // one and outside another.
        value[k] = isRayToBeKilled(lambda) ? 0.f : hpdf(bounce, h, lambda) / (4.f * c);
    }
    sv->multiply(value);
    const uint32_t code = bounce.wavelengthCode & 0x1fffffffu;
    const SSVec n = bounce.frontMedium ? bounce.frontMedium->packedN(code) : SSVec(1.f);
    AbstractInterfaceLaw::SDParams sd;
    sd.etaI = n;
    sd.etaT = n;
    sd.kx = n * std::sqrt(std::max(0.f, 1.f - c * c));
    sd.ky = SSVec(0.f);
    sv->multiply(intlaw->muellerR(sd, bounce.shaderContext(), false));
}
