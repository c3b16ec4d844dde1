"""A lighting engineer's tour of features the other tours leave out.

- A blend material whose members' normals differ (one member carries a
  normal shader of its own, tilted 60 degrees): under a uniform sky of
  radiance 1 a white Lambertian whose shading normal is tilted by t reads
  (1 + cos t) / 2 (the sky above the surface that the tilted normal sees),
  a flat one 1, so a blend by weight w reads the weighted mean
  1 - w (1 - cos t) / 2: by a uniform weight, by a texture weight, by an
  angular weight (whose members are drawn evenly) and with the
  bidirectional tracer. A weight read by the light's angle, 1 within 45
  degrees of the normal and 0 beyond, reads the flat member's light
  beyond 45 degrees and the tilted one's within them. (The members'
  normal shaders went unheeded: every case read 1.) A double-sided
  material whose side material is tilted so reads (1 + cos t) / 2 on
  that side, from above and from below.
- Emitters given by their base spectrum ("basespectrum"): the spectral
  radiance of a Lambertian panel ("specrad") is the spectrum times the
  multiplier, its spectral exitance ("specemit") pi times its radiance,
  its spectral flux ("specflux") the exitance times its area; a cos^3
  emitter given by its flux has the radiance M (n + 2) / (2 pi) cos^n. A
  hemisphere map given by its illuminance ("lux") emits that luminous
  exitance: a uniform map reads a luminance of value / pi.
- The denoiser's finer qualities ("blaster" at "high" and "veryhigh") keep
  a uniform sky uniform at its level and a lamp's light where it was.
- The BSDF capture at 64 incident azimuths ("sharp", folded by both
  symmetries): a Lambertian reads rho / pi in every stored column, a mirror
  sends each column's light opposite its azimuth.
- The mistakes a user makes with these, each told to the host: a radiance
  asked of an emitter that is not Lambertian is taken as the exitance, with
  a warning naming the emitter (it was taken silently).
"""

import math

import numpy as np
import pytest

import scenedoc as sd
import test_more_filters as more_filters
import transportcheck as tc
import test_user_tour15 as t15
import test_user_tour16 as tour16
from lyric import gable
from test_user_tour16 import BIDIRECTIONAL, LOOKING_UP, floor, lambert, measure, mono32f, ortho_down
from test_more_filters import lamp, sky  # noqa: F401 (fixtures)
from transportcheck import FURNACE, expect_physical

RENDERS_STOP_AT_COUNT = True

# ---------------------------------------------------------------------------
# A blend material whose members' normals differ

TILT = math.radians(60.0)
TILTED = (1.0 + math.cos(TILT)) / 2.0  # the tilted member alone under the sky


def members():
    """A flat white Lambertian and one whose normal shader tilts its
    shading normal by TILT."""
    normal = f"{math.sin(TILT):.9f} 0 {math.cos(TILT):.9f}"
    return ('<material type="generic" name="flat">' + lambert(1.0, "bsdf") + '</material>'
            '<material type="generic" name="tilted">' + lambert(1.0, "bsdf") +
            f'<normalshader type="uniform" name="bump" direction="{normal}"/></material>')


def blend_material(weight):
    return (members() + '<material type="blend" name="m"><material type="linked" name="material_a" target="flat"/>'
            f'<material type="linked" name="material_b" target="tilted"/>{weight}</material>')


def weighted(w):
    return 1.0 - w + w * TILTED


def within_45_degrees():
    """The light within 45 degrees of the surface normal through the tilted
    member, the rest through the flat one, under a sky of 1: the flat
    member's sin^2 part beyond 45 degrees and the tilted member's cosine
    integrated over the cone (where it faces the light)."""
    n = 2000
    theta = (np.arange(n) + 0.5) * (math.pi / 4) / n
    phi = (np.arange(n) + 0.5) * 2 * math.pi / n
    t, p = np.meshgrid(theta, phi, indexing="ij")
    cosine = np.sin(t) * np.cos(p) * math.sin(TILT) + np.cos(t) * math.cos(TILT)
    cone = float((np.maximum(cosine, 0.0) * np.sin(t)).sum() * (math.pi / 4 / n) * (2 * math.pi / n))
    return (1.0 - math.sin(math.pi / 4) ** 2) + cone / math.pi


WITHIN_45 = ('<scalarshader type="angular" name="blend" angularscale="angle">'
             f'{mono32f("image", 4, 1, [1.0, 0.0, 0.0, 0.0])}</scalarshader>')
UNIFORM_HALF = '<scalarshader type="uniform" name="blend" value="0.5"/>'
BLENDS = {
    "uniform weight, path": (UNIFORM_HALF, "path", weighted(0.5)),
    "uniform weight, bidirectional": (UNIFORM_HALF, BIDIRECTIONAL, weighted(0.5)),
    "texture weight, path": ('<scalarshader type="texture" name="blend">'
                             f'{mono32f("image", 1, 1, [0.25])}</scalarshader>', "path", weighted(0.25)),
    # An angular shader of one value everywhere still reads the directions:
    # its members are drawn evenly.
    "angular weight of one value, path": ('<scalarshader type="angular" name="blend" angularscale="angle">'
                                          f'{mono32f("image", 4, 1, [0.75] * 4)}</scalarshader>', "path",
                                          weighted(0.75)),
    "angular weight within 45 degrees, path": (WITHIN_45, "path", within_45_degrees()),
    "angular weight within 45 degrees, bidirectional": (WITHIN_45, BIDIRECTIONAL, within_45_degrees()),
}


# A tilted shading normal cuts the sky that a light path draws along a
# great circle the sequence's strata do not follow, and there the
# renderings' errors are shared by the seeds: at the tens of thousands of
# samples per pixel of these renderings, 32 seeds of the bidirectional
# tracer on the tilted member alone read 0.75 (1 +- 3.5e-4), each one of
# the two signs and hardly anything between, the mean within 3e-5. Four
# seeds of one sign spread by some 1e-6 and would take their shared error
# for a fault (one run in eight). This relative floor holds that error;
# the faults these cases are for move the readings by several percent.
SHARED_ERROR_FLOOR = 1e-3


@pytest.mark.parametrize("case", BLENDS)
def test_a_blend_material_shades_each_member_by_its_own_normal(case):
    weight, tracer, expected = BLENDS[case]
    doc = tc.document(blend_material(weight) + floor("m"), ortho_down(), FURNACE, tracer)
    expect_physical(measure(doc, tracer=tracer), expected, SHARED_ERROR_FLOOR)


def double_sided(front, back):
    return (members() + '<material type="doublesided" name="m">'
            f'<material type="linked" name="material_f" target="{front}"/>'
            f'<material type="linked" name="material_b" target="{back}"/></material>')


SIDES = {
    "tilted front seen from above, path": ("tilted", "flat", ortho_down(), "path"),
    "tilted front seen from above, bidirectional": ("tilted", "flat", ortho_down(), BIDIRECTIONAL),
    "tilted back seen from below, path": ("flat", "tilted", LOOKING_UP, "path"),
}


@pytest.mark.parametrize("case", SIDES)
def test_a_double_sided_material_shades_each_side_by_its_own_normal(case):
    """Each side reads as its material alone: (1 + cos t) / 2 for the
    tilted one (it read 1, its normal shader unheeded)."""
    front, back, camera, tracer = SIDES[case]
    doc = tc.document(double_sided(front, back) + floor("m"), camera, FURNACE, tracer)
    expect_physical(measure(doc, tracer=tracer), TILTED, SHARED_ERROR_FLOOR)


# ---------------------------------------------------------------------------
# Emitters given by their base spectrum

V = 2.5e6  # W/(m^2 m) per sr, or per m^2, as the quantity says
BAND = 400e-9  # the setup's band, 380 to 780 nm
MULTIPLIER = 2.0


def base_emitter(kind, quantity, children=""):
    return (f'<emitter type="{kind}" name="emitter" metric="basespectrum" quantity="{quantity}" '
            f'multiplier="{MULTIPLIER}">{sd.uniform_spectrum("base", V)}{children}</emitter>')


LUX = 300.0
BASE_SPECTRA = {
    "lambertian by its spectral radiance": (base_emitter("lambertian", "specrad"), 0, "E", MULTIPLIER * V * BAND),
    "lambertian by its spectral exitance": (base_emitter("lambertian", "specemit"), 50, "E",
                                            MULTIPLIER * V * BAND / math.pi),
    "lambertian by its spectral flux": (base_emitter("lambertian", "specflux"), 20, "E",
                                        MULTIPLIER * V * BAND / (t15.PANEL_AREA * math.pi)),
    "cos^3 by its spectral flux at 40 degrees": (
        base_emitter("cosexp", "specflux", t15.COS3), 40, "E",
        MULTIPLIER * V * BAND / t15.PANEL_AREA * 5 / (2 * math.pi) * math.cos(math.radians(40)) ** 3),
    "hemisphere map by its illuminance": (t15.uniform_hemisphere_map("lux", LUX), 30, "Y", LUX / math.pi),
}


@pytest.mark.parametrize("case", BASE_SPECTRA)
def test_an_emitter_given_by_its_spectrum_or_illuminance_has_the_radiance_it_implies(case):
    """The panel fills the view and every pixel sees it at one angle: the
    path tracer evaluates the emitter once per sample, the same at each."""
    emitter, theta, channel, expected = BASE_SPECTRA[case]
    doc = t15.panel_seen_from(theta, emitter)
    if channel == "Y":
        doc = doc.replace('<sensor type="energy" name="sensor"/>', '<sensor type="ciexyz" name="sensor"/>')
    result = sd.render(doc, sd.spp(16), time_limit=30.0)
    read = result.channel(channel)
    assert float(read.mean()) == pytest.approx(expected, rel=1e-5), read


def test_a_radiance_asked_of_an_emitter_that_is_not_lambertian_is_told_and_taken_as_the_exitance():
    result = sd.render(t15.panel_seen_from(0, base_emitter("cosexp", "specrad", t15.COS3)), sd.spp(16),
                       time_limit=30.0)
    told = [m for m, kind in result.messages if kind == gable.messageType.Warning
            and 'Emitter "emitter" of type "cosexp": quantity="specrad"' in m and '"specemit"' in m]
    assert len(told) >= 1, result.messages
    # Taken as the spectral exitance: cos^3 along its normal.
    expected = MULTIPLIER * V * BAND * 5 / (2 * math.pi)
    assert float(result.channel("E").mean()) == pytest.approx(expected, rel=1e-5)


# ---------------------------------------------------------------------------
# The denoiser at its finer qualities

@pytest.mark.parametrize("quality", ["high", "veryhigh"])
def test_the_blaster_denoiser_at_its_finer_qualities_keeps_a_uniform_picture_and_a_lamps_flux(sky, lamp, quality):
    """As at its coarser qualities: a uniform sky stays uniform at its
    level, a lamp keeps its light where it was and the dark stays dark."""
    more_filters.test_noise_killer_keeps_a_uniform_picture_and_a_lamps_flux(
        sky, lamp, f'method="blaster" quality="{quality}"', True)


# ---------------------------------------------------------------------------
# The BSDF capture at fine incident azimuths

def test_a_capture_at_sixty_four_incident_azimuths_keeps_each_azimuth_s_light():
    """"sharp": 64 incident azimuths, 5.625 degrees apart, folded by both
    symmetries into 17 stored columns (0 to 90 degrees): a Lambertian of
    albedo rho reads rho / pi in each column, and a perfect mirror sends a
    column's light, all of it, opposite its azimuth."""
    c = tour16.C_TINY
    x, y, w = tour16.tile_grid(c)
    disc = x ** 2 + y ** 2 < 0.8
    lambertian = tour16.capture(lambert(tour16.RHO, "bsdf"), anisotropy="sharp", aniso_sym="both")
    mirror = tour16.capture(tour16.PERFECT_MIRROR, anisotropy="sharp", aniso_sym="both")
    columns = 64 // 4 + 1
    assert lambertian.shape == mirror.shape == (columns * c, tour16.ROWS_TINY * c)
    for j in (0, 3, 11, 16):
        azimuth = j * 360.0 / 64
        for t in (8, 40):
            tile = lambertian[j * c:(j + 1) * c, t * c:(t + 1) * c]
            sd.expect_within_sigma(tile[disc], tour16.RHO / math.pi, label=f"column {j}, row {t}")
            tile = mirror[j * c:(j + 1) * c, t * c:(t + 1) * c]
            assert float((tile * w).sum()) == pytest.approx(1.0, rel=0.02), (j, t)
            towards = math.degrees(math.atan2((tile * w * y).sum(), (tile * w * x).sum()))
            assert tour16.azimuth_difference(towards, azimuth + 180.0) < 2.0, (j, t, towards)
