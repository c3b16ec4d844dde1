#include "nodes/instruments/spherecaminstrument.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/mediumtracker.h"
#include "core/samplers/abstractsampler.h"
#include "gabletypes/fastmath.h"
#include "gabletypes/gablelog.h"
#include "nodes/instruments/camparameters.h"

SphereCamInstrument::SphereCamInstrument(const std::string& name) : DeclaredNode(name)
{
    m_aspectRatio = 2.f;
    computeSensorRect();
    updateDirectionPdf();
}

void SphereCamInstrument::updateDirectionPdf()
{
    m_directionPdf = sensorAreaPdf() * dSensorArea_dDirection(Vec3f(0.f, 0.f, 0.f), Vec3f(0.f, 0.f, 0.f));
}

void SphereCamInstrument::declareParameters(Declaration& d)
{
    using Value = GableTypes::Value;
    CamParameters::orientation(d, &SphereCamInstrument::m_pos, &SphereCamInstrument::m_forwards);
    d.customValue(Parameter(Parameter::Real_t{}, "radius", 0.01, 1e-6, 1e6, 2, "m"),
                  [](const SphereCamInstrument& n, Parameter& p) { p.assignReal(n.m_radius); },
                  [](SphereCamInstrument& n, const Value& v) {
                      float r = 0.f;
                      if (!CamParameters::toPositiveFloat(v, &r))
                          return false;
                      n.setRadius(r);
                      return true;
                  }).rangeChecked();
    CamParameters::focusDistance(d, 0.0);
    d.boolean("autofocus", &SphereCamInstrument::m_autofocus);
    d.customValue(Parameter(Parameter::Real_t{}, "fnumber", 2.8, 0.5, 128, 2, "", 2.0, 1.4142135623730951),
                  [](const SphereCamInstrument& n, Parameter& p) { p.assignReal(n.m_fNumber); },
                  [](SphereCamInstrument& n, const Value& v) {
                      float f = 0.f;
                      if (!CamParameters::toPositiveFloat(v, &f))
                          return false;
                      n.m_fNumber = f;
                      n.updateDirectionPdf();
                      return true;
                  }).rangeChecked();
}

void SphereCamInstrument::setRadius(float radius)
{
    if (!(radius > 0.f))
        return;
    m_radius = radius;
    m_lensPdf = static_cast<float>(1.0 / (4.0 * std::numbers::pi * static_cast<double>(radius) * radius));
    updateDirectionPdf();
}

void SphereCamInstrument::setDirections(const Vec3f& forwards, const Vec3f& up)
{
    const float l = forwards.length();
    m_forwards = l > 0.f ? forwards / l : forwards;
    const Vec3f x = m_forwards.cross(up);
    const float xl = x.length();
    m_right = xl > 0.f ? x / xl : x;
    m_up = m_right.cross(m_forwards);
}

void SphereCamInstrument::computeSensorRect()
{
    const float pi = std::numbers::pi_v<float>;
    m_imageRect = Rect{-pi, -pi / 2.f, pi, pi / 2.f};
    m_sampleRect = m_imageRect;
}

namespace {

// The share of the sphere that row `index` of an equirectangular image
// `rows` high gathers with the Mitchell-Netravali filter: the kernel about
// the row's centre integrated over the polar angle with the angle's sine,
// over 2 (the sphere's 4 pi over a full turn of longitude). Sample rows run
// from -0.5 to rows - 0.5 in row-centre units; on each piece the kernel is a
// cubic, so five Gauss-Legendre points per piece leave only the sine's own
// error, far below a float's.
double mitchellNetravaliRowShare(int index, int rows)
{
    const auto& gl = PixelMean::gaussLegendre(5);
    const double d = std::numbers::pi / rows;
    double sum = 0.0;
    for (int step = -2; step < 2; ++step) {
        const double lo = std::max(static_cast<double>(index + step), -0.5);
        const double hi = std::min(static_cast<double>(index + step + 1), rows - 0.5);
        if (!(hi > lo))
            continue;
        const double mid = 0.5 * (lo + hi), half = 0.5 * (hi - lo);
        for (const auto& [node, weight] : gl) {
            const double f = mid + half * node;
            sum += half * weight * AbstractCamInstrument::mitchellNetravaliKernel(std::fabs(f - index)) *
                   std::sin((f + 0.5) * d);
        }
    }
    return 0.5 * d * sum;
}

} // namespace

void SphereCamInstrument::fillSphereRowFactors(const AbstractCamInstrument& cam, double A)
{
    const int H = std::max(cam.m_resolution[1], 0);
    const double W = cam.m_resolution[0];
    const double pi = std::numbers::pi;
    cam.m_rowFactors.assign(static_cast<size_t>(H), 0.f);
    for (int i = 0; i < H; ++i) {
        double value = 0.0;
        if (cam.m_pixelFilter == FilterBox) {
            value = 2.0 * W / (A * (std::cos(i * pi / H) - std::cos((i + 1) * pi / H)));
        } else if (cam.m_pixelFilter == FilterMitchellNetravali) {
            // The splat scales the row's kernel by its border factor.
            value = W / (A * mitchellNetravaliRowShare(i, H) * mitchellNetravaliBorderFactor(i, H));
        } else if (H == 1) {
            // One row takes every sample whole: the box's band, the sphere.
            value = W / A;
        } else if (i == 0 || i == H - 1) {
            // The splat gives a first or last row every sample between the
            // pole and its centre whole (weight 1) and the tent beyond:
            // its footprint's share of the sphere is
            // (1 - (sin(c + d) - sin c) / d) / 2, c = d / 2, d = pi / H.
            const double d = pi / H, c = 0.5 * d;
            value = 2.0 * W / (A * (1.0 - (std::sin(c + d) - std::sin(c)) / d));
        } else {
            value = 2.0 * W * pi /
                    (A * H *
                     (2.0 * std::sin((i + 0.5) * pi / H) - std::sin((i - 0.5) * pi / H) - std::sin((i + 1.5) * pi / H)));
        }
        cam.m_rowFactors[static_cast<size_t>(i)] = static_cast<float>(value);
    }
}

bool SphereCamInstrument::prepareType(const PrepareData& data) const
{
    if (!AbstractCamInstrument::prepareType(data))
        return false;
    // A focus sphere no larger than the lens sphere is missed by most rays
    // (they get no weight) and met at their start by the others (no image
    // point), and the picture would read a fraction of the scene without a
    // word.
    if (!m_autofocus && m_invFocusDistance > 0.f && m_invFocusDistance * m_radius >= 1.f) {
        GABLE_LOG_ERROR("Instrument \"{}\" : its focus distance of {:g} meters does not reach beyond its lens "
                        "radius of {:g} meters, so it cannot focus; give a focus distance longer than the radius",
                        name(), static_cast<double>(m_focusDistance), static_cast<double>(m_radius));
        return false;
    }
    CamParameters::prepareFrame(*this, &m_forwards, &m_right);
    fillSphereRowFactors(*this, sensorArea());
    return true;
}

std::shared_ptr<AbstractOutput> SphereCamInstrument::defaultOutput() const
{
    return outputChain({{"histogramautogain", "exposure"}, {"noisekiller", "denoiser"}, {"sphereresolutionfix", "spherefix"}});
}

AbstractInstrument::Vec3f SphereCamInstrument::sphereDirection(float phi, float theta, const Vec3f& D, const Vec3f& X,
                                                               const Vec3f& U)
{
    return (D * std::cos(phi) + X * std::sin(phi)) * std::cos(theta) + U * std::sin(theta);
}

AbstractInstrument::Vec3f SphereCamInstrument::sphereSensorPoint(const Vec3f& v, const Vec3f& D, const Vec3f& X,
                                                                 const Vec3f& U)
{
    const float b = v.dot(D);
    const float c = v.dot(X);
    const float e = v.dot(U);
    const float phi = b == 0.f && c == 0.f ? 0.f : std::atan2(c, b);
    const float theta = e > 1.f ? 1.5707964f : std::asin(std::max(e, -1.f));
    return Vec3f(phi, theta, 0.f);
}

Ray SphereCamInstrument::centerRay(const Vec3f& s) const
{
    const Vec3f d = sphereDirection(s.x, s.y, m_forwards, m_right, m_up);
    return Ray(m_pos + d * m_radius, d);
}

AbstractInstrument::Vec3f SphereCamInstrument::sampleLensPoint(AbstractSampler* sampler, float* pdf) const
{
    if (pdf)
        *pdf = m_lensPdf;
    return m_pos + sampler->sampleUnitSphereF() * m_radius;
}

float SphereCamInstrument::dSensorArea_dDirection(const Vec3f&, const Vec3f&) const
{
    const float G = sensorSphereRadius();
    return G * G;
}

float SphereCamInstrument::sensorAreaPdf() const
{
    const float G = sensorSphereRadius();
    return 1.f / (fourPi * G * G);
}

void SphereCamInstrument::sampleLens(AbstractSampler* sampler, InstrumentSample* sample, MediumTracker* tracker) const
{
    if (tracker)
        tracker->unit = m_mediumTracker;
    sample->positionPdf = m_lensPdf;
    // The direction's two numbers and, from a sampler that makes its sphere
    // directions of two numbers (all but the Metropolis one), the lens
    // point's two in the same call: the same numbers in the same order.
    double u[4];
    Vec3f n;
    if (sampler->metropolisType()) {
        sampler->nextNumbers(u, 2);
        n = sampler->sampleUnitSphereF();
    } else {
        sampler->nextNumbers(u, 4);
        n = AbstractSampler::unitSphereFromNumbers(u[2], u[3]);
    }
    // A uniform direction, drawn in the camera's frame so that the first
    // two numbers lay out the picture: the longitude across, the sine of
    // the latitude up. The fast sine, cosine and arc sine (within 6e-7 and
    // 3e-7 of the library's) move a direction or an image point by less
    // than 1/300 of a pixel even of a picture 2^15 pixels wide.
    const float pi = std::numbers::pi_v<float>;
    const float phi = (2.f * static_cast<float>(u[0]) - 1.f) * pi;
    const float z = 2.f * static_cast<float>(u[1]) - 1.f;
    const float r = std::sqrt(std::max(0.f, 1.f - z * z));
    float sinPhi = 0.f, cosPhi = 1.f;
    FastMath::sincos(phi, &sinPhi, &cosPhi);
    const Vec3f d = (m_forwards * cosPhi + m_right * sinPhi) * r + m_up * z;
    // The lens point's normal is the unit direction it was drawn along.
    const Vec3f L = m_pos + n * m_radius;
    sample->position = GableMath::Vec3<double>(L);
    sample->normal = n;
    const Vec3f t = m_up.cross(n);
    const float tl = t.length();
    sample->tangent = tl > 0.f ? t * (1.f / tl) : t;
    if (m_invFocusDistance > 0.f) {
        setDirection(sample, d);
    } else {
        // Focused at infinity the image point is the direction's own
        // longitude and latitude.
        sample->direction = d;
        sample->sensorPoint = Vec3f(phi, FastMath::asin(z), 0.f);
        sample->weight = 0.5f * getMaskValue(sample->sensorPoint);
        sample->directionPdf = m_directionPdf;
    }
    sample->instance = nullptr;
    sample->atInfinity = false;
    sample->offSurface = false;
}

void SphereCamInstrument::setDirection(InstrumentSample* sample, const Vec3f& d) const
{
    sample->direction = d;
    const float k = m_invFocusDistance;
    const Vec3f L(sample->position);
    // 1 / t for the distance t from L along d to the focus sphere of radius
    // 1/k around the centre; 0 when focused at infinity.
    const float rho = (m_pos - L).dot(d);
    const float root = 1.f + (rho * k) * (rho * k) - (m_radius * k) * (m_radius * k);
    if (!(root >= 0.f)) {
        // A focus sphere inside the lens sphere: this ray never reaches it.
        sample->weight = 0.f;
        return;
    }
    const float h = k / (rho * k + std::sqrt(root));
    Vec3f v = d + (L - m_pos) * h;
    if (v.length() > 0.f)
        v = v.normalized();
    sample->sensorPoint = sphereSensorPoint(v, m_forwards, m_right, m_up);
    sample->weight = 0.5f * getMaskValue(sample->sensorPoint);
    // The area density of the sensor sphere times its area per solid angle.
    sample->directionPdf = m_directionPdf;
}

float SphereCamInstrument::rayPdf(const Vec3f&, const Vec3f&) const
{
    return 1.f / fourPi;
}

float SphereCamInstrument::sensorArea() const
{
    const double G = 2.0 * m_radius * m_fNumber;
    return static_cast<float>(4.0 * std::numbers::pi * G * G);
}

std::vector<Gable::Quantity> SphereCamInstrument::quantities() const
{
    return {Gable::QuantitySceneRadiance, Gable::QuantityRaw};
}

float SphereCamInstrument::quantityFactor(Gable::Quantity q, int, int, int, int) const
{
    if (q == Gable::QuantityRaw)
        return 1.f;
    if (q == Gable::QuantitySceneRadiance) {
        const float G = sensorSphereRadius();
        return G * G / (std::numbers::pi_v<float> * m_radius * m_radius * m_shutter);
    }
    return std::nanf("");
}
