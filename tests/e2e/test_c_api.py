"""The sample scenes rendered through the engine's C API (the library the
host programs link), not the Python module: the white furnace reads the
sky's radiance 1 and the irradiance plane pi."""

import math

import scenedoc as sd


def test_white_furnace_through_the_c_api():
    doc = sd.document(sd.importing(sd.sample("white_furnace.lyxml")), setup="bidir")
    result = sd.render_c(doc, sd.spp(16))
    sd.expect_within_sigma(sd.block_means(result.pixels()[:, :, 0], 8), 1.0, label="furnace")


def test_irradiance_plane_through_the_c_api():
    doc = sd.document(sd.importing(sd.sample("irradiance_plane.lyxml")), setup="main")
    result = sd.render_c(doc, sd.spp(64), quantity="sensorirradiance")
    sd.expect_within_sigma(sd.block_means(result.pixels()[:, :, 0], 4), math.pi, label="irradiance")
