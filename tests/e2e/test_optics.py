"""Surface optics against closed forms, under a uniform sky of radiance 1
(flat spectrum), as an optics engineer sets them up:

- a glass half-space (a 1 m slab with black floor and sides): the radiance
  reflected at theta is the unpolarised Fresnel reflectance (Rs + Rp) / 2;
- a thick glass sheet (foil law) over a black floor: the incoherent sum of
  the two faces' reflections, with and without absorption in the sheet;
- a metal of complex index n + ik varying over the spectrum (complex
  Fresnel law, n/k dielectric function), read with a spectral sensor;
- a rough metal under a small sun, over the same rough reflector of
  reflectance 1: the complex Fresnel reflectance at the angle between the
  sun and the half vector, where the reflecting facets face;
- a thin film on glass: the Airy reflectance of the film, its interference
  maxima and minima across a spectral sensor's channels;
- linear polarizers, wave plates and a rotator (polarizer law and ideal
  polarizer materials): Malus' law and the Stokes algebra of the stacks;
- a floor whose coat is a linear polarizer, lit by a small lamp and read
  through plates and an analyser: the light polarised on its way meets the
  eye path's importance, and the reading is the Stokes algebra's;
- a lamp under a rough glass face that is a linear polarizer, read through
  an analyser: Malus' law with both tracers, the path tracer taking the
  lamp's light through the rough refraction at its eye vertex;
- glass and a plain mirror under a polarizer sheet that the light crosses
  on its way down and up: the reflected field is the mirror image of the
  arriving one, its s and p parts scaled by their Fresnel amplitudes;
- parameters no layer can have (a negative thickness, k or a below 0, a NaN
  index) fail the rendering with a message that names them.

The expected values are computed here, from the optics; the renders are the
seeded measurements of transportcheck (spread from independent renders).
"""

import math

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable
from transportcheck import (FURNACE, MIN_SPP, RCP_FLOOR, SEEDS, Measurement, expect_physical, glass_slab, instance,
                            mesh, render, spectrum, square, two_sided_t)

RADIANCE = gable.Raw.quantity.SceneRadiance
N_GLASS = 1.5
# The setup's (the instrument's default) wavelength band: a flat sky of
# band radiance 1 has the spectral radiance 1 / BAND in it.
LO, HI = 380e-9, 780e-9
BAND = HI - LO
DEPTH = {"path": 1, "bidirectional": 16}


def document(body, instrument, tracer, environment=FURNACE):
    return f"""<?xml version="1.0"?><lyricroot version="12.0.0">
    {body}
    {instrument}
    {environment}
    <setup type="default" name="main" xresolution="4" yresolution="4" halttime="600" haltspp="100000000"
           lightpathdepth="{DEPTH[tracer]}" metropolis="false">
      <instrument type="linked" name="instrument" target="cam"/>
      <environment type="linked" name="environment" target="sky"/>
    </setup><prm defaultsetup="main"/></lyricroot>"""


def sensor(kind):
    return kind if kind.startswith("<") else f'<sensor type="{kind}" name="sensor"/>'


def looking_down(theta, kind="energy"):
    """An orthographic camera 10 m away looking at the origin, theta degrees
    from the vertical, in the y-z plane."""
    t = math.radians(theta)
    return (f'<instrument type="orthocam" name="cam" pos="0 {-10 * math.sin(t):.9g} {10 * math.cos(t):.9g}" '
            f'forwards="0 {math.sin(t):.9g} {-math.cos(t):.9g}" up="1 0 0" width="0.2" height="0.2" '
            f'xresolution="4" yresolution="4">{sensor(kind)}</instrument>')


LOOKING_UP = ('<instrument type="orthocam" name="cam" pos="0 0 -1" forwards="0 0 1" up="0 1 0" width="0.2" '
              'height="0.2" xresolution="4" yresolution="4"><sensor type="energy" name="sensor"/></instrument>')


def measure_channels(scene, min_spp=0.0, seeds=SEEDS):
    """Image means of every channel, one Measurement per channel, from the
    seeded renders (each with at least `min_spp` samples per pixel)."""
    means = []
    for seed in seeds:
        raw = render(scene, seed, min_spp=max(min_spp, MIN_SPP))
        pixels = raw.pixels(RADIANCE)
        means.append(pixels.reshape(-1, pixels.shape[2]).mean(axis=0))
    means = np.array(means)
    return [Measurement(means[:, c]) for c in range(means.shape[1])]


# The channels of a spectral sensor: the seeds' renders draw their
# wavelengths stratified alike, so at short renders part of a channel's
# error is common to all of them and their spread misses it (measured: a
# few parts in 10^4 at 20000 samples per pixel). A floor covers it.
SPECTRAL_SPP = 20000.0
SPECTRAL_FLOOR = 1e-3
SPECTRAL_SEEDS = SEEDS[:3]


def expect_spectrum(measurements, expected, floor=SPECTRAL_FLOOR):
    for c, m in enumerate(measurements):
        bound = two_sided_t(m.dof) * m.error + floor * abs(expected[c])
        assert abs(m.mean - expected[c]) <= bound, f"channel {c}: {m} against {expected[c]:.7g} (bound {bound:.2g})"


# --- optics ------------------------------------------------------------------


def amplitudes(n1, c1, n2):
    """Fresnel amplitudes rs, rp from index n1 (real, cosine c1) into n2
    (complex allowed), and the cosine in n2."""
    c2 = np.sqrt(1 - (n1 / n2) ** 2 * (1 - c1 * c1) + 0j)
    rs = (n1 * c1 - n2 * c2) / (n1 * c1 + n2 * c2)
    rp = (n2 * c1 - n1 * c2) / (n2 * c1 + n1 * c2)
    return rs, rp, c2


def fresnel(n, theta):
    """Unpolarised reflectance of the interface vacuum | n at theta."""
    rs, rp, _ = amplitudes(1.0, math.cos(math.radians(theta)), n)
    return float((abs(rs) ** 2 + abs(rp) ** 2) / 2)


def sheet(n, theta, a, d):
    """A thick sheet of index n in vacuum, absorbing a (1/m) over d: the
    first face's reflection plus the light reflected inside, summed over
    the passes (intensities add, no interference)."""
    c = math.cos(math.radians(theta))
    rs, rp, cf = amplitudes(1.0, c, n)
    att = math.exp(-a * d / cf.real)
    out = []
    for r in (abs(rs) ** 2, abs(rp) ** 2):
        out.append(r + (1 - r) ** 2 * r * att * att / (1 - (r * att) ** 2))
    return sum(out) / 2


def airy(n1, d, n2, lam, theta):
    """Reflectance of a film of index n1, thickness d on a substrate n2, from
    vacuum at theta: r = (r01 + r12 e^2i delta) / (1 + r01 r12 e^2i delta),
    delta = 2 pi n1 d cos1 / lambda, averaged over s and p."""
    c0 = math.cos(math.radians(theta))
    s01, p01, c1 = amplitudes(1.0, c0, n1)
    sn = 1.0 * math.sin(math.radians(theta))
    c2 = np.sqrt(1 - (sn / n2) ** 2 + 0j)
    s12 = (n1 * c1 - n2 * c2) / (n1 * c1 + n2 * c2)
    p12 = (n2 * c1 - n1 * c2) / (n2 * c1 + n1 * c2)
    e = np.exp(2j * (2 * np.pi * n1 * d * c1 / lam))
    rs = (s01 + s12 * e) / (1 + s01 * s12 * e)
    rp = (p01 + p12 * e) / (1 + p01 * p12 * e)
    return (abs(rs) ** 2 + abs(rp) ** 2) / 2


# --- scenes --------------------------------------------------------------------


def glass_half_space(bsdf):
    """A glass slab whose top face, at height 0, has the given BSDF."""
    return glass_slab(bsdf, N_GLASS)


BLACK_FLOOR = ('<material type="generic" name="floor"><bsdf type="black" name="bsdf"/></material>' +
               square("floor", -0.5, 1000.0) + instance("floor", "floor"))


def na(n, a):
    return f'<dielectricfunc type="na" name="dielectricfunc">{spectrum(n, "n")}{spectrum(a, "a")}</dielectricfunc>'


def nk(n, k):
    return f'<dielectricfunc type="nk" name="dielectricfunc">{n}{k}</dielectricfunc>'


def thick_sheet(n, a, d):
    law = f'<intlaw type="foil" name="intlaw" thickness="{d}">{na(n, a)}</intlaw>'
    return (f'<material type="generic" name="sheet"><bsdf type="specular" name="bsdf">{law}</bsdf></material>' +
            square("sheet", 0.0, 100.0) + instance("sheet", "sheet") + BLACK_FLOOR)


def tabulated(name, points):
    return f'<spectrum type="tabulated" name="{name}">{" ".join("%.9g %.9g" % p for p in points)}</spectrum>'


# A metal whose n and k rise linearly over the band (between the values of
# a noble metal in the blue and in the red).
METAL_N, METAL_K = (0.2, 1.2), (2.0, 5.0)


def metal_index(lam):
    t = (lam - LO) / BAND
    return METAL_N[0] + t * (METAL_N[1] - METAL_N[0]) + 1j * (METAL_K[0] + t * (METAL_K[1] - METAL_K[0]))


def metal(bsdf):
    function = nk(tabulated("n", [(LO, METAL_N[0]), (HI, METAL_N[1])]),
                  tabulated("k", [(LO, METAL_K[0]), (HI, METAL_K[1])]))
    return (f'<material type="generic" name="metal"><bsdf type="{bsdf}" name="bsdf">'
            f'<intlaw type="cfresnel" name="intlaw">{function}</intlaw></bsdf></material>' +
            square("metal", 0.0, 100.0) + instance("metal", "metal"))


def film_on_glass(n1, d):
    law = (f'<intlaw type="thinfilm" name="intlaw" thickness="{d}">'
           f'{nk(spectrum(n1, "n"), spectrum(0, "k"))}</intlaw>')
    return glass_half_space(f'<bsdf type="specular" name="bsdf">{law}</bsdf>')


# Channels of the spectral sensor: boxes of width STEP centred on
# FIRST + i STEP, all inside the band.
CHANNELS, FIRST, LAST = 17, 400e-9, 760e-9
STEP = (LAST - FIRST) / (CHANNELS - 1)
SPECTRAL = (f'<sensor type="spectralbox" name="sensor" numpoints="{CHANNELS}" firstwl="{FIRST}" '
            f'lastwl="{LAST}"/>')


def box_means(reflectance):
    """What each channel reads of a surface of spectral reflectance R under
    the flat sky: the mean of R / BAND over the channel's box."""
    out = []
    for c in FIRST + STEP * np.arange(CHANNELS):
        lam = np.linspace(c - STEP / 2, c + STEP / 2, 4001)
        out.append(float(np.trapz(reflectance(lam), lam) / STEP / BAND))
    return np.array(out)


# --- reflectance and transmission of smooth surfaces --------------------------

SMOOTH = {
    # name: (body, angle, expected radiance)
    "glass, specular, normal": (glass_half_space('<bsdf type="specular" name="bsdf"/>'), 0,
                                fresnel(N_GLASS, 0)),
    "glass, refractive, 70 degrees": (glass_half_space('<bsdf type="refractive" name="bsdf"/>'), 70,
                                      fresnel(N_GLASS, 70)),
    "glass, specular, 85 degrees": (glass_half_space('<bsdf type="specular" name="bsdf"/>'), 85,
                                    fresnel(N_GLASS, 85)),
    "clear sheet, 60 degrees": (thick_sheet(N_GLASS, 0, 1e-3), 60, sheet(N_GLASS, 60, 0, 1e-3)),
    "absorbing sheet, 60 degrees": (thick_sheet(N_GLASS, 200, 2e-3), 60, sheet(N_GLASS, 60, 200, 2e-3)),
}


def test_normal_incidence_reflectances_are_the_textbook_ones():
    assert fresnel(N_GLASS, 0) == pytest.approx(0.04)
    assert sheet(N_GLASS, 0, 0, 1e-3) == pytest.approx(2 * 0.04 / 1.04)
    n = metal_index(LO)
    assert abs(amplitudes(1.0, 1.0, n)[0]) ** 2 == pytest.approx(((n.real - 1) ** 2 + n.imag ** 2) /
                                                                 ((n.real + 1) ** 2 + n.imag ** 2))


# Every case with the path tracer, one refracting and one absorbing case with
# the bidirectional one too.
SMOOTH_PAIRS = [(c, "path") for c in SMOOTH] + [("glass, refractive, 70 degrees", "bidirectional"),
                                                ("absorbing sheet, 60 degrees", "bidirectional")]


# The foil law's path through an absorbing layer is its thickness times the
# processor's reciprocal estimate of the cosine there.
THROUGH_RECIPROCAL_ESTIMATE = {"absorbing sheet, 60 degrees"}


@pytest.mark.parametrize("case,tracer", SMOOTH_PAIRS)
def test_smooth_surfaces_reflect_the_fresnel_share_of_the_sky(case, tracer):
    body, theta, expected = SMOOTH[case]
    m = measure_channels(document(body, looking_down(theta), tracer))[0]
    expect_physical(m, expected, RCP_FLOOR if case in THROUGH_RECIPROCAL_ESTIMATE else None)


N_WATER = 1.33


def water_over_glass():
    """A layer of water (n = 1.33) 0.3 m deep over the glass slab: the water
    fills a box from under the slab to z = 0.3, whose top is a smooth
    boundary and whose other faces are black; the slab, constructed later,
    holds its own glass inside the water, so its top is the water-glass
    interface."""
    s, lo, hi = 100.0, -1.5, 0.3
    v = [(-s, -s, lo), (s, -s, lo), (s, s, lo), (-s, s, lo), (-s, -s, hi), (s, -s, hi), (s, s, hi), (-s, s, hi)]
    normals = [(0, 0, -1), (0, 0, 1), (0, -1, 0), (1, 0, 0), (0, 1, 0), (-1, 0, 0)]
    rest = [(0, 2, 1, 0), (0, 3, 2, 0), (0, 1, 5, 2), (0, 5, 4, 2), (1, 2, 6, 3), (1, 6, 5, 3), (2, 3, 7, 4),
            (2, 7, 6, 4), (3, 0, 4, 5), (3, 4, 7, 5)]
    water = (f'<medium type="simple" name="water">{na(N_WATER, 0)}</medium>'
             '<material type="generic" name="surface"><bsdf type="refractive" name="bsdf"/>'
             '<medium type="linked" name="bulk" target="water"/></material>'
             '<material type="generic" name="pool"><bsdf type="black" name="bsdf"/>'
             '<medium type="linked" name="bulk" target="water"/></material>')
    return (water + mesh("surface", v, [(4, 5, 6, 1), (4, 6, 7, 1)], normals) + mesh("pool", v, rest, normals) +
            instance("surface", "surface") + instance("pool", "pool") +
            glass_half_space('<bsdf type="refractive" name="bsdf"/>'))


def layer_reflectance(theta):
    """Air | water | glass (the glass absorbing all it takes in): per
    polarisation the first face's reflection plus what the water-glass face
    sends back through it, summed over the passes between the two faces."""
    rs1, rp1, c1 = amplitudes(1.0, math.cos(math.radians(theta)), N_WATER)
    rs2, rp2, _ = amplitudes(N_WATER, c1.real, N_GLASS)
    total = 0.0
    for a, b in ((abs(rs1) ** 2, abs(rs2) ** 2), (abs(rp1) ** 2, abs(rp2) ** 2)):
        total += 0.5 * (a + (1 - a) ** 2 * b / (1 - a * b))
    return total


# Each rendering's relative error spreads by K / sqrt(spp), K = 0.062 (path
# tracer) and 0.047 (bidirectional) along the normal, 0.019 at 60 degrees
# (12 to 24 seeds each): at the few thousand samples per pixel a busy
# machine renders in the usual time a rendering's spread is near the 1e-3
# that each one is held to (seven seeds read 2.3e-4 at most and one 1.04e-3
# off in a busy run). Each rendering goes on to the samples that put 1e-3 at
# 5.5 of its standard deviations (under two seconds each on a busy machine).
LAYER_MIN_SPP = {"path": 120000, "bidirectional": 70000}


@pytest.mark.parametrize("tracer", ["path", "bidirectional"])
@pytest.mark.parametrize("theta", [0, 60])
def test_a_layer_over_glass_reflects_the_sum_of_its_passes(theta, tracer):
    """Light in the water goes to and fro between two interfaces of
    different index pairs. Each rendering reads the value, not only their
    mean: a tracer whose roulette drew a coordinate of its own read up to
    1.7e-3 off in a rendering (1e-3 on average), with a spread of renderings
    that hid it from the mean's bound."""
    expected = layer_reflectance(theta)
    m = measure_channels(document(water_over_glass(), looking_down(theta), tracer),
                         min_spp=0.0 if sd.QUICK else LAYER_MIN_SPP[tracer])[0]
    expect_physical(m, expected)
    # The sanitizer build's short renderings spread by some 5e-4 each.
    if not sd.QUICK:
        assert np.all(np.abs(m.means / expected - 1.0) < 1e-3), m


@pytest.mark.parametrize("bsdf,theta", [("specular", 0), ("specular", 60)])
def test_metal_reflects_its_complex_fresnel_reflectance_per_wavelength(bsdf, theta):
    def reflectance(lam):
        rs, rp, _ = amplitudes(1.0, math.cos(math.radians(theta)), metal_index(lam))
        return (abs(rs) ** 2 + abs(rp) ** 2) / 2

    scene = document(metal(bsdf), looking_down(theta, SPECTRAL), "path")
    expect_spectrum(measure_channels(scene, SPECTRAL_SPP, SPECTRAL_SEEDS), box_means(reflectance))


def rough_reflector(law):
    """A rough reflector (Trowbridge-Reitz, alpha 0.2) of the interface law."""
    return ('<material type="generic" name="metal"><bsdf type="reflective" name="bsdf" rereflections="false">'
            f'{law}<roughness type="trowbridge" name="roughness"><scalarshader type="uniform" name="nu" value="0.2"/>'
            '</roughness></bsdf></material>' + square("metal", 0.0, 100.0) + instance("metal", "metal"))


ROUGH_METAL = complex(1.5, 1.0)
# (camera's angle from the vertical towards -y, the sun's towards +y): the
# facets that mirror the sun into the camera face the half vector h, and
# the light meets them at 75 degrees (h 5 degrees off the normal: the
# reflectance at the camera's 80 degrees or at the sun's 70 would read
# +29 % or -19 %), at 40 degrees (h 40 degrees off the normal: at the
# sun's 80 degrees +187 %), and at a grazing 75 degrees along the normal.
ROUGH_CASES = [(80.0, 70.0), (0.0, 80.0), (75.0, 75.0)]


@pytest.mark.parametrize("tracer", ["path", "bidirectional"])
@pytest.mark.parametrize("view,sun", ROUGH_CASES)
def test_rough_metal_reflects_the_conductors_fresnel_share_at_the_half_vector(view, sun, tracer):
    """Under a small sun, a rough conductor's light over that of the same
    rough reflector with reflectance 1 is the conductor's unpolarised Fresnel
    reflectance at l . h (the facets that mirror the sun into the camera
    face h): not at the sun's or the camera's angle to the surface."""
    e = np.array([0.0, -math.sin(math.radians(view)), math.cos(math.radians(view))])
    light = np.array([0.0, math.sin(math.radians(sun)), math.cos(math.radians(sun))])
    h = (e + light) / np.linalg.norm(e + light)
    expected = fresnel(ROUGH_METAL, math.degrees(math.acos(float(light @ h))))
    sky = (f'<environment type="disc" name="sky" direction="{sd.vec(light)}" radius="0.25">{spectrum(1.0)}'
           '</environment>')
    conductor = (f'<intlaw type="cfresnel" name="intlaw">'
                 f'{nk(spectrum(ROUGH_METAL.real, "n"), spectrum(ROUGH_METAL.imag, "k"))}</intlaw>')
    ratios = []
    for seed in SEEDS[:4]:
        means = [render(document(rough_reflector(law), looking_down(view), tracer, sky), seed).pixels(RADIANCE).mean()
                 for law in (conductor, '<intlaw type="simple" name="intlaw" r0="1"/>')]
        ratios.append(means[0] / means[1])
    # The same sun points in both renderings: the ratio may come out alike in
    # every one of them, to the single-precision rounding of the law.
    expect_physical(Measurement(ratios), expected, relative_floor=1e-5)


# A thick film has its phase (some 600 radians at 20 um) to get right as well
# as its amplitudes: a phase from the reciprocal estimate of the wavelength
# put its channels out by up to 6e-3.
@pytest.mark.parametrize("n1,d,theta", [(2.0, 300e-9, 0), (1.38, 20e-6, 50)])
def test_thin_film_follows_the_airy_reflectance(n1, d, theta):
    expected = box_means(lambda lam: airy(n1, d, N_GLASS, lam, theta))
    # The film interferes across the channels: several maxima and minima.
    turns = np.sum(np.diff(np.sign(np.diff(expected))) != 0)
    assert turns >= 2
    scene = document(film_on_glass(n1, d), looking_down(theta, SPECTRAL), "path")
    expect_spectrum(measure_channels(scene, SPECTRAL_SPP, SPECTRAL_SEEDS), expected)


# --- polarizers ----------------------------------------------------------------


def law(name, z, subtype="linear", axes="x", extra=""):
    """A sheet whose specular BSDF has a polarizer law in transmission."""
    element = f'<intlaw type="polarizer" name="intlaw" mode="transmission" subtype="{subtype}" axes="{axes}"{extra}/>'
    return (f'<material type="generic" name="{name}"><bsdf type="specular" name="bsdf">{element}</bsdf></material>' +
            square(name, z, 100.0) + instance(name, name))


def ideal(name, z, value, extra=""):
    """A sheet of an ideal transmission polarizer material."""
    return (f'<material type="idealtranspolarizer" name="{name}" value="{value}"{extra}/>' + square(name, z, 100.0) +
            instance(name, name))


def xy(theta):
    return f' theta="{theta}"'


def rotator(name, z, phi):
    return law(name, z, "rotator", "uv", f' phi="{phi}"')


# Stacks seen from below against the sky, light passing the first sheet
# (z = 0.1) first. Unpolarised light of radiance 1: a polarizer passes 1/2,
# an analyser at psi to the polarised light cos^2 psi of it; a quarter-wave
# plate at 45 degrees makes it circular (any analyser then passes half), a
# half-wave plate at alpha turns it by 2 alpha, two quarter-wave plates of
# one axis make a half-wave plate. A rotator of angle phi turns the plane of
# polarisation by phi, counterclockwise seen along the light's travel (its
# matrix in a frame right-handed about the travel): from x towards y for
# the light coming down here.
STACKS = {
    "one polarizer": ([law("a", 0.1)], 0.5),
    "crossed": ([law("a", 0.1), law("b", 0.0, axes="y")], 0.0),
    "Malus at 30 degrees": ([law("a", 0.1), law("b", 0.0, axes="xy", extra=xy(30))],
                            0.5 * math.cos(math.radians(30)) ** 2),
    "Malus at 45 degrees, tangent-plane axis": ([law("a", 0.1), law("b", 0.0, axes="uv", extra=xy(45))], 0.25),
    "quarter-wave plate, analyser crossed": (
        [law("a", 0.1), law("q", 0.05, "quarterwaveplate", "xy", xy(45)), law("b", 0.0, axes="y")], 0.25),
    "half-wave plate at 22.5, analyser at 45": (
        [law("a", 0.1), law("q", 0.05, "halfwaveplate", "xy", xy(22.5)), law("b", 0.0, axes="xy", extra=xy(45))], 0.5),
    "half-wave plate at 45, analyser parallel": (
        [law("a", 0.1), law("q", 0.05, "halfwaveplate", "xy", xy(45)), law("b", 0.0)], 0.0),
    "materials: crossed": ([ideal("a", 0.1, "linearHorizontalPolarizer"), ideal("b", 0.0, "linearVerticalPolarizer")],
                           0.0),
    # A third polarizer at 45 degrees between crossed ones passes
    # 1/2 cos^2 45 cos^2 45 = 1/8 where the pair alone passes nothing.
    "a polarizer at 45 between crossed ones": (
        [law("a", 0.1), law("m", 0.05, axes="xy", extra=xy(45)), law("b", 0.0, axes="y")], 0.125),
    "materials: a polarizer at 45 between crossed ones": (
        [ideal("a", 0.1, "linearHorizontalPolarizer"), ideal("m", 0.05, "linearRotatedPolarizer", xy(45)),
         ideal("b", 0.0, "linearVerticalPolarizer")], 0.125),
    "materials: Malus at 30 degrees": (
        [ideal("a", 0.1, "linearHorizontalPolarizer"), ideal("b", 0.0, "linearRotatedPolarizer", xy(30))],
        0.5 * math.cos(math.radians(30)) ** 2),
    "materials: quarter-wave plate": (
        [ideal("a", 0.1, "linearHorizontalPolarizer"), ideal("q", 0.05, "QWPRotatedPolarizer", xy(45)),
         ideal("b", 0.0, "linearVerticalPolarizer")], 0.25),
    "materials: half-wave plate at 45": (
        [ideal("a", 0.1, "linearHorizontalPolarizer"), ideal("q", 0.05, "HWPRotatedPolarizer", xy(45)),
         ideal("b", 0.0, "linearVerticalPolarizer")], 0.5),
    "law and material share their axes": ([law("a", 0.1, axes="xy", extra=xy(45)),
                                           ideal("b", 0.0, "linearRotatedPolarizer", xy(315))], 0.0),
    "rotator at 30, analyser at 30": ([law("a", 0.1), rotator("r", 0.05, 30), law("b", 0.0, axes="xy", extra=xy(30))],
                                      0.5),
    "rotator at 30, analyser at -30": (
        [law("a", 0.1), rotator("r", 0.05, 30), law("b", 0.0, axes="xy", extra=xy(-30))],
        0.5 * math.cos(math.radians(60)) ** 2),
    "materials: rotator at 30, analyser at 30": (
        [ideal("a", 0.1, "linearHorizontalPolarizer"), ideal("r", 0.05, "rotatorPolarizer", xy(30)),
         ideal("b", 0.0, "linearRotatedPolarizer", xy(30))], 0.5),
    "materials: rotator at 30, analyser at -30": (
        [ideal("a", 0.1, "linearHorizontalPolarizer"), ideal("r", 0.05, "rotatorPolarizer", xy(30)),
         ideal("b", 0.0, "linearRotatedPolarizer", xy(330))], 0.5 * math.cos(math.radians(60)) ** 2),
    "law and material rotators turn alike": (
        [law("a", 0.1), rotator("r", 0.07, 30), ideal("s", 0.04, "rotatorPolarizer", xy(330)), law("b", 0.0, axes="y")],
        0.0),
    "law and material quarter-wave plates turn alike": (
        [law("a", 0.1), law("q", 0.07, "quarterwaveplate", "xy", xy(45)), ideal("p", 0.04, "QWPRotatedPolarizer", xy(45)),
         law("b", 0.0, axes="y")], 0.5),
}


# The bidirectional tracer on the stacks with a plate and on dark ones.
STACK_PAIRS = [(k, "path") for k in STACKS] + [(k, "bidirectional") for k in (
    "crossed", "quarter-wave plate, analyser crossed", "half-wave plate at 45, analyser parallel",
    "materials: half-wave plate at 45", "rotator at 30, analyser at -30", "law and material rotators turn alike")]


@pytest.mark.parametrize("stack,tracer", STACK_PAIRS)
def test_polarizer_stacks_follow_the_stokes_algebra(stack, tracer):
    """Every path through the stack carries the same weight: one short
    rendering gives the value up to float rounding. The dark stacks are also
    images (zero radiance with their sample count), not missing results."""
    sheets, expected = STACKS[stack]
    result = sd.render(document("".join(sheets), LOOKING_UP, tracer), sd.spp(64), time_limit=60.0)
    assert result.spp > 0
    assert float(result.pixels(RADIANCE).mean()) == pytest.approx(expected, abs=1e-4)


# A birefringent sheet (advanced foil law, 0.1 mm, in-plane indices apart
# by 1.5 x 0.01) between polarizers crossed at 45 and 135 degrees to its
# axes: a wave plate, whose retardance turns part of the light into the
# analyser's axis. It read nothing straight along its normal, where the
# plane of incidence is undefined, and 0.2125 a hair off it.
PLATE_THICKNESS, PLATE_BIREFRINGENCE = 1e-4, N_GLASS * 0.01
WAVE_PLATE = ('<material type="generic" name="plate"><bsdf type="specular" name="bsdf">'
              f'<intlaw type="advfoil" name="intlaw" thickness="{PLATE_THICKNESS}">{na(N_GLASS, 0)}'
              '<scalarshader type="uniform" name="mx2" value="0.01"/>'
              '<scalarshader type="uniform" name="my2" value="0.02"/>'
              '<scalarshader type="uniform" name="mxy" value="0"/></intlaw></bsdf></material>' +
              square("plate", 0.0, 100.0) + instance("plate", "plate"))


def wave_plate_between_crossed_polarizers():
    """What passes the analyser along the normal, over the band: the plate's
    faces reflect R of the intensity, and each pass retards by delta (a
    rotation by delta of the U, V part of the Stokes vector, e^i delta);
    the passes inside sum to (1 - R)^2 e^i delta / (1 - R^2 e^2i delta),
    of which the analyser takes (m00 - m22) / 4."""
    r = fresnel(N_GLASS, 0)
    lam = np.linspace(LO, HI, 200001)
    e = np.exp(1j * 2 * np.pi * PLATE_THICKNESS * PLATE_BIREFRINGENCE / lam)
    passed = 0.25 * (1 - r) ** 2 * (1 / (1 - r * r) - (e / (1 - r * r * e * e)).real)
    return float(np.trapz(passed, lam) / BAND)


def looking_up(theta):
    """An orthographic camera 1 m under the origin looking up at it, theta
    degrees from the vertical."""
    t = math.radians(theta)
    return (f'<instrument type="orthocam" name="cam" pos="0 {-math.sin(t):.9g} {-math.cos(t):.9g}" '
            f'forwards="0 {math.sin(t):.9g} {math.cos(t):.9g}" up="1 0 0" width="0.2" height="0.2" '
            'xresolution="4" yresolution="4"><sensor type="energy" name="sensor"/></instrument>')


@pytest.mark.parametrize("tracer", ["path", "bidirectional"])
def test_a_wave_plate_retards_light_along_its_normal(tracer):
    """Every path carries nearly the same weight: the readings spread by
    some 1e-5 between renderings, short ones too. The phase takes the
    processor's reciprocal estimate of the wavelength (read 2.3e-4 low)."""
    floor = ('<material type="generic" name="floor"><bsdf type="black" name="bsdf"/></material>' +
             square("floor", -5.0, 1000.0) + instance("floor", "floor"))
    body = floor + law("a", 0.1, axes="xy", extra=xy(45)) + WAVE_PLATE + law("b", -0.1, axes="xy", extra=xy(135))
    expected = wave_plate_between_crossed_polarizers()
    for theta in (0, 0.5):
        result = sd.render(document(body, looking_up(theta), tracer), sd.spp(256), time_limit=60.0)
        read = float(result.pixels(RADIANCE).mean())
        assert read == pytest.approx(expected, rel=2 * RCP_FLOOR), f"{theta} degrees off the normal"


def polarized_reflectance(n, theta, axis):
    """Unpolarised sky light passing a horizontal linear polarizer sheet at
    `axis` degrees to the plane of incidence, reflected by glass of index n
    at theta and passing the sheet again: the field along the sheet's axis
    (projected across the ray) meets the glass as s and p parts, each
    reflected with its amplitude, and by the mirror symmetry of the path it
    leaves along the image of the axis, which the sheet passes at the same
    projection."""
    c, s = math.cos(math.radians(theta)), math.sin(math.radians(theta))
    a = (math.cos(math.radians(axis)), math.sin(math.radians(axis)), 0.0)
    k = (0.0, s, -c)
    e = [a[i] - (a[1] * k[1]) * k[i] for i in range(3)]
    e2 = sum(v * v for v in e)
    along_s = e[0] * e[0] / e2
    rs, rp, _ = amplitudes(1.0, c, n)
    # amplitudes() takes the reflected p axis so that r_p = -r_s along the
    # normal; about the mirror image of the arriving one it is -r_p.
    return 0.5 * abs(rs * along_s - rp * (1.0 - along_s)) ** 2


# A mirror of a law that does not polarise (Schlick's of r0 = 1) sends the
# polarisation back as its mirror image, which the sheet passes whole.
PLAIN_MIRROR = ('<material type="generic" name="mirror"><bsdf type="specular" name="bsdf">'
                '<intlaw type="simple" name="intlaw" r0="1"/></bsdf></material>' + square("mirror", 0.0, 100.0) +
                instance("mirror", "mirror"))


@pytest.mark.parametrize("tracer", ["path", "bidirectional"])
@pytest.mark.parametrize("surface,theta,axis", [("glass", 0, 45), ("glass", 30, 45), ("glass", 60, 45),
                                                ("glass", 60, 20), ("glass", 30, 90), ("mirror", 0, 45),
                                                ("mirror", 30, 20), ("mirror", 60, 45)])
def test_reflection_between_polarizers_keeps_the_mirror_image_of_the_polarization(surface, theta, axis, tracer):
    below = glass_half_space('<bsdf type="specular" name="bsdf"/>') if surface == "glass" else PLAIN_MIRROR
    expected = polarized_reflectance(N_GLASS, theta, axis) if surface == "glass" else 0.5
    body = below + law("p", 0.1, axes="xy", extra=xy(axis))
    result = sd.render(document(body, looking_down(theta), tracer), sd.spp(64), time_limit=60.0)
    # The sanitizer build's first second of samples leaves the glass's
    # reflection through the sheet a spread of up to 1e-3 of it.
    assert float(result.pixels(RADIANCE).mean()) == pytest.approx(expected, rel=5e-3 if sd.QUICK else 2e-3)


@pytest.mark.parametrize("tracer", ["path", "bidirectional"])
@pytest.mark.parametrize("axis", [0, 90])
def test_glass_at_brewsters_angle_reflects_s_polarised_light_only(axis, tracer):
    """Seen at Brewster's angle (tan theta = n) through a polarizer sheet that
    the sky's light crosses down and up: p light (the sheet's axis in the
    plane of incidence, 90 degrees) is not reflected at all, s light (axis
    0) is, with Rs = ((n^2 - 1) / (n^2 + 1))^2 at that angle, of the half
    the sheet passes."""
    brewster = math.degrees(math.atan(N_GLASS))
    n2 = N_GLASS * N_GLASS
    expected = 0.5 * ((n2 - 1.0) / (n2 + 1.0)) ** 2 if axis == 0 else 0.0
    body = glass_half_space('<bsdf type="specular" name="bsdf"/>') + law("p", 0.1, axes="xy", extra=xy(axis))
    result = sd.render(document(body, looking_down(brewster), tracer), sd.spp(64), time_limit=60.0)
    assert float(result.pixels(RADIANCE).mean()) == pytest.approx(expected, rel=5e-3 if sd.QUICK else 2e-3, abs=1e-5)


# A floor whose coat is a linear polarizer at 35 degrees sends the light of a
# small lamp back polarised along that axis, seen from above through an
# analyser at b: Malus' law, cos^2(35 - b) of what it sends without one.
# The path tracer reads it with the lamp's light (next-event estimation),
# polarised where the light meets the eye path's importance; so does the
# bidirectional tracer's light path.
def polarizing_coat(axis):
    element = f'<intlaw type="polarizer" name="intlaw" mode="transmission" subtype="linear" axes="uv" theta="{axis}"/>'
    return ('<material type="generic" name="floor"><bsdf type="coateddiffuse" name="bsdf">'
            '<filtershader type="constant" name="diffuse" value="0.8"/>' + element + '</bsdf></material>' +
            square("floor", 0.0, 100.0) + instance("floor", "floor"))


# Facing down, 2 m up and 2 m aside: its light reaches the floor beside the
# sheets over it, which cover only the camera's view.
SMALL_LAMP = (sd.black_emitter("lamp", spectrum(1, "base")) +
              sd.quad("lamp", [(1.9, -0.1, 2.0), (1.9, 0.1, 2.0), (2.1, 0.1, 2.0), (2.1, -0.1, 2.0)]) +
              instance("lamp", "lamp"))
ABOVE = ('<instrument type="orthocam" name="cam" pos="0 0 1" forwards="0 0 -1" up="0 1 0" width="0.2" '
         'height="0.2" xresolution="4" yresolution="4"><sensor type="energy" name="sensor"/></instrument>')


def small_sheet(name, z, subtype, theta, extra="", half=0.3):
    element = (f'<intlaw type="polarizer" name="intlaw" mode="transmission" subtype="{subtype}" axes="uv" '
               f'theta="{theta}"{extra}/>')
    return (f'<material type="generic" name="{name}"><bsdf type="specular" name="bsdf">{element}</bsdf></material>' +
            square(name, z, half) + instance(name, name))


def analyser(b):
    return small_sheet("an", 0.5, "linear", b)


# Between the coat and the analyser: a quarter-wave plate at 45 degrees to
# the light's plane makes it circular (any analyser passes half), two make a
# half-wave plate (the plane mirrored about their axis, 35 to 125); a
# rotator of 30 degrees turns the plane counterclockwise seen along the
# light's travel, for the light going up here from 35 to 5 degrees.
BETWEEN = {
    "quarter-wave plate": ([small_sheet("q", 0.4, "quarterwaveplate", 80)], (35, 80, 125, 0), lambda b: 0.5),
    "two quarter-wave plates": ([small_sheet("q", 0.4, "quarterwaveplate", 80),
                                 small_sheet("p", 0.3, "quarterwaveplate", 80)], (125, 35, 80),
                                lambda b: math.cos(math.radians(125 - b)) ** 2),
    "rotator": ([small_sheet("r", 0.4, "rotator", 0, ' phi="30"')], (5, 95, 65),
                lambda b: math.cos(math.radians(5 - b)) ** 2),
}


@pytest.mark.parametrize("tracer", ["path", "bidirectional"])
@pytest.mark.parametrize("between", [None, *BETWEEN])
def test_light_polarised_by_a_coat_follows_the_stokes_algebra_behind_an_analyser(between, tracer):
    def mean(body):
        doc = document(polarizing_coat(35) + SMALL_LAMP + body, ABOVE, tracer, '<environment type="black" name="sky"/>')
        return float(sd.render(doc, sd.spp(256), time_limit=60.0).pixels(RADIANCE).mean())

    sheets, angles, expected = ([], (35, 125, 80, -10, -35, 0), lambda b: math.cos(math.radians(35 - b)) ** 2) \
        if between is None else BETWEEN[between]
    unread = mean("")
    assert unread > 0.0
    for b in angles:
        read = mean("".join(sheets) + analyser(b)) / unread
        assert read == pytest.approx(expected(b), abs=2e-3), f"analyser at {b}"


# A wide view from just under a large lamp: most of what the bidirectional
# tracer reads comes from light paths that leave the coat for the camera
# (the light-side set polarised at a light vertex), and it reads with the
# path tracer, which takes the lamp's light at its eye vertices: parallel
# and crossed analysers, the crossed one passing only what the oblique rays
# leak.
WIDE_VIEW = sd.camera(pos=(0, 0, 0.2), forwards=(0, 0, -1), up=(0, 1, 0), focal=0.012)
LARGE_LAMP = (sd.black_emitter("lamp", spectrum(1, "base")) +
              sd.quad("lamp", [(-1, -1, 0.3), (-1, 1, 0.3), (1, 1, 0.3), (1, -1, 0.3)]) + instance("lamp", "lamp"))


def test_light_paths_leaving_a_polarizing_coat_read_as_the_path_tracer_reads_it():
    def crossed_share(tracer):
        def mean(b):
            sheet = small_sheet("an", 0.15, "linear", b, half=0.1)
            doc = document(polarizing_coat(35) + LARGE_LAMP + sheet, WIDE_VIEW, tracer,
                           '<environment type="black" name="sky"/>')
            return float(sd.render(doc, sd.spp(2000), time_limit=120.0).pixels(RADIANCE).mean())
        return mean(125) / mean(35)

    path, bidirectional = crossed_share("path"), crossed_share("bidirectional")
    assert 0.0 < path < 0.1
    assert bidirectional == pytest.approx(path, abs=5e-3)


# A rough glass face that is a linear polarizer at 35 degrees (world axis),
# over a lamp inside the glass: the lamp's unpolarised light comes out
# polarised along the axis, and seen straight down through an analyser at b
# it reads cos^2(35 - b) of what it reads without one. The path tracer takes
# the lamp's radiance at its eye vertex on the rough face (next-event
# estimation through the refraction), the bidirectional tracer also hands it
# out along light paths; both read the axis, not its mirror image at -35.
def rough_polarizing_face(axis):
    element = (f'<intlaw type="polarizer" name="intlaw" mode="transmission" subtype="linear" axes="xy" '
               f'theta="{axis}"/>')
    return glass_slab('<bsdf type="refractive" name="bsdf"><roughness type="beckmann" name="roughness">'
                      '<scalarshader type="uniform" name="roughness" value="0.3"/></roughness>'
                      f'{element}</bsdf>', N_GLASS)


# Facing up inside the glass, under the camera's view.
LAMP_IN_THE_GLASS = (sd.black_emitter("lamp", spectrum(1, "base")) +
                     sd.quad("lamp", [(-0.3, -0.3, -0.5), (0.3, -0.3, -0.5), (0.3, 0.3, -0.5), (-0.3, 0.3, -0.5)]) +
                     instance("lamp", "lamp"))


def through_rough_polarizing_face(tracer, body=""):
    doc = document(rough_polarizing_face(35) + LAMP_IN_THE_GLASS + body, ABOVE, tracer,
                   '<environment type="black" name="sky"/>')
    return float(sd.render(doc, sd.spp(64), time_limit=60.0).pixels(RADIANCE).mean())


@pytest.mark.parametrize("tracer", ["path", "bidirectional"])
def test_light_through_a_rough_polarizing_face_follows_malus_behind_an_analyser(tracer):
    unread = through_rough_polarizing_face(tracer)
    assert unread > 0.0
    # The axis at -35 would read 0.117, 0.883 and 0.883.
    for b in (35, 125, -10):
        read = through_rough_polarizing_face(tracer, analyser(b)) / unread
        assert read == pytest.approx(math.cos(math.radians(35 - b)) ** 2, abs=5e-3), f"analyser at {b}"


def test_the_tracers_read_the_same_light_through_a_rough_polarizing_face():
    """Most of the lamp's light meets microfacets of the face beyond the
    critical angle, which reflect it totally: the bidirectional tracer's
    light paths weigh those events with the density the sampler drew them
    with (it read 0.29 of the path tracer's reading when that was 0)."""
    path, bidirectional = (through_rough_polarizing_face(t) for t in ("path", "bidirectional"))
    assert path > 0.0
    assert bidirectional == pytest.approx(path, rel=1e-2)


# --- parameters no layer can have ------------------------------------------------

BAD = {
    "thin film of negative thickness": (film_on_glass(2.0, -3e-7), 'thickness="-3e-07"'),
    "sheet of negative thickness": (thick_sheet(N_GLASS, 0, -1e-3), 'thickness="-0.001"'),
    "thin film with k below 0": (glass_half_space(
        '<bsdf type="specular" name="bsdf"><intlaw type="thinfilm" name="intlaw">'
        f'{nk(spectrum(2.0, "n"), spectrum(-0.5, "k"))}</intlaw></bsdf>'), "extinction coefficient k"),
    "metal with k below 0 in the red": (metal("specular").replace(f"{HI:.9g} {METAL_K[1]:.9g}", f"{HI:.9g} -1"),
                                        "extinction coefficient k"),
    "sheet with a below 0": (thick_sheet(N_GLASS, -50, 1e-3), "absorption coefficient a"),
    "sheet of index NaN": (thick_sheet("nan", 0, 1e-3), 'value="nan"'),
    "sheet of index 0": (thick_sheet(0, 0, 1e-3), "refractive index n"),
    # Values refused under the older names a law still reads: the law would
    # render with what it had (a 1 mm layer, no light through the sheet).
    "advanced foil of negative thickness": (glass_half_space(
        '<bsdf type="specular" name="bsdf"><intlaw type="advfoil" name="intlaw" thickness="-0.001">'
        f'{na(N_GLASS, 0)}</intlaw></bsdf>'), 'Bad parameter : thickness="-0.001"'),
    "polarizer whose factor is no number": (law("p", 0.1, extra=' F="nan"'), 'Bad parameter : F="nan"'),
}


def expect_failure(body, message):
    """The scene under the camera looking down fails to render, and the
    engine's messages hold `message`."""
    with pytest.raises(sd.RenderFailed) as failure:
        sd.render(document(body, looking_down(0), "path"), sd.spp(16), time_limit=60.0)
    assert message in str(failure.value)


@pytest.mark.parametrize("case", list(BAD))
def test_impossible_layers_fail_the_rendering_with_a_message(case):
    expect_failure(*BAD[case])
