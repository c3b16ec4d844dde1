"""Small lights that the tracers reach in different ways, rendered by each
tracer and its Metropolis loop: region by region the pictures agree within
their sampling errors, measured from independent renderings (seeds).

- A lamp seen only in a mirror: a black square below the lamp shades the
  viewed floor, which sees the lamp in a mirror above it and is lit as by a
  point source at the lamp's image (the inverse-square law).
- A glossy floor (a rough white mirror) under the lamp, seen from above.
- A room of grey walls lit through a slot in its ceiling by the lamp
  outside.
"""

import functools

import pytest

from test_tracer_agreement import (ALBEDO, BIDIRECTIONAL_SMALL_LIGHT_SEEDS, FLOOR_HALF, IRRADIANCE, LAMP, OTHERS,
                                   RADIANCE, Y, cell_means, expect_regions_agree, expect_regions_physical, floor,
                                   is_metropolis, lamp, point_irradiance, region_means, seed_images, view)
from transportcheck import BLACK_SKY, TRACERS, document, instance, quad, square
MIRROR_HEIGHT = 1.5
# The lamp's image in the mirror above it.
MIRROR_IMAGE = (LAMP[0], LAMP[1], 2.0 * MIRROR_HEIGHT - LAMP[2])
SHIELD_HEIGHT, SHIELD_HALF = 0.9, 0.15
MIRROR_VIEW_CENTRE, MIRROR_VIEW_SIZE, MIRROR_VIEW_RESOLUTION = (0.8, 0.0), 0.8, 4


def black(name="black"):
    return f'<material type="generic" name="{name}"><bsdf type="black" name="bsdf"/></material>'


def lamp_seen_in_a_mirror():
    """The lamp over a black floor, a black square just below it that keeps
    its light off the viewed part of the floor, and a white mirror (a
    perfect reflector of reflectance 1) above: the viewed floor sees the
    lamp only in the mirror, and is lit as by a point source at the lamp's
    image. The path tracer reaches the lamp only by a scattering direction
    that happens to meet it after the mirror; light paths land there
    themselves."""
    mirror = ('<material type="generic" name="mirror"><bsdf type="reflective" name="bsdf">'
              '<intlaw type="simple" name="intlaw" r0="1"/></bsdf></material>')
    return (floor(0.0) + lamp() + black("shield") + square("shield", SHIELD_HEIGHT, SHIELD_HALF, up=False) +
            instance("shield", "shield") + mirror + square("mirror", MIRROR_HEIGHT, 1.0, up=False) +
            instance("mirror", "mirror"))


def glossy_floor(alpha=0.2):
    """A floor of a rough white mirror (Trowbridge-Reitz roughness `alpha`)
    under the lamp."""
    material = ('<material type="generic" name="floor"><bsdf type="reflective" name="bsdf">'
                f'<roughness type="trowbridge" name="roughness"><scalarshader type="uniform" name="nu" '
                f'value="{alpha}"/></roughness><intlaw type="simple" name="intlaw" r0="1"/></bsdf></material>')
    return material + square("floor", 0.0, FLOOR_HALF) + instance("floor", "floor")


ROOM_HALF, ROOM_HEIGHT, GAP_HALF = 1.0, 1.0, 0.05


def room_lit_through_a_gap():
    """A closed room of grey Lambertian walls (albedo ALBEDO) whose ceiling
    has a slot along y, under the lamp outside: the floor below the slot is
    lit straight through it, the rest by the walls' interreflections."""
    h, g, z = ROOM_HALF, GAP_HALF, ROOM_HEIGHT
    walls = [
        ("room_floor", [(-h, -h, 0), (h, -h, 0), (h, h, 0), (-h, h, 0)], (0, 0, 1)),
        ("room_west", [(-h, -h, 0), (-h, h, 0), (-h, h, z), (-h, -h, z)], (1, 0, 0)),
        ("room_east", [(h, -h, 0), (h, -h, z), (h, h, z), (h, h, 0)], (-1, 0, 0)),
        ("room_south", [(-h, -h, 0), (-h, -h, z), (h, -h, z), (h, -h, 0)], (0, 1, 0)),
        ("room_north", [(-h, h, 0), (h, h, 0), (h, h, z), (-h, h, z)], (0, -1, 0)),
        ("room_ceiling_west", [(-h, -h, z), (-h, h, z), (-g, h, z), (-g, -h, z)], (0, 0, -1)),
        ("room_ceiling_east", [(g, -h, z), (g, h, z), (h, h, z), (h, -h, z)], (0, 0, -1)),
    ]
    body = f'<material type="generic" name="wall"><filtershader type="constant" name="diffuse" value="{ALBEDO}"/>'
    body += '</material>'
    for name, corners, normal in walls:
        body += quad(name, corners, normal) + instance(name, "wall")
    return body + lamp((0.0, 0.0, ROOM_HEIGHT + 0.5))


HARD_LIGHTS = {
    # name: (body, instrument, quantity, block of pixels per region)
    "lamp seen in a mirror": (
        lamp_seen_in_a_mirror(),
        view("irradorthoview", MIRROR_VIEW_CENTRE, MIRROR_VIEW_SIZE, MIRROR_VIEW_RESOLUTION), IRRADIANCE, 2),
    # The camera looks down at the highlight beside the lamp, which it must
    # not see.
    "glossy floor under the lamp": (
        glossy_floor() + lamp(), view("orthocam", (0.4, 0.0), 0.6, 4, height=2.0), RADIANCE, 2),
    "room lit through a gap": (
        room_lit_through_a_gap(), view("irradorthoview", (0.0, 0.0), 2 * ROOM_HALF, 4), IRRADIANCE, 2),
}


def hard_light(case, tracer):
    body, instrument, quantity, block = HARD_LIGHTS[case]
    scene = document(body, instrument, BLACK_SKY, tracer, resolution=4)
    # Twice the seeds: the path tracer's readings of the mirror's light and
    # the Metropolis loops' of every case spread by some percent (up to 70 %
    # in the path tracer's loop through the mirror), and their spread is
    # itself known from the seeds.
    return region_means(seed_images(scene, quantity, Y, BIDIRECTIONAL_SMALL_LIGHT_SEEDS), block)


@pytest.mark.parametrize("tracer", OTHERS)
@pytest.mark.parametrize("case", list(HARD_LIGHTS))
def test_small_lights_regions_agree_with_the_path_tracer(case, tracer):
    expect_regions_agree(hard_light(case, tracer), hard_light(case, "path"), is_metropolis(tracer))


@pytest.mark.parametrize("tracer", list(TRACERS))
def test_lamp_seen_only_in_a_mirror_lights_the_floor_as_its_image(tracer):
    """The inverse-square law of the lamp's image in the mirror."""
    expected = cell_means(functools.partial(point_irradiance, source=MIRROR_IMAGE), MIRROR_VIEW_CENTRE,
                          MIRROR_VIEW_SIZE, 2)
    expect_regions_physical(hard_light("lamp seen in a mirror", tracer), expected, is_metropolis(tracer))
