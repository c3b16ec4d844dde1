"""An imaging engineer's tour: cameras written into scene documents as a
user writes them, rendered through the Python module (one also through the
engine's C API), and what their sensors receive read against closed-form
optics:

- a mask image in front of the sensor passes its luminance: bands of black,
  two greys and white over a thin-lens camera of f-number N looking at a
  lamp panel of radiance L that fills its view read the camera equation,
  the sensor irradiance pi L cos^4(theta) / (4 N^2) averaged over each
  pixel, times the band's luminance (the sRGB decoding of its grey code),
  through the path tracer and through the bidirectional tracer's light
  paths, which reach the sensor from the lamp; where the mask is white the
  camera reads the lamp's radiance L, as without a mask;
- the pixel filters across an edge: an orthographic camera sees a lit
  quadrant of the sky beside a black card, and each pixel reads the
  integral of its filter (box, bilinear tent, Mitchell-Netravali cubic with
  B = C = 1/3) over the lit part of its footprint, the product of the
  integrals across the vertical and along the horizontal edge, the cubic's
  negative lobe included;
- a camera that measures a part of the band (500 to 600 nm) through a
  sensor of its own channels, a box and a triangle reaching past that
  part, looking into the sky of a black body: each channel reads the
  integral over the camera's part of the band of its response times
  Planck's law, the triangle's slope inside as it is in wavelength;
- what the engineer gets wrong: a focus distance behind the lens, or one
  that is no number, a wavelength band from its top to its bottom, a
  resolution of 0, a mask file that is not there: each told to the host (a
  warning with a picture that reads the sky, or a failed rendering naming
  the mistake), never a crash or a silent reading.

The renderings stop as soon as they hold the samples asked for.
"""

import math
import pathlib
import re

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable

RENDERS_STOP_AT_COUNT = True

Q = gable.Raw.quantity


def srgb_decode(code):
    c = code / 255.0
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


# ---------------------------------------------------------------------------
# A masked sensor and the camera equation

COLS, ROWS = 16, 8
SENSOR_W = 0.036
FOCAL = 0.05
FNUMBER = 4.0
# The mask's four bands, left to right, each over four columns of the image.
BAND_CODES = [0, 64, 160, 255]


def masked_camera(kind, mask_path):
    return (f'<instrument type="{kind}" name="cam" pos="0 0 0" forwards="0 0 -1" up="0 1 0" shutter="0.01" '
            f'sensor_width="{SENSOR_W}" sensor_ar="{COLS / ROWS}" focallength="{FOCAL}" fnumber="{FNUMBER}" '
            f'autofocus="false" focusdistance="0" pixelfilter="box"><sensor type="energy" name="sensor"/>'
            f'<image type="file" name="mask" path="{mask_path}"/></instrument>')


def camera_equation():
    """pi L cos^4 / (4 N^2) for L = 1, averaged over each pixel's rectangle
    of the sensor: [column from the left, row from the top]."""
    height = SENSOR_W * ROWS / COLS
    sub = (np.arange(16) + 0.5) / 16
    x = (-0.5 + (np.arange(COLS)[:, None] + sub[None, :]) / COLS) * SENSOR_W
    y = (0.5 - (np.arange(ROWS)[:, None] + sub[None, :]) / ROWS) * height
    c2 = FOCAL ** 2 / (x.reshape(COLS, 1, -1, 1) ** 2 + y.reshape(1, ROWS, 1, -1) ** 2 + FOCAL ** 2)
    return math.pi * (c2 ** 2).mean(axis=(2, 3)) / (4 * FNUMBER ** 2)


# A lamp of band radiance 1 (a spectral radiance of 1 / 0.4 um over the
# 0.4 um band) 2 m in front of the camera, 10 m wide.
PANEL = (sd.black_emitter("lamp", sd.uniform_spectrum("base", 2.5e6)) +
         sd.quad("panel", [(-5, -5, -2), (5, -5, -2), (5, 5, -2), (-5, 5, -2)], "lamp") + sd.instance("panel"))


@pytest.mark.parametrize("kind,tracer,api", [("idealrectcam", "path", "python"), ("stdcam", "path", "python"),
                                             ("idealrectcam", "bidir", "python"), ("idealrectcam", "path", "c")])
def test_a_mask_passes_its_luminance_of_the_camera_equation(tmp_path, kind, tracer, api):
    mask = tmp_path / "mask.png"
    sd.write_png(mask, [[[code] * 3 for code in BAND_CODES]])
    doc = sd.document(masked_camera(kind, mask), sd.black_sky(), PANEL,
                      sd.setup(width=COLS, height=ROWS, depth=2, tracer=tracer), setup="main")
    samples = sd.spp(64)
    if api == "c":
        irradiance = sd.render_c(doc, samples, quantity="sensorirradiance").pixels()[:, :, 0]
        radiance = sd.render_c(doc, samples, quantity="sceneradiance").pixels()[:, :, 0]
    else:
        result = sd.render(doc, samples)
        irradiance = result.pixels(Q.SensorIrradiance)[:, :, 0].astype(np.float64)
        radiance = result.pixels(Q.SceneRadiance)[:, :, 0].astype(np.float64)
    ratio = irradiance / camera_equation()
    for band, code in enumerate(BAND_CODES):
        sd.expect_within_sigma(ratio[4 * band:4 * band + 4], srgb_decode(code), floor=1e-4,
                               label=f"{kind} ({tracer}, {api}) behind mask code {code}")
    sd.expect_within_sigma(radiance[12:], 1.0, floor=1e-4, label=f"{kind} ({tracer}, {api}) radiance behind white")


# ---------------------------------------------------------------------------
# Pixel filters across an edge

PITCH = 0.1  # metres of the scene per pixel of the orthographic camera
EDGE_X = 0.03  # 0.3 of a pixel into column 8
EDGE_Y = -0.06  # 0.4 of a pixel into row 4 from its top (row 4 spans y 0 to -0.1)


# Four seeds of independent renderings, moved by GABLE_E2E_SEED.
SEEDS = [4 * int(sd.SEED or 0) + 11 + i for i in range(4)]


def mitchell(t):
    t = np.abs(t)
    near = t * t * (7 / 6 * t - 2) + 8 / 9
    far = ((-7 / 18 * t + 2) * t - 10 / 3) * t + 16 / 9
    return np.where(t <= 1, near, np.where(t <= 2, far, 0.0))


KERNELS = {"box": lambda t: (np.abs(t) <= 0.5).astype(float),
           "bilinear": lambda t: np.clip(1 - np.abs(t), 0, None),
           "mitchellnetravali": mitchell}


def share_above(kernel, t0):
    """The integral of the kernel (unit area) from t0 upwards."""
    t = np.linspace(-2.0, 2.0, 400001)
    k = kernel(t) * (t >= t0)
    return float(np.sum((k[1:] + k[:-1]) / 2) * (t[1] - t[0]))


def edge_document(kind):
    """A black card over the whole view but the quadrant x > EDGE_X,
    y < EDGE_Y, through which the sky of radiance 1 shows."""
    cam = (f'<instrument type="orthocam" name="cam" pos="0 0 0" forwards="0 0 -1" up="0 1 0" '
           f'width="{COLS * PITCH}" height="{ROWS * PITCH}" shutter="0.01" pixelfilter="{kind}">'
           '<sensor type="energy" name="sensor"/></instrument>')
    card = (sd.lambertian("black", 0.0) +
            sd.quad("left", [(-10, -10, -1), (EDGE_X, -10, -1), (EDGE_X, 10, -1), (-10, 10, -1)]) +
            sd.quad("top", [(EDGE_X, EDGE_Y, -1), (10, EDGE_Y, -1), (10, 10, -1), (EDGE_X, 10, -1)]) +
            sd.instance("left", "black") + sd.instance("top", "black"))
    return sd.document(cam, card, sd.uniform_sky(), sd.setup(width=COLS, height=ROWS, depth=1), setup="main")


@pytest.mark.parametrize("kind", list(KERNELS))
def test_each_pixel_filter_reads_its_integral_across_an_edge(kind):
    kernel = KERNELS[kind]
    # Pixel centres in pixel units from the edges: columns from the left,
    # rows from the top (y down).
    across = [share_above(kernel, (EDGE_X - (-COLS / 2 + c + 0.5) * PITCH) / PITCH) for c in range(COLS)]
    along = [share_above(kernel, ((ROWS / 2 - r - 0.5) * PITCH - EDGE_Y) / PITCH) for r in range(ROWS)]
    expected = np.outer(across, along)
    # Independent renderings (seeds) give each pixel's standard error; four
    # estimate it loosely, so every pixel is held to 4 of the largest (the
    # noisiest pixel's), besides a floor for the edge pixels' stratified
    # samples, which can agree from seed to seed more closely than
    # independent ones would.
    images = np.array([sd.render(edge_document(kind), sd.spp(256), parameters={"seed": str(seed)})
                       .pixels(Q.SceneRadiance)[:, :, 0] for seed in SEEDS], dtype=np.float64)
    mean = images.mean(axis=0)
    error = images.std(axis=0, ddof=1) / 2
    bad = np.argwhere(np.abs(mean - expected) > 4 * error.max() + 1e-3)
    assert bad.size == 0, (kind, [(tuple(p), mean[tuple(p)], expected[tuple(p)]) for p in bad[:6]])
    if kind == "mitchellnetravali":
        # The cubic's negative lobe: the column beyond the edge's column, in
        # the lit rows, reads more than the sky (1.7 %).
        assert expected[9, ROWS - 1] > 1.01 and mean[9, ROWS - 1] > 1.01, mean[9]


# ---------------------------------------------------------------------------
# A sensor's channels over the camera's part of the band

BAND = (5e-7, 6e-7)
KELVIN = 3000.0
GAIN = 1e-9  # W/(m^2 sr m) of the black body's spectral radiance, scaled to order 1e4
CHANNELS = [
    # name, element, response(l) in metres
    ("box", '<spectrum type="square" name="box" min="5.5e-7" max="6.5e-7" base="0" top="1"/>',
     lambda l: ((l >= 5.5e-7) & (l <= 6.5e-7)).astype(float)),
    ("triangle", '<spectrum type="triangle" name="triangle" min="4e-7" center="4.5e-7" max="5.2e-7" top="2"/>',
     lambda l: 2 * np.clip(np.where(l < 4.5e-7, (l - 4e-7) / 0.5e-7, (5.2e-7 - l) / 0.7e-7), 0, None)),
]


def planck(l, kelvin):
    h, c, k = 6.62607015e-34, 299792458.0, 1.380649e-23
    return 2 * h * c * c / l ** 5 / np.expm1(h * c / (l * k * kelvin))


def test_each_channel_reads_its_response_over_the_cameras_part_of_the_band():
    sensor = '<sensor type="custom" name="sensor">' + "".join(e for _, e, _ in CHANNELS) + "</sensor>"
    cam = (f'<instrument type="orthocam" name="cam" pos="0 0 0" forwards="0 0 -1" up="0 1 0" width="1" height="1" '
           f'wlmin="{BAND[0]}" wlmax="{BAND[1]}" pixelfilter="box">{sensor}</instrument>')
    sky = (f'<environment type="uniform" name="sky" normalize="disabled"><spectrum type="blackbody" name="spectrum" '
           f'temp="{KELVIN}" gain="{GAIN}"/></environment>')
    result = sd.render(sd.document(cam, sky, sd.setup(width=8, height=8, depth=1), setup="main"), sd.spp(64))
    l = np.linspace(*BAND, 200001)
    for name, _, response in CHANNELS:
        f = response(l) * planck(l, KELVIN) * GAIN
        expected = float(np.sum(f[1:] + f[:-1]) / 2 * (l[1] - l[0]))
        sd.expect_within_sigma(result.channel(name), expected, floor=1e-4, label=name)


# ---------------------------------------------------------------------------
# What the engineer gets wrong

def camera_document(camera_attrs, setup_extra=None, child=""):
    cam = (f'<instrument type="idealrectcam" name="cam" pos="0 0 0" forwards="0 0 -1" up="0 1 0" shutter="0.01" '
           f'{camera_attrs}><sensor type="energy" name="sensor"/>{child}</instrument>')
    setup = dict(width=4, height=3)
    setup.update(setup_extra or {})
    return sd.document(cam, sd.uniform_sky(), sd.setup(**setup), setup="main")


def test_a_focus_distance_behind_the_lens_is_told():
    """The camera focuses at infinity, as for 0, and says so; the sky reads
    its radiance."""
    result = sd.render(camera_document('focusdistance="-1.5" autofocus="false" fnumber="2"'), 8)
    told = [m for m, k in result.messages if k == gable.messageType.Warning and "lies behind its lens" in m]
    assert told and 'Instrument "cam" : its focus distance of -1.5 meters' in told[0], result.messages
    assert np.allclose(result.pixels(Q.SceneRadiance), 1.0, atol=1e-3)
    quiet = sd.render(camera_document('focusdistance="0" autofocus="false" fnumber="2"'), 8)
    assert not [m for m, k in quiet.messages if "behind its lens" in m], quiet.messages


FAILURES = [
    ("a focus distance that is no number", dict(camera_attrs='focusdistance="nan" autofocus="false"'),
     'Bad parameter : focusdistance="nan"'),
    ("a band from its top to its bottom", dict(camera_attrs='wlmin="7.8e-7" wlmax="3.8e-7"'),
     'Wrong wavelength range of instrument "cam" : from 7.8e-07 to 3.8e-07 meters'),
    ("a resolution of 0", dict(camera_attrs='xresolution="0"'), 'Bad parameter : xresolution="0"'),
    ("a mask that is not there", dict(camera_attrs="", child=f'<image type="file" name="mask" '
                                      f'path="{pathlib.Path("/nonexistent/folder/mask.png")}"/>'),
     "Unable to open image file /nonexistent/folder/mask.png"),
]


@pytest.mark.parametrize("label,parts,told", FAILURES, ids=[f[0] for f in FAILURES])
def test_a_camera_that_cannot_be_rendered_is_told(label, parts, told):
    with pytest.raises(sd.RenderFailed, match=re.escape(told)):
        sd.render(camera_document(**parts), 4)
