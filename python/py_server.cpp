// The Python class Server: this machine as a render server that renders the
// jobs a remote Renderer sends it over TCP.

#include "gable_bindings.hpp"
#include "gable_pycallable.hpp"

#include <mutex>
#include <set>

namespace Gable
{

template <>
struct HandleRelease<gable_server_t>
{
    static void release(gable_server_t* h) { gableServerRelease(h); }
};

class GableServer;

namespace
{

// The server whose busy callback runs on this thread: a server released from
// inside its own callback is not released on this thread.
thread_local const GableServer* servedHere = nullptr;

// Runs a blocking engine call without the interpreter lock: the server's
// event thread may wait for the lock (to log or to report its busy state)
// while the call waits for that thread.
template <typename F>
auto unlocked(F&& f)
{
    InterpreterUnlocked release;
    return f();
}

} // namespace

// A render server with its busy callback. The callback slot lets a call in
// flight keep the callable it started with while the Python thread replaces
// or clears it.
class GableServer : public CHandler<gable_server_t>
{
public:
    GableServer() : CHandler(gable_server_t{nullptr}, true)
    {
        handle = gableServerCreate();
        dontDelete = false;
        LiveSet<GableServer>::add(this);
    }
    GableServer(const GableServer&) = delete;
    ~GableServer()
    {
        LiveSet<GableServer>::remove(this);
        release();
    }

    // No busy callback reaches Python once the release has begun; the
    // engine server then closes its port and joins its threads.
    // The callable is dropped last, when this object is no longer used: it
    // may hold the last reference to the Python server, which then goes at
    // once.
    void release()
    {
        const auto dropped = busyCallback.take();
        gable_server_t owned = dontDelete ? gable_server_t{nullptr} : handle;
        handle = gable_server_t{nullptr};
        if (!owned.ptr)
            return;
        gableServerSetBusyChangedCallback(owned, nullptr, nullptr);
        // The release joins the server's event thread, which runs the
        // callback: from there it is handed over, to be done once the
        // callback has returned.
        if (servedHere == this)
            deferRelease([owned]() mutable { gableServerRelease(&owned); });
        else
            unlocked([&owned] { gableServerRelease(&owned); });
    }

    // Releases every live server: after the interpreter's exit no engine
    // thread may call into Python any more.
    static void releaseAll()
    {
        LiveSet<GableServer>::releaseAll();
        drainDeferredReleases();
    }

    void openAsync(int port) { gableServerOpenAsync(handle, static_cast<unsigned short>(port)); }
    // Called from Python: by the time they return, what the server logged
    // meanwhile (a port it could not bind) has reached the message callback.
    int open(int port)
    {
        UnlockedUntilHeard unlocked;
        return static_cast<int>(gableServerOpenBlocking(handle, static_cast<unsigned short>(port)));
    }
    void close()
    {
        UnlockedUntilHeard unlocked;
        gableServerCloseBlocking(handle);
    }
    void sendMessage(const std::string& message, int type, const std::string& name)
    {
        gableServerSendMessage(handle, name.c_str(), message.c_str(), type);
    }
    void setParameter(const std::string& name, const std::string& value)
    {
        gableServerSetParameter(handle, cText(name, "Server.setParameter", "name"),
                                cText(value, "Server.setParameter", "value"));
    }
    void onBusyStateChange(std::function<void(bool)> f)
    {
        busyCallback.set(std::move(f));
        if (handle.ptr)
            gableServerSetBusyChangedCallback(handle, this, forwardBusyState);
    }

    CallbackSlot<void(bool)> busyCallback;

private:
    static void forwardBusyState(void* user, bool busy)
    {
        if (!user)
            return;
        const auto* server = static_cast<GableServer*>(user);
        const auto callback = server->busyCallback.get();
        if (!callback || !*callback)
            return;
        struct Serving
        {
            const GableServer* previous = servedHere;
            explicit Serving(const GableServer* s) { servedHere = s; }
            ~Serving() { servedHere = previous; }
        } serving(server);
        (*callback)(busy);
    }
};

namespace
{

// The engine takes a TCP port; a number outside that range is refused, not
// cut down to another port.
int checkedPort(int port, const char* method)
{
    if (port < 0 || port > 65535)
        throw py::value_error(std::string("Server.") + method + ": port " + std::to_string(port) +
                              " is not between 0 and 65535");
    return port;
}

// What the collector of reference cycles sees of a server, and frees.
int visitCallback(const GableServer& server, visitproc visit, void* arg)
{
    return visitSlot(server.busyCallback, visit, arg);
}

void clearCallback(GableServer& server)
{
    const auto dropped = server.busyCallback.take();
}

} // namespace

void py_server(py::module_& m, const std::string& /*package*/)
{
    using ServerPtr = std::shared_ptr<GableServer>;
    bindHandle<gable_server_t>(m, "CServerHandler");
    py::class_<GableServer, CHandler<gable_server_t>, ServerPtr> server(
        m, "Server", py::custom_type_setup(collectableCallbacks<GableServer, visitCallback, clearCallback>));
    server.def(py::init<>())
        .def(
            "openAsync", [](GableServer& s, int port) { s.openAsync(checkedPort(port, "openAsync")); },
            py::arg("port"),
            "Opens the given port on a server\n\n        This will do nothing is the server already has an open port\n"
            "        This function is asynchronous and will return before the server is listerning\n        It "
            "listens on a port the system chooses when 0 is passed; a port that is taken is not replaced by "
            "another: the server stays closed, after a warning")
        .def(
            "open", [](GableServer& s, int port) { return s.open(checkedPort(port, "open")); }, py::arg("port"),
            "Opens the given port on a server\n\n        This function is blocking and will return when the the server "
            "ready to listen or an error occured\n        It listens on a port the system chooses when 0 is passed; "
            "a port that is taken is not replaced by another (0 is returned, after a warning)\n        The "
            "function returns the open port or 0 if the server is not "
            "listening on any port\n        If the server was already listening on a port, function does nothing "
            "and returns the open port")
        .def("close", &GableServer::close,
             "Stops the server from listening on a port.Returns when the port is actually closed")
        .def(
            "onBusyStateChange",
            [](GableServer& s, const py::object& callBack) {
                s.onBusyStateChange(wrapCallable<std::function<void(bool)>>(callBack));
            },
            py::arg("call_back"),
            "Sets a callback function for getting notifications on the server state\n        \n        Removing the "
            "previous one if any.\n        Callback function is called with the server becomes busy(true) or "
            "available(false)\n        ")
        .def("sendMessage", &GableServer::sendMessage, py::arg("msg"), py::arg("type"), py::arg("name") = "server",
             "Sends a message to the client connected to this server\n\n        This allows seeing server render log "
             "on the master")
        .def("setParameter", &GableServer::setParameter, py::arg("name"), py::arg("value"),
             " Sets a server parameter\n\n        Current parameters: (list may not be up to date)\n\n         * "
             "\"num_threads\" : number of simulation threads\n         * \"library_paths\" : semicolon separated "
             "list of path to get lylibs from\n         * \"server_listen_address\" : address to listen on (the "
             "loopback address when not set)\n         * \"server_secret\" : when set, only clients that present "
             "it are served\n         * \"server_auth_timeout\" : seconds a client has to present the secret (or "
             "its first command), 10 by default\n         * \"server_idle_timeout\" : seconds after which a client "
             "that sends nothing is let go, 300 by default (not while its rendering runs)\n         * "
             "\"server_file_roots\" : semicolon separated list of the folders whose files a client's scene may "
             "open (with those of \"library_paths\"); a server that listens beyond the loopback address opens "
             "no file unless it is set\n");
    server.doc() = "\n        Create a Server object\n\n        Aims to handle server rendering.\n\n        It allows to "
                   "create a renderer worker which wait for jobs, listening to a TCP port.\n\n        Example:\n\n"
                   "        .. code-block:: python\n\n"
                   "            # on the render machine\n"
                   "            server = gable.Server()\n"
                   "            server.setParameter(\"server_secret\", \"a shared secret\")\n"
                   "            port = server.open(0)  # the system's choice of port; 0 when it does not listen\n\n"
                   "            # on the client (a scene file's path is looked up on the server)\n"
                   "            renderer = gable.Renderer()\n"
                   "            renderer.setParameter(\"remote_host\", f\"127.0.0.1:{port}\")\n"
                   "            renderer.setParameter(\"remote_secret\", \"a shared secret\")\n"
                   "            renderer.addRemoteNode()\n"
                   "            renderer.start(scene)  # a Scene, or startData(document, len(document))\n\n"
                   "        The server listens on the loopback address unless \"server_listen_address\" names "
                   "another;\n        the secret travels unencrypted.\n    ";

    // At interpreter exit the servers stop before Python goes away.
    py::module_::import("atexit").attr("register")(py::cpp_function([]() { GableServer::releaseAll(); }));
}

} // namespace Gable
