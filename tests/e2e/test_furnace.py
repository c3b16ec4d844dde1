"""The white furnace sample: white Lambertian objects under a uniform sky of
radiance 1 give every pixel the radiance 1, whatever the tracer."""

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
