"""Writing scene documents and rendering them through the Python module.

The end-to-end tests build small documents from the pieces below (or wrap a
sample document of examples/ in a setup of their own), render them with
`render` and check physical quantities of the result. Everything here is
plain text and numpy; the only engine calls are in `render`.

Pieces return element text. Lengths are metres, radiances W/(m^2 sr) over
the setup's wavelength band (an "energy" sensor measures that band-integrated
radiance; a "ciexyz" sensor gives the three tristimulus channels).

Renders of the sanitizer build are shorter: `spp(n)` scales a sample count
down when the environment variable GABLE_E2E_QUICK is set. A bound's margin
is measured over seeds: GABLE_E2E_SEED=k gives every rendering of a run the
render setting "seed" k (the sessions and Python-scene renderers too).
"""

import contextlib
import ctypes
import functools
import math
import os
import pathlib
import struct
import threading
import time
import zlib

import numpy as np

import margins
from lyric import gable

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
QUICK = bool(os.environ.get("GABLE_E2E_QUICK"))
VERSION = "12.2.8"
# A render setting "seed" for the renderings that name none (the renderer's
# default, 0, when unset): how a check's spread over seeds is measured.
SEED = os.environ.get("GABLE_E2E_SEED")


def seed_renderer(renderer):
    """Give a renderer (the Python module's) the run's seed, where
    GABLE_E2E_SEED sets one."""
    if SEED is not None:
        renderer.setParameter("seed", SEED)


def seed_renderer_c(lib, handle):
    """seed_renderer for a renderer handle of the C API."""
    if SEED is not None:
        lib.gableRendererSetParameterInt(handle, b"seed", int(SEED))


def render_threads(threads):
    """The render threads of an end-to-end rendering: one in the sanitizer
    build. Its renders take few samples per pixel of small images, and the
    checks' bounds there count on the sequence's rows taken in order (the
    best-spread set of samples), which one thread gives; several threads
    each end the rendering inside a run of rows of their own, and a few part
    runs side by side spread less evenly over a few pixels at such counts."""
    return 1 if QUICK else threads


def spp(n, quick_divisor=8):
    """The sample count for a render: n, or n / quick_divisor (at least 1)
    in the sanitizer build."""
    return max(1, n // quick_divisor) if QUICK else n


def vec(v):
    return " ".join(repr(float(x)) for x in v)


# ---------------------------------------------------------------------------
# Documents


def document(*elements, setup=None):
    """A whole document of the given elements; `setup` names the setup to
    render."""
    body = "\n".join(elements)
    if setup:
        body += f'\n<prm defaultsetup="{setup}"/>'
    return f'<?xml version="1.0"?>\n<lyricroot version="{VERSION}">\n{body}\n</lyricroot>\n'


def camera(name="cam", pos=(0, 0, 0), forwards=(0, 0, -1), up=(0, 1, 0), focal=0.05, sensor_width=0.036,
           sensor="energy", fnumber=16):
    """An ideal rectangular camera; `sensor` is a sensor type ("energy",
    "ciexyz") or the text of a sensor element."""
    if not sensor.lstrip().startswith("<"):
        sensor = f'<sensor type="{sensor}" name="sensor"/>'
    return (f'<instrument type="idealrectcam" name="{name}" pos="{vec(pos)}" forwards="{vec(forwards)}" '
            f'up="{vec(up)}" sensor_width="{sensor_width}" focallength="{focal}" fnumber="{fnumber}" '
            f'shutter="0.01">{sensor}</instrument>')


def lightmap(name="map", material="receptor", sensor="energy"):
    """A light map over the surfaces of `material`: each pixel the
    irradiance arriving there."""
    return (f'<instrument type="lightmap" name="{name}" material="{material}">'
            f'<sensor type="{sensor}" name="sensor"/></instrument>')


def uniform_sky(name="sky", radiance=1.0, spectrum=None):
    """A uniform environment of band-integrated radiance `radiance`; the
    spectrum child (element text) sets its colour, D65 by default."""
    child = spectrum or ""
    return f'<environment type="uniform" name="{name}" normalize="avgrad" value="{radiance}">{child}</environment>'


def black_sky(name="sky"):
    return f'<environment type="black" name="{name}"/>'


def rgb_spectrum(name, rgb, gamma=1.0):
    return f'<spectrum type="rgb" name="{name}" rgb="{vec(rgb)}" gamma="{gamma}"/>'


def uniform_spectrum(name, value):
    return f'<spectrum type="uniform" name="{name}" value="{value}"/>'


def lambertian(name, albedo=1.0, emission=None):
    """A generic material with a Lambertian BSDF. `albedo` is a number or
    an RGB triple (an "rgb" spectrum, gamma 1). `emission` (optional) is the
    element text of a spectrum named "base": the surface then also emits
    that spectral radiance from its front side."""
    if isinstance(albedo, (int, float)):
        diffuse = f'<filtershader type="constant" name="diffuse" value="{albedo}"/>'
    else:
        diffuse = (f'<filtershader type="uniform" name="diffuse">{rgb_spectrum("spectrum", albedo)}'
                   '</filtershader>')
    return f'<material type="generic" name="{name}">{diffuse}{emitter(emission) if emission else ""}</material>'


def emitter(base):
    """A Lambertian emitter whose spectral radiance is the spectrum `base`
    (element text of a spectrum named "base")."""
    return (f'<emitter type="lambertian" name="emitter" metric="basespectrum" quantity="specrad" '
            f'multiplier="1">{base}</emitter>')


def black_emitter(name, base):
    """A material that emits `base` from its front side and reflects
    nothing."""
    return (f'<material type="generic" name="{name}"><bsdf type="black" name="bsdf"/>{emitter(base)}'
            '</material>')


def sphere(name, radius, material=None, reverse=False):
    attrs = f' material="{material}"' if material else ""
    if reverse:
        attrs += ' reverse="true"'
    return f'<geometry type="sphere" name="{name}" radius="{radius}"{attrs}/>'


def mesh(name, vertices, triangles, normals=None, material_ids=None, material=None, children=""):
    """A triangle mesh: `vertices` a list of points, `triangles` index
    triples, `normals` one per vertex (face normals by winding when absent),
    `material_ids` one material index per triangle; `children` further
    element text of the geometry (a material element, layer references)."""
    attrs = f' material="{material}"' if material else ""
    data = f"<vertices>{' '.join(vec(v) for v in vertices)}</vertices>"
    if normals is not None:
        data += f"<normals>{' '.join(vec(n) for n in normals)}</normals>"
    ids = material_ids if material_ids is not None else [None] * len(triangles)
    records = " ".join(f"{a} {b} {c}" + ("" if m is None else f" {int(m)}") for (a, b, c), m in zip(triangles, ids))
    data += f'<tris type="{"v" if material_ids is None else "vm"}">{records}</tris>'
    return f'<geometry type="mesh" name="{name}"{attrs}>{children}<data>{data}</data></geometry>'


def quad(name, corners, material=None, material_ids=None, children=""):
    """Two triangles over four corners given in order around the quad. Its
    front side (the side its normal points to, the side an emitter emits
    from) is the one from which the corners turn counter-clockwise."""
    p = [np.asarray(c, dtype=np.float64) for c in corners]
    n = np.cross(p[1] - p[0], p[2] - p[0])
    n /= np.linalg.norm(n)
    return mesh(name, corners, [(0, 1, 2), (0, 2, 3)], normals=[n] * 4, material_ids=material_ids,
                material=material, children=children)


def instance(geometry, material=None, translate=None, scale=None, children=""):
    attrs = f' material="{material}"' if material else ""
    transforms = ""
    if scale is not None:
        transforms += f'<transform type="scale" values="{scale}"/>'
    if translate is not None:
        transforms += f'<transform type="translate" values="{vec(translate)}"/>'
    return f'<instance geometry="{geometry}"{attrs}>{transforms}{children}</instance>'


def setup(name="main", instrument="cam", environment="sky", width=8, height=8, tracer="path", depth=8,
          metropolis=False, extra=""):
    """A setup over the instrument and environment of those names.
    `tracer` "path" (the path tracer) or "bidir" (the bidirectional
    tracer, light paths up to `depth` vertices); `depth` bounds the eye
    path's scattering vertices."""
    light = 1 if tracer == "path" else depth
    env = f'<environment type="linked" name="environment" target="{environment}"/>' if environment else ""
    return (f'<setup type="default" name="{name}" xresolution="{width}" yresolution="{height}" '
            f'halttime="600" haltspp="1000000" lightpathdepth="{light}" backpathdepth="{depth + 1}" '
            f'metropolis="{"true" if metropolis else "false"}" {extra}>'
            f'<instrument type="linked" name="instrument" target="{instrument}"/>{env}</setup>')


def importing(path, prefix=None):
    attrs = f' prefix="{prefix}"' if prefix else ""
    return f'<import path="{pathlib.Path(path).resolve()}"{attrs}/>'


def sample(name):
    """The path of a sample document of examples/."""
    return EXAMPLES / name


def write_png(path, codes, bits=8):
    """An RGB PNG of integer samples `codes` (height x width x 3, 0 .. 2^bits
    - 1), written as they are (they are sRGB-encoded values)."""
    a = np.asarray(codes, dtype=">u2" if bits == 16 else np.uint8)
    h, w, _ = a.shape
    raw = b"".join(b"\x00" + a[y].tobytes() for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", w, h, bits, 2, 0, 0, 0)
    pathlib.Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
                                   + chunk(b"IEND", b""))


def rgbe(rgb):
    """The four RGBE bytes of a linear RGB triple."""
    top = max(rgb)
    if top < 1e-32:
        return bytes(4)
    mantissa, exponent = math.frexp(top)
    scale = mantissa * 256.0 / top
    return bytes([int(c * scale) for c in rgb] + [exponent + 128])


def write_hdr(path, pixels):
    """A Radiance picture (flat RGBE scan lines) of linear RGB `pixels`
    (height x width x 3)."""
    h, w = len(pixels), len(pixels[0])
    data = b"".join(rgbe(p) for row in pixels for p in row)
    pathlib.Path(path).write_bytes(f"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y {h} +X {w}\n".encode() + data)


def file_image(path):
    return f'<image type="file" name="image" path="{pathlib.Path(path).resolve()}"/>'


def inline_rgb32f(rgb):
    """A 1 x 1 float picture written in the document."""
    return f'<image type="inline" name="image" format="rgb32f" width="1" height="1">{vec(rgb)}</image>'


# ---------------------------------------------------------------------------
# Rendering


class RenderFailed(AssertionError):
    pass


class Result:
    """An owned copy of a final result and what the rendering logged."""

    def __init__(self, raw, messages, renderer_messages=()):
        self.raw = raw
        self.messages = messages
        # (node, text, type) of the renderer's own message callback.
        self.renderer_messages = list(renderer_messages)

    @property
    def spp(self):
        return self.raw.SPP()

    def pixels(self, quantity=gable.Raw.quantity.SceneRadiance):
        """(width, height, channels) float32 array of a light quantity."""
        return self.raw.pixels(quantity)

    def channel(self, name, quantity=gable.Raw.quantity.SceneRadiance):
        index = self.raw.channelIndex(name)
        count = self.raw.channelCount()
        # Only an index of a channel the result holds picks one: a name the
        # result lacks gets the channel count (one past the last), and a
        # negative index would count from the last channel.
        if not 0 <= index < count:
            raise KeyError(f"no channel {name!r} (index {index} of {count} channels); channels are "
                           f"{[self.raw.channelName(i) for i in range(count)]}")
        return self.pixels(quantity)[:, :, index]

    def errors(self):
        return [m for m, kind in self.messages if kind in (gable.messageType.Error, gable.messageType.Critcal)]


_messages_lock = threading.Lock()
_messages = []


def _on_message(text, kind):
    with _messages_lock:
        _messages.append((text, kind))


def settled_messages(ready, timeout=20.0, quiet=0.3):
    """The (text, type) messages heard so far, once `ready(messages)` holds
    and the engine's log thread has been quiet for `quiet` seconds (or at the
    timeout): it delivers them a moment after they are logged, one after
    another, so a warning can arrive before the error that says why."""
    deadline = time.monotonic() + timeout
    with _messages_lock:
        messages = list(_messages)
    quiet_since = time.monotonic()
    while time.monotonic() < deadline:
        if ready(messages) and time.monotonic() - quiet_since >= quiet:
            break
        time.sleep(0.02)
        with _messages_lock:
            if len(_messages) != len(messages):
                quiet_since = time.monotonic()
            messages = list(_messages)
    return messages


# The render threads of `render` and `render_c` unless a test names others.
# The client checks a halt by samples per pixel once a second, so a small
# image asked for a few hundred samples per pixel renders for a second
# whatever the count, and a second thread only doubles the samples past the
# count (tens of thousands a pixel on the small scenes here) and the
# processor time; one thread leaves that processor to the other test files
# that run beside it.
DEFAULT_THREADS = 1


# How often `render` asks for the intermediate result while it waits.
POLL_SECONDS = 0.05


# Whether `render` stops a rendering as soon as it holds the samples asked
# for. The halt condition is checked once a second, so a small rendering
# asked for a few hundred samples per pixel goes on for a second and holds
# thousands; a test module whose bounds count only on the samples it asks
# for says so with a module-level RENDERS_STOP_AT_COUNT = True
# (tests/e2e/conftest.py sets this for each module's tests), and its small
# renderings then end within a fraction of a second, in the sanitizer
# build's quick mode too (whose counts those modules set for its one slow
# thread, not for the samples a second of it gives).
STOP_AT_COUNT = False


def _wait_for_samples(renderer, done, samples, timeout, shown):
    """Waits up to `timeout` for the rendering to end (`done`); under
    STOP_AT_COUNT, stops it as soon as an intermediate result (`shown`, the
    samples per pixel the update callback last saw) holds `samples`. The
    render nodes hand their samples over a tenth of a second into the
    rendering and then every half second or more, so a rendering of a few
    samples ends at the first hand-over. A stopped rendering's final result
    holds every sample of that intermediate one and the whole runs its
    threads were in, so never fewer than asked; one that its halt condition
    ends first ends as before. Returns whether it ended."""
    deadline = time.monotonic() + timeout
    watch = STOP_AT_COUNT and samples > 0
    while not done.wait(POLL_SECONDS if watch else 1.0):
        if time.monotonic() > deadline:
            return False
        if watch:
            renderer.updateRaw()
            if shown[0] >= samples:
                renderer.stop()
                watch = False
    return True


@contextlib.contextmanager
def holding_render_lock(doc):
    """A rendering of `doc` (bytes) on one thread that holds the machine-wide
    render lock from the start of the block (once other test processes let
    it have the lock) until the block ends or `holder.stop()` is called in
    it; the holding renderer is the block's value."""
    holder = gable.Renderer()
    holder.setParameter("num_threads", 1)
    holder.addLocalNode()
    holder.setHaltCondition(120, 0, gable.Renderer.halt_cond.stops)
    done = threading.Event()
    holder.onChange(lambda state: done.set() if state == gable.Renderer.idle else None)
    deadline = time.monotonic() + 180.0
    while not holder.startData(doc, len(doc)):  # other test processes may hold the lock a while
        assert time.monotonic() < deadline, "the render lock stayed taken"
        time.sleep(0.2)
    try:
        yield holder
    finally:
        holder.stop()
        assert done.wait(60.0), "the holding rendering did not end"


def render(doc, samples, threads=DEFAULT_THREADS, time_limit=300.0, parameters=None):
    """Renders the document (text) until every pixel has at least `samples`
    samples; returns a Result, or raises RenderFailed with the engine's
    messages when the rendering gives no result. `parameters` are further
    renderer parameters (name: text), such as "output_file_name"."""
    gable.onMessage(_on_message)
    with _messages_lock:
        _messages.clear()
    renderer = gable.Renderer()
    done = threading.Event()
    kept, renderer_messages = [], []
    shown = [0.0]  # samples per pixel of the last intermediate result
    renderer.onChange(lambda state: done.set() if state == gable.Renderer.idle else None)
    renderer.onFinish(lambda raw: kept.append(raw.copy()))
    renderer.onMessage(lambda node, text, kind: renderer_messages.append((node, text, kind)))
    if STOP_AT_COUNT:
        renderer.onUpdate(lambda raw: shown.__setitem__(0, raw.SPP()))
    renderer.setParameter("num_threads", render_threads(threads))
    if "seed" not in (parameters or {}):
        seed_renderer(renderer)
    for name, value in (parameters or {}).items():
        renderer.setParameter(name, value)
    renderer.addLocalNode()
    renderer.setHaltCondition(time_limit, samples, gable.Renderer.halt_cond.stops)
    data = doc.encode()
    # Other test processes may hold the machine-wide render lock a while.
    deadline = time.monotonic() + 180.0
    while not renderer.startData(data, len(data)):
        # Messages arrive on the engine's log thread, a moment after the
        # refusal. Only a taken render lock is worth waiting for; any other
        # refusal (no document, a bad parameter) is the answer.
        time.sleep(0.2)
        with _messages_lock:
            refused = [m for m, kind in _messages if kind >= gable.messageType.Error]
            _messages.clear()
        if refused and not any("already running" in m for m in refused):
            raise RenderFailed("the rendering did not start:\n" + "".join(refused))
        if time.monotonic() > deadline:
            raise RenderFailed("the render lock stayed taken")
    if not _wait_for_samples(renderer, done, samples, time_limit + 60.0, shown):
        renderer.stop()
        raise RenderFailed("the rendering did not end")
    with _messages_lock:
        messages = list(_messages)
    result = Result(kept[0], messages, renderer_messages) if kept else None
    if result is None or not result.raw.isValid() or result.raw.channelCount() == 0:
        # A busy machine can hold the log thread back past the end of the
        # rendering: the reason is waited for, and the rest with it.
        messages = settled_messages(lambda heard: any(kind >= gable.messageType.Error for _, kind in heard))
        errors = [m for m, kind in messages if kind >= gable.messageType.Warning]
        raise RenderFailed("the rendering gave no result:\n" + "".join(errors))
    return result


class _CResult:
    """A result copied out of the C API: channel names and the pixels of one
    light quantity, (width, height, channels)."""

    def __init__(self, names, pixels, spp):
        self.names = names
        self._pixels = pixels
        self.spp = spp

    def pixels(self, quantity=None):
        return self._pixels

    def channel(self, name, quantity=None):
        return self._pixels[:, :, self.names.index(name)]


_c_library = None


def c_library():
    """The engine library named by GABLE_LIBRARY, its functions typed."""
    global _c_library
    if _c_library is None:
        lib = ctypes.CDLL(os.environ["GABLE_LIBRARY"])
        P, I, D, S = ctypes.c_void_p, ctypes.c_int, ctypes.c_double, ctypes.c_char_p
        signatures = {
            "gableGlobalInitialize": (ctypes.c_bool, [ctypes.c_bool, S]),
            "gableRendererCreate": (P, []),
            "gableRendererRelease": (None, [ctypes.POINTER(P)]),
            "gableRendererSetParameterInt": (None, [P, S, I]),
            "gableRendererSetStateChangedCallback": (None, [P, P, P]),
            "gableRendererSetFinishedCallback": (None, [P, P, P]),
            "gableRendererSetMessageCallback": (None, [P, P, P]),
            "gableRendererSetUpdateCallback": (None, [P, P, P]),
            "gableRendererUpdateRaw": (None, [P]),
            "gableRendererAddLocalNode": (None, [P]),
            "gableRendererSetHaltCondition": (None, [P, D, D, I]),
            "gableRendererStartData": (ctypes.c_bool, [P, S, ctypes.c_uint]),
            "gableRendererStart": (ctypes.c_bool, [P, S]),
            "gableGlobalSetWorkdir": (None, [S]),
            "gableRendererStop": (None, [P]),
            "gableRawCopy": (P, [P]),
            "gableRawRelease": (None, [ctypes.POINTER(P)]),
            "gableRawWidth": (I, [P]),
            "gableRawHeight": (I, [P]),
            "gableRawSPP": (D, [P]),
            "gableRawChannelCount": (I, [P]),
            "gableRawChannelName": (S, [P, I]),
            "gableRawGetQuantityID": (I, [S]),
            "gableRawGetLightQuantity": (D, [P, I, I, I, I]),
            "gableRawGetQuantityCount": (I, [P]),
            "gableRawGetQuantity": (I, [P, I]),
            "gableRawGetInstrument": (ctypes.c_bool, [P, P, P]),
            "gableRawReadLyraw": (P, [S]),
            "gableRawAdd": (ctypes.c_bool, [P, P]),
            "gableRawGetImage8bitInfo": (ctypes.c_bool, [P] + [ctypes.POINTER(I)] * 4),
            "gableRawGetImage8bit": (ctypes.c_bool, [P, P]),
            "gableRawGetOutputJsonResult": (ctypes.c_bool, [P, ctypes.POINTER(P), ctypes.POINTER(ctypes.c_size_t)]),
            "gableRawGetUGR": (D, [P, I, I, I, I]),
            "gableRawFilter": (ctypes.c_bool, [P, ctypes.c_bool]),
            "gableRawReadOpenExr": (P, [S]),
            "gableRawSetOutput": (ctypes.c_bool, [P, S, ctypes.c_size_t]),
            "gableRendererSetParameter": (None, [P, S, S]),
            "gableRendererAddRemoteNode": (None, [P]),
            "gableServerCreate": (P, []),
            "gableServerRelease": (None, [ctypes.POINTER(P)]),
            "gableServerOpenBlocking": (ctypes.c_ushort, [P, ctypes.c_ushort]),
            "gableServerCloseBlocking": (None, [P]),
            "gableServerSetParameter": (None, [P, S, S]),
            "gableServerSetBusyChangedCallback": (None, [P, P, P]),
        }
        for name, (result, arguments) in signatures.items():
            function = getattr(lib, name)
            function.restype = result
            function.argtypes = arguments
        if not lib.gableGlobalInitialize(False, None):
            raise RenderFailed("gableGlobalInitialize failed")
        _c_library = lib
    return _c_library


_STATE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int)
_RAW = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)
_MESSAGE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int)


def render_c(doc, samples, threads=DEFAULT_THREADS, time_limit=300.0, quantity="sceneradiance", inspect=None, channels=None,
             remote_host=None):
    """As `render`, through the engine's C API: returns the channel names
    and pixels of `quantity` of the final result (of the channels named in
    `channels` only, when given). `inspect(lib, raw)`, when given, is called
    with the library and the final result's handle before the result is
    released; its answer is the returned result's `inspected`. With
    `remote_host` ("address:port") the render server there renders in place
    of a local node."""
    lib = c_library()
    renderer = ctypes.c_void_p(lib.gableRendererCreate())
    done = threading.Event()
    kept, messages = [], []

    def on_state(user, state):
        if state == 0:
            done.set()

    def on_finish(user, raw):
        kept.append(ctypes.c_void_p(lib.gableRawCopy(raw)))

    def on_message(user, node, text, kind):
        messages.append(((text or b"").decode(errors="replace"), kind))

    callbacks = (_STATE(on_state), _RAW(on_finish), _MESSAGE(on_message))  # kept alive until released
    lib.gableRendererSetStateChangedCallback(renderer, None, ctypes.cast(callbacks[0], ctypes.c_void_p))
    lib.gableRendererSetFinishedCallback(renderer, None, ctypes.cast(callbacks[1], ctypes.c_void_p))
    lib.gableRendererSetMessageCallback(renderer, None, ctypes.cast(callbacks[2], ctypes.c_void_p))
    lib.gableRendererSetParameterInt(renderer, b"num_threads", render_threads(threads))
    seed_renderer_c(lib, renderer)
    if remote_host is None:
        lib.gableRendererAddLocalNode(renderer)
    else:
        lib.gableRendererSetParameter(renderer, b"remote_host", remote_host.encode())
        lib.gableRendererAddRemoteNode(renderer)
    lib.gableRendererSetHaltCondition(renderer, time_limit, samples, 1)
    data = doc.encode()
    try:
        deadline = time.monotonic() + 180.0
        while not lib.gableRendererStartData(renderer, data, len(data)):
            if time.monotonic() > deadline:
                raise RenderFailed("the render lock stayed taken")
            time.sleep(0.2)
            messages.clear()
        if not done.wait(time_limit + 60.0):
            lib.gableRendererStop(renderer)
            raise RenderFailed("the rendering did not end")
        if not kept or lib.gableRawChannelCount(kept[0]) == 0:
            errors = [m for m, kind in messages if kind >= int(gable.messageType.Warning)]
            raise RenderFailed("the rendering gave no result:\n" + "".join(errors))
        raw = kept[0]
        w, h, n = lib.gableRawWidth(raw), lib.gableRawHeight(raw), lib.gableRawChannelCount(raw)
        q = lib.gableRawGetQuantityID(quantity.encode())
        names = [lib.gableRawChannelName(raw, c).decode() for c in range(n)]
        kept_channels = [c for c in range(n) if channels is None or names[c] in channels]
        pixels = np.array([[[lib.gableRawGetLightQuantity(raw, c, x, y, q) for c in kept_channels]
                            for y in range(h)] for x in range(w)], dtype=np.float64)
        names = [names[c] for c in kept_channels]
        result = _CResult(names, pixels, lib.gableRawSPP(raw))
        result.messages = messages
        if inspect is not None:
            result.inspected = inspect(lib, raw)
        return result
    finally:
        for raw in kept:
            lib.gableRawRelease(ctypes.byref(raw))
        lib.gableRendererRelease(ctypes.byref(renderer))


# ---------------------------------------------------------------------------
# Statistics


def mean_and_error(values):
    """Mean of independent estimates and the standard error of that mean."""
    v = np.asarray(values, dtype=np.float64).ravel()
    return float(v.mean()), float(v.std(ddof=1) / math.sqrt(v.size))


def block_means(image, block):
    """Means of the block x block tiles of a (width, height) image: with
    every pixel estimating the same value, the tiles are independent
    estimates whose spread bounds the error of their mean."""
    w, h = image.shape[:2]
    w, h = w - w % block, h - h % block
    tiles = image[:w, :h].reshape(w // block, block, h // block, block)
    return tiles.mean(axis=(1, 3)).ravel()


@functools.lru_cache(maxsize=None)
def student_factor(dof, sigmas):
    """The bound that a Student-t variable of `dof` degrees of freedom
    exceeds in magnitude with the probability a normal variable exceeds
    `sigmas` sigma: the `sigmas`-sigma test when sigma itself is estimated
    from dof + 1 values (4 normal sigmas on an error read off 16 values
    break one time in 860, not one in 16000)."""
    target = math.erfc(sigmas / math.sqrt(2.0)) / 2.0
    c = math.exp(math.lgamma((dof + 1) / 2) - math.lgamma(dof / 2)) / math.sqrt(dof * math.pi)

    def tail(x):  # P(T > x) by Simpson's rule in u = 1 / (1 + t)
        n = 4000
        a, b = 1e-9, 1.0 / (1.0 + x)
        h = (b - a) / n
        total = 0.0
        for k in range(n + 1):
            u = a + k * h
            t = 1.0 / u - 1.0
            f = c * (1.0 + t * t / dof) ** (-(dof + 1) / 2) / (u * u)
            total += f * (1 if k in (0, n) else 4 if k % 2 else 2)
        return total * h / 3.0

    lo, hi = 2.0, 1000.0
    for _ in range(60):
        mid = 0.5 * (lo + hi)
        lo, hi = (mid, hi) if tail(mid) > target else (lo, mid)
    return 0.5 * (lo + hi)


def expect_within_sigma(values, expected, sigmas=4.0, label="", floor=1e-6, student=True):
    """Asserts that the mean of independent estimates lies within `sigmas`
    standard errors of the expected value (4 by default: a check that every
    CI run makes must not fail by chance one run in a few hundred), taken
    at the Student factor of their count (the error is read off them), or
    within `floor` of it relatively (for estimates that agree more closely
    with one another than they are independent); returns (mean, error).
    `student=False` keeps the normal factor, for values whose spread is no
    error of their mean (pixels that share one sampling error), where the
    floor carries the bound."""
    mean, error = mean_and_error(values)
    factor = student_factor(np.size(values) - 1, sigmas) if student and np.size(values) > 1 else sigmas
    bound = factor * error + floor * abs(expected)
    margins.record(abs(mean - expected), bound, f"t{sigmas:g}/{np.size(values)}" if student else f"normal{sigmas:g}",
                   np.ravel(values) if student else None, expected)
    assert abs(mean - expected) <= bound, (
        f"{label}: {mean:.6g} is {abs(mean - expected) / max(error, 1e-300):.2f} standard errors "
        f"({error:.3g}, bound {factor:.3g} of them) from {expected:.6g}")
    return mean, error


# ---------------------------------------------------------------------------
# Colour


def _chromaticity_column(x, y):
    return np.array([x / y, 1.0, (1.0 - x - y) / y])


def _srgb_to_xyz():
    primaries = np.array([_chromaticity_column(0.64, 0.33), _chromaticity_column(0.30, 0.60),
                          _chromaticity_column(0.15, 0.06)]).T
    white = _chromaticity_column(0.3127, 0.3290)
    return primaries * np.linalg.solve(primaries, white)


SRGB_TO_XYZ = _srgb_to_xyz()
XYZ_TO_SRGB = np.linalg.inv(SRGB_TO_XYZ)


def srgb_encode(linear):
    """The exact sRGB transfer of linear values (clamped to [0, 1])."""
    x = np.clip(np.asarray(linear, dtype=np.float64), 0, 1)
    return np.where(x <= 0.0031308, 12.92 * x, 1.055 * x ** (1 / 2.4) - 0.055)


def reinhard_factor(Y, stops=1.0, strength=0.8):
    """The global Reinhard tone curve's factor at luminance Y (defaults: the
    filter's)."""
    W2 = (2.0 ** stops) ** 2
    e = 1.01 / (strength + 0.01)
    A, B = (0.18 / W2) ** e, 0.18 ** e
    k = ((1 - A) / (1 - B)) ** strength
    with np.errstate(divide="ignore"):
        return ((k ** e + (Y / W2) ** e) / (1 + (k * Y) ** e)) ** strength


def xyz_to_linear_srgb(xyz):
    """Linear sRGB (D65 white, Y of the white = 1) of XYZ values in the last
    axis."""
    return np.asarray(xyz, dtype=np.float64) @ XYZ_TO_SRGB.T
