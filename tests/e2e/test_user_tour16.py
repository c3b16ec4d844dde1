"""A lighting engineer's tour of the choices the other tours leave out.

- An angular shader read by the half vector ("halfspace"): a blend of a
  white Lambertian and a black one whose weight is 0 only where the half
  vector lies within 22.5 degrees of the normal, seen along the normal
  under a uniform sky of radiance 1, reads sin^2 45 = 1/2 (the light within
  45 degrees of the normal), with the path tracer and the bidirectional one
  alike; read by the light's angle ("angle") the same picture passes the
  light within 22.5 degrees, sin^2 22.5. The same holds for the older
  blend material and for a Lambertian whose albedo is an angle table: a
  weight that reads the light's direction passes the light it says, and
  so does a switch between the two BSDFs by that picture.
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
  each tile's light to the mirror image of that tile's incident direction,
  all of it; a C host reads the same table as the "bsdf" quantity.
- Pictures written into the document as spectral ("sp32f") and XYZ
  ("xyz32f") float pixels: as the picture of a sky map, the sky's radiance
  is what the pixels say.
- The high-dynamic-range display encoding ("sim2hdr"): its luminance code
  climbs 0.0376 x 253 x 32 a doubling of the light.
- The mistakes a user makes with these, each told to the host.
"""

import math
import os
import pathlib
import re

import numpy as np
import pytest

import imagefiles as im
import scenedoc as sd
import transportcheck as tc
from lyric import gable
from transportcheck import FURNACE, SEEDS, Measurement, expect_physical

RENDERS_STOP_AT_COUNT = True
RADIANCE = gable.Raw.quantity.SceneRadiance
MEASURE_SEEDS = SEEDS[:4]


# The sanitizer build runs the bidirectional tracer under Metropolis only.
BIDIRECTIONAL = "bidirectional" if "bidirectional" in tc.TRACERS else "bidirectional+metropolis"


def measure(doc, seeds=MEASURE_SEEDS, min_spp=tc.MIN_SPP, tracer="path"):
    """The image mean of channel 0 over independent renderings."""
    return Measurement([float(tc.render(doc, seed, min_spp=min_spp).pixels(RADIANCE)[:, :, 0].mean())
                        for seed in seeds], metropolis=tc.TRACERS[tracer][1])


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


def angular_switch():
    """A switch between a white and a black Lambertian by the same picture
    (0 selects the first)."""
    return ('<material type="generic" name="m"><bsdf type="switch" name="bsdf">' + lambert(1.0, "bsdf1") +
            lambert(0.0, "bsdf2") +
            f'<scalarshader type="angular" name="switch" angularscale="halfspace">{HALF_WEIGHTS}</scalarshader>'
            '</bsdf></material>')


def angular_blend_material():
    """The same blend of a white and a black material (the older form)."""
    return ('<material type="generic" name="white">' + lambert(1.0, "bsdf") + '</material>'
            '<material type="generic" name="black">' + lambert(0.0, "bsdf") + '</material>'
            '<material type="blend" name="m"><material type="linked" name="material_a" target="white"/>'
            '<material type="linked" name="material_b" target="black"/>'
            f'<scalarshader type="angular" name="blend" angularscale="halfspace">{HALF_WEIGHTS}</scalarshader>'
            '</material>')


# Both readings by the half vector are reciprocal: the light tracer's
# vertices read them as the path tracer's do.
DIRECTIONAL = {
    "halfspace blend, path": (angular_blend("halfspace"), "path", light_within(45.0)),
    "halfspace blend, bidirectional": (angular_blend("halfspace"), BIDIRECTIONAL, light_within(45.0)),
    "angle blend, path": (angular_blend("angle"), "path", light_within(22.5)),
    "angle-table albedo, path": (angle_table_lambertian(), "path", light_within(45.0)),
    "angle-table albedo, bidirectional": (angle_table_lambertian(), BIDIRECTIONAL, light_within(45.0)),
    "halfspace switch, path": (angular_switch(), "path", light_within(45.0)),
    "halfspace switch, bidirectional": (angular_switch(), BIDIRECTIONAL, light_within(45.0)),
    "halfspace blend material, path": (angular_blend_material(), "path", light_within(45.0)),
    "halfspace blend material, bidirectional": (angular_blend_material(), BIDIRECTIONAL, light_within(45.0)),
}


@pytest.mark.parametrize("case", DIRECTIONAL)
def test_weights_read_by_the_light_direction_pass_the_light_they_say(case):
    """A weight that changes with the light direction is known only once
    the direction is drawn: the light it passes is what its picture says,
    not the picture's value at a direction of no meaning (which read black
    or a fifth of the light)."""
    material, tracer, expected = DIRECTIONAL[case]
    doc = tc.document(material + floor("m"), ortho_down(), FURNACE, tracer)
    expect_physical(measure(doc, tracer=tracer), expected)


# ---------------------------------------------------------------------------
# A polarizer in the frames the light carries

def tilted_sheet(name, z, tilt_axis, tilt, law_text):
    """A 200 m sheet through (0, 0, z) turned by `tilt` degrees about the
    horizontal axis `tilt_axis`, its BSDF a specular one with the law."""
    a = np.asarray(tilt_axis, dtype=float)
    a /= np.linalg.norm(a)
    across = np.cross((0.0, 0.0, 1.0), a)  # horizontal, across the axis
    t = math.radians(tilt)
    v = math.cos(t) * across + math.sin(t) * np.array((0.0, 0.0, 1.0))
    centre = np.array((0.0, 0.0, z))
    h = 100.0
    corners = [tuple(centre + h * (su * a + sv * v)) for su, sv in ((-1, -1), (1, -1), (1, 1), (-1, 1))]
    normal = tuple(np.cross(a, v))
    return (f'<material type="generic" name="{name}"><bsdf type="specular" name="bsdf">{law_text}</bsdf></material>'
            + tc.quad(name, corners, normal) + tc.instance(name, name))


def polarizer(axes, extra=""):
    return f'<intlaw type="polarizer" name="intlaw" mode="transmission" subtype="linear" axes="{axes}"{extra}/>'


SP_TILTS = {
    # tilt axis, tilt (degrees), transmitted through an analyser along x
    "tilted about the analyser's axis": ((1, 0, 0), 30.0, 0.5),
    "tilted steeply about it": ((1, 0, 0), 60.0, 0.5),
    "tilted across the analyser's axis": ((0, 1, 0), 30.0, 0.0),
    "tilted about an axis at 45 degrees": ((1, 1, 0), 40.0, 0.5 * math.cos(math.radians(45.0)) ** 2),
}


@pytest.mark.parametrize("case", SP_TILTS)
def test_a_polarizer_in_the_light_s_frames_passes_its_s_direction(case):
    """A sheet that light crosses undeviated polarises along the direction
    across its plane of incidence (s): under an unpolarised sky of 1 an
    analyser along x below it passes 1/2 of the light when that direction
    is x, nothing when it is y, and cos^2 45 of the half between."""
    axis, tilt, expected = SP_TILTS[case]
    body = (tilted_sheet("a", 0.5, axis, tilt, polarizer("sp")) + tilted_sheet("b", 0.0, (1, 0, 0), 0.0, polarizer("x")))
    result = sd.render(tc.document(body, LOOKING_UP, FURNACE, "path"), sd.spp(64), time_limit=60.0)
    assert result.spp > 0
    assert float(result.pixels(RADIANCE).mean()) == pytest.approx(expected, abs=1e-4)


# ---------------------------------------------------------------------------
# Angular tables in Schlick's variable

def reflecting_table(interp, rows):
    """A sheet that only reflects, by a table of (degrees, reflectance)
    rows read in the interpolation variable `interp`."""
    data = " ".join(f"{a} {r} {r}" for a, r in rows)
    zero = "0 0 0 90 0 0"

    def table(name, body):
        return f'<avspectrum type="table" name="{name}" numwl="2" interp="{interp}">3e-7 9e-7 {body}</avspectrum>'

    law = ('<intlaw type="mixtabulated" name="intlaw">' + table("er", data) + table("ir", zero) + table("t", zero) +
           '</intlaw>')
    return f'<material type="generic" name="m"><bsdf type="specular" name="bsdf">{law}</bsdf></material>'


def schlick_variable(c):
    return 1.0 - (1.0 - c) ** 5


def interpolated(interp, rows, c):
    """The table's value at the cosine c, linear in the interpolation
    variable between the rows."""
    key = {"schlicks": schlick_variable, "cos": lambda x: x,
           "angle": lambda x: math.degrees(math.acos(min(x, 1.0)))}[interp]
    keys = [key(math.cos(math.radians(a))) for a, _ in rows]
    order = np.argsort(keys)
    return float(np.interp(key(c), np.asarray(keys)[order], np.asarray([r for _, r in rows])[order]))


R0 = 0.04
TABLES = {
    # Two rows in Schlick's variable: Schlick's curve itself.
    "schlicks, two rows": ("schlicks", [(0, R0), (90, 1.0)]),
    "schlicks, a row at 70 degrees": ("schlicks", [(0, R0), (70, 0.3), (90, 1.0)]),
    "cos, two rows": ("cos", [(0, R0), (90, 1.0)]),
    "angle, two rows": ("angle", [(0, R0), (90, 1.0)]),
}
VIEWS = (0.0, 40.0, 65.0, 80.0)


@pytest.mark.parametrize("case", TABLES)
def test_an_angular_table_follows_its_interpolation_variable(case):
    """A mirror whose reflectance is a table seen under a uniform sky of 1
    reads the table's value at the angle of view, linear between the rows
    in the variable it names: with rows r0 at the normal and 1 at grazing,
    Schlick's r0 + (1 - r0)(1 - cos)^5 in "schlicks"."""
    interp, rows = TABLES[case]
    if case == "schlicks, two rows":
        c = math.cos(math.radians(65.0))
        assert interpolated(interp, rows, c) == pytest.approx(R0 + (1 - R0) * (1 - c) ** 5)
    for theta in VIEWS:
        doc = tc.document(reflecting_table(interp, rows) + floor("m"), ortho_down(theta), FURNACE, "path")
        reading = float(sd.render(doc, sd.spp(16), time_limit=60.0).pixels(RADIANCE).mean())
        expected = interpolated(interp, rows, math.cos(math.radians(theta)))
        # The prepared table is sampled on 1025 incidences (some 0.2 degrees
        # apart) and read linearly in the cosine between them: 4e-4 off at
        # the normal by angle, 5e-5 near grazing by Schlick's variable.
        assert reading == pytest.approx(expected, abs=1e-3), (theta, reading, expected)


# ---------------------------------------------------------------------------
# The BSDF capture instrument: incident azimuths and the rendering layout

def capture(sample_bsdf, **settings):
    """A capture of a 2 cm coupon of the BSDF; returns the result's BSDF
    values, indexed [x, y] (x across the tiles' azimuth columns)."""
    attrs = "".join(f' {k}="{v}"' for k, v in settings.items())
    instrument = ('<instrument type="bsdfcapture" name="inst" pos="0 0 0" normal="0 0 1" tangent="1 0 0" '
                  f'resolution="tiny" spotradius="0.001"{attrs}><sensor type="energy" name="sensor"/></instrument>')
    material = f'<material type="generic" name="sample">{sample_bsdf}</material>'
    square = sd.quad("coupon", [(-0.01, -0.01, 0), (0.01, -0.01, 0), (0.01, 0.01, 0), (-0.01, 0.01, 0)])
    doc = sd.document(instrument, material, square, sd.instance("coupon", material="sample"),
                      sd.setup(instrument="inst", environment=None, tracer="path"), setup="main")
    result = sd.render(doc, sd.spp(4, quick_divisor=4))
    values = result.pixels(gable.Raw.quantity.ComputedBSDF)[:, :, 0].astype(np.float64)
    assert np.isfinite(values).all() and (values >= 0).all()
    return values


def tile_grid(c):
    """Outgoing (x, y) of each tile pixel and its projected solid angle
    (half on the border, where the value counts a half-size cell twice;
    a corner once)."""
    i = np.arange(c)
    x, y = np.meshgrid(2 * i / (c - 1) - 1, 2 * i / (c - 1) - 1, indexing="ij")
    w = np.full((c, c), 4.0 / (c - 1) ** 2)
    w[[0, -1], :] *= 0.5
    w[:, [0, -1]] *= 0.5
    w[[0, 0, -1, -1], [0, -1, 0, -1]] *= 2.0
    return x, y, w


PERFECT_MIRROR = '<bsdf type="specular" name="bsdf"><intlaw type="simple" name="intlaw" r0="1"/></bsdf>'
RHO = 0.6
C_TINY = ROWS_TINY = 48  # the "tiny" photometric layout


def azimuth_difference(a, b):
    return abs((a - b + 180.0) % 360.0 - 180.0)


# aniso_sym: (stored columns, the incident azimuth of each, degrees)
FOLDINGS = {"none": (4, (0, 90, 180, 270)), "tangent": (3, (0, 90, 180)), "both": (2, (0, 90))}


@pytest.mark.parametrize("folding", FOLDINGS)
def test_a_capture_by_incident_azimuth_keeps_each_azimuth_s_light(folding):
    """Four incident azimuths ("soft"), folded by the sample's symmetry:
    a Lambertian of albedo rho reads rho / pi in every stored column, and a
    perfect mirror sends each column's light opposite its azimuth, all of
    it (each tile's albedo 1)."""
    columns, azimuths = FOLDINGS[folding]
    c = C_TINY
    x, y, w = tile_grid(c)
    disc = x ** 2 + y ** 2 < 0.8
    lambertian = capture(lambert(RHO, "bsdf"), anisotropy="soft", aniso_sym=folding)
    mirror = capture(PERFECT_MIRROR, anisotropy="soft", aniso_sym=folding)
    assert lambertian.shape == mirror.shape == (columns * c, ROWS_TINY * c)
    for j, azimuth in enumerate(azimuths):
        for t in (8, 24, 40):
            tile = lambertian[j * c:(j + 1) * c, t * c:(t + 1) * c]
            sd.expect_within_sigma(tile[disc], RHO / math.pi, label=f"column {j}, row {t}")
            assert float((tile * w).sum()) == pytest.approx(RHO, rel=0.02), (j, t)
            tile = mirror[j * c:(j + 1) * c, t * c:(t + 1) * c]
            total = float((tile * w).sum())
            assert total == pytest.approx(1.0, rel=0.02), (j, t)
            towards = math.degrees(math.atan2((tile * w * y).sum(), (tile * w * x).sum()))
            assert azimuth_difference(towards, azimuth + 180.0) < 2.0, (j, t, towards)


def test_the_rendering_layout_puts_a_mirror_s_light_in_one_pixel():
    """In the "rendering" layout (64 x 64 tiles, 32 rows) a tile holds the
    reflection of its own incident direction about each sample's half
    vector: a mirror's half vector is the normal, so every row's light lies
    at the mirror image of the row's direction (cos theta = t / 31), all of
    it, where the photometric layout spreads it over the row's band of
    incidences."""
    c, rows = 64, 32
    _, _, w = tile_grid(c)
    values = capture(PERFECT_MIRROR, intent="rendering")
    assert values.shape == (c, rows * c)
    for t in (4, 12, 20, 28):
        tile = values[:, t * c:(t + 1) * c]
        assert float((tile * w).sum()) == pytest.approx(1.0, rel=0.02), t
        sin_t = math.sqrt(1.0 - (t / (rows - 1)) ** 2)
        px, py = (1.0 - sin_t) * 0.5 * (c - 1), 0.5 * (c - 1)
        box = (slice(max(int(px) - 1, 0), int(px) + 3), slice(int(py) - 1, int(py) + 3))
        assert float((tile[box] * w[box]).sum()) > 0.999 * float((tile * w).sum()), t


# ---------------------------------------------------------------------------
# Pictures of spectral and XYZ pixels written in the document

DATA = pathlib.Path(os.environ.get("GABLE_DATA_DIR") or sd.ROOT.parent / "shared" / "data")
BAND = (380e-9, 780e-9)
UNIT_BASE = '<spectrum type="uniform" name="base" value="1"/>'


def looking_up(sensor):
    return LOOKING_UP.replace('type="energy"', f'type="{sensor}"')


def sp32f(wavelengths, spectrum, w=1, h=2):
    values = " ".join(repr(float(v)) for _ in range(w * h) for v in spectrum)
    return (f'<image type="inline" name="image" format="sp32f" width="{w}" height="{h}" '
            f'wavelengths="{" ".join(repr(x) for x in wavelengths)}">{values}</image>')


def xyz32f(xyz, w=1, h=2):
    return (f'<image type="inline" name="image" format="xyz32f" width="{w}" height="{h}">'
            f'{" ".join(repr(float(v)) for _ in range(w * h) for v in xyz)}</image>')


def sky_of(picture):
    """A sky map of the picture, its base spectrum 1, its pixels taken as
    they are (no normalisation)."""
    return f'<environment type="envmap" name="sky" normalize="disabled">{picture}{UNIT_BASE}</environment>'


def sky_reading(picture, sensor):
    result = sd.render(tc.document("", looking_up(sensor), sky_of(picture), "path"), sd.spp(64), time_limit=60.0)
    warnings = [m for m, kind in result.messages if kind >= gable.messageType.Warning]
    pixels = result.pixels(RADIANCE)
    pixels = pixels.reshape(-1, pixels.shape[2]).astype(float)
    return pixels.mean(axis=0), warnings, pixels.std(axis=0) / np.sqrt(len(pixels))


def ybar_integral():
    """The integral of the CIE 1931 y-bar function over the band, metres."""
    table = np.loadtxt(DATA / "cie1931_2deg_xyz_1nm.txt")
    inside = (table[:, 0] >= 380) & (table[:, 0] <= 780)
    return float(np.trapz(table[inside, 2], table[inside, 0])) * 1e-9


V = 2.5  # W / (m^2 sr m)
SPECTRAL_SKIES = {
    # wavelengths, pixel spectrum, band radiance (linear between the channels)
    "flat, two channels": (BAND, (V, V), V * (BAND[1] - BAND[0])),
    "a ramp of three channels": ((380e-9, 580e-9, 780e-9), (1.0, 2.0, 3.0), 2.0 * (BAND[1] - BAND[0])),
    "one channel": ((550e-9,), (V,), V * (BAND[1] - BAND[0])),
    # Read in ascending wavelength, 1 2 4 at 380 580 780 nm; in the order
    # listed they would be 2 4 1, a band mean of 2.75.
    "channels listed out of order": ((780e-9, 380e-9, 580e-9), (1.0, 2.0, 4.0), 2.25 * (BAND[1] - BAND[0])),
}


@pytest.mark.parametrize("case", SPECTRAL_SKIES)
def test_a_sky_of_spectral_pixels_has_the_radiance_they_give(case):
    """A sky map whose picture holds spectral radiance per channel
    wavelength: its band radiance is the integral of the pixels' spectrum,
    linear between the channels (the pixel floats fill the channels in
    ascending wavelength whatever the order listed), and reading it says
    nothing."""
    wavelengths, spectrum, expected = SPECTRAL_SKIES[case]
    reading, warnings, error = sky_reading(sp32f(wavelengths, spectrum), "energy")
    # A spectrum that varies over the band is read through the sampled
    # wavelengths: its pixels spread, and the bound holds their standard
    # error. The release build reads within 2e-7; the sanitizer build's
    # arithmetic (another compiler, other contractions) read 1.3e-5 low.
    assert reading[0] == pytest.approx(expected, rel=1e-4, abs=5.0 * error[0])
    assert not warnings, warnings


def test_spectral_and_xyz_pixels_read_as_the_colour_they_are():
    """A flat spectrum is the equal-energy white, X = Y = Z = 683 V times
    the integral of y-bar; a sky of XYZ pixels (photometric tristimulus
    values) reads back its X, Y and Z through a CIE XYZ camera."""
    flat, warnings, _ = sky_reading(sp32f(BAND, (V, V)), "ciexyz")
    assert not warnings, warnings
    assert flat == pytest.approx([flat[1]] * 3, rel=5e-4)
    assert flat[1] == pytest.approx(683.0 * V * ybar_integral(), rel=2e-3)
    xyz = (0.3, 0.5, 0.2)
    read, warnings, _ = sky_reading(xyz32f(xyz), "ciexyz")
    assert not warnings, warnings
    assert read == pytest.approx(xyz, rel=1e-3)


# ---------------------------------------------------------------------------
# The high-dynamic-range display encoding

def special_display(tmp_path, radiance, mode="sim2hdr"):
    """The PNG of the display encoding of a CIE XYZ camera under a grey sky
    of the band radiance, pixels [row, column, (red, green, blue)]."""
    cam = LOOKING_UP.replace('<sensor type="energy" name="sensor"/>',
                             f'<sensor type="ciexyz" name="sensor"/><output type="special" name="o" mode="{mode}"/>')
    sky = (f'<environment type="uniform" name="sky" normalize="avgrad" value="{radiance}">'
           '<spectrum type="uniform" name="spectrum" value="1"/></environment>')
    # The sky's light comes through the sampled wavelengths, and a code is
    # 0.23 % of the luminance: with few samples a pixel (a sanitizer build
    # on a busy machine) the two renderings' noise moved a step by more than
    # a code; at 40 000 (four pairs, sanitizer build) and 600 000 (six
    # pairs, release) every pixel's step read the same.
    result = sd.render(tc.document("", cam, sky, "path"), sd.spp(40000, quick_divisor=1), time_limit=60.0)
    path = tmp_path / f"display{radiance}.png"
    assert result.raw.writeAuto(str(path))
    pixels, _ = im.read_png(path.read_bytes())
    return result, pixels.astype(int)


def luminance_codes(pixels):
    """The 13-bit luminance code of every pixel: its top eight bits in
    green, its low five at the top of red (even columns) or blue (odd)."""
    low = np.where(np.arange(pixels.shape[1]) % 2 == 0, pixels[:, :, 0], pixels[:, :, 2])
    return pixels[:, :, 1] * 32 + (low >> 3)


def chroma_bytes(pixels):
    """The top eight bits of the v code (blue, even columns) and of the u
    code (red, odd columns)."""
    return pixels[:, 0::2, 2], pixels[:, 1::2, 0]


def test_the_display_encoding_is_logarithmic_in_the_light_and_keeps_its_colour(tmp_path):
    """The encoding's luminance code is 253 x 32 x 0.0376 log2 Y': four
    times the light raises it by 2 x 304.4 codes (whatever the result's
    gain and the encoding's matrix), and leaves the chromaticity codes as
    they were; the encoding saved under another format is refused, and no
    file is left."""
    _, dim = special_display(tmp_path, 1.0)
    result, bright = special_display(tmp_path, 4.0)
    step = luminance_codes(bright) - luminance_codes(dim)
    per_doubling = 0.0376 * 253 * 32
    assert np.all(np.abs(step - 2 * per_doubling) <= 1.0), step
    for a, b in zip(chroma_bytes(dim), chroma_bytes(bright)):
        assert np.array_equal(a, b)
    assert not result.raw.writeAuto(str(tmp_path / "display.jpg"))
    assert not (tmp_path / "display.jpg").exists()


# ---------------------------------------------------------------------------
# The mistakes, each told

def capture_document(**settings):
    attrs = "".join(f' {k}="{v}"' for k, v in settings.items())
    instrument = ('<instrument type="bsdfcapture" name="inst" normal="0 0 1" tangent="1 0 0" resolution="tiny"'
                  f'{attrs}><sensor type="energy" name="sensor"/></instrument>')
    square = sd.quad("coupon", [(-0.01, -0.01, 0), (0.01, -0.01, 0), (0.01, 0.01, 0), (-0.01, 0.01, 0)])
    return sd.document(instrument, f'<material type="generic" name="sample">{lambert(0.5, "bsdf")}</material>',
                       square, sd.instance("coupon", material="sample"),
                       sd.setup(instrument="inst", environment=None, tracer="path"), setup="main")


def sky_document(picture):
    return tc.document("", LOOKING_UP, sky_of(picture), "path")


MISTAKES = {
    "half-vector scale misspelt": (
        tc.document(angular_blend("halfvector") + floor("m"), ortho_down(), FURNACE, "path"),
        'Bad parameter : angularscale="halfvector"'),
    "capture anisotropy unknown": (capture_document(anisotropy="strong"), 'Bad parameter : anisotropy="strong"'),
    "capture intent unknown": (capture_document(intent="render"), 'Bad parameter : intent="render"'),
    "capture symmetry unknown": (capture_document(aniso_sym="bitangent"), 'Bad parameter : aniso_sym="bitangent"'),
    "capture too large for a result": (
        capture_document(intent="rendering", resolution="huge", reflection="asymmetrical",
                         transmission="asymmetrical", anisotropy="medium", aniso_sym="both"),
        "too large for instrument \"inst\" : 30720 x 32768 pixels"),
    "polarizer axes misspelt": (
        tc.document(tilted_sheet("a", 0.5, (1, 0, 0), 30.0, polarizer("ps")), LOOKING_UP, FURNACE, "path"),
        'Bad parameter : axes="ps"'),
    "table interpolation misspelt": (
        tc.document(reflecting_table("schlick", [(0, R0), (90, 1.0)]) + floor("m"), ortho_down(), FURNACE, "path"),
        'Wrong "interp" value'),
    "display mode misspelt": (
        tc.document("", LOOKING_UP.replace("</instrument>", '<output type="special" name="o" mode="sim2hrd"/>'
                                           "</instrument>"), FURNACE, "path"), 'Bad parameter : mode="sim2hrd"'),
    "spectral picture without wavelengths": (
        sky_document(sp32f(BAND, (V, V)).replace(' wavelengths="3.8e-07 7.8e-07"', "")), "no wavelengths found"),
    "spectral picture short of pixels": (
        sky_document(sp32f(BAND, (V, V)).replace(">2.5 2.5 ", ">")), "Missing pixel data in inline image"),
    "XYZ picture with pixels to spare": (
        sky_document(xyz32f((0.3, 0.5, 0.2)).replace("</image>", " 0.1 0.1 0.1</image>")),
        "Unexpected data at the end of inline image"),
}


@pytest.mark.parametrize("mistake", MISTAKES)
def test_a_mistake_with_these_features_is_told_to_the_host(mistake):
    doc, told = MISTAKES[mistake]
    """A misspelt choice is refused naming the parameter, a capture too
    large for a result names its size, a picture short of pixels or with
    some to spare says so: the rendering fails with the reason, never a
    black picture."""
    with pytest.raises(sd.RenderFailed, match=re.escape(told)):
        sd.render(doc, sd.spp(4), time_limit=30.0)


def test_a_c_host_reads_a_capture_in_the_rendering_layout_as_bsdf_values():
    """Through the C API the capture's "bsdf" quantity is the same table:
    a Lambertian of albedo rho reads rho / pi about the mirror direction of
    each row (where the rendering layout puts the light of incidences near
    the row's own)."""
    c, rows = 64, 32
    doc = (capture_document(intent="rendering")
           .replace('value="0.5"', f'value="{RHO}"'))
    result = sd.render_c(doc, sd.spp(2, quick_divisor=2), quantity="bsdf")
    values = result.pixels()[:, :, 0]
    assert values.shape == (c, rows * c)
    x, y, _ = tile_grid(c)
    for t in (8, 16, 24):
        tile = values[:, t * c:(t + 1) * c]
        sin_t = math.sqrt(1.0 - (t / (rows - 1)) ** 2)
        near_mirror = (x + sin_t) ** 2 + y ** 2 < 0.1 ** 2
        sd.expect_within_sigma(tile[near_mirror], RHO / math.pi, label=f"row {t}")
