#include "nodes/instruments/abstractcaminstrument.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "core/bounce.h"
#include "core/lightsample.h"
#include "core/pixqueue.h"
#include "core/scene.h"
#include "gabletypes/gablelog.h"
#include "nodes/images/abstractimage.h"
#include "nodes/media/abstractmedium.h"
#include "textures/texturedata.h"


namespace {
using Value = GableTypes::Value;
using CamDeclaration = NodeDeclaration<AbstractCamInstrument>;

const std::vector<std::string>& pixelFilterNames()
{
    static const std::vector<std::string> names = {"box", "bilinear", "mitchellnetravali"};
    return names;
}

// A wavelength bound: clamped into [1 nm, 1 mm]; a value that is not a
// number restores the default.
bool setWavelength(float* field, const Value& value, float fallback)
{
    bool ok = false;
    const float v = value.toNumber<float>(&ok);
    if (!ok || std::isnan(v)) {
        *field = fallback;
        return false;
    }
    *field = std::clamp(v, 1e-9f, 0.001f);
    return true;
}

bool setResolution(int32_t* field, const Value& value, int32_t fallback)
{
    bool ok = false;
    const int v = value.toNumber<int>(&ok);
    *field = ok ? v : fallback;
    return ok;
}

const CamDeclaration& camDeclaration()
{
    static const CamDeclaration declaration = [] {
        CamDeclaration d;
        d.customValue(Parameter(Parameter::Integer_t{}, "xresolution", 640, 1, 65536),
                      [](const AbstractCamInstrument& n, Parameter& p) { p.assignInt(n.m_resolution[0]); },
                      [](AbstractCamInstrument& n, const Value& v) { return setResolution(&n.m_resolution[0], v, 640); }).rangeChecked();
        d.customValue(Parameter(Parameter::Integer_t{}, "yresolution", 480, 1, 65536),
                      [](const AbstractCamInstrument& n, Parameter& p) { p.assignInt(n.m_resolution[1]); },
                      [](AbstractCamInstrument& n, const Value& v) { return setResolution(&n.m_resolution[1], v, 480); }).rangeChecked();
        d.customValue(Parameter(Parameter::Real_t{}, "shutter", 0.01, 1e-6, 1e6, 2, ""),
                      [](const AbstractCamInstrument& n, Parameter& p) { p.assignReal(n.m_shutter); },
                      [](AbstractCamInstrument& n, const Value& v) {
                          bool ok = false;
                          const float s = v.toNumber<float>(&ok);
                          if (!ok || !(s > 0.f))
                              return false;
                          n.m_shutter = s;
                          return true;
                      });
        d.customValue(Parameter(Parameter::Real_t{}, "wlmin", 3.8e-7, 1e-9, 0.001, 2, ""),
                      [](const AbstractCamInstrument& n, Parameter& p) { p.assignReal(n.m_wlMin); },
                      [](AbstractCamInstrument& n, const Value& v) { return setWavelength(&n.m_wlMin, v, AbstractInstrument::defaultWlMin); }).rangeChecked();
        d.customValue(Parameter(Parameter::Real_t{}, "wlmax", 7.8e-7, 1e-9, 0.001, 2, ""),
                      [](const AbstractCamInstrument& n, Parameter& p) { p.assignReal(n.m_wlMax); },
                      [](AbstractCamInstrument& n, const Value& v) { return setWavelength(&n.m_wlMax, v, AbstractInstrument::defaultWlMax); }).rangeChecked();
        d.customValue(Parameter(Parameter::Choice_t{}, "pixelfilter", 1, pixelFilterNames()),
                      [](const AbstractCamInstrument& n, Parameter& p) { p.assignChoiceIndex(n.m_pixelFilter); },
                      [](AbstractCamInstrument& n, const Value& v) {
                          bool ok = false;
                          const std::string text = v.toString(&ok);
                          const auto& names = pixelFilterNames();
                          const auto found = std::find(names.begin(), names.end(), text);
                          if (!ok || found == names.end())
                              return false;
                          n.m_pixelFilter = static_cast<int32_t>(found - names.begin());
                          return true;
                      });
        d.finish();
        return d;
    }();
    return declaration;
}
} // namespace

AbstractCamInstrument::AbstractCamInstrument(const std::string& name) : AbstractInstrument(name)
{
    addChild("image", "mask");
}

ParameterList AbstractCamInstrument::parameters() const
{
    ParameterList list = AbstractInstrument::parameters();
    list.append(camDeclaration().build(*this));
    return list;
}

bool AbstractCamInstrument::setParameter(const std::string& name, const GableTypes::Value& value)
{
    bool handled = false;
    const bool ok = camDeclaration().set(*this, name, value, &handled);
    if (handled)
        return ok;
    const bool sensorOk = setSensorParameter(name, value, &handled);
    if (handled)
        return sensorOk;
    // Older documents carry these; they mean nothing any more.
    if (name == "theta" || name == "trans" || name == "polarized" || name == "Polarized")
        return true;
    return AbstractInstrument::setParameter(name, value);
}

bool AbstractCamInstrument::setSensorParameter(const std::string& name, const GableTypes::Value& value,
                                               bool* handled)
{
    *handled = true;
    bool ok = false;
    // Sensor sizes are taken when finite and positive; anything else is
    // refused and the size set stays. The cameras that list them refuse
    // sizes outside the listed range too: a sensor much wider than that
    // gives pixel areas a float cannot hold.
    if (name == "sensor_width" || name == "sensor_ar") {
        const double v = value.toNumber<double>(&ok);
        if (!ok || !std::isfinite(v) || !(v > 0.0))
            return false;
        if (name == "sensor_width")
            setSensorWidth(v);
        else
            setAspectRatio(v);
        return true;
    }
    if (name == "sensor_shift_x" || name == "sensor_shift_y") {
        float s = value.toNumber<float>(&ok);
        // A shift outside -10 to 10 is refused, the shift set stays.
        if (ok && !(std::isfinite(s) && s >= -10.f && s <= 10.f))
            return false;
        if (!ok)
            s = 0.f; // a value that is no number resets the shift
        (name == "sensor_shift_x" ? m_sensorShiftX : m_sensorShiftY) = s;
        return ok;
    }
    *handled = false;
    return false;
}

void AbstractCamInstrument::postProcessParameters()
{
    AbstractInstrument::postProcessParameters();
    computeSensorRect();
}

void AbstractCamInstrument::setAspectRatio(double ratio)
{
    if (ratio > 0.0)
        m_aspectRatio = static_cast<float>(ratio);
}

void AbstractCamInstrument::setSensorWidth(double width)
{
    if (width > 0.0)
        m_sensorWidth = static_cast<float>(width);
}

void AbstractCamInstrument::computeSensorRect()
{
}

float AbstractCamInstrument::mitchellNetravaliBorderFactor(int index, int count)
{
    if (index >= 2 && index <= count - 3)
        return 1.f;
    // The kernel's integral from 0 to x (x >= 0): its pieces integrated, the
    // whole kernel integrating to 1.
    auto half = [](double x) {
        if (x >= 2.0)
            return 0.5;
        const double inner = x * (8.0 / 9.0 + x * x * (-2.0 / 3.0 + x * 7.0 / 24.0));
        if (x <= 1.0)
            return inner;
        auto outer = [](double t) { return t * (16.0 / 9.0 + t * (-5.0 / 3.0 + t * (2.0 / 3.0 - t * 7.0 / 72.0))); };
        return 37.0 / 72.0 + outer(x) - outer(1.0);
    };
    auto integral = [&half](double x) { return x < 0.0 ? -half(-x) : half(x); };
    // Sample positions run from -0.5 to count - 0.5 in pixel-centre units.
    const double share = integral(count - 0.5 - index) - integral(-0.5 - index);
    return share > 0.0 ? static_cast<float>(1.0 / share) : 1.f;
}

float AbstractCamInstrument::maskTransmittance(const Vec3f& p) const
{
    // The luminance Y, not the texture's sampling importance: that is the mean
    // of the spectrum a colour texel stands for (about 0.63 for sRGB white),
    // so a white mask would darken the picture it should leave as it is.
    const Rect& r = m_imageRect;
    const GableMath::Vec2<float> uv((p.x - r.xmin) / std::max(r.xmax - r.xmin, 0.f),
                                    (p.y - r.ymin) / std::max(r.ymax - r.ymin, 0.f));
    const auto [x, y] = m_mask->getNearestCoords(uv, 0);
    return std::max(m_mask->getXyzPix(x, y).y, 0.f);
}

void AbstractCamInstrument::setFocus(double distance)
{
    m_focusDistance = static_cast<float>(distance);
    m_invFocusDistance = m_focusDistance > 0.f ? 1.f / m_focusDistance : 0.f;
}

void AbstractCamInstrument::buildFrame(Vec3f* forwards, Vec3f* right, Vec3f* up)
{
    Vec3f D = *forwards;
    const float dl = D.length();
    if (dl == 0.f)
        D = Vec3f(1.f, 0.f, 0.f);
    else if (dl > 0.f)
        D = D / dl;
    Vec3f X = D.cross(*up);
    const float xl = X.length();
    if (xl > 0.f)
        X = X / xl;
    if (X.length() == 0.f) {
        X = D.y * D.y > D.x * D.x ? Vec3f(0.f, -D.z, D.y) : Vec3f(-D.z, 0.f, D.x);
        X = X.normalized();
    }
    Vec3f U = X.cross(D);
    const float ul = U.length();
    if (ul > 0.f)
        U = U / ul;
    *forwards = D;
    *right = X;
    *up = U;
}

bool AbstractCamInstrument::prepareType(const PrepareData& data) const
{
    if (!AbstractInstrument::prepareType(data))
        return false;
    const int W = m_resolution[0];
    const int H = m_resolution[1] > 0 ? m_resolution[1] : 0;
    // Pixels per unit of sensor area.
    const float density = static_cast<float>(W) * static_cast<float>(m_resolution[1]) / sensorArea();
    m_rowFactors.assign(static_cast<size_t>(H), density);

    m_mask = nullptr;
    const auto image = getEffectiveChild<AbstractImage>("mask");
    if (!image)
        return true;
    m_mask = image->textureData();
    if (!m_mask) {
        GABLE_LOG_ERROR("Unable to load camera mask");
        return false;
    }
    return true;
}

AbstractInstrument::Vec3f AbstractCamInstrument::pixelCentre(int x, int y, int width, int height) const
{
    const float u = static_cast<float>((static_cast<double>(x) + 0.5) / static_cast<double>(width));
    const float v = static_cast<float>(1.0 - (static_cast<double>(y) + 0.5) / static_cast<double>(height));
    const Rect& r = m_imageRect;
    return Vec3f(r.xmin * (1.f - u) + r.xmax * u, r.ymin * (1.f - v) + r.ymax * v, 0.f);
}

std::array<double, 4> AbstractCamInstrument::pixelRect(int x, int y, int width, int height) const
{
    const Rect& r = m_imageRect;
    const auto across = [&](double u) { return r.xmin * (1.0 - u) + r.xmax * u; };
    const auto up = [&](double v) { return r.ymin * (1.0 - v) + r.ymax * v; };
    return {across(static_cast<double>(x) / width), up(1.0 - static_cast<double>(y + 1) / height),
            across(static_cast<double>(x + 1) / width), up(1.0 - static_cast<double>(y) / height)};
}

std::array<double, 4> AbstractCamInstrument::pixelFootprint(int x, int y, int width, int height) const
{
    const auto p = pixelRect(x, y, width, height);
    if (m_pixelFilter == FilterBox)
        return p;
    // The tent reaches half a pixel past the pixel's edges, the
    // Mitchell-Netravali kernel a pixel and a half (two pixel centres).
    const double reach = m_pixelFilter == FilterBilinear ? 0.5 : 1.5;
    const double hx = reach * (p[2] - p[0]), hy = reach * (p[3] - p[1]);
    const Rect& r = m_imageRect;
    return {std::max(p[0] - hx, static_cast<double>(r.xmin)), std::max(p[1] - hy, static_cast<double>(r.ymin)),
            std::min(p[2] + hx, static_cast<double>(r.xmax)), std::min(p[3] + hy, static_cast<double>(r.ymax))};
}

Ray AbstractCamInstrument::pixRay(int x, int y) const
{
    return centerRay(pixelCentre(x, y, m_resolution[0], m_resolution[1]));
}

void AbstractCamInstrument::logSkippedSample()
{
    GABLE_LOG_INFO("skipped sample");
}

namespace {

// forEachPixel's pixels as entries of a pixel queue; inlined at each of its
// calls there, which a filter makes up to 16 of a sample.
struct QueuedPixel
{
    PixQueue* queue;
    [[gnu::always_inline]] void operator()(int col, int row, float rowFactor, float weight) const
    {
        queue->addPix(static_cast<unsigned>(col), static_cast<unsigned>(row), rowFactor, weight);
    }
};

} // namespace

void AbstractCamInstrument::queuePixels(PixQueue* queue, const LightSample& sample, const Vec3f& p,
                                        const SSVec& factor) const
{
    if (!m_imageRect.contains(p))
        return;
    const size_t n = m_sensorSpectra.size();
    float* vals = queue->getNewChannelValuesPtr();
    float sumSquares = 0.f;
    for (size_t i = 0; i < n; ++i) {
        const float value = sample.receptorValue(i, factor);
        if (!std::isfinite(value)) {
            queue->trapNumericalError(value);
            return;
        }
        vals[i] = value;
        sumSquares += value * value;
    }
    vals[n] = sumSquares;
    // The box filter, the one of most renderings, here; the others' larger
    // code apart, so that this one keeps a small frame.
    if (m_pixelFilter != FilterBox) {
        queueFilteredPixels(queue, p);
        return;
    }
    float u = 0.f, v = 0.f;
    int col = 0, row = 0;
    if (imageFractions(p, &u, &v) && boxPixel(u, v, &col, &row))
        queue->addPix(static_cast<unsigned>(col), static_cast<unsigned>(row), m_rowFactors[std::size_t(row)], 1.f);
}

void AbstractCamInstrument::queueFilteredPixels(PixQueue* queue, const Vec3f& p) const
{
    forEachPixel(p, QueuedPixel{queue});
}

// Cameras whose image is a flat sensor: one shaped unlike the image makes
// pixels that are not square, and the picture stretched (a circle drawn as
// an ellipse), which is seldom what was meant.
void AbstractCamInstrument::warnOnPixelShape() const
{
    static const std::set<std::string> flatSensors = {"idealrectcam", "realrectcam", "stdcam", "fisheyecam",
                                                      "irradperspview"};
    if (!flatSensors.count(typeName()))
        return;
    const double w = static_cast<double>(m_imageRect.xmax) - m_imageRect.xmin;
    const double h = static_cast<double>(m_imageRect.ymax) - m_imageRect.ymin;
    const auto [columns, rows] = resolution();
    if (!(w > 0.0 && h > 0.0) || columns <= 0 || rows <= 0)
        return;
    const double pixel = (w / columns) / (h / rows); // a pixel's width over its height
    if (std::fabs(pixel - 1.0) > 0.01)
        GABLE_LOG_WARN("Instrument \"{}\" : its sensor ({:g} x {:g} m) and its image ({} x {} pixels) differ in "
                       "shape, so a pixel is {:g} times as wide as it is high; a sensor_ar of {:g} makes them square",
                       name(), w, h, columns, rows, pixel, static_cast<double>(m_aspectRatio) / pixel);
}

void AbstractCamInstrument::postInit(const Scene& scene)
{
    const Vec3f c(0.5f * (m_imageRect.xmin + m_imageRect.xmax), 0.5f * (m_imageRect.ymin + m_imageRect.ymax), 0.f);
    const Ray r = centerRay(c);
    if (m_autofocus) {
        Ray ray = r;
        Bounce b;
        scene.collide(&b, &ray);
        const double farBound = ray.hitDen != 0.0 ? ray.tNum / ray.hitDen : std::numeric_limits<double>::infinity();
        const double nearBound = ray.tMinNum / ray.tMinDen;
        const double d = farBound - nearBound;
        // A focus distance other than the constructors' 1 m was asked for;
        // say so when autofocus puts another in its place (a document
        // written after an earlier render carries that render's own).
        const float asked = m_focusDistance;
        const bool kept = static_cast<double>(asked) == d ||
                          (std::isfinite(d) && std::fabs(static_cast<double>(asked) - d) <= 1e-4 * std::max(1.0, d));
        if (asked != 1.f && !kept)
            GABLE_LOG_WARN("Instrument \"{}\" : autofocus replaces the focus distance of {:g} meters; set "
                           "autofocus to false to keep it",
                           name(), asked);
        m_focusDistance = static_cast<float>(d);
        m_invFocusDistance = d > 0.0 ? static_cast<float>(1.0 / d) : 0.f;
        GABLE_LOG_INFO("Instrument autofocus set to {:f} meters", d);
    } else if (m_focusDistance < 0.f) {
        GABLE_LOG_WARN("Instrument \"{}\" : its focus distance of {:g} meters lies behind its lens, so it focuses "
                       "at infinity; give a distance in front of it (0 for infinity)",
                       name(), m_focusDistance);
    }
    warnOnPixelShape();
    m_mediumTracker = scene.traceMediumTracker(r).unit;
    const AbstractMedium* medium = m_mediumTracker.currentMedium();
    GABLE_LOG_INFO("Instrument medium : \"{}\"", medium ? medium->name() : std::string());
}
