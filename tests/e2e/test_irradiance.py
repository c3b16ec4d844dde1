"""The irradiance plane sample: a cosine receiver under a uniform sky of
radiance 1 receives pi."""

import math

import scenedoc as sd
from lyric import gable


def test_light_map_under_a_uniform_sky_reads_pi():
    doc = sd.document(sd.importing(sd.sample("irradiance_plane.lyxml")), setup="main")
    result = sd.render(doc, sd.spp(64))
    irradiance = result.pixels(gable.Raw.quantity.SensorIrradiance)[:, :, 0]
    sd.expect_within_sigma(sd.block_means(irradiance, 4), math.pi, label="irradiance")
