"""An optics engineer's tour of the elements and readings the other tours
leave out.

- Polarizing elements given by their numbers rather than by name: a
  diattenuator (transmittances px along its axis, py across it), a
  polarizer given by its amplitude transmittances, a linear retarder of
  any retardance and a Mueller matrix written entry by entry, both as an
  interface law of a sheet (in transmission and in reflection, with axes in
  the world's planes) and as an ideal polarizer material. Stacks seen
  against an unpolarised sky of radiance 1 read what the Stokes algebra
  gives: a diattenuator passes (px + py) / 2 of unpolarised light, px / 2
  of it into an analyser along its axis and py / 2 across; a retarder of
  phase phi between polarizers both at 45 degrees to its axis passes
  (1 + cos phi) / 4.
- Emitters given by their radiant exitance M or flux ("eneremit", a
  hemisphere map's "wattperm2" and "watt"): a Lambertian panel's radiance
  is M / pi, a cos^n one's M (n + 2) / (2 pi) cos^n.
- A result describes its channels: which are spectral, of what
  wavelength, energy or luminous, through the Python module and a C host
  (with its statistics callback and samples per second); a table output
  lays every spectral channel along a column or a row of the result.
- Every CIE standard general sky type, and a sky tuned by its five
  parameters, has the luminance pattern of the general sky; the built-in
  CIE curves and display primaries, as spectra, give what the measured
  tables give.
- The mistakes an engineer makes with them, each told to the host: a
  Mueller matrix that makes light out of nothing, a preset or subtype
  misspelled, a table's column past the result's edge, spectral boxes
  outside the instrument's band, a box count out of range, wavelengths in
  nanometres.
"""

import ctypes
import math
import re
import threading
import time

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable
from test_optics import LOOKING_UP, RADIANCE, document, ideal, law, xy
from test_skies import radiance_towards

RENDERS_STOP_AT_COUNT = True


# ---------------------------------------------------------------------------
# Polarizing elements given by their numbers


def numbers(**values):
    return "".join(f' {k}="{v}"' for k, v in values.items())


def mueller_law(prefix, rows):
    """The entries of a Mueller matrix as the law names them (m11 .. m44)."""
    return {f"{prefix}{i + 1}{j + 1}": rows[i][j] for i in range(4) for j in range(4)}


def mueller_material(rows):
    """The same as the ideal polarizer material names them (m00 .. m33)."""
    return {f"m{i}{j}": rows[i][j] for i in range(4) for j in range(4)}


HORIZONTAL = [[0.5, 0.5, 0, 0], [0.5, 0.5, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]]
PX, PY = 0.8, 0.2  # intensity transmittances along and across the axis
AX, AY = 0.9, 0.3  # amplitude transmittances


def retarder_between_45s(phi):
    return (1 + math.cos(math.radians(phi))) / 4


STACKS = {
    "law: diattenuator alone": ([law("d", 0.1, "diattenuator", "x", numbers(px=PX, py=PY))], (PX + PY) / 2),
    "law: diattenuator, analyser along its axis": (
        [law("d", 0.1, "diattenuator", "x", numbers(px=PX, py=PY)), law("b", 0.0)], PX / 2),
    "law: diattenuator, analyser across": (
        [law("d", 0.1, "diattenuator", "x", numbers(px=PX, py=PY)), law("b", 0.0, axes="y")], PY / 2),
    "law: amplitude polarizer, analyser along its axis": (
        [law("d", 0.1, "linearcustom", "x", numbers(px=AX, py=AY)), law("b", 0.0)], AX ** 2 / 2),
    "law: amplitude polarizer, analyser across": (
        [law("d", 0.1, "linearcustom", "x", numbers(px=AX, py=AY)), law("b", 0.0, axes="y")], AY ** 2 / 2),
    "law: Mueller matrix of a polarizer, analyser crossed": (
        [law("m", 0.1, "muellermatrix", "x", numbers(**mueller_law("m", HORIZONTAL))), law("b", 0.0, axes="y")], 0.0),
    "law: Mueller matrix of a polarizer, analyser parallel": (
        [law("m", 0.1, "muellermatrix", "x", numbers(**mueller_law("m", HORIZONTAL))), law("b", 0.0)], 0.5),
    "material: diattenuator, analyser along its axis": (
        [ideal("d", 0.1, "diattenuator", numbers(px=PX, py=PY)), ideal("b", 0.0, "linearHorizontalPolarizer")],
        PX / 2),
    "material: diattenuator, analyser across": (
        [ideal("d", 0.1, "diattenuator", numbers(px=PX, py=PY)), ideal("b", 0.0, "linearVerticalPolarizer")],
        PY / 2),
    "material: amplitude polarizer alone": ([ideal("d", 0.1, "customPolarizer", numbers(px=AX, py=AY))],
                                            (AX ** 2 + AY ** 2) / 2),
    "material: amplitude polarizer, analyser along its axis": (
        [ideal("d", 0.1, "customPolarizer", numbers(px=AX, py=AY)), ideal("b", 0.0, "linearHorizontalPolarizer")],
        AX ** 2 / 2),
    "material: Mueller matrix of a polarizer, analyser crossed": (
        [ideal("m", 0.1, "customMuellerMatrix", numbers(**mueller_material(HORIZONTAL))),
         ideal("b", 0.0, "linearVerticalPolarizer")], 0.0),
    "material: Mueller matrix of a polarizer, analyser parallel": (
        [ideal("m", 0.1, "customMuellerMatrix", numbers(**mueller_material(HORIZONTAL))),
         ideal("b", 0.0, "linearHorizontalPolarizer")], 0.5),
}
# A sheet in reflection mode sends the sky's light back as the element
# would pass it: the camera below sees the lower sky in it.
STACKS["law: polarizer in reflection"] = (
    [law("a", 0.1, extra=' mode="reflection"').replace('mode="transmission" ', "")], 0.5)
STACKS["law: diattenuator in reflection"] = (
    [law("d", 0.1, "diattenuator", "x", numbers(px=PX, py=PY) + ' mode="reflection"').replace(
        'mode="transmission" ', "")], (PX + PY) / 2)
# Axes in the planes yz and xz, turned by theta from their first axis.
STACKS["law: axis in yz at 0, crossed with x"] = ([law("a", 0.1), law("b", 0.0, axes="yz", extra=xy(0))], 0.0)
STACKS["law: axis in xz at 0, along x"] = ([law("a", 0.1), law("b", 0.0, axes="xz", extra=xy(0))], 0.5)
STACKS["law: axis in xz at 45, along x's projection"] = ([law("a", 0.1), law("b", 0.0, axes="xz", extra=xy(45))], 0.5)
for phi in (60, 90, 180):
    STACKS[f"law: retarder of {phi} degrees between polarizers at 45"] = (
        [law("a", 0.1, axes="xy", extra=xy(45)), law("r", 0.05, "linearretarder", "x", numbers(phi=phi)),
         law("b", 0.0, axes="xy", extra=xy(45))], retarder_between_45s(phi))
    STACKS[f"material: retarder of {phi} degrees between polarizers at 45"] = (
        [ideal("a", 0.1, "linearRotatedPolarizer", xy(45)), ideal("r", 0.05, "linearRetarder", numbers(phase=phi)),
         ideal("b", 0.0, "linearRotatedPolarizer", xy(45))], retarder_between_45s(phi))


@pytest.mark.parametrize("stack", STACKS)
def test_polarizing_elements_given_by_their_numbers_follow_the_stokes_algebra(stack):
    """Every path through a stack of specular sheets under a uniform sky
    carries the same weight: one short rendering gives the value up to
    float rounding, and no warning is logged for these passive, physical
    elements."""
    sheets, expected = STACKS[stack]
    result = sd.render(document("".join(sheets), LOOKING_UP, "path"), sd.spp(64), time_limit=60.0)
    assert result.spp > 0
    assert float(result.pixels(RADIANCE).mean()) == pytest.approx(expected, abs=1e-4)
    assert not [m for m, kind in result.messages if "Mueller" in m], result.messages


def test_a_preset_or_subtype_misspelled_is_refused_naming_it():
    """A polarizer's preset or subtype is a name: one that names none is
    refused with the parameter it came in, not taken as an element that
    absorbs everything (a black picture and not a word)."""
    for sheet, told in ((ideal("d", 0.1, "diattenuater", numbers(px=PX, py=PY)), 'value="diattenuater"'),
                        (law("d", 0.1, "diattenuater", "x", numbers(px=PX, py=PY)), 'subtype="diattenuater"')):
        with pytest.raises(sd.RenderFailed, match=f"Bad parameter : {told}"):
            sd.render(document(sheet, LOOKING_UP, "path"), sd.spp(16), time_limit=30.0)


ACTIVE = [[1, 1, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]]


@pytest.mark.parametrize("sheet, told", [
    (law("m", 0.1, "muellermatrix", "x", numbers(**mueller_law("m", ACTIVE))), "Mueller Matrix is maybe not passive !"),
    (ideal("m", 0.1, "customMuellerMatrix", numbers(**mueller_material(ACTIVE))),
     "Mueller Matrix may be not passive !"),
    # Transmittances are fractions: 1.5 along the axis makes light.
    (ideal("d", 0.1, "diattenuator", numbers(px=1.5, py=PY)), "Mueller Matrix may be not passive !"),
], ids=["law", "material", "diattenuator above 1"])
def test_a_mueller_matrix_that_makes_light_is_told_to_the_host(sheet, told):
    """A matrix whose output can exceed its input (polarised light along
    its axis leaves twice as bright) renders as written, with a warning
    through the renderer's message callback."""
    result = sd.render(document(sheet, LOOKING_UP, "path"), sd.spp(16), time_limit=30.0)
    assert any(text == told and kind == gable.messageType.Warning for _, text, kind in result.renderer_messages), \
        result.renderer_messages


# ---------------------------------------------------------------------------
# Emitters given by their radiant exitance

EXITANCE = 7.0  # W/m^2 over the setup's band


def panel_seen_from(theta, emitter):
    """A 4 m square panel at z = 0 emitting up, seen by an orthographic
    camera tilted theta degrees from its normal, under a black sky."""
    t = math.radians(theta)
    cam = (f'<instrument type="orthocam" name="cam" pos="0 {-math.sin(t):.9g} {math.cos(t):.9g}" '
           f'forwards="0 {math.sin(t):.9g} {-math.cos(t):.9g}" up="1 0 0" width="0.2" height="0.2" '
           'xresolution="4" yresolution="4"><sensor type="energy" name="sensor"/></instrument>')
    lamp = f'<material type="generic" name="lamp"><bsdf type="black" name="bsdf"/>{emitter}</material>'
    panel = sd.quad("panel", [(-2, -2, 0), (2, -2, 0), (2, 2, 0), (-2, 2, 0)], material="lamp")
    return sd.document(lamp, panel, sd.instance("panel"), cam, sd.black_sky(),
                       sd.setup(width=4, height=4, depth=1), setup="main")


def exitance_emitter(kind, children=""):
    return (f'<emitter type="{kind}" name="emitter" metric="custom" quantity="eneremit" value="{EXITANCE}">'
            f'{children}</emitter>')


def cos_power_radiance(n, theta):
    """Radiance of an exitance M emitted as cos^n: M (n + 2) / (2 pi) cos^n."""
    return EXITANCE * (n + 2) / (2 * math.pi) * math.cos(math.radians(theta)) ** n


COS3 = '<scalarshader type="uniform" name="exponent" value="3"/>'
PANEL_AREA = 16.0  # m^2
FLUX = 30.0  # W over the band


def uniform_hemisphere_map(photometry, value, side=128):
    """A hemisphere-map emitter whose fisheye image is uniform: the same
    radiance in every direction, scaled to the flux or exitance given. The
    scale divides by the image's integral over projected solid angle, a
    sum over its texels that the rim of the image circle cuts: pi to
    9e-3 at 8 texels a side, 6e-4 at 16, 2e-5 at 64 and 2e-6 at 128."""
    image = (f'<image type="inline" name="map" format="mono32f" width="{side}" height="{side}">'
             f'{" ".join(["1.0"] * side * side)}</image>')
    return (f'<emitter type="hemispheremap" name="emitter" photometry="{photometry}" value="{value}">{image}'
            '</emitter>')


EMITTERS = {
    "lambertian along its normal": (exitance_emitter("lambertian"), 0, EXITANCE / math.pi),
    "lambertian at 60 degrees": (exitance_emitter("lambertian"), 60, EXITANCE / math.pi),
    "cos^3 along its normal": (exitance_emitter("cosexp", COS3), 0, cos_power_radiance(3, 0)),
    "cos^3 at 40 degrees": (exitance_emitter("cosexp", COS3), 40, cos_power_radiance(3, 40)),
    "hemisphere map by exitance": (uniform_hemisphere_map("wattperm2", EXITANCE), 50, EXITANCE / math.pi),
    # A flux over the panel's area: the exitance FLUX / area.
    "hemisphere map by flux": (uniform_hemisphere_map("watt", FLUX), 20, FLUX / (PANEL_AREA * math.pi)),
}


@pytest.mark.parametrize("case", EMITTERS)
def test_an_emitter_given_by_its_radiant_exitance_has_the_radiance_it_implies(case):
    """The panel fills the view and every pixel sees it at one angle: the
    path tracer evaluates the emitter once per sample, the same at each.
    The pixels still spread by some 2e-4 of their value (each sample's
    wavelengths), which a busy machine's few samples leave in their mean
    (1.05e-5 off in a sanitizer run): held to that spread, and to 1e-5
    beside it."""
    emitter, theta, expected = EMITTERS[case]
    result = sd.render(panel_seen_from(theta, emitter), sd.spp(16), time_limit=30.0)
    read = result.channel("E").astype(np.float64)
    sd.expect_within_sigma(read, expected, sigmas=4.75, label=case, floor=1e-5)


# ---------------------------------------------------------------------------
# A result describes its channels

# A flat sky of spectral radiance V (W/(m^2 sr m)): over the setup's band
# (380 to 780 nm) its radiance is V x 400 nm, and each spectral box inside
# the band reads V, the mean spectral radiance over its box.
V = 2.5e6
BAND = 400e-9
BOXES = (4.2e-7, 7.4e-7, 5)  # first and last centres, count: boxes 80 nm wide from 380 to 780 nm
BOX_CENTRES = np.linspace(*BOXES)
SENSORS = {
    "energy": ('<sensor type="energy" name="sensor"/>', ["E"], ["energy"]),
    # Y alone is the photometric channel (the luminance); X and Z have no
    # unit of their own.
    "ciexyz": ('<sensor type="ciexyz" name="sensor"/>', ["X", "Y", "Z"], ["unknown", "luminous", "unknown"]),
    "spectralbox": (f'<sensor type="spectralbox" name="sensor" firstwl="{BOXES[0]}" lastwl="{BOXES[1]}" '
                    f'numpoints="{BOXES[2]}"/>', [f"wl{i}" for i in range(BOXES[2])], ["spectral"] * BOXES[2]),
}


def flat_sky_document(sensor):
    sky = f'<environment type="uniform" name="sky" normalize="disabled">{sd.uniform_spectrum("spectrum", V)}</environment>'
    return sd.document(sd.camera(sensor=sensor), sky, sd.setup(width=4, height=4, depth=1), setup="main")


def expect_pixels(channels, expected, names, floor=1e-6):
    """Each channel's pixels (independent estimates: a spectral box counts
    the wavelengths that fell in it, which spread a little from pixel to
    pixel) about its expected value."""
    for values, value, name in zip(channels, expected, names):
        sd.expect_within_sigma(np.asarray(values, dtype=np.float64), value, label=name, floor=floor)


def expected_channels(kind):
    return {"energy": [V * BAND], "spectralbox": [V] * BOXES[2]}.get(kind)


@pytest.mark.parametrize("kind", SENSORS)
def test_a_result_tells_what_each_channel_measures(kind):
    """Names, kind of response and wavelength of every channel, as a script
    reads them to label a table, and the radiance in the energy and the
    spectral channels (a flat spectrum gives every sample the same value)."""
    sensor, names, responses = SENSORS[kind]
    raw = sd.render(flat_sky_document(sensor), sd.spp(16), time_limit=30.0).raw
    assert [raw.channelName(i) for i in range(raw.channelCount())] == names
    for i, (name, response) in enumerate(zip(names, responses)):
        assert raw.hasChannel(name)
        assert raw.channelResponse(i) == response
        assert (raw.isChannelEnergy(i), raw.isChannelLuminous(i), raw.isChannelSpectral(i)) == (
            response == "energy", response == "luminous", response == "spectral")
        wavelength = BOX_CENTRES[i] if kind == "spectralbox" else 0.0
        assert raw.channelWavelength(i) == pytest.approx(wavelength, rel=1e-6, abs=0.0)
    assert not raw.hasChannel("wl9" if kind == "spectralbox" else "wl0")
    expected = expected_channels(kind)
    if expected is not None:
        expect_pixels(raw.pixels(RADIANCE).reshape(-1, len(names)).T, expected, names)


def typed(lib, name, result, arguments):
    function = getattr(lib, name)
    function.restype, function.argtypes = result, arguments
    return function


_STATISTICS = ctypes.CFUNCTYPE(None, ctypes.c_void_p)


def test_a_c_host_follows_the_statistics_and_reads_what_its_channels_are():
    """A host on the C API: its statistics callback, about once a second
    on a rendering of three seconds, reads samples per pixel that never go
    back and a rate that matches the samples over the time; the result's
    channels say what they measure, as in Python; a result emptied of its
    channels reads NaN and takes the samples of another as its own."""
    lib = sd.c_library()
    P, I, D, S = ctypes.c_void_p, ctypes.c_int, ctypes.c_double, ctypes.c_char_p
    f = {name: typed(lib, name, *sig) for name, sig in {
        "gableRendererSetStatisticsCallback": (None, [P, P, P]),
        "gableRendererGetStatistic": (D, [P, ctypes.c_uint]),
        "gableRawIsChannelSpectral": (ctypes.c_bool, [P, I]),
        "gableRawIsChannelLuminous": (ctypes.c_bool, [P, I]),
        "gableRawIsChannelEnergy": (ctypes.c_bool, [P, I]),
        "gableRawChannelWavelength": (D, [P, I]),
        "gableRawChannelResponse": (S, [P, I]),
        "gableRawHasChannel": (ctypes.c_bool, [P, S]),
        "gableRawSPS": (D, [P]),
        "gableRawRenderTime": (D, [P]),
        "gableRawRemoveChannels": (None, [P]),
        "gableRawIsCompatible": (ctypes.c_bool, [P, P]),
    }.items()}
    seconds = 1.0 if sd.QUICK else 3.0
    renderer = ctypes.c_void_p(lib.gableRendererCreate())
    done = threading.Event()
    ticks, kept = [], []

    def on_statistics(user):
        ticks.append([f["gableRendererGetStatistic"](renderer, k) for k in range(9)])

    def on_state(user, state):
        if state == 0:
            done.set()

    def on_finish(user, raw):
        kept.append(ctypes.c_void_p(lib.gableRawCopy(raw)))

    callbacks = (_STATISTICS(on_statistics), sd._STATE(on_state), sd._RAW(on_finish))
    f["gableRendererSetStatisticsCallback"](renderer, None, ctypes.cast(callbacks[0], P))
    lib.gableRendererSetStateChangedCallback(renderer, None, ctypes.cast(callbacks[1], P))
    lib.gableRendererSetFinishedCallback(renderer, None, ctypes.cast(callbacks[2], P))
    lib.gableRendererSetParameterInt(renderer, b"num_threads", 1)
    sd.seed_renderer_c(lib, renderer)
    lib.gableRendererAddLocalNode(renderer)
    lib.gableRendererSetHaltCondition(renderer, seconds, 0, 1)
    doc = flat_sky_document(SENSORS["spectralbox"][0]).encode()
    empty = None
    try:
        deadline = time.monotonic() + 180.0
        while not lib.gableRendererStartData(renderer, doc, len(doc)):
            assert time.monotonic() < deadline, "the render lock stayed taken"
            time.sleep(0.2)
        assert done.wait(seconds + 60.0), "the rendering did not end"
        assert len(kept) == 1
        raw = kept[0]

        # About one tick a second: the time condition is checked at each.
        assert seconds - 1 <= len(ticks) <= seconds + 2, ticks
        spp = [t[2] for t in ticks]
        assert spp == sorted(spp) and spp[-1] > 0, ticks
        assert all(t[6] == seconds and t[7] <= 0 for t in ticks), ticks
        # Samples are spp x pixels, at every tick.
        for t in ticks:
            assert t[1] == pytest.approx(t[2] * 16, rel=1e-9, abs=1.0)
        # The average rate leaves out the loading before the first report
        # and is known from the second report on; between them the rate of
        # one thread on a shared machine moves, but not threefold.
        sps, rendered = f["gableRawSPS"](raw), f["gableRawRenderTime"](raw)
        assert rendered == pytest.approx(seconds, abs=0.5)
        if not sd.QUICK:
            mean_rate = lib.gableRawSPP(raw) * 16 / rendered
            assert mean_rate / 3 < sps < mean_rate * 3, (sps, mean_rate)

        names = [lib.gableRawChannelName(raw, c).decode() for c in range(lib.gableRawChannelCount(raw))]
        assert names == SENSORS["spectralbox"][1]
        for c, centre in enumerate(BOX_CENTRES):
            assert f["gableRawIsChannelSpectral"](raw, c) and not f["gableRawIsChannelLuminous"](raw, c)
            assert not f["gableRawIsChannelEnergy"](raw, c)
            assert f["gableRawChannelResponse"](raw, c) == b"spectral"
            assert f["gableRawChannelWavelength"](raw, c) == pytest.approx(centre, rel=1e-6)
            assert f["gableRawHasChannel"](raw, names[c].encode())
        radiance = lib.gableRawGetQuantityID(b"sceneradiance")
        expect_pixels([[lib.gableRawGetLightQuantity(raw, c, x, y, radiance) for x in range(4) for y in range(4)]
                       for c in range(5)], [V] * 5, names)
        # A channel the result has not: no wavelength, no response, no value.
        assert f["gableRawChannelWavelength"](raw, 5) == 0.0
        assert f["gableRawChannelResponse"](raw, 5) == b"unknown"
        assert not f["gableRawIsChannelSpectral"](raw, -1) and not f["gableRawHasChannel"](raw, b"E")
        assert math.isnan(lib.gableRawGetLightQuantity(raw, 5, 0, 0, radiance))

        # A host that sums renderings starts from an empty result.
        empty = ctypes.c_void_p(lib.gableRawCopy(raw))
        f["gableRawRemoveChannels"](empty)
        assert lib.gableRawChannelCount(empty) == 0
        assert math.isnan(lib.gableRawGetLightQuantity(empty, 0, 0, 0, radiance))
        assert not f["gableRawIsCompatible"](empty, raw)
        assert lib.gableRawAdd(empty, raw)
        assert f["gableRawIsCompatible"](empty, raw)
        assert lib.gableRawGetLightQuantity(empty, 2, 1, 1, radiance) == lib.gableRawGetLightQuantity(raw, 2, 1, 1,
                                                                                                   radiance)
        assert lib.gableRawSPP(empty) == lib.gableRawSPP(raw)
    finally:
        for r in kept + ([empty] if empty else []):
            lib.gableRawRelease(ctypes.byref(r))
        lib.gableRendererRelease(ctypes.byref(renderer))


# ---------------------------------------------------------------------------
# Tables of spectra: a column of pixels or a row, every channel


def ramp(wavelength):
    """A spectral radiance rising linearly over the band (W/(m^2 sr m)):
    its mean over a box centred on c is ramp(c)."""
    return V * (1.0 + (wavelength - 380e-9) / 100e-9)


def ramp_sky_document(output, width, height):
    table = f"380e-9 {ramp(380e-9)!r} 780e-9 {ramp(780e-9)!r}"
    sky = (f'<environment type="uniform" name="sky" normalize="disabled">'
           f'<spectrum type="tabulated" name="spectrum">{table}</spectrum></environment>')
    cam = sd.camera(sensor=SENSORS["spectralbox"][0] + output)
    return sd.document(cam, sky, sd.setup(width=width, height=height, depth=1), setup="main")


@pytest.mark.parametrize("layout, place, shape", [("cy", 'x="5"', "rows y, columns channels"),
                                                  ("xc", 'y="3"', "rows channels, columns x")])
def test_a_table_lays_out_every_channel_along_a_column_or_a_row(layout, place, shape, tmp_path):
    """A spectroradiometer's reading along a column ("cy": one row per
    pixel of column x, one cell per channel) or a row ("xc": one row per
    channel, one cell per pixel of row y) of a result 6 wide and 4 high,
    5 spectral boxes: every cell the sky's mean spectral radiance over its
    box, the ramp at the box's centre."""
    width, height = 6, 4
    output = f'<output type="table" name="table" quantity="sceneradiance" layout="{layout}" {place}/>'
    result = sd.render(ramp_sky_document(output, width, height), sd.spp(16), time_limit=30.0)
    path = tmp_path / "reading.csv"
    assert result.raw.writeAuto(str(path)), "the table was not written"
    lines = path.read_text().split("\n")
    assert lines[-1] == "", "every row ends with a line feed"
    cells = np.array([[float(v) for v in line.split("\t")] for line in lines[:-1]])
    expected = ramp(BOX_CENTRES)
    if layout == "cy":
        assert cells.shape == (height, BOXES[2]), shape
        columns = cells.T
    else:
        assert cells.shape == (BOXES[2], width), shape
        columns = cells
    # Six significant digits a cell: rounded by up to 5e-6 of it.
    expect_pixels(columns, expected, SENSORS["spectralbox"][1], floor=5e-6)
    pixels = result.pixels(RADIANCE)
    along = pixels[5, :, :].T if layout == "cy" else pixels[:, 3, :].T
    assert np.allclose(columns, along, rtol=1e-5)


@pytest.mark.parametrize("place, told", [('layout="cy" x="6"', "column x=6 lies outside the result (6 pixels wide)"),
                                         ('layout="xc" y="4"', "row y=4 lies outside the result (4 pixels high)")])
def test_a_table_of_a_column_or_row_past_the_edge_is_told(place, told, tmp_path):
    """Counted from 0, the last column of a result 6 wide is 5: a table
    of column 6 is written as asked, every cell NaN, and the host hears
    why."""
    output = f'<output type="table" name="table" quantity="sceneradiance" {place}/>'
    result = sd.render(ramp_sky_document(output, 6, 4), sd.spp(4), time_limit=30.0)
    assert result.raw.writeAuto(str(tmp_path / "reading.csv"))
    assert "nan" in (tmp_path / "reading.csv").read_text()
    heard = sd.settled_messages(lambda messages: any(told in m for m, _ in messages))
    assert any(f'Output "table": {told}; its cells are NaN' in m and kind == gable.messageType.Warning
               for m, kind in heard), heard


def boxes(first, last, count):
    return f'<sensor type="spectralbox" name="sensor" firstwl="{first}" lastwl="{last}" numpoints="{count}"/>'


@pytest.mark.parametrize("sensor, told, renders", [
    # Near infrared boxes under the instrument's default band of 380 to 780 nm.
    (boxes(9e-7, 1e-6, 3), 'Instrument "cam": 3 of the 3 spectral boxes of its sensor (centres 900 to 1000 nm) lie '
                           'outside its wavelength band (380 to 780 nm, wlmin and wlmax) and read nothing', True),
    (boxes(4e-7, 7e-7, 0), 'sensor "sensor": numpoints="0" lies outside 2 to 1024, 2 is taken instead', True),
    # Nanometres where metres belong.
    (boxes(400, 700, 5), 'sensor "sensor": firstwl="400" lies outside 1e-09 to 0.001, 0.001 is taken instead', False),
], ids=["boxes beyond the band", "no boxes", "nanometres"])
def test_spectral_boxes_that_cannot_measure_what_was_meant_are_told(sensor, told, renders):
    """Boxes the instrument's band leaves out would read 0 in every pixel,
    a count or a wavelength out of range would be taken as another: each
    is told (and boxes that all collapse onto one wavelength refused)."""
    if renders:
        result = sd.render(flat_sky_document(sensor), sd.spp(4), time_limit=30.0)
        heard = [text for _, text, kind in result.renderer_messages if kind == gable.messageType.Warning]
        assert told in heard, heard
    else:
        with pytest.raises(sd.RenderFailed, match=re.escape(told)):
            sd.render(flat_sky_document(sensor), sd.spp(4), time_limit=30.0)


# ---------------------------------------------------------------------------
# The CIE standard general skies

# Gradation a, b and indicatrix c, d, e of the fifteen standard sky types
# (CIE S 011 / ISO 15469, Table 1).
CIE_STANDARD = {
    "t1": (4.0, -0.7, 0, -1.0, 0), "t2": (4.0, -0.7, 2, -1.5, 0.15), "t3": (1.1, -0.8, 0, -1.0, 0),
    "t4": (1.1, -0.8, 2, -1.5, 0.15), "t5": (0, -1.0, 0, -1.0, 0), "t6": (0, -1.0, 2, -1.5, 0.15),
    "t7": (0, -1.0, 5, -2.5, 0.3), "t8": (0, -1.0, 10, -3.0, 0.45), "t9": (-1.0, -0.55, 2, -1.5, 0.15),
    "t10": (-1.0, -0.55, 5, -2.5, 0.3), "t11": (-1.0, -0.55, 10, -3.0, 0.45), "t12": (-1.0, -0.32, 10, -3.0, 0.45),
    "t13": (-1.0, -0.32, 16, -3.0, 0.3), "t14": (-1.0, -0.15, 16, -3.0, 0.3), "t15": (-1.0, -0.15, 24, -2.8, 0.15),
}
SUN = (math.cos(math.radians(40)), 0.0, math.sin(math.radians(40)))  # 40 degrees high, azimuth 0


def towards(elevation, azimuth):
    e, a = math.radians(elevation), math.radians(azimuth)
    return (math.cos(e) * math.cos(a), math.cos(e) * math.sin(a), math.sin(e))


def cie_relative_luminance(params, d):
    """L(d) / L(zenith) of the general sky: gradation phi(Z) times
    indicatrix f(chi), chi the angle to the sun."""
    a, b, c, dd, e = params

    def f(cos_chi):
        chi = math.acos(max(-1.0, min(1.0, cos_chi)))
        return 1 + c * (math.exp(dd * chi) - math.exp(dd * math.pi / 2)) + e * cos_chi ** 2

    def phi(cos_z):
        return 1 + a * math.exp(b / cos_z)

    return f(float(np.dot(d, SUN))) * phi(d[2]) / (f(SUN[2]) * phi(1.0))


# Low opposite the sun, and 20 degrees from it.
SKY_DIRECTIONS = [towards(15, 180), towards(45, 30)]


def cie_sky(attributes):
    return (f'<environment type="ciesky" name="sky" lz="3000" sunpos="{sd.vec(SUN)}" {attributes}>'
            f'{sd.uniform_spectrum("base", 1.0)}</environment>')


CIE_CASES = {k: (f'skytype="{k}"', v) for k, v in CIE_STANDARD.items() if k not in ("t2", "t12")}
# A sky of the user's own: the tuned mode with a .. e given.
CIE_CASES["tuned"] = ('mode="tuned" a="-0.5" b="-0.4" c="7" d="-2" e="0.25"', (-0.5, -0.4, 7, -2, 0.25))


@pytest.mark.parametrize("case", CIE_CASES)
def test_every_standard_sky_type_has_the_luminance_pattern_of_its_table(case):
    """The sky's radiance (an equal-energy base: the band-integrated
    radiance is the luminance times one constant) towards two directions,
    over its zenith's, is the general sky's."""
    attributes, params = CIE_CASES[case]
    sky = cie_sky(attributes)
    zenith, zenith_error = radiance_towards(sky, (0, 0, 1), samples=16)
    assert zenith > 0
    for d in SKY_DIRECTIONS:
        value, error = radiance_towards(sky, d, samples=16)
        expected = cie_relative_luminance(params, d)
        ratio = value / zenith
        # The sky is looked up in a map of 1024 x 512 directions, read
        # bilinearly: 2e-4 of the value, beside the readings' own spread.
        spread = ratio * math.hypot(error / value, zenith_error / zenith)
        assert abs(ratio - expected) <= 2e-4 * expected + sd.student_factor(3, 4.75) * spread, (d, ratio, expected)


# ---------------------------------------------------------------------------
# The built-in curves as spectra


def preset(value, name="spectrum"):
    return f'<spectrum type="preset" name="{name}" value="{value}"/>'


def xyz_of_sky(*spectra):
    """The X, Y, Z pixels (64 x 3) of a camera looking into a sky whose
    spectral radiance is the sum of the spectra given (element text)."""
    parts = "".join(f'<environment type="uniform" name="part{i}" normalize="disabled">{s}</environment>'
                    for i, s in enumerate(spectra))
    sky = f'<environment type="additive" name="sky">{parts}</environment>'
    doc = sd.document(sd.camera(focal=2.0, sensor="ciexyz"), sky, sd.setup(width=8, height=8), setup="main")
    return sd.render(doc, sd.spp(64)).pixels(RADIANCE).reshape(-1, 3).astype(np.float64)


@pytest.mark.parametrize("value, table", [("cie1931_xbar_2deg", "cie1931_2deg_xbar_5nm.txt"),
                                          ("cie1931_zbar_2deg", "cie1931_2deg_zbar_5nm.txt"),
                                          ("cie1951_ybar_scotopic", "cie1951_scotopic_vprime_5nm.txt")])
def test_a_colour_matching_curve_as_a_sky_gives_its_products_with_the_observer(value, table):
    """A sky whose spectral radiance (W/(m^2 sr m)) is one of the CIE
    curves: X, Y, Z are 683 times the integrals of its products with the
    1931 observer's curves, from the measured tables."""
    from test_spectra import table as data_table, xyz
    curve = data_table(table)
    expected = xyz(lambda l: np.interp(l * 1e9, curve[:, 0], curve[:, 1]))
    pixels = xyz_of_sky(preset(value))
    for channel, name in enumerate("XYZ"):
        # 5 nm tables against the engine's own: a floor of 1e-4.
        sd.expect_within_sigma(pixels[:, channel], expected[channel], label=name, floor=1e-4)


def test_the_three_display_primaries_add_up_to_the_white_of_d65():
    """The primaries an RGB colour is made of: together they have D65's
    chromaticity (from the measured illuminant and observer), and the
    luminance 6.9e-5 cd/m^2 of RGB (1, 1, 1)."""
    from test_spectra import D65, chromaticity, xyz
    white = chromaticity(xyz(lambda l: np.interp(l * 1e9, D65[:, 0], D65[:, 1])))
    pixels = xyz_of_sky(preset("primaryR"), preset("primaryG"), preset("primaryB"))
    assert chromaticity(pixels.mean(axis=0)) == pytest.approx(white, abs=2e-4)
    assert pixels[:, 1].mean() == pytest.approx(6.9e-5, rel=0.01)
