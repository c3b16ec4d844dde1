"""Every way an RGB colour reaches the spectral renderer gives it back: the
RGB spectrum, the texture stores of 8-bit and 16-bit PNG, Radiance RGBE and
float pictures (through the texture colour shader), and the tri-colour to
spectrum generator of the CIE XYZ spectrum. A camera measures CIE XYZ,
converted back to linear sRGB and divided by the luminance of RGB (1, 1, 1)
given the same way: the input comes back within 1 %, and (1, 1, 1) is the
white of D65 within 0.5 %.

Emitters are seen directly. Albedos are seen under a uniform sky of an
equal-energy spectrum, so that the reflected spectrum has the albedo's
colour; the generator's reflectances ("coefficient" mode) are made for light
of D65, and are seen under a D65 sky.

The RGB output's float pictures in its other working spaces hold the CIE XYZ
result through the matrix of the space's published primaries and white,
after a Bradford adaptation from the output's scene white: a sky of that
white reads R = G = B = Y in every space."""

import numpy as np
import pytest

import imagefiles as im
import scenedoc as sd
from lyric import gable

# Its bounds count only on the samples each rendering asks for (conftest.py).
RENDERS_STOP_AT_COUNT = True

# In-gamut linear sRGB colours, exact in RGBE; (1, 1, 1) first.
COLOURS = [(1.0, 1.0, 1.0), (0.75, 0.25, 0.125), (0.25, 0.625, 0.375), (0.125, 0.25, 0.75), (0.5, 0.5, 0.5)]
WIDTH, HEIGHT, STEP = 60, 6, 12  # one colour every 12 pixel columns
# The sanitizer build's shorter renders are noisier: it checks the paths, the
# release build the accuracy.
TOLERANCE, WHITE_TOLERANCE = (0.03, 0.015) if sd.QUICK else (0.01, 0.005)


def srgb_decode(code, top):
    x = np.float32(code) / np.float32(top)
    return float(x / np.float32(12.92)) if x < 0.04045 else float(np.power((x + np.float32(0.055)) / np.float32(1.055),
                                                                          np.float32(2.4)))


def srgb_code(linear, top):
    v = linear * 12.92 if linear <= 0.0031308 else 1.055 * linear ** (1 / 2.4) - 0.055
    return int(round(v * top))


def shader(kind, colour, folder, index):
    """The filter shader (element text, named "NAME") and the linear colour
    it stands for."""
    if kind in ("png8", "png16"):
        top = 255 if kind == "png8" else 65535
        codes = [srgb_code(c, top) for c in colour]
        path = folder / f"{kind}-{index}.png"
        sd.write_png(path, [[codes]], bits=8 if kind == "png8" else 16)
        return (f'<filtershader type="texture" name="NAME">{sd.file_image(path)}</filtershader>',
                tuple(srgb_decode(c, top) for c in codes))
    if kind == "rgbe":
        path = folder / f"rgbe-{index}.hdr"
        sd.write_hdr(path, [[colour]])
        return f'<filtershader type="texture" name="NAME">{sd.file_image(path)}</filtershader>', colour
    if kind == "float":
        return f'<filtershader type="texture" name="NAME">{sd.inline_rgb32f(colour)}</filtershader>', colour
    if kind == "rgb":
        return f'<filtershader type="uniform" name="NAME">{sd.rgb_spectrum("spectrum", colour)}</filtershader>', colour
    mode = "intensity" if kind == "xyz-emission" else "coefficient"
    xyz = f'{colour[0]} {colour[1]} {colour[2]} RGB'
    return (f'<filtershader type="uniform" name="NAME"><spectrum type="cie-xyz" name="spectrum" mode="{mode}" '
            f'xyz="{xyz}"/></filtershader>', colour)


def material(name, kind, colour, folder, index, emits):
    text, linear = shader(kind, colour, folder, index)
    if emits:
        # The colour modulates an equal-energy emission of spectral radiance 1.
        base = sd.uniform_spectrum("base", 1.0)
        emitter = (f'<emitter type="lambertian" name="emitter" metric="basespectrum" quantity="specrad" '
                   f'multiplier="1">{base}{text.replace("NAME", "posmod")}</emitter>')
        return f'<material type="generic" name="{name}"><bsdf type="black" name="bsdf"/>{emitter}</material>', linear
    return f'<material type="generic" name="{name}">{text.replace("NAME", "diffuse")}</material>', linear


def measure(kind, emits, folder):
    """Linear sRGB of every colour of COLOURS given by `kind`, each on a
    square facing the camera."""
    elements, linears = [], []
    half = 0.72 * STEP / WIDTH * 0.4
    for i, colour in enumerate(COLOURS):
        text, linear = material(f"m{i}", kind, colour, folder, i, emits)
        linears.append(linear)
        x = -0.36 + 0.72 * (STEP * i + STEP / 2) / WIDTH
        corners = [(x - half, -0.1, -1), (x + half, -0.1, -1), (x + half, 0.1, -1), (x - half, 0.1, -1)]
        elements += [text, sd.quad(f"q{i}", corners, f"m{i}"), sd.instance(f"q{i}")]
    if emits:
        sky = sd.black_sky()
    elif kind == "xyz-albedo":
        sky = sd.uniform_sky(radiance=1.0)  # D65
    else:
        sky = sd.uniform_sky(radiance=1.0, spectrum=sd.uniform_spectrum("spectrum", 1.0))
    camera = sd.camera(sensor="ciexyz", focal=0.05, sensor_width=0.036).replace(
        "sensor_width", f'sensor_ar="{WIDTH / HEIGHT}" sensor_width')
    doc = sd.document(camera, sky, *elements, sd.setup(width=WIDTH, height=HEIGHT, depth=2), setup="main")
    result = sd.render(doc, sd.spp(1024 if emits else 4096, quick_divisor=4))
    xyz = np.stack([result.channel(c) for c in ("X", "Y", "Z")], axis=-1).astype(np.float64)
    rgb = []
    for i in range(len(COLOURS)):
        columns = slice(STEP * i + 3, STEP * i + STEP - 3)
        rgb.append(sd.xyz_to_linear_srgb(xyz[columns, 1:-1].reshape(-1, 3).mean(axis=0)))
    return np.array(rgb), np.array(linears)


@pytest.mark.parametrize(
    "kind, emits",
    [("rgb", True), ("png8", True), ("png16", True), ("rgbe", True), ("float", True), ("xyz-emission", True),
     ("rgb", False), ("png8", False), ("png16", False), ("rgbe", False), ("float", False), ("xyz-albedo", False)])
def test_colour_comes_back_in_linear_srgb(kind, emits, tmp_path):
    rgb, linear = measure(kind, emits, tmp_path)
    white = rgb[0] / rgb[0][1]
    assert np.all(np.abs(white - 1.0) < WHITE_TOLERANCE), f"RGB (1, 1, 1) gives {white}"
    back = rgb / rgb[0][1]
    for got, expected in zip(back[1:], linear[1:]):
        assert np.all(np.abs(got - expected) < TOLERANCE * np.max(expected)), f"{expected} gives {got}"



# Primaries and white (x, y) of the output's working spaces; the XYZ space's
# primaries are its axes and its white D50.
SPACES = {
    "srgb": ((0.64, 0.33), (0.30, 0.60), (0.15, 0.06), (0.3127, 0.3290)),
    "adobergb": ((0.64, 0.33), (0.21, 0.71), (0.15, 0.06), (0.3127, 0.3290)),
    "prophotorgb": ((0.7347, 0.2653), (0.1596, 0.8404), (0.0366, 0.0001), (0.3457, 0.3585)),
    "xyzrgb": ((1.0, 0.0), (0.0, 1.0), (0.0, 0.0), (0.3457, 0.3585)),
}
BRADFORD = np.array([[0.8951, 0.2664, -0.1614], [-0.7502, 1.7135, 0.0367], [0.0389, -0.0685, 1.0296]])


def white_column(x, y):
    return np.array([x / y, 1.0, (1.0 - x - y) / y])


def xyz_to_rgb(space, scene_white):
    """The space's XYZ-to-RGB matrix after the adaptation of scene_white
    (x, y) to the space's white."""
    *primaries, white = SPACES[space]
    if space == "xyzrgb":
        to_xyz = np.diag(white_column(*white))
    else:
        columns = np.array([white_column(*p) for p in primaries]).T
        to_xyz = columns * np.linalg.solve(columns, white_column(*white))
    cones = np.diag((BRADFORD @ white_column(*white)) / (BRADFORD @ white_column(*scene_white)))
    return np.linalg.inv(to_xyz) @ np.linalg.inv(BRADFORD) @ cones @ BRADFORD


@pytest.mark.parametrize("spectrum, white", [
    ('<spectrum type="preset" name="spectrum" value="D65"/>', (0.31271, 0.32902)),
    ('<spectrum type="blackbody" name="spectrum" temp="2856"/>', (0.44757, 0.40745)),  # illuminant A
])
def test_float_pictures_of_every_space_map_the_scene_white_to_the_space_white(spectrum, white, tmp_path):
    cam = sd.camera(focal=2.0, sensor="ciexyz").replace(' sensor_width=', ' sensor_ar="1" sensor_width=')
    sky = f'<environment type="uniform" name="sky" normalize="disabled">{spectrum}</environment>'
    result = sd.render(sd.document(cam, sky, sd.setup(width=8, height=8), setup="main"), 16)
    raw = result.pixels(gable.Raw.quantity.Raw)
    xyz = np.stack([raw[:, :, result.raw.channelIndex(c)].T for c in "XYZ"], axis=-1).astype(np.float64)
    for space, (*primaries, space_white) in SPACES.items():
        copy = result.raw.copy()
        output = sd.document(f'<output type="rgbimage" name="o" depth="32" colorspace="{space}" '
                             f'xwhite="{white[0]}" ywhite="{white[1]}"/>').encode()
        assert copy.setOutput(output, len(output))
        path = tmp_path / f"{space}.exr"
        assert copy.writeAuto(str(path))
        exr, attributes = im.read_exr(path.read_bytes())
        rgb = np.stack([exr[c] for c in "RGB"], axis=-1).astype(np.float64)
        assert np.allclose(rgb, xyz @ xyz_to_rgb(space, white).T, rtol=1e-3, atol=1e-6 * xyz.max()), space
        mean = rgb.reshape(-1, 3).mean(axis=0) / xyz[..., 1].mean()
        assert np.all(np.abs(mean - 1) < 2e-3), f"{space}: the white gives {mean}"
        chromaticities = np.frombuffer(attributes["chromaticities"][1], dtype="<f4")
        assert np.allclose(chromaticities, np.ravel(primaries + [space_white]), atol=2e-4), (space, chromaticities)
