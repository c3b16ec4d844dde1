"""The analytic skies and the sun as a daylighting engineer uses them,
checked against each model's own definition, computed here in numpy from
the published formulas and the data tables of the data folder:

- CIE general skies: a luminance camera aimed in several directions reads
  L(gamma, Z) / L(zenith) = f(chi) phi(Z) / (f(Z_s) phi(0)) (the overcast
  sky (1 + 2 sin h) / 3), "lz" at the zenith, and nothing below the
  horizon.
- Hosek-Wilkie sky: a floor sensor reads the model's sky radiance and solar
  radiance (limb darkening included) integrated over the hemisphere, the
  same whatever the sun's angular scale; a camera on the sun's centre reads
  its solar radiance divided by the square of that scale; the ground below
  the horizon is the albedo times the horizontal irradiance over pi.
- Preetham sky: a floor sensor reads the illuminance of the Perez
  luminance distribution scaled to the model's zenith luminance, plus the
  sun's attenuated spectrum through its disc; at night the black ground
  hides the sun.
- Direct sun: a plane at angle t to the sun receives E_n cos(t), none with
  its back to it.
- Turned skies: turning a sky's sun and zenith and a receiver together
  leaves the receiver's irradiance as it was, and a zenith of no length
  stands for the default up (0, 0, 1).
- Bad parameters (numbers that are not finite, directions of no length)
  fail the rendering with a message naming them; a turbidity out of the
  model's range is taken at the range's end with a warning that names it.

Both tracers where light reaches a receiver.
"""

import math
import os
import pathlib

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable
from test_cameras import cam
from test_optics import law
import transportcheck as tc
from test_lights import BAND, IRRADIANCE, TRACERS, document, measure, receiver, solar_band_share, view

DATA = pathlib.Path(os.environ.get("GABLE_DATA_DIR") or sd.ROOT.parent / "shared" / "data")
RADIANCE = gable.Raw.quantity.SceneRadiance


def unit(v):
    v = np.asarray(v, dtype=np.float64)
    return v / np.linalg.norm(v)


def unit_rows(d):
    return d / np.linalg.norm(d, axis=1)[:, None]


def direction(elevation, azimuth):
    return np.array([math.cos(elevation) * math.cos(azimuth), math.cos(elevation) * math.sin(azimuth),
                     math.sin(elevation)])


def radiance_towards(sky, forwards, sensor="energy", tracer="path", samples=64, channel=None, body="", pixels=2):
    """The mean scene radiance (band-integrated for an energy sensor, the Y
    channel for a CIE XYZ one) over a field of 0.06 degrees about
    `forwards` from the origin, and the standard error of that mean over its
    `pixels` x `pixels` pixels. The lens is focused at infinity (not on a sheet of `body`
    in the way), so that its rays take the same directions through the
    sky with and without one."""
    forwards = unit(forwards)
    up = (0, 0, 1) if abs(forwards[2]) < 0.9 else (1, 0, 0)
    camera = cam("idealrectcam", sensor=sensor, pos="0 0 0", forwards=sd.vec(forwards), up=sd.vec(up),
                 focallength=1.0, sensor_width=0.001, sensor_ar=1, fnumber=16, pixelfilter="box",
                 autofocus="false", focusdistance=0)
    doc = sd.document(body, camera, sky, sd.setup("main", "cam", "sky", pixels, pixels, tracer=TRACERS[tracer]),
                      setup="main")
    result = sd.render(doc, sd.spp(samples, quick_divisor=1))
    pixels = result.channel(channel, RADIANCE) if channel else result.pixels(RADIANCE)[:, :, 0]
    return sd.mean_and_error(pixels)


# ---------------------------------------------------------------------------
# CIE general sky

CIE_SUN = direction(math.radians(35), 0.4)
# a, b (gradation), c, d, e (indicatrix) of the standard sky types used.
CIE_TYPES = {"t2": (4.0, -0.7, 2.0, -1.5, 0.15), "t12": (-1.0, -0.32, 10.0, -3.0, 0.45)}
# Directions (elevation in degrees, azimuth): the zenith first, then low
# towards the sun and away from it, near the sun, and below the horizon.
ALL_ROUND = [(90, 0.0), (8, 0.4), (8, 0.4 + math.pi), (30, 0.7), (-20, 0.4)]
NEAR_SUN = [(90, 0.0), (30, 0.7)]
LOW = [(90, 0.0), (8, 0.4 + math.pi)]


def cie_relative(sky_type, d):
    h = d[2]
    if h < 0:
        return 0.0
    if sky_type == "ms":
        return (1 + 2 * h) / 3
    a, b, c, dd, e = CIE_TYPES[sky_type]

    def f(chi):
        return 1 + c * (math.exp(dd * chi) - math.exp(dd * math.pi / 2)) + e * math.cos(chi) ** 2

    def phi(cos_z):
        return 1 + a * math.exp(b / cos_z) if cos_z > 0 else 1.0

    chi = math.acos(max(-1.0, min(1.0, float(d @ CIE_SUN))))
    return f(chi) * phi(h) / (f(math.acos(CIE_SUN[2])) * phi(1.0))


@pytest.mark.parametrize("sky_type, tracer, directions", [("t12", "path", ALL_ROUND), ("t2", "path", NEAR_SUN),
                                                         ("ms", "path", LOW), ("t12", "bidirectional", NEAR_SUN)])
def test_cie_sky_luminance_follows_gradation_and_indicatrix(sky_type, tracer, directions):
    """An equal-energy base makes the band-integrated radiance the luminance
    times a constant: the readings' ratios to the zenith's are the
    model's."""
    sky = (f'<environment type="ciesky" name="sky" lz="3000" skytype="{sky_type}" sunpos="{sd.vec(CIE_SUN)}">'
           f'{sd.uniform_spectrum("base", 1.0)}</environment>')
    readings = [radiance_towards(sky, direction(math.radians(el), az), tracer=tracer, samples=16)[0]
                for el, az in directions]
    zenith = readings[0]
    assert zenith > 0
    for (el, az), value in zip(directions[1:], readings[1:]):
        expected = cie_relative(sky_type, direction(math.radians(el), az))
        assert abs(value / zenith - expected) <= 2e-4 * max(expected, 1.0), (el, az, value / zenith, expected)


def test_cie_sky_zenith_luminance_is_lz():
    """A CIE XYZ camera at the zenith of a D65 sky reads "lz" in cd/m^2."""
    lz = 4000.0
    sky = f'<environment type="ciesky" name="sky" lz="{lz}" skytype="t12" sunpos="{sd.vec(CIE_SUN)}"/>'
    # Over 8 x 8 pixels, bound by the Student factor of that many.
    mean, error = radiance_towards(sky, (0, 0, 1), sensor="ciexyz", channel="Y", samples=400, pixels=8)
    assert abs(mean - lz) <= tc.two_sided_t(63) * error + 2e-4 * lz, (mean, error)


# ---------------------------------------------------------------------------
# Hosek-Wilkie sky

HOSEK_SUN = direction(math.radians(40), -0.6)
CHANNELS = 320e-9 + 40e-9 * np.arange(11)
# Wavelengths at the centres of 2 nm cells over the band.
WAVELENGTHS = BAND[0] + (np.arange(200) + 0.5) * (BAND[1] - BAND[0]) / 200
CELL = (BAND[1] - BAND[0]) / 200


def hosek_data():
    coef = np.loadtxt(DATA / "hosek_coef.txt").reshape(2, 10, 6, 9, 11)
    rad = np.loadtxt(DATA / "hosek_rad.txt").reshape(2, 10, 6, 11)
    solar = np.loadtxt(DATA / "hosek_solar.txt").reshape(10, 45, 4, 11)
    limb = np.loadtxt(DATA / "hosek_limb_darkening.txt")
    return coef, rad, solar, limb


def per_wavelength(channel_values):
    """Channel data (..., 11) interpolated linearly onto WAVELENGTHS, held
    at the end channels beyond them."""
    v = np.asarray(channel_values)
    flat = v.reshape(-1, 11)
    return np.array([np.interp(WAVELENGTHS, CHANNELS, row) for row in flat]).reshape(v.shape[:-1] + (-1,))


class HosekModel:
    """The Hosek-Wilkie sky and solar radiance (W/(m^2 sr m)) at WAVELENGTHS
    for a turbidity, a sun and a uniform ground albedo."""

    def __init__(self, turbidity, sun, albedo=0.5, sun_scale=1.0):
        coef, rad, solar, limb = hosek_data()
        self.sun = sun
        elevation = math.asin(sun[2])
        x = (elevation * 2 / math.pi) ** (1 / 3)
        bern = np.array([math.comb(5, j) * x ** j * (1 - x) ** (5 - j) for j in range(6)])
        k = math.floor(turbidity - 1)
        r = turbidity - 1 - k
        lo, hi = min(max(k, 0), 9), min(max(k + 1, 0), 9)

        def blend(table):  # over turbidity, then control points: (albedo, ..., channel)
            t = (1 - r) * table[:, lo] + r * table[:, hi]
            return np.tensordot(bern, t, axes=([0], [1]))

        def by_albedo(table):
            return per_wavelength((1 - albedo) * table[0] + albedo * table[1])

        self.coefficients = by_albedo(blend(coef))  # (9, wavelengths)
        self.scale = by_albedo(blend(rad))  # (wavelengths,)
        self.solar = per_wavelength((1 - r) * solar[lo] + r * solar[hi])  # (45, 4, wavelengths)
        self.limb = per_wavelength(limb)  # (6, wavelengths)
        self.radius = sun_scale * 0.008901179 * 0.5
        self.sun_scale = sun_scale

    def sky(self, d):
        """Radiance (directions, wavelengths) of unit directions above the
        horizon."""
        c = np.clip(d[:, 2], 0, 1)[:, None]
        g = np.clip(d @ self.sun, -1, 1)[:, None]
        A, B, C, D, E, F, G, H, I = (p[None, :] for p in self.coefficients)
        chi = (1 + g * g) / (1 + I * I - 2 * I * g) ** 1.5
        f = (1 + A * np.exp(B / (c + 0.01))) * (C + D * np.exp(E * np.arccos(g)) + F * g * g + G * chi
                                                  + H * np.sqrt(c))
        return f * self.scale[None, :] * 1e9

    def solar_radiance(self, d):
        """The sun's radiance (directions, wavelengths) of directions inside
        its disc."""
        e = np.arcsin(np.clip(d[:, 2], -1, 1))
        s = np.clip(np.floor(np.cbrt(e * 2 / math.pi) * 45).astype(int), 0, 44)
        x = np.clip(e - (s / 45.0) ** 3 * math.pi / 2, 0, 1)
        powers = np.stack([x ** i for i in range(4)], axis=1)  # coefficient i multiplies x^i, stored at 3 - i
        S = np.einsum("ni,niw->nw", powers, self.solar[s][:, ::-1, :])
        cos_r2 = math.cos(self.radius) ** 2
        g = d @ self.sun
        mu = np.sqrt(np.clip((g * g - cos_r2) / (1 - cos_r2), 0, 1))
        D = np.einsum("nj,jw->nw", np.stack([mu ** j for j in range(6)], axis=1), self.limb)
        return S * D * 1e9 / self.sun_scale ** 2

    def sun_frame(self):
        a = np.array([0.0, 0.0, 1.0])
        u = unit(np.cross(self.sun, a))
        return u, np.cross(self.sun, u)

    def horizontal_irradiance(self, n=150):
        """Band-integrated irradiance on a horizontal plane from sky and sun,
        by quadrature about the sun (cells crowded near it, where the
        circumsolar light is), the horizon cut by the cosine."""
        u, v = self.sun_frame()
        t = (np.arange(n) + 0.5) / n
        gamma = math.pi * t ** 2  # d gamma = 2 pi t dt
        psi = (np.arange(2 * n) + 0.5) / (2 * n) * 2 * math.pi
        total = 0.0
        for gm, weight in zip(gamma, 2 * math.pi * t / n * np.sin(gamma) * (2 * math.pi / (2 * n))):
            d = (np.cos(gm) * self.sun[None, :] + np.sin(gm) * (np.cos(psi)[:, None] * u + np.sin(psi)[:, None] * v))
            cos = np.maximum(d[:, 2], 0.0)
            if not np.any(cos > 0):
                continue
            total += weight * float(np.sum(self.sky(d[cos > 0]).sum(axis=1) * cos[cos > 0])) * CELL
        # The disc, by rings of equal steps in the limb-darkening cosine mu
        # (sin^2 gamma = sin^2 R (1 - mu^2), so sin gamma d gamma =
        # sin^2 R mu d mu / cos gamma): smooth where the rim's square root is.
        m = 64
        sin2r = math.sin(self.radius) ** 2
        spin = (np.arange(m) + 0.5) / m * 2 * math.pi
        for mu in (np.arange(m) + 0.5) / m:
            gm = math.asin(math.sqrt(sin2r * (1 - mu * mu)))
            d = np.cos(gm) * self.sun[None, :] + np.sin(gm) * (np.cos(spin)[:, None] * u + np.sin(spin)[:, None] * v)
            cell = sin2r * mu / math.cos(gm) / m * (2 * math.pi / m)
            total += cell * float(np.sum(self.solar_radiance(d).sum(axis=1) * d[:, 2])) * CELL
        return total


def hosek_sky(turbidity, sun, sun_scale=1.0):
    return (f'<environment type="hosek" name="sky" turbidity="{turbidity}" sunscale="{sun_scale}" '
            f'sunpos="{sd.vec(sun)}"/>')


def horizontal_energy(sky, tracer="path", samples=200):
    doc = document(receiver((0, 0, 1), half=1.0), view((0, 0, 0), (0, 0, 1), 0.2, 4, sensor="energy"), sky=sky,
                   resolution=4, tracer=tracer)
    return sd.mean_and_error(measure(doc, samples, channel=None))


# The limb darkening taken from a single-precision cosine of the angle to the
# sun's centre put the floor's irradiance 5e-4 off with the sun at 10
# degrees, and the centre's radiance 7e-4.
LOW_SUN = direction(math.radians(10), 0.2)


@pytest.mark.parametrize("turbidity, sun, sun_scale, tracer", [(1.0, LOW_SUN, 1.0, "path"),
                                                               (2.5, HOSEK_SUN, 3.0, "path"),
                                                               (6.0, HOSEK_SUN, 1.0, "bidirectional")])
def test_hosek_sky_and_sun_light_the_floor_as_the_model_integrates(turbidity, sun, sun_scale, tracer):
    expected = HosekModel(turbidity, sun, sun_scale=sun_scale).horizontal_irradiance()
    mean, error = horizontal_energy(hosek_sky(turbidity, sun, sun_scale), tracer)
    # The sanitizer build's floor pixels share their error (the sun drawn
    # three times as large read 3.0e-5 +- 5.6e-5 relatively over 30 seeds,
    # 1.7 times their scatter's error), which a floor of 1e-4 held at 3.6
    # standard deviations; 2e-4 holds it at 5.9.
    floor = 2e-4 if sd.QUICK else 1e-4
    assert abs(mean / expected - 1) <= 4 * error / expected + floor, (mean, error, expected)


def test_hosek_sun_centre_and_ground_radiance():
    """A camera on the sun's centre reads the solar polynomial times the
    limb darkening there (over the camera's small field), a fourth of it
    when the sun is drawn twice as large; one looking down reads the
    albedo 0.5 times the floor's irradiance over pi."""
    model = HosekModel(1.0, LOW_SUN)
    u, v = model.sun_frame()
    field = (np.arange(8) + 0.5) / 8 * 0.001 - 0.0005
    fu, fv = np.meshgrid(field, field)
    seen = unit_rows(LOW_SUN[None, :] + fu.reshape(-1, 1) * u + fv.reshape(-1, 1) * v)
    for scale in (1.0, 2.0):
        m = HosekModel(1.0, LOW_SUN, sun_scale=scale)
        expected = float(np.mean((m.solar_radiance(seen) + m.sky(seen)).sum(axis=1))) * CELL
        # The limb darkening varies over the field: enough samples that the
        # mean over it lies within 1e-4 where a build renders about as many
        # as asked (the sanitizer build read 1.3e-4 off at 16, and at 1024
        # on a busy machine, where the two threads' runs of the sequence,
        # 4096 rows each, were both left partly drawn).
        centre, _ = radiance_towards(hosek_sky(1.0, LOW_SUN, scale), LOW_SUN, samples=4096)
        assert abs(centre / expected - 1) < 1e-4, (scale, centre, expected)
        if scale == 1.0:
            single = centre
    # A quarter, but for the limb darkening over the field, which the
    # larger disc spreads out.
    assert abs(centre / single / 0.25 - 1) < 1e-2, centre / single

    # The floor's irradiance as the model integrates it (which the floor
    # sensor reads, above); the ground's comes from a Monte Carlo integral
    # of 16384 directions.
    ground, _ = radiance_towards(hosek_sky(1.0, LOW_SUN), direction(-0.5, 1.0), samples=16)
    expected = 0.5 * model.horizontal_irradiance() / math.pi
    assert abs(ground / expected - 1) < 3e-3, (ground, expected)


# ---------------------------------------------------------------------------
# Preetham sky

PREETHAM_SUN = direction(math.radians(30), 2.0)
PEREZ_Y = ((0.1787, -1.4630), (-0.3554, 0.4275), (-0.0227, 5.3251), (0.1206, -2.5771), (-0.0670, 0.3703))


def cie_table(name):
    return np.loadtxt(DATA / name)


def luminous(nm, spectrum_per_metre):
    """683 lm/W times the integral of a spectrum (per metre, at `nm`) against
    the CIE photopic curve over the band."""
    ybar = cie_table("cie1931_2deg_ybar_5nm.txt")
    grid = np.linspace(BAND[0] * 1e9, BAND[1] * 1e9, 4001)
    values = np.interp(grid, nm, spectrum_per_metre) * np.interp(grid, ybar[:, 0], ybar[:, 1])
    return 683.0 * float(np.trapz(values, grid * 1e-9))


def preetham_sky_luminance(turbidity, sun, d):
    """Y (cd/m^2) of the model in unit directions above the horizon: the
    Perez function over its value at the zenith times the zenith luminance,
    the angle to the sun taken at most 90 degrees."""
    T = turbidity
    A, B, C, D, E = (s * T + o for s, o in PEREZ_Y)

    def perez(cos_z, cos_g):
        cp = (cos_z + np.sqrt(cos_z * cos_z + 0.001)) / (1 + math.sqrt(1.001))
        return (1 + A * np.exp(B / cp)) * (1 + C * np.exp(D * np.arccos(cos_g)) + E * cos_g * cos_g)

    theta_s = math.acos(sun[2])
    chi = (4 / 9 - T / 120) * (math.pi - 2 * theta_s)
    zenith = ((4.0453 * T - 4.9710) * math.tan(chi) - 0.2155 * T + 2.4192) * 1000
    return zenith * perez(d[:, 2], np.clip(d @ sun, 0, 1)) / perez(1.0, sun[2])


def preetham_sun_illuminance(turbidity, sun):
    """The disc's attenuated solar spectrum (the model's transmittances of a
    Kasten air mass) times its solid angle and the cosine on the floor."""
    nm = 380 + 10 * np.arange(41)
    radiance = np.loadtxt(DATA / "preetham_sun_41.txt")
    ko, kg, kwa = (np.loadtxt(DATA / f"preetham_{k}_41.txt") for k in ("ko", "kg", "kwa"))
    theta = math.acos(sun[2])
    m = 1 / (sun[2] + 0.15 * (93.885 - math.degrees(theta)) ** -1.253)
    lam = nm * 1e-3
    beta = 0.04608 * turbidity - 0.04586
    tau = (np.exp(-0.008735 * lam ** -4.08 * m) * np.exp(-beta * lam ** -1.3 * m) * np.exp(-ko * 0.35 * m)
           * np.exp(-1.41 * kg * m / (1 + 118.93 * kg * m) ** 0.45)
           * np.exp(-0.2385 * kwa * 2 * m / (1 + 20.07 * kwa * 2 * m) ** 0.45))
    solid_angle = 2 * math.pi * (1 - math.cos(math.radians(0.25)))
    return luminous(nm, radiance * tau) * solid_angle * sun[2]


@pytest.mark.parametrize("turbidity, tracer", [(2.0, "path"), (4.5, "bidirectional")])
def test_preetham_sky_and_sun_light_the_floor_as_the_model_integrates(turbidity, tracer):
    n = 600
    el = (np.arange(n) + 0.5) / n * math.pi / 2
    az = (np.arange(2 * n) + 0.5) / (2 * n) * 2 * math.pi
    e, a = np.meshgrid(el, az, indexing="ij")
    d = np.stack([np.cos(e) * np.cos(a), np.cos(e) * np.sin(a), np.sin(e)], axis=-1).reshape(-1, 3)
    cell = (np.cos(e) * (math.pi / 2 / n) * (math.pi / n)).ravel()
    sky = float(np.sum(preetham_sky_luminance(turbidity, PREETHAM_SUN, d) * d[:, 2] * cell))
    expected = sky + preetham_sun_illuminance(turbidity, PREETHAM_SUN)
    env = f'<environment type="preetham" name="sky" turbidity="{turbidity}" sunpos="{sd.vec(PREETHAM_SUN)}"/>'
    doc = document(receiver((0, 0, 1), half=1.0), view((0, 0, 0), (0, 0, 1), 0.2, 4), sky=env, resolution=4,
                   tracer=tracer)
    mean, error = sd.mean_and_error(measure(doc, 200))
    assert abs(mean / expected - 1) <= 4 * error / expected + 2e-4, (mean, error, expected, sky)


def test_preetham_sun_below_the_horizon_lights_no_ceiling():
    """At night (the sun 10 degrees down) the ground is black and hides the
    sun: a plane facing down receives nothing (it received the disc's light
    through the ground)."""
    sun = direction(math.radians(-10), 0.3)
    env = f'<environment type="preetham" name="sky" sunpos="{sd.vec(sun)}"/>'
    doc = document(receiver((0, 0, -1), half=1.0), view((0, 0, 0), (0, 0, -1), 0.2, 2, sensor="energy"), sky=env,
                   resolution=2)
    assert np.all(measure(doc, 16, channel=None) == 0.0)


def test_preetham_sky_through_a_polarizer_passes_no_more_than_its_radiance():
    """With the sun 85 degrees up, a horizontal linear polarizer sheet 5 m
    above the camera, its axis along the solar vertical or across it,
    passes between none and all of the sky's light, the two parts adding up
    to all of it: the sky's degree of polarisation is at most 1 (it reached
    20 there, and the sheet along the vertical passed 8.6 times the
    radiance)."""
    sun = direction(math.radians(85), 0.0)
    env = f'<environment type="preetham" name="sky" turbidity="2" sunpos="{sd.vec(sun)}"/>'
    seen = direction(math.radians(44), math.pi)
    bare, _ = radiance_towards(env, seen, samples=16)
    parts = [radiance_towards(env, seen, samples=16, body=law("sheet", 5.0, axes=axes))[0] for axes in "xy"]
    # The views with and without the sheet round their lens rays apart, and
    # the sheet's arithmetic rounds by the build: a part fully polarised
    # across the sheet's axis read 4e-6 above the bare sky in one build, up
    # to 5e-7 over eight seeds in the release build and 1.5e-5 in the
    # sanitizer build (seed 1). The floor of arithmetic that differs by
    # build and processor holds them; a degree of polarisation above 1
    # passed 8.6 times the radiance.
    slack = tc.RCP_FLOOR
    assert all(-slack * bare <= p <= bare * (1 + slack) for p in parts), (parts, bare)
    assert abs(sum(parts) / bare - 1) < 1e-3, (parts, bare)


@pytest.mark.parametrize("kind", ["preetham", "hosek"])
def test_skylight_is_polarised_across_the_plane_of_the_sun_and_the_view(kind):
    """Seen 90 degrees from the sun, scattered skylight is polarised across
    the plane that holds the sun and the view (here the x-z plane): a
    horizontal analyser sheet along y passes most of it, one along x the
    rest (the same sheet reads glass's reflection as s and p by Fresnel's
    amplitudes, in test_optics). Before, the skies polarised it within that
    plane. The Hosek sky's degree of polarisation there is c^0.001 / sqrt(T)
    (c the view's cosine to the zenith, 0.5)."""
    turbidity = 2.0
    sun = direction(math.radians(60), 0.0)
    env = f'<environment type="{kind}" name="sky" turbidity="{turbidity}" sunpos="{sd.vec(sun)}"/>'
    seen = direction(math.radians(30), math.pi)
    assert abs(float(np.dot(seen, sun))) < 1e-12
    bare, _ = radiance_towards(env, seen, samples=16)
    across, along = (radiance_towards(env, seen, samples=16, body=law("sheet", 5.0, axes=a))[0] for a in "yx")
    assert abs((across + along) / bare - 1) < 1e-3, (across, along, bare)
    degree = (across - along) / bare
    assert degree > 0.3, (across, along, bare)
    if kind == "hosek":
        assert degree == pytest.approx(0.5 ** 0.001 / math.sqrt(turbidity), abs=2e-3)


# ---------------------------------------------------------------------------
# Direct sun on tilted planes

DNI = 900.0
SUN = direction(math.radians(25), 1.1)


@pytest.mark.parametrize("tilt, tracer", [(60.0, "path"), (120.0, "bidirectional")])
def test_direct_sun_on_a_tilted_plane_is_the_normal_irradiance_times_the_cosine(tilt, tracer):
    """Planes whose normal lies at `tilt` degrees from the sun (turned about
    a horizontal axis across it); at 120 degrees the sun is behind."""
    across = unit(np.cross(SUN, (0, 0, 1)))
    t = math.radians(tilt)
    normal = math.cos(t) * SUN + math.sin(t) * np.cross(across, SUN)
    sky = f'<environment type="directsun" name="sky" sunpos="{sd.vec(SUN)}" airmass="1.0" dni="{DNI}"/>'
    doc = document(receiver(normal, half=1.0), view((0, 0, 0), normal, 0.2, 2, sensor="energy"), sky=sky,
                   resolution=2, tracer=tracer)
    measured = float(measure(doc, 100, channel=None).mean())
    share = solar_band_share(1.0)  # of the normal irradiance, in the rendered band
    expected = DNI * share * max(0.0, math.cos(t))
    assert abs(measured - expected) <= 2e-4 * DNI * share, (measured, expected)


# ---------------------------------------------------------------------------
# Turned skies


def turn(axis, angle):
    """The rotation matrix by `angle` about `axis` (Rodrigues)."""
    k = unit(axis)
    K = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
    return np.eye(3) + math.sin(angle) * K + (1 - math.cos(angle)) * K @ K


TURN = turn((1.0, 0.3, 0.2), 1.1)
TURNED_SUN = direction(math.radians(35), 0.4)
TURNED_SKIES = {
    "preetham": 'type="preetham" turbidity="3"',
    "hosek": 'type="hosek" turbidity="3"',
    "ciesky": 'type="ciesky" skytype="t12"',
    "perezsky": 'type="perezsky"',
}


def turned_sky_irradiance(kind, sun, zenith, normal):
    """The irradiance on a black plane facing `normal` under the sky of
    `kind` with that sun and zenith (a vector or its text), over seeds."""
    z = zenith if isinstance(zenith, str) else sd.vec(zenith)
    sky = f'<environment {TURNED_SKIES[kind]} name="sky" sunpos="{sd.vec(sun)}" zenith="{z}"/>'
    doc = tc.document(receiver(normal, half=1.0), view((0, 0, 0), normal, 0.2, 2, sensor="energy"), sky, "path",
                      resolution=2)
    return tc.measure(doc, IRRADIANCE)


@pytest.mark.parametrize("kind", TURNED_SKIES)
def test_a_sky_turned_with_its_receiver_lights_it_alike(kind):
    """A plane facing the sun's side of the horizon, so that it sees sky,
    sun and ground. The ground's irradiance is a Monte Carlo integral over a
    fixed set of directions about the zenith (10,000 or 16,384), whose error
    (about 2e-4 of it) turns with the zenith: a floor under the bound. A
    zenith of no length renders as the default up: before, it put the
    Preetham sky's sun on its horizon and left the Hosek sky without light
    ("No light source in scene")."""
    normal = np.array([1.0, 0.0, 0.0])
    upright = turned_sky_irradiance(kind, TURNED_SUN, (0, 0, 1), normal)
    assert upright.mean > 0
    turned = turned_sky_irradiance(kind, TURN @ TURNED_SUN, TURN @ np.array([0.0, 0.0, 1.0]), TURN @ normal)
    tc.expect_agreement(upright, turned, relative_floor=5e-4)
    tc.expect_agreement(upright, turned_sky_irradiance(kind, TURNED_SUN, "0 0 0", normal))


# ---------------------------------------------------------------------------
# Bad parameters

BAD = [
    ("hosek", "sunpos", "nan 0 1"), ("hosek", "sunpos", "0 0 0"), ("hosek", "turbidity", "nan"),
    ("preetham", "sunpos", "0 inf 1"), ("preetham", "zenith", "nan 0 1"), ("ciesky", "sunpos", "nan 0 1"),
    ("ciesky", "zenith", "0 inf 1"), ("ciesky", "lz", "nan"), ("perezsky", "sunpos", "0 nan 1"),
    ("perezsky", "dhi", "nan"), ("directsun", "sunpos", "nan 0 1"),
]


@pytest.mark.parametrize("kind, name, value", BAD, ids=[f"{k}-{n}={v}" for k, n, v in BAD])
def test_a_sky_parameter_that_cannot_be_rendered_fails_with_its_name(kind, name, value):
    sky = f'<environment type="{kind}" name="sky" {name}="{value}"/>'
    doc = document(receiver((0, 0, 1), half=1.0), view((0, 0, 0), (0, 0, 1), 0.2, 2), sky=sky, resolution=2)
    with pytest.raises(sd.RenderFailed, match=f'Bad parameter : {name}="{value}"'):
        sd.render(doc, 4)


@pytest.mark.parametrize("kind, value, used", [("hosek", "12", "10"), ("preetham", "1.5", "2")])
def test_a_turbidity_out_of_range_renders_at_the_range_end_with_a_warning(kind, value, used):
    sky = f'<environment type="{kind}" name="sky" turbidity="{value}"/>'
    doc = document(receiver((0, 0, 1), half=1.0), view((0, 0, 0), (0, 0, 1), 0.2, 2, sensor="energy"), sky=sky,
                   resolution=2)
    result = sd.render(doc, 4)
    warnings = [m for m, kind_ in result.messages if kind_ == gable.messageType.Warning]
    assert any(f"turbidity {value} is outside" in m and f"{used} is used" in m for m in warnings), warnings
    assert result.pixels(IRRADIANCE).mean() > 0


# Lights near the top of their ranges: a number the range holds renders as
# that number; one beyond it is taken at the range's end, or renders no
# light, and the host is told which.
def flat_map(folder):
    path = folder / "flat.hdr"
    sd.write_hdr(path, [[(0.5, 0.5, 0.5)] * 16 for _ in range(8)])
    return sd.file_image(path)


def lamp_radiance(multiplier):
    """The band radiance of a Lambertian lamp of spectral radiance 1 per
    metre of wavelength times `multiplier`, seen face on."""
    glow = sd.black_emitter("glow", sd.uniform_spectrum("base", 1.0)).replace('multiplier="1"',
                                                                              f'multiplier="{multiplier}"')
    lamp = sd.quad("lamp", [(-10, -10, -2), (10, -10, -2), (10, 10, -2), (-10, 10, -2)], material="glow")
    doc = sd.document(sd.camera(), sd.black_sky(), glow, lamp, sd.instance("lamp"), sd.setup(), setup="main")
    result = sd.render(doc, sd.spp(4, quick_divisor=1))
    return float(result.pixels()[:, :, 0].mean()) / (BAND[1] - BAND[0]), result


def floor_irradiance(sky):
    doc = document(receiver((0, 0, 1), half=1.0), view((0, 0, 0), (0, 0, 1), 0.2, 2, sensor="energy"), sky=sky,
                   resolution=2)
    result = sd.render(doc, sd.spp(16, quick_divisor=1))
    return float(result.pixels(IRRADIANCE)[:, :, 0].mean()), result


def uniform(value):
    irradiance, result = floor_irradiance(sd.uniform_sky(radiance=value))
    return irradiance / math.pi, result


TOP_OF_RANGE = [
    # label, measure(folder) -> (reading, result), expected reading, warning (None: none)
    ("uniform sky at its top", lambda f: uniform("1e20"), 1e20, None),
    ("uniform sky beyond it", lambda f: uniform("1e30"), 1e20,
     'environment "sky": value="1e+30" lies outside 0 to 1e+20, 1e+20 is taken instead'),
    ("map sky at its top", lambda f: floor_irradiance(
        f'<environment type="envmap" name="sky" normalize="avgrad" value="1e20">{flat_map(f)}'
        f'{sd.uniform_spectrum("base", 1.0)}</environment>'), math.pi * 1e20, None),
    ("map sky beyond it", lambda f: floor_irradiance(
        f'<environment type="envmap" name="sky" normalize="avgrad" value="1e30">{flat_map(f)}'
        f'{sd.uniform_spectrum("base", 1.0)}</environment>'), math.pi * 1e20,
     'environment "sky": value="1e+30" lies outside 0 to 1e+20, 1e+20 is taken instead'),
    ("lamp at its top", lambda f: lamp_radiance("1e20"), 1e20, None),
    ("lamp beyond it", lambda f: lamp_radiance("1e25"), 1e20,
     'emitter "emitter": multiplier="1e+25" lies outside 0 to 1e+20, 1e+20 is taken instead'),
    ("sun of a large irradiance", lambda f: floor_irradiance(
        '<environment type="directsun" name="sky" sunpos="0 0 1" airmass="1.5" dni="1e25"/>'),
     1e25 * solar_band_share(1.5), None),
    ("sun beyond the floats", lambda f: floor_irradiance(
        '<environment type="directsun" name="sky" sunpos="0 0 1" airmass="1.5" dni="1e30"/>'), None,
     'environment "sky": dni="1e+30" gives the sun a spectral radiance beyond the float range'),
]


@pytest.mark.parametrize("label, measure_it, expected, warning", TOP_OF_RANGE, ids=[c[0] for c in TOP_OF_RANGE])
def test_lights_near_the_top_of_their_range_render_as_given_or_say_why(label, measure_it, expected, warning,
                                                                       tmp_path):
    reading, result = measure_it(tmp_path)
    warnings = [m for m, kind in result.messages if kind == gable.messageType.Warning]
    if warning:
        assert any(warning in m for m in warnings), warnings
    else:
        assert not [m for m in warnings if "lies outside" in m or "float" in m], warnings
    # The readings spread by less than 1e-5 of them: the uniform and flat
    # skies and the lamp have no variance but the wavelengths' sampling.
    if expected is not None:
        assert abs(reading / expected - 1.0) < 2e-3, f"{reading:.6g} against {expected:.6g}"
