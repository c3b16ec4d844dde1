"""A script's calls on results, renderers and servers that fail: the call
answers False (a server's open 0), and by then the engine's message that says
why has reached the script's message callback, so that a script which looks
at its messages when a call fails finds the reason there, not a moment
later. The result used is a small uniform sky rendered once. The examples in
the module's docstrings are Python a user can paste."""

import ast
import inspect
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import imagefiles
import scenedoc as sd
from lyric import gable

# Its bounds count only on the samples each rendering asks for (conftest.py).
RENDERS_STOP_AT_COUNT = True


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
        # The reason names the formats the output does write.
        "result-in-a-format-the-output-lacks": (lambda raw: raw.writeResult(str(folder / "x.jpeg"), "jpeg"),
                                                'the format "jpeg" (it writes jpg, png)'),
        "raw-in-missing-folder": (lambda raw: raw.writeRaw(str(missing / "x.lyraw"), "lyraw"), "x.lyraw"),
        "auto-under-a-file": (lambda raw: raw.writeAuto(str(blocker / "x.png")), "a-file"),
    }


@pytest.mark.parametrize("case", ["result-in-missing-folder", "result-in-unknown-format",
                                  "result-in-a-format-the-output-lacks", "raw-in-missing-folder", "auto-under-a-file"])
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


def test_an_answer_other_than_asked_says_what_it_is(sky, heard, tmp_path):
    """A raw write in a format it has not (a raw result file is written
    instead) and a glare rating of a result without luminance (no number):
    each answer comes with the reason."""
    cases = [
        (lambda: sky.writeRaw(str(tmp_path / "x.png"), "png"), True,
         r'"png" is none of exr, hdr, csv, lyraw : .*x\.png is written as a raw result file'),
        (lambda: sky.writeRaw(str(tmp_path / "x.exr"), "EXR"), True, r'"EXR" is none of exr, hdr, csv, lyraw'),
        (lambda: math.isnan(sky.getUGR(0, 0, 1e100, 1e100)), True,
         r"gableRawGetUGR : no rating, the rectangle holds no lit pixel of a luminance channel \(Y\)"),
    ]
    for call, answer, reason in cases:
        heard.take()
        assert call() is answer
        deadline = time.monotonic() + 5.0
        told = heard.take()
        while not any(re.search(reason, text) for text in told):
            assert time.monotonic() < deadline, (reason, told)
            time.sleep(0.05)
            told += heard.take()
    assert (tmp_path / "x.png").read_bytes()[:5] != b"\x89PNG\r"
    # Nothing is said where the format is one of the four.
    heard.take()
    assert sky.writeRaw(str(tmp_path / "x.lyraw"), "lyraw") and sky.writeRaw(str(tmp_path / "y.exr"), "exr")
    time.sleep(0.3)
    assert not any("none of exr" in text for text in heard.take())


def docstring_examples():
    """(where, code) of every Python example in the module's docstrings."""
    found = []

    def visit(name, obj, seen):
        if id(obj) in seen:
            return
        seen.add(id(obj))
        doc = getattr(obj, "__doc__", None) or ""
        for k, block in enumerate(doc.split(".. code-block:: python")[1:]):
            body, indent = [], None
            for line in block.split("\n")[1:]:
                depth = len(line) - len(line.lstrip())
                if line.strip() and indent is not None and depth < indent:
                    break  # the block ends where the text comes back
                if line.strip() and indent is None:
                    indent = depth
                body.append(line)
            found.append((f"{name} #{k}", textwrap.dedent("\n".join(body))))
        if inspect.ismodule(obj) or inspect.isclass(obj):
            for key, member in vars(obj).items():
                if not key.startswith("__") and (inspect.isclass(member) or inspect.ismodule(member)
                                                 or callable(member)):
                    visit(f"{name}.{key}", member, seen)

    visit("gable", gable, set())
    return found


def test_every_docstring_example_is_python_that_imports_what_the_package_has():
    import lyric
    examples = docstring_examples()
    assert len(examples) > 20, [where for where, _ in examples]
    for where, code in examples:
        tree = ast.parse(code, where)  # raises on an example that is no Python
        for node in ast.walk(tree):
            if isinstance(node, ast.ImportFrom) and node.module == "lyric":
                for alias in node.names:
                    assert alias.name == "*" or hasattr(lyric, alias.name), (where, alias.name)


def test_the_renderer_example_renders_the_sample_by_its_relative_name(tmp_path):
    """The Renderer class's example, run as written in a folder that holds
    examples/cornell_box.lyxml and no work folder set: the name is found in
    the current folder and the picture is written."""
    (tmp_path / "examples").mkdir()
    shutil.copy(sd.sample("cornell_box.lyxml"), tmp_path / "examples")
    code = dict(docstring_examples())["gable.Renderer #0"]
    assert 'start("examples/cornell_box.lyxml")' in code
    if sd.QUICK:
        code = code.replace("spp=25", "spp=1")
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=300,
                          env=dict(os.environ))
    assert done.returncode == 0, done.stderr
    chunks = dict(imagefiles.png_chunks((tmp_path / "cornellbox.png").read_bytes()))
    assert struct.unpack(">II", chunks["IHDR"][:8]) == (512, 512)


def test_a_refused_scene_start_has_said_why_when_it_answers(heard):
    """A Scene object started while another rendering holds the machine's
    render lock: start answers False, having said so."""
    doc = sd.document(sd.camera(), sd.uniform_sky(), sd.setup(width=2, height=2), setup="main").encode()
    with sd.holding_render_lock(doc):
        scene = gable.nodes.Scene("s")
        scene.readBytes(doc)
        heard.take()
        assert gable.Renderer().start(scene) is False
        told = heard.take()
        assert any("already running" in text for text in told), told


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


def test_a_document_handed_to_startData_without_its_size_says_what_the_call_takes():
    """startData(text) alone takes the file-object form: a str or bytes has
    no seek(), and the error says what to give instead."""
    doc = sd.document(sd.camera(), sd.uniform_sky(), sd.setup(width=2, height=2), setup="main")
    renderer = gable.Renderer()
    for data in (doc, doc.encode()):
        with pytest.raises(AttributeError, match=r"Renderer\.startData\(file_obj\): a (str|bytes) object has no "
                                                 r"seek\(\); give a file object .* or the data and its size"):
            renderer.startData(data)
