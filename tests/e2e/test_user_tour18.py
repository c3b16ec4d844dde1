"""A smooth glass ball rendered at a small path depth, as a user compares
it with another renderer's picture of few bounces.

A ball of index 1.5 without absorption alone under a uniform sky of
radiance 1, seen whole by an orthographic camera (the sky at the
picture's corners): the light of a point of the picture meets the ball at
the incidence theta of its distance r from the axis (sin theta = r, the
ball's radius 1), and every later event inside it meets the same angle. The setup's depth D bounds the eye path's
scattering vertices (its eye path holds the camera and at most D hits,
the last one the sky's), so a pixel reads the sky through at most D - 1
events at the ball: the reflection R, then the passes in and out with up
to D - 3 inner reflections, (1 - R)^2 (1 + R + ... + R^(D-3)). The
engine carries the light's polarisation, and the light refracted in is
partly polarised: the sum holds for the s and the p part, each with its own
reflectance, and the pixel reads their mean (the unpolarised sum, of the
mean reflectance, reads 0.4 % lower at D = 3). At a large depth the ball
reads 1.
"""


import numpy as np
import pytest

import scenedoc as sd
from lyric import gable
from transportcheck import FURNACE, SEEDS, ortho

N_GLASS = 1.5
VIEW, PIXELS = 2.0, 8  # the camera's width (the ball's diameter) and pixels across
RADIANCE = gable.Raw.quantity.SceneRadiance


def fresnel_sp(c, n=N_GLASS):
    """The s and p reflectances at cosine c from outside (the same from
    inside at the refracted angle)."""
    t = np.sqrt(1.0 - (1.0 - c * c) / (n * n))
    return ((c - n * t) / (c + n * t)) ** 2, ((n * c - t) / (n * c + t)) ** 2


def reading(depth, polarised=True, sub=128):
    """The picture's mean of the light found through at most depth - 1
    events, per polarisation (or of the mean reflectance), by sub x sub
    points a pixel (the sum at the ball's rim converged to 1e-6)."""
    k = (np.arange(PIXELS * sub) + 0.5) / (PIXELS * sub) - 0.5
    x, y = np.meshgrid(k * VIEW, k * VIEW)
    inside = x * x + y * y < 1.0
    rs, rp = fresnel_sp(np.where(inside, np.sqrt(np.clip(1.0 - (x * x + y * y), 0.0, 1.0)), 1.0))
    parts = (rs, rp) if polarised else (0.5 * (rs + rp),)
    total = 0.0
    for r in parts:
        total = total + (r + (1.0 - r) ** 2 * sum(r ** j for j in range(depth - 2))) / len(parts)
    return float(np.mean(np.where(inside, total, 1.0)))


def ball_document(depth):
    glass = (f'<medium type="simple" name="glass"><dielectricfunc type="na" name="dielectricfunc">'
             f'{sd.uniform_spectrum("n", N_GLASS)}{sd.uniform_spectrum("a", 0)}</dielectricfunc></medium>'
             '<material type="generic" name="ball"><bsdf type="refractive" name="bsdf"/>'
             '<medium type="linked" name="bulk" target="glass"/></material>')
    ball = sd.sphere("ball", 1.0) + sd.instance("ball", material="ball")
    cam = ortho("orthocam", "0 0 5", "0 0 -1", VIEW, resolution=PIXELS)
    return sd.document(glass, ball, cam, FURNACE,
                       sd.setup(instrument="cam", width=PIXELS, height=PIXELS, depth=depth), setup="main")


def test_the_closed_form_tells_the_depths_and_the_polarisation_apart():
    """What the readings below tell apart, by ten times their bound and
    more: the depths, and the polarised sums from the unpolarised ones."""
    readings = [reading(d) for d in (2, 3, 4, 5)]
    assert min(b - a for a, b in zip(readings, readings[1:])) > 5e-3, readings
    assert reading(3) - reading(3, polarised=False) > 3e-3


# At depth 24 the passes left out weigh under 1e-12: the ball reads 1.
@pytest.mark.parametrize("depth", [2, 3, 5, 24])
def test_a_glass_ball_reads_the_passes_its_depth_allows(depth):
    doc = ball_document(depth)
    seeds = SEEDS[:3] if sd.QUICK else SEEDS[:5]
    means = [float(sd.render(doc, sd.spp(64), parameters={"seed": str(s)}).pixels(RADIANCE)[:, :, 0].mean())
             for s in seeds]
    expected = reading(depth)
    # The renderings of one depth agree to a few parts in 10^5 (the ball's
    # events are drawn by a stratified sequence): the floor carries the bound.
    sd.expect_within_sigma(means, expected, label=f"glass ball at depth {depth}", floor=3e-4)
