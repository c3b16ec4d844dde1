"""A render farm's tour: three render servers, each a process of its own on
this machine (as they would be on other machines), render beside a local
node for one Renderer, through the Python module and once through the C API.

- Physics: the white furnace reads 1 and a cosine receiver under a uniform
  sky of radiance 1 reads pi, measured over independent farm renderings
  (the host's seed, which the servers take with the start) and bounded by
  their own spread; the samples of every node reach the result: its
  samples per pixel times its pixels are the renderer's sample count, and
  every server served.
- Control: the halt conditions (samples per pixel, time) and a stop end the
  whole farm; a pause holds every node (the sample count stands still) and
  a resume sets them all going; the same servers render one scene after
  another without growing (threads, descriptors, memory).
- Failures of a farm: a closed port, a name that does not resolve, a server
  killed in the middle, one frozen (SIGSTOP), one busy with another host,
  a peer that speaks garbage and one of another software version: each is
  told to the host through its message callback, naming the server, and the
  rendering goes on with the nodes left (the furnace still reads 1), ending
  within a bound of seconds.
- What a server opens: a server given folders ("server_file_roots") opens
  files of a client's scene only there, and one that listens beyond the
  loopback address opens none unless given some; a refused file is told to
  the host by name, and the farm renders on without that server. A host's
  setting that a server would read as something else is told when it is
  set.
"""

import ctypes
import math
import os
import queue
import signal
import socket
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import scenedoc as sd
import transportcheck as tc
from lyric import gable
import test_network as network
from test_network import fake_server, greeting  # noqa: F401,F811 (a peer; a server greeting, a fixture)

QUICK = sd.QUICK
SERVERS = 3
# What any one wait of this file may take at most: a rendering's end after
# its stop or halt, a server's answer, a failure's message.
WAIT = 60.0

SERVER_SCRIPT = r"""
import sys
from lyric import gable
server = gable.Server()
for setting in sys.argv[1:]:
    name, _, value = setting.partition("=")
    server.setParameter(name, value)
server.onBusyStateChange(lambda busy: print("busy" if busy else "free", flush=True))
print("port", server.open(0), flush=True)
for line in sys.stdin:
    name, _, value = line.strip().partition("=")
    server.setParameter(name, value)
    print("set", name, flush=True)
"""


class ServerProcess:
    """A render server in a process of its own: its port, its busy reports,
    and settings changed between renderings."""

    def __init__(self, *settings):
        env = dict(os.environ)
        if "ASAN_OPTIONS" in env:
            # The sanitizer holds freed blocks back from reuse, which would
            # grow the server's memory by every rendering's worth.
            env["ASAN_OPTIONS"] += ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"
        self.process = subprocess.Popen([sys.executable, "-c", SERVER_SCRIPT, "num_threads=1", *settings],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        self.lines = queue.Queue()
        self.busy = []
        threading.Thread(target=self._read, daemon=True).start()
        self.port = int(self.expect("port").split()[1])
        assert self.port != 0

    def _read(self):
        for line in self.process.stdout:
            line = line.strip()
            if line in ("busy", "free"):
                self.busy.append(line == "busy")
            self.lines.put(line)

    def expect(self, word):
        deadline = time.monotonic() + WAIT
        while True:
            line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            if line.startswith(word):
                return line

    def set(self, name, value):
        self.process.stdin.write(f"{name}={value}\n")
        self.process.stdin.flush()
        self.expect(f"set {name}")

    def served(self, count):
        """Waits until the server has served `count` sessions in all (busy,
        then free again for each)."""
        deadline = time.monotonic() + WAIT
        while self.busy.count(False) < count:
            assert time.monotonic() < deadline, f"server {self.port}: {self.busy}"
            time.sleep(0.05)

    @property
    def host(self):
        return f"127.0.0.1:{self.port}"

    def usage(self):
        """(threads, open descriptors, resident kB) of the server process."""
        pid = self.process.pid
        rss = next(int(line.split()[1]) for line in open(f"/proc/{pid}/status") if line.startswith("VmRSS"))
        return len(os.listdir(f"/proc/{pid}/task")), len(os.listdir(f"/proc/{pid}/fd")), rss

    def settled_usage(self, seconds=3.0):
        """usage() once its threads and descriptors read the same twice
        0.2 s apart (at most `seconds`): on a busy machine the session's
        thread and its three descriptors were seen a moment after the server
        said it was free, in every other reading of some runs. What a leak
        leaves stays."""
        deadline = time.monotonic() + seconds
        last = self.usage()
        while time.monotonic() < deadline:
            time.sleep(0.2)
            now = self.usage()
            if now[:2] == last[:2]:
                return now
            last = now
        return last

    def close(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGCONT)
            self.process.kill()
        self.process.wait(WAIT)


@pytest.fixture(scope="module")
def farm():
    servers = [ServerProcess() for _ in range(SERVERS)]
    yield servers
    for server in servers:
        server.close()


class Run(network.Run):
    """One rendering on a farm and what its callbacks saw."""

    def __init__(self, hosts, local=True, seed=None, parameters=None):
        parameters = dict(parameters or {})
        if seed is not None:
            parameters["seed"] = str(seed)
        super().__init__(hosts, local=local, parameters=parameters)

    def start(self, doc, seconds=0.0, spp=0.0):
        self.renderer.setHaltCondition(seconds, spp, gable.Renderer.halt_cond.stops)
        return super().start(doc)

    def wait(self, limit=WAIT):
        return super().wait(limit)

    @property
    def shown(self):
        """Samples per pixel of the last intermediate result."""
        return self.updates[-1] if self.updates else 0.0

    def stop_after(self, seconds, min_spp=1.0):
        """Stops once the rendering has run `seconds` and shows `min_spp`."""
        began = time.monotonic()
        while not self.done.is_set() and (time.monotonic() - began < seconds or self.shown < min_spp):
            assert time.monotonic() - began < 120.0, self.messages
            self.renderer.updateRaw()
            self.done.wait(0.05)
        self.renderer.stop()
        return self.wait()

    def samples(self):
        return self.renderer.getStatistic(gable.Renderer.stat_type.samples)

    def told(self, part, at_least=gable.messageType.Warning):
        """The messages of at least that level whose node or text holds
        `part`."""
        with self.lock:
            return [m for m in self.messages if part in m[0] + m[1] and m[2] >= at_least]

    @property
    def raw(self):
        assert len(self.finished) == 1, (self.states, self.messages)
        return self.finished[0]

    def expect_every_sample_counted(self):
        """The result's samples per pixel over its pixels are the
        renderer's count: no node's samples are missing from either."""
        raw = self.raw
        assert raw.SPP() > 0, self.messages
        assert raw.SPP() * raw.width() * raw.height() == pytest.approx(self.samples(), rel=1e-5)


def furnace(size=16):
    return sd.document(sd.importing(sd.sample("white_furnace.lyxml")),
                       sd.setup("farm", "camera", "sky", size, size, depth=100), setup="farm")


def expect_furnace(run):
    """The furnace reads 1 in every pixel, within the pixels' own spread
    (block means of a farm result, whose nodes sample independently)."""
    radiance = run.raw.pixels(gable.Raw.quantity.SceneRadiance)[:, :, 0].astype(np.float64)
    sd.expect_within_sigma(sd.block_means(radiance, 4), 1.0, label="farm furnace", floor=1e-4)


def farm_measurement(farm, doc, quantity, seeds):
    """The image means of independent farm renderings (local node and every
    server, each rendering with its own seeds), each checked for its sample
    count and for every server having served."""
    means = []
    for seed in seeds:
        # The host's seed reaches the servers with the start.
        served = [server.busy.count(False) for server in farm]
        run = Run([s.host for s in farm], seed=seed).start(doc).stop_after(tc.RENDER_SECONDS, min_spp=16)
        assert not run.failed and not run.told("", at_least=gable.messageType.Error), run.messages
        run.expect_every_sample_counted()
        for server, before in zip(farm, served):
            server.served(before + 1)
        means.append(float(run.raw.pixels(quantity)[:, :, 0].astype(np.float64).mean()))
        del run.renderer
    return tc.Measurement(means)


@pytest.mark.parametrize("case", ["furnace", "sky irradiance"])
def test_a_farm_measures_the_furnace_and_the_sky(farm, case):
    """Local node and three servers together: the furnace's radiance 1 and
    the irradiance pi under a sky of radiance 1, within the spread of five
    independent farm renderings."""
    if case == "furnace":
        doc, quantity, expected = furnace(), gable.Raw.quantity.SceneRadiance, 1.0
    else:
        doc = sd.document(sd.importing(sd.sample("irradiance_plane.lyxml")), setup="main")
        quantity, expected = gable.Raw.quantity.SensorIrradiance, math.pi
    m = farm_measurement(farm, doc, quantity, tc.seed_set(5))
    # Paths cut at 100 vertices lose some 1e-5 of the furnace's light.
    tc.expect_physical(m, expected, relative_floor=1e-4)


@pytest.mark.parametrize("halt", ["samples", "time", "stop"])
def test_halt_conditions_and_a_stop_end_the_whole_farm(farm, halt):
    """Each ends the rendering of every node: the result holds what the
    whole farm rendered, every server is free again, and the halt the farm
    was given is met by the farm's sum."""
    served = [server.busy.count(False) for server in farm]
    run = Run([s.host for s in farm])
    if halt == "samples":
        run.start(furnace(), spp=2000).wait()
        assert run.raw.SPP() >= 2000
    elif halt == "time":
        run.start(furnace(), seconds=2).wait()
        assert run.raw.renderTime() >= 2.0 - 0.05
    else:
        run.start(furnace()).stop_after(1.0)
    assert not run.failed, run.messages
    run.expect_every_sample_counted()
    expect_furnace(run)
    for server, before in zip(farm, served):
        server.served(before + 1)
    del run.renderer


def settled_samples(run, quiet=3.0, limit=WAIT):
    """The sample count once it has not moved for `quiet` seconds (the
    servers' counts reach the host a second or two late)."""
    began = time.monotonic()
    last, since = run.samples(), time.monotonic()
    while time.monotonic() - since < quiet:
        assert time.monotonic() - began < limit, "the sample count kept moving"
        time.sleep(0.2)
        now = run.samples()
        if now != last:
            last, since = now, time.monotonic()
    return last


def test_pause_holds_every_node_and_resume_sets_them_going(farm):
    run = Run([s.host for s in farm]).start(furnace())
    deadline = time.monotonic() + WAIT
    while run.samples() <= 0:
        assert time.monotonic() < deadline, run.messages
        time.sleep(0.1)
    assert run.renderer.togglePause(True)
    held = settled_samples(run)
    time.sleep(2.0)
    assert run.samples() == held, "a node rendered on while paused"
    assert run.renderer.togglePause(False)
    deadline = time.monotonic() + WAIT
    while run.samples() <= held:
        assert time.monotonic() < deadline, "no node rendered again after the resume"
        time.sleep(0.1)
    run.renderer.stop()
    run.wait()
    assert not run.failed, run.messages
    assert gable.Renderer.paused in run.states
    run.expect_every_sample_counted()
    expect_furnace(run)
    del run.renderer


def test_the_same_servers_render_one_scene_after_another_without_growing(farm):
    """Twenty renderings on the servers kept running: each complete, and
    the servers' threads and descriptors the same after them as after the
    first few, their memory within a few megabytes."""
    server = farm[0]
    counts = []
    for k in range(20):
        served = server.busy.count(False)
        run = Run([server.host], local=False).start(furnace(32), spp=64).wait()
        assert not run.failed and run.raw.SPP() >= 64, run.messages
        del run.renderer
        server.served(served + 1)
        counts.append(server.settled_usage())
    threads, descriptors, memory = zip(*counts)
    # The server destroys a finished session (its thread joined, its
    # connection closed) before it reports itself free: each reading, taken
    # as soon as the server said so, holds what it holds between renderings,
    # the first as the last. A leak of one a rendering would grow it by 19.
    assert len(set(threads)) == 1 and len(set(descriptors)) == 1, counts
    # A leak of a result's worth (32 x 32 pixels of a few channels, some
    # 50 kB) per rendering would show as 750 kB over the last fifteen; the
    # allocator's own drift stays below that here.
    assert memory[-1] - min(memory[4:]) < 4096, counts


def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def answering(answer):
    """A peer that sends `answer` on its connection and then reads until the
    other side lets go; its host, and a function that waits for its end."""
    def talk(connection):
        connection.sendall(answer)
        while connection.recv(65536):
            pass

    return fake_server(talk)


@pytest.mark.parametrize("case, told", [
    ("closed port", "Unable to connect"),
    ("unresolvable name", "could not be resolved"),
    ("killed", "closed the connection; what it rendered since its last result is left out"),
    ("frozen", "does not answer"),
    ("busy", "busy with another client"),
    ("garbage", "cannot read"),
    ("older version", "different software versions"),
])
def test_a_failing_server_is_told_and_the_farm_renders_on(farm, greeting, case, told):
    """A fourth server fails in its own way: the host hears of it by name
    and the local node and the three servers render on (not failed, the
    furnace reads 1, every sample counted)."""
    cleanup = []
    if case == "closed port":
        host = f"127.0.0.1:{closed_port()}"
    elif case == "unresolvable name":
        host = "farm-node.invalid:11878"
    elif case in ("killed", "frozen"):
        victim = ServerProcess()
        cleanup.append(victim.close)
        host = victim.host
    elif case == "busy":
        victim = ServerProcess()
        cleanup.append(victim.close)
        other = socket.create_connection(("127.0.0.1", victim.port), timeout=WAIT)
        cleanup.append(other.close)
        deadline = time.monotonic() + WAIT
        while not victim.busy:
            assert time.monotonic() < deadline
            time.sleep(0.05)
        host = victim.host
    elif case == "garbage":
        host, finish = answering(b"HTTP/1.1 400 Bad Request\r\n\r\n")
        cleanup.append(finish)
    else:
        host, finish = answering(greeting.replace(b"12.2.8", b"12.1.0"))
        cleanup.append(finish)
    try:
        run = Run([s.host for s in farm] + [host]).start(furnace())
        if case in ("killed", "frozen"):
            deadline = time.monotonic() + WAIT
            while not victim.busy or run.shown <= 0:
                assert time.monotonic() < deadline, run.messages
                run.renderer.updateRaw()
                time.sleep(0.1)
            os.kill(victim.process.pid, signal.SIGKILL if case == "killed" else signal.SIGSTOP)
            deadline = time.monotonic() + WAIT
            while not run.told(told):
                assert time.monotonic() < deadline, run.messages
                time.sleep(0.1)
        run.stop_after(2.0)
        assert not run.failed, (run.states, run.messages)
        named = [m for m in run.told(told) if host.split(":")[0] in m[0] + m[1]]
        assert named, run.messages
        run.expect_every_sample_counted()
        expect_furnace(run)
        del run.renderer
    finally:
        for step in cleanup:
            step()


def test_a_server_opens_only_the_files_of_its_roots(farm, tmp_path):
    """A server given a folder of its own renders a scene whose files lie
    there and refuses one whose import lies elsewhere: the host is told the
    file's name, and the farm renders on without that server. A server that
    listens beyond the loopback address opens no file until it is given
    folders."""
    roots = tmp_path / "roots"
    roots.mkdir()
    inside = roots / "furnace.lyxml"
    inside.write_bytes(sd.sample("white_furnace.lyxml").read_bytes())
    inside_doc = sd.document(sd.importing(inside), sd.setup("farm", "camera", "sky", 16, 16, depth=100),
                             setup="farm")
    outside = sd.sample("white_furnace.lyxml").resolve()

    confined = ServerProcess(f"server_file_roots={roots}")
    exposed = ServerProcess("server_listen_address=0.0.0.0", "server_secret=farm secret")
    try:
        run = Run([confined.host], local=False).start(inside_doc, spp=64).wait()
        assert not run.failed and run.raw.SPP() >= 64, run.messages
        expect_furnace(run)
        del run.renderer

        for server, parameters in ((confined, {}), (exposed, {"remote_secret": "farm secret"})):
            run = Run([server.host], parameters=parameters).start(furnace()).stop_after(1.0)
            assert not run.failed, run.messages
            assert run.told(f'"{outside}" lies outside the folders'), run.messages
            assert all(node.startswith(f"net:{server.host}") for node, _, _ in run.told(str(outside)))
            run.expect_every_sample_counted()
            expect_furnace(run)
            del run.renderer

        exposed.set("server_file_roots", str(roots))
        run = Run([exposed.host], local=False, parameters={"remote_secret": "farm secret"})
        run.start(inside_doc, spp=64).wait()
        assert not run.failed and run.raw.SPP() >= 64, run.messages
        del run.renderer
    finally:
        confined.close()
        exposed.close()


@pytest.mark.parametrize("name, value, told", [
    ("num_threads", "four", '"num_threads" is "four", no number of threads'),
    ("server_idle_timeout", "-5", '"server_idle_timeout" is "-5", no number of seconds'),
    ("server_listen_address", "10.0.0.300", 'the listen address "10.0.0.300" is no IPv4 address'),
    ("server_file_roots", "/no/such/folder", 'The file root "/no/such/folder" is no folder'),
])
def test_a_server_setting_it_cannot_use_is_told_when_set(name, value, told):
    heard = []
    gable.onMessage(lambda text, kind: heard.append((text, kind)))
    try:
        server = gable.Server()
        server.setParameter(name, value)
        deadline = time.monotonic() + WAIT
        while not any(told in text and kind >= gable.messageType.Warning for text, kind in heard):
            assert time.monotonic() < deadline, heard
            time.sleep(0.05)
        server.close()
    finally:
        gable.onMessage(None)


def test_a_farm_through_the_c_api(farm):
    """A host on the C API drives a local node and two servers: the furnace
    reads 1 and the result's samples are the renderer's count."""
    lib = sd.c_library()
    lib.gableRendererGetStatistic.restype = ctypes.c_double
    lib.gableRendererGetStatistic.argtypes = [ctypes.c_void_p, ctypes.c_uint]
    lib.gableRendererClearNodes.restype = None
    lib.gableRendererClearNodes.argtypes = [ctypes.c_void_p]
    renderer = ctypes.c_void_p(lib.gableRendererCreate())
    done = threading.Event()
    kept, messages = [], []
    state_type = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int)
    raw_type = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)
    message_type = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int)
    callbacks = (state_type(lambda user, state: state == 0 and done.set()),
                 raw_type(lambda user, raw: kept.append(ctypes.c_void_p(lib.gableRawCopy(raw)))),
                 message_type(lambda user, node, text, kind: messages.append((node, text, kind))))
    lib.gableRendererSetStateChangedCallback(renderer, None, ctypes.cast(callbacks[0], ctypes.c_void_p))
    lib.gableRendererSetFinishedCallback(renderer, None, ctypes.cast(callbacks[1], ctypes.c_void_p))
    lib.gableRendererSetMessageCallback(renderer, None, ctypes.cast(callbacks[2], ctypes.c_void_p))
    lib.gableRendererSetParameterInt(renderer, b"num_threads", 2)
    lib.gableRendererClearNodes(renderer)
    lib.gableRendererAddLocalNode(renderer)
    for server in farm[:2]:
        lib.gableRendererSetParameter(renderer, b"remote_host", server.host.encode())
        lib.gableRendererAddRemoteNode(renderer)
    lib.gableRendererSetHaltCondition(renderer, 0.0, 2000.0, 1)
    data = furnace().encode()
    try:
        deadline = time.monotonic() + 180.0
        while not lib.gableRendererStartData(renderer, data, len(data)):
            assert time.monotonic() < deadline, "the render lock stayed taken"
            time.sleep(0.2)
        assert done.wait(WAIT), messages
        assert len(kept) == 1, messages
        raw = kept[0]
        w, h = lib.gableRawWidth(raw), lib.gableRawHeight(raw)
        spp = lib.gableRawSPP(raw)
        assert spp >= 2000
        assert spp * w * h == pytest.approx(lib.gableRendererGetStatistic(renderer, 1), rel=1e-5)
        q = lib.gableRawGetQuantityID(b"sceneradiance")
        radiance = np.array([[lib.gableRawGetLightQuantity(raw, 0, x, y, q) for x in range(w)] for y in range(h)])
        sd.expect_within_sigma(sd.block_means(radiance, 4), 1.0, label="C API farm furnace", floor=1e-4)
        assert not [m for m in messages if m[2] >= int(gable.messageType.Error)], messages
    finally:
        for raw in kept:
            lib.gableRawRelease(ctypes.byref(raw))
        lib.gableRendererRelease(ctypes.byref(renderer))
