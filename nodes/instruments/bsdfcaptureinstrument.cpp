/*
 * Measures how a surface at one spot scatters light and lays the result out as an image.
 * Parameters choose the tile size and the number of incident directions. prepareType then builds
 * an orthonormal frame and, through buildTables, the incident directions with their weights, and
 * postInit uses that frame to find the media on both sides. Rays go out through sampleLens, or
 * setDirection followed by setLightPoint, and meet a uniform environment of radiance 1 from
 * environmentOverride. queuePixels turns each light sample into local directions and picks an
 * image block, and queuePixels2 picks the pixel and scales the value to a BSDF.
 */
#include "nodes/instruments/bsdfcaptureinstrument.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/bounce.h"
#include "core/lightsample.h"
#include "core/pixqueue.h"
#include "core/samplers/abstractsampler.h"
#include "core/scene.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/media/abstractmedium.h"
#include "nodes/outputs/abstractoutput.h"
#include "nodes/sensors/abstractsensor.h"
#include "nodes/spectra/abstractspectrum.h"

namespace
{
using Vec3f = GableMath::Vec3<float>;
constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.2831855f;
constexpr float invTwoPi = 0.15915494f;
constexpr float invFourPi = 0.07957747f;

// Ties away from zero, just short of a half.
int roundBin(float x)
{
    // Just short of a half matters for 0.49999997: adding 0.5 in float would give 1 and land in
    // bin 1, while this sum stays at 0.99999994 and is truncated to 0. An exact 2.5 still reaches
    // 3.
    return static_cast<int>(std::trunc(x + 0.49999997f * (x > 0.f ? 1.f : (x < 0.f ? -1.f : 0.f))));
}

int indexOf(const std::vector<std::string>& names, const GableTypes::Value& value)
{
    bool ok = false;
    const std::string text = value.toString(&ok, 0, "\n");
    if (!ok)
        return -1;
    const auto it = std::find(names.begin(), names.end(), text);
    return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

// A zero vector, or one whose length is NaN, fails the comparison and gives the fallback, so there
// is no division by zero.
Vec3f normalizedOr(const Vec3f& v, const Vec3f& fallback)
{
    const float l = v.length();
    return l > 0.f ? v / l : fallback;
}

// One row of the size table: tile size and elevation rows per intent.
struct SizeRow
{
    int tile[2];
    int theta[2];
};
constexpr SizeRow sizeTable[5] = {
    {{48, 64}, {48, 32}}, {{80, 128}, {80, 32}}, {{128, 256}, {128, 32}}, {{192, 512}, {192, 32}}, {{320, 1024}, {320, 32}},
};

// Stores a choice as its index in the list of names, so the order of the names must match the mode
// constants and the rows of sizeTable. An unknown text returns false and leaves the field alone.
// With resize set, the tile size and row count follow at once.
template <int BsdfCaptureInstrument::*field>
void choiceParameter(NodeDeclaration<BsdfCaptureInstrument>& d, const char* name,
                     const std::vector<std::string>& (*names)(), bool resize)
{
    d.customValue(Parameter(Parameter::Choice_t{}, name, 0, names()),
                  [](const BsdfCaptureInstrument& n, Parameter& p) { p.assignChoiceIndex(n.*field); },
                  [names, resize](BsdfCaptureInstrument& n, const GableTypes::Value& v) {
                      const int i = indexOf(names(), v);
                      if (i < 0)
                          return false;
                      n.*field = i;
                      if (resize)
                          n.updateSize();
                      return true;
                  });
}

// A value that is no number still writes the fallback into the field, although the setter reports
// false.
template <float AbstractInstrument::*field>
void wavelengthParameter(NodeDeclaration<BsdfCaptureInstrument>& d, const char* name, double fallback)
{
    d.customValue(Parameter(Parameter::Real_t{}, name, fallback, 1e-9, 0.001, 2, ""),
                  [](const BsdfCaptureInstrument& n, Parameter& p) { p.assignReal(n.*field); },
                  [fallback](BsdfCaptureInstrument& n, const GableTypes::Value& v) {
                      bool ok = false;
                      double x = v.toNumber<double>(&ok);
                      x = ok ? std::clamp(x, 1e-9, 0.001) : fallback;
                      n.*field = static_cast<float>(x);
                      return ok;
                  }).rangeChecked();
}
} // namespace

const std::vector<std::string>& BsdfCaptureInstrument::intentCodes()
{
    static const std::vector<std::string> names{"photometry", "rendering"};
    return names;
}
const std::vector<std::string>& BsdfCaptureInstrument::modeCodes()
{
    static const std::vector<std::string> names{"disabled", "symmetrical", "asymmetrical"};
    return names;
}
const std::vector<std::string>& BsdfCaptureInstrument::resolutionCodes()
{
    static const std::vector<std::string> names{"tiny", "small", "medium", "large", "huge"};
    return names;
}
const std::vector<std::string>& BsdfCaptureInstrument::anisotropyCodes()
{
    static const std::vector<std::string> names{"none", "soft", "medium", "sharp", "extreme"};
    return names;
}
const std::vector<std::string>& BsdfCaptureInstrument::anisoSymCodes()
{
    static const std::vector<std::string> names{"none", "tangent", "both"};
    return names;
}

BsdfCaptureInstrument::BsdfCaptureInstrument(const std::string& name) : DeclaredNode(name)
{
    updateSize();
}

void BsdfCaptureInstrument::declareParameters(Declaration& d)
{
    wavelengthParameter<&AbstractInstrument::m_wlMin>(d, "wlmin", 3.8e-7);
    wavelengthParameter<&AbstractInstrument::m_wlMax>(d, "wlmax", 7.8e-7);
    d.vector("pos", &BsdfCaptureInstrument::m_pos, false);
    d.vector("normal", &BsdfCaptureInstrument::m_normal, true);
    d.vector("tangent", &BsdfCaptureInstrument::m_tangent, true);
    choiceParameter<&BsdfCaptureInstrument::m_intent>(d, "intent", &intentCodes, true);
    d.real("spotradius", &BsdfCaptureInstrument::m_spotRadius).range(0.000001, 1000000).decimals(2).unit("m");
    choiceParameter<&BsdfCaptureInstrument::m_reflection>(d, "reflection", &modeCodes, false);
    choiceParameter<&BsdfCaptureInstrument::m_transmission>(d, "transmission", &modeCodes, false);
    choiceParameter<&BsdfCaptureInstrument::m_resolutionCode>(d, "resolution", &resolutionCodes, true);
    choiceParameter<&BsdfCaptureInstrument::m_anisotropy>(d, "anisotropy", &anisotropyCodes, false);
    choiceParameter<&BsdfCaptureInstrument::m_anisoSym>(d, "aniso_sym", &anisoSymCodes, false);
}

// Aliases are resolved first, by calling this method again under the listed name; what is left
// goes to the declaration. An unknown name returns false because handled stays false.
bool BsdfCaptureInstrument::setParameter(const std::string& name, const GableTypes::Value& value)
{
    // Names older documents use, and settings that are read but not listed.
    if (name == "up")
        return setParameter("tangent", value);
    if (name == "forwards")
        return setParameter("normal", value);
    // One mode switches the other off, so the last "mode" set decides both fields.
    if (name == "mode") {
        bool ok = false;
        const std::string text = value.toString(&ok, 0, "\n");
        if (ok && text == "reflection") {
            m_reflection = ModeSymmetrical;
            m_transmission = ModeDisabled;
            return true;
        }
        if (ok && text == "transmission") {
            m_reflection = ModeDisabled;
            m_transmission = ModeSymmetrical;
            return true;
        }
        return false;
    }
    // Takes the index as a number instead of a name: 1.9 is truncated to 1 (tangent), and 7 is
    // clamped to 2 (both).
    if (name == "aniso_sym_axis") {
        bool ok = false;
        const double v = value.toNumber<double>(&ok);
        if (ok)
            m_anisoSym = static_cast<int>(std::clamp(v, 0.0, 2.0));
        return ok;
    }
    auto boolean = [&](bool* field) {
        bool ok = false;
        const bool b = value.toBool(&ok);
        if (ok)
            *field = b;
        return ok;
    };
    if (name == "removespecular")
        return boolean(&m_removeSpecular);
    if (name == "sym_tangent")
        return boolean(&m_symTangent);
    if (name == "sym_bitangent")
        return boolean(&m_symBitangent);
    // Zero or a negative number is accepted but leaves the shutter as it was; queuePixels2 divides
    // by it.
    if (name == "shutter") {
        bool ok = false;
        const double v = value.toNumber<double>(&ok);
        if (ok && v > 0.0)
            m_shutter = static_cast<float>(v);
        return ok;
    }
    bool handled = false;
    const bool ok = declaration().set(*this, name, value, &handled);
    return handled && ok;
}

void BsdfCaptureInstrument::updateSize()
{
    const SizeRow& row = sizeTable[std::clamp(m_resolutionCode, 0, 4)];
    const int intent = std::clamp(m_intent, 0, 1);
    m_tileSize = row.tile[intent];
    m_thetaCount = row.theta[intent];
}

// Number of azimuth columns kept after folding by symmetry, including the columns on the mirror
// axes. With L = 8, tangent symmetry keeps columns 0 to 4 (5) and both symmetries keep 0 to 2 (3);
// L = 1 gives 1 in every case.
int BsdfCaptureInstrument::getStoredIncidentPhi() const
{
    const int L = getActualIncidentPhi();
    switch (m_anisoSym) {
    case 1: return L / 2 + 1;
    case 2: return L / 4 + 1;
    default: return L;
    }
}

// Ignores the requested size, since the layout fixes it. Reflection takes one block per mode step
// (0, 1, 2), and transmission takes 0, 1 or 4, as its asymmetrical mode keeps two incident sides
// in two direction orders. Tiny photometry with one azimuth and symmetrical reflection gives 48 x
// 2304 pixels.
std::pair<int, int> BsdfCaptureInstrument::activeResolution(int, int) const
{
    const int blocks = m_reflection + m_transmission * m_transmission;
    // The products are formed in 64 bits and capped, so an excessive size saturates instead of
    // wrapping to a small or negative one.
    const int64_t width = int64_t(m_tileSize) * getStoredIncidentPhi() * blocks;
    const int64_t height = int64_t(m_tileSize) * m_thetaCount;
    return {static_cast<int>(std::min<int64_t>(width, INT32_MAX)), static_cast<int>(std::min<int64_t>(height, INT32_MAX))};
}

bool BsdfCaptureInstrument::measuresSomething() const
{
    if (m_reflection + m_transmission == 0) {
        GABLE_LOG_ERROR("BSDF Capture instrument must either have reflection or transmission enabled");
        return false;
    }
    return true;
}

bool BsdfCaptureInstrument::prepareClass(const PrepareData& data) const
{
    // Without a mode the result has no blocks and no pixels: that is the
    // reason to report, before the family checks the result's size.
    return measuresSomething() && AbstractInstrument::prepareClass(data);
}

// Writes the normalised frame back into the members, because ray generation, the environment and
// the binning all take dot products with it and need unit, mutually perpendicular axes. The
// tangent given is only a hint: its part along the normal is dropped.
bool BsdfCaptureInstrument::prepareType(const PrepareData&) const
{
    if (!measuresSomething())
        return false;
    const Vec3f N = normalizedOr(m_normal, Vec3f(1.f, 0.f, 0.f));
    Vec3f B = N.cross(m_tangent);
    if (B.length() > 0.f)
        B = B / B.length();
    else if (N.y * N.y > N.x * N.x)
        B = normalizedOr(Vec3f(0.f, -N.z, N.y), Vec3f(0.f, 1.f, 0.f));
    else
        B = normalizedOr(Vec3f(-N.z, 0.f, N.x), Vec3f(0.f, 1.f, 0.f));
    const Vec3f T = normalizedOr(B.cross(N), Vec3f(0.f, 0.f, 1.f));
    m_normal = N;
    m_bitangent = B;
    m_tangent = T;

    if (!m_sensor) {
        GABLE_LOG_ERROR("Wrong sensor");
        return false;
    }
    // Each channel is divided by the integral of its spectrum; a missing spectrum or a zero
    // integral gets factor 0, so that channel reads 0 rather than infinity.
    m_channelFactors.clear();
    for (const auto& spectrum : m_sensor->channels()) {
        const float integral = spectrum ? spectrum->integral() : 0.f;
        m_channelFactors.push_back(integral != 0.f ? 1.f / integral : 0.f);
    }
    buildTables();
    return true;
}

// Tabulates, for each incident bin, its centre direction and its solid angle, and for each azimuth
// the stored column and the mirror signs. Rows are evenly spaced in the cosine of the elevation.
// Entries are indexed row + Nt * azimuth, which queuePixels2 relies on.
void BsdfCaptureInstrument::buildTables() const
{
    const_cast<BsdfCaptureInstrument*>(this)->updateSize();
    const int L = getActualIncidentPhi();
    const int Nt = m_thetaCount;
    m_phiCount = L;
    m_storedPhiCount = getStoredIncidentPhi();
    m_symTangent = m_anisoSym != 0 && L > 1;
    m_symBitangent = m_anisoSym == 2 && L > 1;
    m_incidentDirs.assign(size_t(Nt) * L, Vec3f(0.f, 0.f, 0.f));
    m_incidentWeights.assign(size_t(Nt) * L, 0.f);
    m_storedPhiIndex.assign(size_t(L), 0);
    m_flipX.assign(size_t(L), 1.f);
    m_flipY.assign(size_t(L), 1.f);
    // Solid angle of a full bin: an azimuth step of 2 pi / L times a cosine step of 1 / (Nt - 1).
    const float baseWeight = kTwoPi / (static_cast<float>(L) * static_cast<float>(Nt - 1));
    for (int P = 0; P < L; ++P) {
        const float phi = kTwoPi * static_cast<float>(P) / static_cast<float>(L);
        const float cp = std::cos(phi), sp = std::sin(phi);
        int U = P;
        float factor = 1.f;
        // Mirrored azimuths share a column, so its weight doubles, except on the mirror axis,
        // where a bin is its own image. With L = 8, P = 7 goes to column 1 with y flipped, while P
        // = 0 and P = 4 keep factor 1.
        if (m_symTangent && P % (L / 2) != 0) {
            factor *= 2.f;
            if (P > L / 2) {
                m_flipY[P] = -1.f;
                U = L - P;
            }
        }
        // The second fold works on the column left by the first. With L = 8, P = 5 first becomes
        // 3, then (12 - 3) % 8 = 1 with both signs flipped; bins 1, 3, 5 and 7 all end in column
        // 1, hence their factor of 4.
        if (m_symBitangent && P % (L / 2) != L / 4) {
            factor *= 2.f;
            if (4 * U > L && 4 * U < 3 * L) {
                m_flipX[P] = -1.f;
                U = ((3 * L) / 2 - U) % L;
            }
        }
        m_storedPhiIndex[P] = U;
        for (int i = 0; i < Nt; ++i) {
            const float c = static_cast<float>(i) / static_cast<float>(Nt - 1);
            const float s = std::sqrt(std::max(0.f, 1.f - c * c));
            const size_t k = size_t(i) + size_t(Nt) * P;
            m_incidentDirs[k] = Vec3f(s * cp, s * sp, c);
            float w = baseWeight;
            // Directions are rounded to the nearest row, so the first and last rows receive only
            // half a cosine step.
            if (i == 0 || i == Nt - 1)
                w *= 0.5f;
            m_incidentWeights[k] = w * factor;
        }
    }
}

std::shared_ptr<AbstractOutput> BsdfCaptureInstrument::defaultOutput() const
{
    return std::dynamic_pointer_cast<AbstractOutput>(createObject("output", "bsdf", "default"));
}

Ray BsdfCaptureInstrument::centerRay(const Vec3f&) const
{
    Ray r(m_pos, -m_normal);
    // The start parameter is a fraction, and -1 over 0 stands for minus infinity: the ray covers
    // the whole line through the spot, including what lies before it.
    r.tMinNum = -1.0;
    r.tMinDen = 0.0;
    return r;
}

AbstractInstrument::Vec3f BsdfCaptureInstrument::rayDirection(const Vec3f& s) const
{
    return -(m_tangent * s.x + m_bitangent * s.y + m_normal * s.z);
}

// Draws a direction first, then a point on the spot. The rays are parallel beams from infinity, so
// the densities trade places: positionPdf holds the solid-angle density of the direction and
// directionPdf the area density of the spot.
void BsdfCaptureInstrument::sampleLens(AbstractSampler* sampler, InstrumentSample* sample, MediumTracker* tracker) const
{
    Vec3f s;
    float p = 0.f;
    if (asymmetrical()) {
        s = sampler->sampleUnitSphereF();
        p = invFourPi;
    } else {
        s = sampler->sampleUnitHemisphereF();
        p = invTwoPi;
    }
    sample->sensorPoint = s;
    sample->positionPdf = p;
    // The path starts in the medium of the side it comes from, as found by postInit, so that must
    // have run before.
    if (tracker)
        tracker->unit = s.z >= 0.f ? m_frontMedia : m_backMedia;
    const auto g = sampler->sampleUnitDiscF();
    const double r = m_spotRadius;
    sample->position = GableMath::Vec3<double>(m_pos) + GableMath::Vec3<double>(m_tangent) * (r * g.x) +
                       GableMath::Vec3<double>(m_bitangent) * (r * g.y);
    sample->weight = 1.f;
    sample->direction = rayDirection(s);
    sample->directionPdf = 1.f / (kPi * m_spotRadius * m_spotRadius);
    sample->normal = -m_normal;
    sample->tangent = m_tangent;
    sample->atInfinity = true;
    sample->offSurface = true;
    sample->instance = nullptr;
}

void BsdfCaptureInstrument::setDirection(InstrumentSample* sample, const Vec3f& d) const
{
    sample->direction = d;
    // Inverse of rayDirection: the sensor point is the local direction pointing back against the
    // ray.
    sample->sensorPoint = Vec3f(-d.dot(m_tangent), -d.dot(m_bitangent), -d.dot(m_normal));
    sample->weight = (d.dot(m_normal) < 0.f || asymmetrical()) ? 1.f : 0.f;
}

// Keeps the direction and moves the ray sideways so that it passes through the point, so
// setDirection must come first with a unit vector. The offset from the spot's centre, measured
// across the ray, decides whether the ray counts.
void BsdfCaptureInstrument::setLightPoint(InstrumentSample* sample, const Vec3f& point) const
{
    const Vec3f& d = sample->direction;
    if (d.dot(m_normal) >= 0.f && !asymmetrical()) {
        sample->weight = 0.f;
        return;
    }
    using V3d = GableMath::Vec3<double>;
    const V3d pos(m_pos);
    const V3d dd(d);
    const V3d m = V3d(point) - pos;
    const V3d across = m - dd * m.dot(dd);
    sample->position = pos + across;
    sample->weight = across.length() < m_spotRadius ? 1.f : 0.f;
}

// The area density of the spot, matching directionPdf in sampleLens, and zero for directions
// setDirection gives no weight.
float BsdfCaptureInstrument::rayPdf(const Vec3f& d, const Vec3f&) const
{
    return (d.dot(m_normal) < 0.f || asymmetrical()) ? 1.f / (kPi * m_spotRadius * m_spotRadius) : 0.f;
}

bool BsdfCaptureInstrument::isInstrumentBounce(const Bounce& b) const
{
    return b.hasFlag(Bounce::Environment) && b.kL.dot(m_normal) < 0.f;
}

void BsdfCaptureInstrument::postInit(const Scene& scene)
{
    using V3d = GableMath::Vec3<double>;
    const double r = m_spotRadius;
    const V3d T(m_tangent), B(m_bitangent), N(m_normal);
    // The probe starts 5% of the radius off centre and is slightly tilted, so it does not run
    // exactly along the normal through the spot's centre. It needs the frame from prepareType.
    const V3d p0 = V3d(m_pos) + (T * 0.70710677f + B * 0.70710677f) * (0.05f * r);
    V3d D = N + T * 0.004635 + B * 0.0026984;
    D = D / D.length();
    Ray front(p0, -D), back(p0, D);
    for (Ray* ray : {&front, &back}) {
        ray->tMinNum = -1.0;
        ray->tMinDen = 0.0;
    }
    m_frontMedia = scene.traceMediumTracker(front).unit;
    m_frontMedium = m_frontMedia.currentMedium();
    m_backMedia = scene.traceMediumTracker(back).unit;
    m_backMedium = m_backMedia.currentMedium();
    GABLE_LOG_INFO("Instrument front medium : \"{}\", back medium : \"{}\"",
                   m_frontMedium ? m_frontMedium->name() : std::string(),
                   m_backMedium ? m_backMedium->name() : std::string());
    // The capture measures the surface at its spot: with none along its
    // normal, on either side, every sample misses and the result reads 0.
    Ray axis = centerRay(Vec3f());
    Bounce hit;
    scene.collide(&hit, &axis, false);
    if (hit.hasFlag(Bounce::Environment))
        GABLE_LOG_WARN("BSDF Capture instrument \"{}\" : no surface lies at its spot ({} {} {}) along its normal; "
                       "the capture will read 0",
                       name(), m_pos.x, m_pos.y, m_pos.z);
}

std::vector<Gable::Quantity> BsdfCaptureInstrument::quantities() const
{
    return {Gable::QuantityRaw, Gable::QuantityBsdf};
}

float BsdfCaptureInstrument::quantityFactor(Gable::Quantity q, int, int, int, int) const
{
    return (q == Gable::QuantityRaw || q == Gable::QuantityBsdf) ? 1.f : std::nanf("");
}

// Lights just the sides the enabled modes can bin. Symmetrical reflection needs the front and
// symmetrical transmission the back; an asymmetrical mode measures light from both.
std::shared_ptr<AbstractEnvironment const> BsdfCaptureInstrument::environmentOverride() const
{
    const bool front = m_reflection != ModeDisabled || m_transmission == ModeAsymmetrical;
    const bool back = m_transmission != ModeDisabled || m_reflection == ModeAsymmetrical;
    return std::make_shared<BsdfCaptureEnvironment>("environment", m_normal, front, back);
}

// Bins one light sample by the local directions of the sensor (s) and the light (l). Their z signs
// tell reflection from transmission; a direction lying exactly in the surface plane is dropped.
// Directions below the surface are mirrored up, since queuePixels2 expects an upper hemisphere.
void BsdfCaptureInstrument::queuePixels(PixQueue* queue, const LightSample& sample, const Vec3f& s,
                                        const SSVec& factor) const
{
    const Vec3f& world = sample.environmentDirection;
    const float lx = world.dot(m_tangent), ly = world.dot(m_bitangent), lz = world.dot(m_normal);
    const float sx = s.x, sy = s.y, sz = s.z;
    // Drops light within about 1e-4 of the mirror direction or of straight transmission; comparing
    // absolute z values covers both.
    if (m_removeSpecular) {
        const float a = -sx - lx, b = -sy - ly, c = std::fabs(sz) - std::fabs(lz);
        if (a * a + b * b + c * c < 1e-8f)
            return;
    }
    const int R = m_reflection, Tm = m_transmission;
    const unsigned block = static_cast<unsigned>(m_tileSize) * static_cast<unsigned>(m_storedPhiCount);
    const Vec3f l(lx, ly, lz);
    bool queued = false;
    // The channel values are written once, at the first bin, and later pixels of the sample refer
    // to the same set. The entry after the channels holds the sum of their squares.
    auto bin = [&](const Vec3f& a, const Vec3f& o, float w, unsigned offset) {
        if (!queued) {
            float* vals = queue->getNewChannelValuesPtr();
            // A sensor without a channel list has no normalisation factors:
            // its channels are queued as they are.
            const size_t n = m_sensorSpectra.size();
            float sum = 0.f;
            for (size_t i = 0; i < n; ++i) {
                const float f = i < m_channelFactors.size() ? m_channelFactors[i] : 1.f;
                vals[i] = sample.receptorValue(i, factor) * f;
                sum += vals[i] * vals[i];
            }
            vals[n] = sum;
            queued = true;
        }
        queuePixels2(queue, a, o, w, offset);
    };
    const float side = sz * lz;
    if (side > 0.f) {
        if (R == ModeDisabled)
            return;
        // Scattering is taken as reciprocal, so the sample is entered in both orders at half
        // weight each. Light on the back goes to the second block in asymmetrical mode and is
        // otherwise dropped.
        if (lz > 0.f) {
            bin(s, l, 0.5f, 0);
            bin(l, s, 0.5f, 0);
        } else if (R == ModeAsymmetrical) {
            const Vec3f s2(sx, sy, -sz), l2(lx, ly, -lz);
            bin(s2, l2, 0.5f, block);
            bin(l2, s2, 0.5f, block);
        }
    } else if (side < 0.f) {
        if (Tm == ModeSymmetrical) {
            // Symmetrical transmission keeps light from the back alone, the side
            // environmentOverride lights for it; its block follows the reflection blocks.
            if (lz < 0.f) {
                const Vec3f l2(lx, ly, -lz);
                bin(l2, s, 0.5f, block * R);
                bin(s, l2, 0.5f, block * R);
            }
        } else if (Tm == ModeAsymmetrical) {
            const Vec3f l2(lx, ly, std::fabs(lz)), s2(sx, sy, std::fabs(sz));
            // The two orders go to separate blocks here, so each has full weight. With R = 1,
            // light from the front fills blocks 1 and 3, light from the back blocks 2 and 4.
            const unsigned o1 = lz < 0.f ? block * (R + 1) : block * R;
            const unsigned o2 = o1 + 2 * block;
            bin(l2, s2, 1.f, o1);
            bin(s2, l2, 1.f, o2);
        }
    }
}

// Finds the incident bin of a, places o in that bin's tile and queues the value. Both directions
// must be local, with a in the upper hemisphere. The tile shows the unit disc of o's x and y, so
// equal pixels cover equal projected solid angles.
void BsdfCaptureInstrument::queuePixels2(PixQueue* queue, const Vec3f& a, const Vec3f& o, float w,
                                         unsigned offset) const
{
    const int Nt = m_thetaCount;
    const int L = m_phiCount;
    const int C = m_tileSize;
    if (m_incidentWeights.empty() || Nt < 2 || C < 2)
        return;
    const int t = std::clamp(roundBin(a.z * static_cast<float>(Nt - 1)), 0, Nt - 1);
    int P = 0;
    size_t k = size_t(t);
    if (L > 1) {
        // Turns the azimuth into -L/2 to L/2 steps, then wraps negatives: with L = 8, -45 degrees
        // gives -1 and so bin 7.
        P = roundBin(std::atan2(a.y, a.x) * 0.31830987f * 0.5f * static_cast<float>(L));
        if (P < 0)
            P += L;
        P = std::clamp(P, 0, L - 1);
        k = size_t(t) + size_t(Nt) * P;
    }
    const float axy = std::sqrt(a.x * a.x + a.y * a.y);
    float u = 1.f, v = 0.f, ox = 0.f, oy = 0.f;
    int j = 0;
    if (m_intent == IntentPhotometry) {
        if (L == 1) {
            v = m_incidentWeights[t];
            // With a single azimuth, o is rotated so that a lies along +x. At normal incidence a
            // has no usable azimuth, so o stays unrotated.
            if (t < Nt - 1 && axy > 0.f) {
                u = m_incidentDirs[t].z;
                ox = (a.x * o.x + a.y * o.y) / axy;
                oy = (a.x * o.y - a.y * o.x) / axy;
            } else {
                u = 1.f;
                ox = o.x;
                oy = o.y;
            }
        } else {
            v = m_incidentWeights[k];
            u = m_incidentDirs[k].z;
            ox = o.x;
            oy = o.y;
            if (t < Nt - 1) {
                ox *= m_flipX[P];
                oy *= m_flipY[P];
            }
            j = m_storedPhiIndex[P];
        }
        if (!(o.z > -1e-5f))
            return;
    } else {
        // Rendering keeps the half vector instead of o: it is reflected against the bin's centre
        // direction d. A mirror peak therefore stays at the mirror direction of d even when a lies
        // off the bin's centre.
        Vec3f h = a + o;
        const float hl = h.length();
        if (hl > 0.f)
            h = h / hl;
        Vec3f d(0.f, 0.f, 1.f);
        if (L == 1) {
            v = m_incidentWeights[t];
            if (axy > 0.f && t < Nt - 1) {
                d = m_incidentDirs[t];
                h = Vec3f((a.x * h.x + a.y * h.y) / axy, (a.x * h.y - a.y * h.x) / axy, h.z);
            }
        } else {
            v = m_incidentWeights[k];
            d = m_incidentDirs[k];
            if (t < Nt - 1) {
                d.x *= m_flipX[P];
                h.x *= m_flipX[P];
                d.y *= m_flipY[P];
                h.y *= m_flipY[P];
            }
            j = m_storedPhiIndex[P];
        }
        u = d.z;
        const Vec3f r = h * (2.f * h.dot(d)) - d;
        ox = r.x;
        oy = r.y;
        // Reflecting about the half vector can lead below the surface; such samples are dropped,
        // with a small tolerance for rounding.
        if (!(r.z > -1e-5f))
            return;
    }
    int px = roundBin((ox + 1.f) * 0.5f * static_cast<float>(C - 1));
    int py = roundBin((oy + 1.f) * 0.5f * static_cast<float>(C - 1));
    // A border pixel covers half a pixel width inside the disc's range, so its value is doubled
    // below. Corners would need four times, but no unit direction reaches them.
    const bool border = px <= 0 || px >= C - 1 || py <= 0 || py >= C - 1;
    px = std::clamp(px, 0, C - 1);
    py = std::clamp(py, 0, C - 1);
    const float cm1 = static_cast<float>(C - 1);
    // Divides by spot area, shutter time, cosine of incidence u, the bin's solid angle v and the
    // pixel's area on the disc, (2 / (C - 1)) squared. The shutter cancels the scale set by
    // setSensorStokes.
    float value = w / (kPi * m_spotRadius * m_spotRadius * m_shutter * u * v * 4.f / (cm1 * cm1));
    if (border)
        value *= 2.f;
    // Row 0 has cosine 0, so its quotient is infinite and nothing is queued there; NaN is dropped
    // as well.
    if (!(value > 0.f) || !(std::fabs(value) <= 3.4028235e38f))
        return;
    const unsigned row = static_cast<unsigned>(py + t * C);
    // At normal incidence all azimuths are one direction, so each stored column gets the same
    // share. Dividing by S is exact because the folding factors' reciprocals add up to S: with L =
    // 8 and tangent symmetry, 2 + 6 / 2 = 5.
    if (L > 1 && t == Nt - 1) {
        const int S = m_storedPhiCount;
        for (int i = 0; i < S; ++i)
            queue->addPix(static_cast<unsigned>(px + i * C) + offset, row, value / static_cast<float>(S), 1.f);
    } else {
        queue->addPix(static_cast<unsigned>(px + j * C) + offset, row, value, 1.f);
    }
}

BsdfCaptureEnvironment::BsdfCaptureEnvironment(const std::string& name, const Vec3f& axis, bool front, bool back)
    : DeclaredNode(name), m_axis(axis), m_front(front), m_back(back)
{
}

// Radiance 1 from the lit sides makes the light reaching the sensor the surface's own response.
void BsdfCaptureEnvironment::addRadiance(StokesVectors* stokes, const Vec3f& d, const Vec3f&) const
{
    const float x = d.dot(m_axis);
    if ((x > 0.f && m_front) || (x < 0.f && m_back))
        stokes->addSource(0, SSVec(1.f));
}

float BsdfCaptureEnvironment::approxAverageRadiantImportance() const
{
    return (m_front && m_back) ? 1.f : 0.5f;
}

// With one side lit, samples its hemisphere alone; equal flags use the full sphere.
// sampleProbability must return the same densities, or estimates combining both would be biased.
AbstractEnvironment::Vec3f BsdfCaptureEnvironment::sampleDirection(AbstractSampler* sampler, float* pdf) const
{
    if (m_front != m_back) {
        if (pdf)
            *pdf = invTwoPi;
        return sampler->sampleUnitHemisphereF(m_front ? m_axis : -m_axis);
    }
    if (pdf)
        *pdf = invFourPi;
    return sampler->sampleUnitSphereF();
}

float BsdfCaptureEnvironment::sampleProbability(const Vec3f& d) const
{
    if (m_front == m_back)
        return invFourPi;
    const float x = d.dot(m_axis);
    if (m_front)
        return x > 0.f ? invTwoPi : 0.f;
    return x < 0.f ? invTwoPi : 0.f;
}
