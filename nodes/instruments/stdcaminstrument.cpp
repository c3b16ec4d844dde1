#include "nodes/instruments/stdcaminstrument.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/bounce.h"
#include "core/lightsample.h"
#include "core/mediumtracker.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "nodes/instruments/camparameters.h"
#include "nodes/instruments/lenssample.h"
#include "nodes/instruments/pixelmean.h"
#include "nodes/instruments/rectcamlens.h"
#include "nodes/interfacelaws/abstractinterfacelaw.h"
#include "nodes/spectra/angularspectrum.h"

namespace {
const std::vector<std::string>& projectionNames()
{
    static const std::vector<std::string> names = {"equisolid", "orthographic", "equidistant", "stereographic",
                                                   "rectilinear"};
    return names;
}
constexpr float minFNumber = static_cast<float>(CamParameters::minFNumber);
constexpr float maxFNumber = static_cast<float>(CamParameters::maxFNumber);
} // namespace

StdCamInstrument::StdCamInstrument(const std::string& name) : DeclaredNode(name)
{
    addChild("avspectrum", "distortion");
    addChild("intlaw", "filter");
    setFocus(1.0);
    m_autofocus = true;
    computeSensorRect();
}

void StdCamInstrument::declareParameters(Declaration& d)
{
    using Value = GableTypes::Value;
    CamParameters::sensorShape(d);
    CamParameters::sensorShift(d);
    CamParameters::orientation(d, &StdCamInstrument::m_position, &StdCamInstrument::m_forward);
    CamParameters::focusDistance(d, 1.0);
    d.boolean("autofocus", &StdCamInstrument::m_autofocus);
    d.customValue(Parameter(Parameter::Real_t{}, "fnumber", 2.8, minFNumber, maxFNumber, 2, "", 2.0,
                            1.4142135623730951),
                  [](const StdCamInstrument& n, Parameter& p) { p.assignReal(n.m_fNumber); },
                  [](StdCamInstrument& n, const Value& v) {
                      bool ok = false;
                      const float f = v.toNumber<float>(&ok);
                      if (!ok || std::isnan(f)) {
                          n.m_fNumber = minFNumber;
                          return false;
                      }
                      n.m_fNumber = std::clamp(f, minFNumber, maxFNumber);
                      return true;
                  }).rangeChecked();
    d.customValue(Parameter(Parameter::Real_t{}, "focallength", 0.0, 0.0, 1e6, 2, "m"),
                  [](const StdCamInstrument& n, Parameter& p) { p.assignReal(n.m_focalLength); },
                  [](StdCamInstrument& n, const Value& v) {
                      float f = 0.f;
                      if (!CamParameters::toFloat(v, &f))
                          return false;
                      n.m_focalLength = f > 0.f ? f : 0.f;
                      return true;
                  }).rangeChecked();
    d.customValue(Parameter(Parameter::Choice_t{}, "projection", Rectilinear, projectionNames()),
                  [](const StdCamInstrument& n, Parameter& p) { p.assignChoiceIndex(n.m_projection); },
                  [](StdCamInstrument& n, const Value& v) {
                      bool ok = false;
                      const std::string text = v.toString(&ok);
                      const auto& names = projectionNames();
                      const auto found = std::find(names.begin(), names.end(), text);
                      if (!ok || found == names.end())
                          return false;
                      n.m_projection = static_cast<int32_t>(found - names.begin());
                      return true;
                  });
}

// --- lens functions ---------------------------------------------------------------

float StdCamInstrument::getFocalLength() const
{
    if (m_focalLength > 0.f)
        return m_focalLength;
    static const float factors[] = {0.35355338f, 0.5f, 0.31830987f, 0.25f, 1.f};
    if (m_projection < 0 || m_projection > 4)
        return 0.f;
    return m_sensorWidth * factors[m_projection];
}

float StdCamInstrument::lensFunction(float c) const
{
    const float f = m_focalLength;
    switch (m_projection) {
    case Equisolid: return 2.f * f * std::sqrt(std::max((1.f - c) / 2.f, 0.f));
    case Orthographic: return f * std::sqrt(std::max(1.f - c * c, 0.f));
    case Equidistant: return f * std::acos(std::clamp(c, -1.f, 1.f));
    case Stereographic: return 2.f * f * std::sqrt(std::max((1.f - c) / (1.f + c), 0.f));
    case Rectilinear: return f * std::sqrt(std::max(1.f - c * c, 0.f)) / c;
    default: return 0.f;
    }
}

float StdCamInstrument::reverseLensFunction(float r) const
{
    const float f = m_focalLength;
    switch (m_projection) {
    case Equisolid: {
        const float q = r / (2.f * f);
        return 1.f - 2.f * q * q;
    }
    // NaN past the edge of the image circle (r > f): no direction maps there.
    case Orthographic: return std::sqrt(1.f - (r / f) * (r / f));
    case Equidistant: return std::cos(r / f);
    case Stereographic: return (4.f * f * f - r * r) / (4.f * f * f + r * r);
    case Rectilinear: return std::sqrt(1.f / (1.f + (r / f) * (r / f)));
    default: return 0.f;
    }
}

float StdCamInstrument::lensFunctionDerivative(float c) const
{
    const float f = m_focalLength;
    switch (m_projection) {
    case Equisolid: return f * std::sqrt(std::max((1.f + c) / 2.f, 0.f));
    case Orthographic: return f * c;
    case Equidistant: return f;
    case Stereographic: return 2.f * f / (1.f + c);
    case Rectilinear: return f / (c * c);
    default: return 0.f;
    }
}

namespace {
// theta / sin theta, 1 on the axis.
float thetaOverSine(float c)
{
    const float cc = std::clamp(c, -1.f, 1.f);
    const float s = std::sqrt(std::max(1.f - cc * cc, 0.f));
    return s > 0.f ? std::acos(cc) / s : 1.f;
}
} // namespace

float StdCamInstrument::dSensorArea_dSolidAngle(float c) const
{
    const float f = m_focalLength;
    switch (m_projection) {
    case Equisolid: return f * f;
    case Orthographic: return f * f * c;
    case Equidistant: return f * f * thetaOverSine(c);
    // r (dr/dtheta) / sin theta; sqrt((1 - c) / (1 + c)) / sin theta is
    // 1 / (1 + c), written so that the axis gives no 0 / 0.
    case Stereographic: return 4.f * f * f / ((1.f + c) * (1.f + c));
    case Rectilinear: return f * f / (c * c * c);
    default: return 0.f;
    }
}

float StdCamInstrument::vignettingCorrectionGain(float c) const
{
    if (!(c > 0.f))
        return 0.f;
    switch (m_projection) {
    case Equisolid: return 1.f / c;
    case Orthographic: return 1.f;
    case Equidistant: return thetaOverSine(c) / c;
    case Stereographic: return 4.f / ((c + 1.f) * (c + 1.f) * c);
    case Rectilinear: return 1.f;
    default: return 0.f;
    }
}

float StdCamInstrument::getGain(const Vec3f& p, float c) const
{
    if (!m_sampleRect.contains(p))
        return 0.f;
    return getMaskValue(p) * vignettingCorrectionGain(c);
}

AbstractInstrument::Vec3f StdCamInstrument::lensPoint(const GableMath::Vec2<float>& g, float* pdf) const
{
    const float a = m_focalLength / (2.f * m_fNumber);
    if (pdf)
        *pdf = 1.f / (std::numbers::pi_v<float> * a * a);
    return m_position + m_right * (a * g.x) + m_up * (a * g.y);
}

// --- preparation -----------------------------------------------------------------

void StdCamInstrument::computeSensorRect()
{
    const float W = m_sensorWidth;
    const float H = W / m_aspectRatio;
    const float sx = m_sensorShiftX;
    const float sy = m_sensorShiftY;
    const float x0 = (sx - 0.5f) * W, x1 = (sx + 0.5f) * W;
    const float y0 = -(sy + 0.5f) * H, y1 = (0.5f - sy) * H;
    m_imageRect = Rect{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
    m_sampleRect = m_imageRect;
}

void StdCamInstrument::widenSampleRect() const
{
    const Rect& img = m_imageRect;
    bool empty = true;
    Rect out{1.f, 1.f, 0.f, 0.f};
    auto grow = [&](float x, float y) {
        if (empty) {
            out = Rect{x, y, x, y};
            empty = false;
            return;
        }
        out.xmin = std::min(out.xmin, x);
        out.ymin = std::min(out.ymin, y);
        out.xmax = std::max(out.xmax, x);
        out.ymax = std::max(out.ymax, y);
    };
    const float f = m_focalLength;
    const float corners[4][2] = {{img.xmin, img.ymin}, {img.xmax, img.ymax}, {img.xmin, img.ymax}, {img.xmax, img.ymin}};
    for (const auto& corner : corners) {
        const float len = std::sqrt(corner[0] * corner[0] + corner[1] * corner[1]);
        const float dx = len > 0.f ? corner[0] / len : 0.f;
        const float dy = len > 0.f ? corner[1] / len : 0.f;
        float ux = 0.f, uy = 0.f;     // u(i - 1)
        bool prevInside = img.contains(0.f, 0.f);
        for (int i = 1; i <= 1000; ++i) {
            const float theta = static_cast<float>(i) * (std::numbers::pi_v<float> / 2.f) / 1000.f;
            const float t = f * std::tan(theta);
            const float nx = t * dx, ny = t * dy;
            const float k = 1.f + m_distortion->min(std::cos(theta));
            const bool inside = img.contains(k * nx, k * ny);
            if (inside || prevInside) {
                grow(ux, uy);
                grow(nx, ny);
            }
            prevInside = inside;
            ux = nx;
            uy = ny;
        }
    }
    m_sampleRect = out;
}

bool StdCamInstrument::prepareType(const PrepareData& data) const
{
    if (!AbstractCamInstrument::prepareType(data))
        return false;
    m_focalLength = getFocalLength();
    m_distortion = getEffectiveChild<AngularSpectrum>("distortion").get();
    m_filter = getEffectiveChild<AbstractInterfaceLaw>("filter").get();
    if (m_distortion)
        widenSampleRect();
    else
        m_sampleRect = m_imageRect;
    CamParameters::prepareFrame(*this, &m_forward, &m_right);
    return true;
}

// --- rays ---------------------------------------------------------------------------

bool StdCamInstrument::chiefDirection(const Vec3f& p, Vec3f* direction) const
{
    const float r = std::sqrt(p.x * p.x + p.y * p.y);
    const float c = reverseLensFunction(r);
    if (!(c > 0.f))
        return false;
    const float px = r > 0.f ? p.x / r : 0.f;
    const float py = r > 0.f ? p.y / r : 0.f;
    const float s = std::sqrt(std::max(1.f - c * c, 0.f));
    const Vec3f side = m_right * px + m_up * py;
    if (m_projection == Rectilinear)
        *direction = m_forward + side * (s / c);
    else
        *direction = m_forward * c + side * s;
    return true;
}

Ray StdCamInstrument::centerRay(const Vec3f& p) const
{
    Vec3f d(0.f, 0.f, 0.f);
    if (!chiefDirection(p, &d))
        return Ray(m_position, Vec3f(0.f, 0.f, 0.f));
    return Ray(m_position, d.normalized());
}

AbstractInstrument::Vec3f StdCamInstrument::rayDirection(const Vec3f& p, const Vec3f& L, float* dAdOmega,
                                                         float* weight) const
{
    Vec3f v(0.f, 0.f, 0.f);
    if (!chiefDirection(p, &v)) {
        *dAdOmega = 0.f;
        *weight = 0.f;
        return v;
    }
    const Vec3f d = (v + (m_position - L) * m_invFocusDistance).normalized();
    const float c = d.dot(m_forward);
    *dAdOmega = dSensorArea_dSolidAngle(c);
    *weight = getGain(p, c);
    return d;
}

void StdCamInstrument::sampleLens(AbstractSampler* sampler, InstrumentSample* sample, MediumTracker* tracker) const
{
    const auto direction = [this](const Vec3f& s, const Vec3f& L, float* factor, float* weight) {
        return rayDirection(s, L, factor, weight);
    };
    sampleCamLens(*this, m_forward, sampler, sample, tracker, direction);
}

void StdCamInstrument::setDirection(InstrumentSample* sample, const Vec3f& d) const
{
    sample->direction = d;
    const float c = d.dot(m_forward);
    if (!(c > 0.f)) {
        sample->weight = 0.f;
        return;
    }
    const Vec3f q0 = (Vec3f(sample->position) - m_position) * m_invFocusDistance;
    Vec3f q;
    if (m_projection == Rectilinear) {
        q = q0 + d / c;
    } else {
        // Where the ray meets the unit focus sphere (lengths in units of
        // the focus distance).
        const float k = d.dot(q0);
        const float w = k * k - q0.dot(q0) + 1.f;
        if (!(w >= 0.f) || std::sqrt(w) - k < 0.f) {
            sample->weight = 0.f;
            return;
        }
        q = q0 + d * (std::sqrt(w) - k);
    }
    q = q.normalized();
    float qx = q.dot(m_right);
    float qy = q.dot(m_up);
    const float r2 = qx * qx + qy * qy;
    if (r2 > 0.f) {
        const float scale = lensFunction(std::clamp(q.dot(m_forward), -1.f, 1.f)) / std::sqrt(r2);
        qx *= scale;
        qy *= scale;
    }
    sample->sensorPoint = Vec3f(qx, qy, 0.f);
    sample->weight = getGain(sample->sensorPoint, c);
}

float StdCamInstrument::rayPdf(const Vec3f& d, const Vec3f&) const
{
    return dSensorArea_dSolidAngle(d.dot(m_forward)) * sensorPdf();
}

void StdCamInstrument::setSensorStokes(StokesVectors* stokes, const Bounce& bounce) const
{
    if (!m_filter) {
        AbstractInstrument::setSensorStokes(stokes, bounce);
        return;
    }
    stokes->resetZeroAndPolarization(bounce);
    // The light passes the filter (at normal incidence) before the sensor,
    // which reads the intensity that leaves it: S_out = M S_in, read
    // S_out[0], the first row of M applied to what arrives. That row is the
    // sensor's importance, in the importance's own frames as the law gives
    // the matrix for them. (The first column would be the light that the
    // filter makes of unpolarised light: a circular analyser would read as a
    // linear one.)
    AbstractInterfaceLaw::SDParams sd;
    sd.etaI = SSVec(1.f);
    sd.etaT = SSVec(1.f);
    sd.kx = SSVec(0.f);
    sd.ky = SSVec(0.f);
    sd.importance = stokes->type == StokesVectors::Importance;
    const GableMath::MuellerMatrix M = m_filter->muellerT(sd, bounce.shaderContext(), true);
    const uint32_t code = stokes->wavelengthCode & 0x1FFFFFFFu;
    for (size_t i = 0; i < m_sensorSpectra.size(); ++i) {
        if (!m_sensorSpectra[i])
            continue;
        const SSVec s = m_sensorSpectra[i]->packedValues(code);
        stokes->addSourceIQUV(i, M(0, 0) * s, M(0, 1) * s, M(0, 2) * s, M(0, 3) * s);
    }
    stokes->scale *= m_shutter;
}

void StdCamInstrument::queueAt(PixQueue* queue, const LightSample& sample, const Vec3f& p, const SSVec& factor) const
{
    AbstractCamInstrument::queuePixels(queue, sample, p, factor);
}

void StdCamInstrument::queuePixels(PixQueue* queue, const LightSample& sample, const Vec3f& p,
                                   const SSVec& factor) const
{
    if (!m_distortion) {
        queueAt(queue, sample, p, factor);
        return;
    }
    const float f = m_focalLength;
    const float c = f / Vec3f(p.x, p.y, f).length();
    const SSVec k = SSVec(1.f) + m_distortion->packedValues(sample.wavelengthCode & 0x1FFFFFFFu, c);
    bool uniform = true;
    for (int i = 1; i < 8; ++i)
        uniform = uniform && k[i] == k[0];
    if (uniform) {
        queueAt(queue, sample, p * k[0], factor);
        return;
    }
    // A dispersive distortion moves each wavelength to its own place.
    for (int i = 0; i < 8; ++i) {
        SSVec lane(0.f);
        lane[i] = factor[i];
        queueAt(queue, sample, p * k[i], lane);
    }
}

// --- results -----------------------------------------------------------------------

float StdCamInstrument::sensorArea() const
{
    return m_sensorWidth * m_sensorWidth / m_aspectRatio;
}

std::vector<Gable::Quantity> StdCamInstrument::quantities() const
{
    return {Gable::QuantitySceneRadiance, Gable::QuantitySensorExposure, Gable::QuantitySensorIrradiance,
            Gable::QuantityRaw};
}

float StdCamInstrument::quantityFactor(Gable::Quantity q, int x, int y, int width, int height) const
{
    if (q == Gable::QuantityRaw)
        return 1.f;
    if (q != Gable::QuantitySensorIrradiance && q != Gable::QuantitySensorExposure && q != Gable::QuantitySceneRadiance)
        return std::nanf("");
    const Vec3f p = pixelCentre(x, y, width, height);
    const float c = reverseLensFunction(std::sqrt(p.x * p.x + p.y * p.y));
    const float g = vignettingCorrectionGain(c);
    const float inf = std::numeric_limits<float>::infinity();
    const float a = m_focalLength / (2.f * m_fNumber);
    // The exposure per unit radiance at the sensor point (px, py) whose chief
    // ray has the cosine cc, up to pi a^2: the mean over the lens of its
    // rays' cos / (dA / dOmega), each ray weighed by the gain at its own
    // cosine. Under the curved projections the vignetting correction makes
    // that 1 / f^2 for every ray; the rectilinear one has the thin lens's
    // cos^4 / f^2, whose mean over the lens rays (which fan out towards the
    // chief ray's point on the focus plane) is the law of the ideal
    // rectilinear camera (with the chief ray's cos^4 alone, a lens 30 cm
    // across focused at 0.5 m reads a uniform scene 8 % low).
    const double rho = double(a) * m_invFocusDistance;
    const auto radianceResponse = [&](double px, double py, float cc) {
        if (m_projection != Rectilinear)
            return double(cc) * vignettingCorrectionGain(cc) / dSensorArea_dSolidAngle(cc);
        const double f = m_focalLength;
        return lensMeanCos4(px / f, py / f, rho) / (f * f);
    };
    // The sensor's exposure per unit response at that point: the mean over
    // the lens of 1 / gain, each ray's gain at its own cosine. The curved
    // projections' lens rays run from the lens disc towards the chief ray's
    // point on the focus sphere, so over the focus distance their
    // directions are the chief ray's unit vector less a disc of radius rho
    // (a Gauss rule over the disc; the chief ray's 1 / gain alone reads a
    // lens 30 cm across focused at 0.5 m 2 % high, and differs from the
    // mean by about rho^2 / 4, below 1e-5 where it stands). The rectilinear
    // gain is 1.
    const auto inverseGain = [&](double px, double py, float cc) -> double {
        if (m_projection == Rectilinear || !(rho * rho > 4e-5))
            return 1.0 / vignettingCorrectionGain(cc);
        static constexpr double nodes[4] = {0.0694318442029737, 0.3300094782075719, 0.6699905217924281,
                                            0.9305681557970263};
        static constexpr double weights[4] = {0.1739274225687269, 0.3260725774312731, 0.3260725774312731,
                                              0.1739274225687269};
        constexpr int spokes = 16;
        const double r = std::sqrt(px * px + py * py);
        const double sine = std::sqrt(std::max(1.0 - double(cc) * cc, 0.0));
        const double vx = r > 0.0 ? sine * px / r : 0.0, vy = r > 0.0 ? sine * py / r : 0.0;
        double sum = 0.0, weight = 0.0;
        for (int i = 0; i < 4; ++i) {
            const double d = rho * std::sqrt(nodes[i]);
            for (int k = 0; k < spokes; ++k) {
                const double phi = 2.0 * std::numbers::pi * k / spokes;
                const double dx = vx - d * std::cos(phi), dy = vy - d * std::sin(phi);
                const float ck = static_cast<float>(cc / std::sqrt(dx * dx + dy * dy + double(cc) * cc));
                const float gk = vignettingCorrectionGain(ck);
                if (gk > 0.f) {
                    sum += weights[i] / gk;
                    weight += weights[i];
                }
            }
        }
        return weight > 0.0 ? sum / weight : 1.0 / vignettingCorrectionGain(cc);
    };
    // The laws at a point of the sensor.
    const auto centreLaw = [&]() -> float {
        switch (q) {
        case Gable::QuantitySensorIrradiance:
            return c > 0.f ? static_cast<float>(inverseGain(p.x, p.y, c) / m_shutter) : inf;
        case Gable::QuantitySensorExposure: return c > 0.f ? static_cast<float>(inverseGain(p.x, p.y, c)) : inf;
        default: {
            const float mask = getMaskValue(p);
            if (!m_sampleRect.contains(p) || !(c > 0.f) || !(mask * g > 0.f))
                return 0.f;
            const double response = radianceResponse(p.x, p.y, c);
            return static_cast<float>(1.0 / (std::numbers::pi * a * a * response * mask * m_shutter));
        }
        }
    };
    // A pixel's raw value is the response integrated over its area, so the
    // factor is the ratio of the quantity's and the response's integrals
    // under a uniform scene: the radiance factor is the pixel's area over
    // the integral of the camera equation (with its vignetting correction),
    // the sensor's exposure the response-weighted mean of 1 / gain. Only
    // the part of the pixel inside the image circle responds, so a pixel
    // across its edge reads the radiance its inside part sees. Where the
    // law barely changes over the pixel, its centre value stands.
    const auto rect = pixelRect(x, y, width, height);
    const auto footprint = pixelFootprint(x, y, width, height);
    const double R = m_projection == Rectilinear ? std::numeric_limits<double>::infinity() : lensFunction(0.f);
    const auto cover = PixelMean::cover(footprint, R);
    if (cover == PixelMean::Cover::Outside)
        return centreLaw();
    const double f = m_focalLength, w = rect[2] - rect[0], h = rect[3] - rect[1];
    const double s2 = (w * w + h * h) / (f * f);
    if (cover == PixelMean::Cover::Inside) {
        // The centre value's relative error: half the footprint's variance
        // (w^2 / 6 along x for the bilinear tent) times the law's relative
        // second derivatives, below 10 / f^2 for the rectilinear radiance's
        // cos^4 and 2 / (f^2 cos theta) for 1 / gain of the other
        // projections (which goes as cos theta at the circle's edge); their
        // radiance law is constant inside the circle, the rectilinear gain 1.
        const bool radiance = q == Gable::QuantitySceneRadiance;
        const bool rectilinear = m_projection == Rectilinear;
        const double error =
            radiance ? (rectilinear ? 10.0 * s2 / 12.0 : 0.0) : (rectilinear ? 0.0 : s2 / (6.0 * std::max(c, 1e-6f)));
        if (!(error > 1e-5))
            return centreLaw();
    }
    // (A footprint inside the circle needs no cut.)
    const auto response = [&](double px, double py) -> std::array<double, 2> {
        const Vec3f pt(static_cast<float>(px), static_cast<float>(py), 0.f);
        const float cc = reverseLensFunction(static_cast<float>(std::sqrt(px * px + py * py)));
        const float gg = vignettingCorrectionGain(cc);
        const float mask = getMaskValue(pt);
        if (!m_sampleRect.contains(pt) || !(cc > 0.f) || !(mask * gg > 0.f))
            return {0.0, 0.0};
        // The response per radiance, and the exposure before the gain.
        const double e = radianceResponse(px, py, cc);
        return {e * mask, e * mask * inverseGain(px, py, cc)};
    };
    const auto sum = integrateOverPixel(x, y, width, height, cover == PixelMean::Cover::Inside ? std::numeric_limits<double>::infinity() : R, PixelMean::points(2.0 * std::sqrt(s2), cover), response);
    if (!(sum[0] > 0.0))
        return centreLaw();
    switch (q) {
    case Gable::QuantitySensorIrradiance: return static_cast<float>(sum[1] / (sum[0] * m_shutter));
    case Gable::QuantitySensorExposure: return static_cast<float>(sum[1] / sum[0]);
    default: return static_cast<float>(w * h / (std::numbers::pi * a * a * m_shutter * sum[0]));
    }
}

AbstractInstrument::Vec3f StdCamInstrument::viewVector(int x, int y, int width, int height, float areaFraction,
                                                       float* solidAngle) const
{
    const Vec3f p = pixelCentre(x, y, width, height);
    const float r = std::sqrt(p.x * p.x + p.y * p.y);
    const float c = reverseLensFunction(r);
    if (!(c > 0.f)) {
        if (solidAngle)
            *solidAngle = 0.f;
        return Vec3f(0.f, 0.f, 0.f);
    }
    if (solidAngle)
        *solidAngle = sensorArea() * areaFraction / dSensorArea_dSolidAngle(c);
    const float px = r > 0.f ? p.x / r : 1.f;
    const float py = r > 0.f ? p.y / r : 0.f;
    const float s = std::sqrt(std::max(1.f - c * c, 0.f));
    return Vec3f(s * px, s * py, c);
}
