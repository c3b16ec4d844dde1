"""Working sessions: a script (or a host program on the engine's C API)
keeps its renderers for many renderings in one process. It renders, reads
the result, edits the document or the files it refers to and renders again;
it keeps a second renderer beside the first, stops in the middle and starts
again. Each result must be its own document's (size, instrument, channels
and physical values: pi under the uniform sky's irradiance plane, 1 in the
white furnace, the Cornell box's light colour), the statistics must be the
current rendering's, the states must come in order, and the renderers must
give back the process's file descriptors, threads and memory."""

import ctypes
import os
import pathlib
import threading
import time
import weakref

import numpy as np
import pytest

import scenedoc as sd
from test_cornell import LIGHT
from test_python_scene import quad_mesh
from transportcheck import ortho
from lyric import gable

R = gable.Renderer
RUNNING, PAUSED, STOPPING, FAILED, IDLE = 1, 2, 3, 4, 0
FRONTS = ("python", "c")
QUANTITIES = {"sceneradiance": gable.Raw.quantity.SceneRadiance,
              "sensorirradiance": gable.Raw.quantity.SensorIrradiance}
# The statistics a session reads when its rendering reports that it runs.
FIGURES = {"time": 0, "samples": 1, "spp": 2}


class Rendered:
    """What a final result held: its size, channel names, instrument and
    the pixels (width, height, channels) of the light quantities that its
    instrument gives."""

    def __init__(self, width, height, names, instrument, spp, pixels):
        self.width, self.height, self.names = width, height, names
        self.instrument, self.spp, self.pixels = instrument, spp, pixels


class Log:
    """What the callbacks of one session heard, filled on engine threads.
    It holds no reference to its renderer, so that a dropped session is
    released at once."""

    def __init__(self):
        self.lock = threading.Lock()
        self.clear()

    def clear(self):
        with self.lock:
            self.states, self.messages, self.results, self.figures = [], [], [], []
            self.idle, self.updated = threading.Event(), threading.Event()

    def on_state(self, state, figures):
        with self.lock:
            self.states.append(int(state))
            if int(state) == RUNNING and not self.figures:
                self.figures.append(figures)
        if int(state) == IDLE:
            self.idle.set()

    def on_message(self, text, kind):
        with self.lock:
            self.messages.append((text, int(kind)))

    def errors(self):
        with self.lock:
            return [text for text, kind in self.messages if kind >= int(gable.messageType.Error)]


class PythonSession:
    front = "python"

    def __init__(self, threads=2):
        self.renderer = renderer = R()
        self.log = log = Log()
        held = weakref.ref(renderer)

        def figures():
            r = held()
            return {name: r.getStatistic(R.stat_type(i)) for name, i in FIGURES.items()} if r else {}

        renderer.onChange(lambda state: log.on_state(state, figures()))
        renderer.onFinish(lambda raw: log.results.append(raw.copy()))
        renderer.onUpdate(lambda raw: log.updated.set())
        renderer.onMessage(lambda node, text, kind: log.on_message(text, kind))
        renderer.setParameter("num_threads", sd.render_threads(threads))
        sd.seed_renderer(renderer)
        renderer.addLocalNode()

    def halt(self, time_limit, spp, pause=False):
        self.renderer.setHaltCondition(time_limit, spp, R.halt_cond.pauses if pause else R.halt_cond.stops)

    def begin(self, doc):
        self.log.clear()
        data = doc.encode() if isinstance(doc, str) else doc
        return self.renderer.startData(data, len(data))

    def begin_file(self, path, setup):
        self.log.clear()
        self.renderer.setParameter("setup", setup)
        return self.renderer.start(str(path))

    def begin_scene(self, scene):
        self.log.clear()
        return self.renderer.start(scene)

    def pause(self, paused):
        return self.renderer.togglePause(paused)

    def stop(self):
        self.renderer.stop()

    def statistic(self, name):
        return self.renderer.getStatistic(R.stat_type(FIGURES[name]))

    def result(self):
        raw = self.log.results[-1]
        count = raw.channelCount()
        pixels = {}
        for name, q in QUANTITIES.items() if count else ():
            try:
                pixels[name] = raw.pixels(q).astype(np.float64)
            except ValueError:  # a quantity the result's instrument does not give
                pass
        return Rendered(raw.width(), raw.height(), [raw.channelName(i) for i in range(count)],
                        raw.getInstrumentName(), raw.SPP(), pixels)

    def release(self):
        # The callbacks hold no reference to it: this is the last one.
        self.renderer = None


_P = ctypes.c_void_p
_UPDATE = ctypes.CFUNCTYPE(None, _P, _P)


def c_api():
    lib = sd.c_library()
    for name, result, arguments in (
            ("gableRendererTogglePause", ctypes.c_bool, [_P, ctypes.c_bool]),
            ("gableRendererGetStatistic", ctypes.c_double, [_P, ctypes.c_uint]),
            ("gableRendererStart", ctypes.c_bool, [_P, ctypes.c_char_p]),
            ("gableRendererSetParameter", None, [_P, ctypes.c_char_p, ctypes.c_char_p]),
            ("gableRendererSetUpdateCallback", None, [_P, _P, _P]),
            ("gableRawGetInstrumentName", ctypes.c_char_p, [_P])):
        function = getattr(lib, name)
        function.restype, function.argtypes = result, arguments
    return lib


class CSession:
    """The same session on the engine's C API, as a host program drives it."""
    front = "c"

    def __init__(self, threads=2):
        self.lib = lib = c_api()
        self.handle = handle = ctypes.c_void_p(lib.gableRendererCreate())
        self.log = log = Log()

        def on_state(user, state):
            log.on_state(state, {name: lib.gableRendererGetStatistic(handle, i) for name, i in FIGURES.items()})

        def on_finish(user, raw):
            log.results.append(ctypes.c_void_p(lib.gableRawCopy(raw)))

        def on_message(user, node, text, kind):
            log.on_message((text or b"").decode(errors="replace"), kind)

        # Kept alive as long as the renderer that calls them.
        self.callbacks = (sd._STATE(on_state), sd._RAW(on_finish), _UPDATE(lambda user, raw: log.updated.set()),
                          sd._MESSAGE(on_message))
        for setter, callback in zip(("StateChanged", "Finished", "Update", "Message"), self.callbacks):
            getattr(lib, f"gableRendererSet{setter}Callback")(handle, None, ctypes.cast(callback, _P))
        lib.gableRendererSetParameterInt(handle, b"num_threads", sd.render_threads(threads))
        sd.seed_renderer_c(lib, handle)
        lib.gableRendererAddLocalNode(handle)

    def halt(self, time_limit, spp, pause=False):
        self.lib.gableRendererSetHaltCondition(self.handle, time_limit, spp, 0 if pause else 1)

    def forget_results(self):
        """Releases the copies of the results, as a host does once it has
        read them."""
        for raw in self.log.results:
            self.lib.gableRawRelease(ctypes.byref(raw))
        self.log.clear()

    def begin(self, doc):
        self.forget_results()
        data = doc.encode() if isinstance(doc, str) else doc
        return self.lib.gableRendererStartData(self.handle, data, len(data))

    def begin_file(self, path, setup):
        self.forget_results()
        self.lib.gableRendererSetParameter(self.handle, b"setup", setup.encode())
        return self.lib.gableRendererStart(self.handle, str(path).encode())

    def pause(self, paused):
        return self.lib.gableRendererTogglePause(self.handle, paused)

    def stop(self):
        self.lib.gableRendererStop(self.handle)

    def statistic(self, name):
        return self.lib.gableRendererGetStatistic(self.handle, FIGURES[name])

    def result(self):
        lib, raw = self.lib, self.log.results[-1]
        w, h, n = lib.gableRawWidth(raw), lib.gableRawHeight(raw), lib.gableRawChannelCount(raw)
        pixels = {}
        if n:
            for name in QUANTITIES:
                q = lib.gableRawGetQuantityID(name.encode())
                pixels[name] = np.array([[[lib.gableRawGetLightQuantity(raw, c, x, y, q) for c in range(n)]
                                          for y in range(h)] for x in range(w)], dtype=np.float64)
        return Rendered(w, h, [lib.gableRawChannelName(raw, c).decode() for c in range(n)],
                        (lib.gableRawGetInstrumentName(raw) or b"").decode(), lib.gableRawSPP(raw), pixels)

    def release(self):
        self.forget_results()
        if self.handle:
            self.lib.gableRendererRelease(ctypes.byref(self.handle))


SESSIONS = {"python": PythonSession, "c": CSession}


@pytest.fixture
def sessions():
    """Makes sessions of a front end; releases them at the end of the test."""
    made = []

    def make(front, threads=2):
        session = SESSIONS[front](threads)
        made.append(session)
        return session

    yield make
    for session in made:
        session.stop()
        wait_until(lambda: session.log.states[-1:] in ([], [IDLE]), 30)
        session.release()


def wait_until(predicate, limit=60.0):
    deadline = time.monotonic() + limit
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def finish(session, limit=120.0):
    """The result of the session's rendering, once it has ended."""
    assert session.log.idle.wait(limit), f"the rendering did not end; states {session.log.states}"
    # The finished callback comes before the idle state.
    assert len(session.log.results) == 1, session.log.states
    return session.result()


# ---------------------------------------------------------------------------
# The documents of a session, each with what its result must hold.


class Case:
    def __init__(self, doc, size, names, instrument, check):
        self.doc, self.size, self.names, self.instrument, self.check = doc, size, names, instrument, check

    def expect(self, rendered, label):
        assert (rendered.width, rendered.height) == self.size, label
        assert rendered.names == self.names, label
        assert rendered.instrument == self.instrument, label
        self.check(rendered, label)


def uniform(quantity, expected, block):
    def check(rendered, label):
        sd.expect_within_sigma(sd.block_means(rendered.pixels[quantity][:, :, 0], block), expected, label=label)
    return check


def cornell_light(rendered, label):
    """The light seen straight on has the colour of RGB (17, 12, 4)."""
    xyz = rendered.pixels["sceneradiance"]
    rgb = sd.xyz_to_linear_srgb(xyz)
    # The pixels wholly inside the light at 64 x 64.
    light = rgb[28:36, 8:10].reshape(-1, 3).mean(axis=0)
    assert np.all(np.abs(light / light[1] - LIGHT / LIGHT[1]) < 0.02), f"{label}: {light}"


IRRADIANCE = Case(sd.document(sd.importing(sd.sample("irradiance_plane.lyxml")), setup="main"), (32, 32), ["E"],
                  "map", uniform("sensorirradiance", np.pi, 4))
# The furnace's balls touch one another and the floor: an eye path that
# strays into the crevice by a contact point bounces there many times, and
# paths cut at 64 vertices read the sky 6.4e-5 low (30 seeds, every one
# low, 20 standard errors); at the default eye depth of 256 vertices no
# loss shows (-3e-6, within its error of 5e-6).
FURNACE = Case(sd.document(sd.importing(sd.sample("white_furnace.lyxml")),
                           sd.setup("e2e", "camera", "sky", 32, 32, depth=255), setup="e2e"),
               (32, 32), ["E"], "camera", uniform("sceneradiance", 1.0, 8))
CORNELL = Case(sd.document(sd.importing(sd.sample("cornell_box.lyxml")),
                           sd.setup("e2e", "camera", "black", 64, 64, depth=8), setup="e2e"),
               (64, 64), ["X", "Y", "Z"], "camera", cornell_light)
MISSING = sd.document('<import path="/nonexistent/folder/missing-scene.lyxml"/>')
SPP = sd.spp(16, quick_divisor=4)


@pytest.mark.parametrize("front", FRONTS)
def test_one_renderer_renders_each_document_in_turn(front, sessions):
    """One renderer, started again and again: every result is the one of its
    document, a document that fails to load in between fails on its own, and
    the statistics that the running state comes with start afresh."""
    session = sessions(front)
    session.halt(60, SPP)
    turns = [("irradiance", IRRADIANCE), ("missing", None), ("furnace", FURNACE), ("cornell", CORNELL),
             ("irradiance again", IRRADIANCE)]
    for label, case in turns:
        assert session.begin(case.doc if case else MISSING), label
        # Read at once, before the rendering has published any figure.
        at_start = {name: session.statistic(name) for name in FIGURES}
        rendered = finish(session)
        log = session.log
        if case is None:
            assert log.states == [RUNNING, STOPPING, FAILED, IDLE], label
            assert any("missing-scene.lyxml" in text for text in log.errors()), log.messages
            assert rendered.names == [] and rendered.pixels == {}
            continue
        assert log.states == [RUNNING, STOPPING, IDLE], label
        assert log.errors() == [], label
        case.expect(rendered, label)
        assert rendered.spp > SPP
        # The previous rendering's figures are not this one's progress.
        assert at_start == dict.fromkeys(FIGURES, 0.0), f"{label}: {at_start}"
        assert log.figures == [dict.fromkeys(FIGURES, 0.0)], f"{label}: {log.figures}"


def texture_floor(picture):
    """An orthographic camera that sees only a floor whose albedo is the
    picture (under the document's sky)."""
    material = (f'<material type="generic" name="m"><filtershader type="texture" name="diffuse">'
                f'{sd.file_image(picture)}</filtershader></material>')
    data = ('<vertices>-0.5 -0.5 0 0.5 -0.5 0 0.5 0.5 0 -0.5 0.5 0</vertices><normals>0 0 1</normals>'
            '<numuvsets value="1"/><uvs>0 0 1 0 1 1 0 1</uvs>'
            '<tris type="vnu">0 1 2 0 0 0 0 1 2 0 2 3 0 0 0 0 2 3</tris>')
    return (ortho("orthocam", "0 0 1", "0 0 -1", 0.5, resolution=2) + material
            + f'<geometry type="mesh" name="floor"><data>{data}</data></geometry>' + sd.instance("floor", material="m"))


def srgb_decode(code):
    x = code / 255
    return x / 12.92 if x < 0.04045 else ((x + 0.055) / 1.055) ** 2.4


@pytest.mark.parametrize("front", FRONTS)
def test_files_rewritten_between_renders_are_read_again(front, sessions, tmp_path):
    """The document refers to a picture (the floor's albedo) and imports a
    document (the sky): both rewritten on disk between two renderings of the
    same renderer, the next rendering sees the new files, whether the
    document comes as bytes or by its path. The floor under a uniform sky
    sends back albedo times the sky's radiance. A file that has gone, or
    become damaged, fails the next rendering."""
    picture, part, whole = tmp_path / "albedo.png", tmp_path / "sky.lyxml", tmp_path / "scene.lyxml"
    whole.write_text(sd.document(texture_floor(picture), sd.importing(part),
                                 sd.setup(instrument="cam", width=2, height=2, depth=2), setup="main"))

    def rewrite(code, radiance):
        sd.write_png(picture, [[[code] * 3]])
        part.write_text(sd.document(sd.uniform_sky(radiance=radiance,
                                                   spectrum=sd.uniform_spectrum("spectrum", 1.0))))

    session = sessions(front)
    session.halt(60, sd.spp(64))
    measured = []
    for code, radiance, by_path in ((255, 1.0, False), (128, 2.0, False), (255, 0.5, True), (64, 1.0, True)):
        rewrite(code, radiance)
        started = session.begin_file(whole, "main") if by_path else session.begin(whole.read_text())
        assert started
        rendered = finish(session)
        assert session.log.errors() == []
        measured.append((srgb_decode(code) * radiance, rendered.pixels["sceneradiance"][:, :, 0].mean()))
    # Radiance is linear in the albedo and in the sky's radiance.
    (reference, white), others = measured[0], measured[1:]
    for expected, value in others:
        assert value / white == pytest.approx(expected / reference, rel=0.01), measured

    # A file gone or damaged since the last rendering fails the next one,
    # naming the file, rather than rendering what it held before.
    picture.unlink()
    for broken in (picture, part):
        assert session.begin(whole.read_text())
        rendered = finish(session)
        assert session.log.states == [RUNNING, STOPPING, FAILED, IDLE], broken
        assert rendered.names == []
        assert any(str(broken) in text for text, kind in session.log.messages), session.log.messages
        # Then the picture is back and the sky's document damaged.
        sd.write_png(picture, [[[255] * 3]])
        part.write_text("<lyricroot")


@pytest.mark.parametrize("front", FRONTS)
def test_a_paused_renderer_leaves_the_machine_to_another(front, sessions):
    """Two renderers of one process take turns: the second cannot start
    while the first renders; it can once the first has paused, and the
    first cannot resume until the second has ended. Each result is its own
    document's, the paused one's after it resumed too. Stopping a paused
    renderer leaves the other rendering on."""
    first, second = sessions(front), sessions(front)
    first.halt(2.0, 0)
    second.halt(60, SPP)
    assert first.begin(FURNACE.doc)
    assert first.log.updated.wait(60)
    assert second.begin(IRRADIANCE.doc) is False
    assert second.log.states == []
    assert first.pause(True) is True
    assert wait_until(lambda: first.log.states[-1:] == [PAUSED])

    assert second.begin(IRRADIANCE.doc) is True
    assert wait_until(lambda: RUNNING in second.log.states)
    assert first.pause(False) is False
    IRRADIANCE.expect(finish(second), "the second, while the first paused")
    assert first.log.states == [RUNNING, PAUSED]

    assert first.pause(False) is True
    FURNACE.expect(finish(first), "the first, resumed")
    assert first.log.states == [RUNNING, PAUSED, RUNNING, STOPPING, IDLE]

    first.halt(60, 0)
    assert first.begin(FURNACE.doc)
    assert first.log.updated.wait(60)
    assert first.pause(True)
    assert wait_until(lambda: first.log.states[-1:] == [PAUSED])
    assert second.begin(CORNELL.doc)
    assert wait_until(lambda: RUNNING in second.log.states)
    first.stop()
    # A rendering stopped while paused ends with what it had.
    FURNACE.expect(finish(first), "the first, stopped while paused")
    assert first.log.states == [RUNNING, PAUSED, STOPPING, IDLE]
    CORNELL.expect(finish(second), "the second, beside a stopped first")
    assert second.log.states == [RUNNING, STOPPING, IDLE]
    assert first.log.errors() == [] and second.log.errors() == []


@pytest.mark.parametrize("front", FRONTS)
def test_a_rendering_paused_as_it_starts_renders_only_once_resumed(front, sessions):
    """A pause right after the start, before the scene has loaded, holds
    the rendering once it is ready: it takes no more samples until the
    resume, and the render lock it gave up lets another renderer render
    meanwhile."""
    first, second = sessions(front), sessions(front)
    first.halt(1.5, 0)
    second.halt(60, SPP)
    assert first.begin(CORNELL.doc)
    assert first.pause(True)
    assert wait_until(lambda: first.log.states[-1:] == [PAUSED])
    assert second.begin(IRRADIANCE.doc)
    IRRADIANCE.expect(finish(second), "beside a first paused as it started")
    # Its figures are refreshed every second, paused or not. The moment
    # between its node's start and its pause may give a few samples: its
    # threads finish the runs they are in, which on a busy machine can take
    # past the other rendering's end. Once they have, it takes no more.
    def settled():
        before = first.statistic("samples")
        time.sleep(1.2)
        return first.statistic("samples") == before
    assert wait_until(settled, 30), "the paused rendering kept counting samples"
    held = first.statistic("samples")
    time.sleep(1.2)
    assert first.statistic("samples") == held
    assert first.pause(False)
    CORNELL.expect(finish(first), "resumed")
    assert first.log.states == [RUNNING, PAUSED, RUNNING, STOPPING, IDLE]


@pytest.mark.parametrize("front", FRONTS)
def test_stopping_in_the_middle_and_starting_again(front, sessions):
    """A rendering stopped in the middle (or at once) ends through stopping
    with what it had; the next start renders the next document in full. A
    halt condition set once pauses every rendering that reaches it, not only
    the first."""
    session = sessions(front)
    session.halt(600, 0)
    assert session.begin(FURNACE.doc)
    assert session.log.updated.wait(60)
    session.stop()
    rendered = finish(session)
    assert session.log.states == [RUNNING, STOPPING, IDLE]
    FURNACE.expect(rendered, "stopped after its first image")

    assert session.begin(FURNACE.doc)
    session.stop()
    assert session.log.idle.wait(60)
    assert session.log.states == [RUNNING, STOPPING, IDLE]

    session.halt(60, SPP)
    assert session.begin(IRRADIANCE.doc)
    rendered = finish(session)
    assert session.log.states == [RUNNING, STOPPING, IDLE]
    IRRADIANCE.expect(rendered, "after the stops")
    assert rendered.spp > SPP

    session.halt(0, SPP, pause=True)
    for label, case in (("irradiance", IRRADIANCE), ("furnace", FURNACE)):
        assert session.begin(case.doc)
        assert wait_until(lambda: session.log.states[-1:] == [PAUSED], 30), f"{label}: {session.log.states}"
        session.stop()
        rendered = finish(session)
        assert session.log.states == [RUNNING, PAUSED, STOPPING, IDLE], label
        case.expect(rendered, label)
        assert rendered.spp > SPP


def process_counts():
    """Open file descriptors and threads of this process, and its resident
    memory in MB."""
    pages = int(pathlib.Path("/proc/self/statm").read_text().split()[1])
    return (len(os.listdir("/proc/self/fd")), len(os.listdir("/proc/self/task")),
            pages * os.sysconf("SC_PAGE_SIZE") / 1e6)


def test_many_renderings_leak_neither_descriptors_threads_nor_memory(sessions):
    """Twenty renderings in one process, on kept renderers and on renderers
    made and released for one rendering each, through both front ends: the
    process keeps as many file descriptors and threads as before, and its
    memory settles."""
    doc = CORNELL.doc

    def one(session):
        session.halt(60, 0)
        assert session.begin(doc)
        assert session.log.updated.wait(60)
        session.stop()
        rendered = finish(session)
        assert rendered.names == CORNELL.names and rendered.spp > 0

    kept = {front: sessions(front) for front in FRONTS}
    for front in FRONTS:  # what the first renderings set up for good
        one(kept[front])
        fresh = SESSIONS[front]()
        one(fresh)
        fresh.release()
    before = process_counts()
    for turn in range(5):
        for front in FRONTS:
            one(kept[front])
            fresh = SESSIONS[front]()
            one(fresh)
            fresh.release()
    del fresh
    # A released renderer's threads are joined; the engine's log thread may
    # take a moment over the last messages.
    assert wait_until(lambda: process_counts()[:2] == before[:2], 10), (before, process_counts())
    if not sd.QUICK:
        # The sanitizer keeps freed memory aside for a while, so only the
        # plain build's memory says anything.
        assert process_counts()[2] - before[2] < 40.0, (before, process_counts())


def test_a_python_built_scene_edited_between_renders(tmp_path):
    """A scene built with the node classes, rendered, edited through the
    nodes the scene handed back, saved, loaded, edited again: each rendering
    shows the edits made before it, and only those of its own scene."""
    nodes = gable.nodes

    def linked(cls, name, target):
        link = cls(name)
        link.setTarget(target)
        return link

    def sky(name, radiance):
        node = nodes.environment.Uniform(name)
        node.setNormalize("avgrad")
        node.setValue(radiance)
        return node

    scene = nodes.Scene("session")
    # Wherever it looks, the camera sees only the sky.
    cam = nodes.instrument.Idealrectcam("cam")
    cam.setSensor(nodes.sensor.Energy("sensor"))
    cam_in = scene.add(cam)
    sky_in = scene.add(sky("sky", 1.0))
    setup = nodes.setup.Default("main")
    setup.setXresolution(4)
    setup.setYresolution(3)
    setup.setLightpathdepth(1)
    setup.setInstrument(linked(nodes.instrument.Linked, "instrument", "cam"))
    setup.setEnvironment(linked(nodes.environment.Linked, "environment", "sky"))
    setup_in = scene.add(setup)
    scene.setActiveSetup("main")

    session = PythonSession()
    session.halt(60, sd.spp(50))

    def render(what, label):
        started = session.begin_scene(what) if isinstance(what, nodes.Scene) else session.begin_file(what, "")
        assert started, label
        rendered = finish(session)
        assert session.log.errors() == [], label
        return rendered

    def radiance(rendered, channel=0):
        return rendered.pixels["sceneradiance"][:, :, channel]

    def luminance_of(rendered):
        # The sky's wavelengths are drawn at random: Y varies a little
        # from pixel to pixel, where the energy sensor's band sum does not.
        return float(radiance(rendered, 1).mean())

    # A camera that sees only a uniform sky measures its radiance (within
    # what the samples make of the lens law over each wide pixel: 1e-4 at
    # some hundreds per pixel, which a busy machine's sanitizer build may
    # not reach).
    rendered = render(scene, "built")
    assert (rendered.width, rendered.height, rendered.names) == (4, 3, ["E"])
    assert np.allclose(radiance(rendered), 1.0, rtol=1e-3)
    sky("sky", 5.0)  # a node outside the scene changes nothing
    sky_in.setValue(2.0)
    setup_in.setXresolution(6)
    rendered = render(scene, "sky and width edited")
    assert (rendered.width, rendered.height) == (6, 3)
    assert np.allclose(radiance(rendered), 2.0, rtol=1e-3)

    cam_in.setSensor(nodes.sensor.Ciexyz("sensor"))
    luminance = luminance_of(render(scene, "ciexyz sensor"))
    [found] = scene.findNodes(name="sky")
    found.setValue(0.5)
    rendered = render(scene, "sky found and edited")
    assert rendered.names == ["X", "Y", "Z"]
    assert luminance_of(rendered) == pytest.approx(luminance / 4, rel=1e-3)

    scene.add(sky("bright", 4.0))
    setup_in.setEnvironment(linked(nodes.environment.Linked, "environment", "bright"))
    assert scene.remove(found)
    assert luminance_of(render(scene, "other sky")) == pytest.approx(luminance * 2, rel=1e-3)

    # A black wall across the camera's view (it looks along +x), then moved
    # out of it through the instance the scene holds.
    black = nodes.material.Generic("black")
    black.setBsdf(nodes.bsdf.Black("bsdf"))
    scene.add(black)
    scene.add(quad_mesh("wall", [(2, 50, -50), (2, -50, -50), (2, -50, 50), (2, 50, 50)]), keepOriginal=False)
    wall = nodes.Instance()
    wall.setGeometryName("wall")
    wall.setMaterial(linked(nodes.material.Linked, "material", "black"))
    scene.add(wall)
    assert np.all(radiance(render(scene, "behind a black wall"), 1) == 0.0)
    [held] = scene.getInstances()
    moved = held.getTransform()
    moved[:3, 3] = (-10, 0, 0)
    held.setTransform(moved)
    assert luminance_of(render(scene, "the wall moved behind")) == pytest.approx(luminance * 2, rel=1e-3)

    path = tmp_path / "saved.lybin"
    with open(path, "wb") as f:
        scene.write(f, nodes.Scene.LYBIN)
    loaded = nodes.Scene("loaded")
    assert loaded.read(str(path))
    loaded.findNodes(name="bright")[0].setValue(8.0)
    assert luminance_of(render(loaded, "loaded and edited")) == pytest.approx(luminance * 4, rel=1e-3)
    assert luminance_of(render(scene, "the first scene")) == pytest.approx(luminance * 2, rel=1e-3)
    with open(path, "wb") as f:
        loaded.write(f, nodes.Scene.LYBIN)
    assert luminance_of(render(path, "saved again, by its path")) == pytest.approx(luminance * 4, rel=1e-3)
    session.release()
