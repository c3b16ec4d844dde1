"""IES luminaires as a lighting engineer checks them: small LM-63 files of
type C photometry written here, each with its candela multiplier, lumens
per lamp and TILT=NONE, hung over a black floor as a small sphere
("spherical_ies", vertical angle 0 straight down) or a small panel facing
down ("planar_ies", vertical angle 0 along its normal).

- The illuminance map under a luminaire is that of a point source of the
  file's intensities, E = I(theta, h) cos(theta') / r^2, I interpolated
  bilinearly in the vertical and horizontal angles and spread by the web's
  symmetry: one horizontal angle (rotational symmetry), 0 to 90
  (quadrant), 0 to 180 (bilateral about the 0-180 plane), 90 to 270
  (bilateral about the 90-270 plane). The candela values are scaled by the
  file's multiplier and by the emitter's "multiplier"; a panel of "flux"
  "squaremeter" radiates them from each square metre.
- A web whose light leaves within a cone lands wholly on the map: the map's
  sum is the file's flux, 2 pi times the integral of I sin(theta) over the
  vertical angles.
- Both tracers: the light tracer draws its directions from the emitters'
  tables, the path tracer only evaluates them.
- A file the reader refuses (or no file at all) fails the rendering with a
  message naming the defect; it never renders black.
"""

import math
import re

import numpy as np
import pytest

import scenedoc as sd
from test_lights import (IES_RESOLUTION, IES_SIZE, LUMINAIRE, TRACERS, document, expect_map, lamp, measure,
                         point_source_illuminance, receiver, view)

SIZE, RESOLUTION = IES_SIZE, IES_RESOLUTION
PANEL_HALF = 0.05  # m: a panel of 0.1 m x 0.1 m
# The world axes of vertical angle 0 and horizontal angles 0 and 90, the
# same for both emitters with their default axes: the sphere's web is fixed
# in the world, the panel's follows its tangent frame, which for a panel
# facing down has x along +x and y along -y.
POLE, ZERO, QUARTER = np.array([0.0, 0.0, -1.0]), np.array([0.0, 1.0, 0.0]), np.array([-1.0, 0.0, 0.0])

# Webs: (vertical angles, horizontal angles, candelas per horizontal angle,
# candela multiplier). The value at vertical angle 0 is the same in every
# plane, as for any real luminaire.
WEBS = {
    "cone": ([0, 10, 20, 30, 40, 50, 90], [0], [[300, 290, 250, 180, 90, 0, 0]], 2.5),
    "quadrant": ([0, 20, 40, 60, 80, 90], [0, 30, 60, 90],
                 [[250, 240, 200, 120, 40, 0], [250, 220, 170, 100, 30, 0], [250, 180, 120, 60, 15, 0],
                  [250, 150, 90, 40, 10, 0]], 2.0),
    "bilateral": ([0, 20, 40, 60, 80, 90], [0, 45, 90, 135, 180],
                  [[200, 230, 260, 220, 90, 0], [200, 210, 220, 170, 60, 0], [200, 170, 140, 90, 30, 0],
                   [200, 130, 80, 40, 10, 0], [200, 110, 60, 25, 5, 0]], 1.0),
    # Symmetric about the 90-270 plane: horizontal angle h lights as 180 - h.
    "bilateral 90-270": ([0, 20, 40, 60, 80, 90], [90, 135, 180, 225, 270],
                         [[200, 170, 140, 90, 30, 0], [200, 210, 220, 170, 60, 0], [200, 230, 260, 220, 90, 0],
                          [200, 210, 220, 170, 60, 0], [200, 170, 140, 90, 30, 0]], 1.0),
}


def ies_lines(vertical, horizontal, candelas, multiplier):
    """The lines of an LM-63 file of type C: keywords, TILT=NONE, one lamp
    of 1000 lm (the candelas are those of that lamp: the lumens scale
    nothing), the angles, then one line of candelas per horizontal angle."""
    lines = ["IESNA:LM-63-2002", "[TEST] made-up luminaire", "[MANUFAC] none", "TILT=NONE",
             f"1 1000 {multiplier} {len(vertical)} {len(horizontal)} 1 2 0.1 0.1 0",
             "1.0 1 40", " ".join(str(a) for a in vertical), " ".join(str(a) for a in horizontal)]
    return lines + [" ".join(str(c) for c in row) for row in candelas]


def read_file(path, lines):
    """Writes the lines as a file (CRLF endings) and gives them back, read
    from it, as the text child of an IES emitter."""
    path.write_text("\r\n".join(lines) + "\r\n")
    return '<text name="iesdata">' + "".join(f'<ln v="{line}"/>' for line in path.read_text().splitlines()) + "</text>"


def web_intensity(vertical, horizontal, candelas, multiplier):
    """I(v, h) of type C data (degrees, arrays), bilinear in the angles and
    folded by the data's symmetry; 0 outside the vertical angles."""
    V, H, C = np.asarray(vertical, float), np.asarray(horizontal, float), np.asarray(candelas, float) * multiplier

    def intensity(v, h):
        h = np.asarray(h, float) % 360.0
        if len(H) == 1:
            return np.where(v > V[-1], 0.0, np.interp(v, V, C[0]))
        if H[-1] <= 180:
            h = np.where(h > 180, 360 - h, h)
            if H[-1] <= 90:
                h = np.where(h > 90, 180 - h, h)
        elif H[0] == 90 and H[-1] == 270:
            h = np.where(h < 90, 180 - h, np.where(h > 270, 540 - h, h))
        i = np.clip(np.searchsorted(H, h, side="right") - 1, 0, len(H) - 2)
        f = (h - H[i]) / (H[i + 1] - H[i])
        lower = np.array([np.interp(a, V, C[k]) for a, k in zip(v, i)])
        upper = np.array([np.interp(a, V, C[k + 1]) for a, k in zip(v, i)])
        return np.where(v > V[-1], 0.0, (1 - f) * lower + f * upper)

    return intensity


def web_flux(vertical, candelas, multiplier):
    """2 pi times the integral of I sin(theta) over the vertical angles of
    a single plane, I linear in theta between the angles (exact)."""
    t, c = np.radians(vertical), np.asarray(candelas[0], float) * multiplier
    total = 0.0
    for t0, t1, c0, c1 in zip(t, t[1:], c, c[1:]):
        # The primitive of (c0 + b (x - t0)) sin(x).
        b = (c1 - c0) / (t1 - t0)
        total += (b * (math.sin(t1) - math.sin(t0)) - (c0 + b * (t1 - t0)) * math.cos(t1) + c0 * math.cos(t0))
    return 2 * math.pi * total


def in_directions(intensity):
    """The web's intensity in world directions (unit rows of an array)."""
    def along(u):
        v = np.degrees(np.arccos(np.clip(u @ POLE, -1.0, 1.0)))
        return intensity(v, np.degrees(np.arctan2(u @ QUARTER, u @ ZERO)))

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
}


@pytest.mark.parametrize("tracer", TRACERS)
@pytest.mark.parametrize("case", CASES)
def test_luminaire_lights_the_floor_with_the_files_candelas(case, tracer, tmp_path):
    kind, web, attributes, scale = CASES[case]
    vertical, horizontal, candelas, multiplier = WEBS[web]
    text = read_file(tmp_path / "luminaire.ies", ies_lines(vertical, horizontal, candelas, multiplier))
    body, sources = luminaire(kind, text, attributes)
    # The light tracer's maps are noisier per sample: with the sphere, its
    # worst pixel lies about 6 % off at 600 samples, 2 % at 2300 (the
    # sanitizer build renders close to the count asked for).
    samples = 1200 if tracer == "bidirectional" else 300
    measured = measure(document(body, view((0, 0, 0), (0, 0, 1), SIZE, RESOLUTION), resolution=RESOLUTION,
                                tracer=tracer), samples)
    expected = scale * point_source_illuminance(
        in_directions(web_intensity(vertical, horizontal, candelas, multiplier)), sources)
    expect_map(measured, expected, f"{case}, {tracer}", 0.04, 0.005)
    if len(horizontal) == 1:
        # All the light lands on the map: its sum is the file's flux.
        flux = measured.sum() * (SIZE / RESOLUTION) ** 2
        assert flux == pytest.approx(web_flux(vertical, candelas, multiplier), rel=5e-3)


GOOD = ies_lines(*WEBS["quadrant"])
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
    "one vertical angle": (ies_lines([0], [0], [[100]], 1.0),
                           "IES data must have at least 1 horizontal angle and 2 vertical angles"),
}


@pytest.mark.parametrize("kind", ["spherical_ies", "planar_ies"])
@pytest.mark.parametrize("case", MALFORMED)
def test_a_file_the_reader_refuses_fails_the_rendering_with_its_reason(case, kind, tmp_path):
    lines, message = MALFORMED[case]
    body, _ = luminaire(kind, read_file(tmp_path / "luminaire.ies", lines))
    with pytest.raises(sd.RenderFailed, match=re.escape(message)):
        sd.render(document(body, view((0, 0, 0), (0, 0, 1), SIZE, 4), resolution=4), sd.spp(16), time_limit=60.0)


@pytest.mark.parametrize("kind", ["spherical_ies", "planar_ies"])
def test_data_linked_to_a_missing_text_fails_the_rendering(kind):
    body, _ = luminaire(kind, '<text type="linked" name="iesdata" target="nowhere"/>')
    with pytest.raises(sd.RenderFailed, match="Linked text has no valid target"):
        sd.render(document(body, view((0, 0, 0), (0, 0, 1), SIZE, 4), resolution=4), sd.spp(16), time_limit=60.0)


def test_luminaires_share_one_file_through_links(tmp_path):
    # One text of the document, and both luminaires' data linked to it.
    vertical, horizontal, candelas, multiplier = WEBS["cone"]
    shared = read_file(tmp_path / "luminaire.ies", ies_lines(vertical, horizontal, candelas, multiplier))
    shared = shared.replace('name="iesdata"', 'name="shared"')
    for kind in ("spherical_ies", "planar_ies"):
        body, sources = luminaire(kind, '<text type="linked" name="iesdata" target="shared"/>')
        measured = measure(document(shared + body, view((0, 0, 0), (0, 0, 1), SIZE, RESOLUTION),
                                    resolution=RESOLUTION), 300)
        expect_map(measured, point_source_illuminance(
            in_directions(web_intensity(vertical, horizontal, candelas, multiplier)), sources),
            f"{kind}, linked data", 0.04, 0.005)
