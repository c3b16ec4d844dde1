"""Scene-node types that only a few documents use, rendered against physics:
materials that stand for others ("clone", "multi", "doublesided", "blend"),
the surface light passes ("null"), the spatially varying AxF material and
the ideal reflecting polarizer; the normal shaders that tilt a surface's
normal, alone or blended and switched among; scalar and
filter shaders read by angle, from a picture or drawn per instance; the Gegenbauer phase
function; a picture kept in the document; and the instrument a result
carries when none was given, which no rendering may use.

Most cases are tiles of one plane in a furnace (a uniform sky of radiance
1) under an orthographic camera, as in test_bsdfs: tiles never see one
another, so each reads what its material sends back of the sky. A normal
shader's tilt shows where a mirror sends the camera's rays: two lamps
overhead, one on each side, and a black sky between them."""

import functools
import math

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable
from test_bsdfs import (ANGLES, COLUMNS, PIXELS, RADIANCE, TRACERS, Reading, bsdf, const, expect_albedo, expect_clean,
                        expect_sound, lambert, mirror, mono32f, renders, scalar, setup_document, tile_pixels)
from transportcheck import (BLACK_SKY, FURNACE, SEEDS, Measurement, expect_agreement, expect_physical, instance, mesh,
                            render, square)

# --- pieces ---------------------------------------------------------------------


def material(name, bsdf_text="", children="", kind="generic", **attrs):
    a = "".join(f' {k}="{v}"' for k, v in attrs.items())
    return f'<material type="{kind}" name="{name}"{a}>{bsdf_text}{children}</material>'


def rgb32f(name, w, h, pixels):
    """An inline float RGB picture of w x h pixels, rows top first."""
    return (f'<image type="inline" name="{name}" format="rgb32f" width="{w}" height="{h}">'
            f'{" ".join(repr(float(c)) for p in pixels for c in p)}</image>')


def normal_shader(kind, children="", **attrs):
    a = "".join(f' {k}="{v}"' for k, v in attrs.items())
    return f'<normalshader type="{kind}" name="bump"{a}>{children}</normalshader>'


# The tilt that the normal shaders give a tile: the normal turned by TILT
# about world y towards -x, as over a height rising along +x. A mesh's
# tangent runs against the texture's u, here world x.
TILT = 10.0
SLOPE = math.tan(math.radians(TILT))
RAMP = 16  # texels of the height ramp along u


def tilted_normal():
    """The tilted normal in tangent space."""
    t = math.radians(TILT)
    return (math.sin(t), 0.0, math.cos(t))


def mirrored(n):
    return (-n[0], n[1], n[2])


def listed_normals(*directions):
    """Uniform normal shaders of those tangent-space normals, as the entries
    of a blend or switch shader."""
    return "".join(f'<normalshader type="uniform" name="normalshader{k}" direction="%r %r %r"/>' % d
                   for k, d in enumerate(directions))


def height_ramp(texels=RAMP):
    """Heights 0, 1, ... along u, one row."""
    return mono32f("image", texels, 1, range(texels))


NORMAL_SHADERS = {
    # name: (normal shader, whether it tilts the normal by TILT towards -x)
    "uniform": (normal_shader("uniform", direction="%r %r %r" % tilted_normal()), True),
    # The x component is stored as (1 - x) / 2.
    "normalmap": (normal_shader("normalmap", rgb32f("image", 1, 1, [[(1 - tilted_normal()[0]) / 2, 0.5,
                                                                      (1 + tilted_normal()[2]) / 2]])), True),
    # Heights in metres: a tile 1 m across whose texture spans it once
    # rises zscale * RAMP over it.
    "heightmap": (normal_shader("heightmap", height_ramp(), zscale=SLOPE / RAMP), True),
    # Slopes in texture units: the gradient of the picture's values times
    # multiplier / 100.
    "bumpmap": (normal_shader("bumpmap", height_ramp(), multiplier=SLOPE / (0.01 * RAMP)), True),
    "test": (normal_shader("test"), False),
    # Entries of a blend or a switch are its list children "normalshader*".
    "blend at 1 of flat and tilted": (normal_shader("blend", listed_normals((0, 0, 1), tilted_normal()) +
                                                    scalar("blend", 1.0)), True),
    # Halfway between opposite tilts lies the unperturbed normal.
    "blend halfway between opposite tilts": (normal_shader("blend", listed_normals(
        tilted_normal(), mirrored(tilted_normal())) + scalar("blend", 0.5)), False),
    "switch at 0.75 of flat and tilted": (normal_shader("switch", listed_normals((0, 0, 1), tilted_normal()) +
                                                        scalar("switch", 0.75)), True),
    "switch at 0.25 of flat and tilted": (normal_shader("switch", listed_normals((0, 0, 1), tilted_normal()) +
                                                        scalar("switch", 0.25)), False),
}


# --- tiles -------------------------------------------------------------------------


def uv_quad(name, x0, y0, w, h, material_index=0):
    """A tile in the plane z = 0 whose texture spans it once (u along x, v
    along y), both triangles of the given material index."""
    v = f"{x0} {y0} 0 {x0 + w} {y0} 0 {x0 + w} {y0 + h} 0 {x0} {y0 + h} 0"
    m = material_index
    data = (f'<vertices>{v}</vertices><normals>0 0 1</normals><numuvsets value="1"/><uvs>0 0 1 0 1 1 0 1</uvs>'
            f'<tris type="vnum">0 1 2 0 0 0 0 1 2 {m} 0 2 3 0 0 0 0 2 3 {m}</tris>')
    return f'<geometry type="mesh" name="{name}"><data>{data}</data></geometry>'


def tile_document(tiles, angle, tracer, shared=""):
    """One tile per (material text named m<k>, material index) in a plane
    seen at `angle` from its normal, as test_bsdfs lays them out."""
    rows = -(-len(tiles) // COLUMNS)
    c, s = math.cos(math.radians(angle)), math.sin(math.radians(angle))
    side = max(COLUMNS, rows)
    body = [shared]
    for k, (text, index) in enumerate(tiles):
        i, j = k % COLUMNS, k // COLUMNS
        body.append(text + uv_quad(f"g{k}", i - side / 2, (j - side / 2) / c, 1.0, 1.0 / c, index) +
                    instance(f"g{k}", f"m{k}"))
    # The view's plane lies beyond the near end of the plane of tiles (an
    # orthographic view's rays start on it): side tan(angle) / 2 from the
    # origin along the view.
    d = 10.0 + side * s / c
    cam = (f'<instrument type="orthocam" name="cam" pos="0 {-d * s!r} {d * c!r}" forwards="0 {s!r} {-c!r}" '
           f'up="0 {c!r} {s!r}" width="{side}" height="{side}" xresolution="{side * PIXELS}" '
           f'yresolution="{side * PIXELS}" pixelfilter="box"><sensor type="energy" name="sensor"/></instrument>')
    return setup_document("".join(body), cam, side * PIXELS, tracer)


ROWS = 5  # no row boundary at the views' y (0.5 and 1/3)


def angular_ramp(name):
    """ROWS rows, two columns alike, whose values rise from the bottom row
    (store row 0, listed first) to the top: row r holds its centre's
    height (r + 1/2) / ROWS, which the nearest lookup at y reads."""
    return mono32f(name, 2, ROWS, [(r + 0.5) / ROWS for r in range(ROWS) for _ in range(2)])


def ramp_at(y):
    return (math.floor(y * ROWS) + 0.5) / ROWS


def view_angle(c):
    return math.acos(min(c, 1.0))


A_HI, A_LO = 1.0, 0.2  # the albedos a blend runs between


def blend(shader):
    return bsdf("blend", lambert(A_HI, "bsdf1") + lambert(A_LO, "bsdf2") + shader)


def blended(v):
    return (1 - v) * A_HI + v * A_LO


# name: (material text of m<k> as a function of k, material index, albedo
# by the cosine of the angle of view (None: no closed form), tracers
# it holds for)
CASES = {
    "clone of a Lambertian": (lambda k: material(f"m{k}", kind="clone", target="lamb045"), 0, lambda c: 0.45),
    "clone of a clone": (lambda k: material(f"m{k}", kind="clone", target="clone045"), 0, lambda c: 0.45),
    # The children's ids are the material indices of the triangles.
    "multi, index 1": (lambda k: material(f"m{k}", children=material("a", lambert(0.2), id=0) +
                                          material("b", lambert(0.7), id=1) + material("c", lambert(0.9), id=2),
                                          kind="multi"), 1, lambda c: 0.7),
    "multi, index 2 through a clone": (lambda k: material(f"m{k}", children=material("a", lambert(0.2), id=0) +
                                                          material("b", kind="clone", target="lamb045", id=2),
                                                          kind="multi"), 2, lambda c: 0.45),
    # The sky's unpolarised light: a factor passes its share, a polarizer
    # half of it (times its transmittance), a wave plate all of it.
    "idealreflpolarizer factor 0.6": (lambda k: material(f"m{k}", kind="idealreflpolarizer", value="factor", F=0.6),
                                      0, lambda c: 0.6),
    "idealreflpolarizer linear horizontal": (lambda k: material(f"m{k}", kind="idealreflpolarizer",
                                                                value="linearHorizontalPolarizer"), 0, lambda c: 0.5),
    "idealreflpolarizer linear at 30, valabs 0.8": (
        lambda k: material(f"m{k}", kind="idealreflpolarizer", value="linearRotatedPolarizer", theta=30, valabs=0.8),
        0, lambda c: 0.4),
    "idealreflpolarizer half-wave plate": (lambda k: material(f"m{k}", kind="idealreflpolarizer",
                                                              value="HWPRotatedPolarizer", theta=20), 0, lambda c: 1.0),
    # Light passes a null surface unchanged: the sky behind it shows.
    "null": (lambda k: material(f"m{k}", kind="null"), 0, lambda c: 1.0),
    # A blend of two materials answers with both, weighted.
    "blend material at 0.3": (lambda k: material(f"m{k}", material("material_a", lambert(A_HI)) +
                                                 material("material_b", lambert(A_LO)) + scalar("blend", 0.3),
                                                 kind="blend"), 0, lambda c: blended(0.3)),
    "blend material rounded by forcestep": (lambda k: material(f"m{k}", material("material_a", lambert(A_HI)) +
                                                               material("material_b", lambert(A_LO)) +
                                                               scalar("blend", 0.7), kind="blend", forcestep="true"),
                                            0, lambda c: A_LO),
    # A weight read from a picture by the texture coordinates (one texel).
    "texture blend": (lambda k: material(f"m{k}", blend('<scalarshader type="texture" name="blend">'
                                                        f'{mono32f("image", 1, 1, [0.4])}</scalarshader>')), 0,
                      lambda c: blended(0.4)),
    # The blend's weight drawn per instance: in [0, 1) (the spread over
    # many instances is checked on its own).
    "random blend": (lambda k: material(f"m{k}", blend('<scalarshader type="random" name="blend" seed="7"/>')), 0,
                     None),
}


def axf(k, diffuse, fresnel, roughness=None, children="", **attrs):
    """An AxF material: a constant diffuse colour, a uniform normal-incidence
    reflectance of its specular lobe, a flat mirror for that lobe unless a
    roughness element is given."""
    rough = roughness or '<roughness type="flat" name="roughness"/>'
    return material(f"m{k}", const("diffuse", diffuse) + scalar("fresnel", fresnel) + rough + children,
                    kind="axf-svbrdf", **attrs)


def beckmann(alpha):
    return f'<roughness type="beckmann" name="roughness">{scalar("roughness", alpha)}</roughness>'


def dielectric_reflectance(n, c):
    """The unpolarised Fresnel reflectance of a dielectric of index n at the
    cosine c of incidence."""
    g = math.sqrt(n * n - 1.0 + c * c)
    return 0.5 * (((c - g) / (c + g)) ** 2 + ((g - c * n * n) / (g + c * n * n)) ** 2)


def trowbridge(alpha):
    return f'<roughness type="trowbridge" name="roughness">{scalar("nu", alpha)}</roughness>'


def schlick_axf(f0, c):
    return f0 + (1.0 - f0) * (1.0 - c) ** 5


def axf_rough_albedo(c, rho, f0, alpha, masked, n=1000):
    """The directional albedo at the cosine c of an AxF material with a
    rough specular lobe: its diffuse colour times what the lobe leaves it,
    1 - S(c) (1 - F0), and the integral over the directions l above the
    surface of its specular value times l's cosine, F(h.l) D(h) cos(h) /
    (4 h.l), D the Beckmann distribution of roughness alpha or (masked) the
    Trowbridge-Reitz one with Smith's masking of both directions; by the
    midpoint rule (a few parts in 10^7 at n = 1000)."""
    e = np.array([0.0, -math.sqrt(max(0.0, 1.0 - c * c)), c])
    theta, phi = np.meshgrid((np.arange(n) + 0.5) * (math.pi / 2 / n), (np.arange(2 * n) + 0.5) * (math.pi / n),
                             indexing="ij")
    l = np.stack([np.sin(theta) * np.cos(phi), np.sin(theta) * np.sin(phi), np.cos(theta)], axis=-1)
    h = l + e
    h /= np.linalg.norm(h, axis=-1, keepdims=True)
    ch, hl = h[..., 2], np.clip((h * l).sum(axis=-1), 0.0, 1.0)
    t2 = (1.0 - ch * ch) / (ch * ch * alpha * alpha)
    if masked:
        d = 1.0 / (math.pi * alpha ** 2 * ch ** 4 * (1.0 + t2) ** 2)
        g1 = lambda z: 2.0 / (1.0 + np.sqrt(1.0 + alpha * alpha * (1.0 - z * z) / (z * z)))
        d = d * g1(c) * g1(l[..., 2])
    else:
        d = np.exp(-t2) / (math.pi * alpha ** 2 * ch ** 4)
    value = (f0 + (1.0 - f0) * (1.0 - hl) ** 5) * d * ch / (4.0 * hl)
    specular = float((value * np.sin(theta)).sum() * (math.pi / 2 / n) * (math.pi / n))
    return rho * (1.0 - schlick_axf(f0, c) * (1.0 - f0)) + specular


# With a flat specular lobe the AxF material reflects S(c) = F0 + (1 - F0)
# (1 - c)^5 of the light in the mirror direction besides its diffuse
# albedo, and its clearcoat the dielectric's reflectance on top; a rough
# lobe reflects the integral of its value. The tracers must agree on them:
# what a light path's vertex gives a pair of directions is what an eye
# path's gives them, and the density of a draw from either side is the one
# that side's draw has (a half vector below the surface is never drawn).
CASES.update({
    "axf diffuse 0.5, flat, F0 0": (lambda k: axf(k, 0.5, 0.0), 0, lambda c: 0.5 + schlick_axf(0.0, c)),
    "axf mirror, F0 1": (lambda k: axf(k, 0.0, 1.0), 0, lambda c: 1.0),
    "axf diffuse 0.4, clearcoat 1.5": (lambda k: axf(k, 0.4, 0.0, children=scalar("clearcoat-ior", 1.5)), 0,
                                       lambda c: 0.4 + schlick_axf(0.0, c) + dielectric_reflectance(1.5, c)),
    "axf diffuse 0.5, Beckmann 0.3, F0 0.5": (lambda k: axf(k, 0.5, 0.5, beckmann(0.3)), 0,
                                              lambda c: axf_rough_albedo(c, 0.5, 0.5, 0.3, False)),
    "axf Trowbridge-Reitz 0.3, F0 0.5": (lambda k: axf(k, 0.0, 0.5, trowbridge(0.3)), 0,
                                         lambda c: axf_rough_albedo(c, 0.0, 0.5, 0.3, True)),
    "axf Oren-Nayar 0.8, Beckmann 0.1, F0 0.04": (
        lambda k: axf(k, 0.8, 0.04, beckmann(0.1), **{"diffuse-model": "oren-nayar"}), 0, None),
})
for _name, (_shader, _tilts) in NORMAL_SHADERS.items():
    # A white mirror sends all it receives wherever its normal points
    # (above the surface). A white Lambertian about a normal tilted by TILT
    # sends its cosine lobe about that normal, less the part of the lobe
    # below the surface: (1 - cos TILT) / 2 of it.
    CASES[f"white mirror, {_name} normal shader"] = (
        functools.partial(lambda s, k: material(f"m{k}", mirror(1.0), s), _shader), 0, lambda c: 1.0)
    CASES[f"white Lambertian, {_name} normal shader"] = (
        functools.partial(lambda s, k: material(f"m{k}", lambert(1.0), s), _shader), 0,
        (lambda c: (1.0 + math.cos(math.radians(TILT))) / 2.0) if _tilts else None)
# Shared targets of the clones.
SHARED = material("lamb045", lambert(0.45)) + material("clone045", kind="clone", target="lamb045")

# Read by angle, by the path tracer only: they take the angle the path came
# from, which for a light path is the light's side.
ANGLE_CASES = {
    # The blend weight read at (light angle, view angle) / pi.
    "angular blend": (lambda k: material(f"m{k}", blend(
        f'<scalarshader type="angular" name="blend" angularscale="angle">{angular_ramp("image")}</scalarshader>')),
        lambda c: blended(ramp_at(view_angle(c) / math.pi))),
    # The same at (cosine of the light angle, cosine of the view angle)
    # (not at normal incidence, where y is 1 or the float just below).
    "angular blend, cosines": (lambda k: material(f"m{k}", blend(
        f'<scalarshader type="angular" name="blend" angularscale="cos">{angular_ramp("image")}</scalarshader>')),
        lambda c: None if c > 0.99 else blended(ramp_at(c))),
    # The albedo read at (half-vector angle, 1 - view angle) / (pi / 2) (not
    # at normal incidence, where y is 1, wrapped to row 0, or just below).
    "angletable Lambertian": (lambda k: material(f"m{k}", bsdf(
        "lambertian", f'<filtershader type="angletable" name="diffuse">{angular_ramp("image")}</filtershader>')),
        lambda c: None if c > 0.99 else ramp_at(1.0 - view_angle(c) / (math.pi / 2))),
}


# The null tile shows the sky, whose every sample reads 1 under both
# tracers, and the image is scaled by the count of all its samples: what the
# tile's mean reads beside 1 is how many samples the sequence put there
# against the tile's share of the image. That is the quasi-random sequence's
# error over a region, a few samples either way under both tracers, which
# falls faster than 1 / sqrt(N) (the bidirectional tracer's tile, some 10^4
# samples at 0.6 s, spreads 3.4e-4 over 20 seeds, where independent samples
# would spread 1e-2; 9e-5 at 3 s) and owes nothing to the moment of the stop
# (renderings that end on whole runs of the sequence spread as much). Over
# seeds it takes a few values on either side of the tile's share, no normal
# spread: five seeds that fell on one side read 1 + 7.6e-4 with a standard
# error of 4.4e-5. So the null tile is read per sample each pixel received
# (the weight-sum channel counts an estimate's light samples there: one
# under the bidirectional tracer, two under the path tracer, whose
# zero-valued connection sample shares its sky sample's entry), and reads
# what the null surface passes, 1 to the rounding of the float sums, not
# where the samples fell.
def per_received_sample(pixels, weights, label):
    """The tile's pixels, each over the estimates it received per estimate
    of the image's pixels (`weights`: the weight sums over the image's
    samples per pixel)."""
    assert weights.min() > 0.0, f"{label}: a pixel of the tile received no sample"
    entries = round(float(weights.mean()))
    assert entries >= 1 and abs(weights.mean() / entries - 1.0) < 0.05, \
        f"{label}: the tile's pixels received {weights.mean():.6g} light samples an estimate, no whole number"
    return pixels * entries / weights


@functools.lru_cache(maxsize=None)
def tiles(angle, tracer):
    names = list(CASES) + (list(ANGLE_CASES) if tracer == "path" else [])
    texts = [(CASES[n][0](k), CASES[n][1]) if n in CASES else (ANGLE_CASES[n][0](k), 0) for k, n in enumerate(names)]
    images, messages = renders(tile_document(texts, angle, tracer, SHARED), seeds=SEEDS[:5], seconds=0.6)

    def pixels(i, k, n):
        p = tile_pixels(images[i], k)
        if n != "null" or not images.weights:
            return p
        return per_received_sample(p, tile_pixels(images.weights[i], k), f"null at {angle} degrees")

    return {n: Reading([pixels(i, k, n) for i in range(len(images))], images.renderings)
            for k, n in enumerate(names)}, messages


@pytest.mark.parametrize("tracer", TRACERS)
@pytest.mark.parametrize("angle", ANGLES)
def test_tiles_render_cleanly(angle, tracer):
    expect_clean(tiles(angle, tracer)[1], f"tiles at {angle} degrees, {tracer}")


# The bidirectional readings of shading normals (whose light-path weights
# have a long tail) and of the ideal polarizers come, in the sanitizer
# build's dozen samples per pixel, with errors that the scatter of their
# pixels understates (many pixels share one value): there the path tracer
# checks them alone.
HEAVY_TAILED = {n for n in CASES if n.startswith(("white Lambertian,", "idealreflpolarizer"))}


@pytest.mark.parametrize("tracer", TRACERS)
@pytest.mark.parametrize("angle", ANGLES)
@pytest.mark.parametrize("case", list(CASES))
def test_reads_its_albedo_and_conserves_energy(case, angle, tracer):
    if sd.QUICK and tracer != "path" and case in HEAVY_TAILED:
        pytest.skip("checked by the path tracer in the quick mode")
    expect_albedo(tiles(angle, tracer)[0][case], CASES[case][2], angle, f"{case} at {angle} degrees, {tracer}")


@pytest.mark.parametrize("angle", ANGLES)
@pytest.mark.parametrize("case", list(ANGLE_CASES))
def test_reads_its_albedo_by_angle(case, angle):
    expect_albedo(tiles(angle, "path")[0][case], ANGLE_CASES[case][1], angle, f"{case} at {angle} degrees")


# A failed reading's message lists each rendering's seed, samples per pixel
# and seconds. (The null tile is read per sample it received, above.)
@pytest.mark.parametrize("angle", ANGLES)
@pytest.mark.parametrize("case", [c for c in CASES if not (sd.QUICK and c in HEAVY_TAILED)])
def test_tracers_agree(case, angle):
    expect_agreement(tiles(angle, "bidirectional")[0][case].measurement, tiles(angle, "path")[0][case].measurement)


# --- a clone is a surface of its own -----------------------------------------------------------

BAND = 7.8e-7 - 3.8e-7  # the rendered band: a flat spectral radiance of 1 / BAND is a band radiance of 1


def test_clone_emits_as_its_source_and_is_measured_on_its_own_surfaces():
    """A clone of an emitting material glows as its source does; a light map
    over the clone measures the surfaces that use the clone (under the sky:
    pi), not those of the source (under a black roof: nothing)."""
    source = sd.black_emitter("s", sd.uniform_spectrum("base", 1.0 / BAND)) + material("c", kind="clone", target="s")
    roof = (material("roof", bsdf("black")) + mesh("roof", [(-100, -100, -4.9), (100, -100, -4.9), (100, 100, -4.9),
                                                            (-100, 100, -4.9)], [(0, 1, 2, 0), (0, 2, 3, 0)],
                                                   [(0, 0, -1)]) + instance("roof", "roof"))
    body = (source + roof + uv_quad("a", -0.5, -0.5, 1.0, 1.0) + instance("a", "c") +
            uv_quad("b", -0.5, -0.5, 1.0, 1.0) + sd.instance("b", material="s", translate=(0, 0, -5)))
    # A box filter, so that each pixel is the mean of its own samples. At
    # the few thousand samples a pixel gets in the sanitizer build, one
    # sample more or less in a pixel than it was counted for moves its
    # reading by 1e-4.
    cam = ('<instrument type="orthocam" name="cam" pos="0 0 5" forwards="0 0 -1" up="0 1 0" width="0.5" '
           'height="0.5" xresolution="4" yresolution="4" pixelfilter="box"><sensor type="energy" name="sensor"/>'
           '</instrument>')
    glow = sd.render(setup_document(body, cam, 4, "path").replace(FURNACE, BLACK_SKY), 4).pixels(RADIANCE)
    assert np.allclose(glow[:, :, 0], 1.0, rtol=1e-3), glow[:, :, 0]
    for receptor, expected in (("c", math.pi), ("s", 0.0)):
        lightmap = (f'<instrument type="lightmap" name="cam" material="{receptor}" pixelfilter="box">'
                    '<sensor type="energy" name="sensor"/></instrument>')
        doc = setup_document(body, lightmap, 4, "path")
        irradiance = sd.render(doc, sd.spp(64)).pixels(gable.Raw.quantity.SensorIrradiance)[:, :, 0]
        assert abs(float(irradiance.mean()) - expected) <= (0.03 if sd.QUICK else 0.01) * math.pi, (receptor,
                                                                                                    irradiance)


# --- a double-sided ceiling between two planes -----------------------------------------------


@functools.lru_cache(maxsize=None)
def ceiling_reading(ceiling, tracer):
    """What an orthographic camera between two wide planes 1 m apart sees of
    the upper one, which faces down, under a black sky: the floor emits a
    band radiance of 1 and reflects half of what it receives, the ceiling
    is `ceiling` (a material named "ceiling"), and the light goes back and
    forth between them."""
    floor = sd.lambertian("floor", 0.5, emission=sd.uniform_spectrum("base", 1.0 / BAND))
    body = (floor + ceiling + square("f", 0.0, 60.0) + instance("f", "floor") + square("c", 1.0, 60.0, up=False) +
            instance("c", "ceiling"))
    cam = ('<instrument type="orthocam" name="cam" pos="0 0 0.5" forwards="0 0 1" up="0 1 0" width="1" height="1" '
           'xresolution="4" yresolution="4" pixelfilter="box"><sensor type="energy" name="sensor"/></instrument>')
    doc = setup_document(body, cam, 4, tracer).replace(FURNACE, BLACK_SKY).encode()
    return Measurement([float(render(doc, seed).pixels(RADIANCE)[:, :, 0].mean()) for seed in SEEDS])


@pytest.mark.parametrize("tracer", TRACERS)
def test_a_double_sided_ceiling_passes_light_back_and_forth_as_its_face_does(tracer):
    """A double-sided ceiling whose face towards the floor is a Lambertian of
    albedo 0.5 (and whose other face is black) reads what a plain such
    ceiling reads, about 0.5 / (1 - 0.5 * 0.5) of the floor's radiance, the
    light it sends down and gets back again included."""
    plain = ceiling_reading(material("ceiling", lambert(0.5)), tracer)
    assert plain.mean == pytest.approx(2.0 / 3.0, rel=2e-3)
    double = ceiling_reading(material("ceiling", material("material_f", lambert(0.5)) +
                                      material("material_b", bsdf("black")), kind="doublesided"), tracer)
    expect_agreement(double, plain)


# --- where a tilted mirror looks ----------------------------------------------------

# Lamps 10 m overhead facing down, as seen from the origin: one straight up
# (within 5 degrees), one at 15 to 25 degrees towards -x (where a mirror
# whose normal leans TILT towards -x sends a ray coming straight down) of
# twice its radiance, and one as far towards +x of half its radiance.
LAMP_HEIGHT = 10.0
LAMPS = {"up": (-5.0, 5.0, 0.5), "towards -x": (-25.0, -15.0, 1.0), "towards +x": (15.0, 25.0, 0.25)}


def lamps():
    text = ""
    for k, (lo, hi, radiance) in enumerate(LAMPS.values()):
        x0, x1 = (LAMP_HEIGHT * math.tan(math.radians(a)) for a in (lo, hi))
        corners = [(x0, -3, LAMP_HEIGHT), (x0, 3, LAMP_HEIGHT), (x1, 3, LAMP_HEIGHT), (x1, -3, LAMP_HEIGHT)]
        text += (sd.black_emitter(f"lamp{k}", sd.uniform_spectrum("base", radiance)) + sd.quad(f"lamp{k}", corners) +
                 sd.instance(f"lamp{k}", material=f"lamp{k}"))
    return text


@functools.lru_cache(maxsize=None)
def mirror_reading(shader):
    """The mean radiance a white mirror tile 1 m across about the origin,
    with the normal shader (or none), sends straight up over its middle
    half, under the lamps and a black sky."""
    body = (lamps() + material("mirror", mirror(1.0), shader) + uv_quad("tile", -0.5, -0.5, 1.0, 1.0) +
            instance("tile", "mirror"))
    cam = ('<instrument type="orthocam" name="cam" pos="0 0 5" forwards="0 0 -1" up="0 1 0" width="0.5" '
           'height="0.5" xresolution="4" yresolution="4"><sensor type="energy" name="sensor"/></instrument>')
    doc = setup_document(body, cam, 4, "path").replace(FURNACE, BLACK_SKY)
    return float(sd.render(doc, sd.spp(64)).pixels(RADIANCE)[:, :, 0].mean())


@pytest.mark.parametrize("name", [n for n, (_, tilts) in NORMAL_SHADERS.items() if tilts])
def test_a_tilted_normal_turns_the_mirror_direction(name):
    """Every ray a mirror sends straight up from a plain tile meets the lamp
    overhead; one whose normal leans TILT towards -x meets the lamp there
    instead, twice as bright (the lamp on the other side is half as
    bright, and between the lamps the sky is black)."""
    straight = mirror_reading("")
    assert straight > 0.0
    assert mirror_reading(NORMAL_SHADERS[name][0]) == pytest.approx(2.0 * straight, rel=1e-3)


@pytest.mark.parametrize("name", [n for n, (_, tilts) in NORMAL_SHADERS.items() if not tilts and n != "test"])
def test_an_untilted_normal_keeps_the_mirror_direction(name):
    """A blend or switch that comes out at the unperturbed normal sends the
    mirror's rays straight up, to the lamp overhead, as a plain tile."""
    assert mirror_reading(NORMAL_SHADERS[name][0]) == pytest.approx(mirror_reading(""), rel=1e-3)


def test_a_steeper_height_map_leans_further():
    """Twice the slope of the height map (zscale) sends the mirror's rays
    past the lamp at -x, into the black sky; the opposite slope to the lamp
    at +x."""
    steep = normal_shader("heightmap", height_ramp(), zscale=2 * SLOPE / RAMP)
    assert mirror_reading(steep) == 0.0
    falling = normal_shader("heightmap", height_ramp(), zscale=-SLOPE / RAMP)
    assert mirror_reading(falling) == pytest.approx(0.5 * mirror_reading(""), rel=1e-3)


# --- instances drawn at random ------------------------------------------------------------


def test_random_shader_spreads_uniformly_over_instances():
    """The random scalar shader draws one number in [0, 1) per instance and
    seed: a blend between two Lambertian albedos by it reads, over many
    tiles, the middle albedo within the spread of a uniform variable; a
    tile reads alike everywhere, and two seeds differ."""
    n = 36
    means = {}
    for seed in (7, 8):
        texts = [(material(f"m{k}", blend(f'<scalarshader type="random" name="blend" seed="{seed}"/>')), 0)
                 for k in range(n)]
        image = sd.render(tile_document(texts, 0, "path"), sd.spp(64)).pixels(RADIANCE)[:, :, 0]
        v = np.array([(A_HI - tile_pixels(image, k).mean()) / (A_HI - A_LO) for k in range(n)])
        # The blend draws one of its two members by the weight: a tile's
        # mean keeps some noise.
        assert np.all((v >= -0.02) & (v < 1.02)), v
        assert len(np.unique(np.round(v, 5))) > n // 2, v
        assert abs(v.mean() - 0.5) <= 4.0 * math.sqrt(1.0 / 12.0 / n), v
        means[seed] = v
    assert not np.allclose(means[7], means[8])


# --- Gegenbauer phase function ----------------------------------------------------------------


def gegenbauer(density, g, alpha):
    return (f'<scattering type="gegenbauerspectral" name="scattering">{sd.uniform_spectrum("density", density)}'
            f'{sd.uniform_spectrum("gGen", g)}{sd.uniform_spectrum("alpha", alpha)}</scattering>')


# name: (g, alpha, tracers)
GEGENBAUER = {"g 0.5, alpha 0.5": (0.5, 0.5, TRACERS), "g 0.8, alpha 1.5": (0.8, 1.5, ("bidirectional",)),
              "g -0.4, alpha -0.3": (-0.4, -0.3, ("path",))}


@pytest.mark.parametrize("case,tracer", [(c, t) for c, v in GEGENBAUER.items() for t in v[2]])
def test_gegenbauer_medium_in_a_furnace_reads_the_sky(case, tracer):
    """A sphere of a medium that scatters by the Gegenbauer phase function
    and absorbs nothing, index-matched: what enters leaves, the sky's
    radiance 1 is all one sees."""
    from test_media import ball, medium
    from test_optics import document, looking_down, measure_channels
    g, alpha, _ = GEGENBAUER[case]
    scene = document(ball(1.0, medium("m", scattering=gegenbauer(3.0, g, alpha))), looking_down(0), tracer)
    seeds = SEEDS[:3] if sd.QUICK else SEEDS
    expect_physical(measure_channels(scene, seeds=seeds)[0], 1.0)


# --- a ground that shows the environment map's ground ------------------------------------------


def ground_map(folder):
    """An environment map whose lower rows (more than 18 degrees below the
    horizon, bilinearly) are 0.25 and upper rows 1."""
    path = folder / "ground.hdr"
    rows = [[(1.0,) * 3] * 8] * 3 + [[(0.25,) * 3] * 8] * 3  # top row first
    sd.write_hdr(path, rows)
    return (f'<environment type="envmap" name="sky" normalize="avgrad" value="1">{sd.file_image(path)}'
            f'{sd.uniform_spectrum("base", 1.0)}</environment>')


@pytest.mark.parametrize("angle,tracer,kind", [(a, "path", "envmapground") for a in ANGLES] +
                         [(60, "bidirectional", "envmapground"), (0, "path", "envgroundmatte")])
def test_envmapground_ground_reads_as_the_map_behind_it(angle, tracer, kind, tmp_path):
    """A Lambertian ground coloured by the environment map's ground, lit by
    the map's upper half: pi times the map's radiance towards the ground
    over the irradiance of the upper half as its albedo, it sends back that
    radiance, and reads as the map seen where no ground is (also under the
    shader's older name, "envgroundmatte")."""
    ground = material("m0", bsdf("lambertian", f'<filtershader type="{kind}" name="diffuse"/>'))
    doc = tile_document([(ground, 0)], angle, tracer).replace(FURNACE, ground_map(tmp_path))
    images = [render(doc, seed, min_spp=32).pixels(RADIANCE)[:, :, 0].astype(np.float64) for seed in SEEDS[:4]]
    tile, beside = Reading([tile_pixels(i, 0) for i in images]), Reading([tile_pixels(i, 1) for i in images])
    assert np.all(np.isfinite(tile.pixels)) and beside.measurement.mean > 0.0
    # The shader's irradiance is an estimate of 2^20 samples: a floor of
    # 0.3 % under the spread of the renderings.
    expect_agreement(tile.measurement, beside.measurement, relative_floor=3e-3)


# --- a picture in the document; the instrument no rendering uses ------------------------------


def test_embedded_picture_reads_as_the_same_file(tmp_path):
    """A PNG kept in the document (its bytes as hexadecimal text) colours a
    floor as the same file named by path does."""
    from test_textures import TEXELS, luminance, picture
    path = tmp_path / "texels.png"
    picture("png8", TEXELS, path)
    embedded = tmp_path / "embedded.png"
    embedded.write_bytes(path.read_bytes())
    by_file = luminance(path, samples=64)
    real_file_image = sd.file_image
    try:
        sd.file_image = lambda p: f'<image type="embedded" name="image">{p.read_bytes().hex()}</image>'
        inline = luminance(embedded, samples=64)
    finally:
        sd.file_image = real_file_image
    assert np.allclose(inline, by_file, rtol=0.05 if sd.QUICK else 0.02), (inline, by_file)


def test_default_raw_instrument_refuses_to_render():
    """The instrument a result carries when it was made without one reads
    textures only: a setup that renders through it stops with a message."""
    cam = '<instrument type="defaultrawinstrument" name="cam"><sensor type="energy" name="sensor"/></instrument>'
    doc = setup_document(material("m", lambert(1.0)) + uv_quad("tile", -0.5, -0.5, 1.0, 1.0) + instance("tile", "m"),
                         cam, 4, "path")
    with pytest.raises(sd.RenderFailed, match="DefaultRawInstrument"):
        sd.render(doc, 1)


# --- a reflecting polarizer under an analyser ------------------------------------------------


def reflecting(value, extra=""):
    """A reflecting polarizer sheet at z = 0 under the transmitting sheets."""
    from transportcheck import square
    return (f'<material type="idealreflpolarizer" name="r" value="{value}"{extra}/>' + square("r", 0.0, 100.0) +
            instance("r", "r"))


# The sky's unpolarised light of radiance 1 passes the transmitting sheet
# at z = 0.1 on its way down and again on its way up, and the reflecting
# sheet between: a sheet at psi to the light's polarisation passes
# cos^2 psi of it, a half-wave plate at alpha turns it by 2 alpha.
REFLECTED_STACKS = {
    "polarizers parallel": (reflecting("linearHorizontalPolarizer"), "linearHorizontalPolarizer", "", 0.5),
    "polarizers crossed": (reflecting("linearVerticalPolarizer"), "linearHorizontalPolarizer", "", 0.0),
    "Malus at 30 degrees, twice": (reflecting("linearHorizontalPolarizer"), "linearRotatedPolarizer", ' theta="30"',
                                   0.5 * math.cos(math.radians(30)) ** 4),
    "half-wave plate at 22.5": (reflecting("HWPRotatedPolarizer", ' theta="22.5"'), "linearHorizontalPolarizer", "",
                                0.25),
    "half-wave plate at 45": (reflecting("HWPRotatedPolarizer", ' theta="45"'), "linearHorizontalPolarizer", "", 0.0),
    # A mirror keeps the direction of linear polarisation: light through an
    # analyser passes it again, seen straight or obliquely (its axis, in the
    # plane, seen across either ray, is the other's mirror image).
    "mirror under an analyser at 45": (reflecting("factor", ' F="1"'), "linearRotatedPolarizer", ' theta="45"', 0.5),
    "mirror under an analyser at 45, seen at 30 degrees": (reflecting("factor", ' F="1"'), "linearRotatedPolarizer",
                                                          ' theta="45"', 0.5, 30),
}


# The bidirectional tracer on the stacks that pass light and on a dark one.
STACK_PAIRS = [(k, "path") for k in REFLECTED_STACKS] + [(k, "bidirectional") for k in (
    "polarizers crossed", "Malus at 30 degrees, twice", "half-wave plate at 22.5",
    "mirror under an analyser at 45, seen at 30 degrees")]


@pytest.mark.parametrize("stack,tracer", STACK_PAIRS)
def test_reflecting_polarizer_under_an_analyser_follows_the_stokes_algebra(stack, tracer):
    """Seen from straight above (or at the angle given): every path carries
    the same weight, so one short rendering gives the value up to float
    rounding."""
    from test_optics import document, ideal, looking_down
    sheet, analyser, extra, expected, *angle = REFLECTED_STACKS[stack]
    doc = document(sheet + ideal("t", 0.1, analyser, extra), looking_down(angle[0] if angle else 0), tracer)
    result = sd.render(doc, sd.spp(64), time_limit=60.0)
    assert float(result.pixels(RADIANCE).mean()) == pytest.approx(expected, abs=1e-4)
