"""A lighting engineer's fourth tour, the one who scripts: studies that load
a scene once, change it through the Python module between renderings and
read the numbers, on a bench of a small bulb of flux P (a black ball
emitting from its surface, black night around) h over a large floor of
reflectance rho:

- a sweep of the bulb's power, its height and the floor's reflectance, on
  one kept renderer: the floor's irradiance under the bulb reads
  E = P h / (4 pi r^3) at every pixel of an illuminance meter (linear in P,
  the inverse square and the cosine in h), the floor's radiance seen by an
  orthographic camera rho E / pi; the result's size, instrument and values
  are each time those of the scene as it stands, never the last one's;
- a few hundred small renderings in one process, some stopped at once or
  midway: the next reads its own power, and the process keeps its file
  descriptors, threads and memory;
- two renderers started from two Python threads at once (one renders, the
  other is told the machine is busy), and a rendering that goes on while
  the script edits its scene and another: each reads the scene as it stood
  at its start, and the script's other threads run meanwhile;
- the mistakes a script makes (a choice the parameter lacks, a value out of
  range, an edit that breaks a link, a node or a result used after it is
  gone): each raises or reaches the host's callbacks, and the mended scene
  renders right;
- the power sweep through the engine's C API, one kept renderer handle
  rendering one document after another.
"""

import ctypes
import gc
import os
import threading
import time

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable

RENDERS_STOP_AT_COUNT = True

nodes = gable.nodes
R = gable.Renderer
RUNNING, STOPPING, FAILED, IDLE = 1, 3, 4, 0
IRRADIANCE, RADIANCE = gable.Raw.quantity.SceneIrradiance, gable.Raw.quantity.SceneRadiance

POWER, HEIGHT, RHO = 10.0, 1.0, 0.5
# The meter's and the camera's field: a square of 0.2 m under the bulb,
# n x n pixels.
FIELD = 0.2
BENCH = f"""<?xml version="1.0"?>
<lyricroot version="{sd.VERSION}">
  <material type="generic" name="bulb"><bsdf type="black" name="bsdf"/>
    <emitter type="lambertian" name="emitter" metric="custom" quantity="enerflux" value="{POWER}"/></material>
  <material type="generic" name="floor"><filtershader type="constant" name="diffuse" value="{RHO}"/></material>
  <geometry type="sphere" name="ball" radius="0.01"/>
  <geometry type="mesh" name="panel"><data>
    <vertices>-20 -20 0  20 -20 0  20 20 0  -20 20 0</vertices><normals>0 0 1  0 0 1  0 0 1  0 0 1</normals>
    <tris type="v">0 1 2  0 2 3</tris></data></geometry>
  <instance geometry="ball" material="bulb"><transform type="translate" values="0 0 {HEIGHT}"/></instance>
  <instance geometry="panel" material="floor"/>
  <instrument type="irradorthoview" name="meter" pos="0 0 0.001" forwards="0 0 -1" up="0 1 0" pixelfilter="box"
              width="{FIELD}" height="{FIELD}"><sensor type="energy" name="sensor"/></instrument>
  <instrument type="orthocam" name="camera" pos="0 0 0.001" forwards="0 0 -1" up="0 1 0" pixelfilter="box"
              width="{FIELD}" height="{FIELD}"><sensor type="energy" name="sensor"/></instrument>
  <environment type="black" name="night"/>
  <setup type="default" name="meter" xresolution="4" yresolution="4" lightpathdepth="1" backpathdepth="2">
    <instrument type="linked" name="instrument" target="meter"/>
    <environment type="linked" name="environment" target="night"/></setup>
  <setup type="default" name="camera" xresolution="3" yresolution="3" lightpathdepth="1" backpathdepth="2">
    <instrument type="linked" name="instrument" target="camera"/>
    <environment type="linked" name="environment" target="night"/></setup>
  <prm defaultsetup="meter"/>
</lyricroot>
"""
SPP = sd.spp(256, quick_divisor=4)


def expected_irradiance(power, height, width, height_px):
    """E = P h / (4 pi r^3) averaged over each pixel's square of the floor
    (x from the left, y from the top as Raw.pixels gives them; the field is
    symmetric, so the orientation does not matter), by a midpoint rule
    fine enough for 1e-6."""
    k = 64
    xs = (np.arange(width * k) + 0.5) / (width * k) * FIELD - FIELD / 2
    ys = (np.arange(height_px * k) + 0.5) / (height_px * k) * FIELD - FIELD / 2
    x, y = np.meshgrid(xs, ys, indexing="ij")
    e = power * height / (4 * np.pi * (x * x + y * y + height * height) ** 1.5)
    return e.reshape(width, k, height_px, k).mean(axis=(1, 3))


def expect_ratio(measured, expected, label):
    """Each pixel over its expected value: independent estimates of 1."""
    ratios = np.asarray(measured, dtype=np.float64) / expected
    sd.expect_within_sigma(ratios.ravel(), 1.0, label=label)


class Session:
    """One renderer a script keeps for its study: it starts the scene (a
    Scene object or document bytes), stops it once it holds `spp` samples
    a pixel (or at once, or after its first picture) and hands back what
    the rendering gave: the final result (a copy), the states and the
    renderer's messages."""

    def __init__(self, threads=1):
        self.renderer = renderer = R()
        self.lock = threading.Lock()
        self.idle, self.shown = threading.Event(), [0.0]
        self.states, self.results, self.messages = [], [], []

        def changed(state):
            with self.lock:
                self.states.append(int(state))
            if int(state) == IDLE:
                self.idle.set()

        renderer.onChange(changed)
        renderer.onFinish(lambda raw: self.results.append(raw.copy()))
        renderer.onUpdate(lambda raw: self.shown.__setitem__(0, raw.SPP()))
        renderer.onMessage(lambda node, text, kind: self.messages.append((int(kind), text)))
        renderer.setParameter("num_threads", sd.render_threads(threads))
        sd.seed_renderer(renderer)
        renderer.addLocalNode()
        renderer.setHaltCondition(120, 0, R.halt_cond.stops)

    def begin(self, what):
        self.idle.clear()
        self.shown[0] = 0.0
        self.states, self.results, self.messages = [], [], []
        return self.renderer.start(what) if isinstance(what, nodes.Scene) else self.renderer.startData(what, len(what))

    def wait(self, spp):
        """Stops the rendering once an intermediate result holds `spp`
        samples a pixel (0: at once); the final result, None when there is
        none."""
        deadline = time.monotonic() + 120
        while spp and self.shown[0] < spp and not self.idle.is_set():
            assert time.monotonic() < deadline, f"no {spp} samples a pixel; states {self.states}"
            self.renderer.updateRaw()
            time.sleep(0.02)
        self.renderer.stop()
        assert self.idle.wait(60), f"the rendering did not end; states {self.states}"
        return self.results[-1] if self.results else None

    def render(self, what, spp=SPP):
        assert self.begin(what)
        raw = self.wait(spp)
        assert self.states == [RUNNING, STOPPING, IDLE], (self.states, self.messages)
        assert raw.SPP() >= spp
        return raw


@pytest.fixture
def bench():
    scene = nodes.Scene("bench")
    assert scene.readBytes(BENCH.encode())
    return scene


def one(found):
    assert len(found) == 1, found
    return found[0]


def test_a_sweep_of_power_height_and_reflectance_in_one_loaded_scene(bench):
    session = Session()
    emitter = one(bench.findNodes(name="emitter"))
    floor = one(bench.findNodes(type_name="constant", name="diffuse"))
    ball = one([i for i in bench.getInstances() if i.geometryName() == "ball"])
    meter = one(bench.findNodes(class_name="setup", name="meter"))
    at = ball.getTransform()

    def place(height):
        at[:3, 3] = (0, 0, height)
        ball.setTransform(at)

    # (power, height, setup, reflectance, meter's width): each rendering
    # changes one thing of the one before.
    steps = [(10, 1, "meter", 0.5, 4), (40, 1, "meter", 0.5, 4), (2.5, 1, "meter", 0.5, 4),
             (10, 2, "meter", 0.5, 4), (10, 0.5, "meter", 0.5, 4), (10, 0.5, "camera", 0.5, 4),
             (10, 0.5, "camera", 0.2, 4), (10, 1, "camera", 0.8, 4), (10, 1, "meter", 0.8, 6)]
    for power, height, setup, rho, width in steps:
        label = f"P {power} W, h {height} m, {setup}, rho {rho}, width {width}"
        emitter.setValue(power)
        place(height)
        floor.setValue(rho)
        meter.setXresolution(width)
        bench.setActiveSetup(setup)
        raw = session.render(bench)
        size = (width, 4) if setup == "meter" else (3, 3)
        assert (raw.width(), raw.height(), raw.getInstrumentName()) == (*size, setup), label
        e = expected_irradiance(power, height, *size)
        if setup == "meter":
            expect_ratio(raw.pixels(IRRADIANCE)[:, :, 0], e, label)
        else:
            expect_ratio(raw.pixels(RADIANCE)[:, :, 0], rho * e / np.pi, label)


def process_counts():
    """Open file descriptors, threads, and resident memory in MB."""
    rss = next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmRSS:"))
    return len(os.listdir("/proc/self/fd")), len(os.listdir("/proc/self/task")), rss / 1024


def test_hundreds_of_renderings_some_cancelled_leak_nothing(bench):
    """Every fifth rendering is stopped at once (it ends without a picture,
    an empty result, unless its scene was ready by then) and every fifth
    after it midway, at its first picture; the one after each reads its
    own power."""
    gc.collect()  # the renderers earlier tests dropped, joined before counting
    session = Session()
    emitter = one(bench.findNodes(name="emitter"))
    e = expected_irradiance(1.0, HEIGHT, 4, 4)
    count = 40 if sd.QUICK else 200
    for turn in range(count):
        if turn == count // 4:
            before = process_counts()
        power = 1 + turn % 7
        emitter.setValue(power)
        assert session.begin(bench)
        kind = turn % 5
        raw = session.wait(0 if kind == 1 else 1 if kind == 2 else 4)
        assert session.states[0] == RUNNING and session.states[-2:] == [STOPPING, IDLE], (turn, session.states)
        if kind == 1 and raw.width() == 0:  # stopped before its scene was ready: nothing to read
            assert raw.SPP() == 0, turn
            continue
        # A rendering stopped at once that was ready all the same (a busy
        # machine between the start and the stop) holds its first runs.
        assert (raw.width(), raw.height()) == (4, 4), turn
        expect_ratio(raw.pixels(IRRADIANCE)[:, :, 0], power * e, f"rendering {turn}, {power} W")
    del raw
    after = process_counts()
    assert after[:2] == before[:2], (before, after)
    if not sd.QUICK:  # the sanitizer keeps freed memory aside
        assert after[2] - before[2] < 4.0, (before, after)


def test_two_threads_start_at_once_and_a_script_edits_while_it_renders(bench):
    """Two renderers started from two Python threads at once: one renders,
    the other answers False and the host hears why. While the one renders,
    the script sets the bulb of its scene and of a copy to other powers and
    a thread of pure Python counts: the rendering reads the power of its
    start, the copy then its own, and the counting thread ran."""
    heard = []
    gable.onMessage(lambda text, kind: heard.append((int(kind), text)))
    emitter = one(bench.findNodes(name="emitter"))
    emitter.setValue(POWER)
    copy = bench.copy()
    copied = one(copy.findNodes(name="emitter"))
    sessions = [Session(), Session()]
    barrier, started = threading.Barrier(2), [None, None]

    def start(i):
        barrier.wait()
        started[i] = sessions[i].begin(bench)

    threads = [threading.Thread(target=start, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(started) == [False, True], started
    running, refused = sessions[started.index(True)], sessions[started.index(False)]
    counted, stop = [0], threading.Event()

    def count():
        while not stop.is_set():
            counted[0] += 1

    counter = threading.Thread(target=count)
    counter.start()
    for turn in range(200):
        emitter.setValue(POWER * (2 + turn % 3))
        copied.setValue(POWER * (5 + turn % 3))
    raw = running.wait(SPP)
    stop.set()
    counter.join()
    assert counted[0] > 0
    e = expected_irradiance(POWER, HEIGHT, 4, 4)
    expect_ratio(raw.pixels(IRRADIANCE)[:, :, 0], e, "the power at its start")
    assert refused.states == [] and refused.results == []
    assert any(kind >= int(gable.messageType.Error) and "already running" in text for kind, text in heard), heard
    copied.setValue(3 * POWER)
    expect_ratio(refused.render(copy).pixels(IRRADIANCE)[:, :, 0], 3 * e, "the copy, after")


def test_a_scripts_mistakes_are_told_and_the_mended_scene_renders_right(bench):
    heard = []
    gable.onMessage(lambda text, kind: heard.append((int(kind), text)))
    session = Session()
    emitter = one(bench.findNodes(name="emitter"))
    setup = one(bench.findNodes(class_name="setup", name="meter"))
    e = expected_irradiance(POWER, HEIGHT, 4, 4)

    def irradiance(label):
        raw = session.render(bench)
        assert session.messages == [], (label, session.messages)
        expect_ratio(raw.pixels(IRRADIANCE)[:, :, 0], e, label)
        return raw

    # A quantity the emitter's custom metric lacks: refused, naming what it
    # has, and the flux stays in watts (in lumens the floor would read
    # 10 lm of light as 10 W).
    with pytest.raises(ValueError, match='"watts" is none of the choices of quantity: "lumflux"'):
        emitter.setQuantity("watts")
    assert emitter.getQuantity() == "enerflux"
    irradiance("after a refused quantity")

    # A value out of range is kept within it, and the script hears so.
    assert emitter.setValue(-5.0)
    assert emitter.getValue() == 0.0
    # The log thread delivers it a moment later.
    deadline = time.monotonic() + 20
    while not any('value="-5"' in text and "outside" in text for _, text in heard):
        assert time.monotonic() < deadline, heard
        time.sleep(0.02)
    emitter.setValue(POWER)

    # Edits that break the scene fail its rendering, telling why through
    # the renderer's callbacks; mended, it renders right.
    link = setup.getInstrument()
    ball = one([i for i in bench.getInstances() if i.geometryName() == "ball"])
    breaks = [("a link to no instrument", lambda: link.setTarget("luxmeter"), lambda: link.setTarget("meter"),
               '"luxmeter" not found'),
              ("an instance of no geometry", lambda: ball.setGeometryName("bulb"), lambda: ball.setGeometryName("ball"),
               "bulb used in instance does not exist")]
    for label, broken, mended, told in breaks:
        broken()
        assert session.begin(bench)
        raw = session.wait(SPP)
        assert session.states == [RUNNING, STOPPING, FAILED, IDLE], (label, session.states)
        assert raw.width() == 0 and raw.channelCount() == 0, label
        assert any(told in text for _, text in session.messages), (label, session.messages)
        mended()
        irradiance(f"mended after {label}")

    # What is gone raises: a result lent to a callback after it returned, a
    # quantity the result's instrument lacks, a node of a cleared scene.
    lent = []
    session.renderer.onUpdate(lambda raw: (lent.append(raw), session.shown.__setitem__(0, raw.SPP())))
    raw = irradiance("with the update kept")
    with pytest.raises(RuntimeError, match="lent to a callback"):
        lent[0].width()
    with pytest.raises(ValueError, match="gives no SceneRadiance"):
        raw.pixels(RADIANCE)
    bench.clear()
    with pytest.raises(RuntimeError, match="no longer exists"):
        emitter.setValue(POWER)
    assert raw.width() == 4  # a copied result outlives its scene


def test_a_c_host_sweeps_the_power_on_one_renderer():
    """One renderer handle of the C API renders the bench again and again,
    each document with another power, height or meter width, and reads
    the pixels through gableRawGetLightQuantity."""
    lib = sd.c_library()
    P = ctypes.c_void_p
    handle = P(lib.gableRendererCreate())
    idle, shown, results = threading.Event(), [0.0], []
    callbacks = (sd._STATE(lambda user, state: idle.set() if state == IDLE else None),
                 sd._RAW(lambda user, raw: results.append(P(lib.gableRawCopy(raw)))),
                 sd._RAW(lambda user, raw: shown.__setitem__(0, lib.gableRawSPP(raw))))
    for setter, callback in zip(("StateChanged", "Finished", "Update"), callbacks):
        getattr(lib, f"gableRendererSet{setter}Callback")(handle, None, ctypes.cast(callback, P))
    lib.gableRendererSetParameterInt(handle, b"num_threads", sd.render_threads(1))
    sd.seed_renderer_c(lib, handle)
    lib.gableRendererAddLocalNode(handle)
    lib.gableRendererSetHaltCondition(handle, 120, 0, 1)
    quantity = lib.gableRawGetQuantityID(b"sceneirradiance")
    try:
        for power, height, width in ((10, 1, 4), (30, 1, 4), (30, 2, 4), (5, 0.5, 6)):
            doc = (BENCH.replace(f'value="{POWER}"', f'value="{power}"')
                   .replace(f'values="0 0 {HEIGHT}"', f'values="0 0 {height}"')
                   .replace('xresolution="4"', f'xresolution="{width}"')).encode()
            idle.clear()
            shown[0] = 0.0
            assert lib.gableRendererStartData(handle, doc, len(doc))
            deadline = time.monotonic() + 120
            while shown[0] < SPP and not idle.is_set():
                assert time.monotonic() < deadline
                lib.gableRendererUpdateRaw(handle)
                time.sleep(0.02)
            lib.gableRendererStop(handle)
            assert idle.wait(60)
            raw = results.pop()
            assert (lib.gableRawWidth(raw), lib.gableRawHeight(raw)) == (width, 4)
            measured = [[lib.gableRawGetLightQuantity(raw, 0, x, y, quantity) for y in range(4)] for x in range(width)]
            expect_ratio(measured, expected_irradiance(power, height, width, 4), f"C: {power} W at {height} m")
            lib.gableRawRelease(ctypes.byref(raw))
    finally:
        lib.gableRendererRelease(ctypes.byref(handle))
