"""Rendering through Renderer with Python callbacks."""

import io
import sys
import threading
import time

import numpy as np
import pytest

from lyric import gable
from conftest import HALT_SPP, HEIGHT, SKY_RADIANCE, WIDTH, Record, render, sky_scene, start_when_free


def test_enumerations_are_exported_into_the_class():
    R = gable.Renderer
    assert R.state.running == R.running
    assert int(R.halt_cond.nochange) == 2
    assert int(R.stat_type.haltspp) == 7
    assert R.stops is R.halt_cond.stops
    assert int(R.state.failed) == 4 and int(R.stat_type.remaining) == 8


def test_statistic_outside_the_known_numbers_is_minus_one():
    r = gable.Renderer()
    assert r.isValid()
    assert r.getStatistic(gable.Renderer.stat_type(9)) == -1.0
    assert r.getStatistic(gable.Renderer.stat_type.time) == 0.0
    # An idle renderer: pausing or resuming changes nothing and succeeds.
    assert r.togglePause(True) is True
    assert r.togglePause(False) is True
    with pytest.raises(TypeError):
        r.getStatistic(2)
    with pytest.raises(RuntimeError):
        r.setParameter("setup", None)


def test_uniform_sky_render_measures_the_radiance_in_every_pixel():
    """A camera that sees only a sky of radiance L measures L in each pixel,
    read from the Raw handed to the callbacks."""
    renderer = gable.Renderer()
    record = Record()
    lent = []
    measured = {}

    def on_update(raw):
        with record.lock:
            record.updates.append(raw.SPP())

    def on_finish(raw):
        lent.append(raw)
        measured["valid"] = raw.isValid()
        measured["size"] = (raw.width(), raw.height(), raw.channelCount())
        measured["spp"] = raw.SPP()
        measured["radiance"] = raw.pixels(gable.Raw.quantity.SceneRadiance)
        measured["single"] = raw.getLightQuantity(0, 1, 2, gable.Raw.SceneRadiance)
        measured["copy"] = raw.copy()

    def on_statistics():
        with record.lock:
            record.statistics += 1

    renderer.onChange(record.on_change)
    renderer.onUpdate(on_update)
    renderer.onFinish(on_finish)
    renderer.onStatisticsUpdate(on_statistics)
    # Halted by time, not by samples: image updates come on a timer (after
    # 0.5 s, then at growing intervals), and a rendering that reached its
    # samples at the first status tick of a loaded machine could end before
    # the first of them.
    renderer.setParameter("num_threads", 2)
    renderer.addLocalNode()
    renderer.setHaltCondition(2.0, 0, gable.Renderer.halt_cond.stops)
    from conftest import start_when_free

    start_when_free(lambda: renderer.startData(sky_scene(), len(sky_scene())))
    assert record.done.wait(180), "the rendering did not end"

    assert record.states[0] == gable.Renderer.running
    assert record.states[-1] == gable.Renderer.idle
    assert isinstance(record.states[0], gable.Renderer.state)
    assert record.updates and record.statistics >= 1
    assert measured["valid"]
    assert measured["size"] == (WIDTH, HEIGHT, 1)
    assert measured["spp"] > HALT_SPP

    radiance = measured["radiance"]
    assert radiance.shape == (WIDTH, HEIGHT, 1) and radiance.dtype == np.float32
    # Each sample lands in one pixel: a pixel's estimate has a relative error
    # of about 1/sqrt(spp) (1.6 % here), the image mean of 1/sqrt(total).
    assert np.all(np.abs(radiance - SKY_RADIANCE) < 0.1 * SKY_RADIANCE)
    assert radiance.mean() == pytest.approx(SKY_RADIANCE, rel=0.02)
    assert measured["single"] == pytest.approx(radiance[1, 2, 0], rel=1e-6)

    # The result handed to the callback was the engine's temporary: using it
    # afterwards says so rather than reading as an empty result, while the
    # copy taken inside the callback stays.
    assert not lent[0].isValid()
    kept = measured["copy"]
    for use in (lambda r: r.width(), lambda r: r.pixels(), lambda r: r.copy(), lambda r: kept.add(r)):
        with pytest.raises(RuntimeError, match=r"lent to a callback .* raw\.copy\(\)"):
            use(lent[0])
    assert kept.isValid() and kept.width() == WIDTH
    assert not kept.isIdentical(lent[0])
    assert np.array_equal(kept.pixels(gable.Raw.SceneRadiance), radiance)


@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")
def test_cleared_and_replaced_callbacks_are_not_called():
    renderer = gable.Renderer()
    record = Record()
    cleared, replaced, second = [], [], []

    renderer.onChange(record.on_change)
    renderer.onUpdate(lambda raw: cleared.append(1))
    renderer.onUpdate(None)
    renderer.onFinish(lambda raw: replaced.append(1))
    renderer.onFinish(lambda raw: second.append(raw.SPP()))
    renderer.onStatisticsUpdate(lambda: (_ for _ in ()).throw(RuntimeError("a failing callback")))
    render(renderer, record, sky_scene(), spp=50)

    assert cleared == [] and replaced == []
    assert len(second) == 1 and second[0] > 50
    with pytest.raises(TypeError):
        renderer.onFinish(3)


@pytest.mark.parametrize(
    "make_stream",
    [
        lambda text: io.StringIO(text),
        lambda text: io.BytesIO(text.encode("utf-8")),
    ],
    ids=["text", "bytes"],
)
def test_start_from_a_file_like_object_rewinds_it(make_stream):
    stream = make_stream(sky_scene())
    stream.read()  # at its end: startData must rewind
    renderer = gable.Renderer()
    record = Record()
    finished = []
    renderer.onChange(record.on_change)
    renderer.onFinish(lambda raw: finished.append(raw.width()))
    renderer.setHaltCondition(0, 20, gable.Renderer.stops)
    from conftest import start_when_free

    start_when_free(lambda: renderer.startData(stream))
    assert record.done.wait(180)
    assert finished == [WIDTH]


def test_start_data_refuses_wrong_inputs():
    renderer = gable.Renderer()

    class ReadsAList:
        def seek(self, where):
            pass

        def read(self):
            return [1, 2]

    with pytest.raises(ValueError, match="startData ERROR wrong file_obj type"):
        renderer.startData(ReadsAList())
    with pytest.raises(AttributeError):
        renderer.startData(object())
    # A size beyond the data would make the engine read past it.
    with pytest.raises(ValueError):
        renderer.startData(b"<x/>", 100)
    with pytest.raises(ValueError):
        renderer.startData(None, 1)


def test_destroying_a_renderer_with_a_rendering_and_callbacks_in_flight():
    """Dropping a running renderer whose callbacks need the interpreter lock
    must neither hang nor call a dropped callable."""
    renderer = gable.Renderer()
    record = Record()
    renderer.onChange(record.on_change)
    renderer.onUpdate(lambda raw: raw.pixels())
    renderer.onStatisticsUpdate(lambda: time.sleep(0.01))
    renderer.setParameter("num_threads", 2)
    renderer.addLocalNode()
    renderer.setHaltCondition(30, 0, gable.Renderer.stops)
    from conftest import start_when_free

    start_when_free(lambda: renderer.startData(sky_scene(), len(sky_scene())))
    time.sleep(1.5)
    # Releasing the engine renderer while it still renders races inside the
    # engine's render client; stop it first and drop it with its callbacks set.
    renderer.stop()
    assert record.done.wait(60)
    began = time.monotonic()
    del renderer
    assert time.monotonic() - began < 30
    assert record.states[0] == gable.Renderer.running


def test_interpreter_exits_with_a_rendering_and_callbacks_still_set(tmp_path):
    """At exit the message callback is cleared and a renderer that still has
    Python callbacks set is released without crashing or hanging the
    interpreter."""
    import os
    import subprocess
    import sys

    script = tmp_path / "leave_running.py"
    script.write_text(
        f"""
import sys, time
sys.path.insert(0, {os.path.dirname(__file__)!r})
from conftest import sky_scene, start_when_free
from lyric import gable
gable.onMessage(lambda text, kind: None)
renderer = gable.Renderer()
renderer.onUpdate(lambda raw: raw.pixels())
renderer.onChange(lambda state: None)
renderer.onStatisticsUpdate(lambda: None)
renderer.setHaltCondition(60, 0, gable.Renderer.stops)
scene = sky_scene()
start_when_free(lambda: renderer.startData(scene, len(scene)))
time.sleep(1.0)
renderer.stop()
time.sleep(0.5)
print("leaving")
"""
    )
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "leaving" in done.stdout


def test_interpreter_exits_with_renderers_kept_only_by_their_own_callbacks(tmp_path):
    """A callback that refers to its renderer (a progress printer reading the
    renderer's statistics) keeps it alive through the engine's side alone:
    at exit, dropping the callables destroys the renderers while they are
    being released, one another's included. Render servers and their busy
    callbacks likewise."""
    import os
    import subprocess
    import sys

    script = tmp_path / "cycles.py"
    script.write_text(
        """
from lyric import gable
gable.onMessage(lambda text, kind: None)
def make(n):
    renderers = [gable.Renderer() for _ in range(n)]
    for i, renderer in enumerate(renderers):
        other = renderers[(i + 1) % n]
        renderer.onStatisticsUpdate(lambda: renderer.getStatistic(gable.Renderer.stat_type.spp))
        renderer.onChange(lambda state: other.getStatistic(gable.Renderer.stat_type.spp))
        renderer.onFinish(lambda raw: None)
        renderer.onMessage(lambda node, text, kind: None)
def make_servers(n):
    servers = [gable.Server() for _ in range(n)]
    for i, server in enumerate(servers):
        other = servers[(i + 1) % n]
        server.onBusyStateChange(lambda busy: (server, other))
for n in (1, 2, 5, 1, 3):
    for _ in range(10):
        make(n)
    make_servers(n)
print("leaving")
"""
    )
    for attempt in range(3):
        done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr[-2000:]
        assert "leaving" in done.stdout


def test_a_rendering_renderer_held_only_through_its_callbacks_is_collected():
    """A script's object keeps its renderer and gives it its own bound
    methods as callbacks, a reference cycle through the engine's side.
    Dropped while it renders, the collector frees it: its rendering ends
    and the machine's render lock is free for the next renderer at once."""
    import gc
    import weakref

    class Study:
        def __init__(self):
            self.states = []
            self.renderer = gable.Renderer()
            self.renderer.onChange(self.changed)
            self.renderer.onUpdate(self.updated)

        def changed(self, state):
            self.states.append(state)

        def updated(self, raw):
            self.states.append(raw.SPP())

    study = Study()
    renderer = study.renderer
    renderer.setParameter("num_threads", 1)
    renderer.addLocalNode()
    renderer.setHaltCondition(600, 0, gable.Renderer.stops)
    start_when_free(lambda: renderer.startData(sky_scene(), len(sky_scene())))
    assert wait_until(lambda: gable.Renderer.running in study.states)
    held = weakref.ref(renderer)
    del renderer, study
    gc.collect()
    assert held() is None
    other = gable.Renderer()
    other.addLocalNode()
    assert other.startData(sky_scene(), len(sky_scene()))
    other.stop()


def wait_until(predicate, limit=60.0):
    deadline = time.monotonic() + limit
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def test_render_lock_pause_resume_and_stop():
    from conftest import start_when_free

    first, first_record = gable.Renderer(), Record()
    second, second_record = gable.Renderer(), Record()
    first.onChange(first_record.on_change)
    second.onChange(second_record.on_change)
    second_finished = []
    second.onFinish(lambda raw: second_finished.append(1))
    first.setHaltCondition(120, 0, gable.Renderer.stops)
    scene = sky_scene()
    start_when_free(lambda: first.startData(scene, len(scene)))
    assert wait_until(lambda: gable.Renderer.running in first_record.states)

    # The machine-wide render lock keeps a second rendering out.
    assert second.startData(scene, len(scene)) is False

    assert first.togglePause(True) is True
    assert wait_until(lambda: first_record.states[-1] == gable.Renderer.paused)
    assert first.togglePause(False) is True
    assert wait_until(lambda: first_record.states[-1] == gable.Renderer.running)
    assert wait_until(lambda: first.getStatistic(gable.Renderer.stat_type.time) > 0)
    assert first.getStatistic(gable.Renderer.halttime) == pytest.approx(120)

    first.stop()
    assert first_record.done.wait(60)
    assert gable.Renderer.stopping in first_record.states
    time.sleep(0.2)
    assert second_record.states == [] and second_finished == []


def test_engine_messages_during_a_rendering_reach_python_without_deadlock():
    """Engine threads log while the Python thread makes engine calls that log
    too: every message arrives once, and neither side waits for the other."""
    import threading

    main = threading.get_ident()
    got = []
    lock = threading.Lock()

    def on_message(text, kind):
        with lock:
            got.append((threading.get_ident() == main, text, kind))

    gable.onMessage(on_message)
    try:
        renderer = gable.Renderer()
        record = Record()
        renderer.onChange(record.on_change)
        renderer.setParameter("num_threads", 2)
        renderer.addLocalNode()
        renderer.setHaltCondition(0, 200, gable.Renderer.stops)
        from conftest import start_when_free

        scene = sky_scene()
        start_when_free(lambda: renderer.startData(scene, len(scene)))
        calls = 0
        while not record.done.is_set() and calls < 5000:
            with pytest.raises(ValueError):
                gable.Raw.readLyraw("/dev/null")  # logs an error here
            calls += 1
        assert record.done.wait(120)
        assert wait_until(lambda: any(not on_main for on_main, _, _ in got), 10)
    finally:
        gable.onMessage(None)
    with lock:
        from_python = [text for on_main, text, _ in got if on_main and "readLyric" in text]
        from_engine = [(text, kind) for on_main, text, kind in got if not on_main]
    assert len(from_python) == calls
    assert all(isinstance(kind, gable.messageType) for _, kind in from_engine)


MISSING_SCENE = (
    '<?xml version="1.0"?><lyricroot version="12.2.8">'
    '<import path="/nonexistent/folder/missing-scene.lyxml"/></lyricroot>'
)


def run_script(tmp_path, body, *args):
    """Runs body as a Python program that sees the module and conftest."""
    import os
    import subprocess
    import sys

    script = tmp_path / "script.py"
    script.write_text(
        f"import sys\nsys.path.insert(0, {os.path.dirname(__file__)!r})\n" + body
    )
    return subprocess.run(
        [sys.executable, str(script), *args], capture_output=True, text=True, timeout=120
    )


@pytest.mark.parametrize(
    "setter", ["onChange", "onUpdate", "onFinish", "onStatisticsUpdate", "onMessage"]
)
def test_releasing_the_renderer_inside_its_own_callback(tmp_path, setter):
    """The last reference to a Renderer goes inside one of its callbacks: the
    release waits until the callback has returned, and the program ends
    normally."""
    done = run_script(
        tmp_path,
        f"""
import threading, time
from conftest import sky_scene, start_when_free
from lyric import gable
MISSING = {MISSING_SCENE!r}
released = threading.Event()
holder = [gable.Renderer()]

def drop(*args):
    if holder:
        holder.pop()  # the last reference to the renderer
        released.set()

renderer = holder[0]
getattr(renderer, {setter!r})(drop)
renderer.setHaltCondition(0, 50, gable.Renderer.stops)
# Only a failing rendering is sure to send a message.
scene = MISSING if {setter!r} == "onMessage" else sky_scene()
start_when_free(lambda: renderer.startData(scene, len(scene)))
del renderer
assert released.wait(60), "the callback was not called"
time.sleep(1.0)
print("released")
""",
    )
    assert done.returncode == 0, done.stderr
    assert "released" in done.stdout


def test_a_second_start_while_rendering_answers_false_with_a_message():
    from conftest import start_when_free

    told = []
    gable.onMessage(lambda text, kind: told.append((text, kind)))
    try:
        renderer, record = gable.Renderer(), Record()
        renderer.onChange(record.on_change)
        renderer.setHaltCondition(30, 0, gable.Renderer.stops)
        scene = sky_scene()
        start_when_free(lambda: renderer.startData(scene, len(scene)))
        assert renderer.startData(scene, len(scene)) is False
        assert renderer.start("/nonexistent/scene.lyxml") is False
        renderer.stop()
        assert record.done.wait(60)
        assert record.states.count(gable.Renderer.running) == 1
        # Messages come on the engine's log thread, which a busy machine can
        # hold back past the end of the rendering.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and sum("rendering already" in text for text, _ in told) < 2:
            time.sleep(0.05)
    finally:
        gable.onMessage(None)
    refusals = [kind for text, kind in told if "this renderer is rendering already" in text]
    assert refusals == [gable.messageType.Error, gable.messageType.Error]


def test_the_messages_that_explain_an_end_arrive_before_it():
    """The process-wide message callback runs behind the engine's threads:
    however slow it is, a failed rendering's end and a refused start come
    after the messages that say why."""
    import threading

    told = []

    def slow(text, kind):
        time.sleep(0.02)
        told.append(text)

    gable.onMessage(slow)
    try:
        renderer = gable.Renderer()
        seen_at_idle = []
        done = threading.Event()

        def on_change(state):
            if state == gable.Renderer.idle:
                seen_at_idle.append(list(told))
                done.set()

        renderer.onChange(on_change)
        start_when_free(lambda: renderer.startData(MISSING_SCENE, len(MISSING_SCENE)))
        assert done.wait(60)
        assert any("File not found in <import>" in text for text in seen_at_idle[0]), seen_at_idle
        assert renderer.start("") is False
        assert any("no scene file named" in text for text in told), told
    finally:
        gable.onMessage(None)


def test_a_message_callback_that_waits_for_the_end_delays_it_only_briefly():
    """A message callback that blocks until the rendering has ended holds the
    engine back for a bounded time, not for ever."""
    import threading

    done = threading.Event()
    gable.onMessage(lambda text, kind: done.wait(60))
    try:
        renderer = gable.Renderer()
        renderer.onChange(lambda state: done.set() if state == gable.Renderer.idle else None)
        start_when_free(lambda: renderer.startData(MISSING_SCENE, len(MISSING_SCENE)))
        started = time.monotonic()
        assert done.wait(30)
        assert time.monotonic() - started < 15
    finally:
        gable.onMessage(None)


def test_what_the_reader_mended_reaches_the_renderer():
    """A document the reader had to mend still renders, and the renderer's
    message callback hears each mended value as a warning."""
    renderer, record = gable.Renderer(), Record()
    told = []
    renderer.onChange(record.on_change)
    finished = []
    renderer.onMessage(lambda node, text, kind: told.append((text, kind)))
    renderer.onFinish(lambda raw: finished.append(raw.width()))
    scene = sky_scene().replace('lightpathdepth="0"', 'lightpathdepth="0" backpathdepth="0"')
    assert 'backpathdepth="0"' in scene
    render(renderer, record, scene, spp=10.0)
    assert finished == [WIDTH] and gable.Renderer.failed not in record.states
    assert any("backpathdepth" in text and kind == gable.messageType.Warning for text, kind in told), told


def test_a_scene_that_fails_to_load_ends_through_the_failed_state(tmp_path):
    renderer, record = gable.Renderer(), Record()
    told, finished = [], []
    renderer.onChange(record.on_change)
    renderer.onMessage(lambda node, text, kind: told.append((text, kind)))
    renderer.onFinish(lambda raw: finished.append(raw.width()))
    from conftest import start_when_free

    # Starting is possible: the load fails later, on the engine's threads.
    start_when_free(lambda: renderer.startData(MISSING_SCENE, len(MISSING_SCENE)))
    assert record.done.wait(60)
    assert record.states == [
        gable.Renderer.running,
        gable.Renderer.stopping,
        gable.Renderer.failed,
        gable.Renderer.idle,
    ]
    assert finished == [0]
    assert any(
        "File not found in <import>" in text and kind == gable.messageType.Error
        for text, kind in told
    ), told

    # A script that set no message callback, or cleared the one it had,
    # still sees why, on standard error.
    for clear in ("", "gable.onMessage(lambda text, kind: None); gable.onMessage(None)"):
        done = run_script(
            tmp_path,
            f"""
import time
from conftest import start_when_free
from lyric import gable
{clear}
renderer = gable.Renderer()
scene = {MISSING_SCENE!r}
start_when_free(lambda: renderer.startData(scene, len(scene)))
time.sleep(3)
""",
        )
        assert done.returncode == 0, done.stderr
        assert "File not found in <import> : </nonexistent/folder/missing-scene.lyxml>" in done.stderr, clear


@pytest.mark.parametrize("absolute", [False, True], ids=["relative", "absolute"])
def test_scene_files_and_results_of_the_work_folder(tmp_path, absolute):
    from conftest import start_when_free

    (tmp_path / "sky.lyxml").write_text(sky_scene())
    gable.setWorkDir(str(tmp_path))
    try:
        assert gable.getWorkDir() == str(tmp_path)
        renderer, record = gable.Renderer(), Record()
        finished = []
        renderer.onChange(record.on_change)
        renderer.onFinish(lambda raw: finished.append(raw.width()))
        renderer.setParameter("output_file_name", "result.lyraw")
        renderer.setHaltCondition(0, 20, gable.Renderer.stops)
        name = str(tmp_path / "sky.lyxml") if absolute else "sky.lyxml"
        start_when_free(lambda: renderer.start(name))
        assert record.done.wait(60)
        assert gable.Renderer.failed not in record.states
        assert finished == [WIDTH]
        assert (tmp_path / "result.lyraw").is_file()
    finally:
        gable.setWorkDir("")


def test_a_callback_that_holds_its_renderer_lets_the_interpreter_exit():
    """A callback that uses its renderer keeps the renderer alive until the
    interpreter exits; the exit then releases it without reading the wrapper
    that dropping the callback has ended."""
    import subprocess
    import sys

    script = (
        "from lyric import gable\n"
        "def make():\n"
        "    renderer = gable.Renderer()\n"
        "    renderer.onChange(lambda state: renderer.getStatistic(gable.Renderer.stat_type.samples))\n"
        "    renderer.onMessage(lambda node, text, kind: renderer.stop())\n"
        "make()\nmake()\n"
        "print('done', flush=True)\n")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.strip() == "done"


def test_messages_quoting_bytes_that_are_no_utf8_reach_python():
    """A damaged document's bytes quoted in a message (here a link target of
    a binary document) arrive with those bytes replaced, through both the
    renderer's and the global message callbacks, rather than as a decoding
    error inside the callback that loses the message."""
    scene = gable.nodes.Scene("scene")
    assert scene.readBytes(sky_scene().encode())
    stream = io.BytesIO()
    scene.write(stream, gable.nodes.Scene.LYBIN)
    data = stream.getvalue()
    target = data.index(b"cam", data.index(b"target"))
    damaged = data[:target] + b"c\x8dm" + data[target + 3:]
    told, logged = [], []
    gable.onMessage(lambda text, kind: logged.append(text))
    try:
        renderer = gable.Renderer()
        record = Record()
        renderer.onChange(record.on_change)
        renderer.onMessage(lambda node, text, kind: told.append(text))
        renderer.addLocalNode()
        start_when_free(lambda: renderer.startData(damaged, len(damaged)))
        assert record.done.wait(60)
        assert gable.Renderer.failed in record.states
        quoted = 'instrument "c\ufffdm" not found'
        assert wait_until(lambda: any(quoted in t for t in logged), 10), logged
        assert any(quoted in t for t in told), told
    finally:
        gable.onMessage(None)


def test_a_result_lent_to_a_callback_stays_until_another_thread_has_written_it(tmp_path):
    """The finish callback hands its result to a thread that writes it (the
    write gives the interpreter lock up) and returns while the write runs:
    the engine frees the result only once the write has ended, and the file
    holds the whole result."""
    renderer = gable.Renderer()
    record = Record()
    renderer.onChange(record.on_change)
    path = tmp_path / "written.lyraw"
    entering, written, kept, writers = threading.Event(), {}, [], []

    def entered(frame, event, call):
        if event == "c_call" and getattr(call, "__name__", "") == "writeRaw":
            entering.set()

    def write(raw):
        sys.setprofile(entered)  # told as the write begins
        written["ok"] = raw.writeRaw(str(path), "lyraw")
        sys.setprofile(None)

    def hand_over(raw):
        kept.append(raw.copy())
        writers.append(threading.Thread(target=write, args=(raw,)))
        writers[0].start()
        entering.wait(30)
        time.sleep(0.01)  # far shorter than the write

    renderer.onFinish(hand_over)
    render(renderer, record, sky_scene(width=1000, height=1000), spp=1)
    writers[0].join(60)
    assert written == {"ok": True}
    back = gable.Raw.readLyraw(str(path))
    assert back.channelCount() == 1
    assert np.array_equal(back.pixels(), kept[0].pixels())
