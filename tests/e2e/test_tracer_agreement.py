"""The tracers and the Metropolis loops against each other, on scenes whose
answer is hard for one of them, and against physics where it has a closed
form. Every measurement comes from independent renderings (seeds), per
region of the image, so the bounds are the sampling errors of the means.

- The Cornell box sample: the mean of every region of its picture, and of
  the whole picture in each channel (the Metropolis loops' normalisation),
  agree with the path tracer's.
- A small Lambertian sphere over a white diffuse floor: the irradiance on
  the floor, the radiance the floor sends up (albedo / pi times that) and
  the flux a light map collects follow the inverse-square and cosine laws
  (the sphere lights every point as a point source of its flux does).
- A caustic: a glass ball (n = 1.5) focuses the sphere's light onto the
  floor. The tracers agree region by region (the path tracer finds the
  light only through the glass; the bidirectional tracer carries it along
  light paths), and the flux on a black floor is what geometric optics
  with Fresnel's laws gives (rays from the light through the ball, every
  order of internal reflection).
- A Dirac emitter (all light along its normal) reaches only light paths:
  the bidirectional tracer lights the floor with its exitance, and the path
  tracer, which cannot reach it, says so through the message callback. So
  does a Gaussian emitter of spread 0, which stores the smallest spread, a
  beam narrower than single precision resolves.
"""

import functools
import math

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable
from transportcheck import (BLACK_SKY, MIN_SPP, QUICK, SEEDS, TRACERS, Measurement, document, expect_agreement,
                            expect_physical, instance, render, square)

RADIANCE = gable.Raw.quantity.SceneRadiance
IRRADIANCE = gable.Raw.quantity.SceneIrradiance
SENSOR_IRRADIANCE = gable.Raw.quantity.SensorIrradiance
Y = 1  # the luminance channel of the default (CIE XYZ) sensor
OTHERS = [t for t in TRACERS if t != "path"]


# A Metropolis rendering stopped by time within its first second reads light
# that its large steps find rarely a few percent off (README), the more so
# on a busy machine, where its chains complete fewer estimates in that time:
# those renderings run a second each, and three in the sanitizer build, whose
# chains take some ten times as long an estimate (at one second there, the
# Cornell box's light region once read 10 % low in every seed).
METROPOLIS_SECONDS = 3.0 if QUICK else 1.0


@functools.lru_cache(maxsize=None)
def seed_pixels(scene, quantity, seeds=SEEDS, min_spp=MIN_SPP):
    """One quantity of a rendering per seed, each with at least `min_spp`
    samples per pixel: (seeds, width, height, channels)."""
    seconds = {"seconds": METROPOLIS_SECONDS} if 'metropolis="true"' in scene else {}
    return np.stack([render(scene, seed, min_spp=min_spp, **seconds).pixels(quantity).astype(np.float64)
                     for seed in seeds])


def seed_images(scene, quantity, channel, seeds=SEEDS, min_spp=MIN_SPP):
    """One channel of seed_pixels: (seeds, width, height)."""
    return seed_pixels(scene, quantity, seeds, min_spp)[:, :, :, channel]


def view(kind, centre, size, resolution, height=0.01):
    """An orthographic camera ("orthocam") or irradiance view
    ("irradorthoview") looking down at the square of side `size` about
    (x, y) = `centre` from `height`, +y up, with a box pixel filter: pixel
    (i, j) is the mean over the cell at +i along x and -j along y."""
    return (f'<instrument type="{kind}" name="cam" pos="{centre[0]} {centre[1]} {height}" forwards="0 0 -1" '
            f'up="0 1 0" pixelfilter="box" width="{size}" height="{size}" xresolution="{resolution}" '
            f'yresolution="{resolution}"/>')


def region_means(images, block):
    """Per seed, the means of the block x block regions: (seeds, regions)."""
    s, w, h = images.shape
    return images.reshape(s, w // block, block, h // block, block).mean(axis=(2, 4)).reshape(s, -1)


def expect_all(checks):
    """Runs every (label, check) and reports all that fail together."""
    failures = []
    for label, check in checks:
        try:
            check()
        except AssertionError as e:
            failures.append(f"{label}: {e}")
    assert not failures, "\n".join(failures)


def expect_regions_agree(a, b, metropolis, spreads=None):
    """Region by region, two (seeds, regions) sets within their sampling
    errors; `spreads`, where given, the measured spread of one rendering's
    region means of the first (Measurement's `spread`)."""
    spreads = [None] * a.shape[1] if spreads is None else spreads
    expect_all((f"region {k}", functools.partial(expect_agreement, Measurement(a[:, k], metropolis, spread=spreads[k]),
                                                 Measurement(b[:, k])))
               for k in range(a.shape[1]))


def expect_regions_physical(a, expected, metropolis):
    expect_all((f"region {k}", functools.partial(expect_physical, Measurement(a[:, k], metropolis), float(e)))
               for k, e in enumerate(np.ravel(expected)))


def is_metropolis(tracer):
    return TRACERS[tracer][1]


# ---------------------------------------------------------------------------
# The Cornell box


# The sanitizer build renders the same regions in fewer pixels, each taking
# the samples of a region (transportcheck renders until every pixel has
# MIN_SPP).
CORNELL_RESOLUTION, CORNELL_BLOCK = (2, 1) if QUICK else (8, 2)
# There, loading the box and the Metropolis loops' start-up (their first
# large steps splat nothing) take most of each rendering: fewer of them.
CORNELL_SEEDS = SEEDS[:4] if QUICK else SEEDS


def cornell(tracer):
    """The sample box rendered by a tracer. The path tracer's paths have at
    most "backpathdepth" vertices, the bidirectional tracer's up to that
    plus "lightpathdepth": at the sample's own depth (8 scattering vertices)
    the latter's picture is some 0.6 % brighter. Here both depths are long
    enough that roulette, not a depth, ends the paths."""
    light, metropolis = TRACERS[tracer]
    setup = (f'<setup type="default" name="e2e" xresolution="{CORNELL_RESOLUTION}" '
             f'yresolution="{CORNELL_RESOLUTION}" halttime="600" haltspp="100000000" lightpathdepth="{light}" '
             f'backpathdepth="256" metropolis="{"true" if metropolis else "false"}">'
             '<instrument type="linked" name="instrument" target="camera"/>'
             '<environment type="linked" name="environment" target="black"/></setup>')
    return sd.document(sd.importing(sd.sample("cornell_box.lyxml")), setup, setup="e2e")


@pytest.mark.parametrize("tracer", OTHERS)
def test_cornell_box_regions_agree_with_the_path_tracer(tracer):
    images = seed_images(cornell(tracer), RADIANCE, Y, CORNELL_SEEDS)
    reference = seed_images(cornell("path"), RADIANCE, Y, CORNELL_SEEDS)
    expect_regions_agree(region_means(images, CORNELL_BLOCK), region_means(reference, CORNELL_BLOCK),
                         is_metropolis(tracer))


@pytest.mark.parametrize("tracer", OTHERS)
def test_cornell_box_brightness_agrees_in_every_channel(tracer):
    """The picture's mean per channel: for the Metropolis loops, the
    normalisation by the mean importance of their large steps."""
    def channel(name, t):
        return seed_images(cornell(t), RADIANCE, "XYZ".index(name), CORNELL_SEEDS).mean(axis=(1, 2))
    expect_all((name, functools.partial(expect_agreement, Measurement(channel(name, tracer), is_metropolis(tracer)),
                                        Measurement(channel(name, "path"))))
               for name in "XYZ")


# ---------------------------------------------------------------------------
# A small light over a diffuse floor


FLUX = 1000.0  # lm
LAMP_RADIUS = 0.02
LAMP = (0.0, 0.0, 1.0)
ALBEDO = 0.5
FLOOR_HALF = 2.0


def lamp(centre=LAMP, radius=LAMP_RADIUS):
    """A black Lambertian sphere of flux FLUX."""
    material = ('<material type="generic" name="lamp"><bsdf type="black" name="bsdf"/><emitter type="lambertian" '
                f'name="emitter" metric="custom" quantity="lumflux" value="{FLUX}"/></material>')
    return material + sd.sphere("lamp", radius) + instance("lamp", "lamp", sd.vec(centre))


def floor(albedo, half=FLOOR_HALF):
    """A square floor at z = 0 facing up, of a Lambertian material "floor";
    its uv square covers it once (for light maps)."""
    material = f'<material type="generic" name="floor"><filtershader type="constant" name="diffuse" value="{albedo}"/>'
    material += '</material>'
    v = f"{-half} {-half} 0 {half} {-half} 0 {half} {half} 0 {-half} {half} 0"
    geometry = ('<geometry type="mesh" name="floor"><data>'
                f'<vertices>{v}</vertices><normals>0 0 1 0 0 1 0 0 1 0 0 1</normals>'
                '<numuvsets value="1"/><uvs>0 0 1 0 1 1 0 1</uvs><tris type="v">0 1 2 0 2 3</tris></data></geometry>')
    return material + geometry + instance("floor", "floor")


def point_irradiance(x, y, source=LAMP):
    """Irradiance on the floor at (x, y) from a point source of flux FLUX."""
    dx, dy, h = x - source[0], y - source[1], source[2]
    r2 = dx * dx + dy * dy + h * h
    return FLUX * h / np.sqrt(r2) / (4.0 * math.pi * r2)


def cell_means(function, centre, size, resolution, sub=16):
    """The means of a function of (x, y) over the resolution x resolution
    cells of the square of side `size` about `centre`, indexed [i, j] with i
    along +x and j along -y (the pixels of a view looking down with +y up)."""
    c = (np.arange(resolution * sub) + 0.5) / (resolution * sub) * size - size / 2
    x, y = np.meshgrid(centre[0] + c, centre[1] - c, indexing="ij")
    return function(x, y).reshape(resolution, sub, resolution, sub).mean(axis=(1, 3))


def rectangle_solid_angle(a, b, h):
    """Solid angle of the rectangle [-a, a] x [-b, b] seen from height h
    above its centre."""
    return 4.0 * math.asin(a * b / math.sqrt((a * a + h * h) * (b * b + h * h)))


# The views of the lit floor: (instrument, quantity, block of pixels per
# region, the expected region values). The camera looks at the floor beside
# the lamp, which it must not see.
VIEW_SIZE, VIEW_RESOLUTION = 1.0, 4
CAMERA_CENTRE = (0.9, 0.0)
SMALL_LIGHT_VIEWS = {
    "irradiance on the floor": (
        view("irradorthoview", (0, 0), 2 * VIEW_SIZE, VIEW_RESOLUTION),
        IRRADIANCE, 1, lambda: cell_means(point_irradiance, (0, 0), 2 * VIEW_SIZE, VIEW_RESOLUTION)),
    "radiance of the floor": (
        view("orthocam", CAMERA_CENTRE, VIEW_SIZE, VIEW_RESOLUTION, height=2.0),
        RADIANCE, 1,
        lambda: ALBEDO / math.pi * cell_means(point_irradiance, CAMERA_CENTRE, VIEW_SIZE, VIEW_RESOLUTION)),
    # The light map's mean over its pixels: the flux on the floor over its
    # area.
    "light map of the floor": (
        '<instrument type="lightmap" name="cam" material="floor" xresolution="4" yresolution="4"/>',
        SENSOR_IRRADIANCE, VIEW_RESOLUTION,
        lambda: np.array([FLUX * rectangle_solid_angle(FLOOR_HALF, FLOOR_HALF, LAMP[2]) / (4.0 * math.pi)
                          / (2 * FLOOR_HALF) ** 2])),
}


# The bidirectional tracer's per-seed readings of the floor's irradiance in
# a pixel spread about ten times the path tracer's (1-1.6 per mille against
# 0.1, measured over 60 seeds, which read as one normal spread about the
# expected values). From seven seeds that spread is itself poorly known, and
# a fixed set of seeds that happens to agree closely reads many standard
# errors off: seeds 1-7 in the corner pixel read +1.5 to +2 per mille, 4 to
# 11 of their own standard errors depending on each run's sample count. Its
# renderings take twice the seeds.
BIDIRECTIONAL_SMALL_LIGHT_SEEDS = SEEDS + tuple(range(SEEDS[-1] + 1, SEEDS[-1] + 1 + len(SEEDS)))


def small_light(view, tracer):
    instrument, quantity, block, _ = SMALL_LIGHT_VIEWS[view]
    scene = document(floor(ALBEDO) + lamp(), instrument, BLACK_SKY, tracer, resolution=VIEW_RESOLUTION)
    seeds = BIDIRECTIONAL_SMALL_LIGHT_SEEDS if tracer == "bidirectional" else SEEDS
    return region_means(seed_images(scene, quantity, Y, seeds), block)


# Every tracer on the irradiance; the bidirectional tracer also through the
# camera on the diffuse floor and the light map (which its light paths hit
# themselves).
SMALL_LIGHT_CASES = ([("irradiance on the floor", t) for t in TRACERS] +
                     [(v, "bidirectional") for v in ("radiance of the floor", "light map of the floor")
                      if "bidirectional" in TRACERS])


@pytest.mark.parametrize("view,tracer", SMALL_LIGHT_CASES)
def test_small_light_follows_the_inverse_square_law(view, tracer):
    expect_regions_physical(small_light(view, tracer), SMALL_LIGHT_VIEWS[view][3](), is_metropolis(tracer))


# ---------------------------------------------------------------------------
# A caustic


N_GLASS = 1.5
BALL_RADIUS, BALL = 0.25, (0.0, 0.0, 0.5)
# The paraxial image of the lamp by the ball falls on the floor: 1 / v =
# 2 (n - 1) / (n R) - 1 / s, s = 1.5 and v = 0.5 from the ball's centre.
CAUSTIC_LAMP, CAUSTIC_LAMP_RADIUS = (0.0, 0.0, 2.0), 0.05
CAUSTIC_VIEW = 1.0
# The sanitizer build compares the quarters of the view (the path tracer
# needs as many samples in a region of any size, caustic_min_spp).
CAUSTIC_RESOLUTION, CAUSTIC_BLOCK = (4, 2) if QUICK else (8, 2)


def glass_ball():
    medium = ('<medium type="simple" name="glass"><dielectricfunc type="na" name="dielectricfunc">'
              f'<spectrum type="uniform" name="n" value="{N_GLASS}"/><spectrum type="uniform" name="a" value="0"/>'
              '</dielectricfunc></medium>')
    material = ('<material type="generic" name="glass"><bsdf type="refractive" name="bsdf"/>'
                '<medium type="linked" name="bulk" target="glass"/></material>')
    return medium + material + sd.sphere("ball", BALL_RADIUS) + instance("ball", "glass", sd.vec(BALL))


# The path tracer finds the lamp's light through the ball only where a
# floor point's sampled direction happens to meet the lamp's image in the
# ball (its shadow rays stop at the glass). Each such path adds to its
# region's mean a quantum of the lamp's exitance times the ball's
# transmission T over the region's samples n, FLUX T / (4 pi r^2 n), and a
# rendering holds a Poisson number of them. On the regions away from the
# focus that light is rare: a corner region, where it is 0.5 of 18.4, took
# about one such path a rendering at 16000 samples a pixel, and read 17.94
# (none) or 18.5 (one), so that seven seeds that all missed it agreed
# within 0.005 on a reading 0.5 low. The path tracer's renderings of the
# caustic that the other tracers' regions are held to go on until such a
# region holds some eight of them on average: their count's spread is then
# what the seeds' spread measures. (The flux on the whole view gathers the
# paths of every region and keeps the usual sample counts.) The sanitizer
# build, where a sample costs several times as much, takes four on average: a
# rendering without one 2 % of the time, and seven renderings' count then
# about normal.
CAUSTIC_PATHS, CAUSTIC_SHARE = (4.0 if QUICK else 8.0), 0.5


def caustic_min_spp():
    """Samples per pixel for CAUSTIC_PATHS paths through the ball into a
    region whose irradiance through the ball is CAUSTIC_SHARE (T = 1, so
    that it errs on the long side)."""
    quantum = FLUX / (4.0 * math.pi * CAUSTIC_LAMP_RADIUS ** 2)
    return CAUSTIC_PATHS * quantum / CAUSTIC_SHARE / CAUSTIC_BLOCK ** 2


def caustic(tracer, albedo, min_spp=MIN_SPP, seeds=SEEDS):
    instrument = view("irradorthoview", (0, 0), CAUSTIC_VIEW, CAUSTIC_RESOLUTION)
    body = floor(albedo) + lamp(CAUSTIC_LAMP, CAUSTIC_LAMP_RADIUS) + glass_ball()
    return seed_images(document(body, instrument, BLACK_SKY, tracer, resolution=CAUSTIC_RESOLUTION), IRRADIANCE, Y,
                       seeds, min_spp)


# The path tracer's Metropolis chain finds the light through the ball only
# by large steps that meet the lamp's image in it, and then stays on it a
# long while: one rendering's means of the regions under the ball spread
# skewed, most seeds low and a few far high. Measured over 32 seeds: at some
# 2000 samples a pixel (a one-second rendering on a loaded machine) they
# read 36 % low on average, and seven-seed Student bounds failed in one draw
# of the seeds in eleven (at 30000, one in three hundred); at 17000, 16 %
# low. From 25000 on (median 30000) one rendering's region means spread by
# 41 % of the value under the ball (skewness up to 0.9) and by up to 18 %
# elsewhere (skewness up to 2.4), and their mean lies within the error of
# 32 seeds (+2 +- 5 % under the ball); chains of 250000 to 500000 samples a
# pixel still read 4 % low there (-4.1 +- 0.9 % over 39 seeds), which
# this check cannot resolve; a camera's view of the same floor's radiance
# reads right at that length (+0.7 +- 0.9 % over 31 seeds). Its
# renderings go on to 25000 samples a pixel whatever the machine's load,
# take twice the seeds, and hold each region's error to at least that
# measured spread (rounded up) over their count.
PATH_METROPOLIS_CAUSTIC_SPP = 25000.0
PATH_METROPOLIS_CAUSTIC_SEEDS = BIDIRECTIONAL_SMALL_LIGHT_SEEDS
PATH_METROPOLIS_CAUSTIC_SPREAD = (0.45, 0.2)  # relative: under the ball, elsewhere


def caustic_spreads(reference):
    """The path tracer's Metropolis chain's spreads of one rendering's region
    means, from the reference's (seeds, regions) means: the regions of the
    middle of the view lie under the ball."""
    n = CAUSTIC_RESOLUTION // CAUSTIC_BLOCK
    i, j = np.divmod(np.arange(n * n), n)
    under = (np.minimum(i, n - 1 - i) >= n // 4) & (np.minimum(j, n - 1 - j) >= n // 4)
    under_ball, elsewhere = PATH_METROPOLIS_CAUSTIC_SPREAD
    return np.where(under, under_ball, elsewhere) * reference.mean(axis=0)


def fresnel(cos_i, n):
    """Unpolarised parts (Rs, Rp) of light entering index n at cos_i."""
    sin_t = np.sqrt(1.0 - cos_i ** 2) / n
    cos_t = np.sqrt(1.0 - sin_t ** 2)
    rs = ((cos_i - n * cos_t) / (cos_i + n * cos_t)) ** 2
    rp = ((n * cos_i - cos_t) / (n * cos_i + cos_t)) ** 2
    return rs, rp


def refract(d, n, eta):
    """Direction d refracted at a surface of normal n (against d), eta the
    ratio of the indices (from over to)."""
    cos_i = -np.sum(d * n, axis=-1, keepdims=True)
    cos_t = np.sqrt(np.maximum(0.0, 1.0 - eta * eta * (1.0 - cos_i ** 2)))
    return eta * d + (eta * cos_i - cos_t) * n


def flux_through_ball_on_square(half, orders=12, n_mu=1500, n_phi=128):
    """The flux that a point source of flux FLUX at CAUSTIC_LAMP sends onto
    the square [-half, half]^2 of the floor past and through the glass ball:
    straight, reflected off the ball, and out of the ball after k internal
    reflections (weight (1 - R)^2 R^k per polarisation; a sphere keeps the
    plane of incidence, so s and p never mix). Directions of equal solid
    angle, finer in the cone that meets the ball."""
    o = np.asarray(CAUSTIC_LAMP, dtype=float)
    c = np.asarray(BALL, dtype=float)
    cone = math.sqrt(1.0 - (BALL_RADIUS / (o[2] - c[2])) ** 2)  # cosine of the ball's half angle

    def directions(mu0, mu1, n_mu, n_phi):
        mu = mu0 + (np.arange(n_mu) + 0.5) / n_mu * (mu1 - mu0)
        phi = (np.arange(n_phi) + 0.5) / n_phi * 2 * math.pi
        mu, phi = np.meshgrid(mu, phi, indexing="ij")
        s = np.sqrt(1.0 - mu ** 2)
        d = np.stack([s * np.cos(phi), s * np.sin(phi), -mu], axis=-1).reshape(-1, 3)
        return d, np.full(len(d), FLUX / (4.0 * math.pi) * (mu1 - mu0) * 2.0 * math.pi / (n_mu * n_phi))

    def on_square(p, e, energy):
        down = e[:, 2] < 0.0
        t = np.where(down, -p[:, 2] / np.where(down, e[:, 2], -1.0), 0.0)
        hit = p + e * t[:, None]
        inside = down & (np.abs(hit[:, 0]) <= half) & (np.abs(hit[:, 1]) <= half)
        return float(np.sum(energy[inside]))

    # Straight down past the ball, and into it.
    d, w = directions(0.0, cone, 1000, n_phi)
    total = on_square(np.broadcast_to(o, d.shape), d, w)
    d, w = directions(cone, 1.0, n_mu, n_phi)
    oc = o - c
    b = d @ oc
    disc = b * b - (oc @ oc - BALL_RADIUS ** 2)
    hits = disc > 0.0
    total += on_square(np.broadcast_to(o, d[~hits].shape), d[~hits], w[~hits])
    d, w = d[hits], w[hits]
    p = o + d * (-b[hits] - np.sqrt(disc[hits]))[:, None]
    normal = (p - c) / BALL_RADIUS
    cos_i = -np.sum(d * normal, axis=1)
    rs, rp = fresnel(cos_i, N_GLASS)
    total += on_square(p, d + 2.0 * cos_i[:, None] * normal, w * 0.5 * (rs + rp))
    inside = refract(d, normal, 1.0 / N_GLASS)
    for k in range(orders):  # rays that graze the ball carry no weight by then
        # Along the chord to the next point of the surface.
        p = p + inside * (-2.0 * np.sum(inside * (p - c), axis=1))[:, None]
        normal = (p - c) / BALL_RADIUS
        out = refract(inside, -normal, N_GLASS)
        total += on_square(p, out, w * 0.5 * ((1 - rs) ** 2 * rs ** k + (1 - rp) ** 2 * rp ** k))
        inside = inside - 2.0 * np.sum(inside * normal, axis=1)[:, None] * normal
    return total


@pytest.mark.parametrize("tracer", OTHERS)
def test_caustic_regions_agree_with_the_path_tracer(tracer):
    reference = region_means(caustic("path", ALBEDO, caustic_min_spp()), CAUSTIC_BLOCK)
    if tracer == "path+metropolis":
        measured = caustic(tracer, ALBEDO, PATH_METROPOLIS_CAUSTIC_SPP, PATH_METROPOLIS_CAUSTIC_SEEDS)
        expect_regions_agree(region_means(measured, CAUSTIC_BLOCK), reference, True, caustic_spreads(reference))
    else:
        expect_regions_agree(region_means(caustic(tracer, ALBEDO), CAUSTIC_BLOCK), reference, is_metropolis(tracer))


@pytest.mark.parametrize("tracer", [t for t in ("path", "bidirectional") if t in TRACERS])
def test_caustic_keeps_the_flux_geometric_optics_gives(tracer):
    """The flux on the viewed square of a black floor, within the error of the
    light's size (it is no point: its rays meet the ball at a spread of
    angles) and of the quadrature."""
    flux = caustic(tracer, 0.0).mean(axis=(1, 2)) * CAUSTIC_VIEW ** 2
    with np.errstate(all="ignore"):
        expected = flux_through_ball_on_square(CAUSTIC_VIEW / 2)
    m = Measurement(flux, is_metropolis(tracer))
    assert abs(m.mean / expected - 1.0) < 0.01 + 6.0 * m.error / expected, f"{m} against {expected:.6g}"


# ---------------------------------------------------------------------------
# A Dirac emitter


EXITANCE, BEAM_HALF = 500.0, 0.25


BEAMS = {
    # emitter: its type and attributes
    "dirac": 'type="dirac"',
    "gaussian of spread 0": 'type="gaussian" stddev="0"',
}


def beam(kind):
    """A square facing down at height 1 whose light leaves along its normal
    only, of exitance EXITANCE."""
    material = (f'<material type="generic" name="beam"><bsdf type="black" name="bsdf"/><emitter {BEAMS[kind]} '
                f'name="emitter" metric="custom" quantity="lumemit" value="{EXITANCE}"/></material>')
    return material + square("beam", 1.0, BEAM_HALF, up=False) + instance("beam", "beam")


def unreachable_warnings(result):
    return [text for _, text, kind in result.renderer_messages
            if kind == gable.messageType.Warning and 'material "beam"' in text and "path tracer" in text]


DIRAC_CASES = {
    # tracer: whether it reaches the beam
    "path": False,
    "bidirectional": True,
    "path+metropolis": False,
    "bidirectional+metropolis": True,
}
SIDE_LAMP = (3.0, 0.0, 1.0)


@pytest.mark.parametrize("kind", BEAMS)
@pytest.mark.parametrize("tracer", [t for t in DIRAC_CASES if t in TRACERS])
def test_dirac_emitter_lights_light_paths_and_the_path_tracer_says_it_cannot(tracer, kind):
    """The floor under the beam reads its exitance where the tracer reaches
    it, and only the light of a second lamp beside it (which also keeps the
    Metropolis loops going) where the tracer cannot, which is told once."""
    instrument = view("irradorthoview", (0, 0), 2 * BEAM_HALF, 2)
    scene = document(floor(0.0) + beam(kind) + lamp(SIDE_LAMP), instrument, BLACK_SKY, tracer, resolution=2)
    # A Metropolis chain owes its start a bias that only its length wears
    # down: held to the samples of its first second, a loaded machine gave
    # the sanitizer build's chain some 10^4 a pixel, and the beam read 4 to
    # 7.5 % low. It goes on to 10^5 samples a pixel in the sanitizer build
    # and 2 * 10^5 in the release build: the chain's weights leave the beam's
    # reading a spread of 1.2 % and 0.9 % there (2 % at 5 * 10^4).
    result = sd.render(scene, (100000 if sd.QUICK else 200000) if is_metropolis(tracer) else sd.spp(64))
    side = float(cell_means(functools.partial(point_irradiance, source=SIDE_LAMP), (0, 0), 2 * BEAM_HALF, 1)[0, 0])
    measured = float(result.channel("Y", IRRADIANCE).mean())
    warnings = unreachable_warnings(result)
    if DIRAC_CASES[tracer]:
        # Light paths land straight below the beam: next to no noise but
        # that of a Metropolis chain's weights.
        tolerance = (0.06 if sd.QUICK else 0.05) if is_metropolis(tracer) else 0.01
        assert abs(measured / (EXITANCE + side) - 1.0) < tolerance, (measured, EXITANCE + side)
        assert warnings == [], result.renderer_messages
    else:
        assert abs(measured / side - 1.0) < 0.25, (measured, side)
        assert len(warnings) == 1, result.renderer_messages
