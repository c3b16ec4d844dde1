"""The C API and Python members a host calls around a rendering: the
engine's texts and format lists, the D65 table, the configuration store,
the work directory, the result's names, headers, formats and files (a
result written in each format it lists is that format, and the float files
read back the exposure it held), instruments and their dummy results, a
render server opened without waiting, scene nodes and geometries from
Python, and misuse of each (null handles, bad paths and files, unknown
keys, a port in use) answered with neutral values and words, never a
crash."""

import ctypes
import json
import math
import pathlib
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable

P, I, D, S = ctypes.c_void_p, ctypes.c_int, ctypes.c_double, ctypes.c_char_p
WRITE = ctypes.CFUNCTYPE(ctypes.c_bool, ctypes.c_void_p, ctypes.c_char)
LIBC = ctypes.CDLL(None)
LIBC.free.argtypes = [P]


class Node(ctypes.Structure):
    _fields_ = [("ptr", ctypes.c_void_p)]


def lib():
    """The engine library with the functions of this file typed."""
    lib = sd.c_library()
    signatures = {
        "gableConfGet": (None, [S, ctypes.POINTER(P), ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(P)]),
        "gableConfSet": (None, [S, S, ctypes.c_size_t, ctypes.POINTER(P)]),
        "gableConfRelease": (None, []),
        "gableConfSetFilePath": (None, [S]),
        "gableGetChangelog": (S, []),
        "gableGlobalGetVersionString": (P, []),
        "gableGlobalGetWorkdir": (S, []),
        "gableGlobalGetNodesInfo": (None, [P, P, ctypes.c_bool]),
        "gableGlobalListOpenCLDevices": (None, [P, P]),
        "gableGetD65Value": (D, [D]),
        "gableIsFormatSceneSupported": (ctypes.c_bool, [S]),
        "gableIsFormatImageSupported": (ctypes.c_bool, [S]),
        "gableListSupportedSceneFormats": (None, [P, P]),
        "gableListSupportedImageFormats": (None, [P, P]),
        "gableRawGetQuantityName": (S, [I]),
        "gableRawGetOutputName": (S, [P]),
        "gableRawGetInstrumentOutput": (S, [P, I]),
        "gableRawGetXHeaderName": (S, [P, I]),
        "gableRawGetYHeaderName": (S, [P, I]),
        "gableRawGetAutoRangeValue": (D, [P]),
        "gableRawIsDraft": (ctypes.c_bool, [P]),
        "gableRawGenerateSNR": (ctypes.c_bool, [P]),
        "gableRawHasMetaChannel": (ctypes.c_bool, [P, S]),
        "gableRawChannelIndex": (I, [P, S]),
        "gableRawGetOutputFormatSize": (I, [P]),
        "gableRawGetOutputFormat": (S, [P, ctypes.c_uint]),
        "gableRawGetDefaultFormat": (S, [P]),
        "gableRawGetOutput": (ctypes.c_bool, [P, P, P]),
        "gableRawWriteResult": (I, [P, S, S]),
        "gableRawReadHdr": (P, [S]),
        "gableRawDummyFromInstrument": (P, [Node]),
        "gableNodeCreate": (Node, [S, ctypes.c_size_t]),
        "gableNodeRelease": (None, [ctypes.POINTER(Node)]),
        "gableNodeGetInstrActiveResolution": (ctypes.c_bool, [Node, ctypes.POINTER(I), ctypes.POINTER(I), I, I]),
        "gableServerOpenAsync": (None, [P, ctypes.c_ushort]),
        "gableServerSendMessage": (None, [P, S, S, I]),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = arguments
    return lib


def deliver(call, *leading, trailing=()):
    """Calls `call(*leading, user, write, *trailing)`; the bytes written."""
    out = bytearray()

    def put(user, c):
        out.extend(c)
        return True

    callback = WRITE(put)
    call(*leading, None, ctypes.cast(callback, P), *trailing)
    return bytes(out)


def logged(action, *patterns):
    """Runs `action` and waits for warnings or errors logged that match
    each pattern; the action's answer."""
    gable.onMessage(sd._on_message)
    with sd._messages_lock:
        sd._messages.clear()
    answer = action()

    def found(messages):
        return all(any(re.search(p, text) for text, kind in messages if kind >= gable.messageType.Warning)
                   for p in patterns)

    messages = sd.settled_messages(found)
    assert found(messages), (patterns, messages)
    return answer


def take_error(error):
    """The text of a heap error the engine handed over, freed."""
    if not error.value:
        return None
    text = ctypes.string_at(error.value).decode()
    LIBC.free(error)
    return text


def test_engine_texts_format_lists_and_the_d65_table():
    c = lib()
    version = c.gableGlobalGetVersionString()
    assert version and ctypes.string_at(version) and c.gableGlobalGetVersionString() == version
    assert c.gableGetChangelog()

    xml = deliver(c.gableGlobalGetNodesInfo, trailing=(True,))
    assert xml.lstrip().startswith(b"<") and b'"orthocam"' in xml and b'"materialirrad"' in xml
    binary = deliver(c.gableGlobalGetNodesInfo, trailing=(False,))
    assert b"lyricroot" in binary[:16] and b"orthocam" in binary and b"materialirrad" in binary

    devices = deliver(c.gableGlobalListOpenCLDevices).decode()
    assert all(re.fullmatch(r".+ #\d+;[01]", line) for line in devices.splitlines()), devices

    scene = deliver(c.gableListSupportedSceneFormats).decode().split("\n")
    assert scene[-1] == "" and scene[:-1] == sorted(scene[:-1])
    assert {"lyxml", "lybin", "lyxmlz", "lybinz", "skp"} <= set(scene)
    assert all(c.gableIsFormatSceneSupported(f.encode()) for f in scene[:-1])
    for not_a_format in (b"LYXML", b".lyxml", b"lyx", b""):
        assert not c.gableIsFormatSceneSupported(not_a_format)
    # Images are written by a result's output, not by a registry.
    assert deliver(c.gableListSupportedImageFormats) == b""
    assert not c.gableIsFormatImageSupported(b"png")

    # D65 against the CIE table (relative, 100 at 560 nm).
    table = np.loadtxt(pathlib.Path(os.environ["GABLE_DATA_DIR"]) / "cie_illuminant_d65_5nm.txt")
    ratio = c.gableGetD65Value(560e-9) / 100.0
    for nm, value in table[(table[:, 0] >= 380) & (table[:, 0] <= 780)]:
        assert c.gableGetD65Value(nm * 1e-9) == pytest.approx(value * ratio, rel=1e-3, abs=1e-3 * ratio), nm

    for quantity in ("sceneradiance", "sensorirradiance"):
        assert c.gableRawGetQuantityName(c.gableRawGetQuantityID(quantity.encode())).decode() == quantity
    assert c.gableRawGetQuantityName(-7) in (None, b"")


def test_work_directory_set_and_read(tmp_path):
    c = lib()
    before = c.gableGlobalGetWorkdir()
    (tmp_path / "sub").mkdir()
    cases = {  # asked: held (the normal absolute form of a folder that exists, else nothing)
        str(tmp_path): str(tmp_path),
        f"{tmp_path}/sub/../sub/./": f"{tmp_path}/sub",
        f"{tmp_path}//sub/..": str(tmp_path),
        f"{tmp_path}/missing": "",
    }
    try:
        for asked, held in cases.items():
            c.gableGlobalSetWorkdir(asked.encode())
            assert c.gableGlobalGetWorkdir().decode().rstrip("/") == held, asked
    finally:
        c.gableGlobalSetWorkdir(before or b"")


def conf_get(c, pointer):
    data, length, error = P(), ctypes.c_size_t(99), P()
    c.gableConfGet(pointer, ctypes.byref(data), ctypes.byref(length), ctypes.byref(error))
    text = ctypes.string_at(data.value, length.value).decode() if data.value else None
    return text, length.value, take_error(error)


def test_configuration_get_set_release_and_its_errors(tmp_path):
    c = lib()
    path = tmp_path / "conf.json"
    c.gableConfSetFilePath(str(path).encode())
    error = P()
    value = b'{"depth": 3, "name": "tour"}'
    c.gableConfSet(b"/apitour/probe", value, len(value), ctypes.byref(error))
    assert take_error(error) is None
    assert json.loads(path.read_text())["apitour"]["probe"] == {"depth": 3, "name": "tour"}

    text, length, err = conf_get(c, b"/apitour/probe")
    assert err is None and json.loads(text) == {"depth": 3, "name": "tour"} and length == len(text)
    assert " " not in text and "\n" not in text
    # A second get before the release keeps nothing new and says why.
    # (*data is left as it was, *length is the value's.)
    assert conf_get(c, b"/apitour/probe/depth") == (None, 1, "Conf::get => private internal serialized Data not freed")
    c.gableConfRelease()
    assert conf_get(c, b"/apitour/probe/depth") == ("3", 1, None)
    c.gableConfRelease()

    assert conf_get(c, b"/apitour/no such key") == (None, 0, "Conf::get => path does not exist")
    bad = b"{not json"
    c.gableConfSet(b"/apitour/probe", bad, len(bad), ctypes.byref(error))
    assert take_error(error) == "Conf::set => JSON parsing error"
    assert conf_get(c, b"/apitour/probe/name") == ('"tour"', 6, None)
    c.gableConfRelease()


# The sky of band radiance L seen by a camera of f-number N and shutter t:
# every pixel's raw value is the exposure L pi t / (4 N^2), less the cos^4
# fall-off (at most COS4 over this narrow field); the sky is the same in
# every direction, so the value carries no noise.
L, SHUTTER, FNUMBER = 8.0 / math.pi, 0.01, 16
EXPOSURE = L * math.pi * SHUTTER / (4 * FNUMBER ** 2)
COS4 = 4e-4
# Rounding: the sanitizer build's arithmetic (another compiler, other
# contractions) reads up to 1.8e-5 above the exposure, the release build
# within 1e-6.
ROUNDING = 1e-4
RGBE = 1.0 / 128  # relative precision of a shared-exponent pixel
W, H = 8, 4


def sky_doc(output):
    cam = sd.camera(focal=2.0, sensor_width=0.036, fnumber=FNUMBER)
    cam = cam.replace(' sensor_width=', f' sensor_ar="{W / H!r}" sensor_width=')
    cam = cam.replace("</instrument>", output + "</instrument>")
    sky = sd.uniform_sky(radiance=L, spectrum=sd.uniform_spectrum("spectrum", 1.0))
    return sd.document(cam, sky, sd.setup(width=W, height=H), setup="main")


def values(c, raw, quantity="raw"):
    """(width, height, channels) values of a quantity of a result handle."""
    q = c.gableRawGetQuantityID(quantity.encode())
    w, h, n = c.gableRawWidth(raw), c.gableRawHeight(raw), c.gableRawChannelCount(raw)
    return np.array([[[c.gableRawGetLightQuantity(raw, k, x, y, q) for k in range(n)] for y in range(h)]
                     for x in range(w)])


OUTPUTS = ('<output type="rgbimage" name="o" depth="8"/>', '<output type="rgbimage" name="o" depth="16"/>',
           '<output type="rgbimage" name="o" depth="32" colorspace="adobergb"/>',
           '<output type="channelimage" name="o"/>', '<output type="table" name="o"/>')
MAGIC = {"jpg": b"\xff\xd8\xff", "png": b"\x89PNG\r\n\x1a\n", "exr": b"\x76\x2f\x31\x01", "hdr": b"#?",
         "csv": b""}


def formats(c, raw):
    return [c.gableRawGetOutputFormat(raw, i).decode() for i in range(c.gableRawGetOutputFormatSize(raw))]


def test_a_camera_result_names_its_output_formats_and_files_read_back(tmp_path):
    """A camera's float RGB result: its names and formats as the host reads
    them, and a file of each listed format written and read back; the
    float files hold the exposure of the sky."""
    c = lib()

    def inspect(c, raw):
        seen = {"output": c.gableRawGetOutputName(raw).decode(),
                "outputs": [c.gableRawGetInstrumentOutput(raw, i) for i in range(-1, 3)],
                "headers": [c.gableRawGetXHeaderName(raw, i) for i in (-1, 0, W - 1, W)]
                + [c.gableRawGetYHeaderName(raw, i) for i in (-1, 0, H - 1, H)],
                "autorange": c.gableRawGetAutoRangeValue(raw),
                "draft": c.gableRawIsDraft(raw),
                "meta": {m: (c.gableRawHasMetaChannel(raw, m.encode()), c.gableRawChannelIndex(raw, m.encode()))
                         for m in ("variance", "spp", "snr", "depth", "sensor", "")},
                "formats": formats(c, raw), "default": c.gableRawGetDefaultFormat(raw).decode(),
                "beyond": c.gableRawGetOutputFormat(raw, c.gableRawGetOutputFormatSize(raw)),
                "output doc": deliver(c.gableRawGetOutput, raw),
                "raw": values(c, raw), "files": {}}
        for fmt in seen["formats"]:
            path = tmp_path / f"sky.{fmt}"
            seen["files"][fmt] = c.gableRawWriteResult(raw, str(path).encode(), fmt.encode())
        seen["misuse"] = logged(lambda: {
            "no folder": c.gableRawWriteResult(raw, str(tmp_path / "none" / "sky.exr").encode(), b"exr"),
            "unknown format": c.gableRawWriteResult(raw, str(tmp_path / "sky.bmp").encode(), b"bmp"),
            "no path": c.gableRawWriteResult(raw, None, b"exr")},
            "could not write .*none/sky.exr", 'could not write .*sky.bmp : .*"bmp"', "no path, nothing written")
        doc = seen["output doc"]
        seen["set back"] = (c.gableRawSetOutput(raw, doc, len(doc)), c.gableRawGetOutputName(raw).decode())
        seen["other outputs"] = {}
        for output in OUTPUTS:
            other = P(c.gableRawCopy(raw))
            data = sd.document(output).encode()
            assert c.gableRawSetOutput(other, data, len(data)), output
            files = {}
            for fmt in formats(c, other):
                path = tmp_path / f"other.{fmt}"
                status = c.gableRawWriteResult(other, str(path).encode(), fmt.encode())
                files[fmt] = (status, path.read_bytes()[:16] if path.exists() else b"")
                path.unlink(missing_ok=True)
            seen["other outputs"][output] = (files, c.gableRawGetAutoRangeValue(other))
            c.gableRawRelease(ctypes.byref(other))
        bare = P(c.gableRawCopy(raw))
        c.gableRawSetOutput(bare, b"", 0)
        seen["bare"] = (c.gableRawGetOutputName(bare), formats(c, bare), c.gableRawGetDefaultFormat(bare),
                        c.gableRawGetAutoRangeValue(bare))
        c.gableRawRelease(ctypes.byref(bare))
        seen["snr made"] = (c.gableRawGenerateSNR(raw), c.gableRawHasMetaChannel(raw, b"snr"))
        return seen

    result = sd.render_c(sky_doc('<output type="rgbimage" name="picture" depth="32"/>'), 4, inspect=inspect)
    seen = result.inspected
    assert seen["output"] == "picture"
    assert seen["outputs"][0] is None and seen["outputs"][1] and seen["outputs"][-1] is None, seen["outputs"]
    assert seen["headers"] == [b""] * 8  # a camera names no columns or rows
    assert seen["autorange"] == -1.0 or seen["autorange"] > 0, seen["autorange"]
    assert not seen["draft"]
    numbers = {name: index for name, (_, index) in seen["meta"].items()}
    # Meta channels are numbered whether held or not; a name of nothing gives -1.
    assert numbers == {"variance": -1, "spp": -2, "snr": -3, "depth": -4, "": -1,
                       "sensor": seen["raw"].shape[2]}, numbers
    present = {name for name, (held, _) in seen["meta"].items() if held}
    assert {"spp", "variance"} <= present and not {"snr", "sensor", ""} & present, seen["meta"]
    assert seen["snr made"] == (True, True)
    assert seen["formats"][:1] == [seen["default"]] and {"exr", "hdr"} <= set(seen["formats"]), seen["formats"]
    assert seen["beyond"] is None
    # The output's document, binary, sets the same output again.
    assert b"rgbimage" in seen["output doc"] and seen["set back"] == (True, "picture")

    assert seen["misuse"] == {"no folder": 1, "unknown format": 1, "no path": 1}, seen["misuse"]
    assert not (tmp_path / "sky.bmp").exists()
    assert seen["bare"] == (b"", [], b"lyraw", -1.0)

    raw = seen["raw"][:, :, 0]
    # Every format each output lists is written, as that format.
    for output, (files, autorange) in seen["other outputs"].items():
        assert files and all(status == 0 for status, _ in files.values()), (output, files)
        for fmt, (_, head) in files.items():
            assert head.startswith(MAGIC[fmt]), (output, fmt, head)
        if "channelimage" in output:
            # Pixels q whose q^4 = m 2^e share e (m in [0.5, 1)): the range
            # is (0.2 2^e)^(1/4), q (0.2 / m)^(1/4), between 0.67 q and 0.8 q.
            octaves = {math.frexp(float(np.float32(q) ** 4))[1] for q in raw.ravel()}
            assert len(octaves) == 1, octaves
            assert autorange == pytest.approx((0.2 * 2.0 ** octaves.pop()) ** 0.25, rel=1e-6), autorange
        else:
            assert autorange == -1.0, (output, autorange)
    ratio = raw / EXPOSURE
    assert np.all((ratio > 1 - COS4 - ROUNDING) & (ratio < 1 + ROUNDING)), (ratio.min(), ratio.max())
    for fmt, status in seen["files"].items():
        path = tmp_path / f"sky.{fmt}"
        assert status == 0 and path.is_file() and path.stat().st_size > 0, (fmt, status)
    readers = {"hdr": (c.gableRawReadHdr, RGBE), "exr": (c.gableRawReadOpenExr, 1e-6)}
    for fmt, (read, precision) in readers.items():
        back = P(read(str(tmp_path / f"sky.{fmt}").encode()))
        try:
            assert (c.gableRawWidth(back), c.gableRawHeight(back), c.gableRawChannelCount(back)) == (W, H, 3), fmt
            held = values(c, back)
            assert np.all(np.abs(held / raw[:, :, None] - 1) < precision), (fmt, held[:, :, 0] / raw)
        finally:
            c.gableRawRelease(ctypes.byref(back))


HDR_HEAD = b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n"
ONE = b"\x80\x80\x80\x81"  # the shared-exponent pixel (1, 1, 1)


def test_reading_what_is_no_picture_gives_an_empty_result(tmp_path):
    """A file that is missing, not a picture, cut short, or claims more than
    it holds gives an empty result and a warning naming it; a small picture
    written by hand reads its values."""
    c = lib()
    files = {
        "words.hdr": b"#?RADIANCE\nthis is no picture\n",
        "cut short.hdr": HDR_HEAD + b"-Y 2 +X 2\n" + ONE * 3,
        "huge.hdr": HDR_HEAD + b"-Y 1000000 +X 1000000\n" + ONE * 3,
        "bad runs.hdr": HDR_HEAD + b"-Y 2 +X 16\n\x02\x02\x00\x10" + b"\xff" * 40,
        "ones.hdr": HDR_HEAD + b"-Y 1 +X 2\n" + ONE * 2,
    }
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
    for path in [tmp_path / "missing.hdr", tmp_path] + [tmp_path / name for name in files if name != "ones.hdr"]:
        back = P(logged(lambda: c.gableRawReadHdr(str(path).encode()), f"HDR file .*{re.escape(str(path))}"))
        try:
            assert back.value, path
            assert (c.gableRawWidth(back), c.gableRawHeight(back), c.gableRawChannelCount(back)) == (0, 0, 0), path
        finally:
            c.gableRawRelease(ctypes.byref(back))
    back = P(c.gableRawReadHdr(str(tmp_path / "ones.hdr").encode()))
    try:
        assert np.array_equal(values(c, back), np.ones((2, 1, 3)))
    finally:
        c.gableRawRelease(ctypes.byref(back))


MATERIALS = ("floor", "wall", "ceiling")


def material_irradiance():
    rows = "".join(f'<row mat="{name}" weight="1"/>' for name in MATERIALS)
    return (f'<instrument type="materialirrad" name="inst"><param type="list" name="matlist">{rows}</param>'
            '<sensor type="energy" name="sensor"/></instrument>')


def test_instrument_nodes_give_their_resolution_and_a_dummy_result():
    """A table instrument renders one row per material whatever is asked; a
    camera renders what is asked; a spectrum is no instrument."""
    c = lib()
    cases = {  # document, requested resolution, rendered resolution (None: refused)
        "material table": (material_irradiance(), (640, 480), (1, len(MATERIALS))),
        "camera": (sd.camera(), (64, 32), (64, 32)),
        "spectrum": (sd.uniform_spectrum("s", 1.0), (64, 32), None),
    }
    for label, (element, requested, rendered) in cases.items():
        data = sd.document(element).encode()
        node = c.gableNodeCreate(data, len(data))
        assert node.ptr, label
        try:
            w, h = I(-5), I(-5)
            answered = c.gableNodeGetInstrActiveResolution(node, ctypes.byref(w), ctypes.byref(h), *requested)
            assert answered == (rendered is not None), label
            assert (w.value, h.value) == (rendered or (-5, -5)), label
            dummy = P(c.gableRawDummyFromInstrument(node))
            try:
                assert bool(dummy.value) == (rendered is not None), label
                if label == "material table":
                    assert (c.gableRawWidth(dummy), c.gableRawHeight(dummy)) == rendered
                    assert c.gableRawChannelCount(dummy) >= 1
            finally:
                c.gableRawRelease(ctypes.byref(dummy))
        finally:
            c.gableNodeRelease(ctypes.byref(node))


def test_null_handles_are_answered_with_neutral_values():
    c = lib()
    null, no_node = None, Node()
    calls = [
        (c.gableRawGetOutputName, (null,), b""),
        (c.gableRawGetInstrumentOutput, (null, 0), None),
        (c.gableRawGetXHeaderName, (null, 0), b""),
        (c.gableRawGetYHeaderName, (null, 0), b""),
        (c.gableRawGetAutoRangeValue, (null,), -1.0),
        (c.gableRawIsDraft, (null,), False),
        (c.gableRawHasMetaChannel, (null, b"spp"), False),
        (c.gableRawGetOutputFormatSize, (null,), 0),
        (c.gableRawGetOutputFormat, (null, 0), None),
        (c.gableRawGetDefaultFormat, (null,), b"lyraw"),
        (c.gableRawWriteResult, (null, b"/nonexistent/x.exr", b"exr"), 1),
        (c.gableRawDummyFromInstrument, (no_node,), None),
        (c.gableNodeGetInstrActiveResolution, (no_node, ctypes.byref(I()), ctypes.byref(I()), 4, 4), False),
    ]
    for function, arguments, neutral in calls:
        assert function(*arguments) == neutral, function.__name__
    assert deliver(c.gableRawGetOutput, null) == b"" and not c.gableRawGetOutput(null, None, None)
    c.gableServerOpenAsync(null, 0)
    c.gableServerSendMessage(null, b"node", b"text", 0)


BUSY = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_bool)


def test_a_server_opened_without_waiting_on_a_taken_port_serves_on_another():
    """A server asked, without waiting, to open a port another server holds
    says why it could not and does not listen (a later blocking open then
    finds it free to open another port, and one after that changes
    nothing); it serves the furnace there, and a message it sends while busy
    reaches the client's message callback with its text and type."""
    c = lib()
    holder, server = P(c.gableServerCreate()), P(c.gableServerCreate())
    busy = []

    def on_busy(user, state):
        busy.append(state)
        if state:
            c.gableServerSendMessage(server, b"apitour", b"served by the tour", 2)

    callback = BUSY(on_busy)
    try:
        taken = c.gableServerOpenBlocking(holder, 0)
        assert taken != 0
        c.gableServerSetParameter(server, b"num_threads", b"2")
        c.gableServerSetBusyChangedCallback(server, None, ctypes.cast(callback, P))

        logged(lambda: c.gableServerOpenAsync(server, taken), f"Failed to bind acceptor on port {taken}")
        port = c.gableServerOpenBlocking(server, 0)
        assert port not in (0, taken), (port, taken)
        assert c.gableServerOpenBlocking(server, taken) == port  # already listening: no change
        c.gableServerSendMessage(server, b"apitour", b"heard by nobody", 2)  # no client yet: dropped
        doc = sd.document(sd.importing(sd.sample("white_furnace.lyxml")),
                          sd.setup("net", "camera", "sky", 16, 16, depth=100), setup="net")
        result = sd.render_c(doc, sd.spp(16), remote_host=f"127.0.0.1:{port}")
        sd.expect_within_sigma(sd.block_means(result.pixels()[:, :, 0], 4), 1.0, label="served furnace",
                               floor=1e-3)
        assert ("served by the tour", 2) in result.messages, result.messages
        assert not any("heard by nobody" in text for text, _ in result.messages), result.messages
        c.gableServerCloseBlocking(server)
        c.gableServerCloseBlocking(holder)
    finally:
        c.gableServerSetBusyChangedCallback(server, None, None)
        c.gableServerRelease(ctypes.byref(server))
        c.gableServerRelease(ctypes.byref(holder))


def test_a_material_table_through_the_python_module():
    """Three white balls under a uniform sky of radiance 1, each its own
    material: nothing absorbs, the radiance is 1 everywhere (the furnace),
    so every row of the table reads the irradiance pi; the rows are named
    by their materials."""
    body = [sd.uniform_sky()]
    for k, name in enumerate(MATERIALS):
        body += [sd.lambertian(name, 1.0), sd.sphere(f"ball{k}", 0.5, material=name),
                 sd.instance(f"ball{k}", translate=(2.0 * k, 0, 0))]
    doc = sd.document(material_irradiance(), *body, sd.setup(instrument="inst", width=4, height=4), setup="main")
    result = sd.render(doc, sd.spp(2000, quick_divisor=1))
    raw = result.raw
    assert (raw.width(), raw.height()) == (1, len(MATERIALS))
    irradiance = result.pixels(gable.Raw.quantity.SensorIrradiance)[0, :, 0].astype(np.float64)
    assert np.all(np.abs(irradiance / math.pi - 1) < 0.01), irradiance / math.pi
    assert [raw.getYHeaderName(row) for row in range(-1, len(MATERIALS) + 1)] == ["", *MATERIALS, ""]
    assert [raw.getXHeaderName(col) for col in (-1, 0, 1)] == ["", "", ""]
    assert raw.getOutputName()
    assert raw.getInstrumentOutput(0) and raw.getInstrumentOutput(-1) is None and raw.getInstrumentOutput(99) is None
    assert raw.getAutoRangeValue() == -1.0 or raw.getAutoRangeValue() > 0
    # The rate is known from the second progress report on: 0 for so short a rendering.
    assert math.isfinite(raw.SPS()) and raw.SPS() >= 0.0
    info = raw.getImage8bitInfo()
    # The display image's rows: 4 bytes a pixel, rounded up to 32 bytes.
    assert (info.succeed, info.width, info.height, info.stride, info.alignment) == (True, 1, 3, 32, 32), repr(info)
    assert b"table" in raw.getOutput()

    kept = raw.copy()
    kept.removeChannels()
    assert kept.channelCount() == 0 and (kept.width(), kept.height()) == (1, len(MATERIALS))
    assert raw.channelCount() >= 1  # the copy's channels were its own


def test_scene_nodes_and_geometries_through_the_python_module(tmp_path):
    """A scene read from a document: list children found by name with their
    parents, a comment kept through writing and reading again; geometries
    keep their shape parameters (a cone's top radius held to 0..1) and
    material; clearing instances, then geometries, leaves the other nodes."""
    nodes = gable.nodes
    before = gable.getWorkDir()
    gable.setWorkDir(str(tmp_path))
    try:
        assert pathlib.Path(gable.getWorkDir()) == tmp_path
    finally:
        gable.setWorkDir(before)

    medium = ('<medium type="simple" name="m"><scattering type="additive" name="scattering">'
              f'<scattering type="isotropic" name="iso">{sd.uniform_spectrum("density", 0.4)}</scattering>'
              f'<scattering type="isotropic" name="other">{sd.uniform_spectrum("density", 0.8)}</scattering>'
              '</scattering></medium>')
    scene = nodes.Scene("tour")
    assert scene.readBytes(sd.document(medium).encode()) and scene.getActiveSetup() == "default"
    m = scene.getNodes()[0]
    mix = m.getChild("scattering")
    assert (m.isListType(), m.listClass()) == (False, "")
    assert (mix.typeName(), mix.isListType(), mix.listClass()) == ("additive", True, "scattering")
    other = mix.getListChild("other")
    assert (other.name(), other.typeName(), other.parentNode().name(), mix.parentNode().name()) == \
        ("other", "isotropic", "scattering", "m")
    assert not mix.getListChild("nothing").isValid() and not m.parentNode().isValid()
    other.setComments("measured on the bench")
    assert other.comments() == "measured on the bench" and mix.comments() == ""

    ball = nodes.geometries.Sphere("ball", 0.25, False)
    ball.setReverse(True)
    ball.setMaterial("white")
    assert (ball.typeName(), ball.getRadius(), ball.getReverse(), ball.getMaterialName()) == \
        ("sphere", 0.25, True, "white")
    cone = nodes.geometries.Cone("cone", 0.3)
    assert cone.getRtop() == pytest.approx(0.3) and not cone.getReverse()
    for asked, held in ((1.5, 1.0), (-0.5, 0.0), (0.75, 0.75)):
        cone.setRtop(asked)
        assert cone.getRtop() == held, asked
    scene.add(ball, keepOriginal=False)
    scene.add(cone, keepOriginal=False)
    instance = nodes.Instance()
    instance.setGeometryName("ball")
    scene.add(instance, keepOriginal=False)

    again = nodes.Scene("again")
    assert again.readBytes(scene.print().encode())
    kept = again.getNodes()[0].getChild("scattering").getListChild("other")
    assert kept.comments() == "measured on the bench"
    spheres = again.getSpheres()
    assert [(s.getRadius(), s.getReverse(), s.getMaterialName()) for s in spheres] == [(0.25, True, "white")]
    assert [c.getRtop() for c in again.getCones()] == [0.75]

    counts = lambda: (len(scene.getGeometries()), len(scene.getInstances()), len(scene.getNodes()))  # noqa: E731
    assert counts() == (2, 1, 1)
    scene.clearInstances()
    assert counts() == (2, 0, 1)
    scene.clearGeometry()
    assert counts() == (0, 0, 1)


def test_calls_before_initialisation_answer_nothing_and_say_why():
    """A host that asks for base spectra or formats before initialising the
    engine (a fresh process) gets NaN and false, and is told why."""
    script = """if True:
        import ctypes, os
        lib = ctypes.CDLL(os.environ["GABLE_LIBRARY"])
        lib.gableGetD65Value.restype, lib.gableGetD65Value.argtypes = ctypes.c_double, [ctypes.c_double]
        lib.gableIsFormatSceneSupported.restype = ctypes.c_bool
        print(lib.gableGetD65Value(560e-9), lib.gableIsFormatSceneSupported(b"lyxml"))
    """
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["nan", "False"], done.stdout
    assert "not initialised" in done.stderr, done.stderr
