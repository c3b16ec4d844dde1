"""What a rendering leaves behind: the files its output nodes write, read
back with the small decoders of imagefiles.py, against the physical value of
every pixel and the conversions the outputs document.

The scene is a uniform sky of an equal-energy spectrum and band radiance L
seen by an ideal camera ("energy" sensor) with a narrow field, so that every
pixel's scene radiance is L and its exposure (the raw value) is
L pi t / (4 N^2) cos^4, with cos^4 above 0.9996. A pixel's estimate of them
keeps a spread (the points on the lens and in the pixel) that depends on how
many samples the rendering took before it stopped: files are compared with
the result's own values exactly, and the pixels, as independent estimates,
with L within four standard errors of their mean. Colours come from RGB
emitters filling the view of a CIE XYZ camera.

A rendering takes a fraction of a second (it stops once it holds the
samples asked for): one rendering of the sky serves every output, which the
document gives first and a host sets on a copy of the result afterwards
(Raw.setOutput, with an output element as a document holds it)."""

import ctypes
import math
import os
import zlib

import numpy as np
import pytest

import imagefiles as im
import scenedoc as sd
from lyric import gable

# Its bounds count only on the samples each rendering asks for (conftest.py).
RENDERS_STOP_AT_COUNT = True

L = 8.0 / math.pi  # band radiance of the sky
SHUTTER, FNUMBER = 0.01, 16
EXPOSURE = L * math.pi * SHUTTER / (4 * FNUMBER ** 2)  # 7.8125e-5
W, H = 10, 4  # rows of 10 pixels leave padding in every row of the 8-bit images
RGBE = 1.0 / 128  # relative precision of a shared-exponent pixel
RAW = gable.Raw.quantity.Raw
COS4 = 4e-4  # the largest fall-off of the exposure over the field


def sky_render(output="", width=W, height=H, samples=16, parameters=None, sensor="energy"):
    """The sky seen through `output`; equal-energy, or D65 for a CIE XYZ
    sensor."""
    cam = sd.camera(focal=2.0, sensor_width=0.036, sensor=sensor, fnumber=FNUMBER)
    # Square pixels: a sensor shaped as the image (else the renderer warns).
    cam = cam.replace(' sensor_width=', f' sensor_ar="{width / height!r}" sensor_width=')
    cam = cam.replace("</instrument>", output + "</instrument>")
    spectrum = None if sensor == "ciexyz" else sd.uniform_spectrum("spectrum", 1.0)
    sky = sd.uniform_sky(radiance=L, spectrum=spectrum)
    doc = sd.document(cam, sky, sd.setup(width=width, height=height), setup="main")
    # Cheap in any build: the sanitizer build takes the same samples.
    return sd.render(doc, samples, parameters=parameters)


@pytest.fixture(scope="module")
def sky():
    """The sky seen through an RGB output of float depth."""
    return sky_render('<output type="rgbimage" name="o" depth="32"/>')


def with_output(result, output):
    """A copy of the result whose output is `output` (element text)."""
    raw = result.raw.copy()
    data = sd.document(output).encode()
    assert raw.setOutput(data, len(data)), output
    return sd.Result(raw, [])


def raw_image(result, channel=0):
    """(height, width) raw values of a channel, rows top first as files hold them."""
    return result.pixels(RAW)[:, :, channel].T.astype(np.float64)


def saved(result, path, written=None):
    """The bytes of the file that writeAuto writes for `path` (under the name
    `written` when it gives another)."""
    assert result.raw.writeAuto(str(path)), f"{path} was not written"
    return (written or path).read_bytes()


# The transfer curves as the RGB output documents them (fits in 32-bit
# floats of the sRGB curve and of the gamma 2.2 and 1.8 powers).
def curve(space, x):
    f = np.float32
    x = np.clip(np.asarray(x, dtype=f), f(0), f(1))
    s = np.sqrt(x)
    q = np.sqrt(s)
    if space == "srgb":
        poly = (f(-0.0365913) + f(1.45732131) * s + f(-1.0658042) * x + f(1.20690847) * x * s
                + f(-0.6562781) * x * x + f(0.09462448) * x * x * x)
        return np.where(x <= f(0.0031308), f(12.92) * x, poly)
    a = {"gamma22": (1.28252620, 0.29453914, -0.0465428, -0.5619256, 0.03116116),
         "gamma18": (0.65778363, -0.2535831, 0.03910341, 0.56910802, -0.0121498)}[space]
    a12, a11, a32, a34, a14 = (f(v) for v in a)
    return a14 * q + a12 * s + a34 * s * q + a11 * x + a32 * x * s


def exact_curve(space, x):
    x = np.clip(np.asarray(x, dtype=np.float64), 0, 1)
    if space == "srgb":
        return sd.srgb_encode(x)
    return x ** (1 / (2.2 if space == "gamma22" else 1.8))


def test_float_files_hold_the_physical_values(sky, tmp_path):
    # The raw value is the exposure of the thin-lens law.
    rgb32 = sky
    raw = raw_image(rgb32)
    mean, error = sd.mean_and_error(raw / EXPOSURE)
    assert 1 - COS4 - 4 * error - 1e-6 <= mean <= 1 + 4 * error + 1e-6, (mean, error)

    # The RGB output's float files: the raw value times the gain, grey.
    exr, attributes = im.read_exr(saved(rgb32, tmp_path / "rgb.exr"))
    for c in "RGB":
        assert np.all(np.abs(exr[c] / raw - 1) < 1e-6), c
    chroma = np.frombuffer(attributes["chromaticities"][1], dtype="<f4")
    assert np.allclose(chroma, [0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290], atol=2e-4), chroma
    hdr, header = im.read_hdr(saved(rgb32, tmp_path / "rgb.hdr"))
    assert "FORMAT=32-bit_rle_rgbe" in header
    assert np.all(np.abs(hdr / raw[..., None] - 1) < RGBE)

    # The raw forms hold the channel as it is.
    exr, _ = im.read_exr(saved(rgb32, tmp_path / "raw.rawexr", tmp_path / "raw.exr"))
    assert list(exr) == ["E"] and np.all(exr["E"] == raw.astype(np.float32))
    hdr, _ = im.read_hdr(saved(rgb32, tmp_path / "raw2.rawhdr", tmp_path / "raw2.hdr"))
    assert np.all(np.abs(hdr / raw[..., None] - 1) < RGBE)
    assert sorted(os.listdir(tmp_path)) == ["raw.exr", "raw2.hdr", "rgb.exr", "rgb.hdr"]

    # The channel image and the table in scene radiance: L in every pixel.
    channel = with_output(sky, '<output type="channelimage" name="o" quantity="sceneradiance" channel="E"/>')
    radiance = channel.pixels()[:, :, 0].T.astype(np.float64)
    sd.expect_within_sigma(radiance / L, 1.0, label="scene radiance")
    exr, _ = im.read_exr(saved(channel, tmp_path / "channel.exr"))
    assert np.all(np.abs(exr["E"] / radiance - 1) < 1e-6), exr["E"] / L
    hdr, _ = im.read_hdr(saved(channel, tmp_path / "channel.hdr"))
    assert np.all(np.abs(hdr / radiance[..., None] - 1) < RGBE)
    table = with_output(sky, '<output type="table" name="o" quantity="sceneradiance" channel="E"/>')
    radiance = table.pixels()[:, :, 0].T.astype(np.float64)
    rows = saved(table, tmp_path / "table.csv").decode().split("\n")
    assert rows[-1] == "" and len(rows) == H + 1
    cells = np.array([[float(v) for v in row.split("\t")] for row in rows[:-1]])
    assert cells.shape == (H, W) and np.all(np.abs(cells / radiance - 1) < 1e-5), cells / L


def test_the_weight_image_counts_every_light_sample_of_an_estimate(sky):
    """Each estimate of the sky gives its pixel two light samples of weight
    1 (the filter's weights add up to 1): the connection to the light
    point, which a ray straight into the sky leaves without light, and the
    sky it sees. The weight image, which the variance is read against,
    counts both, the one without light too."""
    weights = sky.raw.metaPixels("spp").astype(np.float64)
    assert weights.sum() == pytest.approx(2.0 * sky.spp * weights.size, rel=1e-6)


def test_spectral_files_hold_every_band(tmp_path):
    # Five unit-area boxes 75 nm apart from 400 nm: the sky's spectral
    # radiance L / 400 nm (its band is 380 to 780 nm) in the four boxes inside
    # the band; the channel image's EXR holds every channel with its
    # wavelength.
    sensor = '<sensor type="spectralbox" name="sensor" numpoints="5" firstwl="4e-7" lastwl="7e-7"/>'
    result = sky_render('<output type="channelimage" name="o" quantity="sceneradiance"/>', sensor=sensor)
    names = [result.raw.channelName(i) for i in range(result.raw.channelCount())]
    exr, attributes = im.read_exr(saved(result, tmp_path / "spectral.exr"))
    assert list(exr) == names and len(names) == 5
    for i, name in enumerate(names):
        wavelength = np.frombuffer(attributes[name + ".wavelength"][1], dtype="<f4")[0]
        assert wavelength == np.float32(result.raw.channelWavelength(i))
        radiance = result.pixels()[:, :, i].T.astype(np.float64)
        assert np.all(np.abs(exr[name] / radiance - 1) < 1e-6), name
        if i > 0:
            sd.expect_within_sigma(exr[name] / (L / 400e-9), 1.0, label=name)


@pytest.mark.parametrize("depth, space, curve_name", [
    ("8", "srgb", "srgb"), ("16", "srgb", "srgb"), ("8", "adobergb", "gamma22"), ("16", "prophotorgb", "gamma18")])
def test_display_images_carry_the_transfer_of_the_exposed_value(sky, depth, space, curve_name, tmp_path):
    # Gains of 2^8, 2^12 and 2^14 bring the exposure to 0.02, 0.32 and 1.28
    # (above white).
    top = 255 if depth == "8" else 65535
    for gainev in (8, 12, 14):
        output = (f'<output type="rgbimage" name="o" depth="{depth}" colorspace="{space}" hcc="0">'
                  f'<filter type="gain" name="g" gainev="{gainev}"/></output>')
        result = with_output(sky, output)
        value = raw_image(result) * 2.0 ** gainev
        pixels, chunks = im.read_png(saved(result, tmp_path / f"{gainev}.png"))
        assert pixels.shape == (H, W, 3) and pixels.dtype == (np.uint8 if depth == "8" else np.uint16)
        codes = pixels.astype(np.float64)
        expected = np.minimum(top * curve(curve_name, value).astype(np.float64), top)
        assert np.all(np.abs(codes - expected[..., None]) <= 1), (gainev, codes[0, 0], expected[0, 0])
        # The fit stays within 0.1 % of the exact curve.
        assert np.all(np.abs(codes - top * exact_curve(curve_name, value)[..., None]) <= 1 + 1e-3 * top)
        if space == "srgb":
            assert "sRGB" in chunks and "iCCP" not in chunks
        else:
            name, _, rest = chunks["iCCP"].partition(b"\0")
            assert name == {"adobergb": b"Adobe RGB", "prophotorgb": b"Prophoto RGB"}[space]
            assert zlib.decompress(rest[1:]) == result.raw.getImage8bitProfile()
            gamma = int.from_bytes(chunks["gAMA"], "big")
            assert gamma == (45455 if space == "adobergb" else 55556)


def test_exposure_filters_set_the_documented_gain(tmp_path):
    # A D65 sky seen in CIE XYZ is grey in sRGB (R = G = B = Y within 0.1 %).
    # The average auto-gain brings the mean luminance to 0.18 x 2^gainev, a
    # point the Reinhard tone mapping keeps at strength 1; the ISO filter
    # multiplies the exposure by iso / 78.
    xyz = sky_render('<output type="rgbimage" name="o"/>', sensor="ciexyz")
    y = raw_image(xyz, xyz.raw.channelIndex("Y"))
    for chain, value in (('<filter type="averageautogain" name="a"/>', 0.18 * y / y.mean()),
                         ('<filter type="averageautogain" name="a" evadjust="1"/>', 0.36 * y / y.mean()),
                         ('<filter type="averageautogain" name="a"/><filter type="reinhardglobal" name="r"/>',
                          0.18 * y / y.mean()),
                         ('<filter type="isosensitivity" name="i" iso="100"/>', y * 100 / 78)):
        result = with_output(xyz, f'<output type="rgbimage" name="o" hcc="0">{chain}</output>')
        pixels, _ = im.read_png(saved(result, tmp_path / "exposed.png"))
        expected = 255 * exact_curve("srgb", value)
        assert np.all(np.abs(pixels - expected[..., None]) <= 1.5), (chain, pixels[0, 0], expected[0, 0])


def test_a_result_without_colour_channels_is_exposed_as_the_grey_it_shows(sky, tmp_path):
    # The energy sensor's one channel "E" is drawn as a grey (R = G = B = E):
    # the exposure filters measure that grey, so an exposure of 7.8e-5 is
    # shown at middle grey instead of black. Average auto-gain: the mean
    # to 0.18 x 2^evadjust; Reinhard at strength 1 then gives the closed
    # form y (k + y / W^2) / (1 + k y) on each pixel, once. The histogram
    # auto-gain moves the densest window, that holds every pixel of this
    # uniform picture, to the foot of its target range: the darkest pixel
    # then lies in the 1/30 stop above 2^-7.
    e = raw_image(sky)
    for chain, low, high in (
            ('<filter type="averageautogain" name="a"/>', 0.18 * e / e.mean(), None),
            ('<filter type="averageautogain" name="a" evadjust="2"/><filter type="reinhardglobal" name="r" '
             'strength="1"/>', 0.72 * e / e.mean() * sd.reinhard_factor(0.72 * e / e.mean(), strength=1.0), None),
            ('<filter type="histogramautogain" name="h"/>', 2.0 ** -7 * e / e.min(),
             2.0 ** (-7 + 1 / 30) * e / e.min())):
        result = with_output(sky, f'<output type="rgbimage" name="o" hcc="0">{chain}</output>')
        pixels, _ = im.read_png(saved(result, tmp_path / "grey.png"))
        lowest = 255 * exact_curve("srgb", low)
        highest = lowest if high is None else 255 * exact_curve("srgb", high)
        assert np.all(pixels == pixels[..., :1]), chain  # grey
        assert np.all(pixels >= lowest[..., None] - 1.5) and np.all(pixels <= highest[..., None] + 1.5), \
            (chain, pixels[0, 0], lowest[0, 0], highest[0, 0])
        # The host's 8-bit picture of the filtered result is the file's.
        result.raw.filter(False)
        assert np.array_equal(result.raw.getImage8bit()[:, :, 2::-1], pixels), chain


def test_rgb_emitters_are_written_as_their_colours(tmp_path):
    # Linear sRGB of the float file over that of the white (1, 1, 1) given
    # the same way: the colour within 1 % (3 % in the sanitizer build's
    # shorter renders). The white fills the left half of the view, the
    # colour the right half.
    tolerance = 0.03 if sd.QUICK else 0.01
    colour = (0.75, 0.25, 0.125)
    elements = []
    for name, rgb, x0, x1 in (("white", (1, 1, 1), -1, 0), ("colour", colour, 0, 1)):
        elements += [sd.black_emitter(name, sd.rgb_spectrum("base", rgb)),
                     sd.quad(f"q{name}", [(x0, -1, -1), (x1, -1, -1), (x1, 1, -1), (x0, 1, -1)], name),
                     sd.instance(f"q{name}")]
    cam = sd.camera(focal=0.5, sensor="ciexyz").replace(
        "</instrument>", '<output type="rgbimage" name="o" depth="32"/></instrument>')
    doc = sd.document(cam, sd.black_sky(), *elements, sd.setup(width=16, height=8, depth=1), setup="main")
    result = sd.render(doc, sd.spp(512, quick_divisor=8))
    exr, _ = im.read_exr(saved(result, tmp_path / "colours.exr"))
    rgb = np.stack([exr[c] for c in "RGB"], axis=-1)
    xyz = np.stack([raw_image(result, result.raw.channelIndex(c)) for c in "XYZ"], axis=-1)
    # The file is the XYZ-to-sRGB matrix over the raw values.
    assert np.allclose(rgb, sd.xyz_to_linear_srgb(xyz), rtol=1e-3, atol=1e-6 * xyz.max())
    # Columns away from the seam.
    white = rgb[:, 1:7].reshape(-1, 3).mean(axis=0)
    back = rgb[:, 9:15].reshape(-1, 3).mean(axis=0) / white[1]
    assert np.all(np.abs(white / white[1] - 1) < tolerance), white / white[1]
    assert np.all(np.abs(back - colour) < tolerance * max(colour)), back


def test_other_outputs_write_their_documented_pictures(sky, tmp_path):
    # Channel image, grey scale: entry trunc(255 h) of the position h on the
    # linear scale (0.3 of rangemax) or on two decades below rangemax (h 0.5).
    radiance = sky.pixels()[:, :, 0].T.astype(np.float64)
    for attributes, h in ((f'rangemax="{L / 0.3!r}"', 0.3 * radiance / L),
                          (f'rangemax="{10 * L!r}" logarithmic="true" logdecades="2"',
                           1 + np.log(0.1 * radiance / L) / (2 * np.log(10)))):
        result = with_output(sky, '<output type="channelimage" name="o" quantity="sceneradiance" channel="E" '
                             f'{attributes}/>')
        pixels, chunks = im.read_png(saved(result, tmp_path / "channel.png"))
        code = np.trunc(255 * h)[..., None]  # 76 and 127 for L itself
        assert pixels.shape == (H, W, 3) and np.all(np.abs(pixels - code) <= 1), (attributes, pixels[0, 0])
        assert "iCCP" not in chunks and "sRGB" not in chunks
        markers = im.jpeg_markers(saved(result, tmp_path / "channel.jpg"))
        assert not [m for m, _ in markers if m == 0xE2]

    # The RGB output's JPEG carries the colour space's profile.
    result = with_output(sky, '<output type="rgbimage" name="o" colorspace="adobergb"/>')
    markers = im.jpeg_markers(saved(result, tmp_path / "rgb.jpg"))
    frame = next(segment for m, segment in markers if m == 0xC0)
    assert (int.from_bytes(frame[1:3], "big"), int.from_bytes(frame[3:5], "big"), frame[5]) == (H, W, 3)
    icc = b"".join(segment[14:] for m, segment in markers if m == 0xE2 and segment.startswith(b"ICC_PROFILE\0"))
    assert icc and icc == result.raw.getImage8bitProfile()

    # The special display output: a grey row alternates the v code 773 (blue
    # 193, even columns) and the u code 345 (red 86, odd columns); green is
    # the top byte of the luminance code of Y' = 64 x the exposure.
    result = with_output(sky, '<output type="special" name="o"/>')
    pixels, _ = im.read_png(saved(result, tmp_path / "special.png"))
    y = 64 * raw_image(result)
    code = np.clip(np.floor(((np.log2(y) * 0.0376 + 0.5) * 253 + 1) * 32 + 0.5), 32, 8159)
    assert np.all(pixels[:, :, 1] == code // 32)
    assert np.all(pixels[:, 0::2, 2] == 193) and np.all(pixels[:, 1::2, 0] == 86)

    # An output without a picture gives the host none (not a black one); a
    # glare report of a result without luminance is refused, not saved empty.
    assert with_output(sky, '<output type="table" name="o"/>').raw.getImage8bit().size == 0
    report = with_output(sky, '<output type="glarereport" name="o"/>')
    assert not report.raw.writeAuto(str(tmp_path / "report.csv"))
    assert not (tmp_path / "report.csv").exists()


# Entries of the 2048-colour scales as the channel pictures document them
# (red, green, blue): the hue scale's ramps through black, blue, cyan, green,
# yellow, red and white, and the thermal scale's.
SCALE_ENTRIES = {
    "hue": {0: (0, 0, 0), 128: (0, 0, 95), 256: (0, 0, 191), 512: (0, 127, 255), 768: (0, 255, 191),
            1024: (0, 255, 0), 1280: (191, 255, 0), 1536: (255, 127, 0), 1792: (255, 63, 63), 2047: (255, 254, 254)},
    "thermal": {0: (0, 0, 0), 256: (0, 0, 143), 512: (51, 11, 213), 768: (179, 33, 156), 1024: (235, 0, 0),
                1280: (252, 118, 0), 1536: (255, 200, 0), 1792: (255, 255, 50), 2047: (255, 255, 254)},
}


@pytest.mark.parametrize("output", ["channelimage", 'glaremap" outputtype="sceneradiance'],
                         ids=["channel image", "glare map"])
@pytest.mark.parametrize("colors", list(SCALE_ENTRIES))
def test_channel_pictures_show_the_documented_colour_scales(sky, tmp_path, output, colors):
    # The sky's radiance L over rangemax = L 2047 / (k + 0.5) puts the pixels
    # about the middle of entry k of the scale, each pixel the entry its own
    # value falls in. Entries from 1536 up are 5e-4 to 6.5e-4 of L wide, and the
    # pixels' spread at the 16 samples a busy machine may leave them is
    # about as wide (each pixel's share of the samples varies; a sanitizer
    # run under load read entries k - 1 to k + 1, fewer than half in k):
    # the pixels that fall next door are left out. At a spread of one
    # entry a pixel lies in entry k with a chance of 0.38, at two entries
    # 0.2: that none of the 40 does is a chance below 1e-4.
    radiance = sky.pixels()[:, :, 0].T.astype(np.float64)
    for k, rgb in SCALE_ENTRIES[colors].items():
        rangemax = L * 2047 / (k + 0.5)
        result = with_output(sky, f'<output type="{output}" name="o" quantity="sceneradiance" channel="E" '
                             f'colors="{colors}" rangemax="{rangemax!r}"/>')
        pixels, _ = im.read_png(saved(result, tmp_path / "scale.png"))
        entry = np.trunc(2047 * np.minimum(radiance / np.float32(rangemax), 1))
        assert np.count_nonzero(entry == k) >= 1, (k, entry)
        assert np.all(pixels[entry == k] == rgb), (colors, k, pixels[entry == k][0], rgb)


def test_a_filtered_result_is_saved_as_the_host_shows_it(sky, tmp_path):
    result = with_output(sky, '<output type="rgbimage" name="o"><filter type="gain" name="g" gainev="12"/></output>')
    unfiltered, _ = im.read_png(saved(result, tmp_path / "before.png"))
    result.raw.filter(False)
    shown = result.raw.getImage8bit()[:, :, 2::-1]  # BGRA to RGB
    filtered, _ = im.read_png(saved(result, tmp_path / "after.png"))
    assert np.array_equal(filtered, shown) and np.array_equal(unfiltered, shown)
    assert 140 < int(shown[0, 0, 0]) < 170  # 0.32 in sRGB, not twice the gain
    # Another output's chain has not run over the result: saving runs it.
    again = with_output(sd.Result(result.raw, []), '<output type="rgbimage" name="o2">'
                        '<filter type="gain" name="g" gainev="1"/></output>')
    brighter, _ = im.read_png(saved(again, tmp_path / "again.png"))
    expected = 255 * curve("srgb", raw_image(sky) * 2.0 ** 13).astype(np.float64)
    assert np.all(np.abs(brighter - expected[..., None]) <= 1), (brighter[0, 0], expected[0, 0])


def test_the_renderer_saves_its_result_or_says_why(sky, tmp_path):
    # Written: a missing folder is made, a name without extension takes the
    # output's default format (the instrument's default output: "jpg").
    result = sky_render('', parameters={"output_file_name": str(tmp_path / "made" / "final")})
    assert os.listdir(tmp_path / "made") == ["final.jpg"]
    assert im.jpeg_markers((tmp_path / "made" / "final.jpg").read_bytes())
    assert not result.renderer_messages

    # Not written: a folder under a regular file, a folder name, a format no
    # output writes. writeAuto answers False for each, and no file appears
    # under the name asked for nor hidden in the folder; the raw fallback
    # of the unknown format keeps the result. The renderer's message
    # callback hears a failed save by its name.
    (tmp_path / "plain").write_text("a file")
    (tmp_path / "folder").mkdir()
    for name in (tmp_path / "plain" / "x.png", str(tmp_path / "folder") + "/", tmp_path / "folder" / "x.xyz"):
        assert not sky.raw.writeAuto(str(name)), name
    assert os.listdir(tmp_path / "folder") == ["x.lyraw"]
    assert (tmp_path / "plain").read_text() == "a file"
    name = str(tmp_path / "folder") + "/"
    result = sky_render('', parameters={"output_file_name": name})
    errors = [text for _, text, kind in result.renderer_messages if kind >= gable.messageType.Error]
    assert any(name in text for text in errors), result.renderer_messages
    assert os.listdir(tmp_path / "folder") == ["x.lyraw"]


@pytest.mark.parametrize("quantity, warned", [("sensorpower", True), ("sceneradiance", False)])
def test_a_quantity_the_camera_does_not_measure_is_saved_with_a_warning(sky, tmp_path, quantity, warned):
    # A camera gives no sensor power: each pixel of that picture is undefined,
    # and the host hears why the file shows nothing.
    result = with_output(sky, f'<output type="channelimage" name="o" quantity="{quantity}" channel="E"/>')
    with sd._messages_lock:
        sd._messages.clear()
    assert result.raw.writeAuto(str(tmp_path / "picture.png"))
    heard = sd.settled_messages(lambda told: any("successfully saved" in m for m, _ in told))
    warnings = [m for m, kind in heard if kind == gable.messageType.Warning and "does not measure" in m]
    assert bool(warnings) == warned, heard
    if warned:
        assert f'"{quantity}"' in warnings[0] and '"o"' in warnings[0], warnings


_WRITE = ctypes.CFUNCTYPE(ctypes.c_bool, ctypes.c_void_p, ctypes.c_char)


# (output, format) of the cases below.
STREAMED = [('<output type="rgbimage" name="o"/>', "jpg"), ('<output type="rgbimage" name="o"/>', "png"),
            ('<output type="rgbimage" name="o" depth="32"/>', "exr"),
            ('<output type="rgbimage" name="o" depth="32"/>', "hdr"),
            ('<output type="table" name="o" channel="Y"/>', "csv"), ('<output type="glarereport" name="o"/>', "txt")]


def test_a_host_stream_that_stops_taking_bytes_is_a_failed_write():
    # Through the C API, a host hands the result's file to its own sink one
    # byte at a time; a sink that refuses a byte (a full disk, a closed
    # connection) ends the delivery, and the host holds a cut file: the call
    # says it failed, and why. A missing sink is refused the same way.
    gable.onMessage(sd._on_message)

    def streamed(lib, raw, form, limit):
        taken = bytearray()

        def take(user, byte):
            if limit is not None and len(taken) >= limit:
                return False
            taken.extend(byte)
            return True

        with sd._messages_lock:
            sd._messages.clear()
        code = lib.gableRawWriteResultStream(raw, None, _WRITE(take) if limit != "none" else _WRITE(), form.encode())
        return code, bytes(taken), sd.settled_messages(lambda heard: limit is None or heard, quiet=0.1)

    def inspect(lib, raw):
        lib.gableRawSetOutput.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
        lib.gableRawWriteResultStream.argtypes = [ctypes.c_void_p, ctypes.c_void_p, _WRITE, ctypes.c_char_p]
        answers = []
        for output, form in STREAMED:
            data = sd.document(output).encode()
            assert lib.gableRawSetOutput(raw, data, len(data))
            answers.append([streamed(lib, raw, form, limit) for limit in (None, 0, 1, 100, "none")])
        return answers

    doc = sd.document(sd.camera(sensor="ciexyz"), sd.uniform_sky(), sd.setup(width=16, height=16, depth=1),
                      setup="main")
    for case, ((code, whole, heard), *cut) in zip(STREAMED, sd.render_c(doc, 2, inspect=inspect).inspected):
        assert code == 0 and len(whole) > 100, (case, heard)
        assert not [m for m, kind in heard if kind >= gable.messageType.Error], case
        for code, taken, heard in cut:
            assert code == 1 and whole.startswith(taken) and len(taken) <= 100, (case, len(taken))
            errors = [m for m, kind in heard if kind >= gable.messageType.Error]
            assert any("gableRawWriteResultStream" in m for m in errors), (case, heard)


def test_every_file_holds_the_picture_top_row_first(tmp_path):
    # An orthographic view of three RGB emitters, one a quadrant: red top
    # left, green top right, blue bottom left, the black sky bottom right.
    # Every file and the display picture hold the rows top first and the
    # columns left first, as the result's own pixels (x right, y down).
    w, h = 16, 8
    elements = []
    for name, rgb, (x0, x1, y0, y1) in (("red", (1e6, 0, 0), (-1, 0, 0, 0.5)), ("green", (0, 1e6, 0), (0, 1, 0, 0.5)),
                                         ("blue", (0, 0, 1e6), (-1, 0, -0.5, 0))):
        elements += [sd.black_emitter(name, sd.rgb_spectrum("base", rgb)),
                     sd.quad(f"q{name}", [(x0, y0, -1), (x1, y0, -1), (x1, y1, -1), (x0, y1, -1)], name),
                     sd.instance(f"q{name}")]
    camera = ('<instrument type="orthocam" name="cam" pos="0 0 0" forwards="0 0 -1" up="0 1 0" width="2" '
              'height="1"><sensor type="ciexyz" name="sensor"/><output type="rgbimage" name="o" depth="32"/>'
              '</instrument>')
    result = sd.render(sd.document(camera, sd.black_sky(), *elements, sd.setup(width=w, height=h, depth=1),
                                   setup="main"), 16)
    xyz = np.stack([raw_image(result, result.raw.channelIndex(c)) for c in "XYZ"], axis=-1)  # rows first
    # Away from the seams, whose pixels the pixel filter mixes.
    quadrants = {"red": (slice(0, 3), slice(0, 7)), "green": (slice(0, 3), slice(9, 16)),
                 "blue": (slice(5, 8), slice(0, 7)), "black": (slice(5, 8), slice(9, 16))}

    def dominant(rgb):
        """Per quadrant: "black" where every pixel is dark, else the colour
        that dominates all its pixels (None where they differ)."""
        rgb = np.asarray(rgb, dtype=np.float64)
        found = {}
        for name, where in quadrants.items():
            q = rgb[where]
            strongest = set(q.argmax(axis=-1).ravel())
            found[name] = ("black" if np.all(q.max(axis=-1) < 0.02 * rgb.max()) else
                           ["red", "green", "blue"][strongest.pop()] if len(strongest) == 1 else None)
        return found

    expected = {name: name for name in quadrants}
    linear = sd.xyz_to_linear_srgb(xyz)
    assert dominant(linear) == expected
    exr, _ = im.read_exr(saved(result, tmp_path / "rgb.exr"))
    # Components that cancel out in the matrix keep its rounding.
    assert np.allclose(np.stack([exr[c] for c in "RGB"], axis=-1), linear, rtol=1e-3, atol=1e-4 * linear.max())
    hdr, _ = im.read_hdr(saved(result, tmp_path / "rgb.hdr"))
    assert np.all(np.abs(hdr - np.stack([exr[c] for c in "RGB"], axis=-1)) <= np.max(hdr, axis=-1, keepdims=True) * RGBE)
    for depth in ("8", "16"):
        picture = with_output(result, f'<output type="rgbimage" name="o" depth="{depth}"/>')
        assert dominant(im.read_png(saved(picture, tmp_path / f"rgb{depth}.png"))[0]) == expected, depth
    assert dominant(picture.raw.getImage8bit()[:, :, 2::-1]) == expected  # blue, green, red, alpha
    # One channel: the channel image's and the table's, and the raw file's.
    y = xyz[..., 1]
    channel = with_output(result, '<output type="channelimage" name="o" quantity="raw" channel="Y"/>')
    exr, _ = im.read_exr(saved(channel, tmp_path / "channel.exr"))
    assert all(np.array_equal(exr[c], xyz[..., i].astype(np.float32)) for i, c in enumerate("XYZ"))
    table = with_output(result, '<output type="table" name="o" quantity="raw" channel="Y"/>')
    rows = saved(table, tmp_path / "table.csv").decode().split("\n")[:-1]
    assert np.allclose([[float(v) for v in row.split("\t")] for row in rows], y, rtol=1e-5, atol=0)
    assert result.raw.writeRaw(str(tmp_path / "raw.exr"), "exr")
    exr, _ = im.read_exr((tmp_path / "raw.exr").read_bytes())
    assert all(np.array_equal(exr[c], xyz[..., i].astype(np.float32)) for i, c in enumerate("XYZ"))
    back = gable.Raw.readOpenExr(str(tmp_path / "raw.exr"))
    assert np.array_equal(back.pixels(RAW), result.pixels(RAW))


def test_a_channel_the_result_does_not_hold_is_refused_by_name(sky):
    """Result.channel picks a channel only by an index the result holds: a
    name the result lacks (whose index the result gives as its channel
    count, one past the last) and a negative index alike are refused with
    the channel names, never read from another channel or past the array."""

    class Negative:
        """The result's raw, giving every name the index -1."""

        def __init__(self, raw):
            self._raw = raw

        def channelIndex(self, name):
            return -1

        def __getattr__(self, name):
            return getattr(self._raw, name)

    count = sky.raw.channelCount()
    names = [sky.raw.channelName(i) for i in range(count)]
    assert sky.channel(names[0]).shape == (W, H)
    for result, index in ((sky, count), (sd.Result(Negative(sky.raw), []), -1)):
        with pytest.raises(KeyError, match=rf"no channel 'nothing' \(index {index} of {count} channels\); "
                                           rf"channels are \[{names[0]!r}"):
            result.channel("nothing")
