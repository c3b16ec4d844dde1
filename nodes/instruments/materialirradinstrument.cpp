/*
 * Measures the light on several materials at once, one result row per target. A target's position
 * in the list is its index everywhere: in the names, weights, areas, media, receptor distributions
 * and choice distribution, so these have to stay aligned. Link resolution fills the materials,
 * preparation builds the receptors and the table from receptor index to row, and postInit then
 * finds the medium in front of each. Eye paths pick a row by weight and then a point on it;
 * setBounce stores the row in the sensor point, and queuePixels reads it back to choose the pixel.
 */
#include "nodes/instruments/materialirradinstrument.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "core/bounce.h"
#include "core/instance.h"
#include "core/lightsample.h"
#include "core/pixqueue.h"
#include "core/preparedata.h"
#include "core/samplers/abstractsampler.h"
#include "core/scene.h"
#include "gabletypes/gablelog.h"
#include "nodes/materials/abstractmaterial.h"
#include "nodes/media/abstractmedium.h"
#include "nodes/outputs/abstractoutput.h"

namespace
{
using Value = GableTypes::Value;
constexpr float invTwoPi = 0.15915494f;

// The field is a template argument, so the lambdas need to capture only the fallback. Each
// instantiation serves one wavelength member of the base.
template <float AbstractInstrument::*field>
void wavelengthParameter(NodeDeclaration<MaterialIrradInstrument>& d, const char* name, double fallback)
{
    d.customValue(Parameter(Parameter::Real_t{}, name, fallback, 1e-9, 0.001, 2, ""),
                  [](const MaterialIrradInstrument& n, Parameter& p) { p.assignReal(n.*field); },
                  [fallback](MaterialIrradInstrument& n, const Value& v) {
                      bool ok = false;
                      double x = v.toNumber<double>(&ok);
                      // Numbers are clamped, so 1e-10 is stored as 1e-9. A value that is not a
                      // number stores the fallback and makes the setter return false.
                      x = ok ? std::clamp(x, 1e-9, 0.001) : fallback;
                      n.*field = static_cast<float>(x);
                      return ok;
                  }).rangeChecked();
}
} // namespace

MaterialIrradInstrument::MaterialIrradInstrument(const std::string& name) : DeclaredNode(name)
{
    m_shutter = 1.f;
}

MaterialIrradInstrument::MaterialIrradInstrument(const MaterialIrradInstrument& other)
    : DeclaredNode(other), m_receptorMedia(other.m_receptorMedia), m_materialNames(other.m_materialNames),
      m_weights(other.m_weights), m_receptorChoice(other.m_receptorChoice), m_receptorRows(other.m_receptorRows),
      m_materials(other.m_materials), m_receptorDistributions(other.m_receptorDistributions),
      m_pixelFactor(other.m_pixelFactor)
{
    std::lock_guard<std::mutex> lock(other.m_areaLock);
    m_areas = other.m_areas;
    m_totalArea = other.m_totalArea;
}

void MaterialIrradInstrument::declareParameters(Declaration& d)
{
    d.customValue(Parameter(Parameter::Real_t{}, "shutter", 1.0, 1e-6, 1e6, 2, ""),
                  [](const MaterialIrradInstrument& n, Parameter& p) { p.assignReal(n.m_shutter); },
                  [](MaterialIrradInstrument& n, const Value& v) {
                      bool ok = false;
                      const float s = v.toNumber<float>(&ok);
                      // Only a shutter above 0 is stored; other numbers leave the old one in
                      // place, because quantityFactor divides by it.
                      if (ok && s > 0.f)
                          n.m_shutter = s;
                      return ok;
                  });
    wavelengthParameter<&AbstractInstrument::m_wlMin>(d, "wlmin", 3.8e-7);
    wavelengthParameter<&AbstractInstrument::m_wlMax>(d, "wlmax", 7.8e-7);
    ParameterList columns{Parameter(Parameter::Link_t{}, "mat", std::string(), "material"),
                          Parameter(Parameter::Real_t{}, "weight", 1.0, 0.0, 1e30, 2)};
    d.customValue(Parameter(Parameter::TableList_t{}, "matlist", columns, true),
                  [](const MaterialIrradInstrument& n, Parameter& p) { p.assignTable(n.materialTable()); },
                  [](MaterialIrradInstrument& n, const Value& v) {
                      // Both accepted forms, a table or a single name, replace the whole list.
                      // Names and weights are then pushed in pairs to keep their indices equal.
                      n.m_materialNames.clear();
                      n.m_weights.clear();
                      if (v.type() == Value::TableList) {
                          bool ok = false;
                          const Value::TablePtr table = v.toTableList(&ok);
                          bool result = ok;
                          if (table && ok)
                              for (uint64_t row = 0; row < table->numRows(); ++row) {
                                  bool named = false;
                                  const std::string name = table->value("mat", row).toString(&named, 0, "\n");
                                  bool read = false;
                                  float w = table->value("weight", row).toNumber<float>(&read, 1.f);
                                  // Catches unreadable, negative and not-a-number weights, which
                                  // all become 1. A weight of 0 is kept: such a target starts no
                                  // eye paths but can still be hit.
                                  if (!read || !(w >= 0.f))
                                      w = 1.f;
                                  if (named) {
                                      n.m_materialNames.push_back(name);
                                      n.m_weights.push_back(w);
                                  }
                                  result = named;
                              }
                          return result;
                      }
                      // Anything but a table is read as one material name with weight 1.
                      bool ok = false;
                      const std::string name = v.toString(&ok, 0, "\n");
                      if (ok) {
                          n.m_materialNames.push_back(name);
                          n.m_weights.push_back(1.f);
                      }
                      return ok;
                  });
}

bool MaterialIrradInstrument::setParameter(const std::string& name, const GableTypes::Value& value)
{
    bool handled = false;
    const bool ok = declaration().set(*this, name, value, &handled);
    // False both for a name that no declaration handles and for a handled one whose value is
    // refused.
    return handled && ok;
}

Value::Table MaterialIrradInstrument::materialTable() const
{
    Value::Table table{"mat", "weight"};
    table.resizeRows(m_materialNames.size());
    for (size_t i = 0; i < m_materialNames.size(); ++i) {
        table.set(0u, i, Value(m_materialNames[i]));
        // A missing weight reads as 1, the same default that prepareReceptors uses.
        table.set(1u, i, Value(i < m_weights.size() ? m_weights[i] : 1.f));
    }
    return table;
}

bool MaterialIrradInstrument::resolveLinksType(const LinkResolver& resolver, const std::string&)
{
    // Cleared first so that resolving again does not append. A name that is not found ends the
    // loop with a failure, so after success entry i belongs to name i.
    m_materials.clear();
    for (const std::string& name : m_materialNames) {
        auto material = ReceptorSurfaces::lookupMaterial(resolver, name);
        if (!material) {
            GABLE_LOG_ERROR("Instrument receptor material \"{}\" was not found in the scene", name);
            return false;
        }
        m_materials.push_back(std::move(material));
    }
    return true;
}

bool MaterialIrradInstrument::prepareClass(const PrepareData& data) const
{
    // Without targets the result has no rows: that is the reason to report,
    // before the family checks the result's size.
    if (m_materialNames.empty()) {
        GABLE_LOG_ERROR("materialirrad instrument has no target materials");
        return false;
    }
    return AbstractInstrument::prepareClass(data);
}

bool MaterialIrradInstrument::prepareType(const PrepareData& data) const
{
    return prepareReceptors(data, ReceptorSurfaces::sceneInstances(data));
}

bool MaterialIrradInstrument::prepareReceptors(const PrepareData& data, const std::vector<const Instance*>& instances) const
{
    const size_t n = m_materials.size();
    if (n == 0) {
        GABLE_LOG_ERROR("materialirrad instrument has no target materials");
        return false;
    }
    // Exactly one element is inserted per target below, even for duplicates and targets without
    // area, so that a sampled index is also a row number.
    m_receptorChoice = DiscreteDistribution<void>(static_cast<int>(n));
    m_receptorDistributions.assign(n, nullptr);
    m_receptorRows.clear();
    std::vector<float> areas(n, 0.f);
    float total = 0.f;
    GABLE_LOG_INFO("Flagging receptor materials...");
    for (size_t i = 0; i < n; ++i) {
        m_materials[i] = ReceptorSurfaces::followLinks(m_materials[i]);
        if (!m_materials[i]) {
            GABLE_LOG_ERROR("Material Irradiance Instrument : wrong target material");
            return false;
        }
        auto receptor = std::make_shared<ReceptorSurfaces::Receptor>();
        m_receptorDistributions[i] = receptor;
        const int32_t r = ReceptorSurfaces::flagReceptor(*m_materials[i]);
        const float w = i < m_weights.size() ? m_weights[i] : 1.f;
        float a = 0.f;
        // The first target with a given receptor index owns it. For the list A, B, A the light on
        // A goes to row 0, and row 2 keeps area 0 and choice weight 0.
        if (m_receptorRows.count(r)) {
            GABLE_LOG_WARN("Duplicate target material in Material Irradiance Instrument");
        } else {
            m_receptorRows[r] = static_cast<uint32_t>(i);
            receptor->build(data, instances, r);
            // Stopped while the scene is prepared: the instances are not
            // prepared, and the stop is no error.
            if (data.stopRequested())
                return false;
            GABLE_LOG_INFO("Receptor \"{}\" area : {:f}m²", m_materials[i]->name(), receptor->area());
            a = static_cast<float>(receptor->area());
            // A row that no sample can reach reads 0, which is no
            // measurement: the host is told which row that is. A target of
            // weight 0 is only reached by light paths that hit it.
            if (!(a > 0.f))
                GABLE_LOG_WARN("Material Irradiance Instrument : no surface of the scene carries the target material "
                               "\"{}\"; its row stays empty",
                               m_materials[i]->name());
            else if (!(w > 0.f))
                GABLE_LOG_WARN("Material Irradiance Instrument : the target material \"{}\" has weight 0; no eye "
                               "path starts on it, so only light paths measure its row",
                               m_materials[i]->name());
        }
        areas[i] = a;
        total += a;
        // Without area there is no point to draw, so the weight given by the user is replaced by
        // 0.
        m_receptorChoice.insertElement(a > 0.f ? w : 0.f);
    }
    {
        // retrieveMatAreas reads and writes the same two members from const methods, so they are
        // replaced together under the lock.
        std::lock_guard<std::mutex> lock(m_areaLock);
        m_areas = areas;
        m_totalArea = total;
    }
    // Cancels against the weight in setBounce, total / (n * ak), to leave 1 / ak. With 3 targets,
    // 6 m² in total and 2 m² on this row, 0.5 * 6 / (3 * 2) = 0.5, which is 1 / 2 m².
    m_pixelFactor = static_cast<float>(n) / total;
    const_cast<MaterialIrradInstrument*>(this)->m_receptorMedia.resize(n);
    // Area alone is not enough: at least one target must have both area and a weight above 0, or
    // no eye path could start. A single target of 2 m² with weight 0 fails here.
    if (total != 0.f && static_cast<float>(m_receptorChoice.totalWeight()) > 0.f) {
        setMatAreaAsComment();
        return true;
    }
    GABLE_LOG_ERROR("MaterialIrrad instrument has zero area");
    return false;
}

// Needs the distributions built by prepareReceptors. One point per receptor is traced along its
// geometric normal, and the medium found there serves every eye path that starts on that receptor.
// The fixed numbers keep the choice of point repeatable.
void MaterialIrradInstrument::postInit(const Scene& scene)
{
    m_receptorMedia.resize(m_materials.size());
    for (size_t i = 0; i < m_materials.size() && i < m_receptorDistributions.size(); ++i) {
        if (!m_receptorDistributions[i])
            continue;
        double u = 0.4646526277065277;
        const ReceptorPrimitive p = m_receptorDistributions[i]->distribution.sample(&u, nullptr);
        // A receptor without surfaces keeps the tracker entry it already has.
        if (!p.instance)
            continue;
        Bounce b;
        static_cast<const ReceptorSurfaces::InstanceSurface*>(p.instance)
            ->instance()
            .samplePrimitive(&b, static_cast<int>(p.primitive), 0.6841698451, 0.6458987654);
        m_receptorMedia[i] = scene.traceMediumTracker(Ray(b.position, b.geometricNormal)).unit;
    }
    if (!m_materials.empty() && m_materials.size() < 100)
        for (size_t i = 0; i < m_materials.size(); ++i) {
            const AbstractMedium* medium = m_receptorMedia[i].currentMedium();
            GABLE_LOG_INFO("Instrument medium : {} - \"{}\"", i < m_materialNames.size() ? m_materialNames[i] : std::string(),
                           medium ? medium->name() : std::string());
        }
}

void MaterialIrradInstrument::setMatAreaAsComment() const
{
    if (m_areas.empty())
        return;
    // One word per row in row order, zero areas included, since retrieveMatAreas assigns the
    // values back by position.
    std::string text = "areas:";
    for (float a : m_areas)
        text += " " + ReceptorSurfaces::formatArea(a);
    const_cast<MaterialIrradInstrument*>(this)->setComment(text);
}

void MaterialIrradInstrument::retrieveMatAreas() const
{
    std::lock_guard<std::mutex> lock(m_areaLock);
    if (!m_areas.empty())
        return;
    std::istringstream words(comment());
    std::string word;
    if (!(words >> word) || word != "areas:")
        return;
    // Collected locally and stored only once every word has parsed, so one unreadable word leaves
    // m_areas empty instead of shifted or cut short.
    std::vector<float> areas;
    float total = 0.f;
    while (words >> word) {
        float a = 0.f;
        if (!ReceptorSurfaces::parseArea(word, &a))
            return;
        areas.push_back(a);
        total += a;
    }
    m_areas = std::move(areas);
    m_totalArea = total;
}

std::shared_ptr<AbstractOutput> MaterialIrradInstrument::defaultOutput() const
{
    return std::dynamic_pointer_cast<AbstractOutput>(createObject("output", "table", "default"));
}

std::pair<int, int> MaterialIrradInstrument::activeResolution(int, int) const
{
    // The requested size is ignored: three targets give one column of three rows.
    return {1, static_cast<int>(m_materialNames.size())};
}

const char* MaterialIrradInstrument::yHeaderName(int height, int row) const
{
    // Names apply only when the image has exactly one row per target. The returned pointer belongs
    // to m_materialNames and is valid only while that list is unchanged.
    if (height == static_cast<int>(m_materialNames.size()) && row >= 0 && row < height)
        return m_materialNames[static_cast<size_t>(row)].c_str();
    return "";
}

void MaterialIrradInstrument::sampleLens(AbstractSampler* sampler, InstrumentSample* sample, MediumTracker* tracker) const
{
    double u1 = sampler->next();
    double u2 = sampler->next();
    float pk = 0.f;
    // u1 is passed by pointer and used again for the point below, so choosing the receptor costs
    // no extra sampler number. pk receives the probability of the row picked.
    const int k = m_receptorChoice.sample(&u1, &pk);
    if (k < 0 || static_cast<size_t>(k) >= m_receptorDistributions.size() || !m_receptorDistributions[k]) {
        ReceptorSurfaces::rejectSample(sample);
        return;
    }
    if (tracker && static_cast<size_t>(k) < m_receptorMedia.size())
        tracker->unit = m_receptorMedia[k];
    Bounce b;
    if (!m_receptorDistributions[k]->samplePoint(&b, u1, u2)) {
        ReceptorSurfaces::rejectSample(sample);
        return;
    }
    // The point's density has to include the chance of picking its receptor. With weights 1 and 3,
    // the first row has pk 0.25, and on 2 m² the density is 0.25 / 2 = 0.125, the value
    // receptorSamplingProbability gives for that point.
    b.areaPdfFactor *= pk;
    b.flags |= Bounce::EyePath;
    // About the geometric normal: the hemisphere the point is measured over
    // (the direction test) and the one rayPdf's 1/(2 pi) covers. A shading
    // normal tilted off it would leave a part of that hemisphere to the
    // light connections alone, weighed as if the eye could reach it.
    b.setKL(sampler->sampleUnitHemisphereF(b.geometricNormal));
    // Has to follow setKL, because setBounce rejects a bounce whose direction is not above the
    // surface.
    setBounce(sample, b);
}

int MaterialIrradInstrument::rowOf(const Bounce& b) const
{
    // A negative receptor index marks a material that is no receptor; -1 is also the answer for a
    // receptor missing from this instrument's rows.
    if (!b.material || b.material->receptorIndex < 0)
        return -1;
    const auto it = m_receptorRows.find(b.material->receptorIndex);
    return it == m_receptorRows.end() ? -1 : static_cast<int>(it->second);
}

void MaterialIrradInstrument::setBounce(InstrumentSample* sample, const Bounce& b) const
{
    // A vertex on a receptor that is none of this instrument's targets (one
    // another instrument flagged) measures nothing here.
    const int k = rowOf(b);
    if (!(b.geometricNormal.dot(b.kL) > 0.f) || k < 0 || !b.instance) {
        ReceptorSurfaces::rejectSample(sample);
        return;
    }
    const float ak = static_cast<float>(m_receptorDistributions[k]->area());
    const float m = static_cast<float>(m_receptorChoice.size());
    // Total area over the number of targets times this row's area: 1 when all rows have equal
    // area, and larger for small rows. The choice weights play no part here; they enter through
    // the sampling density.
    const float w = m_totalArea / (m * ak);
    const float u = b.shadingCoords[Bounce::TexU];
    const float v = b.shadingCoords[Bounce::TexV];
    ReceptorSurfaces::fillSample(sample, b, u, v, u, v, w);
    // Has to come after fillSample, whose sensor point it replaces with the row number that
    // queuePixels reads.
    sample->sensorPoint = Vec3f(static_cast<float>(k), 0.f, 0.f);
}

void MaterialIrradInstrument::setDirection(InstrumentSample* sample, const Vec3f& d) const
{
    sample->direction = d;
    // Strictly above the surface: a direction exactly in its plane gets weight 0.
    sample->weight = d.dot(sample->normal) > 0.f ? sample->pointWeight : 0.f;
}

float MaterialIrradInstrument::rayPdf(const Vec3f&, const Vec3f&) const
{
    return invTwoPi;
}

bool MaterialIrradInstrument::isInstrumentBounce(const Bounce& b) const
{
    // True for any flagged receptor, including one that has no row here; setBounce rejects those
    // through rowOf.
    return b.material && b.material->receptorIndex >= 0;
}

float MaterialIrradInstrument::receptorSamplingProbability(const Bounce& b) const
{
    const int k = rowOf(b);
    if (k < 0)
        return 0.f;
    const double total = m_receptorChoice.totalWeight();
    if (!(total > 0.0))
        return 0.f;
    const std::vector<float>& c = m_receptorChoice.cumulativeTable();
    // The weight of a row is the step between neighbouring entries of the cumulative table.
    // Weights 1 and 3 give 0, 1, 4, so row 1 has probability (4 - 1) / 4 = 0.75, and on 2 m² the
    // result is 0.375. Rows with weight 0 give 0, as no eye path starts there.
    const float p = static_cast<float>((double(c[k + 1]) - double(c[k])) / total);
    const float ak = static_cast<float>(m_receptorDistributions[k]->area());
    return ak > 0.f ? p / ak : 0.f;
}

void MaterialIrradInstrument::queuePixels(PixQueue* queue, const LightSample& sample, const Vec3f& sensorPoint,
                                          const SSVec& factor) const
{
    float* vals = queue->getNewChannelValuesPtr();
    const size_t c = m_sensorSpectra.size();
    float s = 0.f;
    for (size_t i = 0; i < c; ++i) {
        const float v = sample.receptorValue(i, factor);
        // One channel that is infinite or not a number drops the whole sample: the return comes
        // before addPix, so none of its channels reaches the image.
        if (std::isnan(v) || std::fabs(v) > std::numeric_limits<float>::max()) {
            queue->trapNumericalError(v);
            return;
        }
        vals[i] = v;
        s += v * v;
    }
    // The slot after the last sensor channel holds the sum of the squared values, so the queue
    // needs c + 1 values per sample.
    vals[c] = s;
    const int row = static_cast<int>(sensorPoint.x);
    // The row came from setBounce as a float; anything outside the targets is left out. The column
    // is always 0.
    if (row >= 0 && row < m_receptorChoice.size())
        queue->addPix(0, static_cast<unsigned>(row), m_pixelFactor, 1.f);
}

std::vector<Gable::Quantity> MaterialIrradInstrument::quantities() const
{
    // Power is offered only when the areas are known, from a preparation or from the comment,
    // because its factor needs them.
    retrieveMatAreas();
    if (m_areas.empty())
        return {Gable::QuantitySensorIrradiance, Gable::QuantitySensorExposure};
    return {Gable::QuantitySensorIrradiance, Gable::QuantitySensorExposure, Gable::QuantitySensorPower};
}

float MaterialIrradInstrument::quantityFactor(Gable::Quantity q, int, int y, int, int) const
{
    retrieveMatAreas();
    switch (q) {
    case Gable::QuantityRaw:
    // The stored values are already exposures, so the other factors convert from exposure.
    case Gable::QuantitySensorExposure: return 1.f;
    case Gable::QuantitySensorIrradiance: return 1.f / m_shutter;
    case Gable::QuantitySensorPower: {
        if (m_areas.empty())
            return std::nanf("");
        const int last = static_cast<int>(m_areas.size()) - 1;
        // Exposure times area over shutter time gives power: 3 m² and a shutter of 0.5 give the
        // factor 6. A row outside the list uses the nearest valid one.
        return m_areas[static_cast<size_t>(std::clamp(y, 0, last))] / m_shutter;
    }
    default: return std::nanf("");
    }
}
