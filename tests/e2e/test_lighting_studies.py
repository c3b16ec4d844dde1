"""Studies a lighting engineer makes first, against their closed forms:

- the integrating sphere: a small Lambertian ball of flux P (isotropic, and
  black) inside a closed Lambertian sphere of radius R and reflectance rho.
  A wall point receives the ball's direct light P cos / (4 pi s^2) and the
  light the wall sends back, uniform over a sphere whatever the direct
  light's pattern (every wall element sees every other under dA / (4 pi
  R^2)): rho P / (4 pi R^2 (1 - rho)). With the ball at the centre the
  total is P / (4 pi R^2 (1 - rho)) everywhere, less the share the ball
  itself takes back, (r / R)^2 of each bounce; the wall's radiance is
  rho E / pi. Read by the material-irradiance instrument (the wall's mean
  irradiance, and its power P / (1 - rho)), a light map over the wall, a
  camera inside and irradiance views of the wall of an off-centre ball, for
  a grey reflectance of 0.5 and of 0.9 and a tabulated spectral one (the
  band integral of P(lambda) / (1 - rho(lambda))). An eye path of at most
  B vertices (the setup's "backpathdepth") counts the first B terms of the
  series, E_d (1 - rho^B) / (1 - rho), the bidirectional tracer's
  connections the first B + L - 1 (L its "lightpathdepth"): the default
  eye depth of 256 leaves 0.9^256 ~ 2e-12 of it;
- energy bookkeeping in a closed cube: the walls of a black room absorb
  the luminaire's flux P whatever its beam; walls of one reflectance rho
  receive P / (1 - rho) in all;
- a daylight opening: a point of the black floor under a rectangular hole
  in a black ceiling, under a uniform sky of radiance L, receives L pi F
  (F the view factor of the parallel rectangle from the point); under the
  CIE overcast sky, L_z (1 + 2 cos z) / 3, the integral of that over the
  opening.

Each case is rendered with several seeds through every tracer; a few also
through the C API.
"""

import functools
import math

import numpy as np
import pytest

import scenedoc as sd
import test_bsdfs as tb
from lyric import gable
from test_bsdf_models import blend
from test_instruments import rectangle_irradiance
from test_lights import polygon
from transportcheck import TRACERS, Measurement, document, expect_physical, measure, seed_set

IRRADIANCE = gable.Raw.quantity.SensorIrradiance
POWER = gable.Raw.quantity.SensorPower
SCENE_IRRADIANCE = gable.Raw.quantity.SceneIrradiance
RADIANCE = gable.Raw.quantity.SceneRadiance
BAND = (3.8e-7, 7.8e-7)
BLACK = '<material type="generic" name="black"><bsdf type="black" name="bsdf"/></material>'

# --- the integrating sphere -------------------------------------------------

R, LAMP_RADIUS, FLUX = 1.0, 0.002, 10.0  # m, m, W over the band (flat)
OFF_CENTRE = np.array([0.0, 0.0, 0.6])
# A reflectance that falls from 0.95 in the blue to 0.3 in the red.
SPECTRAL = [(3.8e-7, 0.95), (5.0e-7, 0.8), (6.0e-7, 0.5), (7.8e-7, 0.3)]


def reflectance(rho):
    if isinstance(rho, (int, float)):
        return f'<filtershader type="constant" name="diffuse" value="{rho}"/>'
    table = " ".join(f"{wl!r} {value!r}" for wl, value in rho)
    return (f'<filtershader type="uniform" name="diffuse"><spectrum type="tabulated" name="spectrum">{table}'
            '</spectrum></filtershader>')


def flat_lamp(emitter_type="lambertian", children=""):
    return (f'<material type="generic" name="lamp"><bsdf type="black" name="bsdf"/>'
            f'<emitter type="{emitter_type}" name="emitter" metric="custom" quantity="enerflux" value="{FLUX}">'
            f'{children}{sd.uniform_spectrum("base", 1.0)}</emitter></material>')


def integrating_sphere(rho, lamp_at=(0.0, 0.0, 0.0)):
    return (f'<material type="generic" name="wall">{reflectance(rho)}</material>'
            + sd.sphere("room", R, reverse=True) + sd.instance("room", material="wall")
            + flat_lamp() + sd.sphere("ball", LAMP_RADIUS) + sd.instance("ball", material="lamp", translate=lamp_at))


def wall_irradiance(rho, bounces=None):
    """Mean irradiance of the wall around a centred ball: the direct
    P / (4 pi R^2) and each bounce rho (1 - (r / R)^2) of the last (the ball
    takes back its share of the wall's light), summed to `bounces` terms
    (all of them when None); band-integrated over the reflectance's
    spectrum."""
    direct = FLUX / (4 * math.pi * R * R)

    def series(q):
        q = q * (1 - (LAMP_RADIUS / R) ** 2)
        return (1 - q ** bounces) / (1 - q) if bounces else 1 / (1 - q)

    if isinstance(rho, (int, float)):
        return direct * series(rho), direct * rho * series(rho) / math.pi
    wl = np.linspace(*BAND, 40001)
    q = np.interp(wl, *np.array(rho).T)
    # Band means over the flat lamp: the irradiance, and the radiance
    # rho E / pi.
    return direct * float(np.mean(series(q))), direct * float(np.mean(q * series(q))) / math.pi


def material_irradiance(material="wall"):
    return (f'<instrument type="materialirrad" name="cam"><param type="list" name="matlist">'
            f'<row mat="{material}" weight="1"/></param><sensor type="energy" name="sensor"/></instrument>')


def light_map(material="wall"):
    return (f'<instrument type="lightmap" name="cam" material="{material}" pixelfilter="box">'
            '<sensor type="energy" name="sensor"/></instrument>')


INSIDE_CAMERA = sd.camera(pos=(0.3, 0.1, 0.0), forwards=(1, 0, 0), up=(0, 0, 1), focal=0.02).replace(
    " shutter=", ' sensor_ar="1" shutter=')

# An irradiance view from the sphere's centre: a box pixel filter, so its
# image mean is the mean over the sensor plane of the irradiance of the wall
# point seen (independent of the image's orientation).
VIEW_FOCAL, VIEW_SENSOR = 0.03, 0.036


def wall_view(forwards, up):
    return (f'<instrument type="irradperspview" name="cam" pos="0 0 0" forwards="{sd.vec(forwards)}" '
            f'up="{sd.vec(up)}" focallength="{VIEW_FOCAL}" sensor_width="{VIEW_SENSOR}" sensor_ar="1" '
            'pixelfilter="box"><sensor type="energy" name="sensor"/></instrument>')


def wall_view_irradiance(rho, forwards, up, n=400):
    """The view's image mean around the off-centre ball: direct light from
    the ball at each wall point seen, plus the uniform bounced light (less
    the ball's share of it, (r / 0.4 m)^2 of each bounce at most: some 2e-4
    of the whole here)."""
    f, u = np.asarray(forwards, float), np.asarray(up, float)
    right = np.cross(f, u)
    c = ((np.arange(n) + 0.5) / n - 0.5) * VIEW_SENSOR
    sx, sy = np.meshgrid(c, c, indexing="ij")
    d = VIEW_FOCAL * f + sx[..., None] * right + sy[..., None] * u
    x = R * d / np.linalg.norm(d, axis=-1, keepdims=True)  # the wall points seen from the centre
    to_lamp = OFF_CENTRE - x
    s = np.linalg.norm(to_lamp, axis=-1)
    cosine = np.sum(-x / R * to_lamp, axis=-1) / s
    direct = FLUX * cosine / (4 * math.pi * s * s)
    return float(direct.mean()) + rho * FLUX / (4 * math.pi * R * R * (1 - rho))


SIDEWAYS, AWAY = ((1, 0, 0), (0, 0, 1)), ((0, 0, -1), (0, 1, 0))


def sphere_case(rho, instrument, quantity, which=0):
    """The centred ball's sphere read by `instrument`: `which` 0 for the
    wall's irradiance, 1 for its radiance."""
    return lambda tracer: (document(integrating_sphere(rho), instrument, sd.black_sky(), tracer), quantity, 0,
                           wall_irradiance(rho)[which])


def off_centre_case(rho, forwards, up):
    return lambda tracer: (document(integrating_sphere(rho, OFF_CENTRE), wall_view(forwards, up), sd.black_sky(),
                                    tracer), SCENE_IRRADIANCE, 0, wall_view_irradiance(rho, forwards, up))


def truncated(rho, eye_depth):
    """A sphere rendered with eye paths of at most `eye_depth` vertices."""
    def build(tracer):
        doc = document(integrating_sphere(rho), material_irradiance(), sd.black_sky(), tracer)
        light_depth = TRACERS[tracer][0]
        bounces = eye_depth if light_depth < 2 else eye_depth + light_depth - 1
        return (doc.replace(" lightpathdepth=", f' backpathdepth="{eye_depth}" lightpathdepth='), IRRADIANCE, 0,
                wall_irradiance(rho, bounces)[0])
    return build


# --- the closed cube ----------------------------------------------------------

HALF = 1.0  # the cube [-1, 1]^3, its faces facing in


def cube(material):
    corners = [(x, y, z) for z in (-HALF, HALF) for y in (-HALF, HALF) for x in (-HALF, HALF)]
    faces = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]
    return "".join(sd.quad(f"face{k}", [corners[i] for i in face]) + sd.instance(f"face{k}", material=material)
                   for k, face in enumerate(faces))


def luminaire_room(rho):
    """A small disc under the ceiling sending a cos^4 beam down, in the cube
    of walls of reflectance rho: the walls receive P / (1 - rho) (the disc,
    2e-3 m across, takes back some 1e-6 of each bounce)."""
    disc, _ = polygon("disc", (0.0, 0.0, HALF - 0.01), LAMP_RADIUS, 16)
    body = (f'<material type="generic" name="wall">{reflectance(rho)}</material>' + cube("wall")
            + flat_lamp("cosexp", '<scalarshader type="uniform" name="exponent" value="4"/>') + disc
            + sd.instance("disc", material="lamp"))
    return lambda tracer: (document(body, material_irradiance(), sd.black_sky(), tracer), POWER, 0,
                           FLUX / (1 - rho))


# --- the daylight opening ---------------------------------------------------

CEILING, FAR = 1.0, 1000.0  # the ceiling's height; the planes' half-size
HOLE = (-0.3, 0.5, -0.2, 0.2)  # x0, x1, y0, y1 of the opening
LZ = 1000.0  # cd/m^2 at the overcast sky's zenith


def opening_room():
    x0, x1, y0, y1 = HOLE
    floor = sd.quad("floor", [(-FAR, -FAR, 0), (FAR, -FAR, 0), (FAR, FAR, 0), (-FAR, FAR, 0)])
    # The ceiling in four black strips round the hole, facing down.
    strips = [(-FAR, x0, -FAR, FAR), (x1, FAR, -FAR, FAR), (x0, x1, -FAR, y0), (x0, x1, y1, FAR)]
    ceiling = "".join(sd.quad(f"strip{k}", [(a, c, CEILING), (a, d, CEILING), (b, d, CEILING), (b, c, CEILING)])
                      + sd.instance(f"strip{k}", material="black") for k, (a, b, c, d) in enumerate(strips))
    return BLACK + floor + sd.instance("floor", material="black") + ceiling


def floor_view(x, y, size=0.02, sensor="energy"):
    return (f'<instrument type="irradorthoview" name="cam" pos="{x} {y} 0.01" forwards="0 0 -1" up="0 1 0" '
            f'pixelfilter="box" width="{size}" height="{size}" xresolution="2" yresolution="2">'
            f'<sensor type="{sensor}" name="sensor"/></instrument>')


def opening_view_factor_irradiance(x, y, size=0.02, sub=8):
    """pi F over the view's square (radiance 1): the parallel rectangle's
    corner formula."""
    c = ((np.arange(sub) + 0.5) / sub - 0.5) * size
    px, py = np.meshgrid(x + c, y + c, indexing="ij")
    return float(rectangle_irradiance(px, py, HOLE, CEILING).mean())


def overcast_through_opening(x, y, n=800):
    """The overcast sky's illuminance at (x, y, 0) through the opening: the
    integral of L_z (1 + 2 cos z) / 3 cos^2 z / s^2 over the hole's area."""
    x0, x1, y0, y1 = HOLE
    u = x0 + (np.arange(n) + 0.5) / n * (x1 - x0)
    v = y0 + (np.arange(n) + 0.5) / n * (y1 - y0)
    dx, dy = np.meshgrid(u - x, v - y, indexing="ij")
    s2 = dx * dx + dy * dy + CEILING * CEILING
    cz = CEILING / np.sqrt(s2)
    luminance = LZ * (1 + 2 * cz) / 3
    return float(np.sum(luminance * cz * cz / s2) * (x1 - x0) * (y1 - y0) / n / n)


UNIFORM_SKY = sd.uniform_sky(spectrum=sd.uniform_spectrum("spectrum", 1.0))
OVERCAST = f'<environment type="ciesky" name="sky" lz="{LZ}" skytype="ms" sunpos="0 0.6 0.8"/>'


def opening_case(x, y, overcast=False):
    if overcast:
        return lambda tracer: (document(opening_room(), floor_view(x, y, sensor="ciexyz"), OVERCAST, tracer,
                                        resolution=2), SCENE_IRRADIANCE, 1, overcast_through_opening(x, y))
    return lambda tracer: (document(opening_room(), floor_view(x, y), UNIFORM_SKY, tracer, resolution=2),
                           SCENE_IRRADIANCE, 0, opening_view_factor_irradiance(x, y))


# --- the table ----------------------------------------------------------------

# The studies go through the path and the bidirectional tracer, the sphere
# of reflectance 0.5 also with Metropolis; the bright sphere and room with
# Metropolis below.
SPHERE_CASES = {
    # case: tracer -> (document, quantity, channel, expected image mean)
    "0.5, material irradiance": sphere_case(0.5, material_irradiance(), IRRADIANCE),
    "0.9, material irradiance": sphere_case(0.9, material_irradiance(), IRRADIANCE),
    "0.9, light map": sphere_case(0.9, light_map(), IRRADIANCE),
    "0.9, camera inside": sphere_case(0.9, INSIDE_CAMERA, RADIANCE, which=1),
    "spectral, camera inside": sphere_case(SPECTRAL, INSIDE_CAMERA, RADIANCE, which=1),
    "0.9, off-centre ball, view sideways": off_centre_case(0.9, *SIDEWAYS),
    "0.9, off-centre ball, view away": off_centre_case(0.9, *AWAY),
    "0.9, eye depth 5": truncated(0.9, 5),
}
ROOM_CASES = {
    "black room, power": luminaire_room(0.0),
    "white room 0.8, power": luminaire_room(0.8),
    "opening, under its centre": opening_case(0.1, 0.0),
    "opening, beside it": opening_case(1.2, -0.6),
    "opening, overcast, under its edge": opening_case(0.5, 0.1, overcast=True),
}
WITH_METROPOLIS = ("sphere 0.5, material irradiance",)
CASES = [(case, build, tracer) for cases in ({f"sphere {c}": b for c, b in SPHERE_CASES.items()}, ROOM_CASES)
         for case, build in cases.items() for tracer in TRACERS
         if not TRACERS[tracer][1] or case in WITH_METROPOLIS]


@pytest.mark.parametrize("case, build, tracer", CASES, ids=[f"{c}-{t}" for c, _, t in CASES])
def test_lighting_studies_read_their_closed_forms(case, build, tracer):
    doc, quantity, channel, expected = build(tracer)
    expect_physical(measure(doc, quantity, channel), expected)


# Bright rooms under Metropolis sampling. There a Lambertian bounce takes
# its direction from the sampler's mutated sphere directions: drawn
# uniformly over the hemisphere, its weight 2 rho cos against the roulette's
# survival 0.99 rho made the second moment of a path's weight grow by
# 4 rho / (3 * 0.99) a bounce, more than 1 above rho = 0.74. The sphere of
# 0.9 then had no finite variance: most renderings read low, a few far high
# (0.952 +- 0.006 over ten of 0.3 s, path tracer), and seven seeds' spread
# hid it. Twenty seeds each here (ten in the sanitizer build's quick mode,
# whose renderings take some seven seconds each).
BRIGHT_SEEDS = seed_set(10 if sd.QUICK else 20)
BRIGHT_CASES = {
    "sphere 0.9, material irradiance": SPHERE_CASES["0.9, material irradiance"],
    "sphere 0.9, camera inside": SPHERE_CASES["0.9, camera inside"],
    "white room 0.9, power": luminaire_room(0.9),
}
BRIGHT = [(case, tracer) for case in BRIGHT_CASES for tracer in TRACERS if TRACERS[tracer][1]]


# Kept for the rough walls' test below, which compares its spread with the
# Lambertian sphere's.
measured_once = functools.lru_cache(maxsize=None)(measure)


@pytest.mark.parametrize("case, tracer", BRIGHT, ids=[f"{c}-{t}" for c, t in BRIGHT])
def test_bright_rooms_under_metropolis_read_their_closed_forms(case, tracer):
    doc, quantity, channel, expected = BRIGHT_CASES[case](tracer)
    expect_physical(measured_once(doc, quantity, channel, BRIGHT_SEEDS), expected)


# Rough diffuse walls in the bright sphere. An Oren-Nayar wall of sigma 0
# scatters by the Lambertian law, so its sphere reads the Lambertian closed
# form, and with the Lambertian draw its renderings spread as the Lambertian
# wall's do. Drawn uniformly over the hemisphere its bounce weighed
# 2 rho cos against the roulette's survival of about rho, the same unbounded
# second moment as above, under every tracer: 0.988 +- 0.006 over ten seeds
# of 0.3 s at rho 0.9 (path tracer), the seeds' spread thirty times the
# Lambertian wall's. Of two spreads over ten seeds of one law, one exceeds
# the other sixfold with a chance of some 2e-6 (their variances' ratio
# follows F(9, 9)). A measured table of rho / pi is the same wall again:
# drawn from its values alone (the simple isotropic and the Rusinkiewicz
# table), or over the whole square of its images (the equisolid table, whose
# draws past the disc of directions were lost and the rest weighed
# 4 rho / pi), it read 0.86 to 1.05 over those seeds, spread 38 times the
# Lambertian wall's (path tracer); drawn with the cosine each spreads 1.5 to
# 2 times (path tracer) as the tables cost more time per sample. Under the
# bidirectional tracer without Metropolis the tables spread 17 to 28 times
# the Lambertian wall's (their means held), and a blend of two Lambertian
# BSDFs 9 times: their draws chose their tables, rings, neighbours and
# members with the sampler's branching test, whose number serves several
# choices and is drawn afresh only once those taken have become unlikely
# enough, so that the numbers a draw took, and the dimensions of every
# later one, depended on the path. Each draw takes one number of its own
# for all of its choices now, and the simple and the equisolid table spread
# 2.5 and 2.9 times the Lambertian wall's (over 30 seeds), at a fifth and a
# third of its samples per second; twenty seeds each, so that a ratio of
# 2.9 passes eightfold by chance with some 2e-5. The Rusinkiewicz table
# (and the isomap, which renders through one) renders a tenth of the
# Lambertian wall's samples per second under that tracer, most of its time
# going into its density, which the connections ask for at every vertex,
# and spreads 6 to 9 times: its spread is not compared there. A blend of a
# Lambertian BSDF and the simple table spread 5 to 9 times the Lambertian
# wall's: the Lambertian draw takes two numbers and the table's three, so
# the later draws' dimensions depended on the member chosen; with the draws
# padded to three numbers but the member chosen by a coordinate of the
# sequence, the readings (of a blend of two equal tables too) fell 1.2 %
# high or low by seed. With the member chosen by a number beside the
# sequence it spreads 2.4 to 3.5 times (over 20 and 30 seeds), as the
# table does.
#
# Those spreads are of renderings of a fixed time, whose samples the speed
# of the wall's draws and of the machine sets: on eight processors busy
# with ten test files the blend of a Lambertian BSDF and the table spread
# 8.4 and 8.6 times the Lambertian wall's, on the quiet machine 3.8 and 5.5
# times (two sets of seeds), as its renderings took a sixth of the
# Lambertian wall's samples. The spreads are compared per sample (the
# standard error times the root of the renderings' samples per pixel),
# which a busy machine leaves as it is: on the quiet machine every wall
# compared spread 0.9 to 2.2 times the Lambertian wall's per sample (10
# and 20 seeds), the faults above 8 to 16 times (the tables' choices by the
# branching test, at a third to a fifth of the samples) and 9 times (the
# blend of two Lambertian BSDFs). Twenty seeds for the walls above 1.5 per
# sample, so that a spread 2.2 times the Lambertian wall's passes eightfold
# by chance with some 3e-7 (F(19, 19)); ten for the rest (F(9, 9): some
# 6e-6 at 1.34).
def oren_nayar_sphere(rho, sigma=0.0):
    wall = (f'<material type="generic" name="wall"><bsdf type="oren_nayar" name="bsdf">{reflectance(rho)}'
            f'<scalarshader type="uniform" name="sigma" value="{sigma}"/></bsdf></material>')
    return integrating_sphere(rho).replace(f'<material type="generic" name="wall">{reflectance(rho)}</material>',
                                           wall)


ROUGH_SEEDS = seed_set(10)
SPREAD_RATIO = 8.0


def lambertian_table_sphere(rho, table=tb.lambertian_simpleiso):
    return integrating_sphere(rho).replace(f'<material type="generic" name="wall">{reflectance(rho)}</material>',
                                           f'<material type="generic" name="wall">{table(rho)}</material>')


TABLES = {"simple": tb.lambertian_simpleiso, "rusinkiewicz": tb.lambertian_rusinkiewicz,
          "equisolid": tb.lambertian_equisolid, "isomap": tb.lambertian_isomap}
DIFFUSE_WALLS = {"smooth oren-nayar": oren_nayar_sphere,
                 **{f"lambertian {m} table": functools.partial(lambertian_table_sphere, table=t)
                    for m, t in TABLES.items()},
                 "blend of two lambertians": functools.partial(
                     lambertian_table_sphere, table=lambda rho: blend(0.5, tb.lambert(rho), tb.lambert(rho))),
                 "blend of a lambertian and a table": functools.partial(
                     lambertian_table_sphere,
                     table=lambda rho: blend(0.5, tb.lambert(rho), tb.lambertian_simpleiso(rho)))}
# The tables under the two tracers' loops without Metropolis only, the blend
# under the bidirectional tracer, and none in the sanitizer build's quick
# mode: this file is the slowest.
DIFFUSE_CASES = [(t, "smooth oren-nayar") for t in TRACERS] + ([] if sd.QUICK else [
    (t, f"lambertian {m} table") for t in ("path", "bidirectional") for m in TABLES] + [
    ("bidirectional", "blend of two lambertians"), ("bidirectional", "blend of a lambertian and a table")])
UNCOMPARED_SPREADS = {(f"lambertian {m} table", "bidirectional") for m in ("rusinkiewicz", "isomap")}
SEEDS_OF = {**{(f"lambertian {m} table", "bidirectional"): seed_set(20) for m in ("simple", "equisolid")},
            **{(f"lambertian {m} table", "path"): seed_set(20) for m in ("simple", "equisolid", "isomap")},
            ("blend of a lambertian and a table", "bidirectional"): seed_set(20)}


def per_sample_error(m):
    """The standard error of a Measurement times the root of its renderings'
    mean samples per pixel: the spread of one sample, whatever number of
    samples the machine's speed gave the renderings."""
    return m.error * math.sqrt(float(np.mean([r.spp for r in m.renderings])))


@pytest.mark.parametrize("tracer, wall", DIFFUSE_CASES, ids=[f"{t}-{w}" for t, w in DIFFUSE_CASES])
def test_smooth_diffuse_walls_read_the_lambertian_closed_form(tracer, wall):
    seeds = SEEDS_OF.get((wall, tracer), ROUGH_SEEDS)
    rough = measure(document(DIFFUSE_WALLS[wall](0.9), material_irradiance(), sd.black_sky(), tracer), IRRADIANCE,
                    0, seeds)
    expect_physical(rough, wall_irradiance(0.9)[0])
    if (wall, tracer) in UNCOMPARED_SPREADS:
        return
    lambertian = document(integrating_sphere(0.9), material_irradiance(), sd.black_sky(), tracer)
    if TRACERS[tracer][1]:
        # The bright Metropolis test's renderings, as many of them.
        kept = measured_once(lambertian, IRRADIANCE, 0, BRIGHT_SEEDS)
        smooth = Measurement(kept.means[:len(seeds)], kept.metropolis, kept.renderings[:len(seeds)])
    else:
        smooth = measure(lambertian, IRRADIANCE, 0, seeds)
    ratio = per_sample_error(rough) / per_sample_error(smooth)
    assert ratio <= SPREAD_RATIO, f"{wall} {rough}, Lambertian {smooth}: per sample {ratio:.3g} times its spread"


def opening_map(resolution=8, size=0.08):
    view = floor_view(0.1, 0.0, size).replace('resolution="2"', f'resolution="{resolution}"')
    c = ((np.arange(resolution * 4) + 0.5) / (resolution * 4) - 0.5) * size
    x, y = np.meshgrid(0.1 + c, c, indexing="ij")
    # Symmetric about both axes of the view: its orientation does not matter.
    expected = rectangle_irradiance(x, y, HOLE, CEILING).reshape(resolution, 4, resolution, 4).mean(axis=(1, 3))
    return sd.document(opening_room(), view, UNIFORM_SKY, sd.setup(instrument="cam", width=resolution,
                                                                   height=resolution), setup="main"), expected


def sphere_map(rho=0.9):
    doc = sd.document(integrating_sphere(rho), light_map(), sd.black_sky(),
                      sd.setup(instrument="cam", width=8, height=8, depth=255), setup="main")
    return doc, np.full((8, 8), wall_irradiance(rho)[0])


C_API_CASES = {
    # case: (document and expected pixels, quantity)
    "integrating sphere light map": (sphere_map, "sensorirradiance"),
    "daylight opening": (opening_map, "sceneirradiance"),
}


@pytest.mark.parametrize("case", C_API_CASES)
def test_the_c_api_reads_the_same_studies(case):
    """Rendered through the engine's C API: each pixel an estimate of its
    closed form."""
    build, quantity = C_API_CASES[case]
    doc, expected = build()
    measured = sd.render_c(doc, sd.spp(256), quantity=quantity).pixels()[:, :, 0]
    sd.expect_within_sigma(measured / expected, 1.0, label=case)
