"""What the host is told when a setting, a call or a document is not what
it meant.

- A thread count the renderer does not take as given ("num_threads" 0, -3,
  10^6, "1e6", "many", or set while no local node is added) is warned about
  with the parameter's name and the count taken; 1 and -1 (the engine's
  own choice) render quietly.
- Filtering a result that holds no pixels answers False, and drawing it
  gives the empty array, each saying why.
- A refusal made inside the host's own log sink (a second rendering started
  from there while one renders) reaches the sink once it has returned.
- Results saved to a path that is a folder answer False, each with a
  message naming the path, and write nothing under it; saved by extension,
  the result goes to a raw result file beside the folder, which the log
  names.
- A half-and-half blend of two smooth refracting interfaces whose normals
  tilt within one plane of incidence reads the mean of the two alone:
  over a glass half-space under a uniform sky, the flat interface alone
  reads R + (1 - R) / n^2 of the sky's radiance (Fresnel's R, the
  radiance entering the glass spread over n^2 the solid angle).
"""

import math
import os
import pathlib
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import scenedoc as sd
import test_user_tour6 as t6
from lyric import gable

HERE = pathlib.Path(__file__).resolve().parent
LIMIT = 60  # seconds a child may take before it counts as hung

FURNACE = """<?xml version="1.0"?>
<lyricroot version="12.2.8">
<instrument type="idealrectcam" name="cam" pos="0 0 3" forwards="0 0 -1" up="0 1 0" sensor_ar="1" pixelfilter="box" autofocus="false"><sensor type="energy" name="sensor"/></instrument>
<environment type="uniform" name="sky" normalize="avgrad" value="1"/>
<material type="generic" name="white"><filtershader type="constant" name="diffuse" value="1"/></material>
<geometry type="sphere" name="ball" radius="0.5" material="white"/>
<instance geometry="ball"/>
<setup type="default" name="main" xresolution="4" yresolution="4" halttime="60" haltspp="{spp}"><instrument type="linked" name="instrument" target="cam"/><environment type="linked" name="environment" target="sky"/></setup>
<prm defaultsetup="main"/>
</lyricroot>
"""
SHORT = FURNACE.format(spp=4).encode()


def render_short(on_finish, heard, parameters=None, add_node=True):
    """Renders SHORT with the renderer's parameters set first (one thread
    unless given), `on_finish` given the result and `heard` what the log
    said on the way."""
    gable.onMessage(lambda text, level: heard.append(text or ""))
    try:
        r = gable.Renderer()
        done = threading.Event()
        r.onFinish(on_finish)
        r.onChange(lambda state: done.set() if state == gable.Renderer.idle else None)
        for name, value in (parameters if parameters is not None else {"num_threads": 1}).items():
            r.setParameter(name, value)
        if add_node:
            r.addLocalNode()
        assert r.startData(SHORT, len(SHORT))
        assert done.wait(30), "the rendering did not end"
        del r
    finally:
        gable.onMessage(None)


def render_with(parameters, add_node=True):
    """Renders SHORT with the renderer's parameters set first; the result's
    width and what the log said on the way."""
    heard, widths = [], []
    render_short(lambda raw: widths.append(raw.width()), heard, parameters, add_node)
    return widths, "".join(heard)


HW = os.cpu_count() or 1

# The value set, whether a local node is added, and what the log must hold
# (None: no warning about the count).
THREADS = {
    "zero": (0, True, f'"num_threads" is 0, outside 1 to {HW} (the hardware threads): rendering on {HW} threads'),
    "negative": (-3, True, f'"num_threads" is -3, outside 1 to {HW}'),
    "a million": (10**6, True, f'"num_threads" is 1000000, outside 1 to {HW}'),
    "exponent text": ("1e6", True, '"num_threads" is "1e6", no whole number: read as 1'),
    "no number": ("many", True, '"num_threads" is not a number: "many"'),
    "no node added": (2, False, '"num_threads" is "2" but no local node was added'),
    "one": (1, True, None),
    "left to the engine": (-1, True, None),
}


@pytest.mark.parametrize("case", THREADS)
def test_a_thread_count_not_taken_as_given_is_warned_about(case):
    value, add_node, told = THREADS[case]
    widths, log = render_with({"num_threads": value}, add_node)
    # The rendering goes on, on the count the warning names.
    assert widths == [4], log
    if told is None:
        assert '"num_threads" is' not in log, log
    else:
        assert told in log, log
        assert "[warning]" in log or "[error]" in log


def test_filtering_or_drawing_a_result_without_pixels_answers_false_and_says_why():
    kept = {}
    heard = []

    def finish(raw):
        kept["rendered"] = raw.filter(False)
        copy = raw.copy()
        copy.removeChannels()
        kept["channels left"] = copy.channelCount()
        kept["emptied"] = copy.filter(False)
        kept["image"] = copy.getImage8bit().shape

    render_short(finish, heard)
    assert kept == {"rendered": True, "channels left": 0, "emptied": False, "image": (0,)}
    for told in ("gableRawFilter : the result holds no pixels", "gableRawGetImage8bit : the result holds no pixels"):
        assert any(told in t for t in heard), heard


# A second renderer started from the module's message callback while the
# first renders: the callback runs on the thread that logged (the script's,
# for a misspelt parameter), inside the logger, where the refusal's reason
# could not be logged. It arrives once the callback has returned.
REFUSED_IN_SINK = r'''
import threading, time
from lyric import gable
doc = """%s"""
LONG = doc.replace('haltspp="4"', 'haltspp="0"').encode()
SHORT = doc.encode()
first, second = gable.Renderer(), gable.Renderer()
first.setParameter("num_threads", 1); first.addLocalNode()
second.setParameter("num_threads", 1); second.addLocalNode()
answers, heard, told = [], [], threading.Event()
def message(text, level):
    text = text or ""
    heard.append(text)
    if "num_thread" in text and not answers:
        answers.append(second.startData(SHORT, len(SHORT)))
    if answers and "already running" in text:
        told.set()
gable.onMessage(message)
assert first.startData(LONG, len(LONG))
time.sleep(0.3)
first.setParameter("num_thread", 2)
print("answers", answers, flush=True)
print("told", told.wait(10), flush=True)
idle = threading.Event()
first.onChange(lambda state: idle.set() if state == gable.Renderer.idle else None)
first.stop()
print("idle", idle.wait(30), flush=True)
'''


def test_a_refusal_made_inside_the_log_sink_reaches_it_afterwards(tmp_path):
    script = REFUSED_IN_SINK % SHORT.decode()
    env = dict(os.environ, TMPDIR=str(tmp_path))
    try:
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=LIMIT, env=env)
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"hung for {LIMIT} s: {e.stdout}\n{e.stderr}")
    told = f"exit {done.returncode}\n{done.stdout}\n{done.stderr[-3000:]}"
    assert done.returncode == 0, told
    for line in ("answers [False]", "told True", "idle True"):
        assert line in done.stdout.splitlines(), told


# Each writer of a result, handed a folder that exists.
WRITERS = {
    "writeResult png": lambda raw, path: raw.writeResult(path, "png"),
    "writeResult lyraw": lambda raw, path: raw.writeResult(path, "lyraw"),
    "writeRaw exr": lambda raw, path: raw.writeRaw(path, "exr"),
    "writeRaw lyraw": lambda raw, path: raw.writeRaw(path, "lyraw"),
}


def test_saving_a_result_to_a_folder_answers_false(tmp_path):
    folders = {}
    for name in WRITERS:
        folder = tmp_path / name.replace(" ", "-")
        folder.mkdir()
        folders[name] = folder
    answers = {}
    heard = []

    # Saving by extension falls back to a raw result file of a name of its
    # own beside the folder: not where the host asked, so False, and the
    # log names the file.
    auto = tmp_path / "picture.png"
    auto.mkdir()

    def finish(raw):
        for name, write in WRITERS.items():
            before = len(heard)
            answers[name] = (write(raw, str(folders[name])), any(str(folders[name]) in t for t in heard[before:]))
        before = len(heard)
        answers["writeAuto"] = (raw.writeAuto(str(auto)), any("the result is saved as" in t and str(tmp_path) in t
                                                              for t in heard[before:]))

    render_short(finish, heard)
    assert answers == {**{name: (False, True) for name in WRITERS}, "writeAuto": (False, True)}, answers
    assert all(not any(folder.iterdir()) for folder in [*folders.values(), auto])
    saved = sorted(tmp_path.glob("picture*.lyraw"))
    assert len(saved) == 1 and gable.Raw.readLyraw(str(saved[0])).width() == 4


# --- a blend of two refracting interfaces -------------------------------------

N = 1.5
VIEW = 30.0  # degrees from the surface's normal


def tilted(degrees):
    t = math.radians(degrees)
    return f"0 {math.sin(t):.9f} {math.cos(t):.9f}"  # within the plane of incidence (y-z)


def interface(name, degrees, bulk=True):
    """Smooth glass whose shading normal tilts by `degrees` towards +y;
    the blend's member B takes its medium from the blend (member A's)."""
    shader = f'<normalshader type="uniform" name="bump" direction="{tilted(degrees)}"/>' if degrees else ""
    medium = '<medium type="linked" name="bulk" target="glass"/>' if bulk else ""
    return f'<material type="generic" name="{name}"><bsdf type="specular" name="bsdf"/>{shader}{medium}</material>'


HALF_AND_HALF = ('<material type="blend" name="m"><material type="linked" name="material_a" target="ma"/>'
                 '<material type="linked" name="material_b" target="mb"/>'
                 '<scalarshader type="uniform" name="blend" value="0.5"/></material>')


def half_space(a, b, material):
    """The pixels of a camera looking at the top of a glass half-space (one
    face, nothing below it) under a uniform sky of band radiance 1."""
    s = 50.0
    top = sd.mesh("top", [(-s, -s, 0), (s, -s, 0), (s, s, 0), (-s, s, 0)], [(0, 1, 2), (0, 2, 3)])
    body = (t6.glass_medium("glass", sd.uniform_spectrum("n", N), sd.uniform_spectrum("a", 0))
            + interface("ma", a) + interface("mb", b, bulk=material != "m") + HALF_AND_HALF
            + top + sd.instance("top", material))
    cam, d = t6.looking_at_glass(VIEW)
    doc = t6.scene(body, t6.ortho(cam, d, t6.ENERGY), environment=t6.FLAT_SKY, depth=12)
    return sd.render(doc, sd.spp(256), time_limit=60.0).pixels(t6.RADIANCE)[:, :, 0].astype(np.float64).ravel()


def test_the_flat_interface_alone_reads_fresnel_over_the_half_space():
    rs, rp, _ = t6.fresnel_rs_rp(1.0, math.cos(math.radians(VIEW)), N)
    r = (rs + rp) / 2
    sd.expect_within_sigma(half_space(0, 0, "ma"), r + (1 - r) / N**2, label="flat glass", floor=1e-4)


# Tilts of the two members (degrees): the refracted directions of the two
# differ, and one member drew what only it answers.
TILTS = {"opposite tilts": (12, -12), "one tilted, one flat": (20, 0)}


@pytest.mark.parametrize("case", TILTS)
def test_a_half_and_half_blend_of_tilted_refracting_interfaces_reads_their_mean(case):
    a, b = TILTS[case]
    alone_a, alone_b = half_space(a, b, "ma"), half_space(a, b, "mb")
    # The members differ, or the check shows nothing.
    assert abs(alone_a.mean() - alone_b.mean()) > 5e-4
    got = half_space(a, b, "m")
    # Pixel by pixel each an independent estimate of the mean, within four
    # standard errors and 2e-4 of the reading, which the pixels share
    # (blending the two through one vertex weighed each member by the
    # other's value at its refracted direction, 1.2e-2 and 1.3e-3 off).
    difference, error = sd.mean_and_error(got - 0.5 * (alone_a + alone_b))
    bound = 4 * error + 2e-4 * got.mean()
    assert abs(difference) <= bound, f"{case}: {got.mean():.6g} is {difference:.3g} off the mean (bound {bound:.2g})"
