"""Glass whose index varies over the spectrum, as an optics engineer gives
it: by the Cauchy formula n = b + c / lambda^2 (c in square micrometres) or
by a catalogue glass's index at the d line and its Abbe number. A glass
half-space under the flat sky of band radiance 1, read by a spectral sensor:
each channel holds the mean over its box of the unpolarised Fresnel
reflectance at the index of each wavelength (at normal incidence
((n - 1) / (n + 1))^2), divided by the band.

The Abbe form's coefficients are worked out here from the glass's
definition, Vd = (nd - 1) / (nF - nC) with the Fraunhofer d, F and C lines,
not taken from the renderer; indices that are not positive somewhere in the
band, and numbers that are not finite, fail the rendering with a message.
"""

import math

import numpy as np
import pytest

from test_optics import SPECTRAL, SPECTRAL_SEEDS, SPECTRAL_SPP, amplitudes, box_means, document, expect_failure, \
    expect_spectrum, looking_down, measure_channels
from transportcheck import glass_slab

# The Fraunhofer lines (m) of the Abbe number.
LINE_D, LINE_F, LINE_C = 587.5618e-9, 486.1e-9, 656.3e-9


def cauchy(b, c):
    return f'<spectrum type="cauchy" name="n" b="{b}" c="{c}"/>'


def abbe(nd, vd):
    return f'<spectrum type="abbenumber" name="n" nd="{nd}" Vd="{vd}"/>'


def cauchy_index(b, c):
    return lambda lam: b + c * 1e-12 / lam ** 2


def abbe_index(nd, vd):
    """The Cauchy glass through (d, nd) whose F and C indices differ by
    (nd - 1) / Vd."""
    c = (nd - 1.0) / vd / (1.0 / LINE_F ** 2 - 1.0 / LINE_C ** 2)
    return lambda lam: nd + c * (1.0 / lam ** 2 - 1.0 / LINE_D ** 2)


def test_the_abbe_glass_has_its_catalogue_values():
    n = abbe_index(1.5168, 64.17)
    assert n(LINE_D) == pytest.approx(1.5168, abs=1e-12)
    assert (n(LINE_D) - 1.0) / (n(LINE_F) - n(LINE_C)) == pytest.approx(64.17, rel=1e-12)


GLASSES = {
    # case: (spectrum element, index n(lambda), view angle in degrees)
    # A strongly dispersive Cauchy glass: n from 1.625 in the blue to 1.535
    # in the red, its reflectance 15 % apart across the channels.
    "cauchy, normal": (cauchy(1.5, 0.02), cauchy_index(1.5, 0.02), 0),
    "cauchy, 60 degrees": (cauchy(1.5, 0.02), cauchy_index(1.5, 0.02), 60),
    # A crown and a dense flint as catalogues give them.
    "crown (abbe), normal": (abbe(1.5168, 64.17), abbe_index(1.5168, 64.17), 0),
    "dense flint (abbe), normal": (abbe(1.8467, 23.78), abbe_index(1.8467, 23.78), 0),
}


def reflectance(index, theta):
    c = math.cos(math.radians(theta))

    def r(lam):
        rs, rp, _ = amplitudes(1.0, c, index(lam))
        return (np.abs(rs) ** 2 + np.abs(rp) ** 2) / 2

    return r


@pytest.mark.parametrize("case", GLASSES)
def test_dispersive_glass_reflects_the_fresnel_share_at_each_wavelength(case):
    element, index, theta = GLASSES[case]
    expected = box_means(reflectance(index, theta))
    if theta == 0:
        n = index(np.array([400e-9]))[0]
        assert expected[0] == pytest.approx(((n - 1) / (n + 1)) ** 2 / (780e-9 - 380e-9), rel=2e-2)
    # The dispersion shows: the blue channel reflects more than the red one
    # by far more than the bound.
    assert expected[0] / expected[-1] - 1.0 > 5e-3
    body = glass_slab('<bsdf type="specular" name="bsdf"/>', element)
    scene = document(body, looking_down(theta, SPECTRAL), "path")
    expect_spectrum(measure_channels(scene, SPECTRAL_SPP, SPECTRAL_SEEDS), expected)


BAD = {
    # case: (spectrum element, what the message holds)
    "cauchy b NaN": (cauchy("nan", 0.01), 'b="nan"'),
    "cauchy c infinite": (cauchy(1.5, "inf"), 'c="inf"'),
    "cauchy index below 0 in the blue": (cauchy(1.5, -1.0), "refractive index n"),
    "cauchy index 0": (cauchy(0, 0), "refractive index n"),
    "abbe nd NaN": (abbe("nan", 30), 'nd="nan"'),
    "abbe number 0": (abbe(1.5, 0), 'Vd="0"'),
    "abbe nd 0": (abbe(0, 30), "refractive index n"),
}


@pytest.mark.parametrize("case", BAD)
def test_impossible_glasses_fail_the_rendering_with_a_message(case):
    element, message = BAD[case]
    expect_failure(glass_slab('<bsdf type="specular" name="bsdf"/>', element), message)
