"""The RGB Cornell box sample: converted to linear sRGB and divided by the
luminance of RGB (1, 1, 1), its light gives back the RGB light (17, 12, 4)
and its image means those of two established renderers given the same box,
(0.197, 0.130, 0.038)."""

import numpy as np

import scenedoc as sd

# Its bounds count only on the samples each rendering asks for (conftest.py).
RENDERS_STOP_AT_COUNT = True

SIZE = 128
LIGHT = np.array([17.0, 12.0, 4.0])
PEERS = np.array([0.197, 0.130, 0.038])
# The light's pixels carry the noise of the sampled wavelengths and of the
# pixel filter. The relative bound on each of the light's channels, for
# every rendering of the box at this size: the box read from a Python
# scene gives -0.1 % +- 0.08 % in the release build (8 seeds), -0.4 % +-
# 0.3 % at the sanitizer build's dozen samples per pixel (16 seeds of the
# release build in quick mode), and -0.5 % +- 0.6 % (8 seeds) with its one
# render thread slowed 15-fold, which stops as near those samples as the
# sanitizer build does.
LIGHT_BOUND = 0.035 if sd.QUICK else 0.01


def pinhole_pixel(point_mm, size=SIZE):
    """Pixel (column, row) of a point of the box seen by the sample's camera
    (at (278, 273, -800) mm looking +z, 35 mm focal length, 25 mm sensor)."""
    x, y, z = point_mm
    half = 12.5 / 35.0
    depth = z + 800.0
    return (size / 2 * (1 - (x - 278.0) / depth / half), size / 2 * (1 - (y - 273.0) / depth / half))


def light_pixels(size=SIZE):
    """Columns and rows of the pixels wholly inside the light."""
    corners = [pinhole_pixel(p, size) for p in ((343, 548.7, 227), (213, 548.7, 227), (343, 548.7, 332),
                                                (213, 548.7, 332))]
    cols = [c for c, _ in corners]
    rows = [r for _, r in corners]
    # The far edge is the narrower one: keep inside both.
    far = [pinhole_pixel(p, size)[0] for p in ((343, 548.7, 332), (213, 548.7, 332))]
    return (slice(int(np.ceil(min(far))) + 1, int(np.floor(max(far))) - 1),
            slice(int(np.ceil(min(rows))) + 1, int(np.floor(max(rows))) - 1))


def white_luminance():
    """Y of the radiance RGB (1, 1, 1) (an un-normalised sky of that
    spectrum, seen by a CIE XYZ camera)."""
    sky = sd.uniform_sky(spectrum=sd.rgb_spectrum("spectrum", (1, 1, 1))).replace('normalize="avgrad"',
                                                                                 'normalize="disabled"')
    doc = sd.document(sd.camera(sensor="ciexyz"), sky, sd.setup(width=32, height=32), setup="main")
    return float(sd.render(doc, sd.spp(16, quick_divisor=4)).channel("Y").mean())


def test_light_and_image_means_come_back_in_linear_srgb():
    doc = sd.document(sd.importing(sd.sample("cornell_box.lyxml")),
                      sd.setup("e2e", "camera", "black", SIZE, SIZE, depth=8), setup="e2e")
    result = sd.render(doc, sd.spp(48, quick_divisor=4), threads=2)
    xyz = np.stack([result.channel(c) for c in ("X", "Y", "Z")], axis=-1).astype(np.float64)
    rgb = sd.xyz_to_linear_srgb(xyz) / white_luminance()
    cols, rows = light_pixels()
    light = rgb[cols, rows].reshape(-1, 3).mean(axis=0)
    assert np.all(np.abs(light / LIGHT - 1) < LIGHT_BOUND), light
    means = rgb.reshape(-1, 3).mean(axis=0)
    assert np.all(np.abs(means / PEERS - 1) < 0.03), means
