/*
 * Rays are made by picking a point on a normalised square plane and turning its radius and azimuth
 * into a direction, while the origin is picked separately on a disc around the camera position.
 * rayDirection goes from plane to direction and setDirection goes back, so mappingFunction and
 * reverseMappingFunction must stay inverses for each projection. dSensorArea_dDirection must be
 * the derivative of that same mapping, because the densities in sampleLens and rayPdf and the
 * radiance factor in quantityFactor are built on it. prepareType has to set the frame vectors
 * before directions are computed.
 */
#include "nodes/instruments/fouriercaminstrument.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/mediumtracker.h"
#include "core/samplers/abstractsampler.h"
#include "nodes/instruments/camparameters.h"
#include "nodes/instruments/pixelmean.h"

namespace
{
constexpr float kPi = 3.14159265f;
constexpr float twoOverPi = 0.63661975f;
constexpr float halfPi = 1.5707964f;
} // namespace

const std::vector<std::string>& FourierCamInstrument::projectionNames()
{
    // The order must follow the Projection enum, since a name's index is stored as m_projection:
    // "equidistant" at index 2 selects Equidistant.
    static const std::vector<std::string> names{"equisolid", "orthographic", "equidistant", "stereographic"};
    return names;
}

FourierCamInstrument::FourierCamInstrument(const std::string& name) : DeclaredNode(name)
{
    computeSensorRect();
}

void FourierCamInstrument::declareParameters(Declaration& d)
{
    using Value = GableTypes::Value;
    CamParameters::sensorShape(d);
    d.customValue(Parameter(Parameter::Choice_t{}, "projection", Equisolid, projectionNames()),
                  [](const FourierCamInstrument& n, Parameter& p) { p.assignChoiceIndex(n.m_projection); },
                  [](FourierCamInstrument& n, const Value& v) {
                      bool ok = false;
                      const std::string text = v.toString(&ok, 0, "\n");
                      const auto& names = projectionNames();
                      const auto found = std::find(names.begin(), names.end(), text);
                      // A failed conversion or an unknown name is refused and leaves the
                      // projection as it was.
                      if (!ok || found == names.end())
                          return false;
                      n.m_projection = static_cast<int32_t>(found - names.begin());
                      return true;
                  });
    CamParameters::orientation(d, &FourierCamInstrument::m_pos, &FourierCamInstrument::m_forwards);
    d.real("spotradius", &FourierCamInstrument::m_spotRadius).range(0.000001, 1000000).decimals(2).unit("m");
    d.real("lensradius", &FourierCamInstrument::m_lensRadius).range(0.00001, 1000000).decimals(2).unit("m");
}

bool FourierCamInstrument::prepareType(const PrepareData& data) const
{
    if (!AbstractCamInstrument::prepareType(data))
        return false;
    CamParameters::prepareFrame(*this, &m_forwards, &m_right);
    return true;
}

void FourierCamInstrument::computeSensorRect()
{
    // The plane is normalised, so the lens radius does not change these rectangles; it enters only
    // through the area and density formulas.
    m_imageRect = Rect{-1.f, -1.f, 1.f, 1.f};
    m_sampleRect = m_imageRect;
}

float FourierCamInstrument::mappingFunction(float c) const
{
    // Equisolid at 60° has c = 0.5 and radius sqrt(0.5) = 0.707, which the reverse maps back to 1
    // - 0.5 = 0.5. The clamps keep a cosine rounded just above 1 from giving NaN.
    switch (m_projection) {
    case Orthographic: return std::sqrt(std::max(0.f, 1.f - c * c));
    case Equidistant: return std::acos(std::clamp(c, -1.f, 1.f)) * twoOverPi;
    case Stereographic: return std::sqrt(std::max(0.f, (1.f - c) / (1.f + c)));
    default: return std::sqrt(std::max(0.f, 1.f - c));
    }
}

float FourierCamInstrument::reverseMappingFunction(float rho) const
{
    switch (m_projection) {
    // Beyond the unit circle the root would be NaN, so 0 is returned. The other projections go
    // negative there by themselves, up to the square's corners at radius 1.414, and callers accept
    // only c > 0.
    case Orthographic: return rho <= 1.f ? std::sqrt(1.f - rho * rho) : 0.f;
    case Equidistant: return std::cos(rho * halfPi);
    case Stereographic: return (1.f - rho * rho) / (1.f + rho * rho);
    default: return 1.f - rho * rho;
    }
}

float FourierCamInstrument::dSensorArea_dDirection(float c) const
{
    // On the axis (c = 1) every projection has its finite limit, so the
    // image centre keeps its density and its scene-radiance factor.
    const float L2 = m_lensRadius * m_lensRadius;
    switch (m_projection) {
    case Orthographic: return L2 * std::min(c, 1.f);
    case Equidistant: {
        const float k = twoOverPi * m_lensRadius;
        // At c = 1 the quotient below would be 0 / 0; angle over sine tends to 1, which leaves k *
        // k.
        if (!(c < 1.f))
            return k * k;
        return k * k * std::acos(std::max(c, -1.f)) / std::sqrt(1.f - c * c);
    }
    case Stereographic: {
        const float a = 1.f + std::min(c, 1.f);
        return L2 / (a * a);
    }
    default: return 0.5f * L2;
    }
}

float FourierCamInstrument::vignettingCorrectionGain(float c) const
{
    // Each gain makes dSensorArea_dDirection(c) / (c * gain) independent of c: 0.5 * L2 for
    // equisolid, L2 / 4 for stereographic. quantityFactor relies on this, so change the two
    // functions together.
    switch (m_projection) {
    case Orthographic: return 1.f;
    case Equidistant: return c < 1.f ? std::acos(std::max(c, -1.f)) / (c * std::sqrt(1.f - c * c)) : 1.f;
    case Stereographic: return 4.f / ((1.f + c) * (1.f + c) * c);
    default: return 1.f / c;
    }
}

float FourierCamInstrument::getGain(const Vec3f& p, float c) const
{
    return m_sampleRect.contains(p) ? getMaskValue(p) * vignettingCorrectionGain(c) : 0.f;
}

AbstractInstrument::Vec3f FourierCamInstrument::rayDirection(const Vec3f& p, float* areaFactor, float* weight) const
{
    const float rho = std::sqrt(p.x * p.x + p.y * p.y);
    const float c = reverseMappingFunction(rho);
    if (!(c > 0.f)) {
        *weight = 0.f;
        if (areaFactor)
            *areaFactor = 0.f;
        return Vec3f(0.f, 0.f, 0.f);
    }
    Vec3f d = m_forwards;
    // At the centre the azimuth is undefined and p / rho would divide by zero, so the axis itself
    // is the direction.
    if (rho > 0.f) {
        const float s = std::sqrt(std::max(0.f, 1.f - c * c));
        d = m_forwards * c + m_right * (s * p.x / rho) + m_up * (s * p.y / rho);
    }
    if (areaFactor)
        *areaFactor = dSensorArea_dDirection(d.dot(m_forwards));
    *weight = rho > 0.f ? vignettingCorrectionGain(c) : 1.f;
    return d;
}

Ray FourierCamInstrument::centerRay(const Vec3f& p) const
{
    float weight = 0.f;
    return Ray(m_pos, rayDirection(p, nullptr, &weight));
}

void FourierCamInstrument::sampleLens(AbstractSampler* sampler, InstrumentSample* sample, MediumTracker* tracker) const
{
    if (tracker)
        tracker->unit = m_mediumTracker;
    // Named variables fix the order of the draws, which C++ leaves open for function arguments.
    // The first number drives the vertical coordinate.
    const float u1 = static_cast<float>(sampler->next());
    const float u2 = static_cast<float>(sampler->next());
    sample->sensorPoint = sampleSensorPoint(u2, u1);
    const auto g = sampler->sampleUnitDiscF();
    const float s = m_spotRadius;
    sample->positionPdf = 1.f / (kPi * s * s);
    // Summed in double so that a small spot offset survives far from the origin: at 100 km a float
    // steps by about 8 mm, more than the default 1 mm spot radius.
    sample->position = GableMath::Vec3<double>(m_pos) + GableMath::Vec3<double>(m_right) * double(s * g.x) +
                       GableMath::Vec3<double>(m_up) * double(s * g.y);
    float areaFactor = 0.f;
    sample->direction = rayDirection(sample->sensorPoint, &areaFactor, &sample->weight);
    // One over the square's area 4 L², times plane area per solid angle. L cancels: equisolid
    // gives 0.125 per steradian, or π/4 over the hemisphere, the circle's share of the square.
    sample->directionPdf = 0.25f / (m_lensRadius * m_lensRadius) * areaFactor;
    sample->normal = m_forwards;
    sample->tangent = m_right;
    sample->atInfinity = false;
    sample->offSurface = false;
    sample->instance = nullptr;
}

void FourierCamInstrument::setDirection(InstrumentSample* sample, const Vec3f& d) const
{
    sample->direction = d;
    const float c = std::clamp(d.dot(m_forwards), -1.f, 1.f);
    // Directions at or behind the 90° plane get weight 0, and sensorPoint keeps its previous
    // value.
    if (!(c > 0.f)) {
        sample->weight = 0.f;
        return;
    }
    const float rho = mappingFunction(c);
    float x = d.dot(m_right), y = d.dot(m_up);
    const float l2 = x * x + y * y;
    if (l2 > 0.f) {
        // The in-plane part of d has the length of the sine; rescaling it to rho keeps the azimuth
        // and applies the projection. On the axis both coordinates are already 0.
        const float k = rho / std::sqrt(l2);
        x *= k;
        y *= k;
    }
    sample->sensorPoint = Vec3f(x, y, 0.f);
    sample->weight = getGain(sample->sensorPoint, c);
}

void FourierCamInstrument::setLightPoint(InstrumentSample* sample, const Vec3f& point) const
{
    const Vec3f v = point - Vec3f(sample->position);
    const float l = v.length();
    const Vec3f d = l > 0.f ? v / l : v;
    const Vec3f m = point - m_pos;
    // A point behind the spot but within the lens radius of the camera position is recorded under
    // the opposite direction. A point coinciding with the sample position gives a zero vector,
    // which setDirection weighs 0.
    if (d.dot(m_forwards) < 0.f && m.dot(m) < m_lensRadius * m_lensRadius)
        setDirection(sample, -d);
    else
        setDirection(sample, d);
}

float FourierCamInstrument::rayPdf(const Vec3f& d, const Vec3f&) const
{
    // Must match the directionPdf that sampleLens stores.
    return 0.25f / (m_lensRadius * m_lensRadius) * dSensorArea_dDirection(d.dot(m_forwards));
}

float FourierCamInstrument::quantityFactor(Gable::Quantity q, int x, int y, int width, int height) const
{
    if (q == Gable::QuantityRaw)
        return 1.f;
    if (q != Gable::QuantitySceneRadiance)
        return std::nanf("");
    const auto law = [this](float c) {
        const float s = m_spotRadius;
        return dSensorArea_dDirection(c) / (kPi * s * s * c * vignettingCorrectionGain(c) * m_shutter);
    };
    const Vec3f p = sampleSensorPoint((static_cast<float>(x) + 0.5f) / static_cast<float>(width),
                                      (static_cast<float>(y) + 0.5f) / static_cast<float>(height));
    const float c = reverseMappingFunction(std::sqrt(p.x * p.x + p.y * p.y));
    // With its vignetting correction the law is constant inside the unit
    // image circle. A pixel's raw value is the response integrated over its
    // filter's footprint, so one whose footprint crosses the circle's edge
    // responds over the inside part only, and reads the radiance that part
    // sees.
    const auto footprint = pixelFootprint(x, y, width, height);
    // Entirely inside or outside the circle, the pixel's centre decides: the constant law, or 0.
    if (PixelMean::cover(footprint, 1.0) != PixelMean::Cover::Across)
        return c > 0.f ? law(c) : 0.f;
    const double w = (static_cast<double>(m_imageRect.xmax) - m_imageRect.xmin) / width;
    const double h = (static_cast<double>(m_imageRect.ymax) - m_imageRect.ymin) / height;
    const auto unit = [](double, double) { return std::array<double, 2>{1.0, 0.0}; };
    const double inside = integrateOverPixel(x, y, width, height, 1.0, PixelMean::points(2.0 * std::hypot(w, h), PixelMean::Cover::Across), unit)[0];
    // The law's constant is taken on the axis and scaled up by the lost share: with half the
    // response inside, the factor doubles. Without a positive response the result is 0, which
    // avoids a division by zero.
    return inside > 0.0 ? static_cast<float>(law(1.f) * (w * h / inside)) : 0.f;
}
