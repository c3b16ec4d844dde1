"""What the module's docstrings and the README promise a user, tried as
written: a channel name a result lacks, a halt that pauses and the stop
after it, the Server class's example, and an RGB light read back through a
CIE XYZ camera.

Physics: a white furnace rendered through a render server reads its sky's
radiance, 1, in every pixel; an RGB sky of (r, g, b) seen by a CIE XYZ
camera reads, converted to linear sRGB, (r, g, b) times the luminance of
RGB (1, 1, 1), 683 times the integral of the three primary spectra against
the CIE y function (the engine's primary tables and the CIE table of the
data folder, integrated here)."""

import os
import pathlib
import textwrap
import threading
import time

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable

Q = gable.Raw.quantity
WAIT = 120.0


def furnace(width=8, height=8):
    return sd.document(sd.camera(pos=(0, 0, 3)), sd.uniform_sky(), sd.lambertian("white", 1.0),
                       sd.sphere("ball", 0.5, material="white"), sd.instance("ball"),
                       sd.setup(width=width, height=height), setup="main")


def test_a_channel_name_the_result_lacks_gives_an_index_past_its_channels():
    """Raw.channelIndex: a name the result lacks gives channelCount() or
    more (not -1, which is the variance), which getLightQuantity refuses;
    the meta channels' names give their negative indices."""
    doc = sd.document(sd.camera(sensor="ciexyz"), sd.uniform_sky(), sd.setup(width=4, height=4), setup="main")
    raw = sd.render(doc, sd.spp(4, quick_divisor=4)).raw
    count = raw.channelCount()
    assert [raw.channelName(i) for i in range(count)] == ["X", "Y", "Z"]
    assert raw.channelIndex("Y") == 1
    missing = raw.channelIndex("R")
    assert missing >= count
    with pytest.raises(IndexError):
        raw.getLightQuantity(missing, 0, 0, Q.Raw)
    raw.metaPixels("snr")  # made from the variance and the samples when first asked
    held = 0
    for name, index in {"variance": -1, "spp": -2, "snr": -3, "depth": -4}.items():
        if not raw.hasMetaChannel(name):
            continue
        held += 1
        assert raw.channelIndex(name) == index, name
        assert raw.getLightQuantity(index, 1, 2, Q.Raw) == pytest.approx(float(raw.metaPixels(name)[1, 2])), name
    assert held >= 3


class Watch:
    """A renderer's states, updates and finished results."""

    def __init__(self, renderer):
        self.lock = threading.Lock()
        self.states, self.updates, self.finished = [], [], []
        self.idle = threading.Event()
        renderer.onChange(self._state)
        renderer.onUpdate(lambda raw: self._keep(self.updates, raw))
        renderer.onFinish(lambda raw: self._keep(self.finished, raw))

    def _state(self, state):
        with self.lock:
            self.states.append(state)
        if state == gable.Renderer.idle:
            self.idle.set()

    def _keep(self, into, raw):
        with self.lock:
            into.append(raw.copy())

    def wait_for(self, what, limit=WAIT):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            with self.lock:
                if what():
                    return True
            if self.idle.is_set():
                return False
            time.sleep(0.02)
        return False


def start(renderer, doc):
    data = doc.encode()
    deadline = time.monotonic() + 180.0
    while not renderer.startData(data, len(data)):  # other test processes may hold the render lock
        assert time.monotonic() < deadline, "the render lock stayed taken"
        time.sleep(0.2)


def test_a_halt_that_pauses_hands_over_no_result_until_the_stop_which_adds_an_estimate_a_thread():
    """Renderer.halt_cond: a halt that pauses calls no onFinish; updateRaw
    brings the paused result to onUpdate, and the stop that follows hands
    that result to onFinish with at most the one estimate each render
    thread makes as the stop wakes it. Under a camera, whose threads walk
    the image in runs, that estimate opened a new run, which the stop then
    finished: 4 samples a pixel more."""
    doc = sd.sample("white_furnace.lyxml").read_text()  # 128 x 128 pixels
    threads = sd.render_threads(2)
    renderer = gable.Renderer()
    renderer.setParameter("num_threads", threads)
    sd.seed_renderer(renderer)
    renderer.addLocalNode()
    watch = Watch(renderer)
    renderer.setHaltCondition(0, 2, gable.Renderer.halt_cond.pauses)
    start(renderer, doc)
    try:
        assert watch.wait_for(lambda: gable.Renderer.paused in watch.states), watch.states
        # The samples done before the pause reach the host with the node's
        # next delta, a moment later (updateRaw hands over a result only
        # when one came in since the last): the paused result is the last
        # update once five asks half a second apart bring no other (the
        # node's deltas come at most 1.3 s apart so early in a rendering).
        seen = []
        deadline = time.monotonic() + WAIT
        while len(seen) < 6 or len({id(raw) for raw in seen[-6:]}) > 1:
            assert time.monotonic() < deadline, [raw.SPP() for raw in seen]
            renderer.updateRaw()
            time.sleep(0.5)
            with watch.lock:
                if watch.updates:
                    seen.append(watch.updates[-1])
        paused = seen[-1]
        assert paused.SPP() > 2
        with watch.lock:
            assert not watch.finished
    finally:
        renderer.stop()
    assert watch.idle.wait(WAIT)
    assert len(watch.finished) == 1
    final = watch.finished[0]
    more = (final.SPP() - paused.SPP()) * final.width() * final.height()
    assert -0.5 <= more <= threads + 0.5, (paused.SPP(), final.SPP())


def test_the_server_example_renders_a_furnace_that_reads_its_sky():
    """The Server class's example as written, its scene a white furnace
    read into a Scene: the client presents the server's secret, the server
    renders, and every pixel reads the sky's radiance 1."""
    examples = gable.Server.__doc__.split(".. code-block:: python")[1:]
    assert len(examples) == 1
    code = "\n".join(line for line in examples[0].split("\n") if line.startswith("            "))
    scene = gable.nodes.Scene("furnace")
    assert scene.readBytes(furnace().encode())
    space = {"gable": gable, "scene": scene}
    exec(compile(textwrap.dedent(code), "Server example", "exec"), space)
    renderer, server = space["renderer"], space["server"]
    assert space["port"] > 0
    watch = Watch(renderer)
    # The example starts before a halt is set: the setup has none, so stop
    # once enough samples are in.
    try:
        assert watch.wait_for(lambda: renderer.getStatistic(gable.Renderer.stat_type.spp) >= sd.spp(64, 8)
                              or watch.idle.is_set())
    finally:
        renderer.stop()
    assert watch.idle.wait(WAIT)
    server.close()
    assert gable.Renderer.failed not in watch.states, watch.states
    assert len(watch.finished) == 1
    radiance = watch.finished[0].pixels(Q.SceneRadiance)
    assert radiance.shape == (8, 8, 1)
    # A furnace pixel of a few dozen samples spreads by under 1 %; 5 % is
    # over 5 sigma even in the sanitizer build's quick mode.
    assert np.all(np.abs(radiance - 1) < 0.05), (radiance.min(), radiance.max())


def table(path):
    """Rows of a two-column table (wavelength, value); a first line that is
    no number is skipped, as the engine's reader skips it."""
    rows = []
    for line in pathlib.Path(path).read_text().splitlines():
        parts = line.split()
        try:
            rows.append([float(p) for p in parts[:2]])
        except ValueError:
            continue
    return np.array(rows)


def white_luminance():
    """683 times the integral of P_R + P_G + P_B against the CIE 1931 y
    function, in cd/m^2 for the spectral radiance of RGB (1, 1, 1) in
    W/(m^2 sr m): the primaries as the engine reads them (rows after the
    first, linear between them), at 1 nm."""
    resources = pathlib.Path(os.environ["GABLE_LIBRARY"]).resolve().parents[1] / "generated" / "resources" / "data"
    primaries = [table(resources / f"primary_{c}.txt")[1:] for c in "rgb"]
    cie = np.loadtxt(pathlib.Path(os.environ["GABLE_DATA_DIR"]) / "cie1931_2deg_xyz_1nm.txt")
    lam = np.arange(385.0, 781.0)
    white = sum(np.interp(lam, p[:, 0] * 1e9, p[:, 1]) for p in primaries)
    return 683.0 * np.sum(white * np.interp(lam, cie[:, 0], cie[:, 2])) * 1e-9


def test_an_rgb_light_reads_its_rgb_times_the_luminance_of_rgb_white():
    """README: an RGB light is given back as itself. A sky of RGB (17, 12, 4)
    (its values spectral radiances of the primaries, unnormalised) seen by
    a CIE XYZ camera reads, converted to linear sRGB, (17, 12, 4) times
    6.9e-5 cd/m^2, the luminance of RGB (1, 1, 1)."""
    rgb = np.array([17.0, 12.0, 4.0])
    sky = sd.uniform_sky(spectrum=sd.rgb_spectrum("spectrum", rgb)).replace('normalize="avgrad"',
                                                                            'normalize="disabled"')
    doc = sd.document(sd.camera(sensor="ciexyz"), sky, sd.setup(width=8, height=8), setup="main")
    result = sd.render(doc, sd.spp(64, quick_divisor=4))
    xyz = np.stack([result.channel(c) for c in "XYZ"], axis=-1).astype(np.float64).reshape(-1, 3)
    pixels = sd.xyz_to_linear_srgb(xyz) / white_luminance()
    mean, error = pixels.mean(axis=0), pixels.std(axis=0) / np.sqrt(len(pixels))
    # The halt is checked once a second, by when so small an image holds
    # thousands of samples a pixel: the mean's spread is some 1e-5 of it
    # (the error is taken 4 times). The primaries were fitted to their
    # chromaticities within 5e-4, which leaves a few 1e-4 in a channel (2e-5,
    # -8e-5 and -2.4e-4 measured): 0.3 % holds them.
    assert np.all(np.abs(mean - rgb) < 4 * error + 0.003 * rgb), (mean / rgb - 1, error / rgb)
    assert white_luminance() == pytest.approx(6.9e-5, rel=0.01)
