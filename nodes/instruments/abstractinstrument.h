#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/imagebuffer.h"
#include "core/ray.h"
#include "gabletypes/gablevalue.h"
#include "gabletypes/ssvec.h"
#include "gabletypes/vec.h"
#include "nodes/scenenode/noderegistration.h"

class AbstractEnvironment;
class AbstractOutput;
class AbstractSampler;
class AbstractSensor;
class AbstractSpectrum;
class Bounce;
class Instance;
class LightSample;
class MediumTracker;
class PixQueue;
class RenderSensor;
class Scene;
class StokesVectors;

// One eye-side ray handed by an instrument to a tracer.
struct InstrumentSample
{
    // Where the sample lies on the sensor (cameras: (x, y, 0) in sensor
    // coordinates; light maps: texture coordinates); handed back to
    // queuePixels.
    GableMath::Vec3<float> sensorPoint{0.f, 0.f, 0.f};
    GableMath::Vec2<float> uv{0.f, 0.f};
    GableMath::Vec3<double> position{0.0, 0.0, 0.0};
    GableMath::Vec3<float> direction{0.f, 0.f, 0.f};
    GableMath::Vec3<float> normal{0.f, 0.f, 0.f};
    GableMath::Vec3<float> tangent{0.f, 0.f, 0.f};
    // Area density of the origin; the starting weight is divided by it when
    // positive.
    float positionPdf = 0.f;
    // Solid-angle density of the direction, signed (the sign chooses the
    // kind of the first vertex).
    float directionPdf = 0.f;
    // The sensor's response to this ray; 0: not seen.
    float weight = 0.f;
    // Weight of the origin alone (instruments on surfaces).
    float pointWeight = 0.f;
    bool atInfinity = false;
    bool offSurface = false;
    Instance* instance = nullptr;
};

// The family of instruments (class "instrument"): what a rendering
// measures. Holds the sensor child ("sensor", CIE XYZ by default) and the
// output list (class "output", prefix "output").
//
// Render threads call the const operations concurrently without locks;
// several callers skip an operation a class leaves at the family's default,
// so the defaults below have no side effects.
class AbstractInstrument : public SceneNodeFamily<AbstractInstrument>
{
public:
    static constexpr const char* classNameLiteral = "instrument";
    // What an instrument or a setup is told is what it measures with: a
    // number outside a parameter's range is refused, not clamped.
    static constexpr bool refusesOutOfRangeValues = true;
    using Vec3f = GableMath::Vec3<float>;
    // 0..4: the lens projections of the standard camera; 5: none.
    using ProjectionType = int;
    static constexpr ProjectionType noProjection = 5;
    static constexpr int defaultMaxLightPathDepth = 999;
    static constexpr float defaultWlMin = 3.8e-7f;
    static constexpr float defaultWlMax = 7.8e-7f;

    explicit AbstractInstrument(const std::string& name);
    AbstractInstrument(const AbstractInstrument& other) = default;

    // The instrument types that are part of the build, then "linked"
    // (instrumentregistration.cpp).
    static void registerTypes();

    // Resolves the sensor, takes its channel spectra, applies the setup's
    // resolution override and checks the buffer size and the wavelength
    // range.
    bool prepareClass(const PrepareData& data) const override;
    // Warns of spectral boxes of the sensor that lie wholly outside the
    // instrument's wavelength band (they read 0).
    void tellSpectralBoxesOutsideTheBand() const;

    // --- family operations (defaults of the family) --------------------------
    // A fresh default output chain: an "rgbimage" output named "default"
    // with the filters "exposure", "denoiser" and "tonemap"; empty when the
    // output type is not part of the build.
    virtual std::shared_ptr<AbstractOutput> defaultOutput() const;
    // A result without pixel data shaped by the instrument.
    virtual ImageBuffer dummyRawBuffer() const;
    virtual bool readLyricPrepareType();
    // The resolution rendered for a requested one (a side <= 0: derived from
    // the instrument's own resolution and aspect ratio).
    virtual std::pair<int, int> activeResolution(int width, int height) const;
    virtual const char* xHeaderName(int width, int column) const;
    virtual const char* yHeaderName(int height, int row) const;
    virtual Ray pixRay(int x, int y) const;
    virtual Ray centerRay(const Vec3f& sensorPoint) const;
    virtual void sampleLens(AbstractSampler* sampler, InstrumentSample* sample, MediumTracker* tracker) const;
    // True when sampleLens takes the sensor point from the sampler's first
    // two numbers, each across one side of the sensor: the path tracer's
    // render threads then walk the image in squares of neighbouring pixels
    // (HybridSobolSampler::shareRuns). Base false.
    virtual bool imagePositionFromFirstNumbers() const { return false; }
    // The eye path starts as one source per sensor channel (intensity
    // only, without a polarisation frame), times the shutter time.
    virtual void setSensorStokes(StokesVectors* stokes, const Bounce& bounce) const;
    virtual void setBounce(InstrumentSample* sample, const Bounce& bounce) const;
    virtual void setDirection(InstrumentSample* sample, const Vec3f& direction) const;
    // setDirection towards the point.
    virtual void setLightPoint(InstrumentSample* sample, const Vec3f& point) const;
    virtual float rayPdf(const Vec3f& direction, const Vec3f& point) const;
    virtual bool isInstrumentBounce(const Bounce& bounce) const;
    // False when isInstrumentBounce is false and receptorSamplingProbability
    // is 0 at every vertex: an instrument that receives no light at points of
    // the scene, as every camera. Asked once at scene preparation. Base false.
    virtual bool hasSceneReceptors() const;
    virtual void queuePixels(PixQueue* queue, const LightSample& sample, const Vec3f& sensorPoint,
                             const SSVec& factor) const;
    // True when queuePixels queues the same pixels with the same factors for
    // any two samples of one estimate at the same sensor point (whatever
    // their values and other fields), one value slot per sample: a render
    // loop may then queue a sample in place of itself and zero-valued
    // samples at its point (PixQueue::entrySamples). Base false.
    virtual bool pixelsFollowSensorPoint() const { return false; }
    // At the end of scene preparation, once the intersector is built.
    virtual void postInit(const Scene& scene);
    virtual ProjectionType projection() const;
    virtual float sensorArea() const;
    virtual bool sceneIrradianceView() const;
    virtual float receptorSamplingProbability(const Bounce& bounce) const;
    virtual int bidirTMin() const;
    virtual bool bidirS1T1Hint() const;
    virtual int maxLightPathDepth() const;
    virtual std::vector<Gable::Quantity> quantities() const;
    virtual float quantityFactor(Gable::Quantity quantity, int x, int y, int width, int height) const;
    virtual Vec3f viewVector(int x, int y, int width, int height, float areaFraction, float* solidAngle) const;
    // When not empty the scene renders with this environment instead of the
    // setup's.
    virtual std::shared_ptr<AbstractEnvironment const> environmentOverride() const;

    // --- non-virtual ---------------------------------------------------------
    // The accumulation buffer of a rendering through this instrument, at
    // its prepared resolution and wavelength range; null (with an error)
    // when the sensor has no channels.
    std::unique_ptr<RenderSensor> createRenderSensor(int threadCount) const;
    // The output children in their order; without any, the one output of
    // defaultOutput() (none when that gives none).
    std::vector<std::shared_ptr<AbstractOutput const>> outputs() const;
    // An "rgbimage" output named "default" holding new filters of the given
    // (type, name) pairs in that order.
    static std::shared_ptr<AbstractOutput> outputChain(
        std::initializer_list<std::pair<const char*, const char*>> filters);
    // Metadata written as image header attributes; none by default.
    std::map<std::string, GableTypes::Value> attributes() const;

    float wlMin() const { return m_wlMin; }
    float wlMax() const { return m_wlMax; }
    const AbstractSensor* sensor() const { return m_sensor; }
    const std::vector<std::shared_ptr<AbstractSpectrum const>>& sensorSpectra() const { return m_sensorSpectra; }
    std::pair<int, int> resolution() const { return {m_resolution[0], m_resolution[1]}; }

    // --- fields ----------------------------------------------------------------
    float m_shutter = 0.01f; // seconds
    float m_invFocusDistance = 0.f; // 1/m, 0: infinity
    mutable std::vector<std::shared_ptr<AbstractSpectrum const>> m_sensorSpectra;
    mutable int32_t m_resolution[2] = {640, 480};
    float m_wlMin = defaultWlMin;
    float m_wlMax = defaultWlMax;
    mutable const AbstractSensor* m_sensor = nullptr;
};
