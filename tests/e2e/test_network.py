"""Network rendering as a user runs it: a render server of this process
(gable.Server on the loopback address) renders for a Renderer that has a
remote node, alone or beside a local one.

Physics: the white furnace sample reads 1 in every pixel, so a result merged
from local and remote deltas with the wrong weights (or counting a delta
twice against the wrong sample count) shows at once. The Cornell box
rendered by the server alone gives the same exposure as a local rendering.

Failures: a server nobody listens on, an invalid address, a peer that never
greets, one that sends what no server sends, a busy server and a server
process killed in the middle all reach the host through its message
callback and its state callback (Renderer.failed, or a rendering that keeps
retrying until the host stops it), never as a hang or a result reported as
a success. Malformed command records leave the server free for the next
client.

Samples are not lost on the way: a stop before the server's first
statistics, a client that reads the last result slowly, a server whose
results do not fit (told, the local samples kept) and one silent after the
stop (told). Frames no server sends, a port in use, a client that vanishes
and a steady stream of server messages each reach the host as they
should."""

import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "python"))
from serverbusy import Busy  # noqa: E402  (the render server tests' recorder)

QUICK = sd.QUICK
WAIT = 120.0  # the longest any rendering of this file may take


def free_port():
    """A loopback port that nothing listens on."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def open_server(threads=2, **parameters):
    server = gable.Server()
    server.setParameter("num_threads", str(threads))
    for name, value in parameters.items():
        server.setParameter(name, value)
    busy = Busy()
    server.onBusyStateChange(busy)
    port = server.open(0)
    assert port != 0
    return server, busy, port


class Run:
    """One rendering and what its callbacks saw."""

    def __init__(self, remote_hosts=(), local=False, spp=None, parameters=None, local_after=False):
        self.renderer = gable.Renderer()
        self.lock = threading.Lock()
        self.states, self.messages, self.finished, self.updates = [], [], [], []
        self.done = threading.Event()
        self.updated = threading.Event()
        r = self.renderer
        r.onChange(self._on_change)
        r.onMessage(self._on_message)
        r.onFinish(lambda raw: self.finished.append(raw.copy()))
        r.onUpdate(lambda raw: (self.updates.append(raw.SPP()), self.updated.set()))
        r.setParameter("num_threads", 2)
        for name, value in (parameters or {}).items():
            r.setParameter(name, value)
        r.clearNodes()
        if local and not local_after:
            r.addLocalNode()
        for host in remote_hosts:
            r.setParameter("remote_host", host)
            r.addRemoteNode()
        if local and local_after:
            r.addLocalNode()
        r.setHaltCondition(0, spp if spp else 1e9, gable.Renderer.halt_cond.stops)

    def _on_change(self, state):
        with self.lock:
            self.states.append(state)
        if state == gable.Renderer.idle:
            self.done.set()

    def _on_message(self, node, text, kind):
        with self.lock:
            self.messages.append((node, text, kind))

    def start(self, doc):
        data = doc.encode()
        deadline = time.monotonic() + 180.0
        while not self.renderer.startData(data, len(data)):
            assert time.monotonic() < deadline, "the render lock stayed taken"
            time.sleep(0.2)
        return self

    def wait(self, limit=WAIT):
        assert self.done.wait(limit), f"the rendering did not end within {limit} s; states {self.states}"
        return self

    def told(self, part, at_least=gable.messageType.Warning):
        with self.lock:
            return [m for m in self.messages if part in m[1] and m[2] >= at_least]

    def wait_told(self, part, limit=30.0):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.told(part):
                return True
            time.sleep(0.05)
        return False

    @property
    def failed(self):
        return gable.Renderer.failed in self.states

    def stop_without_result(self, within):
        """Stops a rendering that has no result yet: it ends within
        `within` seconds and with nothing rendered."""
        stopped = time.monotonic()
        self.renderer.stop()
        assert self.done.wait(30), self.states
        assert time.monotonic() - stopped < within
        assert not self.finished or self.finished[0].channelCount() == 0
        del self.renderer

    def close(self):
        """Stops (which frees the render lock) and waits for the end."""
        self.renderer.stop()
        assert self.done.wait(30.0), f"no end after stop; states {self.states}"
        del self.renderer


def furnace(width=64, height=64, depth=8):
    return sd.document(sd.importing(sd.sample("white_furnace.lyxml")),
                       sd.setup("net", "camera", "sky", width, height, depth=depth), setup="net")


def cornell(size=64):
    return sd.document(sd.importing(sd.sample("cornell_box.lyxml")),
                       sd.setup("net", "camera", "black", size, size, depth=8), setup="net")


@pytest.mark.parametrize("local_first", [True, False], ids=["local-first", "remote-first"])
def test_local_and_remote_nodes_measure_the_furnace(local_first):
    """Every pixel of the merged result reads the sky's radiance 1, the
    result's sample count is the statistics', the server took part (its
    message reached the host through the remote node) and is free again once
    the rendering has ended. With the remote node first, the merged result
    has its light quantities too."""
    server, busy, port = open_server()
    server.onBusyStateChange(lambda b: (busy(b), b and server.sendMessage("serving", gable.messageType.Info)))
    run = Run([f"127.0.0.1:{port}"], local=True, local_after=not local_first, spp=sd.spp(64))
    # Paths of up to 100 vertices: the balls and the floor pass light back
    # and forth, and at 8 vertices the cut loses about 1 % of it (0.07 % at
    # 30), which the check passed only because the cut's own pattern widened
    # the blocks' scatter.
    run.start(furnace(depth=100)).wait()
    assert not run.failed, run.messages
    assert busy.wait_for(2) and busy.states[:2] == [True, False]
    assert any(node == f"net:127.0.0.1:{port}/server" and text == "serving"
               for node, text, _ in run.messages), run.messages
    assert not run.told("", at_least=gable.messageType.Error), run.messages

    raw = run.finished[0]
    assert (raw.width(), raw.height()) == (64, 64)
    assert raw.SPP() >= sd.spp(64)
    samples = run.renderer.getStatistic(gable.Renderer.stat_type.samples)
    assert samples == pytest.approx(raw.SPP() * 64 * 64, rel=1e-6)
    radiance = raw.pixels(gable.Raw.quantity.SceneRadiance)[:, :, 0].astype(np.float64)
    # Within 0.1 % besides: a few samples per pixel read some 3e-4 low.
    sd.expect_within_sigma(sd.block_means(radiance, 8), 1.0, label="local + remote", floor=1e-3)
    run.close()
    server.close()


def test_the_server_alone_renders_the_cornell_box_as_a_local_node_does():
    """The server's result (raw exposure) matches a local rendering of the
    box channel by channel."""
    server, busy, port = open_server()
    spp = sd.spp(24, quick_divisor=4)
    remote = Run([f"127.0.0.1:{port}"], spp=spp).start(cornell()).wait()
    assert not remote.failed, remote.messages
    remote_raw = remote.finished[0].pixels(gable.Raw.quantity.Raw).astype(np.float64)
    remote.close()
    assert busy.wait_for(2)
    server.close()

    local = Run(local=True, spp=spp).start(cornell()).wait()
    local_raw = local.finished[0].pixels(gable.Raw.quantity.Raw).astype(np.float64)
    local.close()
    assert remote_raw.shape == local_raw.shape == (64, 64, 3)
    # Image means of some 10^5 samples each: a few tenths of a percent.
    ratio = remote_raw.mean(axis=(0, 1)) / local_raw.mean(axis=(0, 1))
    assert np.all(np.abs(ratio - 1) < 0.03), ratio


def test_stop_ends_the_server_side_and_keeps_what_was_rendered():
    server, busy, port = open_server()
    run = Run([f"127.0.0.1:{port}"]).start(furnace(32, 32))
    assert run.updated.wait(60), f"no result arrived; {run.messages}"
    stopped = time.monotonic()
    run.renderer.stop()
    assert run.done.wait(15), run.states
    assert busy.wait_for(2, 15) and busy.states[:2] == [True, False]
    assert time.monotonic() - stopped < 15
    assert not run.failed, run.messages
    raw = run.finished[0]
    assert raw.SPP() > 0 and raw.SPP() >= run.updates[0]
    # Raw exposure of the furnace, the same in every pixel up to noise and
    # the cos^4 fall-off of the camera's narrow field.
    exposure = raw.pixels(gable.Raw.quantity.Raw)[:, :, 0]
    assert np.all(np.isfinite(exposure)) and exposure.min() > 0
    del run.renderer
    server.close()


class Peer:
    """A TCP peer on a free loopback port that accepts one connection, sends
    `script` and reads until the other side closes."""

    def __init__(self, script=b""):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(WAIT)
        self.port = self.listener.getsockname()[1]
        self.received = b""
        self.thread = threading.Thread(target=self._serve, args=(script,), daemon=True)
        self.thread.start()

    def _serve(self, script):
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        with connection:
            connection.settimeout(WAIT)
            try:
                connection.sendall(script)
                while chunk := connection.recv(65536):
                    self.received += chunk
            except OSError:
                pass

    def close(self):
        self.listener.close()
        self.thread.join(5)


def server_process():
    """A render server in a process of its own; its port."""
    code = ("import sys, time\nfrom lyric import gable\ns = gable.Server()\n"
            "s.setParameter('num_threads', '2')\n"
            "print(s.open(0), flush=True)\nsys.stdin.read()\n")
    process = subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               env=dict(os.environ))
    line = process.stdout.readline()
    assert line.strip().isdigit() and int(line) != 0, line
    return process, int(line)


@pytest.mark.parametrize("case", ["invalid address", "silent peer", "unreadable data", "busy server",
                                  "server killed"])
def test_a_failing_server_reaches_the_host(case):
    """Each ends the rendering as failed, with the reason in a message to the
    host, within seconds."""
    cleanup = []
    parameters = {}
    if case == "invalid address":
        host, reason = "my_host", 'The server address "my_host" is invalid'
    elif case == "silent peer":
        peer = Peer()
        cleanup.append(peer.close)
        host, reason = f"127.0.0.1:{peer.port}", "did not answer within 1 s"
        parameters["remote_hello_timeout"] = "1"
    elif case == "unreadable data":
        peer = Peer(b"12abc\r\n")
        cleanup.append(peer.close)
        host, reason = f"127.0.0.1:{peer.port}", "sent data this renderer cannot read"
    elif case == "busy server":
        server, busy, port = open_server()
        other = socket.create_connection(("127.0.0.1", port), timeout=10)
        assert busy.wait_for(1)
        cleanup += [other.close, server.close]
        host, reason = f"127.0.0.1:{port}", "The render server is busy with another client"
    else:
        process, port = server_process()
        cleanup.append(lambda: (process.kill(), process.wait()))
        host, reason = f"127.0.0.1:{port}", "closed the connection"

    run = Run([host], parameters=parameters).start(furnace(16, 16))
    if case == "server killed":
        assert run.updated.wait(60), run.messages
        process.kill()
        process.wait()
    began = time.monotonic()
    run.wait(30)
    assert time.monotonic() - began < 30
    assert run.failed, (run.states, run.messages)
    assert run.told(reason, at_least=gable.messageType.Error), run.messages
    if case == "server killed":
        # What the server had sent before it died is kept, not lost.
        assert run.finished and run.finished[0].SPP() > 0
    else:
        assert not run.finished or run.finished[0].channelCount() == 0
    del run.renderer
    for step in cleanup:
        step()


def test_nobody_listening_is_told_while_the_node_retries_until_stopped():
    """A refused connection is retried every 10 s; the host hears of each
    refusal and its stop ends the rendering at once."""
    port = free_port()
    run = Run([f"127.0.0.1:{port}"]).start(furnace(16, 16))
    assert run.wait_told(f"Unable to connect to the render server 127.0.0.1:{port}", 10), run.messages
    assert not run.done.is_set()
    run.stop_without_result(within=10)


def test_a_frozen_server_is_told_to_the_host_and_the_rendering_goes_on_when_it_answers():
    """A server process that stops answering (frozen, its connection open)
    is told to the host as a warning; once it answers again the host is
    told so, and the rendering ends normally with its results."""
    process, port = server_process()
    try:
        run = Run([f"127.0.0.1:{port}"]).start(furnace(16, 16))
        assert run.updated.wait(60), run.messages
        os.kill(process.pid, signal.SIGSTOP)
        assert run.wait_told(f"The render server 127.0.0.1:{port} does not answer", 20), run.messages
        os.kill(process.pid, signal.SIGCONT)
        deadline = time.monotonic() + 10
        while not run.told("answers again", at_least=gable.messageType.Info):
            assert time.monotonic() < deadline, run.messages
            time.sleep(0.05)
        run.close()
        assert not run.failed, run.messages
        assert run.finished and run.finished[0].SPP() > 0
    finally:
        os.kill(process.pid, signal.SIGCONT)
        process.kill()
        process.wait()


def closed_with_reason(peer, limit=10.0):
    """Reads until the server closes; the bytes it sent."""
    peer.settimeout(limit)
    data = b""
    try:
        while chunk := peer.recv(65536):
            data += chunk
    except (socket.timeout, ConnectionResetError):
        pass
    return data


@pytest.mark.parametrize("record", [b"load 12x\r\n", b"load 99999999999\r\n", b"x" * 8192,
                                    b"load 5\r\nnope!"],
                         ids=["bad length", "oversized payload", "endless line", "no scene"])
def test_malformed_commands_are_refused_and_the_server_stays_free(record):
    """A client that breaks the framing is told why and let go; one whose
    scene is no document is told the load failed. Either way the server
    is free again for the next client."""
    server, busy, port = open_server()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as peer:
        assert busy.wait_for(1)
        peer.sendall(record)
        data = closed_with_reason(peer)
    assert busy.wait_for(2, 15) and busy.states[:2] == [True, False]
    # The first packet is the greeting; an error message document follows
    # (type 16 as a 32-bit integer attribute).
    assert b"hello" in data and b"message" in data, data[:200]
    run = Run([f"127.0.0.1:{port}"], spp=sd.spp(8)).start(furnace(16, 16)).wait()
    assert not run.failed and run.finished[0].SPP() > 0, run.messages
    run.close()
    server.close()


def loaded_client(port, doc, receive_buffer=None):
    """A client of the server at `port` that has sent the scene `doc` and
    read the server's packets up to its node-ready document (returned with
    the socket)."""
    peer = socket.socket()
    if receive_buffer:
        peer.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    peer.settimeout(30)
    peer.connect(("127.0.0.1", port))
    scene = doc.encode()
    peer.sendall(b"load %d\r\n" % len(scene) + scene)
    greeting = b""
    while b"nodeready" not in greeting:
        chunk = peer.recv(4096)
        assert chunk, greeting
        greeting += chunk
    return peer, greeting


def test_closing_the_server_does_not_wait_for_a_client_that_stopped_reading():
    """A client asks for results and then takes no more bytes, so the
    session's writes wait on a full connection. The host's close and
    release of its server still return within seconds, and the server is
    free again."""
    server, busy, port = open_server()
    peer, _ = loaded_client(port, furnace(256, 256), receive_buffer=4096)
    with peer:
        peer.sendall(b"startnode core/ 0 0\r\n")
        # Some 30 MB of result buffers against a window of a few kB.
        for _ in range(40):
            peer.sendall(b"bufferupdate 0\r\n")
            time.sleep(0.05)
        time.sleep(1.0)
        began = time.monotonic()
        server.close()
        assert busy.wait_for(2, 10) and busy.states[:2] == [True, False]
        del server
        assert time.monotonic() - began < 8


def test_stopping_does_not_wait_for_a_server_that_stopped_reading():
    """A server greets and then takes no bytes, so the node's sending of a
    large scene waits on a full connection. The host's stop still ends the
    rendering within seconds."""
    server, _, port = open_server()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as probe:
        hello = b""  # the greeting packet: its length line and its document
        while b"\r\n" not in hello or len(hello) < hello.index(b"\r\n") + 2 + int(hello.split(b"\r\n")[0]):
            hello += probe.recv(4096)
    assert b"hello" in hello
    server.close()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    accepted = []

    def greet_and_stall():
        connection, _ = listener.accept()
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        connection.sendall(hello)
        accepted.append(connection)

    threading.Thread(target=greet_and_stall, daemon=True).start()

    class Padded:
        def encode(self):
            text = furnace(16, 16).encode()
            end = text.rindex(b"</")
            return text[:end] + b"<!--" + b"x" * (32 << 20) + b"-->" + text[end:]

    run = Run([f"127.0.0.1:{listener.getsockname()[1]}"]).start(Padded())
    time.sleep(1.5)
    run.stop_without_result(within=8)
    for connection in accepted:
        connection.close()
    listener.close()


class Proxy:
    """Forwards one client's connection to the server at `port` and tells
    when the client's bytes have held `watch`."""

    def __init__(self, port, watch):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(WAIT)
        self.port = self.listener.getsockname()[1]
        self.watch, self.seen = watch, threading.Event()
        self.threads = []
        threading.Thread(target=self._accept, args=(port,), daemon=True).start()

    def _accept(self, port):
        try:
            client, _ = self.listener.accept()
        except OSError:
            return
        server = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        for source, sink, watched in ((client, server, True), (server, client, False)):
            thread = threading.Thread(target=self._pump, args=(source, sink, watched), daemon=True)
            thread.start()
            self.threads.append(thread)

    def _pump(self, source, sink, watched):
        seen = b""
        try:
            while chunk := source.recv(65536):
                if watched and not self.seen.is_set():
                    seen = seen[-len(self.watch):] + chunk
                    if self.watch in seen:
                        self.seen.set()
                sink.sendall(chunk)
        except OSError:
            pass
        for end in (sink, source):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self.listener.close()
        for thread in self.threads:
            thread.join(10)


def test_a_stop_soon_after_the_start_keeps_what_the_server_rendered():
    """The server reports its first statistics a second after it started to
    render; a stop before them still brings back the samples it rendered
    (the furnace's radiance 1, with their number in the statistics), not an
    empty result."""
    server, busy, port = open_server()
    proxy = Proxy(port, b"startnode ")
    run = Run([f"127.0.0.1:{proxy.port}"], parameters={"seed": "3"}).start(furnace(16, 16, depth=100))
    assert proxy.seen.wait(60), run.messages
    time.sleep(0.3)
    run.renderer.stop()
    run.wait(30)
    assert not run.failed, run.messages
    assert run.finished and run.finished[0].channelCount() > 0, "the stop lost the server's samples"
    raw = run.finished[0]
    assert raw.SPP() > 0
    samples = run.renderer.getStatistic(gable.Renderer.stat_type.samples)
    assert samples == pytest.approx(raw.SPP() * 16 * 16, rel=1e-6)
    radiance = raw.pixels(gable.Raw.quantity.SceneRadiance)[:, :, 0].astype(np.float64)
    sd.expect_within_sigma(sd.block_means(radiance, 4), 1.0, label="stopped early", floor=1e-3)
    del run.renderer
    assert busy.wait_for(2, 15)
    proxy.close()
    server.close()


def read_packets(peer, pause=0.0):
    """Reads the server's packets until it closes the connection, taking
    some 8 kB per `pause` seconds: the document packets, and for each
    sliced packet its announced total and the bytes that came."""
    data, documents, totals, received = b"", [], {}, {}

    def take(count):
        nonlocal data
        while len(data) < count:
            chunk = peer.recv(8192)
            if not chunk:
                return None
            data += chunk
            time.sleep(pause)
        taken, data = data[:count], data[count:]
        return taken

    while True:
        while b"\r\n" not in data:
            chunk = peer.recv(8192)
            if not chunk:
                return documents, totals, received
            data += chunk
            time.sleep(pause)
        line, data = data.split(b"\r\n", 1)
        fields = line.split()
        if len(fields) == 3 and fields[0] == b"DATA":
            totals[int(fields[2])], received[int(fields[2])] = int(fields[1]), 0
            continue
        length = int(fields[1] if len(fields) == 3 else fields[0])
        body = take(length)
        if body is None:
            return documents, totals, received
        if len(fields) == 3:
            received[int(fields[2])] += length
        else:
            documents.append(body)


def test_the_last_result_reaches_a_client_that_reads_slowly_whole():
    """A client stops a large rendering before it asked for any result and
    reads at some 4 MB/s: the server's final result (several MB) arrives
    whole before the server closes the connection."""
    server, busy, port = open_server()
    peer, _ = loaded_client(port, furnace(512, 512), receive_buffer=8192)
    with peer:
        peer.sendall(b"startnode core/ 0 0\r\n")
        time.sleep(1.0)
        peer.sendall(b"stop 0\r\n")
        _, totals, received = read_packets(peer, pause=0.002)
    assert totals and totals[max(totals)] > 1 << 20, totals
    assert received == totals, (received, totals)
    assert busy.wait_for(2, 15)
    server.close()


def fake_server(talk):
    """A loopback peer that accepts one connection and hands it to
    `talk`; its address and a function that waits for its end."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(WAIT)

    def serve():
        try:
            connection, _ = listener.accept()
        except OSError:
            return
        with connection:
            connection.settimeout(WAIT)
            try:
                talk(connection)
            except OSError:
                pass

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()

    def finish():
        thread.join(10)
        listener.close()

    return f"127.0.0.1:{listener.getsockname()[1]}", finish


@pytest.fixture(scope="module")
def greeting():
    """A render server's greeting packet, as it comes over the wire."""
    server, _, port = open_server()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as probe:
        hello = b""
        while b"\r\n" not in hello or len(hello) < hello.index(b"\r\n") + 2 + int(hello.split(b"\r\n")[0]):
            hello += probe.recv(4096)
    server.close()
    assert hello.count(b"12.2.8") == 1, hello
    return hello


@pytest.mark.parametrize("frames, reason", [
    (lambda hello: hello.replace(b"12.2.8", b"12.2.9"), "different software versions"),
    (lambda hello: hello + b"99999999999999999999999\r\n", "bad packet length"),
    (lambda hello: hello + b"67108865\r\n", "bad packet length"),
    (lambda hello: hello + b"DATA 99999999999 0\r\n", "bad DATA header"),
    (lambda hello: hello + b"DATA 100 0\r\nSLCE 70000 0\r\n", "bad SLCE header"),
    (lambda hello: hello + b"DATA 100 0\r\nSLCE 60 0\r\n" + b"\0" * 60 + b"SLCE 60 0\r\n" + b"\0" * 60,
     "slices exceed their packet's total"),
    (lambda hello: hello + b"DATA 100000 0\r\nSLCE 65536 0\r\n" + b"x" * 1000, "closed the connection"),
    (lambda hello: hello + b"500\r\n" + hello[4:20], "closed the connection"),
], ids=["other version", "endless length", "oversized document", "oversized total", "oversized slice",
        "slices beyond the total", "cut in a slice", "cut in a document"])
def test_frames_no_server_sends_end_the_rendering_with_the_reason(greeting, frames, reason):
    """A peer that greets as a server does and then sends a frame no server
    sends (or breaks off inside one) fails the rendering within seconds and
    tells the host why."""
    def talk(connection):
        connection.sendall(frames(greeting))
        time.sleep(0.3)

    host, finish = fake_server(talk)
    run = Run([host]).start(furnace(16, 16))
    run.wait(30)
    assert run.failed, (run.states, run.messages)
    assert run.told(reason, at_least=gable.messageType.Error), run.messages
    assert not run.finished or run.finished[0].channelCount() == 0
    del run.renderer
    finish()


def test_a_port_in_use_is_refused_with_the_reason():
    """Opening a second server on a port that one already listens on gives
    0 and tells the host why; the first server goes on serving."""
    first, _, port = open_server()
    told = []
    gable.onMessage(lambda text, kind: told.append(text))
    try:
        second = gable.Server()
        assert second.open(port) == 0
        assert any(f"port {port}" in text and "in use" in text for text in told), told
    finally:
        gable.onMessage(None)
    run = Run([f"127.0.0.1:{port}"], spp=sd.spp(8)).start(furnace(16, 16)).wait()
    assert not run.failed and run.finished[0].SPP() > 0, run.messages
    run.close()
    second.close()
    first.close()


def thread_count():
    return len(os.listdir("/proc/self/task"))


def test_a_client_that_vanishes_mid_render_frees_the_server_and_its_threads():
    """A client starts a rendering, asks for a result and goes without a
    word: the server is free again at once, renders for the next client,
    and once closed leaves no thread of its sessions behind."""
    before = thread_count()
    server, busy, port = open_server()
    peer, _ = loaded_client(port, furnace(64, 64))
    with peer:
        peer.sendall(b"startnode core/ 0 0\r\nbufferupdate 0\r\n")
        time.sleep(0.5)
    assert busy.wait_for(2, 15) and busy.states[:2] == [True, False]
    run = Run([f"127.0.0.1:{port}"], spp=sd.spp(8)).start(furnace(16, 16)).wait()
    assert not run.failed and run.finished[0].SPP() > 0, run.messages
    run.close()
    server.close()
    del server
    deadline = time.monotonic() + 10
    while thread_count() > before:
        assert time.monotonic() < deadline, f"{thread_count()} threads, {before} before"
        time.sleep(0.1)


def test_a_peer_that_resets_before_its_greeting_frees_the_server():
    """A peer that connects and resets the connection at once (a port
    probe, a client killed as it connects) makes the server's greeting
    fail: the server is free again each time and renders for the next
    client."""
    server, busy, port = open_server()
    for probe in range(1, 4):
        peer = socket.create_connection(("127.0.0.1", port), timeout=10)
        # Linger 0: close sends a reset instead of an orderly end.
        peer.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        peer.close()
        assert busy.wait_for(2 * probe, 15), busy.states
        assert busy.states == [True, False] * probe
    run = Run([f"127.0.0.1:{port}"], spp=sd.spp(8)).start(furnace(16, 16)).wait()
    assert not run.failed and run.finished[0].SPP() > 0, run.messages
    run.close()
    server.close()


def recorded_session(size):
    """What a render server sends for a furnace of size x size pixels: its
    greeting and node-ready packets, and one sliced result packet."""
    server, _, port = open_server()
    peer, greeting = loaded_client(port, furnace(size, size))
    with peer:
        peer.sendall(b"startnode core/ 0 0\r\n")
        time.sleep(0.3)
        peer.sendall(b"bufferupdate 0\r\n")
        data = b""
        while b"DATA" not in data or len(data) < data.index(b"DATA") + 200:
            chunk = peer.recv(65536)
            assert chunk, data
            data += chunk
        start = data.index(b"DATA")
        total = int(data[start:data.index(b"\r\n", start)].split()[1])
        assert total < 65536  # one slice
        slice_start = data.index(b"SLCE", start)
        end = data.index(b"\r\n", slice_start) + 2 + total
        while len(data) < end:
            data += peer.recv(65536)
    server.close()
    return greeting, data[start:end]


def test_a_server_whose_results_do_not_fit_is_told_and_the_local_samples_stay():
    """A server that renders another version of the scene (here: results of
    8 x 8 pixels for a rendering of 16 x 16) beside a local node: its
    results are left out, the host is told which node sent them, and the
    local node's samples make the result (the furnace's radiance 1)."""
    greeting, result = recorded_session(8)
    split = greeting.index(b"\r\n") + 2 + int(greeting.split(b"\r\n")[0])
    hello, ready = greeting[:split], greeting[split:]
    served = []

    def talk(connection):
        connection.sendall(hello)
        received = b""
        while chunk := connection.recv(65536):
            received += chunk
            if b"load " in received and not served:
                connection.sendall(ready)
                served.append("scene")
            while b"bufferupdate 0\r\n" in received:
                received = received.replace(b"bufferupdate 0\r\n", b"", 1)
                connection.sendall(result)
                served.append("result")
            if b"stop 0\r\n" in received:
                return

    host, finish = fake_server(talk)
    run = Run([host], local=True, spp=sd.spp(64)).start(furnace(16, 16, depth=100)).wait()
    assert "result" in served
    assert run.told(f"The results of the render node net:{host} (8 x 8 pixels",
                    at_least=gable.messageType.Error), run.messages
    raw = run.finished[0]
    assert (raw.width(), raw.height()) == (16, 16)
    radiance = raw.pixels(gable.Raw.quantity.SceneRadiance)[:, :, 0].astype(np.float64)
    sd.expect_within_sigma(sd.block_means(radiance, 4), 1.0, label="local samples", floor=1e-3)
    del run.renderer
    finish()


def test_a_server_silent_after_the_stop_is_let_go_and_told():
    """A server that takes the scene and the start and then never answers
    again, not even the stop: the rendering ends within seconds of the
    stop, and the host hears that the server's last result is missing."""
    greeting, _ = recorded_session(16)
    started, ready = threading.Event(), []

    def talk(connection):
        split = greeting.index(b"\r\n") + 2 + int(greeting.split(b"\r\n")[0])
        connection.sendall(greeting[:split])
        received = b""
        while chunk := connection.recv(65536):
            received += chunk
            if b"load " in received and not ready:
                connection.sendall(greeting[split:])
                ready.append(True)
            if b"startnode " in received:
                started.set()

    host, finish = fake_server(talk)
    run = Run([host]).start(furnace(16, 16))
    assert started.wait(30), run.messages
    time.sleep(0.2)
    stopped = time.monotonic()
    run.renderer.stop()
    run.wait(15)
    assert time.monotonic() - stopped < 10
    assert run.told(f"The render server {host} sent nothing for 3 s after it was asked to stop"), run.messages
    del run.renderer
    finish()


def test_messages_of_the_server_host_reach_the_client_while_they_keep_coming():
    """The server's host sends a message every 30 ms for 3 s: the first
    reaches the rendering's host within a second, not once the stream has
    ended, and every one arrives, in order."""
    server, _, port = open_server()
    run = Run([f"127.0.0.1:{port}"])
    arrivals = []
    began = [0.0]
    run.renderer.onMessage(lambda node, text, kind: text.startswith("tick ")
                           and arrivals.append((time.monotonic() - began[0], text)))
    run.start(furnace(16, 16))
    assert run.updated.wait(60), run.messages
    began[0] = time.monotonic()
    for i in range(100):
        server.sendMessage(f"tick {i}", gable.messageType.Info)
        time.sleep(0.03)
    deadline = time.monotonic() + 10
    while len(arrivals) < 100 and time.monotonic() < deadline:
        time.sleep(0.05)
    run.close()
    server.close()
    assert [text for _, text in arrivals] == [f"tick {i}" for i in range(100)]
    assert arrivals[0][0] < 1.0, arrivals[:3]
