"""The measuring instruments a lighting engineer reads surfaces and materials
with, checked against closed forms:

- a light map of a horizontal square receptor (uv-mapped, its own
  material): under a uniform sky of radiance 1 every pixel reads pi; under
  a small Lambertian lamp of radiance L facing down, each pixel reads the
  mean over its square of the receptor of L times the lamp's projected
  solid angle (pi times the view factor of a parallel rectangle), which
  for a tiny lamp becomes the point law L A cos^4(theta) / h^2: inverse
  square and cosine laws across the map; a manual window maps only its own
  rectangle of the receptor's (u, v) square; an open cone under the sky
  reads pi all round it;
- the material-irradiance instrument over the same receptor and a second
  target: each row the irradiance averaged over its target's area, and the
  power that irradiance times the area, whatever the targets' weights;
- the BSDF capture: on a Lambertian sample of albedo rho every outgoing
  direction of every incident row reads rho / pi (1/sr); on a mirror the
  whole directional albedo lies in the pixel of the reflected direction;
- bad instruments fail the rendering with a message naming the cause, and a
  target that can never be measured is named in a warning.

Both tracers render every case (a light path that hits a receptor is a hit
on the instrument, and the capture's environment is the instrument's own).
"""

import math

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable

IRRADIANCE = gable.Raw.quantity.SensorIrradiance
POWER = gable.Raw.quantity.SensorPower
BSDF = gable.Raw.quantity.ComputedBSDF
TRACERS = {"path": "path", "bidirectional": "bidir"}
# The rendered band (m): an energy sensor integrates a spectral radiance
# over it, so a flat spectrum of 1 / BAND is a band radiance of 1.
BAND = 7.8e-7 - 3.8e-7

# The receptor: the square [-1, 1]^2 of the plane y = 0 facing up, u along
# x and v along z.
HALF = 1.0


def receptor(material="receptor", uvs=True):
    corners = [(-HALF, 0, -HALF), (-HALF, 0, HALF), (HALF, 0, HALF), (HALF, 0, -HALF)]
    data = (f"<vertices>{' '.join(sd.vec(c) for c in corners)}</vertices>"
            f"<normals>{' '.join(['0 1 0'] * 4)}</normals>")
    if uvs:
        data += '<numuvsets value="1"/><uvs>0 0 0 1 1 1 1 0</uvs>'
    data += '<tris type="v">0 1 2 0 2 3</tris>'
    return (f'<geometry type="mesh" name="plane" material="{material}"><data>{data}</data></geometry>'
            + sd.instance("plane"))


def lightmap(material="receptor", extra=""):
    """A light map whose pixels are the mean irradiance over their own
    squares of the (u, v) window (a box pixel filter)."""
    return (f'<instrument type="lightmap" name="inst" material="{material}" pixelfilter="box" {extra}>'
            '<sensor type="energy" name="sensor"/></instrument>')


def material_irradiance(rows):
    """A material-irradiance instrument over the (name, weight) rows."""
    cells = "".join(f'<row mat="{name}" weight="{weight}"/>' for name, weight in rows)
    table = f'<param type="list" name="matlist">{cells}</param>' if rows else ""
    return f'<instrument type="materialirrad" name="inst">{table}<sensor type="energy" name="sensor"/></instrument>'


def document(instrument, *body, sky=None, tracer="path", resolution=8):
    return sd.document(instrument, sky or sd.black_sky(), *body,
                       sd.setup(instrument="inst", width=resolution, height=resolution, tracer=TRACERS[tracer]),
                       setup="main")


# ---------------------------------------------------------------------------
# Closed forms of a lamp: a rectangle at height h above the receptor's plane,
# parallel to it and emitting the radiance L downwards.


def corner_irradiance(a, b, h):
    """Irradiance per unit radiance at a point below the corner of the
    parallel rectangle [0, a] x [0, b] at height h: pi times its view
    factor, odd in a and in b."""
    a, b = a / h, b / h
    sa, sb = np.sqrt(1 + a * a), np.sqrt(1 + b * b)
    return 0.5 * (a / sa * np.arctan(b / sa) + b / sb * np.arctan(a / sb))


def rectangle_irradiance(x, z, lamp, h):
    x0, x1, z0, z1 = lamp
    return (corner_irradiance(x1 - x, z1 - z, h) - corner_irradiance(x0 - x, z1 - z, h)
            - corner_irradiance(x1 - x, z0 - z, h) + corner_irradiance(x0 - x, z0 - z, h))


def point_irradiance(x, z, lamp, h):
    """The same lamp as a point at its centre: A cos^4(theta) / h^2."""
    x0, x1, z0, z1 = lamp
    d2 = (x - (x0 + x1) / 2) ** 2 + (z - (z0 + z1) / 2) ** 2 + h * h
    return (x1 - x0) * (z1 - z0) * h * h / d2 ** 2


def cell_means(law, lamp, h, x_range, z_range, cells=1, sub=24):
    """Means of the law over the cells x cells squares of the rectangle
    x_range x z_range, as a light map lays them out: indexed [column from
    low x, row from high z]."""
    c = (np.arange(cells * sub) + 0.5) / (cells * sub)
    u, v = np.meshgrid(c, 1 - c, indexing="ij")
    x = x_range[0] + u * (x_range[1] - x_range[0])
    z = z_range[0] + v * (z_range[1] - z_range[0])
    return law(x, z, lamp, h).reshape(cells, sub, cells, sub).mean(axis=(1, 3))


LAMP_HEIGHT = 1.0


def lamp(corners_xz, height=LAMP_HEIGHT, radiance=1.0):
    """A black lamp of band radiance `radiance` over the rectangle
    (x0, x1, z0, z1) at `height`, facing down."""
    x0, x1, z0, z1 = corners_xz
    corners = [(x0, height, z0), (x1, height, z0), (x1, height, z1), (x0, height, z1)]
    return (sd.black_emitter("lamp", sd.uniform_spectrum("base", radiance / BAND)) + sd.quad("lampquad", corners)
            + sd.instance("lampquad", material="lamp"))


# Lamps off the receptor's centre, so that the map's orientation shows.
LAMPS = {
    "square lamp": ((0.2, 0.5, -0.6, -0.3), rectangle_irradiance),
    "point-like lamp": ((0.34, 0.36, -0.46, -0.44), point_irradiance),
}


# ---------------------------------------------------------------------------
# Light map


# The light tracer's pixels of the light map spread by 0.15 / sqrt(spp)
# (8 seeds at some 12000 samples, what a rendering takes in its second
# here): the 1 % a pixel is held to is 5.5 of those at 6500 samples. Asked
# for 64, a busy machine's renderings stopped short of that and read their
# worst pixel up to 0.79 % off (12 renderings, most near 0.35 %).
LIGHT_MAP_SAMPLES = sd.spp(64) if sd.QUICK else 8192


@pytest.mark.parametrize("albedo", [0.0, 0.9])
@pytest.mark.parametrize("tracer", TRACERS)
def test_light_map_of_a_uniform_sky_reads_pi(tracer, albedo):
    """Nothing but the receptor under the sky: its irradiance is pi, whatever
    the receptor itself reflects."""
    doc = document(lightmap(), sd.lambertian("receptor", albedo), receptor(), sky=sd.uniform_sky(), tracer=tracer)
    result = sd.render(doc, LIGHT_MAP_SAMPLES)
    irradiance = result.pixels(IRRADIANCE)[:, :, 0].astype(np.float64)
    assert irradiance.shape == (8, 8)
    sd.expect_within_sigma(sd.block_means(irradiance, 2), math.pi, label=f"{tracer} light map")
    # Single pixels of the sanitizer build's few samples spread by a few %.
    assert np.abs(irradiance / math.pi - 1).max() < (0.1 if sd.QUICK else 0.01), irradiance


@pytest.mark.parametrize("intersector", ["arbordouble", "embreefloat"])
def test_light_map_of_a_cone_reads_pi_all_round_it(intersector):
    """A black open cone under the uniform sky: its outer surface, convex,
    receives pi everywhere. The light paths that reach it count where the
    eye paths that start on it do, on the side of negative y too (texture
    coordinates u from 0.5 to 1, where the light paths' hits read 0.69 pi
    before)."""
    cone = '<geometry type="cone" name="cone" material="receptor"/>' + sd.instance("cone")
    doc = sd.document(lightmap(), sd.uniform_sky(), sd.lambertian("receptor", 0.0), cone,
                      sd.setup(instrument="inst", width=4, height=2, tracer="bidir",
                               extra=f'intersector="{intersector}"'), setup="main")
    irradiance = sd.render(doc, sd.spp(1000, quick_divisor=4)).pixels(IRRADIANCE)[:, :, 0].astype(np.float64)
    # Columns of u: 0 to 0.25, ..., 0.75 to 1.
    assert np.abs(irradiance.mean(axis=1) / math.pi - 1).max() < 0.01, irradiance / math.pi


@pytest.mark.parametrize("case", LAMPS)
@pytest.mark.parametrize("tracer", TRACERS)
def test_light_map_follows_the_inverse_square_and_cosine_laws(tracer, case):
    """Every pixel of a 5 x 5 map reads the lamp's irradiance averaged over
    its square; the pixel under the lamp and the far corner differ by the
    law's ratio (a factor of about ten)."""
    rectangle, law = LAMPS[case]
    # A black receptor: the lamp's light arrives once.
    doc = document(lightmap(), sd.lambertian("receptor", 0.0), receptor(), lamp(rectangle), tracer=tracer,
                   resolution=5)
    # 2000 samples per pixel keep every pixel's sampling error well below the
    # bound, in the sanitizer build's short renderings too.
    result = sd.render(doc, sd.spp(2000, quick_divisor=1))
    measured = result.pixels(IRRADIANCE)[:, :, 0].astype(np.float64)
    expected = cell_means(law, rectangle, LAMP_HEIGHT, (-HALF, HALF), (-HALF, HALF), cells=5)
    deviation = measured / expected - 1
    assert np.abs(deviation).max() < 0.02, f"{tracer}, {case}: relative deviations\n{deviation}"
    # The lamp is above column 3, row 3 (x from 0.2 to 0.6, z from -0.6 to
    # -0.2); the far corner is column 0, row 0 (x and z near -1 and +1).
    brightest = np.unravel_index(np.argmax(measured), measured.shape)
    assert brightest == (3, 3), measured
    ratio, law_ratio = measured[3, 3] / measured[0, 0], expected[3, 3] / expected[0, 0]
    assert law_ratio > 8
    assert abs(ratio / law_ratio - 1) < 0.02, (ratio, law_ratio)


# Manual windows of the (u, v) square (u = (x + 1) / 2, v = (z + 1) / 2 on the
# receptor): a quarter of it, and one that reaches past it on every side.
# The window past the receptor puts the receptor's edges an eighth of a cell
# inside its second and fifth columns and rows (on the boundaries of
# cell_means's strips, so that its expected values take the edge exactly).
# No cell edge lies on the receptor's edge: a point on the edge the
# half-open cells give to the cell beyond (u = 1, v = 0), or within a
# float's rounding of it, would light that dark cell (seed 1 lit the row
# beyond v = 0 to 3e-7 in the window (-0.25, 1.25)).
WINDOWS = {
    "quarter": ((0.5, 1.0), (0.0, 0.5)),
    "past the receptor": ((-0.3, 1.3), (-0.3, 1.3)),
}


@pytest.mark.parametrize("window", WINDOWS)
@pytest.mark.parametrize("tracer", TRACERS)
def test_a_manual_window_maps_only_its_part_of_the_receptor(tracer, window):
    """The pixels of a manual window tile that rectangle of the (u, v)
    square: each reads the square lamp's irradiance averaged over its cell,
    and the cells outside the receptor nothing. The receptor's points
    outside the window are drawn too, and weigh nothing in any direction."""
    (u0, u1), (v0, v1) = WINDOWS[window]
    rectangle, law = LAMPS["square lamp"]
    inst = lightmap(extra=f'uv_window="manual" umin="{u0}" umax="{u1}" vmin="{v0}" vmax="{v1}"')
    doc = document(inst, sd.lambertian("receptor", 0.0), receptor(), lamp(rectangle), tracer=tracer,
                   resolution=6)
    measured = sd.render(doc, sd.spp(2000, quick_divisor=1)).pixels(IRRADIANCE)[:, :, 0].astype(np.float64)

    def on_receptor(x, z, lamp, h):
        return np.where((np.abs(x) <= HALF) & (np.abs(z) <= HALF), law(x, z, lamp, h), 0.0)

    expected = cell_means(on_receptor, rectangle, LAMP_HEIGHT, (2 * u0 - 1, 2 * u1 - 1), (2 * v0 - 1, 2 * v1 - 1),
                          cells=6)
    lit = expected > 0
    deviation = measured[lit] / expected[lit] - 1
    # At 2000 samples per pixel a cell spreads 0.65 % (the sanitizer build's
    # bidirectional quarter window, whose worst of 36 cells read 2.04 % off
    # once): 3 % is 4.6 of those for each cell. A window mapped wrong moves
    # whole cells by tens of percent.
    assert np.abs(deviation).max() < 0.03, (
        f"{tracer}, {window}: measured / expected\n{np.array2string(measured / np.maximum(expected, 1e-12), precision=3)}")
    assert np.all(measured[~lit] == 0.0), measured


def tilted_receptor(material="receptor", tilt=1.0):
    """The receptor square with its vertex normals tilted by `tilt` radians
    toward +x: the shading normal, not the surface, leans over."""
    corners = [(-HALF, 0, -HALF), (-HALF, 0, HALF), (HALF, 0, HALF), (HALF, 0, -HALF)]
    normal = f"{math.sin(tilt)} {math.cos(tilt)} 0"
    data = (f"<vertices>{' '.join(sd.vec(c) for c in corners)}</vertices><normals>{' '.join([normal] * 4)}</normals>"
            '<numuvsets value="1"/><uvs>0 0 0 1 1 1 1 0</uvs><tris type="v">0 1 2 0 2 3</tris>')
    return (f'<geometry type="mesh" name="tilted" material="{material}"><data>{data}</data></geometry>'
            + sd.instance("tilted"))


@pytest.mark.parametrize("tracer", TRACERS)
@pytest.mark.parametrize("kind", ["light map", "material irradiance"])
def test_a_receptor_with_tilted_shading_normals_reads_the_irradiance_of_its_surface(kind, tracer):
    """Under a uniform sky of radiance 1 a black receptor's surface receives
    pi, whatever its shading normals say: the instrument measures over the
    hemisphere of the surface, which its own directions have to cover, and
    the light paths that reach it from below its shading normals count
    (the bidirectional tracer dropped them and read 0.9425 pi)."""
    inst = lightmap() if kind == "light map" else material_irradiance([("receptor", 1)])
    doc = document(inst, sd.lambertian("receptor", 0.0), tilted_receptor(), sky=sd.uniform_sky(), tracer=tracer,
                   resolution=4)
    irradiance = sd.render(doc, sd.spp(2000, quick_divisor=4)).pixels(IRRADIANCE)[:, :, 0].astype(np.float64)
    assert abs(irradiance.mean() / math.pi - 1) < 2e-3, irradiance / math.pi


# ---------------------------------------------------------------------------
# Material irradiance

# A second target: a 0.5 m square at height 0.5 facing up, beside the
# receptor, where it neither shades the receptor from the lamp nor is shaded
# by it.
SECOND = ((1.2, 1.7), (-0.7, -0.2), 0.5)


def second_target(material="second"):
    (x0, x1), (z0, z1), y = SECOND
    corners = [(x0, y, z0), (x0, y, z1), (x1, y, z1), (x1, y, z0)]
    return sd.quad("square", corners) + sd.instance("square", material=material)


TARGET_AREAS = (4 * HALF * HALF, (SECOND[0][1] - SECOND[0][0]) * (SECOND[1][1] - SECOND[1][0]))


def lamp_means(rectangle):
    """Mean irradiance of the lamp over each target."""
    receptor_mean = cell_means(rectangle_irradiance, rectangle, LAMP_HEIGHT, (-HALF, HALF), (-HALF, HALF),
                               sub=240).item()
    x_range, z_range, y = SECOND
    second_mean = cell_means(rectangle_irradiance, rectangle, LAMP_HEIGHT - y, x_range, z_range, sub=60).item()
    return receptor_mean, second_mean


# Light: (sky, lamp, both targets' albedo, expected mean irradiances). Under
# the sky both targets are white, which keeps the radiance at 1 everywhere
# (the furnace), so their irradiance is pi on each side; under the lamp they
# are black, so the lamp's light arrives once.
LIGHTS = {
    "uniform sky": (lambda: sd.uniform_sky(), "", 1.0, lambda: (math.pi, math.pi)),
    "square lamp": (lambda: None, LAMPS["square lamp"][0], 0.0, lambda: lamp_means(LAMPS["square lamp"][0])),
}


@pytest.mark.parametrize("light", LIGHTS)
@pytest.mark.parametrize("tracer", TRACERS)
def test_material_irradiance_reads_each_targets_mean_irradiance_and_power(tracer, light):
    """Rows in list order: irradiance the target's area mean, power that
    times its area. The targets' weights (1 and 3) only share the samples
    out; they do not bias the rows."""
    sky, rectangle, albedo, expected = LIGHTS[light]
    body = [sd.lambertian("receptor", albedo), sd.lambertian("second", albedo), receptor(), second_target()]
    if rectangle:
        body.append(lamp(rectangle))
    doc = document(material_irradiance([("receptor", 1), ("second", 3)]), *body, sky=sky(), tracer=tracer)
    result = sd.render(doc, sd.spp(2000, quick_divisor=1))
    assert (result.raw.width(), result.raw.height()) == (1, 2)
    irradiance = result.pixels(IRRADIANCE)[0, :, 0].astype(np.float64)
    power = result.pixels(POWER)[0, :, 0].astype(np.float64)
    for row, (e, p, want, area) in enumerate(zip(irradiance, power, expected(), TARGET_AREAS)):
        assert abs(e / want - 1) < 0.01, f"{tracer}, {light}, row {row}: {e} W/m2, expected {want}"
        assert abs(p / (e * area) - 1) < 1e-5, f"row {row}: power {p} for {e} W/m2 over {area} m2"


def test_material_irradiance_agrees_with_the_light_map_mean():
    """The light map's pixels and the material-irradiance row measure the
    same irradiance: the row is the map's mean."""
    rectangle = LAMPS["square lamp"][0]
    body = [sd.lambertian("receptor", 0.0), receptor(), lamp(rectangle)]
    irradiance_map = sd.render(document(lightmap(), *body), sd.spp(200, quick_divisor=1)).pixels(IRRADIANCE)
    row = sd.render(document(material_irradiance([("receptor", 1)]), *body),
                    sd.spp(2000, quick_divisor=1)).pixels(IRRADIANCE)
    assert abs(row[0, 0, 0] / irradiance_map[:, :, 0].mean() - 1) < 0.01, (row[0, 0, 0], irradiance_map.mean())


# ---------------------------------------------------------------------------
# BSDF capture

# The "tiny" photometric layout: tiles of C x C outgoing directions, one row
# of tiles per incident elevation (cos theta = t / (ROWS - 1)).
C = ROWS = 48


def capture(sample_material):
    """A BSDF capture of the material on a small square in the plane z = 0,
    facing +z, and the result's tiles of the incident rows."""
    instrument = ('<instrument type="bsdfcapture" name="inst" pos="0 0 0" normal="0 0 1" tangent="1 0 0" '
                  'resolution="tiny" spotradius="0.001"><sensor type="energy" name="sensor"/></instrument>')
    square = sd.quad("sample", [(-0.01, -0.01, 0), (0.01, -0.01, 0), (0.01, 0.01, 0), (-0.01, 0.01, 0)])
    return instrument + sample_material + square + sd.instance("sample", material="sample")


def capture_tiles(doc):
    # One sample per pixel in the sanitizer build: its renders of these
    # 110592 pixels are the slow ones.
    result = sd.render(doc, sd.spp(4, quick_divisor=4))
    values = result.pixels(BSDF)[:, :, 0].astype(np.float64)
    assert values.shape == (C, C * ROWS)
    return [values[:, t * C:(t + 1) * C] for t in range(ROWS)]


def outgoing_xy():
    """The first two local components of each tile pixel's outgoing
    direction (the orthographic projection of the hemisphere)."""
    i = np.arange(C)
    return np.meshgrid(2 * i / (C - 1) - 1, 2 * i / (C - 1) - 1, indexing="ij")


def capture_document(material, tracer):
    return sd.document(capture(material), sd.setup(instrument="inst", environment=None, tracer=TRACERS[tracer]),
                       setup="main")


@pytest.mark.parametrize("albedo", [0.3, 0.8])
@pytest.mark.parametrize("tracer", TRACERS)
def test_bsdf_capture_of_a_lambertian_sample_reads_albedo_over_pi(tracer, albedo):
    """At grazing, oblique and near-normal incidence, the outgoing
    directions near the normal and those towards the rim read rho / pi
    alike: the pixels of each are independent estimates."""
    material = sd.lambertian("sample", albedo)
    tiles = capture_tiles(capture_document(material, tracer))
    ox, oy = outgoing_xy()
    r2 = ox ** 2 + oy ** 2
    for t in (6, 24, 44):
        for label, ring in (("near the normal", r2 < 0.3), ("towards the rim", (r2 > 0.4) & (r2 < 0.8))):
            sd.expect_within_sigma(tiles[t][ring], albedo / math.pi, label=f"{tracer}, row {t}, {label}")


def test_bsdf_capture_of_a_mirror_peaks_at_the_reflected_direction():
    """A mirror of reflectance 1: in each incident row the whole directional
    albedo (the tile's values times the projected solid angle of a pixel)
    is 1 and lies at the reflected direction (-sin theta, 0) of the tile's
    frame, within the spread of the row's incident elevations."""
    mirror = ('<material type="generic" name="sample"><bsdf type="specular" name="bsdf">'
              '<intlaw type="simple" name="intlaw" r0="1"/></bsdf></material>')
    for tracer in TRACERS:
        tiles = capture_tiles(capture_document(mirror, tracer))
        for t in (16, 30, 40):
            tile = tiles[t]
            sin_theta = math.sqrt(1 - (t / (ROWS - 1)) ** 2)
            peak = (int(np.floor((1 - sin_theta) * 0.5 * (C - 1) + 0.5)), (C - 1) // 2 + 1)
            total = tile.sum()
            assert abs(total * 4 / (C - 1) ** 2 - 1) < 0.02, f"{tracer}, row {t}: albedo {total * 4 / (C - 1) ** 2}"
            near = tile[max(peak[0] - 2, 0):peak[0] + 3, peak[1] - 2:peak[1] + 3].sum()
            assert near / total > 0.99, f"{tracer}, row {t}: {near / total:.3f} of the albedo near {peak}"
            assert abs(np.unravel_index(np.argmax(tile), tile.shape)[0] - peak[0]) <= 1


# ---------------------------------------------------------------------------
# Failures

SKY = sd.uniform_sky()
CAPTURE = ('<instrument type="bsdfcapture" name="inst" pos="0 0 0" normal="0 1 0" tangent="1 0 0" '
           'resolution="tiny" {}><sensor type="energy" name="sensor"/></instrument>')

# (instrument, receptor with uvs, messages the host must see).
FAILURES = {
    "light map of a material no instance uses": (lightmap("unused"), True, ["material has zero area"]),
    "light map of an unknown material": (lightmap("nosuch"), True,
                                         ['material "nosuch" not found', "material has zero area"]),
    "light map without a material": (lightmap("").replace(' material=""', ""), True,
                                     ["lightmap instrument has no target material defined"]),
    "light map of a receptor without uvs": (lightmap(), False,
                                            ['uv window has zero area: the texture coordinates of the surfaces of '
                                             '"receptor" span none']),
    "light map of a manual window of no width": (lightmap(extra='uv_window="manual" umin="0.3" umax="0.3"'), True,
                                                  ["uv window has zero area"]),
    "light map of an unknown window mode": (lightmap(extra='uv_window="Manual"'), True,
                                            ['Bad parameter : uv_window="Manual"']),
    "material irradiance without targets": (material_irradiance([]), True,
                                            ["materialirrad instrument has no target materials"]),
    "material irradiance of unused materials": (material_irradiance([("unused", 1)]), True,
                                                ["MaterialIrrad instrument has zero area"]),
    "material irradiance of weight 0": (material_irradiance([("receptor", 0)]), True,
                                        ["MaterialIrrad instrument has zero area"]),
    "capture with both modes disabled": (CAPTURE.format('reflection="disabled"'), True,
                                         ["must either have reflection or transmission enabled"]),
    "capture of an unknown mode": (CAPTURE.format('reflection="mirror"'), True,
                                   ['Bad parameter : reflection="mirror"']),
    "capture of a negative spot": (CAPTURE.format('spotradius="-1"'), True, ['Bad parameter : spotradius="-1"']),
}


@pytest.mark.parametrize("case", FAILURES)
def test_bad_instruments_fail_with_the_reason(case):
    instrument, uvs, messages = FAILURES[case]
    doc = document(instrument, sd.lambertian("receptor", 0.5), sd.lambertian("unused", 0.5), receptor(uvs=uvs),
                   sky=SKY)
    with pytest.raises(sd.RenderFailed) as failure:
        sd.render(doc, 4)
    for message in messages:
        assert message in str(failure.value), str(failure.value)


# (targets, whether "unused" carries the second square, the warning, the
# row that is measured).
UNMEASURABLE = {
    "target without surfaces": ([("receptor", 1), ("unused", 1)], False,
                                'no surface of the scene carries the target material "unused"', 0),
    "target of weight 0": ([("receptor", 0), ("unused", 1)], True, 'the target material "receptor" has weight 0', 1),
}


@pytest.mark.parametrize("case", UNMEASURABLE)
def test_a_target_that_cannot_be_measured_is_named(case):
    """The other rows are measured; a row that no eye path reaches is named
    in a warning instead of reading 0 silently (light paths of the
    bidirectional tracer still measure a target of weight 0)."""
    rows, square, warning, measured = UNMEASURABLE[case]
    body = [sd.lambertian("receptor", 0.5), sd.lambertian("unused", 0.5), receptor()]
    if square:
        body.append(second_target("unused"))
    result = sd.render(document(material_irradiance(rows), *body, sky=SKY), sd.spp(200))
    # The engine's log thread may deliver the warning after so short a
    # rendering has ended.
    heard = sd.settled_messages(lambda messages: any(warning in m for m, _ in messages))
    warnings = [m for m, kind in heard if kind == gable.messageType.Warning]
    assert any(warning in m for m in warnings), warnings
    # Both measured targets face the open sky above them.
    irradiance = result.pixels(IRRADIANCE)[0, :, 0]
    assert abs(irradiance[measured] / math.pi - 1) < 0.01, irradiance
