/*
 * Builds the context that preparation code receives and runs the preparations requested through
 * it, on a thread pool or on the thread that waits. A request goes through queueOnce, which maps
 * an object to a job id, and waitJob turns that id into a result. Per-node states let threads
 * agree on who prepares a node and sleep until that attempt ends. Jobs and states live in the
 * shared data that prepareScene creates; without it the state calls record nothing and nodes are
 * prepared directly. Textures and spectrum generators are made on first request, under locks of
 * their own.
 */
#include "core/preparedata.h"

#include "core/renderercontrol.h"
#include "core/scene.h"
#include "nodes/materials/abstractmaterial.h"
#include "nodes/misc/basesetup.h"
#include "nodes/misc/layerset.h"
#include "nodes/scenenode/abstractscenenode.h"
#include "nodes/spectra/abstractspectrum.h"
#include "gabletypes/lyricpath.h"
#include "textures/texturedata.h"

#if __has_include("common/threadpool.h")
#include "common/threadpool.h"
#define GABLE_PREPARE_HAS_POOL 1
#else
// With 0 the pool calls are compiled out, so jobs run inline even if the caller passed a pool.
#define GABLE_PREPARE_HAS_POOL 0
#endif

PrepareData::PrepareData(double minWavelength, double maxWavelength)
    : m_minWavelength(minWavelength), m_maxWavelength(maxWavelength)
{
}

PrepareData::~PrepareData() = default;

PrepareData::StandaloneSpectra PrepareData::standaloneSpectra = nullptr;

std::unique_ptr<PrepareData> PrepareData::prepareNode(float minWavelength, float maxWavelength)
{
    // The constructor is private, which rules out std::make_unique here.
    std::unique_ptr<PrepareData> data(new PrepareData(minWavelength, maxWavelength));
    if (standaloneSpectra)
        standaloneSpectra(*data);
    return data;
}

std::unique_ptr<PrepareData> PrepareData::prepareScene(const Scene* scene, const SpectrumPtr& luminousMeasure,
                                                       const SpectrumPtr& average, float minWavelength,
                                                       float maxWavelength, const RendererControl* control,
                                                       ThreadPool* pool)
{
    double lo = minWavelength, hi = maxWavelength;
    // Written as a negated test so that a NaN bound fails it too. Both bounds are replaced
    // together: 5e-7 .. 4e-7 becomes 3.8e-7 .. 7.8e-7, keeping neither input.
    if (!(0.0 < lo && lo < hi)) {
        lo = 3.8e-7;
        hi = 7.8e-7;
    }
    std::unique_ptr<PrepareData> data(new PrepareData(lo, hi));
    data->m_scene = scene;
    data->m_pool = pool;
    data->m_control = control;
    // This pointer is what makes the context a scene context, so it is set before the copies below
    // are prepared with it.
    data->m_shared = std::make_shared<SharedData>();
    // The scene's luminous measure and average spectrum: copies, prepared
    // with this context (the luminous measure first, as the statistics of
    // every later spectrum read it). Unprepared, they would weigh every
    // spectrum of the scene with zeros.
    auto preparedCopy = [&data](const SpectrumPtr& s) -> SpectrumPtr {
        if (!s)
            return nullptr;
        std::shared_ptr<AbstractSpectrum> copy(static_cast<AbstractSpectrum*>(s->clone()));
        copy->prepareNode(*data);
        return copy;
    };
    // The member is assigned only after its copy is prepared: during that step luminousMeasure()
    // is still null, while the average's preparation already finds it.
    data->m_luminousMeasure = preparedCopy(luminousMeasure);
    data->m_average = preparedCopy(average);
    // Then the common spectra of the spectrum family, prepared with them.
    if (standaloneSpectra)
        standaloneSpectra(*data);
    return data;
}

bool PrepareData::stopRequested() const
{
    return m_control && m_control->stopRequested();
}

// ---------------------------------------------------------------------------
// Per-node prepare states

bool PrepareData::trySetNodePreparing(const AbstractSceneNode* node) const
{
    // A stand-alone context grants every request and records nothing, so it does not keep two
    // threads off the same node.
    if (!m_shared)
        return true;
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    NodeState& state = m_shared->nodeStates[node];
    if (state.prepared)
        return false;
    // Reached by a node that is new or whose last attempt failed; the caller that gets true must
    // end with setNodePrepared, or waiters sleep on.
    if (!state.preparing) {
        state.preparing = true;
        return true;
    }
    return false;
}

void PrepareData::setNodePrepared(const AbstractSceneNode* node, bool success) const
{
    if (!m_shared)
        return;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        NodeState& state = m_shared->nodeStates[node];
        state.prepared = success;
        state.preparing = false;
    }
    // All nodes share one condition variable, so waking a single thread could pick one that waits
    // for a different node.
    m_shared->changed.notify_all();
}

void PrepareData::waitUntilNodePreparedOrNotPreparing(const AbstractSceneNode* node) const
{
    if (!m_shared)
        return;
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    m_shared->changed.wait(lock, [&] {
        // A node without an entry ends the wait at once, as does a failed one, so the caller has
        // to check the state after returning.
        auto found = m_shared->nodeStates.find(node);
        return found == m_shared->nodeStates.end() || found->second.prepared || !found->second.preparing;
    });
}

uint16_t PrepareData::getNodePrepareStateLocked(const AbstractSceneNode* node) const
{
    if (!m_shared)
        return 0;
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    auto found = m_shared->nodeStates.find(node);
    if (found == m_shared->nodeStates.end())
        return 0;
    // A node taken but unfinished gives 0x100, a prepared one 1, and an unknown or failed one 0.
    return static_cast<uint16_t>((found->second.prepared ? 1u : 0u) | (found->second.preparing ? 0x100u : 0u));
}

// ---------------------------------------------------------------------------
// Asynchronous preparation

uint64_t PrepareData::queueOnce(const void* object, Jobs kind, std::function<bool()> body, bool) const
{
    if (!m_shared)
        return 0;
    // Lookup and registration share one lock, so two threads asking for the same object cannot
    // both queue it.
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    auto& jobs = kind == Jobs::Node ? m_shared->nodeJobs
                 : kind == Jobs::Geometry ? m_shared->geometryJobs
                                          : m_shared->instanceJobs;
    auto found = jobs.find(object);
    if (found != jobs.end() && found->second != 0)
        return found->second;
    // The pool and inlineJobs keep raw pointers to the job; a deque's emplace_back does not move
    // existing elements, so those pointers stay valid.
    m_shared->jobs.emplace_back();
    SharedData::Job& job = m_shared->jobs.back();
    job.body = std::move(body);
    uint64_t id = 0;
#if GABLE_PREPARE_HAS_POOL
    if (m_pool)
        id = m_pool->enqueue(&SharedData::Job::run, &job, *this);
#endif
    // Id 0 means that no pool took the job. Without a pool the first two objects get ids 1 and 2,
    // and asking again for the first returns 1.
    if (id == 0) {
        id = m_shared->nextInlineId++;
        m_shared->inlineJobs[id] = &job;
    }
    jobs[object] = id;
    return id;
}

bool PrepareData::waitJob(uint64_t id) const
{
    if (id == 0 || !m_shared)
        return true;
    SharedData::Job* inlineJob = nullptr;
    {
        // The lock covers the lookup only: a job body may call back into this context, and the
        // mutex is not recursive.
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        auto found = m_shared->inlineJobs.find(id);
        if (found != m_shared->inlineJobs.end())
            inlineJob = found->second;
    }
    if (inlineJob) {
        // Threads arriving during the run block here until it ends, which also makes the result
        // readable without the mutex. If the body throws, the next waiter runs it again.
        std::call_once(inlineJob->once, [inlineJob, this] { inlineJob->result = inlineJob->run(*this); });
        return inlineJob->result;
    }
#if GABLE_PREPARE_HAS_POOL
    if (m_pool)
        return m_pool->syncJob(id);
#endif
    return true;
}

void PrepareData::prepareNodeAsync(const std::shared_ptr<AbstractSceneNode const>& node) const
{
    if (!node)
        return;
    // The body holds its own shared pointer and stays in the job list, which keeps the node alive
    // as long as the shared data.
    queueOnce(node.get(), Jobs::Node, [node, this] { return node->prepare(*this); }, false);
}

bool PrepareData::waitNodePrepare(const std::shared_ptr<AbstractSceneNode const>& node) const
{
    if (!node)
        return true;
    // queueOnce would drop the body here and waitJob would report success for id 0, so the node is
    // prepared directly.
    if (!m_shared)
        return node->prepare(*this);
    return waitJob(queueOnce(node.get(), Jobs::Node, [node, this] { return node->prepare(*this); }, true));
}

std::shared_ptr<Gable::XyzSpectrumGenerator> PrepareData::xyzSpectrumGenerator(
    Gable::XyzSpectrumGenerator::Mode mode) const
{
    // Held while the generators are constructed with this context, so their constructors must not
    // request a generator from it.
    std::lock_guard<std::mutex> lock(m_generatorLock);
    if (!m_generators[0])
        m_generators[0] = std::make_shared<Gable::XyzSpectrumGenerator>(Gable::XyzSpectrumGenerator::Intensity, *this);
    if (!m_generators[1])
        m_generators[1] =
            std::make_shared<Gable::XyzSpectrumGenerator>(Gable::XyzSpectrumGenerator::Coefficient, *this);
    return m_generators[mode == Gable::XyzSpectrumGenerator::Coefficient ? 1 : 0];
}

std::shared_ptr<BaseSetup> PrepareData::setup() const
{
    return m_scene ? m_scene->setup : nullptr;
}

const AbstractMaterial* PrepareData::defaultMaterial() const
{
    if (!m_scene)
        return nullptr;
    auto it = m_scene->defaultObjects.find("material");
    if (it == m_scene->defaultObjects.end())
        return nullptr;
    // Gives null as well when the entry is empty or is not a material.
    return dynamic_cast<const AbstractMaterial*>(it->second.get());
}

LayerSettings PrepareData::inheritedLayerSettings(const std::vector<std::string>& layerPath) const
{
    if (!m_scene)
        return LayerSettings();
    return m_scene->inheritedLayerSettings(layerPath);
}

void PrepareData::buildReceptorDistribution(AreaDistribution* distribution, int receptor) const
{
    if (m_scene)
        m_scene->buildReceptorDistribution(*this, distribution, receptor);
}

std::shared_ptr<AbstractTextureData> PrepareData::getTextureData(const std::string& path) const
{
    std::string key = GableTypes::canonicalPath(path);
    if (key.empty())
        key = path;
    std::shared_ptr<AbstractTextureData> store;
    uint64_t job = 0;
    {
        std::lock_guard<std::mutex> lock(m_textureLock);
        auto found = m_textures.find(key);
        if (found == m_textures.end()) {
            TextureEntry entry;
            // A null store is cached too, so a file that failed here is not tried again by this
            // context.
            entry.store = AbstractTextureData::initializeFromFileType(key);
            if (entry.store) {
#if GABLE_PREPARE_HAS_POOL
                if (m_pool)
                    entry.job = m_pool->enqueue(&AbstractTextureData::loadAndPrepare, entry.store.get(), *this, key);
#endif
                if (entry.job == 0) {
                    // No pool: the one load runs here, once.
                    entry.result = entry.store->loadAndPrepare(*this, key);
                    // Set before the lock is released, so other threads see the entry only with
                    // its result.
                    entry.ready = true;
                }
            }
            found = m_textures.emplace(key, std::move(entry)).first;
        }
        const TextureEntry& entry = found->second;
        // Must come before the wait below: an entry without a store has no job to wait for.
        if (!entry.store)
            return nullptr;
        if (entry.ready)
            return entry.result ? entry.store : nullptr;
        store = entry.store;
        job = entry.job;
    }
#if GABLE_PREPARE_HAS_POOL
    // Only an entry with a pool job gets this far, so m_pool is not null. Waiting outside the lock
    // lets other threads look up textures during the load.
    if (m_pool->syncJob(job))
        return store;
#endif
    (void)store;
    (void)job;
    return nullptr;
}
