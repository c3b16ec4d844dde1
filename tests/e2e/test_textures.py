"""A 2 x 2 albedo picture on a floor seen square-on by an orthographic
camera of 2 x 2 pixels (box pixel filter: each pixel sees one texel) under
a uniform equal-energy sky: every pixel's luminance over that of a white
1 x 1 picture of the same kind is the texel's linear value, with the
picture's top row at the top (v grows upwards); a uv transform shifts or
repeats it. 8- and 16-bit PNG (sRGB-encoded) and float and half OpenEXR
pictures. A picture that is missing or damaged stops the rendering with a
message that names the file."""

import functools
import pathlib
import struct

import numpy as np
import pytest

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
    h, w = a.shape
    kind = 1 if half else 2

    def attribute(name, kind_name, data):
        return name.encode() + b"\0" + kind_name.encode() + b"\0" + struct.pack("<i", len(data)) + data

    channels = b"".join(c.encode() + b"\0" + struct.pack("<iBBBBii", kind, 0, 0, 0, 0, 1, 1) for c in "BGR") + b"\0"
    window = struct.pack("<iiii", 0, 0, w - 1, h - 1)
    header = (struct.pack("<ii", 20000630, 2) + attribute("channels", "chlist", channels) +
              attribute("compression", "compression", b"\0") + attribute("dataWindow", "box2i", window) +
              attribute("displayWindow", "box2i", window) + attribute("lineOrder", "lineOrder", b"\0") +
              attribute("pixelAspectRatio", "float", struct.pack("<f", 1.0)) +
              attribute("screenWindowCenter", "v2f", struct.pack("<ff", 0.0, 0.0)) +
              attribute("screenWindowWidth", "float", struct.pack("<f", 1.0)) + b"\0")
    row = (lambda r: r.astype("<f2").tobytes()) if half else (lambda r: r.astype("<f4").tobytes())
    lines = [struct.pack("<ii", y, 3 * len(row(a[y]))) + row(a[y]) * 3 for y in range(h)]
    offset, table = len(header) + 8 * h, b""
    for line in lines:
        table += struct.pack("<Q", offset)
        offset += len(line)
    pathlib.Path(path).write_bytes(header + table + b"".join(lines))


def picture(kind, values, path):
    """Writes the picture; returns the linear values it holds."""
    values = np.asarray(values, dtype=float)
    if kind.startswith("png"):
        bits = 8 if kind == "png8" else 16
        top = (1 << bits) - 1
        codes = [[[srgb_code(v, top)] * 3 for v in row] for row in values]
        sd.write_png(path, codes, bits=bits)
        return np.array([[srgb_decode(c[0], top) for c in row] for row in codes])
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


EXTENSIONS = {"png8": "png", "png16": "png", "exr32": "exr", "exr16": "exr"}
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
    assert np.all(np.abs(measured - expected) <= 0.01 * expected + 1e-3), f"{measured} for {expected}"


@pytest.mark.parametrize("content", ["missing", "empty", "truncated", "not a picture"])
def test_a_bad_picture_stops_the_rendering_naming_the_file(content, tmp_path):
    path = tmp_path / "bad.png"
    if content != "missing":
        picture("png8", TEXELS, path)
        data = {"empty": b"", "truncated": path.read_bytes()[:40], "not a picture": b"hello, picture"}[content]
        path.write_bytes(data)
    with pytest.raises(sd.RenderFailed) as failure:
        luminance(path, samples=4)
    assert str(path) in str(failure.value)
