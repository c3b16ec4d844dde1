"""The perspective and spherical irradiance views ("irradperspview",
"irradsphereview") as a lighting engineer uses them: each pixel reads the
irradiance on the surface it sees, under a uniform sky of radiance 1.

A black floor under a black disc of radius R at height H, centred over the
views (both between the two): a floor point receives the sky less what the
disc hides of it, pi - E_disc, E_disc the irradiance a disc of unit
radiance would give there (Lambert's contour formula over its edges); on
the axis pi H^2 / (R^2 + H^2), half the sky's pi for R = H. The floor's
and the disc's albedo do not enter: both are black, and the floor cannot
see itself.

- The perspective view looks straight down: with a box pixel filter each
  pixel is the mean irradiance over its square of the floor.
- The spherical view sees the floor in its rows below the horizon, each
  pixel the mean over its cell of solid angle; the disc's underside (which
  sees only the black floor) and the open sky above read 0.
- Parameters no view can have fail the rendering with a message naming
  them.
"""

import math

import numpy as np
import pytest

import scenedoc as sd
from test_cameras import cam
from test_lights import BLACK, IRRADIANCE, expect_map, grid, lambert_polygon, pixel_means, polygon

# Its bounds count only on the samples each rendering asks for (conftest.py).
RENDERS_STOP_AT_COUNT = True

R, H, EYE = 1.0, 1.0, 0.5  # the disc's radius and height, the views' height
SIDES = 64
FLOOR_HALF = 1000.0


def scene(view, width, height):
    floor = sd.quad("floor", [(-FLOOR_HALF, -FLOOR_HALF, 0), (FLOOR_HALF, -FLOOR_HALF, 0),
                              (FLOOR_HALF, FLOOR_HALF, 0), (-FLOOR_HALF, FLOOR_HALF, 0)])
    disc, _ = polygon("disc", (0.0, 0.0, H), R, SIDES)
    body = BLACK + floor + sd.instance("floor", material="black") + disc + sd.instance("disc", material="black")
    return sd.document(view, sd.uniform_sky(), body, sd.setup(width=width, height=height), setup="main")


def floor_irradiance(points):
    """pi less the disc's share, at floor points (x, y)."""
    _, corners = polygon("disc", (0.0, 0.0, H), R, SIDES)
    return np.array([math.pi - lambert_polygon(corners, (x, y, 0.0), (0, 0, 1)) for x, y in points])


def test_the_disc_hides_half_the_sky_on_its_axis():
    # The 64-gon's value within a few parts in 10^3 of the circle's.
    assert floor_irradiance([(0.0, 0.0)])[0] == pytest.approx(math.pi * H ** 2 / (R ** 2 + H ** 2), rel=3e-3)
    assert math.pi * H ** 2 / (R ** 2 + H ** 2) == pytest.approx(math.pi / 2)


def render(view, width, height, samples):
    # The per-pixel bounds need their samples in the sanitizer build too.
    result = sd.render(scene(view, width, height), sd.spp(samples, quick_divisor=1), threads=4)
    return result.pixels(IRRADIANCE)[:, :, 0].astype(np.float64)


# The perspective view: 8 x 8 pixels over the floor square of side 2 HALF.
RESOLUTION, FOCAL, SENSOR = 8, 0.009, 0.036
HALF = EYE * SENSOR / 2 / FOCAL


def test_perspective_view_reads_the_floor_under_the_disc():
    view = cam("irradperspview", pos=f"0 0 {EYE}", forwards="0 0 -1", up="0 1 0", focallength=FOCAL,
               sensor_width=SENSOR, sensor_ar=1, pixelfilter="box")
    measured = render(view, RESOLUTION, RESOLUTION, 2000)
    x, y = grid(2 * HALF, RESOLUTION, 3)
    expected = pixel_means(floor_irradiance(zip(x.ravel(), y.ravel())).reshape(x.shape))
    # From pi / 2 under the disc's centre to some 0.8 pi in the corners.
    assert expected.min() < 0.52 * math.pi and expected.max() > 0.75 * math.pi
    # Single pixels spread by about 0.4 % in the sanitizer build; one read
    # 1.1 % off on a busy machine.
    expect_map(measured, expected, "irradperspview", 0.025, 2e-3)


# The spherical view: 32 x 8 pixels, rows of pi / 8 in latitude from the top.
COLUMNS, ROWS = 32, 8


def sphere_row_means(rows):
    """The mean irradiance over each row (solid-angle weighted) of floor rows
    wholly inside the floor."""
    out = []
    for j in rows:
        top, bottom = math.pi / 2 - j * math.pi / ROWS, math.pi / 2 - (j + 1) * math.pi / ROWS
        lat = bottom + (np.arange(400) + 0.5) / 400 * (top - bottom)
        rho = EYE / np.tan(-lat)
        assert rho.max() < FLOOR_HALF
        out.append(float(np.sum(floor_irradiance([(r, 0.0) for r in rho]) * np.cos(lat)) / np.sum(np.cos(lat))))
    return np.array(out)


def test_spherical_view_reads_the_floor_below_its_horizon_and_nothing_above():
    view = cam("irradsphereview", pos=f"0 0 {EYE}", forwards="1 0 0", up="0 0 1", pixelfilter="box")
    measured = render(view, COLUMNS, ROWS, 1000)
    # Above the horizon: the disc's underside and the open sky, no surface
    # at all. The underside sees the black floor, and beyond its edge a
    # band of sky a thousandth of a radian deep, pi (H / FLOOR_HALF)^2 at
    # most on average (the few samples that find it make single pixels
    # read a few times that).
    above = measured[:, : ROWS // 2]
    assert above.mean() <= math.pi * (H / FLOOR_HALF) ** 2 and above.max() < 1e-4, above.T
    # Below: the rows whose floor footprint is within the floor (the row at
    # the horizon reaches its edge), alike in every column.
    rows = range(ROWS // 2 + 1, ROWS)
    expected = sphere_row_means(rows)
    seen = measured[:, ROWS // 2 + 1:]
    # Single pixels spread by about 0.8 % in the sanitizer build (one
    # thread, fewer samples where the machine is busy); the bounds leave
    # room for that and still tell a wrong law by percents. The worst of the
    # 96 pixels lies 2.8 % off on average there (spread 0.6 %), 1.6 % in
    # the release build.
    assert np.all(np.abs(seen.mean(axis=0) / expected - 1.0) < 6e-3), (seen.mean(axis=0), expected)
    assert np.all(np.abs(seen / expected - 1.0) < (0.055 if sd.QUICK else 0.04)), (seen / expected).T


BAD = [
    ("irradperspview", "focallength", "-0.02"), ("irradperspview", "sensor_width", "inf"),
    ("irradperspview", "pos", "0 nan 1"), ("irradsphereview", "pos", "nan 0 0"),
    ("irradsphereview", "forwards", "0 inf 0"), ("irradsphereview", "up", "nan 0 1"),
]


@pytest.mark.parametrize("kind,name,value", BAD, ids=[f"{k}-{n}={v}" for k, n, v in BAD])
def test_a_view_parameter_that_cannot_be_rendered_fails_with_its_name(kind, name, value):
    parameters = dict(pos="0 0 0.5", forwards="0 0 -1", up="0 1 0")
    parameters[name] = value
    with pytest.raises(sd.RenderFailed, match=f'Bad parameter : {name}="{value}"'):
        sd.render(scene(cam(kind, **parameters), 4, 4), 4)
