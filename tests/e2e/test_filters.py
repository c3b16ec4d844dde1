"""The common image filters on renders of known content, applied the way a
host applies them (the output's filter chain through Raw.filter): an
orthographic camera (every pixel weighs the same, so that the filters'
arithmetic on the sensor's values is arithmetic on luminances) with a CIE
XYZ sensor looks at a uniform sky (every pixel the sky's luminance) or at a
lamp on a black sky.

- gain: "gainev" e multiplies every value by 2^e, ISO sensitivity by
  ISO / 78, the average auto-gain exposes the mean luminance for middle
  grey (0.18 x 2^"evadjust");
- Gaussian blur: a uniform picture stays uniform up to its edges, and the
  flux of a lamp in the middle of the picture is kept;
- resize: halving the picture keeps the luminance of the uniform sky;
- spectral to XYZ: a spectral sensor's result becomes the X, Y and Z a CIE
  XYZ sensor measures (Y luminous);
- the spectral conversions (to XYZ, to custom curves, to photopic and
  scotopic vision) integrate a hand-made spiky spectrum, read from an
  OpenEXR file, against each curve (the CIE tables for XYZ and vision): the
  channels' hat functions times the curve by the midpoint rule over 1024
  cells, to float accuracy, on the host, through the C API and on an OpenCL
  device."""

import ctypes
import math
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import imagefiles as im
import scenedoc as sd
from lyric import gable

# Its bounds count only on the samples each rendering asks for (conftest.py).
RENDERS_STOP_AT_COUNT = True

W, H = 32, 24
# Single pixels of the sanitizer build's one-second renders keep a spread of
# a few per cent; the release build's of well under one.
PIXEL_RTOL = 0.05 if sd.QUICK else 0.01
# The flux of the lamp in two renderings of the spectral sensor, which sorts
# each sample's wavelengths into its bands: each flux carries the noise of
# its own wavelengths, and below some tens of samples a pixel that noise is
# skewed (renderings of 5 samples a pixel read 1 % and 1.7 % high, of 80 to
# 90 within 0.1 %; a busy sanitizer run's two renderings asked for one
# sample a pixel differed by 0.44 %). They take FLUX_SAMPLES, and are held
# to their errors (FLUX_PIXELS_ERROR times the spread of the lamp's inner
# pixels: each such pixel estimates the lamp's luminance through the pixel
# filter's overlapping footprints, and the flux sums 64 pixels' worth of
# samples; over 12 seeds of 78 to 116 samples the flux spread 7.1 times the
# inner pixels', 4.2e-4 of it) and FLUX_RTOL, the float sums' share.
FLUX_SAMPLES = 64
FLUX_RTOL = 1e-5
FLUX_PIXELS_ERROR = 8.0


# The picture's pixels of the lamp (columns, rows from the top): its square
# of 0.3 m over the middle of the 1.2 m x 0.9 m view.
LAMP_PIXELS = (slice(12, 20), slice(8, 16))


def render(filters, sensor="ciexyz", lamp=False, samples=sd.spp(4)):
    camera = (f'<instrument type="orthocam" name="cam" pos="0 0 0" forwards="0 0 -1" up="0 1 0" width="1.2" '
              f'height="0.9"><sensor type="{sensor}" name="sensor"/>'
              f'<output type="rgbimage" name="out">{filters}</output></instrument>')
    if lamp:
        # A square of 0.3 m, 8 x 8 pixels in the middle of the picture.
        corners = [(-0.15, -0.15, -1), (0.15, -0.15, -1), (0.15, 0.15, -1), (-0.15, 0.15, -1)]
        elements = [sd.black_sky(), sd.black_emitter("lamp", sd.uniform_spectrum("base", 1e7)),
                    sd.quad("q", corners, "lamp"), sd.instance("q")]
    else:
        elements = [sd.uniform_sky(radiance=1.0)]
    return sd.render(sd.document(camera, *elements, sd.setup(width=W, height=H, depth=1), setup="main"), samples)


def flux_and_error(Y):
    """The flux of the lamp in a picture (width, height) of its luminance,
    and the error of it: the spread of the inner pixels (each an estimate of
    the lamp's luminance, through the pixel filter's overlapping
    footprints) times FLUX_PIXELS_ERROR."""
    inner = Y[LAMP_PIXELS[0].start + 1:LAMP_PIXELS[0].stop - 1, LAMP_PIXELS[1].start + 1:LAMP_PIXELS[1].stop - 1]
    return float(Y.sum()), float(inner.std(ddof=1)) * FLUX_PIXELS_ERROR


def expect_same_flux(a, b):
    """Two renderings' pictures of the lamp's luminance hold one flux,
    within 4.75 times the error of their difference and FLUX_RTOL."""
    (fa, ea), (fb, eb) = flux_and_error(a), flux_and_error(b)
    bound = 4.75 * math.hypot(ea, eb) + FLUX_RTOL * max(fa, fb)
    assert abs(fa - fb) <= bound, f"flux {fa:.7g} +- {ea:.2g} against {fb:.7g} +- {eb:.2g} (bound {bound:.2g})"


def filtered(result):
    assert result.raw.filter(False)
    return result.raw.pixels(gable.Raw.quantity.SceneRadiance)


@pytest.fixture(scope="module")
def sky(uniform):
    """The unfiltered uniform sky: its luminance L, and X, Y, Z."""
    r = uniform
    xyz = [float(r.channel(c).mean()) for c in "XYZ"]
    assert np.allclose(r.channel("Y"), xyz[1], rtol=PIXEL_RTOL)
    return xyz


@pytest.mark.parametrize("element, factor", [
    ('<filter type="gain" name="gain" gainev="1"/>', 2.0),
    ('<filter type="gain" name="gain" gainev="-2"/>', 0.25),
    ('<filter type="isosensitivity" name="iso" iso="156"/>', 2.0),  # ISO / 78
])
def test_gains_multiply_every_value(sky, element, factor):
    r = render(element)
    Y = filtered(r)[:, :, r.raw.channelIndex("Y")]
    assert Y.mean() == pytest.approx(sky[1] * factor, rel=0.005)


def test_average_auto_gain_exposes_the_mean_for_middle_grey():
    # "evadjust" 1: the mean luminance comes out at 2 x 0.18.
    r = render('<filter type="averageautogain" name="exposure" evadjust="1"/>')
    assert r.raw.filter(False)
    Y = r.raw.pixels(gable.Raw.quantity.Raw)[:, :, r.raw.channelIndex("Y")]
    assert Y.mean() == pytest.approx(0.36, rel=1e-3)


def test_blur_keeps_a_uniform_picture_uniform_to_its_edges(sky):
    r = render('<filter type="gaussianblur" name="blur" sigma="2"/>')
    Y = filtered(r)[:, :, r.raw.channelIndex("Y")]
    assert Y.shape == (W, H)
    assert np.allclose(Y, sky[1], rtol=PIXEL_RTOL), f"edge columns {Y[0, :3]}, {Y[-1, :3]}; rows {Y[:3, 0]}"


def test_blur_keeps_the_flux_of_a_lamp():
    r = render('<filter type="gaussianblur" name="blur" sigma="1.5"/>', lamp=True)
    before = r.channel("Y").astype(np.float64)  # read before the chain runs
    assert before[W // 2, H // 2] > 0 and before[0, 0] == 0
    after = filtered(r)[:, :, r.raw.channelIndex("Y")].astype(np.float64)
    # The flux stays; the lamp's corners lose light to the dark around it:
    # its corner pixel (the lamp covers columns 12 to 19 and rows 8 to 15)
    # keeps about half of its light (0.51 of it over six seeds at 33 to 336
    # samples a pixel). The corner is the lamp's own: the brightest pixels,
    # which the samples' noise picks among the inner ones where a busy
    # machine leaves few, have nearly all their neighbours lit.
    assert after.sum() == pytest.approx(before.sum(), rel=1e-4)
    x0, y0 = LAMP_PIXELS[0].start, LAMP_PIXELS[1].start
    assert before[x0, y0] > 0.5 * before[LAMP_PIXELS].mean() and before[x0 - 1, y0 - 1] < before[x0, y0]
    assert after[x0, y0] < 0.75 * before[x0, y0]
    assert after[x0 - 3, H // 2] > 0.001 * before.max() and before[x0 - 3, H // 2] == 0


def test_resize_halves_the_picture_and_keeps_the_luminance(sky):
    r = render(f'<filter type="resize" name="resize" unit="pixels" width="{W // 2}" height="{H // 2}"/>')
    Y = filtered(r)[:, :, r.raw.channelIndex("Y")]
    assert Y.shape == (W // 2, H // 2)
    assert Y.mean() == pytest.approx(sky[1], rel=0.005)


def test_spectral_to_xyz_gives_what_a_cie_xyz_sensor_measures(sky):
    r = render('<filter type="spectoxyz" name="xyz"/>', sensor="spectralbox")
    assert r.raw.channelCount() > 3
    pixels = filtered(r)
    assert [r.raw.channelName(i) for i in range(r.raw.channelCount())] == ["X", "Y", "Z"]
    assert r.raw.isChannelLuminous(1)
    for i, expected in enumerate(sky):
        assert pixels[:, :, i].mean() == pytest.approx(expected, rel=0.005)


def spread(Y):
    """The second moments of a picture's light about its centroid, along x
    and along y, in pixels squared."""
    x, y = np.arange(Y.shape[0])[:, None], np.arange(Y.shape[1])[None, :]
    s = Y.sum()
    mx, my = (Y * x).sum() / s, (Y * y).sum() / s
    return ((x - mx) ** 2 * Y).sum() / s, ((y - my) ** 2 * Y).sum() / s


@pytest.fixture(scope="module")
def lamp():
    return render("", lamp=True)


@pytest.fixture(scope="module")
def uniform():
    return render("")


def chain(result, filters, fast=False):
    """A copy of the result run through an output whose chain is `filters`."""
    raw = result.raw.copy()
    data = sd.document(f'<output type="rgbimage" name="o">{filters}</output>').encode()
    assert raw.setOutput(data, len(data)), filters
    assert raw.filter(fast), filters
    return raw


@pytest.mark.parametrize("sigma", [1.0, 1.6])
def test_blur_spreads_a_lamp_by_sigma_pixels_along_both_axes(lamp, sigma):
    # The kernel is the Gaussian integrated over a pixel: convolved with the
    # picture it adds sigma^2 + 1/12 (the box of one pixel) to the spread of
    # its light along x and along y. The lamp is 8 pixels (5 sigma) from the
    # borders, so no light leaves the picture.
    before = lamp.raw.pixels(gable.Raw.quantity.Raw).astype(np.float64)
    after = chain(lamp, f'<filter type="gaussianblur" name="blur" sigma="{sigma}"/>').pixels(
        gable.Raw.quantity.Raw).astype(np.float64)
    for c in range(3):
        assert after[..., c].sum() == pytest.approx(before[..., c].sum(), rel=1e-5)
    grown = np.subtract(spread(after[..., 1]), spread(before[..., 1]))
    assert grown == pytest.approx([sigma ** 2 + 1 / 12] * 2, rel=2e-4)


@pytest.mark.parametrize("attrs, size", [
    ('unit="percent" width="50" height="50"', (16, 12)),
    ('unit="percent" width="150" height="0"', (48, 36)),  # the height follows the aspect ratio
    ('unit="pixels" width="8"', (8, 6)),
    ('unit="pixels" width="0" height="18"', (24, 18)),
    ('unit="pixels" width="11" height="7" sharpness="1"', (11, 7)),
    ('unit="pixels" width="64" height="48" sharpness="0.5"', (64, 48)),
])
def test_resize_in_pixels_or_percent_keeps_the_mean_radiance_and_the_flux(sky, uniform, lamp, attrs, size):
    element = f'<filter type="resize" name="resize" {attrs}/>'
    raw = chain(lamp, element)
    assert (raw.width(), raw.height()) == size
    # Radiance is per pixel area: the picture's mean, in scene radiance
    # (gain included), is what it was; the lamp's flux is the mean times
    # the unchanged field of view. Each new pixel's weights are normalised
    # on their own, so an uneven ratio moves the mean a little (3.3e-4 for
    # the Lanczos kernel at 32 -> 11, 5e-5 for the others).
    before = lamp.raw.pixels(gable.Raw.quantity.SceneRadiance).astype(np.float64)
    after = raw.pixels(gable.Raw.quantity.SceneRadiance).astype(np.float64)
    for c in range(3):
        assert after[..., c].mean() == pytest.approx(before[..., c].mean(), rel=1e-3)
    # A uniform sky stays uniform at its luminance, up to the borders.
    Y = chain(uniform, element).pixels(gable.Raw.quantity.SceneRadiance)[:, :, 1]
    assert np.allclose(Y, sky[1], rtol=PIXEL_RTOL), (Y.min(), Y.max(), sky[1])


@pytest.fixture(scope="module")
def spectral_lamp():
    return render("", sensor="spectralbox", lamp=True)


def test_the_chain_runs_in_list_order_and_skips_what_is_disabled(spectral_lamp):
    # Linear filters commute with the spectral-to-XYZ conversion; the
    # average auto-gain fixes the mean luminance whatever gain came before
    # it, and a gain after it scales that mean.
    xyz = '<filter type="spectoxyz" name="xyz"/>'
    blur = '<filter type="gaussianblur" name="blur" sigma="1.5"/>'
    resize = '<filter type="resize" name="resize" width="16" height="12"/>'
    for linear in (blur, resize):
        first, last = chain(spectral_lamp, linear + xyz), chain(spectral_lamp, xyz + linear)
        assert first.channelCount() == last.channelCount() == 3
        a, b = (r.pixels(gable.Raw.quantity.Raw).astype(np.float64) for r in (first, last))
        assert np.allclose(a, b, rtol=1e-4, atol=1e-6 * b.max())

    def mean_Y(filters):
        raw = chain(spectral_lamp, xyz + filters)
        return float(raw.pixels(gable.Raw.quantity.Raw)[:, :, 1].astype(np.float64).mean())

    auto = '<filter type="averageautogain" name="auto"/>'
    gain = '<filter type="gain" name="gain" gainev="2"/>'
    assert mean_Y(gain + auto) == pytest.approx(0.18, rel=1e-4)
    assert mean_Y(auto + gain) == pytest.approx(0.72, rel=1e-4)
    assert mean_Y(auto + gain.replace('gainev="2"', 'gainev="2" enabled="false"')) == pytest.approx(0.18, rel=1e-4)


@pytest.fixture(scope="module")
def spectral_sky():
    return render("", sensor="spectralbox")


@pytest.mark.parametrize("attrs, photopic_factor, scotopic_factor", [
    ('luminance="photopic"', 1.0, None),
    ('luminance="photopic" age="25"', 1.0, None),  # the first loss comes at 30
    ('luminance="photopic" age="30"', 1 / 1.0964781938858965, None),
    ('luminance="scotopic" age="30"', None, 1 / 1.2022644296672778),
    ('time_adaptation="dark adaptation" time="600" luminance="photopic"', 1 / (1 + (10 / 13.6) ** -8.94), None),
    ('time_adaptation="light adaptation" time="90" luminance="scotopic"',
     None, 1 + 2.6 * math.exp(-1.5 / 1.75) * math.cos(1.55 * 1.5 ** 0.235 + 0.171)),
])
def test_human_vision_gives_the_observers_photopic_and_scotopic_values(spectral_sky, attrs, photopic_factor,
                                                                        scotopic_factor):
    # Photopic vision of a young observer is the CIE XYZ of the spectrum
    # (what the spectral-to-XYZ filter gives); scotopic vision puts the rod
    # response in all three channels. Age and the time course of adaptation
    # scale them by the documented factors.
    xyz = chain(spectral_sky, '<filter type="spectoxyz" name="xyz"/>').pixels(gable.Raw.quantity.Raw).astype(np.float64)
    scotopic = chain(spectral_sky, '<filter type="spectraltohv" name="hv" luminance="scotopic"/>').pixels(
        gable.Raw.quantity.Raw).astype(np.float64)
    assert np.array_equal(scotopic[..., 0], scotopic[..., 1]) and np.array_equal(scotopic[..., 1], scotopic[..., 2])
    raw = chain(spectral_sky, f'<filter type="spectraltohv" name="hv" {attrs}/>')
    assert [raw.channelName(i) for i in range(raw.channelCount())] == ["X", "Y", "Z"] and raw.isChannelLuminous(1)
    hv = raw.pixels(gable.Raw.quantity.Raw).astype(np.float64)
    expected = xyz * photopic_factor if photopic_factor is not None else scotopic * scotopic_factor
    assert np.allclose(hv, expected, rtol=1e-4)


def test_a_c_host_gets_the_chain_applied_to_its_result():
    # A spectral lamp through the C API, the output's chain converting to
    # XYZ, blurring and halving: the host's filter call gives the halved XYZ
    # picture, the lamp's flux kept.
    chain_ = ('<filter type="spectoxyz" name="xyz"/><filter type="gaussianblur" name="blur" sigma="1"/>'
              f'<filter type="resize" name="resize" unit="percent" width="50" height="50"/>')
    corners = [(-0.15, -0.15, -1), (0.15, -0.15, -1), (0.15, 0.15, -1), (-0.15, 0.15, -1)]
    camera = ('<instrument type="orthocam" name="cam" pos="0 0 0" forwards="0 0 -1" up="0 1 0" width="1.2" '
              f'height="0.9"><sensor type="spectralbox" name="sensor"/>'
              f'<output type="rgbimage" name="out">{chain_}</output></instrument>')
    doc = sd.document(camera, sd.black_sky(), sd.black_emitter("lamp", sd.uniform_spectrum("base", 1e7)),
                      sd.quad("q", corners, "lamp"), sd.instance("q"), sd.setup(width=W, height=H, depth=1),
                      setup="main")

    def luminance(lib, raw, q):
        w, h = lib.gableRawWidth(raw), lib.gableRawHeight(raw)
        return np.array([[lib.gableRawGetLightQuantity(raw, 1, x, y, q) for y in range(h)] for x in range(w)])

    def filtered_y(lib, raw):
        n = lib.gableRawChannelCount(raw)
        q = lib.gableRawGetQuantityID(b"sceneradiance")
        spectral = sum(lib.gableRawGetLightQuantity(raw, c, W // 2, H // 2, q) for c in range(n))
        # The same samples converted alone, on a copy.
        copy = ctypes.c_void_p(lib.gableRawCopy(raw))
        try:
            data = sd.document('<output type="rgbimage" name="o"><filter type="spectoxyz" name="xyz"/></output>')
            assert lib.gableRawSetOutput(copy, data.encode(), len(data)) and lib.gableRawFilter(copy, False)
            converted = luminance(lib, copy, q)
        finally:
            lib.gableRawRelease(ctypes.byref(copy))
        assert lib.gableRawFilter(raw, False)
        w, h = lib.gableRawWidth(raw), lib.gableRawHeight(raw)
        names = [lib.gableRawChannelName(raw, c).decode() for c in range(lib.gableRawChannelCount(raw))]
        return n, spectral, (w, h), names, luminance(lib, raw, q), converted

    result = sd.render_c(doc, FLUX_SAMPLES, inspect=filtered_y)
    channels, spectral, size, names, Y, converted = result.inspected
    assert channels > 3 and spectral > 0
    assert size == (W // 2, H // 2) and names == ["X", "Y", "Z"]
    # The blur and the halving keep the flux of the picture the conversion
    # alone makes of the same samples.
    assert 4 * Y.sum() == pytest.approx(converted.sum(), rel=1e-4)
    # The Python module's path converts another rendering of the lamp alike.
    python = chain(render("", sensor="spectralbox", lamp=True, samples=FLUX_SAMPLES),
                   '<filter type="spectoxyz" name="xyz"/>')
    Y_python = python.pixels(gable.Raw.quantity.SceneRadiance)[:, :, 1].astype(np.float64)
    expect_same_flux(converted, Y_python)


def test_spectral_to_custom_integrates_the_spectrum_against_each_curve(spectral_sky):
    # Each output channel is the integral of the pixel's piecewise-linear
    # spectrum against its curve, wavelengths in metres, by the midpoint
    # rule over 1024 cells: for a flat curve its value times the hat
    # weights of the channels.
    raw = spectral_sky.raw
    wavelengths = [raw.channelWavelength(i) for i in range(raw.channelCount())]
    spectra = raw.pixels(gable.Raw.quantity.Raw).astype(np.float64)
    curves = sd.uniform_spectrum("one", 1.0) + sd.uniform_spectrum("half", 0.5)
    out = chain(spectral_sky, f'<filter type="spectocustom" name="custom">{curves}</filter>')
    assert [out.channelName(i) for i in range(out.channelCount())] == ["one", "half"]
    pixels = out.pixels(gable.Raw.quantity.Raw).astype(np.float64)
    area = spectra @ hat_weights(wavelengths, np.ones_like)
    assert np.allclose(pixels[..., 0], area, rtol=FLOAT_RTOL)
    assert np.allclose(pixels[..., 1], 0.5 * area, rtol=FLOAT_RTOL)


DATA = pathlib.Path(os.environ.get("GABLE_DATA_DIR") or sd.ROOT.parent / "shared" / "data")
CELLS = 1024
# Sums of a few dozen float products, the curves' values taken at float
# wavelengths (a steep colour-matching function changes by 1e-6 of its value
# over the rounding of a wavelength).
FLOAT_RTOL = 3e-6
# Uneven wavelengths (nm) of a hand-made spectral result.
SPIKY_NM = np.array([380, 405, 415, 430, 450, 470, 480, 500, 520, 530, 545, 560, 580, 600, 610, 630, 655, 680, 690,
                     700.0])


def hat_weights(wavelengths, curve):
    """Each channel's weight for a curve (of the wavelength in nm): the
    integral over [lowest, highest] sampled wavelength of the channel's hat
    function (1 at its wavelength, linear down to 0 at the neighbouring
    sampled wavelengths) times the curve, by the midpoint rule over 1024
    equal cells; 0 for a channel without wavelength or whose wavelength an
    earlier channel carries."""
    first = {}
    for k, wl in enumerate(wavelengths):
        if wl > 0:
            first.setdefault(wl, k)
    lam = np.array(sorted(first))
    mid = lam[0] + (np.arange(CELLS) + 0.5) * (lam[-1] - lam[0]) / CELLS
    measure = curve(mid * 1e9) * (lam[-1] - lam[0]) / CELLS
    weights = np.zeros(len(wavelengths))
    for i, wl in enumerate(lam):
        weights[first[wl]] = (np.interp(mid, lam, np.eye(len(lam))[i]) * measure).sum()
    return weights


def assert_weighed(out, spectra, wavelengths, curve, factor=1.0):
    """The output channel `out` is `factor` times each pixel's spectrum
    weighed with the curve, to float accuracy: of its value, or, where the
    curve is nearly 0, of the flat integral at the curve's top value."""
    expected = factor * spectra @ hat_weights(wavelengths, curve)
    top = np.abs(curve(np.linspace(380.0, 780.0, 4001))).max()
    flat = factor * top * (spectra @ hat_weights(wavelengths, np.ones_like))
    assert np.all(np.abs(out - expected) <= FLOAT_RTOL * (np.abs(expected) + flat)), \
        np.max(np.abs(out - expected) / (np.abs(expected) + flat))


@pytest.fixture(scope="module")
def spiky(tmp_path_factory):
    """A spectral result read from an OpenEXR file of hand-set values, its
    channels in an order other than their wavelengths': row 0 a lone spike
    of 1 at each wavelength in turn (pixel x at the x-th wavelength), row 1
    noise, row 2 a saw of 1 +- 0.9 between neighbouring wavelengths.
    (path, the channels' wavelengths in metres, pixels width x height x
    channels)."""
    n = len(SPIKY_NM)
    rng = np.random.default_rng(11)
    order = rng.permutation(n)  # channel k carries wavelength SPIKY_NM[order[k]]
    by_wavelength = np.zeros((3, n, n), dtype=np.float32)  # row, pixel, wavelength
    by_wavelength[0] = np.eye(n)
    by_wavelength[1] = rng.uniform(0.0, 1.0, (n, n))
    by_wavelength[2] = 1 + 0.9 * (-1.0) ** np.arange(n)
    names = [f"s{k:02d}" for k in range(n)]
    path = tmp_path_factory.mktemp("spiky") / "spiky.exr"
    path.write_bytes(im.exr_bytes({names[k]: by_wavelength[:, :, order[k]] for k in range(n)},
                                  floats={f"{names[k]}.wavelength": SPIKY_NM[order[k]] * 1e-9 for k in range(n)}))
    raw = gable.Raw.readOpenExr(str(path))
    assert raw.channelCount() == n and (raw.width(), raw.height()) == (n, 3)
    wavelengths = [raw.channelWavelength(k) for k in range(n)]
    assert np.allclose(np.array(wavelengths) * 1e9, SPIKY_NM[order], rtol=1e-6)
    pixels = raw.pixels(gable.Raw.quantity.Raw).astype(np.float64)
    assert np.array_equal(pixels, by_wavelength[:, :, order].transpose(1, 0, 2))
    return str(path), wavelengths, pixels


def filtered_file(path, filters):
    raw = gable.Raw.readOpenExr(path)
    data = sd.document(f'<output type="rgbimage" name="o">{filters}</output>').encode()
    assert raw.setOutput(data, len(data)) and raw.filter(False), filters
    return raw


# A comb of peaks 7.5 nm apart, as a tabulated curve (wavelength in metres,
# value) and as a function of the wavelength in nm.
COMB_NM = 402.5 + 7.5 * np.arange(40)
COMB_VALUES = np.where(np.arange(40) % 2 == 0, 3.0, 0.5)
COMB = ('<spectrum type="tabulated" name="comb">' +
        " ".join(f"{nm * 1e-9:.9g} {v:g}" for nm, v in zip(COMB_NM, COMB_VALUES)) + "</spectrum>")


def comb(nm):
    return np.interp(nm, COMB_NM, COMB_VALUES)


def test_spectral_to_custom_integrates_a_spiky_spectrum_against_a_comb(spiky):
    path, wavelengths, spectra = spiky
    raw = filtered_file(path, f'<filter type="spectocustom" name="c">{sd.uniform_spectrum("flat", 2.0)}{COMB}</filter>')
    assert [raw.channelName(i) for i in range(raw.channelCount())] == ["flat", "comb"]
    out = raw.pixels(gable.Raw.quantity.Raw).astype(np.float64)
    for j, curve in enumerate([lambda nm: np.full_like(nm, 2.0), comb]):
        assert_weighed(out[..., j], spectra, wavelengths, curve)
    # Against the exact integral of the piecewise-linear spectrum: the
    # midpoint rule misses a kink of slope s inside a cell of width h by at
    # most s h^2 / 8, which bounds the error of the hat of neighbour
    # distances a and b by h^2 / (2 a b) of its integral (h^2 / (4 a^2) for
    # an end's half hat).
    lam = np.sort(np.array(wavelengths))
    gaps = np.diff(lam)
    h = (lam[-1] - lam[0]) / CELLS
    area = np.concatenate([[gaps[0] / 2], (gaps[:-1] + gaps[1:]) / 2, [gaps[-1] / 2]])
    bound = h ** 2 * np.concatenate([[1 / (4 * gaps[0] ** 2)], 1 / (2 * gaps[:-1] * gaps[1:]),
                                     [1 / (4 * gaps[-1] ** 2)]])
    order = np.argsort(wavelengths)
    sorted_spectra = spectra[..., order]
    exact = 2.0 * np.trapz(sorted_spectra, lam, axis=2)
    assert np.all(np.abs(out[..., 0] - exact) <= 2.0 * sorted_spectra @ (bound * area) + FLOAT_RTOL * exact)


def cie(name):
    table = np.loadtxt(DATA / name)
    return lambda nm: np.interp(nm, table[:, 0], table[:, 1])


XBAR, YBAR, ZBAR = (cie(f"cie1931_2deg_{c}bar_5nm.txt") for c in "xyz")
VPRIME = cie("cie1951_scotopic_vprime_5nm.txt")


@pytest.mark.parametrize("element, curves", [
    ('<filter type="spectoxyz" name="f"/>', [(683, XBAR), (683, YBAR), (683, ZBAR)]),
    ('<filter type="spectraltohv" name="f" luminance="photopic"/>', [(683, XBAR), (683, YBAR), (683, ZBAR)]),
    ('<filter type="spectraltohv" name="f" luminance="scotopic"/>', [(1700, VPRIME)] * 3),
], ids=["xyz", "photopic", "scotopic"])
def test_spectral_conversions_weigh_a_spiky_spectrum_with_the_cie_curves(spiky, element, curves):
    # X, Y, Z are 683 lm/W times the integral of the spectrum against the
    # CIE 1931 colour-matching functions; scotopic vision puts 1700 lm/W
    # times its integral against the CIE 1951 V' in all three channels.
    path, wavelengths, spectra = spiky
    raw = filtered_file(path, element)
    assert [raw.channelName(i) for i in range(raw.channelCount())] == ["X", "Y", "Z"]
    out = raw.pixels(gable.Raw.quantity.Raw).astype(np.float64)
    for c, (k, curve) in enumerate(curves):
        assert_weighed(out[..., c], spectra, wavelengths, curve, k)


def test_a_c_host_gets_the_same_custom_channels(spiky):
    path, wavelengths, spectra = spiky
    lib = sd.c_library()
    raw = ctypes.c_void_p(lib.gableRawReadOpenExr(path.encode()))
    try:
        assert raw.value
        data = sd.document(f'<output type="rgbimage" name="o"><filter type="spectocustom" name="c">{COMB}'
                           '</filter></output>').encode()
        assert lib.gableRawSetOutput(raw, data, len(data)) and lib.gableRawFilter(raw, False)
        assert lib.gableRawChannelCount(raw) == 1 and lib.gableRawChannelName(raw, 0) == b"comb"
        q = lib.gableRawGetQuantityID(b"raw")
        out = np.array([[lib.gableRawGetLightQuantity(raw, 0, x, y, q) for y in range(lib.gableRawHeight(raw))]
                        for x in range(lib.gableRawWidth(raw))])
    finally:
        lib.gableRawRelease(ctypes.byref(raw))
    assert_weighed(out, spectra, wavelengths, comb)


# Converts the file argv[1] through the output documents argv[3:] on the
# first OpenCL device, writing result i to argv[2]/i.lyraw and the pixels
# the filtered raw gives to argv[2]/i.npy.
OPENCL_HOST = """
import sys
import numpy as np
from lyric import gable
gable.init(True, gable.listOpenCLDevices()[0].split(";")[0])
for i, output in enumerate(sys.argv[3:]):
    raw = gable.Raw.readOpenExr(sys.argv[1])
    data = output.encode()
    assert raw.setOutput(data, len(data)) and raw.filter(False), output
    assert raw.writeRaw(f"{sys.argv[2]}/{i}.lyraw", "lyraw"), output
    np.save(f"{sys.argv[2]}/{i}.npy", raw.pixels(gable.Raw.quantity.Raw))
"""


def test_the_opencl_device_converts_as_the_host_does(spiky, tmp_path):
    # With OpenCL on, the output moves the result onto the device before
    # its filters run: the XYZ filter takes its kernel path, the others work
    # on a copy on the host; every one gives the host's numbers, in the file
    # written and in the pixels the filtered raw gives back.
    if not gable.listOpenCLDevices():
        pytest.skip("no OpenCL device")
    path, wavelengths, spectra = spiky
    cases = [('<filter type="spectoxyz" name="f"/>', [(683, XBAR), (683, YBAR), (683, ZBAR)]),
             ('<filter type="spectraltohv" name="f" luminance="scotopic"/>', [(1700, VPRIME)]),
             (f'<filter type="spectocustom" name="f">{COMB}</filter>', [(1, comb)])]
    outputs = [sd.document(f'<output type="rgbimage" name="o">{f}</output>') for f, _ in cases]
    done = subprocess.run([sys.executable, "-c", OPENCL_HOST, path, str(tmp_path), *outputs], capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    for i, (_, curves) in enumerate(cases):
        out = gable.Raw.readLyraw(str(tmp_path / f"{i}.lyraw")).pixels(gable.Raw.quantity.Raw).astype(np.float64)
        assert out.shape == spectra.shape[:2] + (3 if i < 2 else 1,)
        np.testing.assert_array_equal(np.load(tmp_path / f"{i}.npy"), out)
        for c, (k, curve) in enumerate(curves):
            assert_weighed(out[..., c], spectra, wavelengths, curve, k)
