"""What a host does from its own callbacks and threads, and what it meets.

From inside the state, message, update, finished and statistics callbacks,
from its log sink and from a render server's busy callback, a host releases,
stops and starts renderers, pauses and resumes, sets parameters, reads and
copies the lent result, reads a scene document and closes or releases the
server: each works, or is refused with a reason, and none crashes or hangs.
A host in C (c_callback_host.c) does it through the C API, scripts through
the Python module; each case runs in a child process of its own with a time
limit, and a renderer released inside its own callback calls back no more.

A Python callback that raises is reported as an unraisable exception (the
rendering goes on and ends), Ctrl-C reaches a plain script waiting for a
rendering as KeyboardInterrupt within seconds, the rendering stopped, and a
renderer whose callbacks hold it (a reference cycle) is stopped by the
collector. Calls in the wrong state and arguments out of range answer
False, -1 or raise, never a silent change: a name, path or parameter text
holding a null byte is refused, since the engine would read the part before
it (another file, another value).
"""

import concurrent.futures
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import scenedoc as sd
from test_c_api import build_host, needs_cc
from lyric import gable

HERE = pathlib.Path(__file__).resolve().parent
LIMIT = 90  # seconds a child may take before it counts as hung

# The scenarios of the C host and what each prints besides its checks.
C_CASES = {
    "release-in-state": ["released-in state", "after-release 0"],
    "release-in-update": ["released-in update", "after-release 0"],
    "release-in-statistics": ["released-in statistics", "after-release 0"],
    "release-in-finished": ["released-in finished", "after-release 0"],
    "release-in-message": ["released-in message", "after-release 0"],
    # The log sink runs while the logging thread holds the sinks' locks: a
    # release there waited for the renderer's thread, which waited to log.
    "release-in-log": ["released-in log", "after-release 0"],
    "release-other-in-statistics": ["released-in statistics of another renderer"],
    "release-in-pick": ["released-in pick", "after-release 0"],
    # Numbers past every range through the renderer's functions (thread
    # counts, seeds, halt limits and actions, statistic numbers, picks
    # outside the picture): refused or kept in range, every pick answered,
    # and the rendering ends by the halt time set last.
    "out-of-range": ["statistic-past -1", "picks 4", "mean-ok 1"],
    # A host that starts its next job whenever the renderer is idle, also
    # while it releases the renderer: the release ends it all the same.
    "release-while-restarting": ["restarted 1", "after-release 0"],
    "stop-in-state": ["finished 1"],
    "pause-in-state": ["pause 1", "resume 1", "finished 1"],
    # A start while the renderer renders is refused, and the log says why.
    "start-twice-in-state": ["second-start 0", "running 1 idle 1", "refusal-logged 1"],
    "restart-in-message": ["restart 0", "finished 1 failed 1", "refusal-logged 1"],
    "restart-in-finished": ["restart 1", "finished 2"],
    "restart-in-idle": ["restart 1", "finished 2"],
    "other-in-finished": ["other-start 1", "other-finished 1", "other-errors no"],
    "calls-in-update": ["write 0", "read-back 8", "node 1"],
    # The busy callback runs on the server's thread, which a blocking close
    # and a release waited for: both hung the host.
    "server-close-in-busy": ["server-acted", "failed 1"],
    "server-release-in-busy": ["server-acted", "failed 1"],
    # A log sink runs while its thread holds the logger's locks, and the
    # server's thread logs as it closes, opens and ends: the blocking calls
    # and the release waited there for ever.
    "server-close-in-log": ["open-in-log 0", "listening-after 1"],
    "server-release-in-log": ["released-in log 1"],
}

PRELUDE = r'''
import gc, io, os, sys, threading, time
from lyric import gable
FURNACE = """<?xml version="1.0"?>
<lyricroot version="12.2.8">
<instrument type="idealrectcam" name="cam" pos="0 0 3" forwards="0 0 -1" up="0 1 0" sensor_ar="1" pixelfilter="box" autofocus="false"><sensor type="energy" name="sensor"/></instrument>
<environment type="uniform" name="sky" normalize="avgrad" value="1"/>
<material type="generic" name="white"><filtershader type="constant" name="diffuse" value="1"/></material>
<geometry type="sphere" name="ball" radius="0.5" material="white"/>
<instance geometry="ball"/>
<setup type="default" name="main" xresolution="8" yresolution="8" halttime="60" haltspp="{spp}"><instrument type="linked" name="instrument" target="cam"/><environment type="linked" name="environment" target="sky"/></setup>
<prm defaultsetup="main"/>
</lyricroot>
"""
SHORT = FURNACE.format(spp=32).encode()
LONG = FURNACE.format(spp=0).encode()  # until stopped
unraisable = []
sys.unraisablehook = lambda u: unraisable.append(f"{type(u.exc_value).__name__}: {u.exc_value}")
event, idle, log = threading.Event(), threading.Event(), []
class Holder: pass
h = Holder()
def renderer():
    r = gable.Renderer()
    r.setParameter("num_threads", 2)
    r.addLocalNode()
    return r
def report(**values):
    for key, value in values.items():
        print(key, repr(value), flush=True)
'''

# Python scripts: the body after PRELUDE, and what it must print.
PY_CASES = {
    "del-in-change": ("""
        h.r = renderer()
        def change(state):
            log.append(int(state))
            if state == gable.Renderer.running and hasattr(h, "r"):
                del h.r
                event.set()
        h.r.onChange(change)
        assert h.r.startData(LONG, len(LONG))
        report(released=event.wait(30))
        time.sleep(1.5)
        report(states=log)
        """, ["released True", "states [1]"]),
    "del-in-finish": ("""
        h.r = renderer()
        def finish(raw):
            del h.r
            event.set()
        h.r.onFinish(finish)
        assert h.r.startData(SHORT, len(SHORT))
        report(released=event.wait(30))
        """, ["released True"]),
    # The module's own message callback runs on a thread of the module.
    "del-in-log-message": ("""
        h.r = renderer()
        def message(text, level):
            if text and "not-here.lyxml" in text and hasattr(h, "r"):
                del h.r
                event.set()
        gable.onMessage(message)
        assert h.r.start("/nonexistent-folder/not-here.lyxml")
        report(released=event.wait(30))
        """, ["released True"]),
    # A message logged on the script's own thread (a misspelt parameter)
    # reaches the callback there, while that thread holds the logger's
    # locks: a release from it waited for the renderer's thread, which
    # waited to log.
    "del-in-own-thread-message": ("""
        h.r = renderer()
        def message(text, level):
            if text and "num_thread" in text and hasattr(h, "r"):
                del h.r
                event.set()
        gable.onMessage(message)
        assert h.r.startData(LONG, len(LONG))
        time.sleep(0.5)
        h.r.setParameter("num_thread", 2)
        report(released=event.wait(30))
        other = renderer()
        report(next=other.startData(SHORT, len(SHORT)))
        """, ["released True", "next True"]),
    "restart-in-finish": ("""
        r = renderer()
        widths = []
        def finish(raw):
            widths.append(raw.width())
            if len(widths) == 1:
                log.append(r.startData(SHORT, len(SHORT)))
            else:
                event.set()
        r.onFinish(finish)
        assert r.startData(SHORT, len(SHORT))
        report(both=event.wait(30), widths=widths, restart=log)
        """, ["both True", "widths [8, 8]", "restart [True]"]),
    "stop-in-change": ("""
        r = renderer()
        def change(state):
            log.append(int(state))
            if state == gable.Renderer.running:
                r.stop()
            if state == gable.Renderer.idle:
                idle.set()
        r.onChange(change)
        assert r.startData(LONG, len(LONG))
        report(idle=idle.wait(30), states=log)
        """, ["idle True", "states [1, 3, 0]"]),
    # What a script does with the lent result and its renderer in onUpdate;
    # the furnace reads the sky's radiance 1 at every pixel.
    "calls-in-update": ("""
        import numpy as np
        from lyric.gable import nodes
        r = renderer()
        seen = {}
        def update(raw):
            if seen:
                return
            seen["mean"] = round(float(np.mean(raw.pixels(gable.Raw.quantity.SceneRadiance)[:, :, 0])), 1)
            r.setParameter("num_threads", 1)
            r.setHaltCondition(time=0, spp=0, action=gable.Renderer.halt_cond.stops)
            seen["spp"] = r.getStatistic(gable.Renderer.spp) >= 0
            r.updateRaw()
            seen["scene"] = nodes.Scene("other").readBytes(SHORT)
            seen["copy"] = raw.copy().width()
            r.stop()
        r.onUpdate(update)
        r.onChange(lambda state: idle.set() if state == gable.Renderer.idle else None)
        assert r.startData(LONG, len(LONG))
        report(idle=idle.wait(30), seen=seen)
        """, ["idle True", "seen {'mean': 1.0, 'spp': True, 'scene': True, 'copy': 8}"]),
    # A second renderer in one process is refused while the first renders
    # (saying why) and starts once it has ended, from two Python threads.
    "two-threads": ("""
        first, second = renderer(), renderer()
        first.onChange(lambda state: idle.set() if state == gable.Renderer.idle else None)
        heard = []
        second.onMessage(lambda node, text, level: heard.append(text))
        gable.onMessage(lambda text, level: heard.append(text or ""))
        answers = {}
        def start(name, r, doc):
            answers[name] = r.startData(doc, len(doc))
        one = threading.Thread(target=start, args=("first", first, LONG))
        one.start(); one.join()
        two = threading.Thread(target=start, args=("second", second, SHORT))
        two.start(); two.join()
        report(refused=answers, said=any("already running" in t for t in heard))
        first.stop()
        report(first_idle=idle.wait(30))
        second.onChange(lambda state: event.set() if state == gable.Renderer.idle else None)
        report(second=second.startData(SHORT, len(SHORT)), second_idle=event.wait(30))
        """, ["refused {'first': True, 'second': False}", "said True", "first_idle True",
              "second True", "second_idle True"]),
    # A result kept past its callback is gone: using it raises, saying so.
    "raw-kept": ("""
        r = renderer()
        kept = []
        r.onFinish(lambda raw: (kept.append(raw), event.set()))
        assert r.startData(SHORT, len(SHORT)) and event.wait(30)
        report(valid=kept[0].isValid())
        try:
            kept[0].width()
        except RuntimeError as e:
            report(raised="callback returned" in str(e))
        """, ["valid False", "raised True"]),
    # Callbacks that hold their renderer: the collector frees the cycle,
    # which stops the rendering and gives the render lock back.
    "collected-cycle": ("""
        h.r = renderer()
        h.r.onChange(lambda state, h=h: log.append(int(state)))
        h.r.onFinish(lambda raw, h=h: None)
        assert h.r.startData(LONG, len(LONG))
        time.sleep(0.5)
        del h
        gc.collect()
        other = renderer()
        other.onChange(lambda state: idle.set() if state == gable.Renderer.idle else None)
        report(started=other.startData(SHORT, len(SHORT)), ended=idle.wait(30))
        """, ["started True", "ended True"]),
    # A callback that drops or replaces itself while it runs (the last
    # reference to the running callable).
    "replace-own-callback": ("""
        r = renderer()
        widths = []
        def change(state):
            r.onChange(None)
            gc.collect()
            log.append(int(state))
            r.onChange(lambda state: (log.append(int(state)), idle.set() if state == gable.Renderer.idle else None))
        def update(raw):
            r.onUpdate(None)
            gc.collect()
            widths.append(raw.width())
        r.onChange(change)
        r.onUpdate(update)
        assert r.startData(SHORT, len(SHORT))
        report(idle=idle.wait(30), states=log, widths=widths)
        """, ["idle True", "states [1, 3, 0]", "widths [8]"]),
    # The message of a bad setting is logged on the script's own thread,
    # whose callback closes the server: the close waited for the server's
    # thread, which waited to log.
    "server-close-in-own-thread-message": ("""
        server = gable.Server()
        port = server.open(0)
        def message(text, level):
            if text and "no number of threads" in text and not event.is_set():
                server.close()
                event.set()
        gable.onMessage(message)
        server.setParameter("num_threads", "many")
        time.sleep(0.3)
        report(closed=event.is_set(), reopened=server.open(0) > 0)
        server.close()
        """, ["closed True", "reopened True"]),
    "server-del-in-busy": ("""
        h.server = gable.Server()
        port = h.server.open(0)
        def busy(b):
            if b and hasattr(h, "server"):
                del h.server
                event.set()
        h.server.onBusyStateChange(busy)
        r = gable.Renderer()
        r.setParameter("remote_host", f"127.0.0.1:{port}")
        r.addRemoteNode()
        r.onChange(lambda state: (log.append(int(state)), idle.set() if state == gable.Renderer.idle else None))
        assert r.startData(LONG, len(LONG))
        report(acted=event.wait(30), idle=idle.wait(30), failed=4 in log)
        """, ["acted True", "idle True", "failed True"]),
    "server-close-in-busy": ("""
        server = gable.Server()
        port = server.open(0)
        reopened = []
        def busy(b):
            if b and not event.is_set():
                server.close()
                reopened.append(server.open(0) > 0)
                event.set()
        server.onBusyStateChange(busy)
        r = gable.Renderer()
        r.setParameter("remote_host", f"127.0.0.1:{port}")
        r.addRemoteNode()
        r.onChange(lambda state: (log.append(int(state)), idle.set() if state == gable.Renderer.idle else None))
        assert r.startData(LONG, len(LONG))
        report(acted=event.wait(30), idle=idle.wait(30), failed=4 in log, reopened=reopened)
        server.close()
        """, ["acted True", "idle True", "failed True", "reopened [True]"]),
}


def _run(command, **kwargs):
    started = time.monotonic()
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=LIMIT, **kwargs)
    except subprocess.TimeoutExpired as e:
        return None, f"hung for {LIMIT} s; its output:\n{text_of(e.stdout)}\n{text_of(e.stderr)[-3000:]}"
    return done, time.monotonic() - started


def text_of(output):
    return output.decode(errors="replace") if isinstance(output, bytes) else (output or "")


def own_tmp(base, name):
    """A temporary folder of the child's own: each renders under its own
    render lock, so the children run side by side."""
    folder = base / name
    folder.mkdir(parents=True, exist_ok=True)
    return dict(os.environ, TMPDIR=str(folder))


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory):
    """Every case of both tables run in its own child, four at a time."""
    base = tmp_path_factory.mktemp("children")
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        if shutil.which("cc"):
            host = build_host(tmp_path_factory.mktemp("host"), (HERE / "c_callback_host.c").read_text())
            for case in C_CASES:
                jobs["c:" + case] = pool.submit(_run, [str(host), case, str(base)], env=own_tmp(base, "c-" + case))
        for case, (body, _) in PY_CASES.items():
            script = PRELUDE + textwrap.dedent(body) + "report(unraisable=unraisable)\n"
            jobs["py:" + case] = pool.submit(_run, [sys.executable, "-c", script], env=own_tmp(base, "py-" + case))
        return {name: job.result() for name, job in jobs.items()}


def check_child(outcome, expected):
    done, detail = outcome
    assert done is not None, detail
    told = f"exit {done.returncode}\nstdout:\n{done.stdout}\nstderr:\n{done.stderr[-3000:]}"
    assert done.returncode == 0, told
    lines = done.stdout.splitlines()
    missing = [line for line in expected if line not in lines]
    assert not missing, f"missing {missing}\n{told}"


@needs_cc
@pytest.mark.parametrize("case", sorted(C_CASES))
def test_a_c_host_calls_the_engine_from_its_callbacks(outcomes, case):
    check_child(outcomes["c:" + case], C_CASES[case])


@pytest.mark.parametrize("case", sorted(PY_CASES))
def test_a_script_calls_the_module_from_its_callbacks(outcomes, case):
    # A failed check inside a callback would only be reported: none is.
    check_child(outcomes["py:" + case], PY_CASES[case][1] + ["unraisable []"])


RAISING = PRELUDE + r'''
sys.unraisablehook = sys.__unraisablehook__
def raising(name):
    def f(*args):
        raise RuntimeError(f"raised in {name}")
    return f
done = threading.Event()
r = gable.Renderer()
r.addLocalNode()
def change(state):
    if state == gable.Renderer.idle:
        done.set()
    raise ValueError(f"raised in onChange {int(state)}")
r.onChange(change)
for name in ("onUpdate", "onFinish", "onStatisticsUpdate", "onMessage"):
    getattr(r, name)(raising(name))
gable.onMessage(raising("gable.onMessage"))
assert r.startData(SHORT, len(SHORT))
print("ended", done.wait(60), flush=True)
r.stop()
assert r.start("/nonexistent-folder/not-here.lyxml")
done.clear()
print("failed ended", done.wait(60), flush=True)
'''


def test_an_exception_raised_in_a_callback_is_reported_and_the_rendering_ends(tmp_path):
    done, seconds = _run([sys.executable, "-c", RAISING], env=own_tmp(tmp_path, "raising"))
    assert done is not None, seconds
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.split() == ["ended", "True", "failed", "ended", "True"], done.stdout
    # Python's hook for unraisable exceptions prints each with its traceback.
    for name in ("onUpdate", "onFinish", "onStatisticsUpdate", "onChange 0", "onChange 1", "gable.onMessage",
                 "onMessage"):
        assert f"raised in {name}" in done.stderr, name
    assert "Exception ignored" in done.stderr and "Traceback" in done.stderr


INTERRUPTED = PRELUDE + r'''
import threading
r = renderer()
r.onChange(lambda state: idle.set() if state == gable.Renderer.idle else None)
assert r.startData(LONG, len(LONG))
print("rendering", flush=True)
if sys.argv[1] == "event":
    while not idle.wait(0.5):
        pass
elif sys.argv[1] == "sleep":
    while not idle.is_set():
        time.sleep(0.2)
else:
    waiter = threading.Thread(target=idle.wait)
    waiter.start()
    waiter.join()
print("not interrupted", flush=True)
'''


@pytest.mark.parametrize("wait", ["event", "sleep", "join"])
def test_ctrl_c_reaches_a_plain_script_waiting_for_a_rendering(tmp_path, wait):
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED, wait], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=own_tmp(tmp_path, wait))
    try:
        assert child.stdout.readline().strip() == "rendering"
        time.sleep(1.0)  # the render threads are at work
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        out, err = child.communicate(timeout=LIMIT)
        seconds = time.monotonic() - sent
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    assert "KeyboardInterrupt" in err, err[-3000:]
    # Python ends by the signal itself (-2) once the interrupt is reported.
    assert child.returncode in (1, -signal.SIGINT) and "not interrupted" not in out
    # The rendering stops on the way out: a second or two, not a hang.
    assert seconds < 20, f"the script took {seconds:.1f} s to end after Ctrl-C"


def test_calls_in_the_wrong_state_and_arguments_out_of_range(tmp_path):
    r = gable.Renderer()
    R = gable.Renderer
    # Before any rendering: statistics are zero, or -1 where none applies.
    assert [r.getStatistic(s) for s in (R.time, R.samples, R.spp, R.remaining)] == [0, 0, 0, -1]
    assert r.getStatistic(R.stat_type(42)) == -1
    assert r.togglePause(True) and r.togglePause(False)
    r.stop()
    r.updateRaw()
    refused = [
        (ValueError, lambda: r.setHaltCondition(time=float("nan"), spp=1, action=R.stops)),
        (ValueError, lambda: r.setHaltCondition(time=1, spp=float("inf"), action=R.stops)),
        (TypeError, lambda: r.setHaltCondition(time=1, spp=1, action=7)),
        (TypeError, lambda: r.getStatistic(99)),
        (TypeError, lambda: r.setParameter("num_threads", 2**31)),
        (TypeError, lambda: r.setParameter("num_threads", 2.5)),
        (RuntimeError, lambda: r.setParameter(None, "x")),
        (ValueError, lambda: r.startData(b"<x/>", 1000)),
        (ValueError, lambda: r.startData(None, 5)),
        (TypeError, lambda: r.startData(b"<x/>", -1)),
        (AttributeError, lambda: r.startData(5)),
        (TypeError, lambda: r.onChange(5)),
        # A C text ends at its first null byte: these named another file or
        # value than given ("a"), and a start rendered that file.
        (ValueError, lambda: r.setParameter("setup", "a\0b")),
        (ValueError, lambda: r.setParameter("num_threads\0junk", 2)),
        (ValueError, lambda: r.start(str(tmp_path / "a\0b.lyxml"))),
        (ValueError, lambda: gable.Server().setParameter("num_threads", "2\0")),
        (ValueError, lambda: gable.Raw.readLyraw(str(tmp_path / "a\0b.lyraw"))),
    ]
    for kind, call in refused:
        with pytest.raises(kind):
            call()
    assert not list(tmp_path.iterdir()), "a refused name wrote a file"
    # Nothing to render, or nothing named: False, at once.
    assert not r.startData(None, 0) and not r.startData(b"", 0) and not r.start("")
