"""A scalar shader that reads the path's directions (an angular one) where a
BSDF draws the next direction by it: the draw reads it before that direction
is known, so the directions drawn do not follow the density the BSDF reports.
The rendering goes on and the host is told, naming the shader; the same BSDF
with an ordinary shader there says nothing, and an angular shader where the
draw does not read it (the Oren-Nayar sigma) says nothing either."""

import numpy as np
import pytest

import scenedoc as sd
import transportcheck as tc
from lyric import gable
from transportcheck import FURNACE

RADIANCE = gable.Raw.quantity.SceneRadiance
TOLD = "reads the light direction, which the draw does not know yet"

CAMERA = ('<instrument type="orthocam" name="cam" pos="0 0 10" forwards="0 0 -1" up="1 0 0" width="0.2" '
          'height="0.2" xresolution="4" yresolution="4"><sensor type="energy" name="sensor"/></instrument>')

# Larger near the normal of the half vector, smaller beyond.
HALF_VECTOR = ('<scalarshader type="angular" name="{name}" angularscale="halfspace">'
               '<image type="inline" name="image" format="mono32f" width="2" height="1">{a} {b}</image>'
               '</scalarshader>')


def phong(exponent):
    return ('<material type="generic" name="m"><bsdf type="phong" name="bsdf">'
            '<filtershader type="constant" name="diffuse" value="0.5"/>'
            f'<filtershader type="constant" name="specular" value="0.5"/>{exponent}</bsdf></material>')


def oren_nayar(sigma):
    return ('<material type="generic" name="m"><bsdf type="oren_nayar" name="bsdf">'
            f'<filtershader type="constant" name="diffuse" value="0.8"/>{sigma}</bsdf></material>')


CASES = {
    "phong, half-vector exponent": (phong(HALF_VECTOR.format(name="exponent", a=200, b=2)),
                                    'Scalar shader "exponent" of Phong BSDF "bsdf"'),
    "phong, uniform exponent": (phong('<scalarshader type="uniform" name="exponent" value="20"/>'), None),
    "oren-nayar, half-vector sigma": (oren_nayar(HALF_VECTOR.format(name="sigma", a=0.5, b=0.1)), None),
}


@pytest.mark.parametrize("case", CASES)
def test_a_draw_by_a_shader_of_the_directions_is_told_to_the_host(case):
    material, told = CASES[case]
    doc = tc.document(material + tc.square("floor", 0.0, 100.0) + tc.instance("floor", "m"), CAMERA, FURNACE,
                      "path")
    result = sd.render(doc, sd.spp(4), time_limit=30.0)
    warnings = [m for m, kind in result.messages if kind == gable.messageType.Warning]
    reading = result.pixels(RADIANCE)[:, :, 0]
    assert np.all(np.isfinite(reading)) and reading.mean() > 0
    if told is None:
        assert not [m for m in warnings if TOLD in m], warnings
    else:
        assert any(TOLD in m and told in m for m in warnings), warnings
        # Once per shader, not once per sample or thread.
        assert sum(TOLD in m for m in warnings) == 1, warnings
