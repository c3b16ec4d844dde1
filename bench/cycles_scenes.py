#!/usr/bin/python3
"""The engine's pictures against Blender Cycles on small scenes that the
Cornell box does not exercise:

- "texture": an 8-bit sRGB PNG of flat colour patches on a Lambertian
  floor under a uniform white sky; the patches' linear RGB over the sky's.
- "glossy": a white rough reflector (Trowbridge-Reitz, constant Fresnel 1)
  under a sun disc, seen obliquely: the highlight along the image's middle
  column, each renderer's reading over its own Lambertian white floor under
  the same sun (pi times the BRDF value), against the Torrance-Sparrow value
  with the separable and the height-correlated Smith masking.
- "dof": a thin-lens camera (f-number, focus distance) looking down a
  receding checker floor: the blur of the checker edges by depth, and the
  same with a pinhole (what the pixels' sampling alone gives).
- "glass": a ball of index 1.5, smooth and rough, on a white floor under a
  sun: the caustic's peak, centroid and power, the light of the shadow
  and the caustic together, the ball's own light.
- "medium": a ball of homogeneous medium seen from the side. Absorbing
  only, index-matched, against a uniform white sky: its transmittance
  against exp(-sigma_a l) along each pixel's chords; the same in a glass
  boundary of index 1.5, smooth and rough, and an isotropically
  scattering one in smooth glass.
  Scattering (isotropic and Henyey-Greenstein g 0.5) and absorbing, over
  a white floor under a sun from behind and to the side (and sunk into
  the floor, which then lies inside the medium; and inside a sphere of
  fog that holds the camera too): the ball's light over the sunlit
  floor's, its profile across the middle and its shadow.
- "balls": 3 x 3 Lambertian balls on a floor under a uniform sky: the
  light by region (open floor, floor among the balls, the balls' halves).
- "envmap": a white cube in a latitude-longitude map (a Radiance picture
  of a radiance linear in the direction plus a bright blob), seen by two
  cameras on its diagonals: each face's irradiance over the +z face's
  (the map's orientation and mapping) and the map seen directly, against
  the irradiance integrated over the map's radiance.
- "panorama": an equirectangular camera at the origin in the same map (the
  engine's spherical camera): each picture against the map's radiance
  towards its pixels, which a picture of the map from inside reproduces.
- "point": a small and a large Lambertian ball (Blender: a point light of
  that radius) over a floor: the floor's light by distance from the foot
  against the inverse square and cosine law, cos^3 of the angle.
- "spot": a spot pointing down (the engine: a small disc of a "cone" or
  "softcone" emitter), hard and soft: the profile across the cone's edge
  against each renderer's own definition.
- "panel": a square emitter of radiance 1 facing down over a floor: the
  floor's light around it over that under a uniform sky of radiance 1,
  against the view factor (Lambert's contour formula). The same panel
  facing up and seen directly: Cycles' of strength 1 reads radiance 1,
  the engine's of a luminous flux Phi reads Phi / (pi A) in cd/m^2, and
  the engine's floor under it facing down albedo Phi / (pi A) times the
  view factor.
- "slab": a smooth glass slab of index 1.5 over a floor under a sun: the
  floor lit through it over the floor in the open sun, against the slab's
  transmittance with its inner reflections; clear, and absorbing the same
  at every wavelength (Beer's law along the refracted ray inside); and, the
  engine only, a yellow glass whose absorption varies over the spectrum,
  in X, Y and Z against the transmittance weighted by the CIE functions.
- "normalmap": a white floor under a sun, its normal turned by a
  tangent-space normal map of one pixel: its light over the plain floor's,
  against the cosine law with the turned normal.
- "ies": an IES luminaire (an LM-63-2002 file written here, type C) over a
  floor, aimed down, of one horizontal angle and of four different planes:
  the floor's light against I(v, h) cos^3(v) / h^2 with the file's
  candelas, the web's lie on the floor (which way horizontal angles 0 and
  90 point) and the interpolation between the file's angles; the engine's
  luminance in cd/m^2 against albedo E / pi.
- "heightmap": a white floor under a sun whose height map is a linear ramp
  rising along u or along v: its light over the plain floor's, against the
  cosine law with the tilted plane's normal.
- "sign": a panel emitting the texture scene's picture (the engine: an
  equal-energy emission modulated by it; Cycles: an emission shader of
  its colour), seen directly facing up (each patch's colour) and facing
  down (the floor's colour beside each edge against the patches' colours
  times their view factors: the picture's lie on the panel and the
  texture read where the light is sampled).
- "metal" (the engine only: Blender 3.4 has no conductor of a complex
  index): the glossy scene's rough reflector with a conductor's Fresnel law
  over the same with Fresnel 1, against the reflectance at l . h.

Run it with a Python 3 and numpy, the engine's Python module on the path:

    XDG_RUNTIME_DIR= PYTHONPATH=build/release/python /usr/bin/python3 \\
        bench/cycles_scenes.py \\
        [--scenes texture,glossy,dof,glass,medium,balls,envmap,panorama,point,spot,panel,slab,normalmap,ies,\\
                  heightmap,metal,sign] \\
        [--spp 256] [--tracer bidir] [--api c] [--picture-threads 4]

The engine renders each picture --seeds times (4 by default) with
different seeds, spp samples each, and takes their mean; Cycles
renders seeds x spp samples once. (One rendering's error is correlated
over its pixels, its samples following one sequence: a single rendering
can be off by a per cent over the whole picture.) Both render the pictures
with --picture-threads threads (every hardware thread by default; on a
machine others measure speed on, give it a few).

Inside Blender (`blender -b --factory-startup -noaudio -P
bench/cycles_scenes.py -- --scene NAME --spp N --out FILE.npy [--png P]`)
the same file builds the scene with Blender's Python and saves the linear
RGB pixels, rows from the top, as a numpy file.

With --speed [--rounds 3] [--threads N] [--speed-spp 4] it compares no
pictures but measures samples per second of both renderers on one variant
of each scene (SPEED_VARIANTS), at one thread and at N (default every
hardware thread), the renderers alternating round after round, the way
cycles_compare.py does and with its Blender timing (time_renders,
blender_rate): the difference of two budgets, spp and 4 spp with spp =
--speed-spp x N at both thread counts (one thread renders the budgets of
all), so that start-up and scene building drop out; per second of wall
time and per second of processor time of all the process's threads (the
figure to read on a shared machine). The engine renders in this process
through its Python module (--api c: its C API); it looks at its halt
condition once a second and counts the samples it took, so its larger
budget is stretched to last at least 3 s longer than the smaller. Both
render the same 128-pixel-high pictures at the same path depth: Cycles
gets the engine's depth (scattering vertices) less one as its bounces.
Where the work of a sample differs: the engine traces 8 wavelengths and
the Stokes vector of each, Cycles RGB; the engine draws one light point
per sample for the whole eye path and Cycles one light sample per vertex;
Cycles intersects the balls of "balls", "glass" and "medium" as UV-sphere
meshes of 256 x 128 segments, the engine as spheres; Blender's point
light and spot are lamps that no ray hits, the engine's a ball and a disc
of 32 triangles that camera and bounce rays hit; the medium's boundary is
to Cycles a transparent surface that shadow rays cross; the "panorama"
scene's paths end at the camera's first segment, where the engine's light
point (drawn from the map's importance) serves nothing.

Both renderers see the same scene in the same coordinates (metres, z up):
the floor z = 0, a 128 x 128 pinhole or thin-lens camera with a box pixel
filter, no adaptive sampling, no denoising; Cycles' 8-bit PNGs are read
as sRGB with the closest texel (the engine's texture shader reads the
nearest pixel). The engine's camera measures CIE XYZ, turned into linear
sRGB; its sky is D65 (and, for the texture, also the engine's own RGB
white, the sum of its display primaries), its sun equal-energy; every
figure is a ratio to a reference of the same renderer, so the absolute
scales drop out. Cycles' roughness r is alpha = r^2; the engine's
Trowbridge-Reitz "nu" is alpha itself. Both renderers take media
coefficients per metre; Cycles' volume "Density" is the coefficient
itself (Volume Absorption: sigma_a; Volume Scatter: sigma_s, its
"Anisotropy" the Henyey-Greenstein g, positive forwards, as the
engine's).

Where the two define things differently:
- Latitude-longitude maps: Blender's Environment Texture puts u = 0.5
  (the picture's middle column) towards +x and u = 0.75 towards -y,
  azimuth (0.5 - u) 2 pi from +x towards +y; the engine puts u = 0
  towards the environment's "front" and u = 0.75 towards up x front, so
  the engine's map here has front -x (up x front = -y) to lie as
  Blender's. Both put the picture's top row at the zenith. Their pixel
  grids differ by half a pixel: Blender's pixel centres lie at u = (j +
  0.5) / W, v = (i + 0.5) / H (i from the bottom); the engine's bilinear
  look-up puts column j at u = j / W (repeating in u) and row i at v = i /
  (H - 1) (clamped in v), so its map is turned by half a pixel about the
  up axis and stretched by one pixel from pole to pole. On 256 x 128
  pixels that moves the blob by 0.7 degrees and a side face's irradiance
  by up to 0.7 %; each renderer is checked against the map as it lays it.
  Their equirectangular cameras agree: Blender's panoramic camera (its -z
  along forwards, its y up) and the engine's spherical camera both put
  forwards in the picture's middle column and forwards x up to its right,
  the map's own layout.
- Spots: Blender 3.4's spot has an intensity proportional to cos(theta)
  within its cone (theta from its axis), as a small disc of uniform
  radiance (the engine's "cone" emitter) has, so the hard spots agree. Cycles'
  blend b is a smoothstep in cos(theta) from cos(half angle) up to
  cos(half angle) + b (1 - cos(half angle)); the engine's "softcone"
  ramps linearly in cos(theta) over the same interval (its tanfull and
  tanfalloff the tangents of the inner and outer angles): the soft edges
  differ by definition, each is checked against its own.
- Point lights: a ball of uniform radiance lights every point that sees
  all of it as a point at its centre would (the inverse square and cosine
  law), and the engine's Lambertian ball does, small or large. Blender
  3.4's point light of a radius is no such ball: of radius 1 cm it
  follows the law, of radius 0.2 m at 0.5 m height its light 0.4 to 1.5 m
  from the foot reads 2 to 9 % above it, relative to that near the
  foot.
- Normal maps: Blender reads a tangent-space pixel as 2 c - 1 per channel,
  red along +u and green along +v; the engine decodes a float pixel as
  (1 - 2R, 2G - 1, 2B - 1) in a frame whose axes run against u and
  against v, so red tilts along +u as in Blender but green along -v, and
  an 8-bit pixel as (1 - 2r, 2g - 1, 2b), its normal part without the
  -1 (a picture made for Blender, blue near 1, reads twice as steep a
  normal part: tilts about half as large). Each renderer here gets the
  pixel that encodes the same normal in its own convention.
- IES files: both read the candelas of an LM-63 file, but Cycles (3.4's
  IES Texture node on a point light, whose -z is the web's vertical angle
  0) runs Catmull-Rom splines through them in the vertical angle, and in
  the horizontal one where the planes go round the full turn, where the
  engine interpolates linearly in both (its IES emitters' reading): the
  floors differ by up to 5 % under the web of one plane here and by over
  20 % between planes of different beams. And
  Cycles lays horizontal angle 90 a quarter turn clockwise from 0 seen
  from above (0 along the light's -y, 90 along its -x), the engine anti-
  clockwise (0 along +y, 90 along -x for an emitter with its default
  axes): mirror images, which no turn of the light makes agree.
- Height maps: Blender's Bump node of distance d gives a picture of value
  t the height d t, the engine's height map of "zscale" z the height z t:
  both tilt the floor to the same normal. But Cycles then scales the light
  of a bumped normal by a shadow terminator term, G = min(1, Ng.L / (Ns.L
  Ng.Ns)) smoothed to -G^3 + G^2 + G (Ng the surface's normal, Ns the
  bumped one), which takes the bumps for small hills shading each other;
  on a plane tilted by a ramp it darkens the slopes facing the sun below
  the cosine law (by 3.4 % at a slope of 0.3 here), where the engine keeps
  the cosine law.
- Emission: a Cycles emission shader of strength 1 (white) has radiance 1,
  as a background of strength 1; the engine's panel and its reference
  sky share one spectrum, so both ratios are E / (pi L). A Cycles mesh
  emits from both sides, the engine's emitter from its front (the side
  its normal points to) only: the panel faces down in both, and Blender's
  light upwards leaves into the black world.
"""

import argparse
import importlib.util
import math
import os
import shutil
import subprocess
import sys
import tempfile

RES = 128
# The engine's renderings per picture (--seeds).
SEEDS = 4
# The engine's tracer (--tracer): "path" or "bidir".
TRACER = "path"
# The engine's interface (--api): its Python module or its C API.
API = "python"
# The threads of both renderers for the pictures (--picture-threads).
PICTURE_THREADS = os.cpu_count() or 4
# The camera of the texture and glossy scenes: 35 mm lens, 24 mm sensor.
FOCAL, SENSOR = 0.035, 0.024
# Texture patches (sRGB codes), 3 columns x 2 rows, top row first.
PATCHES = [[(200, 30, 30), (30, 160, 40), (40, 60, 200)],
           [(230, 200, 50), (128, 128, 128), (250, 250, 250)]]
# Glossy scene: sun direction (towards the sun), camera.
SUN = (0.0, -0.6, 0.8)
SUN_RADIUS_DEG = 0.25
GLOSSY_CAM = ((0.0, 1.6, 1.2), (0.0, -0.8, -0.6))
ROUGHNESS = (0.2, 0.4)  # Cycles roughness r; alpha = r^2
# "metal": the glossy scene's reflector of Cycles roughness 0.4 with the
# Fresnel law of a conductor of complex index n + ik, the same at every
# wavelength (made-up constants between those of common metals).
METAL_N, METAL_K = 1.2, 3.5
# Depth of field: camera above a long floor, looking down it.
DOF_CAM = ((0.0, -1.0, 0.4), (0.0, 0.92847669, -0.37139068))
DOF_FOCAL, DOF_FNUMBER, DOF_FOCUS = 0.05, 2.0, 1.5
DOF_HALF, DOF_CENTRE = 2.0, (0.0, 1.1)  # the floor, 4 m square
CHECKER = 32  # checker squares across the floor: 0.125 m
# Glass: a ball of index 1.5 on a white floor under a sun of 5 degrees
# radius from 45 degrees; the caustic falls near the ball's focus.
GLASS_SUN, GLASS_SUN_RADIUS_DEG = (0.0, 0.70710678, 0.70710678), 5.0
GLASS_RADIUS, GLASS_ALBEDO, GLASS_ROUGHNESS = 0.2, 0.8, 0.3
GLASS_CAM = ((0.0, -1.5, 1.2), (0.0, 0.73588229, -0.67728546))
# Medium: a ball of radius 0.3 m at (0, 0, 0.4) seen level from 2 m;
# sigma_a alone, or sigma_s and sigma_a; a sun 45 degrees high behind the
# ball on the +x side over a floor of albedo 0.8 for the scattering ball:
# its light reaches the camera scattered by 60 degrees (at 90, a Henyey-
# Greenstein phase function of g and of -g would be the same).
MEDIUM_CAM = ((0.0, -2.0, 0.4), (0.0, 1.0, 0.0))
MEDIUM_RADIUS, MEDIUM_CENTRE = 0.3, (0.0, 0.0, 0.4)
MEDIUM_ABSORB = 3.0
MEDIUM_SIGMA_S, MEDIUM_SIGMA_A = 4.0, 1.0
MEDIUM_SUN, MEDIUM_SUN_RADIUS_DEG = (0.5, 0.5, 0.70710678), 2.0
MEDIUM_ALBEDO = 0.8
# The "sunk" ball: sunk into the floor, which cuts it inside the medium.
MEDIUM_SUNK_CENTRE = (0.0, 0.0, 0.15)
# The "fog": a sphere of radius 6 m about the origin holding the camera,
# the scattering ball and the floor's middle.
FOG_RADIUS, FOG_SIGMA_S, FOG_SIGMA_A = 6.0, 0.1, 0.02
MEDIUM_DEPTH = 32  # scattering events: albedo 0.8^32 leaves nothing after
# Balls: 3 x 3 balls of radius 0.25 m, 0.7 m apart, on a 6 m square floor,
# seen from above and in front; albedo 0.7, a uniform sky of radiance 1.
BALLS_RADIUS, BALLS_SPACING, BALLS_FLOOR_HALF, BALLS_ALBEDO = 0.25, 0.7, 3.0, 0.7
BALLS_CAM = ((0.0, -3.2, 1.8), (0.0, 0.8660254, -0.5))
BALLS_DEPTH = 9  # Cycles' 8 bounces after the first scattering vertex
# Environment map: a white cube of side 1 m about the origin in a
# latitude-longitude map of radiance 1 + 0.5 x + 0.25 y + 0.125 z (x, y, z
# the direction's components) and a Gaussian blob; two cameras on the
# cube's diagonals see the +x, +y, +z and the -x, -y, +z faces.
ENV_W, ENV_H, ENV_ALBEDO = 256, 128, 0.8
ENV_LINEAR = (1.0, 0.5, 0.25, 0.125)
# The blob: azimuth (from +x towards +y), elevation, width (degrees), peak.
ENV_BLOB = (60.0, 30.0, 8.0, 20.0)
ENV_CAMS = {"ppz": ((2.1, 2.1, 2.1), (-0.57735027, -0.57735027, -0.57735027)),
            "mmz": ((-2.1, -2.1, 2.1), (0.57735027, 0.57735027, -0.57735027))}
# Lamps over a white floor of albedo 0.8 seen from 3 m straight down: a
# small Lambertian ball (a point light), a spot pointing down (a small
# disc of a cone emitter) and a square panel of radiance 1 facing down.
LAMP_CAM = ((0.0, 0.0, 3.0), (0.0, 0.0, -1.0))
LAMP_ALBEDO = 0.8
# The point's ball: small, or large ("big": it still lights the floor by
# the inverse square and cosine law from its centre).
POINT_HEIGHT, POINT_RADII = 0.5, {"": 0.01, "big": 0.2}
SPOT_HEIGHT, SPOT_RADIUS, SPOT_HALF_DEG, SPOT_BLEND = 1.0, 0.005, 30.0, 0.5
PANEL_HEIGHT, PANEL_HALF = 0.4, 0.3
# "glow": the panel facing up, seen directly from above; the engine's
# emits a luminous flux (lm) from its front, Cycles' an emission of
# strength 1 (radiance 1).
PANEL_FLUX = 1000.0
# "sign": a square panel 1 m wide, 0.4 m over the floor, whose emission is
# the texture scene's picture of six colour patches (u along +x, v along
# +y over it), facing up (seen directly: each patch's colour) or facing
# down (the floor's colour around it).
SIGN_HALF, SIGN_HEIGHT = 0.5, 0.4
# A smooth glass slab of index 1.5, 1 m square and 2 cm thick, its top
# 0.3 m over the floor, under a sun 45 degrees high towards +y: the light
# through it falls 0.3 m towards -y, partly beside its footprint.
SLAB_HALF, SLAB_THICK, SLAB_TOP = 0.5, 0.02, 0.3
SLAB_SUN, SLAB_SUN_RADIUS_DEG = (0.0, 0.70710678, 0.70710678), 5.0
# The "tinted" slab's glass absorbs (per metre, at every wavelength).
SLAB_ABSORB = 20.0
# The "coloured" slab's (the engine only): a yellow glass whose absorption
# falls linearly from the first value at 380 nm to the second at 780 nm.
SLAB_COLOURED = (60.0, 0.0)
# An IES luminaire (LM-63-2002, type C, TILT=NONE) 1 m over the floor,
# aimed down: a small sphere of the engine's "spherical_ies" emitter,
# Blender's point light of that radius with an IES Texture node feeding
# its strength. Its webs: vertical angles (degrees from straight down),
# horizontal angles and one row of candelas per horizontal angle. "round"
# is the same in every plane; "asym" has horizontal angle 0 brightest, 90
# next, 180 darker and 270 darkest, so that the web's turn and handedness
# on the floor show.
IES_HEIGHT, IES_RADIUS = 1.0, 0.01
IES_VERTICAL = [0, 10, 20, 30, 40, 50, 60, 90]
IES_WEBS = {
    "round": ([0], [[300, 320, 360, 300, 150, 40, 0, 0]]),
    "asym": ([0, 90, 180, 270, 360], [[300, 340, 400, 420, 300, 120, 0, 0], [300, 320, 330, 300, 200, 60, 0, 0],
                                      [300, 280, 240, 170, 90, 20, 0, 0], [300, 250, 180, 100, 40, 10, 0, 0],
                                      [300, 340, 400, 420, 300, 120, 0, 0]]),
}
# A normal map of one pixel on a white floor (texture u along +x, v along
# +y) under a sun from -x -y: the shaded normal's components along +u,
# +v and the floor's normal.
NORMAL_MAP = (0.3, 0.2, 0.93273791)
NORMAL_SUN, NORMAL_SUN_RADIUS_DEG = (-0.5, -0.5, 0.70710678), 0.25
# A height field on a white floor 3 m square (texture u along +x and v
# along +y over it, one texture unit each): a float picture of a linear
# ramp of 64 pixels growing along u or along v, HEIGHT_ZSCALE m high
# where the picture reads 1 (the engine's height map; Blender's Bump node
# of that distance), a slope of HEIGHT_ZSCALE / 3 m per m, under a sun
# from -x and -y.
HEIGHT_FLOOR_HALF, HEIGHT_ZSCALE, HEIGHT_RAMP = 1.5, 0.9, 64
HEIGHT_SUN, HEIGHT_SUN_RADIUS_DEG = (-0.6, -0.4, 0.69282032), 0.25


def normalize(v):
    n = math.sqrt(sum(c * c for c in v))
    return tuple(c / n for c in v)


def medium_variant(variant):
    """The medium scene's variant: (the anisotropy g of its scattering, or
    None for an absorbing ball; None without glass, else the glass's
    Cycles roughness; under the sun over the floor; the ball's centre)."""
    if variant.startswith("scatter"):
        return float(variant[len("scatter"):]), None, True, MEDIUM_CENTRE
    return {"absorb": (None, None, False, MEDIUM_CENTRE), "glass": (None, 0.0, False, MEDIUM_CENTRE),
            "roughglass": (None, GLASS_ROUGHNESS, False, MEDIUM_CENTRE),
            "glassscatter": (0.0, 0.0, False, MEDIUM_CENTRE),
            "sunk": (0.0, None, True, MEDIUM_SUNK_CENTRE), "fog": (0.0, None, True, MEDIUM_CENTRE)}[variant]


def ball_centres():
    return [(BALLS_SPACING * i, BALLS_SPACING * k, BALLS_RADIUS) for k in (-1, 0, 1) for i in (-1, 0, 1)]


def checker_codes(n=CHECKER):
    return [[(230, 230, 230) if (x + y) % 2 == 0 else (20, 20, 20) for x in range(n)] for y in range(n)]


def env_radiance(np, d):
    """The environment's radiance towards the unit directions d (..., 3)."""
    c0, cx, cy, cz = ENV_LINEAR
    az, el, width = (math.radians(x) for x in ENV_BLOB[:3])
    peak = ENV_BLOB[3]
    blob = np.array([math.cos(el) * math.cos(az), math.cos(el) * math.sin(az), math.sin(el)])
    angle = np.arccos(np.clip(d @ blob, -1.0, 1.0))
    return c0 + cx * d[..., 0] + cy * d[..., 1] + cz * d[..., 2] + peak * np.exp(-(angle / width) ** 2)


def env_pixels(np):
    """The map's pixels, rows from the top, laid out as Blender reads an
    equirectangular picture: pixel (i, j) at u = (j + 0.5) / W, v = 1 -
    (i + 0.5) / H, towards azimuth (0.5 - u) 2 pi from +x towards +y and
    elevation (v - 0.5) pi."""
    u = (np.arange(ENV_W) + 0.5) / ENV_W
    v = 1.0 - (np.arange(ENV_H) + 0.5) / ENV_H
    az, el = np.meshgrid((0.5 - u) * 2 * math.pi, (v - 0.5) * math.pi)
    d = np.stack([np.cos(el) * np.cos(az), np.cos(el) * np.sin(az), np.sin(el)], axis=-1)
    return env_radiance(np, d)


def env_radiance_engine(np, d):
    """The radiance the engine reads towards d from the same pixels laid
    with front -x (u from the azimuth; v = 0.5 + asin(z) / pi): its pixel
    grid puts column j at u = j / W and row i (from the bottom) at v = i /
    (H - 1), where Blender puts their centres at (j + 0.5) / W and (i +
    0.5) / H; for a map smooth over a pixel, the pixels' continuous
    radiance at the direction Blender gives those coordinates."""
    lx, ly = -d[..., 0], -d[..., 1]
    u = np.where(ly >= 0, 1 - np.arctan2(ly, lx) / (2 * math.pi), np.arctan2(-ly, lx) / (2 * math.pi))
    v = 0.5 + np.arcsin(np.clip(d[..., 2], -1.0, 1.0)) / math.pi
    az = (0.5 - (u + 0.5 / ENV_W)) * 2 * math.pi
    el = ((v * (ENV_H - 1) + 0.5) / ENV_H - 0.5) * math.pi
    return env_radiance(np, np.stack([np.cos(el) * np.cos(az), np.cos(el) * np.sin(az), np.sin(el)], axis=-1))


def env_irradiance(np, normal, n=2048, radiance=env_radiance):
    """The irradiance of a plane facing `normal` under the map's continuous
    radiance, by the midpoint rule over azimuth and elevation."""
    az = (np.arange(n) + 0.5) / n * 2 * math.pi
    el = ((np.arange(n // 2) + 0.5) / (n // 2) - 0.5) * math.pi
    az, el = np.meshgrid(az, el)
    d = np.stack([np.cos(el) * np.cos(az), np.cos(el) * np.sin(az), np.sin(el)], axis=-1)
    w = np.cos(el) * (2 * math.pi / n) * (math.pi / (n // 2))
    return float((radiance(np, d) * np.maximum(d @ np.asarray(normal, float), 0.0) * w).sum())


def cube_faces():
    """The unit cube's faces: (normal, four corners counter-clockwise seen
    from outside)."""
    faces = []
    for axis in range(3):
        for sign in (1.0, -1.0):
            n = [0.0, 0.0, 0.0]
            n[axis] = sign
            a = [0.0, 0.0, 0.0]
            a[(axis + 1) % 3] = 1.0
            b = [n[1] * a[2] - n[2] * a[1], n[2] * a[0] - n[0] * a[2], n[0] * a[1] - n[1] * a[0]]
            corners = [tuple(0.5 * (n[k] + s * a[k] + t * b[k]) for k in range(3))
                       for s, t in ((-1, -1), (1, -1), (1, 1), (-1, 1))]
            faces.append((tuple(n), corners))
    return faces


def spot_inner_cos():
    """The cosine of the angle within which the soft spot is at full
    strength: Blender's blend is that fraction of 1 - cos(half angle)."""
    c = math.cos(math.radians(SPOT_HALF_DEG))
    return c + (1.0 - c) * SPOT_BLEND


def ies_lines(variant):
    """The lines of the IES file of a web (IES_WEBS): one lamp of 1000 lm,
    candela multiplier 1, a luminaire of 0.1 m x 0.1 m."""
    horizontal, candelas = IES_WEBS[variant]
    return (["IESNA:LM-63-2002", "[TEST] a made-up downlight", "[MANUFAC] none", "TILT=NONE",
             f"1 1000 1 {len(IES_VERTICAL)} {len(horizontal)} 1 2 0.1 0.1 0", "1.0 1 40",
             " ".join(str(v) for v in IES_VERTICAL), " ".join(str(h) for h in horizontal)]
            + [" ".join(str(c) for c in row) for row in candelas])


def catmull_rom_segment(p0, p1, p2, p3, t):
    """The Catmull-Rom spline between p1 (t = 0) and p2 (t = 1)."""
    return 0.5 * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t
                  + (3 * p1 - p0 - 3 * p2 + p3) * t ** 3)


def catmull_rom(np, nodes, values, x):
    """The Catmull-Rom spline through (nodes, values) at x, its end
    tangents from the values mirrored about the first node (the pole) and
    held beyond the last."""
    nodes, values, x = np.asarray(nodes, float), np.asarray(values, float), np.asarray(x, float)
    i = np.clip(np.searchsorted(nodes, x, side="right") - 1, 0, len(nodes) - 2)
    t = np.clip((x - nodes[i]) / (nodes[i + 1] - nodes[i]), 0.0, 1.0)
    p0 = np.where(i > 0, values[np.maximum(i - 1, 0)], values[1])
    p1, p2 = values[i], values[i + 1]
    return catmull_rom_segment(p0, p1, p2, values[np.minimum(i + 2, len(values) - 1)], t)


def ies_intensity(np, variant, v, h, cubic=False):
    """The web's candelas at vertical angles v and horizontal angles h
    (degrees, arrays of one shape), bilinear in the angles, or (cubic) a
    Catmull-Rom spline in the vertical angle and, where the web's planes
    go round the full turn at even steps, in the horizontal one; 0 beyond
    the last vertical angle."""
    horizontal, candelas = IES_WEBS[variant]
    if cubic:
        planes = np.array([np.where(v.ravel() > IES_VERTICAL[-1], 0.0, catmull_rom(np, IES_VERTICAL, row, v.ravel()))
                           for row in candelas])
    else:
        planes = np.array([np.interp(v.ravel(), IES_VERTICAL, row, right=0.0) for row in candelas])
    if len(horizontal) == 1:
        return planes[0].reshape(v.shape)
    hh = np.asarray(h, float).ravel() % 360.0
    H = np.asarray(horizontal, float)
    if cubic and H[0] == 0 and H[-1] == 360:  # a spline across the planes too, round the full turn
        step = H[1] - H[0]
        k = np.clip((hh // step).astype(int), 0, len(H) - 2)
        t = (hh - H[k]) / step
        m = len(H) - 1
        around = (planes[(k + d) % m, np.arange(hh.size)] for d in (-1, 0, 1, 2))
        return catmull_rom_segment(*around, t).reshape(v.shape)
    i = np.clip(np.searchsorted(H, hh, side="right") - 1, 0, len(H) - 2)
    f = (hh - H[i]) / (H[i + 1] - H[i])
    n = np.arange(hh.size)
    return ((1 - f) * planes[i, n] + f * planes[i + 1, n]).reshape(v.shape)


# ---- inside Blender ---------------------------------------------------------

def blender_main(argv):
    import bpy
    import numpy as np
    from mathutils import Vector

    p = argparse.ArgumentParser()
    p.add_argument("--scene", required=True)
    p.add_argument("--variant", default="")
    p.add_argument("--spp", type=int, default=256)
    p.add_argument("--out")
    p.add_argument("--png")
    # Timing (--speed): the budgets to render, the threads, the bounces.
    p.add_argument("--render", help="comma-separated spp budgets to time, instead of saving a picture")
    p.add_argument("--threads", type=int, default=0)
    p.add_argument("--bounces", type=int)
    a = p.parse_args(argv)
    if not a.render and not a.out:
        raise SystemExit("--out or --render is needed")

    scene = bpy.context.scene
    for o in list(bpy.data.objects):
        bpy.data.objects.remove(o, do_unlink=True)

    def material(name, bsdf_kind, **inputs):
        m = bpy.data.materials.new(name)
        m.use_nodes = True
        nodes = m.node_tree.nodes
        nodes.clear()
        bsdf = nodes.new(bsdf_kind)
        for k, v in inputs.items():
            if k == "distribution":
                bsdf.distribution = v
            else:
                bsdf.inputs[k].default_value = v
        out = nodes.new("ShaderNodeOutputMaterial")
        m.node_tree.links.new(bsdf.outputs["BSDF"], out.inputs["Surface"])
        return m, bsdf

    def textured(name, png):
        m, bsdf = material(name, "ShaderNodeBsdfDiffuse", Roughness=0.0)
        tex = m.node_tree.nodes.new("ShaderNodeTexImage")
        tex.image = bpy.data.images.load(png)
        tex.interpolation = "Closest"
        tex.extension = "REPEAT"
        m.node_tree.links.new(tex.outputs["Color"], bsdf.inputs["Color"])
        return m

    def floor(name, half, mat, centre=(0.0, 0.0)):
        cx, cy = centre
        verts = [(cx - half, cy - half, 0.0), (cx + half, cy - half, 0.0),
                 (cx + half, cy + half, 0.0), (cx - half, cy + half, 0.0)]
        data = bpy.data.meshes.new(name)
        data.from_pydata(verts, [], [(0, 1, 2, 3)])
        uv = data.uv_layers.new(name="uv")
        for loop, (u, v) in zip(uv.data, [(0, 0), (1, 0), (1, 1), (0, 1)]):
            loop.uv = (u, v)
        data.materials.append(mat)
        obj = bpy.data.objects.new(name, data)
        scene.collection.objects.link(obj)

    def camera(pos, forwards, focal, sensor, fnumber=None, focus=None):
        cd = bpy.data.cameras.new("camera")
        cd.lens = focal * 1e3
        cd.sensor_width = sensor * 1e3
        cd.sensor_fit = "HORIZONTAL"
        cd.clip_start = 1e-3
        if fnumber:
            cd.dof.use_dof = True
            cd.dof.aperture_fstop = fnumber
            cd.dof.focus_distance = focus
            cd.dof.aperture_blades = 0
        cam = bpy.data.objects.new("camera", cd)
        cam.location = pos
        f = Vector(forwards)
        if abs(f.z) > 0.999:
            cam.rotation_euler = (0.0, 0.0, 0.0)  # straight down, +y up
        else:
            cam.rotation_euler = f.to_track_quat("-Z", "Y").to_euler()
        scene.collection.objects.link(cam)
        scene.camera = cam

    def sun(direction, radius_deg):
        """A sun of irradiance 1 towards `direction` in a black world; Blender
        gives its angular diameter."""
        bg.inputs["Strength"].default_value = 0.0
        data = bpy.data.lights.new("sun", "SUN")
        data.energy = 1.0
        data.angle = math.radians(2 * radius_deg)
        obj = bpy.data.objects.new("sun", data)
        # A sun light shines along its -z.
        obj.rotation_euler = Vector(direction).to_track_quat("Z", "Y").to_euler()
        scene.collection.objects.link(obj)

    world = bpy.data.worlds.new("world")
    world.use_nodes = True
    bg = world.node_tree.nodes["Background"]
    scene.world = world

    if a.scene == "texture":
        floor("floor", 0.5, textured("tex", a.png))
        camera((0.0, 0.0, 2.0), (0.0, 0.0, -1.0), FOCAL, SENSOR)
        bg.inputs["Color"].default_value = (1.0, 1.0, 1.0, 1.0)
        bg.inputs["Strength"].default_value = 1.0
    elif a.scene == "glossy":
        if a.variant == "diffuse":
            m, _ = material("white", "ShaderNodeBsdfDiffuse", Color=(1.0, 1.0, 1.0, 1.0), Roughness=0.0)
        else:
            m, _ = material("glossy", "ShaderNodeBsdfGlossy", Color=(1.0, 1.0, 1.0, 1.0),
                            Roughness=float(a.variant), distribution="GGX")
        floor("floor", 20.0, m)
        camera(*GLOSSY_CAM, FOCAL, SENSOR)
        sun(SUN, SUN_RADIUS_DEG)
    elif a.scene == "dof":
        floor("floor", DOF_HALF, textured("checker", a.png), centre=DOF_CENTRE)
        camera(*DOF_CAM, DOF_FOCAL, SENSOR, None if a.variant == "pinhole" else DOF_FNUMBER, DOF_FOCUS)
        bg.inputs["Color"].default_value = (1.0, 1.0, 1.0, 1.0)
        bg.inputs["Strength"].default_value = 1.0
    elif a.scene == "glass":
        m, _ = material("white", "ShaderNodeBsdfDiffuse", Color=(GLASS_ALBEDO,) * 3 + (1.0,), Roughness=0.0)
        floor("floor", 20.0, m)
        rough = float(a.variant or 0.0)
        g, _ = material("glass", "ShaderNodeBsdfGlass", Color=(1.0, 1.0, 1.0, 1.0), IOR=1.5, Roughness=rough,
                        distribution="GGX" if rough > 0 else "SHARP")
        bpy.ops.mesh.primitive_uv_sphere_add(segments=256, ring_count=128, radius=GLASS_RADIUS,
                                             location=(0.0, 0.0, GLASS_RADIUS))
        ball = bpy.context.active_object
        bpy.ops.object.shade_smooth()
        ball.data.materials.append(g)
        camera(*GLASS_CAM, FOCAL, SENSOR)
        sun(GLASS_SUN, GLASS_SUN_RADIUS_DEG)
    elif a.scene == "medium":
        # variants: "absorb", "glass" (an absorbing ball in glass of index
        # 1.5), "roughglass", "scatter<g>" (scattering and absorbing under
        # the sun, g the anisotropy), "glassscatter" (isotropic, in glass,
        # under the sky), "sunk" (cut by the floor), "fog" (the scattering
        # ball and all else inside a sphere of fog).
        scattering, glass, sunlit, centre = medium_variant(a.variant)

        def volume(name, sigma_a, sigma_s=0.0, g=0.0):
            """A material of a homogeneous volume and no surface."""
            m = bpy.data.materials.new(name)
            m.use_nodes = True
            m.cycles.homogeneous_volume = True
            nodes = m.node_tree.nodes
            nodes.clear()
            out = nodes.new("ShaderNodeOutputMaterial")
            absorb = nodes.new("ShaderNodeVolumeAbsorption")
            absorb.inputs["Color"].default_value = (0.0, 0.0, 0.0, 1.0)  # absorbs all: sigma_a = density
            absorb.inputs["Density"].default_value = sigma_a
            shader = absorb.outputs[0]
            if sigma_s > 0:
                scatter = nodes.new("ShaderNodeVolumeScatter")
                scatter.inputs["Color"].default_value = (1.0, 1.0, 1.0, 1.0)
                scatter.inputs["Density"].default_value = sigma_s
                scatter.inputs["Anisotropy"].default_value = g
                add = nodes.new("ShaderNodeAddShader")
                m.node_tree.links.new(absorb.outputs[0], add.inputs[0])
                m.node_tree.links.new(scatter.outputs[0], add.inputs[1])
                shader = add.outputs[0]
            m.node_tree.links.new(shader, out.inputs["Volume"])
            return m, nodes, out

        def volume_sphere(m, radius, location):
            bpy.ops.mesh.primitive_uv_sphere_add(segments=256, ring_count=128, radius=radius, location=location)
            obj = bpy.context.active_object
            bpy.ops.object.shade_smooth()
            obj.data.materials.append(m)

        if scattering is None:
            m, nodes, out = volume("medium", MEDIUM_ABSORB)
        else:
            m, nodes, out = volume("medium", MEDIUM_SIGMA_A, MEDIUM_SIGMA_S, scattering)
        if glass is not None:
            g = nodes.new("ShaderNodeBsdfGlass")
            g.distribution = "GGX" if glass > 0 else "SHARP"
            g.inputs["Roughness"].default_value = glass
            g.inputs["Color"].default_value = (1.0, 1.0, 1.0, 1.0)
            g.inputs["IOR"].default_value = 1.5
            m.node_tree.links.new(g.outputs["BSDF"], out.inputs["Surface"])
        volume_sphere(m, MEDIUM_RADIUS, centre)
        if a.variant == "fog":  # Cycles adds the coefficients of overlapping volumes
            volume_sphere(volume("fog", FOG_SIGMA_A, FOG_SIGMA_S)[0], FOG_RADIUS, (0.0, 0.0, 0.0))
        camera(*MEDIUM_CAM, FOCAL, SENSOR)
        if sunlit:
            w, _ = material("white", "ShaderNodeBsdfDiffuse", Color=(MEDIUM_ALBEDO,) * 3 + (1.0,), Roughness=0.0)
            floor("floor", 20.0, w)
            sun(MEDIUM_SUN, MEDIUM_SUN_RADIUS_DEG)
        else:
            bg.inputs["Color"].default_value = (1.0, 1.0, 1.0, 1.0)
            bg.inputs["Strength"].default_value = 1.0
    elif a.scene == "balls":
        m, _ = material("grey", "ShaderNodeBsdfDiffuse", Color=(BALLS_ALBEDO,) * 3 + (1.0,), Roughness=0.0)
        floor("floor", BALLS_FLOOR_HALF, m)
        for centre in ball_centres():
            bpy.ops.mesh.primitive_uv_sphere_add(segments=256, ring_count=128, radius=BALLS_RADIUS, location=centre)
            ball = bpy.context.active_object
            bpy.ops.object.shade_smooth()
            ball.data.materials.append(m)
        camera(*BALLS_CAM, FOCAL, SENSOR)
        bg.inputs["Color"].default_value = (1.0, 1.0, 1.0, 1.0)
        bg.inputs["Strength"].default_value = 1.0
    elif a.scene == "envmap":
        # variant: the camera (ENV_CAMS); --png the map, a Radiance picture.
        m, _ = material("white", "ShaderNodeBsdfDiffuse", Color=(ENV_ALBEDO,) * 3 + (1.0,), Roughness=0.0)
        bpy.ops.mesh.primitive_cube_add(size=1.0, location=(0.0, 0.0, 0.0))
        bpy.context.active_object.data.materials.append(m)
        tex = world.node_tree.nodes.new("ShaderNodeTexEnvironment")
        tex.image = bpy.data.images.load(a.png)
        tex.interpolation = "Linear"
        tex.projection = "EQUIRECTANGULAR"
        world.node_tree.links.new(tex.outputs["Color"], bg.inputs["Color"])
        bg.inputs["Strength"].default_value = 1.0
        camera(*ENV_CAMS[a.variant], FOCAL, SENSOR)
    elif a.scene == "slab":
        m, _ = material("white", "ShaderNodeBsdfDiffuse", Color=(LAMP_ALBEDO,) * 3 + (1.0,), Roughness=0.0)
        floor("floor", 20.0, m)
        g, _ = material("glass", "ShaderNodeBsdfGlass", Color=(1.0, 1.0, 1.0, 1.0), IOR=1.5, Roughness=0.0,
                        distribution="SHARP")
        if a.variant == "tinted":
            g.cycles.homogeneous_volume = True
            absorb = g.node_tree.nodes.new("ShaderNodeVolumeAbsorption")
            absorb.inputs["Color"].default_value = (0.0, 0.0, 0.0, 1.0)  # absorbs all: sigma_a = density
            absorb.inputs["Density"].default_value = SLAB_ABSORB
            out = [n for n in g.node_tree.nodes if n.bl_idname == "ShaderNodeOutputMaterial"][0]
            g.node_tree.links.new(absorb.outputs[0], out.inputs["Volume"])
        bpy.ops.mesh.primitive_cube_add(size=1.0, location=(0.0, 0.0, SLAB_TOP - SLAB_THICK / 2))
        slab = bpy.context.active_object
        slab.scale = (2 * SLAB_HALF, 2 * SLAB_HALF, SLAB_THICK)
        slab.data.materials.append(g)
        camera(*LAMP_CAM, FOCAL, SENSOR)
        sun(SLAB_SUN, SLAB_SUN_RADIUS_DEG)
    elif a.scene == "normalmap":
        # variants: "" (the normal map) or "flat" (the reference).
        m, bsdf = material("white", "ShaderNodeBsdfDiffuse", Color=(LAMP_ALBEDO,) * 3 + (1.0,), Roughness=0.0)
        if a.variant != "flat":
            nodes = m.node_tree.nodes
            rgb = nodes.new("ShaderNodeRGB")
            # Blender's tangent-space pixels: (n + 1) / 2, green along +v.
            rgb.outputs[0].default_value = tuple((c + 1) / 2 for c in NORMAL_MAP) + (1.0,)
            nmap = nodes.new("ShaderNodeNormalMap")
            nmap.space = "TANGENT"
            nmap.uv_map = "uv"
            nmap.inputs["Strength"].default_value = 1.0
            m.node_tree.links.new(rgb.outputs[0], nmap.inputs["Color"])
            m.node_tree.links.new(nmap.outputs["Normal"], bsdf.inputs["Normal"])
        floor("floor", 20.0, m)
        camera(*LAMP_CAM, FOCAL, SENSOR)
        sun(NORMAL_SUN, NORMAL_SUN_RADIUS_DEG)
    elif a.scene == "heightmap":
        # variants: "u", "v" (the ramp's direction; --png its picture) or "flat".
        m, bsdf = material("white", "ShaderNodeBsdfDiffuse", Color=(LAMP_ALBEDO,) * 3 + (1.0,), Roughness=0.0)
        if a.variant != "flat":
            nodes = m.node_tree.nodes
            tex = nodes.new("ShaderNodeTexImage")
            tex.image = bpy.data.images.load(a.png)
            tex.image.colorspace_settings.name = "Non-Color"
            tex.interpolation = "Linear"
            tex.extension = "EXTEND"
            bump = nodes.new("ShaderNodeBump")
            bump.inputs["Strength"].default_value = 1.0
            bump.inputs["Distance"].default_value = HEIGHT_ZSCALE
            m.node_tree.links.new(tex.outputs["Color"], bump.inputs["Height"])
            m.node_tree.links.new(bump.outputs["Normal"], bsdf.inputs["Normal"])
        floor("floor", HEIGHT_FLOOR_HALF, m)
        camera(*LAMP_CAM, FOCAL, SENSOR)
        sun(HEIGHT_SUN, HEIGHT_SUN_RADIUS_DEG)
    elif a.scene == "sign":
        # --png the picture; variants "up" or "down", the side it faces.
        m, _ = material("white", "ShaderNodeBsdfDiffuse", Color=(LAMP_ALBEDO,) * 3 + (1.0,), Roughness=0.0)
        floor("floor", 20.0, m)
        camera(*LAMP_CAM, FOCAL, SENSOR)
        bg.inputs["Strength"].default_value = 0.0
        e = bpy.data.materials.new("sign")
        e.use_nodes = True
        nodes = e.node_tree.nodes
        nodes.clear()
        emission = nodes.new("ShaderNodeEmission")
        emission.inputs["Strength"].default_value = 1.0
        tex = nodes.new("ShaderNodeTexImage")
        tex.image = bpy.data.images.load(a.png)
        tex.interpolation = "Closest"
        out = nodes.new("ShaderNodeOutputMaterial")
        e.node_tree.links.new(tex.outputs["Color"], emission.inputs["Color"])
        e.node_tree.links.new(emission.outputs["Emission"], out.inputs["Surface"])
        h, z = SIGN_HALF, SIGN_HEIGHT
        data = bpy.data.meshes.new("sign")
        corners, uvs = [(-h, -h, z), (h, -h, z), (h, h, z), (-h, h, z)], [(0, 0), (1, 0), (1, 1), (0, 1)]
        order = [0, 1, 2, 3] if a.variant == "up" else [3, 2, 1, 0]
        data.from_pydata([corners[i] for i in order], [], [(0, 1, 2, 3)])
        layer = data.uv_layers.new(name="uv")
        for loop, i in zip(layer.data, order):
            loop.uv = uvs[i]
        data.materials.append(e)
        obj = bpy.data.objects.new("sign", data)
        scene.collection.objects.link(obj)
    elif a.scene == "panorama":
        # --png the map; an equirectangular camera at the origin facing +x.
        tex = world.node_tree.nodes.new("ShaderNodeTexEnvironment")
        tex.image = bpy.data.images.load(a.png)
        tex.interpolation = "Linear"
        world.node_tree.links.new(tex.outputs["Color"], bg.inputs["Color"])
        bg.inputs["Strength"].default_value = 1.0
        camera((0.0, 0.0, 0.0), (1.0, 0.0, 0.0), FOCAL, SENSOR)
        scene.camera.data.type = "PANO"
        scene.camera.data.cycles.panorama_type = "EQUIRECTANGULAR"
    elif a.scene == "ies":
        # --png the IES file; a point light of IES_RADIUS whose strength is
        # the IES Texture node's output (a point light shines its web's
        # vertical angle 0 along its -z: down).
        m, _ = material("white", "ShaderNodeBsdfDiffuse", Color=(LAMP_ALBEDO,) * 3 + (1.0,), Roughness=0.0)
        floor("floor", 20.0, m)
        camera(*LAMP_CAM, FOCAL, SENSOR)
        bg.inputs["Strength"].default_value = 0.0
        data = bpy.data.lights.new("lamp", "POINT")
        data.energy = 10.0
        data.shadow_soft_size = IES_RADIUS
        data.use_nodes = True
        nodes = data.node_tree.nodes
        ies = nodes.new("ShaderNodeTexIES")
        ies.mode = "EXTERNAL"
        ies.filepath = a.png
        emission = [n for n in nodes if n.bl_idname == "ShaderNodeEmission"][0]
        data.node_tree.links.new(ies.outputs["Fac"], emission.inputs["Strength"])
        obj = bpy.data.objects.new("lamp", data)
        obj.location = (0.0, 0.0, IES_HEIGHT)
        scene.collection.objects.link(obj)
    elif a.scene in ("point", "spot", "panel"):
        # variants: spot "hard" or "soft"; panel "" (the panel), "glow"
        # (the panel facing up) or "sky" (no panel, a uniform white sky of
        # radiance 1: the reference).
        m, _ = material("white", "ShaderNodeBsdfDiffuse", Color=(LAMP_ALBEDO,) * 3 + (1.0,), Roughness=0.0)
        floor("floor", 20.0, m)
        camera(*LAMP_CAM, FOCAL, SENSOR)
        bg.inputs["Strength"].default_value = 0.0
        if a.scene == "panel" and a.variant == "sky":
            bg.inputs["Color"].default_value = (1.0, 1.0, 1.0, 1.0)
            bg.inputs["Strength"].default_value = 1.0
        elif a.scene == "panel":
            e = bpy.data.materials.new("lamp")
            e.use_nodes = True
            nodes = e.node_tree.nodes
            nodes.clear()
            emission = nodes.new("ShaderNodeEmission")
            emission.inputs["Color"].default_value = (1.0, 1.0, 1.0, 1.0)
            emission.inputs["Strength"].default_value = 1.0
            out = nodes.new("ShaderNodeOutputMaterial")
            e.node_tree.links.new(emission.outputs["Emission"], out.inputs["Surface"])
            h, z = PANEL_HALF, PANEL_HEIGHT
            data = bpy.data.meshes.new("panel")
            corners = [(-h, -h, z), (-h, h, z), (h, h, z), (h, -h, z)]  # facing down
            data.from_pydata(corners[::-1] if a.variant == "glow" else corners, [], [(0, 1, 2, 3)])
            data.materials.append(e)
            obj = bpy.data.objects.new("panel", data)
            scene.collection.objects.link(obj)
        else:
            data = bpy.data.lights.new("lamp", "POINT" if a.scene == "point" else "SPOT")
            data.energy = 10.0
            if a.scene == "point":
                data.shadow_soft_size = POINT_RADII[a.variant]
                height = POINT_HEIGHT
            else:
                data.shadow_soft_size = SPOT_RADIUS
                data.spot_size = math.radians(2 * SPOT_HALF_DEG)
                data.spot_blend = SPOT_BLEND if a.variant == "soft" else 0.0
                height = SPOT_HEIGHT
            obj = bpy.data.objects.new("lamp", data)
            obj.location = (0.0, 0.0, height)  # a spot shines along its -z: down
            scene.collection.objects.link(obj)
    else:
        raise SystemExit("unknown scene " + a.scene)

    r = scene.render
    r.engine = "CYCLES"
    width = 2 * RES if a.scene == "panorama" else RES
    r.resolution_x, r.resolution_y = width, RES
    r.resolution_percentage = 100
    r.film_transparent = False
    scene.view_settings.view_transform = "Standard"
    c = scene.cycles
    c.device = "CPU"
    c.samples = a.spp
    c.use_adaptive_sampling = False
    c.use_denoising = False
    c.max_bounces = c.diffuse_bounces = c.glossy_bounces = c.transmission_bounces = 8
    c.transparent_max_bounces = 0
    c.caustics_reflective = c.caustics_refractive = True
    if a.scene == "balls":
        c.max_bounces = c.diffuse_bounces = BALLS_DEPTH - 1
    c.volume_bounces = 0
    if a.scene == "medium":
        c.max_bounces = c.volume_bounces = MEDIUM_DEPTH
        # A volume's boundary without a surface shader is a transparent
        # surface to Cycles: shadow rays must cross it.
        c.transparent_max_bounces = MEDIUM_DEPTH
    c.pixel_filter_type = "BOX"
    c.filter_width = 1.0
    c.seed = 1
    c.sample_clamp_direct = c.sample_clamp_indirect = 0.0
    c.blur_glossy = 0.0
    if a.render:
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        import cycles_compare

        if a.bounces is not None:
            c.max_bounces = c.diffuse_bounces = c.glossy_bounces = c.transmission_bounces = a.bounces
            if a.scene == "medium":
                c.volume_bounces = c.transparent_max_bounces = a.bounces
        cycles_compare.time_renders(bpy, scene, a.render, a.threads, width * RES)
        return
    if a.threads > 0:
        r.threads_mode = "FIXED"
        r.threads = a.threads
    exr = a.out + ".exr"
    r.image_settings.file_format = "OPEN_EXR"
    r.image_settings.color_depth = "32"
    r.filepath = exr
    bpy.ops.render.render(write_still=True)
    img = bpy.data.images.load(exr)
    px = np.array(img.pixels[:], dtype=np.float64).reshape(RES, width, 4)[::-1, :, :3]
    np.save(a.out, px)
    os.remove(exr)


# ---- the engine --------------------------------------------------------------

def engine_camera(pos, forwards, up, focal, sensor, fnumber=1e4, focus=1.0):
    v = lambda t: " ".join(repr(float(x)) for x in t)  # noqa: E731
    return (f'<instrument type="idealrectcam" name="cam" pos="{v(pos)}" forwards="{v(forwards)}" up="{v(up)}" '
            f'sensor_width="{sensor}" sensor_ar="1" focallength="{focal}" fnumber="{fnumber}" shutter="1" '
            f'focusdistance="{focus}" autofocus="false" pixelfilter="box">'
            '<sensor type="ciexyz" name="sensor"/></instrument>')


def engine_floor(sd, half, material, centre=(0.0, 0.0)):
    cx, cy = centre
    data = (f'<vertices>{cx - half} {cy - half} 0 {cx + half} {cy - half} 0 {cx + half} {cy + half} 0 '
            f'{cx - half} {cy + half} 0</vertices><normals>0 0 1</normals>'
            '<numuvsets value="1"/><uvs>0 0 1 0 1 1 0 1</uvs>'
            '<tris type="vnu">0 1 2 0 0 0 0 1 2 0 2 3 0 0 0 0 2 3</tris>')
    return f'<geometry type="mesh" name="floor"><data>{data}</data></geometry>' + sd.instance("floor", material=material)


def engine_render(sd, elements, spp, depth=4, width=RES):
    """The mean of SEEDS renderings of spp samples with different seeds (the
    error of one rendering is correlated over its pixels: its samples follow
    one sequence), rows from the top."""
    doc = sd.document(*elements, sd.setup(instrument="cam", width=width, height=RES, depth=depth, tracer=TRACER),
                      setup="main")
    pictures = seeded_pictures(sd, doc, spp, SEEDS, PICTURE_THREADS, API)
    return sum(pictures) / len(pictures)


def seeded_pictures(sd, doc, spp, seeds, threads, api="python"):
    """The engine's linear sRGB pictures of a document, rows from the top,
    one per seed from 1 to `seeds`, rendered through its Python module or
    (api "c") its C API."""
    pictures = []
    for seed in range(1, seeds + 1):
        if api == "c":
            saved, sd.SEED = sd.SEED, str(seed)  # the seed the C renderer is given
            try:
                result = sd.render_c(doc, spp, threads=threads, channels=("X", "Y", "Z"))
            finally:
                sd.SEED = saved
        else:
            result = sd.render(doc, spp, threads=threads, parameters={"seed": str(seed)})
        xyz = sd.np.stack([result.channel(c) for c in "XYZ"], axis=-1)  # (x, y, 3), y from the top
        pictures.append(sd.xyz_to_linear_srgb(xyz).transpose(1, 0, 2))
    return pictures


def textured(sd, png, name):
    return (f'<material type="generic" name="{name}"><filtershader type="texture" name="diffuse">'
            f'{sd.file_image(png)}</filtershader></material>')


def engine_scene(sd, scene, variant, png, spp, render=engine_render):
    if scene == "texture":
        # The sky's spectrum: D65 itself, or the engine's RGB white (the sum
        # of its display primaries, of D65's chromaticity).
        colour = sd.rgb_spectrum("spectrum", (1.0, 1.0, 1.0)) if variant == "rgb" else None
        return render(sd, [engine_camera((0, 0, 2), (0, 0, -1), (0, 1, 0), FOCAL, SENSOR),
                                  sd.uniform_sky(radiance=1.0, spectrum=colour), textured(sd, png, "tex"),
                                  engine_floor(sd, 0.5, "tex")], spp)
    if scene == "glossy":
        if variant == "diffuse":
            mat = sd.lambertian("m", 1.0)
        else:
            # "metal<r>": the conductor's Fresnel law instead of 1.
            conductor = variant.startswith("metal")
            alpha = float(variant[len("metal"):] if conductor else variant) ** 2
            law = ('<intlaw type="cfresnel" name="intlaw"><dielectricfunc type="nk" name="dielectricfunc">'
                   f'{sd.uniform_spectrum("n", METAL_N)}{sd.uniform_spectrum("k", METAL_K)}</dielectricfunc></intlaw>'
                   if conductor else '<intlaw type="simple" name="intlaw" r0="1"/>')
            mat = ('<material type="generic" name="m"><bsdf type="reflective" name="bsdf" rereflections="false">'
                   f'{law}'
                   f'<roughness type="trowbridge" name="roughness"><scalarshader type="uniform" name="nu" '
                   f'value="{alpha}"/></roughness></bsdf></material>')
        sky = (f'<environment type="disc" name="sky" direction="{sd.vec(normalize(SUN))}" radius="{SUN_RADIUS_DEG}">'
               f'{sd.uniform_spectrum("spectrum", 1.0)}</environment>')
        return render(sd, [engine_camera(*GLOSSY_CAM, (0, 0, 1), FOCAL, SENSOR), sky, mat,
                                  engine_floor(sd, 20.0, "m")], spp)
    if scene == "dof":
        fnumber = 1e4 if variant == "pinhole" else DOF_FNUMBER
        return render(sd, [engine_camera(*DOF_CAM, (0, 0, 1), DOF_FOCAL, SENSOR, fnumber, DOF_FOCUS),
                                  sd.uniform_sky(radiance=1.0), textured(sd, png, "tex"),
                                  engine_floor(sd, DOF_HALF, "tex", centre=DOF_CENTRE)], spp)
    if scene == "glass":
        sky = (f'<environment type="disc" name="sky" direction="{sd.vec(GLASS_SUN)}" '
               f'radius="{GLASS_SUN_RADIUS_DEG}">{sd.uniform_spectrum("spectrum", 1.0)}</environment>')
        glass = ('<medium type="simple" name="glass"><dielectricfunc type="na" name="dielectricfunc">'
                 f'{sd.uniform_spectrum("n", 1.5)}{sd.uniform_spectrum("a", 0.0)}</dielectricfunc></medium>'
                 '<material type="generic" name="ball"><bsdf type="refractive" name="bsdf">'
                 + (f'<roughness type="trowbridge" name="roughness"><scalarshader type="uniform" name="nu" '
                    f'value="{float(variant) ** 2}"/></roughness>' if variant else "")
                 + '</bsdf><medium type="linked" name="bulk" target="glass"/></material>')
        ball = sd.sphere("ball", GLASS_RADIUS) + sd.instance("ball", material="ball", translate=(0, 0, GLASS_RADIUS))
        return render(sd, [engine_camera(*GLASS_CAM, (0, 0, 1), FOCAL, SENSOR), sky,
                                  sd.lambertian("m", GLASS_ALBEDO), glass, engine_floor(sd, 20.0, "m"), ball],
                             spp, depth=8)
    if scene == "medium":
        scattering, glass, sunlit, centre = medium_variant(variant)

        def bulk(name, n, sigma_a, sigma_s=0.0, g=0.0, precedence=0):
            phase = ""
            if sigma_s > 0:
                phase = ((f'<scattering type="henyeygreenstein" name="scattering" g="{g}">' if g else
                          '<scattering type="isotropic" name="scattering">') +
                         f'{sd.uniform_spectrum("density", sigma_s)}</scattering>')
            return (f'<medium type="simple" name="{name}" precedence="{precedence}"><dielectricfunc type="na" '
                    f'name="dielectricfunc">{sd.uniform_spectrum("n", n)}{sd.uniform_spectrum("a", sigma_a)}'
                    f'</dielectricfunc>{phase}</medium>')

        def boundary(name, medium, roughness=None):
            return (f'<material type="generic" name="{name}"><bsdf type="refractive" name="bsdf">'
                    + (f'<roughness type="trowbridge" name="roughness"><scalarshader type="uniform" name="nu" '
                       f'value="{roughness ** 2}"/></roughness>' if roughness else "") +
                    f'</bsdf><medium type="linked" name="bulk" target="{medium}"/></material>')

        n = 1.0 if glass is None else 1.5
        # In the fog, the ball's medium, of the higher precedence, holds the fog's coefficients too.
        fog = (FOG_SIGMA_A, FOG_SIGMA_S) if variant == "fog" else (0.0, 0.0)
        medium = (bulk("bulk", n, MEDIUM_ABSORB) if scattering is None else
                  bulk("bulk", n, MEDIUM_SIGMA_A + fog[0], MEDIUM_SIGMA_S + fog[1], scattering, precedence=1))
        elements = [engine_camera(*MEDIUM_CAM, (0, 0, 1), FOCAL, SENSOR), medium, boundary("ball", "bulk", glass),
                    sd.sphere("ball", MEDIUM_RADIUS) + sd.instance("ball", material="ball", translate=centre)]
        if variant == "fog":
            elements += [bulk("fog", 1.0, FOG_SIGMA_A, FOG_SIGMA_S), boundary("fogwall", "fog"),
                         sd.sphere("fog", FOG_RADIUS) + sd.instance("fog", material="fogwall")]
        if sunlit:
            elements += [f'<environment type="disc" name="sky" direction="{sd.vec(MEDIUM_SUN)}" '
                         f'radius="{MEDIUM_SUN_RADIUS_DEG}">{sd.uniform_spectrum("spectrum", 1.0)}</environment>',
                         sd.lambertian("m", MEDIUM_ALBEDO), engine_floor(sd, 20.0, "m")]
        else:
            elements.append(sd.uniform_sky(radiance=1.0))
        return render(sd, elements, spp, depth=MEDIUM_DEPTH)
    if scene == "balls":
        balls = [sd.sphere("ball", BALLS_RADIUS)] + [sd.instance("ball", material="m", translate=c)
                                                     for c in ball_centres()]
        return render(sd, [engine_camera(*BALLS_CAM, (0, 0, 1), FOCAL, SENSOR), sd.uniform_sky(radiance=1.0),
                                  sd.lambertian("m", BALLS_ALBEDO), engine_floor(sd, BALLS_FLOOR_HALF, "m"), *balls],
                             spp, depth=BALLS_DEPTH)
    if scene == "envmap":
        # The engine puts the map's u = 0 towards its "front" and u = 0.75
        # towards up x front; Blender puts u = 0.5 towards +x and 0.75
        # towards -y: front -x (up x front = -y) lays the map as Blender does.
        sky = (f'<environment type="envmap" name="sky" normalize="disabled" value="1" up="0 0 1" '
               f'front="-1 0 0">{sd.file_image(png)}{sd.uniform_spectrum("base", 1.0)}</environment>')
        cube = "".join(sd.quad(f"face{k}", corners) + sd.instance(f"face{k}", material="white")
                       for k, (_, corners) in enumerate(cube_faces()))
        return render(sd, [engine_camera(*ENV_CAMS[variant], (0, 0, 1), FOCAL, SENSOR), sky,
                                  sd.lambertian("white", ENV_ALBEDO), cube], spp)
    if scene == "slab":
        sky = (f'<environment type="disc" name="sky" direction="{sd.vec(SLAB_SUN)}" '
               f'radius="{SLAB_SUN_RADIUS_DEG}">{sd.uniform_spectrum("spectrum", 1.0)}</environment>')
        glass = ('<medium type="simple" name="glass"><dielectricfunc type="na" name="dielectricfunc">'
                 f'{sd.uniform_spectrum("n", 1.5)}'
                 + ('<spectrum type="tabulated" name="a">'
                    f'380e-9 {SLAB_COLOURED[0]} 780e-9 {SLAB_COLOURED[1]}</spectrum>' if variant == "coloured" else
                    sd.uniform_spectrum("a", SLAB_ABSORB if variant == "tinted" else 0.0))
                 + '</dielectricfunc></medium>'
                 '<material type="generic" name="slab"><bsdf type="refractive" name="bsdf"/>'
                 '<medium type="linked" name="bulk" target="glass"/></material>')
        scale = (2 * SLAB_HALF, 2 * SLAB_HALF, SLAB_THICK)
        box = "".join(sd.quad(f"slab{k}", [tuple(c[i] * scale[i] + (SLAB_TOP - SLAB_THICK / 2 if i == 2 else 0.0)
                                                 for i in range(3)) for c in corners])
                      + sd.instance(f"slab{k}", material="slab") for k, (_, corners) in enumerate(cube_faces()))
        return render(sd, [engine_camera(*LAMP_CAM, (0, 1, 0), FOCAL, SENSOR), sky, glass,
                                  sd.lambertian("white", LAMP_ALBEDO), engine_floor(sd, 20.0, "white"), box],
                             spp, depth=8)
    if scene == "panorama":
        # The spherical camera puts its forwards direction in the picture's
        # middle column and its right (forwards x up) to the right of it.
        sky = (f'<environment type="envmap" name="sky" normalize="disabled" value="1" up="0 0 1" '
               f'front="-1 0 0">{sd.file_image(png)}{sd.uniform_spectrum("base", 1.0)}</environment>')
        cam = ('<instrument type="spherecam" name="cam" pos="0 0 0" forwards="1 0 0" up="0 0 1">'
               '<sensor type="ciexyz" name="sensor"/></instrument>')
        return render(sd, [cam, sky], spp, depth=1, width=2 * RES)
    if scene == "sign":
        # The picture modulates an equal-energy emission of spectral radiance 1.
        emitter = ('<emitter type="lambertian" name="emitter" metric="basespectrum" quantity="specrad" '
                   f'multiplier="1">{sd.uniform_spectrum("base", 1.0)}'
                   f'<filtershader type="texture" name="posmod">{sd.file_image(png)}</filtershader></emitter>')
        h, z = SIGN_HALF, SIGN_HEIGHT
        tris = "0 1 2 0 0 0 0 1 2 0 2 3 0 0 0 0 2 3" if variant == "up" else "0 2 1 0 0 0 0 2 1 0 3 2 0 0 0 0 3 2"
        data = (f'<vertices>{-h} {-h} {z} {h} {-h} {z} {h} {h} {z} {-h} {h} {z}</vertices>'
                f'<normals>0 0 {1 if variant == "up" else -1}</normals><numuvsets value="1"/><uvs>0 0 1 0 1 1 0 1</uvs>'
                f'<tris type="vnu">{tris}</tris>')
        return render(sd, [engine_camera(*LAMP_CAM, (0, 1, 0), FOCAL, SENSOR), '<environment type="black" name="sky"/>',
                           sd.lambertian("white", LAMP_ALBEDO), engine_floor(sd, 20.0, "white"),
                           f'<material type="generic" name="sign"><bsdf type="black" name="bsdf"/>{emitter}</material>',
                           f'<geometry type="mesh" name="sign"><data>{data}</data></geometry>',
                           sd.instance("sign", material="sign")], spp)
    if scene == "heightmap":
        bump = ("" if variant == "flat" else f'<normalshader type="heightmap" name="bump" zscale="{HEIGHT_ZSCALE}">'
                f'<image type="file" name="image" path="{png}"/></normalshader>')
        sky = (f'<environment type="disc" name="sky" direction="{sd.vec(normalize(HEIGHT_SUN))}" '
               f'radius="{HEIGHT_SUN_RADIUS_DEG}">{sd.uniform_spectrum("spectrum", 1.0)}</environment>')
        mat = (f'<material type="generic" name="white"><filtershader type="constant" name="diffuse" '
               f'value="{LAMP_ALBEDO}"/>{bump}</material>')
        return render(sd, [engine_camera(*LAMP_CAM, (0, 1, 0), FOCAL, SENSOR), sky, mat,
                           engine_floor(sd, HEIGHT_FLOOR_HALF, "white")], spp)
    if scene == "normalmap":
        # The engine decodes a float pixel as (1 - 2R, 2G - 1, 2B - 1) in a
        # tangent frame whose axes run against u and against v: green
        # against +v, the other way from Blender's.
        a, b, c = NORMAL_MAP
        pixel = sd.inline_rgb32f(((a + 1) / 2, (1 - b) / 2, (c + 1) / 2))
        bump = "" if variant == "flat" else f'<normalshader type="normalmap" name="bump">{pixel}</normalshader>'
        sky = (f'<environment type="disc" name="sky" direction="{sd.vec(normalize(NORMAL_SUN))}" '
               f'radius="{NORMAL_SUN_RADIUS_DEG}">{sd.uniform_spectrum("spectrum", 1.0)}</environment>')
        mat = (f'<material type="generic" name="white"><filtershader type="constant" name="diffuse" '
               f'value="{LAMP_ALBEDO}"/>{bump}</material>')
        return render(sd, [engine_camera(*LAMP_CAM, (0, 1, 0), FOCAL, SENSOR), sky, mat,
                                  engine_floor(sd, 20.0, "white")], spp)
    if scene == "ies":
        # The sphere's web is fixed in the world: vertical angle 0 down,
        # horizontal angle 0 along +y and 90 along -x.
        text = '<text name="iesdata">' + "".join(f'<ln v="{line}"/>' for line in ies_lines(variant)) + "</text>"
        lamp = (f'<material type="generic" name="lamp"><bsdf type="black" name="bsdf"/>'
                f'<emitter type="spherical_ies" name="emitter">{text}</emitter></material>')
        return render(sd, [engine_camera(*LAMP_CAM, (0, 1, 0), FOCAL, SENSOR), '<environment type="black" name="sky"/>',
                           sd.lambertian("white", LAMP_ALBEDO), engine_floor(sd, 20.0, "white"), lamp,
                           sd.sphere("lamp", IES_RADIUS), sd.instance("lamp", material="lamp",
                                                                      translate=(0, 0, IES_HEIGHT))], spp)
    if scene in ("point", "spot", "panel"):
        # The same spectrum for the lamps and the reference sky: their
        # ratio is one of radiances.
        sky = '<environment type="black" name="sky"/>'
        elements = [sd.lambertian("white", LAMP_ALBEDO), engine_floor(sd, 20.0, "white")]
        if scene == "point":
            lamp = ('<emitter type="lambertian" name="emitter" metric="custom" quantity="lumflux" value="1000"/>')
            elements += [sd.sphere("lamp", POINT_RADII[variant]),
                         sd.instance("lamp", material="lamp", translate=(0, 0, POINT_HEIGHT))]
        elif scene == "spot":
            # A small disc facing down: its radiance is uniform inside the
            # cone ("cone"), or ramps linearly in cos between the inner and
            # outer angles ("softcone").
            outer = math.tan(math.radians(SPOT_HALF_DEG))
            shader = lambda n, v: f'<scalarshader type="uniform" name="{n}" value="{v}"/>'  # noqa: E731
            if variant == "soft":
                inner = math.tan(math.acos(spot_inner_cos()))
                lamp = ('<emitter type="softcone" name="emitter" metric="custom" quantity="lumemit" value="1000">'
                        f'{shader("tanfull", inner)}{shader("tanfalloff", outer)}</emitter>')
            else:
                lamp = ('<emitter type="cone" name="emitter" metric="custom" quantity="lumemit" value="1000">'
                        f'{shader("tanangle", outer)}</emitter>')
            n = 32
            ring = [(SPOT_RADIUS * math.cos(2 * math.pi * k / n), -SPOT_RADIUS * math.sin(2 * math.pi * k / n),
                     SPOT_HEIGHT) for k in range(n)]
            elements += [sd.mesh("lamp", [(0, 0, SPOT_HEIGHT)] + ring,
                                 [(0, 1 + k, 1 + (k + 1) % n) for k in range(n)], normals=[(0, 0, -1)] * (n + 1)),
                         sd.instance("lamp", material="lamp")]
        elif variant == "sky":
            sky = (f'<environment type="uniform" name="sky" normalize="disabled">{sd.uniform_spectrum("spectrum", 1.0)}'
                   '</environment>')
            lamp = None
        else:
            # "flux": facing down, "glow": facing up, both of a luminous flux.
            lamp = (sd.emitter(sd.uniform_spectrum("base", 1.0)) if variant == "" else
                    '<emitter type="lambertian" name="emitter" metric="custom" quantity="lumflux" '
                    f'value="{PANEL_FLUX}"/>')
            h, z = PANEL_HALF, PANEL_HEIGHT
            corners = [(-h, -h, z), (-h, h, z), (h, h, z), (h, -h, z)]
            elements += [sd.quad("panel", corners[::-1] if variant == "glow" else corners),
                         sd.instance("panel", material="lamp")]
        if lamp:
            elements.append(f'<material type="generic" name="lamp"><bsdf type="black" name="bsdf"/>{lamp}</material>')
        return render(sd, [engine_camera(*LAMP_CAM, (0, 1, 0), FOCAL, SENSOR), sky, *elements], spp)
    raise ValueError(scene)


# ---- the comparisons ---------------------------------------------------------

def patch_means(np, img):
    """Mean RGB of the interior of each patch and of the sky border."""
    # The floor's half width, 0.5 m seen from 2 m, in pixels.
    half = 0.5 / 2.0 * FOCAL / SENSOR * RES
    c = RES / 2
    x0, y0 = c - half, c - half
    w, h = 2 * half / 3, 2 * half / 2
    out = []
    for row in range(2):
        for col in range(3):
            xa, xb = int(x0 + col * w + 0.25 * w), int(x0 + (col + 1) * w - 0.25 * w)
            ya, yb = int(y0 + row * h + 0.25 * h), int(y0 + (row + 1) * h - 0.25 * h)
            out.append(img[ya:yb, xa:xb].reshape(-1, 3).mean(axis=0))
    sky = np.concatenate([img[:4].reshape(-1, 3), img[-4:].reshape(-1, 3)]).mean(axis=0)
    return np.array(out), sky


def srgb_decode(code):
    x = code / 255.0
    return x / 12.92 if x < 0.04045 else ((x + 0.055) / 1.055) ** 2.4


def compare_texture(np, eng, cyc, sky):
    pe, se = patch_means(np, eng)
    pc, sc = patch_means(np, cyc)
    print(f"\ntexture, the engine's sky {sky}: linear RGB of each patch over the sky's (engine | Cycles | "
          "expected) and engine / Cycles")
    codes = [c for row in PATCHES for c in row]
    for i, code in enumerate(codes):
        exp = np.array([srgb_decode(v) for v in code])
        e, c = pe[i] / se, pc[i] / sc
        print(f"  {str(code):16s} engine {fmt(e)} | Cycles {fmt(c)} | expected {fmt(exp)} | ratio {fmt(e / c)}")


def fmt(v):
    return "(" + ", ".join(f"{x:.4f}" for x in v) + ")"


def luminance(np, img):
    return img @ np.array([0.2126, 0.7152, 0.0722])


def camera_ray(np, cam, focal, sensor, up, px, py):
    pos, fwd = np.array(cam[0]), np.array(normalize(cam[1]))
    right = np.cross(fwd, up)
    right /= np.linalg.norm(right)
    u = np.cross(right, fwd)
    sx = ((px + 0.5) / RES - 0.5) * sensor
    sy = (0.5 - (py + 0.5) / RES) * sensor
    d = fwd + sx / focal * right + sy / focal * u
    return pos, d / np.linalg.norm(d)


def ggx_brdf(np, e, l, alpha, correlated):
    """Torrance-Sparrow with the GGX distribution, Fresnel 1, z the normal."""
    h = e + l
    h /= np.linalg.norm(h)
    a2 = alpha * alpha
    c = h[2]
    d = a2 / (math.pi * (c * c * (a2 - 1) + 1) ** 2)

    def lam(v):
        t2 = (1 - v[2] ** 2) / v[2] ** 2
        return (-1 + math.sqrt(1 + a2 * t2)) / 2

    g = 1 / (1 + lam(e) + lam(l)) if correlated else 1 / ((1 + lam(e)) * (1 + lam(l)))
    return d * g / (4 * e[2] * l[2])


def compare_glossy(np, renders):
    print("\nglossy: pi x BRDF along the middle column (the reading over a white Lambertian floor's), "
          "rough white reflector under a sun")
    up = np.array([0.0, 0.0, 1.0])
    l = np.array(normalize(SUN))
    col = RES // 2
    for r in ROUGHNESS:
        alpha = r * r
        e_val = luminance(np, renders["engine", str(r)]) / luminance(np, renders["engine", "diffuse"])
        c_val = luminance(np, renders["cycles", str(r)]) / luminance(np, renders["cycles", "diffuse"])
        print(f" Cycles roughness {r} (alpha {alpha:.3g}); rows from the top, 3 columns averaged:")
        print("   row  view z   engine    Cycles   eng/Cyc  separable G  correlated G  eng/sep  Cyc/corr")
        peak = int(np.argmax(c_val[:, col]))
        for row in sorted(set(list(range(0, RES, 8)) + [peak])):
            pos, d = camera_ray(np, GLOSSY_CAM, FOCAL, SENSOR, up, col, row)
            if d[2] >= 0:
                continue
            ev, cv = e_val[row, col - 1:col + 2].mean(), c_val[row, col - 1:col + 2].mean()
            sep = math.pi * ggx_brdf(np, -d, l, alpha, False)
            cor = math.pi * ggx_brdf(np, -d, l, alpha, True)
            print(f"   {row:3d}  {-d[2]:6.3f}  {ev:8.4f}  {cv:8.4f}  {ev / cv:7.3f}  {sep:10.4f}  {cor:11.4f}  "
                  f"{ev / sep:7.3f}  {cv / cor:7.3f}" + ("  <- Cycles' peak" if row == peak else ""))


def conductor_reflectance(cos_i, n):
    """The unpolarised reflectance of a smooth boundary from vacuum into a
    complex index n."""
    c2 = (1 - (1 - cos_i * cos_i) / (n * n)) ** 0.5  # the principal root: light decays into the conductor
    rs = (cos_i - n * c2) / (cos_i + n * c2)
    rp = (n * cos_i - c2) / (n * cos_i + c2)
    return (abs(rs) ** 2 + abs(rp) ** 2) / 2


def compare_metal(np, metal, white):
    """The engine's rough conductor over the same reflector of Fresnel 1:
    under a small sun, the microfacets that reflect it towards a pixel
    face the half vector h, so the ratio is the conductor's reflectance at
    l . h (Blender 3.4 has no conductor of a complex index to compare)."""
    up = np.array([0.0, 0.0, 1.0])
    l = np.array(normalize(SUN))
    n = complex(METAL_N, METAL_K)
    ym, yw = luminance(np, metal), luminance(np, white)
    print(f"\nmetal: the engine's rough reflector (alpha {ROUGHNESS[1] ** 2:g}) with the Fresnel law of a conductor "
          f"n + ik = {METAL_N:g} + {METAL_K:g}i over the same with Fresnel 1, under the glossy scene's sun: against "
          f"the reflectance at l . h (at normal incidence {conductor_reflectance(1.0, n):.4f}); the engine only")
    col = RES // 2
    print("   row  view z   l . h   engine   analytic  ratio")
    for row in range(0, RES, 8):
        pos, d = camera_ray(np, GLOSSY_CAM, FOCAL, SENSOR, up, col, row)
        if d[2] >= 0:
            continue
        h = l - d
        h /= np.linalg.norm(h)
        f = conductor_reflectance(float(l @ h), n)
        e = ym[row, col - 1:col + 2].sum() / yw[row, col - 1:col + 2].sum()
        print(f"   {row:3d}  {-d[2]:6.3f}  {l @ h:6.3f}  {e:7.4f}  {f:8.4f}  {e / f:6.4f}")
    # Over the whole highlight: the sum of the metal's light against the
    # white reflector's weighted by each pixel's reflectance.
    expected = np.zeros((RES, RES))
    for row in range(RES):
        for c in range(RES):
            pos, d = camera_ray(np, GLOSSY_CAM, FOCAL, SENSOR, up, c, row)
            h = l - d
            expected[row, c] = conductor_reflectance(float(l @ (h / np.linalg.norm(h))), n) if d[2] < 0 else 0.0
    print(f"   over the picture: sum of the metal's light over the sum of the white reflector's times its pixels' "
          f"reflectances {ym.sum() / (yw * expected).sum():.4f}")


def compare_dof(np, eng, cyc, title):
    """Per band of rows, the mean squared gradient along x of the luminance
    (over the picture's mean): a checker edge blurred over w pixels gives
    about contrast^2 / w per edge, so the ratio engine / Cycles is the
    inverse ratio of the blur widths."""
    ye, yc = luminance(np, eng), luminance(np, cyc)
    ye, yc = ye / ye.mean(), yc / yc.mean()
    ge, gc = (np.diff(ye, axis=1) ** 2), (np.diff(yc, axis=1) ** 2)
    up = np.array([0.0, 0.0, 1.0])
    print(f"\ndof, {title}: per band of rows (far at the top), the distance along the axis at the band's middle, "
          "the mean squared x gradient of luminance / mean (engine, Cycles, ratio: blur width Cycles / engine), "
          "and the mean |difference| of the two pictures")
    for a in range(0, RES, 8):
        b = a + 8
        pos, d = camera_ray(np, DOF_CAM, DOF_FOCAL, SENSOR, up, RES // 2, a + 4)
        depth = (-pos[2] / d[2]) * float(np.dot(d, normalize(DOF_CAM[1]))) if d[2] < 0 else float("inf")
        print(f"   rows {a:3d}-{b - 1:3d} at {depth:5.2f} m: {ge[a:b].mean():.5f} {gc[a:b].mean():.5f} "
              f"ratio {ge[a:b].mean() / max(gc[a:b].mean(), 1e-12):.3f}; |diff| {np.abs(ye[a:b] - yc[a:b]).mean():.4f}")


def compare_glass(np, eng, cyc, title):
    """The floor's luminance over that of its sunlit part far from the ball
    (albedo x irradiance / pi in both): the caustic's peak, centroid and
    the sum over its pixels brighter than the sunlit floor."""
    print(f"\nglass, {title}: a ball of index 1.5 on a white floor under a sun; luminance over the sunlit floor's")
    for name, img in (("engine", eng), ("Cycles", cyc)):
        y = luminance(np, img)
        lit = y[RES - 12:, :12].mean()
        r = y / lit
        spot = r > 1.5
        rows, cols = np.nonzero(spot)
        w = r[spot]
        print(f"   {name:6s}: peak {r.max():7.3f} at row/col {np.unravel_index(np.argmax(r), r.shape)}, "
              f"centroid ({(rows * w).sum() / w.sum():.2f}, {(cols * w).sum() / w.sum():.2f}), "
              f"{spot.sum()} pixels above 1.5, sum of (reading - 1) over them {(w - 1).sum():.2f}; "
              f"the ball's shadow's darkest {r.min():.4f}")
    ye, yc = luminance(np, eng), luminance(np, cyc)
    ye, yc = ye / ye[RES - 12:, :12].mean(), yc / yc[RES - 12:, :12].mean()
    box = (slice(52, 96), slice(32, 96))  # the shadow and the caustic, clear of the ball
    print(f"   the sum over rows 52-95, columns 32-95 (the shadow and the caustic), {ye[box].size} pixels: "
          f"engine {ye[box].sum():.1f}, Cycles {yc[box].sum():.1f}, ratio {ye[box].sum() / yc[box].sum():.4f}")
    ball = (slice(14, 50), slice(44, 84))
    print(f"   the sum over the ball (rows 14-49, columns 44-83): engine {ye[ball].sum():.1f}, Cycles {yc[ball].sum():.1f}, "
          f"ratio {ye[ball].sum() / yc[ball].sum():.4f}")
    print("   middle column, every 4th row, where either differs from the sunlit floor by 5 %, engine / Cycles:")
    col = RES // 2
    for row in range(0, RES, 4):
        e, c = ye[row, col - 1:col + 2].mean(), yc[row, col - 1:col + 2].mean()
        if max(e, c) > 1.05 or min(e, c) < 0.9:
            print(f"     row {row:3d}: {e:8.3f} {c:8.3f} ratio {e / c:6.3f}")


def medium_chords(np, centre=MEDIUM_CENTRE, sub=4):
    """Per pixel, the mean over sub x sub rays of the chord through the ball
    and whether all of them cross it."""
    up = np.array([0.0, 0.0, 1.0])
    c = np.array(centre)
    chord, inside = np.zeros((RES, RES)), np.ones((RES, RES), bool)
    offsets = (np.arange(sub) + 0.5) / sub - 0.5
    for py in range(RES):
        for px in range(RES):
            ls = []
            for dy in offsets:
                for dx in offsets:
                    pos, d = camera_ray(np, MEDIUM_CAM, FOCAL, SENSOR, up, px + dx, py + dy)
                    oc = c - pos
                    b2 = float(np.dot(oc, oc) - np.dot(oc, d) ** 2)
                    ls.append(2 * math.sqrt(MEDIUM_RADIUS ** 2 - b2) if b2 < MEDIUM_RADIUS ** 2 else -1.0)
            ls = np.array(ls)
            inside[py, px] = (ls >= 0).all()
            chord[py, px] = np.where(ls >= 0, ls, 0).mean()
    return chord, inside


def medium_profile(ye, yc, inside):
    """The ball's middle band (rows 56-71) in bins of 8 columns on the ball:
    engine, Cycles, ratio."""
    print("   the ball's middle rows 56-71 in bins of 8 columns, pixels on the ball (engine, Cycles, ratio):")
    rows = slice(RES // 2 - 8, RES // 2 + 8)
    for col in range(0, RES, 8):
        box = (rows, slice(col, col + 8))
        on = inside[box]
        if on.sum() >= 32:
            e, c = ye[box][on].mean(), yc[box][on].mean()
            print(f"     cols {col:3d}-{col + 7:3d}: {e:.4f} {c:.4f} {e / c:.4f}")


def compare_medium_absorb(np, eng, cyc, chords):
    """Transmittance over the sky's: exp(-sigma_a l) along each ray's chord
    l, averaged over each pixel's rays."""
    chord, inside = chords
    ye, yc = luminance(np, eng), luminance(np, cyc)
    ye, yc = ye / ye[:8].mean(), yc / yc[:8].mean()
    t = np.exp(-MEDIUM_ABSORB * chord)  # chord 0 off the ball: 1
    print(f"\nmedium, absorbing only (sigma_a {MEDIUM_ABSORB:g} per m, radius {MEDIUM_RADIUS:g} m, index-matched) "
          "before a uniform sky: luminance over the sky's, against exp(-sigma_a l)")
    for name, y in (("engine", ye), ("Cycles", yc)):
        r = y[inside] / t[inside]
        print(f"   {name:6s}: over the {inside.sum()} pixels wholly on the ball, reading / exp(-sigma_a l): "
              f"mean {r.mean():.4f}, rms deviation from 1 {np.sqrt(((r - 1) ** 2).mean()):.4f}; sum of (1 - reading) "
              f"over the picture {(1 - y).sum():.2f} (analytic {(1 - t).sum():.2f})")
    print(f"   engine / Cycles, mean over the ball {(ye[inside] / yc[inside]).mean():.4f}; the middle row, "
          "every 4th column on the ball (engine, Cycles, analytic):")
    row = RES // 2
    for col in range(0, RES, 4):
        if inside[row, col]:
            print(f"     col {col:3d} chord {chord[row, col]:.3f} m: {ye[row, col]:.4f} {yc[row, col]:.4f} "
                  f"{t[row, col]:.4f}")


def compare_medium_glass(np, eng, cyc, chords, title):
    chord, inside = chords
    ye, yc = luminance(np, eng), luminance(np, cyc)
    ye, yc = ye / ye[:8].mean(), yc / yc[:8].mean()
    print(f"\nmedium in glass of index 1.5 ({title}) before a uniform sky: luminance over the sky's")
    print(f"   the sum over the ball's pixels: engine {ye[inside].sum():.2f}, Cycles {yc[inside].sum():.2f}, "
          f"ratio {ye[inside].sum() / yc[inside].sum():.4f}; the picture's: ratio {ye.sum() / yc.sum():.4f}")
    medium_profile(ye, yc, inside)


def compare_medium_scatter(np, eng, cyc, chords, g, where="over a floor", fog=False):
    """The ball's light over the sunlit floor's (a corner of the floor on
    the sun's side, far from the shadow)."""
    chord, inside = chords
    print(f"\nmedium, scattering (sigma_s {MEDIUM_SIGMA_S:g}, sigma_a {MEDIUM_SIGMA_A:g} per m, g {g:g}) under a sun "
          f"behind the ball on the +x side, 45 degrees high, {where} of albedo 0.8: luminance over the sunlit floor's")
    ye, yc = luminance(np, eng), luminance(np, cyc)
    ye, yc = ye / ye[RES - 8:, RES - 12:].mean(), yc / yc[RES - 8:, RES - 12:].mean()
    half = RES // 2
    for label, box in (("the ball", inside), ("its lit half (+x)", inside & (np.arange(RES) >= half)[None, :]),
                       ("its dark half (-x)", inside & (np.arange(RES) < half)[None, :])):
        print(f"   {label:18s}: sum engine {ye[box].sum():8.2f}, Cycles {yc[box].sum():8.2f}, "
              f"ratio {ye[box].sum() / yc[box].sum():.4f}")
    # The floor below the ball, the shadow towards -x.
    shadow = (slice(RES - 30, RES), slice(0, half))
    # The shadow's core: 5 x 5 pixels about the darkest of the two pictures' sum, smoothed.
    k = np.ones(5) / 5
    smooth = np.apply_along_axis(lambda v: np.convolve(v, k, "same"), 0, ye[shadow] + yc[shadow])
    smooth = np.apply_along_axis(lambda v: np.convolve(v, k, "same"), 1, smooth)
    r, c = np.unravel_index(np.argmin(smooth[2:-2, 2:-2]), (smooth.shape[0] - 4, smooth.shape[1] - 4))
    core = (slice(RES - 30 + r, RES - 30 + r + 5), slice(c, c + 5))
    print(f"   the floor's lower left quarter (the shadow): sum engine {ye[shadow].sum():.2f}, Cycles "
          f"{yc[shadow].sum():.2f}, ratio {ye[shadow].sum() / yc[shadow].sum():.4f}; its core (rows "
          f"{core[0].start}-{core[0].stop - 1}, columns {core[1].start}-{core[1].stop - 1}) engine "
          f"{ye[core].mean():.4f}, Cycles {yc[core].mean():.4f}")
    if fog:
        glow = (slice(0, 16), slice(None))
        print(f"   the fog's glow in the top 16 rows (above the ball): sum engine {ye[glow].sum():.2f}, Cycles "
              f"{yc[glow].sum():.2f}, ratio {ye[glow].sum() / yc[glow].sum():.4f}")
    medium_profile(ye, yc, inside)


def ball_regions(np):
    """Per pixel, what its centre's ray meets: 0 the sky, 1 the open floor
    (farther than 1.2 m from every ball's foot), 2 the floor within two
    radii of a ball's foot, 3 a ball's upper half, 4 its lower half, 5 the
    floor in between."""
    up = np.array([0.0, 0.0, 1.0])
    regions = np.zeros((RES, RES), dtype=int)
    centres = [np.array(c) for c in ball_centres()]
    for py in range(RES):
        for px in range(RES):
            pos, d = camera_ray(np, BALLS_CAM, FOCAL, SENSOR, up, px, py)
            best, kind = float("inf"), 0
            for c in centres:
                oc = pos - c
                b = float(oc @ d)
                disc = b * b - (float(oc @ oc) - BALLS_RADIUS ** 2)
                if disc > 0 and -b - math.sqrt(disc) < best:
                    best = -b - math.sqrt(disc)
                    kind = 3 if (pos + best * d)[2] >= BALLS_RADIUS else 4
            if d[2] < 0 and kind == 0:
                t = -pos[2] / d[2]
                p = pos + t * d
                if max(abs(p[0]), abs(p[1])) <= BALLS_FLOOR_HALF:
                    near = min(math.hypot(p[0] - c[0], p[1] - c[1]) for c in centres)
                    kind = 2 if near < 2 * BALLS_RADIUS else 1 if near > 1.2 else 5
            regions[py, px] = kind
    return regions


def compare_balls(np, eng, cyc):
    """Each region's luminance over the sky's (the sky's pixels of the same
    picture), and the ratio engine / Cycles per region and per block of
    8 x 8 pixels of balls and floor."""
    regions = ball_regions(np)
    ye, yc = luminance(np, eng), luminance(np, cyc)
    ye, yc = ye / ye[regions == 0].mean(), yc / yc[regions == 0].mean()
    print(f"\nballs: 3 x 3 Lambertian balls on a floor, albedo {BALLS_ALBEDO:g}, under a uniform white sky; "
          "luminance over the sky's (engine | Cycles | ratio)")
    names = {1: f"open floor (about {BALLS_ALBEDO:g})", 5: "floor among the balls",
             2: "floor within two radii of a foot", 3: "balls' upper halves", 4: "balls' lower halves"}
    for k, name in names.items():
        m = regions == k
        if m.any():
            e, c = ye[m].mean(), yc[m].mean()
            print(f"  {name:34s} {m.sum():6d} px: {e:.4f} | {c:.4f} | {e / c:.4f}")
    lit = regions > 0
    blocks = []
    for y in range(0, RES, 8):
        for x in range(0, RES, 8):
            m = lit[y:y + 8, x:x + 8]
            if m.all():
                blocks.append(ye[y:y + 8, x:x + 8].mean() / yc[y:y + 8, x:x + 8].mean())
    q = np.percentile(blocks, [1, 50, 99])
    print(f"  blocks of 8 x 8 pixels wholly on balls or floor ({len(blocks)}): engine / Cycles "
          f"1 % {q[0]:.4f}, median {q[1]:.4f}, 99 % {q[2]:.4f}")


def pixel_rays(np, cam, up, sub=1):
    """Per pixel, sub x sub rays spread over it: the camera's position and
    the unit directions (RES, RES, sub * sub, 3), rows from the top."""
    pos, fwd = np.array(cam[0], float), np.array(normalize(cam[1]))
    right = np.cross(fwd, up)
    right /= np.linalg.norm(right)
    u = np.cross(right, fwd)
    o = ((np.arange(sub) + 0.5) / sub)
    px = (np.arange(RES)[:, None] + o[None, :]).ravel()
    sx = (px / RES - 0.5) * SENSOR / FOCAL
    sy = (0.5 - px / RES) * SENSOR / FOCAL
    d = (fwd[None, None, :] + sx[None, :, None] * right + sy[:, None, None] * u)
    d /= np.linalg.norm(d, axis=-1, keepdims=True)
    d = d.reshape(RES, sub, RES, sub, 3).transpose(0, 2, 1, 3, 4).reshape(RES, RES, sub * sub, 3)
    return pos, d


def cube_hits(np, cam, sub=3):
    """Per pixel, the face index (cube_faces' order) that all its sub x sub
    rays meet, -1 where they all miss the cube, -2 where they differ."""
    pos, d = pixel_rays(np, cam, np.array([0.0, 0.0, 1.0]), sub)
    with np.errstate(divide="ignore", invalid="ignore"):
        t1, t2 = (-0.5 - pos) / d, (0.5 - pos) / d
    near = np.minimum(t1, t2)
    tnear, tfar = near.max(axis=-1), np.maximum(t1, t2).min(axis=-1)
    axis = near.argmax(axis=-1)
    sign = -np.sign(np.take_along_axis(d, axis[..., None], -1)[..., 0])
    face = np.where(tnear < tfar, 2 * axis + (sign < 0), -1)
    same = (face == face[..., :1]).all(axis=-1)
    return np.where(same, face[..., 0], -2)


def compare_envmap(np, renders):
    """Each face's reading (albedo x irradiance / pi) over the +z face's in
    the same picture, against the irradiance under the map's radiance as
    Blender and as the engine lay its pixels; the background (the map seen
    directly) over the +z face's reading."""
    faces = cube_faces()
    ez = env_irradiance(np, (0, 0, 1))
    ez_engine = env_irradiance(np, (0, 0, 1), radiance=env_radiance_engine)
    print(f"\nenvmap: a white cube (albedo {ENV_ALBEDO:g}) in a latitude-longitude map of radiance 1 + 0.5 x + "
          f"0.25 y + 0.125 z and a blob of peak {ENV_BLOB[3]:g} at azimuth {ENV_BLOB[0]:g}, elevation "
          f"{ENV_BLOB[1]:g} degrees; each face's irradiance over the +z face's (engine | Cycles | analytic with "
          "Blender's pixel centres | analytic with the engine's)")
    print(f"   analytic irradiance of the +z face {ez:.4f} (a plane under the linear part alone: pi + 2 pi / 3 x "
          "the coefficient along its normal)")
    for key, (eng, cyc) in renders.items():
        hits = cube_hits(np, ENV_CAMS[key])
        ye, yc = luminance(np, eng), luminance(np, cyc)
        top = 4  # +z
        re, rc = ye[hits == top].mean(), yc[hits == top].mean()
        for k, (n, _) in enumerate(faces):
            m = hits == k
            if m.sum() < 50 or k == top:
                continue
            a = env_irradiance(np, n) / ez
            ae = env_irradiance(np, n, radiance=env_radiance_engine) / ez_engine
            e, c = ye[m].mean() / re, yc[m].mean() / rc
            print(f"   camera {key}, face {fmt(n)} ({m.sum():4d} px): {e:.4f} | {c:.4f} | {a:.4f} | {ae:.4f}   "
                  f"engine / its analytic {e / ae:.4f}, Cycles / its analytic {c / a:.4f}")
        # The map seen directly, over the +z face's reading, against its radiance over albedo x E_z / pi.
        pos, d = pixel_rays(np, ENV_CAMS[key], np.array([0.0, 0.0, 1.0]), 2)
        bg = hits == -1
        a = env_radiance(np, d).mean(axis=-1)[bg] / (ENV_ALBEDO * ez / math.pi)
        ae = env_radiance_engine(np, d).mean(axis=-1)[bg] / (ENV_ALBEDO * ez_engine / math.pi)
        e, c = ye[bg] / re / ae, yc[bg] / rc / a
        print(f"   camera {key}, the map seen directly ({bg.sum()} px), reading / its analytic: engine mean "
              f"{e.mean():.4f} rms {e.std():.4f}, Cycles mean {c.mean():.4f} rms {c.std():.4f}")


def floor_points(np, sub=4):
    """Per pixel of LAMP_CAM, the floor points of its sub x sub rays (RES,
    RES, sub * sub, 2) and where the rays cross a height z (a function)."""
    pos, d = pixel_rays(np, LAMP_CAM, np.array([0.0, 1.0, 0.0]), sub)
    t = -pos[2] / d[..., 2]
    return pos[:2] + t[..., None] * d[..., :2], lambda z: pos[:2] + ((z - pos[2]) / d[..., 2])[..., None] * d[..., :2]


def radial_table(np, ye, yc, r, profiles, bins, fit):
    """Both readings over their own fit to the first profile on the pixels
    within `fit` m of the axis, by bins of radius, against the profiles."""
    inner = (r >= fit[0]) & (r < fit[1])
    p0 = profiles[0][1]
    ke, kc = ye[inner].mean() / p0[inner].mean(), yc[inner].mean() / p0[inner].mean()
    print("     radius (m)    px   engine   Cycles   " + "  ".join(f"{n:>12s}" for n, _ in profiles))
    for a, b in zip(bins[:-1], bins[1:]):
        m = (r >= a) & (r < b)
        if m.any():
            print(f"     {a:.3f}-{b:.3f} {m.sum():5d}  {ye[m].mean() / ke:7.4f}  {yc[m].mean() / kc:7.4f}   "
                  + "  ".join(f"{p[m].mean():12.4f}" for _, p in profiles))


def compare_point(np, eng, cyc, variant=""):
    pts, _ = floor_points(np)
    h, radius = POINT_HEIGHT, POINT_RADII[variant]
    r = np.hypot(pts[..., 0], pts[..., 1])
    cos3 = (h / np.sqrt(h * h + r * r)) ** 3
    # The floor the engine's ball (black behind) hides from the camera, and a margin.
    z = LAMP_CAM[0][2]
    hidden = radius * z / math.sqrt((z - h) ** 2 - radius ** 2) + 0.03
    print(f"\npoint: a point light (a Lambertian ball of radius {radius:g} m; Blender's point of that radius) "
          f"{h:g} m over a white floor: the reading over its mean on {hidden:.2f}-{hidden + 0.12:.2f} m from the "
          "foot, against E / E(0) = cos^3 (inverse square and cosine)")
    bins = [hidden] + [x for x in [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.2, 1.5] if x > hidden + 0.05]
    radial_table(np, luminance(np, eng), luminance(np, cyc), r.mean(axis=-1), [("cos^3", cos3.mean(axis=-1))],
                 bins, (hidden, hidden + 0.12))


def smoothstep(np, x):
    x = np.clip(x, 0.0, 1.0)
    return x * x * (3 - 2 * x)


def compare_spot(np, eng, cyc, variant):
    pts, _ = floor_points(np)
    h = SPOT_HEIGHT
    r = np.hypot(pts[..., 0], pts[..., 1])
    mu = h / np.sqrt(h * h + r * r)
    outer = math.cos(math.radians(SPOT_HALF_DEG))
    if variant == "soft":
        inner = spot_inner_cos()
        engine_ramp = np.clip((mu - outer) / (inner - outer), 0.0, 1.0)
        blender_ramp = smoothstep(np, (mu - outer) / (inner - outer))
    else:
        engine_ramp = blender_ramp = (mu > outer).astype(float)
    profiles = [("engine def.", (engine_ramp * mu ** 4).mean(axis=-1)),
                ("Cyc. I const", (blender_ramp * mu ** 3).mean(axis=-1)),
                ("Cyc. I ~ cos", (blender_ramp * mu ** 4).mean(axis=-1))]
    edge = h * math.tan(math.radians(SPOT_HALF_DEG))
    print(f"\nspot, {variant}: a spot {h:g} m over a white floor pointing down, half angle {SPOT_HALF_DEG:g} degrees "
          f"(its edge at {edge:.3f} m)" + (f", Blender's blend {SPOT_BLEND:g} (full strength within "
                                           f"{math.degrees(math.acos(spot_inner_cos())):.2f} degrees)"
                                           if variant == "soft" else "") +
          ": the reading over its mean on 0.03-0.15 m from the foot (the engine's lamp, black behind, hides the "
          "floor below it from the camera), against E / E(0): the engine's cone emitter "
          "(a disc of uniform radiance, intensity ~ cos, ramping linearly in cos when soft), Blender's spot of "
          "constant intensity or of intensity ~ cos (a smoothstep in cos when soft)")
    radial_table(np, luminance(np, eng), luminance(np, cyc), r.mean(axis=-1), profiles,
                 [0.03, 0.15, 0.3, 0.4, 0.45, 0.5, 0.525, 0.55, 0.5625, 0.575, 0.5875, 0.6, 0.625, 0.65, 0.7, 1.0],
                 (0.03, 0.15))


def polygon_view_factor(np, corners, p):
    """The view factor from floor points p (..., 2) facing up to a polygon
    (Lambert's contour formula): their irradiance over pi L."""
    total = np.zeros(p.shape[:-1])
    pts = np.concatenate([p, np.zeros(p.shape[:-1] + (1,))], axis=-1)
    c = [np.asarray(x, float) for x in corners]
    for a, b in zip(c, c[1:] + c[:1]):
        va, vb = a - pts, b - pts
        la, lb = np.linalg.norm(va, axis=-1), np.linalg.norm(vb, axis=-1)
        gamma = np.arccos(np.clip((va * vb).sum(-1) / (la * lb), -1.0, 1.0))
        g = np.cross(va, vb)
        total += gamma * g[..., 2] / np.linalg.norm(g, axis=-1)
    return np.abs(total) / (2 * math.pi)


def compare_panel(np, eng, cyc, eng_sky, cyc_sky):
    pts, at = floor_points(np)
    h, z = PANEL_HALF, PANEL_HEIGHT
    corners = [(-h, -h, z), (-h, h, z), (h, h, z), (h, -h, z)]
    f = polygon_view_factor(np, corners, pts).mean(axis=-1)
    hidden = (np.abs(at(z)) <= h + 0.01).all(axis=-1).any(axis=-1)
    ye, yc = luminance(np, eng) / luminance(np, eng_sky), luminance(np, cyc) / luminance(np, cyc_sky)
    seen = ~hidden
    r = np.hypot(pts[..., 0], pts[..., 1]).mean(axis=-1)
    print(f"\npanel: a square emitter of radiance 1, {2 * h:g} m wide, {z:g} m over a white floor, facing down: the "
          "floor's reading over that under a uniform sky of radiance 1 (E / pi L), against the view factor "
          "(Lambert's contour formula), on the floor around the panel")
    middle = polygon_view_factor(np, corners, np.zeros((1, 2)))[0]
    print(f"   under the middle (hidden from the camera) the view factor is {middle:.4f}")
    print("     radius (m)    px   engine   Cycles   analytic   eng/an   Cyc/an")
    for a, b in zip([0.3, 0.35, 0.4, 0.5, 0.6, 0.7, 0.8, 1.0, 1.2], [0.35, 0.4, 0.5, 0.6, 0.7, 0.8, 1.0, 1.2, 1.5]):
        m = seen & (r >= a) & (r < b)
        if m.any():
            e, c, an = ye[m].mean(), yc[m].mean(), f[m].mean()
            print(f"     {a:.3f}-{b:.3f} {m.sum():5d}  {e:7.4f}  {c:7.4f}   {an:7.4f}   {e / an:6.4f}   {c / an:6.4f}")
    e, c, an = ye[seen].sum(), yc[seen].sum(), f[seen].sum()
    print(f"   the sum over the {seen.sum()} pixels seen: engine / analytic {e / an:.4f}, "
          f"Cycles / analytic {c / an:.4f}")


def compare_glow(np, eng, cyc, eng_flux):
    """The panel seen directly: the engine's of a luminous flux Phi has
    the luminance Phi / (pi A) (cd/m^2), Cycles' of strength 1 the
    radiance 1; the floor under the engine's panel facing down, of the
    same flux: albedo Phi / (pi A) times the view factor."""
    _, at = floor_points(np)
    h, z = PANEL_HALF, PANEL_HEIGHT
    area = (2 * h) ** 2
    lum = PANEL_FLUX / (math.pi * area)
    # The pixels whose rays all meet the panel, away from its edges.
    on = (np.abs(at(z)) <= h - 0.01).all(axis=-1).all(axis=-1)
    ye, yc = luminance(np, eng), luminance(np, cyc)
    print(f"\nglow: a square emitter {2 * h:g} m wide, {z:g} m over the floor, facing up, seen from "
          f"{LAMP_CAM[0][2]:g} m "
          f"({on.sum()} px wholly on it): the engine's of {PANEL_FLUX:g} lm, its luminance against Phi / (pi A) = "
          f"{lum:.3f} cd/m^2; Cycles' of strength 1, its luminance against 1")
    print(f"   engine {ye[on].mean():.3f} (ratio {ye[on].mean() / lum:.5f}, pixels {ye[on].min() / lum:.5f}-"
          f"{ye[on].max() / lum:.5f}); Cycles {yc[on].mean():.5f} (pixels {yc[on].min():.5f}-{yc[on].max():.5f})")
    pts, _ = floor_points(np)
    corners = [(-h, -h, z), (-h, h, z), (h, h, z), (h, -h, z)]
    f = polygon_view_factor(np, corners, pts).mean(axis=-1)
    seen = ~(np.abs(at(z)) <= h + 0.01).all(axis=-1).any(axis=-1)
    r = np.hypot(pts[..., 0], pts[..., 1]).mean(axis=-1)
    yf = luminance(np, eng_flux) / (LAMP_ALBEDO * lum * f)
    print("   the engine's panel of that flux facing down: the floor's luminance over albedo Phi / (pi A) x the view "
          "factor, by radius (m):")
    for a_, b in zip([0.3, 0.4, 0.6, 0.8, 1.0], [0.4, 0.6, 0.8, 1.0, 1.5]):
        m = seen & (r >= a_) & (r < b)
        if m.any():
            print(f"     {a_:.2f}-{b:.2f} {m.sum():5d} px: {yf[m].mean():.4f}")


def compare_sign(np, renders):
    """Each patch's colour seen directly (the panel facing up), and the
    floor's around the panel facing down against the sum over the patches
    of albedo x colour x view factor, by strip of floor beside each edge."""
    h, z = SIGN_HALF, SIGN_HEIGHT
    pts, at = floor_points(np)
    top = at(z)
    patches = []  # (corners, the pixels wholly on it)
    for row in range(2):
        for col in range(3):
            x0, x1 = -h + 2 * h * col / 3, -h + 2 * h * (col + 1) / 3
            y1, y0 = h - 2 * h * row / 2, h - 2 * h * (row + 1) / 2
            inside = ((top[..., 0] > x0 + 0.02) & (top[..., 0] < x1 - 0.02) & (top[..., 1] > y0 + 0.02)
                      & (top[..., 1] < y1 - 0.02)).all(axis=-1)
            patches.append(([(x0, y0, z), (x0, y1, z), (x1, y1, z), (x1, y0, z)], inside))
    factors = np.stack([polygon_view_factor(np, c, pts).mean(axis=-1) for c, _ in patches])
    hidden = (np.abs(top) <= h + 0.01).all(axis=-1).any(axis=-1)
    x, y = pts[..., 0].mean(axis=-1), pts[..., 1].mean(axis=-1)
    strips = {"-x": (x < -h - 0.1) & (np.abs(y) < h), "+x": (x > h + 0.1) & (np.abs(y) < h),
              "+y": (y > h + 0.1) & (np.abs(x) < h), "-y": (y < -h - 0.1) & (np.abs(x) < h)}
    print(f"\nsign: a panel {2 * h:g} m wide, {z:g} m over a white floor, emitting the texture scene's six patches "
          "(top row red, green, blue along +x at +y; the bottom row yellow, grey, white): each patch's linear RGB seen "
          "directly (facing up), and the floor's around it facing down over albedo x the sum of the patches' colours "
          "x their view factors (each renderer's own colours), by strip of floor beside each edge")
    codes = [c for row in PATCHES for c in row]
    for who in ("engine", "cycles"):
        up, down = renders[who, "up"], renders[who, "down"]
        colours = np.array([up[m].mean(axis=0) for _, m in patches])
        white = colours[-1][1]  # the white patch's green
        print(f"   {who}, over the white patch's green: patches "
              + ", ".join(f"{code} {fmt(c / white)}" for code, c in zip(codes, colours)))
        expected = LAMP_ALBEDO * np.einsum("kij,kc->ijc", factors, colours)
        for name, m in strips.items():
            m = m & ~hidden
            print(f"     floor {name} ({m.sum()} px): {fmt(down[m].mean(axis=0) / white)}, over expected "
                  f"{fmt(down[m].mean(axis=0) / expected[m].mean(axis=0))}")


def fresnel_dielectric(cos_i, n):
    """The reflectances (s, p) of a smooth boundary into index n."""
    sin_t = math.sqrt(1 - cos_i * cos_i) / n
    cos_t = math.sqrt(1 - sin_t * sin_t)
    rs = ((cos_i - n * cos_t) / (cos_i + n * cos_t)) ** 2
    rp = ((n * cos_i - cos_t) / (n * cos_i + cos_t)) ** 2
    return rs, rp


def compare_slab(np, eng, cyc, absorb=0.0):
    """The floor lit through the slab, beside its footprint, over the
    floor in the open sun: the slab's transmittance with its inner
    reflections, (1 - R)^2 tau / (1 - R^2 tau^2) for each polarisation
    ((1 - R) / (1 + R) in clear glass), averaged; tau = exp(-sigma_a d /
    cos theta_t) the glass's transmittance along the refracted ray."""
    through, open_sun = slab_regions(np)
    cos_i = SLAB_SUN[2] / math.sqrt(sum(c * c for c in SLAB_SUN))
    t, rs, rp = slab_transmittance(absorb)
    cos_t = math.sqrt(1 - (1 - cos_i * cos_i) / 1.5 ** 2)
    tau = math.exp(-absorb * SLAB_THICK / cos_t)
    once = 0.5 * ((1 - rs) ** 2 + (1 - rp) ** 2) * tau
    glass = f"absorbing {absorb:g} per m (tau {tau:.4f} along the refracted ray)" if absorb else "clear"
    print(f"\nslab: a smooth {glass} glass slab of index 1.5, {SLAB_THICK * 100:g} cm thick, its top {SLAB_TOP:g} m "
          "over a "
          f"white floor, under a sun {math.degrees(math.asin(cos_i)):g} degrees high: the floor lit through it beside "
          f"its footprint ({through.sum()} px) over the floor in the open sun ({open_sun.sum()} px)")
    ye, yc = luminance(np, eng), luminance(np, cyc)
    e, c = ye[through].mean() / ye[open_sun].mean(), yc[through].mean() / yc[open_sun].mean()
    # The light through the glass reaches the floor only by its diffuse
    # bounce meeting the sun: noisy pixels, nearly independent.
    se, sc = (y[through].std() / y[open_sun].mean() / math.sqrt(through.sum()) for y in (ye, yc))
    through_light, open_light = slab_floor_light(np, absorb)
    print(f"   engine {e:.4f} +- {se:.4f}, Cycles {c:.4f} +- {sc:.4f}; analytic {t:.4f} with the inner reflections "
          f"((1 - R)^2 tau / (1 - R^2 tau^2) per polarisation, R_s {rs:.4f}, R_p {rp:.4f}), {once:.4f} through "
          f"the two surfaces once, {through_light / open_light:.4f} with the floor's light that the slab's underside "
          f"reflects back down too ({through_light - t:.4f} of the open sun's beside the slab, {open_light - 1:.4f} "
          "in the open)")


def slab_regions(np):
    """The pixels of the floor lit through the slab, beside its footprint,
    and of the floor in the open sun."""
    pts, _ = floor_points(np)
    x, y = pts[..., 0].mean(axis=-1), pts[..., 1].mean(axis=-1)
    shift = SLAB_TOP * SLAB_SUN[1] / SLAB_SUN[2]
    # The camera sees the floor beyond y = -0.556 m past the slab; the sun's
    # disc (5 degrees) reaches the floor beyond y = -0.735 m partly past the
    # slab's edge, where its side face turns the light away.
    through = (np.abs(x) < SLAB_HALF - 0.08) & (y > -SLAB_HALF - shift + 0.08) & (y < -0.58)
    open_sun = (np.abs(x) > SLAB_HALF + 0.1) & (y < -0.3)
    return through, open_sun


def slab_transmittance(absorb):
    """The slab's transmittance under the sun with its inner reflections,
    (1 - R)^2 tau / (1 - R^2 tau^2) for each polarisation, averaged; tau =
    exp(-sigma_a d / cos theta_t) the glass's along the refracted ray; and
    the reflectances R_s, R_p."""
    cos_i = SLAB_SUN[2] / math.sqrt(sum(c * c for c in SLAB_SUN))
    rs, rp = fresnel_dielectric(cos_i, 1.5)
    cos_t = math.sqrt(1 - (1 - cos_i * cos_i) / 1.5 ** 2)
    tau = math.exp(-absorb * SLAB_THICK / cos_t)
    return 0.5 * sum((1 - r) ** 2 * tau / (1 - r * r * tau * tau) for r in (rs, rp)), rs, rp


def slab_optics(np, cos_i, absorb):
    """The slab's transmittance and reflectance (its inner reflections
    summed) for light arriving at cosines cos_i (arrays), unpolarised: per
    polarisation (1 - r)^2 tau / (1 - r^2 tau^2) and r + (1 - r)^2 r tau^2
    / (1 - r^2 tau^2), tau = exp(-sigma_a d / cos theta_t)."""
    cos_i = np.asarray(cos_i, float)
    cos_t = np.sqrt(1 - (1 - cos_i * cos_i) / 1.5 ** 2)
    rs = ((cos_i - 1.5 * cos_t) / (cos_i + 1.5 * cos_t)) ** 2
    rp = ((1.5 * cos_i - cos_t) / (1.5 * cos_i + cos_t)) ** 2
    tau = np.exp(-absorb * SLAB_THICK / cos_t)
    t = sum((1 - r) ** 2 * tau / (1 - r * r * tau * tau) for r in (rs, rp)) / 2
    return t, sum(r + (1 - r) ** 2 * r * tau * tau / (1 - r * r * tau * tau) for r in (rs, rp)) / 2


def slab_floor_light(np, absorb, n=160):
    """The floor's irradiance, over that of the open sun, in the regions
    slab_regions compares (their means over a grid of points): the sun's
    (through the slab or in the open) and the floor's own light that the
    slab's underside reflects back down (the floor beneath it lit through
    the slab where the slab shades it), once."""
    h, zb = SLAB_HALF, SLAB_TOP - SLAB_THICK
    q = (np.arange(n) + 0.5) / n * 2 * h - h
    qx, qy = (a_.ravel() for a_ in np.meshgrid(q, q))
    cos_sun = SLAB_SUN[2] / math.sqrt(sum(c * c for c in SLAB_SUN))
    t_sun = float(slab_optics(np, cos_sun, absorb)[0])
    shift = zb * SLAB_SUN[1] / SLAB_SUN[2]

    def reflected(px, py):
        dx, dy = qx - px, qy - py
        r2 = dx * dx + dy * dy + zb * zb
        c = zb / np.sqrt(r2)
        # Where the reflected ray meets the floor, and whether the slab shades it.
        fx, fy = px + 2 * dx, py + 2 * dy
        lit = np.where((np.abs(fx) <= h) & (np.abs(fy + shift) <= h), t_sun, 1.0)
        light = slab_optics(np, c, absorb)[1] * LAMP_ALBEDO * lit / math.pi * c * c / r2
        return float(light.sum() * (2 * h / n) ** 2)

    top = LAMP_CAM[0][2] * SENSOR / FOCAL / 2  # the floor the camera sees reaches this far from the middle
    far = -h - SLAB_TOP * SLAB_SUN[1] / SLAB_SUN[2] + 0.08
    through = [(x, y) for x in np.linspace(-(h - 0.08), h - 0.08, 5) for y in np.linspace(far, -0.58, 4)]
    open_sun = [(x, y) for x in np.linspace(h + 0.1, top, 4) for y in np.linspace(-top, -0.3, 5)]
    return (t_sun + np.mean([reflected(*p_) for p_ in through]), 1.0 + np.mean([reflected(*p_) for p_ in open_sun]))


def compare_slab_coloured(np, sd, eng):
    """The engine's floor lit through the yellow slab over the floor in the
    open sun, in X, Y and Z: the slab's transmittance at each wavelength
    weighted by the sun's flat spectrum and the CIE 1931 functions."""
    through, open_sun = slab_regions(np)
    xyz = eng @ np.linalg.inv(sd.XYZ_TO_SRGB).T
    reading = xyz[through].mean(axis=0) / xyz[open_sun].mean(axis=0)
    data = os.environ.get("GABLE_DATA_DIR") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                            "shared", "data")
    nm = np.arange(380.0, 780.5, 0.5)
    absorb = SLAB_COLOURED[0] + (SLAB_COLOURED[1] - SLAB_COLOURED[0]) * (nm - 380.0) / 400.0
    t = np.array([slab_transmittance(a_)[0] for a_ in absorb])
    # With the floor's light the slab reflects back (slowly varying: every 10 nm).
    coarse = nm[::20]
    lights = np.array([slab_floor_light(np, a_, n=80) for a_ in absorb[::20]])
    through, open_sun = (np.interp(nm, coarse, lights[:, k]) for k in (0, 1))
    expected, reflected = [], []
    for c in "xyz":
        cmf = np.loadtxt(os.path.join(data, f"cie1931_2deg_{c}bar_5nm.txt"))
        w = np.interp(nm, cmf[:, 0], cmf[:, 1])
        expected.append((w * t).sum() / w.sum())
        reflected.append((w * through).sum() / (w * open_sun).sum())
    print(f"\nslab, coloured (the engine only): its glass absorbs {SLAB_COLOURED[0]:g} per m at 380 nm falling "
          f"linearly to {SLAB_COLOURED[1]:g} at 780 nm; the floor lit through it over the floor in the open sun, "
          f"X, Y, Z: engine {fmt(reading)}, analytic {fmt(expected)} (the transmittance at each wavelength under a "
          f"flat sun, weighted by the CIE 1931 functions), {fmt(reflected)} with the floor's light the slab reflects "
          f"back; engine / the latter {fmt(reading / np.array(reflected))}")


def compare_ies(np, eng, cyc, variant):
    """The floor's light under the IES luminaire against a point source of
    the file's candelas, E = I(v, h) cos^3(v) / h^2, each reading scaled
    to the analytic map's mean on 0.03-0.15 m from the foot. The web's
    horizontal angles lie on the floor in one of 8 ways (angle 0 along
    +x, +y, -x or -y, angle 90 a quarter turn to either side); for each
    renderer the rms deviation of its map from each, over the pixels
    0.03-0.8 m from the foot."""
    pts, _ = floor_points(np)
    x, y = pts[..., 0], pts[..., 1]
    r = np.hypot(x, y)
    v = np.degrees(np.arctan2(r, IES_HEIGHT))
    cos3 = (IES_HEIGHT / np.sqrt(IES_HEIGHT ** 2 + r * r)) ** 3
    axes = {"+x": (1, 0), "+y": (0, 1), "-x": (-1, 0), "-y": (0, -1)}

    def analytic(zero, quarter, cubic):
        h = np.degrees(np.arctan2(x * quarter[0] + y * quarter[1], x * zero[0] + y * zero[1]))
        return (ies_intensity(np, variant, v, h, cubic) * cos3).mean(axis=-1)

    ways = {}
    for zn, z0 in axes.items():
        for side in (1, -1):
            q = (-side * z0[1], side * z0[0])  # a quarter turn anticlockwise (seen from above) or clockwise
            qn = [k for k, a_ in axes.items() if a_ == q][0]
            for cubic in (False, True):
                ways[f"0 {zn}, 90 {qn}", cubic] = analytic(z0, q, cubic)
    rr = r.mean(axis=-1)
    fit, used = (rr >= 0.03) & (rr < 0.15), (rr >= 0.03) & (rr < 0.8)
    engine_way = "0 +y, 90 -x"
    ye, yc = luminance(np, eng), luminance(np, cyc)
    print(f"\nies, {variant}: an IES luminaire (type C, {len(IES_WEBS[variant][0])} horizontal angle(s)) "
          f"{IES_HEIGHT:g} m "
          "over a white floor, aimed down (the engine: a small sphere of a spherical IES emitter; Blender: a point "
          "light of that radius and an IES Texture node): each reading over the analytic map I cos^3 / h^2 "
          "(scaled on 0.03-0.15 m from the foot), I linear in the angles between the file's (lin) or a Catmull-Rom "
          "spline in them (cubic)")
    best = {}
    for name, img in (("engine", ye), ("Cycles", yc)):
        devs = {}
        for key, a_ in ways.items():
            k = img[fit].mean() / a_[fit].mean()
            devs[key] = math.sqrt((((img[used] / k - a_[used]) / a_[used].max()) ** 2).mean())
        best[name] = min(devs, key=devs.get)
        print(f"   {name}: rms deviation over the map's peak, by the web's lie and interpolation: "
              + ", ".join(f"{w} {'cubic' if c_ else 'lin'} {d:.4f}"
                          for (w, c_), d in sorted(devs.items(), key=lambda t: t[1])[:3]))
    a_, cub = ways[engine_way, False], ways[best["Cycles"]]
    # The engine's camera reads luminance in cd/m^2: the floor's is albedo E / pi, E in lx.
    absolute = ye[used] / (LAMP_ALBEDO * a_[used] / IES_HEIGHT ** 2 / math.pi)
    print(f"   the engine's floor luminance (cd/m^2) over albedo I cos^3 / (pi h^2) with the file's candelas, "
          f"0.03-0.8 m from the foot: mean {absolute.mean():.4f}, rms deviation {absolute.std():.4f}")
    ke, kc = ye[fit].mean() / a_[fit].mean(), yc[fit].mean() / cub[fit].mean()
    sectors = {"+x": 0.0, "+y": 90.0, "-x": 180.0, "-y": 270.0} if variant != "round" else {"all": None}
    phi = np.degrees(np.arctan2(y, x)).mean(axis=-1) % 360.0
    print(f"   by radius (m) and direction from the foot (sectors of +-20 degrees): engine | analytic, lin, "
          f"horizontal angle {engine_way} (the engine's lie) || Cycles | analytic, Cycles' best ({best['Cycles'][0]}, "
          f"{'cubic' if best['Cycles'][1] else 'lin'}) | analytic, lin, the engine's lie:")
    for sec, centre in sectors.items():
        ins = np.ones_like(rr, bool) if centre is None else (np.abs((phi - centre + 180) % 360 - 180) < 20)
        edges = [0.03, 0.15, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0]
        for lo, hi in zip(edges[:-1], edges[1:]):
            m = ins & (rr >= lo) & (rr < hi)
            if m.sum() >= 4:
                e, c, an, ac = ye[m].mean() / ke, yc[m].mean() / kc, a_[m].mean(), cub[m].mean()
                print(f"     {sec:3s} {lo:.2f}-{hi:.2f} {m.sum():5d} px: {e:8.3f} | {an:8.3f} (ratio {e / an:.4f}) || "
                      f"{c:8.3f} | {ac:8.3f} (ratio {c / ac:.4f}) | {an:8.3f}")


def compare_normalmap(np, eng, cyc, eng_flat, cyc_flat):
    """The floor's light with the normal map over that without: the cosine
    to the sun of the shaded normal over that of the floor's."""
    n, sun = np.array(NORMAL_MAP), np.array(normalize(NORMAL_SUN))
    expected = max(0.0, float(n @ sun) / np.linalg.norm(n)) / sun[2]
    mirrored = max(0.0, float(n * np.array([1, -1, 1]) @ sun) / np.linalg.norm(n)) / sun[2]
    e = luminance(np, eng).mean() / luminance(np, eng_flat).mean()
    c = luminance(np, cyc).mean() / luminance(np, cyc_flat).mean()
    print(f"\nnormalmap: a white floor whose normal map turns its normal to {fmt(NORMAL_MAP)} (along u, along v, "
          f"along the floor's normal), under a sun towards {fmt(normalize(NORMAL_SUN))}: the light over that of the "
          f"plain floor, engine {e:.4f}, Cycles {c:.4f}, analytic {expected:.4f} ({mirrored:.4f} with the v "
          "component turned round)")


def compare_heightmap(np, renders):
    """The floor's light on the height field over that of the plain floor:
    the cosine to the sun of the field's normal (-slope along the ramp's
    rise, 1) over the floor's; its spread over blocks of 16 x 16 pixels
    (a uniform slope lights the floor evenly)."""
    slope = HEIGHT_ZSCALE / (2 * HEIGHT_FLOOR_HALF)
    sun = np.array(normalize(HEIGHT_SUN))
    print(f"\nheightmap: a white floor whose height map (a linear ramp, {HEIGHT_ZSCALE:g} m over the floor's "
          f"{2 * HEIGHT_FLOOR_HALF:g} m, a slope of {slope:g}) rises along u (+x) or v (+y), under a sun towards "
          f"{fmt(sun)}: the light over that of the plain floor (mean; spread of blocks of 16 x 16 pixels), against "
          "the cosine law with the field's normal (and with the slope turned round)")
    for axis, rise in (("u", (1.0, 0.0)), ("v", (0.0, 1.0))):
        n = np.array([-slope * rise[0], -slope * rise[1], 1.0])
        expected = float(n @ sun) / np.linalg.norm(n) / sun[2]
        # Cycles scales a bumped normal's light by the smoothed shadow
        # terminator term G = min(1, Ng.L / (Ns.L Ng.Ns)), -G^3 + G^2 + G
        # (the bumps taken for small hills that shade each other).
        ns = n / np.linalg.norm(n)
        g = min(1.0, sun[2] / (float(ns @ sun) * ns[2]))
        terminator = expected * (-g ** 3 + g * g + g)
        n[:2] *= -1
        turned = float(n @ sun) / np.linalg.norm(n) / sun[2]
        out = []
        for who in ("engine", "cycles"):
            r = luminance(np, renders[who, axis]) / luminance(np, renders[who, "flat"]).mean()
            blocks = r.reshape(RES // 16, 16, RES // 16, 16).mean(axis=(1, 3))
            out.append(f"{r.mean():.4f} (blocks {blocks.min():.4f}-{blocks.max():.4f})")
        print(f"   rising along {axis}: engine {out[0]}, Cycles {out[1]}, analytic {expected:.4f} ({turned:.4f} "
              f"turned round; {terminator:.4f} with Cycles' terminator term)")


def compare_panorama(np, eng, cyc):
    """Each renderer's equirectangular picture of the map from inside, over
    its own mean, against the map's radiance as each lays it, towards each
    pixel's middle: column j at longitude (j + 0.5) / W 2 pi - pi from +x
    towards -y, row i at latitude pi / 2 - (i + 0.5) / H pi."""
    h, w = eng.shape[:2]
    lon, lat = np.meshgrid(((np.arange(w) + 0.5) / w - 0.5) * 2 * math.pi,
                           math.pi / 2 - (np.arange(h) + 0.5) / h * math.pi)
    d = np.stack([np.cos(lat) * np.cos(lon), -np.cos(lat) * np.sin(lon), np.sin(lat)], axis=-1)
    print(f"\npanorama: an equirectangular camera at the origin facing +x in the envmap scene's map ({w} x {h} "
          "pixels): each picture over the map's radiance towards its pixels' middles, as its renderer lays the map")
    weight = np.cos(lat)  # the pixels' solid angles
    for name, img, radiance in (("engine", eng, env_radiance_engine), ("Cycles", cyc, env_radiance)):
        a = radiance(np, d)
        y = luminance(np, img)
        r = y / a
        r /= (r * weight).sum() / weight.sum()
        rows = [float(r[i].mean()) for i in (h // 8, h // 4, h // 2, 3 * h // 4, 7 * h // 8)]
        peak, apeak = np.unravel_index(np.argmax(y), y.shape), np.unravel_index(np.argmax(a), a.shape)
        print(f"   {name:6s}: rms deviation from 1 (weighted by solid angle) "
              f"{math.sqrt(((r - 1) ** 2 * weight).sum() / weight.sum()):.4f}; the brightest pixel {peak}, the "
              f"map's {apeak}; rows at 1/8, 1/4, 1/2, 3/4, 7/8 of the height: "
              + " ".join(f"{x:.4f}" for x in rows))
    mirrored = env_radiance(np, d * np.array([1.0, -1.0, 1.0]))
    r = luminance(np, cyc) / mirrored
    print(f"   (Cycles against the map mirrored left to right: rms {np.std(r / r.mean()):.4f})")


# ---- speed -------------------------------------------------------------------

# The variant of each scene whose speed --speed measures.
SPEED_VARIANTS = {"texture": "", "glossy": str(ROUGHNESS[0]), "dof": "", "glass": "", "medium": "scatter0.5",
                  "balls": "", "envmap": "ppz", "panorama": "", "point": "", "spot": "soft", "panel": "",
                  "slab": "", "normalmap": ""}


def engine_speed_rate(sd, doc, pixels, threads, spp):
    """The engine's samples per second of wall time and of processor time
    (all the process's threads) rendering the document at spp and 4 spp:
    the difference of the two budgets, so that document reading and scene
    building drop out. The renderer looks at its halt condition once a
    second and counts the samples it took: the larger budget is made to
    last at least 3 s longer, so that both do not end at the same look."""
    import time

    runs = []
    for n in (spp, None):
        if n is None:
            n1, t1, _ = runs[0]
            n = max(4 * spp, (n1 + 3.0 * n1 / t1) / pixels)
        t0, c0 = time.perf_counter(), time.process_time()
        if API == "c":
            result = sd.render_c(doc, n, threads=threads, channels=("X", "Y", "Z"))
        else:
            result = sd.render(doc, n, threads=threads)
        runs.append((result.spp * pixels, time.perf_counter() - t0, time.process_time() - c0))
    (n1, t1, c1), (n2, t2, c2) = runs
    return (n2 - n1) / (t2 - t1), (n2 - n1) / (c2 - c1)


def speed_main(sd, a, scenes, pngs):
    """Samples per second of the engine and of Cycles on each scene at one
    thread and at all (--threads), the renderers alternating round after
    round; one thread renders the budgets of all threads. The same
    resolution and the same path depth (the engine's depth d of scattering
    vertices is Cycles' d - 1 bounces)."""
    import statistics

    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import cycles_compare

    counts = [1] if a.threads <= 1 else [1, a.threads]
    top = counts[-1]
    sd.render(sd.document(engine_camera((0, 0, 2), (0, 0, -1), (0, 1, 0), FOCAL, SENSOR), sd.uniform_sky(),
                          sd.setup(instrument="cam", width=8, height=8), setup="main"), 1)  # loads the library
    table = {}
    for scene in scenes:
        variant, png = SPEED_VARIANTS[scene], pngs.get(scene)
        made = {}

        def capture(sd_, elements, spp, depth=4, width=RES):
            made.update(doc=sd.document(*elements, sd.setup(instrument="cam", width=width, height=RES, depth=depth,
                                                             tracer=TRACER), setup="main"), depth=depth, width=width)

        engine_scene(sd, scene, variant, png, 1, render=capture)
        pixels = made["width"] * RES
        args = ["--scene", scene, "--bounces", str(made["depth"] - 1)] + (["--variant", variant] if variant else []) \
            + (["--png", png] if png else [])
        rates = {(n, who): [] for n in counts for who in ("engine", "cycles")}
        for r in range(a.rounds):
            for n in counts:
                spp = a.speed_spp * top
                for who in ("engine", "cycles") if r % 2 == 0 else ("cycles", "engine"):
                    if who == "engine":
                        rate = engine_speed_rate(sd, made["doc"], pixels, n, spp)
                    else:
                        rate = cycles_compare.blender_rate(a.blender, os.path.abspath(__file__), args, n, spp)
                    rates[n, who].append(rate)
                print(f"{scene} round {r + 1}, {n:2d} thread(s): engine {rates[n, 'engine'][-1][0] / 1e6:.3f}, "
                      f"Cycles {rates[n, 'cycles'][-1][0] / 1e6:.3f} M samples/s (per processor second "
                      f"{rates[n, 'engine'][-1][1] / 1e6:.3f}, {rates[n, 'cycles'][-1][1] / 1e6:.3f})", flush=True)
        table[scene] = {key: tuple(statistics.median(x[i] for x in v) for i in (0, 1)) for key, v in rates.items()}

    print(f"\nM samples per second of wall time (per processor second), median of {a.rounds} rounds, "
          f"{RES} pixels high, the engine's {TRACER} tracer through its "
          f"{'C API' if API == 'c' else 'Python module'}; the machine's load {os.getloadavg()[0]:.1f}")
    print("scene     | threads | engine          | Cycles          | engine / Cycles")
    for scene, t in table.items():
        for n in counts:
            (e, ep), (c, cp) = t[n, "engine"], t[n, "cycles"]
            print(f"{scene:9s} | {n:7d} | {e / 1e6:6.3f} ({ep / 1e6:6.3f}) | {c / 1e6:6.3f} ({cp / 1e6:6.3f}) | "
                  f"{e / c:.2f} ({ep / cp:.2f})")
    return 0


def driver_main():
    global SEEDS, TRACER, API, PICTURE_THREADS
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--scenes", default="texture,glossy,dof,glass,medium,balls,envmap,panorama,point,spot,panel,slab,"
                   "normalmap,ies,heightmap,metal,sign")
    p.add_argument("--spp", type=int, default=256)
    p.add_argument("--blender", default=shutil.which("blender"))
    p.add_argument("--seeds", type=int, default=SEEDS, help="the engine's renderings per picture")
    p.add_argument("--tracer", choices=("path", "bidir"), default=TRACER, help="the engine's tracer")
    p.add_argument("--api", choices=("python", "c"), default=API,
                   help="render the engine's pictures through its Python module or its C API")
    p.add_argument("--picture-threads", type=int, default=PICTURE_THREADS,
                   help="the threads of both renderers for the pictures (default: every hardware thread)")
    p.add_argument("--keep", help="a folder to keep the pictures in (numpy files)")
    p.add_argument("--build", default=os.path.join(here, "..", "build", "release"),
                   help="the build whose Python module and engine library render (when the environment names none)")
    p.add_argument("--speed", action="store_true",
                   help="measure both renderers' samples per second on each scene instead of comparing pictures")
    p.add_argument("--rounds", type=int, default=3, help="--speed: rounds, alternating the renderers")
    p.add_argument("--threads", type=int, default=os.cpu_count() or 1, help="--speed: all threads")
    p.add_argument("--speed-spp", type=int, default=4,
                   help="--speed: the smaller budget, spp per thread at all threads (one thread renders as many)")
    a = p.parse_args()
    SEEDS = max(1, a.seeds)
    TRACER = a.tracer
    API = a.api
    PICTURE_THREADS = max(1, a.picture_threads)
    if not a.blender:
        print("blender is not installed: nothing to compare with", file=sys.stderr)
        return 0
    sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
    # Run from a plain shell, the module and the library come from the build.
    try:
        import lyric.gable  # noqa: F401
    except ImportError:
        if not os.path.isdir(os.path.join(a.build, "python", "lyric")):
            print(f"{a.build} holds no Python module: build the release preset first", file=sys.stderr)
            return 1
        sys.path.insert(0, os.path.join(a.build, "python"))
    os.environ.setdefault("GABLE_LIBRARY", os.path.join(a.build, "api", "libgable.so"))
    import numpy as np
    import scenedoc as sd

    folder = a.keep or tempfile.mkdtemp(prefix="cycles-scenes-")
    os.makedirs(folder, exist_ok=True)
    tex_png = os.path.join(folder, "patches.png")
    sd.write_png(tex_png, [[c for c in row for _ in range(4)] for row in PATCHES for _ in range(4)])
    checker_png = os.path.join(folder, "checker.png")
    sd.write_png(checker_png, checker_codes())

    def both(scene, variant="", png=None):
        out = os.path.join(folder, f"cycles-{scene}-{variant or 'main'}.npy")
        cmd = [a.blender, "-b", "--factory-startup", "-noaudio", "-P", os.path.abspath(__file__), "--",
               "--scene", scene, "--spp", str(a.spp * SEEDS), "--out", out, "--threads", str(PICTURE_THREADS)]
        if variant:
            cmd += ["--variant", variant]
        if png:
            cmd += ["--png", png]
        done = subprocess.run(cmd, capture_output=True, text=True)
        if done.returncode != 0 or not os.path.exists(out):
            raise RuntimeError("Blender failed:\n" + done.stdout[-3000:] + done.stderr[-3000:])
        cyc = np.load(out)
        eng = engine_scene(sd, scene, variant, png, a.spp)
        np.save(os.path.join(folder, f"engine-{scene}-{variant or 'main'}.npy"), eng)
        return eng, cyc

    scenes = a.scenes.split(",")
    if a.speed:
        env_hdr = os.path.join(folder, "envmap.hdr")
        sd.write_hdr(env_hdr, [[(p, p, p) for p in row] for row in env_pixels(np)])
        pngs = {"texture": tex_png, "dof": checker_png, "envmap": env_hdr, "panorama": env_hdr}
        return speed_main(sd, a, [s for s in scenes if s in SPEED_VARIANTS], pngs)
    if "texture" in scenes:
        eng, cyc = both("texture", png=tex_png)
        compare_texture(np, eng, cyc, "D65")
        compare_texture(np, engine_scene(sd, "texture", "rgb", tex_png, a.spp), cyc, "RGB white (1, 1, 1)")
    if "glossy" in scenes:
        renders = {}
        for v in ["diffuse"] + [str(r) for r in ROUGHNESS]:
            renders["engine", v], renders["cycles", v] = both("glossy", v)
        compare_glossy(np, renders)
    if "metal" in scenes:
        r = str(ROUGHNESS[1])
        compare_metal(np, engine_scene(sd, "glossy", "metal" + r, None, a.spp),
                      engine_scene(sd, "glossy", r, None, a.spp))
    if "dof" in scenes:
        compare_dof(np, *both("dof", png=checker_png), f"f/{DOF_FNUMBER:g} focused at {DOF_FOCUS:g} m")
        compare_dof(np, *both("dof", "pinhole", png=checker_png), "a pinhole (the sampling of the pixels alone)")
    if "glass" in scenes:
        compare_glass(np, *both("glass"), "smooth")
        compare_glass(np, *both("glass", str(GLASS_ROUGHNESS)), f"rough, Cycles roughness {GLASS_ROUGHNESS}")
    if "medium" in scenes:
        chords = medium_chords(np)
        compare_medium_absorb(np, *both("medium", "absorb"), chords)
        compare_medium_glass(np, *both("medium", "glass"), chords, f"sigma_a {MEDIUM_ABSORB:g} per m")
        compare_medium_glass(np, *both("medium", "roughglass"), chords,
                             f"rough, Cycles roughness {GLASS_ROUGHNESS}, sigma_a {MEDIUM_ABSORB:g} per m")
        compare_medium_glass(np, *both("medium", "glassscatter"), chords,
                             f"isotropic, sigma_s {MEDIUM_SIGMA_S:g}, sigma_a {MEDIUM_SIGMA_A:g} per m")
        for g in (0.0, 0.5):
            compare_medium_scatter(np, *both("medium", f"scatter{g:g}"), chords, g)
        compare_medium_scatter(np, *both("medium", "sunk"), medium_chords(np, MEDIUM_SUNK_CENTRE), 0.0,
                               f"sunk into a floor to its centre's height {MEDIUM_SUNK_CENTRE[2]:g} m,")
        compare_medium_scatter(np, *both("medium", "fog"), chords, 0.0,
                               f"in a sphere of fog (radius {FOG_RADIUS:g} m, sigma_s {FOG_SIGMA_S:g}, sigma_a "
                               f"{FOG_SIGMA_A:g} per m) holding the camera too, over a floor", fog=True)
    if "balls" in scenes:
        compare_balls(np, *both("balls"))
    if "envmap" in scenes:
        env_hdr = os.path.join(folder, "envmap.hdr")
        sd.write_hdr(env_hdr, [[(p, p, p) for p in row] for row in env_pixels(np)])
        compare_envmap(np, {key: both("envmap", key, png=env_hdr) for key in ENV_CAMS})
    if "point" in scenes:
        compare_point(np, *both("point"))
        compare_point(np, *both("point", "big"), "big")
    if "spot" in scenes:
        for v in ("hard", "soft"):
            compare_spot(np, *both("spot", v), v)
    if "slab" in scenes:
        compare_slab(np, *both("slab"))
        compare_slab(np, *both("slab", "tinted"), SLAB_ABSORB)
        compare_slab_coloured(np, sd, engine_scene(sd, "slab", "coloured", None, a.spp))
    if "ies" in scenes:
        for v in IES_WEBS:
            ies_file = os.path.join(folder, f"luminaire-{v}.ies")
            with open(ies_file, "w") as f:
                f.write("\r\n".join(ies_lines(v)) + "\r\n")
            compare_ies(np, *both("ies", v, png=ies_file), v)
    if "panorama" in scenes:
        env_hdr = os.path.join(folder, "envmap.hdr")
        sd.write_hdr(env_hdr, [[(p, p, p) for p in row] for row in env_pixels(np)])
        compare_panorama(np, *both("panorama", png=env_hdr))
    if "normalmap" in scenes:
        compare_normalmap(np, *both("normalmap"), *both("normalmap", "flat"))
    if "sign" in scenes:
        renders = {}
        for v in ("up", "down"):
            renders["engine", v], renders["cycles", v] = both("sign", v, png=tex_png)
        compare_sign(np, renders)
    if "heightmap" in scenes:
        sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
        import imagefiles

        values = ((np.arange(HEIGHT_RAMP) + 0.5) / HEIGHT_RAMP).astype(np.float32)
        ramps = {"u": np.tile(values, (HEIGHT_RAMP, 1)), "v": np.tile(values[::-1, None], (1, HEIGHT_RAMP))}
        renders = {}
        for v in ("u", "v", "flat"):
            ramp = None
            if v != "flat":  # rows from the top: v grows upwards
                ramp = os.path.join(folder, f"ramp-{v}.exr")
                with open(ramp, "wb") as f:
                    f.write(imagefiles.exr_bytes({c: ramps[v] for c in "BGR"}))
            renders["engine", v], renders["cycles", v] = both("heightmap", v, png=ramp)
        compare_heightmap(np, renders)
    if "panel" in scenes:
        eng, cyc = both("panel")
        compare_panel(np, eng, cyc, *both("panel", "sky"))
        compare_glow(np, *both("panel", "glow"), engine_scene(sd, "panel", "flux", None, a.spp))
    print(f"\npictures in {folder}")
    return 0


if __name__ == "__main__":
    if importlib.util.find_spec("bpy") is None:  # outside Blender
        sys.exit(driver_main())
    blender_main(sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else [])
