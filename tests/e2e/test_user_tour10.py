"""A tenth tour, the engineer who scripts long batches: one Python process
(and one C host) renders many documents one after another, a parameter sweep
over materials, skies, instruments and resolutions, on kept renderers and on
new ones, writes result files as it goes, stops, pauses and resumes, and must
be able to trust that each result depends only on its own document and seed.

The documents are a floor under a uniform sky of band radiance L, seen from
above: a floor whose BRDF is a measured table of the constant rho / pi (a
Lambertian floor of albedo rho) reads rho L through an orthographic camera,
and its irradiance view reads pi L; nodes of one name (the floor's table,
the sky's spectrum, the camera) carry other values, spectra and sizes from
one document to the next.

- a document rendered after a batch of others, on the batch's kept
  renderer and on a new one (and on one renderer handle of the C API),
  reads as it reads in a fresh process: the physics, and the fresh
  reading within four standard errors of both;
- failures in the middle of a batch (a malformed document, a scene file
  that is not there, a stop while the scene is being prepared, a sensor
  too large for a result): each reaches the host through the failed state
  and the message callback (or a refused start that has said why), and
  the next document on the same renderer reads its own value;
- hundreds of short renderings of documents that all differ, each writing
  its result file: the process keeps its file descriptors and threads, and
  its memory settles instead of growing with the documents it has seen;
- halt conditions and pauses: a halt by samples ends with at least the
  samples asked, a halt by time after the time asked; a rendering paused
  by its halt, held a while and resumed, goes on from the samples it had
  and reads what an uninterrupted one reads, and its render time leaves
  the pause out.
"""

import ctypes
import gc
import json
import math
import os
import pathlib
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable

R = gable.Renderer
RUNNING, PAUSED, STOPPING, FAILED, IDLE = 1, 2, 3, 4, 0
SCENE_RADIANCE = gable.Raw.quantity.SceneRadiance
SCENE_IRRADIANCE = gable.Raw.quantity.SceneIrradiance
HERE = pathlib.Path(__file__).resolve().parent


# ---------------------------------------------------------------------------
# Documents


def table_floor(rho, notch=None):
    """A floor of a measured BRDF table holding rho / pi at every pair of
    angles: a Lambertian floor of albedo rho. With `notch`, its colour is a
    spectrum of `notch` from 520 to 580 nm and 0.9 elsewhere."""
    angles = [0, 30, 60, 90]
    rows = lambda name, values: (f'<param name="{name}" type="list">' +
                                 "".join(f'<row {name}="{v:.9g}"/>' for v in values) + "</param>")
    values = [rho / math.pi] * (len(angles) ** 2)
    colour = ('<spectrum type="uniform" name="primary0" value="1"/>' if notch is None else
              f'<spectrum type="tabulated" name="primary0">3.8e-7 0.9 5.15e-7 0.9 5.2e-7 {notch} 5.8e-7 {notch} '
              '5.85e-7 0.9 7.8e-7 0.9</spectrum>')
    table = (f'<bsdf type="simpleisotable" name="bsdf" num_phi_out="1" phi_out_sym="1">'
             f'{rows("theta_in", angles)}{rows("theta_out", angles)}{rows("values", values)}{colour}</bsdf>')
    return f'<material type="generic" name="floor">{table}</material>'


def lambertian_floor(rho):
    return f'<material type="generic" name="floor"><filtershader type="constant" name="diffuse" value="{rho}"/></material>'


SKY_SPECTRA = {
    "flat": '<spectrum type="uniform" name="spectrum" value="1"/>',
    "ramp": '<spectrum type="tabulated" name="spectrum">3.8e-7 0.2 5.5e-7 1 7.8e-7 3</spectrum>',
    "green line": '<spectrum type="tabulated" name="spectrum">5.3e-7 0 5.4e-7 2 5.5e-7 3 5.6e-7 1 5.7e-7 0</spectrum>',
    "rgb": '<spectrum type="rgb" name="spectrum" rgb="0.9 0.3 0.6" gamma="1"/>',
}


def floor_document(rho, radiance, table=True, notch=None, spectrum="flat", instrument="orthocam", resolution=4, tracer="path",
                   sensor="energy"):
    """A large floor at z = 0 of albedo rho (a BRDF table, or a Lambertian
    BSDF when `table` is false) under a uniform sky of band radiance `radiance`, seen from
    1 m above by `instrument` ("orthocam", "irradorthoview" on the floor,
    "idealrectcam" looking down)."""
    s = f'<sensor type="{sensor}" name="sensor"/>'
    if instrument == "idealrectcam":
        cam = sd.camera(pos=(0, 0, 1), forwards=(0, 0, -1), focal=0.05, sensor_width=0.01, sensor=s)
    else:
        z = 0.001 if instrument == "irradorthoview" else 1
        cam = (f'<instrument type="{instrument}" name="cam" pos="0 0 {z}" forwards="0 0 -1" up="0 1 0" '
               f'width="0.5" height="0.5" xresolution="{resolution}" yresolution="{resolution}">{s}</instrument>')
    floor = sd.quad("ground", [(-500, -500, 0), (500, -500, 0), (500, 500, 0), (-500, 500, 0)], material="floor")
    material = table_floor(rho, notch) if table else lambertian_floor(rho)
    return sd.document(material, floor, sd.instance("ground"), cam,
                       sd.uniform_sky(radiance=radiance, spectrum=SKY_SPECTRA[spectrum]),
                       sd.setup(width=resolution, height=resolution, tracer=tracer), setup="main")


def expected(instrument, rho, radiance):
    """The closed form: the floor's radiance rho L, or the irradiance pi L
    of the sky's hemisphere on an irradiance view."""
    return math.pi * radiance if instrument == "irradorthoview" else rho * radiance


# The document whose reading must not depend on what was rendered before it:
# the sky's light lies between 530 and 570 nm, where the floor's colour is
# 0.5, so it reads 0.8 * 0.5 L; a sky or a colour of another document (a
# cached spectrum of the same name) would mix in the 0.9 outside, or give
# another albedo or radiance.
TARGET = dict(rho=0.8, notch=0.5, radiance=2.0, spectrum="green line", resolution=4)
TARGET_VALUE = 0.8 * 0.5 * 2.0
TARGET_SPP = sd.spp(256)
TARGET_SEED = 7

# A batch of documents that reuse the target's node names with other values,
# spectra, instruments, sizes, tracers and sensors.
BATCH = [
    dict(rho=0.2, radiance=5.0, spectrum="green line", resolution=8),
    dict(table=False, rho=0.9, radiance=0.5, spectrum="rgb", instrument="irradorthoview", resolution=6),
    dict(rho=0.95, radiance=1.0, spectrum="flat", instrument="idealrectcam", resolution=12),
    dict(rho=0.3, radiance=3.0, spectrum="ramp", resolution=2, tracer="bidir"),
    dict(rho=0.8, notch=0.5, radiance=2.0, spectrum="flat", resolution=4),
    dict(table=False, rho=0.4, radiance=7.0, spectrum="green line", resolution=5, sensor="ciexyz"),
    dict(rho=0.8, radiance=0.25, spectrum="rgb", resolution=16),
]


def case_value(case):
    """The closed form of a case. A notched colour under the green line
    reads its notch's value; under another sky it reads between its notch
    and 0.9, as (low, high) bounds."""
    rho, radiance, notch = case["rho"], case["radiance"], case.get("notch")
    if notch is not None and case.get("spectrum") != "green line":
        return rho * notch * radiance, rho * 0.9 * radiance
    return expected(case.get("instrument", "orthocam"), rho * (notch or 1), radiance)


def check_case(pixels, case, label):
    """A batch document's pixels (width, height) against its closed form."""
    value = case_value(case)
    if isinstance(value, tuple):
        assert value[0] < pixels.mean() < value[1], (label, pixels.mean(), value)
    else:
        sd.expect_within_sigma(pixels, value, label=label, floor=READING_FLOOR)


# ---------------------------------------------------------------------------
# A script's renderer


class Session:
    """A renderer a batch keeps: it starts a document (bytes, or a file's
    name), waits for the machine-wide render lock another process may hold,
    and hands back the final result, the states and the messages."""

    def __init__(self, threads=1, seed=None):
        self.renderer = renderer = R()
        self.lock = threading.Lock()
        self.idle = threading.Event()
        self.states, self.results, self.messages = [], [], []
        log = self  # the callbacks hold the session, the session the renderer

        def changed(state):
            with log.lock:
                log.states.append(int(state))
            if int(state) == IDLE:
                log.idle.set()

        renderer.onChange(changed)
        renderer.onFinish(lambda raw: log.results.append(raw.copy()))
        renderer.onMessage(lambda node, text, kind: log.messages.append((int(kind), text)))
        renderer.onUpdate(lambda raw: log.shown.__setitem__(0, raw.SPP()))
        self.shown = [0.0]  # samples a pixel of the last picture shown
        renderer.setParameter("num_threads", sd.render_threads(threads))
        if seed is not None:
            renderer.setParameter("seed", seed)
        else:
            sd.seed_renderer(renderer)
        renderer.addLocalNode()

    def errors(self):
        return [text for kind, text in self.messages if kind >= int(gable.messageType.Error)]

    def begin(self, what, wait_for_lock=True):
        """Starts `what` (document bytes or a path); True when it started.
        A render lock held by another process is waited for."""
        deadline = time.monotonic() + 180
        while True:
            self.idle.clear()
            with self.lock:
                self.states, self.results, self.messages = [], [], []
            self.shown[0] = 0.0
            started = (self.renderer.start(str(what)) if isinstance(what, pathlib.Path)
                       else self.renderer.startData(what, len(what)))
            if started or not wait_for_lock:
                return started
            # The reason arrives on the log thread a moment after the answer.
            time.sleep(0.2)
            heard = self.errors()
            if not any("already running" in text for text in heard) or time.monotonic() > deadline:
                return False

    def finish(self, limit=180):
        assert self.idle.wait(limit), f"the rendering did not end; states {self.states}"
        return self.results[-1] if self.results else None

    def render(self, doc, spp, time_limit=300, at_count=False):
        """Renders until `spp` samples a pixel (the halt's stop action,
        checked once a second), or with `at_count` stops the rendering as
        soon as a picture shows them."""
        self.renderer.setHaltCondition(time_limit, spp, R.halt_cond.stops)
        assert self.begin(doc.encode() if isinstance(doc, str) else doc), self.messages
        deadline = time.monotonic() + time_limit
        while at_count and self.shown[0] < spp and not self.idle.wait(0.02):
            assert time.monotonic() < deadline, f"no {spp} samples a pixel; states {self.states}"
            self.renderer.updateRaw()
        if at_count:
            self.renderer.stop()
        raw = self.finish(time_limit + 60)
        assert self.states == [RUNNING, STOPPING, IDLE], (self.states, self.messages)
        assert raw is not None and raw.channelCount() > 0, self.messages
        return raw


def band_pixels(raw, quantity=SCENE_RADIANCE):
    """(width, height) of the first channel's values, as float64."""
    return raw.pixels(quantity).astype(np.float64)[:, :, 0]


# A floor under a uniform sky is nearly noise-free (cosine-weighted samples
# of a Lambertian floor each read rho L but for the spectrum's wavelengths),
# and the sample sequence's pixels are not quite independent: a relative
# floor of 1e-4 under the bound, far below what a value carried over from
# another document (another albedo, radiance or spectrum) would show.
READING_FLOOR = 1e-4


def expect_reading(raw, value, label, quantity=SCENE_RADIANCE):
    """Every pixel estimates `value`: their mean within four standard
    errors of it (or the floor above)."""
    return sd.expect_within_sigma(band_pixels(raw, quantity), value, label=label, floor=READING_FLOOR)


def quantity_of(case):
    return SCENE_IRRADIANCE if case.get("instrument") == "irradorthoview" else SCENE_RADIANCE


# ---------------------------------------------------------------------------
# A document read after many others reads as in a fresh process

FRESH_SCRIPT = textwrap.dedent("""
    import json, sys
    sys.path.insert(0, {here!r})
    import test_user_tour10 as t
    session = t.Session(threads=1, seed=t.TARGET_SEED)
    raw = session.render(t.floor_document(**t.TARGET), t.TARGET_SPP)
    print(json.dumps({{"spp": raw.SPP(), "pixels": t.band_pixels(raw).tolist()}}))
""")


def render_fresh():
    """The target rendered by a process that renders nothing else."""
    done = subprocess.run([sys.executable, "-c", FRESH_SCRIPT.format(here=str(HERE))], capture_output=True,
                          text=True, timeout=600, env=os.environ.copy())
    assert done.returncode == 0, done.stderr[-3000:]
    line = done.stdout.strip().splitlines()[-1]
    read = json.loads(line)
    return read["spp"], np.asarray(read["pixels"])


def expect_alike(pixels, fresh, label, value=TARGET_VALUE):
    """Two renderings' pixels (estimates of one value each pixel, under
    the same seed): the mean of their differences within four standard
    errors of 0, or the reading floor of the value they read. A reading a
    cache carried over would differ far beyond it."""
    mean, error = sd.mean_and_error(pixels.ravel() - fresh.ravel())
    assert abs(mean) <= 4 * error + READING_FLOOR * value, f"{label}: differ by {mean:.3g} (error {error:.3g})"


@pytest.fixture(scope="module")
def fresh():
    """(samples a pixel, pixels) of the target in a process of its own."""
    fresh_spp, pixels = render_fresh()
    assert pixels.shape == (4, 4)
    sd.expect_within_sigma(pixels, TARGET_VALUE, label="fresh process", floor=READING_FLOOR)
    return fresh_spp, pixels


def test_a_document_after_a_batch_reads_as_in_a_fresh_process(fresh):
    """The target (a table floor of 0.6 under a sky of a tabulated
    spectrum) rendered in a process of its own, then at the end of a batch
    of documents whose nodes of the same names held other tables, spectra,
    sizes and instruments: on the batch's kept renderer and on a new one,
    it reads rho L as it did, and with the same seed the fresh process's
    pixels within four standard errors of their difference. A halt by
    samples is checked once a second and does not end a rendering at a
    count, so the two hold about as many samples but seldom the same
    number; when they do, one thread has walked the same samples in the
    same order and the pixels agree to the rounding of their sums."""
    fresh_spp, fresh = fresh
    kept = Session(threads=2, seed=TARGET_SEED)
    for i, case in enumerate(BATCH):
        raw = kept.render(floor_document(**case), sd.spp(64))
        r = case.get("resolution", 4)
        assert (raw.width(), raw.height()) == (r, r), i
        if case.get("sensor") == "ciexyz":  # luminous units: its own channels, and no reading in the band
            assert [raw.channelName(c) for c in range(raw.channelCount())] == ["X", "Y", "Z"], i
        else:
            check_case(band_pixels(raw, quantity_of(case)), case, f"batch document {i}")
    kept.renderer.setParameter("num_threads", 1)
    target = floor_document(**TARGET)
    for label, session in (("kept renderer", kept), ("new renderer", Session(threads=1, seed=TARGET_SEED))):
        raw = session.render(target, TARGET_SPP)
        assert (raw.width(), raw.height(), raw.getInstrumentName()) == (4, 4, "cam"), label
        pixels = band_pixels(raw)
        expect_reading(raw, TARGET_VALUE, label)
        expect_alike(pixels, fresh, f"{label} against the fresh process")
        if raw.SPP() == fresh_spp:
            # The same samples in the same order: the sums differ only in
            # the order of their float additions.
            np.testing.assert_allclose(pixels, fresh, rtol=1e-5, err_msg=label)


def test_a_c_host_reads_the_document_after_its_batch_as_a_fresh_process_does(fresh):
    """The same batch and target through one renderer handle of the C API,
    its results copied out and released as a host does."""
    from test_sessions import CSession, IDLE as HOST_IDLE

    fresh_spp, fresh_pixels = fresh
    host = CSession(threads=2)
    host.lib.gableRendererSetParameterInt(host.handle, b"seed", TARGET_SEED)

    def render(doc, spp):
        host.halt(300, spp)
        deadline = time.monotonic() + 180
        while not host.begin(doc):  # another process may hold the render lock
            time.sleep(0.3)
            assert any("already running" in text for text in host.log.errors()), host.log.errors()
            assert time.monotonic() < deadline, "the render lock stayed taken"
        assert host.log.idle.wait(360), host.log.states
        assert host.log.states[-1] == HOST_IDLE and FAILED not in host.log.states, host.log.states
        return host.result()

    try:
        for i, case in enumerate(BATCH):
            rendered = render(floor_document(**case), sd.spp(64))
            r = case.get("resolution", 4)
            assert (rendered.width, rendered.height) == (r, r), i
            if case.get("sensor", "energy") == "energy" and case.get("instrument") != "irradorthoview":
                check_case(rendered.pixels["sceneradiance"][:, :, 0], case, f"batch document {i}")
        host.lib.gableRendererSetParameterInt(host.handle, b"num_threads", 1)
        rendered = render(floor_document(**TARGET), TARGET_SPP)
        assert (rendered.width, rendered.height, rendered.instrument) == (4, 4, "cam")
        pixels = rendered.pixels["sceneradiance"][:, :, 0]
        sd.expect_within_sigma(pixels, TARGET_VALUE, label="the host's target", floor=READING_FLOOR)
        expect_alike(pixels, fresh_pixels, "the host's target against the fresh process")
    finally:
        host.release()


# ---------------------------------------------------------------------------
# Failures in the middle of a batch

GOOD = [dict(rho=0.5, radiance=1.0), dict(rho=0.25, radiance=4.0, table=False, resolution=3),
        dict(rho=0.9, radiance=0.5, spectrum="green line", instrument="irradorthoview")]


def grid_floor(n):
    """A floor of 2 n^2 triangles (a scene that takes a while to prepare)."""
    points = [(x / n - 0.5, y / n - 0.5, 0.0) for y in range(n + 1) for x in range(n + 1)]
    tris = []
    for y in range(n):
        for x in range(n):
            a = y * (n + 1) + x
            tris += [(a, a + 1, a + n + 2), (a, a + n + 2, a + n + 1)]
    return sd.mesh("grid", points, tris, material="floor")


def failing_documents(tmp_path):
    good = floor_document(**GOOD[0])
    picture_missing = floor_document(rho=0.5, radiance=1.0, table=False).replace(
        '<filtershader type="constant" name="diffuse" value="0.5"/>',
        f'<filtershader type="texture" name="diffuse">{sd.file_image(tmp_path / "albedo.png")}</filtershader>')
    return {
        "a malformed document": (good[: len(good) // 2].encode(), None),
        "a scene file that is not there": (tmp_path / "night" / "study.lyxml", "study.lyxml"),
        "a picture the floor names that is not there": (picture_missing.encode(), "albedo.png"),
        "a sensor too large for a result": (floor_document(rho=0.5, radiance=1.0, resolution=16000).encode(),
                                            "too large"),
    }


def test_failures_in_a_batch_reach_the_host_and_the_next_document_renders(tmp_path):
    """On one kept renderer, each failure is told: the start refused having
    said why, or the rendering's failed state with an error message that
    names the cause; no result with pixels. The good document after it
    reads its own value, and so does the one after a stop that came while
    the scene was still being prepared."""
    session = Session(threads=2)
    session.renderer.setHaltCondition(120, sd.spp(64), R.halt_cond.stops)
    turn = [0]

    def good_one(label):
        case = GOOD[turn[0] % len(GOOD)]
        turn[0] += 1
        raw = session.render(floor_document(**case), sd.spp(64))
        expect_reading(raw, case_value(case), f"after {label}", quantity_of(case))

    good_one("nothing")
    for label, (what, cause) in failing_documents(tmp_path).items():
        started = session.begin(what)
        if started:
            session.finish()
            assert FAILED in session.states and session.states[-1] == IDLE, (label, session.states)
        else:
            time.sleep(0.3)  # the message arrives on the log thread
        assert session.errors(), (label, session.messages)
        # The cause may come as a warning before the errors that follow from it.
        told = [text for kind, text in session.messages if kind >= int(gable.messageType.Warning)]
        if cause:
            assert any(cause in text for text in told), (label, told)
        assert not any(raw.channelCount() for raw in session.results), label
        good_one(label)

    # A stop while the scene is being read and prepared: the rendering ends
    # through stopping, with no failure, and the renderer renders the next.
    big = sd.document(lambertian_floor(0.5), grid_floor(300), sd.instance("grid"),
                      '<instrument type="orthocam" name="cam" pos="0 0 1" forwards="0 0 -1" up="0 1 0" '
                      'width="0.5" height="0.5"><sensor type="energy" name="sensor"/></instrument>',
                      sd.uniform_sky(), sd.setup(width=4, height=4), setup="main").encode()
    for pause in (0.0, 0.05, 0.3):
        assert session.begin(big)
        time.sleep(pause)
        session.renderer.stop()
        session.finish()
        assert FAILED not in session.states and session.states[-2:] == [STOPPING, IDLE], (pause, session.states)
        assert not session.errors(), (pause, session.errors())
        good_one(f"a stop {pause} s into preparation")


# ---------------------------------------------------------------------------
# Hundreds of renderings of documents that all differ


def process_counts():
    """Open file descriptors, threads, and resident memory in MB, once the
    C allocator has given its free pages back (what the process holds, not
    where the allocator's free lists happen to stand)."""
    ctypes.CDLL(None).malloc_trim(0)
    rss = next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmRSS:"))
    return len(os.listdir("/proc/self/fd")), len(os.listdir("/proc/self/task")), rss / 1024


def sweep_case(turn):
    """The turn-th document of a sweep: every one another albedo, radiance
    and spectrum table (tabulated anew each turn), size and kind of BSDF."""
    return dict(rho=0.05 + 0.9 * ((turn * 37) % 101) / 100, radiance=0.5 + (turn % 13) * 0.25,
                table=bool(turn % 2), spectrum=list(SKY_SPECTRA)[turn % len(SKY_SPECTRA)],
                resolution=2 + turn % 5)


def sweep_document(turn):
    doc = floor_document(**sweep_case(turn))
    # A spectrum of its own: a tabulated sky whose values no other turn had.
    return doc.replace(SKY_SPECTRA["flat"], f'<spectrum type="tabulated" name="spectrum">3.8e-7 1 '
                                            f'{5e-7 + turn * 1e-10:.6g} {1 + turn % 17} 7.8e-7 2</spectrum>')


def test_hundreds_of_differing_documents_with_result_files_keep_the_process_flat(tmp_path):
    """Every turn renders a document of its own (albedo, sky, spectrum
    table, size, BSDF kind), on the kept renderer or, every third turn, on
    a new one, and writes its result file (the renderer's output file and a
    raw copy the script writes): every reading is its own document's, the
    files hold it, and once the first turns have set up what the engine
    keeps for good, the process's descriptors and threads stay as they
    were and its memory stops growing with the documents."""
    count = 60 if sd.QUICK else 240
    gc.collect()
    kept = Session(threads=1)
    marks = {}
    for turn in range(count):
        if turn in (count // 4, count // 2, count):
            gc.collect()
            marks[turn] = process_counts()
        case = sweep_case(turn)
        session = kept if turn % 3 else Session(threads=1)
        path = tmp_path / f"turn{turn % 10}.lyraw"  # the night's files, overwritten in turn
        picture = tmp_path / f"turn{turn % 10}.exr"
        picture.unlink(missing_ok=True)
        session.renderer.setParameter("output_file_name", str(picture))
        raw = session.render(sweep_document(turn), 16, time_limit=60, at_count=True)
        # Written by the time the rendering is over: the camera's picture.
        assert picture.stat().st_size > 0, turn
        assert (raw.width(), raw.height()) == (case["resolution"],) * 2, turn
        expect_reading(raw, case_value(case), f"turn {turn}", quantity_of(case))
        assert raw.writeRaw(str(path), "lyraw"), turn
        back = gable.Raw.readLyraw(str(path))
        np.testing.assert_array_equal(band_pixels(back), band_pixels(raw), err_msg=f"turn {turn}")
        del raw, back, session
    gc.collect()
    marks[count] = process_counts()
    first, middle, last = (marks[k] for k in sorted(marks))
    assert last[:2] == first[:2] and middle[:2] == first[:2], marks
    if not sd.QUICK:  # the sanitizer keeps freed memory aside
        # Memory may settle between the first quarter and the half; from the
        # half to the end (half the night) it stays within a few MB.
        assert last[2] - middle[2] < 8.0, marks


# ---------------------------------------------------------------------------
# Halt conditions, pauses and resumes


def statistic(session, name):
    return session.renderer.getStatistic(getattr(R.stat_type, name))


def wait_for(predicate, label, limit=120.0):
    deadline = time.monotonic() + limit
    while not predicate():
        assert time.monotonic() < deadline, label
        time.sleep(0.02)


def test_halts_end_where_they_were_asked_and_a_paused_rendering_reads_as_an_unpaused_one():
    """A halt by samples a pixel ends with at least those samples, a halt
    by time once the render time has passed it. A halt with the pause
    action pauses at its count: paused, the rendering takes no samples and
    its render time stands still; resumed, it goes on from the samples it
    had, until the time halt still armed pauses it again, and reads what an uninterrupted
    rendering of the same seed reads. So does a rendering the script pauses
    and resumes twice on its own."""
    doc = floor_document(**TARGET).encode()
    session = Session(threads=1, seed=TARGET_SEED)

    raw = session.render(doc, sd.spp(300))
    assert raw.SPP() >= sd.spp(300)
    uninterrupted = band_pixels(raw)
    expect_reading(raw, TARGET_VALUE, "uninterrupted")

    session.renderer.setHaltCondition(2.5, 0, R.halt_cond.stops)
    raw = session.render(doc, 0, time_limit=2.5)
    assert raw.renderTime() > 2.5 and statistic(session, "time") > 2.5, raw.renderTime()
    expect_reading(raw, TARGET_VALUE, "halted by time")

    # Paused at its count, and by the time halt once resumed.
    count = sd.spp(300)
    session.renderer.setHaltCondition(4.0, count, R.halt_cond.pauses)
    assert session.begin(doc)
    wait_for(lambda: session.states[-1:] == [PAUSED], f"no pause at {count} samples: {session.states}")
    assert session.states == [RUNNING, PAUSED], session.states
    assert statistic(session, "samples") / 16 >= count
    # The samples the thread took before the pause but had not handed over
    # yet arrive with the next delta; after it nothing more comes.
    time.sleep(1.5)
    held = statistic(session, "samples"), statistic(session, "time")
    time.sleep(2.5)  # the status timer ticks once a second, paused too
    assert (statistic(session, "samples"), statistic(session, "time")) == held
    # Resumed, it goes on until the time halt, which pauses it too; a stop
    # then ends it with all it holds.
    assert session.renderer.togglePause(False)
    wait_for(lambda: session.states[-1:] == [PAUSED] and len(session.states) == 4, f"{session.states}")
    assert statistic(session, "time") > 4.0
    session.renderer.stop()
    raw = session.finish()
    assert session.states == [RUNNING, PAUSED, RUNNING, PAUSED, STOPPING, IDLE], session.states
    assert raw.SPP() * 16 > held[0] and raw.renderTime() > 4.0, (raw.SPP(), held, raw.renderTime())
    pixels = band_pixels(raw)
    expect_reading(raw, TARGET_VALUE, "paused by its halt and resumed")
    expect_alike(pixels, uninterrupted, "paused by its halt against uninterrupted")

    # Paused and resumed by the script, twice, then ended by samples. The
    # count is armed once the pauses are done: armed from the start, a
    # busy machine's rendering could reach it between them.
    session.renderer.setHaltCondition(600, 0, R.halt_cond.stops)
    assert session.begin(doc)
    for _ in range(2):
        wait_for(lambda: session.renderer.updateRaw() or session.shown[0] > 0, "no picture")
        assert session.renderer.togglePause(True)
        wait_for(lambda: session.states[-1:] == [PAUSED], f"no pause: {session.states}")
        time.sleep(1.2)
        assert session.renderer.togglePause(False)
        session.shown[0] = 0.0
    session.renderer.setHaltCondition(600, sd.spp(300), R.halt_cond.stops)
    raw = session.finish()
    assert session.states == [RUNNING, PAUSED, RUNNING, PAUSED, RUNNING, STOPPING, IDLE], session.states
    assert raw.SPP() >= sd.spp(300)
    expect_reading(raw, TARGET_VALUE, "paused by the script")
    expect_alike(band_pixels(raw), uninterrupted, "paused by the script against uninterrupted")


# ---------------------------------------------------------------------------
# A stop within a run of samples

RUN_CUT = "stopped within a run of samples"


def glowing_room(rho, resolution):
    """A camera at the centre of a closed ball whose Lambertian wall of
    albedo rho emits: every pixel reads the wall's radiance Le / (1 - rho),
    and at rho near 1 a sample's path bounces some 1 / (1 - rho) times."""
    wall = sd.lambertian("wall", rho, emission=sd.uniform_spectrum("base", 1.0))
    room = sd.sphere("room", 1.0, reverse=True) + sd.instance("room", material="wall")
    cam = sd.camera(pos=(0, 0, 0), forwards=(0, 0, -1), focal=0.05, sensor_width=0.036)
    return sd.document(wall, room, cam, sd.black_sky(), sd.setup(width=resolution, height=resolution, depth=1000),
                       setup="main")


def stopped_at_first_picture(session, doc):
    session.renderer.setHaltCondition(600, 0, R.halt_cond.stops)
    assert session.begin(doc.encode()), session.messages
    wait_for(lambda: session.renderer.updateRaw() or session.shown[0] > 0, "no picture")
    session.renderer.stop()
    raw = session.finish()
    assert raw is not None and raw.channelCount() > 0, session.messages
    return band_pixels(raw), [text for kind, text in session.messages if RUN_CUT in text]


def test_a_stop_that_cannot_finish_its_run_says_the_picture_is_uneven():
    """The path tracer's samples walk the image in runs that give every
    pixel the same samples, and the host's stop finishes the runs it is in,
    unless their rest takes over two seconds. Where it does (here a run of
    a million samples of 50 bounces each, on one thread), the pixels the
    run reached hold its samples and the others none, while the picture is
    read against the samples of the whole image: its mean is right, its
    squares are not, and the host is told. A stop that finishes its runs
    keeps the pixels even and says nothing. The host's stop while a halt's
    stop finishes the runs ends it as promptly as its own stop."""
    session = Session(threads=1)
    rho = 0.98
    emitted, heard = stopped_at_first_picture(session, glowing_room(0.0, 64))
    le = float(emitted.mean())
    if not sd.QUICK:  # a run of 16384 one-bounce samples: well within the limit in the release build
        assert heard == [], heard
        assert np.abs(emitted / le - 1.0).max() < 0.02, (emitted.min(), emitted.max(), le)
    pixels, heard = stopped_at_first_picture(session, glowing_room(rho, 512))
    assert len(heard) == 1, session.messages
    reached = pixels > 0
    assert 0.0 < reached.mean() < 1.0, reached.mean()
    # Mean right: the wall's radiance Le / (1 - rho) within the noise of
    # the (some 10^5) samples a two-second rest takes.
    assert abs(pixels.mean() / (le / (1.0 - rho)) - 1.0) < (0.15 if sd.QUICK else 0.05), (pixels.mean(), le)

    # A halt's stop lets the threads finish for up to 30 s; the host's stop
    # meanwhile ends that at once, as its own stop would have, and is told.
    session.renderer.setHaltCondition(600, 0.01, R.halt_cond.stops)
    assert session.begin(glowing_room(rho, 512).encode()), session.messages
    wait_for(lambda: STOPPING in session.states, f"no halt: {session.states}", limit=60)
    asked = time.monotonic()
    session.renderer.stop()
    raw = session.finish()
    assert time.monotonic() - asked < 15, time.monotonic() - asked
    assert session.states == [RUNNING, STOPPING, IDLE], session.states
    assert len([text for _, text in session.messages if RUN_CUT in text]) == 1, session.messages
    assert raw is not None and band_pixels(raw).min() == 0.0


def test_a_halt_finishes_its_runs_of_samples():
    """A halt by samples a pixel ends the rendering whose image the host
    asked for: its threads finish the runs they are in for up to 30
    seconds, where the host's stop gives them two. A run of 262144 samples
    of 50 bounces on one thread (some 2 to 3 s) ends whole: every pixel
    holds the same samples, none reads 0, the mean is the wall's radiance,
    and nothing is said."""
    session = Session(threads=1)
    rho = 0.98
    emitted, _ = stopped_at_first_picture(session, glowing_room(0.0, 64))
    le = float(emitted.mean())
    session.renderer.setHaltCondition(600, 0.01, R.halt_cond.stops)  # at the first check, a second in
    assert session.begin(glowing_room(rho, 64 if sd.QUICK else 256).encode()), session.messages
    raw = session.finish()
    assert session.states == [RUNNING, STOPPING, IDLE], (session.states, session.messages)
    assert [text for _, text in session.messages if RUN_CUT in text] == []
    # Whole runs of 4 samples a pixel.
    assert raw.SPP() > 0 and raw.SPP() % 4 == 0, raw.SPP()
    pixels = band_pixels(raw)
    assert pixels.min() > 0, pixels.min()
    assert abs(pixels.mean() / (le / (1.0 - rho)) - 1.0) < 0.05, (pixels.mean(), le)
