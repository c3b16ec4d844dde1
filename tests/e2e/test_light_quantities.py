"""The light quantities a result offers, read pixel by pixel as a lighting
engineer reads them, against physics:

- every instrument looks at a scene of one radiance L: a uniform sky, or
  the inside of a black sphere whose wall emits L (an emitter seen
  directly). Its scene radiance is L; the scene irradiance of an
  irradiance view and the irradiance of a light map or a material target
  is pi L; a lens camera's sensor irradiance is the camera equation,
  pi L cos^4(theta) / (4 N^2) for a rectilinear lens and
  pi L a^2 cos(theta) / (dA/dOmega) for a fisheye of aperture radius a,
  averaged over each (box-filtered) pixel; the sensor exposure is that
  irradiance times the shutter time and a target's power that irradiance
  times its area. A change of the shutter, of the image size or of the
  sensor size changes them as these laws say (a longer shutter: more
  exposure, the same irradiance; a smaller pixel: the same irradiance).
- With a CIE XYZ sensor every channel reads the photometric form: 683 lm/W
  times the integral of the spectrum with the colour-matching function.
- A quantity an instrument does not measure reads NaN through the engine's
  C API at every pixel, and is refused by the Python module; it is never a
  number.
"""

import math
import os
import pathlib

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable
from test_capture_instruments import imported_document

# Its bounds count only on the samples each rendering asks for (conftest.py).
RENDERS_STOP_AT_COUNT = True

Q = gable.Raw.quantity
DATA = pathlib.Path(os.environ.get("GABLE_DATA_DIR") or sd.ROOT.parent / "shared" / "data")
LO, HI = 380e-9, 780e-9  # the instruments' default band (m)
L = 2.0  # band radiance of the scene, W/(m^2 sr)
NAMES = ("raw", "sensorirradiance", "sceneradiance", "sceneirradiance", "sensorpower", "sensorexposure", "bsdf")


def photometric(spectrum):
    """X, Y, Z of a spectral radiance spectrum(l) (l in m): 683 times the
    integral over the band with the CIE 1931 functions."""
    nm = np.linspace(LO * 1e9, HI * 1e9, 40001)
    values = []
    for c in "xyz":
        cmf = np.loadtxt(DATA / f"cie1931_2deg_{c}bar_5nm.txt")
        values.append(683.0 * np.trapz(spectrum(nm * 1e-9) * np.interp(nm, cmf[:, 0], cmf[:, 1]), nm * 1e-9))
    return np.array(values)


# The scene's spectrum is flat over the band, L / (HI - LO) per metre.
XYZ = photometric(lambda l: np.full_like(l, L / (HI - LO)))


def spectrum():
    return f'<spectrum type="uniform" name="spectrum" value="{L / (HI - LO)}"/>'


def sky():
    return f'<environment type="uniform" name="sky" normalize="disabled">{spectrum()}</environment>'


def enclosure():
    """A black sphere of radius 20 around the origin whose inside emits L."""
    base = spectrum().replace('name="spectrum"', 'name="base"')
    return (sd.black_sky() + sd.black_emitter("wall", base) + sd.sphere("room", 20.0, reverse=True)
            + sd.instance("room", material="wall"))


LIGHTS = {"uniform sky": sky, "emitting enclosure": enclosure}


def instrument(kind, extra="", **parameters):
    attrs = " ".join(f'{k}="{v}"' for k, v in parameters.items())
    return (f'<instrument type="{kind}" name="inst" {attrs}><sensor type="ciexyz" name="sensor"/>{extra}'
            '</instrument>')


def render(inst, scene, width, height, samples):
    doc = sd.document(inst, scene, sd.setup(instrument="inst", width=width, height=height), setup="main")
    return sd.render(doc, samples)


def quantity(result, q):
    """(width, height, 3) float64 array of X, Y, Z of a light quantity."""
    index = [result.raw.channelIndex(c) for c in "XYZ"]
    return result.pixels(q)[:, :, index].astype(np.float64)


# ---------------------------------------------------------------------------
# Lens cameras

LOOK = dict(pos="0 0 0", forwards="0 0 -1", up="0 1 0", pixelfilter="box")
N = 4.0


def rectilinear(f):
    """Sensor irradiance over L at sensor points (x, y)."""
    return lambda x, y: math.pi * (f * f / (f * f + x * x + y * y)) ** 2 / (4 * N * N)


def fisheye(radius_over_f, area_per_solid_angle, f):
    """Sensor irradiance over L of a fisheye projection, r = f rho(theta)
    and dA/dOmega = f^2 g(theta): pi a^2 cos(theta) / (f^2 g); a = f / 2N.
    Zero outside the image circle (theta beyond 90 degrees)."""
    theta = np.linspace(0.0, math.pi / 2, 20001)
    rho = radius_over_f(theta)

    def law(x, y):
        r = np.hypot(x, y) / f
        t = np.interp(r, rho, theta, right=np.nan)
        e = np.cos(t) / area_per_solid_angle(t) * math.pi / (4 * N * N)
        return np.where(np.isnan(t), 0.0, e)
    return law


SENSOR = 0.036
FISHEYE_F = {"equisolid": SENSOR / (2 * math.sqrt(2)), "orthographic": SENSOR / 2}
# kind, parameters, the irradiance law, its sensor height, the quantities
# it offers besides raw and its sensor irradiance.
CAMERAS = {
    "ideal rectilinear": ("idealrectcam", dict(focallength=0.036, fnumber=N), rectilinear(0.036), SENSOR / 1.3333,
                          {Q.SceneRadiance, Q.SensorExposure}),
    "standard": ("stdcam", dict(focallength=0.036, fnumber=N), rectilinear(0.036), SENSOR / 1.3333,
                 {Q.SceneRadiance, Q.SensorExposure}),
    "real rectilinear": ("realrectcam", dict(focallength=0.036, fnumber=N, aradial=0, aspherical=0, acoma=0,
                                             acurvature=0), rectilinear(0.036), SENSOR / 1.3333, {Q.SensorExposure}),
    "equisolid fisheye": ("fisheyecam", dict(fnumber=N, sensor_ar=1, projection="equisolid"),
                          fisheye(lambda t: 2 * np.sin(t / 2), lambda t: np.ones_like(t), FISHEYE_F["equisolid"]),
                          SENSOR, {Q.SceneRadiance, Q.SensorExposure}),
    "orthographic fisheye": ("fisheyecam", dict(fnumber=N, sensor_ar=1, projection="orthographic"),
                             fisheye(np.sin, np.cos, FISHEYE_F["orthographic"]), SENSOR,
                             {Q.SceneRadiance, Q.SensorExposure}),
}


def pixel_means(law, width, height, sensor_width, sensor_height, sub=24):
    """Means of law(x, y) over each pixel's rectangle of the sensor,
    [column from the left, row from the top], and whether the law is
    positive over the whole pixel."""
    t = (np.arange(sub) + 0.5) / sub
    x = (np.arange(width)[:, None] + t[None, :]).ravel() * sensor_width / width - sensor_width / 2
    y = sensor_height / 2 - (np.arange(height)[:, None] + t[None, :]).ravel() * sensor_height / height
    values = law(x[:, None], y[None, :]).reshape(width, sub, height, sub)
    return values.mean(axis=(1, 3)), (values > 0).all(axis=(1, 3))


# Variations of one camera: shutter (s), image size and sensor width (m).
VARIATIONS = {
    "default": (0.01, 8, 6, SENSOR),
    "longer shutter": (0.04, 8, 6, SENSOR),
    "pixels of a quarter the area": (0.01, 16, 12, SENSOR),
    "half the sensor": (0.01, 8, 6, SENSOR / 2),
}


# The samples a pixel of the lens cameras' renderings (see below).
PIXEL_SAMPLES = 2000


def check_camera(result, law, offered, shutter, width, height, sensor_width, sensor_height, label):
    raw = result.raw
    assert set(raw.getQuantity(i) for i in range(raw.getQuantityCount())) - {Q.Raw} == \
        offered | {Q.SensorIrradiance}, label
    expected, inside = pixel_means(law, width, height, sensor_width, sensor_height)
    assert inside.sum() >= 4, label
    irradiance = quantity(result, Q.SensorIrradiance)
    values = {Q.SensorIrradiance: (irradiance, expected[:, :, None] * XYZ)}
    if Q.SensorExposure in offered:
        values[Q.SensorExposure] = (quantity(result, Q.SensorExposure), shutter * expected[:, :, None] * XYZ)
    if Q.SceneRadiance in offered:
        values[Q.SceneRadiance] = (quantity(result, Q.SceneRadiance), np.broadcast_to(XYZ, irradiance.shape))
    for q, (measured, want) in values.items():
        ratio = measured[inside] / want[inside]
        # A uniform scene: every pixel within 1 %, their mean within 0.2 %.
        assert np.all(np.abs(ratio - 1) < 0.01), f"{label}, {q}: measured / expected\n{ratio}"
        assert np.all(np.abs(ratio.mean(axis=0) - 1) < 0.002), f"{label}, {q}: {ratio.mean(axis=0)}"


@pytest.mark.parametrize("light", LIGHTS)
@pytest.mark.parametrize("camera", CAMERAS)
def test_lens_cameras_read_radiance_the_camera_equation_and_exposure(camera, light):
    kind, parameters, law, sensor_height, offered = CAMERAS[camera]
    square = kind == "fisheyecam"
    width, height = (8, 8) if square else (8, 6)
    # Every pixel is held to 1 %, so every build renders what holds there
    # on a busy machine, which stops a rendering at the count it asks for:
    # at 200 samples a pixel read 0.99 (a sanitizer run beside other work),
    # at some 3000 the worst of eight seeds' pixels 0.16 % off.
    result = render(instrument(kind, shutter=0.01, **LOOK, **parameters), LIGHTS[light](), width, height,
                    sd.spp(PIXEL_SAMPLES, quick_divisor=1))
    check_camera(result, law, offered, 0.01, width, height, SENSOR, sensor_height, f"{camera}, {light}")


@pytest.mark.parametrize("variation", VARIATIONS)
def test_shutter_image_and_sensor_size_change_the_quantities_as_physics_says(variation):
    """The ideal camera under the sky: exposure follows the shutter, the
    irradiance and the radiance do not; smaller pixels (more of them, or a
    smaller sensor behind the same lens) keep the irradiance of the place
    on the sensor where they lie."""
    shutter, width, height, sensor_width = VARIATIONS[variation]
    kind, parameters, law, _, offered = CAMERAS["ideal rectilinear"]
    result = render(instrument(kind, shutter=shutter, sensor_width=sensor_width, **LOOK, **parameters), sky(),
                    width, height, sd.spp(PIXEL_SAMPLES, quick_divisor=1))
    check_camera(result, law, offered, shutter, width, height, sensor_width, sensor_width / 1.3333, variation)


# ---------------------------------------------------------------------------
# Cameras without a lens, irradiance views and surface instruments


def receptor():
    """A uv-mapped 2 m x 2 m square at the origin facing up (+y), its own
    material."""
    corners = [(-1, 0, -1), (-1, 0, 1), (1, 0, 1), (1, 0, -1)]
    data = (f"<vertices>{' '.join(sd.vec(c) for c in corners)}</vertices><normals>{' '.join(['0 1 0'] * 4)}"
            '</normals><numuvsets value="1"/><uvs>0 0 0 1 1 1 1 0</uvs><tris type="v">0 1 2 0 2 3</tris>')
    return (sd.lambertian("receptor", 0.0) + f'<geometry type="mesh" name="plane" material="receptor">'
            f'<data>{data}</data></geometry>' + sd.instance("plane"))


RECEPTOR_AREA = 4.0
AT = dict(pos="0 0 0", forwards="0 0 -1", up="0 1 0")
# kind, parameters, the scene beside the enclosure, image size, the
# quantities offered and what each reads in units of L (or per pixel).
VIEWS = {
    "orthographic camera": ("orthocam", dict(width=2, height=1.5, **AT), "", (8, 6), {Q.SceneRadiance: 1.0}),
    "spherical camera": ("spherecam", AT, "", (8, 6), {Q.SceneRadiance: 1.0}),
    "perspective irradiance view": ("irradperspview", AT, "", (8, 6), {Q.SceneIrradiance: math.pi}),
    "orthographic irradiance view": ("irradorthoview", dict(width=2, height=1.5, **AT), "", (8, 6),
                                     {Q.SceneIrradiance: math.pi}),
    "spherical irradiance view": ("irradsphereview", dict(pos="0 0 0", forwards="1 0 0", up="0 0 1"), "", (8, 6),
                                  {Q.SceneIrradiance: math.pi}),
    "light map": ("lightmap", dict(material="receptor", pixelfilter="box"), receptor(), (4, 4),
                  {Q.SensorIrradiance: math.pi}),
    "material irradiance": ("materialirrad", dict(matlist="receptor"), receptor(), (1, 1),
                            {Q.SensorIrradiance: math.pi, Q.SensorExposure: math.pi * 0.5,
                             Q.SensorPower: math.pi * RECEPTOR_AREA}),
}


@pytest.mark.parametrize("view", VIEWS)
def test_views_and_surface_instruments_read_the_radiance_or_irradiance_of_an_emitter(view):
    """Inside the emitting enclosure every direction sees L: cameras read L,
    every surface (the enclosure's wall as an irradiance view sees it, the
    receptor of a light map or a material target) receives pi L, a target's
    exposure is that times the shutter (0.5 s) and its power that times its
    area. A spherical irradiance view sees the wall in every row."""
    kind, parameters, body, (width, height), expected = VIEWS[view]
    # Full samples in the sanitizer build too: a halted pass leaves pixels
    # a pass apart, which moves a neighbour's reading by up to 1 / spp. The
    # spherical camera's samples weigh unlike one another (a pixel spans a
    # band of latitudes), most in the rows at its poles: a pixel there is
    # within 1 % only from some 4000 samples on. A light map's samples
    # scatter by some 13 % each (a pixel read 0.2 % apart from its
    # neighbours at 4400 samples), so its pixels need a few thousand samples
    # as well: at 256 a loaded machine's sanitizer build,
    # which renders little more than it is asked, read a light map pixel
    # 1.2 % off. At least 65536 samples over the image.
    samples = 8192 if kind == "spherecam" else max(256, 65536 // (width * height))
    result = render(instrument(kind, shutter=0.5 if kind == "materialirrad" else 0.01, **parameters),
                    enclosure() + body, width, height, sd.spp(samples, quick_divisor=1))
    raw = result.raw
    offered = set(raw.getQuantity(i) for i in range(raw.getQuantityCount()))
    assert set(expected) <= offered, offered
    for q, factor in expected.items():
        measured = quantity(result, q)
        assert measured.shape == (width, height, 3)
        ratio = measured / (factor * XYZ)
        assert np.all(np.abs(ratio - 1) < 0.01), f"{view}, {q}: measured / expected\n{ratio}"
        assert np.all(np.abs(ratio.mean(axis=(0, 1)) - 1) < 0.002), f"{view}, {q}: {ratio.mean(axis=(0, 1))}"


# ---------------------------------------------------------------------------
# Quantities not offered


def enclosed(inst, width=8, height=6):
    return lambda: sd.document(inst, enclosure(), sd.setup(instrument="inst", width=width, height=height),
                               setup="main")


REFUSALS = {
    "ideal rectilinear camera": enclosed(instrument("idealrectcam", shutter=0.01, **LOOK)),
    "real rectilinear camera": enclosed(instrument("realrectcam", shutter=0.01, **LOOK)),
    "fisheye camera (corners outside its circle)": enclosed(instrument("fisheyecam", shutter=0.01, **LOOK)),
    "orthographic camera": enclosed(instrument("orthocam", shutter=0.01, **AT)),
    "spherical camera": enclosed(instrument("spherecam", shutter=0.01, **AT)),
    "perspective irradiance view": enclosed(instrument("irradperspview", shutter=0.01, **AT)),
    "light map": enclosed(instrument("lightmap", material="receptor") + receptor()),
    "material irradiance": enclosed(instrument("materialirrad", matlist="receptor") + receptor()),
    # A lens file's camera whose image circle leaves the sensor's corners.
    "imported camera": lambda: imported_document(sd.uniform_sky()),
}


def offered_and_refused(lib, raw):
    offered = {lib.gableRawGetQuantity(raw, i) for i in range(lib.gableRawGetQuantityCount(raw))}
    w, h = lib.gableRawWidth(raw), lib.gableRawHeight(raw)
    read = {}
    for q in [lib.gableRawGetQuantityID(name.encode()) for name in NAMES[1:]] + [7, -1]:
        read[q] = np.array([[lib.gableRawGetLightQuantity(raw, 0, x, y, q) for y in range(h)] for x in range(w)])
    return offered, read


@pytest.mark.parametrize("case", REFUSALS)
def test_a_quantity_the_instrument_does_not_measure_is_never_a_number(case):
    """Through the C API every pixel of a quantity the result does not
    offer (and of codes that name no quantity) is NaN; every pixel of one
    it offers is a finite number. The Python module refuses the others with
    the list of those it gives."""
    doc = REFUSALS[case]()
    result = sd.render_c(doc, 4, quantity="raw", inspect=offered_and_refused)
    offered, read = result.inspected
    assert offered, case
    for q, values in read.items():
        if q in offered:
            assert np.all(np.isfinite(values)), f"{case}: {NAMES[q]} offered but reads {values}"
        else:
            assert np.all(np.isnan(values)), f"{case}: quantity {q} not offered but reads {values}"
    python = sd.render(doc, 4)
    for q in Q.__members__.values():
        if int(q) not in offered and q != Q.Raw:
            with pytest.raises(ValueError, match="gives no"):
                python.pixels(q)


# ---------------------------------------------------------------------------
# Raw result files

ROUND_TRIPS = {
    "standard camera": instrument("stdcam", shutter=0.01, **LOOK),
    "fisheye camera": instrument("fisheyecam", shutter=0.01, **LOOK),
    "spherical irradiance view": instrument("irradsphereview", shutter=0.01, **AT),
    "light map": instrument("lightmap", material="receptor") + receptor(),
    "material irradiance": instrument("materialirrad", matlist="receptor") + receptor(),
}


@pytest.mark.parametrize("case", ROUND_TRIPS)
def test_a_raw_result_file_reads_back_with_its_light_quantities(case, tmp_path):
    """A result written as a raw result file and read back offers the same
    quantities, and each reads the same at every pixel (the light map's and
    the material targets' areas travel with their instrument)."""
    result = render(ROUND_TRIPS[case], enclosure(), 8, 6, 4)
    path = str(tmp_path / "result.lyraw")
    assert result.raw.writeRaw(path, "lyraw")
    back = gable.Raw.readLyraw(path)
    offered = [result.raw.getQuantity(i) for i in range(result.raw.getQuantityCount())]
    assert [back.getQuantity(i) for i in range(back.getQuantityCount())] == offered
    assert back.getInstrumentName() == result.raw.getInstrumentName()
    for q in offered:
        np.testing.assert_array_equal(back.pixels(q), result.raw.pixels(q), err_msg=f"{case}, {q}")


# ---------------------------------------------------------------------------
# Scenes written with the defaults only: a user names a node's type and the
# few parameters that place it, and relies on what the documentation states
# for the rest: a uniform sky gives a horizontal illuminance of 1000 lx of
# D65 light, a Lambertian emitter sends out 1000 lm of D65 light whatever its
# area, a generic material is a Lambertian grey of albedo 0.18, a setup's
# environment is black, an instrument measures X, Y and Z, and a standard
# camera is a rectilinear lens of the sensor width's focal length at f/2.8
# with a shutter of 0.01 s.

DEFAULT_SKY = '<environment type="uniform" name="sky"/>'
DEFAULT_LAMP = '<material type="generic" name="lamp"><emitter type="lambertian" name="emitter"/></material>'
DEFAULT_FLOOR = ('<material type="generic" name="floor"/>'
                 + sd.quad("floor", [(-100, -100, 0), (100, -100, 0), (100, 100, 0), (-100, 100, 0)])
                 + sd.instance("floor", material="floor"))
DOWN = 'pos="0 0 1" forwards="0 0 -1" up="0 1 0"'
LAMP_HEIGHT = 2.0


def d65_chromaticity():
    """X / Y, 1 and Z / Y of CIE illuminant D65 over the band."""
    nm = np.arange(LO * 1e9, HI * 1e9 + 0.5, 1.0)
    d65 = np.loadtxt(DATA / "cie_illuminant_d65_1nm.txt")
    s = np.interp(nm, d65[:, 0], d65[:, 1])
    xyz = [np.trapz(s * np.interp(nm, *np.loadtxt(DATA / f"cie1931_2deg_{c}bar_5nm.txt").T), nm) for c in "xyz"]
    return np.array(xyz) / xyz[1]


def defaults_document(*elements, environment=None, width=8, height=6):
    """A document whose setup names only its instrument "inst", the
    resolution and, when given, its environment."""
    env = f'<environment type="linked" name="environment" target="{environment}"/>' if environment else ""
    setup = (f'<setup type="default" name="main" xresolution="{width}" yresolution="{height}">'
             f'<instrument type="linked" name="instrument" target="inst"/>{env}</setup>')
    return sd.document(*elements, setup, setup="main")


def lamp_on_the_floor(x, y):
    """Illuminance (lx) of the floor under 1000 lm radiated evenly from a
    ball at the lamp height: Phi cos / (4 pi r^2)."""
    h = LAMP_HEIGHT
    return 1000.0 / (4 * math.pi) * h / (h * h + x * x + y * y) ** 1.5


# name: (document, quantity, the Y a pixel reads (a number, or a law over
# the view's square of 1 m), whether the pixel values are exact (light seen
# directly) or estimates, the pixels compared (all when None))
DEFAULT_SCENES = {
    "sky seen by the standard camera": (
        defaults_document(DEFAULT_SKY, '<instrument type="stdcam" name="inst"/>', environment="sky"),
        "sceneradiance", 1000.0 / math.pi, True, None),
    # A ball of radius 0.5 m 2 m ahead, 14.5 degrees across its radius: the
    # middle pixels and their filter's reach see only its surface, of
    # luminance 1000 lm / (pi 4 pi r^2).
    "lamp seen by the standard camera": (
        defaults_document(DEFAULT_LAMP, sd.sphere("ball", 0.5), sd.instance("ball", material="lamp",
                          translate=(2, 0, 0)), '<instrument type="stdcam" name="inst"/>', width=16, height=12),
        "sceneradiance", 1000.0 / (math.pi * 4 * math.pi * 0.25), True, (slice(6, 10), slice(4, 8))),
    "floor under the sky seen by the standard camera": (
        defaults_document(DEFAULT_SKY, DEFAULT_FLOOR, f'<instrument type="stdcam" name="inst" {DOWN}/>',
                          environment="sky"),
        "sceneradiance", 0.18 * 1000.0 / math.pi, False, None),
    "floor under the sky in an irradiance view": (
        defaults_document(DEFAULT_SKY, DEFAULT_FLOOR, f'<instrument type="irradperspview" name="inst" {DOWN}/>',
                          environment="sky"),
        "sceneirradiance", 1000.0, False, None),
    "floor under a lamp in the black environment": (
        defaults_document(DEFAULT_LAMP, sd.sphere("ball", 0.05), sd.instance("ball", material="lamp",
                          translate=(0, 0, LAMP_HEIGHT)), DEFAULT_FLOOR,
                          f'<instrument type="irradorthoview" name="inst" {DOWN} pixelfilter="box"/>',
                          width=8, height=8),
        "sceneirradiance", lamp_on_the_floor, False, None),
}
# Rendered from the document through the Python module and the C API, and
# through the Python module after the node library has read the document
# and written it again with every default spelled out.
ROUTES = ("python", "c api", "node library")


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("case", DEFAULT_SCENES)
def test_defaults_light_and_measure_as_documented(case, route, tmp_path):
    doc, name, expected, exact, window = DEFAULT_SCENES[case]
    # The exact cases' pixels are held to a fixed bound of their own, 5e-3,
    # and both builds ask for the samples it is set for: at 256 a pixel's
    # noise was 6e-4 for one seed and 2.8e-3 for another (the sanitizer
    # build's one thread renders that many, and a pixel read 5.8e-3 off),
    # and a release rendering asked for 64 holds what its first
    # intermediate result holds, a few hundred on a busy machine (a pixel
    # read 5.3e-3 off). Asked for 2048, the pixels spread by 3e-4 at most
    # over four seeds in either build.
    samples = 2048 if exact else sd.spp(256)
    if route == "node library":
        path = tmp_path / "defaults.lyxml"
        path.write_text(doc)
        scene = gable.nodes.Scene("defaults")
        assert scene.read(str(path)) is True
        doc, route = scene.print(), "python"
    if route == "python":
        result = sd.render(doc, samples)
        xyz = quantity(result, getattr(Q, {"sceneradiance": "SceneRadiance",
                                           "sceneirradiance": "SceneIrradiance"}[name]))
    else:
        result = sd.render_c(doc, samples, quantity=name, channels=("X", "Y", "Z"))
        assert result.names == ["X", "Y", "Z"], case
        xyz = result.pixels().astype(np.float64)
    width, height = xyz.shape[:2]
    if callable(expected):  # a law over the orthographic view's 1 m square, pixel by pixel
        means, _ = pixel_means(expected, width, height, 1.0, 1.0)
        ratio = xyz[:, :, 1] / means
    else:
        ratio = xyz[:, :, 1] / expected
    if window is not None:
        xyz, ratio = xyz[window], ratio[window]
    if exact:
        # Only the drawn wavelengths make noise here.
        assert np.all(np.abs(ratio - 1) < 5e-3), f"{case}: Y / expected\n{ratio}"
        assert abs(ratio.mean() - 1) < 2e-3, f"{case}: mean Y / expected {ratio.mean()}"
    else:
        # Within 1e-4 besides the noise: a lens camera's scene radiance undoes
        # the cos^4 law of its chief rays, not the slant of its 6.4 mm
        # aperture seen from the floor 1 m away (a bias of about 2.5e-5).
        sd.expect_within_sigma(sd.block_means(ratio, 2), 1.0, label=f"{case}, Y / expected", floor=1e-4)
    # The colour is D65's: X / Y and Z / Y over the pixels compared.
    chroma = xyz.sum(axis=(0, 1)) / xyz[:, :, 1].sum()
    np.testing.assert_allclose(chroma, d65_chromaticity(), rtol=2e-3, err_msg=case)


def test_the_default_standard_camera_follows_the_camera_equation_and_its_shutter():
    """The standard camera left to its defaults: f/2.8, focal length the
    sensor width of 36 mm, sensor 36 mm x 27 mm, shutter 0.01 s. Looking into
    the default sky of luminance 1000 / pi, the sensor illuminance is
    pi L cos^4 / (4 N^2), the mean over each pixel, within 0.5 % (the
    bilinear pixel filter reaches into the neighbours, which moves the
    central pixels by about 0.1 %), and the exposure that times 0.01 s."""
    doc = defaults_document(DEFAULT_SKY, '<instrument type="stdcam" name="inst"/>', environment="sky", width=16,
                            height=12)
    result = sd.render(doc, 256 if sd.QUICK else 64)
    irradiance = quantity(result, Q.SensorIrradiance)[:, :, 1]
    exposure = quantity(result, Q.SensorExposure)[:, :, 1]
    f, n, luminance = 0.036, 2.8, 1000.0 / math.pi
    law = lambda x, y: math.pi * luminance * (f * f / (f * f + x * x + y * y)) ** 2 / (4 * n * n)
    expected, _ = pixel_means(law, 16, 12, 0.036, 0.036 / 1.3333)
    centre = (slice(4, 12), slice(3, 9))  # away from the edges, where the filter sees past the image
    ratio = irradiance[centre] / expected[centre]
    # Each pixel within 0.5 %, or where its samples spread wider (a busy
    # sanitizer run's 256 samples a pixel spread the pixels by 2.5e-3, and
    # one read 6.3e-3 off), within 6 of its own standard errors (the
    # result's estimate of them, 1 / snr of the pixel): in six renderings of
    # 780 to 1040 samples a pixel (a release build slowed to leave about so
    # many), whose pixels spread by 5e-4 to 1.4e-3, the worst of the 48 lay
    # within 3.9 of them.
    bound = np.maximum(0.005, 0.001 + 6.0 / result.raw.metaPixels("snr")[centre])
    assert np.all(np.abs(ratio - 1) < bound), f"sensor illuminance / camera equation\n{ratio}\nbound\n{bound}"
    np.testing.assert_allclose(exposure, 0.01 * irradiance, rtol=1e-5)
