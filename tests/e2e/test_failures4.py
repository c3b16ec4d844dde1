"""What a host hears when a file the scene names asks for more than the
machine has: a picture of a kilobyte or two whose header declares a picture
of a hundred gigabytes is refused before its pixels are made, and the
rendering fails with the picture's name, its size and the memory there is,
instead of the process being ended by the system or rendering without it.

The documents render in a child process (a crash or a hang there fails the
case, not the session)."""

import json
import re
import struct
import subprocess
import sys

import pytest

import test_failures as tf

ERROR, FAILED, IDLE = tf.ERROR, tf.FAILED, tf.IDLE


def exr_declaring(width, height, channels):
    """A ZIP-compressed float OpenEXR file of `channels` spectral channels
    ("w400", ... with their wavelengths) whose data window declares width x
    height pixels, with a line offset table and no pixel data."""
    names = sorted(f"w{400 + 10 * k}" for k in range(channels))

    def attribute(name, kind, data):
        return name.encode() + b"\0" + kind.encode() + b"\0" + struct.pack("<i", len(data)) + data

    listing = b"".join(n.encode() + b"\0" + struct.pack("<iBBBBii", 2, 0, 0, 0, 0, 1, 1) for n in names) + b"\0"
    window = struct.pack("<iiii", 0, 0, width - 1, height - 1)
    header = (struct.pack("<ii", 20000630, 2) + attribute("channels", "chlist", listing) +
              attribute("compression", "compression", b"\3") + attribute("dataWindow", "box2i", window) +
              attribute("displayWindow", "box2i", window) + attribute("lineOrder", "lineOrder", b"\0") +
              attribute("pixelAspectRatio", "float", struct.pack("<f", 1.0)) +
              attribute("screenWindowCenter", "v2f", struct.pack("<ff", 0.0, 0.0)) +
              attribute("screenWindowWidth", "float", struct.pack("<f", 1.0)) +
              b"".join(attribute(n + ".wavelength", "float", struct.pack("<f", float(n[1:]))) for n in names) +
              b"\0")
    blocks = (height + 15) // 16  # ZIP holds 16 scan lines a block
    first = len(header) + 8 * blocks
    return header + b"".join(struct.pack("<Q", first + 8 * k) for k in range(blocks))


def run_child(cases):
    request = [{"name": name, "data": doc.encode().hex(), "pattern": pattern, "parameters": {}}
               for name, (doc, pattern) in cases.items()]
    child = subprocess.run([sys.executable, "-c", tf.CHILD], input=json.dumps(request), capture_output=True,
                           text=True, timeout=300)
    reports = {}
    for line in child.stdout.splitlines():
        if line.startswith("{"):
            report = json.loads(line)
            reports[report["name"]] = report
    return reports, child


def test_a_tiny_picture_declaring_a_huge_one_fails_the_rendering_with_the_figures(tmp_path):
    # 2^20 x 2^11 pixels of 16 float channels: 137 GB, more than a machine
    # that runs these tests has, declared by a file of about 1.5 kB.
    huge = tmp_path / "huge.exr"
    huge.write_bytes(exr_declaring(1 << 20, 1 << 11, 16))
    assert huge.stat().st_size < 4096
    figures = (r"OpenEXR image .*huge\.exr of 1048576 x 2048 pixels with 16 channels needs 138 GB of memory, "
               r"[0-9.e+-]+ GB are available")
    cases = {
        "as a texture": (tf.scene(material=tf.textured(huge)), figures),
        "as the sky": (tf.scene(sky=tf.mapped_sky(huge)), figures),
    }
    reports, child = run_child(cases)
    for name in cases:
        assert name in reports, f"the child ended ({child.returncode}) before {name!r}:\n{child.stderr[-3000:]}"
        report = reports[name]
        seen = tf.describe(report)
        assert report["started"] and report["ended"], f"{name}\n{seen}"
        assert report["states"][-2:] == [FAILED, IDLE], f"{name}: {report['states']}\n{seen}"
        assert not any(report["results"]), f"{name}: a result came of a rendering without its picture\n{seen}"
        assert any(kind >= ERROR and re.search(cases[name][1], text) for kind, text in report["told"]), \
            f"{name}\n{seen}"
    assert child.returncode == 0, child.stderr[-3000:]
