"""A uniform sky of radiance 1: a cosine receiver under it receives pi, and
a camera that looks into it reads 1 in every pixel, however many threads
share the rendering."""

import math

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable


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
