#include "nodes/environments/envmapenvironment.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/preparedata.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/fastmath.h"
#include "gabletypes/gablelog.h"
#include "nodes/images/abstractimage.h"
#include "nodes/images/fileimage.h"
#include "nodes/spectra/abstractspectrum.h"
#include "nodes/spectra/presetspectrum.h"
#include "textures/texturedata.h"

namespace {
const std::vector<std::string>& normalizeChoices()
{
    static const std::vector<std::string> choices = {"disabled", "hzillum", "avglum", "hzpower", "avgrad"};
    return choices;
}

constexpr double kPi = 3.14159265358979323846;
constexpr float kPiF = 3.1415927f;
constexpr float kInvPiF = 0.31830987f;
constexpr float kMaxValue = 1e20f;

using Vec3f = GableMath::Vec3<float>;

void resetOrientation(Vec3f* up, Vec3f* front)
{
    *up = Vec3f(0.f, 0.f, 1.f);
    *front = Vec3f(1.f, 0.f, 0.f);
}
} // namespace

EnvMapEnvironment::EnvMapEnvironment(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<FileImage>("image"), false);
    addChild(std::make_shared<PresetSpectrum>("base", "D65"), false);
}

ParameterList EnvMapEnvironment::parameters() const
{
    static const char* const units[] = {"", "lx", "cd/m\xc2\xb2", "W/m\xc2\xb2", "W/(sr.m\xc2\xb2)"};
    std::vector<ParameterList> lists(normalizeChoices().size());
    for (size_t i = 1; i < lists.size(); ++i)
        lists[i].append(Parameter(Parameter::Real_t{}, "value", m_value, 0.0, kMaxValue, 3, units[i], 0.0, 0.0));
    ParameterList list;
    list.append(Parameter(Parameter::Vector_t{}, "up", m_up, true));
    list.append(Parameter(Parameter::Vector_t{}, "front", m_front, true));
    list.append(Parameter(Parameter::Choice_t{}, "normalize", m_normalizeMode, normalizeChoices(), std::move(lists)));
    return list;
}

bool EnvMapEnvironment::setParameter(const std::string& name, const GableTypes::Value& v)
{
    if (name == "up" || name == "front") {
        bool ok = false;
        const std::array<float, 3> a = v.toVec<float, 3>(&ok);
        if (ok)
            (name == "up" ? m_up : m_front) = Vec3f(a[0], a[1], a[2]);
        return ok;
    }
    if (name == "value") {
        bool ok = false;
        const float n = v.toNumber<float>(&ok, 0.f);
        if (!ok || std::isnan(n)) {
            m_value = 0.f;
            return false;
        }
        // A negative value leaves the sky dark, one above the range a sky
        // darker than asked for: the host is told of either.
        m_value = limitedNumber("value", n, 0.f, kMaxValue);
        return true;
    }
    if (name == "normalize") {
        const std::string text = v.toString(nullptr, 0, "\n");
        const std::vector<std::string>& choices = normalizeChoices();
        for (size_t i = 0; i < choices.size(); ++i)
            if (choices[i] == text) {
                m_normalizeMode = static_cast<int>(i);
                return true;
            }
        return false;
    }
    return false;
}

void EnvMapEnvironment::orient() const
{
    // A vector with a non-finite component has no usable direction either.
    const float upLength = m_up.length();
    if (upLength > 0.f && std::isfinite(upLength)) {
        m_up = m_up / upLength;
    } else {
        GABLE_LOG_WARN("Environment : up vector has zero length, replacing by default transformation");
        resetOrientation(&m_up, &m_front);
    }
    m_front = m_front - m_up * m_front.dot(m_up);
    const float frontLength = m_front.length();
    if (frontLength > 0.f && std::isfinite(frontLength)) {
        m_front = m_front / frontLength;
    } else {
        GABLE_LOG_WARN("Environment : front vector has zero length or is colinear with up vector, replacing by "
                       "default transformation");
        resetOrientation(&m_up, &m_front);
    }
    m_localToWorld[0] = m_front;
    m_localToWorld[1] = m_up.cross(m_front);
    m_localToWorld[2] = m_up;

    // World to local: the inverse of the matrix whose columns are R0, R1, R2
    // (cofactors over the determinant). The rows are orthonormal, so this
    // is their transpose up to rounding.
    const Vec3f& a = m_localToWorld[0];
    const Vec3f& b = m_localToWorld[1];
    const Vec3f& c = m_localToWorld[2];
    const Vec3f bc = b.cross(c), ca = c.cross(a), ab = a.cross(b);
    const float det = a.dot(bc);
    if (det != 0.f && std::isfinite(det)) {
        m_worldToLocal[0] = bc / det;
        m_worldToLocal[1] = ca / det;
        m_worldToLocal[2] = ab / det;
    } else {
        m_worldToLocal[0] = a;
        m_worldToLocal[1] = b;
        m_worldToLocal[2] = c;
    }
}

bool EnvMapEnvironment::prepareType(const PrepareData& data) const
{
    const auto base = getEffectiveChild<AbstractSpectrum>("base");
    const auto image = getEffectiveChild<AbstractImage>("image");
    if (!base || !image)
        return false;
    m_base = base.get();
    m_baseIsUniform = base->isUniform();
    m_uniformBase = m_baseIsUniform ? base->packedValues(0) : SSVec(0.f);
    m_image = image.get();

    orient();

    m_textureData = image->textureData();
    if (!m_textureData) {
        GABLE_LOG_ERROR("EnvMapEnvironment::prepareType : image \"{}\" of \"{}\" has no pixels", image->name(),
                        name());
        return false;
    }
    m_pixelDensity.clear();
    m_width = m_textureData->width;
    m_height = m_textureData->height;
    // Rows sit at v = i / (H - 1), so a map needs two rows at least.
    if (m_width == 0 || m_height < 2) {
        GABLE_LOG_ERROR("EnvMapEnvironment::prepareType : image \"{}\" of \"{}\" is {} x {} pixels, an environment "
                        "map needs at least 1 x 2",
                        image->name(), name(), m_width, m_height);
        m_width = m_height = 0;
        m_totalImportance = 0.0;
        m_rowDistributions.clear();
        m_rowSelector = DiscreteDistribution<void>();
        return false;
    }

    const uint32_t W = m_width, H = m_height;
    m_rowSelector = DiscreteDistribution<void>(static_cast<int>(H));
    m_rowDistributions.clear();
    m_rowDistributions.reserve(H);
    std::vector<double> weights;
    for (uint32_t i = 0; i < H; ++i) {
        if (data.stopRequested())
            return false;
        m_rowDistributions.emplace_back(static_cast<int>(W));
        DiscreteDistribution<void>& row = m_rowDistributions.back();
        const double cA = std::cos(double(i) * kPi / double(H));
        const double cB = std::cos(double(i + 1) * kPi / double(H));
        const float dOmega = static_cast<float>(cA - cB) * 2.f * kPiF / static_cast<float>(W);
        float integration = 0.f;
        switch (m_normalizeMode) {
        case Disabled:
        case HzIllum:
        case HzPower: {
            // Projected solid angle of the pixel within the upper half.
            const double a = std::min(0.0, cA), b = std::min(0.0, cB);
            integration = static_cast<float>(b * b - a * a) * kPiF / static_cast<float>(W);
            break;
        }
        case AvgLum:
        case AvgRad:
            integration = dOmega * 0.25f * kInvPiF;
            break;
        default:
            break;
        }
        for (uint32_t j = 0; j < W; ++j) {
            row.insertElement(dOmega * m_textureData->getImportance(j, i));
            m_textureData->accumulate(&weights, j, i, integration);
        }
        row.buildGuide();
        // The end rows lie on the poles, where the tent covers only half.
        const float share = (i == 0 || i == H - 1) ? 0.5f : 1.f;
        m_rowSelector.insertElement(static_cast<float>(row.totalWeight()) * share);
    }
    m_rowSelector.buildGuide();
    m_totalImportance = static_cast<float>(m_rowSelector.totalWeight());
    buildPixelDensity();

    const float hv = data.luminousMeasure() ? m_textureData->accumulatedIntegral(weights, data.luminousMeasure(), base)
                                            : 0.f;
    const float hr = m_textureData->accumulatedIntegral(weights, base, nullptr);
    float scale = m_scale;
    switch (m_normalizeMode) {
    case Disabled:
        scale = 1.f;
        GABLE_LOG_INFO("Envmap horizontal illuminance : {:g}lx, power : {:g}W/m\xc2\xb2", hv, hr);
        break;
    case HzIllum:
    case AvgLum:
        scale = m_value / hv;
        break;
    case HzPower:
    case AvgRad:
        scale = m_value / hr;
        break;
    default:
        GABLE_LOG_WARN("EnvMapEnvironment::prepareType : Unknown normalizeMode {}", m_normalizeMode);
        break;
    }
    // A map without light in the measured part cannot be normalised.
    if (!(std::fabs(scale) <= std::numeric_limits<float>::max())) {
        GABLE_LOG_WARN("EnvMapEnvironment::prepareType : Failed to normalize environment map as it has zero "
                       "radiance");
        scale = 1.f;
    }
    m_scale = scale;
    return true;
}

namespace {

// The map coordinates of world direction d (rows of the world-to-local
// matrix w), and with WithSine the sine of its angle from the up axis in
// *sinPolar: its distance from the axis over its length.
template <bool WithSine>
GableMath::Vec2<float> mapUv(const Vec3f (&w)[3], const Vec3f& d, float* sinPolar)
{
    const float lx = w[0].dot(d);
    const float ly = w[1].dot(d);
    const float lz = w[2].dot(d);
    // Latitude atan2(lz, |(lx, ly)|), in half turns from the horizon: the
    // poles come out as exactly 0 and 1, and a direction a little off unit
    // length still gets its true elevation.
    const float horizontal = std::sqrt(lx * lx + ly * ly);
    if constexpr (WithSine) {
        const float length = std::sqrt(horizontal * horizontal + lz * lz);
        *sinPolar = length > 0.f ? horizontal / length : 0.f;
    }
    const float lat = 2.f * FastMath::atan2TurnsQuadrant(std::fabs(lz), horizontal);
    const float v = lz < 0.f ? 0.5f - lat : 0.5f + lat;
    // Azimuth from front towards up x front, b = atan2(|ly|, lx) in [0, 1/2]
    // turn; u = 1 - b on the ly >= 0 side (also -0), b on the other, so that
    // the seam u = 1 lies at front.
    float u = 0.f;
    if (lx != 0.f || ly != 0.f) {
        const float q = FastMath::atan2TurnsQuadrant(std::fabs(ly), std::fabs(lx));
        const float b = lx < 0.f ? 0.5f - q : q;
        u = ly >= 0.f ? 1.f - b : b;
    }
    return GableMath::Vec2<float>(u, v);
}

} // namespace

GableMath::Vec2<float> EnvMapEnvironment::sphericalToUv(const Vec3f& d) const
{
    return mapUv<false>(m_worldToLocal, d, nullptr);
}

GableMath::Vec2<float> EnvMapEnvironment::uvAndSinPolar(const Vec3f& d, float* sinPolar) const
{
    return mapUv<true>(m_worldToLocal, d, sinPolar);
}

EnvMapEnvironment::Vec3f EnvMapEnvironment::uvToSpherical(const GableMath::Vec2<float>& uv) const
{
    const float latitude = static_cast<float>((double(uv.y) - 0.5) * kPi);
    const float azimuth = static_cast<float>((1.0 - double(uv.x)) * 2.0 * kPi);
    const float cl = std::cos(latitude), sl = std::sin(latitude);
    const float ca = std::cos(azimuth), sa = std::sin(azimuth);
    return m_localToWorld[0] * (cl * ca) + m_localToWorld[1] * (cl * sa) + m_localToWorld[2] * sl;
}

float EnvMapEnvironment::bilinearSamplingFunc(float x, int index)
{
    const float i = static_cast<float>(index);
    if (x <= 0.5f)
        return i + std::sqrt(2.f * x) - 1.f;
    return i + 1.f - std::sqrt(2.f * (1.f - x));
}

void EnvMapEnvironment::addRadiance(StokesVectors* stokes, const Vec3f& direction, const Vec3f&) const
{
    if (!m_textureData || !m_base)
        return;
    const uint32_t k = stokes->wavelengthCode & 0x1FFFFFFFu;
    const SSVec t = m_textureData->getPackedSpectrum(sphericalToUv(direction), k, kLookupFlags);
    stokes->addSource(0, t * (m_baseIsUniform ? m_uniformBase : m_base->packedValues(k)) * m_scale);
}

float EnvMapEnvironment::approxAverageRadiantImportance() const
{
    if (!m_base)
        return 0.f;
    return static_cast<float>(double(m_base->average()) * double(m_scale) * m_totalImportance * 0.25 * (1.0 / kPi));
}

EnvMapEnvironment::Vec3f EnvMapEnvironment::sampleDirection(AbstractSampler* sampler, float* pdf) const
{
    const Vec3f direction = sampleDirectionOnly(sampler);
    // The density of the direction as sampleProbability gives it: near the
    // poles the float direction no longer tells its latitude to the digit.
    // A black (or unprepared) map is never chosen as a light source; its
    // directions carry no density.
    *pdf = sampleProbability(direction);
    return direction;
}

EnvMapEnvironment::Vec3f EnvMapEnvironment::sampleDirectionOnly(AbstractSampler* sampler) const
{
    const double u1 = sampler->next();
    const double u2 = sampler->next();
    return directionFromNumbers(u1, u2);
}

EnvMapEnvironment::Vec3f EnvMapEnvironment::directionFromNumbers(double u1, double u2) const
{
    double r1 = u1 - std::floor(u1);
    double r2 = u2 - std::floor(u2);
    if (!(m_totalImportance > 0.0) || m_rowDistributions.empty())
        return uvToSpherical(GableMath::Vec2<float>(static_cast<float>(r1), static_cast<float>(r2)));
    const int row = m_rowSelector.sample(&r2, nullptr);
    const int col = m_rowDistributions[static_cast<size_t>(row)].sample(&r1, nullptr);
    const float u = bilinearSamplingFunc(static_cast<float>(r1), col) / static_cast<float>(m_width);
    float v = bilinearSamplingFunc(static_cast<float>(r2), row) / static_cast<float>(m_height - 1);
    // The tent reaches past the poles: mirror it back.
    if (v < 0.f)
        v = -v;
    if (v > 1.f)
        v = 2.f - v;
    return uvToSpherical(GableMath::Vec2<float>(u, v));
}

float EnvMapEnvironment::sampleProbability(const Vec3f& direction) const
{
    if (!(m_totalImportance > 0.0) || m_rowDistributions.empty())
        return 0.f;
    float sinPolar = 0.f;
    const GableMath::Vec2<float> uv = uvAndSinPolar(direction, &sinPolar);
    return density(uv, sinPolar);
}

void EnvMapEnvironment::buildPixelDensity() const
{
    const uint32_t W = m_width, H = m_height;
    m_pixelDensity.assign(size_t(W) * H, 0.f);
    const std::vector<float>& rows = m_rowSelector.cumulativeTable();
    const double rowTotal = m_rowSelector.totalWeight();
    if (!(rowTotal > 0.0))
        return;
    // The sampler picks pixel (j, i) with the probability of its cells in the
    // two tables and puts the direction at (j + x) / W, (i + y) / (H - 1), x
    // and y tent distributed in [-1, 1], the end rows' tents folded back at
    // the poles (which their halved weight makes up for). Its density per
    // unit of u and v is therefore W (H - 1) times the bilinear blend of the
    // pixels' probabilities at (u, v), the end rows' counted twice; the map
    // covers the sphere with d(omega) = 2 pi^2 sin(pi v) du dv.
    const double perSteradian = double(W) * double(H - 1) / (2.0 * kPi * kPi);
    for (uint32_t y = 0; y < H; ++y) {
        const DiscreteDistribution<void>& row = m_rowDistributions[y];
        const double total = row.totalWeight();
        if (!(total > 0.0))
            continue;
        const std::vector<float>& cells = row.cumulativeTable();
        const double pRow = (double(rows[y + 1]) - double(rows[y])) / rowTotal * ((y == 0 || y == H - 1) ? 2.0 : 1.0);
        float* out = m_pixelDensity.data() + size_t(y) * W;
        for (uint32_t x = 0; x < W; ++x)
            out[x] = static_cast<float>(pRow * ((double(cells[x + 1]) - double(cells[x])) / total) * perSteradian);
    }
}

float EnvMapEnvironment::density(const GableMath::Vec2<float>& uv, float sinPolar) const
{
    // The bilinear blend of the pixels' densities (buildPixelDensity) at
    // (u, v) over sin(pi v), the sine of the direction's angle from the up
    // axis, which the direction itself gives (to a float's rounding, as its
    // v has it).
    const double sinTheta = sinPolar;
    if (!(sinTheta > 1e-7) || !std::isfinite(uv.x) || m_pixelDensity.empty())
        return 0.f;
    const uint32_t W = m_width, H = m_height;
    const double fx = (double(uv.x) - std::floor(double(uv.x))) * double(W);
    const double fy = std::clamp(double(uv.y), 0.0, 1.0) * double(H - 1);
    uint32_t x0 = std::min(static_cast<uint32_t>(fx), W - 1);
    const uint32_t y0 = std::min(static_cast<uint32_t>(fy), H - 2);
    const double tx = std::clamp(fx - double(x0), 0.0, 1.0), ty = std::clamp(fy - double(y0), 0.0, 1.0);
    const uint32_t x1 = x0 + 1 == W ? 0 : x0 + 1;
    const float* lower = m_pixelDensity.data() + size_t(y0) * W;
    const float* upper = lower + W;
    const double blend = (1.0 - ty) * ((1.0 - tx) * double(lower[x0]) + tx * double(lower[x1])) +
                         ty * ((1.0 - tx) * double(upper[x0]) + tx * double(upper[x1]));
    return static_cast<float>(blend / sinTheta);
}
