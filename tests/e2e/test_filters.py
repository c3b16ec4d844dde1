"""The common image filters on renders of known content, applied the way a
host applies them (the output's filter chain through Raw.filter): an
orthographic camera (every pixel weighs the same, so that the filters'
arithmetic on the sensor's values is arithmetic on luminances) with a CIE
XYZ sensor looks at a uniform sky (every pixel the sky's luminance) or at a
lamp on a black sky.

- gain: "gainev" e multiplies every value by 2^e, ISO sensitivity by
  ISO / 78, the average auto-gain exposes the mean luminance for middle
  grey (0.18 x 2^"evadjust");
- Gaussian blur: a uniform picture stays uniform up to its edges, and the
  flux of a lamp in the middle of the picture is kept;
- resize: halving the picture keeps the luminance of the uniform sky;
- spectral to XYZ: a spectral sensor's result becomes the X, Y and Z a CIE
  XYZ sensor measures (Y luminous)."""

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable

W, H = 32, 24


def render(filters, sensor="ciexyz", lamp=False):
    camera = (f'<instrument type="orthocam" name="cam" pos="0 0 0" forwards="0 0 -1" up="0 1 0" width="1.2" '
              f'height="0.9"><sensor type="{sensor}" name="sensor"/>'
              f'<output type="rgbimage" name="out">{filters}</output></instrument>')
    if lamp:
        # A square of 0.3 m, 8 x 8 pixels in the middle of the picture.
        corners = [(-0.15, -0.15, -1), (0.15, -0.15, -1), (0.15, 0.15, -1), (-0.15, 0.15, -1)]
        elements = [sd.black_sky(), sd.black_emitter("lamp", sd.uniform_spectrum("base", 1e7)),
                    sd.quad("q", corners, "lamp"), sd.instance("q")]
    else:
        elements = [sd.uniform_sky(radiance=1.0)]
    return sd.render(sd.document(camera, *elements, sd.setup(width=W, height=H, depth=1), setup="main"), sd.spp(4))


def filtered(result):
    assert result.raw.filter(False)
    return result.raw.pixels(gable.Raw.quantity.SceneRadiance)


@pytest.fixture(scope="module")
def sky():
    """The unfiltered uniform sky: its luminance L, and X, Y, Z."""
    r = render("")
    xyz = [float(r.channel(c).mean()) for c in "XYZ"]
    assert np.allclose(r.channel("Y"), xyz[1], rtol=0.01)
    return xyz


@pytest.mark.parametrize("element, factor", [
    ('<filter type="gain" name="gain" gainev="1"/>', 2.0),
    ('<filter type="gain" name="gain" gainev="-2"/>', 0.25),
    ('<filter type="isosensitivity" name="iso" iso="156"/>', 2.0),  # ISO / 78
])
def test_gains_multiply_every_value(sky, element, factor):
    r = render(element)
    Y = filtered(r)[:, :, r.raw.channelIndex("Y")]
    assert Y.mean() == pytest.approx(sky[1] * factor, rel=0.005)


def test_average_auto_gain_exposes_the_mean_for_middle_grey():
    # "evadjust" 1: the mean luminance comes out at 2 x 0.18.
    r = render('<filter type="averageautogain" name="exposure" evadjust="1"/>')
    assert r.raw.filter(False)
    Y = r.raw.pixels(gable.Raw.quantity.Raw)[:, :, r.raw.channelIndex("Y")]
    assert Y.mean() == pytest.approx(0.36, rel=1e-3)


def test_blur_keeps_a_uniform_picture_uniform_to_its_edges(sky):
    r = render('<filter type="gaussianblur" name="blur" sigma="2"/>')
    Y = filtered(r)[:, :, r.raw.channelIndex("Y")]
    assert Y.shape == (W, H)
    assert np.allclose(Y, sky[1], rtol=0.01), f"edge columns {Y[0, :3]}, {Y[-1, :3]}; rows {Y[:3, 0]}"


def test_blur_keeps_the_flux_of_a_lamp():
    r = render('<filter type="gaussianblur" name="blur" sigma="1.5"/>', lamp=True)
    before = r.channel("Y").astype(np.float64)  # read before the chain runs
    assert before[W // 2, H // 2] > 0 and before[0, 0] == 0
    after = filtered(r)[:, :, r.raw.channelIndex("Y")].astype(np.float64)
    # The flux stays; the lamp's corners lose light to the dark around it.
    assert after.sum() == pytest.approx(before.sum(), rel=1e-4)
    corner = before > 0.99 * before.max()
    xs, ys = np.nonzero(corner)
    assert after[xs.min(), ys.min()] < 0.75 * before[xs.min(), ys.min()]
    assert after[xs.min() - 3, H // 2] > 0.001 * before.max() and before[xs.min() - 3, H // 2] == 0


def test_resize_halves_the_picture_and_keeps_the_luminance(sky):
    r = render(f'<filter type="resize" name="resize" unit="pixels" width="{W // 2}" height="{H // 2}"/>')
    Y = filtered(r)[:, :, r.raw.channelIndex("Y")]
    assert Y.shape == (W // 2, H // 2)
    assert Y.mean() == pytest.approx(sky[1], rel=0.005)


def test_spectral_to_xyz_gives_what_a_cie_xyz_sensor_measures(sky):
    r = render('<filter type="spectoxyz" name="xyz"/>', sensor="spectralbox")
    assert r.raw.channelCount() > 3
    pixels = filtered(r)
    assert [r.raw.channelName(i) for i in range(r.raw.channelCount())] == ["X", "Y", "Z"]
    assert r.raw.isChannelLuminous(1)
    for i, expected in enumerate(sky):
        assert pixels[:, :, i].mean() == pytest.approx(expected, rel=0.005)
