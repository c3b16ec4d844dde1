"""A colour and appearance engineer's tour: fluorescent floors read with a
spectral sensor, written as scene documents by hand and rendered through the
Python module (one through the C API), against the balance of light a
fluorescent substance keeps:

- a floor whose substance absorbs a share c a of the light between 420 and
  490 nm and emits the yield Q of what it absorbs again between 600 and
  700 nm, over a substrate of albedo d, lies under a sky of narrow-band
  light (a square band of spectral radiance T). Seen from above through
  spectral boxes 50 nm wide, it reads (1 - c a) d T over the excitation
  band, Q c a T (the band's width) spread over 600 to 700 nm as the emission
  spectrum is, box by box, and nothing anywhere else: nothing between the
  two bands or below the excitation, nothing beyond the emission. What it
  emits, integrated over the wavelengths, is Q times what it absorbs;
  under light outside the absorption band the floor only reflects d T. The
  path and the bidirectional tracers read the same, and the fluorescent
  Oren-Nayar floor of roughness 0 the same as the Lambertian one;
- a rough grey floor (Oren-Nayar, albedo rho, roughness sigma) under a
  small sun disc reads the Oren-Nayar radiance: with the sun or the view
  along the normal, rho (A + rho D) / pi times the irradiance, A and D the
  model's direct and interreflection factors of sigma, whichever of the
  two lies along the normal (reciprocity); seen at grazing, brighter than
  a Lambertian floor of the same albedo towards the sun and darker away
  from it;
- a white diffraction-map mirror whose map lights only the half of its
  window on one side, under a sun at the zenith and seen 36 degrees off
  it, where the half vector lies at 0.85 of the window's half-width:
  with a dispersion power p the window at wavelength l is (l_map / l)^p as
  wide, so the lobe reaches the view only where that scale keeps the half
  vector inside the window; there its density, and so the reading,
  follows the square of the scale box by box; the mirror side stays dark;
- what the engineer gets wrong: a negative absorption or emission (which
  would reflect more than the substrate, or take light away), an emission
  or absorption band outside the rendered band (the surface cannot
  fluoresce there), a missing child spectrum, a sparkle density or
  particle size of 0 or below: each told to the host, a
  failed rendering with its reason or a warning, never a NaN or a silent
  reading.

The renderings stop as soon as they hold the samples asked for.
"""

import math
import re

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable

RENDERS_STOP_AT_COUNT = True

# Eight boxes of 50 nm, centred on 405 .. 755 nm: the eighths of the rendered
# band, 380 to 780 nm.
BOXES = 8
WIDTH = 50e-9
SENSOR = (f'<sensor type="spectralbox" name="sensor" numpoints="{BOXES}" firstwl="4.05e-7" '
          f'lastwl="7.55e-7"/>')
EDGES = 380e-9 + WIDTH * np.arange(BOXES + 1)

T = 1e9  # spectral radiance of the sky's band, W / (m^2 sr m)
A, C, Q, D = 0.7, 0.8, 0.9, 0.6
ABSORPTION = (420e-9, 490e-9)
EMISSION = (600e-9, 700e-9)


def overlap(band, lo, hi):
    return max(0.0, min(band[1], hi) - max(band[0], lo))


def box_means(light, absorbed):
    """The mean spectral radiance of the floor over each box under a sky of
    radiance T over the band `light`; `absorbed` tells whether that band
    lies inside the absorption band."""
    emitted = Q * C * A * T * (light[1] - light[0]) if absorbed else 0.0
    kept = (1.0 - C * A) * D if absorbed else D
    return np.array([(kept * T * overlap(light, lo, hi) +
                      emitted * overlap(EMISSION, lo, hi) / (EMISSION[1] - EMISSION[0])) / WIDTH
                     for lo, hi in zip(EDGES[:-1], EDGES[1:])])


def square(name, band, top):
    return f'<spectrum type="square" name="{name}" min="{band[0]!r}" max="{band[1]!r}" top="{top}"/>'


def fluorescent(kind="fluo_lambertian", absorption=None, emission=None, q=Q, drop=None):
    children = {"absorption": absorption or square("absorption", ABSORPTION, A),
                "emission": emission or square("emission", EMISSION, 1)}
    if kind == "fluo_lambertian":
        children["diffusion"] = f'<spectrum type="uniform" name="diffusion" value="{D}"/>'
    else:
        children["diffuse"] = f'<filtershader type="constant" name="diffuse" value="{D}"/>'
        children["sigma"] = '<scalarshader type="uniform" name="sigma" value="0"/>'
    if drop:
        # A child linked to a node the document lacks.
        children[drop] = f'<spectrum type="linked" name="{drop}" target="nowhere"/>'
    return (f'<bsdf type="{kind}" name="bsdf" quantumYield="{q}" concentrationParameter="{C}">'
            + "".join(children.values()) + "</bsdf>")


def floor_document(light, bsdf, tracer="path"):
    """A floor of the BSDF under a uniform sky of radiance T over the band
    `light`, seen straight down through the spectral boxes."""
    cam = sd.camera(pos=(0, 0, 1), forwards=(0, 0, -1), focal=0.5, sensor=SENSOR)
    sky = f'<environment type="uniform" name="sky" normalize="disabled">{square("spectrum", light, T)}</environment>'
    floor = sd.quad("floor", [(-50, -50, 0), (50, -50, 0), (50, 50, 0), (-50, 50, 0)])
    return sd.document(cam, sky, f'<material type="generic" name="floor">{bsdf}</material>', floor,
                       sd.instance("floor", "floor"), sd.setup(width=8, height=8, tracer=tracer), setup="main")


SAMPLES = sd.spp(64, 4)


def expect_boxes(pixels, expected, label):
    """Each box's mean over the pixels (independent estimates) within four
    standard errors of its expected value; exactly 0 where nothing is."""
    values = np.asarray(pixels, dtype=np.float64).reshape(-1, BOXES)
    assert np.isfinite(values).all(), f"{label}: not a number among the readings"
    for k in range(BOXES):
        if expected[k] == 0.0:
            assert np.abs(values[:, k]).max() == 0.0, f"{label}: light in box {k}, {values[:, k].mean():.4g}"
        else:
            sd.expect_within_sigma(values[:, k], expected[k], label=f"{label}, box {k}")
    return values.mean(axis=0)


# name: (kind, band of the sky's light, inside the absorption band)
FLOORS = {
    "blue light on a lambertian floor": ("fluo_lambertian", (440e-9, 460e-9), True),
    "blue light on an oren-nayar floor": ("fluo_oren_nayar", (440e-9, 460e-9), True),
    "green light, outside the absorption": ("fluo_lambertian", (540e-9, 560e-9), False),
}


@pytest.mark.parametrize("tracer", ["path", "bidir"])
@pytest.mark.parametrize("case", list(FLOORS))
def test_fluorescent_floor_emits_the_yield_of_what_it_absorbs_where_its_emission_lies(case, tracer):
    kind, light, absorbed = FLOORS[case]
    expected = box_means(light, absorbed)
    r = sd.render(floor_document(light, fluorescent(kind), tracer), SAMPLES)
    expect_boxes(r.pixels(), expected, f"{case}, {tracer}")
    if absorbed:
        # Energy: the light that leaves outside the excitation band, over
        # all wavelengths, is Q times the light the substance takes.
        # Per pixel (independent estimates): within four standard errors,
        # or 1e-3 where the estimates agree more closely (a Lambertian floor
        # under a uniform sky reads the same at every sample).
        outside = [k for k in range(BOXES) if overlap(light, EDGES[k], EDGES[k + 1]) == 0.0]
        per_pixel = np.asarray(r.pixels(), dtype=np.float64).reshape(-1, BOXES)[:, outside].sum(axis=1) * WIDTH
        taken = C * A * T * (light[1] - light[0])
        emitted, _ = sd.expect_within_sigma(per_pixel, Q * taken, label=f"{case}, {tracer}: emitted", floor=1e-3)
        assert emitted <= taken


def test_fluorescent_floor_reads_the_same_through_the_c_api():
    light = FLOORS["blue light on a lambertian floor"][1]
    r = sd.render_c(floor_document(light, fluorescent()), SAMPLES)
    assert r.names == [f"wl{k}" for k in range(BOXES)]
    expect_boxes(r.pixels(), box_means(light, True), "through the C API")


BLUE = (440e-9, 460e-9)

# name: (BSDF element, text of the message that tells why the rendering fails)
REFUSED = {
    "negative absorption": (fluorescent(absorption=square("absorption", ABSORPTION, -0.5)),
                            'the absorption spectrum "absorption" is negative'),
    "negative emission": (fluorescent(emission=square("emission", EMISSION, -1)),
                          'the emission spectrum "emission" is negative'),
    "oren-nayar, negative emission": (fluorescent("fluo_oren_nayar", emission=square("emission", EMISSION, -1)),
                                      'the emission spectrum "emission" is negative'),
}


@pytest.mark.parametrize("case", list(REFUSED))
def test_negative_spectra_fail_with_a_message(case):
    element, text = REFUSED[case]
    with pytest.raises(sd.RenderFailed, match=re.escape(text)):
        sd.render(floor_document(BLUE, element), 1)


# name: (BSDF element, text of the warning, box means the floor reads)
WARNED = {
    "emission beyond the rendered band": (fluorescent(emission=square("emission", (800e-9, 900e-9), 1)),
                                          'the emission spectrum "emission" is 0 over the rendered band'),
    "absorption below the rendered band": (fluorescent(absorption=square("absorption", (300e-9, 370e-9), A)),
                                           'the absorption spectrum "absorption" is 0 over the rendered band'),
}


@pytest.mark.parametrize("case", list(WARNED))
def test_fluorescence_outside_the_rendered_band_is_named(case):
    element, text = WARNED[case]
    r = sd.render(floor_document(BLUE, element), 1)
    warnings = [m for m, kind in r.messages if kind == gable.messageType.Warning]
    assert any(text in m for m in warnings), f"no warning {text!r} among {warnings}"


@pytest.mark.parametrize("kind, child", [("fluo_lambertian", "emission"), ("fluo_lambertian", "diffusion"),
                                         ("fluo_oren_nayar", "absorption")])
def test_a_missing_child_spectrum_fails_the_rendering(kind, child):
    with pytest.raises(sd.RenderFailed, match=re.escape(f'Error preparing bsdf "bsdf" child "{child}"')):
        sd.render(floor_document(BLUE, fluorescent(kind, drop=child)), 1)


# --- Oren-Nayar under a sun -------------------------------------------------

RHO, SIGMA = 0.8, 0.5
DISC = 0.5  # the sun's angular radius, degrees
BAND = 400e-9  # the rendered band's width; the disc's spectral radiance is 1


def oren_nayar_document(sun_zenith, view_zenith, view_azimuth):
    """A floor of Oren-Nayar under a disc of the sky at `sun_zenith` (degrees,
    towards +x), seen by an orthographic view from `view_zenith` at
    `view_azimuth` (0 the sun's side)."""
    ts, tv, pv = (math.radians(a) for a in (sun_zenith, view_zenith, view_azimuth))
    sun = (math.sin(ts), 0.0, math.cos(ts))
    towards = (math.sin(tv) * math.cos(pv), math.sin(tv) * math.sin(pv), math.cos(tv))
    bsdf = ('<bsdf type="oren_nayar" name="bsdf"><filtershader type="constant" name="diffuse" '
            f'value="{RHO}"/><scalarshader type="uniform" name="sigma" value="{SIGMA}"/></bsdf>')
    cam = (f'<instrument type="orthocam" name="cam" pos="{sd.vec([10 * x for x in towards])}" '
           f'forwards="{sd.vec([-x for x in towards])}" up="0 1 0" width="1" height="1" xresolution="8" '
           'yresolution="8" pixelfilter="box"><sensor type="energy" name="sensor"/></instrument>')
    sky = (f'<environment type="disc" name="sky" direction="{sd.vec(sun)}" radius="{DISC}">'
           f'{sd.uniform_spectrum("spectrum", 1.0)}</environment>')
    floor = sd.quad("floor", [(-50, -50, 0), (50, -50, 0), (50, 50, 0), (-50, 50, 0)])
    return sd.document(cam, sky, f'<material type="generic" name="floor">{bsdf}</material>', floor,
                       sd.instance("floor", "floor"), sd.setup(width=8, height=8), setup="main")


def lambert_reading(sun_zenith, rho):
    """What a Lambertian floor of albedo rho reads under the disc:
    rho / pi times its irradiance, pi sin^2(radius) cos(zenith) per unit
    spectral radiance, over the band."""
    return rho * math.sin(math.radians(DISC)) ** 2 * math.cos(math.radians(sun_zenith)) * BAND


def oren_nayar_along_the_normal(rho, sigma):
    """The Oren-Nayar value over Lambert's rho / pi with one direction along
    the normal: A + rho D (the other terms vanish there)."""
    s2 = sigma * sigma
    return 1.0 - 0.5 * s2 / (s2 + 0.33) + rho * 0.17 * s2 / (s2 + 0.13)


@pytest.mark.parametrize("sun, view, azimuth", [(75, 0, 0), (0, 75, 0), (75, 75, 0), (75, 75, 180)])
def test_oren_nayar_floor_under_a_sun(sun, view, azimuth):
    r = sd.render(oren_nayar_document(sun, view, azimuth), sd.spp(16, 4))
    values = r.pixels()[:, :, 0].astype(np.float64)
    lambert = lambert_reading(sun, RHO)
    label = f"sun at {sun}, view at {view}, azimuth {azimuth}"
    if sun == 0 or view == 0:
        sd.expect_within_sigma(values, lambert * oren_nayar_along_the_normal(RHO, SIGMA), label=label, floor=1e-4)
    else:
        # Towards the sun the facets that face it are the ones seen, away
        # from it those in their shadow.
        mean, error = sd.mean_and_error(values)
        brighter = mean - 4 * error > lambert
        assert brighter == (azimuth == 0), f"{label}: {mean:.4g} +- {error:.2g} against Lambert's {lambert:.4g}"


@pytest.mark.parametrize("parameter", ['density="0"', 'density="-2"', 'particlesize="0"', 'particlesize="-1e-4"'])
def test_a_sparkle_density_or_particle_size_of_0_or_below_is_named(parameter):
    bsdf = (f'<bsdf type="sparklify" name="bsdf" {parameter}><bsdf type="lambertian" name="average"/>'
            '<param name="roughness" type="list"><row angle="0.2" value="1"/></param></bsdf>')
    r = sd.render(floor_document(BLUE, bsdf), 1)
    name, value = parameter.split("=")
    text = f'{name} is {float(value.strip(chr(34))):g}; it must be a number above 0, a density of 400'
    warnings = [m for m, kind in r.messages if kind == gable.messageType.Warning]
    assert any(text in m for m in warnings), f"no warning {text!r} among {warnings}"


# --- a diffraction map ------------------------------------------------------

THETA_MAX, LAMBDA_MAP, REACH = 40.0, 550e-9, 0.85


def diffraction_document(power, side):
    """A white diffraction-map floor under a disc at the zenith, seen from
    the side `side` (+1 or -1 along x) where the half vector lies at REACH
    of the window's half-width at the map's wavelength."""
    view = 2.0 * math.asin(REACH * math.tan(math.radians(THETA_MAX / 2))) * side
    towards = (math.sin(view), 0.0, math.cos(view))
    # Columns 4 to 7 of 8: the half of the window on one side of the normal.
    values = " ".join(["0 0 0 0 1 1 1 1"] * 8)
    bsdf = (f'<bsdf type="reflective_diffraction_map" name="bsdf" theta_max="{THETA_MAX}" '
            f'lambda_map="{LAMBDA_MAP!r}" dispersion_power="{power}">'
            '<intlaw type="simple" name="intlaw" r0="1"/><image type="inline" name="map" format="mono32f" width="8" height="8">'
            f'{values}</image></bsdf>')
    cam = (f'<instrument type="orthocam" name="cam" pos="{sd.vec([10 * x for x in towards])}" '
           f'forwards="{sd.vec([-x for x in towards])}" up="0 1 0" width="1" height="1" xresolution="8" '
           f'yresolution="8" pixelfilter="box">{SENSOR}</instrument>')
    sky = (f'<environment type="disc" name="sky" direction="0 0 1" radius="{DISC}">'
           f'{sd.uniform_spectrum("spectrum", 1.0)}</environment>')
    floor = sd.quad("floor", [(-50, -50, 0), (50, -50, 0), (50, 50, 0), (-50, 50, 0)])
    return sd.document(cam, sky, f'<material type="generic" name="floor">{bsdf}</material>', floor,
                       sd.instance("floor", "floor"), sd.setup(width=8, height=8), setup="main")


@pytest.mark.parametrize("power", [1, 2])
def test_diffraction_lobe_moves_and_thins_with_wavelength_by_its_dispersion_power(power):
    readings = {side: np.asarray(sd.render(diffraction_document(power, side), sd.spp(16, 4)).pixels(),
                                 dtype=np.float64).reshape(-1, BOXES) for side in (1, -1)}
    lit = [side for side in readings if readings[side].max() > 0.0]
    assert len(lit) == 1, f"light on {len(lit)} sides"
    assert readings[-lit[0]].max() == 0.0
    values = readings[lit[0]]
    nm = np.linspace(0, 1, 2001)
    scale = [(LAMBDA_MAP / (lo + (hi - lo) * nm)) ** power for lo, hi in zip(EDGES[:-1], EDGES[1:])]
    for k in range(BOXES):
        if REACH * scale[k].min() > 1.0:
            assert values[:, k].max() == 0.0, f"box {k}: light beyond the window"
    # Boxes the window holds all through: the reading over the mean square
    # of the scale is one and the same.
    inside = [k for k in range(BOXES) if REACH * scale[k].max() < 1.0]
    assert len(inside) >= 4
    ratios = [sd.mean_and_error(values[:, k] / np.mean(scale[k] ** 2)) for k in inside]
    reference, error = ratios[-1]
    for k, (ratio, e) in zip(inside, ratios):
        assert abs(ratio - reference) <= 4 * math.hypot(e, error) + 1e-3 * reference, (
            f"box {k}: {ratio:.5g} +- {e:.2g} against {reference:.5g} +- {error:.2g}")
