#!/usr/bin/python3
"""Records what real remote renderers send a render server: the seed corpus
of the server-session fuzz target.

Run with the module of a build on the path:
  PYTHONPATH=build/release/python scripts/record-server-sessions.py OUT_DIR

Each rendering goes through a small proxy between a Renderer with a remote
node and a Server of this process; the bytes from the renderer to the
server become one file. The sessions use the secret "between-us", the one
the fuzz target's server demands.
"""

import os
import socket
import sys
import threading
import time

from lyric import gable

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
import conftest  # noqa: E402

SECRET = "between-us"


def sky_scene(width, height, spp, radiance=1.0, depth=0):
    """The tests' uniform-sky scene with its own halt and light-path depth."""
    return (
        conftest.sky_scene(radiance, width, height)
        .replace('haltspp="100000"', f'haltspp="{spp}"')
        .replace('lightpathdepth="0"', f'lightpathdepth="{depth}"')
    )


class Proxy:
    """Forwards one connection to the server and keeps what the client sent."""

    def __init__(self, server_port):
        self.server_port = server_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.sent = bytearray()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        client, _ = self.listener.accept()
        server = socket.create_connection(("127.0.0.1", self.server_port))

        def pump(source, sink, keep):
            try:
                while True:
                    data = source.recv(65536)
                    if not data:
                        break
                    if keep:
                        self.sent.extend(data)
                    sink.sendall(data)
            except OSError:
                pass
            for s in (source, sink):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        back = threading.Thread(target=pump, args=(server, client, False), daemon=True)
        back.start()
        pump(client, server, True)
        back.join(10)
        self.listener.close()


def record(server_port, start, secret=SECRET, during=None, limit=60.0):
    proxy = Proxy(server_port)
    renderer = gable.Renderer()
    ended = threading.Event()
    renderer.onChange(lambda state: ended.set() if state == gable.Renderer.idle else None)
    renderer.setParameter("remote_host", f"127.0.0.1:{proxy.port}")
    renderer.setParameter("remote_secret", secret)
    renderer.clearNodes()
    renderer.addRemoteNode()
    while not start(renderer):
        time.sleep(0.5)
    if during:
        during(renderer)
    if not ended.wait(limit):
        renderer.stop()
        ended.wait(limit)
    del renderer
    proxy.thread.join(10)
    return bytes(proxy.sent)


def main(out):
    os.makedirs(out, exist_ok=True)
    server = gable.Server()
    server.setParameter("num_threads", "2")
    server.setParameter("server_secret", SECRET)
    port = server.open(0)

    def data(text, spp=None):
        def start(r):
            if spp is not None:
                r.setHaltCondition(0, spp, gable.Renderer.stops)
            return r.startData(text, len(text))
        return start

    def scene_object(width, height, spp):
        def start(r):
            s = gable.nodes.Scene("recorded")
            if not s.readBytes(sky_scene(width, height, spp).encode()):
                raise RuntimeError("the scene does not read")
            return r.start(s)
        return start

    def pause_and_resume(r):
        time.sleep(1.0)
        r.togglePause(True)
        time.sleep(0.5)
        r.togglePause(False)

    def stop_soon(r):
        time.sleep(0.3)
        r.stop()

    def ask_updates(r):
        for _ in range(5):
            time.sleep(0.2)
            r.updateRaw()

    sessions = {
        "sky-5x3": (data(sky_scene(5, 3, 50)), None),
        "sky-1x1": (data(sky_scene(1, 1, 2000)), None),
        "sky-16x9": (data(sky_scene(16, 9, 100)), None),
        "sky-64x64": (data(sky_scene(64, 64, 4)), None),
        "sky-bright": (data(sky_scene(8, 8, 30, radiance=1000.0)), None),
        "sky-bidirectional": (data(sky_scene(6, 4, 40, depth=4)), None),
        "host-halt": (data(sky_scene(5, 3, 0), spp=80), None),
        "paused": (data(sky_scene(5, 3, 0), spp=3000), pause_and_resume),
        "stopped-early": (data(sky_scene(32, 32, 0)), stop_soon),
        "updates": (data(sky_scene(12, 12, 0), spp=500), ask_updates),
        "scene-object": (scene_object(7, 5, 60), None),
        "scene-object-wide": (scene_object(40, 2, 30), None),
        "missing-import": (
            data('<?xml version="1.0"?><lyricroot version="12.2.8"><import path="missing.lyxml"/></lyricroot>'),
            None,
        ),
        "broken-scene": (data('<?xml version="1.0"?><lyricroot version="12.2.8"><setup'), None),
        "wrong-secret": (data(sky_scene(5, 3, 50)), None, "not-the-secret"),
        "no-secret": (data(sky_scene(5, 3, 50)), None, ""),
    }
    for name, entry in sessions.items():
        start, during = entry[0], entry[1]
        secret = entry[2] if len(entry) > 2 else SECRET
        sent = record(port, start, secret=secret, during=during)
        with open(os.path.join(out, name), "wb") as f:
            f.write(sent)
        print(f"{name}: {len(sent)} bytes")
    server.close()
    write_variants(out)


def write_variants(out):
    """Commands the Python Renderer cannot send (pixel picks) or sends only
    once, written into a recorded session as a remote node writes them."""
    with open(os.path.join(out, "sky-5x3"), "rb") as f:
        base = f.read()
    stop = base.rfind(b"stop 0\r\n")
    start = base.find(b"startnode core/ 0 0\r\n")
    load = base.find(b"load ")
    variants = {
        "picks": base[:stop]
        + b"pickmat 2,1,77 0\r\npickmat 0,0,18446744073709551615 0\r\npickmat -1,4,3 0\r\n"
        + base[stop:],
        "node-index": base[:start] + b"startnode core/ 3 0\r\n" + base[start + 21:],
        "auth-only": base[:load],
        "two-loads": base[:start] + base[load:start] + base[start:],
    }
    for name, data in variants.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
