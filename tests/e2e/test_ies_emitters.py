"""IES luminaires as a lighting engineer checks them: small LM-63 files
written here, each with its candela multiplier, lumens per lamp and
TILT=NONE, hung over a black floor as a small sphere ("spherical_ies") or a
small panel facing down ("planar_ies"), aimed straight down: vertical angle
0 of type C photometry, horizontal and vertical angle 0 of types A and B,
along "forward" (down for the sphere, the panel's normal).

- The illuminance map under a luminaire is that of a point source of the
  file's intensities, E = I(theta, h) cos(theta') / r^2, I interpolated
  bilinearly in the vertical and horizontal angles and spread by the web's
  symmetry: one horizontal angle (rotational symmetry), 0 to 90
  (quadrant), 0 to 180 (bilateral about the 0-180 plane), 90 to 270
  (bilateral about the 90-270 plane).
- Types A and B put the web's pole across the beam (type A along the
  luminaire's length, where type C has horizontal angle 0; type B across
  it): the vertical angle is the elevation from the plane perpendicular to
  the pole, the horizontal angle turns about the pole away from the beam,
  both from -90 to 90; data from 0 to 90 stand for a web symmetric about
  that plane (vertical angles) or about the plane of the pole and the beam
  (horizontal angles). Nothing leaves the luminaire behind that half
  space, however bright the web's edges.
- The candela values are scaled by the file's multiplier and by the
  emitter's "multiplier"; a panel of "flux" "squaremeter" radiates them
  from each square metre.
- A web whose light all reaches the floor within the map: the map's sum is
  the file's flux, the integral of I over the solid angle.
- Both tracers: the light tracer draws its directions from the emitters'
  tables, the path tracer only evaluates them.
- A file the reader refuses (or no file at all) fails the rendering with a
  message naming the defect, the data and the emitter; it never renders
  black. Data it accepts that give no light where the emitter sends light,
  or that hold negative candelas, are named in a warning.
"""

import collections
import re

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable
from test_lights import (IES_RESOLUTION, IES_SIZE, LUMINAIRE, TRACERS, document, expect_map, lamp, measure,
                         point_source_illuminance, receiver, view, web_axes)

SIZE, RESOLUTION = IES_SIZE, IES_RESOLUTION
PANEL_HALF = 0.05  # m: a panel of 0.1 m x 0.1 m
# Photometric types as the files write them.
TYPE_C, TYPE_B, TYPE_A = 1, 2, 3


def axes(photometric, forward=(0.0, 0.0, -1.0), right=(1.0, 0.0, 0.0)):
    """The world axes of a web: its pole (vertical angle 0 of type C, 90 of
    types A and B) and horizontal angles 0 and 90. Type C has horizontal
    angle 0 along the luminaire's length and 90 across it; type A its pole
    along the length and horizontal angle 90 along type C's 270, type B its
    pole along type C's 270 and horizontal angle 90 along the length, both
    with horizontal angle 0 along "forward". The defaults are the world
    axes of both emitters with their default axes: the sphere's web is
    fixed in the world, the panel's follows its tangent frame, which for a
    panel facing down has x along +x and y along -y."""
    forward, length, width = web_axes(forward, right)
    return {TYPE_C: (forward, length, width), TYPE_B: (-width, forward, length),
            TYPE_A: (length, forward, -width)}[photometric]


# A photometric web: the angles, the candelas per horizontal angle and the
# candela multiplier of the file, and its photometric type.
Web = collections.namedtuple("Web", "vertical horizontal candelas multiplier photometric", defaults=[TYPE_C])


def type_ab_candelas(vertical, horizontal, spread, edge=0.0):
    """Type A or B candelas of a beam brighter toward positive horizontal
    angles and negative vertical ones (so that a web lit the wrong way
    round shows), fading to `edge` at `spread` degrees off the beam in
    either angle and beyond; the poles (vertical angles -90 and 90) get one
    value in every plane."""
    h, v = np.meshgrid(np.asarray(horizontal, float), np.asarray(vertical, float), indexing="ij")
    beam = np.clip(1 - np.maximum(abs(h), abs(v)) / spread, 0, 1) * (1 + h / 300) * (1 - v / 200)
    return np.round(300 * beam * np.cos(np.radians(v)) + edge).tolist()


AB_ANGLES = [-90, -45, -30, -15, 0, 15, 30, 45, 90]
AB_HALF = [0, 15, 30, 45, 90]

# The value at vertical angle 0 of type C is the same in every plane, as for
# any real luminaire.
WEBS = {
    "cone": Web([0, 10, 20, 30, 40, 50, 90], [0], [[300, 290, 250, 180, 90, 0, 0]], 2.5),
    "quadrant": Web([0, 20, 40, 60, 80, 90], [0, 30, 60, 90],
                    [[250, 240, 200, 120, 40, 0], [250, 220, 170, 100, 30, 0], [250, 180, 120, 60, 15, 0],
                     [250, 150, 90, 40, 10, 0]], 2.0),
    "bilateral": Web([0, 20, 40, 60, 80, 90], [0, 45, 90, 135, 180],
                     [[200, 230, 260, 220, 90, 0], [200, 210, 220, 170, 60, 0], [200, 170, 140, 90, 30, 0],
                      [200, 130, 80, 40, 10, 0], [200, 110, 60, 25, 5, 0]], 1.0),
    # Symmetric about the 90-270 plane: horizontal angle h lights as 180 - h.
    "bilateral 90-270": Web([0, 20, 40, 60, 80, 90], [90, 135, 180, 225, 270],
                            [[200, 170, 140, 90, 30, 0], [200, 210, 220, 170, 60, 0], [200, 230, 260, 220, 90, 0],
                             [200, 210, 220, 170, 60, 0], [200, 170, 140, 90, 30, 0]], 1.0),
    # Beams dark from 45 degrees off their axis on: all their light reaches
    # the map.
    "type B": Web(AB_ANGLES, AB_ANGLES, type_ab_candelas(AB_ANGLES, AB_ANGLES, 45), 1.5, TYPE_B),
    "type A": Web(AB_ANGLES, AB_ANGLES, type_ab_candelas(AB_ANGLES, AB_ANGLES, 45), 1.5, TYPE_A),
    # Symmetric about the plane of the pole and the beam.
    "type B, 0 to 90": Web(AB_ANGLES, AB_HALF, type_ab_candelas(AB_ANGLES, AB_HALF, 45), 1.0, TYPE_B),
    # ... and also about the plane perpendicular to the pole.
    "type A, 0 to 90 both": Web(AB_HALF, AB_HALF, type_ab_candelas(AB_HALF, AB_HALF, 45), 1.0, TYPE_A),
    # A floodlight lit up to the edges of its web, sideways and at the poles.
    "floodlight": Web(AB_ANGLES, AB_ANGLES, type_ab_candelas(AB_ANGLES, AB_ANGLES, 120, edge=60), 1.0, TYPE_B),
}
# The webs whose light all reaches the floor within the map.
WITHIN_MAP = {"cone", "type B", "type A", "type B, 0 to 90", "type A, 0 to 90 both"}


def ies_lines(web):
    """The lines of an LM-63 file: keywords, TILT=NONE, one lamp of 1000 lm
    (the candelas are those of that lamp: the lumens scale nothing), the
    angles, then one line of candelas per horizontal angle."""
    lines = ["IESNA:LM-63-2002", "[TEST] made-up luminaire", "[MANUFAC] none", "TILT=NONE",
             f"1 1000 {web.multiplier} {len(web.vertical)} {len(web.horizontal)} {web.photometric} 2 0.1 0.1 0",
             "1.0 1 40", " ".join(str(a) for a in web.vertical), " ".join(str(a) for a in web.horizontal)]
    return lines + [" ".join(f"{c:g}" for c in row) for row in web.candelas]


def read_file(path, lines):
    """Writes the lines as a file (CRLF endings) and gives them back, read
    from it, as the text child of an IES emitter."""
    path.write_text("\r\n".join(lines) + "\r\n")
    return '<text name="iesdata">' + "".join(f'<ln v="{line}"/>' for line in path.read_text().splitlines()) + "</text>"


def web_intensity(web):
    """I(v, h) of the web (degrees, arrays), bilinear in the angles and
    folded by the data's symmetry; 0 outside the angles of the data."""
    V, H = np.asarray(web.vertical, float), np.asarray(web.horizontal, float)
    C = np.asarray(web.candelas, float) * web.multiplier

    def intensity(v, h):
        if web.photometric == TYPE_C:
            h = np.asarray(h, float) % 360.0
            if len(H) > 1 and H[-1] <= 180:
                h = np.where(h > 180, 360 - h, h)
                if H[-1] <= 90:
                    h = np.where(h > 90, 180 - h, h)
            elif H[0] == 90 and H[-1] == 270:
                h = np.where(h < 90, 180 - h, np.where(h > 270, 540 - h, h))
        else:
            h = (np.asarray(h, float) + 180.0) % 360.0 - 180.0
            h, v = (np.abs(h) if H[0] == 0 else h), (np.abs(v) if V[0] == 0 else v)
        planes = np.array([np.interp(v, V, row) for row in C])
        if len(H) == 1:
            return np.where(v > V[-1], 0.0, planes[0])
        i = np.clip(np.searchsorted(H, h, side="right") - 1, 0, len(H) - 2)
        f = (h - H[i]) / (H[i + 1] - H[i])
        n = np.arange(len(f))
        outside = (v < V[0]) | (v > V[-1]) | (web.photometric != TYPE_C) & ((h < H[0]) | (h > H[-1]))
        return np.where(outside, 0.0, (1 - f) * planes[i, n] + f * planes[i + 1, n])

    return intensity


def web_flux(web, steps=360):
    """The integral of I over the solid angle, in the web's own angles
    (midpoint rule; I is linear in the angles between the data's)."""
    if web.photometric == TYPE_C:
        v, dv = np.linspace(0, 180, steps, endpoint=False, retstep=True)
        weight = np.sin(np.radians(v + dv / 2))
    else:
        v, dv = np.linspace(-90, 90, steps, endpoint=False, retstep=True)
        weight = np.cos(np.radians(v + dv / 2))
    h, dh = np.linspace(-180, 180, 2 * steps, endpoint=False, retstep=True)
    vv, hh = np.meshgrid(v + dv / 2, h + dh / 2, indexing="ij")
    values = web_intensity(web)(vv.ravel(), hh.ravel()).reshape(vv.shape)
    return float((values * weight[:, None]).sum() * np.radians(dv) * np.radians(dh))


def in_directions(web, aim=None):
    """The web's intensity in world directions (unit rows of an array),
    aimed by "forward" and "right" (or the default axes)."""
    intensity = web_intensity(web)
    pole, zero, quarter = axes(web.photometric, *(aim or ()))

    def along(u):
        c = np.clip(u @ pole, -1.0, 1.0)
        v = np.degrees(np.arccos(c) if web.photometric == TYPE_C else np.arcsin(c))
        return intensity(v, np.degrees(np.arctan2(u @ quarter, u @ zero)))

    return along


def luminaire(kind, text, attributes=""):
    """The scene body of one luminaire of the emitter kind over the floor,
    and its point sources (the panel's spread over its area)."""
    emitter = f'<emitter type="{kind}" name="emitter"{attributes}>{text}</emitter>'
    cx, cy, cz = LUMINAIRE
    if kind == "spherical_ies":
        geometry = sd.sphere("lum", 0.05) + sd.instance("lum", material="lamp", translate=LUMINAIRE)
        return receiver() + lamp(emitter) + geometry, [(LUMINAIRE, 1.0)]
    h = PANEL_HALF
    corners = [(cx - h, cy + h, cz), (cx + h, cy + h, cz), (cx + h, cy - h, cz), (cx - h, cy - h, cz)]
    geometry = sd.quad("lum", corners, material="lamp") + sd.instance("lum")
    steps = (np.arange(6) + 0.5) / 6 * 2 * h - h
    return receiver() + lamp(emitter) + geometry, [((cx + a, cy + b, cz), 1.0 / 36) for a in steps for b in steps]


CASES = {
    # case: (emitter type, web, emitter attributes, intensity scale)
    "spherical, one plane": ("spherical_ies", "cone", "", 1.0),
    "planar, one plane": ("planar_ies", "cone", "", 1.0),
    "spherical, quadrant": ("spherical_ies", "quadrant", "", 1.0),
    "planar, quadrant": ("planar_ies", "quadrant", "", 1.0),
    # The emitter's multiplier scales the file's (multiplied) candelas.
    "spherical, bilateral": ("spherical_ies", "bilateral", ' multiplier="3"', 3.0),
    # Each square metre radiates the file's intensities.
    "planar, bilateral, per square metre": ("planar_ies", "bilateral", ' flux="squaremeter"',
                                            (2 * PANEL_HALF) ** 2),
    "spherical, bilateral 90-270": ("spherical_ies", "bilateral 90-270", "", 1.0),
    "planar, bilateral 90-270": ("planar_ies", "bilateral 90-270", "", 1.0),
    "spherical, type B": ("spherical_ies", "type B", "", 1.0),
    "planar, type B": ("planar_ies", "type B", "", 1.0),
    "spherical, type A": ("spherical_ies", "type A", "", 1.0),
    "planar, type A": ("planar_ies", "type A", "", 1.0),
    "spherical, type B, 0 to 90": ("spherical_ies", "type B, 0 to 90", "", 1.0),
    "planar, type A, 0 to 90 both": ("planar_ies", "type A, 0 to 90 both", "", 1.0),
    "spherical, floodlight aimed level": ("spherical_ies", "floodlight", "", 1.0),
}
# Cases aimed by "forward" and "right". The floodlight looks along +x with
# its pole up: its horizontal angles turn about the vertical, its vertical
# angles rise from the horizontal plane, and the floor behind it (x below
# the luminaire's) stays dark.
AIMS = {"spherical, floodlight aimed level": ((1.0, 0.0, 0.0), (0.0, 0.0, 1.0))}


@pytest.mark.parametrize("tracer", TRACERS)
@pytest.mark.parametrize("case", CASES)
def test_luminaire_lights_the_floor_with_the_files_candelas(case, tracer, tmp_path):
    kind, name, attributes, scale = CASES[case]
    web, aim = WEBS[name], AIMS.get(case)
    if aim:
        attributes += f' forward="{sd.vec(aim[0])}" right="{sd.vec(aim[1])}"'
    body, sources = luminaire(kind, read_file(tmp_path / "luminaire.ies", ies_lines(web)), attributes)
    # The light tracer's maps are noisier per sample: with the sphere, its
    # worst pixel lies about 6 % off at 600 samples, 2 % at 2300 (the
    # sanitizer build renders close to the count asked for).
    samples = 1200 if tracer == "bidirectional" else 300
    measured = measure(document(body, view((0, 0, 0), (0, 0, 1), SIZE, RESOLUTION), resolution=RESOLUTION,
                                tracer=tracer), samples)
    # The edges of the beams and the floodlight's dark side cross pixels:
    # fine points.
    expected = scale * point_source_illuminance(in_directions(web, aim), sources, sub=32)
    # The floodlight's dark side meets its lit side at the pole below it,
    # where the sphere's table rows (even steps of the cosine) lie 3.6
    # degrees apart: the pixels beside that edge read about 3 % high in
    # both tracers.
    # Those pixels also lift the map's sum by 0.3 % (both tracers, at any
    # number of samples), which leaves the sanitizer build's 300 samples
    # too little room under 0.5 %. With the light tracer's noise on top of
    # those 3 %, the worst of the map's pixels has read 6.4 % off.
    pixel_tolerance = 0.07 if name == "floodlight" else 0.04
    total_tolerance = 0.008 if name == "floodlight" else 0.005
    if tracer == "bidirectional" and kind == "spherical_ies" and name != "floodlight":
        # The light tracer's worst pixel under the sphere: 0.014 +- 0.005 over
        # 8 seeds of the seven webs (release build; the bilateral 90-270 web's
        # 0.019 +- 0.007, up to 0.029), 0.017 +- 0.006 over 89 maps in one
        # thread as the sanitizer build renders them (the quadrant's 0.019 +-
        # 0.007, up to 0.039): 4 % sat three standard deviations out. The
        # map's sum and flux keep their bounds.
        pixel_tolerance = 0.06 if sd.QUICK else 0.05
    if tracer == "bidirectional" and name == "floodlight" and sd.QUICK:
        # In one thread, as the sanitizer build renders it, the floodlight's
        # worst pixel read 0.036 +- 0.009 over 16 seeds (up to 0.056) and its
        # sum 1.0029 +- 0.0012 (the 0.3 % from the pole's edge, the
        # light tracer's noise on top): 7 % and 0.8 % sat 3.7 and 4.2
        # standard deviations out. Release build: 0.036 +- 0.008 and 1.0030
        # +- 0.0010 over 8 seeds.
        pixel_tolerance, total_tolerance = 0.08, 0.01
    if tracer == "path" and sd.QUICK:
        # One thread at about 300 samples per pixel, as the sanitizer build
        # renders it: the sum of the sphere's type B 0 to 90 map spread by
        # 0.21 to 0.26 % (standard deviation) over 36 seeds at 380 to 700
        # samples per pixel (release build, one thread slowed by other
        # work; about 0.03 % at 5000 and more). Seed 0 read 1.0083 at 470.
        total_tolerance = max(total_tolerance, 0.012)
    expect_map(measured, expected, f"{case}, {tracer}", pixel_tolerance, total_tolerance)
    if name in WITHIN_MAP:
        # All the light lands on the map: its sum is the file's flux.
        flux = measured.sum() * (SIZE / RESOLUTION) ** 2
        assert flux == pytest.approx(web_flux(web), rel=max(5e-3, total_tolerance))


GOOD = ies_lines(WEBS["quadrant"])
HEADER = GOOD.index("TILT=NONE") + 1

MALFORMED = {
    # case: (lines of the file, the message's text)
    "no file": ([], "Only LM-63-2002 and LM-63-1995 IES formats are supported"),
    "another version": (["IESNA:LM-63-1991"] + GOOD[1:], "Only LM-63-2002 and LM-63-1995 IES formats are supported"),
    "no tilt line": (GOOD[:HEADER - 1] + GOOD[HEADER:], "Missing expected TILT line in IES data"),
    "a word among the numbers": (GOOD[:-1] + [GOOD[-1].replace("40", "forty")],
                                 "Non-numerical value found in IES data"),
    "header cut short": (GOOD[:HEADER] + ["1 1000 2 6 4 1 2 0.1 0.1 0", "1.0 1"], "Missing constants in IES data"),
    "a candela missing": (GOOD[:-1] + [GOOD[-1].rsplit(" ", 1)[0]], "Wrong number of data points in IES data"),
    "photometric type 4": (GOOD[:HEADER] + [GOOD[HEADER].replace(" 4 1 2 ", " 4 4 2 ")] + GOOD[HEADER + 1:],
                           "Wrong IES type : must be 1, 2 or 3"),
    "vertical angles repeat": (GOOD[:HEADER + 2] + ["0 20 20 60 80 90"] + GOOD[HEADER + 3:],
                               "Vertical angles are not strictly increasing in IES data"),
    "one vertical angle": (ies_lines(Web([0], [0], [[100]], 1.0)),
                           "IES data must have at least 1 horizontal angle and 2 vertical angles"),
}


@pytest.mark.parametrize("kind", ["spherical_ies", "planar_ies"])
@pytest.mark.parametrize("case", MALFORMED)
def test_a_file_the_reader_refuses_fails_the_rendering_with_its_reason(case, kind, tmp_path):
    lines, message = MALFORMED[case]
    body, _ = luminaire(kind, read_file(tmp_path / "luminaire.ies", lines))
    with pytest.raises(sd.RenderFailed, match=re.escape(message)) as failure:
        sd.render(document(body, view((0, 0, 0), (0, 0, 1), SIZE, 4), resolution=4), sd.spp(16), time_limit=60.0)
    # The failure names the data and the emitter that holds them.
    assert '"iesdata" of emitter "emitter"' in str(failure.value), str(failure.value)


def candela_file(vertical, candelas):
    """A type C file of one horizontal angle."""
    return ies_lines(Web(vertical, [0], [candelas], 1.0))


# Data the reader accepts but that light less than they seem to: each case
# (emitter type, lines, the warning). A luminaire that stays dark, beside
# another light, would otherwise go unnoticed.
UNLIT = {
    "all zero, spherical": ("spherical_ies", candela_file([0, 90, 180], [0, 0, 0]),
                            'IES emitter "emitter" stays dark: its data give no light in any direction'),
    "all zero, planar": ("planar_ies", candela_file([0, 90], [0, 0]),
                         'IES emitter "emitter" stays dark: its data give no light in front of its surface'),
    # Light going up only: nothing leaves the front of a panel.
    "up light on a panel": ("planar_ies", candela_file([90, 135, 180], [0, 80, 100]),
                            'IES emitter "emitter" stays dark: its data give no light in front of its surface'),
    "negative candelas": ("spherical_ies", candela_file([0, 90, 180], [100, -50, 100]),
                          'IES emitter "emitter": negative or non-finite candela values of its data are counted as 0'),
}


@pytest.mark.parametrize("case", UNLIT)
def test_data_that_give_no_light_or_negative_light_are_named_in_a_warning(case, tmp_path):
    kind, lines, warning = UNLIT[case]
    body, _ = luminaire(kind, read_file(tmp_path / "luminaire.ies", lines))
    doc = document(body, view((0, 0, 0), (0, 0, 1), SIZE, 4), sky=sd.uniform_sky(), resolution=4)
    sd.render(doc, sd.spp(16), time_limit=60.0)
    # The engine's log thread may deliver the warning after so short a
    # rendering has ended.
    heard = sd.settled_messages(lambda messages: any(warning in text for text, _ in messages))
    warnings = [text for text, kind in heard if kind == gable.messageType.Warning]
    assert any(warning in text for text in warnings), warnings


@pytest.mark.parametrize("kind", ["spherical_ies", "planar_ies"])
def test_data_linked_to_a_missing_text_fails_the_rendering(kind):
    body, _ = luminaire(kind, '<text type="linked" name="iesdata" target="nowhere"/>')
    with pytest.raises(sd.RenderFailed, match="Linked text has no valid target"):
        sd.render(document(body, view((0, 0, 0), (0, 0, 1), SIZE, 4), resolution=4), sd.spp(16), time_limit=60.0)


def test_luminaires_share_one_file_through_links(tmp_path):
    # One text of the document, and both luminaires' data linked to it.
    shared = read_file(tmp_path / "luminaire.ies", ies_lines(WEBS["cone"]))
    shared = shared.replace('name="iesdata"', 'name="shared"')
    for kind in ("spherical_ies", "planar_ies"):
        body, sources = luminaire(kind, '<text type="linked" name="iesdata" target="shared"/>')
        measured = measure(document(shared + body, view((0, 0, 0), (0, 0, 1), SIZE, RESOLUTION),
                                    resolution=RESOLUTION), 300)
        expect_map(measured, point_source_illuminance(in_directions(WEBS["cone"]), sources),
                   f"{kind}, linked data", 0.04, 0.005)
