"""Node types as a user meets them in a small document, where a sweep over
every type of every family found them failing unheard:

- an output that draws no 8-bit picture (a table, the special display) says
  so when a host asks it for one, rather than handing back an empty picture
  unexplained;
- a Metropolis rendering in which no path finds light (a black floor the
  only thing seen) ends at its sample count, black, instead of never
  counting a sample.
"""

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable

RENDERS_STOP_AT_COUNT = True


def sky_document(spectrum, output=""):
    """An ideal camera looking into a uniform sky whose spectral radiance is
    `spectrum` (element text of a spectrum named "spectrum"), taken as it
    stands; `output` an output element of the camera."""
    cam = sd.camera(sensor=f'<sensor type="energy" name="sensor"/>{output}')
    sky = f'<environment type="uniform" name="sky" normalize="disabled">{spectrum}</environment>'
    return sd.document(cam, sky, sd.setup(width=8, height=8), setup="main")


@pytest.mark.parametrize("kind, writes", [("table", "csv"), ("special", "png")])
def test_an_output_without_a_picture_says_so_when_asked_for_one(kind, writes):
    output = f'<output type="{kind}" name="out"/>'
    result = sd.render(sky_document(sd.uniform_spectrum("spectrum", 1.0), output), sd.spp(4))
    assert result.raw.getImage8bit().size == 0
    told = f'draws no 8-bit picture (it writes {writes})'
    messages = sd.settled_messages(lambda heard: any(told in m for m, _ in heard))
    assert any(told in m and kind == gable.messageType.Warning for m, kind in messages), messages


@pytest.mark.parametrize("tracer", ["path", "bidir"])
def test_a_metropolis_rendering_whose_paths_find_no_light_ends_at_its_count(tracer):
    # The camera sees only a black floor; the lamp behind it lights what
    # nothing reflects. The chain never leaves its empty start, and its
    # estimates still count: the rendering ends at its samples, black.
    black = '<material type="generic" name="black"><bsdf type="black" name="bsdf"/></material>'
    floor = sd.quad("floor", [(-50, -50, 0), (50, -50, 0), (50, 50, 0), (-50, 50, 0)], material="black")
    lamp = sd.black_emitter("lamp", sd.uniform_spectrum("base", 1.0)) + sd.sphere("ball", 0.5, material="lamp")
    doc = sd.document(sd.camera(pos=(0, 0, 1)), black, floor, sd.instance("floor"), lamp,
                      sd.instance("ball", translate=(0, 0, 5)), sd.black_sky(),
                      sd.setup(tracer=tracer, metropolis=True), setup="main")
    result = sd.render(doc, sd.spp(16), time_limit=60.0)
    assert result.raw.SPP() >= sd.spp(16)
    assert np.all(result.channel("E") == 0.0)
