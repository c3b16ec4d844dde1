"""The parametric emitters "cosexp", "gaussian", "singaussian" and
"softcone" at the ends of their parameter ranges, where each takes its own
branch (a fractional or negative exponent, a narrow beam, a spread so wide
that the kinds take their first-order forms, a soft cone that is all ramp or
none), given by their luminous or radiant flux.

A small disc facing down over a black floor, of flux Phi over its area A:
its exitance is Phi / A, and the illuminance map under it is the integral of
(Phi / A) D(theta) cos(theta) cos(theta') / r^2 over the disc (test_lights'
map), D the kind's distribution normalised to unit projected solid angle.
The map's sum is the share of Phi that reaches the floor's view, all of it
for the narrow beams. Both tracers: the light tracer draws its directions
from the kinds' own sampling, the path tracer only evaluates them.

Numbers that are not finite, for the shape parameters as for the power,
fail the rendering with a message naming them. The composite emitters
("additive", "linearblend") light it as the sum of their children, or as the
blend of the two children next to the blend value; a hemisphere-map
emitter as its image's radiance, over no direction beyond its image. A map
emitter of one column lights it as its table of elevations says; one of
several columns sends its flux alike through the light tracer, which draws
its directions, and the path tracer, which evaluates them.
"""

import functools
import math

import numpy as np
import pytest

import scenedoc as sd
from test_lights import (DISC_CENTRE, DISC_RADIUS, DISC_SIDES, EXITANCE, MAP_RESOLUTION, MAP_SIZE, TRACERS,
                         cone_distribution, disc_illuminance, document, expect_map, gaussian_distribution, lamp,
                         measure, polygon, receiver, sin_gaussian_distribution, soft_cone_distribution, uniform_shader,
                         view)

FLUX = 50.0  # lm, or W over the band


def cos_power(n):
    """cos^|n| normalised to unit projected solid angle: (|n| + 2) / (2 pi)."""
    n = abs(n)
    return lambda mu: (n + 2.0) / (2 * math.pi) * mu ** n


PROFILES = {
    # case: (emitter type, children, attributes, distribution, all the flux on the map)
    "cosexp, fractional exponent": ("cosexp", uniform_shader("exponent", 0.3), "", cos_power(0.3), False),
    "cosexp, narrow": ("cosexp", uniform_shader("exponent", 100), "", cos_power(100), True),
    # The exponent's absolute value is used.
    "cosexp, negative exponent": ("cosexp", uniform_shader("exponent", -6), "", cos_power(6), False),
    "gaussian, narrow": ("gaussian", "", ' stddev="0.08"', gaussian_distribution(0.08), True),
    "gaussian, wide": ("gaussian", "", ' stddev="40"', gaussian_distribution(40), False),
    "singaussian, narrow": ("singaussian", uniform_shader("stddev", 0.08), "", sin_gaussian_distribution(0.08), True),
    # sigma^2 above 1000: the first-order form.
    "singaussian, wide": ("singaussian", uniform_shader("stddev", 40), "", sin_gaussian_distribution(40), False),
    "softcone, all ramp": ("softcone", uniform_shader("tanfull", 0) + uniform_shader("tanfalloff", 1), "",
                           soft_cone_distribution(0, 1), True),
    # A falloff cone inside the full cone: a hard cone of the full one.
    "softcone, no ramp": ("softcone", uniform_shader("tanfull", 1) + uniform_shader("tanfalloff", 0.5), "",
                          cone_distribution(1), True),
}


def emitter(kind, children="", attributes="", quantity="lumflux", value=FLUX):
    return (f'<emitter type="{kind}" name="emitter" metric="custom" quantity="{quantity}" value="{value}"'
            f'{attributes}>{children}</emitter>')


def disc(emitter):
    geometry, corners = polygon("lamp", DISC_CENTRE, DISC_RADIUS, DISC_SIDES)
    body = receiver() + lamp(emitter) + geometry + sd.instance("lamp", material="lamp")
    return body, corners


def expected_map(distribution, corners, sub=12):
    """The map of test_lights' exitance, scaled to the flux FLUX; `sub` x
    `sub` floor points per pixel."""
    area = 0.5 * len(corners) * DISC_RADIUS ** 2 * math.sin(2 * math.pi / len(corners))
    return disc_illuminance(distribution, corners, sub=sub) * FLUX / (area * EXITANCE)


CELL = (MAP_SIZE / MAP_RESOLUTION) ** 2

# Bounds of the maps of 400 samples per pixel, per pixel and on the sum:
# (pixel, sum) of a beam spread over the floor and of a narrow one. The
# release build's readings sit within a third of them (the worst pixel of
# a spread beam 1.3 % +- 0.3 %, of a narrow one 3.0 % +- 0.4 %, over 16
# seeds). The sanitizer build's renderings on one thread stop at the first
# once-a-second check past their samples, with a few hundred more at most:
# a release build whose one render thread was slowed 15-fold to take as
# few read the worst pixel of a hard-edged cone 2.2 % +- 0.7 % off (light
# tracer), of a narrow beam 3.6 % +- 1.8 % (path tracer), and a narrow
# beam's sum 0.02 % +- 0.4 %, over 12 seeds.
SPREAD_BOUNDS, NARROW_BOUNDS = ((0.06, 1e-2), (0.12, 2.5e-2)) if sd.QUICK else ((0.03, 5e-3), (0.05, 1.5e-2))


@pytest.mark.parametrize("tracer", TRACERS)
@pytest.mark.parametrize("case", PROFILES)
def test_emitter_of_a_given_flux_lights_the_floor_as_its_profile_says(case, tracer):
    kind, children, attributes, distribution, whole = PROFILES[case]
    body, corners = disc(emitter(kind, children, attributes))
    expected = expected_map(distribution, corners)
    if whole:
        assert expected.sum() * CELL == pytest.approx(FLUX, rel=2e-3)
    measured = measure(document(body, view((0, 0, 0), (0, 0, 1), MAP_SIZE, MAP_RESOLUTION),
                                resolution=MAP_RESOLUTION, tracer=tracer), 400)
    # A narrow beam's footprint (a spread of 0.08 rad, 8 cm at the lamp's
    # height) is a fraction of a pixel (37.5 cm): the few pixels it lights
    # read the mean of a steep slope, which the samples' places inside them
    # decide to about 3 % at 400 samples in one thread (the sanitizer
    # build's), and the map's sum, nearly all of it theirs, to about 0.5 %.
    expect_map(measured, expected, f"{case}, {tracer}", *(NARROW_BOUNDS if "narrow" in case else SPREAD_BOUNDS))


def composite(kind, children, blend=None):
    """An emitter of the given kind over child emitter elements (each named
    "emitter", renamed here emitter1, emitter2, ...)."""
    named = "".join(c.replace('name="emitter"', f'name="emitter{k + 1}"', 1) for k, c in enumerate(children))
    value = uniform_shader("blend", blend) if blend is not None else ""
    return f'<emitter type="{kind}" name="emitter">{value}{named}</emitter>'


BROAD, NARROW, MIDDLE = (("cosexp", uniform_shader("exponent", 0.3)), ("cosexp", uniform_shader("exponent", 100)),
                         ("softcone", uniform_shader("tanfull", 0.3) + uniform_shader("tanfalloff", 0.6)))
SHAPES = {BROAD: cos_power(0.3), NARROW: cos_power(100), MIDDLE: soft_cone_distribution(0.3, 0.6)}


def mixture(*weighted):
    return lambda mu: sum(w * SHAPES[shape](mu) for shape, w in weighted)


COMPOSITES = {
    # case: (emitter element of total flux FLUX, its distribution)
    "additive": (composite("additive", [emitter(*BROAD, value=0.25 * FLUX), emitter(*NARROW, value=0.75 * FLUX)]),
                 mixture((BROAD, 0.25), (NARROW, 0.75))),
    # A blend of 0.75 over three children lies halfway between the second
    # and the third.
    "linearblend between two of three": (composite("linearblend", [emitter(*B) for B in (BROAD, MIDDLE, NARROW)],
                                                   0.75), mixture((MIDDLE, 0.5), (NARROW, 0.5))),
    "linearblend past its end": (composite("linearblend", [emitter(*B) for B in (BROAD, NARROW)], 2.0),
                                 mixture((NARROW, 1.0))),
    "linearblend below its start": (composite("linearblend", [emitter(*B) for B in (BROAD, NARROW)], -1.0),
                                    mixture((BROAD, 1.0))),
}


@pytest.mark.parametrize("tracer", TRACERS)
@pytest.mark.parametrize("case", COMPOSITES)
def test_composite_emitters_light_the_floor_as_the_sum_or_blend_of_their_children(case, tracer):
    element, distribution = COMPOSITES[case]
    body, corners = disc(element)
    measured = measure(document(body, view((0, 0, 0), (0, 0, 1), MAP_SIZE, MAP_RESOLUTION),
                                resolution=MAP_RESOLUTION, tracer=tracer), 400)
    expect_map(measured, expected_map(distribution, corners), f"{case}, {tracer}", *SPREAD_BOUNDS)


def fisheye(side, disc_only):
    """An inline grey image of the hemisphere, 1 on the inscribed disc (or
    everywhere) and 0 elsewhere."""
    values = []
    for y in range(side):
        for x in range(side):
            u, v = (x + 0.5) / side - 0.5, (y + 0.5) / side - 0.5
            values.append(1.0 if not disc_only or u * u + v * v <= 0.25 else 0.0)
    return (f'<image type="inline" name="map" format="mono32f" width="{side}" height="{side}">'
            f'{" ".join(repr(v) for v in values)}</image>')


def hemisphere_map(image, thetamax=90):
    return (f'<emitter type="hemispheremap" name="emitter" photometry="lumen" value="{FLUX}" '
            f'thetamax="{thetamax}">{image}</emitter>')


@pytest.mark.parametrize("tracer", TRACERS)
def test_uniform_hemisphere_map_is_lambertian(tracer):
    body, corners = disc(hemisphere_map(fisheye(16, False)))
    measured = measure(document(body, view((0, 0, 0), (0, 0, 1), MAP_SIZE, MAP_RESOLUTION),
                                resolution=MAP_RESOLUTION, tracer=tracer), 400)
    expect_map(measured, expected_map(lambda mu: np.full_like(mu, 1.0 / math.pi), corners), tracer, *SPREAD_BOUNDS)


@pytest.mark.parametrize("tracer", TRACERS)
def test_hemisphere_map_lights_no_direction_beyond_its_image(tracer):
    """A disc image of 40 degrees' radius: a cone of 40 degrees, its rim
    blurred by a texel. Directions past the image's edge (along its axes,
    beyond the rim where the disc touches the edge) take no colour from the
    edge texels."""
    body, corners = disc(hemisphere_map(fisheye(64, True), 40))
    measured = measure(document(body, view((0, 0, 0), (0, 0, 1), MAP_SIZE, MAP_RESOLUTION),
                                resolution=MAP_RESOLUTION, tracer=tracer), 400)
    expected = expected_map(cone_distribution(math.tan(math.radians(40))), corners)
    # Pixels that neither the cone nor its blurred rim reach: no neighbour
    # lit either.
    lit = np.pad(expected >= 1e-6 * expected.max(), 1)
    near = np.zeros_like(expected, dtype=bool)
    for dx in (-1, 0, 1):
        for dy in (-1, 0, 1):
            near |= lit[1 + dx:lit.shape[0] - 1 + dx, 1 + dy:lit.shape[1] - 1 + dy]
    dark = ~near
    assert dark.sum() >= 16
    assert measured[dark].max() < 1e-3 * expected.max(), np.array2string(measured / expected.max(), precision=4)
    assert measured.sum() / expected.sum() == pytest.approx(1.0, abs=1e-2)


def angular_map(rows, width=1):
    """An inline grey map of an angular table: `rows` the pixels row by row,
    the first row at the horizon and the last along the normal, each
    `width` columns of azimuth."""
    return (f'<image type="inline" name="map" format="mono32f" width="{width}" height="{len(rows) // width}">'
            f'{" ".join(repr(float(v)) for v in rows)}</image>')


def map_emitter(rows, width=1):
    return emitter("map", angular_map(rows, width))


def column_distribution(column):
    """The distribution of a one-column map: its rows at the elevations
    k / (H - 1) 90 degrees, linear in cos(theta) between them, normalised to
    unit projected solid angle."""
    cosines = np.cos((len(column) - 1 - np.arange(len(column))) * (math.pi / 2) / (len(column) - 1))
    mu = np.linspace(0.0, 1.0, 200001)
    norm = 2 * math.pi * np.trapz(np.interp(mu, cosines, column) * mu, mu)
    return lambda m: np.interp(np.clip(m, 0.0, 1.0), cosines, column) / norm


# The sanitizer build renders these maps on one thread, and its renderings
# stop at the first once-a-second check past their samples: a few per cent
# of error shared over the map there, where the release build's checks
# hold them to 2 % per pixel and 0.5 % in sum. The worst pixel of the map
# brightest at the horizon reads 0.8 % +- 0.2 % off in the release build,
# 4.1 % +- 0.6 % (light tracer) and 2.1 % +- 1.2 % (path tracer) in a
# release build slowed 15-fold on one thread (as SPREAD_BOUNDS), 5 seeds,
# at 200 samples per pixel; a starved release build read it 2.4 % off at
# those. (The samples the one-column maps ask for: ONE_COLUMN_SAMPLES.)
MAP_PIXEL_BOUND, MAP_SUM_BOUND = (0.08, 2e-2) if sd.QUICK else (0.02, 5e-3)

COLUMNS = {
    "brightest along the normal": [0, 0.2, 1, 3, 1],
    "brightest at the horizon": [1, 0, 0],
}


@functools.lru_cache(maxsize=None)
def column_map(case):
    """The expected map of a one-column case. A table that falls to 0 at an
    elevation between its rows puts a kink in the floor's light along a
    circle, which the pixels it crosses average: 12 x 12 floor points per
    pixel missed their mean by 1.1 % there (against 120 x 120), and the
    release build read those pixels 1.4 % +- 0.3 % off over 8 seeds, near
    the 2 % bound. 36 x 36 points leave 0.1 %."""
    return expected_map(column_distribution(COLUMNS[case]), disc(map_emitter(COLUMNS[case]))[1], sub=36)


# The pixels beside the disc's rim, partly in its shadow, spread most: the
# light tracer's renderings of the map brightest at the horizon read them
# with a standard deviation of 0.55 / sqrt(spp) (16 seeds at some 20000
# samples per pixel: 3.9e-3), the worst of the map 0.29 % +- 0.09 % off
# there. At 800 samples that is 1.9 % a pixel, at the 2 % bound: a busy
# machine, whose renderings stop not far past the samples asked, read one
# 2.1 % off (at some 5000, seeds read the worst pixel up to 1.4 % off). The
# release build asks for 20000 (what a quiet machine renders in its first
# second anyway); the sanitizer build's 800 keep its 8 % bound above four
# such deviations.
ONE_COLUMN_SAMPLES = 800 if sd.QUICK else 20000


@pytest.mark.parametrize("tracer", TRACERS)
@pytest.mark.parametrize("case", COLUMNS)
def test_a_one_column_map_emitter_lights_the_floor_as_its_table_says(case, tracer):
    body, _ = disc(map_emitter(COLUMNS[case]))
    measured = measure(document(body, view((0, 0, 0), (0, 0, 1), MAP_SIZE, MAP_RESOLUTION),
                                resolution=MAP_RESOLUTION, tracer=tracer), ONE_COLUMN_SAMPLES)
    expect_map(measured, column_map(case), f"{case}, {tracer}", MAP_PIXEL_BOUND, MAP_SUM_BOUND)


# Four columns of azimuth over three rows, each row brightest at an azimuth of
# its own and dark at the horizon: between two rows the azimuth profile is
# their blend.
WIDE_MAP = [0, 0, 0, 0, 0.1, 4, 0.1, 0.1, 0.1, 0.1, 4, 2]


def test_a_wide_map_emitter_sends_its_flux_the_same_way_through_both_tracers():
    """The light tracer draws the map's directions, the path tracer only
    evaluates them: both give the floor near the lamp the same map, and a
    floor wide enough to take nearly all of the light (the table fades to 0
    at the horizon: 1e-4 of it passes beyond 87 degrees) receives the
    flux."""
    body, _ = disc(map_emitter(WIDE_MAP, 4))
    near = {tracer: measure(document(body, view((0, 0, 0), (0, 0, 1), MAP_SIZE, MAP_RESOLUTION),
                                     resolution=MAP_RESOLUTION, tracer=tracer), 400) for tracer in TRACERS}
    path, light = near["path"], near["bidirectional"]
    lit = path > 0.05 * path.max()
    assert lit.sum() >= 16
    ratio = light[lit] / path[lit]
    assert np.abs(ratio - 1).max() < 1.5 * MAP_PIXEL_BOUND, np.array2string(light / np.maximum(path, 1e-12), precision=3)
    assert light.sum() / path.sum() == pytest.approx(1.0, abs=MAP_SUM_BOUND)
    size = 40.0
    geometry, _ = polygon("lamp", DISC_CENTRE, DISC_RADIUS, DISC_SIDES)
    wide_body = (receiver(half=size / 2) + lamp(map_emitter(WIDE_MAP, 4)) + geometry
                 + sd.instance("lamp", material="lamp"))
    # The path tracer reaches the small lamp from the wide floor's ten-metre
    # pixels with few of its samples: its flux reads 0.998 +- 0.004 over 13
    # seeds of the release build (0.991 at worst), in its second of
    # rendering (some 20000 samples per pixel), normal or quick. At 400
    # samples it read 2.2 % high once in the sanitizer build, and 1.01 +-
    # 0.05 in a release build slowed 15-fold on one thread (3 seeds), 1.000
    # +- 0.008 there at 8000 samples (4 seeds), which cost the release build
    # nothing. The light tracer's reads 0.99992 +- 0.00001.
    wide_samples = {"path": 8000, "bidirectional": 400}
    wide_bound = {"path": 0.05 if sd.QUICK else 0.02, "bidirectional": MAP_SUM_BOUND}
    for tracer in TRACERS:
        wide = measure(document(wide_body, view((0, 0, 0), (0, 0, 1), size, 4), resolution=4, tracer=tracer),
                       wide_samples[tracer])
        assert wide.sum() * (size / 4) ** 2 / FLUX == pytest.approx(1.0, abs=wide_bound[tracer]), tracer


def test_radiant_flux_is_the_power_in_the_band():
    """Watts of the default base spectrum over the energy sensor's band."""
    body, corners = disc(emitter("cosexp", uniform_shader("exponent", 6), quantity="enerflux"))
    measured = measure(document(body, view((0, 0, 0), (0, 0, 1), MAP_SIZE, MAP_RESOLUTION, sensor="energy"),
                                resolution=MAP_RESOLUTION), 400, channel=None)
    expect_map(measured, expected_map(cos_power(6), corners), "enerflux", *SPREAD_BOUNDS)


BAD = {
    # case: (emitter type, children, attributes, flux, the message's text)
    "cosexp exponent NaN": ("cosexp", uniform_shader("exponent", "nan"), "", FLUX, 'value="nan"'),
    "cosexp exponent infinite": ("cosexp", uniform_shader("exponent", "inf"), "", FLUX, 'value="inf"'),
    "softcone falloff NaN": ("softcone", uniform_shader("tanfalloff", "nan"), "", FLUX, 'value="nan"'),
    "singaussian spread NaN": ("singaussian", uniform_shader("stddev", "nan"), "", FLUX, 'value="nan"'),
    "gaussian spread NaN": ("gaussian", "", ' stddev="nan"', FLUX, 'stddev="nan"'),
    "gaussian spread infinite": ("gaussian", "", ' stddev="-inf"', FLUX, 'stddev="-inf"'),
    "softcone flux NaN": ("softcone", "", "", "nan", 'value="nan"'),
}


@pytest.mark.parametrize("case", BAD)
def test_a_parameter_that_is_no_number_fails_the_rendering_with_a_message(case):
    kind, children, attributes, flux, message = BAD[case]
    body, _ = disc(emitter(kind, children, attributes, value=flux))
    with pytest.raises(sd.RenderFailed, match=f"Bad parameter : {message}"):
        sd.render(document(body, view((0, 0, 0), (0, 0, 1), MAP_SIZE, 4), resolution=4), sd.spp(16), time_limit=60.0)
