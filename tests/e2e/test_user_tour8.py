"""A materials engineer's tour: virtual goniophotometry of surfaces with the
BSDF capture instrument, scene documents written by hand, rendered through
the Python module (one through the C API) and read against the closed forms
of radiometry:

- a Lambertian coupon of reflectance rho reads rho / pi in every direction
  of every incident row, and each row's hemispherical integral is rho;
- white rough conductors (reflectance 1, light that leaves below the
  surface lost) read the Torrance-Sparrow value D F G / (4 cos_i cos_o):
  the Beckmann distribution carries no masking (G = 1), the
  Trowbridge-Reitz one Smith's, G1(i) G1(o); what the capture reports of
  the pair (i, o) is what it reports of (o, i);
- energy: the masked conductor's captured albedo stays below 1 row by
  row, and a floor of it seen along the normal under a uniform sky (a
  white furnace) reads the integral of its Torrance-Sparrow value; a smooth glass face read in
  transmission reflects the Fresnel reflectance R(theta) from either side
  (all of it beyond the critical angle inside) and passes the rest, R + T
  = 1;
- a measured BRDF typed in as a simple isotropic table (angles from 0 to
  90 degrees in equal steps, read linearly in 1 - cos between them): the
  capture reads the table back at and between its angles, and a floor of
  it under a uniform sky reads the sky's radiance times the table's
  directional albedo, through the Python module and the C API;
- a texture drives the roughness of a Beckmann mirror: a floor read from
  above shows at each texel the share of half vectors that mirror the sky
  back above the surface for its roughness alpha, 1 - exp(-1 / alpha^2);
- what the engineer gets wrong: roughness out of its range, a table with a
  missing angle, uneven or unordered angles, a word or a negative number
  among its values, a measured picture not found, a capture that measures
  neither reflection nor transmission or has no sample at its spot, an
  interface law or a medium linked to nothing: each told to the host (a
  failed rendering with the reason, or a warning), never a crash, a NaN or
  a silent reading.

The renderings stop as soon as they hold the samples asked for.
"""

import math

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable
from transportcheck import two_sided_t

RENDERS_STOP_AT_COUNT = True

Q = gable.Raw.quantity

# The "tiny" photometric layout of the capture: tiles of C x C outgoing
# directions (the orthographic projection of the hemisphere, pixel (px, py)
# at (2 px / (C - 1) - 1, 2 py / (C - 1) - 1) with the incident direction's
# azimuth turned to 0), one row of tiles per incident cosine t / (ROWS - 1).
C = ROWS = 48

# A square of the sample, HALF metres from its centre to its sides, in the
# plane z = 0 facing +z.
SAMPLE = """<material type="generic" name="sample">
    BSDF
  </material>
  <geometry type="mesh" name="square">
    <data>
      <vertices>-HALF -HALF 0  HALF -HALF 0  HALF HALF 0  -HALF HALF 0</vertices>
      <normals>0 0 1  0 0 1  0 0 1  0 0 1</normals>
      <tris type="v">0 1 2  0 2 3</tris>
    </data>
  </geometry>
  <instance geometry="square" material="sample"/>"""

GONIOMETER = """<?xml version="1.0" encoding="UTF-8"?>
<!-- A 2 cm coupon of the sample under a BSDF capture instrument. -->
<lyricroot version="12.2.8">
  <instrument type="bsdfcapture" name="goniometer" pos="0 0 0" normal="0 0 1" tangent="1 0 0"
              resolution="tiny" spotradius="0.001" reflection="REFLECTION" transmission="TRANSMISSION">
    <sensor type="energy" name="sensor"/>
  </instrument>
  MEDIA
  SAMPLE
  <setup type="default" name="main" xresolution="4" yresolution="4" lightpathdepth="1">
    <instrument type="linked" name="instrument" target="goniometer"/>
  </setup>
  <prm defaultsetup="main"/>
</lyricroot>
"""


def goniometer(bsdf, reflection="symmetrical", transmission="disabled", media=""):
    return (GONIOMETER.replace("SAMPLE", SAMPLE.replace("HALF", "0.01")).replace("BSDF", bsdf)
            .replace("MEDIA", media).replace("REFLECTION", reflection).replace("TRANSMISSION", transmission))


def capture(bsdf, reflection="symmetrical", transmission="disabled", media="", parameters=None):
    """The captured blocks, each a list of the ROWS tiles (C x C, indexed
    [px, py]) of its incident rows."""
    result = sd.render(goniometer(bsdf, reflection, transmission, media), sd.spp(4, quick_divisor=4),
                       parameters=parameters)
    values = result.pixels(Q.ComputedBSDF)[:, :, 0].astype(np.float64)
    assert np.isfinite(values).all() and (values >= 0).all()
    return [[values[b * C:(b + 1) * C, t * C:(t + 1) * C] for t in range(ROWS)] for b in range(values.shape[0] // C)]


def pixel_solid_angles():
    """The projected solid angle of each tile pixel, 4 / (C - 1)^2 inside;
    a border pixel holds twice the value of its half-size cell."""
    w = np.full((C, C), 4.0 / (C - 1) ** 2)
    for edge in (0, -1):
        w[edge, :] *= 0.5
        w[:, edge] *= 0.5
    for corner in ((0, 0), (0, -1), (-1, 0), (-1, -1)):
        w[corner] *= 2.0
    return w


def albedo(tile):
    """The integral of f cos_o over the outgoing hemisphere."""
    return float((tile * pixel_solid_angles()).sum())


def seed(k):
    """The k-th of the independent renderings a check combines, apart for
    every seed of the run (GABLE_E2E_SEED)."""
    return str(16 * int(sd.SEED or 0) + k)


# Independent renderings a check reads its spread from: enough degrees of
# freedom for Student's bound to stay near the normal one.
RENDERINGS = 12


def expect_mean(values, expected, label, floor=0.0):
    """The mean of independent estimates within the SIGMAS-sigma bound of
    Student's t for their count (plus `floor`) of `expected`: with the
    error read off a few renderings, 4 standard errors is no 4-sigma test
    (three degrees of freedom exceed it one time in 36)."""
    mean, error = sd.mean_and_error(values)
    k = two_sided_t(max(1, np.asarray(values).size - 1))
    assert abs(mean - expected) <= k * error + floor, (
        f"{label}: {mean:.5g} against {expected:.5g} (standard error {error:.2g}, bound {k:.3g} of them)")


def direction(cos_theta, phi=0.0):
    s = math.sqrt(max(0.0, 1 - cos_theta * cos_theta))
    return np.array([s * math.cos(phi), s * math.sin(phi), cos_theta])


# What a pixel of row t holds: the mean of f(i, o) cos_i / u over the row's
# band of incident cosines (u its central one) and over the pixel's cell of
# the projection, where f is the BRDF of the incident direction i (azimuth
# 0) and the outgoing one o. Gauss-Legendre nodes over each.
GAUSS = np.polynomial.legendre.leggauss(6)


def cell_means(f, t, pixels):
    """The pixel values of row t that the BRDF f(i, o) (arrays of unit
    vectors, last axis xyz) gives, for the (px, py) in `pixels`."""
    u = t / (ROWS - 1)
    lo, hi = max(u - 0.5 / (ROWS - 1), 0.0), min(u + 0.5 / (ROWS - 1), 1.0)
    x, w = GAUSS
    mu = lo + (hi - lo) * (x + 1) / 2
    px, py = (np.asarray(a, dtype=np.float64) for a in zip(*pixels))
    ox = 2 * (px[:, None, None, None] + 0.5 * x[None, :, None, None]) / (C - 1) - 1
    oy = 2 * (py[:, None, None, None] + 0.5 * x[None, None, :, None]) / (C - 1) - 1
    r2 = np.broadcast_to(ox * ox + oy * oy, (len(px), 6, 6, 6))
    inside = r2 < 1
    o = np.stack(np.broadcast_arrays(ox, oy, np.sqrt(np.clip(1 - r2, 0, 1))), axis=-1)
    m = np.broadcast_to(mu[None, None, None, :], r2.shape)
    i = np.stack([np.sqrt(1 - m * m), np.zeros_like(m), m], axis=-1)
    with np.errstate(divide="ignore", invalid="ignore"):  # on the rim, o.z = 0
        value = np.where(inside, f(i, o) * m / u, 0.0)
    weights = w[:, None, None] * w[None, :, None] * w[None, None, :] / 8
    return (value * weights).sum(axis=(1, 2, 3))


# ---------------------------------------------------------------------------
# A Lambertian coupon

RHO = 0.5
LAMBERTIAN = f"""<bsdf type="lambertian" name="bsdf">
      <filtershader type="constant" name="diffuse" value="{RHO}"/>
    </bsdf>"""


def test_a_lambertian_coupon_reads_rho_over_pi_and_integrates_to_rho():
    """Every pixel inside the disc of every incident row from 6 degrees
    above grazing to the normal reads rho / pi; each row's hemispherical
    integral is rho (the rows are independent estimates of it)."""
    (block,) = capture(LAMBERTIAN)
    i = np.arange(C)
    x, y = np.meshgrid(2 * i / (C - 1) - 1, 2 * i / (C - 1) - 1, indexing="ij")
    disc = x * x + y * y < 0.9
    rows = range(5, ROWS)
    for t in rows:
        expect_mean(block[t][disc], RHO / math.pi, f"row {t}")
    expect_mean([albedo(block[t]) for t in rows], RHO, "hemispherical integral")


# ---------------------------------------------------------------------------
# Rough conductors

ALPHA = 0.3


def half_vector(i, o):
    h = i + o
    return h / np.linalg.norm(h, axis=-1, keepdims=True)


def tan2(v):
    c = v[..., 2]
    return (1 - c * c) / (c * c)


def beckmann_d(h):
    return np.exp(-tan2(h) / ALPHA ** 2) / (math.pi * ALPHA ** 2 * h[..., 2] ** 4)


def trowbridge_d(h):
    return 1 / (math.pi * ALPHA ** 2 * h[..., 2] ** 4 * (1 + tan2(h) / ALPHA ** 2) ** 2)


def smith_g1(v):
    return 2 / (1 + np.sqrt(1 + ALPHA ** 2 * tan2(v)))


def torrance_sparrow(d, masked):
    """D F G / (4 cos_i cos_o) with F = 1, G = 1 or G1(i) G1(o)."""
    def f(i, o):
        g = smith_g1(i) * smith_g1(o) if masked else 1.0
        return d(half_vector(i, o)) * g / (4 * i[..., 2] * o[..., 2])
    return f


def white_conductor(roughness):
    return f"""<bsdf type="reflective" name="bsdf" rereflections="false">
      <intlaw type="simple" name="intlaw" r0="1"/>
      {roughness}
    </bsdf>"""


CONDUCTORS = {
    "beckmann": (white_conductor(f'<roughness type="beckmann" name="roughness">'
                                 f'<scalarshader type="uniform" name="roughness" value="{ALPHA}"/></roughness>'),
                 torrance_sparrow(beckmann_d, masked=False)),
    "trowbridge": (white_conductor(f'<roughness type="trowbridge" name="roughness">'
                                   f'<scalarshader type="uniform" name="nu" value="{ALPHA}"/></roughness>'),
                   torrance_sparrow(trowbridge_d, masked=True)),
}
# Incident rows at about 75, 59, 40 and 20 degrees from the normal.
LOBE_ROWS = (12, 24, 36, 44)


def lobe(block, f, t):
    """(pixel, reading / expected) over the pixels of row t where the
    expected value exceeds 0.3 of the specular peak, inside 0.9 of the
    disc's radius."""
    i = np.arange(C)
    x, y = np.meshgrid(2 * i / (C - 1) - 1, 2 * i / (C - 1) - 1, indexing="ij")
    candidates = [(px, py) for px in range(C) for py in range(C) if x[px, py] ** 2 + y[px, py] ** 2 < 0.81]
    expected = cell_means(f, t, candidates)
    u = t / (ROWS - 1)
    peak = f(direction(u)[None], direction(u, math.pi)[None])[0]
    keep = expected > 0.3 * peak
    pixels = [p for p, k in zip(candidates, keep) if k]
    return pixels, np.array([block[t][p] for p in pixels]) / expected[keep]


def in_plane_pixel(cos_theta):
    """The tile column of the outgoing direction at cos_theta on the mirror
    side (azimuth 180 degrees); the plane of incidence runs between rows
    C/2 - 1 and C/2 of the tile."""
    return int(math.floor((1 - math.sqrt(1 - cos_theta ** 2)) * 0.5 * (C - 1) + 0.5))


@pytest.mark.parametrize("model", list(CONDUCTORS))
def test_a_rough_conductor_reads_the_torrance_sparrow_value_and_is_reciprocal(model):
    bsdf, f = CONDUCTORS[model]
    (block,) = capture(bsdf)
    spreads = {}
    for t in LOBE_ROWS:
        pixels, ratios = lobe(block, f, t)
        assert len(ratios) >= 8, (t, len(ratios))
        expect_mean(ratios, 1.0, f"{model}, row {t}")
        spreads[t] = ratios.std(ddof=1)
    # Reciprocity: row t1 seen in the direction of row t2 (the two pixels
    # astride the plane of incidence) against row t2 seen in that of t1,
    # each over the closed form's value of its own cells.
    middle = (C // 2 - 1, C // 2)
    for t1, t2 in ((24, 36), (36, 44), (24, 44)):
        readings = []
        for a, b in ((t1, t2), (t2, t1)):
            px = in_plane_pixel(b / (ROWS - 1))
            cells = [(px, py) for py in middle]
            readings.append(sum(block[a][p] for p in cells) / cell_means(f, a, cells).sum())
        error = math.hypot(spreads[t1], spreads[t2]) / math.sqrt(len(middle))
        assert abs(readings[0] - readings[1]) <= 4 * error, (model, t1, t2, readings, error)


# ---------------------------------------------------------------------------
# Energy

def directional_albedo(f, cos_i, steps=400):
    """The integral of f(i, o) cos_o over the outgoing hemisphere, by the
    midpoint rule in (cos_o, phi_o)."""
    mu = (np.arange(steps) + 0.5) / steps
    phi = (np.arange(2 * steps) + 0.5) / (2 * steps) * 2 * math.pi
    m, p = np.meshgrid(mu, phi, indexing="ij")
    s = np.sqrt(1 - m * m)
    o = np.stack([s * np.cos(p), s * np.sin(p), m], axis=-1)
    i = np.broadcast_to(direction(cos_i), o.shape)
    return float((f(i, o) * m).sum() * (1.0 / steps) * (math.pi / steps))


FURNACE = """<?xml version="1.0" encoding="UTF-8"?>
<!-- A floor of the sample under a uniform sky of radiance 1, seen from VIEW degrees off its normal. -->
<lyricroot version="12.2.8">
  <environment type="uniform" name="sky" normalize="avgrad" value="1">
    <spectrum type="uniform" name="spectrum" value="1"/>
  </environment>
  SAMPLE
  <instrument type="orthocam" name="cam" pos="POS" forwards="FORWARDS" up="0 0 1" width="0.2" height="0.2">
    <sensor type="energy" name="sensor"/>
  </instrument>
  <setup type="default" name="main" xresolution="4" yresolution="4" lightpathdepth="1" backpathdepth="4">
    <instrument type="linked" name="instrument" target="cam"/>
    <environment type="linked" name="environment" target="sky"/>
  </setup>
  <prm defaultsetup="main"/>
</lyricroot>
"""


def furnace(bsdf, view):
    """The floor's document seen from `view` degrees (along the x axis
    when tilted)."""
    d = direction(math.cos(math.radians(view)), math.pi)
    pos, up = 2 * d, "0 0 1" if view else "0 1 0"
    return (FURNACE.replace("SAMPLE", SAMPLE.replace("HALF", "50")).replace("BSDF", bsdf).replace("VIEW", str(view))
            .replace("POS", sd.vec(pos)).replace("FORWARDS", sd.vec(-d)).replace('up="0 0 1"', f'up="{up}"'))


def furnace_pixels(bsdf, view, route="python"):
    doc = furnace(bsdf, view)
    if route == "python":
        return sd.render(doc, sd.spp(64)).pixels(Q.SceneRadiance)[:, :, 0].astype(np.float64)
    return sd.render_c(doc, sd.spp(64), quantity="sceneradiance").pixels()[:, :, 0].astype(np.float64)


def test_a_masked_conductor_loses_only_its_masking_share():
    """The white Trowbridge-Reitz conductor keeps energy: every incident
    row of its capture integrates to less than 1, and seen along the
    normal in the furnace it reads the integral of its Torrance-Sparrow
    value, losing only Smith's masking share (12 %)."""
    bsdf, f = CONDUCTORS["trowbridge"]
    (block,) = capture(bsdf)
    read = [albedo(block[t]) for t in range(ROWS)]
    assert max(read) < 1, read
    expected = directional_albedo(f, 1.0)
    assert 0.85 < expected < 0.9, expected
    expect_mean(furnace_pixels(bsdf, 0), expected, "furnace along the normal")


SUN = """<environment type="disc" name="sky" direction="DIRECTION" radius="0.5">
    <spectrum type="uniform" name="spectrum" value="1"/>
  </environment>"""


def sunlit(bsdf, view, light):
    """The floor seen from `view` degrees, lit by a small sun `light`
    degrees from the normal on the other side of it: the pixels read
    f(view, light) cos(light) times the sun's irradiance."""
    doc = furnace(bsdf, view)
    start, end = doc.index("<environment"), doc.index("</environment>") + len("</environment>")
    sun = SUN.replace("DIRECTION", sd.vec(direction(math.cos(math.radians(light)))))
    return sd.render(doc[:start] + sun + doc[end:], sd.spp(64)).pixels(Q.SceneRadiance)[:, :, 0] / math.cos(
        math.radians(light))


@pytest.mark.xfail(strict=True, reason="the reflective BSDF turns back the half vectors whose azimuthal mirror faces "
                   "away from the eye-side direction, so that far from the mirror direction its value depends on "
                   "which direction is the eye's: f(80, 0) reads 0.35 of f(0, 80)")
def test_a_masked_conductor_is_reciprocal_far_from_its_mirror_direction():
    """Seen along the normal and lit from 80 degrees, or seen from 80 degrees
    and lit along the normal: the same BRDF value (and the Torrance-Sparrow
    one). In the lobe, seen from 30 and lit from 50 degrees or the other
    way round, the two already agree."""
    bsdf, _ = CONDUCTORS["trowbridge"]
    for a, b in ((30, 50), (0, 80)):
        forth, back = sunlit(bsdf, a, b).ravel(), sunlit(bsdf, b, a).ravel()
        mean, error = sd.mean_and_error(forth / back.mean())
        assert abs(mean - 1) <= 4 * error + 1e-3, (a, b, mean, error)


N_GLASS = 1.5
GLASS = f"""<medium type="simple" name="glass">
    <dielectricfunc type="na" name="dielectricfunc">
      <spectrum type="uniform" name="n" value="{N_GLASS}"/>
      <spectrum type="uniform" name="a" value="0"/>
    </dielectricfunc>
  </medium>"""
GLASS_FACE = """<bsdf type="specular" name="bsdf"/>
    <medium type="linked" name="bulk" target="glass"/>"""


def fresnel(c, n1, n2):
    """Unpolarised Fresnel reflectance at cosine c from index n1 into n2."""
    s2 = (n1 / n2) ** 2 * (1 - c * c)
    if s2 >= 1:
        return 1.0
    ct = math.sqrt(1 - s2)
    rs = (n1 * c - n2 * ct) / (n1 * c + n2 * ct)
    rp = (n1 * ct - n2 * c) / (n1 * ct + n2 * c)
    return (rs * rs + rp * rp) / 2


def band_mean(g, t):
    """The mean of g(mu) mu / u over the band of incident cosines mu of row t
    (u its central one), which a row's albedo of a mirror reads: the Fresnel
    reflectance curves over a row's band near grazing incidence (at row 8
    the band's mean reads 0.39440 where R(u) is 0.39463)."""
    u = t / (ROWS - 1)
    lo, hi = max(u - 0.5 / (ROWS - 1), 0.0), min(u + 0.5 / (ROWS - 1), 1.0)
    x, w = GAUSS
    mu = lo + (hi - lo) * (x + 1) / 2
    return float(sum(wk * g(m) * m / u for wk, m in zip(w, mu)) / 2)


def test_a_glass_face_reflects_by_the_fresnel_equations_and_passes_the_rest():
    """Reflection and transmission both asymmetrical: block 0 holds the
    reflection of light from the air, block 1 that of light from inside
    the glass, blocks 2 and 3 the transmission of light from the air and
    from inside. Their albedos at four incidences, over renderings of twelve
    seeds: R(theta) of the Fresnel equations from either side (1 beyond the
    critical angle inside) and R + T = 1."""
    seeds = [capture(GLASS_FACE, "asymmetrical", "asymmetrical", media=GLASS, parameters={"seed": seed(k)})
             for k in range(RENDERINGS)]
    for t in (8, 24, 40, 46):
        albedos = np.array([[albedo(blocks[b][t]) for b in range(4)] for blocks in seeds])
        r_air, r_glass, t_air, t_glass = albedos.T
        whole = band_mean(lambda mu: 1.0, t)
        for label, read, expected in (("R from the air", r_air, band_mean(lambda mu: fresnel(mu, 1, N_GLASS), t)),
                                      ("R from the glass", r_glass, band_mean(lambda mu: fresnel(mu, N_GLASS, 1), t)),
                                      ("R + T from the air", r_air + t_air, whole),
                                      ("R + T from the glass", r_glass + t_glass, whole)):
            # The renderings of a mirror share its cells: a floor of 1e-4.
            expect_mean(read, expected, f"{label}, row {t}", floor=1e-4)


# ---------------------------------------------------------------------------
# A measured BRDF typed in as a table

# f(theta_i, theta_o) = A + B u_i u_o + S (u_i + u_o), u = 1 - cos theta:
# linear in u along either angle, so the table's interpolation holds it
# exactly between its angles; reciprocal, and its albedo is
# pi (A + S u_i) + pi (B u_i + S) / 3.
TABLE_ANGLES = [0, 30, 60, 90]
A, B, S = 0.15, 0.05, 0.03


def table_value(cos_i, cos_o):
    ui, uo = 1 - cos_i, 1 - cos_o
    return A + B * ui * uo + S * (ui + uo)


def table_albedo(cos_i):
    u = 1 - cos_i
    return math.pi * (A + S * u) + math.pi * (B * u + S) / 3


def measured_table():
    """The BRDF as a user types it: the angle lists, then the values with
    the light-side angle outermost."""
    cos = [math.cos(math.radians(a)) for a in TABLE_ANGLES]
    rows = lambda name, values: (f'<param name="{name}" type="list">' +
                                 "".join(f'<row {name}="{v:.6g}"/>' for v in values) + "</param>")
    values = [table_value(ci, co) for ci in cos for co in cos]
    return (f'<bsdf type="simpleisotable" name="bsdf" num_phi_out="1" phi_out_sym="1">'
            f'{rows("theta_in", TABLE_ANGLES)}{rows("theta_out", TABLE_ANGLES)}{rows("values", values)}'
            '<spectrum type="uniform" name="primary0" value="1"/></bsdf>')


def test_a_measured_table_reads_back_and_lights_a_floor_by_its_albedo():
    """The capture reads the table at and between its angles: row by row,
    over every pixel inside the disc, and on the rows nearest 30 and 60
    degrees (at its angles) and 45 degrees (between them); a floor of it
    under the uniform sky reads the table's albedo at 0 degrees through
    the C API and at 60 degrees through the Python module."""
    (block,) = capture(measured_table())
    f = lambda i, o: table_value(i[..., 2], o[..., 2])
    i = np.arange(C)
    x, y = np.meshgrid(2 * i / (C - 1) - 1, 2 * i / (C - 1) - 1, indexing="ij")
    pixels = [(px, py) for px in range(C) for py in range(C) if x[px, py] ** 2 + y[px, py] ** 2 < 0.9]
    nearest = sorted({round(math.cos(math.radians(a)) * (ROWS - 1)) for a in (30, 45, 60)})
    for t in sorted(set(nearest) | {6, 16, 46}):
        ratios = np.array([block[t][p] for p in pixels]) / cell_means(f, t, pixels)
        expect_mean(ratios, 1.0, f"table row {t}")
    for view, route in ((0, "c api"), (60, "python")):
        expect_mean(furnace_pixels(measured_table(), view, route), table_albedo(math.cos(math.radians(view))),
                    f"floor at {view} degrees ({route})")


# ---------------------------------------------------------------------------
# Textures

TEXTURED_FLOOR = """<?xml version="1.0" encoding="UTF-8"?>
<!-- A 1 m floor of 2 x 2 texels under a uniform sky of radiance 1, seen from above. -->
<lyricroot version="12.2.8">
  <environment type="uniform" name="sky" normalize="avgrad" value="1">
    <spectrum type="uniform" name="spectrum" value="1"/>
  </environment>
  <material type="generic" name="sample">
    BSDF
  </material>
  <geometry type="mesh" name="floor">
    <data>
      <vertices>-0.5 -0.5 0  0.5 -0.5 0  0.5 0.5 0  -0.5 0.5 0</vertices>
      <normals>0 0 1</normals>
      <numuvsets value="1"/>
      <uvs>0 0  1 0  1 1  0 1</uvs>
      <tris type="vnu">0 1 2 0 0 0 0 1 2  0 2 3 0 0 0 0 2 3</tris>
    </data>
  </geometry>
  <instance geometry="floor" material="sample"/>
  <instrument type="orthocam" name="cam" pos="0 0 1" forwards="0 0 -1" up="0 1 0" width="1" height="1"
              pixelfilter="box">
    <sensor type="energy" name="sensor"/>
  </instrument>
  <setup type="default" name="main" xresolution="2" yresolution="2" lightpathdepth="1" backpathdepth="4">
    <instrument type="linked" name="instrument" target="cam"/>
    <environment type="linked" name="environment" target="sky"/>
  </setup>
  <prm defaultsetup="main"/>
</lyricroot>
"""
# Texels, bottom row first (v = 0 at y = -0.5): (lower left, lower right),
# (upper left, upper right).
TEXELS = [[0.2, 0.4], [0.6, 0.8]]
PICTURE = ('<image type="inline" name="image" format="mono32f" width="2" height="2">' +
           " ".join(str(v) for row in TEXELS for v in row) + "</image>")
ROUGH_TEXTURE = white_conductor('<roughness type="beckmann" name="roughness">'
                                f'<scalarshader type="texture" name="roughness">{PICTURE}</scalarshader></roughness>')


def test_a_roughness_texture_sets_each_texels_albedo():
    """Pixel (column, row from the top) of the view from above covers one
    texel; under the sky it reads the share of the Beckmann mirror's half
    vectors within 45 degrees of the normal (those that send the sky's
    light back above the surface) for that texel's roughness alpha,
    1 - exp(-1 / alpha^2): 0.79 for 0.8, 1 for 0.2."""
    doc = TEXTURED_FLOOR.replace("BSDF", ROUGH_TEXTURE)
    images = [sd.render(doc, sd.spp(64), parameters={"seed": seed(k)}).pixels(Q.SceneRadiance)[:, :, 0]
              for k in range(RENDERINGS)]
    for column in range(2):
        for row in range(2):
            alpha = TEXELS[1 - row][column]
            expect_mean([image[column, row] for image in images], 1 - math.exp(-1 / alpha ** 2),
                        f"texel of roughness {alpha}", floor=2e-3)


# ---------------------------------------------------------------------------
# Mistakes

def table(angles_in, angles_out, values):
    rows = lambda name, vs: (f'<param name="{name}" type="list">' + "".join(f'<row {name}="{v}"/>' for v in vs) +
                             "</param>")
    return (f'<bsdf type="simpleisotable" name="bsdf" num_phi_out="1" phi_out_sym="1">{rows("theta_in", angles_in)}'
            f'{rows("theta_out", angles_out)}{rows("values", values)}'
            '<spectrum type="uniform" name="primary0" value="1"/></bsdf>')


def rough(kind, child, value):
    return white_conductor(f'<roughness type="{kind}" name="roughness">'
                           f'<scalarshader type="uniform" name="{child}" value="{value}"/></roughness>')


FAILS, WARNS = "fails", "warns"
# name: (document, outcome, words the host's messages hold)
MISTAKES = {
    "a negative Beckmann roughness": (goniometer(rough("beckmann", "roughness", -0.3)), WARNS,
                                      "roughness -0.3 is negative"),
    "a Trowbridge-Reitz roughness above 1": (goniometer(rough("trowbridge", "nu", 3)), WARNS,
                                              "nu 3 lies outside 0 to 1"),
    "a cosine-power exponent of -2": (goniometer(rough("phong", "exponent", -2)), FAILS,
                                      "exponent -2 must be greater than -1"),
    "a table without its 90 degree angle": (goniometer(table([0, 30, 60], [0, 30, 60, 90], [0.1] * 12)), FAILS,
                                            "theta_in angle 1 is 30 degrees"),
    "a table of uneven angles": (goniometer(table([0, 30, 60, 90], [0, 10, 30, 90], [0.1] * 16)), FAILS,
                                 "theta_out angle 1 is 10 degrees"),
    "a table of unordered angles": (goniometer(table([0, 60, 30, 90], [0, 30, 60, 90], [0.1] * 16)), FAILS,
                                    "theta_in angle 1 is 60 degrees"),
    "a word among the values": (goniometer(table([0, 90], [0, 90], [0.1, "abc", 0.1, 0.1])), FAILS,
                                'Bad table parameter "values"'),
    "a negative value": (goniometer(table([0, 90], [0, 90], [0.1, -0.1, 0.1, 0.1])), FAILS,
                         "value 1 is -0.1"),
    "a measured picture not found": (goniometer('<bsdf type="isomap" name="bsdf">'
                                                '<image type="file" name="map0" path="no-such-map.exr"/>'
                                                '<param name="thetas" type="list"><row theta="0"/></param></bsdf>'),
                                     FAILS, "no-such-map.exr"),
    "a capture of neither reflection nor transmission": (goniometer(LAMBERTIAN, reflection="disabled"), FAILS,
                                                         "must either have reflection or transmission enabled"),
    "a capture with no sample at its spot": (goniometer(LAMBERTIAN).replace(
        '<instance geometry="square" material="sample"/>',
        '<instance geometry="square" material="sample"><transform type="translate" values="0.5 0 0"/></instance>'),
        WARNS, "no surface lies at its spot"),
    "an interface law linked to nothing": (goniometer('<bsdf type="specular" name="bsdf">'
                                                      '<intlaw type="linked" name="intlaw" target="coating"/></bsdf>'),
                                           FAILS, '"coating"'),
    "a medium linked to nothing": (goniometer(GLASS_FACE), FAILS, '"glass"'),
}


@pytest.mark.parametrize("case", list(MISTAKES))
def test_a_mistake_is_told_to_the_host(case):
    doc, outcome, words = MISTAKES[case]
    if outcome == FAILS:
        with pytest.raises(sd.RenderFailed) as failure:
            sd.render(doc, 1)
        assert words in str(failure.value), str(failure.value)
        return
    result = sd.render(doc, 1)
    warnings = [m for m, kind in result.messages if kind == gable.messageType.Warning]
    assert any(words in m for m in warnings), warnings
    assert np.isfinite(result.pixels(Q.ComputedBSDF)).all()
