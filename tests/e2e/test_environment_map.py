"""An environment map of known pixels lights a floor: the irradiance there
is the integral of the map's radiance (its bilinear look-up, column j at
u = j / W, row i at v = i / (H - 1)) times the cosine over the upper half,
and its "avgrad" normalisation divides by the pixels' average weighted by
their solid angle. Grey pixels make every radiance the same spectrum times
the pixel value, so the measured band-integrated irradiance is the ratio
of those two sums. A bright "sun" pixel makes the tracers lean on the map's
own direction sampling, whose densities must be those it samples with.
Walls facing every way, under the map as it is and turned by its "front",
read the integral over their own half of the sphere: the map lies around
its up axis as the environment's orientation says (front at u = 0, up x
front at u = 0.75). A bright pixel on the map's rim (the zenith and nadir
rows, whose tents fold back at the poles, and the last column, whose tent
wraps round to the first) and a map tilted by "up" light a floor as their
integral says too."""

import math
import pathlib

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable
from transportcheck import TRACERS, document, expect_physical, measure, ortho, square

W, H = 8, 6
SUN = (5, 4)  # column, row from the bottom (the nadir)


def pixels():
    """Pixel values by (row from the bottom, column), exact in RGBE."""
    rows = np.full((H, W), 0.25)
    rows[H // 2:, :] = 1.0
    rows[0, :] = 0.5
    rows[SUN[1], SUN[0]] = 32.0
    return rows


def lookup(rows, u, v):
    """The map's bilinear look-up at columns u and rows v (both in [0, 1]):
    wrapping in u, clamped in v, by (v, u)."""
    fy = v * (H - 1)
    y0 = np.minimum(fy.astype(int), H - 2)
    ty = fy - y0
    fx = u * W
    x0 = fx.astype(int) % W
    tx = fx - np.floor(fx)
    x1 = (x0 + 1) % W
    return ((1 - ty)[:, None] * ((1 - tx) * rows[y0][:, x0] + tx * rows[y0][:, x1]) +
            ty[:, None] * ((1 - tx) * rows[y0 + 1][:, x0] + tx * rows[y0 + 1][:, x1]))


def average_radiance(rows):
    """The pixels' average weighted by their solid angle: what "avgrad"
    divides by."""
    c = np.cos(np.arange(H + 1) * math.pi / H)
    solid = (c[:-1] - c[1:]) * 2 * math.pi / W
    return float((rows * solid[:, None]).sum() / (4 * math.pi))


def gauss_nodes(breaks, panels, order=6):
    """Gauss-Legendre nodes and weights over [0, 1], `panels` panels
    between each pair of neighbouring breaks: exact to rounding for a
    smooth integrand whose kinks lie on the breaks."""
    x, w = np.polynomial.legendre.leggauss(order)
    edges = np.unique(np.concatenate([np.linspace(a, b, panels + 1) for a, b in zip(breaks[:-1], breaks[1:])]))
    a, b = edges[:-1, None], edges[1:, None]
    return ((a + b) / 2 + (b - a) / 2 * x).ravel(), ((b - a) / 2 * w).ravel()


def expected_irradiance(rows, normal=(0, 0, 1), up=(0, 0, 1), front=(1, 0, 0)):
    """The irradiance on a plane facing `normal` (world) under the map with
    `up` and `front` (made square to up): the map's bilinear radiance times
    the cosine, over the plane's half of the sphere, over the pixels'
    average. The map's kinks (its pixel centres) and the horizon of a plane
    along the axes lie on the quadrature's panel edges; a tilted map's
    horizon crosses panels, which still leaves under 1e-7 of the integral."""
    height, width = rows.shape
    up = np.asarray(up, dtype=float) / np.linalg.norm(up)
    front = np.asarray(front, dtype=float)
    front = front - up * float(front @ up)
    front /= np.linalg.norm(front)
    normal = np.asarray(normal, dtype=float)
    v, wv = gauss_nodes(np.unique(np.r_[np.arange(height) / (height - 1), 0.5]), 24)
    u, wu = gauss_nodes(np.unique(np.r_[np.arange(width + 1) / width, np.arange(5) / 4]), 24)
    latitude = ((v - 0.5) * math.pi)[:, None]
    azimuth = (1 - u) * 2 * math.pi
    along, side, above = (float(normal @ axis) for axis in (front, np.cross(up, front), up))
    cosine = np.cos(latitude) * (along * np.cos(azimuth) + side * np.sin(azimuth)) + np.sin(latitude) * above
    flux = float((lookup(rows, u, v) * np.cos(latitude) * np.maximum(cosine, 0.0) * wv[:, None] * wu).sum())
    return flux * 2 * math.pi ** 2 / average_radiance(rows)


def environment(folder, front=None):
    path = pathlib.Path(folder) / "map.hdr"
    rows = pixels()
    # Picture files hold their top row first.
    sd.write_hdr(path, [[(p, p, p) for p in row] for row in rows[::-1]])
    turn = f' up="0 0 1" front="{sd.vec(front)}"' if front else ""
    return (f'<environment type="envmap" name="sky" normalize="avgrad" value="1"{turn}>{sd.file_image(path)}'
            f'{sd.uniform_spectrum("base", 1.0)}</environment>')


FLOOR = ('<material type="generic" name="black"><bsdf type="black" name="bsdf"/></material>' +
         square("floor", 0.0, 3.0) + '<instance geometry="floor" material="black"/>')


def black_plane(name, normal):
    """A black square through the origin facing `normal`, and an irradiance view
    of it seen square-on from just in front."""
    n = np.asarray(normal, dtype=float)
    vertical = abs(n[2]) >= 0.9
    a = np.array([1.0, 0.0, 0.0]) if vertical else np.cross(n, (0.0, 0.0, 1.0))
    b = np.cross(n, a)
    corners = [3 * (s * a + t * b) for s, t in ((-1, -1), (1, -1), (1, 1), (-1, 1))]
    if np.dot(np.cross(corners[1] - corners[0], corners[2] - corners[0]), n) < 0:
        corners = corners[::-1]
    plane = ('<material type="generic" name="black"><bsdf type="black" name="bsdf"/></material>' +
             sd.quad(name, corners) + f'<instance geometry="{name}" material="black"/>')
    view = ortho("irradorthoview", sd.vec(0.01 * n), sd.vec(-n), 0.01, resolution=2)
    if not vertical:
        view = view.replace('up="0 1 0"', 'up="0 0 1"')
    return plane, view


@pytest.fixture(scope="module")
def sky(tmp_path_factory):
    return environment(tmp_path_factory.mktemp("envmap"))


@pytest.mark.parametrize("tracer", [t for t in TRACERS if "metropolis" not in t])
def test_floor_irradiance_is_the_maps_integral(sky, tracer):
    view = ortho("irradorthoview", "0 0 0.01", "0 0 -1", 0.01, resolution=2)
    m = measure(document(FLOOR, view, sky, tracer), gable.Raw.quantity.SceneIrradiance)
    expect_physical(m, expected_irradiance(pixels()))


def test_a_constant_map_gives_pi_times_its_radiance(tmp_path):
    path = tmp_path / "flat.hdr"
    sd.write_hdr(path, [[(0.5, 0.5, 0.5)] * 16 for _ in range(8)])
    sky = (f'<environment type="envmap" name="sky" normalize="avgrad" value="1">{sd.file_image(path)}'
           f'{sd.uniform_spectrum("base", 1.0)}</environment>')
    view = ortho("irradorthoview", "0 0 0.01", "0 0 -1", 0.01, resolution=2)
    expect_physical(measure(document(FLOOR, view, sky, "path"), gable.Raw.quantity.SceneIrradiance), math.pi)


@pytest.mark.parametrize("front", [(1, 0, 0), (0, 1, 0)], ids=["as it is", "front along y"])
@pytest.mark.parametrize("normal", [(1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0)], ids=["+x", "-x", "+y", "-y"])
def test_walls_read_the_map_in_its_orientation(normal, front, tmp_path):
    """The sun pixel lies 135 degrees round from front toward up x front, 54
    degrees up: each wall reads its own share of it."""
    sky = environment(tmp_path, front=None if front == (1, 0, 0) else front)
    wall, view = black_plane("wall", normal)
    m = measure(document(wall, view, sky, "path"), gable.Raw.quantity.SceneIrradiance)
    expect_physical(m, expected_irradiance(pixels(), normal, front=front))


# case: (bright pixel (column, row from the bottom), floor normal, up, front)
RIM = {
    "zenith row": ((3, H - 1), (0, 0, 1), (0, 0, 1), (1, 0, 0)),
    "nadir row": ((2, 0), (0, 0, -1), (0, 0, 1), (1, 0, 0)),
    "last column": ((W - 1, 2), (1, 0, 0), (0, 0, 1), (1, 0, 0)),
    "tilted map": (SUN, (0, 0, 1), (0.3, -0.5, 0.8), (0, 0, 1)),
}
RIM_CASES = [(case, "path") for case in RIM] + [(case, "bidirectional") for case in ("zenith row", "tilted map")
                                               if "bidirectional" in TRACERS]


@pytest.mark.parametrize("case, tracer", RIM_CASES, ids=[f"{c}-{t}" for c, t in RIM_CASES])
def test_a_bright_pixel_on_the_rim_or_a_tilted_map_lights_as_the_integral_says(case, tracer, tmp_path):
    spot, normal, up, front = RIM[case]
    rows = np.full((H, W), 0.25)
    rows[spot[1], spot[0]] = 64.0
    path = tmp_path / "rim.hdr"
    sd.write_hdr(path, [[(p, p, p) for p in row] for row in rows[::-1]])
    sky = (f'<environment type="envmap" name="sky" normalize="avgrad" value="1" up="{sd.vec(up)}" '
           f'front="{sd.vec(front)}">{sd.file_image(path)}{sd.uniform_spectrum("base", 1.0)}</environment>')
    plane, view = black_plane("plane", normal)
    m = measure(document(plane, view, sky, tracer), gable.Raw.quantity.SceneIrradiance)
    expect_physical(m, expected_irradiance(rows, normal, up, front))


def map_radiance(rows, d, up=(0, 0, 1), front=(1, 0, 0)):
    """The radiance of the map ("avgrad" 1) towards unit directions d (..., 3):
    its bilinear look-up at u from the azimuth round from front towards up x
    front (u = 1 - azimuth / 2 pi), v = 0.5 + latitude / pi."""
    up, front = np.asarray(up, dtype=float), np.asarray(front, dtype=float)
    side = np.cross(up, front)
    azimuth = np.arctan2(d @ side, d @ front) % (2 * math.pi)
    u = (1 - azimuth / (2 * math.pi)).ravel()
    v = (0.5 + np.arcsin(np.clip(d @ up, -1, 1)) / math.pi).ravel()
    fy = v * (H - 1)
    y0 = np.minimum(fy.astype(int), H - 2)
    ty = fy - y0
    fx = u * W
    x0 = np.floor(fx).astype(int) % W
    tx = fx - np.floor(fx)
    x1 = (x0 + 1) % W
    value = ((1 - ty) * ((1 - tx) * rows[y0, x0] + tx * rows[y0, x1]) +
             ty * ((1 - tx) * rows[y0 + 1, x0] + tx * rows[y0 + 1, x1]))
    return value.reshape(d.shape[:-1]) / average_radiance(rows)


def panorama(sky, width=16, height=8, n=48):
    """A spherical camera at the centre, turned away from the map's axes,
    with a box filter, in the map: the document, and each pixel's mean of
    the map's radiance over its band of longitude and latitude (per solid
    angle: uniform in the longitude and in the sine of the latitude) by a
    midpoint rule of n x n points per pixel, by (column, row from the top)."""
    forwards, up = np.array([1.0, 0.6, 0.3]), np.array([0.1, 0.0, 1.0])
    doc = sd.document(f'<instrument type="spherecam" name="cam" pos="0 0 0" forwards="{sd.vec(forwards)}" '
                      f'up="{sd.vec(up)}" pixelfilter="box"><sensor type="energy" name="sensor"/></instrument>', sky,
                      sd.setup(width=width, height=height, depth=1), setup="main")
    # The camera's frame: forwards, right = forwards x up, up square to both.
    D = forwards / np.linalg.norm(forwards)
    X = np.cross(D, up)
    X /= np.linalg.norm(X)
    U = np.cross(X, D)
    phi = -math.pi + (np.arange(width * n) + 0.5) * 2 * math.pi / (width * n)
    top = np.sin(math.pi / 2 - math.pi * np.arange(height + 1) / height)
    z = (top[:-1, None] - (np.arange(n) + 0.5) / n * (top[:-1] - top[1:])[:, None]).ravel()
    c = np.sqrt(1 - z ** 2)
    d = ((np.cos(phi)[:, None, None] * D + np.sin(phi)[:, None, None] * X) * c[None, :, None] +
         z[None, :, None] * U)
    return doc, map_radiance(pixels(), d).reshape(width, n, height, n).mean(axis=(1, 3))


@pytest.mark.parametrize("api", ["python", "c"])
def test_a_spherical_camera_inside_the_map_pictures_it(sky, api):
    """A spherical camera inside the map: each pixel reads the mean of the
    map's radiance over its footprint on the sphere, the sun pixel's tent
    and the pole rows included, through the Python module and the C API
    alike."""
    doc, expected = panorama(sky)
    spp = sd.spp(4000, quick_divisor=4)
    if api == "c":
        image = sd.render_c(doc, spp).pixels()[:, :, 0]
    else:
        image = sd.render(doc, spp).pixels(gable.Raw.quantity.SceneRadiance)[:, :, 0]
    assert image.shape == expected.shape
    ratio = image / expected
    # Eight seeds spread by 0.15 % a pixel at 100 to 4000 samples.
    assert np.all(np.abs(ratio - 1) < 0.02), ratio.T
