"""A user's ordinary slips in a scene document written by hand, and what the
host hears of them.

Every case is one hand-written document (a grey ball of reflectance 0.5 in
a uniform sky of radiance 1, seen by a camera) with one mistake in it:
a misspelt or wrongly cased name, a number with a unit, an empty number,
a vector or a colour short of a component, links that lead nowhere or in
a circle, a document cut short, of an unknown version or in another
encoding. Each is rendered in a child process (a crash or a hang there
fails the case it was rendering, not the session) through the Python
module and through the engine's C API, and the host must hear the mistake
named with its node, attribute or value: a failed rendering with the
reason, or a rendering with a warning. Where a mistake renders, the
picture is read against the closed form: a convex Lambertian ball of
reflectance rho under a uniform sky of radiance L sends rho L in every
direction (no light of its own comes back to it), so the ball's middle
reads rho L whatever the path depth.

Beside the documents: a light quantity the result's instrument does not
give (read NaN, the script is warned which it asked for), and a render
server given a thread count its sessions cannot take (warned when set).
"""

import io
import json
import os
import re
import subprocess
import sys
import textwrap
import threading
import time
import warnings

import pytest

from lyric import gable

QUICK = bool(os.environ.get("GABLE_E2E_QUICK"))
ERROR = int(gable.messageType.Error)
WARNING = int(gable.messageType.Warning)
FAILED = int(gable.Renderer.failed)

BALL = """<?xml version="1.0" encoding="UTF-8"?>
<lyricroot version="12.2.8">
  <!-- A grey ball of radius 1 m in a uniform sky, seen from 3 m. -->
  <instrument type="idealrectcam" name="camera" pos="0 0 3" forwards="0 0 -1" up="0 1 0"
              sensor_width="0.036" sensor_ar="1" focallength="0.05" pixelfilter="box">
    <sensor type="energy" name="sensor"/>
  </instrument>
  <environment type="uniform" name="sky" normalize="avgrad" value="1"/>
  <material type="generic" name="grey">
    <filtershader type="constant" name="diffuse" value="0.5"/>
  </material>
  <geometry type="sphere" name="ball" radius="1" material="grey"/>
  <instance geometry="ball"/>
  <setup type="default" name="main" xresolution="8" yresolution="8" haltspp="4" lightpathdepth="8">
    <instrument type="linked" name="instrument" target="camera"/>
    <environment type="linked" name="environment" target="sky"/>
  </setup>
  <prm defaultsetup="main"/>
</lyricroot>
"""
RHO = 0.5
DEFAULT_GREY = 0.18  # what a constant colour shader holds when not given

GREY_RGB = ('<filtershader type="uniform" name="diffuse"><spectrum type="rgb" name="spectrum" gamma="1" '
            'rgb="{}"/></filtershader>')
CONSTANT = '<filtershader type="constant" name="diffuse" value="0.5"/>'


def slip(old, new, doc=BALL):
    assert old in doc, old
    return doc.replace(old, new)


def binary(doc):
    """The document as the node library writes it in the binary encoding."""
    nodes = gable.nodes.Scene("ball")
    assert nodes.readBytes(doc.encode())
    stream = io.BytesIO()
    nodes.write(stream, gable.nodes.Scene.LYBIN)
    return stream.getvalue()


LYBIN = binary(BALL)
assert LYBIN.count(b"12.2.8") == 1

FAILS, WARNS, RENDERS = "fails", "warns", "renders"

# name -> (document, what the host sees, the message it must hear (a regular
# expression, or a tuple of them that must all be heard; None: no warning at
# all), the ball's middle (rho L) or None).
CASES = {
    # Names.
    "misspelt attribute": (slip('value="0.5"', 'vlaue="0.5"'), WARNS,
                           r'Bad parameter : vlaue="0\.5" \(filtershader "diffuse" has no such parameter\)',
                           DEFAULT_GREY),
    "misspelt node type": (slip('type="constant"', 'type="constnat"'), FAILS,
                           r'Wrong filtershader type : "constnat"', None),
    "node type in capitals": (slip('type="constant"', 'type="Constant"'), FAILS,
                              r'Wrong filtershader type : "Constant"', None),
    "node class in capitals": (slip('<material type="generic" name="grey">', '<Material type="generic" name="grey">')
                               .replace("</material>", "</Material>"), WARNS,
                               (r"unknown element <Material> at the top level",
                                      r'material "grey" not found, replacing by default'), None),
    "misspelt child class": (slip('<filtershader type="constant"', '<filtershder type="constant"'), FAILS,
                             r"Unexpected or wrong format <filtershder>", None),
    "misspelt child name": (slip('name="diffuse"', 'name="difuse"'), FAILS,
                            r'filtershader "difuse" not assignable to material', None),
    "choice in capitals": (slip('normalize="avgrad"', 'normalize="AvgRad"'), FAILS,
                           r'Bad parameter : normalize="AvgRad"', None),
    "choice the node lacks": (slip('pixelfilter="box"', 'pixelfilter="gauss"'), FAILS,
                              r'Bad parameter : pixelfilter="gauss"', None),
    "misspelt geometry parameter": (slip('radius="1"', 'radus="1"'), FAILS, r'Bad parameter : radus="1"', None),
    "misspelt instance attribute": (slip('<instance geometry="ball"/>', '<instance geomtry="ball"/>'), FAILS,
                                    r"No geometry name specified in <instance>", None),
    "misspelt transform type": (slip('<instance geometry="ball"/>', '<instance geometry="ball"><transform '
                                     'type="translat" values="0 0 -1"/></instance>'), FAILS,
                                r"Unknown transform type=translat", None),
    "misspelt transform attribute": (slip('<instance geometry="ball"/>', '<instance geometry="ball"><transform '
                                          'type="translate" value="0 0 -1"/></instance>'), FAILS,
                                     r"Wrong translate format", None),
    "scale with decimal commas": (slip('<instance geometry="ball"/>', '<instance geometry="ball"><transform '
                                       'type="scale" values="0,5 0,5 0,5"/></instance>'), FAILS,
                                  r"Wrong scale value", None),
    "misspelt scene parameter": (slip('<prm defaultsetup="main"/>', '<prm defaultsteup="main"/>'), FAILS,
                                 r'Bad parameter : defaultsteup="main"', None),
    "misspelt setup element": (slip('<setup type="default" name="main"', '<setpu type="default" name="main"')
                               .replace("</setup>", "</setpu>"), FAILS,
                               (r"unknown element <setpu> at the top level",
                                r'the active setup is "main", the scene\'s setups: none'), None),
    "misspelt setup parameter": (slip('lightpathdepth="8"', 'lightpathdepth="8" tracer="pathtracer"'), WARNS,
                                 r'Bad parameter : tracer="pathtracer" \(setup "main" has no such parameter\)', RHO),
    # Numbers.
    "unit on a node's number": (slip('focallength="0.05"', 'focallength="50mm"'), WARNS,
                                r'Number focallength="50mm" \(instrument "camera"\): only "50" of it is a number '
                                r'and the rest is dropped \(a number is written without a unit', None),
    "unit on a geometry's number": (slip('radius="1"', 'radius="500mm"'), WARNS,
                                    r'Number radius="500mm" \(geometry "ball"\): only "500" of it is a number', None),
    "unit after a blank": (slip('radius="1"', 'radius="1 m"'), WARNS,
                           r'Number radius="1 m" \(geometry "ball"\): only "1" of it is a number', RHO),
    "empty number": (slip('value="0.5"', 'value=""'), FAILS, r'Bad parameter : value=""', None),
    "empty geometry number": (slip('radius="1"', 'radius=""'), FAILS, r'Bad parameter : radius=""', None),
    "empty setup number": (slip('xresolution="8"', 'xresolution=""'), WARNS,
                           r'Bad parameter : xresolution="" \(setup "main" keeps its value\)', None),
    "vector of two components": (slip('pos="0 0 3"', 'pos="0 3"'), FAILS, r'Bad parameter : pos="0 3"', None),
    "vector with commas": (slip('pos="0 0 3"', 'pos="0, 0, 3"'), FAILS, r'Bad parameter : pos="0, 0, 3"', None),
    "colour of two components": (slip(CONSTANT, GREY_RGB.format("0.5 0.5")), FAILS,
                                 r'Bad parameter : rgb="0\.5 0\.5"', None),
    "colour above 1": (slip(CONSTANT, GREY_RGB.format("2 0.5 0.5")), WARNS,
                       r"Lambertian BSDF may have unphysical diffuse values above 1", None),
    # Links.
    "material linked in a circle": (slip('<material type="generic" name="grey">',
                                         '<material type="linked" name="a" target="b"/><material type="linked" '
                                         'name="b" target="a"/><material type="generic" name="grey">')
                                    .replace('material="grey"', 'material="a"'), FAILS,
                                    r"Circular reference found for material a > b > a", None),
    "material linked to itself": (slip('<material type="generic" name="grey">',
                                       '<material type="linked" name="a" target="a"/><material type="generic" '
                                       'name="grey">').replace('material="grey"', 'material="a"'), FAILS,
                                  r"Circular reference found for material a > a", None),
    "geometry's material misspelt": (slip('material="grey"', 'material="gray"'), WARNS,
                                     r'material "gray" not found, replacing by default', None),
    "instance of a missing geometry": (slip('<instance geometry="ball"/>',
                                            '<instance geometry="ball"/><instance geometry="bal"/>'), WARNS,
                                       r"Geometry bal used in instance does not exist", RHO),
    "setup linked to a missing sky": (slip('target="sky"', 'target="skye"'), FAILS,
                                      r'Linked environment has no valid target "skye"', None),
    # The document as a whole.
    "cut inside an attribute": (BALL[:BALL.index('radius="1"') + 9], FAILS, r"Premature end of file", None),
    "cut inside a tag name": (BALL[:BALL.index("<instance") + 5], FAILS, r"Expected a '>' character", None),
    "root never closed": (BALL[:BALL.index("</lyricroot>")], FAILS, r"Unexpected end of file", None),
    "white space only": ("  \n", FAILS, r"Unable to detect file format", None),
    "declaration only": ('<?xml version="1.0"?>\n', FAILS, r"Scene root not found", None),
    "root without a version": (slip('<lyricroot version="12.2.8">', "<lyricroot>"), FAILS,
                               r"Format version not found in <lyricroot>", None),
    "version that is no number": (slip('version="12.2.8"', 'version="twelve"'), FAILS, r"Wrong format version",
                                  None),
    "binary document of a later version": (LYBIN.replace(b"12.2.8", b"99.0.0"), FAILS,
                                           r"Binary Lyric Format - At offset \d+ - Software version is 12\.2, cannot "
                                           r"open files written for version 99", None),
    "binary document of no version": (LYBIN.replace(b"12.2.8", b"xx.y.z"), FAILS,
                                      r"Binary Lyric Format - At offset \d+ - Wrong format version", None),
    # Encodings a text editor may write: read as they are.
    "UTF-8 byte order mark": ("\ufeff" + BALL, RENDERS, None, RHO),
    "Latin-1 letters in names": (slip('name="grey"', 'name="gr\xe9y"').replace('material="grey"', 'material="gr\xe9y"')
                                 .encode("latin-1"), RENDERS, None, RHO),
    "Latin-1 letter in a file path": (slip(CONSTANT, '<filtershader type="texture" name="diffuse"><image type="file" '
                                           'name="image" path="/no/such/folder/caf\xe9.png"/></filtershader>')
                                      .encode("latin-1"), FAILS,
                                      (r"Cannot locate resource file /no/such/folder/caf",
                                       r"Unable to open image file /no/such/folder/caf"), None),
}

# The child renders the cases it is given, one JSON line per case as soon as
# it has ended: the start's answer, the states, the ball's middle (the mean
# scene radiance of the four middle pixels) and what the host heard, through
# the renderer's message callback and the log.
CHILD = textwrap.dedent(r"""
    import ctypes, json, math, os, re, sys, threading, time
    from lyric import gable
    import scenedoc as sd

    logged = []
    lock = threading.Lock()

    def on_log(text, kind):
        with lock:
            logged.append((int(kind), text or ""))

    gable.onMessage(on_log)
    api = sys.argv[1]
    lib = sd.c_library() if api == "c" else None
    STATE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int)
    RAW = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)
    MESSAGE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int)

    def middle(w, h):
        return [(x, y) for x in (w // 2 - 1, w // 2) for y in (h // 2 - 1, h // 2)]

    def render_python(data, told, states, middles):
        done = threading.Event()
        r = gable.Renderer()
        r.onChange(lambda s: (states.append(int(s)), done.set() if s == gable.Renderer.idle else None))
        def finish(raw):
            if raw.width() > 1 and raw.height() > 1 and raw.channelCount() > 0:
                q = gable.Raw.quantity.SceneRadiance
                middles.append(sum(raw.getLightQuantity(0, x, y, q) for x, y in middle(raw.width(), raw.height())) / 4)
        r.onFinish(finish)
        r.onMessage(lambda node, text, kind: told.append((int(kind), text or "")))
        r.setParameter("num_threads", 1)
        r.addLocalNode()
        started = r.startData(data, len(data))
        return started, (done.wait(60.0) if started else True)

    def render_c(data, told, states, middles):
        done = threading.Event()
        renderer = ctypes.c_void_p(lib.gableRendererCreate())
        def on_state(user, state):
            states.append(int(state))
            if state == 0:
                done.set()
        def on_finish(user, raw):
            w, h = lib.gableRawWidth(raw), lib.gableRawHeight(raw)
            if w > 1 and h > 1 and lib.gableRawChannelCount(raw) > 0:
                q = lib.gableRawGetQuantityID(b"sceneradiance")
                middles.append(sum(lib.gableRawGetLightQuantity(raw, 0, x, y, q) for x, y in middle(w, h)) / 4)
        def on_message(user, node, text, kind):
            told.append((int(kind), (text or b"").decode(errors="replace")))
        callbacks = (STATE(on_state), RAW(on_finish), MESSAGE(on_message))
        lib.gableRendererSetStateChangedCallback(renderer, None, ctypes.cast(callbacks[0], ctypes.c_void_p))
        lib.gableRendererSetFinishedCallback(renderer, None, ctypes.cast(callbacks[1], ctypes.c_void_p))
        lib.gableRendererSetMessageCallback(renderer, None, ctypes.cast(callbacks[2], ctypes.c_void_p))
        lib.gableRendererSetParameterInt(renderer, b"num_threads", 1)
        lib.gableRendererAddLocalNode(renderer)
        started = lib.gableRendererStartData(renderer, data, len(data))
        ended = done.wait(60.0) if started else True
        if not ended:
            lib.gableRendererStop(renderer)
        lib.gableRendererRelease(ctypes.byref(renderer))
        return started, ended

    for case in json.load(sys.stdin):
        with lock:
            logged.clear()
        told, states, middles = [], [], []
        data = bytes.fromhex(case["data"])
        started, ended = (render_c if api == "c" else render_python)(data, told, states, middles)
        # The log thread may hand a message over a moment after the end.
        deadline = time.monotonic() + 5.0
        patterns = case["patterns"]
        while patterns and time.monotonic() < deadline:
            with lock:
                heard = "\n".join(t for k, t in told + logged if k >= %(WARNING)d)
                said = "\n".join(t for k, t in told if k >= %(WARNING)d)
            # A C host hears through its renderer's callback alone.
            if all(re.search(p, heard) and (api != "c" or re.search(p, said)) for p in patterns):
                break
            time.sleep(0.02)
        if not patterns:
            time.sleep(0.3)
        with lock:
            heard = told + [m for m in logged if m not in told]
        print(json.dumps({"name": case["name"], "started": started, "ended": ended, "states": states,
                          "middles": middles, "told": told, "heard": heard}), flush=True)
        if not ended:
            break
""" % {"WARNING": WARNING})

HERE = os.path.dirname(os.path.abspath(__file__))


def patterns_of(case):
    pattern = CASES[case][2]
    return [] if pattern is None else [pattern] if isinstance(pattern, str) else list(pattern)


def run_child(api, names):
    request = [{"name": name, "data": (CASES[name][0].encode() if isinstance(CASES[name][0], str)
                                       else CASES[name][0]).hex(), "patterns": patterns_of(name)} for name in names]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([HERE, os.environ.get("PYTHONPATH", "")]))
    try:
        child = subprocess.run([sys.executable, "-c", CHILD, api], input=json.dumps(request), capture_output=True,
                               text=True, timeout=120 + 10 * len(request), env=env)
        out, status, errors = child.stdout, child.returncode, child.stderr
    except subprocess.TimeoutExpired as e:
        out = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
        status, errors = "timeout", ""
    reports = {r["name"]: r for r in (json.loads(line) for line in out.splitlines() if line.startswith("{"))}
    return reports, status, errors


# The C API renders a share of the cases (every third, every sixth in the
# quick mode), the Python module all.
C_CASES = list(CASES)[::6 if QUICK else 3]


@pytest.fixture(scope="module")
def outcomes():
    return {"python": run_child("python", list(CASES)), "c": run_child("c", C_CASES)}


def describe(report):
    return "\n".join(f"  [{kind}] {text.strip()}" for kind, text in report["heard"]) or "  (no message)"


@pytest.mark.parametrize("api, case", [("python", c) for c in CASES] + [("c", c) for c in C_CASES])
def test_a_slip_in_a_document_reaches_the_host_named(outcomes, api, case):
    _, expected, pattern, middle = CASES[case]
    reports, status, errors = outcomes[api]
    assert case in reports, f"the child ended ({status}) before it reported on {case!r}: a crash or a hang\n{errors}"
    report = reports[case]
    assert report["ended"], f"the rendering did not end\n{describe(report)}"
    assert report["started"], describe(report)
    warnings_heard = "\n".join(text for kind, text in report["heard"] if kind >= WARNING)
    if expected == FAILS:
        # The rendering fails, gives no picture, and says why.
        assert FAILED in report["states"], describe(report)
        assert not report["middles"], describe(report)
        errors_heard = [text for kind, text in report["heard"] if kind >= ERROR]
        assert errors_heard, describe(report)
    else:
        assert FAILED not in report["states"], describe(report)
        assert len(report["middles"]) == 1, describe(report)
    if pattern is None:
        assert not warnings_heard, describe(report)
    for p in patterns_of(case):
        assert re.search(p, warnings_heard), describe(report)
    if middle is not None:
        # Each path's estimate of the ball's middle is rho L exactly (the
        # sky is the same in every direction, the ball convex); what is left
        # is the pixel's own weighting, well inside 1 %.
        assert report["middles"][0] == pytest.approx(middle, rel=0.01), describe(report)


def test_the_host_of_the_c_api_hears_the_reason_through_its_message_callback(outcomes):
    """The C host's renderer message callback alone carries the reason of a
    failed rendering, without a log sink of its own."""
    reports, _, _ = outcomes["c"]
    failing = [c for c in C_CASES if CASES[c][1] == FAILS and c in reports]
    assert failing
    for case in failing:
        told = "\n".join(text for kind, text in reports[case]["told"] if kind >= WARNING)
        for p in patterns_of(case):
            assert re.search(p, told), (case, reports[case]["told"])


# --- the node library reads the same slips ----------------------------------


@pytest.mark.parametrize("case", ["unit on a node's number", "unit on a geometry's number", "unit after a blank"])
def test_the_node_library_tells_of_a_number_with_a_unit_as_it_reads_a_document(case):
    """A script that reads the document into a scene of the Python module
    keeps the number read (the document is read) and hears which value of
    which node or geometry lost its tail."""
    doc, _, pattern, _ = CASES[case]
    heard = []
    gable.onMessage(lambda text, kind: heard.append((int(kind), text or "")))
    try:
        scene = gable.nodes.Scene("ball")
        assert scene.readBytes(doc.encode()) is True
        # The log thread hands messages over a moment later.
        deadline = time.monotonic() + 10.0
        while time.monotonic() < deadline and not any(re.search(pattern, t) for _, t in heard):
            time.sleep(0.02)
    finally:
        gable.onMessage(None)
    assert any(kind == WARNING and re.search(pattern, t) for kind, t in heard), heard


# --- a light quantity the instrument does not give ---------------------------


def test_a_light_quantity_the_instrument_lacks_reads_nan_and_the_script_is_warned():
    kept = {}
    doc = BALL.encode()
    done = threading.Event()
    r = gable.Renderer()

    def finish(raw):
        kept["raw"] = raw.copy()

    r.onFinish(finish)
    r.onChange(lambda s: done.set() if s == gable.Renderer.idle else None)
    r.setParameter("num_threads", 1)
    r.addLocalNode()
    assert r.startData(doc, len(doc))
    assert done.wait(60)
    del r
    raw = kept["raw"]
    Q = gable.Raw.quantity
    offered = {raw.getQuantity(i) for i in range(raw.getQuantityCount())}
    assert Q.SceneRadiance in offered and Q.SceneIrradiance not in offered, offered
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        radiance = raw.getLightQuantity(0, 4, 4, Q.SceneRadiance)
        irradiance = raw.getLightQuantity(0, 4, 4, Q.SceneIrradiance)
    assert radiance == pytest.approx(RHO, rel=0.01)
    assert irradiance != irradiance  # NaN, as the engine answers
    said = [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]
    assert len(said) == 1, said
    assert "gives no SceneIrradiance" in said[0] and "SceneRadiance" in said[0], said


# --- a render server's thread count -----------------------------------------

HW = os.cpu_count() or 1


@pytest.mark.parametrize("count, told", [("0", f'"num_threads" is 0, outside 1 to {HW}'),
                                         ("-3", f'"num_threads" is -3, outside 1 to {HW}'),
                                         (str(HW + 1), f'"num_threads" is {HW + 1}, outside 1 to {HW}'),
                                         ("-1", None), ("1", None)])
def test_a_server_thread_count_its_sessions_cannot_take_is_warned_when_set(count, told):
    heard = []
    gable.onMessage(lambda text, kind: heard.append((int(kind), text or "")))
    try:
        server = gable.Server()
        server.setParameter("num_threads", count)
        # The log thread hands messages over a moment later.
        deadline = time.monotonic() + (10.0 if told else 0.5)
        while time.monotonic() < deadline and not any('"num_threads"' in t for _, t in heard):
            time.sleep(0.02)
        del server
    finally:
        gable.onMessage(None)
    said = [t for kind, t in heard if kind >= WARNING and '"num_threads"' in t]
    if told is None:
        assert not said, said
    else:
        assert any(told in t and f"the sessions render on {HW} threads" in t for t in said), heard
