"""An imaging engineer's tour of the picture files that go into a scene:
environment maps and textures written with small writers of our own, in
every kind of file the renderer reads (PNG of 8 and 16 bits, grey, grey and
alpha, RGB and RGBA; baseline JPEG; TIFF; OpenEXR of half and float RGB or
one Y channel; Radiance pictures, flat and run-length encoded), read
against the radiometry of the light they stand for:

- a map of one constant value lights a floor with the irradiance pi L and a
  camera inside it reads L, whatever the file's kind, size and aspect (a
  map of 1 x 2 pixels, a tall one and a flat one); L is the value the file
  stands for (its 8- and 16-bit codes decoded as sRGB, its half and float
  numbers as they are) times the band integral of the spectrum it gives:
  a grey picture a flat spectrum (the band's width), a colour picture the
  sum of the display primaries (as an RGB spectrum of (1, 1, 1) has it);
  the alpha of a map's pixels takes none of its light away, while that of
  a grey picture's texels lets the sky through a floor in proportion, as a
  colour picture's does;
- the colour of grey: a grey picture (one channel) is spectrally flat, as
  a map and through the image shader, and reads the chromaticity of the
  equal-energy light it emits or reflects (1/3, 1/3); a colour picture of
  R = G = B stands for display white, the primaries' sum, whose
  chromaticity is that of D65 (0.3127, 0.3290), and so does every picture
  through the texture colour shader, which reads any picture as linear RGB
  through the primaries: under an equal-energy sky such a grey reads bluer
  than the sky, by the model;
- a map black but for one bright patch lights planes facing every way with
  the integral of its bilinear radiance times the cosine over their half of
  the sphere (column j at u = j / W from front towards up x front, row i
  from the bottom at v = i / (H - 1), the file's top row first), also with
  the map turned by its front;
- a panorama taken by a spherical camera inside a map and saved as
  OpenEXR or Radiance picture holds the result's pixels top row first,
  each what its pixel sees of the sky; lit with that file as a map, walls
  read the integral of its pixels, the original sky turned by half a
  column (the camera's columns are bands, the map's columns points);
- a map file that is empty, cut short, damaged in its pixels, of a kind the
  renderer does not read, too large to hold, one row high or not there: the
  rendering fails with a message naming the file, never a crash, a hang or
  a black sky; a PNG or TIFF file also says what its reader found wrong.

The renderings stop as soon as they hold the samples asked for.
"""

import math
import pathlib
import struct
import zlib

import numpy as np
import pytest

import imagefiles as im
import scenedoc as sd
from lyric import gable
from test_environment_map import black_plane
from test_textures import ALPHAS, TEXELS, srgb_code, srgb_decode, write_jpeg, write_tiff
from test_textures import luminance as floor_luminance
from transportcheck import FLOAT_FLOOR, Measurement, document, expect_agreement, expect_physical, measure, ortho

RENDERS_STOP_AT_COUNT = True

# The rendered band (the setup's default, 380 to 780 nm), in metres: a flat
# spectrum of 1 integrates to its width.
BAND = 780e-9 - 380e-9

FLOOR = ('<material type="generic" name="black"><bsdf type="black" name="bsdf"/></material>'
         '<geometry type="mesh" name="floor"><data><vertices>-3 -3 0 3 -3 0 3 3 0 -3 3 0</vertices>'
         '<normals>0 0 1</normals><tris type="vn">0 1 2 0 0 0 0 2 3 0 0 0</tris></data></geometry>'
         '<instance geometry="floor" material="black"/>')


# --- writers ---------------------------------------------------------------

def png_bytes(samples, bits=8, chunks=()):
    """A PNG of integer `samples` (height x width x 1, 2, 3 or 4: grey, grey
    and alpha, RGB, RGBA), rows top first, with extra (kind, body) chunks
    before its pixels."""
    a = np.asarray(samples, dtype=">u2" if bits == 16 else np.uint8)
    h, w, n = a.shape
    raw = b"".join(b"\x00" + a[y].tobytes() for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", w, h, bits, {1: 0, 2: 4, 3: 2, 4: 6}[n], 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + b"".join(chunk(k, b) for k, b in chunks) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def hdr_rle_bytes(rows):
    """A Radiance picture of grey linear `rows` (top first) in run-length
    encoded scan lines (each row 8 to 32767 pixels wide)."""
    h, w = len(rows), len(rows[0])
    out = bytearray(f"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y {h} +X {w}\n".encode())
    for row in rows:
        pixels = [sd.rgbe((v, v, v)) for v in row]
        out += bytes([2, 2, w >> 8, w & 255])
        for c in range(4):
            x = 0
            while x < w:
                n = 1
                while x + n < w and n < 127 and pixels[x + n][c] == pixels[x][c]:
                    n += 1
                out += bytes([128 + n, pixels[x][c]])
                x += n
    return bytes(out)


# Each kind of map file: (extension, whether its store is grey, so that its
# spectrum is flat, rather than a sum of the primaries).
KINDS = {
    "png8 grey": ("png", True), "png8 grey+alpha": ("png", True), "png8 rgb": ("png", False),
    "png8 rgba": ("png", False), "png16 grey": ("png", True), "png16 rgb": ("png", False),
    "jpeg grey": ("jpg", True), "tiff grey": ("tif", True), "tiff rgb": ("tif", False),
    "exr half": ("exr", False), "exr float": ("exr", False), "exr Y": ("exr", True),
    "hdr flat": ("hdr", False), "hdr rle": ("hdr", False),
}


def write_map(kind, path, values):
    """Writes grey linear `values` (rows top first) as a file of `kind`;
    returns the linear values the file holds (its codes decoded)."""
    values = np.asarray(values, dtype=float)
    h, w = values.shape
    if kind.startswith("png"):
        bits = 16 if kind.startswith("png16") else 8
        top = (1 << bits) - 1
        codes = np.vectorize(lambda v: srgb_code(v, top))(values)
        planes = {"grey": [codes], "grey+alpha": [codes, np.full_like(codes, top // 2)],
                  "rgb": [codes] * 3, "rgba": [codes] * 3 + [np.full_like(codes, top // 2)]}[kind.split()[1]]
        path.write_bytes(png_bytes(np.stack(planes, axis=2), bits))
        if kind == "png16 grey":  # read into 8 bits, the nearest code
            return np.vectorize(lambda c: srgb_decode(round(c * 255 / 65535), 255))(codes)
        return np.vectorize(lambda c: srgb_decode(c, top))(codes)
    if kind in ("jpeg grey", "tiff grey", "tiff rgb"):
        codes = np.vectorize(lambda v: srgb_code(v, 255))(values)
        if kind == "jpeg grey":  # blocks of 8 x 8 pixels of one code
            write_jpeg(path, codes[::8, ::8])
        else:
            write_tiff(path, codes, grey=kind == "tiff grey")
        return np.vectorize(lambda c: srgb_decode(c, 255))(codes)
    if kind.startswith("exr"):
        half = kind == "exr half"
        channels = {"Y": values} if kind == "exr Y" else {c: values for c in "RGB"}
        path.write_bytes(im.exr_bytes(channels, half=half))
        return values.astype(np.float16 if half else np.float32).astype(float)
    if kind == "hdr rle":
        path.write_bytes(hdr_rle_bytes(values))
    else:
        sd.write_hdr(path, [[(v, v, v) for v in row] for row in values])
    return np.array([[sd.rgbe((v, v, v))[0] * 2.0 ** (sd.rgbe((v, v, v))[3] - 136) for v in row] for row in values])


def envmap(path, extra="", base=None):
    return (f'<environment type="envmap" name="sky" normalize="disabled"{extra}>{sd.file_image(path)}'
            f'{base or sd.uniform_spectrum("base", 1.0)}</environment>')


def camera_radiance(sky, direction="0.3 0.8 0.5"):
    """The radiance an orthographic camera inside the sky reads looking
    along `direction`, as a Measurement of its pixels: every sample sees the
    sky in that one direction, so a sky of one radiance gives it without
    noise but for its wavelengths. A flat spectrum reads the same at every
    wavelength; a colour one (the primaries' sum) is estimated at each
    pixel's own wavelengths, so the pixels' spread is the error of their
    mean (the fewer samples a busy machine gives, the larger)."""
    camera = ortho("orthocam", "0 0 0.5", direction, 0.01, resolution=4)
    doc = sd.document(camera, sky, sd.setup(width=4, height=4, depth=1), setup="main")
    return Measurement(sd.render(doc, 4).pixels(gable.Raw.quantity.SceneRadiance)[:, :, 0].ravel())


def floor_irradiance(sky):
    view = ortho("irradorthoview", "0 0 0.01", "0 0 -1", 0.01, resolution=2)
    return measure(document(FLOOR, view, sky, "path"), gable.Raw.quantity.SceneIrradiance)


_UNITS = {}


def radiance_unit(grey):
    """The band radiance of a map pixel of value 1: a flat spectrum's is the
    band's width; a colour pixel's, the primaries' sum, is that of a uniform
    sky of the RGB spectrum (1, 1, 1), a Measurement."""
    if grey:
        return BAND
    if "rgb" not in _UNITS:
        sky = (f'<environment type="uniform" name="sky" normalize="disabled">'
               f'{sd.rgb_spectrum("spectrum", (1, 1, 1))}</environment>')
        _UNITS["rgb"] = camera_radiance(sky)
    return _UNITS["rgb"]


# A reading of a map agrees with the radiance its pixels stand for to a
# part in 5 x 10^4 (an 8-bit code away is 0.6 % off) beyond its noise.
READ_FLOOR = 2e-5


def expect_radiance(reading, value, grey):
    """The camera's reading within its bound of `value` radiance units."""
    unit = radiance_unit(grey)
    if grey:
        expect_physical(reading, value * unit, READ_FLOOR)
    else:
        expect_agreement(reading, Measurement(unit.means * value), READ_FLOOR)


# --- a constant map -------------------------------------------------------------

VALUE = 0.37
CONSTANT_CASES = ([(kind, (16, 8)) for kind in KINDS] +
                  [(kind, shape) for kind in ("png8 rgb", "exr float", "hdr flat")
                   for shape in ((1, 2), (3, 17), (40, 3))] + [("jpeg grey", (8, 24))])


@pytest.mark.parametrize("kind, shape", CONSTANT_CASES, ids=[f"{k}-{w}x{h}" for k, (w, h) in CONSTANT_CASES])
def test_a_constant_map_reads_pi_l_on_a_floor_and_l_in_a_camera(kind, shape, tmp_path):
    w, h = shape
    extension, grey = KINDS[kind]
    path = tmp_path / f"map.{extension}"
    held = write_map(kind, path, np.full((h, w), VALUE))
    assert np.ptp(held) == 0.0
    sky = envmap(path)
    # The camera reads the value the file holds (a code away in 8 bits is
    # 0.6 % off), and in every direction: the zenith row, the horizon, the
    # seam at front and the nadir.
    for direction in ("0.3 0.8 0.5", "0 0 1", "1 0 0", "0 -1 0.01", "0 0.2 -1"):
        expect_radiance(camera_radiance(sky, direction), float(held[0, 0]), grey)
    unit = radiance_unit(grey)
    expect_physical(floor_irradiance(sky), math.pi * float(held[0, 0]) * (unit if grey else unit.mean),
                    FLOAT_FLOOR + (0.0 if grey else 4 * unit.error / unit.mean))


def test_the_alpha_of_a_map_takes_none_of_its_light(tmp_path):
    """An RGBA map whose alpha is 0 lights as the same map opaque: alpha
    is a texture's coverage, and a map has nothing behind it."""
    codes = np.full((4, 8), srgb_code(VALUE, 255))
    for alpha in (0, 255):
        path = tmp_path / f"alpha{alpha}.png"
        path.write_bytes(png_bytes(np.stack([codes] * 3 + [np.full_like(codes, alpha)], axis=2)))
        expect_radiance(camera_radiance(envmap(path)), srgb_decode(codes[0, 0], 255), False)


# --- the colour of grey ---------------------------------------------------------

E_WHITE = (1 / 3, 1 / 3)
D65_WHITE = (0.31271, 0.32902)


def chromaticity(result):
    xyz = np.array([result.channel(c).astype(np.float64).mean() for c in "XYZ"])
    return xyz[:2] / xyz.sum()


def grey_picture(path, grey):
    code = srgb_code(0.5, 255)
    path.write_bytes(png_bytes(np.full((2, 8, 1 if grey else 3), code)))


# (how the picture is used, whether it is grey): the chromaticity it reads.
# The texture colour shader reads every picture as linear RGB through the
# primaries; the image shader and a map take the spectrum the store gives.
GREY_CASES = {
    ("map", True): E_WHITE, ("map", False): D65_WHITE,
    ("image shader", True): E_WHITE, ("image shader", False): D65_WHITE,
    ("texture shader", True): D65_WHITE, ("texture shader", False): D65_WHITE,
}


@pytest.mark.parametrize("use, grey", list(GREY_CASES), ids=[f"{u}-{'grey' if g else 'R = G = B'}"
                                                            for u, g in GREY_CASES])
def test_grey_is_flat_and_rgb_grey_is_display_white(use, grey, tmp_path):
    """Seen directly as a map, or as the albedo of a floor under an
    equal-energy sky, through a CIE XYZ camera."""
    path = tmp_path / "grey.png"
    grey_picture(path, grey)
    if use == "map":
        camera = ortho("orthocam", "0 0 0.5", "0 0 1", 0.01, sensor="ciexyz", resolution=2)
        doc = sd.document(camera, envmap(path), sd.setup(width=2, height=2, depth=1), setup="main")
    else:
        kind = "texture" if use == "texture shader" else "image"
        material = (f'<material type="generic" name="m"><filtershader type="{kind}" name="diffuse">'
                    f'{sd.file_image(path)}</filtershader></material>')
        floor = ('<geometry type="mesh" name="floor"><data><vertices>-1 -1 0 1 -1 0 1 1 0 -1 1 0</vertices>'
                 '<normals>0 0 1</normals><numuvsets value="1"/><uvs>0 0 1 0 1 1 0 1</uvs>'
                 '<tris type="vnu">0 1 2 0 0 0 0 1 2 0 2 3 0 0 0 0 2 3</tris></data></geometry>')
        camera = ortho("orthocam", "0 0 1", "0 0 -1", 0.5, sensor="ciexyz", resolution=2)
        sky = sd.uniform_sky(radiance=1.0, spectrum=sd.uniform_spectrum("spectrum", 1.0))
        doc = sd.document(camera, sky, material, floor, sd.instance("floor", material="m"),
                          sd.setup(width=2, height=2, depth=2), setup="main")
    # Every sample carries the picture's spectrum (the floor's reflection
    # the albedo's times the flat sky's): the colour does not depend on how
    # many were taken.
    assert chromaticity(sd.render(doc, sd.spp(64))) == pytest.approx(GREY_CASES[use, grey], abs=5e-4)


# --- a bright patch -------------------------------------------------------------

def bilinear(rows, u, v):
    """The map's look-up of `rows` (from the bottom, by column) at columns u
    and rows v (both in [0, 1]): column j at u = j / W, wrapping round, row
    i at v = i / (H - 1); by (v, u)."""
    h, w = rows.shape
    fy = v * (h - 1)
    y0 = np.minimum(fy.astype(int), h - 2)
    ty = (fy - y0)[:, None]
    fx = u * w
    x0 = np.floor(fx).astype(int) % w
    tx = fx - np.floor(fx)
    x1 = (x0 + 1) % w
    return ((1 - ty) * ((1 - tx) * rows[y0][:, x0] + tx * rows[y0][:, x1]) +
            ty * ((1 - tx) * rows[y0 + 1][:, x0] + tx * rows[y0 + 1][:, x1]))


def panels(breaks, count=8, order=6):
    """Gauss-Legendre nodes and weights over [0, 1] with `count` panels
    between neighbouring breaks (the look-up's kinks)."""
    x, w = np.polynomial.legendre.leggauss(order)
    edges = np.unique(np.concatenate([np.linspace(a, b, count + 1) for a, b in zip(breaks[:-1], breaks[1:])]))
    a, b = edges[:-1, None], edges[1:, None]
    return ((a + b) / 2 + (b - a) / 2 * x).ravel(), ((b - a) / 2 * w).ravel()


def irradiance(rows, normal, front=(1, 0, 0)):
    """The irradiance on a plane facing `normal` under the map (up along z,
    front made square to it): its radiance times the cosine over the plane's
    half of the sphere, d(omega) = 2 pi^2 cos(latitude) du dv."""
    h, w = rows.shape
    up = np.array([0.0, 0.0, 1.0])
    front = np.asarray(front, dtype=float)
    front = front - up * float(front @ up)
    front /= np.linalg.norm(front)
    side = np.cross(up, front)
    v, wv = panels(np.unique(np.r_[np.arange(h) / (h - 1), 0.5]))
    u, wu = panels(np.unique(np.r_[np.arange(w + 1) / w, np.arange(5) / 4]))
    latitude = ((v - 0.5) * math.pi)[:, None]
    azimuth = (1 - u) * 2 * math.pi
    n = np.asarray(normal, dtype=float)
    cosine = (np.cos(latitude) * (float(n @ front) * np.cos(azimuth) + float(n @ side) * np.sin(azimuth)) +
              np.sin(latitude) * float(n @ up))
    return float((bilinear(rows, u, v) * np.cos(latitude) * np.maximum(cosine, 0.0) * wv[:, None] * wu).sum()
                 * 2 * math.pi ** 2)


PATCH_W, PATCH_H = 24, 13
# The patch: columns 9 and 10 (u = 0.375 to 0.417: 135 to 150 degrees round
# from front towards up x front) and rows 8 and 9 from the bottom (22.5 to 45
# degrees up): it lies toward -x +y, above the horizon.
PATCH = (slice(8, 10), slice(9, 11))


@pytest.mark.parametrize("front", [(1, 0, 0), (0, 1, 0)], ids=["as it is", "front along y"])
@pytest.mark.parametrize("kind", ["exr half", "png16 rgb"])
def test_a_bright_patch_lights_each_plane_from_where_its_pixels_say(kind, front, tmp_path):
    """A black map with a bright patch (EXR and 16-bit PNG, whose codes keep
    the patch's value to a part in 10^4): planes facing up and each
    horizontal way read the integral of its radiance times their cosine,
    the planes the patch lies behind nothing; with a map turned by its
    front they read it turned too."""
    rows = np.zeros((PATCH_H, PATCH_W))
    rows[PATCH] = 0.8
    path = tmp_path / f"patch.{KINDS[kind][0]}"
    held = write_map(kind, path, rows[::-1])[::-1]  # files hold their top row first
    sky = envmap(path, extra=f' up="0 0 1" front="{sd.vec(front)}"')
    unit = radiance_unit(False).mean  # its error is far below the planes' readings
    lit = 0
    for normal in ((0, 0, 1), (1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0)):
        expected = irradiance(held, normal, front) * unit
        plane, view = black_plane("plane", normal)
        m = measure(document(plane, view, sky, "path"), gable.Raw.quantity.SceneIrradiance)
        if expected == 0.0:
            assert m.mean == 0.0, (normal, m)
        else:
            lit += 1
            expect_physical(m, expected)
    assert lit == 3  # up and the two walls that face the patch


# --- files that cannot be a map -------------------------------------------------

def good(kind, path, side=16):
    write_map(kind, path, np.full((side, side), VALUE))
    return path.read_bytes()


def png_header_only(w, h):
    data = png_bytes(np.zeros((1, 1, 3), dtype=np.uint8))
    header = struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)
    return data[:8] + struct.pack(">I", 13) + b"IHDR" + header + struct.pack(">I", zlib.crc32(b"IHDR" + header)) + \
        data[33:]


def exr_window(w, h):
    """A file whose header says w x h pixels (its data and display windows)
    and whose line offsets point past its end."""
    data = im.exr_bytes({c: np.zeros((1, 1)) for c in "RGB"})
    box = struct.pack("<iiii", 0, 0, w - 1, h - 1)
    for name in (b"dataWindow", b"displayWindow"):
        at = data.index(name + b"\0box2i\0") + len(name) + 11
        data = data[:at] + box + data[at + 16:]
    last = b"screenWindowWidth\0float\0"  # the header's last attribute: its size, its float, the end
    header = data[:data.index(last) + len(last) + 9]
    return header + struct.pack(f"<{h}Q", *[1 << 20] * h)


def tiff_sized(data, w, h):
    """The TIFF file `data` (of the writer's, its width and height entries
    first) saying w x h pixels."""
    data = bytearray(data)
    assert struct.unpack("<HH", data[10:14]) == (256, 3) and struct.unpack("<HH", data[22:26]) == (257, 3)
    data[10:22] = struct.pack("<HHII", 256, 4, 1, w)
    data[22:34] = struct.pack("<HHII", 257, 4, 1, h)
    return bytes(data)


def hdr_broken_run(path):
    """A run-length encoded picture whose first run reaches past its row."""
    data = bytearray(hdr_rle_bytes(np.full((2, 8), VALUE)))
    start = data.index(b"+X 8\n") + 5 + 4  # the first row's first run
    data[start] = 128 + 100
    return bytes(data)




# name: (the file's bytes from a function of its path, None for no file;
# what the messages say of it besides its name).
BAD_MAPS = {
    "missing": (None, "Unable to open"),
    "empty": (lambda p: b"", "no format the renderer reads"),
    "not a picture": (lambda p: b"hello, picture", "no format the renderer reads"),
    "a bitmap": (lambda p: b"BM" + bytes(60), "no format the renderer reads"),
    "a gif": (lambda p: b"GIF89a" + bytes(40), "no format the renderer reads"),
    "png cut short": (lambda p: good("png8 rgb", p)[:60], "PNG image"),
    "png pixels damaged": (lambda p: (lambda d: d[:-30] + bytes(18) + d[-12:])(good("png8 rgb", p)), "PNG image"),
    "png too large": (lambda p: png_header_only(60000, 60000), "too large"),
    "png one row": (lambda p: png_bytes(np.full((1, 16, 3), 100, dtype=np.uint8)), "at least 1 x 2"),
    "jpeg cut short": (lambda p: good("jpeg grey", p)[:100], "no format the renderer reads"),
    "jpeg cut in its pixels": (lambda p: good("jpeg grey", p, side=256)[:-100], "Premature end of JPEG file"),
    "tiff cut short": (lambda p: good("tiff rgb", p)[:200], "TIFF image"),
    "tiff too large": (lambda p: tiff_sized(good("tiff grey", p), 60000, 60000), "too large"),
    "exr cut short": (lambda p: good("exr float", p)[:300], "unexpected end of file"),
    "exr too large": (lambda p: exr_window(1 << 21, 4), "too large"),
    "exr lines missing": (lambda p: exr_window(64, 64), "unexpected end of file"),
    "hdr cut short": (lambda p: good("hdr flat", p)[:-100], "premature end"),
    "hdr run past its row": (hdr_broken_run, "wrong data"),
    "hdr too large": (lambda p: b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 40000 +X 40000\n" + bytes(64),
                      "too large"),
    "hdr no rows": (lambda p: b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 0 +X 8\n", "size is wrong"),
}


@pytest.mark.parametrize("case", list(BAD_MAPS))
def test_a_file_that_cannot_be_a_map_fails_the_rendering_by_name(case, tmp_path):
    path = tmp_path / "sky-map.img"
    write, reason = BAD_MAPS[case]
    if write is not None:
        path.write_bytes(write(path))
    camera = ortho("orthocam", "0 0 0.5", "0 0 1", 0.01, resolution=2)
    doc = sd.document(camera, envmap(path), sd.setup(width=2, height=2, depth=1), setup="main")
    with pytest.raises(sd.RenderFailed) as failure:
        sd.render(doc, 4)
    text = str(failure.value)
    assert str(path) in text or '"image" of "sky"' in text, text
    assert reason in text, text


# --- a panorama taken and lit with ---------------------------------------------

def map_directions(h, w, front=(1, 0, 0)):
    """The directions of a map's pixels (rows from the bottom, by column)."""
    up, front = np.array([0.0, 0.0, 1.0]), np.asarray(front, dtype=float)
    side = np.cross(up, front)
    latitude = ((np.arange(h) / (h - 1) - 0.5) * math.pi)[:, None, None]
    azimuth = ((1 - np.arange(w) / w) * 2 * math.pi)[None, :, None]
    return np.cos(latitude) * (np.cos(azimuth) * front + np.sin(azimuth) * side) + np.sin(latitude) * up


def map_uv(d):
    """The (u, v) of unit directions d (..., 3) on the map (up z, front x)."""
    azimuth = np.arctan2(d[..., 1], d[..., 0]) % (2 * math.pi)
    return 1 - azimuth / (2 * math.pi), 0.5 + np.arcsin(np.clip(d[..., 2], -1, 1)) / math.pi


def average(rows):
    """The map's pixels averaged by their solid angle: what "avgrad" divides by."""
    h, w = rows.shape
    c = np.cos(np.arange(h + 1) * math.pi / h)
    return float((rows * ((c[:-1] - c[1:]) * 2 * math.pi / w)[:, None]).sum() / (4 * math.pi))


# A sky brighter towards +x, -y and the zenith: a mirror image or a turn of
# it lights the walls otherwise.
def gradient_sky(d):
    return 1.0 + 0.5 * d[..., 0] - 0.35 * d[..., 1] + 0.3 * d[..., 2]


PANO_W, PANO_H = 32, 16
WALLS = ((0, 0, 1), (1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0))


def footprint_means(rows, n=24):
    """What a spherical camera at the centre looking along -x with up z (its
    image laid out as a map's: front at the left edge, up x front towards the
    right, the zenith at the top) sees in each pixel of the avgrad-normalised
    map `rows`: the mean over its band of longitude and of the sine of its
    latitude, rows top first."""
    forwards, right, up = np.array([-1.0, 0, 0]), np.array([0, 1.0, 0]), np.array([0, 0, 1.0])
    phi = -math.pi + (np.arange(PANO_W * n) + 0.5) * 2 * math.pi / (PANO_W * n)
    top = np.sin(math.pi / 2 - math.pi * np.arange(PANO_H + 1) / PANO_H)
    z = (top[:-1, None] - (np.arange(n) + 0.5) / n * (top[:-1] - top[1:])[:, None]).ravel()
    c = np.sqrt(1 - z ** 2)
    d = (c[:, None, None] * (np.cos(phi)[None, :, None] * forwards + np.sin(phi)[None, :, None] * right) +
         z[:, None, None] * up)
    u, v = map_uv(d)
    values = bilinear(rows, u[0], v[:, 0])  # u is the same down a column, v along a row
    return values.reshape(PANO_H, n, PANO_W, n).mean(axis=(1, 3)) / average(rows)


@pytest.mark.parametrize("extension", ["exr", "hdr"])
def test_a_panorama_saved_and_lit_with_lights_as_the_sky_it_shows(extension, tmp_path):
    """A spherical camera inside a sky map saves its panorama (an RGB output
    of float depth); the file holds, top row first, the result's pixels,
    what each pixel sees of the sky; lit with it as a map, walls facing
    every way read the integral of the file's pixels as the map's mapping
    places them, which is the original sky's turned by half a column."""
    original = gradient_sky(map_directions(33, 64))
    source = tmp_path / "sky.exr"
    source.write_bytes(im.exr_bytes({c: original[::-1] for c in "RGB"}))
    sky = (f'<environment type="envmap" name="sky" normalize="avgrad" value="1">{sd.file_image(source)}'
           f'{sd.uniform_spectrum("base", 1.0)}</environment>')
    camera = ('<instrument type="spherecam" name="cam" pos="0 0 0" forwards="-1 0 0" up="0 0 1" pixelfilter="box">'
              '<sensor type="energy" name="sensor"/><output type="rgbimage" name="o" depth="32"/></instrument>')
    doc = sd.document(camera, sky, sd.setup(width=PANO_W, height=PANO_H, depth=1), setup="main")
    result = sd.render(doc, sd.spp(512, quick_divisor=4))
    picture = tmp_path / f"panorama.{extension}"
    assert result.raw.writeAuto(str(picture))
    if extension == "exr":
        channels, _ = im.read_exr(picture.read_bytes())
        held = channels["G"]
    else:
        held = im.read_hdr(picture.read_bytes())[0][..., 1]
    # The file holds the result's own raw pixels (floats as they are, RGBE
    # to its 8-bit mantissa), top row first; the scene radiance is what
    # each pixel sees of the sky.
    raw = result.pixels(gable.Raw.quantity.Raw)[:, :, 0].T.astype(np.float64)
    assert held.shape == raw.shape == (PANO_H, PANO_W)
    if extension == "exr":
        assert np.all(np.abs(held / raw - 1) < 1e-6)
    else:
        assert np.all(np.abs(held / raw - 1) < 2.0 ** -7)
    radiance = result.pixels(gable.Raw.quantity.SceneRadiance)[:, :, 0].T.astype(np.float64)
    # Each pixel's samples spread with the sky's slope across it (most in
    # the rows at the poles): the means of the ratio to what it sees along
    # each row and down each column lie within their standard errors of 1
    # (a panorama turned or mirrored would put whole columns off).
    ratio = radiance / footprint_means(original)
    for means in (ratio.mean(axis=1), ratio.mean(axis=0)):
        spread = np.concatenate([ratio.std(axis=1, ddof=1) / math.sqrt(PANO_W),
                                 ratio.std(axis=0, ddof=1) / math.sqrt(PANO_H)]).max()
        assert np.all(np.abs(means - 1) < 4.75 * spread + 1e-4), (means, spread)

    lit = (f'<environment type="envmap" name="sky" normalize="avgrad" value="1">{sd.file_image(picture)}'
           f'{sd.uniform_spectrum("base", 1.0)}</environment>')
    rows = held[::-1]
    for normal in WALLS:
        plane, view = black_plane("plane", normal)
        m = measure(document(plane, view, lit, "path"), gable.Raw.quantity.SceneIrradiance)
        expect_physical(m, irradiance(rows, normal) / average(rows))
        # The camera's columns are bands whose middles lie half a column
        # round from where the map puts its columns (u = j / W): lit with its
        # panorama, the sky is the original turned by 180 / W degrees from
        # front towards up x front (its rows, bands of latitude placed at
        # v = i / (H - 1), move a wall's reading by under 1 % more).
        half = math.pi / PANO_W
        turned = irradiance(original, normal, front=(math.cos(half), math.sin(half), 0)) / average(original)
        assert m.mean == pytest.approx(turned, rel=0.015), (normal, turned)


# --- a grey texture with alpha --------------------------------------------------

def test_a_grey_picture_with_alpha_lets_the_sky_through_in_proportion(tmp_path):
    """A grey PNG with an alpha plane (a grey store with alpha) on a floor
    under an equal-energy sky: a texel of opacity a shows a times its light
    plus 1 - a times the sky's behind the floor, as a colour picture's
    alpha does."""
    codes = np.vectorize(lambda v: srgb_code(v, 255))(TEXELS)
    pictures = {"texels": (codes, ALPHAS), "clear": ([[255]], [[0]]), "white": ([[255]], [[255]])}
    seen = {}
    for name, (grey, alpha) in pictures.items():
        path = tmp_path / f"{name}.png"
        path.write_bytes(png_bytes(np.stack([np.asarray(grey), np.asarray(alpha)], axis=2)))
        seen[name] = floor_luminance(path)
    linear = np.vectorize(lambda c: srgb_decode(c, 255))(codes)
    a = ALPHAS / 255
    expected = a * linear * seen["white"].mean() + (1 - a) * seen["clear"].mean()
    tolerance = 0.03 if sd.QUICK else 0.01
    assert np.all(np.abs(seen["texels"].T - expected) <= tolerance * expected), (seen["texels"].T, expected)
