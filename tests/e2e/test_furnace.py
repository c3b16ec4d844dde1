"""The white furnace sample: white Lambertian objects under a uniform sky of
radiance 1 give every pixel the radiance 1, whatever the tracer."""

import pytest

import scenedoc as sd


@pytest.mark.parametrize("setup", ["path", "bidir", "path_mlt", "bidir_mlt"])
def test_every_pixel_measures_the_sky(setup):
    doc = sd.document(sd.importing(sd.sample("white_furnace.lyxml")), setup=setup)
    result = sd.render(doc, sd.spp(32))
    radiance = result.pixels()[:, :, 0]
    # 256 tiles of 8 x 8 pixels are independent estimates of the same value.
    sd.expect_within_sigma(sd.block_means(radiance, 8), 1.0, label=setup)
