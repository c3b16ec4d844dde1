#pragma once

// Thin C++ wrappers over the engine's C API (gable.h) that the Python classes
// hold through std::shared_ptr. Each member makes one C call with the
// wrapper's handle and converts texts into std::string.

#include "gable.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Message types (bit values of the engine's log levels).
enum LogLevel_t : int32_t {
    LogNone = 0,
    LogDebug = 2,
    LogInfo = 4,
    LogWarning = 8,
    LogError = 16,
    LogCritical = 32,
    LogAll = 63,
    LogDefault = 60
};

// Renderer states reported by the engine's state callback; a rendering that
// failed passes through RendererFailed on its way to RendererIdle.
enum GableRendererState_t : int32_t {
    RendererIdle = 0,
    RendererRunning = 1,
    RendererPaused = 2,
    RendererStopping = 3,
    RendererFailed = 4
};

// Statistic numbers of gableRendererGetStatistic.
enum gable_renderer_stat_t : int32_t {
    StatTime = 0,
    StatSamples = 1,
    StatSpp = 2,
    StatSpsAverage = 3,
    StatSpsCurrent = 4,
    StatWrongRate = 5,
    StatHaltTime = 6,
    StatHaltSpp = 7,
    StatRemaining = 8
};

// Halt actions of gableRendererSetHaltCondition.
enum gable_renderer_halt_cond_t : int32_t { HaltPauses = 0, HaltStops = 1, HaltNoChange = 2 };

namespace Gable
{

// Frees a character array that the engine made for the caller.
inline void freeCharArray(char* array) { std::free(array); }

template <typename T>
struct HandleRelease;
template <>
struct HandleRelease<gable_raw_t>
{
    static void release(gable_raw_t* h) { gableRawRelease(h); }
};
template <>
struct HandleRelease<gable_renderer_t>
{
    static void release(gable_renderer_t* h) { gableRendererRelease(h); }
};

// One engine handle, owned (released on destruction) or borrowed.
template <typename T>
class CHandler
{
public:
    CHandler(T h, bool dontDeleteHandle) : handle(h), dontDelete(dontDeleteHandle) {}
    CHandler(const CHandler& other) : handle(other.handle), dontDelete(true) {}
    CHandler(CHandler&& other) noexcept : handle(other.handle), dontDelete(other.dontDelete)
    {
        other.handle = T{nullptr};
        other.dontDelete = true;
    }
    CHandler& operator=(const CHandler&) = delete;
    CHandler& operator=(CHandler&&) = delete;
    ~CHandler() { releaseOwned(); }

    bool isIdentical(const CHandler& other) const { return handle.ptr == other.handle.ptr; }
    bool isValid() const { return handle.ptr != nullptr; }

    T handle;
    bool dontDelete;

protected:
    void releaseOwned()
    {
        if (!dontDelete && handle.ptr)
            HandleRelease<T>::release(&handle);
        handle = T{nullptr};
    }
};

// The wrappers of one kind that are alive, for the module's exit hook. After
// the interpreter's exit no engine thread may call into Python any more, so
// the hook releases every wrapper still holding its engine handle. Never
// destroyed: wrappers may outlive static destruction.
template <class Wrapper>
class LiveSet
{
public:
    static void add(Wrapper* wrapper)
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.members.insert(wrapper);
    }
    static void remove(Wrapper* wrapper)
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.members.erase(wrapper);
    }
    // Runs under the interpreter lock. Releasing one wrapper drops its Python
    // callables, and with them possibly the last reference to other wrappers
    // (or to itself): those are destroyed, and leave the set, on the spot. So
    // the set is asked afresh after every release, never walked from a copy.
    static void releaseAll()
    {
        for (;;) {
            Wrapper* next = nullptr;
            {
                State& s = state();
                std::lock_guard<std::mutex> lock(s.mutex);
                for (Wrapper* wrapper : s.members)
                    if (wrapper->handle.ptr) {
                        next = wrapper;
                        break;
                    }
            }
            if (!next)
                return;
            next->release();
        }
    }

private:
    struct State
    {
        std::mutex mutex;
        std::set<Wrapper*> members;
    };
    static State& state()
    {
        static State* s = new State();
        return *s;
    }
};

struct Image8bitInfo
{
    bool succeed = false;
    int width = 0;
    int height = 0;
    int stride = 0;
    int alignment = 0;
};

enum Quantity : int32_t {
    Raw = 0,
    SensorIrradiance = 1,
    SceneRadiance = 2,
    SceneIrradiance = 3,
    SensorPower = 4,
    SensorExposure = 5,
    ComputedBSDF = 6
};

inline std::string copyText(const char* text) { return text ? std::string(text) : std::string(); }

// A render result.
class GableRaw : public CHandler<gable_raw_t>
{
public:
    GableRaw(gable_raw_t h, bool dontDeleteHandle) : CHandler(h, dontDeleteHandle) {}
    GableRaw(const GableRaw& other) : CHandler(other), sinkBuffer(other.sinkBuffer) {}
    GableRaw(GableRaw&& other) noexcept
        : CHandler(std::move(other)), sinkBuffer(std::move(other.sinkBuffer)), image8bit(std::move(other.image8bit))
    {
    }

    int width() const { return gableRawWidth(handle); }
    int height() const { return gableRawHeight(handle); }
    double renderTime() const { return gableRawRenderTime(handle); }
    double SPS() const { return gableRawSPS(handle); }
    double SPP() const { return gableRawSPP(handle); }
    bool isDraft() const { return gableRawIsDraft(handle); }
    int channelCount() const { return gableRawChannelCount(handle); }
    bool hasChannel(const std::string& name) const { return gableRawHasChannel(handle, name.c_str()); }
    bool hasMetaChannel(const std::string& name) const { return gableRawHasMetaChannel(handle, name.c_str()); }
    std::string channelName(int index) const { return copyText(gableRawChannelName(handle, index)); }
    int channelIndex(const std::string& name) const { return gableRawChannelIndex(handle, name.c_str()); }
    bool isChannelLuminous(int index) const { return gableRawIsChannelLuminous(handle, index); }
    bool isChannelEnergy(int index) const { return gableRawIsChannelEnergy(handle, index); }
    bool isChannelSpectral(int index) const { return gableRawIsChannelSpectral(handle, index); }
    double channelWavelength(int index) const { return gableRawChannelWavelength(handle, index); }
    std::string channelResponse(int index) const { return copyText(gableRawChannelResponse(handle, index)); }
    double getAutoRangeValue() const { return gableRawGetAutoRangeValue(handle); }
    double getUGR(int x1, int y1, int x2, int y2) const { return gableRawGetUGR(handle, x1, y1, x2, y2); }
    std::string getInstrumentName() const { return copyText(gableRawGetInstrumentName(handle)); }
    // Absent when the index names no output preset of the instrument.
    std::optional<std::string> getInstrumentOutput(int index) const
    {
        const char* name = gableRawGetInstrumentOutput(handle, index);
        if (!name)
            return std::nullopt;
        return std::string(name);
    }
    std::string getOutputName() const { return copyText(gableRawGetOutputName(handle)); }
    bool importOutput(const GableRaw& other, const std::string& name)
    {
        return gableRawImportOutput(handle, other.handle, name.c_str()) == 0;
    }
    std::vector<std::string> getOutputFormat() const
    {
        const int n = gableRawGetOutputFormatSize(handle);
        std::vector<std::string> formats;
        for (int i = 0; i < n; ++i)
            formats.push_back(copyText(gableRawGetOutputFormat(handle, static_cast<unsigned>(i))));
        return formats;
    }
    std::string getDefaultFormat() const { return copyText(gableRawGetDefaultFormat(handle)); }
    bool writeResult(const std::string& file, const std::string& format) const
    {
        return gableRawWriteResult(handle, file.c_str(), format.c_str()) == 0;
    }
    bool writeRaw(const std::string& file, const std::string& format) const
    {
        return gableRawWriteRaw(handle, file.c_str(), format.c_str()) == 0;
    }
    bool writeAuto(const std::string& file) const { return gableRawWriteAuto(handle, file.c_str()) == 0; }
    std::string writeResultBytes(const std::string& format) const
    {
        int size = 0;
        char* array = gableRawWriteResultBytes(handle, &size, format.c_str());
        std::string bytes;
        if (array)
            bytes = size > 0 ? std::string(array, static_cast<size_t>(size)) : std::string(array);
        freeCharArray(array);
        return bytes;
    }
    void removeChannels() { gableRawRemoveChannels(handle); }
    bool generateSNR() { return gableRawGenerateSNR(handle); }
    bool filter(bool fast) { return gableRawFilter(handle, fast); }
    Image8bitInfo getImage8bitInfo() const
    {
        Image8bitInfo info;
        int w = 0, h = 0, s = 0, a = 0;
        info.succeed = gableRawGetImage8bitInfo(handle, &w, &h, &s, &a);
        if (info.succeed) {
            info.width = w;
            info.height = h;
            info.stride = s;
            info.alignment = a;
        }
        return info;
    }
    bool setInstrument(const char* data, uint64_t size) { return gableRawSetInstrument(handle, data, size); }
    bool setOutput(const char* data, uint64_t size) { return gableRawSetOutput(handle, data, size); }
    double getLightQuantity(int channel, int x, int y, Quantity quantity) const
    {
        return gableRawGetLightQuantity(handle, channel, x, y, static_cast<int>(quantity));
    }
    std::string getXHeaderName(int x) const { return copyText(gableRawGetXHeaderName(handle, x)); }
    std::string getYHeaderName(int y) const { return copyText(gableRawGetYHeaderName(handle, y)); }
    bool isCompatible(const GableRaw& other) const { return gableRawIsCompatible(handle, other.handle); }
    bool add(const GableRaw& other) { return gableRawAdd(handle, other.handle); }
    int getQuantityCount() const { return gableRawGetQuantityCount(handle); }
    Quantity getQuantity(int index) const { return static_cast<Quantity>(gableRawGetQuantity(handle, index)); }

    // Bytes the engine streams out one at a time (nodes, ICC profile).
    static bool appendByte(void* user, char byte)
    {
        static_cast<GableRaw*>(user)->sinkBuffer.push_back(byte);
        return true;
    }
    static void appendProfileByte(void* user, char byte) { appendByte(user, byte); }
    std::string takeSinkBuffer()
    {
        std::string bytes(sinkBuffer.begin(), sinkBuffer.end());
        sinkBuffer.clear();
        return bytes;
    }
    std::string getInstrument()
    {
        gableRawGetInstrument(handle, this, appendByte);
        return takeSinkBuffer();
    }
    std::string getOutput()
    {
        gableRawGetOutput(handle, this, appendByte);
        return takeSinkBuffer();
    }
    std::string getImage8bitProfile()
    {
        gableRawGetImage8bitProfile(handle, this, appendProfileByte);
        return takeSinkBuffer();
    }

    static GableRaw readLyraw(const std::string& path) { return GableRaw(gableRawReadLyraw(path.c_str()), false); }
    static GableRaw readOpenExr(const std::string& path)
    {
        return GableRaw(gableRawReadOpenExr(path.c_str()), false);
    }
    static GableRaw fromImageNode(const char* data, int size)
    {
        return GableRaw(gableRawFromImageNode(data, static_cast<size_t>(size < 0 ? 0 : size)), false);
    }
    GableRaw copy() const { return GableRaw(handle.ptr ? gableRawCopy(handle) : gable_raw_t{nullptr}, false); }

    struct AlignedFree
    {
        void operator()(unsigned char* p) const { std::free(p); }
    };

    std::vector<char> sinkBuffer;
    std::unique_ptr<unsigned char, AlignedFree> image8bit;
    // A result lent to an update or finished callback, whose engine result
    // is gone since the callback returned.
    bool lentAndGone = false;

    // The calls that use the result without the interpreter lock (file
    // writes, filters), counted under `useMutex`: every other call is made
    // with the interpreter lock held and waits for the ones it conflicts
    // with (see waitForUnlockedUses in gable_bindings.hpp).
    mutable std::mutex useMutex;
    mutable std::condition_variable useEnded;
    mutable int unlockedReaders = 0;
    mutable bool unlockedWriter = false;
};

// A callable that engine threads read while the Python thread may replace it:
// a call in flight keeps the callable it started with.
template <typename Signature>
class CallbackSlot
{
public:
    using Function = std::function<Signature>;
    void set(Function function)
    {
        std::shared_ptr<const Function> next =
            function ? std::make_shared<const Function>(std::move(function)) : nullptr;
        std::shared_ptr<const Function> previous;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            previous = std::move(m_function);
            m_function = std::move(next);
        }
        // `previous` is dropped here, outside the lock.
    }
    // Empties the slot and hands its callable to the caller, who drops it
    // when that is safe: dropping a Python callable can drop the last
    // reference to anything it holds, the renderer this slot belongs to
    // included.
    std::shared_ptr<const Function> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(m_function);
    }
    std::shared_ptr<const Function> get() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_function;
    }
    // Calls `visit` with the callable the slot holds, under the slot's lock;
    // 0 when it holds none (the collector of reference cycles looks in).
    template <typename Visit>
    int visit(Visit&& visit) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_function ? visit(*m_function) : 0;
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const Function> m_function;
};

// The five host callbacks of a renderer. The engine renderer's threads reach
// them through its user pointer, so they live until that renderer has been
// released, also when the Python object went first.
struct RendererCallbacks
{
    using RawCallback = void(const std::shared_ptr<GableRaw>&);
    CallbackSlot<RawCallback> update;
    CallbackSlot<void(GableRendererState_t)> state;
    CallbackSlot<RawCallback> finished;
    CallbackSlot<void()> statistics;
    CallbackSlot<void(const std::string&, const std::string&, LogLevel_t)> message;

    // The five callables taken out of their slots.
    struct Taken
    {
        std::shared_ptr<const CallbackSlot<RawCallback>::Function> update;
        std::shared_ptr<const CallbackSlot<void(GableRendererState_t)>::Function> state;
        std::shared_ptr<const CallbackSlot<RawCallback>::Function> finished;
        std::shared_ptr<const CallbackSlot<void()>::Function> statistics;
        std::shared_ptr<const CallbackSlot<void(const std::string&, const std::string&, LogLevel_t)>::Function> message;
    };
    // Empties every slot; the caller drops what it gets last.
    Taken take();
};

// A renderer with its five host callbacks. A result handed to the update and
// finish callbacks is lent for the duration of the call only: the forwarder
// shares one wrapper with every Python object it makes and clears its handle
// when the call returns.
class GableRenderer : public CHandler<gable_renderer_t>
{
public:
    using RawCallback = RendererCallbacks::RawCallback;
    GableRenderer();
    GableRenderer(const GableRenderer&) = delete;
    // The callbacks are dropped, then the engine renderer is released (its
    // threads are joined). Inside one of this renderer's own callbacks the
    // release is handed to a thread of the module and happens once the
    // callback has returned: a thread never joins itself.
    ~GableRenderer();
    void release();
    // Releases every live renderer and waits for the releases handed over:
    // at interpreter exit no engine thread may call into Python any more.
    static void releaseAll();

    std::shared_ptr<RendererCallbacks> callbacks = std::make_shared<RendererCallbacks>();

    void onUpdate(std::function<RawCallback> f);
    void onChange(std::function<void(GableRendererState_t)> f);
    void onFinish(std::function<RawCallback> f);
    void onStatisticsUpdate(std::function<void()> f);
    void onMessage(std::function<void(const std::string&, const std::string&, LogLevel_t)> f);
};

std::string version();
bool init(bool oclSupport, const std::string& oclDevice);
std::string getWorkDir();
void setWorkDir(const std::string& workDir);
std::vector<std::string> listOpenCLDevices();
// Sets (or, with an empty function, clears) the process-wide message callback.
void onMessage(std::function<void(const char*, LogLevel_t)> callback);
// Clears the message callback and ends the delivery thread; called at exit.
void clearMessageCallbackAtExit();

// Gives up the interpreter lock for an engine call (when the calling thread
// holds it) and takes it back at the end of the scope, as
// py::gil_scoped_release does, unless the interpreter has begun to exit
// meanwhile: a thread other than the one that exits (a daemon thread) then
// stays where it is until the process ends. Taking the lock back at that point
// would end the thread by unwinding it through a destructor or a binding,
// which ends the whole process with an abort.
class InterpreterUnlocked
{
public:
    InterpreterUnlocked();
    ~InterpreterUnlocked();
    InterpreterUnlocked(const InterpreterUnlocked&) = delete;
    InterpreterUnlocked& operator=(const InterpreterUnlocked&) = delete;

private:
    void* m_state = nullptr; // the thread state put aside, when the lock was given up
};
// Called by the exit hook on the exiting thread, holding the interpreter
// lock: from now on the other threads stay in their InterpreterUnlocked
// scopes, and those already taking the lock back have left theirs when it
// returns.
void holdThreadsAtExit();
// Hands a release to a thread of the module, for an engine object released
// from inside one of its own callbacks: the release joins the thread that
// runs the callback, so it happens once the callback has returned.
void deferRelease(std::function<void()> release);
// Waits until every release handed over has been done (at interpreter exit).
void drainDeferredReleases();
// Waits until the messages logged so far on threads without the interpreter
// lock have reached the message callback, so that a state change or a call's
// return never overtakes the messages that explain it. The wait is bounded:
// a message callback that itself waits for the renderer delays the caller
// by at most that bound. Does nothing on the thread that delivers them.
void catchUpMessages();

} // namespace Gable
