/*
 * Measures the light on the surfaces of one material and lays the image out over a window of their
 * texture coordinates. Link resolution finds the material; preparation then flags it with a
 * receptor index, builds an area distribution over its surfaces and makes the uv window the image
 * rectangle. Eye paths draw a point from that distribution and a direction above it, and hits by
 * other paths are recognised by the same index. The area is also kept in the node comment, so
 * quantities can be converted without a preparation.
 */
#include "nodes/instruments/lightmapinstrument.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

#include "core/bounce.h"
#include "core/instance.h"
#include "core/mediumtracker.h"
#include "core/preparedata.h"
#include "core/samplers/abstractsampler.h"
#include "gabletypes/gablelog.h"
#include "nodes/materials/abstractmaterial.h"

namespace
{
constexpr float invTwoPi = static_cast<float>(0.5 / std::numbers::pi);
}

LightMapInstrument::LightMapInstrument(const std::string& name) : DeclaredNode(name) {}

LightMapInstrument::LightMapInstrument(const LightMapInstrument& other)
    : DeclaredNode(other), m_uvWindow(other.m_uvWindow), m_receptor(other.m_receptor),
      m_materialName(other.m_materialName), m_material(other.m_material), m_receptorIndex(other.m_receptorIndex),
      m_uMin(other.m_uMin), m_vMin(other.m_vMin), m_uMax(other.m_uMax), m_vMax(other.m_vMax)
{
    // The copy has a mutex of its own and shares the receptor through its pointer. m_area is read
    // under the source's lock because retrieveMatArea can write it even on a const object.
    std::lock_guard<std::mutex> lock(other.m_areaLock);
    m_area = other.m_area;
}

void LightMapInstrument::declareParameters(Declaration& d)
{
    d.link("material", &LightMapInstrument::m_materialName, "material");
    d.choice("uv_window", &LightMapInstrument::m_uvWindow, {"boundingbox", "manual"})
        .conditional({{}, {"umin", "umax", "vmin", "vmax"}});
    d.real("umin", &LightMapInstrument::m_uMin).range(-1e20, 1e20).decimals(3);
    d.real("umax", &LightMapInstrument::m_uMax).range(-1e20, 1e20).decimals(3);
    d.real("vmin", &LightMapInstrument::m_vMin).range(-1e20, 1e20).decimals(3);
    d.real("vmax", &LightMapInstrument::m_vMax).range(-1e20, 1e20).decimals(3);
}

bool LightMapInstrument::resolveLinksType(const LinkResolver& resolver, const std::string&)
{
    GABLE_LOG_INFO("Flagging receptor material...");
    if (m_materialName.empty()) {
        GABLE_LOG_ERROR("lightmap instrument has no target material defined");
        return false;
    }
    m_material = ReceptorSurfaces::lookupMaterial(resolver, m_materialName);
    if (!m_material) {
        GABLE_LOG_ERROR("Instrument receptor material \"{}\" was not found in the scene", m_materialName);
        return false;
    }
    return true;
}

bool LightMapInstrument::prepareType(const PrepareData& data) const
{
    if (!AbstractCamInstrument::prepareType(data))
        return false;
    return prepareReceptor(data, ReceptorSurfaces::sceneInstances(data));
}

bool LightMapInstrument::prepareReceptor(const PrepareData& data, const std::vector<const Instance*>& instances) const
{
    m_material = ReceptorSurfaces::followLinks(m_material);
    if (!m_material) {
        GABLE_LOG_ERROR("Light Map Instrument : wrong target material");
        return false;
    }
    m_receptorIndex = ReceptorSurfaces::flagReceptor(*m_material);
    // Built in a local pointer and stored in m_receptor only after the stop test, so a stopped
    // preparation leaves the previous receptor in place.
    auto receptor = std::make_shared<ReceptorSurfaces::Receptor>();
    receptor->build(data, instances, m_receptorIndex);
    // A rendering stopped while its scene is prepared leaves the instances
    // unprepared: their area is no measurement, and the stop no error.
    if (data.stopRequested())
        return false;
    m_receptor = receptor;
    const double area = receptor->area();
    GABLE_LOG_INFO("Lightmap \"{}\" area : {:f}m²", m_materialName, area);

    const int width = m_resolution[0];
    const int height = m_resolution[1];
    // Pixels per square metre of receptor, the same for every row: 100 by 50 pixels over 2 m² give
    // 2500.
    m_rowFactors.assign(static_cast<size_t>(std::max(height, 0)),
                        static_cast<float>(width * height) / static_cast<float>(area));
    // The negated comparison also turns away an area that is not a number.
    if (!(static_cast<float>(area) > 0.f)) {
        GABLE_LOG_ERROR("Lightmap instrument material has zero area");
        return false;
    }
    // Manual bounds may come in either order: umin 0.8 and umax 0.2 give a window from 0.2 to 0.8.
    Rect window;
    if (m_uvWindow == WindowManual)
        window = Rect{std::min(m_uMin, m_uMax), std::min(m_vMin, m_vMax), std::max(m_uMin, m_uMax),
                      std::max(m_vMin, m_vMax)};
    else
        window = Rect{receptor->distribution.uvMin.x, receptor->distribution.uvMin.y, receptor->distribution.uvMax.x,
                      receptor->distribution.uvMax.y};
    // A window without area maps no point to a pixel and would divide every
    // sample's weight by zero.
    if (!(window.xmax > window.xmin) || !(window.ymax > window.ymin)) {
        if (m_uvWindow == WindowManual)
            GABLE_LOG_ERROR("Lightmap instrument uv window has zero area");
        else
            GABLE_LOG_ERROR("Lightmap instrument uv window has zero area: the texture coordinates of the surfaces of "
                            "\"{}\" span none (a mesh without uvs has none)",
                            m_materialName);
        return false;
    }
    // The window replaces the sensor rectangle of the camera base, which
    // preparation owns.
    const_cast<LightMapInstrument*>(this)->m_imageRect = window;
    m_sampleRect = window;
    {
        std::lock_guard<std::mutex> lock(m_areaLock);
        m_area = static_cast<float>(area);
    }
    setMatAreaAsComment();
    return true;
}

void LightMapInstrument::setMatAreaAsComment() const
{
    if (m_area > 0.f)
        const_cast<LightMapInstrument*>(this)->setComment("area: " + ReceptorSurfaces::formatArea(m_area));
}

void LightMapInstrument::retrieveMatArea() const
{
    // Fills m_area only while it is 0, so a measured area wins over the comment. A comment that
    // does not start with the word "area:", or whose value cannot be parsed, leaves it at 0.
    std::lock_guard<std::mutex> lock(m_areaLock);
    if (m_area != 0.f)
        return;
    std::istringstream words(comment());
    std::string word;
    if (!(words >> word) || word != "area:")
        return;
    std::string value;
    words >> value;
    float a = 0.f;
    if (ReceptorSurfaces::parseArea(value, &a))
        m_area = a;
}

Ray LightMapInstrument::centerRay(const Vec3f&) const
{
    // A fixed point of the receptor: the primitive in the middle of the
    // distribution, at fixed numbers inside it.
    double u = 0.5;
    const ReceptorPrimitive p = m_receptor->distribution.sample(&u, nullptr);
    // An empty distribution has no surface to start from, so a default ray is returned.
    if (!p.instance)
        return Ray();
    Bounce b;
    static_cast<const ReceptorSurfaces::InstanceSurface*>(p.instance)
        ->instance()
        .samplePrimitive(&b, static_cast<int>(p.primitive), 0.6841698451, 0.6458987654);
    return Ray(b.position, b.geometricNormal);
}

void LightMapInstrument::sampleLens(AbstractSampler* sampler, InstrumentSample* sample, MediumTracker* tracker) const
{
    if (tracker)
        tracker->unit = m_mediumTracker;
    const double u1 = sampler->next();
    const double u2 = sampler->next();
    Bounce b;
    if (!m_receptor->samplePoint(&b, u1, u2)) {
        ReceptorSurfaces::rejectSample(sample);
        return;
    }
    b.flags |= Bounce::EyePath;
    // About the geometric normal: the hemisphere the point is measured over
    // (the direction test) and the one rayPdf's 1/(2 pi) covers. A shading
    // normal tilted off it would leave a part of that hemisphere to the
    // light connections alone, weighed as if the eye could reach it.
    b.setKL(sampler->sampleUnitHemisphereF(b.geometricNormal));
    setBounce(sample, b);
}

void LightMapInstrument::setBounce(InstrumentSample* sample, const Bounce& b) const
{
    const Rect& w = m_imageRect;
    const float windowArea = std::max(w.xmax - w.xmin, 0.f) * std::max(w.ymax - w.ymin, 0.f);
    // Points are drawn evenly by area while pixels divide the window evenly in uv, and the weight
    // converts between the two. With 4 m² mapped evenly onto a window of area 1, dUVdS is 0.25 and
    // the weight is 4 * 0.25 / 1 = 1. A patch with twice that uv density gets weight 2, as its
    // samples spread over twice as many pixels.
    const float weight = static_cast<float>(m_receptor->area()) * ReceptorSurfaces::dUVdS(b) / windowArea;
    ReceptorSurfaces::fillSample(sample, b, w.xmin, w.ymin, w.xmax, w.ymax, weight);
}

void LightMapInstrument::setDirection(InstrumentSample* sample, const Vec3f& d) const
{
    sample->direction = d;
    // The point's own weight stays in pointWeight, so a direction at or below the surface gives 0
    // here and a later direction above it gets the full weight again.
    sample->weight = d.dot(sample->normal) > 0.f ? sample->pointWeight : 0.f;
}

float LightMapInstrument::rayPdf(const Vec3f&, const Vec3f&) const
{
    // Uniform over the hemisphere, about 0.159, matching the draw in sampleLens. Neither argument
    // matters.
    return invTwoPi;
}

bool LightMapInstrument::isInstrumentBounce(const Bounce& b) const
{
    return b.material && b.material->receptorIndex == m_receptorIndex;
}

float LightMapInstrument::sensorArea() const
{
    return static_cast<float>(m_receptor->area());
}

float LightMapInstrument::receptorSamplingProbability(const Bounce& b) const
{
    if (!isInstrumentBounce(b))
        return 0.f;
    // Density per unit area of picking this point as an eye path start: 0.5 for a receptor of 2
    // m².
    return 1.f / static_cast<float>(m_receptor->area());
}

std::vector<Gable::Quantity> LightMapInstrument::quantities() const
{
    // Has to run before m_area is tested, since an unprepared node may hold its area only in the
    // comment.
    retrieveMatArea();
    if (m_area > 0.f)
        return {Gable::QuantitySensorIrradiance, Gable::QuantityRaw};
    return {Gable::QuantitySensorIrradiance};
}

float LightMapInstrument::quantityFactor(Gable::Quantity q, int, int, int, int) const
{
    retrieveMatArea();
    switch (q) {
    case Gable::QuantityRaw: return m_area > 0.f ? m_area : std::nanf("");
    // Dividing by the shutter time turns exposure into irradiance: a shutter of 0.5 gives the
    // factor 2.
    case Gable::QuantitySensorIrradiance: return 1.f / m_shutter;
    default: return std::nanf("");
    }
}
