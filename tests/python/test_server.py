"""The render server: listening, the busy callback, and a rendering that a
Renderer of this process sends it over the loopback address."""

import socket
import time

import numpy as np
import pytest

from lyric import gable
from serverbusy import Busy
from conftest import HEIGHT, SKY_RADIANCE, WIDTH, Record, sky_scene, start_when_free


def connect_and_hang_up(port):
    with socket.create_connection(("127.0.0.1", port), timeout=10):
        time.sleep(0.2)


def test_open_close_and_reopen():
    server = gable.Server()
    assert server.isValid() and server.isIdentical(server)
    assert not server.isIdentical(gable.Server())

    port = server.open(0)
    assert port != 0
    assert server.open(port + 1 if port < 65535 else 1) == port  # already listening
    assert gable.Server().open(port) == 0  # taken: no other port instead
    server.sendMessage("nobody listens", 4)  # no client: dropped
    server.sendMessage(msg="nobody listens", type=gable.messageType.Info, name="srv")
    server.close()
    again = server.open(0)
    assert again != 0
    server.close()

    with pytest.raises(ValueError):
        server.open(70000)
    with pytest.raises(TypeError):
        server.open("80")
    with pytest.raises(TypeError):
        server.onBusyStateChange(5)


def test_busy_callback_is_replaced_and_cleared():
    server = gable.Server()
    first, second = Busy(), Busy()
    server.onBusyStateChange(first)
    server.onBusyStateChange(second)
    port = server.open(0)
    connect_and_hang_up(port)
    assert second.wait_for(2)
    assert second.states == [True, False] and first.states == []

    server.onBusyStateChange(None)
    connect_and_hang_up(port)
    time.sleep(1.0)
    assert second.states == [True, False]

    # A callback that raises is reported and the server goes on.
    def fails(busy):
        raise ValueError("from the busy callback")

    third = Busy()
    server.onBusyStateChange(fails)
    connect_and_hang_up(port)
    time.sleep(1.0)  # the server takes one client at a time
    server.onBusyStateChange(third)
    connect_and_hang_up(port)
    assert third.wait_for(2)
    assert third.states == [True, False]
    server.close()


def test_remote_rendering_measures_the_sky_radiance(sky_result):
    """A camera that sees only a sky of radiance L measures L in each pixel,
    rendered by the server of this process for a Renderer with a remote node.
    The remote result carries the sensor exposure; the local rendering of the
    same scene (whose radiance is L) gives the exposure per unit radiance of
    each pixel."""
    server = gable.Server()
    server.setParameter("num_threads", "2")
    server.setParameter("server_secret", "between-us")
    busy = Busy()
    server.onBusyStateChange(busy)
    port = server.open(0)
    assert port != 0

    renderer = gable.Renderer()
    record = Record()
    kept = []
    renderer.onChange(record.on_change)
    renderer.onFinish(lambda raw: kept.append(raw.copy()))
    renderer.setParameter("remote_host", f"127.0.0.1:{port}")
    renderer.setParameter("remote_secret", "between-us")
    renderer.clearNodes()
    renderer.addRemoteNode()
    spp = 2000.0
    renderer.setHaltCondition(0, spp, gable.Renderer.halt_cond.stops)
    scene = sky_scene()
    start_when_free(lambda: renderer.startData(scene, len(scene)))
    assert record.done.wait(180), "the remote rendering did not end"
    assert busy.wait_for(1) and busy.states[0] is True

    assert len(kept) == 1
    raw = kept[0]
    assert (raw.width(), raw.height(), raw.channelCount()) == (WIDTH, HEIGHT, 1)
    assert raw.SPP() >= spp
    exposure = raw.pixels(gable.Raw.quantity.Raw)
    local = sky_result.pixels(gable.Raw.quantity.Raw) / sky_result.pixels(gable.Raw.quantity.SceneRadiance)
    radiance = exposure / local
    # About 1/sqrt(spp) (2 %) of noise per pixel.
    assert np.all(np.abs(radiance - SKY_RADIANCE) < 0.1 * SKY_RADIANCE)
    assert radiance.mean() == pytest.approx(SKY_RADIANCE, rel=0.03)

    # The session ends once the renderer lets the server go.
    renderer.stop()
    del renderer
    assert busy.wait_for(2), f"busy states {busy.states}"
    assert busy.states[:2] == [True, False]
    server.close()


def remote_renderer(port, secret, record, told, kept):
    renderer = gable.Renderer()
    renderer.onChange(record.on_change)
    renderer.onMessage(lambda node, text, kind: told.append((node, text, kind)))
    renderer.onFinish(lambda raw: kept.append(raw.copy()))
    renderer.setParameter("remote_host", f"127.0.0.1:{port}")
    renderer.setParameter("remote_secret", secret)
    renderer.clearNodes()
    renderer.addRemoteNode()
    renderer.setHaltCondition(0, 200, gable.Renderer.halt_cond.stops)
    return renderer


def closed_within(peer, limit):
    """True when the server closes the connection within limit seconds."""
    peer.settimeout(limit)
    deadline = time.monotonic() + limit
    try:
        while time.monotonic() < deadline:
            if not peer.recv(65536):
                return True
    except (socket.timeout, ConnectionResetError):
        return False
    return False


def test_idle_and_oversized_peers_are_dropped_while_a_client_then_renders():
    """A peer that sends nothing and one that announces a huge secret lose
    their connection within the time limit; a real client renders after
    them."""
    server = gable.Server()
    server.setParameter("num_threads", "2")
    server.setParameter("server_secret", "between-us")
    server.setParameter("server_auth_timeout", "1")
    busy = Busy()
    server.onBusyStateChange(busy)
    port = server.open(0)
    assert port != 0

    idle = socket.create_connection(("127.0.0.1", port), timeout=10)
    began = time.monotonic()
    assert closed_within(idle, 6.0)
    assert time.monotonic() - began < 6.0
    idle.close()
    assert busy.wait_for(2)  # the server is free again

    oversized = socket.create_connection(("127.0.0.1", port), timeout=10)
    oversized.sendall(b"auth 67108864\r\n")
    assert closed_within(oversized, 4.0)
    oversized.close()
    assert busy.wait_for(4)

    record, told, kept = Record(), [], []
    renderer = remote_renderer(port, "between-us", record, told, kept)
    scene = sky_scene()
    start_when_free(lambda: renderer.startData(scene, len(scene)))
    assert record.done.wait(120), "the remote rendering did not end"
    assert gable.Renderer.failed not in record.states, told
    assert len(kept) == 1 and kept[0].width() == WIDTH and kept[0].SPP() > 200
    renderer.stop()
    del renderer
    server.close()


@pytest.mark.parametrize(
    "secret, reason",
    [("not-the-one", "The render server refused the secret"),
     ("", "The render server requires a secret, and the client sent none")],
    ids=["wrong", "none"],
)
def test_a_refused_client_is_told_why(secret, reason):
    server = gable.Server()
    server.setParameter("server_secret", "between-us")
    port = server.open(0)
    record, told, kept = Record(), [], []
    renderer = remote_renderer(port, secret, record, told, kept)
    scene = sky_scene()
    start_when_free(lambda: renderer.startData(scene, len(scene)))
    assert record.done.wait(60)
    assert gable.Renderer.failed in record.states
    assert ("server", reason, gable.messageType.Error) in told, told
    renderer.stop()
    del renderer
    server.close()


def test_a_busy_callback_that_holds_its_server_lets_the_interpreter_exit():
    """A callback that uses its server keeps the server alive until the
    interpreter exits; the exit then releases it cleanly (it once read the
    wrapper it had just ended, which the sanitizer build reports and a
    release build may hang or crash on)."""
    import subprocess
    import sys

    script = (
        "import socket, time\n"
        "from lyric import gable\n"
        "def serve():\n"
        "    server = gable.Server()\n"
        "    seen = []\n"
        "    server.onBusyStateChange(lambda busy: (seen.append(busy), server.sendMessage('seen', 4)))\n"
        "    port = server.open(0)\n"
        "    with socket.create_connection(('127.0.0.1', port), timeout=10):\n"
        "        time.sleep(0.3)\n"
        "    deadline = time.monotonic() + 20\n"
        "    while len(seen) < 2 and time.monotonic() < deadline:\n"
        "        time.sleep(0.05)\n"
        "    server.close()\n"
        "    server.close()\n"
        "    return seen\n"
        "assert serve() == [True, False]\n"
        "print('done', flush=True)\n")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.strip() == "done"


def test_a_listening_server_held_only_through_its_callback_is_collected():
    """A script's object keeps its server and gives it its own bound method
    as busy callback; dropped while the server listens, the collector of
    reference cycles frees it and its port closes."""
    import gc
    import weakref

    class Service:
        def __init__(self):
            self.server = gable.Server()
            self.server.onBusyStateChange(self.busy)

        def busy(self, busy):
            self.server.sendMessage("busy" if busy else "free", 4)

    service = Service()
    port = service.server.open(0)
    assert port != 0
    held = weakref.ref(service.server)
    del service
    gc.collect()
    assert held() is None
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.1", port), timeout=10).close()
