"""A lighting engineer's tour: scene documents written out by hand, as a
user writes them (not through the builders of scenedoc), each combining
features the other files check one at a time, rendered through the Python
module (a few also through the C API) and read against photometry:

- an office with dark walls and a glazed window under the CIE overcast sky:
  the desk's illuminance is the integral over the opening of
  L(z) T(theta) cos cos' / s^2, with L = L_z (1 + 2 cos z) / 3 and T the
  unpolarised transmittance of a lossless sheet, (1 - R) / (1 + R) for
  each polarisation (two faces and their multiple reflections); the flat
  roof, unobstructed, receives 7 pi L_z / 9, and the ratio of the two is
  the daylight factor;
- a grey card of reflectance rho modelled in millimetres (its instances
  scaled to metres) one metre under a bare lamp of flux Phi: E = Phi /
  (4 pi h^2), and a luminance meter reads rho E / pi, also through a wide
  lens focused close; a white card in a white furnace reads the sky's
  radiance through such a lens, whatever the focus and the pixel size;
- a downlight panel of an IES file drawn in millimetres, scaled, tilted by
  a placement matrix and hung over a black floor: the floor's illuminance
  is I(theta) cos / r^2, with theta taken from the placed panel's normal;
- a white furnace of mixed materials (a glass ball, a two-sided card, a box
  whose faces take the materials of a multi material, a blend among them):
  nothing absorbs, so every pixel reads the sky's radiance;
- a reflectance or an f-number written with a decimal comma: read up to the
  comma, and told as the engine and the node library read it.
"""

import ctypes
import math
import time

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable
from transportcheck import Measurement, expect_physical, measure

RADIANCE = gable.Raw.quantity.SceneRadiance
IRRADIANCE = gable.Raw.quantity.SceneIrradiance
SENSOR_IRRADIANCE = gable.Raw.quantity.SensorIrradiance
Y = 1  # the luminous channel of a "ciexyz" sensor


def gauss(a, b, n):
    """Gauss-Legendre nodes and weights on [a, b]."""
    t, w = np.polynomial.legendre.leggauss(n)
    return a + (b - a) * (t + 1) / 2, w * (b - a) / 2


def with_setup(doc, name):
    return doc.replace('<prm defaultsetup="desk"/>', f'<prm defaultsetup="{name}"/>')


# --- daylight through a glazed window ---------------------------------------

OFFICE = """<?xml version="1.0" encoding="UTF-8"?>
<!-- An office of 4 m x 5 m x 3 m with dark walls and a window of 2 m x 1.5 m in the wall y = 0,
     glazed with a 6 mm sheet of glass just outside it. Setup "desk": the illuminance on a desk
     0.8 m high and 2 m from the window; setup "roof": the illuminance on the roof. -->
<lyricroot version="12.2.8">
  <material type="generic" name="dark"><bsdf type="black" name="bsdf"/></material>
  <material type="generic" name="desk"><filtershader type="constant" name="diffuse" value="0.3"/></material>
  <medium type="simple" name="glass">
    <dielectricfunc type="na" name="dielectricfunc">
      <spectrum type="uniform" name="n" value="1.5"/>
      <spectrum type="uniform" name="a" value="0"/>
    </dielectricfunc>
  </medium>
  <material type="generic" name="glazing">
    <bsdf type="refractive" name="bsdf"/>
    <medium type="linked" name="bulk" target="glass"/>
  </material>
  <geometry type="mesh" name="room">
    <data>
      <vertices>0 0 0  4 0 0  4 5 0  0 5 0  0 0 3  4 0 3  4 5 3  0 5 3
                1 0 0  3 0 0  1 0 1  3 0 1  1 0 2.5  3 0 2.5  1 0 3  3 0 3</vertices>
      <tris type="v">0 1 2  0 2 3   4 6 5  4 7 6   3 2 6  3 6 7   0 3 7  0 7 4   1 5 6  1 6 2
                     0 8 14  0 14 4   9 1 5  9 5 15   8 9 11  8 11 10   12 13 15  12 15 14</tris>
    </data>
  </geometry>
  <geometry type="mesh" name="pane">
    <data>
      <vertices>0.9 -0.016 0.9  0.9 -0.01 0.9  3.1 -0.01 0.9  3.1 -0.016 0.9
                0.9 -0.016 2.6  3.1 -0.016 2.6  3.1 -0.01 2.6  0.9 -0.01 2.6
                0.9 -0.016 0.9  3.1 -0.016 0.9  3.1 -0.016 2.6  0.9 -0.016 2.6
                3.1 -0.01 0.9  0.9 -0.01 0.9  0.9 -0.01 2.6  3.1 -0.01 2.6
                3.1 -0.016 0.9  3.1 -0.01 0.9  3.1 -0.01 2.6  3.1 -0.016 2.6
                0.9 -0.016 0.9  0.9 -0.016 2.6  0.9 -0.01 2.6  0.9 -0.01 0.9</vertices>
      <normals>0 0 -1  0 0 -1  0 0 -1  0 0 -1  0 0 1  0 0 1  0 0 1  0 0 1
               0 -1 0  0 -1 0  0 -1 0  0 -1 0  0 1 0  0 1 0  0 1 0  0 1 0
               1 0 0  1 0 0  1 0 0  1 0 0  -1 0 0  -1 0 0  -1 0 0  -1 0 0</normals>
      <tris type="v">0 1 2  0 2 3  4 5 6  4 6 7  8 9 10  8 10 11  12 13 14  12 14 15
                     16 17 18  16 18 19  20 21 22  20 22 23</tris>
    </data>
  </geometry>
  <geometry type="mesh" name="desktop">
    <data>
      <vertices>1.9 1.9 0.8  2.1 1.9 0.8  2.1 2.1 0.8  1.9 2.1 0.8</vertices>
      <normals>0 0 1  0 0 1  0 0 1  0 0 1</normals>
      <numuvsets value="1"/>
      <uvs>0 0  1 0  1 1  0 1</uvs>
      <tris type="v">0 1 2  0 2 3</tris>
    </data>
  </geometry>
  <instance geometry="room" material="dark"/>
  <instance geometry="pane" material="glazing"/>
  <instance geometry="desktop" material="desk"/>
  <instrument type="lightmap" name="deskmeter" material="desk" pixelfilter="box">
    <sensor type="ciexyz" name="sensor"/>
  </instrument>
  <instrument type="irradorthoview" name="roofmeter" pos="2 2 3.01" forwards="0 0 -1" up="0 1 0"
              pixelfilter="box" width="0.2" height="0.2" xresolution="2" yresolution="2">
    <sensor type="ciexyz" name="sensor"/>
  </instrument>
  <environment type="ciesky" name="overcast" lz="5000" skytype="ms" sunpos="0 0.6 0.8"/>
  <setup type="default" name="desk" xresolution="4" yresolution="4" lightpathdepth="1">
    <instrument type="linked" name="instrument" target="deskmeter"/>
    <environment type="linked" name="environment" target="overcast"/>
  </setup>
  <setup type="default" name="roof" xresolution="2" yresolution="2" lightpathdepth="1">
    <instrument type="linked" name="instrument" target="roofmeter"/>
    <environment type="linked" name="environment" target="overcast"/>
  </setup>
  <prm defaultsetup="desk"/>
</lyricroot>
"""
LZ = 5000.0  # cd/m^2 at the zenith
WINDOW = (1.0, 3.0, 1.0, 2.5)  # x0, x1, z0, z1 of the opening in the wall y = 0
DESK = (1.9, 2.1, 1.9, 2.1, 0.8)  # x0, x1, y0, y1, height


def sheet_transmittance(cos_i, n=1.5):
    """Unpolarised transmittance of a lossless sheet: per polarisation the
    two faces and every multiple reflection between them, (1 - R) / (1 + R)."""
    sin_t = np.sqrt(1 - cos_i ** 2) / n
    cos_t = np.sqrt(1 - sin_t ** 2)
    rs = ((cos_i - n * cos_t) / (cos_i + n * cos_t)) ** 2
    rp = ((n * cos_i - cos_t) / (n * cos_i + cos_t)) ** 2
    return 0.5 * ((1 - rs) / (1 + rs) + (1 - rp) / (1 + rp))


def desk_illuminance(glazed):
    """The desk's mean illuminance: the overcast sky's luminance through the
    opening, L cos(desk) cos(window) / s^2 (times the sheet's transmittance
    at the window's angle), integrated over the opening and averaged over
    the desk (Gauss-Legendre in all four coordinates; the integrand is
    smooth)."""
    x0, x1, z0, z1 = WINDOW
    dx0, dx1, dy0, dy1, h = DESK
    (x, wx), (z, wz) = gauss(x0, x1, 32), gauss(z0, z1, 32)
    (px, wpx), (py, wpy) = gauss(dx0, dx1, 6), gauss(dy0, dy1, 6)
    X, Z, PX, PY = np.meshgrid(x, z, px, py, indexing="ij")
    weights = np.einsum("i,j,k,l->ijkl", wx, wz, wpx, wpy)
    dx, dy, dz = X - PX, PY, Z - h
    s = np.sqrt(dx * dx + dy * dy + dz * dz)
    luminance = LZ * (1 + 2 * dz / s) / 3
    e = luminance * (dz / s) * (dy / s) / s ** 2 * (sheet_transmittance(dy / s) if glazed else 1.0)
    return float((e * weights).sum() / ((dx1 - dx0) * (dy1 - dy0)))


@pytest.mark.parametrize("glazed", [True, False], ids=["glazed", "open"])
def test_daylight_through_a_window_gives_the_desk_its_daylight_factor(glazed):
    doc = OFFICE if glazed else OFFICE.replace('<instance geometry="pane" material="glazing"/>', "")
    desk = measure(doc, SENSOR_IRRADIANCE, Y)
    roof = measure(with_setup(doc, "roof"), IRRADIANCE, Y)
    expect_physical(roof, 7 * math.pi / 9 * LZ)
    expect_physical(desk, desk_illuminance(glazed))
    # The daylight factor, the desk's share of the roof's light: about
    # 4.3 % glazed and 4.6 % open.
    factor = Measurement(desk.means / roof.mean)
    expect_physical(factor, desk_illuminance(glazed) / (7 * math.pi / 9 * LZ))


# --- a grey card under a bare lamp, in millimetres ---------------------------

CARD = """<?xml version="1.0" encoding="UTF-8"?>
<!-- A grey card of reflectance 0.5 one metre under a bare 1000 lm lamp, modelled in millimetres
     and placed in metres; a luminance meter with a wide lens looks at the card's centre from
     half a metre. -->
<lyricroot version="12.2.8">
  <material type="generic" name="card">
    <filtershader type="constant" name="diffuse" value="0.5"/>
  </material>
  <material type="generic" name="lamp">
    <bsdf type="black" name="bsdf"/>
    <emitter type="lambertian" name="emitter" metric="custom" quantity="lumflux" value="1000"/>
  </material>
  <geometry type="sphere" name="bulb" radius="10"/>
  <geometry type="mesh" name="cardmesh">
    <data>
      <vertices>-100 -100 0  100 -100 0  100 100 0  -100 100 0</vertices>
      <normals>0 0 1  0 0 1  0 0 1  0 0 1</normals>
      <tris type="v">0 1 2  0 2 3</tris>
    </data>
  </geometry>
  <instance geometry="bulb" material="lamp">
    <transform type="scale" values="0.001"/>
    <transform type="translate" values="0 0 1"/>
  </instance>
  <instance geometry="cardmesh" material="card">
    <transform type="scale" values="0.001"/>
  </instance>
  <instrument type="idealrectcam" name="meter" pos="0.4 0 0.3" forwards="-0.8 0 -0.6" up="0 0 1"
              focallength="LENS_FOCAL" sensor_width="LENS_SENSOR" sensor_ar="1" fnumber="1" shutter="0.01">
    <sensor type="ciexyz" name="sensor"/>
  </instrument>
  <environment type="black" name="night"/>
  <setup type="default" name="main" xresolution="4" yresolution="4" lightpathdepth="1">
    <instrument type="linked" name="instrument" target="meter"/>
    <environment type="linked" name="environment" target="night"/>
  </setup>
  <prm defaultsetup="main"/>
</lyricroot>
"""
RHO, FLUX, HEIGHT = 0.5, 1000.0, 1.0


def card(focal):
    """The card seen through a lens of f-number 1 and the given focal length
    (m), focused on the card (autofocus); its view 9 mm by 15 mm across
    there, where the illuminance falls by 1.5 (r / h)^2."""
    return CARD.replace("LENS_FOCAL", repr(focal)).replace("LENS_SENSOR", repr(0.018 * focal))


# A lens 5 cm and 30 cm across, focused half a metre away: its rays fan out
# over 2.9 and 16.7 degrees about the chief ray.
CARD_LENSES = [0.05, 0.3]


@pytest.mark.parametrize("route", ["python", "c api"])
@pytest.mark.parametrize("focal", CARD_LENSES)
def test_a_luminance_meter_reads_a_grey_card_as_rho_e_over_pi(focal, route):
    doc = card(focal)
    expected = RHO * FLUX / (4 * math.pi * HEIGHT ** 2) / math.pi
    if route == "python":
        m = measure(doc, RADIANCE, Y)
    else:
        # One rendering: its 16 pixels, which see the same radiance, are the
        # estimates.
        pixels = sd.render_c(doc, sd.spp(256, quick_divisor=4), quantity="sceneradiance", channels=["Y"]).pixels()
        m = Measurement(pixels[:, :, 0].ravel())
    # The floor: the card's illuminance falls by 4e-5 on average over the
    # view, and the bulb drawn in millimetres emits 2e-5 less than its flux
    # (its area under a scale s is taken as s^1.999997 of its own; an
    # irradiance view on the card reads the same); a lens read by its chief
    # ray's law alone reads 0.25 and 8 % low.
    expect_physical(m, expected, relative_floor=1e-4)


FURNACE_CARD = """<?xml version="1.0" encoding="UTF-8"?>
<!-- A white card in a white furnace, seen through a lens of f-number 1 focused FOCUS m away. -->
<lyricroot version="12.2.8">
  <material type="generic" name="white"><filtershader type="constant" name="diffuse" value="1"/></material>
  <geometry type="mesh" name="cardmesh">
    <data>
      <vertices>-1 -1 0  1 -1 0  1 1 0  -1 1 0</vertices>
      <tris type="v">0 1 2  0 2 3</tris>
    </data>
  </geometry>
  <instance geometry="cardmesh" material="white"/>
  <instrument type="idealrectcam" name="meter" pos="0.4 0 0.3" forwards="-0.8 0 -0.6" up="0 0 1"
              focallength="0.3" sensor_width="SENSOR" sensor_ar="1" fnumber="1" autofocus="false"
              focusdistance="FOCUS" pixelfilter="FILTER" shutter="0.01">
    <sensor type="energy" name="sensor"/>
  </instrument>
  <environment type="uniform" name="sky" normalize="avgrad" value="1">
    <spectrum type="uniform" name="spectrum" value="1"/>
  </environment>
  <setup type="default" name="main" xresolution="3" yresolution="3" lightpathdepth="1">
    <instrument type="linked" name="instrument" target="meter"/>
    <environment type="linked" name="environment" target="sky"/>
  </setup>
  <prm defaultsetup="main"/>
</lyricroot>
"""
FURNACE_LENSES = {
    # case: (focus distance, sensor width, pixel filter); a sensor of 0.3 m
    # at f = 0.3 m spans 53 degrees, three pixels of 18 degrees each.
    "focused on the card, small pixels": (0.5, 0.0054, "box"),
    "focused close, wide pixels": (0.4, 0.3, "box"),
    "focused close, wide bilinear pixels": (0.4, 0.3, "bilinear"),
    "focused far": (100.0, 0.0054, "box"),
}


@pytest.mark.parametrize("case", FURNACE_LENSES)
def test_a_wide_lens_focused_close_reads_a_uniform_scene_as_its_radiance(case):
    focus, width, pixel_filter = FURNACE_LENSES[case]
    doc = (FURNACE_CARD.replace("FOCUS", repr(focus)).replace("SENSOR", repr(width))
           .replace("FILTER", pixel_filter))
    result = sd.render(doc, sd.spp(64, quick_divisor=4))
    # Every ray from the lens meets radiance 1, weighed by its own cos^4:
    # a pixel's few samples of that weight spread about its mean by about
    # 1e-4 at 16 samples (the sanitizer build's; up to 2e-4 over the nine
    # pixels), a tenth of the bound; the chief ray's law alone reads 8 and
    # 12 % low focused close.
    assert np.all(np.abs(result.pixels(RADIANCE)[:, :, 0] - 1.0) < 1e-3), result.pixels(RADIANCE)[:, :, 0]


# --- a tilted downlight drawn in millimetres -----------------------------------

IES_LINES = ["IESNA:LM-63-2002", "[TEST] downlight", "[MANUFAC] tour", "TILT=NONE",
             "1 -1 1 5 1 1 2 0 0 0", "1 1 40", "0 20 45 70 90", "0", "300 280 200 80 10"]
VERTICAL, CANDELAS = [0, 20, 45, 70, 90], [300, 280, 200, 80, 10]
TILT = math.radians(30)
# The placement's linear part P -> P L (a row vector times the matrix the
# values fill column by column): millimetres to metres, turned 30 degrees
# about x, so that the panel's normal -z turns to (0, -sin 30, -cos 30): the
# beam leans towards -y.
PLACEMENT = 0.001 * np.array([[1, 0, 0], [0, math.cos(TILT), -math.sin(TILT)], [0, math.sin(TILT), math.cos(TILT)]])
LUMINAIRE = np.array([0.0, 0.0, 1.5])
DOWNLIGHT = f"""<?xml version="1.0" encoding="UTF-8"?>
<!-- A 100 mm downlight panel drawn in millimetres, its instance scaled to metres, tilted 30 degrees
     about x and hung 1.5 m over a black floor; an illuminance map of 6 m x 6 m of the floor. -->
<lyricroot version="12.2.8">
  <material type="generic" name="black"><bsdf type="black" name="bsdf"/></material>
  <material type="generic" name="downlight">
    <bsdf type="black" name="bsdf"/>
    <emitter type="planar_ies" name="emitter">
      <text name="iesdata">{"".join(f'<ln v="{line}"/>' for line in IES_LINES)}</text>
    </emitter>
  </material>
  <geometry type="mesh" name="panel">
    <data>
      <vertices>-50 50 0  50 50 0  50 -50 0  -50 -50 0</vertices>
      <normals>0 0 -1  0 0 -1  0 0 -1  0 0 -1</normals>
      <tris type="v">0 1 2  0 2 3</tris>
    </data>
  </geometry>
  <geometry type="mesh" name="floor">
    <data>
      <vertices>-5 -5 0  5 -5 0  5 5 0  -5 5 0</vertices>
      <normals>0 0 1  0 0 1  0 0 1  0 0 1</normals>
      <tris type="v">0 1 2  0 2 3</tris>
    </data>
  </geometry>
  <instance geometry="panel" material="downlight">
    <transform type="matrix" values="{" ".join(repr(float(v)) for v in PLACEMENT.T.ravel())}"/>
    <transform type="translate" values="0 0 1.5"/>
  </instance>
  <instance geometry="floor" material="black"/>
  <instrument type="irradorthoview" name="map" pos="0 0 0.01" forwards="0 0 -1" up="0 1 0"
              pixelfilter="box" width="6" height="6" xresolution="8" yresolution="8">
    <sensor type="ciexyz" name="sensor"/>
  </instrument>
  <environment type="black" name="night"/>
  <setup type="default" name="main" xresolution="8" yresolution="8" lightpathdepth="LIGHTDEPTH">
    <instrument type="linked" name="instrument" target="map"/>
    <environment type="linked" name="environment" target="night"/>
  </setup>
  <prm defaultsetup="main"/>
</lyricroot>
"""


def downlight_map(sub=8, spots=6):
    """The floor's illuminance per pixel of the map (pixel [i, j] at +x i
    and -y j from the corner (-3, 3)): the panel as spots x spots point
    sources of its web about the placed normal, I cos / r^2."""
    normal = np.array([0.0, 0.0, -1.0]) @ PLACEMENT
    normal /= np.linalg.norm(normal)
    cells = ((np.arange(8)[:, None] + (np.arange(sub) + 0.5)[None, :] / sub).ravel() * 0.75 - 3.0)
    X, Y = np.meshgrid(cells, -cells, indexing="ij")
    total = np.zeros(X.shape)
    offsets = ((np.arange(spots) + 0.5) / spots - 0.5) * 100.0
    for a in offsets:
        for b in offsets:
            source = np.array([a, b, 0.0]) @ PLACEMENT + LUMINAIRE
            d = np.stack([X - source[0], Y - source[1], np.full(X.shape, -source[2])], axis=-1)
            r = np.linalg.norm(d, axis=-1)
            u = d / r[..., None]
            angle = np.degrees(np.arccos(np.clip(u @ normal, -1.0, 1.0)))
            intensity = np.where(angle <= 90.0, np.interp(angle, VERTICAL, CANDELAS), 0.0)
            total += intensity * (-u[..., 2]) / r ** 2 / spots ** 2
    return total.reshape(8, sub, 8, sub).mean(axis=(1, 3))


def snr_of(lib, raw):
    """The signal-to-noise ratio of each pixel (x, y) of a C API result."""
    lib.gableRawGenerateSNR.restype, lib.gableRawGenerateSNR.argtypes = ctypes.c_bool, [ctypes.c_void_p]
    assert lib.gableRawGenerateSNR(raw)
    q = lib.gableRawGetQuantityID(b"raw")
    return np.array([[lib.gableRawGetLightQuantity(raw, -3, x, y, q) for y in range(lib.gableRawHeight(raw))]
                     for x in range(lib.gableRawWidth(raw))])


@pytest.mark.parametrize("route, tracer", [("python", "path"), ("python", "bidirectional"), ("c api", "path")])
def test_a_tilted_downlight_drawn_in_millimetres_gives_its_candelas(route, tracer):
    doc = DOWNLIGHT.replace("LIGHTDEPTH", "1" if tracer == "path" else "8")
    samples = sd.spp(200, quick_divisor=2)
    if route == "python":
        result = sd.render(doc, samples)
        measured = result.channel("Y", IRRADIANCE).astype(np.float64)
        snr = result.raw.metaPixels("snr").astype(np.float64)
    else:
        result = sd.render_c(doc, samples, quantity="sceneirradiance", channels=["Y"], inspect=snr_of)
        measured, snr = result.pixels()[:, :, 0], result.inspected
    expected = downlight_map()
    # Mirrored (the web about the unplaced normal) or scaled by the
    # millimetres (the web spread over the drawn area), the map reads tens
    # of percent to orders of magnitude off.
    lit = expected > 0.05 * expected.max()
    # Each lit pixel within 2 %, or where its samples spread wider, within 6
    # of its own standard errors (1 / snr of the pixel). The bidirectional
    # tracer's pixels read up to 5e-3 off at 4000 samples a pixel (their
    # 1 / snr up to 4e-3, the deviations 0.8 to 1 of it), so some 3 % at the
    # 100 that a busy sanitizer run may leave them (one read past 2 %).
    bound = np.maximum(0.02, 0.002 + 6.0 / snr)[lit]
    assert np.all(np.abs(measured[lit] / expected[lit] - 1.0) < bound), np.round(measured / expected, 4)
    assert abs(measured.sum() / expected.sum() - 1.0) < 0.005


# --- a white furnace of mixed materials --------------------------------------------


def cube_faces(centre, half, ids):
    x, y, z = centre
    p = [(x - half, y - half, z - half), (x + half, y - half, z - half), (x + half, y + half, z - half),
         (x - half, y + half, z - half), (x - half, y - half, z + half), (x + half, y - half, z + half),
         (x + half, y + half, z + half), (x - half, y + half, z + half)]
    faces = [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (2, 3, 7, 6), (1, 2, 6, 5), (0, 4, 7, 3)]
    vertices = "  ".join(" ".join(f"{c:g}" for c in p[i]) for face in faces for i in face)
    tris = "  ".join(f"{4 * k} {4 * k + 1} {4 * k + 2} {ids[k]}  {4 * k} {4 * k + 2} {4 * k + 3} {ids[k]}"
                     for k in range(6))
    return vertices, tris


BOX_VERTICES, BOX_TRIS = cube_faces((0.1, 0.7, 0.2), 0.2, [0, 1, 2, 0, 1, 2])
MIXED_FURNACE = f"""<?xml version="1.0" encoding="UTF-8"?>
<!-- A white furnace: a sky of radiance 1 over a white floor, a glass ball, a thin card white on
     both sides and a box whose faces take the three materials of a multi material (white, a blend
     of two white diffusers, the two-sided card). Nothing absorbs, so every pixel reads 1. -->
<lyricroot version="12.2.8">
  <environment type="uniform" name="sky" normalize="avgrad" value="1">
    <spectrum type="uniform" name="spectrum" value="1"/>
  </environment>
  <material type="generic" name="white"><filtershader type="constant" name="diffuse" value="1"/></material>
  <material type="doublesided" name="card">
    <material type="generic" name="material_f"><filtershader type="constant" name="diffuse" value="1"/></material>
    <material type="generic" name="material_b"><filtershader type="constant" name="diffuse" value="1"/></material>
  </material>
  <material type="generic" name="glass">
    <bsdf type="specular" name="bsdf"/>
    <medium type="simple" name="bulk">
      <dielectricfunc type="na" name="dielectricfunc">
        <spectrum type="uniform" name="n" value="1.5"/>
        <spectrum type="uniform" name="a" value="0"/>
      </dielectricfunc>
    </medium>
  </material>
  <material type="multi" name="mix">
    <material type="generic" name="m0" id="0"><filtershader type="constant" name="diffuse" value="1"/></material>
    <material type="generic" name="m1" id="1">
      <bsdf type="blend" name="bsdf">
        <bsdf type="lambertian" name="bsdf1"><filtershader type="constant" name="diffuse" value="1"/></bsdf>
        <bsdf type="lambertian" name="bsdf2"><filtershader type="constant" name="diffuse" value="1"/></bsdf>
        <scalarshader type="uniform" name="blend" value="0.3"/>
      </bsdf>
    </material>
    <material type="linked" name="m2" id="2" target="card"/>
  </material>
  <geometry type="mesh" name="floor">
    <data>
      <vertices>-2 -2 0  2 -2 0  2 2 0  -2 2 0</vertices>
      <normals>0 0 1  0 0 1  0 0 1  0 0 1</normals>
      <tris type="v">0 1 2  0 2 3</tris>
    </data>
  </geometry>
  <geometry type="mesh" name="cardmesh">
    <data>
      <vertices>0.6 -0.4 0.05  0.6 0.2 0.05  0.6 0.2 0.6  0.6 -0.4 0.6</vertices>
      <tris type="v">0 1 2  0 2 3</tris>
    </data>
  </geometry>
  <geometry type="sphere" name="ball" radius="0.3"/>
  <geometry type="mesh" name="box" material="mix">
    <data>
      <vertices>{BOX_VERTICES}</vertices>
      <tris type="vm">{BOX_TRIS}</tris>
    </data>
  </geometry>
  <instance geometry="floor" material="white"/>
  <instance geometry="cardmesh" material="card"/>
  <instance geometry="ball" material="glass"><transform type="translate" values="-0.5 0 0.3"/></instance>
  <instance geometry="box"/>
  <instrument type="idealrectcam" name="cam" pos="0 -3 1.5" forwards="0 0.894427 -0.447214" up="0 0 1"
              focallength="0.035" sensor_width="0.036" sensor_ar="1" fnumber="4" shutter="0.01">
    <sensor type="energy" name="sensor"/>
  </instrument>
  <setup type="default" name="main" xresolution="8" yresolution="8" lightpathdepth="LIGHTDEPTH" backpathdepth="64">
    <instrument type="linked" name="instrument" target="cam"/>
    <environment type="linked" name="environment" target="sky"/>
  </setup>
  <prm defaultsetup="main"/>
</lyricroot>
"""


@pytest.mark.parametrize("tracer", ["path", "bidirectional"])
def test_a_white_furnace_of_mixed_materials_reads_the_sky(tracer):
    doc = MIXED_FURNACE.replace("LIGHTDEPTH", "1" if tracer == "path" else "16")
    expect_physical(measure(doc, RADIANCE, 0), 1.0)


# --- a number written with a decimal comma -------------------------------------


@pytest.mark.parametrize("written, read", [('value="0.5"', 'value="0,5"'), ('fnumber="1"', 'fnumber="1,4"')])
def test_a_number_with_a_decimal_comma_is_told_not_taken_quietly(written, read):
    """A number is read up to the first character that cannot continue it:
    a reflectance of "0,5" renders a black card, an f-number of "1,4" a lens
    of f/1. The rendering goes on, and the host hears which value of which
    node lost its fraction."""
    result = sd.render(card(0.05).replace(written, read), 4)
    warnings = [m for m, kind in result.messages if kind == gable.messageType.Warning]
    assert any(read in m and "only" in m and "is a number" in m for m in warnings), warnings


def test_the_node_library_tells_of_a_decimal_comma_as_it_reads_a_document(tmp_path):
    """A document read into a scene of the Python module: the node library
    keeps the number it read (0) and says which value lost its fraction."""
    path = tmp_path / "card.lyxml"
    path.write_text(card(0.05).replace('value="0.5"', 'value="0,5"'))
    heard = []
    gable.onMessage(lambda text, kind: heard.append((text, kind)))
    assert gable.nodes.Scene("card").read(str(path)) is True
    # The messages come on the module's log thread, a moment later.
    deadline = time.monotonic() + 20.0
    while not any('value="0,5"' in m for m, _ in heard) and time.monotonic() < deadline:
        time.sleep(0.02)
    warnings = [m for m, kind in heard if kind == gable.messageType.Warning]
    assert any('value="0,5"' in m and 'only "0"' in m for m in warnings), warnings
