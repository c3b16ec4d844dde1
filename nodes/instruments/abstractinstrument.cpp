#include "nodes/instruments/abstractinstrument.h"

#include <cmath>
#include <limits>

#include "core/bounce.h"
#include "core/pixbuffer.h"
#include "core/preparedata.h"
#include "core/rendersensor.h"
#include "core/scene.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/misc/basesetup.h"
#include "nodes/outputs/abstractoutput.h"
#include "nodes/sensors/abstractsensor.h"
#include "nodes/sensors/ciexyzsensor.h"
#include "nodes/sensors/spectralboxsensor.h"

namespace {
const BaseSetup* asSetup(const AbstractSceneNode* node)
{
    return dynamic_cast<const BaseSetup*>(node);
}
template <class P>
const BaseSetup* asSetup(const std::shared_ptr<P>& node)
{
    return asSetup(node.get());
}

// The setup a preparation renders with: the context's own when it carries
// one, else the scene's setup of the configured name.
template <class Data>
const BaseSetup* setupOf(const Data& data)
{
    if constexpr (requires { data.setup(); }) {
        return asSetup(data.setup());
    } else {
        const Scene* scene = data.scene();
        if (!scene)
            return nullptr;
        const auto found = scene->objects.find(Scene::Key(BaseSetup::classNameStatic(), scene->defaultSetupName));
        return found == scene->objects.end() ? nullptr : asSetup(found->second);
    }
}
} // namespace

namespace {
// A derived side, truncated toward zero; a side too long for an int (a
// very wide instrument asked for a tall image) saturates, so that the size
// check refuses it instead of the conversion overflowing.
int truncatedSide(float side)
{
    if (!(side < 2147483520.f))
        return std::numeric_limits<int>::max();
    return static_cast<int>(std::trunc(side));
}
} // namespace

AbstractInstrument::AbstractInstrument(const std::string& name) : SceneNodeFamily(name)
{
    addChild(std::make_shared<CieXYZSensor>("sensor"), false);
    addChildList("output", "output");
}

bool AbstractInstrument::prepareClass(const PrepareData& data) const
{
    const auto sensorNode = getEffectiveChild<AbstractSensor>("sensor");
    m_sensor = sensorNode.get();
    if (!m_sensor) {
        GABLE_LOG_ERROR("No sensor defined");
        return false;
    }
    m_sensorSpectra = m_sensor->channels();

    int width = 0;
    int height = 0;
    if (const BaseSetup* setup = setupOf(data)) {
        width = setup->xResolution;
        height = setup->yResolution;
    }
    const auto active = activeResolution(width, height);
    m_resolution[0] = active.first;
    m_resolution[1] = active.second;
    if (active.first <= 0 || active.second <= 0 ||
        !ImageBuffer::checkSize(static_cast<uint64_t>(active.first), static_cast<uint64_t>(active.second),
                                m_sensorSpectra.size())) {
        GABLE_LOG_ERROR("Required image buffers too large for instrument \"{}\" : {} x {} pixels of {} channel{}; "
                        "lower the resolution or the channel count",
                        name(), active.first, active.second, m_sensorSpectra.size(),
                        m_sensorSpectra.size() == 1 ? "" : "s");
        return false;
    }
    // Also refuses NaN bounds, which no comparison below would catch.
    if (!(m_wlMin >= 0.f) || !(m_wlMax >= 0.f) || !(m_wlMin < m_wlMax)) {
        GABLE_LOG_ERROR("Wrong wavelength range of instrument \"{}\" : from {:g} to {:g} meters; wlmin must be a "
                        "wavelength below wlmax",
                        name(), m_wlMin, m_wlMax);
        return false;
    }
    tellSpectralBoxesOutsideTheBand();
    return true;
}

// Spectral boxes measure only the wavelengths the instrument renders: a box
// wholly outside its band reads 0 in every pixel, told here rather than
// left to be found as a black channel.
void AbstractInstrument::tellSpectralBoxesOutsideTheBand() const
{
    const auto* boxes = dynamic_cast<const SpectralBoxSensor*>(m_sensor);
    if (!boxes || boxes->m_numPoints < 2)
        return;
    const double lo = boxes->lowerWavelength(), hi = boxes->upperWavelength();
    const double h = (hi - lo) / (boxes->m_numPoints - 1);
    int outside = 0;
    for (int i = 0; i < boxes->m_numPoints; ++i) {
        const double c = std::fma(h, static_cast<double>(i), lo);
        if (c + h / 2 <= double(m_wlMin) || c - h / 2 >= double(m_wlMax))
            ++outside;
    }
    if (outside > 0)
        GABLE_LOG_WARN("Instrument \"{}\": {} of the {} spectral boxes of its sensor (centres {:g} to {:g} nm) lie "
                       "outside its wavelength band ({:g} to {:g} nm, wlmin and wlmax) and read nothing",
                       name(), outside, boxes->m_numPoints, lo * 1e9, hi * 1e9, double(m_wlMin) * 1e9,
                       double(m_wlMax) * 1e9);
}

std::shared_ptr<AbstractOutput> AbstractInstrument::defaultOutput() const
{
    return outputChain({{"histogramautogain", "exposure"}, {"noisekiller", "denoiser"}, {"reinhardglobal", "tonemap"}});
}

std::shared_ptr<AbstractOutput> AbstractInstrument::outputChain(
    std::initializer_list<std::pair<const char*, const char*>> filters)
{
    auto output = std::dynamic_pointer_cast<AbstractOutput>(createObject("output", "rgbimage", "default"));
    if (!output)
        return nullptr;
    for (const auto& [type, name] : filters) {
        // A filter type missing from the build leaves its place empty; the
        // rest of the chain still works.
        if (auto filter = createObject("filter", type, name))
            output->setChild(filter);
    }
    return output;
}

std::unique_ptr<RenderSensor> AbstractInstrument::createRenderSensor(int threadCount) const
{
    if (!m_sensor || m_sensor->channels().empty()) {
        GABLE_LOG_ERROR("No instrument sensor channels defined");
        return nullptr;
    }
    return std::make_unique<RenderSensor>(m_resolution[0], m_resolution[1], m_wlMin, m_wlMax, threadCount, *m_sensor);
}

std::vector<std::shared_ptr<AbstractOutput const>> AbstractInstrument::outputs() const
{
    auto list = getEffectiveChildList<AbstractOutput>();
    if (list.empty()) {
        if (auto fallback = defaultOutput())
            list.push_back(std::move(fallback));
    }
    return list;
}

ImageBuffer AbstractInstrument::dummyRawBuffer() const
{
    const auto sensorNode = getEffectiveChild<AbstractSensor>("sensor");
    if (!sensorNode)
        return ImageBuffer();
    const auto size = activeResolution(-1, -1);
    ImageBuffer buffer = ImageBuffer::createDummy(sensorNode->channelInfos(), size.first, size.second);
    PixBuffer<float> variance;
    PixBuffer<float> spp;
    PixBuffer<float> depth;
    buffer.setVarianceInfo(variance, spp);
    buffer.setDepthInfo(depth);
    return buffer;
}

bool AbstractInstrument::readLyricPrepareType()
{
    return true;
}

std::pair<int, int> AbstractInstrument::activeResolution(int width, int height) const
{
    const int W = m_resolution[0] > 0 ? m_resolution[0] : 1;
    const int H = m_resolution[1] > 0 ? m_resolution[1] : 1;
    const float ratio = static_cast<float>(W) / static_cast<float>(H);
    if (width <= 0 && height <= 0)
        return {W, H};
    if (width > 0 && height <= 0) {
        const int h = truncatedSide(static_cast<float>(width) / ratio);
        return {width, h > 0 ? h : 1};
    }
    if (width <= 0) {
        const int w = truncatedSide(static_cast<float>(height) * ratio);
        return {w > 0 ? w : 1, height};
    }
    return {width, height};
}

const char* AbstractInstrument::xHeaderName(int, int) const
{
    return "";
}

const char* AbstractInstrument::yHeaderName(int, int) const
{
    return "";
}

Ray AbstractInstrument::pixRay(int, int) const
{
    return Ray();
}

Ray AbstractInstrument::centerRay(const Vec3f&) const
{
    return Ray();
}

void AbstractInstrument::sampleLens(AbstractSampler*, InstrumentSample*, MediumTracker*) const
{
}

void AbstractInstrument::setSensorStokes(StokesVectors* stokes, const Bounce&) const
{
    // The sensor reads intensity only, which is the same in every frame: the
    // vectors start without one ("no frame yet"), as everything on the path
    // that polarises sets a frame of its own before it turns Q and U.
    // One pass over the vectors: each intensity is its spectrum's values
    // added to zero (as a source is added to a reset vector, so a -0 of a
    // table comes out +0), Q, U and V zero, the shutter the pending scale.
    const uint32_t code = stokes->wavelengthCode & 0x1FFFFFFFu;
    const size_t n = static_cast<size_t>(stokes->size());
    const size_t count = std::min<size_t>(m_sensorSpectra.size(), n);
    const SSVec zero(0.f);
    StokesVectors::Vector* v = stokes->vectors.data();
    const bool zeros = stokes->isUnpolarised();
    for (size_t i = 0; i < n; ++i) {
        const AbstractSpectrum* s = i < count ? m_sensorSpectra[i].get() : nullptr;
        v[i].x = s ? zero + s->packedValues(code) : zero;
        // A set that knows its Q, U and V are zero keeps them.
        if (zeros)
            continue;
        v[i].y = zero;
        v[i].z = zero;
        v[i].w = zero;
    }
    stokes->setUnpolarisedIfTracked();
    stokes->axisX = Vec3f(0.f, 0.f, 0.f);
    stokes->axisY = Vec3f(0.f, 0.f, 0.f);
    stokes->spectralFactor.setOne();
    stokes->scale = m_shutter;
}

void AbstractInstrument::setBounce(InstrumentSample* sample, const Bounce&) const
{
    sample->weight = 0.f;
}

void AbstractInstrument::setDirection(InstrumentSample*, const Vec3f&) const
{
}

void AbstractInstrument::setLightPoint(InstrumentSample* sample, const Vec3f& point) const
{
    const Vec3f d(point.x - static_cast<float>(sample->position.x), point.y - static_cast<float>(sample->position.y),
                  point.z - static_cast<float>(sample->position.z));
    const float length = d.length();
    if (length > 0.f)
        setDirection(sample, Vec3f(d.x / length, d.y / length, d.z / length));
    else
        setDirection(sample, d);
}

float AbstractInstrument::rayPdf(const Vec3f&, const Vec3f&) const
{
    return 0.f;
}

bool AbstractInstrument::isInstrumentBounce(const Bounce&) const
{
    return false;
}

bool AbstractInstrument::hasSceneReceptors() const
{
    return false;
}

void AbstractInstrument::queuePixels(PixQueue*, const LightSample&, const Vec3f&, const SSVec&) const
{
}

void AbstractInstrument::postInit(const Scene&)
{
}

AbstractInstrument::ProjectionType AbstractInstrument::projection() const
{
    return noProjection;
}

float AbstractInstrument::sensorArea() const
{
    return 1.f;
}

bool AbstractInstrument::sceneIrradianceView() const
{
    return false;
}

float AbstractInstrument::receptorSamplingProbability(const Bounce&) const
{
    return 0.f;
}

int AbstractInstrument::bidirTMin() const
{
    return 1;
}

bool AbstractInstrument::bidirS1T1Hint() const
{
    return false;
}

int AbstractInstrument::maxLightPathDepth() const
{
    return defaultMaxLightPathDepth;
}

std::vector<Gable::Quantity> AbstractInstrument::quantities() const
{
    return {Gable::QuantityRaw};
}

float AbstractInstrument::quantityFactor(Gable::Quantity quantity, int, int, int, int) const
{
    return quantity == Gable::QuantityRaw ? 1.f : 0.f;
}

AbstractInstrument::Vec3f AbstractInstrument::viewVector(int, int, int, int, float, float* solidAngle) const
{
    if (solidAngle)
        *solidAngle = std::nanf("");
    return Vec3f(0.f, 0.f, 0.f);
}

std::shared_ptr<AbstractEnvironment const> AbstractInstrument::environmentOverride() const
{
    return nullptr;
}

std::map<std::string, GableTypes::Value> AbstractInstrument::attributes() const
{
    return {};
}
