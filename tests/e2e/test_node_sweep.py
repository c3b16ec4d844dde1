"""Node types as a user meets them in a small document, where a sweep over
every type of every family found them failing unheard:

- an output that draws no 8-bit picture (a table, the special display) says
  so when a host asks it for one, rather than handing back an empty picture
  unexplained.
"""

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
