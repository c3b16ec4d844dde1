"""The white furnace sample: white Lambertian objects under a uniform sky of
radiance 1 give every pixel the radiance 1, whatever the tracer."""

import functools

import numpy as np
import pytest

import scenedoc as sd
from transportcheck import Measurement, expect_physical


@pytest.mark.parametrize("setup", ["path", "bidir", "path_mlt", "bidir_mlt"])
def test_every_pixel_measures_the_sky(setup):
    doc = sd.document(sd.importing(sd.sample("white_furnace.lyxml")), setup=setup)
    # A Metropolis rendering's pixels share its chains and their
    # normalisation, whose error has a long tail upwards: one rendering in a
    # dozen or two read 9 to 17 % high at 4 samples a pixel, up to 7 % at 16
    # (the sanitizer build's count here) and 1.6 % at 32 on two threads. The
    # tiles' scatter does not show it; a relative floor covers it.
    mlt = setup.endswith("_mlt")
    result = sd.render(doc, sd.spp(32, quick_divisor=2 if mlt else 8))
    radiance = result.pixels()[:, :, 0]
    # 256 tiles of 8 x 8 pixels are independent estimates of the same value.
    sd.expect_within_sigma(sd.block_means(radiance, 8), 1.0, label=setup,
                           floor=(0.05 if sd.QUICK else 0.02) if mlt else 1e-6)


@pytest.mark.parametrize("setup", ["path_mlt", "bidir_mlt"])
def test_short_metropolis_renderings_read_the_sky_on_average(setup):
    """The normalisation of a short Metropolis rendering is the mean
    importance of a few thousand large steps. Under a Metropolis sampler a
    Lambertian bounce draws its direction uniformly and weighs it 2 cos
    theta: an eye path caught in the crevice where two balls touch (the
    middle of the picture) bounces there many times, and one large step in
    some twenty thousand carries 60 to 1000 times the mean. A rendering
    whose normalisation took one in reads up to 10 % high (one in twenty),
    the others a little low; their mean over seeds is the sky's radiance:
    the estimator owes nothing to its start."""
    doc = sd.document(sd.importing(sd.sample("white_furnace.lyxml")), setup=setup)
    means = [float(sd.render(doc, 4, parameters={"seed": str(seed)}).pixels()[:, :, 0].mean())
             for seed in range(1, 13)]
    expect_physical(Measurement(means, metropolis=True), 1.0)


SPHERE = ('<instrument type="spherecam" name="cam" pos="0 0 0" forwards="0 0 -1" up="0 1 0">'
          '<sensor type="energy" name="sensor"/></instrument>')


@pytest.mark.parametrize("pixels", [1, 2, 5])
def test_a_uniform_sky_reads_its_radiance_in_pixels_of_any_size(pixels):
    """A camera with a 40 degree field sees a uniform sky of radiance 1: each
    pixel reads 1 however much of the field it covers (the cos^4 falloff of
    the sensor's irradiance is taken over what the pixel collects under its
    filter). A spherical camera's pixels read 1 each, the rows at the poles
    too."""
    doc = sd.document(sd.camera(sensor="energy"), sd.uniform_sky(), sd.setup(width=pixels, height=pixels),
                      setup="main")
    radiance = sd.render(doc, sd.spp(40000 // pixels ** 2, quick_divisor=1)).pixels()[:, :, 0]
    assert abs(radiance.mean() - 1.0) < 2e-3, radiance
    # Single pixels of a few thousand samples (the sanitizer build) keep a
    # spread of about 1 % from where the quasi-random points fell.
    assert np.abs(radiance - 1.0).max() < 2e-2, radiance
    doc = sd.document(SPHERE, sd.uniform_sky(), sd.setup(width=pixels, height=pixels), setup="main")
    radiance = sd.render(doc, sd.spp(40000 // pixels ** 2, quick_divisor=1)).pixels()[:, :, 0]
    assert np.abs(radiance - 1.0).max() < 2e-2, radiance


@pytest.mark.parametrize("kind", ["stdcam", "fisheyecam"])
@pytest.mark.parametrize("pixels", [1, 2, 5])
def test_wide_cameras_read_a_uniform_sky_in_pixels_of_any_size(kind, pixels):
    """The standard camera (rectilinear, 53 degrees across) and the fisheye
    (equisolid, its image circle cut by the sensor's corners and edges) see a
    uniform sky of radiance 1: each pixel reads 1, its factor taken over the
    response in the pixel filter's footprint and, for the fisheye, over the
    part of it inside the image circle."""
    cam = (f'<instrument type="{kind}" name="cam" pos="0 0 0" forwards="0 0 -1" up="0 1 0" shutter="0.01">'
           '<sensor type="energy" name="sensor"/></instrument>')
    doc = sd.document(cam, sd.uniform_sky(), sd.setup(width=pixels, height=pixels), setup="main")
    # As many samples in the sanitizer build: a few hundred per pixel leave
    # the quasi-random points unevenly spread over the sensor (about 1 %).
    radiance = sd.render(doc, sd.spp(40000 // pixels ** 2, quick_divisor=1)).pixels()[:, :, 0]
    assert abs(radiance.mean() - 1.0) < 2e-3, radiance
    assert np.all(np.abs(radiance - 1.0) < 2e-2), radiance


@functools.lru_cache(maxsize=1)
def _balls_mesh():
    """144 UV spheres of radius 0.4 on a 1 m grid, 5 cm above the floor,
    each 25 rings by 50 segments (both poles repeated per segment), as one
    mesh of 187 200 vertices and 360 000 triangles: lists of megabytes."""
    rings, segments, grid = 25, 50, 12
    theta = np.linspace(0.0, np.pi, rings + 1)
    phi = np.linspace(0.0, 2.0 * np.pi, segments, endpoint=False)
    t, p = np.meshgrid(theta, phi, indexing="ij")
    unit = np.stack([np.sin(t) * np.cos(p), np.cos(t), np.sin(t) * np.sin(p)], -1).reshape(-1, 3)
    i, j = np.meshgrid(np.arange(rings), np.arange(segments), indexing="ij")
    a = (i * segments + j).ravel()
    b = (i * segments + (j + 1) % segments).ravel()
    c, d = a + segments, b + segments
    tris = np.stack([np.stack([a, c, b], -1), np.stack([b, c, d], -1)], 1).reshape(-1, 3)
    centres = [(k // grid - grid / 2 + 0.5, 0.45, k % grid - grid / 2 + 0.5) for k in range(grid * grid)]
    vertices = np.concatenate([unit * 0.4 + np.array(centre) for centre in centres])
    triangles = np.concatenate([tris + k * len(unit) for k in range(len(centres))])
    return ('<geometry type="mesh" name="balls"><data><vertices>'
            + " ".join(f"{x:.9g}" for x in vertices.ravel())
            + '</vertices><tris type="v">' + " ".join(map(str, triangles.ravel())) + "</tris></data></geometry>")


def _balls_document(intersector):
    floor = sd.quad("floor", [(-7, 0, 7), (7, 0, 7), (7, 0, -7), (-7, 0, -7)])
    return sd.document(sd.camera(pos=(0, 7, 10), forwards=(0, -0.55, -0.83), focal=0.03), sd.uniform_sky(),
                       sd.lambertian("white", 1.0), _balls_mesh(), sd.instance("balls", "white"), floor,
                       sd.instance("floor", "white"),
                       sd.setup(width=32, height=32, depth=64, extra=f'intersector="{intersector}"'), setup="main")


@pytest.mark.parametrize("intersector, api", [("arbordouble", "python"), ("arborfloat", "python"),
                                              ("embreefloat", "python"), ("arbordouble", "c")])
def test_a_white_mesh_of_many_triangles_reads_the_sky(intersector, api):
    """A field of white balls on a white floor, one mesh of 360 000
    triangles filling most of the picture, under the uniform sky: every
    pixel reads the sky's radiance 1 (paths of up to 64 vertices, whose
    truncation loses nothing measurable here). Light leaking between the
    triangles into the closed balls, or a hit filled with the wrong
    triangle's corners or normal, reads low or high."""
    doc = _balls_document(intersector)
    render = sd.render if api == "python" else sd.render_c
    radiance = render(doc, sd.spp(64)).pixels()[:, :, 0]
    sd.expect_within_sigma(sd.block_means(radiance, 4), 1.0, label=intersector)


@pytest.mark.parametrize("depth", [1, 2, 8])
def test_a_convex_grey_ball_reflects_its_albedo_of_the_sky_at_every_depth(depth):
    """A ball of albedo 0.5 under the uniform sky of radiance 1: every point
    of a convex body sees the whole sky above it, so the ball reads 0.5 at
    every depth of the eye path. Under a uniform sky the path tracer finds
    the sky by its own draws at every vertex a path goes on from and by a
    connection only at its last one (at depth 1 the only vertex): a
    connection also made where a draw follows reads the light twice, one
    left out at the last vertex loses it."""
    doc = sd.document(sd.camera(pos=(0, 0, 3), forwards=(0, 0, -1)), sd.uniform_sky(), sd.lambertian("grey", 0.5),
                      sd.sphere("ball", 1.0), sd.instance("ball", "grey"), sd.setup(depth=depth), setup="main")
    radiance = sd.render(doc, sd.spp(256)).pixels()[:, :, 0]
    # The middle 4 x 4 pixels (within 10 degrees of the axis) all see the
    # ball, whose rim lies 19.5 degrees off it.
    sd.expect_within_sigma(radiance[2:6, 2:6], 0.5, label=f"depth {depth}", floor=1e-3)
