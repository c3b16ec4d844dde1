"""Node types as a user meets them in a small document, where a sweep over
every type of every family found them rendering wrong or failing unheard:

- a triangle spectrum whose foot (or top) lies outside the setup's band
  keeps its shape inside the band: a uniform sky of that spectrum reads the
  area of the triangle's part inside the band;
- an output that draws no 8-bit picture (a table, the special display) says
  so when a host asks it for one, rather than handing back an empty picture
  unexplained.
"""

import pytest

import scenedoc as sd
from lyric import gable

RENDERS_STOP_AT_COUNT = True

TOP = 1e9  # W/(m^2 sr m) at the triangle's top


def sky_document(spectrum, output=""):
    """An ideal camera looking into a uniform sky whose spectral radiance is
    `spectrum` (element text of a spectrum named "spectrum"), taken as it
    stands; `output` an output element of the camera."""
    cam = sd.camera(sensor=f'<sensor type="energy" name="sensor"/>{output}')
    sky = f'<environment type="uniform" name="sky" normalize="disabled">{spectrum}</environment>'
    return sd.document(cam, sky, sd.setup(width=8, height=8), setup="main")


# name: (min, center, max) in nm, and the area inside 380 to 780 nm of the
# triangle of top 1 over them, in nm.
TRIANGLES = {
    "inside the band": ((400, 580, 760), 180.0),
    "lower foot below the band": ((190, 580, 780), ((580 - 190) ** 2 - (380 - 190) ** 2) / (2 * 390) + 100),
    "upper foot past the band": ((480, 580, 980), 50 + ((980 - 580) ** 2 - (980 - 780) ** 2) / (2 * 400)),
    "top below the band": ((280, 330, 630), (630 - 380) ** 2 / (2 * 300)),
}


@pytest.mark.parametrize("case", TRIANGLES)
def test_a_triangle_spectrum_keeps_its_shape_inside_the_band(case):
    (lo, mid, hi), area_nm = TRIANGLES[case]
    spectrum = (f'<spectrum type="triangle" name="spectrum" min="{lo}e-9" center="{mid}e-9" max="{hi}e-9" '
                f'top="{TOP}"/>')
    result = sd.render(sky_document(spectrum), sd.spp(64))
    # Every pixel sees the sky alone: the band-integrated radiance, noisy
    # only through the wavelengths each sample draws.
    sd.expect_within_sigma(result.channel("E").ravel(), TOP * area_nm * 1e-9, label=case, floor=2e-3)


@pytest.mark.parametrize("kind, writes", [("table", "csv"), ("special", "png")])
def test_an_output_without_a_picture_says_so_when_asked_for_one(kind, writes):
    output = f'<output type="{kind}" name="out"/>'
    result = sd.render(sky_document(sd.uniform_spectrum("spectrum", 1.0), output), sd.spp(4))
    assert result.raw.getImage8bit().size == 0
    told = f'draws no 8-bit picture (it writes {writes})'
    messages = sd.settled_messages(lambda heard: any(told in m for m, _ in heard))
    assert any(told in m and kind == gable.messageType.Warning for m, kind in messages), messages
