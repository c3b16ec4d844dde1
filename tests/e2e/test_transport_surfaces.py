"""Surfaces in a furnace (a uniform sky of radiance 1) with known answers,
rendered with every tracer: a sheet of a BSDF material with a reflecting
and a transmitting half, a thin specular sheet tilted against the world's
axes, an alpha-cut sheet tilted the same way, and a white rough mirror of
Trowbridge-Reitz roughness, whose single-scattering albedo at normal
incidence has a closed form."""

import math

import numpy as np
import pytest

from lyric import gable
from transportcheck import (FURNACE, TRACERS, Measurement, document, expect_agreement, expect_physical, instance,
                            measure, ortho, quad, spectrum, square)

RADIANCE = gable.Raw.quantity.SceneRadiance


def bsdf_sheet(btdf):
    """A square sheet whose BSDF material reflects half (Lambertian "brdf")
    and transmits half (a "btdf" of the given type): lossless."""
    def lambert(kind, slot):
        return (f'<bsdf type="{kind}" name="{slot}"><filtershader type="uniform" name="diffuse">'
                f'{spectrum(0.5)}</filtershader></bsdf>')
    material = f'<material type="bsdf" name="sheet">{lambert("lambertian", "brdf")}{lambert(btdf, "btdf")}</material>'
    return material + square("sheet", 0.0, 1.0) + instance("sheet", "sheet")


def tilted_specular_sheet():
    """A thin specular sheet (no medium on either side, so light passes
    straight through or is mirrored) tilted by 50 degrees about x: the
    cosines to its normal differ from the world's z components."""
    c, s = math.cos(math.radians(50)), math.sin(math.radians(50))
    corners = [(-2, -2 * c, -2 * s), (2, -2 * c, -2 * s), (2, 2 * c, 2 * s), (-2, 2 * c, 2 * s)]
    material = ('<material type="generic" name="sheet"><bsdf type="specular" name="bsdf">'
                '<intlaw type="simple" name="intlaw" r0="0.3"/></bsdf></material>')
    return material + quad("sheet", corners, (0, -s, c)) + instance("sheet", "sheet")


def tilted_alpha_sheet(alpha=0.25):
    """An AxF sheet cut out to a quarter (alpha 0.25), tilted like the
    specular one: light goes straight through it with the probability
    1 - alpha, which the tracers read in the tangent frame."""
    c, s = math.cos(math.radians(50)), math.sin(math.radians(50))
    corners = [(-2, -2 * c, -2 * s), (2, -2 * c, -2 * s), (2, 2 * c, 2 * s), (-2, 2 * c, 2 * s)]
    material = ('<material type="axf-svbrdf" name="sheet">'
                '<filtershader type="constant" name="diffuse" value="0.8"/>'
                '<scalarshader type="uniform" name="fresnel" value="0.04"/>'
                f'<scalarshader type="uniform" name="alpha" value="{alpha}"/></material>')
    return material + quad("sheet", corners, (0, -s, c)) + instance("sheet", "sheet")


ALPHA = 0.3


def rough_mirror(shape):
    """A white (reflectance 1) mirror of Trowbridge-Reitz roughness 0.3 that
    folds nothing back: light its lobe sends below the surface is lost."""
    material = (f'<material type="generic" name="mirror"><bsdf type="reflective" name="bsdf" rereflections="false">'
                f'<roughness type="trowbridge" name="roughness"><scalarshader type="uniform" name="nu" '
                f'value="{ALPHA}"/></roughness><intlaw type="simple" name="intlaw" r0="1"/></bsdf></material>')
    if shape == "plane":
        return material + square("mirror", 0.0, 50.0) + instance("mirror", "mirror")
    return material + '<geometry type="sphere" name="mirror" radius="1"/>' + instance("mirror", "mirror")


def ggx_albedo_at_normal(a):
    """Single-scattering albedo at normal incidence of a white microfacet
    mirror with the GGX distribution D and Smith's masking G1: the integral
    over half vectors of D cos(theta_h) G1(o), o the mirrored normal
    (theta_o = 2 theta_h), over the o above the surface."""
    n = 400000
    t = (np.arange(n) + 0.5) / n * (math.pi / 4)
    c, t2 = np.cos(t), np.tan(t) ** 2
    d = 1.0 / (math.pi * a * a * c ** 4 * (1.0 + t2 / (a * a)) ** 2)
    g1 = 2.0 / (1.0 + np.sqrt(1.0 + a * a * np.tan(2.0 * t) ** 2))
    return float(np.sum(d * c * g1 * 2.0 * math.pi * np.sin(t)) * (math.pi / 4) / n)


SHEET_VIEW = ortho("orthocam", "0 0 3", "0 0 -1", 1.0)
CASES = {
    # name: (body, instrument, physical value or None)
    "bsdf sheet, Lambertian btdf": (bsdf_sheet("lambertian"), SHEET_VIEW, 1.0),
    "bsdf sheet, Lambertian transmitter btdf": (bsdf_sheet("lambertian_transmitter"), SHEET_VIEW, 1.0),
    "tilted specular sheet": (tilted_specular_sheet(), ortho("orthocam", "0 0 3", "0 0 -1", 0.5), 1.0),
    # Loses light in its lobes: no closed form.
    "tilted alpha-cut sheet": (tilted_alpha_sheet(), ortho("orthocam", "0 0 3", "0 0 -1", 0.5), None),
    "rough mirror at normal incidence": (rough_mirror("plane"), ortho("orthocam", "0 0 1", "0 0 -1", 0.2),
                                         ggx_albedo_at_normal(ALPHA)),
    # Every angle of incidence, sky at the corners: no closed form.
    "rough mirror sphere": (rough_mirror("sphere"), ortho("orthocam", "0 0 5", "0 0 -1", 1.2), None),
}


def measured(case, tracer):
    body, instrument, _ = CASES[case]
    return measure(document(body, instrument, FURNACE, tracer), RADIANCE)


@pytest.mark.parametrize("tracer", list(TRACERS))
@pytest.mark.parametrize("case", [c for c, v in CASES.items() if v[2] is not None])
def test_reads_the_physical_value(case, tracer):
    expect_physical(measured(case, tracer), CASES[case][2])


@pytest.mark.parametrize("tracer", [t for t in TRACERS if t != "path"])
@pytest.mark.parametrize("case", list(CASES))
def test_tracers_agree(case, tracer):
    expect_agreement(measured(case, tracer), measured(case, "path"))


@pytest.mark.parametrize("tracer", list(TRACERS))
def test_alpha_cut_mixes_the_sky_and_the_solid_sheet(tracer):
    """A sheet cut out to alpha shows the sky (radiance 1) with 1 - alpha and
    the solid sheet with alpha: each seed's cut-out reading less alpha times
    its solid reading is 1 - alpha, whatever the sheet's lobes lose."""
    view = ortho("orthocam", "0 0 3", "0 0 -1", 0.5)
    cut = measure(document(tilted_alpha_sheet(0.25), view, FURNACE, tracer), RADIANCE)
    solid = measure(document(tilted_alpha_sheet(1.0), view, FURNACE, tracer), RADIANCE)
    mixed = Measurement(cut.means - 0.25 * solid.means, cut.metropolis)
    expect_physical(mixed, 0.75)
