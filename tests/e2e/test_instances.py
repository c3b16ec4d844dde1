"""Scenes of many instances, as a lighting engineer builds them: one mesh
placed thousands of times.

An office ceiling of 64 x 64 square luminaires, side A on a pitch P at height
H, each a Lambertian emitter of radiance L facing down, all instances of one
panel mesh written facing up, turned over and scaled to size by their
placements. A black floor under them receives at a point the sum over the
panels of L times the integral of cos cos' / r^2 over the panel, in closed
form for a rectangle parallel to the floor:
E = L sum [G(x, y)] over its corners, G(x, y) = 1/2 (X / sqrt(1 + X^2)
atan(Y / sqrt(1 + X^2)) + Y / sqrt(1 + Y^2) atan(X / sqrt(1 + Y^2))), X = x / H,
Y = y / H. A panel of two triangles is copied into the scene's hierarchy
(4096 x 2 triangles fit its budget); one tessellated into 33 x 33 squares
stays an instance (4096 x 2178 triangles do not): both levels of the
hierarchy, through every intersector.

Ten thousand black panels of side S placed all at one spot at height H
above the floor under a uniform sky of radiance L (a user's luminaires
before they are spread out), or shared among ten spots, hide the sky behind
them as one panel per spot does: E = L (pi - sum over the spots of the
panel's integral above).

Two thousand black panels of random widths and depths (a tenth to all of
S) all centred at one spot (luminaires of many sizes placed at one point, or
the nested parts of an imported model) hide the sky behind their union, a
stepped cross of rectangles about one centre: its integral is the sum over
the steps of the rectangles' integrals, and a panel lost by the hierarchy
would open the floor to the sky.
"""

import math

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable
from test_lights import BAND, BLACK, grid, pixel_means, receiver, view

# Its bounds count only on the samples each rendering asks for (conftest.py).
RENDERS_STOP_AT_COUNT = True

IRRADIANCE = gable.Raw.quantity.SceneIrradiance
COUNT, SIDE, PITCH, HEIGHT, RADIANCE = 64, 0.5, 1.0, 2.0, 1.0
# The measured square of the floor, about the point between four panels.
SIZE, RESOLUTION, SUB = 0.5, 4, 8


def panel(cells):
    """A unit square facing +z, of cells x cells squares."""
    c = np.linspace(-0.5, 0.5, cells + 1)
    vertices = [(x, y, 0.0) for y in c for x in c]
    triangles = []
    for j in range(cells):
        for i in range(cells):
            a, b = j * (cells + 1) + i, j * (cells + 1) + i + 1
            triangles += [(a, b, b + cells + 1), (a, b + cells + 1, a + cells + 1)]
    return sd.mesh("panel", vertices, triangles, normals=[(0, 0, 1)] * len(vertices))


def centres():
    k = (np.arange(COUNT) - (COUNT - 1) / 2) * PITCH
    return [(x, y) for x in k for y in k]


def ceiling(cells):
    lamp = sd.black_emitter("lamp", sd.uniform_spectrum("base", RADIANCE / (BAND[1] - BAND[0])))
    over = '<transform type="matrix" values="1 0 0 0 -1 0 0 0 -1"/>'
    placed = [sd.instance("panel", material="lamp", scale=SIDE, translate=(x, y, HEIGHT), children="").replace(
        '<instance geometry="panel" material="lamp">', f'<instance geometry="panel" material="lamp">{over}')
        for x, y in centres()]
    return lamp + panel(cells) + "\n".join(placed)


def corner_integral(x, y, height=HEIGHT):
    X, Y = x / height, y / height
    a, b = np.sqrt(1 + X * X), np.sqrt(1 + Y * Y)
    return 0.5 * (X / a * np.arctan(Y / a) + Y / b * np.arctan(X / b))


def form_factor_map(spots, side):
    """The pixels' mean of the sum over the squares of side `side` at height
    HEIGHT above the points `spots` of the integral of cos cos' / r^2."""
    x, y = grid(SIZE, RESOLUTION, SUB)
    total = np.zeros_like(x)
    for cx, cy in spots:
        x0, x1 = cx - side / 2 - x, cx + side / 2 - x
        y0, y1 = cy - side / 2 - y, cy + side / 2 - y
        total += corner_integral(x1, y1) - corner_integral(x0, y1) - corner_integral(x1, y0) + \
            corner_integral(x0, y0)
    return pixel_means(total)


def expected_map():
    return RADIANCE * form_factor_map(centres(), SIDE)


@pytest.mark.parametrize("intersector", ["arbordouble", "arborfloat", "embreefloat"])
@pytest.mark.parametrize("cells, flattened", [(1, True), (33, False)])
def test_a_ceiling_of_instanced_luminaires_lights_the_floor_by_their_form_factors(cells, flattened, intersector):
    doc = sd.document(receiver(half=1.0), ceiling(cells), view((0, 0, 0), (0, 0, 1), SIZE, RESOLUTION, "energy"),
                      sd.black_sky(),
                      sd.setup("main", "cam", "sky", RESOLUTION, RESOLUTION, depth=2,
                               extra=f'intersector="{intersector}"'), setup="main")
    result = sd.render(doc, sd.spp(256, quick_divisor=1))
    # The floor is copied in either way.
    copied = f"Deinstanced {COUNT * COUNT + 1 if flattened else 1} instances"
    assert any(copied in m for m, _ in result.messages), "the panels were not placed at the level of the case"
    measured = result.pixels(IRRADIANCE)[:, :, 0].astype(np.float64)
    expected = expected_map()
    sd.expect_within_sigma((measured / expected).ravel(), 1.0, label="floor irradiance over the form factors")


def shade(cells):
    """The same ceiling of black panels, each placed by one of the square's
    symmetries (a turn by a multiple of 90 degrees about the vertical, with or
    without a mirror) and a scale along its normal that leaves the flat
    panel as it is: every placement differs (turned, mirrored, unevenly
    scaled) and the ceiling is the same."""
    quarter = np.array([[0.0, 1.0, 0.0], [-1.0, 0.0, 0.0], [0.0, 0.0, 1.0]])
    mirror = np.diag([-1.0, 1.0, 1.0])
    placed = []
    for k, (x, y) in enumerate(centres()):
        m = np.diag([1.0, -1.0, -1.0]) @ np.linalg.matrix_power(quarter, k % 4)
        if (k // 4) % 2:
            m = m @ mirror
        m = m @ np.diag([SIDE, SIDE, 7.0])
        values = " ".join(repr(float(v)) for v in m.ravel())
        placed.append(f'<instance geometry="panel" material="black"><transform type="matrix" values="{values}"/>'
                      f'<transform type="translate" values="{sd.vec((x, y, HEIGHT))}"/></instance>')
    return panel(cells) + "\n".join(placed)


@pytest.mark.parametrize("intersector", ["arbordouble", "arborfloat", "embreefloat"])
def test_a_ceiling_of_black_instanced_panels_shades_the_sky_by_their_form_factors(intersector):
    # Under a uniform sky of radiance L the open floor receives pi L; each
    # black panel takes away what it would give as an emitter of radiance L.
    # The sky's light reaches the floor only through shadow rays and
    # sampled directions that pass between 4096 turned, mirrored and
    # unevenly scaled instances of a panel of 2178 triangles.
    doc = sd.document(receiver(half=1.0), shade(33), view((0, 0, 0), (0, 0, 1), SIZE, RESOLUTION, "energy"),
                      sd.uniform_sky(radiance=RADIANCE),
                      sd.setup("main", "cam", "sky", RESOLUTION, RESOLUTION, depth=2,
                               extra=f'intersector="{intersector}"'), setup="main")
    result = sd.render(doc, sd.spp(256, quick_divisor=1))
    assert any("Deinstanced 1 instances" in m for m, _ in result.messages), "the panels were copied in"
    measured = result.pixels(IRRADIANCE)[:, :, 0].astype(np.float64)
    expected = math.pi * RADIANCE - expected_map()
    sd.expect_within_sigma((measured / expected).ravel(), 1.0, label="floor irradiance under the shading panels")


COPIES, COPY_SIDE = 10000, 1.5


def copies_scene(cells, spots, intersector):
    """The document of the copies and the irradiance map they leave."""
    # The spots 1.6 apart along x, their copies taken in turn.
    places = [((k % spots - (spots - 1) / 2) * 1.6, 0.0) for k in range(COPIES)]
    placed = "\n".join(sd.instance("panel", material="black", scale=COPY_SIDE, translate=(x, y, HEIGHT))
                       for x, y in places)
    doc = sd.document(receiver(half=1.0), panel(cells), placed,
                      view((0, 0, 0), (0, 0, 1), SIZE, RESOLUTION, "energy"), sd.uniform_sky(),
                      sd.setup("main", "cam", "sky", RESOLUTION, RESOLUTION, depth=2,
                               extra=f'intersector="{intersector}"'), setup="main")
    expected = math.pi - form_factor_map(sorted(set(places)), COPY_SIDE)
    assert float(expected.min()) < 0.9 * math.pi  # the panels hide a good share of the sky
    return doc, expected


@pytest.mark.parametrize("cells, spots, intersector", [
    (1, 1, "arbordouble"), (1, 1, "arborfloat"), (1, 1, "embreefloat"), (1, 10, "arbordouble"),
    (33, 1, "arbordouble"), (33, 1, "arborfloat"), (33, 1, "embreefloat"), (33, 10, "arborfloat")])
def test_ten_thousand_copies_at_one_spot_hide_the_sky_as_one_panel(cells, spots, intersector):
    doc, expected = copies_scene(cells, spots, intersector)
    # Copies at one spot prepare in about a second; the limit guards against
    # a preparation that takes minutes.
    result = sd.render(doc, sd.spp(256, quick_divisor=1), time_limit=120.0)
    copied = f"Deinstanced {COPIES + 1 if cells == 1 else 1} instances"
    assert any(copied in m for m, _ in result.messages), "the panels were not placed at the level of the case"
    measured = result.pixels(IRRADIANCE)[:, :, 0].astype(np.float64)
    sd.expect_within_sigma((measured / expected).ravel(), 1.0, label="floor irradiance under the copies")


def test_copies_at_one_spot_through_the_c_api():
    doc, expected = copies_scene(33, 1, "arbordouble")
    result = sd.render_c(doc, sd.spp(256, quick_divisor=1), time_limit=120.0, quantity="sceneirradiance")
    measured = result.pixels()[:, :, 0].astype(np.float64)
    sd.expect_within_sigma((measured / expected).ravel(), 1.0, label="floor irradiance under the copies (C API)")


NESTED = 2000
# The panels low over the floor, and the floor measured beyond their reach,
# so that the steps of the union's outline fall in the pixels.
NESTED_HEIGHT, NESTED_SIZE, NESTED_RESOLUTION = 0.5, 2.0, 8


def union_form_factor_map(halves):
    """The pixels' mean of the integral of cos cos' / r^2 over the union of
    the rectangles [-a, a] x [-b, b] at height NESTED_HEIGHT, for the (a, b)
    listed: the rectangles of the union's outline, each from the depth of the
    one before it (the wider and shallower) to its own."""
    x, y = grid(NESTED_SIZE, NESTED_RESOLUTION, SUB)

    def rectangle(a, b):
        def g(u, v):
            return corner_integral(u, v, NESTED_HEIGHT)
        return g(a - x, b - y) - g(-a - x, b - y) - g(a - x, -b - y) + g(-a - x, -b - y)

    total = np.zeros_like(x)
    reached = 0.0
    for a, b in sorted(halves, reverse=True):
        if b > reached:
            total += rectangle(a, b) - rectangle(a, reached)
            reached = b
    return pixel_means(total)


def nested_panels():
    """The document of the panels of many sizes and the sizes (widths and
    depths)."""
    rng = np.random.default_rng(11)
    sizes = rng.uniform(0.1, 1.0, (NESTED, 2)) * COPY_SIDE
    placed = "\n".join(
        f'<instance geometry="panel" material="black"><transform type="matrix" values="{w!r} 0 0 0 {d!r} 0 0 0 1"/>'
        f'<transform type="translate" values="{sd.vec((0.0, 0.0, NESTED_HEIGHT))}"/></instance>' for w, d in sizes)
    return panel(1) + placed, sizes


@pytest.mark.parametrize("intersector", ["arbordouble", "arborfloat"])
def test_panels_of_many_sizes_at_one_spot_hide_the_sky_behind_their_union(intersector):
    # Every panel's box has the spot as its centre: no split of centres
    # divides them, and the agglomerative builder takes them all at once.
    panels, sizes = nested_panels()
    doc = sd.document(receiver(half=2.0), panels, view((0, 0, 0), (0, 0, 1), NESTED_SIZE, NESTED_RESOLUTION, "energy"),
                      sd.uniform_sky(),
                      sd.setup("main", "cam", "sky", NESTED_RESOLUTION, NESTED_RESOLUTION, depth=2,
                               extra=f'intersector="{intersector}"'), setup="main")
    expected = math.pi - union_form_factor_map([(float(w) / 2, float(d) / 2) for w, d in sizes])
    # Enough samples that the largest panel alone (what a tree that lost the
    # others would show) lies more than 10 standard errors off, also with
    # the sanitizer build's eighth of them.
    result = sd.render(doc, sd.spp(4096, quick_divisor=8), time_limit=120.0)
    measured = result.pixels(IRRADIANCE)[:, :, 0].astype(np.float64)
    sd.expect_within_sigma((measured / expected).ravel(), 1.0, label="floor irradiance under the panels' union")
