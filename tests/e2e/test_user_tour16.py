"""A lighting engineer's tour of the choices the other tours leave out.

- An angular shader read by the half vector ("halfspace"): a blend of a
  white Lambertian and a black one whose weight is 0 only where the half
  vector lies within 22.5 degrees of the normal, seen along the normal
  under a uniform sky of radiance 1, reads sin^2 45 = 1/2 (the light within
  45 degrees of the normal), with the path tracer and the bidirectional one
  alike; read by the light's angle ("angle") the same picture passes the
  light within 22.5 degrees, sin^2 22.5.
- A polarizer used in the frames the light already carries ("sp"): a
  tilted sheet polarises along its s direction, across the plane of
  incidence, so that an analyser behind it passes 1/2 or nothing as the
  sheet is tilted about the analyser's axis or across it, and cos^2 45 / 2
  about an axis between (Malus' law).
- Angular tables interpolated in Schlick's variable ("schlicks"): a table
  of two rows, r0 at the normal and 1 at grazing, is Schlick's curve
  r0 + (1 - r0)(1 - cos)^5 at every angle between; a row between splits it
  in two such pieces.
- The BSDF capture instrument with incident azimuths ("anisotropy") and
  their symmetry folding ("aniso_sym"), and in the "rendering" layout: a
  Lambertian reads rho / pi in every stored azimuth column, a mirror sends
  each tile's light to the mirror image of that tile's incident direction.
- Pictures written into the document as spectral ("sp32f") and XYZ
  ("xyz32f") float pixels: as the picture of a sky map, the sky's radiance
  is what the pixels say.
- The high-dynamic-range display encoding ("sim2hdr"): its luminance code
  climbs 0.0376 x 253 x 32 a doubling of the light.
- The mistakes a user makes with these, each told to the host.
"""

import math

import numpy as np
import pytest

import scenedoc as sd
import transportcheck as tc
from lyric import gable
from transportcheck import FURNACE, SEEDS, Measurement, expect_physical

RENDERS_STOP_AT_COUNT = True
RADIANCE = gable.Raw.quantity.SceneRadiance
MEASURE_SEEDS = SEEDS[:4]


def measure(doc, seeds=MEASURE_SEEDS, min_spp=tc.MIN_SPP):
    """The image mean of channel 0 over independent renderings."""
    return Measurement([float(tc.render(doc, seed, min_spp=min_spp).pixels(RADIANCE)[:, :, 0].mean())
                        for seed in seeds])


def ortho_down(theta=0.0, size=0.2):
    """An orthographic camera 10 m off looking at the origin, theta degrees
    from the vertical in the y-z plane."""
    t = math.radians(theta)
    return (f'<instrument type="orthocam" name="cam" pos="0 {-10 * math.sin(t):.9g} {10 * math.cos(t):.9g}" '
            f'forwards="0 {math.sin(t):.9g} {-math.cos(t):.9g}" up="1 0 0" width="{size}" height="{size}" '
            'xresolution="4" yresolution="4"><sensor type="energy" name="sensor"/></instrument>')


LOOKING_UP = ('<instrument type="orthocam" name="cam" pos="0 0 -1" forwards="0 0 1" up="0 1 0" width="0.2" '
              'height="0.2" xresolution="4" yresolution="4"><sensor type="energy" name="sensor"/></instrument>')


def lambert(rho, name):
    return (f'<bsdf type="lambertian" name="{name}">'
            f'<filtershader type="constant" name="diffuse" value="{rho}"/></bsdf>')


def mono32f(name, w, h, values):
    """An inline float picture, store row 0 (y from 0) listed first."""
    return (f'<image type="inline" name="{name}" format="mono32f" width="{w}" height="{h}">'
            f'{" ".join(repr(float(v)) for v in values)}</image>')


def floor(material):
    return tc.square("floor", 0.0, 100.0) + tc.instance("floor", material)


# ---------------------------------------------------------------------------
# The angular shader read by the half vector

# 8 x 2 weights: 0 (all white) in column 0 of row 0, 1 (black) elsewhere.
# Column 0 holds x < 1/8: a half vector within 22.5 degrees of the normal,
# or a light within 22.5 degrees when read by angle. Seen along the normal
# the half-vector mode's y = acos((1 - cos theta_l) / 2) / pi lies in
# [1/3, 1/2), row 0.
HALF_WEIGHTS = mono32f("image", 8, 2, [0.0] + [1.0] * 15)


def angular_blend(scale, weights=HALF_WEIGHTS, extra=""):
    return ('<material type="generic" name="m"><bsdf type="blend" name="bsdf">' + lambert(1.0, "bsdf1") +
            lambert(0.0, "bsdf2") +
            f'<scalarshader type="angular" name="blend" angularscale="{scale}"{extra}>{weights}</scalarshader>'
            '</bsdf></material>')


def light_within(degrees):
    """The radiance a white Lambertian seen anywhere sends when only the
    light within `degrees` of its normal counts, under a sky of 1."""
    return math.sin(math.radians(degrees)) ** 2


def angle_table_lambertian():
    """A Lambertian whose albedo is an angle table, 1 in its first quarter
    (a half vector within 22.5 degrees of the normal) and 0 beyond."""
    return ('<material type="generic" name="m"><bsdf type="lambertian" name="bsdf">'
            f'<filtershader type="angletable" name="diffuse">{mono32f("image", 4, 1, [1.0, 0.0, 0.0, 0.0])}'
            '</filtershader></bsdf></material>')


# Both readings by the half vector are reciprocal: the light tracer's
# vertices read them as the path tracer's do.
DIRECTIONAL = {
    "halfspace blend, path": (angular_blend("halfspace"), "path", light_within(45.0)),
    "halfspace blend, bidirectional": (angular_blend("halfspace"), "bidirectional", light_within(45.0)),
    "angle blend, path": (angular_blend("angle"), "path", light_within(22.5)),
    "angle-table albedo, path": (angle_table_lambertian(), "path", light_within(45.0)),
    "angle-table albedo, bidirectional": (angle_table_lambertian(), "bidirectional", light_within(45.0)),
}


@pytest.mark.parametrize("case", DIRECTIONAL)
def test_weights_read_by_the_light_direction_pass_the_light_they_say(case):
    """A weight that changes with the light direction is known only once
    the direction is drawn: the light it passes is what its picture says,
    not the picture's value at a direction of no meaning (which read black
    or a fifth of the light)."""
    material, tracer, expected = DIRECTIONAL[case]
    doc = tc.document(material + floor("m"), ortho_down(), FURNACE, tracer)
    expect_physical(measure(doc), expected)
