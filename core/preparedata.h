#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <string>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "gabletypes/colortools.h"

class AbstractMaterial;
class AbstractSceneNode;
class AbstractSpectrum;
class AbstractTextureData;
class AreaDistribution;
class BaseSetup;
class Scene;
struct LayerSettings;
class ThreadPool;
struct RendererControl;

// The context handed by const reference to every prepare of nodes,
// instances and geometries. A scene context (made once per render) carries
// the scene, the thread pool and the shared per-node prepare states; a
// stand-alone context carries only the wavelength range and the spectra,
// and nodes prepared with it prepare directly.
//
// Locks: the shared mutex guards the job and state maps (its condition
// variable signals every prepare-state change); the pool's own lock may be
// taken inside it when a job is queued. Waiting for a job always happens
// outside the shared mutex.
class PrepareData
{
public:
    using SpectrumPtr = std::shared_ptr<AbstractSpectrum const>;

    struct NodeState
    {
        bool prepared = false;
        bool preparing = false;
    };

    struct SharedData
    {
        std::unordered_map<const void*, uint64_t> nodeJobs;
        std::unordered_map<const void*, NodeState> nodeStates;
        std::unordered_map<const void*, uint64_t> geometryJobs;
        std::unordered_map<const void*, uint64_t> instanceJobs;
        std::mutex mutex;
        std::condition_variable changed;
        // The callables behind queued jobs; they live as long as the context.
        struct Job
        {
            std::function<bool()> body;
            // Queued with the context, as every preparation job is.
            bool run(const PrepareData&) { return body(); }
            // Without a pool a job runs once, on the first thread that waits.
            std::once_flag once;
            bool result = false;
        };
        std::deque<Job> jobs;
        std::unordered_map<uint64_t, Job*> inlineJobs;
        uint64_t nextInlineId = 1;
    };

    PrepareData(const PrepareData&) = delete;
    PrepareData& operator=(const PrepareData&) = delete;
    ~PrepareData();

    // A stand-alone context over a wavelength range (metres, not checked).
    static std::unique_ptr<PrepareData> prepareNode(float minWavelength, float maxWavelength);
    // A scene context. A range that is not 0 < min < max becomes
    // 3.8e-7 .. 7.8e-7 m. The luminous measure and average spectra are
    // copies of the given ones, prepared with the new context (the luminous
    // measure first); then the eight common spectra are prepared copies made
    // with it (standaloneSpectra, when the spectrum family installed it).
    static std::unique_ptr<PrepareData> prepareScene(const Scene* scene, const SpectrumPtr& luminousMeasure,
                                                     const SpectrumPtr& average, float minWavelength,
                                                     float maxWavelength, const RendererControl* control,
                                                     ThreadPool* pool);

    bool isSceneContext() const { return m_shared != nullptr; }

    // --- per-node prepare states (scene context) ---------------------------
    // Takes the node for preparing: false when it is prepared or another
    // thread prepares it.
    bool trySetNodePreparing(const AbstractSceneNode* node) const;
    // Records the result (success or not) and wakes every waiter; a failed
    // node may be tried again.
    void setNodePrepared(const AbstractSceneNode* node, bool success) const;
    void waitUntilNodePreparedOrNotPreparing(const AbstractSceneNode* node) const;
    // "prepared" in the low byte, "preparing" in the high byte.
    uint16_t getNodePrepareStateLocked(const AbstractSceneNode* node) const;

    // --- asynchronous preparation on the pool ------------------------------
    // Each object is queued at most once per context; a null object is
    // ignored and waits for it succeed at once. Without a pool the
    // preparation runs on the calling thread when it is waited for.
    void prepareNodeAsync(const std::shared_ptr<AbstractSceneNode const>& node) const;
    bool waitNodePrepare(const std::shared_ptr<AbstractSceneNode const>& node) const;

    // Instances and geometries: any type with bool prepare(const PrepareData&).
    template <class Instance>
    void prepareInstanceAsync(Instance* instance) const
    {
        if (instance)
            queueOnce(instance, Jobs::Instance, [instance, this] { return instance->prepare(*this); }, false);
    }
    template <class Instance>
    bool waitInstancePrepare(const Instance* instance) const
    {
        if (!instance)
            return true;
        auto* mutableInstance = const_cast<Instance*>(instance);
        return waitJob(queueOnce(instance, Jobs::Instance,
                                 [mutableInstance, this] { return mutableInstance->prepare(*this); }, true));
    }
    template <class Geometry>
    void prepareGeomAsync(const std::shared_ptr<Geometry>& geometry) const
    {
        if (geometry)
            queueOnce(geometry.get(), Jobs::Geometry, [geometry, this] { return geometry->prepare(*this); }, false);
    }
    // Geometries prepare through a non-const prepare (they build their own
    // hierarchies); both forms share the one job per geometry.
    template <class Geometry>
    bool waitGeomPrepare(const std::shared_ptr<Geometry>& geometry) const
    {
        if (!geometry)
            return true;
        return waitJob(queueOnce(geometry.get(), Jobs::Geometry,
                                 [geometry, this] { return geometry->prepare(*this); }, true));
    }
    template <class Geometry>
    bool waitGeomPrepare(const std::shared_ptr<Geometry const>& geometry) const
    {
        if (!geometry)
            return true;
        return waitJob(queueOnce(geometry.get(), Jobs::Geometry,
                                 [geometry, this] { return geometry->prepare(*this); }, true));
    }

    // --- fields --------------------------------------------------------------
    double minWavelength() const { return m_minWavelength; }
    double maxWavelength() const { return m_maxWavelength; }
    // The spectra are filled by their owners: the spectrum family for a
    // stand-alone context (standaloneSpectra), scene preparation for a scene
    // context.
    const SpectrumPtr& luminousMeasure() const { return m_luminousMeasure; }
    const SpectrumPtr& average() const { return m_average; }
    // The eight common spectra: CIE 1931 x, y, z (2 degrees), CIE 1951
    // scotopic y, display primaries R, G, B, illuminant D65.
    const SpectrumPtr& commonSpectrum(int index) const { return m_common[static_cast<size_t>(index & 7)]; }
    void setCommonSpectrum(int index, const SpectrumPtr& spectrum) { m_common[static_cast<size_t>(index & 7)] = spectrum; }
    void setLuminousMeasure(const SpectrumPtr& spectrum) { m_luminousMeasure = spectrum; }
    void setAverage(const SpectrumPtr& spectrum) { m_average = spectrum; }
    // Gives a stand-alone context its luminous measure, average spectrum and
    // prepared common spectra; installed by the spectrum family, which is
    // linked wherever spectra are prepared.
    using StandaloneSpectra = void (*)(PrepareData& data);
    static StandaloneSpectra standaloneSpectra;
    // The XYZ-to-spectrum generators of this context: both are built (with
    // this context) on the first request, whatever mode it asks for; mode 1
    // gives the coefficient generator, any other the intensity one.
    std::shared_ptr<Gable::XyzSpectrumGenerator> xyzSpectrumGenerator(Gable::XyzSpectrumGenerator::Mode mode) const;

    const Scene* scene() const { return m_scene; }
    // The scene's setup; empty in a stand-alone context.
    std::shared_ptr<BaseSetup> setup() const;
    // The scene's default material; null in a stand-alone context or when
    // the scene has none.
    const AbstractMaterial* defaultMaterial() const;
    // The scene's layer settings along a layer path (outermost first); no
    // override and visible in a stand-alone context.
    LayerSettings inheritedLayerSettings(const std::vector<std::string>& layerPath) const;
    // The scene's receptor distribution for an instrument, built with this
    // context; nothing in a stand-alone context.
    void buildReceptorDistribution(AreaDistribution* distribution, int receptor) const;
    // The texture store of an image file, shared by every node of this
    // context that names the same file (the canonical path is the key): the
    // first request reads the header under the texture lock and queues the
    // loading and preparation as one pool job, every request waits for that
    // job outside the lock. Null when the file cannot be read or prepared.
    std::shared_ptr<AbstractTextureData> getTextureData(const std::string& path) const;
    ThreadPool* threadPool() const { return m_pool; }
    const RendererControl* rendererControl() const { return m_control; }
    bool stopRequested() const;

private:
    enum class Jobs { Node, Geometry, Instance };

    PrepareData(double minWavelength, double maxWavelength);
    uint64_t queueOnce(const void* object, Jobs kind, std::function<bool()> body, bool forWait) const;
    bool waitJob(uint64_t id) const;

    double m_minWavelength;
    double m_maxWavelength;
    SpectrumPtr m_luminousMeasure;
    SpectrumPtr m_average;
    SpectrumPtr m_common[8];
    const Scene* m_scene = nullptr;
    ThreadPool* m_pool = nullptr;
    const RendererControl* m_control = nullptr;
    mutable std::mutex m_generatorLock;
    mutable std::shared_ptr<Gable::XyzSpectrumGenerator> m_generators[2];
    std::shared_ptr<SharedData> m_shared;
    struct TextureEntry
    {
        std::shared_ptr<AbstractTextureData> store;
        uint64_t job = 0;  // pool job loading the store; 0 when it ran at once
        bool ready = false; // the result below is known (no pool)
        bool result = false;
    };
    mutable std::mutex m_textureLock;
    mutable std::unordered_map<std::string, TextureEntry> m_textures;
};
