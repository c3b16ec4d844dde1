"""A uniform sky of radiance 1: a cosine receiver under it receives pi, and
a camera that looks into it reads 1 in every pixel, however many threads
share the rendering.

A sky's brightness given as a horizontal illuminance (lx) or irradiance
(W/m^2) is what a black floor under it receives; given as a luminance or
radiance, the floor receives pi times it. The same holds for an environment
map of one grey value, whose pixels then cover the sphere exactly. An
additive environment lights the floor with the sum of its parts: a uniform
sky, the sun (its direct normal irradiance times the cosine, the rendered
band's share of it) and a disc of radiance L and angular radius a
(pi L sin^2 a cos z), with either tracer. A lamp that shares the light
samples with the sky adds its own: a glowing ball of radiance L seen under
the angular radius a straight above the floor gives pi sin^2 a (L - L_sky)
+ pi L_sky there, the ball hiding the sky behind it.
"""

import math

import numpy as np
import pytest

import scenedoc as sd
import transportcheck as tc
from lyric import gable
from test_lights import BAND, receiver, solar_band_share, view


def test_light_map_under_a_uniform_sky_reads_pi():
    doc = sd.document(sd.importing(sd.sample("irradiance_plane.lyxml")), setup="main")
    result = sd.render(doc, sd.spp(64))
    irradiance = result.pixels(gable.Raw.quantity.SensorIrradiance)[:, :, 0]
    sd.expect_within_sigma(sd.block_means(irradiance, 4), math.pi, label="irradiance")


@pytest.mark.parametrize("threads", [4, 15])
def test_every_pixel_of_a_uniform_sky_reads_its_radiance(threads):
    # A pixel's value is the light of the samples that land in it over the
    # samples of the whole image, so it reads 1 only where the image
    # positions are spread evenly over the pixels. The render threads draw
    # the rows of one low-discrepancy sequence: however unevenly they
    # progress, a pixel must be off by well under a sample's share (a few
    # samples off, in many pixels, when the faster threads' extra rows came
    # from one part of the sequence).
    width, height = 400, 240
    camera = (f'<instrument type="orthocam" name="cam" pos="0 0 5" forwards="0 0 -1" up="0 1 0" '
              f'width="{width / 100}" height="{height / 100}"><sensor type="energy" name="sensor"/></instrument>')
    doc = sd.document(camera, sd.uniform_sky(), sd.setup(width=width, height=height), setup="main")
    result = sd.render(doc, sd.spp(64, quick_divisor=4), threads=threads)
    image = result.pixels()[:, :, 0]
    assert image.shape == (width, height)
    # In samples: the pixels' error times the samples per pixel. The rows
    # of one sequence leave about half a sample's spread and 2.5 in the
    # worst pixel; a few threads' rows taken apart left 4 and 15.
    error = (image - 1.0) * result.spp
    assert float(np.std(error)) < 0.8
    assert float(np.max(np.abs(error))) < 4.0


SUN = np.array([0.6, 0.3, 0.5]) / math.sqrt(0.7)
DISC = np.array([-0.6, -0.3, 0.5]) / math.sqrt(0.7)
DISC_RADIUS, DISC_RADIANCE = 5.0, 1e7
UNIFORM_PART = '<environment type="uniform" name="u" normalize="avgrad" value="2"/>'
SUN_PART = f'<environment type="directsun" name="s" sunpos="{sd.vec(SUN)}" airmass="1.5" dni="800"/>'
DISC_PART = (f'<environment type="disc" name="d" direction="{sd.vec(DISC)}" radius="{DISC_RADIUS}">'
             f'{sd.uniform_spectrum("spectrum", DISC_RADIANCE)}</environment>')
UNIFORM_E = 2 * math.pi
SUN_E = 800 * solar_band_share(1.5) * SUN[2]
DISC_E = math.pi * math.sin(math.radians(DISC_RADIUS)) ** 2 * DISC[2] * DISC_RADIANCE * (BAND[1] - BAND[0])


def flat_map(folder):
    path = folder / "flat.hdr"
    if not path.exists():
        sd.write_hdr(path, [[(0.5, 0.5, 0.5)] * 16 for _ in range(8)])
    return sd.file_image(path)


def additive(*parts):
    return f'<environment type="additive" name="sky">{"".join(parts)}</environment>'


# case: (sky, or a function of the picture folder giving it; sensor; expected
# floor irradiance (Y in lx for a CIE XYZ sensor); relative floor of the bound)
FLOOR_SKIES = {
    "uniform, default": ('<environment type="uniform" name="sky"/>', "ciexyz", 1000.0, 1e-5),
    "uniform, hzillum": ('<environment type="uniform" name="sky" normalize="hzillum" value="700"/>', "ciexyz", 700.0,
                         1e-5),
    "uniform, avglum": ('<environment type="uniform" name="sky" normalize="avglum" value="500"/>', "ciexyz",
                        500 * math.pi, 1e-5),
    "uniform, hzpower": ('<environment type="uniform" name="sky" normalize="hzpower" value="100"/>', "energy", 100.0,
                         1e-5),
    "uniform, disabled": ('<environment type="uniform" name="sky" normalize="disabled">'
                          f'{sd.uniform_spectrum("spectrum", 3.0)}</environment>', "energy",
                          3 * math.pi * (BAND[1] - BAND[0]), 1e-5),
    "map, hzillum": (lambda f: f'<environment type="envmap" name="sky" normalize="hzillum" value="700">{flat_map(f)}'
                     '</environment>', "ciexyz", 700.0, 1e-5),
    "map, avglum": (lambda f: f'<environment type="envmap" name="sky" normalize="avglum" value="500">{flat_map(f)}'
                    '</environment>', "ciexyz", 500 * math.pi, 1e-5),
    "map, hzpower": (lambda f: f'<environment type="envmap" name="sky" normalize="hzpower" value="100">'
                     f'{flat_map(f)}</environment>', "energy", 100.0, 1e-5),
    "additive, uniform and black": (additive(UNIFORM_PART, sd.black_sky("b")), "energy", UNIFORM_E, 1e-5),
    "additive, nested": (additive(additive(UNIFORM_PART), DISC_PART), "energy", UNIFORM_E + DISC_E, 1e-4),
    # The solar tables' share of the band, from the data folder's tables, as
    # in test_lights.
    "additive, uniform, sun and disc": (additive(SUN_PART, UNIFORM_PART, DISC_PART), "energy",
                                        UNIFORM_E + SUN_E + DISC_E, 2e-4),
}
# The sanitizer build's short runs take the bidirectional tracer only with
# Metropolis sampling (transportcheck), whose start-up bias these bounds do
# not allow: there the path tracer alone.
BIDIRECTIONAL = [t for t in ("bidirectional",) if t in tc.TRACERS]
FLOOR_CASES = [(case, "path") for case in FLOOR_SKIES] + [("additive, uniform, sun and disc", t) for t in BIDIRECTIONAL]


@pytest.mark.parametrize("case, tracer", FLOOR_CASES, ids=[f"{c}-{t}" for c, t in FLOOR_CASES])
def test_a_black_floor_receives_what_the_sky_is_normalised_to(case, tracer, tmp_path_factory):
    sky, sensor, expected, floor = FLOOR_SKIES[case]
    if callable(sky):
        sky = sky(tmp_path_factory.getbasetemp())
    doc = tc.document(receiver((0, 0, 1), half=1.0), view((0, 0, 0), (0, 0, 1), 0.2, 2, sensor=sensor), sky, tracer,
                      resolution=2)
    m = tc.measure(doc, gable.Raw.quantity.SceneIrradiance, channel=1 if sensor == "ciexyz" else 0)
    tc.expect_physical(m, expected, relative_floor=floor)


@pytest.mark.parametrize("tracer", ["path"] + BIDIRECTIONAL)
def test_a_lamp_and_the_sky_light_the_floor_together(tracer):
    lamp_radiance, radius, height = 50.0, 0.1, 1.0
    lamp = (sd.black_emitter("lamp", sd.uniform_spectrum("base", lamp_radiance / (BAND[1] - BAND[0]))) +
            sd.sphere("ball", radius, material="lamp") + sd.instance("ball", translate=(0, 0, height)))
    sin2 = (radius / height) ** 2
    doc = tc.document(receiver((0, 0, 1), half=3.0) + lamp, view((0, 0, 0), (0, 0, 1), 0.002, 2, sensor="energy"),
                      '<environment type="uniform" name="sky" normalize="avgrad" value="1"/>', tracer, resolution=2)
    m = tc.measure(doc, gable.Raw.quantity.SceneIrradiance)
    # The view's 2 mm square sees the ball's cap at its centre to 1e-6.
    tc.expect_physical(m, math.pi * sin2 * (lamp_radiance - 1.0) + math.pi, relative_floor=1e-5)
