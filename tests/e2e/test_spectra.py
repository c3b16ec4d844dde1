"""Spectra, sensors and the spectral filters measured as a lighting engineer
measures them: a uniform sky whose spectral radiance is a spectrum given in
the document (normalisation off, so the sky's radiance is the spectrum
itself, in W/(m^2 sr m)) seen by an ideal camera with a narrow field. Every
pixel then measures

    channel = integral of response(l) x L(l) dl over the camera's band,

with the CIE XYZ sensor's responses 683 x the CIE 1931 colour-matching
functions (so Y is the luminance in cd/m^2), the energy sensor's 1 (the band
radiance) and a spectral box's 1 / width over its band (the band's mean
spectral radiance). The expected values are computed here from the measured
tables of the shared data folder (the 5-nm CIE tables the engine is built
from, interpolated linearly as the engine does) and from Planck's law.

Renders end once they hold the samples asked for; the estimates of all pixels are averaged
(wavelengths are sampled per path, so each pixel's value is a Monte Carlo
estimate over the band)."""

import ctypes
import math
import os
import pathlib

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable

# Its bounds count only on the samples each rendering asks for (conftest.py).
RENDERS_STOP_AT_COUNT = True

# The measured tables the build converts (the shared data folder beside the
# sources unless the build names another).
DATA = pathlib.Path(os.environ.get("GABLE_DATA_DIR") or sd.ROOT.parent / "shared" / "data")

# Relative tolerance of band-averaged values (the engine's 1024-cell tables
# of the colour-matching functions against the exact integral, and the
# sampling noise of a short render).
RTOL = 0.004 if sd.QUICK else 0.002


def table(name):
    return np.loadtxt(DATA / name)


CMF = [table(f"cie1931_2deg_{c}bar_5nm.txt") for c in "xyz"]
VPRIME = table("cie1951_scotopic_vprime_5nm.txt")
D65 = table("cie_illuminant_d65_5nm.txt")


def planck(wavelength, temperature):
    """Spectral radiance of a black body, W/(m^2 sr m)."""
    h, c, k = 6.62607015e-34, 2.99792458e8, 1.380649e-23
    return 2 * h * c * c / wavelength ** 5 / np.expm1(h * c / (wavelength * k * temperature))


def integral(spectrum, lo=380e-9, hi=780e-9, weight=None):
    """The integral over [lo, hi] (metres) of spectrum(l) x weight(l), on
    a fine grid; `weight` is a data table (nm, value) or None for 1."""
    nm = np.linspace(lo * 1e9, hi * 1e9, 200001)
    w = 1.0 if weight is None else np.interp(nm, weight[:, 0], weight[:, 1])
    return float(np.trapz(spectrum(nm * 1e-9) * w, nm * 1e-9))


def xyz(spectrum, lo=380e-9, hi=780e-9):
    return np.array([683.0 * integral(spectrum, lo, hi, cmf) for cmf in CMF])


def chromaticity(v):
    return v[:2] / v.sum()


def sky_document(spectrum, sensor="ciexyz", band=None, output=""):
    cam = sd.camera(focal=2.0, sensor=sensor)
    if band:
        cam = cam.replace("shutter=", f'wlmin="{band[0]}" wlmax="{band[1]}" shutter=')
    cam = cam.replace("</instrument>", output + "</instrument>")
    sky = f'<environment type="uniform" name="sky" normalize="disabled">{spectrum}</environment>'
    return sd.document(cam, sky, sd.setup(width=8, height=8), setup="main")


def measure(spectrum, sensor="ciexyz", band=None):
    """The channel names and the mean value of every channel."""
    r = sd.render(sky_document(spectrum, sensor, band), sd.spp(256))
    names = [r.raw.channelName(i) for i in range(r.raw.channelCount())]
    return names, r.pixels().astype(np.float64).reshape(-1, len(names)).mean(axis=0)


def blackbody(temperature):
    return f'<spectrum type="blackbody" name="spectrum" temp="{temperature}"/>'


@pytest.mark.parametrize("temperature, xy", [(2856, (0.4476, 0.4074)), (6500, (0.3135, 0.3237))])
def test_black_body_sky_has_the_luminance_and_colour_of_plancks_law(temperature, xy):
    names, v = measure(blackbody(temperature))
    expected = xyz(lambda l: planck(l, temperature))
    assert names == ["X", "Y", "Z"]
    assert np.allclose(v, expected, rtol=RTOL), f"{v} against {expected}"
    assert np.allclose(chromaticity(v), xy, atol=3e-4)
    # The energy sensor reads the band radiance; the luminance-only sensor Y.
    names, e = measure(blackbody(temperature), sensor="energy")
    assert names == ["E"] and e[0] == pytest.approx(integral(lambda l: planck(l, temperature)), rel=RTOL)
    names, y = measure(blackbody(temperature), sensor='<sensor type="ciexyz" name="sensor" y_only="true"/>')
    assert names == ["Y"] and y[0] == pytest.approx(expected[1], rel=RTOL)


def d65(l):
    return np.interp(l * 1e9, D65[:, 0], D65[:, 1])


@pytest.mark.parametrize("band", [None, (5e-7, 6e-7), (3.6e-7, 8.3e-7)])
def test_preset_illuminant_and_equal_energy_skies_keep_their_white_over_any_band(band):
    lo, hi = band or (380e-9, 780e-9)
    _, v = measure('<spectrum type="preset" name="spectrum" value="D65"/>', band=band)
    expected = xyz(d65, lo, hi)
    assert np.allclose(v, expected, rtol=RTOL), f"{v} against {expected}"
    if band is None:
        assert np.allclose(chromaticity(v), (0.3127, 0.3290), atol=3e-4)
    _, e = measure('<spectrum type="uniform" name="spectrum" value="1"/>', band=band)
    expected = xyz(np.ones_like, lo, hi)
    assert np.allclose(e, expected, rtol=RTOL), f"{e} against {expected}"
    if band is None:
        assert np.allclose(chromaticity(e), (1 / 3, 1 / 3), atol=3e-4)


@pytest.mark.parametrize("element, points", [
    # Pairs in metres (a narrow band around 550 nm).
    ('<spectrum type="tabulated" name="spectrum">5.3e-7 0 5.4e-7 2e9 5.5e-7 3e9 5.6e-7 1e9 5.7e-7 0</spectrum>',
     [(530, 0), (540, 2e9), (550, 3e9), (560, 1e9), (570, 0)]),
    # Pairs out of order, held at their end values beyond their ends.
    ('<spectrum type="tabulated" name="spectrum">6e-7 1e9 4.5e-7 2e9 5.2e-7 4e9</spectrum>',
     [(450, 2e9), (520, 4e9), (600, 1e9)]),
    # Evenly spaced values in nanometres.
    ('<spectrum type="tabulated" name="spectrum" start="500" end="600" num="3" unit="nm">1e9 3e9 2e9</spectrum>',
     [(500, 1e9), (550, 3e9), (600, 2e9)]),
    # A line: a triangle 8 nm wide at its foot around the sodium D line.
    ('<spectrum type="triangle" name="spectrum" min="5.85e-7" center="5.89e-7" max="5.93e-7" top="1e9"/>',
     [(585, 0), (589, 1e9), (593, 0)]),
])
def test_tabulated_and_line_spectra_give_the_luminance_of_their_integral(element, points):
    nm, values = np.array(points, dtype=np.float64).T
    _, v = measure(element)
    expected = xyz(lambda l: np.interp(l * 1e9, nm, values))
    assert np.allclose(v, expected, rtol=RTOL), f"{v} against {expected}"


@pytest.mark.parametrize("first, last, count, band", [
    (4e-7, 7e-7, 4, None),
    (3.8e-7, 7.8e-7, 5, None),  # the end boxes reach past the band: only their part inside is measured
    (4.5e-7, 6.5e-7, 3, (4.5e-7, 6.5e-7)),
])
def test_spectral_boxes_read_the_mean_radiance_of_their_bands(first, last, count, band):
    sensor = f'<sensor type="spectralbox" name="sensor" numpoints="{count}" firstwl="{first}" lastwl="{last}"/>'
    names, v = measure(blackbody(2856), sensor=sensor, band=band)
    lo, hi = band or (380e-9, 780e-9)
    h = (last - first) / (count - 1)
    expected = [integral(lambda l: planck(l, 2856), max(lo, c - h / 2), min(hi, c + h / 2)) / h
                for c in first + h * np.arange(count)]
    assert names == [f"wl{i}" for i in range(count)]
    assert np.allclose(v, expected, rtol=RTOL), f"{v} against {expected}"


def filtered(spectrum, filters, sensor):
    output = f'<output type="rgbimage" name="out">{filters}</output>'
    r = sd.render(sky_document(spectrum, sensor, output=output), sd.spp(64))
    assert r.raw.filter(False)
    names = [r.raw.channelName(i) for i in range(r.raw.channelCount())]
    pixels = r.raw.pixels(gable.Raw.quantity.SceneRadiance).astype(np.float64)
    return names, pixels.reshape(-1, len(names)).mean(axis=0), r


BOXES = '<sensor type="spectralbox" name="sensor" numpoints="81" firstwl="3.8e-7" lastwl="7.8e-7"/>'


@pytest.mark.parametrize("element, scale", [
    ('<filter type="spectoxyz" name="f"/>', 1.0),
    ('<filter type="spectraltohv" name="f"/>', 1.0),
    # An observer of 45 has the photopic sensitivity 683 / 10^(0.04 x 2).
    ('<filter type="spectraltohv" name="f" age="45"/>', 10 ** (-0.04 * 2)),
])
def test_spectral_results_converted_to_xyz_give_what_a_cie_xyz_sensor_measures(element, scale):
    names, v, r = filtered(blackbody(2856), element, BOXES)
    expected = scale * xyz(lambda l: planck(l, 2856))
    assert names == ["X", "Y", "Z"] and r.raw.isChannelLuminous(1)
    assert np.allclose(v, expected, rtol=RTOL), f"{v} against {expected}"


def test_scotopic_vision_and_custom_curves_integrate_the_spectral_result():
    B = lambda l: planck(l, 2856)  # noqa: E731
    _, v, _ = filtered(blackbody(2856), '<filter type="spectraltohv" name="f" luminance="scotopic"/>', BOXES)
    assert np.allclose(v, 1700.0 * integral(B, weight=VPRIME), rtol=RTOL)
    curves = ('<filter type="spectocustom" name="f">'
              '<spectrum type="preset" name="Y" value="cie1931_ybar_2deg" gain="683"/>'
              '<spectrum type="square" name="blue" min="4e-7" max="5e-7"/></filter>')
    names, v, _ = filtered(blackbody(2856), curves, BOXES)
    assert names == ["Y", "blue"]
    assert np.allclose(v, [xyz(B)[1], integral(B, 400e-9, 500e-9)], rtol=RTOL), v


@pytest.mark.parametrize("line", [
    # 0.1 nm wide, less than a cell of the 1024 cells of the band (0.39 nm).
    '<spectrum type="square" name="spectrum" min="5.8895e-7" max="5.8905e-7" top="1e9"/>',
    '<spectrum type="triangle" name="spectrum" min="5.8895e-7" center="5.89e-7" max="5.8905e-7" top="2e9"/>',
    # The same line as measured points.
    '<spectrum type="tabulated" name="spectrum">5.8895e-7 0 5.89e-7 2e9 5.8905e-7 0</spectrum>',
    '<spectrum type="blackbody" name="spectrum" temp="2856"/>',
])
def test_a_sky_normalised_to_a_luminance_or_radiance_has_it_even_of_a_narrow_line(line):
    # A line narrower than the integration grid's cells still emits: the
    # sky normalised to 100 cd/m^2 is seen with that luminance, and
    # normalised to 2 W/(m^2 sr) with that band radiance.
    doc = sky_document(line).replace('normalize="disabled"', 'normalize="avglum" value="100"')
    # Few paths' wavelengths meet a line: the pixels' estimates keep a spread
    # of a few per cent, their mean is held to its standard error.
    r = sd.render(doc, sd.spp(256))
    assert not r.errors()
    sd.expect_within_sigma(r.channel("Y"), 100.0, label="luminance")
    doc = sky_document(line, sensor="energy").replace('normalize="disabled"', 'normalize="avgrad" value="2"')
    sd.expect_within_sigma(sd.render(doc, sd.spp(256)).channel("E"), 2.0, label="band radiance")


def rgb_sensor():
    """A custom sensor of three channels "R", "G", "B": the linear sRGB
    colour-matching functions, 683 x the CIE 1931 functions through the
    XYZ-to-sRGB matrix (negative lobes and all), tabulated every 5 nm."""
    nm = CMF[1][:, 0]
    nm = nm[(nm >= 360) & (nm <= 830)]
    bars = 683.0 * sd.XYZ_TO_SRGB @ np.array([np.interp(nm, c[:, 0], c[:, 1]) for c in CMF])
    return ('<sensor type="custom" name="sensor">' +
            "".join(f'<spectrum type="tabulated" name="{name}">' +
                    " ".join(f"{lam * 1e-9!r} {v!r}" for lam, v in zip(nm, values)) + "</spectrum>"
                    for name, values in zip("RGB", bars)) + "</sensor>")


def test_an_rgb_light_read_through_an_rgb_sensor_is_itself():
    # The RGB spectrum's white (1, 1, 1) has the chromaticity of D65, the
    # white of sRGB: it reads the same in the three channels, its luminance.
    sensor = rgb_sensor()
    names, white = measure(sd.rgb_spectrum("spectrum", (1, 1, 1)), sensor=sensor)
    assert names == ["R", "G", "B"]
    assert np.allclose(white / white[1], 1.0, atol=RTOL), white
    for rgb in [(0.75, 0.25, 0.125), (0.125, 0.25, 0.75), (0.2, 0.9, 0.3)]:
        _, v = measure(sd.rgb_spectrum("spectrum", rgb), sensor=sensor)
        assert np.allclose(v / white[1], rgb, atol=RTOL * max(rgb)), (rgb, v / white[1])


def lamp_document(base):
    """A lamp of spectral radiance `base` (a spectrum named "base") filling
    the view of the camera, under a dark sky."""
    corners = [(-1, -1, -1), (1, -1, -1), (1, 1, -1), (-1, 1, -1)]
    return sd.document(sd.camera(focal=0.2), sd.black_sky(), sd.black_emitter("lamp", base),
                       sd.quad("q", corners, "lamp"), sd.instance("q"), sd.setup(width=4, height=4, depth=1),
                       setup="main")


@pytest.mark.parametrize("values, message", [
    ("4e-7 1 5e-7 nan 6e-7 1", "numerical values expected"),
    ("4e-7 1 5e-7 inf 6e-7 1", "numerical values expected"),
    ("4e-7", "Bad number of values in tabulated spectrum"),
    # Evenly spaced values whose count is not the one given.
    ('start="400" end="700" num="4" unit="nm">1 2 3', "Bad number of values in tabulated spectrum"),
    ("4e-7 -1 6e-7 -2", "negative"),
])
@pytest.mark.parametrize("where", ["sky", "lamp"])
def test_bad_tabulated_spectra_fail_the_rendering_with_a_message(values, message, where):
    name = "spectrum" if where == "sky" else "base"
    element = f'<spectrum type="tabulated" name="{name}"' + (" " if ">" in values else ">") + values + "</spectrum>"
    doc = sky_document(element) if where == "sky" else lamp_document(element)
    with pytest.raises(sd.RenderFailed, match=message):
        sd.render(doc, 1)


@pytest.mark.parametrize("where", ["sky", "lamp"])
def test_a_partly_negative_spectrum_renders_with_a_warning(where):
    """Negative below 467 nm only (as a colour outside the gamut of its
    primaries can be): rendered as it stands, and the host is told."""
    name = "spectrum" if where == "sky" else "base"
    element = f'<spectrum type="tabulated" name="{name}">4e-7 -1 6e-7 2</spectrum>'
    doc = sky_document(element) if where == "sky" else lamp_document(element)
    result = sd.render(doc, 1)
    assert any("is negative at" in text for text, _ in result.messages), result.messages


# --- spectra read by a host through the C API, without rendering ----------------

_PAIR = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_double, ctypes.c_double)


def c_nodes():
    lib = sd.c_library()
    P, D = ctypes.c_void_p, ctypes.c_double
    lib.gableNodeCreate.restype, lib.gableNodeCreate.argtypes = P, [ctypes.c_char_p, ctypes.c_size_t]
    lib.gableNodeRelease.argtypes = [ctypes.POINTER(P)]
    for name in ("gableNodeGetSpectrumWlMin", "gableNodeGetSpectrumWlMax"):
        getattr(lib, name).restype, getattr(lib, name).argtypes = D, [P]
    lib.gableNodeGetSpectrumValue.restype, lib.gableNodeGetSpectrumValue.argtypes = D, [P, D]
    lib.gableNodeGetAVSpectrumByAngle.argtypes = [P, D, P, _PAIR]
    lib.gableNodeGetAVSpectrumByWavelength.argtypes = [P, D, P, _PAIR]
    return lib


class CNode:
    """A node made by the C API from a document holding its element."""

    def __init__(self, element):
        self.lib = c_nodes()
        data = sd.document(element).encode()
        self.handle = ctypes.c_void_p(self.lib.gableNodeCreate(data, len(data)))
        assert self.handle.value, f"no node from {element}"

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.lib.gableNodeRelease(ctypes.byref(self.handle))
        assert not self.handle.value

    def values(self, wavelengths):
        return np.array([self.lib.gableNodeGetSpectrumValue(self.handle, w) for w in wavelengths])

    def pairs(self, by, x):
        out = []
        callback = _PAIR(lambda _, key, value: out.append((key, value)))
        query = self.lib.gableNodeGetAVSpectrumByAngle if by == "cosine" else self.lib.gableNodeGetAVSpectrumByWavelength
        query(self.handle, x, None, callback)
        return np.array(out).reshape(-1, 2)


def cie(l):
    # The engine's table pads the measured 360 to 830 nm with 0 at 355 and
    # 835 nm.
    nm, values = CMF[1].T
    return np.interp(l * 1e9, np.concatenate([[355], nm, [835]]), np.concatenate([[0], values, [0]]))


# Wavelengths off and on the data tables' 5 nm points, and beyond the band.
WAVELENGTHS = np.array([3.5e-7, 3.8e-7, 4.123e-7, 5e-7, 5.5e-7, 5.875618e-7, 6.4e-7, 7.77e-7, 8.2e-7])


@pytest.mark.parametrize("element, expected, rtol", [
    # Planck's law, single precision.
    (blackbody(2856), lambda l: planck(l, 2856), 2e-5),
    ('<spectrum type="blackbody" name="spectrum" temp="6500" gain="3"/>', lambda l: 3 * planck(l, 6500), 2e-5),
    # The measured tables, interpolated linearly between their points and
    # held at their ends.
    ('<spectrum type="preset" name="spectrum" value="D65" gain="2"/>', lambda l: 2 * d65(l), 1e-6),
    ('<spectrum type="preset" name="spectrum" value="cie1931_ybar_2deg"/>', cie, 1e-5),
    # Points given in the document: linear between, constant beyond, in
    # whatever order and unit they are given.
    ('<spectrum type="tabulated" name="spectrum">6e-7 2 5e-7 1 4e-7 4</spectrum>',
     lambda l: np.interp(l, [4e-7, 5e-7, 6e-7], [4, 1, 2]), 1e-6),
    ('<spectrum type="tabulated" name="spectrum" start="2" end="3" num="3" unit="eV">1 2 4</spectrum>',
     lambda l: np.interp(l, 1.2398418743309972e-6 / np.array([3.0, 2.5, 2.0]), [4, 2, 1]), 1e-6),
    ('<spectrum type="triangle" name="spectrum" min="5e-7" center="5.5e-7" max="6e-7" top="2"/>',
     lambda l: np.interp(l, [5e-7, 5.5e-7, 6e-7], [0, 2, 0]), 1e-5),
    # A glass by its Cauchy coefficients: n = b + c / lambda^2, c in um^2.
    ('<spectrum type="cauchy" name="spectrum" b="1.5" c="0.0042"/>', lambda l: 1.5 + 0.0042e-12 / l ** 2, 1e-6),
])
def test_a_host_reads_a_spectrum_as_its_formula_or_table_says(element, expected, rtol):
    with CNode(element) as node:
        assert np.allclose(node.values(WAVELENGTHS), expected(WAVELENGTHS), rtol=rtol, atol=0)
        assert (node.lib.gableNodeGetSpectrumWlMin(node.handle), node.lib.gableNodeGetSpectrumWlMax(node.handle)) == \
            pytest.approx((3.8e-7, 7.8e-7), rel=1e-7)


def test_a_host_reads_the_abbe_number_back_from_the_glass_it_makes():
    with CNode('<spectrum type="abbenumber" name="spectrum" nd="1.5168" Vd="64.17"/>') as node:
        n_f, n_d, n_c = node.values([486.1e-9, 587.5618e-9, 656.3e-9])
    assert n_d == pytest.approx(1.5168, rel=1e-6)
    assert (n_d - 1) / (n_f - n_c) == pytest.approx(64.17, rel=1e-3)


def test_a_host_reads_an_angular_table_by_incidence_and_by_wavelength():
    # Rows at 0 and 90 degrees, interpolated by the angle and linearly in
    # the wavelength between 400 nm and 700 nm.
    element = ('<avspectrum type="table" name="lobe" numwl="2" interp="angle">'
               '4e-7 7e-7 0 1 2 90 3 4</avspectrum>')
    with CNode(element) as node:
        for cosine, row in [(1.0, (1, 2)), (0.5, (1 + 4 / 3, 2 + 4 / 3)), (0.0, (3, 4))]:
            pairs = node.pairs("cosine", cosine)
            assert np.allclose(pairs[:, 0], [4e-7, 7e-7], rtol=1e-7)
            # The incidence buckets span 0.16 degrees near the normal, 2e-3
            # of the range of values here.
            assert np.allclose(pairs[:, 1], row, atol=2e-3), (cosine, pairs)
        profile = node.pairs("wavelength", 5.5e-7)
        assert np.all(np.diff(profile[:, 0]) > 0) and profile[0, 0] == 0.0 and profile[-1, 0] == 90.0
        assert np.allclose(profile[:, 1], 1.5 + 2 * profile[:, 0] / 90, atol=2e-3)
    with CNode(blackbody(2856)) as node:
        assert node.pairs("cosine", 0.5).size == 0 and node.pairs("wavelength", 5e-7).size == 0
    with CNode('<material type="generic" name="m"/>') as node:
        assert np.isnan(node.values([5e-7])[0]) and np.isnan(node.lib.gableNodeGetSpectrumWlMin(node.handle))


@pytest.mark.parametrize("element", [
    '<spectrum type="tabulated" name="NAME"/>',  # a table of no points
    '<spectrum type="tabulated" name="NAME">4e-7 0 7e-7 0</spectrum>',
    '<spectrum type="square" name="NAME" min="8e-7" max="9e-7" top="1e9"/>',  # a line beyond the band
    '<spectrum type="rgb" name="NAME" rgb="0 0 0"/>',
])
@pytest.mark.parametrize("where", ["sky", "lamp"])
def test_a_light_whose_spectrum_gives_nothing_in_the_band_renders_with_a_warning(element, where):
    """Beside another light, a light of no light would go unseen: the host
    is told which one stays dark and why."""
    lit = sd.uniform_spectrum("base", 1e9)
    if where == "lamp":
        doc = lamp_document(element.replace("NAME", "base")).replace(
            sd.black_sky(), sd.uniform_sky())
        told = 'Emitter "emitter" stays dark: its base spectrum "base" has no positive value between 380 nm and 780 nm'
    else:
        sky = f'<environment type="uniform" name="sky" normalize="disabled">{element.replace("NAME", "spectrum")}' \
              '</environment>'
        doc = lamp_document(lit).replace(sd.black_sky(), sky)
        told = 'Environment "sky" stays dark: its spectrum "spectrum" has no positive value between 380 nm and 780 nm'
    result = sd.render(doc, 1)
    assert any(told in text for text, _ in result.messages), [t for t, k in result.messages if k >= 8]
