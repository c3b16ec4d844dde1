"""Every pixel filter of the cameras reads a uniform sky of radiance 1 as 1
in every pixel, the border rows and columns included: a pixel's light
quantity takes the lens law over what that pixel collects under its filter
(one pixel for the box, two across for the bilinear tent, four across with
negative lobes for the Mitchell-Netravali filter), and the filters that
reach beyond the image are weighed there. Coarse images over wide fields,
where the law changes across a pixel, show it most."""

import math

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable

# Its bounds count only on the samples each rendering asks for (conftest.py).
RENDERS_STOP_AT_COUNT = True

FILTERS = ["box", "bilinear", "mitchellnetravali"]
# Camera type, parameters, image side. The rectilinear ones at 8 x 8 over a
# field of 84 degrees: every pixel lies within two of the border.
CAMERAS = {
    "ideal": ("idealrectcam", dict(focallength=0.02), 8),
    "standard": ("stdcam", dict(focallength=0.02), 8),
    "fisheye": ("fisheyecam", dict(projection="equidistant", fnumber=4), 16),
    "standard equisolid": ("stdcam", dict(projection="equisolid", fnumber=4), 16),
}


def camera(kind, pixelfilter, **parameters):
    attrs = " ".join(f'{k}="{v}"' for k, v in parameters.items())
    return (f'<instrument type="{kind}" name="cam" pos="0 0 0" forwards="0 0 -1" up="0 1 0" sensor_ar="1" '
            f'shutter="0.01" pixelfilter="{pixelfilter}" {attrs}><sensor type="energy" name="sensor"/></instrument>')


@pytest.mark.parametrize("pixelfilter", FILTERS)
@pytest.mark.parametrize("name", CAMERAS)
def test_every_pixel_reads_the_sky(name, pixelfilter):
    kind, parameters, W = CAMERAS[name]
    doc = sd.document(camera(kind, pixelfilter, **parameters), sd.uniform_sky(), sd.setup(width=W, height=W),
                      setup="main")
    result = sd.render(doc, sd.spp(20000, quick_divisor=4))
    image = result.pixels(gable.Raw.quantity.SceneRadiance)[:, :, 0]
    if "projection" in parameters:
        # The image circle of the fisheye projections: the pixels whose
        # filter footprint (two pixels around at most) lies inside it.
        pitch = 1.0 / W
        x, y = np.meshgrid((np.arange(W) + 0.5) * pitch - 0.5, 0.5 - (np.arange(W) + 0.5) * pitch, indexing="ij")
        image = image[np.hypot(x, y) < 0.5 - 2 * math.sqrt(2) * pitch]
    # The sky reads 1 in every sample. What remains: a rendering halted in
    # the middle of a pass has given some pixels up to a few dozen samples
    # more than others, and where the samples of a pixel fall under its
    # filter (below 1e-4 here).
    tolerance = 1e-3 + 40.0 / result.raw.SPP()
    assert np.all(np.abs(image - 1.0) < tolerance), image
