"""What a host hears when a file the scene names asks for more than the
machine has: a picture of a kilobyte or two whose header declares a picture
of a hundred gigabytes is refused before its pixels are made, and the
rendering fails with the picture's name, its size and the memory there is,
instead of the process being ended by the system or rendering without it.
And what a host of a render server is told: "free" once the session has
ended, its thread and its descriptors closed, so that the next client is
served by a server with nothing of the last one left.

The documents render in a child process (a crash or a hang there fails the
case, not the session)."""

import os
import queue
import re
import struct
import subprocess
import sys
import threading
import time

import imagefiles
import scenedoc as sd
import test_failures as tf
import test_user_tour13 as tour

ERROR, FAILED, IDLE = tf.ERROR, tf.FAILED, tf.IDLE


def exr_declaring(width, height, channels):
    """A ZIP-compressed float OpenEXR file of `channels` spectral channels
    ("w400", ... with their wavelengths) whose data window declares width x
    height pixels, with a line offset table and no pixel data."""
    names = sorted(f"w{400 + 10 * k}" for k in range(channels))
    header = imagefiles.exr_header(names, width, height, compression=3,
                                   floats={n + ".wavelength": float(n[1:]) for n in names})
    blocks = (height + 15) // 16  # ZIP holds 16 scan lines a block
    first = len(header) + 8 * blocks
    return header + b"".join(struct.pack("<Q", first + 8 * k) for k in range(blocks))


def run_child(cases):
    request = [{"name": name, "data": doc.encode().hex(), "pattern": pattern, "parameters": {}}
               for name, (doc, pattern) in cases.items()]
    return tf.render_in_child(request, 300)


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


# A render server that, when it tells its host it is free, says how many
# threads and descriptors its process has at that moment; "usage" on its
# input asks for them at any time.
SERVER = r"""
import os, sys
from lyric import gable
def usage():
    return len(os.listdir("/proc/self/task")), len(os.listdir("/proc/self/fd"))
server = gable.Server()
server.setParameter("num_threads", "1")
server.onBusyStateChange(lambda busy: print("busy" if busy else "free %d %d" % usage(), flush=True))
print("port", server.open(0), flush=True)
for line in sys.stdin:
    print("usage %d %d" % usage(), flush=True)
"""


def test_a_server_is_free_once_its_session_has_closed_and_serves_the_next_client_at_once():
    server = subprocess.Popen([sys.executable, "-c", SERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(line.split()) for line in server.stdout], daemon=True).start()

    def expect(word):
        deadline = time.monotonic() + tour.WAIT
        while True:
            words = lines.get(timeout=max(0.1, deadline - time.monotonic()))
            if words[0] == word:
                return words

    def usage():
        server.stdin.write("usage\n")
        server.stdin.flush()
        return tuple(int(w) for w in expect("usage")[1:])

    def render():
        run = tour.Run([host], local=False).start(tour.furnace(8), spp=16).wait()
        assert not run.failed and run.raw.SPP() >= 16, run.messages
        expect("busy")
        return tuple(int(w) for w in expect("free")[1:])

    try:
        host = f"127.0.0.1:{int(expect('port')[1])}"
        # The first rendering starts what the process keeps between
        # renderings; once it has settled, the server's own count.
        render()
        deadline, settled = time.monotonic() + tour.WAIT, [usage()]
        while len(settled) < 3 or len(set(settled[-3:])) > 1:
            assert time.monotonic() < deadline, settled
            time.sleep(0.2)
            settled.append(usage())
        # Each client connects as soon as the last one was said to be free,
        # and is served; at each "free" the session's thread and its
        # descriptors (connection, event loop) are gone.
        at_free = [render() for _ in range(3)]
        assert all(counts == settled[-1] for counts in at_free), (settled[-1], at_free)
    finally:
        server.kill()
        server.wait(tour.WAIT)


# Threads that make and release renderers through the Python module while
# the main thread collects reference cycles, then ends the process (daemon
# threads may be inside a release, the interpreter lock given up, when it
# ends).
PYTHON_CHURN = r"""
import gc, sys, threading, time
from lyric import gable
made = [0]
def churn():
    while True:
        renderer = gable.Renderer()
        renderer.onChange(lambda state: None)
        made[0] += 1
        del renderer
for _ in range(4):
    threading.Thread(target=churn, daemon=True).start()
while made[0] < %(least)d:
    gc.collect()
    time.sleep(0.002)
print("made", made[0], flush=True)
sys.exit(0)
"""


def test_a_script_that_ends_while_its_threads_make_and_release_renderers_exits_cleanly():
    rounds = 3 if os.environ.get("GABLE_E2E_QUICK") == "1" else 8
    for round_ in range(rounds):
        child = subprocess.run([sys.executable, "-c", PYTHON_CHURN % {"least": 40 + 20 * round_}],
                               capture_output=True, text=True, timeout=120)
        assert child.returncode == 0, f"round {round_}: status {child.returncode}\n{child.stderr[-4000:]}"
        assert child.stdout.startswith("made"), child.stderr[-4000:]


INSIDE = r"(\d+) % of the sensor's rays first hit the back of a surface: is it inside a solid\?"


def test_a_camera_inside_a_solid_is_told_of_once():
    # A camera at the centre of a ball sees only the inside of its surface
    # and reads nothing: the host hears why, once. One inside a ball turned
    # inside out (an integrating sphere), and one outside, hear nothing.
    inside = sd.camera(pos=(0, 0, -3))
    hollow = sd.document(inside, sd.uniform_sky(), sd.lambertian("white"), sd.sphere("ball", 1, reverse=True),
                         sd.instance("ball", material="white", translate=(0, 0, -3)), sd.setup(), setup="main")
    cases = {
        "inside a ball": (tf.scene(cam=inside), INSIDE),
        "inside a ball turned inside out": (hollow, INSIDE),
        "outside a ball": (tf.scene(), INSIDE),
    }
    reports, child = run_child(cases)
    for name in cases:
        assert name in reports, f"the child ended ({child.returncode}) before {name!r}:\n{child.stderr[-3000:]}"
        report = reports[name]
        seen = tf.describe(report)
        assert report["ended"] and FAILED not in report["states"], f"{name}\n{seen}"
        # What the renderer's own message callback heard.
        said = [m for kind, text in report["told"] if kind >= tf.WARNING for m in re.findall(INSIDE, text)]
        if name == "inside a ball":
            # Every ray starts inside: the whole share, said once.
            assert said == ["100"], f"{name}\n{seen}"
        else:
            assert not said, f"{name}\n{seen}"
