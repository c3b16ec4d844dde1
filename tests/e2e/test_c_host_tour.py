"""A measuring host in C (c_tour_host.c, built against the public header)
drives scene documents written by hand through the engine's C API: it
loads a document, picks its setup, renders with state and message
callbacks, may pause and resume, and reads a light quantity per pixel.

- a photometric bench: a small sphere lamp of a tabulated D65 spectrum
  (from the measured table) and a radiant flux in watts, 2 m over a grey
  panel; the setup "meter" reads the panel's illuminance, K Phi_e /
  (4 pi h^2) with cos^3 off the axis and K the luminous efficacy of the
  table (683 lm/W times its ybar-weighted share); the setup "camera", which
  the host picks, is a luminance camera through a lens 30 cm across focused
  on the panel 0.5 m away, which reads rho E / pi; the setup named by a
  host that starts the document's bytes instead of the file is not
  picked, and the host is warned;
- a white furnace seen by the standard camera through that lens focused
  close, paused and resumed by the host: every pixel reads the sky's
  radiance, and a fisheye (equisolid) camera's sensor irradiance is the
  mean of its lens rays' law;
- documents that cannot render (unreadable, an unknown instrument, a setup
  that is not there or links an instrument that is not, a parameter of
  text where a number belongs): the host hears the cause through its message
  callback, sees the failed state and gets no pixels.
"""

import math
import os
import pathlib
import re
import shutil
import subprocess

import numpy as np
import pytest

import scenedoc as sd
from test_c_api import build_host, needs_cc
from test_user_tour import FURNACE_CARD

HERE = pathlib.Path(__file__).resolve().parent
DATA = pathlib.Path(os.environ.get("GABLE_DATA_DIR", sd.ROOT.parent / "shared" / "data"))


def table(name):
    return np.loadtxt(DATA / name)


def d65_band():
    """The D65 table (5 nm) over the render band, 380 to 780 nm."""
    d65 = table("cie_illuminant_d65_5nm.txt")
    return d65[(d65[:, 0] >= 380) & (d65[:, 0] <= 780)]


def luminous_efficacy(spectrum):
    """683 lm/W times the share of the spectrum's power (over its table,
    linear between its rows) that ybar weighs, on a 1 nm grid."""
    cmf = table("cie1931_2deg_xyz_1nm.txt")
    wl = np.arange(spectrum[0, 0], spectrum[-1, 0] + 0.5, 1.0)
    s = np.interp(wl, spectrum[:, 0], spectrum[:, 1])
    ybar = np.interp(wl, cmf[:, 0], cmf[:, 2])
    return 683.0 * np.trapz(s * ybar, wl) / np.trapz(s, wl)


BAND = d65_band()
D65_TEXT = " ".join(f"{wl * 1e-9!r} {v!r}" for wl, v in BAND)
FLUX_W, HEIGHT, RHO = 10.0, 2.0, 0.4
BENCH = f"""<?xml version="1.0" encoding="UTF-8"?>
<!-- A photometric bench: a 2 cm bulb of 10 W of D65 light 2 m over a grey panel of reflectance 0.4.
     Setup "meter": an illuminance view of the panel's middle 20 cm. Setup "camera": a luminance
     camera 0.5 m from the panel's centre with a lens 30 cm across, focused on the panel. -->
<lyricroot version="12.2.8">
  <material type="generic" name="bulb">
    <bsdf type="black" name="bsdf"/>
    <emitter type="lambertian" name="emitter" metric="custom" quantity="enerflux" value="{FLUX_W}">
      <spectrum type="tabulated" name="base">{D65_TEXT}</spectrum>
    </emitter>
  </material>
  <material type="generic" name="grey"><filtershader type="constant" name="diffuse" value="{RHO}"/></material>
  <geometry type="sphere" name="ball" radius="0.01"/>
  <geometry type="mesh" name="panel">
    <data>
      <vertices>-1 -1 0  1 -1 0  1 1 0  -1 1 0</vertices>
      <normals>0 0 1  0 0 1  0 0 1  0 0 1</normals>
      <tris type="v">0 1 2  0 2 3</tris>
    </data>
  </geometry>
  <instance geometry="ball" material="bulb"><transform type="translate" values="0 0 {HEIGHT}"/></instance>
  <instance geometry="panel" material="grey"/>
  <instrument type="irradorthoview" name="luxmeter" pos="0 0 0.5" forwards="0 0 -1" up="0 1 0"
              pixelfilter="box" width="0.2" height="0.2">
    <sensor type="ciexyz" name="sensor"/>
  </instrument>
  <instrument type="stdcam" name="luminancecam" pos="0.3 0 0.4" forwards="-0.6 0 -0.8" up="0 0 1"
              focallength="0.3" fnumber="1" sensor_width="0.0054" sensor_ar="1" shutter="0.01">
    <sensor type="ciexyz" name="sensor"/>
  </instrument>
  <environment type="black" name="night"/>
  <setup type="default" name="meter" xresolution="4" yresolution="4" lightpathdepth="1">
    <instrument type="linked" name="instrument" target="luxmeter"/>
    <environment type="linked" name="environment" target="night"/>
  </setup>
  <setup type="default" name="camera" xresolution="4" yresolution="4" lightpathdepth="1">
    <instrument type="linked" name="instrument" target="luminancecam"/>
    <environment type="linked" name="environment" target="night"/>
  </setup>
  <prm defaultsetup="meter"/>
</lyricroot>
"""


def run_host(host, tmp_path, doc, setup="-", quantity="sceneradiance", channel="Y", spp=64, *extra):
    """The host's rendering of `doc` (text, or bytes written as they are):
    what it printed, parsed."""
    path = tmp_path / "scene.lyxml"
    path.write_bytes(doc if isinstance(doc, bytes) else doc.encode())
    env = dict(os.environ, GABLE_HOST_THREADS=str(sd.render_threads(2)))
    done = subprocess.run([str(host), str(path), setup, quantity, channel, str(spp), *extra], capture_output=True,
                          text=True, timeout=600, env=env)
    assert done.returncode == 0, f"the host ended with {done.returncode}:\n{done.stdout[-2000:]}{done.stderr[-2000:]}"
    out = {"messages": [], "pixels": {}, "text": done.stdout, "stderr": done.stderr}
    for line in done.stdout.splitlines():
        word, _, rest = line.partition(" ")
        if word == "message":
            kind, _, text = rest.partition(" ")
            out["messages"].append((int(kind), text))
        elif word == "pixel":
            x, y, v = rest.split()
            out["pixels"][int(x), int(y)] = float(v)
        elif word == "states":
            out["states"] = [int(s) for s in rest.split()]
        elif word in ("size", "accepted", "paused", "png", "channel"):
            out[word] = rest
    return out


@pytest.fixture(scope="module")
def host(tmp_path_factory):
    if shutil.which("cc") is None:
        pytest.skip("no C compiler")
    return build_host(tmp_path_factory.mktemp("host"), (HERE / "c_tour_host.c").read_text())


def expect_pixels(out, expected, label, floor):
    """Every pixel an independent estimate of its expected value (a number,
    or a function of the pixel)."""
    assert out["accepted"] == "1" and out["states"][-1] == 0, out["text"]
    assert out["pixels"], out["text"]
    ratios = [v / (expected(*xy) if callable(expected) else expected) for xy, v in out["pixels"].items()]
    sd.expect_within_sigma(np.array(ratios), 1.0, label=label, floor=floor)


def bench_illuminance(x0, x1, y0, y1):
    """The mean illuminance over a rectangle of the panel: K Phi_e / (4 pi)
    h / s^3, integrated by Gauss-Legendre."""
    t, w = np.polynomial.legendre.leggauss(8)
    xs, wx = x0 + (x1 - x0) * (t + 1) / 2, w * (x1 - x0) / 2
    ys, wy = y0 + (y1 - y0) * (t + 1) / 2, w * (y1 - y0) / 2
    X, Y = np.meshgrid(xs, ys, indexing="ij")
    e = HEIGHT / (X * X + Y * Y + HEIGHT * HEIGHT) ** 1.5
    k = luminous_efficacy(BAND) * FLUX_W / (4 * math.pi)
    return k * float(np.einsum("i,j,ij->", wx, wy, e)) / ((x1 - x0) * (y1 - y0))


@needs_cc
def test_a_bench_lamp_of_a_tabulated_spectrum_gives_the_inverse_square_illuminance(host, tmp_path):
    out = run_host(host, tmp_path, BENCH, "-", "sceneirradiance", "Y", sd.spp(64, quick_divisor=4))
    # A pixel (i, j) of the 4 x 4 view covers 5 cm x 5 cm of the panel; its
    # row runs along the view's up, +y, from the top; its column along x.
    size = 0.05

    def expected(i, j):
        x0, y1 = -0.1 + i * size, 0.1 - j * size
        return bench_illuminance(x0, x0 + size, y1 - size, y1)

    # The illuminance at the middle, about 40.8 lx: K is 205 lm/W for D65
    # over 380 to 780 nm. The floor: the efficacy's tables (the engine's
    # colour matching functions and interpolation against these; the
    # readings lie 3e-5 low).
    expect_pixels(out, expected, "bench illuminance", floor=2e-4)


@needs_cc
def test_a_luminance_camera_the_host_switches_to_reads_rho_e_over_pi(host, tmp_path):
    out = run_host(host, tmp_path, BENCH, "camera", "sceneradiance", "Y", sd.spp(256, quick_divisor=4))
    # The view is 9 mm across: the illuminance falls by 3e-5 over it. A lens
    # read by its chief ray's law alone reads 8 % low.
    expect_pixels(out, RHO * bench_illuminance(-1e-4, 1e-4, -1e-4, 1e-4) / math.pi, "luminance", floor=2e-4)
    # The setup picks a setup of a scene file: started from the document's
    # bytes, the rendering is the default setup's (the meter, which has no
    # scene radiance), and the host is told (it was silent).
    out = run_host(host, tmp_path, BENCH, "camera", "sceneradiance", "Y", 4, "data")
    assert "the setup \"camera\" is picked for a scene file only" in out["stderr"], out["stderr"]
    assert np.all(np.isnan(list(out["pixels"].values()))), out["text"]


# The user tour's furnace, seen by the standard camera, without its white
# card: every lens ray meets the sky's radiance, so that the pixels read it
# without noise (the card's reflection, estimated, spreads them by 4e-4 at
# the sanitizer build's sample counts).
FURNACE = re.sub(r'<geometry type="mesh" name="cardmesh">.*?</geometry>|<instance geometry="cardmesh"[^>]*/>', "",
                 FURNACE_CARD, flags=re.S).replace('type="idealrectcam"', 'type="stdcam"').replace(
    'shutter="0.01"', 'shutter="0.01" projection="PROJECTION"')


def furnace(focus, width, pixel_filter, projection):
    return (FURNACE.replace("FOCUS", repr(focus)).replace("SENSOR", repr(width)).replace("FILTER", pixel_filter)
            .replace("PROJECTION", projection))


FURNACE_LENSES = {
    # case: (focus distance, sensor width, pixel filter); a sensor of 0.3 m
    # at f = 0.3 m spans 53 degrees, three pixels of 18 degrees each.
    "focused at 0.5 m, small pixels": (0.5, 0.0054, "box"),
    "focused close, wide bilinear pixels": (0.4, 0.3, "bilinear"),
}


@needs_cc
@pytest.mark.parametrize("case", FURNACE_LENSES)
def test_the_standard_camera_focused_close_reads_a_furnace_paused_and_resumed(host, tmp_path, case):
    focus, width, pixel_filter = FURNACE_LENSES[case]
    doc = furnace(focus, width, pixel_filter, "rectilinear")
    spp = sd.spp(64, quick_divisor=4)
    out = run_host(host, tmp_path, doc, "-", "sceneradiance", "0", spp, "pause")
    states = out["states"]
    # Running, paused on the host's word, running again, stopped by the
    # halt, idle.
    assert states[:3] == [1, 2, 1] and states[-1] == 0 and 4 not in states, out["text"]
    assert float(out["size"].split()[2]) >= spp
    assert not [m for kind, m in out["messages"] if kind >= 16], out["text"]
    values = np.array(list(out["pixels"].values()))
    # Every ray from the lens meets radiance 1: the pixels differ from it
    # by how evenly the samples spread over them (1e-4 at the sanitizer
    # build's counts), the float sums and the law's integration over the
    # pixel (by 8 % with the chief ray's law alone).
    assert len(values) == 9, out["text"]
    sd.expect_within_sigma(values, 1.0, label=case, floor=2e-5)


def equisolid_lens_mean_cosine(px, py, f, rho, rings=24, spokes=64):
    """The mean cosine to the axis of the lens rays of the equisolid
    camera's sensor point (px, py): the chief ray's direction v (cos theta
    = 1 - r^2 / (2 f^2)) less a point of the lens disc over the focus
    distance (radius rho), normalised, over the disc (Gauss-Legendre in the
    squared radius, the mean over the spokes)."""
    r = math.hypot(px, py)
    c = 1.0 - r * r / (2.0 * f * f)
    s = math.sqrt(max(1.0 - c * c, 0.0))
    vx, vy = (s * px / r, s * py / r) if r > 0 else (0.0, 0.0)
    x, w = np.polynomial.legendre.leggauss(rings)
    d = rho * np.sqrt(0.5 * (x + 1.0))[:, None]
    phi = 2.0 * np.pi * (np.arange(spokes) + 0.5) / spokes
    cos = c / np.sqrt((vx - d * np.cos(phi)) ** 2 + (vy - d * np.sin(phi)) ** 2 + c * c)
    return float(0.5 * w @ cos.mean(axis=1))


def equisolid_pixel_mean_cosine(x0, x1, y0, y1, f, rho, n=8):
    """equisolid_lens_mean_cosine averaged over a pixel (a box filter)."""
    t, w = np.polynomial.legendre.leggauss(n)
    xs, ys = 0.5 * (x0 + x1) + 0.5 * (x1 - x0) * t, 0.5 * (y0 + y1) + 0.5 * (y1 - y0) * t
    return sum(w[i] * w[j] * equisolid_lens_mean_cosine(xs[i], ys[j], f, rho)
               for i in range(n) for j in range(n)) / 4.0


@needs_cc
def test_a_fisheye_focused_close_reads_the_sensor_irradiance_of_its_lens_rays(host, tmp_path):
    """The equisolid projection's sensor irradiance in the furnace: each
    lens ray brings pi a^2 / f^2 of the radiance times its cosine (the
    projection's cos / (dA / dOmega) over 1 / f^2), so a pixel reads
    pi a^2 / f^2 times the mean of its rays' cosine over the lens and the
    pixel. On the axis that mean is 2 (sqrt(1 + rho^2) - 1) / rho^2 (0.9785
    for the lens radius rho of the focus distance; the chief ray's law alone
    reads it 2 % high); off it the chief ray's cos theta, 1 - r^2 / (2 f^2),
    takes 1.8e-5 off the side pixels and 3.6e-5 off the corners (0.34 and
    0.49 degrees out)."""
    out = run_host(host, tmp_path, furnace(0.5, 0.0054, "box", "equisolid"), "-", "sensorirradiance", "0",
                   sd.spp(16, quick_divisor=4))
    a, f, rho, width = 0.15, 0.3, 0.3, 0.0054
    side = width / 3

    def expected(x, y):
        x0, y1 = -width / 2 + x * side, width / 2 - y * side
        return math.pi * a * a / (f * f) * equisolid_pixel_mean_cosine(x0, x0 + side, y1 - side, y1, f, rho)

    assert len(out["pixels"]) == 9, out["text"]
    ratios = np.array([v / expected(*xy) for xy, v in out["pixels"].items()])
    # Every lens ray brings the same radiance: the pixels differ from their
    # values by the float sums alone (a few parts in 10^7).
    sd.expect_within_sigma(ratios, 1.0, label="fisheye", floor=2e-6)


FAILURES = {
    # case: (document, setup the host picks, a word the error names)
    "unreadable document": (b"<?xml version=\"1.0\"?>\n<lyricroot version=\"12.2.8\">\n<instrument type=\"stdcam\" "
                            b"name=\"cam\" pos=\"0 0 1\"\x00\xff\xfe", "-", None),
    "unknown instrument": (BENCH.replace('type="irradorthoview" name="luxmeter"', 'type="luxmeterx" name="luxmeter"'),
                           "-", "luxmeter"),
    "setup that is not there": (BENCH, "desk", "desk"),
    "setup of a missing instrument": (BENCH.replace('target="luxmeter"', 'target="nosuchmeter"'), "-", "instrument"),
    "bad parameter": (BENCH.replace('fnumber="1"', 'fnumber="fast"'), "camera", 'fnumber="fast"'),
}


@needs_cc
@pytest.mark.parametrize("case", FAILURES)
def test_a_document_that_cannot_render_reaches_the_host_as_a_failure(host, tmp_path, case):
    doc, setup, word = FAILURES[case]
    out = run_host(host, tmp_path, doc, setup, "sceneirradiance", "Y", 4)
    errors = [m for kind, m in out["messages"] if kind >= 16]
    assert errors, out["text"]
    assert word is None or any(word in m for m in errors), out["text"]
    assert 4 in out["states"] and out["states"][-1] == 0, out["text"]
    assert out["size"].split()[:2] == ["0", "0"] or not out["pixels"], out["text"]
