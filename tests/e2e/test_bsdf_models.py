"""The analytic BSDF models beyond their default settings, each in the
furnace (a uniform sky of radiance 1) against a closed form where the model
has one: what a tile of the BSDF sends back of the sky toward the camera is
its directional albedo at that angle, never above 1 for a model that keeps
energy, and the path and bidirectional tracers (which sample and evaluate
the BSDF differently) read the same.

Closed forms:
- Oren-Nayar seen along the normal: rho A + rho^2 D (the direct and the
  interreflection term; the others vanish there), A and D of the roughness.
- A microfacet mirror of reflectance 1 seen along the normal, whose light
  leaving below the surface is lost (rereflections off): the share of half
  vectors within 45 degrees of the normal, 1 - cos(45)^(n + 1) for the
  cosine-power (Ashikhmin-Shirley) distribution of exponent n, the weighted
  mean of those for a mixture, 1 - exp(-1 / alpha^2) for Beckmann's of
  roughness alpha, 1/2 for half vectors of density cos / pi, the integral
  of a tabulated density over the cosines above cos(45); for Ward's (Beckmann) distribution that share
  weighted by the Smith masking of the reflected direction, integrated here.
  With rereflections on, the unmasked distributions lose nothing.
- A diffuse base of albedo rho under a smooth clear coat of index n: the
  coat's Fresnel reflectance F plus (1 - F) rho (1 - Fi) / (1 - rho Fi), Fi
  the coat's mean inner reflectance of diffuse light; a glossy coat over a
  black base reads F; a coat of index 1 is no coat.
- A blend of BSDFs reads the weighted mean of their albedos; a double-sided
  BSDF reads its back BSDF from behind.
- A fluorescent diffuser of substrate albedo d whose substance absorbs a
  share a(lambda) at concentration c and emits again the yield Q of what it
  absorbs, whatever the shape of its emission: <(1 - c a) d> + Q c <a>, the
  means over the rendered band; a white substrate with a yield of 1 loses
  nothing, as blue light absorbed and emitted as red.

Parameters out of range either act as their nearest sound value (a
negative Oren-Nayar or Ward roughness, cosine-power exponents below -1, a
car paint layer of negative thickness, a fluorescent yield above 1 or below
0, which is named in a warning), checked as above, or fail the rendering
with a message that names them."""

import functools
import math
import re

import pytest

import scenedoc as sd
from lyric import gable
import test_bsdfs as tb
from transportcheck import expect_agreement

ANGLES = (0, 60)
TRACERS = tb.TRACERS


# --- closed forms -----------------------------------------------------------


def fresnel(c, n):
    """The unpolarised Fresnel reflectance at cosine c of light arriving
    from a medium of index 1 onto one of index n (n < 1: from inside)."""
    s2 = (1.0 - c * c) / (n * n)
    if s2 >= 1.0:
        return 1.0
    t = math.sqrt(1.0 - s2)
    rs = ((c - n * t) / (c + n * t)) ** 2
    rp = ((n * c - t) / (n * c + t)) ** 2
    return 0.5 * (rs + rp)


def hemispherical(f, steps=20000):
    """The cosine-weighted mean over the hemisphere of f(cosine)."""
    return sum(f((k + 0.5) / steps) * 2.0 * (k + 0.5) / steps for k in range(steps)) / steps


def coated(rho, n):
    """The directional albedo (a function of the cosine) of a Lambertian
    base under a smooth coat of index n without absorption."""
    inner = 1.0 - (1.0 - hemispherical(lambda c: fresnel(c, n))) / (n * n)
    return lambda c: fresnel(c, n) + (1.0 - fresnel(c, n)) * rho * (1.0 - inner) / (1.0 - rho * inner)


def oren_nayar_normal(rho, sigma):
    """Seen along the normal, rho A + rho^2 D (roughness above 1 acts as 1,
    below 0 as 0)."""
    s2 = min(max(sigma, 0.0), 1.0) ** 2
    a = 1.0 - 0.5 * s2 / (s2 + 0.33)
    d = 0.17 * s2 / (s2 + 0.13)
    return rho * a + rho * rho * d


def at_normal(value):
    return lambda c: value if c == 1.0 else None


def cosine_power_kept(n):
    """Half vectors of density (n + 1)/(2 pi) cos^n within 45 degrees."""
    return 1.0 - math.sqrt(0.5) ** (n + 1)


def beckmann_kept(alpha):
    """Beckmann half vectors (tan^2 = -alpha^2 ln u) within 45 degrees."""
    return 1.0 - math.exp(-1.0 / alpha ** 2)


def isotable_kept(rows):
    """Half vectors within 45 degrees of a table of densities linear in the
    cosine between its points: (0, 0) below the table, the first row's
    density up to the normal."""
    points = sorted([(math.cos(math.radians(a)), p) for a, p in rows])
    if points[0][0] > 0.0:
        points.insert(0, (0.0, 0.0))
    if points[-1][0] < 1.0:
        points.append((1.0, points[-1][1]))

    def integral(lo):
        total = 0.0
        for (x0, p0), (x1, p1) in zip(points, points[1:]):
            a, b = max(x0, lo), x1
            if b > a:
                pa = p0 + (p1 - p0) * (a - x0) / (x1 - x0)
                total += 0.5 * (pa + p1) * (b - a)
        return total

    return integral(math.sqrt(0.5)) / integral(0.0)


def ward_kept(alpha, steps=20000):
    """Seen along the normal, Beckmann half vectors (tan^2 = -alpha^2 ln u
    for u uniform) within 45 degrees, weighted by Smith's masking of the
    reflected direction at twice their angle."""
    u0 = math.exp(-1.0 / alpha ** 2)
    total = 0.0
    for k in range(steps):
        u = u0 + (1.0 - u0) * (k + 0.5) / steps
        theta = 2.0 * math.atan(alpha * math.sqrt(-math.log(u)))
        t = math.tan(theta)
        if t <= 0.0:
            total += 1.0
            continue
        a = 1.0 / (alpha * t)
        total += 2.0 / (1.0 + math.erf(a) + math.exp(-a * a) / (a * math.sqrt(math.pi)))
    return total * (1.0 - u0) / steps


# --- BSDF elements -------------------------------------------------------------


def cosine_power(nu, nv=None, name="roughness"):
    nv = nu if nv is None else nv
    return (f'<roughness type="ashikhminshirley" name="{name}">{tb.scalar("nu", nu)}{tb.scalar("nv", nv)}'
            '</roughness>')


def beckmann(alpha, name="roughness"):
    return f'<roughness type="beckmann" name="{name}">{tb.scalar("roughness", alpha)}</roughness>'


COSINE = '<roughness type="cosine" name="roughness"/>'


def trowbridge(nu, nv=None, name="roughness"):
    second = tb.scalar("nv", nv) if nv is not None else ""
    return f'<roughness type="trowbridge" name="{name}">{tb.scalar("nu", nu)}{second}</roughness>'


def isotable(rows, name="roughness"):
    """A tabulated distribution of (angle in degrees, relative density)
    rows."""
    cells = "".join(f'<row angle="{a}" pdf="{p}"/>' for a, p in rows)
    return f'<roughness type="isotable" name="{name}"><param name="distribution" type="list">{cells}</param></roughness>'


def ward(nu, nv=None, name="roughness"):
    second = tb.scalar("nv", nv) if nv is not None else ""
    return f'<roughness type="ward" name="{name}">{tb.scalar("nu", nu)}{second}</roughness>'


def density_map(width, height, values, zscale=None):
    """A roughness of a picture of microfacet-normal densities: rows from
    grazing (listed first) to the normal, columns over the azimuth."""
    scale = tb.scalar("zscale", zscale) if zscale is not None else ""
    return f'<roughness type="map" name="roughness">{tb.mono32f("map", width, height, values)}{scale}</roughness>'


def mix(*weighted):
    """A mix roughness of (roughness element, weight) pairs, each element
    named roughness<k>."""
    children = "".join(r.replace('name="roughness"', f'name="roughness{k}"', 1) for k, (r, _) in enumerate(weighted))
    rows = "".join(f'<row name="roughness{k}" weight="{w}"/>' for k, (_, w) in enumerate(weighted))
    return f'<roughness type="mix" name="roughness">{children}<param name="weights" type="list">{rows}</param></roughness>'


def white_mirror(roughness, rereflections=True, rotation=None, name="bsdf"):
    """A reflector of reflectance 1 with a microfacet roughness."""
    turn = tb.scalar("tsrotation", rotation) if rotation is not None else ""
    return tb.bsdf("reflective", tb.simple_law(1.0) + roughness + turn, name,
                   rereflections="true" if rereflections else "false")


def oren_nayar(rho, sigma, name="bsdf"):
    return tb.bsdf("oren_nayar", tb.const("diffuse", rho) + tb.scalar("sigma", sigma), name)


def glossy(rho, roughness, ior=1.52, sigma=None, name="bsdf"):
    base = tb.scalar("sigma", sigma) if sigma is not None else ""
    return tb.bsdf("glossy", tb.const("diffuse", rho) + roughness + base, name, ior=ior)


FLAT = '<roughness type="flat" name="roughness"/>'


def coated_diffuse(rho, n=None):
    coat = ('<dielectricfunc type="na" name="dielectricfunc">' + tb.uniform("n", n) + tb.uniform("a", 0) +
            "</dielectricfunc>") if n is not None else ""
    return tb.bsdf("coateddiffuse", '<filtershader type="uniform" name="diffuse">' + tb.uniform("spectrum", rho) +
                   "</filtershader>" + coat)


def blend(value, *members):
    named = "".join(m.replace('name="bsdf"', f'name="bsdf{k + 1}"', 1) for k, m in enumerate(members))
    return tb.bsdf("blend", named + tb.scalar("blend", value))


def velvet(rho, sigma=None, **attrs):
    width = tb.scalar("sigma", sigma) if sigma is not None else ""
    return tb.bsdf("velvet", tb.const("diffuse", rho) + width, **attrs)


def carpaint(children="", **attrs):
    return tb.bsdf("carpaint", children, **attrs)


def colour(name, value):
    return f'<filtershader type="uniform" name="{name}">{tb.uniform("spectrum", value)}</filtershader>'


def lossless(c):
    return 1.0


# A substance that absorbs blue light (a share of 0.8 from 400 to 500 nm, 0.2
# over the band rendered, 380 to 780 nm) and emits red (600 to 700 nm).
BLUE_ABSORBED = 0.8 * 1e-7 / 4e-7
FLUO_SPECTRA = ('<spectrum type="square" name="absorption" min="4e-7" max="5e-7" top="0.8"/>'
                '<spectrum type="square" name="emission" min="6e-7" max="7e-7" top="1"/>')


def fluo_lambertian(d, yield_):
    return tb.bsdf("fluo_lambertian", FLUO_SPECTRA + tb.uniform("diffusion", d), quantumYield=yield_,
                   concentrationParameter=1)


def fluo_albedo(d, yield_):
    """The albedo of the fluorescent diffuser above, the yield taken into
    [0, 1]."""
    q = min(max(yield_, 0.0), 1.0)
    return lambda c: (1.0 - BLUE_ABSORBED) * d + q * BLUE_ABSORBED


# name: (BSDF element, directional albedo as a function of the cosine of
# incidence: None where the model has no closed form there)
CASES = {
    # Oren-Nayar: the values along the normal; roughness above 1 acts as 1
    # and below 0 gives Lambert's law.
    "oren_nayar sigma 0.5": (oren_nayar(1.0, 0.5), at_normal(oren_nayar_normal(1.0, 0.5))),
    "oren_nayar sigma 0.3 rho 0.6": (oren_nayar(0.6, 0.3), at_normal(oren_nayar_normal(0.6, 0.3))),
    "oren_nayar sigma 1": (oren_nayar(1.0, 1.0), at_normal(oren_nayar_normal(1.0, 1.0))),
    "oren_nayar sigma 2": (oren_nayar(1.0, 2.0), at_normal(oren_nayar_normal(1.0, 1.0))),
    "oren_nayar sigma -0.5": (oren_nayar(0.6, -0.5), lambda c: 0.6),
    # Microfacet mirrors of reflectance 1.
    "ashikhminshirley n 10": (white_mirror(cosine_power(10)), lossless),
    "ashikhminshirley n 10 no rereflections": (white_mirror(cosine_power(10), False),
                                               at_normal(cosine_power_kept(10))),
    "ashikhminshirley anisotropic": (white_mirror(cosine_power(5, 60), rotation=0.1), lossless),
    "ashikhminshirley anisotropic no rereflections": (white_mirror(cosine_power(5, 60), False, 0.1), None),
    # Exponents below -1: the lobe of their absolute values; from -1 to 0
    # the lobe of the signed ones, sampled as it is.
    "ashikhminshirley exponents -5": (white_mirror(cosine_power(-5)), lossless),
    "ashikhminshirley exponent -0.5 no rereflections": (white_mirror(cosine_power(-0.5), False),
                                                        at_normal(cosine_power_kept(-0.5))),
    "ashikhminshirley exponents -0.5 and 10": (white_mirror(cosine_power(-0.5, 10), rotation=0.1), None),
    # A negative Ward roughness acts as the least (1e-4): a mirror.
    "ward -0.2": (white_mirror(ward(-0.2)), lossless),
    "ward 0.3": (white_mirror(ward(0.3)), None),
    "ward 0.5 no rereflections": (white_mirror(ward(0.5), False), at_normal(ward_kept(0.5))),
    "ward anisotropic": (white_mirror(ward(0.15, 0.5), rotation=0.2), None),
    "mix": (white_mirror(mix((cosine_power(4), 1.0), (cosine_power(100), 3.0))), lossless),
    "mix no rereflections": (white_mirror(mix((cosine_power(4), 1.0), (cosine_power(100), 3.0)), False),
                             at_normal((cosine_power_kept(4) + 3.0 * cosine_power_kept(100)) / 4.0)),
    "mix with ward": (white_mirror(mix((cosine_power(8), 1.0), (ward(0.4), 1.0))), None),
    # Beckmann, cosine and tabulated distributions carry no masking: lossless
    # with rereflections; without, seen along the normal, the share of half
    # vectors within 45 degrees.
    "beckmann 0.3": (white_mirror(beckmann(0.3)), lossless),
    "beckmann 0.6 no rereflections": (white_mirror(beckmann(0.6), False), at_normal(beckmann_kept(0.6))),
    "beckmann 0": (white_mirror(beckmann(0.0)), lossless),
    "cosine": (white_mirror(COSINE), lossless),
    "cosine no rereflections": (white_mirror(COSINE, False), at_normal(0.5)),
    "phong 20 no rereflections": (white_mirror(tb.phong_roughness(20), False), at_normal(cosine_power_kept(20))),
    "isotable uniform in cosine no rereflections": (white_mirror(isotable([(0, 1), (90, 1)]), False),
                                                    at_normal(isotable_kept([(0, 1), (90, 1)]))),
    "isotable plateau": (white_mirror(isotable([(30, 2)])), lossless),
    "isotable plateau no rereflections": (white_mirror(isotable([(30, 2)]), False),
                                          at_normal(isotable_kept([(30, 2)]))),
    "isotable four rows no rereflections": (white_mirror(isotable([(0, 5), (20, 3), (45, 0.5), (70, 1)]), False),
                                            at_normal(isotable_kept([(0, 5), (20, 3), (45, 0.5), (70, 1)]))),
    # A picture of densities per solid angle, linear in the cosine between
    # its rows, describes the microsurface an isotable of those rows does.
    "map uniform": (white_mirror(density_map(1, 1, [1.0])), lossless),
    "map uniform no rereflections": (white_mirror(density_map(1, 1, [1.0]), False),
                                     at_normal(isotable_kept([(0, 1), (90, 1)]))),
    "map rising to the normal no rereflections": (white_mirror(density_map(1, 2, [0.0, 1.0]), False),
                                                  at_normal(isotable_kept([(0, 1), (90, 0)]))),
    "map anisotropic": (white_mirror(density_map(3, 3, [0.2, 1.0, 0.5, 1.0, 2.0, 0.3, 2.0, 4.0, 1.0])), lossless),
    "map flattened by zscale 0": (white_mirror(density_map(1, 2, [1.0, 0.2], zscale=0.0), False), lossless),
    "mix of isotable and beckmann": (white_mirror(mix((isotable([(10, 1), (60, 0.2)]), 1.0), (beckmann(0.2), 2.0))),
                                     lossless),
    # Trowbridge-Reitz carries Smith's masking: no closed form here.
    "trowbridge 0.3": (white_mirror(trowbridge(0.3)), None),
    "trowbridge anisotropic": (white_mirror(trowbridge(0.1, 0.4), rotation=0.3), None),
    # Glossy: a coat over a diffuse base.
    "glossy mirror coat over black": (glossy(0.0, FLAT), lambda c: fresnel(c, 1.52)),
    "glossy mirror coat over white": (glossy(1.0, FLAT), None),
    "glossy ward coat over white": (glossy(1.0, ward(0.2)), None),
    "glossy cosine-power coat over oren_nayar": (glossy(0.8, cosine_power(30), sigma=0.4), None),
    "glossy coat of index 1": (glossy(0.6, ward(0.2), ior=1.0), lambda c: 0.6),
    "glossy coat of index 1 over oren_nayar": (glossy(1.0, FLAT, ior=1.0, sigma=0.5),
                                               at_normal(oren_nayar_normal(1.0, 0.5))),
    # Coated diffuse: the coat's index by default (1.52) and given.
    "coateddiffuse 0.8": (coated_diffuse(0.8), coated(0.8, 1.52)),
    "coateddiffuse 0.3 n 2": (coated_diffuse(0.3, 2.0), coated(0.3, 2.0)),
    "coateddiffuse black": (coated_diffuse(0.0), lambda c: fresnel(c, 1.52)),
    # A Phong lobe of exponent below -1 is that of its absolute value.
    "phong exponent -3": (tb.bsdf("phong", tb.const("diffuse", 0.5) + tb.const("specular", 1.0) +
                                  tb.scalar("exponent", -3), ior=1.5), None),
    # Velvet and car paint: no closed form.
    "velvet narrow": (velvet(1.0, 0.3), None),
    "velvet wide, full rebounce": (velvet(1.0, 3.0, rebounce=1, spread=1), None),
    "carpaint white": (carpaint(colour("pigment", 1.0) + colour("particle", 1.0)), None),
    "carpaint dyed": (carpaint(colour("dye", 2.0) + colour("particle", 0.7), ior=1.6, particledisalignment=1.5),
                      None),
    # A layer of negative thickness acts as none.
    "carpaint of negative thickness": (carpaint(tb.scalar("diffusionthickness", -1)), None),
    # Fluorescence: blue light absorbed and emitted again as red; a yield
    # above 1 acts as 1 (with a warning), never emitting more than is taken.
    "fluo_lambertian blue to red, yield 1": (fluo_lambertian(1.0, 1), fluo_albedo(1.0, 1)),
    "fluo_lambertian blue to red, yield 0.6": (fluo_lambertian(0.8, 0.6), fluo_albedo(0.8, 0.6)),
    "fluo_lambertian yield 1.5": (fluo_lambertian(1.0, 1.5), fluo_albedo(1.0, 1.5)),
    "fluo_oren_nayar smooth, yield 2": (tb.bsdf("fluo_oren_nayar", FLUO_SPECTRA + tb.const("diffuse", 1.0) +
                                                tb.scalar("sigma", 0), quantumYield=2), fluo_albedo(1.0, 2)),
    # Blends.
    "blend of three": (blend(0.75, tb.lambert(0.2), tb.lambert(0.5), tb.lambert(0.9)), lambda c: 0.7),
    "blend past 1": (blend(1.5, tb.lambert(0.2), tb.lambert(0.9)), lambda c: 0.9),
    "blend of a mirror and a diffuser": (blend(0.5, tb.mirror(1.0), tb.lambert(0.4)), lambda c: 0.7),
    "blend of oren_nayar and a rough mirror": (blend(0.3, oren_nayar(1.0, 0.5), white_mirror(ward(0.3))), None),
    # Double-sided, seen from the front (the back cases below).
    "doublesided front": (tb.bsdf("doublesided", oren_nayar(0.3, 0.0, "front") + tb.lambert(0.9, "back")),
                          lambda c: 0.3),
    "doublesided glossy front": (tb.bsdf("doublesided", glossy(0.0, FLAT, name="front") +
                                         tb.lambert(0.9, "back")), lambda c: fresnel(c, 1.52)),
}
# Tiles turned over, seen from behind: name: (BSDF element, albedo). They
# fill the first row of tiles, each turned half round the y axis (and moved
# along x where the tiles do not fill the camera's view), which takes the
# tile of column i to column COLUMNS - 1 - i, facing down.
BACKS = {
    "lambertian from behind": (tb.lambert(0.4), lambda c: 0.4),
    "doublesided from behind": (tb.bsdf("doublesided", tb.lambert(0.3, "front") + oren_nayar(0.9, 0.0, "back")),
                                lambda c: 0.9),
    "doublesided glossy from behind": (tb.bsdf("doublesided", tb.lambert(0.3, "front") +
                                               glossy(0.0, FLAT, name="back")), lambda c: fresnel(c, 1.52)),
    "doublesided same both sides": (tb.bsdf("doublesided", oren_nayar(1.0, 0.5, "front") +
                                            oren_nayar(1.0, 0.5, "back")), at_normal(oren_nayar_normal(1.0, 0.5))),
    "oren_nayar from behind": (oren_nayar(1.0, 0.5), at_normal(oren_nayar_normal(1.0, 0.5))),
    "blend from behind": (blend(0.25, tb.lambert(0.9), tb.lambert(0.3)), lambda c: 0.75),
}
assert len(BACKS) == tb.COLUMNS
ALL = {**BACKS, **CASES}
TURNED = '<transform type="matrix" values="-1 0 0 0 1 0 0 0 -1"/>'


@functools.lru_cache(maxsize=None)
def tiles(angle, tracer):
    """Per case, its Reading in a plane of tiles; and the messages of the
    renderings."""
    names = tuple(ALL)
    doc = tb.tile_document([ALL[n][0] for n in names], angle, tracer)
    side = max(tb.COLUMNS, -(-len(names) // tb.COLUMNS))
    turned = TURNED + f'<transform type="translate" values="{tb.COLUMNS - side} 0 0"/>'
    for k in range(len(BACKS)):
        plain = f'<instance geometry="g{k}" material="m{k}">'
        assert plain in doc
        doc = doc.replace(plain, plain + turned)
    images, messages = tb.renders(doc)
    place = [tb.COLUMNS - 1 - k if k < len(BACKS) else k for k in range(len(names))]
    return {n: tb.Reading([tb.tile_pixels(image, place[k]) for image in images]) for k, n in enumerate(names)}, messages


@pytest.mark.parametrize("tracer", TRACERS)
@pytest.mark.parametrize("angle", ANGLES)
def test_tiles_render_cleanly(angle, tracer):
    tb.expect_clean(tiles(angle, tracer)[1], f"tiles at {angle} degrees, {tracer}")


# The bidirectional tracer's readings of a case share an error that the
# spread of the seven renderings does not show (a coat over black read
# 0.1 % high at 60 degrees, twelve standard errors, in one run under a
# loaded machine and within them in others): they are held to this floor
# besides. The faults this test is for move readings by percents.
BIDIRECTIONAL_FLOOR = 2e-3
# The sanitizer build's one rendering takes its tiles' pixels for
# independent estimates. The bidirectional pixels of a mirror blended with a
# diffuser vary together (their scatter shows about half the real error, so
# the bound held at under three real standard deviations over 24 seeds):
# there only the release build's separate renderings check them. The other
# bidirectional tiles' scatter there understates their error by up to 1.4
# times, which the Student-t bound of 16 pixels absorbs: over 48 seeds the
# tightest, the mix of isotable and beckmann at 60 degrees (1.001 +- 0.004
# against 1) and its agreement with the path tracer, spread by 0.027 and
# 0.029, their bounds 5.6 and 5.2 of those out, the worst seed at 0.6 of
# its bound.
SHARED_ERROR_IN_QUICK = {"blend of a mirror and a diffuser"} if sd.QUICK else set()


@pytest.mark.parametrize("tracer", TRACERS)
@pytest.mark.parametrize("angle", ANGLES)
@pytest.mark.parametrize("case", list(ALL))
def test_reads_its_albedo_and_conserves_energy(case, angle, tracer):
    if tracer == "bidirectional" and case in SHARED_ERROR_IN_QUICK:
        pytest.skip("one rendering's pixels share their error here")
    tb.expect_albedo(tiles(angle, tracer)[0][case], ALL[case][1], angle, f"{case} at {angle} degrees, {tracer}",
                     BIDIRECTIONAL_FLOOR if tracer == "bidirectional" else None)


def test_fluorescent_yields_out_of_range_are_named():
    warnings = [m for m, kind in tiles(0, "path")[1] if kind == gable.messageType.Warning]
    for given, taken in (("1.5", "1"), ("2", "1")):
        text = f'quantumYield="{given}" lies outside 0 to 1, {taken} is taken instead'
        assert any(text in m for m in warnings), f"no warning {text!r} among {warnings}"


# Single cases read up to five standard errors (0.15 % or less) apart, more
# than the spread of seven renderings tells, which a bound of four standard
# errors alone fails now and then; the faults this test is for (a BSDF that samples
# other directions than its density says, or misses part of its lobe) move
# readings by percents.
AGREEMENT_FLOOR = 3e-3


@pytest.mark.parametrize("angle", ANGLES)
@pytest.mark.parametrize("case", list(ALL))
def test_tracers_agree(case, angle):
    if case in SHARED_ERROR_IN_QUICK:
        pytest.skip("one rendering's pixels share their error here")
    expect_agreement(tiles(angle, "bidirectional")[0][case].measurement, tiles(angle, "path")[0][case].measurement,
                     AGREEMENT_FLOOR)


# name: (BSDF element, text of the message that tells why the rendering
# fails)
REFUSED = {
    "oren_nayar roughness not a number": (oren_nayar(0.5, "nan"), 'Bad parameter : value="nan"'),
    "ward roughness not a number": (white_mirror(ward("nan")), 'Bad parameter : value="nan"'),
    "ashikhminshirley exponent infinite": (white_mirror(cosine_power("inf", 10)), 'Bad parameter : value="inf"'),
    "velvet rebounce not a number": (velvet(1.0, rebounce="nan"), 'Bad parameter : rebounce="nan"'),
    "coateddiffuse of negative thickness": (tb.bsdf("coateddiffuse", coatingthickness=-1),
                                            'Bad parameter : coatingthickness="-1"'),
    "coateddiffuse coat of index 0": (coated_diffuse(0.5, 0.0), "it must be a positive number"),
    "map roughness of a missing file": (white_mirror('<roughness type="map" name="roughness"><image type="file" '
                                                     'name="map" path="/nonexistent/density.exr"/></roughness>'),
                                        "density.exr"),
    "mix roughness of no weight": (white_mirror(mix((cosine_power(4), 0), (cosine_power(100), 0))),
                                   "has no child with positive weight"),
    # A coat's index of 0 or below has no Fresnel reflectance (Phong's was
    # not a number along the normal, and the tracers read it differently);
    # car paint reaches its layer by refraction through the coat, which one
    # thinner than the outside does not give (its tracers read apart, and a
    # negative index sent the bidirectional reading above 20).
    "phong coat of index 0": (tb.bsdf("phong", tb.const("diffuse", 0.5) + tb.const("specular", 1.0) +
                                      tb.scalar("exponent", 50), ior=0), "ior is 0; it must be a positive number"),
    "glossy coat of negative index": (glossy(0.5, ward(0.2), ior=-1.5), "ior is -1.5; it must be a positive number"),
    "carpaint coat of index below 1": (carpaint(ior=0.5), "ior is 0.5; it must be a number of at least 1"),
    "carpaint coat of negative index": (carpaint(ior=-1.5), "ior is -1.5; it must be a number of at least 1"),
}


@pytest.mark.parametrize("case", list(REFUSED))
def test_bad_parameters_fail_with_a_message(case):
    element, text = REFUSED[case]
    with pytest.raises(sd.RenderFailed, match=re.escape(text)):
        sd.render(tb.tile_document([element], 0, "path"), 1)
