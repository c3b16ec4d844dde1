"""What a host hears when a file cannot be written for want of room or of
leave to write, and what it finds on the disk afterwards.

Every writer a user meets (the result files in each format, the channel and
table outputs, the raw results, the scene documents of the node library's C
API in their four encodings, the configuration store) answers False or an
error text, names the file and the system's cause in an error message, and
leaves no cut file under the name it was given: a file that was there holds
what it held.

The full disk is a small tmpfs filled to its last block, the forbidden
folder a tmpfs mounted read-only (root writes into any folder whatever its
permission bits). Both need the right to mount; without it the full disk is
/dev/full (which says nothing of what is left behind) and the read-only
cases are skipped.

A refused direction (a vector of no length) reaches a host once: the node
library's C setter answers False and tells of it in one message, and the
Python setter raises (with no message besides).

Numbers: every numeric parameter of every node type is set to NaN, the
infinities and numbers far past its range (refused, or kept within the range,
with one message either way), and the nodes of the families a small scene
can hold are rendered at the ends of their ranges (finite pixels, or a
failure that says why). The sanitizer build's quick mode renders the
greatest ends only.
"""

import contextlib
import functools
import json
import math
import sys
import ctypes
import os
import pathlib
import re
import subprocess
import time

import numpy as np
import pytest

import scenedoc as sd
import test_failures as tf
from test_failures import messages  # noqa: F401 (a fixture)
from lyric import gable

ERROR = tf.ERROR
PREVIOUS = b"the previous file, whole"
NO_ROOM, READ_ONLY = "No space left on device", "Read-only file system"


def _mount(folder, *options):
    folder.mkdir(parents=True, exist_ok=True)
    command = ["mount", "-t", "tmpfs", "-o", ",".join(("size=128k",) + options), "tmpfs", str(folder)]
    try:
        return subprocess.run(command, capture_output=True, timeout=30).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False


def _unmount(folder):
    subprocess.run(["umount", "-l", str(folder)], capture_output=True, timeout=30)


@pytest.fixture(scope="module")
def disks(tmp_path_factory):
    """(full, read_only): a tmpfs each, or None where it could not be
    mounted. Each holds one file per target name below, written before the
    full one is filled and the other is made read-only."""
    base = tmp_path_factory.mktemp("disks")
    full, read_only = base / "full", base / "read-only"
    mounted = []
    try:
        if _mount(full):
            mounted.append(full)
        if _mount(read_only):
            mounted.append(read_only)
            for name in TARGETS:
                (read_only / name).write_bytes(PREVIOUS)
            if subprocess.run(["mount", "-o", "remount,ro", str(read_only)], capture_output=True).returncode != 0:
                mounted.remove(read_only)
                _unmount(read_only)
        yield (full if full in mounted else None, read_only if read_only in mounted else None)
    finally:
        for folder in mounted:
            _unmount(folder)


@contextlib.contextmanager
def filled(folder):
    """The folder's file system with no block left (a previous file at
    `folder/name` for each name in TARGETS first)."""
    for name in TARGETS:
        (folder / name).write_bytes(PREVIOUS)
    filler = folder / "filler"
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    try:
        while True:
            os.write(fd, b"\0" * 4096)
    except OSError:
        pass
    finally:
        os.close(fd)
    try:
        yield
    finally:
        filler.unlink()
        for name in TARGETS:
            (folder / name).unlink(missing_ok=True)


@pytest.fixture(scope="module")
def result():
    """A rendered 8 x 8 result (through the renderer, as a user gets one);
    the glare view is rendered here too, before any disk is filled."""
    glare_result()
    return sd.render(tf.GOOD, 4).raw


def with_output(raw, kind, attributes=""):
    copy = raw.copy()
    data = sd.document(f'<output type="{kind}" name="o" {attributes}/>').encode()
    assert copy.setOutput(data, len(data)), kind
    return copy


@functools.cache
def glare_result():
    """A fisheye view of a lamp under a uniform sky, rated by a glare report
    (whose writers need a luminance of such a camera)."""
    import test_glare
    return sd.render(test_glare.scene('<output type="glarereport" name="report"/>', (30.0, 0.0), res=32), 2).raw


def _node_library():
    library = pathlib.Path(os.environ["GABLE_LIBRARY"]).resolve().parents[1] / "nodelib" / "libgableNode.so"
    lib = ctypes.CDLL(str(library))
    P, S = ctypes.c_void_p, ctypes.c_char_p
    lib.gableScene_create.restype, lib.gableScene_create.argtypes = P, [S]
    lib.gableScene_readFromChar.restype = ctypes.c_bool
    lib.gableScene_readFromChar.argtypes = [P, S, ctypes.c_uint32]
    lib.gableScene_writeToFile.restype = ctypes.c_bool
    lib.gableScene_writeToFile.argtypes = [P, S, ctypes.c_uint32]
    return lib


def scene_writer(encoding):
    def write(raw, path):
        lib = _node_library()
        scene = lib.gableScene_create(b"s")
        data = tf.GOOD.encode()
        assert lib.gableScene_readFromChar(scene, data, len(data))
        return lib.gableScene_writeToFile(scene, path.encode(), encoding)
    return write


def conf_writer(raw, path):
    """The configuration store saving into `path`: False with the store's
    error text."""
    lib = sd.c_library()
    lib.gableConfSet.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p]
    lib.gableConfSetFilePath(path.encode())
    error = ctypes.c_char_p()
    value = b'{"written": true}'
    lib.gableConfSet(b"/failures5", value, len(value), ctypes.byref(error))
    text = error.value
    if text:
        ctypes.CDLL(None).free(ctypes.cast(error, ctypes.c_void_p))
    lib.gableConfSetFilePath(b"")
    assert text in (None, b"Conf::set => unable to write configuration file"), text
    return text is None


# writer name: (file name, write(raw, path) -> success, message naming the
# path and the cause ({path} and {cause} filled in))
WRITERS = {
    **{f"result {fmt}": (f"out.{fmt}", lambda raw, path, fmt=fmt: raw.writeResult(path, fmt),
                         r"could not write {path} : {cause}") for fmt in ("png", "jpg", "hdr", "exr")},
    # No output writes TIFF: where the file can be opened, the host hears
    # the formats it can have instead.
    "result tiff": ("out.tiff", lambda raw, path: raw.writeResult(path, "tiff"),
                    r'could not write {path} : ({cause}|the output could not write the format "tiff" \(it writes jpg, png\))'),
    "raw lyraw": ("raw.lyraw", lambda raw, path: raw.writeRaw(path, "lyraw"), r"could not write {path} : {cause}"),
    "raw exr": ("raw.exr", lambda raw, path: raw.writeRaw(path, "exr"), r"could not write {path} : {cause}"),
    "result or raw": ("auto.png", lambda raw, path: raw.writeAuto(path), r"could not write {path} : {cause}"),
    "channel image png": ("channel.png", lambda raw, path: with_output(raw, "channelimage").writeResult(path, "png"),
                          r"could not write {path} : {cause}"),
    "channel image exr": ("channel.exr", lambda raw, path: with_output(raw, "channelimage").writeResult(path, "exr"),
                          r"could not write {path} : {cause}"),
    "table csv": ("table.csv", lambda raw, path: with_output(raw, "table").writeResult(path, "csv"),
                  r"could not write {path} : {cause}"),
    **{f"glare report {fmt}": (f"report.{fmt}", lambda raw, path, fmt=fmt: glare_result().writeResult(path, fmt),
                                r"could not write {path} : {cause}") for fmt in ("txt", "csv", "html")},
    "glare table csv": ("glare.csv", lambda raw, path: with_output(glare_result(), "glaremap", 'outputtype="table"')
                        .writeResult(path, "csv"), r"could not write {path} : {cause}"),
    **{f"scene document {name}": (f"scene.{name}", scene_writer(code),
                                  r'(could not write|cannot open) "{path}": {cause}')
       for code, name in enumerate(("lyxml", "lybin", "lyxmlz", "lybinz"))},
    "configuration": ("lyric_core.json", conf_writer, r"Conf::saveConfig : cannot .*{path}: {cause}"),
}
TARGETS = [name for name, _, _ in WRITERS.values()]


def _expect_refused(writer, raw, path, cause, messages):
    name, write, said = WRITERS[writer]
    messages.clear()
    assert write(raw, path) is False, f"{writer}: a write to {path} was reported done"
    messages.wait_for(said.format(path=re.escape(path), cause=re.escape(cause)))


@pytest.mark.parametrize("writer", WRITERS)
def test_a_full_disk_is_told_and_leaves_the_previous_file(writer, disks, result, messages):
    full, _ = disks
    name = WRITERS[writer][0]
    if full is None:
        # Without a mount: what the host hears; what stays is not seen.
        _expect_refused(writer, result, "/dev/full", NO_ROOM, messages)
        return
    with filled(full):
        _expect_refused(writer, result, str(full / name), NO_ROOM, messages)
        assert (full / name).read_bytes() == PREVIOUS, f"{writer}: the file that was there was changed"
        left = sorted(p.name for p in full.iterdir())
        assert left == sorted(set(TARGETS) | {"filler"}), f"{writer}: left behind {left}"


@pytest.mark.parametrize("writer", WRITERS)
def test_a_read_only_folder_is_told_and_keeps_its_files(writer, disks, result, messages):
    _, read_only = disks
    if read_only is None:
        pytest.skip("no read-only file system could be mounted here (root writes into any folder)")
    name = WRITERS[writer][0]
    _expect_refused(writer, result, str(read_only / name), READ_ONLY, messages)
    assert (read_only / name).read_bytes() == PREVIOUS
    assert sorted(p.name for p in read_only.iterdir()) == sorted(TARGETS)


def test_a_scene_document_that_fits_replaces_the_previous_one_whole(disks, tmp_path):
    """The other side of the above: with room, the document takes the name,
    and reads back as the scene."""
    write = scene_writer(1)
    target = tmp_path / "scene.lybin"
    target.write_bytes(PREVIOUS)
    assert write(None, str(target))
    again = gable.nodes.Scene("again")
    assert again.readBytes(target.read_bytes())
    assert again.findNodes("instrument", name="cam")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["scene.lybin"]


# ---------------------------------------------------------------------------
# A refused direction, heard once


def _direction_messages(messages, settle=0.5):
    time.sleep(settle)
    with messages.lock:
        return [text for kind, text in messages.seen if "sunpos" in text]


def test_a_direction_of_no_length_is_told_of_once(messages):
    sun = gable.nodes.environment.Directsun("sun")
    messages.clear()
    with pytest.raises(ValueError, match=r"sunpos is a direction, and \(0, 0, 0\) gives none"):
        sun.setSunpos([0, 0, 0])
    # The exception is the script's answer; no message besides it.
    heard = _direction_messages(messages)
    assert heard == [], heard
    assert np.array_equal(sun.getSunpos(), [0, 0, 1])

    # Through the node library's C setter: False and one message.
    lib = _node_library()
    P = ctypes.c_void_p
    lib.gableNode_create.restype, lib.gableNode_create.argtypes = P, [ctypes.c_char_p] * 3
    lib.gableValue_create_vec_float.restype = P
    lib.gableValue_create_vec_float.argtypes = [ctypes.POINTER(ctypes.c_float), ctypes.c_uint32]
    lib.gableNode_setParameter.restype = ctypes.c_bool
    lib.gableNode_setParameter.argtypes = [P, ctypes.c_char_p, P, ctypes.c_bool]
    lib.gableNode_release.argtypes = [ctypes.POINTER(P)]
    node = P(lib.gableNode_create(b"environment", b"directsun", b"csun"))
    zero = (ctypes.c_float * 3)(0, 0, 0)
    messages.clear()
    assert lib.gableNode_setParameter(node, b"sunpos", lib.gableValue_create_vec_float(zero, 3), True) is False
    heard = _direction_messages(messages)
    assert len(heard) == 1 and "gives no direction" in heard[0], heard
    lib.gableNode_release(ctypes.byref(node))

    # In a document the node library reads: one message, not a second
    # "Bad parameter" for the same value.
    scene = gable.nodes.Scene("s")
    messages.clear()
    scene.readBytes(sd.document('<environment type="directsun" name="dsun" sunpos="0 0 0"/>').encode())
    heard = _direction_messages(messages)
    assert len(heard) == 1 and "gives no direction" in heard[0], heard


# ---------------------------------------------------------------------------
# Numbers at the ends of their ranges, and past them

# The child renders each case of the table on stdin (a document) and stops
# it at its first intermediate result: one JSON line per case, with the
# states, whether the result held channels, and whether its pixels were all
# finite.
SWEEP_CHILD = r"""
import json, sys, threading, time
import numpy as np
from lyric import gable

logged, lock = [], threading.Lock()
gable.onMessage(lambda text, kind: (lock.acquire(), logged.append((int(kind), text)), lock.release()))
for case in json.load(sys.stdin):
    with lock:
        logged.clear()
    states, finished, shown = [], [], threading.Event()
    done = threading.Event()
    renderer = gable.Renderer()
    renderer.onChange(lambda s: (states.append(int(s)), done.set() if s == gable.Renderer.idle else None))
    renderer.onFinish(lambda raw: finished.append((raw.channelCount(), bool(np.isfinite(raw.pixels()).all())
                                                   if raw.channelCount() else True)))
    renderer.onUpdate(lambda raw: shown.set())
    renderer.setParameter("num_threads", 1)
    renderer.addLocalNode()
    renderer.setHaltCondition(20.0, 1.0, gable.Renderer.halt_cond.stops)
    data = case["data"].encode()
    deadline = time.monotonic() + 120.0
    while not (started := renderer.startData(data, len(data))) and time.monotonic() < deadline:
        time.sleep(0.2)  # another process holds the render lock
    if started:
        while not done.is_set() and not shown.is_set() and time.monotonic() < deadline:
            renderer.updateRaw()
            shown.wait(0.05)
        renderer.stop()
    ended = done.wait(60.0) if started else False
    time.sleep(0.05)
    with lock:
        seen = [(k, t) for k, t in logged if k >= 8]
    print(json.dumps({"name": case["name"], "started": started, "ended": ended, "states": states,
                      "finished": finished, "messages": seen}), flush=True)
    if started and not ended:
        break
"""


def _node_classes():
    """{class: {type: [(parameter, kind, min, max, [(mode parameter, choice)])]}}
    of the node-class description, the numbers only."""
    import xml.etree.ElementTree as ET
    lib = sd.c_library()
    out = bytearray()
    write = ctypes.CFUNCTYPE(ctypes.c_bool, ctypes.c_void_p, ctypes.c_char)(lambda user, c: (out.extend(c), True)[1])
    lib.gableGlobalGetNodesInfo.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_bool]
    lib.gableGlobalGetNodesInfo(None, ctypes.cast(write, ctypes.c_void_p), True)
    classes = {}

    def walk(element, modes, into):
        for child in element:
            if child.tag == "parameter":
                if child.get("type") in ("real", "integer") and child.get("min") is not None:
                    into.append((child.get("name"), child.get("type"), float(child.get("min")),
                                 float(child.get("max")), modes))
                for choice in child.findall("choice"):
                    walk(choice, modes + [(child.get("name"), choice.get("name"))], into)

    for cls in ET.fromstring(bytes(out)).iter("class"):
        for typ in cls.findall("type"):
            found = []
            walk(typ, [], found)
            classes.setdefault(cls.get("name"), {})[typ.get("name")] = found
    return classes


# Where each family's node stands in the ball scene: element text around
# the node's own element.
PLACES = {
    "environment": lambda node: tf.scene(sky=node),
    "bsdf": lambda node: tf.scene(material=f'<material type="generic" name="white">{node}</material>'),
    "roughness": lambda node: tf.scene(material=tf.rough(node)),
    "spectrum": lambda node: tf.scene(sky=sd.uniform_sky(spectrum=node)),
    "sensor": lambda node: tf.scene(cam=sd.camera(sensor=node)),
    "emitter": lambda node: tf.scene(material=f'<material type="generic" name="white">{node}</material>'),
}
SLOT = {"environment": "sky", "bsdf": "bsdf", "roughness": "roughness", "spectrum": "spectrum",
        "sensor": "sensor", "emitter": "emitter"}
# Types that need more than numbers to be anything (a picture, a table, a
# file): their own tests hold them.
NEEDS_DATA = {"envmap", "tabulated", "ies", "iesplanar", "iesspherical", "hemispheremap", "map", "custom",
              "linked", "void"}


def sweep_cases():
    cases = {}
    for family, types in _node_classes().items():
        if family not in PLACES:
            continue
        for kind, parameters in types.items():
            if kind in NEEDS_DATA:
                continue
            for name, number, lo, hi, modes in parameters:
                for value in ({hi} if sd.QUICK else {lo, hi}):
                    text = repr(value) if number == "real" else str(int(value))
                    attributes = "".join(f' {mode}="{choice}"' for mode, choice in modes)
                    node = (f'<{family} type="{kind}" name="{SLOT[family]}"{attributes} {name}="{text}"/>')
                    cases[f"{family} {kind} {name}={text}"] = PLACES[family](node)
    return cases


def test_numbers_at_the_ends_of_their_ranges_render_finite_or_fail_saying_why():
    """Each number a family's node takes, at the least and the greatest its
    parameter allows (what a setter keeps of a number past them), rendered:
    finite pixels, or a failed rendering with an error, never a crash, a
    hang or a result holding NaN or infinities."""
    cases = sweep_cases()
    assert len(cases) > (60 if sd.QUICK else 120), sorted(cases)
    request = [{"name": name, "data": doc} for name, doc in cases.items()]
    child = subprocess.run([sys.executable, "-c", SWEEP_CHILD], input=json.dumps(request), capture_output=True,
                           text=True, timeout=900)
    reports = tf.reports_of(child.stdout)
    wrong = []
    for name in cases:
        report = reports.get(name)
        if report is None:
            wrong.append(f"{name}: the child ended ({child.returncode}) here:\n{child.stderr[-2000:]}")
            break
        failed = tf.FAILED in report["states"]
        errors = [text for kind, text in report["messages"] if kind >= ERROR]
        if not report["started"] or not report["ended"]:
            wrong.append(f"{name}: started {report['started']}, ended {report['ended']}")
        elif failed and not errors:
            wrong.append(f"{name}: failed without an error")
        elif not failed and not report["finished"]:
            wrong.append(f"{name}: no result and no failure")
        elif not failed and not all(finite for channels, finite in report["finished"]):
            wrong.append(f"{name}: pixels that are not finite, unsaid: {report['messages'][-3:]}")
    assert not wrong, "\n".join(wrong)


def test_every_number_past_its_range_is_refused_or_kept_within_it_saying_so(messages):
    """NaN, the infinities and numbers far past a parameter's range, set on
    every numeric parameter of every node type through the node library's C
    setter and through the Python module's typed setter: refused (False, or
    ValueError in Python) with one message naming the node, or kept within
    the parameter's range with one message saying what was taken."""
    lib = _node_library()
    P = ctypes.c_void_p
    lib.gableNode_create.restype, lib.gableNode_create.argtypes = P, [ctypes.c_char_p] * 3
    lib.gableNode_release.argtypes = [ctypes.POINTER(P)]
    lib.gableValue_create_double.restype, lib.gableValue_create_double.argtypes = P, [ctypes.c_double]
    lib.gableNode_setParameter.restype = ctypes.c_bool
    lib.gableNode_setParameter.argtypes = [P, ctypes.c_char_p, P, ctypes.c_bool]
    lib.gableNode_getParameters.restype = ctypes.POINTER(P)
    lib.gableNode_getParameters.argtypes = [P, ctypes.POINTER(ctypes.c_uint32)]
    lib.gableParameter_findRecursive.restype, lib.gableParameter_findRecursive.argtypes = P, [P, ctypes.c_char_p]
    lib.gableParameter_name.restype, lib.gableParameter_name.argtypes = ctypes.c_char_p, [P]
    lib.gableParameter_realValue.restype, lib.gableParameter_realValue.argtypes = ctypes.c_double, [P]
    lib.gableParameter_integerValue.argtypes = [P]

    def stored(node, name, number):
        count = ctypes.c_uint32()
        tops = lib.gableNode_getParameters(node, ctypes.byref(count))
        for i in range(count.value):
            p = lib.gableParameter_findRecursive(tops[i], name.encode())
            if p and lib.gableParameter_name(p) == name.encode():
                return lib.gableParameter_realValue(p) if number == "real" else lib.gableParameter_integerValue(p)
        return None

    values = (math.nan, math.inf, -math.inf, -1e30, 1e30)
    answers = {}  # node name -> (what was set, taken, the value it holds, range)
    python_setters = 0
    for family, types in _node_classes().items():
        for kind, parameters in types.items():
            for name, number, lo, hi, modes in parameters:
                if modes:
                    continue  # set once its choice is selected; the choices' own tests hold them
                for value in values:
                    label = f"n{len(answers)}x"
                    node = P(lib.gableNode_create(family.encode(), kind.encode(), label.encode()))
                    assert node, (family, kind)
                    taken = lib.gableNode_setParameter(node, name.encode(), lib.gableValue_create_double(value), True)
                    answers[label] = (f"{family} {kind} {name}={value}", taken, stored(node, name, number), (lo, hi))
                    lib.gableNode_release(ctypes.byref(node))
                    if value is math.nan and number == "real":
                        # The Python module's setter of the same parameter.
                        category = getattr(gable.nodes, family, None)
                        cls = getattr(category, kind.capitalize(), None) if category else None
                        setter = getattr(cls(f"p{label}"), "set" + name[0].upper() + name[1:], None) if cls else None
                        if setter is not None:
                            python_setters += 1
                            with pytest.raises(ValueError):
                                setter(math.nan)
    assert len(answers) > 1000 and python_setters > 100, (len(answers), python_setters)
    heard = {}
    deadline = time.monotonic() + 20.0
    while time.monotonic() < deadline:
        time.sleep(0.5)
        with messages.lock:
            seen = list(messages.seen)
        heard = {}
        for kind, text in seen:
            for label in re.findall(r'"(n\d+x)"', text):
                heard.setdefault(label, []).append(text)
        if all(label in heard for label, (_, taken, _, _) in answers.items() if not taken):
            break
    wrong = []
    for label, (what, taken, held, (lo, hi)) in answers.items():
        said = heard.get(label, [])
        finite = held is not None and math.isfinite(held)
        if taken and not (finite and lo - 1e-6 * abs(lo) <= held <= hi + 1e-6 * abs(hi)):
            wrong.append(f"{what}: taken, holds {held} (range {lo} to {hi})")
        elif len(said) > 1 or (not taken and not said):
            wrong.append(f"{what}: taken {taken}, heard {said}")
    assert not wrong, "\n".join(wrong[:40])
