"""The sample scenes rendered through the engine's C API (the library the
host programs link), not the Python module: the white furnace reads the
sky's radiance 1 and the irradiance plane pi, so does a ball of a medium
that scatters (a sum of phase functions, one of them tabulated) and absorbs
nothing, a phase table of nothing fails with a message, a pixel pick names what lies
under a pixel, and a C program built against the public header renders the
Cornell box and may leave while a rendering runs."""

import ctypes
import math
import os
import shutil
import subprocess
import threading
import time

import numpy as np
import pytest

import binarydoc
import scenedoc as sd
from lyric import gable


def test_white_furnace_through_the_c_api():
    doc = sd.document(sd.importing(sd.sample("white_furnace.lyxml")), setup="bidir")
    result = sd.render_c(doc, sd.spp(16))
    sd.expect_within_sigma(sd.block_means(result.pixels()[:, :, 0], 8), 1.0, label="furnace")


def test_irradiance_plane_through_the_c_api():
    doc = sd.document(sd.importing(sd.sample("irradiance_plane.lyxml")), setup="main")
    result = sd.render_c(doc, sd.spp(64), quantity="sensorirradiance")
    sd.expect_within_sigma(sd.block_means(result.pixels()[:, :, 0], 4), math.pi, label="irradiance")


def scattering_ball(phase):
    """A ball of radius 1 filled with a medium of that phase function (and
    no absorption) in a uniform sky of radiance 1, seen from above by a
    16 x 16 orthographic view that it fills."""
    medium = ('<medium type="simple" name="m"><dielectricfunc type="na" name="dielectricfunc">'
              f'{sd.uniform_spectrum("n", 1.0)}{sd.uniform_spectrum("a", 0.0)}</dielectricfunc>{phase}</medium>')
    wall = ('<material type="generic" name="wall"><bsdf type="refractive" name="bsdf"/>'
            '<medium type="linked" name="bulk" target="m"/></material>')
    view = ('<instrument type="orthocam" name="cam" pos="0 0 5" forwards="0 0 -1" up="0 1 0" width="1.2" '
            'height="1.2"><sensor type="energy" name="sensor"/></instrument>')
    return sd.document(medium, wall, sd.sphere("ball", 1.0), sd.instance("ball", material="wall"), view,
                       sd.uniform_sky(), sd.setup(width=16, height=16, depth=64), setup="main")


def test_a_scattering_ball_through_the_c_api_reads_the_sky():
    """Light that enters a ball of a medium that scatters and does not
    absorb (a tabulated phase function summed with an isotropic one) leaves
    it again: the view reads the sky's radiance 1."""
    forward = " ".join(f"{t} {v!r} {v!r}" for t in range(0, 181, 5)
                       for v in [(1 + 0.8 * math.cos(math.radians(t))) / (4 * math.pi)])
    phase = ('<scattering type="additive" name="scattering">'
             f'<scattering type="isotropic" name="scattering0">{sd.uniform_spectrum("density", 0.4)}</scattering>'
             f'<scattering type="tabulated" name="scattering1">{sd.uniform_spectrum("density", 0.8)}'
             f'<avspectrum type="table" name="phasefunc" numwl="2" interp="angle">3e-7 9e-7 {forward}</avspectrum>'
             '</scattering></scattering>')
    result = sd.render_c(scattering_ball(phase), sd.spp(64))
    sd.expect_within_sigma(sd.block_means(result.pixels()[:, :, 0], 4), 1.0, label="scattering ball")


def test_a_phase_function_of_nothing_fails_through_the_c_api_with_a_message():
    """A tabulated phase function left at its table of zeros: the rendering
    gives no result, and the message callback tells why."""
    phase = f'<scattering type="tabulated" name="scattering">{sd.uniform_spectrum("density", 0.4)}</scattering>'
    with pytest.raises(sd.RenderFailed, match="Negative values for phase function"):
        sd.render_c(scattering_ball(phase), sd.spp(4), time_limit=60.0)


_BUSY = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_bool)


def test_white_furnace_through_a_render_server_of_the_c_api():
    """A host makes a render server through the C API and renders the
    furnace with a remote node on it: the sky's radiance 1 in every pixel,
    the server busy while it served and free again after."""
    lib = sd.c_library()
    busy = []
    on_busy = _BUSY(lambda user, state: busy.append(state))
    server = ctypes.c_void_p(lib.gableServerCreate())
    try:
        lib.gableServerSetParameter(server, b"num_threads", b"2")
        lib.gableServerSetBusyChangedCallback(server, None, ctypes.cast(on_busy, ctypes.c_void_p))
        port = lib.gableServerOpenBlocking(server, 0)
        assert port != 0
        doc = sd.document(sd.importing(sd.sample("white_furnace.lyxml")),
                          sd.setup("net", "camera", "sky", 32, 32, depth=100), setup="net")
        result = sd.render_c(doc, sd.spp(64), remote_host=f"127.0.0.1:{port}")
        sd.expect_within_sigma(sd.block_means(result.pixels()[:, :, 0], 8), 1.0, label="served furnace",
                               floor=1e-3)
        deadline = time.monotonic() + 15
        while len(busy) < 2:
            assert time.monotonic() < deadline, busy
            time.sleep(0.05)
        assert busy[:2] == [True, False]
        lib.gableServerCloseBlocking(server)
    finally:
        lib.gableServerSetBusyChangedCallback(server, None, None)
        lib.gableServerRelease(ctypes.byref(server))


_PICKED = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(ctypes.c_ubyte), ctypes.c_size_t)


def _picks(doc, nodes, paused, pixels):
    """Starts `doc` on `nodes` ("local", or "remote" for a render server of
    this process), pauses it when asked, and picks `pixels` ((x, y,
    reference) each) at once, while the scene still loads; the answers,
    read."""
    lib = sd.c_library()
    P = ctypes.c_void_p
    lib.gableRendererSetParameter.argtypes = [P, ctypes.c_char_p, ctypes.c_char_p]
    lib.gableRendererAddRemoteNode.argtypes = [P]
    lib.gableRendererSetPixelPickedCallback.argtypes = [P, P, P]
    lib.gableRendererPixelPick.argtypes = [P, ctypes.c_int, ctypes.c_int, ctypes.c_uint64]
    lib.gableRendererTogglePause.argtypes = [P, ctypes.c_bool]
    lib.gableRendererTogglePause.restype = ctypes.c_bool
    renderer = P(lib.gableRendererCreate())
    states, answers = [], []
    changed, answered = threading.Event(), threading.Event()

    def on_state(user, state):
        states.append(state)
        changed.set()

    def on_pick(user, data, size):
        answers.append(bytes(data[:size]))
        if len(answers) == len(pixels):
            answered.set()

    def wait_state(state, since=0):
        deadline = time.monotonic() + 60.0
        while state not in states[since:]:
            assert time.monotonic() < deadline, f"no state {state}; states {states}"
            changed.wait(0.1)
            changed.clear()

    callbacks = (sd._STATE(on_state), _PICKED(on_pick))
    lib.gableRendererSetStateChangedCallback(renderer, None, ctypes.cast(callbacks[0], P))
    lib.gableRendererSetPixelPickedCallback(renderer, None, ctypes.cast(callbacks[1], P))
    lib.gableRendererSetParameterInt(renderer, b"num_threads", 1)
    server = None
    for kind in nodes:
        if kind == "local":
            lib.gableRendererAddLocalNode(renderer)
            continue
        if server is None:
            server = gable.Server()
            server.setParameter("num_threads", "1")
            port = server.open(0)
            assert port != 0
        lib.gableRendererSetParameter(renderer, b"remote_host", f"127.0.0.1:{port}".encode())
        lib.gableRendererAddRemoteNode(renderer)
    lib.gableRendererSetHaltCondition(renderer, 600.0, 1e9, 1)
    data = doc.encode()
    try:
        deadline = time.monotonic() + 180.0
        while not lib.gableRendererStartData(renderer, data, len(data)):
            assert time.monotonic() < deadline, "the render lock stayed taken"
            time.sleep(0.2)
        wait_state(1)  # running
        if paused:
            assert lib.gableRendererTogglePause(renderer, True)
            wait_state(2)
        for x, y, reference in pixels:
            lib.gableRendererPixelPick(renderer, x, y, reference)
        answered.wait(30.0)
        stopped_at = len(states)
        lib.gableRendererStop(renderer)
        wait_state(0, stopped_at)
    finally:
        lib.gableRendererRelease(ctypes.byref(renderer))
        if server is not None:
            server.close()
    return [binarydoc.read(a) for a in answers]


@pytest.mark.parametrize("nodes, paused", [
    (["local"], False), (["local"], True), (["local", "local"], False), (["local", "local"], True),
    (["remote"], False), (["remote", "local"], True)],
    ids=["one node", "one node, paused", "two nodes", "two nodes, paused", "a render server",
         "server and local, paused"])
def test_a_pixel_pick_names_every_surface_under_the_pixel(nodes, paused):
    # A ball of radius 0.5 three metres in front of the camera, a wall at
    # five; the image is 9 x 9, so pixel (4, 4) looks straight down the axis.
    doc = sd.document(
        sd.camera(), sd.uniform_sky(), sd.lambertian("ball", 0.5), sd.lambertian("wall", 0.5),
        sd.sphere("s", 0.5, material="ball"),
        sd.quad("q", [(-5, -5, -5), (5, -5, -5), (5, 5, -5), (-5, 5, -5)], material="wall"),
        sd.instance("s", translate=(0, 0, -3)), sd.instance("q"),
        sd.setup(width=9, height=9), setup="main")
    answers = _picks(doc, nodes, paused, [(4, 4, 2**40 + 5), (0, 0, 7)])
    assert len(answers) == 2, "a pick went unanswered"
    by_reference = {a[1]["ref"]: a for a in answers}
    centre, corner = by_reference[2**40 + 5], by_reference[7]
    assert centre[0] == "pixelpick" and (centre[1]["x"], centre[1]["y"]) == (4, 4)

    hits = [h[1] for h in centre[2]]
    # Into the ball, out of it (its back, the normal turned toward the ray), the wall.
    assert [(h["material"], h["geometry"], h["back"]) for h in hits] == [
        ("ball", "s", False), ("ball", "s", True), ("wall", "q", False)]
    for hit, distance, gnormal_z in zip(hits, (2.5, 3.5, 5.0), (1.0, -1.0, 1.0)):
        assert hit["distance"] == pytest.approx(distance, rel=1e-6)
        assert hit["worldpos"] == pytest.approx([0.0, 0.0, -distance], abs=1e-6)
        assert hit["normal"] == pytest.approx([0.0, 0.0, 1.0], abs=1e-6)
        assert hit["gnormal"] == pytest.approx([0.0, 0.0, gnormal_z], abs=1e-6)

    # The corner pixel's centre: half a pixel in from the sensor's corner
    # (36 x 27 mm, 50 mm focal length), met on the wall.
    x = (0.5 / 9 - 0.5) * 0.036 / 0.05 * 5.0
    y = (0.5 - 0.5 / 9) * 0.027 / 0.05 * 5.0
    (wall,) = [h[1] for h in corner[2]]
    assert wall["material"] == "wall"
    assert wall["worldpos"] == pytest.approx([x, y, -5.0], rel=1e-4)
    assert wall["distance"] == pytest.approx(math.sqrt(x * x + y * y + 25.0), rel=1e-5)


# A host program as a user writes it against api/gable.h: it renders the
# document it is given to its end and prints the mean X, Y and Z of two
# column ranges of rows 6 to 25, then starts the document again and
# returns from main once the first image of that rendering came, without
# stopping or releasing anything. Given a number of microseconds as well,
# it starts the document and returns from main that long after.
C_HOST = r"""
#define _DEFAULT_SOURCE
#include "gable.h"
#include <stdio.h>
#include <stdlib.h>
#include <stdatomic.h>
#include <unistd.h>

/* The callbacks run on the renderer's threads: the flags main waits on are
   atomic, and the result is read only after the flag that says it is set. */
static atomic_int state = -1, updates = 0, finished = 0;
static gable_raw_t result;
static void on_state(void* user, int s) { (void)user; state = s; }
static void on_finish(void* user, gable_raw_t raw) { (void)user; result = gableRawCopy(raw); finished = 1; }
static void on_update(void* user, gable_raw_t raw) { (void)user; (void)raw; updates++; }

static void means(int x0, int x1) {
    int q = gableRawGetQuantityID("sceneradiance");
    for (int c = 0; c < gableRawChannelCount(result); c++) {
        double sum = 0;
        for (int y = 6; y < 26; y++)
            for (int x = x0; x < x1; x++) sum += gableRawGetLightQuantity(result, c, x, y, q);
        printf(" %s %g", gableRawChannelName(result, c), sum / (20.0 * (x1 - x0)));
    }
    printf("\n");
}

int main(int argc, char** argv) {
    if (argc < 2 || !gableGlobalInitialize(false, "")) return 2;
    gable_renderer_t r = gableRendererCreate();
    gableRendererSetStateChangedCallback(r, NULL, on_state);
    gableRendererSetFinishedCallback(r, NULL, on_finish);
    gableRendererSetUpdateCallback(r, NULL, on_update);
    gableRendererSetParameterInt(r, "num_threads", 2);
    gableRendererAddLocalNode(r);
    gableRendererSetHaltCondition(r, 60, 64, 1);
    while (!gableRendererStart(r, argv[1])) sleep(1); /* another rendering may hold the machine */
    if (argc > 2) {
        usleep((useconds_t)atoi(argv[2]));
        return 0;
    }
    while (state != 0 || !finished) usleep(10000);
    printf("size %d %d spp %g\n", gableRawWidth(result), gableRawHeight(result), gableRawSPP(result));
    printf("left"); means(1, 5);
    printf("right"); means(27, 31);
    fflush(stdout);
    gableRawRelease(&result);
    gableRendererSetHaltCondition(r, 600, 0, 1);
    updates = 0;
    while (!gableRendererStart(r, argv[1])) sleep(1);
    while (updates == 0) usleep(10000);
    return 0;
}
"""


def build_host(folder, source):
    """The C program `source` compiled against the public header and linked
    with the engine library; its path."""
    library = os.environ["GABLE_LIBRARY"]
    (folder / "host.c").write_text(source)
    # The sanitizer build's library calls into a sanitizer runtime that the
    # tests' environment preloads (LD_PRELOAD, which the host inherits); the
    # program itself is built without one, except under the thread
    # sanitizer, which sees the host's atomics only when they are
    # instrumented too (the system compiler's runtime is the one preloaded).
    sanitize = ["-fsanitize=thread"] if "libtsan" in os.environ.get("LD_PRELOAD", "") else []
    built = subprocess.run(["cc", "-std=c11", "-Wall", "-Werror", *sanitize, f"-I{sd.ROOT / 'api'}",
                            "-o", str(folder / "host"), str(folder / "host.c"), library,
                            f"-Wl,-rpath,{os.path.dirname(library)}", "-Wl,--allow-shlib-undefined"],
                           capture_output=True, text=True)
    assert built.returncode == 0, built.stderr
    return folder / "host"


needs_cc = pytest.mark.skipif(shutil.which("cc") is None, reason="no C compiler")


@needs_cc
def test_a_c_program_renders_the_cornell_box_and_may_leave_while_it_renders(tmp_path):
    host = build_host(tmp_path, C_HOST)
    document = tmp_path / "box.lyxml"
    document.write_text(sd.document(sd.importing(sd.sample("cornell_box.lyxml")),
                                    sd.setup("e2e", "camera", "black", 32, 32, depth=8), setup="e2e"))
    # Leaving main while the threads render ran the engine's destructors
    # under them: the program died of a segmentation fault on its way out.
    for _ in range(3):
        done = subprocess.run([str(host), str(document)], capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, f"the host ended with {done.returncode}:\n{done.stderr[-3000:]}"
    lines = dict(line.split(" ", 1) for line in done.stdout.splitlines())
    size = lines["size"].split()
    assert size[:2] == ["32", "32"] and float(size[3]) > 64
    # The walls in linear sRGB: the left one red, the right one green.
    walls = {}
    for side in ("left", "right"):
        words = lines[side].split()
        xyz = {words[i]: float(words[i + 1]) for i in range(0, len(words), 2)}
        walls[side] = sd.xyz_to_linear_srgb(np.array([[xyz["X"], xyz["Y"], xyz["Z"]]]))[0]
    left, right = walls["left"], walls["right"]
    assert left[0] > 3 * left[1] > 0, left
    assert right[1] > 1.5 * right[0] > 0, right

    # Leaving main in the first milliseconds, while the scene loads, met
    # static tables the loading had built after the rendering started,
    # destroyed under it: about one run in three that left 1 to 2 ms after
    # the start (5 to 12 ms in the sanitizer build) died of a segmentation
    # fault or an abort. The delays spread from 0.5 to 15 ms, 6 % apart.
    # Leaving is a stop, not a failure: a start the renderer had not taken up
    # yet loaded its scene while the process exited and failed on a
    # half-built engine ("No setup defined ...", "the rendering failed").
    failures = ("No setup defined", "the rendering failed", "Scene initialization failed", "Skipping unknown element",
                "Error while importing")
    for delay in [0, 0, 0] + [round(500 * 1.06 ** k) for k in range(59)]:
        done = subprocess.run([str(host), str(document), str(delay)], capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, f"leaving {delay} us after the start ended with {done.returncode}:\n" \
                                     f"{done.stderr[-3000:]}"
        assert not any(text in done.stderr for text in failures), f"leaving {delay} us after the start:\n" \
                                                                  f"{done.stderr[-3000:]}"


# A host that lets its renderer go from one of the renderer's own callbacks
# (the state callback when the rendering has ended, or the finished one),
# then renders with a new renderer.
C_RELEASING_HOST = r"""
#define _DEFAULT_SOURCE
#include "gable.h"
#include <stdio.h>
#include <stdatomic.h>
#include <string.h>
#include <unistd.h>

static gable_renderer_t first, second;
static const char* where;
static atomic_int released = 0, second_state = -1;
static void on_state(void* user, int s) {
    (void)user;
    if (s == 0 && strcmp(where, "state") == 0) { gableRendererRelease(&first); released = 1; }
}
static void on_finish(void* user, gable_raw_t raw) {
    (void)user; (void)raw;
    if (strcmp(where, "finished") == 0) { gableRendererRelease(&first); released = 1; }
}
static void on_second(void* user, int s) { (void)user; second_state = s; }

static gable_renderer_t renderer(gable_renderer_state_callback_t state) {
    gable_renderer_t r = gableRendererCreate();
    gableRendererSetStateChangedCallback(r, NULL, state);
    gableRendererSetParameterInt(r, "num_threads", 1);
    gableRendererAddLocalNode(r);
    gableRendererSetHaltCondition(r, 1, 0, 1);
    return r;
}

int main(int argc, char** argv) {
    if (argc < 3 || !gableGlobalInitialize(false, "")) return 2;
    where = argv[2];
    first = renderer(on_state);
    gableRendererSetFinishedCallback(first, NULL, on_finish);
    while (!gableRendererStart(first, argv[1])) sleep(1);
    for (int i = 0; i < 3000 && !released; i++) usleep(10000);
    if (!released || first.ptr) return 3;
    second = renderer(on_second);
    while (!gableRendererStart(second, argv[1])) usleep(100000);
    for (int i = 0; i < 3000 && second_state != 0; i++) usleep(10000);
    if (second_state != 0) return 4;
    gableRendererRelease(&second);
    return 0;
}
"""


@needs_cc
@pytest.mark.parametrize("where", ["state", "finished"])
def test_a_c_program_may_release_its_renderer_from_a_callback(tmp_path, where):
    # The renderer's destruction joined the thread it was called on: the
    # process aborted (from the state callback) or its renderer hung for
    # twenty seconds (from the finished callback).
    host = build_host(tmp_path, C_RELEASING_HOST)
    document = tmp_path / "scene.lyxml"
    document.write_text(sd.document(sd.camera(), sd.uniform_sky(), sd.setup(width=4, height=3), setup="main"))
    started = time.monotonic()
    done = subprocess.run([str(host), str(document), where], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, f"the host ended with {done.returncode}:\n{done.stderr[-3000:]}"
    assert time.monotonic() - started < 15.0


_WRITE = ctypes.CFUNCTYPE(ctypes.c_bool, ctypes.c_void_p, ctypes.c_char)


def test_the_node_library_reads_back_every_node_the_engine_writes():
    """Each node class of the Python module with every value set (as the
    scene round trip of test_python_scene.py sets them), made into an engine
    node through the C API and written again by the engine: the node library
    reads that document back, to a node of the same class and name."""
    from test_python_scene import filled_node, node_classes
    lib = sd.c_library()
    P = ctypes.c_void_p
    lib.gableNodeCreate.restype, lib.gableNodeCreate.argtypes = P, [ctypes.c_char_p, ctypes.c_size_t]
    lib.gableNodeRelease.argtypes = [ctypes.POINTER(P)]
    lib.gableNodeSerialize.restype, lib.gableNodeSerialize.argtypes = ctypes.c_bool, [P, P, _WRITE]
    unread, made = [], 0
    for i, (label, cls) in enumerate(node_classes()):
        node = filled_node(cls, i)
        data = node.print().encode()
        handle = P(lib.gableNodeCreate(data, len(data)))
        if not handle.value:
            continue  # values the engine refuses on reading
        made += 1
        written = bytearray()
        keep = _WRITE(lambda _, c: written.extend(c) or True)
        try:
            assert lib.gableNodeSerialize(handle, None, keep), label
        finally:
            lib.gableNodeRelease(ctypes.byref(handle))
        back = gable.nodes.Scene("back")
        if not back.readBytes(bytes(written)) or len(back.findNodes(node.className(), name=node.name())) != 1:
            unread.append(f"{label}: {binarydoc.read(bytes(written))}")
    assert made > 150
    assert not unread, "\n".join(unread)
