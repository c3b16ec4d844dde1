"""A 2 x 2 albedo picture on a floor seen square-on by an orthographic
camera of 2 x 2 pixels (box pixel filter: each pixel sees one texel) under
a uniform equal-energy sky: every pixel's luminance over that of a white
1 x 1 picture of the same kind is the texel's linear value, with the
picture's top row at the top (v grows upwards); a uv transform shifts or
repeats it. 8- and 16-bit PNG, grey baseline JPEG and RGB and grey TIFF
(all sRGB-encoded), and float and half OpenEXR pictures. The alpha of a PNG
or TIFF picture makes its texels partly clear. A picture that is missing or
damaged stops the rendering with a message that names the file. A scalar
shader reads its picture in the same place, through its tone curve, scale,
offset and uv transform."""

import functools
import math
import pathlib
import struct
import zlib

import numpy as np
import pytest

import imagefiles as im
import scenedoc as sd
from transportcheck import ortho

# Linear values by picture row (top first) and column.
TEXELS = np.array([[0.05, 0.3], [0.6, 0.9]])


def srgb_code(linear, top):
    v = linear * 12.92 if linear <= 0.0031308 else 1.055 * linear ** (1 / 2.4) - 0.055
    return int(round(v * top))


def srgb_decode(code, top):
    x = code / top
    return x / 12.92 if x < 0.04045 else ((x + 0.055) / 1.055) ** 2.4


def write_exr(path, values, half=False):
    """An uncompressed scan-line OpenEXR picture of grey `values` (rows top
    first) in channels B, G, R."""
    a = np.asarray(values, dtype=np.float32)
    pathlib.Path(path).write_bytes(im.exr_bytes({c: a for c in "BGR"}, half=half))


def _huffman_codes(bits, symbols):
    """The canonical codes (length, code) of a JPEG Huffman table, by symbol."""
    codes, code, k = {}, 0, 0
    for length, count in enumerate(bits, start=1):
        for _ in range(count):
            codes[symbols[k]] = (length, code)
            code, k = code + 1, k + 1
        code <<= 1
    return codes


# The luminance DC table of the JPEG standard; an AC table that holds only
# the end of block, all a block of one value needs.
_DC_BITS, _DC_SYMBOLS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0], list(range(12))
_AC_BITS, _AC_SYMBOLS = [1] + [0] * 15, [0]


def write_jpeg(path, codes):
    """A grey baseline JPEG whose 8 x 8 blocks each hold one code (`codes`,
    rows of blocks top first). Every quantiser step is 1, so a decoder gives
    back each code exactly."""
    blocks = np.asarray(codes, dtype=int)
    h, w = 8 * blocks.shape[0], 8 * blocks.shape[1]

    def segment(marker, body):
        return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body

    def table(kind, bits, symbols):
        return bytes([kind << 4]) + bytes(bits) + bytes(symbols)

    dc = _huffman_codes(_DC_BITS, _DC_SYMBOLS)
    eob = _huffman_codes(_AC_BITS, _AC_SYMBOLS)[0]
    out, previous = [], 0

    def put(length, value):
        out.extend((value >> (length - 1 - i)) & 1 for i in range(length))

    for code in blocks.flatten():
        diff = 8 * (int(code) - 128) - previous  # the block's DC coefficient, less the previous one's
        previous += diff
        size = abs(diff).bit_length()
        put(*dc[size])
        if size:
            put(size, diff if diff > 0 else diff + (1 << size) - 1)
        put(*eob)
    out.extend([1] * (-len(out) % 8))
    scan = bytearray()
    for i in range(0, len(out), 8):
        byte = int("".join(map(str, out[i:i + 8])), 2)
        scan += bytes([byte, 0]) if byte == 0xFF else bytes([byte])
    data = (b"\xff\xd8" + segment(0xDB, bytes([0]) + bytes([1] * 64)) +
            segment(0xC0, struct.pack(">BHHB", 8, h, w, 1) + bytes([1, 0x11, 0])) +
            segment(0xC4, table(0, _DC_BITS, _DC_SYMBOLS) + table(1, _AC_BITS, _AC_SYMBOLS)) +
            segment(0xDA, bytes([1, 1, 0x00, 0, 63, 0])) + bytes(scan) + b"\xff\xd9")
    pathlib.Path(path).write_bytes(data)


def write_tiff(path, codes, grey, alpha=None):
    """An uncompressed 8-bit TIFF of `codes` (rows top first), grey or RGB;
    an RGB one with `alpha` codes also carries them as unassociated alpha
    (its colours not multiplied by it)."""
    a = np.asarray(codes, dtype=np.uint8)
    h, w = a.shape
    planes = [a] if grey else [a, a, a]
    if alpha is not None:
        planes.append(np.asarray(alpha, dtype=np.uint8))
    samples = len(planes)
    pixels = np.stack(planes, axis=2).tobytes()
    entries = [(256, 3, 1, w), (257, 3, 1, h), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1 if grey else 2),
               (273, 4, 1, 0), (277, 3, 1, samples), (278, 3, 1, h), (279, 4, 1, len(pixels))]
    if alpha is not None:
        entries.append((338, 3, 1, 2))
    ifd_size = 2 + 12 * len(entries) + 4
    extra = b""
    if not grey:  # several bits-per-sample values do not fit in the entry
        entries[2] = (258, 3, samples, 8 + ifd_size)
        extra = struct.pack(f"<{samples}H", *[8] * samples)
    data_at = 8 + ifd_size + len(extra)
    entries[5] = (273, 4, 1, data_at)
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        ifd += struct.pack("<HHI", tag, kind, count) + (struct.pack("<HH", value, 0) if kind == 3 and count == 1
                                                         else struct.pack("<I", value))
    ifd += struct.pack("<I", 0)
    pathlib.Path(path).write_bytes(b"II*\0" + struct.pack("<I", 8) + ifd + extra + pixels)


def write_rgba_png(path, codes, alpha):
    """An 8-bit RGBA PNG of grey `codes` and `alpha` codes (rows top first)."""
    a = np.asarray(codes, dtype=np.uint8)
    pixels = np.stack([a, a, a, np.asarray(alpha, dtype=np.uint8)], axis=2)
    raw = b"".join(b"\0" + row.tobytes() for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", a.shape[1], a.shape[0], 8, 6, 0, 0, 0)
    pathlib.Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
                                   + chunk(b"IEND", b""))


def picture(kind, values, path):
    """Writes the picture; returns the linear values it holds."""
    values = np.asarray(values, dtype=float)
    if kind.startswith("png"):
        bits = 8 if kind == "png8" else 16
        top = (1 << bits) - 1
        codes = [[[srgb_code(v, top)] * 3 for v in row] for row in values]
        sd.write_png(path, codes, bits=bits)
        return np.array([[srgb_decode(c[0], top) for c in row] for row in codes])
    if kind in ("jpeg", "tiffgrey", "tiffrgb"):
        codes = [[srgb_code(v, 255) for v in row] for row in values]
        if kind == "jpeg":
            write_jpeg(path, codes)
        else:
            write_tiff(path, codes, grey=kind == "tiffgrey")
        return np.array([[srgb_decode(c, 255) for c in row] for row in codes])
    write_exr(path, values, half=kind == "exr16")
    return values.astype(np.float16 if kind == "exr16" else np.float32).astype(float)


def floor_with_uvs():
    data = ('<vertices>-0.5 -0.5 0 0.5 -0.5 0 0.5 0.5 0 -0.5 0.5 0</vertices><normals>0 0 1</normals>'
            '<numuvsets value="1"/><uvs>0 0 1 0 1 1 0 1</uvs>'
            '<tris type="vnu">0 1 2 0 0 0 0 1 2 0 2 3 0 0 0 0 2 3</tris>')
    return f'<geometry type="mesh" name="floor"><data>{data}</data></geometry>'


def luminance(path, uvtran=None, samples=256):
    """(column, row from the top) luminance of the floor's 2 x 2 pixels."""
    extra = f' uvtran="{uvtran}"' if uvtran else ""
    material = (f'<material type="generic" name="m"><filtershader type="texture" name="diffuse"{extra}>'
                f'{sd.file_image(path)}</filtershader></material>')
    camera = ortho("orthocam", "0 0 1", "0 0 -1", 1.0, sensor="ciexyz", resolution=2).replace(
        'up="0 1 0"', 'up="0 1 0" pixelfilter="box"')
    sky = sd.uniform_sky(radiance=1.0, spectrum=sd.uniform_spectrum("spectrum", 1.0))
    doc = sd.document(camera, sky, material, floor_with_uvs(), sd.instance("floor", material="m"),
                      sd.setup(instrument="cam", width=2, height=2, depth=2), setup="main")
    return sd.render(doc, sd.spp(samples)).channel("Y").astype(np.float64)


EXTENSIONS = {"png8": "png", "png16": "png", "jpeg": "jpg", "tiffgrey": "tif", "tiffrgb": "tif", "exr32": "exr",
              "exr16": "exr"}
# uv transform, and the picture's columns and rows as the pixels see them.
PLACEMENTS = {
    "as it is": (None, lambda t: t),
    "shifted half a width": ("1 0 0.5 0 1 0 0 0 1", lambda t: t[:, ::-1]),
    # Each pixel then covers the whole picture once.
    "repeated twice": ("2 0 0 0 2 0 0 0 1", lambda t: np.full((2, 2), t.mean())),
}


# Every kind of picture once; the placements with one of them.
CASES = [(kind, "as it is") for kind in EXTENSIONS] + [("png8", p) for p in PLACEMENTS if p != "as it is"]


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    return tmp_path_factory.mktemp("textures")


@functools.lru_cache(maxsize=None)
def white(kind, folder):
    path = folder / f"white-{kind}.{EXTENSIONS[kind]}"
    picture(kind, [[1.0]], path)
    return luminance(path).mean()


@pytest.mark.parametrize("kind, placement", CASES)
def test_texels_come_back_in_place(kind, placement, folder):
    path = folder / f"texels-{kind}.{EXTENSIONS[kind]}"
    linear = picture(kind, TEXELS, path)
    uvtran, seen = PLACEMENTS[placement]
    measured = luminance(path, uvtran).T / white(kind, folder)  # rows top first
    expected = seen(linear)
    # The sanitizer build stops after a second of far fewer samples: the
    # sky's light on the floor keeps a spread of about 1 % per pixel there.
    tolerance = 0.03 if sd.QUICK else 0.01
    assert np.all(np.abs(measured - expected) <= tolerance * expected + 1e-3), f"{measured} for {expected}"


# Alpha codes by picture row (top first) and column: clear, opaque, half.
ALPHAS = np.array([[0, 255], [128, 255]])


@pytest.mark.parametrize("kind", ["png8", "tiffrgb"])
def test_alpha_lets_the_sky_through_in_proportion(kind, folder):
    """A texel of opacity a shows a times its light plus 1 - a times the
    sky's behind the floor (what a clear picture shows), its colour being the
    one the file holds whatever its alpha."""
    write = write_rgba_png if kind == "png8" else (lambda p, c, a: write_tiff(p, c, grey=False, alpha=a))
    codes = [[srgb_code(v, 255) for v in row] for row in TEXELS]
    write(folder / f"alpha-{kind}.{EXTENSIONS[kind]}", codes, ALPHAS)
    write(folder / f"clear-{kind}.{EXTENSIONS[kind]}", [[255]], [[0]])
    sky = luminance(folder / f"clear-{kind}.{EXTENSIONS[kind]}").mean()
    linear = np.array([[srgb_decode(c, 255) for c in row] for row in codes])
    a = ALPHAS / 255
    expected = a * linear * white(kind, folder) + (1 - a) * sky
    measured = luminance(folder / f"alpha-{kind}.{EXTENSIONS[kind]}").T
    tolerance = 0.03 if sd.QUICK else 0.01
    assert np.all(np.abs(measured - expected) <= tolerance * expected), f"{measured} for {expected}"


@pytest.mark.parametrize("kind, content", [("png8", c) for c in ("missing", "empty", "truncated", "not a picture")] +
                         [(k, c) for k in ("png8", "jpeg", "tiffrgb") for c in ("truncated", "cut in its pixels")
                          if (k, c) != ("png8", "truncated")] + [("exr32", "a line cut short")])
def test_a_bad_picture_stops_the_rendering_naming_the_file(kind, content, tmp_path):
    path = tmp_path / f"bad.{EXTENSIONS[kind]}"
    if content != "missing":
        texels = np.tile(TEXELS, (8, 8))
        picture(kind, texels, path)
        whole = path.read_bytes()
        data = {"empty": b"", "truncated": whole[:40], "cut in its pixels": whole[:len(whole) - 40],
                "not a picture": b"hello, picture"}.get(content)
        if content == "a line cut short":
            # The last scan line's block of the uncompressed file states and
            # holds half of its bytes; nothing else is amiss.
            line = 3 * 4 * texels.shape[1]
            y, = struct.unpack("<i", whole[-8 - line:-4 - line])
            data = whole[:-8 - line] + struct.pack("<ii", y, line // 2) + whole[-line:-line // 2]
        path.write_bytes(data)
    with pytest.raises(sd.RenderFailed) as failure:
        luminance(path, samples=4)
    assert str(path) in str(failure.value)


# --- scalar shaders read from pictures -------------------------------------------

# A grey float picture (store rows bottom first, as the inline encoding
# lists them) and an RGB one, each 2 x 2.
GREY_ROWS = [[0.0, 0.25], [0.5, 1.0]]
RGB_ROWS = [[(0.1, 0.2, 0.3), (0.4, 0.5, 0.6)], [(0.7, 0.8, 0.9), (1.0, 0.0, 0.5)]]


def inline_picture(rows):
    """The inline picture of `rows` (bottom row first), grey or RGB."""
    rgb = isinstance(rows[0][0], tuple)
    values = " ".join(repr(float(c)) for row in rows for p in row for c in (p if rgb else (p,)))
    return (f'<image type="inline" name="image" format="{"rgb32f" if rgb else "mono32f"}" width="2" height="2">'
            f'{values}</image>')


def tone(g, c):
    """The tone curve of grey point g: through (0, 0), (0.5, g) and (1, 1)."""
    if g > 0.5:
        a = (g - 0.5) * (2.0 + 2.0 * math.sqrt(2.0))
        return a * math.sqrt(c) + (1.0 - a) * c
    if g < 0.5:
        a = 2.0 - 4.0 * g
        return a * c * c + (1.0 - a) * c
    return c


# name: (shader attributes, picture rows, channel index, how the pixels see
# the picture's rows top first: a function of them, the value a texel gives)
SCALAR_CASES = {
    "grey picture": ("", GREY_ROWS, 0, lambda t: t, lambda v: v),
    "grey point 0.25": ('greypt="0.25"', GREY_ROWS, 0, lambda t: t, lambda v: tone(0.25, v)),
    "grey point 0.9": ('greypt="0.9"', GREY_ROWS, 0, lambda t: t, lambda v: tone(0.9, v)),
    "scale and offset": ('scale="0.5" offset="0.25"', GREY_ROWS, 0, lambda t: t, lambda v: 0.5 * v + 0.25),
    "shifted half a width": ('uvtran="1 0 0.5 0 1 0 0 0 1"', GREY_ROWS, 0, lambda t: t[:, ::-1], lambda v: v),
    "mirrored in v": ('uvscale="1 -1 1"', GREY_ROWS, 0, lambda t: t[::-1], lambda v: v),
    "green by default": ("", RGB_ROWS, 1, lambda t: t, lambda v: v),
    "red": ('channel="R"', RGB_ROWS, 0, lambda t: t, lambda v: v),
    "blue": ('channel="B"', RGB_ROWS, 2, lambda t: t, lambda v: v),
    # A channel the picture does not have: its green, with a warning.
    "no such channel": ('channel="Q"', RGB_ROWS, 1, lambda t: t, lambda v: v),
}


@pytest.mark.parametrize("case", list(SCALAR_CASES))
def test_a_scalar_shader_reads_its_picture_where_the_floor_shows_it(case):
    """A texture scalar shader weighs a blend of a white and a black
    Lambertian BSDF on the floor: each pixel's luminance over a white floor's
    is 1 - w, w the texel's channel through the grey point's tone curve,
    scale and offset, placed as the colour pictures above are (the top row
    at the top) and moved by the uv transform."""
    attrs, rows, channel, seen, value = SCALAR_CASES[case]
    blend = (f'<bsdf type="blend" name="bsdf"><bsdf type="lambertian" name="bsdf1"><filtershader type="constant" '
             f'name="diffuse" value="1"/></bsdf><bsdf type="lambertian" name="bsdf2"><filtershader type="constant" name="diffuse" value="0"/></bsdf><scalarshader '
             f'type="texture" name="blend" {attrs}>{inline_picture(rows)}</scalarshader></bsdf>')
    doc = scalar_floor(f'<material type="generic" name="m">{blend}</material>')
    result = sd.render(doc, sd.spp(256))
    measured = result.channel("Y").astype(np.float64).T / white_floor()  # rows top first
    texels = np.array([[p[channel] if isinstance(p, tuple) else p for p in row] for row in rows[::-1]])
    expected = 1.0 - np.vectorize(value)(seen(texels))
    tolerance = 0.03 if sd.QUICK else 0.01
    assert np.all(np.abs(measured - expected) <= tolerance * expected + 1e-3), f"{measured} for {expected}"
    warned = any("Channel Q does not exist" in m for m, _ in result.messages)
    assert warned == (case == "no such channel"), result.messages


def scalar_floor(material):
    camera = ortho("orthocam", "0 0 1", "0 0 -1", 1.0, sensor="ciexyz", resolution=2).replace(
        'up="0 1 0"', 'up="0 1 0" pixelfilter="box"')
    sky = sd.uniform_sky(radiance=1.0, spectrum=sd.uniform_spectrum("spectrum", 1.0))
    return sd.document(camera, sky, material, floor_with_uvs(), sd.instance("floor", material="m"),
                       sd.setup(instrument="cam", width=2, height=2, depth=2), setup="main")


@functools.lru_cache(maxsize=None)
def white_floor():
    doc = scalar_floor('<material type="generic" name="m"><filtershader type="constant" name="diffuse" value="1"/>'
                       '</material>')
    return float(sd.render(doc, sd.spp(256)).channel("Y").astype(np.float64).mean())
