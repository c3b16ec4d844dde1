"""Light sources as a lighting engineer uses them, checked against
photometry: irradiance maps on a black floor under small emitters, IES
luminaires, sun discs and CIE skies.

- Emitters of every parametric kind on a small disc facing down, given
  their exitance: the illuminance over the floor is the integral of
  M D(theta) cos(theta) cos(theta') / r^2 over the disc, D the kind's
  angular distribution normalised to unit projected solid angle (inverse
  square and cosine laws, and the kind's normalisation).
- A Lambertian sphere of flux Phi: E = Phi cos(theta') / (4 pi r^2) at every
  floor point, exactly; a Lambertian disc of luminance L: pi L a^2 /
  (a^2 + d^2) on its axis. A Dirac disc lights its footprint with its
  exitance.
- IES luminaires from a photometric file of known candelas: E = I cos / r^2
  with I the file's intensities, vertical angle 0 straight down (spherical
  emitter) or along the panel's normal (planar emitter), and the web's
  horizontal angles where its axes put them.
- A disc in the sky of radiance L and angular radius a, sun or not:
  E = pi L sin^2(a) cos(z) (L Omega cos(z) for small discs); the direct sun
  of a given direct normal irradiance delivers that irradiance times
  cos(z), of which the rendered band holds the share the solar tables give.
- CIE skies: the overcast sky's vertical illuminance (3 pi + 8) / 18 Lz, and
  the horizontal and vertical illuminances of a clear sky against the
  CIE general sky formula integrated over the hemisphere; a Perez sky
  delivers the diffuse horizontal value it is given.

The irradiance views here use a box pixel filter, so each pixel is the mean
irradiance over its own square of the floor.
"""

import math
import os
import pathlib

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable

IRRADIANCE = gable.Raw.quantity.SceneIrradiance
DATA = pathlib.Path(os.environ.get("GABLE_DATA_DIR") or sd.ROOT.parent / "shared" / "data")
BLACK = '<material type="generic" name="black"><bsdf type="black" name="bsdf"/></material>'
# The wavelength band of a rendering (m): an energy sensor integrates over it.
BAND = (3.8e-7, 7.8e-7)
# The tracers, by the names of the setup helper.
TRACERS = {"path": "path", "bidirectional": "bidir"}


def view(centre, normal, size, resolution, sensor="ciexyz"):
    """An irradiance view of the square of side `size` about `centre` on a
    receiver facing `normal`: pixel (i, j) is the mean irradiance over the
    cell at +i along the view's right and -j along its up (`grid`)."""
    n = np.asarray(normal, dtype=float)
    up = (0, 1, 0) if abs(n[2]) > 0.9 else (0, 0, 1)
    pos = np.asarray(centre, dtype=float) + 0.01 * n
    return (f'<instrument type="irradorthoview" name="cam" pos="{sd.vec(pos)}" forwards="{sd.vec(-n)}" '
            f'up="{sd.vec(up)}" pixelfilter="box" width="{size}" height="{size}" xresolution="{resolution}" '
            f'yresolution="{resolution}"><sensor type="{sensor}" name="sensor"/></instrument>')


def grid(size, resolution, sub):
    """Floor points (x, y) of the view of the floor about the origin, `sub`
    x `sub` per pixel, as arrays indexed [pixel i, sub, pixel j, sub]."""
    c = (np.arange(resolution * sub) + 0.5) / (resolution * sub) * size - size / 2
    x, y = np.meshgrid(c, -c, indexing="ij")
    shape = (resolution, sub, resolution, sub)
    return x.reshape(shape), y.reshape(shape)


def pixel_means(values):
    return values.mean(axis=(1, 3))


def receiver(normal=(0, 0, 1), half=5.0):
    """A black square receiver of side 2 `half` through the origin."""
    n = np.asarray(normal, dtype=float)
    a = np.array([0.0, 0.0, 1.0]) if abs(n[2]) < 0.9 else np.array([1.0, 0.0, 0.0])
    u = np.cross(n, a)
    u /= np.linalg.norm(u)
    v = np.cross(n, u)
    corners = [half * (-u - v), half * (u - v), half * (u + v), half * (-u + v)]
    return BLACK + sd.quad("floor", corners) + sd.instance("floor", material="black")


def lamp(emitter):
    return f'<material type="generic" name="lamp"><bsdf type="black" name="bsdf"/>{emitter}</material>'


def polygon(name, centre, radius, n):
    """A regular n-gon facing down about `centre`; returns the geometry and
    its corners."""
    cx, cy, cz = centre
    corners = [(cx + radius * math.cos(2 * math.pi * k / n), cy - radius * math.sin(2 * math.pi * k / n), cz)
               for k in range(n)]
    triangles = [(0, 1 + k, 1 + (k + 1) % n) for k in range(n)]
    return sd.mesh(name, [centre] + corners, triangles, normals=[(0, 0, -1)] * (n + 1)), corners


def document(body, instrument, sky='<environment type="black" name="sky"/>', resolution=8, tracer="path"):
    return sd.document(body, instrument, sky,
                       sd.setup("main", "cam", "sky", resolution, resolution, tracer=TRACERS[tracer], depth=8),
                       setup="main")


def measure(doc, samples, channel="Y"):
    # The maps' per-pixel bounds need their samples in the sanitizer build too.
    result = sd.render(doc, sd.spp(samples, quick_divisor=1))
    if channel is None:
        return result.pixels(IRRADIANCE)[:, :, 0].astype(np.float64)
    return result.channel(channel, IRRADIANCE).astype(np.float64)


def expect_map(measured, expected, label, pixel_tolerance, total_tolerance):
    """Every pixel above 5 % of the brightest within `pixel_tolerance`
    (relative), the dim ones within that share of the brightest, and the
    sum over the map within `total_tolerance`."""
    assert measured.shape == expected.shape
    top = expected.max()
    assert top > 0.0
    deviation = np.abs(measured - expected) / np.maximum(expected, 0.05 * top)
    worst = np.unravel_index(int(np.argmax(deviation)), deviation.shape)
    assert deviation[worst] <= pixel_tolerance, (
        f"{label}: pixel {worst} reads {measured[worst]:.5g} against {expected[worst]:.5g}\n"
        f"measured / expected:\n{np.array2string(measured / np.maximum(expected, 1e-300), precision=3)}")
    total = measured.sum() / expected.sum()
    assert abs(total - 1.0) <= total_tolerance, f"{label}: the map's sum is {total:.5f} of the expected"


# ---------------------------------------------------------------------------
# Small emitters over the floor


EXITANCE = 1000.0  # lm/m^2
DISC_RADIUS, DISC_SIDES, HEIGHT = 0.02, 32, 1.0
MAP_SIZE, MAP_RESOLUTION = 3.0, 8
DISC_CENTRE = (0.3, -0.2, HEIGHT)


def cone_distribution(tan_angle):
    c = math.sqrt(1.0 / (1.0 + tan_angle ** 2))
    return lambda mu: np.where(mu > c, 1.0 / (math.pi * (1.0 - c * c)), 0.0)


def soft_cone_distribution(tan_full, tan_falloff):
    b = math.sqrt(1.0 / (1.0 + tan_full ** 2))
    c = min(b, math.sqrt(1.0 / (1.0 + tan_falloff ** 2)))
    norm = 3.0 / math.pi / (3.0 - b * b - c * c - b * c)
    return lambda mu: norm * np.clip((mu - c) / (b - c), 0.0, 1.0)


def gaussian_distribution(sigma):
    """exp(-theta^2 / sigma^2), normalised numerically over the hemisphere."""
    t = np.linspace(0.0, math.pi / 2, 200001)
    k = 1.0 / np.trapz(np.exp(-t ** 2 / sigma ** 2) * np.cos(t) * np.sin(t) * 2 * math.pi, t)
    return lambda mu: k * np.exp(-np.arccos(np.clip(mu, -1.0, 1.0)) ** 2 / sigma ** 2)


def sin_gaussian_distribution(sigma):
    """exp(-sin^2 theta / sigma^2), normalised in closed form."""
    k = 1.0 / (math.pi * sigma ** 2 * (1.0 - math.exp(-1.0 / sigma ** 2)))
    return lambda mu: k * np.exp(-(1.0 - mu * mu) / sigma ** 2)


def uniform_shader(name, value):
    return f'<scalarshader type="uniform" name="{name}" value="{value}"/>'


EMITTER_KINDS = {
    # emitter type: (children, extra attributes, distribution D(cos theta))
    "lambertian": ("", "", lambda mu: np.full_like(mu, 1.0 / math.pi)),
    "cone": (uniform_shader("tanangle", 0.8), "", cone_distribution(0.8)),
    "softcone": (uniform_shader("tanfull", 0.5) + uniform_shader("tanfalloff", 1.2), "",
                 soft_cone_distribution(0.5, 1.2)),
    "cosexp": (uniform_shader("exponent", 6), "", lambda mu: 8.0 / (2 * math.pi) * mu ** 6),
    "gaussian": ("", ' stddev="0.5"', gaussian_distribution(0.5)),
    "singaussian": (uniform_shader("stddev", 0.6), "", sin_gaussian_distribution(0.6)),
}


def disc_illuminance(distribution, corners, sub=12, points=600):
    """The illuminance map under the polygon of `corners` (facing down, of
    exitance EXITANCE and distribution D): the integral over its area of
    M D cos cos' / r^2, by points spread evenly over the inscribed disc and
    scaled to the polygon's area."""
    x, y = grid(MAP_SIZE, MAP_RESOLUTION, sub)
    k = np.arange(points) + 0.5
    radius = DISC_RADIUS * np.sqrt(k / points)
    angle = k * 2.399963229728653
    cx, cy, cz = DISC_CENTRE
    area = 0.5 * len(corners) * DISC_RADIUS ** 2 * math.sin(2 * math.pi / len(corners))
    total = np.zeros_like(x)
    for px, py in zip(cx + radius * np.cos(angle), cy + radius * np.sin(angle)):
        dx, dy = x - px, y - py
        r2 = dx * dx + dy * dy + cz * cz
        mu = cz / np.sqrt(r2)  # at the emitter and at the floor alike
        total += EXITANCE * distribution(mu) * mu * mu / r2
    return pixel_means(total * area / points)


@pytest.mark.parametrize("tracer", TRACERS)
@pytest.mark.parametrize("kind", EMITTER_KINDS)
def test_small_emitters_light_the_floor_as_their_distribution_says(kind, tracer):
    children, attributes, distribution = EMITTER_KINDS[kind]
    emitter = (f'<emitter type="{kind}" name="emitter" metric="custom" quantity="lumemit" '
               f'value="{EXITANCE}"{attributes}>{children}</emitter>')
    geometry, corners = polygon("lamp", DISC_CENTRE, DISC_RADIUS, DISC_SIDES)
    body = receiver() + lamp(emitter) + geometry + sd.instance("lamp", material="lamp")
    measured = measure(document(body, view((0, 0, 0), (0, 0, 1), MAP_SIZE, MAP_RESOLUTION),
                                resolution=MAP_RESOLUTION, tracer=tracer), 400)
    expect_map(measured, disc_illuminance(distribution, corners), f"{kind}, {tracer}", 0.05, 0.01)


FLUX = 1000.0  # lm
SPHERE_CENTRE = (0.2, 0.4, 1.5)
SPHERE_MAP_SIZE = 4.0

SPHERES = {
    # case: (emitter, radius, instance scale, flux it must emit, sensor, channel)
    "lumflux": (f'<emitter type="lambertian" name="emitter" metric="custom" quantity="lumflux" value="{FLUX}"/>',
                0.1, None, FLUX, "ciexyz", "Y"),
    # The flux belongs to the instance's surfaces in the scene, scaled.
    "lumflux, scaled instance": (
        f'<emitter type="lambertian" name="emitter" metric="custom" quantity="lumflux" value="{FLUX}"/>',
        0.05, 2, FLUX, "ciexyz", "Y"),
    "luminance": ('<emitter type="lambertian" name="emitter" metric="custom" quantity="luminance" value="5000"/>',
                  0.1, None, 5000 * math.pi * 4 * math.pi * 0.1 ** 2, "ciexyz", "Y"),
    # Watts of a warm black body, over the energy sensor's band: the
    # emitter's power is that of its base spectrum within the band.
    "enerflux, black body": (
        '<emitter type="lambertian" name="emitter" metric="custom" quantity="enerflux" value="50">'
        '<spectrum type="blackbody" name="base" temp="3000"/></emitter>', 0.1, None, 50.0, "energy", None),
}


@pytest.mark.parametrize("case", SPHERES)
def test_lambertian_sphere_follows_the_inverse_square_and_cosine_laws(case):
    emitter, radius, scale, flux, sensor, channel = SPHERES[case]
    body = (receiver() + lamp(emitter) + sd.sphere("ball", radius) +
            sd.instance("ball", material="lamp", scale=scale, translate=SPHERE_CENTRE))
    # 800 samples leave each pixel's noise within a third of the bound at
    # the count asked for, which a slow machine barely passes.
    measured = measure(document(body, view((0, 0, 0), (0, 0, 1), SPHERE_MAP_SIZE, 8, sensor=sensor)),
                       800, channel)
    x, y = grid(SPHERE_MAP_SIZE, 8, 4)
    cx, cy, cz = SPHERE_CENTRE
    r2 = (x - cx) ** 2 + (y - cy) ** 2 + cz ** 2
    expected = pixel_means(flux * (cz / np.sqrt(r2)) / (4 * math.pi * r2))
    expect_map(measured, expected, case, 0.03, 0.005)


def lambert_polygon(corners, point, normal):
    """Irradiance at `point` (receiver normal `normal`) from a polygon of
    unit radiance: Lambert's contour formula."""
    p, n = np.asarray(point, dtype=float), np.asarray(normal, dtype=float)
    r = [np.asarray(c, dtype=float) - p for c in corners]
    e = 0.0
    for a, b in zip(r, r[1:] + r[:1]):
        gamma = math.acos(np.clip(a @ b / np.linalg.norm(a) / np.linalg.norm(b), -1.0, 1.0))
        g = np.cross(a, b)
        e += gamma * (g / np.linalg.norm(g)) @ n
    return abs(e) / 2.0


@pytest.mark.parametrize("distance", [0.3, 1.0])
def test_lambertian_disc_on_its_axis(distance):
    luminance, radius = 1000.0, 0.1
    geometry, corners = polygon("lamp", (0, 0, distance), radius, 64)
    emitter = f'<emitter type="lambertian" name="emitter" metric="custom" quantity="luminance" value="{luminance}"/>'
    body = receiver() + lamp(emitter) + geometry + sd.instance("lamp", material="lamp")
    measured = measure(document(body, view((0, 0, 0), (0, 0, 1), 0.002, 2), resolution=2), 2000)
    # The 64-gon's own value, a few parts in 10^4 under the circle's
    # pi L a^2 / (a^2 + d^2).
    polygon_value = luminance * lambert_polygon(corners, (0, 0, 0), (0, 0, 1))
    disc_value = math.pi * luminance * radius ** 2 / (radius ** 2 + distance ** 2)
    assert abs(polygon_value / disc_value - 1.0) < 2e-3
    # The four pixels see the lamp alike and share the error of its
    # sampling: their spread alone understates it. The sanitizer build
    # renders about a second of samples, a tenth of the release build's
    # (both run far past the 2000 asked for): at 0.3 m its readings spread
    # by 1.2e-4 of the value over 40 seeds (2.8 times the pixels' error),
    # which a floor of 2e-4 held at 3.1 standard deviations; 6e-4 puts the
    # bound 6.5 out, 5 on a machine half as fast.
    floor = 6e-4 if sd.QUICK else 2e-4
    mean, error = sd.expect_within_sigma(measured, polygon_value, label=f"at {distance} m", floor=floor,
                                         student=False)
    assert abs(mean / polygon_value - 1.0) < 5e-3


def test_dirac_disc_lights_its_footprint_with_its_exitance():
    """A Dirac emitter sends its light along the normal only: the floor
    under the disc gets the exitance, and the total flux on the floor is
    exitance times area (only light paths can carry it)."""
    exitance, radius = 500.0, 0.6
    geometry, corners = polygon("lamp", (0, 0, 1.0), radius, 64)
    area = 0.5 * 64 * radius ** 2 * math.sin(2 * math.pi / 64)
    emitter = f'<emitter type="dirac" name="emitter" metric="custom" quantity="lumemit" value="{exitance}"/>'
    body = receiver() + lamp(emitter) + geometry + sd.instance("lamp", material="lamp")
    measured = measure(document(body, view((0, 0, 0), (0, 0, 1), 2.0, 8), tracer="bidirectional"), 200)
    cell = (2.0 / 8) ** 2
    assert abs(measured.sum() * cell / (exitance * area) - 1.0) < 2e-3
    inner = measured[3:5, 3:5]
    assert np.all(np.abs(inner / exitance - 1.0) < 0.02), inner
    assert np.all(measured[[0, 0, -1, -1], [0, -1, 0, -1]] == 0.0)


# ---------------------------------------------------------------------------
# IES luminaires


VERTICAL = [0, 30, 60, 90, 120, 150, 180]
HORIZONTAL = [0, 90, 180, 270]
# Brightest toward horizontal angle 0, dimmest toward 180.
CANDELAS = [[f * (100 + 60 * math.cos(math.radians(v))) for v in VERTICAL] for f in (1.5, 1.0, 0.5, 1.0)]
PANEL_VERTICAL = [0, 20, 45, 70, 90]
PANEL_CANDELAS = [[300, 280, 200, 80, 10]]


def write_ies(path, vertical, horizontal, candelas):
    """An LM-63-2002 file of absolute photometry (lumens per lamp -1)."""
    lines = ["IESNA:LM-63-2002", "[TEST] made-up luminaire", "[MANUFAC] none", "TILT=NONE",
             f"1 -1 1 {len(vertical)} {len(horizontal)} 1 2 0 0 0", "1 1 100",
             " ".join(str(a) for a in vertical), " ".join(str(a) for a in horizontal)]
    lines += [" ".join(f"{c:.6g}" for c in row) for row in candelas]
    path.write_text("\r\n".join(lines) + "\r\n")
    return path


def ies_text(path):
    """The lines of an IES file as the text child of an IES emitter."""
    return ('<text name="iesdata">' + "".join(f'<ln v="{line}"/>' for line in path.read_text().splitlines())
            + "</text>")


def web_intensity(vertical, horizontal, candelas, pole, zero, quarter):
    """The intensity of the web in world directions (unit rows of an array):
    vertical angle from `pole`, horizontal angle from `zero` toward
    `quarter`, interpolated bilinearly in the angles, full circle."""
    h_angles = list(horizontal) + [360.0]
    rows = np.asarray(candelas + [candelas[0]], dtype=float)

    def intensity(d):
        v = np.degrees(np.arccos(np.clip(d @ pole, -1.0, 1.0)))
        h = np.degrees(np.arctan2(d @ quarter, d @ zero)) % 360.0
        if len(horizontal) == 1:
            return np.interp(v, vertical, rows[0])
        i = np.clip(np.searchsorted(h_angles, h, side="right") - 1, 0, len(horizontal) - 1)
        f = (h - np.take(h_angles, i)) / (np.take(h_angles, i + 1) - np.take(h_angles, i))
        lower = np.array([np.interp(vv, vertical, rows[k]) for vv, k in zip(v, i)])
        upper = np.array([np.interp(vv, vertical, rows[k + 1]) for vv, k in zip(v, i)])
        return (1 - f) * lower + f * upper

    return intensity


def web_axes(forward, right):
    """Pole, zero and quarter axes of type C data from the emitter's
    "forward" and "right"."""
    f = np.asarray(forward, dtype=float)
    f /= np.linalg.norm(f)
    s = np.cross(f, right)
    s /= np.linalg.norm(s)
    r = np.cross(s, f)
    return f, -s, -r / np.linalg.norm(r)


IES_SIZE, IES_RESOLUTION = 6.0, 8
LUMINAIRE = (0.3, -0.4, 1.5)


def point_source_illuminance(intensity, sources, sub=4):
    """The illuminance map of point sources (position, weight) of the given
    intensity: the sum of weight I cos / r^2."""
    x, y = grid(IES_SIZE, IES_RESOLUTION, sub)
    total = np.zeros(x.size)
    for (sx, sy, sz), weight in sources:
        d = np.stack([x.ravel() - sx, y.ravel() - sy, np.full(x.size, -sz)], axis=1)
        r = np.linalg.norm(d, axis=1)
        u = d / r[:, None]
        total += weight * intensity(u) * (-u[:, 2]) / r ** 2
    return pixel_means(total.reshape(x.shape))


LUMINAIRES = {
    # case: (emitter type, "forward", "right", photometric web of the file)
    # Defaults: vertical angle 0 straight down, horizontal angle 0 along +y
    # and 90 along -x (counter-clockwise seen from above).
    "spherical, default axes": ("spherical_ies", None, None, "asymmetric"),
    "spherical, tilted web": ("spherical_ies", (0.3, -0.2, -1.0), (0.0, 1.0, 0.0), "asymmetric"),
    "spherical, web pointing up": ("spherical_ies", (0.0, 0.0, 1.0), (1.0, 0.0, 0.0), "asymmetric"),
    # A panel facing down: vertical angle 0 along its normal.
    "planar panel": ("planar_ies", None, None, "panel"),
}


@pytest.mark.parametrize("case", LUMINAIRES)
def test_ies_luminaire_gives_its_candelas(case, tmp_path):
    kind, forward, right, web = LUMINAIRES[case]
    if web == "asymmetric":
        vertical, horizontal, candelas = VERTICAL, HORIZONTAL, CANDELAS
    else:
        vertical, horizontal, candelas = PANEL_VERTICAL, [0], PANEL_CANDELAS
    path = write_ies(tmp_path / "luminaire.ies", vertical, horizontal, candelas)
    axes = ""
    if forward is not None:
        axes = f' forward="{sd.vec(forward)}" right="{sd.vec(right)}"'
    emitter = f'<emitter type="{kind}" name="emitter"{axes}>{ies_text(path)}</emitter>'
    cx, cy, cz = LUMINAIRE
    if kind == "spherical_ies":
        geometry = sd.sphere("lum", 0.05) + sd.instance("lum", material="lamp", translate=LUMINAIRE)
        pole, zero, quarter = web_axes(forward or (0, 0, -1), right or (1, 0, 0))
        sources = [(LUMINAIRE, 1.0)]
    else:
        # The panel's intensity is that of the web, spread over its area.
        h = 0.05
        corners = [(cx - h, cy + h, cz), (cx + h, cy + h, cz), (cx + h, cy - h, cz), (cx - h, cy - h, cz)]
        geometry = sd.quad("lum", corners, material="lamp") + sd.instance("lum")
        pole, zero, quarter = np.array([0.0, 0.0, -1.0]), np.array([0.0, 1.0, 0.0]), np.array([-1.0, 0.0, 0.0])
        steps = (np.arange(6) + 0.5) / 6 * 2 * h - h
        sources = [((cx + a, cy + b, cz), 1.0 / 36) for a in steps for b in steps]
    body = receiver() + lamp(emitter) + geometry
    measured = measure(document(body, view((0, 0, 0), (0, 0, 1), IES_SIZE, IES_RESOLUTION),
                                resolution=IES_RESOLUTION), 300)
    intensity = web_intensity(vertical, horizontal, candelas, pole, zero, quarter)
    # The sanitizer build's one-thread renderings of the 64 pixels spread a
    # little more: one pixel of them read 4.1 % off on a loaded machine.
    expect_map(measured, point_source_illuminance(intensity, sources), case, 0.05 if sd.QUICK else 0.04, 0.005)


# ---------------------------------------------------------------------------
# Sun and sky


SUN_ZENITH, SUN_AZIMUTH = math.radians(30), math.radians(20)
SUN = (math.sin(SUN_ZENITH) * math.cos(SUN_AZIMUTH), math.sin(SUN_ZENITH) * math.sin(SUN_AZIMUTH),
       math.cos(SUN_ZENITH))


def horizontal_irradiance(sky, sensor="energy", channel=None, tracer="path", normal=(0, 0, 1)):
    doc = document(receiver(normal, half=1.0), view((0, 0, 0), normal, 0.2, 2, sensor=sensor), sky=sky,
                   resolution=2, tracer=tracer)
    return float(measure(doc, 200, channel).mean())


@pytest.mark.parametrize("radius, tracer", [(2.0, "path"), (0.25, "path"), (0.01, "path"), (0.01, "bidirectional"),
                                           (0.001, "path")])
def test_disc_in_the_sky_gives_radiance_times_projected_solid_angle(radius, tracer):
    """A disc of spectral radiance 1 over the band: its cap of angular
    radius a at zenith angle z projects to pi sin^2(a) cos(z). The smallest
    discs lie within the rounding of single-precision directions."""
    sky = (f'<environment type="disc" name="sky" direction="{sd.vec(SUN)}" radius="{radius}">'
           f'{sd.uniform_spectrum("spectrum", 1.0)}</environment>')
    expected = math.pi * math.sin(math.radians(radius)) ** 2 * math.cos(SUN_ZENITH) * (BAND[1] - BAND[0])
    measured = horizontal_irradiance(sky, tracer=tracer)
    assert abs(measured / expected - 1.0) < 3e-4, f"{measured:.7g} against {expected:.7g}"


def solar_band_share(air_mass):
    """The share of the attenuated solar spectrum (the ASTM G173 tables)
    that lies in the rendered band."""
    etr = np.loadtxt(DATA / "sun_am0_g173_etr.txt")
    tau = np.loadtxt(DATA / "sun_atm_tau_g173_derived.txt")
    nm = etr[:, 0]
    attenuated = etr[:, 1] * np.exp(-np.interp(nm, tau[:, 0], tau[:, 1]) * air_mass)
    band = np.linspace(BAND[0] * 1e9, BAND[1] * 1e9, 40001)
    return float(np.trapz(np.interp(band, nm, attenuated), band) / np.trapz(attenuated, nm))


@pytest.mark.parametrize("tracer", TRACERS)
def test_direct_sun_delivers_its_direct_normal_irradiance(tracer):
    dni = 800.0
    sky = f'<environment type="directsun" name="sky" sunpos="{sd.vec(SUN)}" airmass="1.5" dni="{dni}"/>'
    expected = dni * solar_band_share(1.5) * math.cos(SUN_ZENITH)
    measured = horizontal_irradiance(sky, tracer=tracer)
    # The bidirectional tracer's reading spreads by 1e-4 of it in the
    # sanitizer build's first second of samples (by 2e-6 in the release
    # build's).
    assert abs(measured / expected - 1.0) < (6e-4 if sd.QUICK else 2e-4), f"{measured:.7g} against {expected:.7g}"


LZ = 1000.0
# The CIE standard general sky 12 (clear, turbid), with the standard's
# gradation and indicatrix parameters.
CLEAR = (-1.0, -0.32, 10.0, -3.0, 0.45)
SKY_SUN_ELEVATION, SKY_SUN_AZIMUTH = math.radians(30), 0.4
SKY_SUN = np.array([math.cos(SKY_SUN_ELEVATION) * math.cos(SKY_SUN_AZIMUTH),
                    math.cos(SKY_SUN_ELEVATION) * math.sin(SKY_SUN_AZIMUTH), math.sin(SKY_SUN_ELEVATION)])


def cie_general_sky(a, b, c, d, e, sun):
    """Relative luminance L / Lz of the CIE general sky in unit directions."""

    def indicatrix(chi):
        return 1 + c * (np.exp(d * chi) - math.exp(d * math.pi / 2)) + e * np.cos(chi) ** 2

    def gradation(h):
        return 1 + a * np.exp(b / h)

    sun_zenith = math.acos(sun[2])
    scale = indicatrix(sun_zenith) * gradation(1.0)
    return lambda u: indicatrix(np.arccos(np.clip(u @ sun, -1, 1))) * gradation(u[..., 2]) / scale


def sky_illuminance(relative_luminance, normal, n=1200):
    """The illuminance on a receiver facing `normal` from the sky above the
    horizon, by the midpoint rule over elevation and azimuth."""
    elevation = (np.arange(n) + 0.5) / n * math.pi / 2
    azimuth = (np.arange(2 * n) + 0.5) / (2 * n) * 2 * math.pi
    el, az = np.meshgrid(elevation, azimuth, indexing="ij")
    u = np.stack([np.cos(el) * np.cos(az), np.cos(el) * np.sin(az), np.sin(el)], axis=-1)
    cosine = np.maximum(u @ np.asarray(normal, dtype=float), 0.0)
    cell = np.cos(el) * (math.pi / 2 / n) * (2 * math.pi / (2 * n))
    return float(np.sum(LZ * relative_luminance(u) * cosine * cell))


TOWARD_SUN = (math.cos(SKY_SUN_AZIMUTH), math.sin(SKY_SUN_AZIMUTH), 0.0)
AWAY = tuple(-x for x in TOWARD_SUN)
SKIES = {
    # case: (sky type, receiver normal, expected illuminance or None to integrate)
    "overcast, vertical": ("ms", (1, 0, 0), LZ * (3 * math.pi + 8) / 18),
    "clear, horizontal": ("t12", (0, 0, 1), None),
    "clear, facing the sun": ("t12", TOWARD_SUN, None),
    "clear, facing away": ("t12", AWAY, None),
}


@pytest.mark.parametrize("case", SKIES)
def test_cie_sky_illuminance(case):
    sky_type, normal, expected = SKIES[case]
    if expected is None:
        expected = sky_illuminance(cie_general_sky(*CLEAR, SKY_SUN), normal)
    sky = f'<environment type="ciesky" name="sky" lz="{LZ}" skytype="{sky_type}" sunpos="{sd.vec(SKY_SUN)}"/>'
    measured = horizontal_irradiance(sky, sensor="ciexyz", channel="Y", normal=normal)
    assert abs(measured / expected - 1.0) < 1e-3, f"{measured:.7g} against {expected:.7g}"


@pytest.mark.parametrize("dhi_type, sensor, channel", [("illuminance", "ciexyz", "Y"), ("irradiance", "energy", None)])
def test_perez_sky_delivers_its_diffuse_horizontal_value(dhi_type, sensor, channel):
    """Scaled to a diffuse horizontal illuminance (lx) or irradiance (W/m^2
    over the band), whatever its blackbody colour."""
    sky = ('<environment type="perezsky" name="sky" dhi="2000" '
           f'dhitype="{dhi_type}"><spectrum type="blackbody" name="base" temp="4000"/></environment>')
    measured = horizontal_irradiance(sky, sensor=sensor, channel=channel)
    assert abs(measured / 2000.0 - 1.0) < 1e-3, f"{measured:.7g} against 2000"
