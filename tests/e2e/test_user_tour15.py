"""An optics engineer's tour of the elements and readings the other tours
leave out.

- Polarizing elements given by their numbers rather than by name: a
  diattenuator (transmittances px along its axis, py across it), a
  polarizer given by its amplitude transmittances, a linear retarder of
  any retardance and a Mueller matrix written entry by entry, both as an
  interface law of a sheet and as an ideal polarizer material. Stacks seen
  against an unpolarised sky of radiance 1 read what the Stokes algebra
  gives: a diattenuator passes (px + py) / 2 of unpolarised light, px / 2
  of it into an analyser along its axis and py / 2 across; a retarder of
  phase phi between polarizers both at 45 degrees to its axis passes
  (1 + cos phi) / 4.
- Emitters given by their radiant exitance M ("eneremit"): a Lambertian
  panel's radiance is M / pi, a cos^n one's along its normal
  M (n + 2) / (2 pi).
- A result describes its channels: which are spectral, of what
  wavelength, energy or luminous, through the Python module and the C API
  alike (with the statistics callback and the samples per second of a
  C host).
- The mistakes an engineer makes with them, each told to the host: a
  Mueller matrix that makes light out of nothing, a preset or subtype
  misspelled.
"""

import ctypes
import math

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable
from test_optics import LOOKING_UP, RADIANCE, document, ideal, law, xy

RENDERS_STOP_AT_COUNT = True


# ---------------------------------------------------------------------------
# Polarizing elements given by their numbers


def numbers(**values):
    return "".join(f' {k}="{v}"' for k, v in values.items())


def mueller_law(prefix, rows):
    """The entries of a Mueller matrix as the law names them (m11 .. m44)."""
    return {f"{prefix}{i + 1}{j + 1}": rows[i][j] for i in range(4) for j in range(4)}


def mueller_material(rows):
    """The same as the ideal polarizer material names them (m00 .. m33)."""
    return {f"m{i}{j}": rows[i][j] for i in range(4) for j in range(4)}


HORIZONTAL = [[0.5, 0.5, 0, 0], [0.5, 0.5, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]]
PX, PY = 0.8, 0.2  # intensity transmittances along and across the axis
AX, AY = 0.9, 0.3  # amplitude transmittances


def retarder_between_45s(phi):
    return (1 + math.cos(math.radians(phi))) / 4


STACKS = {
    "law: diattenuator alone": ([law("d", 0.1, "diattenuator", "x", numbers(px=PX, py=PY))], (PX + PY) / 2),
    "law: diattenuator, analyser along its axis": (
        [law("d", 0.1, "diattenuator", "x", numbers(px=PX, py=PY)), law("b", 0.0)], PX / 2),
    "law: diattenuator, analyser across": (
        [law("d", 0.1, "diattenuator", "x", numbers(px=PX, py=PY)), law("b", 0.0, axes="y")], PY / 2),
    "law: amplitude polarizer, analyser along its axis": (
        [law("d", 0.1, "linearcustom", "x", numbers(px=AX, py=AY)), law("b", 0.0)], AX ** 2 / 2),
    "law: amplitude polarizer, analyser across": (
        [law("d", 0.1, "linearcustom", "x", numbers(px=AX, py=AY)), law("b", 0.0, axes="y")], AY ** 2 / 2),
    "law: Mueller matrix of a polarizer, analyser crossed": (
        [law("m", 0.1, "muellermatrix", "x", numbers(**mueller_law("m", HORIZONTAL))), law("b", 0.0, axes="y")], 0.0),
    "law: Mueller matrix of a polarizer, analyser parallel": (
        [law("m", 0.1, "muellermatrix", "x", numbers(**mueller_law("m", HORIZONTAL))), law("b", 0.0)], 0.5),
    "material: diattenuator, analyser along its axis": (
        [ideal("d", 0.1, "diattenuator", numbers(px=PX, py=PY)), ideal("b", 0.0, "linearHorizontalPolarizer")],
        PX / 2),
    "material: diattenuator, analyser across": (
        [ideal("d", 0.1, "diattenuator", numbers(px=PX, py=PY)), ideal("b", 0.0, "linearVerticalPolarizer")],
        PY / 2),
    "material: amplitude polarizer alone": ([ideal("d", 0.1, "customPolarizer", numbers(px=AX, py=AY))],
                                            (AX ** 2 + AY ** 2) / 2),
    "material: amplitude polarizer, analyser along its axis": (
        [ideal("d", 0.1, "customPolarizer", numbers(px=AX, py=AY)), ideal("b", 0.0, "linearHorizontalPolarizer")],
        AX ** 2 / 2),
    "material: Mueller matrix of a polarizer, analyser crossed": (
        [ideal("m", 0.1, "customMuellerMatrix", numbers(**mueller_material(HORIZONTAL))),
         ideal("b", 0.0, "linearVerticalPolarizer")], 0.0),
    "material: Mueller matrix of a polarizer, analyser parallel": (
        [ideal("m", 0.1, "customMuellerMatrix", numbers(**mueller_material(HORIZONTAL))),
         ideal("b", 0.0, "linearHorizontalPolarizer")], 0.5),
}
for phi in (60, 90, 180):
    STACKS[f"law: retarder of {phi} degrees between polarizers at 45"] = (
        [law("a", 0.1, axes="xy", extra=xy(45)), law("r", 0.05, "linearretarder", "x", numbers(phi=phi)),
         law("b", 0.0, axes="xy", extra=xy(45))], retarder_between_45s(phi))
    STACKS[f"material: retarder of {phi} degrees between polarizers at 45"] = (
        [ideal("a", 0.1, "linearRotatedPolarizer", xy(45)), ideal("r", 0.05, "linearRetarder", numbers(phase=phi)),
         ideal("b", 0.0, "linearRotatedPolarizer", xy(45))], retarder_between_45s(phi))


@pytest.mark.parametrize("stack", STACKS)
def test_polarizing_elements_given_by_their_numbers_follow_the_stokes_algebra(stack):
    """Every path through a stack of specular sheets under a uniform sky
    carries the same weight: one short rendering gives the value up to
    float rounding, and no warning is logged for these passive, physical
    elements."""
    sheets, expected = STACKS[stack]
    result = sd.render(document("".join(sheets), LOOKING_UP, "path"), sd.spp(64), time_limit=60.0)
    assert result.spp > 0
    assert float(result.pixels(RADIANCE).mean()) == pytest.approx(expected, abs=1e-4)
    assert not [m for m, kind in result.messages if "Mueller" in m], result.messages


def test_a_preset_or_subtype_misspelled_is_refused_naming_it():
    """A polarizer's preset or subtype is a name: one that names none is
    refused with the parameter it came in, not taken as an element that
    absorbs everything (a black picture and not a word)."""
    for sheet, told in ((ideal("d", 0.1, "diattenuater", numbers(px=PX, py=PY)), 'value="diattenuater"'),
                        (law("d", 0.1, "diattenuater", "x", numbers(px=PX, py=PY)), 'subtype="diattenuater"')):
        with pytest.raises(sd.RenderFailed, match=f"Bad parameter : {told}"):
            sd.render(document(sheet, LOOKING_UP, "path"), sd.spp(16), time_limit=30.0)


ACTIVE = [[1, 1, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]]


@pytest.mark.parametrize("sheet, told", [
    (law("m", 0.1, "muellermatrix", "x", numbers(**mueller_law("m", ACTIVE))), "Mueller Matrix is maybe not passive !"),
    (ideal("m", 0.1, "customMuellerMatrix", numbers(**mueller_material(ACTIVE))),
     "Mueller Matrix may be not passive !"),
    # Transmittances are fractions: 1.5 along the axis makes light.
    (ideal("d", 0.1, "diattenuator", numbers(px=1.5, py=PY)), "Mueller Matrix may be not passive !"),
], ids=["law", "material", "diattenuator above 1"])
def test_a_mueller_matrix_that_makes_light_is_told_to_the_host(sheet, told):
    """A matrix whose output can exceed its input (polarised light along
    its axis leaves twice as bright) renders as written, with a warning
    through the renderer's message callback."""
    result = sd.render(document(sheet, LOOKING_UP, "path"), sd.spp(16), time_limit=30.0)
    assert any(text == told and kind == gable.messageType.Warning for _, text, kind in result.renderer_messages), \
        result.renderer_messages


# ---------------------------------------------------------------------------
# Emitters given by their radiant exitance

EXITANCE = 7.0  # W/m^2 over the setup's band


def panel_seen_from(theta, emitter):
    """A 4 m square panel at z = 0 emitting up, seen by an orthographic
    camera tilted theta degrees from its normal, under a black sky."""
    t = math.radians(theta)
    cam = (f'<instrument type="orthocam" name="cam" pos="0 {-math.sin(t):.9g} {math.cos(t):.9g}" '
           f'forwards="0 {math.sin(t):.9g} {-math.cos(t):.9g}" up="1 0 0" width="0.2" height="0.2" '
           'xresolution="4" yresolution="4"><sensor type="energy" name="sensor"/></instrument>')
    lamp = f'<material type="generic" name="lamp"><bsdf type="black" name="bsdf"/>{emitter}</material>'
    panel = sd.quad("panel", [(-2, -2, 0), (2, -2, 0), (2, 2, 0), (-2, 2, 0)], material="lamp")
    return sd.document(lamp, panel, sd.instance("panel"), cam, sd.black_sky(),
                       sd.setup(width=4, height=4, depth=1), setup="main")


def exitance_emitter(kind, children=""):
    return (f'<emitter type="{kind}" name="emitter" metric="custom" quantity="eneremit" value="{EXITANCE}">'
            f'{children}</emitter>')


def cos_power_radiance(n, theta):
    """Radiance of an exitance M emitted as cos^n: M (n + 2) / (2 pi) cos^n."""
    return EXITANCE * (n + 2) / (2 * math.pi) * math.cos(math.radians(theta)) ** n


EMITTERS = {
    "lambertian along its normal": ("lambertian", "", 0, EXITANCE / math.pi),
    "lambertian at 60 degrees": ("lambertian", "", 60, EXITANCE / math.pi),
    "cos^3 along its normal": ("cosexp", '<scalarshader type="uniform" name="exponent" value="3"/>', 0,
                               cos_power_radiance(3, 0)),
    "cos^3 at 40 degrees": ("cosexp", '<scalarshader type="uniform" name="exponent" value="3"/>', 40,
                            cos_power_radiance(3, 40)),
}


@pytest.mark.parametrize("case", EMITTERS)
def test_an_emitter_given_by_its_radiant_exitance_has_the_radiance_it_implies(case):
    """The panel fills the view and every pixel sees it at one angle: the
    path tracer evaluates the emitter once per sample, the same at each."""
    kind, children, theta, expected = EMITTERS[case]
    result = sd.render(panel_seen_from(theta, exitance_emitter(kind, children)), sd.spp(16), time_limit=30.0)
    read = result.channel("E")
    assert float(read.mean()) == pytest.approx(expected, rel=1e-5), read
