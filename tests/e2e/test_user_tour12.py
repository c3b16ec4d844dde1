"""A daylighting engineer's tour: skies and the sun written into scene
documents by hand, rendered through the Python module (the overhang also
through the engine's C API) and read against the closed forms of
daylighting and the sky models' own formulas:

- a spherical camera's panorama of a sky: every pixel reads the mean of
  the model's luminance over its cell of the sphere, the zenith, the
  horizon, the sun's side and the side away from it at once: the CIE
  overcast sky (1 + 2 sin h) / 3 Lz, the CIE general skies
  f(chi) phi(Z) / (f(Z_s) phi(0)) Lz with the standard's parameters, the
  Perez sky of its coefficients scaled to the diffuse horizontal
  illuminance it is given, the Preetham sky's Perez distribution scaled to
  its zenith luminance, and the Hosek-Wilkie sky's radiance for a dark
  and a bright ground; nothing below the horizon of the CIE and Perez
  skies, the Hosek ground the albedo times the horizontal irradiance over
  pi;
- the Preetham sky's zenith: the luminance Y_z(T, theta_s) and the
  chromaticity (x_z, y_z) of the model's zenith formulas, for turbidities
  and suns across their ranges;
- skylight's polarisation read with linear analysers: zero towards the sun,
  largest about 90 degrees from it, across the plane of the sun and the
  view, as each model's degree of polarisation says;
- a clear CIE sky and the direct sun together (one additive environment):
  a window facing the sun, a wall facing away, the roof and a plane normal
  to the sun each receive the sky's integral over their half of it plus
  the sun's illuminance (the attenuated solar spectrum scaled to its direct
  normal irradiance, weighted by the photopic curve) times the cosine;
- an overhang's shadow: the sun put where a solar-position formula puts it
  for a place, a day and a time, its air mass by the Kasten-Young
  formula; the edge of the shadow on the floor lies where the overhang's
  edge and the sun say, and across it the irradiance follows the share of
  the sun's disc the edge leaves visible;
- a script that loads a scene file into the Python module's scene and
  moves its sun through the longest day: the floor reads the Hosek sky's
  and sun's integral for each hour, and after sunset the host hears that
  the sun lies below the horizon;
- what the engineer gets wrong: a sun below the horizon (a warning, and
  for the daylight models the sky of a sun on the horizon), a ground albedo
  out of 0 to 1 (a warning, taken within it), an air mass no sun has, the
  sun's elevation and azimuth written where a direction is asked, a base
  spectrum the engine does not hold: each told to the host, never a crash,
  a NaN or a silently black sky.

The renderings stop as soon as they hold the samples asked for.
"""

import datetime
import math

import numpy as np
import pytest

import margins
import scenedoc as sd
import transportcheck as tc
from lyric import gable
from test_lights import IRRADIANCE, receiver, solar_band_share, view
from test_skies import CELL, DATA, HosekModel, direction, luminous, preetham_sky_luminance, radiance_towards, unit
from test_user_tour6 import sheet

# Its bounds count only on the samples each rendering asks for (conftest.py).
RENDERS_STOP_AT_COUNT = True

RADIANCE = gable.Raw.quantity.SceneRadiance


def readings(doc, quantity, *channels):
    """The pixels of the named (or numbered) channels of independent
    renderings of `doc`, one per seed of transportcheck: an array (seed, x,
    y) per channel."""
    images = {c: [] for c in channels}
    for seed in tc.SEEDS:
        raw, _ = tc.rendering(doc, seed)
        pixels = raw.pixels(quantity)
        for c in channels:
            index = raw.channelIndex(c) if isinstance(c, str) else c
            images[c].append(pixels[:, :, index].astype(np.float64))
    return [np.array(images[c]) for c in channels]


# ---------------------------------------------------------------------------
# The sky models, from their formulas

SUN = direction(math.radians(35), 0.4)
# Gradation a, b and indicatrix c, d, e of the CIE standard general skies.
CIE_TYPES = {"t2": (4.0, -0.7, 2.0, -1.5, 0.15), "t12": (-1.0, -0.32, 10.0, -3.0, 0.45)}
PEREZ = (-0.855285, -0.385745, 12.95692, -3.45105, 0.231486)  # the sky's default coefficients


def cie_luminance(sky_type, lz, sun, d):
    """The CIE sky's luminance (cd/m^2) towards unit directions d (..., 3)."""
    h = d[..., 2]
    if sky_type == "ms":
        return np.where(h >= 0, lz * (1 + 2 * h) / 3, 0.0)
    a, b, c, dd, e = CIE_TYPES[sky_type]

    def f(cos_chi):
        chi = np.arccos(np.clip(cos_chi, -1, 1))
        return 1 + c * (np.exp(dd * chi) - math.exp(dd * math.pi / 2)) + e * cos_chi ** 2

    with np.errstate(divide="ignore", over="ignore"):
        phi = np.where(h > 0, 1 + a * np.exp(b / np.where(h > 0, h, 1.0)), 1.0)
    return np.where(h >= 0, lz * f(d @ sun) * phi / (f(sun[2]) * (1 + a * math.exp(b))), 0.0)


def perez_relative(sun, d):
    """The Perez sky's relative luminance of its coefficients, the angle to
    the sun taken at most 90 degrees, nothing below the horizon."""
    a, b, c, dd, e = PEREZ
    cz = d[..., 2]
    cg = np.clip(d @ sun, 0, 1)
    with np.errstate(divide="ignore", over="ignore"):
        v = (1 + a * np.exp(b / np.where(cz > 0, cz, 1.0))) * (1 + c * np.exp(dd * np.arccos(cg)) + e * cg * cg)
    return np.where(cz > 0, np.maximum(v, 0.0), 0.0)


def hemisphere(n=900):
    """Unit directions over the upper hemisphere in rings, and their solid
    angles (midpoint rule in elevation and azimuth)."""
    el = (np.arange(n) + 0.5) / n * math.pi / 2
    az = (np.arange(2 * n) + 0.5) / (2 * n) * 2 * math.pi
    e, a = np.meshgrid(el, az, indexing="ij")
    d = np.stack([np.cos(e) * np.cos(a), np.cos(e) * np.sin(a), np.sin(e)], axis=-1).reshape(-1, 3)
    return d, (np.cos(e) * (math.pi / 2 / n) * (math.pi / n)).ravel()


def irradiance_from(luminance, normal, n=900):
    """The integral of a sky's luminance (a function of directions) times
    the cosine on a plane facing `normal`, over the sky above the horizon."""
    d, cell = hemisphere(n)
    return float(np.sum(luminance(d) * np.maximum(d @ np.asarray(normal, dtype=float), 0.0) * cell))


def hosek_band_radiance(model, d):
    """The Hosek sky's radiance integrated over the band towards unit
    directions above the horizon, in chunks."""
    flat = d.reshape(-1, 3)
    out = np.concatenate([model.sky(chunk).sum(axis=1) * CELL for chunk in np.array_split(flat, 64)])
    return out.reshape(d.shape[:-1])


# ---------------------------------------------------------------------------
# Panoramas

W, H = 24, 12  # columns of 15 degrees of longitude, rows of 15 degrees of latitude
SUB_PHI, SUB_Z = 12, 48  # midpoint points per pixel; the horizon row's light changes fast in elevation


def footprints():
    """Unit directions over each pixel's cell of the spherical camera
    looking along x with z up (column 0 behind it, longitude growing to its
    right, -y; rows from the zenith down, each uniform in the sine of the
    latitude, per solid angle), as an array (W, SUB_PHI, H, SUB_Z, 3)."""
    forwards, right, up = np.array([1.0, 0, 0]), np.array([0, -1.0, 0]), np.array([0, 0, 1.0])
    phi = -math.pi + (np.arange(W * SUB_PHI) + 0.5) * 2 * math.pi / (W * SUB_PHI)
    top = np.sin(math.pi / 2 - math.pi * np.arange(H + 1) / H)
    z = (top[:-1, None] - (np.arange(SUB_Z) + 0.5) / SUB_Z * (top[:-1] - top[1:])[:, None]).ravel()
    c = np.sqrt(1 - z ** 2)
    d = ((np.cos(phi)[:, None, None] * forwards + np.sin(phi)[:, None, None] * right) * c[None, :, None] +
         z[None, :, None] * up)
    return d.reshape(W, SUB_PHI, H, SUB_Z, 3)


def sky_attributes(turbidity=3.0):
    return f'turbidity="{turbidity}" sunpos="{sd.vec(SUN)}"'


def albedo(value):
    return f'<spectrum type="uniform" name="albedo" value="{value}"/>'


def hosek_panorama(albedo_value, turbidity):
    model = HosekModel(turbidity, SUN, albedo=albedo_value)

    def radiance(d):
        up = d[..., 2] >= 0
        out = np.zeros(d.shape[:-1])
        out[up] = hosek_band_radiance(model, d[up])
        return out

    return (f'<environment type="hosek" name="sky" {sky_attributes(turbidity)}>{albedo(albedo_value)}</environment>',
            "energy", 0, radiance, albedo_value * model.horizontal_irradiance() / math.pi)


def perez_panorama(dhi):
    scale = dhi / irradiance_from(lambda d: perez_relative(SUN, d), (0, 0, 1))
    return (f'<environment type="perezsky" name="sky" dhi="{dhi}" sunpos="{sd.vec(SUN)}"/>', "ciexyz", "Y",
            lambda d: scale * perez_relative(SUN, d), 0.0)


# case: a function giving (environment, sensor, channel, luminance or band
# radiance of directions above the horizon, the ground's value or None
# where the model's ground is not read here)
PANORAMAS = {
    "CIE overcast": lambda: (f'<environment type="ciesky" name="sky" lz="3000" skytype="ms" '
                             f'sunpos="{sd.vec(SUN)}"/>', "ciexyz", "Y",
                             lambda d: cie_luminance("ms", 3000.0, SUN, d), 0.0),
    "CIE overcast, brighter towards the sun (type 2)": lambda: (
        f'<environment type="ciesky" name="sky" lz="3000" skytype="t2" sunpos="{sd.vec(SUN)}"/>', "ciexyz", "Y",
        lambda d: cie_luminance("t2", 3000.0, SUN, d), 0.0),
    "CIE clear, turbid (type 12)": lambda: (
        f'<environment type="ciesky" name="sky" lz="3000" skytype="t12" sunpos="{sd.vec(SUN)}"/>', "ciexyz", "Y",
        lambda d: cie_luminance("t12", 3000.0, SUN, d), 0.0),
    "Perez of 20 klx": lambda: perez_panorama(20000.0),
    "Preetham": lambda: (f'<environment type="preetham" name="sky" {sky_attributes()}/>', "ciexyz", "Y",
                         lambda d: np.where(d[..., 2] >= 0, preetham_sky_luminance(
                             3.0, SUN, d.reshape(-1, 3)).reshape(d.shape[:-1]), 0.0), None),
    "Hosek over a dark ground": lambda: hosek_panorama(0.1, 2.0),
    "Hosek over a bright ground": lambda: hosek_panorama(0.9, 6.0),
}
# The models' float arithmetic (the engine's fast arc cosines and
# exponentials) and the midpoint rule of the pixels' means, relatively.
PANORAMA_FLOOR = 2e-4


@pytest.mark.parametrize("case", PANORAMAS)
def test_a_panorama_of_the_sky_reads_its_model(case):
    """Each pixel within its own measured error (the spread of seven
    renderings) of the model's mean over the pixel; the pixels the sun's
    disc or its nearest 3 degrees touch are left out for the skies that
    draw a disc, the sky there being the disc's."""
    sky, sensor, channel, model, ground = PANORAMAS[case]()
    camera = (f'<instrument type="spherecam" name="cam" pos="0 0 0" forwards="1 0 0" up="0 0 1" pixelfilter="box">'
              f'<sensor type="{sensor}" name="sensor"/></instrument>')
    doc = sd.document(camera, sky, sd.setup(width=W, height=H, depth=1), setup="main")
    d = footprints()
    expected = model(d).mean(axis=(1, 3))
    floor = PANORAMA_FLOOR * expected
    sky_rows, ground_rows = slice(0, H // 2), slice(H // 2, H)
    near_sun = np.degrees(np.arccos(np.clip((d @ SUN).max(axis=(1, 3)), -1, 1))) < 3.0
    draws_disc = 'type="preetham"' in sky or 'type="hosek"' in sky
    keep = ~near_sun if draws_disc else np.ones((W, H), dtype=bool)
    assert np.all(expected[:, sky_rows][keep[:, sky_rows]] > 0)
    if ground is None:
        keep[:, ground_rows] = False
    else:
        # Nothing below the horizon (but a sample drawn exactly along it
        # now and then, which the row below takes), or the Hosek ground:
        # the engine integrates its irradiance once, over 16384 directions,
        # and its value carries that integral's error (test_skies reads it
        # within 3e-3).
        expected[:, ground_rows] = ground
        floor[:, ground_rows] = 1e-3 * ground
    images, = readings(doc, RADIANCE, channel)
    mean = images.mean(axis=0)
    error = images.std(axis=0, ddof=1) / math.sqrt(len(images))
    off = np.abs(mean - expected) - (tc.two_sided_t(len(images) - 1) * error + floor)
    worst = np.unravel_index(np.argmax(np.where(keep, off, -np.inf)), off.shape)
    bound = np.abs(mean - expected) - off
    ratio = np.divide(np.abs(mean - expected), bound, out=np.where(off > 0, np.inf, 0.0), where=keep & (bound > 0))
    margins.record(np.where(keep, ratio, 0.0).max(), 1.0, f"student-pixels/{keep.sum()}")
    assert np.all(off[keep] <= 0), (f"pixel {worst}: {mean[worst]:.7g} +- {error[worst]:.2g} against "
                                    f"{expected[worst]:.7g}")


# ---------------------------------------------------------------------------
# The Preetham sky's zenith

ZENITH_X = ((0.00166, -0.00375, 0.00209, 0.0), (-0.02903, 0.06377, -0.03202, 0.00394),
            (0.11693, -0.21196, 0.06052, 0.25886))
ZENITH_Y = ((0.00275, -0.00610, 0.00317, 0.0), (-0.04214, 0.08970, -0.04153, 0.00516),
            (0.15346, -0.26756, 0.06670, 0.26688))


def preetham_zenith(turbidity, theta_s):
    """The model's zenith luminance (cd/m^2) and chromaticity x, y for a sun
    theta_s (radians) from the zenith."""
    T = turbidity
    chi = (4 / 9 - T / 120) * (math.pi - 2 * theta_s)
    luminance = ((4.0453 * T - 4.9710) * math.tan(chi) - 0.2155 * T + 2.4192) * 1000

    def cubic(rows):
        return sum(t * sum(c * p for c, p in zip(row, (theta_s ** 3, theta_s ** 2, theta_s, 1.0)))
                   for t, row in zip((T * T, T, 1.0), rows))

    return luminance, cubic(ZENITH_X), cubic(ZENITH_Y)


# The chromaticity of the daylight spectrum the sky builds from x, y (the
# CIE daylight weights M1, M2, whose formulas are rounded to four places)
# lies within 5e-5 of x, y: an absolute floor of twice that (2e-4 of y was
# 4.9e-5 for the low sun's y of 0.245, where y read 4.15e-5 off in every
# run).
CHROMATICITY_FLOOR = 1e-4


@pytest.mark.parametrize("turbidity, elevation", [(2.0, 30.0), (3.5, 60.0), (6.0, 12.0), (2.0, 80.0)])
def test_preetham_zenith_reads_the_models_luminance_and_chromaticity(turbidity, elevation):
    sun = direction(math.radians(elevation), 0.7)
    sky = f'<environment type="preetham" name="sky" turbidity="{turbidity}" sunpos="{sd.vec(sun)}"/>'
    camera = ('<instrument type="idealrectcam" name="cam" pos="0 0 0" forwards="0 0 1" up="1 0 0" '
              'focallength="1" sensor_width="0.001" sensor_ar="1" fnumber="16" pixelfilter="box" '
              'autofocus="false" focusdistance="0"><sensor type="ciexyz" name="sensor"/></instrument>')
    doc = sd.document(camera, sky, sd.setup(width=2, height=2, depth=1), setup="main")
    X, Y, Z = (v.mean(axis=(1, 2)) for v in readings(doc, RADIANCE, "X", "Y", "Z"))
    luminance, x, y = preetham_zenith(turbidity, math.radians(90 - elevation))
    tc.expect_physical(tc.Measurement(Y), luminance)
    tc.expect_physical(tc.Measurement(X / (X + Y + Z)), x, relative_floor=CHROMATICITY_FLOOR / x)
    tc.expect_physical(tc.Measurement(Y / (X + Y + Z)), y, relative_floor=CHROMATICITY_FLOOR / y)


# ---------------------------------------------------------------------------
# Polarisation

POLARISED_SUN = direction(math.radians(30), 0.0)
POLARISED_TURBIDITY = 3.0
# Angles from the sun along its vertical, through the zenith: 150 degrees
# reaches the horizon opposite.
POLARISED_ANGLES = (3.0, 45.0, 90.0, 145.0)


def solar_vertical(gamma):
    """The direction gamma degrees from the sun towards and past the zenith."""
    e = math.radians(30.0 + gamma)
    return np.array([math.cos(e), 0.0, math.sin(e)])


def hosek_degree(d):
    g = float(d @ POLARISED_SUN)
    return d[2] ** 0.001 * (1 - g * g) / (1 + g * g) / math.sqrt(POLARISED_TURBIDITY)


def preetham_degree(d):
    """The Preetham sky's degree of polarisation: the Rayleigh factor of the
    angle to the sun (at most 90 degrees) times the weights of the view's
    height and of how much darker than the sun's part the sky is there, on
    the scale to the point 90 degrees above the sun, kept within 0 to 1."""
    T = POLARISED_TURBIDITY

    def Y(v):
        return float(preetham_sky_luminance(T, POLARISED_SUN, np.asarray(v, dtype=float)[None, :])[0])

    y_sun, y_90 = Y(POLARISED_SUN), Y(solar_vertical(90.0))
    c = min(max(float(d @ POLARISED_SUN), 0.0), 1.0)
    ct = d[2]
    p = (1.308 * math.exp(-(T - 0.6) / 4) * (1 - c * c) / (1 + c * c) *
         (abs(ct) * (1 - ct * ct) + (1 / Y(d) - 1 / y_sun) / (1 / y_90 - 1 / y_sun) * ct * ct))
    return min(max(p, 0.0), 1.0)


# The models' degrees in the engine's single precision and fast functions.
DEGREE_FLOOR = 1e-4

# Readings here are means over READ_PIXELS x READ_PIXELS pixels, their
# errors estimated from those pixels' spread: a bound is the Student factor
# of that many estimates times the error (a normal factor would hold a
# reading of 4 pixels to a bound it breaks one time in fifty).
READ_PIXELS = 8
READ_T = tc.two_sided_t(READ_PIXELS * READ_PIXELS - 1)


def reading_towards(sky, forwards, samples=16, body=""):
    return radiance_towards(sky, forwards, samples=samples, body=body, pixels=READ_PIXELS)


@pytest.mark.parametrize("kind, degree", [("hosek", hosek_degree), ("preetham", preetham_degree)])
def test_skylight_polarisation_follows_the_model(kind, degree):
    """A linear analyser 5 m along the view, its axis across the plane of
    the sun and the view (x = d x s), along it, and at 45 degrees to both:
    Q / I = (I_x - I_y) / (I_x + I_y) is the model's degree of polarisation,
    near zero next to the sun and largest about 90 degrees from it, and
    U / I = 0 (the light is polarised across that plane)."""
    env = (f'<environment type="{kind}" name="sky" turbidity="{POLARISED_TURBIDITY}" '
           f'sunpos="{sd.vec(POLARISED_SUN)}"/>')
    measured = []
    for gamma in POLARISED_ANGLES:
        d = solar_vertical(gamma)
        x = unit(np.cross(d, POLARISED_SUN))
        y = np.cross(x, d)
        passed = {}
        for psi in (0, 90, 45, 135):
            axis = math.cos(math.radians(psi)) * x + math.sin(math.radians(psi)) * y
            passed[psi] = reading_towards(env, d, body=sheet("analyser", 5 * d, -d, "linear", axis))
        i = passed[0][0] + passed[90][0]
        q, u = (passed[0][0] - passed[90][0]) / i, (passed[45][0] - passed[135][0]) / i
        error = math.sqrt(sum(e * e for _, e in passed.values())) / i
        bound = READ_T * error + DEGREE_FLOOR
        assert abs(q - degree(d)) <= bound, (gamma, q, degree(d), error)
        assert abs(u) <= bound, (gamma, u, error)
        measured.append(q)
    assert measured[0] < 2e-3 and max(measured) == measured[2], measured


# ---------------------------------------------------------------------------
# Sky and sun on planes

DNI, AIR_MASS = 750.0, 1.5
PLANE_SUN = direction(math.radians(40), -0.5)
PLANE_LZ = 6000.0


def sun_illuminance(dni, air_mass):
    """The illuminance (lx) of the direct sun of that direct normal
    irradiance on a plane facing it: the extraterrestrial spectrum through
    the air mass (its optical depths), scaled to `dni` over the tables'
    whole range, weighted by the photopic curve over the rendered band."""
    etr = np.loadtxt(DATA / "sun_am0_g173_etr.txt")
    tau = np.loadtxt(DATA / "sun_atm_tau_g173_derived.txt")
    nm = etr[:, 0]
    spectrum = etr[:, 1] * np.exp(-np.interp(nm, tau[:, 0], tau[:, 1]) * air_mass)
    per_metre = spectrum * 1e9 * dni / np.trapz(spectrum, nm)
    return luminous(nm, per_metre)


PLANES = {
    "window facing the sun's azimuth": np.array([math.cos(-0.5), math.sin(-0.5), 0.0]),
    "wall facing away from it": -np.array([math.cos(-0.5), math.sin(-0.5), 0.0]),
    "roof": np.array([0.0, 0.0, 1.0]),
    "plane facing the sun": PLANE_SUN,
}
# The window once more through the bidirectional tracer (with Metropolis in
# the sanitizer build's quick mode, which runs that pair of loops).
PLANE_CASES = [(p, "path") for p in PLANES] + [
    ("window facing the sun's azimuth", "bidirectional" if "bidirectional" in tc.TRACERS else "bidirectional+metropolis")]


@pytest.mark.parametrize("plane, tracer", PLANE_CASES)
def test_a_clear_sky_and_the_sun_light_a_plane_with_the_sum_of_their_parts(plane, tracer):
    normal = PLANES[plane]
    sky = (f'<environment type="additive" name="sky">'
           f'<environment type="ciesky" name="diffuse" lz="{PLANE_LZ}" skytype="t12" sunpos="{sd.vec(PLANE_SUN)}"/>'
           f'<environment type="directsun" name="sun" sunpos="{sd.vec(PLANE_SUN)}" airmass="{AIR_MASS}" '
           f'dni="{DNI}"/></environment>')
    doc = tc.document(receiver(normal, half=1.0), view((0, 0, 0), normal, 0.2, 2), sky, tracer, resolution=2)
    # The illuminance: Y, the second channel of the CIE XYZ sensor.
    m = tc.measure(doc, IRRADIANCE, channel=1)
    diffuse = irradiance_from(lambda d: cie_luminance("t12", PLANE_LZ, PLANE_SUN, d), normal)
    direct = sun_illuminance(DNI, AIR_MASS) * max(0.0, float(normal @ PLANE_SUN))
    # The quadrature of the sky (1e-5) and of the sun's tables against the
    # engine's sampling of them over the band (1e-4).
    tc.expect_physical(m, diffuse + direct, relative_floor=max(2e-4, tc.METROPOLIS_FLOOR if m.metropolis else 0.0))


# ---------------------------------------------------------------------------
# An overhang's shadow


def solar_position(when, latitude, longitude):
    """The unit vector towards the sun (x east, y north, z up) at the aware
    datetime `when` for a place (degrees, north and east positive): the
    declination and the equation of time of the fractional year (a Fourier
    fit accurate to a few hundredths of a degree), the hour angle of the
    true solar time."""
    utc = when.astimezone(datetime.timezone.utc)
    day = utc.timetuple().tm_yday
    hours = utc.hour + utc.minute / 60 + utc.second / 3600
    g = 2 * math.pi / 365 * (day - 1 + (hours - 12) / 24)
    minutes = 229.18 * (0.000075 + 0.001868 * math.cos(g) - 0.032077 * math.sin(g) - 0.014615 * math.cos(2 * g)
                        - 0.040849 * math.sin(2 * g))
    decl = (0.006918 - 0.399912 * math.cos(g) + 0.070257 * math.sin(g) - 0.006758 * math.cos(2 * g)
            + 0.000907 * math.sin(2 * g) - 0.002697 * math.cos(3 * g) + 0.00148 * math.sin(3 * g))
    true_solar = hours * 60 + minutes + 4 * longitude  # minutes of the day at the place
    hour_angle = math.radians(true_solar / 4 - 180)
    lat = math.radians(latitude)
    return np.array([-math.cos(decl) * math.sin(hour_angle),
                     math.sin(decl) * math.cos(lat) - math.cos(decl) * math.sin(lat) * math.cos(hour_angle),
                     math.sin(lat) * math.sin(decl) + math.cos(lat) * math.cos(decl) * math.cos(hour_angle)])


def kasten_young(elevation_degrees):
    """The relative optical air mass of a sun that high."""
    h = elevation_degrees
    return 1 / (math.sin(math.radians(h)) + 0.50572 * (h + 6.07995) ** -1.6364)


# A summer morning in a city at 48.2 N, 16.4 E, at half past ten local
# (summer) time.
MORNING = datetime.datetime(2026, 6, 21, 10, 30, tzinfo=datetime.timezone(datetime.timedelta(hours=2)))
OVERHANG = 2.0  # m above the floor; it covers y >= 0, its edge along x
SUN_RADIUS = math.radians(0.25)  # the direct sun's angular radius
SHADOW_DNI = 800.0


def visible_disc(sun, tangent_ratios):
    """The irradiance share of a disc of unit radiance on a horizontal floor
    that a floor point sees past the overhang's edge, for the ratios
    -y / H of floor points at y: the disc's directions w (rings of equal
    solid angle) whose path to the overhang's height stays south of its
    edge, w_y / w_z < -y / H, each weighed by its cosine w_z."""
    s = unit(sun)
    e1 = unit(np.cross(s, (0.0, 0.0, 1.0)))
    e2 = np.cross(s, e1)
    rings, spokes = 400, 400
    one_minus_cos = (np.arange(rings) + 0.5) / rings * (1 - math.cos(SUN_RADIUS))
    sin_t = np.sqrt(one_minus_cos * (2 - one_minus_cos))
    phi = (np.arange(spokes) + 0.5) / spokes * 2 * math.pi
    w = ((1 - one_minus_cos)[:, None, None] * s + sin_t[:, None, None] *
         (np.cos(phi)[None, :, None] * e1 + np.sin(phi)[None, :, None] * e2)).reshape(-1, 3)
    weight = w[:, 2] * (2 * math.pi * (1 - math.cos(SUN_RADIUS)) / len(w))
    order = np.argsort(w[:, 1] / w[:, 2])
    ratio = (w[:, 1] / w[:, 2])[order]
    cumulative = np.concatenate([[0.0], np.cumsum(weight[order])])
    return cumulative[np.searchsorted(ratio, tangent_ratios)]


@pytest.mark.parametrize("api", ["python", "c"])
def test_an_overhang_casts_the_suns_penumbra_where_the_solar_position_puts_it(api):
    """The sun 10:30 on the longest day: its direction by a solar-position
    formula, its air mass by Kasten and Young. A black overhang at height H
    over y >= 0 shades the floor north of y_e = H (-s_y) / s_z; an
    irradiance view across that edge (rows along y) reads in each row the
    sun's radiance times the visible share of its disc, averaged over the
    row, each row within its own error (the spread of its pixels)."""
    sun = solar_position(MORNING, 48.2, 16.4)
    elevation = math.degrees(math.asin(sun[2]))
    assert 50 < elevation < 60 and sun[0] > 0 and sun[1] < 0  # high in the south-east
    air_mass = kasten_young(elevation)
    edge = OVERHANG * -sun[1] / sun[2]
    size, rows, columns = 0.06, 24, 16
    slab = tc.quad("overhang", [(-50, 0, OVERHANG), (50, 0, OVERHANG), (50, 50, OVERHANG), (-50, 50, OVERHANG)],
                   (0, 0, -1))
    body = (receiver((0, 0, 1), half=5.0) + slab + tc.instance("overhang", "black"))
    camera = (f'<instrument type="irradorthoview" name="cam" pos="0 {edge:.9g} 0.01" forwards="0 0 -1" up="0 1 0" '
              f'pixelfilter="box" width="{size}" height="{size}" xresolution="{columns}" yresolution="{rows}">'
              f'<sensor type="energy" name="sensor"/></instrument>')
    sky = (f'<environment type="directsun" name="sky" sunpos="{sd.vec(sun)}" airmass="{air_mass:.9g}" '
           f'dni="{SHADOW_DNI}"/>')
    doc = sd.document(body, camera, sky, sd.setup(width=columns, height=rows, depth=2), setup="main")
    spp = sd.spp(256, quick_divisor=4)
    if api == "c":
        image = sd.render_c(doc, spp, quantity="sceneirradiance").pixels()[:, :, 0]
    else:
        image = sd.render(doc, spp).pixels(IRRADIANCE)[:, :, 0].astype(np.float64)
    assert image.shape == (columns, rows)
    # The radiance of the disc: its irradiance over the band through the
    # flat-disc solid angle pi r^2 the sun is scaled by.
    radiance = SHADOW_DNI * solar_band_share(air_mass) / (math.pi * SUN_RADIUS ** 2)
    sub = 32
    y = edge + size / 2 - (np.arange(rows * sub) + 0.5) / (rows * sub) * size  # row 0 at the top, +y
    expected = radiance * visible_disc(sun, -y / OVERHANG).reshape(rows, sub).mean(axis=1)
    lit = radiance * visible_disc(sun, np.array([np.inf]))[0]
    assert abs(lit / (SHADOW_DNI * solar_band_share(air_mass) * sun[2]) - 1) < 1e-4  # the cosine law
    t = tc.two_sided_t(columns - 1)
    for row in range(rows):
        mean, error = sd.mean_and_error(image[:, row])
        bound = t * error + 2e-4 * lit
        assert abs(mean - expected[row]) <= bound, (row, mean, error, expected[row], lit)
    # The whole penumbra lies inside the view: the rows north of the edge
    # (the top) are in shadow, those south of it lit.
    assert expected[0] == 0.0 and abs(expected[-1] / lit - 1) < 1e-9


# ---------------------------------------------------------------------------
# Mistakes


def zenith_reading(sky):
    return reading_towards(sky, (0, 0, 1))


def ground_reading(sky):
    return reading_towards(sky, (0.3, 0.0, -1.0))


def warnings_of(sky):
    """The warnings of a rendering of a floor under `sky`, and its
    irradiance: the mean over the floor's pixels and its error."""
    doc = sd.document(receiver((0, 0, 1), half=1.0), view((0, 0, 0), (0, 0, 1), 0.2, READ_PIXELS, sensor="energy"),
                      sky, sd.setup(width=READ_PIXELS, height=READ_PIXELS), setup="main")
    result = sd.render(doc, 4)
    reading = result.pixels(IRRADIANCE)[:, :, 0]
    assert np.all(np.isfinite(reading))
    return [m for m, kind in result.messages if kind == gable.messageType.Warning], sd.mean_and_error(reading)


NIGHT_SUN = direction(math.radians(-20), 0.4)
HORIZON_SUN = direction(0.0, 0.4)
BELOW = "the sun lies 20 degrees below the horizon"


@pytest.mark.parametrize("kind", ["preetham", "hosek", "ciesky", "perezsky"])
def test_a_sun_below_the_horizon_is_told(kind):
    """The host hears of it; the daylight models render the sky of a sun on
    the horizon at its azimuth (their daylight ends there) with the sun
    hidden by the ground, the CIE general sky and the Perez sky follow
    their formulas with the sun where it stands. Either way the sky gives
    light: no black, no NaN. The CIE overcast sky, which has no sun, says
    nothing."""
    extra = ' skytype="t12"' if kind == "ciesky" else ""
    night = f'<environment type="{kind}" name="sky"{extra} sunpos="{sd.vec(NIGHT_SUN)}"/>'
    warnings, (irradiance, _) = warnings_of(night)
    assert any(BELOW in m for m in warnings), warnings
    assert irradiance > 0
    if kind in ("preetham", "hosek"):
        dusk = f'<environment type="{kind}" name="sky" sunpos="{sd.vec(HORIZON_SUN)}"/>'
        # The zenith, and low over the horizon under the sun (before, the
        # Hosek sky there was its sunset's taken towards the sun below).
        for seen in ((0.0, 0.0, 1.0), direction(math.radians(8), 0.4), direction(math.radians(30), 0.4 + math.pi)):
            (a, ea), (b, eb) = (reading_towards(s, seen) for s in (night, dusk))
            assert abs(a - b) <= READ_T * math.hypot(ea, eb) + 1e-6 * b, (seen, a, b)
        if kind == "preetham":
            # Its ground is lit by the sun's height: none at night.
            assert ground_reading(night)[0] == 0.0
    overcast = f'<environment type="ciesky" name="sky" skytype="ms" sunpos="{sd.vec(NIGHT_SUN)}"/>'
    assert not [m for m in warnings_of(overcast)[0] if "below the horizon" in m]


@pytest.mark.parametrize("kind", ["preetham", "hosek"])
@pytest.mark.parametrize("given, taken", [("1.5", "1"), ("-0.2", "0")])
def test_a_ground_albedo_out_of_its_range_is_taken_within_it(kind, given, taken):
    """A ground reflects between none and all of its light: an albedo of
    1.5 or -0.2 is told, and the sky and its ground read as with 1 or 0 (a
    negative albedo made the ground take light away, one above 1 made it
    shine and brightened the Hosek sky past its data)."""
    def sky(value):
        return f'<environment type="{kind}" name="sky" sunpos="{sd.vec(SUN)}">{albedo(value)}</environment>'

    warnings, _ = warnings_of(sky(given))
    assert any(f'its albedo "albedo" is {given} at' in m and "taken within 0 to 1" in m for m in warnings), warnings
    assert not [m for m in warnings_of(sky(taken))[0] if "albedo" in m]
    for look in (zenith_reading, ground_reading):
        (a, ea), (b, eb) = look(sky(given)), look(sky(taken))
        assert abs(a - b) <= READ_T * math.hypot(ea, eb) + 1e-6 * abs(b), (look.__name__, a, b)
    if taken == "0":
        assert ground_reading(sky(given))[0] == 0.0


@pytest.mark.parametrize("given, taken", [("0.5", "1"), ("250", "100")])
def test_an_air_mass_no_sun_has_is_taken_at_the_range_end(given, taken):
    """Air masses run from 1 (the sun at the zenith) to about 40 at the
    horizon; the sun's tables take 1 to 100. 0.5 and 250 are told and
    render as 1 and 100 (the sun's own spectrum through them, dni 0)."""
    def sun(m):
        return f'<environment type="directsun" name="sky" sunpos="0 0 1" airmass="{m}"/>'

    warnings, (a, ea) = warnings_of(sun(given))
    assert any(f'airmass="{given}" lies outside 1 to 100, {taken} is taken instead' in m for m in warnings), warnings
    quiet, (b, eb) = warnings_of(sun(taken))
    assert not [m for m in quiet if "airmass" in m]
    # Every sample of the sun at the zenith on the floor differs only by its
    # wavelengths and the cosine over the disc (1 - cos 0.25 degrees, 1e-5).
    assert b > 0 and abs(a - b) <= READ_T * math.hypot(ea, eb) + 2e-5 * b, (a, ea, b, eb)


FAILING = [
    # The sun's elevation and azimuth where its direction is asked.
    ("preetham", 'sunpos="35 140"', r'Bad parameter : sunpos="35 140"'),
    ("directsun", 'sunpos="35 140"', r'Bad parameter : sunpos="35 140"'),
    ("ciesky", 'sunpos="0.6 -0.2" skytype="t12"', r'Bad parameter : sunpos="0.6 -0.2"'),
]


@pytest.mark.parametrize("kind, attributes, message", FAILING, ids=[f"{k} {a}" for k, a, _ in FAILING])
def test_a_sky_written_wrong_fails_with_the_reason(kind, attributes, message):
    sky = f'<environment type="{kind}" name="sky" {attributes}/>'
    with pytest.raises(sd.RenderFailed, match=message):
        warnings_of(sky)


def test_a_base_spectrum_the_engine_does_not_hold_fails_with_its_name():
    """CIE illuminant D50 is no spectrum the engine holds (D65 is): the
    sky's base named so fails the rendering with the value named, through
    the Python module and the C API."""
    sky = ('<environment type="ciesky" name="sky" skytype="t12">'
           '<spectrum type="preset" name="base" value="D50"/></environment>')
    with pytest.raises(sd.RenderFailed, match=r'Bad parameter : value="D50"'):
        warnings_of(sky)
    doc = sd.document(receiver((0, 0, 1), half=1.0), view((0, 0, 0), (0, 0, 1), 0.2, 2, sensor="energy"), sky,
                      sd.setup(width=2, height=2), setup="main")
    with pytest.raises(sd.RenderFailed, match=r'Bad parameter : value="D50"'):
        sd.render_c(doc, 4)


# ---------------------------------------------------------------------------
# A day's sun, moved by a script


def hosek_floor_document(sun):
    """A black floor under a Hosek sky of turbidity 3 with that sun, read
    by an irradiance view of 4 x 4 pixels (band irradiance)."""
    sky = f'<environment type="hosek" name="sky" turbidity="3" sunpos="{sd.vec(sun)}"/>'
    return sd.document(receiver((0, 0, 1), half=1.0), view((0, 0, 0), (0, 0, 1), 0.2, 4, sensor="energy"), sky,
                       sd.setup(width=4, height=4), setup="main")


def test_a_script_moves_the_sun_through_the_day(tmp_path):
    """A scene file loaded into the Python module's scene, its sun set by
    the script from the solar position at hours of the longest day: the
    floor's irradiance is the Hosek sky's and sun's integral for that sun
    each time; after sunset the host is told the sun lies below the
    horizon (and the sky is that of the sun on the horizon)."""
    path = tmp_path / "day.lyxml"
    path.write_text(hosek_floor_document(SUN))
    scene = gable.nodes.Scene("day")
    assert scene.read(str(path)) is True
    sky, = scene.findNodes(class_name="environment", name="sky")
    for hour in (7, 13, 19, 22):
        sun = solar_position(MORNING.replace(hour=hour, minute=0), 48.2, 16.4)
        assert sky.setSunpos(np.asarray(sun, dtype=np.float32))
        result = sd.render(scene.print(), sd.spp(200, quick_divisor=1))
        below = [m for m, kind in result.messages if kind == gable.messageType.Warning and "below the horizon" in m]
        pixels = result.pixels(IRRADIANCE)[:, :, 0]
        mean, error = sd.mean_and_error(pixels)
        elevation = math.degrees(math.asin(sun[2]))
        assert bool(below) == (elevation < 0), (hour, elevation, below)
        modelled = unit(np.asarray(sun) - np.array([0, 0, sun[2]])) if elevation < 0 else np.asarray(sun)
        expected = HosekModel(3.0, modelled).horizontal_irradiance()
        # The model's quadrature and the engine's fast functions (test_skies).
        bound = tc.two_sided_t(pixels.size - 1) * error + 2e-4 * expected
        assert abs(mean - expected) <= bound, (hour, elevation, mean, error, expected)
