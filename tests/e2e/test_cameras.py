"""The cameras as a user renders with them, checked against geometry and
physics:

- in a uniform sky of radiance 1 every pixel of a camera reads radiance 1
  (pixels of a fisheye's image circle; 0 well outside it; every row of a
  spherical camera's image with each pixel filter), a real
  rectilinear camera without aberrations the sensor irradiance of a thin
  lens, pi cos^4 / (4 N^2), and an irradiance view of a white floor the
  floor's irradiance pi;
- a small lamp at a known direction lands on the pixel that the camera's
  projection puts it at, for a camera placed anywhere in the scene and
  looking along any axis: columns from the left, rows from the top, right
  and up as the camera's frame has them;
- a lens camera focused at a distance images a lamp there sharply and one
  nearer or farther as a disc of the thin lens's circle of confusion;
- camera parameters that cannot be rendered (zero or negative lengths,
  f-numbers, numbers that are not finite) stop the reading with a message
  naming the parameter.

Lamps are black spheres emitting a uniform radiance in a black sky; their
angular radius is the same at every distance, so their image (a disc) and
the pixel filter widen every spot alike."""

import math

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable

# Its bounds count only on the samples each rendering asks for (conftest.py).
RENDERS_STOP_AT_COUNT = True

Q = gable.Raw.quantity
W, H = 64, 48
SENSOR = 0.036  # sensor width, metres
AR = 1.3333  # sensor aspect ratio (the cameras' default)


def cam(kind, sensor="energy", **parameters):
    attrs = " ".join(f'{k}="{v}"' for k, v in parameters.items())
    return (f'<instrument type="{kind}" name="cam" shutter="0.01" {attrs}>'
            f'<sensor type="{sensor}" name="sensor"/></instrument>')


def lamps(places, angular_radius):
    """Lamps at the given points, each seen under the same angular radius
    from the origin of `places`' distances (the camera)."""
    out = [sd.black_emitter("lamp", sd.uniform_spectrum("base", 100.0))]
    for i, (p, distance) in enumerate(places):
        out.append(sd.sphere(f"ball{i}", angular_radius * distance, material="lamp"))
        out.append(sd.instance(f"ball{i}", translate=p))
    return "".join(out)


def render(instrument, scene, sky=True, width=W, height=H, samples=64, quantity=Q.Raw):
    doc = sd.document(instrument, sd.uniform_sky() if sky else sd.black_sky(), scene,
                      sd.setup(width=width, height=height), setup="main")
    result = sd.render(doc, samples)
    return result, result.pixels(quantity)[:, :, 0]


def spot(image, near, radius):
    """Centroid (column, row in pixel units from the top left corner) and
    mean squared distance from it of the light within `radius` pixels of
    `near`."""
    w, h = image.shape
    x, y = np.meshgrid(np.arange(w) + 0.5, np.arange(h) + 0.5, indexing="ij")
    inside = (x - near[0]) ** 2 + (y - near[1]) ** 2 < radius ** 2
    light = np.where(inside, image, 0.0)
    total = light.sum()
    assert total > 0, f"no light near {near}"
    cx, cy = (light * x).sum() / total, (light * y).sum() / total
    return cx, cy, (light * ((x - cx) ** 2 + (y - cy) ** 2)).sum() / total


def pixel(sx, sy, rect, width=W, height=H):
    """Continuous pixel coordinates of a sensor point on the image rectangle
    (x0, y0, x1, y1): columns from its left edge, rows from its top."""
    x0, y0, x1, y1 = rect
    return (sx - x0) / (x1 - x0) * width, (y1 - sy) / (y1 - y0) * height


def unit(v):
    v = np.asarray(v, dtype=np.float64)
    return v / np.linalg.norm(v)


# ---------------------------------------------------------------------------
# Uniform sky


FISHEYE_RADIUS = {  # image radius over f of a direction at angle t from the axis
    "equisolid": lambda t: 2 * math.sin(t / 2),
    "orthographic": math.sin,
    "equidistant": lambda t: t,
    "stereographic": lambda t: 2 * math.tan(t / 2),
}


@pytest.mark.parametrize("kind,projection", [
    ("fisheyecam", "orthographic"), ("fisheyecam", "equidistant"), ("fisheyecam", "stereographic"),
    ("stdcam", "equisolid"), ("stdcam", "orthographic"), ("stdcam", "equidistant"), ("stdcam", "stereographic"),
])
def test_fisheye_projections_read_the_sky_inside_their_image_circle(kind, projection):
    """The fisheye projections put the direction 90 degrees off the axis at
    half the sensor width: on a square sensor the pixels whose filter
    footprint lies in that circle read the sky's radiance 1, those whose
    footprint lies outside it (the corners) read 0 (no direction reaches
    them)."""
    width = height = 16
    image = render(cam(kind, projection=projection, fnumber=4, sensor_ar=1, pos="0 0 0", forwards="0 0 -1",
                       up="0 1 0"), "", width=width, height=height, samples=sd.spp(400, quick_divisor=4),
                   quantity=Q.SceneRadiance)[1]
    pitch = SENSOR / width
    x, y = np.meshgrid((np.arange(width) + 0.5) * pitch - SENSOR / 2,
                       SENSOR / 2 - (np.arange(height) + 0.5) * pitch, indexing="ij")
    r = np.hypot(x, y)
    # The bilinear filter reaches a pixel's neighbours: a footprint of two
    # pixels across, its corner a pixel's diagonal from the centre.
    inside = r < SENSOR / 2 - math.sqrt(2) * pitch
    outside = r > SENSOR / 2 + math.sqrt(2) * pitch
    assert inside.sum() > 100 and outside.sum() >= 8
    assert abs(image[inside].mean() - 1.0) < 3e-3, image.T
    assert np.all(np.abs(image[inside] - 1.0) < 2e-2), image.T
    assert np.all(image[outside] == 0.0), image.T


@pytest.mark.parametrize("kind,projection", [("fisheyecam", "equisolid"), ("stdcam", "stereographic")])
def test_fisheye_pixels_at_the_image_circle_read_the_sky_through_the_wide_filter(kind, projection):
    """The Mitchell-Netravali filter takes samples from a pixel and a half
    around a pixel, with negative lobes: a pixel whose reach crosses the
    image circle responds over the part inside only, and still reads the
    sky's radiance 1, as every pixel whose centre lies in the circle."""
    width = height = 16
    image = render(cam(kind, projection=projection, fnumber=4, sensor_ar=1, pos="0 0 0", forwards="0 0 -1",
                       up="0 1 0", pixelfilter="mitchellnetravali"), "", width=width, height=height,
                   samples=sd.spp(10000, quick_divisor=5), quantity=Q.SceneRadiance)[1]
    pitch = SENSOR / width
    x, y = np.meshgrid((np.arange(width) + 0.5) * pitch - SENSOR / 2,
                       SENSOR / 2 - (np.arange(height) + 0.5) * pitch, indexing="ij")
    inside = np.hypot(x, y) < SENSOR / 2
    # The pixels that reach only a sliver inside the circle converge slowest,
    # and their worst one has a long tail: at 2000 samples a pixel (the
    # sanitizer build) it lies 0.4 % off on average, 0.7 % at most over
    # twenty renderings; at 10^4 (the release build) 0.13 %, 0.32 % at most.
    # The counts are asked for: a loaded machine's first second gives less.
    tolerance = 1e-2 if sd.QUICK else 4e-3
    assert np.all(np.abs(image[inside] - 1.0) < tolerance), image.T


def test_orthographic_and_real_cameras_read_the_sky():
    """An orthographic camera reads the sky's radiance in every pixel; a
    real rectilinear camera with no aberrations measures the sensor
    irradiance of a thin lens of f-number N in a sky of radiance 1,
    pi cos^4(theta) / (4 N^2), averaged over each (box-filtered) pixel;
    with its default aberrations the centre of the image still does."""
    # Every pixel is held to 0.2 %. Asked for 200 samples a pixel, a heavily
    # loaded machine (which leaves a rendering little more than it asks in
    # its first second) read one further off: it asks ten times that.
    image = render(cam("orthocam", pos="0 0 0", forwards="0 0 -1", up="0 1 0", width=2, height=1.5), "",
                   width=16, height=12, samples=sd.spp(2000, quick_divisor=2), quantity=Q.SceneRadiance)[1]
    assert np.all(np.abs(image - 1.0) < 2e-3), image.T

    width, height, f, n = 16, 12, 0.036, 2.8
    pitch = SENSOR / width
    t = (np.arange(32) + 0.5) / 32  # points across one pixel
    expected = np.empty((width, height))
    for i in range(width):
        for j in range(height):
            x = (i + t[:, None]) * pitch - SENSOR / 2
            y = SENSOR / AR / 2 - (j + t[None, :]) * pitch
            cos = f / np.sqrt(x * x + y * y + f * f)
            expected[i, j] = (math.pi * cos ** 4 / (4 * n * n)).mean()
    common = dict(pos="0 0 0", forwards="0 0 -1", up="0 1 0", fnumber=n, focallength=f, pixelfilter="box")
    image = render(cam("realrectcam", aradial=0, aspherical=0, acoma=0, acurvature=0, **common), "",
                   width=width, height=height, samples=sd.spp(400, quick_divisor=1),
                   quantity=Q.SensorIrradiance)[1]
    assert np.all(np.abs(image / expected - 1.0) < 1e-2), (image / expected).T
    assert abs((image / expected).mean() - 1.0) < 2e-3
    image = render(cam("realrectcam", **common), "", width=width, height=height,
                   samples=sd.spp(400, quick_divisor=1), quantity=Q.SensorIrradiance)[1]
    centre = image[width // 2 - 1:width // 2 + 1, height // 2 - 1:height // 2 + 1]
    assert np.all(np.abs(centre / expected[width // 2 - 1:width // 2 + 1, height // 2 - 1:height // 2 + 1]
                         - 1.0) < 1e-2), centre


@pytest.mark.parametrize("kind", ["idealrectcam", "stdcam"])
def test_a_shifted_sensor_reads_the_sky(kind):
    """A sensor shifted off the axis (a fifth of its width right, a third of
    its height down) sees a uniform sky of radiance 1 in every pixel: the
    fall-off of each pixel is taken where that pixel lies on the sensor."""
    image = render(cam(kind, pos="0 0 0", forwards="0 0 -1", up="0 1 0", focallength=0.02, sensor_shift_x=0.2,
                       sensor_shift_y=0.33), "", width=12, height=8, samples=sd.spp(400, quick_divisor=4),
                   quantity=Q.SceneRadiance)[1]
    assert np.all(np.abs(image - 1.0) < 1e-2), image.T


@pytest.mark.parametrize("pixelfilter", ["box", "bilinear", "mitchellnetravali"])
def test_a_spherical_camera_reads_the_sky_in_every_row(pixelfilter):
    """The rows of an equirectangular image cover bands of the sphere that
    narrow towards the poles, and each pixel filter reaches into the
    neighbouring rows by its own kernel (cut at the poles): in a sky of
    radiance 1 every pixel, the pole rows included, reads 1."""
    image = render(cam("spherecam", pos="0 0 0", forwards="1 0 0", up="0 0 1", pixelfilter=pixelfilter), "",
                   width=16, height=8, samples=sd.spp(2000, quick_divisor=1), quantity=Q.SceneRadiance)[1]
    # 2000 samples a pixel are asked for in every build: a loaded machine's
    # first second gave the sanitizer build a few hundred, and up to 7 %.
    assert np.all(np.abs(image.mean(axis=0) - 1.0) < (5e-3 if sd.QUICK else 2e-3)), image.mean(axis=0)
    assert np.all(np.abs(image - 1.0) < (3e-2 if sd.QUICK else 1e-2)), image.T


@pytest.mark.parametrize("kind,view", [
    ("irradperspview", dict(forwards="0 0 -1", up="0 1 0")),
    ("irradorthoview", dict(forwards="0 0 -1", up="0 1 0", width=4, height=3)),
    ("irradsphereview", dict(forwards="1 0 0", up="0 0 1")),
])
def test_irradiance_views_read_the_irradiance_of_a_floor_under_the_sky(kind, view):
    """A wide floor 1 m below the view, under a uniform sky of radiance 1,
    receives the irradiance pi everywhere; each pixel of an irradiance view
    that sees it reads pi (for the spherical view the rows whose footprint
    lies below the horizon). The floor's albedo does not enter."""
    floor = (sd.lambertian("white", 0.5)
             + sd.quad("floor", [(-50, -50, 0), (50, -50, 0), (50, 50, 0), (-50, 50, 0)], material="white")
             + sd.instance("floor"))
    image = render(cam(kind, pos="0 0 1", **view), floor, width=16, height=8, samples=sd.spp(2000, quick_divisor=5),
                   quantity=Q.SceneIrradiance)[1]
    seen = image[:, 5:] if kind == "irradsphereview" else image
    # The spherical view's row next to the horizon, the noisiest, spreads by
    # some 1.8e-3 a pixel at 400 samples: the release build's bound is set
    # for 2000 (asked for 400, a busy machine's rendering held not many
    # more, and a pixel read past 5e-3), the sanitizer build's for 400,
    # where a loaded machine's first second gave it fewer, and up to 1.4 %.
    assert np.all(np.abs(seen / math.pi - 1.0) < (2e-2 if sd.QUICK else 5e-3)), image.T
    if kind == "irradsphereview":
        # Rows above the horizon, beyond the filter's reach of it, see the sky.
        assert np.all(image[:, :3] == 0.0), image.T


# ---------------------------------------------------------------------------
# Projection geometry

# A camera placed off the origin, looking along +y with +z up (given tilted:
# the camera keeps the component of "up" across its axis); its right is +x.
POS = np.array([1.0, 2.0, 0.5])
FORWARD, UP, RIGHT = np.array([0.0, 1.0, 0.0]), np.array([0.0, 0.0, 1.0]), np.array([1.0, 0.0, 0.0])
PLACED = dict(pos="1 2 0.5", forwards="0 3 0", up="0 0.4 1")
RECT = (-SENSOR / 2, -SENSOR / AR / 2, SENSOR / 2, SENSOR / AR / 2)
FISHEYE_K = {"equisolid": 0.35355338, "orthographic": 0.5, "equidistant": 1 / math.pi, "stereographic": 0.25}


def rectilinear(f, rect=RECT):
    def project(d):
        return pixel(f * d @ RIGHT / (d @ FORWARD), f * d @ UP / (d @ FORWARD), rect)
    return project


def shifted(sx, sy):
    """The image rectangle of a sensor shifted by sx widths to the right and
    sy heights down."""
    w, h = SENSOR, SENSOR / AR
    return ((sx - 0.5) * w, (-sy - 0.5) * h, (sx + 0.5) * w, (0.5 - sy) * h)


def fisheye(projection):
    f = FISHEYE_K[projection] * SENSOR

    def project(d):
        t = math.acos(d @ FORWARD)
        r = f * FISHEYE_RADIUS[projection](t)
        a = math.hypot(d @ RIGHT, d @ UP)
        return pixel(r * (d @ RIGHT) / a, r * (d @ UP) / a, RECT)
    return project


def spherical(d):
    return pixel(math.atan2(d @ RIGHT, d @ FORWARD), math.asin(d @ UP), (-math.pi, -math.pi / 2, math.pi, math.pi / 2))


NO_ABERRATIONS = dict(aradial=0, aspherical=0, acoma=0, acurvature=0)
PROJECTIONS = [
    ("idealrectcam", dict(focallength=0.05), rectilinear(0.05), [(0.15, 0.08), (-0.1, -0.05)]),
    ("idealrectcam", dict(focallength=0.05, sensor_shift_x=0.2, sensor_shift_y=0.3),
     rectilinear(0.05, shifted(0.2, 0.3)), [(0.3, -0.2), (-0.1, 0.05)]),
    ("realrectcam", dict(focallength=0.05, **NO_ABERRATIONS), rectilinear(0.05), [(0.15, 0.08), (-0.1, -0.05)]),
    ("stdcam", dict(focallength=0.03), rectilinear(0.03), [(0.4, 0.2), (-0.3, -0.15)]),
    ("stdcam", dict(projection="equidistant"), fisheye("equidistant"), [(1.5, 0.3), (-0.4, -0.8)]),
    ("stdcam", dict(projection="stereographic"), fisheye("stereographic"), [(1.5, 0.3), (-0.4, -0.8)]),
    ("fisheyecam", dict(), fisheye("equisolid"), [(2.5, 0.5), (-0.4, -0.8)]),
    ("fisheyecam", dict(projection="orthographic"), fisheye("orthographic"), [(1.5, 0.3), (-0.4, -0.8)]),
    # The spherical camera sees all round: a lamp behind it to the right and
    # one behind to the left, below.
    ("spherecam", dict(), spherical, [(0.8, 0.3), (-2.0, -1.0)]),
]


@pytest.mark.parametrize("kind,parameters,project,slopes", PROJECTIONS,
                         ids=[f"{k}-{p.get('projection', '')}{'-shifted' if 'sensor_shift_x' in p else ''}"
                              for k, p, _, _ in PROJECTIONS])
def test_a_lamp_lands_where_the_projection_puts_it(kind, parameters, project, slopes):
    """Two lamps 5 m away in directions forward + a right + b up (a and b
    the slopes; for the spherical camera also behind it) light the pixels
    the camera's projection formula gives, to a tenth of a pixel."""
    distance = 5.0
    places, expected = [], []
    for a, b in slopes:
        d = unit(FORWARD + a * RIGHT + b * UP)
        if kind == "spherecam" and a < 0:
            d = unit(-FORWARD + a * RIGHT + b * UP)
        places.append((tuple(POS + distance * d), distance))
        expected.append(project(d))
    parameters = dict(PLACED, fnumber=16, **parameters)
    image = render(cam(kind, **parameters), lamps(places, 0.01), sky=False, samples=sd.spp(64, quick_divisor=1))[1]
    for near in expected:
        cx, cy, _ = spot(image, near, 3.0)
        assert math.hypot(cx - near[0], cy - near[1]) < 0.1, (kind, (cx, cy), near)


def test_an_orthographic_camera_images_points_across_its_axis():
    """An orthographic camera 1.2 m x 0.9 m placed off the origin shows a
    point at right offset a and up offset b of its centre (at any depth in
    front of it) at the sensor point (a, b)."""
    offsets = [(0.3, 0.2, 2.0), (-0.45, -0.1, 6.0)]
    places = [(tuple(POS + depth * FORWARD + a * RIGHT + b * UP), 1.0) for a, b, depth in offsets]
    camera = cam("orthocam", width=1.2, height=0.9, **PLACED)
    image = render(camera, lamps(places, 0.01), sky=False, samples=sd.spp(64, quick_divisor=4))[1]
    for a, b, _ in offsets:
        near = pixel(a, b, (-0.6, -0.45, 0.6, 0.45))
        cx, cy, _ = spot(image, near, 3.0)
        assert math.hypot(cx - near[0], cy - near[1]) < 0.1, ((cx, cy), near)


# ---------------------------------------------------------------------------
# Depth of field

FOCUS = 2.0
# Lamps at 2 m (in focus), 0.7 m and 6 m, seen under 0.004 rad.
DEPTHS = [((0.0, 0.0), FOCUS), ((-0.126, 0.036), 0.7), ((0.108, -0.036), 6.0)]


@pytest.mark.parametrize("kind,parameters", [
    ("idealrectcam", dict(focallength=0.05)),
    ("stdcam", dict(focallength=0.05)),
    ("realrectcam", dict(focallength=0.05, **NO_ABERRATIONS)),
])
def test_a_lens_blurs_by_the_thin_lens_circle_of_confusion(kind, parameters):
    """A lens of focal length f and f-number 1 (radius a = f / 2) focused at
    2 m images a point at depth z as a uniform disc of radius
    f a |1/2 - 1/z| on the sensor, centred on the chief ray's image: its
    spot's mean squared radius exceeds the in-focus lamp's by half the
    disc's squared radius (the lamp's own disc and the pixel filter widen
    all spots alike). Autofocus focuses where the central pixel's ray meets
    the scene (the front of the lamp in the middle; the cameras share the
    camera base's autofocus, checked once)."""
    width, height, f = 128, 96, parameters["focallength"]
    pitch = SENSOR / width
    places = [((x * z, y * z, -z), z) for (x, y), z in DEPTHS]
    scene = lamps(places, 0.004)
    base = dict(pos="0 0 0", forwards="0 0 -1", up="0 1 0", fnumber=1, **parameters)
    focusing = [dict(focusdistance=FOCUS, autofocus="false")]
    if kind == "idealrectcam":
        focusing.append(dict(focusdistance=5, autofocus="true"))
    for focus in focusing:
        result, image = render(cam(kind, **base, **focus), scene, sky=False, width=width, height=height,
                               samples=sd.spp(128, quick_divisor=2))
        spots = []
        for (x, y), z in DEPTHS:
            blur = f * (f / 2) * abs(1 / FOCUS - 1 / z) / pitch
            near = pixel(f * x, f * y, RECT, width, height)
            cx, cy, m2 = spot(image, near, blur + 6.0)
            # A blurred spot's centroid is a mean over its disc: noisier.
            assert math.hypot(cx - near[0], cy - near[1]) < 0.1 + 0.05 * blur, (z, (cx, cy), near)
            spots.append((blur, m2))
        sharp = spots[0][1]
        assert sharp < 1.0, spots
        # The spots' second moments carry the noise of the few samples that
        # reach each small lamp through the lens: the ratio spreads by 2.5 %
        # at 128 samples a pixel and by 4.5 % at the sanitizer build's 64.
        for blur, m2 in spots[1:]:
            assert abs(2 * (m2 - sharp) / blur ** 2 - 1.0) < (0.2 if sd.QUICK else 0.15), (kind, focus, spots)
        # The focus distance the document asked for is replaced, and the
        # user is warned; without autofocus it stays, without a word.
        replaced = [m for m, k in result.messages
                    if k == int(gable.messageType.Warning) and "autofocus replaces the focus distance of 5 " in m]
        if focus["autofocus"] == "true":
            told = [m for m, _ in result.messages if "autofocus set to" in m]
            assert told and abs(float(told[0].split("set to")[1].split()[0]) - FOCUS * (1 - 0.004)) < 1e-3, told
            assert replaced, result.messages
        else:
            assert not [m for m, _ in result.messages if "autofocus replaces" in m], result.messages


# ---------------------------------------------------------------------------
# Parameters that cannot be rendered

BAD = [
    ("idealrectcam", "focallength", "0"), ("idealrectcam", "fnumber", "-2"), ("idealrectcam", "fnumber", "nan"),
    ("idealrectcam", "sensor_width", "0"), ("idealrectcam", "sensor_ar", "0"), ("idealrectcam", "pos", "nan 0 0"),
    ("idealrectcam", "forwards", "0 inf -1"), ("idealrectcam", "up", "0 nan 1"),
    ("realrectcam", "fnumber", "0"), ("realrectcam", "aradial", "nan"), ("stdcam", "focallength", "-1"),
    ("stdcam", "pos", "0 0 nan"), ("fisheyecam", "fnumber", "0"), ("fisheyecam", "forwards", "nan nan nan"),
    ("orthocam", "width", "0"), ("orthocam", "height", "-1"), ("orthocam", "pos", "nan 0 0"),
    ("spherecam", "radius", "-1"), ("spherecam", "pos", "0 nan 0"), ("irradperspview", "focallength", "0"),
]


@pytest.mark.parametrize("kind,name,value", BAD, ids=[f"{k}-{n}={v}" for k, n, v in BAD])
def test_a_camera_parameter_that_cannot_be_rendered_stops_the_reading(kind, name, value):
    """No image (black, or of another camera than the document gives) but
    an error that names the parameter and its value."""
    parameters = dict(pos="0 0 0", forwards="0 0 -1", up="0 1 0")
    parameters[name] = value
    doc = sd.document(cam(kind, **parameters), sd.uniform_sky(), sd.setup(width=4, height=3), setup="main")
    with pytest.raises(sd.RenderFailed, match=f'Bad parameter : {name}="{value}"'):
        sd.render(doc, 4)


def test_a_spherical_camera_focused_within_its_lens_is_refused():
    """A focus sphere no larger than the lens sphere is missed by most rays
    leaving the lens, or met where they start (the sky would read a quarter
    or three quarters of its radiance): the rendering stops with an error
    naming the camera, the distance and the radius; focused just beyond the
    lens it reads the sky."""
    def document(focus):
        return sd.document(cam("spherecam", pos="0 0 0", forwards="1 0 0", up="0 0 1", radius=0.01,
                               focusdistance=focus), sd.uniform_sky(), sd.setup(width=4, height=2), setup="main")
    for focus in (0.005, 0.01):
        with pytest.raises(sd.RenderFailed, match=f'"cam" : its focus distance of {focus} meters does not reach '
                                                  'beyond its lens radius of 0.01 meters'):
            sd.render(document(focus), 4)
    # Its eight pixels' samples spread with the lens: asked for 64, the
    # sanitizer build's one thread rendered that many and a pixel read
    # 1.18 % off, past the fixed 1 %; 1024 shrink the spread to a quarter.
    image = sd.render(document(0.011), 1024).pixels(Q.SceneRadiance)[:, :, 0]
    assert np.all(np.abs(image - 1.0) < 1e-2), image.T


@pytest.mark.parametrize("value", ["-0.01", "0", "nan"])
def test_an_older_lens_radius_that_cannot_be_rendered_is_refused(value):
    """The lens radius "aperture" of older documents is not a listed
    parameter: a value that is no positive length is refused with a warning
    that names it, and the camera keeps the lens its f-number gives."""
    doc = sd.document(cam("idealrectcam", pos="0 0 0", forwards="0 0 -1", up="0 1 0", fnumber=4, aperture=value),
                      sd.uniform_sky(), sd.setup(width=4, height=3), setup="main")
    result = sd.render(doc, 4)
    assert any(f'Bad parameter : aperture="{value}"' in m for m, kind in result.messages
               if kind == gable.messageType.Warning), result.messages


@pytest.mark.parametrize("kind", ["idealrectcam", "realrectcam", "stdcam", "fisheyecam", "irradperspview"])
def test_a_sensor_shaped_unlike_its_image_is_named_with_the_ratio_that_fits(kind):
    """A square image on the default sensor (4:3) has pixels 4/3 as wide as
    high, and the picture comes out stretched: the renderer warns and names
    the sensor_ar that makes the pixels square, which then renders without
    the warning."""
    def shape_warnings(**extra):
        doc = sd.document(cam(kind, pos="0 0 0", forwards="0 0 -1", up="0 1 0", autofocus="false", **extra),
                          sd.uniform_sky(), sd.setup(width=6, height=6), setup="main")
        return [m for m, k in sd.render(doc, 1).messages
                if k == int(gable.messageType.Warning) and "differ in shape" in m]

    told = shape_warnings()
    assert len(told) == 1 and '"cam"' in told[0], told
    assert "6 x 6 pixels" in told[0], told
    fitting = told[0].split("a sensor_ar of ")[1].split()[0]
    assert not shape_warnings(sensor_ar=fitting), fitting


@pytest.mark.parametrize("kind", ["idealrectcam", "orthocam", "fisheyecam", "spherecam"])
def test_a_view_frame_left_to_chance_is_named(kind):
    """An up direction along the view, or a view direction of no length,
    leaves the picture's orientation to the renderer: the user is told,
    naming the camera; a frame across the view renders without a word."""
    def frame_warnings(forwards, up):
        doc = sd.document(cam(kind, pos="0 0 0", forwards=forwards, up=up, sensor_ar=1, autofocus="false"),
                          sd.uniform_sky(), sd.setup(width=4, height=4), setup="main")
        return [m for m, k in sd.render(doc, 1).messages
                if k == int(gable.messageType.Warning) and ("up direction" in m or "forwards direction" in m)]

    assert frame_warnings("0 0 -1", "0 1 0") == []
    for forwards, up in (("0 0 -1", "0 0 2"), ("0 0 -1", "0 0 0"), ("0 0 0", "0 1 0")):
        told = frame_warnings(forwards, up)
        assert len(told) == 1 and '"cam"' in told[0], (forwards, up, told)
