/*
 * Turns a ray-transfer lens description into camera rays. Preparation finds the lens under the
 * "rtfs" child, places the sensor plane and stores the image circle and pass ellipses in
 * m_systemInfo, which the sampling, area and quantity methods then read, so it has to succeed
 * first. A sample picks a sensor point, aims through the pass ellipse for its height, is rotated
 * into the lens's meridional plane, carried through the transfer function and rotated back into
 * the scene frame. Lens work is in millimetres and scene work in metres, so factors of 1000 mark
 * the crossings.
 */
#include "nodes/instruments/importedcaminstrument.h"

#include <algorithm>
#include <cmath>

#include "core/mediumtracker.h"
#include "core/samplers/abstractsampler.h"
#include "gabletypes/gablelog.h"
#include "nodes/instruments/camparameters.h"
#include "nodes/rtf/abstractrtf.h"
#include "nodes/rtf/spectralrtfs.h"

namespace
{
using Vec3d = GableMath::Vec3<double>;
constexpr float kPi = 3.14159265f;
constexpr double halfPi = static_cast<double>(1.5707964f);

// A zero vector comes back unchanged, and so does one with a NaN part, because its length fails
// the comparison. Callers that need a real direction test the result with finite or by its length.
Vec3d normalizedOrSame(const Vec3d& v)
{
    const double l = v.length();
    return l > 0.0 ? v / l : v;
}
bool finite(const Vec3d& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
} // namespace

ImportedCamInstrument::ImportedCamInstrument(const std::string& name) : DeclaredNode(name)
{
    // The aspect ratio has to be set before computeSensorRect divides by it; 1 makes the default
    // sensor a square of the sensor width.
    m_aspectRatio = 1.f;
    addChild(std::make_shared<SpectralRtfs>("rtfs"), false);
    computeSensorRect();
}

void ImportedCamInstrument::declareParameters(Declaration& d)
{
    using Value = GableTypes::Value;
    d.customValue(Parameter(Parameter::Real_t{}, "sensor_width", 0.036, 1e-5, 1e6, 2, "m"),
                  [](const ImportedCamInstrument& n, Parameter& p) { p.assignReal(n.m_sensorWidth); },
                  [](ImportedCamInstrument& n, const Value& v) {
                      bool handled = false;
                      return n.setSensorParameter("sensor_width", v, &handled);
                  });
    d.customValue(Parameter(Parameter::Real_t{}, "sensor_offset", 0.0, 0.0, 1e6, 2, "m"),
                  [](const ImportedCamInstrument& n, Parameter& p) { p.assignReal(n.m_systemInfo.sensorOffset); },
                  [](ImportedCamInstrument& n, const Value& v) {
                      bool ok = false;
                      const float f = v.toNumber<float>(&ok);
                      // A value that is no number resets the offset to 0 and still reports
                      // failure, so false does not mean the old offset was kept.
                      n.m_systemInfo.sensorOffset = ok ? std::clamp(static_cast<double>(f), 0.0, 1e6) : 0.0;
                      return ok;
                  }).rangeChecked();
    d.vector("pos", &ImportedCamInstrument::m_pos, false);
    d.vector("forwards", &ImportedCamInstrument::m_forwards, true);
    // m_up belongs to the base class, so its member pointer has the base's type; the cast turns it
    // into a pointer to a member of this class, like the two above.
    d.vector("up", static_cast<Vec3f ImportedCamInstrument::*>(&AbstractCamInstrument::m_up), true);
}

bool ImportedCamInstrument::setParameter(const std::string& name, const GableTypes::Value& value)
{
    // Settings older documents carry that this camera does not use.
    if (name == "theta" || name == "trans" || name == "polarized" || name == "Polarized")
        return true;
    if (name == "xresolution" || name == "yresolution") {
        bool ok = false;
        const int v = value.toNumber<int>(&ok);
        // A resolution outside 1..65536 is refused, the one set stays.
        if (ok && (v < 1 || v > 65536))
            return false;
        // Text that is no number sets 500 and returns false, unlike an out-of-range number, which
        // leaves the resolution alone.
        m_resolution[name == "xresolution" ? 0 : 1] = ok ? v : 500;
        return ok;
    }
    return DeclaredNode::setParameter(name, value);
}

void ImportedCamInstrument::computeSensorRect()
{
    // Half sides in metres, centred on the axis: width 0.036 and aspect ratio 1.5 give 0.018 and
    // 0.012, a rectangle of 0.036 by 0.024. The fabs calls below keep min below max if a value is
    // negative.
    const float h = 0.5f * m_sensorWidth;
    const float k = h / m_aspectRatio;
    m_imageRect = Rect{-std::fabs(h), -std::fabs(k), std::fabs(h), std::fabs(k)};
    m_sampleRect = m_imageRect;
}

void ImportedCamInstrument::postProcessParameters()
{
    // The rectangle depends on sensor width and aspect ratio, which may have been set in either
    // order, so it is rebuilt once the parameters are in.
    computeSensorRect();
    AbstractCamInstrument::postProcessParameters();
}

bool ImportedCamInstrument::prepareType(const PrepareData& data) const
{
    // Preparation is const for its callers but has to refresh the sensor rectangle and
    // m_systemInfo, hence the cast.
    auto* self = const_cast<ImportedCamInstrument*>(this);
    self->postProcessParameters();
    // Until this has filled in the image radius, sensorArea is 0 and sensorPdf divides by it, so
    // the lens is read before the base class prepares.
    if (!self->readLyricPrepareType())
        return false;
    if (!AbstractCamInstrument::prepareType(data))
        return false;
    // The samples come from the image circle (the sampled area of
    // `sensorArea`), but the pixels tile the whole sensor rectangle: a
    // sample adds its value at the density of pixels over that rectangle.
    // With the density over the sampled area, an image circle smaller than
    // the sensor would read brighter by the ratio of the two areas.
    const double area = double(m_imageRect.xmax - m_imageRect.xmin) * double(m_imageRect.ymax - m_imageRect.ymin);
    // The density is pixels per square metre: 500 by 500 pixels on a 0.036 m square give 250000 /
    // 0.001296, about 1.93e8. An empty rectangle skips the step, which would divide by zero.
    if (area > 0.0)
        m_rowFactors.assign(m_rowFactors.size(),
                            static_cast<float>(double(m_resolution[0]) * double(m_resolution[1]) / area));
    return true;
}

bool ImportedCamInstrument::readLyricPrepareType()
{
    const auto rtf = getEffectiveChild<AbstractRtf>("rtfs");
    if (!rtf) {
        GABLE_LOG_ERROR("Can't compute camera information no rtf found: the imported camera \"{}\" has no lens "
                        "(its \"rtfs\" child)",
                        name());
        return false;
    }
    // A borrowed pointer into the child, kept in m_systemInfo.lens; it must not be used after the
    // child is gone or has replaced its description.
    const CustomInstrumentTools::CameraNodeInfo* lens = rtf->cameraNodeInfo();
    if (!lens) {
        GABLE_LOG_ERROR("Can't compute camera information no camera information: the lens \"{}\" of the imported "
                        "camera \"{}\" holds no ray-transfer function (no \"rawdatartf\" child read from a lens "
                        "file)",
                        rtf->name(), name());
        return false;
    }
    // An incomplete lens description would carry no ray through: refused
    // here rather than rendered black.
    if (!lens->isValid()) {
        GABLE_LOG_ERROR("ImportedCamInstrument::readLyricPrepareType : lens \"{}\" of \"{}\" cannot be evaluated: {}",
                        rtf->name(), name(), lens->validationError());
        return false;
    }
    // The image circle's radius on the input plane; no sensor point could be
    // drawn (and the exit bounds would divide by it) without one.
    if (!(lens->yMaxInput > 0.0) || !std::isfinite(lens->yMaxInput)) {
        // The test is written as a negation so that a NaN height is refused along with zero and
        // negative ones.
        GABLE_LOG_ERROR("ImportedCamInstrument::readLyricPrepareType : lens \"{}\" of \"{}\" cannot be evaluated: "
                        "its largest input height (yMaxInput) is {}, not a positive number",
                        rtf->name(), name(), lens->yMaxInput);
        return false;
    }
    ImportedCamSystemInfo& s = m_systemInfo;
    s.lens = lens;
    // The exit surface is taken as a sphere through the lens origin with its centre behind it: an
    // output radius of 50 mm puts the centre at z = -0.05 m. sampleLens takes its normals from
    // this centre.
    s.outputSphereCentre = Vec3d(0.0, 0.0, -0.001 * lens->outputRadius);
    CamParameters::prepareFrame(*this, &m_forwards, &m_right);
    // Metres behind the lens become a negative z in millimetres: an offset of 0.05 gives -50.
    s.sensorZ = -1000.0 * s.sensorOffset;
    // When the planes agree to 1e-4 mm, the lens's own radius and ellipses hold as they are.
    // sampleLens uses the same tolerance to decide whether to carry a ray to the input plane, so
    // the two have to change together.
    if (std::fabs(s.sensorZ - lens->zInput) <= 1e-4) {
        s.imageRadius = lens->yMaxInput;
        s.vignetting = lens->vignetting;
        return true;
    }
    GABLE_LOG_INFO("Input plane and sensor do not coincide: recomputing exit bounds");
    GABLE_LOG_INFO("Input plane: {} Sensor plane: {}", lens->zInput, s.sensorZ);
    if (s.sensorZ > 0.0) {
        GABLE_LOG_ERROR("Sensor placed ahead of rear lens");
        return false;
    }
    // An offset of 1 m or more ends here, unless the input plane lies at that same place and was
    // accepted above.
    if (s.sensorZ <= -1000.0) {
        GABLE_LOG_ERROR("Sensor placed too far of rear lens");
        return false;
    }
    // The lens's table is indexed by height on its input plane; for a sensor elsewhere the radius
    // and ellipses are worked out anew as seen from the sensor plane.
    const CustomInstrumentTools::ExitBounds b = lens->computeExitBounds(s.sensorZ);
    s.imageRadius = b.maxHeight;
    s.vignetting = b.table();
    if (!(s.imageRadius > 0.0) || !std::isfinite(s.imageRadius) || s.vignetting.yref.empty()) {
        GABLE_LOG_ERROR("ImportedCamInstrument::readLyricPrepareType : no ray of lens \"{}\" reaches the sensor of \"{}\" "
                        "placed {} m behind it",
                        rtf->name(), name(), s.sensorOffset);
        return false;
    }
    return true;
}

// The sensor point is ignored: whatever the pixel, the result is the optical axis from the camera
// position.
Ray ImportedCamInstrument::centerRay(const Vec3f&) const
{
    return Ray(m_pos, m_forwards);
}

ImportedCamInstrument::SensorRegion ImportedCamInstrument::sensorRegion() const
{
    // The sensor rectangle (mm): the square of the sensor width unless a
    // document sets another aspect ratio.
    const double w = 1000.0 * double(m_imageRect.xmax - m_imageRect.xmin);
    const double h = 1000.0 * double(m_imageRect.ymax - m_imageRect.ymin);
    const double rho = m_systemInfo.imageRadius;
    SensorRegion r;
    r.width = w;
    r.height = h;
    r.circle = static_cast<float>(static_cast<double>(kPi) * rho * rho * 1e-6);
    r.rectangle = static_cast<float>(w * h * 1e-6);
    // On a 36 mm square, a radius of 15 lies inside (30 <= 36) and one of 26 covers the corners
    // (2704 >= 2592). Between them the smaller area is sampled, which wastes fewer points: radius
    // 20 has 1257 mm^2 against 1296 and gives CircleCut, radius 22 has 1521 and gives
    // RectangleCut.
    if (std::min(w, h) >= 2.0 * rho)
        r.kind = SensorRegion::Circle; // the image circle lies inside the sensor
    else if (4.0 * rho * rho >= w * w + h * h)
        r.kind = SensorRegion::Rectangle; // the circle covers the sensor
    else
        r.kind = r.rectangle > r.circle ? SensorRegion::CircleCut : SensorRegion::RectangleCut;
    return r;
}

float ImportedCamInstrument::sensorArea() const
{
    // The area the sensor points are drawn from (sampleSensorPos).
    const SensorRegion r = sensorRegion();
    // This has to match the shape sampleSensorPos draws from, since its inverse is the density of
    // the sensor points. In the two cut cases that shape is the one of smaller area, and the part
    // cut away still counts.
    switch (r.kind) {
    case SensorRegion::Circle:
        return r.circle;
    case SensorRegion::Rectangle:
        return r.rectangle;
    default:
        return std::min(r.circle, r.rectangle);
    }
}

// Uniform density over an ellipse with half axes a and b, in 1/mm^2: one over its area pi a b.
float ImportedCamInstrument::exitPupilPdf(double a, double b) const
{
    return 1.f / static_cast<float>(a * static_cast<double>(kPi) * b);
}

float ImportedCamInstrument::omegaPdf(float c) const
{
    const float D = static_cast<float>(pupilDistance());
    return D * D / (c * c * c);
}

// The weight is written only to set it to 0, so the caller initialises it to 1. With a null weight
// a point in the cut-away part is returned without notice.
Vec3d ImportedCamInstrument::sampleSensorPos(AbstractSampler* sampler, float* weight) const
{
    const double rho = m_systemInfo.imageRadius;
    const SensorRegion r = sensorRegion();
    auto disc = [&] {
        const auto g = sampler->sampleUnitDiscD();
        return Vec3d(rho * g.x, rho * g.y, 0.0);
    };
    auto rectangle = [&] {
        const float s1 = static_cast<float>(sampler->next());
        const float s2 = static_cast<float>(sampler->next());
        // The first number drawn goes in as the second coordinate. Swapping the two would map the
        // same sampler sequence to different sensor points. The factor turns metres into
        // millimetres.
        return Vec3d(sampleSensorPoint(s2, s1)) * 1000.0;
    };
    Vec3d p;
    switch (r.kind) {
    case SensorRegion::Circle:
        p = disc();
        break;
    case SensorRegion::Rectangle:
        p = rectangle();
        break;
    case SensorRegion::CircleCut:
        p = disc();
        if ((std::fabs(p.x) > 0.5 * r.width || std::fabs(p.y) > 0.5 * r.height) && weight)
            *weight = 0.f;
        break;
    case SensorRegion::RectangleCut:
        p = rectangle();
        if (p.length() > rho && weight)
            *weight = 0.f;
        break;
    }
    // Set after the cut tests, because the radius test uses the full vector length and would
    // otherwise count the sensor's depth.
    p.z = m_systemInfo.sensorZ;
    return p;
}

Vec3d ImportedCamInstrument::sampleSensorDir(AbstractSampler* sampler, const Vec3d& p,
                                             const GableMath::Vec4<double>& pass) const
{
    const auto g = sampler->sampleUnitDiscD();
    const double D = pupilDistance();
    // For a point on the sensor plane the z part is just D, as the pass plane lies that far ahead
    // of it. x and y of pass are the ellipse's half axes, z and w its centre.
    const Vec3d d(pass.x * g.x + pass.z - p.x, pass.y * g.y + pass.w - p.y, D + m_systemInfo.sensorZ - p.z);
    return normalizedOrSame(d);
}

void ImportedCamInstrument::sampleLens(AbstractSampler* sampler, InstrumentSample* sample, MediumTracker* tracker) const
{
    if (tracker)
        tracker->unit = m_mediumTracker;
    const CustomInstrumentTools::CameraNodeInfo* lens = m_systemInfo.lens;
    float weight = 1.f;
    const Vec3d P = sampleSensorPos(sampler, &weight);
    // The lens is symmetric about its axis, so the work is done for the point (0, r) at the same
    // distance from it, and the result is rotated back by alpha.
    const double r = std::sqrt(P.x * P.x + P.y * P.y);
    const double D = pupilDistance();
    const double zIn = lens ? lens->zInput : 0.0;
    // Without a lens the NaN ellipse makes d NaN, which the finite test below turns into weight 0.
    const GableMath::Vec4<double> pass =
        lens ? lens->passGeometry(m_systemInfo.vignetting, r) : GableMath::Vec4<double>(NAN, NAN, NAN, NAN);
    const auto g = sampler->sampleUnitDiscD();
    Vec3d d = normalizedOrSame(Vec3d(pass.z + pass.x * g.x, pass.w + pass.y * g.y - r, D + m_systemInfo.sensorZ - P.z));
    const double dz = d.z;
    Vec3d o(0.0, 0.0, 0.0), e(0.0, 0.0, 0.0);
    if (!lens || !finite(d))
        weight = 0.f;
    if (weight != 0.f) {
        // The angle that takes (0, r) back to P. For P = (3, 4), r is 5, sin(alpha) 0.6 and
        // cos(alpha) 0.8, and the rotation below maps (0, 5) to (3, 4).
        double alpha = halfPi - std::atan2(P.y, P.x);
        Vec3d s(0.0, r, m_systemInfo.sensorZ);
        bool blocked = false;
        if (std::fabs(m_systemInfo.sensorZ - zIn) > 1e-4) {
            // Carry the ray to the input plane and check the lens's own pass
            // ellipse there.
            const double lambda = (zIn - m_systemInfo.sensorZ) / d.z;
            // The ray has left the meridional plane by the time it meets the input plane, so point
            // and direction are turned by beta to bring the new point to (0, r1). Adding beta to
            // alpha later undoes both turns at once.
            const double x1 = lambda * d.x, y1 = lambda * d.y + r;
            const double beta = halfPi - std::atan2(y1, x1);
            const double r1 = std::sqrt(x1 * x1 + y1 * y1);
            const Vec3d d1(d.x * std::cos(beta) - d.y * std::sin(beta), d.x * std::sin(beta) + d.y * std::cos(beta), d.z);
            const GableMath::Vec4<double> p1 = lens->passGeometry(lens->vignetting, r1);
            const double X = D * d1.x / d1.z, Y = r1 + D * d1.y / d1.z;
            const double q = (X / p1.x) * (X / p1.x) + ((Y - p1.w) / p1.y) * ((Y - p1.w) / p1.y);
            // Negated so that a NaN q counts as blocked. A height beyond yMaxInput is outside what
            // the lens describes.
            if (!(q < 1.0) || r1 > lens->yMaxInput || std::isnan(r1)) {
                blocked = true;
            } else {
                s = Vec3d(0.0, r1, zIn);
                d = d1;
                alpha += beta;
            }
        }
        if (blocked) {
            weight = 0.f;
        } else {
            const auto [oo, ee] = lens->rtfComputation(s, d);
            const double ca = std::cos(alpha), sa = std::sin(alpha);
            o = Vec3d(oo.x * ca + oo.y * sa, -oo.x * sa + oo.y * ca, oo.z) * 0.001;
            e = normalizedOrSame(Vec3d(ee.x * ca + ee.y * sa, -ee.x * sa + ee.y * ca, ee.z));
            // The transfer function can yield no usable ray; zeroing both vectors keeps NaN out of
            // the position and direction stored below.
            if (std::isnan(e.z) || !finite(o) || !finite(e)) {
                weight = 0.f;
                o = e = Vec3d(0.0, 0.0, 0.0);
            }
        }
    }
    // Negating x and y undoes the inversion of the image behind a lens; negating z makes the
    // sensor's offset positive, in metres.
    sample->sensorPoint = Vec3f(static_cast<float>(-P.x * 0.001), static_cast<float>(-P.y * 0.001),
                                static_cast<float>(-P.z * 0.001));
    const Vec3d R(m_right), U(m_up), F(m_forwards);
    sample->position = Vec3d(m_pos) + R * o.x + U * o.y + F * o.z;
    sample->direction = Vec3f(R * e.x + U * e.y + F * e.z);
    const float dl = sample->direction.length();
    // A rejected sample has a zero direction, so the division is guarded and the remaining fields
    // stay finite.
    const Vec3f unit = dl > 0.f ? sample->direction / dl : sample->direction;
    float c = 0.f;
    if (lens && lens->outputRadius > 0.0) {
        const Vec3f C = m_pos + m_forwards * static_cast<float>(m_systemInfo.outputSphereCentre.z);
        Vec3f n = Vec3f(sample->position) - C;
        const float nl = n.length();
        n = nl > 0.f ? n / nl : n;
        sample->normal = n;
        // Cosine between the leaving ray and the exit sphere's normal, used in the density below.
        c = unit.dot(n);
        Vec3f t = sample->direction - n * c;
        const float tl = t.length();
        sample->tangent = tl > 0.f ? t / tl : t;
    } else {
        sample->normal = m_forwards;
        sample->tangent = m_right;
        c = unit.dot(m_forwards);
    }
    sample->positionPdf = 1.f;
    // Sensor density times the pass-ellipse density per solid angle at the sensor, then scaled by
    // the ratio of exit cosine to sensor-side cosine dz. dz was taken before the lens changed the
    // direction.
    sample->directionPdf = weight != 0.f ? (1.f / sensorArea()) * omegaPdf(static_cast<float>(dz)) *
                                               exitPupilPdf(pass.x, pass.y) * c / static_cast<float>(dz)
                                         : 0.f;
    sample->weight = weight;
    sample->atInfinity = false;
    sample->offSurface = false;
    sample->instance = nullptr;
}

// bidirTMin is 2, so no light path should be joined to this camera; a call is logged and its
// sample made to count for nothing.
void ImportedCamInstrument::setDirection(InstrumentSample* sample, const Vec3f&) const
{
    GABLE_LOG_ERROR("SetDirection called for wideAngleCam tmin=2");
    sample->weight = 0.f;
}

float ImportedCamInstrument::rayPdf(const Vec3f&, const Vec3f&) const
{
    GABLE_LOG_ERROR("RayPdf called for wideAngleCam tmin=2");
    return 1.f;
}

std::vector<Gable::Quantity> ImportedCamInstrument::quantities() const
{
    return {Gable::QuantitySensorIrradiance, Gable::QuantitySceneRadiance};
}

float ImportedCamInstrument::quantityFactor(Gable::Quantity q, int x, int y, int width, int height) const
{
    // A quantity the camera does not measure has no factor: a number here
    // would read as a measurement.
    if (q != Gable::QuantityRaw && q != Gable::QuantitySensorIrradiance && q != Gable::QuantitySceneRadiance)
        return std::nanf("");
    const Vec3f p = sampleSensorPoint((static_cast<float>(x) + 0.5f) / static_cast<float>(width),
                                      (static_cast<float>(y) + 0.5f) / static_cast<float>(height));
    const float r = std::sqrt((1000.f * p.x) * (1000.f * p.x) + (1000.f * p.y) * (1000.f * p.y));
    // Pixels beyond the image circle receive no samples, and factor 0 keeps them black.
    if (r > m_systemInfo.imageRadius)
        return 0.f;
    switch (q) {
    case Gable::QuantityRaw: return 1.f;
    case Gable::QuantitySensorIrradiance: return 1.f / m_shutter;
    case Gable::QuantitySceneRadiance: {
        if (!m_systemInfo.lens)
            return std::nanf("");
        const GableMath::Vec4<double> g = m_systemInfo.lens->passGeometry(m_systemInfo.vignetting, r);
        const float D = static_cast<float>(pupilDistance());
        // From the pixel's height r to the centre of its pass ellipse; this one direction stands
        // for the whole cone of rays.
        const Vec3f v(static_cast<float>(g.z), static_cast<float>(g.w) - r, D);
        const float vl = v.length();
        const float c = vl > 0.f ? D / vl : D;
        // Sensor irradiance is radiance times A c^4 / D^2, with A the ellipse's area, and this is
        // the inverse over the shutter time. On the axis, half axes of 10 mm and D = 50 mm give
        // 2500 / 314.16, about 7.96, divided by the shutter.
        return exitPupilPdf(g.x, g.y) * omegaPdf(c) * (1.f / c) * (1.f / m_shutter);
    }
    default: return std::nanf("");
    }
}
