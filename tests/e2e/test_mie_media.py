"""Media of Mie particles (a "mie" medium: a host dielectric function and
colloids of spheres) rendered as a user sets them up, against physics:

- direct transmittance: looking straight through a thin slab of particles
  at a small lamp far behind it, each channel of a spectral sensor reads
  the mean over its band of exp(-sigma_ext(lambda) d), sigma_ext the
  number density times the extinction cross-section of the classical Mie
  series (computed here, in double precision, independently of the
  engine), for clear and absorbing particles, in vacuum and in water;
- white furnace: a ball of clear particles in a clear, index-matched host
  under a uniform sky reads the sky's radiance 1 with both tracers (what
  the particles take out of a ray they scatter, and nothing is lost);
- single scattering: a thin ball of clear spheres over a black floor sends
  up the backward share of its Mie phase function of the sky's light it
  scatters;
- a lamp inside a ball of particles: the path and the bidirectional
  tracers agree on what the medium scatters of it towards the camera;
- colloids no physics allows (a negative density or one above 1, colloids
  that together fill more than the volume, negative sizes in the
  distribution, a particle or host of no dielectric function) fail the
  rendering with a message.
"""

import math

import numpy as np
import pytest

import scenedoc as sd
from test_media import BLACK_FLOOR, RADIUS, ball, chord_mean, slab
from test_optics import (BAND, CHANNELS, FIRST, HI, LO, SPECTRAL, SPECTRAL_FLOOR, STEP, document, expect_failure,
                         expect_spectrum, looking_down, measure_channels)
from transportcheck import BLACK_SKY, QUICK, SEEDS, expect_agreement, expect_physical, instance, spectrum, square

# Every rendering prepares the medium again and takes a second or so in the
# sanitizer build, whatever its samples: fewer seeds there.
RENDER_SEEDS = SEEDS[:4] if QUICK else SEEDS

# --- the classical Mie series ----------------------------------------------------


def mie_efficiencies(m, x):
    """Extinction and scattering efficiencies of a sphere of relative index
    m (complex, m.imag >= 0) and size parameter x in a clear host, from the
    series of Bohren and Huffman: the logarithmic derivative D_n(mx) by
    downward recurrence from well above the series length, the
    Riccati-Bessel functions psi_n and xi_n of x by upward recurrence.
    x may be an array; the result has its shape."""
    x = np.atleast_1d(np.asarray(x, dtype=np.float64))
    m = complex(m)
    stop = int(np.ceil(np.max(x + 4.05 * np.cbrt(x) + 2.0)))
    mx = m * x
    start = int(max(stop, np.max(np.abs(mx)))) + 16
    d = np.zeros((start + 1, x.size), dtype=np.complex128)
    for n in range(start, 0, -1):
        d[n - 1] = n / mx - 1.0 / (d[n] + n / mx)
    psi0, psi1 = np.cos(x), np.sin(x)
    chi0, chi1 = -np.sin(x), np.cos(x)
    qext = np.zeros_like(x)
    qsca = np.zeros_like(x)
    for n in range(1, stop + 1):
        psi = (2 * n - 1) / x * psi1 - psi0
        chi = (2 * n - 1) / x * chi1 - chi0
        xi, xi1 = psi - 1j * chi, psi1 - 1j * chi1
        # Orders past the series length of each x contribute nothing there.
        alive = n <= np.ceil(x + 4.05 * np.cbrt(x) + 2.0)
        a = ((d[n] / m + n / x) * psi - psi1) / ((d[n] / m + n / x) * xi - xi1)
        b = ((m * d[n] + n / x) * psi - psi1) / ((m * d[n] + n / x) * xi - xi1)
        a, b = np.where(alive, a, 0), np.where(alive, b, 0)
        qext += (2 * n + 1) * (a + b).real
        qsca += (2 * n + 1) * (abs(a) ** 2 + abs(b) ** 2)
        psi0, psi1, chi0, chi1 = psi1, psi, chi1, chi
    return 2 / x ** 2 * qext, 2 / x ** 2 * qsca


def backward_share(m, x, points=1001):
    """The share of the light a sphere (relative index m, size parameter x)
    scatters by more than 90 degrees: its phase function
    (|S1|^2 + |S2|^2) / (2 pi x^2 Q_sca) integrated over the backward
    hemisphere, S1 and S2 from the series' coefficients and the angular
    functions pi_n, tau_n."""
    m = complex(m)
    stop = int(np.ceil(x + 4.05 * np.cbrt(x) + 2.0))
    mx = m * x
    start = int(max(stop, abs(mx))) + 16
    d = np.zeros(start + 1, dtype=np.complex128)
    for n in range(start, 0, -1):
        d[n - 1] = n / mx - 1.0 / (d[n] + n / mx)
    mu = np.linspace(-1.0, 0.0, points)
    s1 = np.zeros_like(mu, dtype=np.complex128)
    s2 = np.zeros_like(s1)
    psi0, psi1, chi0, chi1 = math.cos(x), math.sin(x), -math.sin(x), math.cos(x)
    p0, p1 = np.zeros_like(mu), np.ones_like(mu)
    qsca = 0.0
    for n in range(1, stop + 1):
        psi = (2 * n - 1) / x * psi1 - psi0
        chi = (2 * n - 1) / x * chi1 - chi0
        xi, xi1 = psi - 1j * chi, psi1 - 1j * chi1
        a = ((d[n] / m + n / x) * psi - psi1) / ((d[n] / m + n / x) * xi - xi1)
        b = ((m * d[n] + n / x) * psi - psi1) / ((m * d[n] + n / x) * xi - xi1)
        tau = n * mu * p1 - (n + 1) * p0
        f = (2 * n + 1) / (n * (n + 1))
        s1 += f * (a * p1 + b * tau)
        s2 += f * (a * tau + b * p1)
        qsca += (2 * n + 1) * (abs(a) ** 2 + abs(b) ** 2)
        p0, p1 = p1, ((2 * n + 1) * mu * p1 - (n + 1) * p0) / n
        psi0, psi1, chi0, chi1 = psi1, psi, chi1, chi
    qsca *= 2 / x ** 2
    phase = (abs(s1) ** 2 + abs(s2) ** 2) / (2 * math.pi * x * x * qsca)
    return float(2 * math.pi * np.trapz(phase, mu))


def test_the_independent_series_gives_the_textbook_efficiencies():
    # Small spheres: the Rayleigh limit Q_sca = 8/3 x^4 |(m^2 - 1)/(m^2 + 2)|^2.
    m, x = 1.5 + 0.0j, 0.01
    _, qsca = mie_efficiencies(m, x)
    assert qsca[0] == pytest.approx(8 / 3 * x ** 4 * abs((m * m - 1) / (m * m + 2)) ** 2, rel=1e-3)
    # Clear spheres extinguish what they scatter; large ones twice their
    # shadow (the extinction paradox).
    qext, qsca = mie_efficiencies(1.5, [2.0, 6.0, 12.0])
    assert np.allclose(qext, qsca, rtol=1e-10)
    qext, _ = mie_efficiencies(1.33 + 0.1j, 2000.0)
    assert qext[0] == pytest.approx(2.0, abs=0.03)
    # The worked example of Bohren and Huffman's appendix: r = 0.525 um,
    # lambda = 0.6328 um, m = 1.55.
    qext, qsca = mie_efficiencies(1.55, 2 * math.pi * 0.525 / 0.6328)
    assert qext[0] == pytest.approx(3.10543, rel=2e-5) and qsca[0] == pytest.approx(3.10543, rel=2e-5)
    # The first maximum of Q_ext of m = 1.5 lies near x = 4 (phase delay
    # 2x(m - 1) = 4.1) at about 4.4.
    # Small spheres scatter as dipoles, half of it backwards; larger ones
    # mostly forwards.
    assert backward_share(1.5, 0.01) == pytest.approx(0.5, abs=1e-4)
    assert 0.0 < backward_share(1.5, 6.0) < 0.15
    xs = np.linspace(1.0, 8.0, 701)
    qext, _ = mie_efficiencies(1.5, xs)
    assert 3.5 < xs[np.argmax(qext)] < 4.5 and 4.2 < qext.max() < 4.5


# --- scene pieces ----------------------------------------------------------------


def colloid(name, density, radius, n=1.5, k=0.0):
    """Spheres of one radius (micrometres) and index n + ik filling the
    volume fraction `density`."""
    return (f'<colloid type="default" name="{name}" density="{density}">'
            f'<param name="sizedistribution" type="list"><row size="{radius}" value="1"/></param>'
            f'<dielectricfunc type="nk" name="Particle">{spectrum(n, "n")}{spectrum(k, "k")}</dielectricfunc>'
            '</colloid>')


def mie(name, colloids, n=1.0):
    """A clear host of index n holding the colloids (element text)."""
    return (f'<medium type="mie" name="{name}"><dielectricfunc type="na" name="Host">{spectrum(n, "n")}'
            f'{spectrum(0.0, "a")}</dielectricfunc>{colloids}</medium>')


# The medium's tables: 1024 equal bins over the band, each evaluated at its
# centre.
BINS = 1024
CENTRES = LO + (np.arange(BINS) + 0.5) / BINS * BAND


def extinction(radius, density, n_particle, k_particle=0.0, n_host=1.0):
    """sigma_ext per metre at the bin centres: the number density
    density / (4/3 pi r^3) times pi r^2 Q_ext."""
    r = radius * 1e-6
    qext, _ = mie_efficiencies(complex(n_particle, k_particle) / n_host, 2 * math.pi * r * n_host / CENTRES)
    return density / (4 / 3 * math.pi * r ** 3) * math.pi * r * r * qext


def channel_means(f):
    """Each channel's reading (spectral radiance) of a lamp of spectral
    radiance 1 seen through a filter of transmittance f (given per bin): f's
    mean over the channel's box."""
    out = []
    for c in FIRST + STEP * np.arange(CHANNELS):
        lam = np.linspace(c - STEP / 2, c + STEP / 2, 4001)
        out.append(float(np.mean(f[np.minimum((lam - LO) / BAND * BINS, BINS - 1).astype(int)])))
    return np.array(out)


# --- direct transmittance --------------------------------------------------------

# The camera looks down through a slab THICKNESS thick (z from -THICKNESS to
# 0) at a lamp of 0.3 m x 0.3 m, LAMP_DEPTH below, that fills its view; the
# sky is black. What the slab scatters into the view is the light of a lamp
# of 1e-4 sr times the forward phase function (a few per sr here) times the
# optical depth: below 1e-3 of the direct light, the spectral floor.
THICKNESS, LAMP_DEPTH = 0.2, 30.0
LAMP = ('<material type="generic" name="lamp"><bsdf type="black" name="bsdf"/>'
        '<emitter type="lambertian" name="emitter" metric="basespectrum" quantity="specrad" multiplier="1">'
        '<spectrum type="uniform" name="base" value="1"/></emitter></material>' +
        square("lamp", -LAMP_DEPTH, 0.15) + instance("lamp", "lamp"))

TRANSMITTANCE = {
    # name: (radius um, volume fraction, particle n, k, host n)
    # The particles of the classical example (r = 0.5 um, m = 1.5): the
    # band spans x = 4 .. 8.3, over the first maximum of Q_ext.
    "clear spheres in vacuum": (0.5, 1.5e-6, 1.5, 0.0, 1.0),
    # Absorbing spheres: extinction beyond their scattering.
    "absorbing spheres in vacuum": (0.3, 1.0e-6, 1.7, 0.1, 1.0),
    # Polystyrene in water: the relative index 1.59 / 1.33 and the
    # wavelength in the host set the cross-section.
    "polystyrene in water": (0.4, 2.0e-6, 1.59, 0.0, 1.33),
    # Spheres of the index of titania: |m x| is above the series length,
    # where the logarithmic derivative of the particle's size parameter has
    # to be started well above it (the extinction read 60 % high at 530 nm
    # when the recurrence started at the series length).
    "high-index spheres in vacuum": (0.45, 0.6e-6, 2.5, 0.0, 1.0),
    # Spheres of 10 nm (x = 0.08 .. 0.17): Rayleigh's extinction, falling
    # as 1 / lambda^4 (within 3 % of the dipole's closed form here).
    "spheres far below the wavelength": (0.01, 4e-4, 1.5, 0.0, 1.0),
}


# The sanitizer build renders the slab with a few hundred samples per pixel
# instead of ten thousand. There the error that the seeds' renders share
# (their wavelengths are drawn stratified alike, so their spread misses it)
# outgrows the spectral floor: 6.6e-3 of a channel was measured, with the
# three seeds within 3e-5 of each other. The channels still differ by a
# tenth from their neighbours, so the cross-section's shape is still tested.
QUICK_SPECTRAL_FLOOR = 2e-2


def reflectance(n):
    return ((n - 1) / (n + 1)) ** 2


@pytest.mark.parametrize("case", list(TRANSMITTANCE))
def test_thin_slab_transmits_the_mie_extinction_per_wavelength(case):
    radius, density, n, k, n_host = TRANSMITTANCE[case]
    sigma = extinction(radius, density, n, k, n_host)
    if radius < 0.05:
        m, x = complex(n, k) / n_host, 2 * math.pi * radius * 1e-6 * n_host / CENTRES
        rayleigh = 8 / 3 * x ** 4 * abs((m * m - 1) / (m * m + 2)) ** 2
        assert np.allclose(sigma, density / (4 / 3 * math.pi * (radius * 1e-6) ** 3) * math.pi *
                           (radius * 1e-6) ** 2 * rayleigh, rtol=0.03)
    t = np.exp(-sigma * THICKNESS)
    # Between two faces of the host: what comes straight through after the
    # passes between them (intensities add).
    r = reflectance(n_host)
    direct = (1 - r) ** 2 * t / (1 - (r * t) ** 2)
    expected = channel_means(direct)
    # A test of the cross-section's shape: the channels differ by far more
    # than their bounds.
    assert expected.max() - expected.min() > 0.05
    scene = document(slab(THICKNESS, mie("m", colloid("particle1", density, radius, n, k), n_host)) + LAMP,
                     looking_down(0, SPECTRAL), "path", environment=BLACK_SKY)
    expect_spectrum(measure_channels(scene, sd.spp(10000.0, 32), (1, 2, 3)), expected,
                    QUICK_SPECTRAL_FLOOR if QUICK else SPECTRAL_FLOOR)


# --- white furnace ---------------------------------------------------------------

# A ball of radius 1 of clear spheres in an index-matched clear host, one to
# four mean free paths across, under a uniform sky of radiance 1.
CLEAR = mie("m", colloid("particle1", 3e-7, 0.5))


@pytest.mark.parametrize("tracer", ["path", "bidirectional"])
def test_clear_particles_in_a_furnace_read_the_sky(tracer):
    sigma = extinction(0.5, 3e-7, 1.5)
    assert 0.5 < sigma.min() and sigma.max() < 2.0
    scene = document(ball(1.0, CLEAR), looking_down(0), tracer)
    expect_physical(measure_channels(scene, seeds=RENDER_SEEDS)[0], 1.0)


# Clear spheres of 1e-5 um filling 1e-4 of the ball: dipoles whose
# scattering (some 1e-9 per metre) is all they take out of a ray, so the
# ball reads the sky's 1 to the float arithmetic of the path. Their
# coefficients are of order x^3 = 2e-12 with real parts of order x^6; built
# by the series' recurrences, the rounding of the former swamped the latter
# and the ball read 0.81, as if the clear particles absorbed.
def test_clear_particles_far_below_the_wavelength_absorb_nothing():
    scene = document(ball(1.0, mie("m", colloid("particle1", 1e-4, 1e-5))), looking_down(0), "path")
    expect_physical(measure_channels(scene, seeds=RENDER_SEEDS[:2])[0], 1.0)


# --- single scattering over a black floor ---------------------------------------

# A thin ball (radius RADIUS, sigma of a few per cent per metre) of clear
# spheres just above a black floor under the uniform sky: looking down one
# sees what the medium scatters up of the sky's light, its phase function's
# backward share F of what it scatters (within the bounds of test_media on
# the light reaching each point). Spheres of these sizes scatter forwards
# (F of a few per cent to 0.2 over the band, against 0.5 for an isotropic
# medium): a phase function turned the wrong way round would send up most of
# what it scatters.
THIN = (1e-8, 0.5, 1.5)  # volume fraction, radius, particle index


def test_thin_ball_over_a_black_floor_scatters_its_backward_share_of_the_sky():
    density, radius, n = THIN
    sigma = extinction(radius, density, n)[8::32]
    shares = [backward_share(n, 2 * math.pi * radius * 1e-6 / lam) for lam in CENTRES[8::32]]
    assert max(shares) < 0.3
    scattered = chord_mean(lambda l: 1 - np.exp(-np.multiply.outer(sigma, l)), RADIUS)
    least = math.exp(-2 * sigma.max() * RADIUS)
    lower = scattered * min(shares) * least
    upper = scattered * (1 - (1 - max(shares)) * least)
    scene = document(ball(RADIUS, mie("m", colloid("particle1", density, radius, n))) + BLACK_FLOOR,
                     looking_down(0), "path")
    m = measure_channels(scene, sd.spp(2000.0), RENDER_SEEDS)[0]
    expect_physical(m, min(max(m.mean, lower), upper))


# --- a lamp inside the medium ----------------------------------------------------

# A small lamp (radius 0.15, off the camera's view) in the ball of clear
# spheres: the camera sees only light the medium scattered, which the path
# tracer mostly connects to the lamp and the bidirectional tracer also
# carries along light paths. Connections through the medium weigh its
# chance of scattering on the way, as free flights do; a tracer that
# weighed them otherwise would disagree with the other.
INNER_LAMP = ('<material type="generic" name="lamp"><bsdf type="black" name="bsdf"/>'
              '<emitter type="lambertian" name="emitter" metric="basespectrum" quantity="specrad" multiplier="1">'
              f'<spectrum type="uniform" name="base" value="{1 / BAND!r}"/></emitter></material>'
              '<geometry type="sphere" name="lamp" radius="0.15"/>'
              '<instance geometry="lamp" material="lamp"><transform type="translate" values="0.5 0 0"/>'
              '</instance>')


def test_tracers_agree_on_the_light_a_medium_scatters_of_a_lamp():
    scene = {t: document(ball(1.0, CLEAR) + INNER_LAMP, looking_down(0), t, environment=BLACK_SKY)
             for t in ("path", "bidirectional")}
    path = measure_channels(scene["path"], sd.spp(2000.0), RENDER_SEEDS)[0]
    bidirectional = measure_channels(scene["bidirectional"], sd.spp(2000.0), RENDER_SEEDS)[0]
    # The ball shows a few per cent of the lamp's radiance.
    assert 0.005 < path.mean < 0.05
    expect_agreement(path, bidirectional)


# --- colloids no physics allows --------------------------------------------------

BAD = {
    # name: (medium, text the message holds)
    "negative density": (mie("m", colloid("particle1", -1e-6, 0.5)), "volume density"),
    "density above 1": (mie("m", colloid("particle1", 2, 0.5)), "Volume density 2 above 1"),
    "colloids filling more than the volume": (
        mie("m", colloid("particle1", 0.7, 0.5) + colloid("particle2", 0.5, 0.2)),
        "their densities must sum to at most 1"),
    "negative radius": (mie("m", colloid("particle1", 1e-6, -0.5)), 'Bad table parameter "sizedistribution"'),
    # A sphere of a metre has some 10^7 orders in its series, in every bin.
    "radius of a metre": (mie("m", colloid("particle1", 1e-6, 1e6)), "Particle radius 1000000 \u00b5m above 1000"),
    "negative number": (mie("m", colloid("particle1", 1e-6, 0.5).replace('value="1"', 'value="-2"')),
                        'Bad table parameter "sizedistribution"'),
    "particle of no dielectric function": (
        mie("m", colloid("particle1", 1e-6, 0.5).replace(
            f'<dielectricfunc type="nk" name="Particle">{spectrum(1.5, "n")}{spectrum(0.0, "k")}</dielectricfunc>',
            '<spectrum type="uniform" name="Particle" value="1"/>')),
        'spectrum "Particle" not assignable to colloid'),
    "host of no dielectric function": (
        mie("m", colloid("particle1", 1e-6, 0.5)).replace(
            f'<dielectricfunc type="na" name="Host">{spectrum(1.0, "n")}{spectrum(0.0, "a")}</dielectricfunc>',
            '<spectrum type="uniform" name="Host" value="1"/>'),
        'spectrum "Host" not assignable to medium'),
}


@pytest.mark.parametrize("case", list(BAD))
def test_impossible_colloids_fail_the_rendering_with_a_message(case):
    medium, message = BAD[case]
    expect_failure(ball(1.0, medium), message)
