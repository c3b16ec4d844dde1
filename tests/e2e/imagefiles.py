"""Small independent readers of the picture files a rendering writes: PNG
(8 and 16 bits, every filter), OpenEXR scan-line files (no, ZIPS and ZIP
compression; half, float and uint channels), Radiance pictures (flat and
run-length encoded scan lines) and the markers of a JPEG file; and a writer
of uncompressed OpenEXR files, to hand the engine pixels of known values.
Only numpy, zlib and struct."""

import re
import struct
import zlib

import numpy as np


def png_chunks(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file"
    chunks, pos = [], 8
    while pos < len(data):
        length, = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        crc, = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert zlib.crc32(kind + body) & 0xFFFFFFFF == crc, f"bad CRC of {kind}"
        chunks.append((kind.decode(), body))
        pos += 12 + length
    return chunks


def read_png(data):
    """(pixels height x width x samples as uint8/uint16, chunks by name)."""
    chunks = png_chunks(data)
    header = dict(chunks)["IHDR"]
    w, h, bits, colour, _, _, interlace = struct.unpack(">IIBBBBB", header)
    assert interlace == 0
    samples = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    bpp = samples * bits // 8
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == "IDAT"))
    stride = w * bpp
    rows, prev, pos = [], bytearray(stride), 0
    for _ in range(h):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    pixels = np.frombuffer(b"".join(rows), dtype=">u2" if bits == 16 else np.uint8).reshape(h, w, samples)
    return pixels.astype(np.uint16 if bits == 16 else np.uint8), {kind: body for kind, body in chunks}


def _exr_attributes(data):
    assert data[:4] == b"\x76\x2f\x31\x01", "not an OpenEXR file"
    pos, attributes = 8, {}
    while data[pos] != 0:
        end = data.index(b"\0", pos)
        name = data[pos:end].decode()
        end2 = data.index(b"\0", end + 1)
        kind = data[end + 1:end2].decode()
        size, = struct.unpack("<i", data[end2 + 1:end2 + 5])
        attributes[name] = (kind, data[end2 + 5:end2 + 5 + size])
        pos = end2 + 5 + size
    return attributes, pos + 1


def exr_header(names, w, h, half=False, compression=0, floats=None):
    """The header of a scan-line OpenEXR file of the channels `names` (in
    name order) of w x h pixels, stored as half or float, with its
    compression's number and extra float attributes {name: value}."""

    def attribute(name, kind_name, data):
        return name.encode() + b"\0" + kind_name.encode() + b"\0" + struct.pack("<i", len(data)) + data

    kind = 1 if half else 2
    listing = b"".join(c.encode() + b"\0" + struct.pack("<iBBBBii", kind, 0, 0, 0, 0, 1, 1) for c in names) + b"\0"
    window = struct.pack("<iiii", 0, 0, w - 1, h - 1)
    return (struct.pack("<ii", 20000630, 2) + attribute("channels", "chlist", listing) +
            attribute("compression", "compression", bytes([compression])) + attribute("dataWindow", "box2i", window) +
            attribute("displayWindow", "box2i", window) + attribute("lineOrder", "lineOrder", b"\0") +
            attribute("pixelAspectRatio", "float", struct.pack("<f", 1.0)) +
            attribute("screenWindowCenter", "v2f", struct.pack("<ff", 0.0, 0.0)) +
            attribute("screenWindowWidth", "float", struct.pack("<f", 1.0)) +
            b"".join(attribute(n, "float", struct.pack("<f", v)) for n, v in (floats or {}).items()) + b"\0")


def exr_bytes(channels, half=False, floats=None):
    """An uncompressed scan-line OpenEXR file of the given channels ({name:
    height x width values, rows top first}), stored as half or float, with
    extra float attributes {name: value} in its header."""
    names = sorted(channels)  # the file's channel list is in name order
    planes = [np.asarray(channels[c], dtype="<f2" if half else "<f4") for c in names]
    h, w = planes[0].shape
    header = exr_header(names, w, h, half=half, floats=floats)
    lines = []
    for y in range(h):
        body = b"".join(p[y].tobytes() for p in planes)
        lines.append(struct.pack("<ii", y, len(body)) + body)
    offset, table = len(header) + 8 * h, b""
    for line in lines:
        table += struct.pack("<Q", offset)
        offset += len(line)
    return header + table + b"".join(lines)


def read_exr(data):
    """({channel: height x width float array}, attributes {name: (type, bytes)})
    of a scan-line file."""
    attributes, pos = _exr_attributes(data)
    channels, body = [], attributes["channels"][1]
    p = 0
    while body[p] != 0:
        end = body.index(b"\0", p)
        name = body[p:end].decode()
        pixel_type, = struct.unpack("<i", body[end + 1:end + 5])
        channels.append((name, pixel_type))
        p = end + 17
    x0, y0, x1, y1 = struct.unpack("<iiii", attributes["dataWindow"][1])
    w, h = x1 - x0 + 1, y1 - y0 + 1
    compression = attributes["compression"][1][0]
    lines_per_block = {0: 1, 2: 1, 3: 16}[compression]
    blocks = (h + lines_per_block - 1) // lines_per_block
    offsets = struct.unpack(f"<{blocks}Q", data[pos:pos + 8 * blocks])
    sizes = {0: 2, 1: 4, 2: 4}
    dtypes = {0: "<u4", 1: "<f2", 2: "<f4"}
    out = {name: np.zeros((h, w), dtype=np.float64) for name, _ in channels}
    for offset in offsets:
        y, size = struct.unpack("<ii", data[offset:offset + 8])
        block = data[offset + 8:offset + 8 + size]
        lines = min(lines_per_block, y1 + 1 - y)
        expected = lines * w * sum(sizes[t] for _, t in channels)
        if compression in (2, 3) and size < expected:
            t = bytearray(zlib.decompress(block))
            for i in range(1, len(t)):
                t[i] = (t[i - 1] + t[i] - 128) & 255
            half = (len(t) + 1) // 2
            block = bytes(b for pair in zip(t[:half], t[half:] + b"\0") for b in pair)[:len(t)]
        q = 0
        for line in range(lines):
            for name, t in channels:
                n = w * sizes[t]
                out[name][y - y0 + line] = np.frombuffer(block[q:q + n], dtype=dtypes[t]).astype(np.float64)
                q += n
    return out, attributes


def _rgbe_to_float(rgbe):
    rgbe = np.asarray(rgbe, dtype=np.float64)
    e = rgbe[..., 3]
    scale = np.where(e > 0, np.ldexp(1.0, (e - 136).astype(int)), 0.0)
    return rgbe[..., :3] * scale[..., None]


def read_hdr(data):
    """(pixels height x width x 3 as floats, header text lines)."""
    end = data.index(b"\n\n")
    header = data[:end].decode().split("\n")
    assert header[0].startswith("#?"), "not a Radiance picture"
    size_end = data.index(b"\n", end + 2)
    m = re.fullmatch(r"-Y (\d+) \+X (\d+)", data[end + 2:size_end].decode())
    h, w = int(m.group(1)), int(m.group(2))
    pos, rows = size_end + 1, []
    for _ in range(h):
        if 8 <= w < 32768 and data[pos] == 2 and data[pos + 1] == 2 and (data[pos + 2] << 8 | data[pos + 3]) == w:
            pos += 4
            row = np.zeros((w, 4), dtype=np.uint8)
            for c in range(4):
                x = 0
                while x < w:
                    n = data[pos]
                    pos += 1
                    if n > 128:
                        row[x:x + n - 128, c] = data[pos]
                        pos += 1
                        x += n - 128
                    else:
                        row[x:x + n, c] = list(data[pos:pos + n])
                        pos += n
                        x += n
            rows.append(row)
        else:
            rows.append(np.frombuffer(data[pos:pos + 4 * w], dtype=np.uint8).reshape(w, 4))
            pos += 4 * w
    return _rgbe_to_float(np.array(rows)), header


def jpeg_markers(data):
    """[(marker, segment bytes)] up to the start of the scan."""
    assert data[:2] == b"\xff\xd8", "not a JPEG file"
    pos, markers = 2, []
    while True:
        assert data[pos] == 0xFF
        marker = data[pos + 1]
        length, = struct.unpack(">H", data[pos + 2:pos + 4])
        markers.append((marker, data[pos + 4:pos + 2 + length]))
        if marker == 0xDA:
            return markers
        pos += 2 + length
