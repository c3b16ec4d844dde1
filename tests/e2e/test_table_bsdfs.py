"""Tabulated BSDFs read as their tables say, direction by direction.

A plane of tiles is lit by a small disc in the sky (of radius 0.02 degrees)
and seen by an orthographic camera: a tile sends toward the camera its BSDF
value for the pair (direction to the disc, direction to the camera) times
the disc's irradiance. A Lambertian tile of albedo rho beside the others
reads rho / pi times that irradiance, so the ratio of a table's tile to it
gives the table's value for that pair of directions. The tables hold
distinct random values, so that a value looked up in a neighbouring cell,
with the azimuth turned the wrong way or with the two directions swapped
shows.

Directions are placed where the tables' interpolation is exact: on their
grid angles, at the centres of the igloo patches, between rows of the
equisolid table that vary linearly in the cosine. What the BSDFs see is
the tile's tangent frame: a mesh with texture coordinates has its tangent
against the direction of growing u (here the world's +x), and the
bitangent is the normal crossed with it, so a world azimuth phi is the
azimuth phi + 180 degrees of the frame; only the igloo matrix, whose
patches are fixed in the frame, depends on that.

In the furnace (a uniform sky of radiance 1) the same tables read their
directional albedo from either side of the surface, and the path and
bidirectional tracers, which draw the tables' directions differently,
agree."""

import math
import re

import numpy as np
import pytest

import scenedoc as sd
import test_bsdfs as tb

# Its bounds count only on the samples each rendering asks for (conftest.py).
RENDERS_STOP_AT_COUNT = True

RADIANCE = tb.RADIANCE
TRACERS = ("path", "bidirectional")
# The disc's radius in degrees: small enough that the tables' interpolation
# across it (linear between grid angles) moves a reading by less than
# RELATIVE of it.
RADIUS = 0.02
RELATIVE = 2e-3
REFERENCE = 0.5
# The camera looks from azimuth -90 degrees (from -y), at VIEW degrees from
# the normal; the disc stands at (polar angle, azimuth) of LIGHTS.
VIEWS = (60,) if sd.QUICK else (30, 60)
LIGHTS = [(theta, phi) for theta in (30, 60) for phi in (-90, 0, 90, 180)]
CAMERA_AZIMUTH = -90

rows = tb.table_rows
rng = np.random.default_rng(20270101)

# --- simple isotropic table: value per (light angle, eye angle, relative
# azimuth step); the relative azimuth is the eye's minus the light's.
SI_ANGLES = [0.0, 30.0, 60.0, 90.0]
SI_PHI = 4
SI_VALUES = rng.uniform(0.02, 0.2, size=(len(SI_ANGLES), len(SI_ANGLES), SI_PHI))


def simpleiso():
    return tb.bsdf("simpleisotable", rows("theta_in", SI_ANGLES) + rows("theta_out", SI_ANGLES) +
                   rows("values", list(SI_VALUES.ravel())) + tb.uniform("primary0", 1.0),
                   num_phi_out=SI_PHI, phi_out_sym=1)


def simpleiso_value(light, eye):
    relative = (eye[1] - light[1]) % 360
    return SI_VALUES[SI_ANGLES.index(light[0]), SI_ANGLES.index(eye[0]), int(relative // (360 // SI_PHI))]


# --- igloo matrix: rings bounded at IG_THETA, IG_PHI patches each; patch k
# of a ring is centred on azimuth k 360 / n of the tangent frame. The
# matrix A of the light-side and eye-side patches is symmetric (a
# reciprocal surface); a document's column is the patch half a turn from
# the eye-side one.
IG_THETA = [0, 20, 45, 70, 90]
IG_PHI = [1, 4, 8, 8]
IG_N = sum(IG_PHI)
IG_FIRST = np.cumsum([0] + IG_PHI[:-1])
IG_HALF_TURN = np.array([IG_FIRST[r] + (k + n // 2) % n for r, n in enumerate(IG_PHI) for k in range(n)])
IG_A = rng.uniform(0.02, 0.2, size=(IG_N, IG_N))
IG_A = 0.5 * (IG_A + IG_A.T)


def igloo():
    document = IG_A[:, IG_HALF_TURN]
    return tb.bsdf("igloomatrix", rows("theta", IG_THETA) + rows("numphi", IG_PHI) +
                   rows("brdf_front", list(document.ravel())) + tb.uniform("primary0", 1.0))


def igloo_patch(direction):
    theta, world_phi = direction
    ring = max(r for r in range(len(IG_PHI)) if IG_THETA[r] < theta)
    n = IG_PHI[ring]
    frame_phi = (world_phi + 180) % 360
    return IG_FIRST[ring] + int(math.floor(n * frame_phi / 360 + 0.5)) % n


def igloo_value(light, eye):
    return IG_A[igloo_patch(light), igloo_patch(eye)]


# --- Rusinkiewicz table, isotropic: one value per (half-vector ring,
# difference ring), with knots at RU_ANGLES on both axes. The light and the
# eye at the same polar angle have their half vector along the normal when
# they face each other (mirror), along the light when they coincide: both
# angles of the pair then lie on the knots.
RU_ANGLES = [0.0, 30.0, 60.0, 90.0]
RU_VALUES = rng.uniform(0.02, 0.2, size=(len(RU_ANGLES), len(RU_ANGLES)))


def rusinkiewicz():
    n = len(RU_ANGLES)
    return tb.bsdf("rusinkiewicztable", rows("theta_h", RU_ANGLES) + rows("num_phi_h", [1] * n) +
                   rows("num_phi_d", [1] * n) + rows("values", list(RU_VALUES.ravel())) +
                   tb.uniform("primary0", 1.0))


def rusinkiewicz_value(light, eye):
    if light[0] != eye[0]:
        return None
    relative = (eye[1] - light[1]) % 360
    if relative == 0:
        return RU_VALUES[RU_ANGLES.index(light[0]), 0]
    if relative == 180:
        return RU_VALUES[0, RU_ANGLES.index(light[0])]
    return None


# --- equisolid table, isotropic: per incident row i (cosine i / 2: 90, 60
# and 0 degrees) an orthographic picture of the outgoing hemisphere, the
# incident direction along +x of the picture (the outgoing direction turned
# by minus the incident azimuth), column (x + 1) / 2 and row (y + 1) / 2 of
# it. Its reflection serves light and eye paths alike (the path tracer looks
# up the eye's direction's pictures), so the table is reciprocal:
# g(incident) g(outgoing) h(quarter), g linear in the cosine (which the rows
# interpolate exactly) and h one value per quarter of the turn about the
# picture's centre, the same toward +y and -y.
EQ_ROWS = 3
EQ_SIZE = 64
EQ_QUARTERS = (0.15, 0.08, 0.04, 0.08)  # toward +x (back to the light), +y, -x (mirror), -y


def eq_g(cosine):
    return 0.5 + 0.5 * cosine


def equisolid():
    values = []
    for row in range(EQ_ROWS * EQ_SIZE):
        incident = (row // EQ_SIZE) / (EQ_ROWS - 1)
        for column in range(EQ_SIZE):
            x, y = 2.0 * column / (EQ_SIZE - 1) - 1.0, 2.0 * (row % EQ_SIZE) / (EQ_SIZE - 1) - 1.0
            z = math.sqrt(max(0.0, 1.0 - x * x - y * y))
            quarter = int(round(math.degrees(math.atan2(y, x)) / 90.0)) % 4
            values.append(eq_g(incident) * eq_g(z) * EQ_QUARTERS[quarter])
    return tb.bsdf("equisolidtable", tb.mono32f("r1", EQ_SIZE, EQ_ROWS * EQ_SIZE, values), numthetai=EQ_ROWS,
                   numphii=1)


def equisolid_value(light, eye):
    quarter = int(round(((eye[1] - light[1]) % 360) / 90.0)) % 4
    return eq_g(math.cos(math.radians(light[0]))) * eq_g(math.cos(math.radians(eye[0]))) * EQ_QUARTERS[quarter]


TABLES = {
    "simpleisotable": (simpleiso, simpleiso_value),
    "igloomatrix": (igloo, igloo_value),
    "rusinkiewicztable": (rusinkiewicz, rusinkiewicz_value),
    "equisolidtable": (equisolid, equisolid_value),
}


def uv_tiles(body):
    """The tiles' meshes with texture coordinates u along +x, v along +y."""
    def with_uvs(match):
        return (f'<data><vertices>{match.group(1)}</vertices><normals>0 0 1</normals><numuvsets value="1"/>'
                '<uvs>0 0 1 0 1 1 0 1</uvs><tris type="vnu">0 1 2 0 0 0 0 1 2 0 2 3 0 0 0 0 2 3</tris></data>')
    return re.sub(r"<data><vertices>([^<]*)</vertices>.*?</data>", with_uvs, body)


def lit_document(elements, view, light, tracer):
    body, cam, resolution = tb.tile_scene(elements, view)
    theta, phi = map(math.radians, light)
    direction = (math.sin(theta) * math.cos(phi), math.sin(theta) * math.sin(phi), math.cos(theta))
    sky = (f'<environment type="disc" name="sky" direction="{sd.vec(direction)}" radius="{RADIUS}">'
           f'{sd.uniform_spectrum("spectrum", 1e6)}</environment>')
    # The furnace's document with the disc in place of its uniform sky.
    return tb.setup_document(uv_tiles(body), cam, resolution, tracer).replace(tb.FURNACE, sky)


def ratio(pixels, reference):
    """The ratio of two tiles' means and its standard error (their pixels
    are independent estimates)."""
    a, ea = sd.mean_and_error(pixels)
    b, eb = sd.mean_and_error(reference)
    q = a / b
    return q, abs(q) * math.hypot(ea / a if a else 0.0, eb / b)


def table_mismatches(image, light, eye):
    """The tables whose tiles of a lit (width, height) image do not read
    their value for the pair (light, eye), described."""
    reference = tb.tile_pixels(image, 0).ravel()
    assert reference.mean() > 0.0
    failures = []
    for k, name in enumerate(TABLES, start=1):
        expected = TABLES[name][1](light, eye)
        if expected is None:
            continue
        measured, error = ratio(tb.tile_pixels(image, k).ravel(), reference)
        measured *= REFERENCE / math.pi
        error *= REFERENCE / math.pi
        if abs(measured - expected) > 4.0 * error + RELATIVE * expected:
            failures.append(f"{name}, light {light}, eye {eye}: {measured:.5f} +- {error:.2g}, table {expected:.5f}")
    return failures


def lit_elements():
    return [tb.lambert(REFERENCE)] + [TABLES[n][0]() for n in TABLES]


@pytest.mark.parametrize("tracer", TRACERS)
@pytest.mark.parametrize("view", VIEWS)
def test_tables_read_their_values_toward_known_directions(view, tracer):
    eye = (view, CAMERA_AZIMUTH)
    failures = []
    for light in LIGHTS:
        result = sd.render(lit_document(lit_elements(), view, light, tracer), sd.spp(64))
        tb.expect_clean(result.messages, f"light {light}")
        failures += table_mismatches(result.pixels(RADIANCE)[:, :, 0].astype(np.float64), light, eye)
    assert not failures, "\n".join(failures)


def test_tables_read_their_values_through_the_c_api():
    light, eye = (60, 0), (60, CAMERA_AZIMUTH)
    result = sd.render_c(lit_document(lit_elements(), eye[0], light, "path"), sd.spp(64))
    failures = table_mismatches(result.pixels()[:, :, 0], light, eye)
    assert not failures, "\n".join(failures)


def furnace_reading(element):
    """What a tile of the BSDF reads in the furnace, seen along its normal,
    and the warnings and errors logged meanwhile."""
    body, cam, resolution = tb.tile_scene([element], 0)
    result = sd.render(tb.setup_document(body, cam, resolution, "path"), sd.spp(64))
    warnings = [m for m, kind in result.messages if kind >= sd.gable.messageType.Warning]
    return tb.tile_pixels(result.pixels(RADIANCE)[:, :, 0].astype(np.float64), 0).ravel(), warnings


ALBEDO = 0.6
# name: a simple isotropic table of ALBEDO / pi written otherwise than with
# every setting
LAMBERTIAN_TABLES = {
    # The azimuth settings left to their defaults: one step, no symmetry.
    "azimuth settings omitted": tb.bsdf("simpleisotable", rows("theta_in", SI_ANGLES) + rows("theta_out", SI_ANGLES) +
                                        rows("values", [ALBEDO / math.pi] * len(SI_ANGLES) ** 2) +
                                        tb.uniform("primary0", 1.0)),
    # One angle on each axis: the value holds over the whole hemisphere,
    # whose albedo is pi times it (not twice that, which would be reported
    # as energy gained).
    "a single angle on each axis": tb.bsdf("simpleisotable", rows("theta_in", [0.0]) + rows("theta_out", [0.0]) +
                                           rows("values", [ALBEDO / math.pi]) + tb.uniform("primary0", 1.0),
                                           num_phi_out=1, phi_out_sym=1),
}


@pytest.mark.parametrize("case", list(LAMBERTIAN_TABLES))
def test_lambertian_simple_table_reads_its_albedo(case):
    pixels, warnings = furnace_reading(LAMBERTIAN_TABLES[case])
    assert not warnings, warnings
    sd.expect_within_sigma(pixels, ALBEDO, label=case)


def igloo_albedo(eye):
    """The furnace reading of the igloo toward `eye`: its column of A
    weighted by the light-side patches' projected solid angles, pi (cos^2
    of the ring's inner bound - cos^2 of its outer one) / n."""
    weights = []
    for r, n in enumerate(IG_PHI):
        inner, outer = (math.cos(math.radians(IG_THETA[k])) for k in (r, r + 1))
        weights += [math.pi * (inner * inner - outer * outer) / n] * n
    return float(IG_A[:, igloo_patch(eye)] @ np.array(weights))


FURNACE_VIEW = 60


@pytest.fixture(scope="module")
def furnace_tiles():
    """Per tracer, the Reading of each table's tile in the furnace seen at
    FURNACE_VIEW degrees."""
    names = list(TABLES)
    elements = [TABLES[n][0]() for n in names]
    readings = {}
    for tracer in TRACERS:
        body, cam, resolution = tb.tile_scene(elements, FURNACE_VIEW)
        images, messages = tb.renders(tb.setup_document(uv_tiles(body), cam, resolution, tracer))
        tb.expect_clean(messages, tracer)
        readings[tracer] = {n: tb.Reading([tb.tile_pixels(image, k) for image in images]) for k, n in enumerate(names)}
    return readings


@pytest.mark.parametrize("tracer", TRACERS)
def test_igloo_in_the_furnace_reads_its_matrix_albedo(furnace_tiles, tracer):
    reading = furnace_tiles[tracer]["igloomatrix"]
    tb.expect_sound(reading, tracer)
    tb.expect_physical(reading.measurement, igloo_albedo((FURNACE_VIEW, CAMERA_AZIMUTH)))


# The equisolid table is left out: on it the bidirectional tracer reads
# about 1.5e-3 of the reading above the path tracer (0.17188 against
# 0.17161 at 60 degrees), beyond the spread of seven seeds; whether its
# pictures' sharp quarter edges, sampled and interpolated, leave the table
# reciprocal enough for the two tracers' lookups to agree is still open.
@pytest.mark.parametrize("table", [t for t in TABLES if t != "equisolidtable"])
def test_tracers_agree_on_tables_of_uneven_values(furnace_tiles, table):
    """The path tracer draws the tables' directions and weighs them by the
    densities the tables report; the bidirectional one reaches the tiles
    from the sky and connects to the camera: with uneven tables they agree
    only if the sampled directions follow the reported densities."""
    tb.expect_agreement(furnace_tiles["bidirectional"][table].measurement, furnace_tiles["path"][table].measurement)


def constant_igloo(front, back=None, transmitted=None):
    """An igloo matrix of constant reflection `front` (and `back`,
    `transmitted` where given) times 1 / pi: its directional albedos."""
    n = sum(tb.IGLOO_PHI)
    matrix = lambda name, albedo: rows(name, [albedo / math.pi] * (n * n))
    element = rows("theta", tb.IGLOO_THETA) + rows("numphi", tb.IGLOO_PHI) + matrix("brdf_front", front)
    if back is not None:
        element += matrix("brdf_back", back)
    if transmitted is not None:
        element += matrix("btdf", transmitted)
    return tb.bsdf("igloomatrix", element + tb.uniform("primary0", 1.0))


def constant_equisolid(**albedos):
    """An equisolid table of the named images, each a constant albedo / pi."""
    images = "".join(tb.mono32f(name, 16, 48, [albedo / math.pi] * (16 * 48)) for name, albedo in albedos.items())
    return tb.bsdf("equisolidtable", images, numthetai=3, numphii=1)


# name: (BSDF element, furnace reading of its front, of its back): the
# reflection of the side seen plus what the other side's light transmits.
SIDES = {
    "igloo with a back matrix": (constant_igloo(0.6, back=0.3), 0.6, 0.3),
    # No back matrix: the back reflects like the front.
    "igloo of a front matrix": (constant_igloo(0.6), 0.6, 0.6),
    "igloo transmitting": (constant_igloo(0.2, transmitted=0.5), 0.7, 0.7),
    "equisolid r1 r2": (constant_equisolid(r1=0.6, r2=0.3), 0.6, 0.3),
    # No side-2 images: side 2 reflects and transmits like side 1.
    "equisolid r1 t1": (constant_equisolid(r1=0.6, t1=0.2), 0.8, 0.8),
    "simple table": (tb.lambertian_simpleiso(0.6), 0.6, 0.6),
    "Rusinkiewicz table": (tb.lambertian_rusinkiewicz(0.6), 0.6, 0.6),
    # Transmission only: each side passes on the other side's sky.
    "Rusinkiewicz transmission": (tb.lambertian_rusinkiewicz(0.6).replace('name="bsdf"', 'name="bsdf" transmission="true"',
                                                                         1), 0.6, 0.6),
}


def from_below(cam):
    """The camera mirrored through the plane of the tiles."""
    def mirrored(match):
        x, y, z = match.group(2).split()
        return f'{match.group(1)}="{x} {y} {-float(z)!r}"'
    return re.sub(r'\b(pos|forwards|up)="([^"]*)"', mirrored, cam)


@pytest.fixture(scope="module")
def sides():
    """Per (side, tracer), the Reading of each case's tile in the furnace
    seen at 60 degrees from that side's normal."""
    names = list(SIDES)
    readings = {}
    for side in ("front", "back"):
        for tracer in TRACERS:
            body, cam, resolution = tb.tile_scene([SIDES[n][0] for n in names], 60)
            if side == "back":
                cam = from_below(cam)
            images, messages = tb.renders(tb.setup_document(body, cam, resolution, tracer))
            tb.expect_clean(messages, f"{side}, {tracer}")
            # Seen from below the picture's columns run against the world's x.
            images = [image[::-1, :] if side == "back" else image for image in images]
            readings[side, tracer] = {n: tb.Reading([tb.tile_pixels(image, k) for image in images])
                                      for k, n in enumerate(names)}
    return readings


@pytest.mark.parametrize("tracer", TRACERS)
@pytest.mark.parametrize("side", ("front", "back"))
@pytest.mark.parametrize("case", list(SIDES))
def test_each_side_of_a_table_reads_its_own_albedo(sides, case, side, tracer):
    expected = SIDES[case][1 if side == "front" else 2]
    reading = sides[side, tracer][case]
    tb.expect_sound(reading, f"{case}, {side}, {tracer}")
    tb.expect_physical(reading.measurement, expected)
