// The engine's flat C API: thin conversions between C arguments and engine
// objects. Nothing thrown inside the engine leaves through these functions
// except the runtime's allocation failure of a character array.
#include "api/gable.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <spdlog/spdlog.h>

#include "common/common.h"
#include "common/conf.h"
#include "common/elementmask.h"
#include "common/statictables.h"
#include "core/imagebuffer.h"
#include "core/opencl/device.h"
#include "core/scenefactory.h"
#include "files/images/filewriters.h"
#include "geometries/abstractgeometry.h"
#include "files/lyric/bufferstream.h"
#include "files/lyric/lyricreader.h"
#include "nodes/outputs/glarereportoutput.h"
#include "gableio/filesformats.h"
#include "gableio/gablereader.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/lyricstring.h"
#include "nodes/images/abstractimage.h"
#include "nodes/instruments/abstractinstrument.h"
#include "nodes/outputs/abstractoutput.h"
#include "nodes/outputs/bsdfoutput.h"
#include "nodes/scenenode/abstractscenenode.h"
#include "nodes/spectra/abstractspectrum.h"
#include "nodes/spectra/angularspectrum.h"
#include "renderer/networkserver.h"
#include "renderer/renderclient.h"
#include "renderer/renderconfig.h"
#include "textures/texturedata.h"

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// --- handles -----------------------------------------------------------------

ImageBuffer* ptr(gable_raw_t raw) { return static_cast<ImageBuffer*>(raw.ptr); }
const ImageBuffer* cptr(gable_raw_t raw) { return static_cast<const ImageBuffer*>(raw.ptr); }
AbstractSceneNode* ptr(gable_node_t node) { return static_cast<AbstractSceneNode*>(node.ptr); }
const AbstractSceneNode* cptr(gable_node_t node) { return static_cast<const AbstractSceneNode*>(node.ptr); }
gable_raw_t ref(ImageBuffer* raw) { return gable_raw_t{raw}; }
gable_node_t ref(AbstractSceneNode* node) { return gable_node_t{node}; }

// A new result handle that owns a copy (or the moved value) of the buffer.
gable_raw_t newRaw(ImageBuffer&& buffer) { return ref(new ImageBuffer(std::move(buffer))); }

// --- texts -------------------------------------------------------------------

// A C-heap copy of the bytes with a NUL after them; the caller frees it.
char* newCharArray(const std::string& text)
{
    char* array = static_cast<char*>(std::malloc(text.size() + 1));
    if (!array)
        throw std::bad_alloc();
    std::memcpy(array, text.data(), text.size());
    array[text.size()] = '\0';
    return array;
}

// Hands the text to the callback byte by byte; false when there is no
// callback or it refused a byte (the host then holds only part of the text).
bool writeText(void* user, gable_write_callback_t write, const std::string& text)
{
    if (!write)
        return false;
    CallbackOStream stream(user, write);
    stream << text;
    stream.flush();
    return !stream.fail();
}

// Texts that a result owns for the C API: header names and format names are
// made on request and kept with the result until it is released.
class ResultTexts
{
public:
    static ResultTexts& instance()
    {
        static ResultTexts texts;
        return texts;
    }

    const char* keep(const ImageBuffer* raw, const std::string& key, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string& slot = m_texts[raw][key];
        if (slot != text)
            slot = text;
        return slot.c_str();
    }

    void forget(const ImageBuffer* raw)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.erase(raw);
    }

private:
    std::mutex m_mutex;
    std::map<const ImageBuffer*, std::map<std::string, std::string>> m_texts;
};

// --- scene-document fragments --------------------------------------------------

// Reads single nodes from bytes: keeps the nodes of the selected kinds, drops
// geometries and instances and follows no import.
class FragmentReader : public LyricReader
{
public:
    FragmentReader(std::istream* in, Gable::ElementMask mask) : LyricReader(in, mask, nullptr, true) {}

    bool addObject(const std::shared_ptr<AbstractSceneNode>& node) override
    {
        readNodes.push_back(node);
        return true;
    }
    void addInstance(Instance&&, const LayerPaths&) override {}
    bool addGeometry(AbstractGeometry* geometry) override
    {
        delete geometry;
        return false;
    }
    Gable::ElementMask doImports(Gable::ElementMask) const override { return Gable::ElementMask(0u); }

    std::vector<std::shared_ptr<AbstractSceneNode>> readNodes;
};

// The first node of the selected kinds in a scene document held in memory;
// null when the bytes hold none or no encoding recognises them.
std::shared_ptr<AbstractSceneNode> readFragment(const char* data, size_t size, Gable::ElementMask mask)
{
    if (!data || size == 0)
        return nullptr;
    EngineLyricFactory::ensureInstalled();
    BufferStream stream(std::vector<char>(data, data + size));
    // Only the detection is quiet (bytes in no encoding give nothing): what
    // the walk met, such as a refused parameter, is the host's to hear.
    FragmentReader walker(&stream, mask);
    if (!walker.reader())
        return nullptr;
    if (!walker.parseScene(1) && walker.reader()->hasError())
        GABLE_LOG_ERROR("{}", walker.reader()->locationMessage());
    return walker.readNodes.empty() ? nullptr : walker.readNodes.front();
}

bool serializeNode(const AbstractSceneNode* node, void* user, gable_write_callback_t write)
{
    if (!node)
        return false;
    std::ostringstream bytes;
    if (!node->serialize(&bytes))
        return false;
    return writeText(user, write, bytes.str());
}

const AbstractInstrument* instrumentOf(const ImageBuffer* raw)
{
    return raw ? raw->instrument.get() : nullptr;
}

const AbstractOutput* outputOf(const ImageBuffer* raw)
{
    return raw ? raw->output.get() : nullptr;
}

int errorFlag(bool ok) { return ok ? 0 : 1; }

// The output node through which a function writes or draws a result, or null
// after logging why there is none: a result of a failed rendering holds no
// channels and no output node, and the host must learn why nothing came.
const AbstractOutput* outputFor(const ImageBuffer* raw, const char* function, const char* what = "written")
{
    if (raw && !raw->output)
        GABLE_LOG_ERROR("{} : the result has no output node{}, nothing {}", function,
                        raw->channelInfos.empty() ? " (it is empty: the rendering gave no result)" : "", what);
    return outputOf(raw);
}

// Writes a result through its output node into a stream, logging a refused
// format (the file form of the writer logs its own reasons).
bool writeThroughOutput(const ImageBuffer& raw, std::ostream& stream, const char* format, const char* function)
{
    const std::string asked = format ? format : "";
    if (!raw.writeResult(stream, asked)) {
        const std::string name = asked.empty() ? raw.defaultFormat() : asked;
        GABLE_LOG_ERROR("{} : the output could not write the result in the format \"{}\"", function, name);
        return false;
    }
    return true;
}

// The level of a message type; unlisted values pass every message.
GableMessageType_t messageType(int type)
{
    switch (type) {
    case 2:
    case 4:
    case 8:
    case 16:
    case 32:
        return static_cast<GableMessageType_t>(type);
    default:
        return GableMessageType_t::None;
    }
}

const char* textOrEmpty(const char* text) { return text ? text : ""; }

// --- engine state ----------------------------------------------------------

std::atomic<bool> engineInitialised{false};

// Work that needs the registered node classes and the base spectra is
// refused, with a message saying why, until the host has initialised the
// engine (an uninitialised engine would fail later, for reasons that send
// the host looking in the wrong place).
bool engineReady(const char* function)
{
    if (engineInitialised.load())
        return true;
    GABLE_LOG_ERROR("{} : the engine is not initialised; call gableGlobalInitialize first", function);
    return false;
}

// Until the host adds a log sink of its own, warnings and errors go to
// standard error, so that a host that set nothing still hears of failures.
std::atomic<bool> hostHasLogSink{false};

void hostAddsLogSink() { hostHasLogSink.store(true); }

const bool kStderrFallbackInstalled = [] {
    GableLog::getInstance()->addStderrFallbackSink(&hostHasLogSink);
    return true;
}();

// A host may leave main, or call exit, while a rendering runs: its threads
// would go on using the engine's static objects while exit destroys them,
// and the process would crash on its way out. Exit destroys the calling
// thread's thread-local objects before anything else, so a thread-local
// guard of the main thread stops the renderings still running and waits for
// their threads ahead of every static destructor, whatever the loading and
// the render threads built and whenever (see MainThreadExitGuard below).
// For an exit called on another thread, a rendering that starts arms a
// handler that does the same; exit runs it before it destroys what was built
// until then. It is armed again once the scene has loaded and once the
// rendering's first image has come, so that what the loading and the render
// threads built is destroyed after it too. The list of renderers is never
// destroyed, so that the guard and the handler always find it.
class LiveRenderers
{
public:
    static LiveRenderers& instance()
    {
        static LiveRenderers* const live = new LiveRenderers();
        return *live;
    }
    void add(RenderClient* client)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_clients.insert(client);
    }
    // Once it returns, stopAll no longer uses the client. `wait`: until a
    // stop of it that stopAll began has ended (its destructor waits; a
    // release from one of its own callbacks, which that stop may be waiting
    // for, must not).
    void remove(RenderClient* client, bool wait = true)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_clients.erase(client);
        if (wait)
            m_stopped.wait(lock, [&] { return m_stopping.count(client) == 0; });
    }
    // Handlers past the bound are not armed: by then the renderings have
    // built what their kinds of scene need.
    void armExitHandler()
    {
        if (m_armed.fetch_add(1) < kMostHandlers)
            std::atexit(&stopAll);
    }
    static void stopAll()
    {
        LiveRenderers& live = instance();
        std::vector<RenderClient*> clients;
        {
            std::lock_guard<std::mutex> lock(live.m_mutex);
            clients.assign(live.m_clients.begin(), live.m_clients.end());
        }
        // A client is taken only while it is still listed, and its
        // destruction waits in remove until its stop here has ended.
        for (RenderClient* client : clients) {
            {
                std::lock_guard<std::mutex> lock(live.m_mutex);
                if (live.m_clients.count(client) == 0)
                    continue;
                ++live.m_stopping[client];
            }
            client->stopAndWait();
            {
                std::lock_guard<std::mutex> lock(live.m_mutex);
                if (--live.m_stopping[client] == 0)
                    live.m_stopping.erase(client);
            }
            live.m_stopped.notify_all();
        }
    }

private:
    static constexpr int kMostHandlers = 1024;
    std::mutex m_mutex;
    std::set<RenderClient*> m_clients;
    std::map<RenderClient*, int> m_stopping; // clients stopAll is stopping, by how many of its runs
    std::condition_variable m_stopped;
    std::atomic<int> m_armed{0};
};

// Destroyed on the main thread's way out: when main returns or the main
// thread calls exit, before the atexit handlers and static destructors run
// (and when the main thread ends by pthread_exit, which stops the renderings
// as well). Made on the main thread when the library is loaded there and
// when the host calls in from it.
struct MainThreadExitGuard
{
    MainThreadExitGuard() = default;
    MainThreadExitGuard(const MainThreadExitGuard&) = delete;
    MainThreadExitGuard& operator=(const MainThreadExitGuard&) = delete;
    ~MainThreadExitGuard() { LiveRenderers::stopAll(); }
};

void guardMainThreadExit()
{
    if (::gettid() != ::getpid())
        return;
    thread_local MainThreadExitGuard guard;
    (void)guard;
}

const bool kMainThreadGuardedAtLoad = [] {
    guardMainThreadExit();
    return true;
}();

// How many host callbacks of renderers this thread is in.
thread_local int callbacksInProgress = 0;
// How many host log sinks this thread is in: the logger's locks are held
// meanwhile, so no call may wait there for a thread that logs.
thread_local int logSinksInProgress = 0;

// The host's callbacks of one renderer, each replaceable from any thread
// while the renderer's event thread calls it. A call in progress finishes
// with the callable it started with.
struct ApiRendererSlots
{
    template <typename F>
    class Slot
    {
    public:
        void set(void* user, F function)
        {
            auto callable = function ? std::make_shared<const Entry>(Entry{user, function}) : nullptr;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_entry = std::move(callable);
        }
        template <typename... Args>
        void operator()(Args&&... args) const
        {
            std::shared_ptr<const Entry> entry;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                entry = m_entry;
            }
            if (!entry)
                return;
            ++callbacksInProgress;
            struct Leave
            {
                ~Leave() { --callbacksInProgress; }
            } leave;
            entry->function(entry->user, std::forward<Args>(args)...);
        }

    private:
        struct Entry
        {
            void* user;
            F function;
        };
        mutable std::mutex m_mutex;
        std::shared_ptr<const Entry> m_entry;
    };

    Slot<gable_renderer_state_callback_t> stateSlot;
    Slot<gable_renderer_raw_callback_t> updateSlot;
    Slot<gable_renderer_raw_callback_t> finishedSlot;
    Slot<gable_renderer_statistics_callback_t> statisticsSlot;
    Slot<gable_renderer_message_callback_t> messageSlot;
    Slot<gable_renderer_pixel_picked_callback_t> pickSlot;
    // An image update came in this rendering (here, so that a state change
    // the client's destruction still reports finds it).
    std::atomic<bool> m_updated{false};
};

// The renderer behind a handle. The slots are a base constructed before the
// render client and destroyed after it: the client's destructor stops and
// joins the event thread, which may call them until then.
class ApiRenderer : private ApiRendererSlots, public RenderClient
{
public:
    using ApiRendererSlots::finishedSlot;
    using ApiRendererSlots::messageSlot;
    using ApiRendererSlots::pickSlot;
    using ApiRendererSlots::statisticsSlot;
    using ApiRendererSlots::stateSlot;
    using ApiRendererSlots::updateSlot;

    ApiRenderer()
    {
        stateChangedCallback = [this](State state) {
            if (state == Rendering)
                m_updated = false;
            stateSlot(static_cast<int>(state));
        };
        sceneLoadedCallback = [] { LiveRenderers::instance().armExitHandler(); };
        updateCallback = [this](const ImageBuffer& result) {
            // The render threads have run by now: what they build is built.
            if (!m_updated.exchange(true))
                LiveRenderers::instance().armExitHandler();
            handOver(updateSlot, result);
        };
        finishedCallback = [this](const ImageBuffer& result) { handOver(finishedSlot, result); };
        statisticsCallback = [this]() { statisticsSlot(); };
        messageCallback = [this](const std::string& node, const std::string& text, int32_t type) {
            messageSlot(node.c_str(), text.c_str(), static_cast<int>(type));
        };
        pixelPickedCallback = [this](const std::vector<uint8_t>& bytes) {
            pickSlot(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        };
        LiveRenderers::instance().add(this);
    }
    ~ApiRenderer() override
    {
        LiveRenderers::instance().remove(this);
        stopAndWait();
    }
    // No callback of this renderer is called from now on.
    void silence()
    {
        stateSlot.set(nullptr, nullptr);
        updateSlot.set(nullptr, nullptr);
        finishedSlot.set(nullptr, nullptr);
        statisticsSlot.set(nullptr, nullptr);
        messageSlot.set(nullptr, nullptr);
        pickSlot.set(nullptr, nullptr);
    }

    // The setup the host names ("setup"), kept to tell a host that starts a
    // document's bytes that it picks the setup of a scene file only.
    std::string namedSetup() const
    {
        std::lock_guard<std::mutex> guard(m_setupLock);
        return m_setup;
    }
    void nameSetup(std::string name)
    {
        std::lock_guard<std::mutex> guard(m_setupLock);
        m_setup = std::move(name);
    }

private:
    mutable std::mutex m_setupLock;
    std::string m_setup;

    // The host gets a copy made for this call, destroyed when it returns.
    static void handOver(const Slot<gable_renderer_raw_callback_t>& slot, const ImageBuffer& result)
    {
        std::unique_ptr<ImageBuffer> copy = std::make_unique<ImageBuffer>(result);
        slot(gable_raw_t{copy.get()});
        ResultTexts::instance().forget(copy.get());
    }
};

bool started(bool accepted)
{
    guardMainThreadExit();
    if (accepted)
        LiveRenderers::instance().armExitHandler();
    return accepted;
}

ApiRenderer* ptr(gable_renderer_t renderer)
{
    if (!renderer.ptr) {
        try {
            GABLE_LOG_ERROR("Invalid gable_renderer reference");
        } catch (const std::exception& e) {
            try {
                GABLE_LOG_ERROR("Exception while converting gable_renderer to RenderClient pointer: {}", e.what());
            } catch (...) {
            }
        } catch (...) {
            try {
                GABLE_LOG_ERROR("Unknown exception occurred while converting gable_renderer to RenderClient pointer");
            } catch (...) {
            }
        }
        return nullptr;
    }
    return static_cast<ApiRenderer*>(renderer.ptr);
}

} // namespace

// ==== Global ===================================================================

bool gableGlobalInitialize(bool useOpenCL, const char* deviceName)
{
    try {
        const bool ok = Common::initialize(useOpenCL, textOrEmpty(deviceName));
        engineInitialised.store(true);
        return ok;
    } catch (const std::exception& e) {
        GABLE_LOG_ERROR("gableGlobalInitialize : {}", e.what());
    } catch (...) {
        GABLE_LOG_ERROR("gableGlobalInitialize : unknown exception");
    }
    return false;
}

void gableGlobalSetWorkdir(const char* path) { Common::setWorkDir(textOrEmpty(path)); }

const char* gableGlobalGetWorkdir(void) { return Common::workDir().c_str(); }

const char* gableGlobalGetVersionString(void)
{
    static const std::string text = GableTypes::version(true);
    return text.c_str();
}

const char* gableGetChangelog(void)
{
    static const std::string text = GableTypes::changelog();
    return text.c_str();
}

void gableGlobalGetNodesInfo(void* user, gable_write_callback_t write, bool xml)
{
    if (!write)
        return;
    CallbackOStream stream(user, write);
    AbstractSceneNode::writeAllMetatypes(&stream, xml);
}

bool gableIsFormatSceneSupported(const char* format)
{
    return GableIO::SupportedFormats::instance()->isFormatSupported(GableIO::FileType::Scene, textOrEmpty(format));
}

bool gableIsFormatImageSupported(const char* format)
{
    return GableIO::SupportedFormats::instance()->isFormatSupported(GableIO::FileType::Image, textOrEmpty(format));
}

static void listFormats(GableIO::FileType type, void* user, gable_write_callback_t write)
{
    std::string text;
    for (const std::string& name : GableIO::SupportedFormats::instance()->getSupportedFormats(type))
        text += name + "\n";
    writeText(user, write, text);
}

void gableListSupportedSceneFormats(void* user, gable_write_callback_t write)
{
    listFormats(GableIO::FileType::Scene, user, write);
}

void gableListSupportedImageFormats(void* user, gable_write_callback_t write)
{
    listFormats(GableIO::FileType::Image, user, write);
}

static std::vector<std::string> openCLDeviceEntries()
{
    std::vector<std::string> entries;
    try {
        for (const opencl::NamedDevice& device : opencl::Device::getNamedDevices())
            entries.push_back(device.first + ";" + (device.second.type == opencl::Device::TypeGpu ? "1" : "0"));
    } catch (const std::exception& e) {
        GABLE_LOG_WARN("gableGlobalListOpenCLDevices : {}", e.what());
    }
    return entries;
}

void gableGlobalListOpenCLDevices(void* user, gable_write_callback_t write)
{
    std::string text;
    for (const std::string& entry : openCLDeviceEntries())
        text += entry + "\n";
    writeText(user, write, text);
}

char* pyGableGlobalListOpenCLDevices(void)
{
    std::string text;
    for (const std::string& entry : openCLDeviceEntries())
        text += (text.empty() ? "" : "|") + entry;
    return newCharArray(text);
}

double gableGetD65Value(double wavelength)
{
    // Before initialisation there is no D65 spectrum to ask.
    const Common::SpectrumPtr d65 = Common::_D65;
    if (!engineReady("gableGetD65Value") || !d65)
        return kNaN;
    // A table read at no wavelength would answer a number of some row.
    if (!std::isfinite(wavelength)) {
        GABLE_LOG_ERROR("gableGetD65Value : the wavelength {} is no finite number, no value", wavelength);
        return kNaN;
    }
    return d65->valueUnprepared(static_cast<float>(wavelength));
}

// ==== Log ======================================================================

void setGableLogLevelLogger(int type) { GableLog::getInstance()->setGableLogLevelLogger(messageType(type)); }

void setGableLogVerboseMode(int mode) { GableLog::getInstance()->setVerboseMode(static_cast<VerboseMode_t>(mode)); }

void addGableLogMessageCallbackSink(gable_log_message_callback_t callback, uint64_t user, const char* pattern)
{
    if (!callback)
        return;
    hostAddsLogSink();
    // The host's function takes the user value as uint64_t: called through
    // a function of its own type, never through a cast pointer.
    GableLog::getInstance()->addGableLogMessageCallbackSink(
        [callback](unsigned long long value, char const* text, int type) {
            // The logging thread holds the sinks' locks while the host's
            // function runs: a renderer released from it is released as from
            // a renderer's own callback, once the function has returned,
            // since the renderer's threads may be waiting to log meanwhile.
            ++callbacksInProgress;
            ++logSinksInProgress;
            struct Leave
            {
                ~Leave()
                {
                    --callbacksInProgress;
                    --logSinksInProgress;
                }
            } leave;
            callback(static_cast<uint64_t>(value), text, type);
        },
        user, textOrEmpty(pattern), GableMessageType_t::Debug);
}

void addGableLogFileSink(const char* fileName, const char* pattern)
{
    // A file that cannot be opened is no sink of the host's: standard error
    // keeps the messages, the reason why the file is missing first.
    if (GableLog::getInstance()->addGableLogFileSink(textOrEmpty(fileName), textOrEmpty(pattern),
                                                     GableMessageType_t::Debug))
        hostAddsLogSink();
}

void addGableLogConsoleSink(const char* pattern)
{
    hostAddsLogSink();
    GableLog::getInstance()->addGableLogConsoleSink(textOrEmpty(pattern), GableMessageType_t::Debug);
}

void addGableLogStderrSink(const char* pattern)
{
    hostAddsLogSink();
    GableLog::getInstance()->addGableLogStderrSink(textOrEmpty(pattern));
}

void setGableLogPattern(const char* pattern) { GableLog::getInstance()->setGableLogPattern(textOrEmpty(pattern)); }

// ==== Conf =====================================================================

void gableConfGet(const char* pointer, const char** data, size_t* length, const char** error)
{
    char* text = data ? const_cast<char*>(*data) : nullptr;
    char* message = nullptr;
    std::uint64_t size = length ? *length : 0;
    Conf::getInstance().get(textOrEmpty(pointer), &text, &size, &message);
    if (data)
        *data = text;
    if (length)
        *length = static_cast<size_t>(size);
    if (message && error)
        *error = message;
    else
        std::free(message);
}

void gableConfSet(const char* pointer, const char* json, size_t length, const char** error)
{
    char* message = nullptr;
    try {
        Conf::getInstance().set(textOrEmpty(pointer), json, length, &message);
    } catch (const std::exception& e) {
        // A path through a value that is not an object cannot take the new value.
        GABLE_LOG_ERROR("gableConfSet : {}", e.what());
        std::free(message);
        message = strdup("Conf::set => path runs through a value that is not an object");
    }
    if (message && error)
        *error = message;
    else
        std::free(message);
}

void gableConfRelease(void) { Conf::getInstance().release(); }

void gableConfSetFilePath(const char* path) { Conf::getInstance().setFilePath(textOrEmpty(path)); }

// ==== Renderer =================================================================

gable_renderer_t gableRendererCreate(void)
{
    guardMainThreadExit();
    return gable_renderer_t{new ApiRenderer()};
}

void gableRendererRelease(gable_renderer_t* renderer)
{
    if (!renderer || !renderer->ptr)
        return;
    ApiRenderer* r = static_cast<ApiRenderer*>(renderer->ptr);
    renderer->ptr = nullptr;
    if (callbacksInProgress > 0) {
        // From a callback: the renderer's threads wait for the one that
        // called it, so it is stopped and destroyed on a thread of its own
        // once the callback has returned, and calls back no more.
        r->silence();
        LiveRenderers::instance().remove(r, false);
        std::thread([r] { delete r; }).detach();
        return;
    }
    delete r;
}

// A name that nothing reads (a misspelt "num_thread") is stored as asked,
// and the host hears that it has no effect.
static void noteUnreadParameter(const char* function, const char* name, bool server)
{
    if (const std::string note = RenderConfig::unreadKeyNote(textOrEmpty(name), server); !note.empty())
        GABLE_LOG_WARN("{} : {}", function, note);
}

void gableRendererSetParameter(gable_renderer_t renderer, const char* name, const char* value)
{
    if (ApiRenderer* r = ptr(renderer)) {
        noteUnreadParameter("gableRendererSetParameter", name, false);
        if (std::string_view(textOrEmpty(name)) == "setup")
            r->nameSetup(textOrEmpty(value));
        r->setParameter(textOrEmpty(name), std::string(textOrEmpty(value)));
    }
}

void gableRendererSetParameterInt(gable_renderer_t renderer, const char* name, int value)
{
    if (ApiRenderer* r = ptr(renderer)) {
        noteUnreadParameter("gableRendererSetParameterInt", name, false);
        r->setParameter(textOrEmpty(name), static_cast<int32_t>(value));
    }
}

void gableRendererSetStateChangedCallback(gable_renderer_t renderer, void* user,
                                          gable_renderer_state_callback_t callback)
{
    if (ApiRenderer* r = ptr(renderer))
        r->stateSlot.set(user, callback);
}

void gableRendererSetUpdateCallback(gable_renderer_t renderer, void* user, gable_renderer_raw_callback_t callback)
{
    if (ApiRenderer* r = ptr(renderer))
        r->updateSlot.set(user, callback);
}

void gableRendererSetFinishedCallback(gable_renderer_t renderer, void* user, gable_renderer_raw_callback_t callback)
{
    if (ApiRenderer* r = ptr(renderer))
        r->finishedSlot.set(user, callback);
}

void gableRendererSetStatisticsCallback(gable_renderer_t renderer, void* user,
                                        gable_renderer_statistics_callback_t callback)
{
    if (ApiRenderer* r = ptr(renderer))
        r->statisticsSlot.set(user, callback);
}

void gableRendererSetMessageCallback(gable_renderer_t renderer, void* user,
                                     gable_renderer_message_callback_t callback)
{
    if (ApiRenderer* r = ptr(renderer))
        r->messageSlot.set(user, callback);
}

void gableRendererSetPixelPickedCallback(gable_renderer_t renderer, void* user,
                                         gable_renderer_pixel_picked_callback_t callback)
{
    if (ApiRenderer* r = ptr(renderer))
        r->pickSlot.set(user, callback);
}

bool gableRendererStart(gable_renderer_t renderer, const char* path)
{
    ApiRenderer* r = ptr(renderer);
    if (!r || !engineReady("gableRendererStart"))
        return false;
    if (!path || !*path) {
        GABLE_LOG_ERROR("gableRendererStart : no scene file named");
        return false;
    }
    return started(r->start(std::string(path)));
}

bool gableRendererStartData(gable_renderer_t renderer, const char* data, unsigned int size)
{
    ApiRenderer* r = ptr(renderer);
    if (!r || !engineReady("gableRendererStartData"))
        return false;
    if (!data || size == 0) {
        GABLE_LOG_ERROR("gableRendererStartData : no scene document given ({} bytes at {})", size,
                        static_cast<const void*>(data));
        return false;
    }
    // The setup parameter is written into the document that imports a scene
    // file; a document's own bytes render its default setup.
    if (const std::string setup = r->namedSetup(); !setup.empty())
        GABLE_LOG_WARN("gableRendererStartData : the setup \"{}\" is picked for a scene file only "
                       "(gableRendererStart); the document renders its default setup (its prm "
                       "defaultsetup)",
                       setup);
    return started(r->start(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(data),
                                                 reinterpret_cast<const uint8_t*>(data) + size)));
}

void gableRendererStop(gable_renderer_t renderer)
{
    if (ApiRenderer* r = ptr(renderer))
        r->stop();
}

void gableRendererClearNodes(gable_renderer_t renderer)
{
    if (ApiRenderer* r = ptr(renderer))
        r->clearNodes();
}

void gableRendererAddLocalNode(gable_renderer_t renderer)
{
    if (ApiRenderer* r = ptr(renderer))
        r->addLocalNode();
}

void gableRendererAddRemoteNode(gable_renderer_t renderer)
{
    if (ApiRenderer* r = ptr(renderer))
        r->addRemoteNode();
}

void gableRendererUpdateRaw(gable_renderer_t renderer)
{
    if (ApiRenderer* r = ptr(renderer))
        r->updateBuffer();
}

bool gableRendererTogglePause(gable_renderer_t renderer, bool pause)
{
    ApiRenderer* r = ptr(renderer);
    return r ? r->pauseToggle(pause) : false;
}

void gableRendererPixelPick(gable_renderer_t renderer, int x, int y, uint64_t reference)
{
    if (ApiRenderer* r = ptr(renderer))
        r->pixelPick(x, y, reference);
}

void gableRendererSetHaltCondition(gable_renderer_t renderer, double time, double spp, int action)
{
    ApiRenderer* r = ptr(renderer);
    if (!r)
        return;
    // A limit that is no number would leave the rendering without an end.
    if (!std::isfinite(time) || !std::isfinite(spp)) {
        GABLE_LOG_ERROR("gableRendererSetHaltCondition : time ({}) and spp ({}) must be finite numbers, the halt "
                        "condition is unchanged", time, spp);
        return;
    }
    const RenderClient::HaltAction halt = action == 0   ? RenderClient::Pause
                                          : action == 1 ? RenderClient::Stop
                                                        : RenderClient::Unchanged;
    r->setHaltCondition(time, spp, halt);
}

double gableRendererGetStatistic(gable_renderer_t renderer, unsigned int number)
{
    ApiRenderer* r = ptr(renderer);
    if (!r || number >= static_cast<unsigned int>(RenderClient::statisticCount))
        return -1.0;
    return r->statistic(static_cast<int>(number));
}

// ==== Server ===================================================================

static NetworkServer* ptr(gable_server_t server) { return static_cast<NetworkServer*>(server.ptr); }

gable_server_t gableServerCreate(void) { return gable_server_t{new NetworkServer(RenderConfig())}; }

void gableServerRelease(gable_server_t* server)
{
    if (!server || !server->ptr)
        return;
    NetworkServer* s = ptr(*server);
    server->ptr = nullptr;
    if (s->onServerThread() || logSinksInProgress > 0) {
        // From the busy callback or a log sink: the release waits for the
        // server's thread, which runs the callback or may be waiting to log,
        // so it happens on a thread of its own once the callback has
        // returned, and the server calls back no more.
        s->setBusyChangedCallback(nullptr);
        std::thread([s] { delete s; }).detach();
        return;
    }
    delete s;
}

void gableServerOpenAsync(gable_server_t server, unsigned short port)
{
    NetworkServer* s = ptr(server);
    if (s && engineReady("gableServerOpenAsync"))
        s->openAsync(port);
}

unsigned short gableServerOpenBlocking(gable_server_t server, unsigned short port)
{
    NetworkServer* s = ptr(server);
    if (!s || !engineReady("gableServerOpenBlocking"))
        return 0;
    if (logSinksInProgress > 0 && !s->onServerThread()) {
        // The server's thread logs as it opens: no wait here.
        s->openAsync(port);
        return 0;
    }
    return s->openBlocking(port);
}

void gableServerCloseBlocking(gable_server_t server)
{
    NetworkServer* s = ptr(server);
    if (!s)
        return;
    if (logSinksInProgress > 0 && !s->onServerThread())
        s->closeAsync(); // the server's thread logs as it closes
    else
        s->closeBlocking();
}

void gableServerSetBusyChangedCallback(gable_server_t server, void* user, gable_server_busy_callback_t callback)
{
    NetworkServer* s = ptr(server);
    if (!s)
        return;
    if (!callback)
        s->setBusyChangedCallback(nullptr);
    else
        s->setBusyChangedCallback([user, callback](bool busy) { callback(user, busy); });
}

void gableServerSendMessage(gable_server_t server, const char* node, const char* text, int type)
{
    if (NetworkServer* s = ptr(server))
        s->sendMessage(textOrEmpty(node), textOrEmpty(text), type);
}

void gableServerSetParameter(gable_server_t server, const char* name, const char* value)
{
    if (NetworkServer* s = ptr(server)) {
        noteUnreadParameter("gableServerSetParameter", name, true);
        s->setParameter(textOrEmpty(name), textOrEmpty(value));
    }
}

// ==== Raw: access and queries ==================================================

int gableRawWidth(gable_raw_t raw) { return cptr(raw) ? cptr(raw)->width : 0; }

int gableRawHeight(gable_raw_t raw) { return cptr(raw) ? cptr(raw)->height : 0; }

double gableRawRenderTime(gable_raw_t raw) { return cptr(raw) ? cptr(raw)->time : 0.0; }

double gableRawSPS(gable_raw_t raw) { return cptr(raw) ? cptr(raw)->sps : 0.0; }

double gableRawSPP(gable_raw_t raw)
{
    const ImageBuffer* r = cptr(raw);
    if (!r)
        return 0.0;
    // The pixel count as the 32-bit product it has always been, computed
    // without signed overflow.
    const int32_t pixels = static_cast<int32_t>(static_cast<uint32_t>(r->width) * static_cast<uint32_t>(r->height));
    // A result without pixels has no samples per pixel.
    if (pixels == 0)
        return 0.0;
    return r->samples / static_cast<double>(pixels);
}

bool gableRawIsDraft(gable_raw_t raw) { return cptr(raw) ? cptr(raw)->draft : false; }

int gableRawChannelCount(gable_raw_t raw) { return cptr(raw) ? cptr(raw)->channelCount() : 0; }

bool gableRawHasChannel(gable_raw_t raw, const char* name)
{
    return cptr(raw) && name ? cptr(raw)->hasChannel(name) : false;
}

int gableRawChannelIndex(gable_raw_t raw, const char* name)
{
    return cptr(raw) && name ? cptr(raw)->channelIndex(name) : -1;
}

bool gableRawHasMetaChannel(gable_raw_t raw, const char* name)
{
    return cptr(raw) && name ? cptr(raw)->hasMetaChannel(std::string(name)) : false;
}

const char* gableRawChannelName(gable_raw_t raw, int channel)
{
    return cptr(raw) ? textOrEmpty(cptr(raw)->channelName(channel)) : "";
}

static Gable::Response channelResponse(const ImageBuffer* r, int channel)
{
    if (!r || channel < 0 || channel >= r->channelCount())
        return Gable::ResponseUnknown;
    return r->channelInfos[static_cast<size_t>(channel)].response;
}

bool gableRawIsChannelEnergy(gable_raw_t raw, int channel)
{
    return channelResponse(cptr(raw), channel) == Gable::ResponseEnergy;
}

bool gableRawIsChannelLuminous(gable_raw_t raw, int channel)
{
    return channelResponse(cptr(raw), channel) == Gable::ResponseLuminous;
}

bool gableRawIsChannelSpectral(gable_raw_t raw, int channel)
{
    return channelResponse(cptr(raw), channel) == Gable::ResponseSpectral;
}

double gableRawChannelWavelength(gable_raw_t raw, int channel)
{
    const ImageBuffer* r = cptr(raw);
    if (!r || channel < 0 || channel >= r->channelCount())
        return 0.0;
    return r->channelInfos[static_cast<size_t>(channel)].wavelength;
}

const char* gableRawChannelResponse(gable_raw_t raw, int channel)
{
    const int code = static_cast<int>(channelResponse(cptr(raw), channel));
    return code >= 0 && code <= 3 ? Gable::responseNames[code] : Gable::responseNames[0];
}

const char* gableRawGetInstrumentName(gable_raw_t raw)
{
    const AbstractInstrument* instrument = instrumentOf(cptr(raw));
    return instrument ? instrument->name().c_str() : "";
}

const char* gableRawGetOutputName(gable_raw_t raw)
{
    const AbstractOutput* output = outputOf(cptr(raw));
    return output ? output->name().c_str() : "";
}

const char* gableRawGetInstrumentOutput(gable_raw_t raw, int index)
{
    const AbstractInstrument* instrument = instrumentOf(cptr(raw));
    if (!instrument || index < 0)
        return nullptr;
    const auto outputs = instrument->outputs();
    if (static_cast<size_t>(index) >= outputs.size() || !outputs[static_cast<size_t>(index)])
        return nullptr;
    return ResultTexts::instance().keep(cptr(raw), "output:" + std::to_string(index),
                                        outputs[static_cast<size_t>(index)]->name());
}

const char* gableRawGetXHeaderName(gable_raw_t raw, int column)
{
    const ImageBuffer* r = cptr(raw);
    if (!r)
        return "";
    return ResultTexts::instance().keep(r, "x:" + std::to_string(column), r->xHeader(column));
}

const char* gableRawGetYHeaderName(gable_raw_t raw, int row)
{
    const ImageBuffer* r = cptr(raw);
    if (!r)
        return "";
    return ResultTexts::instance().keep(r, "y:" + std::to_string(row), r->yHeader(row));
}

double gableRawGetAutoRangeValue(gable_raw_t raw)
{
    const AbstractOutput* output = outputOf(cptr(raw));
    return output ? output->magicAutoRangeValue(*cptr(raw)) : -1.0;
}

double gableRawGetUGR(gable_raw_t raw, int x0, int y0, int x1, int y1)
{
    if (!cptr(raw))
        return -2.0;
    // The corners are clamped to the picture by the rating itself.
    const double rating = GlareReportOutput::unifiedGlareRating(*cptr(raw), x0, y0, x1, y1).rating;
    if (std::isnan(rating))
        GABLE_LOG_WARN("gableRawGetUGR : no rating, the rectangle holds no lit pixel of a luminance channel (Y) of an "
                       "ideal rectangular or fisheye camera");
    return rating;
}

int gableRawGetQuantityCount(gable_raw_t raw)
{
    return cptr(raw) ? static_cast<int>(cptr(raw)->quantityCount()) : 0;
}

int gableRawGetQuantity(gable_raw_t raw, int index)
{
    const ImageBuffer* r = cptr(raw);
    if (!r || index < 0 || static_cast<uint64_t>(index) >= r->quantityCount())
        return 0;
    return static_cast<int>(r->quantity(static_cast<uint64_t>(index)));
}

double gableRawGetLightQuantity(gable_raw_t raw, int channel, int x, int y, int quantity)
{
    const ImageBuffer* r = cptr(raw);
    if (!r)
        return 0.0;
    return r->lightQuantity(channel, x, y, static_cast<Gable::Quantity>(quantity));
}

bool gableRawIsCompatible(gable_raw_t raw, gable_raw_t other)
{
    return cptr(raw) && cptr(other) ? cptr(raw)->isCompatible(*cptr(other)) : false;
}

bool gableRawAdd(gable_raw_t raw, gable_raw_t source)
{
    // The result's own addition: an empty result (one whose channels were
    // removed, or a file that could not be read) becomes a copy of the
    // source, so that a host can add renderings up from nothing; results
    // that do not fit together are refused with a warning that says so.
    ImageBuffer* r = ptr(raw);
    if (!r || !cptr(source))
        return false;
    return r->add(*cptr(source));
}

gable_raw_t gableRawCopy(gable_raw_t raw)
{
    return cptr(raw) ? ref(new ImageBuffer(*cptr(raw))) : gable_raw_t{nullptr};
}

void gableRawRelease(gable_raw_t* raw)
{
    if (!raw || !raw->ptr)
        return;
    ResultTexts::instance().forget(cptr(*raw));
    delete ptr(*raw);
    raw->ptr = nullptr;
}

void gableRawRemoveChannels(gable_raw_t raw)
{
    if (ptr(raw))
        ptr(raw)->reduceChannels(0);
}

bool gableRawGenerateSNR(gable_raw_t raw) { return ptr(raw) ? ptr(raw)->generateSNR() : false; }

bool gableRawGetOutputJsonResult(gable_raw_t raw, char** text, size_t* length)
{
    const AbstractOutput* output = outputOf(cptr(raw));
    if (!output)
        return false;
    const std::string json = output->jsonResult();
    if (json.empty()) {
        if (text)
            *text = nullptr;
        if (length)
            *length = 0;
        return false;
    }
    char* array = static_cast<char*>(std::malloc(json.size() + 1));
    if (text)
        *text = array;
    if (!array)
        return false;
    std::memcpy(array, json.data(), json.size());
    array[json.size()] = '\0';
    if (length)
        *length = json.size();
    if (!text)
        std::free(array);
    return true;
}

static const char* const kQuantityNames[] = {"raw",        "sensorirradiance", "sceneradiance", "sceneirradiance",
                                             "sensorpower", "sensorexposure",   "bsdf"};

int gableRawGetQuantityID(const char* name)
{
    if (!name)
        return -1;
    for (int i = 0; i < 7; ++i)
        if (std::strcmp(name, kQuantityNames[i]) == 0)
            return i;
    return -1;
}

const char* gableRawGetQuantityName(int quantity)
{
    if (quantity < 0)
        return "";
    return quantity <= 6 ? kQuantityNames[quantity] : kQuantityNames[0];
}

// ==== Raw: files, images and nodes =============================================

int gableRawWriteResult(gable_raw_t raw, const char* path, const char* format)
{
    const ImageBuffer* r = cptr(raw);
    if (!r || !outputFor(r, "gableRawWriteResult"))
        return 1;
    if (!path) {
        GABLE_LOG_ERROR("gableRawWriteResult : no path, nothing written");
        return 1;
    }
    const bool ok = r->writeResult(std::string(path), textOrEmpty(format));
    if (ok)
        GABLE_LOG_INFO("Result successfully saved to : {}", path);
    return errorFlag(ok);
}

int gableRawWriteResultStream(gable_raw_t raw, void* user, gable_write_callback_t write, const char* format)
{
    const ImageBuffer* r = cptr(raw);
    if (!r || !outputFor(r, "gableRawWriteResultStream"))
        return 1;
    if (!write) {
        GABLE_LOG_ERROR("gableRawWriteResultStream : no write callback, nothing written");
        return 1;
    }
    std::ostringstream bytes;
    if (!writeThroughOutput(*r, bytes, format, "gableRawWriteResultStream"))
        return 1;
    // A host whose sink stops taking bytes (a full disk, a closed socket)
    // holds a cut file: that is a failed write, not a written result.
    const std::string text = bytes.str();
    if (!writeText(user, write, text)) {
        GABLE_LOG_ERROR("gableRawWriteResultStream : the write callback refused the result's bytes, the {} bytes "
                        "were not all delivered",
                        text.size());
        return 1;
    }
    return 0;
}

char* gableRawWriteResultBytes(gable_raw_t raw, int* size, const char* format)
{
    const ImageBuffer* r = cptr(raw);
    std::ostringstream bytes;
    if (!r || !outputFor(r, "gableRawWriteResultBytes") ||
        !writeThroughOutput(*r, bytes, format, "gableRawWriteResultBytes")) {
        if (size)
            *size = 0;
        return newCharArray(std::string());
    }
    const std::string text = bytes.str();
    if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        // The size is handed back as an int: a larger output cannot be described.
        GABLE_LOG_ERROR("gableRawWriteResultBytes : output of {} bytes is too large", text.size());
        if (size)
            *size = 0;
        return newCharArray(std::string());
    }
    if (size)
        *size = static_cast<int>(text.size());
    return newCharArray(text);
}

int gableRawWriteRaw(gable_raw_t raw, const char* path, const char* format)
{
    const ImageBuffer* r = cptr(raw);
    if (!r || !path)
        return 1;
    // A result without channels (that of a failed rendering) would make a
    // file that holds no result and that no reader accepts back.
    if (r->channelInfos.empty()) {
        GABLE_LOG_ERROR("gableRawWriteRaw : the result is empty, nothing written to {}", path);
        return 1;
    }
    const std::string name = textOrEmpty(format);
    // Format names are compared exactly: "EXR" writes a raw result file.
    if (name == "exr")
        return errorFlag(FileWriters::writeImageBufferToEXR(*r, path));
    if (name == "hdr")
        return errorFlag(FileWriters::writeImageBufferToHDR(*r, path));
    if (name == "csv")
        return errorFlag(FileWriters::writeImageBufferToCSV(*r, path));
    // Any other name keeps the result as a raw result file; a host that
    // asked for "png" or "EXR" is told what the file holds.
    if (name != "lyraw")
        GABLE_LOG_WARN("gableRawWriteRaw : \"{}\" is none of exr, hdr, csv, lyraw : {} is written as a raw result file",
                       name, path);
    return errorFlag(r->writeLYRAW(path));
}

int gableRawWriteAuto(gable_raw_t raw, const char* path)
{
    return cptr(raw) && path ? errorFlag(cptr(raw)->writeAuto(path)) : 1;
}

gable_raw_t gableRawReadLyraw(const char* path) { return newRaw(ImageBuffer::readLyric(textOrEmpty(path))); }

gable_raw_t gableRawReadOpenExr(const char* path) { return newRaw(ImageBuffer::readEXR(textOrEmpty(path))); }

gable_raw_t gableRawReadHdr(const char* path) { return newRaw(ImageBuffer::readHDR(textOrEmpty(path))); }

bool gableRawFilter(gable_raw_t raw, bool fast)
{
    ImageBuffer* r = ptr(raw);
    if (!r)
        return false;
    // A result without pixels (nothing rendered yet, a placeholder, a file
    // that could not be read) has nothing to filter: the host is told so
    // rather than answered as if its result had been filtered.
    if (r->channelInfos.empty() || r->dummy || r->width <= 0 || r->height <= 0) {
        GABLE_LOG_WARN("gableRawFilter : the result holds no pixels ({} channels, {} x {}{}): nothing is filtered",
                       r->channelInfos.size(), r->width, r->height, r->dummy ? ", a placeholder" : "");
        return false;
    }
    r->filter(fast);
    // The image outputs leave their filtered result on the OpenCL device;
    // the host reads its pixels and light quantities through the raw, so it
    // comes back to host memory here (on the device they read as NaN).
    if (r->onDevice())
        r->switchToHost();
    return true;
}

bool gableRawGetImage8bitInfo(gable_raw_t raw, int* width, int* height, int* stride, int* alignment)
{
    const ImageBuffer* r = cptr(raw);
    if (!r)
        return false;
    // A BSDF output shows a preview of its own fixed size, whatever the
    // size of the result.
    const bool preview = dynamic_cast<const BsdfOutput*>(outputOf(r)) != nullptr;
    const int w = preview ? static_cast<int>(BsdfOutput::previewWidth) : r->width;
    const int h = preview ? static_cast<int>(BsdfOutput::previewHeight) : r->height;
    const int64_t bytes = (4 * static_cast<int64_t>(w) + 31) / 32 * 32;
    const int rowBytes = bytes > std::numeric_limits<int>::max() ? 0 : static_cast<int>(bytes);
    if (width)
        *width = w;
    if (height)
        *height = h;
    if (stride)
        *stride = rowBytes;
    if (alignment)
        *alignment = 32;
    return rowBytes > 0;
}

bool gableRawGetImage8bit(gable_raw_t raw, unsigned char* memory)
{
    const AbstractOutput* output = outputFor(cptr(raw), "gableRawGetImage8bit", "drawn");
    if (!output || !memory)
        return false;
    const ImageBuffer& r = *cptr(raw);
    if (output->getImage8bit(r, memory))
        return true;
    // The outputs that refuse a result with pixels say why themselves.
    if (r.channelInfos.empty() || r.dummy)
        GABLE_LOG_WARN("gableRawGetImage8bit : the result holds no pixels ({} channels{}): no image drawn",
                       r.channelInfos.size(), r.dummy ? ", a placeholder" : "");
    return false;
}

bool gableRawGetImage8bitProfile(gable_raw_t raw, void* user, gable_byte_callback_t callback)
{
    const AbstractOutput* output = outputFor(cptr(raw), "gableRawGetImage8bitProfile", "given");
    if (!output)
        return false;
    const std::vector<char> profile = output->getImage8bitICCProfile();
    if (callback)
        for (char byte : profile)
            callback(user, byte);
    return !profile.empty();
}

int gableRawGetOutputFormatSize(gable_raw_t raw)
{
    const AbstractOutput* output = outputOf(cptr(raw));
    return output ? static_cast<int>(output->formats().size()) : 0;
}

const char* gableRawGetOutputFormat(gable_raw_t raw, unsigned int index)
{
    const AbstractOutput* output = outputOf(cptr(raw));
    if (!output)
        return nullptr;
    const std::vector<std::string> formats = output->formats();
    if (index >= formats.size())
        return nullptr;
    return ResultTexts::instance().keep(cptr(raw), "format:" + std::to_string(index), formats[index]);
}

const char* gableRawGetDefaultFormat(gable_raw_t raw)
{
    const AbstractOutput* output = outputOf(cptr(raw));
    if (!output)
        return "lyraw";
    const std::vector<std::string> formats = output->formats();
    if (formats.empty())
        return "lyraw";
    return ResultTexts::instance().keep(cptr(raw), "format:default", formats.front());
}

bool gableRawGetInstrument(gable_raw_t raw, void* user, gable_write_callback_t write)
{
    return serializeNode(instrumentOf(cptr(raw)), user, write);
}

bool gableRawGetOutput(gable_raw_t raw, void* user, gable_write_callback_t write)
{
    return serializeNode(outputOf(cptr(raw)), user, write);
}

bool gableRawSetInstrument(gable_raw_t raw, const char* data, size_t size)
{
    ImageBuffer* r = ptr(raw);
    if (!r) {
        GABLE_LOG_ERROR("gableRawSetInstrument : a null result handle");
        return false;
    }
    if (size == 0) {
        r->instrument.reset();
        return true;
    }
    auto instrument = std::dynamic_pointer_cast<AbstractInstrument>(
        readFragment(data, size, Gable::ElementMask({"instrument"})));
    if (!instrument) {
        GABLE_LOG_ERROR("gableRawSetInstrument : the data hold no instrument node that could be read, the instrument "
                        "is unchanged");
        return false;
    }
    r->instrument = instrument;
    return true;
}

bool gableRawSetOutput(gable_raw_t raw, const char* data, size_t size)
{
    ImageBuffer* r = ptr(raw);
    if (!r) {
        GABLE_LOG_ERROR("gableRawSetOutput : a null result handle");
        return false;
    }
    // The chain of a new output has not run over the result yet: saving by
    // extension runs it.
    if (size == 0) {
        r->output.reset();
        r->filtered = false;
        return true;
    }
    auto output =
        std::dynamic_pointer_cast<AbstractOutput>(readFragment(data, size, Gable::ElementMask({"output"})));
    if (!output) {
        GABLE_LOG_ERROR("gableRawSetOutput : the data hold no output node that could be read, the output is unchanged");
        return false;
    }
    r->output = output;
    r->filtered = false;
    return true;
}

int gableRawImportOutput(gable_raw_t raw, gable_raw_t other, const char* outputName)
{
    ImageBuffer* r = ptr(raw);
    const ImageBuffer* o = cptr(other);
    if (!r || !o) {
        GABLE_LOG_ERROR("gableRawImportOutput : a null result handle");
        return 1;
    }
    if (!outputName || !*outputName) {
        if (r != o && r->output != o->output) {
            r->output = o->output;
            r->filtered = false;
        }
        return 0;
    }
    if (!o->instrument) {
        GABLE_LOG_ERROR("gableRawImportOutput : the other result has no instrument, so no output \"{}\"; the output "
                        "is unchanged",
                        outputName);
        return 1;
    }
    std::string names;
    for (const auto& output : o->instrument->outputs()) {
        if (!output)
            continue;
        if (output->name() == outputName) {
            // Shared, as the other result's instrument holds it.
            if (r->output != output) {
                r->output = std::const_pointer_cast<AbstractOutput>(output);
                r->filtered = false;
            }
            return 0;
        }
        names += (names.empty() ? "\"" : ", \"") + output->name() + "\"";
    }
    GABLE_LOG_ERROR("gableRawImportOutput : the other result's instrument has no output \"{}\" ({}); the output is "
                    "unchanged",
                    outputName, names.empty() ? std::string("it has none") : "its outputs: " + names);
    return 1;
}

gable_raw_t gableRawFromImageNode(const char* data, size_t size)
{
    auto image = std::dynamic_pointer_cast<AbstractImage>(readFragment(data, size, Gable::ElementMask({"image"})));
    if (!image) {
        // No bytes ask for no result (the Python module's empty Raw).
        if (data && size > 0)
            GABLE_LOG_ERROR("gableRawFromImageNode : the data hold no image node that could be read, no result made");
        return gable_raw_t{nullptr};
    }
    const std::shared_ptr<AbstractTextureData> texture = image->loadTextureData();
    if (!texture) {
        GABLE_LOG_ERROR("gableRawFromImageNode : the picture of image \"{}\" could not be loaded, no result made",
                        image->name());
        return gable_raw_t{nullptr};
    }
    return newRaw(texture->toImageBuffer());
}

gable_raw_t gableRawDummyFromInstrument(gable_node_t node)
{
    const auto* instrument = dynamic_cast<const AbstractInstrument*>(cptr(node));
    if (!instrument) {
        if (const AbstractSceneNode* other = cptr(node))
            GABLE_LOG_ERROR("gableRawDummyFromInstrument : node \"{}\" is a {}, no instrument, no result made",
                            other->name(), other->className());
        else
            GABLE_LOG_ERROR("gableRawDummyFromInstrument : a null node handle, no result made");
        return gable_raw_t{nullptr};
    }
    return newRaw(instrument->dummyRawBuffer());
}

// ==== Node =====================================================================

gable_node_t gableNodeCreate(const char* data, size_t size)
{
    if (size == 0)
        return gable_node_t{nullptr};
    const std::shared_ptr<AbstractSceneNode> node = readFragment(data, size, Gable::ElementMask(0xFFFFFFFFu));
    if (!node) {
        GABLE_LOG_ERROR("gableNodeCreate : the data hold no node that could be read, no node made");
        return gable_node_t{nullptr};
    }
    return ref(node->clone());
}

void gableNodeRelease(gable_node_t* node)
{
    if (!node || !node->ptr)
        return;
    delete ptr(*node);
    node->ptr = nullptr;
}

bool gableNodeSerialize(gable_node_t node, void* user, gable_write_callback_t write)
{
    return serializeNode(cptr(node), user, write);
}

double gableNodeGetSpectrumWlMin(gable_node_t node)
{
    return dynamic_cast<const AbstractSpectrum*>(cptr(node)) ? static_cast<double>(3.8e-7f) : kNaN;
}

double gableNodeGetSpectrumWlMax(gable_node_t node)
{
    return dynamic_cast<const AbstractSpectrum*>(cptr(node)) ? static_cast<double>(7.8e-7f) : kNaN;
}

double gableNodeGetSpectrumValue(gable_node_t node, double wavelength)
{
    const auto* spectrum = dynamic_cast<const AbstractSpectrum*>(cptr(node));
    return spectrum ? spectrum->valueUnprepared(static_cast<float>(wavelength)) : kNaN;
}

void gableNodeGetAVSpectrumByAngle(gable_node_t node, double cosTheta, void* user,
                                   gable_value_pair_callback_t callback)
{
    const auto* spectrum = dynamic_cast<const AngularSpectrum*>(cptr(node));
    if (!spectrum || !callback)
        return;
    for (const auto& [wavelength, value] : spectrum->spectrumForAngleUnprepared(static_cast<float>(cosTheta)))
        callback(user, wavelength, value);
}

void gableNodeGetAVSpectrumByWavelength(gable_node_t node, double wavelength, void* user,
                                        gable_value_pair_callback_t callback)
{
    const auto* spectrum = dynamic_cast<const AngularSpectrum*>(cptr(node));
    if (!spectrum || !callback)
        return;
    for (const auto& [angle, value] : spectrum->angularForWavelengthUnprepared(static_cast<float>(wavelength)))
        callback(user, angle, value);
}

bool gableNodeGetInstrActiveResolution(gable_node_t node, int* width, int* height, int requestedWidth,
                                       int requestedHeight)
{
    const auto* instrument = dynamic_cast<const AbstractInstrument*>(cptr(node));
    if (!instrument)
        return false;
    const std::pair<int, int> size = instrument->activeResolution(requestedWidth, requestedHeight);
    if (width)
        *width = size.first;
    if (height)
        *height = size.second;
    return true;
}
