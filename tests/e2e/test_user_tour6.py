"""An optics engineer's tour: the polarisation and the spectra of light,
scene documents written by hand and rendered through the Python module
(one also through the C API), read against the closed forms of optics:

- a polarimeter (linear analysers at 0, 45, 90 and 135 degrees to the s
  axis, and a quarter-wave plate before one at 45 for the circular part)
  in front of a camera that sees the sky in smooth glass at theta: the
  Stokes vector of the reflected light is ((Rs + Rp) / 2, (Rs - Rp) / 2,
  0, 0) of the Fresnel equations, its degree of polarisation
  (Rs - Rp) / (Rs + Rp), 1 at Brewster's angle, where the glass is a
  polariser and an analyser at psi passes Malus' cos^2 psi of it; behind a
  quarter-wave plate at 45 degrees that light is circular, |V| = I;
- a lamp whose emission passes a linear polariser at theta (the emitter's
  filter): I = L / 2, Q = I cos 2 theta, U = I sin 2 theta about the
  polarimeter's axes;
- the sun through a glass plate at Brewster's angle: all of p passes and
  (1 - Rs) / (1 + Rs) of s;
- light polarised at 45 degrees reflected totally inside a right-angle
  prism: s and p keep their intensity, their phases part by the Fresnel
  retardance delta of total reflection, and the light leaves elliptical,
  |V| / I = sin delta;
- a prism of a Cauchy glass, n = b + c / lambda^2, seen against a small
  sun: a camera looking through it at the sun's image sees it only in the
  wavelengths whose deviation, Snell's law at both faces with n(lambda),
  brings the sun's disc into its view, each reduced by the faces' Fresnel
  transmittances;
- a glass slab held against the sun: clear, it passes (1 - R) / (1 + R)
  at normal incidence (the two faces and all the light between them, R
  the face's Fresnel reflectance), the same through the engine's C API;
  coloured by an absorption coefficient a(lambda) tabulated over the band,
  each wavelength passes (1 - R)^2 t / (1 - R^2 t^2), t = exp(-a d) the
  Beer-Lambert transmittance of its thickness d, read back channel by
  channel of a spectral sensor;
- a lamp given by its radiance in watts: its luminance is that times the
  luminous efficacy of its spectrum, 683 lm/W of the photopic curve's mean
  over the spectrum (683 lm/W for a line at 555 nm, the Planck curve's
  photometric value for a black body), and a lamp given by its luminance
  reads in watts that over the efficacy;
- what the engineer gets wrong: an index below 1, an absorption below 0, a
  spectral table out of order, with a wavelength twice or a number that is
  none, a dielectric function named but not there, a Stokes component the
  result does not hold, the pixels of a result that holds none: each told
  to the host (a warning or a failed rendering with the reason, a Python
  exception or warning), never a crash or a silent reading.

The renderings stop as soon as they hold the samples asked for.
"""

import math
import threading

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable
from test_spectra import CMF, integral, planck

RENDERS_STOP_AT_COUNT = True
RADIANCE = gable.Raw.quantity.SceneRadiance
# The Mueller algebra of the sheets and the Fresnel faces divides by the
# processor's reciprocal estimate (up to 3.7e-4 relatively, the same in
# every sample): readings are held to this share of the light besides their
# 4 standard errors.
FLOOR = 1e-3
BAND = (380e-9, 780e-9)


def unit(v):
    v = np.asarray(v, dtype=np.float64)
    return v / np.linalg.norm(v)


def expect_reading(values, expected, scale, label):
    """The mean of independent estimates (pixels, or pixels of independent
    renderings combined) within 4 standard errors of `expected`, or within
    FLOOR of `scale` (the light the reading is a share of)."""
    mean, error = sd.mean_and_error(np.ravel(values))
    assert abs(mean - expected) <= 4 * error + FLOOR * scale, (
        f"{label}: {mean:.6g} against {expected:.6g} (standard error {error:.2g}, scale {scale:.3g})")


def fresnel_rs_rp(n1, c1, n2):
    """Intensity reflectances of s and p light from index n1 (cosine c1)
    into n2, and the cosine in n2."""
    c2 = math.sqrt(1 - (n1 / n2) ** 2 * (1 - c1 * c1))
    rs = (n1 * c1 - n2 * c2) / (n1 * c1 + n2 * c2)
    rp = (n2 * c1 - n1 * c2) / (n2 * c1 + n1 * c2)
    return rs * rs, rp * rp, c2


def glass_medium(name, n, a):
    """A medium of refractive index n and absorption coefficient a (1/m),
    each the element text of a spectrum named "n" and "a"."""
    return (f'<medium type="simple" name="{name}"><dielectricfunc type="na" name="dielectricfunc">{n}{a}'
            '</dielectricfunc></medium>')


def glass_material(name, medium, bsdf='<bsdf type="specular" name="bsdf"/>'):
    return f'<material type="generic" name="{name}">{bsdf}<medium type="linked" name="bulk" target="{medium}"/></material>'


def box(name, lo, hi, material):
    """A closed box, its faces' normals out."""
    (x0, y0, z0), (x1, y1, z1) = lo, hi
    v = [(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0), (x0, y0, z1), (x1, y0, z1), (x1, y1, z1),
         (x0, y1, z1)]
    tris = [(0, 2, 1), (0, 3, 2), (4, 5, 6), (4, 6, 7), (0, 1, 5), (0, 5, 4), (1, 2, 6), (1, 6, 5), (2, 3, 7),
            (2, 7, 6), (3, 0, 4), (3, 4, 7)]
    return sd.mesh(name, v, tris) + sd.instance(name, material)


def ortho(pos, forwards, sensor):
    return (f'<instrument type="orthocam" name="cam" pos="{sd.vec(pos)}" forwards="{sd.vec(forwards)}" up="1 0 0" '
            f'width="0.2" height="0.2">{sensor}</instrument>')


def scene(*body, environment, depth=8, tracer="path"):
    """The setup of a 4 x 4 pixel rendering through `tracer`, "path" or
    "bidir"."""
    return sd.document(*body, environment, sd.setup("main", "cam", "sky", 4, 4, tracer=tracer, depth=depth),
                       setup="main")


FLAT_SKY = sd.uniform_sky("sky", 1.0, sd.uniform_spectrum("spectrum", 1))
ENERGY = '<sensor type="energy" name="sensor"/>'


def sun(direction, radius):
    """A disc of spectral radiance 1 W/(m^2 sr m) in the direction, radius
    in degrees; black elsewhere."""
    return (f'<environment type="disc" name="sky" direction="{sd.vec(direction)}" radius="{radius}">'
            f'{sd.uniform_spectrum("spectrum", 1.0)}</environment>')


# --- polarisation ------------------------------------------------------------

N_GLASS = 1.5
BREWSTER = math.degrees(math.atan(N_GLASS))


def glass_below():
    """Glass filling z < 0 (a 1 m deep block, 100 m wide): its top face
    smooth, its other faces black, so that only the top face's reflection
    comes back up."""
    s = 50.0
    v = [(-s, -s, -1), (s, -s, -1), (s, s, -1), (-s, s, -1), (-s, -s, 0), (s, -s, 0), (s, s, 0), (-s, s, 0)]
    rest = [(0, 2, 1), (0, 3, 2), (0, 1, 5), (0, 5, 4), (1, 2, 6), (1, 6, 5), (2, 3, 7), (2, 7, 6), (3, 0, 4),
            (3, 4, 7)]
    return (glass_medium("glass", sd.uniform_spectrum("n", N_GLASS), sd.uniform_spectrum("a", 0)) +
            glass_material("face", "glass") +
            glass_material("base", "glass", '<bsdf type="black" name="bsdf"/>') +
            sd.mesh("top", v, [(4, 5, 6), (4, 6, 7)]) + sd.instance("top", "face") + sd.mesh("rest", v, rest) +
            sd.instance("rest", "base"))


def sheet(name, centre, normal, subtype, axis):
    """A square sheet 1 m wide across `normal`, an ideal element of the
    polarizer law whose axis is the world direction `axis`."""
    n = unit(normal)
    a = unit(np.cross(n, (1, 0, 0) if abs(n[0]) < 0.9 else (0, 1, 0)))
    b = np.cross(n, a)
    corners = [np.asarray(centre) + 0.5 * (sa * a + sb * b) for sa, sb in ((-1, -1), (1, -1), (1, 1), (-1, 1))]
    law = (f'<intlaw type="polarizer" name="intlaw" mode="transmission" subtype="{subtype}" axes="xyz" '
           f'xyz="{sd.vec(axis)}"/>')
    return (f'<material type="generic" name="{name}"><bsdf type="specular" name="bsdf">{law}</bsdf></material>' +
            sd.quad(name, corners) + sd.instance(name, name))


S_AXIS = np.array([1.0, 0.0, 0.0])  # across the y-z plane, the plane of incidence here


def analyser_axis(psi, travel):
    """The direction psi degrees from the s axis towards the p axis across
    the direction of travel `travel`."""
    p = np.cross(travel, S_AXIS)
    return math.cos(math.radians(psi)) * S_AXIS + math.sin(math.radians(psi)) * p


ANALYSERS = [("linear", 0), ("linear", 90), ("linear", 45), ("linear", 135), ("circular", 0)]


def polarimeter(body, cam, d, environment, analyser, tracer="path"):
    """The pixels of an orthographic camera at `cam` looking along d through
    an analyser 1 m in front of it: ("linear", psi) a linear polariser at psi
    degrees from the s axis towards the p axis, ("circular", 0) a
    quarter-wave plate along s before a linear polariser at 45 degrees."""
    kind, psi = analyser
    sheets = [sheet("analyser", cam + d, -d, "linear", analyser_axis(psi if kind == "linear" else 45, d))]
    if kind == "circular":
        sheets.append(sheet("analyserplate", cam + 2 * d, -d, "quarterwaveplate", analyser_axis(0, d)))
    doc = scene(body, *sheets, ortho(cam, d, ENERGY), environment=environment, depth=12, tracer=tracer)
    return sd.render(doc, sd.spp(256), time_limit=60.0).pixels(RADIANCE)[:, :, 0].astype(np.float64)


def stokes(body, cam, d, environment, tracer="path"):
    """I = I0 + I90, Q = I0 - I90, U = I45 - I135, V = 2 I_circular - I,
    pixel by pixel of independent renderings."""
    i0, i90, i45, i135, ic = (polarimeter(body, cam, d, environment, a, tracer) for a in ANALYSERS)
    return [i0 + i90, i0 - i90, i45 - i135, 2 * ic - i0 - i90]


def looking_at_glass(theta):
    """A camera 10 m from the glass looking at it theta degrees from the
    normal, in the y-z plane: its place and direction."""
    t = math.radians(theta)
    d = np.array([0.0, math.sin(t), -math.cos(t)])
    return -10 * d, d


def reflected_stokes(theta):
    """The Stokes vector of the flat sky of band radiance 1 reflected by the
    glass at theta, about the s axis."""
    rs, rp, _ = fresnel_rs_rp(1.0, math.cos(math.radians(theta)), N_GLASS)
    return np.array([(rs + rp) / 2, (rs - rp) / 2, 0.0, 0.0])


@pytest.mark.parametrize("theta, plate", [(30, False), (BREWSTER, False), (70, False), (BREWSTER, True)],
                         ids=["30 degrees", "Brewster", "70 degrees", "Brewster, quarter-wave plate at 45"])
def test_a_polarimeter_reads_the_fresnel_polarisation_of_reflected_light(theta, plate):
    """The sky seen in the glass through the polarimeter. Behind a
    quarter-wave plate at 45 degrees the s light of Brewster's angle turns
    circular: Q = U = 0 and |V| = I (its sign is the handedness of the
    frames)."""
    cam, d = looking_at_glass(theta)
    body = glass_below()
    if plate:
        body += sheet("plate", cam + 3 * d, -d, "quarterwaveplate", analyser_axis(45, d))
    measured = stokes(body, cam, d, FLAT_SKY)
    expected = reflected_stokes(theta)
    if plate:
        # A quarter-wave plate at 45 degrees to linear s light: Q goes to V.
        expected = np.array([expected[0], 0.0, 0.0, expected[1]])
        measured[3] = np.abs(measured[3])
    for name, values, e in zip("IQUV", measured, expected):
        expect_reading(values, e, expected[0], f"{name} at {theta:.2f} degrees")
    if not plate:
        # The degree of polarisation of the Fresnel equations, 1 at Brewster's angle.
        # Its error is that of the readings it is made of, whose pixels
        # spread the more, the fewer samples a rendering holds (1e-3 to
        # 5.8e-3 over four seeds of a release build slowed to leave about
        # the sanitizer build's; a busy sanitizer run read it 4.7e-3 off):
        # each pixel's reading of it to first order about the means, within
        # 4 of their standard errors beyond the fixed 4e-3 it had.
        rs, rp, _ = fresnel_rs_rp(1.0, math.cos(math.radians(theta)), N_GLASS)
        i, q, u = (np.ravel(values) for values in measured[:3])
        linear = math.hypot(q.mean(), u.mean())
        dop = linear / i.mean()
        pixels = dop + ((q - q.mean()) * q.mean() + (u - u.mean()) * u.mean()) / (linear * i.mean()) - \
            (i - i.mean()) * dop / i.mean()
        _, error = sd.mean_and_error(pixels)
        expected_dop = (rs - rp) / (rs + rp)
        assert abs(dop - expected_dop) <= 4 * error + 4 * FLOOR, (dop, expected_dop, error)
    if theta == BREWSTER and not plate:
        # The glass at Brewster's angle is a polariser: Malus' law behind it.
        for psi in (30, 60):
            expect_reading(polarimeter(body, cam, d, FLAT_SKY, ("linear", psi)),
                           expected[0] * math.cos(math.radians(psi)) ** 2, expected[0], f"analyser at {psi} degrees")


def test_a_plate_at_brewsters_angle_passes_all_p_light_and_part_of_s():
    """The sun seen through a clear glass plate (1 cm) tilted to Brewster's
    angle: p light crosses both faces whole (Rp = 0), s light
    (1 - Rs) / (1 + Rs) of it (the two faces and the light between them, R
    each), so the light that passes is partly polarised along p: Q =
    (Ts - Tp) / 2 of the sun's light, U = V = 0."""
    t = math.radians(BREWSTER)
    d = np.array([0.0, math.sin(t), math.cos(t)])  # up through the plate, at the sun
    rs, rp, _ = fresnel_rs_rp(1.0, math.cos(t), N_GLASS)
    ts, tp = (1 - rs) / (1 + rs), (1 - rp) / (1 + rp)
    light = BAND[1] - BAND[0]  # the sun's band radiance
    expected = [light * (ts + tp) / 2, light * (ts - tp) / 2, 0.0, 0.0]
    plate = (glass_medium("clear", sd.uniform_spectrum("n", N_GLASS), sd.uniform_spectrum("a", 0)) +
             glass_material("plate", "clear") + box("plate", (-2, -2, 0), (2, 2, 0.01), "plate"))
    measured = stokes(plate, -5 * d, d, sun(d, 1.0))
    for name, values, e in zip("IQUV", measured, expected):
        expect_reading(values, e, expected[0], f"{name} through the plate")


def polarised_lamp(theta):
    """A black square lamp 2 m wide at z = 0 facing up, of spectral
    radiance 1, its emission filtered by a linear polariser whose axis is
    the world direction theta degrees from x towards y."""
    law = f'<intlaw type="polarizer" name="filter" mode="transmission" subtype="linear" axes="xy" theta="{theta}"/>'
    return ('<material type="generic" name="lamp"><bsdf type="black" name="bsdf"/>'
            '<emitter type="lambertian" name="emitter" metric="basespectrum" quantity="specrad" multiplier="1">'
            f'{sd.uniform_spectrum("base", 1.0)}{law}</emitter></material>' +
            sd.quad("lamp", [(-1, -1, 0), (1, -1, 0), (1, 1, 0), (-1, 1, 0)], material="lamp") + sd.instance("lamp"))


@pytest.mark.parametrize("tracer", ["path", "bidir"])
def test_a_lamp_behind_a_polariser_emits_light_polarised_along_its_axis(tracer):
    """Seen from above, the polarimeter's s axis is x and its p axis, across
    the view down, is -y: a polariser axis at theta towards +y lies at
    -theta in it, so I = L / 2, Q = I cos 2 theta, U = -I sin 2 theta,
    V = 0, L the lamp's band radiance."""
    d, cam = np.array([0.0, 0.0, -1.0]), np.array([0.0, 0.0, 5.0])
    light = 0.5 * (BAND[1] - BAND[0])
    for theta in (0, 30, 100):
        a = math.radians(2 * theta)
        expected = [light, light * math.cos(a), -light * math.sin(a), 0.0]
        measured = stokes(polarised_lamp(theta), cam, d, sd.black_sky("sky"), tracer)
        for name, values, e in zip("IQUV", measured, expected):
            expect_reading(values, e, light, f"{name} of the lamp at {theta} degrees")


def right_angle_prism():
    """A glass prism of index N_GLASS along x, its right angle at the top
    (z = 1) and its hypotenuse face at z = 0, 2 m wide."""
    v = []
    for x in (-1.0, 1.0):
        v += [(x, -1.0, 0.0), (x, 1.0, 0.0), (x, 0.0, 1.0)]
    tris = [(0, 2, 1), (3, 4, 5), (0, 1, 4), (0, 4, 3), (1, 2, 5), (1, 5, 4), (2, 0, 3), (2, 3, 5)]
    return (glass_medium("glass", sd.uniform_spectrum("n", N_GLASS), sd.uniform_spectrum("a", 0)) +
            glass_material("glass", "glass") + sd.mesh("prism", v, tris) + sd.instance("prism", "glass"))


@pytest.mark.parametrize("tracer", ["path", "bidir"])
def test_total_reflection_retards_p_against_s_as_fresnel_says(tracer):
    """Sunlight polarised at 45 degrees to the plane of incidence enters a
    right-angle prism through one short face, is reflected totally by the
    hypotenuse at 45 degrees and leaves through the other, both at normal
    incidence. Total reflection keeps all of s and p but shifts their phases
    apart by delta, tan(delta / 2) = cos(t) sqrt(sin^2 t - 1 / n^2) / sin^2 t
    (36.87 degrees here): the light leaves elliptical, |V| / I = sin delta
    and |U| / I = cos delta, Q = 0. The faces pass T = 1 - R each and send R
    back inside, where each further pass adds two total reflections: the
    passes add up as intensities, 1 + R^2 + ... of the light with 3 delta,
    5 delta... Both tracers (every path is specular: the eye path that
    escapes to the sun carries the reading in each)."""
    n, t = N_GLASS, math.radians(45)
    delta = 2 * math.atan(math.cos(t) * math.sqrt(math.sin(t) ** 2 - 1 / n ** 2) / math.sin(t) ** 2)
    r = ((n - 1) / (n + 1)) ** 2
    passes = [(r ** (2 * j), (2 * j + 1) * delta) for j in range(8)]
    # Sun of spectral radiance 1 over the band, half passing the polariser.
    light = 0.5 * (1 - r) ** 2 * (BAND[1] - BAND[0])
    expected = [light * sum(w for w, _ in passes), 0.0, light * sum(w * math.cos(a) for w, a in passes),
                light * sum(w * math.sin(a) for w, a in passes)]
    d, out = unit((0, -1, -1)), unit((0, -1, 1))
    cam = np.array([0.0, 0.5, 0.5]) - 5 * d  # into the middle of the face y > 0
    polariser = sheet("polariser", np.array([0.0, -0.5, 0.5]) + out, out, "linear", analyser_axis(45, -out))
    measured = stokes(right_angle_prism() + polariser, cam, d, sun(out, 1.0), tracer)
    # The signs of U and V are the handedness of the frames.
    measured[2], measured[3] = np.abs(measured[2]), np.abs(measured[3])
    for name, values, e in zip("IQUV", measured, expected):
        expect_reading(values, e, expected[0], f"{name} out of the prism")


# --- spectra -----------------------------------------------------------------

# A dense flint of the Cauchy form (c in square micrometres), a prism of apex
# 60 degrees along x, 2 m high, seen through its left face at the incidence
# of least deviation for n = 1.63, 55 degrees.
CAUCHY_B, CAUCHY_C = 1.6, 0.01
APEX, PRISM_HEIGHT = 60.0, 2.0
SUN_RADIUS = 0.5


def cauchy_n(lam):
    return CAUCHY_B + CAUCHY_C * 1e-12 / lam ** 2


def prism():
    w = PRISM_HEIGHT * math.tan(math.radians(APEX / 2))
    v = []
    for x in (-1.0, 1.0):
        v += [(x, 0.0, PRISM_HEIGHT / 2), (x, -w, -PRISM_HEIGHT / 2), (x, w, -PRISM_HEIGHT / 2)]
    tris = [(0, 2, 1), (3, 4, 5), (0, 1, 4), (0, 4, 3), (1, 2, 5), (1, 5, 4), (2, 0, 3), (2, 3, 5)]
    return (glass_medium("flint", f'<spectrum type="cauchy" name="n" b="{CAUCHY_B}" c="{CAUCHY_C}"/>',
                         sd.uniform_spectrum("a", 0)) +
            glass_material("flint", "flint") + sd.mesh("prism", v, tris) + sd.instance("prism", "flint"))


def refract(d, normal, eta):
    """Snell's law: the direction d through a face of outward normal
    `normal` (on d's side), eta the ratio of the indices (from over to);
    None for total reflection. Also the cosines on either side."""
    c1 = -float(d @ normal)
    k = 1 - eta * eta * (1 - c1 * c1)
    if k < 0:
        return None, c1, None
    c2 = math.sqrt(k)
    return eta * d + (eta * c1 - c2) * normal, c1, c2


def through_prism(d, lam):
    """The direction leaving the prism's right face of the ray d entering
    its left face, and the share of unpolarised light that passes both
    faces (s and p each through both, then averaged)."""
    half = math.radians(APEX / 2)
    left = np.array([0.0, -math.cos(half), math.sin(half)])
    right = np.array([0.0, math.cos(half), math.sin(half)])
    n = cauchy_n(lam)
    inside, c1, c2 = refract(d, left, 1 / n)
    t = [1 - r for r in fresnel_rs_rp(1.0, c1, n)[:2]]
    out, c3, c4 = refract(inside, -right, n)
    if out is None:
        return None, 0.0
    t2 = [1 - r for r in fresnel_rs_rp(n, c3, 1.0)[:2]]
    return out, (t[0] * t2[0] + t[1] * t2[1]) / 2


PRISM_VIEW = np.array([0.0, math.cos(math.radians(25)), math.sin(math.radians(25))])
CHANNELS, FIRST, LAST = 21, 400e-9, 760e-9


def box_centres():
    return FIRST + (LAST - FIRST) / (CHANNELS - 1) * np.arange(CHANNELS), (LAST - FIRST) / (CHANNELS - 1)


SPECTRAL = (f'<sensor type="spectralbox" name="sensor" numpoints="{CHANNELS}" firstwl="{FIRST}" '
            f'lastwl="{LAST}"/>')


def test_a_prism_parts_the_sun_by_the_index_of_each_wavelength():
    """The sun's disc (0.5 degrees in radius) where the prism sends 550 nm:
    a channel reads the mean over its box of the faces' transmittance where
    the wavelength's way out of the prism lies within the disc, and 0
    elsewhere. The channels at the band's edges, cut by the disc's rim,
    place the index to a part in 10^4."""
    sun_direction, _ = through_prism(PRISM_VIEW, 550e-9)
    w = PRISM_HEIGHT * math.tan(math.radians(APEX / 2))
    face_centre = np.array([0.0, -w / 2, 0.0])
    doc = scene(prism(), ortho(face_centre - 10 * PRISM_VIEW, PRISM_VIEW, SPECTRAL),
                environment=sun(sun_direction, SUN_RADIUS))
    pixels = sd.render(doc, sd.spp(4000, quick_divisor=4), time_limit=120.0).pixels(RADIANCE).astype(np.float64)
    centres, step = box_centres()
    cos_rim = math.cos(math.radians(SUN_RADIUS))
    lit = 0
    for i, c in enumerate(centres):
        lam = np.linspace(c - step / 2, c + step / 2, 4001)
        seen = []
        for l in lam:
            out, t = through_prism(PRISM_VIEW, l)
            seen.append(t if out is not None and out @ sun_direction > cos_rim else 0.0)
        expected = float(np.trapz(seen, lam) / step)
        lit += expected > 0
        expect_reading(pixels[:, :, i], expected, 1.0, f"channel at {c * 1e9:.0f} nm")
    assert lit >= 4


# The coloured glass: absorbing a(lambda), linear from 0 at 380 nm to 400 per
# metre at 780 nm, over d = 5 mm (t from 1 down to exp(-2)).
SLAB = 0.005
ABSORPTION = [(380e-9, 0.0), (780e-9, 400.0)]


def slab_document(absorbing, sensor=SPECTRAL):
    a = ('<spectrum type="tabulated" name="a">' + " ".join(f"{l!r} {v!r}" for l, v in ABSORPTION) + "</spectrum>"
         if absorbing else sd.uniform_spectrum("a", 0))
    body = (glass_medium("filterglass", sd.uniform_spectrum("n", N_GLASS), a) + glass_material("slab", "filterglass") +
            box("slab", (-1, -1, 0), (1, 1, SLAB), "slab"))
    return scene(body, ortho((0, 0, -5), (0, 0, 1), sensor), environment=sun((0, 0, 1), 1.0))


def slab_transmittance(lam, absorbing):
    r = ((N_GLASS - 1) / (N_GLASS + 1)) ** 2
    t = np.exp(-np.interp(lam, *zip(*ABSORPTION)) * SLAB) if absorbing else np.ones_like(lam)
    return (1 - r) ** 2 * t / (1 - r * r * t * t)


@pytest.mark.parametrize("absorbing", [False, True], ids=["clear", "coloured"])
def test_a_glass_slab_passes_its_faces_share_and_beer_lamberts(absorbing):
    """Held against the sun (1 degree in radius) at normal incidence, each
    channel of a spectral sensor the mean over its box of the slab's
    transmittance; the light the faces reflect leaves for the black sky
    behind the camera. The clear slab's (1 - R) / (1 + R) also through the
    engine's C API."""
    centres, step = box_centres()
    expected = [float(np.mean(slab_transmittance(np.linspace(c - step / 2, c + step / 2, 2001), absorbing)))
                for c in centres]
    pixels = sd.render(slab_document(absorbing), sd.spp(1000), time_limit=60.0).pixels(RADIANCE)
    for i, c in enumerate(centres):
        expect_reading(pixels[:, :, i].astype(np.float64), expected[i], expected[i], f"channel at {c * 1e9:.0f} nm")
    if not absorbing:
        assert expected[0] == pytest.approx(0.96 / 1.04, rel=1e-9)  # (1 - R) / (1 + R), R = 0.04
        result = sd.render_c(slab_document(False), sd.spp(1000))
        for i in (0, CHANNELS // 2, CHANNELS - 1):
            expect_reading(result.channel(f"wl{i}"), expected[i], 1.0, f"channel {i}, C API")


def efficacy(spectrum):
    """683 lm/W times the mean of ybar over the spectrum, over the band."""
    return 683.0 * integral(spectrum, weight=CMF[1]) / integral(spectrum)


def lamp_document(base, quantity, value, sensor):
    emitter = (f'<material type="generic" name="lamp"><bsdf type="black" name="bsdf"/>'
               f'<emitter type="lambertian" name="emitter" metric="custom" quantity="{quantity}" value="{value}">'
               f'{base}</emitter></material>')
    lamp = sd.quad("lamp", [(-1, -1, 0), (1, -1, 0), (1, 1, 0), (-1, 1, 0)], material="lamp")
    return scene(emitter, lamp, sd.instance("lamp"), ortho((0, 0, 5), (0, 0, -1), sensor),
                 environment=sd.black_sky("sky"), depth=1)


LINE_555 = '<spectrum type="tabulated" name="base">5.53e-7 0 5.55e-7 1 5.57e-7 0</spectrum>'


def line_555(lam):
    return np.interp(lam, [5.53e-7, 5.55e-7, 5.57e-7], [0, 1, 0])


@pytest.mark.parametrize("base, spectrum, given", [
    (LINE_555, line_555, "enerrad"),
    ('<spectrum type="blackbody" name="base" temp="2856"/>', lambda l: planck(l, 2856), "enerrad"),
    ('<spectrum type="blackbody" name="base" temp="6500"/>', lambda l: planck(l, 6500), "luminance"),
], ids=["line at 555 nm", "black body 2856 K", "black body 6500 K by luminance"])
def test_a_lamps_luminance_is_its_radiance_times_the_luminous_efficacy(base, spectrum, given):
    k = efficacy(spectrum)
    if spectrum is line_555:
        assert k == pytest.approx(683.0, rel=2e-3)  # ybar(555 nm) = 1, nearly so over the line
    if given == "enerrad":
        pixels = sd.render(lamp_document(base, given, 2.0, '<sensor type="ciexyz" name="sensor"/>'), sd.spp(256))
        expect_reading(pixels.channel("Y"), 2.0 * k, 2.0 * k, "luminance")
    else:
        pixels = sd.render(lamp_document(base, given, 100.0, ENERGY), sd.spp(256))
        expect_reading(pixels.channel("E"), 100.0 / k, 100.0 / k, "radiance")


# --- mistakes ----------------------------------------------------------------


def slab_with(n, a):
    return scene(glass_medium("glass", n, a) + glass_material("slab", "glass") + box("slab", (-1, -1, 0), (1, 1, 0.1),
                                                                                     "slab"),
                 ortho((0, 0, 5), (0, 0, -1), ENERGY), environment=FLAT_SKY)


def tabulated(name, text):
    return f'<spectrum type="tabulated" name="{name}">{text}</spectrum>'


U = sd.uniform_spectrum
# (what, document, how it is told: "warning" or "failure", the words)
MISTAKES = [
    ("an index below 1", slab_with(U("n", 0.8), U("a", 0)), "warning",
     'dielectric function "dielectricfunc": the refractive index n is 0.8'),
    ("an absorption below 0", slab_with(U("n", 1.5), tabulated("a", "4e-7 1 7e-7 -1")), "failure",
     "the absorption coefficient a is -"),
    ("an index table out of order", slab_with(tabulated("n", "4e-7 1.52 7e-7 1.50 5e-7 1.9"), U("a", 0)), "warning",
     'tabulated spectrum "n": its points are not in ascending order of wavelength (5e-07 m follows 7e-07 m)'),
    ("a wavelength twice", slab_with(tabulated("n", "4e-7 1.52 5e-7 1.51 5e-7 1.9 7e-7 1.5"), U("a", 0)), "warning",
     'tabulated spectrum "n": 1 of its points repeat a wavelength with another value'),
    ("wavelengths in nanometres", slab_with(tabulated("n", "400 1.52 700 1.50"), U("a", 0)), "warning",
     'tabulated spectrum "n": its points lie from 400 m to 700 m, none within the rendered band'),
    ("a number that is none", slab_with(tabulated("n", "4e-7 1.52 5e-7 1,51 7e-7 1.5"), U("a", 0)), "failure",
     "numerical values expected"),
    ("a glass not in the document",
     slab_with("", "").replace('<dielectricfunc type="na" name="dielectricfunc"></dielectricfunc>',
                               '<dielectricfunc type="linked" name="dielectricfunc" target="N-BK7"/>'),
     "failure", 'Linked dielectricfunc has no valid target "N-BK7"'),
]


@pytest.mark.parametrize("what, doc, told, words", MISTAKES, ids=[m[0] for m in MISTAKES])
def test_the_engineers_mistakes_are_told_to_the_host(what, doc, told, words):
    if told == "failure":
        with pytest.raises(sd.RenderFailed, match=words.replace("(", r"\(").replace(")", r"\)")):
            sd.render(doc, 4, time_limit=30.0)
        return
    result = sd.render(doc, 4, time_limit=30.0)
    warned = [text for text, kind in result.messages if kind == gable.messageType.Warning]
    assert any(words in text for text in warned), warned


def test_what_a_result_does_not_hold_is_refused():
    """A Stokes component by name: no result holds one (the sensors measure
    intensity; a polarimeter is analysers in front of them), and the index
    the name gets, one past the last channel, reads nothing but an
    IndexError; a quantity the instrument does not give raises ValueError.
    A rendering stopped before its scene was ready holds no pixels: its
    empty array comes with a warning, never as a dark reading."""
    result = sd.render(slab_document(False, ENERGY), 4, time_limit=30.0)
    raw = result.raw
    index = raw.channelIndex("S1")
    assert index == raw.channelCount()
    with pytest.raises(IndexError, match="has no channel 1"):
        raw.getLightQuantity(index, 0, 0, RADIANCE)
    with pytest.raises(ValueError, match="gives no SensorPower"):
        raw.pixels(gable.Raw.quantity.SensorPower)

    # Stopped as soon as it starts: its scene is seldom ready by then.
    renderer = gable.Renderer()
    kept, done = [], threading.Event()
    renderer.onFinish(lambda r: kept.append(r.copy()))
    renderer.onChange(lambda state: done.set() if state == gable.Renderer.idle else None)
    renderer.addLocalNode()
    data = slab_document(False, ENERGY).encode()
    assert renderer.startData(data, len(data))
    renderer.stop()
    assert done.wait(30.0)
    # A result made of no image node holds no pixels either, whatever the race.
    for empty in [r for r in kept if r.width() == 0] + [gable.Raw.fromImageNode(b"", 0)]:
        with pytest.warns(RuntimeWarning, match=r"the result holds no pixels \(0 x 0;"):
            assert empty.pixels().size == 0
