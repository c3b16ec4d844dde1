"""A script's calls on results, renderers and servers that fail: the call
answers False (a server's open 0), and by then the engine's message that says
why has reached the script's message callback, so that a script which looks
at its messages when a call fails finds the reason there, not a moment
later. The result used is a small uniform sky rendered once."""

import threading
import time

import pytest

import scenedoc as sd
from lyric import gable


class Heard:
    """The engine messages of type warning or worse, as the module's
    message callback delivers them."""

    def __init__(self):
        self.lock = threading.Lock()
        self.texts = []

    def __call__(self, text, kind):
        if kind >= gable.messageType.Warning:
            with self.lock:
                self.texts.append(text)

    def take(self):
        with self.lock:
            texts, self.texts = self.texts, []
        return texts


@pytest.fixture(scope="module")
def sky():
    doc = sd.document(sd.camera(), sd.uniform_sky(), sd.setup(width=4, height=3), setup="main")
    return sd.render(doc, 4).raw


@pytest.fixture
def heard():
    heard = Heard()
    gable.onMessage(heard)
    yield heard
    gable.onMessage(None)


def writes(folder):
    """(label, the call, a word of the reason it fails) for writes that
    cannot succeed: a folder that is missing, a format the output does not
    write, a folder that is a file."""
    missing = folder / "missing"
    blocker = folder / "a-file"
    blocker.write_bytes(b"")
    return {
        "result-in-missing-folder": (lambda raw: raw.writeResult(str(missing / "x.png"), "png"), "x.png"),
        "result-in-unknown-format": (lambda raw: raw.writeResult(str(folder / "x.nope"), "nope"), "nope"),
        "raw-in-missing-folder": (lambda raw: raw.writeRaw(str(missing / "x.lyraw"), "lyraw"), "x.lyraw"),
        "auto-under-a-file": (lambda raw: raw.writeAuto(str(blocker / "x.png")), "a-file"),
    }


@pytest.mark.parametrize("case", ["result-in-missing-folder", "result-in-unknown-format", "raw-in-missing-folder",
                                  "auto-under-a-file"])
def test_a_refused_write_has_said_why_when_it_answers(sky, heard, tmp_path, case):
    write, reason = writes(tmp_path)[case]
    # The reason comes from the engine's log thread: a call that returned
    # before it came would be caught out only now and then, so each write is
    # tried a few times.
    for attempt in range(10):
        heard.take()
        assert write(sky) is False
        told = heard.take()
        assert any(reason in text for text in told), (attempt, told)


def test_a_refused_scene_start_has_said_why_when_it_answers(heard):
    """A Scene object started while another rendering holds the machine's
    render lock: start answers False, having said so."""
    doc = sd.document(sd.camera(), sd.uniform_sky(), sd.setup(width=2, height=2), setup="main").encode()
    holder = gable.Renderer()
    holder.setParameter("num_threads", 1)
    holder.addLocalNode()
    holder.setHaltCondition(120, 0, gable.Renderer.halt_cond.stops)
    done = threading.Event()
    holder.onChange(lambda state: done.set() if state == gable.Renderer.idle else None)
    deadline = time.monotonic() + 180.0
    while not holder.startData(doc, len(doc)):  # other test processes may hold the lock a while
        assert time.monotonic() < deadline, "the render lock stayed taken"
        time.sleep(0.5)
    try:
        scene = gable.nodes.Scene("s")
        scene.readBytes(doc)
        heard.take()
        assert gable.Renderer().start(scene) is False
        told = heard.take()
        assert any("already running" in text for text in told), told
    finally:
        holder.stop()
        assert done.wait(60.0)


def test_a_server_that_cannot_listen_has_said_why_when_open_answers(heard):
    """A second server asked for the port that a first one listens on does
    not listen (open answers 0), having said why."""
    first = gable.Server()
    port = first.open(0)
    assert port > 0
    for attempt in range(5):
        heard.take()
        second = gable.Server()
        assert second.open(port) == 0
        told = heard.take()
        assert any(str(port) in text for text in told), (attempt, told)
        del second
    first.close()


def test_a_server_dropped_by_its_own_busy_callback_closes_its_port():
    """A script that lets its server go when the server has served its
    client, from the busy callback itself: the server is released once the
    callback has returned, and its port closes."""
    import socket

    held = [gable.Server()]
    port = held[0].open(0)
    seen = []

    def on_busy(busy):
        seen.append(busy)
        if not busy:
            held.clear()  # the last reference to the server

    held[0].onBusyStateChange(on_busy)
    with socket.create_connection(("127.0.0.1", port), timeout=10):
        time.sleep(0.3)
    deadline = time.monotonic() + 30.0
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
        except OSError:
            break  # nobody listens any more
        time.sleep(0.1)
    else:
        pytest.fail(f"the port stayed open; the server heard {seen}")
    assert seen == [True, False] and held == []
