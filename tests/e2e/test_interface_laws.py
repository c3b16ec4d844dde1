"""Interface laws on a smooth sheet in vacuum (a specular BSDF on tiles of a
plane), under a uniform sky of radiance 1, against their closed forms: over
a black floor a tile sends back only what it reflects of the sky, R(theta);
with the sky also below it, what it reflects and what it transmits of the
sky behind it, R + T. The laws:

- half foil (one face of index n over an absorbing layer): R is the
  Fresnel reflectance of the face, T = (1 - R) exp(-a d / cos_f), cos_f the
  cosine inside the layer;
- foil and advanced foil with Fresnel faces (a thick slab, intensities
  summed over the passes): R and T of the incoherent slab, the same for
  both laws;
- tabulated laws (unpolarised, per polarisation, and a Mueller matrix):
  tables linear in the cosine, read back at it; under unpolarised light
  an energy sensor reads the mean of s and p, the first Mueller entry;
- thin film (one coherent layer of index n - ik, thickness d, in vacuum
  on both sides): R and T of the layer's characteristic matrix, averaged
  over the band (an energy sensor under the flat sky), for an absorbing
  film, where R + T < 1;
- artistic law: the Schlick curve S split by its gains and tinted,
  R = reflection (S + (1 - transmission)(1 - S)) colour_r and
  T = transmission (1 - S) colour_t; "classic" is its legacy name.

Both tracers, 0 and 60 degrees."""

import cmath
import functools
import math
import re

import numpy as np
import pytest

import scenedoc as sd
import test_bsdfs as tb
import test_optics as to
from transportcheck import RCP_FLOOR, expect_agreement

ANGLES = tb.ANGLES
TRACERS = tb.TRACERS


# --- closed forms ---------------------------------------------------------------


def inner_cosine(n, c):
    return math.sqrt(1.0 - (1.0 - c * c) / (n * n))


def half_foil(n, a, d):
    """(R, R + T) of a face of index n over a layer absorbing a over d."""
    def values(c):
        r = to.fresnel(n, math.degrees(math.acos(c)))
        return r, r + (1.0 - r) * math.exp(-a * d / inner_cosine(n, c))
    return values


def slab(n, a, d):
    """(R, R + T) of a thick slab of index n absorbing a over d, per
    polarisation summed over the passes, then averaged."""
    def values(c):
        rs, rp, _ = to.amplitudes(1.0, c, n)
        att = math.exp(-a * d / inner_cosine(n, c))
        reflected = transmitted = 0.0
        for r in (abs(rs) ** 2, abs(rp) ** 2):
            reflected += r + (1 - r) ** 2 * r * att * att / (1 - (r * att) ** 2)
            transmitted += (1 - r) ** 2 * att / (1 - (r * att) ** 2)
        return reflected / 2, (reflected + transmitted) / 2
    return values


def thin_film(n, k, d, steps=800):
    """(R, R + T) of a free-standing film of index n - ik (the convention of
    the film's characteristic matrix; the law's n/k function gives n and k)
    and thickness d, averaged over s and p and over the band."""
    def per_wavelength(c0, lam):
        m = complex(n, -k)
        s2 = 1.0 - c0 * c0
        c1 = cmath.sqrt(1.0 - s2 / (m * m))
        delta = 2.0 * math.pi * m * d * c1 / lam
        r = t = 0.0
        # Admittances of vacuum and film for s (n cos) and p (n / cos).
        for e0, e1 in ((c0, m * c1), (1.0 / c0, m / c1)):
            b = cmath.cos(delta) + 1j * cmath.sin(delta) * e0 / e1
            cc = 1j * e1 * cmath.sin(delta) + cmath.cos(delta) * e0
            r += abs((e0 * b - cc) / (e0 * b + cc)) ** 2 / 2
            t += 4.0 * e0 * e0 / abs(e0 * b + cc) ** 2 / 2
        return r, t

    def values(c):
        lams = [to.LO + (i + 0.5) * to.BAND / steps for i in range(steps)]
        rt = [per_wavelength(c, lam) for lam in lams]
        r = sum(v[0] for v in rt) / steps
        return r, r + sum(v[1] for v in rt) / steps
    return values


def linear(at_normal, at_grazing):
    """A table value linear in the cosine."""
    return lambda c: at_grazing + (at_normal - at_grazing) * c


def artistic_values(r0, reflection, transmission, colour_r, colour_t):
    def values(c):
        s = r0 + (1.0 - r0) * (1.0 - c) ** 5
        r = min(max(reflection * (s + (1.0 - transmission) * (1.0 - s)) * colour_r, 0.0), 1.0)
        t = min(max(transmission * (1.0 - s) * colour_t, 0.0), 1.0)
        return r, r + t
    return values


# --- laws -------------------------------------------------------------------------


def sheet_bsdf(law):
    return f'<bsdf type="specular" name="bsdf">{law}</bsdf>'


def table(name, at_normal, at_grazing):
    """An angular table of two rows, linear in the cosine, the same at every
    wavelength."""
    return (f'<avspectrum type="table" name="{name}" numwl="2" interp="cos">3e-7 9e-7 '
            f'0 {at_normal} {at_normal} 90 {at_grazing} {at_grazing}</avspectrum>')


def mixtabulated(er, t):
    return ('<intlaw type="mixtabulated" name="intlaw">' + table("er", *er) + table("ir", 0.5, 0.5) +
            table("t", *t) + "</intlaw>")


def angle_table(name, rows):
    """An angular table interpolated in the angle of incidence: rows of
    (degrees, value at 380 nm, value at 780 nm), linear in the wavelength
    between, so the band mean of a row is the mean of its two values."""
    data = " ".join(f"{a} {lo} {hi}" for a, lo, hi in rows)
    return f'<avspectrum type="table" name="{name}" numwl="2" interp="angle">3.8e-7 7.8e-7 {data}</avspectrum>'


def by_angle(rows):
    """The band mean of an angle_table's rows at the cosine c."""
    angles = [a for a, _, _ in rows]
    means = [(lo + hi) / 2 for _, lo, hi in rows]
    return lambda c: float(np.interp(math.degrees(math.acos(min(c, 1.0))), angles, means))


def older_table(name, at_normal, at_grazing):
    """The older form of an angular table: its rows as spectra, spaced
    evenly in Schlick's variable 1 - (1 - c)^5 from the normal (the first)
    to grazing (the last)."""
    return (f'<avspectrum type="table" name="{name}"><spectrum type="uniform" name="a" value="{at_normal}"/>'
            f'<spectrum type="uniform" name="b" value="{at_grazing}"/></avspectrum>')


def by_schlick(at_normal, at_grazing):
    return lambda c: at_grazing + (at_normal - at_grazing) * (1.0 - (1.0 - c) ** 5)


ER_BY_ANGLE = [(0, 0.05, 0.15), (45, 0.1, 0.3), (90, 0.6, 1.0)]
T_BY_ANGLE = [(0, 0.9, 0.7), (45, 0.7, 0.5), (90, 0.0, 0.0)]


def poltabulated(ers, erp, ts, tp):
    return ('<intlaw type="poltabulated" name="intlaw">' + table("ers", *ers) + table("irs", 0.5, 0.5) +
            table("ts", *ts) + table("erp", *erp) + table("irp", 0.5, 0.5) + table("tp", *tp) + "</intlaw>")


def mm44(entries):
    """A Mueller law of the given (child name: (at normal, at grazing))
    tables, every other entry 0."""
    return '<intlaw type="mm44" name="intlaw">' + "".join(table(k, *v) for k, v in entries.items()) + "</intlaw>"


def unpolarised(er, t):
    """(R, R + T) of unpolarised light from tables of m00."""
    return lambda c: (linear(*er)(c), linear(*er)(c) + linear(*t)(c))


def artistic(kind, r0, reflection, transmission, colour_r, colour_t):
    return (f'<intlaw type="{kind}" name="intlaw" r0="{r0}" reflection="{reflection}" '
            f'transmission="{transmission}">{tb.uniform("reflectioncolor", colour_r)}'
            f'{tb.uniform("transmissioncolor", colour_t)}</intlaw>')


N = 1.5
CASES = {
    # name: (law element, (R, R + T) as a function of the cosine)
    "halffoil clear": (f'<intlaw type="halffoil" name="intlaw" thickness="1e-3">{to.na(N, 0)}</intlaw>',
                       half_foil(N, 0.0, 1e-3)),
    "halffoil absorbing": (f'<intlaw type="halffoil" name="intlaw" thickness="2e-3">{to.na(1.8, 300)}</intlaw>',
                           half_foil(1.8, 300.0, 2e-3)),
    "foil absorbing": (f'<intlaw type="foil" name="intlaw" thickness="2e-3">{to.na(N, 200)}</intlaw>',
                       slab(N, 200.0, 2e-3)),
    "advfoil clear": (f'<intlaw type="advfoil" name="intlaw">{to.na(N, 0)}{tb.scalar("thickness", 1e-3)}</intlaw>',
                      slab(N, 0.0, 1e-3)),
    "advfoil absorbing": (f'<intlaw type="advfoil" name="intlaw">{to.na(N, 200)}{tb.scalar("thickness", 2e-3)}'
                          '</intlaw>', slab(N, 200.0, 2e-3)),
    "advfoil of dense glass, thickness as a number": (f'<intlaw type="advfoil" name="intlaw" thickness="1e-3">'
                                                      f'{to.na(2.2, 100)}</intlaw>', slab(2.2, 100.0, 1e-3)),
    "thinfilm absorbing": (f'<intlaw type="thinfilm" name="intlaw" thickness="1e-7">'
                           f'{to.nk(tb.uniform("n", 2.0), tb.uniform("k", 0.5))}</intlaw>', thin_film(2.0, 0.5, 1e-7)),
    "mixtabulated": (mixtabulated((0.1, 0.7), (0.8, 0.2)), unpolarised((0.1, 0.7), (0.8, 0.2))),
    # Tables by the angle, varying with the wavelength; and tables of the
    # older form, whose rows follow Schlick's curve.
    "mixtabulated by angle": ('<intlaw type="mixtabulated" name="intlaw">' + angle_table("er", ER_BY_ANGLE) +
                              table("ir", 0.5, 0.5) + angle_table("t", T_BY_ANGLE) + "</intlaw>",
                              lambda c: (by_angle(ER_BY_ANGLE)(c), by_angle(ER_BY_ANGLE)(c) + by_angle(T_BY_ANGLE)(c))),
    "mixtabulated of the older form": ('<intlaw type="mixtabulated" name="intlaw">' + older_table("er", 0.1, 0.7) +
                                       older_table("ir", 0.5, 0.5) + older_table("t", 0.8, 0.2) + "</intlaw>",
                                       lambda c: (by_schlick(0.1, 0.7)(c),
                                                  by_schlick(0.1, 0.7)(c) + by_schlick(0.8, 0.2)(c))),
    "poltabulated": (poltabulated((0.1, 0.9), (0.05, 0.5), (0.8, 0.1), (0.9, 0.3)),
                     unpolarised((0.075, 0.7), (0.85, 0.2))),
    "mm44": (mm44({"er11": (0.2, 0.6), "er12": (0.05, 0.1), "er21": (0.05, 0.1), "er33": (0.1, 0.1),
                   "t11": (0.7, 0.3), "t22": (0.6, 0.2), "ir11": (0.3, 0.3)}),
             unpolarised((0.2, 0.6), (0.7, 0.3))),
    "artistic": (artistic("artistic", 0.1, 0.8, 0.6, 0.9, 0.5), artistic_values(0.1, 0.8, 0.6, 0.9, 0.5)),
    "classic, all reflected": (artistic("classic", 0.04, 0.7, 0.0, 1.0, 1.0), artistic_values(0.04, 0.7, 0.0, 1.0, 1.0)),
    "artistic as the simple law": (artistic("artistic", 0.04, 1.0, 1.0, 1.0, 1.0),
                                   artistic_values(0.04, 1.0, 1.0, 1.0, 1.0)),
}

# The layer laws divide by the processor's reciprocal estimate, a few times
# over (path lengths through the layer, admittances): the "foil absorbing"
# case read 1.4e-4 high in the sky along the normal, consistently over
# seven seeds. Their readings are held to twice that estimate's error.
LAYERS = ("halffoil", "foil", "advfoil", "thinfilm")
LAYER_FLOOR = 2 * RCP_FLOOR

BLACK_FLOOR = ('<material type="generic" name="floor"><bsdf type="black" name="bsdf"/></material>' +
               to.square("floor", -0.5, 1000.0) + to.instance("floor", "floor"))


@functools.lru_cache(maxsize=None)
def tiles(angle, tracer, backed):
    """Per case, its Reading in the plane of tiles, over a black floor or in
    the open sky; and the messages of the renderings."""
    names = tuple(CASES)
    body, cam, resolution = tb.tile_scene([sheet_bsdf(CASES[n][0]) for n in names], angle)
    doc = tb.setup_document(tb.SHARED + body + (BLACK_FLOOR if backed else ""), cam, resolution, tracer)
    images, messages = tb.renders(doc)
    return {n: tb.Reading([tb.tile_pixels(image, k) for image in images]) for k, n in enumerate(names)}, messages


def test_closed_forms_are_the_textbook_ones():
    # A slab of 1.5 along the normal: 2 R / (1 + R) of R = 0.04 reflected,
    # the rest transmitted.
    r, total = slab(N, 0.0, 1e-3)(1.0)
    assert r == pytest.approx(0.08 / 1.04) and total == pytest.approx(1.0)
    assert half_foil(N, 0.0, 1e-3)(0.5)[1] == pytest.approx(1.0)
    assert artistic_values(0.04, 1.0, 1.0, 1.0, 1.0)(1.0) == pytest.approx((0.04, 1.0))
    # A clear film loses nothing; its reflectance is Airy's.
    r, total = thin_film(2.0, 0.0, 1e-7, steps=40)(0.6)
    assert total == pytest.approx(1.0)
    lams = [to.LO + (i + 0.5) * to.BAND / 40 for i in range(40)]
    assert r == pytest.approx(sum(to.airy(2.0, 1e-7, 1.0, lam, math.degrees(math.acos(0.6))) for lam in lams) / 40)


@pytest.mark.parametrize("backed", [True, False], ids=["over black", "in the sky"])
@pytest.mark.parametrize("tracer", TRACERS)
@pytest.mark.parametrize("angle", ANGLES)
def test_tiles_render_cleanly(angle, tracer, backed):
    tb.expect_clean(tiles(angle, tracer, backed)[1], f"tiles at {angle} degrees, {tracer}")


@pytest.mark.parametrize("backed", [True, False], ids=["over black", "in the sky"])
@pytest.mark.parametrize("tracer", TRACERS)
@pytest.mark.parametrize("angle", ANGLES)
@pytest.mark.parametrize("case", list(CASES))
def test_reads_what_it_reflects_and_transmits(case, angle, tracer, backed):
    reflected, total = CASES[case][1](math.cos(math.radians(angle)))
    tb.expect_albedo(tiles(angle, tracer, backed)[0][case], lambda c: reflected if backed else total, angle,
                     f"{case} at {angle} degrees, {tracer}, {'over black' if backed else 'in the sky'}",
                     LAYER_FLOOR if case.startswith(LAYERS) else None)


@pytest.mark.parametrize("backed", [True, False], ids=["over black", "in the sky"])
@pytest.mark.parametrize("angle", ANGLES)
@pytest.mark.parametrize("case", list(CASES))
def test_tracers_agree(case, angle, backed):
    expect_agreement(tiles(angle, "bidirectional", backed)[0][case].measurement,
                     tiles(angle, "path", backed)[0][case].measurement, 1e-3)


# name: (law element, text of the message that tells why the rendering
# fails)
REFUSED = {
    "advfoil without its layer": ('<intlaw type="advfoil" name="intlaw"><dielectricfunc type="linked" '
                                  'name="dielectricfunc" target="nowhere"/></intlaw>', "nowhere"),
    "halffoil of negative thickness": (f'<intlaw type="halffoil" name="intlaw" thickness="-1">{to.na(N, 10)}</intlaw>',
                                       'thickness="-1"'),
    "artistic law of a colour that is no colour": ('<intlaw type="artistic" name="intlaw" reflectioncolor="red"/>',
                                                   'Bad parameter : reflectioncolor="red"'),
}


@pytest.mark.parametrize("case", list(REFUSED))
def test_refuses_what_no_layer_can_be(case):
    law, why = REFUSED[case]
    body, cam, resolution = tb.tile_scene([sheet_bsdf(law)], 0)
    with pytest.raises(sd.RenderFailed, match=re.escape(why)):
        sd.render(tb.setup_document(tb.SHARED + body, cam, resolution, "path"), 1)
