"""Raw: render results as Python objects and numpy arrays."""

import threading
import time

import numpy as np
import pytest

from lyric import gable
from conftest import HEIGHT, SKY_RADIANCE, WIDTH, Record, render, sky_scene

Q = gable.Raw.quantity


def test_raw_has_no_constructor_and_quantity_members_are_exported():
    with pytest.raises(TypeError, match="No constructor defined"):
        gable.Raw()
    assert gable.Raw.SensorPower == Q.SensorPower
    assert int(Q.ComputedBSDF) == 6


def test_a_result_without_handle_answers_neutral_values():
    raw = gable.Raw.fromImageNode(b"", 0)
    assert not raw.isValid()
    assert not raw.copy().isValid()
    cases = [
        (raw.width, (), 0),
        (raw.channelCount, (), 0),
        (raw.getQuantityCount, (), 0),
        (raw.SPP, (), 0.0),
        (raw.getAutoRangeValue, (), -1.0),
        (raw.getUGR, (0, 0, 10, 10), -2.0),
        (raw.channelIndex, ("x",), -1),
        (raw.hasChannel, ("x",), False),
        (raw.writeAuto, ("/tmp/never-written.lyraw",), False),
        (raw.channelName, (0,), ""),
        (raw.channelResponse, (0,), "unknown"),
        (raw.getDefaultFormat, (), "lyraw"),
        (raw.getQuantity, (0,), Q.Raw),
        (raw.getOutputFormat, (), []),
        (raw.getOutput, (), b""),
        (raw.getImage8bitProfile, (), b""),
        (raw.writeResultBytes, ("png",), b""),
        (raw.getInstrumentOutput, (0,), None),
    ]
    for method, args, expected in cases:
        assert method(*args) == expected, method.__name__
    # The empty array of a result without pixels comes with a warning: its
    # sum would read 0 as a dark scene does.
    with pytest.warns(RuntimeWarning, match=r"the result holds no pixels \(0 x 0;"):
        assert raw.pixels().shape == (0, 0, 0)
    assert raw.getImage8bitInfo().succeed is False
    empty = raw.getImage8bit()
    assert empty.shape == (0,) and empty.dtype == np.float64
    # A meta channel the result lacks raises, naming the channel.
    with pytest.raises(ValueError, match='holds no meta channel "variance"'):
        raw.metaPixels("variance")
    for call in (lambda: raw.add(None), lambda: raw.isCompatible(None), lambda: raw.isIdentical(None)):
        with pytest.raises(RuntimeError):
            call()


def test_handle_identity(sky_result):
    a = gable.Raw.fromImageNode(b"", 0)
    b = gable.Raw.fromImageNode(b"", 0)
    assert a.isIdentical(b)  # both hold no result
    live = sky_result.copy()
    assert live.isIdentical(live) and not live.isIdentical(a)
    assert not live.copy().isIdentical(live)
    with pytest.raises(TypeError):
        live.isIdentical(gable.Renderer())
    with pytest.raises(TypeError):
        live.add(3)


def test_pixels_layout_matches_single_values(sky_result):
    r = sky_result
    px = r.pixels()
    c = r.channelCount()
    assert px.shape == (WIDTH, HEIGHT, c)
    assert px.strides == (HEIGHT * c * 4, c * 4, 4)
    assert px.flags.c_contiguous and px.flags.writeable
    for x in range(WIDTH):
        for y in range(HEIGHT):
            for ch in range(c):
                assert px[x, y, ch] == np.float32(r.getLightQuantity(ch, x, y, Q.Raw))
    # (A pixel outside the result raises: test_meta_channels.)
    with pytest.raises(TypeError):
        r.pixels(4)


def test_channel_names_and_indices(sky_result):
    r = sky_result
    n = r.channelCount()
    assert r.channelIndex("") == -1
    assert r.channelIndex("depth") == -4
    assert r.channelIndex("no such channel") == n
    assert r.channelName(-2) == "spp"
    assert r.channelName(n) == ""
    assert r.channelIndex(r.channelName(0)) == 0


def test_display_image_layout(sky_result):
    info = sky_result.getImage8bitInfo()
    assert info.succeed
    # Rows are padded to 32 bytes: 5 pixels x 4 bytes -> 32.
    assert (info.width, info.height, info.stride, info.alignment) == (WIDTH, HEIGHT, 32, 32)
    assert repr(info) == f"Image8bitInfo => width: {WIDTH} height: {HEIGHT} stride: 32 alignment: 32"
    with pytest.raises(AttributeError):
        info.width = 3
    first = sky_result.getImage8bit()
    second = sky_result.getImage8bit()
    assert first.shape == (HEIGHT, WIDTH, 4) and first.dtype == np.uint8
    assert first.flags.c_contiguous
    assert np.array_equal(first, second)
    first[:] = 0
    assert not np.shares_memory(first, second)


def test_raw_file_round_trip(sky_result, tmp_path):
    path = tmp_path / "sky.lyraw"
    assert sky_result.writeRaw(str(path), "lyraw")
    back = gable.Raw.readLyraw(str(path))
    assert back.isValid() and not back.isIdentical(sky_result)
    assert (back.width(), back.height(), back.channelCount()) == (WIDTH, HEIGHT, sky_result.channelCount())
    assert back.SPP() == pytest.approx(sky_result.SPP())
    assert np.array_equal(back.pixels(), sky_result.pixels())
    assert back.isCompatible(sky_result)

    # The raw file keeps the channel values; with the instrument handed back
    # as a serialised node the file's values measure the sky again.
    instrument = sky_result.getInstrument()
    assert back.setInstrument(instrument, len(instrument))
    assert back.getInstrumentName() == sky_result.getInstrumentName()
    assert np.array_equal(back.pixels(Q.SceneRadiance), sky_result.pixels(Q.SceneRadiance))
    assert back.pixels(Q.SceneRadiance).mean() == pytest.approx(SKY_RADIANCE, rel=0.02)

    # Merging a result into a copy of itself doubles the samples and keeps
    # the radiance.
    merged = back.copy()
    assert merged.add(back)
    assert merged.SPP() == pytest.approx(2 * back.SPP())
    assert np.allclose(merged.pixels(Q.SceneRadiance), back.pixels(Q.SceneRadiance), rtol=1e-5)
    assert not merged.add(gable.Raw.fromImageNode(b"", 0))

    # A file that is missing, or holds no result, raises.
    with pytest.raises(FileNotFoundError):
        gable.Raw.readLyraw(str(tmp_path / "missing.lyraw"))
    (tmp_path / "text.lyraw").write_text("not a result")
    for path in ("/dev/null", str(tmp_path / "text.lyraw"), str(tmp_path)):
        with pytest.raises(ValueError, match="holds no render result"):
            gable.Raw.readLyraw(path)
    with pytest.raises(ValueError, match="Raw.readOpenExr"):
        gable.Raw.readOpenExr("/dev/null")
    assert not sky_result.writeRaw(str(tmp_path / "no" / "folder" / "x.lyraw"), "lyraw")


def test_node_setters_refuse_sizes_beyond_the_data(sky_result):
    copy = sky_result.copy()
    for call in (
        lambda: copy.setOutput(b"abc", 4),
        lambda: copy.setInstrument(None, 1),
        lambda: gable.Raw.fromImageNode(b"abc", 10),
    ):
        with pytest.raises(ValueError):
            call()


@pytest.mark.parametrize("data", [b"abc", b'<image type="file" name="i" path="/nonexistent/x.png"/>',
                                  b'<spectrum type="uniform" name="s" value="1"/>'])
def test_bytes_that_give_no_picture_are_refused(data):
    # Only no bytes at all give the empty result.
    with pytest.raises(ValueError, match="no image node"):
        gable.Raw.fromImageNode(data, len(data))


def test_output_node_round_trip(sky_result):
    # The camera's first output comes with every result it measured.
    out = sky_result.getOutput()
    assert out, "the result carries no output node"
    assert sky_result.getOutputName() == "default"
    assert sky_result.getOutput() == out  # the byte buffer is emptied after each read
    s = sky_result.copy()
    assert s.setOutput(out, len(out))
    assert s.getOutputName() == sky_result.getOutputName()
    assert s.setOutput(out, 0)
    assert s.getOutput() == b""


def test_meta_channels(sky_result):
    r = sky_result.copy()
    # A rendered result holds its per-pixel sample counts and variance, and
    # with them the signal-to-noise ratio.
    assert r.hasMetaChannel("spp") and r.hasMetaChannel("variance")
    spp = r.metaPixels("spp")
    assert spp.shape == (WIDTH, HEIGHT) and spp.dtype == np.float32
    # The per-pixel sample counts average to the result's samples per pixel.
    assert spp.mean() == pytest.approx(r.SPP(), rel=1e-3)
    assert r.metaPixels("snr").shape == (WIDTH, HEIGHT)
    assert r.hasMetaChannel("snr")
    # A name no meta channel has raises (it printed and gave an empty array).
    with pytest.raises(ValueError, match='"Spp" is no meta channel'):
        r.metaPixels("Spp")
    # A channel or a pixel outside the result raises (it read NaN); the meta
    # channels it holds are read by their negative indices.
    Q = gable.Raw.quantity
    assert r.getLightQuantity(-2, 0, 0, Q.Raw) == pytest.approx(float(spp[0, 0]))
    c = r.channelCount()
    for args, message in [((c, 0, 0), f"no channel {c} "), ((-5, 0, 0), "no channel -5 "),
                          ((0, WIDTH, 0), f"pixel \\({WIDTH}, 0\\) lies outside"),
                          ((0, 0, -1), r"pixel \(0, -1\) lies outside")]:
        with pytest.raises(IndexError, match=message):
            r.getLightQuantity(*args, Q.Raw)


@pytest.mark.parametrize("fmt", ["exr", "hdr", "csv"])
def test_raw_writer_formats(sky_result, tmp_path, fmt):
    path = tmp_path / f"sky.{fmt}"
    assert sky_result.writeRaw(str(path), fmt)
    assert path.stat().st_size > 0
    if fmt == "exr":
        back = gable.Raw.readOpenExr(str(path))
        assert (back.width(), back.height()) == (WIDTH, HEIGHT)


def test_result_bytes_of_the_display_image(sky_result):
    png = sky_result.writeResultBytes("png")
    assert png.startswith(b"\x89PNG\r\n\x1a\n")
    assert sky_result.writeResultBytes("no such format") == b""


def test_a_quantity_the_instrument_does_not_give_is_refused(sky_result):
    """The camera gives scene radiance but no scene irradiance: asking for
    the latter raises instead of answering an array of NaN."""
    Q = gable.Raw.quantity
    assert not np.isnan(sky_result.pixels(Q.SceneRadiance)).any()
    with pytest.raises(ValueError, match="gives no SceneIrradiance"):
        sky_result.pixels(Q.SceneIrradiance)
    # A quantity made from a number that names none is told by its number.
    with pytest.raises(ValueError, match="gives no quantity 99 "):
        sky_result.pixels(Q(99))


def test_other_threads_run_while_the_pixels_of_a_large_result_are_read():
    """Reading every value of a large result gives the interpreter lock up:
    a thread that counts meanwhile goes on counting."""
    renderer = gable.Renderer()
    record = Record()
    kept = []
    renderer.onChange(record.on_change)
    renderer.onFinish(lambda raw: kept.append(raw.copy()))
    render(renderer, record, sky_scene(width=1500, height=1000), spp=1)
    raw = kept[0]
    ticks, stop = [0], threading.Event()

    def count():
        while not stop.is_set():
            ticks[0] += 1
            time.sleep(0.0005)

    counter = threading.Thread(target=count)
    counter.start()
    try:
        time.sleep(0.05)
        before = ticks[0]
        pixels = raw.pixels()
        during = ticks[0] - before
    finally:
        stop.set()
        counter.join()
    assert pixels.shape == (1500, 1000, 1)
    # The read takes some 7 ms, some 14 ticks on a quiet machine and half of
    # that on a busy one; a read that held the lock throughout would let at
    # most one tick in, as it returns.
    assert during >= 3, during
