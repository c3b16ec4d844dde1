"""Every BSDF type a user can put on a surface, in a furnace (a uniform sky
of radiance 1) and against physics: a lossless BSDF reads 1, an absorbing
one its directional albedo where that has a closed form, none reads above
1, no pixel is negative or not finite, and the path and bidirectional
tracers agree.

The BSDFs are square tiles of one plane, each its own material, seen by an
orthographic camera at normal incidence and at 60 degrees: tiles of one
plane never see one another, so every tile reads what its BSDF sends back
of the sky at that angle. The dielectrics that bend light into a medium
are glass spheres of their own. Tabulated BSDFs are filled from the
closed form of a Lambertian surface."""

import functools
import math
import re
import threading

import numpy as np
import pytest

from lyric import gable
import scenedoc as sd
from transportcheck import (FURNACE, LOCK_REFUSAL, SEEDS, Measurement, expect_agreement, expect_physical, instance,
                            ortho, quad, render, rendering, two_sided_t)

RADIANCE = gable.Raw.quantity.SceneRadiance
TRACERS = ("path", "bidirectional")
# The sanitizer build prepares the tables many times slower: one angle
# there, the oblique one.
ANGLES = (60,) if sd.QUICK else (0, 60)


# --- BSDF elements -------------------------------------------------------


def const(name, value):
    return f'<filtershader type="constant" name="{name}" value="{value}"/>'


def uniform(name, value):
    return f'<spectrum type="uniform" name="{name}" value="{value}"/>'


def scalar(name, value):
    return f'<scalarshader type="uniform" name="{name}" value="{value}"/>'


def bsdf(kind, children="", name="bsdf", **attrs):
    a = "".join(f' {k}="{v}"' for k, v in attrs.items())
    return f'<bsdf type="{kind}" name="{name}"{a}>{children}</bsdf>'


def lambert(rho, name="bsdf"):
    return bsdf("lambertian", const("diffuse", rho), name)


def simple_law(r0):
    return f'<intlaw type="simple" name="intlaw" r0="{r0}"/>'


def mirror(r0, name="bsdf"):
    """A smooth mirror of Schlick reflectance with r0 at normal incidence."""
    return bsdf("reflective", simple_law(r0) + phong_roughness(1e6), name)


def phong_roughness(exponent):
    return f'<roughness type="phong" name="roughness">{scalar("exponent", exponent)}</roughness>'


def schlick(r0):
    return lambda c: r0 + (1.0 - r0) * (1.0 - c) ** 5


def table_rows(name, values):
    return f'<param name="{name}" type="list">' + "".join(f'<row {name}="{v!r}"/>' for v in values) + "</param>"


def lambertian_simpleiso(rho):
    """A simple isotropic table of rho / pi on a grid of polar angles."""
    angles = [0.0, 30.0, 60.0, 90.0]
    values = [rho / math.pi] * (len(angles) ** 2)
    return bsdf("simpleisotable", table_rows("theta_in", angles) + table_rows("theta_out", angles) +
                table_rows("values", values) + uniform("primary0", 1.0), num_phi_out=1, phi_out_sym=1)


# A coarse igloo of 13 patches: rings bounded at 0, 30, 60 and 90 degrees.
IGLOO_THETA = [0, 30, 60, 90]
IGLOO_PHI = [1, 4, 8]


def lambertian_igloo(rho):
    """An igloo matrix whose every pair of patches reflects rho / pi on
    both sides, nothing transmitted."""
    n = sum(IGLOO_PHI)
    return bsdf("igloomatrix", table_rows("theta", IGLOO_THETA) + table_rows("numphi", IGLOO_PHI) +
                table_rows("brdf_front", [rho / math.pi] * (n * n)) +
                table_rows("brdf_back", [rho / math.pi] * (n * n)) + table_rows("btdf", [0.0] * (n * n)) +
                uniform("primary0", 1.0))


def lambertian_rusinkiewicz(rho):
    """A Rusinkiewicz table of rho / pi."""
    theta = [0.0, 30.0, 60.0, 90.0]
    return bsdf("rusinkiewicztable", table_rows("theta_h", theta) +
                table_rows("num_phi_h", [1] * len(theta)) + table_rows("num_phi_d", [1] * len(theta)) +
                table_rows("values", [rho / math.pi] * (len(theta) ** 2)) + uniform("primary0", 1.0))


def mono32f(name, w, h, values):
    return (f'<image type="inline" name="{name}" format="mono32f" width="{w}" height="{h}">'
            f'{" ".join(repr(float(v)) for v in values)}</image>')


def equisolid_image(name, n_theta, size, value):
    """Equisolid sub-images of size x size over the orthographic disc: the
    value inside the disc, zero outside."""
    values = []
    for y in range(n_theta * size):
        for x in range(size):
            ox, oy = 2.0 * x / (size - 1) - 1.0, 2.0 * (y % size) / (size - 1) - 1.0
            values.append(value if ox * ox + oy * oy <= 1.0 else 0.0)
    return mono32f(name, size, n_theta * size, values)


def lambertian_equisolid(rho):
    """Three incident rows of rho / pi over the whole square of each
    sub-image (the corners past the disc are never looked up)."""
    return bsdf("equisolidtable", mono32f("r1", 16, 48, [rho / math.pi] * (16 * 48)), numthetai=3, numphii=1)


def lambertian_isomap(rho):
    """Orthographic pictures of a surface of rho / pi lit at four angles."""
    angles = [0, 30, 60, 80]
    images = "".join(mono32f(f"map{k}", 21, 21, [rho / math.pi] * (21 * 21)) for k in range(len(angles)))
    rows = "".join(f'<row theta="{a}"/>' for a in angles)
    return bsdf("isomap", images + f'<param name="thetas" type="list">{rows}</param>')


def constant_lobe(value):
    """An angular spectrum of `value` at every angle to the mirror direction
    and every wavelength: a lobe of value / pi, a Lambertian reflector."""
    return (f'<avspectrum type="table" name="lobe" numwl="2" interp="angle">3e-7 9e-7 0 {value} {value} '
            f'180 {value} {value}</avspectrum>')


def sparkles():
    """Glitter over a white Lambertian base: Beckmann particles of
    roughness 0.2 and 0.4."""
    return bsdf("sparklify", lambert(1.0, "average") + '<param name="roughness" type="list">'
                '<row angle="0.2" value="1"/><row angle="0.4" value="1"/></param>', density=100)


BLEND_A, BLEND_B, BLEND_V = 0.9, 0.3, 0.25

# name: (BSDF element, directional albedo as a function of the cosine of
# incidence, or None where it has no closed form; 1 for a lossless one)
CASES = {
    "lambertian white": (lambert(1.0), lambda c: 1.0),
    "lambertian 0.4": (lambert(0.4), lambda c: 0.4),
    "lambertian_transmitter": (bsdf("lambertian_transmitter", const("diffuse", 0.6)), lambda c: 0.6),
    # Oren-Nayar of roughness 0 is Lambert's law (sampled uniformly).
    "oren_nayar sigma 0": (bsdf("oren_nayar", const("diffuse", 0.7) + scalar("sigma", 0.0)), lambda c: 0.7),
    "oren_nayar sigma 0.5": (bsdf("oren_nayar", const("diffuse", 1.0) + scalar("sigma", 0.5)), None),
    # Flat spectra: (1 - c a) d of the substrate plus Q c a re-emitted.
    "fluo_lambertian lossless": (bsdf("fluo_lambertian", uniform("absorption", 0.5) + uniform("emission", 1.0) +
                                      uniform("diffusion", 1.0), quantumYield=1, concentrationParameter=1),
                                 lambda c: 1.0),
    "fluo_lambertian": (bsdf("fluo_lambertian", uniform("absorption", 0.5) + uniform("emission", 1.0) +
                             uniform("diffusion", 0.8), quantumYield=0.6, concentrationParameter=1),
                        lambda c: 0.5 * 0.8 + 0.6 * 0.5),
    "fluo_oren_nayar": (bsdf("fluo_oren_nayar", uniform("absorption", 0.5) + uniform("emission", 1.0) +
                             const("diffuse", 0.8) + scalar("sigma", 0.3), quantumYield=0.6,
                             concentrationParameter=1), None),
    "null": (bsdf("null"), lambda c: 1.0),
    "black": (bsdf("black"), lambda c: 0.0),
    "doublesided": (bsdf("doublesided", lambert(0.5, "front") + lambert(1.0, "back")), lambda c: 0.5),
    "phong": (bsdf("phong", const("diffuse", 0.5) + const("specular", 1.0) + scalar("exponent", 50), ior=1.5),
              None),
    "glossy": (bsdf("glossy", const("diffuse", 1.0) + phong_roughness(100)), None),
    "reflective mirror r0 1": (mirror(1.0), lambda c: 1.0),
    "reflective mirror r0 0.2": (mirror(0.2), schlick(0.2)),
    # Light its lobe sends below the surface is folded back up.
    "reflective rough": (bsdf("reflective", simple_law(1.0) + phong_roughness(20)), lambda c: 1.0),
    "lobe": (bsdf("lobe", constant_lobe(0.7)), lambda c: 0.7),
    # A white base under a clear coat: what the coat reflects inside goes
    # back to the base, and out in the end.
    "coateddiffuse white": (bsdf("coateddiffuse", '<filtershader type="uniform" name="diffuse">' +
                                 uniform("spectrum", 1.0) + "</filtershader>"), lambda c: 1.0),
    "coateddiffuse": (bsdf("coateddiffuse", '<filtershader type="uniform" name="diffuse">' + uniform("spectrum", 0.8)
                           + "</filtershader>"), None),
    "carpaint": (bsdf("carpaint"), None),
    "blend": (bsdf("blend", lambert(BLEND_A, "bsdf1") + lambert(BLEND_B, "bsdf2") + scalar("blend", BLEND_V)),
              lambda c: (1 - BLEND_V) * BLEND_A + BLEND_V * BLEND_B),
    "additive": (bsdf("additive", lambert(0.3, "a") + lambert(0.5, "b")), lambda c: 0.8),
    # No medium on either side: a thin sheet that mirrors or lets through.
    "specular sheet": (bsdf("specular", simple_law(0.3)), lambda c: 1.0),
    "switch": (bsdf("switch", lambert(0.2, "a") + lambert(0.6, "b") + scalar("switch", 0.75)), lambda c: 0.6),
    "velvet": (bsdf("velvet", const("diffuse", 1.0)), None),
    # A white mirror whose map spreads light evenly over a small window
    # about the mirror direction, wider for longer wavelengths.
    "reflective_diffraction_map": (bsdf("reflective_diffraction_map", simple_law(1.0) +
                                        mono32f("map", 8, 8, [1.0] * 64), theta_max=10), None),
    "sparklify": (sparkles(), None),
    "linked": (bsdf("linked", target="sharedbsdf"), lambda c: 0.45),
    "simpleisotable": (lambertian_simpleiso(0.6), lambda c: 0.6),
    "igloomatrix": (lambertian_igloo(0.6), lambda c: 0.6),
    "rusinkiewicztable": (lambertian_rusinkiewicz(0.6), lambda c: 0.6),
    "equisolidtable": (lambertian_equisolid(0.6), lambda c: 0.6),
    "isomap": (lambertian_isomap(0.6), lambda c: 0.6),
}
# The target of the linked BSDF.
SHARED = lambert(0.45, "sharedbsdf")


# --- the plane of tiles ----------------------------------------------------

COLUMNS = 6
PIXELS = 6  # per tile side; the outer ring of pixels is left out


def tile_scene(elements, angle):
    """The document of one tile per BSDF element in a plane, seen at `angle`
    from its normal; the tiles are stretched along y so that each covers
    PIXELS x PIXELS pixels."""
    rows = -(-len(elements) // COLUMNS)
    c, s = math.cos(math.radians(angle)), math.sin(math.radians(angle))
    width, height = 1.0, 1.0 / c
    side = max(COLUMNS, rows)
    body = []
    for k, element in enumerate(elements):
        i, j = k % COLUMNS, k // COLUMNS
        x0, y0 = (i - side / 2) * width, (j - side / 2) * height
        corners = [(x0, y0, 0), (x0 + width, y0, 0), (x0 + width, y0 + height, 0), (x0, y0 + height, 0)]
        body.append(f'<material type="generic" name="m{k}">{element}</material>')
        body.append(quad(f"g{k}", corners, (0, 0, 1)) + instance(f"g{k}", f"m{k}"))
    # The view's plane lies beyond the near end of the plane of tiles (an
    # orthographic view's rays start on it): side tan(angle) / 2 from the
    # origin along the view.
    d = 10.0 + side * s / c
    cam = (f'<instrument type="orthocam" name="cam" pos="0 {-d * s!r} {d * c!r}" forwards="0 {s!r} {-c!r}" '
           f'up="0 {c!r} {s!r}" width="{side * width}" height="{side * width}" xresolution="{side * PIXELS}" '
           f'yresolution="{side * PIXELS}" pixelfilter="box"><sensor type="energy" name="sensor"/></instrument>')
    return "\n".join(body), cam, side * PIXELS


def tile_document(elements, angle, tracer):
    body, cam, resolution = tile_scene(elements, angle)
    return setup_document(SHARED + body, cam, resolution, tracer)


def setup_document(body, cam, resolution, tracer):
    depth = 1 if tracer == "path" else 16
    return f"""<?xml version="1.0"?><lyricroot version="{sd.VERSION}">
    {body}
    {cam}
    {FURNACE}
    <setup type="default" name="main" xresolution="{resolution}" yresolution="{resolution}"
           halttime="600" haltspp="100000000" lightpathdepth="{depth}" metropolis="false">
      <instrument type="linked" name="instrument" target="cam"/>
      <environment type="linked" name="environment" target="sky"/>
    </setup><prm defaultsetup="main"/></lyricroot>"""


def tile_pixels(image, k):
    """The inner pixels of tile k of a (width, height) image, whose rows
    run against the world's y (the ring of pixels at a tile's edge is left
    out, as its neighbour may show in it)."""
    i, j = k % COLUMNS, k // COLUMNS
    x, y = i * PIXELS, image.shape[1] - (j + 1) * PIXELS
    return image[x + 1:x + PIXELS - 1, y + 1:y + PIXELS - 1]


# The plane of tiles prepares every table and estimate of the cases (about
# half a second, several in the sanitizer build) at each rendering. Each seed
# renders for a while past that; the sanitizer build renders one seed to a
# sample count, whose pixels are the independent estimates (as in the
# furnace sample's test): the camera's box filter keeps each sample in its
# own pixel, where the default filter shares it with the neighbours and
# makes their scatter understate the error of their mean.
TILE_SEEDS = SEEDS[:1] if sd.QUICK else SEEDS
TILE_SECONDS = 1.2
TILE_MIN_SPP = 32
QUICK_SAMPLES = 12


class Images(list):
    """The images of renders, one per seed, with the Renderings they came
    from (none in the quick mode) and each one's weight sums per pixel over
    the image's samples per pixel."""

    def __init__(self, images, renderings=(), weights=()):
        super().__init__(images)
        self.renderings = list(renderings)
        self.weights = list(weights)


def renders(doc, seeds=TILE_SEEDS, seconds=TILE_SECONDS):
    """The radiance images of the document rendered once per seed (each
    for `seconds` or longer), and the messages the engine logged meanwhile
    (but the refusals of starts made while another rendering held the render
    lock, which are no word of these renderings)."""
    if sd.QUICK:
        result = sd.render(doc, QUICK_SAMPLES)
        return Images([result.pixels(RADIANCE)[:, :, 0].astype(np.float64)],
                      weights=[result.raw.metaPixels("spp").astype(np.float64) / result.spp]), result.messages
    messages = []
    gable.onMessage(lambda text, kind: messages.append((text, kind)))
    images, renderings, weights = [], [], []
    for seed in seeds:
        # A busy machine may leave a rendering few samples after its
        # preparation: it goes on until it has them.
        raw, record = rendering(doc, seed, min_spp=TILE_MIN_SPP, seconds=seconds)
        images.append(raw.pixels(RADIANCE)[:, :, 0].astype(np.float64))
        weights.append(raw.metaPixels("spp").astype(np.float64) / raw.SPP())
        renderings.append(record)
    return Images(images, renderings, weights), [(text, kind) for text, kind in messages if LOCK_REFUSAL not in text]


class Reading:
    """What a surface read: the Measurement of its per-seed means (with the
    Renderings of those seeds, where given) and all its pixels."""

    def __init__(self, per_seed, renderings=()):
        self.pixels = np.concatenate([p.ravel() for p in per_seed])
        self.measurement = Measurement([float(p.mean()) for p in per_seed] if len(per_seed) > 1 else self.pixels,
                                       renderings=renderings if len(per_seed) > 1 else ())


@functools.lru_cache(maxsize=None)
def tiles(angle, tracer):
    """Per case, its Reading in the plane of tiles; and the messages."""
    names = tuple(CASES)
    images, messages = renders(tile_document([CASES[n][0] for n in names], angle, tracer))
    return {n: Reading([tile_pixels(image, k) for image in images], images.renderings)
            for k, n in enumerate(names)}, messages


# --- glass spheres -----------------------------------------------------------

N_GLASS = 1.5
GLASS = ('<medium type="simple" name="glass"><dielectricfunc type="na" name="dielectricfunc">'
         f'{uniform("n", N_GLASS)}{uniform("a", 0)}</dielectricfunc></medium>')
SPHERES = {
    # name: (BSDF element, lossless)
    "specular glass": (bsdf("specular"), True),
    "refractive glass": (bsdf("refractive"), True),
    "rough refractive glass": (bsdf("refractive", phong_roughness(5)), False),
}
# The very rough sphere (Phong exponent 5) reads nearly 1 (0.999, its lobes
# folded back) with both tracers: the bidirectional one connects its light
# paths through the glass, which they enter and leave across the rough
# interface. Its bidirectional renderings are slow in the sanitizer build
# (about 20 s), which leaves it out.
SLOW_IN_SANITIZER = {"rough refractive glass"}


@functools.lru_cache(maxsize=None)
def sphere(case, tracer):
    """A glass sphere of radius 1 seen whole by an orthographic camera whose
    view (1.2 across) lies inside its outline: every pixel looks through
    the glass at the sky."""
    material = f'<material type="generic" name="glass">{SPHERES[case][0]}' \
               '<medium type="linked" name="bulk" target="glass"/></material>'
    body = GLASS + material + '<geometry type="sphere" name="ball" radius="1"/>' + instance("ball", "glass")
    cam = ortho("orthocam", "0 0 5", "0 0 -1", 1.2, resolution=8)
    doc = setup_document(body, cam, 8, tracer)
    # Quick to prepare: short renderings stopped after a while.
    seeds = SEEDS[:3] if sd.QUICK else SEEDS[:5]
    return Reading([render(doc, seed).pixels(RADIANCE)[:, :, 0].astype(np.float64) for seed in seeds])


# --- checks --------------------------------------------------------------------


def expect_sound(reading, label):
    """No pixel negative or not finite, and the mean not above 1 beyond its
    sampling error (a surface in a furnace of radiance 1 sends back at most
    what it receives)."""
    p = reading.pixels
    assert np.all(np.isfinite(p)), f"{label}: {np.sum(~np.isfinite(p))} pixels not finite"
    assert p.min() >= 0.0, f"{label}: a negative pixel {p.min()}"
    m = reading.measurement
    bound = 1.0 + two_sided_t(m.dof) * m.error + 2e-6
    assert m.mean <= bound, f"{label}: {m} above 1 (bound {bound:.6g})"


def expect_clean(messages, label):
    errors = [m for m, kind in messages if kind >= gable.messageType.Error]
    assert not errors, f"{label}: " + "".join(errors)


@pytest.mark.parametrize("tracer", TRACERS)
@pytest.mark.parametrize("angle", ANGLES)
def test_tiles_render_cleanly(angle, tracer):
    expect_clean(tiles(angle, tracer)[1], f"tiles at {angle} degrees, {tracer}")


@pytest.mark.skipif(sd.QUICK, reason="the quick mode renders through scenedoc, which waits for the lock itself")
def test_renderings_wait_for_the_render_lock_and_leave_its_refusals_out():
    """Started while another rendering holds the machine-wide render lock
    (another test process, on a busy machine), a seed's rendering starts
    again until it gets the lock; the refusals of its starts are no message
    of its own, which a check of clean renderings would fail on."""
    doc = tile_document([lambert(0.5)], 0, "path")
    with sd.holding_render_lock(doc.encode()) as holder:
        # The first starts of the seed's rendering are refused until the
        # holder stops.
        release = threading.Timer(1.0, holder.stop)
        release.start()
        try:
            images, messages = renders(doc, seeds=SEEDS[:1], seconds=0.3)
        finally:
            release.cancel()
    expect_clean(messages, "a rendering that waited for the lock")
    assert images.renderings[0].spp >= TILE_MIN_SPP
    reading = Reading([tile_pixels(image, 0) for image in images], images.renderings)
    assert abs(float(reading.pixels.mean()) - 0.5) < 0.05, reading.measurement


@pytest.mark.parametrize("tracer", TRACERS)
@pytest.mark.parametrize("angle", ANGLES)
@pytest.mark.parametrize("case", list(CASES))
def test_reads_its_albedo_and_conserves_energy(case, angle, tracer):
    expect_albedo(tiles(angle, tracer)[0][case], CASES[case][1], angle, f"{case} at {angle} degrees, {tracer}")


def expect_albedo(reading, albedo, angle, label, relative_floor=None):
    """A sound reading of the directional albedo albedo(cosine) at the angle
    (not checked where albedo is None or gives None), within
    `relative_floor` of it where one is given."""
    expect_sound(reading, label)
    expected = albedo(math.cos(math.radians(angle))) if albedo is not None else None
    if expected == 0.0:
        assert np.all(reading.pixels == 0.0), label
    elif expected is not None:
        expect_physical(reading.measurement, expected, relative_floor)


@pytest.mark.parametrize("angle", ANGLES)
@pytest.mark.parametrize("case", list(CASES))
def test_tracers_agree(case, angle):
    expect_agreement(tiles(angle, "bidirectional")[0][case].measurement, tiles(angle, "path")[0][case].measurement)


GRAZING = 70
GRAZING_ALBEDO = 0.3


@pytest.mark.parametrize("tracer", TRACERS)
def test_grazing_plane_reads_its_albedo_in_every_row(tracer):
    """A plane of Lambertian tiles seen at 70 degrees from its normal: every
    row of tiles, the far ones (some 16 m farther from the camera than the
    near ones) as the near ones, reads the albedo. The bidirectional tracer
    connects the points its light paths reach to the orthographic camera
    along the view direction; a connection that missed its point by the
    rounding of the point's projection onto the sensor met the plane short
    of the point at such an angle, the more the farther the point, and the
    far rows read several per cent low. How much was lost varied with the
    seed, which widens the spread of the seeds' means: a row is measured
    over its pixels, whose scatter bounds the error of their mean here more
    widely than the seeds' spread does (by about ten times for the path
    tracer)."""
    images, messages = renders(tile_document([lambert(GRAZING_ALBEDO)] * (COLUMNS * COLUMNS), GRAZING, tracer))
    expect_clean(messages, f"plane at {GRAZING} degrees, {tracer}")
    for row in range(COLUMNS):
        reading = Reading([np.concatenate([tile_pixels(image, row * COLUMNS + i).ravel() for i in range(COLUMNS)])
                           for image in images])
        expect_sound(reading, f"row {row}, {tracer}")
        expect_physical(Measurement(reading.pixels), GRAZING_ALBEDO)


@pytest.mark.parametrize("tracer", TRACERS)
@pytest.mark.parametrize("case", [c for c in SPHERES if not (sd.QUICK and c in SLOW_IN_SANITIZER)])
def test_glass_sphere(case, tracer):
    """A sphere of clear glass in the furnace: what enters leaves again,
    refracted or reflected (the radiance inside the glass scaled by n^2 and
    back), so a smooth one reads 1; a rough one loses what its lobes send
    where no microfacet returns it, never more."""
    reading = sphere(case, tracer)
    expect_sound(reading, f"{case}, {tracer}")
    if SPHERES[case][1]:
        expect_physical(reading.measurement, 1.0)
    if tracer != "path":
        expect_agreement(reading.measurement, sphere(case, "path").measurement)


# name: (BSDF element, text of the message that tells why, whether the
# rendering still goes on)
TOLD = {
    "lobe left at its defaults": (bsdf("lobe"), "reflects nothing", True),
    "sparklify without roughness rows": (bsdf("sparklify", lambert(1.0, "average"), density=100),
                                         "it renders black", True),
    "sparklify without density": (bsdf("sparklify", lambert(1.0, "average")), "has no particle density", False),
    "diffraction map without a map": (bsdf("reflective_diffraction_map", simple_law(1.0)),
                                      'has no "map" image', False),
    "table of the wrong size": (lambertian_simpleiso(0.6).replace(table_rows("theta_out", [0.0, 30.0, 60.0, 90.0]),
                                                                  table_rows("theta_out", [0.0, 90.0])),
                                "number of values (16) must match", False),
    # Mirrored half-vector azimuths need two cells on every ring, the one at
    # the normal as well; its half-vector density then cannot be prepared,
    # and the table must not render on without it.
    "Rusinkiewicz table mirrored over a single cell": (
        lambertian_rusinkiewicz(0.6).replace('<bsdf type="rusinkiewicztable" name="bsdf"',
                                             '<bsdf type="rusinkiewicztable" name="bsdf" phi_h_sym="-1"'),
        "half-vector grid (symmetry -1) cannot be prepared", False),
    # Pictures of a single pixel have no place on the disc of directions:
    # the map has nothing to be filled from.
    "isotropic map of one-pixel pictures": (
        bsdf("isomap", mono32f("map0", 1, 1, [0.2]) + mono32f("map1", 1, 1, [0.2]) +
             '<param name="thetas" type="list"><row theta="0"/><row theta="40"/></param>'),
        "hold no pixel inside the disc of directions", False),
}


@pytest.mark.parametrize("case", list(TOLD))
def test_black_or_refused_bsdfs_say_so(case):
    """A BSDF that cannot render, or renders black for lack of data, tells
    the host through the message callback; one that renders reads 0."""
    element, text, renders_on = TOLD[case]
    scene = tile_document([element], 0, "path")
    if renders_on:
        result = sd.render(scene, 1)
        assert any(text in m and kind >= gable.messageType.Warning for m, kind in result.messages), result.messages
        assert np.all(tile_pixels(result.pixels(RADIANCE)[:, :, 0], 0) == 0.0)
    else:
        with pytest.raises(sd.RenderFailed, match=re.escape(text)):
            sd.render(scene, 1)
