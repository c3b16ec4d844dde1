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

import ctypes
import json
import math
import time

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable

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
    theta, inside, x, y = view_angles(Y.shape[0], projection)
    if lamp is None:
        return float(np.median(Y[inside])), None
    d = np.array(direction(*lamp))
    # Pixel direction: x right, y down in the picture; camera up is +y.
    phi = np.arctan2(-y, x)
    v = np.stack([np.sin(theta) * np.cos(phi), np.sin(theta) * np.sin(phi), -np.cos(theta)], axis=-1)
    off = np.degrees(np.arccos(np.clip(v @ d, -1, 1)))
    return float(np.median(Y[inside & (off > LAMP + 3)])), float(Y[off < LAMP - 2].mean())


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
    assert table["ymed"] == pytest.approx(Lb, rel=0.01)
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
    assert table["ymed"] == pytest.approx(Lb, rel=0.01)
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
    assert table["ymed"] == pytest.approx(Lb, rel=0.01)
    assert table["ev"] == pytest.approx(ev, rel=0.02)
    assert table["global_glare"] == pytest.approx(ugr, abs=0.45)
    assert report == pytest.approx(expected("ugr", "guth", 30.0, 0.0, Lb, Ls)[2], abs=0.45)


def test_refused_result_gives_no_picture_and_says_why():
    # Through the Python module: a rectangular camera's result cannot be
    # analysed; the host gets no picture and the engine's warning.
    camera = sd.camera(sensor="ciexyz").replace("</instrument>", glaremap() + "</instrument>")
    result = sd.render(sd.document(camera, sd.uniform_sky(), sd.setup(width=16, height=16, depth=1), setup="main"),
                       sd.spp(4))
    assert result.raw.getImage8bit().size == 0
    expected_text = "Instrument type must be 'fisheyecam', 'idealrectcam' found."
    deadline = time.monotonic() + 20.0
    while time.monotonic() < deadline:
        with sd._messages_lock:
            if any(expected_text in m for m, kind in sd._messages if kind == gable.messageType.Warning):
                break
        time.sleep(0.05)
    else:
        pytest.fail("the refusal's warning did not reach the host")
    # The glare report rates the rectangular camera's uniform view: no glare.
    assert result.raw.getUGR(0, 0, 15, 15) == 5.0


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
