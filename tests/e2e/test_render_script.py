"""The README's way to render: examples/render.py on a sample document.

A user runs it on a document wherever it lies, so the document's path and the
setup's name reach the engine inside a small wrapper document; names with the
XML's own characters in them must arrive as written. A rendering that cannot
start or gives no result ends the script with the engine's message and a
non-zero status, never with an empty picture.
"""

import os
import shutil
import signal
import struct
import subprocess
import sys
import time

import numpy as np
import pytest

import imagefiles
import scenedoc as sd

SCRIPT = sd.ROOT / "examples" / "render.py"


def run_script(*args):
    return subprocess.run([sys.executable, str(SCRIPT), *map(str, args)], capture_output=True, text=True,
                          timeout=300, env=dict(os.environ))


def test_renders_a_sample_from_a_folder_whose_name_holds_xml_characters(tmp_path):
    folder = tmp_path / "R&D \"lab\" <it's>"
    folder.mkdir()
    document = folder / "cornell_box.lyxml"
    shutil.copy(sd.sample("cornell_box.lyxml"), document)
    out = tmp_path / "box"
    done = run_script(document, "--setup", "main", "--spp", 1, "--threads", 2, "--out", out)
    assert done.returncode == 0, done.stderr
    assert "512 x 512 pixels" in done.stdout

    chunks = dict(imagefiles.png_chunks(out.with_suffix(".png").read_bytes()))
    assert struct.unpack(">II", chunks["IHDR"][:8]) == (512, 512)
    channels, _ = imagefiles.read_exr(out.with_suffix(".exr").read_bytes())
    assert channels
    for name, values in channels.items():
        assert values.shape == (512, 512), name
        assert np.isfinite(values).all(), name
    # It is the box: its left wall red, its right wall green (rows 100-400,
    # columns 20-90 and 420-490 of the picture).
    left = {c: channels[c][100:400, 20:90].mean() for c in "RG"}
    right = {c: channels[c][100:400, 420:490].mean() for c in "RG"}
    assert left["R"] > 3 * left["G"] > 0, left
    assert right["G"] > 1.5 * right["R"] > 0, right


@pytest.mark.parametrize("case, text, args, message", [
    ("a setup the document lacks", None, ("--setup", "no such"), "wrong setup name"),
    ("a malformed document", "<lyricroot version=\"12.2.8\"><setup", (), "lyricreader"),
])
def test_a_rendering_that_cannot_start_ends_with_the_engines_message(tmp_path, case, text, args, message):
    document = tmp_path / "scene.lyxml"
    if text is None:
        shutil.copy(sd.sample("cornell_box.lyxml"), document)
    else:
        document.write_text(text)
    done = run_script(document, *args, "--spp", 1, "--threads", 1, "--out", tmp_path / "scene")
    assert done.returncode != 0, case
    assert message in done.stderr, done.stderr
    assert not (tmp_path / "scene.png").exists()


def test_a_setup_without_a_halt_renders_until_ctrl_c_and_keeps_what_it_has(tmp_path):
    """A setup that sets neither a sample count nor a time: the script says
    it renders until Ctrl-C; Ctrl-C ends the rendering, and the files of
    what it rendered are written (the irradiance map reads pi)."""
    document = tmp_path / "endless.lyxml"
    text = sd.sample("irradiance_plane.lyxml").read_text()
    document.write_text(text.replace('haltspp="256"', 'haltspp="0"'))
    out = tmp_path / "endless"
    script = subprocess.Popen([sys.executable, str(SCRIPT), str(document), "--threads", "1", "--out", str(out)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=dict(os.environ))
    said = ""
    try:
        deadline = time.monotonic() + 120.0
        while "until Ctrl-C" not in said:
            assert time.monotonic() < deadline and script.poll() is None, said
            said += script.stderr.read(1)
        time.sleep(1.0)
        script.send_signal(signal.SIGINT)
        stdout, rest = script.communicate(timeout=60)
    finally:
        if script.poll() is None:
            script.kill()
    assert script.returncode == 0, said + rest
    assert "32 x 32 pixels" in stdout
    assert dict(imagefiles.png_chunks(out.with_suffix(".png").read_bytes()))["IHDR"]
    # A cosine receiver under a uniform sky: the same irradiance at every
    # pixel of the map, and in every channel of the picture of an energy
    # sensor. A pixel's relative spread is about 0.35 % after a second of
    # the sanitizer build's samples (the largest of the 1024 pixels' 1.2 %)
    # and 0.03 % in the release build: 5 % holds at over 10 sigma.
    channels, _ = imagefiles.read_exr(out.with_suffix(".exr").read_bytes())
    values = np.stack([channels[c] for c in "RGB"])
    assert values.shape == (3, 32, 32) and values.mean() > 0
    assert np.abs(values / values.mean() - 1).max() < 0.05


@pytest.mark.parametrize("sample, size", [("white_furnace.lyxml", 128), ("irradiance_plane.lyxml", 32)])
def test_the_picture_of_an_energy_sensor_shows_its_reading(tmp_path, sample, size):
    """The samples' energy sensors measure one channel, "E", which the
    picture draws as a grey. The default output's histogram auto-gain finds
    every pixel in its densest window, whose foot it moves to 2^-7: the
    darkest pixel lands in the 1/30 stop above it and every other one by its
    ratio to the darkest in the file (the furnace's fall-off towards the
    corners, cos^4 of an ideal camera; the map's uniform irradiance), then
    the Reinhard tone curve (stops 1, strength 0.8) and the sRGB transfer.
    Without the auto-gain the furnace's exposure of 3e-5 is black."""
    out = tmp_path / "picture"
    done = run_script(sd.sample(sample), "--spp", 1, "--threads", 2, "--out", out)
    assert done.returncode == 0, done.stderr
    pixels, _ = imagefiles.read_png(out.with_suffix(".png").read_bytes())
    channels, _ = imagefiles.read_exr(out.with_suffix(".exr").read_bytes())
    assert pixels.shape == (size, size, 3) and np.all(pixels == pixels[..., :1]), "not a grey picture"
    ratio = channels["R"].astype(np.float64) / channels["R"].min()

    def shown(foot):
        y = foot * ratio
        return 255 * sd.srgb_encode(y * sd.reinhard_factor(y))

    def blocks(image):  # means of 8 x 8 pixels
        return image.reshape(size // 8, 8, size // 8, 8).mean(axis=(1, 3))

    grey = pixels[..., 0].astype(np.float64)
    assert grey.min() >= 20, grey.min()
    # The noise killer between the two filters moves single pixels by their
    # noise (a furnace pixel of the sanitizer build's 12 samples by 4 %, up
    # to 4 steps of the picture) and keeps the means of blocks (0.2 steps).
    low, high = blocks(shown(2.0 ** -7)), blocks(shown(2.0 ** (-7 + 1 / 30)))
    grey = blocks(grey)
    assert np.all(grey >= low - 1) and np.all(grey <= high + 1), (grey.min(), grey.max(), low.min(), high.max())
