"""Bump, height and normal maps on a white Lambertian floor under a sun,
seen square-on by an orthographic camera: the floor's light over that of the
same floor without a normal shader is the cosine of the sun's direction to
the shaded normal over its cosine to the floor's own, for suns from two
sides.

The picture is a linear ramp (float OpenEXR) whose value grows with u (or
v) across it. A height map of height scale z then tilts a floor that spans
one texture unit per metre by a slope of z, against the direction in which
the ramp grows; a bump map of multiplier m tilts it by 0.01 m whatever the
floor's size. Meshes whose texture coordinates run against x, or along the
other axis, tilt accordingly. A normal map reads the tangent-space normal
stored in its pixels (red along u, green against v, blue the normal part,
decoded as (2r - 1, 1 - 2g, 2b), its tangential part times the
multiplier). A uniform shader gives one normal in the tangent frame, whose
first axis runs against the direction in which u grows; one that does not
point out of the surface (no length, in the surface's plane or below it)
is named in a warning and the floor keeps its own normal, instead of
turning black; so does a normal map's pixel that decodes to no direction."""

import functools

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable
from test_textures import write_exr
from transportcheck import ortho

RAMP = 64
SLOPE = 0.5
# Toward the sun from the floor: from -x and from -y, 45 degrees up.
SUNS = ((-1.0, 0.0, 1.0), (0.0, -1.0, 1.0))
# Texture coordinates of the floor's corners (-x -y, +x -y, +x +y, -x +y),
# and the floor directions in which u and v grow.
PARAMETRISATIONS = {
    "u along x": ("0 0 1 0 1 1 0 1", (1, 0), (0, 1)),
    "u against x": ("1 0 0 0 0 1 1 1", (-1, 0), (0, 1)),
    "u along y": ("0 0 0 1 1 1 1 0", (0, 1), (1, 0)),
}


def floor(uvs):
    data = ('<vertices>-0.5 -0.5 0 0.5 -0.5 0 0.5 0.5 0 -0.5 0.5 0</vertices><normals>0 0 1</normals>'
            f'<numuvsets value="1"/><uvs>{uvs}</uvs>'
            '<tris type="vnu">0 1 2 0 0 0 0 1 2 0 2 3 0 0 0 0 2 3</tris>')
    return f'<geometry type="mesh" name="floor"><data>{data}</data></geometry>'


@functools.lru_cache(maxsize=None)
def floor_light(shader, sun, uvs, scale=None):
    """The mean luminance of the floor's middle pixels (away from the ramp's
    wrap at the picture's edges)."""
    return floor_rendering(shader, sun, uvs, scale)[0]


def floor_rendering(shader, sun, uvs, scale=None):
    """floor_light, and the warnings of its rendering."""
    material = f'<material type="generic" name="m">{shader}</material>'
    camera = ortho("orthocam", "0 0 1", "0 0 -1", 1.0, sensor="ciexyz", resolution=8).replace(
        'up="0 1 0"', 'up="0 1 0" pixelfilter="box"')
    sky = f'<environment type="directsun" name="sky" sunpos="{sd.vec(sun)}" airmass="1.0" dni="1000"/>'
    doc = sd.document(camera, sky, material, floor(uvs), sd.instance("floor", material="m", scale=scale),
                      sd.setup(instrument="cam", width=8, height=8, depth=2), setup="main")
    result = sd.render(doc, sd.spp(16, quick_divisor=4))
    warnings = [m for m, kind in result.messages if kind == gable.messageType.Warning]
    return result.channel("Y").astype(np.float64)[2:6, 2:6].mean(), warnings


def expected_ratio(normal, sun):
    n = np.asarray(normal, dtype=float) / np.linalg.norm(normal)
    s = np.asarray(sun, dtype=float) / np.linalg.norm(sun)
    return max(0.0, float(n @ s)) / s[2]


@pytest.fixture(scope="module")
def ramps(tmp_path_factory):
    folder = tmp_path_factory.mktemp("ramps")
    values = (np.arange(RAMP) + 0.5) / RAMP
    paths = {"u": folder / "ramp-u.exr", "v": folder / "ramp-v.exr"}
    write_exr(paths["u"], np.tile(values, (RAMP, 1)))
    write_exr(paths["v"], np.tile(values[::-1, None], (1, RAMP)))  # rows top first, v grows upwards
    return paths


SHADERS = {"heightmap": f'zscale="{SLOPE}"', "bumpmap": f'multiplier="{SLOPE * 100}"'}
CASES = ([(kind, p, "u", None) for kind in SHADERS for p in PARAMETRISATIONS] +
         [(kind, "u along x", "v", None) for kind in SHADERS] +
         # A floor twice as large: the height map's slope halves, the bump map's stays.
         [(kind, "u along x", "u", 2) for kind in SHADERS])


@pytest.mark.parametrize("kind, parametrisation, axis, scale", CASES)
def test_a_ramp_tilts_the_floor_against_its_rise(kind, parametrisation, axis, scale, ramps):
    uvs, u_dir, v_dir = PARAMETRISATIONS[parametrisation]
    shader = (f'<normalshader type="{kind}" name="bump" {SHADERS[kind]}>'
              f'<image type="file" name="image" path="{ramps[axis]}"/></normalshader>')
    slope = SLOPE / scale if kind == "heightmap" and scale else SLOPE
    rise = u_dir if axis == "u" else v_dir
    normal = (-slope * rise[0], -slope * rise[1], 1.0)
    for sun in SUNS:
        measured = floor_light(shader, sun, uvs, scale) / floor_light("", sun, uvs, scale)
        assert measured == pytest.approx(expected_ratio(normal, sun), rel=2e-3), (sun, measured)


# A multiplier scales the stored normal's tangential part: 0 leaves the
# floor flat, a negative one turns the tilt around.
@pytest.mark.parametrize("multiplier", [1.0, 0.0, -1.0])
def test_a_normal_map_tilts_the_floor_by_its_pixels(multiplier, tmp_path):
    codes = (204, 166, 223)
    path = tmp_path / "normal.png"
    sd.write_png(path, [[list(codes)] * 4] * 4)
    r, g, b = (c / 255 for c in codes)
    normal = (multiplier * (2 * r - 1), multiplier * (1 - 2 * g), 2 * b)
    shader = (f'<normalshader type="normalmap" name="bump" multiplier="{multiplier}">'
              f'<image type="file" name="image" path="{path}"/></normalshader>')
    uvs = PARAMETRISATIONS["u along x"][0]
    for sun in SUNS:
        measured = floor_light(shader, sun, uvs) / floor_light("", sun, uvs)
        assert measured == pytest.approx(expected_ratio(normal, sun), rel=2e-3), (sun, measured)


def test_a_normal_map_pixel_of_no_direction_leaves_the_floor_as_it_is(tmp_path):
    """A float picture's pixel (0.5, 0.5, 0.5) decodes to the zero vector
    (1 - 2R, 2G - 1, 2B - 1): it names no direction, and the floor keeps its
    own normal instead of turning black."""
    path = tmp_path / "zero-normal.exr"
    write_exr(path, [[0.5]])
    shader = (f'<normalshader type="normalmap" name="bump">'
              f'<image type="file" name="image" path="{path}"/></normalshader>')
    uvs = PARAMETRISATIONS["u along x"][0]
    for sun in SUNS:
        measured = floor_light(shader, sun, uvs) / floor_light("", sun, uvs)
        assert measured == pytest.approx(1.0, rel=2e-3), (sun, measured)


# direction given: the world normal of the floor whose u grows along x and
# v along y (the tangent frame's axes run along -x and -y), or None for a
# direction that cannot be a surface's normal.
UNIFORM = {
    "0.6 0 0.8": (-0.6, 0.0, 0.8),
    "0 0.3 1": (0.0, -0.3, 1.0),
    "0 0 0": None,
    "1 0 0": None,
    "0 0 -1": None,
    "0.5 0.5 -0.2": None,
}


@pytest.mark.parametrize("direction", list(UNIFORM))
def test_a_uniform_normal_tilts_the_floor_or_is_named(direction):
    shader = f'<normalshader type="uniform" name="bump" direction="{direction}"/>'
    uvs = PARAMETRISATIONS["u along x"][0]
    normal = UNIFORM[direction]
    for sun in SUNS:
        light, warnings = floor_rendering(shader, sun, uvs)
        measured = light / floor_light("", sun, uvs)
        named = [m for m in warnings if 'normalshader "bump": direction=' in m and "does not point out" in m]
        if normal is None:
            assert measured == pytest.approx(1.0, rel=2e-3), (sun, measured)
            assert named, f"no warning among {warnings}"
        else:
            assert measured == pytest.approx(expected_ratio(normal, sun), rel=2e-3), (sun, measured)
            assert not named, named
