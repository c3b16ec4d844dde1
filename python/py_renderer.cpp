// The Python class Renderer and its enumerations.

#include "gable_bindings.hpp"
#include "gable_pycallable.hpp"
#include "py_values.hpp"

#include <limits>
#include <type_traits>

namespace Gable
{
namespace
{

using RendererPtr = std::shared_ptr<GableRenderer>;

// Engine calls are made without the interpreter lock: the renderer's event
// thread may be waiting for it inside a callback while the engine call waits
// for that thread. What the call logged reaches the message callback before
// it returns (a refused start says why before it answers false).
template <typename F>
auto unlocked(F&& f)
{
    // The guard lives until the function returns, so both f() and catchUpMessages() run without
    // the lock. Whatever is passed as f must therefore not touch Python objects; callers convert
    // their arguments first.
    InterpreterUnlocked release;
    // A void result cannot be kept in a variable, so the two cases need separate branches. The
    // constexpr test drops the other branch at compile time, which also lets the return type be
    // deduced as void or as a value.
    if constexpr (std::is_void_v<decltype(f())>) {
        f();
        catchUpMessages();
    } else {
        // The result is kept so that the messages can be delivered between the engine call and the
        // return. Plain auto stores a copy, so a callable that returns a reference would still
        // yield a value here.
        auto result = f();
        catchUpMessages();
        return result;
    }
}

// Common end of both branches of startData(file_obj). The length comes from the string itself, so
// zero bytes inside a document count as content and do not end it.
bool startData(GableRenderer& r, const std::string& bytes)
{
    // The engine takes the length as unsigned int, and the cast below would wrap a larger one:
    // with 32 bits, 4294967306 bytes would be passed on as 10. A length of exactly 4294967295
    // still goes through. The throw happens while the interpreter lock is still held and becomes a
    // Python ValueError.
    if (bytes.size() > std::numeric_limits<unsigned int>::max())
        throw py::value_error("startData: a scene document of 4 GiB or more cannot be handed to the engine");
    // Capturing by reference is enough, because unlocked runs the lambda before it returns and
    // bytes outlives that call.
    return unlocked([&] {
        return gableRendererStartData(r.handle, bytes.data(), static_cast<unsigned int>(bytes.size()));
    });
}

// What the collector of reference cycles sees of a renderer, and frees.
int visitCallbacks(const GableRenderer& renderer, visitproc visit, void* arg)
{
    // Without a callback block there are no Python references to report; 0 tells the collector to
    // carry on.
    if (!renderer.callbacks)
        return 0;
    // Each slot that can hold a Python callable has to be reported. A new slot in
    // RendererCallbacks needs its own visit here, or a cycle running through it will not be
    // recognised and freed.
    const RendererCallbacks& c = *renderer.callbacks;
    // A non-zero answer from the visitor means stop, and the collector's protocol wants it
    // returned unchanged, hence the early return after each slot.
    if (int r = visitSlot(c.update, visit, arg))
        return r;
    if (int r = visitSlot(c.state, visit, arg))
        return r;
    if (int r = visitSlot(c.finished, visit, arg))
        return r;
    if (int r = visitSlot(c.statistics, visit, arg))
        return r;
    // The last slot's answer is the answer of the whole visit: 0 when every slot was passed
    // without a stop.
    return visitSlot(c.message, visit, arg);
}

// Breaks cycles such as renderer, onFinish callable, closure, same renderer: once the callables
// are let go, the reference counts can fall to zero. A second call, or one on a renderer without
// callbacks, finds nothing to drop.
void clearCallbacks(GableRenderer& renderer)
{
    // Dropped once the slots are empty: a callable's last reference may be
    // the one to what owns this renderer.
    if (renderer.callbacks) {
        // The callables are released when this local goes out of scope at the closing brace. The
        // renderer may be destroyed at that point, so no code that uses it may follow.
        const RendererCallbacks::Taken dropped = renderer.callbacks->take();
    }
}

} // namespace

// Registers everything in m; package only feeds the cross references and examples in the
// docstrings. The order matters: the handle base comes before Renderer, and the enumerations come
// before the methods that take them, so that pybind11 can write their Python names into the
// signatures.
void py_renderer(py::module_& m, const std::string& package)
{
    // Ends in a dot so that a method name can be appended directly: with package "a", p + "start"
    // gives "a.gable.Renderer.start".
    const std::string p = package + ".gable.Renderer.";
    // Has to precede the class below, which names CHandler<gable_renderer_t> as its base: pybind11
    // raises an error at import when a base type is not registered yet.
    bindHandle<gable_renderer_t>(m, "CRendererHandler");
    // Python objects hold the renderer through a shared_ptr, so C++ code holding another copy
    // keeps it alive after the Python object is gone. The type setup hook passes in the visit and
    // clear functions above, which make cycles through the callbacks collectable.
    py::class_<GableRenderer, CHandler<gable_renderer_t>, RendererPtr> renderer(
        m, "Renderer", py::custom_type_setup(collectableCallbacks<GableRenderer, visitCallbacks, clearCallbacks>));

    // export_values also places the values on the enclosing class, so Renderer.spp equals
    // Renderer.stat_type.spp. The values of all three enumerations thus share one namespace with
    // the methods, and a new value must not reuse a name: "stops" can stand beside the method
    // "stop", a second "stop" could not.
    py::enum_<gable_renderer_stat_t>(renderer, "stat_type", py::arithmetic(), "Enumerator of statistic value types")
        .value("time", StatTime, "Elapsed rendering time")
        .value("samples", StatSamples, "Number of samples")
        .value("spp", StatSpp, "Samples per pixel")
        .value("spsaverage", StatSpsAverage, "Average samples per second")
        .value("spscurrent", StatSpsCurrent, "Current samples per second")
        .value("wrongrate", StatWrongRate, "Number of wrong (nan, inf, ...) samples per second")
        .value("halttime", StatHaltTime, "Halt time condition")
        .value("haltspp", StatHaltSpp, "Halt sample per pixel condition")
        .value("remaining", StatRemaining,
               "Estimated seconds until a halt condition ends the rendering (-1 when none applies yet)")
        .export_values();
    // These are the values an onChange callback receives. The type must be registered for pybind11
    // to turn a GableRendererState_t into a Python object.
    py::enum_<GableRendererState_t>(renderer, "state", py::arithmetic(), "state of the renderer")
        .value("idle", RendererIdle)
        .value("running", RendererRunning)
        .value("paused", RendererPaused)
        .value("stopping", RendererStopping)
        .value("failed", RendererFailed)
        .export_values();
    // The docstring is a temporary that lives until the end of this whole statement, so the
    // pointer from c_str() holds while pybind11 copies the text. The same pattern is used for the
    // composed docstrings below.
    py::enum_<gable_renderer_halt_cond_t>(
        renderer, "halt_cond", py::arithmetic(),
        ("Enumerator of actions to performed when halt condition (time, spp) has been reached\n            \n       "
         "     * pauses : the rendering pauses (once: the condition does not halt it again after a resume)\n"
         "            * stops : the rendering stops\n"
         "            * nochange : the action chosen before stays (stops when none was chosen)\n"
         "            \n            .. note::\n\n                A halt that stops the rendering triggers the :meth:`" +
         p + "onFinish` call back;\n                a halt that pauses it does not (:meth:`" + p +
         "updateRaw` brings the paused\n                result to :meth:`" + p +
         "onUpdate`, and a stop then to onFinish).\n\n        ")
            .c_str())
        .value("pauses", HaltPauses)
        .value("stops", HaltStops)
        .value("nochange", HaltNoChange)
        .export_values();

    // Shared by clearNodes, addLocalNode and addRemoteNode. It ends with a newline and the
    // docstring indentation so that a further sentence can be appended directly.
    const std::string effect = "Does not impact ongoing render. Will take effect at :meth:`" + p + "start`.\n        ";
    // Shared by both setParameter overloads, whose docstrings continue with an example right after
    // it.
    const std::string paramNote = "        .. note::\n        \n            setParameter must be used before :meth:`" + p +
                                  "addLocalNode` and :meth:`" + p + "addRemoteNode` to take effect\n        \n";

    // Methods defined twice are overloads, which pybind11 tries in the order of definition.
    // setParameter("num_threads", 4) fails the text version, as 4 is not a str, and goes on to the
    // int version; startData is told apart by its number of arguments.
    renderer.def(py::init<>())
        .def(
            "stop", [](GableRenderer& r) { unlocked([&] { gableRendererStop(r.handle); }); },
            "Stops this renderer\n        \n        Does nothing if no rendering is in progress.\n        ")
        .def(
            "setParameter",
            [](GableRenderer& r, const std::optional<std::string>& name, const std::optional<std::string>& value) {
                // The optional types let None through the argument conversion, so the caller gets
                // this message instead of a general signature mismatch. A None value always ends
                // up here, whatever the name, because this overload is tried first.
                if (!name || !value)
                    throw std::runtime_error("Renderer.setParameter: name and value must not be None");
                gableRendererSetParameter(r.handle, cText(*name, "Renderer.setParameter", "name"),
                                          cText(*value, "Renderer.setParameter", "value"));
            },
            py::arg("name"), py::arg("value"),
            ("Sets a renderer parameter\n\n        Supported parameters: (list may not be up to date)\n\n         * "
             "\\\"library_paths\\\" : semicolon separated list of path to get lylibs from (for local renderers "
             "only)\n         * \\\"setup\\\" : the name of the setup to render in scene file (a document given to startData or a Scene renders its "
             "default setup)\n         * "
             "\\\"output_file_name\\\" : path to final render saved file. Extension may be omitted or \\\".auto\\\" "
             "to let gable choose one\n         * \\\"local_remote_server\\\" : instead of connecting to a remote "
             "server, creates a local server and connects to it (see :meth:`" +
             p +
             "addRemoteNode`)\n         * \\\"output_raw\\\" : \\\"true\\\" or \\\"false\\\", save final render to "
             "raw instead of using output node\n         * \\\"remote_host\\\" : address of gable server to connect "
             "to (host:port)\n         * \\\"remote_secret\\\" : the secret the server asks for (its \\\"server_secret\\\")\n         * "
             "\\\"seed\\\" : an integer that shifts the sample sequence, 0 by default (for independent renderings of one scene)\n\n" +
             paramNote + "        Example:\n\n        .. code-block:: python\n\n            from " + package +
             " import gable\n\n            renderer = gable.Renderer()\n            "
             "renderer.setParameter(\"library_paths\", \"/path/to/lylibs;/path/to/more/lylibs\")\n\n        ")
                .c_str())
        .def(
            "setParameter",
            [](GableRenderer& r, const std::optional<std::string>& name, int value) {
                // Only the name needs the test: None does not convert to int. This is reached by
                // calls such as setParameter(None, 4).
                if (!name)
                    throw std::runtime_error("Renderer.setParameter: name must not be None");
                // Integers have their own engine entry point and are not turned into text first.
                gableRendererSetParameterInt(r.handle, cText(*name, "Renderer.setParameter", "name"), value);
            },
            py::arg("name"), py::arg("value"),
            ("Sets a renderer parameter\n\n        Supported parameters: (list may not be up to date)\n\n         * "
             "\\\"num_threads\\\" : number of simulation threads (for local renderers only)\n\n" +
             paramNote + "        Example:\n\n        .. code-block:: python\n\n            from " + package +
             " import gable\n\n            renderer = gable.Renderer()\n            "
             "renderer.setParameter(\"num_threads\", 4)\n\n        ")
                .c_str())
        .def(
            "setHaltCondition",
            [](GableRenderer& r, double time, double spp, gable_renderer_halt_cond_t action) {
                // A limit is a number or none (zero or less): NaN and
                // infinities are neither and are refused before the render
                // sees them.
                GableNode::finiteReal(time, "Renderer.setHaltCondition", "time");
                // Both limits are checked before the engine is called, so a bad spp next to a good
                // time changes neither of them.
                GableNode::finiteReal(spp, "Renderer.setHaltCondition", "spp");
                // Zero and negative limits are passed on unchanged: time=0, spp=25 leaves only the
                // sample limit active. The action is cast because the engine function takes a
                // plain int.
                unlocked([&] { gableRendererSetHaltCondition(r.handle, time, spp, static_cast<int>(action)); });
            },
            py::arg("time"), py::arg("spp"), py::arg("action"),
            "Sets the halt condition\n\n         * time : halt time in seconds. Zero or negative value disables time "
            "halt condition\n         * spp : sample per pixes. Zero or negative value disables spp halt "
            "condition\n         * action : changes if halt stops or pauses render (or doesn't change it)\n\n        "
            "This can be called before or during a render.\n        ")
        .def(
            "togglePause",
            [](GableRenderer& r, bool paused) { return unlocked([&] { return gableRendererTogglePause(r.handle, paused); }); },
            py::arg("paused"),
            "Pauses/unpauses a render\n\n        Returns false if resuming is not possible.\n        ")
        .def(
            "clearNodes", [](GableRenderer& r) { unlocked([&] { gableRendererClearNodes(r.handle); }); },
            ("Removes all render nodes\n\n        " + effect).c_str())
        .def(
            "addLocalNode", [](GableRenderer& r) { unlocked([&] { gableRendererAddLocalNode(r.handle); }); },
            ("Adds a local render node\n\n        " + effect + "Multiple local renderers can be used together").c_str())
        .def(
            "addRemoteNode", [](GableRenderer& r) { unlocked([&] { gableRendererAddRemoteNode(r.handle); }); },
            ("Adds a remote renderer\n\n        " + effect +
             "It is requiered to previously set \\\"remote_host\\\" parameter using :meth:`" + p + "setParameter`")
                .c_str())
        .def(
            "start",
            [](GableRenderer& r, const GableNode::FilePath& fileName) {
                // The path is read inside the unlocked section, so c_str() must not need the
                // interpreter. fileName belongs to the caller's frame and stays valid until the
                // engine call has returned.
                return unlocked([&] { return gableRendererStart(r.handle, fileName.c_str()); });
            },
            py::arg("file_name"),
            "Start render from file\n\n        File name must be relative to working directory for network "
            "rendering.\n\n        Returns false if starting is not possible\n        ")
        // start(scene) takes the node library's Scene once its bindings are
        // registered in the submodule nodes.
        .def(
            "startData",
            [](GableRenderer& r, const std::optional<std::string>& data, unsigned int size) {
                // Checked while the lock is still held, as a failure has to become a Python
                // exception. A negative size, or one beyond unsigned int, never gets this far:
                // pybind11 refuses the conversion.
                const char* bytes = checkedBytes(data, size, "Renderer.startData");
                // The size is already an unsigned int, so the 4 GiB test of the helper above is
                // not needed and the engine is called directly.
                return unlocked([&] { return gableRendererStartData(r.handle, bytes, size); });
            },
            py::arg("data"), py::arg("size"),
            "Start render from an lyxml or lybin buffer\n\n        Returns false if starting is not possible\n\n     "
            "   .. note::\n\n            Render servers are sent the document itself; the files it names (imports, images) are "
            "opened\n            on each server by their paths.\n\n        ")
        .def(
            "startData",
            [](GableRenderer& r, const py::object& fileObj) {
                // A document handed over as text or bytes without its size
                // lands here: say what the call takes.
                if (!py::hasattr(fileObj, "seek"))
                    throw py::attribute_error(std::string("Renderer.startData(file_obj): a ") +
                                              Py_TYPE(fileObj.ptr())->tp_name +
                                              " object has no seek(); give a file object (io.BytesIO(data)) or "
                                              "the data and its size, startData(data, len(data))");
                // Makes the position of the file irrelevant: a BytesIO that has just been written
                // to stands at its end, and read() would return nothing. An object that cannot
                // seek, such as a pipe, raises its own Python exception here.
                fileObj.attr("seek")(0);
                // Reads the whole document into memory. Both this and the seek call Python methods
                // and so have to come before the lock is given up in startData.
                const py::object content = fileObj.attr("read")();
                // The cast copies the bytes into a std::string, so the engine call works on memory
                // that does not depend on the Python object.
                if (PyBytes_Check(content.ptr()))
                    return startData(r, content.cast<std::string>());
                // Text is converted to UTF-8, and the length handed to the engine counts bytes,
                // not characters: a single "é" counts as 2.
                if (PyUnicode_Check(content.ptr()))
                    return startData(r, content.cast<std::string>());
                // Reached when read() returns neither bytes nor str, for example a bytearray or
                // None. The engine has not been called at that point.
                throw py::value_error("startData ERROR wrong file_obj type");
            },
            py::arg("file_obj"),
            "Start render from an lyxml or lybin buffer\n\nAccepts any Python file-like object (StringIO, BytesIO, or "
            "an open file).\nRewinds to the beginning before reading.\nReturns false if starting is not possible.\n\n "
            "       .. note::\n\n            Render servers are sent the document itself; the files it names (imports, "
            "images) are opened\n            on each server by their paths.\n            \n      "
            "  ")
        .def(
            "updateRaw", [](GableRenderer& r) { unlocked([&] { gableRendererUpdateRaw(r.handle); }); },
            ("Forces an update of the intermediate result\n\n        Will likely trigger an update callback set with "
             ":meth:`" +
             p + "onUpdate`")
                .c_str())
        .def(
            "getStatistic",
            [](GableRenderer& r, gable_renderer_stat_t type) {
                // The argument has to be a stat_type value; a bare integer is not converted to the
                // enumeration by pybind11, even though the enumeration itself supports arithmetic.
                return gableRendererGetStatistic(r.handle, static_cast<unsigned int>(type));
            },
            py::arg("type"),
            ("Gets statistic values (spp, sps...).\n\n        To avoid polling these values, set a notifier callback "
             "with :meth:`" +
             p + "onStatisticsUpdate`")
                .c_str())
        .def(
            "onChange",
            [](GableRenderer& r, const py::object& callBack) {
                // Wrapping handles a Python object and so needs the lock; it is done before
                // unlocked gives it up. The other callback setters follow the same two steps,
                // differing only in the signature they wrap.
                auto f = wrapCallable<std::function<void(GableRendererState_t)>>(callBack);
                // Moving hands the callable over without making a copy of it while the lock is
                // released. f itself is declared outside the unlocked section, so what remains of
                // it is destroyed with the lock held again.
                unlocked([&] { r.onChange(std::move(f)); });
            },
            py::arg("call_back"),
            ("Sets a state changed callback.\n        \n        Removing the previous one if any.  The callback "
             "notifies when the renderer state changes between : Idle, Running, Paused, Stopping, Failed (a "
             "rendering whose scene did not load or whose render nodes ended unasked, on its way to Idle, after the "
             "message callbacks have heard why).\n        Look at "
             ":meth:`" +
             p + "state` for the states list.\n        ")
                .c_str())
        .def(
            "onUpdate",
            [](GableRenderer& r, const py::object& callBack) {
                // Uses the same RawCallback signature as onFinish, so one Python function can be
                // set for both.
                auto f = wrapCallable<std::function<GableRenderer::RawCallback>>(callBack);
                unlocked([&] { r.onUpdate(std::move(f)); });
            },
            py::arg("call_back"),
            "Sets an update callback\n        \n        Removing the previous one if any.\n\n        The callback "
            "notifies intermediate render results, passing a raw image.\n\n        ")
        .def(
            "onFinish",
            [](GableRenderer& r, const py::object& callBack) {
                auto f = wrapCallable<std::function<GableRenderer::RawCallback>>(callBack);
                unlocked([&] { r.onFinish(std::move(f)); });
            },
            py::arg("call_back"),
            "Sets a render finished callback\n\n        Removing the previous one if any.\n\n        The callback "
            "notifies that render is finished passing a raw image.\n\n        ")
        .def(
            "onStatisticsUpdate",
            [](GableRenderer& r, const py::object& callBack) {
                // The callable is invoked without arguments, so a Python function that requires a
                // parameter does not fit here.
                auto f = wrapCallable<std::function<void()>>(callBack);
                unlocked([&] { r.onStatisticsUpdate(std::move(f)); });
            },
            py::arg("call_back"),
            ("Sets a render statistics callback\n        \n        Removing the previous one if any.\n\n        The "
             "callback notifies periodycally with render performance statistics change.\n        It does not pass "
             "statistics values, only notifies that they have been updated\n\n        Use :meth:`" +
             p + "getStatistic` to get values.\n        ")
                .c_str())
        .def(
            "onMessage",
            [](GableRenderer& r, const py::object& callBack) {
                // The signature fixes the order the Python function has to accept: node path,
                // message text, level.
                auto f =
                    wrapCallable<std::function<void(const std::string&, const std::string&, LogLevel_t)>>(callBack);
                unlocked([&] { r.onMessage(std::move(f)); });
            },
            py::arg("call_back"),
            ("Sets a render message callback\n        \n        Removing the previous one if any.\n\n        The "
             "callback notifies with log messages.\n    \n         * First callback string parameter is the node "
             "path who emitted the message\n         * Second callback string parameter is the message itself\n   "
             "      * Third parameter is the message level (see :class:`" +
             package + ".gable.messageType`)\n        ")
                .c_str());

    // Set as an attribute because the class was created above without a docstring. In the example,
    // the action has to be stops: with pauses the halt would not trigger onFinish, finished would
    // stay False and the waiting loop would not end.
    renderer.attr("__doc__") =
        " \n        Create a Renderer object\n\n        Example:\n\n        .. code-block:: python\n\n            from " +
        package +
        " import gable\n            import time\n\n            # Create a renderer\n            localRenderer = "
        "gable.Renderer()\n            \n            # configure renderer\n            "
        "localRenderer.setParameter(\"num_threads\", 4) # this renderer will use 4 threads\n            "
        "# localRenderer.setParameter(\"library_paths\", \"/path/to/lylibs\") # set path to material libraries\n"
        "            localRenderer.setHaltCondition( time=0, spp=25, action=gable.Renderer.halt_cond.stops)\n"
        "            \n            # define as a local renderer\n            localRenderer.addLocalNode()\n\n"
        "            # task to perform when renderer has finished\n            finished = False\n            "
        "def onFinish(raw:gable.Raw):\n                raw.writeAuto(\"cornellbox.png\") #save results as a png\n"
        "                global finished\n                finished = True\n            "
        "localRenderer.onFinish(onFinish)\n\n            #start renderer (a relative name is looked up in the work "
        "directory,\n            # gable.setWorkDir, or else in the current one)\n            if not "
        "localRenderer.start(\"examples/cornell_box.lyxml\"):\n                raise SystemExit(\"the rendering "
        "did not start\")\n    \n            # wait for renderer to finish\n            while not finished:\n"
        "                time.sleep(2)\n\n\n        examples/render.py is a complete script of this kind.\n\n    ";
}

} // namespace Gable
