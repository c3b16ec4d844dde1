"""Participating media against closed forms, set up as a user writes them:
a simple medium (an n/a dielectric function and an optional phase function)
named as the "bulk" of the material that bounds it, under a uniform sky of
radiance 1 with a flat spectrum.

- Beer-Lambert: an index-matched absorbing slab or sphere lets exp(-a l)
  through along a chord of length l, with a(lambda) varying over the band
  (read per channel of a spectral sensor), with both tracers; a glass slab
  (n = 1.5) adds the passes between its faces (Fresnel faces by default or
  written out; faces of the null law reflect nothing); a Mie medium without
  particles is its host; a camera inside an absorbing sphere, plain or of
  glass (n = 1.5), sees the sky through exp(-a R), in glass times n^2 and
  the passes between the faces;
- white furnace: a medium that scatters and does not absorb, of any phase
  function (a tabulated one and a sum of two among them), inside an
  index-matched boundary or a glass one (n = 1.5), reads the sky's radiance
  1, with a spectrally varying density too;
- single scattering: a thin sphere of albedo a over a black floor sends up
  a (1 - T) times the share of its phase function (isotropic, Henyey-
  Greenstein forward and backward, Rayleigh, a sum, tables forward and
  backward) that turns the sky's light back, within closed-form bounds on
  what reaches each point;
- nested media: the medium of larger precedence (of equal precedence, the
  later one) fills the overlap, each region absorbing with its own a;
- media no matter can be (a negative absorption or scattering density, a
  phase table without a positive value, an
  index of 0, a precedence outside 0..255, a medium without dielectric
  function, a bulk that is no medium) fail the rendering with a message.
"""

import math

import numpy as np
import pytest

from test_optics import (BAND, HI, LO, SPECTRAL, box_means, document, expect_failure, expect_spectrum,
                         looking_down, measure_channels, tabulated)
import scenedoc as sd
from transportcheck import expect_physical, instance, mesh, spectrum, square

TRACERS = ("path", "bidirectional")


# --- scene pieces ----------------------------------------------------------------


def medium(name, n=1.0, a=0.0, scattering="", precedence=None):
    """A simple medium; `n` and `a` are numbers or spectrum element text of
    that name, `scattering` the element text of its phase function."""
    n = n if str(n).startswith("<") else spectrum(n, "n")
    a = a if str(a).startswith("<") else spectrum(a, "a")
    attrs = f' precedence="{precedence}"' if precedence is not None else ""
    return (f'<medium type="simple" name="{name}"{attrs}><dielectricfunc type="na" name="dielectricfunc">{n}{a}'
            f'</dielectricfunc>{scattering}</medium>')


def isotropic(density):
    d = density if str(density).startswith("<") else spectrum(density, "density")
    return f'<scattering type="isotropic" name="scattering">{d}</scattering>'


def henyey_greenstein(density, g):
    return f'<scattering type="henyeygreenstein" name="scattering" g="{g}">{spectrum(density, "density")}</scattering>'


def henyey_greenstein_spectral(density, g):
    """Henyey-Greenstein whose asymmetry is a spectrum (element text named
    "g", or a number)."""
    g = g if str(g).startswith("<") else spectrum(g, "g")
    return (f'<scattering type="henyeygreensteinspectral" name="scattering">{spectrum(density, "density")}{g}'
            '</scattering>')


def additive(*scatterings):
    """The sum of phase functions (element text each, renamed into the
    additive node's list)."""
    named = "".join(s.replace('name="scattering"', f'name="scattering{k}"', 1) for k, s in enumerate(scatterings))
    return f'<scattering type="additive" name="scattering">{named}</scattering>'


def linear_phase(density, b, step=5, b_red=None):
    """A tabulated phase function (1 + b cos theta) / (4 pi) of the
    scattering angle theta (0: forward), one row every `step` degrees, the
    same at every wavelength (or going over to b_red at the red end of the
    table); normalised over the sphere for any b."""
    b_red = b if b_red is None else b_red
    rows = " ".join(f"{t} {(1 + b * c) / (4 * math.pi)!r} {(1 + b_red * c) / (4 * math.pi)!r}"
                    for t in range(0, 181, step) for c in [math.cos(math.radians(t))])
    return (f'<scattering type="tabulated" name="scattering">{spectrum(density, "density")}'
            f'<avspectrum type="table" name="phasefunc" numwl="2" interp="angle">3e-7 9e-7 {rows}</avspectrum>'
            '</scattering>')


def boundary(name, medium_name, law=""):
    """A smooth boundary (Fresnel refraction, or the interface law of that
    element text) closing the medium."""
    return (f'<material type="generic" name="{name}"><bsdf type="refractive" name="bsdf">{law}</bsdf>'
            f'<medium type="linked" name="bulk" target="{medium_name}"/></material>')


def slab(thickness, medium_text, medium_name="m", law=""):
    """A box 200 m wide from z = -thickness to 0 filled with the medium."""
    s, h = 100.0, thickness
    v = [(-s, -s, -h), (s, -s, -h), (s, s, -h), (-s, s, -h), (-s, -s, 0), (s, -s, 0), (s, s, 0), (-s, s, 0)]
    normals = [(0, 0, -1), (0, 0, 1), (0, -1, 0), (1, 0, 0), (0, 1, 0), (-1, 0, 0)]
    faces = [(0, 2, 1, 0), (0, 3, 2, 0), (4, 5, 6, 1), (4, 6, 7, 1), (0, 1, 5, 2), (0, 5, 4, 2), (1, 2, 6, 3),
             (1, 6, 5, 3), (2, 3, 7, 4), (2, 7, 6, 4), (3, 0, 4, 5), (3, 4, 7, 5)]
    return (medium_text + boundary("wall", medium_name, law) + mesh("slab", v, faces, normals) +
            instance("slab", "wall"))


def ball(radius, medium_text, medium_name="m", name="ball"):
    """A sphere about the origin filled with the medium."""
    return (medium_text + boundary(f"{name}wall", medium_name) +
            f'<geometry type="sphere" name="{name}" radius="{radius}"/>' + instance(name, f"{name}wall"))


# The camera (looking_down at 0 degrees) sees a square of 0.2 m about the
# origin, 4 x 4 pixels: the image mean is the mean over that square.
VIEW = 0.2


def chord_mean(f, radius, inner=None):
    """The mean over the camera's square of f(chords), the chords along the
    vertical through a sphere of `radius` (and one of `inner`, when given)."""
    x = (np.arange(400) + 0.5) / 400 * VIEW - VIEW / 2
    xx, yy = np.meshgrid(x, x)
    r2 = xx ** 2 + yy ** 2
    outer = 2 * np.sqrt(radius ** 2 - r2)
    return float(np.mean(f(outer) if inner is None else f(outer, 2 * np.sqrt(inner ** 2 - r2))))


# --- Beer-Lambert ------------------------------------------------------------------

# a(lambda) rising linearly over the band, from 0.4 to 4 per metre.
A_LO, A_HI = 0.4, 4.0
THICKNESS = 0.5


def absorption(lam):
    return A_LO + (lam - LO) / BAND * (A_HI - A_LO)


SPECTRAL_A = tabulated("a", [(LO, A_LO), (HI, A_HI)])


@pytest.mark.parametrize("tracer", TRACERS)
def test_absorbing_slab_transmits_beer_lambert_per_wavelength(tracer):
    scene = document(slab(THICKNESS, medium("m", a=SPECTRAL_A)), looking_down(0, SPECTRAL), tracer)
    expected = box_means(lambda lam: np.exp(-absorption(lam) * THICKNESS))
    # The band's colours differ: the red lets through a quarter of the blue.
    assert expected[-1] < 0.3 * expected[0]
    expect_spectrum(measure_channels(scene, 20000.0, (1, 2, 3)), expected)


def glass_slab_reading(n, a, d):
    """What one sees looking straight down at a slab of index n absorbing a
    over d, the same sky above and below: its reflectance and transmittance
    summed over the passes inside (intensities add)."""
    r = ((n - 1) / (n + 1)) ** 2
    t = math.exp(-a * d)
    inside = 1 - (r * t) ** 2
    return r + (1 - r) ** 2 * r * t * t / inside + (1 - r) ** 2 * t / inside


GLASS_SLAB_LAWS = {
    # name: (interface law element of the faces, tracers)
    "Fresnel faces by default": ("", TRACERS),
    "Fresnel law written out": ('<intlaw type="fresnel" name="intlaw"/>', ("path",)),
    # No interface: nothing is reflected at the faces, and straight down
    # nothing is bent either; the sky shows through exp(-a d).
    "null law": ('<intlaw type="null" name="intlaw"/>', TRACERS),
}
GLASS_SLAB_PAIRS = [(c, t) for c, v in GLASS_SLAB_LAWS.items() for t in v[1]]


@pytest.mark.parametrize("case,tracer", GLASS_SLAB_PAIRS)
def test_absorbing_glass_slab_transmits_beer_lambert_between_its_faces(case, tracer):
    law = GLASS_SLAB_LAWS[case][0]
    body = slab(THICKNESS, medium("m", n=1.5, a=2.0), law=law)
    if 'type="null"' in law:
        expected = math.exp(-2.0 * THICKNESS)
    else:
        expected = glass_slab_reading(1.5, 2.0, THICKNESS)
        # Far from what the same slab index-matched would show.
        assert abs(expected - math.exp(-2.0 * THICKNESS)) > 0.01
    expect_physical(measure_channels(document(body, looking_down(0), tracer))[0], expected)


def mie_host(name, a):
    """A Mie medium without particles: its host (index 1, absorbing a)."""
    return (f'<medium type="mie" name="{name}"><dielectricfunc type="na" name="Host">{spectrum(1.0, "n")}'
            f'{spectrum(a, "a")}</dielectricfunc></medium>')


SPHERES = {
    # name: (radius, a, medium of that a, tracer)
    "thin sphere": (1.0, 0.3, medium, "path"),
    "dense sphere": (0.5, 3.0, medium, "bidirectional"),
    "Mie medium without particles": (1.0, 0.3, mie_host, "path"),
}


@pytest.mark.parametrize("case", list(SPHERES))
def test_absorbing_sphere_transmits_beer_lambert_along_its_chords(case):
    radius, a, kind, tracer = SPHERES[case]
    scene = document(ball(radius, kind("m", a=a)), looking_down(0), tracer)
    expect_physical(measure_channels(scene)[0], chord_mean(lambda l: np.exp(-a * l), radius))


def seen_from_the_centre(n, a, radius):
    """What a camera at the centre of a sphere of index n absorbing a reads
    of the sky outside: along every radius the light crosses the face at
    normal incidence, its radiance scaled by n^2 on the way in, and the
    passes to and fro along the diameter add."""
    r = ((n - 1) / (n + 1)) ** 2
    t = math.exp(-a * radius)
    return n * n * (1 - r) * t / (1 - r * t * t)


INSIDE = {
    # name: (index, a, tracer)
    "index-matched": (1.0, 0.7, "path"),
    "glass": (1.5, 0.7, "path"),
    "glass, bidirectional": (1.5, 0.7, "bidirectional"),
}


@pytest.mark.parametrize("case", list(INSIDE))
def test_camera_inside_an_absorbing_sphere_sees_the_sky_through_it(case):
    n, a, tracer = INSIDE[case]
    camera = sd.camera(pos=(0, 0, 0), forwards=(0, 0, 1))
    # Nearly free of noise where the index matches, so held to the float
    # arithmetic of the path (an attenuation, the camera's conversion and
    # the sums over wavelengths): 1e-5, some eighty roundings of a float.
    expect_physical(measure_channels(document(ball(1.0, medium("m", n=n, a=a)), camera, tracer))[0],
                    seen_from_the_centre(n, a, 1.0), 1e-5)


# --- white furnace -----------------------------------------------------------------

# A sphere of radius 1 whose medium scatters and does not absorb: what
# enters leaves again, and the sky's uniform radiance 1 is all one sees.
SPECTRAL_DENSITY = tabulated("density", [(LO, 0.5), (HI, 6.0)])
FURNACES = {
    # name: (index, phase function, tracers)
    "isotropic, index-matched": (1.0, isotropic(2.0), ("path",)),
    "forward Henyey-Greenstein g 0.8, index-matched": (1.0, henyey_greenstein(4.0, 0.8), ("bidirectional",)),
    "backward Henyey-Greenstein g -0.6, in glass": (1.5, henyey_greenstein(2.0, -0.6), TRACERS),
    # Each wavelength of a packet then goes its own way.
    "isotropic, density varying over the band": (1.0, isotropic(SPECTRAL_DENSITY), ("bidirectional",)),
    "Henyey-Greenstein g varying over the band": (1.0, henyey_greenstein_spectral(3.0, tabulated(
        "g", [(LO, -0.5), (HI, 0.9)])), ("path",)),
    # An asymmetry beyond what a phase function can have is taken as the
    # nearest one it can (0.999), for the density as for the sampling.
    "Henyey-Greenstein g spectrum 1.5": (1.0, henyey_greenstein_spectral(2.0, 1.5), ("path",)),
    "sum of isotropic and forward Henyey-Greenstein": (1.0, additive(isotropic(1.0), henyey_greenstein(2.0, 0.8)),
                                                       ("path",)),
    "tabulated, forward, in glass": (1.5, linear_phase(3.0, 0.8), ("bidirectional",)),
    # Each wavelength of a packet then draws from its own table.
    "tabulated, forward in the blue, backward in the red": (1.0, linear_phase(2.0, 0.9, b_red=-0.9), ("path",)),
}
FURNACE_PAIRS = [(c, t) for c, v in FURNACES.items() for t in v[2]]


@pytest.mark.parametrize("case,tracer", FURNACE_PAIRS)
def test_non_absorbing_medium_in_a_furnace_reads_the_sky(case, tracer):
    n, phase, _ = FURNACES[case]
    scene = document(ball(1.0, medium("m", n=n, scattering=phase)), looking_down(0), tracer)
    expect_physical(measure_channels(scene)[0], 1.0)


# --- single scattering over a black floor ---------------------------------------------

# A sphere of radius 1 with sigma_t = 0.05 per metre just above a black
# floor: looking down through it one sees only what its medium scatters up
# of the sky. Along a chord of length l, L = int sigma_s e^(-sigma_t s)
# L_in ds, with L_in the phase-weighted radiance arriving at the point:
# the sky's (between e^(-2 sigma_t R) and 1) over the share F of the phase
# function that turns downward light upward, and at most a (1 - e^(-2
# sigma_t R)) from below (light the medium scattered on the way).
SIGMA_T, RADIUS = 0.05, 1.0
BLACK_FLOOR = ('<material type="generic" name="floor"><bsdf type="black" name="bsdf"/></material>' +
               square("floor", -RADIUS - 1e-3, 1000.0) + instance("floor", "floor"))


def backward_share(g):
    """The share of a Henyey-Greenstein phase function of asymmetry g that
    scatters by more than 90 degrees: its cumulative distribution of the
    scattering cosine at 0."""
    if g == 0:
        return 0.5
    return (1 - g * g) / (2 * g) * (1 / math.sqrt(1 + g * g) - 1 / (1 + g))


def rayleigh(density):
    return f'<scattering type="rayleigh" name="scattering">{spectrum(density, "density")}</scattering>'


SINGLE = {
    # name: (albedo, phase function from the density, backward share, tracers)
    "isotropic": (1.0, isotropic, 0.5, TRACERS),
    "isotropic, albedo 0.5": (0.5, isotropic, 0.5, ("path",)),
    "Henyey-Greenstein g 0.8 (forward)": (1.0, lambda d: henyey_greenstein(d, 0.8), backward_share(0.8),
                                          ("path",)),
    "Henyey-Greenstein g -0.6 (backward)": (1.0, lambda d: henyey_greenstein(d, -0.6), backward_share(-0.6),
                                            ("path",)),
    "Rayleigh": (1.0, rayleigh, 0.5, ("path",)),
    # Coefficients add; the phase function is their density-weighted mean.
    "sum of isotropic and Henyey-Greenstein g 0.8, halves": (
        1.0, lambda d: additive(isotropic(d / 2), henyey_greenstein(d / 2, 0.8)), (0.5 + backward_share(0.8)) / 2,
        TRACERS),
    # The table's angle 0 is straight on: (1 + b cos) sends (1 - b / 2) / 2
    # back.
    "tabulated forward, 1 + 0.8 cos": (1.0, lambda d: linear_phase(d, 0.8), 0.3, ("path",)),
    "tabulated backward, 1 - 0.8 cos": (1.0, lambda d: linear_phase(d, -0.8), 0.7, ("bidirectional",)),
}
SINGLE_PAIRS = [(c, t) for c, v in SINGLE.items() for t in v[3]]


@pytest.mark.parametrize("case,tracer", SINGLE_PAIRS)
def test_medium_over_a_black_floor_scatters_its_phase_share_of_the_sky(case, tracer):
    albedo, phase, share, _ = SINGLE[case]
    sigma_s = albedo * SIGMA_T
    body = ball(RADIUS, medium("m", a=SIGMA_T - sigma_s, scattering=phase(sigma_s))) + BLACK_FLOOR
    m = measure_channels(document(body, looking_down(0), tracer))[0]
    least = math.exp(-2 * SIGMA_T * RADIUS)
    scattered = albedo * chord_mean(lambda l: 1 - np.exp(-SIGMA_T * l), RADIUS)
    lower = scattered * share * least
    upper = scattered * (share + (1 - share) * albedo * (1 - least))
    expect_physical(m, min(max(m.mean, lower), upper))


# --- nested media -------------------------------------------------------------------

# A sphere of radius 1 (a = 0.4) holding one of radius 0.5 (a = 2): the
# region both bound is filled by the medium of the larger precedence.
OUTER_A, INNER_A = 0.4, 2.0
NESTED = {
    # name: (outer precedence, inner precedence, the medium of the overlap, tracer)
    "inner constructed later": (None, None, "inner", "path"),
    "inner constructed later, bidirectional": (None, None, "inner", "bidirectional"),
    "inner of higher precedence": (3, 5, "inner", "path"),
    "outer of higher precedence": (4, 1, "outer", "path"),
}


def nested(outer_precedence, inner_precedence):
    return (ball(1.0, medium("outer", a=OUTER_A, precedence=outer_precedence), "outer", "big") +
            ball(0.5, medium("inner", a=INNER_A, precedence=inner_precedence), "inner", "small"))


@pytest.mark.parametrize("case", list(NESTED))
def test_nested_media_absorb_by_precedence(case):
    outer_p, inner_p, winner, tracer = NESTED[case]
    a_overlap = INNER_A if winner == "inner" else OUTER_A
    expected = chord_mean(lambda lo, li: np.exp(-OUTER_A * (lo - li) - a_overlap * li), 1.0, 0.5)
    expect_physical(measure_channels(document(nested(outer_p, inner_p), looking_down(0), tracer))[0], expected)


# --- media no matter can be ---------------------------------------------------------------

BAD = {
    # name: (body, text the message holds)
    "absorption below 0": (ball(1.0, medium("m", a=-0.5)), "absorption coefficient a"),
    "index 0": (ball(1.0, medium("m", n=0.0)), "refractive index n"),
    "scattering density below 0": (ball(1.0, medium("m", scattering=isotropic(-2.0))), "scattering density"),
    "Henyey-Greenstein density below 0": (ball(1.0, medium("m", scattering=henyey_greenstein(-1.0, 0.3))),
                                          "scattering density"),
    "scattering density NaN": (ball(1.0, medium("m", scattering=isotropic("nan"))), 'value="nan"'),
    "scattering density below 0 in the red": (ball(1.0, medium("m", scattering=isotropic(tabulated(
        "density", [(LO, 1.0), (HI, -1.0)])))), "scattering density"),
    "tabulated phase function left at its table of 0": (
        ball(1.0, medium("m", scattering=f'<scattering type="tabulated" name="scattering">{spectrum(1.0, "density")}'
                                         '</scattering>')), "Negative values for phase function"),
    "tabulated phase function below 0 everywhere": (ball(1.0, medium("m", scattering=linear_phase(1.0, 0.0).replace(
        repr(1 / (4 * math.pi)), repr(-1 / (4 * math.pi))))), "Negative values for phase function"),
    "tabulated density below 0": (ball(1.0, medium("m", scattering=linear_phase(-1.0, 0.5))), "scattering density"),
    "sum holding a density below 0": (ball(1.0, medium("m", scattering=additive(isotropic(1.0), isotropic(-2.0)))),
                                      "scattering density"),
    "precedence 300": (ball(1.0, medium("m", a=0.5, precedence=300)), 'precedence="300"'),
    "precedence -1": (ball(1.0, medium("m", a=0.5, precedence=-1)), 'precedence="-1"'),
    "medium of no dielectric function": (ball(1.0, '<medium type="simple" name="m">'
                                              '<spectrum type="uniform" name="dielectricfunc" value="1"/></medium>'),
                                         'spectrum "dielectricfunc" not assignable to medium'),
    "bulk naming no medium": (ball(1.0, "", medium_name="nowhere"), "nowhere"),
    "bulk that is no medium": (ball(1.0, "").replace('<medium type="linked" name="bulk" target="m"/>',
                                                     '<spectrum type="uniform" name="bulk" value="1"/>'),
                               'spectrum "bulk" not assignable to material'),
}


@pytest.mark.parametrize("case", list(BAD))
def test_impossible_media_fail_the_rendering_with_a_message(case):
    expect_failure(*BAD[case])
