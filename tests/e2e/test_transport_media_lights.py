"""Receivers inside a medium and light sources with known answers,
rendered with every tracer.

- A glass slab (n = 1.5, no absorption) whose floor and sides are black,
  under a uniform sky of radiance 1: the irradiance on the floor, inside
  the glass, is pi (1 - Rbar), Rbar the hemispherical average of the
  Fresnel reflectance of the sky's light entering the top; the underside
  of the top face receives nothing from below.
- The traditional CIE overcast sky with its default base spectrum: the
  horizontal illuminance 7/9 pi Lz.
- A spherical IES emitter of isotropic intensity I on a sphere, and a
  small planar IES emitter with its default base spectrum: the illuminance
  straight below, I / d^2 for the sphere and the integral of I / A over the
  emitter's area for the square.
"""

import math

import numpy as np
import pytest

from lyric import gable
from transportcheck import (BLACK_SKY, FURNACE, TRACERS, document, expect_agreement, expect_physical, glass_slab,
                            instance, measure, ortho, square)

IRRADIANCE = gable.Raw.quantity.SceneIrradiance
N_GLASS = 1.5


def mean_fresnel_reflectance(n):
    """Hemispherical average 2 int R cos sin of the unpolarised Fresnel
    reflectance of light entering a medium of index n from vacuum."""
    t = np.linspace(0.0, math.pi / 2, 400001)
    c, s = np.cos(t), np.sin(t)
    ct = np.sqrt(1.0 - (s / n) ** 2)
    rs = ((c - n * ct) / (c + n * ct)) ** 2
    rp = ((n * c - ct) / (n * c + ct)) ** 2
    return float(np.trapz(0.5 * (rs + rp) * 2.0 * c * s, t))


BLACK = '<material type="generic" name="black"><bsdf type="black" name="bsdf"/></material>'
FLOOR = BLACK + square("floor", 0.0, 3.0) + instance("floor", "black")
# The illuminance (channel Y of the default XYZ sensor) on the floor.
FLOOR_VIEW = ortho("irradorthoview", "0 0 0.01", "0 0 -1", 0.01, sensor=None, resolution=2)
VIEW_HALF = 0.005  # the view's half side (m)
Y = 1

LZ = 1000.0
OVERCAST = f'<environment type="ciesky" name="sky" lz="{LZ}" skytype="ms"/>'

CANDELA, HEIGHT, HALF = 100.0, 2.0, 0.025


def ies_data(vertical):
    lines = ["IESNA:LM-63-2002", "TILT=NONE", f"1 1000 1 {len(vertical)} 1 1 2 0 0 0", "1 1 100",
             " ".join(str(a) for a in vertical), "0", " ".join(str(CANDELA) for _ in vertical)]
    return '<text name="iesdata">' + "".join(f'<ln v="{line}"/>' for line in lines) + "</text>"


def spherical_lamp():
    lamp = (f'<material type="generic" name="lamp"><bsdf type="black" name="bsdf"/>'
            f'<emitter type="spherical_ies" name="emitter">{ies_data([0, 90, 180])}</emitter></material>')
    return FLOOR + lamp + '<geometry type="sphere" name="lamp" radius="0.05"/>' + instance("lamp", "lamp",
                                                                                          f"0 0 {HEIGHT}")


def planar_lamp():
    """A square panel facing down; its base spectrum is the default one."""
    lamp = (f'<material type="generic" name="lamp"><bsdf type="black" name="bsdf"/>'
            f'<emitter type="planar_ies" name="emitter">{ies_data([0, 45, 90])}</emitter></material>')
    return FLOOR + lamp + square("lamp", HEIGHT, HALF, up=False) + instance("lamp", "lamp")


def over_the_view(illuminance, n=3):
    """The mean over the floor view's square of the illuminance at (x, y),
    by Gauss-Legendre: off the axis a lamp's light falls as d / r^3, some
    6e-6 of it at the view's edges, as much as a bound's floor."""
    u, w = np.polynomial.legendre.leggauss(n)
    return float(sum(wx * wy * illuminance(VIEW_HALF * x, VIEW_HALF * y)
                     for x, wx in zip(u, w) for y, wy in zip(u, w)) / 4.0)


def sphere_illuminance():
    """A sphere of uniform intensity I lights a point at distance r from its
    centre with I / r^2 along the direction to it: E = I d / r^3."""
    return over_the_view(lambda x, y: CANDELA * HEIGHT / (x * x + y * y + HEIGHT ** 2) ** 1.5)


def panel_illuminance():
    """Below a square of side 2a at height d radiating the intensity I
    along every direction of its front: radiance I / (A cos), so
    E = (I / A) times the integral of d / r^3 over the square."""
    n = 2000
    x = (np.arange(n) + 0.5) / n * 2 * HALF - HALF
    xx, yy = np.meshgrid(x, x)
    area = (2 * HALF) ** 2

    def below(px, py):
        r = np.sqrt((xx - px) ** 2 + (yy - py) ** 2 + HEIGHT ** 2)
        return CANDELA / area * np.sum(HEIGHT / r ** 3) * (2 * HALF / n) ** 2

    return over_the_view(below)


CASES = {
    # name: (body, instrument, environment, channel, physical value, tracers)
    "receiver on the floor inside glass": (glass_slab('<bsdf type="refractive" name="bsdf"/>', N_GLASS, top=1.0), ortho("irradorthoview", "0 0 0.5", "0 0 -1", 0.2), FURNACE,
                                           0, math.pi * (1.0 - mean_fresnel_reflectance(N_GLASS)), list(TRACERS)),
    # Dark: the Metropolis loops have no light to start from.
    "receiver under the top face inside glass": (glass_slab('<bsdf type="refractive" name="bsdf"/>', N_GLASS, top=1.0), ortho("irradorthoview", "0 0 0.5", "0 0 1", 0.2),
                                                 FURNACE, 0, 0.0, [t for t in TRACERS if "metropolis" not in t]),
    "overcast sky, default base": (FLOOR, FLOOR_VIEW, OVERCAST, Y, 7.0 / 9.0 * math.pi * LZ, list(TRACERS)),
    "spherical IES lamp": (spherical_lamp(), FLOOR_VIEW, BLACK_SKY, Y, sphere_illuminance(), list(TRACERS)),
    "planar IES lamp, default base": (planar_lamp(), FLOOR_VIEW, BLACK_SKY, Y, panel_illuminance(), list(TRACERS)),
}


# The overcast sky under the Metropolis loops: the bidirectional one read
# 2442.5 +- 5.3 over 8 sets of seven seeds (release build; 2443.0 +- 5.6 in
# quick mode, 2443.3 +- 4.8 with every rendering at its least samples, as
# the sanitizer build's are), the sets' own standard errors a third smaller
# than that spread and one set 7 of its standard errors low. A floor of 5e-3
# (12 of 2443) puts the bound 5 standard deviations out.
FLOORS = {("overcast sky, default base", t): 5e-3 for t in TRACERS if "metropolis" in t}


def measured(case, tracer):
    body, instrument, environment, channel, _, _ = CASES[case]
    return measure(document(body, instrument, environment, tracer), IRRADIANCE, channel)


PAIRS = [(c, t) for c, v in CASES.items() for t in v[5]]


@pytest.mark.parametrize("case,tracer", PAIRS)
def test_reads_the_physical_value(case, tracer):
    expect_physical(measured(case, tracer), CASES[case][4], FLOORS.get((case, tracer)))


@pytest.mark.parametrize("case,tracer", [(c, t) for c, t in PAIRS if t != "path"])
def test_tracers_agree(case, tracer):
    expect_agreement(measured(case, tracer), measured(case, "path"), FLOORS.get((case, tracer)))
