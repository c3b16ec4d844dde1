"""Shared helpers of the Python module tests: a uniform-sky scene and one
rendered result reused by several tests."""

import threading
import time

import pytest

from lyric import gable

SKY_RADIANCE = 3.0
WIDTH, HEIGHT = 5, 3
HALT_SPP = 4000.0


def sky_scene(radiance=SKY_RADIANCE, width=WIDTH, height=HEIGHT):
    """A camera that sees only a uniform sky of the given radiance."""
    return f"""<?xml version="1.0"?><lyricroot version="10.0.0">
        <instrument type="idealrectcam" name="cam" pos="0 0 0" forwards="0 0 -1" up="0 1 0"
                    sensor_width="0.036" focallength="0.36" fnumber="16" shutter="0.01">
          <sensor type="energy" name="sensor"/>
        </instrument>
        <environment type="uniform" name="sky" normalize="avgrad" value="{radiance}"/>
        <setup type="default" name="main" xresolution="{width}" yresolution="{height}"
               halttime="60" haltspp="100000" lightpathdepth="0">
          <instrument type="linked" name="instrument" target="cam"/>
          <environment type="linked" name="environment" target="sky"/>
        </setup><prm defaultsetup="main"/></lyricroot>"""


class Record:
    """What the callbacks of one rendering saw, filled on the engine thread."""

    def __init__(self):
        self.lock = threading.Lock()
        self.states = []
        self.updates = []
        self.finished = []
        self.statistics = 0
        self.done = threading.Event()

    def on_change(self, state):
        with self.lock:
            self.states.append(state)
        if state == gable.Renderer.idle:
            self.done.set()


def start_when_free(start, limit=180.0):
    """Starts a rendering; other test processes on the machine may hold the
    machine-wide render lock for a while."""
    deadline = time.monotonic() + limit
    while not start():
        if time.monotonic() > deadline:
            pytest.fail("the render lock stayed taken")
        time.sleep(0.5)


def render(renderer, record, scene, spp=HALT_SPP, limit=180.0):
    renderer.setParameter("num_threads", 2)
    renderer.addLocalNode()
    renderer.setHaltCondition(0, spp, gable.Renderer.halt_cond.stops)
    start_when_free(lambda: renderer.startData(scene, len(scene)))
    assert record.done.wait(limit), "the rendering did not end"


@pytest.fixture(scope="session")
def sky_result():
    """An owned copy of the final result of one uniform-sky rendering."""
    renderer = gable.Renderer()
    record = Record()
    kept = []
    renderer.onChange(record.on_change)
    renderer.onFinish(lambda raw: kept.append(raw.copy()))
    render(renderer, record, sky_scene())
    assert len(kept) == 1
    return kept[0]
