"""Glare analysis as a lighting engineer runs it: a fisheye camera (CIE XYZ
sensor, square picture, each of the four projections covering the
hemisphere in front of it) with a glare-map output looks at a uniform sky, alone or with a
lamp (a sphere of uniform luminance seen under 8 degrees half-angle) at a
known place in the view. The analysis runs when the host asks for the
display picture and leaves its table in the output's JSON result (read
through the C API); the glare report rates the same result through
gableRawGetUGR.

The expected values come from the indices' definitions over what the scene
holds: the sky's luminance Lb and the lamp's Ls (read off the rendered
picture, away from the lamp's edge), the lamp's solid angle
w = 2 pi (1 - cos a), its direction (sigma off the line of sight, tau from
the upward vertical), the vertical illuminance at the eye
Ev = pi Lb + (Ls - Lb) pi sin^2 a cos sigma, and the position indices of
Guth (with its form below the line of sight) and Kim:

    UGR = 8 log10(0.25 / Lb * Ls^2 w / P^2)
    DGP = 5.87e-5 Ev + 0.0918 log10(1 + Ls^2 w / (Ev^1.87 P^2)) + 0.16
    GR  = 24 log10(Lvl / (0.035 Lb)^0.9) + 27, Lvl = 10 E theta^-2,
          E = Ls w cos theta, theta the angle to a line of sight 2 degrees
          below the axis, in degrees.

The analysis counts whole pixels: the lamp's edge pixels above the
threshold make its solid angle about 5 % large and its mean luminance about
6 % low, which puts the ratings about 0.2 UGR (0.3 GR, 0.001 DGP) below
their definitions; the tolerances allow twice that."""

import base64
import ctypes
import json
import math
import time

import numpy as np
import pytest

import imagefiles as im
import scenedoc as sd
from lyric import gable

# Its bounds count only on the samples each rendering asks for (conftest.py).
RENDERS_STOP_AT_COUNT = True

RES = 256  # 1.42 pixels per degree: the lamp is 23 pixels across
LAMP = 8.0  # half-angle, degrees
OMEGA = 2 * math.pi * (1 - math.cos(math.radians(LAMP)))
# The engine's character arrays are freed with the process's own free: the
# one the engine's malloc pairs with (a sanitizer's, when one is preloaded),
# not necessarily the C library's.
_free = ctypes.CDLL(None).free
_free.argtypes = [ctypes.c_void_p]


def fisheye(output="", sensor="ciexyz", projection="equidistant"):
    return ('<instrument type="fisheyecam" name="cam" pos="0 0 0" forwards="0 0 -1" up="0 1 0" '
            f'projection="{projection}" sensor_width="0.036" sensor_ar="1" fnumber="8" shutter="1">'
            f'<sensor type="{sensor}" name="sensor"/>{output}</instrument>')


# Angle from the axis of a point at r / R of the image disc's radius.
ANGLE = {
    "equisolid": lambda q: 2 * np.arcsin(q / math.sqrt(2)),
    "orthographic": lambda q: np.arcsin(np.minimum(q, 1)),
    "equidistant": lambda q: q * math.pi / 2,
    "stereographic": lambda q: 2 * np.arctan(q),
}
# ... and its inverse: r / R of a direction at an angle from the axis.
RADIUS = {
    "equisolid": lambda a: math.sqrt(2) * math.sin(a / 2),
    "orthographic": math.sin,
    "equidistant": lambda a: a / (math.pi / 2),
    "stereographic": lambda a: math.tan(a / 2),
}


def glaremap(**parameters):
    attrs = " ".join(f'{k}="{v}"' for k, v in parameters.items())
    return f'<output type="glaremap" name="glare" {attrs}/>'


def direction(sigma, tau):
    """Camera looks along -z with +y up; tau turns from up towards +x."""
    s, t = math.radians(sigma), math.radians(tau)
    return (math.sin(s) * math.sin(t), math.sin(s) * math.cos(t), -math.cos(s))


def scene(output, lamp=None, res=RES, projection="equidistant"):
    """The uniform sky (D65) and, with lamp = (sigma, tau), an emitting
    sphere 10 m away, seen under LAMP degrees half-angle."""
    elements = [fisheye(output, projection=projection), sd.uniform_sky(radiance=1.0)]
    if lamp:
        d = 10.0
        elements += [sd.black_emitter("lamp", sd.uniform_spectrum("base", 2e8)),
                     sd.sphere("ball", d * math.sin(math.radians(LAMP)), "lamp"),
                     sd.instance("ball", translate=[d * c for c in direction(*lamp)])]
    return sd.document(*elements, sd.setup(instrument="cam", width=res, height=res, depth=1), setup="main")


def analyse(lib, raw):
    """What a host does: draw the display picture (which runs the analysis),
    read the JSON table, and ask for the report's rating."""
    w, h, stride, align = (ctypes.c_int() for _ in range(4))
    assert lib.gableRawGetImage8bitInfo(raw, *(ctypes.byref(v) for v in (w, h, stride, align)))
    memory = ctypes.create_string_buffer(stride.value * h.value + align.value)
    drawn = lib.gableRawGetImage8bit(raw, ctypes.cast(memory, ctypes.c_void_p))
    text, length = ctypes.c_void_p(), ctypes.c_size_t()
    table = None
    if lib.gableRawGetOutputJsonResult(raw, ctypes.byref(text), ctypes.byref(length)):
        table = json.loads(ctypes.string_at(text, length.value).decode())
        _free(text)
    return drawn, table, lib.gableRawGetUGR(raw, 0, 0, 1 << 30, 1 << 30)


def view_angles(res, projection):
    """Per pixel (x, y): the angle from the optical axis and whether the
    pixel lies inside the image disc."""
    c = np.arange(res) + 0.5 - res / 2
    x, y = np.meshgrid(c, c, indexing="ij")
    r = np.hypot(x, y)
    return ANGLE[projection](r / (res / 2)), r < res / 2 - 1, x, y


def luminances(Y, lamp, projection):
    """The sky's luminance (median of the disc away from the lamp) and the
    lamp's (mean over its directions within LAMP - 2 degrees of its
    centre), read off the rendered Y channel (width, height)."""
    if lamp is None:
        return float(np.median(sky_of(Y, [], projection))), None
    off, _ = off_lamp(Y.shape[0], lamp, projection)
    return float(np.median(sky_of(Y, [(*lamp, LAMP)], projection))), float(Y[off < LAMP - 2].mean())


def sky_of(Y, lamps, projection):
    """The sky's pixels of the picture Y: inside the image disc and more
    than 3 degrees beyond the rim of each lamp (sigma, tau, half-angle)."""
    _, keep, _, _ = view_angles(Y.shape[0], projection)
    for sigma, tau, half in lamps:
        off, _ = off_lamp(Y.shape[0], (sigma, tau), projection)
        keep = keep & (off > half + 3)
    return Y[keep]


def expect_sky_median(ymed, sky):
    """The analysis's median of the background (the disc without its
    sources: the sky with the lamps' rims) is a median of the sky's pixels:
    half of them lie below it, give or take the few rim pixels. (Held to 1 %
    of the sky's own median instead, it failed by chance: at 64 samples a
    pixel the sky's pixels gather about two values 0.95 % apart, and which
    of them a median lands on turns on a handful of pixels.)"""
    v = np.asarray(sky, dtype=np.float64).ravel()
    below = (np.sum(v < ymed) + 0.5 * np.sum(v == ymed)) / v.size
    assert 0.45 <= below <= 0.55, (ymed, below, np.percentile(v, [45, 50, 55]))


def off_lamp(res, lamp, projection):
    """Per pixel (x, y): the angle in degrees between the pixel's direction
    and the lamp's at lamp = (sigma, tau), and whether the pixel lies inside
    the image disc."""
    theta, inside, x, y = view_angles(res, projection)
    d = np.array(direction(*lamp))
    # Pixel direction: x right, y down in the picture; camera up is +y.
    phi = np.arctan2(-y, x)
    v = np.stack([np.sin(theta) * np.cos(phi), np.sin(theta) * np.sin(phi), -np.cos(theta)], axis=-1)
    return np.degrees(np.arccos(np.clip(v @ d, -1, 1))), inside


def guth(sigma, tau):
    if tau > 90:
        c = math.cos(math.radians(tau))
        R = math.degrees(math.atan(math.tan(math.radians(sigma)) * math.sqrt(1 + 0.3225 * c * c)))
        return math.exp(0.00649 * R + 0.00021 * R * R)
    return math.exp((35.2 - 0.31889 * tau - 1.22 * math.exp(-2 * tau / 9)) * 1e-3 * sigma
                    + (21 + 0.26667 * tau - 0.002963 * tau * tau) * 1e-5 * sigma * sigma)


def kim(sigma, tau):
    return math.exp((sigma - (21.663 + 0.0866 * tau + 0.0014 * tau ** 2 - 0.000009 * tau ** 3))
                    / (8.772 + 0.0853 * tau + 0.0013 * tau ** 2 - 0.000009 * tau ** 3))


def expected(kind, position, sigma, tau, Lb, Ls, seen=None):
    """Position index, vertical illuminance and rating of the lamp at
    (sigma, tau); `seen` (when given) is the angle off the line of sight at
    which the analysis places the lamp's centre, for the index and the GR."""
    ev = math.pi * Lb + (Ls - Lb) * math.pi * math.sin(math.radians(LAMP)) ** 2 * math.cos(math.radians(sigma))
    sigma = sigma if seen is None else seen
    P = {"guth": guth, "kim": kim}[position](sigma, tau)
    if kind == "ugr":
        rating = 8 * math.log10(0.25 / Lb * Ls * Ls * OMEGA / (P * P))
    elif kind == "dgp":
        rating = 5.87e-5 * ev + 0.0918 * math.log10(1 + Ls * Ls * OMEGA / (ev ** 1.87 * P * P)) + 0.16
    else:
        below = 90 < tau <= 270
        angle = sigma - 2 if below else sigma + 2
        veil = 10 * Ls * OMEGA * math.cos(math.radians(angle)) / angle ** 2
        rating = 24 * math.log10(veil / (0.035 * Lb) ** 0.9) + 27
    return P, ev, rating


@pytest.mark.parametrize("projection", list(ANGLE))
def test_uniform_sky_has_no_source_and_the_eye_sees_pi_l(projection):
    r = sd.render_c(scene(glaremap(glareindex="dgp"), res=64, projection=projection), sd.spp(16), inspect=analyse,
                    channels=["Y"])
    drawn, table, report = r.inspected
    assert drawn and table is not None
    Lb, _ = luminances(r.channel("Y"), None, projection)
    assert table["sources_count"] == 0 and "0" not in table
    expect_sky_median(table["ymed"], sky_of(r.channel("Y"), [], projection))
    # 64 pixels across: the orthographic view squeezes the horizon into the
    # outermost ring, whose pixels the disc cuts.
    assert table["ev"] == pytest.approx(math.pi * Lb, rel=0.01)
    # Without a source there is no glare to rate.
    assert table["global_glare"] == 0.0
    assert table["global_glare_level"] == "Imperceptible"
    assert report == 5.0  # no glare pixel: the report's floor


# (rating, position index, sigma, tau, tolerance of the rating, projection).
# The lamp's centre is a whole pixel, up to a degree from the lamp's
# direction (which the test checks), and the indices change fast with the
# angle (Kim's by 11 % a degree, the GR by 0.65 a degree at 30 degrees): the
# index and the GR are taken at the angle where the analysis sees the
# lamp's centre.
CASES = [
    ("ugr", "guth", 30.0, 0.0, 0.45, "equisolid"),  # above the line of sight
    ("ugr", "kim", 30.0, 0.0, 0.45, "equidistant"),
    ("dgp", "guth", 30.0, 0.0, 0.005, "equidistant"),
    ("gr", "guth", 30.0, 0.0, 0.6, "stereographic"),
    ("gr", "guth", 30.0, 180.0, 0.6, "equidistant"),   # below it: 2 degrees nearer the line of sight
    ("ugr", "guth", 35.0, 150.0, 0.45, "orthographic"),  # below and to the right
]


@pytest.mark.parametrize("kind, position, sigma, tau, tolerance, projection", CASES)
def test_one_lamp_rates_as_its_definition(kind, position, sigma, tau, tolerance, projection):
    # The lamp's rim pixels set the view's illuminance: 2 % off at 2 samples
    # per pixel (a sanitizer build on a busy machine), up to 0.8 % at 3, and
    # within 0.3 % from 8.
    r = sd.render_c(scene(glaremap(glareindex=kind, positionindex=position), (sigma, tau), projection=projection),
                    sd.spp(16, quick_divisor=2), inspect=analyse, channels=["Y"])
    drawn, table, report = r.inspected
    assert drawn and table is not None
    Lb, Ls = luminances(r.channel("Y"), (sigma, tau), projection)
    assert Ls > 40 * Lb  # well above the default threshold of 20 x the median
    assert table["sources_count"] == 1
    source = table["0"]
    P, ev, rating = expected(kind, position, sigma, tau, Lb, Ls, seen=source["theta"])

    # Where the lamp is: its centre's pixel (the mean of its pixels, which
    # a projection that squeezes the view outwards moves inwards a little),
    # its angles.
    d = direction(sigma, tau)
    radius = RADIUS[projection](math.radians(sigma)) * RES / 2
    assert source["posX"] == pytest.approx(RES / 2 + d[0] / math.hypot(d[0], d[1]) * radius, abs=2.5)
    assert source["posY"] == pytest.approx(RES / 2 - d[1] / math.hypot(d[0], d[1]) * radius, abs=2.5)
    assert source["theta"] == pytest.approx(sigma, abs=1.2)
    assert source["posIdx"] == pytest.approx(P, rel=0.04)
    # What it is: its solid angle and luminance (edge pixels make the one a
    # little large and the other a little low). The edge pixels that pass
    # the threshold make the solid angle 4 to 6 % large, and their number
    # moves with the noise by about 1 % of it (1.2 % in the sanitizer build).
    assert source["omega"] == pytest.approx(OMEGA, rel=0.1)
    assert source["intensity"] == pytest.approx(Ls, rel=0.1)
    assert source["contrast"] == pytest.approx(Ls / Lb, rel=0.1)
    assert source["omega"] * source["intensity"] == pytest.approx(OMEGA * Ls, rel=0.03)
    # The background and the eye.
    expect_sky_median(table["ymed"], sky_of(r.channel("Y"), [(sigma, tau, LAMP)], projection))
    assert table["ev"] == pytest.approx(ev, rel=0.02)
    # The ratings: the lamp's own and the view's are one here.
    assert source["glare"] == pytest.approx(rating, abs=tolerance)
    assert table["global_glare"] == pytest.approx(rating, abs=tolerance)
    assert table["global_glare_level"] == source["level"]
    if kind == "ugr" and position == "guth":
        # The report rates every pixel of the lamp by its own Guth index
        # (whose mean over the lamp differs from the index at its centre by
        # up to 0.2 UGR) and counts the edge pixels its own way.
        assert report == pytest.approx(expected(kind, position, sigma, tau, Lb, Ls)[2], abs=0.45)


def test_the_pictures_exposure_does_not_change_the_ratings():
    # A host exposes the picture (the output's gain and automatic exposure
    # filters) before it shows it: the analysis and the report still rate
    # the scene's luminances, which the test reads before the exposure.
    exposure = '<filter type="gain" name="gain" gainev="3"/><filter type="averageautogain" name="exposure"/>'
    output = f'<output type="glaremap" name="glare" positionindex="guth">{exposure}</output>'

    def exposed(lib, raw):
        q = lib.gableRawGetQuantityID(b"sceneradiance")
        unexposed = np.array([[lib.gableRawGetLightQuantity(raw, 1, x, y, q) for y in range(RES)]
                              for x in range(RES)])
        assert lib.gableRawFilter(raw, False)
        centre = lib.gableRawGetLightQuantity(raw, 1, RES // 2, RES // 2, q)
        return unexposed, centre, analyse(lib, raw)

    r = sd.render_c(scene(output, (30.0, 0.0)), sd.spp(16), inspect=exposed, channels=["Y"])
    unexposed, centre, (drawn, table, report) = r.inspected
    assert drawn and table is not None
    # The exposure darkened the picture (to a mean sensor value of 0.18).
    assert centre < 0.2 * unexposed[RES // 2, RES // 2]
    Lb, Ls = luminances(unexposed, (30.0, 0.0), "equidistant")
    assert table["sources_count"] == 1
    _, ev, ugr = expected("ugr", "guth", 30.0, 0.0, Lb, Ls, seen=table["0"]["theta"])
    expect_sky_median(table["ymed"], sky_of(unexposed, [(30.0, 0.0, LAMP)], "equidistant"))
    assert table["ev"] == pytest.approx(ev, rel=0.02)
    assert table["global_glare"] == pytest.approx(ugr, abs=0.45)
    assert report == pytest.approx(expected("ugr", "guth", 30.0, 0.0, Lb, Ls)[2], abs=0.45)


# (camera, picture width and height, the refusal's warning, the glare
# report's rating of the view).
REFUSED = {
    "rectangular camera": (sd.camera(sensor="ciexyz"), (16, 16),
                           "Instrument type must be 'fisheyecam', 'idealrectcam' found.", 5.0),
    "energy sensor": (fisheye(sensor="energy"), (16, 16), "Sensor type needs to be 'ciexyz', 'energy' found.",
                      None),  # no luminance to rate: not a number
    "oblong picture": (fisheye().replace('sensor_ar="1"', 'sensor_ar="1.5"'), (24, 16),
                       "Resolution must be square (ratio 1:1)", 5.0),
}


@pytest.mark.parametrize("case", REFUSED)
def test_refused_result_gives_no_picture_and_says_why(case):
    # Through the Python module: a result the analysis cannot take gives the
    # host no picture and the engine's warning.
    camera, (width, height), expected_text, report = REFUSED[case]
    camera = camera.replace("</instrument>", glaremap() + "</instrument>")
    result = sd.render(sd.document(camera, sd.uniform_sky(), sd.setup(width=width, height=height, depth=1),
                                   setup="main"), sd.spp(4))
    assert result.raw.getImage8bit().size == 0
    deadline = time.monotonic() + 20.0
    while time.monotonic() < deadline:
        with sd._messages_lock:
            if any(expected_text in m for m, kind in sd._messages if kind == gable.messageType.Warning):
                break
        time.sleep(0.05)
    else:
        pytest.fail("the refusal's warning did not reach the host")
    # The glare report rates the uniform view: no glare.
    rated = result.raw.getUGR(0, 0, width - 1, height - 1)
    assert math.isnan(rated) if report is None else rated == report


def test_glare_report_of_the_lamp():
    # The report's own rating of the whole view: the average luminance over
    # the hemisphere, the background of the pixels below ten times it, and
    # the UGR with each pixel's Guth index.
    # The full sample count in the sanitizer build too: the average over the
    # view carries the lamp's few pixels, whose sampling error 2 samples per
    # pixel left above the bound.
    r = sd.render(scene('<output type="glarereport" name="report"/>', (30.0, 0.0), res=128),
                  sd.spp(16, quick_divisor=1))
    Lb, Ls = luminances(r.channel("Y"), (30.0, 0.0), "equidistant")
    lines = r.raw.writeResultBytes("txt").decode().splitlines()
    assert lines[0] == "Unified Glare Rating"
    fields = {line.split("\t")[0]: float(line.split("\t")[1]) for line in lines[1:]}
    average = (Lb * (2 * math.pi - OMEGA) + Ls * OMEGA) / (2 * math.pi)
    assert fields["Average luminance"] == pytest.approx(average, rel=0.01)
    # The lamp's edge pixels below the glare threshold count to the background.
    assert fields["Background luminance"] == pytest.approx(Lb, rel=0.03)
    _, _, ugr = expected("ugr", "guth", 30.0, 0.0, Lb, Ls)
    assert fields["Unified Glare Rating"] == pytest.approx(ugr, abs=0.45)
    assert r.raw.getUGR(0, 0, 127, 127) == pytest.approx(fields["Unified Glare Rating"], abs=1e-4)
    # Corners beyond the image, as in the method's help, rate the whole image;
    # a corner that is no number is refused.
    assert r.raw.getUGR(0, 0, 1e100, 1e100) == r.raw.getUGR(0, 0, 127, 127)
    assert r.raw.getUGR(-5, -1e300, 10 ** 40, 127) == r.raw.getUGR(0, 0, 127, 127)
    with pytest.raises(ValueError, match="NaN"):
        r.raw.getUGR(0, 0, math.nan, 127)


# Two lamps at 30 degrees from the line of sight, one above it (A: 8 degrees
# half-angle, about 73 times the sky's luminance, some 430 pixels of
# contour area) and one below it (B: 4.5 degrees, about 36 times the sky,
# some 140 pixels): which of them the analysis takes for a source is set by
# the threshold (a multiple of the median luminance, or a luminance) and by
# the smallest contour area.
LAMPS = {"A": (30.0, 0.0, 8.0, 2e8), "B": (30.0, 180.0, 4.5, 1e8)}


def lamps_scene(output, res=RES):
    elements = [fisheye(output), sd.uniform_sky(radiance=1.0)]
    for name, (sigma, tau, half, radiance) in LAMPS.items():
        d = 10.0
        elements += [sd.black_emitter(f"lamp{name}", sd.uniform_spectrum("base", radiance)),
                     sd.sphere(f"ball{name}", d * math.sin(math.radians(half)), f"lamp{name}"),
                     sd.instance(f"ball{name}", translate=[d * c for c in direction(sigma, tau)])]
    return sd.document(*elements, sd.setup(instrument="cam", width=res, height=res, depth=1), setup="main")


# (the glare-map output's settings, the lamps it finds).
DETECTIONS = [
    ({}, "A"),  # 20 x the median, 200 pixels: B is too small
    ({"minarea": 60}, "AB"),
    ({"minarea": 60, "value": 50}, "A"),  # B is 36 x the median
    ({"minarea": 60, "method": "luminance", "value": 3000}, "AB"),
    ({"minarea": 60, "method": "luminance", "value": 10000}, "A"),
    ({"minarea": 60, "method": "luminance", "value": 20000}, ""),  # above both lamps
    ({"minarea": 60, "glareindex": "dgp"}, "AB"),
    ({"minarea": 60, "glareindex": "gr"}, "AB"),
    ({"minarea": 60, "positionindex": "kim"}, "AB"),
]
# The glare map's pictures: RGB with the sources laid over it, and the
# channel picture (whose files hold the result's channels).
PICTURES = {"overlay": glaremap(positionindex="guth", minarea=60, overlay="true"),
            "channel": glaremap(positionindex="guth", minarea=60, outputtype="sceneradiance", channel="Y",
                                rangemax="20000")}


@pytest.fixture(scope="module")
def two_lamps():
    """The rendered Y channel, the analysis of every case of DETECTIONS,
    and of each picture its analysis and its files."""
    def inspect(lib, raw):
        lib.gableRawSetOutput.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
        lib.gableRawWriteResultBytes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.c_char_p]
        lib.gableRawWriteResultBytes.restype = ctypes.c_void_p

        def use(output):
            data = sd.document(output).encode()
            assert lib.gableRawSetOutput(raw, data, len(data)), output
            return analyse(lib, raw)

        def saved(form):
            size = ctypes.c_int()
            bytes_ = lib.gableRawWriteResultBytes(raw, ctypes.byref(size), form.encode())
            data = ctypes.string_at(bytes_, size.value)
            _free(bytes_)
            return data

        detections = [use(glaremap(**{"positionindex": "guth", **settings})) for settings, _ in DETECTIONS]
        pictures = {}
        for name, output in PICTURES.items():
            pictures[name] = use(output), {form: saved(form) for form in ("png", "exr", "hdr")}
        return detections, pictures

    r = sd.render_c(lamps_scene(glaremap()), sd.spp(16, quick_divisor=2), inspect=inspect, channels=["Y"])
    return (r.channel("Y"), *r.inspected)


def lamp_values(Y):
    """The sky's luminance and each lamp's, read off the picture as
    `luminances` does, with every lamp kept out of the sky's median."""
    Ls = {}
    for name, (sigma, tau, half, _) in LAMPS.items():
        off, _ = off_lamp(Y.shape[0], (sigma, tau), "equidistant")
        Ls[name] = float(Y[off < half - 2].mean())
    return float(np.median(lamps_sky(Y))), Ls


def lamps_sky(Y):
    """The sky's pixels of the two lamps' picture."""
    return sky_of(Y, [(sigma, tau, half) for sigma, tau, half, _ in LAMPS.values()], "equidistant")


def lamp_terms(kind, position, name, Lb, Ls, seen):
    """The lamp's position index and its term of the rating's sum: Ls^2 w /
    P^2 for the UGR and the DGP, the veiling luminance for the GR."""
    sigma, tau, half, _ = LAMPS[name]
    omega = 2 * math.pi * (1 - math.cos(math.radians(half)))
    P = {"guth": guth, "kim": kim}[position](seen, tau)
    if kind == "gr":
        angle = seen - 2 if 90 < tau <= 270 else seen + 2
        return P, 10 * Ls * omega * math.cos(math.radians(angle)) / angle ** 2
    return P, Ls * Ls * omega / (P * P)


def rating(kind, terms, Lb, ev):
    if kind == "ugr":
        return 8 * math.log10(0.25 / Lb * sum(terms))
    if kind == "dgp":
        return 5.87e-5 * ev + 0.0918 * math.log10(1 + sum(terms) / ev ** 1.87) + 0.16
    return 24 * math.log10(sum(terms) / (0.035 * Lb) ** 0.9) + 27


# As for one lamp of LAMP degrees; the whole pixels' error grows with the
# share of the lamp's pixels on its edge, as 1 / its radius (B's ratings
# are 0.3 UGR, 0.001 DGP and 0.5 GR below their definitions).
TOLERANCE = {"ugr": 0.45, "dgp": 0.005, "gr": 0.6}


@pytest.mark.parametrize("case", range(len(DETECTIONS)),
                         ids=[" ".join(f"{k}={v}" for k, v in s.items()) or "defaults" for s, _ in DETECTIONS])
def test_the_thresholds_choose_the_sources_and_the_view_sums_them(two_lamps, case):
    Y, detections, _ = two_lamps
    settings, found = DETECTIONS[case]
    kind = settings.get("glareindex", "ugr")
    position = settings.get("positionindex", "guth")
    drawn, table, _ = detections[case]
    assert drawn and table is not None
    Lb, Ls = lamp_values(Y)
    assert 30 * Lb < Ls["B"] < 40 * Lb < 60 * Lb < Ls["A"] < 16000
    # Every lamp lights the eye, found or not.
    ev = math.pi * Lb + sum((Ls[n] - Lb) * math.pi * math.sin(math.radians(h)) ** 2 * math.cos(math.radians(s))
                            for n, (s, _, h, _) in LAMPS.items())
    assert table["ev"] == pytest.approx(ev, rel=0.02)
    expect_sky_median(table["ymed"], lamps_sky(Y))
    assert table["sources_count"] == len(found)
    sources = [table[str(i)] for i in range(len(found))]
    assert str(len(found)) not in table
    # The lamp above the line of sight is in the upper half of the picture
    # (rows count from the top).
    names = ["A" if s["posY"] < RES / 2 else "B" for s in sources]
    assert sorted(names) == list(found)
    terms = []
    for name, source in zip(names, sources):
        P, term = lamp_terms(kind, position, name, Lb, Ls[name], source["theta"])
        assert source["theta"] == pytest.approx(LAMPS[name][0], abs=1.2)
        assert source["posIdx"] == pytest.approx(P, rel=0.04)
        tolerance = TOLERANCE[kind] * LAMP / LAMPS[name][2]
        assert source["glare"] == pytest.approx(rating(kind, [term], Lb, ev), abs=tolerance)
        terms.append(term)
    # The table lists the sources from the highest rating down.
    assert [s["glare"] for s in sources] == sorted((s["glare"] for s in sources), reverse=True)
    if found:
        assert table["global_glare"] == pytest.approx(rating(kind, terms, Lb, ev), abs=TOLERANCE[kind])
    else:
        assert table["global_glare"] == 0.0 and table["global_glare_level"] == "Imperceptible"


# Colours of the glare levels in the pictures (red, green, blue).
LEVEL_RGB = {"Perceptible": (91, 155, 213), "Disturbing": (237, 125, 49)}


def test_the_glare_pictures_mark_the_sources_where_they_are(two_lamps):
    Y, _, pictures = two_lamps
    (drawn, table, _), files = pictures["overlay"]
    assert drawn and table["sources_count"] == 2
    # The table's index map (a PNG of the source labels) and glare map (a
    # PNG of the level colours), rows top first as every picture here.
    labels = im.read_png(base64.b64decode(table["indexmap"]))[0][:, :, 0]
    colours = im.read_png(base64.b64decode(table["glaremap"]))[0]
    assert labels.shape == (RES, RES) and colours.shape == (RES, RES, 3)
    assert sorted(np.unique(labels)) == [0, 1, 2]
    rows, columns = np.mgrid[0:RES, 0:RES]
    for label in (1, 2):
        where = labels == label
        # The source of that label: the one whose centre is the labels'.
        x, y = columns[where].mean(), rows[where].mean()
        source = next(s for s in (table["0"], table["1"]) if abs(s["posX"] - x) <= 1 and abs(s["posY"] - y) <= 1)
        name = "A" if y < RES / 2 else "B"
        sigma, tau, half, _ = LAMPS[name]
        # The labelled pixels are the lamp's: every pixel of its core, none
        # farther than its edge and the smoothing's 2 pixels (1.4 degrees).
        off = off_lamp(RES, (sigma, tau), "equidistant")[0].T  # rows first
        assert np.all(where[off < half - 1]) and not np.any(where[off > half + 1.5]), name
        assert np.all(colours[where] == LEVEL_RGB[source["level"]]), (name, source["level"])
    assert np.all(colours[labels == 0] == 0)

    # The RGB picture at the result's own exposure: the sky and the lamps
    # are above white; a source's pixels are half white, half the colour of
    # its level (the colours smoothed over 3 x 3 pixels: the test reads
    # pixels whose neighbours carry the same label).
    picture, _ = im.read_png(files["png"])
    level = np.zeros((RES, RES, 3))
    for s in (table["0"], table["1"]):
        level[labels == labels[s["posY"], s["posX"]]] = LEVEL_RGB[s["level"]]
    padded = np.pad(labels, 1)
    same = np.all([padded[1 + dy:RES + 1 + dy, 1 + dx:RES + 1 + dx] == labels
                   for dy in (-1, 0, 1) for dx in (-1, 0, 1)], axis=0)
    theta, inside = view_angles(RES, "equidistant")[:2]
    inside = inside.T
    marked, plain = same & (labels > 0), same & (labels == 0) & inside
    assert np.all(np.abs(picture[marked] - (255 + level[marked]) / 2) <= 1)
    assert np.all(picture[plain] == 255)
    # The float file: the blend on the linear values.
    exr, _ = im.read_exr(files["exr"])
    rgb = np.stack([exr[c] for c in "RGB"], axis=-1)
    sky = rgb[plain].mean(axis=0)
    # The sanitizer build's few samples leave its sky pixels 3.3 % apart
    # (their worst of 50000 at 14 %, two seeds).
    assert np.allclose(rgb[plain], sky, rtol=0.25 if sd.QUICK else 0.1)
    lamp = rgb[marked] - level[marked] / 510
    assert np.all(lamp > 10 * sky)  # half the lamp's value, far above the sky's

    # The channel picture's float files hold the result's light quantity,
    # every channel in the EXR, the chosen one grey in the HDR.
    _, files = pictures["channel"]
    exr, _ = im.read_exr(files["exr"])
    assert sorted(exr) == ["X", "Y", "Z"]
    assert np.allclose(exr["Y"], Y.T, rtol=1e-6, atol=0)
    hdr, _ = im.read_hdr(files["hdr"])
    assert np.all(np.abs(hdr - Y.T[..., None]) <= Y.T[..., None] / 128)


@pytest.mark.parametrize("mode", ["rgbimage", "sceneradiance"])
def test_a_saved_glare_picture_marks_the_sources_of_its_own_result(tmp_path, mode):
    # A host that only saves (the renderer's own saving of the final result,
    # or writeAuto in a batch) gets the sources of the result it saved
    # marked, whatever another result's analysis left in the process.
    res, below, above = 128, (30.0, 180.0), (30.0, 0.0)
    output = glaremap(positionindex="guth", minarea=20, overlay="true", outputtype=mode, channel="Y",
                      rangemax="100000")
    # The pictures are grey (the sky and the lamps white at the result's
    # exposure, or on the grey scale): the marks are the coloured pixels of
    # the image disc (whose rim pixels mix the sky's colour with black).
    inside = view_angles(res, "equidistant")[1].T

    def marks(path):
        picture, _ = im.read_png(path.read_bytes())
        return np.any(picture != picture[:, :, :1], axis=-1) & inside

    def at_the_lamp(marked, lamp):
        off = off_lamp(res, lamp, "equidistant")[0].T
        return np.all(marked[off < LAMP - 2]) and not np.any(marked[off > LAMP + 3])

    saved = tmp_path / "below.png"
    lower = sd.render(scene(output, below, res=res), sd.spp(4), parameters={"output_file_name": str(saved)})
    assert at_the_lamp(marks(saved), below)
    # Another result analysed since (its display picture drawn): saving the
    # first again still marks the first's lamp, not the other's.
    upper = sd.render(scene(output, above, res=res), sd.spp(4))
    assert upper.raw.getImage8bit().size
    for name in ("again.png", "again.jpg"):
        assert lower.raw.writeAuto(str(tmp_path / name))
    assert at_the_lamp(marks(tmp_path / "again.png"), below)
    # A result the analysis refuses (an energy sensor's) is saved without
    # the marks of any source.
    flat = sd.render(sd.document(fisheye(output.replace('channel="Y"', 'channel="E"'), sensor="energy"),
                                 sd.uniform_sky(), sd.setup(width=res, height=res, depth=1), setup="main"), sd.spp(2))
    assert flat.raw.writeAuto(str(tmp_path / "flat.png"))
    assert not np.any(marks(tmp_path / "flat.png"))


def test_the_rgb_mode_without_overlay_is_the_rgb_output_picture():
    # The glare map's RGB mode shows the result as the RGB image output
    # does, for every colour space and depth: the same display picture and
    # profile, the same files (pixels, colour chunks, chromaticities).
    r = sd.render(scene(glaremap(), (30.0, 0.0), res=64), sd.spp(4))

    def exposed(output):
        raw = r.raw.copy()
        data = sd.document(output).encode()
        assert raw.setOutput(data, len(data)), output
        assert raw.filter(False)
        return raw

    for settings in ('', 'depth="16"', 'depth="32"', 'colorspace="adobergb" hcc="0"',
                     'colorspace="prophotorgb" depth="16"', 'colorspace="xyzrgb" depth="32"'):
        gain = '<filter type="gain" name="g" gainev="-4"/>'  # the lamp above white, the sky below
        glare = exposed(f'<output type="glaremap" name="o" {settings}>{gain}</output>')
        rgb = exposed(f'<output type="rgbimage" name="o" {settings}>{gain}</output>')
        assert glare.getOutputFormat() == rgb.getOutputFormat(), settings
        assert np.array_equal(glare.getImage8bit(), rgb.getImage8bit()), settings
        assert glare.getImage8bitProfile() == rgb.getImage8bitProfile(), settings
        for form in ("png", "jpg", "exr", "hdr"):
            a, b = glare.writeResultBytes(form), rgb.writeResultBytes(form)
            if form == "png":
                (pa, ca), (pb, cb) = im.read_png(a), im.read_png(b)
                assert np.array_equal(pa, pb) and ca == cb, (settings, form)
            elif form == "exr":
                (ea, aa), (eb, ab) = im.read_exr(a), im.read_exr(b)
                assert ea.keys() == eb.keys() and all(np.array_equal(ea[c], eb[c]) for c in ea), (settings, form)
                assert aa["chromaticities"] == ab["chromaticities"], settings
            else:
                assert a == b, (settings, form)
