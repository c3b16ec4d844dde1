"""A lighting engineer's fifth tour, the one who lights a building: an
office floor of many luminaires, all instances of one luminaire part (a
small ball of an IES web, a ceiling panel rated in lumens), over a work
plane at desk height, in a room of walls, desks and partitions of several
materials:

- in a black room the work plane's illuminance is the sum over the
  luminaires of I(theta) cos(theta) / r^2 for the webs and of
  L times the panel's integral of cos cos' / r^2 for the panels
  (L = Phi / (pi A)), pixel by pixel of an illuminance meter; grey walls
  raise it at every pixel, and the same room, all white and open to a
  uniform sky, reads the sky's irradiance pi L;
- the noise at equal samples: the engine picks a luminaire by its share of
  the emitted power, so two bright luminaires among two hundred dim ones
  are read as quietly as the two alone;
- a large scene (a thousand luminaires, tessellated furniture) renders and
  a rendering of it stopped midway ends and hands back what it holds;
- the mistakes of such a scene (a luminaire part not found, here or in a
  library, an IES file with a mistyped or a wrong line, luminaires of a
  part that gives no light, two luminaire materials of one name, read by
  the engine or by a script's scene): each is told to the host, never a
  crash or a silent dark result.
"""

import math
import time

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable
from test_instances import corner_integral
from test_lights import BLACK
from test_user_tour4 import Session

RENDERS_STOP_AT_COUNT = True

IRRADIANCE = gable.Raw.quantity.SceneIrradiance

# The room: x in [-4, 4], y in [-3, 3], z in [0, 3] m; the work plane at
# desk height, the webs' balls hanging at MOUNT, the panels at the ceiling.
ROOM = (4.0, 3.0, 3.0)
PLANE, MOUNT, CEILING = 0.8, 2.6, 2.95
# The meter: a square of the work plane about the room's centre, n x n
# pixels, each the mean illuminance over its square.
FIELD, PIXELS, SUB = 4.0, 6, 16
# A downlight web of type C, rotationally symmetric, nothing above the
# horizontal (candelas at vertical angles 0 .. 90).
WEB_ANGLES = [0, 15, 30, 45, 60, 75, 90]
WEB_CANDELAS = [800, 780, 700, 520, 260, 60, 0]
PANEL_SIDE, PANEL_FLUX = 0.6, 3000.0  # m, lm
DIM = 0.0005  # the dim luminaires' share of the bright one's candelas


def ies_text():
    """The IES file of the downlight, as the text child of an emitter."""
    lines = ["IESNA:LM-63-2002", "[TEST] downlight", "TILT=NONE", f"1 1000 1 {len(WEB_ANGLES)} 1 1 2 0.1 0.1 0",
             "1.0 1 40", " ".join(map(str, WEB_ANGLES)), "0", " ".join(map(str, WEB_CANDELAS))]
    return '<text name="iesdata">' + "".join(f'<ln v="{line}"/>' for line in lines) + "</text>"


def web_intensity(cos_theta):
    return np.interp(np.degrees(np.arccos(np.clip(cos_theta, -1, 1))), WEB_ANGLES, WEB_CANDELAS)


def box(name, lo, hi, material, inward=False, open_top=False):
    """A box of six faces (12 triangles; no top face when `open_top`),
    normals out (or in)."""
    (x0, y0, z0), (x1, y1, z1) = lo, hi
    v = [(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0), (x0, y0, z1), (x1, y0, z1), (x1, y1, z1),
         (x0, y1, z1)]
    faces = [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)]
    tris = []
    for a, b, c, d in faces[:1] + faces[2:] if open_top else faces:
        tris += [(a, c, b), (a, d, c)] if inward else [(a, b, c), (a, c, d)]
    return sd.mesh(name, v, tris, material=material)


def lamps(count, pitch=None):
    """`count` points on a grid over the room at MOUNT (one at the centre
    when count is 1)."""
    if count == 1:
        return [(0.0, 0.0, MOUNT)]
    nx = int(np.ceil(np.sqrt(count * ROOM[0] / ROOM[1])))
    ny = int(np.ceil(count / nx))
    xs = (np.arange(nx) - (nx - 1) / 2) * (2 * ROOM[0] / nx)
    ys = (np.arange(ny) - (ny - 1) / 2) * (2 * ROOM[1] / ny)
    return [(x, y, MOUNT) for y in ys for x in xs][:count]


PANELS = [(-1.5, -1.5), (1.5, -1.5), (-1.5, 1.5), (1.5, 1.5)]


def office(webs, panels=PANELS, walls="black", plane="black", furnace=False, dim=(), sensor="ciexyz"):
    """The office's document: the room, a row of desks and a partition
    beside the meter's field, the webs' balls (instances of "luminaire")
    and the ceiling panels (instances of "panel"). `walls` and `plane` are
    material names ("black", "grey", "white"); `furnace` opens the room to a
    uniform sky of radiance 1 (no ceiling) and makes the lamps white and
    dark. `dim` places balls of a second luminaire part, "dimlight", of the
    same web at DIM times its candelas."""
    body = [BLACK, sd.lambertian("grey", 0.5), sd.lambertian("white", 1.0),
            sd.lambertian("desk", 1.0 if furnace else 0.35), sd.lambertian("partition", 1.0 if furnace else 0.6)]
    if furnace:
        body += [sd.lambertian("downlight", 1.0), sd.lambertian("ceilingpanel", 1.0)]
    else:
        body.append(f'<material type="generic" name="downlight"><bsdf type="black" name="bsdf"/>'
                    f'<emitter type="spherical_ies" name="emitter">{ies_text()}</emitter></material>')
        body.append(f'<material type="generic" name="dimlight"><bsdf type="black" name="bsdf"/>'
                    f'<emitter type="spherical_ies" name="emitter" multiplier="{DIM}">{ies_text()}</emitter>'
                    '</material>')
        body.append('<material type="generic" name="ceilingpanel"><bsdf type="black" name="bsdf"/>'
                    '<emitter type="lambertian" name="emitter" metric="custom" quantity="lumflux" '
                    f'value="{PANEL_FLUX}"/></material>')
    X, Y, Z = ROOM
    # Open to the sky above in the furnace: walls and floor only.
    body.append(box("room", (-X, -Y, 0), (X, Y, Z), walls, inward=True, open_top=furnace))
    body.append(sd.instance("room"))
    h = FIELD / 2 + 0.5
    body.append(sd.quad("workplane", [(-h, -h, PLANE), (h, -h, PLANE), (h, h, PLANE), (-h, h, PLANE)], material=plane))
    body.append(sd.instance("workplane"))
    # desks and a partition outside the field, below the lamps' light to it
    body.append(box("desk", (-0.8, -0.4, 0.0), (0.8, 0.4, PLANE - 0.01), "desk"))
    for x in (-3.2, 3.2):
        body.append(sd.instance("desk", translate=(x, 0, 0)))
    body.append(box("partition", (-0.02, -1.0, 0.0), (0.02, 1.0, PLANE - 0.05), "partition"))
    body.append(sd.instance("partition", translate=(-2.4, 0, 0)))
    body.append(sd.sphere("luminaire", 0.03, material="downlight"))
    body.extend(sd.instance("luminaire", translate=p) for p in webs)
    if dim:
        body.append(sd.sphere("dimluminaire", 0.03, material="dimlight"))
        body.extend(sd.instance("dimluminaire", translate=p) for p in dim)
    s = PANEL_SIDE / 2
    body.append(sd.quad("panel", [(-s, s, 0), (s, s, 0), (s, -s, 0), (-s, -s, 0)], material="ceilingpanel"))
    for x, y in panels:
        body.append(sd.instance("panel", translate=(x, y, CEILING)))
    body.append(f'<instrument type="irradorthoview" name="meter" pos="0 0 {PLANE + 0.01}" forwards="0 0 -1" '
                f'up="0 1 0" pixelfilter="box" width="{FIELD}" height="{FIELD}"><sensor type="{sensor}" '
                'name="sensor"/></instrument>')
    body.append(sd.uniform_sky("sky", 1.0) if furnace else sd.black_sky("sky"))
    body.append(sd.setup("main", "meter", "sky", PIXELS, PIXELS, depth=8 if not furnace else 64))
    return sd.document(*body, setup="main")


def field_points():
    """The work plane's points under the meter, SUB x SUB a pixel, as
    arrays [i, sub, j, sub] (x to the right, y from the top)."""
    c = (np.arange(PIXELS * SUB) + 0.5) / (PIXELS * SUB) * FIELD - FIELD / 2
    x, y = np.meshgrid(c, -c, indexing="ij")
    shape = (PIXELS, SUB, PIXELS, SUB)
    return x.reshape(shape), y.reshape(shape)


def expected_illuminance(webs, panels=PANELS, dim=()):
    """The meter's pixels in the black room: the sum over the webs of
    I cos / r^2 and over the panels of L times the integral of
    cos cos' / r^2 over the panel, each pixel the mean over its square."""
    x, y = field_points()
    e = np.zeros_like(x)
    for (sx, sy, sz), k in [(p, 1.0) for p in webs] + [(p, DIM) for p in dim]:
        h = sz - PLANE
        r2 = (x - sx) ** 2 + (y - sy) ** 2 + h * h
        cos = h / np.sqrt(r2)
        e += k * web_intensity(cos) * cos / r2
    luminance = PANEL_FLUX / (np.pi * PANEL_SIDE ** 2)
    h = CEILING - PLANE
    s = PANEL_SIDE / 2
    for cx, cy in panels:
        x0, x1, y0, y1 = cx - s - x, cx + s - x, cy - s - y, cy + s - y
        e += luminance * (corner_integral(x1, y1, h) - corner_integral(x0, y1, h) - corner_integral(x1, y0, h)
                          + corner_integral(x0, y0, h))
    return e.mean(axis=(1, 3))


def worst_of(count, sigmas=4.75):
    """The bound in standard errors that the worst of `count` independent
    normal readings exceeds as often as one reading exceeds `sigmas`: 5.4
    for the meter's 36 pixels. (Each pixel at 4 made the worst of them break
    one time in 440, and the large office's worst pixel read 2.8 standard
    errors off over three runs.)"""
    target = math.erfc(sigmas / math.sqrt(2.0)) / count
    lo, hi = sigmas, 40.0
    for _ in range(60):
        mid = 0.5 * (lo + hi)
        lo, hi = (mid, hi) if math.erfc(mid / math.sqrt(2.0)) > target else (lo, mid)
    return hi


def expect_pixels(raw_pixels, snr, expected, label):
    """Every pixel within worst_of(pixels) of its standard errors (the
    result's own estimate of them, 1 / snr relatively, from its samples'
    spread) and the mean of the pixels' ratios within 4 standard errors
    of 1."""
    ratio = np.asarray(raw_pixels, dtype=np.float64) / expected
    worst = np.max(np.abs(ratio - 1) * snr)
    bound = worst_of(ratio.size)
    assert worst <= bound, f"{label}: a pixel {worst:.2f} standard errors off\n{np.array2string(ratio, precision=4)}"
    sd.expect_within_sigma(ratio.ravel(), 1.0, label=label)
    return ratio


WEBS = lamps(24)
SPP = sd.spp(256, quick_divisor=4)


@pytest.mark.parametrize("room", ["black", "grey walls", "white furnace", "black, C API"])
def test_the_work_plane_reads_the_sum_of_its_luminaires(room):
    """24 balls of the web and 4 panels over the work plane. Black room:
    the closed form. Grey walls, floor and work plane (reflectance 0.5):
    more light, and no pixel darker. All white, the ceiling taken away under a uniform
    sky of radiance 1 (the lamps dark): pi at every pixel, whatever the
    desks, the partition and the luminaires' bodies."""
    expected = expected_illuminance(WEBS)
    if room == "black, C API":
        result = sd.render_c(office(WEBS), SPP, quantity="sceneirradiance", channels=["Y"])
        ratio = result.channel("Y") / expected
        sd.expect_within_sigma(ratio.ravel(), 1.0, label=room)
        return
    if room == "white furnace":
        doc = office(WEBS, walls="white", plane="white", furnace=True, sensor="energy")
    else:
        doc = office(WEBS, walls="grey" if room == "grey walls" else "black",
                     plane="grey" if room == "grey walls" else "black")
    result = sd.render(doc, SPP, threads=2)
    assert result.errors() == [], result.errors()
    snr = result.raw.metaPixels("snr")
    if room == "black":
        expect_pixels(result.channel("Y", IRRADIANCE), snr, expected, room)
    elif room == "grey walls":
        # More in all, beyond 4 standard errors of the mean, and no pixel
        # darker than the black room's beyond 4 of its own.
        ratio = result.channel("Y", IRRADIANCE) / expected
        mean, error = sd.mean_and_error(ratio)
        assert mean - 1 > 4 * error, (mean, error)
        assert np.all((ratio - 1) * snr > -4.0), f"{room}: darker at some pixel\n{np.array2string(ratio, precision=4)}"
    else:
        expect_pixels(result.pixels(IRRADIANCE)[:, :, 0], snr, np.full((PIXELS, PIXELS), np.pi), room)


def noise_per_sample(result):
    """The median over the pixels of the spread of one sample relative to
    the pixel's value: sqrt(spp) / snr."""
    return float(np.median(np.sqrt(result.raw.metaPixels("spp")) / result.raw.metaPixels("snr")))


def test_two_bright_luminaires_among_two_hundred_dim_ones_are_read_as_quietly_as_alone():
    """A luminaire is picked by its share of the emitted power: 200 dim
    balls beside two bright ones (each dim at 1/2000 of a bright one, a
    twentieth of the light in all) add about that share to the noise of a
    sample. Picked uniformly, a sample would find a bright ball once in a
    hundred, its spread ten times that of the two alone."""
    bright = [(-1.0, 0.0, MOUNT), (1.0, 0.0, MOUNT)]
    dim = lamps(200)
    alone = sd.render(office(bright, panels=[]), SPP)
    among = sd.render(office(bright, panels=[], dim=dim), SPP)
    expect_pixels(among.channel("Y", IRRADIANCE), among.raw.metaPixels("snr"),
                  expected_illuminance(bright, panels=[], dim=dim), "among the dim ones")
    assert noise_per_sample(among) < 1.3 * noise_per_sample(alone), (noise_per_sample(among), noise_per_sample(alone))


def furniture(cells):
    """A tessellated desk shell: a gently curved sheet of cells x cells
    squares (2 cells^2 triangles) of one metre, 0.5 m above the floor."""
    c = np.linspace(-0.5, 0.5, cells + 1)
    x, y = np.meshgrid(c, c)
    z = 0.02 * np.sin(8 * x) * np.cos(8 * y)
    vertices = " ".join("%.6g" % v for v in np.stack([x.ravel(), y.ravel(), z.ravel()], 1).ravel())
    a = (np.arange(cells)[:, None] * (cells + 1) + np.arange(cells)[None, :]).ravel()
    tris = np.concatenate([np.stack([a, a + 1, a + cells + 2], 1), np.stack([a, a + cells + 2, a + cells + 1], 1)])
    return (f'<geometry type="mesh" name="furniture" material="desk"><data><vertices>{vertices}</vertices>'
            f'<tris type="v">{" ".join(map(str, tris.ravel()))}</tris></data></geometry>')


def test_a_large_office_stopped_midway_ends_with_what_it_rendered():
    """A thousand luminaires and ten copies of a desk shell of 10^5
    triangles (a million in all; a tenth of both in the sanitizer build),
    the shells under the work plane: stopped at its first pictures, the
    rendering ends, hands back what it holds, and that reads the thousand
    luminaires' sum."""
    count, cells = (100, 70) if sd.QUICK else (1000, 224)
    webs = lamps(count)
    shells = furniture(cells) + "".join(sd.instance("furniture", translate=(-3 + 6 * k / 9, 2.6, 0.5))
                                        for k in range(10))
    meter = '<instrument type="irradorthoview"'
    doc = office(webs, panels=[]).replace(meter, shells + meter)
    session = Session(threads=2)
    raw = session.render(doc.encode(), spp=sd.spp(64))
    assert all(kind < int(gable.messageType.Error) for kind, _ in session.messages), session.messages
    assert 0 < raw.SPP() < 1e6  # its setup asks for a million
    expect_pixels(raw.pixels(IRRADIANCE)[:, :, raw.channelIndex("Y")], raw.metaPixels("snr"),
                  expected_illuminance(webs, panels=[]), f"{count} luminaires")


def nolight(doc):
    return office(lamps(12), panels=[]).replace(f'<emitter type="spherical_ies" name="emitter">{ies_text()}</emitter>',
                                                "")


def two_of_one_name(doc):
    return doc.replace('<material type="generic" name="ceilingpanel">',
                       '<material type="generic" name="downlight"/><material type="generic" name="ceilingpanel">')


# (mistake, the document made from the office of 12 webs and 4 panels, what
# the host hears, whether the rendering fails)
MISTAKES = {
    "a luminaire part not found": (lambda d: d.replace('material="downlight"/>', 'material="downlihgt"/>'),
                                   'material "downlihgt" not found, replacing by default', False),
    "a part of a library not found": (lambda d: d.replace('material="downlight"/>', 'material="lamps::downlight"/>'),
                                      'Library "lamps" could not be loaded', False),
    "an IES file with a mistyped candela": (lambda d: d.replace('<ln v="800 780', '<ln v="800 78O'),
                                            'line 8: "78O" is read as 78, the text after its number ignored', False),
    # Among several luminaire parts, the failure names the part.
    "an IES file with a word for a number": (lambda d: d.replace('<ln v="0"/>', '<ln v="zero"/>'),
                                             'Error preparing material "downlight" child "emitter"', True),
    "luminaires of a part that gives no light": (nolight, "No light source in scene", True),
    "two luminaire parts of one name": (two_of_one_name,
                                        'material "downlight" is defined more than once: the last definition is used',
                                        False),
}


@pytest.mark.parametrize("mistake", MISTAKES)
def test_the_mistakes_of_a_building_are_told_to_the_host(mistake):
    edit, told, fails = MISTAKES[mistake]
    doc = edit(office(lamps(12)))
    if fails:
        with pytest.raises(sd.RenderFailed, match=told.replace("(", r"\(").replace(")", r"\)")):
            sd.render(doc, 4)
        return
    result = sd.render(doc, 4)
    warnings = [m for m, kind in result.messages if kind == gable.messageType.Warning]
    assert any(told in m for m in warnings), warnings


def test_a_script_reading_two_luminaire_parts_of_one_name_hears_it():
    """The Python module's scene keeps both (the script's look-up finds the
    first, which the rendering does not use) and says so as it reads."""
    heard = []
    gable.onMessage(lambda text, kind: heard.append((text, kind)))
    scene = gable.nodes.Scene("office")
    assert scene.readBytes(two_of_one_name(office(lamps(12))).encode())
    assert len(scene.findNodes(class_name="material", name="downlight")) == 2
    told = 'material "downlight" is defined more than once: the scene keeps both, and a rendering uses the last'
    deadline = time.monotonic() + 20  # the log thread delivers it a moment later
    while not any(told in text for text, _ in heard):
        assert time.monotonic() < deadline, heard
        time.sleep(0.02)
